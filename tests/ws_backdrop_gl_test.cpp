// The HUD program (content/tests/ws_hud.c) in native-wide mode on the
// OpenGL renderer, connected to the widescreen layer as start-up connects
// it: the sky the game draws before its first shaded polygon is stretched
// across the wide surface's margins as on the software rasteriser, and the
// backdrop stretch switch of the debug command turns that off again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/png.h"
#include "config/game_config.h"
#include "core/exec/interp_sites.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "host/gl_setup.h"
#include "host/ws_setup.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

bool backdrop_gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

GameConfig g_backdrop_game;
int g_stretch_on = 1;
bool g_render_thread = false;

// The host's frame step: with a render thread wanted it starts at the first
// VBlank, and every frame end hands it the frame.
void frame_step() {
    if (g_render_thread && !gl_render_thread_active()) gl_render_thread_start(2);
    gl_render_thread_frame();
}

void backdrop_install() {
    host_apply_widescreen_config(g_backdrop_game, nullptr);
    ws_configure(16, 9, g_backdrop_game.sprite_anchor_addr, 0, 2);
    ws_set_backdrop_stretch(g_stretch_on, -1, -1, -1);
}

struct BackdropRun {
    QvResultBlock block{};
    TestPicture shown, wide;
    bool render_thread_ran = false;
    uint64_t records = 0;  // render-ring records replayed
};

BackdropRun boot(int backend, int stretch_on, bool render_thread = false) {
    g_stretch_on = stretch_on;
    g_render_thread = render_thread;
    rb_select_backend(backend);
    if (backend == RB_KIND_OPENGL) gl_set_internal_scale_live(1);
    if (backend == RB_KIND_OPENGL) gpu_set_frame_hook(frame_step);
    BackdropRun r;
    r.block = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                             guest_boot_binary_dir() + "/content/tests/ws_hud.cue", 33868800ull * 20, backdrop_install)
                  .block;
    r.render_thread_ran = gl_render_thread_active() != 0;
    if (r.render_thread_ran) {
        RenderThreadStats st{};
        rb_thread_stats(&st);
        r.records = st.records;
    }
    if (backend == RB_KIND_OPENGL) gl_sync_cpu();
    r.shown = test_picture_displayed();
    r.wide = test_picture_wide(ws_surface_width());
    gl_render_thread_stop_restore();
    gpu_set_frame_hook(nullptr);
    rb_set_wide_extent(0, 0);
    ws_reset_all();
    pgxp_reset_all();
    draw_clamp_load(nullptr, 0);
    mod_immediate_load(nullptr, 0);
    rb_select_backend(RB_KIND_SOFTWARE);
    return r;
}

int covered(const TestPicture &p, int y, int x0, int x1, uint32_t background) {
    int n = 0;
    for (int x = x0; x < x1; x++) n += p.at(x, y) != background;
    return n;
}

class WsBackdropGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_hud.cue").good())
            GTEST_SKIP() << "guest content not built";
        if (!backdrop_gl_ready()) GTEST_SKIP() << "no OpenGL context";
        host_gl_connect_native_wide();
        cfg_game_load(g_backdrop_game, test_source_dir() + "/guest/games/ws_hud/game.toml");
    }
    void TearDown() override { host_gl_disconnect_native_wide(); }
};

