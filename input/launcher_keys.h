// The launcher's side of keybinds.ini (keyboard keys of the PS1 pad for
// players 1 to 5, two keys per control) and of config.ini's [KeyMap]
// (hotkeys and the keys of the direct shortcuts).
#pragma once
#include <cstdint>
#include <string>

struct LauncherBindingModel;

constexpr int LAUNCHER_KEY_PLAYERS = 5;

// Control names in the launcher's order, shared with input.ini.
extern const char *const launcher_control_names[24];

// 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
int key_code_from_name(const std::string &text);
// "None" for 0 or a code without a name, "Mouse1".."Mouse5", else the SDL
// scancode name.
std::string launcher_key_file_name(int code);

void launcher_keys_defaults();
// Reads [player1]..[player5]; returns how many lines bound a control that
// only the PS1 pad has. Lines whose key name SDL does not know are
// reported on stderr with the file and line.
int launcher_keys_parse(const std::string &path);
int launcher_keys_parse_text(const std::string &path, const std::string &text);
// Loads the table once per process (later calls do nothing).
void launcher_keys_load(const std::string &path);
// Forgets the loaded table (the next use loads again).
void launcher_keys_forget();
int launcher_keys_get(const std::string &path, int player, int control, int slot);
void launcher_keys_set(const std::string &path, int player, int control, int slot, int code);
void launcher_keys_reset_player(const std::string &path, int player);
void launcher_keys_save(const std::string &path);
bool launcher_keys_write(const std::string &path);

// Hotkeys: [KeyMap] key and default text of action 0..19.
const char *launcher_hotkey_key(int action);
const char *launcher_hotkey_default(int action);
const char *launcher_shortcut_name(int shortcut);
void hotkeys_load(LauncherBindingModel *model);
void hotkey_set(LauncherBindingModel *model, int action, int32_t keycode, uint32_t modifiers);
void shortcut_key_set(LauncherBindingModel *model, int shortcut, int scancode);
// The default key (scancode) of direct shortcut 0..3 ("psx"), 0 for others.
int launcher_shortcut_default_key(int shortcut);

// Paths the launcher's edits use (set by bindings_load_all).
extern std::string launcher_config_path;   // config.ini
extern std::string launcher_binding_path;  // keybinds.ini
