#include "config/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/env_switch.h"

namespace fs = std::filesystem;

static bool starts_with_dashes(const char *w) { return w[0] == '-' && w[1] == '-'; }

namespace {

constexpr CfgOption kOptions[] = {
    {"--help", nullptr, "print these options and exit (also -h)"},
    {"--bios", "PATH", "the BIOS image to boot (a first word without an option means the same)"},
    {"--game", "PATH", "the game.toml to play (default: the one beside the program)"},
    {"--disc", "PATH", "the disc image to play (.cue, .bin, .img, .iso or .chd)"},
    {"--memcard-dir", "DIR", "the folder for memory cards and save states (made when missing)"},
    {"--renderer", "NAME", "software, opengl or vulkan"},
    {"--window-title", "TEXT", "the game window's title"},
    {"--launcher", nullptr, "open the launcher even when settings.toml skips it"},
    {"--no-launcher", nullptr, "start the game without the launcher"},
    {"--game-mode", nullptr, "run in game mode (fullscreen, launcher for a gamepad)"},
    {"--no-game-mode", nullptr, "never run in game mode"},
    {"--headless", nullptr, "run without a window or sound device"},
    {"--headless-opengl", nullptr, "run without a window, drawing with OpenGL off screen"},
    {"--hidden-window", nullptr, "run with the window hidden"},
    {"--debug-port", "PORT", "the loopback debug server's port (with PSX_DEBUG_SERVER=1)"},
    {"--launcher-disc-check", nullptr, "check the disc (--disc or settings.toml's), print one line and exit", 'd'},
    {"--audit-mod-plugins", "MANIFEST...", "check mod manifests against the built-in plugins and exit", 'd'},
    {"--netplay", nullptr, "start a netplay session", 'n'},
    {"--netplay-query", "WORD", "open the launcher for a netplay session", 'n'},
    {"--net-slot", "N", "netplay: this player's slot", 'n'},
    {"--net-input-player", "N", "netplay: the player this machine's input drives", 'n'},
    {"--net-bind", "ADDRESS", "netplay: the local address to listen on", 'n'},
    {"--net-peer", "ADDRESS", "netplay: the other machine's address", 'n'},
    {"--net-delay", "FRAMES", "netplay: the input delay", 'n'},
    {"--net-session-id", "N", "netplay: the session number", 'n'},
    {"--regional-probe", nullptr, "regional packages: print the backend the disc selects and exit", 'd'},
    {"--regional-select-only", nullptr, "regional packages: remember and print the disc's backend, then exit", 'd'},
    {"--regional-exec-probe", nullptr, "regional packages: print the backend entered and exit", 'd'},
    {"--regional-ui-route-probe", nullptr, "regional packages: hand the disc over by the launcher's route", 'd'},
    {nullptr, nullptr, nullptr},
};

const CfgOption *find_option(const std::string &w) {
    for (const CfgOption *o = kOptions; o->name; o++)
        if (w == o->name) return o;
    return nullptr;
}

}  // namespace

const CfgOption *cfg_command_line_options() { return kOptions; }

std::string cfg_command_line_usage(bool netplay_built) {
    std::string out =
        "Usage: quorvanix [OPTION]... [BIOS]\n"
        "Plays the game of the game.toml beside the program (or --game), from the launcher unless told not to.\n";
    const struct {
        char group;
        const char *heading;
    } groups[] = {
        {0, "\nOptions:\n"},
        {'n', netplay_built ? "\nNetplay:\n"
                            : "\nNetplay (not in this build: it has no netplay, and a run that asks for it is "
                              "refused):\n"},
        {'d', "\nChecks and probes (for tools and the project's tests; each prints and exits):\n"},
    };
    for (const auto &g : groups) {
        out += g.heading;
        for (const CfgOption *o = kOptions; o->name; o++) {
            if (o->group != g.group) continue;
            std::string left = std::string("  ") + o->name + (o->value ? std::string(" ") + o->value : std::string());
            if (left.size() < 34) left.resize(34, ' ');
            else left += "  ";
            out += left + o->help + "\n";
        }
    }
    out +=
        "\nEnvironment:\n"
        "  PSX_HEADLESS=1                    as --headless\n"
        "  PSX_HIDDEN_WINDOW=1               as --hidden-window\n"
        "  PSX_NO_LAUNCHER                   start the game without the launcher when set\n"
        "  PSX_DEBUG_SERVER=1                start the loopback debug server\n"
        "\nThe player's settings are kept in settings.toml beside the program; memory cards and\n"
        "save states beside it too unless --memcard-dir names another folder.\n";
    return out;
}

