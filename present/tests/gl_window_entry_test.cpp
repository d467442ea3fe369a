// The window's presentation entries on the real OpenGL renderer (EGL
// surfaceless; a framebuffer stands in for the window): the display-area
// and native-wide entries show the renderer's picture, count presents for
// the post-load probe, apply a dynamic-resolution level left pending, and
// draw the host's overlay images where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_dynres_ops.h"
#include "gl/gl_options.h"
#include "gl/render_ring.h"
#include "gl/gl_present_wide.h"
#include "gl/tests/gl_fixture.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "gte/widescreen/ws.h"
#include "present/gl_compose.h"
#include "present/fg_generate_state.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"
#include "present/gl_wide_soft.h"
#include "present/gl_window.h"
#include "present/pacing.h"
#include "present/shot_burst.h"
#include "present/sw_present.h"
#include "present/tests/gl_fixture.h"
#include "tests/support/build_dirs.h"

namespace {

constexpr int kW = 640, kH = 480;

// The host's overlay images: a small status text and, while a modal picture
// is up, a 4x3 picture of four coloured quarters.
struct Overlays {
    static inline int menu_on = 0;
    static inline uint32_t text[8 * 4];
    static inline uint32_t menu[4 * 3];
    static int text_image(const uint32_t **px, int *w, int *h) {
        for (uint32_t &p : text) p = 0xFFFFFFFFu;
        *px = text;
        *w = 8;
        *h = 4;
        return 1;
    }
    static int menu_image(const uint32_t **px, int *w, int *h) {
        if (!menu_on) return 0;
        const uint32_t q[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) menu[y * 4 + x] = q[(y >= 2 ? 2 : 0) + (x >= 2 ? 1 : 0)];
        *px = menu;
        *w = 4;
        *h = 3;
        return 1;
    }
    static int dirty() { return menu_on; }
    // The input layer's turn after the images: the window size it was given
    // and the status text's pixel already in the window.
    static inline int after_calls = 0, after_w = 0, after_h = 0;
    static inline uint8_t text_pixel[4] = {};
    static void after(int w, int h) {
        after_calls++;
        after_w = w;
        after_h = h;
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(9, h - 53, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, text_pixel);
    }
};

void draw_scene() {
    rb_fill(0, 0, 320, 240, 0x0C63);
    rb_draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x7C1F);
    rb_draw_flat_rect(220, 120, 64, 48, 0x03E0);
}

class GlWindowEntry : public ::testing::Test {
protected:
    GLuint win_tex = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
        win_tex = make_test_window(kW, kH);
        ASSERT_NE(win_tex, 0u) << "the test window's framebuffer is incomplete";
        gl_window_framebuffer_hook = window_hook;
        gl_present_set_window_size_source(fixture_window_size);
        gl_set_display_aspect(4, 3);
        ASSERT_EQ(gl_present_init(), 1);
        Overlays::menu_on = 0;
        PresentGlWindowHooks hooks;
        hooks.text = Overlays::text_image;
        hooks.menu = Overlays::menu_image;
        hooks.osd_dirty = Overlays::dirty;
        hooks.after_overlays = Overlays::after;
        Overlays::after_calls = 0;
        present_gl_window_set_hooks(hooks);
        present_gl_window_attach(1);
        gl_present_probe_reset();
    }
    void TearDown() override {
        if (!gl_renderer_state.context) return;
        if (gl_render_thread_active()) gl_render_thread_stop_restore();
        present_gl_window_attach(0);
        present_gl_window_set_hooks(PresentGlWindowHooks{});
        gl_window_framebuffer_hook = nullptr;
        gl_present_set_window_size_source(nullptr);
        drop_test_window(&win_tex);
        gl_set_dynamic_resolution(0);
        gl_dynres_apply_pending();
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    static Picture window() { return read_test_window(); }
    // Writes the picture to the test output folder and compares it with its
    // golden picture (QV_UPDATE_GOLDEN=1 writes the golden first); the
    // folder is kept when they differ.
    static void expect_golden(const Picture &p, const std::string &name) {
        const std::string shot = gl_test_picture("present_" + name + ".png");
        save_png(shot, p);
        const std::string golden = test_source_dir() + "/present/tests/golden/" + name + ".png";
        const char *upd = getenv("QV_UPDATE_GOLDEN");
        if (upd && upd[0] == '1') {
            ASSERT_TRUE(save_png(golden, p)) << golden;
        }
        Picture g;
        ASSERT_TRUE(load_png(golden, &g)) << "missing golden " << golden;
        ASSERT_EQ(g.w, p.w);
        ASSERT_EQ(g.h, p.h);
        size_t diff = 0;
        for (size_t i = 0; i < g.rgb.size(); i++) diff += std::abs(int(g.rgb[i]) - int(p.rgb[i])) > 2;
        if (diff) test_output_keep();
        EXPECT_EQ(diff, 0u) << name << ": " << shot;
    }
};

