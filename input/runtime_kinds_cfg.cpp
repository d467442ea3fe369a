// Kind B: input.cfg, one line per input naming its key, button or axis;
// the binding layouts of kinds B and F.
#include "input/runtime_kinds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds_internal.h"

using namespace runtime_kinds_impl;

// Keeps the bindings of 18 inputs in the global cfg_inputs, indexed by device (0 keyboard, 1 pad),
// input and slot (0 or 1), and turns them into the text of input.cfg and back. Loading sets the
// defaults and lays the file's lines over them. Writing rebuilds the whole text from the table, so
// a user's own comments and lines the parser skipped are not carried over. A name's position in
// this list is the input's index in kind B's other tables, which have to be reordered together
// with it.
const char *const cfg_input_names[CFG_INPUTS] = {
    "a",     "b",     "z",      "start",    "dpad_up",  "dpad_down", "dpad_left",  "dpad_right", "l",
    "r",     "c_up",  "c_down", "c_left",   "c_right",  "stick_up",  "stick_down", "stick_left", "stick_right"};

namespace {

// Entry i is the source for cfg_input_names[i], so c_up at 10 gets righty-. The pads table in
// cfg_inputs_defaults states the same defaults as numbers, for example lefttrigger for z as axis 4
// plus, and a change to one belongs in the other too.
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

// Index i + 10 is the second binding of control i: a is 4 and a_alt is 14.
const char *const kind_f_names[20] = {"up",     "down",     "left",     "right",     "a",     "b",     "l",
                                      "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                      "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt", "start_alt",
                                      "select_alt"};
const char *const kind_f_defaults[20] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                         "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};

// The index of a word is the type number of its binding, in the parser and the writer alike. Index
// 0 holds a null pointer because 0 stands for "no word matched", so a search through this list has
// to start at 1.
const char *const cfg_words[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

}  // namespace

const PadBindLayout pad_binds_kind_b_layout = {cfg_input_names, kind_b_defaults, CFG_INPUTS, 4, 15, 0, kind_b_header,
                                           nullptr, 4};
const PadBindLayout pad_binds_kind_f_layout = {kind_f_names, kind_f_defaults, 20, 4, 20, 0, nullptr, nullptr, 0};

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

// Changes just the bindings whose lines it can read and leaves the rest of t as it was, so the
// caller sets the defaults first. "pad.c_up.1=axis-:3" is cut at its first and last dot into pad,
// c_up and 1, and ends as type 4, number 3 in b[1][10][1].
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
        // "none" gets a type of its own because cfg_inputs_text leaves CFG_NONE slots out. Stored
        // as CFG_NONE, an input unbound by the user would lose its line, and the next load would
        // bring its default back.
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
        // A line for slot 0 also empties slot 1, so an older second binding does not survive
        // beside a new first one. Lines for slot 1 therefore have to come after those for slot 0,
        // which is the order cfg_inputs_text writes.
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
    // A missing file gives empty text and a refused one gives false. The defaults set above stay
    // in both cases, so there is no need to tell them apart here.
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
        // The bounds keep the cast inside SDL's scancode range, and SDL returns an empty string
        // for a code without a name. Both cases fall back to the number, as in "Key 600".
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
