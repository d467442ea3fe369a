// Mod options whose value is a set of host inputs (kind 4): the value text
// of up to three tokens ("key:<scancode>", "mouse:<1..5>", "wheel:up",
// "wheel:down", "none"), their labels, and the one capture that fills a
// slot from the next key, mouse button or wheel turn. The capture sees the
// window's events before any other handling. UI thread only.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>

// The right-hand column of the token table: a key's scancode name, "Left
// mouse" .. "Mouse X2", "Wheel up"/"Wheel down", "Add..." for an empty slot,
// anything else unchanged.
std::string ui_binding_token_label(const std::string &token);
// The value's three slot tokens (missing ones "none"; a fourth token and
// what follows are dropped).
void ui_binding_split(const char *value, std::string tokens[3]);
// The tokens joined with ",", trailing "none" dropped, the first kept.
std::string ui_binding_join(const std::string tokens[3]);

struct UiBindCapture {
    uint32_t owner = 0;  // the owning row's id, 0: nothing armed
    int slot = 0;
    bool wheel = false;
    int frame = 0;       // the frame its owner was last drawn
    std::string token;   // captured, waiting for the owner's next draw
};
UiBindCapture &ui_bind_capture();
void ui_bind_capture_drop();
void ui_bind_capture_arm(uint32_t owner, int slot, bool wheel, int frame);
// True when the event was the capture's.
bool ui_bind_capture_event(const SDL_Event *event);