uint32_t rgb_at(const Picture &p, int x, int y) {
    const uint8_t *c = p.at(x, y);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// The window's pixels that are neither black nor white: a picture of black
// and white cells has them only where a filter blends across cell edges.
int blended_pixels(const Picture &shot) {
    int between = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const uint32_t v = rgb_at(shot, x, y);
            between += v != 0 && v != 0xFFFFFFu;
        }
    return between;
}

// The display area presented through the entry fills the 4:3 window at
// twice its size; the same picture again draws nothing; the probe counts
// both and hands its counts over once.
TEST_F(GlWindowEntry, DisplayEntryShowsTheSurfaceAndTheProbeCountsPresents) {
    draw_scene();
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(present_gl_window_last_skipped(), 0);
    const Picture shot = window();
    expect_golden(shot, "entry_display_640x480");
    // Background, triangle and rectangle where the scene put them, each
    // guest pixel 2 x 2 (colours of the 15-bit values as the display shows them).
    EXPECT_EQ(rgb_at(shot, 600, 20), 0x181818u);
    EXPECT_EQ(rgb_at(shot, 2 * 60, 2 * 100), 0xFF00FFu);
    EXPECT_EQ(rgb_at(shot, 2 * 250, 2 * 140), 0x00FF00u);
    EXPECT_EQ(rgb_at(shot, 2 * 300, 2 * 230), 0x181818u);
    // The status text overlay at its 8-pixel margin from row 51 of the 480
    // (below the game's top line), white over the picture.
    EXPECT_EQ(rgb_at(shot, 8, 51), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(shot, 15, 54), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(shot, 16, 55), 0x181818u);
    EXPECT_EQ(rgb_at(shot, 8, 8), 0x181818u);
    // Then the input layer's hooks, with the window's size.
    EXPECT_EQ(Overlays::after_calls, 1);
    EXPECT_EQ(Overlays::after_w, kW);
    EXPECT_EQ(Overlays::after_h, kH);
    EXPECT_EQ(Overlays::text_pixel[0], 255);
    EXPECT_EQ(Overlays::text_pixel[2], 255);
    // The window was attached a moment ago: its first presents are drawn
    // whatever changed.
    uint64_t forced = 0;
    while (gl_present_compose_stats().countdown > 0) {
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        forced++;
    }
    const int calls = Overlays::after_calls;
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 0) << "nothing changed";
    EXPECT_EQ(present_gl_window_last_skipped(), 1);
    EXPECT_EQ(Overlays::after_calls, calls) << "nothing drawn, nothing to draw over";
    uint64_t skips = 9, presents = 9, dirty = 0;
    int countdown = -1;
    gl_present_probe_take(&skips, &presents, &dirty, &countdown);
    EXPECT_EQ(presents, 1u + forced);
    EXPECT_EQ(skips, 1u);
    EXPECT_GE(dirty, 20u * 15u) << "the scene's tiles were marked";
    EXPECT_EQ(countdown, gl_present_compose_stats().countdown);
    gl_present_probe_take(&skips, &presents, &dirty, nullptr);
    EXPECT_EQ(skips + presents + dirty, 0u) << "a second take finds nothing new";
    // A write inside the display area shows as dirty until presented; one
    // far outside does not touch the display area.
    EXPECT_EQ(gl_present_rect_dirty(0, 0, 320, 240), 0);
    rb_draw_flat_rect(10, 210, 30, 20, 0x7FFF);
    EXPECT_EQ(gl_present_rect_dirty(0, 0, 320, 240), 1);
    EXPECT_EQ(gl_present_rect_dirty(0, 0, 320, 200), 0);
    EXPECT_EQ(gl_present_rect_dirty(0, 0, 0, 240), 0) << "an empty rectangle";
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(gl_present_rect_dirty(0, 0, 320, 240), 0);
    EXPECT_EQ(rgb_at(window(), 2 * 20, 2 * 220), 0xFFFFFFu);
}

