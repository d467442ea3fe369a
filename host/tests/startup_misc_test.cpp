// The smaller start-up pieces: netplay settings, display aspect by mod,
// internal-resolution texts, exit reasons, the exit trace and the VR stubs.
#include <gtest/gtest.h>

#include "present/pacing.h"

#include "gl/gl_backend.h"

#include "state/state.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/machine/irq.h"
#include "core/exec/interp_sites.h"
#include "core/exec/load_accel.h"
#include "core/exec/slice.h"
#include "state/state.h"
#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "core/machine/clock.h"
#include "core/machine/runtime_switches.h"
#include "host/boot.h"
#include "host/boot_watch.h"
#include "host/hd_textures.h"
#include "input/mcd.h"
#include "host/mod_session.h"
#include "core/machine/extra_memory.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "input/hooks.h"
#include "modrt/texture_banks.h"
#include "host/netplay.h"
#include "host/shutdown.h"
#include "host/video_settings.h"
#include "host/vr_bridge.h"
#include "core/machine/services.h"
#include "gl/gl_diag.h"
#include "input/hotkeys.h"
#include "present/vr_diag.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> fake_env;
const char *fake_getenv(const char *name) {
    auto it = fake_env.find(name);
    return it == fake_env.end() ? nullptr : it->second.c_str();
}

TEST(Netplay, DefaultsAndEnvironment) {
    HostNetplaySettings s;
    host_netplay_defaults(&s);
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.slot_count, 2);
    EXPECT_EQ(s.input_player, -1);
    EXPECT_EQ(s.delay, 2);
    EXPECT_EQ(s.prediction, 4);
    EXPECT_EQ(s.session_id, 1u);
    EXPECT_STREQ(s.bind, "0.0.0.0:7777");

    fake_env = {{"PSX_NETPLAY", "1"},        {"PSX_NET_MODE", "rollback"}, {"PSX_NET_TRANSPORT", "LAN"},
                {"PSX_NET_DELAY", "x"},       {"PSX_NET_HOST_SPECTATES", "0"}, {"PSX_NET_SESSION_ID", "77"},
                {"PSX_NET_BIND", std::string(80, 'b')}, {"PSX_NET_SLOT", ""}};
    host_netplay_env(&s, fake_getenv);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.transport, 2);
    EXPECT_EQ(s.delay, 0);  // not a number
    EXPECT_EQ(s.host_spectates, 0);
    EXPECT_EQ(s.session_id, 77u);
    EXPECT_EQ(std::strlen(s.bind), 63u);
    EXPECT_EQ(s.slot, 0);  // empty values are not read

    // A title profile that forbids rollback keeps the delay mode.
    host_netplay_env(&s, fake_getenv, false);
    EXPECT_EQ(s.mode, 0);
    // Unknown texts leave the previous values.
    fake_env = {{"PSX_NET_MODE", "fast"}, {"PSX_NET_TRANSPORT", "udp"}, {"PSX_NETPLAY", "0"}};
    s.mode = 1;
    host_netplay_env(&s, fake_getenv);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.transport, 2);
    EXPECT_EQ(s.enabled, 1);  // never cleared by the environment

    char text[24];
    host_netplay_error_text(-1, text, sizeof text);
    EXPECT_STREQ(text, "This build has no netpl");
    EXPECT_STREQ(host_netplay_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    EXPECT_EQ(host_netplay_reason_text("menu_quit"), nullptr);
}

