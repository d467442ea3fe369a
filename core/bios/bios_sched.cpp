// BIOS thread scheduler, SYSCALL and the fatal guest-fault reports.
//
// Every host frame between the scheduler loop and a jump to its unwind point
// (dispatch loops, the uncompiled-code runner, the interpreter, nested
// handler runs, generated functions) is kept free of objects with
// destructors: the jump abandons those frames without unwinding them.
#include "core/bios/bios_sched.h"

#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/diag/exception_stack.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/diag/restore_trace.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/record.h"

namespace {

// A host fiber: its saved registers, the heap stack it runs on, and the routine its first switch
// enters. The main fiber uses the same struct with a null stack, because it runs on the host
// thread's own stack.
struct HleFiber {
    ucontext_t uc;
    void *stack;
    void (*start)(void *);
    void *param;
};

// Binds a guest TCB to the fiber that runs it. return_fiber and return_tcb name the thread that
// last switched in and so gets control back when this one ends. owns_fiber is 0 for the main
// fiber, which must not be freed. finished makes the next switch to this TCB build a new fiber.
struct HleFiberSlot {
    uint32_t tcb;
    PsxFiber fiber;
    PsxFiber return_fiber;
    uint32_t return_tcb;
    CpuContext *ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
};
// Must stay a power of two: ring positions are computed as count & (kRing - 1), so record 300
// lands in entry 44.
constexpr uint32_t kRing = 256;

// The thread scheduler's state: the context it runs, its unwind point, the
// pending stop and switch, the switches it read, the TCB and switch rings
// and the fiber slots of the legacy mode. Emulation thread only;
// hle_sched_reset starts it over. The main thread's own fiber is not part of
// it: it stands for the thread itself while a fiber runs.
struct HleSchedState {
    uint32_t last_call_kind = 0;
    uint32_t state = 0;
    int running = 0;
    CpuContext *ctx = nullptr;
    jmp_buf unwind_env;
    // Set while unwind_env refers to a live hle_scheduler_run frame. Code that may run without a
    // loop tests it before jumping.
    int unwind_armed = 0;
    int stop_flag = 0;
    // target_address 0 means "resume from the current TCB". origin_tcb is the thread that made the
    // last switch; the loop hands back to it when the thread it switched to runs off its end.
    uint32_t target_tcb = 0, target_address = 0, origin_tcb = 0;
    // One-shot: hle_restart_at sets it, and the loop clears it when it polls events before
    // dispatching the restored address.
    int resume_poll = 0;
    int restored_flag = 0;
    // -1 means the environment has not been read yet; the same convention holds for
    // fiber_stack_kb_cached.
    int enabled_cached = -1;
    int default_on = 1;
    int64_t fiber_stack_kb_cached = -1;
    HleTcbAccessRecord tcb_ring[kRing] = {};
    uint64_t tcb_ring_count = 0;
    HleSwitchRecord switch_ring[kRing] = {};
    uint64_t switch_ring_count = 0;
    HleFiberSlot fiber_slots[32] = {};
};
HleSchedState hle_sched;

}  // namespace

// References into the record, so a write through these names and one through hle_sched reach the
// same storage.
uint32_t &hle_last_call_kind = hle_sched.last_call_kind;
uint32_t &hle_state = hle_sched.state;
int &hle_running = hle_sched.running;

namespace {

uint32_t frame32() { return (uint32_t)host_frame_counter; }

uint32_t rd32(CpuContext *c, uint32_t a) { return c->read32(a); }

// Pushes the three-level interrupt/mode stack in SR as exception entry does: bits 0-3 move to bits
// 2-5 and bits 0-1 become 0. 0x401 becomes 0x404.
uint32_t pushed_sr(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xF) << 2); }
// The inverse used when a TCB is loaded: 0x404 gives 0x401 again. Bits 4-5 come back as 0, so the
// oldest level does not survive a save and restore.
uint32_t popped_sr(uint32_t stored) { return ((stored >> 2) & 0xF) | (stored & ~0x3Fu); }

// Reads sp, ra and sr from the live context, so a save logs the outgoing thread and a restore,
// which calls this after loading, logs the incoming one. epc is the current COP0 register; neither
// operation stores it in the TCB.
void tcb_record(CpuContext *c, uint8_t op, uint32_t tcb, uint32_t resume) {
    HleTcbAccessRecord &r = hle_sched.tcb_ring[hle_sched.tcb_ring_count & (kRing - 1)];
    r.seq = (uint32_t)hle_sched.tcb_ring_count;
    r.frame = frame32();
    r.op = op;
    r.tcb = tcb;
    r.resume_pc = resume;
    r.sp = c->gpr[29];
    r.ra = c->gpr[31];
    r.sr = c->cop0[12];
    r.epc = c->cop0[14];
    hle_sched.tcb_ring_count++;
}

