// The launcher's pages drawn through the page table of the main screen:
// the settings view and its sections, the dashboard's controller cards and
// the controller configuration page with its binding capture, and the
// dashboard's memory-card tiles.
#pragma once
#include "launcher/launcher_types.h"
#include "launcher/palette.h"

struct LauncherImages;

// Settings view (view 1) and its sections.
void ui_settings_root(LauncherModel *model, const ThemePalette *theme, LauncherImages *images);
void ui_video_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_audio_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
bool ui_input_visible(const LauncherModel *model);
void ui_input_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
bool ui_system_visible(const LauncherModel *model);
void ui_system_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_hotkeys_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);

// Dashboard controller section and the controller page (view 2).
void ui_controller_cards(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
void ui_controller_page(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool flag);
// The frame loop's part of a gamepad capture: ends a wait for release
// once the player's pad is idle, and takes a held D-pad direction for the
// four direction controls.
void ui_capture_frame_step(LauncherModel *model);
// Adds the test script's virtual-gamepad and binding-dump commands (once).
void ui_controller_script_commands();

// Dashboard save section: the memory-card tiles.
bool launcher_save_visible(const LauncherModel *model);
void launcher_page_save(LauncherModel *model, const ThemePalette *theme, LauncherImages *images, bool compact);

// The memory-card manager's window over everything else, when a host's card
// service opened it (never in this build); also runs its pending action.
void ui_card_manager_window(LauncherModel *model, const ThemePalette *theme);