TEST_F(WsBackdropGl, SkyIsStretchedAcrossTheMarginsAsInSoftware) {
    const BackdropRun soft = boot(RB_KIND_SOFTWARE, 1);
    const BackdropRun gl = boot(RB_KIND_OPENGL, 1);
    const BackdropRun gl_off = boot(RB_KIND_OPENGL, 0);
    ASSERT_EQ(gl.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(gl.block.failures, 0u);
    ASSERT_EQ(soft.wide.width, 426);
    ASSERT_EQ(gl.wide.width, 426) << "the OpenGL renderer has the displayed buffer's wide surface";
    ASSERT_EQ(gl_off.wide.width, 426);
    if (FILE *f = std::fopen(test_output_path("ws_hud_gl_wide_1x.png").c_str(), "wb")) {
        host_png_write(f, gl.wide.rgb.data(), uint32_t(gl.wide.width), uint32_t(gl.wide.height), 3);
        std::fclose(f);
    }
    const int m = 53;
    const uint32_t background = gl_off.wide.at(2, 236);
    for (int y : {2, 30, 60}) {
        EXPECT_EQ(covered(gl.wide, y, 0, m, background), m) << "left margin, row " << y;
        EXPECT_EQ(covered(gl.wide, y, 426 - m, 426, background), m) << "right margin, row " << y;
        EXPECT_EQ(covered(gl_off.wide, y, 0, m, background), 0) << "stretch off, row " << y;
    }
    // The same picture as the software rasteriser's in 15-bit colour, apart
    // from texels picked on the other side of a rounding in the stretched
    // sky.
    auto c15 = [](uint32_t c) { return (c >> 3 & 0x1F) | (c >> 11 & 0x1F) << 5 | (c >> 19 & 0x1F) << 10; };
    int differ = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 426; x++) differ += c15(gl.wide.at(x, y)) != c15(soft.wide.at(x, y));
    std::printf("ws_hud native-wide backdrop: %d of %d pixels differ between OpenGL and software\n", differ, 426 * 240);
    EXPECT_LE(differ, 426 * 240 / 100);  // measured: under a hundred
    EXPECT_EQ(gl.shown.rgb, gl_off.shown.rgb) << "the 4:3 picture does not depend on the stretch";
}

// The render thread draws what the main thread decided about each packet:
// every drawing record carries the packet's backdrop tag, so the sky is
// stretched across the margins exactly as when the direct table draws it.
TEST_F(WsBackdropGl, RenderThreadStretchesTheSameBackdropAsTheDirectTable) {
    const BackdropRun direct = boot(RB_KIND_OPENGL, 1);
    const BackdropRun threaded = boot(RB_KIND_OPENGL, 1, true);
    ASSERT_EQ(threaded.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(threaded.block.failures, 0u);
    ASSERT_TRUE(threaded.render_thread_ran) << "the render thread drew the frames";
    EXPECT_GT(threaded.records, 20u) << "the program's last frames went through the ring (measured 81 records)";
    EXPECT_FALSE(direct.render_thread_ran);
    ASSERT_EQ(direct.wide.width, 426);
    ASSERT_EQ(threaded.wide.width, 426);
    ASSERT_EQ(threaded.wide.height, direct.wide.height);
    if (FILE *f = std::fopen(test_output_path("ws_hud_gl_wide_render_thread.png").c_str(), "wb")) {
        host_png_write(f, threaded.wide.rgb.data(), uint32_t(threaded.wide.width), uint32_t(threaded.wide.height), 3);
        std::fclose(f);
    }
    int differ = 0, first = -1;
    for (int y = 0; y < direct.wide.height; y++)
        for (int x = 0; x < direct.wide.width; x++)
            if (direct.wide.at(x, y) != threaded.wide.at(x, y)) {
                if (first < 0) first = y * 426 + x;
                differ++;
            }
    EXPECT_EQ(differ, 0) << "first at (" << first % 426 << ", " << first / 426 << ")";
    // The margins hold the stretched sky where the cleared background
    // would show without the tags.
    const uint32_t background = threaded.wide.at(2, 236);
    for (int y : {2, 30, 60}) {
        EXPECT_EQ(covered(threaded.wide, y, 0, 53, background), 53) << "left margin, row " << y;
        EXPECT_EQ(covered(threaded.wide, y, 426 - 53, 426, background), 53) << "right margin, row " << y;
    }
    EXPECT_EQ(direct.shown.rgb, threaded.shown.rgb) << "the 4:3 picture";
}

}  // namespace
