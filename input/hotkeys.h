// Hotkeys from the [KeyMap] section of config.ini (14 actions, up to four
// key bindings each) and the gamepad shortcut codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum HotkeyAction : int {
    HK_FULLSCREEN, HK_TURBO, HK_VOLUME_UP, HK_VOLUME_DOWN, HK_DISPLAY_PERF, HK_REWIND, HK_SAVE_STATE_MENU,
    HK_SCANLINES, HK_TURBO_TOGGLE, HK_CAPTURE_MARK, HK_OPEN_LAUNCHER, HK_QUICK_SAVE, HK_QUICK_LOAD, HK_ANALOG_MODE,
    HK_COUNT
};

struct HotkeyBinding {
    uint32_t key, scancode, mods;
};

struct HotkeyEntry {
    HotkeyBinding bindings[4];
    int count;
    int configured;
};

extern HotkeyEntry input_hotkeys[HK_COUNT];

void input_keymap_load(const char *config_ini);
void host_keymap(int action, const std::string &text);
int input_hotkey_action_index(const std::string &name);
const char *input_hotkey_action_name(int action);
void input_hotkey_add(int action, uint32_t key, uint32_t scancode, uint32_t mods);
void input_hotkey_defaults();
bool input_hotkey_matches(int action, uint32_t key, uint32_t scancode, uint32_t mods);
bool input_hotkey_held(int action, const uint8_t *state, uint32_t mods);
const char *input_hotkey_label(int action, char *out, size_t size);
// The [KeyMap] text of an action's bindings ("Ctrl+F, Alt+Return"), "None"
// when it has none.
std::string input_hotkey_text(int action);
// Key bindings two actions of the table share, one line each:
// "F8 is bound to both DisplayPerf and Rewind".
std::vector<std::string> input_hotkey_clashes();
// What --help tells of the keys: player 1's pad on the keyboard and every
// hotkey with its bindings from the tables as loaded (the defaults before a
// config.ini or keybinds.ini is read), then the keys that cannot be
// rebound; one "  name  keys  what it does" line each.
std::string input_keys_help();
// Rewrites config.ini's [KeyMap] section from the table, keeping every
// other line (replaced atomically).
bool input_keymap_write(const std::string &config_ini, std::string *error = nullptr);

// Gamepad shortcut codes: 0 rewind, 1 save-state menu, 2 fast forward,
// 3 fast-forward toggle.
bool input_binding_held(int action, int32_t code);
// The game's one-button shortcut: action "rewind", "save_state_menu",
// "fast_forward" or "fast_forward_toggle" on one gamepad button (SDL name).
// Returns the action's code 1000 + (1 << button) and the action index, or
// 0 with a line on stderr when either name is not recognised. That button
// alone then triggers the action and never reaches the game.
uint32_t input_set_direct_shortcut(const std::string &action, const std::string &button, int *action_index = nullptr);
bool input_direct_shortcut_flag(int action);
// Clears every direct-shortcut flag and the mask (each game start).
void input_direct_shortcuts_reset();
// Whether rewind can run (the shell says); a direct rewind button counts
// only then.
void input_set_rewind_available(bool on);
void input_update_shortcut_buttons();
extern uint32_t input_shortcut_mask;
