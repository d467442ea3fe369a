// Frame generation on the real renderer and render thread (EGL surfaceless):
// a guest draws a grid of triangles with the geometry engine's view records
// into two display buffers in turn and presents them through the render
// ring; the render thread captures the records, plans at the presents and
// makes the in-between frame. The window is a framebuffer of the test, the
// clock of the plan is the test's, so the phase of each generated frame is
// known. Generated pictures are compared with the scene drawn directly
// where the camera formulas put it halfway.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl/tests/gl_fixture.h"
#include "gl/gl_timer.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "present/tests/fg_harness.h"

namespace {

using namespace fgh;

size_t differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// A window picture (GL rows, bottom first) against a surface rectangle of
// the same size (VRAM rows, top row at GL row 0).
size_t window_differing(const std::vector<uint8_t> &win, const std::vector<uint32_t> &surface) {
    size_t n = 0;
    for (int r = 0; r < kH; r++)
        for (int x = 0; x < kW; x++) {
            const uint32_t c = surface[size_t(kH - 1 - r) * kW + size_t(x)];
            const uint8_t *w = &win[(size_t(r) * kW + size_t(x)) * 3];
            for (int ch = 0; ch < 3; ch++) {
                const int k = int((c >> (8 * ch)) & 0xFF) >> 3;
                if (w[ch] != ((k << 3) | (k >> 2))) {
                    n++;
                    break;
                }
            }
        }
    return n;
}

void write_rgba_png(const std::string &name, const std::vector<uint32_t> &px, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];  // surface rows are VRAM rows
            uint8_t *o = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            o[0] = uint8_t(c), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c >> 16);
        }
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

struct FgGl : ::testing::Test {
    bool ok = false;
    int presents = 0;

    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
        ASSERT_TRUE(harness_setup());
        ok = true;
    }
    void TearDown() override {
        if (ok) harness_teardown();
    }
    void start(bool forced, double refresh, double guest) { ASSERT_TRUE(harness_start(forced, refresh, guest)); }
    void present(const FgRect &b, uint64_t spacing_ns, bool wide = false) {
        ASSERT_TRUE(harness_present(b, spacing_ns, &presents, wide))
            << "the real frame of present " << presents << " never reached the window";
    }

    // Draws the expected picture directly (render thread stopped).
    std::vector<uint32_t> expected(int cam, bool hud = false) {
        draw_grid(kBufC, cam, false, hud);
        gl_flush_batches(0);
        return read_rect(gl_renderer_state.scaled_fbo, kBufC);
    }
};

// The camera moves 32 units to the right between two frames (8 pixels on
// screen): the frame generated halfway shows the grid 4 pixels from each,
// exactly as the scene drawn with the camera at 16, with the fill and the
// rectangle drawn after the grid where the guest put them.
TEST_F(FgGl, HalfwayFrameOfACameraMoveSitsWhereThePlacementPutsIt) {
    start(true, 100.0, 50.0);
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    draw_grid(kBufA, 0, true, true);
    present(kBufA, 10000000);
    EXPECT_EQ(g_generated.load(), 0) << "one record is no pair";
    draw_grid(kBufB, 32, true, true);
    present(kBufB, 10000000);
    EXPECT_EQ(g_generated.load(), 1);
    const FgScheduler *s = fg_gl_scheduler();
    EXPECT_EQ(s->reject_why[0], '\0') << s->reject_why;
    gl_render_sync("test");  // drains the ring; the context is the main thread's

    GLuint tex = 0, fbo = 0;
    fg_target_ids(&tex, &fbo);
    ASSERT_NE(fbo, 0u);
    const std::vector<uint32_t> generated = read_rect(fbo, kBufB);
    const std::vector<uint32_t> older = read_rect(gl_renderer_state.scaled_fbo, kBufA);
    const std::vector<uint32_t> newer = read_rect(gl_renderer_state.scaled_fbo, kBufB);
    // The box filled after the grid and the rectangle are drawn again at
    // their places; only the triangles move.
    const std::vector<uint32_t> halfway = expected(16, true);
    write_rgba_png("fg_generated_halfway.png", generated, kW, kH);
    write_rgba_png("fg_expected_halfway.png", halfway, kW, kH);
    write_rgba_png("fg_newer.png", newer, kW, kH);
    const size_t total = size_t(kW) * kH;
    // Both real frames differ from the halfway picture along every edge of
    // the grid; the generated one matches it.
    EXPECT_GT(differing(older, halfway), total / 10);
    EXPECT_GT(differing(newer, halfway), total / 10);
    EXPECT_EQ(differing(generated, halfway), 0u)
        << "from the newer frame: " << differing(generated, newer) << ", placed by camera "
        << s->capture.slot[s->capture.newer].list.size() << " items, estimate ok " << fg_gl_estimate().ok << " ("
        << (fg_gl_estimate().reason ? fg_gl_estimate().reason : "") << "), camera-placed "
        << fg_gl_estimate().place_camera << ", pairs " << fg_gl_estimate().view[0].pairs << ", older reference "
        << fg_gl_reference_is_older();
    // The window showed that picture (1:1, 4:3, 5-bit channels widened as
    // the display does).
    ASSERT_EQ(g_last_generated.size(), size_t(kW) * kH * 3);
    EXPECT_EQ(window_differing(g_last_generated, halfway), 0u);
}

