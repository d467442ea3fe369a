// The binding part of the launcher's model (embedded in LauncherModel as
// its `bindings`): who plays with what: per player the device, the
// remembered gamepad, its deadzone and the texts of every binding cell;
// hotkey and shortcut texts; the state of a running binding capture. The
// controller and hotkey pages read and change it through the operations of
// launcher_bindings.h; the small services here are what those operations
// need of the launcher shell (device choice, capture start and end, the
// list of connected gamepads).
#pragma once
#include <cstdint>

union SDL_Event;

constexpr int LAUNCHER_PLAYERS = 8;
constexpr int LAUNCHER_CONTROLS = 24;
constexpr int LAUNCHER_HOTKEYS = 22;
constexpr int LAUNCHER_SHORTCUTS = 4;
constexpr int LAUNCHER_CAMERA_KEYS = 12;
constexpr int LAUNCHER_TEXT = 32;

enum LauncherDevice : int { LAUNCHER_DEVICE_NONE = 0, LAUNCHER_DEVICE_KEYBOARD = 1, LAUNCHER_DEVICE_GAMEPAD = 2 };

// What the launcher knows of the runtime it starts; this one is "psx".
struct LauncherRuntimeDesc {
    const char *platform_key;
    int controls;          // bindable pad controls (at most 24 are used)
    int max_players;
    int keys_per_control;  // 2: a two-key kind
};
extern const LauncherRuntimeDesc launcher_psx_runtime;

struct LauncherPlayer {
    int device_kind = LAUNCHER_DEVICE_KEYBOARD;
    int deadzone = 10;  // percent of the stick range
    char identity[40] = {};  // SDL joystick GUID text; empty: none
    int assigned_id = 0;     // joystick id + 1
    int joystick_id = 0;     // 0: not connected
    char name[64] = {};
    // [control][0 first key, 1 second key, 2 gamepad source]
    char binds[LAUNCHER_CONTROLS][3][LAUNCHER_TEXT] = {};
};

struct LauncherBindingModel {
    const LauncherRuntimeDesc *runtime = &launcher_psx_runtime;
    uint8_t host_managed_bindings = 0;
    int game_players = 2;  // the game's player count
    uint8_t multitap = 0;
    int current_player = 0;  // player tab 0..7
    int shortcut_count = LAUNCHER_SHORTCUTS;
    int select_shortcut = -1;  // the shortcut that takes Select as its modifier
    LauncherPlayer players[LAUNCHER_PLAYERS];
    char camera[LAUNCHER_CAMERA_KEYS][LAUNCHER_TEXT] = {};
    char hotkeys[LAUNCHER_HOTKEYS][LAUNCHER_TEXT] = {};
    int shortcut_keys_page[LAUNCHER_SHORTCUTS] = {};
    int shortcut_keys[LAUNCHER_SHORTCUTS] = {};
    int shortcut_pads[LAUNCHER_SHORTCUTS] = {};
    int managed_key_codes[LAUNCHER_PLAYERS][LAUNCHER_CONTROLS] = {};  // host-managed hosts only
    int managed_pad_codes[LAUNCHER_PLAYERS][LAUNCHER_CONTROLS] = {};
    uint8_t lightgun_mouse = 1, lightgun_crosshair = 1;
    // Capture state.
    uint8_t capture_active = 0;
    int capture_target = 0;
    int capture_slot = 0;
    uint8_t gamepad_capture = 0;
    uint8_t map_all = 0;
    int map_all_step = 0;
    uint8_t wait_for_release = 0;
    uint8_t accept_mouse_buttons = 0;
    uint8_t capture_extra = 0;
    uint8_t camera_capture = 0;
    int camera_action = 0;
    uint8_t shortcut_capture = 0;
    uint8_t hotkey_capture = 0;
    int hotkey_index = 0;
    // The hotkey whose key a capture (or its unbinding) just changed, and
    // the pad shortcut whose binding one just changed; -1 when none. The
    // page that shows the lists looks, names a clash, and puts -1 back.
    int hotkey_changed = -1;
    int shortcut_pad_changed = -1;
};

// The hotkey (0..LAUNCHER_HOTKEYS-1) that pad shortcut `shortcut` (0
// Rewind, 1 SaveStateMenu, 2 Turbo, 3 TurboToggle) shares its [KeyMap]
// key with; -1 for another number.
int launcher_shortcut_hotkey(int shortcut);

// One connected gamepad as the launcher lists it.
struct LauncherGamepad {
    int joystick_id;
    char name[64];
    char identity[40];
};
constexpr int LAUNCHER_MAX_GAMEPADS = 8;

// The one convention for a remembered gamepad: the stored number is the SDL
// instance id plus one, 0 meaning none.
inline int launcher_pad_number_from_id(int instance_id) { return instance_id < 0 ? 0 : instance_id + 1; }
inline int launcher_pad_id_from_number(int number) { return number > 0 ? number - 1 : -1; }

bool launcher_is_psx(const LauncherBindingModel *model);
int launcher_player_count(const LauncherBindingModel *model);
void launcher_set_player_device(LauncherBindingModel *model, int player, int kind, int joystick_id, const char *name,
                                const char *identity);
void launcher_end_capture(LauncherBindingModel *model);
void launcher_end_hotkey_capture(LauncherBindingModel *model);
void launcher_end_camera_capture(LauncherBindingModel *model);
// Starts the capture of camera action `action` (0..11) of the light-gun
// kind: the next key down becomes its key, Backspace clears it.
void launcher_begin_camera_capture(LauncherBindingModel *model, int action);
// Starts a capture of one control (the controller page's click).
void launcher_begin_capture(LauncherBindingModel *model, int control, int slot, bool gamepad);
// Starts the walk over all 24 controls at "up".
void launcher_begin_map_all(LauncherBindingModel *model);
void launcher_map_all_next(LauncherBindingModel *model);
void launcher_store_captured_key(LauncherBindingModel *model, int code);
void launcher_store_captured_pad(LauncherBindingModel *model, int code);
int launcher_shortcut_button_code(const LauncherBindingModel *model, int shortcut, int button);
const char *launcher_pad_button_label(int button);

// Connected gamepads (SDL's game-controller part must be up): opens newly
// seen ones, closes those gone, fills at most `max` (and 8) entries.
int launcher_list_gamepads(LauncherGamepad *out, int max);
void launcher_close_gamepads();
uint32_t launcher_gamepad_buttons_held(int joystick_id);
int launcher_gamepad_idle(int joystick_id);