// Kind 1 is a switch between two TCBs. Kind 2 is a jump to an address, which is carried in aux
// with the target left 0.
void switch_record(CpuContext *c, uint32_t kind, uint32_t from, uint32_t to, uint32_t aux) {
    HleSwitchRecord &r = hle_sched.switch_ring[hle_sched.switch_ring_count & (kRing - 1)];
    r = HleSwitchRecord{(uint32_t)hle_sched.switch_ring_count, frame32(), kind, from, to, aux, c->pc, c->gpr[31], c->gpr[29]};
    hle_sched.switch_ring_count++;
}

// Stops at the save or restore that met the sentinel, while the TCB and the place are still known;
// dispatching it would lose both.
[[noreturn]] void sentinel_fatal(uint32_t tcb, const char *tag) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  GUEST_EPC_SENTINEL, tcb, tag);
    cpu_fatal_report(buf);
}

[[noreturn]] void jump_to_unwind_point() {
    // The jump abandons every host frame above the scheduler loop; see the
    // note at the top of this file.
    longjmp(hle_sched.unwind_env, 1);
}

// Resets done each time the loop is reached by a jump.
void after_jump() {
    // The abandoned frames cannot finish their own bookkeeping any more, so nesting levels, depth
    // counters and running flags have to be put back to their idle values here, before the loop
    // dispatches again.
    irq_clear_nested_state();
    core_services.mod_context_set(nullptr);
    core_services.ovl_shadow_abandon();
    cpu_dispatch_depth = 0;
    interp_unwind_pending = 0;
    cpu_events_running = false;
    irq_service_depth = 0;
    nested_run_reset_levels();
    core_services.ovl_scheduler_reentry();
    cpu_deferred_cycles = 0;
    cpu_defer_limit = 0;
}

// ---- legacy fiber mode ----

HleFiber main_fiber_storage;
PsxFiber main_fiber;
// Null until psx_fiber_convert_thread has run on this host thread, which hle_request_stop takes to
// mean that no fiber is in use.
thread_local PsxFiber current_fiber;

// Kept apart so the returns-twice call does not clobber the caller's locals.
__attribute__((noinline)) int fiber_getcontext(ucontext_t *uc) { return getcontext(uc); }

// makecontext passes int-sized arguments, so the HleFiber pointer arrives in two halves:
// 0x7F1234567890 comes as lo 0x34567890 and hi 0x7F12.
void fiber_trampoline(unsigned lo, unsigned hi) {
    HleFiber *f = (HleFiber *)(((uintptr_t)hi << 32) | (uintptr_t)lo);
    f->start(f->param);
    // A fiber start routine never returns; if it does the process cannot go on.
    cpu_fatal_report("BIOS thread fiber returned with no scheduler target");
}

HleFiberSlot *fiber_slot_find(uint32_t tcb) {
    for (auto &s : hle_sched.fiber_slots)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// Hands out a cleared slot already marked in use; the caller fills in the TCB and fiber. A
// finished thread keeps its slot for the next switch to the same TCB, and slots become free again
// through hle_fiber_reset. With 32 in use the call does not return.
HleFiberSlot *hle_fiber_slot_alloc() {
    for (auto &s : hle_sched.fiber_slots) {
        if (!s.in_use) {
            s = HleFiberSlot{};
            s.in_use = 1;
            return &s;
        }
    }
    cpu_fatal_report("BIOS thread fiber table full");
}

// First code on a new thread fiber. It makes its TCB current, loads the context from it and
// dispatches until the guest thread runs off its end, then restores the thread that switched in
// last and passes control to that fiber.
void thread_fiber_entry(void *param) {
    HleFiberSlot *slot = (HleFiberSlot *)param;
    CpuContext *c = slot->ctx;
    hle_set_current_tcb(c, slot->tcb);
    const uint32_t asked_at = c->pc;
    uint32_t resume = restore_context_from_tcb(c, slot->tcb);
    if (resume == GUEST_EPC_SENTINEL) sentinel_fatal(slot->tcb, "thread_fiber_entry dispatch");
    cpu_restore_trace_note(c, CPU_RESTORE_RESUME, asked_at, resume, slot->tcb);
    hle_last_call_kind = 0;
    if (resume != 0) cpu_dispatch(c, resume);
    // Has to be set before the switch below, since this fiber is not expected to run again: the
    // next switch to the TCB sees the flag, deletes this fiber and creates another.
    slot->finished = 1;
    if (slot->return_fiber) {
        if (hle_tcb_valid(c, slot->return_tcb)) {
            hle_set_current_tcb(c, slot->return_tcb);
            const uint32_t asked_at = c->pc;
            const uint32_t back = restore_context_from_tcb(c, slot->return_tcb);
            cpu_restore_trace_note(c, CPU_RESTORE_RESUME, asked_at, back, slot->return_tcb);
        }
        psx_fiber_switch(slot->return_fiber);
    }
    cpu_fatal_report("BIOS thread fiber returned with no scheduler target");
}

}  // namespace