// Two identical frames: the in-between frame is the guest's frame, pixel
// for pixel (the redraw of an unmoved stream changes nothing).
TEST_F(FgGl, RedrawOfAnUnmovedStreamEqualsTheGuestFrame) {
    start(true, 100.0, 50.0);
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    draw_grid(kBufA, 8, true);
    present(kBufA, 10000000);
    draw_grid(kBufB, 8, true);
    present(kBufB, 10000000);
    const FgScheduler *s = fg_gl_scheduler();
    EXPECT_EQ(g_generated.load(), 1) << "refused: " << s->reject_why << " / " << s->noplan_why << ", failed "
                                     << fg_gl_stats().gen_failed;
    gl_render_sync("test");
    GLuint tex = 0, fbo = 0;
    fg_target_ids(&tex, &fbo);
    ASSERT_NE(fbo, 0u);
    const std::vector<uint32_t> generated = read_rect(fbo, kBufB);
    const std::vector<uint32_t> newer = read_rect(gl_renderer_state.scaled_fbo, kBufB);
    EXPECT_EQ(differing(generated, newer), 0u);
    // The guest's own surface was not drawn on by the generation: it still
    // holds the scene as drawn directly.
    EXPECT_EQ(differing(newer, expected(8)), 0u);
}

}  // namespace

