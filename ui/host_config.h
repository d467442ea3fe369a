// What the host tells its two front ends about itself: the launcher before
// the game and the in-game menu during it read the same record, which the
// host fills (renderer names, offered rows, its check and service
// operations). Plain data; the records the operations fill belong to the
// launcher and are only named here, so the menu needs none of them.
#pragma once
#include <cstdint>

struct LauncherBiosCheck;
struct LauncherBuildSupport;
struct LauncherCardSummary;
struct LauncherDiscEntry;
struct LauncherDiscVerdict;
struct LauncherSettings;
struct ModServiceTable;
struct NetplayServiceTable;

using LauncherDiscCheckFn = int (*)(const char *path, LauncherDiscVerdict *out);
using LauncherCardSummaryFn = int (*)(const char *path, LauncherCardSummary *out);
using LauncherBiosValidateFn = int (*)(const char *path, LauncherBiosCheck *out);
using LauncherBiosValidateExFn = int (*)(void *user, const char *bios, const char *content, LauncherBiosCheck *out);
using LauncherSetPathsFn = int (*)(void *user, const char *content, const char *bios);
using LauncherSetDiscSetFn = int (*)(void *user, const char **paths, int count, const char *bios);
using LauncherViewNoticeFn = void (*)(int entering, int view);

// What the host tells the launcher and the menu; read only. Zero or null means "not
// offered". Rows that serve other consoles' hosts are left out.
struct LauncherHostConfig {
    const char *game_title;
    const char *game_region;
    int32_t player_count;  // 0: 2, negative: 1, above 8: 8
    const char *platform_name;
    const char *platform_key;
    const char *config_ini_path;
    const char *keybinds_ini_path;
    uint32_t pad_type_offered;
    uint32_t pad_type_free;
    int32_t default_pad_type;
    uint32_t controller_card_hidden;
    uint32_t offers_window_size;
    uint32_t offers_renderer_choice;
    uint32_t offers_spu_quality;
    uint32_t offers_skip_fmvs;
    uint32_t bios_check_enabled;
    uint32_t offers_deadzone_steps;
    const char *media_word;
    const char **language_names;
    int32_t language_count;
    LauncherDiscCheckFn disc_check_fn;
    LauncherCardSummaryFn card_summary_fn;
    const char **renderer_names;
    int32_t renderer_count;
    // Identifiers stored as the chosen renderer's name (null: none; this
    // host gives none) and a note under the renderer row (null: none).
    const char **renderer_ids;
    const char *renderer_note;
    // The "Output device" choices (null, 0: the row is not offered; this
    // host offers none).
    const char **audio_device_names;
    int32_t audio_device_count;
    uint32_t netplay_enabled;
    NetplayServiceTable *netplay_service;
    LauncherBiosValidateFn bios_validate_fn;
    const char *path_file_name;
    LauncherSetPathsFn set_paths_fn;
    void *set_paths_user;
    ModServiceTable *mod_service;
    uint32_t offers_vsync;
    uint32_t build_block_present;
    const LauncherSettings *settings_defaults;
    uint32_t offers_assist_tools;
    const char *assist_text;  // shown on the assist tools view (null: none)
    const char *credits_text;
    uint32_t player_binding_reset;
    const char **hotkey_action_names;
    int32_t hotkey_action_count;
    const int32_t *hotkey_default_keys;
    const int32_t *hotkey_default_pads;
    int32_t ff_speed_min_x10, ff_speed_max_x10;
    const LauncherDiscEntry *disc_entries;
    int32_t disc_entry_count;
    const char *window_icon_path;
    LauncherSetDiscSetFn set_disc_set_fn;
    uint32_t game_running;
    const char **content_filter_patterns;
    int32_t content_filter_count;
    const char *content_filter_label;
    const char *required_bios_name;
    LauncherBiosValidateExFn bios_validate_ex_fn;
    void *bios_validate_ex_user;
    uint32_t skip_path_files;
    uint32_t offers_render_pipeline;
    LauncherViewNoticeFn view_notice_fn;
    int32_t hotkey_pad_action;  // 1-based single-button action, 0 none
    int32_t ff_speed_step_x10;
    uint32_t disc_selection_locked;
    const char *artwork_dir;
    uint32_t quick_controls_enabled;
    uint32_t hides_linear_filtering;
    void *card_service;
    uint32_t offers_vrr;
    uint32_t hides_smooth_motion;
    int32_t memcard_slot_count;
    // The netplay pages' display choices ("Your display"; null, 0: none;
    // this host gives none). At most 16 are used.
    const char **netplay_choice_names;
    int32_t netplay_choice_count;
    uint32_t returned_from_match;
    // The address text of the LAN lobby the match came from (null: none);
    // read with returned_from_match.
    const char *match_lobby_address;
    // The host's build-support group (operations run as setup jobs), read
    // only when build_block_present is set; this host has none.
    const LauncherBuildSupport *build_support;
};
