// Binding files of the launcher's other runtime kinds: the generic
// two-player keybinding file, config.ini's [GamepadMap] and gamepad
// profiles, input.cfg, the four-player keybinds.ini with light gun and
// camera, settings.ini and runtime_prefs.ini.
#include "input/runtime_kinds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/launcher_keys.h"
#include "input/pad_binds.h"

namespace {

int scancode(const char *name) { return int(SDL_GetScancodeFromName(name)); }

bool comment_or_empty(const std::string &line) { return line.empty() || line[0] == '#' || line[0] == ';'; }

// "[name]" (trimmed line) to the name; empty when not a header.
bool section_of(const std::string &line, std::string *name) {
    if (line.empty() || line[0] != '[') return false;
    size_t close = line.find(']');
    *name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return true;
}

bool split_key_value(const std::string &line, std::string *key, std::string *value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = host_trim(line.substr(0, eq));
    *value = host_trim(line.substr(eq + 1));
    return true;
}

std::string join_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// Reads a binding file: the text when it exists, empty when missing; false
// when it exists but must not be touched (directory, FIFO, too large).
bool read_file(const std::string &path, std::string *text, bool *missing) {
    std::string problem;
    BindingRead r = binding_file_read(path, text, &problem);
    if (missing) *missing = r == BindingRead::missing;
    if (r == BindingRead::refused) {
        std::fprintf(stderr, "[launcher] %s\n", problem.c_str());
        return false;
    }
    if (r == BindingRead::missing) text->clear();
    return true;
}

bool parse_int(const std::string &text, int *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = int(v);
    return true;
}

bool true_word(const std::string &v) {
    std::string l = host_to_lower(v);
    return l == "true" || l == "1" || l == "yes";
}

}  // namespace

RuntimeKind runtime_kind_of(const char *key) {
    if (!key) return RUNTIME_GENERIC;
    static const struct {
        const char *key;
        RuntimeKind kind;
    } keys[] = {{"psx", RUNTIME_PSX},     {"twinpad", RUNTIME_KIND_A}, {"cfgpad", RUNTIME_KIND_B},
                {"gunpad", RUNTIME_KIND_C}, {"quadpad", RUNTIME_KIND_D}, {"duokey", RUNTIME_KIND_E},
                {"duokey2", RUNTIME_KIND_E}, {"solopad", RUNTIME_KIND_F}};
    for (const auto &k : keys)
        if (std::strcmp(key, k.key) == 0) return k.kind;
    return RUNTIME_GENERIC;
}

int kind_key_code(const std::string &raw) {
    std::string text = host_trim(raw);
    if (text.empty()) return 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(text.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
    static const struct {
        const char *name;
        int code;
    } aliases[] = {{"enter", 40},  {"return", 40},  {"tab", 43},       {"space", 44},  {"lshift", 225},
                   {"rshift", 229}, {"lctrl", 224},  {"rctrl", 228},    {"backslash", 49},
                   {"escape", 41}, {"esc", 41},     {"backspace", 42}, {"none", 0}};
    std::string l = host_to_lower(text.substr(0, 31));
    for (const auto &a : aliases)
        if (l == a.name) return a.code;
    return 0;
}

// ===================================================== generic keybinding file

const char *const generic_control_names[GENERIC_CONTROLS] = {"a",  "b",    "x",    "y",     "l",  "r",
                                                              "start", "select", "up", "down", "left", "right",
                                                              "l2", "r2",   "l3",   "r3"};
GenericKeyTable generic_keys;

void generic_keys_defaults(GenericKeyTable *t) {
    static const char *const keys[GENERIC_CONTROLS] = {"X",  "Z",    "S",    "A",     "C", "V", "Return", "Right Shift",
                                                       "Up", "Down", "Left", "Right", "Q", "E", nullptr,  nullptr};
    std::memset(t, 0, sizeof *t);
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < GENERIC_CONTROLS; ++c) t->codes[p][c] = keys[c] ? scancode(keys[c]) : 0;
}

void generic_keys_parse(GenericKeyTable *t, const std::string &text) {
    for (int p = 2; p < GENERIC_PLAYERS; ++p) t->had_section[p] = 0;
    int row = -1;
    for (std::string line : binding_split_lines(text)) {
        if (line.size() > 255) line.resize(255);
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string name;
        if (section_of(line, &name)) {
            row = -1;
            if (name == "player1") row = 0;
            else if (name == "player2") row = 1;
            else if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') {
                row = name[6] - '1';
                t->had_section[row] = 1;
            }
            continue;
        }
        std::string key, value;
        if (row < 0 || !split_key_value(line, &key, &value)) continue;
        key = host_to_lower(key);
        for (int c = 0; c < GENERIC_CONTROLS; ++c)
            if (key == generic_control_names[c]) t->codes[row][c] = kind_key_code(value);
    }
}