// A state load: the counts before it are dropped, presents are forced for
// eight frames, and what follows is counted afresh.
TEST_F(GlWindowEntry, ProbeCountersStartAgainAfterAStateLoad) {
    draw_scene();
    for (int i = 0; i < 3; i++) gl_present_display(0, 0, 320, 240, 0, 1);
    gl_invalidate_present_after_load();
    uint64_t skips = 9, presents = 9, dirty = 9;
    int countdown = 0;
    EXPECT_EQ(gl_present_probe_take(&skips, &presents, &dirty, &countdown), 8);
    EXPECT_EQ(countdown, 8);
    EXPECT_EQ(skips + presents + dirty, 0u);
    // Unchanged pictures are drawn while the countdown runs.
    for (int i = 0; i < 3; i++) EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1) << i;
    gl_present_probe_take(&skips, &presents, &dirty, &countdown);
    EXPECT_EQ(presents, 3u);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(countdown, 5);
    // Reset drops what was counted since.
    gl_present_display(0, 0, 320, 240, 0, 1);
    gl_present_probe_reset();
    gl_present_probe_take(&skips, &presents, &dirty, &countdown);
    EXPECT_EQ(skips + presents + dirty, 0u);
}

// Switching dynamic resolution off leaves the full scale pending; the next
// display-area present steps back to it and the picture is unchanged. With
// the render thread the present is recorded and the render thread steps.
TEST_F(GlWindowEntry, APendingLevelIsAppliedAfterThePresent) {
    for (int render_thread : {0, 1}) {
        gl_set_internal_scale_live(2);
        gl_test_reset_gpu();
        gl_set_dynamic_resolution(1);
        ASSERT_EQ(gl_dynres_ceiling(), 2);
        draw_scene();
        ASSERT_EQ(gl_dynres_request_level(1), 1);
        ASSERT_EQ(gl_renderer_state.surface_scale, 1);
        gl_set_dynamic_resolution(0);
        EXPECT_EQ(gl_dynres_pending(), 2) << render_thread;
        if (render_thread) {
            ASSERT_EQ(gl_render_thread_start(2), 1);
        }
        gl_present_invalidate();
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        if (render_thread) {
            gl_render_thread_frame();
            gl_render_thread_stop_restore();
        }
        EXPECT_EQ(gl_dynres_pending(), 0) << render_thread;
        EXPECT_EQ(gl_renderer_state.surface_scale, 2) << render_thread;
        // The present before the step showed the 1x surface; the surface
        // stepped up keeps that picture.
        const Picture at_one = window();
        EXPECT_EQ(rgb_at(at_one, 2 * 250, 2 * 140), 0x00FF00u) << render_thread;
        gl_present_invalidate();
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        const Picture back = window();
        size_t diff = 0;
        for (size_t i = 0; i < at_one.rgb.size(); i++) diff += at_one.rgb[i] != back.rgb[i];
        EXPECT_EQ(diff, 0u) << "render thread " << render_thread;
        // Nothing pending: a present steps nowhere.
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        EXPECT_EQ(gl_renderer_state.surface_scale, 2);
    }
}

// The widescreen layer's packet counters are latched once per present: by
// the composition on the main thread, or, when the render thread composes,
// where the present is recorded. What the next frame draws does not wipe
// them.
TEST_F(GlWindowEntry, EachPresentLatchesTheFramesWidescreenPacketCounts) {
    auto packets = [](int n) {
        for (int i = 0; i < n; i++) {
            gpu_state.packet[0] = 0x64808080u;
            gpu_state.packet_source = 0x00040000u + 16u * uint32_t(i);
            ws_packet_tagged();
        }
    };
    auto latched = [] {
        uint32_t matched = ~0u;
        ws_debug_rule_counts(&matched, nullptr);
        return matched;
    };
    static uint64_t frame = 1;
    const uint64_t *counter = gpu_hooks.frame_counter;
    gpu_hooks.frame_counter = &frame;
    ws_set_debug_rule(7, 0, 0, 0);  // every packet matches
    for (int render_thread : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "render thread " << render_thread);
        draw_scene();
        if (render_thread) {
            ASSERT_EQ(gl_render_thread_start(2), 1);
        }
        packets(3);
        gl_present_invalidate();
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        if (render_thread) gl_render_thread_frame();
        EXPECT_EQ(latched(), 3u);
        frame++;
        packets(2);  // the next frame draws
        EXPECT_EQ(latched(), 3u);
        gl_present_invalidate();
        ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        if (render_thread) gl_render_thread_frame();
        EXPECT_EQ(latched(), 2u);
        frame++;
        if (render_thread) gl_render_thread_stop_restore();
    }
    ws_set_debug_rule(0, 0, 0, 0);
    ws_counters_latch();
    gpu_hooks.frame_counter = counter;
}

