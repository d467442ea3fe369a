// Nested handler runs, unwinding to the delivery point, the yield protocol
// and the hand-over of thread switches made by a handler.
//
// A run is left by longjmp to its delivery point or to the scheduler loop.
// Every host frame such a jump may skip (dispatch loops, the runner, the
// interpreter, generated functions, the safe-point service) must hold no
// object with a destructor; the frame records below live in static storage
// so that nothing on the stack needs restoring after the jump.
#include "core/exec/nested_run.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/layout.h"
#include "core/exec/dispatch.h"
#include "core/diag/exception_stack.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/diag/restore_trace.h"
#include "core/machine/services.h"
#include "base/env_switch.h"

uint32_t irq_switch_from_tcb, irq_switch_to_tcb;

namespace {

EnvSwitch sw_defer_switch{"PSX_DEFER_SWITCH", EnvSwitch::OptOut};
int64_t clear_latch_cached = -1;
int64_t same_thread_cached = -2;  // -2 not read

struct DeliveryFrame {
    uint32_t gpr[32];
    uint32_t hi, lo, sr;
    uint32_t P, R, latch, istat;
    bool prev_in_handler;
    bool nested;
    int saved_dispatch_depth;
    int saved_interp_active;
    uint32_t saved_phase;
    PsxFiber saved_fiber;
    uint32_t saved_fiber_status;
    // The mod execution context and nested-state word at delivery: an
    // unwind skips whatever mod code was running inside the handler, and
    // with it that code's own restore of the context.
    alignas(16) unsigned char saved_mod_context[CORE_MOD_CONTEXT_BYTES];
    uint32_t saved_nested_state;
    jmp_buf env;
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t lines;  // pending and enabled lines at delivery
    uint32_t address;
};
constexpr int kMaxLevels = 4;
DeliveryFrame frames[kMaxLevels];
int level;

// Snapshot taken by the delivery note (before the guest-visible steps ran).
struct {
    uint32_t gpr[32], hi, lo, sr, epc_candidate;
    bool valid;
} pending_snapshot;

PsxFiber delivering_fiber;
uint32_t fiber_unwind_status;
PsxFiber fiber_unwind_target;

IrqContextRecord *irq_context_ring;  // 4096 records, allocated at the first delivery
uint64_t ring_seq;

uint64_t time_total;
uint64_t switches_immediate, switches_deferred;
uint64_t time_counts[12], time_cycles[12];
uint64_t time_exits;
uint64_t bail_flags_cleared;  // native overlay bail flags found raised at delivery

bool clear_latch_on() {
    if (clear_latch_cached < 0) {
        clear_latch_cached = env_number("PSX_EXC_CLEAR_RESUME_LATCH", 1);
    }
    return clear_latch_cached != 0;
}

int same_thread_mode() {
    if (same_thread_cached == -2) {
        const char *v = env_raw("PSX_SAME_THREAD_RESTORE");
        int64_t m = -1;
        if (v && *v) {
            char *e = nullptr;
            long x = std::strtol(v, &e, 10);
            if (e != v && x >= -1 && x <= 3) m = x;
        }
        same_thread_cached = m;
    }
    int m = (int)same_thread_cached;
    if (m == -1) m = core_services.selfcheck_active() ? 3 : 1;
    return m;
}

// The exception return under way has been put in the restore trace: a
// return to the delivery point stays requested while every dispatch level
// above it unwinds, and is one return.
bool yield_traced = false;

inline bool matches(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }
inline bool valid_pc(uint32_t pc) { return pc != 0 && pc != GUEST_EPC_SENTINEL; }

uint32_t current_tcb(CpuContext *) {
    uint32_t pcb = mem_raw_read32(0x108);
    return pcb ? mem_raw_read32(pcb) : 0;
}

IrqContextRecord *ring_slot(uint64_t seq) {
    if (!irq_context_ring) return nullptr;
    return &irq_context_ring[seq & (IRQ_CONTEXT_RING_SIZE - 1)];
}

void note_delivery(CpuContext *c, uint32_t epc) {
    std::memcpy(pending_snapshot.gpr, c->gpr, sizeof pending_snapshot.gpr);
    pending_snapshot.hi = c->hi;
    pending_snapshot.lo = c->lo;
    // The push has already happened; bits 0-3 come back from bits 2-5.
    uint32_t sr = c->cop0[12];
    pending_snapshot.sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
    pending_snapshot.epc_candidate = epc;
    pending_snapshot.valid = true;
}

int dispatch_nesting() { return cpu_dispatch_depth + (cpu_native_call_active() ? 1 : 0); }
uint32_t interp_run_kind() { return cpu_interp_active() ? interp_poll_reason : 0; }
int restarted_since_frame() { return hle_state_restored(); }

void fold_and_leave_interp() {
    cpu_flush_deferred_cycles();
    cpu_interp_set_active(0);
}

}  // namespace

