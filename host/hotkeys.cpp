// Built-in default hotkey bindings.
#include "host/hotkeys.h"

#include <SDL.h>

#include "core/machine/services.h"
#include "host/frame_hook.h"
#include "host/osd.h"
#include "input/hooks.h"
#include "state/menu.h"

namespace {

// Left and right keys share one bit, and the bits combine: Ctrl with Shift is 1 | 4 = 5, which
// equals neither a Ctrl nor a Shift binding.
enum : uint32_t { kCtrl = 1, kAlt = 2, kShift = 4 };

struct Binding {
    int32_t key;
    int32_t scan;
    uint32_t groups;
};

// The first `count` bindings are in use; an action with a count of 0, such as Rewind, matches no
// key.
struct Action {
    const char *name;
    Binding bindings[2];
    int count;
};

// Indexed directly by HostHotkey, so the rows must stay in the order of that enum.
const Action kActions[kHotkeyCount] = {
    {"Fullscreen", {{SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt}, {SDLK_f, SDL_SCANCODE_F, kCtrl}}, 2},
    {"Turbo", {{SDLK_TAB, SDL_SCANCODE_TAB, 0}}, 1},
    {"VolumeUp", {{SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0}}, 1},
    {"VolumeDown", {{SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0}}, 1},
    {"DisplayPerf", {{SDLK_f, SDL_SCANCODE_F, 0}}, 1},
    {"Rewind", {}, 0},
    {"SaveStateMenu", {{SDLK_F7, SDL_SCANCODE_F7, 0}}, 1},
    {"Scanlines", {{SDLK_F6, SDL_SCANCODE_F6, 0}}, 1},
    {"TurboToggle", {{SDLK_F9, SDL_SCANCODE_F9, 0}}, 1},
    {"CaptureMark", {{SDLK_m, SDL_SCANCODE_M, kCtrl}}, 1},
    {"OpenLauncher", {{SDLK_l, SDL_SCANCODE_L, kCtrl}, {SDLK_F10, SDL_SCANCODE_F10, 0}}, 2},
    {"QuickSave", {{SDLK_F5, SDL_SCANCODE_F5, 0}}, 1},
    {"QuickLoad", {{SDLK_F5, SDL_SCANCODE_F5, kShift}}, 1},
    {"AnalogMode", {{SDLK_F3, SDL_SCANCODE_F3, 0}}, 1},
};

// Drops every modifier outside the three groups, so Caps Lock or Num Lock being on does not stop a
// binding from matching.
uint32_t groups_of(uint32_t mods) {
    uint32_t g = 0;
    if (mods & KMOD_CTRL) g |= kCtrl;
    if (mods & KMOD_ALT) g |= kAlt;
    if (mods & KMOD_SHIFT) g |= kShift;
    return g;
}

}  // namespace

const char *host_hotkey_name(int action) {
    return action >= 0 && action < kHotkeyCount ? kActions[action].name : "";
}

int host_hotkey_default_matches(int action, int32_t key_code, int32_t scan_code, uint32_t modifiers) {
    if (action < 0 || action >= kHotkeyCount) return 0;
    uint32_t g = groups_of(modifiers);
    const Action &a = kActions[action];
    for (int i = 0; i < a.count; i++) {
        const Binding &b = a.bindings[i];
        // A scan code of 0 is SDL's unknown key and must not count as a match. With Shift+F5 the
        // key fits both QuickSave and QuickLoad, but the groups are 4, so QuickLoad alone matches.
        bool key = b.key == key_code || (scan_code > 0 && b.scan == scan_code);
        if (key && b.groups == g) return 1;
    }
    return 0;
}

int host_hotkey_default_held(int action, const uint8_t *keys, uint32_t modifiers) {
    if (action < 0 || action >= kHotkeyCount || !keys) return 0;
    uint32_t g = groups_of(modifiers);
    const Action &a = kActions[action];
    for (int i = 0; i < a.count; i++) {
        const Binding &b = a.bindings[i];
        // The bound of 512 keeps the index inside the keyboard state the caller passes, which must
        // have that many entries.
        if (b.scan > 0 && b.scan < 512 && keys[b.scan] && b.groups == g) return 1;
    }
    return 0;
}

void host_hotkeys_install_defaults() {
    core_services.input_hotkey_matches = host_hotkey_default_matches;
    core_services.input_hotkey_held = host_hotkey_default_held;
}

void (*host_state_menu_toggle)(int key_code) = state_menu_toggle;

namespace {
// The bindings' state at the last poll. Comparing against it makes a held button act once, on the
// frame it goes down, and again only after a release.
int save_menu_was_held = 0;
int rewind_was_held = 0;
}  // namespace

void host_state_menu_shortcut(int key_code) {
    if (host_state_menu_toggle) host_state_menu_toggle(key_code);
    else host_osd_toast("Save states are unavailable in this build", 1500);
}

void host_pad_shortcuts_poll() {
    // Rewind is not part of this system: its binding only lets the mouse go.
    int rewind = core_services.input_binding_held(0, host_frame_settings.rewind_pad) ? 1 : 0;
    if (rewind && !rewind_was_held) input_mouse_release();
    rewind_was_held = rewind;
    int held = core_services.input_binding_held(1, host_frame_settings.save_state_menu_pad) ? 1 : 0;
    // Key code 0 tells the picker that no keyboard key opened it.
    if (held && !save_menu_was_held) host_state_menu_shortcut(0);
    save_menu_was_held = held;
}