TEST(ModAspect, FixedAndAdaptiveChoices) {
    host_display_aspect = HostDisplayAspect{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_mod_fixed_aspect(16, 9));
    EXPECT_FALSE(host_mod_fixed_aspect(3, 4));    // narrower than 4:3
    EXPECT_FALSE(host_mod_fixed_aspect(100, 9));  // two digits at most
    EXPECT_FALSE(host_mod_fixed_aspect(0, 9));
    EXPECT_EQ(host_display_aspect.fixed_w, 16u);
    EXPECT_TRUE(host_mod_adaptive_aspect(21, 9));
    EXPECT_EQ(host_display_aspect.limit_w, 21u);
    EXPECT_FALSE(host_mod_adaptive_aspect(4, 5));
    EXPECT_TRUE(host_mod_adaptive_aspect(0, 0));
    EXPECT_EQ(host_display_aspect.limit_w, 0u);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("quorvanix: mod selected fixed display aspect 16:9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(initial 16:9, range 4:3 through 21:9)"), std::string::npos) << out;
    EXPECT_NE(out.find("(initial 16:9, fit to window, no upper aspect limit)"), std::string::npos) << out;
    EXPECT_NE(err.find("quorvanix: mod rejected invalid display aspect 3:4\n"), std::string::npos) << err;
    EXPECT_NE(err.find("quorvanix: mod rejected invalid adaptive display aspect 4:5\n"), std::string::npos) << err;

    // The split-screen viewport applies only in a netplay session.
    testing::internal::CaptureStdout();
    host_display_aspect = HostDisplayAspect{};
    EXPECT_FALSE(host_mod_apply_display_aspect(false, "vertical_split", "21:9"));
    EXPECT_FALSE(host_mod_apply_display_aspect(true, "full", "21:9"));
    EXPECT_TRUE(host_mod_apply_display_aspect(true, "vertical_split", "fixed"));
    EXPECT_EQ(host_display_aspect.fixed_w, 16u);
    host_mod_fixed_aspect(21, 9);
    EXPECT_TRUE(host_mod_apply_display_aspect(true, "vertical_split", "fixed"));
    EXPECT_EQ(host_display_aspect.fixed_w, 21u);
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE(host_mod_session_start(false));
    EXPECT_FALSE(host_display_aspect.adaptive);
    EXPECT_EQ(host_display_aspect.limit_w, 16u);
    EXPECT_EQ(host_mod_forced_pad_mode, -1);
}

bool source_cb(ModSourceState *) { return true; }
bool transform_cb(const ModTransformFrame *, ModTransformOutput *) { return true; }
uint32_t policy_cb(const ModPolicyRecord *) { return 0; }
int card_load(int, const uint8_t *, const uint8_t *, uint32_t) { return 1; }
int card_save(int, const uint8_t *, uint8_t *, uint32_t) { return 0; }
int pass_running() { return 1; }

// What one session's mods left in each subsystem is gone when the next
// session starts.
TEST(ModSession, AStartPutsBackWhatTheLastSessionsModsChanged) {
    host_mod_session_reset_count();
    auto arm_everything = [] {
        host_mod_forced_pad_mode = 2;
        mod_controller_source_install(source_cb, true);
        mod_pad_transform_install(transform_cb, 0xFFFF, 1);
        mod_controller_policy_install(policy_cb, 2, 1);
        state_set_game_mode_block(1);
        mcd_set_extension_callbacks(card_load, card_save);
        ws_set_projection_correction(1);
        ASSERT_EQ(mem_extra_set_sizes(0x1000, 0), 1);
        host_display_aspect.adaptive = true;
        host_display_aspect.limit_w = 0;
        host_display_aspect.chosen = true;
        host_soft_hud_squash_setting = 1;
        ws_set_soft_hud_squash(0);  // a mod's change of the host's HUD setting
        rt_audio_override_set(1);
        dbg_server_set_configured(1);
    };
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        arm_everything();
        ASSERT_TRUE(mod_controller_source_present(0));
        ASSERT_GE(mod_pad_transform_mode(0), 0);
        ASSERT_TRUE(mod_controller_policy_installed());
        ASSERT_TRUE(state_game_mode_blocked());
        ASSERT_TRUE(mcd_extension_active());
        ASSERT_EQ(ws_projection_correction(), 1);
        ASSERT_EQ(mem_extra_low_size(), 0x1000u);
        ASSERT_EQ(rt_audio_target_ms(55), 70u);
        EXPECT_TRUE(host_mod_session_start(false));
        EXPECT_FALSE(rt_audio_override_active());
        EXPECT_EQ(rt_audio_override_ready(), 0);
        EXPECT_EQ(rt_audio_target_ms(55), 55u) << "the session's own audio target holds again";
        EXPECT_EQ(dbg_server_configured(), 0);
        EXPECT_EQ(host_mod_forced_pad_mode, -1);
        EXPECT_FALSE(mod_controller_source_present(0));
        EXPECT_EQ(mod_pad_transform_mode(0), -1);
        EXPECT_FALSE(mod_controller_policy_installed());
        EXPECT_EQ(mod_controller_policy_initial_mode(), 1);
        EXPECT_FALSE(state_game_mode_blocked());
        EXPECT_FALSE(mcd_extension_active());
        EXPECT_EQ(ws_projection_correction(), 0);
        EXPECT_EQ(ws_settings.soft_hud_squash, 1) << "the host's own HUD setting is back";
        EXPECT_EQ(mem_extra_low_size(), 0u) << "extra guest memory is discarded";
        EXPECT_FALSE(host_display_aspect.adaptive);
        EXPECT_FALSE(host_display_aspect.chosen);
        EXPECT_EQ(host_display_aspect.limit_w, 16u);
        EXPECT_EQ(host_display_aspect.limit_h, 9u);
    }
    host_soft_hud_squash_setting = 0;
    ws_set_soft_hud_squash(0);
    host_mod_session_reset_count();
}

