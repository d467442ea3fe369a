// The split-screen program (content/tests/ws_split.c: two views side by
// side, each with three objects, a divider and a HUD over both) booted by
// the project's BIOS with its own game.toml, as a split-screen session
// starts it (the left view is the local one). At 16:9 in X-squash mode:
//   - once both views have been drawn, the views' width word loads widened
//     (a local-viewport width site), so each view keeps its side objects;
//   - the timer across the middle of the display is drawn once in the
//     middle of each view, the players' scores hug their edges;
//   - the picture matches ws_split_expected.png;
//   - a point projected through the call site the game.toml lists as
//     unsquashed keeps its x, through another call it is squashed.
// With the game's state word saying it is not showing the views, nothing of
// this happens. Generated code and the interpreter give the same guest RAM
// and the same picture. Rewrite the golden picture after a deliberate
// change with
//   QV_UPDATE_GOLDEN=1 ctest -R WsSplit
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/png.h"
#include "config/game_config.h"
#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "guest/guest_module.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "host/ws_setup.h"
#include "present/sw_frame.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

extern const GuestModuleLayout guest_ws_split_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace {

// Fixed words of the program (content/tests/ws_split_view.S).
constexpr uint32_t kVisible = 0x8001001Cu;
constexpr uint32_t kProjected = 0x80010084u;  // SXY2 through the kept and the unsquashed call

struct SplitSetup {
    int aspect_w, aspect_h, mode;
    bool generated;
    uint32_t gate_value;  // the state value the game file waits for
    int anchoring = -1;   // 1: the right view is the local one
    bool native_views = false;  // the views are drawn natively wide (not by projection)
    bool backdrop = false;      // everything before the first shaded polygon is a backdrop
    bool corners = false;       // native-wide: 2D elements in the outer thirds move into the margins
};

struct SplitRun : TestPicture {
    GuestBootRun run;
    TestPicture wide;  // native-wide: the shown view's wide surface as presentation builds it
    uint32_t visible_first = 0, visible_last = 0;
    int projected_kept = 0, projected_unsquashed = 0;  // screen x of one point through each call
    uint64_t transforms = 0;
    std::string refusals;
};

SplitSetup g_split_setup;
GameConfig g_split_game;
std::string g_split_refusals;

void write_png(const std::string &path, const TestPicture &p) {
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        host_png_write(f, p.rgb.data(), uint32_t(p.width), uint32_t(p.height), 3);
        std::fclose(f);
    }
}

// The native-wide picture as the software present builds it (empty when it
// cannot).
TestPicture split_wide_picture() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = ws_surface_width();
    std::vector<uint32_t> px(size_t(w) * size_t(info.height > 0 ? info.height : 1));
    SwFrame frame;
    TestPicture p;
    if (!present_build_wide_display(info, w, px.data(), px.size(), &frame)) return p;
    p.width = frame.width;
    p.height = frame.height;
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    for (size_t i = 0; i < size_t(p.width) * size_t(p.height); i++) {
        p.rgb[3 * i] = uint8_t(px[i] >> 16);
        p.rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        p.rgb[3 * i + 2] = uint8_t(px[i]);
    }
    return p;
}

void split_install() {
    if (g_split_setup.generated) {
        guest_bios_install(guest_bios_bios);
        guest_module_install(guest_ws_split_layout);
    } else {
        guest_module_uninstall();
    }
    GameConfig g = g_split_game;
    g.local_viewport_state_values = {g_split_setup.gate_value};
    if (g_split_setup.native_views) g.local_viewport_renderer = "native";
    g.nw_phase_backdrop = g_split_setup.backdrop;
    g.nw_hud_corners = g_split_setup.corners;
    g_split_refusals.clear();
    host_apply_widescreen_config(g, &g_split_refusals);
    ws_configure(g_split_setup.aspect_w, g_split_setup.aspect_h, 0, 0, g_split_setup.mode);
    // What the start of a split-screen session does: the left view is shown
    // unless the session anchors the right one.
    ws_set_enabled(1, g_split_setup.anchoring);
}

SplitRun split_boot(const SplitSetup &s) {
    g_split_setup = s;
    SplitRun r;
    r.run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                           guest_boot_binary_dir() + "/content/tests/ws_split.cue", 33868800ull * 20, split_install);
    static_cast<TestPicture &>(r) = test_picture_displayed();
    if (s.mode == 2) r.wide = split_wide_picture();
    mem_peek32(kVisible, &r.visible_first);
    mem_peek32(kVisible + 4, &r.visible_last);
    uint32_t sxy = 0;
    mem_peek32(kProjected, &sxy);
    r.projected_kept = int16_t(sxy);
    mem_peek32(kProjected + 4, &sxy);
    r.projected_unsquashed = int16_t(sxy);
    WsHudCounters k{};
    ws_hud_counters(&k);
    r.transforms = k.transforms;
    r.refusals = g_split_refusals;
    guest_module_uninstall();
    guest_bios_uninstall();
    rb_set_wide_extent(0, 0);
    ws_reset_all();
    pgxp_reset_all();
    draw_clamp_load(nullptr, 0);
    mod_immediate_load(nullptr, 0);
    return r;
}

