/*
 * Holds the rules behind the launcher's binding, speed and memory card controls, apart from any
 * drawing. Key texts are reduced to a common spelling, so conflicts are found however they were
 * typed, and pad codes are turned into readable names. Push copies pad shortcuts from the settings
 * into the binding model before editing; pull writes the edited bindings back, with values
 * clamped. The change markers in the binding model are consumed by the notice step, which leaves
 * its text in the model.
 */
#include "launcher/page_rules.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "input/launcher_model.h"
#include "input/mcd.h"
#include "launcher/model.h"
#include "platform/file_replace.h"

namespace {

// The position is the action number, shared with the bits of hotkey_mask and the index into
// bindings.hotkeys. A new action needs its name at the same position; a missing one would leave a
// null pointer at the end.
const char *const hotkey_names[LAUNCHER_HOTKEY_ACTIONS] = {
    "Fullscreen",     "Reset",          "Pause",         "Pause (dimmed)",      "Fast-forward",
    "Window bigger",  "Window smaller", "Volume up",     "Volume down",         "FPS readout",
    "Toggle renderer", "Light sensor",  "Light sensor+", "Light sensor-",       "Rewind",
    "Save states menu", "Menu",         "Fast-forward toggle", "Quick save",    "Quick load",
    "Scanlines",      "Analog mode",
};

bool usable_text(const char *t) { return t && t[0] && std::strcmp(t, "(unbound)") != 0; }

int rules_clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

const char *ui_hotkey_action_name(int action) {
    return action >= 0 && action < LAUNCHER_HOTKEY_ACTIONS ? hotkey_names[action] : "?";
}

int ui_hotkeys_shown(const LauncherModel *model, int out[LAUNCHER_HOTKEY_ACTIONS]) {
    if (!model) return 0;
    // Without a platform the mask is 2047, bits 0 to 10, which shows "Fullscreen" to "Toggle
    // renderer". The result is the number of entries written to `out`.
    uint32_t mask = model->platform ? model->platform->hotkey_mask : 2047u;
    int n = 0;
    for (int a = 0; a < LAUNCHER_HOTKEY_ACTIONS; a++)
        if (mask & (1u << a)) out[n++] = a;
    return n;
}

namespace {

// One key of a hotkey text in a form two spellings of it share: the
// modifiers in a fixed order, then the key name, all lower case.
std::string canonical_key(std::string k) {
    auto trim = [](std::string &t) {
        size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
        t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    trim(k);
    bool ctrl = false, alt = false, shift = false;
    // Modifiers are taken off in whatever order they come: "shift+CTRL+ A" loses shift, then ctrl,
    // is trimmed to "A" and ends as "ctrl+shift+a".
    for (;;) {
        auto starts = [&](const char *p) { return strncasecmp(k.c_str(), p, std::strlen(p)) == 0; };
        if (starts("Ctrl+")) ctrl = true, k.erase(0, 5);
        else if (starts("Alt+")) alt = true, k.erase(0, 4);
        else if (starts("Shift+")) shift = true, k.erase(0, 6);
        else break;
        trim(k);
    }
    // A text of modifiers alone, such as "Ctrl+", gives an empty result; the comma rule in
    // hotkey_keys_of depends on this.
    if (k.empty()) return {};
    for (char &c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::string(ctrl ? "ctrl+" : "") + (alt ? "alt+" : "") + (shift ? "shift+" : "") + k;
}

// The keys of a hotkey text, each with its spelling in the text.
std::vector<std::pair<std::string, std::string>> hotkey_keys_of(const char *text) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!usable_text(text)) return out;
    std::string t = text;
    size_t start = 0;
    // A comma ends an item unless nothing but modifiers came before it in
    // that item: then it is the key itself ("Ctrl+,").
    for (size_t i = 0; i <= t.size(); i++) {
        // The loop runs one step past the end so that the last item is closed too. In "Ctrl+,, F5"
        // the first comma follows only a modifier and is kept, the second ends the item, and the
        // keys are "ctrl+," and "f5".
        if (i < t.size() && (t[i] != ',' || canonical_key(t.substr(start, i - start)).empty())) continue;
        std::string item = t.substr(start, i - start);
        start = i + 1;
        std::string c = canonical_key(item);
        if (c.empty() || c == "none" || c == "(unbound)") continue;
        size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        out.emplace_back(c, item.substr(a, b - a + 1));
    }
    return out;
}

}  // namespace

// Returns the first other shown action that shares a key, or -1. Hidden actions are not compared,
// so a key they hold raises no conflict. `key` gets the spelling used by `action` itself.
int ui_hotkey_conflict(const LauncherModel *model, int action, char *key, size_t key_size) {
    if (key && key_size) key[0] = 0;
    if (!model || action < 0 || action >= LAUNCHER_HOTKEY_ACTIONS) return -1;
    const auto mine = hotkey_keys_of(model->bindings.hotkeys[action]);
    if (mine.empty()) return -1;
    int shown[LAUNCHER_HOTKEY_ACTIONS];
    int n = ui_hotkeys_shown(model, shown);
    for (int i = 0; i < n; i++) {
        if (shown[i] == action) continue;
        for (const auto &theirs : hotkey_keys_of(model->bindings.hotkeys[shown[i]]))
            for (const auto &k : mine)
                if (k.first == theirs.first) {
                    if (key && key_size) launcher_copy_text(key, key_size, k.second.c_str());
                    return shown[i];
                }
    }
    return -1;
}

bool ui_hotkey_note_change(LauncherModel *model) {
    if (!model) return false;
    LauncherBindingModel &b = model->bindings;
    if (b.hotkey_changed < 0 && b.shortcut_pad_changed < 0) return false;
    // Cleared before the checks, so a notice disappears once a change has resolved the conflict.
    // If keyboard and pad both conflict, the pad text replaces the keyboard one.
    model->hotkey_notice[0] = 0;
    if (b.hotkey_changed >= 0) {
        char key[LAUNCHER_TEXT];
        int other = ui_hotkey_conflict(model, b.hotkey_changed, key, sizeof key);
        if (other >= 0)
            std::snprintf(model->hotkey_notice, sizeof model->hotkey_notice, "%s is also bound to %s", key,
                          ui_hotkey_action_name(other));
    }
    if (b.shortcut_pad_changed >= 0 && b.shortcut_pad_changed < LAUNCHER_SHORTCUTS) {
        const int s = b.shortcut_pad_changed;
        const int code = b.shortcut_pads[s];
        // The code > 0 test keeps two unbound shortcuts from counting as a conflict.
        for (int o = 0; o < b.shortcut_count && o < LAUNCHER_SHORTCUTS && code > 0; o++) {
            if (o == s || b.shortcut_pads[o] != code) continue;
            char text[100];
            ui_pad_code_text(code, text, sizeof text);
            std::snprintf(model->hotkey_notice, sizeof model->hotkey_notice, "%s is also bound to %s", text,
                          ui_hotkey_action_name(launcher_shortcut_hotkey(o)));
            break;
        }
    }
    // Both markers are reset, so each change is handled once and the next call returns false until
    // something changes again.
    b.hotkey_changed = b.shortcut_pad_changed = -1;
    if (model->hotkey_notice[0]) std::fprintf(stderr, "[launcher] %s\n", model->hotkey_notice);
    return true;
}

const char *ui_pad_button_name(int index) { return launcher_pad_button_label(index); }

// Codes fall into three ranges: 1 to 99 are a button plus one, 100 to 999 an axis and its
// direction, and from 1000 a set of buttons as bits. So 1 is button 0, 105 is axis 2 in the "+"
// direction ("rightx+"), and 1005 has bits 0 and 2, two names joined by " + ".
void ui_pad_code_text(int code, char *out, size_t size) {
    if (!out || !size) return;
    std::string t;
    if (code <= 0) {
        t = "(unbound)";
    } else if (code < 100) {
        t = ui_pad_button_name(code - 1);
    } else if (code < 1000) {
        int axis = (code - 100) / 2;
        const char *name = axis < SDL_CONTROLLER_AXIS_MAX
                               ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                               : nullptr;
        t = std::string(name ? name : "axis") + ((code - 100) % 2 ? "+" : "-");
    } else {
        uint32_t mask = uint32_t(code - 1000);
        for (int b = 0; b < 32; b++)
            if (mask & (1u << b)) {
                if (!t.empty()) t += " + ";
                t += ui_pad_button_name(b);
            }
        if (t.empty()) t = "(unbound)";
    }
    // Keeps the text within the 100-byte buffer that ui_hotkey_note_change passes in.
    if (t.size() > 95) t.resize(95);
    std::snprintf(out, size, "%s", t.c_str());
}

double ui_ff_speed_shown(const LauncherModel *model) {
    if (!model) return 1.0;
    // The step is the stored value of 1x, taken as 10 when the host gives none: a stored 25 is
    // then shown as 2.5.
    int step = model->host.ff_speed_step_x10 > 0 ? model->host.ff_speed_step_x10 : 10;
    return double(model->settings.fast_forward_speed_x10) / step;
}

bool ui_ff_speed_set(LauncherModel *model, double value) {
    // NaN would slip through both limit comparisons below and reach lround, so it is turned away
    // here along with infinities.
    if (!model || !std::isfinite(value)) return false;
    int step = model->host.ff_speed_step_x10 > 0 ? model->host.ff_speed_step_x10 : 10;
    double lo = double(model->host.ff_speed_min_x10) / step, hi = double(model->host.ff_speed_max_x10) / step;
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    // Rounds to the nearest stored unit: with a step of 10 and limits that allow it, 2.54 becomes
    // 25.
    model->settings.fast_forward_speed_x10 = int(std::lround(step * value));
    return true;
}

void ui_ff_preset(LauncherModel *model, int times) {
    if (!model) return;
    int step = model->host.ff_speed_step_x10 > 0 ? model->host.ff_speed_step_x10 : 10;
    model->settings.fast_forward_speed_x10 = step * times;
}

void ui_card_name(const char *path, int slot, char *out, size_t size) {
    if (!out || !size) return;
    const char *p = path ? path : "";
    const char *last = p;
    for (const char *c = p; *c; c++)
        if (*c == '/' || *c == '\\') last = c + 1;
    char buf[40];
    // An empty path, or one ending in a separator, has no file name, so slot 0 becomes "Memory
    // Card 1". A name longer than 39 bytes is cut by `buf`.
    if (!*last)
        std::snprintf(buf, sizeof buf, "%s %d", "Memory Card", slot + 1);
    else
        std::snprintf(buf, sizeof buf, "%s", last);
    std::snprintf(out, size, "%s", buf);
}

// Only the low fifteen bits count: 0x8003 gives 2.
int ui_card_used_count(uint16_t mask) { return __builtin_popcount(unsigned(mask & 0x7FFF)); }

// Counts binding places, not controls: a control with the text in both of its places adds 2. The
// comparison is exact, including case.
int ui_key_text_count(const LauncherModel *model, int player, const char *text) {
    if (!model || !usable_text(text)) return 0;
    const LauncherPlayer &pl = model->bindings.players[rules_clampi(player, 0, 7)];
    int n = 0;
    for (int c = 0; c < LAUNCHER_CONTROLS; c++)
        for (int s = 0; s < 2; s++) n += std::strcmp(pl.binds[c][s], text) == 0;
    return n;
}

void ui_key_also_bound(const LauncherModel *model, int player, int control, const char *text, char *out,
                       size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!model || !usable_text(text) || !model->platform) return;
    const LauncherPlayer &pl = model->bindings.players[rules_clampi(player, 0, 7)];
    std::string names;
    // Bounded by the array as well as the platform's count, so neither list is read past its end.
    int controls = std::min(model->platform->control_count, LAUNCHER_CONTROLS);
    for (int c = 0; c < controls; c++) {
        if (c == control) continue;
        if (std::strcmp(pl.binds[c][0], text) != 0 && std::strcmp(pl.binds[c][1], text) != 0) continue;
        if (!names.empty()) names += ", ";
        names += model->platform->controls[c].name;
    }
    if (names.size() > 159) names.resize(159);
    std::snprintf(out, size, "%s", names.c_str());
}

