// Interrupt controller and the safe-point service run at block-exit polls.
#include "core/machine/irq.h"
#include "core/machine/io.h"

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/diag/event_ring.h"
#include "core/exec/gen_gates.h"
#include "core/machine/layout.h"
#include "core/diag/lockstep.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"

uint32_t irq_stat = 0;
uint32_t irq_mask = 0;
uint32_t *irq_cause_target = nullptr;
IrqPollFlags irq_poll_flags = {};
int32_t irq_depth = 0;
uint64_t irq_holdoff_until = 0;
uint32_t irq_epc = 0;
uint32_t irq_epc_state = 0;
bool irq_yield_request = false;
uint32_t irq_resume_latch_value = 0;
uint32_t irq_status_word = 0;
IrqEngineHooks irq_engine_hooks = {};
// The starting quiet_left and quiet_grant are what irq_quiet_regrant computes for a periodic count
// of 0. They are equal because their difference is read as quiet passes already used.
IrqPollCounts irq_poll_counts = {0, 0, 0, 0x3FFFu, 0x3FFFu, 0};

namespace {

uint32_t poll_pc = 0;
uint32_t safe_point_pc = 0;
// All ones stands for "no pass yet". It matches no real cycle count, so the first entry poll is
// not taken for a repeat.
uint64_t last_poll_cycle = ~0ull;
uint32_t interp_reason = 0;
uint32_t nested_state = 0;
uint32_t nesting_serial = 0;
uint32_t last_recorded_stat = 0;

// Zeroed as a whole by clear_delivery_state. nesting_serial is kept outside and runs on across
// resets.
struct Counters {
    uint64_t masked, service, decisions, deliveries;
    uint64_t service_passes_total;  // every pass that raised the service depth
    uint64_t since_vblank;
    uint64_t handler_entries, blocked_nested;
    uint64_t reasons[6];
    uint64_t nested_refusals[4];
    uint64_t vblank_deliveries, cdrom_deliveries;
    uint64_t safe_points;
    // VBlank delivery offsets: cycles from the raise to the delivery that
    // served it, smallest, largest and how many were measured; the raise
    // waiting for its delivery (open) and its cycle.
    int32_t doff_min, doff_max;
    uint32_t doff_count;
    bool vblank_open;
    uint64_t vblank_raise_cycle;
} c;

inline uint32_t pending() { return irq_stat & irq_mask & IRQ_LINE_BITS; }

inline uint32_t sr_of(CpuContext *ctx) { return ctx->cop0[COP0_SR]; }

// Logs only a change of status, and only for the four refusal codes, so a refusal repeated over
// many polls gives one event. The event code is the low part of the status: 0x203 is recorded as
// 3.
void set_status(uint32_t s) {
    if (s != irq_status_word && s >= IRQ_STATUS_NESTED_BLOCKED && s <= IRQ_STATUS_NOT_ENABLED)
        cpu_event_record(2, s - 0x200, s);
    irq_status_word = s;
}

// Services run on every 16384th pass or while a request waits.
void periodic_services(CpuContext *ctx, uint32_t pc, uint64_t count) {
    if ((count & 0x3FFF) == 0 || state_request_pending) {
        core_services.state_poll_safe_point(ctx, pc);
        core_services.selfcheck_snapshot_at_boundary(ctx, pc);
        core_services.dbg_poll();
    }
}

void periodic_work(CpuContext *ctx) {
    ++irq_poll_counts.periodic;
    // Must follow the increment, because the new grant is measured from the count that includes
    // this pass. After 16383 quiet passes the grant is empty, this pass makes the count 16384, and
    // the services below run.
    irq_quiet_regrant();
    if ((irq_periodic_count() & 0x3FFF) == 0 || state_request_pending) {
        core_services.state_poll_safe_point(ctx, poll_pc);
        core_services.selfcheck_snapshot_at_boundary(ctx, poll_pc);
        core_services.dbg_poll();
    }
}

// Where the guest continues after an interrupt. A nonzero latch wins over the pc of the current
// poll; 0 means no latch is set.
uint32_t latch_or_poll() { return irq_resume_latch_value ? irq_resume_latch_value : poll_pc; }

// A resume address must be nonzero, word aligned and inside RAM or the BIOS ROM. The top three
// bits are dropped first, so the cached and uncached views of an address count alike: 0x80012434
// is tested as 0x00012434.
bool valid_resume(uint32_t pc) {
    if (pc == 0 || (pc & 3)) return false;
    uint32_t p = pc & 0x1FFFFFFFu;
    return p < mem_ram_size() || (p >= MEM_ROM_BASE && p < MEM_ROM_BASE + MEM_BIOS_SIZE);
}

// Raises the service depth once per pass. The pass lowers it again when it
// returns; a delivery that leaves the pass by longjmp leaves it to the code
// that catches the jump. A plain flag, not a scope object: nothing with a
// destructor may be jumped over.
void raise_depth(bool &raised) {
    if (!raised) {
        ++irq_service_depth;
        raised = true;
    }
}

}  // namespace

