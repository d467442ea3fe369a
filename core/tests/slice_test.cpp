// Precise slices: the decision at the head of a compiled block and the
// interpreter run that replaces the block, on hand-written code in the game
// text with a small fake table of compiled rows.
#include <cstdlib>
#include <string>

#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp_runner.h"
#include "core/exec/slice.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {

constexpr uint32_t kBlock = 0x80040000;  // clean game text without a row
constexpr uint32_t kRow = 0x80041000;    // a compiled-table row
// Sixteen bytes are four instructions, so a slice of kBlock that stops here leaves r8 at 4, while
// one that runs through to the JR leaves it at 8.
constexpr uint32_t kFallRow = kBlock + 16;  // a row the block runs into without a transfer
constexpr uint32_t kLoop = 0x80050000;   // clean text without a row
constexpr uint32_t kHandler = 0x80050800;

void no_fn(CpuContext *) {}
const CodeRange kRange{kRow, 0x100};
// The lookup compares only the pc, so both rows can share one range and an empty function: the
// tests observe where a slice stops, not what a row does.
const MainExeRow kRows[] = {{kRow, 0, no_fn, &kRange, 1}, {kFallRow, 0, no_fn, &kRange, 1}};
const MainExeRow *find_row(uint32_t pc) {
    for (const MainExeRow &r : kRows)
        if (r.pc == pc) return &r;
    return nullptr;
}

uint32_t to_next_event;
uint32_t fake_cdrom_distance(uint32_t) { return to_next_event; }

// The guest handler stand-in: counts runs, remembers EPC and r8 as it was
// when the interrupt was taken, and returns to `handler_return` (EPC when 0).
int handler_runs;
// Zero in handler_return means resume at EPC. With the two flags below, it steers the handler from
// a test body; SetUp puts all three back so that no test inherits them.
uint32_t handler_epc, handler_r8, handler_return;
bool handler_acks, handler_unwinds;
void fake_handler(CpuContext *c, uint32_t handler) {
    EXPECT_EQ(handler, kHandler);
    handler_runs++;
    handler_epc = c->cop0[COP0_EPC];
    handler_r8 = c->gpr[8];
    if (handler_acks) irq_stat = 0;
    if (handler_unwinds) interp_unwind_pending = 1;
    // Bits 2 to 5 move down to bits 0 to 3, while bits 4 and 5 keep their values. Exception entry
    // turns 0x401 into 0x404 and this line makes it 0x401 again, so interrupts are enabled once
    // more when the handler has returned.
    c->cop0[COP0_SR] = (c->cop0[COP0_SR] & ~0xFu) | ((c->cop0[COP0_SR] >> 2) & 0xFu);  // as RFE
    irq_handler_done(false);
    c->pc = handler_return ? handler_return : handler_epc;
}

// SetUp and TearDown both clear exactly this list. A switch that a test sets but that is not named
// here would leak into the next test.
const char *const kSwitches[] = {"PSX_PRECISE_SLICE", "PSX_PRECISE_ALWAYS", "PSX_PRECISE_MARGIN"};

}  // namespace

// Gives each test the same start: no precise switches set, two compiled rows, no event near, a
// fake handler behind the exception vector and a ten-instruction block at kBlock. Some tests call
// TearDown and SetUp themselves inside a loop, so the pair must stay repeatable within one test.
class SliceTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        // The variables are removed before the reread below, because the switches are cached: a
        // value from the shell that started the tests would otherwise stay in force.
        for (const char *s : kSwitches) unsetenv(s);
        cpu_slice_reset();
        cpu_slice_reread_switches();
        exec_layout = exec_layout_defaults();
        main_exe_find = find_row;
        interp_unwind_pending = 0;
        to_next_event = 0xFFFFFFFFu;
        core_services.cdrom_cycles_to_event = fake_cdrom_distance;
        irq_engine_hooks.run_handler = fake_handler;
        // These two words at the exception vector build the handler address in r26: 0x80050000
        // plus 0x0800. The low half is below 0x8000, so the sign extension of ADDIU does not
        // disturb the upper half.
        put(0x80000080, {LUI(26, kHandler >> 16), ADDIU(26, 26, kHandler & 0xFFFF)});
        handler_runs = 0;
        handler_epc = handler_r8 = handler_return = 0;
        handler_acks = true;
        handler_unwinds = false;
        // A block of 10 instructions: eight increments of r8, then a return
        // to a compiled row through r31.
        put(kBlock, {ADDIU(8, 8, 1), ADDIU(8, 8, 1), ADDIU(8, 8, 1), ADDIU(8, 8, 1), ADDIU(8, 8, 1), ADDIU(8, 8, 1),
                     ADDIU(8, 8, 1), ADDIU(8, 8, 1), JR(31), NOP});
        ctx.gpr[31] = kRow;
    }
    void TearDown() override {
        for (const char *s : kSwitches) unsetenv(s);
        cpu_slice_reset();
        cpu_slice_reread_switches();
        main_exe_find = nullptr;
        interp_unwind_pending = 0;
        ExecTest::TearDown();
    }
    // A null value removes the variable, so a table row can tell an absent switch from one that
    // has a value.
    static void set(const char *name, const char *value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // An interrupt line pending and enabled in I_MASK and SR.
    void make_deliverable() {
        irq_raise(IRQ_VBLANK, 0);
        irq_mask = 1;
        // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line. The raised
        // line, its I_MASK bit and both SR bits are needed together; without one of them nothing
        // is deliverable.
        ctx.cop0[COP0_SR] = 0x401;
    }
};

