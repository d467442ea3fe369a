// Gamepads mapped onto the PS1 pad: input.ini with its general profile and
// per-device profiles ([mapping.<guid>]), the source names, the evaluation
// into the button word and stick bytes, and opening/closing the device.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

enum SourceKind : uint32_t { SRC_NONE = 0, SRC_BUTTON = 1, SRC_AXIS_POS = 2, SRC_AXIS_NEG = 3 };

struct PadSource {
    uint32_t kind = SRC_NONE;
    uint32_t index = 0;
    bool operator==(const PadSource &) const = default;
};

struct PadControl {
    uint16_t mask;
    const char *name;
    std::vector<PadSource> sources;
    uint16_t dpad_mask;
};

struct DeviceProfile {
    PadControl controls[24];
};

constexpr int PAD_CONTROL_COUNT = 24;

extern DeviceProfile input_general_profile;
extern std::map<std::string, DeviceProfile> input_device_profiles;
extern int32_t input_global_deadzone;
extern int32_t input_anti_deadzone;

// The bytes of the file written when input.ini is missing.
const std::string &input_ini_default_text();
// Reads input.ini in `exe_dir` (written with the default text when
// missing), then keybinds.ini there.
void input_ini_load(const std::string &exe_dir);
// Reads one input.ini file into the profiles (reset to defaults first).
void input_ini_parse(const std::string &file);
// Writes the profiles back as input.ini (replaced atomically).
bool input_ini_write(const std::string &file, std::string *error = nullptr);

void input_profile_reset_defaults(DeviceProfile *profile);
void input_profile_set_sources(DeviceProfile *profile, const std::string &control, const std::string &text);
const DeviceProfile &input_find_device_profile_by_name(const std::string &name);
// The profile of a pad record's device name (its gamepad's GUID once one is
// open): its [mapping.<guid>] section, else the general profile.
struct HostPad;
const DeviceProfile &input_find_device_profile(const HostPad &pad);
PadSource input_parse_gamepad_control(const std::string &text);
std::string input_source_name(const PadSource &s);
std::vector<PadSource> input_parse_source_list(const std::string &text);
bool input_parse_bool(const std::string &text, bool fallback);
int input_parse_device_kind(const std::string &text);

// Evaluation against a live SDL game controller.
uint16_t input_gamepad_buttons(const DeviceProfile &profile, SDL_GameController *pad, bool analog, int32_t deadzone,
                               uint32_t shortcut_mask);
bool input_control_active(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone,
                          const char *control);
bool input_stick_is_canonical(const DeviceProfile &profile, const char *up, const char *down, const char *left,
                              const char *right, uint32_t x_axis, uint32_t y_axis);
void input_gamepad_sticks(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone, uint8_t out[4]);
bool input_gamepad_dpad_held(const DeviceProfile &profile, SDL_GameController *pad, int32_t deadzone);
void input_stick_deadzone(int16_t x, int16_t y, int32_t dz, int32_t adz, uint8_t *out_x, uint8_t *out_y);
bool host_is_wheel_name(const char *name);
