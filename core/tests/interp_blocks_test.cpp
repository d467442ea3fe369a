// Decoded-block cache of the interpreter: runs from decoded blocks leave the
// machine exactly as stepping instruction by instruction does (registers,
// HI/LO, memory, cycles, the load-use scoreboard, instruction counts),
// exceptions stop a block at the faulting instruction, and code changed
// inside or outside a block is never run from a stale decode.
#include <cstring>
#include <utility>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/exec/gte_moves.h"
#include "core/exec/interp_blocks.h"
#include "core/exec/interp_runner.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {

constexpr uint32_t kCode = 0x80100000u, kSub = kCode + 0x80, kData = 0x80110000u;

inline uint32_t BGTZ(uint32_t s, int32_t words) { return I(7, s, 0, (uint32_t)words); }
inline uint32_t BLTZAL(uint32_t s, int32_t words) { return I(1, s, 16, (uint32_t)words); }
inline uint32_t SLL(uint32_t d, uint32_t t, uint32_t sa) { return R(0, t, d, sa, 0); }
inline uint32_t SRA(uint32_t d, uint32_t t, uint32_t sa) { return R(0, t, d, sa, 3); }
inline uint32_t SRLV(uint32_t d, uint32_t t, uint32_t s) { return R(s, t, d, 0, 6); }
inline uint32_t XOR(uint32_t d, uint32_t s, uint32_t t) { return R(s, t, d, 0, 0x26); }
inline uint32_t SLTU(uint32_t d, uint32_t s, uint32_t t) { return R(s, t, d, 0, 0x2B); }
inline uint32_t SUBU(uint32_t d, uint32_t s, uint32_t t) { return R(s, t, d, 0, 0x23); }
inline uint32_t MULT(uint32_t s, uint32_t t) { return R(s, t, 0, 0, 0x18); }
inline uint32_t DIV(uint32_t s, uint32_t t) { return R(s, t, 0, 0, 0x1A); }
inline uint32_t MFLO(uint32_t d) { return R(0, 0, d, 0, 0x12); }
inline uint32_t MFHI(uint32_t d) { return R(0, 0, d, 0, 0x10); }
inline uint32_t LB(uint32_t t, int32_t off, uint32_t b) { return I(0x20, b, t, (uint32_t)off); }
inline uint32_t LHU(uint32_t t, int32_t off, uint32_t b) { return I(0x25, b, t, (uint32_t)off); }
inline uint32_t LWL(uint32_t t, int32_t off, uint32_t b) { return I(0x22, b, t, (uint32_t)off); }
inline uint32_t LWR(uint32_t t, int32_t off, uint32_t b) { return I(0x26, b, t, (uint32_t)off); }
inline uint32_t SB(uint32_t t, int32_t off, uint32_t b) { return I(0x28, b, t, (uint32_t)off); }
inline uint32_t SH(uint32_t t, int32_t off, uint32_t b) { return I(0x29, b, t, (uint32_t)off); }
inline uint32_t SWL(uint32_t t, int32_t off, uint32_t b) { return I(0x2A, b, t, (uint32_t)off); }
inline uint32_t ANDI(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0C, s, t, imm); }
inline uint32_t MTHI(uint32_t s) { return R(s, 0, 0, 0, 0x11); }
inline uint32_t MTLO(uint32_t s) { return R(s, 0, 0, 0, 0x13); }

// A loop over loads and stores right after each other (load-use stalls),
// MULT/DIV with their waits, unaligned loads and stores, a call with JAL
// and JR, conditional branches taken and not, a linking branch.
const std::initializer_list<uint32_t> kProgram = {
    ADDU(17, 31, 0), LUI(8, 0x8011), ADDIU(16, 0, 20), ADDIU(2, 0, 1),
    /* 0x10 loop */ LW(9, 0, 8), ADDU(9, 9, 2), SW(9, 0, 8), MULT(9, 16),
    MFLO(10), LB(11, 1, 8), SH(10, 6, 8), LWL(12, 7, 8),
    LWR(12, 4, 8), XOR(2, 2, 12), SLL(2, 2, 1), SRA(13, 2, 3),
    SWL(13, 9, 8), SB(16, 12, 8), LHU(14, 2, 8), SRLV(15, 14, 16),
    JAL(kSub), ADDIU(16, 16, -1), BGTZ(16, -19), ADDU(3, 3, 15),
    BLTZAL(0, 2), ADDIU(24, 0, 9), SUBU(25, 24, 3), JR(17),
    NOP};
const std::initializer_list<uint32_t> kSubroutine = {
    DIV(2, 16), MFHI(14), SLTU(15, 14, 2), BEQ(15, 0, 2), ORI(2, 2, 0x55), ADDIU(2, 2, 3), JR(31), ANDI(24, 2, 0xFF)};

