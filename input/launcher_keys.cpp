// keybinds.ini and [KeyMap] as the launcher reads and writes them.
#include "input/launcher_keys.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/launcher_model.h"

// Holds the PS1 keyboard bindings as two in-memory tables of key codes and maintains the [KeyMap]
// hotkeys in the config file. The tables are filled from the keybinding file on first use, and
// each edit writes that whole file again; launcher_keys_forget makes the next access read it anew.
// Hotkeys have no table here: hotkeys_load puts defaults and file values into the model, and the
// setters change one [KeyMap] value and the model together. A pad shortcut and its hotkey share
// one such entry, so each setter updates both.
std::string launcher_config_path = "config.ini";
std::string launcher_binding_path = "keybinds.ini";

// The position is the control number used by the tables, default_keys and ps1_only, so the order
// must not change in one place alone. The parser lowers a key before comparing, so the names have
// to be lower case.
const char *const launcher_control_names[24] = {
    "up",    "down",  "left",   "right", "triangle", "circle",  "cross",   "square",
    "l1",    "l2",    "r1",     "r2",    "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

namespace {

// SDL scancodes in control order, the same for every player; start is 40 (return) and select 229
// (rshift). The left stick repeats the d-pad's four codes and the right stick is unbound.
const int default_keys[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

// Primary codes by player and control, both from 0. 0 means unbound, 513..517 are mouse buttons.
int first_keys[LAUNCHER_KEY_PLAYERS][24];
int second_keys[LAUNCHER_KEY_PLAYERS][24];
// The tables belong to whichever path was loaded, and the path is not remembered. Changing the
// path without launcher_keys_forget would write the old file's keys into the new one.
bool loaded = false;

// Controls the generic two-player file of other runtimes does not have: a
// file that binds none of them is not a PS1 keybinding file.
bool ps1_only(int control) {
    // 4..8 are triangle, circle, cross, square and l1, 10 is r1, and 16 up are the stick
    // directions. The d-pad, l2, r2, l3, r3, start and select do not count.
    return (control >= 4 && control <= 8) || control == 10 || control >= 16;
}

// The position is the action number. hotkey_defaults and the numbers in launcher_shortcut_hotkey
// follow it, so an entry inserted in the middle shifts both.
const char *const hotkey_keys[LAUNCHER_HOTKEYS] = {
    "Fullscreen", "Reset",         "Pause",        "PauseDimmed", "Turbo",     "WindowBigger", "WindowSmaller",
    "VolumeUp",   "VolumeDown",    "DisplayPerf",  "ToggleRenderer", "SwapDisc", "Screenshot", "ToggleFilter",
    "Rewind",     "SaveStateMenu", "OpenLauncher", "TurboToggle", "QuickSave", "QuickLoad", "Scanlines", "AnalogMode"};
// The runtime's own defaults for the actions it has (Rewind has none).
const char *const hotkey_defaults[LAUNCHER_HOTKEYS] = {
    "Alt+Return, Ctrl+F", "Ctrl+R", "Shift+P", "P",  "Tab",    "",   "",       "Keypad +", "Keypad -", "F",
    "R",          "",       "",        "",   "",     "F7", "Ctrl+L, F10", "F9",       "F5",       "Shift+F5", "F6", "F3"};
// Spelled as in hotkey_keys, because a shortcut and its hotkey are the same [KeyMap] entry.
const char *const shortcut_names[LAUNCHER_SHORTCUTS] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
// The scancodes of the matching hotkey_defaults: none for Rewind, 64 is F7, 43 Tab and 66 F9.
// Change both lists together, or the two pages start with different keys for one entry.
const int shortcut_default_codes[LAUNCHER_SHORTCUTS] = {0, 64, 43, 66};

void copy_text(char *out, size_t size, const std::string &text) {
    std::snprintf(out, size, "%s", text.c_str());
}

void ensure_loaded(const std::string &path) {
    if (!loaded) launcher_keys_load(path);
}

bool in_range(int player, int control) {
    return player >= 0 && player < LAUNCHER_KEY_PLAYERS && control >= 0 && control < 24;
}

}  // namespace

// Gives 0 both for "none" and for a name it does not know, so a caller that wants to report a bad
// name has to look at the text as well.
int key_code_from_name(const std::string &text) {
    if (text.empty()) return 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(text.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
    // SDL's own names are tried first; the aliases cover short forms SDL does not use, such as
    // "rshift" for "Right Shift".
    std::string l = host_to_lower(text.substr(0, 31));
    static const struct {
        const char *name;
        int code;
    } aliases[] = {{"enter", 40},  {"return", 40},   {"tab", 43},   {"space", 44},     {"lshift", 225},
                   {"rshift", 229}, {"lctrl", 224},   {"rctrl", 228}, {"lalt", 226},     {"ralt", 230},
                   {"backslash", 49}, {"escape", 41}, {"esc", 41},   {"backspace", 42}, {"none", 0},
                   {"lmb", 513},   {"mmb", 514},     {"rmb", 515}};
    for (const auto &a : aliases)
        if (l == a.name) return a.code;
    // "mouse3" gives 512 + 3 = 515, the same code as "rmb".
    if (l.size() == 6 && l.compare(0, 5, "mouse") == 0 && l[5] >= '1' && l[5] <= '5') return 512 + (l[5] - '0');
    return 0;
}

// The counterpart of key_code_from_name for writing: 515 becomes "Mouse3" and reads back as 515. A
// code without a name is written as "None" and reads back as 0.
std::string launcher_key_file_name(int code) {
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    if (code > 0 && code < 512) {
        const char *n = SDL_GetScancodeName(SDL_Scancode(code));
        if (n && *n) return n;
    }
    return "None";
}

void launcher_keys_defaults() {
    for (int p = 0; p < LAUNCHER_KEY_PLAYERS; ++p)
        for (int c = 0; c < 24; ++c) {
            first_keys[p][c] = default_keys[c];
            second_keys[p][c] = 0;
        }
}

// Overwrites only the controls the text names, so the caller decides what the rest hold; on a
// duplicate the later line wins. The result counts the lines for PS1-only controls, even those set
// to "None", and launcher_keys_load takes 0 to mean a foreign file.
int launcher_keys_parse_text(const std::string &path, const std::string &text) {
    int count = 0, player = -1, line_no = 0;
    for (std::string line : binding_split_lines(text)) {
        ++line_no;
        if (line.size() > 255) line.resize(255);
        line = host_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // For "[player2]" the bracket is at 8, so 7 characters from position 1 give "player2".
            // Without a closing bracket the rest of the line is the name.
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Cleared first, so lines under an unknown section are skipped and do not fall to the
            // previous player.
            player = -1;
            if (name.size() > 6 && name.compare(0, 6, "player") == 0) {
                char *end = nullptr;
                long n = std::strtol(name.c_str() + 6, &end, 10);
                // The number must end the name and be in range: "player2" gives index 1, while
                // "player2x" and "player0" select nobody.
                if (end && *end == '\0' && n >= 1 && n <= LAUNCHER_KEY_PLAYERS) player = int(n - 1);
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        std::string key = host_to_lower(host_trim(line.substr(0, eq)));
        std::string value = host_trim(line.substr(eq + 1));
        int control = -1;
        for (int c = 0; c < 24; ++c)
            if (key == launcher_control_names[c]) control = c;
        if (control < 0) continue;
        size_t comma = value.find(',');
        std::string a = host_trim(value.substr(0, comma));
        std::string b = comma == std::string::npos ? std::string() : host_trim(value.substr(comma + 1));
        first_keys[player][control] = key_code_from_name(a);
        // A line without a comma clears the secondary key. "None, Mouse2" gives 0 and 514.
        second_keys[player][control] = comma == std::string::npos ? 0 : key_code_from_name(b);
        // The codes are already stored as 0 at this point; this only reports texts other than
        // "none" that led to it.
        for (const std::string *n : {&a, &b})
            if (!n->empty() && key_code_from_name(*n) == 0 && host_to_lower(*n) != "none")
                std::fprintf(stderr, "[launcher] %s line %d: \"%s\" names no key; %s of player %d left unbound\n",
                             path.c_str(), line_no, n->c_str(), launcher_control_names[control], player + 1);
        if (ps1_only(control)) ++count;
    }
    return count;
}

int launcher_keys_parse(const std::string &path) {
    std::string text, problem;
    // A file that cannot be read gives 0, like one without PS1 controls, and leaves the tables as
    // they were.
    if (binding_file_read(path, &text, &problem) != BindingRead::ok) return 0;
    return launcher_keys_parse_text(path, text);
}

void launcher_keys_load(const std::string &path) {
    if (loaded) return;
    // The defaults go in before parsing, so a control the file leaves out keeps its default key.
    launcher_keys_defaults();
    std::string text, problem;
    BindingRead r = binding_file_read(path, &text, &problem);
    if (r == BindingRead::ok) {
        if (launcher_keys_parse_text(path, text) == 0) {
            // Not a PS1 keybinding file (another runtime's, or nothing of
            // ours in it): start over from the defaults.
            std::fprintf(stderr, "[launcher] %s binds none of the PS1 pad's controls; writing the default keys\n",
                         path.c_str());
            // The parse may already have put the other file's d-pad or start keys into the tables,
            // hence a second reset before writing.
            launcher_keys_defaults();
            launcher_keys_write(path);
        } else {
            // A player with no primary key at all gets the default ones back, in memory only;
            // secondary keys stay. One bound primary key is enough to leave the player's set as it
            // is.
            for (int p = 0; p < LAUNCHER_KEY_PLAYERS; ++p) {
                bool any = false;
                for (int c = 0; c < 24; ++c) any = any || first_keys[p][c] != 0;
                if (!any)
                    for (int c = 0; c < 24; ++c) first_keys[p][c] = default_keys[c];
            }
        }
    } else if (r == BindingRead::missing) {
        launcher_keys_write(path);
    } else {
        // A file we cannot read as text is left alone; the defaults are used.
        std::fprintf(stderr, "[launcher] %s; using the default keys\n", problem.c_str());
    }
    // Set after every outcome, a refused file included, so a failed read is not repeated and
    // reported again for each key looked up.
    loaded = true;
}

void launcher_keys_forget() { loaded = false; }

int launcher_keys_get(const std::string &path, int player, int control, int slot) {
    ensure_loaded(path);
    if (!in_range(player, control)) return 0;
    // Slot 1 is the secondary key; any other slot number means the primary.
    return slot == 1 ? second_keys[player][control] : first_keys[player][control];
}

void launcher_keys_set(const std::string &path, int player, int control, int slot, int code) {
    ensure_loaded(path);
    if (!in_range(player, control)) return;
    // A code sits in only one slot of a control. With 4 as primary, setting 4 as secondary moves
    // it: the primary becomes 0 and the file line starts with "None". Other controls may share the
    // code, as the d-pad and left stick do by default.
    if (slot == 1) {
        second_keys[player][control] = code;
        if (code != 0 && first_keys[player][control] == code) first_keys[player][control] = 0;
    } else {
        first_keys[player][control] = code;
        if (code != 0 && second_keys[player][control] == code) second_keys[player][control] = 0;
    }
    launcher_keys_write(path);
}

// `player` counts from 0 here. The secondary keys are cleared too, and the file is written at
// once.
void launcher_keys_reset_player(const std::string &path, int player) {
    ensure_loaded(path);
    if (player < 0 || player >= LAUNCHER_KEY_PLAYERS) return;
    for (int c = 0; c < 24; ++c) {
        first_keys[player][c] = default_keys[c];
        second_keys[player][c] = 0;
    }
    launcher_keys_write(path);
}

void launcher_keys_save(const std::string &path) {
    // Without this, a save before the first load would write the tables' initial zeros, "None" for
    // every control.
    ensure_loaded(path);
    launcher_keys_write(path);
}

// Builds the whole file from the tables, so comments and foreign sections from the earlier file
// are not carried over. Callers load the tables first; this function does not.
bool launcher_keys_write(const std::string &path) {
    std::string out =
        "# Quorvanix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Written by kavrel-ui's launcher (psx_keybinds-compatible format);\n"
        "# also read/regenerated by the game's own runtime. Edit values and\n"
        "# restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names, or \"None\" to leave an input unbound.\n"
        "\n";
    for (int p = 0; p < LAUNCHER_KEY_PLAYERS; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int c = 0; c < 24; ++c) {
            char line[160];
            std::string a = launcher_key_file_name(first_keys[p][c]);
            // The secondary key is written only when bound; the parser reads a line without a
            // comma as having none.
            if (second_keys[p][c] != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", launcher_control_names[c], a.c_str(),
                              launcher_key_file_name(second_keys[p][c]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", launcher_control_names[c], a.c_str());
            out += line;
        }
        out += "\n";
    }
    return binding_file_write(path, out);
}

// ---- hotkeys and direct shortcuts ----

const char *launcher_hotkey_key(int action) {
    return action >= 0 && action < LAUNCHER_HOTKEYS ? hotkey_keys[action] : "";
}
const char *launcher_hotkey_default(int action) {
    return action >= 0 && action < LAUNCHER_HOTKEYS ? hotkey_defaults[action] : "";
}
const char *launcher_shortcut_name(int shortcut) {
    return shortcut >= 0 && shortcut < LAUNCHER_SHORTCUTS ? shortcut_names[shortcut] : "";
}

int launcher_shortcut_default_key(int shortcut) {
    return shortcut >= 0 && shortcut < LAUNCHER_SHORTCUTS ? shortcut_default_codes[shortcut] : 0;
}

void hotkeys_load(LauncherBindingModel *model) {
    if (!model) return;
    // The defaults go in first, so a missing file or a missing [KeyMap] entry leaves them
    // standing.
    for (int a = 0; a < LAUNCHER_HOTKEYS; ++a) copy_text(model->hotkeys[a], LAUNCHER_TEXT, hotkey_defaults[a]);
    bool psx = launcher_is_psx(model);
    // Held to 0..4, the number of default codes and names there are; shortcuts past the offered
    // count are not touched.
    int offered = model->shortcut_count < 0 ? 0 : model->shortcut_count > 4 ? 4 : model->shortcut_count;
    if (psx)
        for (int s = 0; s < offered; ++s) model->shortcut_keys[s] = model->shortcut_keys_page[s] = shortcut_default_codes[s];
    std::string text, problem;
    BindingRead r = binding_file_read(launcher_config_path, &text, &problem);
    if (r == BindingRead::refused) std::fprintf(stderr, "[launcher] %s; default hotkeys used\n", problem.c_str());
    // A missing file ends here silently with the defaults; only a refused one is reported above.
    if (r != BindingRead::ok) return;
    bool in_keymap = false;
    for (std::string line : binding_split_lines(text)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        line = line.substr(b);
        size_t e = line.find_last_not_of(" \t\r");
        // A line with nothing but a carriage return becomes empty here. line[0] is then the
        // terminator, so it passes the tests below and drops out for want of a '='.
        line.resize(e + 1);
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            in_keymap = strcasecmp(name.c_str(), "KeyMap") == 0;
            continue;
        }
        if (!in_keymap) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t") == std::string::npos ? value.size()
                                                                            : value.find_first_not_of(" \t"));
        // A '#' ends the value, so "F5 # save" gives "F5" once the blanks are cut.
        size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        size_t last = value.find_last_not_of(" \t");
        value.resize(last == std::string::npos ? 0 : last + 1);
        for (int a = 0; a < LAUNCHER_HOTKEYS; ++a) {
            if (key.size() != std::strlen(hotkey_keys[a]) || strcasecmp(key.c_str(), hotkey_keys[a]) != 0) continue;
            // An entry that is there but empty counts as a deliberate unbinding and replaces the
            // default, unlike an entry that is absent.
            bool unbound = value.empty() || strcasecmp(value.c_str(), "None") == 0 ||
                           strcasecmp(value.c_str(), "(unbound)") == 0;
            copy_text(model->hotkeys[a], LAUNCHER_TEXT, unbound ? "(unbound)" : value);
        }
        if (psx)
            for (int s = 0; s < offered; ++s) {
                if (strcasecmp(key.c_str(), shortcut_names[s]) != 0) continue;
                int code = 0;
                // A shortcut's key column holds one plain key. "Ctrl+F7" or "F7, F8" leaves 0
                // there, while the hotkey text above keeps the full value.
                if (value.find_first_of("+,") == std::string::npos) code = int(SDL_GetScancodeFromName(value.c_str()));
                model->shortcut_keys[s] = model->shortcut_keys_page[s] = code;
            }
    }
}

// Takes an SDL keycode with modifier bits, whereas shortcut_key_set takes a scancode. Binding
// Turbo (action 4) also sets the key of shortcut 2, to 0 if Ctrl, Alt or Shift is part of the
// combination, as hotkeys_load would after reading it back.
void hotkey_set(LauncherBindingModel *model, int action, int32_t keycode, uint32_t mods) {
    if (!model || action < 0 || action >= LAUNCHER_HOTKEYS) return;
    std::string text;
    if (keycode != 0) {
        const char *name = SDL_GetKeyName(SDL_Keycode(keycode));
        if (name && *name) {
            // The KMOD masks cover the left and right key alike, and the order is fixed: F5 with
            // either Shift gives "Shift+F5".
            if (mods & KMOD_CTRL) text += "Ctrl+";
            if (mods & KMOD_ALT) text += "Alt+";
            if (mods & KMOD_SHIFT) text += "Shift+";
            text += name;
        }
    }
    if (text.size() > 63) text.resize(63);
    // An empty text, from keycode 0 or a key without a name, is stored as "None" in the file but
    // shown as "(unbound)" in the model.
    ini_set_value(launcher_config_path, "KeyMap", hotkey_keys[action], text.empty() ? "None" : text.c_str());
    copy_text(model->hotkeys[action], LAUNCHER_TEXT, text.empty() ? "(unbound)" : text);
    // A pad shortcut's key column shows the same [KeyMap] entry.
    for (int s = 0; s < LAUNCHER_SHORTCUTS && s < model->shortcut_count; ++s)
        if (launcher_shortcut_hotkey(s) == action)
            model->shortcut_keys[s] = model->shortcut_keys_page[s] =
                keycode != 0 && (mods & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT)) == 0
                    ? int(SDL_GetScancodeFromKey(SDL_Keycode(keycode)))
                    : 0;
    model->hotkey_changed = action;
}

int launcher_shortcut_hotkey(int shortcut) {
    // Positions in hotkey_keys: Rewind 14, SaveStateMenu 15, Turbo 4, TurboToggle 17. An
    // out-of-range shortcut gives -1, which equals no action.
    static const int hotkey_of[LAUNCHER_SHORTCUTS] = {14, 15, 4, 17};
    return shortcut >= 0 && shortcut < LAUNCHER_SHORTCUTS ? hotkey_of[shortcut] : -1;
}

void shortcut_key_set(LauncherBindingModel *model, int shortcut, int scancode) {
    if (!model || !launcher_is_psx(model) || shortcut < 0 || shortcut >= LAUNCHER_SHORTCUTS ||
        shortcut >= model->shortcut_count)
        return;
    const char *name = scancode > 0 && scancode < 512 ? SDL_GetScancodeName(SDL_Scancode(scancode)) : nullptr;
    // The file gets the scancode's name, which hotkeys_load turns back into a code with
    // SDL_GetScancodeFromName.
    ini_set_value(launcher_config_path, "KeyMap", shortcut_names[shortcut], name && *name ? name : "None");
    model->shortcut_keys[shortcut] = model->shortcut_keys_page[shortcut] = scancode;
    // The hotkey list shows the same [KeyMap] entry.
    const int action = launcher_shortcut_hotkey(shortcut);
    if (name && *name) {
        // The hotkey list shows the key's name under the current keyboard layout, which can differ
        // from the scancode's name; that one stands in when the key has none.
        const char *key = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(scancode)));
        copy_text(model->hotkeys[action], LAUNCHER_TEXT, key && *key ? key : name);
    } else {
        copy_text(model->hotkeys[action], LAUNCHER_TEXT, "(unbound)");
    }
    model->hotkey_changed = action;
}