// ------------------------------------------------------------ controller

void irq_update_cause() {
    // Without a target nothing is mirrored. Otherwise CAUSE bit 10 follows the level of the
    // enabled lines, so this has to run after each change of irq_stat or irq_mask.
    if (!irq_cause_target) return;
    if (pending())
        *irq_cause_target |= 0x400u;
    else
        *irq_cause_target &= ~0x400u;
}

void irq_raise(uint32_t line, uint32_t source) {
    // Masking the line number keeps the shift defined. A line above 10 would be latched but never
    // become pending, since pending() looks at the low 11 bits only.
    irq_stat |= 1u << (line & 31);
    irq_update_cause();
    core_services.dbg_devtrace_irq(line, source);
}

void irq_set_cause_target(uint32_t *cause) {
    irq_cause_target = cause;
    irq_update_cause();
}

void irq_stat_ack(uint32_t value, uint32_t write_mask) {
    uint32_t m = write_mask & IRQ_LINE_BITS;
    irq_stat &= (value & m) | ~m;
    irq_update_cause();
}

namespace {
// The part shared by both resets. It leaves irq_stat, irq_mask and the service depth alone; the
// callers decide about those.
void clear_delivery_state() {
    irq_handler_active = false;
    irq_depth = 0;
    irq_holdoff_until = 0;
    irq_yield_request = false;
    irq_switch_pending = false;
    poll_pc = 0;
    safe_point_pc = 0;
    irq_epc = 0;
    irq_epc_state = 0;
    irq_resume_latch_value = 0;
    interp_reason = 0;
    last_poll_cycle = ~0ull;
    irq_status_word = 0;
    nested_state = 0;
    c = Counters{};
    irq_poll_counts = IrqPollCounts{};
    // Has to come after the counts are zeroed, as it computes the new quiet grant from them.
    irq_quiet_regrant();
}
}  // namespace

void irq_reset() {
    irq_stat = 0;
    irq_mask = 0;
    irq_mask_trace_reset();
    tmr_vblank_reset();
    clear_delivery_state();
    last_recorded_stat = 0;
    tmr_take_sio_anchor();
}

// Unlike irq_reset this keeps I_STAT, I_MASK and the VBlank timing, and drops only what concerns a
// delivery in progress.
void irq_reset_delivery_state() {
    clear_delivery_state();
    irq_service_depth = 0;
    core_services.gpu_clear_deferred_hooks();
}

// ------------------------------------------------------------ polls

void cpu_poll_events_full(CpuContext *ctx, uint32_t next_pc) {
    // A handler run inside the pass can poll and set its own pc, so the outer value is put back
    // afterwards.
    uint32_t saved = poll_pc;
    poll_pc = next_pc;
    irq_check_and_deliver(ctx);
    poll_pc = saved;
}

// Here, beside the exit poll every generated function calls, so that any
// executable that runs generated code (or loads it as a library) has it.
CpuGenGates cpu_gen_gates(const CpuContext *c) { return cpu_gen_gates_inline(c); }

