// The interrupt-context ring as a tool reads it: a handler run delivered on
// a machine set up by the execution-engine fixture, then the ring's reply.
#include <gtest/gtest.h>

#include <string>

#include "core/exec/nested_run.h"
#include "core/machine/dma.h"
#include "core/machine/layout.h"
#include "core/tests/exec_fixture.h"
#include "debug/tests/support.h"

using namespace asm_;

namespace {

constexpr uint32_t kHandler = 0x80050000;

class IrqctxRingCommand : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        nested_run_reset();
        host_frame_counter = 0;
        // Exception vector -> handler: acknowledge every line, return to EPC.
        put(0x80000080, {LUI(26, kHandler >> 16), ADDIU(26, 26, int32_t(kHandler & 0xFFFF))});
        put(kHandler, {LUI(8, 0x1F80), SW(0, 0x1070, 8), MFC0(26, 14), NOP, JR(26), RFE});
        irq_mask = 1;
        ctx.cop0[12] = 0x401;
        core_services.cdrom_dma_ready = [] { return false; };
    }
    void TearDown() override {
        // The handler ran interpreted: the engine's tables (the runner's
        // per-pc counts among them) go back to empty for the next test.
        exec_engine_reset();
        guest_layout_reset();
        dma_reset();
        mem_reset_with_rom(nullptr, 0);
        host_frame_counter = 0;
        ExecTest::TearDown();
    }
    void deliver() {
        irq_holdoff_until = 0;
        irq_raise(0, 0);
        cpu_poll_events_at(&ctx, 0x80020000);
    }
};

TEST_F(IrqctxRingCommand, ReplyShowsTheWatchedWordAndTheCdromTransferOfEachDelivery) {
    guest_layout.d44_watch_offset = 0x79D44;
    mem_raw_write32(0x80079D44, 0x8001F00Du);
    deliver();
    // A CD-ROM transfer into RAM waiting for its data, and a new word.
    mem_write32(0x1F8010F0, mem_read32(0x1F8010F0) | 0x8000u);
    mem_write32(0x1F8010B0, 0x80008000);
    mem_write32(0x1F8010B4, 8);
    mem_write32(0x1F8010B8, 0x11000000);
    ASSERT_EQ(dma_cdrom_busy(), 1);
    mem_raw_write32(0x80079D44, 0x00000042u);
    deliver();
    // The address is the layout's: another offset is read once configured.
    guest_layout.d44_watch_offset = 0x1000;
    mem_raw_write32(0x80001000, 0xABCDEF01u);
    deliver();

    const std::string r = dispatch_reply("{\"cmd\":\"irqctx_ring\",\"id\":9,\"count\":8}");
    ASSERT_EQ(reply_member(r, "total"), "3") << r;
    ASSERT_EQ(reply_member(r, "emitted"), "3") << r;
    const size_t e0 = r.find("{\"seq\":0,"), e1 = r.find("{\"seq\":1,"), e2 = r.find("{\"seq\":2,");
    ASSERT_NE(e0, std::string::npos) << r;
    ASSERT_NE(e1, std::string::npos) << r;
    ASSERT_NE(e2, std::string::npos) << r;
    EXPECT_EQ(reply_member(r, "d44", e0), "\"0x8001F00D\"") << r;
    EXPECT_EQ(reply_member(r, "cdrom_active", e0), "0") << r;
    EXPECT_EQ(reply_member(r, "d44", e1), "\"0x00000042\"") << r;
    EXPECT_EQ(reply_member(r, "cdrom_active", e1), "1") << r;
    EXPECT_EQ(reply_member(r, "d44", e2), "\"0xABCDEF01\"") << r;
    EXPECT_EQ(reply_member(r, "cdrom_active", e2), "1") << r;
    EXPECT_EQ(reply_member(r, "vblank", e0), "1") << r;
}

}  // namespace
