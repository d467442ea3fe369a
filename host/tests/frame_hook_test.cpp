// The frame hook in process: one frame per call, presents and decimation,
// and the pacing wait measured on a virtual clock, with the window on SDL's
// offscreen video driver.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include <stb/stb_image.h>

#include "base/globals.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "core/machine/services.h"
#include "host/disc_select.h"
#include "host/media_menu.h"
#include "core/exec/func_hooks.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"
#include "host/frame_hook.h"
#include "host/modal.h"
#include "input/host_input.h"
#include "input/hooks.h"
#include "input/input.h"
#include "input/keybinds.h"
#include "input/mouse_capture.h"
#include "input/pad.h"
#include "input/sio.h"
#include "input/tests/sio_harness.h"
#include "host/hotkeys.h"
#include "host/osd.h"
#include "host/telemetry.h"
#include "host/window.h"
#include "input/pad.h"
#include "present/pacing.h"
#include "present/tests/virtual_clock.h"
#include "present/sw_present.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/drive.h"
#include "media/mdec/mdec.h"
#include "core/machine/clock.h"
#include "gpu/backend/renderer.h"
#include "state/crash.h"
#include "state/probe.h"
#include "state/menu.h"
#include "state/selfcheck.h"
#include "input/tests/virtual_gamepad.h"
#include "host/tests/modal_closer.h"

