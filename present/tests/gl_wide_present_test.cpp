// The native-wide present on llvmpipe: a wide surface drawn by the software
// rasteriser (margins in their own colours, bands of rows) is composed into
// the window at the display aspect, letterboxed or pillarboxed, and
// compared with a golden picture and with where the rules put each part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl/gl_present_wide.h"
#include "gpu/soft/soft_raster.h"
#include "present/gl_wide_soft.h"
#include "present/present_ring.h"
#include "present/tests/gl_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWide = 428, kMargin = 54;  // 320 across the centre band
constexpr int kDisplayX = 0, kOtherX = 320;

int g_width = kWide;
int wide_width() { return g_width; }

uint16_t rgb15(int r, int g, int b) { return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)); }

// Bands of 16 rows in four colours over the whole width, margins red
// (left) and blue (right) over the 240 displayed rows.
void draw_wide_surface(int display_x) {
    const uint16_t bands[4] = {rgb15(248, 248, 248), rgb15(0, 200, 0), rgb15(120, 120, 120), rgb15(200, 200, 0)};
    for (int b = 0; b < 32; b++) sw_wide_fill_rows(display_x, b * 16, 16, bands[b & 3]);
    sw_wide_clear_margins(display_x, 0, 240, rgb15(248, 0, 0), 1);
    sw_wide_clear_margins(display_x, 0, 240, rgb15(0, 0, 248), 2);
}

struct GlWidePresent : GlPresent {
    int saved_scale = 1;
    void SetUp() override {
        GlPresent::SetUp();
        saved_scale = sw_get_scale();
        g_width = kWide;
        present_gl_wide_soft_install(wide_width);
    }
    void TearDown() override {
        present_gl_wide_soft_uninstall();
        sw_set_wide_extent(0, 0);
        sw_set_scale(saved_scale);
        GlPresent::TearDown();
    }
    void wide_surfaces(int scale) {
        sw_set_scale(scale);
        sw_set_wide_extent(0, 0);
        sw_set_wide_extent(kWide, kMargin);
        draw_wide_surface(kDisplayX);
    }
};

// Where a native pixel column of the surface lands across a viewport of
// vw pixels, and back: the column shown at viewport pixel i.
int surface_column(int i, int vw) { return int((i + 0.5) * kWide / vw); }

TEST_F(GlWidePresent, SixteenByNineIsLetterboxedInAFourByThreeWindow) {
    wide_surfaces(1);
    make_window(800, 600);
    gl_set_display_aspect(16, 9);
    present_record_reset();
    ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1);
    EXPECT_EQ(g_finishes, 1);
    const Picture shot = read_window();
    expect_golden(shot, "compose_wide_800x600_16x9");
    // Viewport 800 x 450 at y 75: bars above and below.
    for (int x = 0; x < 800; x += 7) {
        EXPECT_TRUE(is_black(shot.at(x, 10)));
        EXPECT_TRUE(is_black(shot.at(x, 74)));
        EXPECT_TRUE(is_black(shot.at(x, 525)));
    }
    // The margins at both ends, the centre band between them; 240 rows
    // over 450 pixels.
    int red = 0, blue = 0, centre = 0;
    for (int x = 0; x < 800; x++) {
        const uint8_t *c = shot.at(x, 75 + 20);  // row 10: a white band
        const int col = surface_column(x, 800);
        if (col < kMargin) red += c[0] == 255 && c[1] == 0 && c[2] == 0;
        else if (col >= kWide - kMargin) blue += c[0] == 0 && c[1] == 0 && c[2] == 255;
        else centre += c[0] == 255 && c[1] == 255 && c[2] == 255;
    }
    EXPECT_EQ(red, 101);     // columns 0..100 show native columns 0..53
    EXPECT_EQ(blue, 101);
    EXPECT_EQ(centre, 598);
    // Rows below the displayed 240 are not shown; row 16 (green) starts
    // 16 * 450 / 240 = 30 pixels down.
    EXPECT_EQ(shot.at(400, 75 + 28)[1], 255);
    EXPECT_EQ(shot.at(400, 75 + 31)[0], 0);
    EXPECT_EQ(shot.at(400, 75 + 31)[1], 206);
    PresentRecord r{};
    ASSERT_TRUE(present_record_get(0, &r));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.display[2], kWide);
    EXPECT_EQ(r.view[1], 75);
    EXPECT_EQ(r.view[3], 450);
    EXPECT_EQ(gl_present_compose_stats().last_kind, 1);
}