// The native-wide entry shows the wide surface of its display position at
// the display aspect; without a surface there it answers 0 and the caller
// presents the 4:3 display.
TEST_F(GlWindowEntry, WideEntryShowsTheWideSurfaceOrAnswersNone) {
    constexpr int kWide = 428, kMargin = 54;
    static int width = kWide;
    present_gl_wide_soft_install([] { return width; });
    const int saved = sw_get_scale();
    sw_set_scale(1);
    sw_set_wide_extent(0, 0);
    sw_set_wide_extent(kWide, kMargin);
    const uint16_t white = 0x7FFF, red = 0x001F, blue = 0x7C00;
    for (int b = 0; b < 32; b++) sw_wide_fill_rows(0, b * 16, 16, white);
    sw_wide_clear_margins(0, 0, 240, red, 1);
    sw_wide_clear_margins(0, 0, 240, blue, 2);
    gl_set_display_aspect(16, 9);
    draw_scene();
    EXPECT_EQ(gl_present_wide_display(320, 0, 240, 0, 320), 0) << "no wide surface at display x 320";
    ASSERT_EQ(gl_present_wide_display(0, 0, 240, 0, 320), 1);
    EXPECT_EQ(present_gl_window_last_skipped(), 0);
    const Picture shot = window();
    expect_golden(shot, "entry_wide_640x480");
    // 640 x 360 at y 60: bars, then red margin, white band, blue margin.
    EXPECT_EQ(rgb_at(shot, 320, 30), 0u);
    EXPECT_EQ(rgb_at(shot, 320, 450), 0u);
    EXPECT_EQ(rgb_at(shot, 30, 240), 0xFF0000u);
    EXPECT_EQ(rgb_at(shot, 320, 240), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(shot, 610, 240), 0x0000FFu);
    while (gl_present_compose_stats().countdown > 0) ASSERT_EQ(gl_present_wide_display(0, 0, 240, 0, 320), 1);
    ASSERT_EQ(gl_present_wide_display(0, 0, 240, 0, 320), 1) << "unchanged is still the wide display";
    EXPECT_EQ(present_gl_window_last_skipped(), 1);
    present_gl_wide_soft_uninstall();
    sw_set_wide_extent(0, 0);
    sw_set_scale(saved);
}