namespace {

constexpr double kNtsc = 1000.0 / 59.94;

// A 320 x 240 15-bit display at VRAM (0,0), switched on.
void display_on() {
    gpu_reset(1);
    gpu_gp1_write(0x08000001u);
    gpu_gp1_write(0x06C60260u);
    gpu_gp1_write(0x07040010u);
    gpu_gp1_write(0x05000000u);
    gpu_gp1_write(0x03000000u);
}

TEST(FrameHookHeadless, EveryCallIsOneFrameAndNothingIsPresented) {
    host_headless = true;
    uint64_t frames = host_frame_counter;
    HostFrameCounters before = host_frame_counters();
    for (int i = 0; i < 25; i++) host_frame_hook();
    HostFrameCounters after = host_frame_counters();
    EXPECT_EQ(host_frame_counter, frames + 25);
    EXPECT_EQ(after.hooks, before.hooks + 25);
    EXPECT_EQ(after.presents, before.presents);
    EXPECT_EQ(after.skipped, before.skipped);
}

// A state restore marks the core as resumed from a save state; the next
// frame end clears the mark, so only the frame the load happened in runs
// as a restored one.
TEST(FrameHookHeadless, TheRestoredMarkIsClearedByTheNextFrame) {
    host_headless = true;
    const uint32_t state = hle_state;
    hle_restart_at(0x80010000u);
    ASSERT_EQ(hle_state_restored(), 1);
    host_frame_hook();
    EXPECT_EQ(hle_state_restored(), 0);
    hle_sched_reset();
    hle_state = state;
    irq_reset();
}

// The drive's boost after a state load lasts its 180 frames and then ends.
TEST(FrameHookHeadless, ThePostLoadBoostEndsAfterItsFrames) {
    host_headless = true;
    cdrom_boost_arm();
    ASSERT_EQ(cdrom_boost_remaining(), 180);
    for (int i = 0; i < 179; i++) host_frame_hook();
    EXPECT_EQ(cdrom_boost_remaining(), 1);
    host_frame_hook();
    EXPECT_EQ(cdrom_boost_remaining(), 0);
    EXPECT_FALSE(cdrom_post_load_boost_active());
    host_frame_hook();
    EXPECT_EQ(cdrom_boost_remaining(), 0);
}

// Turbo loading counts the drive's boost after a state load as loading,
// and runs the BIOS boot skip accelerated until the game starts.
TEST(FrameHookHeadless, TurboLoadingCoversThePostLoadBoostAndTheBootSkip) {
    host_headless = true;
    host_frame_hook_reset();
    const HostFrameSettings saved = host_frame_settings;
    host_frame_settings.turbo_enabled = true;
    host_frame_settings.turbo_factor = 4;
    auto turbo_over = [](int frames) {
        const uint64_t before = host_turbo_frames();
        for (int i = 0; i < frames; i++) host_frame_hook();
        return host_turbo_frames() - before;
    };
    // Nothing read, no boost, no boot skip: no turbo.
    cpu_game_started_set(1);
    EXPECT_EQ(turbo_over(8), 0u);
    // A boost while the drive is reading (no data sector delivered yet):
    // four frames of it start turbo.
    const auto reading = g_cdrom.reading;
    const auto xa = g_cdrom.xa_active;
    const auto delay = g_cdrom.read_delay;
    const auto read_due = g_cdrom.read_due_cycle, irq_due = g_cdrom.irq_due_cycle;
    g_cdrom.reading = 1;
    g_cdrom.xa_active = 0;
    core_services.cdrom_data_active = [] { return 0; };
    cdrom_boost_arm();
    ASSERT_TRUE(cdrom_post_load_boost_active());
    EXPECT_EQ(turbo_over(8), 5u) << "from the fourth frame of the boost";
    g_cdrom.reading = reading;
    g_cdrom.xa_active = xa;
    g_cdrom.read_delay = delay;
    g_cdrom.read_due_cycle = read_due;
    g_cdrom.irq_due_cycle = irq_due;
    for (int i = 0; i < 200; i++) cdrom_boost_tick();
    turbo_over(10);  // the hold after it runs out
    EXPECT_EQ(turbo_over(4), 0u);
    // The boot skip before the game starts.
    const BiosModuleDescriptor descriptor = bios_active_descriptor;
    bios_active_descriptor.shell_entry_phys = 0x30000;
    bios_tier_apply(0, 1);
    cpu_game_started_set(0);
    EXPECT_EQ(turbo_over(3), 3u);
    cpu_game_started_set(1);
    EXPECT_EQ(turbo_over(3), 0u) << "the game started: the skip is over";
    bios_tier_apply(0, 0);
    bios_active_descriptor = descriptor;
    cpu_game_started_set(0);
    core_services_reset_defaults();
    host_frame_settings = saved;
    host_frame_hook_reset();
}

// The frame callbacks run once per frame, in the order they were added.
std::vector<int> callback_calls;
TEST(FrameHookHeadless, FrameCallbacksRunInOrderEveryFrame) {
    host_headless = true;
    callback_calls.clear();
    ASSERT_TRUE(host_frame_callbacks().empty()) << "nothing in the system adds one";
    host_frame_callbacks().push_back([] { callback_calls.push_back(1); });
    host_frame_callbacks().push_back([] { callback_calls.push_back(2); });
    host_frame_hook();
    host_frame_hook();
    host_frame_callbacks().clear();
    host_frame_hook();
    EXPECT_EQ(callback_calls, (std::vector<int>{1, 2, 1, 2}));
}

// Without a window the frame end hands the debug server's scripted words
// to the input mapping's headless step, once per frame, and asks for no
// rumble update.
struct HeadlessPads {
    int calls = 0, rumble = 0;
    int32_t port1 = 0, port2 = 0;
} headless_pads;

TEST(FrameHookHeadless, ScriptedPadWordsGoToTheHeadlessInputStep) {
    host_headless = true;
    headless_pads = {};
    core_services.dbg_scripted_pad_word = [](int port) { return port == 0 ? int32_t(0xBFFF) : int32_t(-1); };
    core_services.input_frame_headless = [](int32_t a, int32_t b) {
        ++headless_pads.calls;
        headless_pads.port1 = a;
        headless_pads.port2 = b;
    };
    core_services.input_update_rumble = [] { ++headless_pads.rumble; };
    for (int i = 0; i < 3; i++) host_frame_hook();
    core_services_reset_defaults();
    EXPECT_EQ(headless_pads.calls, 3);
    EXPECT_EQ(headless_pads.port1, 0xBFFF);
    EXPECT_EQ(headless_pads.port2, -1);
    EXPECT_EQ(headless_pads.rumble, 0);
}

TEST(FrameHookHeadless, ReplayedPadFramesSetPort1sButtonsAxesAndMode) {
    sio_pads_init(2);
    sio_pad_reset(0);
    sio_pad_set_connected(0, 1);
    struct Case {
        uint8_t mode_in, mode_out;
    };
    // Digital, analog, JogCon, NeGcon each come back; the recorded frame
    // sets the buttons and sticks along with them.
    const Case cases[] = {{PAD_ANALOG, PAD_ANALOG}, {PAD_NEGCON, PAD_NEGCON}, {PAD_JOGCON, PAD_JOGCON},
                          {PAD_DIGITAL, PAD_DIGITAL}};
    uint16_t word = 0xFFF0;
    for (const Case &c : cases) {
        SelfcheckPadFrame f{word, 0x10, 0x20, 0x30, 0x40, c.mode_in, 1};
        host_selfcheck_apply_pad(0, f);
        EXPECT_EQ(sio_pad_mode(0), c.mode_out) << int(c.mode_in);
        EXPECT_EQ(sio_pad_buttons(0), word);
        uint8_t axes[4] = {};
        sio_pad_axes(0, axes);
        EXPECT_EQ(axes[0], 0x10);
        EXPECT_EQ(axes[3], 0x40);
        word = uint16_t(word - 1);
    }
    // A mouse on the port stays a mouse.
    sio_pad_set_mouse(0, 1);
    host_selfcheck_apply_pad(0, SelfcheckPadFrame{0xFFFF, 0x80, 0x80, 0x80, 0x80, PAD_ANALOG, 1});
    EXPECT_EQ(sio_pad_mode(0), PAD_MOUSE);
    sio_pad_set_mouse(0, 0);
    sio_pad_reset(0);
}

// A mod's frame query asking for a disc: on a single-disc game the frame
// end tries once, logs it as the automatic request it is and says the disc
// is unavailable; asking again every frame changes nothing more.
int wants_disc_two(int *disc) {
    *disc = 2;
    return 1;
}

TEST(FrameHookHeadless, AModsDiscRequestIsTriedOnceAndSaysWhenItCannotBeMet) {
    host_headless = true;
    host_osd_reset();
    host_media_setup({}, {}, {});
    host_media_auto_reset();
    ModRuntime &rt = mod_state();
    rt.mods_loaded = 1;
    rt.plan_committed = 1;
    rt.committed_plan.resolved = true;
    PlanPlugin plugin;
    plugin.plugin_id = "t.disc";
    plugin.package_id = "p";
    plugin.feature_id = "f";
    rt.committed_plan.plugins.push_back(plugin);
    mod_frame_query_set(wants_disc_two, &rt.committed_plan.plugins[0]);
    cpu_game_started_set(1);
    uint64_t logged0 = 0;
    cdrom_tray_log_view(&logged0);
    host_frame_hook();
    EXPECT_STREQ(host_osd_toast_text(), "Disc unavailable. Open game menu to choose another.");
    host_osd_reset();
    for (int i = 0; i < 3; i++) host_frame_hook();
    EXPECT_STREQ(host_osd_toast_text(), "") << "the same request is not tried again";
    uint64_t total = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&total);
    ASSERT_EQ(total - logged0, 1u);
    EXPECT_EQ(log[logged0 % kCdromTrayLogSize].origin, uint32_t(kMediaAuto));
    EXPECT_EQ(log[logged0 % kCdromTrayLogSize].requested, 2);
    EXPECT_EQ(log[logged0 % kCdromTrayLogSize].result, 1u);
    // The next boot forgets it: the request is tried again.
    host_media_auto_reset();
    host_frame_hook();
    EXPECT_STREQ(host_osd_toast_text(), "Disc unavailable. Open game menu to choose another.");
    cpu_game_started_set(0);
    mod_frame_query_set(nullptr, nullptr);
    mod_state_reset();
    host_osd_reset();
    host_media_auto_reset();
}

