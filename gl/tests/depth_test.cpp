// Precision depth testing: with the geometry engine's screen Z on every
// vertex, opaque triangles drawn out of order are resolved by a depth test;
// the depth buffer is cleared between scenes for the reasons the renderer
// counts.
#include "gl/tests/gl_fixture.h"
#include "gl/gl_depth.h"
#include "gl/tests/vram_words.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr uint16_t kNear = rgb15(31, 0, 0), kFar = rgb15(0, 0, 31), kBack = rgb15(0, 8, 0);

// A triangle with exact positions and one screen Z on every corner, handed
// to the renderer as the precision-geometry code does before the draw.
void depth_triangle(int x0, int y0, int x1, int y1, int x2, int y2, float z, uint16_t colour) {
    rb_set_precise_xy(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    rb_set_precise_depth(1, z, z, z);
    rb_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

// A sprite elsewhere ends the batch, as a game's textured draws between its
// polygons do.
void end_batch() { rb_draw_flat_rect(600, 400, 1, 1, 0); rb_draw_textured_rect(600, 400, 1, 1, 0, 0, 0, 0, 10); }

// Two overlapping triangles, the near one first: (100..200) and (150..250).
void near_then_far(float near_z, float far_z) {
    depth_triangle(100, 100, 200, 100, 100, 200, near_z, kNear);
    end_batch();
    depth_triangle(150, 110, 250, 110, 150, 210, far_z, kFar);
}

uint64_t clears(int reason) {
    uint64_t r[5];
    gl_pgxp_depth_clear_reasons(r);
    return r[reason];
}

uint64_t clears_total() {
    uint64_t r[5], n = 0;
    gl_pgxp_depth_clear_reasons(r);
    for (uint64_t v : r)
        n += v;
    return n;
}

struct GlDepth : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
        rb_fill(0, 0, 512, 256, kBack);
        gl_set_pgxp_depth_threshold(4096.0f);
        gl_set_pgxp_depth(1);
    }
    void TearDown() override {
        gl_set_pgxp_depth(0);
        gl_set_pgxp_depth_threshold(4096.0f);
        if (gl_render_thread_active())
            gl_render_thread_stop_restore();
        gl_set_internal_scale_live(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST(GlDepthSwitches, ToleranceIsClampedToHalfAndDefaultsToTwoHundredths) {
    const struct {
        const char *text;
        float value;
    } cases[] = {{nullptr, 0.02f}, {"", 0.02f}, {"0.7", 0.5f}, {"-1", 0.0f}, {"0.1", 0.1f}, {"abc", 0.02f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(gl_depth_tolerance_from(c.text), c.value) << (c.text ? c.text : "(unset)");
    EXPECT_FLOAT_EQ(gl_depth_near(), 1024.0f);
}

// The far triangle drawn after the near one stays behind it where they
// overlap, at every scale, on the direct table and on the render thread.
TEST_F(GlDepth, AFarTriangleDrawnLaterStaysBehindTheNearOne) {
    for (int scale : {1, 2, 4})
        for (bool rt : {false, true}) {
            SCOPED_TRACE(std::to_string(scale) + (rt ? "x render thread" : "x direct"));
            gl_set_internal_scale_live(scale);
            gl_test_reset_gpu();
            rb_fill(0, 0, 512, 256, kBack);
            if (rt) {
                ASSERT_EQ(gl_render_thread_start(2), 1);
            }
            near_then_far(2000.0f, 5000.0f);
            if (rt) {
                gl_render_thread_frame();
                gl_render_thread_stop_restore();
            }
            // (160, 120) lies in both: the near colour wins; (230, 120) only in the far one.
            EXPECT_EQ(rb_vram_read(160, 120), kNear);
            EXPECT_EQ(rb_vram_read(110, 110), kNear);
            EXPECT_EQ(rb_vram_read(230, 115), kFar);
            if (scale == 2 && !rt)
                gl_test_write_scaled_png("gl_depth_sorted_2x.png", 90, 90, 170, 130);
        }
}

TEST_F(GlDepth, WithoutTheSwitchOrForSemiTransparencyTheLaterTriangleCovers) {
    gl_set_pgxp_depth(0);
    near_then_far(2000.0f, 5000.0f);
    EXPECT_EQ(rb_vram_read(160, 120), kFar);
    gl_test_write_scaled_png("gl_depth_off.png", 90, 90, 170, 130);
    // A semi-transparent far triangle is never depth-tested: it blends over
    // the near one (mode 1: B + F).
    gl_set_pgxp_depth(1);
    rb_fill(0, 0, 512, 256, kBack);
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    rb_set_semi_transparency(1, 1);
    depth_triangle(150, 110, 250, 110, 150, 210, 5000.0f, kFar);
    rb_set_semi_transparency(0, 0);
    EXPECT_EQ(rb_vram_read(160, 120), rgb15(31, 0, 31));
}

TEST_F(GlDepth, TrianglesNearerThanTheNearLimitAreNotTested) {
    near_then_far(2000.0f, 1023.0f);
    EXPECT_EQ(rb_vram_read(160, 120), kFar);
}

TEST_F(GlDepth, AJumpInDepthBeyondTheThresholdClearsAndFarGeometryDrawsAgain) {
    const struct {
        float near_z, far_z;
        bool cleared;
    } cases[] = {
        {2000.0f, 7000.0f, true},  // 5000 farther: a new scene
        {2000.0f, 6000.0f, false}, // 4000 farther: still tested
        {7000.0f, 2000.0f, false}, // coming nearer never clears
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.far_z - c.near_z);
        gl_test_reset_gpu();
        rb_fill(0, 0, 512, 256, kBack);
        depth_triangle(100, 100, 200, 100, 100, 200, c.near_z, kNear);
        end_batch();
        const uint64_t jumps = clears(3), total = clears_total();
        depth_triangle(150, 110, 250, 110, 150, 210, c.far_z, kFar);
        EXPECT_EQ(clears(3) - jumps, c.cleared ? 1u : 0u);
        EXPECT_EQ(clears_total() - total, c.cleared ? 1u : 0u);
        const bool far_wins = c.cleared || c.far_z < c.near_z;
        EXPECT_EQ(rb_vram_read(160, 120), far_wins ? kFar : kNear);
    }
}

TEST_F(GlDepth, TheFirstPrimitiveClearsAndEachReasonIsCounted) {
    // Set-up's reset, fill and switch made one clear pending (the switch's
    // reason, the last); the first depth primitive runs it.
    const uint64_t total = clears_total(), switched = clears(0);
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    EXPECT_EQ(clears_total(), total + 1);
    EXPECT_EQ(clears(0), switched + 1);
    depth_triangle(100, 100, 200, 100, 100, 200, 2100.0f, kNear);
    EXPECT_EQ(clears_total(), total + 1);
    // A draw-area change, the switch, a present: one clear each at the next primitive.
    const struct {
        const char *what;
        int reason;
        void (*event)();
    } events[] = {
        {"draw area", 1, [] { rb_set_draw_area(0, 0, 639, 479); }},
        {"switch", 0, [] { gl_set_pgxp_depth(1); }},
        {"present", 4, [] {
             GlSurfaceView v{};
             gl_surface_for_present(&v, nullptr);
         }},
        {"fill", 2, [] { rb_fill(400, 400, 8, 8, 0); }},
    };
    for (const auto &e : events) {
        SCOPED_TRACE(e.what);
        const uint64_t before = clears(e.reason), all = clears_total();
        e.event();
        depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
        EXPECT_EQ(clears(e.reason), before + 1);
        EXPECT_EQ(clears_total(), all + 1);
    }
    // A present after a frame without depth primitives asks for nothing.
    GlSurfaceView v{};
    gl_surface_for_present(&v, nullptr);
    EXPECT_EQ(gl_renderer_state.depth_clear_pending, 1);
    gl_renderer_state.depth_clear_pending = 0;
    gl_surface_for_present(&v, nullptr);
    EXPECT_EQ(gl_renderer_state.depth_clear_pending, 0);
}

// The draw area sent again unchanged keeps the scene's depths: the far
// triangle drawn after it still hides behind the near one and no clear is
// counted. A changed area or a fill after depth-tested drawing clears at the
// next primitive; with nothing depth-tested drawn since the last clear
// neither asks for one.
TEST_F(GlDepth, OnlyAChangedDrawAreaOrAFillAfterDepthDrawingClears) {
    const struct {
        const char *what;
        void (*between)();
        int reason;
        bool cleared;
        uint16_t overlap;
    } cases[] = {
        {"same area", [] { rb_set_draw_area(0, 0, 1023, 511); }, 1, false, kNear},
        {"same area twice",
         [] {
             rb_set_draw_area(0, 0, 1023, 511);
             rb_set_draw_area(0, 0, 1023, 511);
         },
         1, false, kNear},
        {"changed area", [] { rb_set_draw_area(0, 0, 639, 479); }, 1, true, kFar},
        {"fill", [] { rb_fill(400, 400, 8, 8, 0); }, 2, true, kFar},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gl_test_reset_gpu();
        rb_fill(0, 0, 512, 256, kBack);
        depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
        const uint64_t before = clears(c.reason), total = clears_total();
        c.between();
        depth_triangle(150, 110, 250, 110, 150, 210, 5000.0f, kFar);
        EXPECT_EQ(clears(c.reason) - before, c.cleared ? 1u : 0u);
        EXPECT_EQ(clears_total() - total, c.cleared ? 1u : 0u);
        EXPECT_EQ(rb_vram_read(160, 120), c.overlap);
        EXPECT_EQ(rb_vram_read(230, 115), kFar);
    }
    gl_depth_clear();
    gl_renderer_state.depth_clear_pending = 0;
    rb_set_draw_area(0, 0, 639, 479);
    rb_fill(400, 400, 8, 8, 0);
    EXPECT_EQ(gl_renderer_state.depth_clear_pending, 0);
}

TEST_F(GlDepth, AThresholdOfZeroTurnsJumpClearsOffButNotTheOthers) {
    gl_set_pgxp_depth_threshold(0.0f);
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    end_batch();
    const uint64_t jumps = clears(3), fills = clears(2);
    depth_triangle(150, 110, 250, 110, 150, 210, 60000.0f, kFar);
    EXPECT_EQ(clears(3), jumps);
    EXPECT_EQ(rb_vram_read(160, 120), kNear);
    rb_fill(400, 400, 8, 8, 0);
    depth_triangle(150, 110, 250, 110, 150, 210, 60000.0f, kFar);
    EXPECT_EQ(clears(2), fills + 1);
    EXPECT_EQ(rb_vram_read(160, 120), kFar);
}

float stored_depth(int x, int y) {
    float d = -1.0f;
    gl_flush_batches(0);
    const int s = gl_renderer_state.surface_scale;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.scaled_fbo);
    glReadPixels(x * s, y * s, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return d;
}

TEST_F(GlDepth, AClearCoversTheDrawAreaOnly) {
    depth_triangle(0, 0, 400, 0, 0, 400, 2000.0f, kNear);
    const float drawn = stored_depth(50, 50);
    EXPECT_LT(drawn, 1.0f);
    EXPECT_FLOAT_EQ(stored_depth(50, 150), drawn);
    rb_set_draw_area(0, 100, 300, 200);
    gl_depth_clear();
    EXPECT_FLOAT_EQ(stored_depth(50, 150), 1.0f);
    EXPECT_FLOAT_EQ(stored_depth(50, 50), drawn);
    EXPECT_FLOAT_EQ(stored_depth(50, 201), drawn);
    // Colour and mask bits are untouched by the clear.
    EXPECT_EQ(rb_vram_read(50, 150), kNear);
}

TEST_F(GlDepth, TexturedTrianglesAreTestedAgainstTheSameDepths) {
    std::vector<uint16_t> page(64 * 64, rgb15(0, 31, 0));
    rb_upload(640, 0, 64, 64, page.data());
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    rb_set_precise_xy(1, 150 << 16, 110 << 16, 250 << 16, 110 << 16, 150 << 16, 210 << 16);
    rb_set_precise_depth(1, 5000.0f, 5000.0f, 5000.0f);
    rb_draw_textured_triangle(150, 110, 0, 0, 250, 110, 60, 0, 150, 210, 0, 60, 0, 0, 10 | 2 << 7);
    EXPECT_EQ(rb_vram_read(160, 120), kNear);
    EXPECT_EQ(rb_vram_read(230, 115), rgb15(0, 31, 0));
    // Far and then near: the near textured one covers.
    rb_fill(0, 0, 512, 256, kBack);
    depth_triangle(100, 100, 200, 100, 100, 200, 5000.0f, kNear);
    rb_set_precise_xy(1, 150 << 16, 110 << 16, 250 << 16, 110 << 16, 150 << 16, 210 << 16);
    rb_set_precise_depth(1, 2000.0f, 2000.0f, 2000.0f);
    rb_draw_textured_triangle(150, 110, 0, 0, 250, 110, 60, 0, 150, 210, 0, 60, 0, 0, 10 | 2 << 7);
    EXPECT_EQ(rb_vram_read(160, 120), rgb15(0, 31, 0));
}

// Two overlapping triangles in one batch hide each other by depth whichever
// comes first: the batch stores its own depths before its colour pass.
TEST_F(GlDepth, TrianglesOfOneBatchHideEachOtherByDepth) {
    const struct {
        const char *what;
        bool near_first;
    } orders[] = {{"near first", true}, {"far first", false}};
    for (int scale : {1, 2})
        for (const auto &o : orders) {
            SCOPED_TRACE(std::to_string(scale) + "x " + o.what);
            gl_set_internal_scale_live(scale);
            gl_test_reset_gpu();
            rb_fill(0, 0, 512, 256, kBack);
            // A first primitive runs the pending clear, so that the two under
            // test share one batch.
            depth_triangle(300, 10, 310, 10, 300, 20, 3000.0f, kFar);
            const uint64_t flushes = gl_renderer_state.untextured_flushes;
            if (o.near_first) {
                depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
                depth_triangle(150, 110, 250, 110, 150, 210, 5000.0f, kFar);
            } else {
                depth_triangle(150, 110, 250, 110, 150, 210, 5000.0f, kFar);
                depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
            }
            EXPECT_EQ(gl_renderer_state.untextured_flushes, flushes) << "nothing drawn yet";
            EXPECT_EQ(gl_renderer_state.untex.count, 9) << "all three in one batch";
            EXPECT_EQ(rb_vram_read(160, 120), kNear);
            EXPECT_EQ(gl_renderer_state.untextured_flushes, flushes + 1);
            EXPECT_EQ(rb_vram_read(110, 110), kNear);
            EXPECT_EQ(rb_vram_read(230, 115), kFar);
            EXPECT_EQ(rb_vram_read(305, 12), kFar);
            if (scale == 1 && !o.near_first)
                gl_test_write_scaled_png("gl_depth_one_batch.png", 90, 90, 170, 130);
        }
}

// Seam widening: two depth-tested triangles whose shared edge the
// projection left half a VRAM pixel apart show a crack at 2x; widened by
// one output pixel they close it. At native scale nothing is widened.
TEST_F(GlDepth, SeamWideningClosesACrackBetweenPreciseTriangles) {
    // Left: x 100..130 with a vertical right edge; right: a vertical left
    // edge at x 130.5.
    auto pair = [] { gl_test_draw_seam_pair(1 << 15, kNear); };
    // The surface pixels of column 260 (VRAM x 130.0 .. 130.5) on rows 130..149.
    auto crack_pixels = [] {
        uint32_t px[4 * 40];
        int w = 0, h = 0;
        EXPECT_NE(gl_read_scaled_rect(130, 130, 2, 20, px, 4 * 4, 4 * 40, &w, &h), 0);
        int background = 0;
        for (int row = 0; row < 40; row++)
            background += (px[row * 4] & 0xF8F8F8u) == 0x004000u;
        return background;
    };
    const struct {
        int mode, scale;
        bool closed;
    } cases[] = {{0, 2, false}, {1, 2, true}, {2, 2, true}, {1, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("seam mode " + std::to_string(c.mode) + " at " + std::to_string(c.scale) + "x");
        gl_set_internal_scale_live(c.scale);
        gl_test_reset_gpu();
        gl_set_pgxp_seam(c.mode);
        rb_fill(0, 0, 512, 256, kBack);
        GlPgxpRenderStats before{}, after{};
        gl_pgxp_render_stats(&before);
        pair();
        gl_flush_batches(0);
        gl_pgxp_render_stats(&after);
        if (c.scale == 2) {
            const int open = crack_pixels();
            EXPECT_EQ(open, c.closed ? 0 : 40) << "background pixels in the crack column";
            if (c.mode == 1)
                gl_test_write_scaled_png("gl_seam_closed_2x.png", 120, 120, 20, 40);
            if (c.mode == 0)
                gl_test_write_scaled_png("gl_seam_open_2x.png", 120, 120, 20, 40);
        }
        EXPECT_EQ(after.seam_tris - before.seam_tris, c.closed ? 2u : 0u);
        // Away from the crack both triangles keep their own pixels.
        EXPECT_EQ(rb_vram_read(110, 105), kNear);
        EXPECT_EQ(rb_vram_read(150, 155), kNear);
        EXPECT_EQ(rb_vram_read(100, 158), kBack) << "outside both";
    }
    gl_set_pgxp_seam(0);
}

// A semi-transparent triangle is never depth-tested, so never widened.
TEST_F(GlDepth, SemiTransparentTrianglesAreNeverWidened) {
    gl_set_internal_scale_live(2);
    gl_test_reset_gpu();
    gl_set_pgxp_seam(1);
    GlPgxpRenderStats before{}, after{};
    gl_pgxp_render_stats(&before);
    rb_set_semi_transparency(1, 0);
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    rb_set_semi_transparency(0, 0);
    gl_flush_batches(0);
    gl_pgxp_render_stats(&after);
    EXPECT_EQ(after.seam_tris, before.seam_tris);
    EXPECT_EQ(after.depth_tris, before.depth_tris);
    gl_set_pgxp_seam(0);
}

TEST(GlSeam, WidthFollowsModeAndScale) {
    const struct {
        int mode, scale;
        float width;
    } rows[] = {{0, 4, 0.0f}, {1, 1, 0.0f}, {1, 2, 0.5f}, {1, 4, 0.25f}, {2, 1, 0.0f}, {2, 4, 0.5f}};
    for (const auto &r : rows)
        EXPECT_FLOAT_EQ(gl_seam_width(r.mode, r.scale), r.width) << r.mode << " at " << r.scale;
    const struct {
        const char *text;
        float px;
    } texts[] = {{nullptr, 1.0f}, {"", 1.0f}, {"2.5", 2.5f}, {"-3", 0.0f}, {"x", 1.0f}};
    for (const auto &t : texts)
        EXPECT_FLOAT_EQ(gl_seam_px_from(t.text), t.px) << (t.text ? t.text : "(unset)");
}

// The distance of point (px, py) outside the line through a and b (positive
// on the side away from c).
double outside(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    const double nx = by - ay, ny = ax - bx, len = std::hypot(nx, ny);
    const double d = ((px - ax) * nx + (py - ay) * ny) / len, dc = ((cx - ax) * nx + (cy - ay) * ny) / len;
    return dc > 0 ? -d : d;
}

TEST(GlSeam, EachEdgeMovesOutByTheWidthAndDepthFollowsPerspective) {
    const struct {
        float x[3], y[3];
    } tris[] = {
        {{0, 10, 0}, {0, 0, 10}},        // clockwise on screen
        {{0, 0, 10}, {0, 10, 0}},        // the other winding
        {{5, 40, 12}, {3, 9, 30}},       // no right angle
    };
    for (const auto &t : tris) {
        float x[3] = {t.x[0], t.x[1], t.x[2]}, y[3] = {t.y[0], t.y[1], t.y[2]};
        float sz[3] = {1000, 2000, 4000}, b[3][3];
        ASSERT_EQ(gl_seam_widen(x, y, sz, 0.5f, b), 1);
        for (int e = 0; e < 3; e++) {
            const int i = e, j = (e + 1) % 3, k = (e + 2) % 3;
            // Both moved ends of edge i-j lie half a pixel outside its line.
            for (int v : {i, j})
                EXPECT_NEAR(outside(t.x[i], t.y[i], t.x[j], t.y[j], t.x[k], t.y[k], x[v], y[v]), 0.5, 1e-4);
        }
        for (int v = 0; v < 3; v++) {
            // The barycentric coordinates give the moved corner back.
            EXPECT_NEAR(b[v][0] * t.x[0] + b[v][1] * t.x[1] + b[v][2] * t.x[2], x[v], 1e-3);
            EXPECT_NEAR(b[v][0] * t.y[0] + b[v][1] * t.y[1] + b[v][2] * t.y[2], y[v], 1e-3);
            EXPECT_NEAR(b[v][0] + b[v][1] + b[v][2], 1.0f, 1e-5);
            // Depth interpolated in 1/z.
            const double inv = b[v][0] / 1000.0 + b[v][1] / 2000.0 + b[v][2] / 4000.0;
            EXPECT_NEAR(sz[v], 1.0 / inv, 0.05);
        }
    }
    // Perspective mixing weighs by 1/w; linear without weights.
    const float bc[3] = {0.5f, 0.5f, 0.0f}, v[3] = {0.0f, 100.0f, 7.0f}, w[3] = {1.0f, 0.25f, 1.0f};
    EXPECT_FLOAT_EQ(gl_seam_mix(bc, v, nullptr), 50.0f);
    EXPECT_FLOAT_EQ(gl_seam_mix(bc, v, w), 20.0f);
}

TEST(GlSeam, DegenerateTrianglesAndSharpCornersAreHandled) {
    float b[3][3];
    {
        float x[3] = {0, 5, 10}, y[3] = {0, 5, 10}, sz[3] = {100, 100, 100};
        EXPECT_EQ(gl_seam_widen(x, y, sz, 1.0f, b), 0) << "no area";
        EXPECT_EQ(x[1], 5.0f);
    }
    {
        float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, sz[3] = {100, 100, 100};
        EXPECT_EQ(gl_seam_widen(x, y, sz, 0.0f, b), 0) << "no width";
        EXPECT_EQ(x[1], 10.0f);
    }
    {
        // A sliver: the sharp corner moves by twice the width at most.
        float x[3] = {0, 100, 100}, y[3] = {0, 0, 1}, sz[3] = {100, 100, 100};
        ASSERT_EQ(gl_seam_widen(x, y, sz, 1.0f, b), 1);
        EXPECT_NEAR(std::hypot(x[0] - 0.0, y[0] - 0.0), 2.0, 1e-4);
        EXPECT_FLOAT_EQ(sz[0], 100.0f);
    }
    {
        // Far depths above 65535 are not clamped to 16 bits.
        float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, sz[3] = {70000, 70000, 70000};
        ASSERT_EQ(gl_seam_widen(x, y, sz, 0.5f, b), 1);
        EXPECT_NEAR(sz[0], 70000.0f, 1.0f);
    }
}

// The triangle log is written while "<path>.on" exists: one line per
// triangle with its kind, depth mode, semi mode, depth flag, the three
// corners and the draw area; a depth clear writes "C". Removing the file
// stops it; creating it again appends.
TEST_F(GlDepth, TriangleLogFollowsItsSwitchFile) {
    const std::string path = gl_test_picture("gl_tri_log_" + std::to_string(getpid()) + ".txt");
    std::remove(path.c_str());
    std::remove((path + ".on").c_str());
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    gl_tri_log_forget();  // the switch is read once; an earlier draw may have read it unset
    auto lines = [&] {
        gl_flush_batches(0);
        gl_tri_log_flush();
        std::ifstream f(path);
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);)
            out.push_back(l);
        return out;
    };
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    EXPECT_TRUE(lines().empty()) << "no switch file yet";
    std::ofstream(path + ".on").put('\n');
    gl_depth_request_clear(1);
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    rb_set_semi_transparency(1, 2);
    depth_triangle(10, 20, 30, 20, 10, 40, 3000.0f, kFar);
    rb_set_semi_transparency(0, 0);
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "C");
    EXPECT_EQ(l[1], "G 1 -1 1 100.000 100.000 2000.0 200.000 100.000 2000.0 100.000 200.000 2000.0 area 0 0 1023 511");
    EXPECT_EQ(l[2], "G 0 2 1 10.000 20.000 3000.0 30.000 20.000 3000.0 10.000 40.000 3000.0 area 0 0 1023 511");
    std::remove((path + ".on").c_str());
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    EXPECT_EQ(lines().size(), 3u) << "stopped with the switch file gone";
    std::ofstream(path + ".on").put('\n');
    rb_draw_flat_triangle(1, 2, 3, 2, 1, 4, kFar);
    l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[3], "G 0 -1 0 1.000 2.000 0.0 3.000 2.000 0.0 1.000 4.000 0.0 area 0 0 1023 511");
    std::remove((path + ".on").c_str());
    depth_triangle(100, 100, 200, 100, 100, 200, 2000.0f, kNear);
    std::remove(path.c_str());
    unsetenv("PSX_PGXP_TRI_LOG");
    gl_tri_log_forget();
}

} // namespace
