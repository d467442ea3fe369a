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
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_fg.h"
#include "gl/render_ring.h"
#include "gl/tests/gl_fixture.h"
#include "present/fg_generate.h"
#include "present/gl_compose.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr FgRect kBufA{0, 0, kW, kH};
constexpr FgRect kBufB{0, 256, kW, kH};
constexpr FgRect kBufC{512, 0, kW, kH};  // the expected picture, drawn directly

GLuint g_win_tex = 0, g_win_fbo = 0;
std::atomic<int> g_real{0}, g_generated{0};
std::vector<uint8_t> g_last_generated;  // window RGB of the last generated frame (render thread)
std::atomic<uint64_t> g_clock{1000000000ull};

GLuint window_fb() { return g_win_fbo; }
void window_size(int *w, int *h) {
    *w = kW;
    *h = kH;
}
uint64_t test_clock() { return g_clock.load(); }

std::vector<uint8_t> read_window() {
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_win_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// The window's present finish: a held frame goes to the hold texture, a
// generated one is kept for the test, a real one is counted.
void finish_hook() {
    if (fg_gl_holding()) {
        fg_gl_hold_store();
        return;
    }
    if (fg_gl_presenting_generated()) {
        g_last_generated = read_window();
        g_generated++;
        return;
    }
    g_real++;
}
void swap_hook() { g_real++; }

int compose(const GlRecordedPresent &p) {
    GlSurfaceView v{};
    uint64_t tiles[32] = {};
    if (!gl_surface_for_present(&v, tiles)) return 0;
    PresentSurface s;
    s.texture = v.texture;
    s.framebuffer = v.framebuffer;
    s.scale = v.scale;
    s.allocated_scale = v.allocated_scale;
    gl_present_set_surface(s);
    gl_present_set_expand5(v.accurate);
    gl_present_invalidate();
    gl_present_compose(int(p.args[0]), int(p.args[1]), int(p.args[2]), int(p.args[3]), int(p.args[4]),
                       int(p.args[5]));
    return 1;
}

int executor(int, const GlRecordedPresent &p) {
    if (gl_frame_generation_get() && fg_gl_present(p, compose)) return 1;
    return compose(p);
}

// One grid vertex in view space: the camera sits at (cam, 0) looking down
// +Z; H = 256, Z = 1024, 48 units per cell (12 pixels).
struct V {
    int32_t X, Y, Z;
    int sx, sy;
};
V vertex(int gx, int gy, int cam, const FgRect &b) {
    V v{gx * 48 - cam, gy * 48, 1024, 0, 0};
    v.sx = b.x + 160 + v.X * 256 / 1024;
    v.sy = b.y + 120 + v.Y * 256 / 1024;
    return v;
}

// A frame: the clear, then the grid as flat triangles (each preceded by its
// view record when `views`), covering the whole display area.
void draw_grid(const FgRect &b, int cam, bool views) {
    rb_set_draw_area(b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
    rb_fill(b.x, b.y, b.w, b.h, 0x0421);
    for (int gy = -11; gy < 11; gy++)
        for (int gx = -15; gx < 15; gx++) {
            const uint16_t colour = uint16_t(((gx * 7 + 40) & 31) | (((gy * 5 + 40) & 31) << 5) | (((gx + gy + 40) * 3 & 31) << 10));
            const int quad[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
            for (int t = 0; t < 2; t++) {
                V v[3];
                uint32_t id[3];
                int32_t view[9], h[3], xs[3], ys[3];
                for (int k = 0; k < 3; k++) {
                    const int vx = gx + quad[t][k][0], vy = gy + quad[t][k][1];
                    v[k] = vertex(vx, vy, cam, b);
                    id[k] = uint32_t((vy + 20) * 64 + (vx + 20) + 1);
                    view[3 * k] = v[k].X;
                    view[3 * k + 1] = v[k].Y;
                    view[3 * k + 2] = v[k].Z;
                    h[k] = 256;
                    xs[k] = v[k].sx;
                    ys[k] = v[k].sy;
                }
                if (views) gl_fg_record_view(id, view, h, xs, ys);
                rb_draw_flat_triangle(v[0].sx, v[0].sy, v[1].sx, v[1].sy, v[2].sx, v[2].sy,
                                      uint16_t(colour ^ (t ? 0x2108 : 0)));
            }
        }
}

bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 4000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::vector<uint32_t> read_rect(GLuint fbo, const FgRect &r) {
    const int s = gl_state.surface_scale;
    std::vector<uint32_t> px(size_t(r.w * s) * size_t(r.h * s));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(r.x * s, r.y * s, r.w * s, r.h * s, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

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
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
        ASSERT_EQ(gl_present_init(), 1);
        g_win_tex = gl_texture_create(GL_RGBA8, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE);
        ASSERT_EQ(gl_fbo_create(&g_win_fbo, g_win_tex, 0), 1);
        gl_window_framebuffer_hook = window_fb;
        gl_present_set_window_size_source(window_size);
        gl_present_finish_hook = finish_hook;
        gl_present_set_display_aspect(4, 3);
        gl_set_present_executor(executor);
        fg_gl_install();
        fg_gl_reset_all();
        fg_gl_set_swap(swap_hook);
        fg_gl_set_clock(test_clock);
        g_real = 0;
        g_generated = 0;
        g_last_generated.clear();
        ok = true;
    }
    void TearDown() override {
        if (!ok) return;
        if (gl_frame_generation_get()) gl_frame_generation(0);
        gl_render_thread_stop_restore();
        gl_context_make_current(gl_state.context);
        fg_targets_free(1);
        fg_gl_set_clock(nullptr);
        fg_gl_set_swap(nullptr);
        gl_set_present_executor(nullptr);
        gl_fg_set_hooks(GlFgHooks{});
        gl_window_framebuffer_hook = nullptr;
        gl_present_set_window_size_source(nullptr);
        gl_present_finish_hook = nullptr;
        gl_fn.glDeleteFramebuffers(1, &g_win_fbo);
        glDeleteTextures(1, &g_win_tex);
        unsetenv("PSX_FRAME_GEN_FORCE");
        rb_select_backend(RB_KIND_SOFTWARE);
    }

    void start(bool forced, double refresh, double guest) {
        if (forced) setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        else unsetenv("PSX_FRAME_GEN_FORCE");
        ASSERT_EQ(gl_render_thread_start(2), 1);
        gl_frame_generation_method(0);
        gl_frame_generation(1);
        gl_set_frame_gen_rates(refresh, guest);
        gl_render_thread_frame();  // the context goes back to the render thread
    }

    // A present of buffer b through the ring; waits until the render thread
    // has shown its real frame (after any generated ones, with the clock
    // moved on one refresh at a time).
    void present(const FgRect &b, uint64_t spacing_ns) {
        const uint32_t args[6] = {uint32_t(b.x), uint32_t(b.y), uint32_t(b.w), uint32_t(b.h), 0, 0};
        ASSERT_EQ(gl_record_present(GL_RECORD_PRESENT, 6, args), 1);
        gl_render_thread_frame();
        presents++;
        const int want = presents;
        // The clock stands still until the render thread has either shown
        // the frame or made the first in-between frame, which is due at once.
        const int generated = g_generated.load();
        for (int i = 0; i < 400 && g_real.load() < want && g_generated.load() == generated; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(wait_until([&] {
            if (g_real.load() >= want) return true;
            g_clock += spacing_ns / 4;
            return false;
        })) << "the real frame of present " << want << " never reached the window";
    }

    // Draws the expected picture directly (render thread stopped).
    std::vector<uint32_t> expected(int cam) {
        draw_grid(kBufC, cam, false);
        gl_flush_batches(0);
        return read_rect(gl_state.scaled_fbo, kBufC);
    }
};

// The camera moves 32 units to the right between two frames (8 pixels on
// screen): the frame generated halfway shows the grid 4 pixels from each,
// exactly as the scene drawn with the camera at 16.
TEST_F(FgGl, HalfwayFrameOfACameraMoveSitsWhereThePlacementPutsIt) {
    start(true, 100.0, 50.0);
    present(kBufA, 10000000);
    present(kBufB, 10000000);
    draw_grid(kBufA, 0, true);
    present(kBufA, 10000000);
    EXPECT_EQ(g_generated.load(), 0) << "one record is no pair";
    draw_grid(kBufB, 32, true);
    present(kBufB, 10000000);
    EXPECT_EQ(g_generated.load(), 1);
    const FgScheduler *s = fg_gl_scheduler();
    EXPECT_EQ(s->reject_why[0], '\0') << s->reject_why;
    gl_render_sync("test");  // drains the ring; the context is the main thread's

    GLuint tex = 0, fbo = 0;
    fg_target_ids(&tex, &fbo);
    ASSERT_NE(fbo, 0u);
    const std::vector<uint32_t> generated = read_rect(fbo, kBufB);
    const std::vector<uint32_t> older = read_rect(gl_state.scaled_fbo, kBufA);
    const std::vector<uint32_t> newer = read_rect(gl_state.scaled_fbo, kBufB);
    const std::vector<uint32_t> halfway = expected(16);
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
    const std::vector<uint32_t> newer = read_rect(gl_state.scaled_fbo, kBufB);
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
        EXPECT_STREQ(s->reject_why, r.rejected);
        if (r.generated == 0 && !r.rejected[0]) EXPECT_GE(s->planner.not_planned, 1u);
        // Every present reached the window as a real frame, in order.
        EXPECT_EQ(g_real.load(), presents);
        gl_frame_generation(0);
        gl_render_thread_stop_restore();
        gl_context_make_current(gl_state.context);
        fg_gl_reset_all();
        g_real = 0;
        g_generated = 0;
        presents = 0;
    }
}

}  // namespace
