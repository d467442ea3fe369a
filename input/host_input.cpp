// Per-frame host input: the pad frame of port 1 from the keyboard bindings
// and the gamepad profile, its mode, hot-plug and recovery, rumble.
#include "input/host_input.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "input/gamepad.h"
#include "input/hooks.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/pad.h"
#include "base/env_switch.h"

// Builds one pad frame for port 1 per emulated frame and hands it to the emulated serial pad
// through the sio_pad calls. input_host_start loads the settings into host_pad, input_handle_event
// gathers keys, mouse motion and hot-plug between frames, and input_frame then polls devices,
// updates the pad and drives rumble. In input_update_pads a scripted word comes first, then the
// host layer, the mouse, a mod source and finally the local devices, with a mod transform
// rewriting the last two. Button words are active low, so inputs are merged with a bitwise AND.
HostPad host_pad;

namespace {

bool started = false;
bool (*blocked_query)() = nullptr;
bool (*replay_query)() = nullptr;
bool (*start_watch_query)() = nullptr;
void (*toast_sink)(const char *, int) = nullptr;
int menu_grab = 0;
int lock_mode = 0;
// Minus one here and in the next two means the environment has not been read yet; the first use
// stores the answer, so later changes of the variable have no effect.
int dev_input = -1;
int rumble_trace = -1;
int hold_ports = -1;
uint32_t hold_words[2] = {0xFFFF, 0xFFFF};
bool pad2_driven = false;
uint32_t last_recovery_ms = 0;
// Port device cache for the refresh.
struct {
    // Describes the device the port was last set up for. It is valid only while the user controls
    // the mode, so in the other cases each refresh configures the pad again.
    bool valid = false;
    uint32_t kind = 0;
    uint8_t wheel = 0;
    int32_t instance = -1;
} device_cache;

void toast(const char *text) { input_toast(text, 1500); }

// Keys as the events handed to us say, merged with SDL's own state: events
// pushed into the queue (by tests, or by tools that inject them) do not
// change SDL's keyboard state, yet are key presses all the same.
uint8_t event_keys[512];
uint8_t merged_keys[512];
uint32_t event_mouse_buttons = 0;  // SDL button mask from the events handed to us
int32_t mouse_dx = 0, mouse_dy = 0;  // host motion since the last frame

// The result is the shared merged_keys array, refilled by the next call. SDL's own array is read
// only up to the length it reports.
const uint8_t *keyboard_state() {
    int n = 0;
    const uint8_t *s = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(&n) : nullptr;
    for (int i = 0; i < 512; ++i) merged_keys[i] = uint8_t((s && i < n && s[i]) || event_keys[i]);
    return merged_keys;
}

// The post-menu guard's deadlines in SDL milliseconds (0: no guard).
uint32_t guard_hard = 0, guard_soft = 0;

bool blocked_now() {
    // Testing guard_hard first skips the key and gamepad scan when no guard is set. The call also
    // ends an expired guard.
    if (guard_hard && input_post_menu_guard_holds(SDL_GetTicks(), input_any_input_held(keyboard_state())))
        return true;
    return blocked_query && blocked_query();
}

const DeviceProfile &host_profile() { return input_find_device_profile(host_pad); }


// Every connected gamepad for developer input, opened on first use.
template <typename Fn>
void each_dev_gamepad(Fn fn) {
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        // A pad that is already open is found by its instance id, so calling this every frame does
        // not add references.
        SDL_GameController *g = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!g) g = SDL_GameControllerOpen(i);
        if (!g) continue;
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        fn(g, input_find_device_profile_by_name(guid));
    }
}

}  // namespace

uint16_t input_device_buttons(int port, bool analog) {
    if (port != 0) return 0xFFFF;
    if (host_pad.kind == HOST_DEVICE_GAMEPAD)
        return input_gamepad_buttons(host_profile(), host_pad.gamepad, analog, host_pad.deadzone, input_shortcut_mask);
    if (host_pad.kind == HOST_DEVICE_KEYBOARD) return input_keyboard_pad_buttons(keyboard_state(), 1);
    return 0xFFFF;
}

void input_device_sticks(int port, uint8_t s[4]) {
    s[0] = s[1] = s[2] = s[3] = 0x80;
    if (port != 0) return;
    if (host_pad.kind == HOST_DEVICE_GAMEPAD) input_gamepad_sticks(host_profile(), host_pad.gamepad, host_pad.deadzone, s);
    else if (host_pad.kind == HOST_DEVICE_KEYBOARD) input_keyboard_pad_sticks(keyboard_state(), 1, s);
}

const DeviceProfile &input_find_device_profile(const HostPad &pad) { return input_find_device_profile_by_name(pad.name); }

bool input_dev_input_enabled() {
    if (dev_input < 0) {
        const char *v = env_raw("PSX_DEV_INPUT");
        std::string t = v ? host_to_lower(host_trim(v)) : "";
        dev_input = (t == "1" || t == "true" || t == "yes" || t == "on") ? 1 : 0;
    }
    return dev_input == 1;
}

void input_toast(const char *text, int ms) {
    if (toast_sink) toast_sink(text, ms);
    else std::printf("quorvanix: %s\n", text);
}

void input_set_blocked_query(bool (*blocked)()) { blocked_query = blocked; }
void input_set_replay_query(bool (*replaying)()) { replay_query = replaying; }
void input_set_start_watch_query(bool (*watching)()) { start_watch_query = watching; }