// True for a model that is not PSX. Otherwise the first player must use a gamepad that is among
// the connected ones, matched by a non-zero joystick id or else by a non-empty identity.
bool ui_shortcuts_pad_column(const LauncherModel *model, const LauncherGamepad *pads, int count) {
    if (!model) return false;
    if (!launcher_is_psx_model(model)) return true;
    const LauncherPlayer &p = model->bindings.players[0];
    if (p.device_kind != LAUNCHER_DEVICE_GAMEPAD) return false;
    for (int i = 0; pads && i < count; i++) {
        if (p.joystick_id && pads[i].joystick_id == p.joystick_id) return true;
        if (p.identity[0] && std::strcmp(pads[i].identity, p.identity) == 0) return true;
    }
    return false;
}

void launcher_bindings_push(LauncherModel *model) {
    if (!model) return;
    LauncherBindingModel &b = model->bindings;
    // Clamped first because the copy loop below, and later the pull, run up to this count.
    b.shortcut_count = rules_clampi(model->host.hotkey_action_count, 0, LAUNCHER_SHORTCUTS);
    b.select_shortcut = model->hotkey_pad_action;
    for (int i = 0; i < b.shortcut_count; i++) b.shortcut_pads[i] = model->settings.hotkey_pads[i];
    b.current_player = rules_clampi(model->player_tab, 0, 7);
}

