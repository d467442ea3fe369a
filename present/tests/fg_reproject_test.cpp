// The reprojection method on the real renderer and render thread: the
// generated frame is the real frame's picture warped by the camera motion
// at the frame's phase, which for a camera that slides over a flat scene is
// the scene drawn directly at the in-between camera; pictures the guest
// draws as rectangles stay where they are; the class view of the debug
// switch; large flat triangles over the scene stop the warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/png.h"
#include "gl/tests/gl_fixture.h"
#include "present/fg_reproject.h"
#include "present/tests/fg_harness.h"

namespace {

using namespace fgh;

// Window pixel (x, y), y counted from the top, as 5-bit channels.
struct Rgb5 {
    int r, g, b;
};
Rgb5 window_px(const std::vector<uint8_t> &win, int x, int y) {
    const uint8_t *p = &win[(size_t(kH - 1 - y) * kW + size_t(x)) * 3];
    return {p[0] >> 3, p[1] >> 3, p[2] >> 3};
}
Rgb5 surface_px(const std::vector<uint32_t> &s, int x, int y) {
    const uint32_t c = s[size_t(y) * kW + size_t(x)];
    return {int(c & 0xFF) >> 3, int((c >> 8) & 0xFF) >> 3, int((c >> 16) & 0xFF) >> 3};
}
bool same(const Rgb5 &a, const Rgb5 &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Pixels of the window picture that differ from the surface picture inside
// the rectangle [x0, x1) x [y0, y1), leaving out the `skip` rectangle.
size_t differing(const std::vector<uint8_t> &win, const std::vector<uint32_t> &surface, int x0, int y0, int x1,
                 int y1, FgRect skip = {}) {
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h) continue;
            n += !same(window_px(win, x, y), surface_px(surface, x, y));
        }
    return n;
}

void write_window_png(const std::string &name, const std::vector<uint8_t> &win) {
    std::vector<uint8_t> rgb(win.size());
    for (int y = 0; y < kH; y++)
        std::copy_n(&win[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3, &rgb[size_t(y) * kW * 3]);
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(kW), uint32_t(kH), 3);
        std::fclose(f);
    }
}

// The native-wide tests' picture: 426 columns with 53-column margins.
constexpr int kWide = 426, kMargin = 53;

// kWide x kH pixels of a native-wide framebuffer from row y.
std::vector<uint32_t> read_wide(GLuint fbo, int y) {
    std::vector<uint32_t> px(size_t(kWide) * kH);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, y, kWide, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

void write_wide_png(const std::string &name, const std::vector<uint32_t> &px) {
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t k = 0; k < px.size(); k++)
        for (int ch = 0; ch < 3; ch++) rgb[k * 3 + size_t(ch)] = uint8_t(px[k] >> (8 * ch));
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(kWide), uint32_t(kH), 3);
        std::fclose(f);
    }
}

// Pixels of two native-wide pictures whose 5-bit channels differ over
// columns [x0, x1) and rows [y0, y1), leaving out the `skip` rectangle.
size_t wide_differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int x0, int x1, int y0 = 0,
                      int y1 = kH, FgRect skip = {}) {
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h) continue;
            const uint32_t p = a[size_t(y) * kWide + size_t(x)], q = b[size_t(y) * kWide + size_t(x)];
            for (int ch = 0; ch < 3; ch++)
                if ((p >> (8 * ch + 3) & 31) != (q >> (8 * ch + 3) & 31)) {
                    n++;
                    break;
                }
        }
    return n;
}

