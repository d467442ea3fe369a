// Keyboard (and mouse-button) bindings of the PS1 pad: keybinds.ini with
// five players, 24 controls each and two keys per control.
#pragma once
#include <cstdint>
#include <string>

constexpr int KEYBIND_PLAYERS = 5;
constexpr int KEYBIND_ROWS = 24;
constexpr int32_t KEYCODE_MOUSE1 = 513;
constexpr int32_t KEYCODE_MOUSE5 = 517;

struct KeyRow {
    const char *name;
    uint16_t mask;  // bits of the active-low button word; 0 for stick rows
};
extern const KeyRow keybind_rows[KEYBIND_ROWS];

// Primary and secondary codes, [player 0..4][row].
extern int32_t keybind_primary[KEYBIND_PLAYERS][KEYBIND_ROWS];
extern int32_t keybind_secondary[KEYBIND_PLAYERS][KEYBIND_ROWS];

void input_keybinds_reset_defaults();
// `path` is the executable's path or its folder; keybinds.ini lies there.
// Parses it, or writes it from the tables when it cannot be opened.
void input_keybinds_load(const std::string &path);
// The file the load above uses for `path`.
std::string input_keybinds_path(const std::string &path);
// Reads a keybinds.ini; a file that is not a readable regular file of a
// sane size, and every value that names no key, is reported on stderr.
// `say_loaded` false leaves out the "[Keybinds] Loaded" line on stdout (for
// --help, whose stdout is its text alone).
void input_keybinds_parse(const std::string &file, bool say_loaded = true);
void input_keybinds_parse_text(const std::string &file, const std::string &text, bool say_loaded = true);
// Writes the tables (replaced atomically). False with a reason on failure.
bool input_keybinds_write(const std::string &file, std::string *error = nullptr);
int32_t input_key_code_from_name(const std::string &text);
std::string input_key_code_name(int32_t code);

// Mouse button mask as SDL reports it (bit 0 left .. bit 4 side 2); the host
// sets it each frame, tests set it directly.
extern uint32_t input_mouse_buttons;

uint16_t input_keyboard_pad_buttons(const uint8_t *state, int player);
void input_keyboard_pad_sticks(const uint8_t *state, int player, uint8_t sticks[4]);
bool input_keyboard_dpad_held(const uint8_t *state, int player);
bool input_key_code_held(const uint8_t *state, int32_t code, int player_index);
// A row of player 1..5 is held when its primary or its secondary key is.
bool input_keyboard_binding_held(const uint8_t *state, int player, int row);
int32_t input_keyboard_binding_code(int player, int row, bool secondary);
void input_key_suppress(int player, int32_t code);
void input_key_unsuppress(int player, int32_t code);
bool input_key_suppressed(int player, int32_t code);
void input_keyboard_state_filtered(const uint8_t *state, uint8_t out[512]);
