// Internal-scale steps while running: levels are clamped to the ceiling, a
// surface that cannot be had refuses the step, the displayed and drawing
// areas come back at full detail, the statistics count every step, steps
// reach the render thread as records, surfaces are resampled in place, and
// the mask bits keep working after a step.
#include "core/machine/mode_words.h"
#include "gl/gl_diag.h"
#include "gl/gl_dynres_ops.h"
#include "gl/render_ring.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

#include <cstring>
#include <vector>

namespace {

GlDynresSnapshot snap() {
    GlDynresSnapshot s{};
    gl_dynres_snapshot(&s);
    return s;
}

struct GlDynres : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_test_reset_gpu();
        // Ceiling 4: the live scale change sets it.
        ASSERT_EQ(gl_set_internal_scale_live(4), 4);
        gl_set_dynamic_resolution(1);
        ASSERT_EQ(gl_dynres_ceiling(), 4);
    }
    void TearDown() override {
        if (gl_render_thread_active())
            gl_render_thread_stop_restore();
        gl_set_dynamic_resolution(0);
        gl_set_internal_scale_live(1);
        // A test that ends at 1x already leaves the live change nothing to
        // do, so the ceiling of 4 its set-up raised is dropped here: later
        // tests size their surfaces by it.
        gl_renderer_state.dynres_ceiling = 0;
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST_F(GlDynres, LevelsAreClampedToOneThroughTheCeiling) {
    const struct {
        int ask, reached;
    } cases[] = {{2, 2}, {2, 2}, {9, 4}, {0, 1}, {-3, 1}, {3, 3}};
    for (const auto &c : cases) {
        const uint64_t steps = snap().steps;
        const int before = gl_renderer_state.surface_scale;
        EXPECT_EQ(gl_dynres_step(c.ask), 1) << c.ask;
        EXPECT_EQ(gl_renderer_state.surface_scale, c.reached) << c.ask;
        EXPECT_EQ(snap().level, c.reached);
        // A request for the current level touches nothing.
        EXPECT_EQ(snap().steps - steps, before == c.reached ? 0u : 1u) << c.ask;
    }
    const GlDynresSnapshot s = snap();
    EXPECT_EQ(s.from, 1);
    EXPECT_EQ(s.to, 3);
    EXPECT_EQ(s.ceiling, 4);
    EXPECT_GE(s.step_ms, 0.0);
}

// The live change answers the scale it reached: the request fitted to the
// GPU's limit and the memory budget, 0 where it cannot change the surface.
TEST_F(GlDynres, LiveScaleChangeAnswersTheScaleItReached) {
    const int saved_limit = gl_renderer_state.gpu_limit;
    const uint64_t saved_budget = gl_renderer_state.budget_bytes;
    const struct {
        int ask, limit;
        uint64_t budget_mib;
        int reached;
    } cases[] = {
        {2, 0, 0, 2},   {40, 3072, 0, 3}, {40, 4096, 36, 3}, {4, 0, 20, 2},
        {3, 2048, 0, 2}, {0, 0, 0, 1},     {-5, 0, 0, 1},     {4, 0, 64, 4},
    };
    for (const auto &c : cases) {
        gl_renderer_state.gpu_limit = c.limit;
        gl_renderer_state.budget_bytes = c.budget_mib * 1048576ull;
        EXPECT_EQ(gl_set_internal_scale_live(c.ask), c.reached) << c.ask << " " << c.limit << " " << c.budget_mib;
        EXPECT_EQ(gl_renderer_state.surface_scale, c.reached) << c.ask;
        EXPECT_EQ(gl_renderer_state.dynres_ceiling, c.reached) << c.ask;
        EXPECT_EQ(gl_dynres_pending(), 0);
    }
    gl_renderer_state.gpu_limit = saved_limit;
    gl_renderer_state.budget_bytes = saved_budget;
    // Dual raster keeps its surface: refused, nothing changes.
    gl_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_set_internal_scale_live(2), 0);
    EXPECT_EQ(gl_renderer_state.surface_scale, 4);
    gl_set_cpu_auth_dual(0);
    EXPECT_EQ(gl_set_internal_scale_live(2), 2);
}

