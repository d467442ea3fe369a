// Start-up settings resolution without side effects: the values start-up
// hands to the subsystems, settled from the built-in defaults, then
// game.toml, then settings.toml (present keys only), then the command line,
// with environment switches at fixed points. Start-up applies the record to
// the devices; the launcher's choices (when it runs) are applied by start-up
// between the user settings and the command line.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/game_config.h"
#include "config/user_settings.h"

constexpr int kDefaultDebugPort = 4370;

struct StartupSettings {
    // identity
    std::string game_name;
    std::string game_id;
    std::string window_title;  // empty: the product's display name
    int debug_port = kDefaultDebugPort;
    uint32_t entry_pc = 0;

    // files
    std::filesystem::path state_dir;  // memory cards and the options file; empty: beside the executable
    std::filesystem::path memcard_card1;
    std::filesystem::path memcard_card2;
    bool memcard_enable1 = true;
    bool memcard_enable2 = true;
    std::filesystem::path bios_path;
    bool bios_chosen = false;
    std::filesystem::path settings_disc;  // [disc] path of settings.toml, beside the executable when relative
    int disc_index = 1;                   // 1-based, within the game's disc list

    // video and pacing
    int renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    int window_width = 0;
    int32_t internal_resolution = 0; // the player's choice (0: none)
    int fullscreen = 0;
    double fov_scale = 1.0;
    bool has_fov_scale = false;
    int aspect_w = 4;
    int aspect_h = 3;
    bool low_latency_input = true;
    bool render_thread = false;
    bool present_thread = false;
    bool frame_generation = false;
    int vsync = 1;
    bool frame_interpolation = false;
    int frame_interpolation_fps = 0;
    bool smooth_60fps = false;
    bool auto_skip_fmv = false;
    bool turbo_loads = false;

    // machine
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    bool precise_slice = false;
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_batch = false;
    uint32_t overlay_region_floor = 0;
    uint32_t text_image_lo = 0;
    uint32_t audio_buffer_ms = 180;
    int volume = 100;  // master volume in percent, 0..100
    // settings.toml's blending precision and dithering, over the game's.
    bool has_accurate_blending = false;
    bool accurate_blending = true;
    bool has_dithering = false;
    int dithering = 1;  // 0 off, 1 on, 2 fine

    // launcher and netplay
    bool skip_launcher = false;
    std::string player_name;
    std::string lobby_url;
    std::string language = "en";

    // input
    std::string controller_device;
    int pad_mode = 1;  // 1 analog, 2 digital
    bool lock_mode = false;
    int p1_deadzone = 3277;  // player 1's stick deadzone (0..32767; 0 is none)
    int deadzone = 3277;     // the general deadzone, for a player without one of their own
    bool multitap = true;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;  // the player's own choice
    bool jogcon_force_feedback = false;
    bool jogcon_force_feedback_invert = false;  // the title's wheel direction
    bool select_shortcuts = true;
    // The game's one-button shortcut (action and SDL button names); cleared
    // when the player set that action's pad code.
    std::string direct_shortcut, direct_shortcut_button;
    uint32_t rewind_pad = 1272;
    uint32_t save_state_menu_pad = 2040;
    uint32_t fast_forward_pad = 1528;
    uint32_t fast_forward_toggle_pad = 0;
    double fast_forward_speed = 4.0;
    bool fast_forward_toggle = false;

    // Lines for stdout (and, for the cycle-scale report, stderr), in order.
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
};

// Stage 2: the game configuration over the defaults.
void cfg_startup_apply_game(StartupSettings *s, const GameConfig &g, CfgEnvGetter get_env = nullptr);

// Stage 3: present settings.toml entries over the game values, then the
// mod-owned values cleared and the environment's pacing switches.
// `exe_dir` resolves relative paths; `game` (may be null) supplies the disc
// list and the mode lock; the BIOS and disc of the command line win.
void cfg_startup_apply_user(StartupSettings *s, const UserSettings &u, const GameConfig *game,
                            const std::filesystem::path &exe_dir, const CommandLine &cl,
                            CfgEnvGetter get_env = nullptr);

// Last: --debug-port (when not negative), --renderer, --window-title,
// --memcard-dir (relative to the executable's folder) and the BIOS named on
// the command line (as given).
void cfg_startup_apply_command_line(StartupSettings *s, const CommandLine &cl, const std::filesystem::path &exe_dir);

// A pad hotkey binding as stored: 0, 1..26, 100..111 and 1001 and above
// are kept, anything else becomes `fallback`.
uint32_t cfg_valid_hotkey_binding(int64_t value, uint32_t fallback);
// Port 1's stick deadzone: player 1's own when not negative, else the
// general one when not negative, else 3277; limited to 0..32767.
int cfg_port1_deadzone(const StartupSettings &s);

// A FOV scale text (decimal number, trailing white space allowed) that is
// finite and in (0, 8].
bool cfg_parse_fov_scale(const char *text, double *out);
