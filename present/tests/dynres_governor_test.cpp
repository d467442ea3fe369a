// Dynamic-resolution governors on scripted frame-time series with a
// virtual clock: busy steps, gaps, failed steps and their undo, headroom,
// flapping levels, and the render-thread governor's queue, guest-bound,
// thin-window, strike and fast-descent rules.
#include <gtest/gtest.h>

#include "present/dynres_governor.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// Feeds `frames` frames of the given load (work = load * period) to the
// main governor, advancing the clock by the interval each frame.
struct MainDriver {
    DynresGovernor g;
    double now = 100.0;
    void frames(int n, double load, double interval = kPeriod) {
        for (int i = 0; i < n; i++) {
            now += interval;
            dynres_governor_decide(&g, now, kPeriod, interval, load * kPeriod, false);
        }
    }
    void seconds(double s, double load) { frames(int(s / kPeriod + 0.5), load); }
};

TEST(DynresPredict, CostModel) {
    EXPECT_NEAR(dynres_predict_load(1.0, 4, 3, 0.6), 0.7375, 1e-12);
    EXPECT_NEAR(dynres_predict_load(0.5, 2, 4, 1.0), 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(dynres_predict_load(0.5, 0, 4, 1.0), 0.5);
}

TEST(DynresMain, TwoBusyWindowsStepDownWithoutLateFrames) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    d.frames(30, 0.93);
    EXPECT_EQ(d.g.level, 4) << "one busy window is not enough";
    EXPECT_EQ(d.g.windows, 1u);
    d.frames(30, 0.93);
    EXPECT_EQ(d.g.level, 3);
    EXPECT_EQ(d.g.decision, "busy for two windows");
    EXPECT_EQ(d.g.downs, 1u);
}

TEST(DynresMain, LateFramesStepDownAtOnce) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    // 27 frames on time and 3 late ones at load 0.95.
    d.frames(27, 0.95);
    d.frames(3, 0.95, kPeriod * 1.2);
    EXPECT_EQ(d.g.level, 3);
    EXPECT_EQ(d.g.decision, "busy with late frames");
}

TEST(DynresMain, HitchIsAGap) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    d.frames(10, 0.95);
    d.now += 0.120;
    dynres_governor_decide(&d.g, d.now, kPeriod, 0.120, 0.1, false);
    EXPECT_EQ(d.g.decision, "gap");
    EXPECT_EQ(d.g.level, 4);
    EXPECT_NEAR(d.g.hold_until, d.now + 1.0, 1e-12);
    EXPECT_EQ(d.g.held_windows, 1u);
    // Busy frames inside the hold are not measured.
    d.frames(55, 0.99);
    EXPECT_EQ(d.g.windows, 0u);
    EXPECT_EQ(d.g.level, 4);
}

TEST(DynresMain, FailedDownStepIsUndoneAndDownStepsBlocked) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    d.frames(60, 1.0);  // two windows above 0.92
    ASSERT_EQ(d.g.level, 3);
    EXPECT_NEAR(d.g.verify.predicted, 0.7375, 1e-9);
    // The load hardly falls: 0.97 against a predicted 0.7375.
    d.frames(30, 0.97);
    EXPECT_TRUE(d.g.verify.pending);
    d.frames(30, 0.97);
    EXPECT_EQ(d.g.decision, "down step did not lower the load (not resolution-bound)");
    double verified = d.now;
    EXPECT_NEAR(d.g.down_block_until, verified + 30.0, 1e-9);
    EXPECT_EQ(d.g.level, 3);
    // The undo comes at the first window at least 1 s after the verification.
    int windows = 0;
    while (d.g.level == 3 && windows < 10) {
        d.frames(30, 0.97);
        windows++;
    }
    EXPECT_GE(d.now - verified, 1.0 - 1e-9);
    EXPECT_LE(d.now - verified, 1.5 + 1e-6);
    EXPECT_EQ(d.g.level, 4);
    EXPECT_EQ(d.g.decision, "undo");
    EXPECT_EQ(d.g.undos, 1u);
    // Busy again, but down steps stay blocked for 30 s.
    while (d.now < verified + 29.5) d.frames(30, 0.97);
    EXPECT_EQ(d.g.level, 4);
    d.seconds(1.5, 0.97);
    EXPECT_EQ(d.g.level, 3);
    EXPECT_EQ(d.g.downs, 2u);
}

