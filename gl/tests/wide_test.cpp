// Native-wide surfaces on OpenGL against the software rasteriser's wide
// surfaces: the same backend operations (extent, view, selection, clears,
// copies between surfaces, primitives reaching into the margins) must leave
// the same wide picture, pixel for pixel at 1x, on the direct table and
// through the render thread; at 2x polygons may differ along their edges by
// the measured count stated per case. The 4:3 VRAM stays as it is without
// wide surfaces. Also the surface limits, the aspect clamp and the
// placement tests.
#include "gl/gl_hires.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

#include <array>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

// A 320-wide display at x 0 (and a second buffer at x 320) shown at 16:9:
// surfaces 426 wide with margins of 53.
constexpr int kW = 426, kM = 53;

void textures() {
    std::vector<uint16_t> page(64 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++) {
            uint16_t w = 0;
            for (int n = 0; n < 4; n++) {
                const int u = x * 4 + n;
                w |= uint16_t((((u / 4) ^ (y / 4)) & 15) << (n * 4));
            }
            page[size_t(y) * 64 + size_t(x)] = w;
        }
    rb_upload(640, 0, 64, 256, page.data());
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; i++)
        clut[size_t(i)] = uint16_t(rgb15((i * 7) & 31, (i * 13) & 31, (i * 5) & 31) | (i % 3 == 0 ? 0x8000 : 0));
    clut[0] = 0;
    rb_upload(0, 480, 16, 1, clut.data());
}

// The common start: textures, the display buffer's background, the wide
// extent and the display at x 0 selected with its rows cleared.
void wide_start(int display_x = 0) {
    textures();
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(display_x);
    rb_fill(display_x, 0, 320, 240, rgb15(4, 8, 14));
    rb_wide_fill_rows(display_x, 0, 240, rgb15(4, 8, 14));
    rb_set_draw_area(display_x, 0, display_x + 319, 239);
}

void ops_flat_and_shaded() {
    wide_start();
    rb_draw_flat_triangle(-40, 10, 60, 30, 10, 120, rgb15(31, 20, 0));
    rb_draw_shaded_triangle(280, 50, rgb24(255, 0, 0), 365, 90, rgb24(0, 255, 0), 300, 200, rgb24(0, 0, 255));
}

void ops_dithered() {
    wide_start();
    rb_set_dither(1);
    rb_draw_shaded_triangle(-50, 0, rgb24(10, 60, 200), 370, 20, rgb24(200, 90, 13), 150, 230, rgb24(77, 140, 40));
    rb_set_dither(0);
}

void ops_textured() {
    wide_start();
    rb_set_modulation(128, 128, 128, 0);
    rb_draw_textured_triangle(-45, 20, 0, 0, 100, 40, 120, 10, 0, 160, 10, 140, 0, 480, tpage(10, 0, 0));
    rb_set_modulation(200, 90, 140, 0);
    rb_draw_shaded_textured_triangle(250, 100, 0, 0, rgb24(255, 128, 0), 372, 130, 100, 20, rgb24(60, 200, 90), 270,
                                     235, 30, 120, rgb24(128, 128, 255), 0, 480, tpage(10, 0, 0), 0);
}

void ops_rects() {
    wide_start();
    rb_set_modulation(128, 128, 128, 0);
    rb_draw_textured_rect(-30, 40, 64, 48, 8, 8, 0, 480, tpage(10, 0, 0));
    rb_draw_textured_rect(300, 150, 70, 40, 20, 30, 0, 480, tpage(10, 0, 0));
    rb_draw_flat_rect(-20, 200, 60, 10, rgb15(0, 31, 0));
    // Over the whole 4:3 band: the whole surface width.
    rb_draw_flat_rect(0, 220, 320, 8, rgb15(31, 31, 31));
}

void ops_wide_lines() {
    wide_start();
    rb_draw_flat_line(-40, 5, 360, 70, rgb24(255, 255, 0));
    rb_draw_shaded_line(340, 10, rgb24(0, 255, 255), -30, 230, rgb24(255, 0, 255));
}

void ops_semi() {
    wide_start();
    rb_draw_flat_rect(-40, 0, 420, 100, rgb15(20, 10, 5));
    for (int mode = 0; mode < 4; mode++) {
        rb_set_semi_transparency(1, mode);
        rb_draw_flat_triangle(-50 + mode * 10, 10 + mode * 20, 360, 20 + mode * 15, 100, 90, rgb15(9, 25, 14));
        rb_draw_shaded_triangle(300, 5 + mode * 20, rgb24(200, 30, 90), 372, 60, rgb24(30, 200, 90), 280, 90,
                                rgb24(90, 30, 200));
    }
    rb_set_semi_transparency(0, 0);
}

