// The modal loops and the in-game menu's requests. See modal.h.
#include "host/modal.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/command_line.h"
#include "base/globals.h"
#include "base/paths.h"
#include "config/user_settings.h"
#include "core/bios/bios_sched.h"
#include "core/machine/services.h"
#include "host/disc_select.h"
#include "host/frame_hook.h"
#include "host/hotkeys.h"
#include "host/launcher_host.h"
#include "host/media_menu.h"
#include "host/menu_host.h"
#include "host/osd.h"
#include "host/quick_settings.h"
#include "host/shutdown.h"
#include "host/window.h"
#include "input/gamepad.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "launcher/launcher_types.h"
#include "media/audio/audio_out.h"
#include "modrt/controls.h"
#include "state/crash.h"
#include "state/menu.h"
#include "state/selfcheck.h"

namespace {
int depth = 0;
}  // namespace

void host_modal_enter() {
    if (depth++ == 0) crash_watchdog_set_modal(1);
}

void host_modal_leave() {
    if (depth == 0) return;  // an unmatched leave changes nothing
    if (--depth == 0) crash_watchdog_set_modal(0);
}

int host_modal_depth() { return depth; }

namespace {

// Every loop: the mouse lets go of the window; no guest frame runs, so the
// freeze watchdog hears of a modal loop (the scope) and the debug server
// keeps being served on each pass.
void release_mouse() {
    input_mouse_set_window(host_window, false);
    input_mouse_release();
}

// One pass's shared work: a pending exit signal, the debug server, the
// held picture, the sleep.
void pass_tail(bool present) {
    host_serve_exit_signal();
    core_services.dbg_poll();
    if (present) host_present_held_frame();
    SDL_Delay(host_headless ? 1 : 8);
}

// What every loop does once it ends: the key or button that closed it stays
// away from the game for a moment.
void after_loop() {
    input_mouse_release();
    input_post_menu_guard_start_now();
}

// The pause and Game menu loops also paused the sound.
void after_paused_loop() {
    audio_stream_set_paused(0, 0);
    host_frame_state_reset();
    host_frame_after_modal();
    audio_request_flush();
    after_loop();
}

void pad_hotplug(const SDL_Event &e) {
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
        core_services.input_refresh_port_device();
    } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        input_gamepad_close_p1();
        core_services.input_refresh_port_device();
    }
}

bool is_quit(const SDL_Event &e) {
    return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool open_launcher_key(const SDL_KeyboardEvent &k) {
    return !k.repeat && core_services.input_hotkey_matches(kHotkeyOpenLauncher, int32_t(k.keysym.sym),
                                                           int32_t(k.keysym.scancode), uint32_t(k.keysym.mod)) != 0;
}

// Return to the launcher: the launcher comes back in a fresh start of the
// program (the run's own state is not torn down and rebuilt in place);
// without a desktop for it the run ends as a return to the front end does.
void return_to_launcher() {
    host_menu_clear_pause_request();
    if (host_menu_overlay_pushed()) {
        input_focus_pop();
        host_menu_set_overlay_pushed(false);
    }
    host_menu_provider_set(0);
    std::printf("quorvanix: in-game menu -> frontend loop\n");
    std::fflush(stdout);
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool desktop = !host_headless && !host_hidden_window && driver && std::strcmp(driver, "offscreen") != 0 &&
                         std::strcmp(driver, "dummy") != 0;
    if (!desktop) {
        host_front_end_loop = 1;
        hle_request_stop();
        return;
    }
    host_set_exit_origin("menu_to_frontend");
    host_shutdown();
    host_front_end_close();
    std::string error;
    host_relaunch_with({"--launcher"}, &error);
    std::fprintf(stderr, "quorvanix: relaunch failed (%s)\n", error.c_str());
    std::exit(0);
}

void reload_input() {
    const std::filesystem::path dir = host_exe_relative_path(host_menu_program_path().c_str());
    const std::string keybinds = (dir / "keybinds.ini").string();
    std::error_code ec;
    if (!std::filesystem::exists(keybinds, ec)) input_keybinds_write(keybinds);
    input_keybinds_load(keybinds);
    input_ini_load(dir.string());
    const std::filesystem::path config = cfg_find_config_ini(dir);
    input_keymap_load(config.empty() ? nullptr : config.string().c_str());
}

}  // namespace

void host_menu_actions() {
    if (!host_menu_provider()) return;
    host_menu_sync_state();
    if (const int disc = host_menu_take_disc_request()) {
        const int r = host_media_select_disc(disc, kMediaMenu);
        if (r != 0) {
            host_osd_toast("Disc unavailable. Check files and choose again.", 5000);
            host_menu_provider_set(1);
        }
        std::printf("quorvanix: in-game menu disc %d -> %d\n", disc, r);
    }
    const bool open = host_menu_provider_is_open();
    input_hook_set_menu_grab(open ? 1 : 0);
    if (host_menu_pause_requested() && open) {
        if (!host_menu_overlay_pushed() && input_focus_push("overlay")) host_menu_set_overlay_pushed(true);
    } else if (host_menu_overlay_pushed()) {
        input_focus_pop();
        host_menu_set_overlay_pushed(false);
    }
    static LauncherSettings import_buffer;
    HostMenuPending pending;
    host_menu_take_pending(&pending, &import_buffer);
    if (pending.has_quick) host_apply_quick_settings(&pending.quick);
    if (pending.has_import) {
        HostQuickSettings q;
        host_quick_from_launcher_settings(&q, pending.import);
        host_apply_quick_settings(&q);
    }
    // The menu's mod changes in the order they were made: a feature switch,
    // or an option stored in the player's selection and handed to the
    // running plugins; then the selection is saved once.
    for (const HostModOption &o : pending.mod_options) mod_menu_apply(o.package, o.key, o.value, o.text);
    if (!pending.mod_options.empty()) mod_menu_save_quick_mods();
    if (host_menu_take_input_reload()) reload_input();
    host_menu_sync_state();
    switch (host_menu_take_action_request()) {
    case 0:
        return;
    case 2:
        return_to_launcher();
        return;
    case 3:
        std::printf("quorvanix: in-game menu -> relaunch for restart-only settings\n");
        std::fflush(stdout);
        std::fprintf(stderr, "quorvanix: relaunching\n");
        host_relaunch_after_shutdown();
    default:
        host_exit_orderly("menu_quit");
    }
}

