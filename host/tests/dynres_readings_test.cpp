// What the host hands the dynamic-resolution controller each guest frame:
// state loads and the save-slot picker ask for a hold once, a running
// overlay compile is reported while it runs, and the time presentation
// spent in swaps reaches the measurement (on an injected clock). The
// controller then holds for the reasons those readings give.
#include <gtest/gtest.h>

#include "gl/gl_timer.h"
#include "host/frame_hook.h"
#include "host/gl_setup.h"
#include "overlay/ovl_autocompile.h"
#include "present/dynres.h"
#include "present/gl_compose.h"
#include "present/pacing.h"
#include "present/telemetry.h"

namespace {

uint64_t g_ticks = 0;
uint64_t step_clock() { return g_ticks += 2500; }  // every reading moves 2500 ticks on
uint64_t no_sleep(uint64_t, uint64_t, uint64_t) { return 0; }
const PresentClock kStepClock{step_clock, 1000000, no_sleep};

TEST(DynresReadings, AStateLoadAsksForOneHold) {
    dynres_hold_request = 0;
    DynresReadings r;
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.state_load_hold, 0.0);
    host_frame_after_load_reset();
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.state_load_hold, 2.0);
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.state_load_hold, 0.0) << "taken once";
}

// Frame generation's frames and cost samples reach the readings as the
// render thread noted them.
TEST(DynresReadings, FrameGenerationLoadIsRead) {
    DynresReadings before, after;
    host_gl_dynres_readings(&before);
    gl_rt_load_note_generated();
    gl_rt_load_note_generated();
    gl_rt_load_note_cost(1500000);
    host_gl_dynres_readings(&after);
    EXPECT_EQ(after.gen_frames - before.gen_frames, 2u);
    EXPECT_EQ(after.gen_samples - before.gen_samples, 1u);
    EXPECT_DOUBLE_EQ(after.gen_ns - before.gen_ns, 1500000.0);
}

TEST(DynresReadings, ARunningOverlayCompileIsReported) {
    ovl_provider_install(1);
    ovl_autocompile_configure({"/bin/sleep", "30"}, "");
    DynresReadings r;
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.overlay_compile, 0);
    ASSERT_TRUE(ovl_autocompile_request());
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.overlay_compile, 1);
    ovl_autocompile_stop();
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.overlay_compile, 0);
    ovl_autocompile_configure({}, "");
    ovl_provider_install(0);
    host_gl_dynres_readings(&r);
    EXPECT_EQ(r.overlay_compile, 0) << "no provider: nothing compiles";
}

TEST(DynresReadings, SwapTimeReachesTheMeasurement) {
    present_set_clock(&kStepClock);
    DynresReadings before, after;
    PresentTimingSnapshot t0, t1;
    host_gl_dynres_readings(&before);
    gl_present_timing_snapshot(&t0);
    // Without a window the swap step only counts the swap; each clock
    // reading moves 2500 ticks on, so each swap spans at least one step.
    gl_present_swap();
    gl_present_swap();
    gl_present_timing_snapshot(&t1);
    host_gl_dynres_readings(&after);
    present_set_clock(nullptr);
    const uint64_t ticks = t1.swap.ticks - t0.swap.ticks;
    EXPECT_EQ(t1.swap.count - t0.swap.count, 2u);
    EXPECT_GE(ticks, 2u * 2500u);
    EXPECT_EQ(ticks % 2500u, 0u);
    // The reading is the same total in seconds (a 1 MHz counter).
    EXPECT_NEAR(after.swap - before.swap, double(ticks) / 1e6, 1e-9);
    EXPECT_EQ(after.blend_presents, before.blend_presents);
}

// The controller on these readings: a state load and a compile hold it.
int presents() { return 1; }
int ceiling() { return 4; }
int g_level = 4;
int level() { return g_level; }
int request(int l) { return g_level = l; }

TEST(DynresReadings, TheControllerHoldsForTheHostsReasons) {
    DynresServices svc;
    svc.gl_presents = presents;
    svc.ceiling = ceiling;
    svc.current_level = level;
    svc.request_level = request;
    dynres_set_services(svc);
    DynresParams p;
    p.requested = 1;
    p.floor_multiplier = 1;
    dynres_init(p);
    ASSERT_EQ(dynres_status().enabled, 1);
    DynresReadings r;
    host_gl_dynres_readings(&r);
    r.game_started = 1;
    r.period = 1.0 / 60;
    dynres_tick(r);  // the first tick only stores its readings
    host_frame_after_load_reset();
    host_gl_dynres_readings(&r);
    r.game_started = 1;
    r.period = 1.0 / 60;
    dynres_tick(r);
    EXPECT_EQ(dynres_status().hold_reason, "savestate load");
    ovl_provider_install(1);
    ovl_autocompile_configure({"/bin/sleep", "30"}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    host_gl_dynres_readings(&r);
    r.game_started = 1;
    r.period = 1.0 / 60;
    dynres_tick(r);
    EXPECT_EQ(dynres_status().hold_reason, "overlay compile");
    ovl_autocompile_stop();
    ovl_autocompile_configure({}, "");
    ovl_provider_install(0);
    EXPECT_EQ(g_level, 4) << "held frames never step";
    dynres_shutdown();
}

}  // namespace
