// The launcher's runtime kinds: the kind of a game's runtime key, key names
// to codes, and the line helpers every kind's binding file shares. Each
// kind's file lives beside this one: runtime_kinds_generic.cpp (the generic
// two-player keybinding file), runtime_kinds_gamepad_map.cpp (config.ini's
// [GamepadMap] and gamepad profiles), runtime_kinds_cfg.cpp (input.cfg),
// runtime_kinds_gun.cpp (keybinds.ini with light gun and camera),
// runtime_kinds_quad.cpp (the four-player settings.ini) and
// runtime_kinds_prefs.cpp (runtime_prefs.ini).
#include "input/runtime_kinds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/runtime_kinds_internal.h"

namespace runtime_kinds_impl {

int scancode(const char *name) { return int(SDL_GetScancodeFromName(name)); }

bool comment_or_empty(const std::string &line) { return line.empty() || line[0] == '#' || line[0] == ';'; }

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

}  // namespace runtime_kinds_impl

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