// Rows of register-only instructions between loads, reading each loaded
// register at another distance (right away, inside its load shadow, after
// it), a store into the code's own page (which drops its evidence marks) and
// jumps from block to block inside the page by branch, J and JR.
constexpr uint32_t kSpanData = kCode + 0x300;  // a data word in the code's page
const std::initializer_list<uint32_t> kSpanProgram = {
    ADDU(17, 31, 0), LUI(8, 0x8011), ADDIU(16, 0, 30), LUI(18, kSpanData >> 16),
    ORI(18, 18, kSpanData & 0xFFFF), ADDIU(2, 0, 5), ADDIU(4, 0, 9), NOP,
    /* 0x20 loop */ LW(9, 0, 8), ADDIU(2, 2, 1), SLL(3, 2, 2), XOR(4, 4, 9),
    SRA(5, 4, 1), LW(10, 4, 8), ADDU(6, 10, 5), MTHI(6),
    LW(11, 8, 8), ADDIU(12, 0, 7), SUBU(13, 12, 3), SLTU(14, 13, 2),
    ANDI(15, 14, 1), ORI(15, 15, 0x10), SRLV(24, 4, 15), ADDU(25, 11, 24),
    SW(25, 0, 18), LW(19, 0, 18), MTLO(19), ADDIU(16, 16, -1),
    /* 0x70 */ JMP(kCode + 0x80), XOR(2, 2, 3), NOP, NOP,
    /* 0x80 */ SLTU(20, 2, 4), BGTZ(16, -25), ADDU(21, 21, 20),
    /* 0x8C */ LUI(7, kCode >> 16), ORI(7, 7, (kCode + 0xA0) & 0xFFFF), JR(7), ADDIU(4, 4, 3),
    /* 0x9C */ NOP,
    /* 0xA0 */ SRA(22, 4, 2), LW(26, 0, 8), SUBU(23, 22, 2), JR(17), XOR(3, 3, 23)};

// Geometry engine instructions: register moves both ways, a command whose
// result is read right away (the wait for it), loads and stores of its
// registers, and a move in a branch's delay slot.
inline uint32_t MFC2(uint32_t t, uint32_t d) { return I(0x12, 0, t, d << 11); }
inline uint32_t CFC2(uint32_t t, uint32_t d) { return I(0x12, 2, t, d << 11); }
inline uint32_t MTC2(uint32_t t, uint32_t d) { return I(0x12, 4, t, d << 11); }
inline uint32_t CTC2(uint32_t t, uint32_t d) { return I(0x12, 6, t, d << 11); }
inline uint32_t COP2(uint32_t command) { return 0x4A000000u | command; }
inline uint32_t LWC2(uint32_t t, int32_t off, uint32_t b) { return I(0x32, b, t, (uint32_t)off); }
inline uint32_t SWC2(uint32_t t, int32_t off, uint32_t b) { return I(0x3A, b, t, (uint32_t)off); }
const std::initializer_list<uint32_t> kGteProgram = {
    ADDU(17, 31, 0), LUI(8, 0x8011), ADDIU(16, 0, 12), ADDIU(2, 0, 3),
    /* 0x10 loop */ LW(9, 0, 8), MTC2(9, 0), CTC2(16, 5), LWC2(1, 4, 8),
    COP2(0x06), MFC2(10, 8), ADDU(2, 2, 10), SWC2(8, 8, 8),
    CFC2(11, 5), ADDU(3, 3, 11), SW(2, 0, 8), ADDIU(16, 16, -1),
    BGTZ(16, -13), MTC2(2, 2), MFC2(12, 2), JR(17),
    ADDU(3, 3, 12)};
// The command of the test engine: busy for 14 cycles, leaves a mix of its
// inputs in IR0.
uint32_t gte_test_commands;
void gte_test_command(CpuContext *c, uint32_t command) {
    cpu_gte_start(c, 14);
    const uint32_t v = gte_move_read_data(&c->gte, 0) ^ gte_move_read_data(&c->gte, 1) ^
                       gte_move_read_ctrl(&c->gte, 5) ^ command;
    gte_move_write_data(&c->gte, 8, v & 0x7FFF);
    ++gte_test_commands;
}

// Calls into another page and back: a JAL and a JALR to a routine one page
// on, whose JR returns, in a loop (no compiled code anywhere, so each call is
// a plain jump the chain may follow).
constexpr uint32_t kFar = kCode + 0x1000;
const std::initializer_list<uint32_t> kCallProgram = {
    ADDU(17, 31, 0), ADDIU(16, 0, 25), LUI(20, kFar >> 16), ORI(20, 20, (kFar + 0x10) & 0xFFFF),
    /* 0x10 loop */ JAL(kFar), ADDIU(2, 2, 1), JALR(31, 20), SLL(3, 2, 1),
    ADDIU(16, 16, -1), BGTZ(16, -6), ADDU(4, 4, 3), JR(17),
    NOP};
const std::initializer_list<uint32_t> kFarRoutines = {
    /* kFar */ ADDU(5, 5, 2), XOR(6, 5, 16), JR(31), SRA(7, 6, 1),
    /* kFar + 0x10 */ SUBU(8, 8, 3), JR(31), ADDIU(9, 9, 2)};

void put_far_routines() {
    uint32_t a = kFar;
    for (uint32_t w : kFarRoutines) {
        mem_raw_write32(a, w);
        a += 4;
    }
}

struct Snapshot {
    uint32_t gte[64];  // data registers, then control registers
    uint32_t gpr[32], hi, lo;
    uint8_t load_delay[sizeof(CpuContext::load_delay)];
    uint8_t data[64];
    uint64_t cycles, insns;
    // The rest of what an instruction's bookkeeping leaves behind.
    uint8_t load_use_reg, last_load_reg, pending_load_reg;
    uint32_t last_access_cycles;
    uint64_t counter, device_cycle, muldiv_ready;
    uint32_t deferred, timer2, irq_stat;
    uint32_t evidence[2];  // execution evidence of the program's code page
    uint32_t tags[1024];   // instruction cache
};

