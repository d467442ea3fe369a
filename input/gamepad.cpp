// input.ini, device profiles and the evaluation of gamepad sources.
#include "input/gamepad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "input/ini_edit.h"
#include "input/keybinds.h"

namespace fs = std::filesystem;

DeviceProfile input_general_profile;
std::map<std::string, DeviceProfile> input_device_profiles;
int32_t input_global_deadzone = 3277;
int32_t input_anti_deadzone = 0;

namespace {

struct ControlDef {
    const char *name;
    uint16_t mask, dpad;
    const char *source;
};
const ControlDef control_defs[PAD_CONTROL_COUNT] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

const char *const default_head =
    "; Quorvanix input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

int control_index(const std::string &name) {
    for (int i = 0; i < PAD_CONTROL_COUNT; ++i)
        if (name == control_defs[i].name) return i;
    return -1;
}

int32_t threshold(int32_t deadzone) { return deadzone > 0 ? deadzone : input_global_deadzone; }

bool source_active(SDL_GameController *pad, const PadSource &s, int32_t th) {
    if (!pad) return false;
    switch (s.kind) {
    case SRC_BUTTON: return SDL_GameControllerGetButton(pad, SDL_GameControllerButton(s.index)) != 0;
    case SRC_AXIS_POS: return SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index)) > th;
    case SRC_AXIS_NEG: return SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index)) < -th;
    default: return false;
    }
}

const PadControl *find_control(const DeviceProfile &p, const char *name) {
    for (const PadControl &c : p.controls)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

long parse_decimal(const std::string &v) {
    char *end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return end == v.c_str() ? 0 : n;
}

}  // namespace

const std::string &input_ini_default_text() {
    static const std::string text = [] {
        std::string t = default_head;
        for (const ControlDef &d : control_defs) t += std::string(d.name) + " = " + d.source + "\n";
        return t;
    }();
    return text;
}

void input_profile_reset_defaults(DeviceProfile *p) {
    if (!p) return;
    for (int i = 0; i < PAD_CONTROL_COUNT; ++i) {
        PadControl &c = p->controls[i];
        c.mask = control_defs[i].mask;
        c.dpad_mask = control_defs[i].dpad;
        c.name = control_defs[i].name;
        c.sources.clear();
        PadSource s = input_parse_gamepad_control(control_defs[i].source);
        if (s.kind != SRC_NONE) c.sources.push_back(s);
    }
}

namespace {
struct ProfileDefaults {
    ProfileDefaults() { input_profile_reset_defaults(&input_general_profile); }
} profile_defaults;
}  // namespace