// ---------------------------------------------------------------------------
// Fiber primitives on ucontext.

PsxFiber psx_fiber_convert_thread() {
    // Repeated calls are harmless and return the running fiber, which on a BIOS thread is that
    // thread's fiber and not the main one.
    if (current_fiber) return current_fiber;
    // The main fiber's context needs no setup: swapcontext fills it in on the first switch away.
    main_fiber = &main_fiber_storage;
    current_fiber = main_fiber;
    return main_fiber;
}

PsxFiber psx_fiber_create(uint32_t stack_size, void (*start)(void *), void *param) {
    HleFiber *f = (HleFiber *)std::calloc(1, sizeof(HleFiber));
    if (!f) return nullptr;
    f->stack = std::malloc(stack_size);
    // getcontext must initialise the context before makecontext may change it. On either failure
    // both blocks are released; free accepts the null stack.
    if (!f->stack || fiber_getcontext(&f->uc) != 0) {
        std::free(f->stack);
        std::free(f);
        return nullptr;
    }
    f->start = start;
    f->param = param;
    f->uc.uc_stack.ss_sp = f->stack;
    f->uc.uc_stack.ss_size = stack_size;
    // With no successor context, returning from the start function would end the host thread;
    // fiber_trampoline prevents that with a fatal report.
    f->uc.uc_link = nullptr;
    uintptr_t p = (uintptr_t)f;
    makecontext(&f->uc, (void (*)())fiber_trampoline, 2, (unsigned)(p & 0xFFFFFFFFu), (unsigned)(p >> 32));
    return f;
}

PsxFiber psx_fiber_current() { return current_fiber; }

void psx_fiber_delete(PsxFiber fiber) {
    // The main fiber lives in static storage and is left alone. The caller must not pass the
    // running fiber, because its stack would be freed while in use.
    if (!fiber || fiber == main_fiber) return;
    HleFiber *f = (HleFiber *)fiber;
    std::free(f->stack);
    std::free(f);
}

void psx_fiber_switch(PsxFiber fiber) {
    if (!fiber || fiber == current_fiber) return;
    // Requires an earlier psx_fiber_convert_thread on this thread, as the outgoing context is
    // saved through current_fiber.
    HleFiber *from = (HleFiber *)current_fiber;
    // Updated before the swap because the code after swapcontext runs only once another fiber
    // switches back, and that switch has by then set current_fiber to this fiber.
    current_fiber = fiber;
    swapcontext(&from->uc, &((HleFiber *)fiber)->uc);
}

// ---------------------------------------------------------------------------

void hle_fiber_reset() {
    for (auto &slot : hle_sched.fiber_slots) {
        // The running fiber is skipped, since this code may be standing on its stack. Fibers the
        // slot does not own, such as the main one, are skipped too.
        if (slot.in_use && slot.owns_fiber && slot.fiber && slot.fiber != current_fiber) psx_fiber_delete(slot.fiber);
        slot = HleFiberSlot{};
    }
}

void hle_sched_reset() {
    // Must come before the record is reset: the slots hold the pointers needed to free the fibers.
    hle_fiber_reset();
    record_reset(hle_sched);
}

void hle_scheduler_reread_switches() {
    hle_sched.enabled_cached = -1;
    hle_sched.fiber_stack_kb_cached = -1;
}

int hle_scheduler_enabled() {
    if (hle_sched.enabled_cached < 0) {
        // A non-empty value decides by its first character: "0" turns the scheduler off, "1" or
        // "yes" turns it on. Unset or empty falls back to the default.
        const char *v = env_raw("PSX_HLE_SCHEDULER");
        if (v && *v) hle_sched.enabled_cached = v[0] != '0';
        else hle_sched.enabled_cached = hle_sched.default_on;
    }
    return hle_sched.enabled_cached;
}

// Takes effect if it comes before the first hle_scheduler_enabled call or after the cache is
// dropped; an answer already cached is kept.
void hle_scheduler_set_default(int flag) { hle_sched.default_on = flag ? 1 : 0; }

uint32_t hle_fiber_stack_kb() {
    if (hle_sched.fiber_stack_kb_cached < 0) {
        int64_t kb = env_number("PSX_FIBER_STACK_KB", 1024);
        // Floor for the stack size: a setting of 64 gives 256 KB, and no setting gives 1024 KB.
        if (kb < 256) kb = 256;
        hle_sched.fiber_stack_kb_cached = kb;
    }
    return (uint32_t)hle_sched.fiber_stack_kb_cached;
}

