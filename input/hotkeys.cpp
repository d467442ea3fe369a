// The hotkey table: reading and writing [KeyMap], matching key events and
// held keys, menu labels; gamepad shortcut codes.
#include "input/hotkeys.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "input/host_input.h"
#include "input/keybinds.h"

// Turns key names from config.ini into a table of bindings per action, answers whether a key event
// or the held keys match an action, and writes the table back as text. input_keymap_load clears
// the table, fills it from [KeyMap] and then lets the defaults in, so matching, labels and clash
// checks read the finished table. A second, separate part encodes gamepad shortcuts as integer
// codes, tests them against the host gamepad, and builds a mask of buttons reserved for shortcuts.
// Both parts keep their state in globals without locking.
HotkeyEntry input_hotkeys[HK_COUNT];
uint32_t input_shortcut_mask = 0;

namespace {

// Indexed by action number, so the order must follow the HK_ values. The names are also the keys
// read from and written to [KeyMap]; renaming one orphans the lines players already have.
const char *const action_names[HK_COUNT] = {"Fullscreen", "Turbo",       "VolumeUp",     "VolumeDown",   "DisplayPerf",
                                            "Rewind",     "SaveStateMenu", "Scanlines",  "TurboToggle",  "CaptureMark",
                                            "OpenLauncher", "QuickSave", "QuickLoad",    "AnalogMode"};

// Each mask joins SDL's left and right bits of one modifier.
constexpr uint32_t MOD_SHIFT = 0x0003, MOD_CTRL = 0x00C0, MOD_ALT = 0x0300;

// Compares whether each modifier is down, not which side: a binding with 0x0003 matches an event
// with 0x0001 (left Shift). Bits outside the three masks, such as Num Lock, are ignored. A
// modifier the binding lacks must be up, which lets one key serve different actions with and
// without Ctrl.
bool mods_match(uint32_t a, uint32_t b) {
    return bool(a & MOD_SHIFT) == bool(b & MOD_SHIFT) && bool(a & MOD_CTRL) == bool(b & MOD_CTRL) &&
           bool(a & MOD_ALT) == bool(b & MOD_ALT);
}

bool starts_with_nocase(const std::string &s, const char *p) {
    size_t n = std::strlen(p);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i])))
            return false;
    return true;
}

}  // namespace

// The comparison ignores case. HK_COUNT is the "no such action" answer, so callers must check for
// it before indexing.
int input_hotkey_action_index(const std::string &name) {
    for (int i = 0; i < HK_COUNT; ++i)
        if (host_to_lower(name) == host_to_lower(action_names[i])) return i;
    return HK_COUNT;
}

const char *input_hotkey_action_name(int action) {
    return action >= 0 && action < HK_COUNT ? action_names[action] : "";
}

// An action holds at most four bindings; further ones are dropped silently. Key 0 is SDL's unknown
// key and is never stored, so matching need not guard against it.
void input_hotkey_add(int action, uint32_t key, uint32_t scancode, uint32_t mods) {
    if (action < 0 || action >= HK_COUNT || key == 0) return;
    HotkeyEntry &e = input_hotkeys[action];
    if (e.count >= 4) return;
    e.bindings[e.count++] = HotkeyBinding{key, scancode, mods};
}

// Appends to what the action already holds; a caller that wants to replace the bindings resets the
// count first. Unknown key names are reported and skipped while the rest of the list still counts.
void host_keymap(int action, const std::string &raw) {
    if (action < 0 || action >= HK_COUNT) return;
    std::string text = raw.substr(0, 255);
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = host_trim(item);
        if (item.empty()) continue;
        std::string l = host_to_lower(item);
        if (l == "(unbound)" || l == "none") continue;
        uint32_t mods = 0;
        // Strips prefixes one at a time, so they may come in any order and case: "Shift+Ctrl+F5"
        // leaves "F5" with mods 0x00C3.
        for (;;) {
            if (starts_with_nocase(item, "Shift+")) mods |= MOD_SHIFT, item = item.substr(6);
            else if (starts_with_nocase(item, "Ctrl+")) mods |= MOD_CTRL, item = item.substr(5);
            else if (starts_with_nocase(item, "Alt+")) mods |= MOD_ALT, item = item.substr(4);
            else break;
        }
        item = host_trim(item);
        SDL_Keycode key = SDL_GetKeyFromName(item.c_str());
        if (key == SDLK_UNKNOWN) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item.c_str());
            continue;
        }
        input_hotkey_add(action, uint32_t(key), uint32_t(SDL_GetScancodeFromName(item.c_str())), mods);
    }
}

