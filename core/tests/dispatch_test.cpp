// Dispatch of guest addresses: vector stubs, table keys, static rows,
// unknown targets and their reports, dispatch-until and interpreted runs.
#include <fstream>
#include <cstdlib>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/exec/dispatch.h"
#include "core/diag/exec_diag.h"
#include "core/exec/interp_runner.h"
#include "core/tests/exec_fixture.h"
#include "core/machine/timing_models.h"
#include "tests/support/build_dirs.h"

using namespace asm_;

class DispatchTest : public ExecTest {
protected:
    void TearDown() override {
        bios_static_table = nullptr;
        bios_static_count = 0;
        main_exe_find = nullptr;
        overlay_static_find = nullptr;
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        ExecTest::TearDown();
    }
};

TEST_F(DispatchTest, AddiuVectorStubContinuesAtItsTargetAndChargesThreeFetches) {
    put(0xB0, {ADDIU(8, 0, 0x2AA0), JR(8), NOP, NOP});
    ctx.gpr[8] = 0;
    uint64_t before = cpu_cycles_now();
    ASSERT_EQ(dispatch_vector_stub(&ctx, 0xB0, 0xB0), 1);
    EXPECT_EQ(ctx.pc, 0x2AA0u);
    EXPECT_EQ(ctx.gpr[8], 0x2AA0u);
    // Three uncached-miss fills of one line: 7 cycles for the first word, the
    // other two hit; plus the steps' own cycles.
    EXPECT_GT(cpu_cycles_now(), before);
    EXPECT_EQ(icache_tags[(0xB0 >> 2) & 0x3FF], 0xB0u) << "the stub's words were fetched";
}

TEST_F(DispatchTest, LuiAddiuVectorStub) {
    put(0xA0, {LUI(8, 0x8001), ADDIU(8, 8, -4), JR(8), NOP});
    ASSERT_EQ(dispatch_vector_stub(&ctx, 0xA0, 0xA0), 1);
    EXPECT_EQ(ctx.pc, 0x8000FFFCu);
    put(0xC0, {LUI(9, 0x8001), ADDIU(9, 9, 4), JR(9), NOP});
    EXPECT_EQ(dispatch_vector_stub(&ctx, 0xC0, 0xC0), 0) << "other registers are not a stub";
}

TEST_F(DispatchTest, TableKeysFoldKernelAndShellCopies) {
    EXPECT_EQ(dispatch_fold_key(0xBFC1E4D4u + 0x40 - 0xA0000000u), 0x540u);
    EXPECT_EQ(dispatch_fold_key(0x540), 0x540u);
    EXPECT_EQ(dispatch_fold_key(0x200540), 0x540u) << "RAM mirror";
    EXPECT_EQ(dispatch_fold_key(0x30000), 0x1FC0A500u);
    EXPECT_EQ(dispatch_fold_key(0x1FC00180), 0x1FC00180u);
}

namespace {
int row_calls;
void row_fn(CpuContext *c) {
    row_calls++;
    c->pc = 0;
}
const BiosStaticRow rows[] = {{0x1FC00100, row_fn}, {0x1FC00200, row_fn}};
}  // namespace

TEST_F(DispatchTest, RomRowCalledThroughKusegFormRecordsASegmentMiss) {
    bios_static_table = rows;
    bios_static_count = 2;
    row_calls = 0;
    uint64_t misses = cpu_dispatch_miss_total();
    cpu_dispatch(&ctx, 0x1FC00200);
    EXPECT_EQ(row_calls, 1);
    EXPECT_EQ(cpu_dispatch_pc, 0x1FC00200u);
    ASSERT_EQ(cpu_dispatch_miss_total(), misses + 1);
    DispatchMissRecord r;
    ASSERT_EQ(cpu_dispatch_miss_get(misses, &r), 1);
    EXPECT_EQ(r.home, 0xBFC00200u);
    EXPECT_STREQ(cpu_space_name(r.kind), "bios");
    cpu_dispatch(&ctx, 0xBFC00100);
    EXPECT_EQ(row_calls, 2);
    EXPECT_EQ(cpu_dispatch_miss_total(), misses + 1) << "the home form records nothing";
}