// Two steps through guest RAM: the word at 0x108 points to a block whose first word is the current
// TCB. Returns 0 while the guest has not set that pointer.
uint32_t hle_current_tcb(CpuContext *c) {
    uint32_t pcb = rd32(c, 0x108);
    if (pcb == 0) return 0;
    return rd32(c, pcb);
}

// Without that block there is nowhere to record the thread, so the call does nothing.
void hle_set_current_tcb(CpuContext *c, uint32_t tcb) {
    uint32_t pcb = rd32(c, 0x108);
    if (pcb == 0) return;
    c->write32(pcb, tcb);
}

int hle_tcb_valid(CpuContext *c, uint32_t a) {
    // The guest keeps the TCB table's address at 0x110 and its size in bytes at 0x114. With base
    // 0x1000 and size 0x300 (four TCBs), 0x10C0 passes, 0x1010 is not on a TCB boundary, 0x1300 is
    // past the end, and 0x0FF0 wraps to a huge unsigned offset and fails the same test.
    uint32_t base = rd32(c, 0x110), size = rd32(c, 0x114);
    if (base == 0 || size == 0) return 0;
    uint32_t off = a - base;
    return off < size && off % TCB_SIZE == 0;
}

// The status is the TCB's first word. TCB 0 reports 0, which matches neither status constant.
uint32_t hle_tcb_status(CpuContext *c, uint32_t tcb) { return tcb ? rd32(c, tcb) : 0; }

// Register n goes to 0x08 + 4 * n, so r31 ends at 0x84, just below the resume address at 0x88. r26
// is left out because a restore overwrites it. The sentinel is refused before anything is written,
// so the TCB keeps its old contents.
void save_context_to_tcb(CpuContext *c, uint32_t t, uint32_t resume) {
    if (resume == GUEST_EPC_SENTINEL) sentinel_fatal(t, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; n++)
        if (n != 26) c->write32(t + 0x08 + 4 * n, c->gpr[n]);
    c->write32(t + 0x88, resume);
    c->write32(t + 0x8C, c->hi);
    c->write32(t + 0x90, c->lo);
    // Stored in pushed form, as if taken on exception entry, so that popped_sr on the way back
    // re-enables what was enabled here.
    c->write32(t + 0x94, pushed_sr(c->cop0[12]));
    c->write32(t + 0x98, c->cop0[13]);
    tcb_record(c, 0, t, resume);
}

// Loads the TCB into the live context and returns the resume address. It does not set pc; the
// caller decides how to continue.
uint32_t restore_context_from_tcb(CpuContext *c, uint32_t t) {
    for (uint32_t n = 1; n < 32; n++)
        if (n != 26) c->gpr[n] = rd32(c, t + 0x08 + 4 * n);
    c->gpr[0] = 0;
    c->hi = rd32(c, t + 0x8C);
    c->lo = rd32(c, t + 0x90);
    c->cop0[12] = popped_sr(rd32(c, t + 0x94));
    c->cop0[13] = rd32(c, t + 0x98);
    irq_update_cause();
    uint32_t resume = rd32(c, t + 0x88);
    // r26 carries the resume address, so its earlier value is lost across a switch.
    c->gpr[26] = resume;
    if (resume == GUEST_EPC_SENTINEL) sentinel_fatal(t, "restore_context_from_tcb");
    tcb_record(c, 1, t, resume);
    return resume;
}

int hle_pc_dispatchable(uint32_t a) { return a != 0 && a != GUEST_EPC_SENTINEL; }

// hle_switch_to_pc makes none of these checks itself: it needs a running loop to jump to and an
// address that can be dispatched.
int hle_can_switch_to(uint32_t a) { return hle_running && hle_scheduler_enabled() && hle_pc_dispatchable(a); }

// Continues at the address with the registers as they stand in the context; no TCB is loaded. The
// address must not be 0, or the loop would resume from the current TCB instead. The tcb argument
// is used for the trace record.
void hle_switch_to_pc(CpuContext *c, uint32_t address, uint32_t tcb) {
    hle_sched.target_address = address;
    hle_state = HLE_STATE_RESUME_AT;
    switch_record(c, 2, tcb, 0, address);
    jump_to_unwind_point();
}

void hle_resume_current_thread() {
    hle_sched.target_address = 0;
    hle_state = HLE_STATE_SWITCH;
    jump_to_unwind_point();
}