// Fills only actions that have no binding and were not deliberately left unbound, so it must run
// after the config lines have been read.
void input_hotkey_defaults() {
    struct D {
        int action;
        uint32_t key, sc, mods;
    };
    static const D defaults[] = {
        {HK_ANALOG_MODE, 0x4000003C, 60, 0},  {HK_FULLSCREEN, 13, 40, 0x0300},   {HK_FULLSCREEN, 0x66, 9, 0x00C0},
        {HK_TURBO, 9, 43, 0},                 {HK_VOLUME_UP, 0x40000057, 87, 0}, {HK_VOLUME_DOWN, 0x40000056, 86, 0},
        {HK_DISPLAY_PERF, 0x66, 9, 0},        {HK_SAVE_STATE_MENU, 0x40000040, 64, 0},
        {HK_QUICK_SAVE, 0x4000003E, 62, 0},   {HK_QUICK_LOAD, 0x4000003E, 62, 0x0003},
        {HK_SCANLINES, 0x4000003F, 63, 0},    {HK_TURBO_TOGGLE, 0x40000042, 66, 0},
        {HK_OPEN_LAUNCHER, 0x6C, 15, 0x00C0}, {HK_OPEN_LAUNCHER, 0x40000043, 67, 0},
        {HK_CAPTURE_MARK, 0x6D, 16, 0x00C0},
    };
    // Which actions were empty before any default went in.
    bool empty[HK_COUNT];
    // The snapshot is needed because some actions have two default rows. Testing the count inside
    // the loop below would see the first row's binding and skip the second.
    for (int i = 0; i < HK_COUNT; ++i) empty[i] = input_hotkeys[i].count == 0 && !input_hotkeys[i].configured;
    for (const D &d : defaults)
        if (empty[d.action]) input_hotkey_add(d.action, d.key, d.sc, d.mods);
}

namespace {
// config.ini is a few hundred lines; anything larger is not one.
constexpr uint64_t kConfigIniMaxBytes = 1u << 20;
}  // namespace

// A null or empty path gives the defaults alone. The table is wiped with memset, so HotkeyEntry
// has to stay a plain struct without members that own memory.
void input_keymap_load(const char *config_ini) {
    std::memset(input_hotkeys, 0, sizeof input_hotkeys);
    if (config_ini && *config_ini) {
        std::string text;
        host_read_regular_file(config_ini, kConfigIniMaxBytes, &text);
        std::istringstream in(text);
        std::string line;
        bool in_keymap = false;
        while (in && std::getline(in, line)) {
            if (line.size() > 511) line.resize(511);
            size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) continue;
            line = line.substr(b);
            if (line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                size_t close = line.find(']');
                // Text after the closing bracket is ignored; with no bracket the rest of the line
                // is the name.
                std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                in_keymap = host_to_lower(name) == "keymap";
                continue;
            }
            if (!in_keymap) continue;
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            int action = input_hotkey_action_index(host_trim(line.substr(0, eq)));
            if (action >= HK_COUNT) continue;
            // A later line for the same action replaces the earlier one instead of adding to it.
            input_hotkeys[action].count = 0;
            input_hotkeys[action].configured = 0;
            host_keymap(action, host_trim(line.substr(eq + 1)));
            // A line that yields no binding, such as "Turbo = none" or one with only unknown
            // names, marks the action as configured, which keeps input_hotkey_defaults from
            // binding it again.
            if (input_hotkeys[action].count == 0) input_hotkeys[action].configured = 1;
        }
    }
    input_hotkey_defaults();
}

// Either the keycode or the physical position may match. Scancode 0 means unknown in SDL and is
// left out, since two unknown positions would otherwise count as the same key.
bool input_hotkey_matches(int action, uint32_t key, uint32_t scancode, uint32_t mods) {
    if (action < 0 || action >= HK_COUNT) return false;
    const HotkeyEntry &e = input_hotkeys[action];
    for (int i = 0; i < e.count; ++i) {
        const HotkeyBinding &b = e.bindings[i];
        if ((b.key == key || (scancode > 0 && scancode == b.scancode)) && mods_match(b.mods, mods)) return true;
    }
    return false;
}

