// Binding capture: while the controller, hotkey or shortcut page waits for
// an input, every event passes here first; the next suitable key, mouse
// button, gamepad button or axis becomes the binding.
#include <SDL2/SDL.h>

#include <cstring>
#include <strings.h>

#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "input/launcher_kinds.h"
#include "input/runtime_kinds.h"

namespace {

// SDL axis values run from -32768 to 32767, so an axis must travel about 61% of its range to
// count. This keeps stick drift and light touches from becoming bindings.
constexpr int AXIS_THRESHOLD = 20000;

// Ends a successful capture or a clear. During a map-all run it moves on to the next control and
// capture stays on.
void finish(LauncherBindingModel *m) {
    if (m->map_all) launcher_map_all_next(m);
    else launcher_end_capture(m);
}

bool two_key_kind(const LauncherBindingModel *m) { return m->runtime && m->runtime->keys_per_control == 2; }

// The gamepad whose events count for the current player (launcher id,
// 0 when none).
int accepted_gamepad(const LauncherBindingModel *m) {
    // A player index outside 0 to 7 falls back to the first player, which keeps the array access
    // in range.
    const LauncherPlayer &p = m->players[m->current_player < 0 || m->current_player > 7 ? 0 : m->current_player];
    // A gamepad already tied to the player wins. Otherwise the saved identity is looked up among
    // the connected pads, ignoring case, and the first match is taken.
    if (p.joystick_id) return p.joystick_id;
    if (p.device_kind != LAUNCHER_DEVICE_GAMEPAD || !p.identity[0]) return 0;
    LauncherGamepad list[LAUNCHER_MAX_GAMEPADS];
    int n = launcher_list_gamepads(list, LAUNCHER_MAX_GAMEPADS);
    for (int i = 0; i < n; ++i)
        if (strcasecmp(list[i].identity, p.identity) == 0) return list[i].joystick_id;
    return 0;
}

int event_pad(const SDL_Event *e) {
    // Launcher ids are SDL's instance ids plus one, which leaves 0 free to mean no gamepad.
    if (e->type == SDL_CONTROLLERAXISMOTION) return e->caxis.which + 1;
    return e->cbutton.which + 1;
}

bool pad_event(const SDL_Event *e) {
    return e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_CONTROLLERBUTTONUP ||
           e->type == SDL_CONTROLLERAXISMOTION;
}

void shortcut_pad(LauncherBindingModel *m, const SDL_Event *e) {
    if (e->type == SDL_CONTROLLERBUTTONDOWN) {
        int button = e->cbutton.button;
        uint32_t mask = launcher_gamepad_buttons_held(e->cbutton.which + 1);
        // Adds the button of this event whether or not the held state has it yet. Buttons 0 and 4
        // together give mask 17 and code 1017.
        if (button < 32) mask |= 1u << button;
        int code;
        if (__builtin_popcount(mask) >= 2) {
            code = 1000 + int(mask);
        } else {
            // Select pressed alone is passed over and capture goes on, so it can be held as the
            // first part of a combination.
            if (std::strcmp(launcher_pad_button_label(button), "select") == 0) return;
            code = launcher_shortcut_button_code(m, m->capture_target, button);
        }
        launcher_store_captured_pad(m, code);
        launcher_end_capture(m);
    } else if (e->type == SDL_CONTROLLERAXISMOTION) {
        int v = e->caxis.value;
        if (v > -AXIS_THRESHOLD && v < AXIS_THRESHOLD) return;
        // Each axis has two codes, negative then positive: axis 1 gives 102 and 103.
        launcher_store_captured_pad(m, 100 + 2 * e->caxis.axis + (v > 0 ? 1 : 0));
        launcher_end_capture(m);
    }
}

void binding_pad(LauncherBindingModel *m, const SDL_Event *e) {
    if (!pad_event(e)) return;
    bool psx = launcher_is_psx(m);
    int accepted = accepted_gamepad(m);
    int from = event_pad(e);
    // "psx" and kinds B and F take only the player's own gamepad (none
    // counts without one); other kinds take any while none is known.
    const RuntimeKind kind = m->runtime ? runtime_kind_of(m->runtime->platform_key) : RUNTIME_GENERIC;
    const bool own_pad_only = psx || kind == RUNTIME_KIND_B || kind == RUNTIME_KIND_F;
    if (own_pad_only || accepted) {
        if (!accepted || from != accepted) return;
    }
    // Ignores the pad until it is idle, so a button still held from before is not taken as the
    // binding. The event that finds it idle is used up too.
    if (m->wait_for_release) {
        if (launcher_gamepad_idle(from)) m->wait_for_release = 0;
        return;
    }
    int player = m->current_player + 1, target = m->capture_target;
    bool managed = m->host_managed_bindings && !psx;
    if (e->type == SDL_CONTROLLERBUTTONDOWN) {
        int b = e->cbutton.button;
        if (psx) {
            bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
            if (target >= 0 && target <= 3) {
                // SDL numbers the D-pad up, down, left, right in a row, so target 2 accepts just
                // left. Targets outside 0 to 3 refuse the D-pad.
                if (b != SDL_CONTROLLER_BUTTON_DPAD_UP + target) return;
            } else if (dpad) {
                return;
            }
        }
        // Stored one higher because code 0 clears the binding: button 0 becomes 1.
        if (managed) launcher_store_captured_pad(m, b + 1);
        else bindings_set_pad_slot(m, player, target, m->capture_slot, 1, b, 0);
        finish(m);
    } else if (e->type == SDL_CONTROLLERAXISMOTION) {
        int v = e->caxis.value, axis = e->caxis.axis;
        if (v > -AXIS_THRESHOLD && v < AXIS_THRESHOLD) return;
        // The four stick axes are accepted for targets 16 to 23 alone. The trigger axes come after
        // them in SDL's order and are not held back here.
        if (psx && axis <= SDL_CONTROLLER_AXIS_RIGHTY && (target < 16 || target > 23)) return;
        int sign = v < 0 ? -1 : 1;
        if (managed) launcher_store_captured_pad(m, 100 + 2 * axis + (sign > 0 ? 1 : 0));
        else bindings_set_pad_slot(m, player, target, m->capture_slot, 2, axis, sign);
        finish(m);
    }
}

void binding_keyboard(LauncherBindingModel *m, const SDL_Event *e) {
    int player = m->current_player + 1, target = m->capture_target;
    bool psx = launcher_is_psx(m);
    bool managed = m->host_managed_bindings && !psx;
    if (e->type == SDL_MOUSEBUTTONDOWN) {
        int b = e->button.button;
        if (!two_key_kind(m) || !m->accept_mouse_buttons || b < 1 || b > 5) return;
        // SDL scancodes stay below 512, so mouse buttons 1 to 5, stored as 513 to 517, cannot be
        // mistaken for keys.
        bindings_set_key(m, player, target, m->capture_slot, 512 + b);
        finish(m);
        return;
    }
    if (e->type != SDL_KEYDOWN) return;
    // Without this, one key held down would fill control after control in a map-all run.
    if (e->key.repeat && m->map_all) return;
    int sc = e->key.keysym.scancode;
    if (m->shortcut_capture || managed) {
        launcher_store_captured_key(m, sc);
        if (m->shortcut_capture) shortcut_key_set(m, target, sc);
    } else if (two_key_kind(m)) {
        bindings_set_key(m, player, target, m->capture_slot, sc);
    } else {
        bindings_set_key_any_kind(m, player, target, sc);
    }
    finish(m);
}

}  // namespace

