// The launcher's binding operations for runtimes other than "psx": each
// takes the model first and does what its runtime kind keeps in its own
// files (runtime_kinds.h). The "psx" operations call these for any other
// platform key.
#pragma once

struct LauncherModel;

void kinds_load_all(LauncherModel *m);
void kinds_refresh_player(LauncherModel *m, int player);
void kinds_set_key(LauncherModel *m, int player, int control, int code);
void kinds_set_pad(LauncherModel *m, int player, int control, int slot, int type, int index, int sign);
void kinds_reset_player(LauncherModel *m, int player);
void kinds_gamepad_selected(LauncherModel *m, int player_index);
struct LauncherGamepad;
// Kind A, every launcher frame: a gamepad player without a pad gets the
// first connected one nobody holds (and its profile); a player whose pad
// went away gets a connected one of the same identity nobody holds.
void kinds_sync_gamepads(LauncherModel *m, const LauncherGamepad *list, int count);
void kinds_save_gamepad_profile(LauncherModel *m, int player);
void kinds_rename_gamepad(LauncherModel *m, int player, const char *name);
void kinds_forget_gamepad(LauncherModel *m, int player);

// The camera keys and light-gun flags of the light-gun kind; nothing for
// other kinds. The flags are written only when the host does not manage
// bindings itself.
void bindings_set_camera_key(LauncherModel *m, int action, int code);
void bindings_reset_camera_keys(LauncherModel *m);
void bindings_set_lightgun(LauncherModel *m, bool mouse_aim, bool crosshair);