// The Turbo key as a toggle (fast_forward_mode "toggle"): its press flips
// fast forward, unless the key is still held from starting the mouse
// capture (suppressed for player 1), which the game and the hotkeys ignore
// until it is let go.
TEST(FastForwardPoll, AKeyStillHeldFromTheMouseCaptureIsNoTurboPress) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    input_install_services();
    host_hotkeys_install_defaults();
    host_events_reset();
    const HostFrameSettings saved = host_frame_settings;
    host_frame_settings.fast_forward_toggle_mode = true;
    host_frame_settings.fast_forward_pad = 0;
    host_frame_settings.fast_forward_toggle_pad = 0;
    // SDL keeps the key state in its own array; the test holds Tab there.
    Uint8 *keys = const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr));
    keys[SDL_SCANCODE_TAB] = 1;
    input_key_suppress(1, SDL_SCANCODE_TAB);
    host_fast_forward_poll();
    EXPECT_EQ(host_fast_forward_latched, 0) << "the suppressed key";
    input_key_unsuppress(1, SDL_SCANCODE_TAB);
    keys[SDL_SCANCODE_TAB] = 0;
    host_fast_forward_poll();
    keys[SDL_SCANCODE_TAB] = 1;
    host_fast_forward_poll();
    EXPECT_EQ(host_fast_forward_latched, 1) << "a real press";
    keys[SDL_SCANCODE_TAB] = 0;
    host_frame_settings = saved;
    host_events_reset();
    core_services_reset_defaults();
    host_hotkeys_install_defaults();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

class WindowedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        present_pacing_reset_switches();
        host_headless = false;
        HostWindowPlan plan;
        plan.title = "frames";
        plan.hidden = true;
        plan.vsync = 0;
        ASSERT_EQ(host_front_end_open(plan), 0);
        display_on();
        vclock_us = 1000000;
        vclock_waits = 0;
        present_set_clock(&kVirtualClock);
        host_frame_settings.low_latency_input = false;
        host_events_reset();
        host_frame_hook_reset();
    }
    void TearDown() override {
        host_events_reset();
        present_set_clock(nullptr);
        host_front_end_close();
        host_headless = true;
        unsetenv("PSX_FAST_FORWARD_SPEED");
        present_pacing_reset_switches();
    }
    // Runs n frames; each frame's guest work takes 2 ms of virtual time.
    double run(int n) {
        uint64_t start = vclock_us;
        for (int i = 0; i < n; i++) {
            vclock_us += 2000;
            host_frame_hook();
        }
        return double(vclock_us - start) / 1e6;
    }
};

// The run's frame totals and choices start over at the hook's reset; the
// hotkeys' latched fast forward and scanline switch at the events' reset.
TEST_F(WindowedFrames, ResetsStartTheRunsCountsAndSwitchesOver) {
    run(3);
    ASSERT_GT(host_frame_counters().hooks, 0u);
    host_fps_readout = 1;
    host_game_menu_combo_latch = true;
    host_frame_hook_reset();
    EXPECT_EQ(host_frame_counters().hooks, 0u);
    EXPECT_EQ(host_frame_counters().presents, 0u);
    EXPECT_EQ(host_load_transition_count(), 0u);
    EXPECT_EQ(host_fps_readout, -1);
    EXPECT_FALSE(host_game_menu_combo_latch);

    host_fast_forward_latched = 1;
    host_scanlines_on = 1;
    host_scanline_strength = 0.9f;
    host_events_reset();
    EXPECT_EQ(host_fast_forward_latched, 0);
    EXPECT_EQ(host_scanlines_on, 0);
    EXPECT_FLOAT_EQ(host_scanline_strength, 0.5f);
}

// The save-state-menu pad shortcut toggles the slot picker on the frame its
// binding becomes held, once per press; the rewind binding opens nothing.
struct PadShortcuts {
    bool menu_held = false, rewind_held = false;
    uint32_t menu_code = 0;
    int toggles = 0, last_key = -1;
} pad_shortcuts;

