// The start-up sequence of the process entry.
#include "host/startup.h"
#include "host/startup_threads.h"

#include <SDL.h>

#include "host/launcher_host.h"
#include "launcher/boot_timing.h"
#include "host/quick_settings.h"
#include "host/gl_setup.h"
#include "host/hd_textures.h"
#include "host/translation.h"
#include "host/hd_movies.h"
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

uint32_t host_crc32_service(const void *data, size_t size) { return host_crc32(data, size); }

uint8_t guest_byte(uint32_t address) { return uint8_t(mem_read8(address)); }
void guest_byte_store(uint32_t address, uint8_t value) { mem_host_write8(address, value); }

void restore_game_options() {
    if (int n = cfg_game_options_restore()) std::printf("quorvanix: game options restored (%d field(s))\n", n);
}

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

// A fatal guest fault: the RAM dump for whole-program tests first (so a
// failing program's result block can still be read), then the fatal line.
[[noreturn]] void fatal_halt(const char *text) {
    // The last-run report and the fatal freeze dump first.
    crash_note_fatal(text);
    if (const char *dump = env_raw("PSX_RESULT_DUMP")) host_result_dump(dump);
    int listening = 0, port = 0;
    core_services.dbg_server_status(&listening, &port, nullptr);
    if (listening) {
        // The emulation stops for good; the debug server keeps answering
        // post-mortem queries until a client sends "quit".
        std::fprintf(stderr,
                     "FATAL: %s — emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                     "queries.\n",
                     text ? text : "", port);
        std::fflush(stderr);
        for (;;) {
            core_services.dbg_poll();
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
    log_fatal("%s", text ? text : "");
}

#ifdef QV_HAVE_GUEST_BUILTIN
// Whether a game's EXE file holds the image the bundled game code was
// generated from (size and CRC-32 of the loaded text).
bool builtin_game_matches(const fs::path &exe) {
    const GuestModuleLayout &m = guest_builtin_game();
    std::string data;
    if (exe.empty() || !host_read_regular_file(exe, 64u << 20, &data) || data.size() < 2048 + size_t(m.image_size))
        return false;
    return host_crc32(data.data() + 2048, m.image_size) == m.crc32;
}
#endif

// Services this build provides to the machine core; the devices install
// their own entries.
void install_services() {
    core_services_reset_defaults();
    core_services.host_crc32 = host_crc32_service;
    core_services.crash_fatal_halt = fatal_halt;
    exec_engine_install();
    ovl_install_services();
#ifdef QV_HAVE_GUEST_BUILTIN
    // Translated code for the bundled BIOS and game; addresses without a
    // translation still fall back to the interpreter.
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_builtin_game());
#endif
    gpu_install_services();
    gl_install_services();
    gte_install_services();
    cdrom_install_services();
    mdec_install_services();
    spu_install_services();
    audio_install_services();
    debug_install_services();
    dbg_exit_origin_hook = host_set_exit_origin;
    // A debug client's "quit" leaves like the menu's quit: cards written,
    // render and present threads joined, the window closed, then exit.
    dbg_exit_hook = [](int status) { host_exit_orderly("tcp_quit", status); };
    host_install_debug_hooks();
    present_install_services();
    modrt_install_services();
    // Built-in hotkey bindings until the input mapping installs its own.
    host_hotkeys_install_defaults();
    input_install_services();
    state_install_services();
    core_services.game_options_restore = restore_game_options;
    // A load from the slot picker or the quick-load key holds back input
    // still held from it.
    state_menu_set_input_guard(input_post_menu_guard_start_now);
    host_translation_install();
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


// What one start-up has settled so far, handed from stage to stage.
struct Startup {
    int argc = 0;
    char **argv = nullptr;
    const char *argv0 = nullptr;
    fs::path exe_dir;
    HostNetplaySettings netplay;
    CommandLine cl;
    fs::path game_path;
    StartupSettings s;
    GameConfig game;
    bool have_game = false;
    fs::path settings_file;
    UserSettings user;
    fs::path state_dir;
    bool mods_ready = false;
    fs::path disc;
    fs::path bios;
    HostBootPlan plan;
    // The threads started on the way, stopped when host_main returns.
    HostStartupThreads threads;
};

// A stage's answer when start-up goes on; any other value ends it with
// that exit code.
constexpr int kGoOn = -1;

// The relaunch's argument vector, the regional pre-pass, the log and crash
// handlers, and the plugin audit, which wins over everything else.
int stage_process_entry(Startup &st) {
    const int argc = st.argc;
    char **const argv = st.argv;
    boot_timing_mark("host:main_enter");
    host_record_command_line(argc, argv);
    int regional = host_regional_launch(argc, argv);
    if (regional >= 0) return regional;

    // The log streams and the crash handlers.
    log_init_streams();
    std::fprintf(stderr, "quorvanix: main() entered\n");
    crash_install_handlers();
    std::fprintf(stderr, "quorvanix: execution=%s identity=%s\n", "ENHANCED", host_build_identity);
    std::fflush(stderr);

    // The plugin audit wins over everything else.
    std::vector<std::string> audit_paths;
    // The host's built-in mod plugins, before anything reads a manifest.
    host_mod_register_plugins();
    if (cfg_find_audit_paths(argc, argv, &audit_paths)) return host_mod_plugin_audit(audit_paths);

    host_bundled_bios_identity = host_bundled_bios_built;
    st.argv0 = argc > 0 ? argv[0] : nullptr;
    st.exe_dir = host_exe_relative_path(st.argv0);
    return kGoOn;
}

// Netplay settings, the command line with its environment switches, and
// a disc the regional pre-pass chose.
int stage_command_line(Startup &st) {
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
int stage_game_config(Startup &st) {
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
int stage_user_settings(Startup &st) {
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
int stage_state_folder(Startup &st) {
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
    return kGoOn;
}

// The game options with their persistence.
int stage_game_options(Startup &st) {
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
int stage_launcher_disc_check(Startup &st) {
    CommandLine &cl = st.cl;
    fs::path &game_path = st.game_path;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    if (cl.disc_check) return launcher_disc_check(cl, game, have_game, s.settings_disc, game_path);
    return kGoOn;
}

// Game mode, for a run with a window.
int stage_game_mode(Startup &st) {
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
            s.fullscreen = 1;
            std::printf("quorvanix: game mode (%s): fullscreen, %s\n", reason, "no launcher");
        }
    }
    return kGoOn;
}

// The mods folder beside the executable and the player's selection in
// it, before the launcher, whose mods pages work on them.
int stage_mods_folder(Startup &st) {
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
        if (!mods_ready) std::fprintf(stderr, "quorvanix: mods unavailable: %s\n", why.c_str());
        mod_service_set_hide_hidden_features(have_game && game.runtime.hide_hidden_mod_features ? 1 : 0);
        // The game's netplay setting says whether a match may carry mods;
        // the launcher's netplay check and the agreement below follow it.
        mod_set_netplay_mods_allowed(have_game && game.content_negotiation);
    }
    return kGoOn;
}

// The launcher window before the game, on a desktop run.
int stage_launcher(Startup &st) {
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
int stage_disc_selection(Startup &st) {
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
int stage_session_mods(Startup &st) {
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
        // The plan for this game, executable and disc.
        std::string why;
        if (!mod_content_check(disc, &why, true)) {
            std::fprintf(stderr, "quorvanix: cannot launch with selected mods: %s\n", why.c_str());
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

// The machine's services, the BIOS, the disc layout check and the
// overlay cache.
int stage_bios(Startup &st) {
    const fs::path &exe_dir = st.exe_dir;
    fs::path &game_path = st.game_path;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &disc = st.disc;
    fs::path &bios = st.bios;
    install_services();
    host_hd_movies_install(exe_dir);
    bios = host_first_run_setup_in(s.bios_chosen ? s.bios_path.string() : std::string(), exe_dir,
                                   s.bios_chosen);
    if (bios.empty()) {
        std::fprintf(stderr, "quorvanix: no BIOS selected; exiting.\n");
        return 1;
    }

    // The disc layout.
    std::string why;
    if (!host_check_disc_layout(disc, &why)) {
        std::fprintf(stderr, "quorvanix: %s\n", why.c_str());
        return 1;
    }

    // Load the BIOS.
    std::printf("quorvanix runtime: loading BIOS from %s\n", bios.string().c_str());
    cpu_timing_reset();
    if (!host_bios_prepare_dialogs(bios)) {
        std::fprintf(stderr, "quorvanix: BIOS activate failed for %s\n", bios.string().c_str());
        return 1;
    }
    mem_load_bios(bios.string().c_str());
    if (!host_overlay_start(have_game ? &game : nullptr, game_path, exe_dir)) return 1;
    return kGoOn;
}

// Renderer and video decisions, and the settled values the core reads
// while the guest runs.
int stage_video(Startup &st) {
    const fs::path &exe_dir = st.exe_dir;
    HostNetplaySettings &netplay = st.netplay;
    CommandLine &cl = st.cl;
    fs::path &game_path = st.game_path;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    HostVideoInputs video_in;
    video_in.renderer = s.renderer;
    video_in.hidden_gl = cl.hidden_gl;
    video_in.headless = host_headless;
    video_in.internal_resolution = s.internal_resolution;
    if (have_game) {
        const GameRuntimeConfig &rt = game.runtime;
        video_in.supersampling = rt.supersampling;
        video_in.dynamic_resolution_min = rt.dynamic_resolution_min;
        video_in.reference_lines = int32_t(rt.resolution_reference_lines);
        video_in.texture_filtering = rt.texture_filtering;
        video_in.antialiasing = rt.antialiasing;
        video_in.colour_model = rt.crt_filter;
        video_in.match_display_max_lines = rt.match_display_max_lines;
        video_in.supersample_disable_at_lines = rt.supersample_disable_at_lines;
    }
    host_gl_render_thread_wanted = s.render_thread;
    if (const char *v = env_raw("PSX_RENDER_THREAD")) host_gl_render_thread_wanted = v[0] && v[0] != '0';
    // A texture pack's tracking runs where the frame is drawn: with the
    // render thread, its reports travel in the render ring.
    host_hd_textures_plan(exe_dir, false);
    host_gl_frame_generation_plan(s.frame_generation,
                                  have_game ? int(game.runtime.frame_generation_method) : 0);
    const HostVideoChoice video = host_video_decide(video_in);
    // The pack starts once the renderer exists: now, unless a game window
    // brings the OpenGL renderer up later.
    if (!(video.renderer_kind == RB_KIND_OPENGL && rb_backend_kind() != RB_KIND_OPENGL)) host_hd_textures_start();
    host_gl_window_effects(s, have_game ? &game.runtime : nullptr, video.aa_mode);
    host_gl_precision_settings(have_game ? &game.runtime : nullptr);
    host_gl_dynres_plan(video.dynamic_resolution || (have_game && game.runtime.dynamic_resolution),
                        video.dynamic_resolution_min, video_in.reference_lines);

    // Settled values the core reads while the guest runs.
    if (s.overlay_region_floor) overlay_region_floor = s.overlay_region_floor;
    if (s.text_image_lo) text_image_lo = s.text_image_lo;
    if (have_game) cpu_slice_init();
    host_apply_load_accel(s, have_game ? &game.runtime : nullptr);
    if (have_game) host_apply_vsync_query(game.vsync_query, game.event_horizon_sites, game.event_horizon_extra_sites);
    if (have_game) host_apply_widescreen_config(game, nullptr, netplay.enabled != 0);
    if (have_game) hle_scheduler_set_default(game.runtime.hle_scheduler ? 1 : 0);
    host_60fps_smoothing_set(s.smooth_60fps);
    // The field of view (the game file's, replaced by settings.toml's and
    // then the switch's) reaches the geometry engine once the game runs;
    // the audio buffer length becomes the stream's target latency.
    host_aspect.fov_scale = have_game ? gte_load_fov_scale(game_path) : 1.0;
    if (s.has_fov_scale) host_aspect.fov_scale = s.fov_scale;
    audio_set_buffer_ms(s.audio_buffer_ms);
    return kGoOn;
}

// Devices, disc and memory cards.
int stage_devices(Startup &st) {
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &settings_file = st.settings_file;
    fs::path &state_dir = st.state_dir;
    fs::path &disc = st.disc;
    fs::path &bios = st.bios;
    HostBootPlan &plan = st.plan;
    plan.disc = disc;
    plan.disc_named = !disc.empty();
    plan.disc_speed = have_game ? game.runtime.disc_speed : std::string();
    plan.instant_max_per_frame = have_game ? game.runtime.instant_max_per_frame : 0;
    plan.entry_pc = have_game ? game.entry_pc : 0;
    plan.fast_boot = s.fast_boot;
    plan.bios_hle = s.bios_hle;
    plan.bios_hle_keep_intro = s.bios_hle_keep_intro;
    plan.bios_image_name = bios.filename().string();
    plan.card_dir = state_dir;
    plan.card1 = s.memcard_card1;
    plan.card2 = s.memcard_card2;
    plan.card1_enabled = s.memcard_enable1;
    plan.card2_enabled = s.memcard_enable2;
    if (have_game)
        for (const WarmCdRoute &r : game.runtime.warm_cd_routes) {
            HostBootPlan::WarmRoute w{r.arm_lba, {}, r.instant_max_per_frame};
            for (uint32_t lba : r.lbas) w.lbas.push_back(int32_t(lba));
            plan.warm_routes.push_back(w);
        }
    host_disc_spans_install();
    if (!host_boot_devices(plan)) return 1;
    // The mod disc layer serves the disc the plan was committed with.
    mod_disc_mounted(disc);
    host_media_setup(have_game ? game.discs : std::vector<fs::path>{}, disc, settings_file);
    host_media_menu_build();
    if (have_game) host_arm_text_guard(game.exe_path, game.load_address, disc);
#ifdef QV_HAVE_GUEST_BUILTIN
    // The bundled game's translation serves only the image it was made from:
    // another game's executable runs in the interpreter (and the overlay cache).
    if (have_game && !builtin_game_matches(game.exe_path)) guest_module_uninstall();
#endif
    return kGoOn;
}

// The debug server, the exit handlers, the freeze watchdog and host input.
int stage_services(Startup &st) {
    const fs::path &exe_dir = st.exe_dir;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    // The debug server, when PSX_DEBUG_SERVER asks for it, with the
    // write-trace ranges game.toml names armed at its start.
    {
        std::vector<DbgWtraceRange> main_list, boot_list;
        if (have_game) {
            for (const GuestRamRange &r : game.wtrace_ranges) main_list.push_back({r.lo, r.hi});
            for (const GuestRamRange &r : game.wtrace_boot_ranges) boot_list.push_back({r.lo, r.hi});
        }
        dbg_wtrace_set_start_ranges(main_list, boot_list);
    }
    st.threads.debug_server_apply(s.debug_port);
    dbg_evcb_set_words(have_game ? game.evcb_words : std::vector<NamedGuestWord>{});
    if (!dbg_card_mgr_configure(have_game ? game.card_mgr_functions : std::vector<uint32_t>{},
                                have_game ? game.card_mgr_words : std::vector<NamedGuestWord>{}))
        std::fprintf(stderr, "quorvanix: the card manager trace is off (no memory for its records)\n");
    if (!dbg_sreg_configure(have_game ? game.sreg_functions : std::vector<uint32_t>{},
                            have_game ? game.sreg_yield_functions : std::vector<uint32_t>{}))
        std::fprintf(stderr, "quorvanix: the saved-register trace is off (no memory for its records)\n");
    sio_diag_set_counter_address(have_game ? game.serial_counter_addr : 0);
    // Exit handlers, once.
    host_register_exit_handlers();
    crash_set_host_counters(CrashHostCounters{
        dbg_tcp_send_stall_ms, dbg_tcp_clients_dropped, host_present_slow_count,
        [] { return uint32_t(__atomic_load_n(&present_pacing.sw_vsync_disabled, __ATOMIC_RELAXED)); }});
    st.threads.watchdog_start("psx-runtime");
    cfg_set_ini_paths(exe_dir);
    // Host input (bindings files, the device of port 1) with a window only.
    if (!host_headless) {
        InputStartup in;
        in.exe_dir = exe_dir.string();
        in.config_ini = cfg_config_ini_path();
        if (!s.controller_device.empty()) in.device = s.controller_device;
        in.mode = s.pad_mode;
        in.deadzone = s.p1_deadzone > 0 ? s.p1_deadzone : s.deadzone > 0 ? s.deadzone : 3277;
        in.lock_mode = s.lock_mode ? 1 : 0;
        in.jogcon_ffb = s.jogcon_force_feedback ? 1 : 0;
        in.jogcon_ffb_invert = s.jogcon_force_feedback_invert ? 1 : 0;
        input_set_toast_sink(host_osd_toast);
        input_host_start(in);
    }
    return kGoOn;
}

// The front end (a headless run has no window, audio or pads), the
// frame hook and the exit signals.
int stage_front_end(Startup &st) {
    const char *const argv0 = st.argv0;
    HostNetplaySettings &netplay = st.netplay;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    host_frame_settings.fast_forward_toggle_mode = s.fast_forward_toggle;
    host_frame_settings.fast_forward_pad = s.fast_forward_pad;
    host_frame_settings.fast_forward_toggle_pad = s.fast_forward_toggle_pad;
    host_frame_settings.rewind_pad = s.rewind_pad;
    host_frame_settings.save_state_menu_pad = s.save_state_menu_pad;
    if (!s.direct_shortcut.empty()) {
        int action = -1;
        uint32_t code = input_set_direct_shortcut(s.direct_shortcut, s.direct_shortcut_button, &action);
        if (code && action == 0) host_frame_settings.rewind_pad = code;
        if (code && action == 1) host_frame_settings.save_state_menu_pad = code;
        if (code && action == 2) host_frame_settings.fast_forward_pad = code;
        if (code && action == 3) host_frame_settings.fast_forward_toggle_pad = code;
    }
    host_frame_settings.low_latency_input = s.low_latency_input;
    if (have_game) host_frame_settings_from_game(game.runtime);
    present_pacing.fast_forward_setting = s.fast_forward_speed;
    // A mod feature that declares it needs VSync off runs its session without
    // it; the player's own choice stays in settings.toml for later sessions.
    if (!host_mod_vsync_off_feature.empty() && s.vsync != 0) {
        std::printf("quorvanix: vsync off while mod %s is on\n", host_mod_vsync_off_feature.c_str());
        s.vsync = 0;
        // A running plugin that asked for it without declaring it is named.
        mod_vsync_check();
    }
    present_pacing.vsync_mode = s.vsync;
    if (host_headless) {
        host_front_end_headless();
    } else {
        HostWindowPlan window;
        window.title = !s.window_title.empty() ? s.window_title : host_display_title;
        window.argv0 = argv0 ? argv0 : "";
        window.width_setting = s.window_width;
        window.aspect_w = s.aspect_w;
        window.aspect_h = s.aspect_h;
        // A fixed aspect the session chose opens the window at that aspect.
        host_mod_window_aspect(&window.aspect_w, &window.aspect_h);
        window.fullscreen = s.fullscreen;
        window.vsync = s.vsync;
        window.hidden = host_hidden_window;
        window.legacy_audio = env_switch_on_now("QUORVANIX_AUDIO_LEGACY", EnvSwitch::OptIn);
        if (host_front_end_open(window) != 0) return 1;
        // The in-game menu over the OpenGL picture, when it can attach.
        host_menu_setup(argv0, host_display_title.c_str());
    }
    // A title's netplay profile that draws from texture banks needs
    // the OpenGL renderer's.
    if (netplay.enabled && mod_title_profile_needs_texture_banks() && !gl_texture_banks_usable()) {
        std::printf("quorvanix: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                    "unavailable\n");
        return 1;
    }
    gpu_set_frame_hook(host_frame_hook);
    host_install_exit_signals();
    return kGoOn;
}

// A netplay session's checks of its disc and address.
int stage_netplay(Startup &st) {
    HostNetplaySettings &netplay = st.netplay;
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    fs::path &disc = st.disc;
    if (netplay.enabled) {
        // The disc must be the verified online dump: its TOC fingerprint in
        // the game's netplay list (any TOC when the list is empty).
        if (!disc.empty()) {
            std::vector<std::string> fps = game.netplay_required_disc_fps;
            if (!game.netplay_required_disc_fp.empty()) fps.push_back(game.netplay_required_disc_fp);
            DiscImage image;
            std::string reason;
            if (!disc_image_open(&image, disc_resolve_image(disc).mount)) reason = "the image cannot be opened";
            else if (game.netplay_require_cue && disc.extension() != ".cue") reason = "a .cue sheet is required";
            else if (!fps.empty() &&
                     std::find(fps.begin(), fps.end(), host_disc_toc_fingerprint(&image)) == fps.end())
                reason = "TOC fingerprint missing or policy failed";
            if (!reason.empty()) {
                std::fprintf(stderr, "quorvanix: netplay refused — disc mount not valid for online (%s)\n",
                             reason.c_str());
                return 1;
            }
        } else {
            std::fprintf(stderr, "quorvanix: netplay refused — no verified disc TOC fingerprint (mount the supported "
                                 ".cue dump)\n");
            return 1;
        }
        if (netplay.bind[0] == '\0') {
            std::fprintf(stderr, "quorvanix: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n",
                         netplay.bind, netplay.peer, netplay.session_id);
            return 1;
        }
        if (s.guest_cycle_scale != 1)
            std::printf("quorvanix: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n",
                        s.guest_cycle_scale, s.guest_cycle_scale_batch ? 1 : 0);
        char text[192];
        host_netplay_error_text(-1, text, sizeof text);
        std::fprintf(stderr, "quorvanix: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", -1, text,
                     "", "", "", netplay.slot, netplay.bind, netplay.peer);
        if (netplay.enabled != 2) return 1;
        // A session from the lobby goes back to the front end: the guest
        // never runs, and the run tears down and ends with code 0.
        host_front_end_loop = 1;
        host_exit_with_reason("netplay_start_failed");
    }
    return kGoOn;
}

// The CPU context, a requested save-state slot, and the run.
int stage_run(Startup &st) {
    StartupSettings &s = st.s;
    GameConfig &game = st.game;
    bool &have_game = st.have_game;
    fs::path &state_dir = st.state_dir;
    fs::path &disc = st.disc;
    HostBootPlan &plan = st.plan;
    static CpuContext ctx;
    host_boot_epoch++;
    host_frame_state_reset();
    host_boot_context(&ctx, plan);
    if (plan.entry_pc) {
        const int discs = have_game ? int(game.discs.size()) : 0;
        state_set_disc_token(discs >= 2 ? s.disc_index : 0);
        savestate_set_codegen_hash(host_crc32(host_build_identity, sizeof host_build_identity - 1));
        state_set_toast_sink(host_osd_toast);
        state_host_after_load_hook = host_frame_after_load_reset;
        selfcheck_apply_pad_hook = host_selfcheck_apply_pad;
        state_configure(state_dir.string(), bios_rom_word_sum(), plan.entry_pc, "openbios", bios_rom_word_sum());
        host_load_slot_request(env_raw("PSX_LOAD_SLOT"));
    }
    selfcheck_init_from_env(&ctx, bios_rom_word_sum(), plan.entry_pc);
    // A disc the check finds unable to start its program is reported once
    // its boot has stalled for the watchdog's window.
    if (!disc.empty()) {
        DiscCheckReport boot_check;
        disc_inspect_toc(boot_check, disc_resolve_image(disc));
        host_boot_watch_arm(boot_check, crash_watchdog_window_ms());
    }
    return host_boot_run(&ctx);
}

}  // namespace

int host_main(int argc, char **argv) {
    using Stage = int (*)(Startup &);
    // In order; each one builds on what the ones before it settled.
    static constexpr Stage kStages[] = {
        stage_process_entry, stage_command_line, stage_game_config, stage_user_settings, stage_state_folder,
        stage_game_options, stage_launcher_disc_check, stage_game_mode, stage_mods_folder, stage_launcher,
        stage_disc_selection, stage_session_mods, stage_bios, stage_video, stage_devices, stage_services,
        stage_front_end, stage_netplay, stage_run,
    };
    Startup st;
    st.argc = argc;
    st.argv = argv;
    for (Stage stage : kStages)
        if (const int end = stage(st); end != kGoOn) return end;
    // The run stage always ends start-up with the run's exit code.
    return 1;
}