static bool path_exists(const std::string &p) {
    std::error_code ec;
    return fs::exists(fs::path(p), ec) && !ec;
}

std::string cfg_join_arg_words(int argc, const char *const *argv, int *index) {
    const int a = *index + 1;
    std::string joined, best;
    int best_end = -1;
    for (int i = a; i < argc; i++) {
        if (i > a && starts_with_dashes(argv[i])) break;
        if (i > a) joined += ' ';
        joined += argv[i];
        if (path_exists(joined)) {
            best = joined;
            best_end = i;
        }
    }
    if (best_end < 0) {
        *index = a;
        return argv[a];
    }
    *index = best_end;
    return best;
}

bool cfg_find_audit_paths(int argc, const char *const *argv, std::vector<std::string> *paths) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        paths->clear();
        for (int j = i + 1; j < argc && !starts_with_dashes(argv[j]); j++) paths->push_back(argv[j]);
        return true;
    }
    return false;
}

void cfg_parse_command_line(int argc, const char *const *argv, CommandLine *out) {
    CommandLine &c = *out;
    for (int i = 1; i < argc; i++) {
        const std::string w = argv[i];
        const bool has_next = i + 1 < argc;
        if (w == "--help" || w == "-h") {
            c.help = true;
            continue;
        }
        if (w == "--audit-mod-plugins") {
            // Its paths run up to the next option; its own scan acts on them.
            while (i + 1 < argc && !starts_with_dashes(argv[i + 1])) i++;
            continue;
        }
        const bool path_option = w == "--bios" || w == "--game" || w == "--disc" || w == "--memcard-dir";
        if (path_option && has_next && starts_with_dashes(argv[i + 1])) {
            // The next word is an option of its own: this one was given
            // without its value, and taking the option as a path would make
            // or read a file of that name.
            c.errors.push_back("quorvanix: option " + w + " needs a value (" + find_option(w)->value + "); " +
                               argv[i + 1] + " is an option (write ./" + argv[i + 1] +
                               " for a path of that name)");
            continue;
        }
        if (has_next && path_option) {
            std::string v = cfg_join_arg_words(argc, argv, &i);
            if (w == "--bios") {
                c.bios_path = v;
                c.bios_chosen = true;
            } else if (w == "--game") {
                c.game_path = v;
            } else if (w == "--disc") {
                c.disc_path = v;
            } else {
                c.memcard_dir = v;
            }
            continue;
        }
        if (has_next && (w == "--debug-port" || w == "--renderer" || w == "--window-title" || w == "--netplay-query" ||
                         w == "--net-slot" || w == "--net-input-player" || w == "--net-bind" || w == "--net-peer" ||
                         w == "--net-delay" || w == "--net-session-id")) {
            const char *v = argv[++i];
            if (w == "--debug-port") {
                // The port is read as a decimal number; text that is not
                // one is said to be ignored, and the port stays as it was.
                char *end = nullptr;
                errno = 0;
                const long port = std::strtol(v, &end, 10);
                if (end == v || *end || errno || port < 0 || port > 65535) {
                    c.messages.push_back(std::string("quorvanix: --debug-port ") + v +
                                         " ignored: not a port number (0 to 65535)");
                } else {
                    c.debug_port = int(port);
                    c.has_debug_port = true;
                }
            } else if (w == "--renderer") {
                if (std::strcmp(v, "software") == 0) c.renderer_cli = 0;
                else if (std::strcmp(v, "opengl") == 0) c.renderer_cli = 1;
                else if (std::strcmp(v, "vulkan") == 0) c.renderer_cli = 2;
                else
                    c.messages.push_back(std::string("quorvanix: --renderer ") + v +
                                         " ignored: the renderers are software, opengl and vulkan");
            } else if (w == "--window-title") {
                c.window_title = v;
                c.has_window_title = true;
            } else if (w == "--netplay-query") {
                c.launcher_forced = true;
            } else if (w == "--net-slot") {
                c.net_slot = std::atoi(v);
                c.has_net_slot = c.netplay = true;
            } else if (w == "--net-input-player") {
                c.net_input_player = std::atoi(v);
                c.has_net_input_player = c.netplay = true;
            } else if (w == "--net-bind") {
                c.net_bind = std::string(v).substr(0, kNetAddressMax);
                c.netplay = true;
            } else if (w == "--net-peer") {
                c.net_peer = std::string(v).substr(0, kNetAddressMax);
                c.netplay = true;
            } else if (w == "--net-delay") {
                c.net_delay = std::atoi(v);
                c.has_net_delay = c.netplay = true;
            } else {
                c.net_session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
                c.has_net_session_id = c.netplay = true;
            }
            continue;
        }
        if (w == "--launcher-disc-check") {
            c.disc_check = true;
        } else if (w == "--launcher") {
            c.launcher_forced = true;
            c.set_launcher_pregame = true;
        } else if (w == "--no-launcher") {
            c.no_launcher = true;
        } else if (w == "--game-mode") {
            c.game_mode_cli = 1;
        } else if (w == "--no-game-mode") {
            c.game_mode_cli = 0;
        } else if (w == "--headless-opengl") {
            c.headless = c.hidden_gl = c.no_launcher = true;
        } else if (w == "--headless") {
            c.headless = c.no_launcher = true;
        } else if (w == "--hidden-window") {
            c.hidden_window = c.no_launcher = true;
        } else if (w == "--netplay") {
            c.netplay = true;
        } else if (w == "--regional-probe" || w == "--regional-select-only" || w == "--regional-exec-probe" ||
                   w == "--regional-ui-route-probe") {
            // The regional pre-pass acts on these before the scan.
        } else if (!w.empty() && w[0] == '-') {
            // Dropped from the record; start-up refuses to run with it.
            const CfgOption *o = find_option(w);
            if (o && o->value)
                c.errors.push_back("quorvanix: option " + w + " needs a value (" + o->value + ")");
            else
                c.errors.push_back("quorvanix: unknown option: " + w);
        } else if (!c.bios_chosen) {
            c.bios_path = w;
            c.bios_chosen = true;
        } else {
            c.messages.push_back("quorvanix: ignoring unexpected positional argument after BIOS selection: " + w);
        }
    }
}

