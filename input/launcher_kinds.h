// The launcher's binding operations for runtimes other than "psx": each
// takes the model first and does what its runtime kind keeps in its own
// files (runtime_kinds.h). The "psx" operations call these for any other
// platform key.
#pragma once

struct LauncherBindingModel;

void kinds_load_all(LauncherBindingModel *m);
void kinds_refresh_player(LauncherBindingModel *m, int player);
void kinds_set_key(LauncherBindingModel *m, int player, int control, int code);
void kinds_set_pad(LauncherBindingModel *m, int player, int control, int slot, int type, int index, int sign);
void kinds_reset_player(LauncherBindingModel *m, int player);
void kinds_gamepad_selected(LauncherBindingModel *m, int player_index);
struct LauncherGamepad;
// Kind A, every launcher frame: a gamepad player without a pad gets the
// first connected one nobody holds (and its profile); a player whose pad
// went away gets a connected one of the same identity nobody holds.
void kinds_sync_gamepads(LauncherBindingModel *m, const LauncherGamepad *list, int count);
void kinds_save_gamepad_profile(LauncherBindingModel *m, int player);
void kinds_rename_gamepad(LauncherBindingModel *m, int player, const char *name);
void kinds_forget_gamepad(LauncherBindingModel *m, int player);

// The camera keys and light-gun flags of the light-gun kind; nothing for
// other kinds. The flags are written only when the host does not manage
// bindings itself.
void bindings_set_camera_key(LauncherBindingModel *m, int action, int code);
void bindings_reset_camera_keys(LauncherBindingModel *m);
void bindings_set_lightgun(LauncherBindingModel *m, bool mouse_aim, bool crosshair);