// A block slices when the next event lies within its 10 cycles plus the margin: with margin 5, a
// distance of 15 slices and 16 does not. The always switch, force and a deliverable interrupt each
// slice with no event near. A running handler or an active slice still gives 0 with always and
// force both set.
TEST_F(SliceTest, DecisionTable) {
    struct Case {
        const char *what;
        const char *slice, *always, *margin;
        uint32_t to_next, force;
        bool deliverable, in_handler, active;
        int expect;
    };
    const Case cases[] = {
        {"slices off", nullptr, "1", nullptr, 0, 1, true, false, false, 0},
        {"off unless the value starts with 1", "yes", nullptr, nullptr, 0, 1, false, false, false, 0},
        {"no margin: 11 cycles left runs compiled", "1", nullptr, nullptr, 11, 0, false, false, false, 0},
        {"no margin: 10 cycles left slices", "1", nullptr, nullptr, 10, 0, false, false, false, 1},
        {"no margin: event due now slices", "1", nullptr, nullptr, 0, 0, false, false, false, 1},
        {"negative margin counts as 0 (compiled)", "1", nullptr, "-5", 11, 0, false, false, false, 0},
        {"negative margin counts as 0 (slice)", "1", nullptr, "-5", 10, 0, false, false, false, 1},
        {"margin 5: 16 left runs compiled", "10", nullptr, "5", 16, 0, false, false, false, 0},
        {"margin 5: 15 left slices", "1", nullptr, "5", 15, 0, false, false, false, 1},
        {"huge margin saturates", "1", nullptr, "0xFFFFFFFFFF", 0xFFFFFFFFu, 0, false, false, false, 1},
        {"always slices every block", "1", "1", nullptr, 0xFFFFFFFFu, 0, false, false, false, 1},
        {"always needs a leading 1", "1", "2", nullptr, 0xFFFFFFFFu, 0, false, false, false, 0},
        {"force slices", "1", nullptr, nullptr, 0xFFFFFFFFu, 1, false, false, false, 1},
        {"deliverable interrupt slices", "1", nullptr, nullptr, 0xFFFFFFFFu, 0, true, false, false, 1},
        {"nested handler never slices", "1", "1", nullptr, 0, 1, true, true, false, 0},
        {"no slice inside a slice", "1", "1", nullptr, 0, 1, false, false, true, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // All rows share one test body, so the fixture is rebuilt by hand here; otherwise the
        // counters, r8 and the switches of one row would show up in the next.
        TearDown();
        SetUp();
        set("PSX_PRECISE_SLICE", k.slice);
        set("PSX_PRECISE_ALWAYS", k.always);
        set("PSX_PRECISE_MARGIN", k.margin);
        // Must follow the three set calls, since the slice switch is read here and later changes
        // of the environment are not seen.
        cpu_slice_init();
        to_next_event = k.to_next;
        if (k.deliverable) make_deliverable();
        irq_handler_active = k.in_handler;
        interp_slice_active = k.active ? 1 : 0;
        // A marker address that is neither the block nor a row. The block address goes in as an
        // argument, so on a refusal this value must survive.
        ctx.pc = 0x12345678;
        const uint64_t insns = interp_insn_count;

        int r = cpu_slice_check(&ctx, kBlock, 10, k.force);
        EXPECT_EQ(r, k.expect);
        // The expected result doubles as the expected count, because the counters start from zero
        // in each row.
        EXPECT_EQ(slice_report.slice_fired, uint64_t(k.expect));
        if (k.expect && k.deliverable) {
            EXPECT_EQ(ctx.pc, kFallRow) << "after a delivery the first row ends the slice";
            EXPECT_EQ(ctx.gpr[8], 4u);
        } else if (k.expect) {
            EXPECT_EQ(ctx.pc, kRow) << "the block ran to its return";
            EXPECT_EQ(ctx.gpr[8], 8u);
        }
        if (k.expect) {
            EXPECT_EQ(slice_report.slice_entry_deliverable, k.deliverable ? 1u : 0u);
            EXPECT_EQ(slice_report.slice_irq_taken, k.deliverable ? 1u : 0u);
        } else {
            EXPECT_EQ(ctx.pc, 0x12345678u) << "nothing touched";
            EXPECT_EQ(ctx.gpr[8], 0u);
            EXPECT_EQ(interp_insn_count, insns);
        }
        // A slice puts the flag back as it found it, and the refusal inside an active slice must
        // leave it at 1.
        EXPECT_EQ(interp_slice_active, k.active ? 1u : 0u);
        // Cleared by hand so that the nested-handler row does not carry its flag into the next
        // rebuild.
        irq_handler_active = false;
    }
}

TEST_F(SliceTest, InitReadsTheSwitchOnce) {
    set("PSX_PRECISE_SLICE", "1");
    cpu_slice_init();
    EXPECT_EQ(slice_mode, 1u);
    set("PSX_PRECISE_SLICE", "0");
    EXPECT_EQ(slice_mode, 1u) << "fixed until the next start-up";
    cpu_slice_init();
    EXPECT_EQ(slice_mode, 0u);
    set("PSX_PRECISE_SLICE", "");
    cpu_slice_init();
    EXPECT_EQ(slice_mode, 0u);
    // Both calls to this entry pass force as 1, so the 0 here and the 1 further down differ
    // through the switch alone.
    EXPECT_EQ(cpu_slice_check_if_enabled(&ctx, kBlock, 10, 1), 0);
    EXPECT_EQ(slice_report.slice_fired, 0u);
    set("PSX_PRECISE_SLICE", "1");
    cpu_slice_init();
    EXPECT_EQ(cpu_slice_check_if_enabled(&ctx, kBlock, 10, 1), 1);
    EXPECT_EQ(slice_report.slice_fired, 1u);
}

// A pc is dispatchable when it has a compiled row or does not lie in clean game text. Only clean
// text without a row gives 0, and the segment bits of the address make no difference.
TEST_F(SliceTest, DispatchablePcs) {
    // The range is given as a physical address; the table below asks for the same page as
    // 0x80060000.
    mem_mark_dirty_range(0x60000, 4);
    const struct {
        uint32_t pc;
        int expect;
    } cases[] = {
        {kBlock, 0},       // clean text, no row: only the interpreter can resume here
        {kBlock + 4, 0},   // KSEG0 ..
        {0x00040004, 0},   // .. and KUSEG of the same word
        {kRow, 1},         // a compiled row
        {kFallRow, 1},
        {0x80060000, 1},   // dirty page
        {0x800A0000, 1},   // above the overlay floor
        {0x80000500, 1},   // kernel, below the text window
        {0xBFC00000, 1},   // ROM
    };
    for (const auto &k : cases) EXPECT_EQ(cpu_slice_dispatchable(k.pc), k.expect) << std::hex << k.pc;
}

// A row reached by falling through does not end the run, while the same kind of row reached by a
// jump does. That is why r8 gets to 8 here, past kFallRow, and the run stops only at the target of
// JR.
TEST_F(SliceTest, RunInterpretsUntilADispatchablePcAfterATransfer) {
    // A value other than 0 shows at the end that the run restores the phase it found rather than
    // just clearing it.
    cpu_exec_phase = 3;
    cpu_interp_set_active(0);
    ctx.pc = kBlock;
    const uint64_t insns = interp_insn_count;
    cpu_slice_run(&ctx);

    const SliceReport &r = slice_report;
    EXPECT_EQ(ctx.gpr[8], 8u) << "ran through the row at kFallRow: no transfer reached it";
    EXPECT_EQ(ctx.pc, kRow);
    EXPECT_EQ(r.exit_pc, kRow);
    EXPECT_EQ(r.reason, SLICE_END_DISPATCHABLE);
    EXPECT_EQ(r.want, 1u);
    EXPECT_EQ(r.dispatchable, 1u);
    // Clean and inside the text window, so the exit pc counts as dispatchable only through its
    // compiled row.
    EXPECT_EQ(r.dirty, 0u);
    EXPECT_EQ(r.in_text, 1u);
    EXPECT_EQ(r.iter, 9u) << "eight increments and the return with its slot";
    EXPECT_EQ(interp_insn_count, insns + 10) << "the delay slot counts as an instruction";
    EXPECT_EQ(r.slice_block, kBlock);
    EXPECT_EQ(r.slice_first_pc, kBlock);
    EXPECT_EQ(r.slice_first_insn, ADDIU(8, 8, 1));
    EXPECT_EQ(r.slice_irq_taken, 0u);
    // Flags saved and restored around the run.
    EXPECT_EQ(interp_slice_active, 0u);
    EXPECT_EQ(cpu_interp_active(), 0);
    EXPECT_EQ(cpu_exec_phase, 3u);
}

// The handler returns to kBlock, which has no row, so the interpreter goes on from there. Four
// increments later it meets kFallRow and stops, although no jump led to it.
TEST_F(SliceTest, InterruptDeliverableAtTheStartIsTakenBeforeTheFirstInstruction) {
    set("PSX_PRECISE_SLICE", "1");
    cpu_slice_init();
    make_deliverable();
    ASSERT_EQ(cpu_irq_deliverable(&ctx), 1);
    EXPECT_EQ(cpu_slice_check(&ctx, kBlock, 10, 0), 1);

    EXPECT_EQ(handler_runs, 1);
    EXPECT_EQ(handler_epc, kBlock) << "resumes at the block's first instruction";
    EXPECT_EQ(handler_r8, 0u) << "nothing of the block ran before the handler";
    // After a delivery any dispatchable pc ends the slice, even without a transfer.
    EXPECT_EQ(ctx.gpr[8], 4u);
    EXPECT_EQ(ctx.pc, kFallRow);
    const SliceReport &r = slice_report;
    EXPECT_EQ(r.slice_irq_taken, 1u);
    EXPECT_EQ(r.slice_entry_deliverable, 1u);
    EXPECT_EQ(r.slice_committed, kBlock);
    // The fake handler has cleared irq_stat by now, so the bit seen here proves that the report
    // was filled in before the handler ran.
    EXPECT_EQ(r.slice_istat & 1, 1u);
    EXPECT_EQ(r.slice_imask, 1u);
    EXPECT_EQ(r.slice_sr, 0x401u);
    EXPECT_EQ(r.reason, SLICE_END_DISPATCHABLE);
}

// The exit test also runs between the delivery and the first instruction: the handler leaves for
// kRow, so no step is made and r8 stays 0.
TEST_F(SliceTest, HandlerLeavingForADispatchablePcEndsTheSliceAtOnce) {
    make_deliverable();
    handler_return = kRow;
    ctx.pc = kBlock;
    cpu_slice_run(&ctx);
    EXPECT_EQ(handler_runs, 1);
    EXPECT_EQ(ctx.gpr[8], 0u);
    EXPECT_EQ(ctx.pc, kRow);
    EXPECT_EQ(slice_report.reason, SLICE_END_DISPATCHABLE);
    EXPECT_EQ(slice_report.want, 1u);
    EXPECT_EQ(slice_report.iter, 0u);
}

TEST_F(SliceTest, InterruptRaisedInsideTheSliceIsTakenOnceBeforeTheNextInstruction) {
    // The block enables the pending VBlank line in I_MASK half way through.
    put(kBlock, {LUI(9, 0x1F80), SW(10, 0x1074, 9), ADDIU(8, 8, 1), ADDIU(8, 8, 1), JR(31), NOP});
    ctx.gpr[10] = 1;
    irq_raise(IRQ_VBLANK, 0);
    ctx.cop0[COP0_SR] = 0x401;
    // The line stays pending and enabled and SR is restored to 0x401, so a run that delivered on
    // this state alone would enter the handler again before the next instruction.
    handler_acks = false;  // still pending after the handler: no second delivery
    // I_MASK is still 0, so the interrupt cannot be taken at the start and must come from the
    // store to 0x1F801074.
    ASSERT_EQ(cpu_irq_deliverable(&ctx), 0);
    ctx.pc = kBlock;
    cpu_slice_run(&ctx);

    EXPECT_EQ(handler_runs, 1);
    EXPECT_EQ(handler_epc, kBlock + 8) << "taken right after the store";
    EXPECT_EQ(handler_r8, 0u);
    EXPECT_EQ(ctx.gpr[8], 2u);
    // The replaced block has its JR at kBlock + 16, which is kFallRow. The run therefore stops
    // before the jump, with both increments done.
    EXPECT_EQ(ctx.pc, kFallRow) << "the row right after the delivery ends the slice";
    EXPECT_EQ(slice_report.slice_irq_taken, 1u);
    EXPECT_EQ(slice_report.slice_committed, kBlock + 8);
    EXPECT_EQ(slice_report.slice_imask, 1u);
    EXPECT_EQ(slice_report.reason, SLICE_END_DISPATCHABLE);
}

TEST_F(SliceTest, UnwindRaisedByAHandlerEndsTheSlice) {
    // want is 1 only when the delivery happened in the step that ends the slice.
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "delivered before the first instruction" : "delivered after the store");
        TearDown();
        SetUp();
        handler_unwinds = true;
        if (at_start) {
            make_deliverable();
        } else {
            put(kBlock, {LUI(9, 0x1F80), SW(10, 0x1074, 9), ADDIU(8, 8, 1), JR(31), NOP});
            ctx.gpr[10] = 1;
            irq_raise(IRQ_VBLANK, 0);
            ctx.cop0[COP0_SR] = 0x401;
        }
        ctx.pc = kBlock;
        cpu_slice_run(&ctx);
        EXPECT_EQ(handler_runs, 1);
        EXPECT_EQ(slice_report.reason, SLICE_END_UNWIND);
        // A delivery before the first instruction still lets one instruction run before the unwind
        // is seen, hence 1 step and kBlock + 4. After the store the unwind is seen at once, so the
        // count stays at LUI and SW and the pc at kBlock + 8.
        EXPECT_EQ(slice_report.iter, at_start ? 1u : 2u);
        EXPECT_EQ(slice_report.want, at_start ? 0u : 1u);
        EXPECT_EQ(ctx.pc, at_start ? kBlock + 4 : kBlock + 8);
        interp_unwind_pending = 0;
    }
}

