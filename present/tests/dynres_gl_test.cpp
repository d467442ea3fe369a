// The dynamic-resolution controller on the real OpenGL renderer (EGL
// surfaceless): the renderer's level follows the controller's decisions,
// and the picture in video memory survives each step.
#include <gtest/gtest.h>

#include <vector>

#include "gl/tests/gl_fixture.h"
#include "gl/gl_dynres_ops.h"
#include "present/dynres.h"

namespace {

int gl_presents() { return 1; }

void draw_scene() {
    rb_fill(0, 0, 320, 240, 0x0C63);
    rb_draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x7C1F);
    rb_draw_flat_rect(220, 120, 64, 48, 0x03E0);
}

std::vector<uint16_t> vram_now() {
    std::vector<uint16_t> v(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, v.data());
    return v;
}

int differing(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
    int n = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) n += a[size_t(y) * 1024 + size_t(x)] != b[size_t(y) * 1024 + size_t(x)];
    return n;
}

// A scripted busy run moves the level down on the renderer; forcing moves
// it where it is told; every step keeps the displayed picture.
TEST(DynresOnGl, LevelsFollowTheControllerAndKeepThePicture) {
    if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(4);
    gl_test_reset_gpu();
    gl_set_dynamic_resolution(1);
    ASSERT_EQ(gl_dynres_ceiling(), 4);
    ASSERT_EQ(gl_dynres_level(), 4);
    draw_scene();
    const std::vector<uint16_t> before = vram_now();

    DynresServices svc;
    svc.gl_presents = gl_presents;
    svc.ceiling = gl_dynres_ceiling;
    svc.current_level = gl_dynres_level;
    svc.request_level = gl_dynres_request_level;
    dynres_set_services(svc);
    DynresParams p;
    p.requested = 1;
    p.floor_multiplier = 1;
    testing::internal::CaptureStdout();
    dynres_init(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: dynamic resolution on: 1x..4x (240..960 lines)\n");

    // Frames using 95% of each period for two windows: one step down.
    DynresReadings r;
    r.period = 1.0 / 60.0;
    r.game_started = 1;
    for (int i = 0; i < 64 && gl_dynres_level() == 4; i++) {
        r.now += r.period;
        r.pacer_wait += 0.05 * r.period;
        dynres_tick(r);
    }
    EXPECT_EQ(gl_dynres_level(), 3);
    EXPECT_EQ(gl_renderer_state.surface_scale, 3);
    EXPECT_EQ(differing(vram_now(), before), 0) << "the step lost the picture";

    // Forced levels, clamped to the renderer's range.
    for (int force : {2, 1, 9}) {
        p.force = force;
        testing::internal::CaptureStdout();
        dynres_init(p);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gl_dynres_level(), force > 4 ? 4 : force);
        EXPECT_EQ(differing(vram_now(), before), 0) << "forced level " << force;
    }
    // Drawing goes on at the new level.
    rb_draw_flat_rect(10, 210, 30, 20, 0x7FFF);
    const std::vector<uint16_t> after = vram_now();
    EXPECT_EQ(after[size_t(215) * 1024 + 20], 0x7FFF);
    dynres_shutdown();
    rb_select_backend(RB_KIND_SOFTWARE);
}

// Without the allowance there is no ceiling and the controller stays off.
TEST(DynresOnGl, NotAllowedMeansNoCeiling) {
    if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(2);
    gl_set_dynamic_resolution(0);
    EXPECT_EQ(gl_dynres_ceiling(), 0);
    DynresServices svc;
    svc.gl_presents = gl_presents;
    svc.ceiling = gl_dynres_ceiling;
    svc.current_level = gl_dynres_level;
    svc.request_level = gl_dynres_request_level;
    dynres_set_services(svc);
    DynresParams p;
    p.requested = 1;
    testing::internal::CaptureStdout();
    dynres_init(p);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("quorvanix: dynamic resolution off:"), std::string::npos);
    EXPECT_EQ(dynres_status().enabled, 0);
    dynres_shutdown();
    rb_select_backend(RB_KIND_SOFTWARE);
}

}  // namespace
