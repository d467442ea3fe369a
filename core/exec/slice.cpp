// Precise slices (see slice.h).
#include "core/exec/slice.h"

#include <cstdio>
#include <optional>
#include <string>

#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "base/env_switch.h"

uint32_t slice_mode = 0;
// interp_slice_active is defined with the timing models, which read it too.
SliceReport slice_report;

namespace {

// Safe-point reason the interrupt controller sees for a delivery inside a slice.
constexpr uint32_t kSlicePollReason = 7;

// These switches count as on only when their value starts with '1'.
bool starts_with_one(const char *name) {
    std::optional<std::string> v = env_text(name);
    return v && !v->empty() && (*v)[0] == '1';
}

int8_t always_cached = -1;
const EnvNumber margin_switch{"PSX_PRECISE_MARGIN", 0};

bool precise_always() {
    if (always_cached < 0) always_cached = starts_with_one("PSX_PRECISE_ALWAYS") ? 1 : 0;
    return always_cached != 0;
}

// Extra cycles of head room; unset, malformed or negative means none.
uint32_t precise_margin() {
    int64_t m = margin_switch.get();
    if (m <= 0) return 0;
    return m > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
}

// Takes a pending interrupt at pc: the controller's safe-point pass runs with
// pc as the resume address, so the handler returns to the instruction that
// has not run yet. Returns the pc to continue at.
uint32_t deliver_at(CpuContext *ctx, uint32_t pc) {
    SliceReport &r = slice_report;
    r.slice_istat = irq_stat;
    r.slice_imask = irq_mask;
    r.slice_committed = pc;
    r.slice_sr = ctx->cop0[COP0_SR];
    // The handler must see the registers as they are at pc.
    cpu_interp_flush_load(ctx);
    ctx->pc = pc;
    interp_poll_with(ctx, pc, kSlicePollReason);
    if (ctx->pc == 0) ctx->pc = pc;
    r.slice_irq_taken++;
    return ctx->pc;
}

}  // namespace

void cpu_slice_init() {
    slice_mode = starts_with_one("PSX_PRECISE_SLICE") ? 1 : 0;
    cpu_slice_reread_switches();
}

void cpu_slice_reread_switches() {
    always_cached = -1;
    margin_switch.reset();
}

void cpu_slice_reset() {
    slice_mode = 0;
    interp_slice_active = 0;
    slice_report = SliceReport{};
}

int cpu_irq_deliverable(CpuContext *ctx) {
    const uint32_t sr = ctx->cop0[COP0_SR];
    const uint32_t soft = ctx->cop0[COP0_CAUSE] & sr & 0x300;
    const uint32_t lines = irq_stat & irq_mask & IRQ_LINE_BITS;
    if (!lines && !soft) return 0;
    if (irq_in_handler() || !(sr & 1)) return 0;
    return (sr & 0x400) || soft ? 1 : 0;
}

int cpu_slice_dispatchable(uint32_t pc) {
    if (!cpu_static_main_in_text(pc)) return 1;
    if (mem_page_needs_interp(pc)) return 1;
    return main_exe_has_entry(pc);
}

int cpu_slice_check(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force) {
    if (!slice_mode || interp_slice_active || irq_in_handler()) return 0;
    const uint32_t to_next = cpu_cycles_to_next_event();
    const uint64_t sum = uint64_t(n) + precise_margin();
    const uint32_t need = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    const int deliverable = cpu_irq_deliverable(ctx);
    if (!(precise_always() || deliverable || to_next <= need || force)) return 0;
    slice_report.slice_fired++;
    slice_report.slice_entry_deliverable = deliverable ? 1 : 0;
    ctx->pc = block_pc;
    cpu_slice_run(ctx);
    return 1;
}

int cpu_slice_check_if_enabled(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force) {
    return slice_mode ? cpu_slice_check(ctx, block_pc, n, force) : 0;
}

void cpu_slice_run(CpuContext *ctx) {
    SliceReport &r = slice_report;
    uint32_t pc = ctx->pc;

    const uint32_t saved_active = interp_slice_active;
    const int saved_interpreting = cpu_interp_active();
    const uint32_t saved_phase = cpu_exec_phase;
    interp_slice_active = 1;
    cpu_interp_set_active(1);
    cpu_exec_phase = 1;

    r.slice_block = r.slice_first_pc = pc;
    r.slice_first_insn = cpu_interp_fetch(pc);
    r.reason = 0;
    r.iter = 0;
    r.want = 0;
    r.exit_pc = pc;
    r.dirty = mem_page_needs_interp(pc) ? 1 : 0;
    r.in_text = cpu_static_main_in_text(pc) ? 1 : 0;

    bool delivered = false;
    uint32_t steps = 0;
    for (uint32_t i = 0; i < SLICE_STEP_LIMIT; i++) {
        // An interrupt already deliverable is taken before the instruction.
        if (!delivered && cpu_irq_deliverable(ctx)) {
            pc = deliver_at(ctx, pc);
            delivered = true;
            if (cpu_slice_dispatchable(pc)) {
                r.reason = SLICE_END_DISPATCHABLE;
                r.want = 1;
                break;
            }
        }
        interp_abort.flag = 0;
        uint32_t next = pc + 4;
        const int transfer = cpu_interp_step(ctx, pc, cpu_interp_fetch(pc), &next);
        interp_insn_count++;
        steps++;
        if (interp_abort.flag) {
            pc = transfer ? ctx->pc : next;
            r.reason = SLICE_END_ABORT;
            break;
        }
        pc = transfer ? ctx->pc : next;
        // One raised by this instruction is taken before the next one.
        bool delivered_now = false;
        if (!delivered && cpu_irq_deliverable(ctx)) {
            pc = deliver_at(ctx, pc);
            delivered = delivered_now = true;
        }
        ctx->pc = pc;
        if (interp_unwind_pending) {
            r.reason = SLICE_END_UNWIND;
            r.want = delivered_now ? 1 : 0;
            break;
        }
        if ((delivered || transfer) && cpu_slice_dispatchable(pc)) {
            r.reason = SLICE_END_DISPATCHABLE;
            r.want = 1;
            break;
        }
    }
    if (r.reason == 0) {
        r.reason = SLICE_END_STEP_LIMIT;
        r.iter = SLICE_STEP_LIMIT;
    } else {
        r.iter = steps;
    }
    cpu_interp_flush_load(ctx);

    ctx->pc = r.exit_pc = pc;
    r.dispatchable = cpu_slice_dispatchable(pc) ? 1 : 0;
    r.dirty = mem_page_needs_interp(pc) ? 1 : 0;
    r.in_text = cpu_static_main_in_text(pc) ? 1 : 0;

    interp_slice_active = saved_active;
    cpu_interp_set_active(saved_interpreting);
    cpu_exec_phase = saved_phase;
}

int cpu_slice_diag_format(char *buf, size_t size) {
    const SliceReport &r = slice_report;
    return std::snprintf(buf, size,
                         "quorvanix runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                         "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                         (unsigned long long)r.slice_fired, (unsigned long long)r.slice_irq_taken,
                         (unsigned long long)interp_insn_count, r.exit_pc, r.reason, r.iter, r.dispatchable, r.dirty,
                         r.in_text, r.want);
}

void cpu_slice_print_diag() {
    char line[256];
    cpu_slice_diag_format(line, sizeof line);
    std::fputs(line, stdout);
    std::fflush(stdout);
}