TEST_F(GlWidePresent, PillarboxedInAWiderWindowAndTheSameAtEveryScale) {
    Picture first;
    for (int scale : {1, 2}) {
        wide_surfaces(scale);
        make_window(1000, 450);
        gl_set_display_aspect(16, 9);
        gl_present_invalidate();
        ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1) << scale;
        const Picture shot = read_window();
        for (int y = 0; y < 450; y += 9) {
            EXPECT_TRUE(is_black(shot.at(99, y))) << scale;
            EXPECT_TRUE(is_black(shot.at(900, y))) << scale;
        }
        EXPECT_EQ(shot.at(100, 20)[0], 255) << "the left margin starts at the bar";
        EXPECT_EQ(shot.at(899, 20)[2], 255) << "the right margin ends at the bar";
        if (scale == 1) {
            first = shot;
            save_png(test_output_path("present_wide_pillarbox.png"), shot);
        } else {
            size_t diff = 0;
            for (size_t i = 0; i < shot.rgb.size(); i++) diff += std::abs(int(shot.rgb[i]) - int(first.rgb[i])) > 2;
            EXPECT_EQ(diff, 0u) << "a 2x surface shows the same picture";
        }
        glDeleteTextures(1, &win_tex);
    }
}

TEST_F(GlWidePresent, UnchangedRowsAreSkippedAndAWriteBesideTheFourByThreeAreaIsNot) {
    wide_surfaces(1);
    make_window(640, 360);
    gl_set_display_aspect(16, 9);
    int before = g_finishes;
    // The counts run for the process: this test reads what its presents add.
    const uint64_t skipped_before = gl_present_compose_stats().skipped;
    for (int i = 0; i < 12; i++) ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1);
    const uint64_t skipped = gl_present_compose_stats().skipped - skipped_before;
    EXPECT_GT(skipped, 0u);
    const int drawn = g_finishes - before;
    EXPECT_EQ(uint64_t(drawn) + skipped, 12u);
    // A VRAM write far right of the displayed columns, in displayed rows.
    before = g_finishes;
    gl_tiles_mark(1000, 100, 1010, 101, 1);
    ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1);
    EXPECT_EQ(g_finishes, before + 1);
    // A write below the displayed rows changes nothing shown.
    gl_tiles_mark(0, 300, 10, 301, 1);
    ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1);
    EXPECT_EQ(g_finishes, before + 1);
    // Another row range is a different picture.
    ASSERT_EQ(gl_present_compose_wide(kDisplayX, 8, 224, 0), 1);
    EXPECT_EQ(g_finishes, before + 2);
}

TEST_F(GlWidePresent, NoSurfaceForTheDisplayMeansTheCallerPresentsFourByThree) {
    wide_surfaces(1);
    make_window(320, 240);
    EXPECT_EQ(gl_present_compose_wide(kOtherX, 0, 240, 0), 0);
    EXPECT_EQ(g_finishes, 0);
    present_gl_wide_soft_uninstall();
    EXPECT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 0);
    sw_set_wide_extent(0, 0);
    present_gl_wide_soft_install(wide_width);
    EXPECT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 0) << "wide drawing off: no surfaces";
    EXPECT_EQ(g_finishes, 0);
    const GlWidePresentSource &src = gl_wide_present_source();
    ASSERT_NE(src.has, nullptr);
    EXPECT_EQ(src.has(kDisplayX), 0);
    wide_surfaces(1);
    EXPECT_EQ(src.has(kDisplayX), 1);
    EXPECT_EQ(src.has(kOtherX), 0);
}

// A native-wide surface of the fast path, drawn by the test: 428 x 240
// (margins of 54 around a 320-pixel centre band) at scale 1 with its own
// depth-stencil buffer, and the present source that describes it.
struct FastWide {
    static inline GLuint tex = 0, fbo = 0, ds = 0;
    static inline int fast = 1;
    static int lookup(int display_x, GlWidePresentView *out) {
        if (display_x != kDisplayX || !tex) return 0;
        *out = GlWidePresentView{};
        out->texture = tex;
        out->framebuffer = fbo;
        out->wide_width = kWide;
        out->margin = kMargin;
        out->fast = fast;
        return 1;
    }
};

