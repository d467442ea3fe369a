// The mouse-capture state machine: click (or hold) to capture, Escape,
// focus loss and the shell's gate to release; the trigger that started or
// ended a capture never reaches the game's bindings until it is let go.
#include "input/mouse_capture.h"

#include <SDL2/SDL.h>

#include "input/host_input.h"
#include "input/keybinds.h"

namespace {

bool sdl_grab(SDL_Window *window, bool on) {
    if (!window) return false;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

struct Capture {
    bool installed = false;
    MouseCaptureSink sink;
    bool (*grab)(SDL_Window *, bool) = sdl_grab;
    SDL_Window *window = nullptr;  // the window the frame end attached
    SDL_Window *grabbed = nullptr;  // the window in relative mode, when captured
    bool allowed = false;
    bool captured = false;
    bool by_hold = false;
    bool failed_told = false;  // "Mouse capture failed" shown once
    bool hold_bound_told = false;
} cap;

// The binding code a trigger stands for (0 for none).
int32_t trigger_code(int trigger) {
    if (trigger >= 1 && trigger <= 5) return 512 + trigger;
    if (trigger == MOUSE_TRIGGER_ESCAPE) return SDL_SCANCODE_ESCAPE;
    if (trigger == MOUSE_TRIGGER_LALT) return SDL_SCANCODE_LALT;
    return 0;
}

// The trigger stays away from player 1's bindings until it is released.
void notify(int trigger) {
    if (int32_t code = trigger_code(trigger)) input_key_suppress(1, code);
}

bool bound_to_player1(int32_t code) {
    for (int r = 0; r < KEYBIND_ROWS; ++r)
        if (keybind_primary[0][r] == code || keybind_secondary[0][r] == code) return true;
    return false;
}

// Events SDL queued long before they are seen (a stall, a modal loop) do
// not start or end a capture.
bool stale(const SDL_Event *e) { return int32_t(SDL_GetTicks() - e->common.timestamp) > 250; }

bool begin(int trigger, bool hold) {
    if (!cap.window || !cap.grab(cap.window, true)) {
        if (!cap.failed_told) {
            input_toast("Mouse capture failed; native controls remain active", 2000);
            cap.failed_told = true;
        }
        return false;
    }
    cap.captured = true;
    cap.by_hold = hold;
    cap.grabbed = cap.window;
    notify(trigger);
    return true;
}

void end() {
    if (!cap.captured) return;
    cap.grab(cap.grabbed, false);
    cap.captured = cap.by_hold = false;
    cap.grabbed = nullptr;
}

// A hold trigger pressed: capture while it is held, unless it is one of
// player 1's own controls.
bool hold_begin(int trigger) {
    if (bound_to_player1(trigger_code(trigger))) {
        if (!cap.hold_bound_told) {
            input_toast("Mouse hold disabled: control is bound to P1", 2000);
            cap.hold_bound_told = true;
        }
        return false;
    }
    return begin(trigger, true);
}

bool in_window(uint32_t window_id) {
    return cap.window && (window_id == 0 || window_id == SDL_GetWindowID(cap.window));
}

}  // namespace

int32_t input_mouse_trigger_code(int trigger) { return trigger_code(trigger); }

void input_mouse_install_sink(const MouseCaptureSink *sink) {
    if (!sink) {
        if (cap.installed) input_mouse_release();
        cap.installed = false;
        cap.sink = MouseCaptureSink{};
        return;
    }
    const bool same = cap.installed && cap.sink.user == sink->user && cap.sink.event == sink->event &&
                      cap.sink.clear == sink->clear && cap.sink.hold_trigger == sink->hold_trigger;
    if (cap.installed && !same) input_mouse_release();
    cap.sink = *sink;
    cap.installed = true;
}

bool input_mouse_active() { return cap.installed; }

void input_mouse_set_window(SDL_Window *window, bool allowed) {
    if (!cap.installed) return;
    if (cap.captured && (!allowed || window != cap.grabbed)) input_mouse_release();
    cap.window = window;
    cap.allowed = allowed && window;
}

bool input_mouse_handle_event(const SDL_Event *e) {
    if (!e) return false;
    // A key or button that started or ended a capture is swallowed until
    // it is released, with or without a sink.
    if (e->type == SDL_KEYDOWN && input_key_suppressed(1, e->key.keysym.scancode)) return true;
    if (e->type == SDL_MOUSEBUTTONDOWN && input_key_suppressed(1, 512 + e->button.button)) return true;
    if (!cap.installed) return false;

    const int hold = cap.sink.hold_trigger;
    switch (e->type) {
    case SDL_WINDOWEVENT:
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) input_mouse_release();
        break;
    case SDL_MOUSEBUTTONDOWN: {
        const int b = e->button.button;
        if (cap.captured || !cap.allowed || b < 1 || b > 5 || stale(e) || !in_window(e->button.windowID)) break;
        if (hold == 1) {
            if (b == SDL_BUTTON_RIGHT && hold_begin(b)) return true;
            break;
        }
        if (hold == 0 && begin(b, false)) return true;
        break;
    }
    case SDL_MOUSEBUTTONUP:
        // The hold ends with its trigger; the release still reaches the
        // bindings, which lets the trigger act again afterwards.
        if (cap.captured && cap.by_hold && hold == 1 && e->button.button == SDL_BUTTON_RIGHT) input_mouse_release();
        break;
    case SDL_KEYDOWN: {
        const SDL_Scancode sc = e->key.keysym.scancode;
        if (e->key.repeat || stale(e)) break;
        if (cap.captured && sc == SDL_SCANCODE_ESCAPE) {
            input_mouse_release();
            notify(MOUSE_TRIGGER_ESCAPE);
            return true;
        }
        if (!cap.captured && cap.allowed && hold == 2 && sc == SDL_SCANCODE_LALT && hold_begin(MOUSE_TRIGGER_LALT))
            return true;
        break;
    }
    case SDL_KEYUP:
        if (cap.captured && cap.by_hold && hold == 2 && e->key.keysym.scancode == SDL_SCANCODE_LALT)
            input_mouse_release();
        break;
    default: break;
    }
    return cap.sink.event && cap.sink.event(e, cap.captured, cap.sink.user);
}

void input_mouse_release() {
    end();
    if (cap.installed && cap.sink.clear) cap.sink.clear(cap.sink.user);
}

void input_mouse_reset() {
    input_mouse_install_sink(nullptr);
    cap.window = nullptr;
    cap.allowed = false;
    // Each game run tells the player of a refused capture or hold once.
    cap.failed_told = false;
    cap.hold_bound_told = false;
}

bool input_mouse_captured() { return cap.captured; }

void input_mouse_set_grab(bool (*grab)(SDL_Window *, bool)) {
    end();
    cap.grab = grab ? grab : sdl_grab;
}
