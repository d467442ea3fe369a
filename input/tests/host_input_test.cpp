// Host input end to end within the process: SDL's offscreen video driver
// takes injected key events, an SDL virtual joystick stands in for a
// gamepad, and the frame pipeline drives the serial-port pad the guest polls.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "core/machine/services.h"
#include "input/gamepad.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "input/input.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "input/pad_binds.h"
#include "input/tests/sio_harness.h"
#include "input/tests/virtual_gamepad.h"

namespace fs = std::filesystem;
using namespace sio_test;

namespace {

struct RumbleSeen {
    int calls = 0;
    uint16_t low = 0, high = 0;
};
RumbleSeen rumble_seen;

int virtual_rumble(void *, Uint16 low, Uint16 high) {
    ++rumble_seen.calls;
    rumble_seen.low = low;
    rumble_seen.high = high;
    return 0;
}

class HostInput : public ::testing::Test {
protected:
    fs::path dir;
    SDL_Window *window = nullptr;
    int joy_index = -1;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_host_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        input_sdl_hints();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        window = SDL_CreateWindow("pads", 0, 0, 64, 64, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        mcd_unmount_all();
        power_on();
        input_keybinds_reset_defaults();
    }
    void TearDown() override {
        // What a test installed on the input mapping ends with it, however
        // the test ended.
        input_set_replay_query(nullptr);
        input_set_start_watch_query(nullptr);
        input_hooks_game_start();
        input_host_stop();
        if (joy_index >= 0) SDL_JoystickDetachVirtual(joy_index);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        fs::remove_all(dir);
    }

    void start(const char *device, int mode) {
        InputStartup s;
        s.exe_dir = dir.string();
        s.device = device;
        s.mode = mode;
        input_host_start(s);
    }

    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) input_handle_event(&e, true);
    }

    void key(SDL_Scancode sc, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        SDL_PushEvent(&e);
        pump();
    }

    // A virtual gamepad with all standard buttons and axes and a rumble hook.
    SDL_Joystick *attach_gamepad(const char *name) {
        joy_index = virtual_gamepad_attach(name, virtual_rumble);
        EXPECT_GE(joy_index, 0) << SDL_GetError();
        SDL_Joystick *j = SDL_JoystickOpen(joy_index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        EXPECT_TRUE(SDL_IsGameController(joy_index));
        pump();
        return j;
    }

    // The guest's poll: the 5 or 9 bytes of a 0x42 command.
    std::vector<uint8_t> guest_poll(std::vector<uint8_t> extra = {}) {
        std::vector<uint8_t> tx = {0x01, 0x42, 0x00};
        for (uint8_t b : extra) tx.push_back(b);
        while (tx.size() < 9) tx.push_back(0);
        return rx_of(transaction(0, tx));
    }
};

TEST_F(HostInput, KeyPressReachesThePadWordInTheSameFrame) {
    start("keyboard", 2);
    input_frame(-1, true);
    EXPECT_EQ(guest_poll()[3], 0xFF);
    key(SDL_SCANCODE_X, true);  // cross
    key(SDL_SCANCODE_RETURN, true);  // start
    input_frame(-1, true);
    auto r = guest_poll();
    EXPECT_EQ(r[1], 0x41);
    EXPECT_EQ(r[3] | r[4] << 8, 0xFFFF & ~0x4000 & ~0x0008);
    key(SDL_SCANCODE_X, false);
    key(SDL_SCANCODE_RETURN, false);
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
}

TEST_F(HostInput, MenuGrabAndBlockedFramesAreNeutralButKeepTheMode) {
    start("keyboard", 1);
    sio_pad_configure(0, PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    key(SDL_SCANCODE_X, true);
    input_hook_set_menu_grab(1);
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
    EXPECT_EQ(sio_pad_mode(0), PAD_ANALOG);
    input_hook_set_menu_grab(0);
    input_set_blocked_query([] { return true; });
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
    input_set_blocked_query(nullptr);
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons() & 0x4000, 0);
}