void cpu_poll_events_on_entry(CpuContext *ctx, uint32_t pc) {
    // Skips the poll when a pass already served this address in this same cycle, for instance at
    // the exit of the preceding block. Quiet and masked passes do not update last_poll_cycle, so
    // they do not suppress the entry poll.
    if (cpu_cycles_now() == last_poll_cycle && (pc & 0x1FFFFFFFu) == (safe_point_pc & 0x1FFFFFFFu)) return;
    cpu_poll_events_at(ctx, pc);
}

void irq_set_poll_pc(uint32_t pc) {
    // A zero or misaligned pc is ignored and the earlier poll and safe-point addresses stay in
    // force.
    if (pc && !(pc & 3)) {
        poll_pc = pc;
        safe_point_pc = pc;
    }
}

int irq_served_here(uint32_t pc) {
    // Compares the full address, unlike cpu_poll_events_on_entry, which ignores the segment bits.
    return cpu_cycles_now() == last_poll_cycle && pc == safe_point_pc ? 1 : 0;
}

void irq_set_resume_latch(uint32_t pc) { irq_resume_latch_value = pc; }

namespace {
void check_and_deliver(CpuContext *ctx, bool &depth_raised);
}  // namespace

void irq_check_and_deliver(CpuContext *ctx) {
    bool depth_raised = false;
    check_and_deliver(ctx, depth_raised);
    // The test for a positive depth keeps the count from going below zero if
    // irq_reset_delivery_state cleared it during the pass.
    if (depth_raised && irq_service_depth > 0) --irq_service_depth;
}

namespace {
void check_and_deliver(CpuContext *ctx, bool &depth_raised) {
    cpu_flush_deferred_cycles();
    if (!irq_handler_active && state_request_pending) core_services.state_poll_safe_point(ctx, latch_or_poll());
    ++irq_poll_counts.passes;
    const uint32_t sr = sr_of(ctx);
    // Masked: pending but IEc or IM2 clear.
    if (!irq_handler_active && !irq_switch_pending && pending() && (sr & 0x401) != 0x401) {
        ++c.masked;
        periodic_work(ctx);
        return;
    }
    // CAUSE bits 8 and 9 are the software interrupts, and SR holds their enable bits at the same
    // positions.
    const uint32_t soft = ctx->cop0[COP0_CAUSE] & sr & 0x300;
    bool decided = false;
    if (!irq_handler_active) {
        if (!pending() && !soft && !irq_switch_pending) {
            ++irq_poll_counts.idle;
            if (idle_skip_enabled && irq_engine_hooks.idle_skip_check) {
                safe_point_pc = latch_or_poll();
                last_poll_cycle = cpu_cycles_now();
                irq_engine_hooks.idle_skip_check(ctx, safe_point_pc);
            }
            // Tested again because the idle skip may have caused a line to be raised. In that case
            // the pass goes on below and can deliver it at once.
            if (!pending()) {
                periodic_work(ctx);
                return;
            }
        }
        if (!irq_switch_pending && pending()) {
            safe_point_pc = latch_or_poll();
            raise_depth(depth_raised);
            last_poll_cycle = cpu_cycles_now();
            ++c.service;
            ++c.service_passes_total;
            periodic_services(ctx, safe_point_pc, c.service);
            // The services have already run for this pass, so the service case below is skipped
            // and control goes straight to the delivery decision.
            decided = true;
        }
    }
    if (!decided) {
        // Service case: in a handler, a pending switch, or only soft interrupts.
        if (irq_handler_active && !(sr_of(ctx) & 1)) return;
        safe_point_pc = latch_or_poll();
        raise_depth(depth_raised);
        last_poll_cycle = cpu_cycles_now();
        ++c.service;
        ++c.service_passes_total;
        if ((c.service & 0x3FFF) == 0) core_services.dbg_poll();
        tmr_vblank_step();
        // Comes after the VBlank step, so that a line raised by it prevents the skip.
        if (!pending() && idle_skip_enabled && irq_engine_hooks.idle_skip_check)
            irq_engine_hooks.idle_skip_check(ctx, safe_point_pc);
        if (!irq_handler_active) {
            core_services.state_poll_safe_point(ctx, safe_point_pc);
            core_services.selfcheck_snapshot_at_boundary(ctx, safe_point_pc);
        }
        if (irq_switch_pending && !irq_handler_active && irq_engine_hooks.try_deferred_switch)
            irq_engine_hooks.try_deferred_switch(ctx);
        if (!irq_handler_active) ++c.since_vblank;
        if (irq_stat != last_recorded_stat) {
            last_recorded_stat = irq_stat;
            cpu_event_record(4, 0, irq_stat);
        }
    }
    // Delivery decision.
    ++c.decisions;
    // SR and CAUSE are read again because the services and hooks above receive the context and may
    // have changed them.
    const uint32_t sr2 = sr_of(ctx);
    const uint32_t soft2 = ctx->cop0[COP0_CAUSE] & sr2 & 0x300;
    if (!pending() && !soft2) {
        set_status(IRQ_STATUS_NONE);
        return;
    }
    if (irq_handler_active) {
        int reason = -1;
        // The first reason that applies is the one counted: at depth 2 with a yield requested only
        // entry 0 goes up. A handler at depth 1 can still be interrupted once, if it set IEc
        // again, has a real resume address and asked for no yield.
        if (irq_depth >= 2) reason = 0;
        else if (irq_yield_request) reason = 1;
        else if (irq_epc_state != 0) reason = 2;
        else if (!(sr2 & 1)) reason = 3;
        if (reason >= 0) {
            ++c.nested_refusals[reason];
            ++c.blocked_nested;
            set_status(IRQ_STATUS_NESTED_BLOCKED);
            return;
        }
    }
    // Zero means no hold-off. The end cycle itself is already outside it, and an expired hold-off
    // is cleared here so later passes skip the compare.
    if (irq_holdoff_until) {
        if (cpu_cycles_now() < irq_holdoff_until) {
            set_status(IRQ_STATUS_HOLDOFF);
            return;
        }
        irq_holdoff_until = 0;
    }
    if (!(sr2 & 1)) {
        set_status(IRQ_STATUS_IEC_CLEAR);
        return;
    }
    // Hardware lines also need SR bit 10. soft2 has already been combined with its enable bits.
    if (!((pending() && (sr2 & 0x400)) || soft2)) {
        set_status(IRQ_STATUS_NOT_ENABLED);
        return;
    }
    set_status(IRQ_STATUS_DELIVERED);
    irq_deliver(ctx);
}
}  // namespace

