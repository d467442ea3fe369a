// Frame telemetry on an injected performance counter (1 tick = 1 ms): the
// developer switches, the cadence line's first appearance and its rates,
// the bench window, stack samples and the present-geometry ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "base/globals.h"
#include "core/machine/cpu_context.h"
#include "host/frame_hook.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "gl/gl_state.h"
#include "host/telemetry.h"
#include "gte/widescreen/ws.h"
#include "media/spu/audio_taps.h"

namespace {

uint64_t ticks = 0;
uint64_t tick_clock() { return ticks; }

class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        host_headless = true;
        unsetenv("PSX_RUNTIME_PERF_DIAG");
        unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        unsetenv("PSX_BENCH_WINDOW");
        ticks = 1000;
        host_telemetry_reset(tick_clock, 1000);
    }
    void TearDown() override {
        unsetenv("PSX_RUNTIME_PERF_DIAG");
        unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        unsetenv("PSX_BENCH_WINDOW");
        host_telemetry_reset(nullptr, 0);
    }
};

TEST_F(Telemetry, SwitchesAreCheckedAndBadValuesKeepTheDefaults) {
    struct Case {
        const char *interval;  // null: unset
        const char *window;
        uint32_t want_interval;
        uint64_t want_start, want_end;
        const char *complaint;  // text expected on stderr, null: none
    };
    const Case cases[] = {
        {"100", nullptr, 250, 0, 0, nullptr},
        {"5s", nullptr, 5000, 0, 0, "ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'"},
        {"9000000", nullptr, 600000, 0, 0, nullptr},
        {"", nullptr, 5000, 0, 0, "ignoring invalid PSX_RUNTIME_PERF_DIAG_MS=''"},
        {nullptr, "600:600", 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='600:600'"},
        {nullptr, "0:10", 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='0:10'"},
        {nullptr, "5:x", 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='5:x'"},
        {nullptr, "600:1200", 5000, 600, 1200, nullptr},
    };
    for (const Case &c : cases) {
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        if (c.interval) setenv("PSX_RUNTIME_PERF_DIAG_MS", c.interval, 1);
        else unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        if (c.window) setenv("PSX_BENCH_WINDOW", c.window, 1);
        else unsetenv("PSX_BENCH_WINDOW");
        host_telemetry_reset(tick_clock, 1000);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        host_perf_diag_init();
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(host_section_timing());
        EXPECT_EQ(host_perf_interval_ms(), c.want_interval) << (c.interval ? c.interval : "-");
        uint64_t a = 9, b = 9;
        host_perf_bench_window(&a, &b);
        EXPECT_EQ(a, c.want_start);
        EXPECT_EQ(b, c.want_end);
        if (c.complaint) EXPECT_NE(err.find(c.complaint), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        EXPECT_EQ(out.find("quorvanix: runtime perf diagnostics enabled: interval=" +
                           std::to_string(c.want_interval) + " ms"),
                  0u)
            << out;
    }
    // Off: nothing read, nothing printed, no timing.
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "bad", 1);
    host_telemetry_reset(tick_clock, 1000);
    ::testing::internal::CaptureStderr();
    host_perf_diag_init();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(host_section_timing());
}

// Frames of 16 ms of guest work each: the first cadence line comes one
// interval after the first frame end, with the guest at 62.5 Hz and its
// work at 1000 ms per second; the SPU's 735 output frames a guest frame
// are 45937.5 a second.
TEST_F(Telemetry, CadenceLineAfterOneIntervalWithTheGuestRates) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "400", 1);
    ::testing::internal::CaptureStdout();
    std::string first_lines;
    int first_line_frame = -1;
    static const SpuFrame silence[735] = {};
    const uint64_t insns = interp_insn_count, runs = interp_runner_stats.outside_text_runs;
    for (int f = 0; f < 60; f++) {
        host_frame_hook();
        ticks += 16;
        audio_tap_write(0, silence, 735);
        interp_insn_count += 1000;  // interpreted code: 1000 instructions in 4 dispatches a frame
        interp_runner_stats.outside_text_runs += 4;
        if (first_line_frame < 0) {
            std::string so_far = ::testing::internal::GetCapturedStdout();
            if (so_far.find("runtime cadence") != std::string::npos) {
                first_line_frame = f;
                first_lines = so_far;
            }
            ::testing::internal::CaptureStdout();
        }
    }
    std::string rest = ::testing::internal::GetCapturedStdout();
    interp_insn_count = insns;
    interp_runner_stats.outside_text_runs = runs;
    // Baseline on frame 0; 400 ms later is 25 frames of 16 ms.
    EXPECT_EQ(first_line_frame, 25);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first_lines, m, std::regex("runtime cadence: guest=([0-9.]+) Hz"))) << first_lines;
    EXPECT_NEAR(std::stod(m[1]), 62.5, 0.01);
    ASSERT_TRUE(std::regex_search(first_lines, m, std::regex("Hz, spu=([0-9.]+) Hz,"))) << first_lines;
    EXPECT_NEAR(std::stod(m[1]), 45937.5, 0.1);
    ASSERT_TRUE(std::regex_search(first_lines, m, std::regex("dirty=([0-9]+) insn/s ([0-9]+) dispatch/s"))) << first_lines;
    EXPECT_EQ(m[1], "62500");
    EXPECT_EQ(m[2], "250");
    ASSERT_TRUE(std::regex_search(first_lines, m, std::regex("work guest=([0-9.]+) pacer=([0-9.]+)"))) << first_lines;
    EXPECT_NEAR(std::stod(m[1]), 1000.0, 0.5);
    EXPECT_EQ(std::stod(m[2]), 0.0);  // headless: no pacing waits
    // One more line in the remaining 34 frames (at frame 50).
    size_t n = 0;
    for (size_t p = rest.find("runtime cadence"); p != std::string::npos; p = rest.find("runtime cadence", p + 1)) n++;
    EXPECT_EQ(n, 1u) << rest;
}

