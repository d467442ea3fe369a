// Kind A: config.ini's [GamepadMap] slots per player and the gamepad
// profiles kept by controller identity.
#include "input/runtime_kinds.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds_internal.h"

using namespace runtime_kinds_impl;

// Reads and edits two sorts of entry in config.ini: a player's twelve pad slots, held as one
// comma-separated line under [GamepadMap], and profiles under [Controller.<identity>], which hold
// such a line with a name and a deadzone. Nothing is cached here: reads go to the file anew, and
// changes go back key by key through ini_set_value. Applying a profile copies its line to a
// player, and saving one copies the player's line into the profile. A slot is known by its
// position alone, and this list gives that order and the fallback for a player without a line.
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
            // Set again at each header, so a section that appears twice in the file is searched in
            // both places, and the first matching key wins.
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

// Empty items keep their position: "A,,B" gives A in slot 0, nothing in slot 1 and B in slot 2. A
// short list leaves the later slots empty, items past the twelfth are dropped, and a name is cut
// at 47 bytes.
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
        // A line that exists replaces the defaults as a whole. Slots it does not reach stay
        // unbound instead of taking their default.
        split_slots(value, out);
        return;
    }
    for (int i = 0; i < GAMEPAD_MAP_SLOTS; ++i) out[i] = gamepad_map_defaults[i];
}

bool gamepad_map_write(const std::string &config_path, int player, const std::string slots[GAMEPAD_MAP_SLOTS]) {
    return ini_set_value(config_path, "GamepadMap", map_key(player), join_slots(slots).c_str());
}

// Pages and slots agree for the four directions only. Pages 4 to 9 are slots 6 to 11, and the last
// two pages are Start (slot 5) and then Back (slot 4). A page outside 0 to 11 gives -1.
int gamepad_map_slot_of_page(int page) {
    static const int slots[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return page >= 0 && page < 12 ? slots[page] : -1;
}

// An empty result means the map has no name for the source. Axes 4 and 5, the triggers, have one
// for a sign of 0 or above; stick axes and negative directions have none.
std::string gamepad_map_source_name(int type, int index, int sign) {
    static const char *const buttons[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",   "L3",
                                            "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    if (type == 1) return index >= 0 && index < 15 ? buttons[index] : "";
    if (type == 2 && sign >= 0) return index == 4 ? "L2" : index == 5 ? "R2" : "";
    return "";
}

// A type other than 1 or 2 clears the slot. The whole line is rewritten, so the first bind for a
// player without one also stores the defaults of the other eleven slots. Page 10 with type 2,
// index 4 and sign 1 turns slot 5 from Start into L2.
bool gamepad_map_bind(const std::string &config_path, int player, int page, int type, int index, int sign) {
    int slot = gamepad_map_slot_of_page(page);
    if (slot < 0 || player < 1 || player > 8) return false;
    std::string name;
    if (type == 1 || type == 2) {
        name = gamepad_map_source_name(type, index, sign);
        // Leaving before the file is read keeps a source without a name from being stored as an
        // unbound slot.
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

// The result tells whether a key of the profile was found, but with a non-empty identity *out is
// filled either way. The deadzone is 10 when it has no line and is held to 0 to 100, so 250 reads
// as 100.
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
    // Without stored controls the player's present line stays; splitting an empty list and writing
    // it would unbind all twelve slots.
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
    // A player without a line reads as the defaults, so the profile still gets a full list of
    // names.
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

// Goes through the same four keys that gamepad_profile_read looks up. A key added there needs its
// line here too, or its old value would outlast the forgetting.
void gamepad_profile_forget(const std::string &config_path, const std::string &identity) {
    if (identity.empty()) return;
    std::string section = "Controller." + identity;
    ini_set_value(config_path, section, "Controls", "");
    ini_set_value(config_path, section, "Name", "");
    ini_set_value(config_path, section, "Deadzone", "");
    ini_set_value(config_path, section, "NameCustom", "0");
}