// Takes the interrupt unconditionally: the caller has made the checks. It saves the resume
// address, switches SR to handler state, finds the handler and runs it through the hook.
uint32_t irq_deliver(CpuContext *ctx) {
    const uint32_t lines = pending();
    uint32_t candidate = latch_or_poll();
    ++c.deliveries;
    if (lines & 1) {
        ++c.vblank_deliveries;
        if (c.vblank_open) {
            const uint64_t d = cpu_cycles_now() - c.vblank_raise_cycle;
            // Clamped so that a very long wait does not turn negative in 32 bits.
            const int32_t off = d > 0x7FFFFFFFull ? 0x7FFFFFFF : int32_t(d);
            if (c.doff_count == 0 || off < c.doff_min) c.doff_min = off;
            if (c.doff_count == 0 || off > c.doff_max) c.doff_max = off;
            ++c.doff_count;
            // Closes the measurement, so a second delivery with the line still pending does not
            // count the same raise twice.
            c.vblank_open = false;
        }
    }
    if (lines & 4) ++c.cdrom_deliveries;
    // A recorded call that took an interrupt cannot be replayed against its
    // record; a function-lockstep candidate is skipped for the same reason.
    lockstep_note_irq();
    ++c.handler_entries;
    ++nesting_serial;
    ++irq_depth;
    const bool previous_in_handler = irq_handler_active;
    // Clears the exception code field, bits 2 to 6; code 0 means interrupt.
    ctx->cop0[COP0_CAUSE] &= 0xFFFFFF83u;
    irq_update_cause();
    irq_handler_active = true;
    uint32_t &sr = ctx->cop0[COP0_SR];
    // Pushes the three pairs of mode and interrupt-enable bits, as the CPU does on an exception.
    // Low bits 0x05 become 0x14: the current pair is now 0, which masks interrupts, and the
    // guest's rfe shifts the pairs back.
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    irq_yield_request = false;

    // With neither latch nor poll pc the candidate is 0. After a scheduler restart the context's
    // own pc is then the place to resume, provided it is valid.
    if (irq_resume_latch_value == 0 && poll_pc == 0 && irq_engine_hooks.restarted_since_frame &&
        irq_engine_hooks.restarted_since_frame() && valid_resume(ctx->pc))
        candidate = ctx->pc;
    const uint32_t sentinel = guest_layout.epc_sentinel;
    if (valid_resume(candidate)) {
        ctx->cop0[COP0_EPC] = candidate;
        irq_epc_state = 0;
    } else {
        // With no usable resume address EPC points at the sentinel, whose word is set to 0, a MIPS
        // nop. The nonzero irq_epc_state then refuses nested delivery.
        mem_write32(sentinel, 0);
        ctx->cop0[COP0_EPC] = sentinel;
        irq_epc_state = 3;
    }
    irq_epc = ctx->cop0[COP0_EPC];
    cpu_event_record(1, 0, irq_epc);
    if (irq_engine_hooks.note_delivery) irq_engine_hooks.note_delivery(ctx, irq_epc);

    uint32_t handler;
    // SR bit 22 selects the boot exception vectors, so the handler is the fixed ROM address.
    if (sr & 0x400000u) {
        handler = guest_layout.boot_exception_handler;
    } else {
        const uint32_t vec = guest_layout.exception_vector;
        uint32_t w1 = ctx->read32(vec);
        uint32_t w2 = ctx->read32(vec + 4);
        // The vector must hold a lui/addiu style pair, which is decoded here instead of executed.
        // The low half is signed: halves 0x8001 and 0xFFF0 give 0x8000FFF0.
        handler = ((w1 & 0xFFFF) << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w2 & 0xFFFF)));
        uint32_t rt = (w2 >> 16) & 31;
        // Leaves the target register as the skipped pair would have; register 0 must stay zero.
        if (rt) ctx->gpr[rt] = handler;
    }
    if (irq_engine_hooks.run_handler) {
        irq_engine_hooks.run_handler(ctx, handler);
    } else {
        // No engine yet: leave the handler address for the caller to dispatch
        // and end the run bookkeeping at once.
        ctx->pc = handler;
        irq_handler_done(previous_in_handler);
    }
    return handler;
}

