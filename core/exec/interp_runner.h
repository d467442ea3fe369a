// Uncompiled-code runner: when no trusted compiled function exists for a
// guest address, decides whether a game table, a native overlay or a mod
// hook takes it, and otherwise runs the interpreter until control can go
// back to compiled code, polling events and bounding runaway loops.
#pragma once
#include <cstdint>

#include "core/exec/interp.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"

// Nothing a safe point could serve: no interrupt pending in I_STAT/I_MASK or
// CAUSE, no deferred switch, no staged request, no idle skip, no handler run.
inline bool interp_poll_idle(const CpuContext *ctx) {
    return (irq_stat & irq_mask & 0x7FF) == 0 && (ctx->cop0[13] & ctx->cop0[12] & 0x300) == 0 &&
           !irq_switch_pending && !state_request_pending && !idle_skip_enabled && !irq_handler_active;
}

struct InterpRunnerStats {
    uint64_t outside_text_runs;
    uint64_t exits;
    uint64_t aborts;
    uint64_t guard_yields;
    uint64_t native_handoffs;
    uint64_t pczero_count;
    uint64_t dirty_pump_count;
    uint64_t dirty_pump_max_gap_insns;
    uint64_t async_rfe_fire;
    uint64_t sentinel_returns;
};
extern InterpRunnerStats interp_runner_stats;

// The uncompiled-code runner's per-pc table: for each start pc of a run,
// the runs (hits), the instructions they ran, the runs entered from
// elsewhere than the last hand-off (entries) with the overlay occupant's
// CRC and whether it was known, and the caller's ra at the last entry.
// Probed from the pc's hash; allocated at the first run, freed by the reset.
struct InterpPcStat {
    uint32_t pc;  // 0 = empty
    uint64_t hits, insns, entries;
    uint32_t occupant_crc;
    uint8_t occupant_ok;
    uint32_t caller_ra;
};
constexpr uint32_t INTERP_PC_STAT_SLOTS = 262144;
// Slot `slot` of the table in table order; null before the first run or
// past the end.
const InterpPcStat *cpu_interp_pc_stat(uint32_t slot);
extern uint32_t dirty_safe_resume_pc;
extern uint32_t interp_poll_reason;

// Latched details of the last mid-run abort.
struct InterpAbortLatch {
    uint32_t entry_pc, ra, sp, last_pc, last_word, count;
    const char *reason;
};
extern InterpAbortLatch interp_abort_latch;
// The guest address whose dispatch tripped the recursion guard (0: not tripped).
extern uint32_t cpu_recursion_trip_pc;

int cpu_dispatch_miss(CpuContext *ctx, uint32_t pc, uint32_t stop);
int cpu_run_uncompiled(CpuContext *ctx, uint32_t pc, uint32_t stop);
int cpu_uncompiled_poll(CpuContext *ctx, uint32_t pc, uint32_t reason);
int cpu_interp_active();
void cpu_interp_set_active(int flag);
uint32_t cpu_interp_reason_value();
// interp_insn_count at the runner's last poll pass; the rebase notes a pass
// made (or found needless) now.
extern uint64_t interp_insns_at_last_poll;
inline void cpu_interp_poll_rebase() { interp_insns_at_last_poll = interp_insn_count; }
int cpu_interp_plausible_insn(uint32_t word);
// Safe-point pass at pc on behalf of interpreted code: delivery resumes at pc
// (the instruction not yet run), with the given poll reason. A pending load
// is completed first when something could be delivered.
void interp_poll_with(CpuContext *ctx, uint32_t pc, uint32_t reason);

uint32_t cpu_recursion_limit();
// Instruction guard per interpreted run (1,000,000; tests may lower it).
extern uint32_t interp_instruction_guard;
// Forget cached switches and counters (tests).
void interp_runner_reset();
// 1 when a generated table row or a native overlay could run guest address t.
int exec_compiled_exists(uint32_t t);
