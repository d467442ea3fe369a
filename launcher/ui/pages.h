// The launcher's pages drawn through the page table of the main screen:
// the settings view and its sections, the dashboard's controller cards and
// the controller configuration page with its binding capture, and the
// dashboard's memory-card tiles.
#pragma once
#include "launcher/launcher_types.h"
#include "launcher/palette.h"

struct LauncherImages;

// The dashboard's game page (the page table's "game") and its cover gallery.
void ui_game_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool tall);
void ui_cover_gallery(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, float height,
                      float width);
// The built-in file browser's modal, while it is open outside the setup
// dialog.
void ui_builtin_browser_modal(const ThemePalette *theme);

// Settings view (view 1) and its sections.
void ui_settings_root(LauncherModel *model, const ThemePalette *theme, LauncherImages *images);
void ui_video_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_audio_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
// The AUDIO section's buffer rows from the built-in low-latency audio
// feature; false (nothing drawn) without that feature.
bool ui_audio_buffer_rows(LauncherModel *model, const ThemePalette *theme);
bool ui_input_visible(const LauncherModel *model);
void ui_input_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
bool ui_system_visible(const LauncherModel *model);
void ui_system_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_hotkeys_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);

// Dashboard controller section and the controller page (view 2).
void ui_controller_cards(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_controller_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
// The FAST FORWARD rows of the host shortcuts (and of the assist tools
// view): nothing unless the host's speed step is 2 or more.
void ui_fast_forward_rows(LauncherModel *model);
// The assist tools view (view 5): nothing unless the host offers assist
// tools (this host does not).
void ui_assist_view(LauncherModel *model, const ThemePalette *theme);
// The frame loop's part of a gamepad capture: ends a wait for release
// once the player's pad is idle, and takes a held D-pad direction for the
// four direction controls.
void ui_capture_frame_step(LauncherModel *model);
// Adds the test script's virtual-gamepad and binding-dump commands; the
// window calls it once, where it loads the script.
void ui_controller_script_commands();

// Dashboard save section: the memory-card tiles.
bool launcher_save_visible(const LauncherModel *model);
void launcher_page_save(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool compact);

// The memory-card manager's window over everything else, when a host's card
// service opened it (never in this build); also runs its pending action.
void ui_card_manager_window(LauncherModel *model, const ThemePalette *theme);

// The mods view (view 4) and its pages, the option rows and validation
// block of a feature, and the dashboard's Quick Mods tile. All nothing
// without a mod service.
struct ModFeatureInfo;
struct ModOptionInfo;
struct ModAuthorLinkText;
void ui_mods_view(LauncherModel *model, const ThemePalette *theme);
void ui_mods_page(LauncherModel *model, const ThemePalette *theme);
void ui_mod_packages_page(LauncherModel *model, const ThemePalette *theme);
void ui_quick_mods_panel(LauncherModel *model, const ThemePalette *theme);
void ui_mod_option_label(const char *label);
// `audio`: the option is the low-latency audio feature's buffer target,
// drawn with the audio buffer slider when its range is the slider's.
bool ui_mod_integer_field(const ModOptionInfo &option, char *value, size_t size, bool audio = false);
// The audio buffer slider: 20..180 ms in 5 ms steps over 33 positions, each
// value rated ("%d ms - %s"), with its "Reset to Defaults" button (70 ms);
// true when the value changed (the new value in `milliseconds`). The test
// script names the slider after `id`.
bool ui_audio_buffer_slider(const char *id, int *milliseconds);
bool ui_mod_decimal_field(const ModOptionInfo &option, char *value, size_t size);
bool ui_mod_text_field(const char *value, char *out, size_t size);
void ui_mod_option_row(LauncherModel *model, const ModFeatureInfo &feature, const ModOptionInfo &option);
// An input-binding option: three slots filled by the capture; true with the
// new value text in `out`.
bool ui_binding_row(const ModOptionInfo &option, char *out, size_t size);
void ui_mod_validation_block(LauncherModel *model, const ThemePalette *theme, const ModFeatureInfo &feature);
void ui_author_line(LauncherModel *model, const char *author, const ModAuthorLinkText *links, int link_count,
                    const ThemePalette *theme);

// The lobby room's mod modals (a netplay service and a mod service needed)
// and the download arrow of the plan rows.
struct NetplayServiceTable;
void ui_lobby_mods_modal(LauncherModel *model, const ThemePalette *theme, NetplayServiceTable *service, bool is_host);
void ui_lobby_mod_files_modal(LauncherModel *model, const ThemePalette *theme, NetplayServiceTable *service,
                              bool is_host);
bool ui_download_icon_button(const char *id, float size, bool enabled, const ThemePalette *theme, const char *tooltip,
                             const char *name = nullptr);
// Forgets the needs list last seen (a new lobby asks again).
void ui_lobby_mod_files_reset();