namespace {

// When frame generation keeps out of the way: rates that leave no room
// between guest frames, frames without view data (no camera to follow),
// and, for contrast, the same pair planned when both are right.
TEST_F(FgGl, SafetyCasesLeaveTheRealFramesAlone) {
    struct Row {
        const char *name;
        double refresh, guest;
        bool views;
        int generated;
        const char *rejected;  // reason of a refused estimate, or ""
    } rows[] = {
        {"refresh equal to the guest rate", 50, 50, true, 0, ""},
        {"no view data", 100, 50, false, 0, "no projections"},
        {"room for one frame and a camera", 100, 50, true, 1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        start(false, r.refresh, r.guest);
        present(kBufA, 10000000);
        present(kBufB, 10000000);
        draw_grid(kBufA, 0, r.views);
        present(kBufA, 10000000);
        draw_grid(kBufB, 32, r.views);
        present(kBufB, 10000000);
        const FgScheduler *s = fg_gl_scheduler();
        EXPECT_EQ(g_generated.load(), r.generated);
        // The counts frame generation reports: what reached the window.
        uint64_t shown = 99;
        fg_present_counts(&shown, nullptr);
        EXPECT_EQ(shown, uint64_t(r.generated));
        EXPECT_STREQ(s->reject_why, r.rejected);
        if (r.generated == 0 && !r.rejected[0]) {
            EXPECT_GE(s->planner.not_planned, 1u);
        }
        // Every present reached the window as a real frame, in order.
        EXPECT_EQ(g_real.load(), presents);
        gl_frame_generation(0);
        gl_render_thread_stop_restore();
        gl_context_make_current(gl_renderer_state.context);
        fg_gl_reset_all();
        g_real = 0;
        g_generated = 0;
        presents = 0;
    }
}

}  // namespace

namespace {

// A projected (homogeneous, textured) triangle of the scene nearer to the
// camera than the grid, with its own vertex identities: screen x = 160 +
// X * 256 / 512. At the camera `cam` its vertices are at X - cam.
void draw_projected(const FgRect &b, int cam, bool views) {
    const int X[3] = {10, 90, 30}, Y[3] = {10, 22, 100};
    double v[3][8];
    uint32_t id[3];
    int32_t view[9], h[3];
    int xs[3], ys[3];
    for (int k = 0; k < 3; k++) {
        const int vx = X[k] - cam;
        xs[k] = b.x + 160 + vx / 2;
        ys[k] = b.y + 120 + Y[k] / 2;
        const double w = 2.0;
        const double row[8] = {xs[k] * w, ys[k] * w, w, double(k == 1 ? 60 : 0), double(k == 2 ? 60 : 0), 0.5, 0.5, 0.5};
        std::memcpy(v[k], row, sizeof row);
        id[k] = 9000u + uint32_t(k);
        view[3 * k] = vx;
        view[3 * k + 1] = Y[k];
        view[3 * k + 2] = 512;
        h[k] = 256;
    }
    if (views) gl_fg_record_view(id, view, h, xs, ys);
    // 15-bit direct texture at VRAM (960, 0), clear of the buffers.
    gl_projected_oversize(v, 15 | 2 << 7, 0, 0, 0, -1, 0);
}

// The redraw method moves projected triangles like the others: nearer to
// the camera than the grid, this one moves twice as far, and the halfway
// frame shows both where the scene drawn at the halfway camera has them.
// Texture dumping is held off around each redraw: what the hook saw, on
// the render thread (switched on, switched off, and the largest depth).
std::atomic<int> dump_held_on{0}, dump_held_off{0}, dump_held_depth{0}, dump_held_max{0};
void note_dump_suppressed(int on) {
    (on ? dump_held_on : dump_held_off)++;
    const int d = dump_held_depth += on ? 1 : -1;
    if (d > dump_held_max) dump_held_max = d;
}

TEST_F(FgGl, ProjectedTrianglesMoveWithTheirDepthInTheRedraw) {
    rb_fill(960, 0, 64, 64, uint16_t(31 | 20 << 5 | 4 << 10));
    const RendererHdtexHooks saved_hooks = rb_hdtex_hooks;
    dump_held_on = dump_held_off = dump_held_depth = dump_held_max = 0;
    rb_hdtex_hooks.set_dump_suppressed = note_dump_suppressed;
    start(true, 100.0, 50.0);
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    draw_grid(kBufA, 0, true);
    draw_projected(kBufA, 0, true);
    present(kBufA, 10000000);
    draw_grid(kBufB, 32, true);
    draw_projected(kBufB, 32, true);
    present(kBufB, 10000000);
    ASSERT_EQ(g_generated.load(), 1);
    gl_render_sync("test");
    GLuint tex = 0, fbo = 0;
    fg_target_ids(&tex, &fbo);
    const std::vector<uint32_t> generated = read_rect(fbo, kBufB);
    const std::vector<uint32_t> newer = read_rect(gl_renderer_state.scaled_fbo, kBufB);
    gl_render_thread_stop_restore();
    rb_hdtex_hooks = saved_hooks;
    EXPECT_EQ(dump_held_on.load(), 1) << "dumping was not held off for the generated frame";
    EXPECT_EQ(dump_held_off.load(), 1) << "dumping was not given back after it";
    EXPECT_EQ(dump_held_max.load(), 1);
    gl_context_make_current(gl_renderer_state.context);
    draw_grid(kBufC, 16, false);
    draw_projected(kBufC, 16, false);
    gl_flush_batches(0);
    const std::vector<uint32_t> halfway = read_rect(gl_renderer_state.scaled_fbo, kBufC);
    // The triangle alone: the halfway scene where it differs from the grid
    // at the halfway camera.
    draw_grid(kBufC, 16, false);
    gl_flush_batches(0);
    const std::vector<uint32_t> grid_only = read_rect(gl_renderer_state.scaled_fbo, kBufC);
    write_rgba_png("fg_projected_generated.png", generated, kW, kH);
    write_rgba_png("fg_projected_expected.png", halfway, kW, kH);
    EXPECT_GT(differing(halfway, grid_only), 500u) << "the triangle is drawn";
    EXPECT_GT(differing(newer, halfway), size_t(kW) * kH / 10);
    EXPECT_EQ(differing(generated, halfway), 0u);
}

}  // namespace

namespace {

// The guest draws its frames with a native-wide surface selected and keeps
// it selected when it presents: the redraw of the in-between frame moves
// those triangles like any others, and the real native-wide surface still
// holds exactly what the guest drew there.
TEST_F(FgGl, NativeWideSelectionIsReplayedWithoutDrawingOnTheRealSurface) {
    constexpr int kWide = 426, kMargin = 53;
    start(true, 100.0, 50.0);
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    for (int i = 0; i < 2; i++) {
        const FgRect &b = i ? kBufB : kBufA;
        rb_set_wide_extent(kWide, kMargin);
        rb_select_wide_surface(b.x);
        draw_grid(b, 32 * i, true);
        present(b, 10000000);
    }
    ASSERT_EQ(g_generated.load(), 1);
    EXPECT_EQ(fg_gl_scheduler()->capture.slot[fg_gl_scheduler()->capture.newer].wide_width, kWide);
    gl_render_sync("test");
    GLuint tex = 0, fbo = 0;
    fg_target_ids(&tex, &fbo);
    const std::vector<uint32_t> generated = read_rect(fbo, kBufB);
    EXPECT_EQ(gl_wide_current_x(), kBufB.x) << "the guest's selection is back after the generation";
    std::vector<uint32_t> wide(size_t(kWide) * kH), want(size_t(kWide) * kH);
    ASSERT_GT(gl_render_wide_display(wide.data(), kWide * 4, kBufB.x, kBufB.y, kH), 0);
    gl_render_thread_stop_restore();
    gl_context_make_current(gl_renderer_state.context);
    // The same frame drawn directly on the native-wide surface of another buffer.
    rb_set_wide_extent(kWide, kMargin);
    rb_select_wide_surface(kBufC.x);
    draw_grid(kBufC, 32, false);
    rb_end_wide_surface();
    gl_flush_batches(0);
    ASSERT_GT(gl_render_wide_display(want.data(), kWide * 4, kBufC.x, kBufC.y, kH), 0);
    size_t wide_diff = 0;
    for (size_t k = 0; k < wide.size(); k++) wide_diff += (wide[k] & 0xFFFFFF) != (want[k] & 0xFFFFFF);
    EXPECT_EQ(wide_diff, 0u) << "the generation drew on the real native-wide surface";
    const std::vector<uint32_t> halfway = expected(16);
    EXPECT_EQ(differing(generated, halfway), 0u);
}

// The rows y .. y + h - 1 of a framebuffer, w columns from x0 (RGBA, VRAM
// rows top first), at the internal scale 1.
std::vector<uint32_t> read_fbo(GLuint fbo, int x0, int y, int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x0, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

void write_rgb_png(const std::string &name, const std::vector<uint8_t> &gl_rows, int w, int h) {
    std::vector<uint8_t> rgb(gl_rows.size());
    for (int y = 0; y < h; y++)  // GL rows are bottom first
        std::memcpy(&rgb[size_t(y) * size_t(w) * 3], &gl_rows[size_t(h - 1 - y) * size_t(w) * 3], size_t(w) * 3);
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

// The guest draws natively wide and presents its native-wide surface: the
// in-between frame is made on a wide target of its own, its margins move
// with the camera like the centre, it is the scene drawn natively wide at
// the halfway camera pixel for pixel, the window shows it as it shows a
// real native-wide frame, and the real native-wide surface keeps what the
// guest drew there.
TEST_F(FgGl, NativeWideFramesAreGeneratedOnAWideTarget) {
    constexpr int kWide = 426, kMargin = 53;
    start(true, 100.0, 50.0);
    rb_set_wide_extent(kWide, kMargin);
    for (int i = 0; i < 4; i++) {
        const FgRect &b = i % 2 ? kBufB : kBufA;
        rb_select_wide_surface(b.x);
        if (i >= 2) draw_grid(b, 32 * (i - 2), true);
        present(b, 10000000, true);
    }
    const FgScheduler *s = fg_gl_scheduler();
    ASSERT_EQ(g_generated.load(), 1) << "refused: " << s->reject_why << " / " << s->noplan_why << ", failed "
                                     << fg_gl_stats().gen_failed;
    EXPECT_EQ(s->capture.slot[s->capture.newer].wide, 1);
    const std::vector<uint8_t> window_generated = g_last_generated;
    gl_render_sync("test");
    GLuint wide_tex = 0, wide_fbo = 0, real_fbo = 0;
    int wide_width = 0;
    fg_wide_target_ids(&wide_tex, &wide_fbo, &wide_width);
    ASSERT_NE(wide_fbo, 0u) << "no wide target";
    EXPECT_EQ(wide_width, kWide);
    const std::vector<uint32_t> generated = read_fbo(wide_fbo, 0, kBufB.y, kWide, kH);
    ASSERT_EQ(gl_wide_surface_find(kBufB.x, nullptr, &real_fbo), 1);
    const std::vector<uint32_t> newer = read_fbo(real_fbo, 0, kBufB.y, kWide, kH);
    gl_render_thread_stop_restore();
    gl_context_make_current(gl_renderer_state.context);

    // The same scene drawn directly on the native-wide surface of another
    // buffer, at the halfway camera and at the newer one.
    auto wide_scene = [&](int cam) {
        rb_set_wide_extent(kWide, kMargin);
        rb_select_wide_surface(kBufC.x);
        draw_grid(kBufC, cam, false);
        rb_end_wide_surface();
        gl_flush_batches(0);
        GLuint fbo = 0;
        EXPECT_EQ(gl_wide_surface_find(kBufC.x, nullptr, &fbo), 1);
        return read_fbo(fbo, 0, kBufC.y, kWide, kH);
    };
    const std::vector<uint32_t> at_newer = wide_scene(32);
    const std::vector<uint32_t> halfway = wide_scene(16);
    write_rgba_png("fg_wide_generated.png", generated, kWide, kH);
    write_rgba_png("fg_wide_expected.png", halfway, kWide, kH);
    write_rgb_png("fg_wide_window.png", window_generated, kW, kH);
    EXPECT_EQ(differing(newer, at_newer), 0u) << "the generation drew on the real native-wide surface";
    EXPECT_GT(differing(newer, halfway), size_t(kWide) * kH / 10);
    EXPECT_EQ(differing(generated, halfway), 0u);
    // The left margin moved as well.
    size_t margin_moved = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kMargin; x++)
            margin_moved += (generated[size_t(y) * kWide + size_t(x)] & 0xFFFFFF) !=
                            (newer[size_t(y) * kWide + size_t(x)] & 0xFFFFFF);
    EXPECT_GT(margin_moved, 100u);

    // The window showed the generated picture as the native-wide present
    // shows the halfway scene (the whole width at the display aspect).
    gl_present_invalidate();
    ASSERT_EQ(gl_present_compose_wide(kBufC.x, kBufC.y, kH, 0), 1);
    const std::vector<uint8_t> window_expected = read_window();
    ASSERT_EQ(window_generated.size(), window_expected.size());
    size_t window_diff = 0;
    for (size_t k = 0; k < window_expected.size(); k++) window_diff += window_generated[k] != window_expected[k];
    EXPECT_EQ(window_diff, 0u);
}

// A real frame that frame generation holds back but cannot hold (the hold
// framebuffer does not complete for a window wider than any texture) is
// reported as not held, with the renderer's message, so that the present
// finish swaps it instead of losing it; the next window size holds again.
int g_huge_w = 0;
void huge_window(int *w, int *h) {
    *w = g_huge_w;
    *h = 16;
}

TEST_F(FgGl, AFrameThatCannotBeHeldIsLeftToTheSwap) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    ASSERT_GT(max_size, 0);
    g_huge_w = max_size * 2;
    gl_present_set_window_size_source(huge_window);
    testing::internal::CaptureStdout();
    const int held = fg_gl_hold_store();
    const std::string out = testing::internal::GetCapturedStdout();
    gl_drain_errors();
    EXPECT_EQ(held, 0);
    EXPECT_NE(out.find("quorvanix: GL FBO incomplete (0x"), std::string::npos) << out;

    gl_present_set_window_size_source(window_size);
    EXPECT_EQ(fg_gl_hold_store(), 1);
    gl_drain_errors();
}

// Composing the held real frame takes longer than a refresh (a slow
// machine): the plan's first in-between frame is still made, at the phase
// the present was handled at (halfway), not dropped as past its time.
std::atomic<uint64_t> g_compose_cost_ns{0};
int slow_hold_executor(int type, const GlRecordedPresent &p) {
    auto slow = [](const GlRecordedPresent &q) {
        if (fg_gl_holding()) g_clock += g_compose_cost_ns.load();
        return compose(q);
    };
    if (type == GL_RECORD_PRESENT && gl_frame_generation_get() && fg_gl_present(p, 0, slow)) return 1;
    return compose(p);
}

TEST_F(FgGl, AHeldFrameSlowerThanARefreshToComposeStillGetsItsInBetweenFrame) {
    start(true, 100.0, 50.0);
    gl_set_present_executor(slow_hold_executor);
    g_compose_cost_ns = 12000000;  // a refresh is 10 ms
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    draw_grid(kBufA, 0, true);
    present(kBufA, 10000000);
    draw_grid(kBufB, 32, true);
    present(kBufB, 10000000);
    g_compose_cost_ns = 0;
    const FgScheduler *s = fg_gl_scheduler();
    ASSERT_EQ(g_generated.load(), 1) << "plans ended by their phase: " << s->end_phase;
    EXPECT_DOUBLE_EQ(g_frames[0].t, 0.5);
    EXPECT_EQ(s->end_phase, 0u);
    EXPECT_EQ(fg_gl_stats().real, 1u) << "the held frame followed";
}

// The real frame's cost the planner weighs, reported as "real_ms", is the
// render thread's frame timing, which leaves the in-between frames out: a
// generation that takes a second does not make the real frames look slow
// (the real frames here cost some tens of milliseconds on llvmpipe).
void slow_generated_finish() {
    if (fg_gl_presenting_generated()) std::this_thread::sleep_for(std::chrono::seconds(1));
    finish_hook();
}

TEST_F(FgGl, TheRealFramesCostLeavesTheInBetweenFramesOut) {
    fg_gl_set_real_cost(-1);
    start(true, 100.0, 50.0);
    gl_present_finish_hook = slow_generated_finish;
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    for (int i = 0; i < 4; i++) {
        const FgRect &b = i % 2 ? kBufB : kBufA;
        draw_grid(b, 32 * i, true);
        present(b, 10000000);
    }
    gl_render_sync("test");
    char text[4096];
    ASSERT_GT(fg_gl_stats_json(text, sizeof text), 0);
    GlRtTimes rt{};
    gl_render_thread_times(&rt);
    gl_present_finish_hook = finish_hook;
    ASSERT_GE(g_generated.load(), 2);
    const char *at = std::strstr(text, "\"real_ms\":");
    ASSERT_NE(at, nullptr) << text;
    const double real_ms = std::atof(at + 10);
    ASSERT_GT(rt.frames, 0u);
    EXPECT_NEAR(real_ms, rt.cpu_avg_s * 1e3, 0.001) << text;
    EXPECT_LT(real_ms, 150.0) << text;
    EXPECT_LT(double(rt.cpu_ns) / double(rt.frames), 200e6) << rt.frames << " frames";
    const char *gen = std::strstr(text, "\"gen_cpu_ms\":");
    ASSERT_NE(gen, nullptr);
    EXPECT_GE(std::atof(gen + 13), 1000.0) << "the generation's own cost holds the second";
}

}  // namespace
