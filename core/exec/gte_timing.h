// Inline forms of the GTE command issue and result interlock for the hot
// callers (the GTE's command entry, the interpreter's COP2 moves, benches).
// They settle the usual case (nothing deferred, scale 1.0, the previous
// result already due) with a compare and a store, and otherwise take the
// full forms of core/machine/clock.h, which fold deferred cycles, stall and scale.
#pragma once
#include <cstdint>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"

// Latency of each GTE command number in cycles (what cpu_gte_latency
// answers), for entries that know their number.
extern const uint8_t cpu_gte_latency_table[64];

inline void cpu_gte_start_inline(CpuContext *ctx, uint32_t latency) {
    if (__builtin_expect((cpu_deferred_cycles | (cpu_cycle_scale ^ CYCLE_SCALE_ONE)) == 0 &&
                             ctx->gte_ready <= cpu_cycle_counter,
                         1)) {
        ctx->gte_ready = cpu_cycle_counter + latency;
        return;
    }
    cpu_gte_start(ctx, latency);
}

inline void cpu_gte_wait_inline(CpuContext *ctx) {
    if (__builtin_expect(cpu_deferred_cycles == 0 && ctx->gte_ready <= cpu_cycle_counter, 1)) return;
    cpu_gte_wait(ctx);
}

// The wait before a GTE register reaches guest register `reg`; the stall
// (0 here) is recorded for the load-use bookkeeping.
inline void cpu_gte_wait_record_inline(CpuContext *ctx, uint32_t reg) {
    if (__builtin_expect(cpu_deferred_cycles == 0 && ctx->gte_ready <= cpu_cycle_counter, 1)) {
        ctx->last_access_cycles = 0;
        ctx->pending_load_reg = static_cast<uint8_t>(reg);
        return;
    }
    cpu_gte_wait_record(ctx, reg);
}
