// Kind C: keybinds.ini, two players' keys with the light gun's and the
// camera's sections.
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

// Holds the light-gun runtime's keys in the global gun_keys: controls per player, camera actions
// and two light-gun switches. The full text is written just once, when the file is missing. After
// that the setters change the table and then the matching line through ini_set_value, which is how
// the user's comments and the gamepad sections stay in place. Loading has to come before the
// setters, since it starts by resetting the table to the defaults. The name lists serve the
// parser, the writer and the setters, and their order gives the indexes.
const char *const gun_control_names[GUN_CONTROLS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const gun_camera_names[GUN_CAMERA] = {"look_up",  "look_down",  "look_left",      "look_right",
                                                  "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                  "sprite_smaller", "sprite_larger", "reset", "toggle"};
const char *const gun_lightgun_section = "lightgun";
GunKeyTable gun_keys;

namespace {

const char *const camera_defaults[GUN_CAMERA] = {"Keypad 8", "Keypad 2", "Keypad 4", "Keypad 6", "Keypad 7", "Keypad 9",
                                                 "Keypad +", "Keypad -", "Keypad 1", "Keypad 3", "Keypad 5", "Keypad 0"};
// There are rows for two players only; gun_player_defaults_into tests p < 2 before it looks here
// and gives later players code 0.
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
    // A player's section is stored as its row, 0 to 3 for [player1] to [player4], so the other two
    // sections take numbers above any row. That lets the last branch below use section directly as
    // an index into players.
    enum { NONE = -1, GUN = 10, CAMERA = 11 };
    int section = NONE;
    for (std::string line : binding_split_lines(text)) {
        line = host_trim(line);
        if (comment_or_empty(line)) continue;
        std::string name;
        if (section_of(line, &name)) {
            // Cleared first so that the keys of a section not known here, such as [gamepad1], are
            // skipped and do not land in the section before it.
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
                    // Marks that the line exists, whatever its value. A camera key the user set to
                    // "None" is therefore not taken for a missing one by gun_keys_load.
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
    // These sections are fixed text with no counterpart in GunKeyTable. gun_keys_parse passes over
    // them, so edits made there by hand do not reach the table.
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
        // The table already holds the defaults just written, so there is nothing to parse.
        binding_file_write(path, gun_keys_text(gun_keys));
        return;
    }
    gun_keys_parse(&gun_keys, text);
    // Adds the camera lines an existing file lacks, one by one, and leaves its other lines alone.
    // For these actions the table still holds the default, so a file without zoom_in gets "Keypad
    // +" for it. This has to follow the parse, which sets the flags.
    for (int a = 0; a < GUN_CAMERA; ++a)
        if (!gun_keys.camera_seen[a]) {
            ini_set_value(path, "camera", gun_camera_names[a], launcher_key_file_name(gun_keys.camera[a]).c_str());
            gun_keys.camera_seen[a] = 1;
        }
}

// The player counts from 1 and the control from 0: player 2 with control 6 changes players[1][6]
// and the start line of [player2]. An index out of range changes neither the table nor the file.
void gun_keys_set_player(const std::string &path, int player, int control, int code) {
    if (player < 1 || player > GUN_PLAYERS || control < 0 || control >= GUN_CONTROLS) return;
    gun_keys.players[player - 1][control] = code;
    ini_set_value(path, "player" + std::to_string(player), gun_control_names[control],
                  launcher_key_file_name(code).c_str());
}

void gun_keys_reset_player(const std::string &path, int player) {
    if (player < 1 || player > GUN_PLAYERS) return;
    // The defaults have to be in the table before the loop, which reads its codes from there and
    // passes them on to be written. Players 3 and 4 end up with code 0 throughout.
    gun_player_defaults_into(&gun_keys, player - 1);
    for (int c : gun_file_order) gun_keys_set_player(path, player, c, gun_keys.players[player - 1][c]);
}

void gun_keys_set_camera(const std::string &path, int action, int code) {
    if (action < 0 || action >= GUN_CAMERA) return;
    gun_keys.camera[action] = code;
    ini_set_value(path, "camera", gun_camera_names[action], launcher_key_file_name(code).c_str());
}

// Goes through gun_keys_set_camera, so the file is edited once per action and not replaced as a
// whole.
void gun_keys_reset_camera(const std::string &path) {
    for (int a = 0; a < GUN_CAMERA; ++a) gun_keys_set_camera(path, a, scancode(camera_defaults[a]));
}

// Takes both switches together and writes both lines, so a caller that changes one has to pass the
// present value of the other.
void gun_keys_set_lightgun(const std::string &path, bool mouse_aim, bool crosshair) {
    gun_keys.mouse_aim = mouse_aim ? 1 : 0;
    gun_keys.crosshair = crosshair ? 1 : 0;
    ini_set_value(path, gun_lightgun_section, "mouse", mouse_aim ? "true" : "false");
    ini_set_value(path, gun_lightgun_section, "crosshair", crosshair ? "true" : "false");
}
