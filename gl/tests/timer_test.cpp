// Frame timing with GL timer queries: the present timing slots keep a
// history of frame and present GPU times, and the render thread times every
// replayed guest frame on the CPU and the GPU while dynamic resolution runs.
#include "gl/gl_diag.h"
#include "gl/gl_timer.h"
#include "gl/render_ring.h"
#include "gl/tests/gl_fixture.h"
#include "gl/gl_fg.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void some_drawing(int n) {
    for (int i = 0; i < n; i++)
        rb_draw_shaded_triangle(10 + i, 10, 0xFF0000, 300, 40 + i, 0x00FF00, 80, 230, 0x0000FF);
}

struct GlTimer : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        if (!gl_fn.glGenQueries || !gl_fn.glGetQueryObjectui64v)
            GTEST_SKIP() << "no timer queries";
        rb_select_backend(RB_KIND_OPENGL);
        gl_test_reset_gpu();
        // Timing starts with no slots in flight, whatever ran before.
        gl_timer_forget(1);
    }
    void TearDown() override {
        if (gl_render_thread_active())
            gl_render_thread_stop_restore();
        gl_render_thread_set_dynres(0);
        if (gl_frame_generation_get())
            gl_frame_generation(0);
        gl_timer_forget(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST(GlTimerSwitches, PresentTimingNeedsTheFrameTraceOrThePerfSwitchAndNoPerfOptOut) {
    const struct {
        const char *perf, *trace;
        int on;
    } cases[] = {{nullptr, nullptr, 0}, {nullptr, "1", 1}, {nullptr, "trace.csv", 1}, {"1", "1", 1},
                 {"0", "1", 0},         {nullptr, "0", 0}, {nullptr, "", 0},          {"yes", "1", 1},
                 {"1", nullptr, 1},     {"1", "0", 1},     {"", nullptr, 0},          {"0", nullptr, 0},
                 {"", "1", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(gl_perf_wanted(c.perf, c.trace), c.on) << (c.perf ? c.perf : "-") << " " << (c.trace ? c.trace : "-");
}

TEST_F(GlTimer, PresentTimingKeepsGpuTimesOfEachFrameThreePresentsLater) {
    ASSERT_EQ(gl_perf_init(1), 1);
    gl_perf_history_reset();
    constexpr int kPresents = 12;
    for (int i = 0; i < kPresents; i++) {
        some_drawing(20);
        GlSurfaceView v{};
        ASSERT_EQ(gl_surface_for_present(&v, nullptr), 1);
        gl_present_stats_begin();
        some_drawing(2); // stands for the composition
        gl_flush_batches(0);
        gl_present_stats_end(i % 2);
        glFinish(); // let the results arrive (the renderer itself never waits)
    }
    // The first three presents have no record yet; records are of presents
    // 0 .. kPresents - 4, the odd ones of kind 1.
    double all[18] = {}, odd[18] = {};
    ASSERT_EQ(gl_perf_aggregate(-1, all), kPresents - 3);
    EXPECT_EQ(gl_perf_aggregate(1, odd), (kPresents - 3) / 2);
    EXPECT_GT(all[1], 0.0);      // mean time between presents
    EXPECT_GE(all[2], all[1]);   // its maximum
    EXPECT_GT(all[5], 0.0);      // mean scene GPU time
    EXPECT_GE(all[6], all[5]);   // its maximum
    EXPECT_GT(all[7], 0.0);      // mean present GPU time
    EXPECT_GT(all[9], 20.0);     // primitives per frame
    gl_perf_history_reset();
}

// Native-wide second draws are timed with timestamp pairs into the record
// of their frame: 1024 per frame at most, the rest only counted.
TEST_F(GlTimer, WideDrawsOfAFrameAreTimedIntoItsRecord) {
    if (!gl_fn.glQueryCounter)
        GTEST_SKIP() << "no timestamp queries";
    ASSERT_EQ(gl_perf_init(1), 1);
    gl_perf_history_reset();
    // Wide draws per frame: none, a few, past the limit.
    const int draws[] = {0, 3, 1030, 0, 3, 1030, 0, 3, 1030};
    constexpr int kPresents = 9;
    for (int i = 0; i < kPresents; i++) {
        some_drawing(5);
        for (int d = 0; d < draws[i]; d++) {
            gl_perf_timestamp_begin();
            if (d < 3)
                some_drawing(10);
            gl_flush_batches(0);
            gl_perf_timestamp_end();
        }
        GlSurfaceView v{};
        ASSERT_EQ(gl_surface_for_present(&v, nullptr), 1);
        gl_present_stats_begin();
        gl_present_stats_end(1);
        glFinish();
    }
    // Records of presents 0 .. 5; record i holds the draws made before
    // present i.
    double wide[18] = {};
    ASSERT_EQ(gl_perf_aggregate(1, wide), kPresents - 3);
    // Field 10: mean wide GPU ms, 11: its maximum; 12: mean wide draws.
    EXPECT_GT(wide[10], 0.0);
    EXPECT_GE(wide[11], wide[10]);
    EXPECT_DOUBLE_EQ(wide[12], (0 + 3 + 1030) * 2 / 6.0);
    gl_perf_history_reset();
}

TEST_F(GlTimer, RenderThreadFramesAreTimedOnTheCpuAndTheGpu) {
    GlRtTimes t0{};
    gl_render_thread_times(&t0);
    gl_render_thread_set_dynres(1);
    ASSERT_EQ(gl_render_thread_start(2), 1);
    RenderThreadStats s0;
    rb_thread_stats(&s0);
    // Results are taken only once the driver has them; later frames collect
    // the earlier frames' times. A slow machine needs more frames.
    constexpr int kFrames = 12, kMostFrames = 600;
    int ran = 0;
    GlRtTimes now{};
    for (; ran < kMostFrames; ran++) {
        some_drawing(ran < kFrames ? 30 : 1);
        gl_render_thread_frame();
        gl_render_thread_times(&now);
        if (ran >= kFrames && now.gpu_frames > t0.gpu_frames)
            break;
    }
    // Drained by the stop; the results still out are collected after it.
    gl_render_thread_stop_restore();
    gl_rt_timing_collect();
    GlRtTimes t{};
    gl_render_thread_times(&t);
    const uint64_t frames = t.frames - t0.frames, gpu_frames = t.gpu_frames - t0.gpu_frames;
    EXPECT_GE(frames + (t.discarded - t0.discarded), 1u);
    EXPECT_LE(frames, uint64_t(ran + 1));
    EXPECT_GT(t.cpu_ns, t0.cpu_ns);
    EXPECT_GE(t.cost_ns - t0.cost_ns, t.cpu_ns - t0.cpu_ns);
    EXPECT_GT(gpu_frames, 0u);
    EXPECT_GT(t.gpu_ns, t0.gpu_ns);
    EXPECT_GT(t.cpu_avg_s, 0.0);
    EXPECT_GT(t.gpu_avg_s, 0.0);
}

TEST_F(GlTimer, WithoutDynamicResolutionNoFrameIsTimed) {
    GlRtTimes t0{};
    gl_render_thread_times(&t0);
    ASSERT_EQ(gl_render_thread_start(2), 1);
    for (int i = 0; i < 4; i++) {
        some_drawing(5);
        gl_render_thread_frame();
    }
    gl_render_thread_stop_restore();
    GlRtTimes t{};
    gl_render_thread_times(&t);
    EXPECT_EQ(t.frames, t0.frames);
    EXPECT_EQ(t.cpu_ns, t0.cpu_ns);
}

// One frame timed by hand on this thread, as the render thread times a
// replayed frame: its start, `intervals` excluded intervals of `excluded_ms`
// each (frame generation's work) with drawing around them, and its end.
void time_one_frame(int intervals, int excluded_ms) {
    // Earlier work is done before the frame starts, so that the frame's
    // flush does not wait for it.
    glFinish();
    gl_rt_timing_record();
    some_drawing(5);
    for (int i = 0; i < intervals; i++) {
        gl_rt_timing_pause();
        EXPECT_EQ(gl_rt_timing_paused(), 1);
        some_drawing(5); // stands for the generated frame
        std::this_thread::sleep_for(std::chrono::milliseconds(excluded_ms));
        gl_rt_timing_resume();
        EXPECT_EQ(gl_rt_timing_paused(), 0);
        some_drawing(2);
    }
    gl_flush_batches(0);
    gl_rt_frame_tick();
    glFinish();
    gl_rt_timing_collect();
}

TEST_F(GlTimer, FrameGenerationWorkInsideAFrameIsNotChargedToIt) {
    gl_render_thread_set_dynres(1);
    // The first frame builds the programs it draws with.
    time_one_frame(0, 0);
    GlRtTimes t0{};
    gl_render_thread_times(&t0);
    constexpr int kExcludedMs = 150;
    time_one_frame(1, kExcludedMs);
    GlRtTimes t{};
    gl_render_thread_times(&t);
    ASSERT_EQ(t.frames - t0.frames, 1u);
    EXPECT_EQ(t.discarded, t0.discarded);
    // The frame's own work is a few drawing calls; the excluded interval
    // alone is longer than all of it.
    EXPECT_LT(t.cpu_ns - t0.cpu_ns, uint64_t(kExcludedMs) * 1000000u);
    // The frame's GPU time is still measured, in two queries around the
    // interval.
    if (gl_rt_gpu_timer_in_use()) {
        EXPECT_EQ(t.gpu_frames - t0.gpu_frames, 1u);
    }
}

TEST_F(GlTimer, FramesAreTimedWhileFrameGenerationRunsWithoutDynamicResolution) {
    gl_frame_generation(1);
    GlRtTimes t0{};
    gl_render_thread_times(&t0);
    time_one_frame(0, 0);
    GlRtTimes t{};
    gl_render_thread_times(&t);
    EXPECT_EQ(t.frames - t0.frames, 1u);
    EXPECT_GT(t.cpu_ns, t0.cpu_ns);
    gl_frame_generation(0);
    time_one_frame(0, 0);
    GlRtTimes t2{};
    gl_render_thread_times(&t2);
    EXPECT_EQ(t2.frames, t.frames);
}

// Four queries a frame: the frame's first and one after each of three
// intervals. A fourth interval leaves none for the rest of the frame, which
// is then dropped from timing.
TEST_F(GlTimer, AFrameWithMoreIntervalsThanItsQueriesIsDiscarded) {
    gl_render_thread_set_dynres(1);
    // Decides the GPU timer.
    time_one_frame(0, 0);
    if (!gl_rt_gpu_timer_in_use())
        GTEST_SKIP() << "the GPU timer is off";
    const struct {
        int intervals;
        int discarded;
    } cases[] = {{1, 0}, {3, 0}, {4, 1}, {6, 1}, {2, 0}};
    for (const auto &c : cases) {
        GlRtTimes t0{};
        gl_render_thread_times(&t0);
        time_one_frame(c.intervals, 0);
        GlRtTimes t{};
        gl_render_thread_times(&t);
        EXPECT_EQ(t.discarded - t0.discarded, uint64_t(c.discarded)) << c.intervals;
        EXPECT_EQ(t.gpu_frames - t0.gpu_frames, uint64_t(1 - c.discarded)) << c.intervals;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.intervals;
    }
}

TEST_F(GlTimer, PauseAndResumeOutsideATimedFrameDoNothing) {
    gl_render_thread_set_dynres(1);
    GlRtTimes t0{};
    gl_render_thread_times(&t0);
    gl_rt_timing_pause();
    EXPECT_EQ(gl_rt_timing_paused(), 0);
    gl_rt_timing_resume();
    gl_rt_frame_tick();
    GlRtTimes t{};
    gl_render_thread_times(&t);
    EXPECT_EQ(t.frames, t0.frames);
    EXPECT_EQ(t.discarded, t0.discarded);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

namespace {

// Frame generation's load is read as one consistent set while the render
// thread writes it: every snapshot's summed time is exactly its samples'
// (each 7 ns here), and the counts only grow.
TEST(GlRtLoad, TheSnapshotIsConsistentWhileTheWriterRuns) {
    uint64_t g0 = 0, n0 = 0, t0 = 0;
    gl_rt_load_snapshot(&g0, &n0, &t0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i) {
            gl_rt_load_note_cost(7);
            if (i % 3 == 0) gl_rt_load_note_generated();
        }
        done.store(true);
    });
    uint64_t last_n = n0, last_g = g0;
    bool consistent = true, grows = true;
    while (!done.load()) {
        uint64_t g = 0, n = 0, t = 0;
        gl_rt_load_snapshot(&g, &n, &t);
        consistent = consistent && (t - t0) == 7 * (n - n0);
        grows = grows && n >= last_n && g >= last_g;
        last_n = n;
        last_g = g;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_TRUE(grows);
    uint64_t g = 0, n = 0, t = 0;
    gl_rt_load_snapshot(&g, nullptr, nullptr);
    gl_rt_load_snapshot(nullptr, &n, &t);
    EXPECT_EQ(n - n0, 100000u);
    EXPECT_EQ(t - t0, 7 * (n - n0));
    EXPECT_EQ(g - g0, 33334u);
}

}  // namespace
