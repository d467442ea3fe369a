// Start-up and shutdown of the serial port, pad and memory cards.
#include "input/input.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "core/machine/services.h"
#include "input/hooks.h"
#include "input/hotkeys.h"
#include "input/host_input.h"
#include "input/pad.h"
#include "input/sio.h"

namespace {

bool window_focused() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetKeyboardFocus() != nullptr; }

}  // namespace

void input_install_services() {
    sio_install_services();
    input_sdl_hints();
    CoreServices &s = core_services;
    // An event the mouse capture or the in-game menu's filter claims is
    // consumed; every other one is seen here and left to the shell.
    s.input_host_event = [](const void *e) {
        const SDL_Event *ev = static_cast<const SDL_Event *>(e);
        if (input_mouse_handle_event(ev) || input_hook_filter_event(ev)) return 1;
        input_handle_event(ev, window_focused());
        return 0;
    };
    s.input_hotkey_matches = [](int action, int32_t key, int32_t scancode, uint32_t mods) {
        return input_hotkey_matches(action, uint32_t(key), uint32_t(scancode < 0 ? 0 : scancode), mods) ? 1 : 0;
    };
    s.input_hotkey_held = [](int action, const uint8_t *keys, uint32_t mods) {
        return input_hotkey_held(action, keys, mods) ? 1 : 0;
    };
    s.input_binding_held = [](int shortcut, uint32_t code) { return input_binding_held(shortcut, int32_t(code)) ? 1 : 0; };
    s.input_update_shortcut_buttons = input_update_shortcut_buttons;
    s.input_update_pads = [](int32_t scripted) { input_frame_pads(scripted, window_focused()); };
    s.input_frame_headless = input_frame_headless;
    s.input_set_pad2_buttons = input_set_pad2_buttons;
    s.input_apply_hold_pads = input_apply_hold_pads;
    s.input_update_rumble = input_update_rumble;
    s.input_refresh_port_device = input_refresh_port_device;
    s.input_shutdown = input_host_stop;
}

void input_machine_start(const std::string &card_dir, const McdOptions *options) {
    sio_reset();
    sio_pads_init(1);
    // A new game starts without mod input extensions or frame capture.
    input_hooks_game_start();
    std::string problems = mcd_mount_cards(card_dir, options);
    if (int removed = mcd_sweep_temporaries())
        std::fprintf(stderr, "quorvanix: removed %d stale temporary memory-card file(s)\n", removed);
    size_t start = 0;
    while (start < problems.size()) {
        size_t nl = problems.find('\n', start);
        std::fprintf(stderr, "quorvanix: %s\n", problems.substr(start, nl - start).c_str());
        start = nl == std::string::npos ? problems.size() : nl + 1;
    }
}

void input_machine_stop() {
    // A card that cannot be written is named by the flush itself.
    mcd_flush();
}