void nested_run_install() {
    irq_engine_hooks.run_handler = irq_run_nested;
    irq_engine_hooks.try_deferred_switch = irq_try_deferred_switch;
    irq_engine_hooks.note_delivery = note_delivery;
    irq_engine_hooks.restarted_since_frame = restarted_since_frame;
    irq_engine_hooks.dispatch_nesting = dispatch_nesting;
    irq_engine_hooks.interp_run_kind = interp_run_kind;
}

void nested_run_reset_levels() { level = 0; }

void nested_run_reset() {
    level = 0;
    yield_traced = false;
    sw_defer_switch.reset();
    clear_latch_cached = -1;
    same_thread_cached = -2;
    ring_seq = 0;
    time_total = 0;
    switches_immediate = switches_deferred = 0;
    std::memset(time_counts, 0, sizeof time_counts);
    time_exits = 0;
    bail_flags_cleared = 0;
    std::memset(time_cycles, 0, sizeof time_cycles);
    irq_switch_from_tcb = irq_switch_to_tcb = 0;
    delivering_fiber = nullptr;
    fiber_unwind_target = nullptr;
    pending_snapshot.valid = false;
}

void irq_unwind(uint32_t status) {
    core_services.ovl_shadow_check_escape(irq_nesting_serial());
    if (level <= 0) cpu_fatal_report("interrupt unwind with no handler run in progress");
    if (delivering_fiber && psx_fiber_current() && psx_fiber_current() != delivering_fiber) {
        fiber_unwind_status = status;
        fiber_unwind_target = delivering_fiber;
        psx_fiber_switch(delivering_fiber);
        cpu_fatal_report("interrupt unwind resumed on the wrong fiber");
    }
    longjmp(frames[level - 1].env, (int)status);
}

bool nested_run_take_fiber_unwind(PsxFiber running, uint32_t *status) {
    if (!fiber_unwind_target || fiber_unwind_target != running) return false;
    *status = fiber_unwind_status;
    fiber_unwind_target = nullptr;
    fiber_unwind_status = 0;
    return true;
}

void nested_run_fiber_unwind(uint32_t status) {
    core_services.ovl_shadow_check_escape(irq_nesting_serial());
    if (level <= 0) cpu_fatal_report("interrupt unwind with no handler run in progress");
    longjmp(frames[level - 1].env, (int)status);
}

void irq_unwind_if_in_handler() {
    if (level > 0 && irq_in_handler()) irq_unwind(2);
}

void irq_unwind_finish() { irq_unwind(1); }

void hle_request_yield() {
    irq_yield_request = true;
    yield_traced = false;
    if (level > 0 && irq_in_handler() && irq_epc_state != 3) irq_epc_state = 1;
}

void hle_honour_yield(CpuContext *c) {
    if (!irq_yield_request) return;
    if (irq_in_handler() && level > 0) {
        if (c->pc == GUEST_EPC_SENTINEL) {
            // The handler returns to its delivery point: the run ends there.
            if (!yield_traced) cpu_restore_trace_note(c, CPU_RFE_RESUME, c->pc, c->pc, current_tcb(c));
            yield_traced = true;
            return;
        }
        if (!delivering_fiber || psx_fiber_current() == delivering_fiber) {
            irq_yield_request = false;
            if (irq_epc_state == 3) irq_epc_state = 1;
            core_services.ovl_shadow_check_escape(irq_nesting_serial());
            cpu_restore_trace_note(c, CPU_RFE_ESCAPE, c->pc, c->pc, current_tcb(c));
            longjmp(frames[level - 1].env, 1);
        }
        return;
    }
    irq_yield_request = false;
    uint32_t pc = c->pc;
    if ((cpu_dispatch_depth > 1 || cpu_native_call_active()) && hle_scheduler_enabled() &&
        hle_running && valid_pc(pc) && !(pc & 3)) {
        uint32_t tcb = current_tcb(c);
        if (tcb && matches(mem_raw_read32(tcb + 0x88), pc) && !core_services.ovl_shadow_request_stop()) {
            fold_and_leave_interp();
            cpu_restore_trace_note(c, CPU_RFE_ESCAPE, pc, pc, tcb);
            hle_switch_to_pc(c, pc, tcb);
        }
    }
    cpu_restore_trace_note(c, CPU_RFE_RESUME, pc, pc, current_tcb(c));
}

