// The launcher's binding operations: load the binding files into the
// model, keep the players' gamepads in step with what is connected, apply
// each edit of the controller, hotkey and shortcut pages (the affected file
// is written at once), turn raw input events into bindings during a
// capture, and build the texts the pages show. Other runtime kinds go to
// their own files (launcher_kinds.h); a platform key that is not "psx" or
// one of those uses the generic keybinding file.
#pragma once
#include <string>

#include "input/launcher_model.h"

// Empty or null paths mean "config.ini" and "keybinds.ini".
void bindings_load_all(LauncherBindingModel *model, const char *config_path, const char *binding_path);
// input.ini beside keybinds.ini.
std::string bindings_input_ini_path();

void input_bindings_refresh_players(LauncherBindingModel *model);
void bindings_refresh_player(LauncherBindingModel *model, int player);
void bindings_gamepad_selected(LauncherBindingModel *model, int player_index);
void bindings_forget_gamepad(LauncherBindingModel *model, int player);
void bindings_rename_gamepad(LauncherBindingModel *model, int player, const char *name);
void bindings_fill_gamepad_names(LauncherBindingModel *model);
void bindings_save_gamepad_profile(LauncherBindingModel *model, int player);
void bindings_save_keyboard(LauncherBindingModel *model, int player);
void bindings_reset_player(LauncherBindingModel *model, int player);
void bindings_set_key(LauncherBindingModel *model, int player, int control, int slot, int code);
void bindings_set_key_any_kind(LauncherBindingModel *model, int player, int control, int code);
void bindings_set_pad_slot(LauncherBindingModel *model, int player, int control, int slot, int type, int index, int sign);
void bindings_set_pad(LauncherBindingModel *model, int player, int control, int type, int index, int sign);
int bindings_remembered_gamepad_count(LauncherBindingModel *model);
int bindings_remembered_gamepad(LauncherBindingModel *model, int index, char identity[40], char name[64]);
int bindings_gamepad_name_custom(LauncherBindingModel *model, const char *identity);
void bindings_sync_gamepads(LauncherBindingModel *model, const LauncherGamepad *list, int count);
void bindings_persist_gamepads(LauncherBindingModel *model, const LauncherGamepad *list, int count);
// True when a capture runs (the event is then consumed).
bool bindings_capture_event(LauncherBindingModel *model, const SDL_Event *event);

// "(unbound)", "Mouse1".."Mouse5" or the SDL scancode name.
std::string bindings_key_name(int code);
// "Controller <id>" or "Controller …<last 8>"; "Controller" without one.
std::string bindings_fallback_name(const char *identity);