TEST_F(WindowedFrames, SaveStateMenuPadShortcutTogglesThePickerOncePerPress) {
    pad_shortcuts = {};
    host_frame_settings.save_state_menu_pad = 2040;
    host_frame_settings.rewind_pad = 1272;
    core_services.input_binding_held = [](int shortcut, uint32_t code) {
        if (shortcut == 1) pad_shortcuts.menu_code = code;
        return shortcut == 1 ? int(pad_shortcuts.menu_held) : shortcut == 0 ? int(pad_shortcuts.rewind_held) : 0;
    };
    host_state_menu_toggle = [](int key) {
        ++pad_shortcuts.toggles;
        pad_shortcuts.last_key = key;
    };
    // Held for three frames, released, held again; rewind held throughout.
    const bool held[] = {false, true, true, true, false, true, false};
    std::vector<int> toggles;
    pad_shortcuts.rewind_held = true;
    for (bool h : held) {
        pad_shortcuts.menu_held = h;
        run(1);
        toggles.push_back(pad_shortcuts.toggles);
    }
    host_state_menu_toggle = state_menu_toggle;
    core_services_reset_defaults();
    EXPECT_EQ(toggles, (std::vector<int>{0, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(pad_shortcuts.last_key, 0) << "the pad opens the picker without a key";
    EXPECT_EQ(pad_shortcuts.menu_code, 2040u) << "the configured binding is the one tested";
}

// The FPS readout writes its figures after the window's own title; the end
// of a pause (the frame state's reset) starts a new readout window, whose
// title is again the own title with one set of figures, and turning the
// readout off gives the own title back.
TEST_F(WindowedFrames, FpsTitleKeepsTheWindowsOwnTitleAcrossAPause) {
    auto readout_second = [&] {
        // The readout measures real seconds from its window's first frame:
        // that frame, frames for a little more than a second after it, and
        // one more, so the figures are written however long a frame takes.
        run(1);
        const Uint64 until = SDL_GetTicks64() + 1100;
        while (SDL_GetTicks64() < until) {
            run(1);
            SDL_Delay(5);
        }
        run(1);
        return std::string(SDL_GetWindowTitle(host_window));
    };
    auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
        return n;
    };
    ::testing::internal::CaptureStderr();
    host_fps_readout = 1;
    const std::string first = readout_second();
    EXPECT_EQ(first.rfind("frames  [Game ", 0), 0u) << first;
    host_frame_state_reset();  // what the pause loop does when it ends
    const std::string after = readout_second();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.rfind("frames  [Game ", 0), 0u) << after;
    EXPECT_EQ(count(after, "[Game "), 1u) << after;
    EXPECT_EQ(count(after, "[Present "), 1u) << after;
    host_fps_readout_toggle();
    EXPECT_STREQ(SDL_GetWindowTitle(host_window), "frames");
    host_osd_reset();
}

TEST_F(WindowedFrames, SaveStateMenuShortcutWithoutAPickerSaysSo) {
    auto *picker = host_state_menu_toggle;
    host_state_menu_toggle = nullptr;
    host_state_menu_shortcut(SDLK_F7);
    host_state_menu_toggle = picker;
    EXPECT_STREQ(host_osd_toast_text(), "Save states are unavailable in this build");
}

TEST_F(WindowedFrames, NtscFramesArePacedAndEachOneIsPresented) {
    uint64_t frames = host_frame_counter;
    HostFrameCounters before = host_frame_counters();
    double seconds = run(120);
    HostFrameCounters after = host_frame_counters();
    EXPECT_EQ(host_frame_counter, frames + 120);
    EXPECT_EQ(after.hooks - before.hooks, 120u);
    EXPECT_EQ(after.presents - before.presents, 120u);
    EXPECT_NEAR(seconds, 2.0, 0.2);
    EXPECT_NEAR(present_pacing.pacing_period_ms, kNtsc, 1e-9);
}

// The frames of a self-check window (recorded, then replayed) run at the
// host's full speed: no pacing wait, no turbo loading, no sound fed, no
// late input sample; the frames around it are paced as usual.
struct WindowFrames {
    int audio = 0;
} window_frames;

TEST_F(WindowedFrames, SelfCheckWindowFramesAreNotPacedAndRunNoTurbo) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    hle_scheduler_reread_switches();
    const HostFrameSettings saved = host_frame_settings;
    host_frame_settings.turbo_enabled = true;
    host_frame_settings.turbo_factor = 4;
    host_frame_settings.low_latency_input = true;
    window_frames = {};
    core_services.audio_frame_update = [](int, int) { ++window_frames.audio; };
    core_services.cdrom_data_active = [] { return 1; };  // the game reads its disc throughout
    cpu_game_started_set(1);
    static CpuContext ctx{};
    ctx.pc = 0x80010000u;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    selfcheck_init_from_env(&ctx, 1, 0x80010000u);
    selfcheck_set_next_window(2);
    run(2);  // the window is due: the check waits for its snapshot
    ASSERT_EQ(selfcheck_state(), SC_SNAPSHOT_PENDING);
    selfcheck_snapshot_at_boundary(&ctx, 0x80010000u);
    const SelfcheckState recording = selfcheck_state();
    const uint64_t waits = vclock_waits, turbo = host_turbo_frames();
    const int audio = window_frames.audio;
    const uint64_t presents = host_frame_counters().presents;
    run(4);
    const uint64_t window_waits = vclock_waits - waits, window_turbo = host_turbo_frames() - turbo;
    const int window_audio = window_frames.audio - audio;
    const uint64_t window_presents = host_frame_counters().presents - presents;
    const bool replaying = selfcheck_replaying() != 0;
    selfcheck_reset();
    run(8);  // paced again, and turbo loading starts after four frames of reads
    const uint64_t after_waits = vclock_waits - waits - window_waits;
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const uint64_t after_turbo = host_turbo_frames() - turbo;
    host_frame_settings = saved;
    core_services_reset_defaults();
    cpu_game_started_set(0);
    unsetenv("PSX_RB_SELFCHECK");
    unsetenv("PSX_RB_SELFCHECK_SPAN");
    unsetenv("PSX_HLE_SCHEDULER");
    hle_scheduler_reread_switches();
    ASSERT_EQ(recording, SC_RECORDING);
    ASSERT_TRUE(replaying);
    EXPECT_EQ(window_waits, 0u);
    EXPECT_EQ(window_turbo, 0u);
    EXPECT_EQ(window_audio, 0);
    EXPECT_EQ(window_presents, 4u) << "every frame of the window is still shown";
    EXPECT_GT(after_waits, 0u);
    EXPECT_GT(after_turbo, 0u);
}