void hle_request_stop() {
    // Set even when no loop is running, and kept until hle_clear_stop. The loop also reads it so
    // that a requested stop does not trigger a state rollback.
    hle_sched.stop_flag = 1;
    if (hle_running && hle_sched.unwind_armed) {
        hle_state = HLE_STATE_STOPPED;
        hle_sched.target_tcb = 0;
        hle_sched.target_address = 0;
        // longjmp may only return to a frame on the stack it is called from, so the direct jump is
        // limited to the main fiber.
        if (!current_fiber || current_fiber == main_fiber) jump_to_unwind_point();
        // On a thread fiber the loop is on the main fiber's stack: go there
        // first; the main fiber takes the stop as soon as it resumes.
        psx_fiber_switch(main_fiber);
    }
}
int hle_stop_requested() { return hle_sched.stop_flag; }
void hle_clear_stop() { hle_sched.stop_flag = 0; }

void hle_restart_at(uint32_t address) {
    if (!hle_pc_dispatchable(address)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "savestate restore: non-dispatchable resume PC 0x%08X", address);
        cpu_fatal_report(buf);
    }
    hle_state = HLE_STATE_RESUME_AT;
    hle_sched.target_address = address;
    hle_sched.restored_flag = 1;
    hle_sched.resume_poll = 1;
    irq_set_poll_pc(address);
    // With a loop running the call does not return; otherwise it comes back to the caller with the
    // flags set.
    if (hle_running && hle_sched.unwind_armed) jump_to_unwind_point();
}
int hle_state_restored() { return hle_sched.restored_flag; }
void hle_clear_state_restored() { hle_sched.restored_flag = 0; }

void hle_scheduler_run(CpuContext *ctx) {
    hle_sched.ctx = ctx;
    hle_running = 1;
    hle_state = HLE_STATE_RUN;
    // Nothing of an earlier run carries over into this one.
    hle_sched.origin_tcb = 0;
    hle_sched.target_tcb = 0;
    hle_sched.target_address = 0;
    for (;;) {
        // The single unwind point: thread switches, stops, save-state
        // restarts and deferred switches all arrive here by longjmp.
        // Volatile: set after setjmp and read after a later jump back.
        volatile bool jumped = false;
        // Runs again on every pass, so the unwind point always belongs to the current iteration. A
        // direct pass, including the continue below, gets 0 and skips after_jump, since no frames
        // were abandoned.
        if (setjmp(hle_sched.unwind_env) != 0) {
            after_jump();
            jumped = true;
        }
        // Armed once setjmp has filled the buffer, not earlier.
        hle_sched.unwind_armed = 1;
        uint32_t st = hle_state;
        if (st == HLE_STATE_ENDED || st == HLE_STATE_STOPPED) break;
        uint32_t address;
        bool resumed = false;
        // An explicit address wins over the current TCB and is cleared as it is taken, so it
        // serves one pass.
        if (st == HLE_STATE_RESUME_AT && hle_sched.target_address != 0) {
            address = hle_sched.target_address;
            hle_sched.target_address = 0;
            resumed = true;
        } else {
            uint32_t tcb = hle_current_tcb(ctx);
            if (hle_tcb_valid(ctx, tcb)) {
                // Taken before the restore so the trace holds both where the request came from and
                // where it leads.
                const uint32_t asked_at = ctx->pc;
                address = restore_context_from_tcb(ctx, tcb);
                cpu_restore_trace_note(ctx, jumped ? CPU_RESTORE_ESCAPE : CPU_RESTORE_RESUME, asked_at, address, tcb);
                if (address == 0 || address == GUEST_EPC_SENTINEL) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb,
                                  address);
                    cpu_fatal_report(buf);
                }
            } else {
                // No usable TCB, as before the guest kernel has set up its table: start from the
                // context's own pc.
                address = ctx->pc;
            }
        }
        ctx->pc = address;
        // Back to RUN before guest code starts, so the state seen on the next pass is what was
        // requested during this dispatch.
        hle_state = HLE_STATE_RUN;
        if (resumed) {
            irq_set_poll_pc(address);
            if (hle_sched.resume_poll) {
                // Cleared before the poll, so a jump out of the poll does not make the loop poll
                // again for the same restart.
                hle_sched.resume_poll = 0;
                cpu_poll_events_on_entry(ctx, address);
            }
        }
        // Returns when the guest code runs off its end. A thread switch made during the dispatch
        // leaves by the jump instead and does not reach the lines below.
        cpu_dispatch(ctx, address);
        uint32_t cur = hle_current_tcb(ctx);
        // Hand back to the thread that switched away, unless it has been
        // closed since: its TCB then holds a stale context that must not run.
        if (hle_sched.origin_tcb && hle_tcb_valid(ctx, hle_sched.origin_tcb) && hle_sched.origin_tcb != cur &&
            hle_tcb_status(ctx, hle_sched.origin_tcb) == TCB_STATUS_IN_USE) {
            uint32_t origin = hle_sched.origin_tcb;
            // Cleared so the hand-back happens once. If A switched to B and B runs off its end, A
            // resumes from its TCB; if A then runs off without another switch, the loop ends.
            hle_sched.origin_tcb = 0;
            hle_set_current_tcb(ctx, origin);
            hle_state = HLE_STATE_SWITCH;
            switch_record(ctx, 1, cur, origin, 0);
            continue;
        }
        // A guest that runs off its end just after a state load ran from
        // a state it cannot run from: the load is rolled back instead (the
        // call then does not return).
        if (!hle_sched.stop_flag) core_services.state_fatal_rollback("the guest program ran off its end");
        hle_state = HLE_STATE_ENDED;
        break;
    }
    hle_running = 0;
    // The jump buffer dies with this frame, so it must be disarmed before returning.
    hle_sched.unwind_armed = 0;
}