PadSource input_parse_gamepad_control(const std::string &raw) {
    std::string t = host_to_lower(host_trim(raw));
    PadSource none;
    if (t.empty() || t == "none" || t == "disabled") return none;
    int dir = 0;
    if (t.size() >= 2 && (t.back() == '+' || t.back() == '-')) {
        char prev = t[t.size() - 2];
        if (std::isalnum(static_cast<unsigned char>(prev)) || prev == '_') {
            dir = t.back() == '+' ? 1 : -1;
            t.pop_back();
        }
    }
    auto button = [](uint32_t b) { return PadSource{SRC_BUTTON, b}; };
    auto axis = [dir](uint32_t a) { return PadSource{dir == -1 ? uint32_t(SRC_AXIS_NEG) : uint32_t(SRC_AXIS_POS), a}; };
    static const struct {
        const char *name;
        uint32_t b;
    } buttons[] = {{"a", 0},          {"b", 1},           {"x", 2},           {"y", 3},
                   {"back", 4},       {"view", 4},        {"select", 4},      {"start", 6},
                   {"menu", 6},       {"guide", 5},       {"leftstick", 7},   {"rightstick", 8},
                   {"leftshoulder", 9}, {"lb", 9},        {"l1", 9},          {"rightshoulder", 10},
                   {"rb", 10},        {"r1", 10},         {"dpup", 11},       {"dpadup", 11},
                   {"dpdown", 12},    {"dpaddown", 12},   {"dpleft", 13},     {"dpadleft", 13},
                   {"dpright", 14},   {"dpadright", 14}};
    for (const auto &b : buttons)
        if (t == b.name) return button(b.b);
    if (t == "lefttrigger" || t == "lt" || t == "l2") return axis(4);
    if (t == "righttrigger" || t == "rt" || t == "r2") return axis(5);
    static const char *const sticks[] = {"leftx", "lefty", "rightx", "righty"};
    for (uint32_t i = 0; i < 4; ++i)
        if (t == sticks[i]) return dir == 0 ? none : axis(i);
    static const struct {
        const char *name;
        uint32_t axis;
        uint32_t kind;
    } dirs[] = {{"lsright", 0, SRC_AXIS_POS}, {"lsleft", 0, SRC_AXIS_NEG}, {"lsdown", 1, SRC_AXIS_POS},
                {"lsup", 1, SRC_AXIS_NEG},    {"rsright", 2, SRC_AXIS_POS}, {"rsleft", 2, SRC_AXIS_NEG},
                {"rsdown", 3, SRC_AXIS_POS},  {"rsup", 3, SRC_AXIS_NEG}};
    for (const auto &d : dirs)
        if (t == d.name) return PadSource{d.kind, d.axis};
    SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(t.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) return button(uint32_t(b));
    SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(t.c_str());
    if (a != SDL_CONTROLLER_AXIS_INVALID) return axis(uint32_t(a));
    return none;
}

std::string input_source_name(const PadSource &s) {
    if (s.kind == SRC_BUTTON) {
        const char *n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(s.index));
        return n ? n : "none";
    }
    if (s.kind == SRC_AXIS_POS || s.kind == SRC_AXIS_NEG) {
        const char *n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(s.index));
        if (!n) return "none";
        return std::string(n) + (s.kind == SRC_AXIS_POS ? "+" : "-");
    }
    return "none";
}

