// Load-delay scoreboard, access waits, instruction cache and VSync model.
#include <cstdlib>

#include "core/tests/exec_fixture.h"
#include "core/machine/timing_models.h"

// Measures costs as differences of cpu_cycles_now around a call, so anything else that advances
// the clock would spoil a result.
class TimingModelsTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        cpu_next_event_cycle = ~0ull;  // keep the scheduler out of the counts
    }
    void TearDown() override {
        // The switches are cached, so the variables are removed first and then reread; the other
        // order would keep the old settings for later tests.
        for (const char *v : {"PSX_MMIO_WAIT", "PSX_POLL_PROOF", "PSX_LOAD_DELAY", "PSX_ICACHE"}) unsetenv(v);
        timing_models_reread_switches();
        ExecTest::TearDown();
    }
    uint64_t cost(void (*fn)(CpuContext *), CpuContext *c) {
        uint64_t before = cpu_cycles_now();
        fn(c);
        return cpu_cycles_now() - before;
    }
};

TEST_F(TimingModelsTest, AccessWaitByRegionAndPreviousStep) {
    struct Case {
        const char *name;
        uint32_t address;
        uint32_t width;
        uint32_t after_load;  // previous step was a load
        uint64_t cycles;
    };
    const Case cases[] = {
        {"RAM word after a non-load", 0x80001000, 4, 0, 3 + 2 + 2},
        {"RAM word after a load", 0x80001000, 4, 1, 3 + 2},
        {"SPU word", 0x1F801C00, 4, 1, 36 + 2},
        {"SPU halfword", 0x1F801C00, 2, 1, 16 + 2},
        {"CD-ROM byte", 0x1F801800, 1, 1, 6 + 2},
        {"GPU status", 0x1F801814, 4, 1, 1 + 2},
        {"ROM", 0xBFC00000, 4, 1, 2},
        {"scratchpad", 0x1F800010, 4, 0, 0},
    };
    for (const Case &c : cases) {
        // Register number 32 stands for no load, as real registers end at 31. A RAM word after
        // such a step costs 2 cycles more: 7 instead of 5.
        ctx.last_load_reg = c.after_load ? 5 : 32;
        uint64_t before = cpu_cycles_now();
        // The mask strips the segment bits, so the model sees physical addresses: 0x80001000
        // becomes 0x1000 and 0xBFC00000 becomes 0x1FC00000.
        mem_access_wait(&ctx, c.address & 0x1FFFFFFF, c.width, 2, 7);
        EXPECT_EQ(cpu_cycles_now() - before, c.cycles) << c.name;
        // The target register is recorded for each region, even for the scratchpad, which costs
        // nothing.
        EXPECT_EQ(ctx.pending_load_reg, 7u) << c.name;
    }
}

TEST_F(TimingModelsTest, MmioWaitSwitchedOffChargesOnlyTheBase) {
    setenv("PSX_MMIO_WAIT", "0", 1);
    timing_models_reread_switches();
    ctx.last_load_reg = 32;
    uint64_t before = cpu_cycles_now();
    mem_access_wait(&ctx, 0x1F801814, 4, 2, 3);
    // With waits on, the GPU status would add 1 cycle. What is left is 2 for the access and 2 for
    // following a non-load.
    EXPECT_EQ(cpu_cycles_now() - before, 2u + 2u);
}

TEST_F(TimingModelsTest, PollProofChargesRamLoadsOnlyWhenPositive) {
    for (const char *v : {"-5", "12"}) {
        setenv("PSX_POLL_PROOF", v, 1);
        timing_models_reread_switches();
        ctx.last_load_reg = 5;
        uint64_t before = cpu_cycles_now();
        mem_access_wait(&ctx, 0x1000, 4, 2, 3);
        // The previous step is a load, so the plain cost is 3 + 2. A setting of 12 makes it 17,
        // and -5 must not shorten it.
        EXPECT_EQ(cpu_cycles_now() - before, std::atoi(v) > 0 ? 5u + 12u : 5u) << v;
    }
}

TEST_F(TimingModelsTest, LoadDelayOffLeavesTimedLoadsFree) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    timing_models_reread_switches();
    mem_raw_write32(0x80001000, 0xABCD);
    ctx.last_load_reg = 32;
    uint64_t before = cpu_cycles_now();
    EXPECT_EQ(mem_timed_read32_bus(&ctx, 0x80001000, 2, 0), 0xABCDu);
    EXPECT_EQ(mem_timed_read8(&ctx, 0x80001000, 2, 0), 0xCDu);
    EXPECT_EQ(cpu_cycles_now(), before);
    EXPECT_EQ(ctx.pending_load_reg, 32u) << "scoreboard untouched";
    mem_timed_read32_cop(&ctx, 0x80001000);
    // The start time was taken ahead of the two timed loads, so this sum holds only because those
    // were free.
    EXPECT_EQ(cpu_cycles_now() - before, 3u + 1u + 2u) << "coprocessor loads still wait";
}

