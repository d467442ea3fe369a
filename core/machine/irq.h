// Interrupt controller (I_STAT, I_MASK, CAUSE.IP2) and the safe-point
// service run at every block-exit poll. Delivery here covers the decision
// and what the guest sees (CAUSE, SR push, EPC, handler address); running
// the handler nested is done by the execution engine through irq_run_handler.
#pragma once
#include <cstdint>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"

enum IrqLine : uint32_t {
    IRQ_VBLANK = 0,
    IRQ_GPU = 1,
    IRQ_CDROM = 2,
    IRQ_DMA = 3,
    IRQ_TIMER0 = 4,
    IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6,
    IRQ_SIO = 7,
    IRQ_SPU = 9,
};

constexpr uint32_t IRQ_LINE_BITS = 0x7FF;
constexpr uint32_t IRQ_EPC_SENTINEL = 0x80000048u;

// Status word of the last pass.
enum : uint32_t {
    IRQ_STATUS_NONE = 0,
    IRQ_STATUS_DELIVERED = 0x100,
    IRQ_STATUS_NESTED_BLOCKED = 0x201,
    IRQ_STATUS_HOLDOFF = 0x202,
    IRQ_STATUS_IEC_CLEAR = 0x203,
    IRQ_STATUS_NOT_ENABLED = 0x204,
};

extern uint32_t irq_stat;
extern uint32_t irq_mask;
extern uint32_t *irq_cause_target;
// The rare conditions of the block-exit poll, kept together so the quiet
// poll tests them with one load; each keeps its own name.
struct IrqPollFlags {
    bool handler_active;
    bool switch_pending;
    bool idle_skip;          // set by start-up (load acceleration)
    uint8_t unused;          // stays 0
    uint32_t state_request;  // set by the save-state side
};
static_assert(sizeof(IrqPollFlags) == 8, "tested as one word");
extern IrqPollFlags irq_poll_flags;
inline bool &irq_handler_active = irq_poll_flags.handler_active;
inline bool &irq_switch_pending = irq_poll_flags.switch_pending;
inline bool &idle_skip_enabled = irq_poll_flags.idle_skip;
inline uint32_t &state_request_pending = irq_poll_flags.state_request;
inline uint64_t irq_poll_flag_bits() { return core_load_u64(&irq_poll_flags); }
extern int32_t irq_depth;
extern uint64_t irq_holdoff_until;
extern uint32_t irq_epc;
extern uint32_t irq_epc_state;
extern bool irq_yield_request;
extern uint32_t irq_resume_latch_value;
extern uint32_t irq_status_word;

// Hooks the execution engine installs. Null means "not available".
struct IrqEngineHooks {
    // Runs the guest handler nested after delivery set up the context.
    void (*run_handler)(CpuContext *ctx, uint32_t handler);
    // Tries a deferred thread switch; returns 1 when it was taken.
    int (*try_deferred_switch)(CpuContext *ctx);
    // Idle-skip check at a safe point with that pc.
    void (*idle_skip_check)(CpuContext *ctx, uint32_t pc);
    // Interrupt-context record appended at delivery.
    void (*note_delivery)(CpuContext *ctx, uint32_t epc);
    // 1 when the scheduler was restarted by a state load since the last frame end.
    int (*restarted_since_frame)();
    // Nesting of the dispatcher and whether a native overlay call runs (save-state check).
    int (*dispatch_nesting)();
    // Current interpreter-run kind (0 none).
    uint32_t (*interp_run_kind)();
};
extern IrqEngineHooks irq_engine_hooks;

void irq_raise(uint32_t line, uint32_t source);
void irq_update_cause();
void irq_set_cause_target(uint32_t *cause);
void irq_reset();
void irq_reset_delivery_state();
// I_STAT acknowledge: irq_stat &= (value & m) | ~m with m = mask & 0x7FF.
void irq_stat_ack(uint32_t value, uint32_t write_mask);

// Counters of the quiet poll, kept outside irq.cpp so the inline poll below
// can count the passes it settles itself (read through irq_delivery_counters).
struct IrqPollCounts {
    uint64_t passes;       // full poll passes
    uint64_t idle;         // full passes with nothing pending
    uint32_t periodic;     // masked and idle full passes; wraps on purpose
    uint64_t quiet_left;   // quiet passes still allowed before the next periodic pass
    uint64_t quiet_grant;  // what quiet_left was last set to
    uint64_t quiet;        // quiet passes counted before that
};
extern IrqPollCounts irq_poll_counts;
// Passes settled inline; each counts as a pass, an idle and a periodic pass.
inline uint64_t irq_quiet_passes() {
    return irq_poll_counts.quiet + (irq_poll_counts.quiet_grant - irq_poll_counts.quiet_left);
}
// Masked and idle passes so far, full and quiet (the periodic services run
// when this reaches a multiple of 16384).
inline uint32_t irq_periodic_count() {
    return irq_poll_counts.periodic + static_cast<uint32_t>(irq_quiet_passes());
}
// Recounts the quiet passes allowed before the next multiple of 16384; run
// whenever the full passes change the periodic count.
void irq_quiet_regrant();

