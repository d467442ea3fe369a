// The window's event pump, the hotkeys and the fast-forward controls.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "base/record.h"
#include "core/machine/services.h"
#include "host/disc_select.h"
#include "host/frame_hook.h"
#include "host/hotkeys.h"
#include "host/media_menu.h"
#include "host/osd.h"
#include "host/shutdown.h"
#include "host/window.h"
#include "present/pacing.h"
#include "present/sw_present.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/pad.h"
#include "state/menu.h"
#include "state/state.h"

namespace {

// What the hotkeys and the fast-forward controls keep between frames: the
// latched fast forward, the scanline switch and its strength, and the
// fast-forward buttons as they were at the last poll. Main thread only;
// host_events_reset starts it over.
struct HostEventsState {
    int fast_forward_latched = 0;
    uint8_t scanlines_on = 0;
    float scanline_strength = 0.5f;
    int previous_hold = 0;
    int previous_toggle = 0;
};
HostEventsState host_events;

}  // namespace

int &host_fast_forward_latched = host_events.fast_forward_latched;
uint8_t &host_scanlines_on = host_events.scanlines_on;
float &host_scanline_strength = host_events.scanline_strength;

void host_events_reset() { record_reset(host_events); }

namespace {

bool matches(int action, const SDL_KeyboardEvent &k) {
    return core_services.input_hotkey_matches(action, int32_t(k.keysym.sym), int32_t(k.keysym.scancode),
                                              uint32_t(k.keysym.mod)) != 0;
}

[[noreturn]] void window_closed() {
    std::printf("quorvanix: window closed\n");
    host_exit_orderly("sdl_window_close");
}

void toggle_fullscreen() {
    int target = host_fullscreen_state.mode != 0 ? 0 : (host_fullscreen_preferred ? host_fullscreen_preferred : 1);
    if (host_set_fullscreen_mode(host_window, &host_fullscreen_state, target) != 0) {
        host_osd_toast("Fullscreen change failed", 1500);
        return;
    }
    present_vsync_apply();
    present_log_cadence();
    host_osd_toast(target ? "Fullscreen" : "Windowed", 1500);
}

void key_down(const SDL_KeyboardEvent &k) {
    const bool repeat = k.repeat != 0;
    // Keys reach this handler only while the slot picker is closed.
    if (!repeat && host_window_focused() && matches(kHotkeyAnalogMode, k)) {
        input_analog_mode_request(-1);
        return;
    }
    // The disc Game menu of a multi-disc game; otherwise the key goes on.
    if (!repeat && matches(kHotkeyOpenLauncher, k) && !state_menu_is_open() && host_media_open_game_menu()) return;
    // There is no rewind: its key only lets the mouse go.
    if (!repeat && matches(kHotkeyRewind, k)) {
        input_mouse_release();
        return;
    }
    if (!repeat && matches(kHotkeySaveStateMenu, k)) {
        state_menu_toggle(int(k.keysym.sym));
        return;
    }
    if (k.keysym.sym == SDLK_c && (k.keysym.mod & KMOD_CTRL)) {
        // Repeats included: the drive's re-insert, and the toast says how it went.
        const int result = host_media_select_disc(0, kMediaHotkeyReinsert);
        host_osd_toast(result == 0 ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
        return;
    }
    if (!repeat) {
        bool save = matches(kHotkeyQuickSave, k), load = matches(kHotkeyQuickLoad, k);
        if (save && load) {
            host_osd_toast("Quick save/load bindings conflict", 2000);
            return;
        }
        if (save || load) {
            state_slot_request(STATE_QUICK_SLOT, save ? 1 : 0);
            return;
        }
        if (matches(kHotkeyTurboToggle, k)) {
            host_fast_forward_toggle();
            return;
        }
        if (matches(kHotkeyCaptureMark, k)) {
            host_osd_toast("Capture mark needs a debug-tools build", 2000);
            return;
        }
        if (matches(kHotkeyDisplayPerf, k)) {
            host_fps_readout_toggle();
            return;
        }
        if (matches(kHotkeyScanlines, k)) {
            host_scanlines_on = host_scanlines_on ? 0 : 1;
            char text[48];
            std::snprintf(text, sizeof text, "Scanlines %s", host_scanlines_on ? "on" : "off");
            host_osd_toast(text, 1200);
            return;
        }
    }
    if (matches(kHotkeyVolumeUp, k)) {
        core_services.audio_set_volume(host_volume_step(5));
        return;
    }
    if (matches(kHotkeyVolumeDown, k)) {
        core_services.audio_set_volume(host_volume_step(-5));
        return;
    }
    if (!repeat && matches(kHotkeyFullscreen, k)) toggle_fullscreen();
}

// A key while the slot picker is open.
void menu_key(const SDL_KeyboardEvent &k) {
    const SDL_Keycode sym = k.keysym.sym;
    // The picker acts on presses, never on a key's repeats; the key that
    // opened it acts again only after it was let go.
    if (k.repeat || (sym != 0 && sym == state_menu_open_key())) return;
    if (sym == SDLK_ESCAPE || sym == SDLK_BACKSPACE || matches(kHotkeySaveStateMenu, k)) {
        state_menu_close();
        return;
    }
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
        state_menu_activate((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
        return;
    case SDLK_l:
        state_menu_activate(0);
        return;
    case SDLK_s:
        state_menu_activate(1);
        return;
    case SDLK_0:
        state_menu_select(9);
        return;
    case SDLK_MINUS:
        state_menu_select(10);
        return;
    case SDLK_EQUALS:
        state_menu_select(11);
        return;
    case SDLK_LEFT:
    case SDLK_UP:
        state_menu_set_pending_direction(-1);
        return;
    case SDLK_RIGHT:
    case SDLK_DOWN:
        state_menu_set_pending_direction(1);
        return;
    default:
        if (sym >= SDLK_1 && sym <= SDLK_9) state_menu_select(int(sym - SDLK_1));
        return;
    }
}

// What the picker reads each poll: port 1 as the bindings give it, the
// gamepad's left stick, the picker's own pad binding, and the arrow keys
// held.
void menu_input(StateMenuInput *in) {
    core_services.input_update_pads(-1);
    in->buttons = sio_pad1_buttons();
    if (SDL_GameController *pad = input_host_gamepad())
        in->stick_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    in->binding = core_services.input_binding_held(1, host_frame_settings.save_state_menu_pad) != 0;
    if (const uint8_t *keys = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(nullptr) : nullptr) {
        in->prev_key = keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_UP];
        in->next_key = keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_DOWN];
    }
}

}  // namespace