// A second buffer at x 320 with its own surface; its picture copied into
// the first one, modulated and blended.
void ops_two_buffers_and_copy() {
    wide_start(320);
    rb_draw_shaded_triangle(280, 20, rgb24(255, 60, 0), 690, 60, rgb24(0, 80, 255), 400, 200, rgb24(40, 255, 40));
    wide_start(0);
    rb_draw_flat_triangle(-50, 0, 370, 0, 160, 100, rgb15(2, 30, 10));
    rb_wide_copy_rect(320, 300, 10, -40, 120, 200, 80, 128, 128, 128, 0, -1);
    rb_wide_copy_rect(320, 280, 30, 200, 160, 160, 60, 200, 100, 64, 0, 1);
    rb_wide_copy_rect(320, 280, 30, 40, 170, 60, 40, 0, 0, 0, 1, -1);
}

// Margins cleared on their own; a narrower draw area keeps rows out; a view
// with a shift and insets moves and trims the wide draws.
void ops_margins_and_view() {
    wide_start();
    rb_draw_flat_triangle(-50, 0, 370, 0, 160, 230, rgb15(31, 0, 12));
    rb_wide_clear_margins(0, 20, 100, rgb15(0, 0, 31), 1);
    rb_wide_clear_margins(0, 60, 100, rgb15(0, 31, 31) | 0x8000, 2);
    rb_set_draw_area(0, 130, 319, 180);
    rb_set_wide_view(1, 7, 10, 20);
    rb_draw_shaded_triangle(-60, 100, rgb24(255, 255, 0), 380, 120, rgb24(0, 0, 255), 150, 210, rgb24(255, 0, 0));
    rb_set_wide_view(0, 0, 0, 0);
}

void ops_mask() {
    wide_start();
    rb_set_mask_bits(1, 0);
    rb_draw_flat_triangle(-40, 20, 120, 20, 40, 140, rgb15(31, 31, 0));
    rb_set_mask_bits(0, 1);
    rb_draw_flat_rect(-50, 60, 420, 40, rgb15(0, 10, 31));
    rb_set_mask_bits(0, 0);
}

struct WideCase {
    const char *name;
    void (*ops)();
    int max_at_2x; // pixels whose 2x value may differ along polygon edges (measured: 60 to 300)
    // Dithering follows the native pixel at every scale on OpenGL and the
    // scaled pixel in the software rasteriser: at 2x the blocks' top-left
    // pixels are compared with the 1x picture instead.
    bool blocks_at_2x = false;
};

const WideCase kWideCases[] = {
    {"flat_and_shaded", ops_flat_and_shaded, 150},
    // The 2x colour walk against the 1x picture, both dithered: measured
    // 436 pixels beyond the shading tolerance on llvmpipe.
    {"dithered", ops_dithered, 500, true},
    // The software rasteriser walks the texels along its 2x rows and spans,
    // each row's edge values at the span's end pixels; GL interpolates from
    // the true edges: measured 18691 pixels of the two triangles' noisy
    // texels are a neighbour's on llvmpipe.
    {"textured", ops_textured, 19500},
    {"rects", ops_rects, 0},
    {"lines", ops_wide_lines, 0},
    {"semi", ops_semi, 500},
    {"two_buffers_and_copy", ops_two_buffers_and_copy, 150},
    {"margins_and_view", ops_margins_and_view, 200},
    {"mask", ops_mask, 0},
};

// The wide picture of display_x as 15-bit colours (mask bit not shown).
std::vector<uint16_t> wide15(int display_x, int *width) {
    const int s = rb_get_scale();
    const int w = kW * s;
    std::vector<uint32_t> px(size_t(w) * size_t(512 * s));
    *width = 0;
    if (rb_render_wide_display(px.data(), w * 4, display_x, 0, 512) <= 0)
        return {};
    std::vector<uint16_t> out(px.size());
    for (size_t i = 0; i < px.size(); i++)
        out[i] = uint16_t(((px[i] >> 19) & 31) | ((px[i] >> 11) & 31) << 5 | ((px[i] >> 3) & 31) << 10);
    *width = w;
    return out;
}

void write_png(const std::string &name, const std::vector<uint16_t> &p, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        const uint32_t c = sw_pixel_to_rgb32(p[i]);
        rgb[i * 3] = uint8_t(c >> 16);
        rgb[i * 3 + 1] = uint8_t(c >> 8);
        rgb[i * 3 + 2] = uint8_t(c);
    }
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

struct WideRun {
    std::vector<uint16_t> soft_wide, gl_wide, soft_vram, gl_vram;
    int width = 0;
};

