// Calls from interpreted code into compiled code (mixed-owner host stacks).
#include "core/exec/interp_calls.h"

#include <pthread.h>

#include <cstdlib>

#include "core/bios/bios_backend.h"
#include "core/diag/boundary_probe.h"
#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/diag/lockstep.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"
#include "base/env_switch.h"

// Takes a call made by interpreted code and offers it to each possible callee in turn: an override
// callback, static compiled code, a native overlay, a nested dispatch, and last a plain jump in
// the same host frame. A result of 0 means the callee came back and *next holds the return
// address; 1 means execution goes on from c->pc. A callee that returns elsewhere sets
// interp_unwind_pending, which makes host frames give up until one recognises its own return
// address and stack pointer. The counters here and the ring below only record this.
uint64_t interp_unwinds_started, interp_unwinds_caught;
int interp_mixed_depth;
uint32_t callret_lo, callret_hi;

namespace {

EnvSwitch sw_mixed_owner{"PSX_MIXED_OWNER", EnvSwitch::OptOut};
int64_t mixed_stack_kb = -1;

CallretRecord callret_ring[64];
uint64_t callret_total;

thread_local uintptr_t stack_base;

// The attribute call yields the lowest stack address, so adding the size gives the top, from which
// the stack grows down. On failure the result is 0, which is not taken as cached, so the next call
// asks again.
uintptr_t thread_stack_base() {
    if (stack_base) return stack_base;
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    stack_base = (uintptr_t)addr + size;
    return stack_base;
}

// Returns the ring slot for finish_trace, or -1 when pc lies outside the half-open window. The
// counters stored here are starting values that finish_trace turns into differences.
int begin_trace(CpuContext *c, uint32_t pc, uint32_t target) {
    if (!(callret_lo < callret_hi) || pc < callret_lo || pc >= callret_hi) return -1;
    int idx = (int)(callret_total & 63);
    callret_total++;
    CallretRecord &r = callret_ring[idx];
    r = CallretRecord{};
    r.cycle = cpu_cycle_counter;
    r.frame = (uint32_t)host_frame_counter;
    r.pc = pc;
    r.target = target;
    r.sp_b = c->gpr[29];
    r.ra_b = c->gpr[31];
    r.s0_b = c->gpr[16];
    r.s3_b = c->gpr[19];
    uint64_t entries = 0;
    irq_delivery_stats(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    r.static_b = static_hits;
    r.dispatch_b = bail_first + bail_flattened + bail_resolved;
    r.exc_b = entries;
    return idx;
}

void finish_trace(int idx, CpuContext *c, uint32_t outcome) {
    if (idx < 0) return;
    CallretRecord &r = callret_ring[idx];
    uint64_t entries = 0;
    irq_delivery_stats(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    r.outcome = outcome;
    r.pc_a = c->pc;
    r.ra_a = c->gpr[31];
    r.sp_a = c->gpr[29];
    r.s0_a = c->gpr[16];
    r.s3_a = c->gpr[19];
    r.v0_a = c->gpr[2];
    r.bail = (uint32_t)interp_unwind_pending;
    r.rfe = irq_yield_request ? 1 : 0;
    r.esc = hle_state;
    r.in_exc = (uint32_t)irq_in_handler();
    r.dstatic = static_hits - r.static_b;
    r.dblocks = bail_first + bail_flattened + bail_resolved - r.dispatch_b;
    r.dexc = entries - r.exc_b;
    r.last_func = cpu_dispatch_pc;
}

// Step 5 of the call handling once a callee handled the call; `base` is the
// first of its three outcome codes.
int after_handled(CpuContext *c, uint32_t ret, uint32_t sp0, uint32_t base, uint32_t *next, uint32_t *outcome) {
    // With base 2 the outcome is 2 for a pending unwind, 3 for a callee that left a pc, 4 for a
    // return mismatch and 5 for a normal return, or 261 when the poll at the return address took
    // over. A pending unwind is passed up before the return check, which could otherwise clear it.
    if (interp_unwind_pending) {
        *outcome = base;
        return 1;
    }
    if (c->pc != 0) {
        *outcome = base + 1;
        return 1;
    }
    if (cpu_interp_return_check(c, ret, sp0)) {
        *outcome = base + 2;
        return 1;
    }
    int r = cpu_interp_resume_at(c, ret, next);
    *outcome = base + 3 + (r ? 256 : 0);
    return r;
}

}  // namespace

// An unknown stack base of 0 gives 0 bytes used, so the guard in cpu_interp_call_static does not
// trip.
uint64_t interp_host_stack_used() {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    uintptr_t base = thread_stack_base();
    return base > here ? base - here : 0;
}

uint64_t interp_mixed_stack_limit() {
    if (mixed_stack_kb < 0) {
        // Read once and kept until interp_calls_reset; a setting of 10 is raised to 64, giving a
        // limit of 65536 bytes.
        int64_t kb = env_number("PSX_MIXED_STACK_KB", 700);
        if (kb < 64) kb = 64;
        mixed_stack_kb = kb;
    }
    return (uint64_t)mixed_stack_kb * 1024;
}

void interp_calls_reset() {
    interp_unwinds_started = interp_unwinds_caught = 0;
    interp_mixed_depth = 0;
    callret_lo = callret_hi = 0;
    callret_total = 0;
    mixed_stack_kb = -1;
    sw_mixed_owner.reset();
}

int cpu_interp_target_interpreted(uint32_t target) {
    uint32_t p = target & 0x1FFFFFFF;
    // Mirrors of RAM are folded first, so 0x80001000 becomes 0x1000 and counts as kernel, which is
    // never reported as interpreted here.
    if (p < 0x800000) {
        p &= mem_ram_mask;
        if (p < 0x10000) return 0;
    }
    return mem_page_needs_interp(target) != 0;
}

int cpu_interp_call_static(CpuContext *c, uint32_t target) {
    reentry_note_interp_call(target);
    const MainExeRow *row = cpu_static_main_valid_row(target);
    if (!row) return 0;
    // Too deep to nest: the call counts as handled, but with the target in c->pc and an unwind
    // pending, so the host frames return before the callee runs.
    if (sw_mixed_owner.on() && interp_host_stack_used() > interp_mixed_stack_limit()) {
        c->pc = target;
        interp_unwind_pending = 1;
        return 1;
    }
    cpu_interp_flush_load(c);
    interp_mixed_depth++;
    mixed_depth_now++;
    lockstep_func_begin(target, c);
    // Saved and put back rather than set to a fixed value, because these calls can nest inside one
    // another.
    uint32_t ph = cpu_exec_phase;
    cpu_exec_phase = 3;
    int r = cpu_static_main_run(c, target, row);
    cpu_exec_phase = ph;
    lockstep_func_end(target, c, r);
    mixed_depth_now--;
    interp_mixed_depth--;
    return r;
}

int cpu_interp_return_check(CpuContext *c, uint32_t ret, uint32_t sp0) {
    if (interp_unwind_pending) {
        // Both must match: recursive calls from one site share the return address and differ only
        // in stack pointer. Clearing c->pc makes the caught unwind look like a normal return.
        if (c->pc == ret && c->gpr[29] == sp0) {
            interp_unwinds_caught++;
            interp_unwind_pending = 0;
            c->pc = 0;
            return 0;
        }
        return 1;
    }
    // A proper return leaves the stack pointer as it was at the call and r31 equal to ret.
    // Anything else starts an unwind towards the address in r31.
    if (c->gpr[29] == sp0 && c->gpr[31] == ret) return 0;
    interp_unwinds_started++;
    interp_unwind_pending = 1;
    cpu_nested_return_record(ret, sp0, c->gpr[31], c->gpr[29]);
    c->pc = c->gpr[31];
    return 1;
}

int cpu_interp_resume_at(CpuContext *c, uint32_t ret, uint32_t *next) {
    // The poll must see ret as the current address. If it takes over, c->pc stays as the poll left
    // it and *next is not written; otherwise the old value returns.
    uint32_t kept = c->pc;
    c->pc = ret;
    if (cpu_uncompiled_poll(c, ret, 5)) return 1;
    c->pc = kept;
    *next = ret;
    return 0;
}

int cpu_interp_call_nested(CpuContext *c, uint32_t target, uint32_t ret, uint32_t *next) {
    c->pc = 0;
    uint32_t ph = cpu_exec_phase;
    cpu_exec_phase = 3;
    cpu_interp_flush_load(c);
    cpu_dispatch_until(c, target, ret);
    cpu_exec_phase = ph;
    if (interp_unwind_pending || c->pc != 0) return 1;
    return cpu_interp_resume_at(c, ret, next);
}

int cpu_interp_call(CpuContext *c, uint32_t pc, uint32_t target, uint32_t ret, bool is_jal, uint32_t rd,
                    uint32_t *next) {
    cpu_entry_watch_note(c, target);
    int trace = is_jal ? -1 : begin_trace(c, pc, target);
    if (interp_slice_active || lockstep_replay) {
        c->pc = target;
        finish_trace(trace, c, 1);
        return 1;
    }
    // The return check compares r31 with ret, so a call linking through another register cannot be
    // verified and runs as a plain jump.
    if (!is_jal && rd != 31) {
        c->pc = target;
        finish_trace(trace, c, 14);
        return 1;
    }
    const uint32_t sp0 = c->gpr[29];
    uint32_t outcome = 0;
    int result;
    if (dispatch_override_cb) {
        // Zero is the mark of a normal return, so c->pc is cleared before each attempt; a nonzero
        // value afterwards means the callee stopped elsewhere.
        c->pc = 0;
        if (dispatch_override_cb(c, target & 0x1FFFFFFF)) {
            result = after_handled(c, ret, sp0, 6, next, &outcome);
            // The finer codes are folded for overrides: 6, or 262 when the poll took over.
            finish_trace(trace, c, outcome >= 256 ? 262 : 6);
            return result;
        }
    }
    c->pc = 0;
    if (cpu_interp_call_static(c, target)) {
        result = after_handled(c, ret, sp0, 2, next, &outcome);
        finish_trace(trace, c, outcome);
        return result;
    }
    c->pc = 0;
    // A called address is a function entry: the overlay capture store hands
    // it to the compile command as a seed.
    code_pages_note_dispatch(target);
    if (core_services.ovl_try_native(c, target)) {
        result = after_handled(c, ret, sp0, 7, next, &outcome);
        finish_trace(trace, c, outcome);
        return result;
    }
    const uint32_t phys = target & 0x1FFFFFFF;
    const bool low = phys < 0x800000 && (phys & mem_ram_mask) < 0x10000;
    const bool implausible = is_jal && !cpu_interp_plausible_insn(cpu_interp_fetch(target));
    bool nested = !cpu_interp_target_interpreted(target) || implausible;
    // A kernel call (the first 64 KiB) and a call to a word no code starts
    // with run nested through the dispatcher, which takes them. Elsewhere a
    // nested host call only pays off when compiled code can run at the
    // target; without any, the runner keeps interpreting there as a plain
    // jump, so guest recursion does not become host recursion.
    if (nested && (low || implausible || exec_compiled_exists(target))) {
        cpu_entry_watch_skip_next(target);
        result = cpu_interp_call_nested(c, target, ret, next);
        outcome = interp_unwind_pending ? 11 : c->pc != 0 ? 12 : 13 + (result ? 256 : 0);
        finish_trace(trace, c, outcome);
        return result;
    }
    // No host frame is added: the interpreter goes on at the target, and the guest's own return
    // later is just another jump.
    c->pc = target;
    finish_trace(trace, c, 14);
    return 1;
}

uint64_t callret_ring_total() { return callret_total; }
void callret_ring_clear() { callret_total = 0; }
const CallretRecord *callret_ring_at(uint64_t seq) {
    // Only the last 64 records survive: with a total of 100, seq 36 to 99 are found, while 35 has
    // been overwritten and gives null.
    if (seq >= callret_total || callret_total - seq > 64) return nullptr;
    return &callret_ring[seq & 63];
}
