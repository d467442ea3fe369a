// Kind E: runtime_prefs.ini, two keys per control merged into the file's
// other lines.
#include "input/runtime_kinds.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds_internal.h"

using namespace runtime_kinds_impl;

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
