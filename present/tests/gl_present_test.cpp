// Present composition and post effects on llvmpipe (EGL surfaceless): the
// window is a framebuffer standing in for the default one, the scaled VRAM
// surface a texture holding a guest picture. Pictures are compared with
// golden PNGs in present/tests/golden (QV_UPDATE_GOLDEN=1 rewrites them)
// and with what the rules predict independently.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_context.h"
#include "gl/gl_state.h"
#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/pacing.h"
#include "present/telemetry.h"
#include "present/gl_postfx.h"
#include "present/tests/gl_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(PresentViewport, Table) {
    struct Row {
        int ww, wh;
        bool box43;
        int a, b;
        PresentViewport want;
    } rows[] = {
        {1920, 1080, false, 4, 3, {240, 0, 1440, 1080}},
        {1000, 1000, true, 16, 9, {0, 125, 1000, 750}},
        {1280, 720, true, 16, 9, {160, 0, 960, 720}},
        {1280, 1024, false, 16, 9, {0, 152, 1280, 720}},
        {640, 480, false, 4, 3, {0, 0, 640, 480}},
        {1000, 300, false, 4, 3, {300, 0, 400, 300}},
    };
    for (const Row &r : rows) {
        PresentViewport v = gl_present_viewport(r.ww, r.wh, r.box43, r.a, r.b);
        EXPECT_EQ(v.x, r.want.x) << r.ww << "x" << r.wh;
        EXPECT_EQ(v.y, r.want.y) << r.ww << "x" << r.wh;
        EXPECT_EQ(v.w, r.want.w) << r.ww << "x" << r.wh;
        EXPECT_EQ(v.h, r.want.h) << r.ww << "x" << r.wh;
    }
}

TEST(PresentTiles, MarkTestAndClamp) {
    gl_tiles_mark(0, 0, 1023, 511, 0);
    EXPECT_EQ(gl_tiles_any(0, 0, 1023, 511), 0);
    gl_tiles_mark(1000, 500, 5000, 900, 1);  // clamped to the last tile row/column
    EXPECT_EQ(gl_tiles_any(1008, 496, 1023, 511), 1);
    EXPECT_EQ(gl_tiles_any(1020, 500, 4000, 4000), 1);
    EXPECT_EQ(gl_tiles_any(0, 0, 990, 511), 0);
    EXPECT_EQ(gl_tiles_any(1010, 500, 1000, 511), 0) << "x1 < x0 is empty";
    gl_tiles_mark(17, 33, 17, 33, 1);  // one pixel marks its tile (1, 2)
    EXPECT_EQ(gl_tiles_any(16, 32, 31, 47), 1);
    EXPECT_EQ(gl_tiles_any(0, 32, 15, 47), 0);
    gl_tiles_mark(0, 0, 1023, 511, 0);
    EXPECT_EQ(gl_tiles_any(0, 0, 1023, 511), 0);
    EXPECT_FLOAT_EQ(gl_present_texture_extent(1024, 4, 2), 2048);
    EXPECT_FLOAT_EQ(gl_present_texture_extent(1024, 2, 2), 1024);
    EXPECT_FLOAT_EQ(gl_present_texture_extent(1024, 4, 0), 1024);
}

TEST_F(GlPresent, NoDiscScreenLetterboxedInAWideWindow) {
    Picture nodisc = load_content("content/gputests/nodisc_expected.png");
    make_window(800, 450);
    make_vram(nodisc, 2);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 1);
    Picture shot = read_window();
    expect_golden(shot, "compose_nodisc_800x450");
    // The 4:3 picture is 600x450 at x 100; the bars are black.
    for (int y = 0; y < 450; y += 7) {
        for (int x = 0; x < 100; x += 3) {
            ASSERT_TRUE(is_black(shot.at(x, y))) << x << "," << y;
        }
        for (int x = 700; x < 800; x += 3) {
            ASSERT_TRUE(is_black(shot.at(x, y))) << x << "," << y;
        }
    }
    // Nearest sampling across the whole display area: the window pixel
    // (i, j) of the picture shows guest pixel floor(w * (i + 0.5) / vw), so
    // every guest pixel covers an equal share. Allow rounding at texel edges.
    size_t mismatches = 0;
    for (int j = 0; j < 450; j++)
        for (int i = 0; i < 600; i++) {
            double u = 320.0 * (i + 0.5) / 600.0;
            double v = 240.0 * (j + 0.5) / 450.0;
            const uint8_t *want = nodisc.at(std::min(int(u), 319), std::min(int(v), 239));
            const uint8_t *got = shot.at(100 + i, j);
            if (want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) mismatches++;
        }
    EXPECT_LT(mismatches, size_t(600 * 450 / 100)) << "picture does not follow the guest display";
}

TEST_F(GlPresent, DemoFrameIn4by3BoxOnA16by9Display) {
    Picture frame = load_content("content/tests/gte_scene_expected.png");
    make_window(640, 360);
    make_vram(frame, 1, 0, 256);  // a display buffer lower in VRAM
    gl_set_display_aspect(16, 9);
    gl_present_compose(0, 256, 320, 240, 0, 1);
    Picture shot = read_window();
    expect_golden(shot, "compose_demo_640x360_box43");
    // 4:3 box 480x360 at x 80.
    EXPECT_TRUE(is_black(shot.at(79, 180)));
    EXPECT_TRUE(is_black(shot.at(560, 180)));
    // Centre pixel shows the frame's centre.
    const uint8_t *c = shot.at(80 + 240, 180);
    const uint8_t *w = frame.at(160, 120);
    EXPECT_NEAR(c[0], w[0], 2);
    EXPECT_NEAR(c[1], w[1], 2);
    EXPECT_NEAR(c[2], w[2], 2);
}