// `state` is SDL's key array indexed by scancode, hence the 1 to 511 range. A binding without a
// scancode can match an event by keycode but never counts as held.
bool input_hotkey_held(int action, const uint8_t *state, uint32_t mods) {
    if (action < 0 || action >= HK_COUNT || !state) return false;
    const HotkeyEntry &e = input_hotkeys[action];
    for (int i = 0; i < e.count; ++i) {
        const HotkeyBinding &b = e.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] && mods_match(b.mods, mods)) return true;
    }
    return false;
}

namespace {
// With `words` false the text uses the prefixes and SDL key names that host_keymap parses, which
// is what input_keymap_write relies on. With `words` true, single punctuation characters become
// short words for labels.
std::string binding_text(const HotkeyBinding &b, bool words) {
    std::string t;
    if (b.mods & MOD_CTRL) t += "Ctrl+";
    if (b.mods & MOD_ALT) t += "Alt+";
    if (b.mods & MOD_SHIFT) t += "Shift+";
    const char *n = SDL_GetKeyName(SDL_Keycode(b.key));
    std::string name = n && *n ? n : "?";
    if (words && name.size() == 1) {
        static const struct {
            const char *chars, *word;
        } punct[] = {{"'\"", "APOS"}, {"+", "PLUS"},   {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},
                     {"/?", "SLASH"}, {":;", "SEMI"},  {"=", "EQUAL"},  {"[{", "LBRK"},  {"\\|", "BSLH"},
                     {"]}", "RBRK"},  {"`~", "GRAVE"}};
        // The loop need not stop at a hit: the replacement words all start with letters, which
        // none of the punctuation sets contain.
        for (const auto &p : punct)
            if (std::strchr(p.chars, name[0])) name = p.word;
    }
    return t + name;
}
}  // namespace

// Shows only the first binding, cut to fit `size`. Letters are raised to capitals and characters
// outside space to 'Z' become '?', which is why keys like '[' are turned into words first.
const char *input_hotkey_label(int action, char *out, size_t size) {
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (action < 0 || action >= HK_COUNT) return out;
    const HotkeyEntry &e = input_hotkeys[action];
    std::string t;
    if (e.count > 0) {
        t = binding_text(e.bindings[0], true);
        for (char &c : t) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            else if (c < ' ' || c > 'Z') c = '?';
        }
    } else if (action == HK_SAVE_STATE_MENU && !e.configured) {
        t = "F7";
    }
    std::snprintf(out, size, "%s", t.c_str());
    return out;
}

namespace {

bool same_key(const HotkeyBinding &a, const HotkeyBinding &b) {
    return (a.key == b.key || (a.scancode > 0 && a.scancode == b.scancode)) && mods_match(a.mods, b.mods);
}

}  // namespace

// The second action starts at a + 1, so a pair of actions is compared once and an action is not
// compared with itself. Three actions on one key give three messages.
std::vector<std::string> input_hotkey_clashes() {
    std::vector<std::string> out;
    for (int a = 0; a < HK_COUNT; ++a)
        for (int i = 0; i < input_hotkeys[a].count; ++i) {
            const HotkeyBinding &x = input_hotkeys[a].bindings[i];
            for (int b = a + 1; b < HK_COUNT; ++b)
                for (int j = 0; j < input_hotkeys[b].count; ++j)
                    if (same_key(x, input_hotkeys[b].bindings[j]))
                        out.push_back(binding_text(x, false) + " is bound to both " + action_names[a] + " and " +
                                      action_names[b]);
        }
    return out;
}