TEST_F(HostInput, ScriptedWordMirrorsTheDpadOnTheStickInAnalogMode) {
    start("keyboard", 1);
    input_hotkeys[0].count = 0;
    // Up and down both held: Y = 255 (down wins); left and right: X = 255.
    input_frame(0xFFFF & ~0x0010 & ~0x0040 & ~0x0080 & ~0x0020, true);
    uint8_t axes[4];
    sio_pad_axes(0, axes);
    EXPECT_EQ(axes[0], 255);
    EXPECT_EQ(axes[1], 255);
    transaction(0, {0x01, 0x42, 0, 0, 0});  // applies the mode request
    EXPECT_EQ(sio_pad_mode(0), PAD_ANALOG);
}

std::string last_toast;

// The AnalogMode key is the shell's to act on; the request it makes flips
// the pad between digital and analog, which the guest sees in the ID byte
// of its next poll. A gamepad other than port 1's, a mode the game locked
// and the post-menu guard each leave the pad as it is.
TEST_F(HostInput, AnalogModeRequestFlipsThePadIdAtTheNextPoll) {
    start("keyboard", 1);
    last_toast.clear();
    input_set_toast_sink([](const char *text, int) { last_toast = text; });
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_F3;
    e.key.keysym.sym = SDLK_F3;
    EXPECT_EQ(input_handle_event(&e, true), HK_ANALOG_MODE);
    EXPECT_EQ(guest_poll()[1], 0x41) << "the input layer leaves the action to the shell";
    EXPECT_FALSE(input_analog_mode_request(1234)) << "not port 1's gamepad";
    EXPECT_EQ(guest_poll()[1], 0x41);
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_EQ(last_toast, "Analog mode requested");
    EXPECT_EQ(guest_poll()[1], 0x73);
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_EQ(last_toast, "Digital mode requested");
    EXPECT_EQ(guest_poll()[1], 0x41);
    // Two requests before the next poll cancel each other.
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_EQ(guest_poll()[1], 0x41);

    input_post_menu_guard_start(SDL_GetTicks() + 10000);
    last_toast.clear();
    EXPECT_FALSE(input_analog_mode_request(-1)) << "held back while the post-menu guard holds";
    EXPECT_EQ(last_toast, "");
    input_post_menu_guard_start(SDL_GetTicks() - 1000);

    // The game locks digital mode: config mode, 0x44 digital with lock, leave.
    transaction(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    transaction(0, {0x01, 0x44, 0x00, 0x00, 0x03, 0, 0, 0, 0});
    transaction(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    EXPECT_FALSE(input_analog_mode_request(-1));
    EXPECT_EQ(last_toast, "Controller mode is locked by the game");
    EXPECT_EQ(guest_poll()[1], 0x41);
    input_set_toast_sink(nullptr);
}

TEST_F(HostInput, VirtualGamepadDrivesButtonsSticksAndRumble) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("auto", 1);
    ASSERT_NE(host_pad.gamepad, nullptr);
    EXPECT_EQ(host_pad.kind, HOST_DEVICE_GAMEPAD);

    // The guest switches the pad to analog and maps both motors.
    transaction(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    transaction(0, {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});
    transaction(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});

    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
    SDL_JoystickUpdate();
    pump();
    input_frame(-1, true);
    auto r = guest_poll({0x01, 0xC0});  // small motor on, large 0xC0
    EXPECT_EQ(r[1], 0x73);
    uint16_t buttons = uint16_t(r[3] | r[4] << 8);
    EXPECT_EQ(buttons, 0xFFFF & ~0x4000 & ~0x0010 & ~0x0100) << std::hex << buttons;
    EXPECT_EQ(r[7], 255) << "left stick X";
    EXPECT_EQ(r[6], 0) << "right stick Y";
    EXPECT_EQ(r[8], 0x80);

    rumble_seen = {};
    input_frame(-1, true);
    EXPECT_GE(rumble_seen.calls, 1);
    EXPECT_EQ(rumble_seen.low, 0xC0 * 257);
    EXPECT_EQ(rumble_seen.high, 0xFFFF);
    // Motors off: one zero command, then silence.
    guest_poll({0x00, 0x00});
    rumble_seen = {};
    input_frame(-1, true);
    EXPECT_EQ(rumble_seen.calls, 1);
    EXPECT_EQ(rumble_seen.low, 0);
    EXPECT_EQ(rumble_seen.high, 0);
    input_frame(-1, true);
    EXPECT_EQ(rumble_seen.calls, 1);
    SDL_JoystickClose(j);
}

TEST_F(HostInput, DigitalGamepadStickPressesTheDpad) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("gamepad", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    SDL_JoystickUpdate();
    input_frame(-1, true);
    auto r = rx_of(transaction(0, {0x01, 0x42, 0, 0, 0}));
    EXPECT_EQ(r[1], 0x41);
    EXPECT_EQ((r[3] | r[4] << 8) & 0x0010, 0) << "left stick up presses up on a digital pad";
    SDL_JoystickClose(j);
}

TEST_F(HostInput, RemovedGamepadIsClosedAndReadsAsNoInput) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("auto", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickUpdate();
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons() & 0x2000, 0);
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(joy_index);
    joy_index = -1;
    pump();
    input_frame(-1, true);
    EXPECT_EQ(host_pad.gamepad, nullptr);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
}

