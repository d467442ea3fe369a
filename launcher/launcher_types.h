// The records the launcher shares with its host: the user-settings block
// that main fills and reads back, the host configuration it reads, the
// answers of the host's disc, BIOS and memory-card checks, and the
// launcher's whole model of one run. Plain records only: this header never
// includes the UI library, so every rule built on it is a headless test.
#pragma once
#include <cstddef>
#include <cstdint>

#include "input/launcher_model.h"
#include "ui/host_config.h"
#include "launcher/lobby_state.h"
#include "modrt/service_table.h"

constexpr int LAUNCHER_PATH_MAX = 512;
constexpr int LAUNCHER_DISC_MAX = 8;
constexpr int LAUNCHER_SHORTCUTS_MAX = 16;

// The user's choices, in one layout shared by main and the launcher.
struct LauncherSettings {
    int32_t output_method;
    int32_t window_scale;
    int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen_a, widescreen_b;
    int32_t audio_enabled;
    int32_t audio_rate;
    int32_t volume;  // 0..100
    int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone[8];       // percent
    int32_t port_pad_type[8];
    int32_t display_aspect;  // 0 4:3, 1 16:9, 2 21:9
    int32_t window_width;    // 960, 1280, 1600, 1920
    int32_t renderer;        // index into the host's renderer names
    int32_t frame_interpolation, presentation_target;
    int32_t spu_high_quality;
    int32_t skip_fmvs;
    int32_t video_flag;
    int32_t language;
    char bios_path[512];  // empty: the bundled BIOS
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128];
    int32_t skip_launcher;
    char player_name[64];
    NetplaySessionRecord netplay_launch;
    char player_gamepad_guid[8][40];
    int32_t multitap, multitap_analog;
    int32_t assist_tools_enabled;
    int32_t fast_forward_speed_x10;
    int32_t hotkey_keys[LAUNCHER_SHORTCUTS_MAX];
    int32_t hotkey_pads[LAUNCHER_SHORTCUTS_MAX];
    char shader_path[512];
    int32_t vsync;  // 1 on, 2 off, 3 adaptive, 4 variable refresh
    int32_t disc_selected;  // 1-based disc of a set, 0 without one
    char renderer_name[64];
    int32_t player_pad_number[8];  // gamepad instance id + 1, 0 none
    int32_t netplay_choice;
    int32_t render_thread, present_thread, smooth_motion;
    int32_t fast_forward_toggle;
    // Rows of this host's settings page beyond the console's own list: the
    // field-of-view scale in hundredths, blending precision, dithering
    // (0 off, 1 on, 2 fine) and the host audio buffer in milliseconds.
    int32_t fov_scale_x100;
    int32_t accurate_blending;
    int32_t dithering;
    int32_t audio_buffer_ms;
    // The launcher took the BIOS in bios_path (chosen or kept on its BIOS
    // step; an empty path then means the bundled BIOS).
    int32_t bios_adopted;
};

// The progress callback a setup operation is handed with its job: a
// fraction 0..1 (below 0: unknown) and a text (null or empty: unchanged).
using LauncherProgressFn = void (*)(void *job, float fraction, const char *text);

// A host's build-support group: the long setup operations the launcher
// runs on its worker thread, with their texts (null: the launcher's own)
// and flags. Every operation answers non-zero on success and may be null.
struct LauncherBuildSupport {
    int (*prepare)(const char *input, char *output, size_t output_size, char *message, size_t message_size);
    int (*prepare_progress)(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                            LauncherProgressFn progress, void *job);
    int (*rebuild)(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                   LauncherProgressFn progress, void *job);
    int (*pgo_optimize)(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                        LauncherProgressFn progress, void *job);
    int (*fmv_timing)(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                      LauncherProgressFn progress, void *job);
    int (*bios_prepare)(const char *bios, char *message, size_t message_size, LauncherProgressFn progress, void *job);
    int (*toolchain_present)();
    // mode 0 install from the archive `zip`, 1 download, 2 download an update.
    int (*toolchain_ensure)(int mode, const char *zip, char *message, size_t message_size, LauncherProgressFn progress,
                            void *job);
    const char *prepare_label, *prepare_title, *prepare_running, *disc_ready_text;
    const char *rebuild_running, *rebuild_finished;
    const char *pgo_running, *pgo_finished;
    const char *fmv_running, *fmv_finished;
    const char *bios_prepare_title, *bios_prepare_running, *bios_ready_text;
    // The BIOS-prepare dialog's explanation and button (null: the launcher's).
    const char *bios_prepare_note, *bios_prepare_button;
    uint32_t build_after_prepare;   // a finished preparation starts the rebuild
    uint32_t relaunch_after_build;  // a finished build restarts the program
    uint32_t prepare_required;      // PLAY needs a finished preparation first
    uint32_t toolchain_step;        // the first-run setup has a toolchain step
};

struct LauncherDiscVerdict {
    char serial[16];
    char region[8];
    int32_t header_ok;
    int32_t verdict;  // 1 verified, 2 with warnings, 3 failed, 0 none
    int32_t track_count;
    int32_t tracks_ok;
    char toc_digest[65];
    char track_message[160];
    int32_t handoff;
};

struct LauncherBiosCheck {
    int32_t usable;
    int32_t image_identified;
    char message[160];
    int32_t needs_prepare;
    int32_t pinned;
};

struct LauncherCardSummary {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
};

