// 60 FPS smoothing and the frame blend on small pictures, and movie
// auto-skip driven by MDEC decodes in headless frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/globals.h"
#include "host/frame_hook.h"
#include "host/smoothing.h"
#include "input/input.h"
#include "input/pad.h"
#include "media/mdec/mdec.h"

namespace {

using Picture = std::vector<uint32_t>;

Picture flat(uint32_t rgb, int n = 64) { return Picture(size_t(n), 0xFF000000u | rgb); }
uint32_t mean(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

class Smoothing : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PSX_SMOOTH_60FPS", "1", 1);
        unsetenv("PSX_FRAME_BLEND");
        host_smoothing_switches_reset();
    }
    void TearDown() override {
        unsetenv("PSX_SMOOTH_60FPS");
        unsetenv("PSX_FRAME_BLEND");
        host_smoothing_switches_reset();
    }
    // Runs one picture through the smoothing and returns what is shown.
    Picture show(Picture p, bool allowed = true) {
        host_60fps_smoothing(p.data(), 8, int(p.size()) / 8, allowed);
        return p;
    }
};

// A game that repeats each picture once: A, A, B, B, C, C is shown as
// A, A, mean(A,B), B, mean(B,C), C.
TEST_F(Smoothing, RepeatedPicturesAreFollowedByTheMean) {
    const uint32_t A = 0x102030, B = 0x405060, C = 0x304050;
    const uint32_t in[] = {A, A, B, B, C, C};
    const uint32_t want[] = {A, A, mean(A, B) & 0xFFFFFF, B, mean(B, C) & 0xFFFFFF, C};
    for (int i = 0; i < 6; i++) {
        Picture shown = show(flat(in[i]));
        EXPECT_EQ(shown[0], 0xFF000000u | want[i]) << "frame " << i;
        EXPECT_EQ(shown[63], shown[0]);
    }
}

TEST_F(Smoothing, PicturesThatChangeEveryTimeAreShownUnchanged) {
    for (uint32_t i = 0; i < 10; i++) {
        Picture p = flat(0x010101 * (i * 10));
        EXPECT_EQ(show(p), p) << i;
    }
}

// After a repeat, a picture where most samples changed by more than 320
// (the sum of the three channel differences) is a scene cut: shown as is.
TEST_F(Smoothing, SceneCutIsNeverBlended) {
    const uint32_t dark = 0x000000, bright = 0xF0F0F0;  // difference 720 per pixel
    show(flat(dark));
    show(flat(dark));
    EXPECT_EQ(show(flat(bright))[0], 0xFF000000u | bright);
    // A change of 264 per pixel (3 x 88) after a repeat is not a cut: blended.
    show(flat(bright));
    const uint32_t near = 0x989898;
    EXPECT_EQ(show(flat(near))[0], mean(bright, near));
}

TEST_F(Smoothing, NotAllowedOrSwitchedOffForgetsTheSavedPicture) {
    const uint32_t A = 0x202020, B = 0x606060;
    show(flat(A));
    show(flat(A));
    show(flat(A), false);  // a 24-bit or not-yet-started frame in between
    EXPECT_EQ(show(flat(B))[0], 0xFF000000u | B);  // starts over: no mean
    unsetenv("PSX_SMOOTH_60FPS");
    host_smoothing_switches_reset();
    show(flat(A));
    show(flat(A));
    EXPECT_EQ(show(flat(B))[0], 0xFF000000u | B);
    EXPECT_FALSE(host_60fps_smoothing_enabled());
}

TEST_F(Smoothing, ASizeChangeStartsOver) {
    show(flat(0x101010));
    show(flat(0x101010));
    Picture bigger = flat(0x707070, 128);
    EXPECT_EQ(show(bigger), bigger);
}

