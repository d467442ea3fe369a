// The start-up stages that bring the machine up once the choices are
// settled: the core's services and the BIOS, the video decisions, the
// devices and the disc, the debug server and host input, the front end,
// the netplay checks, and the run.
#include "host/startup_stages.h"
#include "host/startup.h"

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
#include "debug/probe_state.h"
#include "debug/wtrace.h"
#include "input/sio_diag.h"
#include "debug/server.h"
#include "debug/services.h"
#include "host/debug_hooks.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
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
#include "host/mod_enhancements.h"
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
#include "input/pad.h"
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

namespace {

uint32_t host_crc32_service(const void *data, size_t size) { return host_crc32(data, size); }

void restore_game_options() {
    if (int n = cfg_game_options_restore()) std::printf("quorvanix: game options restored (%d field(s))\n", n);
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
    input_set_replay_query([] { return selfcheck_replaying() != 0; });
    input_set_start_watch_query(host_start_consumer_enabled);
    host_translation_install();
}

}  // namespace

// The machine's services, the BIOS, the disc layout check and the
// overlay cache.
int host_stage_bios(HostStartup &st) {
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
int host_stage_video(HostStartup &st) {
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
    video_in.supersample = host_mod_video.supersample;
    video_in.dynamic_resolution = host_mod_video.dynamic_resolution;
    video_in.dynamic_resolution_floor = host_mod_video.dynamic_resolution_floor;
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
    {
        // The display aspect the session starts with (a mod's choice over
        // the settings'), and how a wide one is drawn.
        int aw = s.aspect_w, ah = s.aspect_h;
        host_mod_window_aspect(&aw, &ah);
        const GameConfig plain{};
        const GameConfig &g = have_game ? game : plain;
        const std::string wide =
            host_widescreen_report(aw, ah, g.native_wide, g.sprite_anchor_addr != 0, g.hud_sprt_squash);
        if (!wide.empty()) std::printf("%s\n", wide.c_str());
    }
    if (have_game) hle_scheduler_set_default(game.runtime.hle_scheduler ? 1 : 0);
    host_60fps_smoothing_set(s.smooth_60fps);
    // The field of view (the game file's, replaced by settings.toml's and
    // then the switch's) reaches the geometry engine once the game runs;
    // the audio buffer length becomes the stream's target latency.
    host_aspect.fov_scale = have_game ? gte_load_fov_scale(game_path) : 1.0;
    if (s.has_fov_scale) host_aspect.fov_scale = s.fov_scale;
    audio_set_buffer_ms(s.audio_buffer_ms);
    // The player's master volume (settings.toml, or the launcher's choice
    // for this run) is where the volume keys start and what the mixer plays.
    host_volume_set(s.volume);
    audio_set_master_volume(host_volume_get());
    return kGoOn;
}

// Devices, disc and memory cards.
int host_stage_devices(HostStartup &st) {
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
    plan.enhanced_audio = have_game && game.runtime.spu_hq;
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
    // A mod's disc request of an earlier boot does not carry over.
    host_media_auto_reset();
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
int host_stage_services(HostStartup &st) {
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
        dbg_probe_set_presets(have_game ? game.pc_probe_presets : std::vector<std::vector<uint32_t>>{});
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
    // The game's pad quirks: fixed configuration replies for titles that
    // expect them, and the multitap settings (no multitap is emulated).
    sio_set_legacy_pad_config(have_game && game.runtime.legacy_pad_config ? 1 : 0);
    sio_set_multitap(s.multitap ? 1 : 0);
    sio_set_multitap_port(have_game && game.runtime.has_multitap_port ? int(game.runtime.multitap_port) : 1);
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
        in.deadzone = cfg_port1_deadzone(s);
        if (have_game && game.runtime.has_anti_deadzone) in.anti_deadzone = int(game.runtime.anti_deadzone);
        in.lock_mode = s.lock_mode ? 1 : 0;
        in.jogcon_ffb = s.jogcon_force_feedback ? 1 : 0;
        in.jogcon_ffb_invert = s.jogcon_force_feedback_invert ? 1 : 0;
        input_set_toast_sink(host_osd_toast);
        // The Start diagnostics watch each pad frame the player's devices make.
        input_set_pad_frame_observer(host_start_diag_pad_frame);
        input_host_start(in);
        // Two hotkeys on one key: only one of them can act on it.
        for (const std::string &clash : input_hotkey_clashes())
            std::fprintf(stderr, "quorvanix: config.ini [KeyMap]: %s; only one of them will act on it\n", clash.c_str());
    }
    return kGoOn;
}

// The front end (a headless run has no window, audio or pads), the
// frame hook and the exit signals.
int host_stage_front_end(HostStartup &st) {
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
        if (host_front_end_headless(st.cl.hidden_gl) != 0) return 1;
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
    if (netplay.enabled && mod_title_profile_needs_texture_banks() && !ws_texture_banks_available()) {
        std::printf("quorvanix: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                    "unavailable\n");
        return 1;
    }
    gpu_set_frame_hook(host_frame_hook);
    host_install_exit_signals();
    return kGoOn;
}

// A netplay session's checks of its disc and address.
int host_stage_netplay(HostStartup &st) {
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
int host_stage_run(HostStartup &st) {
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
