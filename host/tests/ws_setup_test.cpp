// game.toml's widescreen tables handed to the geometry engine at start-up:
// entries whose addresses or expected words do not match the game's
// executable are refused with a line naming them and stay off; the rest are
// armed. Also the window aspect a session's fixed aspect chooses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/game_config.h"
#include "core/interp_scan.h"
#include "core/interp_sites.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "host/mod_session.h"
#include "host/ws_setup.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kText = 0x80010000u;

uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) { return rs << 21 | rt << 16 | rd << 11 | fn; }

// A PS-X EXE whose text is `words` at kText.
fs::path write_exe(const fs::path &dir, const std::vector<uint32_t> &words) {
    std::vector<uint8_t> file(0x800 + words.size() * 4);
    std::memcpy(file.data(), "PS-X EXE", 8);
    const uint32_t addr = kText, size = uint32_t(words.size() * 4);
    std::memcpy(file.data() + 0x18, &addr, 4);
    std::memcpy(file.data() + 0x1C, &size, 4);
    std::memcpy(file.data() + 0x800, words.data(), size);
    const fs::path p = dir / "GAME.EXE";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    return p;
}

class WsSetup : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_ws_setup_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ws_reset_all();
    }
    void TearDown() override {
        ws_reset_all();
        pgxp_reset_all();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(WsSetup, TablesAreArmedOnlyWhereTheExecutableHoldsTheirWords) {
    const uint32_t and0 = r_type(0x24, 9, 8, 10), and1 = r_type(0x24, 10, 11, 10), and2 = r_type(0x24, 10, 12, 10);
    const uint32_t bne = 0x1540FFF0u;
    GameConfig g;
    g.exe_path = write_exe(dir, {and0, and1, and2, bne, 0, 0});
    CullSxySite site;
    site.vertex_count = 3;
    site.fold_addresses = {kText, kText + 4, kText + 8};
    site.fold_expected = {and0, and1, and2};
    site.vertex_regs = {8, 11, 12};
    site.consumer_address = kText + 12;
    site.consumer_expected = bne;
    g.cull_sxy = {site};
    g.backdrop_x_sites = {kText + 16, kText + 18};  // the second is no word address
    g.local_viewport_width_sites = {kText + 20};
    g.auto_screen_x = true;

    std::string report;
    EXPECT_EQ(host_apply_widescreen_config(g, &report), 1) << report;
    EXPECT_EQ(ws_sxy_fold_count(), 1);
    EXPECT_TRUE(ws_is_backdrop_x_site(kText + 16));
    EXPECT_FALSE(ws_is_backdrop_x_site(kText + 18));
    EXPECT_NE(report.find("widescreen.backdrop.x_sites: site 0x80010012"), std::string::npos) << report;
    EXPECT_TRUE(ws_is_local_view_width_site(kText + 20));
    EXPECT_TRUE(cpu_ws_auto_compare_armed());
    EXPECT_FALSE(cpu_ws_auto_depth_armed());

    // One fold word that differs from the executable keeps the whole group off.
    g.cull_sxy[0].fold_expected[1] = and2;
    g.auto_screen_x = false;
    report.clear();
    EXPECT_EQ(host_apply_widescreen_config(g, &report), 2);
    EXPECT_EQ(ws_sxy_fold_count(), 0);
    EXPECT_NE(report.find("[[widescreen.cull.sxy]]: site 0x80010004 holds"), std::string::npos) << report;
    EXPECT_FALSE(cpu_ws_auto_compare_armed());
    // So does a consumer outside main RAM.
    g.cull_sxy[0].fold_expected[1] = and1;
    g.cull_sxy[0].consumer_address = 0x1F801000u;
    report.clear();
    host_apply_widescreen_config(g, &report);
    EXPECT_EQ(ws_sxy_fold_count(), 0);
    EXPECT_NE(report.find("is not a word address in main RAM"), std::string::npos) << report;
}

TEST_F(WsSetup, SplitScreenViewsTakeTheirRendererAndACheckedGateWord) {
    GameConfig g;
    struct Case {
        const char *viewport, *renderer;
        uint32_t state_addr;
        int vsplit_native, refused;
    } cases[] = {
        {"vertical_split", "", 0x1F800100u, 1, 0},
        {"vertical_split", "native", 0x800F0000u, 1, 0},
        {"vertical_split", "projection", 0, 0, 0},
        {"", "", 0, 0, 0},
        {"vertical_split", "", 0x1F800102u, 1, 1},  // not a word address
        {"vertical_split", "", 0x1F801810u, 1, 1},  // an I/O register
    };
    for (const Case &c : cases) {
        g.local_viewport = c.viewport;
        g.local_viewport_renderer = c.renderer;
        g.local_viewport_state_addr = c.state_addr;
        g.local_viewport_state_values = {2};
        std::string report;
        EXPECT_EQ(host_apply_widescreen_config(g, &report), c.refused) << report;
        EXPECT_EQ(ws_settings.vsplit_native, c.vsplit_native) << c.viewport << " / " << c.renderer;
        if (c.refused) {
            EXPECT_NE(report.find("local_viewport_state_addr"), std::string::npos) << report;
        }
    }
}

TEST(ModAspect, AFixedAspectChosenThisSessionOpensTheWindow) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_mod_session_start(false));
    int w = 4, h = 3;
    EXPECT_FALSE(host_mod_window_aspect(&w, &h)) << "nothing chosen: the start-up setting stands";
    EXPECT_EQ(w, 4);
    EXPECT_FALSE(host_mod_fixed_aspect(3, 4));
    EXPECT_FALSE(host_mod_window_aspect(&w, &h)) << "a refused aspect chooses nothing";
    EXPECT_TRUE(host_mod_fixed_aspect(21, 9));
    ASSERT_TRUE(host_mod_window_aspect(&w, &h));
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 9);
    // The split-screen viewport of a netplay session chooses through it too.
    ASSERT_TRUE(host_mod_session_start(true));
    EXPECT_FALSE(host_mod_window_aspect(&w, &h));
    EXPECT_TRUE(host_mod_apply_display_aspect(true, "vertical_split", "16:9"));
    ASSERT_TRUE(host_mod_window_aspect(&w, &h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 9);
    ASSERT_TRUE(host_mod_session_start(false));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

}  // namespace