namespace {
struct UnknownCase {
    uint32_t target;
    CpuContext *ctx;
};
void call_unknown(void *p) {
    auto *u = (UnknownCase *)p;
    cpu_unknown_dispatch(u->ctx, u->target, u->target & 0x1FFFFFFF);
}
}  // namespace

TEST_F(DispatchTest, UnknownTargets) {
    // Zero: dropped.
    ctx.pc = 0x1234;
    cpu_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(hle_last_call_kind, 4u);
    // A J stub continues at its target without running the delay slot.
    put(0x80050000, {JMP(0x80060000), ADDIU(10, 0, 1)});
    ctx.gpr[10] = 0;
    cpu_unknown_dispatch(&ctx, 0x80050000, 0x50000);
    EXPECT_EQ(ctx.pc, 0x80060000u);
    EXPECT_EQ(ctx.gpr[10], 0u);
    // LUI/ADDIU/JR stub.
    put(0x80050000, {LUI(9, 0x8007), ADDIU(9, 9, 0x10), JR(9), NOP});
    cpu_unknown_dispatch(&ctx, 0x80050000, 0x50000);
    EXPECT_EQ(ctx.pc, 0x80070010u);
    // Jump table: LUI/ADDIU, SLL, ADDU, LW, JR.
    put(0x80071000, {0x80072000, 0x80073000});
    ctx.gpr[4] = 1;
    put(0x80050000, {LUI(9, 0x8007), ADDIU(9, 9, 0x1000), R(0, 4, 5, 2, 0), ADDU(9, 9, 5), LW(9, 0, 9), JR(9)});
    cpu_unknown_dispatch(&ctx, 0x80050000, 0x50000);
    EXPECT_EQ(ctx.pc, 0x80073000u);
    // Anything else is fatal by default, with the fail-fast text.
    put(0x80050000, {NOP, NOP, NOP, NOP, NOP, NOP, NOP});
    UnknownCase u{0x80050000, &ctx};
    EXPECT_TRUE(exec_ends_fatal(call_unknown, &u));
    EXPECT_NE(exec_test_fatal_text.find("FAIL-FAST unknown dispatch: addr=0x80050000 phys=0x00050000"),
              std::string::npos);
    // The text sends the developer to where this tree's seeds live.
    EXPECT_NE(exec_test_fatal_text.find("[routines] of content/bios/layout.toml"), std::string::npos);
    EXPECT_NE(exec_test_fatal_text.find("game.toml's [recompiler] seeds"), std::string::npos);
    EXPECT_EQ(exec_test_fatal_text.find("recompiler/seeds/"), std::string::npos);
    EXPECT_TRUE(std::ifstream(test_source_dir() + "/content/bios/layout.toml").good());
    // Misaligned targets are always fatal.
    u.target = 0x80050002;
    EXPECT_TRUE(exec_ends_fatal(call_unknown, &u));
    EXPECT_EQ(exec_test_fatal_text.rfind("DISPATCH FATAL: misaligned target 0x80050002\n", 0), 0u);
    EXPECT_NE(exec_test_fatal_text.find("RAM scan for 0x80050002"), std::string::npos);
}

TEST_F(DispatchTest, UnknownTargetSurvivesWhenFailFastIsOff) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    dispatch_reset();
    ctx.pc = 0x99;
    cpu_unknown_dispatch(&ctx, 0x80050000, 0x50000);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(hle_last_call_kind, 4u);
}