// Machine conditions the decoded-block runner must follow exactly.
struct Condition {
    const char *name;
    int icache;              // instruction cache mode (1 on, 0 off)
    uint32_t timer_target;   // root counter 2 target (0: timer left off), so deadlines fall inside blocks
    bool conservative;       // devices stepped one cycle at a time
    uint32_t scale;          // 16.16 cycle scale
};
constexpr Condition kConditions[] = {
    {"cache on", 1, 0, false, CYCLE_SCALE_ONE},
    {"cache off", 0, 0, false, CYCLE_SCALE_ONE},
    {"deadlines every few cycles", 1, 7, false, CYCLE_SCALE_ONE},
    {"deadlines, cache off", 0, 23, false, CYCLE_SCALE_ONE},
    {"conservative stepping", 1, 40, true, CYCLE_SCALE_ONE},
    {"scaled cycles", 1, 13, false, 0x18000},
};

class InterpBlocks : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        put(kCode, kProgram);
        put(kSub, kSubroutine);
        for (uint32_t i = 0; i < 64; i += 4) mem_raw_write32(kData + i, 0x01020304u * (i + 1));
    }
    Snapshot snap(uint64_t cycles0, uint64_t insns0) {
        Snapshot s{};
        for (uint32_t r = 0; r < 32; r++) {
            s.gte[r] = gte_move_read_data(&ctx.gte, r);
            s.gte[32 + r] = gte_move_read_ctrl(&ctx.gte, r);
        }
        std::memcpy(s.gpr, ctx.gpr, sizeof s.gpr);
        s.hi = ctx.hi;
        s.lo = ctx.lo;
        std::memcpy(s.load_delay, ctx.load_delay, sizeof s.load_delay);
        for (uint32_t i = 0; i < 64; i++) s.data[i] = (uint8_t)mem_raw_read8(kData + i);
        s.cycles = cpu_cycles_now() - cycles0;
        s.insns = interp_insn_count - insns0;
        s.load_use_reg = ctx.load_use_reg;
        s.last_load_reg = ctx.last_load_reg;
        s.pending_load_reg = ctx.pending_load_reg;
        s.last_access_cycles = ctx.last_access_cycles;
        s.counter = cpu_cycle_counter;
        s.device_cycle = cpu_device_cycle;
        s.muldiv_ready = ctx.muldiv_ready;
        s.deferred = cpu_deferred_cycles;
        s.timer2 = tmr_read(0x1F801120u);
        s.irq_stat = irq_stat;
        const uint32_t w = (kCode & 0x1FFFFFFFu) >> 2;
        s.evidence[0] = exec_word_bitmap[(w >> 5) & 0xFFFF];
        s.evidence[1] = exec_word_bitmap[((w >> 5) + 1) & 0xFFFF];
        std::memcpy(s.tags, icache_tags, sizeof s.tags);
        return s;
    }
    // The program from a fixed state under one machine condition.
    // `install` sets up what the program needs after the machine reset.
    Snapshot run_under(const Condition &k, bool blocks, std::initializer_list<uint32_t> program = kProgram,
                       void (*install)() = nullptr, void (*install_context)(CpuContext *) = nullptr) {
        SetUp();
        put(kCode, program);
        if (install) install();
        if (install_context) install_context(&ctx);
        interp_blocks_set_enabled(blocks ? 1 : 0);
        icache_mode = k.icache;
        cpu_event_step_set_conservative(k.conservative);
        cpu_cycle_scale_set_raw(k.scale);
        if (k.timer_target) {
            tmr_write(0x1F801128u, k.timer_target);
            tmr_write(0x1F801124u, 0x0058u);  // reset at the target, interrupt on it, repeatedly
        }
        ctx.gpr[29] = 0x801FF000u;
        ctx.gpr[31] = 0;
        uint64_t c0 = cpu_cycles_now(), i0 = interp_insn_count;
        cpu_dispatch(&ctx, kCode);
        Snapshot s = snap(c0, i0);
        cpu_event_step_set_conservative(false);
        cpu_cycle_scale_set_raw(CYCLE_SCALE_ONE);
        return s;
    }
    // The program through the dispatcher and the runner, from a fixed state.
    Snapshot run_program(bool blocks, uint32_t segment = 0x80000000u) {
        SetUp();
        interp_blocks_set_enabled(blocks ? 1 : 0);
        ctx.gpr[29] = 0x801FF000u;
        ctx.gpr[31] = 0;
        uint64_t c0 = cpu_cycles_now(), i0 = interp_insn_count;
        cpu_dispatch(&ctx, (kCode & 0x1FFFFFFFu) | segment);
        return snap(c0, i0);
    }
};

void expect_same(const Snapshot &a, const Snapshot &b) {
    for (int r = 0; r < 32; r++) EXPECT_EQ(a.gpr[r], b.gpr[r]) << "r" << r;
    for (int r = 0; r < 64; r++) EXPECT_EQ(a.gte[r], b.gte[r]) << "geometry engine register " << r;
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(0, std::memcmp(a.load_delay, b.load_delay, sizeof a.load_delay)) << "load-use scoreboard";
    EXPECT_EQ(0, std::memcmp(a.data, b.data, sizeof a.data)) << "memory";
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.insns, b.insns);
    EXPECT_EQ(a.load_use_reg, b.load_use_reg);
    EXPECT_EQ(a.last_load_reg, b.last_load_reg);
    EXPECT_EQ(a.pending_load_reg, b.pending_load_reg);
    EXPECT_EQ(a.last_access_cycles, b.last_access_cycles);
    EXPECT_EQ(a.counter, b.counter) << "cycles charged (deferred stalls apart)";
    EXPECT_EQ(a.deferred, b.deferred);
    EXPECT_EQ(a.device_cycle, b.device_cycle) << "devices stepped as far";
    EXPECT_EQ(a.muldiv_ready, b.muldiv_ready);
    EXPECT_EQ(a.timer2, b.timer2);
    EXPECT_EQ(a.irq_stat, b.irq_stat);
    EXPECT_EQ(a.evidence[0], b.evidence[0]) << "execution evidence";
    EXPECT_EQ(a.evidence[1], b.evidence[1]);
    EXPECT_EQ(0, std::memcmp(a.tags, b.tags, sizeof a.tags)) << "instruction cache tags";
}

