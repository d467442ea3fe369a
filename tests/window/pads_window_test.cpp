// Host input in a real, focused window on a private Xvfb server, in process,
// through the shell's own frame hook: the AnalogMode key switches the
// guest's pad (the guest reads the new ID byte), and a real click captures
// the mouse for the PlayStation mouse (SDL's relative mode), which Escape,
// a focus change and the slot picker let go again. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/globals.h"
#include "content/runtime/result.h"
#include "core/machine/bus.h"
#include "gpu/core/gpu.h"
#include "host/disc_select.h"
#include "host/frame_hook.h"
#include "host/media_menu.h"
#include "host/window.h"
#include "input/host_input.h"
#include "input/input.h"
#include "input/keybinds.h"
#include "input/mouse_capture.h"
#include "input/pad.h"
#include "input/sio.h"
#include "present/pacing.h"
#include "present/tests/virtual_clock.h"
#include "state/crash.h"
#include "state/menu.h"
#include "tests/support/guest_boot.h"
#include "input/tests/sio_harness.h"
#include "tests/window/display_server.h"
#include "input/tests/virtual_gamepad.h"
#include "host/tests/modal_closer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t RESERVED = QV_RESULT_ADDR + 0x30;
uint32_t guest_word(int index) { return mem_raw_read32(RESERVED + 4u * uint32_t(index)); }

void push_key(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.timestamp = SDL_GetTicks();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.windowID = SDL_GetWindowID(host_window);
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
}

struct RunState {
    fs::path dir;
    std::string device = "keyboard";
    bool pressed = false, switched = false;
    uint32_t switch_at = 0;
} run_state;

void install_input() {
    input_install_services();
    input_machine_start(run_state.dir.string(), nullptr);
    InputStartup s;
    s.exe_dir = run_state.dir.string();
    s.device = run_state.device;
    s.mode = 1;
    input_host_start(s);
}

// Cross once the guest waits for a press, F3 once it waits for the switch;
// the shell's frame hook does everything else.
void pad_frame_hook() {
    if (!run_state.pressed && guest_word(1) == 2) {
        push_key(SDL_SCANCODE_X, true);
        run_state.pressed = true;
    }
    if (!run_state.switched && guest_word(1) == 3) {
        push_key(SDL_SCANCODE_F3, true);
        push_key(SDL_SCANCODE_F3, false);
        run_state.switched = true;
        run_state.switch_at = guest_word(0);
    }
    vclock_us += 2000;
    host_frame_hook();
}

class PadsWindow : public ::testing::Test {
protected:
    std::unique_ptr<Xvfb> x;
    std::vector<std::string> env;

