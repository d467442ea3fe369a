// The start-up sequence of the process entry: the stages that settle what
// to run (command line, game.toml, settings.toml, game options, launcher,
// disc and mods) and host_main, which runs every stage in order. The
// machine's bring-up stages are in host/startup_machine.cpp.
#include "host/startup.h"
#include "host/startup_stages.h"
#include "host/startup_threads.h"

#include <SDL.h>

#include "host/launcher_host.h"
#include "host/modal.h"
#include "input/hooks.h"
#include "launcher/boot_timing.h"
#include "host/quick_settings.h"
#include "host/gl_setup.h"
#include "host/hd_textures.h"
#include "host/translation.h"
#include "host/hd_movies.h"
#include "host/mod_enhancements.h"
#include "replace/xlate.h"
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/command_line.h"
#include "config/project_root.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/startup_settings.h"
#include "config/user_settings.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/code_pages.h"
#include "core/exec/exec_engine.h"
#include "core/machine/irq.h"
#include "core/bios/psx_exe.h"
#include "core/machine/services.h"
#include "core/machine/runtime_switches.h"
#include "core/exec/slice.h"
#include "overlay/ovl_exec.h"
#include "debug/dispatch.h"
#include "debug/card_mgr_trace.h"
#include "debug/evcb_words.h"
#include "debug/sreg_trace.h"
#include "debug/wtrace.h"
#include "input/sio_diag.h"
#include "debug/server.h"
#include "debug/services.h"
#include "host/debug_hooks.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#ifdef QV_HAVE_GUEST_BUILTIN
#include "guest/guest_builtin.h"
#endif
#include "host/bios_select.h"
#include "host/boot.h"
#include "base/command_line.h"
#include "base/crc32.h"
#include "base/file_read.h"
#include "base/env_switch.h"
#include "host/boot_watch.h"
#include "host/disc_select.h"
#include "host/frame_hook.h"
#include "host/media_menu.h"
#include "host/menu_host.h"
#include "host/hotkeys.h"
#include "host/smoothing.h"
#include "host/window.h"
#include "base/globals.h"
#include "base/log.h"
#include "modrt/controls.h"
#include "modrt/runtime.h"
#include "modrt/title_profile.h"
#include "modrt/service.h"
#include "gl/gl_diag.h"
#include "gl/gl_texture_banks.h"
#include "host/mod_session.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "host/receipt.h"
#include "host/overlay_session.h"
#include "base/paths.h"
#include "host/regional.h"
#include "base/report.h"
#include "host/shutdown.h"
#include "host/text_guard.h"
#include "host/video_settings.h"
#include "host/ws_setup.h"
#include "input/host_input.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/input.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/disc/image.h"
#include "media/disc/check.h"
#include "media/disc/resolve.h"
#include "media/audio/audio_out.h"
#include "media/spu/spu.h"
#include "present/pacing.h"
#include "present/telemetry.h"
#include "state/crash.h"
#include "state/menu.h"
#include "state/savestate.h"
#include "state/selfcheck.h"
#include "state/services.h"
#include "state/state.h"

namespace fs = std::filesystem;

const char host_build_identity[] = "3f1c9a07d2b84e65a0c7f19e2d4b6a83c5e0917b4f2a6d8e1c3b5a7092e4f6d1";

