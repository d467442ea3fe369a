// Present telemetry: the latency ring and its summary, swap-interval
// statistics, the GPU timeline and the frame report switch.
#include <gtest/gtest.h>

#include <string>

#include "gl/gl_timer.h"
#include "present/fg_generate.h"
#include "present/pacing.h"
#include "present/tests/virtual_clock.h"
#include "present/telemetry.h"

namespace {

// One numeric member of a JSON text, -1 when it is missing.
double json_number(const std::string &text, const std::string &key) {
    const size_t at = text.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + key.size() + 3));
}

class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        present_telemetry_reset();
        vclock_us = 5000000;
        present_set_clock(&kVirtualClock);
    }
    void TearDown() override {
        present_set_clock(nullptr);
        present_telemetry_reset();
    }
};

TEST_F(Telemetry, LatencySummaryCountsConsecutiveRecords) {
    uint64_t base = present_latency_count();
    for (int i = 0; i < 10; i++) {
        present_latency_begin();
        vclock_us += 2000;
        present_latency_mark(1);
        vclock_us += 1000;
        present_latency_mark(2);
        vclock_us += 500;
        present_latency_mark(3);
        vclock_us += 13000;
    }
    EXPECT_EQ(present_latency_count(), base + 10);
    PresentLatencyRecord r;
    ASSERT_TRUE(present_latency_get(base + 9, &r));
    EXPECT_EQ(r.stamp[1] - r.stamp[0], 2000u);
    EXPECT_FALSE(present_latency_get(base + 10, &r));
    char buf[2048];
    present_latency_summary_json(buf, sizeof buf, 10);
    std::string s = buf;
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":16500.0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"n\":9}"), std::string::npos) << s;  // periods need a predecessor
    EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":3000.0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":500.0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":2000.0,\"min_us\":2000.0,\"max_us\":2000.0,\"p50_us\":2000.0,"
                     "\"p95_us\":2000.0,\"n\":10}"),
              std::string::npos)
        << s;
}

TEST_F(Telemetry, SwapIntervalsOverAOneSecondWindow) {
    present_timing_stats(0, true);  // empty the ring at the next mark
    present_timing_mark(true);
    for (int i = 0; i < 120; i++) {
        vclock_us += 16667;
        present_timing_mark(true);
    }
    PresentTimingStats s = present_timing_stats(1000, false);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.swaps, 59u);  // 60 intervals would exceed 1000 ms
    EXPECT_NEAR(s.fps, 60.0, 0.1);
    EXPECT_EQ(s.hitches, 0u);
    // A failed swap adds no interval and keeps the previous completion.
    uint64_t failures = present_timing_failures();
    present_timing_mark(false);
    EXPECT_EQ(present_timing_failures(), failures + 1);
    vclock_us += 50000;  // one long interval: a hitch
    present_timing_mark(true);
    s = present_timing_stats(0, false);
    EXPECT_EQ(s.swaps, 121u);
    EXPECT_EQ(s.max_us, 50000u);
    EXPECT_EQ(s.hitches, 1u);
}

TEST_F(Telemetry, TimelineCountsVblanksAndKeepsRecords) {
    uint64_t v = present_vblank_count(), n = present_gpu_timeline_count();
    present_gpu_timeline_push(kTimelineVblank, 1, 0);
    present_gpu_timeline_push(kTimelinePresent, 3, 0x00100020);
    EXPECT_EQ(present_vblank_count(), v + 1);
    ASSERT_EQ(present_gpu_timeline_count(), n + 2);
    PresentTimelineRecord r;
    ASSERT_TRUE(present_gpu_timeline_get(n + 1, &r));
    EXPECT_EQ(r.phase, kTimelinePresent);
    EXPECT_EQ(r.value, 0x00100020u);
    EXPECT_STREQ(present_timeline_phase_name(r.phase), "present");
    EXPECT_STREQ(present_timeline_phase_name(42), "?");
    present_gpu_timeline_pause(true);
    present_gpu_timeline_push(kTimelineVblank, 0, 0);
    present_gpu_timeline_pause(false);
    EXPECT_EQ(present_gpu_timeline_count(), n + 2);
    EXPECT_EQ(present_vblank_count(), v + 2);  // VBlanks are counted while paused
}

TEST(FrameReport, OffWithoutTheSwitchAndAnnouncedWithIt) {
    unsetenv("PSX_FRAME_REPORT_MS");
    present_frame_report_reset();
    testing::internal::CaptureStdout();
    present_frame_report(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    present_frame_report_reset();
    testing::internal::CaptureStdout();
    present_frame_report(1);
    present_frame_report(2);  // less than a second later: no line
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: frame report every 1000 ms\n");
    unsetenv("PSX_FRAME_REPORT_MS");
    present_frame_report_reset();
}

}  // namespace

