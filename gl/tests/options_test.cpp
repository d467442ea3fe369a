// Renderer options: their clamps; level-of-detail sampling of 3D textured
// triangles seen at a slant (the anisotropy decides whether texel rows mix);
// texture-window batching, which changes only how batches split, never the
// picture; and the widescreen ablation modes, which switch the native-wide
// drawing off in steps without touching the 4:3 picture.
#include "gl/gl_options.h"
#include "gl/gl_wide.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

#include <EGL/egl.h>

#include <tuple>

namespace {

class GlOptionsTest : public ::testing::Test {
protected:
    GlOptions saved{};
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        saved = gl_opts;
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
    }
    void TearDown() override {
        gl_texture_lod(saved.texture_lod, saved.anisotropy);
        gl_set_texture_window_batching(saved.texwin_batch);
        gl_set_ws_ablate(unsigned(saved.ws_ablate));
        gl_fmv_chroma(saved.fmv_chroma);
        gl_set_fmv_filter(unsigned(saved.fmv_filter));
        rb_set_wide_extent(0, 0);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

// The anisotropy the textured program holds, read back from GL.
int program_aniso() {
    using GetUniformiv = void (*)(GLuint, GLint, GLint *);
    auto get = reinterpret_cast<GetUniformiv>(eglGetProcAddress("glGetUniformiv"));
    GLint v = -1;
    if (get && gl_renderer_state.prog_tex && gl_uni.tex_aniso >= 0)
        get(gl_renderer_state.prog_tex, gl_uni.tex_aniso, &v);
    return v;
}

TEST_F(GlOptionsTest, SettersStoreFlagsAndClampRanges) {
    struct Lod {
        int on, aniso, want_on, want_aniso;
    } lods[] = {{1, 0, 1, 1}, {1, 17, 1, 16}, {1, 64, 1, 16}, {0, -5, 0, 1}, {7, 8, 1, 8}, {1, 16, 1, 16}};
    for (const Lod &c : lods) {
        gl_texture_lod(c.on, c.aniso);
        EXPECT_EQ(gl_texture_lod_get(), c.want_on) << c.on << "," << c.aniso;
        EXPECT_EQ(gl_texture_lod_aniso_get(), c.want_aniso) << c.on << "," << c.aniso;
        EXPECT_EQ(program_aniso(), c.want_aniso) << "u_aniso follows the option";
    }
    struct Ablate {
        unsigned mode;
        int want;
    } ablates[] = {{3, 3}, {2, 2}, {4, 0}, {1, 1}, {0xFFFFFFFFu, 0}, {0, 0}};
    for (const Ablate &c : ablates) {
        gl_set_ws_ablate(c.mode);
        EXPECT_EQ(gl_ws_ablate_get(), c.want) << c.mode;
    }
    for (const auto &[in, want] : std::vector<std::pair<int, int>>{{7, 1}, {0, 0}, {-2, 1}, {1, 1}}) {
        gl_set_texture_window_batching(in);
        EXPECT_EQ(gl_texture_window_batching_get(), want);
        gl_fmv_chroma(in);
        EXPECT_EQ(gl_fmv_chroma_get(), want);
    }
    // A movie filter past the last mode keeps the one before.
    struct Filter {
        unsigned mode;
        int want;
    } filters[] = {{2, 2}, {7, 2}, {3, 3}, {4, 3}, {0, 0}, {0xFFFFFFFFu, 0}, {1, 1}};
    for (const Filter &c : filters) {
        gl_set_fmv_filter(c.mode);
        EXPECT_EQ(gl_fmv_filter_get(), c.want) << c.mode;
    }
}

// A 15-bit page at (768, 256), 256 x 32 texels: odd columns red on even
// rows and green on odd rows, even columns blue. Drawn 32 x 32 pixels, the
// texture is squeezed 8:1 across and 1:1 down.
constexpr int kOptionsPage = 768 / 64 | 1 << 4 | 2 << 7;
constexpr uint16_t kRed = rgb15(31, 0, 0), kGreen = rgb15(0, 31, 0), kBlue = rgb15(0, 0, 31);

std::vector<uint16_t> draw_squeezed(int lod, int aniso) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    gl_texture_lod(lod, aniso);
    std::vector<uint16_t> t(256 * 32);
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 256; u++)
            t[size_t(v) * 256 + size_t(u)] = (u & 1) ? ((v & 1) ? kGreen : kRed) : kBlue;
    rb_upload(768, 256, 256, 32, t.data());
    rb_fill(0, 0, 64, 64, rgb15(2, 2, 2));
    rb_set_modulation(128, 128, 128, 1);
    // Perspective data marks the triangles as 3D surfaces.
    rb_set_vertex_w(1, 1.0f, 1.0f, 1.0f);
    rb_draw_textured_triangle(0, 0, 0, 0, 32, 0, 255, 0, 0, 32, 0, 31, 0, 0, kOptionsPage);
    rb_set_vertex_w(1, 1.0f, 1.0f, 1.0f);
    rb_draw_textured_triangle(32, 0, 255, 0, 0, 32, 0, 31, 32, 32, 255, 31, 0, 0, kOptionsPage);
    // The software rasteriser did not draw these: its copy of the flag goes.
    rb_set_vertex_w(0, 0.0f, 0.0f, 0.0f);
    std::vector<uint16_t> out(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, out.data());
    gl_test_write_vram_png("options_lod_" + std::to_string(lod) + "_aniso" + std::to_string(aniso) + ".png",
                           out.data(), 0, 0, 48, 48);
    return out;
}

