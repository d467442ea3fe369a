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
#include "core/machine/bus.h"
#include "core/exec/interp_scan.h"
#include "core/exec/interp_sites.h"
#include "gl/gl_wide.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "host/mod_session.h"
#include "host/ws_setup.h"
#include "modpkg/plugins.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"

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

// The dome's call sites reach the geometry engine, each a word address in
// main RAM (a misaligned one is refused with its line).
TEST_F(WsSetup, DomeCallSitesReachTheGeometryEngine) {
    GameConfig g;
    g.exe_path = write_exe(dir, {0, 0, 0, 0});
    g.dome_call_sites = {kText + 4, kText + 9};
    std::string report;
    host_apply_widescreen_config(g, &report);
    ASSERT_EQ(gte_projection_params.dome_site_count, 1);
    EXPECT_EQ(gte_projection_params.dome_sites[0], (kText + 4) & 0x1FFFFFFFu);
    EXPECT_NE(report.find("widescreen.dome.call_sites: site 0x80010009"), std::string::npos) << report;
    // A session without the list widens every caller again.
    g.dome_call_sites.clear();
    host_apply_widescreen_config(g, &report);
    EXPECT_EQ(gte_projection_params.dome_site_count, 0);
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

// The sites name the instruction they expect; when the executable cannot
// be read that is said once, and the sites are still armed (guest memory is
// compared when they run).
TEST_F(WsSetup, SitesUncheckedAgainstTheExecutableAreReported) {
    const uint32_t slt = r_type(0x2A, 4, 5, 2);
    const fs::path not_exe = dir / "NOTEXE.BIN";
    std::ofstream(not_exe, std::ios::binary) << std::string(0x900, 'x');
    struct Case {
        const char *what;
        fs::path exe;
        bool sites;
        const char *reason;  // null: no line
    } cases[] = {
        {"no executable", fs::path(), true, "no executable is named"},
        {"missing file", dir / "MISSING.EXE", true, "cannot read "},
        {"not a PS-X EXE", not_exe, true, "NOTEXE.BIN is not a PS-X EXE"},
        {"a real executable", write_exe(dir, {slt}), true, nullptr},
        {"no sites that name instructions", fs::path(), false, nullptr},
    };
    for (const Case &c : cases) {
        GameConfig g;
        g.exe_path = c.exe;
        if (c.sites) g.cull_keep = {CullKeepSite{kText, slt, 1}};
        std::string report;
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_apply_widescreen_config(g, &report), 0) << c.what << ": " << report;
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t at = report.find("were not checked against the executable: ");
        if (c.reason) {
            EXPECT_NE(at, std::string::npos) << c.what << ": " << report;
            EXPECT_NE(report.find(c.reason), std::string::npos) << c.what << ": " << report;
            EXPECT_NE(err.find("quorvanix: game.toml: "), std::string::npos) << c.what << ": " << err;
            EXPECT_EQ(report.find("not checked", at + 16), std::string::npos) << "one line only";
        } else {
            EXPECT_EQ(at, std::string::npos) << c.what << ": " << report;
        }
    }
}

TEST_F(WsSetup, TheFullMirrorOptionReachesTheRenderersFastPath) {
    const int saved = gl_wide_fast_get();
    GameConfig g;
    for (bool mirror : {true, false, true}) {
        g.nw_full_mirror = mirror;
        host_apply_widescreen_config(g, nullptr);
        EXPECT_EQ(gl_wide_fast_get(), mirror ? 0 : 1) << "nw_full_mirror " << mirror;
    }
    gl_set_wide_fast(saved);
}