TEST_F(GlPresent, UnchangedPictureIsNotPresentedTwice) {
    Picture frame = load_content("content/tests/gte_scene_expected.png");
    make_window(320, 240);
    make_vram(frame, 1);
    // The counts run for the process: this test reads what its presents add.
    const uint64_t skipped_before = gl_present_compose_stats().skipped;
    // Countdown from the invalidation: the first 8 presents always draw.
    for (int i = 0; i < 8; i++) gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 8);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 8);
    EXPECT_EQ(gl_present_compose_stats().skipped - skipped_before, 1u);
    // A VRAM write inside the display area makes the next present draw.
    gl_tiles_mark(100, 100, 101, 101, 1);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 9);
    // A write outside it does not.
    gl_tiles_mark(600, 300, 601, 301, 1);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 9);
    // Another rectangle, interpolation, or a changed overlay always draws.
    gl_present_compose(0, 240, 320, 240, 0, 0);
    EXPECT_EQ(g_finishes, 10);
    gl_present_interpolation_on = 1;
    gl_present_compose(0, 240, 320, 240, 0, 0);
    gl_present_interpolation_on = 0;
    EXPECT_EQ(g_finishes, 11);
    gl_present_osd_state_hook = [] { return 1; };
    gl_present_compose(0, 240, 320, 240, 0, 0);
    gl_present_osd_state_hook = nullptr;
    EXPECT_EQ(g_finishes, 12);
}

TEST_F(GlPresent, BezelOnlyWhenThereAreBars) {
    Picture frame = load_content("content/tests/gte_scene_expected.png");
    GLuint bezel = 0;
    uint8_t red[4] = {255, 0, 0, 255};
    glGenTextures(1, &bezel);
    glBindTexture(GL_TEXTURE_2D, bezel);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_present_set_bezel(bezel);
    make_window(640, 480);
    make_vram(frame, 1);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture full = read_window();
    size_t reds = 0;
    for (size_t i = 0; i < full.rgb.size(); i += 3) reds += full.rgb[i] == 255 && full.rgb[i + 1] == 0;
    EXPECT_EQ(reds, 0u) << "a window the picture fills shows no bezel";
    gl_present_compose(0, 0, 320, 240, 0, 0);  // skipped: nothing changed
    g_win_w = 640;
    g_win_h = 360;  // the same texture, now only partly used as a 640x360 window
    gl_present_invalidate();
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture wide = read_window();
    const uint8_t *bar = wide.at(10, 100);
    EXPECT_EQ(bar[0], 255);
    EXPECT_EQ(bar[1], 0);
}

TEST_F(GlPresent, AreaResolveAveragesWhenShrinking) {
    // Guest pixels of alternating black and white columns at scale 4, shown
    // in a viewport half the size: the area resolve averages to grey; at
    // scale 1 nearest keeps the pure colours.
    Picture stripes;
    stripes.w = 320;
    stripes.h = 240;
    stripes.rgb.resize(320 * 240 * 3);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) memset(&stripes.rgb[(size_t(y) * 320 + size_t(x)) * 3], x % 2 ? 255 : 0, 3);
    make_window(160, 120);
    make_vram(stripes, 4);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture shot = read_window();
    int grey = 0;
    for (int x = 10; x < 150; x++) grey += shot.at(x, 60)[0] > 90 && shot.at(x, 60)[0] < 165;
    EXPECT_GT(grey, 130) << "scale 4 shrunk by 2 uses the area resolve";
    glDeleteTextures(1, &vram_tex);
    make_vram(stripes, 1);
    gl_present_invalidate();
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture plain = read_window();
    int pure = 0;
    for (int x = 10; x < 150; x++) pure += plain.at(x, 60)[0] == 0 || plain.at(x, 60)[0] == 255;
    EXPECT_EQ(pure, 140) << "scale 1 never uses the area resolve";
}

// A flat grey picture shows scanlines only when they are on and the window
// has more than one pixel per guest line.
TEST_F(GlPresent, ScanlinesDarkenBetweenLines) {
    Picture flat;
    flat.w = 320;
    flat.h = 240;
    flat.rgb.assign(320 * 240 * 3, 200);
    make_window(960, 720);
    make_vram(flat, 1);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture off = read_window();
    for (int y = 0; y < 720; y += 5) ASSERT_EQ(off.at(480, y)[0], 200) << y;
    gl_set_scanlines(1, 0.5f);
    gl_present_invalidate();
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture on = read_window();
    expect_golden(on, "scanlines_960x720");
    int lo = 255, hi = 0;
    for (int y = 0; y < 720; y++) {
        lo = std::min(lo, int(on.at(480, y)[0]));
        hi = std::max(hi, int(on.at(480, y)[0]));
    }
    EXPECT_LT(lo, 170);
    EXPECT_GE(hi, 195);
    // One guest line spans 3 window rows: the pattern repeats every 3 rows.
    for (int y = 30; y < 60; y++) EXPECT_NEAR(on.at(480, y)[0], on.at(480, y + 3)[0], 2) << y;
    // At one window row per guest line scanlines fade out entirely.
    make_window(320, 240);
    gl_present_invalidate();
    gl_present_compose(0, 0, 320, 240, 0, 0);
    Picture one = read_window();
    for (int y = 0; y < 240; y += 3) ASSERT_EQ(one.at(160, y)[0], 200) << y;
}

// ---- post effects ----