void launcher_bindings_pull(LauncherModel *model) {
    if (!model) return;
    LauncherSettings &s = model->settings;
    LauncherBindingModel &b = model->bindings;
    for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
        const LauncherPlayer &pl = b.players[p];
        s.player_source[p] = rules_clampi(pl.device_kind, 0, 2);
        s.deadzone[p] = rules_clampi(pl.deadzone, 0, 100);
        if (pl.device_kind == LAUNCHER_DEVICE_GAMEPAD) {
            launcher_copy_text(s.player_gamepad_guid[p], sizeof(s.player_gamepad_guid[p]), pl.identity);
            launcher_copy_text(model->player_gamepad_name[p], sizeof(model->player_gamepad_name[p]), pl.name);
            // The store counts connected pads from 1 (SDL instance id + 1).
            s.player_pad_number[p] = pl.joystick_id > 0 ? pl.joystick_id : 0;
            // joystick_id 3 is stored as pad number 3 and instance id 2; zero or less means no
            // pad, stored as 0 and -1.
            model->player_pad_id[p] = pl.joystick_id > 0 ? pl.joystick_id - 1 : -1;
        } else {
            // Clears what an earlier gamepad choice left, so a player on another device keeps no
            // stale pad.
            s.player_gamepad_guid[p][0] = 0;
            model->player_gamepad_name[p][0] = 0;
            s.player_pad_number[p] = 0;
            model->player_pad_id[p] = -1;
        }
    }
    for (int i = 0; i < b.shortcut_count && i < LAUNCHER_SHORTCUTS; i++) {
        s.hotkey_keys[i] = b.shortcut_keys[i];
        s.hotkey_pads[i] = b.shortcut_pads[i];
    }
    s.multitap = b.multitap ? 1 : 0;
    b.current_player = rules_clampi(model->player_tab, 0, 7);
}

int launcher_card_file_create(const char *path) {
    if (!path || !path[0]) return -1;
    // mcd_format gets a bare pointer without a size, so the 128 KiB buffer must be allocated
    // before the call. The result is 0 on success and -1 for an empty path or a failed creation.
    std::vector<uint8_t> image(131072);
    mcd_format(image.data());
    return platform_create_file(path, image.data(), image.size()) == PlatformCreateStatus::ok ? 0 : -1;
}