std::string input_keys_help() {
    // In the order a player looks for them, each with what it does.
    static const struct {
        int action;
        const char *what;
    } rows[] = {
        {HK_OPEN_LAUNCHER, "the in-game menu"},
        {HK_SAVE_STATE_MENU, "the save-state slot picker"},
        {HK_QUICK_SAVE, "quick save"},
        {HK_QUICK_LOAD, "quick load"},
        {HK_TURBO, "fast forward while held"},
        {HK_TURBO_TOGGLE, "fast forward on or off"},
        {HK_FULLSCREEN, "fullscreen or windowed"},
        {HK_VOLUME_UP, "volume up"},
        {HK_VOLUME_DOWN, "volume down"},
        {HK_DISPLAY_PERF, "the FPS readout"},
        {HK_SCANLINES, "scanlines on or off"},
        {HK_ANALOG_MODE, "the pad's analog mode"},
        {HK_REWIND, "lets the mouse go (there is no rewind)"},
        {HK_CAPTURE_MARK, "capture mark (debug-tools builds only)"},
    };
    auto line = [](const std::string &name, const std::string &keys, const char *what) {
        std::string l = "  " + name;
        // Pads to a fixed column but leaves at least two spaces after a long entry: a 15-character
        // start is padded to 18, a 20-character one to 22.
        l.resize(std::max<size_t>(l.size() + 2, 18), ' ');
        l += keys;
        if (!*what) return l + "\n";
        l.resize(std::max<size_t>(l.size() + 2, 40), ' ');
        return l + what + "\n";
    };
    std::string out = "Pad on the keyboard (player 1; keybinds.ini or the launcher's Controller page rebinds it):\n";
    for (int r = 0; r < 16; ++r) {
        std::string keys = input_key_code_name(keybind_primary[0][r]);
        if (keybind_secondary[0][r]) keys += ", " + input_key_code_name(keybind_secondary[0][r]);
        out += line(keybind_rows[r].name, keys, "");
    }
    out += "Hotkeys (config.ini [KeyMap] or the launcher's Controller page rebinds them):\n";
    for (const auto &r : rows) out += line(action_names[r.action], input_hotkey_text(r.action), r.what);
    out += "Fixed keys:\n";
    out += line("Reinsert", "Ctrl+C", "takes the disc out and puts it back");
    out += line("Slot picker", "1-9 0 - =", "choose a slot; Left/Right step, Return loads, Shift+Return or S saves,");
    out += line("", "", "L loads, Esc or Backspace closes");
    return out;
}

// An action without bindings gives "None", which host_keymap reads as no key, so an unbound action
// survives a write and reload without getting its default back.
std::string input_hotkey_text(int action) {
    if (action < 0 || action >= HK_COUNT || input_hotkeys[action].count == 0) return "None";
    std::string t;
    for (int i = 0; i < input_hotkeys[action].count; ++i)
        t += (i ? ", " : "") + binding_text(input_hotkeys[action].bindings[i], false);
    return t;
}