// A picture with hard diagonal edges and a bright patch.
Picture test_scene() {
    Picture p;
    p.w = 160;
    p.h = 120;
    p.rgb.resize(160 * 120 * 3);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) {
            uint8_t *d = &p.rgb[(size_t(y) * 160 + size_t(x)) * 3];
            bool dark = x + y / 2 < 80;
            d[0] = dark ? 20 : 200;
            d[1] = dark ? 30 : 180;
            d[2] = dark ? 40 : 60;
            if (x >= 110 && x < 130 && y >= 20 && y < 40) d[0] = d[1] = d[2] = 255;
        }
    return p;
}

TEST_F(GlPresent, FxaaSmoothsEdgesOnly) {
    Picture scene = test_scene();
    make_window(160, 120);
    make_vram(scene, 1);
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture off = read_window();
    gl_post_aa(1);
    gl_present_invalidate();
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture on = read_window();
    expect_golden(on, "postfx_fxaa");
    EXPECT_EQ(gl_post_aa_stats(), 1u);
    int changed_edge = 0, changed_flat = 0;
    for (int y = 2; y < 118; y++)
        for (int x = 2; x < 158; x++) {
            bool differs = memcmp(on.at(x, y), off.at(x, y), 3) != 0;
            // Far from any edge of the scene: three pixels all round equal.
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; dy++)
                for (int dx = -2; dx <= 2 && flat; dx++) flat = memcmp(off.at(x + dx, y + dy), off.at(x, y), 3) == 0;
            if (differs && flat) changed_flat++;
            if (differs && !flat) changed_edge++;
        }
    EXPECT_EQ(changed_flat, 0) << "flat areas stay untouched";
    EXPECT_GT(changed_edge, 40) << "the diagonal edge is smoothed";
    // High quality finds the same edges with a lower threshold.
    gl_post_aa(2);
    gl_present_invalidate();
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture hq = read_window();
    expect_golden(hq, "postfx_fxaa_hq");
    EXPECT_EQ(gl_post_aa(7), 1);
    EXPECT_EQ(gl_post_aa_get(), 0);
}

TEST_F(GlPresent, BloomGlowsOnlyOverMaskedPixels) {
    Picture scene = test_scene();
    make_window(160, 120);
    make_vram(scene, 1);
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture off = read_window();
    gl_set_bloom(1.0f);
    EXPECT_EQ(gl_postfx_mask_needed(), 1);
    // Mask: the right half of the picture was drawn by 3D primitives.
    mark_mask(80, 0, 80, 120);
    gl_present_invalidate();
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture on = read_window();
    expect_golden(on, "postfx_bloom");
    EXPECT_EQ(gl_bloom_runs(), 1u);
    int brighter = 0, darker = 0;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) {
            // Window column x shows guest column x; rows are the same way up.
            bool masked = x >= 80;
            bool differs = memcmp(on.at(x, y), off.at(x, y), 3) != 0;
            if (!masked) {
                ASSERT_FALSE(differs) << "unmasked pixel changed at " << x << "," << y;
            }
            for (int k = 0; k < 3; k++) darker += on.at(x, y)[k] < off.at(x, y)[k];
            if (masked && differs) brighter++;
        }
    EXPECT_EQ(darker, 0) << "screen blending only adds light";
    EXPECT_GT(brighter, 200) << "the glow of the bright patch spreads over masked pixels";
    // Near the bright patch more glow than far from it.
    int near_gain = on.at(120, 45)[2] - off.at(120, 45)[2];
    int far_gain = on.at(150, 110)[2] - off.at(150, 110)[2];
    EXPECT_GT(near_gain, far_gain);
    // Strength 0 switches the slot off again.
    gl_set_bloom(0.0f);
    EXPECT_EQ(gl_postfx_any_enabled(), 0);
    EXPECT_EQ(gl_postfx_mask_needed(), 0);
}

// With its timing on, each bloom run is timed on the GPU by timestamps; a
// take reports the runs whose results have come back and their mean, and
// starts over.
TEST_F(GlPresent, BloomTimingMeasuresItsRunsWhileSwitchedOn) {
    Picture scene = test_scene();
    make_window(160, 120);
    make_vram(scene, 1);
    gl_set_bloom(1.0f);
    mark_mask(80, 0, 80, 120);
    gl_bloom_times_take();
    gl_bloom_set_timing(1);
    for (int i = 0; i < 4; i++) {
        gl_present_invalidate();
        gl_present_compose(0, 0, 160, 120, 0, 0);
        glFinish();
    }
    GlBloomTimes t = gl_bloom_times_take();
    EXPECT_GE(t.timed, 3u) << "every run but the newest has its result back";
    EXPECT_GT(t.us_mean, 0.0);
    EXPECT_EQ(t.gen_timed, 0u) << "no generated frame was presented";
    t = gl_bloom_times_take();
    EXPECT_EQ(t.timed, 0u) << "the take started the sums over";
    EXPECT_EQ(t.us_mean, 0.0);
    // Off: runs are no longer timed (the one still out is counted once).
    gl_bloom_set_timing(0);
    for (int i = 0; i < 3; i++) {
        gl_present_invalidate();
        gl_present_compose(0, 0, 160, 120, 0, 0);
        glFinish();
    }
    EXPECT_LE(gl_bloom_times_take().timed, 1u);
    gl_set_bloom(0.0f);
}