WideRun run_both(void (*ops)(), int scale, bool render_thread, int soft_scale) {
    WideRun r;
    rb_select_backend(RB_KIND_SOFTWARE);
    sw_set_scale(soft_scale);
    gl_test_reset_gpu();
    ops();
    r.soft_vram.assign(gpu_vram_array, gpu_vram_array + 1024 * 512);
    int w = 0;
    r.soft_wide = wide15(0, &w);
    rb_set_wide_extent(0, 0);
    sw_set_scale(1);

    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(scale);
    gl_test_reset_gpu();
    if (render_thread) {
        EXPECT_EQ(gl_render_thread_start(2), 1);
    }
    ops();
    if (render_thread)
        gl_render_thread_frame();
    r.gl_wide = wide15(0, &r.width);
    r.gl_vram.assign(1024 * 512, 0);
    rb_vram_transfer_out(0, 0, 1024, 512, r.gl_vram.data());
    rb_set_wide_extent(0, 0);
    if (render_thread)
        gl_render_thread_stop_restore();
    rb_select_backend(RB_KIND_SOFTWARE);
    EXPECT_EQ(w * scale, r.width * soft_scale);
    return r;
}

int differing(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, bool shading_tolerance = false) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += shading_tolerance ? gl_test_shading_differs(a[i], b[i]) : a[i] != b[i];
    return n;
}

class GlWide : public ::testing::TestWithParam<std::tuple<WideCase, int, bool>> {
protected:
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL context";
    }
};