namespace {

// The per-frame latency list: times from the first listed input, a missing
// stamp as -1, and a buffer too small for more records cut between records.
TEST_F(Telemetry, LatencyFramesListStampsFromTheFirstInput) {
    const uint64_t base = present_latency_count();
    for (int i = 0; i < 3; i++) {
        present_latency_begin();
        vclock_us += 1500;
        if (i != 1) present_latency_mark(1);  // frame 1 was not paced
        vclock_us += 500;
        present_latency_mark(2);
        vclock_us += 250;
        present_latency_mark(3);
        vclock_us += 14416;
    }
    char buf[4096];
    const int n = present_latency_frames_json(buf, sizeof buf, 3);
    const std::string s(buf, size_t(n));
    const std::string f0 = std::to_string(base), f1 = std::to_string(base + 1), f2 = std::to_string(base + 2);
    EXPECT_EQ(s, "[{\"f\":" + f0 + ",\"input\":0.0,\"paced\":1500.0,\"swap_begin\":2000.0,\"swap_end\":2250.0}," +
                     "{\"f\":" + f1 + ",\"input\":16666.0,\"paced\":-1.0,\"swap_begin\":18666.0,\"swap_end\":18916.0}," +
                     "{\"f\":" + f2 + ",\"input\":33332.0,\"paced\":34832.0,\"swap_begin\":35332.0,\"swap_end\":35582.0}]");
    // Room for one record only: the list stays valid JSON.
    char small[200];
    const int m = present_latency_frames_json(small, sizeof small, 3);
    const std::string t(small, size_t(m));
    EXPECT_EQ(t.front(), '[');
    EXPECT_EQ(t.back(), ']');
    EXPECT_EQ(t.find("},{"), std::string::npos) << t;
    EXPECT_NE(t.find("\"f\":" + f0), std::string::npos) << t;
}

}  // namespace

namespace {

// The render thread's swaps are counted and their time smoothed (the first
// taken as it is, then 0.9 old + 0.1 new); the frame-generation statistics
// report both. Swaps on other threads count towards neither.
TEST_F(Telemetry, RenderThreadSwapsAreCountedAndTimedForFrameGeneration) {
    char text[4096];
    fg_gl_stats_json(text, sizeof text);
    const double swaps0 = json_number(text, "swaps");
    ASSERT_GE(swaps0, 0.0) << text;
    const bool first = swaps0 == 0;
    const double before = present_render_thread_swap_smoothed_s();
    const uint64_t frame_swaps0 = gl_rt_swap_ns_total();

    present_timing_add_swap(4000, true);  // ticks of the 1 MHz test clock: 4 ms
    double want = first ? 0.004 : before * 0.9 + 0.004 * 0.1;
    EXPECT_NEAR(present_render_thread_swap_smoothed_s(), want, 1e-12);
    present_timing_add_swap(9000, false);  // the main thread's swap: not the render thread's
    present_timing_add_swap(2000, true);
    want = want * 0.9 + 0.002 * 0.1;
    present_timing_add_swap(2000, true);
    want = want * 0.9 + 0.002 * 0.1;
    EXPECT_NEAR(present_render_thread_swap_smoothed_s(), want, 1e-12);
    EXPECT_EQ(present_render_thread_swaps(), uint64_t(swaps0) + 3);
    // The render thread's frame timing is told of its swaps (8 ms), so that
    // they are not charged to its frames; the main thread's is not.
    EXPECT_EQ(gl_rt_swap_ns_total() - frame_swaps0, 8000000u);

    fg_gl_stats_json(text, sizeof text);
    EXPECT_EQ(json_number(text, "swaps"), swaps0 + 3) << text;
    EXPECT_NEAR(json_number(text, "swap_ms"), want * 1e3, 0.0005) << text;
    EXPECT_GT(json_number(text, "swap_ms"), 0.0);
}

// The telemetry reset empties every ring and total, so a test starts with
// no latency records, timeline entries, present counts or render-thread
// swaps left by another.
TEST_F(Telemetry, ResetEmptiesTheRingsAndTotals) {
    present_latency_begin();
    present_gpu_timeline_push(kTimelineVblank, 0, 0);
    present_count_presented();
    present_count_skipped();
    present_timing_add_swap(4000, true);
    ASSERT_GT(present_latency_count(), 0u);
    ASSERT_GT(present_vblank_count(), 0u);
    present_telemetry_reset();
    EXPECT_EQ(present_latency_count(), 0u);
    EXPECT_EQ(present_gpu_timeline_count(), 0u);
    EXPECT_EQ(present_vblank_count(), 0u);
    EXPECT_EQ(present_presented_total(), 0u);
    EXPECT_EQ(present_skipped_total(), 0u);
    EXPECT_EQ(present_render_thread_swaps(), 0u);
    EXPECT_EQ(present_render_thread_swap_smoothed_s(), 0.0);
    EXPECT_EQ(present_render_thread_swap_ns(), 0u);
}

}  // namespace
