// The player's own settings: settings.toml beside the executable, written
// by the launcher and the in-game menu, read over game.toml at start-up.
//
// Every entry has a has_ flag; an absent entry never overrides anything.
// The reader takes each key on its own: a key of the wrong type or out of
// range is skipped and the rest of the file still applies. A file that is
// not valid TOML sets parse_error and nothing else.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr int kSettingsPlayers = 5;

struct UserSettings {
    bool parse_error = false;
    // With parse_error: the path holds no readable regular file (a folder,
    // a FIFO, no permission); read_error says why. Such a file is left
    // where it is rather than set aside as broken TOML.
    bool unreadable = false;
    std::string read_error;
    // Values of the wrong type or out of range, each left at its default:
    // "settings.toml [section] key <value> ignored (<what it must be>)".
    std::vector<std::string> problems;

    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_window_width = false;
    int32_t window_width = 1280;
    // Internal-resolution code as in game.toml (-(100+N) for "Nx", 1 native,
    // lines, -1 display, -2 auto).
    bool has_internal_resolution = false;
    int32_t internal_resolution = 0;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    // The renderer's blending precision and dithering, and the host audio
    // buffer, over the game's own values (the launcher's settings page).
    bool has_accurate_blending = false;
    bool accurate_blending = true;
    bool has_dithering = false;
    int32_t dithering = 1;  // 0 off, 1 on, 2 fine
    bool has_audio_buffer_ms = false;
    uint32_t audio_buffer_ms = 180;  // 30..500
    bool has_volume = false;
    int32_t volume = 100;  // master volume in percent, 0..100
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;  // read only to warn; never written back
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0 windowed, 1 desktop, 2 exclusive
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_ratio_w = 4;
    int32_t aspect_ratio_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind_pad = false;
    uint32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    uint32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    uint32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_mode = false;  // false hold, true toggle
    bool has_fast_forward_toggle_pad = false;
    uint32_t fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;
    bool has_player_device[kSettingsPlayers] = {};
    std::string player_device[kSettingsPlayers] = {"keyboard", "none", "none", "none", "none"};
    bool has_player_mode[kSettingsPlayers] = {};
    int32_t player_mode[kSettingsPlayers] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital
    bool has_player_deadzone[kSettingsPlayers] = {};
    int32_t player_deadzone[kSettingsPlayers] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_language = false;
    std::string language = "en";
    bool has_tambrel_mode = false;
    std::string tambrel_mode = "stock";
    bool has_tambrel_extra_early = false;
    int32_t tambrel_extra_early = 0;
    bool has_tambrel_extra_late = false;
    int32_t tambrel_extra_late = 0;

    bool operator==(const UserSettings &) const = default;
};

// Highest pad binding code the reader accepts (0 means unbound).
constexpr uint32_t kPadBindingCodeMax = 2098151;

void cfg_user_settings_init(UserSettings *s);
void cfg_user_settings_copy(UserSettings *dst, const UserSettings &src);

// Fills `*out` from the file (defaults when the path is empty or no file
// exists); returns out.
UserSettings *cfg_settings_read(UserSettings *out, const std::filesystem::path &file);

// Start-up handling of a settings file whose parse_error is set: moves it
// aside to "<file>.bad", or, when older broken copies hold that name, to the
// first free "<file>.bad.N" (N 1..99; older copies are kept), and returns
// the text to report under kSettingsIgnoredTitle.
extern const char *const kSettingsIgnoredTitle;
std::string cfg_settings_set_aside(const std::filesystem::path &file);
// Where cfg_settings_set_aside would move the file; empty when every name
// is taken.
std::filesystem::path cfg_settings_bad_path(const std::filesystem::path &file);
// The text to report (same title) for a settings path that could not be
// read at all: nothing is moved.
std::string cfg_settings_unreadable_text(const UserSettings &s);

// Writes the whole file from the record (replaced atomically; an unwritten
// file keeps its previous contents). Paths inside the file's directory are
// written relative to it. False when any step fails, with the step and the
// system's reason in `error` when given ("temporary write failed (open:
// Permission denied)").
bool cfg_settings_write(const std::filesystem::path &file, const UserSettings &s, std::string *error = nullptr);

// Sets one boolean key inside [controller] of an existing TOML file and
// leaves every other line alone. False for an empty key or a failed write.
bool cfg_settings_write_controller(const std::filesystem::path &file, const char *key, bool value);

// Plain-text files beside the executable. `exe_dir` is the executable's
// directory as start-up found it.
void cfg_set_ini_paths(const std::filesystem::path &exe_dir);
const std::string &cfg_keybinds_ini_path();
const std::string &cfg_config_ini_path();
// A path from settings.toml: empty stays empty, absolute unchanged,
// relative joined to the executable's directory; made absolute.
std::filesystem::path cfg_resolve_path(const std::filesystem::path &exe_dir, const std::filesystem::path &configured);
// The config.ini whose hotkey section should be loaded: beside the
// executable, else "config.ini" in the current directory, else empty.
std::filesystem::path cfg_find_config_ini(const std::filesystem::path &exe_dir);
