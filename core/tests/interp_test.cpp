// MIPS interpreter: instruction semantics, delay slots, load delay in BIOS
// code, exceptions, COP0 and cycle charging, on hand-assembled words.
#include <cstring>

#include "core/exec/code_pages.h"
#include "core/exec/interp_runner.h"
#include "core/tests/exec_fixture.h"
#include "core/machine/timing_models.h"

using namespace asm_;

namespace {
constexpr uint32_t kGame = 0x80020000;    // game RAM, above the kernel area
constexpr uint32_t kKernel = 0x80001000;  // kernel RAM (below 64 KiB): loads are delayed
}  // namespace

// Adds nothing to ExecTest but a name for the test group. In these tests step returns 0 when
// execution goes on at next, and 1 when something has ended the straight run; after a branch or
// exception the destination is in ctx.pc.
class InterpTest : public ExecTest {};

TEST_F(InterpTest, RegisterGroupAndImmediateArithmetic) {
    struct Case {
        const char *name;
        uint32_t word;
        uint32_t rs, rt;  // values of r8 and r9
        uint32_t expect;  // value of r10
    };
    // Operands sit in r8 and r9 and results go to r10. In the sltiu row the immediate 0xFFFF first
    // becomes 0xFFFFFFFF and is then compared unsigned, so 0x7FFFFFFF is the smaller one; the andi
    // row keeps just the low half, 0x1234.
    const Case cases[] = {
        {"addu wraps", R(8, 9, 10, 0, 0x21), 0xFFFFFFFF, 2, 1},
        {"add overflow wraps without exception", R(8, 9, 10, 0, 0x20), 0x7FFFFFFF, 1, 0x80000000},
        {"sub overflow wraps", R(8, 9, 10, 0, 0x22), 0x80000000, 1, 0x7FFFFFFF},
        {"subu", R(8, 9, 10, 0, 0x23), 5, 7, 0xFFFFFFFE},
        {"and", R(8, 9, 10, 0, 0x24), 0xF0F0, 0xFF00, 0xF000},
        {"or", R(8, 9, 10, 0, 0x25), 0xF0F0, 0xFF00, 0xFFF0},
        {"xor", R(8, 9, 10, 0, 0x26), 0xF0F0, 0xFF00, 0x0FF0},
        {"nor", R(8, 9, 10, 0, 0x27), 0xF0F0, 0xFF00, 0xFFFF000F},
        {"slt signed", R(8, 9, 10, 0, 0x2A), 0xFFFFFFFF, 1, 1},
        {"sltu unsigned", R(8, 9, 10, 0, 0x2B), 0xFFFFFFFF, 1, 0},
        {"sll", R(0, 9, 10, 4, 0x00), 0, 0x80000001, 0x00000010},
        {"srl", R(0, 9, 10, 4, 0x02), 0, 0x80000000, 0x08000000},
        {"sra", R(0, 9, 10, 4, 0x03), 0, 0x80000000, 0xF8000000},
        {"sllv uses low five bits", R(8, 9, 10, 0, 0x04), 33, 1, 2},
        {"srlv", R(8, 9, 10, 0, 0x06), 4, 0x80000000, 0x08000000},
        {"srav", R(8, 9, 10, 0, 0x07), 4, 0x80000000, 0xF8000000},
        {"addi wraps without exception", I(8, 8, 10, 1), 0x7FFFFFFF, 0, 0x80000000},
        {"addiu negative", I(9, 8, 10, 0xFFFF), 5, 0, 4},
        {"slti signed", I(0x0A, 8, 10, 0xFFFF), 0xFFFFFFFE, 0, 1},
        {"sltiu compares with sign-extended immediate", I(0x0B, 8, 10, 0xFFFF), 0x7FFFFFFF, 0, 1},
        {"andi zero-extends", I(0x0C, 8, 10, 0xFFFF), 0xFFFF1234, 0, 0x1234},
        {"ori", I(0x0D, 8, 10, 0x8000), 0x00010000, 0, 0x00018000},
        {"xori", I(0x0E, 8, 10, 0xFFFF), 0x0000FF00, 0, 0x000000FF},
        {"lui", I(0x0F, 0, 10, 0x8001), 0, 0, 0x80010000},
    };
    for (const Case &c : cases) {
        ctx.gpr[8] = c.rs;
        ctx.gpr[9] = c.rt;
        ctx.gpr[10] = 0xDEADBEEF;
        put(kGame, {c.word});
        uint32_t next = 0;
        EXPECT_EQ(step(kGame, &next), 0) << c.name;
        EXPECT_EQ(next, kGame + 4) << c.name;
        EXPECT_EQ(ctx.gpr[10], c.expect) << c.name;
    }
}