// The post-load probe hears at the end of each frame whether that frame
// reached its present: every paced frame does, under fast forward at
// "max" one in four.
TEST_F(WindowedFrames, PostLoadProbeSaysWhichFramesReachedTheirPresent) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    state_post_load_probe_reset();
    ::testing::internal::CaptureStderr();
    state_post_load_probe_arm();
    run(2);
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    present_pacing_reset_switches();
    host_fast_forward_toggle();
    run(4);
    host_fast_forward_toggle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("PSX_POST_LOAD_PROBE");
    state_post_load_probe_reset();
    std::vector<int> reached;
    const std::regex field(R"(post_load_probe #[0-9]+: .* reached=([01]) )");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), field); it != std::sregex_iterator(); ++it)
        reached.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(reached, (std::vector<int>{1, 1, 0, 0, 0, 1})) << err;
}

TEST_F(WindowedFrames, FastForwardAtMaxNeverWaitsAndPresentsOneFrameInFour) {
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    present_pacing_reset_switches();
    host_fast_forward_toggle();
    EXPECT_STREQ(host_osd_toast_text(), "Fast forward: max (locked)");
    HostFrameCounters before = host_frame_counters();
    uint64_t w0 = vclock_waits;
    double seconds = run(120);
    HostFrameCounters after = host_frame_counters();
    EXPECT_EQ(vclock_waits, w0);
    EXPECT_NEAR(seconds, 0.24, 1e-6);  // only the guest's own 2 ms a frame
    EXPECT_LT(seconds, 2.0 / 5.0);     // less than a fifth of the paced two seconds
    EXPECT_EQ(after.presents - before.presents, 30u);
    EXPECT_EQ(after.skipped - before.skipped, 90u);
    EXPECT_EQ(host_fast_forward_active(), 1);
    host_fast_forward_toggle();
    EXPECT_STREQ(host_osd_toast_text(), "Fast forward: off");
}

TEST_F(WindowedFrames, FastForwardAtOneAndAHalfWaitsTwoThirdsOfAPeriodAndPresentsEveryOther) {
    setenv("PSX_FAST_FORWARD_SPEED", "1.5", 1);
    present_pacing_reset_switches();
    host_fast_forward_toggle();
    EXPECT_STREQ(host_osd_toast_text(), "Fast forward: 1.5x (locked)");
    HostFrameCounters before = host_frame_counters();
    double seconds = run(121);
    HostFrameCounters after = host_frame_counters();
    EXPECT_NEAR(seconds, 120 * kNtsc / 1.5 / 1000.0 + 0.002, 0.002);
    EXPECT_LT(seconds, 2.0 * 0.7);
    EXPECT_NEAR(double(after.presents - before.presents), 60.5, 0.6);
}

// A 16:9 native-wide game presented by the software present: its present
// record is a wide one with the picture's width and twice the side margin,
// in the game's mode, not a fallback.
TEST_F(WindowedFrames, NativeWidePresentIsRecordedWithItsMargin) {
    const HostAspectState aspect = host_aspect;
    host_aspect.display_w = 16;
    host_aspect.display_h = 9;
    host_aspect.native_wide = true;
    host_aspect.present_wide = true;
    ws_reset_all();
    ws_set_full_2d(1);  // every scene counts as gameplay
    cpu_game_started_set(1);
    run(1);
    HostDisplaySnapshot r{};
    const bool got = host_display_snapshot_get(host_display_snapshot_count() - 1, &r);
    const int margin = ws_margin_px2();
    cpu_game_started_set(0);
    run(1);  // the aspect goes back to 4:3 with the game stopped
    host_aspect = aspect;
    ws_reset_all();
    ASSERT_TRUE(got);
    ASSERT_GT(margin, 0) << "the wide picture was not asked for";
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.present_width, 320 + margin);
    EXPECT_EQ(r.wide_margin, margin);
    EXPECT_EQ(r.fallback, 0);
    EXPECT_EQ(r.ws_game_mode, 1);
    EXPECT_EQ(r.ws_bypassed, 0);
}

TEST_F(WindowedFrames, DisplayOffPresentsExactlyOneBlackFrame) {
    gpu_gp1_write(0x03000001u);  // display off
    HostFrameCounters before = host_frame_counters();
    run(5);
    HostFrameCounters after = host_frame_counters();
    EXPECT_EQ(after.blank - before.blank, 1u);
    EXPECT_EQ(after.presents - before.presents, 0u);
    gpu_gp1_write(0x03000000u);
    run(1);
    EXPECT_EQ(host_frame_counters().presents - after.presents, 1u);
}

// One colour macroblock through the decoder: a movie is being played.
void decode_one_macroblock() {
    auto send = [](uint32_t w) { mdec_write(0x1F801820u, w); };
    send(0x40000001u);  // quantiser tables, all 2
    for (int i = 0; i < 32; ++i) send(0x02020202u);
    send(0x30000000u | 6u);  // six blocks of DC terms only
    for (int i = 0; i < 6; ++i) send(0xFE000000u | uint32_t(1u << 10 | 40u));
}

