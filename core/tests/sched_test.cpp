// BIOS thread scheduler, TCB save/restore and SYSCALL, with threads made of
// hand-assembled guest code.
#include <cstdlib>

#include "core/bios/bios_sched.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/diag/restore_trace.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {
// The word at 0x108 points here, and the first word here names the current thread's TCB. SetUp
// links the two, and tests that need an unprepared kernel zero 0x108.
constexpr uint32_t kPcb = 0x80007000;
constexpr uint32_t kTcbBase = 0x80007100;
// Entries are 0xC0 bytes apart, so A is 0x80007100, B is 0x800071C0 and C is 0x80007280.
constexpr uint32_t kTcbA = kTcbBase, kTcbB = kTcbBase + 0xC0, kTcbC = kTcbBase + 0x180;
constexpr uint32_t kStub = 0x80021000;  // ChangeThread(a1): a0 = 3; syscall; jr ra
constexpr uint32_t kLog = 0x80060000;   // markers written by the threads, in order
constexpr uint32_t kThreadA = 0x80020000, kThreadB = 0x80020400;
}  // namespace

// Fixture that builds a small guest kernel in RAM: a process block, three thread entries and a
// ChangeThread stub. A test writes guest code for its threads, fills each thread's TCB with a
// resume address and registers, calls hle_scheduler_run and then reads the markers left in the
// log. Threads A and B log to separate areas, so a log shows one thread's own progress and the
// switch records show the order between threads.
class SchedTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        hle_sched_reset();
        put(0x108, {kPcb});
        // Two consecutive words: the table's address at 0x110 and its size in bytes, room for four
        // entries, at 0x114.
        put(0x110, {kTcbBase, 0xC0 * 4});
        put(kPcb, {kTcbA});
        for (uint32_t t : {kTcbA, kTcbB, kTcbC}) mem_raw_write32(t, TCB_STATUS_IN_USE);
        // Overrides the loop's value for C alone, which leaves one TCB inside the table that is
        // not a valid switch target.
        mem_raw_write32(kTcbC, TCB_STATUS_FREE);
        // Callers put the target TCB in a1 and reach this with JAL, so ra brings them back after
        // the switch. The last word fills the jump's delay slot.
        put(kStub, {ADDIU(4, 0, 3), SYSCALL(), JR(31), NOP});
        // The log pointer lives in s7 of each thread.
        ctx.gpr[23] = kLog;
        // This and s7 serve tests that use ctx directly. When a thread is started from its TCB,
        // the registers come from there, so such tests write the log pointer into the TCB as well.
        ctx.gpr[29] = 0x801FF000;
    }
    void TearDown() override {
        // Environment variables belong to the whole process, so a value left set would reach the
        // tests that run after this one.
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        hle_sched_reset();
        ExecTest::TearDown();
    }
    // Code that appends `marker` to the log: sw marker, 0(s7); s7 += 4.
    static std::vector<uint32_t> mark(uint32_t marker) {
        // Overwrites t0. The immediate is sign-extended from 16 bits, so a marker must stay below
        // 0x8000 to be logged unchanged, and it should not be 0, which the tests read as "nothing
        // logged".
        return {ADDIU(8, 0, (int32_t)marker), SW(8, 0, 23), ADDIU(23, 23, 4)};
    }
    // Lays the parts out back to back, since addr keeps advancing from one part to the next. A
    // marker takes 3 words and a ChangeThread call 4, so code following both starts 28 bytes in.
    void put_code(uint32_t addr, const std::vector<std::vector<uint32_t>> &parts) {
        for (const auto &p : parts)
            for (uint32_t w : p) {
                mem_raw_write32(addr, w);
                addr += 4;
            }
    }
    std::vector<uint32_t> log_words(int n) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; i++) v.push_back(mem_raw_read32(kLog + 4 * i));
        return v;
    }
    // Thread B's initial TCB: resume at kThreadB, its own stack and log pointer.
    void prepare_thread_b(uint32_t log) {
        // In a TCB, register r is at 0x08 + 4 * r and the resume address follows the 32 registers
        // at 0x88. The stack pointer (r29) is thus at 0x7C and the log pointer (r23) at 0x64.
        mem_raw_write32(kTcbB + 0x88, kThreadB);
        mem_raw_write32(kTcbB + 0x08 + 4 * 29, 0x801FE000);
        mem_raw_write32(kTcbB + 0x08 + 4 * 23, log);
    }

    // Fiber mode with thread A switching to B; B logs at kLog + 0x100.
    void prepare_fiber_switch() {
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        // The reread comes after setenv so that the scheduler picks up the new value; callers must
        // run this helper before hle_scheduler_run.
        hle_scheduler_reread_switches();
        prepare_thread_b(kLog + 0x100);
        mem_raw_write32(kTcbA + 0x88, kThreadA);
        mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
        mem_raw_write32(kTcbA + 0x08 + 4 * 29, 0x801FF000);
        // LUI and ORI build B's TCB address from 0x8000 and 0x71C0; ORI zero-extends, so the upper
        // half needs no correction. JR(0) jumps through the zero register to address 0, which ends
        // the thread. B's code is left to the caller.
        put_code(kThreadA, {mark(1), {LUI(5, kTcbB >> 16), ORI(5, 5, kTcbB & 0xFFFF), JAL(kStub), NOP}, mark(3),
                            {JR(0), NOP}});
    }

    // A call to 0x80022000 asks the scheduler to stop.
    static void arm_stop_call() {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would carry on
        // without the hook.
        ASSERT_EQ(cpu_func_override_add(
                      "stop", 0x80022000,
                      [](CpuContext *) {
                          hle_request_stop();
                          // Returning 1 marks the call as handled, so no guest code is needed at
                          // 0x80022000.
                          return 1;
                      },
                      nullptr, 0, 0, -1),
                  0);
        cpu_func_override_arm();
    }
};