void irq_run_nested(CpuContext *ctx, uint32_t handler) {
    if (level >= kMaxLevels) {
        // Deeper nesting is refused by the controller; never overrun the frames.
        irq_handler_done(irq_depth > 1);
        return;
    }
    cpu_ce_note_entry();
    DeliveryFrame &f = frames[level];
    if (pending_snapshot.valid) {
        std::memcpy(f.gpr, pending_snapshot.gpr, sizeof f.gpr);
        f.hi = pending_snapshot.hi;
        f.lo = pending_snapshot.lo;
        f.sr = pending_snapshot.sr;
    } else {
        std::memcpy(f.gpr, ctx->gpr, sizeof f.gpr);
        f.hi = ctx->hi;
        f.lo = ctx->lo;
        f.sr = ctx->cop0[12];
    }
    uint32_t epc_candidate = pending_snapshot.valid ? pending_snapshot.epc_candidate : irq_epc;
    pending_snapshot.valid = false;
    f.P = current_tcb(ctx);
    f.R = irq_epc;
    f.latch = irq_resume_latch();
    f.istat = irq_stat;
    f.prev_in_handler = irq_depth > 1;
    f.nested = irq_depth > 1;
    f.lines = irq_stat & irq_mask & 0x7FF;
    f.start_cycle = cpu_cycles_now();
    f.address = handler;

    f.saved_fiber = delivering_fiber;
    f.saved_fiber_status = fiber_unwind_status;
    delivering_fiber = psx_fiber_current();
    fiber_unwind_status = 0;

    f.saved_interp_active = cpu_interp_active();
    cpu_interp_set_active(0);
    if (clear_latch_on()) irq_set_resume_latch(0);
    f.saved_phase = cpu_exec_phase;
    cpu_exec_phase = 3;
    f.saved_dispatch_depth = cpu_dispatch_depth;
    cpu_dispatch_depth = 0;
    if (interp_unwind_pending) {
        ++bail_flags_cleared;
        interp_unwind_pending = 0;
    }
    std::memset(f.saved_mod_context, 0, sizeof f.saved_mod_context);
    core_services.mod_context_save(f.saved_mod_context);
    f.saved_nested_state = irq_nested_state();

    f.seq = ring_seq++;
    if (!irq_context_ring)
        irq_context_ring = (IrqContextRecord *)std::calloc(IRQ_CONTEXT_RING_SIZE, sizeof(IrqContextRecord));
    if (IrqContextRecord *r = ring_slot(f.seq)) {
        *r = IrqContextRecord{};
        r->seq = f.seq;
        r->cycle = f.start_cycle;
        r->frame = (uint32_t)host_frame_counter;
        r->istat = irq_stat;
        r->imask = irq_mask;
        r->sr = f.sr;
        // The watched guest word (the layout's RAM offset, seen through
        // KSEG0) and whether a CD-ROM transfer into RAM was under way.
        uint32_t watched = 0;
        mem_peek32(0x80000000u | (guest_layout.d44_watch_offset & 0x7FFFFCu), &watched);
        r->watch_word = watched;
        r->cdrom_dma_busy = dma_cdrom_busy() ? 1u : 0u;
        r->vblank = (f.lines & 1) ? 1 : 0;
        r->dma_step_depth = (uint32_t)dma_step_depth;
        r->epc_candidate = epc_candidate;
        r->epc = irq_epc;
        r->v0_saved = f.gpr[2];
        r->v1_saved = f.gpr[3];
        r->ra_saved = f.gpr[31];
        r->sp = f.gpr[29];
        r->interp_kind = interp_run_kind();
    }

    level++;
    // Delivery point: status 0 runs the handler; 2 restarts the same run at
    // the context's pc; 1 (and anything else) ends it.
    int status = setjmp(frames[level - 1].env);
    for (;;) {
        if (status == 0) {
            cpu_dispatch(ctx, frames[level - 1].address);
            break;
        }
        // Mod code the jump abandoned never put its context back.
        core_services.mod_context_set(frames[level - 1].saved_mod_context);
        irq_set_nested_state(frames[level - 1].saved_nested_state);
        if (status == 2) {
            if (IrqContextRecord *r = ring_slot(frames[level - 1].seq)) r->restarts++;
            cpu_dispatch_depth = 0;
            frames[level - 1].address = ctx->pc;
            status = 0;
            continue;
        }
        if (status == 1) cpu_dispatch_depth = 0;
        break;
    }
    level--;
    DeliveryFrame &g = frames[level];

    delivering_fiber = g.saved_fiber;
    fiber_unwind_status = g.saved_fiber_status;
    cpu_interp_set_active(g.saved_interp_active);
    if (clear_latch_on()) irq_set_resume_latch(g.latch);
    cpu_exec_phase = g.saved_phase;
    cpu_dispatch_depth = g.saved_dispatch_depth;

    // Which registers come back.
    const int M = same_thread_mode();
    const uint32_t O = current_tcb(ctx);
    uint32_t pc = ctx->pc;
    const uint32_t E = irq_epc;
    const uint32_t S = irq_epc_state;
    bool Q = false;
    switch (M) {
    case 1: Q = S != 3 && E != 0 && matches(pc, E); break;
    case 2: Q = S != 3 && E != 0 && matches(pc, E) && g.P != 0 && g.P == O; break;
    case 3: Q = (S == 1 || S == 2) && g.P != 0 && g.P == O; break;
    default: Q = false; break;
    }
    if (E == GUEST_EPC_SENTINEL && g.P != 0 && g.P == O && (S == 1 || S == 2)) {
        Q = true;
        if (hle_state_restored()) {
            uint32_t alt = cpu_poll_pc() ? cpu_poll_pc() : cpu_safe_point_pc();
            if (alt) pc = alt;
        } else {
            pc = 0;
        }
        ctx->pc = pc;
    }
    bool D = false;
    if (!g.nested && g.latch == 0 && (S == 1 || S == 2) && valid_pc(g.R) && g.P != 0 && g.P == O && pc != 0 &&
        !matches(pc, g.R) && hle_scheduler_enabled()) {
        uint32_t saved_epc = mem_raw_read32(O + 0x88);
        bool gte_skip = matches(pc, g.R + 4) && (mem_raw_read32(g.R) & 0xFE000000u) == 0x4A000000u;
        if (matches(pc, saved_epc) && !gte_skip) D = true;
    }
    if (D) Q = false;
    const bool V = S == 3 || Q;
    const bool K = V && M == 1 && Q && S == 1 && !g.nested && g.P != 0 && g.P == O && valid_pc(g.R) &&
                   matches(g.R, pc) && matches(g.R, E);
    if (V) {
        for (int r = 1; r < 32; r++)
            if (r != 26 || !K) ctx->gpr[r] = g.gpr[r];
        ctx->gpr[0] = 0;
        ctx->hi = g.hi;
        ctx->lo = g.lo;
    }
    const uint64_t end = cpu_cycles_now();
    if (IrqContextRecord *r = ring_slot(g.seq)) {
        r->exit_pc = pc;
        r->exit_epc_state = S;
        r->same_thread = Q;
        r->restored = V;
        r->v0_exit = ctx->gpr[2];
        r->v1_exit = ctx->gpr[3];
        r->ra_exit = ctx->gpr[31];
        r->end_cycle = end;
    }
    uint64_t spent = end - g.start_cycle;
    time_total += spent;
    ++time_exits;
    if (g.lines == 0) {
        time_counts[11]++;
        time_cycles[11] += spent;
    } else {
        for (int l = 0; l < 11; l++)
            if (g.lines & (1u << l)) {
                time_counts[l]++;
                time_cycles[l] += spent;
            }
    }

    // Always after the run.
    irq_yield_request = false;
    irq_epc_state = 0;
    uint32_t &sr = ctx->cop0[12];
    if (!(sr & 1)) sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    irq_handler_done(g.prev_in_handler);
    const uint32_t now_pending = irq_stat & irq_mask & 0x7FF;
    if (now_pending && irq_stat == g.istat) irq_holdoff_until = end + 8192;
    else if ((now_pending & 0x80) || ((g.istat & 0x80) && !(irq_stat & 0x80))) irq_holdoff_until = 0;
    else irq_holdoff_until = end + 128;
    // irq_service_depth is lowered by the safe-point service that delivered.

    if (g.nested) return;
    // Thread switches found after the run.
    if (D) {
        if (core_services.ovl_shadow_request_stop()) return;
        fold_and_leave_interp();
        hle_switch_to_pc(ctx, pc, O);
    }
    if (hle_scheduler_enabled() && hle_running && g.P != 0 && O != 0 && g.P != O &&
        mem_raw_read32(O) == TCB_STATUS_IN_USE) {
        if (core_services.ovl_shadow_request_stop()) return;
        const bool immediate = !sw_defer_switch.on() || (E & 0x1FFFFFFF) < 0x10000 ||
                               (g.saved_dispatch_depth == 0 && !cpu_native_call_active()) || E == 0 ||
                               (E & 3) || E == GUEST_EPC_SENTINEL;
        if (immediate) {
            switches_immediate++;
            cpu_interp_set_active(0);
            hle_resume_current_thread();
        }
        std::memcpy(ctx->gpr, g.gpr, sizeof g.gpr);
        ctx->gpr[0] = 0;
        ctx->cop0[12] = g.sr;
        ctx->hi = g.hi;
        ctx->lo = g.lo;
        ctx->pc = E;
        hle_set_current_tcb(ctx, g.P);
        irq_switch_from_tcb = g.P;
        irq_switch_to_tcb = O;
        irq_switch_pending = true;
    }
}