TEST_P(GlWide, WidePictureMatchesTheSoftwareRasteriser) {
    const auto &[c, scale, rt] = GetParam();
    const int soft_scale = c.blocks_at_2x ? 1 : scale;
    const WideRun r = run_both(c.ops, scale, rt, soft_scale);
    ASSERT_EQ(r.width, kW * scale);
    ASSERT_FALSE(r.gl_wide.empty());
    int n = 0;
    if (soft_scale == scale) {
        ASSERT_EQ(r.soft_wide.size(), r.gl_wide.size());
        // Above 1x with the shading tolerance (gl_test_shading_differs).
        n = differing(r.soft_wide, r.gl_wide, scale > 1);
    } else {
        ASSERT_EQ(r.soft_wide.size() * size_t(scale * scale), r.gl_wide.size());
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < kW; x++)
                n += gl_test_shading_differs(r.soft_wide[size_t(y) * kW + size_t(x)],
                                             r.gl_wide[size_t(y * scale) * size_t(r.width) + size_t(x * scale)]);
    }
    std::printf("%s at %dx: %d pixels differ\n", c.name, scale, n);
    if (scale == 1) {
        EXPECT_EQ(n, 0) << c.name;
        // The 4:3 picture is drawn as without wide surfaces.
        EXPECT_EQ(differing(r.soft_vram, r.gl_vram), 0) << c.name;
    } else {
        EXPECT_LE(n, c.max_at_2x) << c.name;
    }
    if (!rt) {
        write_png(std::string("gl_wide_") + c.name + "_" + std::to_string(scale) + "x.png", r.gl_wide, r.width,
                  240 * scale);
        if (n) {
            write_png(std::string("gl_wide_") + c.name + "_" + std::to_string(scale) + "x_soft.png", r.soft_wide,
                      kW * soft_scale, 240 * soft_scale);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GlWide,
                         ::testing::Combine(::testing::ValuesIn(kWideCases), ::testing::Values(1, 2),
                                            ::testing::Values(false, true)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "x" +
                                    (std::get<2>(info.param) ? "_thread" : "");
                         });

class GlWideState : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL context";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
    }
    void TearDown() override {
        rb_set_wide_extent(0, 0);
        gl_set_wide_fast(0);
        gl_wide_set_backdrop_stretch(1, 0, 0, 24, 1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

// A wide view set again unchanged flushes no batch; a changed one does.
TEST_F(GlWideState, AnUnchangedViewFlushesNothing) {
    rb_set_wide_extent(kW, kM);
    rb_set_wide_view(1, 4, 2, 3);
    auto flushes = [] { return gl_renderer_state.untextured_flushes + gl_renderer_state.textured_flushes; };
    rb_draw_flat_triangle(10, 10, 60, 10, 10, 60, rgb15(31, 0, 0));
    const uint64_t f0 = flushes();
    rb_set_wide_view(1, 4, 2, 3);
    rb_set_wide_view(1, 4, -5, 3); // a negative inset is 0: changed
    EXPECT_GT(flushes(), f0);
    rb_draw_flat_triangle(10, 10, 60, 10, 10, 60, rgb15(31, 0, 0));
    const uint64_t f1 = flushes();
    rb_set_wide_view(1, 4, 0, 3);
    EXPECT_EQ(flushes(), f1) << "the same view, normalised, changed nothing";
    rb_set_wide_view(0, 9, 9, 9); // inactive: the other three are 0
    const uint64_t f2 = flushes();
    rb_draw_flat_triangle(10, 10, 60, 10, 10, 60, rgb15(31, 0, 0));
    rb_set_wide_view(0, 0, 0, 0);
    EXPECT_EQ(flushes(), f2);
}

// Margins: cleared to their colour, the centre band untouched, only the
// sides asked for; with 2M >= W nothing is cleared.
TEST_F(GlWideState, MarginClearsTouchOnlyTheirColumnsAndRows) {
    rb_set_wide_extent(kW, kM);
    rb_wide_fill_rows(0, 0, 512, rgb15(10, 10, 10));
    rb_wide_clear_margins(0, 100, 50, rgb15(31, 0, 0), 3);
    int w = 0;
    std::vector<uint16_t> p = wide15(0, &w);
    ASSERT_EQ(w, kW);
    auto at = [&](int x, int y) { return p[size_t(y) * size_t(w) + size_t(x)]; };
    for (const auto &[x, y, want] : std::vector<std::tuple<int, int, uint16_t>>{
             {0, 100, rgb15(31, 0, 0)},
             {kM - 1, 149, rgb15(31, 0, 0)},
             {kM, 120, rgb15(10, 10, 10)},
             {kW - kM - 1, 120, rgb15(10, 10, 10)},
             {kW - kM, 120, rgb15(31, 0, 0)},
             {kW - 1, 100, rgb15(31, 0, 0)},
             {0, 99, rgb15(10, 10, 10)},
             {kW - 1, 150, rgb15(10, 10, 10)},
         })
        EXPECT_EQ(at(x, y), want) << x << "," << y;
    // Left side only.
    rb_wide_clear_margins(0, 0, 10, rgb15(0, 31, 0), 1);
    p = wide15(0, &w);
    EXPECT_EQ(at(0, 5), rgb15(0, 31, 0));
    EXPECT_EQ(at(kW - 1, 5), rgb15(10, 10, 10));
    // Margins as wide as the surface: nothing.
    rb_set_wide_extent(100, 50);
    rb_wide_fill_rows(0, 0, 512, rgb15(3, 3, 3));
    rb_wide_clear_margins(0, 0, 512, rgb15(31, 31, 31), 3);
    std::vector<uint32_t> px(100 * 512);
    ASSERT_EQ(rb_render_wide_display(px.data(), 400, 0, 0, 512), 100 * 512);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x181818u);
    EXPECT_EQ(px[0] >> 24, 0xFFu) << "alpha is forced opaque";
}

// Read-back rows past the surface are not returned; unknown display
// positions and a fifth surface get nothing.
TEST_F(GlWideState, ReadBackLimitsAndSlots) {
    rb_set_wide_extent(kW, kM);
    std::vector<uint32_t> px(size_t(kW) * 512);
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4, 0, 0, 10), 0) << "no surface yet";
    for (int x : {0, 100, 200, 300})
        rb_wide_fill_rows(x, 0, 512, rgb15(1, 2, 3));
    rb_wide_fill_rows(400, 0, 512, rgb15(1, 2, 3));
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4, 400, 0, 10), 0) << "four slots only";
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4, 300, 500, 40), kW * 12) << "rows 500..511 only";
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4, 300, 512, 40), 0);
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4 - 4, 300, 0, 1), 0) << "rows too short";
    int w = 0, h = 0;
    EXPECT_EQ(rb_wide_dump_full(px.data(), int(px.size()), &w, &h, 100), kW * 512);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(rb_wide_dump_full(px.data(), kW * 10 + 5, &w, &h, 100), kW * 10) << "capacity limits the rows";
    EXPECT_EQ(h, 10);
    // A new width frees every surface.
    rb_set_wide_extent(kW + 2, kM + 1);
    EXPECT_EQ(rb_render_wide_display(px.data(), (kW + 2) * 4, 0, 0, 1), 0);
}