// The first two frames of a movie on a 24-bit display are black; a still
// 24-bit picture is not, and a movie that follows the last decode closely
// does not black out again, one after a long pause does.
TEST_F(WindowedFrames, MovieStartOnA24BitDisplayShowsTwoBlackFrames) {
    const uint64_t saved_cycles = cpu_cycle_counter;
    mdec_reset();
    cpu_cycle_counter = 100000000;
    rb_fill(0, 0, 1024, 512, 0x7FFF);
    gpu_gp1_write(0x08000011u);  // 320 wide, 24-bit
    auto black = [] {
        const uint32_t *px = present_sw_pixels();
        return px[0] == 0xFF000000u && px[1000] == 0xFF000000u;
    };
    run(1);
    EXPECT_FALSE(black()) << "a still 24-bit picture is shown as it is";
    decode_one_macroblock();
    ASSERT_TRUE(mdec_active_within(0));
    const char *seen[] = {"black", "black", "picture", "picture"};
    for (const char *want : seen) {
        run(1);
        EXPECT_EQ(black() ? "black" : "picture", std::string(want)) << "after the movie started";
    }
    // A pause of 10 units (movie no longer playing) and a new decode: close
    // enough to the last one, nothing is blacked out.
    cpu_cycle_counter += 10 * 338688;
    run(1);
    decode_one_macroblock();
    run(1);
    EXPECT_FALSE(black()) << "a movie following within 30 units";
    // 31 units without a decode arm it again.
    cpu_cycle_counter += 31 * 338688;
    run(1);
    decode_one_macroblock();
    run(1);
    EXPECT_TRUE(black()) << "a movie after a long pause";
    run(1);
    EXPECT_TRUE(black());
    run(1);
    EXPECT_FALSE(black());
    mdec_reset();
    cpu_cycle_counter = saved_cycles;
    display_on();
}

// What the player sees: a toast drawn over the presented picture, gone
// from the next picture once its time has passed.
uint32_t toast_clock_ms = 5000;
uint32_t toast_clock() { return toast_clock_ms; }

uint32_t shot_pixel(const std::filesystem::path &p, int x, int y, int *w = nullptr) {
    int iw = 0, ih = 0, n = 0;
    stbi_uc *d = stbi_load(p.c_str(), &iw, &ih, &n, 3);
    if (!d) return 0xDEADBEEF;
    if (w) *w = iw;
    const stbi_uc *q = d + (size_t(y) * size_t(iw) + size_t(x)) * 3;
    uint32_t v = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    stbi_image_free(d);
    return v;
}

TEST_F(WindowedFrames, ToastShowsInThePresentedPictureAndExpires) {
    host_osd_set_clock(toast_clock);
    namespace fs = std::filesystem;
    std::string tag = std::to_string(getpid());
    fs::path on = fs::temp_directory_path() / ("qv_toast_on_" + tag + ".png");
    fs::path off = fs::temp_directory_path() / ("qv_toast_off_" + tag + ".png");
    run(2);
    host_osd_toast("Hello", 1000);
    ASSERT_TRUE(present_screenshot_request(on.string()));
    run(1);
    int w = 0;
    // The text box at the 8-pixel margin from row 51 of the 480, below the
    // game's top line: its background, and the first ink of 'H' (glyph row
    // 0 = 0x33: columns 0, 1, 4, 5) at (12 + 2c, 55).
    EXPECT_EQ(shot_pixel(on, 8, 51, &w), 0x202020u);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(shot_pixel(on, 12, 55), 0xFFFFFFu);
    EXPECT_EQ(shot_pixel(on, 12 + 2 * 2, 55), 0x202020u);
    EXPECT_EQ(shot_pixel(on, 12 + 2 * 4, 56), 0xFFFFFFu);
    EXPECT_EQ(shot_pixel(on, 7, 50), 0x000000u);  // the guest picture (cleared VRAM) around it
    EXPECT_EQ(shot_pixel(on, 8, 8), 0x000000u);   // the top tenth is left to the game
    toast_clock_ms += 999;
    run(1);
    EXPECT_STREQ(host_osd_toast_text(), "Hello");
    toast_clock_ms += 1;
    ASSERT_TRUE(present_screenshot_request(off.string()));
    run(1);
    EXPECT_EQ(shot_pixel(off, 8, 51), 0x000000u);
    EXPECT_EQ(shot_pixel(off, 12, 55), 0x000000u);
    host_osd_set_clock(nullptr);
    fs::remove(on);
    fs::remove(off);
}

// The real input mapping behind the shell: keys pushed into SDL's queue.
void push_key(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.windowID = SDL_GetWindowID(host_window);
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
}

namespace fs = std::filesystem;

class WindowedInput : public WindowedFrames {
protected:
    fs::path dir;
    void SetUp() override {
        WindowedFrames::SetUp();
        dir = fs::temp_directory_path() / ("qv_frame_input_" + std::to_string(getpid()));
        fs::create_directories(dir);
        sio_reset();
        sio_pads_init(1);
        input_install_services();
        input_keybinds_reset_defaults();
        InputStartup in;
        in.exe_dir = dir.string();
        in.device = "keyboard";
        in.mode = 2;
        input_host_start(in);
        end_guard();
    }
    // SDL's clock starts again with every SDL_Init: a guard left from an
    // earlier test must not outlive it.
    static void end_guard() { input_post_menu_guard_holds(SDL_GetTicks() + 1000000u, false); }
    void TearDown() override {
        if (state_menu_is_open()) state_menu_close();
        end_guard();
        input_host_stop();
        core_services_reset_defaults();
        host_hotkeys_install_defaults();
        fs::remove_all(dir);
        WindowedFrames::TearDown();
    }
};