int irq_try_deferred_switch(CpuContext *c) {
    if (!irq_switch_pending || irq_in_handler() || !hle_scheduler_enabled()) return 0;
    uint32_t pc = cpu_safe_point_pc();
    if (irq_switch_from_tcb == 0 || irq_switch_to_tcb == 0 || current_tcb(c) != irq_switch_from_tcb) {
        irq_switch_pending = false;
        irq_switch_from_tcb = irq_switch_to_tcb = 0;
        return 0;
    }
    // Inside an interpreted run the switch waits for a pc the runner offered
    // as a clean resume point.
    bool interp_busy = cpu_interp_active() && (dirty_safe_resume_pc == 0 || dirty_safe_resume_pc != pc);
    if (interp_busy || pc == 0 || (pc & 3) || pc == GUEST_EPC_SENTINEL) return 0;
    if (core_services.ovl_shadow_request_stop()) return 0;
    if (!hle_running) return 0;
    irq_switch_pending = false;
    switches_deferred++;
    cpu_interp_flush_load(c);
    save_context_to_tcb(c, irq_switch_from_tcb, pc);
    hle_set_current_tcb(c, irq_switch_to_tcb);
    irq_switch_from_tcb = irq_switch_to_tcb = 0;
    cpu_interp_set_active(0);
    hle_resume_current_thread();
}