// The modal picture covers the whole window, stretched (a 16:9 window shows
// no bars beside it), under the status text.
TEST_F(GlWindowEntry, MenuPictureIsStretchedOverTheWholeWindow) {
    g_win_w = 640;
    g_win_h = 360;
    glBindTexture(GL_TEXTURE_2D, win_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 640, 360, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    draw_scene();
    Overlays::menu_on = 1;
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    const Picture shot = window();
    expect_golden(shot, "entry_menu_640x360");
    // Quarters of 320 x 180 (the picture's 4 x 3 pixels at 160 x 120 each;
    // its bottom row is 120 high).
    const struct {
        int x, y;
        uint32_t rgb;
    } at[] = {{0, 359, 0x0000FFu},   {20, 20, 0xFF0000u},  {319, 239, 0xFF0000u}, {320, 0, 0x00FF00u},
              {639, 239, 0x00FF00u}, {0, 240, 0x0000FFu},  {319, 359, 0x0000FFu}, {320, 240, 0xFFFF00u},
              {639, 359, 0xFFFF00u}, {639, 0, 0x00FF00u}};
    for (const auto &a : at) EXPECT_EQ(rgb_at(shot, a.x, a.y), a.rgb) << a.x << "," << a.y;
    // The status text stays readable over it, below the picture's title band
    // (from row 38 of the 360).
    EXPECT_EQ(rgb_at(shot, 8, 38), 0xFFFFFFu);
    Overlays::menu_on = 0;
}

// Bloom on real draws: the renderer marks what 3D primitives drew, so the
// glow brightens the 3D triangle and leaves the 2D rectangle of the same
// colour beside it as it was.
TEST_F(GlWindowEntry, BloomBrightensWhatThreeDPrimitivesDrew) {
    const uint16_t bright = uint16_t(24 | 20 << 5 | 8 << 10);
    auto bloom_scene = [&] {
        rb_fill(0, 0, 320, 240, 0x0C63);
        rb_set_precise_xy(1, 30 << 16, 40 << 16, 140 << 16, 40 << 16, 30 << 16, 200 << 16);
        rb_set_precise_depth(1, 3000.0f, 3000.0f, 3000.0f);
        rb_draw_flat_triangle(30, 40, 140, 40, 30, 200, bright);
        rb_draw_flat_rect(200, 60, 90, 120, bright);
    };
    bloom_scene();
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    const Picture off = window();
    const uint64_t runs = gl_bloom_runs();
    gl_set_bloom(1.0f);
    bloom_scene();
    gl_present_invalidate();
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    const Picture on = window();
    gl_set_bloom(0.0f);
    save_png(gl_test_picture("present_bloom_3d_only.png"), on);
    EXPECT_EQ(gl_bloom_runs(), runs + 1);
    int brighter_3d = 0, darker = 0, changed_elsewhere = 0;
    for (int y = 24; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const int gx = x / 2, gy = y / 2; // guest pixel shown
            const bool in_triangle = gx >= 30 && gy >= 40 && (gx - 30) * 160 + (gy - 40) * 110 < 110 * 160;
            const bool differs = std::memcmp(on.at(x, y), off.at(x, y), 3) != 0;
            for (int k = 0; k < 3; k++) darker += on.at(x, y)[k] < off.at(x, y)[k];
            if (in_triangle && differs) brighter_3d++;
            // Off the triangle by more than a pixel: untouched.
            const bool near_triangle = gx >= 28 && gy >= 38 && (gx - 31) * 160 + (gy - 41) * 110 < 112 * 160;
            if (!near_triangle && differs) changed_elsewhere++;
        }
    EXPECT_EQ(darker, 0);
    EXPECT_GT(brighter_3d, 20000) << "the 3D triangle glows (it covers about 35000 window pixels)";
    EXPECT_EQ(changed_elsewhere, 0) << "the 2D rectangle and the background stay as they were";
}

// The post-effect settings take the GL context back from the render thread
// before they change what it draws with (the user preset's GL objects are
// dropped on the calling thread).
TEST_F(GlWindowEntry, PostEffectSettingsTakeTheContextBackFirst) {
    const struct {
        const char *reason;
        void (*change)();
    } rows[] = {
        {"set_bloom", [] { gl_set_bloom(0.5f); }},
        {"post_shader", [] { gl_post_shader(nullptr); }},
    };
    ASSERT_EQ(gl_render_thread_start(2), 1);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reason);
        gl_render_thread_frame();
        ASSERT_EQ(rb_gl_held(), 0) << "the render thread holds the context";
        r.change();
        EXPECT_EQ(rb_gl_held(), 1);
        RenderSyncRecord h[1];
        ASSERT_EQ(rb_thread_sync_history(h, 1), 1);
        EXPECT_STREQ(h[0].reason, r.reason);
    }
    gl_set_bloom(0.0f);
    gl_render_thread_stop_restore();
    EXPECT_EQ(gl_bloom_strength(), 0.0f);
}

// A bezel image given to the renderer fills the bars around a letterboxed
// picture (16:9 in the 4:3 window), the next image replaces it, and null or
// an empty size takes it away again.
TEST_F(GlWindowEntry, ABezelImageFillsTheBarsUntilItIsTakenAway) {
    draw_scene();
    gl_set_display_aspect(16, 9);
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    struct Step {
        const uint8_t *image;
        int w, h;
        uint32_t bar;
    } steps[] = {{red, 1, 1, 0xFF0000u}, {blue, 1, 1, 0x0000FFu}, {nullptr, 1, 1, 0x000000u},
                 {red, 1, 1, 0xFF0000u}, {red, 0, 1, 0x000000u}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.bar);
        EXPECT_EQ(gl_set_bezel(st.image, st.w, st.h), 1);
        gl_present_invalidate();
        EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 0), 1);
        const Picture p = window();
        EXPECT_EQ(rgb_at(p, 2 * 160, 4), st.bar) << "the bar above the picture";
        EXPECT_EQ(rgb_at(p, 2 * 60, 2 * 100), 0xFF00FFu) << "the picture itself";
    }
    gl_set_display_aspect(4, 3);
}