// Returns true while a capture is waiting, even for an event that does not fit, so the caller can
// keep it from the page. Escape and Backspace are handled before any binding code, so neither key
// can be bound here.
bool bindings_capture_event(LauncherBindingModel *m, const SDL_Event *e) {
    if (!m || !e) return false;
    if (!m->capture_active && !m->hotkey_capture && !m->camera_capture) return false;
    bool psx = launcher_is_psx(m);
    if (e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_ESCAPE) {
        launcher_end_capture(m);
        launcher_end_hotkey_capture(m);
        launcher_end_camera_capture(m);
        return true;
    }
    if (e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_BACKSPACE) {
        // Repeats are swallowed so that holding Backspace does not clear the following controls
        // during a map-all run.
        if (e->key.repeat) return true;
        if (m->camera_capture) {
            bindings_set_camera_key(m, m->camera_action, 0);
            launcher_end_camera_capture(m);
        } else if (m->hotkey_capture) {
            hotkey_set(m, m->hotkey_index, 0, 0);
            launcher_end_hotkey_capture(m);
        } else if (m->capture_active) {
            int player = m->current_player + 1;
            bool managed = m->host_managed_bindings && !psx;
            if (m->gamepad_capture) {
                if (m->shortcut_capture || managed) launcher_store_captured_pad(m, 0);
                else bindings_set_pad_slot(m, player, m->capture_target, m->capture_slot, 0, 0, 0);
            } else if (m->shortcut_capture || managed) {
                launcher_store_captured_key(m, 0);
                if (m->shortcut_capture) shortcut_key_set(m, m->capture_target, 0);
            } else if (psx) {
                bindings_set_key(m, player, m->capture_target, m->capture_slot, 0);
            } else {
                bindings_set_key_any_kind(m, player, m->capture_target, 0);
            }
            finish(m);
        }
        return true;
    }
    if (m->camera_capture) {
        if (e->type == SDL_KEYDOWN) {
            bindings_set_camera_key(m, m->camera_action, e->key.keysym.scancode);
            launcher_end_camera_capture(m);
        }
        return true;
    }
    if (m->hotkey_capture && !m->capture_active) {
        if (e->type != SDL_KEYDOWN) return true;
        int sc = e->key.keysym.scancode;
        // A modifier alone does not finish the capture. With Ctrl held and then F5 pressed, the F5
        // event brings both the key and the modifier state.
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return true;
        hotkey_set(m, m->hotkey_index, e->key.keysym.sym, e->key.keysym.mod);
        launcher_end_hotkey_capture(m);
        return true;
    }
    if (!m->capture_active) return true;
    if (m->gamepad_capture) {
        if (m->shortcut_capture) shortcut_pad(m, e);
        else binding_pad(m, e);
    } else {
        binding_keyboard(m, e);
    }
    return true;
}
