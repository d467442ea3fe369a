#include "config/command_line.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/env_switch.h"

namespace fs = std::filesystem;

static bool starts_with_dashes(const char *w) { return w[0] == '-' && w[1] == '-'; }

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
        if (has_next && (w == "--bios" || w == "--game" || w == "--disc" || w == "--memcard-dir")) {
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
                c.debug_port = std::atoi(v);
                c.has_debug_port = true;
            } else if (w == "--renderer") {
                if (std::strcmp(v, "software") == 0) c.renderer_cli = 0;
                else if (std::strcmp(v, "opengl") == 0) c.renderer_cli = 1;
                else if (std::strcmp(v, "vulkan") == 0) c.renderer_cli = 2;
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
        } else if (!w.empty() && w[0] == '-') {
            // unknown option, or an option without its value: dropped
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