// Cached (KSEG0) and uncached (KSEG1) code: the instruction cache's fills
// and the uncached fetch cost come out the same.
TEST_F(InterpBlocks, ProgramRunsAsWhenStepped) {
    for (uint32_t segment : {0x80000000u, 0xA0000000u}) {
        SCOPED_TRACE(segment);
        const Snapshot stepped = run_program(false, segment);
        EXPECT_EQ(interp_block_stats().ops, 0u);
        const Snapshot blocked = run_program(true, segment);
        EXPECT_GT(interp_block_stats().ops, stepped.insns / 2) << "most instructions ran from decoded blocks";
        EXPECT_GT(stepped.insns, 400u);
        expect_same(blocked, stepped);
        // The loop's blocks are decoded once and then reused.
        EXPECT_LT(interp_block_stats().decodes * 4, interp_block_stats().ops);
    }
}

// Under every clock and cache condition (devices reaching their deadline in
// the middle of a block, deferred stalls, scaled or conservatively stepped
// cycles, the instruction cache on or off) the block runner leaves the
// registers, the scoreboard, the clock, the devices, the evidence marks and
// the cache tags exactly as stepping does.
TEST_F(InterpBlocks, EveryMachineConditionRunsAsWhenStepped) {
    for (const Condition &k : kConditions) {
        SCOPED_TRACE(k.name);
        const Snapshot stepped = run_under(k, false);
        const Snapshot blocked = run_under(k, true);
        EXPECT_GT(interp_block_stats().ops, stepped.insns / 2) << "most instructions ran from decoded blocks";
        expect_same(blocked, stepped);
        if (k.timer_target) {
            EXPECT_NE(stepped.irq_stat & 0x40u, 0u) << "the timer reached its target";
        }
    }
}

// Register-only rows run as one span (their load-use steps, evidence marks
// and cycles done at once) and blocks that jump to each other inside a page
// run one after the other without the runner: under every machine condition
// the result is what stepping leaves, and the spans and the chain do run.
TEST_F(InterpBlocks, SpansAndChainedBlocksRunAsWhenStepped) {
    for (const Condition &k : kConditions) {
        SCOPED_TRACE(k.name);
        const Snapshot stepped = run_under(k, false, kSpanProgram);
        const Snapshot blocked = run_under(k, true, kSpanProgram);
        const InterpBlockStats st = interp_block_stats();
        EXPECT_GT(st.ops, stepped.insns / 2) << "most instructions ran from decoded blocks";
        EXPECT_GT(stepped.insns, 500u);
        expect_same(blocked, stepped);
        // The loop's blocks follow each other straight unless the clock is
        // one the runner must see between blocks.
        if (k.scale == CYCLE_SCALE_ONE && !k.conservative) { EXPECT_GT(st.chained * 2, st.runs) << "blocks chained"; }
    }
}

// Geometry engine instructions run from decoded blocks (they no longer end
// one) with what stepping leaves under every machine condition: the waits
// for a busy command, the moves' load shadow, the stores of its registers.
TEST_F(InterpBlocks, GeometryEngineInstructionsRunAsWhenStepped) {
    for (const Condition &k : kConditions) {
        SCOPED_TRACE(k.name);
        Snapshot runs[2];
        for (int blocks = 0; blocks < 2; blocks++) {
            gte_test_commands = 0;
            runs[blocks] = run_under(k, blocks != 0, kGteProgram, [] { core_services.gte_command = gte_test_command; });
            EXPECT_EQ(gte_test_commands, 12u) << "the test engine ran each command";
            core_services_reset_defaults();
        }
        const InterpBlockStats st = interp_block_stats();
        EXPECT_GT(st.ops, runs[0].insns * 3 / 4) << "the engine's instructions ran from decoded blocks too";
        EXPECT_GT(runs[0].insns, 150u);
        expect_same(runs[1], runs[0]);
    }
}

// Calls into another page and the returns from it run chained, block after
// block without the runner, and leave what stepping leaves under every
// machine condition.
TEST_F(InterpBlocks, CallsAcrossPagesRunChainedAsWhenStepped) {
    for (const Condition &k : kConditions) {
        SCOPED_TRACE(k.name);
        const Snapshot stepped = run_under(k, false, kCallProgram, put_far_routines);
        const Snapshot blocked = run_under(k, true, kCallProgram, put_far_routines);
        const InterpBlockStats st = interp_block_stats();
        EXPECT_GT(stepped.insns, 250u);
        EXPECT_EQ(stepped.gpr[2], 25u) << "every call ran";
        expect_same(blocked, stepped);
        if (k.scale == CYCLE_SCALE_ONE && !k.conservative) { EXPECT_GT(st.chained * 4, st.runs * 3) << "calls chained"; }
    }
}