// A 24-bit movie frame built on the CPU is shown with the movie filter: a
// black and white checkerboard 7 pixels wide and 240 lines high (cells of
// one pixel by 40 lines, about 91 x 80 in the window) keeps its hard edges
// when nearest, and blends across them with bilinear, sharp and bicubic
// filtering (sharp only within a pixel or so of each edge).
TEST_F(GlWindowEntry, MovieFramesFollowTheMovieFilter) {
    const int saved = gl_fmv_filter_get();
    std::vector<uint32_t> frame(7 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 7; x++) frame[size_t(y) * 7 + size_t(x)] = ((x + y / 40) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    struct Case {
        unsigned filter;
        int at_least;  // window pixels neither black nor white
    } cases[] = {{0, 0}, {1, 50000}, {2, 1000}, {3, 50000}, {0, 0}};
    for (const Case &c : cases) {
        gl_set_fmv_filter(c.filter);
        present_gl_window_pixels(frame.data(), 7, 240, 240, 1, 1);
        const Picture shot = window();
        save_png(gl_test_picture("present_movie_filter_" + std::to_string(c.filter) + ".png"), shot);
        const int between = blended_pixels(shot);
        if (c.at_least)
            EXPECT_GT(between, c.at_least) << "filter " << c.filter << " blends across the cell edges";
        else
            EXPECT_EQ(between, 0) << "filter " << c.filter << " keeps every pixel black or white";
        // The cell centres keep their colour (within a few steps) either way.
        EXPECT_LE(int(shot.at(45, 40)[0]), 8) << c.filter;
        EXPECT_GE(int(shot.at(137, 40)[0]), 247) << c.filter;
    }
    gl_set_fmv_filter(unsigned(saved));
}

// A frame built on the CPU from a 15-bit display (the renderer's own
// compose switched off) is no movie: the HD movie matcher is only told that
// no movie is shown, it gets no chroma smoothing and no movie filter. The
// same frame from a 24-bit display is offered to the matcher and smoothed.
struct MatcherCalls {
    static inline int offers = 0, resets = 0;
    static int substitute(const uint32_t *, int, int, int, const GlMovieStreamInfo &, GlMovieFrame *) {
        offers++;
        return 0;
    }
    static void reset() { resets++; }
};

TEST_F(GlWindowEntry, FramesFromAFifteenBitDisplayAreNoMovie) {
    const int saved_filter = gl_fmv_filter_get(), saved_chroma = gl_fmv_chroma_get();
    GlMovieMatcher m;
    m.substitute = MatcherCalls::substitute;
    m.reset = MatcherCalls::reset;
    gl_present_set_movie_matcher(m);
    gl_set_fmv_filter(1);  // bilinear for movies
    gl_fmv_chroma(1);
    std::vector<uint32_t> frame(7 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 7; x++) frame[size_t(y) * 7 + size_t(x)] = ((x + y / 40) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    struct Case {
        int depth24;
        int offers, resets;
        uint64_t smoothed;
        bool blended;  // pixels between black and white: the movie filter
    } cases[] = {{0, 0, 1, 0, false}, {1, 1, 0, 1, true}, {0, 0, 1, 0, false}};
    for (const Case &c : cases) {
        MatcherCalls::offers = MatcherCalls::resets = 0;
        const uint64_t before = gl_fmv_chroma_stats();
        present_gl_window_pixels(frame.data(), 7, 240, 240, 1, c.depth24);
        EXPECT_EQ(gl_present_d24_get(), c.depth24);
        EXPECT_EQ(MatcherCalls::offers, c.offers) << c.depth24;
        EXPECT_EQ(MatcherCalls::resets, c.resets) << c.depth24;
        EXPECT_EQ(gl_fmv_chroma_stats() - before, c.smoothed) << c.depth24;
        const Picture shot = window();
        const int between = blended_pixels(shot);
        if (c.blended)
            EXPECT_GT(between, 10000) << c.depth24;
        else
            EXPECT_EQ(between, 0) << c.depth24;
    }
    gl_present_set_movie_matcher(GlMovieMatcher{});
    gl_present_d24(0);
    gl_set_fmv_filter(unsigned(saved_filter));
    gl_fmv_chroma(saved_chroma);
}

// The vsync policy reaches the swap interval of the renderer's context,
// on the main thread and while the render thread owns the context: vsync
// on, off, adaptive, suspended and resumed.
TEST_F(GlWindowEntry, VsyncChangesReachTheSwapIntervalAlsoOnTheRenderThread) {
    const PresentPacing saved = present_pacing;
    present_pacing.guest_period_ms = present_pacing.pacing_period_ms = 1000.0 / 60.0;
    present_pacing.panel_hz = 60.0;
    present_pacing.interpolation_pacing = present_pacing.sw_vsync_disabled = 0;
    struct Step {
        int mode;      // the vsync setting, or 9 to suspend and 8 to resume
        int interval;  // what the context then holds
    } steps[] = {{1, 1}, {0, 0}, {-1, -1}, {1, 1}, {9, 0}, {8, 1}, {0, 0}};
    for (int render_thread : {0, 1}) {
        if (render_thread) {
            ASSERT_EQ(gl_render_thread_start(2), 1);
        }
        for (const Step &st : steps) {
            if (render_thread) {
                ASSERT_TRUE(gl_render_thread_active());
                ASSERT_EQ(rb_gl_held(), 0) << "the render thread owns the context before the change";
            }
            if (st.mode == 9)
                present_vsync_suspend();
            else if (st.mode == 8)
                present_vsync_resume();
            else {
                present_pacing.vsync_mode = st.mode;
                present_vsync_apply();
            }
            int interval = 7;
            ASSERT_EQ(gl_context_swap_interval(gl_renderer_state.context, &interval), 1);
            EXPECT_EQ(interval, st.interval) << "render thread " << render_thread << ", step " << st.mode;
            EXPECT_EQ(gl_swap_interval_get(), st.interval);
            EXPECT_EQ(present_mode(), st.interval);
            // The next guest frame hands the context back.
            if (render_thread) gl_render_thread_frame();
        }
        if (render_thread) gl_render_thread_stop_restore();
    }
    present_pacing = saved;
    present_vsync_apply();
}

}  // namespace

namespace {
// With PSX_PRESENT_SHOT_BURST=3 one screenshot request captures the next
// three presents of the OpenGL window, each as its own file holding what the
// window showed; a present that changed nothing is still drawn for the
// burst, and the request completes once, when the third file is written.
TEST_F(GlWindowEntry, ScreenshotBurstWritesTheNextPresentsEachToItsFile) {
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    present_shot_burst_reset();
    ASSERT_EQ(present_shot_burst_length(), 3);
    char tmpl[] = "/tmp/qv_gl_burst_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, base = dir + "/burst";
    draw_scene();
    // Past the attach countdown, so an unchanged present would be skipped.
    while (gl_present_compose_stats().countdown > 0) gl_present_display(0, 0, 320, 240, 0, 1);
    const uint64_t before = present_screenshot_completed();
    ASSERT_TRUE(present_screenshot_request(base));
    const uint16_t rects[3] = {0x001F, 0x001F, 0x7C00}; // red, red again (nothing changed), blue
    std::vector<std::string> names;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(present_screenshot_completed(), before) << "not before the burst ends";
        if (i != 1) rb_draw_flat_rect(220, 120, 64, 48, rects[i]);
        EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1) << "drawn for the burst: " << i;
        names.push_back(base + (i == 0 ? "_00_r_f" : i == 1 ? "_01_r_f" : "_02_r_f"));
    }
    EXPECT_EQ(present_screenshot_completed(), before + 1);
    EXPECT_TRUE(present_screenshot_last_ok());
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(files[size_t(i)]);
        EXPECT_EQ(files[size_t(i)].rfind(names[size_t(i)], 0), 0u) << "named by index and kind";
        Picture p;
        ASSERT_TRUE(load_png(files[size_t(i)], &p));
        ASSERT_EQ(p.w, kW);
        ASSERT_EQ(p.h, kH);
        EXPECT_EQ(rgb_at(p, 2 * 250, 2 * 140), i < 2 ? 0xFF0000u : 0x0000FFu);
        EXPECT_EQ(rgb_at(p, 2 * 60, 2 * 100), 0xFF00FFu) << "the rest of the scene";
    }
    // The next request starts a new burst.
    EXPECT_FALSE(present_shot_burst_running());
    std::filesystem::remove_all(dir);
    unsetenv("PSX_PRESENT_SHOT_BURST");
    present_shot_burst_reset();
}
} // namespace

