// Precision depth testing: with the geometry engine's screen Z on every
// vertex, opaque triangles drawn out of order are resolved by a depth test;
// the depth buffer is cleared between scenes for the reasons the renderer
// counts.
#include "gl/tests/gl_fixture.h"

#include <cmath>
#include <vector>

namespace {

constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
constexpr uint16_t kNear = rgb15(31, 0, 0), kFar = rgb15(0, 0, 31), kBack = rgb15(0, 8, 0);

// A triangle with exact positions and one screen Z on every corner, handed
// to the renderer as the precision-geometry code does before the draw.
void depth_triangle(int x0, int y0, int x1, int y1, int x2, int y2, float z, uint16_t colour) {
    rb_set_precise_xy(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    rb_set_precise_depth(1, z, z, z);
    rb_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

// Depths are stored when a batch has been drawn: primitives of one batch
// are not tested against each other. A sprite elsewhere ends the batch, as
// a game's textured draws between its polygons do.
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
        {"draw area", 1, [] { rb_set_draw_area(0, 0, 1023, 511); }},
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
    EXPECT_EQ(gl_state.depth_clear_pending, 1);
    gl_state.depth_clear_pending = 0;
    gl_surface_for_present(&v, nullptr);
    EXPECT_EQ(gl_state.depth_clear_pending, 0);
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
    const int s = gl_state.surface_scale;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.scaled_fbo);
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

} // namespace