TEST_F(TimingModelsTest, InstructionCacheFillsLinesFromTheMissingWord) {
    cpu_icache_reset();
    uint64_t t = cpu_cycles_now();
    cpu_icache_fetch(&ctx, 0x80010000);
    // A miss costs 3 cycles plus one for each word from the missing one to the end of the line: 3
    // + 4 here, and 3 + 1 for the last word further down.
    EXPECT_EQ(cpu_cycles_now() - t, 7u);
    t = cpu_cycles_now();
    for (uint32_t a : {0x80010004u, 0x80010008u, 0x8001000Cu}) cpu_icache_fetch(&ctx, a);
    EXPECT_EQ(cpu_cycles_now(), t) << "the rest of the line hits";

    cpu_icache_reset();
    t = cpu_cycles_now();
    cpu_icache_fetch(&ctx, 0x8001000C);
    EXPECT_EQ(cpu_cycles_now() - t, 4u);
    t = cpu_cycles_now();
    cpu_icache_fetch(&ctx, 0x80010000);
    EXPECT_EQ(cpu_cycles_now() - t, 7u) << "words before the miss were not filled";

    t = cpu_cycles_now();
    cpu_icache_fetch(&ctx, 0xBFC00000);
    cpu_icache_fetch(&ctx, 0xBFC00000);
    EXPECT_EQ(cpu_cycles_now() - t, 8u) << "uncached: 4 cycles each, never filled";
}

TEST_F(TimingModelsTest, IsolatedStoreWithTagTestSetsWordValidity) {
    cpu_icache_reset();
    cpu_icache_isolated_store(0x804, 0x80010000, 0x5);
    // Index of the first word of the line, hence the mask without its two lowest bits.
    uint32_t base = (0x80010000 >> 2) & 0x3FC;
    EXPECT_EQ(icache_tags[base + 0], 0x80010000u);
    // Bit 1 of a tag marks a word as invalid. The stored value 0x5 has bits 0 and 2 set, so words
    // 0 and 2 are valid and 1 and 3 are not.
    EXPECT_EQ(icache_tags[base + 1], 0x80010004u | 2);
    EXPECT_EQ(icache_tags[base + 2], 0x80010008u);
    EXPECT_EQ(icache_tags[base + 3], 0x8001000Cu | 2);
    // This control value lacks the 0x4 bit of the first call, so the stored 0xF no longer decides
    // and all four words become invalid.
    cpu_icache_isolated_store(0x800 | 1, 0x80010000, 0xF);
    for (int j = 0; j < 4; j++) EXPECT_TRUE(icache_tags[base + j] & 2) << "no tag test: whole line invalid";
}

TEST_F(TimingModelsTest, ShadowRunSaveSwapRestore) {
    cpu_icache_reset();
    cpu_icache_fetch(&ctx, 0x80010000);
    ASSERT_EQ(cpu_icache_save(), 1);
    EXPECT_EQ(cpu_icache_save(), 0) << "only from idle";
    // This address shares its cache index with 0x80010000, so the fetch replaces that tag. That
    // makes it visible which of the two states is in place after the swap and after the restore.
    cpu_icache_fetch(&ctx, 0x80020000);  // the native run's state
    uint32_t native_tag = icache_tags[(0x80020000 >> 2) & 0x3FF];
    ASSERT_EQ(cpu_icache_swap(), 1);
    EXPECT_EQ(icache_tags[(0x80010000 >> 2) & 0x3FF], 0x80010000u) << "snapshot back for the re-run";
    cpu_icache_restore();
    EXPECT_EQ(icache_tags[(0x80020000 >> 2) & 0x3FF], native_tag) << "continues from the native run's state";
}

TEST_F(TimingModelsTest, IndependentStepsHideUnderALoadStep) {
    ctx.last_access_cycles = 0;
    mem_load_step(&ctx, 0x80001000, 4, 2, 0);
    cpu_load_step(&ctx, 0);  // the load's countdown is set here
    uint64_t t = cpu_cycles_now();
    // Neither register 5 nor 6 is the one being loaded, so these steps run while the load is under
    // way and add no time. A step that reads register 2 ends the countdown.
    cpu_load_step(&ctx, 1u << 5);
    cpu_load_step(&ctx, 1u << 6);
    EXPECT_EQ(cpu_cycles_now(), t);
    cpu_load_step(&ctx, 1u << 2);  // reads the loaded register
    EXPECT_EQ(ctx.load_delay[2], 0u);
}

TEST_F(TimingModelsTest, VsyncModelStaysOffWithoutARoutine) {
    vsync_hle_reset();
    // Without a routine nothing matches, not even pc 0.
    for (uint32_t pc : {0u, 0x80010000u, 0x80045678u}) EXPECT_EQ(vsync_hle_check(&ctx, pc), 0);
    // The pc matches from here on, so the refusal below comes from the argument in a0 alone and is
    // counted as a mode fallback.
    vsync_query_config.routine = 0x80040000;
    ctx.gpr[4] = 0;
    EXPECT_EQ(vsync_hle_check(&ctx, 0x80040000), 0) << "a0 must be -1";
    EXPECT_EQ(vsync_hle_stats.fallback_mode, 1u);
    char buf[512];
    vsync_hle_stats_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"fallback_mode\":1"), std::string::npos);
}