namespace {
// A screenshot request against real and generated frames of frame
// generation. The generated frame here shows the renderer's surface as it is
// when it is made (a blue rectangle drawn after the real present), so the
// written picture tells which present served the request. Without
// PSX_PRESENT_SHOT_GENERATED the next present, a real one, serves it; with
// it the request waits through the real present for the generated frame.
TEST_F(GlWindowEntry, GeneratedOnlyScreenshotsWaitForAGeneratedFrame) {
    using fg_generate_impl::fg_gen;
    char tmpl[] = "/tmp/qv_gl_shot_gen_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const auto saved_main = fg_gen.main;
    const FgRect saved_rect = fg_gen.sched.capture.slot[0].rect;
    fg_gen.main.tex = gl_renderer_state.scaled_tex;
    fg_gen.main.fbo = gl_renderer_state.scaled_fbo;
    fg_gen.main.scale = 1;
    fg_gen.sched.capture.slot[0].rect = FgRect{0, 0, 320, 240};
    struct Case {
        const char *setting;  // null: unset
        bool served_by_real;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting) setenv("PSX_PRESENT_SHOT_GENERATED", c.setting, 1);
        else unsetenv("PSX_PRESENT_SHOT_GENERATED");
        present_shot_burst_reset();
        const std::string path = dir + "/shot_" + (c.setting ? c.setting : "unset") + ".png";
        draw_scene();
        rb_draw_flat_rect(220, 120, 64, 48, 0x001F);  // red
        const uint64_t before = present_screenshot_completed();
        ASSERT_TRUE(present_screenshot_request(path));
        EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        EXPECT_EQ(present_screenshot_completed(), before + (c.served_by_real ? 1 : 0)) << "after the real present";
        EXPECT_EQ(present_screenshot_pending(), !c.served_by_real);
        rb_draw_flat_rect(220, 120, 64, 48, 0x7C00);  // blue
        gl_flush_batches(0);
        fg_present_generated(0, 0, 0, 0, 1);
        EXPECT_EQ(present_screenshot_completed(), before + 1) << "served once";
        EXPECT_FALSE(present_screenshot_pending());
        EXPECT_TRUE(present_screenshot_last_ok());
        Picture p;
        ASSERT_TRUE(load_png(path, &p)) << path;
        ASSERT_EQ(p.w, kW);
        ASSERT_EQ(p.h, kH);
        EXPECT_EQ(rgb_at(p, 2 * 250, 2 * 140), c.served_by_real ? 0xFF0000u : 0x0000FFu);
        EXPECT_EQ(rgb_at(p, 2 * 60, 2 * 100), 0xFF00FFu) << "the rest of the scene";
    }
    fg_gen.main = saved_main;
    fg_gen.sched.capture.slot[0].rect = saved_rect;
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    present_shot_burst_reset();
    std::filesystem::remove_all(dir);
}
// On the render thread a recorded present says whether a pending
// screenshot waits for it (frame generation then ends its plan so that the
// real frame is shot): a single screenshot under PSX_PRESENT_SHOT_GENERATED
// waits for a generated frame instead, so the present does not claim it.
std::atomic<int> g_claimed{-1};
int note_claim(int, const GlRecordedPresent &p) {
    g_claimed = p.argc >= 7 ? int(p.args[6]) : -1;
    return 1;
}

