// Uncompiled-code runner and interpreter calls into compiled code, with a
// small table of fake compiled functions standing in for generated code.
#include <cstdlib>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/diag/exec_diag.h"
#include "core/exec/interp_calls.h"
#include "core/exec/func_hooks.h"
#include "core/exec/interp_runner.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {

constexpr uint32_t kCompiled = 0x80025000;  // a "generated" function in the game text
constexpr uint32_t kBadSp = 0x80025100;     // one that returns with another stack pointer
std::vector<uint8_t> text_copy;
int compiled_calls;

void compiled_fn(CpuContext *c) {
    compiled_calls++;
    c->gpr[2] = 0xC0DE;
    c->pc = 0;  // returned to its caller
}
void bad_sp_fn(CpuContext *c) {
    compiled_calls++;
    c->gpr[29] += 16;
    c->pc = 0;
}
const CodeRange kRunnerRange{kCompiled, 0x100};
const CodeRange kBadRange{kBadSp, 0x100};
const MainExeRow kRunnerRows[] = {{kCompiled, 0, compiled_fn, &kRunnerRange, 1}, {kBadSp, 0, bad_sp_fn, &kBadRange, 1}};
const MainExeRow *runner_find_row(uint32_t pc) {
    for (const MainExeRow &r : kRunnerRows)
        if (r.pc == pc) return &r;
    return nullptr;
}

}  // namespace

class RunnerTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        // The game text 0x20000..0x30000 as loaded, registered as reference.
        text_copy.assign(0x10000, 0);
        for (uint32_t i = 0; i < 0x10000; i += 4) mem_raw_write32(0x80020000 + i, 0);
        put(kCompiled, {JR(31), NOP});
        put(kBadSp, {JR(31), NOP});
        for (uint32_t i = 0; i < 0x10000; i++) text_copy[i] = (uint8_t)mem_raw_read8(0x80020000 + i);
        mem_text_image_set(0x20000, text_copy.data(), 0x10000);
        main_exe_find = runner_find_row;
        compiled_calls = 0;
        ctx.gpr[29] = 0x801FF000;
    }
    void TearDown() override {
        main_exe_find = nullptr;
        unsetenv("PSX_RECURSION_LIMIT");
        unsetenv("PSX_MIXED_STACK_KB");
        unsetenv("PSX_MIXED_OWNER");
        unsetenv("PSX_FORCE_INTERP");
        code_pages_reread_switches();
        ExecTest::TearDown();
    }
};

TEST_F(RunnerTest, JalIntoCompiledCodeResumesInterpretingAfterTheCall) {
    const uint32_t f = 0x800A0000;  // interpreted (above the overlay floor)
    put(f, {JAL(kCompiled), NOP, ADDIU(3, 2, 1)});
    ctx.gpr[31] = 0x12345678;
    uint32_t next = 0;
    EXPECT_EQ(step(f, &next), 0);
    EXPECT_EQ(next, f + 8);
    EXPECT_EQ(compiled_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 0xC0DEu);
    EXPECT_EQ(interp_unwind_pending, 0);
}

TEST_F(RunnerTest, CompiledCalleeReturningWithAnotherStackStartsAnUnwind) {
    const uint32_t f = 0x800A0000;
    put(f, {JAL(kBadSp), NOP});
    uint32_t next = 0;
    uint64_t started = interp_unwinds_started;
    EXPECT_EQ(step(f, &next), 1);
    EXPECT_EQ(ctx.pc, f + 8) << "continues at r31 through the dispatcher";
    EXPECT_EQ(interp_unwind_pending, 1);
    EXPECT_EQ(interp_unwinds_started, started + 1);
    // The frame whose return and stack match catches it.
    ctx.gpr[29] -= 16;
    EXPECT_EQ(cpu_interp_return_check(&ctx, f + 8, ctx.gpr[29]), 0);
    EXPECT_EQ(interp_unwind_pending, 0);
    EXPECT_EQ(interp_unwinds_caught, 1u);
}

TEST_F(RunnerTest, JalToInterpretedCodeIsAPlainJump) {
    const uint32_t f = 0x800A0000, g = 0x800A1000;
    put(f, {JAL(g), NOP});
    put(g, {ADDIU(2, 0, 1)});
    uint32_t next = 0;
    EXPECT_EQ(step(f, &next), 1);
    EXPECT_EQ(ctx.pc, g);
    EXPECT_EQ(ctx.gpr[31], f + 8);
}