// The full safe-point pass at a block exit continuing at next_pc.
void cpu_poll_events_full(CpuContext *ctx, uint32_t next_pc);

// Block-exit poll. Almost every poll finds nothing to do; that case is
// settled here without the call. It is taken only when all of these hold:
// no deferred cycles (the flush would do nothing), not inside a handler, no
// save-state request, no deferred switch, idle skip off, no line pending and
// enabled in I_MASK, no enabled software interrupt, and the periodic count
// does not reach its 16384th pass now. Under exactly those conditions the
// full pass only counts one pass, one idle pass and one periodic pass and
// leaves everything else (poll pc, safe point, status word) as it was, so
// counting the same three here is the whole effect.
// cpu_poll_quiet counts such a pass and answers true, or answers false
// having done nothing when the full pass is needed.
__attribute__((always_inline)) inline bool cpu_poll_quiet(const CpuContext *ctx) {
    const uint64_t busy = irq_poll_flag_bits() | (irq_stat & irq_mask & IRQ_LINE_BITS) | cpu_deferred_cycles |
                          (ctx->cop0[COP0_CAUSE] & ctx->cop0[COP0_SR] & 0x300u) |
                          static_cast<uint32_t>(irq_poll_counts.quiet_left == 0);
    if (__builtin_expect(busy == 0, 1)) {
        --irq_poll_counts.quiet_left;
        return true;
    }
    return false;
}
__attribute__((always_inline)) inline void cpu_poll_events_at(CpuContext *ctx, uint32_t next_pc) {
    if (!cpu_poll_quiet(ctx)) cpu_poll_events_full(ctx, next_pc);
}
void cpu_poll_events_on_entry(CpuContext *ctx, uint32_t pc);
void irq_check_and_deliver(CpuContext *ctx);
int irq_should_deliver(CpuContext *ctx);
void irq_set_poll_pc(uint32_t pc);
int irq_served_here(uint32_t pc);
void irq_set_resume_latch(uint32_t pc);

// Guest-visible part of a delivery; returns the handler address it ran.
uint32_t irq_deliver(CpuContext *ctx);
// Called by the execution engine when a handler run ends (depth down,
// previous in-handler flag restored).
void irq_handler_done(bool previous_in_handler);

int irq_in_handler();
uint32_t cpu_poll_pc();
uint32_t cpu_safe_point_pc();
uint32_t irq_resume_latch();
uint32_t cpu_interp_reason();
uint64_t irq_last_poll_cycle();
uint32_t irq_nesting_serial();
uint64_t irq_safe_point_count();
uint64_t irq_blocked_poll_count();
uint32_t irq_nested_state();
void irq_clear_nested_state();
void irq_set_nested_state(uint32_t word);
void irq_reset_polls_since_vblank();
int hle_state_save_safe(uint32_t pc);

void irq_delivery_stats(uint64_t *service_passes, uint64_t *passes_since_vblank, int *in_handler,
                        uint64_t *holdoff_left, uint64_t *handler_entries, uint64_t *blocked_nested);
void irq_delivery_counters(uint64_t *passes, uint64_t *masked, uint64_t *idle, uint64_t *service,
                           uint64_t *decisions, uint64_t *deliveries);
// Predicate counters of irq_should_deliver: switch pending, nothing pending,
// masked, hold-off, deliver, nested refused.
void irq_poll_reason_counters(uint64_t out[6]);
// Refusal counters of nested delivery: depth, yield, EPC state, masked.
void irq_nested_refusal_counters(uint64_t out[4]);
uint64_t irq_vblank_deliveries();
// The clock raised VBlank at `cycle`: the next VBlank delivery measures its
// offset from it.
void irq_vblank_raised(uint64_t cycle);
// Cycles from a VBlank raise to the delivery that served it: smallest,
// largest, and the number measured (0 = none; min and max are then 0).
void irq_vblank_delivery_offsets(int32_t *min, int32_t *max, uint32_t *count);
uint64_t irq_cdrom_deliveries();