struct FgReproject : ::testing::Test {
    bool ok = false;
    int presents = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
        ASSERT_TRUE(harness_setup());
        ok = true;
    }
    void TearDown() override {
        if (ok) harness_teardown();
        unsetenv("PSX_RP_DEBUG");
        if (fast_before >= 0) gl_set_wide_fast(fast_before);
    }
    // The native-wide fast path switched on for one test (restored after).
    int fast_before = -1;
    void wide_fast(int on) {
        if (fast_before < 0) fast_before = gl_wide_fast_get();
        gl_set_wide_fast(on);
    }
    void present(const FgRect &b) {
        ASSERT_TRUE(harness_present(b, 10000000, &presents))
            << "the real frame of present " << presents << " never reached the window";
    }
    // The scene drawn directly with the camera at `cam` (render thread stopped).
    std::vector<uint32_t> expected(int cam, bool hud = false) {
        draw_grid(kBufC, cam, false, hud);
        gl_flush_batches(0);
        return read_rect(gl_renderer_state.scaled_fbo, kBufC);
    }
    void stop() {
        gl_render_sync("test");
        gl_frame_generation(0);
        gl_render_thread_stop_restore();
        gl_context_make_current(gl_renderer_state.context);
    }
};

// The camera slides 32 units per guest frame; four refreshes per guest
// frame give three in-between frames per flip. Every one of them, in the
// first plan (warped from the newer frame alone) and in the second (the
// older frame's picture warped first where the phase is nearer to it),
// shows the scene as drawn directly with the camera at its phase.
TEST_F(FgReproject, InBetweenFramesShowTheSceneAtTheirCamera) {
    ASSERT_TRUE(harness_start(true, 200.0, 50.0, 1));
    present(kBufA);
    present(kBufB);
    draw_grid(kBufA, 0, true);
    present(kBufA);
    draw_grid(kBufB, 32, true);
    present(kBufB);
    const size_t first_plan = g_frames.size();
    draw_grid(kBufA, 64, true);
    present(kBufA);
    const FgGenStats st = fg_gl_stats();
    const std::vector<GeneratedFrame> frames = g_frames;
    stop();
    std::string phases;
    for (const GeneratedFrame &f : frames) phases += std::to_string(f.t) + " ";
    char text[4096];
    fg_gl_stats_json(text, sizeof text);
    ASSERT_EQ(first_plan, 3u) << phases << text;
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(st.reprojected, 6u);
    EXPECT_EQ(st.reproject_fallback, 0u);
    EXPECT_GE(st.rp_older, 1u) << "the second plan warps the older picture first below phase 0.5";
    EXPECT_GT(st.rp_zn, 1320u * 3 - 1);
    for (size_t i = 0; i < frames.size(); i++) {
        const double t = frames[i].t;
        const double cam = (i < first_plan ? 0.0 : 32.0) + 32.0 * t;
        SCOPED_TRACE("frame " + std::to_string(i) + " at phase " + std::to_string(t));
        ASSERT_GT(t, 0.0);
        ASSERT_LT(t, 1.0);
        ASSERT_EQ(std::fmod(cam, 4.0), 0.0) << "the clock puts phases on whole pixels";
        const std::vector<uint32_t> want = expected(int(cam));
        write_window_png("fg_reproject_" + std::to_string(i) + ".png", frames[i].rgb);
        // Columns a frame's motion uncovers at the edges keep the base.
        EXPECT_EQ(differing(frames[i].rgb, want, 10, 0, kW - 10, kH), 0u);
        // Neither real frame is that picture.
        const int cam0 = i < first_plan ? 0 : 32;
        for (int real : {cam0, cam0 + 32})
            EXPECT_GT(differing(frames[i].rgb, expected(real), 10, 0, kW - 10, kH), size_t(kW * kH / 10)) << real;
    }
}