TEST_F(RunnerTest, MixedStackLimit) {
    setenv("PSX_MIXED_STACK_KB", "10", 1);
    interp_calls_reset();
    EXPECT_EQ(interp_mixed_stack_limit(), 64u * 1024);
    unsetenv("PSX_MIXED_STACK_KB");
    interp_calls_reset();
    EXPECT_EQ(interp_mixed_stack_limit(), 700u * 1024);
    EXPECT_GT(interp_host_stack_used(), 0u);
}

TEST_F(RunnerTest, JalrInsideTheTraceWindowRecordsOnePerExecution) {
    const uint32_t f = 0x800A0000;
    put(f, {JALR(31, 8), NOP});
    ctx.gpr[8] = kCompiled;
    callret_lo = f;
    callret_hi = f + 4;
    uint64_t total = callret_ring_total();
    uint32_t next;
    step(f, &next);
    step(f, &next);
    ASSERT_EQ(callret_ring_total(), total + 2);
    const CallretRecord *r = callret_ring_at(total + 1);
    EXPECT_EQ(r->outcome, 5u) << "static call returned properly";
    EXPECT_EQ(r->target, kCompiled);
    EXPECT_EQ(r->v0_a, 0xC0DEu);
    callret_lo = callret_hi = 0;
    step(f, &next);
    EXPECT_EQ(callret_ring_total(), total + 2) << "disarmed: no record";
}

TEST_F(RunnerTest, RewrittenPageIsInterpretedUntilAJumpReachesCompiledCode) {
    // The guest writes code into the text page 0x26000; the page turns
    // different from the reference, so it is interpreted.
    const uint32_t p = 0x80026000;
    put(p, {ADDIU(4, 0, 9), JMP(kCompiled), NOP});
    ctx.gpr[31] = 0;
    cpu_dispatch(&ctx, p);
    EXPECT_EQ(ctx.gpr[4], 9u);
    EXPECT_EQ(compiled_calls, 1) << "the jump target ran compiled";
}

// The dispatcher remembers that a compiled function's code is clean and
// answers later dispatches from that memory; whatever rewrites a word of the
// function (a guest store, the host's store, a DMA transfer) makes the next
// dispatch check again and interpret it.
TEST_F(RunnerTest, AKeptVerdictOnCompiledCodeEndsWithAnyWriterOfItsCode) {
    struct Case {
        const char *name;
        void (*change)(CpuContext *c);
    };
    const Case cases[] = {
        {"a guest store",
         [](CpuContext *c) {
             const uint32_t at = 0x80040000u;
             const uint32_t prog[] = {LUI(8, kCompiled >> 16), ADDIU(9, 0, 0x1234), SW(9, (kCompiled & 0xFFFF) + 0x10, 8),
                                      JR(31), NOP};
             for (uint32_t i = 0; i < 5; i++) mem_raw_write32(at + 4 * i, prog[i]);
             c->gpr[31] = 0;
             cpu_dispatch(c, at);
         }},
        {"the host's store", [](CpuContext *) { mem_raw_write32(kCompiled + 0x10, 0x1234); }},
        {"a DMA transfer (one ordering-table word)",
         [](CpuContext *) {
             mem_write32(0x1F8010F0u, 0x08000000u);
             mem_write32(0x1F8010E0u, (kCompiled & 0x1FFFFFFFu) + 0x10);
             mem_write32(0x1F8010E4u, 1);
             mem_write32(0x1F8010E8u, 0x11000002u);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        for (int round = 0; round < 3; round++) {
            ctx.gpr[31] = 0;
            cpu_dispatch(&ctx, kCompiled);
        }
        EXPECT_EQ(compiled_calls, 3) << "clean: the compiled function ran";
        EXPECT_GT(cpu_static_main_row_memo_hits(), 0u) << "the later dispatches were answered from memory";
        k.change(&ctx);
        EXPECT_NE(mem_raw_read32(kCompiled + 0x10), 0u) << "the writer changed the function's code";
        ctx.gpr[31] = 0;
        ctx.gpr[2] = 0;
        cpu_dispatch(&ctx, kCompiled);
        EXPECT_EQ(compiled_calls, 3) << "the changed function was interpreted";
        EXPECT_EQ(ctx.gpr[2], 0u);
    }
}

TEST_F(RunnerTest, CleanGameWordOutsideTheMainTextIsNotInterpretedUntilItsPageIsDirty) {
    overlay_region_floor = 0x1F0000;  // a large game: its text reaches past the main table's window
    mem_raw_write32(0x80100000, ADDIU(2, 0, 3));
    mem_raw_write32(0x80100004, JR(0));
    mem_raw_write32(0x80100008, NOP);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x80100000, 0), 0) << "trusted to compiled code, which has none";
    mem_mark_dirty_range(0x100000, 4);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x80100000, 0), 1);
    EXPECT_EQ(ctx.gpr[2], 3u);
}