void cfg_apply_command_line_env(CommandLine *cl, CfgEnvGetter get_env) {
    if (!get_env) get_env = env_raw;
    if (env_switch_value_on(get_env("PSX_HEADLESS"), EnvSwitch::OptIn)) cl->headless = cl->no_launcher = true;
    if (env_switch_value_on(get_env("PSX_HIDDEN_WINDOW"), EnvSwitch::OptIn)) cl->hidden_window = true;
    if (get_env("PSX_NO_LAUNCHER")) cl->env_no_launcher = true;
}

bool cfg_game_mode_decision(const GameModeInputs *in, const char **reason) {
    auto say = [&](const char *r, bool v) {
        if (reason) *reason = r;
        return v;
    };
    if (!in) return say("no environment", false);
    if (in->game_mode_cli == 0) return say("--no-game-mode", false);
    if (in->game_mode_cli == 1) return say("--game-mode", true);
    if (in->psx_game_mode && *in->psx_game_mode) return say("PSX_GAME_MODE", std::strcmp(in->psx_game_mode, "0") != 0);
    if ((in->xdg_current_desktop && std::strstr(in->xdg_current_desktop, "gamescope")) ||
        (in->gamescope_wayland_display && *in->gamescope_wayland_display)) {
        return say("gamescope session", true);
    }
    if (in->steam_gamepad_ui && std::strcmp(in->steam_gamepad_ui, "1") == 0) return say("Steam gamepad session", true);
    return say("desktop", false);
}
