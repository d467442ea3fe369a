// Per-frame history: records made at the frame hook while the server runs,
// looked up by frame, listed in ranges and time series, and RAM excerpts at
// the snapshot addresses.
#include <gtest/gtest.h>

#include <string>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/history.h"
#include "debug/server.h"
#include "debug/services.h"
#include "debug/tests/support.h"

namespace {

// Plays frames by hand and checks what the history commands report about them. The frames helper
// sets the frame counter, a register and a RAM word, then calls the pad-word services, which is
// where a record gets made if the server is on. Requests go straight to the dispatcher, so the
// first test needs no server at all. The second depends on its order: server start, then snapshot
// address, then frames, since an excerpt is taken as its frame goes by.
class FrameHistory : public ::testing::Test {
protected:
    CpuContext ctx{};
    uint64_t saved_frame = 0;
    void SetUp() override {
        saved_frame = host_frame_counter;
        // The frames helper calls through core_services, so the debug services must be installed
        // before any frame is played.
        debug_install_services();
        mem_reset_with_rom(nullptr, 0);
        dbg_history_reset();
        // Address 0 marks a slot as inactive, which get_snapshots later reports for the slots left
        // alone.
        for (int i = 0; i < 4; ++i) dbg_snapshot_set(i, 0);
        cpu_context_publish(&ctx);
    }
    void TearDown() override {
        dbg_server_stop();
        dbg_history_reset();
        // ctx is a member of the fixture, so the published pointer must be withdrawn before the
        // fixture is destroyed.
        cpu_context_publish(nullptr);
        host_frame_counter = saved_frame;
    }
    // Frames first..last go by with the server listening; each frame's v0
    // and RAM word at 0x80040000 carry the frame number.
    void frames(uint64_t first, uint64_t last) {
        for (uint64_t f = first; f <= last; ++f) {
            host_frame_counter = f;
            ctx.gpr[2] = uint32_t(0xF000 + f);
            // Register and RAM are written before the pad-word calls so that the record holds this
            // frame's values. Frame 103 stores 0xAB000067, which reads back from the excerpt as
            // 670000ab, low byte first.
            mem_write32(0x80040000u, uint32_t(0xAB000000u + f));
            core_services.dbg_scripted_pad_word(0);
            core_services.dbg_scripted_pad_word(1);
        }
    }
};

TEST_F(FrameHistory, EmptyHistoryAnswers) {
    // A reversed range is an empty success, whereas 10 to 210 spans 201 frames and is refused. A
    // missing slot gets the same error as slot 4.
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"history\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n"},
        {"{\"cmd\":\"first_failure\",\"id\":2}", "{\"id\":2,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
        {"{\"cmd\":\"get_frame\",\"id\":3,\"frame\":0}", "{\"id\":3,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {"{\"cmd\":\"get_frame\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":5,\"start\":10,\"end\":9}", "{\"id\":5,\"ok\":true,\"frames\":[]}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":6,\"start\":10,\"end\":210}",
         "{\"id\":6,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":7,\"start\":3}", "{\"id\":7,\"ok\":false,\"error\":\"missing start/end\"}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":8,\"start\":0,\"end\":1}", "{\"id\":8,\"ok\":true,\"ts\":[null,null]}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":9,\"slot\":4,\"addr\":\"0x10\"}",
         "{\"id\":9,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":10,\"addr\":\"0x10\"}", "{\"id\":10,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":11,\"slot\":1}", "{\"id\":11,\"ok\":false,\"error\":\"missing addr\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    // Both ends count, so 10 to 209 is exactly the 200 frames allowed, and each one is listed as
    // unavailable.
    std::string range = dispatch_reply("{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}");
    size_t n = 0;
    for (size_t at = range.find("\"available\":false"); at != std::string::npos;
         at = range.find("\"available\":false", at + 1))
        ++n;
    EXPECT_EQ(n, 200u);
}

TEST_F(FrameHistory, FramesAreRecordedWithTheirExcerpts) {
    // Nothing is recorded while the server is off.
    frames(0, 3);
    EXPECT_EQ(dbg_history_count(), 0u);
    ASSERT_EQ(dbg_server_start(free_loopback_port()), 0);
    // The excerpt starts 16 bytes below the word that frames writes, so reading that word must
    // apply an offset into the excerpt.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":2,\"addr\":\"0x8003FFF0\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x8003FFF0\"}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"get_snapshots\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,"
              "\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x8003FFF0\",\"active\":1},{\"slot\":3,"
              "\"addr\":\"0x00000000\",\"active\":0}]}\n");
    frames(100, 104);
    // The count follows the frame number, not the records made: five frames were recorded, yet 0
    // to 104 gives 105.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"history\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"count\":105,\"oldest\":0,\"newest\":104}\n");
    const std::string f = dispatch_reply("{\"cmd\":\"get_frame\",\"id\":4,\"frame\":102}");
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(f.rfind("{\"id\":4,\"ok\":true,\"frame\":102,\"verify_pass\":1,", 0), 0u) << f;
    // Register 2 of frame 102 is 0xF000 + 0x66 = 0xF066.
    EXPECT_NE(f.find("\"gpr\":[\"0x00000000\",\"0x00000000\",\"0x0000F066\","), std::string::npos) << f;
    // Frames before the server started are in range but were never written.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"get_frame\",\"frame\":50}")), "frame record mismatch");
    // 105 is one past the newest frame, so it fails the range check, unlike frame 50 above.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"get_frame\",\"frame\":105}")), "frame not in buffer");

    // The excerpt at 0x8003FFF0 holds the word at 0x80040000 of that frame.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"id\":5,\"frame\":103,\"addr\":\"0x80040000\",\"len\":4}"),
              "{\"id\":5,\"ok\":true,\"frame\":103,\"addr\":\"0x80040000\",\"len\":4,\"hex\":\"670000ab\"}\n");
    // A length of 500 is cut to the 128 bytes of an excerpt, and a length of 0 below is raised to
    // 1.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"frame\":103,\"addr\":\"0x8003FFF0\",\"len\":500}").find("\"len\":128,"),
              std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"frame\":103,\"addr\":\"0x8003FFF0\",\"len\":0}").find("\"len\":1,"),
              std::string::npos);
    // 0x80040070 lies 0x80 = 128 bytes after the excerpt's start, the first address outside it.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"frame\":103,\"addr\":\"0x80040070\",\"len\":4}")),
              "address not in any snapshot region for this frame");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"frame\":103}")), "missing addr");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"read_frame_ram\",\"frame\":900,\"addr\":\"0x80040000\"}")),
              "frame not in buffer");

    const std::string ts = dispatch_reply("{\"cmd\":\"frame_timeseries\",\"id\":6,\"start\":103,\"end\":105}");
    EXPECT_NE(ts.find("{\"f\":103,\"v\":1,"), std::string::npos) << ts;
    EXPECT_NE(ts.find("{\"f\":104,\"v\":1,"), std::string::npos) << ts;
    // Frame 105 was never played; the time series holds its place with null, where frame_range
    // gives an object marked unavailable.
    EXPECT_NE(ts.find(",null]}"), std::string::npos) << ts;
    EXPECT_NE(dispatch_reply("{\"cmd\":\"frame_range\",\"start\":104,\"end\":105}").find("{\"frame\":105,\"available\":false}"),
              std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"first_failure\"}").find("no failures found"), std::string::npos);
}

}  // namespace