// A controller that goes away is reported once and the port refreshed;
// the next re-open attempts keep 500 ms from that refresh, so a pad that
// comes straight back is opened by the first attempt after the spacing.
TEST_F(HostInput, DetachedGamepadIsReopenedNoSoonerThan500MsLater) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("gamepad", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(joy_index);
    joy_index = -1;
    ::testing::internal::CaptureStderr();
    const uint32_t detached_at = SDL_GetTicks();
    input_frame_pads(-1, true);  // the open handle is no longer attached
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix input: detached controller slot=1 instance="), std::string::npos) << err;
    EXPECT_EQ(host_pad.gamepad, nullptr);
    // Back at once (its arrival event left in the queue: only the frame's
    // recovery may open it).
    joy_index = virtual_gamepad_attach("Virtual Pad");
    ASSERT_GE(joy_index, 0) << SDL_GetError();
    input_frame_pads(-1, true);
    if (SDL_GetTicks() - detached_at < 450) {
        EXPECT_EQ(host_pad.gamepad, nullptr) << "re-opened within 500 ms";
    }
    SDL_Delay(520);
    input_frame_pads(-1, true);
    EXPECT_NE(host_pad.gamepad, nullptr);
}

TEST_F(HostInput, WheelReportsJogCon) {
    SDL_Joystick *j = attach_gamepad("Logitech G29 Driving Force Racing Wheel");
    start("auto", 1);
    ASSERT_NE(host_pad.gamepad, nullptr);
    EXPECT_EQ(host_pad.wheel, 1);
    input_frame(-1, true);
    transaction(0, {0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_pad_mode(0), PAD_JOGCON);
    SDL_JoystickClose(j);
}

// While the self-check replays, its recorded frames own the pad's mode: a
// device refresh then leaves the serial pad as it is; afterwards the wheel
// makes the pad a JogCon again.
bool replaying_now = false;
bool replay_answer() { return replaying_now; }

TEST_F(HostInput, DeviceRefreshLeavesThePadAloneWhileTheSelfCheckReplays) {
    SDL_Joystick *j = attach_gamepad("Logitech G29 Driving Force Racing Wheel");
    start("auto", 1);
    ASSERT_EQ(host_pad.wheel, 1);
    input_set_replay_query(replay_answer);
    replaying_now = true;
    sio_pad_configure(0, PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    input_refresh_port_device();
    EXPECT_EQ(sio_pad_mode(0), PAD_DIGITAL);
    EXPECT_NE(host_pad.gamepad, nullptr) << "the device is still opened";
    replaying_now = false;
    input_refresh_port_device();
    EXPECT_EQ(sio_pad_mode(0), PAD_JOGCON);
    input_set_replay_query(nullptr);
    SDL_JoystickClose(j);
}

// A self-check replay owns the pad's mode: the analog-mode key does not
// switch it then.
TEST_F(HostInput, AnalogModeKeyIsHeldBackWhileTheSelfCheckReplays) {
    start("keyboard", 1);
    input_set_replay_query(replay_answer);
    replaying_now = true;
    EXPECT_FALSE(input_port_mode_user_controlled(0));
    EXPECT_FALSE(input_analog_mode_request(-1));
    replaying_now = false;
    EXPECT_TRUE(input_port_mode_user_controlled(0));
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_EQ(guest_poll()[1], 0x73);
    input_set_replay_query(nullptr);
}

// While the Start diagnostics watch the Start bit the game sees, the pad
// keeps its configured mode: the analog-mode key does not switch it.
bool watching_now = false;
bool watch_answer() { return watching_now; }

TEST_F(HostInput, AnalogModeKeyIsHeldBackWhileTheStartDiagnosticsWatch) {
    start("keyboard", 1);
    input_set_start_watch_query(watch_answer);
    watching_now = true;
    EXPECT_FALSE(input_port_mode_user_controlled(0));
    EXPECT_FALSE(input_analog_mode_request(-1));
    EXPECT_EQ(guest_poll()[1], 0x41) << "still the configured digital pad";
    watching_now = false;
    EXPECT_TRUE(input_port_mode_user_controlled(0));
    EXPECT_TRUE(input_analog_mode_request(-1));
    EXPECT_EQ(guest_poll()[1], 0x73);
    input_set_start_watch_query(nullptr);
}

// A pad transform on a digital gamepad is handed the real stick positions
// (the frame itself carries centred sticks and the stick's d-pad press),
// the analog triggers, and the frame as it would be without it.
ModTransformFrame transform_saw;
ModTransformOutput transform_default;
int transform_calls = 0;
bool record_transform(const ModTransformFrame *f, ModTransformOutput *o) {
    ++transform_calls;
    transform_saw = *f;
    transform_default = *o;
    return false;
}

TEST_F(HostInput, PadTransformSeesTheRealSticksAndTriggersOfADigitalPad) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("gamepad", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    transform_calls = 0;
    mod_pad_transform_install(record_transform, 0x0F, PAD_DIGITAL);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // released
    SDL_JoystickUpdate();
    pump();
    input_frame(-1, true);
    ASSERT_EQ(transform_calls, 1);
    EXPECT_EQ(transform_saw.size, 44u);
    EXPECT_EQ(transform_saw.mode, uint32_t(PAD_DIGITAL));
    EXPECT_EQ(transform_saw.lx, 255u) << "the stick where it is";
    EXPECT_EQ(transform_saw.buttons & 0x0020, 0x0020u) << "an analog reading presses no d-pad";
    EXPECT_EQ(transform_saw.flags, MOD_FRAME_GAMEPAD | MOD_FRAME_LEFT_TRIGGER | MOD_FRAME_RIGHT_TRIGGER);
    EXPECT_EQ(transform_saw.left_trigger, host_axis_to_byte(32767));
    EXPECT_EQ(transform_saw.right_trigger, host_axis_to_byte(0));
    EXPECT_EQ(transform_default.size, 40u);
    EXPECT_EQ(transform_default.type, uint32_t(PAD_DIGITAL));
    EXPECT_EQ(transform_default.lx, 0x80u);
    EXPECT_EQ(transform_default.buttons & 0x0020, 0u) << "the digital pad's stick presses right";
    // Declined, the frame goes on as it was.
    EXPECT_EQ(sio_pad1_buttons() & 0x0020, 0);
    // Held back (the post-menu guard): the triggers read released.
    input_post_menu_guard_start(SDL_GetTicks() + 10000);
    input_frame(-1, true);
    EXPECT_EQ(transform_saw.left_trigger, 0u);
    EXPECT_EQ(transform_saw.lx, 0x80u) << "no real sticks for a held-back frame";
    input_post_menu_guard_start(SDL_GetTicks() - 1000);
    input_hooks_game_start();
    SDL_JoystickClose(j);
}

// A mod controller policy is told whether the left stick lies outside the
// pad's radial deadzone (3277 here) and whether a d-pad direction is held.
ModPolicyRecord policy_saw;
uint32_t record_policy(const ModPolicyRecord *r) {
    policy_saw = *r;
    return 1;
}

TEST_F(HostInput, ControllerPolicyIsToldOfTheStickAndTheDpad) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("gamepad", 1);
    ASSERT_NE(host_pad.gamepad, nullptr);
    mod_controller_policy_install(record_policy, 1, 1);
    const struct {
        int16_t x, y;
        bool dpad_up;
        uint32_t moved, dpad;
    } cases[] = {
        {0, 0, false, 0, 0},
        {2000, 2000, false, 0, 0},  // 2828 from the centre: inside
        {3000, 3000, false, 1, 0},  // 4243: outside, though each axis alone is inside
        {-20000, 0, true, 1, 1},
        {0, 0, true, 0, 1},
    };
    for (const auto &c : cases) {
        SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, c.x);
        SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, c.y);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_UP, c.dpad_up ? 1 : 0);
        SDL_JoystickUpdate();
        pump();
        policy_saw = {};
        input_frame(-1, true);
        EXPECT_EQ(policy_saw.size, 48u);
        EXPECT_EQ(policy_saw.stick_moved, c.moved) << c.x << "," << c.y;
        EXPECT_EQ(policy_saw.dpad_held, c.dpad) << c.x << "," << c.y;
    }
    input_hooks_game_start();
    SDL_JoystickClose(j);
}

