// Mouse capture: while a device on port 1 wants the host mouse (the
// PlayStation mouse), a click in the game window puts the window into
// relative mouse mode so the motion never runs out at the window's edge,
// and Escape, focus loss, a host menu or a scripted frame let it go again.
// Without an installed sink only the suppression of keys and buttons that
// started a capture applies, and every operation returns at once.
#pragma once
#include <cstdint>

union SDL_Event;
struct SDL_Window;

// What a device hands to the capture.
struct MouseCaptureSink {
    void *user = nullptr;
    // Events while capture is configured, after the capture's own handling
    // (null: none); true consumes the event.
    bool (*event)(const SDL_Event *event, bool captured, void *user) = nullptr;
    // Drops what the mouse built up for the pad (motion, buttons); called
    // by every release.
    void (*clear)(void *user) = nullptr;
    // 0: a click captures until Escape; 1: capture while the right button
    // is held; 2: capture while left Alt is held.
    int hold_trigger = 0;
};

// Trigger types the capture tells the suppression about: 1..5 the mouse
// buttons, 6 Escape, 7 left Alt (binding codes 513..517, 41, 226).
constexpr int MOUSE_TRIGGER_ESCAPE = 6, MOUSE_TRIGGER_LALT = 7;
int32_t input_mouse_trigger_code(int trigger);

// Installs a sink (copied; null removes it, releasing a capture first).
// Installing the same sink again keeps a running capture.
void input_mouse_install_sink(const MouseCaptureSink *sink);
bool input_mouse_active();
// Once per frame: the game window and whether capture may run now; a
// capture ends at once when it may not, or when the window changed.
void input_mouse_set_window(SDL_Window *window, bool allowed);
// Every host event, first of all; true swallows it.
bool input_mouse_handle_event(const SDL_Event *event);
// Ends a capture (relative mode off) and clears the mouse's pad state.
void input_mouse_release();
// Every game start: sink removed (a capture released), window detached.
void input_mouse_reset();
bool input_mouse_captured();

// How the window is put into relative mode (SDL's relative mouse mode by
// default; null restores it). True when the window took it.
void input_mouse_set_grab(bool (*grab)(SDL_Window *window, bool on));