TEST_F(Smoothing, FrameBlendMixesWithThePreviousPictureOfTheSameSize) {
    setenv("PSX_FRAME_BLEND", "1", 1);
    host_smoothing_switches_reset();
    ASSERT_TRUE(host_frame_blend_enabled());
    Picture a = flat(0x204060), b = flat(0x8090A0), c = flat(0x000000);
    host_frame_blend(a.data(), 8, 8);
    EXPECT_EQ(a[0], 0xFF204060u);  // first picture: kept, remembered
    host_frame_blend(b.data(), 8, 8);
    EXPECT_EQ(b[0], mean(0x204060, 0x8090A0));
    host_frame_blend(c.data(), 8, 8);
    EXPECT_EQ(c[0], mean(0x8090A0, 0x000000));  // mixed with the unblended previous picture
    Picture other = flat(0x123456, 128);
    host_frame_blend(other.data(), 8, 16);
    EXPECT_EQ(other[0], 0xFF123456u);  // another pixel count: only remembered
    // Larger than 640 x 512: never blended.
    Picture huge(size_t(640) * 513, 0xFF0000FFu);
    host_frame_blend(huge.data(), 640, 513);
    host_frame_blend(huge.data(), 640, 513);
    EXPECT_EQ(huge[0], 0xFF0000FFu);
    setenv("PSX_FRAME_BLEND", "0", 1);
    host_smoothing_switches_reset();
    EXPECT_FALSE(host_frame_blend_enabled());
}

// One MDEC decode: a colour decode command with two end-of-block words.
void one_decode() {
    mdec_write_command(0x20000002u);
    mdec_write_command(0xFE00FE00u);
    mdec_write_command(0xFE00FE00u);
}

TEST(MovieAutoSkip, HoldsStartWhileMoviesDecodeAndForTheHoldAfter) {
    host_headless = true;
    input_install_services();  // headless frames release the pads before the skip step
    mdec_reset();
    host_frame_state_reset();
    HostFrameSettings saved = host_frame_settings;
    host_frame_settings.auto_skip_fmv = true;
    host_frame_settings.fmv_skip_no_xa = true;  // the test movie has no XA sound
    host_frame_settings.fmv_skip_no_xa_hold = 4;
    host_frame_settings.fmv_skip_total_table = 0;
    host_frame_hook();  // takes the current decode count
    uint32_t before = mdec_decode_count();
    one_decode();
    ASSERT_EQ(mdec_decode_count(), before + 1);
    std::string pads, accelerated;
    for (int f = 0; f < 7; f++) {
        host_frame_hook();
        pads += sio_pad_buttons(0) == 0xFFF7 ? 'S' : '.';
        accelerated += host_fast_forward_active() ? 'A' : '.';
    }
    EXPECT_EQ(accelerated, "AAAA...");
    // Armed for 4 frames on the decode's frame, counted down on the next 3.
    EXPECT_EQ(pads, "SSSS...");
    // Switched off: decodes change nothing.
    host_frame_settings.auto_skip_fmv = false;
    one_decode();
    host_frame_hook();
    EXPECT_EQ(sio_pad_buttons(0), 0xFFFF);
    host_frame_settings = saved;
}

}  // namespace

namespace {
// The settled start-up value switches smoothing on and off whatever the
// environment says.
TEST(SmoothingSetting, StartupValueDecidesTheSmoothing) {
    unsetenv("PSX_SMOOTH_60FPS");
    host_smoothing_switches_reset();
    host_60fps_smoothing_set(true);
    const uint32_t A = 0x102030, B = 0x405060;
    Picture p = flat(A);
    host_60fps_smoothing(p.data(), 8, 8, true);
    p = flat(A);
    host_60fps_smoothing(p.data(), 8, 8, true);
    p = flat(B);
    host_60fps_smoothing(p.data(), 8, 8, true);
    EXPECT_EQ(p[0], mean(A, B));  // the repeat was smoothed
    host_60fps_smoothing_set(false);
    EXPECT_FALSE(host_60fps_smoothing_enabled());
    for (int i = 0; i < 2; i++) {
        p = flat(A);
        host_60fps_smoothing(p.data(), 8, 8, true);
    }
    p = flat(B);
    host_60fps_smoothing(p.data(), 8, 8, true);
    EXPECT_EQ(p[0], 0xFF000000u | B);  // off: the repeat is shown as is
    host_smoothing_switches_reset();
}
}  // namespace