TEST(DynresMain, SuccessfulDownStepTeachesTheShare) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    d.frames(60, 1.0);
    ASSERT_EQ(d.g.level, 3);
    // The load fell to 0.5: share estimate (0.5 - 1) / (9/16 - 1) = 1.14 -> 0.95.
    d.frames(60, 0.5);
    EXPECT_FALSE(d.g.verify.pending);
    EXPECT_NEAR(d.g.share, 0.6 + (0.95 - 0.6) * 0.3, 1e-9);
}

TEST(DynresMain, HeadroomStepsUpAfterThreeSeconds) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 2);
    d.seconds(2.9, 0.2);
    EXPECT_EQ(d.g.level, 2);
    d.seconds(0.6, 0.2);
    EXPECT_EQ(d.g.level, 3);
    EXPECT_EQ(d.g.decision, "headroom");
    EXPECT_EQ(d.g.ups, 1u);
    // A load that would not fit one level up gives no headroom.
    MainDriver e;
    dynres_governor_start(&e.g, DynresMainConfig{}, 1, 4, 2);
    e.seconds(10.0, 0.6);  // 0.6 * (2.25*0.6 + 0.4) = 1.05 > 0.75
    EXPECT_EQ(e.g.level, 2);
    EXPECT_EQ(e.g.headroom, 0);
}

TEST(DynresMain, LeavingALevelSoonDoublesItsUpBlock) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 2);
    d.seconds(3.5, 0.2);
    ASSERT_EQ(d.g.level, 3);
    d.seconds(1.6, 1.0);  // busy right after entering level 3
    ASSERT_EQ(d.g.level, 2);
    EXPECT_EQ(d.g.relapses, 1u);
    EXPECT_DOUBLE_EQ(d.g.lv.up_block_len[3], 20.0);
    EXPECT_NEAR(dynres_governor_up_block_left(&d.g, 3, d.g.last_down), 10.0, 1e-9);
}

TEST(DynresMain, ForceAndRelease) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 2, 6, 6);
    dynres_governor_force(&d.g, 9, d.now);
    EXPECT_EQ(d.g.level, 6);
    dynres_governor_force(&d.g, 1, d.now);
    EXPECT_EQ(d.g.level, 2);
    EXPECT_EQ(d.g.decision, "forced");
    d.seconds(3.0, 1.5);
    EXPECT_EQ(d.g.level, 2) << "a forced level never moves";
    dynres_governor_force(&d.g, 0, d.now);
    EXPECT_EQ(d.g.forced, 0);
    EXPECT_EQ(d.g.decision, "force released");
}

TEST(DynresMain, NoMeasureFramesDiscardTheWindow) {
    MainDriver d;
    dynres_governor_start(&d.g, DynresMainConfig{}, 1, 4, 4);
    for (int i = 0; i < 100; i++) {
        d.now += kPeriod;
        dynres_governor_decide(&d.g, d.now, kPeriod, kPeriod, kPeriod, i % 20 == 19);
    }
    EXPECT_EQ(d.g.windows, 0u);
    EXPECT_EQ(d.g.level, 4);
}

struct RtDriver {
    DynresRtGovernor g;
    double now = 100.0;
    void frames(int n, double load, double queue = 0.0, double interval = kPeriod, int replayed = 1) {
        for (int i = 0; i < n; i++) {
            now += interval;
            DynresRtSample s;
            s.period = kPeriod;
            s.interval = interval;
            s.replayed = replayed;
            s.busy = load * kPeriod * replayed;
            s.queue_wait = queue * interval;
            dynres_rt_governor_decide(&g, now, s);
        }
    }
};

TEST(DynresRt, FastDescentJumpsByArea) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 8, 8);
    dynres_rt_arm_fast_descent(&d.g);
    d.frames(15, 1.5);
    EXPECT_EQ(d.g.level, 5);
    EXPECT_EQ(d.g.decision, "fast descent (predicted from area)");
    EXPECT_EQ(d.g.fast_downs, 1u);
}