    void SetUp() override {
        x = std::make_unique<Xvfb>();
        if (!x->ok()) GTEST_SKIP() << "no Xvfb: " << x->why();
        env = child_environment({"DISPLAY=" + x->display()});
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        run_state = RunState{};
        run_state.dir = fs::temp_directory_path() / ("qv_padwin_" + std::to_string(getpid()));
        fs::remove_all(run_state.dir);
        fs::create_directories(run_state.dir);
        input_sdl_hints();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        input_keybinds_reset_defaults();
        host_headless = false;
        HostWindowPlan plan;
        plan.title = "Pads Window";
        plan.vsync = 0;
        ASSERT_EQ(host_front_end_open(plan), 0);
        host_frame_settings.low_latency_input = false;
        vclock_us = 1000000;
        present_set_clock(&kVirtualClock);
        host_frame_state_reset();
        // Focus the window the way a person's click would, then let SDL see it.
        run_tool({"xdotool", "search", "--name", "^Pads Window$", "windowfocus", "--sync"}, env, 10000);
        for (int i = 0; i < 500 && !(SDL_GetWindowFlags(host_window) & SDL_WINDOW_INPUT_FOCUS); ++i) {
            SDL_PumpEvents();
            SDL_Delay(10);
        }
        ASSERT_NE(SDL_GetWindowFlags(host_window) & SDL_WINDOW_INPUT_FOCUS, 0u) << "the window never got the focus";
    }
    void TearDown() override {
        gpu_set_frame_hook(nullptr);
        if (state_menu_is_open()) state_menu_close();
        input_host_stop();
        // The post-menu guard a test's slot picker started runs on SDL's
        // clock, which starts again at the next SDL_Init: end it here, or
        // the next test's pad is held neutral for up to its whole length.
        input_post_menu_guard_holds(SDL_GetTicks() + 1000000u, false);
        present_set_clock(nullptr);
        if (host_window) host_front_end_close();
        host_headless = true;
        SDL_Quit();
        unsetenv("DISPLAY");
        fs::remove_all(run_state.dir);
        x.reset();
    }
        SDL_Joystick *attach(const char *name, int *index) {
        *index = virtual_gamepad_attach(name);
        EXPECT_GE(*index, 0) << SDL_GetError();
        return SDL_JoystickOpen(*index);
    }
    // Frames until `done` holds (a real X event takes its time to arrive).
    template <typename Fn>
    bool frames_until(Fn done) {
        for (int i = 0; i < 1000; ++i) {
            vclock_us += 2000;
            host_frame_hook();
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }
};

TEST_F(PadsWindow, AnalogModeKeySwitchesTheGuestsPadInAFocusedWindow) {
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    const std::string disc = guest_boot_disc("pad_host");
    if (!std::ifstream(bios).good() || disc.empty()) GTEST_SKIP() << "guest content not built";
    GuestBootRun r = guest_boot_run(bios, disc, 33868800ull * 20, [] {
        install_input();
        gpu_set_frame_hook(pad_frame_hook);
    });
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC);
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(r.block.failures, 0u) << "check " << r.block.first_failure << " observed 0x" << std::hex
                                    << r.block.failed_observed;
    ASSERT_TRUE(run_state.switched) << "the guest never waited for the switch";
    EXPECT_EQ(r.block.reserved[3], 0xBFFFu) << "cross alone";
    EXPECT_EQ(r.block.observed[4], 0x41u) << "the guest read a digital pad's ID after F3";
    // The guest's frame counter stops at the frame it saw the new ID in: the
    // poll right after the frame end that handled the key.
    EXPECT_GE(r.block.reserved[0], run_state.switch_at);
    EXPECT_LE(r.block.reserved[0], run_state.switch_at + 1);
}

TEST_F(PadsWindow, RealClickCapturesTheMouseAndEscapeFocusAndPickerLetItGo) {
    sio_reset();
    sio_pads_init(1);
    run_state.device = "mouse";
    install_input();
    ASSERT_TRUE(input_mouse_active());
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(host_window, &wx, &wy);
    const std::string px = std::to_string(wx + 40), py = std::to_string(wy + 40);
    auto click = [&] {
        ASSERT_EQ(run_tool({"xdotool", "mousemove", px, py, "click", "1"}, env, 10000), 0);
    };
    auto relative = [] { return SDL_GetRelativeMouseMode() == SDL_TRUE; };

    frames_until([] { return true; });
    ASSERT_FALSE(relative());
    click();
    ASSERT_TRUE(frames_until(relative)) << "a click in the window captures the mouse";
    EXPECT_TRUE(input_mouse_captured());
    ASSERT_EQ(run_tool({"xdotool", "key", "Escape"}, env, 10000), 0);
    EXPECT_TRUE(frames_until([&] { return !relative(); })) << "Escape lets it go";

    click();
    ASSERT_TRUE(frames_until(relative));
    // The slot picker opens (F7) and closes (Escape) within one frame end:
    // the mouse is free afterwards, and the gate stays shut meanwhile.
    push_key(SDL_SCANCODE_F7, true);
    push_key(SDL_SCANCODE_F7, false);
    push_key(SDL_SCANCODE_ESCAPE, true);
    push_key(SDL_SCANCODE_ESCAPE, false);
    vclock_us += 2000;
    host_frame_hook();
    EXPECT_FALSE(state_menu_is_open());
    EXPECT_FALSE(relative()) << "the picker let the mouse go";

    ASSERT_TRUE(frames_until([] { return host_mouse_capture_allowed(-1); })) << "the post-menu guard ends";
    click();
    ASSERT_TRUE(frames_until(relative)) << "captured again once the guard is over";
    // Another window takes the focus.
    SDL_Window *other = SDL_CreateWindow("Other Window", 0, 0, 64, 64, 0);
    ASSERT_NE(other, nullptr);
    run_tool({"xdotool", "search", "--name", "^Other Window$", "windowfocus", "--sync"}, env, 10000);
    EXPECT_TRUE(frames_until([&] { return !relative(); })) << "focus loss lets it go";
    SDL_DestroyWindow(other);
}

