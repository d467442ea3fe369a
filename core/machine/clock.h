// Guest clock and device event scheduler. One 64-bit count of guest CPU
// cycles drives every device; devices are caught up lazily when the count
// reaches a precomputed deadline or before an I/O access.
//
// Stepping order at a deadline: serial port, CD-ROM, DMA, root counters,
// VBlank accumulator, audio sample hook, VBlank check. The deadline is never
// more than CLOCK_MAX_DEADLINE cycles ahead.
#pragma once
#include <cstdint>

#include "core/machine/cpu_context.h"
#include "core/machine/mode_words.h"

struct CpuContext;

constexpr uint32_t CLOCK_MAX_DEADLINE = 16384;
constexpr uint32_t CLOCK_DEFER_LIMIT = 64;
constexpr uint32_t CLOCK_SAMPLE_CYCLES = 768;  // one 44.1 kHz audio sample
constexpr uint32_t CLOCK_NO_EVENT = 0xFFFFFFFFu;
constexpr uint32_t CYCLE_SCALE_ONE = 0x10000;  // 16.16 scale of 1.0

// ---- clock state (emulation thread only) ----
extern uint64_t cpu_cycle_counter;      // cycles charged so far
// The two words every charge tests, kept together so one load covers both.
struct CpuChargeWords {
    uint32_t deferred_cycles;  // stall cycles not yet folded in
    bool step_conservative;    // devices are stepped one cycle at a time
    uint8_t unused[3];         // stay 0
};
static_assert(sizeof(CpuChargeWords) == 8, "tested as one word");
extern CpuChargeWords cpu_charge_words;
inline uint32_t &cpu_deferred_cycles = cpu_charge_words.deferred_cycles;
inline bool &cpu_event_step_conservative = cpu_charge_words.step_conservative;
// Non-zero when cycles are deferred or stepping is conservative.
inline uint64_t cpu_charge_word_bits() { return core_load_u64(&cpu_charge_words); }
extern uint64_t cpu_next_event_cycle;   // deadline; 0 = run at the next charge
// Set when device state may have changed since the deadline was computed (an
// I/O access that can change a device, a VBlank's host work, a reset); a
// sync that reaches no event keeps the deadline while this is clear.
extern bool cpu_schedule_dirty;
inline void cpu_schedule_mark_dirty() { cpu_schedule_dirty = true; }
extern uint64_t cpu_device_cycle;       // devices stepped up to here
extern uint32_t cpu_defer_limit;        // cached limit; 0 = not computed
extern uint32_t cpu_cycle_scale;        // 16.16 instruction cycle scale
extern uint32_t cpu_cycle_fraction;     // carried fraction, < 0x10000
extern bool cpu_cycle_batch;            // scaled stall charges are deferred too
extern bool cpu_events_running;         // the scheduler is stepping devices
extern bool cpu_shadow_cycles_active;
extern uint64_t cpu_shadow_saved_counter;

using CpuSampleHook = void (*)(uint64_t now, uint32_t periods, uint32_t period);
extern uint32_t cpu_sample_period;      // periodic sampler period; 0 = none
extern CpuSampleHook cpu_sample_hook;
extern uint64_t cpu_next_sample_cycle;


void cpu_run_events();