TEST(DynresRt, OverBudgetSteps) {
    struct Row {
        double load, queue;
        int windows;
        const char *decision;
    } rows[] = {
        {0.88, 0.0, 1, ""},                                   // one window over budget: wait
        {0.88, 0.0, 2, "render cost over budget"},
        {1.1, 0.0, 1, "render cost over the interval"},       // strong: at once
        {0.5, 0.1, 1, "queue full (render thread behind)"},
    };
    for (const Row &r : rows) {
        RtDriver d;
        dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 4, 4);
        d.frames(15 * r.windows, r.load, r.queue);
        EXPECT_EQ(d.g.decision, r.decision) << r.load << " " << r.queue;
        EXPECT_EQ(d.g.level, r.decision[0] ? 3 : 4) << r.load << " " << r.queue;
    }
}

TEST(DynresRt, OverBudgetAtTheFloor) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 2, 4, 2);
    d.frames(15, 1.2);
    EXPECT_EQ(d.g.level, 2);
    EXPECT_EQ(d.g.decision, "over budget at the floor");
}

TEST(DynresRt, GuestBoundAndThinWindows) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 4, 2);
    // The guest itself is slow: frames arrive every 1.2 periods, cheap to draw.
    d.frames(15, 0.3, 0.0, kPeriod * 1.2);
    EXPECT_TRUE(d.g.guest_bound);
    EXPECT_EQ(d.g.decision, "guest-bound (no step)");
    EXPECT_EQ(d.g.guest_bound_windows, 1u);
    // No replayed frames: a thin window, nothing decided.
    RtDriver t;
    dynres_rt_governor_start(&t.g, DynresRtConfig{}, 1, 4, 4);
    t.frames(15, 2.0, 0.0, kPeriod, 0);
    EXPECT_EQ(t.g.thin_windows, 1u);
    EXPECT_EQ(t.g.level, 4);
}

TEST(DynresRt, TwoFailedDownStepsAreUndoneAndBlocked) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 8, 8);
    d.frames(15, 1.1);  // strong: 8 -> 7
    ASSERT_EQ(d.g.level, 7);
    d.frames(30, 1.08);  // hardly lower: a first strike, then still strongly over: 7 -> 6
    EXPECT_TRUE(d.g.strike);
    EXPECT_EQ(d.g.strike_level, 8);
    ASSERT_EQ(d.g.level, 6);
    EXPECT_EQ(d.g.decision, "render cost over the interval");
    d.frames(30, 1.07);
    EXPECT_EQ(d.g.decision, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(d.g.level, 8);
    EXPECT_NEAR(d.g.down_block_until - d.now, 20.0, 1e-9);
    d.frames(15 * 20, 1.07);  // 5 s of over-budget windows: still blocked
    EXPECT_EQ(d.g.level, 8);
}

TEST(DynresRt, HeadroomStepsUp) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 4, 2);
    d.frames(60 * 3 + 15, 0.2);
    EXPECT_EQ(d.g.level, 3);
    EXPECT_EQ(d.g.decision, "headroom");
}

TEST(DynresRt, GapMeasuresWithoutTheQueueWait) {
    RtDriver d;
    dynres_rt_governor_start(&d.g, DynresRtConfig{}, 1, 4, 4);
    DynresRtSample s;
    s.period = kPeriod;
    s.interval = 0.2;
    s.queue_wait = 0.15;  // 0.05 s of own time: no gap
    s.replayed = 1;
    s.busy = 0.01;
    dynres_rt_governor_decide(&d.g, d.now += 0.2, s);
    EXPECT_NE(d.g.decision, "gap");
    s.queue_wait = 0.0;
    dynres_rt_governor_decide(&d.g, d.now += 0.2, s);
    EXPECT_EQ(d.g.decision, "gap");
}

TEST(DynresFloor, TargetLines) {
    struct Row {
        int lines, guest, ceiling, floor;
    } rows[] = {
        {1080, 240, 8, 5}, {1080, 0, 8, 5}, {720, 240, 8, 3}, {721, 240, 8, 4},
        {2160, 240, 4, 4}, {1, 240, 8, 1},  {240, 480, 8, 1}, {480, 480, 8, 1},
    };
    for (const Row &r : rows) EXPECT_EQ(dynres_floor_for_lines(r.lines, r.guest, r.ceiling), r.floor) << r.lines;
}

}  // namespace