// A loop of chained blocks: a branch taken every fourth time, one never
// taken, a store and a load between them; long enough that the runner's room
// for a chain (up to its next debug poll) runs out inside it. Under every
// machine condition, and with what makes the runner stop a chain at a
// transfer (an interrupt pending that the closed SR never takes, a native
// candidate that declines, a small instruction guard), the result is what
// stepping leaves and the runner polls, yields and tries native code as often.
inline uint32_t BLTZ(uint32_t s, int32_t words) { return I(1, s, 0, (uint32_t)words); }
const std::initializer_list<uint32_t> kBranchyProgram = {
    ADDU(17, 31, 0), LUI(8, 0x8011), ADDIU(16, 0, 700), NOP,
    /* 0x10 loop */ SW(16, 0, 8), ANDI(11, 16, 3), BEQ(11, 0, 2), ADDIU(2, 2, 1),
    /* 0x20 */ ADDIU(3, 3, 1), LW(9, 0, 8), ADDU(4, 4, 9), BLTZ(16, 3),
    /* 0x30 */ XOR(5, 5, 4), ADDIU(16, 16, -1), BGTZ(16, -11), NOP,
    /* 0x40 */ JR(17), NOP};
uint32_t native_tries;

TEST_F(InterpBlocks, ChainsStopWhereTheRunnerWouldAsWhenStepped) {
    struct Extra {
        const char *name;
        void (*install)();
    };
    const Extra extras[] = {
        {"nothing else", nullptr},
        {"an interrupt pending that the closed SR never takes",
         [] {
             irq_mask = 0x7FF;
             irq_stat = 0x200;
         }},
        {"a native candidate after the branch never taken once the loop is half done (tried and declined)",
         [] {
             // Its answer follows RAM (the loop's count stored at kData), as a
             // candidate's may: it must be asked each time.
             core_services.ovl_has_candidate = [](uint32_t pc) {
                 return pc == kCode + 0x34 && mem_raw_read32(kData) < 350 ? 1 : 0;
             };
             core_services.ovl_run_native = [](CpuContext *, uint32_t) {
                 ++native_tries;
                 return 0;
             };
         }},
        {"an instruction guard every 1000 instructions", [] { interp_instruction_guard = 1000; }},
    };
    for (const Extra &x : extras) {
        for (const Condition &k : kConditions) {
            SCOPED_TRACE(k.name);
            SCOPED_TRACE(x.name);
            Snapshot runs[2];
            uint64_t passes[2], yields[2];
            uint32_t tries[2];
            for (int blocks = 0; blocks < 2; blocks++) {
                native_tries = 0;
                runs[blocks] = run_under(k, blocks != 0, kBranchyProgram, x.install);
                passes[blocks] = irq_poll_counts.passes;
                yields[blocks] = interp_runner_stats.guard_yields;
                tries[blocks] = native_tries;
                core_services_reset_defaults();
            }
            const InterpBlockStats st = interp_block_stats();
            EXPECT_GT(runs[0].insns, 7000u);
            EXPECT_EQ(runs[0].gpr[2], 700u);
            EXPECT_EQ(runs[0].gpr[3], 525u) << "the first branch taken every fourth time";
            expect_same(runs[1], runs[0]);
            EXPECT_EQ(passes[1], passes[0]) << "interrupt poll passes";
            EXPECT_EQ(yields[1], yields[0]) << "instruction guard yields";
            EXPECT_EQ(tries[1], tries[0]) << "native code tried";
            if (x.install == extras[2].install) { EXPECT_EQ(tries[0], 349u) << "once an iteration from count 349 down"; }
            EXPECT_GT(st.ops, runs[0].insns / 2) << "most instructions ran from decoded blocks";
            if (x.install == nullptr && k.scale == CYCLE_SCALE_ONE && !k.conservative) {
                EXPECT_GT(st.chained * 2, st.runs) << "blocks chained";
            }
        }
    }
}

// A JR to a misaligned address at the end of a span: the exception is taken
// at the JR with what stepping leaves (its slot never runs, so the slot's
// word gets no evidence mark).
TEST_F(InterpBlocks, MisalignedJumpAtTheEndOfASpan) {
    const uint32_t at = 0x80040000u;
    auto load = [&] {
        SetUp();
        put(at, {ADDIU(8, 0, 0x102), LUI(9, 0x8004), ADDU(8, 8, 9), ADDIU(2, 0, 4), JR(8), ADDIU(3, 0, 1)});
        ctx.cop0[12] = 0;
        icache_mode = 0;  // no cold-cache misses: the block runs as one span
    };
    const uint32_t slot_word = ((at + 20) & 0x1FFFFFFFu) >> 2;
    load();
    EXPECT_EQ(run(at, 5), 0x80000080u);
    const uint32_t epc = ctx.cop0[14], cause = ctx.cop0[13], badv = ctx.cop0[8];
    const uint64_t cycles = cpu_cycles_now();
    const uint32_t marks = exec_word_bitmap[slot_word >> 5];
    EXPECT_EQ(marks & (1u << (slot_word & 31)), 0u);

    load();
    uint32_t last = 0, next = 0, word = 0, ran = 0;
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(ran, 5u);
    EXPECT_EQ(last, at + 16);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[14], epc);
    EXPECT_EQ(ctx.cop0[13], cause);
    EXPECT_EQ(ctx.cop0[8], badv);
    EXPECT_EQ(cpu_cycles_now(), cycles);
    EXPECT_EQ(exec_word_bitmap[slot_word >> 5], marks) << "evidence marks as stepping leaves them";
    EXPECT_EQ(ctx.gpr[3], 0u) << "the slot did not run";
}