TEST_F(InterpTest, WritesToRegisterZeroVanish) {
    put(kGame, {ADDIU(0, 0, 5), LUI(0, 0x1234)});
    run(kGame, 2);
    EXPECT_EQ(ctx.gpr[0], 0u);
}

TEST_F(InterpTest, MultiplyAndDivideResultsAndReadyCycles) {
    struct Case {
        const char *name;
        uint32_t fn;
        uint32_t rs, rt;
        uint32_t hi, lo;
        uint32_t latency;
    };
    // The remainder takes the sign of the dividend: -7 / 2 gives lo -3 and hi -1. Division by zero
    // does not trap; hi gets the dividend and signed lo is 1 for a negative dividend, otherwise
    // -1. The smallest integer over -1 needs its own case because the quotient overflows in C++.
    // MULT time varies with rs: 7 cycles for -2, 14 for 0x12345678.
    const Case cases[] = {
        {"mult signed", 0x18, 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFA, 7},
        {"multu", 0x19, 0xFFFFFFFF, 2, 1, 0xFFFFFFFE, 14},
        {"mult large operand", 0x18, 0x12345678, 0x10, 0x1, 0x23456780, 14},
        {"div truncates toward zero", 0x1A, (uint32_t)-7, 2, (uint32_t)-1, (uint32_t)-3, 37},
        {"div by zero, negative dividend", 0x1A, (uint32_t)-5, 0, (uint32_t)-5, 1, 37},
        {"div by zero, positive dividend", 0x1A, 5, 0, 5, 0xFFFFFFFF, 37},
        {"div min by minus one", 0x1A, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, 37},
        {"divu", 0x1B, 0xFFFFFFFF, 0x10, 0xF, 0x0FFFFFFF, 37},
        {"divu by zero", 0x1B, 1234, 0, 1234, 0xFFFFFFFF, 37},
    };
    for (const Case &c : cases) {
        ctx.gpr[8] = c.rs;
        ctx.gpr[9] = c.rt;
        put(kGame, {R(8, 9, 0, 0, c.fn)});
        uint32_t next;
        step(kGame, &next);
        EXPECT_EQ(ctx.hi, c.hi) << c.name;
        EXPECT_EQ(ctx.lo, c.lo) << c.name;
        EXPECT_EQ(ctx.muldiv_ready, cpu_cycles_now() + c.latency) << c.name;
    }
}

TEST_F(InterpTest, MfloStallsUntilTheResultIsReady) {
    ctx.gpr[8] = 100;
    ctx.gpr[9] = 7;
    // DIV, MFLO, MFHI: 100 / 7 leaves 14 in lo and 2 in hi. The MFLO comes before the 37 cycles of
    // the division are over, so the clock has to advance to the ready cycle.
    put(kGame, {R(8, 9, 0, 0, 0x1A), R(0, 0, 10, 0, 0x12), R(0, 0, 11, 0, 0x10)});
    uint32_t next;
    step(kGame, &next);
    uint64_t ready = ctx.muldiv_ready;
    step(kGame + 4, &next);
    EXPECT_GE(cpu_cycles_now(), ready);
    EXPECT_EQ(ctx.gpr[10], 14u);
    step(kGame + 8, &next);
    EXPECT_EQ(ctx.gpr[11], 2u);
}

TEST_F(InterpTest, BranchRunsItsDelaySlotAndSetsTheTarget) {
    ctx.gpr[8] = 1;
    ctx.gpr[9] = 1;
    put(kGame, {BEQ(8, 9, 3), ADDIU(10, 0, 7)});
    uint32_t next;
    // One step covers the branch and its slot. The offset counts words from the slot, so 3 leads
    // to kGame + 4 + 12; a branch not taken returns 1 as well, with ctx.pc past the slot.
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ(ctx.pc, kGame + 4 + 12);
    EXPECT_EQ(ctx.gpr[10], 7u) << "delay slot ran";

    ctx.gpr[9] = 2;
    ctx.gpr[10] = 0;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ(ctx.pc, kGame + 8) << "not taken continues after the slot";
    EXPECT_EQ(ctx.gpr[10], 7u);
}

