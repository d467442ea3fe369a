#include "core_fixture.h"
#include "core/exec/load_accel.h"

namespace {

class LoadAccelTest : public CoreTest {};

// Guest RAM as the gate sees it, set by each test.
uint32_t gate_word = 0;
uint32_t read_gate(uint32_t, uint32_t size) { return size == 4 ? gate_word : gate_word & 0xFFFF; }

}  // namespace

TEST_F(LoadAccelTest, ScaleIsTheRoundedReciprocalOfTheClampedMultiplier) {
    struct Case {
        uint32_t n, scale, factor;
    } cases[] = {
        {0, 0x10000, 1},   // 0 means 1
        {1, 0x10000, 1},
        {2, 0x8000, 2},
        {3, 21845, 3},     // (65536 + 1) / 3
        {64, 1024, 64},
        {100, 1024, 64},   // clamped
    };
    for (const Case &c : cases) {
        cpu_cycle_scale_set(c.n);
        EXPECT_EQ(cpu_cycle_scale, c.scale) << c.n;
        EXPECT_EQ(cpu_load_accel_factor(), c.factor) << c.n;
    }
}

TEST_F(LoadAccelTest, ScaledChargesAdvanceTheClockByAFraction) {
    cpu_cycle_scale_set(4);
    const uint64_t before = cpu_cycle_counter;
    for (int i = 0; i < 100; i++) cpu_stall_cycles(0);  // nothing charged
    EXPECT_EQ(cpu_cycle_counter, before);
    cpu_cycle_scale_set(1);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
    EXPECT_EQ(cpu_cycle_fraction, 0u);
}

TEST_F(LoadAccelTest, ClosedModGateKeepsTheMultiplierAtOne) {
    cpu_cycle_scale_set_gated(1);
    cpu_cycle_scale_set(8);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
    EXPECT_EQ(cpu_load_accel_effective(), 1u);
    cpu_cycle_scale_mod_allow(1);
    EXPECT_EQ(cpu_cycle_scale, 0x2000u);
    cpu_cycle_scale_mod_allow(0);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
}

TEST_F(LoadAccelTest, GatePredicatesAreCheckedBeforeTheyAreKept) {
    EXPECT_EQ(cpu_cycle_gate_add(0x80010001, 2, 0xFFFF, 1), 0) << "16-bit value at an odd address";
    EXPECT_EQ(cpu_cycle_gate_add(0x80010000, 3, 0xFF, 1), 0) << "size 3";
    EXPECT_EQ(cpu_cycle_gate_add(0x80800000, 4, ~0u, 1), 0) << "outside main RAM";
    for (int i = 0; i < 8; i++) EXPECT_EQ(cpu_cycle_gate_add(0x80010000 + 4 * i, 4, ~0u, 0), 1) << i;
    EXPECT_EQ(cpu_cycle_gate_add(0x80010100, 4, ~0u, 0), 0) << "a ninth predicate";
}

TEST_F(LoadAccelTest, PredicatesSwitchTheMultiplierOnlyAtVBlank) {
    cpu_cycle_gate_set_reader(read_gate);
    ASSERT_EQ(cpu_cycle_gate_add(0xA0010002, 2, 0xFFFFFFFF, 0x12345), 1);  // mask cut to 0x2345
    cpu_cycle_scale_set(4);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE) << "not evaluated yet: the gate is closed";
    gate_word = 0x2345;
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE) << "RAM changed but no VBlank came";
    core_services.cpu_cycle_gate_eval();  // what the VBlank step runs
    EXPECT_EQ(cpu_cycle_scale, 0x4000u);
    gate_word = 0x2346;
    EXPECT_EQ(cpu_cycle_scale, 0x4000u);
    cpu_cycle_gate_eval();
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
}

TEST_F(LoadAccelTest, SaveAndRestoreKeepTheGateAndTheFraction) {
    cpu_cycle_scale_set_gated(1);
    cpu_cycle_scale_set(3);
    cpu_cycle_scale_mod_allow(1);
    cpu_cycle_fraction = 0x1234;
    uint32_t rec[3];
    cpu_cycle_scale_save(rec);
    EXPECT_EQ(rec[0], 0x1234u);
    EXPECT_EQ(rec[1], 1u);
    cpu_cycle_scale_mod_allow(0);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
    cpu_cycle_scale_restore(rec);
    EXPECT_EQ(cpu_cycle_scale, 21845u);
    EXPECT_EQ(cpu_cycle_fraction, 0x1234u);
}

namespace {

// Runs a polling loop through the safe point: each pass charges `cycles`
// and lets `body` change the context. Stops after the first skip (the
// guest's loop state is then what the skip left) or after `iterations`
// passes; returns the passes run.
template <typename Body>
int run_loop(CpuContext *ctx, uint32_t pc, int iterations, uint32_t cycles, Body body) {
    for (int i = 0; i < iterations; i++) {
        cpu_add_cycles(cycles);
        body(ctx);
        idle_skip_check(ctx, pc);
        if (idle_skip_stats().skips) return i + 1;
    }
    return iterations;
}

}  // namespace

