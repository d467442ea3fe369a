// The generic two-player keybinding file of the launcher's generic runtime
// kind: its defaults, parser, writer and the control each page binds.
#include "input/runtime_kinds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/launcher_keys.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds_internal.h"

using namespace runtime_kinds_impl;

// Holds the keyboard bindings of the generic runtime kind in the global generic_keys, as one key
// code per player and control, with 0 for unbound. Loading sets the defaults first, then either
// parses the file over them or, if there is none, creates it from them. Writing replaces the whole
// file with text built from the table. This list gives both the names in the file and the control
// indexes that generic_control_of_page returns.
const char *const generic_control_names[GENERIC_CONTROLS] = {"a",  "b",    "x",    "y",     "l",  "r",
                                                              "start", "select", "up", "down", "left", "right",
                                                              "l2", "r2",   "l3",   "r3"};
GenericKeyTable generic_keys;

void generic_keys_defaults(GenericKeyTable *t) {
    // The null entries leave l3 and r3 at code 0. Both rows filled below use these keys, and
    // players from 3 up keep the zeros of the memset.
    static const char *const keys[GENERIC_CONTROLS] = {"X",  "Z",    "S",    "A",     "C", "V", "Return", "Right Shift",
                                                       "Up", "Down", "Left", "Right", "Q", "E", nullptr,  nullptr};
    std::memset(t, 0, sizeof *t);
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < GENERIC_CONTROLS; ++c) t->codes[p][c] = keys[c] ? scancode(keys[c]) : 0;
}

void generic_keys_parse(GenericKeyTable *t, const std::string &text) {
    // The flags have to describe this text alone; one left from an earlier parse would make
    // generic_keys_text write a section the file no longer has. The codes are not cleared, so
    // controls without a line keep what the caller put there.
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
                // Rows count from 0, so "player3" gives '3' - '1' = 2.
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
        // Players 1 and 2 are written in any case. A later player needs a bound key or a section
        // in the parsed file, so an empty [player5] the user put there survives a rewrite.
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
    // read_file also returns true for a missing file, with empty text, so this flag is what tells
    // it from an empty one. A refused file has already returned above, which leaves the defaults
    // in use and the path unwritten.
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

// Both maps begin with the directions, so page 0 is control 8, up. Kind F has no pages for x and
// y: its page 6 is l (4), where the other kinds have x (2). Pages out of range give -1.
int generic_control_of_page(RuntimeKind kind, int page) {
    static const int a_map[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
    static const int f_map[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
    if (kind == RUNTIME_KIND_F) return page >= 0 && page < 10 ? f_map[page] : -1;
    return page >= 0 && page < 12 ? a_map[page] : -1;
}