// A start closes what a mod may have opened in the core: the guest cycle
// scale's mod gate (a state load can restore it open) and the draw-distance
// clamps.
TEST(ModSession, AStartClosesTheCycleScaleGateAndTheDrawClamps) {
    host_mod_session_reset_count();
    cpu_cycle_scale_set(4);
    cpu_cycle_scale_set_gated(1);
    const uint32_t open_gate[3] = {0, 1, 0};  // carry, mod gate open, predicates
    cpu_cycle_scale_restore(open_gate);
    ASSERT_EQ(cpu_cycle_scale, 0x4000u) << "a quarter of the cycles while the gate is open";
    const uint32_t addiu = (9u << 26) | (8u << 21) | (10u << 16) | 1u;  // addiu $10, $8, 1
    const CoreClampSite site{0x80030000u, addiu, 8, -1};
    ASSERT_EQ(draw_clamp_load(&site, 1), 1);
    ASSERT_EQ(draw_clamp_arm(1), 1);
    auto clamped = [&] {
        CpuContext ctx{};
        ctx.gpr[8] = 5;
        uint32_t word = addiu, next = 0;
        interp_site_hooks(&ctx, 0x80030000u, &word, &next);
        return int32_t(ctx.gpr[8]) == -1;
    };
    ASSERT_TRUE(clamped());

    EXPECT_TRUE(host_mod_session_start(false));
    EXPECT_EQ(cpu_cycle_scale, 0x10000u);
    EXPECT_EQ(cpu_load_accel_effective(), 1u);
    EXPECT_EQ(cpu_load_accel_factor(), 4u) << "the configured multiplier stays";
    EXPECT_FALSE(clamped());

    draw_clamp_load(nullptr, 0);
    draw_clamp_arm(0);
    cpu_cycle_scale_set_gated(0);
    cpu_cycle_scale_set(1);
    host_mod_session_reset_count();
}

// A start also forgets the last game's direct gamepad shortcut, empties the
// render-pass statistics and reads the frame-trace switch again.
TEST(ModSession, AStartClearsShortcutsPassStatisticsAndTheTraceState) {
    host_mod_session_reset_count();
    const auto saved_store = core_services.gl_render_pass_store;
    core_services.gl_render_pass_store = [](void *, uint32_t, uint32_t, uint32_t) { return 1; };
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        ASSERT_NE(input_set_direct_shortcut("fast_forward", "leftshoulder"), 0u);
        ASSERT_TRUE(input_direct_shortcut_flag(2));
        input_shortcut_mask = 1u << 9;  // L1 held back from the game
        mem_render_pass_store(0x1F801801u, 1, 1);  // a CD-ROM write dropped by a pass
        uint64_t stats[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS];
        gl_render_pass_stats_copy(stats);
        ASSERT_EQ(stats[GL_PASS_STATS_WORDS + 1], 1u);
        setenv("PSX_FRAME_TRACE", start == 0 ? "1" : "0", 1);
        EXPECT_TRUE(host_mod_session_start(false));
        EXPECT_FALSE(input_direct_shortcut_flag(2));
        EXPECT_EQ(input_shortcut_mask, 0u);
        gl_render_pass_stats_copy(stats);
        for (uint64_t v : stats) EXPECT_EQ(v, 0u);
        EXPECT_EQ(present_frame_trace_info().enabled, start == 0 ? 1 : 0);
    }
    unsetenv("PSX_FRAME_TRACE");
    present_stereo_reset();
    core_services.gl_render_pass_store = saved_store;
    host_mod_session_reset_count();
}