TEST_F(InterpTest, BranchOperandsAreReadBeforeTheDelaySlot) {
    ctx.gpr[8] = 1;
    ctx.gpr[9] = 1;
    // The slot overwrites r8 with 5. If the comparison came after it, 5 and 1 would differ and
    // ctx.pc would be kGame + 8.
    put(kGame, {BEQ(8, 9, 3), ADDIU(8, 0, 5)});
    uint32_t next;
    step(kGame, &next);
    EXPECT_EQ(ctx.pc, kGame + 16);
}

TEST_F(InterpTest, LinkingBranchesAndJumps) {
    // BLTZAL not taken still links.
    ctx.gpr[8] = 5;
    put(kGame, {I(1, 8, 16, 4), NOP});
    uint32_t next;
    step(kGame, &next);
    EXPECT_EQ(ctx.gpr[31], kGame + 8);
    EXPECT_EQ(ctx.pc, kGame + 8);
    // BGEZAL taken.
    ctx.gpr[31] = 0;
    put(kGame, {I(1, 8, 17, 4), NOP});
    step(kGame, &next);
    EXPECT_EQ(ctx.gpr[31], kGame + 8);
    EXPECT_EQ(ctx.pc, kGame + 4 + 16);
    // J keeps the region of the delay slot.
    put(kGame, {JMP(0x00034560), NOP});
    step(kGame, &next);
    EXPECT_EQ(ctx.pc, 0x80034560u);
    // JALR writes its link register and jumps to rs read before the link.
    ctx.gpr[8] = 0x80030000;
    put(kGame, {JALR(8, 8), NOP});
    step(kGame, &next);
    EXPECT_EQ(ctx.gpr[8], kGame + 8);
    EXPECT_EQ(ctx.pc, 0x80030000u);
}

TEST_F(InterpTest, ControlTransferInDelaySlotAborts) {
    put(kGame, {BEQ(0, 0, 4), BEQ(0, 0, 8)});
    interp_abort.flag = 0;
    uint32_t next;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ(interp_abort.flag, 1u);
    EXPECT_STREQ(interp_abort.reason, "control-transfer in delay slot");
    EXPECT_EQ(interp_abort.pc, kGame + 4);
    EXPECT_EQ(ctx.pc, kGame + 4 + 16) << "the outer branch still sets pc";
}

TEST_F(InterpTest, UnexecutedEncodingsAbortWithoutEffect) {
    struct Case {
        uint32_t word;
        const char *reason;
    };
    const Case cases[] = {
        {I(0x13, 0, 8, 0), "primary opcode"},  // COP3
        {I(0x11, 0, 8, 0), "primary opcode"},  // COP1
        {I(1, 0, 2, 0), "REGIMM rt"},
        {0x42000001, "COP0 op"},  // TLBR
        {(0x12u << 26) | (8u << 21), "COP2 op"},
    };
    for (const Case &c : cases) {
        ctx.gpr[8] = 0x1111;
        interp_abort.flag = 0;
        put(kGame, {c.word});
        uint32_t next;
        EXPECT_EQ(step(kGame, &next), 1) << c.reason;
        EXPECT_EQ(interp_abort.flag, 1u) << c.reason;
        EXPECT_STREQ(interp_abort.reason, c.reason);
        EXPECT_EQ(ctx.gpr[8], 0x1111u);
    }
}

TEST_F(InterpTest, UndefinedRegisterFunctionIsANoOpCostingOneCycle) {
    // An empty cache makes the first step pay for the line fill; the second step fetches from the
    // cache, so the difference shows the instruction's own single cycle.
    cpu_icache_reset();
    put(kGame, {R(8, 9, 10, 0, 0x01)});
    ctx.gpr[10] = 99;
    uint32_t next;
    step(kGame, &next);  // first fetch fills the cache line
    uint64_t before = cpu_cycles_now();
    step(kGame, &next);
    EXPECT_EQ(cpu_cycles_now() - before, 1u);
    EXPECT_EQ(ctx.gpr[10], 99u);
    EXPECT_EQ(interp_abort.flag, 0u);
}