namespace {

uint8_t guest_byte(uint32_t address) { return uint8_t(mem_read8(address)); }
void guest_byte_store(uint32_t address, uint8_t value) { mem_host_write8(address, value); }

bool exe_header_from_core(const fs::path &path, ExeHeaderInfo *out, std::string *error) {
    ExeImage img = exe_load_file(path.string(), *error);
    if (!img.valid) return false;
    out->pc0 = img.initial_pc();
    out->t_addr = img.load_address();
    out->t_size = img.text_size();
    out->s_addr = img.stack_base();
    return true;
}

void print_lines(const std::vector<std::string> &out, const std::vector<std::string> &err) {
    for (const std::string &l : out) std::printf("%s\n", l.c_str());
    for (const std::string &l : err) std::fprintf(stderr, "%s\n", l.c_str());
}

// --launcher-disc-check: one line, exit 0 only for the supported disc.
int launcher_disc_check(const CommandLine &cl, const GameConfig &game, bool have_game, const fs::path &settings_disc,
                        const fs::path &game_path) {
    fs::path disc = !cl.disc_path.empty() ? disc_resolve_image(fs::path(cl.disc_path)).mount : settings_disc;
    DiscSelectionCheck r{};
    int filled = disc_identify_selected(disc.string().c_str(), &r);
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                game.id.c_str(), r.serial, filled ? r.verdict : 3, r.iso_found, r.handoff,
                have_game && game.has_disc_crc ? 1 : 0, have_game ? game_path.string().c_str() : "");
    std::fflush(stdout);
    return (filled && r.verdict == 1 && r.iso_found && !r.handoff) ? 0 : 1;
}