// First and last column of row y, within [x0, x1), whose pixel is `colour`.
std::pair<int, int> split_span(const TestPicture &p, int y, int x0, int x1, uint32_t colour) {
    int first = -1, last = -1;
    for (int x = x0; x < x1; x++)
        if (p.at(x, y) == colour) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

int count(const TestPicture &p, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) n += p.at(x, y) == colour;
    return n;
}

// The 15-bit colour of a command word as the display shows it.
uint32_t split_shown(uint32_t rgb) {
    auto c = [](uint32_t v) { return ((v >> 3) << 3) | (v >> 5); };
    return c(rgb & 0xFF) << 16 | c((rgb >> 8) & 0xFF) << 8 | c((rgb >> 16) & 0xFF);
}

class WsSplit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_split.cue").good())
            GTEST_SKIP() << "guest content not built";
        cfg_game_load(g_split_game, test_source_dir() + "/guest/games/ws_split/game.toml");
    }
};

TEST_F(WsSplit, EachViewWidensAndTheTimerIsDrawnInBothAt16By9) {
    const SplitRun narrow = split_boot({4, 3, 0, false, 2});
    const SplitRun wide = split_boot({16, 9, 1, false, 2});
    const SplitRun closed = split_boot({16, 9, 1, false, 3});
    for (const SplitRun *r : {&narrow, &wide, &closed}) {
        ASSERT_EQ(r->run.block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(r->run.block.failures, 0u) << "first failing check " << r->run.block.first_failure;
        EXPECT_TRUE(r->refusals.empty()) << r->refusals;
        ASSERT_EQ(r->width, 320);
        ASSERT_EQ(r->height, 240);
    }
    // Objects kept by both views: the one ahead each at 4:3; at 16:9 the
    // side ones too once both views have been drawn (from the second frame).
    EXPECT_EQ(narrow.visible_first, 2u);
    EXPECT_EQ(narrow.visible_last, 2u);
    EXPECT_EQ(wide.visible_first, 2u);
    EXPECT_EQ(wide.visible_last, 6u);
    EXPECT_EQ(closed.visible_last, 2u) << "the game is not showing its views";
    // A point 100 units right of the axis at depth 1000 lands 51 pixels
    // right of the centre; at 16:9 the squash takes it to 38, except
    // through the call the game.toml names as unsquashed.
    EXPECT_EQ(narrow.projected_kept, 51);
    EXPECT_EQ(narrow.projected_unsquashed, 51);
    EXPECT_EQ(wide.projected_kept, 38);
    EXPECT_EQ(wide.projected_unsquashed, 51);
    // What the player sees of the side objects: the left view's right one.
    const uint32_t side = split_shown(0x20C0E0);
    EXPECT_EQ(count(narrow, side), 0);
    EXPECT_GT(count(wide, side), 150);
    EXPECT_EQ(count(closed, side), 0);

    const uint32_t timer = split_shown(0xF0F0F0), left_score = split_shown(0x00D0F0), right_score = split_shown(0xF0D000);
    struct Row {
        const char *what;
        int y, x0, x1;
        uint32_t colour;
        std::pair<int, int> at_43, at_169, closed;
    } rows[] = {
        // The timer, 140..179: squeezed toward the middle (145..174), then
        // once in the middle of each view.
        {"timer in the left view", 10, 0, 160, timer, {140, 159}, {65, 94}, {145, 159}},
        {"timer in the right view", 10, 160, 320, timer, {160, 179}, {225, 254}, {160, 174}},
        // The scores keep their edges: 8..37 becomes 6..28, 282..311 291..313.
        {"left score", 226, 0, 160, left_score, {8, 37}, {6, 28}, {6, 28}},
        {"right score", 226, 160, 320, right_score, {282, 311}, {291, 313}, {291, 313}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(split_span(narrow, r.y, r.x0, r.x1, r.colour), r.at_43) << r.what << " at 4:3";
        EXPECT_EQ(split_span(wide, r.y, r.x0, r.x1, r.colour), r.at_169) << r.what << " at 16:9";
        EXPECT_EQ(split_span(closed, r.y, r.x0, r.x1, r.colour), r.closed) << r.what << " with the views not shown";
    }
    EXPECT_EQ(wide.at(160, 120), 0u) << "the divider";

    const std::string golden = test_source_dir() + "/content/tests/ws_split_expected.png";
    EXPECT_EQ(test_picture_check(wide, golden, test_output_path("ws_split_actual.png")), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

TEST_F(WsSplit, GeneratedCodeAndInterpreterAgreeThroughTheWidthSite) {
    for (const SplitSetup &s : {SplitSetup{4, 3, 0, true, 2}, SplitSetup{16, 9, 1, true, 2}}) {
        const SplitRun gen = split_boot(s);
        SplitSetup i = s;
        i.generated = false;
        const SplitRun interp = split_boot(i);
        ASSERT_EQ(gen.run.block.state, QV_RESULT_STATE_DONE);
        EXPECT_GT(gen.run.static_hits, 0u) << "generated code ran";
        EXPECT_LT(gen.run.interp_insns, interp.run.interp_insns);
        EXPECT_EQ(gen.run.block.failures, 0u);
        EXPECT_EQ(gen.visible_first, interp.visible_first) << s.aspect_w << ":" << s.aspect_h;
        EXPECT_EQ(gen.visible_last, interp.visible_last) << s.aspect_w << ":" << s.aspect_h;
        EXPECT_EQ(gen.transforms, interp.transforms);
        EXPECT_EQ(gen.projected_kept, interp.projected_kept);
        EXPECT_EQ(gen.projected_unsquashed, interp.projected_unsquashed);
        EXPECT_EQ(gen.projected_unsquashed, 51) << "the listed call keeps its x in generated code";
        EXPECT_EQ(gen.rgb, interp.rgb) << s.aspect_w << ":" << s.aspect_h << ": the pictures differ";
    }
}

// Native-wide split screen at 16:9: presentation shows the local view (the
// left or the right half) widened from its own surface, the view's sky
// filling the margins; the black divider between the views stays on the
// 4:3 picture where the game drew it, also when 2D elements near the edges
// of the view move into the margins (the divider is on the right view's
// left edge).
TEST_F(WsSplit, NativeWideShowsTheLocalViewWidened) {
    for (const auto &[anchoring, corners] : {std::pair{-1, false}, {1, false}, {1, true}}) {
        const SplitRun r = split_boot({16, 9, 2, false, 2, anchoring, true, false, corners});
        const std::string side = std::string(anchoring == 1 ? "right" : "left") + (corners ? "_corners" : "");
        ASSERT_EQ(r.run.block.state, QV_RESULT_STATE_DONE) << side;
        EXPECT_EQ(r.run.block.failures, 0u) << side;
        EXPECT_TRUE(r.refusals.empty()) << r.refusals;
        ASSERT_EQ(r.wide.width, 426) << side << ": presentation finds the shown view's surface";
        ASSERT_EQ(r.wide.height, 240);
        write_png(test_output_path("ws_split_wide_" + side + ".png"), r.wide);
        // The shown view's sky (a fill) reaches both margins.
        const uint32_t sky = anchoring == 1 ? split_shown(0x083018) : split_shown(0x301808);
        EXPECT_EQ(r.wide.at(2, 200), sky) << side;
        EXPECT_EQ(r.wide.at(423, 200), sky) << side;
        // The divider (display column 160) is black on the 4:3 picture and
        // absent from the wide one: column 133 of the right view's surface,
        // 293 of the left one's.
        EXPECT_EQ(r.at(160, 200), 0u) << side;
        EXPECT_EQ(r.at(159, 200), split_shown(0x301808)) << side << ": the left view's sky beside it";
        EXPECT_EQ(r.at(161, 200), split_shown(0x083018)) << side << ": the right view's sky beside it";
        const int divider = anchoring == 1 ? 133 : 293;
        for (int x = divider - 1; x <= divider + 1; x++) EXPECT_EQ(r.wide.at(x, 200), sky) << side << " column " << x;
        // The object ahead sits in the middle of the widened view (with the
        // corner offsets it moves with the 2D elements).
        if (corners) continue;
        const uint32_t ahead = anchoring == 1 ? split_shown(0xE0E040) : split_shown(0xE0E0E0);
        const auto [first, last] = split_span(r.wide, 130, 0, 426, ahead);
        ASSERT_GE(first, 0) << side;
        EXPECT_NEAR(first + last, 426, 2) << side;
    }
}

// A site armed from a game.toml other than the one the code was generated
// from is named: generated code runs past it without asking.
TEST_F(WsSplit, ArmedSitesMissingFromTheGeneratedCodeAreNamed) {
    guest_module_install(guest_ws_split_layout);
    ASSERT_EQ(host_apply_widescreen_config(g_split_game, nullptr), 0);
    EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0) << "generated from this game.toml";
    GameConfig g = g_split_game;
    g.backdrop_x_sites = {0x80010004u};
    testing::internal::CaptureStderr();
    host_apply_widescreen_config(g, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    uint32_t missing[4] = {};
    EXPECT_EQ(cpu_ws_sites_uncompiled(missing, 4), 1);
    EXPECT_EQ(missing[0], 0x00010004u);
    EXPECT_NE(err.find("quorvanix: widescreen site 0x00010004 is not in the generated code"), std::string::npos) << err;
    guest_module_uninstall();
    EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0) << "no generated code installed";
    ws_reset_all();
}

}  // namespace
