#include "core_fixture.h"

using CpuContextTest = CoreTest;

TEST_F(CpuContextTest, ResetStateMatchesTheBootCondition) {
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[COP0_SR], 0x00400000u);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE], 0u);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.gpr[i], 0u) << i;
    for (int i = 0; i < 32; ++i) {
        if (i == COP0_SR) continue;
        EXPECT_EQ(ctx.cop0[i], 0u) << i;
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.gte.data[i] | ctx.gte.ctrl[i], 0u) << i;
    EXPECT_EQ(ctx.hi | ctx.lo, 0u);
    EXPECT_EQ(ctx.muldiv_ready | ctx.gte_ready, 0u);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(ctx.load_delay[i], 0) << i;
    EXPECT_EQ(ctx.load_use_reg | ctx.last_load_reg | ctx.last_access_cycles, 0u);
    EXPECT_EQ(ctx.read32, &mem_read32);
    EXPECT_EQ(ctx.write32, &mem_write32);
    EXPECT_EQ(ctx.read16, &mem_read16);
    EXPECT_EQ(ctx.write16, &mem_write16);
    EXPECT_EQ(ctx.read8, &mem_read8);
    EXPECT_EQ(ctx.write8, &mem_write8);
    EXPECT_EQ(cpu_sr_value(), 0x00400000u);
}

TEST_F(CpuContextTest, ResetSetsCauseFromPendingEnabledLines) {
    irq_stat = 0x4;
    irq_mask = 0x4;
    cpu_context_reset(&ctx);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE], 0x400u);
    irq_mask = 0;
    cpu_context_reset(&ctx);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE], 0u);
}

TEST_F(CpuContextTest, ResetClearsAStaleRecord) {
    std::memset(static_cast<void *>(&ctx), 0xA5, sizeof ctx);
    cpu_context_reset(&ctx);
    EXPECT_EQ(ctx.gpr[5], 0u);
    EXPECT_EQ(ctx.gte.ctrl[31], 0u);
    EXPECT_EQ(ctx.pad0, 0u);
}

TEST_F(CpuContextTest, NarrowEntriesZeroExtend) {
    ctx.write16(0x80000100, 0x8001);
    ctx.write8(0x80000104, 0xFF);
    EXPECT_EQ(ctx.read16(0x80000100), 0x00008001u);
    EXPECT_EQ(ctx.read8(0x80000104), 0x000000FFu);
}

TEST_F(CpuContextTest, PublishedContextIsFound) {
    EXPECT_EQ(cpu_context_published(), &ctx);
    cpu_context_publish(nullptr);
    EXPECT_EQ(cpu_context_published(), nullptr);
}