TEST_F(InterpTest, MisalignedJumpTargetRaisesAddressError) {
    // Bit 22 of Status selects the boot vectors: set, the exception goes to 0xBFC00180 in ROM;
    // clear, to 0x80000080 in RAM.
    for (uint32_t bev : {0u, 0x400000u}) {
        ctx.cop0[12] = bev | 0x0000000D;  // IEc, KUo-style bits to see the push
        ctx.cop0[13] = 0x80000000 | (3 << 2);
        ctx.gpr[8] = 0x80030002;
        ctx.gpr[10] = 0;
        put(kGame, {JR(8), ADDIU(10, 0, 1)});
        uint32_t next;
        EXPECT_EQ(step(kGame, &next), 1);
        EXPECT_EQ(ctx.cop0[8], 0x80030002u) << "BadVAddr";
        EXPECT_EQ(ctx.cop0[14], kGame) << "EPC is the jump";
        EXPECT_EQ(ctx.cop0[13], (4u << 2)) << "code 4, BD and old code cleared";
        // The push shifts the low bits left by two: 0x0D becomes 0x34, leaving the current
        // interrupt-enable and mode bits at 0.
        EXPECT_EQ(ctx.cop0[12] & 0x3F, 0x34u) << "IE/KU stack pushed";
        EXPECT_EQ(ctx.pc, bev ? 0xBFC00180u : 0x80000080u);
        EXPECT_EQ(ctx.gpr[10], 0u) << "delay slot not executed";
    }
}

TEST_F(InterpTest, MisalignedStoreRaisesAddressErrorAndStoresNothing) {
    ctx.gpr[8] = 0x80040002;
    ctx.gpr[9] = 0x12345678;
    mem_raw_write32(0x80040000, 0xAAAAAAAA);
    last_store_pc = 0x1234;
    put(kGame, {SW(9, 0, 8)});
    uint32_t next;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ((ctx.cop0[13] >> 2) & 31, 5u);
    EXPECT_EQ(mem_raw_read32(0x80040000), 0xAAAAAAAAu);
    EXPECT_EQ(mem_raw_read32(0x80040004), 0u);
    EXPECT_EQ(last_store_pc, 0x1234u);
}

TEST_F(InterpTest, MisalignedLoadsRaiseAdel) {
    ctx.gpr[8] = 0x80040001;
    put(kGame, {I(0x21, 8, 9, 0)});  // LH
    uint32_t next;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ((ctx.cop0[13] >> 2) & 31, 4u);
    EXPECT_EQ(ctx.cop0[8], 0x80040001u);
}

TEST_F(InterpTest, LoadsExtendAndStoresNarrow) {
    ctx.gpr[8] = 0x80040000;
    // Bytes from offset 0 are 01, 80, FF, 80. LB and LBU at offset 1 read 80 and give 0xFFFFFF80
    // and 0x80; LH at 0 extends 8001, LHU at 2 gives 0x80FF. The stores then put 34 into byte 3
    // and 1234 into the low half, which makes 0x34FF1234.
    mem_raw_write32(0x80040000, 0x80FF8001);
    put(kGame, {I(0x20, 8, 9, 1), I(0x24, 8, 10, 1), I(0x21, 8, 11, 0), I(0x25, 8, 12, 2)});
    run(kGame, 4);
    EXPECT_EQ(ctx.gpr[9], 0xFFFFFF80u);
    EXPECT_EQ(ctx.gpr[10], 0x80u);
    EXPECT_EQ(ctx.gpr[11], 0xFFFF8001u);
    EXPECT_EQ(ctx.gpr[12], 0x80FFu);
    ctx.gpr[9] = 0xABCD1234;
    put(kGame, {I(0x28, 8, 9, 3), I(0x29, 8, 9, 0)});
    run(kGame, 2);
    EXPECT_EQ(mem_raw_read32(0x80040000), 0x34FF1234u);
    EXPECT_EQ(last_store_pc, kGame + 4);
}