// ---- charging ----
// Full charge: folds deferred stall cycles, handles the stepped modes and
// runs the scheduler when the deadline is reached.
void cpu_add_cycles_slow(uint32_t n);
// The plain charge of instruction cycles, once per generated block. The
// common case (nothing deferred, normal mode) is an add and one compare; a
// deadline of 0 is always reached.
inline void cpu_add_cycles(uint32_t n) {
    if (__builtin_expect((cpu_charge_word_bits() | lockstep_replay | static_cast<uint32_t>(n == 0)) == 0, 1)) {
        cpu_cycle_counter += n;
        if (cpu_cycle_counter >= cpu_next_event_cycle && !cpu_events_running) cpu_run_events();
        return;
    }
    cpu_add_cycles_slow(n);
}
void cpu_add_stall_cycles(uint32_t n);
// The usual stall charge inline: at scale 1.0 in normal stepping, stall
// cycles that stay under the deferral limit (the next deadline, at most
// CLOCK_DEFER_LIMIT cycles ahead) are only added to the deferred count.
// Answers false, having changed nothing the full charge would not change
// the same way, when cpu_add_stall_cycles must do it.
inline bool cpu_stall_defer(uint32_t n) {
    if (((cpu_cycle_scale ^ CYCLE_SCALE_ONE) | lockstep_replay | static_cast<uint32_t>(cpu_event_step_conservative) |
         static_cast<uint32_t>(cpu_events_running)) != 0)
        return false;
    const uint32_t c = cpu_deferred_cycles + n;  // both stay far below 2^32 here
    uint32_t limit;
    if (cpu_deferred_cycles == 0) {
        if (cpu_next_event_cycle <= cpu_cycle_counter)
            limit = 1;
        else
            limit = cpu_next_event_cycle - cpu_cycle_counter < CLOCK_DEFER_LIMIT
                        ? static_cast<uint32_t>(cpu_next_event_cycle - cpu_cycle_counter)
                        : CLOCK_DEFER_LIMIT;
        cpu_defer_limit = limit;
    } else {
        limit = cpu_defer_limit;
    }
    if (n > CLOCK_DEFER_LIMIT || c >= limit) return false;
    cpu_deferred_cycles = c;
    return true;
}
inline void cpu_add_stall_cycles_fast(uint32_t n) {
    if (n != 0 && !cpu_stall_defer(n)) cpu_add_stall_cycles(n);
}
void cpu_stall_cycles(uint32_t n);
void cpu_flush_deferred_cycles();

// ---- reading and syncing ----
inline uint64_t cpu_cycles_now() { return cpu_cycle_counter + cpu_deferred_cycles; }
void cpu_io_sync();
// The sync before an access that changes no device's timed state and reads
// only state that changes at device events (the CD-ROM's register bank
// select, status and interrupt flags): while no device event nor sample can
// fall before now and nothing changed since the deadline was placed, what it
// reads is already current and catching the devices up can wait for the
// next access or deadline; otherwise it is cpu_io_sync.
extern uint64_t cpu_device_deadline;
// Whether such an access may leave the devices where they are now (nothing
// deferred may be pending: the caller folds it in first).
inline bool cpu_io_sync_can_wait() {
    const uint64_t now = cpu_cycle_counter;
    if ((cpu_charge_word_bits() | lockstep_replay | static_cast<uint32_t>(cpu_schedule_dirty) |
         static_cast<uint32_t>(cpu_events_running)) != 0)
        return false;
    if (cpu_sample_period && cpu_sample_hook && now >= cpu_next_sample_cycle) return false;
    return now < cpu_device_deadline && now < cpu_next_event_cycle && cpu_device_cycle <= now;
}
void cpu_io_sync_unless_quiet_full();
inline void cpu_io_sync_unless_quiet() {
    if (!cpu_io_sync_can_wait()) cpu_io_sync_unless_quiet_full();
}
void cpu_run_events();
void cpu_schedule_next_event();
uint32_t cpu_next_event_distance();
uint32_t cpu_next_irq_event_distance();
uint32_t cpu_cycles_to_next_event();

// ---- modes and life cycle ----
void cpu_event_step_init();
void cpu_event_step_set_conservative(bool on);
int cpu_cycles_shadow_enter(uint64_t value);
uint64_t cpu_cycles_shadow_leave();
void cpu_timing_reset();
void cpu_timing_rebase(CpuContext *ctx);
// Set by a state load that restored the context's interlock and load-delay
// state; the next cpu_timing_rebase then keeps them and clears the flag.
extern bool cpu_timing_tail_restored;
// Optional hook run by cpu_timing_rebase after the clock part (the idle-skip
// tracking and the interpreter's pending load are reset there).
extern void (*cpu_timing_rebase_hook)(CpuContext *ctx);
// Sets the 16.16 scale (resets the fraction). 0 is treated as 1.0.
void cpu_cycle_scale_set_raw(uint32_t scale);