// A surface past the GPU limit is refused once with the message and the
// display is then shown 4:3.
TEST_F(GlWideState, SurfacePastTheGpuLimitIsRefusedOnceWithItsMessage) {
    const int saved = gl_renderer_state.gpu_limit;
    gl_renderer_state.gpu_limit = 400;
    rb_set_wide_extent(kW, kM);
    testing::internal::CaptureStdout();
    rb_select_wide_surface(0);
    rb_select_wide_surface(0);
    const std::string out = testing::internal::GetCapturedStdout();
    gl_renderer_state.gpu_limit = saved;
    EXPECT_NE(out.find("quorvanix: GL native-wide surface 426x512 at 1x exceeds the GPU limit 400; presenting 4:3\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("exceeds", out.find("exceeds") + 1), std::string::npos) << "printed once";
    EXPECT_EQ(gl_wide_current(), 0);
    std::vector<uint32_t> px(size_t(kW) * 512);
    EXPECT_EQ(rb_render_wide_display(px.data(), kW * 4, 0, 0, 512), 0);
}

TEST_F(GlWideState, AspectClampFollowsTheGpuLimit) {
    GlRendererState &g = gl_renderer_state;
    const int saved_limit = g.gpu_limit, saved_scale = g.surface_scale, saved_ceiling = g.dynres_ceiling;
    struct Row {
        int limit, scale, a, num, den;
        int changed, want_num, want_den;
    };
    for (const Row &r : std::vector<Row>{
             {8192, 8, 320, 32, 9, 0, 32, 9},   // 854 x 8 fits
             {8192, 16, 320, 32, 9, 1, 511, 240}, // 512 wide at most
             {8192, 32, 320, 16, 9, 1, 4, 3},   // 512 x 32 rows do not fit: 4:3
             {8192, 4, 320, 4, 3, 0, 4, 3},     // not wider
             {0, 16, 320, 32, 9, 0, 32, 9},     // no limit known
         }) {
        g.gpu_limit = r.limit;
        g.surface_scale = r.scale;
        g.dynres_ceiling = 0;
        int num = r.num, den = r.den;
        EXPECT_EQ(gl_wide_aspect_clamp(r.a, &num, &den), r.changed) << r.scale;
        EXPECT_EQ(num, r.want_num) << r.scale;
        EXPECT_EQ(den, r.want_den) << r.scale;
    }
    g.gpu_limit = saved_limit;
    g.surface_scale = saved_scale;
    g.dynres_ceiling = saved_ceiling;
}

TEST_F(GlWideState, CentreTestAndBackdropCandidates) {
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(0);
    const int inside[2] = {0, 319}, edge[2] = {0, 320};
    EXPECT_EQ(gl_wide_centre_test(inside, 2), 0) << "only on the fast path";
    gl_set_wide_fast(1);
    EXPECT_EQ(gl_wide_centre_test(inside, 2), 1);
    EXPECT_EQ(gl_wide_centre_test(edge, 2), 0);
    const float verts[2 * 6] = {0.0f, 0, 0, 0, 0, 0, 319.5f, 0, 0, 0, 0, 0};
    EXPECT_EQ(gl_wide_centre_test_floats(verts, 2, 6), 0) << "319.5 rounds up to 320";
    rb_set_wide_view(1, 0, 0, 0);
    EXPECT_EQ(gl_wide_centre_test(inside, 2), 0) << "a wide view draws everything";
    rb_set_wide_view(0, 0, 0, 0);

    gl_wide_set_backdrop_stretch(1, 0, 0, 24, 0);
    const int near[3] = {-20, 340, 100}, far[3] = {-30, 340, 100}, line[2] = {-20, 340};
    EXPECT_EQ(gl_backdrop_candidate(near, 3, 0), 1);
    EXPECT_EQ(gl_backdrop_candidate(far, 3, 0), 0);
    EXPECT_EQ(gl_backdrop_candidate(line, 2, 0), 0) << "lines are never candidates";
    EXPECT_EQ(gl_backdrop_candidate(line, 2, 1), 1) << "unless asked exactly";
    gl_wide_set_backdrop_stretch(0, 0, 0, 24, 0);
    EXPECT_EQ(gl_backdrop_candidate(near, 3, 0), 0) << "stretch off";
    // Stretch parameters: W / centre width about the band's middle, the
    // override in percent, negated for the negative stretch.
    gl_wide_set_backdrop_stretch(1, 0, 0, 24, 1);
    float sc = 0, centre = 0;
    gl_wide_stretch_params(1, &sc, &centre);
    EXPECT_FLOAT_EQ(sc, 426.0f / 320.0f);
    EXPECT_FLOAT_EQ(centre, 160.0f);
    gl_wide_stretch_params(0, &sc, &centre);
    EXPECT_FLOAT_EQ(sc, 1.0f);
    gl_wide_set_backdrop_stretch(1, 150, 120, 24, 1);
    gl_wide_stretch_params(1, &sc, &centre);
    EXPECT_FLOAT_EQ(sc, 1.5f);
    gl_wide_stretch_params(2, &sc, &centre);
    EXPECT_FLOAT_EQ(sc, -1.2f);
}

// On the fast path the centre band is refreshed from the 4:3 surface when
// the wide picture is read; the margins keep what they had.
TEST_F(GlWideState, FastPathCopiesTheCentreBandOnly) {
    gl_set_wide_fast(1);
    rb_set_wide_extent(kW, kM);
    rb_wide_fill_rows(0, 0, 512, rgb15(0, 0, 20));
    rb_fill(0, 0, 320, 240, rgb15(25, 5, 5));
    int w = 0;
    const std::vector<uint16_t> p = wide15(0, &w);
    ASSERT_EQ(w, kW);
    EXPECT_EQ(p[size_t(10) * kW + size_t(kM)], rgb15(25, 5, 5));
    EXPECT_EQ(p[size_t(10) * kW + size_t(kM + 319)], rgb15(25, 5, 5));
    EXPECT_EQ(p[size_t(10) * kW + size_t(kM - 1)], rgb15(0, 0, 20));
    EXPECT_EQ(p[size_t(10) * kW + size_t(kM + 320)], rgb15(0, 0, 20));
}

// Above 1x a batch's native-wide draw waits as a record and reaches the
// wide surface before anything reads it; a batch inside the 4:3 band on the
// fast path needs none.
TEST_F(GlWideState, WideDrawsAboveNativeScaleAreQueuedUntilTheSurfaceIsRead) {
    if (!gl_wide_queue_switch())
        GTEST_SKIP() << "PSX_GL_WIDE_QUEUE is off";
    gl_set_internal_scale_live(2);
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(0);
    rb_wide_fill_rows(0, 0, 512, rgb15(0, 0, 20));
    const uint64_t before = gl_hires_counters().wide_records;
    rb_draw_flat_triangle(-40, 10, 60, 30, 10, 120, rgb15(31, 20, 0));
    gl_flush_batches(0);
    EXPECT_EQ(gl_hires_counters().wide_records, before + 1);
    EXPECT_EQ(gl_hires_pending(), 1);
    int w = 0;
    const std::vector<uint16_t> p = wide15(0, &w);
    EXPECT_EQ(gl_hires_pending(), 0);
    ASSERT_EQ(w, kW * 2);
    // Inside the triangle, in the left margin (VRAM x -10 is wide x kM - 10).
    EXPECT_EQ(p[size_t(2 * 40) * size_t(w) + size_t(2 * (kM - 10))], rgb15(31, 20, 0));
    EXPECT_EQ(p[size_t(2 * 300) * size_t(w) + size_t(2 * (kM - 10))], rgb15(0, 0, 20));
    // Inside the band on the fast path: no wide draw at all.
    gl_set_wide_fast(1);
    rb_draw_flat_triangle(100, 10, 200, 30, 150, 120, rgb15(1, 31, 0));
    gl_flush_batches(0);
    EXPECT_EQ(gl_hires_counters().wide_records, before + 1);
    EXPECT_EQ(gl_hires_pending(), 0);
    rb_end_wide_surface();
}

int probe_untagged = 0, probe_width = 0, probe_surface = 0;

// While the render thread runs, the widescreen layer's state travels with
// the operations (only when it changed) and the thread answers from it.
TEST_F(GlWideState, RenderThreadAnswersFromTheRecordedWidescreenState) {
    GlWideProbes probes{};
    probes.untagged_option = [] { return probe_untagged; };
    probes.wide_width = [] { return probe_width; };
    probes.surface_option = [] { return probe_surface; };
    gl_wide_set_probes(probes);
    probe_untagged = 0, probe_width = 0, probe_surface = 1;
    ASSERT_EQ(gl_render_thread_start(2), 1);
    const uint64_t first = gl_wide_state_records();
    rb_set_dither(0);
    EXPECT_EQ(gl_wide_state_records(), first) << "no native-wide extent yet";
    rb_set_wide_extent(kW, kM);
    rb_set_dither(0);
    const uint64_t sent = gl_wide_state_records();
    EXPECT_GT(sent, first);
    rb_set_dither(0);
    rb_set_dither(0);
    EXPECT_EQ(gl_wide_state_records(), sent) << "unchanged state is not sent again";
    probe_untagged = 1;
    probe_width = 560;
    rb_set_dither(0);
    EXPECT_EQ(gl_wide_state_records(), sent + 1);
    gl_render_thread_frame();
    // Draining the ring hands the context over with every record replayed.
    gl_sync_cpu();
    int state[3] = {-1, -1, -1};
    EXPECT_EQ(gl_wide_recorded_state(state), 1);
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(state[1], 560);
    EXPECT_EQ(state[2], 1);
    gl_render_thread_stop_restore();
    EXPECT_EQ(gl_wide_recorded_state(state), 0) << "forgotten when the thread stops";
    gl_wide_set_probes(GlWideProbes{});
}

// While recording, the main thread's copy of the extent frees its slot
// claims and the selected surface when the width changes or goes, keeps the
// margin only with a width, and the record still reaches the render thread.
TEST_F(GlWideState, RecordedExtentChangeDropsTheSelectedSurfaceClaim) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(0);
    EXPECT_EQ(gl_wide_claim_selected(), 1);
    EXPECT_EQ(gl_wide_claim_width(), kW);
    EXPECT_EQ(gl_wide_claim_margin(), kM);
    rb_set_wide_extent(kW, kM);
    EXPECT_EQ(gl_wide_claim_selected(), 1) << "the same width keeps the surface";
    rb_set_wide_extent(kW + 2, kM + 1);
    EXPECT_EQ(gl_wide_claim_selected(), 0) << "a new width drops every surface";
    EXPECT_EQ(gl_wide_claim_width(), kW + 2);
    rb_select_wide_surface(0);
    EXPECT_EQ(gl_wide_claim_selected(), 1);
    rb_set_wide_extent(0, 8);
    EXPECT_EQ(gl_wide_claim_selected(), 0);
    EXPECT_EQ(gl_wide_claim_width(), 0);
    EXPECT_EQ(gl_wide_claim_margin(), 0) << "no margin without a width";
    gl_render_thread_frame();
    gl_sync_cpu();
    EXPECT_EQ(gl_wide_width(), 0) << "the render thread took the last extent";
    gl_render_thread_stop_restore();
}

// A recorded margin clear claims a display position for a surface only when
// there is a margin to clear: with none the render thread makes no surface,
// so four such clears leave every slot free for the next selection.
TEST_F(GlWideState, RecordedMarginClearClaimsASurfaceOnlyWithAMargin) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    const struct {
        int margin;
        int fifth_selected;
    } rows[] = {{0, 1}, {kM, 0}};
    for (const auto &row : rows) {
        rb_set_wide_extent(0, 0);
        rb_set_wide_extent(kW, row.margin);
        for (int x : {0, 64, 128, 192})
            rb_wide_clear_margins(x, 0, 240, 0, 3);
        rb_select_wide_surface(256);
        EXPECT_EQ(gl_wide_claim_selected(), row.fifth_selected) << "margin " << row.margin;
        rb_end_wide_surface();
    }
    rb_set_wide_extent(0, 0);
    gl_render_thread_frame();
    gl_sync_cpu();
    EXPECT_EQ(gl_wide_width(), 0);
    gl_render_thread_stop_restore();
}

