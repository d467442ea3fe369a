// The game's video section reaches the renderer's texture options at
// start-up: level of detail with its anisotropy (clamped by the renderer),
// texture-window batching, movie chroma smoothing and the movie filter;
// without a game the options keep their values.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "gl/gl_options.h"
#include "gte/precision/pgxp.h"
#include "host/gl_setup.h"
#include "host/ws_setup.h"
#include "present/gl_window.h"
#include "present/pacing.h"

namespace {

// The rate frame generation fills: the panel's highest refresh under
// variable refresh when it is known, else the current refresh, 60 when
// even that is unknown.
TEST(FrameGenerationRate, VariableRefreshAimsAtThePanelsHighestRate) {
    struct Case {
        int vsync_mode;
        double panel, panel_max, want;
    } cases[] = {{2, 60, 144, 144}, {2, 60, 0, 60}, {1, 60, 144, 60}, {0, 75, 144, 75},
                 {2, 0, 0, 60},     {1, 0, 144, 60}, {-1, 120, 165, 120}};
    for (const Case &c : cases) {
        PresentPacing p;
        p.vsync_mode = c.vsync_mode;
        p.panel_hz = c.panel;
        p.panel_max_hz = c.panel_max;
        EXPECT_EQ(host_fg_display_rate(p), c.want) << c.vsync_mode << " " << c.panel << " " << c.panel_max;
    }
}

TEST(GlOptionsSetup, VideoSectionSetsTheRendererTextureOptions) {
    const GlOptions saved = gl_opts;
    StartupSettings s;
    struct Case {
        uint32_t lod;
        int32_t aniso;
        bool batching, chroma;
        uint32_t fmv_filter;
        int want_lod, want_aniso;
    } cases[] = {{1, 8, true, true, 1, 1, 8}, {0, 1, false, false, 3, 0, 1}, {1, 40, false, false, 0, 1, 16}};
    for (const Case &c : cases) {
        gl_fmv_chroma(0);
        GameRuntimeConfig rt;
        rt.texture_lod = c.lod;
        rt.anisotropic_filtering = c.aniso;
        rt.texture_window_batching = c.batching;
        rt.fmv_chroma_smoothing = c.chroma;
        rt.fmv_filter = c.fmv_filter;
        host_gl_window_effects(s, &rt, -1);
        EXPECT_EQ(gl_texture_lod_get(), c.want_lod);
        EXPECT_EQ(gl_texture_lod_aniso_get(), c.want_aniso);
        EXPECT_EQ(gl_texture_window_batching_get(), c.batching ? 1 : 0);
        EXPECT_EQ(gl_fmv_chroma_get(), c.chroma ? 1 : 0);
        EXPECT_EQ(gl_fmv_filter_get(), int(c.fmv_filter));
    }
    gl_texture_lod(1, 5);
    host_gl_window_effects(s, nullptr, -1);
    EXPECT_EQ(gl_texture_lod_get(), 1);
    EXPECT_EQ(gl_texture_lod_aniso_get(), 5);
    gl_texture_lod(saved.texture_lod, saved.anisotropy);
    gl_set_texture_window_batching(saved.texwin_batch);
    gl_fmv_chroma(saved.fmv_chroma);
    gl_set_fmv_filter(unsigned(saved.fmv_filter));
}

}  // namespace

