// The host's side of the launcher: the configuration record it hands over,
// its BIOS, disc and memory-card checks, the settings block filled from the
// settings in effect and taken back afterwards, and the run of the launcher
// window itself during start-up.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/netplay.h"
#include "launcher/launcher_types.h"

struct DiscSelectionCheck;
struct StartupSettings;
struct UserSettings;
struct GameConfig;
struct CommandLine;

// The one converter between the disc check's record and the launcher's.
void launcher_verdict_from_check(const DiscSelectionCheck &in, LauncherDiscVerdict *out);
// The disc check the launcher calls (disc_identify_selected, converted).
int host_launcher_disc_check(const char *path, LauncherDiscVerdict *out);

// The executable's folder the BIOS checks use (host_launcher_config sets it).
void host_launcher_set_exe_dir(const std::filesystem::path &exe_dir);
// Whether the launcher offers the BIOS set-up: a retail backend is
// registered, no backend at all, or the BIOS toolchain is beside the
// executable (a retail image can then be prepared once).
bool host_launcher_bios_setup_offered();
// 1 once the check ran (0 only for a null record). A retail image that the
// toolchain can compile a backend for says needs_prepare until it was
// prepared once.

int host_validate_bios(const char *path, LauncherBiosCheck *out);
// The launcher's BIOS preparation (on its worker thread): compiles a backend
// for a retail image with the toolchain beside the executable; 0 with the
// reason in `message` when it could not.
struct LanguageEntry;
// The launcher's language list for a game without one of its own: the
// languages its translations folder has texts for, then "Original text"
// (code "off"); none without translations.
std::vector<LanguageEntry> host_translation_languages(const std::filesystem::path &game_folder);
int host_launcher_bios_prepare(const char *bios, char *message, size_t message_size, LauncherProgressFn progress,
                               void *job);
// 0 for an empty path or a null record; 1 otherwise, also for a missing or
// unreadable file (then all zero).
int host_memcard_summary(const char *path, LauncherCardSummary *out);

// What host_launcher_config needs to know of the game.
struct HostLauncherGame {
    const char *title = nullptr;   // null: "Unknown Game"
    const char *region = nullptr;
    int player_count = 2;
    bool pad_mode_locked = false;
    int pad_mode = 1;
    bool device_locked = false;
    bool offer_render_pipeline = false;
    bool quick_controls = false;  // game.toml's [launcher] quick_controls: the Quick Mods tile
    const LauncherDiscEntry *discs = nullptr;
    int disc_count = 0;
    const char **language_names = nullptr;  // the game's language list, shown by label
    int language_count = 0;
    // [controller] select_shortcuts (the default combinations) and the
    // one-button direct shortcut (action name and SDL button name).
    bool select_shortcuts = true;
    std::string direct_shortcut, direct_shortcut_button;
};

// The launcher's default pad-shortcut bindings, in list order (Rewind, Save
// states, Fast-forward, Fast-forward toggle): the configured direct
// shortcut's 1000 + (1 << button), else the default combinations when they
// are on, else 0. `direct_index` receives the direct shortcut's index + 1
// (0 when none is configured or it is not recognised).
void host_launcher_shortcut_defaults(const HostLauncherGame &game, int32_t out[4], int32_t *direct_index);

// The platform profile of the console named `platform` ("psx", "ps1" or
// "playstation", any letter case): its display name, key, media word and
// the pages it offers. 1 when known; an unknown name leaves `out` as it is
// and answers 0.
int host_platform_profile(const char *platform, LauncherHostConfig *out);

// Fills a zeroed record; the strings it points at are the host's own and
// live for the process (paths are kept in static storage).
void host_launcher_config(LauncherHostConfig *out, const HostLauncherGame &game, const std::filesystem::path &exe_dir);

// The launcher's vsync choice (1 on, 2 off, 3 adaptive, 4 variable refresh)
// and the host's mode (1, 0, -1, 2).
int host_vsync_to_launcher(int vsync);
int host_vsync_from_launcher(int choice);

struct LanguageEntry;

// What the game says about the launcher's choices: its language list and
// whether it locks the pad mode (then to `locked_pad_mode`).
struct HostLauncherRules {
    const std::vector<LanguageEntry> *languages = nullptr;
    bool pad_locked = false;
    int locked_pad_mode = 1;  // 1 analog, 2 digital
    // settings.toml names a renderer: only then is software offered as the
    // launcher's choice.
    bool renderer_named = false;
    // [controller] select_shortcuts: the default pad combinations a
    // binding that is not valid falls back to.
    bool select_shortcuts = true;
    // The executable's folder: relative card paths from the launcher are
    // taken there.
    std::filesystem::path exe_dir;
    // The card files the launcher was seeded with because the settings name
    // none (the state folder's card1.mcd and card2.mcd); a card that comes
    // back unchanged was not picked by the player and is not recorded.
    std::string default_cards[2];
};

// A pad-shortcut binding kept when it is one (cfg_valid_hotkey_binding),
// else the action's default (0..3: Rewind, Save states, Fast-forward,
// Fast-forward toggle; the toggle's default is 0).
uint32_t host_launcher_valid_hotkey(int action, int64_t code, const HostLauncherRules &rules);

// The settings block from the settings in effect.
void host_launcher_settings_seed(LauncherSettings *out, const StartupSettings &s, const std::filesystem::path &state_dir,
                                 const HostLauncherRules &rules = {});
// The launcher's choices back into the player's settings record (every key
// it shows marked present) and, when playing, the start-up settings.
void host_launcher_settings_take(const LauncherSettings &in, UserSettings *user, StartupSettings *s, bool play,
                                 const char *chosen_disc, const HostLauncherRules &rules = {});
// The BIOS the launcher is seeded with when it offers its BIOS step: the
// BIOS named for this run, else bios.cfg beside the executable, resolved to
// an existing file (empty when it does not resolve).
std::filesystem::path host_launcher_bios_seed(const StartupSettings &s, const std::filesystem::path &exe_dir);

// Whether start-up shows the launcher: a desktop run (a real video driver,
// not headless or hidden), unless --no-launcher, PSX_NO_LAUNCHER or the
// player's skip_launcher say otherwise; --launcher always shows it.
bool host_launcher_wanted(const CommandLine &cl, const StartupSettings &s, const char *video_driver);

// The launcher's window entry host_run_launcher calls (run_window); tests
// stand in for it to give each result code. Null puts run_window back.
using HostLauncherWindowFn = int (*)(const char *title, LauncherSettings *settings, const LauncherHostConfig *host,
                                     const char *reserved, const char *disc_path, char *disc_out, size_t disc_out_size);
void host_launcher_set_window_fn(HostLauncherWindowFn fn);

// Runs the launcher during start-up. Returns -1 to go on with start-up
// (after PLAY, when the launcher did not open, or when it asked for a
// relaunch, which this host does not carry out), else the exit code.
// After PLAY, `session` receives the netplay session the lobby negotiated
// (inactive when there is none).
int host_run_launcher(const CommandLine &cl, StartupSettings &s, UserSettings &user, const GameConfig *game,
                      const std::filesystem::path &settings_file, const std::filesystem::path &exe_dir,
                      const std::filesystem::path &state_dir, std::string *chosen_disc,
                      NetplaySessionRecord *session = nullptr);

// A session the launcher handed back becomes the run's netplay settings
// (enabled 2), with its line on stdout; false (nothing changed) when the
// record is not active.
bool host_netplay_from_launcher(const NetplaySessionRecord &record, HostNetplaySettings *settings);