struct TempDir {
    fs::path dir;
    TempDir() {
        dir = fs::temp_directory_path() / ("qv_pfx_gl_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string write(const std::string &name, const std::string &text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

TEST_F(GlPresent, UserPresetFileRunsItsPasses) {
    TempDir t;
    t.write("invert.glsl", "void main() { vec3 c = texture(u_tex, v_uv).rgb; o = vec4(u_k - c, 1.0); }\n");
    // Two passes: a half-size copy, then the inversion of the window copy
    // mixed with nothing (the first pass only proves chaining works).
    std::string path = t.write("p.pfx",
                               "pfx 1\n# invert the picture\n"
                               "pass half\nshader half.glsl\ninput u_tex source_down\nscale 0.5\n"
                               "pass invert\nshader invert.glsl\ninput u_tex source\ninput u_half previous\n"
                               "uniform u_k 1.0 1.0 1.0\n");
    t.write("half.glsl", "void main() { o = texture(u_tex, v_uv); }\n");
    Picture scene = test_scene();
    make_window(160, 120);
    make_vram(scene, 1);
    gl_post_shader(path.c_str());
    EXPECT_EQ(gl_post_shader_get(), 1);
    EXPECT_STREQ(gl_postfx_user_status(), "parsed: 2 passes");
    gl_present_compose(0, 0, 160, 120, 0, 0);
    Picture on = read_window();
    expect_golden(on, "postfx_user_invert");
    for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3)
            for (int k = 0; k < 3; k++) ASSERT_NEAR(on.at(x, y)[k], 255 - scene.at(x, y)[k], 1) << x << "," << y;
    char buf[256];
    int n = gl_post_shader_debug(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf), "\"path\":\"" + path + "\",\"status\":\"parsed: 2 passes\",\"uniforms\":{}");
    EXPECT_EQ(gl_post_shader_debug(buf, 10), 0);
}

TEST_F(GlPresent, BrokenPresetsStayOffAndSayWhy) {
    TempDir t;
    std::string bad = t.write("bad.pfx", "pfx 1\npass a\nshader builtin:fxaa\nscale 9\n");
    testing::internal::CaptureStdout();
    gl_post_shader(bad.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: post effect '" + bad + "' not loaded: line 4: scale must be in (0, 4]\n");
    EXPECT_EQ(gl_post_shader_get(), 0);
    EXPECT_STREQ(gl_postfx_user_status(), "not loaded: line 4: scale must be in (0, 4]");
    std::string nocompile = t.write("nc.pfx", "pfx 1\npass a\nshader x.glsl\n");
    t.write("x.glsl", "void main() { o = this_is_not_glsl; }\n");
    gl_post_shader(nocompile.c_str());
    EXPECT_EQ(gl_post_shader_get(), 1);
    Picture scene = test_scene();
    make_window(160, 120);
    make_vram(scene, 1);
    gl_present_compose(0, 0, 160, 120, 0, 0);
    EXPECT_STREQ(gl_postfx_user_status(), "pass 'a' did not compile");
    EXPECT_EQ(gl_post_shader_get(), 0);
    // The picture itself is still presented, unchanged.
    Picture shot = read_window();
    EXPECT_EQ(memcmp(shot.at(5, 5), scene.at(5, 5), 3), 0);
    EXPECT_EQ(g_finishes, 1);
}

// The display aspect and scanline settings as the operations store them: a
// non-positive side gives 4:3, the strength is clamped to 0..1.
TEST(GlPresentSettings, DisplayAspectAndScanlinesKeepTheirRanges) {
    const struct {
        int num, den, want_num, want_den;
    } aspects[] = {{16, 9, 16, 9}, {16, 0, 4, 3}, {0, 9, 4, 3}, {-16, -9, 4, 3}, {21, 9, 21, 9}};
    for (const auto &a : aspects) {
        gl_set_display_aspect(a.num, a.den);
        int num = 0, den = 0;
        gl_present_display_aspect(&num, &den);
        EXPECT_EQ(num, a.want_num) << a.num << ":" << a.den;
        EXPECT_EQ(den, a.want_den) << a.num << ":" << a.den;
    }
    gl_set_display_aspect(4, 3);
    const struct {
        int on;
        float strength, want;
    } lines[] = {{1, 0.3f, 0.3f}, {1, -2.0f, 0.0f}, {5, 7.0f, 1.0f}, {0, 0.5f, 0.5f}};
    for (const auto &l : lines) {
        gl_set_scanlines(l.on, l.strength);
        float strength = -1;
        EXPECT_EQ(gl_present_scanlines(&strength), l.on ? 1 : 0);
        EXPECT_FLOAT_EQ(strength, l.want);
    }
}

// ---- temporal blending ----

uint64_t v_now = 0;
uint64_t v_now_fn() { return v_now; }
uint64_t v_sleep(uint64_t deadline, uint64_t, uint64_t max_wait) {
    if (deadline <= v_now) return 0;
    uint64_t d = std::min(deadline - v_now, max_wait);
    v_now += d;
    return d;
}
const PresentClock kVirtualClock{v_now_fn, 1000000, v_sleep};

std::vector<std::pair<uint64_t, int>> g_shown;  // (time, centre red value) per present
void record_finish() {
    uint8_t px[4];
    gl_window_framebuffer_hook = nullptr;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_window_fbo);
    glReadPixels(g_win_w / 2, g_win_h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl_window_framebuffer_hook = window_hook;
    g_shown.push_back({v_now, px[0]});
    g_finishes++;
}

Picture flat_picture(uint8_t v) {
    Picture p;
    p.w = 320;
    p.h = 240;
    p.rgb.assign(320 * 240 * 3, v);
    return p;
}

struct GlBlend : GlPresent {
    void SetUp() override {
        GlPresent::SetUp();
        v_now = 5000000;
        present_set_clock(&kVirtualClock);
        gl_present_finish_hook = record_finish;
        g_shown.clear();
        make_window(320, 240);
    }
    void TearDown() override {
        present_set_clock(nullptr);
        GlPresent::TearDown();
    }
    // A guest frame showing a flat picture of value v, `work_us` after the
    // end of the previous capture interval.
    void guest_frame(uint8_t v, uint64_t work_us = 1000) {
        if (vram_tex) glDeleteTextures(1, &vram_tex);
        make_vram(flat_picture(v), 1);
        gl_tiles_mark(0, 0, 319, 239, 1);
        v_now += work_us;
        gl_present_compose(0, 0, 320, 240, 0, 0);
    }
};

TEST_F(GlBlend, ThirtyToSixtyCrossFadesHalfWay) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    guest_frame(0);
    guest_frame(200);
    guest_frame(100);
    // Two presents per guest frame; after the first capture both history
    // pictures are the same one.
    ASSERT_EQ(g_shown.size(), 6u);
    const int want[] = {0, 0, 100, 200, 150, 100};
    for (size_t i = 0; i < 6; i++) EXPECT_NEAR(g_shown[i].second, want[i], 2) << i;
    // Presents are 1/60 s apart on the virtual clock.
    for (size_t i = 1; i < 6; i++) {
        double gap = double(g_shown[i].first - g_shown[i - 1].first);
        EXPECT_NEAR(gap, 1e6 / 60.0, 1100.0) << i;  // the guest's own work shifts the interval start
    }
    EXPECT_EQ(gl_blend_stats().captures, 3u);
}

// Makes the renderer's context pointer non-null while it lives (answers
// that only ask whether a context exists).
struct GlContextStandIn {
    GlContext *saved = gl_renderer_state.context;
    alignas(16) unsigned char storage[16] = {};
    GlContextStandIn() {
        if (!saved) gl_renderer_state.context = reinterpret_cast<GlContext *>(storage);
    }
    ~GlContextStandIn() { gl_renderer_state.context = saved; }
};

// The renderer's own operation: rates and kinds as the host passes them,
// the message it prints, and blending that follows from it.
TEST_F(GlBlend, SetInterpolationDecidesFromTheRatesAndSaysWhatRuns) {
    const struct {
        int on;
        double host, pps, guest;
        int type;
        int enabled;
        double rate;
        int mode;
        const char *text;
    } cases[] = {
        {1, 60, 0, 30, 0, 1, 60, 0,
         "quorvanix: GL temporal frame blending enabled: 60.0 presents/s from 30.000 guest frames/s on the main "
         "thread (linear blend; no motion vectors)\n"},
        {1, 60, 120, 29.97, 1, 1, 120, 1,
         "quorvanix: GL temporal frame blending enabled: 120.0 presents/s from 29.970 guest frames/s on the main "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {1, 144, -1, 60, 2, 1, 144, 2,
         "quorvanix: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the main "
         "thread (hold, in-between frames from render passes; no motion vectors)\n"},
        // The guest faster than the presents: the presents follow the guest.
        {1, 60, 50, 59.94, 7, 1, 59.94, 0,
         "quorvanix: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the main "
         "thread (linear blend; no motion vectors)\n"},
        {1, 60, 0, 0.5, 0, 0, 0, 0, "quorvanix: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {1, 60, 1200, 30, 0, 0, 0, 0, "quorvanix: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {0, 75, 120, 30, 1, 0, 0, 1, "quorvanix: GL temporal frame blending disabled (host 75.0 Hz)\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        gl_set_interpolation(c.on, c.host, c.pps, c.guest, c.type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        const BlendSettings &b = gl_blend_settings();
        EXPECT_EQ(b.enabled, c.enabled) << c.text;
        EXPECT_DOUBLE_EQ(b.present_rate, c.rate) << c.text;
        EXPECT_EQ(b.mode, c.mode) << c.text;
        {
            // The presents here draw into this test's own context; the
            // renderer's context only has to exist for the answer.
            GlContextStandIn ctx;
            EXPECT_EQ(gl_interpolation_active(), c.enabled) << c.text;
        }
        if (!gl_renderer_state.context) {
            EXPECT_EQ(gl_interpolation_active(), 0) << "no renderer context";
        }
        double host = 0;
        gl_interpolation_diag(nullptr, nullptr, nullptr, &host, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(host, c.host);
    }
    // Switched on the way the host does it: 30 guest frames a second on a
    // 60 Hz panel cross-fade half way.
    testing::internal::CaptureStdout();
    gl_set_interpolation(1, 60, 0, 30, 0);
    testing::internal::GetCapturedStdout();
    guest_frame(0);
    guest_frame(200);
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_NEAR(g_shown[2].second, 100, 2);
    EXPECT_NEAR(g_shown[3].second, 200, 2);
    // The same values again keep the history; new rates start a new one.
    int32_t history = 0;
    gl_set_interpolation(1, 60, 0, 30, 0);
    gl_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 2);
    gl_set_interpolation(1, 60, 90, 30, 0);
    gl_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 0);
    // Suspended blending is not active.
    {
        GlContextStandIn ctx;
        EXPECT_EQ(gl_interpolation_active(), 1);
        gl_blend_set_suspended(1);
        EXPECT_EQ(gl_interpolation_active(), 0);
        gl_blend_set_suspended(0);
    }
    gl_blend_configure(BlendSettings{});
}

TEST_F(GlBlend, InterpolationSourceFollowsFlipsOnlyForSourceOne) {
    testing::internal::CaptureStdout();
    gl_set_interpolation(1, 60, 0, 30, 0);
    testing::internal::GetCapturedStdout();
    guest_frame(10);
    int32_t history = 0, flip = -1;
    gl_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 1);
    testing::internal::CaptureStdout();
    gl_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: GL temporal blending follows guest frame flips (flip-aware source)\n");
    gl_interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
    EXPECT_EQ(flip, 1);
    // A change of source starts a new history; the same source keeps it.
    gl_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 0);
    // Flip-aware: a repeat of the same picture is not captured again.
    guest_frame(10);
    uint64_t dup0 = 0, dup = 0;
    gl_interpolation_source_diag(nullptr, nullptr, nullptr, &dup0);
    v_now += 1000;
    gl_present_compose(0, 0, 320, 240, 0, 0);
    gl_interpolation_source_diag(nullptr, nullptr, nullptr, &dup);
    EXPECT_EQ(dup, dup0 + 1);
    for (int source : {0, 2, -1}) {
        testing::internal::CaptureStdout();
        gl_set_interpolation_source(source);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << source;
        gl_interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
        EXPECT_EQ(flip, 0) << source;
    }
    // Without blending source 1 is stored silently.
    testing::internal::CaptureStdout();
    gl_set_interpolation(0, 60, 0, 30, 0);
    gl_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: GL temporal frame blending disabled (host 60.0 Hz)\n");
    gl_interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
    EXPECT_EQ(flip, 1);
    gl_set_interpolation_source(0);
    gl_blend_configure(BlendSettings{});
}

// A blended present that takes 700 ticks of the virtual clock.
void slow_finish() {
    v_now += 700;
    g_finishes++;
}

TEST_F(GlBlend, CadenceWaitsAndBlendedPresentsAreTimedForDynamicResolution) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    gl_present_finish_hook = slow_finish;
    PresentTimingSnapshot t0, t1;
    gl_present_timing_snapshot(&t0);
    const uint64_t start = v_now;
    g_finishes = 0;
    guest_frame(0);
    guest_frame(200);
    guest_frame(100);
    gl_present_timing_snapshot(&t1);
    ASSERT_EQ(g_finishes, 6);
    EXPECT_EQ(t1.blend_present.count - t0.blend_present.count, 6u);
    EXPECT_EQ(t1.blend_present.ticks - t0.blend_present.ticks, 6u * 700u);
    // Everything else the clock moved is the guest's work (1000 ticks per
    // frame) and the cadence's waits.
    const uint64_t waits = t1.cadence_wait.ticks - t0.cadence_wait.ticks;
    EXPECT_EQ(waits, (v_now - start) - 3u * 1000u - 6u * 700u);
    EXPECT_GT(waits, 50000u) << "three intervals of 1/30 s are mostly waiting";
}