namespace {

const char *const kRendererSwitches[] = {"PSX_ACCURATE_BLENDING", "PSX_DITHERING",        "PSX_TEXTURE_LOD",
                                         "PSX_ANISO",             "PSX_GL_TEXWIN_BATCH",  "PSX_PRESENT_THREAD",
                                         "PSX_PRESENT_THREAD_SLOTS", "PSX_RENDER_THREAD_FRAMES", "PSX_SCANLINES",
                                         "PSX_SCANLINE_STRENGTH"};

void clear_switches() {
    for (const char *n : kRendererSwitches) unsetenv(n);
}

// The game's blending precision and dithering reach the renderer, and each
// developer switch replaces the value it names in the renderer or the
// present.
TEST(GlOptionsSetup, VideoSectionAndSwitchesReachTheRendererAndPresent) {
    const GlOptions saved = gl_opts;
    const int saved_frames = host_gl_frames_in_flight;
    clear_switches();
    StartupSettings s;
    GameRuntimeConfig rt;
    rt.accurate_blending = false;
    rt.dithering = 2;
    host_gl_window_effects(s, &rt, -1);
    EXPECT_EQ(gl_accurate_blending_get(), 0);
    EXPECT_EQ(gl_dithering_get(), 2);
    rt.accurate_blending = true;
    rt.dithering = 0;
    host_gl_window_effects(s, &rt, -1);
    EXPECT_EQ(gl_accurate_blending_get(), 1);
    EXPECT_EQ(gl_dithering_get(), 0);

    rt.scanlines = false;
    rt.texture_lod = 0;
    rt.texture_window_batching = false;
    s.present_thread = false;
    setenv("PSX_ACCURATE_BLENDING", "0", 1);
    setenv("PSX_DITHERING", "7", 1);  // not a mode: off
    setenv("PSX_TEXTURE_LOD", "1", 1);
    setenv("PSX_ANISO", "4", 1);
    setenv("PSX_GL_TEXWIN_BATCH", "1", 1);
    setenv("PSX_PRESENT_THREAD", "1", 1);
    setenv("PSX_PRESENT_THREAD_SLOTS", "5", 1);
    setenv("PSX_RENDER_THREAD_FRAMES", "3", 1);
    setenv("PSX_SCANLINES", "1", 1);
    setenv("PSX_SCANLINE_STRENGTH", "0.25", 1);
    rt.dithering = 1;
    host_gl_window_effects(s, &rt, -1);
    EXPECT_EQ(gl_accurate_blending_get(), 0);
    EXPECT_EQ(gl_dithering_get(), 0);
    EXPECT_EQ(gl_texture_lod_get(), 1);
    EXPECT_EQ(gl_texture_lod_aniso_get(), 4);
    EXPECT_EQ(gl_texture_window_batching_get(), 1);
    const PresentGlEffects &fx = present_gl_window_effects();
    EXPECT_EQ(fx.present_thread, 1);
    EXPECT_EQ(fx.present_slots, 5);
    EXPECT_EQ(host_gl_frames_in_flight, 3);
    EXPECT_EQ(fx.scanlines, 1);
    EXPECT_FLOAT_EQ(fx.scanline_strength, 0.25f);

    // Out-of-range values: the slots and frames fall back, a strength
    // outside 0..1 keeps the game's.
    setenv("PSX_PRESENT_THREAD_SLOTS", "0", 1);
    setenv("PSX_RENDER_THREAD_FRAMES", "-1", 1);
    setenv("PSX_SCANLINE_STRENGTH", "3", 1);
    setenv("PSX_DITHERING", "1", 1);
    rt.scanline_strength = 0.75;
    host_gl_window_effects(s, &rt, -1);
    EXPECT_EQ(present_gl_window_effects().present_slots, 3);
    EXPECT_EQ(host_gl_frames_in_flight, 2);
    EXPECT_FLOAT_EQ(present_gl_window_effects().scanline_strength, 0.75f);
    EXPECT_EQ(gl_dithering_get(), 1);

    clear_switches();
    host_gl_frames_in_flight = saved_frames;
    host_gl_window_effects(StartupSettings{}, nullptr, -1);
    gl_accurate_blending(1);
    gl_dithering(1);
    gl_texture_lod(saved.texture_lod, saved.anisotropy);
    gl_set_texture_window_batching(saved.texwin_batch);
}

// The precision line names what is in effect and when it cannot show.
TEST(GlOptionsSetup, GeometryReportNamesThePrecisionFeatures) {
    struct Row {
        PgxpOptionResult r;
        bool mod;
        int multiplier;
        const char *want;
    } rows[] = {
        {{0, 0, 0, 0}, false, 1, ""},
        {{1, 0, 0, 0}, false, 1,
         "quorvanix: geometry correction on, perspective texturing off (needs an internal resolution of 2x or more to "
         "be visible)"},
        {{1, 1, 0, 1}, false, 2, "quorvanix: geometry correction on, perspective texturing on, precise culling"},
        {{0, 1, 0, 0}, true, 1, "quorvanix: geometry correction off, perspective texturing on (PGXP mod)"},
    };
    for (const Row &r : rows) EXPECT_EQ(host_geometry_report(r.r, r.mod, r.multiplier), r.want);
}

// The widescreen line appears for any aspect but 4:3 (in any multiple) and
// says how the picture is widened.
TEST(GlOptionsSetup, WidescreenReportNamesTheAspectAndHowItIsDrawn) {
    struct Row {
        int w, h;
        bool native_wide, sprite_tags, hud;
        const char *want;
    } rows[] = {
        {4, 3, true, true, true, ""},
        {8, 6, false, false, false, ""},
        {0, 0, false, false, false, ""},
        {16, 9, true, false, false, "quorvanix: widescreen 16:9 (native-wide, present 1:1; engages at game entry)"},
        {21, 9, false, true, true,
         "quorvanix: widescreen 21:9 (GTE X-squash + stretched present + sprite tags + HUD squash; engages at game "
         "entry)"},
        {16, 10, false, false, true,
         "quorvanix: widescreen 16:10 (GTE X-squash + stretched present + HUD squash; engages at game entry)"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(host_widescreen_report(r.w, r.h, r.native_wide, r.sprite_tags, r.hud), r.want) << r.w << ":" << r.h;
}

}  // namespace

namespace {

// The set-up's reset forgets the run's plans: no render thread, two frames
// in flight, no window plan (so no window flags), and a bring-up that has
// not been tried.
TEST(GlSetupReset, ForgetsThePlans) {
    host_gl_render_thread_wanted = true;
    host_gl_frames_in_flight = 5;
    host_gl_window_plan(3, 1);
    ASSERT_TRUE(host_gl_window_planned());
    host_gl_setup_reset();
    EXPECT_FALSE(host_gl_render_thread_wanted);
    EXPECT_EQ(host_gl_frames_in_flight, 2);
    EXPECT_FALSE(host_gl_window_planned());
    EXPECT_EQ(host_gl_window_flags(), 0u);
}

}  // namespace
