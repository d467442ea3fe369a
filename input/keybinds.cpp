// keybinds.ini: locating, parsing and writing the keyboard bindings, and
// turning held keys into the pad's button word and stick bytes.
#include "input/keybinds.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "input/ini_edit.h"

namespace fs = std::filesystem;

const KeyRow keybind_rows[KEYBIND_ROWS] = {
    {"up", 0x0010},    {"down", 0x0040},  {"left", 0x0080},    {"right", 0x0020},   {"cross", 0x4000},
    {"circle", 0x2000}, {"square", 0x8000}, {"triangle", 0x1000}, {"l1", 0x0400},     {"r1", 0x0800},
    {"l2", 0x0100},    {"r2", 0x0200},    {"l3", 0x0002},      {"r3", 0x0004},      {"start", 0x0008},
    {"select", 0x0001}, {"ls_up", 0},      {"ls_down", 0},      {"ls_left", 0},      {"ls_right", 0},
    {"rs_up", 0},      {"rs_down", 0},    {"rs_left", 0},      {"rs_right", 0},
};

namespace {

const int32_t default_codes[KEYBIND_ROWS] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                             23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

enum Row { R_UP, R_DOWN, R_LEFT, R_RIGHT, R_LS_UP = 16, R_LS_DOWN, R_LS_LEFT, R_LS_RIGHT, R_RS_UP, R_RS_DOWN,
           R_RS_LEFT, R_RS_RIGHT };

uint8_t suppressed[KEYBIND_PLAYERS][KEYCODE_MOUSE5 + 1];

const char *const header_lines[] = {
    "# Quorvanix Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

bool row_held(const uint8_t *state, int player, int row) { return input_keyboard_binding_held(state, player + 1, row); }

}  // namespace

int32_t keybind_primary[KEYBIND_PLAYERS][KEYBIND_ROWS];
int32_t keybind_secondary[KEYBIND_PLAYERS][KEYBIND_ROWS];
uint32_t input_mouse_buttons = 0;

namespace {
struct DefaultsAtStart {
    DefaultsAtStart() { input_keybinds_reset_defaults(); }
} defaults_at_start;
}  // namespace

void input_keybinds_reset_defaults() {
    for (int p = 0; p < KEYBIND_PLAYERS; ++p)
        for (int r = 0; r < KEYBIND_ROWS; ++r) {
            keybind_primary[p][r] = default_codes[r];
            keybind_secondary[p][r] = 0;
        }
}

int32_t input_key_code_from_name(const std::string &raw) {
    std::string text = host_trim(raw);
    if (text.empty()) return 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(text.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    std::string l = host_to_lower(text.substr(0, 31));
    static const struct {
        const char *name;
        int32_t code;
    } aliases[] = {{"enter", 40},  {"return", 40},      {"tab", 43},          {"space", 44},
                   {"lshift", 225}, {"rshift", 229},    {"lctrl", 224},       {"rctrl", 228},
                   {"lalt", 226},   {"ralt", 230},      {"backslash", 49},    {"escape", 41},
                   {"esc", 41},     {"backspace", 42},  {"none", 0},          {"lmb", 513},
                   {"mouse left", 513}, {"mmb", 514},   {"mouse middle", 514}, {"rmb", 515},
                   {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517}};
    for (const auto &a : aliases)
        if (l == a.name) return a.code;
    if (l.size() == 6 && l.compare(0, 5, "mouse") == 0 && l[5] >= '1' && l[5] <= '5') return 512 + (l[5] - '0');
    return 0;
}

std::string input_key_code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= KEYCODE_MOUSE1 && code <= KEYCODE_MOUSE5) return "Mouse" + std::to_string(code - 512);
    if (code > 0 && code < 512) {
        const char *n = SDL_GetScancodeName(SDL_Scancode(code));
        if (n && *n) return n;
    }
    return "None";
}