// On success with a loop armed this does not return. Otherwise 0 means refused (bad TCB or target
// not in use), 1 means already current or no loop to jump to, and -1 means the shadow run asked to
// stop, with nothing changed.
int hle_change_thread(CpuContext *c, uint32_t target) {
    uint32_t cur = hle_current_tcb(c);
    if (!hle_tcb_valid(c, cur) || !hle_tcb_valid(c, target)) return 0;
    if (cur == target) return 1;
    if (hle_tcb_status(c, target) != TCB_STATUS_IN_USE) return 0;
    if (core_services.ovl_shadow_request_stop()) return -1;
    uint32_t cs = hle_tcb_status(c, cur);
    // The thread will resume at ra, as if its call had just returned. A FREE thread, one that
    // closed itself, is saved too, but the loop's status test keeps it from being handed back to.
    if (cs == TCB_STATUS_IN_USE || cs == TCB_STATUS_FREE) save_context_to_tcb(c, cur, c->gpr[31]);
    hle_set_current_tcb(c, target);
    hle_sched.origin_tcb = cur;
    hle_sched.target_tcb = target;
    hle_sched.target_address = 0;
    hle_state = HLE_STATE_SWITCH;
    switch_record(c, 1, cur, target, 0);
    if (core_services.dbg_parity_enabled())
        core_services.dbg_parity_record(3, c->pc, c->gpr[31], c->gpr[29], target, dbg_parity_read_word, c);
    if (!hle_sched.unwind_armed) return 1;  // no loop to hand over to (host-driven runs)
    jump_to_unwind_point();
}

// Legacy counterpart of hle_change_thread: the caller's host stack stays parked inside this
// function and continues after psx_fiber_switch when another fiber switches back, where it reloads
// its own context and returns 1.
int hle_change_thread_fiber(CpuContext *c, uint32_t target) {
    core_services.state_shard_poison_thread();
    uint32_t cur = hle_current_tcb(c);
    if (!hle_tcb_valid(c, cur) || !hle_tcb_valid(c, target)) return 0;
    if (cur == target) {
        hle_last_call_kind = 1;
        c->pc = 0;
        return 1;
    }
    if (core_services.ovl_shadow_request_stop()) return -1;
    if (!psx_fiber_convert_thread()) cpu_fatal_report("psx_fiber_convert_thread failed");
    PsxFiber running = psx_fiber_current();
    // The calling thread gets a slot bound to whatever fiber it is running on, so a later switch
    // to its TCB finds this parked stack.
    HleFiberSlot *cs = fiber_slot_find(cur);
    if (!cs) cs = hle_fiber_slot_alloc();
    cs->tcb = cur;
    cs->fiber = running;
    cs->owns_fiber = running != main_fiber;
    cs->ctx = c;
    cs->in_use = 1;
    cs->finished = 0;
    uint32_t cstat = hle_tcb_status(c, cur);
    bool restore_after = false;
    if (cstat == TCB_STATUS_IN_USE || cstat == TCB_STATUS_FREE) {
        save_context_to_tcb(c, cur, c->gpr[31]);
        restore_after = cstat == TCB_STATUS_IN_USE;
        // A closed thread's stack is not to be resumed for a new thread opened in the same TCB;
        // the mark makes the next switch build a fresh fiber.
        if (cstat == TCB_STATUS_FREE) cs->finished = 1;
    }
    if (!hle_tcb_valid(c, target) || hle_tcb_status(c, target) != TCB_STATUS_IN_USE) return 0;
    HleFiberSlot *ts = fiber_slot_find(target);
    // A live fiber is resumed where it parked. A new one is made for a thread that has none or
    // whose last one finished.
    if (!ts || !ts->fiber || ts->finished) {
        // The old fiber is freed here rather than when it finished, because a fiber cannot free
        // the stack it runs on.
        if (ts && ts->owns_fiber && ts->fiber && ts->fiber != running) {
            psx_fiber_delete(ts->fiber);
            ts->fiber = nullptr;
        }
        if (!ts) ts = hle_fiber_slot_alloc();
        ts->tcb = target;
        ts->ctx = c;
        ts->return_fiber = nullptr;
        ts->owns_fiber = 1;
        ts->finished = 0;
        ts->fiber = psx_fiber_create(hle_fiber_stack_kb() * 1024u, thread_fiber_entry, ts);
        if (!ts->fiber) cpu_fatal_report("psx_fiber_create failed for BIOS thread");
    }
    // Rewritten on every switch, so a finishing thread returns to whoever entered it last, not to
    // whoever created it.
    ts->return_fiber = running;
    ts->return_tcb = cur;
    hle_set_current_tcb(c, target);
    const uint32_t asked_at = c->pc;
    const uint32_t resume = restore_context_from_tcb(c, target);
    cpu_restore_trace_note(c, CPU_RESTORE_RESUME, asked_at, resume, target);
    psx_fiber_switch(ts->fiber);
    // Back on this fiber.
    if (hle_state == HLE_STATE_STOPPED && running == main_fiber && hle_sched.unwind_armed) jump_to_unwind_point();
    // The shared context still holds the other thread's registers. A thread that was FREE when it
    // switched away is not reloaded.
    if (restore_after && hle_tcb_valid(c, cur)) {
        hle_set_current_tcb(c, cur);
        const uint32_t back_at = c->pc;
        const uint32_t back = restore_context_from_tcb(c, cur);
        cpu_restore_trace_note(c, CPU_RESTORE_RESUME, back_at, back, cur);
    }
    uint32_t status;
    if (nested_run_take_fiber_unwind(running, &status)) nested_run_fiber_unwind(status);
    hle_last_call_kind = 2;
    c->pc = 0;
    return 1;
}