// The relaunch's argument vector, the regional pre-pass, the log and crash
// handlers, and the plugin audit, which wins over everything else.
// The files this program keeps beside itself (and the launcher also in the
// working folder), each replaced through a "<name>.<pid>.tmp" temporary.
bool program_file_name(const std::string &name) {
    static const char *const names[] = {"bios.cfg",      "disc.cfg",         "rom.cfg",        "settings.toml",
                                        "game.toml",     "launcher-window.ini", "config.ini",   "keybinds.ini",
                                        "input.ini",     "runtime_prefs.ini", "moderation.ini", "game_options.toml"};
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

// Temporaries of those files left by a run killed mid-write (a running
// copy's own are left alone).
void sweep_program_temps(const fs::path &folder) {
    if (int removed = host_sweep_stale_temps(folder, program_file_name))
        std::fprintf(stderr, "quorvanix: removed %d stale temporary file(s) in %s\n", removed,
                     folder.empty() ? "." : folder.string().c_str());
}

int stage_process_entry(HostStartup &st) {
    const int argc = st.argc;
    char **const argv = st.argv;
    boot_timing_mark("host:main_enter");
    // The regional pre-pass goes first: it may hand the whole command line
    // on to another release's executable, which judges the options itself.
    host_record_command_line(argc, argv);
    int regional = host_regional_launch(argc, argv);
    if (regional >= 0) return regional;
    {
        // --help, an unknown option or one missing its value: answered
        // before anything else starts.
        CommandLine words;
        cfg_parse_command_line(argc, argv, &words);
        if (words.help) {
            // The keys in effect: keybinds.ini and config.ini beside the
            // program, read as a start reads them (nothing is written).
            const fs::path dir = host_exe_relative_path(argc > 0 ? argv[0] : nullptr);
            input_keybinds_reset_defaults();
            std::error_code ec;
            if (fs::is_regular_file(dir / "keybinds.ini", ec)) input_keybinds_parse((dir / "keybinds.ini").string(), false);
            const fs::path config = cfg_find_config_ini(dir);
            input_keymap_load(config.empty() ? nullptr : config.string().c_str());
            std::fputs((cfg_command_line_usage(false) + "\n" + input_keys_help()).c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (!words.errors.empty()) {
            for (const std::string &e : words.errors) std::fprintf(stderr, "%s\n", e.c_str());
            std::fprintf(stderr, "quorvanix: run \"quorvanix --help\" for the options\n");
            return 2;
        }
    }

    // The log streams and the crash handlers.
    log_init_streams();
    std::fprintf(stderr, "quorvanix: main() entered\n");
    crash_install_handlers();
    std::fprintf(stderr, "quorvanix: execution=%s identity=%s\n", "ENHANCED", host_build_identity);
    std::fflush(stderr);
    input_focus_set_veto(host_focus_veto);

    // The plugin audit wins over everything else.
    std::vector<std::string> audit_paths;
    // The host's built-in mod plugins, before anything reads a manifest.
    host_mod_register_plugins();
    if (cfg_find_audit_paths(argc, argv, &audit_paths)) return host_mod_plugin_audit(audit_paths);

    host_bundled_bios_identity = host_bundled_bios_built;
    st.argv0 = argc > 0 ? argv[0] : nullptr;
    st.exe_dir = host_exe_relative_path(st.argv0);
    // game.toml beside the program names its files relative to this folder.
    cfg_set_program_dir(st.exe_dir);
    sweep_program_temps(st.exe_dir);
    std::error_code ec;
    if (fs::path here = fs::current_path(ec); !ec && !fs::equivalent(here, st.exe_dir, ec)) sweep_program_temps(here);
    return kGoOn;
}

// Netplay settings, the command line with its environment switches, and
// a disc the regional pre-pass chose.
int stage_command_line(HostStartup &st) {
    const int argc = st.argc;
    char **const argv = st.argv;
    HostNetplaySettings &netplay = st.netplay;
    CommandLine &cl = st.cl;
    host_netplay_defaults(&netplay);
    host_netplay_env(&netplay, nullptr, mod_title_profile_allows_setting() != 0);

    // The command line, then PSX_HEADLESS / PSX_HIDDEN_WINDOW / PSX_NO_LAUNCHER.
    cfg_parse_command_line(argc, argv, &cl);
    cfg_apply_command_line_env(&cl);
    for (const std::string &m : cl.messages) std::printf("%s\n", m.c_str());
    host_headless = cl.headless || cl.hidden_gl;
    host_hidden_window = cl.hidden_window;
    // A run that wants a window but finds no display goes on headless.
    if (!host_headless && !host_display_probe()) {
        host_headless = true;
        host_hidden_window = false;
    }
    if (cl.netplay) netplay.enabled = 1;
    if (cl.has_net_slot) netplay.slot = cl.net_slot;
    if (cl.has_net_input_player) netplay.input_player = cl.net_input_player;
    if (cl.has_net_delay) netplay.delay = cl.net_delay;
    if (cl.has_net_session_id) netplay.session_id = cl.net_session_id;
    if (!cl.net_bind.empty()) host_netplay_set_text(netplay.bind, cl.net_bind.c_str());
    if (!cl.net_peer.empty()) host_netplay_set_text(netplay.peer, cl.net_peer.c_str());
    // A disc the regional pre-pass chose for this process.
    if (cl.disc_path.empty() && !host_regional.disc.empty()) cl.disc_path = host_regional.disc;
    return kGoOn;
}

// game.toml (beside the executable or in its ancestors) over the
// defaults, and the translation tables of its folder.
int stage_game_config(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    CommandLine &cl = st.cl;
    fs::path &game_path = st.game_path;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    if (!cl.game_path.empty()) {
        game_path = cl.game_path;
        if (!game_path.is_absolute()) {
            fs::path r = host_resolve_path_in(cl.game_path.c_str(), exe_dir);
            if (!r.empty()) game_path = r;
        }
    } else if (!host_regional.catalog.empty()) {
        // A regional backend carries its own game.toml beside it.
        std::error_code ec;
        if (!fs::is_regular_file(exe_dir / "game.toml", ec)) {
            std::fprintf(stderr, "Missing regional backend game.toml\n");
            return 1;
        }
        game_path = exe_dir / "game.toml";
    } else {
        game_path = host_resolve_path_in("game.toml", exe_dir);
    }

    // The defaults, then game.toml.
    have_game = !game_path.empty();
    cfg_set_exe_header_reader(exe_header_from_core);
    if (have_game) {
        try {
            cfg_game_load(game, game_path);
            cfg_startup_apply_game(&s, game);
            host_required_disc_digests() = game.required_disc_sha256;
            host_required_toc_fingerprints() = game.required_disc_fps;
            host_disc_expectations() = HostDiscExpectations{game.id, game.has_disc_crc, game.disc_crc};
            disc_set_lookup_tables(game.discs, game.disc_serials, game.netplay_required_disc_fps);
            disc_set_netplay_base({game.netplay_require_cue, int32_t(game.netplay_required_tracks),
                                   game.netplay_has_required_leadout_lba, game.netplay_required_leadout_lba,
                                   game.netplay_required_disc_fp});
            for (size_t i = 0; i < game.discs.size() && i < game.disc_serials.size(); i++) {
                std::string stem = game.discs[i].stem().string();
                for (char &c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
                host_disc_serial_map()[stem] = game.disc_serials[i];
            }
            host_openbios_allowed = game.runtime.openbios;
        } catch (const std::exception &e) {
            // Named as the option only when the option named it; otherwise
            // the file was found beside the executable.
            std::fprintf(stderr, "quorvanix: failed to load %s %s: %s\n",
                         cl.game_path.empty() ? "game config" : "--game", game_path.string().c_str(), e.what());
            return 1;
        }
        print_lines(s.out_lines, s.err_lines);
        s.out_lines.clear();
        s.err_lines.clear();
        std::printf("quorvanix: loaded game config %s (%s, %s)\n", game_path.string().c_str(), game.name.c_str(),
                    game.id.c_str());
        if (!game.name.empty()) host_display_title = game.name;
    }
    // The translation tables of the game's folder, in its default language.
    xlate_init((have_game ? game_path.parent_path() : exe_dir).string(), have_game ? game.runtime.language : "");
    return kGoOn;
}

// settings.toml beside the executable.
int stage_user_settings(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &settings_file = st.settings_file;
    UserSettings &user = st.user;
    settings_file = exe_dir / "settings.toml";
    host_quick_settings_set_file(settings_file);
    cfg_settings_read(&user, settings_file);
    if (user.parse_error) {
        std::string text =
            user.unreadable ? cfg_settings_unreadable_text(user) : cfg_settings_set_aside(settings_file);
        host_report_error(kSettingsIgnoredTitle, text.c_str());
        cfg_user_settings_init(&user);
    }
    cfg_startup_apply_user(&s, user, have_game ? &game : nullptr, exe_dir, cl);
    print_lines(s.out_lines, s.err_lines);
    s.out_lines.clear();
    s.err_lines.clear();
    return kGoOn;
}

// The writable-state folder.
int stage_state_folder(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    fs::path &state_dir = st.state_dir;
    state_dir = s.state_dir;
    if (!cl.memcard_dir.empty()) {
        fs::path dir = cl.memcard_dir;
        if (dir.is_relative()) dir = exe_dir / dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            std::fprintf(stderr, "quorvanix: cannot create --memcard-dir %s: %s\n", cl.memcard_dir.c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
            return 1;
        }
        state_dir = dir;
        std::printf("quorvanix: CLI writable-state directory = %s\n", dir.string().c_str());
    }
    if (state_dir.empty()) state_dir = exe_dir;
    // Save states half written by a killed run, in every BIOS's folder, also
    // when this start only opens the launcher.
    state_sweep_all_temporaries(state_dir.string());
    return kGoOn;
}

// The game options with their persistence.
int stage_game_options(HostStartup &st) {
    fs::path &game_path = st.game_path;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &state_dir = st.state_dir;
    if (have_game) {
        try {
            std::vector<GameOptionSpec> specs = cfg_game_options_load(game_path.parent_path() / "game_options.toml");
            if (!specs.empty()) {
                fs::path file = cfg_game_options_file_path(state_dir, game.id);
                cfg_game_options_register_specs(file, specs);
                cfg_game_options_set_reader(guest_byte);
                cfg_game_options_set_writer(guest_byte_store);
                std::printf("quorvanix: game options persistence armed (%d field(s)) -> %s\n",
                            cfg_game_options_table().count, file.string().c_str());
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quorvanix: game_options.toml ignored: %s\n", e.what());
        }
    }
    return kGoOn;
}

// The launcher's disc check ends the run with its verdict.
int stage_launcher_disc_check(HostStartup &st) {
    CommandLine &cl = st.cl;
    fs::path &game_path = st.game_path;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    if (cl.disc_check) return launcher_disc_check(cl, game, have_game, s.settings_disc, game_path);
    return kGoOn;
}

// Game mode, for a run with a window.
int stage_game_mode(HostStartup &st) {
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    if (!host_headless && !host_hidden_window) {
        GameModeInputs in;
        in.game_mode_cli = cl.game_mode_cli;
        in.psx_game_mode = env_raw("PSX_GAME_MODE");
        in.xdg_current_desktop = env_raw("XDG_CURRENT_DESKTOP");
        in.gamescope_wayland_display = env_raw("GAMESCOPE_WAYLAND_DISPLAY");
        in.steam_gamepad_ui = env_raw("SteamGamepadUI");
        const char *reason = "";
        if (cfg_game_mode_decision(&in, &reason)) {
            // With a disc to play, game mode goes straight into it,
            // fullscreen; without one the launcher comes first (to pick a
            // disc) and fullscreen waits for the player's own setting.
            std::error_code ec;
            const bool have_disc =
                !cl.disc_path.empty() || (!s.settings_disc.empty() && fs::exists(s.settings_disc, ec));
            if (have_disc && !cl.launcher_forced) {
                cl.no_launcher = true;
                s.fullscreen = 1;
            } else if (cl.no_launcher) {
                s.fullscreen = 1;
            }
            std::printf("quorvanix: game mode (%s): fullscreen, %s\n", reason,
                        cl.no_launcher ? "no launcher" : "launcher first (no disc set up yet)");
        }
    }
    return kGoOn;
}

// The mods folder beside the executable and the player's selection in
// it, before the launcher, whose mods pages work on them.
int stage_mods_folder(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    bool &mods_ready = st.mods_ready;
    // The mods folder beside the executable and the player's selection in
    // it, before the launcher, whose mods pages work on them.
    {
        std::string why;
        const fs::path exe_file = have_game ? fs::path(game.exe_path) : fs::path();
        mods_ready = mod_startup_load(exe_dir / "mods", have_game ? game.id : std::string(),
                                      have_game ? game.entry_pc : 0, exe_file, &why);
        if (!mods_ready) {
            std::fprintf(stderr, "quorvanix: mods unavailable: %s\n", why.c_str());
            // The game runs as it ships; nothing of the half-read mods
            // folder stays in the runtime.
            mod_run_without_mods();
        }
        mod_service_set_hide_hidden_features(have_game && game.runtime.hide_hidden_mod_features ? 1 : 0);
        // The game's netplay setting says whether a match may carry mods;
        // the launcher's netplay check and the agreement below follow it.
        mod_set_netplay_mods_allowed(have_game && game.content_negotiation);
    }
    return kGoOn;
}

// The launcher window before the game, on a desktop run.
int stage_launcher(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    HostNetplaySettings &netplay = st.netplay;
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &settings_file = st.settings_file;
    UserSettings &user = st.user;
    fs::path &state_dir = st.state_dir;
    if (host_launcher_wanted(cl, s, SDL_GetCurrentVideoDriver())) {
        // Netplay asked for on the command line: this build cannot start
        // it, so the launcher opens for a plain game and says why.
        if (cl.netplay && netplay.enabled == 1) {
            char text[192];
            host_netplay_error_text(-1, text, sizeof text);
            std::printf("quorvanix: %s The netplay options are ignored; the launcher opens.\n", text);
            netplay.enabled = 0;
        }
        std::string chosen;
        NetplaySessionRecord session;
        int end = host_run_launcher(cl, s, user, have_game ? &game : nullptr, settings_file, exe_dir, state_dir, &chosen,
                                    &session);
        if (end >= 0) return end;
        // A match the lobby negotiated is this run's netplay session.
        host_netplay_from_launcher(session, &netplay);
        // PLAY: the chosen disc wins over the one start-up had.
        if (!chosen.empty()) cl.disc_path = chosen;
    } else if (cl.launcher_forced) {
        std::printf("quorvanix: no desktop for the launcher; starting the game directly\n");
    }
    return kGoOn;
}

// Disc selection.
int stage_disc_selection(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &disc = st.disc;
    if (have_game || !cl.disc_path.empty() || !s.settings_disc.empty()) {
        fs::path listed;
        if (have_game && !game.discs.empty())
            listed = game.discs[size_t(s.disc_index >= 1 && size_t(s.disc_index) <= game.discs.size() ? s.disc_index - 1 : 0)];
        disc = host_select_disc_in(s.settings_disc, cl.disc_path, game.id, exe_dir, listed);
        if (have_game && disc.empty()) {
            std::fprintf(stderr, "quorvanix: no disc image selected; exiting.\n");
            return 1;
        }
    }
    return kGoOn;
}

// Mods for this run and the mod session; then the command-line overrides
// that win over everything before them.
int stage_session_mods(HostStartup &st) {
    const fs::path &exe_dir = st.exe_dir;
    HostNetplaySettings &netplay = st.netplay;
    CommandLine &cl = st.cl;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    bool &mods_ready = st.mods_ready;
    fs::path &disc = st.disc;
    // overrides that win over everything before them.
    mod_set_netplay_session(netplay.enabled != 0);
    if (netplay.enabled) {
        std::string why;
        const bool mods_on = mod_netplay_mods_allowed();
        if (!host_apply_netplay_mods(disc, mods_on, &why)) {
            std::fprintf(stderr, mods_on ? "quorvanix: cannot apply netplay mods: %s\n"
                                         : "quorvanix: cannot clear mods for netplay: %s\n",
                         why.c_str());
            return 1;
        }
    }
    // A netplay session's content was settled just above; the player's own
    // selection would undo it.
    if (mods_ready && !netplay.enabled) {
        // The plan for this game, executable and disc. A package that
        // cannot be part of it is refused for this run and named; the game
        // starts with the rest (or without mods).
        std::vector<ModRefusal> refused;
        std::string why;
        if (!mod_launch_content_check(disc, &refused, &why) && !disc.empty() && mod_state().disc_identity.empty()) {
            // The check fingerprints the disc first: when that is what failed
            // (a damaged compressed image), the disc is named, not the mods,
            // and there is no game to start.
            std::fprintf(stderr, "quorvanix: the disc image cannot be read: %s\n", why.c_str());
            return 1;
        }
        // A derived disc is mounted in place of the player's, which stays
        // as it is.
        if (!mod_derived_disc_path().empty()) {
            std::printf("quorvanix: stock disc remains %s; mounting private mod cache %s\n", disc.string().c_str(),
                        mod_derived_disc_path().string().c_str());
            disc = mod_derived_disc_path();
        }
    }
    if (!host_mod_session_start(netplay.enabled != 0)) return 1;
    // The built-in enhancement features the player switched on choose the
    // session's video settings; the command line still wins below.
    host_mod_builtin_video(s, have_game ? &game.runtime : nullptr);
    {
        // A display aspect a mod chose reaches the widescreen layer, also in
        // a run without a window.
        int w = 0, h = 0;
        if (host_mod_window_aspect(&w, &h)) {
            host_aspect.display_w = w;
            host_aspect.display_h = h;
        }
    }
    xlate_set_language(s.language.c_str());
    {
        // A netplay session with split-screen views shows one of them widened.
        const bool split = have_game && host_mod_apply_display_aspect(netplay.enabled != 0, game.local_viewport,
                                                                      game.local_viewport_aspect);
        ws_set_enabled(split ? 1 : 0, split ? -1 : 0);
    }
    cfg_startup_apply_command_line(&s, cl, exe_dir);
    print_lines(s.out_lines, s.err_lines);
    s.out_lines.clear();
    return kGoOn;
}

}  // namespace

int host_main(int argc, char **argv) {
    using Stage = int (*)(HostStartup &);
    // In order; each one builds on what the ones before it settled.
    static constexpr Stage kStages[] = {
        stage_process_entry, stage_command_line, stage_game_config, stage_user_settings, stage_state_folder,
        stage_game_options, stage_launcher_disc_check, stage_game_mode, stage_mods_folder, stage_launcher,
        stage_disc_selection, stage_session_mods, host_stage_bios, host_stage_video, host_stage_devices, host_stage_services,
        host_stage_front_end, host_stage_netplay, host_stage_run,
    };
    HostStartup st;
    st.argc = argc;
    st.argv = argv;
    for (Stage stage : kStages)
        if (const int end = stage(st); end != kGoOn) return end;
    // The run stage always ends start-up with the run's exit code.
    return 1;
}