struct LauncherDiscEntry {
    int32_t number;  // 0 or less: position + 1
    const char *label;
    const char *path;
};

struct LauncherControl {
    const char *name;
    int32_t id;
};
struct LauncherPadType {
    int32_t id;
    const char *name;
    int32_t control_count;
};

// One console's static row; only the PlayStation row exists here.
struct LauncherPlatform {
    const char *key;
    const char *display_name;
    const char *binding_key;
    const char *media_word;
    const LauncherControl *controls;
    int32_t control_count;
    const char *pad_image, *pad_analog_image, *pad_digital_image;
    int32_t max_players;
    const LauncherPadType *pad_types;
    int32_t pad_type_count;
    int32_t save_kind;  // 2: memory cards
    int32_t disc_media;
    uint32_t hotkey_mask;
    const char *const *dashboard_pages;
    const char *const *settings_sections;
    const char *const *controller_pages;
    const char *const *content_patterns;
    int32_t content_pattern_count;
    const char *content_filter_text;
    int32_t fixed_audio_rate;
    const char *brand_image;
};

enum LauncherView : int32_t {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLER = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST = 5,
    LAUNCHER_VIEW_CREDITS = 6,
    LAUNCHER_VIEW_LOBBY = 7,
    LAUNCHER_VIEW_NETPLAY_MODE = 8,
    LAUNCHER_VIEW_SIGN_IN = 9,
};

// The launcher's whole state for one run; every page and operation takes it
// first. Zeroed by launcher_model_init.
struct LauncherModel {
    // Copied from the host (clamped as the initialisation says).
    LauncherHostConfig host;
    const char *game_title;  // never null after initialisation
    const char *game_region;
    const char *media_word;
    int32_t player_count;
    int32_t hotkey_pad_action;  // 0-based, -1 none
    int32_t netplay_available;
    uint16_t card_used_mask[2];
    bool card_formatted[2];
    bool card_summary_valid[2];
    char build_output_path[LAUNCHER_PATH_MAX];
    bool regional_handoff;

    const LauncherPlatform *platform;

    bool content_path_set;
    char content_path[LAUNCHER_PATH_MAX];
    char content_file_name[128];
    char content_size_text[48];

    const LauncherDiscEntry *disc_entries;
    int32_t disc_set_count;  // 0..8
    int32_t selected_disc;   // 0-based, -1 none
    char disc_paths[LAUNCHER_DISC_MAX][LAUNCHER_PATH_MAX];
    char disc_labels[LAUNCHER_DISC_MAX][32];

    char disc_serial[16];
    char disc_region[8];
    bool disc_header_ok;
    int32_t disc_verdict;
    int32_t disc_track_total;
    int32_t disc_tracks_ok;
    char disc_toc_digest[65];
    char disc_track_message[160];

    bool disc_selection_locked;

    LauncherSettings settings;
    LauncherSettings host_settings_snapshot;
    bool has_host_settings_snapshot;
    int32_t hotkey_defaults[2][LAUNCHER_SHORTCUTS_MAX];  // keys, pads

    int32_t view;
    int32_t result_code;  // 0 running, 1 play, 2 close, 3 relaunch
    int32_t player_tab;
    bool skip_confirm_open;
    bool restore_confirm_open;
    bool view_notice_sent;
    bool setup_needed;
    bool setup_complete;
    bool toolchain_ok;

    bool bios_ok;
    bool bios_identified;
    bool bios_needs_prepare;
    bool bios_pinned;
    bool bios_error_shown;
    char bios_status[256];

    bool job_running;
    float job_pulse;
    float job_progress;
    char job_title[128];
    char job_message[256];
    char page_error[256];
    // The clash the last hotkey or pad-shortcut capture made (empty: none).
    char hotkey_notice[128];
    // The setup steps around the jobs: the toolchain's state and the
    // player's choice for it, whether a job came from the setup page, the
    // two movie dialogs, a build that finished, and a BIOS switch that waits
    // for its preparation (with the path to go back to).
    bool toolchain_found;
    bool toolchain_keep;
    bool toolchain_download;
    char toolchain_zip_path[LAUNCHER_PATH_MAX];
    bool job_from_setup;
    bool fmv_optimize_dialog_open;
    bool fmv_timing_dialog_open;
    bool bios_prepare_dialog_open;
    bool build_done;
    bool bios_revert_armed;
    // A retail BIOS chosen outside the setup waits for the player's answer
    // to "Switch BIOS?" (the path in bios_pending_path).
    bool bios_switch_pending;
    char bios_pending_path[LAUNCHER_PATH_MAX];
    char bios_previous_path[LAUNCHER_PATH_MAX];

    char mod_status[256];
    // The mod problem the last PLAY was stopped by: the same problem at
    // the next PLAY starts the game, which leaves the failing mods out.
    char mod_play_problem[256];
    // The mods view: shared search, the selected feature and package (the
    // service's indices) and which of its two pages shows.
    char mod_search[96];
    int32_t mod_feature_selected;
    int32_t mod_package_selected;
    bool mod_show_packages;

    int32_t player_pad_id[8];
    char player_gamepad_name[8][64];

    // The binding store's part: devices, binding texts, captures.
    LauncherBindingModel bindings;

    // The netplay pages' part (netplay_service is null unless available).
    NetplayServiceTable *netplay_service;
    LobbyState lobby;
};

// Copies at most size - 1 bytes of `src` (null: empty) and terminates.
void launcher_copy_text(char *dst, size_t size, const char *src);