// The background probe follows the block map and tile set pointers that
// game.toml's bg2d names: with both configured it compares the refill ring
// (here all zero, as are the map and tiles); a pointer that is no word
// address is refused with its key, and the probe then compares nothing.
TEST_F(WsSetup, TheBackgroundProbeReadsTheConfiguredMapPointers) {
    uint32_t saved[8];
    gpu_get_freshfix_layout(saved);
    mem_reset_with_rom(nullptr, 0);
    const uint32_t layer = 0x80050000u;
    mem_raw_write16(layer + 14, 16);
    mem_raw_write8(layer + 78, 3);
    mem_raw_write8(layer + 82, 0xFF);
    mem_raw_write8(0x80051000u, 4);
    mem_raw_write16(0x80051004u, 16);
    mem_raw_write32(0x80051008u, 0x80052000u);
    mem_raw_write32(0x1F800100u, 0x80060000u);
    GameConfig g;
    g.bg2d.layer_base = layer;
    g.bg2d.ring_base = 0x80070000u;
    g.bg2d.map_size_addr = 0x80051000u;
    g.bg2d.layer_stride_addr = 0x80051004u;
    g.bg2d.layer_count = 1;
    g.bg2d.block_map_ptr = 0x80051008u;
    g.bg2d.tile_map_ptr = 0x1F800100u;
    std::string report;
    host_apply_widescreen_config(g, &report);
    int bad = -1;
    EXPECT_EQ(ws_bg2d_validate(&bad), 21 * 18) << report;
    EXPECT_EQ(bad, 0);
    g.bg2d.block_map_ptr = 0x80051009u;
    report.clear();
    host_apply_widescreen_config(g, &report);
    EXPECT_NE(report.find("widescreen.bg2d.block_map_ptr: 0x80051009 is not a word address"), std::string::npos)
        << report;
    EXPECT_EQ(ws_bg2d_validate(&bad), 0);
    gpu_set_freshfix_layout(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5], saved[6], saved[7]);
    mem_reset_with_rom(nullptr, 0);
}

namespace {
int always_veto() { return 1; }
}  // namespace

// What a developer command switched lasts one session: the next one starts
// from the start-up values and then takes the game's own.
TEST_F(WsSetup, ASessionStartsFromTheStartUpSwitches) {
    ws_set_disable_extra(1);
    ws_set_veto_callback(always_veto);
    ws_set_projection_correction(1);
    ws_set_auto_backdrop_amount_value(12);
    GameConfig g;
    g.full_2d = true;
    host_apply_widescreen_config(g, nullptr);
    EXPECT_EQ(ws_extra_disabled(), 0);
    EXPECT_EQ(ws_projection_correction(), 0);
    EXPECT_EQ(ws_auto_backdrop_amount(), 0);
    EXPECT_EQ(ws_settings.full_2d, 1) << "the game's value";
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_bypassed(), 0) << "no veto callback is left";
    EXPECT_GT(ws_extra_width(), 0) << "the extra width is no longer forced off";
}

// Environment switches that force a precision option show as the setting,
// and a netplay game never culls by precise positions.
TEST_F(WsSetup, ForcedPrecisionOptionsAreStoredBackAndNetplayKeepsCullingOff) {
    struct Case {
        const char *geometry_env, *cpu_env;
        bool netplay;
        bool geometry, cpu_mode;
        int culling;
    } cases[] = {
        {"1", "0", false, true, false, 1},
        {"1", nullptr, true, true, true, 0},
        {nullptr, nullptr, false, false, true, 0},
        {"", "1", false, false, true, 0},  // empty counts as off
    };
    for (const Case &c : cases) {
        if (c.geometry_env) setenv("PSX_GEOMETRY_CORRECTION", c.geometry_env, 1);
        else unsetenv("PSX_GEOMETRY_CORRECTION");
        if (c.cpu_env) setenv("PSX_PGXP_CPU_MODE", c.cpu_env, 1);
        else unsetenv("PSX_PGXP_CPU_MODE");
        setenv("PSX_PGXP_CULLING", "1", 1);
        GameConfig g;
        g.runtime.geometry_correction = false;
        g.runtime.pgxp_cpu_mode = true;
        host_apply_widescreen_config(g, nullptr, c.netplay);
        const std::string what = std::string(c.geometry_env ? c.geometry_env : "unset") + "/" +
                                 (c.cpu_env ? c.cpu_env : "unset") + (c.netplay ? " netplay" : "");
        EXPECT_EQ(g.runtime.geometry_correction, c.geometry) << what;
        EXPECT_EQ(g.runtime.pgxp_cpu_mode, c.cpu_mode) << what;
        EXPECT_EQ(gte_pgxp_enabled(), c.geometry ? 1 : 0) << what;
        EXPECT_EQ(pgxp_cpu_mode(), c.cpu_mode ? 1 : 0) << what;
        EXPECT_EQ(pgxp_culling(), c.culling) << what;
    }
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PGXP_CPU_MODE");
    unsetenv("PSX_PGXP_CULLING");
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

// A session's plugins: their frame work runs at every VBlank the GPU
// signals, and an override request the core refuses stops the start with
// the arming error.
TEST(ModSessionArm, PluginFramesFollowTheVblankAndARefusedOverrideStopsTheStart) {
    static int frames = 0;
    frames = 0;
    mod_state_reset();
    host_mod_register_plugins();
    pkg_plugin_registry()["test.session"].frame = [] { ++frames; };
    ModRuntime &rt = mod_state();
    rt.mods_loaded = 1;
    rt.plan_committed = 1;
    rt.committed_plan.resolved = true;
    PlanPlugin p;
    p.plugin_id = "test.session";
    rt.committed_plan.plugins = {p};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_mod_session_start(false));
    gpu_vblank();
    gpu_vblank();
    EXPECT_EQ(frames, 2);
    ModOverrideRequest r;
    r.function = "f";
    r.plugin_id = "test.session";
    r.address = 0x80016000;
    mod_override_requests() = {r};  // no host function: the core refuses it
    EXPECT_FALSE(host_mod_session_start(false));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: Cannot arm function override f (registration error 2)\n"), std::string::npos) << err;
    gpu_vblank();
    EXPECT_EQ(frames, 2) << "the refused plan is no longer resolved";
    pkg_plugin_registry().erase("test.session");
    mod_state_reset();
}

