// Binding files of the launcher's other runtime kinds. The launcher's
// binding operations serve runtimes besides this one ("psx"); each keeps
// its own files, which are read and written here:
//   kind A  "twinpad"   the generic two-player keybinding file, and
//                       config.ini [GamepadMap] lines with per-gamepad
//                       [Controller.<identity>] profiles
//   kind B  "cfgpad"    input.cfg (devices "kb" and "pad") and an input.ini
//                       store of its own layout
//   kind C  "gunpad"    keybinds.ini with four players, a light-gun section
//                       and camera keys
//   kind D  "quadpad"   settings.ini sections "input.p1".."input.p4"
//   kind E  "duokey", "duokey2"  runtime_prefs.ini, two keys per control
//   kind F  "solopad"   the generic keybinding file and an input.ini store
// Every other platform key uses the generic file, like kinds A and F.
// Key codes are those of keybinds.ini (SDL scancodes, 513..517 mouse).
// Every writer replaces its file atomically.
#pragma once
#include <cstdint>
#include <string>

struct PadBindLayout;

enum RuntimeKind : int {
    RUNTIME_PSX = 0, RUNTIME_KIND_A, RUNTIME_KIND_B, RUNTIME_KIND_C, RUNTIME_KIND_D, RUNTIME_KIND_E,
    RUNTIME_KIND_F, RUNTIME_GENERIC
};
RuntimeKind runtime_kind_of(const char *platform_key);

// SDL scancode names plus the short aliases of the generic and kind-C
// files ("enter", "return", "tab", "space", "lshift", "rshift", "lctrl",
// "rctrl", "backslash", "escape", "esc", "backspace", "none", ""); 0 for
// anything else.
int kind_key_code(const std::string &text);

// ---- the generic two-player keybinding file ----
constexpr int GENERIC_PLAYERS = 8;
constexpr int GENERIC_CONTROLS = 16;
extern const char *const generic_control_names[GENERIC_CONTROLS];  // a b x y l r start select up down left right l2 r2 l3 r3
struct GenericKeyTable {
    int codes[GENERIC_PLAYERS][GENERIC_CONTROLS];
    uint8_t had_section[GENERIC_PLAYERS];  // players 3..8: the file had their section
};
extern GenericKeyTable generic_keys;
void generic_keys_defaults(GenericKeyTable *t);
void generic_keys_parse(GenericKeyTable *t, const std::string &text);
std::string generic_keys_text(const GenericKeyTable &t);
// Missing file: the defaults are written. Refused file: defaults, kept.
void generic_keys_load(const std::string &path);
bool generic_keys_write(const std::string &path);
// Page control (up down left right a b x y l r start select, or without x y
// for kind F) to the table's control; -1 when the page has no such control.
int generic_control_of_page(RuntimeKind kind, int page_control);

// ---- kind A: config.ini [GamepadMap] and gamepad profiles ----
constexpr int GAMEPAD_MAP_SLOTS = 12;
extern const char *const gamepad_map_defaults[GAMEPAD_MAP_SLOTS];
// The player's 12 slot names ("Controls" for player 1, "ControlsP%d" for
// 2..8); defaults when the line is missing.
void gamepad_map_read(const std::string &config_path, int player, std::string out[GAMEPAD_MAP_SLOTS]);
bool gamepad_map_write(const std::string &config_path, int player, const std::string slots[GAMEPAD_MAP_SLOTS]);
// The slot of a page control (up down left right a b x y l r start select).
int gamepad_map_slot_of_page(int page_control);
// The name of a captured source (type 1 button, 2 axis with sign), empty
// when kind A cannot bind it (stick axes, a trigger's minus direction).
std::string gamepad_map_source_name(int type, int index, int sign);
// Binds one page control; false (nothing written) for a refused source.
bool gamepad_map_bind(const std::string &config_path, int player, int page_control, int type, int index, int sign);
std::string gamepad_map_display(const std::string &slot);
struct GamepadProfile {
    std::string controls, name;
    int name_custom = 0;
    int deadzone = 10;
};
// [Controller.<identity>] of config.ini; false when there is none.
bool gamepad_profile_read(const std::string &config_path, const std::string &identity, GamepadProfile *out);
// Selecting a gamepad: a non-empty profile list becomes the player's line.
void gamepad_profile_apply(const std::string &config_path, int player, const std::string &identity, int *deadzone,
                           std::string *name);
void gamepad_profile_save(const std::string &config_path, int player, const std::string &identity, const char *name,
                          int deadzone);
void gamepad_profile_rename(const std::string &config_path, const std::string &identity, const char *name);
void gamepad_profile_forget(const std::string &config_path, const std::string &identity);