TEST_F(SliceTest, StepLimitEndsARunawayLoop) {
    // The branch offset counts words from the delay slot, so -1 leads back to the branch itself.
    // kLoop is clean text without a row, so the step limit is the only way out.
    put(kLoop, {BEQ(0, 0, -1), NOP});
    ctx.pc = kLoop;
    const uint64_t insns = interp_insn_count;
    cpu_slice_run(&ctx);
    const SliceReport &r = slice_report;
    EXPECT_EQ(r.reason, SLICE_END_STEP_LIMIT);
    EXPECT_EQ(r.iter, SLICE_STEP_LIMIT);
    EXPECT_EQ(interp_insn_count, insns + 2 * SLICE_STEP_LIMIT) << "branch and slot per step";
    EXPECT_EQ(ctx.pc, kLoop);
    EXPECT_EQ(r.exit_pc, kLoop);
    EXPECT_EQ(r.dispatchable, 0u);
    EXPECT_EQ(r.want, 0u);
    EXPECT_EQ(interp_slice_active, 0u);
}

TEST_F(SliceTest, UnknownEncodingEndsTheSliceAsAnAbort) {
    put(kBlock, {ADDIU(8, 8, 1), 0xFC000000u, ADDIU(8, 8, 1)});
    ctx.pc = kBlock;
    cpu_slice_run(&ctx);
    EXPECT_EQ(slice_report.reason, SLICE_END_ABORT);
    // The word that cannot be run counts as a step: one for the increment, one for the failure.
    // The second increment is not reached, so r8 stays 1.
    EXPECT_EQ(slice_report.iter, 2u);
    EXPECT_EQ(ctx.pc, kBlock + 4) << "stays at the word the interpreter could not run";
    EXPECT_EQ(ctx.gpr[8], 1u);
}

TEST_F(SliceTest, DiagnosticsLine) {
    ctx.pc = kBlock;
    // The ten instructions of the block bring 100 to 110 in the printed line. The two slice
    // counters keep their seeded values, because a direct cpu_slice_run raises no slice_fired and
    // no interrupt is pending.
    interp_insn_count = 100;
    slice_report.slice_fired = 3;
    slice_report.slice_irq_taken = 2;
    cpu_slice_run(&ctx);
    char line[256];
    cpu_slice_diag_format(line, sizeof line);
    EXPECT_STREQ(line,
                 "quorvanix runtime: [slice diag] slice_fired=3 slice_irq_taken=2 dirty_insns=110 exit_pc=0x80041000 "
                 "reason=1 iter=9 dispatchable=1 dirty=0 in_text=1 want=1\n");
}
