// The command line: options are exact, case-sensitive words (no short or
// "=" forms). The scan only fills a record; start-up acts on it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CommandLine {
    std::string bios_path;  // --bios or the first positional word
    bool bios_chosen = false;
    std::string game_path;
    std::string disc_path;
    bool has_debug_port = false;
    int debug_port = 0;     // atoi; applied only when not negative
    int renderer_cli = -1;  // -1 not given, 0 software, 1 opengl, 2 vulkan
    bool has_window_title = false;
    std::string window_title;
    std::string memcard_dir;  // empty: not given
    bool launcher_forced = false;
    bool set_launcher_pregame = false;  // --launcher: export KAVREL_LAUNCHER_PREGAME=1
    bool no_launcher = false;
    bool env_no_launcher = false;  // PSX_NO_LAUNCHER defined
    bool disc_check = false;
    int game_mode_cli = -1;  // -1 not given, 0 --no-game-mode, 1 --game-mode
    bool headless = false;
    bool hidden_window = false;
    bool hidden_gl = false;
    bool netplay = false;
    bool has_net_slot = false;
    int net_slot = 0;
    bool has_net_input_player = false;
    int net_input_player = 0;
    bool has_net_delay = false;
    int net_delay = 0;
    bool has_net_session_id = false;
    uint32_t net_session_id = 0;
    std::string net_bind;  // at most 63 characters kept
    std::string net_peer;
    bool help = false;  // --help or -h: print the options and exit
    // Lines to print on stdout, in order.
    std::vector<std::string> messages;
    // Words start-up refuses before it does anything (an unknown option, an
    // option missing its value), one line each naming the word.
    std::vector<std::string> errors;
};

// One option the program reads; the scan and the --help text share the
// table, so every option it accepts is listed.
struct CfgOption {
    const char *name;   // "--disc"
    const char *value;  // "PATH", or null for a switch
    const char *help;   // one line
    // Where --help lists it: 0 with the options for play, 'n' with netplay
    // (refused by a build without it), 'd' with the probes the project's
    // tests use.
    char group = 0;
};
// The options in the order --help lists them, ended by a null name.
const CfgOption *cfg_command_line_options();
// The whole --help text.
// The --help text; the netplay options are marked as refused when the build
// has no netplay.
std::string cfg_command_line_usage(bool netplay_built = false);

constexpr size_t kNetAddressMax = 63;

// Scans argv[1..argc-1]. Path values of --bios, --game, --disc and
// --memcard-dir may span several words (unquoted paths with spaces): the
// longest run of words that names an existing file or folder is taken.
void cfg_parse_command_line(int argc, const char *const *argv, CommandLine *out);

// The environment switches that act like options, applied after the scan:
// PSX_HEADLESS, PSX_HIDDEN_WINDOW and PSX_NO_LAUNCHER. `get_env` returns a
// variable's value or null (env_raw when null).
using CfgEnvGetter = const char *(*)(const char *name);
void cfg_apply_command_line_env(CommandLine *cl, CfgEnvGetter get_env = nullptr);

// The value of a path option whose first word is argv[*index + 1]; *index
// moves to the last word consumed.
std::string cfg_join_arg_words(int argc, const char *const *argv, int *index);

// --audit-mod-plugins, found by its own scan before anything else: true
// when present, with the paths that follow it up to the next "--" word.
bool cfg_find_audit_paths(int argc, const char *const *argv, std::vector<std::string> *paths);

struct GameModeInputs {
    int game_mode_cli = -1;
    const char *psx_game_mode = nullptr;
    const char *xdg_current_desktop = nullptr;
    const char *gamescope_wayland_display = nullptr;
    const char *steam_gamepad_ui = nullptr;
};
// Whether to run in game mode; *reason names what decided. Null inputs
// mean no environment.
bool cfg_game_mode_decision(const GameModeInputs *in, const char **reason);