// A controller that is not port 1's leaving changes nothing on the port: a
// pad mode the game chose stays (the port's mode is the game's to set, so a
// device refresh would put the configured mode back).
TEST_F(WindowedInput, AnotherControllerLeavingKeepsPort1AsTheGameSetIt) {
    input_host_stop();
    InputStartup in;
    in.exe_dir = dir.string();
    in.device = "keyboard";
    in.mode = 1;
    in.lock_mode = 1;
    input_host_start(in);
    const int index = virtual_gamepad_attach("Second Pad");
    ASSERT_GE(index, 0) << SDL_GetError();
    run(1);  // the added controller: the port is refreshed
    const uint8_t configured = sio_pad_mode(0);
    const uint8_t chosen = configured == PAD_DIGITAL ? PAD_ANALOG : PAD_DIGITAL;
    sio_pad_configure(0, chosen, 0x80, 0x80, 0x80, 0x80);  // the game switched the mode
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
    run(1);
    EXPECT_EQ(sio_pad_mode(0), chosen);
    EXPECT_EQ(input_host_gamepad(), nullptr);
}

// F7 opens the slot picker and Escape closes it within one frame end while
// cross (X) is held: the game's pad stays neutral while the key is held,
// and the key reaches it once the guard's longest hold is over.
TEST_F(WindowedInput, KeyHeldWhenThePickerClosesStaysAwayFromTheGame) {
    run(1);
    ASSERT_EQ(sio_pad1_buttons(), 0xFFFF);
    push_key(SDL_SCANCODE_F7, true);
    push_key(SDL_SCANCODE_F7, false);
    push_key(SDL_SCANCODE_X, true);
    push_key(SDL_SCANCODE_ESCAPE, true);
    push_key(SDL_SCANCODE_ESCAPE, false);
    run(1);
    EXPECT_FALSE(state_menu_is_open()) << "Escape closed the picker";
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF) << "cross was held when the picker closed";
    run(1);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF) << "still held: still away from the game";
    EXPECT_FALSE(host_mouse_capture_allowed(-1)) << "no capture while the guard holds";
    SDL_Delay(750);  // past the guard's 700 ms at the longest
    run(1);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF & ~0x4000) << "cross reaches the game after the guard";
    EXPECT_TRUE(host_mouse_capture_allowed(-1));
    push_key(SDL_SCANCODE_X, false);
    run(1);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
}

// The slot picker acts on key presses only: a second press of the key that
// opened it does nothing until that key has been let go, and a repeated
// Escape does not close it. After the release the same key closes it. (A
// Backspace at the end closes a picker that a wrong reading left open.)
void push_key_repeat(SDL_Scancode sc) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = 1;
    e.key.windowID = SDL_GetWindowID(host_window);
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
}

TEST_F(WindowedInput, PickerActsOnPressesAndFreesItsOpeningKeyOnRelease) {
    run(1);
    state_menu_select(0);
    push_key(SDL_SCANCODE_F7, true);   // opens
    push_key(SDL_SCANCODE_F7, true);   // still held: ignored
    push_key_repeat(SDL_SCANCODE_ESCAPE);
    push_key(SDL_SCANCODE_3, true);    // slot 2, inside the picker
    push_key(SDL_SCANCODE_3, false);
    push_key(SDL_SCANCODE_F7, false);  // let go
    push_key(SDL_SCANCODE_F7, true);   // closes
    push_key(SDL_SCANCODE_F7, false);
    push_key(SDL_SCANCODE_BACKSPACE, true);
    push_key(SDL_SCANCODE_BACKSPACE, false);
    run(1);
    EXPECT_FALSE(state_menu_is_open());
    EXPECT_EQ(state_menu_selected(), 2) << "the number key reached the open picker";
    EXPECT_EQ(state_menu_open_key(), 0);
    // The picker closed on the press after the release: the Backspace
    // behind it went to the game, so no picker is open for it to close.
    run(1);
    EXPECT_FALSE(state_menu_is_open());
}

// The picker held open is no freeze: no guest frame runs while it shows,
// and the freeze watchdog ticking all that time (here 25 ticks by hand, far
// more than its 20-sample window) writes no dump and keeps its one
// hard-freeze dump for a real hang.
TEST_F(WindowedInput, PickerHeldOpenWritesNoFreezeDump) {
    const fs::path reports = dir / "reports";
    fs::create_directories(reports);
    crash_set_report_dir(reports.c_str());
    uint32_t automatic_before = 0, failed = 0, suppressed = 0;
    crash_watchdog_counts(&automatic_before, &failed, &suppressed);
    run(1);
    ASSERT_EQ(crash_watchdog_modal(), 0);
    push_key(SDL_SCANCODE_F7, true);
    push_key(SDL_SCANCODE_F7, false);
    std::atomic<bool> saw_modal{false};
    std::thread watchdog([&] {
        // The watchdog's thread: it ticks while the main thread sits in the
        // picker, then a key closes the picker.
        for (int i = 0; i < 200 && !crash_watchdog_modal(); i++) SDL_Delay(5);
        saw_modal = crash_watchdog_modal() != 0;
        for (int i = 0; i < 25; i++) crash_watchdog_tick();
        push_key(SDL_SCANCODE_ESCAPE, true);
        push_key(SDL_SCANCODE_ESCAPE, false);
    });
    run(1);  // the picker's loop runs inside this frame end until Escape
    watchdog.join();
    EXPECT_TRUE(saw_modal.load()) << "the picker's loop never told the watchdog";
    EXPECT_FALSE(state_menu_is_open());
    EXPECT_EQ(crash_watchdog_modal(), 0) << "the loop's end clears the flag";
    EXPECT_EQ(host_modal_depth(), 0);
    int dumps = 0;
    for (const auto &e : fs::directory_iterator(reports))
        dumps += e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0;
    EXPECT_EQ(dumps, 0);
    uint32_t automatic_after = 0;
    crash_watchdog_counts(&automatic_after, &failed, &suppressed);
    EXPECT_EQ(automatic_after, automatic_before);
    crash_set_report_dir("");  // back to the working folder, the default
}