TEST_F(InterpTest, UnalignedLoadAndStoreMerges) {
    const uint32_t mem = 0x44332211, old = 0xAABBCCDD, v = 0x88776655;
    // The index is the byte offset k in the word. LWL fills the top k + 1 bytes of the register
    // and LWR the low 4 - k: at k = 1, LWL takes 2211 and keeps CCDD, LWR keeps AA and takes
    // 443322. SWL and SWR move the same byte counts into memory and leave its other bytes.
    const uint32_t lwl[4] = {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211};
    const uint32_t lwr[4] = {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44};
    const uint32_t swl[4] = {0x44332288, 0x44338877, 0x44887766, 0x88776655};
    const uint32_t swr[4] = {0x88776655, 0x77665511, 0x66552211, 0x55332211};
    for (uint32_t k = 0; k < 4; k++) {
        ctx.gpr[8] = 0x80040000 + k;
        mem_raw_write32(0x80040000, mem);
        ctx.gpr[9] = old;
        put(kGame, {I(0x22, 8, 9, 0)});
        run(kGame, 1);
        EXPECT_EQ(ctx.gpr[9], lwl[k]) << "LWL " << k;
        ctx.gpr[9] = old;
        put(kGame, {I(0x26, 8, 9, 0)});
        run(kGame, 1);
        EXPECT_EQ(ctx.gpr[9], lwr[k]) << "LWR " << k;
        ctx.gpr[9] = v;
        put(kGame, {I(0x2A, 8, 9, 0)});
        run(kGame, 1);
        EXPECT_EQ(mem_raw_read32(0x80040000), swl[k]) << "SWL " << k;
        mem_raw_write32(0x80040000, mem);
        put(kGame, {I(0x2E, 8, 9, 0)});
        run(kGame, 1);
        EXPECT_EQ(mem_raw_read32(0x80040000), swr[k]) << "SWR " << k;
    }
}

TEST_F(InterpTest, LoadDelaySlotInKernelCodeOnly) {
    mem_raw_write32(0x80040000, 0x5555);
    // The same three words run below and above the kernel limit. The first ADDU sits in the slot
    // of the LW and the second comes after it, so r6 gets the loaded value in both regions while
    // r4 differs.
    for (uint32_t base : {kKernel, kGame}) {
        ctx.gpr[2] = 0x1111;
        ctx.gpr[3] = 0x80040000;
        ctx.gpr[4] = 0;
        ctx.gpr[6] = 0;
        put(base, {LW(2, 0, 3), ADDU(4, 2, 0), ADDU(6, 2, 0)});
        run(base, 3);
        if (base == kKernel) {
            EXPECT_EQ(ctx.gpr[4], 0x1111u) << "the delay slot sees the old value";
        } else {
            EXPECT_EQ(ctx.gpr[4], 0x5555u) << "game code sees the load at once";
        }
        EXPECT_EQ(ctx.gpr[6], 0x5555u);
    }
}

TEST_F(InterpTest, LwlInTheDelaySlotMergesWithTheLoadedValue) {
    mem_raw_write32(0x80040000, 0x11223344);
    mem_raw_write32(0x80040010, 0xAABBCCDD);
    ctx.gpr[2] = 0;
    ctx.gpr[3] = 0x80040000;
    ctx.gpr[5] = 0x80040010;
    // LWL at offset 1 brings CCDD into the top half. The low half has to come from the LW still
    // pending, 3344; merging with the register's old 0 would give 0xCCDD0000.
    put(kKernel, {LW(2, 0, 3), I(0x22, 5, 2, 1)});
    run(kKernel, 2);
    EXPECT_EQ(ctx.gpr[2], 0xCCDD3344u);
}

TEST_F(InterpTest, ConsecutiveKernelLoads) {
    mem_raw_write32(0x80040000, 7);
    mem_raw_write32(0x80040004, 9);
    // Same register: the younger value wins, also when it equals the old one.
    for (uint32_t second : {9u, 0x1111u}) {
        mem_raw_write32(0x80040004, second);
        // The value 0x1111 is what r2 already held. Code that detected a newer write by comparing
        // values would miss this load and let the older 7 win.
        ctx.gpr[2] = 0x1111;
        ctx.gpr[3] = 0x80040000;
        put(kKernel, {LW(2, 0, 3), LW(2, 4, 3), NOP, NOP});
        run(kKernel, 4);
        EXPECT_EQ(ctx.gpr[2], second);
    }
    // Different registers: the first is committed when the second is deferred.
    ctx.gpr[2] = 0;
    ctx.gpr[4] = 0;
    mem_raw_write32(0x80040004, 9);
    // r2 is complete once the second LW has run, so r6 gets 7. The ADDU to r7 sits in the slot of
    // that LW and reads the old r4, 0; the last ADDU reads 9.
    put(kKernel, {LW(2, 0, 3), LW(4, 4, 3), ADDU(7, 4, 0), ADDU(6, 2, 0), ADDU(8, 4, 0)});
    run(kKernel, 5);
    EXPECT_EQ(ctx.gpr[7], 0u) << "r4 still in its delay slot";
    EXPECT_EQ(ctx.gpr[6], 7u);
    EXPECT_EQ(ctx.gpr[8], 9u);
}