TEST_F(LoadAccelTest, CountdownLoopIsSkippedAfterFourIdenticalPasses) {
    idle_skip_set_enabled(1);
    ASSERT_TRUE(idle_skip_enabled) << "the safe points ask the detector";
    ASSERT_EQ(irq_engine_hooks.idle_skip_check, &idle_skip_check);
    irq_mask = 1;  // VBlank is the event that ends the wait
    ctx.gpr[8] = 100000;
    const uint64_t start = cpu_cycle_counter;
    const int passes = run_loop(&ctx, 0x80012340, 8, 12, [](CpuContext *c) { c->gpr[8] -= 1; });
    IdleSkipStats st = idle_skip_stats();
    ASSERT_EQ(st.skips, 1u);
    EXPECT_LE(passes, 7) << "four identical observations after arming";
    EXPECT_EQ(st.last_pc, 0x80012340u);
    EXPECT_EQ(st.last_quantum, 12u);
    EXPECT_EQ(st.cycles_skipped % 12, 0u) << "whole iterations only";
    // The register went down as if every skipped iteration had run.
    const uint64_t iterations = passes + st.cycles_skipped / 12;
    EXPECT_EQ(ctx.gpr[8], 100000u - iterations);
    EXPECT_EQ(cpu_cycle_counter - start, passes * 12 + st.cycles_skipped);
    EXPECT_NE(irq_stat & 1, 0u) << "the skip ran up to the VBlank";
}

TEST_F(LoadAccelTest, CountdownNeverReachesZero) {
    idle_skip_set_enabled(1);
    irq_mask = 1;
    ctx.gpr[8] = 20;  // far fewer iterations than the VBlank distance
    run_loop(&ctx, 0x80012340, 8, 12, [](CpuContext *c) { c->gpr[8] -= 1; });
    EXPECT_EQ(idle_skip_stats().skips, 1u);
    EXPECT_EQ(ctx.gpr[8], 1u) << "the countdown stops one short of the loop's end";
}

TEST_F(LoadAccelTest, LoopsThatAreNotPureWaitsAreNeverSkipped) {
    struct Case {
        const char *what;
        void (*body)(CpuContext *);
    } cases[] = {
        {"I/O access in the body", [](CpuContext *) { ++mem_io_access_count; }},
        {"a store in the body", [](CpuContext *) { ++mem_store_count; }},
        {"two registers change", [](CpuContext *c) { c->gpr[8] -= 1; c->gpr[9] += 1; }},
        {"a register goes down by 2", [](CpuContext *c) { c->gpr[8] -= 2; }},
        {"HI changes", [](CpuContext *c) { c->hi += 1; }},
    };
    for (const Case &k : cases) {
        core_reset_machine(&ctx);
        idle_skip_set_enabled(1);
        irq_mask = 1;
        ctx.gpr[8] = 100000;
        run_loop(&ctx, 0x80012340, 40, 12, k.body);
        EXPECT_EQ(idle_skip_stats().skips, 0u) << k.what;
    }
}

TEST_F(LoadAccelTest, OffWhileTheSelfCheckRunsOrWhenNotEnabled) {
    ctx.gpr[8] = 100000;
    run_loop(&ctx, 0x80012340, 20, 12, [](CpuContext *c) { c->gpr[8] -= 1; });
    EXPECT_EQ(idle_skip_stats().skips, 0u) << "not enabled";
    EXPECT_FALSE(idle_skip_enabled);
    idle_skip_set_enabled(1);
    core_services.selfcheck_active = [] { return 1; };
    EXPECT_EQ(idle_skip_enabled_now(), 0);
    run_loop(&ctx, 0x80012340, 20, 12, [](CpuContext *c) { c->gpr[8] -= 1; });
    EXPECT_EQ(idle_skip_stats().skips, 0u) << "self-check active";
}

TEST_F(LoadAccelTest, RamCounterLoopAtAnAuditedSiteIsSkippedThroughTheStoreRoutine) {
    static uint32_t written_address = 0, written_value = 0;
    idle_skip_set_enabled(1);
    idle_skip_set_store_counters(1);
    const uint32_t sites[] = {0x80012340};
    idle_skip_set_sites(sites, 1);
    idle_skip_set_store_probe(&mem_store_latch.armed, &mem_store_latch.last_address, &mem_store_latch.last_value);
    idle_skip_set_store_writer([](uint32_t a, uint32_t v) {
        written_address = a;
        written_value = v;
        mem_host_write32(a, v);
    });
    irq_mask = 1;
    mem_write32(0x80050000, 50000);
    const int passes = run_loop(&ctx, 0x80012340, 12, 20, [](CpuContext *) {
        mem_write32(0x80050000, mem_read32(0x80050000) - 1);  // the guest's counter store
    });
    IdleSkipStats st = idle_skip_stats();
    ASSERT_EQ(st.skips, 1u);
    EXPECT_EQ(written_address, 0x80050000u);
    EXPECT_EQ(mem_read32(0x80050000), 50000u - passes - st.cycles_skipped / 20);
    EXPECT_EQ(written_value, mem_read32(0x80050000));
}