std::string input_keybinds_path(const std::string &path) {
    if (path.empty()) return "keybinds.ini";
    std::string dir;
    std::error_code ec;
    if (path.back() == '/' || path.back() == '\\') dir = path;
    else if (fs::is_directory(path, ec)) dir = path + "/";
    else {
        size_t slash = path.find_last_of("/\\");
        dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    std::string file = dir + "keybinds.ini";
    if (file.size() > 1023) file.resize(1023);
    return file;
}

void input_keybinds_load(const std::string &path) {
    std::string file = input_keybinds_path(path);
    std::string text, problem;
    BindingRead r = binding_file_read(file, &text, &problem);
    if (r == BindingRead::missing) {
        input_keybinds_write(file);
        return;
    }
    if (r == BindingRead::refused) {
        // Never replaced: it may be the user's file on a bad day.
        std::fprintf(stderr, "quorvanix: %s; using the default keys\n", problem.c_str());
        return;
    }
    input_keybinds_parse_text(file, text);
}

void input_keybinds_parse(const std::string &file, bool say_loaded) {
    std::string text, problem;
    if (binding_file_read(file, &text, &problem) == BindingRead::refused)
        std::fprintf(stderr, "quorvanix: %s; using the default keys\n", problem.c_str());
    else
        input_keybinds_parse_text(file, text, say_loaded);
}

void input_keybinds_parse_text(const std::string &file, const std::string &text, bool say_loaded) {
    int player = -1, line_no = 0;
    for (std::string line : binding_split_lines(text)) {
        ++line_no;
        if (line.size() > 255) line.resize(255);
        line = host_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                                  : line.find(']') - 1);
            player = -1;
            if (name.compare(0, 6, "player") == 0 && name.size() > 6) {
                char *end = nullptr;
                long n = std::strtol(name.c_str() + 6, &end, 10);
                if (end != name.c_str() + 6 && n >= 1 && n <= KEYBIND_PLAYERS) player = int(n - 1);
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        std::string key = host_to_lower(host_trim(line.substr(0, eq)));
        std::string value = host_trim(line.substr(eq + 1));
        int row = -1;
        for (int r = 0; r < KEYBIND_ROWS; ++r)
            if (key == keybind_rows[r].name) row = r;
        if (row < 0) continue;
        size_t comma = value.find(',');
        std::string first = host_trim(value.substr(0, comma));
        std::string second = comma == std::string::npos ? std::string() : host_trim(value.substr(comma + 1));
        keybind_primary[player][row] = input_key_code_from_name(first);
        keybind_secondary[player][row] = input_key_code_from_name(second);
        for (const std::string *n : {&first, &second})
            if (!n->empty() && input_key_code_from_name(*n) == 0 && host_to_lower(*n) != "none")
                std::fprintf(stderr, "quorvanix: %s line %d: \"%s\" names no key; %s of player %d left unbound\n",
                             file.c_str(), line_no, n->c_str(), keybind_rows[row].name, player + 1);
    }
    for (int p = 0; p < KEYBIND_PLAYERS; ++p) {
        bool any = false;
        for (int r = 0; r < KEYBIND_ROWS; ++r) any = any || keybind_primary[p][r] != 0;
        if (!any)
            for (int r = 0; r < KEYBIND_ROWS; ++r) keybind_primary[p][r] = default_codes[r];
    }
    if (say_loaded) std::printf("[Keybinds] Loaded %s\n", file.c_str());
}

bool input_keybinds_write(const std::string &file, std::string *error) {
    std::string text;
    for (const char *l : header_lines) text += std::string(l) + "\r\n";
    text += "\r\n";
    for (int p = 0; p < KEYBIND_PLAYERS; ++p) {
        text += "[player" + std::to_string(p + 1) + "]\r\n";
        for (int r = 0; r < KEYBIND_ROWS; ++r) {
            char line[128];
            std::string a = input_key_code_name(keybind_primary[p][r]);
            if (keybind_secondary[p][r] != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\r\n", keybind_rows[r].name, a.c_str(),
                              input_key_code_name(keybind_secondary[p][r]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\r\n", keybind_rows[r].name, a.c_str());
            text += line;
        }
        text += "\r\n";
    }
    if (!host_atomic_write(file, text.data(), text.size(), error)) return false;
    std::printf("[Keybinds] Wrote %s\n", file.c_str());
    return true;
}

bool input_key_code_held(const uint8_t *state, int32_t code, int player_index) {
    bool held = false;
    if (code >= KEYCODE_MOUSE1 && code <= KEYCODE_MOUSE5) held = (input_mouse_buttons >> (code - KEYCODE_MOUSE1)) & 1;
    else if (code >= 1 && code <= 511) held = state && state[code];
    if (player_index >= 0 && player_index < KEYBIND_PLAYERS && code >= 1 && code <= KEYCODE_MOUSE5 &&
        suppressed[player_index][code]) {
        if (!held) suppressed[player_index][code] = 0;
        return false;
    }
    return held;
}

bool input_keyboard_binding_held(const uint8_t *state, int player, int row) {
    if (player < 1 || player > KEYBIND_PLAYERS || row < 0 || row >= KEYBIND_ROWS) return false;
    // Both codes are read, so a suppressed one is seen released in the same frame.
    const bool primary = input_key_code_held(state, keybind_primary[player - 1][row], player - 1);
    const bool secondary = input_key_code_held(state, keybind_secondary[player - 1][row], player - 1);
    return primary || secondary;
}

uint16_t input_keyboard_pad_buttons(const uint8_t *state, int player) {
    if (!state || player < 1 || player > KEYBIND_PLAYERS) return 0xFFFF;
    uint16_t w = 0xFFFF;
    for (int r = 0; r < KEYBIND_ROWS; ++r)
        if (keybind_rows[r].mask && row_held(state, player - 1, r)) w &= uint16_t(~keybind_rows[r].mask);
    return w;
}

void input_keyboard_pad_sticks(const uint8_t *state, int player, uint8_t sticks[4]) {
    if (!state || !sticks || player < 1 || player > KEYBIND_PLAYERS) return;
    int p = player - 1;
    if (row_held(state, p, R_LS_LEFT)) sticks[0] = 0;
    if (row_held(state, p, R_LS_RIGHT)) sticks[0] = 255;
    if (row_held(state, p, R_LS_UP)) sticks[1] = 0;
    if (row_held(state, p, R_LS_DOWN)) sticks[1] = 255;
    if (row_held(state, p, R_RS_LEFT)) sticks[2] = 0;
    if (row_held(state, p, R_RS_RIGHT)) sticks[2] = 255;
    if (row_held(state, p, R_RS_UP)) sticks[3] = 0;
    if (row_held(state, p, R_RS_DOWN)) sticks[3] = 255;
}

bool input_keyboard_dpad_held(const uint8_t *state, int player) {
    if (!state || player < 1 || player > KEYBIND_PLAYERS) return false;
    for (int r = R_UP; r <= R_RIGHT; ++r)
        if (row_held(state, player - 1, r)) return true;
    return false;
}

int32_t input_keyboard_binding_code(int player, int row, bool secondary) {
    if (row < 0 || row >= KEYBIND_ROWS) return 0;
    if (player < 1 || player > KEYBIND_PLAYERS) return secondary ? keybind_secondary[0][row] : 0;
    return secondary ? keybind_secondary[player - 1][row] : keybind_primary[player - 1][row];
}

void input_key_suppress(int player, int32_t code) {
    if (player >= 1 && player <= KEYBIND_PLAYERS && code >= 1 && code <= KEYCODE_MOUSE5)
        suppressed[player - 1][code] = 1;
}

void input_key_unsuppress(int player, int32_t code) {
    if (player >= 1 && player <= KEYBIND_PLAYERS && code >= 1 && code <= KEYCODE_MOUSE5)
        suppressed[player - 1][code] = 0;
}

bool input_key_suppressed(int player, int32_t code) {
    return player >= 1 && player <= KEYBIND_PLAYERS && code >= 1 && code <= KEYCODE_MOUSE5 &&
           suppressed[player - 1][code];
}

void input_keyboard_state_filtered(const uint8_t *state, uint8_t out[512]) {
    if (!out) return;
    for (int i = 0; i < 512; ++i) out[i] = state && state[i] && !suppressed[0][i] ? state[i] : 0;
}