uint64_t irq_context_ring_total() { return ring_seq; }
uint64_t irq_handler_bail_flags_cleared() { return bail_flags_cleared; }
const IrqContextRecord *irq_context_ring_at(uint64_t seq) {
    if (!irq_context_ring || seq >= ring_seq || ring_seq - seq > IRQ_CONTEXT_RING_SIZE) return nullptr;
    return &irq_context_ring[seq & (IRQ_CONTEXT_RING_SIZE - 1)];
}

void irq_print_last_vblank_context(const char *label) {
    if (!label) label = "?";
    uint64_t n = ring_seq < IRQ_CONTEXT_RING_SIZE ? ring_seq : IRQ_CONTEXT_RING_SIZE;
    for (uint64_t i = 0; i < n; i++) {
        const IrqContextRecord *r = irq_context_ring_at(ring_seq - 1 - i);
        if (r && r->vblank) {
            std::fprintf(stderr,
                         "quorvanix: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                         "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                         label, (unsigned long long)r->seq, (unsigned long long)r->cycle, r->restored, r->same_thread,
                         r->exit_epc_state, r->exit_pc, r->epc, r->v0_exit, r->v0_saved, r->v1_exit, r->v1_saved);
            return;
        }
    }
}

void irq_handler_time_stats(uint64_t *total, uint64_t counts[12], uint64_t cycles[12]) {
    if (total) *total = time_total;
    for (int i = 0; i < 12; i++) {
        if (counts) counts[i] = time_counts[i];
        if (cycles) cycles[i] = time_cycles[i];
    }
}

uint64_t irq_handler_exits() { return time_exits; }

void irq_handler_switch_counts(uint64_t *immediate, uint64_t *deferred) {
    if (immediate) *immediate = switches_immediate;
    if (deferred) *deferred = switches_deferred;
}