// Rewrites only the action lines of [KeyMap]; other sections, comments and unknown keys are
// carried over. A missing file is not an error and results in a new file with just that section.
// Line ends come out as "\n".
bool input_keymap_write(const std::string &config_ini, std::string *error) {
    std::vector<std::string> lines;
    {
        std::string text;
        HostFileProblem problem = HostFileProblem::none;
        std::string why;
        // The rest of the file is kept: one that cannot be read is not
        // rewritten from nothing.
        if (!host_read_regular_file(config_ini, kConfigIniMaxBytes, &text, &problem, &why) &&
            problem != HostFileProblem::missing) {
            if (error) *error = why;
            return false;
        }
        std::istringstream in(text);
        std::string line;
        while (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    std::string out;
    bool in_keymap = false, written = false;
    auto emit_section = [&] {
        for (int a = 0; a < HK_COUNT; ++a) out += std::string(action_names[a]) + " = " + input_hotkey_text(a) + "\n";
        written = true;
    };
    for (const std::string &line : lines) {
        std::string t = host_trim(line);
        if (!t.empty() && t[0] == '[') {
            // The section's end is known only when the next header arrives, so the bindings go in
            // just before it, after the lines kept from the section. `written` stops a second
            // [KeyMap] section from receiving them again; its old action lines are still dropped.
            if (in_keymap && !written) emit_section();
            size_t close = t.find(']');
            in_keymap = host_to_lower(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)) ==
                        "keymap";
            out += line + "\n";
            continue;
        }
        if (in_keymap) {
            size_t eq = t.find('=');
            if (eq != std::string::npos && input_hotkey_action_index(host_trim(t.substr(0, eq))) < HK_COUNT)
                continue;  // rewritten below
        }
        out += line + "\n";
    }
    // Covers a [KeyMap] that is the last section, where no further header triggers the write.
    if (in_keymap && !written) emit_section();
    if (!written) {
        out += "[KeyMap]\n";
        emit_section();
    }
    return host_atomic_write(config_ini, out.data(), out.size(), error);
}

namespace {
bool direct_flag[4] = {};
// -1 means no button. The index is the shortcut action, in the order of `names` in
// input_set_direct_shortcut.
int direct_button[4] = {-1, -1, -1, -1};
bool rewind_available = false;
// Buttons still withheld because they have been down since their shortcut was flagged.
uint32_t kept_buttons = 0;

// Action 0, rewind, counts only while rewind is available; otherwise its button stays with the
// game.
bool direct_counts(int action) { return direct_flag[action] && (action != 0 || rewind_available); }
}  // namespace

// Returns a code that input_binding_held understands: button 9 gives 1000 + 512 = 1512. An unknown
// action or button returns 0, the unbound code, and leaves the flags and `action_index` untouched.
// The limit of 25 matches the range tested there.
uint32_t input_set_direct_shortcut(const std::string &action, const std::string &button, int *action_index) {
    static const char *const names[4] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int a = -1;
    for (int i = 0; i < 4; ++i)
        if (action == names[i]) a = i;
    int b = int(SDL_GameControllerGetButtonFromString(button.c_str()));
    if (a < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "quorvanix: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     action.c_str(), button.c_str());
        return 0;
    }
    direct_flag[a] = true;
    direct_button[a] = b;
    if (action_index) *action_index = a;
    return 1000u + (1u << b);
}

bool input_direct_shortcut_flag(int action) { return action >= 0 && action < 4 && direct_flag[action]; }

// Dropping kept_buttons too means a button held at this moment is no longer withheld. Rewind
// availability is left as it is.
void input_direct_shortcuts_reset() {
    for (int a = 0; a < 4; ++a) direct_flag[a] = false, direct_button[a] = -1;
    kept_buttons = 0;
    input_shortcut_mask = 0;
}

void input_set_rewind_available(bool on) { rewind_available = on; }

// Codes 1 to 999 are one button or stick direction together with Select (button 4); codes from
// 1001 are 1000 plus a button mask. Code 0, a missing gamepad and codes in the gaps are not held.
bool input_binding_held(int action, int32_t code) {
    SDL_GameController *pad = input_host_gamepad();
    if (!pad || code == 0 || action < 0 || action > 3) return false;
    auto held = [pad](int b) { return b >= 0 && b <= 25 && SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)); };
    if (code >= 1 && code <= 999) {
        if (!held(4)) return false;
        if (code <= 26) return held(code - 1);
        if (code >= 100 && code <= 111) {
            // Two codes per axis, even for negative and odd for positive: 103 is axis 1 beyond
            // +16000, 102 the same axis below -16000.
            int axis = (code - 100) / 2;
            int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(axis));
            return (code & 1) ? v > 16000 : v < -16000;
        }
        return false;
    }
    if (code >= 1001) {
        uint32_t mask = uint32_t(code - 1000);
        // A single button needs Select with it, unless it is the game's
        // direct shortcut for this action.
        if ((mask & (mask - 1)) == 0 && !direct_counts(action) && !held(4)) return false;
        // All buttons in the mask must be down. Bits above 25 are refused by `held`, so a code
        // containing one never fires.
        for (int b = 0; b < 32; ++b)
            if (((mask >> b) & 1) && !held(b)) return false;
        return true;
    }
    return false;
}

void input_update_shortcut_buttons() {
    // Buttons of flagged direct shortcuts never reach the game, also while
    // they stay held after a flag was cleared.
    uint32_t f = 0;
    for (int a = 0; a < 4; ++a)
        if (direct_counts(a) && direct_button[a] >= 0) f |= 1u << direct_button[a];
    uint32_t held = 0;
    if (SDL_GameController *pad = input_host_gamepad())
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 26; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) held |= 1u << b;
    // Keeps a button only while it is down and either flagged now or kept before. If button 9 is
    // held when its flag clears, f becomes 0 but 0x200 stays until release, so the game does not
    // see a press from the middle of a hold. Without a gamepad `held` is 0 and nothing is kept.
    kept_buttons = held & (f | kept_buttons);
    input_shortcut_mask = f | kept_buttons;
}