// The backdrop margin one session set (through the developer command or a
// plugin) does not carry into the next session.
TEST(ModSessionStart, ASecondSessionStartsWithTheBackdropMarginOff) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_state_reset();
    ASSERT_TRUE(host_mod_session_start(false));
    EXPECT_EQ(ws_auto_backdrop_amount(), 0);
    ws_set_auto_backdrop_amount_value(12);
    ASSERT_TRUE(host_mod_session_start(false));
    EXPECT_EQ(ws_auto_backdrop_amount(), 0) << "the last session's 12 columns stayed";
    mod_ws_backdrop_auto(1);
    EXPECT_EQ(ws_auto_backdrop_amount(), -2);
    ASSERT_TRUE(host_mod_session_start(false));
    EXPECT_EQ(ws_auto_backdrop_amount(), 0) << "the last session's adaptive margin stayed";
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    mod_state_reset();
}

// A wide aspect chosen for the session (as the widescreen feature chooses
// it) with a game file that gives the gate nothing to open on is said in one
// line; any one gameplay signal, or a 4:3 session, says nothing.
TEST_F(WsSetup, AWideSessionWithoutAGameplaySignalIsReported) {
    const HostDisplayAspect saved = host_display_aspect;
    struct Case {
        bool wide;
        void (*signal)(GameConfig &g);
        bool reported;
    } cases[] = {
        {true, [](GameConfig &) {}, true},
        {false, [](GameConfig &) {}, false},
        {true, [](GameConfig &g) { g.gte_game_mode = true; }, false},
        {true, [](GameConfig &g) { g.full_2d = true; }, false},
        {true, [](GameConfig &g) { g.gameplay_state_addr = 0x80010100u, g.gameplay_state_values = {2}; }, false},
        {true, [](GameConfig &g) { g.gameplay_state_addr = 0x80010100u; }, true},  // no values: no gate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(&c - cases);
        host_display_aspect = HostDisplayAspect{};
        if (c.wide) {
            host_display_aspect.chosen = true;
            host_display_aspect.fixed_w = 16;
            host_display_aspect.fixed_h = 9;
        }
        GameConfig g;
        c.signal(g);
        std::string report;
        host_apply_widescreen_config(g, &report);
        EXPECT_EQ(report.find("game.toml: [widescreen] names no way to tell the game's scenes from its menus "
                              "(gte_game_mode, full_2d, gameplay_state_addr or sprite_tag_funcs); the 16:9 display "
                              "shows the 4:3 picture\n") != std::string::npos,
                  c.reported)
            << report;
    }
    host_display_aspect = saved;
}

}  // namespace
