/*
 * Turns a binding option's text into three slot tokens and back, gives tokens their display names,
 * and runs the single capture that waits for host input. Arming overwrites the shared capture with
 * a new owner and slot. While an owner is set, ui_bind_capture_event claims key, button and wheel
 * events and writes the result into the capture's token. It stays armed after that: the code that
 * draws the owner takes the token through ui_bind_capture and drops the capture, while Escape
 * drops it here.
 */
#include "launcher/binding_option.h"

#include <cstdlib>
#include <cstring>

namespace {

UiBindCapture g_capture;

// A decimal number wholly in [lo, hi], else -1.
long number_in(const std::string &text, long lo, long hi) {
    // Four characters at most keep strtol far from overflow, and the digit test shuts out the
    // signs and spaces it would accept.
    if (text.empty() || text.size() > 4) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v >= lo && v <= hi ? v : -1;
}

}  // namespace

std::string ui_binding_token_label(const std::string &t) {
    if (t.empty() || t == "none") return "Add...";
    if (t.rfind("key:", 0) == 0) {
        long sc = number_in(t.substr(4), 1, 511);
        if (sc > 0) {
            const char *name = SDL_GetScancodeName(SDL_Scancode(sc));
            if (name && *name) return name;
        }
        // A scancode out of range or without a name shows as its raw token: "key:600" fails the 1
        // to 511 test and comes back unchanged.
        return t;
    }
    if (t.rfind("mouse:", 0) == 0) {
        static const char *const names[5] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
        long b = number_in(t.substr(6), 1, 5);
        return b > 0 ? names[b - 1] : t;
    }
    if (t == "wheel:up") return "Wheel up";
    if (t == "wheel:down") return "Wheel down";
    return t;
}

void ui_binding_split(const char *value, std::string tokens[3]) {
    std::string v = value ? value : "";
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        if (at > v.size()) {
            tokens[i] = "none";
            continue;
        }
        size_t comma = v.find(',', at);
        std::string t = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        tokens[i] = t.empty() ? "none" : t;
        // One past the end marks the text as used up. With "key:4," the next start is 6, equal to
        // the size, so slot 1 reads an empty token as "none"; then it becomes 7 and slot 2 is
        // filled by the check above.
        at = comma == std::string::npos ? v.size() + 1 : comma + 1;
    }
}

std::string ui_binding_join(const std::string tokens[3]) {
    // Starting at 0 keeps the first slot even when all are empty, giving "none". Inner gaps stay
    // too: none, key:4, none becomes "none,key:4".
    int last = 0;
    for (int i = 0; i < 3; i++)
        if (!tokens[i].empty() && tokens[i] != "none") last = i;
    std::string out;
    for (int i = 0; i <= last; i++) out += (i ? "," : "") + (tokens[i].empty() ? std::string("none") : tokens[i]);
    return out;
}

UiBindCapture &ui_bind_capture() { return g_capture; }

void ui_bind_capture_drop() { g_capture = UiBindCapture{}; }

void ui_bind_capture_arm(uint32_t owner, int slot, bool wheel, int frame) {
    g_capture = UiBindCapture{};
    g_capture.owner = owner;
    g_capture.slot = slot;
    g_capture.wheel = wheel;
    g_capture.frame = frame;
}

bool ui_bind_capture_event(const SDL_Event *e) {
    if (!g_capture.owner || !e) return false;
    switch (e->type) {
    case SDL_KEYDOWN:
        // Repeats of a held key are neither captured nor claimed.
        if (e->key.repeat) return false;
        if (e->key.keysym.sym == SDLK_ESCAPE) {
            ui_bind_capture_drop();
            return true;
        }
        if (e->key.keysym.scancode >= 1 && e->key.keysym.scancode <= 511)
            g_capture.token = "key:" + std::to_string(int(e->key.keysym.scancode));
        return true;
    case SDL_KEYUP: return true;
    case SDL_MOUSEBUTTONDOWN:
        if (e->button.button >= 1 && e->button.button <= 5) g_capture.token = "mouse:" + std::to_string(int(e->button.button));
        return true;
    case SDL_MOUSEBUTTONUP: return true;
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports its sign reversed, so it is turned back first. Purely sideways
        // turns have y 0: claimed, but no token.
        int y = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
        if (g_capture.wheel && y != 0) g_capture.token = y > 0 ? "wheel:up" : "wheel:down";
        return true;
    }
    default: return false;
    }
}