std::string generic_keys_text(const GenericKeyTable &t) {
    std::string out =
        "# Keyboard bindings shared by the launcher's runtimes.\n"
        "# Edit a value to rebind a control; the launcher rewrites this file\n"
        "# whenever a binding changes.\n"
        "# Key names are SDL key names (\"Return\", \"Left Shift\", \"Q\").\n"
        "# \"None\" leaves a control unbound.\n"
        "# l2, r2, l3 and r3 matter only to runtimes with a larger button set.\n"
        "# Players 1 and 2 have the same default keys; only a player whose\n"
        "# device is the keyboard reads them.\n"
        "# Sections [player3] to [player8] are written once the file had them\n"
        "# or one of their keys is bound.\n"
        "# Lines starting with # or ; are comments.\n"
        "#\n"
        "\n";
    for (int p = 0; p < GENERIC_PLAYERS; ++p) {
        bool any = false;
        for (int c = 0; c < GENERIC_CONTROLS; ++c) any = any || t.codes[p][c] != 0;
        if (p >= 2 && !t.had_section[p] && !any) continue;
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int c = 0; c < GENERIC_CONTROLS; ++c) {
            char line[96];
            std::snprintf(line, sizeof line, "%-7s = %s\n", generic_control_names[c],
                          launcher_key_file_name(t.codes[p][c]).c_str());
            out += line;
        }
        out += "\n";
    }
    return out;
}

void generic_keys_load(const std::string &path) {
    generic_keys_defaults(&generic_keys);
    std::string text;
    bool missing = false;
    if (!read_file(path, &text, &missing)) return;
    if (missing) {
        generic_keys_write(path);
        return;
    }
    generic_keys_parse(&generic_keys, text);
    std::printf("[Keybinds] Loaded %s\n", path.c_str());
}

bool generic_keys_write(const std::string &path) {
    if (!binding_file_write(path, generic_keys_text(generic_keys))) return false;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
    return true;
}