// Returns 0 with pc set to 0 when the call is completed in place. Returns 1 when the context was
// redirected to another pc, the guest's handler was dispatched, or a stop was requested.
int hle_syscall(CpuContext *c) {
    uint32_t a0 = c->gpr[4];
    uint32_t &sr = c->cop0[12];
    switch (a0) {
    case 1:
        // The previous interrupt-enable bit goes to v0 before it is cleared: sr 0x401 gives v0 = 1
        // and sr 0x400.
        c->gpr[2] = sr & 1;
        sr &= ~1u;
        hle_last_call_kind = 3;
        c->pc = 0;
        return 0;
    case 2:
        // Sets the global interrupt enable (bit 0) and the hardware interrupt line's mask (bit
        // 10).
        sr |= 0x401;
        hle_last_call_kind = 3;
        c->pc = 0;
        return 0;
    case 3: {
        bool in_handler = irq_in_handler();
        int r = 0;
        // Inside an exception handler no switch is attempted: r stays 0 and the code below returns
        // from the exception into the current TCB. A refused switch takes the same path.
        if (!in_handler) r = hle_scheduler_enabled() ? hle_change_thread(c, c->gpr[5]) : hle_change_thread_fiber(c, c->gpr[5]);
        if (r == -1) return 1;
        if (r == 1) {
            c->pc = 0;
            return 0;
        }
        uint32_t tcb = hle_current_tcb(c);
        const uint32_t asked_at = c->pc;
        if (rd32(c, 0x108) == 0 || tcb == 0) {
            // No TCB to load, so act as the RFE instruction and continue at EPC. Unlike popped_sr
            // this leaves bits 4-5 as they are: 0x43C becomes 0x43F.
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
            c->pc = c->cop0[14];
            cpu_restore_trace_note(c, CPU_RFE_RESUME, asked_at, c->pc, tcb);
            return 1;
        }
        // Loads r26 as well, unlike restore_context_from_tcb: this is a return from an exception,
        // which must give back the interrupted code's full register set.
        for (uint32_t n = 1; n < 32; n++) c->gpr[n] = rd32(c, tcb + 0x08 + 4 * n);
        c->gpr[0] = 0;
        c->hi = rd32(c, tcb + 0x8C);
        c->lo = rd32(c, tcb + 0x90);
        c->pc = rd32(c, tcb + 0x88);
        uint32_t stored = rd32(c, tcb + 0x94);
        sr = popped_sr(stored);
        cpu_restore_trace_note(c, in_handler ? CPU_RESTORE_ESCAPE : CPU_RESTORE_RESUME, asked_at, c->pc, tcb);
        if (in_handler) {
            irq_epc_state = 2;
            irq_yield_request = false;
            irq_unwind_finish();
        }
        return 1;
    }
    default:
        break;
    }
    // Other syscall numbers go to the guest's own exception handler, taken as installed when the
    // word at the vector is non-zero.
    if (rd32(c, 0x80000080u) != 0) {
        cpu_ce_note_entry();
        uint32_t old_sr = sr;
        // Puts exception code 8 (syscall) into Cause bits 2-6: 8 << 2 is 0x20, so the other four
        // bits are cleared and bit 5 is set.
        c->cop0[13] = (c->cop0[13] & ~0x5Cu) | 0x20;
        c->cop0[14] = c->pc;
        sr = pushed_sr(old_sr);
        // SR bit 22 selects the boot ROM vector instead of the one in RAM.
        cpu_dispatch(c, (old_sr & 0x400000) ? 0xBFC00180u : 0x80000080u);
        return 1;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "SYSCALL %u with no handler @ PC=0x%08X", a0, c->pc);
    cpu_fatal_report(buf);
}