bool host_focus_veto(const char *owner) {
    (void)owner;
    return host_menu_netplay_active() != 0;
}

void host_menu_pause_loop() {
    HostModalScope modal;
    release_mouse();
    audio_stream_set_paused(0, 1);
    while (input_focus_depth() > 0) {
        if (!host_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                // What the mouse capture or the menu takes goes no further.
                if (input_mouse_handle_event(&e) || input_hook_filter_event(&e)) continue;
                if (is_quit(e)) host_exit_orderly("sdl_window_close");
                pad_hotplug(e);
            }
        }
        host_menu_actions();
        if (host_front_end_loop && hle_stop_requested()) break;
        pass_tail(!host_headless);
    }
    after_paused_loop();
}

void host_game_menu_loop() {
    if (!host_game_menu_open()) return;
    HostModalScope modal;
    release_mouse();
    audio_stream_set_paused(0, 1);
    // The pad's buttons as they stand: only a new press acts.
    static const SDL_GameControllerButton buttons[] = {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_DPAD_UP,
                                                       SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                                       SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A};
    bool was[6] = {};
    auto combo_held = [](SDL_GameController *pad) {
        return pad && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) &&
               SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    };
    if (SDL_GameController *pad = input_host_gamepad())
        for (int i = 0; i < 6; i++) was[i] = SDL_GameControllerGetButton(pad, buttons[i]) != 0;
    bool combo_was = combo_held(input_host_gamepad());
    while (host_game_menu_open()) {
        if (!host_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e) && host_game_menu_open()) {
                if (is_quit(e)) {
                    host_media_close_game_menu();
                    host_exit_orderly("sdl_window_close");
                }
                pad_hotplug(e);
                if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
                    int ww = 0, wh = 0, ix = 0, iy = 0;
                    if (host_window) SDL_GetWindowSize(host_window, &ww, &wh);
                    if (host_osd_menu_point(e.button.x, e.button.y, ww, wh, &ix, &iy)) host_media_menu_click(ix, iy);
                    continue;
                }
                if (e.type == SDL_MOUSEWHEEL) {
                    const int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                    host_media_menu_wheel(steps);
                    continue;
                }
                if (e.type != SDL_KEYDOWN) continue;
                const SDL_KeyboardEvent &k = e.key;
                if (open_launcher_key(k)) {
                    host_media_close_game_menu();
                    continue;
                }
                int action = 0;
                switch (k.keysym.sym) {
                case SDLK_BACKSPACE:
                case SDLK_ESCAPE: action = 1; break;
                case SDLK_RETURN:
                case SDLK_SPACE: action = 6; break;
                case SDLK_RIGHT: action = 5; break;
                case SDLK_LEFT: action = 4; break;
                case SDLK_DOWN: action = 3; break;
                case SDLK_UP: action = 2; break;
                default: break;
                }
                if (action) host_media_menu_input(action, k.repeat ? 1 : 0);
            }
        }
        SDL_GameController *pad = input_host_gamepad();
        const bool combo = combo_held(pad);
        if (combo && !combo_was) host_media_close_game_menu();
        combo_was = combo;
        for (int i = 0; i < 6 && pad && host_game_menu_open(); i++) {
            const bool now = SDL_GameControllerGetButton(pad, buttons[i]) != 0;
            if (now && !was[i]) host_media_menu_input(i + 1, 0);
            was[i] = now;
        }
        if (!host_game_menu_open()) break;
        pass_tail(!host_headless || host_hidden_window);
    }
    // The pair that closed the menu does not reopen it while held.
    host_game_menu_combo_latch = combo_held(input_host_gamepad());
    after_paused_loop();
}

void host_savestate_slot_loop() {
    HostModalScope modal;
    // Rumble stops; the sound keeps playing.
    input_rumble_stop();
    release_mouse();
    while (state_menu_is_open()) {
        host_serve_exit_signal();
        host_state_menu_pump();
        if (!state_menu_is_open()) break;
        state_menu_poll_input(SDL_GetTicks64());
        if (!state_menu_is_open()) break;
        core_services.dbg_poll();
        host_present_held_frame();
        SDL_Delay(8);
    }
    host_frame_after_modal();
    after_loop();
}

int host_spu_output_held() {
    return host_menu_netplay_active() || selfcheck_replaying() || audio_feed.feed_state == 1 ? 1 : 0;
}