int generic_control_of_page(RuntimeKind kind, int page) {
    static const int a_map[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
    static const int f_map[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
    if (kind == RUNTIME_KIND_F) return page >= 0 && page < 10 ? f_map[page] : -1;
    return page >= 0 && page < 12 ? a_map[page] : -1;
}

// ===================================================== kind A: [GamepadMap]

const char *const gamepad_map_defaults[GAMEPAD_MAP_SLOTS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                             "Back",   "Start",    "B",        "A",
                                                             "Y",      "X",        "Lb",       "Rb"};

namespace {

std::string map_key(int player) { return player <= 1 ? "Controls" : "ControlsP" + std::to_string(player); }

// The value of the first `key` line in `section` (both without regard to
// case); false when there is none.
bool find_value(const std::string &text, const std::string &section, const std::string &key, std::string *out) {
    bool inside = false;
    for (std::string line : binding_split_lines(text)) {
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string name;
        if (section_of(line, &name)) {
            inside = strcasecmp(name.c_str(), section.c_str()) == 0;
            continue;
        }
        std::string k, v;
        if (inside && split_key_value(line, &k, &v) && strcasecmp(k.c_str(), key.c_str()) == 0) {
            *out = v;
            return true;
        }
    }
    return false;
}

void split_slots(const std::string &value, std::string out[GAMEPAD_MAP_SLOTS]) {
    for (int i = 0; i < GAMEPAD_MAP_SLOTS; ++i) out[i].clear();
    size_t start = 0;
    for (int i = 0; i < GAMEPAD_MAP_SLOTS && start <= value.size(); ++i) {
        size_t comma = value.find(',', start);
        std::string item = host_trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item.size() > 47) item.resize(47);
        out[i] = item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

std::string join_slots(const std::string slots[GAMEPAD_MAP_SLOTS]) {
    std::string out;
    for (int i = 0; i < GAMEPAD_MAP_SLOTS; ++i) out += (i ? ", " : "") + slots[i];
    return out;
}

std::string read_text(const std::string &path) {
    std::string text;
    read_file(path, &text, nullptr);
    return text;
}

}  // namespace

void gamepad_map_read(const std::string &config_path, int player, std::string out[GAMEPAD_MAP_SLOTS]) {
    std::string value;
    if (find_value(read_text(config_path), "GamepadMap", map_key(player), &value)) {
        split_slots(value, out);
        return;
    }
    for (int i = 0; i < GAMEPAD_MAP_SLOTS; ++i) out[i] = gamepad_map_defaults[i];
}

bool gamepad_map_write(const std::string &config_path, int player, const std::string slots[GAMEPAD_MAP_SLOTS]) {
    return ini_set_value(config_path, "GamepadMap", map_key(player), join_slots(slots).c_str());
}

int gamepad_map_slot_of_page(int page) {
    static const int slots[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return page >= 0 && page < 12 ? slots[page] : -1;
}

std::string gamepad_map_source_name(int type, int index, int sign) {
    static const char *const buttons[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",   "L3",
                                            "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    if (type == 1) return index >= 0 && index < 15 ? buttons[index] : "";
    if (type == 2 && sign >= 0) return index == 4 ? "L2" : index == 5 ? "R2" : "";
    return "";
}

bool gamepad_map_bind(const std::string &config_path, int player, int page, int type, int index, int sign) {
    int slot = gamepad_map_slot_of_page(page);
    if (slot < 0 || player < 1 || player > 8) return false;
    std::string name;
    if (type == 1 || type == 2) {
        name = gamepad_map_source_name(type, index, sign);
        if (name.empty()) return false;
    }
    std::string slots[GAMEPAD_MAP_SLOTS];
    gamepad_map_read(config_path, player, slots);
    slots[slot] = name;
    return gamepad_map_write(config_path, player, slots);
}

std::string gamepad_map_display(const std::string &slot) {
    if (slot.empty()) return "(unbound)";
    static const struct {
        const char *name, *shown;
    } names[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}, {"Back", "Back"}, {"Guide", "Guide"}, {"Start", "Start"},
                 {"L2", "L2"}, {"R2", "R2"}, {"L3", "L3"}, {"R3", "R3"}, {"L1", "L1"}, {"Lb", "L1"},
                 {"R1", "R1"}, {"Rb", "R1"}};
    for (const auto &n : names)
        if (strcasecmp(slot.c_str(), n.name) == 0) return n.shown;
    return slot;
}

bool gamepad_profile_read(const std::string &config_path, const std::string &identity, GamepadProfile *out) {
    if (identity.empty()) return false;
    std::string text = read_text(config_path), section = "Controller." + identity, v;
    GamepadProfile p;
    bool any = false;
    if (find_value(text, section, "Controls", &v)) p.controls = v, any = true;
    if (find_value(text, section, "Name", &v)) p.name = v, any = true;
    if (find_value(text, section, "NameCustom", &v)) p.name_custom = v == "1" ? 1 : 0, any = true;
    int dz = 10;
    if (find_value(text, section, "Deadzone", &v) && parse_int(v, &dz)) any = true;
    p.deadzone = dz < 0 ? 0 : dz > 100 ? 100 : dz;
    if (out) *out = p;
    return any;
}

void gamepad_profile_apply(const std::string &config_path, int player, const std::string &identity, int *deadzone,
                           std::string *name) {
    GamepadProfile p;
    gamepad_profile_read(config_path, identity, &p);
    if (!p.controls.empty()) {
        std::string slots[GAMEPAD_MAP_SLOTS];
        split_slots(p.controls, slots);
        gamepad_map_write(config_path, player, slots);
    }
    if (deadzone) *deadzone = p.deadzone;
    if (name && !p.name.empty()) *name = p.name;
}

void gamepad_profile_save(const std::string &config_path, int player, const std::string &identity, const char *name,
                          int deadzone) {
    if (identity.empty()) return;
    std::string section = "Controller." + identity, slots[GAMEPAD_MAP_SLOTS];
    gamepad_map_read(config_path, player, slots);
    ini_set_value(config_path, section, "Controls", join_slots(slots).c_str());
    ini_set_value(config_path, section, "Deadzone", std::to_string(deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone).c_str());
    if (name && *name) ini_set_value(config_path, section, "Name", name);
}

void gamepad_profile_rename(const std::string &config_path, const std::string &identity, const char *name) {
    if (identity.empty() || !name) return;
    std::string section = "Controller." + identity;
    ini_set_value(config_path, section, "Name", name);
    ini_set_value(config_path, section, "NameCustom", "1");
}

void gamepad_profile_forget(const std::string &config_path, const std::string &identity) {
    if (identity.empty()) return;
    std::string section = "Controller." + identity;
    ini_set_value(config_path, section, "Controls", "");
    ini_set_value(config_path, section, "Name", "");
    ini_set_value(config_path, section, "Deadzone", "");
    ini_set_value(config_path, section, "NameCustom", "0");
}

// ===================================================== kind B: input.cfg

const char *const cfg_input_names[CFG_INPUTS] = {
    "a",     "b",     "z",      "start",    "dpad_up",  "dpad_down", "dpad_left",  "dpad_right", "l",
    "r",     "c_up",  "c_down", "c_left",   "c_right",  "stick_up",  "stick_down", "stick_left", "stick_right"};

namespace {

const char *const kind_b_defaults[CFG_INPUTS] = {
    "a",       "x",        "lefttrigger", "start",   "dpup",    "dpdown", "dpleft", "dpright", "leftshoulder",
    "rightshoulder", "righty-", "righty+", "rightx-", "rightx+", "lefty-", "lefty+", "leftx-",  "leftx+"};
const char kind_b_header[] =
    "; Gamepad sources of the cfgpad runtime, kept by the launcher.\n"
    "; Each control lists SDL gamepad sources; an axis name ends in + or -.\n"
    "; [mapping] applies to every gamepad, [mapping.<guid>] to one of them.\n"
    "; [gamepads] names the gamepads used before (guid = display name).\n"
    "; input.cfg beside this file holds the runtime's own copy.\n"
    "\n";

const char *const kind_f_names[20] = {"up",     "down",     "left",     "right",     "a",     "b",     "l",
                                      "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                      "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt", "start_alt",
                                      "select_alt"};
const char *const kind_f_defaults[20] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                         "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};

const char *const cfg_words[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

}  // namespace

const PadBindSpec pad_binds_kind_b_spec = {cfg_input_names, kind_b_defaults, CFG_INPUTS, 4, 15, 0, kind_b_header,
                                           nullptr, 4};
const PadBindSpec pad_binds_kind_f_spec = {kind_f_names, kind_f_defaults, 20, 4, 20, 0, nullptr, nullptr, 0};

CfgInputTable cfg_inputs;

void cfg_inputs_defaults(CfgInputTable *t) {
    std::memset(t, 0, sizeof *t);
    static const char *const keys[CFG_INPUTS] = {"X", "C", "Z", "Return", "Up", "Down", "Left", "Right", "Q",
                                                 "E", "I", "K", "J",      "L",  "W",    "S",    "A",     "D"};
    static const CfgBinding pads[CFG_INPUTS] = {
        {CFG_BUTTON, 0},      {CFG_BUTTON, 2},      {CFG_AXIS_PLUS, 4},  {CFG_BUTTON, 6},     {CFG_BUTTON, 11},
        {CFG_BUTTON, 12},     {CFG_BUTTON, 13},     {CFG_BUTTON, 14},    {CFG_BUTTON, 9},     {CFG_BUTTON, 10},
        {CFG_AXIS_MINUS, 3},  {CFG_AXIS_PLUS, 3},   {CFG_AXIS_MINUS, 2}, {CFG_AXIS_PLUS, 2},  {CFG_AXIS_MINUS, 1},
        {CFG_AXIS_PLUS, 1},   {CFG_AXIS_MINUS, 0},  {CFG_AXIS_PLUS, 0}};
    for (int i = 0; i < CFG_INPUTS; ++i) {
        t->b[0][i][0] = {CFG_KEY, scancode(keys[i])};
        t->b[1][i][0] = pads[i];
    }
}

void cfg_inputs_parse(CfgInputTable *t, const std::string &text) {
    for (std::string line : binding_split_lines(text)) {
        line = host_trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::string key, value;
        if (!split_key_value(line, &key, &value)) continue;
        size_t first = key.find('.'), last = key.rfind('.');
        if (first == std::string::npos || first == last) continue;
        std::string dev = key.substr(0, first), name = key.substr(first + 1, last - first - 1);
        std::string idx = key.substr(last + 1);
        int d = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
        int input = -1;
        for (int i = 0; i < CFG_INPUTS; ++i)
            if (name == cfg_input_names[i]) input = i;
        if (d < 0 || input < 0 || (idx != "0" && idx != "1")) continue;
        int index = idx[0] - '0';
        CfgBinding b{};
        if (value == "none") {
            b = {CFG_UNBOUND_WRITTEN, 0};
        } else {
            size_t colon = value.find(':');
            if (colon == std::string::npos) continue;
            std::string word = value.substr(0, colon);
            int type = 0, number = 0;
            for (int k = 1; k < 8; ++k)
                if (word == cfg_words[k]) type = k;
            if (!type || !parse_int(value.substr(colon + 1), &number) || number < 0) continue;
            b = {type, number};
        }
        t->b[d][input][index] = b;
        if (index == 0) t->b[d][input][1] = {CFG_NONE, 0};
    }
}

std::string cfg_inputs_text(const CfgInputTable &t) {
    std::string out =
        "# Controller bindings of the cfgpad runtime, managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    static const char *const devs[2] = {"kb", "pad"};
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < CFG_INPUTS; ++i)
            for (int x = 0; x < 2; ++x) {
                const CfgBinding &b = t.b[d][i][x];
                if (b.type == CFG_NONE) continue;
                std::string field = b.type >= 1 && b.type <= 7 ? std::string(cfg_words[b.type]) + ":" + std::to_string(b.value)
                                                               : std::string("none");
                out += std::string(devs[d]) + "." + cfg_input_names[i] + "." + std::to_string(x) + "=" + field + "\n";
            }
    return out;
}

void cfg_inputs_load(const std::string &path) {
    cfg_inputs_defaults(&cfg_inputs);
    std::string text;
    if (read_file(path, &text, nullptr)) cfg_inputs_parse(&cfg_inputs, text);
}

bool cfg_inputs_write(const std::string &path) { return binding_file_write(path, cfg_inputs_text(cfg_inputs)); }

std::string cfg_binding_display(const CfgBinding &b) {
    static const char *const buttons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                            "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char *const plus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char *const minus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    const int v = b.value;
    switch (b.type) {
    case CFG_KEY: {
        const char *n = v > 0 && v < 512 ? SDL_GetScancodeName(SDL_Scancode(v)) : nullptr;
        return n && *n ? n : "Key " + std::to_string(v);
    }
    case CFG_BUTTON: return v >= 0 && v < 15 ? buttons[v] : "Button";
    case CFG_AXIS_PLUS: return v >= 0 && v < 6 ? plus[v] : "Axis+";
    case CFG_AXIS_MINUS: return v >= 0 && v < 6 ? minus[v] : "Axis-";
    case CFG_JOY_BUTTON: return "Btn " + std::to_string(v);
    case CFG_JOY_AXIS_PLUS: return "Axis " + std::to_string(v) + "+";
    case CFG_JOY_AXIS_MINUS: return "Axis " + std::to_string(v) + "-";
    default: return "\xE2\x80\x94";
    }
}

// ===================================================== kind C: keybinds.ini

const char *const gun_control_names[GUN_CONTROLS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const gun_camera_names[GUN_CAMERA] = {"look_up",  "look_down",  "look_left",      "look_right",
                                                  "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                  "sprite_smaller", "sprite_larger", "reset", "toggle"};
const char *const gun_lightgun_section = "lightgun";
GunKeyTable gun_keys;

namespace {

const char *const camera_defaults[GUN_CAMERA] = {"Keypad 8", "Keypad 2", "Keypad 4", "Keypad 6", "Keypad 7", "Keypad 9",
                                                 "Keypad +", "Keypad -", "Keypad 1", "Keypad 3", "Keypad 5", "Keypad 0"};
const char *const gun_player_defaults[2][GUN_CONTROLS] = {
    {"Up", "Down", "Left", "Right", "Z", "X", "Return", "Right Shift"},
    {"I", "K", "J", "L", "G", "H", "T", "Y"}};
// File order of a player's lines: a, b, select, start, up, down, left, right.
const int gun_file_order[GUN_CONTROLS] = {4, 5, 7, 6, 0, 1, 2, 3};

void gun_player_defaults_into(GunKeyTable *t, int p) {
    for (int c = 0; c < GUN_CONTROLS; ++c) t->players[p][c] = p < 2 ? scancode(gun_player_defaults[p][c]) : 0;
}

}  // namespace

void gun_keys_defaults(GunKeyTable *t) {
    std::memset(t, 0, sizeof *t);
    for (int p = 0; p < GUN_PLAYERS; ++p) gun_player_defaults_into(t, p);
    for (int a = 0; a < GUN_CAMERA; ++a) t->camera[a] = scancode(camera_defaults[a]);
    t->mouse_aim = 1;
    t->crosshair = 1;
}

void gun_keys_parse(GunKeyTable *t, const std::string &text) {
    enum { NONE = -1, GUN = 10, CAMERA = 11 };
    int section = NONE;
    for (std::string line : binding_split_lines(text)) {
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string name;
        if (section_of(line, &name)) {
            section = NONE;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4')
                section = name[6] - '1';
            else if (name == gun_lightgun_section) section = GUN;
            else if (name == "camera") section = CAMERA;
            continue;
        }
        std::string key, value;
        if (section == NONE || !split_key_value(line, &key, &value)) continue;
        key = host_to_lower(key);
        if (section == GUN) {
            if (key == "mouse") t->mouse_aim = true_word(value) ? 1 : 0;
            else if (key == "crosshair") t->crosshair = true_word(value) ? 1 : 0;
        } else if (section == CAMERA) {
            for (int a = 0; a < GUN_CAMERA; ++a)
                if (key == gun_camera_names[a]) {
                    t->camera[a] = kind_key_code(value);
                    t->camera_seen[a] = 1;
                }
        } else {
            for (int c = 0; c < GUN_CONTROLS; ++c)
                if (key == gun_control_names[c]) t->players[section][c] = kind_key_code(value);
        }
    }
}

std::string gun_keys_text(const GunKeyTable &t) {
    std::string out =
        "# Keyboard bindings of the gunpad runtime (a light-gun console).\n"
        "# Values are SDL key names such as \"Return\", \"Left Shift\" or \"Keypad 8\";\n"
        "# \"None\" leaves a control unbound.\n"
        "# The launcher edits single lines of this file and keeps the rest.\n"
        "\n";
    for (int p = 0; p < GUN_PLAYERS; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int c : gun_file_order)
            out += std::string(gun_control_names[c]) + " = " + launcher_key_file_name(t.players[p][c]) + "\n";
        out += "\n";
    }
    out += std::string("[") + gun_lightgun_section + "]\n";
    out += "# mouse: the host mouse aims the light gun.\n";
    out += "# true or false.\n";
    out += std::string("mouse = ") + (t.mouse_aim ? "true" : "false") + "\n";
    out += "# crosshair: draw the aiming cross over the picture.\n";
    out += std::string("crosshair = ") + (t.crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Keys that move the free camera.\n";
    for (int a = 0; a < GUN_CAMERA; ++a)
        out += std::string(gun_camera_names[a]) + " = " + launcher_key_file_name(t.camera[a]) + "\n";
    out += "\n";
    out +=
        "# Gamepads: SDL gamepad button names; several sources are separated\n"
        "# by commas. These sections are written for the runtime and are not\n"
        "# edited by the launcher.\n"
        "# deadzone is in stick units (0..32767).\n"
        "# analog = true lets the left stick drive the d-pad.\n"
        "# Sections: [gamepad1] and [gamepad2].\n";
    for (int g = 1; g <= 2; ++g) {
        out += "[gamepad" + std::to_string(g) + "]\n";
        out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    return out;
}

void gun_keys_load(const std::string &path) {
    gun_keys_defaults(&gun_keys);
    std::string text;
    bool missing = false;
    if (!read_file(path, &text, &missing)) return;
    if (missing) {
        binding_file_write(path, gun_keys_text(gun_keys));
        return;
    }
    gun_keys_parse(&gun_keys, text);
    for (int a = 0; a < GUN_CAMERA; ++a)
        if (!gun_keys.camera_seen[a]) {
            ini_set_value(path, "camera", gun_camera_names[a], launcher_key_file_name(gun_keys.camera[a]).c_str());
            gun_keys.camera_seen[a] = 1;
        }
}

void gun_keys_set_player(const std::string &path, int player, int control, int code) {
    if (player < 1 || player > GUN_PLAYERS || control < 0 || control >= GUN_CONTROLS) return;
    gun_keys.players[player - 1][control] = code;
    ini_set_value(path, "player" + std::to_string(player), gun_control_names[control],
                  launcher_key_file_name(code).c_str());
}

void gun_keys_reset_player(const std::string &path, int player) {
    if (player < 1 || player > GUN_PLAYERS) return;
    gun_player_defaults_into(&gun_keys, player - 1);
    for (int c : gun_file_order) gun_keys_set_player(path, player, c, gun_keys.players[player - 1][c]);
}

void gun_keys_set_camera(const std::string &path, int action, int code) {
    if (action < 0 || action >= GUN_CAMERA) return;
    gun_keys.camera[action] = code;
    ini_set_value(path, "camera", gun_camera_names[action], launcher_key_file_name(code).c_str());
}

void gun_keys_reset_camera(const std::string &path) {
    for (int a = 0; a < GUN_CAMERA; ++a) gun_keys_set_camera(path, a, scancode(camera_defaults[a]));
}

void gun_keys_set_lightgun(const std::string &path, bool mouse_aim, bool crosshair) {
    gun_keys.mouse_aim = mouse_aim ? 1 : 0;
    gun_keys.crosshair = crosshair ? 1 : 0;
    ini_set_value(path, gun_lightgun_section, "mouse", mouse_aim ? "true" : "false");
    ini_set_value(path, gun_lightgun_section, "crosshair", crosshair ? "true" : "false");
}

// ===================================================== kind D: settings.ini

const char *const quad_control_names[QUAD_CONTROLS] = {"up", "down", "left", "right", "a", "b",
                                                       "x",  "y",    "l",    "r",     "start", "select"};
QuadTable quad_binds;

void quad_binds_defaults(QuadTable *t) {
    std::memset(t, 0, sizeof *t);
    static const char *const keys[QUAD_CONTROLS] = {"Up", "Down", "Left", "Right", "X", "Z",
                                                    "S",  "A",    "Q",    "W",     "Return", "Right Shift"};
    static const QuadSource pads[QUAD_CONTROLS] = {{1, 11, 1}, {1, 12, 1}, {1, 13, 1}, {1, 14, 1},
                                                   {1, 1, 1},  {1, 0, 1},  {1, 3, 1},  {1, 2, 1},
                                                   {1, 9, 1},  {1, 10, 1}, {1, 6, 1},  {1, 4, 1}};
    for (int c = 0; c < QUAD_CONTROLS; ++c) t->keys[0][c] = scancode(keys[c]);
    for (int p = 0; p < QUAD_PLAYERS; ++p)
        for (int c = 0; c < QUAD_CONTROLS; ++c) t->pads[p][c] = pads[c];
}

std::string quad_source_text(const QuadSource &s) {
    if (s.type == 1) return "button:" + std::to_string(s.index);
    if (s.type == 2) return "axis:" + std::to_string(s.index) + ":" + (s.sign < 0 ? "-" : "+");
    return "none";
}

void quad_binds_parse(QuadTable *t, const std::string &text) {
    int player = -1;
    for (std::string line : binding_split_lines(text)) {
        if (line.size() > 511) line.resize(511);
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string name;
        if (section_of(line, &name)) {
            player = -1;
            if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4')
                player = name[7] - '1';
            continue;
        }
        std::string key, value;
        if (player < 0 || !split_key_value(line, &key, &value)) continue;
        bool is_key = key.compare(0, 4, "key.") == 0, is_pad = key.compare(0, 4, "pad.") == 0;
        if (!is_key && !is_pad) continue;
        std::string control = key.substr(4);
        int c = -1;
        for (int i = 0; i < QUAD_CONTROLS; ++i)
            if (control == quad_control_names[i]) c = i;
        if (c < 0) continue;
        if (is_key) {
            int code = 0;
            t->keys[player][c] = parse_int(value, &code) && code >= 0 && code < 518 ? code : 0;
            continue;
        }
        QuadSource s{0, 0, 1};
        int n = 0;
        if (value.compare(0, 7, "button:") == 0 && parse_int(value.substr(7), &n) && n >= 0) {
            s = {1, n, 1};
        } else if (value.compare(0, 5, "axis:") == 0) {
            std::string rest = value.substr(5);
            size_t colon = rest.find(':');
            if (colon != std::string::npos && colon + 2 == rest.size() && parse_int(rest.substr(0, colon), &n) && n >= 0 &&
                (rest[colon + 1] == '+' || rest[colon + 1] == '-'))
                s = {2, n, rest[colon + 1] == '-' ? -1 : 1};
        }
        t->pads[player][c] = s;
    }
}

void quad_binds_load(const std::string &path) {
    quad_binds_defaults(&quad_binds);
    std::string text;
    if (read_file(path, &text, nullptr)) quad_binds_parse(&quad_binds, text);
}

std::string quad_binds_merge_player(const QuadTable &t, const std::string &text, int player) {
    std::vector<std::string> lines = binding_split_lines(text);
    const std::string header = "[input.p" + std::to_string(player) + "]";
    std::vector<std::pair<std::string, std::string>> entries;
    for (int c = 0; c < QUAD_CONTROLS; ++c)
        entries.push_back({std::string("key.") + quad_control_names[c], std::to_string(t.keys[player - 1][c])});
    for (int c = 0; c < QUAD_CONTROLS; ++c)
        entries.push_back({std::string("pad.") + quad_control_names[c], quad_source_text(t.pads[player - 1][c])});
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (host_trim(lines[i]).compare(0, header.size(), header) == 0) {
            start = i;
            break;
        }
    if (start == lines.size()) {
        if (!lines.empty() && !host_trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto &e : entries) lines.push_back(e.first + " = " + e.second);
        return join_lines(lines);
    }
    for (const auto &e : entries) {
        size_t end = start + 1;
        while (end < lines.size() && host_trim(lines[end]).compare(0, 1, "[") != 0) ++end;
        size_t found = lines.size(), last_filled = start;
        for (size_t i = start + 1; i < end; ++i) {
            std::string l = host_trim(lines[i]);
            if (!l.empty()) last_filled = i;
            if (found == lines.size() && l.compare(0, e.first.size(), e.first) == 0) {
                std::string rest = host_trim(l.substr(e.first.size()));
                if (!rest.empty() && rest[0] == '=') found = i;
            }
        }
        std::string entry = e.first + " = " + e.second;
        if (found < lines.size()) lines[found] = entry;
        else lines.insert(lines.begin() + long(last_filled + 1), entry);
    }
    return join_lines(lines);
}

bool quad_binds_write_player(const std::string &path, int player) {
    if (player < 1 || player > QUAD_PLAYERS) return false;
    std::string text;
    if (!read_file(path, &text, nullptr)) return false;
    return binding_file_write(path, quad_binds_merge_player(quad_binds, text, player));
}

// ===================================================== kind E: runtime_prefs.ini

const char *const prefs_control_names[PREFS_CONTROLS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
PrefsKeyTable prefs_keys;

namespace {

const char *const prefs_defaults[PREFS_CONTROLS][2] = {{"Up", "W"},          {"Down", "S"}, {"Left", "A"},
                                                       {"Right", "D"},       {"Z", "J"},    {"X", "K"},
                                                       {"Return", nullptr}, {"Backspace", "Right Shift"}};

int prefs_default(int control, int slot) {
    const char *n = prefs_defaults[control][slot];
    return n ? scancode(n) : 0;
}

std::string prefs_key(int control, int slot) {
    return std::string("keyboard.") + prefs_control_names[control] + "." + std::to_string(slot);
}

std::string prefs_value(int code) { return code ? "key:" + std::to_string(code) : "none"; }

}  // namespace

void prefs_keys_defaults(PrefsKeyTable *t) {
    for (int c = 0; c < PREFS_CONTROLS; ++c)
        for (int s = 0; s < 2; ++s) t->codes[c][s] = prefs_default(c, s);
}

void prefs_keys_parse(PrefsKeyTable *t, const std::string &text) {
    for (std::string line : binding_split_lines(text)) {
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string key, value;
        if (!split_key_value(line, &key, &value)) continue;
        for (int c = 0; c < PREFS_CONTROLS; ++c)
            for (int s = 0; s < 2; ++s) {
                if (key != prefs_key(c, s)) continue;
                int code = 0;
                if (value == "none") t->codes[c][s] = 0;
                else if (value.compare(0, 4, "key:") == 0 && parse_int(value.substr(4), &code) && code > 0 && code < 512)
                    t->codes[c][s] = code;
            }
    }
    prefs_keys_resolve(t);
}

void prefs_keys_resolve(PrefsKeyTable *t) {
    for (int c = 0; c < PREFS_CONTROLS; ++c)
        for (int s = 0; s < 2; ++s) {
            const int code = t->codes[c][s];
            if (!code) continue;
            // The keeper among everyone holding this code.
            int best_c = -1, best_s = -1, best_rank = 0;
            for (int s2 = 0; s2 < 2; ++s2)
                for (int c2 = 0; c2 < PREFS_CONTROLS; ++c2) {
                    if (t->codes[c2][s2] != code) continue;
                    int rank = (prefs_default(c2, s2) == code ? 2 : 0) + s2;
                    if (best_c < 0 || rank < best_rank) {
                        best_c = c2, best_s = s2, best_rank = rank;
                    }
                }
            for (int c2 = 0; c2 < PREFS_CONTROLS; ++c2)
                for (int s2 = 0; s2 < 2; ++s2)
                    if (t->codes[c2][s2] == code && (c2 != best_c || s2 != best_s)) t->codes[c2][s2] = 0;
        }
}

std::string prefs_keys_merge(const PrefsKeyTable &t, const std::string &text) {
    std::vector<std::string> lines = binding_split_lines(text);
    for (int c = 0; c < PREFS_CONTROLS; ++c)
        for (int s = 0; s < 2; ++s) {
            std::string key = prefs_key(c, s), entry = key + "=" + prefs_value(t.codes[c][s]);
            bool done = false;
            for (std::string &l : lines) {
                size_t i = 0;
                while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
                if (l.compare(i, key.size(), key) != 0) continue;
                size_t j = i + key.size();
                while (j < l.size() && (l[j] == ' ' || l[j] == '\t')) ++j;
                if (j < l.size() && l[j] == '=') {
                    l = entry;
                    done = true;
                    break;
                }
            }
            if (!done) lines.push_back(entry);
        }
    return join_lines(lines);
}

void prefs_keys_load(const std::string &path) {
    prefs_keys_defaults(&prefs_keys);
    std::string text;
    if (read_file(path, &text, nullptr)) prefs_keys_parse(&prefs_keys, text);
}

bool prefs_keys_write(const std::string &path) {
    std::string text;
    if (!read_file(path, &text, nullptr)) return false;
    return binding_file_write(path, prefs_keys_merge(prefs_keys, text));
}

bool prefs_keys_set(const std::string &path, int control, int slot, int code) {
    if (control < 0 || control >= PREFS_CONTROLS || slot < 0 || slot > 1 || code < 0 || code >= 512) return false;
    if (code)
        for (int c = 0; c < PREFS_CONTROLS; ++c)
            for (int s = 0; s < 2; ++s)
                if (prefs_keys.codes[c][s] == code) prefs_keys.codes[c][s] = 0;
    prefs_keys.codes[control][slot] = code;
    return prefs_keys_write(path);
}