void irq_handler_done(bool previous_in_handler) {
    if (irq_depth > 0) --irq_depth;
    irq_handler_active = previous_in_handler;
}

// Answers whether a delivery is due without delivering; its only side effect is one reason counter
// per call. Software interrupts are not considered, and an expired hold-off is passed over but not
// cleared.
int irq_should_deliver(CpuContext *ctx) {
    if (irq_switch_pending) {
        ++c.reasons[0];
        return 1;
    }
    if (!pending()) {
        ++c.reasons[1];
        return 0;
    }
    if ((sr_of(ctx) & 0x401) != 0x401) {
        ++c.reasons[2];
        return 0;
    }
    if (irq_holdoff_until && cpu_cycles_now() < irq_holdoff_until) {
        ++c.reasons[3];
        return 0;
    }
    if (!irq_handler_active || (irq_depth < 2 && !irq_yield_request && irq_epc_state == 0)) {
        ++c.reasons[4];
        return 1;
    }
    ++c.reasons[5];
    return 0;
}

// ------------------------------------------------------------ getters

int irq_in_handler() { return irq_handler_active ? 1 : 0; }
uint32_t cpu_poll_pc() { return poll_pc; }
uint32_t cpu_safe_point_pc() { return safe_point_pc; }
uint32_t irq_resume_latch() { return irq_resume_latch_value; }
uint32_t cpu_interp_reason() {
    return irq_engine_hooks.interp_run_kind ? irq_engine_hooks.interp_run_kind() : interp_reason;
}
uint64_t irq_last_poll_cycle() { return last_poll_cycle; }
uint32_t irq_nesting_serial() { return nesting_serial; }
uint64_t irq_safe_point_count() { return c.service_passes_total; }
uint64_t irq_blocked_poll_count() { return c.blocked_nested; }
uint32_t irq_nested_state() { return nested_state; }
void irq_clear_nested_state() { nested_state = 0; }
void irq_set_nested_state(uint32_t word) { nested_state = word; }
void irq_reset_polls_since_vblank() { c.since_vblank = 0; }
uint64_t irq_vblank_deliveries() { return c.vblank_deliveries; }

