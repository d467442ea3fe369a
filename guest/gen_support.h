// What generated guest code sees of the runtime: the context, the clock,
// the bus helpers, the scheduler entries, plus the few small helpers every
// generated function shares (block charge, exits, reserved instruction).
// Included only by generated translation units.
#pragma once
#include <cstdint>

#include "core/bios_sched.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/interp_sites.h"
#include "core/irq.h"
#include "core/nested_run.h"
#include "core/bios_backend.h"
#include "core/services.h"
#include "core/slice.h"
#include "guest/guest_module.h"
#include "overlay/overlay_core.h"

// Block charge of n cycles at the current cycle scale.
__attribute__((always_inline)) static inline void qv_charge(uint32_t n) {
    uint32_t s = cpu_cycle_scale;
    if (__builtin_expect(s == CYCLE_SCALE_ONE, 1)) {
        cpu_add_cycles(n);
        return;
    }
    uint64_t t = (uint64_t)n * s + cpu_cycle_fraction;
    cpu_cycle_fraction = (uint32_t)(t & 0xFFFF);
    uint32_t w = (uint32_t)(t >> 16);
    if (w) cpu_add_cycles(w);
}

// Block exits: fold deferred cycles, poll at the continuation, then leave
// through the dispatcher or continue at a block of the same function. The
// poll takes its full pass whenever cycles are deferred, and that pass folds
// them in before anything else, so the fold needs no test of its own here.
#define QV_EXIT(T)                            \
    do {                                      \
        uint32_t qv_next = (T);               \
        cpu_poll_events_at(c, qv_next);       \
        c->pc = qv_next;                      \
        return;                               \
    } while (0)
// Exit of a jump-buffer return: after the exit, unwind a guest interrupt
// handler running nested on the host stack (returns when there is none).
#define QV_EXIT_UNWIND(T)                     \
    do {                                      \
        uint32_t qv_next = (T);               \
        cpu_poll_events_at(c, qv_next);       \
        c->pc = qv_next;                      \
        irq_unwind_if_in_handler();           \
        return;                               \
    } while (0)
#define QV_EXIT_LOCAL(T, L)                   \
    do {                                      \
        cpu_poll_events_at(c, (T));           \
        goto L;                               \
    } while (0)

// Reserved instruction: the guest's exception, raised in place.
static inline void qv_reserved(CpuContext *c, uint32_t p) {
    uint32_t sr = c->cop0[COP0_SR];
    c->cop0[COP0_EPC] = p;
    c->cop0[COP0_CAUSE] = (c->cop0[COP0_CAUSE] & 0x7FFFFF83u) | 0x28u;
    c->cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2);
    c->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}