// Rectangles are pictures the warp leaves alone: the bar drawn as a
// rectangle over the sliding scene is where the guest drew it, while the
// scene around it moved.
TEST_F(FgReproject, RectanglesStayWhereTheGuestDrewThem) {
    ASSERT_TRUE(harness_start(true, 100.0, 50.0, 1));
    present(kBufA);
    present(kBufB);
    draw_grid(kBufA, 0, true, true);
    present(kBufA);
    draw_grid(kBufB, 32, true, true);
    present(kBufB);
    ASSERT_EQ(g_frames.size(), 1u);
    const std::vector<uint8_t> win = g_frames[0].rgb;
    EXPECT_DOUBLE_EQ(g_frames[0].t, 0.5);
    EXPECT_EQ(fg_gl_stats().reprojected, 1u);
    stop();
    write_window_png("fg_reproject_hud.png", win);
    const std::vector<uint32_t> halfway = expected(16, true);
    const std::vector<uint32_t> newer = expected(32, true);
    // The bar (8, 200, 64 x 24) as the guest drew it.
    const FgRect bar{8, 200, 64, 24};
    EXPECT_EQ(differing(win, newer, bar.x, bar.y, bar.x + bar.w, bar.y + bar.h), 0u);
    // The scene moved: halfway everywhere but at the edges, the filled box
    // (a fill moves with the scene) and the cells the bar covered in the
    // newer frame, which the warp cannot fill.
    const FgRect around_bar{0, 196, 84, 32};
    EXPECT_EQ(differing(win, halfway, 10, 32, kW - 10, kH, around_bar), 0u);
    EXPECT_GT(differing(win, newer, 10, 32, kW - 10, kH, around_bar), size_t(kW * kH / 10));
}

// The debug switch shows the classes: the camera-placed scene black, the
// rectangle as a hole (red with half blue).
TEST_F(FgReproject, DebugViewShowsTheClasses) {
    setenv("PSX_RP_DEBUG", "2", 1);
    fg_reproject_free();  // the switch is read when the programs are built
    ASSERT_TRUE(harness_start(true, 100.0, 50.0, 1));
    present(kBufA);
    present(kBufB);
    draw_grid(kBufA, 0, true, true);
    present(kBufA);
    draw_grid(kBufB, 32, true, true);
    present(kBufB);
    ASSERT_EQ(g_frames.size(), 1u);
    const std::vector<uint8_t> win = g_frames[0].rgb;
    stop();
    fg_reproject_free();
    write_window_png("fg_reproject_classes.png", win);
    EXPECT_TRUE(same(window_px(win, 160, 100), Rgb5{0, 0, 0}));
    EXPECT_TRUE(same(window_px(win, 300, 20), Rgb5{0, 0, 0}));
    // Every pixel of the bar is a hole.
    for (int y = 200; y < 224; y++)
        for (int x = 8; x < 72; x++) ASSERT_TRUE(same(window_px(win, x, y), Rgb5{31, 0, 16})) << x << "," << y;
}

// A large flat triangle drawn over the scene in both frames (a menu panel,
// say) would be warped with the scene: the frame is not reprojected.
TEST_F(FgReproject, LargeFlatTrianglesOverTheSceneStopTheWarp) {
    ASSERT_TRUE(harness_start(true, 100.0, 50.0, 1));
    present(kBufA);
    present(kBufB);
    for (int i = 0; i < 2; i++) {
        const FgRect &b = i ? kBufB : kBufA;
        draw_grid(b, 32 * i, true);
        rb_draw_flat_triangle(b.x + 20, b.y + 20, b.x + 220, b.y + 20, b.x + 20, b.y + 170, 0x7C00);
        present(b);
    }
    const FgGenStats st = fg_gl_stats();
    stop();
    EXPECT_EQ(st.skip_unplaced, 1u);
    EXPECT_EQ(st.reprojected, 0u);
    EXPECT_EQ(g_frames.size(), 0u);
}