TEST_F(RunnerTest, RunawayLoopReturnsToTheDispatcherAfterTheGuard) {
    interp_instruction_guard = 5000;
    const uint32_t loop = 0x800A0000;
    put(loop, {ADDIU(2, 2, 1), BEQ(0, 0, -2), NOP});
    uint64_t yields = interp_runner_stats.guard_yields;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, loop, 0), 1);
    EXPECT_EQ(interp_runner_stats.guard_yields, yields + 1);
    EXPECT_EQ(ctx.pc & ~4u, loop) << "control goes back at the loop's next address";
    EXPECT_STREQ(interp_abort_latch.reason, "instruction guard");
}

// A jump from interpreted code to a compiled entry hands the run back to
// the dispatcher, which starts the compiled function. Under forced
// interpretation no compiled game code can run, so the run goes on through
// the entry as it would with no table installed, and the instructions it
// runs are counted in the same run.
TEST_F(RunnerTest, ForcedInterpretationRunsThroughCompiledEntriesAsIfNoTableWereInstalled) {
    const uint32_t kernel = 0x800A0000;
    put(kernel, {JR(8), NOP});
    struct Case {
        bool forced;
        bool table;
        uint32_t pc_after;
        uint64_t insns;
    };
    const Case cases[] = {
        {false, true, kCompiled, 2},  // handed back at the entry
        {true, true, 0, 4},           // the entry's JR(31), NOP ran too; r31 = 0 ends the run
        {true, false, 0, 4},          // the same with no table
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "forced " << k.forced << ", table " << k.table);
        if (k.forced) setenv("PSX_FORCE_INTERP", "1", 1);
        else unsetenv("PSX_FORCE_INTERP");
        code_pages_reread_switches();
        main_exe_find = k.table ? runner_find_row : nullptr;
        ctx.gpr[8] = kCompiled;
        ctx.gpr[31] = 0;
        const uint64_t before = interp_insn_count;
        EXPECT_EQ(cpu_run_uncompiled(&ctx, kernel, 0), 1);
        EXPECT_EQ(ctx.pc, k.pc_after);
        EXPECT_EQ(interp_insn_count - before, k.insns);
        EXPECT_EQ(compiled_calls, 0);
    }
    unsetenv("PSX_FORCE_INTERP");
    code_pages_reread_switches();
}

// Kernel calls made by interpreted code reach the dispatcher and with it the
// kernel-call tier: a jump to 0xB0 through a register (the usual call
// wrapper), a JAL to 0xB0, which runs nested and continues after the call,
// and a JAL to a word no code starts with, which runs nested as well.
// Kernel code itself hands every jump back.
namespace {
int tier_calls;
uint32_t tier_phys, tier_r9;
int tier_take(CpuContext *c, uint32_t phys) {
    if (phys != 0xB0 && phys != 0xA0200) return 0;
    tier_calls++;
    tier_phys = phys;
    tier_r9 = c->gpr[9];
    return 1;
}
}  // namespace

