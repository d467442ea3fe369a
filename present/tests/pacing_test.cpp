// The wall-clock pacer on a virtual clock, the vsync policy and its cadence
// line, and the fast-forward speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "present/pacing.h"
#include "present/tests/virtual_clock.h"

namespace {

class Pacer : public ::testing::Test {
protected:
    void SetUp() override {
        present_pacer_reset();
        vclock_us = 1000000;
        present_set_clock(&kVirtualClock);
        present_pacing = PresentPacing{};
    }
    void TearDown() override { present_pacer_reset(); }
};

constexpr double kNtsc = 1000.0 / 59.94;

TEST_F(Pacer, OneHundredTwentyNtscFramesTakeTwoSeconds) {
    uint64_t start = vclock_us;
    for (int i = 0; i < 120; i++) {
        vclock_us += 3000;  // the guest's own work: 3 ms a frame
        present_pace_wait(kNtsc);
    }
    double seconds = double(vclock_us - start) / 1e6;
    // The first call only starts the deadline; 119 full periods follow.
    EXPECT_NEAR(seconds, 119 * kNtsc / 1000.0 + 0.003, 0.001);
    EXPECT_NEAR(seconds, 2.0, 0.2);
}

TEST_F(Pacer, FastForwardAtFourTimesTakesAQuarter) {
    uint64_t start = vclock_us;
    for (int i = 0; i < 120; i++) {
        vclock_us += 500;
        present_pace_wait(kNtsc / 4.0);
    }
    double seconds = double(vclock_us - start) / 1e6;
    EXPECT_LT(seconds, 2.0 / 3.5);
    EXPECT_GT(seconds, 0.45);
}

TEST_F(Pacer, EarlyFrameSleepsTheRestOfThePeriod) {
    present_pace_wait(kNtsc);  // starts the deadline one period from now
    uint64_t deadline = present_pace_deadline();
    vclock_us = deadline - 5000;  // the frame ends 5 ms early
    uint64_t waited = present_pace_wait(kNtsc);
    EXPECT_EQ(waited, 5000u);
    EXPECT_EQ(vclock_us, deadline);
    EXPECT_EQ(present_pace_deadline(), deadline + uint64_t(kNtsc * 1000.0));
}

TEST_F(Pacer, LateFramesCatchUpWithoutSleepingAndNeverDrift) {
    present_pace_wait(kNtsc);
    uint64_t p = uint64_t(kNtsc * 1000.0);
    uint64_t d0 = present_pace_deadline();
    vclock_us = d0 + 3 * p;  // three periods late
    EXPECT_EQ(present_pace_wait(kNtsc), 0u);
    EXPECT_EQ(present_pace_deadline(), d0 + p);  // advanced by one period, not reset
    // The next three deadlines (d0 + p .. d0 + 3p) are already past.
    EXPECT_EQ(present_pace_wait(kNtsc), 0u);
    EXPECT_EQ(present_pace_wait(kNtsc), 0u);
    EXPECT_EQ(present_pace_wait(kNtsc), 0u);
    // The next deadline is ahead again: the pacer sleeps.
    EXPECT_GT(present_pace_wait(kNtsc), 0u);
}

TEST_F(Pacer, ThirteenPeriodsLateDropsTheBacklog) {
    present_pace_wait(kNtsc);
    uint64_t p = uint64_t(kNtsc * 1000.0);
    vclock_us = present_pace_deadline() + 13 * p;
    EXPECT_EQ(present_pace_wait(kNtsc), 0u);
    EXPECT_EQ(present_pace_deadline(), vclock_us + p);
}

TEST_F(Pacer, ResetForgetsTheDeadline) {
    present_pace_wait(kNtsc);
    EXPECT_NE(present_pace_deadline(), 0u);
    present_pace_reset();
    EXPECT_EQ(present_pace_deadline(), 0u);
}

// The pacer's reset forgets the deadline and the time waited, the mode and
// backend a run set, and gives the system clock back.
TEST_F(Pacer, PacerResetStartsItOver) {
    present_pace_wait(kNtsc);
    vclock_us = present_pace_deadline() - 2000;
    ASSERT_EQ(present_pace_wait(kNtsc), 2000u);
    present_set_mode(2);
    present_set_backend("opengl");
    ASSERT_EQ(present_clock().now, kVirtualClock.now);
    present_pacer_reset();
    EXPECT_EQ(present_pace_deadline(), 0u);
    EXPECT_EQ(present_pace_wait_total(), 0u);
    EXPECT_EQ(present_mode(), 0);
    EXPECT_STREQ(present_backend(), "software");
    EXPECT_NE(present_clock().now, kVirtualClock.now) << "the system clock again";
}

struct VsyncCase {
    double panel;
    double period;
    int mode;
    int expect_driver;
    int expect_match;
};

class VsyncPolicy : public ::testing::TestWithParam<VsyncCase> {};

TEST_P(VsyncPolicy, DriverVsyncOnlyOnAMatchingPanel) {
    const VsyncCase &c = GetParam();
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    present_pacing = PresentPacing{};
    present_pacing.panel_hz = c.panel;
    present_pacing.guest_period_ms = present_pacing.pacing_period_ms = c.period;
    present_pacing.vsync_mode = c.mode;
    EXPECT_EQ(present_driver_vsync_mode(), c.expect_driver);
    EXPECT_EQ(present_panel_matches_rate(), c.expect_match);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, VsyncPolicy,
    ::testing::Values(VsyncCase{60.0, kNtsc, 1, 1, 1},    // NTSC on 60 Hz: within 2%
                      VsyncCase{60.0, kNtsc, -1, -1, 1},  // adaptive passes through
                      VsyncCase{50.0, kNtsc, 1, 0, 0},    // NTSC on 50 Hz: too slow
                      VsyncCase{75.0, kNtsc, 1, 1, 0},    // faster panel: vsync allowed, not matched
                      VsyncCase{144.0, 20.0, 1, 1, 0},    // PAL on 144 Hz
                      VsyncCase{0.0, kNtsc, 1, 0, 0},     // unknown refresh
                      VsyncCase{60.0, kNtsc, 0, 0, 1},    // vsync off
                      VsyncCase{60.0, kNtsc, 2, 0, 1}));  // variable refresh: the pacer alone

TEST(VsyncPolicyFlags, SuspendedSlowSoftwareAndInterpolationTurnDriverVsyncOff) {
    present_pacing = PresentPacing{};
    present_pacing.panel_hz = 60.0;
    EXPECT_EQ(present_driver_vsync_mode(), 1);
    present_pacing.sw_vsync_disabled = 1;
    EXPECT_EQ(present_driver_vsync_mode(), 0);
    present_pacing.sw_vsync_disabled = 0;
    present_pacing.interpolation_pacing = 1;
    EXPECT_EQ(present_driver_vsync_mode(), 0);
    present_pacing.interpolation_pacing = 0;
    present_vsync_suspend();
    EXPECT_EQ(present_driver_vsync_mode(), 0);
    EXPECT_EQ(present_mode(), 0);
    present_vsync_resume();
    EXPECT_EQ(present_driver_vsync_mode(), 1);
    EXPECT_EQ(present_mode(), 1);
}

TEST(Cadence, LinesNameWhoPaces) {
    present_pacing = PresentPacing{};
    present_pacing.panel_hz = 60.0;
    present_pacing.pacing_period_ms = 1000.0 / 60.0;
    EXPECT_EQ(present_cadence_line(),
              "quorvanix: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");
    present_pacing.vsync_mode = 0;
    EXPECT_EQ(present_cadence_line(), "quorvanix: present cadence: wall-clock pacer (16.6667 ms/frame)\n");
    present_pacing.vsync_mode = 1;
    present_pacing.panel_hz = 50.0;
    present_pacing.pacing_period_ms = present_pacing.guest_period_ms;
    EXPECT_EQ(present_cadence_line(),
              "quorvanix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n");
    present_pacing.panel_hz = 0.0;
    EXPECT_EQ(present_cadence_line(),
              "quorvanix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh "
              "unknown)\n");
    present_pacing.panel_hz = 75.0;
    EXPECT_EQ(present_cadence_line(),
              "quorvanix: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 75 Hz panel\n");
    present_pacing.pacing_period_ms = 0.0;
    EXPECT_EQ(present_cadence_line(), "quorvanix: present cadence: uncapped (no pacer, no vsync)\n");
}

struct SpeedCase {
    const char *env;  // null: unset
    double setting;
    double expect;
};

class FastForwardSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(FastForwardSpeed, FromTheSwitchOrTheClampedSetting) {
    const SpeedCase &c = GetParam();
    if (c.env) setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
    else unsetenv("PSX_FAST_FORWARD_SPEED");
    present_pacing_reset_switches();
    present_pacing.fast_forward_setting = c.setting;
    EXPECT_DOUBLE_EQ(present_fast_forward_speed(), c.expect);
    unsetenv("PSX_FAST_FORWARD_SPEED");
    present_pacing_reset_switches();
}

INSTANTIATE_TEST_SUITE_P(Values, FastForwardSpeed,
                         ::testing::Values(SpeedCase{"2.345", 4.0, 2.3}, SpeedCase{"MAX", 4.0, -1.0},
                                           SpeedCase{"max", 4.0, -1.0}, SpeedCase{"0", 4.0, -1.0},
                                           SpeedCase{"17", 3.0, 3.0}, SpeedCase{"fast", 3.0, 3.0},
                                           SpeedCase{"16", 3.0, 16.0}, SpeedCase{nullptr, 9.0, 5.0},
                                           SpeedCase{nullptr, 0.2, 1.0}, SpeedCase{nullptr, 2.26, 2.3},
                                           SpeedCase{nullptr, std::nan(""), 4.0}));

}  // namespace