// A native-wide frame is warped whole on the wide target: with a grid that
// covers the margins too, the in-between frame is the scene drawn natively
// wide at the halfway camera but for the columns the motion uncovers at the
// surface's edges, margins included, and the real native-wide surface
// keeps what the guest drew.
TEST_F(FgReproject, NativeWideFramesAreWarpedWhole) {
    constexpr int kCols = 20;
    ASSERT_TRUE(harness_start(true, 100.0, 50.0, 1));
    rb_set_wide_extent(kWide, kMargin);
    for (int i = 0; i < 4; i++) {
        const FgRect &b = i % 2 ? kBufB : kBufA;
        rb_select_wide_surface(b.x);
        if (i >= 2) draw_grid(b, 32 * (i - 2), true, false, kCols);
        ASSERT_TRUE(harness_present(b, 10000000, &presents, true));
    }
    ASSERT_EQ(g_frames.size(), 1u) << "refused: " << fg_gl_scheduler()->reject_why << ", failed "
                                   << fg_gl_stats().gen_failed;
    EXPECT_DOUBLE_EQ(g_frames[0].t, 0.5);
    const FgGenStats st = fg_gl_stats();
    EXPECT_EQ(st.reprojected, 1u);
    EXPECT_EQ(st.reproject_fallback, 0u);
    const std::vector<uint8_t> win = g_frames[0].rgb;
    gl_render_sync("test");
    GLuint wide_fbo = 0, real_fbo = 0;
    fg_wide_target_ids(nullptr, &wide_fbo, nullptr);
    ASSERT_NE(wide_fbo, 0u);
    int grid_w = 0, grid_h = 0;
    fg_reproject_grid_ids(nullptr, &grid_w, &grid_h);
    EXPECT_EQ(grid_w, 2 * kWide) << "the grid spans the whole native-wide width";
    EXPECT_EQ(grid_h, 2 * kH);
    const std::vector<uint32_t> generated = read_wide(wide_fbo, kBufB.y);
    ASSERT_EQ(gl_wide_surface_find(kBufB.x, nullptr, &real_fbo), 1);
    const std::vector<uint32_t> real_newer = read_wide(real_fbo, kBufB.y);
    stop();
    auto wide_scene = [&](int cam) {
        rb_set_wide_extent(kWide, kMargin);
        rb_select_wide_surface(kBufC.x);
        draw_grid(kBufC, cam, false, false, kCols);
        rb_end_wide_surface();
        gl_flush_batches(0);
        GLuint fbo = 0;
        EXPECT_EQ(gl_wide_surface_find(kBufC.x, nullptr, &fbo), 1);
        return read_wide(fbo, kBufC.y);
    };
    const std::vector<uint32_t> halfway = wide_scene(16), newer = wide_scene(32);
    write_wide_png("fg_reproject_wide.png", generated);
    write_wide_png("fg_reproject_wide_expected.png", halfway);
    write_window_png("fg_reproject_wide_window.png", win);
    EXPECT_EQ(wide_differing(real_newer, newer, 0, kWide), 0u) << "the warp drew on the real native-wide surface";
    EXPECT_EQ(wide_differing(generated, halfway, 10, kWide - 10), 0u);
    EXPECT_GT(wide_differing(generated, newer, 10, kWide - 10), size_t(kWide * kH / 10));
    // The margins moved with the centre.
    EXPECT_EQ(wide_differing(generated, halfway, 10, kMargin), 0u);
    EXPECT_GT(wide_differing(generated, newer, 10, kMargin), 100u);
}

