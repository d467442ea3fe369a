// Watched function entries: developer diagnostics name a few guest
// functions (from game.toml) and are called at each entry of one with the
// tag they gave: entries by dispatch (the function-entry hook) and calls the
// interpreter makes. Calls that generated code makes to generated code are
// direct host calls and are not seen. Nothing is watched by default, and
// then an entry costs one test. Emulation thread only.
#pragma once
#include <cstdint>

struct CpuContext;

constexpr int CPU_ENTRY_WATCH_MAX = 32;
using CpuEntryWatchFn = void (*)(CpuContext *ctx, uint32_t pc, uint32_t tag);

// Watches entries of `pc` (compared physically); false when the list is full.
bool cpu_entry_watch_add(uint32_t pc, CpuEntryWatchFn fn, uint32_t tag);
// Forgets every watch made with `fn`.
void cpu_entry_watch_remove(CpuEntryWatchFn fn);
void cpu_entry_watch_reset();

extern int cpu_entry_watch_count;
void cpu_entry_watch_note_slow(CpuContext *ctx, uint32_t pc);
inline void cpu_entry_watch_note(CpuContext *ctx, uint32_t pc) {
    if (__builtin_expect(cpu_entry_watch_count != 0, 0)) cpu_entry_watch_note_slow(ctx, pc);
}
// A call already noted that goes on by a dispatch of `pc`: that dispatch's
// entry is the same entry and is not noted again.
extern uint32_t cpu_entry_watch_skip_pc;
inline void cpu_entry_watch_skip_next(uint32_t pc) {
    if (__builtin_expect(cpu_entry_watch_count != 0, 0)) cpu_entry_watch_skip_pc = pc;
}
