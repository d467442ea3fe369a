// The rules behind the settings, controller and memory-card pages that need
// no window: which hotkeys a page shows and which of them clash, the texts
// of gamepad codes and card tiles, duplicate key bindings, fast-forward
// speeds, keeping the settings block and the binding store in step, and
// writing a new card file. Headless, so each rule is a plain unit test.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_types.h"

constexpr int LAUNCHER_HOTKEY_ACTIONS = 22;

// The built-in name of hotkey action 0..21 ("?" outside).
const char *ui_hotkey_action_name(int action);
// The actions the platform's hotkey mask shows, in index order; returns
// their number.
int ui_hotkeys_shown(const LauncherModel *model, int out[LAUNCHER_HOTKEY_ACTIONS]);
// The first other shown action that shares a key with this one: the texts
// are lists of keys ("Ctrl+L, F10"), compared key by key without regard
// to letter case or the order of the modifiers (empty texts and
// "(unbound)" never clash); -1 when none. `key` (may be null) gets the
// shared key as this action's text spells it.
int ui_hotkey_conflict(const LauncherModel *model, int action, char *key = nullptr, size_t key_size = 0);
// After a capture changed a hotkey or a pad shortcut: the clash it made,
// "F8 is also bound to Rewind", into the model's notice (empty when none),
// also told on stderr; the change marks are cleared. True when it looked.
bool ui_hotkey_note_change(LauncherModel *model);

// The text of a host shortcut's gamepad code: "(unbound)", a button name,
// an axis direction ("leftx+"), or a chord of names joined by " + ".
void ui_pad_code_text(int code, char *out, size_t size);
// SDL's gamepad name of a button with the five PlayStation renamings.
const char *ui_pad_button_name(int index);

// Fast forward: a typed or slid speed (clamped to the host's range; false
// for a value that is not finite) and a preset of n times.
bool ui_ff_speed_set(LauncherModel *model, double value);
void ui_ff_preset(LauncherModel *model, int times);
double ui_ff_speed_shown(const LauncherModel *model);

// A card tile's name: the path's last part, or "Memory Card <slot + 1>"
// when the path is empty or ends in a separator; at most 39 characters.
void ui_card_name(const char *path, int slot, char *out, size_t size);
int ui_card_used_count(uint16_t mask);

// Keyboard bindings of one player (0..7): how often a text occurs among
// the 48 key slots, and the other controls (names, control order, each
// once) holding it, joined by ", " and cut to 159 characters.
int ui_key_text_count(const LauncherModel *model, int player, const char *text);
void ui_key_also_bound(const LauncherModel *model, int player, int control, const char *text, char *out,
                       size_t size);

// Whether the host-shortcut table has its controller column: player 1
// uses a gamepad that is connected.
struct LauncherGamepad;
bool ui_shortcuts_pad_column(const LauncherModel *model, const LauncherGamepad *pads, int count);

// The settings block and the binding store describe the same players and
// shortcuts: push copies the block into the store once its files are
// loaded; pull copies the store's devices, deadzones and shortcut codes
// back into the block (every frame, and before the block goes back to the
// host).
void launcher_bindings_push(LauncherModel *model);
void launcher_bindings_pull(LauncherModel *model);

// Writes a new, empty formatted 131,072-byte card image at `path`, never
// over an existing file (that is refused, and the file is left as it is);
// the image is complete on disk before it appears under its name. 0 on
// success, -1 otherwise.
int launcher_card_file_create(const char *path);