TEST_F(HostInput, MouseDeviceDrivesThePlayStationMouse) {
    start("mouse", 1);
    EXPECT_EQ(sio_pad_id(0), 0x12);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.xrel = 10;
    m.motion.yrel = -3;
    SDL_PushEvent(&m);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = SDL_PRESSED;
    SDL_PushEvent(&b);
    pump();
    input_frame(-1, true);
    auto r = rx_of(transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[1], 0x12);
    EXPECT_EQ(r[3] | r[4] << 8, 0xF7FF);
    EXPECT_EQ(r[5], 10);
    EXPECT_EQ(r[6], 0xFD);
    // Held back by the menu: no buttons, and the motion is not delivered.
    m.motion.xrel = 50;
    SDL_PushEvent(&m);
    pump();
    input_hook_set_menu_grab(1);
    input_frame(-1, true);
    input_hook_set_menu_grab(0);
    r = rx_of(transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[3] | r[4] << 8, 0xFFFF);
    EXPECT_EQ(r[5], 0);
}

// The guard after a menu closes, on its own clock: 90 ms at least, then
// while anything is held, 700 ms at most; signed differences survive the
// wrap of SDL's millisecond counter.
TEST(PostMenuGuard, HoldsWhileInputIsHeldAndEndsByItself) {
    const uint32_t starts[] = {1000u, 0xFFFFFF00u};
    for (uint32_t t0 : starts) {
        input_post_menu_guard_start(t0);
        EXPECT_TRUE(input_post_menu_guard_holds(t0 + 89, false)) << t0;
        EXPECT_FALSE(input_post_menu_guard_holds(t0 + 90, false)) << t0;
        EXPECT_TRUE(input_post_menu_guard_holds(t0 + 95, true)) << "a new press within 700 ms is still held back";
        input_post_menu_guard_start(t0);
        EXPECT_TRUE(input_post_menu_guard_holds(t0 + 300, true));
        EXPECT_TRUE(input_post_menu_guard_holds(t0 + 699, true));
        EXPECT_FALSE(input_post_menu_guard_holds(t0 + 700, true)) << "700 ms at the latest";
    }
    EXPECT_FALSE(input_post_menu_guard_holds(5, true)) << "no guard without a start";
}