TEST_F(SchedTest, FirstPassDispatchesTheResetPcWhenTheKernelIsNotSetUp) {
    // With no process block there is no TCB to start from, so the run uses ctx as it stands: its
    // pc, and the log pointer SetUp put in s7.
    put(0x108, {0});
    put_code(kThreadA, {mark(0x11), {JR(0), NOP}});
    ctx.pc = kThreadA;
    hle_scheduler_run(&ctx);
    EXPECT_EQ(mem_raw_read32(kLog), 0x11u);
    EXPECT_EQ(hle_state, (uint32_t)HLE_STATE_ENDED);
    EXPECT_EQ(hle_running, 0);
}

TEST_F(SchedTest, SaveAndRestoreRoundTripThroughATcb) {
    // Each register gets its own value, so a register saved to or loaded from the wrong slot shows
    // up.
    for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x1000 + r;
    ctx.hi = 0xAAAA;
    ctx.lo = 0xBBBB;
    ctx.cop0[12] = 0x00000405;  // IEc=1, KUc=0, IEp=1
    ctx.cop0[13] = 0x20;
    // Planted so that a write to k0's slot would be noticed; the save would otherwise put 0x101A
    // there.
    mem_raw_write32(kTcbA + 0x08 + 4 * 26, 0x77777777);
    save_context_to_tcb(&ctx, kTcbA, 0x80020123);
    EXPECT_EQ(mem_raw_read32(kTcbA + 0x08 + 4 * 26), 0x77777777u) << "k0's slot is not written";
    // The push shifts the low six status bits left by two: 0x05 becomes 0x14, so 0x405 is stored
    // as 0x414.
    EXPECT_EQ(mem_raw_read32(kTcbA + 0x94), 0x00000414u) << "SR stored pushed";
    EXPECT_EQ(mem_raw_read32(kTcbA + 0x88), 0x80020123u);
    // Starts zeroed apart from the memory callbacks, so the nonzero values compared below can only
    // have come from the TCB.
    CpuContext other{};
    other.read32 = mem_read32;
    other.write32 = mem_write32;
    uint32_t resume = restore_context_from_tcb(&other, kTcbA);
    EXPECT_EQ(resume, 0x80020123u);
    for (int r = 1; r < 32; r++)
        if (r != 26) {
            EXPECT_EQ(other.gpr[r], 0x1000u + r) << "r" << r;
        }
    EXPECT_EQ(other.gpr[26], 0x80020123u) << "k0 holds the resume address";
    EXPECT_EQ(other.gpr[0], 0u);
    EXPECT_EQ(other.hi, 0xAAAAu);
    EXPECT_EQ(other.lo, 0xBBBBu);
    // The pop shifts 0x14 right by two. The mask also covers the top pair of the six bits, which
    // must come back as 0.
    EXPECT_EQ(other.cop0[12] & 0x3F, 0x05u) << "SR popped back";
    ASSERT_GE(hle_tcb_ring_total(), 2u);
    // Saves and restores share this ring. The newest entry is at total - 1, and op 1 there is the
    // restore.
    EXPECT_EQ(hle_tcb_ring_at(hle_tcb_ring_total() - 1)->op, 1);
}

