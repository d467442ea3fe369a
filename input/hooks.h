// Hooks through which the in-game menu, the debug server, the present path
// and mods reach host input: a stack of input-focus owners, an SDL event
// filter, a present-overlay and a frame-capture callback (called from
// whichever thread presents), the menu-provider slot, and three mod input
// extensions with fixed record layouts that are checked on every frame: a
// controller source (replaces the pad state of port 1), a pad transform
// (rewrites the finished frame) and a controller policy (analog or
// digital). Nothing in this program installs a mod extension; while they
// are empty the pad pipeline behaves as if they did not exist.
#pragma once
#include <cstddef>
#include <cstdint>

#include "input/mouse_capture.h"

union SDL_Event;
struct UiProvider;

// ---- focus stack ----
bool input_focus_push(const char *owner);
void input_focus_pop();
int input_focus_depth();
const char *input_focus_top();
void input_focus_set_veto(bool (*veto)(const char *owner));

// ---- event filter, overlay, capture, provider ----
using InputEventFilter = bool (*)(const SDL_Event *event, void *user);
using InputSizeCallback = void (*)(int width, int height, void *user);
void input_hook_set_event_filter(InputEventFilter filter, void *user);
bool input_hook_filter_event(const SDL_Event *event);
void input_hook_set_present_overlay(InputSizeCallback callback, void *user);
void input_hook_run_present_overlay(int width, int height);
void input_hook_set_frame_capture(InputSizeCallback callback, void *user);
void input_hook_run_frame_capture(int width, int height);
const UiProvider *input_hook_menu_provider();

// ---- mod controller source (port 1 only) ----
struct ModSourceState {
    uint32_t size;  // 28
    uint32_t buttons;  // active low, at most 0xFFFF
    uint32_t lx, ly, rx, ry;
    uint32_t analog;  // 0 or 1
};
static_assert(sizeof(ModSourceState) == 28, "mod source state layout");
using ModSourceCallback = bool (*)(ModSourceState *state);
// Installs (null removes, as mod_controller_source_clear does) a source.
void mod_controller_source_install(ModSourceCallback callback, bool active);
bool mod_controller_source_present(int port);
bool mod_controller_source_active(int port);
void mod_controller_source_clear();
void mod_controller_source_new_frame();
bool mod_controller_source_poll(int port, ModSourceState *state, bool *removed);

// ---- mod pad transform (port 1 only) ----
struct ModTransformFrame {
    uint32_t size;  // 44
    uint32_t port, buttons, lx, ly, rx, ry, mode, flags, left_trigger, right_trigger;
};
static_assert(sizeof(ModTransformFrame) == 44, "mod transform frame layout");
struct ModTransformOutput {
    uint32_t size;  // 40
    uint32_t buttons, type, lx, ly, rx, ry, negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(ModTransformOutput) == 40, "mod transform output layout");
constexpr uint32_t MOD_FRAME_GAMEPAD = 1, MOD_FRAME_LEFT_TRIGGER = 2, MOD_FRAME_RIGHT_TRIGGER = 4,
                   MOD_FRAME_FROM_SOURCE = 8;
using ModTransformCallback = bool (*)(const ModTransformFrame *frame, ModTransformOutput *out);
void mod_pad_transform_install(ModTransformCallback callback, uint32_t allowed_types, uint32_t mode);
int mod_pad_transform_mode(int port);
void mod_pad_transform_clear();
bool mod_pad_transform_apply(int port, const ModTransformFrame *frame, const ModTransformOutput *default_output,
                             ModTransformOutput *out);

// ---- mod controller policy (port 1 only) ----
struct ModPolicyRecord {
    uint32_t size;  // 48
    uint32_t player, port, default_mode, current_mode, stick_moved, dpad_held, buttons, lx, ly, rx, ry;
};
static_assert(sizeof(ModPolicyRecord) == 48, "mod policy record layout");
using ModPolicyCallback = uint32_t (*)(const ModPolicyRecord *record);
void mod_controller_policy_install(ModPolicyCallback callback, int initial_mode, int dualshock);
bool mod_controller_policy_installed();
int mod_controller_policy_initial_mode();
int mod_controller_policy_dualshock();
// The mode (1 analog, 2 digital) the policy gives; `mode` itself without a
// policy or when it answers something else.
int input_mod_controller_policy(int port, int player, int mode, uint16_t buttons, const uint8_t sticks[4],
                                bool stick_moved, bool dpad_held);

// Every game start: all extension slots, the frame capture and the mouse.
void input_hooks_game_start();


// The answer of the Vulkan performance query: "[]".
int vk_perf_empty_list(char *buffer, size_t size);