TEST_F(HostInput, PostMenuGuardKeepsTheConfirmKeyFromTheGame) {
    start("keyboard", 2);
    uint8_t keys[512] = {};
    EXPECT_FALSE(input_any_input_held(keys));
    keys[SDL_SCANCODE_L] = 1;
    EXPECT_TRUE(input_any_input_held(keys));
    keys[SDL_SCANCODE_L] = 0;
    keys[SDL_SCANCODE_X] = 1;  // cross in player 1's bindings
    EXPECT_TRUE(input_any_input_held(keys));

    key(SDL_SCANCODE_X, true);
    input_post_menu_guard_start(SDL_GetTicks() + 10000);
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF) << "held through the guard";
    input_post_menu_guard_start(SDL_GetTicks() - 1000);  // long over
    input_frame(-1, true);
    EXPECT_EQ(sio_pad1_buttons() & 0x4000, 0);
    key(SDL_SCANCODE_X, false);
}

// The shell's frame end without a window reaches the pads through the
// service table: a script's word, else nothing held.
TEST_F(HostInput, HeadlessFramesReleaseEverything) {
    input_install_services();
    sio_pad_set_buttons(0, 0x1234);
    core_services.input_frame_headless(-1, -1);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
    core_services.input_frame_headless(0xBFFF, 0x7FFF);
    EXPECT_EQ(sio_pad1_buttons(), 0xBFFF);
    core_services.input_frame_headless(-1, 0x7FFF);
    EXPECT_EQ(sio_pad1_buttons(), 0xFFFF) << "a script that stops releases the pad";
    core_services_reset_defaults();
}

