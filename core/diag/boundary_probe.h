// Boundary probe ("xprobe"): per-frame counters of guest calls made by
// native overlay code, with detail and summary rings and an optional fatal
// trip; and the per-frame re-entry counters of two hot guest addresses.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

void cpu_xprobe_note_host_call(CpuContext *ctx, uint32_t target, uint32_t return_pc, int phase);
void xprobe_note(uint32_t source, uint32_t op, uint32_t site, uint32_t target, uint32_t ds, uint32_t sp, uint32_t ra,
                 int force);
int cpu_xprobe_json(char *buffer, size_t size);
// Parses a watch list (numbers with their base prefix, separated by , ; space
// or tab; at most 32). Returns the number of addresses watched.
int xprobe_set_watch(const char *text);
int xprobe_watch_count();
int xprobe_watch_get(int index, uint32_t *address);
// Trip settings (0 = off) as the xprobe_arm command sets them; clears the trip.
void xprobe_arm(int frame_trip, int stk_kb_trip, int warmup);
extern int32_t mixed_depth_now;
// Tests: back to the start state.
void xprobe_reset();
// The calling thread's stack: its lowest and highest addresses (false, and
// both 0, when the system does not tell).
bool cpu_thread_stack_bounds(uintptr_t *low, uintptr_t *high);

struct ReentryCounter {
    const char *name;
    struct Entry {
        uint32_t frame, count;
        uint64_t cycle;
    } history[32];
    uint64_t total;
    int64_t cur_frame;  // -1 at start
    uint32_t cur_count;
    uint32_t max_per_frame;
};
// Counters of the first watched address (calls by the interpreter's nested
// static calls; dispatches of the uncompiled-code runner) and of the second
// (runner dispatches).
extern ReentryCounter reentry_interp_a954, reentry_dispatch_a954, reentry_dispatch_46264;
// The watched guest addresses (0 = none), read by reentry_watch_init from
// PSX_REENTRY_WATCH when the context is published; the probe's "a954"
// column counts calls of the first.
extern uint32_t reentry_watch[2];
void reentry_watch_init();
void reentry_count(ReentryCounter *counter);
void reentry_note_dispatch_slow(uint32_t pc);
// A dispatch of the uncompiled-code runner: one test while nothing is watched.
inline void reentry_note_dispatch(uint32_t pc) {
    if (__builtin_expect((reentry_watch[0] | reentry_watch[1]) != 0, 0)) reentry_note_dispatch_slow(pc);
}
inline void reentry_note_interp_call(uint32_t target) {
    if (__builtin_expect(reentry_watch[0] != 0, 0) && target == reentry_watch[0]) reentry_count(&reentry_interp_a954);
}
// The three counters' reports one after another.
int cpu_dispatch_profile_text(char *buffer, size_t size);
int reentry_json(char *buffer, size_t size, const char *name, const ReentryCounter *counter);