// An exception inside a block: the run stops at the faulting instruction,
// with the state the stepper leaves.
TEST_F(InterpBlocks, AnExceptionEndsTheRunAtTheFaultingInstruction) {
    const uint32_t at = 0x80040000u;
    auto load = [&] {
        SetUp();
        put(at, {ADDIU(8, 0, 0x101), LUI(9, 0x8003), ADDU(9, 9, 8), LW(10, 0, 9), ADDIU(11, 0, 1), JR(31), NOP});
        ctx.cop0[12] = 0;
    };
    load();
    uint32_t step_next = run(at, 4);
    const uint32_t epc = ctx.cop0[14], cause = ctx.cop0[13], badv = ctx.cop0[8];
    uint32_t r9 = ctx.gpr[9];
    EXPECT_EQ(step_next, 0x80000080u);

    load();
    uint32_t last = 0, next = 0, word = 0, ran = 0;
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(ran, 4u);
    EXPECT_EQ(last, at + 12);
    EXPECT_EQ(word, LW(10, 0, 9));
    EXPECT_EQ(next, 0x80000080u);
    EXPECT_EQ(ctx.cop0[14], epc);
    EXPECT_EQ(ctx.cop0[13], cause);
    EXPECT_EQ(ctx.cop0[8], badv);
    EXPECT_EQ(ctx.gpr[9], r9);
    EXPECT_EQ(ctx.gpr[11], 0u) << "nothing after the fault ran";
}

