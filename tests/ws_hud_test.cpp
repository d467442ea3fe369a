// The HUD program (content/tests/ws_hud.c: a small 3D view with a HUD, all
// drawn through one ordering table) booted by the project's BIOS with its
// own game.toml, where the automatic HUD squash is on. At 16:9 in X-squash
// mode the HUD groups found in the table are squeezed toward their own
// anchors (left edge, centre, right edge), so the frame stretched back to
// 16:9 shows them in shape and in place; the picture matches
// ws_hud_expected.png. Generated code and the interpreter give the same
// picture. Rewrite the golden picture after a deliberate change with
//   QV_UPDATE_GOLDEN=1 ctest -R WsHud
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/game_config.h"
#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "guest/guest_module.h"
#include "host/ws_setup.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

extern const GuestModuleLayout guest_ws_hud_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace {

struct HudRun : TestPicture {
    GuestBootRun run;
    int items = 0;
    WsHudCounters counters{};
    std::string groups;
    TestPicture wide;  // native-wide: the displayed buffer's wide surface
};

struct HudSetup {
    int aspect_w, aspect_h, mode;
    bool generated;
    bool backdrop = true;  // the game file's backdrop phase option as written
};
HudSetup g_hud_setup;
GameConfig g_hud_game;
std::string g_hud_refusals;

void hud_install() {
    if (g_hud_setup.generated) {
        guest_bios_install(guest_bios_bios);
        guest_module_install(guest_ws_hud_layout);
    } else {
        guest_module_uninstall();
    }
    g_hud_refusals.clear();
    GameConfig g = g_hud_game;
    if (!g_hud_setup.backdrop) g.nw_phase_backdrop = false;
    host_apply_widescreen_config(g, &g_hud_refusals);
    ws_configure(g_hud_setup.aspect_w, g_hud_setup.aspect_h, g.sprite_anchor_addr, 0, g_hud_setup.mode);
}

HudRun hud_boot(const HudSetup &s) {
    g_hud_setup = s;
    HudRun r;
    r.run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                           guest_boot_binary_dir() + "/content/tests/ws_hud.cue", 33868800ull * 20, hud_install);
    static_cast<TestPicture &>(r) = test_picture_displayed();
    r.items = ws_hud_item_count();
    ws_hud_counters(&r.counters);
    char buf[16384];
    ws_ui_groups_json(buf, sizeof buf);
    r.groups = buf;
    if (s.mode == 2) r.wide = test_picture_wide(ws_surface_width());
    rb_set_wide_extent(0, 0);  // the wide surfaces go with the run
    guest_module_uninstall();
    guest_bios_uninstall();
    ws_reset_all();
    pgxp_reset_all();
    draw_clamp_load(nullptr, 0);
    mod_immediate_load(nullptr, 0);
    return r;
}

// First and last column of row y, within [x0, x1), whose pixel is `colour`.
std::pair<int, int> span(const TestPicture &p, int y, int x0, int x1, uint32_t colour) {
    int first = -1, last = -1;
    for (int x = x0; x < x1; x++)
        if (p.at(x, y) == colour) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// The 15-bit colour of a command word as the display shows it.
uint32_t shown(uint32_t rgb) {
    auto c = [](uint32_t v) { return ((v >> 3) << 3) | (v >> 5); };
    return c(rgb & 0xFF) << 16 | c((rgb >> 8) & 0xFF) << 8 | c((rgb >> 16) & 0xFF);
}

class WsHud : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_hud.cue").good())
            GTEST_SKIP() << "guest content not built";
        cfg_game_load(g_hud_game, test_source_dir() + "/guest/games/ws_hud/game.toml");
    }
};