// A small flat object that moves on its own (a 16-pixel square drawn
// without view data, 20 pixels further right in each frame) over the
// sliding native-wide scene, on the fast path, where the 4:3 band is drawn
// on the 4:3 surface only: every in-between frame shows it halfway, on the
// native-wide picture the window gets. In the second plan, where the older
// frame's picture stands in for what the object covered, the square is not
// also at the newer frame's place, and the rest is the scene warped to the
// halfway camera.
TEST_F(FgReproject, MovedObjectsOnTheNativeWideFastPathAreShownAtTheirPhase) {
    constexpr int kCols = 20, kSize = 16, kObjY = 100, kStep = 20;
    constexpr uint16_t kObject = 0x7FE0;  // green and blue at full, no red
    constexpr int kFirstX = 140;          // display column in the first frame drawn
    auto object = [&](const FgRect &b, int x) {
        rb_draw_flat_triangle(b.x + x, b.y + kObjY, b.x + x + kSize, b.y + kObjY, b.x + x, b.y + kObjY + kSize,
                              kObject);
        rb_draw_flat_triangle(b.x + x + kSize, b.y + kObjY, b.x + x + kSize, b.y + kObjY + kSize, b.x + x,
                              b.y + kObjY + kSize, kObject);
    };
    wide_fast(1);
    ASSERT_TRUE(harness_start(true, 100.0, 50.0, 1));
    rb_set_wide_extent(kWide, kMargin);
    for (int i = 0; i < 5; i++) {
        const FgRect &b = i % 2 ? kBufB : kBufA;
        rb_select_wide_surface(b.x);
        if (i >= 2) {
            draw_grid(b, 32 * (i - 2), true, false, kCols);
            object(b, kFirstX + kStep * (i - 2));
        }
        ASSERT_TRUE(harness_present(b, 10000000, &presents, true));
    }
    ASSERT_EQ(g_frames.size(), 2u) << "refused: " << fg_gl_scheduler()->reject_why << ", failed "
                                   << fg_gl_stats().gen_failed;
    const FgGenStats st = fg_gl_stats();
    EXPECT_EQ(st.reprojected, 2u);
    EXPECT_EQ(st.reproject_fallback, 0u);
    gl_render_sync("test");
    EXPECT_EQ(gl_wide_fast_active(), 1) << "the frames were drawn on the fast path";
    GLuint wide_fbo = 0;
    fg_wide_target_ids(nullptr, &wide_fbo, nullptr);
    ASSERT_NE(wide_fbo, 0u);
    // The last in-between frame, between the frames of buffers B and A.
    const std::vector<uint32_t> generated = read_wide(wide_fbo, kBufA.y);
    stop();
    // The expected picture drawn natively wide on every column.
    gl_set_wide_fast(0);
    const int half_x = kFirstX + kStep + kStep / 2;
    rb_set_wide_extent(kWide, kMargin);
    rb_select_wide_surface(kBufC.x);
    draw_grid(kBufC, 48, false, false, kCols);
    object(kBufC, half_x);
    rb_end_wide_surface();
    gl_flush_batches(0);
    GLuint expected_fbo = 0;
    ASSERT_EQ(gl_wide_surface_find(kBufC.x, nullptr, &expected_fbo), 1);
    const std::vector<uint32_t> halfway = read_wide(expected_fbo, kBufC.y);
    write_wide_png("fg_reproject_wide_fast.png", generated);
    write_wide_png("fg_reproject_wide_fast_expected.png", halfway);
    for (size_t f = 0; f < g_frames.size(); f++)
        write_window_png("fg_reproject_wide_fast_window_" + std::to_string(f) + ".png", g_frames[f].rgb);
    const int half = kMargin + half_x, older = half - kStep / 2, newer = half + kStep / 2;
    const uint32_t colour = 0xF8F800u;  // kObject in 8-bit channels, 5 bits kept
    for (int y = kObjY; y < kObjY + kSize; y++)
        for (int x = half; x < half + kSize; x++)
            ASSERT_EQ(generated[size_t(y) * kWide + size_t(x)] & 0xF8F8F8u, colour) << "halfway: " << x << "," << y;
    for (int y = kObjY; y < kObjY + kSize; y++)
        for (int x = half + kSize; x < newer + kSize; x++)
            ASSERT_NE(generated[size_t(y) * kWide + size_t(x)] & 0xF8F8F8u, colour) << "newer: " << x << "," << y;
    // Around the object's three places (holes the warp leaves to the real
    // frames' pictures) the scene is the halfway camera's.
    const FgRect places{older - 1, kObjY - 1, newer + kSize + 2 - older, kSize + 2};
    EXPECT_EQ(wide_differing(generated, halfway, 10, kWide - 10, 0, kH, places), 0u);
    // Each window picture shows the square halfway (the native-wide picture
    // squeezed to the harness's 4:3 window, nearest); the second not at the
    // newer frame's place.
    for (size_t f = 0; f < g_frames.size(); f++) {
        SCOPED_TRACE("generated frame " + std::to_string(f));
        EXPECT_DOUBLE_EQ(g_frames[f].t, 0.5);
        const int centre = kMargin + kFirstX + kStep * int(f) + kStep / 2 + kSize / 2;
        EXPECT_TRUE(same(window_px(g_frames[f].rgb, centre * kW / kWide, kObjY + kSize / 2), Rgb5{0, 31, 31}));
    }
    EXPECT_FALSE(same(window_px(g_frames[1].rgb, (newer + kSize - 3) * kW / kWide, kObjY + kSize / 2),
                      Rgb5{0, 31, 31}));
}

}  // namespace