// A request answers 1 when the scale reached the level (clamped), and 0
// with no ceiling, which leaves the scale alone.
TEST_F(GlDynres, RequestsAnswerWhetherTheLevelWasReached) {
    EXPECT_EQ(gl_dynres_request_level(9), 1);
    EXPECT_EQ(gl_renderer_state.surface_scale, 4);
    EXPECT_EQ(gl_dynres_request_level(2), 1);
    EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    const int ceiling = gl_renderer_state.dynres_ceiling;
    gl_renderer_state.dynres_ceiling = 0;
    EXPECT_EQ(gl_dynres_request_level(3), 0);
    EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    gl_renderer_state.dynres_ceiling = ceiling;
    EXPECT_EQ(gl_dynres_request_level(1), 1);
}

TEST_F(GlDynres, KeptRectanglesFollowTheDisplayAndTheDrawArea) {
    gpu_gp1_write(0x03000000u); // display on
    gpu_gp1_write(0x08000001u); // 320 wide
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.disabled, 0);
    const struct {
        const char *what;
        int display_on;
        int x1, y1, x2, y2;
        int kept;
    } cases[] = {
        {"draw area inside the display", 1, 0, 0, 100, 100, 1},
        {"draw area beside it", 1, 600, 0, 700, 200, 2},
        {"display off", 0, 600, 0, 700, 200, 1},
    };
    int level = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gpu_gp1_write(c.display_on ? 0x03000000u : 0x03000001u);
        rb_set_draw_area(c.x1, c.y1, c.x2, c.y2);
        level = level == 4 ? 2 : 4;
        ASSERT_EQ(gl_dynres_step(level), 1);
        EXPECT_EQ(snap().rects, c.kept);
    }
}

TEST_F(GlDynres, ASurfaceBeyondTheGpuLimitRefusesTheStepAndKeepsTheScale) {
    ASSERT_EQ(gl_dynres_step(2), 1);
    rb_fill(10, 10, 20, 20, rgb15(3, 9, 27));
    const int limit = gl_renderer_state.gpu_limit;
    gl_renderer_state.gpu_limit = 3100; // 3x (3072) fits, 4x does not
    const uint64_t refused = gl_dynres_refused();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(gl_dynres_step(4), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dynamic resolution 2x -> 4x refused (the surface could not be allocated)"), std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    EXPECT_EQ(gl_dynres_refused(), refused + 1);
    EXPECT_EQ(gl_dynres_step(3), 1);
    gl_renderer_state.gpu_limit = limit;
    EXPECT_EQ(rb_vram_read(15, 15), rgb15(3, 9, 27));
}

TEST_F(GlDynres, StepsReachTheRenderThreadAsRecordsWithoutAHandOver) {
    rb_fill(0, 0, 320, 240, rgb15(1, 2, 3));
    rb_draw_shaded_triangle(10, 10, 0xFF0000, 300, 40, 0x00FF00, 80, 230, 0x0000FF);
    std::vector<uint16_t> before(1024 * 512), after(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, before.data());
    ASSERT_EQ(gl_render_thread_start(2), 1);
    RenderThreadStats s0;
    rb_thread_stats(&s0);
    EXPECT_EQ(gl_dynres_request_level(2), 1);
    EXPECT_EQ(rb_gl_held(), 0); // posted, not synced
    EXPECT_EQ(gl_dynres_level(), 2);
    EXPECT_EQ(rb_get_scale(), 2); // the recording side's scale follows
    EXPECT_EQ(gl_dynres_request_level(2), 1); // already posted
    gl_render_thread_frame();
    gl_render_thread_stop_restore();
    RenderThreadStats s1;
    rb_thread_stats(&s1);
    EXPECT_EQ(s1.acquires, s0.acquires); // no hand-over was needed
    EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    EXPECT_EQ(snap().level, 2);
    EXPECT_EQ(snap().from, 4);
    rb_vram_transfer_out(0, 0, 1024, 512, after.data());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * 2), 0);
}

