// Kind D: the four-player settings.ini, a player's section merged into the
// file without touching the others.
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
