// The answers generated code keeps in locals between two calls into the
// runtime (see guest/gen_support.h): the charge limit, the load and store
// bounds, whether the exit poll needs its full pass, where RAM is, and
// whether the precision shadow follows the CPU. A function takes them inline
// on entry; after each call into the runtime it takes them from
// cpu_gen_gates(), one out-of-line call instead of the same dozen loads and
// tests written again at every slow path, which is much of what generated
// code costs to compile.
#pragma once
#include <cstdint>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/exec/precision_track.h"
#include "core/exec/slice.h"

// The load and store bound while the inline RAM path applies (KUSEG, KSEG0
// and KSEG1); otherwise the bound is 0.
constexpr uint32_t CPU_GEN_RAM_BOUND = 0xC0000000u;

struct CpuGenGates {
    uint64_t limit;   // charges below it stay inline; 0: every charge takes the full path
    uint64_t pbusy;   // non-zero: every exit poll takes its full pass
    uint32_t lbound;  // loads below it may take the inline RAM path
    uint32_t sbound;  // stores below it may take the inline RAM path
    uint32_t mask;    // RAM address mask
    uint8_t *ram;     // RAM
    uint8_t track;    // the precision shadow follows the CPU
};

// Charges below this stay inline: the deadline while the plain charge
// applies (scale 1.0, nothing deferred, normal stepping, no replay, no
// precise slices, the scheduler not running), else 0 (every charge takes the
// full path, which makes the precise-slice check first).
__attribute__((always_inline)) static inline uint64_t qv_charge_limit() {
    if (((cpu_cycle_scale ^ CYCLE_SCALE_ONE) | cpu_charge_word_bits() | lockstep_replay | slice_mode |
         static_cast<uint32_t>(cpu_events_running)) != 0)
        return 0;
    return cpu_next_event_cycle;
}
// Non-zero when the block-exit poll needs its full pass for reasons other
// than the periodic count (see cpu_poll_quiet).
__attribute__((always_inline)) static inline uint64_t qv_poll_busy(const CpuContext *c) {
    return irq_poll_flag_bits() | (irq_stat & irq_mask & IRQ_LINE_BITS) | cpu_deferred_cycles |
           (c->cop0[COP0_CAUSE] & c->cop0[COP0_SR] & 0x300u);
}
__attribute__((always_inline)) static inline CpuGenGates cpu_gen_gates_inline(const CpuContext *c) {
    CpuGenGates g;
    g.limit = qv_charge_limit();
    g.lbound = mem_load_modes() != 0 ? 0u : CPU_GEN_RAM_BOUND;
    g.sbound = mem_plain_store_blocked<4>() ? 0u : CPU_GEN_RAM_BOUND;
    g.pbusy = qv_poll_busy(c);
    g.ram = mem_ram_ptr;
    g.mask = mem_ram_mask;
    g.track = cpu_precision_track;
    return g;
}
// The same, out of line (core/machine/irq.cpp).
CpuGenGates cpu_gen_gates(const CpuContext *c);