// A surface resampled in place keeps each VRAM pixel's block: growing 2x to
// 4x doubles every sub-pixel, shrinking back gives the original.
TEST_F(GlDynres, InPlaceResampleKeepsEveryPixelsBlock) {
    constexpr int W = 64, R = 100;
    GLuint tex = gl_texture_create(GL_RGBA8, W * 4, R * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint fbo = 0;
    ASSERT_EQ(gl_fbo_create(&fbo, tex, 0), 1);
    // At 2x: pixel (x, y) sub-pixel (i, j) holds (x * 4, y * 2, i * 2 + j, 255).
    auto colour = [](int x, int y, int i, int j) {
        return uint32_t(x * 4) | uint32_t(y * 2) << 8 | uint32_t(i * 2 + j) << 16 | 0xFF000000u;
    };
    std::vector<uint32_t> img(size_t(W * 4) * size_t(R * 4), 0);
    for (int y = 0; y < R * 2; y++)
        for (int x = 0; x < W * 2; x++)
            img[size_t(y) * W * 4 + size_t(x)] = colour(x / 2, y / 2, x % 2, y % 2);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W * 4, R * 4, GL_RGBA, GL_UNSIGNED_BYTE, img.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto read = [&] {
        std::vector<uint32_t> px(img.size());
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(0, 0, W * 4, R * 4, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    };
    const int spans[2] = {0, W};
    gl_dynres_inplace(fbo, W, spans, 1, 0, R, 2, 4);
    std::vector<uint32_t> px = read();
    int wrong = 0;
    for (int y = 0; y < R * 4; y++)
        for (int x = 0; x < W * 4; x++)
            wrong += px[size_t(y) * W * 4 + size_t(x)] != colour(x / 4, y / 4, (x % 4) / 2, (y % 4) / 2);
    EXPECT_EQ(wrong, 0);
    gl_dynres_inplace(fbo, W, spans, 1, 0, R, 4, 2);
    px = read();
    wrong = 0;
    for (int y = 0; y < R * 2; y++)
        for (int x = 0; x < W * 2; x++)
            wrong += px[size_t(y) * W * 4 + size_t(x)] != colour(x / 2, y / 2, x % 2, y % 2);
    EXPECT_EQ(wrong, 0);
    // Nothing happens for an empty row range or no spans.
    gl_dynres_inplace(fbo, W, spans, 0, 0, R, 2, 4);
    gl_dynres_inplace(fbo, W, spans, 1, 50, 50, 2, 4);
    EXPECT_EQ(read(), px);
    gl_fn.glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST_F(GlDynres, MaskBitsStillProtectPixelsAfterAStep) {
    rb_set_mask_bits(1, 0);
    rb_draw_flat_rect(50, 50, 20, 20, rgb15(31, 0, 0)); // mask bit set
    rb_set_mask_bits(0, 1);
    for (int level : {2, 3, 1}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(gl_dynres_step(level), 1);
        rb_draw_flat_rect(40, 40, 40, 40, rgb15(0, 31, 0));
        EXPECT_EQ(rb_vram_read(60, 60), rgb15(31, 0, 0) | 0x8000);
        EXPECT_EQ(rb_vram_read(45, 45), rgb15(0, 31, 0));
    }
    rb_set_mask_bits(0, 0);
}

// Every step records its phase times and the surfaces it replaced; a step
// while a render pass runs is deferred (counted, the level kept pending,
// the surface untouched) and the pending level is applied after the pass.
TEST_F(GlDynres, StepsCountTheirPhasesAndARunningRenderPassDefersThem) {
    const GlDynresSnapshot s0 = snap();
    ASSERT_EQ(gl_dynres_step(2), 1);
    const GlDynresSnapshot s1 = snap();
    EXPECT_EQ(s1.steps, s0.steps + 1);
    EXPECT_EQ(s1.replaced, s0.replaced + 1);
    EXPECT_EQ(s1.wide_replaced, s0.wide_replaced);  // no native-wide surface
    for (double ms : {s1.drain_ms, s1.copy_ms, s1.back_ms, s1.wide_ms}) EXPECT_GE(ms, 0.0);
    EXPECT_GE(s1.step_ms, s1.drain_ms + s1.copy_ms + s1.back_ms + s1.wide_ms - 1e-9);
    EXPECT_GT(s1.step_ms, 0.0);

    gl_render_pass_active = 1;
    EXPECT_EQ(gl_dynres_step(4), 0);
    gl_render_pass_active = 0;
    const GlDynresSnapshot s2 = snap();
    EXPECT_EQ(s2.deferred, s1.deferred + 1);
    EXPECT_EQ(s2.steps, s1.steps);
    EXPECT_EQ(s2.refused, s1.refused);
    EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    EXPECT_EQ(gl_dynres_pending(), 4);
    EXPECT_EQ(gl_dynres_apply_pending(), 1);
    EXPECT_EQ(gl_renderer_state.surface_scale, 4);
    EXPECT_EQ(gl_dynres_pending(), 0);
    EXPECT_EQ(snap().steps, s1.steps + 1);
}

} // namespace
