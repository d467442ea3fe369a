// Function-entry hook (mod plan, recent-function and stack rings, the game
// start check, the large trace ring) and guest function overrides.
#pragma once
#include <cstdint>

struct CpuContext;

struct FnTraceRecord {
    uint32_t frame, pc, ra, a0, a1, a2, a3, s3, sp;
};
constexpr uint32_t FNTRACE_RING_SIZE = 4194304;

void cpu_fntrace_hook(CpuContext *ctx, uint32_t pc);
// The parity recorder's word reader: the context's own 32-bit read entry,
// the one guest loads go through with every hook installed there, called
// with the address and answered unchanged. `context` is the CpuContext.
uint32_t dbg_parity_read_word(void *context, uint32_t address);
void cpu_fntrace_arm(uint32_t pc);
void cpu_fntrace_arm_from_env(const char *name);
void cpu_fntrace_disarm_all();
uint32_t cpu_fntrace_armed_count();
uint32_t cpu_fntrace_armed_get(uint32_t i);
int cpu_fntrace_trace_all();
void cpu_fntrace_clear();
uint64_t cpu_fntrace_seq();
const FnTraceRecord *cpu_fntrace_at(uint64_t seq);
int cpu_fntrace_frozen();
// The debug server's instruction freeze: each time the interpreter is about
// to run the freeze address (physical, 0 = none) the hit count grows, and
// the nth hit sets the frozen flag; a dispatch to a physical address below
// 0x40 sets it too. The flag is the function-entry trace's freeze: while
// it is set the trace records nothing.
struct CpuInsnFreeze {
    uint32_t addr = 0, nth = 1, count = 0;
    int frozen = 0;
};
extern CpuInsnFreeze cpu_insn_freeze;
void cpu_fntrace_set_frozen(int flag);

void cpu_game_entry_set(uint32_t address);
void cpu_game_started_set(int flag);
void cpu_game_start_check(CpuContext *ctx, uint32_t pc);
uint64_t cpu_trace_now();
uint32_t cpu_trace_frame();

using FuncOverrideFn = int (*)(CpuContext *ctx);
using FuncOverrideWrapper = int (*)(CpuContext *ctx, FuncOverrideFn fn, void *user);
int cpu_func_override_add(const char *name, uint32_t address, FuncOverrideFn fn, const uint32_t *guards,
                          int guard_count, int session, int cycles);
int cpu_func_override_add_wrapped(const char *name, uint32_t address, FuncOverrideFn fn, const uint32_t *guards,
                                  int guard_count, int cycles, FuncOverrideWrapper wrapper, void *user);
void cpu_func_override_arm();
int cpu_func_override_compact();
int cpu_func_override_active();
int cpu_func_override_count();
int cpu_func_override_info(int i, char *name, uint32_t size, uint32_t *address, uint64_t *hits,
                           uint64_t *guard_misses, int *guard_count, int *cycles);
int cpu_func_override_dispatch(CpuContext *ctx, uint32_t address);

// The stack-switch ring (512 records: the function entries whose stack
// pointer moved to another 64 KiB region) and the recent-dispatch ring (128
// function entries), read by the debug server. A getter answers false once
// the sequence was overwritten or is not yet written.
struct CpuStackSwitch {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
struct CpuRecentEntry {
    uint64_t cycle;
    uint32_t target, ra, sp;
};
uint64_t cpu_stack_ring_total();
bool cpu_stack_ring_get(uint64_t seq, CpuStackSwitch *out);
uint64_t cpu_recent_entry_total();
bool cpu_recent_entry_get(uint64_t seq, CpuRecentEntry *out);

// Clears the rings, the armed list, the overrides and the game-start state (tests).
void func_hooks_reset();