// ---- kind B: input.cfg and its input.ini layout ----
constexpr int CFG_INPUTS = 18;
extern const char *const cfg_input_names[CFG_INPUTS];
extern const PadBindLayout pad_binds_kind_b_layout;
enum CfgBindType : int {
    CFG_NONE = 0, CFG_KEY, CFG_BUTTON, CFG_AXIS_PLUS, CFG_AXIS_MINUS, CFG_JOY_BUTTON, CFG_JOY_AXIS_PLUS,
    CFG_JOY_AXIS_MINUS, CFG_UNBOUND_WRITTEN  // "none" in the file
};
struct CfgBinding {
    int type, value;
};
struct CfgInputTable {
    CfgBinding b[2][CFG_INPUTS][2];  // device (0 kb, 1 pad), input, index
};
extern CfgInputTable cfg_inputs;
void cfg_inputs_defaults(CfgInputTable *t);
void cfg_inputs_parse(CfgInputTable *t, const std::string &text);
std::string cfg_inputs_text(const CfgInputTable &t);
void cfg_inputs_load(const std::string &path);
bool cfg_inputs_write(const std::string &path);
std::string cfg_binding_display(const CfgBinding &b);

// ---- kind C: keybinds.ini with players, light gun and camera ----
constexpr int GUN_PLAYERS = 4;
constexpr int GUN_CONTROLS = 8;  // up down left right a b start select
constexpr int GUN_CAMERA = 12;
extern const char *const gun_control_names[GUN_CONTROLS];
extern const char *const gun_camera_names[GUN_CAMERA];
extern const char *const gun_lightgun_section;
struct GunKeyTable {
    int players[GUN_PLAYERS][GUN_CONTROLS];
    int camera[GUN_CAMERA];
    uint8_t camera_seen[GUN_CAMERA];
    uint8_t mouse_aim, crosshair;
};
extern GunKeyTable gun_keys;
void gun_keys_defaults(GunKeyTable *t);
void gun_keys_parse(GunKeyTable *t, const std::string &text);
std::string gun_keys_text(const GunKeyTable &t);
// Missing: the whole file written; present: camera actions it does not
// name are added to it with their default keys.
void gun_keys_load(const std::string &path);
void gun_keys_set_player(const std::string &path, int player, int control, int code);
void gun_keys_reset_player(const std::string &path, int player);
void gun_keys_set_camera(const std::string &path, int action, int code);
void gun_keys_reset_camera(const std::string &path);
void gun_keys_set_lightgun(const std::string &path, bool mouse_aim, bool crosshair);

// ---- kind D: settings.ini ----
constexpr int QUAD_PLAYERS = 4;
constexpr int QUAD_CONTROLS = 12;
extern const char *const quad_control_names[QUAD_CONTROLS];
struct QuadSource {
    int type, index, sign;  // type 0 none, 1 button, 2 axis; sign -1 or +1
};
struct QuadTable {
    int keys[QUAD_PLAYERS][QUAD_CONTROLS];
    QuadSource pads[QUAD_PLAYERS][QUAD_CONTROLS];
};
extern QuadTable quad_binds;
void quad_binds_defaults(QuadTable *t);
void quad_binds_parse(QuadTable *t, const std::string &text);
void quad_binds_load(const std::string &path);
// Rewrites the player's section in `text` (every other line kept).
std::string quad_binds_merge_player(const QuadTable &t, const std::string &text, int player);
bool quad_binds_write_player(const std::string &path, int player);
std::string quad_source_text(const QuadSource &s);

// ---- kind E: runtime_prefs.ini ----
constexpr int PREFS_CONTROLS = 8;  // up down left right a b start select
extern const char *const prefs_control_names[PREFS_CONTROLS];
struct PrefsKeyTable {
    int codes[PREFS_CONTROLS][2];
};
extern PrefsKeyTable prefs_keys;
void prefs_keys_defaults(PrefsKeyTable *t);
void prefs_keys_parse(PrefsKeyTable *t, const std::string &text);
// A code held by several bindings stays with one: a binding for which it
// is not the default first, then slot 0 before 1, then the earliest control.
void prefs_keys_resolve(PrefsKeyTable *t);
std::string prefs_keys_merge(const PrefsKeyTable &t, const std::string &text);
void prefs_keys_load(const std::string &path);
// Codes 512 and above are refused; the code leaves every other binding.
bool prefs_keys_set(const std::string &path, int control, int slot, int code);
bool prefs_keys_write(const std::string &path);

// ---- kind F: its input.ini layout ----
extern const PadBindLayout pad_binds_kind_f_layout;