// The markers run 1, 2, 3, 4. A's end does not finish the run: B had switched away and is still in
// use, so it is handed control back and logs 4.
TEST_F(SchedTest, ChangeThreadSwitchesAndTheOriginResumesWhenTheTargetEnds) {
    prepare_thread_b(kLog + 0x100);
    // A: mark 1, ChangeThread(B), mark 3, end. B: mark 2, ChangeThread(A), mark 4, end.
    put_code(kThreadA, {mark(1), {LUI(5, kTcbB >> 16), ORI(5, 5, kTcbB & 0xFFFF), JAL(kStub), NOP}, mark(3),
                        {JR(0), NOP}});
    put_code(kThreadB, {mark(2), {LUI(5, kTcbA >> 16), ORI(5, 5, kTcbA & 0xFFFF), JAL(kStub), NOP}, mark(4),
                        {JR(0), NOP}});
    // A is the current thread in the process block, so the first start loads this TCB and not ctx.
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    mem_raw_write32(kTcbA + 0x08 + 4 * 29, 0x801FF000);
    hle_scheduler_run(&ctx);
    EXPECT_EQ(log_words(2), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(mem_raw_read32(kLog + 0x100), 2u);
    EXPECT_EQ(mem_raw_read32(kLog + 0x104), 4u);
    EXPECT_EQ(hle_state, (uint32_t)HLE_STATE_ENDED);
    // Switch records: A->B, B->A, then the origin hand-back to B.
    ASSERT_GE(hle_switch_ring_total(), 3u);
    // Indexes count from the first record since the reset, so total - 3 is the first of the last
    // three. The size check above keeps the unsigned subtraction from wrapping.
    const HleSwitchRecord *r0 = hle_switch_ring_at(hle_switch_ring_total() - 3);
    EXPECT_EQ(r0->from, kTcbA);
    EXPECT_EQ(r0->to, kTcbB);
    const HleSwitchRecord *r2 = hle_switch_ring_at(hle_switch_ring_total() - 1);
    // Kind 1 marks a hand-back, as opposed to a switch the guest asked for.
    EXPECT_EQ(r2->kind, 1u);
    EXPECT_EQ(r2->to, kTcbB);
}

// The scheduler's reset empties its rings and forgets the run's state and
// the game's default, so the next run starts as the first.
TEST_F(SchedTest, ResetEmptiesTheRingsAndForgetsTheRun) {
    prepare_thread_b(kLog + 0x100);
    put_code(kThreadA, {mark(1), {LUI(5, kTcbB >> 16), ORI(5, 5, kTcbB & 0xFFFF), JAL(kStub), NOP}, {JR(0), NOP}});
    put_code(kThreadB, {mark(2), {JR(0), NOP}});
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    mem_raw_write32(kTcbA + 0x08 + 4 * 29, 0x801FF000);
    // The default is turned off while the environment turns the scheduler on for the run. Once the
    // variable is gone, a default of 0 that survived the reset would show in the last check.
    hle_scheduler_set_default(0);
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    hle_scheduler_reread_switches();
    hle_scheduler_run(&ctx);
    // These three guard the checks after the reset, which would prove nothing if the run had left
    // no state behind.
    ASSERT_GT(hle_switch_ring_total(), 0u);
    ASSERT_GT(hle_tcb_ring_total(), 0u);
    ASSERT_NE(hle_state, 0u);
    unsetenv("PSX_HLE_SCHEDULER");
    hle_sched_reset();
    EXPECT_EQ(hle_switch_ring_total(), 0u);
    EXPECT_EQ(hle_tcb_ring_total(), 0u);
    EXPECT_EQ(hle_switch_ring_at(0), nullptr);
    EXPECT_EQ(hle_state, 0u);
    EXPECT_EQ(hle_running, 0);
    EXPECT_EQ(hle_last_call_kind, 0u);
    EXPECT_EQ(hle_scheduler_enabled(), 1) << "the default is on again";
}

TEST_F(SchedTest, AClosedOriginIsNotResumedWhenTheTargetEnds) {
    prepare_thread_b(kLog + 0x100);
    // A: mark 1, ChangeThread(B), mark 3 (must never run). B: marks 2, closes
    // A by writing its status free (as CloseThread does), ends.
    put_code(kThreadA, {mark(1), {LUI(5, kTcbB >> 16), ORI(5, 5, kTcbB & 0xFFFF), JAL(kStub), NOP}, mark(3),
                        {JR(0), NOP}});
    // The status is the first word of a TCB, so storing at offset 0 of A's entry frees it while
    // its saved registers stay intact. Only the status can tell the scheduler not to go back.
    put_code(kThreadB, {mark(2),
                        {LUI(8, kTcbA >> 16), ORI(8, 8, kTcbA & 0xFFFF), ADDIU(9, 0, (int32_t)TCB_STATUS_FREE),
                         SW(9, 0, 8)},
                        {JR(0), NOP}});
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    mem_raw_write32(kTcbA + 0x08 + 4 * 29, 0x801FF000);
    // Taken before the run, so the final check counts only this run's switches.
    uint64_t switches = hle_switch_ring_total();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(log_words(2), (std::vector<uint32_t>{1, 0})) << "A's stale context must not resume";
    EXPECT_EQ(mem_raw_read32(kLog + 0x100), 2u);
    EXPECT_EQ(hle_state, (uint32_t)HLE_STATE_ENDED);
    EXPECT_EQ(hle_switch_ring_total(), switches + 1) << "only A->B, no hand-back";
}

// A switch to oneself acts as a plain return from the call: marker 2 follows marker 1, and the TCB
// is neither saved nor reloaded.
TEST_F(SchedTest, ChangeThreadToTheRunningThreadContinuesInline) {
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    put_code(kThreadA, {mark(1), {LUI(5, kTcbA >> 16), ORI(5, 5, kTcbA & 0xFFFF), JAL(kStub), NOP}, mark(2),
                        {JR(0), NOP}});
    uint64_t saves = hle_tcb_ring_total();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(log_words(2), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(hle_tcb_ring_total(), saves + 1) << "only the initial restore, no save";
}

TEST_F(SchedTest, ChangeThreadToAFreeTcbReloadsTheCurrentThread) {
    // A's TCB says: resume at kThreadA + 0x200 with v0 = 0x55.
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    // Marker 9 would be logged if the call simply returned, which separates that outcome from the
    // expected 0x55.
    put_code(kThreadA, {{LUI(5, kTcbC >> 16), ORI(5, 5, kTcbC & 0xFFFF), JAL(kStub), NOP}, mark(9), {JR(0), NOP}});
    put_code(kThreadA + 0x200, {{SW(2, 0, 23), JR(0), NOP}});
    // Once A runs, its TCB is changed to the reload state the test expects.
    ASSERT_EQ(cpu_func_override_add(
                  "prep", kStub,
                  [](CpuContext *) {
                      // Changed from a hook on the stub because the first start reads the same
                      // resume slot and must still find kThreadA there. The hook runs after that
                      // start and before the SYSCALL.
                      mem_raw_write32(kTcbA + 0x88, kThreadA + 0x200);
                      mem_raw_write32(kTcbA + 0x08 + 4 * 2, 0x55);
                      return 0;  // the guest's own stub runs
                  },
                  nullptr, 0, 0, -1),
              0);
    cpu_func_override_arm();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(mem_raw_read32(kLog), 0x55u) << "continued at the TCB's resume address with its registers";
}

// Call 1 clears the interrupt enable bit, taking SR from 0x401 to 0x400, and call 2 sets it again.
// Both are handled on the host without a guest handler.
TEST_F(SchedTest, CriticalSectionCalls) {
    ctx.cop0[12] = 0x401;
    ctx.gpr[4] = 1;
    ctx.pc = 0x80020000;
    EXPECT_EQ(hle_syscall(&ctx), 0);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.cop0[12], 0x400u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(hle_last_call_kind, 3u);
    ctx.gpr[4] = 2;
    hle_syscall(&ctx);
    EXPECT_EQ(ctx.cop0[12], 0x401u);
}

TEST_F(SchedTest, OtherSyscallsEnterTheGuestHandler) {
    // Handler at 0x80000080 records CAUSE and EPC, then ends the level.
    put(0x80000080, {MFC0(26, 13), SW(26, 0, 23), MFC0(26, 14), SW(26, 4, 23), JR(0), NOP});
    ctx.gpr[4] = 0;
    ctx.cop0[12] = 0x401;
    ctx.pc = 0x80020010;
    EXPECT_EQ(hle_syscall(&ctx), 1);
    // The exception code sits in CAUSE from bit 2 up, so code 8 appears as 0x20 before the shift.
    EXPECT_EQ((mem_raw_read32(kLog) >> 2) & 31, 8u) << "SYSCALL exception code";
    EXPECT_EQ(mem_raw_read32(kLog + 4), 0x80020010u) << "EPC is the SYSCALL";
    // 0x01 shifted left by two. The handler ends without RFE, so the pushed state is still visible
    // here.
    EXPECT_EQ(ctx.cop0[12] & 0x3F, 0x04u) << "SR pushed";
}

namespace {
// The failing call is wrapped in a plain function because exec_ends_fatal takes a function and one
// pointer argument.
void syscall_without_handler(void *p) {
    auto *c = (CpuContext *)p;
    c->gpr[4] = 7;
    c->pc = 0x80020010;
    hle_syscall(c);
}
}  // namespace

TEST_F(SchedTest, SyscallWithoutHandlerIsFatal) {
    // A zero word at the exception vector counts as no handler installed.
    put(0x80000080, {0});
    EXPECT_TRUE(exec_ends_fatal(syscall_without_handler, &ctx));
    EXPECT_EQ(exec_test_fatal_text, "SYSCALL 7 with no handler @ PC=0x80020010");
    EXPECT_EQ(exec_test_fatal_file, exec_test_fatal_text + "\n") << "the report's line in the working folder";
}

TEST_F(SchedTest, StopRequestEndsTheRunWithoutDispatchingAgain) {
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    put_code(kThreadA, {mark(1), {JAL(0x80022000), NOP}, mark(2), {JR(0), NOP}});
    arm_stop_call();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(hle_state, (uint32_t)HLE_STATE_STOPPED);
    // The request outlives the run and stays set until hle_clear_stop.
    EXPECT_EQ(hle_stop_requested(), 1);
    EXPECT_EQ(log_words(2), (std::vector<uint32_t>{1, 0}));
    hle_clear_stop();
    EXPECT_EQ(hle_stop_requested(), 0);
}

// Each thread keeps its own host stack here, so B's ChangeThread(A) lets A's pending call return
// and log 3. B's marker 4 is not checked.
TEST_F(SchedTest, FiberModeRunsTheTargetOnItsOwnFiber) {
    prepare_fiber_switch();
    ASSERT_EQ(hle_scheduler_enabled(), 0);
    put_code(kThreadB, {mark(2), {LUI(5, kTcbA >> 16), ORI(5, 5, kTcbA & 0xFFFF), JAL(kStub), NOP}, mark(4),
                        {JR(0), NOP}});
    hle_scheduler_run(&ctx);
    EXPECT_EQ(log_words(2), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(mem_raw_read32(kLog + 0x100), 2u);
    EXPECT_EQ(hle_last_call_kind, 2u) << "the switch back completed on A's fiber";
}

TEST_F(SchedTest, FiberStackSize) {
    setenv("PSX_FIBER_STACK_KB", "100", 1);
    hle_scheduler_reread_switches();
    // The requested 100 KB is raised to 256; with the variable unset, the size is 1024.
    EXPECT_EQ(hle_fiber_stack_kb(), 256u);
    unsetenv("PSX_FIBER_STACK_KB");
    hle_scheduler_reread_switches();
    EXPECT_EQ(hle_fiber_stack_kb(), 1024u);
}

namespace {
void restore_sentinel(void *p) {
    auto *c = (CpuContext *)p;
    // Planted directly in the resume slot, so it is the restore, not a save, that has to catch it.
    mem_raw_write32(kTcbA + 0x88, GUEST_EPC_SENTINEL);
    restore_context_from_tcb(c, kTcbA);
}
}  // namespace

TEST_F(SchedTest, SentinelResumeInATcbIsFatal) {
    EXPECT_TRUE(exec_ends_fatal(restore_sentinel, &ctx));
    EXPECT_EQ(exec_test_fatal_text,
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x80007100 resume PC (restore_context_from_tcb)");
}

// The stop must end the whole run, not just B's fiber: neither B's code after the call nor A's
// code after its ChangeThread may log anything.
TEST_F(SchedTest, StopRequestedOnAThreadFiberEndsTheRun) {
    prepare_fiber_switch();
    // B stops the machine from its own fiber.
    put_code(kThreadB, {mark(2), {JAL(0x80022000), NOP}, mark(4), {JR(0), NOP}});
    arm_stop_call();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(hle_state, (uint32_t)HLE_STATE_STOPPED);
    EXPECT_EQ(mem_raw_read32(kLog + 0x100), 2u);
    EXPECT_EQ(mem_raw_read32(kLog + 0x104), 0u) << "B did not go on";
    EXPECT_EQ(mem_raw_read32(kLog + 4), 0u) << "A did not go on";
    hle_clear_stop();
}

// ---- the restore trace ----

namespace {
// Arms the trace for one scope. The destructor disarms it even when a failed ASSERT leaves the
// test early, so later tests start with the trace off.
struct RestoreTraceArmed {
    RestoreTraceArmed() { cpu_restore_trace_set_armed(true); }
    ~RestoreTraceArmed() { cpu_restore_trace_reset(); }
};
// Walks from record 0 and dereferences each one, so it is valid only while nothing has been
// overwritten, that is, up to CPU_RESTORE_TRACE_CAPACITY records.
std::vector<std::pair<uint32_t, uint32_t>> kinds_and_targets() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (uint64_t s = 0; s < cpu_restore_trace_total(); ++s) v.push_back({cpu_restore_trace_at(s)->kind, cpu_restore_trace_at(s)->target});
    return v;
}
}  // namespace

// A switch asked by ChangeThread leaves by the scheduler's jump and the
// target's context is restored there (an escape); the first start and the
// hand-back to the switched-away thread restore without a jump (resumes).
TEST_F(SchedTest, RestoreTraceTellsEscapesFromResumes) {
    RestoreTraceArmed armed;
    prepare_thread_b(kLog + 0x100);
    // The JAL is the sixth word, at offset 20, so its return address is offset 28, or 0x8002001C.
    // The third record's target is checked against that.
    put_code(kThreadA, {mark(1), {LUI(5, kTcbB >> 16), ORI(5, 5, kTcbB & 0xFFFF), JAL(kStub), NOP}, mark(3),
                        {JR(0), NOP}});
    put_code(kThreadB, {mark(2), {LUI(5, kTcbA >> 16), ORI(5, 5, kTcbA & 0xFFFF), JAL(kStub), NOP}, mark(4),
                        {JR(0), NOP}});
    mem_raw_write32(kTcbA + 0x88, kThreadA);
    mem_raw_write32(kTcbA + 0x08 + 4 * 23, kLog);
    mem_raw_write32(kTcbA + 0x08 + 4 * 29, 0x801FF000);
    // Each record carries the frame number; a nonzero value shows that it is really copied. The
    // counter is global, so it is set back to 0 at the end.
    host_frame_counter = 12;
    hle_scheduler_run(&ctx);
    using P = std::pair<uint32_t, uint32_t>;
    // In order: A's first start, A to B, B to A, then the hand-back to B after A ends.
    EXPECT_EQ(kinds_and_targets(), (std::vector<P>{{CPU_RESTORE_RESUME, kTcbA},
                                                   {CPU_RESTORE_ESCAPE, kTcbB},
                                                   {CPU_RESTORE_ESCAPE, kTcbA},
                                                   {CPU_RESTORE_RESUME, kTcbB}}));
    const CpuRestoreRecord *first = cpu_restore_trace_at(0), *to_b = cpu_restore_trace_at(1);
    EXPECT_EQ(first->jmp, kThreadA);
    EXPECT_EQ(to_b->jmp, kThreadB);
    EXPECT_EQ(to_b->sp, 0x801FE000u) << "the registers are the restored thread's";
    EXPECT_EQ(to_b->frame, 12u);
    EXPECT_EQ(to_b->in_exc, 0u);
    // A resumes after its call of the stub: the saved return address.
    EXPECT_EQ(cpu_restore_trace_at(2)->jmp, kThreadA + 4 * 7);
    EXPECT_STREQ(cpu_restore_kind_name(to_b->kind), "restore_escape");
    host_frame_counter = 0;
}

// Without a thread table ChangeThread returns from the exception in place.
TEST_F(SchedTest, RestoreTraceRecordsAReturnWithoutAThreadTable) {
    RestoreTraceArmed armed;
    put(0x108, {0});
    ctx.gpr[4] = 3;
    ctx.pc = 0x80020010;
    // Differs from pc so that the record's two addresses can be told apart: cpu_pc is where the
    // call was made, jmp is where execution returns.
    ctx.cop0[14] = 0x80020044;
    ctx.cop0[12] = 0x0000040C;
    EXPECT_EQ(hle_syscall(&ctx), 1);
    ASSERT_EQ(cpu_restore_trace_total(), 1u);
    const CpuRestoreRecord *r = cpu_restore_trace_at(0);
    EXPECT_EQ(r->kind, uint32_t(CPU_RFE_RESUME));
    EXPECT_EQ(r->cpu_pc, 0x80020010u);
    EXPECT_EQ(r->jmp, 0x80020044u);
    // 0x0C shifted right by two is 0x03; a record taken before the pop would show 0x0C.
    EXPECT_EQ(r->sr & 0x3F, 0x03u) << "recorded after the status pop";
}

TEST(RestoreTrace, OffByDefaultThenKeepsTheNewestRecords) {
    cpu_restore_trace_reset();
    CpuContext c{};
    cpu_restore_trace_note(&c, CPU_RFE_RESUME, 1, 2, 3);
    EXPECT_EQ(cpu_restore_trace_total(), 0u) << "disarmed: nothing recorded, nothing allocated";
    EXPECT_EQ(cpu_restore_trace_at(0), nullptr);
    ASSERT_TRUE(cpu_restore_trace_set_armed(true));
    // Three records more than fit, so sequence numbers 0 to 2 are overwritten and 3 is the oldest
    // left. The kinds cycle through 1 to 4.
    for (uint32_t i = 0; i < CPU_RESTORE_TRACE_CAPACITY + 3; ++i) cpu_restore_trace_note(&c, 1 + i % 4, i, i, 0);
    EXPECT_EQ(cpu_restore_trace_total(), uint64_t(CPU_RESTORE_TRACE_CAPACITY) + 3);
    EXPECT_EQ(cpu_restore_trace_at(2), nullptr) << "overwritten";
    ASSERT_NE(cpu_restore_trace_at(3), nullptr);
    EXPECT_EQ(cpu_restore_trace_at(3)->cpu_pc, 3u);
    EXPECT_EQ(cpu_restore_trace_at(CPU_RESTORE_TRACE_CAPACITY + 2)->seq, uint64_t(CPU_RESTORE_TRACE_CAPACITY) + 2);
    // Clearing drops the records but leaves the trace armed, while the reset at the end also
    // disarms it.
    cpu_restore_trace_clear();
    EXPECT_EQ(cpu_restore_trace_total(), 0u);
    EXPECT_TRUE(cpu_restore_trace_armed());
    struct Case {
        uint32_t kind;
        const char *name;
    } names[] = {{1, "restore_escape"}, {2, "rfe_escape"}, {3, "restore_resume"}, {4, "rfe_resume"}, {0, "unknown"}, {5, "unknown"}};
    // Kinds 0 and 5 lie just outside the valid range and must give a name, not a null pointer or a
    // read past a table.
    for (const Case &n : names) EXPECT_STREQ(cpu_restore_kind_name(n.kind), n.name);
    cpu_restore_trace_reset();
    EXPECT_FALSE(cpu_restore_trace_armed());
}