// ---------------------------------------------------------------------------

void cpu_fatal_report(const char *text) {
    // Written before halting, since nothing runs afterwards. The file goes to the working
    // directory and replaces an earlier report; if it cannot be opened, the halt still happens.
    FILE *f = std::fopen("psx_crash.txt", "w");
    if (f) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
    core_fatal_halt(text);
}

void cpu_overflow_fatal(CpuContext *c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "OVERFLOW @ PC=0x%08X", c->pc);
    cpu_fatal_report(buf);
}

void cpu_break_fatal(CpuContext *, uint32_t code, uint32_t address) {
    char buf[64];
    // The mask keeps the 20 bits of the BREAK code field, which fit the five hex digits printed.
    std::snprintf(buf, sizeof buf, "BREAK @ PC=0x%08X, code=0x%05X", address, code & 0xFFFFF);
    cpu_fatal_report(buf);
}

// The guest words a misaligned-access report lists after the registers: a
// table of 11 words and the word after it, at an address the developer names
// in PSX_ADEL_WATCH_TABLE (off without it: the report holds the registers).
static const EnvNumber adel_watch_table{"PSX_ADEL_WATCH_TABLE", 0};
static int adel_report_count = 0;

void cpu_address_error_reset() {
    adel_report_count = 0;
    adel_watch_table.reset();
}

void cpu_address_error(CpuContext *c, uint32_t address, uint32_t insn_address) {
    // Calls past the third return without reporting until cpu_address_error_reset clears the
    // count.
    if (adel_report_count >= 3) return;
    adel_report_count++;
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)", address,
                          insn_address, c->gpr[31], c->gpr[2], c->gpr[4], c->gpr[25], adel_report_count);
    // Rounded down to a word boundary, so 0x80010003 reads from 0x80010000; this report must not
    // make misaligned reads of its own.
    const uint32_t table = uint32_t(adel_watch_table.get()) & ~3u;
    // snprintf returns the length it wanted to write, which can exceed the buffer. Without the
    // test before each append, sizeof buf - n would wrap to a huge size.
    if (table != 0 && n > 0 && n < (int)sizeof buf) {
        n += std::snprintf(buf + n, sizeof buf - n, "\n  Callback table at 0x%08X:", table);
        for (uint32_t i = 0; i < 11 && n > 0 && n < (int)sizeof buf; i++)
            n += std::snprintf(buf + n, sizeof buf - n, " [%u]=0x%08X", i, mem_raw_read32(table + 4 * i));
        if (n > 0 && n < (int)sizeof buf)
            std::snprintf(buf + n, sizeof buf - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                          mem_raw_read32(table + 44), c->gpr[16], c->gpr[17], c->gpr[18]);
    }
    cpu_fatal_report(buf);
}

uint64_t hle_tcb_ring_total() { return hle_sched.tcb_ring_count; }
const HleTcbAccessRecord *hle_tcb_ring_at(uint64_t seq) {
    // Accepts sequence numbers still held in the ring: after 300 records, 44 to 299 are found,
    // while 43 and 300 give null. The pointer is into the live ring, so its contents change once
    // 256 newer records have been written.
    if (seq >= hle_sched.tcb_ring_count || hle_sched.tcb_ring_count - seq > kRing) return nullptr;
    return &hle_sched.tcb_ring[seq & (kRing - 1)];
}
uint64_t hle_switch_ring_total() { return hle_sched.switch_ring_count; }
const HleSwitchRecord *hle_switch_ring_at(uint64_t seq) {
    // Same window as the TCB ring, counted separately, so a sequence number from one ring says
    // nothing about the other.
    if (seq >= hle_sched.switch_ring_count || hle_sched.switch_ring_count - seq > kRing) return nullptr;
    return &hle_sched.switch_ring[seq & (kRing - 1)];
}
