// The "frame_gen" command over the loopback socket while frame generation
// runs on the real renderer and render thread: after a camera move between
// two guest frames has given one in-between frame, the reply carries every
// statistics member in its order, with the counts, the estimate and the
// camera motion of that plan.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gl/gl_diag.h"
#include "gl/tests/gl_fixture.h"
#include "present/tests/fg_harness.h"

namespace {

using namespace fgh;

struct FrameGenCommand : ::testing::Test {
    int port = 0;
    bool ok = false;
    int presents = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        ASSERT_TRUE(harness_setup());
        ok = true;
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        if (port) dbg_server_stop();
        if (ok) harness_teardown();
        gl_set_fg_stats_source(nullptr);
    }
    std::string ask(const std::string &line) {
        auto reply = std::async(std::launch::async, [&] { return loopback_ask(port, line); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (dbg_slot_wait(50)) dbg_poll();
        const std::string text = reply.get();
        EXPECT_TRUE(json_balanced(text)) << text;
        return text;
    }
    void present(const FgRect &b) {
        ASSERT_TRUE(harness_present(b, 10000000, &presents)) << "present " << presents << " never reached the window";
    }
};

TEST_F(FrameGenCommand, ReportsThePlanThatMadeAnInBetweenFrame) {
    // Off: only the switch.
    EXPECT_EQ(reply_member(ask("{\"cmd\":\"frame_gen\",\"id\":1}"), "enabled"), "0");

    ASSERT_TRUE(harness_start(false, 100.0, 50.0));
    present(kBufA);
    present(kBufB);
    draw_grid(kBufA, 0, true);
    present(kBufA);
    draw_grid(kBufB, 32, true);
    present(kBufB);
    ASSERT_EQ(g_generated.load(), 1);
    // The real frame held for the plan has been shown too.
    const std::string r = ask("{\"cmd\":\"frame_gen\",\"id\":2}");
    ASSERT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"enabled\":1,", 0), 0u) << r;

    // Every member, once, in this order.
    const std::vector<std::string> keys = {
        "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
        "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms",
        "match_ms", "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip",
        "held_s", "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp",
        "real_cpu_ms", "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
        "place_object", "place_neighbour", "place_unchanged", "skip_unplaced", "rp_older", "pz_scale",
        "cam_angle_deg", "cam_shift", "clamped", "guessed", "verdict_ok", "rejected", "reject_why", "noplan_why",
        "rp_ms", "rp_zn", "reprojected", "reproject_fallback", "reproject", "np", "end_ahead", "end_bp",
        "end_phase"};
    size_t at = 0;
    for (const std::string &k : keys) {
        const std::string quoted = "\"" + k + "\":";
        EXPECT_EQ(count_of(r, quoted), 1u) << k;
        const size_t p = r.find(quoted);
        ASSERT_NE(p, std::string::npos) << k;
        EXPECT_GT(p, at) << k << " out of order in " << r;
        at = p;
    }

    // 1320 triangles with view data in one view, every vertex placed by the
    // camera, which moved 32 units along x without turning.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"active", "1"},        {"forced", "0"},          {"generated", "1"},     {"real", "1"},
        {"last_n", "1"},        {"slots", "2"},           {"flip_vblanks", "1"},  {"refresh_hz", "100.0"},
        {"prims", "1320"},      {"views", "1"},           {"verdict_ok", "1"},    {"place_camera", "3960"},
        {"place_object", "0"},  {"place_unchanged", "0"}, {"clamped", "0"},       {"cam_shift", "32.0"},
        {"cam_angle_deg", "0.000"}, {"reject_why", "\"\""}, {"noplan_why", "\"\""}, {"rejected", "0"},
        {"reproject", "0"},     {"trips", "0"},           {"breaker_s", "0.00"},  {"held_s", "0.00"},
        {"src_triangles", "2640"}, {"np", "[0,0,0,0]"},
    };
    for (const auto &[k, v] : values) EXPECT_EQ(reply_member(r, k), v) << k << " in " << r;
    // Pairs are the distinct identities matched between the frames.
    EXPECT_GT(std::stoi(reply_member(r, "pairs")), 24);
    EXPECT_EQ(reply_member(r, "inliers"), reply_member(r, "pairs"));
    // Four flips, the first two without records.
    EXPECT_EQ(reply_member(r, "flips"), "4");
}

}  // namespace