TEST_F(GlBlend, TheHeldFrameIsTheNewestPictureAndALoadDropsIt) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    guest_frame(40);
    guest_frame(200);
    const size_t shown = g_shown.size();
    // The guest stalls (a menu, a pause): the held frame is shown again.
    glClearColor(0, 0, 1, 1);  // something else lands in the window
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(gl_present_hold_last(), 1);
    ASSERT_EQ(g_shown.size(), shown + 1);
    EXPECT_NEAR(g_shown.back().second, 200, 2) << "the newest guest picture, not a cross-fade";
    const Picture p = read_window();
    EXPECT_NEAR(p.at(0, 0)[0], 200, 2);
    EXPECT_NEAR(p.at(319, 239)[0], 200, 2);
    EXPECT_EQ(p.at(160, 120)[2], p.at(160, 120)[0]) << "no trace of the blue clear";
    // A state load replaced the machine: nothing from before it is held.
    gl_invalidate_present_after_load();
    EXPECT_EQ(gl_present_hold_last(), 0);
    EXPECT_EQ(gl_present_compose_stats().countdown, 8);
}

// With the diagnostics switch on, the cadence reports the captures and
// presents per second since its last report, at most every 5 seconds.
TEST_F(GlBlend, DiagnosticsReportTheCadenceEveryFiveSeconds) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    b.diag = 1;
    gl_blend_configure(b);
    testing::internal::CaptureStdout();
    guest_frame(10);  // the first interval starts the count
    const uint64_t t0 = v_now;
    const BlendStats s0 = gl_blend_stats();
    for (int i = 0; i < 10; i++) guest_frame(uint8_t(20 + i));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "less than 5 seconds since the count started";
    v_now = t0 + 5000000;  // the guest stalls; its next picture ends the 5 seconds
    testing::internal::CaptureStdout();
    guest_frame(90);
    const std::string out = testing::internal::GetCapturedStdout();
    const BlendStats s1 = gl_blend_stats();
    const double seconds = double(v_now - t0) / 1e6;
    char want[160];
    std::snprintf(want, sizeof want,
                  "quorvanix: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                  double(s1.captures - s0.captures) / seconds, double(s1.presents - s0.presents) / seconds);
    EXPECT_EQ(out, want);
    EXPECT_EQ(s1.captures - s0.captures, 11u);
    EXPECT_EQ(s1.presents - s0.presents, 22u);
    // The next report waits for another 5 seconds.
    testing::internal::CaptureStdout();
    guest_frame(100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without the switch nothing is printed however long it runs.
    b.diag = 0;
    gl_blend_configure(b);
    testing::internal::CaptureStdout();
    guest_frame(10);
    v_now += 6000000;
    guest_frame(20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

bool g_vr_ready = false;
bool vr_ready_stand_in() { return g_vr_ready; }

// While VR output is ready the guest's pictures are presented normally and
// nothing is kept; each change of readiness starts a new history.
TEST_F(GlBlend, ReadyVrOutputStopsBlendingAndEachChangeRestartsTheHistory) {
    GlContextStandIn context;
    bool (*saved)() = gl_blend_vr_ready;
    gl_blend_vr_ready = vr_ready_stand_in;
    g_vr_ready = false;
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    guest_frame(40);
    guest_frame(80);
    GLuint older, newer;
    int count = -1;
    gl_blend_history(&older, &newer, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(gl_interpolation_active(), 1);
    g_vr_ready = true;
    EXPECT_EQ(gl_interpolation_active(), 0);
    const BlendStats s0 = gl_blend_stats();
    const size_t shown = g_shown.size();
    guest_frame(160);
    gl_blend_history(&older, &newer, &count);
    EXPECT_EQ(count, 0) << "the readiness change dropped the history";
    EXPECT_EQ(gl_blend_stats().captures, s0.captures);
    EXPECT_EQ(gl_blend_stats().presents, s0.presents);
    ASSERT_EQ(g_shown.size(), shown + 1) << "one plain present";
    EXPECT_NEAR(g_shown.back().second, 160, 2);
    EXPECT_EQ(gl_blend_present(older, newer, 0.5f, 0), 0);
    g_vr_ready = false;
    guest_frame(200);
    gl_blend_history(&older, &newer, &count);
    EXPECT_EQ(count, 1) << "a new history from the first picture after the change";
    EXPECT_NEAR(g_shown.back().second, 200, 2);
    gl_blend_vr_ready = saved;
}

TEST_F(GlBlend, BlendedPresentsKeepTheBezelInTheBars) {
    GLuint bezel = 0;
    const uint8_t red[4] = {255, 0, 0, 255};
    glGenTextures(1, &bezel);
    glBindTexture(GL_TEXTURE_2D, bezel);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_present_set_bezel(bezel);
    gl_set_display_aspect(16, 9);  // 320 x 180 in the 320 x 240 window
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    guest_frame(90);
    guest_frame(90);
    ASSERT_GE(g_shown.size(), 2u);
    const Picture p = read_window();
    EXPECT_EQ(p.at(160, 5)[0], 255) << "the bar above the picture shows the bezel";
    EXPECT_EQ(p.at(160, 5)[1], 0);
    EXPECT_EQ(p.at(160, 235)[0], 255);
    EXPECT_NEAR(p.at(160, 120)[0], 90, 2) << "the picture itself";
    EXPECT_NEAR(p.at(160, 120)[1], 90, 2);
    gl_present_set_bezel(0);
    glDeleteTextures(1, &bezel);
}

TEST_F(GlBlend, HoldAndChangeAdaptiveModes) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    b.mode = 2;  // hold: the newest whole picture every time
    gl_blend_configure(b);
    guest_frame(0);
    guest_frame(200);
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_NEAR(g_shown[2].second, 200, 1);
    EXPECT_NEAR(g_shown[3].second, 200, 1);
    // Change-adaptive: a big change snaps, a small one blends.
    b.mode = 1;
    gl_blend_configure(b);
    g_shown.clear();
    guest_frame(0);
    guest_frame(200);
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_NEAR(g_shown[2].second, 200, 1) << "alpha 0.5 of a strong change snaps to the newer picture";
    g_shown.clear();
    guest_frame(100);
    guest_frame(110);
    ASSERT_GE(g_shown.size(), 4u);
    EXPECT_NEAR(g_shown[2].second, 105, 2) << "a small change blends";
}

TEST_F(GlBlend, OffOrInvalidRatesPresentNormally) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 0.5;  // below 1: blending stays off
    b.present_rate = 60;
    gl_blend_configure(b);
    guest_frame(50);
    guest_frame(150);
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[1].second, 150);
    EXPECT_EQ(gl_blend_stats().presents, 0u);
}

TEST_F(GlBlend, FlipAwareSourceSkipsRepeatedPictures) {
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 60;
    b.present_rate = 60;
    b.flip_aware = 1;
    gl_blend_configure(b);
    guest_frame(0);
    // The same picture again without any VRAM change: not captured.
    v_now += 1000;
    gl_present_compose(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_blend_stats().skipped_repeats, 1u);
    EXPECT_EQ(gl_blend_stats().captures, 1u);
}

// In high-resolution window mode the blend history and a held displayed
// area are captured at most at the window's size, fitted to 4:3 or to the
// display aspect; otherwise (and when the window is larger) at the full
// size of the area at the surface's scale.
TEST_F(GlBlend, CapturesStayWithinTheWindowInHighResolutionWindowMode) {
    struct Row {
        int window_mode, win_w, win_h, box43, aspect_num, aspect_den, want_w, want_h;
    };
    const Row rows[] = {
        {0, 1280, 720, 1, 4, 3, 1280, 960},   // normal mode: the whole 4x area
        {1, 1280, 720, 1, 4, 3, 960, 720},    // 4:3 inside the window
        {1, 1280, 720, 0, 16, 9, 1280, 720},  // the display aspect instead
        {1, 2560, 1440, 1, 4, 3, 1280, 960},  // a larger window takes the whole area
        {1, 640, 480, 0, 4, 3, 640, 480},
    };
    BlendSettings b;
    b.enabled = 1;
    b.guest_rate = 30;
    b.present_rate = 60;
    gl_blend_configure(b);
    make_vram(flat_picture(120), 4);
    for (const Row &r : rows) {
        make_window(r.win_w, r.win_h);
        gl_set_display_aspect(r.aspect_num, r.aspect_den);
        gl_renderer_state.hires_window_mode = r.window_mode;
        v_now += 1000;
        gl_present_compose(0, 0, 320, 240, 1, r.box43);
        int hw = 0, hh = 0;
        gl_blend_history_size(&hw, &hh);
        EXPECT_EQ(hw, r.want_w) << r.window_mode << " " << r.win_w << "x" << r.win_h;
        EXPECT_EQ(hh, r.want_h) << r.window_mode << " " << r.win_w << "x" << r.win_h;
        gl_capture_hold_frame(1, vram_fbo, 4, 0, 0, 320, 240, r.box43, 1, 0);
        int held_w = 0, held_h = 0;
        gl_present_held_size(&held_w, &held_h);
        EXPECT_EQ(held_w, r.want_w) << r.window_mode << " " << r.win_w << "x" << r.win_h;
        EXPECT_EQ(held_h, r.want_h) << r.window_mode << " " << r.win_w << "x" << r.win_h;
        // The held picture, shown again, is the guest's picture.
        ASSERT_EQ(gl_present_hold_last(), 1);
        const Picture p = read_window();
        EXPECT_NEAR(p.at(r.win_w / 2, r.win_h / 2)[0], 120, 2);
    }
    gl_renderer_state.hires_window_mode = 0;
}

// ---- CPU frames, blank and held frames ----

TEST(PresentCpuBox, Table) {
    struct Row {
        int ww, wh, w, h, box43, vis, an, ad;
        PresentBox want;
    } rows[] = {
        {1280, 720, 320, 240, 1, 0, 16, 9, {160, 0, 960, 720, 1.0f - 0.5f / 320}},
        {1280, 1024, 320, 240, 0, 0, 16, 9, {0, 152, 1280, 720, 1.0f - 0.5f / 320}},
        // A frame of 120 lines shows at half the box height, centred.
        {960, 720, 320, 120, 0, 0, 4, 3, {0, 180, 960, 360, 1.0f - 0.5f / 320}},
        // 256 of 320 columns: a 768-wide box ending at 0.8 - 1/640.
        {960, 720, 320, 240, 0, 256, 4, 3, {0, 0, 768, 720, 0.8f - 1.0f / 640}},
    };
    for (const Row &r : rows) {
        PresentBox b = gl_present_cpu_box(r.ww, r.wh, r.w, r.h, r.box43, r.vis, r.an, r.ad);
        EXPECT_EQ(b.x, r.want.x);
        EXPECT_EQ(b.y, r.want.y);
        EXPECT_EQ(b.w, r.want.w);
        EXPECT_EQ(b.h, r.want.h);
        EXPECT_FLOAT_EQ(b.u_right, r.want.u_right);
    }
}

TEST_F(GlPresent, CpuFrameFiltersAndBlankAndHold) {
    make_window(640, 480);
    // A 2x2 checker of black and white blocks 1 column wide and 120 rows
    // high, magnified 320 by 2 (a frame of under 192 lines would be shown
    // at its share of 240 lines).
    std::vector<uint32_t> px(2 * 240);
    for (int r = 0; r < 240; r++) {
        px[size_t(r) * 2] = r < 120 ? 0xFF000000u : 0xFFFFFFFFu;
        px[size_t(r) * 2 + 1] = r < 120 ? 0xFFFFFFFFu : 0xFF000000u;
    }
    gl_present_set_movie(0, 0, 0);
    gl_present(px.data(), 2, 240, 1, 0, 0);  // movie filter 0: nearest
    Picture nearest = read_window();
    int mid = 0;
    for (int x = 0; x < 640; x += 4) mid += nearest.at(x, 100)[0] > 10 && nearest.at(x, 100)[0] < 245;
    EXPECT_EQ(mid, 0);
    EXPECT_EQ(nearest.at(100, 100)[0], 0);
    EXPECT_EQ(nearest.at(500, 100)[0], 255);
    EXPECT_EQ(nearest.at(100, 400)[0], 255);
    // A short frame of 120 lines fills half the box height, centred.
    std::vector<uint32_t> short_frame(320 * 120, 0xFFFFFFFFu);
    gl_present(short_frame.data(), 320, 120, 0, 0, 0);
    Picture sh = read_window();
    EXPECT_TRUE(is_black(sh.at(320, 100)));
    EXPECT_EQ(sh.at(320, 130)[0], 255);
    EXPECT_EQ(sh.at(320, 349)[0], 255);
    EXPECT_TRUE(is_black(sh.at(320, 370)));
    gl_present_set_movie(1, 0, 0);
    gl_present(px.data(), 2, 240, 1, 0, 0);  // movie filter 1: plain linear
    Picture linear = read_window();
    mid = 0;
    for (int x = 0; x < 640; x += 4) mid += linear.at(x, 240)[0] > 10 && linear.at(x, 240)[0] < 245;
    EXPECT_GT(mid, 100);
    EXPECT_EQ(g_finishes, 3);
    // A BGRA frame keeps its colours.
    std::vector<uint32_t> colour(320 * 240, 0xFF204080u);
    gl_present(colour.data(), 320, 240, 0, 0, 0);
    Picture c = read_window();
    EXPECT_EQ(c.at(320, 240)[0], 0x20);
    EXPECT_EQ(c.at(320, 240)[1], 0x40);
    EXPECT_EQ(c.at(320, 240)[2], 0x80);
    // Black frame, then the held frame is the last present again.
    gl_present_blank();
    Picture black = read_window();
    EXPECT_TRUE(is_black(black.at(320, 240)));
    gl_present(colour.data(), 320, 240, 0, 0, 0);
    gl_present_blank();
    EXPECT_EQ(gl_present_hold_last(), 1);
    Picture held = read_window();
    EXPECT_TRUE(is_black(held.at(320, 240))) << "the last present was the black one";
    gl_present(colour.data(), 320, 240, 0, 0, 0);
    glClearColor(0, 1, 0, 1);  // something else lands in the window
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(gl_present_hold_last(), 1);
    Picture again = read_window();
    EXPECT_EQ(again.at(320, 240)[0], 0x20);
    EXPECT_EQ(again.at(320, 240)[2], 0x80);
}

TEST_F(GlPresent, HoldLastBeforeAnyPresentShowsNothing) {
    make_window(64, 48);
    EXPECT_EQ(gl_present_hold_last(), 0);
    EXPECT_EQ(g_finishes, 0);
}

}  // namespace