namespace {

// One pass over the host's event queue: the input layer sees each event
// first, closing and pad hot-plug are handled here, and key presses go to
// `on_key`. The pass ends early when `keep_going` says so after an event.
void pump_events(void (*on_key)(const SDL_KeyboardEvent &), bool (*keep_going)()) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (core_services.input_host_event(&e)) continue;
        switch (e.type) {
        case SDL_QUIT:
            window_closed();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) window_closed();
            break;
        case SDL_CONTROLLERDEVICEADDED:
            core_services.input_refresh_port_device();
            break;
        case SDL_CONTROLLERDEVICEREMOVED: {
            // Only port 1's own gamepad going away concerns the port; another
            // controller leaving keeps the pad exactly as the game set it.
            SDL_GameController *pad = input_host_gamepad();
            if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == e.cdevice.which) {
                input_gamepad_close_p1();
                core_services.input_refresh_port_device();
            }
            break;
        }
        case SDL_KEYDOWN:
            on_key(e.key);
            break;
        case SDL_KEYUP:
            // Letting go of the key that opened the picker frees it to act.
            if (state_menu_is_open()) state_menu_key_released(int(e.key.keysym.sym));
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            // The gamepad's mode button switches analog and digital like
            // the AnalogMode key, outside the picker only.
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_MISC1 && host_window_focused() && !state_menu_is_open())
                input_analog_mode_request(e.cbutton.which);
            break;
        default:
            break;
        }
        if (!keep_going()) return;
    }
}

}  // namespace

void host_state_menu_pump() {
    state_menu_set_input_source(menu_input);
    pump_events(menu_key, []() -> bool { return state_menu_is_open(); });
}

bool host_poll_events() {
    // Keys after the one that opened the picker are the picker's.
    pump_events(key_down, []() -> bool { return !state_menu_is_open(); });
    return true;
}

void host_fast_forward_toggle() {
    host_fast_forward_latched = host_fast_forward_latched ? 0 : 1;
    if (!host_fast_forward_latched) {
        host_osd_toast("Fast forward: off", 900);
        return;
    }
    double speed = present_fast_forward_speed();
    char text[40];
    if (speed < 0.0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", speed);
    host_osd_toast(text, 900);
}

void host_fast_forward_poll() {
    int toggle = core_services.input_binding_held(3, host_frame_settings.fast_forward_toggle_pad) ? 1 : 0;
    int hold = 0;
    if (host_window_focused() && SDL_WasInit(SDL_INIT_VIDEO)) {
        // Keys still held from starting the mouse capture do not count.
        uint8_t keys[512];
        input_keyboard_state_filtered(SDL_GetKeyboardState(nullptr), keys);
        hold = core_services.input_hotkey_held(kHotkeyTurbo, keys, uint32_t(SDL_GetModState())) ? 1 : 0;
    }
    if (!hold) hold = core_services.input_binding_held(2, host_frame_settings.fast_forward_pad) ? 1 : 0;
    if (host_frame_settings.fast_forward_toggle_mode && hold && !host_events.previous_hold && !toggle)
        host_fast_forward_toggle();
    else if (toggle && !host_events.previous_toggle)
        host_fast_forward_toggle();
    host_events.previous_hold = hold;
    host_events.previous_toggle = toggle;
}