// The renderer's uploads of CPU-written VRAM reach the cadence line as
// rates: per 16 ms frame 2 flushes of 4 rectangles, 16384 pixels, 1 ms of
// conversion, 2 ms of texture upload and 0.64 ms of drawing.
TEST_F(Telemetry, CadenceLineGivesTheRendererUploadRates) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
    gl_upload_perf_reset();
    gl_upload_perf_add({5, 5, 5, 5, 5, 5});  // before the baseline: not in any rate
    ::testing::internal::CaptureStdout();
    for (int f = 0; f < 17; f++) {
        host_frame_hook();
        ticks += 16;
        gl_upload_perf_add({2, 4, 16384, 1000000, 2000000, 640000});
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    gl_upload_perf_reset();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("GL upload=([0-9.]+) calls/s ([0-9.]+) rect/s ([0-9.]+) Mpix/s, "
                                             "cpu=([0-9.]+) tex=([0-9.]+) draw=([0-9.]+) ms/s;")))
        << out;
    // The line of frame 16 covers 256 ms and 16 frames' uploads.
    EXPECT_EQ(m[1], "125.0");
    EXPECT_EQ(m[2], "250.0");
    EXPECT_EQ(m[3], "1.02");
    EXPECT_EQ(m[4], "62.5");
    EXPECT_EQ(m[5], "125.0");
    EXPECT_EQ(m[6], "40.0");
}

TEST_F(Telemetry, BenchWindowPrintsOneLineAtItsEndFrame) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    host_frame_counter = 0;
    setenv("PSX_BENCH_WINDOW", "3:8", 1);
    ::testing::internal::CaptureStdout();
    for (int f = 0; f < 12; f++) {
        host_frame_hook();
        ticks += 10;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::regex line("\\[BENCH\\] window=3:8 frames=([0-9]+) wall_ms=([0-9.]+) guest_work_ms=([0-9.]+) ");
    auto begin = std::sregex_iterator(out.begin(), out.end(), line);
    ASSERT_EQ(std::distance(begin, std::sregex_iterator()), 1) << out;
    std::smatch m = *begin;
    EXPECT_EQ(m[1], "5");
    EXPECT_NEAR(std::stod(m[2]), 50.0, 0.001);
    EXPECT_NEAR(std::stod(m[3]), 50.0, 0.001);
}

TEST_F(Telemetry, StackSamplesEvery128thFrame) {
    for (uint64_t f = 1; f <= 300; f++) host_stack_depth_sample(f);
    EXPECT_GT(host_stack_depth_kib(), 0u);
    EXPECT_LT(host_stack_depth_kib(), 8192u);
    EXPECT_GE(host_stack_depth_max_kib(), host_stack_depth_kib());
    ASSERT_EQ(host_stack_ring_count(), 2u);  // frames 128 and 256
    EXPECT_EQ(host_stack_ring_at(0).frame, 128u);
    EXPECT_EQ(host_stack_ring_at(1).frame, 256u);
}

TEST_F(Telemetry, DisplayRingKeepsTheLast4096) {
    host_frame_counter = 77;
    for (int i = 0; i < 4100; i++) {
        HostDisplaySnapshot *r = host_display_snapshot_push(3, 320, 240, 320);
        if (i == 4099) r->kind = 2;  // the caller may correct the record
    }
    EXPECT_EQ(host_display_snapshot_count(), 4100u);
    HostDisplaySnapshot r{};
    EXPECT_FALSE(host_display_snapshot_get(3, &r));  // overwritten
    EXPECT_TRUE(host_display_snapshot_get(4, &r));
    EXPECT_FALSE(host_display_snapshot_get(4100, &r));  // not written yet
    ASSERT_TRUE(host_display_snapshot_get(4099, &r));
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.frame, 77u);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
}

// A record carries what the widescreen state says of its frame: the game
// mode and the bypass, and for a wide present twice the side margin; with
// widescreen off they are 0.
TEST_F(Telemetry, DisplayRingRecordsTheWidescreenState) {
    ws_reset_all();
    ws_configure(16, 9, 0, 0, 2);  // native wide
    ws_set_full_2d(1);             // every scene counts as gameplay
    ASSERT_GT(ws_margin_px2(), 0);
    HostDisplaySnapshot r{};
    host_display_snapshot_push(2, 320, 240, 320 + ws_margin_px2());
    ASSERT_TRUE(host_display_snapshot_get(host_display_snapshot_count() - 1, &r));
    EXPECT_EQ(r.ws_game_mode, 1);
    EXPECT_EQ(r.ws_bypassed, 0);
    EXPECT_EQ(r.wide_margin, ws_margin_px2());
    EXPECT_EQ(r.fallback, 0);
    // The plain present of the same frame has no margin.
    host_display_snapshot_push(3, 320, 240, 320);
    ASSERT_TRUE(host_display_snapshot_get(host_display_snapshot_count() - 1, &r));
    EXPECT_EQ(r.wide_margin, 0);
    EXPECT_EQ(r.ws_game_mode, 1);
    ws_reset_all();
    host_display_snapshot_push(1, 320, 240, 320);
    ASSERT_TRUE(host_display_snapshot_get(host_display_snapshot_count() - 1, &r));
    EXPECT_EQ(r.ws_game_mode, 0);
    EXPECT_EQ(r.ws_bypassed, 0);
    EXPECT_EQ(r.wide_margin, 0);
}

}  // namespace