struct Census {
    int pure = 0;      // one of the three texel colours
    int mixed_rg = 0;  // red and green together: texel rows blended
    int blended = 0;   // neither pure nor with both red and green
};

Census census(const std::vector<uint16_t> &v) {
    Census c;
    for (int y = 2; y < 30; y++)
        for (int x = 2; x < 30; x++) {
            const uint16_t p = v[size_t(y) * 1024 + size_t(x)] & 0x7FFF;
            const int r = p & 31, g = (p >> 5) & 31;
            if (p == kRed || p == kGreen || p == kBlue)
                c.pure++;
            else if (r > 0 && g > 0)
                c.mixed_rg++;
            else
                c.blended++;
        }
    return c;
}

TEST_F(GlOptionsTest, TextureLodAveragesAlongTheFootprintUpToTheAnisotropy) {
    const int total = 28 * 28;
    // Off: every pixel is one texel.
    const Census off = census(draw_squeezed(0, 16));
    EXPECT_EQ(off.pure, total);
    // Sixteen taps along the squeezed axis: each pixel is the mean of its own
    // texel row (red or green with blue), rows never mix.
    const Census along = census(draw_squeezed(1, 16));
    EXPECT_EQ(along.mixed_rg, 0);
    EXPECT_GT(along.blended, total * 9 / 10);
    // One tap: an 8 x 8 box, which takes in both kinds of row.
    const Census box = census(draw_squeezed(1, 1));
    EXPECT_GT(box.mixed_rg, total * 9 / 10);
    // A sprite is a 2D draw and never takes the level-of-detail path.
    gl_texture_lod(1, 16);
    rb_set_modulation(128, 128, 128, 1);
    rb_draw_textured_rect(100, 0, 32, 8, 0, 0, 0, 0, kOptionsPage);
    std::vector<uint16_t> out(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, out.data());
    for (int x = 100; x < 132; x++)
        EXPECT_EQ(out[size_t(x)] & 0x7FFF, (x & 1) ? kRed : kBlue) << x;
}