// Started at 1000 ms, the guard holds input back until 1090 in any case, and until 1700 while
// something is held, so the press that closed the menu does not reach the game.
void input_post_menu_guard_start(uint32_t now_ms) {
    guard_hard = now_ms + 700;
    guard_soft = now_ms + 90;
    if (!guard_hard) guard_hard = 1;  // 0 means no guard
}

void input_post_menu_guard_start_now() { input_post_menu_guard_start(SDL_GetTicks()); }

bool input_post_menu_guard_now() {
    return guard_hard && input_post_menu_guard_holds(SDL_GetTicks(), input_any_input_held(keyboard_state()));
}

// The differences are taken as signed numbers, so the deadlines also work across the wrap of the
// 32-bit tick count. With deadlines 1090 and 1700, time 1050 holds, 1200 holds only if any_held is
// set, and 1700 clears both deadlines and returns false.
bool input_post_menu_guard_holds(uint32_t now_ms, bool any_held) {
    if (!guard_hard) return false;
    if (int32_t(now_ms - guard_hard) < 0) return int32_t(now_ms - guard_soft) < 0 || any_held;
    guard_hard = guard_soft = 0;
    return false;
}

// Null keys skip the keyboard part. Return, keypad Enter, Space and L count even when no pad
// control is bound to them. On gamepads only buttons count, not sticks or triggers.
bool input_any_input_held(const uint8_t *keys) {
    if (keys) {
        if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
            return true;
        if (input_keyboard_pad_buttons(keys, 1) != 0xFFFF) return true;
    }
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return false;
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // Opening an already open gamepad only takes another reference.
        SDL_GameController *g = SDL_GameControllerOpen(i);
        if (!g) continue;
        bool held = false;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 26 && !held; ++b)
            held = SDL_GameControllerGetButton(g, SDL_GameControllerButton(b)) != 0;
        // Gives back the reference taken above, so the port's own gamepad stays open.
        SDL_GameControllerClose(g);
        if (held) return true;
    }
    return false;
}
void input_hook_set_menu_grab(int on) { menu_grab = on ? 1 : 0; }
bool input_hook_menu_grab() { return menu_grab != 0; }
void input_set_toast_sink(void (*t)(const char *, int)) { toast_sink = t; }
bool input_host_started() { return started; }
SDL_GameController *input_host_gamepad() { return host_pad.gamepad; }

// The user may toggle the mode only when nothing else decides it: a lock, a wheel, the mouse, a
// mod extension, a replay or a start watch each take it away.
bool input_port_mode_user_controlled(int port) {
    return port == 0 && !lock_mode && !host_pad.wheel && host_pad.kind != HOST_DEVICE_MOUSE &&
           !mod_controller_policy_installed() && !mod_controller_source_present(0) && mod_pad_transform_mode(0) < 0 &&
           !(replay_query && replay_query()) && !(start_watch_query && start_watch_query());
}

// Sets whether port 1 is connected and whether it is a DualShock, and returns the starting mode, 1
// for analog or 2 for digital. A user-controlled pad starts digital. force_connect plugs the pad
// in for developer input when no device is configured.
int input_apply_port_config(int port, int force_connect) {
    if (port != 0) return 2;
    int cfg = host_pad.mode;
    bool user = input_port_mode_user_controlled(0);
    bool policy = mod_controller_policy_installed();
    int result = user ? 2 : policy ? mod_controller_policy_initial_mode() : cfg;
    sio_pad_set_connected(0, (host_pad.kind != HOST_DEVICE_NONE || force_connect) ? 1 : 0);
    // Without a policy, only a pad fixed to digital is no DualShock: mode 2 with the lock set and
    // no wheel gives 0, while mode 2 under user control gives 1.
    if (policy) sio_pad_set_dualshock(0, mod_controller_policy_dualshock() ? 1 : 0);
    else sio_pad_set_dualshock(0, (user || host_pad.wheel || cfg != 2) ? 1 : 0);
    return result;
}

namespace {
// Whether a left stick lies outside a radial deadzone.
bool left_stick_outside(SDL_GameController *g, int32_t deadzone) {
    // The distance counts, not the single axes: x 3000 and y 4000 give 5000, which is outside a
    // deadzone of 4500. Doubles are used because two squares of -32768 add up to 2147483648, one
    // more than a 32-bit int holds.
    const double x = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > double(deadzone);
}
}  // namespace

bool input_stick_moved() {
    if (host_pad.kind == HOST_DEVICE_GAMEPAD && host_pad.gamepad &&
        left_stick_outside(host_pad.gamepad, host_pad.deadzone > 0 ? host_pad.deadzone : input_global_deadzone))
        return true;
    bool moved = false;
    if (input_dev_input_enabled())
        each_dev_gamepad([&](SDL_GameController *g, const DeviceProfile &) {
            moved = moved || left_stick_outside(g, input_global_deadzone);
        });
    return moved;
}

bool input_dpad_held(int player) {
    if (host_pad.kind == HOST_DEVICE_GAMEPAD && host_pad.gamepad &&
        input_gamepad_dpad_held(host_profile(), host_pad.gamepad, host_pad.deadzone))
        return true;
    bool held = false;
    if (input_dev_input_enabled())
        each_dev_gamepad([&](SDL_GameController *g, const DeviceProfile &p) {
            held = held || input_gamepad_dpad_held(p, g, input_global_deadzone);
        });
    return held || input_keyboard_dpad_held(keyboard_state(), player);
}