TEST_F(WsHud, HudGroupsKeepTheirShapeAndAnchorAt16By9) {
    HudRun narrow = hud_boot({4, 3, 0, false});
    ASSERT_EQ(narrow.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(narrow.run.block.failures, 0u);
    EXPECT_TRUE(g_hud_refusals.empty()) << g_hud_refusals;
    EXPECT_EQ(narrow.items, 0) << "4:3: nothing to squeeze";

    HudRun wide = hud_boot({16, 9, 1, false});
    ASSERT_EQ(wide.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(wide.run.block.failures, 0u) << "first failing check " << wide.run.block.first_failure;
    ASSERT_EQ(wide.width, 320);
    ASSERT_EQ(wide.height, 240);
    // Panel, three rings, the bar, five tiles, the icon's panel and diamond.
    EXPECT_EQ(wide.items, 12) << wide.groups;
    EXPECT_EQ(wide.counters.backing_panels, 1u);
    EXPECT_EQ(wide.counters.enclosed_parts, 1u);
    EXPECT_EQ(wide.counters.transforms, 12u);
    EXPECT_EQ(wide.counters.stale, 0u);

    const uint32_t white = shown(0xE0E0E0), tile = shown(0x40D0F0), grey = shown(0x909090), panel = shown(0x301808);
    struct Row {
        const char *what;
        int y, x0, x1;
        uint32_t colour;
        std::pair<int, int> at_43, at_169;
    } rows[] = {
        // The bottom bar keeps the centre: 120..199 becomes 130..189.
        {"centre bar", 226, 100, 220, white, {120, 199}, {130, 189}},
        // The score keeps the right edge: 262..309 becomes 276..311.
        {"score", 10, 240, 320, tile, {262, 309}, {276, 311}},
        // The icon's panel keeps the left edge: 8..31 becomes 6..23.
        {"icon panel", 9, 0, 40, grey, {8, 31}, {6, 23}},
        // The status bar's panel: 4..79 becomes 3..59.
        {"status panel", 213, 0, 100, panel, {4, 79}, {3, 59}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(span(narrow, r.y, r.x0, r.x1, r.colour), r.at_43) << r.what << " at 4:3";
        EXPECT_EQ(span(wide, r.y, r.x0, r.x1, r.colour), r.at_169) << r.what << " at 16:9";
    }
    // Score tiles keep their gaps in proportion: 8 wide with 2 between
    // becomes 6 wide with 1 or 2 between.
    EXPECT_EQ(wide.at(281, 10), tile);
    EXPECT_NE(wide.at(282, 10), tile);
    EXPECT_NE(wide.at(283, 10), tile);
    EXPECT_EQ(wide.at(284, 10), tile);

    const std::string golden = test_source_dir() + "/content/tests/ws_hud_expected.png";
    EXPECT_EQ(test_picture_check(wide, golden, test_output_path("ws_hud_actual.png")), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

// Native-wide at 16:9 with the game file's backdrop phase option: the sky
// the game draws before its first shaded polygon is stretched across the
// whole wide surface, margins included, while the floor and the HUD drawn
// after it keep their own width; without the option the margins beside the
// sky show only the cleared background. The console's own 4:3 picture is
// the same either way, and the wide picture matches
// ws_hud_wide_expected.png.
TEST_F(WsHud, NativeWideBackdropFillsTheMargins) {
    ASSERT_TRUE(g_hud_game.nw_phase_backdrop) << "the game file asks for the backdrop phase";
    HudRun plain = hud_boot({16, 9, 2, false, false});
    HudRun wide = hud_boot({16, 9, 2, false, true});
    ASSERT_EQ(wide.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(wide.run.block.failures, 0u) << "first failing check " << wide.run.block.first_failure;
    ASSERT_EQ(plain.wide.width, 426);
    ASSERT_EQ(wide.wide.width, 426);
    ASSERT_EQ(wide.wide.height, 240);
    const int m = 53;
    EXPECT_EQ(wide.rgb, plain.rgb) << "the 4:3 picture does not change";

    const uint32_t background = plain.wide.at(2, 236);  // the cleared margin below the floor
    auto covered = [&](const TestPicture &p, int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; x++) n += p.at(x, y) != background;
        return n;
    };
    // Rows of sky (above the floor's far edge and the HUD): margins full.
    for (int y : {2, 30, 60}) {
        EXPECT_EQ(covered(wide.wide, y, 0, m), m) << "left margin, row " << y;
        EXPECT_EQ(covered(wide.wide, y, 426 - m, 426), m) << "right margin, row " << y;
        EXPECT_EQ(covered(plain.wide, y, 0, m), 0) << "without the option, row " << y;
        EXPECT_EQ(covered(plain.wide, y, 426 - m, 426), 0) << "without the option, row " << y;
    }
    // The sky is stretched about the centre by 426/320, so the centre band
    // shows it differently from the 4:3 picture.
    int stretched = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 320; x++) stretched += wide.wide.at(m + x, y) != wide.at(x, y);
    EXPECT_GT(stretched, 200) << "the clouds in the centre band's sky have moved";
    // The HUD bar at the bottom is drawn after the floor: unstretched, it
    // sits in the centre band exactly where the 4:3 picture has it.
    int bar = 0;
    for (int x = 0; x < 320; x++) bar += wide.wide.at(m + x, 226) != wide.at(x, 226);
    EXPECT_EQ(bar, 0);
    const std::string golden = test_source_dir() + "/content/tests/ws_hud_wide_expected.png";
    EXPECT_EQ(test_picture_check(wide.wide, golden, test_output_path("ws_hud_wide_actual.png")), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

TEST_F(WsHud, GeneratedCodeAndInterpreterDrawTheSameHud) {
    for (const HudSetup &s : {HudSetup{4, 3, 0, true}, HudSetup{16, 9, 1, true}}) {
        HudRun gen = hud_boot(s);
        HudSetup i = s;
        i.generated = false;
        HudRun interp = hud_boot(i);
        ASSERT_EQ(gen.run.block.state, QV_RESULT_STATE_DONE);
        EXPECT_GT(gen.run.static_hits, 0u) << "generated code ran";
        EXPECT_LT(gen.run.interp_insns, interp.run.interp_insns);
        EXPECT_EQ(gen.run.block.failures, 0u);
        EXPECT_EQ(gen.items, interp.items);
        EXPECT_EQ(gen.counters.transforms, interp.counters.transforms);
        EXPECT_EQ(gen.groups, interp.groups);
        EXPECT_EQ(gen.rgb, interp.rgb) << s.aspect_w << ":" << s.aspect_h << ": the pictures differ";
    }
}

TEST_F(WsHud, OutsideAddressesOfTheHudAndBackgroundTablesAreRefused) {
    struct Case {
        const char *what;
        void (*edit)(GameConfig &);
        const char *message;
    } cases[] = {
        {"anchor on an I/O port", [](GameConfig &g) { g.sprite_anchor_addr = 0x1F801810u; },
         "game.toml: sprite_anchor_addr: 0x1F801810 is not a halfword address in main RAM or the scratchpad; it "
         "stays off"},
        {"anchor on an odd byte", [](GameConfig &g) { g.sprite_anchor_addr = 0x80090001u; },
         "sprite_anchor_addr: 0x80090001 is not a halfword address"},
        {"ring beyond RAM",
         [](GameConfig &g) {
             g.bg2d.layer_base = 0x80010000u;
             g.bg2d.ring_base = 0x80400000u;
         },
         "game.toml: widescreen.bg2d.ring_base: 0x80400000 is not a halfword address in main RAM"},
        {"endless layers",
         [](GameConfig &g) {
             g.bg2d.layer_base = 0x80010000u;
             g.bg2d.ring_base = 0x80020000u;
             g.bg2d.layer_count = 100000;
         },
         "game.toml: widescreen.bg2d.layer_count: 100000 layers is more than 128; the background probe stays off"},
    };
    for (const Case &c : cases) {
        GameConfig g = g_hud_game;
        c.edit(g);
        std::string report;
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_apply_widescreen_config(g, &report), 1) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(c.message), std::string::npos) << c.what << ": " << report;
        EXPECT_EQ(err.rfind("quorvanix: game.toml: ", 0), 0u) << c.what << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        uint32_t layout[8] = {};
        gpu_get_freshfix_layout(layout);
        if (g.bg2d.layer_base) {
            EXPECT_NE(layout[1], g.bg2d.ring_base) << c.what << ": the probe stays off";
        }
        EXPECT_EQ(ws_settings.sprite_anchor_addr, 0u) << c.what;
        ws_reset_all();
    }
    // The HUD options reach the widescreen layer.
    GameConfig g = g_hud_game;
    g.auto_ui_anchor_in_place = true;
    g.auto_ui_size_proportional = true;
    EXPECT_EQ(host_apply_widescreen_config(g, nullptr), 0);
    EXPECT_EQ(ws_settings.auto_ui, 1);
    EXPECT_EQ(ws_settings.auto_ui_in_place, 1);
    EXPECT_EQ(ws_settings.soft_hud_squash, 1);
    ws_reset_all();
}

}  // namespace