TEST(ModSession, ResourcesThatCannotBeResetStopTheStart) {
    // A render pass holds the texture banks: the session does not start.
    ModTextureBankRenderer busy;
    busy.pass_in_progress = pass_running;
    mod_texture_banks_set_renderer(busy);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host_mod_session_start(false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: cannot reset enhancement resources at session start\n"), std::string::npos) << err;
    mod_texture_banks_set_renderer(ModTextureBankRenderer{});
    EXPECT_TRUE(host_mod_session_start(false)) << "the start goes on once nothing holds them";
    host_mod_session_reset_count();
}

TEST(VideoTexts, InternalResolution) {
    struct Case {
        const char *text;
        int32_t value;  // 0: not understood
    } cases[] = {{"1x", -101}, {"32X", -132}, {"33x", 0},   {"native", 1}, {"NATIVE", 1}, {"4K", 2160},
                 {"8k", 4320}, {"2", 2},      {"1", 0},     {"8640", 8640}, {"8641", 0},  {"display", -1},
                 {"auto", -2}, {"+5", 0},     {"720 ", 0},  {"", 0}};
    for (const Case &c : cases) {
        auto v = host_parse_internal_resolution(c.text);
        if (c.value == 0) EXPECT_FALSE(v.has_value()) << c.text;
        else EXPECT_EQ(v.value_or(0), c.value) << c.text;
    }
    EXPECT_STREQ(host_internal_resolution_label(-101), "1x (Native)");
    EXPECT_STREQ(host_internal_resolution_label(-104), "4x");
    EXPECT_STREQ(host_internal_resolution_label(-1), "Match display");
    EXPECT_EQ(host_internal_resolution_label(900), nullptr);
}

TEST(VideoTexts, Supersample) {
    struct Case {
        const char *text;
        uint32_t value;
    } cases[] = {{"1.5", 1500}, {"2x", 2000}, {"2X", 2000}, {"4.0005", 4000}, {"1.2345x", 1234}, {"4.1", 0},
                 {"0.9", 0},    {"x", 0},     {"2xx", 0},   {"101", 0},       {"1.", 1000},     {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(host_parse_supersample(c.text), c.value) << c.text;
}

TEST(VideoScale, LineTargetsAndSupersample) {
    EXPECT_EQ(host_scale_for_lines(1080, 240, 0, 0), 5);  // ceiling of 4.5
    EXPECT_EQ(host_scale_with_supersample(1080, 240, 0, 0, 1500, 0), 7);  // 1620 lines
    EXPECT_EQ(host_scale_for_lines(1080, 0, 0, 0), 5);  // reference 240 when not set
    EXPECT_EQ(host_scale_for_lines(200, 240, 0, 0), 1);
    EXPECT_EQ(host_scale_for_lines(1, 240, 0, 0), 1);   // native
    EXPECT_EQ(host_scale_for_lines(-104, 240, 0, 0), 4);
    EXPECT_EQ(host_scale_for_lines(-132, 240, 0, 3), 3);  // capped
    EXPECT_EQ(host_scale_for_lines(-1, 240, 2160, 0), 9);
    EXPECT_EQ(host_scale_with_supersample(-1, 240, 2160, 0, 1000, 1440), 6);  // display cap in lines
    EXPECT_EQ(host_scale_with_supersample(-2, 240, 720, 0, 2000, 0), 6);      // 1440 lines
    EXPECT_EQ(host_scale_with_supersample(8640, 240, 0, 0, 4000, 0), 144);    // target kept at 34560 lines
}

TEST(VideoChoice, HeadlessRunsSoftwareWithTheMultiplierLimit) {
    HostVideoInputs in;
    in.renderer = 1;
    in.headless = true;
    in.supersampling = 8;
    testing::internal::CaptureStdout();
    HostVideoChoice c = host_video_decide(in);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.renderer_kind, 0);
    EXPECT_EQ(c.multiplier, 4u);
    EXPECT_EQ(c.internal_resolution, 1);
    EXPECT_NE(out.find("quorvanix: renderer backend requested: software (headless)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quorvanix: supersampling 8x clamped to 4x (software maximum)\n"), std::string::npos) << out;
    EXPECT_EQ(present_pacing.renderer_opengl_requested, 1) << "the player asked for OpenGL";
    in.renderer = 0;
    testing::internal::CaptureStdout();
    host_video_decide(in);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(present_pacing.renderer_opengl_requested, 0);
    in.renderer = 1;
    in.supersampling = 1;
    testing::internal::CaptureStdout();
    c = host_video_decide(in);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.multiplier, 1u);
    present_pacing.renderer_opengl_requested = 0;
}

// A supersample factor is named at start-up only when no display height
// switches it off; with a cut-off the window's display decides later.
TEST(VideoChoice, SupersampleLineOnlyWithoutADisplayCutOff) {
    for (const uint32_t cutoff : {0u, 1080u}) {
        HostVideoInputs in;
        in.renderer = 0;
        in.headless = true;
        in.supersample = 2000;
        in.supersample_disable_at_lines = cutoff;
        testing::internal::CaptureStdout();
        const HostVideoChoice c = host_video_decide(in);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.supersample, 2000u);
        EXPECT_EQ(c.supersample_cutoff, cutoff);
        EXPECT_EQ(out.find("quorvanix: supersample 2x on the internal-resolution target\n") != std::string::npos,
                  cutoff == 0)
            << cutoff << "\n" << out;
    }
}