// Oversize triangles reported by the precision draw path count as wide
// recoveries only while a native-wide surface takes the draws, directly and
// through the render thread.
TEST_F(GlWideState, OversizeTrianglesCountAsWideRecoveriesOnlyOnAWideSurface) {
    const uint64_t start = gl_wide_triangle_recovery_count();
    gl_wide_fill_note(1);
    EXPECT_EQ(gl_wide_triangle_recovery_count(), start) << "no wide surface selected";
    rb_set_wide_extent(kW, kM);
    rb_select_wide_surface(0);
    gl_wide_fill_note(0);
    EXPECT_EQ(gl_wide_triangle_recovery_count(), start) << "a triangle within the limits";
    gl_wide_fill_note(1);
    gl_wide_fill_note(1);
    EXPECT_EQ(gl_wide_triangle_recovery_count(), start + 2);
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_wide_fill_note(1);
    gl_wide_fill_note(0);
    EXPECT_EQ(gl_wide_triangle_recovery_count(), start + 3) << "the count drains the ring first";
    gl_render_thread_stop_restore();
    rb_end_wide_surface();
    gl_wide_fill_note(1);
    EXPECT_EQ(gl_wide_triangle_recovery_count(), start + 3);
}

} // namespace

namespace {

// Clipping in homogeneous space: behind the near plane nothing is left, one
// side plane crossed gives four corners, and every attribute follows.
TEST(GlWideClip, HomogeneousClipperKeepsTheInsideOfEachPlane) {
    auto vtx = [](double x, double y, double w, double u) {
        return std::array<double, 8>{x * w, y * w, w, u, 0, 0.5, 0.5, 0.5};
    };
    struct Row {
        const char *what;
        std::array<std::array<double, 8>, 3> tri;
        int count;
    };
    const Row rows[] = {
        {"inside", {vtx(10, 10, 2, 0), vtx(100, 10, 2, 90), vtx(10, 100, 2, 0)}, 3},
        {"behind the near plane", {vtx(10, 10, 0.5, 0), vtx(100, 10, 0.9, 0), vtx(10, 100, 0.2, 0)}, 0},
        {"across the left side", {vtx(-50, 10, 2, 0), vtx(100, 10, 2, 150), vtx(100, 100, 2, 150)}, 4},
        {"across the near plane", {vtx(10, 10, 4, 0), vtx(100, 10, 0.5, 0), vtx(10, 100, 4, 0)}, 4},
    };
    for (const Row &r : rows) {
        double tri[3][8], out[8][8];
        for (int i = 0; i < 3; i++)
            for (int c = 0; c < 8; c++)
                tri[i][c] = r.tri[size_t(i)][size_t(c)];
        const int n = gl_clip_polygon_homogeneous(tri, out, 0, 320, 0, 240);
        EXPECT_EQ(n, r.count) << r.what;
        for (int i = 0; i < n; i++) {
            EXPECT_GE(out[i][2], 1.0 - 1e-9) << r.what;
            EXPECT_GE(out[i][0] / out[i][2], -1e-9) << r.what;
            EXPECT_LE(out[i][0] / out[i][2], 320 + 1e-9) << r.what;
        }
    }
    // The left cut of "across the left side" lands on x = 0 with u there
    // interpolated: u rises 1 per pixel from -50.
    double tri[3][8], out[8][8];
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 8; c++)
            tri[i][c] = rows[2].tri[size_t(i)][size_t(c)];
    const int n = gl_clip_polygon_homogeneous(tri, out, 0, 320, 0, 240);
    int on_edge = 0;
    for (int i = 0; i < n; i++)
        if (std::fabs(out[i][0] / out[i][2]) < 1e-6) {
            on_edge++;
            EXPECT_NEAR(out[i][3], 50.0, 1e-6);
        }
    EXPECT_EQ(on_edge, 2);
}