void irq_vblank_raised(uint64_t cycle) {
    // A raise that comes before the previous one was delivered replaces it, so the offset counts
    // from the latest raise.
    c.vblank_open = true;
    c.vblank_raise_cycle = cycle;
}

void irq_vblank_delivery_offsets(int32_t *min, int32_t *max, uint32_t *count) {
    if (min) *min = c.doff_min;
    if (max) *max = c.doff_max;
    if (count) *count = c.doff_count;
}
uint64_t irq_cdrom_deliveries() { return c.cdrom_deliveries; }

int hle_state_save_safe(uint32_t pc) {
    if (core_services.mod_callback_active()) return 0;
    if (nested_state != 0) return 0;
    uint32_t kind = cpu_interp_reason();
    // Without an interpreter run the answer is yes whatever the pc and handler state. The stricter
    // tests below apply only during such a run.
    if (kind == 0) return 1;
    if (irq_handler_active) return 0;
    if (core_services.ovl_native_depth() > 0) return 0;
    if (irq_engine_hooks.dispatch_nesting && irq_engine_hooks.dispatch_nesting() > 1) return 0;
    if (pc == 0 || (pc & 3)) return 0;
    // The save point must be the latched resume address, compared without segment bits.
    if ((pc & 0x1FFFFFFFu) != (irq_resume_latch_value & 0x1FFFFFFFu)) return 0;
    return (kind >= 1 && kind <= 4) || kind == 6 ? 1 : 0;
}

void irq_delivery_stats(uint64_t *service_passes, uint64_t *passes_since_vblank, int *in_handler,
                        uint64_t *holdoff_left, uint64_t *handler_entries, uint64_t *blocked_nested) {
    if (service_passes) *service_passes = c.service;
    if (passes_since_vblank) *passes_since_vblank = c.since_vblank;
    if (in_handler) *in_handler = irq_in_handler();
    if (holdoff_left) {
        uint64_t now = cpu_cycles_now();
        *holdoff_left = irq_holdoff_until > now ? irq_holdoff_until - now : 0;
    }
    if (handler_entries) *handler_entries = c.handler_entries;
    if (blocked_nested) *blocked_nested = c.blocked_nested;
}

void irq_quiet_regrant() {
    IrqPollCounts &p = irq_poll_counts;
    // Banks the quiet passes used so far, then makes grant and remainder equal so they are not
    // counted twice. At a count of 100 the boundary is 16284 passes away and 16283 may be quiet,
    // which leaves the last one to a full pass.
    p.quiet += p.quiet_grant - p.quiet_left;
    p.quiet_grant = p.quiet_left;
    // The pass that brings the periodic count to the next multiple of 16384
    // must be a full one; every pass before it may be quiet.
    const uint32_t to_boundary = 0x4000u - (irq_periodic_count() & 0x3FFFu);
    p.quiet_grant = p.quiet_left = to_boundary - 1;
}

void irq_delivery_counters(uint64_t *passes, uint64_t *masked, uint64_t *idle, uint64_t *service,
                           uint64_t *decisions, uint64_t *deliveries) {
    // The inline poll touches only quiet_left, so its passes are added here, to the idle count as
    // well.
    if (passes) *passes = irq_poll_counts.passes + irq_quiet_passes();
    if (masked) *masked = c.masked;
    if (idle) *idle = irq_poll_counts.idle + irq_quiet_passes();
    if (service) *service = c.service;
    if (decisions) *decisions = c.decisions;
    if (deliveries) *deliveries = c.deliveries;
}

void irq_poll_reason_counters(uint64_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = c.reasons[i];
}

void irq_nested_refusal_counters(uint64_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = c.nested_refusals[i];
}
