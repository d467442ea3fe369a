// The live video settings: the quick-settings bit masks, the live change of
// the internal resolution against a renderer that accepts or refuses the
// scale, and the multiplier measured from the game window's display.
#include <gtest/gtest.h>

#include "host/quick_settings.h"
#include "host/video_settings.h"

namespace {

int scale_now = 1, refuse_above = 32, sets = 0, live_ok = 1, display = 768;
void fake_set(int s) {
    ++sets;
    if (s <= refuse_above) scale_now = s;
}
int fake_get() { return scale_now; }
int fake_allowed() { return live_ok; }
int fake_display() { return display; }

struct QuickSettings : ::testing::Test {
    void SetUp() override {
        scale_now = 1;
        refuse_above = 32;
        sets = 0;
        live_ok = 1;
        display = 768;
        host_video_choice_last = HostVideoChoice{};
        host_quick_settings_reset();
        host_set_live_scale_ops({fake_set, fake_get, fake_allowed, fake_display});
    }
    void TearDown() override { host_quick_settings_reset(); }
};

TEST_F(QuickSettings, BitMasksTellLiveChangesFromRestarts) {
    HostQuickSettings a{0, 0, 1, 1, 1, 0, 0, 1000, 1};
    struct Row {
        void (*change)(HostQuickSettings &);
        unsigned diff, live, changes;
    } rows[] = {
        {[](HostQuickSettings &q) { q.fullscreen_mode = 1; }, 0x1, 0, 0},
        {[](HostQuickSettings &q) { q.frame_generation = 1; }, 0x40, 0, 0},
        {[](HostQuickSettings &q) { q.vsync_mode = -1; }, 0x100, 0, 0},
        {[](HostQuickSettings &q) { q.internal_resolution = 1080; }, 0x80, 0, 0x2},
        {[](HostQuickSettings &q) { q.supersample = 1500; }, 0x80, 0, 0x2},
        {[](HostQuickSettings &q) { q.renderer = 0; }, 0, 0x1, 0x1},
        {[](HostQuickSettings &q) { q.internal_scale = 3; }, 0, 0x2, 0x2},
        {[](HostQuickSettings &q) { q.present_thread = 1; }, 0, 0x4, 0x4},
    };
    for (const Row &r : rows) {
        HostQuickSettings b = a;
        r.change(b);
        EXPECT_EQ(host_quick_settings_diff(&a, &b), r.diff);
        EXPECT_EQ(host_quick_settings_live_changes(&a, &b), r.live);
        EXPECT_EQ(host_quick_settings_changes(&a, &b, 0), r.changes);
        EXPECT_EQ(host_quick_settings_changes(&a, &b, 1), r.live);
    }
    EXPECT_EQ(host_quick_settings_diff(nullptr, &a), 0u);
}

// A new line target applies live on the 768-line display: 1080 lines from
// 240 is 5x; the applied pair follows and nothing waits for a relaunch.
TEST_F(QuickSettings, ResolutionChangesLiveWhenTheRendererAcceptsTheScale) {
    HostQuickSettings q;
    host_get_quick_settings(&q);
    EXPECT_EQ(q.internal_resolution, 1);
    EXPECT_EQ(q.supersample, 1000);
    EXPECT_EQ(q.internal_scale, 1);
    int v[4];
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 1000);

    q.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: internal scale 5x (live)\n");
    EXPECT_EQ(scale_now, 5);
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1080);
    EXPECT_EQ(v[1], 1000);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 0);

    // "auto" follows the display (768 lines: 4x) and reads back as -2; the
    // supersample raises the target (1152 lines: 5x).
    q.internal_resolution = -2;
    q.supersample = 1500;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scale_now, 5);
    host_video_settings_get(v);
    EXPECT_EQ(v[0], -2);
    EXPECT_EQ(v[1], 1500);
    HostQuickSettings now;
    host_get_quick_settings(&now);
    EXPECT_EQ(now.internal_resolution, -2);
    EXPECT_EQ(now.supersample, 1500);
    EXPECT_EQ(now.internal_scale, 1) << "the start-up snapshot's scale";
}

// A scale the renderer does not reach, or no live path at all: the old
// scale stays, the relaunch flag is set, the restart bit answers it.
TEST_F(QuickSettings, RefusedOrImpossibleChangesAskForARelaunch) {
    HostQuickSettings q;
    host_get_quick_settings(&q);
    refuse_above = 2;
    q.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0x2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: internal resolution change needs a relaunch (live change unavailable)\n");
    EXPECT_EQ(scale_now, 1);
    int v[4];
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 1);

    live_ok = 0;
    const int before = sets;
    q.internal_resolution = 720;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0x2u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sets, before) << "no live path: the renderer is not asked";
    host_video_settings_get(v);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 1);
}

// The multiplier measured when the window opens, for the settings that
// depend on the display.
TEST_F(QuickSettings, DisplayMeasuredScaleFollowsTheSettingCapAndCutOff) {
    struct Row {
        int32_t setting;
        uint32_t ss, cap, cutoff;
        int display, scale, lines;
        uint32_t ss_used;
    } rows[] = {
        {-1, 1000, 0, 0, 768, 4, 768, 1000},     // 768 / 240 rounded up
        {-2, 1000, 0, 0, 1080, 5, 1080, 1000},   // auto reads as display
        {-1, 1000, 1440, 0, 2160, 6, 1440, 1000}, // the cap
        {-1, 1500, 0, 0, 768, 5, 768, 1500},     // 1152 lines
        {-1, 1500, 0, 1080, 2160, 9, 2160, 1000}, // no supersampling on a tall display
        {-1, 1000, 0, 0, 0, 1, 0, 1000},         // unknown display: native
        {1080, 1000, 0, 0, 768, 0, 768, 1000},   // a line target does not depend on the display
        {1080, 1000, 0, 720, 768, 5, 768, 1000}, // unless a cut-off is configured
        {0, 1000, 0, 720, 768, 0, 768, 1000},    // not set
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.setting) + " on " + std::to_string(r.display));
        HostVideoChoice c;
        c.internal_resolution = r.setting;
        c.supersample = r.ss;
        c.display_cap = r.cap;
        c.supersample_cutoff = r.cutoff;
        int lines = -1;
        uint32_t ss = 0;
        EXPECT_EQ(host_display_internal_scale(c, r.display, &lines, &ss), r.scale);
        EXPECT_EQ(lines, r.lines);
        EXPECT_EQ(ss, r.ss_used);
    }
}

} // namespace