TEST_F(GlWindowEntry, AScreenshotWaitingForAGeneratedFrameIsNotClaimedByARealPresent) {
    char tmpl[] = "/tmp/qv_gl_shot_claim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        const char *setting;
        int claimed;
    } cases[] = {{nullptr, 1}, {"1", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting) setenv("PSX_PRESENT_SHOT_GENERATED", c.setting, 1);
        else unsetenv("PSX_PRESENT_SHOT_GENERATED");
        present_shot_burst_reset();
        ASSERT_EQ(gl_render_thread_start(2), 1);
        gl_set_present_executor(note_claim);
        g_claimed = -1;
        ASSERT_TRUE(present_screenshot_request(dir + "/shot.png"));
        draw_scene();
        EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
        gl_render_sync("test");
        EXPECT_EQ(g_claimed.load(), c.claimed);
        gl_render_thread_stop_restore();
        present_gl_window_attach(1);  // the window's own executor again
        present_screenshot_reset();
    }
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    present_shot_burst_reset();
    std::filesystem::remove_all(dir);
}

// A movie's frames are held while it plays; once the display leaves 24-bit
// the held movie frame is dropped, so a stall after the movie does not show
// it again, and the next display present draws in full.
TEST_F(GlWindowEntry, LeavingTheMovieDropsItsHeldFrame) {
    draw_scene();
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    gpu_gp1_write(0x08000000u | 0x10);  // 24-bit display
    rb_fill(0, 0, 8, 8, 0x0000);       // enters the latch
    ASSERT_EQ(gl_renderer_state.latch24, 1);
    std::vector<uint32_t> movie(size_t(320) * 240, 0xFF2040C0u);
    present_gl_window_pixels(movie.data(), 320, 240, 240, 1, 1, nullptr);
    ASSERT_EQ(gl_present_hold_last(), 1) << "the movie frame is held while it plays";
    gpu_gp1_write(0x08000000u);  // 15-bit again
    rb_fill(0, 0, 8, 8, 0x0C63);  // leaves the latch
    ASSERT_EQ(gl_renderer_state.latch24, 0);
    EXPECT_EQ(gl_present_hold_last(), 0) << "the movie frame is not held after the movie";
    EXPECT_EQ(gl_present_compose_stats().last_kind, -1);
    EXPECT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1) << "drawn in full";
}
}  // namespace
