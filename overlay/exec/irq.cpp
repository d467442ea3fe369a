// The interrupt rules inside native overlay code: polls, the post-call
// pump, calls back into guest code and their switches.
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


// Not a plain query: a call can advance the poll counter, the time of the last poll and the
// statistics, so ask once per poll. The first rule that applies decides. With rate 3 the first two
// polls are held back and the third passes; rate 0 holds back all of them and is tested first,
// before the division.
bool ovl_irq_poll_suppressed() {
    bool yes = false;
    if (ovl_exec_state.in_shadow) yes = true;
    else if (ovl_exec_state.suppress)
        yes = ovl_exec_state.rate == 0 || (++ovl_exec_state.poll_counter % ovl_exec_state.rate) != 0;
    else if (ovl_exec_state.no_cdrom && (irq_stat & irq_mask) == 4) yes = true;
    else if (ovl_exec_state.budget) {
        int64_t now = static_cast<int64_t>(cpu_cycles_now());
        // A negative last_poll means no poll yet, which passes. With a budget of 1000 and a last
        // poll at cycle 5000, cycle 5999 is held back and 6000 passes and becomes the new
        // reference.
        if (ovl_exec_state.last_poll < 0 ||
            static_cast<uint64_t>(now - ovl_exec_state.last_poll) >= ovl_exec_state.budget)
            ovl_exec_state.last_poll = now;
        else yes = true;
    }
    if (yes) ++ovl_exec_state.st.irq_suppressed;
    return yes;
}

namespace {
// Steps 1-5 of a native poll; true when delivery may go on.
bool poll_gate(CpuContext *ctx) {
    if (ovl_exec_state.unit_defer && ovl_exec_state.unit_depth > 0) {
        ++ovl_exec_state.st.irq_deferred;
        return false;
    }
    // Asked before the pending check, so a poll with nothing pending still uses up the rate or
    // budget.
    if (ovl_irq_poll_suppressed()) return false;
    if ((irq_stat & irq_mask) == 0) {
        ++ovl_exec_state.st.irq_nothing;
        return false;
    }
    // Bit 0 is the global interrupt enable and bit 10 the mask of the hardware interrupt line;
    // both must be set.
    if ((ctx->cop0[COP0_SR] & 0x401) != 0x401) {
        ++ovl_exec_state.st.irq_masked;
        return false;
    }
    if (!irq_should_deliver(ctx)) {
        ++ovl_exec_state.st.irq_refused;
        return false;
    }
    ++ovl_exec_state.st.irq_delivered;
    return true;
}

template <typename F>
void with_cdrom_deferral(F f) {
    // Bit 2 is masked only while `f` runs and is put back only if it was set before; changes that
    // `f` makes to other mask bits stay.
    bool hold = ovl_exec_state.defer_cdrom && (irq_mask & 4);
    if (hold) irq_mask &= ~4u;
    f();
    if (hold) irq_mask |= 4u;
}
}  // namespace

void ovl_post_call_pump(CpuContext *ctx) {
    if (!ovl_exec_state.post_pump || ovl_exec_state.in_shadow) return;
    // The cycle budget is shared with the polls made inside native code.
    if (ovl_exec_state.budget) {
        const int64_t now = static_cast<int64_t>(cpu_cycles_now());
        if (ovl_exec_state.last_poll >= 0 &&
            static_cast<uint64_t>(now - ovl_exec_state.last_poll) < ovl_exec_state.budget) {
            ++ovl_exec_state.st.irq_suppressed;
            return;
        }
        ovl_exec_state.last_poll = now;
    }
    // A nonzero pc is the address where guest code goes on, so events are polled for that address.
    if (ctx->pc) cpu_poll_events_at(ctx, ctx->pc);
    else irq_check_and_deliver(ctx);
}

void ovl_native_irq_poll(CpuContext *ctx) {
    if (!poll_gate(ctx)) return;
    with_cdrom_deferral([&] { irq_check_and_deliver(ctx); });
}

void ovl_native_irq_poll_at(CpuContext *ctx, uint32_t pc) {
    if (!poll_gate(ctx)) return;
    with_cdrom_deferral([&] { cpu_poll_events_at(ctx, pc); });
}

void ovl_host_call_guest(CpuContext *ctx, uint32_t pc, uint32_t stop) {
    // The boundary probe sees each crossing from native code into guest
    // code before and after it (it counts only watched targets).
    cpu_xprobe_note_host_call(ctx, pc, stop, 0);
    // Saved and put back, not reset, because these calls can nest.
    uint32_t saved = cpu_exec_phase;
    cpu_exec_phase = 3;
    cpu_dispatch_until(ctx, pc, stop);
    cpu_exec_phase = saved;
    cpu_xprobe_note_host_call(ctx, pc, stop, 1);
}

void ovl_irq_suppress_set(int on, uint32_t rate) {
    ovl_exec_state.suppress = on != 0;
    ovl_exec_state.rate = rate;
    // Starting from zero makes the first poll that passes the rate-th one after this call.
    ovl_exec_state.poll_counter = 0;
    ovl_exec_state.st.irq_suppressed = 0;
}

void ovl_irq_budget_set(uint64_t cycles) {
    ovl_exec_state.budget = cycles;
    // Lets the first poll after a change of budget through.
    ovl_exec_state.last_poll = -1;
}