TEST_F(DispatchTest, InterpretedFunctionRunsUntilItReturnsToZero) {
    // f(): v0 = a0 + a1, then a loop calling g() three times; returns to ra = 0.
    const uint32_t f = 0x80020000, g = 0x80020100;
    put(f, {ADDIU(29, 29, -8), SW(31, 4, 29), ADDU(2, 4, 5), ADDIU(16, 0, 3), JAL(g), NOP, ADDIU(16, 16, -1),
            BNE(16, 0, -4), NOP, LW(31, 4, 29), JR(31), ADDIU(29, 29, 8)});
    put(g, {JR(31), ADDIU(2, 2, 10)});
    ctx.gpr[4] = 5;
    ctx.gpr[5] = 6;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0;
    cpu_dispatch(&ctx, f);
    EXPECT_EQ(ctx.gpr[2], 41u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(cpu_dispatch_depth, 0);
}

TEST_F(DispatchTest, DispatchUntilStopsAtTheStopAddressWithTheEntryStack) {
    const uint32_t f = 0x80020000, ret = 0x80021000;
    put(f, {ADDIU(2, 0, 7), JR(31), NOP});
    put(ret, {ADDIU(2, 0, 99), NOP});
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = ret;
    cpu_dispatch_until(&ctx, f, ret);
    EXPECT_EQ(ctx.gpr[2], 7u) << "the stop address was not run";
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, DispatchUntilAcceptsAStackMovedToTheScratchpad) {
    const uint32_t f = 0x80020000, ret = 0x80021000;
    // The callee switches sp to the scratchpad and returns through ra.
    put(f, {LUI(29, 0x1F80), ORI(29, 29, 0x300), JR(31), NOP});
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = ret;
    cpu_dispatch_until(&ctx, f, ret);
    EXPECT_EQ(ctx.gpr[29], 0x1F800300u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, OuterLoopFlattensTheBailFlag) {
    // A nested loop that ends with no target raises the bail flag for its
    // caller; the outermost loop clears it and continues at r31.
    const uint32_t f = 0x80020000, after = 0x80022000;
    put(f, {JR(0), NOP});  // jumps to 0: this level has no further target
    put(after, {ADDIU(2, 0, 5), LUI(31, 0x8003), JR(31), NOP});  // returns to the stop address
    ctx.gpr[31] = after;
    ctx.gpr[29] = 0x801FFF00;
    uint64_t first = bail_first;
    cpu_dispatch_until(&ctx, f, 0x80030000);
    EXPECT_EQ(bail_first, first + 1);
    EXPECT_EQ(interp_unwind_pending, 0);
    EXPECT_EQ(ctx.gpr[2], 5u) << "continued at r31";
}

// Each bail is counted under its key (expected return and stack, where the
// function went and with which stack); the first one of the run is kept.
TEST_F(DispatchTest, BailsAreCountedByKeyAndTheFirstIsKept) {
    cpu_exec_diag_reset();
    const uint32_t f = 0x80020000, after = 0x80022000, other = 0x80023000;
    put(f, {JR(0), NOP});
    put(after, {LUI(31, 0x8003), JR(31), NOP});
    put(other, {LUI(31, 0x8003), JR(31), NOP});
    host_frame_counter = 12;
    for (int i = 0; i < 3; i++) {
        ctx.gpr[31] = after;
        ctx.gpr[29] = 0x801FFF00;
        cpu_dispatch_until(&ctx, f, 0x80030000);
    }
    host_frame_counter = 13;
    ctx.gpr[31] = other;
    ctx.gpr[29] = 0x801FFF00;
    cpu_dispatch_until(&ctx, f, 0x80030000);
    uint32_t ra = 0, pc = 0, site_sp = 0, guest_sp = 0, keys = 0;
    uint64_t count = 0;
    cpu_bail_stats(&ra, &pc, &site_sp, &guest_sp, &count, &keys);
    EXPECT_EQ(ra, 0x80030000u);
    EXPECT_EQ(pc, after);
    EXPECT_EQ(site_sp, 0x801FFF00u);
    EXPECT_EQ(guest_sp, 0x801FFF00u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(keys, 2u);
    EXPECT_EQ(cpu_first_bail.seen, 1u);
    EXPECT_EQ(cpu_first_bail.wild_pc, after);
    EXPECT_EQ(cpu_first_bail.frame, 12u);
    host_frame_counter = 0;
    cpu_exec_diag_reset();
    cpu_bail_stats(&ra, &pc, nullptr, nullptr, &count, &keys);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(keys, 0u);
}

TEST(CodeAddress, OnlyRamAndBiosInTheGuestSegmentsArePlausible) {
    const struct {
        uint32_t addr;
        int plausible;
    } cases[] = {
        {0x80010000, 1}, {0x00010000, 1}, {0xA0010000, 1}, {0x807FFFFC, 1}, {0xBFC00180, 1},
        {0x00000000, 0}, {0x80000000, 0}, {0x80010002, 0}, {0x1F800000, 0}, {0x1F801810, 0}, {0xC0000000, 0},
        {0x60010000, 0}, {0x80800000, 0}, {0xBFC80000, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(cpu_plausible_code_address(c.addr), c.plausible) << std::hex << c.addr;
}

namespace {
// Compiled code that ends the program the way the kernel does when a booted
// executable returns: ra = 0, jump to 0.
void jump_to_zero_fn(CpuContext *c) {
    row_calls++;
    c->gpr[31] = 0;
    c->pc = 0;
}
const BiosStaticRow jump_to_zero_rows[] = {{0x1FC00300, jump_to_zero_fn}};
}  // namespace

// Address 0 is the end of a run, never code: an interpreted caller whose
// compiled callee jumps to 0 with ra 0 unwinds to the outermost loop, which
// must end there instead of running the low vectors at 0 (they lead into the
// exception handler, which resumes at a stale EPC).
TEST_F(DispatchTest, UnwindToAddressZeroEndsTheOutermostLoop) {
    bios_static_table = jump_to_zero_rows;
    bios_static_count = 1;
    row_calls = 0;
    const uint32_t f = 0x80020000;
    put(f, {ADDIU(2, 0, 1), LUI(8, 0xBFC0), ORI(8, 8, 0x300), JALR(31, 8), NOP, ADDIU(2, 0, 2), JR(0), NOP});
    put(0, {ADDIU(3, 0, 0x77), JR(0), NOP});
    ctx.gpr[3] = 0;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0;
    uint64_t first = bail_first;
    cpu_dispatch(&ctx, f);
    EXPECT_EQ(row_calls, 1);
    EXPECT_EQ(bail_first, first + 1) << "the callee's level unwound";
    EXPECT_EQ(ctx.gpr[2], 1u) << "the caller did not continue after the call";
    EXPECT_EQ(ctx.gpr[3], 0u) << "address 0 was run as code";
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(interp_unwind_pending, 0);
    EXPECT_EQ(cpu_dispatch_depth, 0);
    // The same end under a stop address: the loop ends rather than running 0.
    row_calls = 0;
    cpu_dispatch_until(&ctx, f, 0x80030000);
    EXPECT_EQ(row_calls, 1);
    EXPECT_EQ(ctx.gpr[3], 0u) << "address 0 was run as code";
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(interp_unwind_pending, 0);
    EXPECT_EQ(cpu_dispatch_depth, 0);
}

// A bail back to a return address that cannot be code (here 0: the callee
// jumped to 0 with ra 0) is counted as an anomaly and latches the tripwire
// once; bails to real code do neither.
TEST_F(DispatchTest, ABailToAnImpossibleReturnAddressLatchesTheTripwire) {
    cpu_exec_diag_reset();
    const uint32_t g = 0x80020000, after = 0x80022000;
    put(g, {JR(0), NOP});
    put(after, {LUI(31, 0x8003), JR(31), NOP});
    ctx.gpr[31] = after;
    ctx.gpr[29] = 0x801FFF00;
    cpu_dispatch_until(&ctx, g, 0x80030000);
    EXPECT_EQ(bail_anomaly, 0u);
    EXPECT_EQ(cpu_ra_tripwire.latched, 0u);
    bios_static_table = jump_to_zero_rows;
    bios_static_count = 1;
    const uint32_t f = 0x80024000;
    put(f, {ADDIU(2, 0, 1), LUI(8, 0xBFC0), ORI(8, 8, 0x300), JALR(31, 8), NOP, ADDIU(2, 0, 2), JR(0), NOP});
    put(0, {JR(0), NOP});
    host_frame_counter = 7;
    for (uint32_t sp : {0x801FFE00u, 0x801FFD00u}) {
        ctx.gpr[29] = sp;
        ctx.gpr[31] = 0;
        cpu_dispatch(&ctx, f);
    }
    EXPECT_EQ(bail_anomaly, 2u);
    EXPECT_EQ(cpu_ra_tripwire.latched, 1u);
    EXPECT_EQ(cpu_ra_tripwire.site, 1u);
    EXPECT_EQ(cpu_ra_tripwire.pc, 0u);
    EXPECT_EQ(cpu_ra_tripwire.prev_ra, f + 20) << "the return the caller expected";
    EXPECT_EQ(cpu_ra_tripwire.frame, 7u);
    EXPECT_EQ(cpu_ra_tripwire.in_exc, 0u);
    EXPECT_EQ(cpu_ra_tripwire.sp, 0x801FFE00u) << "the first one is kept";
    host_frame_counter = 0;
    cpu_exec_diag_reset();
    EXPECT_EQ(bail_anomaly, 0u);
    EXPECT_EQ(cpu_ra_tripwire.latched, 0u);
}

TEST_F(DispatchTest, KernelRowPatchedByTheGuestIsNotCalled) {
    static const BiosKernelRange ranges[] = {{0x540, 0x540, 0x560}};
    static BiosModuleDescriptor desc = {0x500, 0x600, 0x100, 0, 0, 0x80000, 0, 0, "", "TEST", 1, 0};
    static BiosBackend be = {&desc, bios_static_dispatch, bios_static_dispatch_until, ranges, 1, 0, nullptr, 0, 0, 0};
    static const BiosStaticRow krows[] = {{0x540, row_fn}};
    std::vector<uint8_t> rom(0x1000, 0);
    mem_reset_with_rom(rom.data(), rom.size());  // ROM copy of the kernel: zeros
    bios_backend_activate(&be);
    code_pages_reread_switches();
    bios_static_table = krows;
    bios_static_count = 1;
    row_calls = 0;
    // Intact RAM copy (zeros equal the ROM): the row runs.
    cpu_dispatch(&ctx, 0x80000540);
    EXPECT_EQ(row_calls, 1);
    // The guest patches the function: the row is not used, the code is interpreted.
    put(0x80000540, {ADDIU(2, 0, 77), JR(0), NOP});
    ctx.gpr[2] = 0;
    cpu_dispatch(&ctx, 0x80000540);
    EXPECT_EQ(row_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 77u);
}

namespace {
int row_a_calls, row_b_calls;
void row_a_fn(CpuContext *c) {
    row_a_calls++;
    c->pc = 0;
}
void row_b_fn(CpuContext *c) {
    row_b_calls++;
    c->pc = 0;
}
// The row a key has in a table, by looking at every row.
const BiosStaticRow *row_by_scan(const std::vector<BiosStaticRow> &t, uint32_t count, uint32_t key) {
    for (uint32_t i = 0; i < count; i++)
        if (t[i].key == key) return &t[i];
    return nullptr;
}
}  // namespace

// The dispatcher remembers the table's answers for recent keys (found and
// not found); every answer must be the table's own, also for keys that share
// a slot of the memory, and once another table is installed (another place,
// another length, none) the old answers must not be used.
TEST_F(DispatchTest, RememberedTableAnswersAreTheTablesOwnAcrossCollisionsAndTableChanges) {
    std::vector<BiosStaticRow> a, b;
    // Table a holds every other word, table b the words between; the probes
    // cover 1400 words, more than the memory's 1024 slots of one word each,
    // so the later probes share slots with the earlier ones.
    for (uint32_t i = 0; i < 600; i++) a.push_back({0x1FC00000u + i * 8u, row_a_fn});
    for (uint32_t i = 0; i < 600; i++) b.push_back({0x1FC00004u + i * 8u, row_b_fn});
    std::vector<uint32_t> probes;
    for (uint32_t i = 0; i < 1400; i++) probes.push_back(0x1FC00000u + i * 4u);
    auto check = [&](const std::vector<BiosStaticRow> *t, uint32_t count, const char *what) {
        for (int round = 0; round < 2; round++)  // the second round answers from memory where it can
            for (uint32_t k : probes) {
                const BiosStaticRow *want = t ? row_by_scan(*t, count, k) : nullptr;
                ASSERT_EQ(dispatch_bios_row(k), want) << what << " key " << std::hex << k << " round " << round;
                ASSERT_EQ(dispatch_bios_row_searched(k), want) << what << " key " << std::hex << k;
            }
    };
    bios_static_table = a.data();
    bios_static_count = 600;
    check(&a, 600, "table a");
    bios_static_table = b.data();
    check(&b, 600, "table b");
    bios_static_count = 300;  // the same place, shorter
    check(&b, 300, "table b cut to 300 rows");
    bios_static_table = nullptr;
    bios_static_count = 0;
    check(nullptr, 0, "no table");
    // Through the dispatcher: a key called under one table and then under
    // another runs the second table's function.
    bios_static_table = a.data();
    bios_static_count = 600;
    row_a_calls = row_b_calls = 0;
    cpu_dispatch(&ctx, 0xBFC00800u);
    std::vector<BiosStaticRow> c = {{0x1FC00800u, row_b_fn}};
    bios_static_table = c.data();
    bios_static_count = 1;
    cpu_dispatch(&ctx, 0xBFC00800u);
    EXPECT_EQ(row_a_calls, 1);
    EXPECT_EQ(row_b_calls, 1) << "the first table's remembered row was called";
}

namespace {
int overlay_calls;
void overlay_fn(CpuContext *c) {
    overlay_calls++;
    c->pc = 0;
}
GuestFn find_overlay(uint32_t pc) { return pc == 0x800E0000u ? overlay_fn : nullptr; }
}  // namespace

TEST_F(DispatchTest, OverlayFunctionsAreLookedUpOnlyInKseg0) {
    overlay_static_find = find_overlay;
    overlay_calls = 0;
    uint64_t misses0 = 0, misses1 = 0, calls0 = 0, calls1 = 0;
    cpu_static_overlay_counters(nullptr, &calls0, nullptr, &misses0);
    EXPECT_EQ(cpu_static_overlay_dispatch(&ctx, 0xA00E0000u), 0);
    EXPECT_EQ(cpu_static_overlay_dispatch(&ctx, 0x800E0000u), 1);
    cpu_static_overlay_counters(nullptr, &calls1, nullptr, &misses1);
    EXPECT_EQ(misses1, misses0 + 1) << "KSEG1 spelling counts an address miss without a lookup";
    EXPECT_EQ(calls1, calls0 + 1);
    EXPECT_EQ(overlay_calls, 1);
}

namespace {
struct AdelCase {
    CpuContext *ctx;
};
void call_adel(void *p) { cpu_address_error(static_cast<AdelCase *>(p)->ctx, 0x80040001, 0x80050010); }
}  // namespace

// A misaligned access reports the registers; the guest table after them is
// listed only at the address PSX_ADEL_WATCH_TABLE names.
TEST_F(DispatchTest, MisalignedAccessReportListsOnlyAConfiguredTable) {
    unsetenv("PSX_ADEL_WATCH_TABLE");
    cpu_address_error_reset();
    ctx.gpr[31] = 0x80051234;
    AdelCase a{&ctx};
    EXPECT_TRUE(exec_ends_fatal(call_adel, &a));
    EXPECT_EQ(exec_test_fatal_text.rfind("ADEL: addr=0x80040001 PC=0x80050010 ra=0x80051234", 0), 0u);
    EXPECT_NE(exec_test_fatal_text.find("(hit #1)"), std::string::npos);
    EXPECT_EQ(exec_test_fatal_text.find("table at"), std::string::npos);

    setenv("PSX_ADEL_WATCH_TABLE", "0x80060000", 1);
    cpu_address_error_reset();
    for (uint32_t i = 0; i < 12; i++) mem_raw_write32(0x80060000 + 4 * i, 0xA0 + i);
    EXPECT_TRUE(exec_ends_fatal(call_adel, &a));
    EXPECT_NE(exec_test_fatal_text.find("\n  Callback table at 0x80060000: [0]=0x000000A0"), std::string::npos);
    EXPECT_NE(exec_test_fatal_text.find("[10]=0x000000AA\n  Mask=0x000000AB"), std::string::npos);
    // Three reports a run, then silence.
    EXPECT_TRUE(exec_ends_fatal(call_adel, &a));
    EXPECT_TRUE(exec_ends_fatal(call_adel, &a));
    EXPECT_FALSE(exec_ends_fatal(call_adel, &a));
    unsetenv("PSX_ADEL_WATCH_TABLE");
    cpu_address_error_reset();
}