// Ctrl+C asks the drive to re-insert the disc through the disc-change entry
// (logged as the hotkey's re-insert) and says how it went.
TEST_F(WindowedInput, CtrlCReinsertsTheDisc) {
    uint64_t before = 0;
    cdrom_tray_log_view(&before);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.windowID = SDL_GetWindowID(host_window);
    e.key.keysym.scancode = SDL_SCANCODE_C;
    e.key.keysym.sym = SDLK_c;
    e.key.keysym.mod = KMOD_LCTRL;
    SDL_PushEvent(&e);
    run(1);
    uint64_t after = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&after);
    ASSERT_EQ(after, before + 1) << "the re-insert went through the disc-change entry";
    const CdromTrayEvent &last = log[(after - 1) % kCdromTrayLogSize];
    EXPECT_EQ(last.origin, uint32_t(kMediaHotkeyReinsert));
    EXPECT_EQ(last.requested, 0);
    EXPECT_EQ(last.result, 0u);
    EXPECT_STREQ(host_osd_toast_text(), "CD reinsert");
}

// The Game menu's pad pair (Back with the left-stick button) opens nothing
// for a window without the input focus (the hidden window here); the
// focused case runs in a real window under Xvfb.
TEST_F(WindowedInput, GameMenuPadPairWaitsForTheFocusedWindow) {
    ASSERT_EQ(SDL_GetWindowFlags(host_window) & SDL_WINDOW_INPUT_FOCUS, 0u);
    const int index = virtual_gamepad_attach("Port Pad");
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *pad = SDL_JoystickOpen(index);
    input_host_stop();
    InputStartup in;
    in.exe_dir = dir.string();
    in.device = "auto";
    in.mode = 1;
    input_host_start(in);
    ASSERT_NE(input_host_gamepad(), nullptr);
    host_media_setup({dir / "one.cue", dir / "two.cue"}, dir / "one.cue", {});
    host_media_menu_reset();
    host_media_menu_build();
    host_media_enable_game_menu(1);
    // Should the menu open anyway, its loop is closed again.
    ModalCloser closer;
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_BACK, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1);
    run(2);
    const std::string caption = host_media_menu_caption();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_BACK, 0);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
    run(1);
    closer.stop();
    host_media_menu_reset();
    host_media_setup({}, {}, {});
    input_host_stop();
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    EXPECT_EQ(caption, "") << "the Game menu opened for an unfocused window";
}

// With the mouse configured for the game, the late input sample after the
// pacing wait takes the mouse's events too: motion that arrives during
// the frame end (here pushed from a frame callback, after the frame's own
// event pass) reaches the mouse within the same frame.
int late_motion = 0;
TEST_F(WindowedInput, LateInputSampleTakesTheMousesEventsInTheSameFrame) {
    MouseCaptureSink sink;
    sink.event = [](const SDL_Event *e, bool, void *) {
        if (e->type != SDL_MOUSEMOTION) return false;
        ++late_motion;
        return true;
    };
    input_mouse_install_sink(&sink);
    host_frame_settings.low_latency_input = true;
    late_motion = 0;
    run(1);
    host_frame_callbacks().push_back([] {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(host_window);
        e.motion.xrel = 3;
        SDL_PushEvent(&e);
    });
    run(1);
    host_frame_callbacks().clear();
    const int seen = late_motion;
    input_mouse_install_sink(nullptr);
    host_frame_settings.low_latency_input = false;
    EXPECT_EQ(seen, 1);
}

// What closes the mouse-capture gate for a frame.
TEST_F(WindowedInput, MouseCaptureGate) {
    EXPECT_TRUE(host_mouse_capture_allowed(-1));
    EXPECT_FALSE(host_mouse_capture_allowed(0xBFFF)) << "scripted port 1";
    input_hook_set_menu_grab(1);
    EXPECT_FALSE(host_mouse_capture_allowed(-1)) << "the in-game menu holds the pads";
    input_hook_set_menu_grab(0);
    state_menu_toggle(0);
    EXPECT_FALSE(host_mouse_capture_allowed(-1)) << "slot picker open";
    state_menu_close();
    host_headless = true;
    EXPECT_FALSE(host_mouse_capture_allowed(-1)) << "headless";
    host_headless = false;
    EXPECT_TRUE(host_mouse_capture_allowed(-1));
}

// The AnalogMode key (F3) acts only for the window that has the keyboard:
// the hidden window here never gets it, so the pad stays digital. (The
// focused case runs in a real window under Xvfb.)
TEST_F(WindowedInput, AnalogModeKeyWaitsForTheFocusedWindow) {
    run(1);
    ASSERT_EQ(SDL_GetWindowFlags(host_window) & SDL_WINDOW_INPUT_FOCUS, 0u);
    sio_pad_reset(0);
    host_osd_toast("", 1);
    push_key(SDL_SCANCODE_F3, true);
    push_key(SDL_SCANCODE_F3, false);
    run(1);
    EXPECT_STREQ(host_osd_toast_text(), "");
    auto r = sio_test::transaction(0, {0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(r[1].rx, 0x41) << "still the ID byte of a digital pad";
}

}  // namespace