TEST_F(InterpTest, FlushCompletesAPendingLoad) {
    mem_raw_write32(0x80040000, 42);
    ctx.gpr[3] = 0x80040000;
    put(kKernel, {LW(2, 0, 3)});
    uint32_t next;
    step(kKernel, &next);
    EXPECT_EQ(ctx.gpr[2], 0u);
    // After a kernel load the value is held in interp_load_delay, not in ctx, so code that needs
    // complete registers between instructions has to flush first.
    cpu_interp_flush_load(&ctx);
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(interp_load_delay.active, 0u);
}

TEST_F(InterpTest, Cop0MovesAndRfe) {
    ctx.cop0[12] = 0x3C;
    ctx.cop0[13] = 0;
    ctx.gpr[8] = 0xFFFFFFFF;
    // MTC0 writes all ones to Cause, where bits 8 and 9 are writable, giving 0x300. MFC0 runs
    // before RFE and sees the old Status. RFE copies bits 2 to 5 down by two and leaves bits 4 and
    // 5 alone: 0x3C becomes 0x3F.
    put(kGame, {MTC0(8, 13), MFC0(9, 12), RFE});
    run(kGame, 3);
    EXPECT_EQ(ctx.cop0[13], 0x300u) << "only the software bits change";
    EXPECT_EQ(ctx.gpr[9], 0x3Cu);
    EXPECT_EQ(ctx.cop0[12], 0x3Fu);
    EXPECT_TRUE(irq_yield_request) << "RFE asks for a yield";
}

TEST_F(InterpTest, SoftwareInterruptEnabledByMtc0IsDeliveredAtOnce) {
    // Guest handler address through the vector pair at 0x80000080.
    put(0x80000080, {LUI(26, 0x8005), ADDIU(26, 26, 0)});
    int runs = 0;
    static int *runs_ptr;
    runs_ptr = &runs;
    irq_engine_hooks.run_handler = [](CpuContext *c, uint32_t handler) {
        EXPECT_EQ(handler, 0x80050000u);
        EXPECT_EQ(c->cop0[14], kGame + 4) << "EPC is the next instruction";
        (*runs_ptr)++;
        irq_handler_done(false);
        c->pc = 0x80060000;  // the handler moved execution
    };
    ctx.cop0[12] = 0x0101;  // IEc and IM0
    ctx.cop0[13] = 0;
    // Sets the software request bit that IM0 enables. No other instruction is needed before
    // delivery, and since the handler moves ctx.pc, the step returns 1 in place of going on to
    // kGame + 4.
    ctx.gpr[8] = 0x100;
    put(kGame, {MTC0(8, 13)});
    uint32_t next;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ctx.pc, 0x80060000u);
}

TEST_F(InterpTest, EnterCriticalSectionSyscallContinuesInline) {
    ctx.cop0[12] = 0x401;
    // Argument 1 enters the critical section: the enable bit is cleared, 0x401 to 0x400, and r2
    // reports 1 because it was set. Argument 2 sets the bit again. Neither leaves the inline path.
    ctx.gpr[4] = 1;
    put(kGame, {SYSCALL()});
    uint32_t next;
    EXPECT_EQ(step(kGame, &next), 0);
    EXPECT_EQ(next, kGame + 4);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.cop0[12], 0x400u);
    ctx.gpr[4] = 2;
    EXPECT_EQ(step(kGame, &next), 0);
    EXPECT_EQ(ctx.cop0[12], 0x401u);
}

TEST_F(InterpTest, FetchReadsRamMirrorsAndRom) {
    std::vector<uint8_t> rom(16, 0);
    rom[4] = 0x78;
    rom[5] = 0x56;
    rom[6] = 0x34;
    rom[7] = 0x12;
    mem_reset_with_rom(rom.data(), rom.size());
    mem_raw_write32(0x80000100, 0xCAFEF00D);
    EXPECT_EQ(cpu_interp_fetch(0xBFC00004), 0x12345678u);
    EXPECT_EQ(cpu_interp_fetch(0x9FC00004), 0x12345678u);
    EXPECT_EQ(cpu_interp_fetch(0x00200100), 0xCAFEF00Du) << "second RAM mirror";
    EXPECT_EQ(cpu_interp_fetch(0xA0000100), 0xCAFEF00Du);
    EXPECT_EQ(cpu_interp_fetch(0x1F801000), 0u);
}

