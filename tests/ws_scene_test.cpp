// The widescreen scene program (a row of cubes with a HUD, content/tests/
// ws_scene.c) booted by the project's BIOS with its own game.toml handed
// over as start-up does. At 4:3 the game's screen-edge test keeps the three
// middle cubes; at 16:9 (X-squash) the widened test keeps all five, the
// projection squeezes the row, the HUD sprites are squeezed toward their
// corners so that the stretched frame shows them square, and the picture
// matches ws_scene_expected.png. Generated code and the interpreter give
// the same results through the site hooks. After a deliberate change to the
// scene, rewrite the picture with
//   QV_UPDATE_GOLDEN=1 ctest -R WsScene
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "guest/guest_module.h"
#include "host/ws_setup.h"
#include "present/sw_frame.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

extern const GuestModuleLayout guest_ws_scene_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace {

constexpr uint32_t kClipResult = 0x80010020u;  // ws_clip_result in ws_scene_clip.S

// The picture the run left on the display, with the run and the clip result;
// in native-wide mode also the picture the software present shows: the
// displayed buffer's wide surface.
struct Scene : TestPicture {
    GuestBootRun run;
    uint32_t keep = 0;
    TestPicture wide;
};

TestPicture wide_picture() {
    TestPicture pic;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    std::vector<uint32_t> px(size_t(1024) * 512);
    SwFrame frame;
    if (!present_build_wide_display(info, ws_surface_width(), px.data(), px.size(), &frame)) return pic;
    pic.width = frame.width;
    pic.height = frame.height;
    pic.rgb.resize(size_t(frame.width) * size_t(frame.height) * 3);
    for (size_t i = 0; i < size_t(frame.width) * size_t(frame.height); i++) {
        pic.rgb[3 * i] = uint8_t(px[i] >> 16);
        pic.rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        pic.rgb[3 * i + 2] = uint8_t(px[i]);
    }
    return pic;
}

struct RunSetup {
    int aspect_w, aspect_h, mode;
    bool generated;
};
RunSetup g_setup;
GameConfig g_game;
std::string g_refusals;

void install() {
    if (g_setup.generated) {
        guest_bios_install(guest_bios_bios);
        guest_module_install(guest_ws_scene_layout);
    } else {
        guest_module_uninstall();
    }
    g_refusals.clear();
    host_apply_widescreen_config(g_game, &g_refusals);
    ws_configure(g_setup.aspect_w, g_setup.aspect_h, g_game.sprite_anchor_addr, g_game.hud_sprt_squash ? 1 : 0,
                 g_setup.mode);
}

Scene boot(const RunSetup &s) {
    g_setup = s;
    Scene r;
    r.run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                           guest_boot_binary_dir() + "/content/tests/ws_scene.cue", 33868800ull * 20, install);
    mem_peek32(kClipResult, &r.keep);
    static_cast<TestPicture &>(r) = test_picture_displayed();
    if (s.mode == 2) r.wide = wide_picture();
    rb_set_wide_extent(0, 0);  // the wide surfaces go with the run
    guest_module_uninstall();
    guest_bios_uninstall();
    ws_reset_all();
    pgxp_reset_all();
    draw_clamp_load(nullptr, 0);
    mod_immediate_load(nullptr, 0);
    return r;
}

// Columns of row y whose pixel differs from the background, from x0 to x1.
int covered(const TestPicture &s, int y, int x0, int x1, uint32_t background) {
    int n = 0;
    for (int x = x0; x < x1; x++) n += s.at(x, y) != background;
    return n;
}

class WsScene : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_scene.cue").good())
            GTEST_SKIP() << "guest content not built";
        cfg_game_load(g_game, test_source_dir() + "/guest/games/ws_scene/game.toml");
    }
};