// Each exit test starts as a new run would: no exit origin, neither the
// shutdown nor the teardown run yet.
class ExitReasons : public ::testing::Test {
protected:
    void SetUp() override { host_shutdown_reset(); }
    void TearDown() override { host_shutdown_reset(); }
};

TEST_F(ExitReasons, MessagesAndTheLobbyPath) {
    EXPECT_STREQ(host_exit_reason_message("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_EQ(host_exit_reason_message("sdl_window_close"), nullptr);
    EXPECT_EQ(host_exit_reason_message(nullptr), nullptr);

    // With the front-end-loop flag the exit only asks the scheduler to stop.
    host_front_end_loop = 1;
    hle_clear_stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_exit_with_reason("netplay_start_failed"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quorvanix: netplay ended (netplay_start_failed) — returning to lobby\n");
    EXPECT_TRUE(hle_stop_requested());
    EXPECT_EQ(host_exit_origin(), "netplay_start_failed");
    // A save the game made just before: still only in the card's memory.
    const fs::path cards = fs::temp_directory_path() / ("qv_teardown_cards_" + std::to_string(getpid()));
    fs::create_directories(cards);
    ASSERT_EQ(mcd_mount_cards(cards.string(), nullptr), "");
    uint8_t frame[128];
    std::memset(frame, 0x5C, sizeof frame);
    ASSERT_EQ(mcd_write_frame(0, 300, frame), 0);
    auto card_frame = [&] {
        std::ifstream in(cards / "card1.mcd", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.size() >= 301 * 128 ? bytes.substr(300 * 128, 128) : std::string();
    };
    ASSERT_NE(card_frame(), std::string(128, '\x5C')) << "written back before the teardown";
    gl_set_cpu_auth_dual(1);  // a session that drew on the CPU for the OpenGL renderer
    host_teardown();
    EXPECT_FALSE(hle_stop_requested());
    EXPECT_EQ(gl_cpu_auth_dual_get(), 0) << "CPU-authoritative drawing ends with the session";
    // The teardown put it in the card's file.
    EXPECT_EQ(card_frame(), std::string(128, '\x5C'));
    mcd_unmount_all();
    fs::remove_all(cards);
    host_front_end_loop = 0;
}

TEST_F(ExitReasons, WithoutTheFrontEndTheProcessEndsWithZero) {
    EXPECT_EXIT(
        {
            host_front_end_loop = 0;
            host_exit_with_reason("netplay_admit_stall");
        },
        ::testing::ExitedWithCode(0), "quorvanix: The match ended: the players' games stopped running in step.");
}

// The way out of a running game (the menu's quit, the window's close): a
// frame the game wrote just before, still only in the card's memory, is in
// the card's file once the process has ended with the reason's code.
TEST_F(ExitReasons, TheOrderlyExitWritesTheCardsBeforeTheProcessEnds) {
    const fs::path cards = fs::temp_directory_path() / ("qv_quit_cards_" + std::to_string(getpid()));
    fs::remove_all(cards);
    fs::create_directories(cards);
    ASSERT_EQ(mcd_mount_cards(cards.string(), nullptr), "");
    auto card_frame = [&](uint32_t f) {
        std::ifstream in(cards / "card1.mcd", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.size() >= (f + 1) * 128 ? bytes.substr(f * 128, 128) : std::string();
    };
    struct Case {
        const char *reason;
        int code;
        uint32_t frame;
        char fill;
    } cases[] = {{"menu_quit", 0, 300, '\x5C'}, {"sdl_window_close", 0, 301, '\x33'}, {"boot_stalled", 1, 302, '\x7E'}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        uint8_t frame[128];
        std::memset(frame, c.fill, sizeof frame);
        ASSERT_EQ(mcd_write_frame(0, c.frame, frame), 0);
        ASSERT_NE(card_frame(c.frame), std::string(128, c.fill)) << "written back before the exit";
        ASSERT_FALSE(host_shutdown_done()) << "the shutdown must run in the exiting child";
        EXPECT_EXIT(host_exit_orderly(c.reason, c.code), ::testing::ExitedWithCode(c.code), "");
        EXPECT_EQ(card_frame(c.frame), std::string(128, c.fill));
    }
    mcd_unmount_all();
    fs::remove_all(cards);
}

uint32_t fake_read32(uint32_t address) { return address ^ 0xA5A5A5A5u; }

TEST(ExitTrace, FormatWithoutFunctionRecords) {
    cpu_fntrace_clear();
    CpuContext ctx{};
    ctx.pc = 0;
    ctx.gpr[31] = 0x80012345;
    ctx.gpr[29] = 0x801FFF02;  // not word aligned: the window starts at (sp - 64) & ~3
    ctx.read32 = fake_read32;
    fs::path file = fs::temp_directory_path() / ("qv_trace_" + std::to_string(getpid()) + ".json");
    ASSERT_TRUE(host_write_exit_trace(&ctx, file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(file);
    EXPECT_EQ(text.rfind("{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x80012345\",\n  \"final_sp\": "
                         "\"0x801FFF02\",\n  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n",
                         0),
              0u)
        << text;
    char first[80], last[80];
    std::snprintf(first, sizeof first, "    {\"addr\":\"0x801FFEC0\",\"val\":\"0x%08X\"},\n", 0x801FFEC0u ^ 0xA5A5A5A5u);
    std::snprintf(last, sizeof last, "    {\"addr\":\"0x801FFF5C\",\"val\":\"0x%08X\"}\n  ]\n}\n",
                  0x801FFF5Cu ^ 0xA5A5A5A5u);
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_EQ(text.size() - text.rfind(last), std::strlen(last)) << text;
    size_t entries = 0;
    for (size_t at = text.find("\"addr\""); at != std::string::npos; at = text.find("\"addr\"", at + 1)) entries++;
    EXPECT_EQ(entries, 40u);
    EXPECT_FALSE(host_write_exit_trace(&ctx, "/nonexistent-dir/trace.json"));
}

// The trace lands in the working folder; a link planted at its name is
// replaced by the trace, and the file it pointed at stays as it was.
TEST(ExitTrace, LinkAtTheNameIsReplacedNotFollowed) {
    cpu_fntrace_clear();
    CpuContext ctx{};
    ctx.read32 = fake_read32;
    const fs::path dir = fs::temp_directory_path() / ("qv_trace_link_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path victim = dir / "victim.txt", trace = dir / "psx_cps_exit_trace.json";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, trace);
    ASSERT_TRUE(host_write_exit_trace(&ctx, trace));
    EXPECT_FALSE(fs::is_symlink(trace));
    std::ifstream v(victim), t(trace);
    std::string victim_text((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
    std::string trace_text((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_EQ(victim_text, "keep");
    EXPECT_EQ(trace_text.rfind("{\n  \"final_pc\": \"0x00000000\"", 0), 0u) << trace_text;
    fs::remove_all(dir);
}

// The boot watch: a stall is the drive left alone for the window, in wall
// time and in guest frames, after the console tried it; a game that starts
// and a disc that boots are never reported.
TEST(BootWatch, StallsOnlyAfterTheDriveWasTriedAndLeftAlone) {
    DiscCheckReport bad;
    bad.boot = DiscBootVerdict::no_boot_file;
    bad.boot_detail = "SYSTEM.CNF names cdrom:\\MAIN.EXE;1, which is not on the disc";
    host_boot_watch_arm(bad, 200);  // 200 ms, 12 frames
    EXPECT_EQ(host_boot_watch_frame(1000, 1, 0, false), kBootWatchIdle);
    // No drive use yet, however long: the console has not tried it.
    EXPECT_EQ(host_boot_watch_frame(5000, 400, 0, false), kBootWatchIdle);
    EXPECT_EQ(host_boot_watch_frame(5010, 401, 3, false), kBootWatchIdle);  // the drive is tried
    EXPECT_EQ(host_boot_watch_frame(5100, 420, 3, false), kBootWatchIdle);  // enough frames, too soon
    EXPECT_EQ(host_boot_watch_frame(5210, 421, 3, false), kBootWatchStalled);
    EXPECT_TRUE(host_boot_watch_stalled());
    EXPECT_EQ(host_boot_watch_frame(9000, 900, 3, false), kBootWatchIdle) << "said once";
    EXPECT_EQ(host_boot_watch_message(),
              "the disc did not boot: no boot file (SYSTEM.CNF names cdrom:\\MAIN.EXE;1, which is not on the disc)");
    EXPECT_EQ(host_boot_watch_notice(), "The disc did not boot:\nno boot file");
    EXPECT_LE(host_boot_watch_notice().size(), 63u);
    // Long enough in wall time but too few guest frames (a slow machine):
    // not yet.
    host_boot_watch_arm(bad, 200);
    host_boot_watch_frame(0, 0, 0, false);
    host_boot_watch_frame(10, 1, 1, false);
    EXPECT_EQ(host_boot_watch_frame(500, 5, 1, false), kBootWatchIdle);
    EXPECT_EQ(host_boot_watch_frame(510, 13, 1, false), kBootWatchStalled);
    // The drive in use again restarts the window.
    host_boot_watch_arm(bad, 200);
    host_boot_watch_frame(0, 0, 0, false);
    host_boot_watch_frame(10, 1, 1, false);
    EXPECT_EQ(host_boot_watch_frame(150, 10, 2, false), kBootWatchIdle);
    EXPECT_EQ(host_boot_watch_frame(300, 20, 2, false), kBootWatchIdle);
    EXPECT_EQ(host_boot_watch_frame(400, 30, 2, false), kBootWatchStalled);
    // The game started after all: nothing to say.
    host_boot_watch_arm(bad, 200);
    host_boot_watch_frame(0, 0, 0, false);
    host_boot_watch_frame(10, 1, 1, false);
    EXPECT_EQ(host_boot_watch_frame(20, 2, 1, true), kBootWatchIdle);
    EXPECT_EQ(host_boot_watch_frame(5000, 900, 1, false), kBootWatchIdle);
    EXPECT_FALSE(host_boot_watch_stalled());
    // A disc that boots arms nothing.
    DiscCheckReport good;
    good.boot = DiscBootVerdict::ok;
    host_boot_watch_arm(good, 200);
    host_boot_watch_frame(0, 0, 0, false);
    host_boot_watch_frame(10, 1, 1, false);
    EXPECT_EQ(host_boot_watch_frame(5000, 900, 1, false), kBootWatchIdle);
    host_boot_watch_disarm();
}

TEST(LoadSlot, OnlyWholeDecimalSlotsUpToElevenAreTaken) {
    struct Case {
        const char *value;
        const char *line;
    } cases[] = {
        {"12", "quorvanix: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n"},
        {"3x", "quorvanix: PSX_LOAD_SLOT=3x ignored (expected 0..11)\n"},
        {"-1", "quorvanix: PSX_LOAD_SLOT=-1 ignored (expected 0..11)\n"},
        // A valid slot before the save states are configured is refused.
        {"11", "savestate: not configured\nquorvanix: PSX_LOAD_SLOT=11 could not be staged\n"},
        {"", ""},
    };
    state_slots_reset();
    state_requests_reset();
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_load_slot_request(c.value), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.value;
    }
    // Configured, a valid slot is staged for the first safe point.
    state_configure("", 1, 0x80010000u, "", 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_load_slot_request("11"), 11);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: PSX_LOAD_SLOT=11 staged\n");
    SaveStateStatus st{};
    state_status_get(&st);
    EXPECT_EQ(st.pending, 1u);
    EXPECT_EQ(st.last_op_is_load, 1u);
    EXPECT_EQ(st.last_slot, 11u);
    state_requests_reset();
    state_slots_reset();
}

TEST(VrBridge, NeverReadyAndNeutralPose) {
    EXPECT_EQ(host_vr_enable(1), 0);
    EXPECT_STREQ(host_vr_state.status, "not_compiled");
    EXPECT_FALSE(host_vr_ready());
    EXPECT_EQ(host_vr_enable(0), 1);
    uint32_t gen = host_vr_neutral_pose().generation;
    host_vr_recenter();
    EXPECT_EQ(host_vr_neutral_pose().generation, gen + 1);
    HostVrPose pose{};
    EXPECT_EQ(host_vr_hands_copy(&pose), 0);  // size not set
    pose.size = sizeof pose;
    EXPECT_EQ(host_vr_hands_copy(&pose), 1);
    EXPECT_EQ(pose.tracking_index, -1);
    EXPECT_EQ(pose.generation, gen + 1);
}

}  // namespace

// The settings start-up reports as in effect reach the core.
TEST(LoadAccelHandOver, CycleScaleAndIdleSkipReachTheCore) {
    StartupSettings s;
    GameRuntimeConfig rt;
    s.guest_cycle_scale = 4;
    s.idle_skip = true;
    rt.guest_cycle_scale_gate.push_back({0x80010000, 4, 0xFFFFFFFFu, 0});
    host_apply_load_accel(s, nullptr);
    EXPECT_EQ(cpu_cycle_scale, 0x4000u);
    EXPECT_TRUE(idle_skip_enabled);
    EXPECT_EQ(irq_engine_hooks.idle_skip_check, &idle_skip_check);

    // A RAM gate keeps the multiplier at 1 until a VBlank finds it holding.
    host_apply_load_accel(s, &rt);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);

    s.guest_cycle_scale = 1;
    s.idle_skip = false;
    host_apply_load_accel(s, nullptr);
    EXPECT_EQ(cpu_cycle_scale, CYCLE_SCALE_ONE);
    EXPECT_FALSE(idle_skip_enabled) << "off keeps the quiet poll path";
    EXPECT_EQ(irq_engine_hooks.idle_skip_check, nullptr);
}

namespace {
// The settled precise-slice flag reaches the block heads.
TEST(LoadAccelHandOver, PreciseSlicesReachTheCore) {
    StartupSettings s;
    s.precise_slice = true;
    host_apply_load_accel(s, nullptr);
    EXPECT_EQ(slice_mode, 1u);
    s.precise_slice = false;
    host_apply_load_accel(s, nullptr);
    EXPECT_EQ(slice_mode, 0u);
}
}  // namespace

#include "config/game_config.h"
#include "host/overlay_session.h"
#include "base/span.h"

namespace {

// A toolchain worker that fails (here: an executable folder too long for
// the capture store) is a failed start, which start-up ends with exit 1.
TEST(HostOverlayStart, AFailedWorkerIsAFailedStart) {
    GameConfig game;
    EXPECT_TRUE(host_overlay_start(&game, "game.toml", "/nonexistent-qv"));  // cache off: nothing to start
    game.runtime.overlay_cache = true;
    game.id = "game";
    const fs::path exe_dir = fs::path("/nonexistent-qv") / std::string(900, 'a');
    testing::internal::CaptureStderr();
    uint64_t total_before = 0;
    host_span_snapshot(nullptr, 0, &total_before, nullptr);
    const bool started = host_overlay_start(&game, "game.toml", exe_dir);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_NE(err.find("quorvanix: overlay cache init failed: overlay capture path exceeds runtime limit"),
              std::string::npos)
        << err;
    host_overlay_shutdown();  // nothing was started: nothing to stop
    // The launch timings hold the worker (on its own thread: no parent)
    // and the wait for it, both failed; the worker ends within the wait.
    host_span_record spans[2];
    uint64_t total = 0;
    ASSERT_EQ(host_span_snapshot(spans, 2, &total, nullptr), 2u);
    ASSERT_EQ(total, total_before + 2);
    EXPECT_STREQ(host_span_stage_name(spans[0].stage), "overlay_worker");
    EXPECT_STREQ(host_span_stage_name(spans[1].stage), "overlay_join");
    EXPECT_EQ(spans[0].parent_id, 0u);
    EXPECT_EQ(spans[0].ok, 0u);
    EXPECT_EQ(spans[1].ok, 0u);
    EXPECT_STREQ(spans[0].feature, "game");
    EXPECT_LE(spans[0].start_us + spans[0].duration_us, spans[1].start_us + spans[1].duration_us);
}

// The first mod to name a texture pack holds the session's pack; another
// mod's is refused until the session forgets it or the pack state's reset
// starts over, which also leaves no pack planned.
TEST(HdTexturePlan, AModsPackHoldsUntilForgottenOrReset) {
    host_hd_textures_reset();
    EXPECT_TRUE(host_hd_textures_set_mod_pack("/packs/a", true));
    EXPECT_TRUE(host_hd_textures_set_mod_pack("/packs/a", false));
    EXPECT_FALSE(host_hd_textures_set_mod_pack("/packs/b", true));
    host_hd_textures_forget_mod_pack();
    EXPECT_TRUE(host_hd_textures_set_mod_pack("/packs/b", true));
    host_hd_textures_reset();
    EXPECT_TRUE(host_hd_textures_set_mod_pack("/packs/c", true));
    EXPECT_FALSE(host_hd_textures_planned());
    EXPECT_FALSE(host_hd_textures_show_replacements(false)) << "nothing planned to show or hide";
    host_hd_textures_reset();
}

}  // namespace
