// The dynamic-resolution controller driven by scripted frame-time series:
// what it measures, which frames it holds, which governor decides, what the
// renderer is asked to do and what the trace file says. Time is the
// script's own; nothing here sleeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/telemetry.h"

namespace {

struct FakeRenderer {
    int presents = 1;
    int ceiling = 4;
    int level = 4;
    std::vector<int> requests;
    std::vector<std::pair<double, std::string>> fg_events;
    std::vector<int> rt_switches;
    double clock = 0;
};
FakeRenderer fr;

DynresServices services() {
    DynresServices s;
    s.gl_presents = [] { return fr.presents; };
    s.ceiling = [] { return fr.ceiling; };
    s.current_level = [] { return fr.level; };
    s.request_level = [](int level) {
        fr.requests.push_back(level);
        fr.level = level;
        fr.clock += 0.003;  // a level change takes 3 ms
        return 1;
    };
    s.render_thread_set_dynres = [](int on) { fr.rt_switches.push_back(on); };
    s.fg_note_event = [](double hold, const char *why) { fr.fg_events.emplace_back(hold, why); };
    s.clock = [] { return fr.clock; };
    return s;
}

constexpr double kFramePeriod = 1.0 / 60.0;

// A run of guest frames on the main thread: each frame takes one period, of
// which `busy` is work and the rest the pacer's wait.
struct Script {
    DynresReadings r;
    Script() {
        r.period = kFramePeriod;
        r.game_started = 1;
        r.window_w = 640;
        r.window_h = 480;
    }
    void frame(double busy, double interval = kFramePeriod) {
        r.now += interval;
        fr.clock = r.now;
        r.pacer_wait += std::max(0.0, interval - busy * kFramePeriod);
        dynres_tick(r);
        r.state_load_hold = 0;
    }
    void frames(int n, double busy) {
        for (int i = 0; i < n; i++) frame(busy);
    }
    // A render-thread frame: the render thread spent `load` periods on it.
    void rt_frame(double load) {
        r.render_thread = 1;
        r.rt_frames += 1;
        r.rt_cost_ns += load * kFramePeriod * 1e9;
        r.rt_cpu_ns += 0.5 * load * kFramePeriod * 1e9;
        frame(0.2);
    }
};

std::string read_file(const std::filesystem::path &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Dynres : public ::testing::Test {
protected:
    std::filesystem::path trace;
    void SetUp() override {
        fr = FakeRenderer{};
        dynres_set_services(services());
        trace = std::filesystem::temp_directory_path() /
                ("qv_dynres_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    }
    void TearDown() override {
        dynres_shutdown();
        std::filesystem::remove(trace);
    }
    DynresParams params(int target_lines = 240) {
        DynresParams p;
        p.requested = 1;
        p.target_lines = target_lines;
        p.trace_path = trace.string();
        return p;
    }
};

TEST_F(Dynres, InitLinesTellTheRangeOrWhyItIsOff) {
    struct Row {
        int presents, ceiling, target, force;
        const char *line;
        int enabled;
    } rows[] = {
        {1, 4, 240, 0, "quorvanix: dynamic resolution on: 1x..4x (240..960 lines)\n", 1},
        {1, 4, 720, 0, "quorvanix: dynamic resolution on: 3x..4x (720..960 lines)\n", 1},
        {1, 4, 2160, 0, "quorvanix: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n", 0},
        {1, 4, 2160, 2, "quorvanix: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n", 1},
        {1, 1, 240, 0,
         "quorvanix: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
         "dual raster)\n",
         0},
        {0, 4, 240, 0, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        fr = FakeRenderer{};
        fr.presents = row.presents;
        fr.ceiling = row.ceiling;
        fr.level = row.ceiling;
        DynresParams p = params(row.target);
        p.force = row.force;
        testing::internal::CaptureStdout();
        dynres_init(p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        EXPECT_EQ(dynres_status().enabled, row.enabled);
    }
    // A forced level is requested at once, clamped to the range.
    fr = FakeRenderer{};
    DynresParams p = params(240);
    p.force = 2;
    testing::internal::CaptureStdout();
    dynres_init(p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fr.requests, std::vector<int>{2});
}

// Busy frames (95% of each period, no late frames) for two windows step the
// level down; the renderer is asked once, and the trace has the header, the
// windows and the step with its cost.
TEST_F(Dynres, BusyWindowsStepDownAndTheTraceSaysSo) {
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    Script sc;
    sc.frame(0.5);  // the first tick only takes the readings
    sc.frames(60, 0.95);
    ASSERT_EQ(fr.requests.size(), 1u);
    // load 0.95 at 4, share 0.6: the first level predicted at most 0.8 is 3.
    EXPECT_EQ(fr.requests[0], 3);
    EXPECT_EQ(dynres_status().level, 3);
    EXPECT_EQ(dynres_status().main->decision, "busy for two windows");
    sc.frame(0.5);  // the tick after the change writes the step line
    const std::string t = read_file(trace);
    EXPECT_EQ(t.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << t;
    EXPECT_NE(t.find(",3,0.950,0,60.00,busy for two windows\n"), std::string::npos) << t;
    EXPECT_NE(t.find(",4,0.950,0,60.00,\n"), std::string::npos) << t;
    EXPECT_NE(t.find(",3,,,,step 4->3 3.00 ms interval 16.67 ms\n"), std::string::npos) << t;
}

// The work of a frame is its interval less what the frame waited: pacer,
// temporal-blend cadence, the swap (not for late frames), all but one
// blended present, and the level change itself.
// The main governor's report carries the renderer's own step statistics:
// deferred steps, the last step's phase times and the surfaces replaced;
// a renderer that keeps none reports zeros.
TEST_F(Dynres, ReportCarriesTheRenderersStepStatistics) {
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    char text[2048];
    ASSERT_GT(dynres_json(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("\"deferred\":0,"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("\"last_prep_ms\":0.000,\"last_seed_ms\":0.000,\"last_rects_ms\":0.000,"
                                     "\"last_wide_ms\":0.000,\"hr_reallocs\":0,\"wide_reallocs\":0,"),
              std::string::npos)
        << text;
    DynresServices svc = services();
    svc.step_stats = [](DynresStepStats *out) {
        out->deferred = 3;
        out->drain_ms = 1.25;
        out->copy_ms = 2.5;
        out->back_ms = 0.75;
        out->wide_ms = 0.125;
        out->replaced = 7;
        out->wide_replaced = 2;
    };
    dynres_set_services(svc);
    ASSERT_GT(dynres_json(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("\"deferred\":3,"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("\"last_prep_ms\":1.250,\"last_seed_ms\":2.500,\"last_rects_ms\":0.750,"
                                     "\"last_wide_ms\":0.125,\"hr_reallocs\":7,\"wide_reallocs\":2,"),
              std::string::npos)
        << text;
}

TEST_F(Dynres, WorkLeavesOutWaitsSwapsAndBlends) {
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    Script sc;
    sc.frame(0.5);
    // Each frame: 40% real work, 30% blend waits, 20% swap, 3 blended
    // presents of 2% each (two of them are waits). Load 0.46 < 0.9: the
    // governor never sees a busy window; counting the waits as work it
    // would see 1.0.
    for (int i = 0; i < 60; i++) {
        sc.r.now += kFramePeriod;
        fr.clock = sc.r.now;
        sc.r.blend_wait += 0.3 * kFramePeriod;
        sc.r.swap += 0.2 * kFramePeriod;
        sc.r.blend_present += 0.06 * kFramePeriod;
        sc.r.blend_presents += 3;
        dynres_tick(sc.r);
    }
    EXPECT_TRUE(fr.requests.empty());
    EXPECT_NEAR(dynres_status().main->load, 0.46, 1e-6);
}

// Frames that cannot be measured hold the governor: boot, movies and a
// disabled display, overlay compiles, fast forward; game entry holds 5 s.
TEST_F(Dynres, HoldsKeepBusyFramesFromSteppingDown) {
    struct Row {
        const char *reason;
        void (*set)(DynresReadings *r, int on);
        double hold_s;  // how long it keeps holding once the cause is gone
    } rows[] = {
        {"boot", [](DynresReadings *r, int on) { r->game_started = on ? 0 : 1; }, 5.0},
        {"FMV or no display", [](DynresReadings *r, int on) { r->no_display = on; }, 1.0},
        {"FMV or no display", [](DynresReadings *r, int on) { r->movie_recent = on; }, 1.0},
        {"overlay compile", [](DynresReadings *r, int on) { r->overlay_compile = on; }, 1.0},
        {"fast-forward", [](DynresReadings *r, int on) { r->fast_forward = on; }, 1.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason);
        fr = FakeRenderer{};
        testing::internal::CaptureStdout();
        dynres_init(params());
        testing::internal::GetCapturedStdout();
        Script sc;
        row.set(&sc.r, 1);
        sc.frame(0.5);
        sc.frames(120, 1.0);  // two seconds of frames using the whole period
        EXPECT_TRUE(fr.requests.empty());
        EXPECT_EQ(dynres_status().hold_reason, row.reason);
        // After boot the game's entry holds 5 s; the others hold 1 s.
        row.set(&sc.r, 0);
        sc.frames(int(row.hold_s * 60) - 2, 1.0);
        EXPECT_TRUE(fr.requests.empty()) << "stepped inside the hold";
        if (std::string(row.reason) == "boot") {
            EXPECT_EQ(dynres_status().hold_reason, "game entry");
        }
        sc.frames(120, 1.0);
        EXPECT_FALSE(fr.requests.empty()) << "never stepped after the hold";
        EXPECT_EQ(dynres_status().hold_reason, "");
    }
}

// A 120 ms hitch is a gap, and a window resize and a state load hold.
TEST_F(Dynres, GapResizeAndStateLoad) {
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    Script sc;
    sc.frame(0.5);
    sc.frames(20, 0.95);
    sc.frame(1.0, 0.120);
    EXPECT_EQ(dynres_status().main->decision, "gap");
    sc.frames(50, 0.95);  // inside the gap's 1 s hold
    EXPECT_TRUE(fr.requests.empty());
    sc.r.window_w = 800;
    sc.frame(0.95);
    EXPECT_EQ(dynres_status().hold_reason, "window resize");
    sc.frames(50, 0.95);
    EXPECT_TRUE(fr.requests.empty());
    sc.r.state_load_hold = 2.0;
    sc.frame(0.95);
    EXPECT_EQ(dynres_status().hold_reason, "savestate load");
    sc.frames(100, 0.95);
    EXPECT_TRUE(fr.requests.empty());
    sc.frames(100, 0.95);
    EXPECT_EQ(fr.requests, std::vector<int>{3});
}

// When the render thread starts, its governor takes over from the current
// level with a hold; after a state load arms fast descent, a render cost of
// 1.5 periods per frame at level 8 jumps to level 5 (5 * 5 * 1.5 / 64 <=
// 0.78), and frame generation is told to hold off.
TEST_F(Dynres, RenderThreadGovernorTakesOverAndDescendsFast) {
    fr.ceiling = 8;
    fr.level = 8;
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    Script sc;
    sc.frame(0.5);
    sc.frames(10, 0.5);
    sc.rt_frame(0.5);
    EXPECT_EQ(fr.rt_switches, std::vector<int>{1});
    EXPECT_EQ(dynres_status().render_thread, 1);
    EXPECT_EQ(dynres_status().hold_reason, "render thread started");
    for (int i = 0; i < 90; i++) sc.rt_frame(0.5);  // past the 1 s hold, light load
    EXPECT_TRUE(fr.requests.empty());
    sc.r.state_load_hold = 0.5;
    sc.rt_frame(1.5);
    EXPECT_EQ(dynres_status().hold_reason, "savestate load");
    for (int i = 0; i < 60 && fr.requests.empty(); i++) sc.rt_frame(1.5);
    ASSERT_EQ(fr.requests, std::vector<int>{5});
    EXPECT_EQ(dynres_status().rt->decision, "fast descent (predicted from area)");
    EXPECT_EQ(dynres_status().rt->fast_downs, 1u);
    ASSERT_FALSE(fr.fg_events.empty());
    EXPECT_EQ(fr.fg_events.back().first, 0.25);
    const std::string t = read_file(trace);
    EXPECT_NE(t.find("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(",5,1.500,0.000,60.00,"), std::string::npos) << t;
    EXPECT_NE(t.find(",0.00,0,fast descent (predicted from area)\n"), std::string::npos) << t;
    // The render thread stops: the main governor takes over again.
    sc.r.render_thread = 0;
    sc.frame(0.5);
    EXPECT_EQ(fr.rt_switches, (std::vector<int>{1, 0}));
    EXPECT_EQ(dynres_status().render_thread, 0);
    EXPECT_EQ(dynres_status().hold_reason, "render thread stopped");
    EXPECT_EQ(dynres_status().main->level, 5);
}

// The periodic frame report shows the renderer's level and the
// render-thread governor's last window load, not fixed numbers.
TEST_F(Dynres, FrameReportShowsTheLevelAndTheRenderThreadLoad) {
    fr.ceiling = 8;
    fr.level = 8;
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    Script sc;
    sc.frames(11, 0.5);
    for (int i = 0; i < 91; i++) sc.rt_frame(0.5);
    for (int i = 0; i < 60 && fr.requests.empty(); i++) sc.rt_frame(1.5);
    ASSERT_EQ(fr.requests.size(), 1u);  // one step down from 8
    ASSERT_LT(fr.level, 8);
    const double load = dynres_status().rt->load;
    ASSERT_GT(load, 1.0);  // the window that made the step was over the interval
    setenv("PSX_FRAME_REPORT_MS", "1", 1);
    present_frame_report_reset();
    testing::internal::CaptureStdout();
    present_frame_report(1);
    usleep(3000);
    present_frame_report(2);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_FRAME_REPORT_MS");
    present_frame_report_reset();
    EXPECT_EQ(out.rfind("quorvanix: frame report every 1 ms\nquorvanix: frames=2 elapsed_ms=", 0), 0u) << out;
    // No render thread and no frame generation run here: nothing generated,
    // no real frame held back, the render thread not busy.
    char tail[96];
    std::snprintf(tail, sizeof tail, " render_busy=0.0%% dynres=%d load=%.2f gen_fps=0.0 real_fps=0.0\n", fr.level,
                  load);
    EXPECT_NE(out.find(tail), std::string::npos) << out;
}

// Nothing happens while disabled or while the software renderer presents.
TEST_F(Dynres, SoftwarePresentsNeverStep) {
    testing::internal::CaptureStdout();
    dynres_init(params());
    testing::internal::GetCapturedStdout();
    fr.presents = 0;
    Script sc;
    sc.frame(0.5);
    sc.frames(120, 1.0);
    EXPECT_TRUE(fr.requests.empty());
    EXPECT_EQ(dynres_status().main->windows, 0u);
}

}  // namespace