// Textured triangles under two texture windows, alternating.
void window_ops(int check_mask) {
    std::vector<uint16_t> t(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            t[size_t(v) * 64 + size_t(u)] = uint16_t(rgb15((u * 3) & 31, (v * 5) & 31, ((u ^ v) * 7) & 31) | 0x0001);
    rb_upload(640, 0, 64, 64, t.data());
    rb_fill(0, 0, 320, 80, rgb15(3, 3, 3));
    rb_set_modulation(128, 128, 128, 1);
    rb_set_mask_bits(0, check_mask);
    const int page = 640 / 64 | 2 << 7;
    for (int i = 0; i < 6; i++) {
        rb_set_texture_window((i & 1) ? (0x1Fu | 0x1Fu << 5 | 2u << 10 | 1u << 15) : 0u);
        const int x = 10 + i * 40;
        rb_draw_textured_triangle(x, 10, 0, 0, x + 36, 14, 60, 4, x + 6, 60, 8, 56, 0, 0, page);
    }
    rb_set_texture_window(0);
    rb_set_mask_bits(0, 0);
}

TEST_F(GlOptionsTest, TextureWindowBatchingChangesOnlyTheBatchSplits) {
    struct Case {
        int batching, check_mask;
        uint64_t want_window_splits;
    } cases[] = {{0, 0, 5}, {1, 0, 0}, {1, 1, 5}, {0, 1, 5}};
    std::vector<uint16_t> first;
    for (const Case &c : cases) {
        gl_set_texture_window_batching(c.batching);
        const uint64_t before = gl_renderer_state.split_counts[5];
        const GlRun r = gl_test_compare([&] { window_ops(c.check_mask); }, 1, false);
        EXPECT_EQ(gl_renderer_state.split_counts[5] - before, c.want_window_splits)
            << "batching " << c.batching << " check-mask " << c.check_mask;
        EXPECT_EQ(r.differing(), 0) << "the software rasteriser's picture, batching " << c.batching << " check-mask "
                                    << c.check_mask;
        if (first.empty())
            first = r.gl;
        else
            EXPECT_EQ(r.gl, first);
    }
    gl_test_write_vram_png("options_texture_windows.png", first.data(), 0, 0, 260, 70);
}

// The display at x 0 shown 426 wide with margins of 53; one triangle
// reaching into the left margin.
constexpr int kW = 426, kM = 53;

struct WideResult {
    std::vector<uint16_t> vram, wide;
};

WideResult wide_draw(unsigned ablate) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    gl_set_ws_ablate(0);
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(0);
    rb_fill(0, 0, 320, 240, rgb15(4, 8, 14));
    rb_wide_fill_rows(0, 0, 240, rgb15(4, 8, 14));
    rb_set_draw_area(0, 0, 319, 239);
    gl_set_ws_ablate(ablate);
    rb_draw_flat_triangle(-45, 20, 120, 40, 10, 150, rgb15(31, 20, 0));
    // Rows filled across the surface after the triangle (only below it).
    rb_wide_fill_rows(0, 200, 20, rgb15(0, 31, 0));
    WideResult r;
    r.vram.assign(1024 * 512, 0);
    rb_vram_transfer_out(0, 0, 1024, 512, r.vram.data());
    const int s = rb_get_scale();
    std::vector<uint32_t> px(size_t(kW * s) * size_t(512 * s));
    if (rb_render_wide_display(px.data(), kW * s * 4, 0, 0, 512) > 0) {
        r.wide.resize(px.size());
        for (size_t i = 0; i < px.size(); i++)
            r.wide[i] = uint16_t(((px[i] >> 19) & 31) | ((px[i] >> 11) & 31) << 5 | ((px[i] >> 3) & 31) << 10);
    }
    gl_set_ws_ablate(0);
    rb_set_wide_extent(0, 0);
    return r;
}

TEST_F(GlOptionsTest, WidescreenAblationSwitchesTheWideDrawingOffInSteps) {
    const WideResult normal = wide_draw(0);
    ASSERT_EQ(normal.wide.size(), size_t(kW) * 512);
    auto wide_at = [](const WideResult &r, int x, int y) { return r.wide[size_t(y) * kW + size_t(x)]; };
    // The triangle's part left of the 4:3 area lands in the margin.
    const int mx = kM - 20, my = 60;
    ASSERT_EQ(wide_at(normal, mx, my), rgb15(31, 20, 0));
    ASSERT_EQ(wide_at(normal, 5, 210), rgb15(0, 31, 0));
    struct Case {
        unsigned mode;
        bool triangle_in_margin, rows_filled;
    } cases[] = {{1, false, false}, {2, false, true}, {3, false, true}, {9, true, true}};
    for (const Case &c : cases) {
        const WideResult r = wide_draw(c.mode);
        EXPECT_EQ(r.vram, normal.vram) << "mode " << c.mode << ": the 4:3 picture is never touched";
        ASSERT_EQ(r.wide.size(), normal.wide.size());
        EXPECT_EQ(wide_at(r, mx, my), c.triangle_in_margin ? rgb15(31, 20, 0) : rgb15(4, 8, 14)) << c.mode;
        EXPECT_EQ(wide_at(r, 5, 210), c.rows_filled ? rgb15(0, 31, 0) : rgb15(4, 8, 14)) << c.mode;
    }
}