// The post effect sees the mask of the pixels drawn by 3D primitives. On
// the native-wide fast path the centre band of the wide surface is a copy
// of the 4:3 surface's colours only, so the mask of that band comes from
// the 4:3 surface and the margins' from the wide surface; off the fast path
// the wide surface gives all of it. A preset that shows its mask input
// makes the mask visible in the window.
TEST_F(GlPresent, CentreBandOfAFastNativeWidePresentTakesItsMaskFromTheFourByThreeSurface) {
    const std::string dir = (fs::temp_directory_path() / ("qv_wide_mask_" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    std::ofstream(dir + "/show.glsl") << "void main() { float m = texture(u_mask, v_uv).r; o = vec4(m, m, m, 1.0); }\n";
    std::ofstream(dir + "/mask.pfx") << "pfx 1\npass show\nshader show.glsl\ninput u_mask mask\n";
    // The 4:3 picture: grey, its left half drawn by 3D primitives.
    Picture grey;
    grey.w = 320;
    grey.h = 240;
    grey.rgb.assign(size_t(320) * 240 * 3, 128);
    make_vram(grey, 1);
    mark_mask(0, 0, 160, 240);
    // The wide surface: its stencil marks the margins (3D drawn there) and,
    // stale from an earlier frame, the whole centre band as well.
    std::vector<uint8_t> px(size_t(kWide) * 512 * 4, 128);
    glGenTextures(1, &FastWide::tex);
    glBindTexture(GL_TEXTURE_2D, FastWide::tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWide, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glGenRenderbuffers(1, &FastWide::ds);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, FastWide::ds);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWide, 512);
    gl_fn.glGenFramebuffers(1, &FastWide::fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, FastWide::fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FastWide::tex, 0);
    gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FastWide::ds);
    ASSERT_EQ(gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glClearStencil(2);
    glClear(GL_STENCIL_BUFFER_BIT);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(gl_postfx_depth_stencil_of(FastWide::fbo), FastWide::ds);
    EXPECT_EQ(gl_postfx_depth_stencil_of(vram_fbo), vram_ds);
    GlWidePresentSource src;
    src.lookup = FastWide::lookup;
    gl_set_wide_present_source(src);

    gl_post_shader((dir + "/mask.pfx").c_str());
    ASSERT_EQ(gl_post_shader_get(), 1);
    make_window(856, 240);  // the wide display at twice its width, 240 rows
    gl_set_display_aspect(107, 30);
    // Output column of each native column: 2 per column.
    auto mask_at = [](const Picture &p, int native_x) { return int(p.at(2 * native_x + 1, 120)[0]); };
    struct Case {
        int fast;
        const char *golden;
        int centre_left, centre_right;  // expected mask in the two halves of the band
    } cases[] = {{1, "postfx_wide_fast_mask", 255, 0}, {0, "postfx_wide_mask", 255, 255}};
    for (const Case &c : cases) {
        FastWide::fast = c.fast;
        gl_present_invalidate();
        ASSERT_EQ(gl_present_compose_wide(kDisplayX, 0, 240, 0), 1);
        const Picture shot = read_window();
        expect_golden(shot, c.golden);
        for (int nx : {0, 20, 53, kWide - 54, kWide - 1})
            EXPECT_EQ(mask_at(shot, nx), 255) << "margin column " << nx << " fast " << c.fast;
        for (int nx : {kMargin, kMargin + 80, kMargin + 159})
            EXPECT_EQ(mask_at(shot, nx), c.centre_left) << "band column " << nx << " fast " << c.fast;
        for (int nx : {kMargin + 160, kMargin + 250, kMargin + 319})
            EXPECT_EQ(mask_at(shot, nx), c.centre_right) << "band column " << nx << " fast " << c.fast;
        // Every row alike: the masks cover whole columns.
        for (int y = 0; y < 240; y += 17)
            EXPECT_EQ(memcmp(shot.at(0, y), shot.at(0, 120), size_t(856) * 3), 0) << "row " << y;
    }
    gl_set_wide_present_source(GlWidePresentSource{});
    gl_post_shader(nullptr);
    fs::remove_all(dir);
    glDeleteTextures(1, &FastWide::tex);
    gl_fn.glDeleteFramebuffers(1, &FastWide::fbo);
    gl_fn.glDeleteRenderbuffers(1, &FastWide::ds);
    FastWide::tex = FastWide::fbo = FastWide::ds = 0;
}

}  // namespace