TEST_F(InterpTest, IndependentInstructionsHideUnderALoad) {
    cpu_icache_reset();
    ctx.gpr[3] = 0x80040000;
    // The three ADDUs after the LW do not touch r2, the fifth instruction reads it, and the sixth
    // runs in the warm-up alone.
    put(kGame, {LW(2, 0, 3), ADDU(5, 6, 7), ADDU(8, 9, 10), ADDU(11, 9, 10), ADDU(4, 2, 0), ADDU(12, 9, 10)});
    run(kGame, 6);  // warm the cache lines
    uint64_t t0 = cpu_cycles_now();
    uint32_t next;
    step(kGame, &next);
    EXPECT_EQ(cpu_cycles_now() - t0, 1u + 7u) << "its own cycle plus a RAM word after a non-load (5 + 2)";
    step(kGame + 4, &next);  // the load's countdown starts here
    uint64_t t1 = cpu_cycles_now();
    step(kGame + 8, &next);
    step(kGame + 12, &next);
    EXPECT_EQ(cpu_cycles_now(), t1) << "independent instructions hide under the outstanding load";
    step(kGame + 16, &next);  // reads r2: ends the shadow
    EXPECT_EQ(ctx.load_delay[2], 0u);
}

TEST_F(InterpTest, ExecutionEvidenceMarksWords) {
    put(kGame, {NOP});
    uint32_t next;
    step(kGame, &next);
    // One bit per word: physical 0x20000 is word 0x8000, so bit 0 of element 0x400. The page map
    // works likewise with 4 KiB pages: page 0x20 is bit 0 of element 1.
    uint32_t w = (kGame & 0x1FFFFFFF) >> 2;
    EXPECT_TRUE(exec_word_bitmap[w >> 5] & (1u << (w & 31)));
    uint32_t page = (kGame & 0x1FFFFFFF) >> 12;
    EXPECT_TRUE(exec_page_bitmap[page >> 5] & (1u << (page & 31)));
}

// The check takes the instruction word alone, so it needs no fixture. It looks inside opcodes with
// sub-fields too: function 1 and REGIMM rt 2 are refused although their primary opcodes are valid.
TEST(InterpPlausible, RejectsWhatTheInterpreterWouldNotRun) {
    EXPECT_FALSE(cpu_interp_plausible_insn(0xFFFFFFFF));
    EXPECT_FALSE(cpu_interp_plausible_insn(0xFFFFFFFD));
    EXPECT_TRUE(cpu_interp_plausible_insn(0));                    // SLL (nop)
    EXPECT_FALSE(cpu_interp_plausible_insn(0x00000001));          // function 1
    EXPECT_TRUE(cpu_interp_plausible_insn(asm_::I(1, 0, 17, 0)));  // BGEZAL
    EXPECT_FALSE(cpu_interp_plausible_insn(asm_::I(1, 0, 2, 0)));
    EXPECT_FALSE(cpu_interp_plausible_insn(asm_::I(0x13, 0, 0, 0)));
    EXPECT_TRUE(cpu_interp_plausible_insn(asm_::LW(2, 0, 3)));
}

TEST_F(InterpTest, SyscallServedByANestedHandlerDoesNotRunItsSuccessorTwice) {
    // The guest's exception handler (at 0x80000080) ends the level: what
    // follows the SYSCALL has been dispatched already, so the step returns
    // to the dispatcher instead of continuing inline.
    put(0x80000080, {ADDIU(9, 9, 1), JR(0), NOP});
    // 0x20 is neither of the critical-section calls, so the guest handler runs. It adds 1 to r9
    // and jumps to 0; running the successor inline as well would make r9 101.
    ctx.gpr[4] = 0x20;
    ctx.gpr[9] = 0;
    ctx.cop0[12] = 0x401;
    put(kGame, {SYSCALL(), ADDIU(9, 9, 100)});
    uint32_t next = 0;
    EXPECT_EQ(step(kGame, &next), 1);
    EXPECT_EQ(ctx.gpr[9], 1u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.cop0[14], kGame);
}
