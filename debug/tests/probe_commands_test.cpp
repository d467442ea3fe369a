// Instruments that keep their arming state while nothing feeds them: range
// lists, the cycle watch, the pc probe and the dirty-break range.
#include <gtest/gtest.h>

#include <string>

#include "debug/dispatch.h"
#include "debug/probe_state.h"
#include "debug/rings.h"
#include "debug/tests/support.h"

namespace {

// Each test starts with nothing armed and leaves nothing armed.
class ProbeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dbg_probe_reset();
        dbg_rings_reset();
    }
    void TearDown() override {
        dbg_probe_reset();
        dbg_rings_reset();
    }
};

TEST_F(ProbeCommands, ArmingStateIsKeptAndReported) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"cyc_watch\",\"id\":1,\"n\":0}", "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
        {"{\"cmd\":\"cyc_watch\",\"id\":2,\"pc\":\"0x80012340\",\"n\":0}",
         "{\"id\":2,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1}\n"},
        {"{\"cmd\":\"cyc_watch\",\"id\":3,\"pc\":\"80012340\",\"end\":\"0xA0012400\",\"n\":5000}",
         "{\"id\":3,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0xA0012400\","
         "\"end_phys\":\"0x00012400\",\"region\":1,\"max_hits\":1024}\n"},
        {"{\"cmd\":\"cyc_watch_dump\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0xA0012400\","
         "\"end_phys\":\"0x00012400\",\"region\":1,\"armed\":1,\"max_hits\":1024,\"hits\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":5}",
         "{\"id\":5,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or nd_intro=1..5\"}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":6,\"n\":99,\"pcs\":\"80010000,0x00010000 80020000\"}",
         "{\"id\":6,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"nd_intro\":0}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":7,\"lo\":\"0x100\",\"hi\":\"0x100\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"invalid range\"}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":8,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\"}",
         "{\"id\":8,\"ok\":true,\"active\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\"}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":9,\"hi\":\"0x10\"}", "{\"id\":9,\"ok\":false,\"error\":\"missing lo\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    const std::string dump = dispatch_reply("{\"cmd\":\"pc_probe_dump\",\"id\":10}");
    // The slots name their pcs; nothing samples them, so no counts or
    // registers are printed for them.
    EXPECT_EQ(dump, "{\"id\":10,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"slots\":[{\"pc\":\"0x00010000\"},"
                    "{\"pc\":\"0x00020000\"}],\"samples_n\":0,\"samples\":[]}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dirty_break_state\",\"id\":11}"),
              "{\"id\":11,\"ok\":true,\"active\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\",\"hits\":0,"
              "\"paused\":false}\n");
    dispatch_reply("{\"cmd\":\"dirty_break_clear\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"dirty_break_state\"}").find("\"active\":false,"), std::string::npos);
    dispatch_reply("{\"cmd\":\"cyc_watch_clear\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"cyc_watch_dump\"}").find("\"armed\":0,"), std::string::npos);
}

TEST_F(ProbeCommands, RegisterTraceRangesStopAtEight) {
    for (int i = 0; i < 8; ++i) {
        const std::string r = dispatch_reply("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}");
        EXPECT_NE(r.find("\"ok\":true,\"slot\":" + std::to_string(i) + ","), std::string::npos) << r;
    }
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"rtrace_arm\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    const std::string ranges = dispatch_reply("{\"cmd\":\"rtrace_ranges\",\"id\":2}");
    EXPECT_EQ(ranges.rfind("{\"id\":2,\"ok\":true,\"count\":8,\"ranges\":[{\"slot\":0,\"lo\":\"0x1F801800\"", 0), 0u)
        << ranges;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"rtrace_stats\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"ranges\":8,\"total\":0,\"oldest_seq\":0,\"newest_seq\":0}\n");
    for (const char *cmd : {"mmio_dump", "rtrace_dump", "gp1_dump"})
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}"),
                  "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n")
            << cmd;
}

}  // namespace

namespace {

TEST_F(ProbeCommands, StoresWithoutProducersAnswerEmpty) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"sio_pc_trace\",\"id\":1}", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":4}", "{\"id\":4,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":5}", "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":6,\"count\":0}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"filtered\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"probe_clear\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
        {"{\"cmd\":\"call_focus_stats\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
}

}  // namespace

namespace {

TEST_F(ProbeCommands, DeviceEventTraceIsArmedAndDumped) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"reset\":1,\"arm\":1}"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n");
    dbg_devtrace_irq(0, 1);
    dbg_devtrace_irq(2, 5);
    dbg_devtrace_irq(0, 2);
    // An arm value other than 0 or 1 only reports.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"id\":2,\"arm\":2}"), "{\"id\":2,\"ok\":true,\"armed\":1,\"total\":3}\n");
    const std::string all = dispatch_reply("{\"cmd\":\"devtrace_dump\",\"id\":3}");
    EXPECT_NE(all.find("\"count\":3,"), std::string::npos) << all;
    EXPECT_NE(all.find("\"srcn\":2,\"src\":\"cdrom\",\"detail\":5"), std::string::npos) << all;
    const std::string vblank = dispatch_reply("{\"cmd\":\"devtrace_dump\",\"id\":4,\"src\":0}");
    EXPECT_NE(vblank.find("\"emitted\":2}"), std::string::npos) << vblank;
    EXPECT_EQ(vblank.find("cdrom"), std::string::npos);
    dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"d44_ring\",\"id\":5}").rfind("{\"id\":5,\"ok\":true,\"total\":", 0), std::string::npos);
}

}  // namespace