// Returns false, with a neutral frame marked not valid, when the port has no device and developer
// input is off. A blocked frame is neutral but still valid and carries its mode, so holding input
// back does not change the pad's type. force_sticks reads the sticks even for a digital pad.
bool input_build_pad_frame(int port, PadFrame *out, bool blocked, bool force_sticks) {
    if (!out) return false;
    bool neutral = blocked || input_hook_menu_grab();
    *out = PadFrame{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    bool dev = input_dev_input_enabled() && port == 0;
    if (port != 0 || (host_pad.kind == HOST_DEVICE_NONE && !dev)) return false;
    bool connected = host_pad.kind != HOST_DEVICE_NONE;
    int e;
    // Under user control the emulated pad's live mode counts, since the game can change it, and a
    // pad in config mode is treated as analog. Otherwise the configured mode stands.
    if (input_port_mode_user_controlled(port)) e = (sio_pad_mode(0) == PAD_ANALOG || sio_pad_config_mode(0)) ? 1 : 2;
    else e = host_pad.mode;
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    bool wheel = host_pad.wheel != 0;
    bool policy = mod_controller_policy_installed();
    if (e == 1 || wheel || policy || force_sticks) input_device_sticks(port, s);
    int r = e;
    // The policy is asked while input is blocked too, because a neutral frame also needs a mode.
    // It gets a button word of its own, as the final word depends on the mode.
    if (policy) {
        const uint8_t *keys = keyboard_state();
        uint16_t b0 = connected ? input_device_buttons(port, true) : 0xFFFF;
        // Active-low words merge by AND: 0xFFF7 from the gamepad and 0xFFEF from the keyboard give
        // 0xFFE7, with both buttons pressed.
        b0 &= input_keyboard_pad_buttons(keys, port + 1);
        r = input_mod_controller_policy(port, port + 1, e, b0, s, input_stick_moved(), input_dpad_held(port + 1));
    }
    uint8_t mode = wheel ? PAD_JOGCON : (r == 1 ? PAD_ANALOG : PAD_DIGITAL);
    if (!neutral) {
        bool analog = r == 1 || wheel || force_sticks;
        uint16_t b = connected ? input_device_buttons(port, analog) : 0xFFFF;
        const uint8_t *keys = keyboard_state();
        b &= input_keyboard_pad_buttons(keys, port + 1);
        if (dev) each_dev_gamepad([&](SDL_GameController *g, const DeviceProfile &p) {
            b &= input_gamepad_buttons(p, g, analog, input_global_deadzone, 0);
        });
        if (r == 1 || force_sticks) {
            input_keyboard_pad_sticks(keys, port + 1, s);
            if (dev) each_dev_gamepad([&](SDL_GameController *g, const DeviceProfile &) {
                for (int stick = 0; stick < 2; ++stick) {
                    uint8_t x, y;
                    input_stick_deadzone(SDL_GameControllerGetAxis(g, SDL_GameControllerAxis(stick * 2)),
                                         SDL_GameControllerGetAxis(g, SDL_GameControllerAxis(stick * 2 + 1)),
                                         input_global_deadzone, input_anti_deadzone, &x, &y);
                    // Only a stick outside its deadzone overwrites the value, so an idle developer
                    // pad does not centre a stick that another device holds; among several moved
                    // pads the last one wins. Axes 0 and 1 are the left stick, 2 and 3 the right.
                    if (x != 0x80 || y != 0x80) s[stick * 2] = x, s[stick * 2 + 1] = y;
                }
            });
        }
        bool keep_sticks = r == 1 || wheel || force_sticks;
        out->buttons = b;
        out->lx = keep_sticks ? s[0] : 0x80;
        out->ly = keep_sticks ? s[1] : 0x80;
        out->rx = keep_sticks ? s[2] : 0x80;
        out->ry = keep_sticks ? s[3] : 0x80;
        // The grab was off on entry, so this catches one that began during the calls above.
        if (input_hook_menu_grab()) neutral = true;
    }
    if (neutral) *out = PadFrame{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    out->mode = mode;
    out->valid = 1;
    return true;
}

namespace {
InputPadFrameObserver frame_observer = nullptr;

// Applies a frame of the pad update and tells the observer.
void apply_update_frame(const PadFrame &f, bool keep_mode) {
    input_apply_pad_frame(0, f, keep_mode);
    if (frame_observer) frame_observer(0, f);
}
}  // namespace

void input_set_pad_frame_observer(InputPadFrameObserver observer) { frame_observer = observer; }

void input_apply_pad_frame(int port, const PadFrame &f, bool keep_mode) {
    sio_pad_set_buttons(port, f.buttons);
    // A NeGcon frame reuses the stick bytes: lx is the twist, rx button I, ry button II and ly
    // button L, the packing input_update_pads uses for a transform's output.
    if (f.mode == PAD_NEGCON) {
        sio_pad_set_axes(port, f.lx, 0x80, 0x80, 0x80);
        sio_pad_set_negcon_buttons(port, f.rx, f.ry, f.ly);
    } else {
        sio_pad_set_axes(port, f.lx, f.ly, f.rx, f.ry);
        // Zeroed so that analog button values of an earlier NeGcon frame do not linger.
        sio_pad_set_negcon_buttons(port, 0, 0, 0);
    }
    // keep_mode leaves the mode to the game and the user's toggle; a mode above 3 is requested as
    // 0.
    if (!keep_mode) sio_pad_request_mode(port, f.mode > 3 ? 0 : f.mode);
}

namespace {
// Whether the left stick was last set from a scripted word (the d-pad moved
// onto it in analog mode): the script's end must centre it again, since no
// device may be there to move it back.
bool script_moved_stick = false;

void centre_stick_after_script() {
    if (!script_moved_stick) return;
    script_moved_stick = false;
    sio_pad_set_axes(0, 0x80, 0x80, 0x80, 0x80);
}
}  // namespace

void input_apply_pad1_buttons(uint16_t word) {
    sio_pad_set_buttons(0, word);
    int m = host_pad.kind == HOST_DEVICE_NONE && input_dev_input_enabled() ? 1 : host_pad.mode;
    const uint8_t centre[4] = {0x80, 0x80, 0x80, 0x80};
    m = input_mod_controller_policy(0, 1, m, word, centre, false, (word & 0x00F0) != 0x00F0);
    uint8_t x = 0x80, y = 0x80;
    if (m == 1) {
        // Analog mode mirrors the d-pad on the left stick: word 0xFFDF has right pressed and gives
        // x 255, y 0x80. Right wins over left and down over up when both are pressed.
        x = !(word & 0x20) ? 255 : !(word & 0x80) ? 0 : 0x80;
        y = !(word & 0x40) ? 255 : !(word & 0x10) ? 0 : 0x80;
    }
    sio_pad_set_axes(0, x, y, 0x80, 0x80);
    script_moved_stick = true;
    sio_pad_request_mode(0, host_pad.wheel ? PAD_JOGCON : m == 1 ? PAD_ANALOG : PAD_DIGITAL);
}

namespace {
// The PlayStation mouse: left and right buttons and the motion since the
// last frame; neutral (and the motion dropped) while input is held back.
void update_mouse() {
    if (sio_pad_mode(0) != PAD_MOUSE) sio_pad_set_mouse(0, 1);
    uint16_t w = 0xFFFF;
    if (!blocked_now() && !input_hook_menu_grab()) {
        // A click that captured the mouse is not a press for the game.
        if (input_key_code_held(nullptr, KEYCODE_MOUSE1, 0)) w &= uint16_t(~0x0800);
        if (input_key_code_held(nullptr, KEYCODE_MOUSE1 + 2, 0)) w &= uint16_t(~0x0400);
        sio_mouse_add_motion(0, mouse_dx, mouse_dy);
    }
    mouse_dx = mouse_dy = 0;
    sio_pad_set_buttons(0, w);
}
}  // namespace

namespace {
// The PlayStation mouse wants the host mouse captured; a release drops the
// motion and buttons gathered so far.
void ps_mouse_clear(void *) {
    mouse_dx = mouse_dy = 0;
    event_mouse_buttons = 0;
}
const MouseCaptureSink ps_mouse_sink = [] {
    MouseCaptureSink k;
    k.clear = ps_mouse_clear;
    return k;
}();
void sync_mouse_sink() { input_mouse_install_sink(host_pad.kind == HOST_DEVICE_MOUSE ? &ps_mouse_sink : nullptr); }
}  // namespace

namespace {
InputHostLayer host_layer;

// The layer's frame on port 1; false while the layer is off.
bool apply_host_layer() {
    if (!host_layer.active) return false;
    // The current pad mode goes into the frame and keep_mode is set, so the layer changes buttons
    // and sticks but not the pad type.
    const PadFrame f{host_layer.buttons, host_layer.axes[0], host_layer.axes[1], host_layer.axes[2],
                     host_layer.axes[3], uint8_t(sio_pad_mode(0)), 1};
    apply_update_frame(f, true);
    return true;
}
}  // namespace

void input_host_layer_set(const InputHostLayer &layer) { host_layer = layer; }
const InputHostLayer &input_host_layer() { return host_layer; }

// A negative scripted value means no script. A script, the host layer and the mouse each end the
// update, so the mod source and transform do not run for them.
void input_update_pads(int32_t scripted) {
    if (scripted >= 0) {
        input_mouse_release();
        input_apply_pad1_buttons(uint16_t(scripted));
        return;
    }
    centre_stick_after_script();
    if (apply_host_layer()) return;
    if (host_pad.kind == HOST_DEVICE_MOUSE) {
        update_mouse();
        return;
    }
    bool blocked = blocked_now() || input_hook_menu_grab();
    PadFrame f;
    bool from_source = false;
    ModSourceState st;
    bool removed = false;
    if (mod_controller_source_poll(0, &st, &removed)) {
        if (removed) {
            // The source may have changed the connected and DualShock state, so both are set again
            // from the port's own configuration before one neutral frame is applied.
            int m = input_apply_port_config(0, input_dev_input_enabled() ? 1 : 0);
            f = PadFrame{0xFFFF, 0x80, 0x80, 0x80, 0x80, uint8_t(m == 1 ? PAD_ANALOG : PAD_DIGITAL), 1};
            input_mouse_release();
            apply_update_frame(f, input_port_mode_user_controlled(0));
            return;
        }
        PadFrame local;
        bool l = input_build_pad_frame(0, &local, blocked, false);
        // Buttons pressed on the source or on the local device both reach the game; the sticks
        // come from the source alone.
        f.buttons = uint16_t(st.buttons & (l ? local.buttons : 0xFFFF));
        f.lx = uint8_t(st.lx), f.ly = uint8_t(st.ly), f.rx = uint8_t(st.rx), f.ry = uint8_t(st.ry);
        if (!mod_controller_source_active(0)) {
            f.mode = st.analog ? PAD_ANALOG : PAD_DIGITAL;
            f.valid = 0;
            sio_pad_set_connected(0, 0);
        } else {
            f.valid = 1;
            // A digital state gives mode 2, and the test below needs both an analog state and mode
            // 1, so a policy cannot make it analog. Without a policy r equals c: an analog state
            // with host_pad.mode 2 then ends up digital with centred sticks.
            int c = st.analog ? host_pad.mode : 2;
            int r = input_mod_controller_policy(0, 1, c, f.buttons, &f.lx, input_stick_moved(), input_dpad_held(1));
            if (!st.analog || r != 1) {
                f.mode = PAD_DIGITAL;
                f.lx = f.ly = f.rx = f.ry = 0x80;
            } else {
                f.mode = PAD_ANALOG;
            }
            if (blocked) f.buttons = 0xFFFF, f.lx = f.ly = f.rx = f.ry = 0x80;
            sio_pad_set_connected(0, 1);
            sio_pad_set_dualshock(0, mod_controller_policy_installed() ? mod_controller_policy_dualshock()
                                                                       : c != 2 ? 1 : 0);
        }
        from_source = true;
    } else if (!input_build_pad_frame(0, &f, blocked, false)) {
        input_mouse_release();
        return;
    }
    // An installed pad transform rewrites the finished frame. It is told the
    // real stick positions of a digital pad and the analog triggers.
    ModTransformFrame tf = {44, 0, f.buttons, f.lx, f.ly, f.rx, f.ry, f.mode, 0, 0, 0};
    const ModTransformOutput def = {40, f.buttons, f.mode, f.lx, f.ly, f.rx, f.ry, 0, 0, 0};
    if (mod_pad_transform_mode(0) >= 0) {
        PadFrame raw;
        // Built a second time with force_sticks, since the first pass centred the sticks of a
        // digital pad. A source's frame is not rebuilt, as that would replace it with local input.
        if (f.mode == PAD_DIGITAL && !from_source && !blocked && input_build_pad_frame(0, &raw, false, true)) {
            tf.buttons = raw.buttons;
            tf.lx = raw.lx, tf.ly = raw.ly, tf.rx = raw.rx, tf.ry = raw.ry;
        }
        if (host_pad.kind == HOST_DEVICE_GAMEPAD && host_pad.gamepad) {
            tf.flags = MOD_FRAME_GAMEPAD;
            if (SDL_GameControllerHasAxis(host_pad.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
                tf.flags |= MOD_FRAME_LEFT_TRIGGER;
                tf.left_trigger = host_axis_to_byte(SDL_GameControllerGetAxis(host_pad.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
            }
            if (SDL_GameControllerHasAxis(host_pad.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
                tf.flags |= MOD_FRAME_RIGHT_TRIGGER;
                tf.right_trigger =
                    host_axis_to_byte(SDL_GameControllerGetAxis(host_pad.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
            }
        }
        if (from_source) tf.flags |= MOD_FRAME_FROM_SOURCE;
        if (blocked) tf.left_trigger = tf.right_trigger = 0;
    }
    ModTransformOutput out;
    // Called even with no transform installed, because a removed one still owes one neutral frame.
    if (mod_pad_transform_apply(0, &tf, &def, &out)) {
        // Held-back input overrides the transform, yet its pad type is kept, so the game does not
        // see the pad change.
        if (blocked) out.buttons = 0xFFFF, out.lx = out.ly = out.rx = out.ry = 128, out.negcon_i = out.negcon_ii = out.negcon_l = 0;
        f.buttons = uint16_t(out.buttons);
        f.mode = uint8_t(out.type);
        if (out.type == PAD_NEGCON) f.lx = uint8_t(out.lx), f.ly = uint8_t(out.negcon_l), f.rx = uint8_t(out.negcon_i), f.ry = uint8_t(out.negcon_ii);
        else if (out.type == PAD_DIGITAL) f.lx = f.ly = f.rx = f.ry = 0x80;
        else f.lx = uint8_t(out.lx), f.ly = uint8_t(out.ly), f.rx = uint8_t(out.rx), f.ry = uint8_t(out.ry);
    }
    // Nothing for a pointing device while input is held back or the pad is
    // a NeGcon.
    if (blocked || f.mode == PAD_NEGCON) input_mouse_release();
    apply_update_frame(f, input_port_mode_user_controlled(0));
}

void input_set_pad2_buttons(int32_t word) {
    // The serial port has a pad on port 1 only; a port-2 word is accepted
    // and has no effect on the guest.
    if (word >= 0) pad2_driven = true;
    else pad2_driven = false;
}

void input_apply_hold_pads() {
    if (hold_ports < 0) {
        hold_ports = 0;
        if (const char *v = env_raw("PSX_HOLD_PADS")) {
            unsigned a = 0xFFFF, b = 0xFFFF;
            // The words are hexadecimal: "FFF7" gives n 1 and holds bit 0x0008 on the first port,
            // "FFF7,FFEF" gives 2 and sets both. Empty text makes sscanf return a negative number,
            // which counts as no ports.
            int n = std::sscanf(v, "%x,%x", &a, &b);
            hold_ports = n < 0 ? 0 : n;
            hold_words[0] = a & 0xFFFF;
            hold_words[1] = b & 0xFFFF;
            if (hold_ports > 0) std::printf("quorvanix: PSX_HOLD_PADS %d port(s)\n", hold_ports);
        }
    }
    // Runs after the pad update, so the held words replace the buttons set there.
    for (int p = 0; p < hold_ports && p < 2; ++p) sio_pad_set_buttons(p, uint16_t(hold_words[p]));
}

void input_update_rumble() {
    if (rumble_trace < 0) {
        rumble_trace = env_switch_on_now("PSX_RUMBLE_TRACE", EnvSwitch::OptIn) ? 1 : 0;
    }
    input_update_jogcon_ffb(0, &host_pad, rumble_trace != 0);
    uint8_t small = 0, large = 0;
    sio_pad_motor_values(0, &small, &large);
    HostPad &h = host_pad;
    bool changed = !(h.rumble_valid && small == h.last_small && large == h.last_large);
    if (h.gamepad) {
        // While a motor runs the command is sent again each frame, because each one lasts 100 ms;
        // rumble thus ends by itself if frames stop. A change to zero sends one stop, and a first
        // frame with both motors off sends nothing.
        if (small || large || (changed && h.rumble_valid)) {
            // Multiplying by 257 spreads a byte over 16 bits: 128 gives 32896 and 255 gives 65535.
            // The small motor is only on or off.
            uint16_t lo = uint16_t(large * 257);
            uint16_t hi = small ? 0xFFFF : 0;
            uint32_t ms = (small || large) ? 100 : 0;
            if (SDL_GameControllerRumble(h.gamepad, lo, hi, ms) != 0 && !h.rumble_rejected) {
                std::fprintf(stderr, "quorvanix runtime: controller for slot %d rejected rumble: %s\n", 1,
                             SDL_GetError());
                h.rumble_rejected = 1;
            }
        }
        if (rumble_trace && changed) std::printf("quorvanix rumble: slot=%d small=%u large=%u\n", 1, small, large);
    } else if (rumble_trace && changed) {
        std::printf("quorvanix rumble: slot=%d small=%u large=%u host=none\n", 1, small, large);
    }
    h.last_small = small;
    h.last_large = large;
    h.rumble_valid = 1;
}

// Text other than the known words is kept in name as the GUID of the wanted gamepad; "auto",
// "gamepad" and "controller" leave the name empty, so the first one found will do. Case and outer
// blanks do not matter.
void input_parse_device_mode(HostPad *pad, const std::string &text, int mode) {
    if (!pad) return;
    pad->mode = mode;
    pad->name[0] = '\0';
    std::string t = host_trim(text);
    std::string l = host_to_lower(t);
    if (l.empty() || l == "none") pad->kind = HOST_DEVICE_NONE;
    else if (l == "keyboard") pad->kind = HOST_DEVICE_KEYBOARD;
    else if (l == "mouse") pad->kind = HOST_DEVICE_MOUSE;
    else {
        pad->kind = HOST_DEVICE_GAMEPAD;
        if (l != "auto" && l != "gamepad" && l != "controller") std::snprintf(pad->name, sizeof pad->name, "%s", t.c_str());
    }
}

// Does nothing when a gamepad is already open, so each refresh may call it. The instance used
// before is preferred, then the first with the wanted GUID, then the first gamepad at all. If the
// wanted GUID is not plugged in, another gamepad is therefore opened and its GUID takes over the
// name.
void input_gamepad_open_for_slot(HostPad *pad, int slot) {
    if (!pad || pad->kind != HOST_DEVICE_GAMEPAD || pad->gamepad || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    int preferred = -1, by_name = -1, first = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        int32_t inst = SDL_JoystickGetDeviceInstanceID(i);
        if (inst == pad->preferred_instance && (pad->name[0] == '\0' || host_to_lower(pad->name) == guid)) {
            preferred = i;
            break;
        }
        if (by_name < 0 && pad->name[0] && host_to_lower(pad->name) == guid) by_name = i;
        if (first < 0) first = i;
    }
    int choice = preferred >= 0 ? preferred : by_name >= 0 ? by_name : first;
    if (choice < 0) return;
    SDL_GameController *g = SDL_GameControllerOpen(choice);
    if (!g) return;
    pad->gamepad = g;
    SDL_Joystick *j = SDL_GameControllerGetJoystick(g);
    pad->instance = j ? SDL_JoystickInstanceID(j) : -1;
    // Outlives input_gamepad_close, so that reopening prefers the same device.
    pad->preferred_instance = pad->instance;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(choice), pad->name, sizeof pad->name);
    const char *n = SDL_GameControllerName(g);
    pad->wheel = host_is_wheel_name(n) ? 1 : 0;
    std::printf("quorvanix runtime: opened controller for slot %d (instance %d): %s\n", slot + 1, pad->instance,
                n && *n ? n : "(unnamed)");
    if (pad->wheel)
        std::printf("quorvanix runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot + 1);
    pad->rumble_valid = 0;
    pad->rumble_rejected = 0;
}

// Force feedback and rumble are stopped while the device is still open. The name and
// preferred_instance are left as they are for the next open.
void input_gamepad_close(HostPad *pad) {
    if (!pad || !pad->gamepad) return;
    input_ffb_close(&pad->ffb);
    pad->ffb.open_attempted = 0;
    pad->ffb.last_packed = 0;
    if (pad->last_small || pad->last_large) SDL_GameControllerRumble(pad->gamepad, 0, 0, 0);
    SDL_GameControllerClose(pad->gamepad);
    pad->gamepad = nullptr;
    pad->instance = -1;
    pad->last_small = pad->last_large = 0;
    pad->rumble_valid = 0;
    pad->wheel = 0;
}

void input_gamepad_close_p1() { input_gamepad_close(&host_pad); }

void input_rumble_stop() {
    HostPad &h = host_pad;
    if (h.gamepad && (h.last_small || h.last_large)) SDL_GameControllerRumble(h.gamepad, 0, 0, 0);
    h.last_small = h.last_large = 0;
    h.rumble_valid = 0;
}

// Closes a gamepad that no longer fits, opens one if needed and then sets up the emulated pad. It
// runs at the start and after a gamepad is plugged in, unplugged or found detached.
void input_refresh_port_device() {
    HostPad &h = host_pad;
    input_mouse_release();
    sync_mouse_sink();
    if (h.gamepad) {
        char guid[40] = {};
        SDL_Joystick *j = SDL_GameControllerGetJoystick(h.gamepad);
        if (j) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
        // After an open the name holds that pad's GUID, so a difference means another device has
        // been chosen since.
        if (h.kind != HOST_DEVICE_GAMEPAD || !SDL_GameControllerGetAttached(h.gamepad) ||
            (h.name[0] && guid[0] && host_to_lower(h.name) != guid))
            input_gamepad_close(&h);
    }
    if (h.kind == HOST_DEVICE_GAMEPAD) input_gamepad_open_for_slot(&h, 0);
    // A self-check replay sets the pad's mode from its recorded frames.
    if (replay_query && replay_query()) return;
    bool user = input_port_mode_user_controlled(0);
    // Nothing that matters to the port has changed, for example when a second gamepad is plugged
    // in, so the pad is not reset again.
    if (user && device_cache.valid && device_cache.kind == h.kind && device_cache.wheel == h.wheel &&
        device_cache.instance == h.instance)
        return;
    device_cache.valid = user;
    device_cache.kind = h.kind;
    device_cache.wheel = h.wheel;
    device_cache.instance = h.instance;
    int m = input_apply_port_config(0, input_dev_input_enabled() ? 1 : 0);
    if (h.kind == HOST_DEVICE_MOUSE) {
        sio_pad_set_mouse(0, 1);
    } else if (user) {
        sio_pad_reset(0);
    } else {
        const int transform = mod_pad_transform_mode(0);
        uint8_t mode = h.wheel ? PAD_JOGCON : m == 1 ? PAD_ANALOG : PAD_DIGITAL;
        if (transform >= 0 && transform <= 3) mode = uint8_t(transform);
        // input_apply_port_config may have cleared the DualShock flag for a configured mode 2,
        // while a transform can still ask for one of these types.
        if (mode == PAD_ANALOG || mode == PAD_JOGCON) sio_pad_set_dualshock(0, 1);
        sio_pad_configure(0, mode, 0x80, 0x80, 0x80, 0x80);
    }
}

bool input_start_held(int port) {
    if (port != 0) return false;
    // Bit 0x0008 is Start and reads 0 while pressed. The gamepad branch asks for the physical
    // button, not the one the profile maps.
    if (host_pad.kind == HOST_DEVICE_KEYBOARD) return !(input_keyboard_pad_buttons(keyboard_state(), 1) & 0x0008);
    if (host_pad.kind == HOST_DEVICE_GAMEPAD && host_pad.gamepad)
        return SDL_GameControllerGetButton(host_pad.gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
    return false;
}

bool input_analog_mode_toast(int port) {
    if (port != 0 || !input_port_mode_user_controlled(0) || !sio_pad_connected(0) || blocked_now()) return false;
    bool analog_now = sio_pad_mode(0) == PAD_ANALOG;
    if (!sio_pad_request_analog_toggle(0)) {
        toast("Controller mode is locked by the game");
        return false;
    }
    toast(analog_now ? "Digital mode requested" : "Analog mode requested");
    return true;
}

bool input_analog_mode_request(int32_t gamepad_instance) {
    // A negative instance skips the device check; otherwise only the gamepad open on port 1 may
    // toggle the mode, so another pad's button has no effect.
    if (gamepad_instance >= 0 && (!host_pad.gamepad || gamepad_instance != host_pad.instance)) return false;
    return input_analog_mode_toast(0);
}

// Call this before SDL's joystick subsystem starts, since hints that choose its drivers are read
// then.
void input_sdl_hints() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHint("SDL_JOYSTICK_ENHANCED_REPORTS", "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
}

// Bindings and profiles are loaded first. The pad is then configured for the chosen kind, and
// input_refresh_port_device at the end opens the gamepad and adjusts the port to it. Any mode
// other than 2 becomes 1.
void input_host_start(const InputStartup &s) {
    input_ini_load(s.exe_dir);
    input_keymap_load(s.config_ini.empty() ? nullptr : s.config_ini.c_str());
    input_parse_device_mode(&host_pad, s.device, s.mode == 2 ? 2 : 1);
    // Clamped to the positive range of an SDL axis: -5 becomes 0 and 40000 becomes 32767.
    host_pad.deadzone = s.deadzone < 0 ? 0 : s.deadzone > 32767 ? 32767 : s.deadzone;
    input_global_deadzone = host_pad.deadzone;
    input_anti_deadzone = s.anti_deadzone < 0 ? 0 : s.anti_deadzone > 32767 ? 32767 : s.anti_deadzone;
    lock_mode = s.lock_mode;
    input_set_jogcon_ffb_invert(s.jogcon_ffb_invert != 0);
    input_set_jogcon_ffb(s.jogcon_ffb != 0);
    // Makes the refresh at the end set up the port even when the device is the same as in an
    // earlier run.
    device_cache.valid = false;
    started = true;
    int m = input_apply_port_config(0, input_dev_input_enabled() ? 1 : 0);
    if (host_pad.kind == HOST_DEVICE_MOUSE) sio_pad_set_mouse(0, 1);
    else if (input_port_mode_user_controlled(0)) sio_pad_reset(0);
    else sio_pad_configure(0, m == 1 ? PAD_ANALOG : PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    input_refresh_port_device();
}

void input_host_stop() {
    input_mouse_install_sink(nullptr);
    input_gamepad_close_p1();
    std::memset(event_keys, 0, sizeof event_keys);
    event_mouse_buttons = 0;
    mouse_dx = mouse_dy = 0;
    started = false;
}

// Returns the index of the matched hotkey action, or -1 when the event asks for none.
int input_handle_event(const SDL_Event *ev, bool focused) {
    (void)focused;  // the shell decides whether a focused-only action applies
    if (!ev) return -1;
    switch (ev->type) {
    // Before input_host_start (or after its stop) the port's device and
    // profiles are not this run's: a pad plugged in then is taken at the
    // start, with the profile the start loads.
    case SDL_CONTROLLERDEVICEADDED:
        if (started) input_refresh_port_device();
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // For a removal, which is the instance id, so unplugging another gamepad leaves the port
        // alone.
        if (started && host_pad.gamepad && ev->cdevice.which == host_pad.instance) {
            input_gamepad_close(&host_pad);
            input_refresh_port_device();
        }
        break;
    case SDL_WINDOWEVENT:
        // The release of a key let go in another window does not arrive here, so without this the
        // key would stay pressed.
        if (ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            std::memset(event_keys, 0, sizeof event_keys);
            event_mouse_buttons = 0;
        }
        break;
    case SDL_KEYDOWN: {
        if (ev->key.keysym.scancode > 0 && ev->key.keysym.scancode < 512) event_keys[ev->key.keysym.scancode] = 1;
        if (input_key_suppressed(1, ev->key.keysym.scancode)) return -1;
        uint32_t mods = uint32_t(ev->key.keysym.mod);
        for (int a = 0; a < HK_COUNT; ++a) {
            if (!input_hotkey_matches(a, uint32_t(ev->key.keysym.sym), uint32_t(ev->key.keysym.scancode), mods))
                continue;
            // Key repeat acts only for the volume; other actions would fire again while the key is
            // held. The first match in index order is returned.
            if (ev->key.repeat && a != HK_VOLUME_UP && a != HK_VOLUME_DOWN) continue;
            return a;
        }
        break;
    }
    case SDL_KEYUP:
        if (ev->key.keysym.scancode > 0 && ev->key.keysym.scancode < 512) event_keys[ev->key.keysym.scancode] = 0;
        input_key_unsuppress(1, ev->key.keysym.scancode);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (ev->button.button >= 1 && ev->button.button <= 5) event_mouse_buttons |= 1u << (ev->button.button - 1);
        break;
    case SDL_MOUSEBUTTONUP:
        if (ev->button.button >= 1 && ev->button.button <= 5) {
            event_mouse_buttons &= ~(1u << (ev->button.button - 1));
            input_key_unsuppress(1, 512 + ev->button.button);
        }
        break;
    case SDL_MOUSEMOTION:
        if (host_pad.kind == HOST_DEVICE_MOUSE) {
            mouse_dx += ev->motion.xrel;
            mouse_dy += ev->motion.yrel;
        }
        break;
    default: break;
    }
    return -1;
}

void input_frame(int32_t scripted, bool focused) {
    input_update_shortcut_buttons();
    input_frame_pads(scripted, focused);
    input_set_pad2_buttons(-1);
    input_apply_hold_pads();
    input_update_rumble();
}

void input_frame_pads(int32_t scripted, bool focused) {
    (void)focused;
    // Has to come before the pad update, or the mod source's cached answer from the last frame
    // would be used again.
    mod_controller_source_new_frame();
    input_mouse_buttons =
        ((SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0) | event_mouse_buttons) & 0x1F;
    HostPad &h = host_pad;
    if (h.kind == HOST_DEVICE_GAMEPAD) {
        if (h.gamepad && !SDL_GameControllerGetAttached(h.gamepad)) {
            std::fprintf(stderr, "quorvanix input: detached controller slot=%d instance=%d; recovering\n", 1, h.instance);
            // The re-open attempts that follow keep their 500 ms spacing
            // from this one.
            const uint32_t now = SDL_GetTicks();
            last_recovery_ms = now ? now : 1;
            input_refresh_port_device();
        } else if (!h.gamepad) {
            uint32_t now = SDL_GetTicks();
            // Tries at most twice a second: after an attempt at 1000 ms the next comes at 1500 or
            // later. The signed difference stays right when the tick count wraps.
            if (int32_t(now - last_recovery_ms) >= 500 || last_recovery_ms == 0) {
                last_recovery_ms = now ? now : 1;
                input_refresh_port_device();
            }
        }
    }
    input_update_pads(scripted);
}

void input_frame_headless(int32_t scripted, int32_t scripted2) {
    mod_controller_source_new_frame();
    // No devices to poll: a script's word, or nothing held. Port 2 has no
    // pad, so releasing port 1 releases both.
    if (scripted >= 0) {
        input_apply_pad1_buttons(uint16_t(scripted));
    } else {
        centre_stick_after_script();
        if (!apply_host_layer()) sio_pad_set_buttons(0, 0xFFFF);
    }
    input_set_pad2_buttons(scripted2);
    input_apply_hold_pads();
    if (rumble_trace < 0) {
        rumble_trace = env_switch_on_now("PSX_RUMBLE_TRACE", EnvSwitch::OptIn) ? 1 : 0;
    }
    if (rumble_trace) input_update_rumble();
}