TEST_F(RunnerTest, KernelCallsFromInterpretedCodeReachTheKernelTier) {
    const uint32_t f = 0x800A0000, wrapper = 0x800A0100, odd = 0x800A0200;
    put(wrapper, {ADDIU(10, 0, 0xB0), JR(10), ADDIU(9, 0, 0x3D)});
    mem_raw_write32(odd, 0xFFFFFFFFu);
    struct Case {
        const char *name;
        std::vector<uint32_t> code;
        uint32_t phys;
    };
    const Case cases[] = {
        {"a jump through the call wrapper", {JAL(wrapper), NOP, ADDIU(3, 0, 7), JR(0), NOP}, 0xB0},
        {"a JAL to 0xB0", {JAL(0x800000B0), ADDIU(9, 0, 0x3D), ADDIU(3, 0, 7), JR(0), NOP}, 0xB0},
        {"a JAL to a word no code starts with", {JAL(odd), ADDIU(9, 0, 0x3D), ADDIU(3, 0, 7), JR(0), NOP}, 0xA0200},
    };
    dispatch_kernel_tier_cb = tier_take;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (size_t i = 0; i < k.code.size(); i++) mem_raw_write32(f + 4 * uint32_t(i), k.code[i]);
        mem_mark_dirty_range(f & 0x1FFFFFFF, 0x20);
        tier_calls = 0;
        tier_phys = tier_r9 = 0;
        ctx.gpr[3] = ctx.gpr[9] = 0;
        ctx.gpr[31] = 0;
        cpu_dispatch(&ctx, f);
        EXPECT_EQ(tier_calls, 1) << "the tier saw the call";
        EXPECT_EQ(tier_phys, k.phys);
        EXPECT_EQ(tier_r9, 0x3Du) << "with the function number of the delay slot";
        EXPECT_EQ(ctx.gpr[3], 7u) << "the caller went on after the call";
    }
    // Kernel code returns to the dispatcher at its first jump.
    const uint32_t kernel = 0x80001000;
    put(kernel, {ADDIU(2, 0, 5), JR(8), NOP, ADDIU(2, 0, 6)});
    ctx.gpr[8] = 0x80001100;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, kernel, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80001100u);
    EXPECT_EQ(ctx.gpr[2], 5u);
    dispatch_kernel_tier_cb = nullptr;
}

TEST_F(RunnerTest, RecursionLimitFloor) {
    setenv("PSX_RECURSION_LIMIT", "8", 1);
    interp_runner_reset();
    EXPECT_EQ(cpu_recursion_limit(), 32u);
}

TEST_F(RunnerTest, AbortOnTheFirstInstructionIsNotHandled) {
    put(0x800A0000, {I(0x13, 0, 0, 0)});
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x800A0000, 0), 0);
    put(0x800A0000, {NOP, I(0x13, 0, 0, 0)});
    uint64_t aborts = interp_runner_stats.aborts;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x800A0000, 0), 1);
    EXPECT_EQ(interp_runner_stats.aborts, aborts + 1);
    EXPECT_EQ(ctx.pc, 0u);
}

// The per-pc table counts each start pc's runs, the instructions they ran,
// the entries and the caller's ra at the last entry.
TEST_F(RunnerTest, PerPcTableCountsRunsAndTheirInstructions) {
    const uint32_t fn = 0x800A0000;
    put(fn, {ADDIU(2, 0, 3), JR(0), NOP});
    auto find = [](uint32_t pc) -> const InterpPcStat * {
        for (uint32_t slot = 0; slot < INTERP_PC_STAT_SLOTS; ++slot) {
            const InterpPcStat *e = cpu_interp_pc_stat(slot);
            if (!e) return nullptr;
            if (e->pc == pc) return e;
        }
        return nullptr;
    };
    ctx.gpr[31] = 0x80011110u;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn, 0), 1);
    ctx.gpr[31] = 0x80022220u;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn, 0), 1);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn + 4, 0), 1);
    const InterpPcStat *a = find(fn), *b = find(fn + 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->hits, 2u);
    EXPECT_EQ(a->insns, 6u) << "three instructions a run";
    EXPECT_EQ(a->entries, 2u);
    EXPECT_EQ(a->caller_ra, 0x80022220u);
    EXPECT_EQ(b->hits, 1u);
    EXPECT_EQ(b->insns, 2u);
    EXPECT_EQ(cpu_interp_pc_stat(INTERP_PC_STAT_SLOTS), nullptr);
    interp_runner_reset();
    EXPECT_EQ(cpu_interp_pc_stat(0), nullptr) << "the reset frees the table";
}

