// The shadow mode of the overlay executor (differential runs against the
// interpreter) and the escapes that leave a comparison run.
#include <cstring>

#include "base/env_switch.h"
#include "core/bios/bios_backend.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/diag/lockstep.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"
#include "overlay/exec/exec_state.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_span.h"
#include "overlay/ovl_toolchain.h"
#include "overlay/overlay_core.h"

using namespace ovl_exec_impl;

// Differential mode: the interpreter runs the call for real while the core
// records its memory accesses; then the native function runs on a scratch
// copy of the context against a replay of that record. The machine keeps
// the interpreter's result.

namespace {

// Counts every divergence, but keeps the full register sets of the first one only, until
// `captured` is cleared.
void record_divergence(OvlCandidate &c, const OvlDivergence &d, const CpuContext &native, const CpuContext &interp) {
    ++ovl_exec_state.st.divergences;
    if (!ovl_exec_state.detail.captured) {
        OvlShadowDetail &t = ovl_exec_state.detail;
        t.captured = 1;
        t.entry = c.entry;
        std::memcpy(t.native_regs, native.gpr, sizeof t.native_regs);
        std::memcpy(t.interp_regs, interp.gpr, sizeof t.interp_regs);
        t.native_hi = native.hi;
        t.interp_hi = interp.hi;
        t.native_lo = native.lo;
        t.interp_lo = interp.lo;
    }
    // One divergence wipes out all the passes collected so far.
    c.diff_passes = 0;
    c.device_touch = 1;
    // `stop` means that the native half asked to leave through ovl_shadow_request_stop, and this
    // bars the candidate. The live count drops only if the candidate was live, so it stays in step
    // with the states.
    if (ovl_exec_state.stop && c.state != OVL_BLACKLISTED) {
        if (c.state == OVL_LIVE) ovl_live_adjust(-1);
        c.state = OVL_BLACKLISTED;
        ovl_set_message("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    uint32_t &per = ovl_exec_state.divergences_per_entry[c.entry];
    // At most 16 records per entry and 512 in all, so one entry that keeps diverging cannot fill
    // the list; the statistics go on counting beyond that.
    if (ovl_exec_state.divergences.size() < 512 && per < 16) {
        ++per;
        ovl_exec_state.divergences.push_back(d);
    }
}

}  // namespace

namespace ovl_exec_impl {

// Runs the call at `pc` twice from the same starting state and always leaves the interpreter's
// result in `ctx`. The steps are record, replay, compare; if the recording cannot be used, only
// the interpreter's run takes place and the call counts as skipped.
void shadow_compare(CpuContext *ctx, int index, uint32_t pc) {
    OvlCandidate &c = ovl_candidate_table[index];
    // Set before either half runs, since it holds back interrupt polls and lets ovl_shadow_escape
    // act.
    ovl_exec_state.in_shadow = true;
    ovl_exec_state.shadow_delivery = irq_nesting_serial();
    // Taken before native_on is cleared below; otherwise an escape would put back the cleared
    // value.
    ovl_exec_state.escape_save = OvlExecState::EscapeSave{ovl_exec_state.native_on,
                                                          ovl_exec_state.suppress,
                                                          cpu_exec_phase,
                                                          cpu_dispatch_pc,
                                                          ovl_exec_state.poll_counter,
                                                          interp_unwind_pending,
                                                          ovl_exec_state.st.irq_suppressed};
    bool saved_native = ovl_exec_state.native_on;
    ovl_exec_state.native_on = false;
    ovl_exec_state.stop = false;
    // Copied before the interpreter changes `ctx`, as the native half must start from the same
    // registers and cycle.
    CpuContext start = *ctx;
    uint64_t start_cycle = cpu_cycles_now();
    // Register 31 holds the return address, which marks the end of the call for both halves.
    uint32_t ra = start.gpr[31];
    if (cpu_icache_save() && lockstep_record_begin()) {
        ctx->pc = 0;
        cpu_dispatch_miss(ctx, pc, ra);
        uint32_t ops = 0;
        int irq = 0;
        int recorded = lockstep_record_end(&ops, &irq);
        ++ovl_exec_state.st.shadow_calls;
        CpuContext interp = *ctx;
        uint64_t interp_end = cpu_cycles_now();
        // An incomplete record, or one with an interrupt in it, is no basis for a replay, so the
        // interpreter's result stands uncompared.
        if (!recorded || irq) {
            ++ovl_exec_state.st.skipped_device;
            cpu_icache_restore();
        } else {
            CpuContext scratch = start;
            scratch.pc = 0;
            bool ran = false;
            uint64_t native_end = 0;
            uint32_t replay_pos = 0, tpc = 0, taddr = 0, tact = 0, texp = 0;
            int tkind = 0;
            int replay_ok = 0;
            bool replaying = lockstep_replay_begin() != 0;
            // Each step is tried only if the one before it succeeded. Rewinding the shadow clock
            // to start_cycle lets the native end time be compared directly with interp_end.
            bool cycles_swapped = replaying && cpu_icache_swap() && cpu_cycles_shadow_enter(start_cycle);
            // The GTE keeps its host side effects (precision shadow,
            // statistics) out of the native half.
            bool window = cycles_swapped && (!ovl_gte_shadow_begin || ovl_gte_shadow_begin());
            // True only if a begin hook exists and accepted, so the end hook is never called
            // without its partner. Without a hook the native half still runs.
            ovl_exec_state.gte_window = window && ovl_gte_shadow_begin;
            if (window) {
                // These globals are shared with the real machine, so the native half must hand
                // them back as it found them.
                uint32_t saved_phase = cpu_exec_phase, saved_dpc = cpu_dispatch_pc;
                int saved_bail = interp_unwind_pending;
                const uint32_t saved_polls = ovl_exec_state.poll_counter;
                const uint64_t saved_suppressed = ovl_exec_state.st.irq_suppressed;
                // From here to the reset to -1, ovl_shadow_request_stop and ovl_shadow_escape know
                // that the native half is running.
                ovl_exec_state.shadowed = index;
                OvlFlushFn previous = ovl_exec_state.current;
                // Flushes the cycles of the library that ran before, which is why `previous` can
                // simply be put back afterwards.
                switch_library(ovl_flush_fn(c.library));
                cpu_exec_phase = 2;
                c.function(&scratch);
                // Flushes whichever library is current now, as nested calls may have switched it;
                // native_end would otherwise miss those cycles.
                if (ovl_exec_state.current) ovl_exec_state.current();
                ovl_exec_state.current = previous;
                // The function may hand back a pc other than the return address, so the dispatcher
                // carries on until the call returns, an unwind is pending or the round limit ends
                // a run that never returns.
                for (int round = 0; round < 8192 && !interp_unwind_pending && scratch.pc != 0 && scratch.pc != ra;
                     ++round) {
                    uint32_t next = scratch.pc;
                    // Cleared so that the old target is not taken for a new one after the
                    // dispatch.
                    scratch.pc = 0;
                    cpu_exec_phase = 3;
                    cpu_dispatch_until(&scratch, next, ra);
                }
                cpu_exec_phase = saved_phase;
                ovl_exec_state.shadowed = -1;
                ran = true;
                cpu_dispatch_pc = saved_dpc;
                interp_unwind_pending = saved_bail;
                ovl_exec_state.poll_counter = saved_polls;
                ovl_exec_state.st.irq_suppressed = saved_suppressed;
            }
            if (ovl_exec_state.gte_window) ovl_gte_shadow_end();
            ovl_exec_state.gte_window = false;
            // The end time has to be taken on leaving the shadow clock, before the machine's own
            // clock is back in use.
            if (cycles_swapped) native_end = cpu_cycles_shadow_leave();
            cpu_icache_restore();
            if (replaying) replay_ok = lockstep_replay_end(&replay_pos, &tkind, &tpc, &taddr, &tact, &texp);
            OvlDivergence d{};
            d.seq = ovl_exec_state.st.shadow_calls;
            d.entry = c.entry;
            d.index = -1;
            // Both counts are relative to the start: with a start at 1000, a native end at 1040
            // and an interpreter end at 1038, they are 40 and 38, and equal states would then give
            // kind 15.
            d.native_cycles = static_cast<int64_t>(native_end - start_cycle);
            d.interp_cycles = static_cast<int64_t>(interp_end - start_cycle);
            d.trace_ops = ops;
            d.replay_ops = replay_pos;
            d.trace_kind = static_cast<uint32_t>(tkind);
            d.trace_pc = tpc;
            d.trace_address = taddr;
            d.trace_expected = texp;
            d.trace_actual = tact;
            // The native run ends at the return address; the interpreter's
            // result holds pc 0 (control went back to its caller).
            if (scratch.pc == ra) scratch.pc = interp.pc;
            // If the native half never ran or strayed from the recorded accesses, its registers
            // say nothing useful, so the contexts are not compared.
            if (!ran || !replay_ok) {
                d.kind = 16;
            } else {
                d.kind = ovl_shadow_context_diff(scratch, interp, &d.index, &d.native_value, &d.interp_value);
                // Time is looked at only when the states agree, so a timing difference never hides
                // a wrong register. A requested stop is reported last, when all else matches.
                if (d.kind == 0 && native_end != interp_end) {
                    // Same end state reached in a different time.
                    d.kind = 15;
                    d.native_value = uint32_t(d.native_cycles);
                    d.interp_value = uint32_t(d.interp_cycles);
                } else if (d.kind == 0 && ovl_exec_state.stop) {
                    d.kind = 18;
                }
            }
            if (d.kind == 0) {
                // The count stops at 32.
                if (c.diff_passes < 32) ++c.diff_passes;
            } else {
                record_divergence(c, d, scratch, interp);
            }
        }
    } else {
        // Without a saved cache state or a recorder the call still has to happen, so the leftovers
        // are cleared and the interpreter runs it alone.
        lockstep_reset();
        cpu_icache_restore();
        ctx->pc = 0;
        cpu_dispatch_miss(ctx, pc, ra);
        ++ovl_exec_state.st.shadow_calls;
        ++ovl_exec_state.st.skipped_device;
    }
    // The normal way out resets just these two, as the native half has already put back the other
    // values it changed.
    ovl_exec_state.native_on = saved_native;
    ovl_exec_state.in_shadow = false;
}

}  // namespace ovl_exec_impl

// The first difference between the native and the interpreter result, in
// the order of the divergence kinds: pc, registers, HI/LO, COP0, GTE data
// and control, the MULT/DIV and GTE ready cycles, then the load-delay
// scoreboard (33 countdowns, the next-use and last-load bytes, the last
// stalled register and its stall cycles), so a run that leaves the same
// values at a different time is caught too. Cycle values compare whole;
// their low 32 bits are reported.
int ovl_shadow_context_diff(const CpuContext &n, const CpuContext &i, int32_t *index, uint32_t *nv, uint32_t *iv) {
    *index = -1;
    auto differs = [&](uint64_t a, uint64_t b, int32_t at) {
        if (a == b) return false;
        *index = at;
        *nv = uint32_t(a);
        *iv = uint32_t(b);
        return true;
    };
    if (differs(n.pc, i.pc, -1)) return 1;
    // Register 0 always reads as zero, so the comparison starts at 1.
    for (int r = 1; r < 32; ++r)
        if (differs(n.gpr[r], i.gpr[r], r)) return 2;
    if (differs(n.hi, i.hi, -1)) return 3;
    if (differs(n.lo, i.lo, -1)) return 4;
    for (int r = 0; r < 32; ++r)
        if (differs(n.cop0[r], i.cop0[r], r)) return 5;
    for (int r = 0; r < 32; ++r)
        if (differs(n.gte.data[r], i.gte.data[r], r)) return 6;
    for (int r = 0; r < 32; ++r)
        if (differs(n.gte.ctrl[r], i.gte.ctrl[r], r)) return 7;
    if (differs(n.muldiv_ready, i.muldiv_ready, -1)) return 8;
    if (differs(n.gte_ready, i.gte_ready, -1)) return 9;
    for (int r = 0; r < 33; ++r)
        if (differs(n.load_delay[r], i.load_delay[r], r)) return 10;
    // 33 and 34 continue the numbering after the 33 countdowns, so a reader can tell these two
    // bytes from a countdown slot.
    if (differs(n.load_use_reg, i.load_use_reg, 33)) return 11;
    if (differs(n.last_load_reg, i.last_load_reg, 34)) return 12;
    if (differs(n.pending_load_reg, i.pending_load_reg, -1)) return 13;
    if (differs(n.last_access_cycles, i.last_access_cycles, -1)) return 14;
    return 0;
}

// Optional hooks, null until installed. They belong together: once a begin hook is set, the end
// hook is called without a null check.
int (*ovl_gte_shadow_begin)();
void (*ovl_gte_shadow_end)();

bool ovl_shadow_active() { return ovl_exec_state.in_shadow; }

// Works only during the native half of a comparison and returns 0 at any other time. The pending
// unwind ends the dispatch loop in shadow_compare, and `stop` then makes the run count as a
// divergence even if its result matches.
int ovl_shadow_request_stop() {
    if (!ovl_exec_state.in_shadow || ovl_exec_state.shadowed < 0) return 0;
    ovl_exec_state.stop = true;
    interp_unwind_pending = 1;
    return 1;
}

// Does the cleanup for a shadow_compare whose host frames were jumped over, and does nothing
// outside a comparison. Only an escape from the native half costs the candidate its passes; one
// from the interpreter half says nothing about it.
void ovl_shadow_escape() {
    if (!ovl_exec_state.in_shadow) return;
    const bool native = ovl_exec_state.shadowed >= 0;
    if (native && ovl_exec_state.shadowed < ovl_candidate_count()) {
        OvlCandidate &c = ovl_candidate_table[ovl_exec_state.shadowed];
        c.diff_passes = 0;
        c.device_touch = 1;
    }
    if (ovl_exec_state.gte_window) ovl_gte_shadow_end();
    ovl_exec_state.gte_window = false;
    cpu_cycles_shadow_leave();
    cpu_icache_restore();
    lockstep_reset();
    ++ovl_exec_state.st.escapes;
    if (native) ++ovl_exec_state.st.escapes_native;
    // The jump skipped the local copies in shadow_compare, so the values come from the record made
    // at its start.
    const OvlExecState::EscapeSave &s = ovl_exec_state.escape_save;
    ovl_exec_state.native_on = s.native_on;
    ovl_exec_state.suppress = s.suppress;
    cpu_exec_phase = s.exec_phase;
    cpu_dispatch_pc = s.dispatch_pc;
    ovl_exec_state.poll_counter = s.poll_counter;
    interp_unwind_pending = s.bail;
    ovl_exec_state.st.irq_suppressed = s.suppressed;
    ovl_exec_state.in_shadow = false;
    ovl_exec_state.shadowed = -1;
    ovl_exec_state.stop = false;
}

void ovl_shadow_check_escape(uint32_t delivery_generation) {
    // Flushed first, while a shadow clock may still be active, because ovl_shadow_escape leaves
    // that clock.
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = nullptr;
    // An unwind to a delivery point set up before the run began leaves it.
    if (ovl_exec_state.in_shadow && ovl_exec_state.shadow_delivery >= delivery_generation) ovl_shadow_escape();
}

// Clears the executor's state when control jumps back to the scheduler loop: pending cycles first,
// then any comparison left open, then the call bookkeeping.
void ovl_scheduler_reentry() {
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = nullptr;
    ovl_shadow_escape();
    // Every native call in progress was left by the jump to the loop.
    ovl_exec_state.stack_depth = 0;
    ovl_exec_state.unit_depth = 0;
    ovl_exec_state.in_progress = 0;
}