// A store inside a block rewrites a later instruction of the same block:
// the new instruction runs, as it does when stepping.
TEST_F(InterpBlocks, CodeRewrittenInsideTheBlockRunsInItsNewForm) {
    const uint32_t at = 0x80040000u;
    const uint32_t patched = ADDIU(12, 0, 0x77);
    auto load = [&] {
        SetUp();
        put(at, {LUI(8, 0x8004), LUI(9, patched >> 16), ORI(9, 9, patched & 0xFFFF), SW(9, 0x18, 8),
                 ADDIU(12, 0, 5), ADDIU(13, 0, 6), ADDIU(12, 12, 1), JR(31), NOP});
    };
    load();
    run(at, 7);
    const uint32_t stepped = ctx.gpr[12];
    EXPECT_EQ(stepped, 0x77u);

    load();
    // Decode the block first, then let it rewrite itself.
    uint32_t last, next, word, ran;
    const uint64_t redecodes = interp_block_stats().redecodes;
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 0);
    EXPECT_EQ(ran, 6u) << "the run ends before the rewritten word";
    EXPECT_EQ(next, at + 0x18);
    EXPECT_EQ(interp_block_stats().redecodes, redecodes + 1);
    ASSERT_EQ(interp_block_run(&ctx, next, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(ctx.gpr[12], stepped);
}

// A store inside a block, after the block's words were checked, onto a word
// of the same block by any of its addresses (the cached and uncached
// segments, the RAM mirror, the delay slot that starts the next page), or a
// store that sets off a DMA transfer writing the block: the words after it
// run in their new form, as when stepping. A store elsewhere leaves the
// block as decoded.
TEST_F(InterpBlocks, StoresThatMayRewriteTheBlockAreSeenAfterTheCheck) {
    // The block ends on its page's last word; its delay slot starts the next page.
    constexpr uint32_t at = 0x80040FE4u;
    const std::initializer_list<uint32_t> store_block = {
        LUI(8, 0), ORI(8, 8, 0), SW(0, 0, 8), ADDIU(2, 0, 1), ADDIU(2, 2, 2), ADDIU(2, 2, 4), JR(31),
        ADDIU(2, 2, 8)};
    const bool mirrored = mem_ram_size() < 0x800000u;
    struct Case {
        const char *name;
        uint32_t target;   // the address the block's store writes a NOP to
        uint32_t expect;   // r2 afterwards
    };
    const Case cases[] = {
        {"a data word elsewhere", 0x80050000u, 15},
        {"a later word of the block", at + 16, 13},
        {"the same word through the uncached segment", (at + 20) ^ 0x20000000u, 11},
        {"the same word through the RAM mirror", at + 16 + 0x200000u, mirrored ? 13u : 15u},
        {"the delay slot in the next page", at + 28, 7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t r2[2];
        uint64_t cycles[2];
        for (int blocks = 0; blocks < 2; blocks++) {
            SetUp();
            put(at, store_block);
            mem_raw_write32(at, LUI(8, k.target >> 16));
            mem_raw_write32(at + 4, ORI(8, 8, k.target & 0xFFFF));
            interp_blocks_set_enabled(blocks);
            icache_mode = 0;  // no cold-cache misses: the block's check passes before the store
            ctx.gpr[29] = 0x801FF000u;
            ctx.gpr[31] = 0;
            const uint64_t c0 = cpu_cycles_now();
            cpu_dispatch(&ctx, at);
            r2[blocks] = ctx.gpr[2];
            cycles[blocks] = cpu_cycles_now() - c0;
            if (blocks) { EXPECT_GE(interp_block_stats().ops, 3u) << "the block ran decoded"; }
        }
        EXPECT_EQ(r2[0], k.expect) << "stepped";
        EXPECT_EQ(r2[1], k.expect) << "from decoded blocks";
        EXPECT_EQ(cycles[1], cycles[0]);
    }

    // A store to the DMA controller whose transfer (the ordering-table clear,
    // run at once) writes two words of the block behind the store.
    constexpr uint32_t dma_at = 0x80040000u;
    Snapshot runs[2];
    for (int blocks = 0; blocks < 2; blocks++) {
        SetUp();
        put(dma_at, {LUI(8, 0x1F80), SW(10, 0x10F0, 8), SW(11, 0x10E0, 8), SW(12, 0x10E4, 8), SW(13, 0x10E8, 8),
                     ADDIU(2, 0, 1), ADDIU(2, 2, 2), ADDIU(2, 2, 4), JR(31), NOP});
        interp_blocks_set_enabled(blocks);
        icache_mode = 0;
        ctx.gpr[10] = 0x08000000u;                          // channel 6 on
        ctx.gpr[11] = (dma_at & 0x1FFFFFFFu) + 28;          // from the third ADDIU down
        ctx.gpr[12] = 2;                                    // two words
        ctx.gpr[13] = 0x11000002u;                          // start, addresses going down
        ctx.gpr[29] = 0x801FF000u;
        ctx.gpr[31] = 0;
        const uint64_t c0 = cpu_cycles_now(), i0 = interp_insn_count;
        cpu_dispatch(&ctx, dma_at);
        runs[blocks] = snap(c0, i0);
        EXPECT_EQ(mem_raw_read32(dma_at + 24), 0xFFFFFFu) << "the transfer wrote the block";
    }
    EXPECT_EQ(runs[0].gpr[2], 1u) << "stepped: the two rewritten words no longer add";
    expect_same(runs[1], runs[0]);
}

// The stores a write entry of the context's own sees (the bus's entry
// wrapped), in order.
std::vector<std::pair<uint32_t, uint32_t>> entry_stores;
void seen_write8(uint32_t a, uint32_t v) {
    entry_stores.emplace_back(a, v | 0x100u);
    mem_write8(a, v);
}
void seen_write16(uint32_t a, uint32_t v) {
    entry_stores.emplace_back(a, v | 0x20000u);
    mem_write16(a, v);
}
void seen_write32(uint32_t a, uint32_t v) {
    entry_stores.emplace_back(a, v);
    mem_write32(a, v);
}

// Stores from decoded blocks go through a write entry the context has
// installed in place of the bus's, store for store as when stepping, and
// with the cache isolated they reach the cache, not RAM.
TEST_F(InterpBlocks, StoresTakeAnInstalledWriteEntryAndTheIsolatedCache) {
    std::vector<std::pair<uint32_t, uint32_t>> seen[2];
    Snapshot runs[2];
    for (int blocks = 0; blocks < 2; blocks++) {
        entry_stores.clear();
        runs[blocks] = run_under(kConditions[0], blocks != 0, kSpanProgram, nullptr, [](CpuContext *c) {
            c->write8 = seen_write8;
            c->write16 = seen_write16;
            c->write32 = seen_write32;
        });
        seen[blocks] = entry_stores;
    }
    EXPECT_EQ(seen[0].size(), 30u) << "one store an iteration";
    EXPECT_EQ(seen[1], seen[0]) << "every store went through the installed entry";
    expect_same(runs[1], runs[0]);

    // Isolated: stores into a data page and into the code's own page.
    constexpr uint32_t at = 0x80040000u, data = 0x80050000u;
    uint32_t tags[2][1024];
    for (int blocks = 0; blocks < 2; blocks++) {
        SetUp();
        put(at, {SW(9, 0, 8), ADDIU(2, 0, 1), SW(9, 0x200, 10), SH(9, 0x204, 10), SB(9, 6, 8), ADDIU(2, 2, 2),
                 JR(31), NOP});
        mem_raw_write32(data, 0x11223344u);
        interp_blocks_set_enabled(blocks);
        ctx.gpr[8] = data;
        ctx.gpr[9] = 0xCAFEF00Du;
        ctx.gpr[10] = at;
        ctx.gpr[29] = 0x801FF000u;
        ctx.gpr[31] = 0;
        ctx.cop0[12] = 0x10000u;  // cache isolated
        cpu_dispatch(&ctx, at);
        ctx.cop0[12] = 0;
        EXPECT_EQ(ctx.gpr[2], 3u);
        EXPECT_EQ(mem_raw_read32(data), 0x11223344u) << "the isolated store left RAM alone";
        EXPECT_EQ(mem_raw_read32(at + 0x200), 0u);
        EXPECT_EQ(mem_raw_read32(data + 4), 0u);
        std::memcpy(tags[blocks], icache_tags, sizeof tags[blocks]);
    }
    EXPECT_EQ(0, std::memcmp(tags[1], tags[0], sizeof tags[0])) << "instruction cache tags";
}

// Code replaced behind the interpreter's back (a loader's raw write): the
// next run decodes it again.
TEST_F(InterpBlocks, CodeReplacedBetweenRunsIsDecodedAgain) {
    const uint32_t at = 0x80040000u;
    put(at, {ADDIU(2, 0, 1), ADDIU(2, 2, 2), JR(31), NOP});
    uint32_t last, next, word, ran;
    ctx.gpr[31] = 0x80001000u;
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(ctx.gpr[2], 3u);
    put(at + 4, {ADDIU(2, 2, 40)});
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 0);
    EXPECT_EQ(ran, 1u);
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(ctx.gpr[2], 41u);
    EXPECT_EQ(ctx.pc, 0x80001000u);
}

// A block whose words and tags were checked is trusted on later runs
// without looking at RAM again, until something may have changed its code:
// a guest store (stepped or from another decoded block), the host's store, a
// DMA transfer, the cache isolated and its tags invalidated, or a memory
// reset and reload. After each, the next run does what stepping does with
// the code as it now is (same registers, cycles and tags).
TEST_F(InterpBlocks, EveryWriterOfCodeIsSeenByTheNextRun) {
    constexpr uint32_t at = 0x80040000u, writer = 0x80050100u;  // apart in the block cache
    const std::initializer_list<uint32_t> code = {ADDIU(2, 0, 1), ADDIU(2, 2, 2), ADDIU(2, 2, 4), JR(31), NOP};
    struct Case {
        const char *name;
        void (*change)(CpuContext *c);
        uint32_t expect;  // r2 after the run that follows the change
        int icache;       // cache mode (off: no fill elsewhere moves the view, only the writer can)
    };
    static const auto guest_store = [](CpuContext *c, int blocks) {
        const uint32_t w = ADDIU(2, 2, 0x40);
        const uint32_t prog[] = {LUI(8, at >> 16), LUI(9, w >> 16), ORI(9, 9, w & 0xFFFF), SW(9, 4, 8), JR(31), NOP};
        for (uint32_t i = 0; i < 6; i++) mem_raw_write32(writer + 4 * i, prog[i]);
        interp_blocks_set_enabled(blocks);
        c->gpr[31] = 0;
        cpu_dispatch(c, writer);
        interp_blocks_set_enabled(1);
    };
    const Case cases[] = {
        {"a stepped guest store", [](CpuContext *c) { guest_store(c, 0); }, 0x45, 0},
        {"a guest store from another decoded block", [](CpuContext *c) { guest_store(c, 1); }, 0x45, 0},
        {"the host's store", [](CpuContext *) { mem_raw_write32(at + 4, ADDIU(2, 2, 0x40)); }, 0x45, 0},
        {"a DMA transfer (one ordering-table word)",
         [](CpuContext *) {
             mem_write32(0x1F8010F0u, 0x08000000u);  // channel 6 on
             mem_write32(0x1F8010E0u, (at & 0x1FFFFFFFu) + 4);
             mem_write32(0x1F8010E4u, 1);
             mem_write32(0x1F8010E8u, 0x11000002u);  // start
         },
         5, 0},  // the end marker the transfer writes does nothing
        {"the cache isolated, its tags invalidated",
         [](CpuContext *c) {
             mem_write32(MEM_CACHE_CONTROL_ADDR, 0x801u);
             c->cop0[12] = 0x10000u;
             mem_write32(at, 0);
             mem_write32(at + 8, 0);
             c->cop0[12] = 0;
             mem_write32(MEM_CACHE_CONTROL_ADDR, 0x800u);
         },
         7, 1},
        {"a memory reset and reload",
         [](CpuContext *) {
             mem_reset_with_rom(nullptr, 0);
             const uint32_t words[] = {ADDIU(2, 0, 1), ADDIU(2, 2, 0x40), ADDIU(2, 2, 4), JR(31), NOP};
             std::memcpy(mem_ram_base() + (at & 0x1FFFFFFFu), words, sizeof words);
         },
         0x45, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Snapshot runs[2];
        for (int blocks = 0; blocks < 2; blocks++) {
            SetUp();
            put(at, code);
            interp_blocks_set_enabled(blocks);
            icache_mode = k.icache;
            for (int round = 0; round < 4; round++) {
                ctx.gpr[29] = 0x801FF000u;
                ctx.gpr[31] = 0;
                cpu_dispatch(&ctx, at);
                EXPECT_EQ(ctx.gpr[2], 7u);
            }
            // The verdict is kept: another run checks nothing.
            const InterpBlockStats before = interp_block_stats();
            cpu_dispatch(&ctx, at);
            if (blocks) {
                EXPECT_EQ(interp_block_stats().checks, before.checks) << "the kept check was trusted";
                EXPECT_GT(before.checks, 0u);
            }
            k.change(&ctx);
            ctx.gpr[29] = 0x801FF000u;
            ctx.gpr[31] = 0;
            const uint64_t c0 = cpu_cycles_now(), i0 = interp_insn_count;
            cpu_dispatch(&ctx, at);
            runs[blocks] = snap(c0, i0);
            if (blocks) { EXPECT_GT(interp_block_stats().ops, before.ops) << "the block ran decoded"; }
        }
        EXPECT_EQ(runs[0].gpr[2], k.expect) << "stepped";
        expect_same(runs[1], runs[0]);
    }
}

// The runner's stop address in the middle of a block ends the run there;
// kernel code (delayed loads) and switched-off blocks are left to the stepper.
TEST_F(InterpBlocks, StopAddressKernelCodeAndTheSwitch) {
    const uint32_t at = 0x80040000u;
    put(at, {ADDIU(2, 0, 1), ADDIU(2, 2, 2), ADDIU(2, 2, 4), JR(31), NOP});
    uint32_t last, next, word, ran;
    ASSERT_EQ(interp_block_run(&ctx, at, at + 8, &last, &next, &word, &ran), 0);
    EXPECT_EQ(ran, 2u);
    EXPECT_EQ(next, at + 8);
    EXPECT_EQ(last, at + 4);
    EXPECT_EQ(ctx.gpr[2], 3u);

    put(0x80001000u, {ADDIU(2, 0, 1), JR(31), NOP});
    EXPECT_EQ(interp_block_run(&ctx, 0x80001000u, 0, &last, &next, &word, &ran), -1);
    put(0xA0040100u, {SYSCALL()});
    EXPECT_EQ(interp_block_run(&ctx, 0xA0040100u, 0, &last, &next, &word, &ran), -1) << "SYSCALL is stepped";
    interp_blocks_set_enabled(0);
    EXPECT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), -1);
}

}  // namespace