// The debug server's instruction freeze counts the interpreted runs that
// reach its address and raises its flag at the nth.
TEST_F(RunnerTest, InstructionFreezeCountsRunsReachingItsAddress) {
    const uint32_t fn = 0x800A0000;
    put(fn, {ADDIU(2, 0, 3), JR(0), NOP});
    cpu_insn_freeze = CpuInsnFreeze{};
    cpu_insn_freeze.addr = fn & 0x1FFFFFFF;
    cpu_insn_freeze.nth = 2;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn, 0), 1);
    EXPECT_EQ(cpu_insn_freeze.count, 1u);
    EXPECT_EQ(cpu_insn_freeze.frozen, 0);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn + 4, 0), 1);  // another address: not counted
    EXPECT_EQ(cpu_insn_freeze.count, 1u);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, fn, 0), 1);
    EXPECT_EQ(cpu_insn_freeze.count, 2u);
    EXPECT_EQ(cpu_insn_freeze.frozen, 1);
    // The freeze is the function-entry trace's: an armed target entered
    // while frozen is not recorded, and once the flag is rewritten it is.
    EXPECT_EQ(cpu_fntrace_frozen(), 1);
    cpu_fntrace_arm(0x800B0000);
    const uint64_t traced = cpu_fntrace_seq();
    cpu_fntrace_hook(&ctx, 0x800B0000);
    EXPECT_EQ(cpu_fntrace_seq(), traced);
    cpu_insn_freeze.frozen = 0;
    cpu_fntrace_hook(&ctx, 0x800B0000);
    EXPECT_EQ(cpu_fntrace_seq(), traced + 1);
    cpu_fntrace_disarm_all();
    cpu_fntrace_clear();
    cpu_insn_freeze = CpuInsnFreeze{};
}

// The newest block the interpreter runs from modified RAM or from outside
// the compiled text is kept with its entry registers; compiled code and
// clean game text leave no record.
TEST_F(RunnerTest, TheNewestDirtyBlockIsKeptWithItsEntryRegisters) {
    cpu_exec_diag_reset();
    host_frame_counter = 77;
    const uint32_t q = 0x800A0000;  // above the overlay floor
    put(q, {ADDIU(4, 0, 9), JR(0), NOP});
    ctx.gpr[31] = 0x80011110u;
    ctx.gpr[5] = 0x55u;
    ctx.gpr[10] = 0xAAu;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, q, 0), 1);
    ASSERT_EQ(cpu_dirty_block_total, 1u);
    const CpuDirtyBlockRecord first = cpu_dirty_block_last;
    EXPECT_EQ(first.seq, 0u);
    EXPECT_EQ(first.target, q);
    EXPECT_EQ(first.ra, 0x80011110u);
    EXPECT_EQ(first.a0, 0u) << "registers at entry, before the block ran";
    EXPECT_EQ(ctx.gpr[4], 9u);
    EXPECT_EQ(first.a1, 0x55u);
    EXPECT_EQ(first.t2, 0xAAu);
    EXPECT_EQ(first.frame, 77u);

    compiled_calls = 0;
    cpu_dispatch(&ctx, kCompiled);
    EXPECT_EQ(compiled_calls, 1);
    EXPECT_EQ(cpu_dirty_block_total, 1u) << "compiled code is no dirty block";

    overlay_region_floor = 0x1F0000;  // game text reaches past the main table's window
    mem_raw_write32(0x80100000, ADDIU(2, 0, 3));
    mem_raw_write32(0x80100004, JR(0));
    mem_raw_write32(0x80100008, NOP);
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x80100000, 0), 0);
    EXPECT_EQ(cpu_dirty_block_total, 1u) << "clean game text";
    mem_mark_dirty_range(0x100000, 4);
    host_frame_counter = 78;
    EXPECT_EQ(cpu_run_uncompiled(&ctx, 0x80100000, 0), 1);
    EXPECT_EQ(cpu_dirty_block_total, 2u);
    EXPECT_EQ(cpu_dirty_block_last.seq, 1u);
    EXPECT_EQ(cpu_dirty_block_last.target, 0x80100000u);
    EXPECT_EQ(cpu_dirty_block_last.frame, 78u);
    host_frame_counter = 0;
    cpu_exec_diag_reset();
}
