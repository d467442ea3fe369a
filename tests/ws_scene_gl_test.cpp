// The widescreen scene program (content/tests/ws_scene.c) drawn by the
// OpenGL renderer: in native-wide mode at 16:9 the displayed buffer's wide
// surface on OpenGL at 1x equals the software rasteriser's wide surface
// pixel for pixel (the cubes reaching into both margins, the cleared
// background there); at 2x its blocks show the same picture apart from
// polygon edges; at 4:3 the OpenGL picture equals the software one and no
// wide surface is made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.h"
#include "config/game_config.h"
#include "core/exec/interp_sites.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "host/ws_setup.h"
#include "present/sw_frame.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

// The context is made at most once while the result is 0 or 1: the static starts at -1, keeps what
// gl_context_create returned, and later tests reuse it. Any value other than 1 reads as not ready,
// and the fixture then skips.
bool gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

// install takes no arguments, so boot hands it the aspect and mode through these globals. g_game
// is filled by the fixture's SetUp and has to be loaded before a boot.
GameConfig g_game;
int g_aspect_w = 4, g_aspect_h = 3, g_mode = 0;

void install() {
    host_apply_widescreen_config(g_game, nullptr);
    ws_configure(g_aspect_w, g_aspect_h, g_game.sprite_anchor_addr, g_game.hud_sprt_squash ? 1 : 0, g_mode);
}

// 15-bit colours of a picture of 0xAARRGGBB words.
std::vector<uint16_t> to15(const std::vector<uint32_t> &px) {
    std::vector<uint16_t> out(px.size());
    // Keeps the top five bits of each channel, with red lowest: 0x00F80000 becomes 0x001F and
    // 0x0000F800 becomes 0x03E0. boot packs the 4:3 display the same way, so wide and display
    // pixels can be compared directly.
    for (size_t i = 0; i < px.size(); i++)
        out[i] = uint16_t(((px[i] >> 19) & 31) | ((px[i] >> 11) & 31) << 5 | ((px[i] >> 3) & 31) << 10);
    return out;
}

struct SceneRun {
    QvResultBlock block{};
    std::vector<uint16_t> display; // the 4:3 display area
    std::vector<uint16_t> wide;    // the wide surface's display rows (empty when none)
    int width = 0, height = 0, wide_width = 0, scale = 1;
    uint64_t wide_allocations = 0; // surfaces the OpenGL renderer made
};

// Runs the scene once, copies every result into the returned SceneRun, and only then undoes the
// global setup. A test can therefore boot twice and compare the two runs afterwards.
SceneRun boot(int backend, int scale, int aw, int ah, int mode) {
    g_aspect_w = aw;
    g_aspect_h = ah;
    g_mode = mode;
    rb_select_backend(backend);
    if (backend == RB_KIND_OPENGL)
        gl_set_internal_scale_live(scale);
    SceneRun r;
    // The counter is not reset between runs, so the run's own allocations are the difference from
    // this starting value.
    const uint64_t allocations = gl_wide_counters().allocations;
    const GuestBootRun run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                                            guest_boot_binary_dir() + "/content/tests/ws_scene.cue",
                                            33868800ull * 20, install);
    r.block = run.block;
    r.wide_allocations = gl_wide_counters().allocations - allocations;
    if (backend == RB_KIND_OPENGL)
        gl_sync_cpu();
    const TestPicture shown = test_picture_displayed();
    r.width = shown.width;
    r.height = shown.height;
    // Three bytes per pixel go into one word: (255, 8, 0) becomes 0x003F.
    for (size_t i = 0; i < shown.rgb.size(); i += 3)
        r.display.push_back(uint16_t(shown.rgb[i] >> 3 | (shown.rgb[i + 1] >> 3) << 5 | (shown.rgb[i + 2] >> 3) << 10));
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.scale = rb_get_scale();
    r.wide_width = ws_surface_width();
    // In any mode but 2, or when the surface is no wider than the display, wide stays empty. The
    // tests take an empty wide as no picture.
    if (mode == 2 && r.wide_width > info.width) {
        // The buffer is sized in scaled pixels, 852 by 480 at 2x for a 426 by 240 picture, while
        // the height passed to the renderer stays unscaled. The pitch is in bytes, hence the
        // factor of 4.
        const int w = r.wide_width * r.scale;
        std::vector<uint32_t> px(size_t(w) * size_t(info.height * r.scale));
        if (rb_render_wide_display(px.data(), w * 4, info.x, info.y, info.height) > 0)
            r.wide = to15(px);
    }
    // This has to follow the reads above, since they use the wide extent and the selected backend.
    // It leaves the software renderer selected for whatever runs next.
    rb_set_wide_extent(0, 0);
    ws_reset_all();
    pgxp_reset_all();
    draw_clamp_load(nullptr, 0);
    mod_immediate_load(nullptr, 0);
    rb_select_backend(RB_KIND_SOFTWARE);
    return r;
}