// A projected triangle reaching past the 4:3 edge is drawn into the wide
// surface's margin too, and nothing outside its clip window; with the
// render thread the same picture arrives through the ring.
TEST_F(GlWideState, ProjectedTriangleReachesTheMarginOfTheWideSurface) {
    for (bool thread : {false, true}) {
        gl_test_reset_gpu();
        textures();
        rb_set_wide_extent(kW, kM);
        rb_select_wide_surface(0);
        rb_fill(0, 0, 320, 240, rgb15(4, 8, 14));
        rb_wide_fill_rows(0, 0, 240, rgb15(4, 8, 14));
        rb_set_draw_area(0, 0, 319, 239);
        if (thread) {
            ASSERT_EQ(gl_render_thread_start(2), 1);
        }
        // Screen x from -40 to 200 at w = 3, and a vertex near the camera
        // (w below 1) that is cut away.
        const double v[3][8] = {{-40 * 3.0, 30 * 3.0, 3, 0, 0, 0.5, 0.5, 0.5},
                                {200 * 3.0, 60 * 3.0, 3, 60, 20, 0.5, 0.5, 0.5},
                                {-20 * 0.5, 200 * 0.5, 0.5, 0, 60, 0.5, 0.5, 0.5}};
        gl_projected_oversize(v, tpage(10, 0, 0), 0, 480, 0, -1, 0);
        if (thread)
            gl_render_thread_frame();
        int w = 0;
        const std::vector<uint16_t> p = wide15(0, &w);
        if (thread)
            gl_render_thread_stop_restore();
        ASSERT_EQ(w, kW);
        const uint16_t bg = rgb15(4, 8, 14);
        int margin = 0, centre = 0, below = 0;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < kW; x++) {
                const bool drawn = p[size_t(y) * kW + size_t(x)] != bg;
                if (x < kM)
                    margin += drawn;
                else if (x < kM + 320)
                    centre += drawn;
                if (y > 130)
                    below += drawn;
            }
        EXPECT_GT(margin, 100) << thread;
        EXPECT_GT(centre, 1000) << thread;
        // The near vertex was cut: the fan stops where w reaches 1, far above
        // the vertex's own row 200.
        EXPECT_EQ(below, 0) << thread;
        if (!thread)
            write_png("gl_wide_projected_1x.png", p, kW, 240);
        rb_set_wide_extent(0, 0);
    }
}

} // namespace