// ---- interlocks ----
// MULT/DIV issue and the MFHI/MFLO wait. The inline forms settle the usual
// case (nothing deferred, scale 1.0 / result already due) without a call.
uint64_t cpu_muldiv_start_slow(CpuContext *ctx, uint32_t latency);
void cpu_muldiv_wait_slow(CpuContext *ctx);
inline uint64_t cpu_muldiv_start(CpuContext *ctx, uint32_t latency) {
    if (__builtin_expect((cpu_deferred_cycles | (cpu_cycle_scale ^ CYCLE_SCALE_ONE)) == 0, 1))
        return ctx->muldiv_ready = cpu_cycle_counter + latency;
    return cpu_muldiv_start_slow(ctx, latency);
}
inline void cpu_muldiv_wait(CpuContext *ctx) {
    if (__builtin_expect(cpu_deferred_cycles == 0 && ctx->muldiv_ready <= cpu_cycle_counter, 1)) return;
    cpu_muldiv_wait_slow(ctx);
}
// MULT latency by the magnitude of rs (negative values folded), MULTU by its
// unsigned value: 7, 10 or 14 cycles.
inline uint32_t cpu_multu_latency(uint32_t rs) {
    const int index = __builtin_clz(rs | 0x400u);  // 31 - highest set bit
    return index <= 11 ? 14 : (index <= 20 ? 10 : 7);
}
inline uint32_t cpu_mult_latency(uint32_t rs) {
    return cpu_multu_latency(rs ^ static_cast<uint32_t>(static_cast<int32_t>(rs) >> 31));
}
constexpr uint32_t CPU_DIV_LATENCY = 37;
// DIV and DIVU: HI/LO as the R3000A leaves them (division by zero and
// 0x80000000 / -1 give fixed results, never a host trap), then the issue.
inline void cpu_div_values(CpuContext *c, uint32_t n, uint32_t d) {
    if (d == 0) {
        c->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu;
        c->hi = n;
    } else if (n == 0x80000000u && d == 0xFFFFFFFFu) {
        c->lo = 0x80000000u;
        c->hi = 0;
    } else {
        c->lo = (uint32_t)((int32_t)n / (int32_t)d);
        c->hi = (uint32_t)((int32_t)n % (int32_t)d);
    }
}
inline void cpu_divu_values(CpuContext *c, uint32_t n, uint32_t d) {
    if (d == 0) {
        c->lo = 0xFFFFFFFFu;
        c->hi = n;
    } else {
        c->lo = n / d;
        c->hi = n % d;
    }
}
inline void cpu_div(CpuContext *c, uint32_t n, uint32_t d) {
    cpu_div_values(c, n, d);
    cpu_muldiv_start(c, CPU_DIV_LATENCY);
}
inline void cpu_divu(CpuContext *c, uint32_t n, uint32_t d) {
    cpu_divu_values(c, n, d);
    cpu_muldiv_start(c, CPU_DIV_LATENCY);
}
void cpu_gte_start(CpuContext *ctx, uint32_t latency);
// Same as cpu_gte_start; the name the geometry engine uses.
void cpu_gte_issue(CpuContext *ctx, uint32_t cycles);
uint8_t cpu_gte_latency(uint32_t command);
uint8_t gte_command_cycles(uint32_t command);
void cpu_gte_wait(CpuContext *ctx);
void cpu_gte_wait_record(CpuContext *ctx, uint32_t reg);

// ---- audio sample events ----
// The host audio feed (called at every VBlank and at sample boundaries).
using AudioHook = void (*)();
void tmr_set_audio_hook(AudioHook hook);
// Per-sample hook of the SPU side: (boundary cycle, sample number, now).
using SpuSampleHook = void (*)(uint64_t boundary, uint64_t sample, uint64_t now);
void cpu_set_spu_sample_hook(SpuSampleHook hook);
// Calls the host audio feed when one is registered (the VBlank step).
void cpu_audio_hook_call();
uint32_t spu_sample_event_distance();
void spu_sample_tick();
// Forget the cached PSX_SPU_SAMPLE_EVENTS value (tests).
void spu_sample_events_reread();

// Start-up audio-buffer override flag (read by the audio output).
extern bool rt_audio_override_flag;
bool rt_audio_override_active();