// A scripted DOWN in analog mode moves the left stick down; the script's end
// centres the stick again, with no device and with one.
TEST_F(HostInput, TheStickComesBackWhenAScriptedPressEnds) {
    input_install_services();
    start("keyboard", 1);
    uint8_t axes[4];
    for (bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "window");
        auto frame = [&](int32_t word) {
            if (headless) core_services.input_frame_headless(word, -1);
            else core_services.input_update_pads(word);
        };
        frame(0xFFBF);  // DOWN held
        sio_pad_axes(0, axes);
        EXPECT_EQ(axes[1], 255) << "DOWN moves the stick down in analog mode";
        EXPECT_EQ(axes[0], 0x80);
        frame(-1);
        sio_pad_axes(0, axes);
        EXPECT_EQ(axes[0], 0x80);
        EXPECT_EQ(axes[1], 0x80) << "the stick stayed down after the press";
        EXPECT_EQ(sio_pad1_buttons(), 0xFFFF);
    }
    core_services_reset_defaults();
}

// What a person does in the launcher reaches the game: a binding captured
// from the device is written to the binding file, and the next game start
// maps that device input onto the guest's pad.
TEST_F(HostInput, GamepadButtonCapturedInTheLauncherDrivesTheGuestPad) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    pad_binds_release_all();
    LauncherBindingModel model;
    bindings_load_all(&model, (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
    LauncherGamepad list[LAUNCHER_MAX_GAMEPADS];
    int n = launcher_list_gamepads(list, LAUNCHER_MAX_GAMEPADS);
    ASSERT_EQ(n, 1);
    model.players[0].device_kind = LAUNCHER_DEVICE_GAMEPAD;
    bindings_sync_gamepads(&model, list, n);
    ASSERT_STREQ(model.players[0].identity, list[0].identity);
    ASSERT_NE(model.players[0].joystick_id, 0);

    auto press = [&](int button, bool down) {
        SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
        SDL_Event e;
        while (SDL_PollEvent(&e)) bindings_capture_event(&model, &e);
    };
    launcher_begin_capture(&model, 6 /* cross */, 0, true);
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);  // refused for a face button
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_EQ(model.capture_active, 1);
    press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    EXPECT_EQ(model.capture_active, 0);
    EXPECT_STREQ(model.players[0].binds[6][2], "rightshoulder");
    bindings_persist_gamepads(&model, list, n);
    launcher_close_gamepads();

    start("auto", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    press(SDL_CONTROLLER_BUTTON_A, true);
    input_frame(-1, true);
    EXPECT_EQ(guest_poll()[4] & 0x40, 0x40) << "A no longer presses cross on this pad";
    press(SDL_CONTROLLER_BUTTON_A, false);
    press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    input_frame(-1, true);
    auto r = guest_poll();
    EXPECT_EQ(r[4] & 0x40, 0) << "the right shoulder presses cross";
    EXPECT_EQ(r[4] & 0x08, 0) << "and still R1";
    SDL_JoystickClose(j);
}

TEST_F(HostInput, KeyCapturedInTheLauncherDrivesTheGuestPad) {
    launcher_keys_forget();
    LauncherBindingModel model;
    bindings_load_all(&model, (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
    launcher_begin_capture(&model, 6 /* cross */, 0, false);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window);
    e.key.keysym.scancode = SDL_SCANCODE_K;
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_SCANCODE_K);
    SDL_PushEvent(&e);
    SDL_Event got;
    while (SDL_PollEvent(&got)) EXPECT_TRUE(bindings_capture_event(&model, &got));
    EXPECT_STREQ(model.players[0].binds[6][0], "K");

    start("keyboard", 2);
    key(SDL_SCANCODE_X, true);
    input_frame(-1, true);
    EXPECT_EQ(guest_poll()[4] & 0x40, 0x40) << "X no longer presses cross";
    key(SDL_SCANCODE_X, false);
    key(SDL_SCANCODE_K, true);
    input_frame(-1, true);
    EXPECT_EQ(guest_poll()[4] & 0x40, 0) << "K presses cross";
}

// JogCon force feedback: the guest's motor byte (command in the high
// nibble, strength in the low one) becomes constant force or a spring.
struct FfbSeen {
    int updates = 0, stops = 0;
    int32_t constant = 0, spring = 0;
    uint32_t ms = 0;
};
FfbSeen ffb_seen;

TEST_F(HostInput, JogConCommandsBecomeForceFeedback) {
    FeedbackSink sink;
    sink.update = [](void *, const int32_t v[2], uint32_t ms) {
        ++ffb_seen.updates;
        ffb_seen.constant = v[0];
        ffb_seen.spring = v[1];
        ffb_seen.ms = ms;
    };
    sink.stop = [](void *) { ++ffb_seen.stops; };
    input_set_feedback_sink(&sink);
    start("keyboard", 1);
    input_set_jogcon_ffb(true);
    sio_pad_configure(0, PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    std::memcpy(sio_pad.rumble_map, "\x00\x01\xFF\xFF\xFF\xFF", 6);
    const struct {
        uint8_t byte;
        bool invert;
        int32_t constant, spring;
    } cases[] = {
        {0x1F, false, 32767, 0}, {0x1F, true, -32767, 0}, {0x11, false, 2184, 0}, {0x2F, false, -32767, 0},
        {0x2F, true, 32767, 0},  {0x3F, false, 0, 32767}, {0xF8, false, 0, 17475},
    };
    for (const auto &c : cases) {
        input_set_jogcon_ffb_invert(c.invert);
        transaction(0, {0x01, 0x42, 0x00, c.byte, 0x00, 0, 0, 0, 0});
        ffb_seen = {};
        input_update_rumble();
        EXPECT_EQ(ffb_seen.updates, 1) << std::hex << int(c.byte);
        EXPECT_EQ(ffb_seen.constant, c.constant) << std::hex << int(c.byte);
        EXPECT_EQ(ffb_seen.spring, c.spring) << std::hex << int(c.byte);
        EXPECT_EQ(ffb_seen.ms, 120u);
    }
    input_set_jogcon_ffb_invert(false);
    // Command 0 or strength 0: the running effect stops once.
    for (uint8_t byte : {uint8_t(0x00), uint8_t(0x10)}) {
        transaction(0, {0x01, 0x42, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
        input_update_rumble();
        transaction(0, {0x01, 0x42, 0x00, byte, 0x00, 0, 0, 0, 0});
        ffb_seen = {};
        input_update_rumble();
        input_update_rumble();
        EXPECT_EQ(ffb_seen.updates, 0);
        EXPECT_EQ(ffb_seen.stops, 1) << int(byte);
    }
    // Leaving JogCon mode stops the effect in that frame.
    transaction(0, {0x01, 0x42, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
    input_update_rumble();
    sio_pad_configure(0, PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    ffb_seen = {};
    input_update_rumble();
    EXPECT_EQ(ffb_seen.stops, 1);
    EXPECT_EQ(ffb_seen.updates, 0);
    // Switched off by the player: nothing more reaches the wheel.
    sio_pad_configure(0, PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    std::memcpy(sio_pad.rumble_map, "\x00\x01\xFF\xFF\xFF\xFF", 6);
    transaction(0, {0x01, 0x42, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
    input_update_rumble();
    ffb_seen = {};
    input_set_jogcon_ffb(false);
    EXPECT_EQ(ffb_seen.stops, 1);
    input_update_rumble();
    EXPECT_EQ(ffb_seen.updates, 0);
    input_set_feedback_sink(nullptr);
}

TEST_F(HostInput, WheelWithoutHapticsStaysSilentAndIsNotRetried) {
    SDL_Joystick *j = attach_gamepad("Logitech G29 Driving Force Racing Wheel");
    start("auto", 1);
    input_set_jogcon_ffb(true);
    ASSERT_EQ(host_pad.wheel, 1);
    input_frame(-1, true);
    transaction(0, {0x01, 0x42, 0, 0, 0});
    ASSERT_EQ(sio_pad_mode(0), PAD_JOGCON);
    std::memcpy(sio_pad.rumble_map, "\x00\x01\xFF\xFF\xFF\xFF", 6);
    transaction(0, {0x01, 0x42, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
    input_frame(-1, true);
    EXPECT_EQ(host_pad.ffb.open_attempted, 1);
    EXPECT_EQ(host_pad.ffb.haptic, nullptr);  // a virtual wheel has no force feedback
    EXPECT_EQ(host_pad.ffb.playing, 1);       // the command stands; nothing plays it
    input_frame(-1, true);
    EXPECT_EQ(host_pad.ffb.open_attempted, 1);
    input_set_jogcon_ffb(false);
    SDL_JoystickClose(j);
}

// Gamepad shortcut codes on port 1's gamepad: a button or an axis direction
// together with Back, or a set of buttons held at once.
TEST_F(HostInput, ShortcutCodesHoldOnlyWithTheirButtonsAndAxes) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("auto", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    constexpr uint32_t BACK = 1u << SDL_CONTROLLER_BUTTON_BACK, RSTICK = 1u << SDL_CONTROLLER_BUTTON_RIGHTSTICK,
                       DPUP = 1u << SDL_CONTROLLER_BUTTON_DPAD_UP, ALL = (1u << 21) - 1;
    const struct {
        int32_t code;
        uint32_t buttons;
        int16_t axis0;
        bool held;
    } cases[] = {
        {1272, BACK | RSTICK, 0, true},   {1272, RSTICK, 0, false},       {1272, BACK, 0, false},
        {1000, ALL, 0, false},            {12, BACK | DPUP, 0, true},      {12, DPUP, 0, false},
        {101, BACK, 20000, true},         {101, 0, 20000, false},          {101, BACK, 15000, false},
        {100, BACK, -20000, true},        {100, BACK, 20000, false},       {27, ALL, 0, false},
        {0, ALL, 0, false},               {1000 + (1 << 26), ALL, 0, false},
    };
    for (const auto &c : cases) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            SDL_JoystickSetVirtualButton(j, b, (c.buttons >> b) & 1 ? 1 : 0);
        SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, c.axis0);
        SDL_JoystickUpdate();
        EXPECT_EQ(input_binding_held(1, c.code), c.held)
            << "code " << c.code << " buttons 0x" << std::hex << c.buttons << std::dec << " axis " << c.axis0;
    }
    SDL_JoystickClose(j);
}

// The game's direct shortcut: one gamepad button runs the action alone and
// is kept away from the game while it is held.
TEST_F(HostInput, DirectShortcutButtonRunsItsActionAndNeverReachesTheGame) {
    SDL_Joystick *j = attach_gamepad("Virtual Pad");
    start("auto", 2);
    ASSERT_NE(host_pad.gamepad, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_set_direct_shortcut("warp", "leftshoulder"), 0u);
    EXPECT_EQ(input_set_direct_shortcut("fast_forward", "nosuchbutton"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("direct_shortcut 'warp' / button 'leftshoulder' not recognised; ignored"), std::string::npos);
    int action = -1;
    uint32_t code = input_set_direct_shortcut("fast_forward", "leftshoulder", &action);
    EXPECT_EQ(code, 1000u + (1u << 9));
    EXPECT_EQ(action, 2);
    auto set_l1 = [&](bool down) {
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, down ? 1 : 0);
        SDL_JoystickUpdate();
        input_frame(-1, true);
    };
    set_l1(true);
    EXPECT_TRUE(input_binding_held(2, int32_t(code)));
    EXPECT_EQ(guest_poll()[4] & 0x04, 0x04) << "L1 is held back from the game";
    set_l1(false);
    input_direct_shortcuts_reset();  // a new game: no direct shortcut
    set_l1(true);
    EXPECT_FALSE(input_binding_held(2, int32_t(code))) << "without the flag a single button needs Select";
    EXPECT_EQ(guest_poll()[4] & 0x04, 0) << "L1 reaches the game";

    // A direct rewind counts only while rewind is available; a button held
    // when its flag stops counting stays away until released.
    set_l1(false);
    code = input_set_direct_shortcut("rewind", "leftshoulder", &action);
    EXPECT_EQ(action, 0);
    input_set_rewind_available(true);
    set_l1(true);
    EXPECT_TRUE(input_binding_held(0, int32_t(code)));
    EXPECT_EQ(guest_poll()[4] & 0x04, 0x04);
    input_set_rewind_available(false);
    set_l1(true);
    EXPECT_FALSE(input_binding_held(0, int32_t(code)));
    EXPECT_EQ(guest_poll()[4] & 0x04, 0x04) << "still held: still kept away";
    set_l1(false);
    set_l1(true);
    EXPECT_EQ(guest_poll()[4] & 0x04, 0) << "released once, L1 reaches the game again";
    input_direct_shortcuts_reset();
    SDL_JoystickClose(j);
}

}  // namespace