TEST_F(WsScene, WidenedCullingSquashAndHudAt16By9) {
    Scene narrow = boot({4, 3, 0, false});
    ASSERT_EQ(narrow.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(narrow.run.block.failures, 0u);
    EXPECT_EQ(narrow.keep, 0x0Eu) << "4:3: the outer cubes lie off the screen";
    EXPECT_TRUE(g_refusals.empty()) << g_refusals;

    Scene wide = boot({16, 9, 1, false});
    ASSERT_EQ(wide.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(wide.run.block.failures, 0u) << "first failing check " << wide.run.block.first_failure;
    EXPECT_EQ(wide.keep, 0x1Fu) << "16:9: the widened edge test keeps all five cubes";
    ASSERT_EQ(wide.width, 320);
    ASSERT_EQ(wide.height, 240);

    const uint32_t background = wide.at(160, 236);
    EXPECT_EQ(background, narrow.at(160, 236));
    // The outer cubes now reach into both edges of the frame; at 4:3 the
    // edges show only background.
    EXPECT_GT(covered(wide, 120, 0, 12, background), 0);
    EXPECT_GT(covered(wide, 120, 308, 320, background), 0);
    EXPECT_EQ(covered(narrow, 120, 0, 12, background), 0);
    EXPECT_EQ(covered(narrow, 120, 308, 320, background), 0);
    // HUD: 16-pixel sprites become 12 wide (3/4), anchored to their corner:
    // the left one at 6..17, the right one at 302..313. The bar is a flat
    // variable rectangle, which only the HUD tables squeeze (this game file
    // has none): it keeps its 80 columns at 120..199.
    const int row = 16;
    EXPECT_EQ(covered(narrow, row, 0, 40, background), 14) << "a ring 14 pixels across on this row";
    EXPECT_EQ(covered(wide, row, 0, 40, background), 11);
    EXPECT_EQ(wide.at(5, row), background);
    EXPECT_NE(wide.at(7, row), background);
    EXPECT_EQ(covered(wide, row, 280, 320, background), 11);
    EXPECT_EQ(covered(narrow, 224, 0, 320, background), 80);
    EXPECT_EQ(covered(wide, 224, 0, 320, background), 80);
    EXPECT_NE(wide.at(120, 224), background);
    EXPECT_EQ(wide.at(119, 224), background);
    EXPECT_NE(wide.at(199, 224), background);
    EXPECT_EQ(wide.at(200, 224), background);

    const std::string golden = test_source_dir() + "/content/tests/ws_scene_expected.png";
    EXPECT_EQ(test_picture_check(wide, golden, test_output_path("ws_scene_actual.png")), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

// Native-wide at 16:9: the widened edge test keeps all five cubes, the
// projection is not squeezed, and the displayed buffer's wide surface holds
// the 4:3 picture unchanged in its middle with the outer cubes and the
// cleared background in the 53-pixel margins; the HUD keeps its shape
// without any squeeze.
TEST_F(WsScene, NativeWideDrawsTheWiderViewIntoTheSurfaceMargins) {
    Scene narrow = boot({4, 3, 0, false});
    ASSERT_EQ(narrow.run.block.state, QV_RESULT_STATE_DONE);
    Scene wide = boot({16, 9, 2, false});
    ASSERT_EQ(wide.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(wide.run.block.failures, 0u) << "first failing check " << wide.run.block.first_failure;
    EXPECT_EQ(wide.keep, 0x1Fu) << "16:9 native-wide: the widened edge test keeps all five cubes";
    ASSERT_EQ(wide.width, 320);
    ASSERT_EQ(wide.wide.width, 426) << "320 columns and two margins of 53";
    ASSERT_EQ(wide.wide.height, 240);
    const int m = 53;

    // The middle of the wide picture is the console's own display area.
    int differing = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) differing += wide.wide.at(m + x, y) != wide.at(x, y);
    EXPECT_EQ(differing, 0);
    // Without a squeeze the 4:3 area shows what it shows at 4:3, apart from
    // the parts of the outer cubes that reach into it.
    const uint32_t background = wide.wide.at(213, 236);
    EXPECT_EQ(background, narrow.at(160, 236));
    EXPECT_EQ(covered(narrow, 16, 0, 40, background), 14);
    EXPECT_EQ(covered(wide, 16, 0, 40, background), 14) << "HUD sprite drawn at its own size";
    EXPECT_EQ(covered(wide, 224, 0, 320, background), 80) << "HUD bar drawn at its own size";
    // The margins: the background fill of the displayed buffer reaches them,
    // and the outer cubes are drawn there.
    EXPECT_EQ(wide.wide.at(1, 236), background);
    EXPECT_EQ(wide.wide.at(424, 236), background);
    EXPECT_GT(covered(wide.wide, 120, 0, m, background), 0);
    EXPECT_GT(covered(wide.wide, 120, m + 320, 2 * m + 320, background), 0);
    // The outer cubes straddle the 4:3 edges: the console's own picture now
    // shows their inner parts where the 4:3 run shows background.
    EXPECT_GT(covered(wide, 120, 0, 12, background), 0);
    EXPECT_EQ(covered(narrow, 120, 0, 12, background), 0);
    const std::string golden = test_source_dir() + "/content/tests/ws_scene_wide_expected.png";
    EXPECT_EQ(test_picture_check(wide.wide, golden, test_output_path("ws_scene_wide_actual.png")), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

TEST_F(WsScene, GeneratedCodeAndInterpreterAgreeThroughTheSiteHooks) {
    for (const RunSetup &s :
         {RunSetup{4, 3, 0, true}, RunSetup{16, 9, 1, true}, RunSetup{16, 9, 2, true}}) {
        Scene gen = boot(s);
        RunSetup i = s;
        i.generated = false;
        Scene interp = boot(i);
        ASSERT_EQ(gen.run.block.state, QV_RESULT_STATE_DONE);
        EXPECT_GT(gen.run.static_hits, 0u) << "generated code ran";
        EXPECT_LT(gen.run.interp_insns, interp.run.interp_insns);
        EXPECT_EQ(gen.run.block.failures, 0u);
        EXPECT_EQ(gen.keep, interp.keep) << s.aspect_w << ":" << s.aspect_h;
        EXPECT_EQ(gen.keep, s.mode ? 0x1Fu : 0x0Eu);
        EXPECT_EQ(gen.rgb, interp.rgb) << "the pictures differ";
        EXPECT_EQ(gen.wide.rgb, interp.wide.rgb) << "the wide pictures differ";
    }
}

TEST_F(WsScene, SitesOutsideMainRamOrWithAForeignInstructionAreRefused) {
    GameConfig g = g_game;
    g.slti_sites.push_back(0x1F801810u);  // an I/O port, not guest code
    g.slti_sites.push_back(0x80010002u);  // not a word address
    SignedXBoundSite bound;
    bound.address = 0x80010008u;
    bound.expected = 0x24020140u;  // the executable holds slti there
    g.signed_x_bounds.push_back(bound);
    g.exe_path = guest_boot_binary_dir() + "/content/tests/ws_scene.exe";
    std::string report;
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_apply_widescreen_config(g, &report), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("game.toml: slti_sites: site 0x1F801810 is not a word address in main RAM; the site stays off"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("site 0x80010002 is not a word address in main RAM"), std::string::npos) << report;
    EXPECT_NE(report.find("[[widescreen.signed_x_bound]]: site 0x80010008 holds 0x28820140 in the executable, not the "
                          "expected 0x24020140"),
              std::string::npos)
        << report;
    EXPECT_NE(err.find("quorvanix: game.toml: "), std::string::npos);
    // The good sites are armed, the refused ones are not.
    EXPECT_TRUE(ws_table_has(WS_T_SLTI, 0x80010008u));
    EXPECT_FALSE(ws_table_has(WS_T_SLTI, 0x1F801810u));
    EXPECT_FALSE(ws_is_signed_x_bound(0x80010008u, 0x24020140u));
    ws_reset_all();
    pgxp_reset_all();
}

}  // namespace