// Accurate blending is a setting: a pipeline made again (a new context)
// keeps the value, and its programs draw with it (white is 255 in the k/31
// basis, 248 with accurate blending).
TEST_F(GlOptionsTest, AccurateBlendingSurvivesANewPipeline) {
    auto white_rect_red = [] {
        gl_test_reset_gpu();
        rb_draw_flat_rect(8, 8, 4, 4, rgb15(31, 31, 31));
        uint32_t px[16] = {};
        int w = 0, h = 0;
        EXPECT_EQ(gl_read_scaled_rect(8, 8, 4, 4, px, 16, 16, &w, &h), 16);
        return int((px[5] >> 16) & 0xFF);
    };
    EXPECT_EQ(white_rect_red(), 248);
    for (int accurate : {0, 1}) {
        gl_settings.accurate_blending = accurate;
        gl_shutdown();
        ASSERT_EQ(gl_context_create(nullptr), 1);
        EXPECT_EQ(gl_settings.accurate_blending, accurate);
        rb_select_backend(RB_KIND_OPENGL);
        EXPECT_EQ(white_rect_red(), accurate ? 248 : 255) << accurate;
    }
}

// The dithering mode is a setting as well: switched off (or to window
// dithering), it stays so when the pipeline is made again.
TEST_F(GlOptionsTest, DitherModeSurvivesANewPipeline) {
    for (int mode : {0, 2, 1}) {
        gl_settings.dither_mode = mode;
        gl_shutdown();
        ASSERT_EQ(gl_context_create(nullptr), 1);
        EXPECT_EQ(gl_settings.dither_mode, mode);
        rb_select_backend(RB_KIND_OPENGL);
    }
}

// The settings are a record of their own: a pipeline made again draws with
// the scale and dual rasterisation chosen before and keeps the precision
// depth test's choices, while what belonged to the old pipeline (its
// primitive and coherence counts) starts over.
TEST_F(GlOptionsTest, SettingsOutliveAPipelineWhoseOwnStateStartsOver) {
    const GlRendererSettings before = gl_settings;
    rb_draw_flat_rect(8, 8, 4, 4, rgb15(31, 0, 0));
    ASSERT_GT(gl_renderer_state.prims_total, 0u);
    ASSERT_GT(gl_coh_total(), 0u);
    gl_set_requested_scale(2);
    gl_set_cpu_auth_dual(1);
    gl_set_pgxp_depth(1);
    gl_set_pgxp_depth_threshold(1234.0f);
    gl_shutdown();
    ASSERT_EQ(gl_context_create(nullptr), 1);
    rb_select_backend(RB_KIND_OPENGL);
    EXPECT_EQ(gl_renderer_state.effective_scale, 2) << "the new pipeline's surfaces are made at the requested scale";
    EXPECT_EQ(gl_gpu_authority(), 0) << "with dual rasterisation the CPU copy stays the authority";
    EXPECT_EQ(gl_pgxp_flag_get(), 1);
    EXPECT_EQ(gl_settings.depth_threshold, 1234.0f);
    EXPECT_EQ(gl_renderer_state.prims_total, 0u);
    EXPECT_EQ(gl_coh_total(), 0u);
    EXPECT_EQ(gl_renderer_state.depth_tolerance, -1.0f);
    EXPECT_EQ(gl_renderer_state.depth_clear_pending, 1);
    // Back to the settings the other tests draw with (the depth switch
    // through its setter, which also drops its wish for precise vertices).
    gl_set_pgxp_depth(0);
    gl_settings = before;
    gl_shutdown();
    ASSERT_EQ(gl_context_create(nullptr), 1);
}

// Dynamic resolution starts with a new pipeline only where a step can run:
// allowed, at 2x or more, and not under dual rasterisation, whose CPU copy
// keeps the surface it was made with.
TEST_F(GlOptionsTest, ANewPipelineOffersDynamicResolutionOnlyWithoutDualRaster) {
    const GlRendererSettings before = gl_settings;
    for (int dual : {0, 1}) {
        SCOPED_TRACE(dual);
        gl_settings.requested_scale = 2;
        gl_settings.dynres_allowed = 1;
        gl_settings.dual_raster = dual;
        gl_shutdown();
        testing::internal::CaptureStdout();
        ASSERT_EQ(gl_context_create(nullptr), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        rb_select_backend(RB_KIND_OPENGL);
        EXPECT_EQ(gl_renderer_state.dynres_ceiling, dual ? 0 : 2);
        EXPECT_EQ(out.find("quorvanix: GL dynamic resolution: levels 1x..2x") != std::string::npos, dual == 0) << out;
    }
    gl_settings = before;
    gl_shutdown();
    ASSERT_EQ(gl_context_create(nullptr), 1);
    rb_select_backend(RB_KIND_OPENGL);
    gl_renderer_state.dynres_ceiling = 0;
}

}  // namespace