namespace {

// An internal-scale change while a wide surface is selected keeps its
// picture (resampled) and keeps drawing into it at the new scale.
TEST_F(GlWideState, ScaleChangeKeepsTheWidePictureAndTheSelection) {
    wide_start();
    rb_draw_flat_triangle(-40, 10, 60, 30, 10, 120, rgb15(31, 20, 0));
    int w1 = 0;
    const std::vector<uint16_t> before = wide15(0, &w1);
    ASSERT_EQ(w1, kW);
    ASSERT_EQ(gl_set_internal_scale_live(2), 2);
    rb_draw_flat_rect(-50, 200, 100, 20, rgb15(0, 31, 0));
    int w2 = 0;
    const std::vector<uint16_t> after = wide15(0, &w2);
    gl_set_internal_scale_live(1);
    ASSERT_EQ(w2, 2 * kW);
    int changed = 0;
    for (int y = 0; y < 180; y++)
        for (int x = 0; x < kW; x++)
            changed += before[size_t(y) * kW + size_t(x)] != after[size_t(2 * y) * size_t(w2) + size_t(2 * x)];
    EXPECT_EQ(changed, 0) << "the 1x picture resampled to 2x";
    // The rectangle drawn after the change reaches the left margin at 2x.
    EXPECT_EQ(after[size_t(2 * 205) * size_t(w2) + size_t(2 * (kM - 50) + 1)], rgb15(0, 31, 0));
    EXPECT_EQ(after[size_t(2 * 205) * size_t(w2) + size_t(2 * (kM - 51))], rgb15(4, 8, 14));
}

} // namespace