std::vector<PadSource> input_parse_source_list(const std::string &text) {
    std::vector<PadSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        PadSource s = input_parse_gamepad_control(item);
        if (s.kind != SRC_NONE) out.push_back(s);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void input_profile_set_sources(DeviceProfile *p, const std::string &control, const std::string &text) {
    if (!p) return;
    int i = control_index(control);
    if (i >= 0) p->controls[i].sources = input_parse_source_list(text);
}

bool input_parse_bool(const std::string &raw, bool fallback) {
    std::string t = host_to_lower(host_trim(raw));
    if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
    if (t == "0" || t == "false" || t == "no" || t == "off") return false;
    return fallback;
}

int input_parse_device_kind(const std::string &raw) {
    std::string t = host_to_lower(host_trim(raw));
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    if (t == "mouse") return 3;
    return 2;
}

namespace {
// Names in a source list that map to nothing, reported with their line.
void report_unknown_sources(const std::string &file, int line_no, const std::string &control, const std::string &text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = host_trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::string l = host_to_lower(item);
        if (!item.empty() && l != "none" && l != "disabled" && input_parse_gamepad_control(item).kind == SRC_NONE)
            std::fprintf(stderr, "quorvanix: %s line %d: \"%s\" is no gamepad button or axis direction (%s)\n", file.c_str(),
                         line_no, item.c_str(), control.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}
}  // namespace

void input_ini_parse(const std::string &file) {
    input_profile_reset_defaults(&input_general_profile);
    input_device_profiles.clear();
    std::string text, problem;
    BindingRead r = binding_file_read(file, &text, &problem);
    if (r == BindingRead::refused)
        std::fprintf(stderr, "quorvanix: %s; using the default gamepad mapping\n", problem.c_str());
    if (r != BindingRead::ok) return;
    bool enabled = true;
    std::string section;
    DeviceProfile *current = nullptr;
    int line_no = 0;
    for (std::string line : binding_split_lines(text)) {
        ++line_no;
        size_t cut = line.find_first_of(";#");
        if (cut != std::string::npos) line.resize(cut);
        line = host_trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = host_to_lower(host_trim(line.substr(1, line.size() - 2)));
            current = nullptr;
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                std::string id = section.substr(8);
                auto it = input_device_profiles.find(id);
                if (it == input_device_profiles.end())
                    it = input_device_profiles.emplace(id, input_general_profile).first;
                current = &it->second;
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = host_to_lower(host_trim(line.substr(0, eq)));
        std::string value = host_trim(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") enabled = input_parse_bool(value, enabled);
            else if (key == "deadzone") input_global_deadzone = int32_t(std::clamp(parse_decimal(value), 0L, 32767L));
        } else if (section == "mapping") {
            if (control_index(key) >= 0) {
                input_profile_set_sources(&input_general_profile, key, value);
                report_unknown_sources(file, line_no, key, value);
            }
        } else if (current) {
            if (control_index(key) >= 0) {
                input_profile_set_sources(current, key, value);
                report_unknown_sources(file, line_no, key, value);
            }
        }
    }
    if (!enabled) {
        for (PadControl &c : input_general_profile.controls) c.sources.clear();
        for (auto &kv : input_device_profiles)
            for (PadControl &c : kv.second.controls) c.sources.clear();
    }
}

namespace {
std::string profile_lines(const DeviceProfile &p) {
    std::string t;
    for (const PadControl &c : p.controls) {
        std::string list;
        for (const PadSource &s : c.sources) {
            if (!list.empty()) list += ',';
            list += input_source_name(s);
        }
        t += std::string(c.name) + " = " + (list.empty() ? "none" : list) + "\n";
    }
    return t;
}
}  // namespace

bool input_ini_write(const std::string &file, std::string *error) {
    std::string t = default_head;
    t.replace(t.find("deadzone = 3277"), 15, "deadzone = " + std::to_string(input_global_deadzone));
    t += profile_lines(input_general_profile);
    for (const auto &kv : input_device_profiles) t += "\n[mapping." + kv.first + "]\n" + profile_lines(kv.second);
    return host_atomic_write(file, t.data(), t.size(), error);
}

void input_ini_load(const std::string &exe_dir) {
    input_profile_reset_defaults(&input_general_profile);
    input_device_profiles.clear();
    std::string file = (fs::path(exe_dir) / "input.ini").string();
    std::string problem;
    BindingRead r = binding_file_read(file, nullptr, &problem);
    if (r == BindingRead::missing) {
        const std::string &t = input_ini_default_text();
        host_atomic_write(file, t.data(), t.size());
    } else {
        input_ini_parse(file);
    }
    input_keybinds_load(exe_dir + "/");
}

const DeviceProfile &input_find_device_profile_by_name(const std::string &name) {
    if (name.empty()) return input_general_profile;
    auto it = input_device_profiles.find(host_to_lower(name));
    return it == input_device_profiles.end() ? input_general_profile : it->second;
}

uint16_t input_gamepad_buttons(const DeviceProfile &profile, SDL_GameController *pad, bool analog, int32_t deadzone,
                               uint32_t shortcut_mask) {
    if (!pad) return 0xFFFF;
    int32_t th = threshold(deadzone);
    uint16_t w = 0xFFFF;
    for (const PadControl &c : profile.controls) {
        for (const PadSource &s : c.sources) {
            if (analog && s.kind != SRC_BUTTON && s.index <= 3) continue;
            if (s.kind == SRC_BUTTON && s.index <= 31 && ((shortcut_mask >> s.index) & 1)) continue;
            if (!source_active(pad, s, th)) continue;
            w &= uint16_t(~c.mask);
            if (!analog) w &= uint16_t(~c.dpad_mask);
            break;
        }
    }
    return w;
}

bool input_control_active(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone,
                          const char *control) {
    const PadControl *c = find_control(profile, control);
    if (!c) return false;
    int32_t th = threshold(deadzone);
    for (const PadSource &s : c->sources)
        if (source_active(pad, s, th)) return true;
    return false;
}

bool input_stick_is_canonical(const DeviceProfile &profile, const char *up, const char *down, const char *left,
                              const char *right, uint32_t x_axis, uint32_t y_axis) {
    auto only = [&](const char *name, uint32_t kind, uint32_t axis) {
        const PadControl *c = find_control(profile, name);
        return c && c->sources.size() == 1 && c->sources[0] == PadSource{kind, axis};
    };
    return only(up, SRC_AXIS_NEG, y_axis) && only(down, SRC_AXIS_POS, y_axis) && only(left, SRC_AXIS_NEG, x_axis) &&
           only(right, SRC_AXIS_POS, x_axis);
}

void input_stick_deadzone(int16_t x, int16_t y, int32_t dz, int32_t adz, uint8_t *out_x, uint8_t *out_y) {
    dz = std::clamp(dz, 0, 32767);
    adz = std::clamp(adz, 0, 32767);
    double h = std::sqrt(double(x) * x + double(y) * y);
    uint8_t bx = 0x80, by = 0x80;
    if (!(dz == 32767 || h <= dz || h <= 0)) {
        double m = (std::min(h, 32767.0) - dz) / (32767.0 - dz);
        m = std::clamp(m, 0.0, 1.0);
        double scale = (m * (32767 - adz) + adz) / h;
        long vx = std::clamp(std::lround(scale * x), -32768L, 32767L);
        long vy = std::clamp(std::lround(scale * y), -32768L, 32767L);
        bx = uint8_t(std::clamp((vx + 32768) >> 8, 0L, 255L));
        by = uint8_t(std::clamp((vy + 32768) >> 8, 0L, 255L));
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

void input_gamepad_sticks(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (!pad) return;
    int32_t dz = deadzone > 0 ? deadzone : input_global_deadzone;
    static const char *const names[2][4] = {{"ls_up", "ls_down", "ls_left", "ls_right"},
                                            {"rs_up", "rs_down", "rs_left", "rs_right"}};
    for (int stick = 0; stick < 2; ++stick) {
        uint32_t ax = stick * 2, ay = stick * 2 + 1;
        const char *const *n = names[stick];
        if (input_stick_is_canonical(profile, n[0], n[1], n[2], n[3], ax, ay)) {
            input_stick_deadzone(SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ax)),
                                 SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ay)), dz, input_anti_deadzone,
                                 &out[stick * 2], &out[stick * 2 + 1]);
        } else {
            uint8_t x = 0x80, y = 0x80;
            if (input_control_active(profile, pad, deadzone, n[2])) x = 0;
            if (input_control_active(profile, pad, deadzone, n[3])) x = 255;
            if (input_control_active(profile, pad, deadzone, n[0])) y = 0;
            if (input_control_active(profile, pad, deadzone, n[1])) y = 255;
            out[stick * 2] = x;
            out[stick * 2 + 1] = y;
        }
    }
}

bool input_gamepad_dpad_held(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone) {
    int32_t th = threshold(deadzone);
    for (int i = 0; i < 4; ++i)
        for (const PadSource &s : profile.controls[i].sources) {
            if (s.kind != SRC_BUTTON && s.index <= 3) continue;
            if (source_active(pad, s, th)) return true;
        }
    return false;
}

bool host_is_wheel_name(const char *name) {
    if (!name || !*name) return false;
    std::string l = host_to_lower(name);
    static const char *const words[] = {"wheel", "g29",  "g920", "g923", "g27",       "g25",          "driving force",
                                        "t150",  "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec",
                                        "moza"};
    for (const char *w : words)
        if (l.find(w) != std::string::npos) return true;
    return false;
}
