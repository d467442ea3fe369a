// The game's video section reaches the renderer's texture options at
// start-up: level of detail with its anisotropy (clamped by the renderer),
// texture-window batching, movie chroma smoothing and the movie filter;
// without a game the options keep their values.
#include <gtest/gtest.h>

#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "gl/gl_options.h"
#include "host/gl_setup.h"

namespace {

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
