// Nested handler runs: a delivered guest exception handler runs at once,
// nested on the host stack inside the block-exit poll, through a fresh
// dispatcher call. Guest code leaves the run by returning, by an unwind to
// the delivery point with a status (1 finished, 2 restart at the context's
// pc) or by a hand-over of a thread switch to the scheduler loop.
#pragma once
#include <cstdint>

#include "core/bios/bios_sched.h"

struct CpuContext;

// Interrupt-context ring record (one per delivery).
struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat, imask, sr;
    uint32_t watch_word;
    uint32_t cdrom_dma_busy;
    uint32_t vblank;
    uint32_t dma_step_depth;
    uint32_t epc_candidate, epc;
    uint32_t exit_pc, exit_epc_state, same_thread, restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t restarts;
    uint32_t sp;
    uint32_t interp_kind;
    uint64_t end_cycle;
};
constexpr uint32_t IRQ_CONTEXT_RING_SIZE = 4096;

extern uint32_t irq_switch_from_tcb, irq_switch_to_tcb;

// Installs the hooks of the interrupt controller (run_handler and friends).
void nested_run_install();
// Runs the handler at `handler` nested (the controller's run_handler hook).
void irq_run_nested(CpuContext *ctx, uint32_t handler);

[[noreturn]] void irq_unwind(uint32_t status);
void irq_unwind_if_in_handler();
[[noreturn]] void irq_unwind_finish();
void hle_request_yield();
void hle_honour_yield(CpuContext *ctx);
// Deferred thread switch at a safe point; 0 when not taken (a taken switch
// does not return).
int irq_try_deferred_switch(CpuContext *ctx);

uint64_t irq_context_ring_total();
const IrqContextRecord *irq_context_ring_at(uint64_t seq);
void irq_print_last_vblank_context(const char *label);
// Handler-time statistics: total cycles, per line 0-10 and the software bucket (index 11).
void irq_handler_time_stats(uint64_t *total, uint64_t counts[12], uint64_t cycles[12]);
// Handler runs that came back to the delivery point.
uint64_t irq_handler_exits();
// Deliveries that found a native overlay call's bail flag raised (and
// cleared it before the handler ran).
uint64_t irq_handler_bail_flags_cleared();

// Thread switches made by handlers and handed to the scheduler: at once or at a later safe point.
void irq_handler_switch_counts(uint64_t *immediate, uint64_t *deferred);

// Legacy fiber mode: an unwind left pending for the delivering fiber.
bool nested_run_take_fiber_unwind(PsxFiber running, uint32_t *status);
[[noreturn]] void nested_run_fiber_unwind(uint32_t status);

// Abandons all nested levels (the scheduler loop was reached by a jump).
void nested_run_reset_levels();
// Forget cached switches and clear the ring and statistics (tests).
void nested_run_reset();