// Needs at least w * h pixels in p. A file that can't be opened is skipped quietly, so the picture
// is an aid for inspection and not a condition of the test.
void write_png(const std::string &name, const std::vector<uint16_t> &p, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        rgb[i * 3] = uint8_t((p[i] & 31) << 3);
        rgb[i * 3 + 1] = uint8_t(((p[i] >> 5) & 31) << 3);
        rgb[i * 3 + 2] = uint8_t(((p[i] >> 10) & 31) << 3);
    }
    if (FILE *f = std::fopen(test_output_path(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

// Compares only the length both pictures share, so an empty or shorter one adds no differences;
// sizes need their own assertions.
int differing(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n;
}

class WsSceneGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_scene.cue").good())
            GTEST_SKIP() << "guest content not built";
        if (!gl_ready())
            GTEST_SKIP() << "no OpenGL context";
        cfg_game_load(g_game, test_source_dir() + "/guest/games/ws_scene/game.toml");
    }
};

TEST_F(WsSceneGl, NativeWideOnOpenGlEqualsTheSoftwareWidePictureAt1x) {
    const SceneRun soft = boot(RB_KIND_SOFTWARE, 1, 16, 9, 2);
    const SceneRun gl = boot(RB_KIND_OPENGL, 1, 16, 9, 2);
    ASSERT_EQ(soft.block.state, QV_RESULT_STATE_DONE);
    ASSERT_EQ(gl.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(gl.block.failures, 0u);
    ASSERT_EQ(soft.wide_width, 426);
    ASSERT_EQ(gl.wide.size(), size_t(426) * 240) << "the OpenGL renderer has the displayed buffer's wide surface";
    EXPECT_GE(gl.wide_allocations, 1u);
    ASSERT_EQ(soft.wide.size(), gl.wide.size());
    write_png("ws_scene_gl_wide_1x.png", gl.wide, 426, 240);
    EXPECT_EQ(differing(soft.wide, gl.wide), 0);
    EXPECT_EQ(differing(soft.display, gl.display), 0) << "the 4:3 display area";
    // The margins hold the cleared background and the outer cubes.
    const uint16_t background = gl.wide[size_t(236) * 426 + 1];
    EXPECT_EQ(background, gl.wide[size_t(236) * 426 + 424]);
    int left = 0, right = 0;
    // Each margin is (426 - 320) / 2 = 53 columns, so the right one starts at 53 + 320 = 373. Row
    // 120 is halfway down the picture.
    for (int x = 0; x < 53; x++) {
        left += gl.wide[size_t(120) * 426 + size_t(x)] != background;
        right += gl.wide[size_t(120) * 426 + size_t(373 + x)] != background;
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    // The centre band is the 4:3 display.
    int centre = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            centre += gl.wide[size_t(y) * 426 + size_t(53 + x)] != gl.display[size_t(y) * 320 + size_t(x)];
    EXPECT_EQ(centre, 0);
}

TEST_F(WsSceneGl, NativeWideAt2xShowsTheSamePictureApartFromEdges) {
    const SceneRun soft = boot(RB_KIND_SOFTWARE, 1, 16, 9, 2);
    const SceneRun gl = boot(RB_KIND_OPENGL, 2, 16, 9, 2);
    ASSERT_EQ(gl.block.state, QV_RESULT_STATE_DONE);
    ASSERT_EQ(gl.scale, 2);
    ASSERT_EQ(gl.wide.size(), size_t(852) * 480);
    ASSERT_EQ(soft.wide.size(), size_t(426) * 240);
    write_png("ws_scene_gl_wide_2x.png", gl.wide, 852, 480);
    // Each 2x2 block's top-left pixel against the 1x picture: only pixels
    // along polygon edges may differ (measured 0 to a few hundred).
    int n = 0;
    // Pixel (x, y) at 1x is compared with (2x, 2y) at 2x, so the last one, (425, 239), maps to
    // (850, 478).
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 426; x++)
            n += soft.wide[size_t(y) * 426 + size_t(x)] != gl.wide[size_t(2 * y) * 852 + size_t(2 * x)];
    std::printf("ws_scene at 2x: %d of %d blocks differ from 1x\n", n, 426 * 240);
    // The limit is just under 1% of the 102240 blocks.
    EXPECT_LE(n, 1000);
}

TEST_F(WsSceneGl, FourByThreeOnOpenGlIsUnchangedAndMakesNoWideSurface) {
    const SceneRun soft = boot(RB_KIND_SOFTWARE, 1, 4, 3, 0);
    const SceneRun gl = boot(RB_KIND_OPENGL, 1, 4, 3, 0);
    ASSERT_EQ(gl.block.state, QV_RESULT_STATE_DONE);
    ASSERT_EQ(gl.width, 320);
    EXPECT_EQ(differing(soft.display, gl.display), 0);
    EXPECT_TRUE(gl.wide.empty());
    // boot leaves wide empty in mode 0 whatever the renderer did, so this count is what shows that
    // no surface was made.
    EXPECT_EQ(gl.wide_allocations, 0u);
}

} // namespace
