// Building the launcher's model from the host record and the settings
// block, copying the block back out, and the small operations the pages
// call to change options, players and views within their ranges.
#pragma once
#include "launcher/launcher_types.h"

void launcher_model_init(LauncherModel *model, const LauncherSettings *settings_in, const LauncherHostConfig *host,
                         const char *disc_path);
void launcher_model_save(LauncherModel *model, LauncherSettings *settings_out);
const LauncherPlatform *launcher_platform_lookup(const LauncherHostConfig *host);
const LauncherPlatform *launcher_psx_platform();
bool launcher_is_psx_model(const LauncherModel *model);

// Options.
void launcher_cycle_window_size(LauncherModel *model);
// "%d × %d" of the window width and the height its aspect gives.
void launcher_window_size_label(const LauncherModel *model, char *out, size_t size);
void launcher_set_fullscreen(LauncherModel *model, int value);
const char *launcher_fullscreen_label(const LauncherModel *model);
int launcher_renderer_rows(const LauncherModel *model);
void launcher_set_renderer(LauncherModel *model, int index);
const char *launcher_renderer_label(const LauncherModel *model, int index);
void launcher_set_vsync(LauncherModel *model, int value);
void launcher_toggle_vsync(LauncherModel *model);
// Rows only a host that offers them shows ("High-quality SPU", "Skip FMVs",
// "Enable Assist Tools / Cheats"): each flips its setting only with its
// host flag.
void launcher_toggle_spu_quality(LauncherModel *model);
void launcher_toggle_skip_fmvs(LauncherModel *model);
void launcher_toggle_assist_tools(LauncherModel *model);
const char *launcher_vsync_label(const LauncherModel *model);
void launcher_add_volume(LauncherModel *model, int step);
void launcher_cycle_audio_rate(LauncherModel *model);
// "%d Hz" of the sample rate (the row exists only on platforms without a
// fixed rate; the PlayStation's is fixed).
void launcher_audio_rate_label(const LauncherModel *model, char *out, size_t size);
// The output device by name (empty or null: the system's default), and the
// row's text: the name, or "(system default)".
void launcher_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_audio_device_label(const LauncherModel *model);
void launcher_next_language(LauncherModel *model);
const char *launcher_language_label(const LauncherModel *model);
void launcher_set_deadzone(LauncherModel *model, int player, int value);

// Players.
int launcher_model_player_count(const LauncherModel *model);
void launcher_model_set_player_device(LauncherModel *model, int player, int kind, int pad_id, const char *name,
                                      const char *guid);
const char *launcher_player_device_label(const LauncherModel *model, int player);
bool launcher_multitap_offered(const LauncherModel *model);
bool launcher_multitap_on(const LauncherModel *model);
// Whether tap seats exist for this game at all: the PlayStation with more
// than two players, unless the game fixes every pad as a digital one.
bool launcher_multitap_active(const LauncherModel *model);
void launcher_toggle_multitap(LauncherModel *model);
// The analog switch of the tap seats: on only while tap seats exist, and
// flipped only then.
bool launcher_multitap_analog_on(const LauncherModel *model);
void launcher_toggle_multitap_analog(LauncherModel *model);
void launcher_set_player_tab(LauncherModel *model, int player);

// Views and confirmations.
void launcher_set_view(LauncherModel *model, int view);
// The footer checkbox: unticking is at once, ticking asks first.
void launcher_skip_checkbox(LauncherModel *model);
void launcher_skip_confirm(LauncherModel *model);
void launcher_skip_cancel(LauncherModel *model);
void launcher_restore_settings(LauncherModel *model);

// Labels a cycling option shows, from a scratch copy of the model; returns
// their number (0 for a null argument), at most 64.
using LauncherOptionAdvance = void (*)(LauncherModel *);
using LauncherOptionLabel = const char *(*)(const LauncherModel *);
using LauncherOptionVisit = void (*)(const char *label, float *user);
int launcher_option_labels(LauncherModel *model, LauncherOptionAdvance advance, LauncherOptionLabel label,
                           LauncherOptionVisit visit, float *user);
