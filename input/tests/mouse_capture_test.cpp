// Mouse capture as a person meets it with the PlayStation mouse on port 1:
// a click in the window captures the mouse (and is no press for the game),
// Escape, focus loss, the shell's gate and a host menu let it go, and every
// release drops the motion gathered for the pad. SDL's offscreen driver
// takes the events; the window's relative mode is recorded by a stand-in
// for the platform call where that driver has none.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/host_input.h"
#include "input/hooks.h"
#include "input/keybinds.h"
#include "input/mouse_capture.h"
#include "input/pad.h"
#include "input/tests/sio_harness.h"

namespace fs = std::filesystem;
using namespace sio_test;

namespace {

std::vector<std::string> toasts;
std::vector<int> grabs;  // 1 on, 0 off, in order
bool grab_answer = true;

bool recording_grab(SDL_Window *w, bool on) {
    if (!w) return false;
    grabs.push_back(on ? 1 : 0);
    return grab_answer;
}

class MouseCapture : public ::testing::Test {
protected:
    fs::path dir;
    SDL_Window *window = nullptr;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_mouse_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        window = SDL_CreateWindow("mouse", 0, 0, 64, 64, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        power_on();
        input_keybinds_reset_defaults();
        toasts.clear();
        grabs.clear();
        grab_answer = true;
        input_set_toast_sink([](const char *text, int ms) {
            EXPECT_EQ(ms, 2000) << text;
            toasts.push_back(text);
        });
        input_mouse_set_grab(recording_grab);
    }
    void TearDown() override {
        input_host_stop();
        input_mouse_reset();
        input_mouse_set_grab(nullptr);
        input_set_toast_sink(nullptr);
        SDL_DestroyWindow(window);
        SDL_Quit();
        fs::remove_all(dir);
    }
    // Port 1 as the PlayStation mouse: its device wants the capture.
    void start_mouse() {
        InputStartup s;
        s.exe_dir = dir.string();
        s.device = "mouse";
        input_host_start(s);
        ASSERT_TRUE(input_mouse_active());
        input_mouse_set_window(window, true);
    }
    SDL_Event button(bool down, int which, uint32_t age_ms = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = SDL_GetTicks() - age_ms;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = uint8_t(which);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return e;
    }
    SDL_Event key(bool down, SDL_Scancode sc) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.timestamp = SDL_GetTicks();
        e.key.windowID = SDL_GetWindowID(window);
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        return e;
    }
    // The shell's order: the capture first; what it leaves goes to input.
    bool deliver(const SDL_Event &e) {
        if (input_mouse_handle_event(&e)) return true;
        input_handle_event(&e, true);
        return false;
    }
    // The game's view: one mouse poll (ID, buttons, dx, dy).
    std::vector<uint8_t> mouse_poll() {
        input_frame(-1, true);
        return rx_of(transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0}));
    }
};

TEST_F(MouseCapture, WithoutASinkOnlyTheSuppressionActs) {
    ASSERT_FALSE(input_mouse_active());
    input_mouse_set_window(window, true);
    SDL_Event click = button(true, SDL_BUTTON_LEFT);
    EXPECT_FALSE(input_mouse_handle_event(&click));
    EXPECT_FALSE(input_mouse_captured());
    EXPECT_TRUE(grabs.empty());
    input_key_suppress(1, SDL_SCANCODE_X);
    SDL_Event x = key(true, SDL_SCANCODE_X);
    EXPECT_TRUE(input_mouse_handle_event(&x)) << "a suppressed key is swallowed until let go";
    input_key_unsuppress(1, SDL_SCANCODE_X);
    EXPECT_FALSE(input_mouse_handle_event(&x));
}