// Back and the left-stick button held together on port 1's gamepad open
// the Game menu of a two-disc game in the focused window, but not while
// the save-state slot picker is open. (Each modal loop is closed by an
// Escape from a helper thread once the loop runs.)
TEST_F(PadsWindow, BackAndLeftStickOpenTheGameMenuButNotOverTheSlotPicker) {
    int index = -1;
    SDL_Joystick *pad = attach("Port Pad", &index);
    ASSERT_TRUE(pad);
    sio_reset();
    sio_pads_init(1);
    run_state.device = "auto";
    install_input();
    ASSERT_NE(host_pad.gamepad, nullptr);
    host_media_setup({run_state.dir / "one.cue", run_state.dir / "two.cue"}, run_state.dir / "one.cue", {});
    host_media_menu_reset();
    host_media_menu_build();
    host_media_enable_game_menu(1);
    ASSERT_STREQ(host_media_menu_caption(), "");
    frames_until([] { return true; });
    ModalCloser closer;
    auto combo = [&](bool held) {
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_BACK, held);
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK, held);
        SDL_JoystickUpdate();
        vclock_us += 2000;
        host_frame_hook();
    };
    state_menu_toggle(0);  // the slot picker is open when the pair is pressed
    ASSERT_TRUE(state_menu_is_open());
    combo(true);
    const std::string over_picker = host_media_menu_caption();
    const bool picker_closed = !state_menu_is_open();
    combo(false);
    combo(true);
    const std::string opened = host_media_menu_caption();
    const bool menu_closed = !host_game_menu_open();
    combo(false);
    closer.stop();
    host_media_menu_reset();
    host_media_setup({}, {}, {});
    input_host_stop();
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    EXPECT_TRUE(picker_closed);
    EXPECT_EQ(over_picker, "") << "the Game menu opened over the slot picker";
    EXPECT_EQ(opened, "Mounted: Disc 1");
    EXPECT_TRUE(menu_closed);
}

// The mode button (SDL's MISC1) of port 1's gamepad switches the pad like
// the AnalogMode key; the same button on another gamepad does nothing.
TEST_F(PadsWindow, GamepadModeButtonSwitchesOnlyPortOnesPad) {
    int i1 = -1, i2 = -1;
    SDL_Joystick *mine = attach("Port Pad", &i1);
    SDL_Joystick *other = attach("Other Pad", &i2);
    ASSERT_TRUE(mine && other);
    sio_reset();
    sio_pads_init(1);
    run_state.device = "auto";
    install_input();
    ASSERT_NE(host_pad.gamepad, nullptr);
    ASSERT_EQ(host_pad.instance, SDL_JoystickInstanceID(mine));
    frames_until([] { return true; });
    ASSERT_EQ(sio_test::transaction(0, {0x01, 0x42, 0, 0, 0})[1].rx, 0x41);
    auto press = [this](SDL_Joystick *j) {
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_MISC1, 1);
        frames_until([] { return true; });
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_MISC1, 0);
        frames_until([] { return true; });
    };
    press(other);
    EXPECT_EQ(sio_test::transaction(0, {0x01, 0x42, 0, 0, 0})[1].rx, 0x41) << "not port 1's gamepad";
    press(mine);
    EXPECT_EQ(sio_test::transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})[1].rx, 0x73) << "analog now";
    input_host_stop();
    SDL_JoystickClose(other);
    SDL_JoystickClose(mine);
    SDL_JoystickDetachVirtual(i2);
    SDL_JoystickDetachVirtual(i1);
}

}  // namespace
