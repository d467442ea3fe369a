// Host hotkeys: the fourteen actions and their built-in default bindings,
// used until the input mapping installs the bindings of config.ini.
#pragma once
#include <cstdint>

enum HostHotkey : int {
    kHotkeyFullscreen = 0, kHotkeyTurbo = 1, kHotkeyVolumeUp = 2, kHotkeyVolumeDown = 3, kHotkeyDisplayPerf = 4,
    kHotkeyRewind = 5, kHotkeySaveStateMenu = 6, kHotkeyScanlines = 7, kHotkeyTurboToggle = 8,
    kHotkeyCaptureMark = 9, kHotkeyOpenLauncher = 10, kHotkeyQuickSave = 11, kHotkeyQuickLoad = 12,
    kHotkeyAnalogMode = 13, kHotkeyCount = 14
};

// The action's name as config.ini's KeyMap section spells it.
const char *host_hotkey_name(int action);

// A key event (SDL key code, scan code, modifier state) against the
// built-in default bindings: the key code, or a positive scan code, equal,
// and the Ctrl, Alt and Shift groups agreeing exactly.
int host_hotkey_default_matches(int action, int32_t key_code, int32_t scan_code, uint32_t modifiers);
// A binding's scan code held in a 512-entry keyboard state, modifiers agreeing.
int host_hotkey_default_held(int action, const uint8_t *keys, uint32_t modifiers);

// Puts the default bindings into the core's service table; the input
// mapping replaces them with its own when it installs.
void host_hotkeys_install_defaults();

// The save-state slot picker's toggle (opens it, or closes it when open;
// `key_code` is the key that opened it, 0 for the pad shortcut): the
// save-state picker's own toggle; while null the shortcuts say that save
// states are unavailable.
extern void (*host_state_menu_toggle)(int key_code);
// The SaveStateMenu key or the pad shortcut: the picker toggled.
void host_state_menu_shortcut(int key_code);
// Once per frame with a window: the rewind and save-state-menu pad
// shortcuts. The picker toggles on the frame the save-state-menu binding
// becomes held; rewind, which this system does not have, lets the mouse go.
void host_pad_shortcuts_poll();