// Click to capture: the click is swallowed and does not press the mouse's
// left button for the game until it is let go; motion flows; Escape ends
// the capture and is swallowed too.
TEST_F(MouseCapture, ClickCapturesAndEscapeReleases) {
    start_mouse();
    const SDL_Event click = button(true, SDL_BUTTON_LEFT);
    ASSERT_TRUE(input_mouse_handle_event(&click));
    input_handle_event(&click, true);  // SDL's own button state has it down all the same
    EXPECT_TRUE(input_mouse_captured());
    EXPECT_EQ(grabs, (std::vector<int>{1}));
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = SDL_GetWindowID(window);
    m.motion.xrel = 7;
    m.motion.yrel = 3;
    EXPECT_FALSE(deliver(m));
    auto r = mouse_poll();
    EXPECT_EQ(r[1], 0x12);
    EXPECT_EQ(r[3] | r[4] << 8, 0xFFFF) << "the capturing click is no press";
    EXPECT_EQ(r[5], 7);
    EXPECT_EQ(r[6], 3);
    EXPECT_FALSE(deliver(button(false, SDL_BUTTON_LEFT)));
    EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT))) << "a click while captured is the game's";
    r = mouse_poll();
    EXPECT_EQ(r[3] | r[4] << 8, 0xF7FF) << "left button";

    EXPECT_TRUE(deliver(key(true, SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(input_mouse_captured());
    EXPECT_EQ(grabs, (std::vector<int>{1, 0}));
    EXPECT_TRUE(deliver(key(true, SDL_SCANCODE_ESCAPE))) << "Escape stays swallowed while held";
    EXPECT_FALSE(deliver(key(false, SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(deliver(key(true, SDL_SCANCODE_ESCAPE))) << "not captured: Escape is an ordinary key";
    EXPECT_TRUE(toasts.empty());
}

// Everything that lets the mouse go: focus loss, the shell's gate, another
// window, a release (menus, scripted frames) that also drops the motion not
// yet delivered, and a game start that removes the sink.
TEST_F(MouseCapture, FocusLossGateMenusAndGameStartRelease) {
    start_mouse();
    const struct {
        const char *what;
        void (*release)(SDL_Window *w);
    } cases[] = {
        {"focus lost",
         [](SDL_Window *w) {
             SDL_Event e{};
             e.type = SDL_WINDOWEVENT;
             e.window.windowID = SDL_GetWindowID(w);
             e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
             EXPECT_FALSE(input_mouse_handle_event(&e));
         }},
        {"gate closed", [](SDL_Window *w) { input_mouse_set_window(w, false); }},
        {"another window", [](SDL_Window *) { input_mouse_set_window(nullptr, true); }},
        {"release", [](SDL_Window *) { input_mouse_release(); }},
        {"scripted frame", [](SDL_Window *) { input_update_pads(0xFFFF); }},
    };
    for (const auto &c : cases) {
        grabs.clear();
        input_mouse_set_window(window, true);
        ASSERT_TRUE(deliver(button(true, SDL_BUTTON_LEFT))) << c.what;
        deliver(button(false, SDL_BUTTON_LEFT));
        SDL_Event m{};
        m.type = SDL_MOUSEMOTION;
        m.motion.xrel = 20;
        deliver(m);
        c.release(window);
        EXPECT_FALSE(input_mouse_captured()) << c.what;
        EXPECT_EQ(grabs, (std::vector<int>{1, 0})) << c.what;
        input_mouse_set_window(window, true);
        EXPECT_EQ(mouse_poll()[5], 0) << c.what << ": the motion gathered before is dropped";
    }
    // The gate closed: a click is the game's and captures nothing.
    input_mouse_set_window(window, false);
    grabs.clear();
    EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT)));
    EXPECT_FALSE(input_mouse_captured());
    EXPECT_TRUE(grabs.empty());
    deliver(button(false, SDL_BUTTON_LEFT));
    // A click SDL queued long ago (a stall) does not capture either.
    input_mouse_set_window(window, true);
    EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT, 1000)));
    EXPECT_FALSE(input_mouse_captured());
    deliver(button(false, SDL_BUTTON_LEFT));
    // A game start removes the sink: clicks are plain clicks again.
    ASSERT_TRUE(deliver(button(true, SDL_BUTTON_RIGHT)));
    input_hooks_game_start();
    EXPECT_FALSE(input_mouse_active());
    EXPECT_FALSE(input_mouse_captured());
    deliver(button(false, SDL_BUTTON_RIGHT));
    EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT)));
}

// A window that refuses relative mode: the player is told once, and the
// click stays an ordinary click.
TEST_F(MouseCapture, RefusedRelativeModeIsToldOnce) {
    start_mouse();
    grab_answer = false;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT)));
        deliver(button(false, SDL_BUTTON_LEFT));
    }
    EXPECT_FALSE(input_mouse_captured());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "Mouse capture failed; native controls remain active");
    deliver(button(true, SDL_BUTTON_LEFT));
    auto r = mouse_poll();
    EXPECT_EQ(r[3] | r[4] << 8, 0xF7FF) << "the click reaches the game";
}

// Capture while a trigger is held (right button or left Alt), unless the
// trigger is one of player 1's controls.
TEST_F(MouseCapture, HoldTriggersCaptureWhileHeld) {
    start_mouse();
    MouseCaptureSink hold;
    for (int trigger = 1; trigger <= 2; ++trigger) {
        hold.hold_trigger = trigger;
        input_mouse_install_sink(&hold);
        input_mouse_set_window(window, true);
        grabs.clear();
        const SDL_Event down = trigger == 1 ? button(true, SDL_BUTTON_RIGHT) : key(true, SDL_SCANCODE_LALT);
        const SDL_Event up = trigger == 1 ? button(false, SDL_BUTTON_RIGHT) : key(false, SDL_SCANCODE_LALT);
        EXPECT_FALSE(deliver(button(true, SDL_BUTTON_LEFT))) << "a plain click does not capture in hold mode";
        deliver(button(false, SDL_BUTTON_LEFT));
        EXPECT_TRUE(deliver(down)) << trigger;
        EXPECT_TRUE(input_mouse_captured()) << trigger;
        EXPECT_FALSE(deliver(up)) << "the release reaches the bindings";
        EXPECT_FALSE(input_mouse_captured()) << trigger;
        EXPECT_EQ(grabs, (std::vector<int>{1, 0})) << trigger;
    }
    // Left Alt bound to player 1's cross: the hold is refused, once said.
    keybind_primary[0][6] = SDL_SCANCODE_LALT;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(deliver(key(true, SDL_SCANCODE_LALT)));
        EXPECT_FALSE(input_mouse_captured());
        deliver(key(false, SDL_SCANCODE_LALT));
    }
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "Mouse hold disabled: control is bound to P1");
    EXPECT_EQ(input_mouse_trigger_code(SDL_BUTTON_RIGHT), 515);
    EXPECT_EQ(input_mouse_trigger_code(MOUSE_TRIGGER_ESCAPE), 41);
    EXPECT_EQ(input_mouse_trigger_code(MOUSE_TRIGGER_LALT), 226);
    EXPECT_EQ(input_mouse_trigger_code(9), 0);
}

}  // namespace
