// Host input for the guest pad of port 1: the host pad record, the per-frame
// pipeline that builds a PadFrame from the keyboard and the gamepad and
// applies it to the serial-port pad, hot-plug, rumble, and the seam the
// window shell calls.
//
// The shell (which owns SDL and its event pump) calls, in this order:
//   input_sdl_hints()                 before SDL_InitSubSystem(GAMECONTROLLER)
//   input_host_start(...)             once SDL's video and gamepad parts are up
//   input_handle_event(&event)        for every SDL event it pumps
//   input_frame(scripted, focused)    once per guest frame, after the pump
//   input_host_stop()                 at shutdown
// A headless run calls only input_frame_headless(scripted, scripted2) per frame.
#pragma once
#include <cstdint>
#include <string>

#include "input/ffb.h"

union SDL_Event;
struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

#pragma pack(push, 1)
struct PadFrame {
    uint16_t buttons;
    uint8_t lx, ly, rx, ry;
    uint8_t mode;
    uint8_t valid;
};
#pragma pack(pop)
static_assert(sizeof(PadFrame) == 8, "PadFrame is 8 bytes");

// The mouse device makes port 1 a PlayStation mouse driven by the host mouse.
enum HostDeviceKind : uint32_t {
    HOST_DEVICE_NONE = 0, HOST_DEVICE_KEYBOARD = 1, HOST_DEVICE_GAMEPAD = 2, HOST_DEVICE_MOUSE = 3
};

struct HostPad {
    uint32_t kind = HOST_DEVICE_NONE;
    char name[40] = {};
    int32_t mode = 1;  // 1 analog, 2 digital
    int32_t deadzone = 3277;
    SDL_GameController *gamepad = nullptr;
    int32_t instance = -1;
    int32_t preferred_instance = -1;
    uint8_t last_small = 0, last_large = 0, rumble_valid = 0, rumble_rejected = 0;
    uint8_t wheel = 0;
    HostFfb ffb;
};

extern HostPad host_pad;

struct InputStartup {
    std::string exe_dir;     // folder of input.ini and keybinds.ini
    std::string config_ini;  // config.ini with [KeyMap]; empty: none
    std::string device = "keyboard";  // "none", "keyboard", "mouse", "auto"/"gamepad", or a gamepad GUID/name
    int mode = 1;            // 1 analog, 2 digital
    int deadzone = 3277;
    int lock_mode = 0;       // the game fixes the pad mode
    int anti_deadzone = 0;
    int jogcon_ffb = 0;         // experimental wheel force feedback
    int jogcon_ffb_invert = 0;
};

void input_sdl_hints();
void input_host_start(const InputStartup &startup);
void input_host_stop();

// Handles one SDL event. Returns the hotkey action (0..13) a key press
// triggered for the shell to carry out, or -1; the input layer acts on
// none of them itself.
int input_handle_event(const SDL_Event *event, bool focused);

// Once per guest frame with a window: `scripted` is a forced port-1 button
// word, or negative for the host devices. input_frame runs every step
// (shortcut buttons, recovery, pads, port 2, held pads, rumble);
// input_frame_pads only the recovery and the pads, for a shell that makes
// the other calls itself.
void input_frame(int32_t scripted, bool focused);
void input_frame_pads(int32_t scripted, bool focused);
// Once per guest frame without a window: the scripted port-1 and port-2
// words (negative: none), held pads, and rumble only when it is traced.
void input_frame_headless(int32_t scripted, int32_t scripted2);

// A tool's stand-in for the host devices of port 1 (the debug server's host
// input layer): while active, the frame that the host devices would give
// port 1 comes from it (buttons and sticks; the port keeps its mode), with
// or without a window. A scripted word still wins.
struct InputHostLayer {
    bool active = false;
    uint16_t buttons = 0xFFFF;
    uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
};
void input_host_layer_set(const InputHostLayer &layer);
const InputHostLayer &input_host_layer();

// Pipeline pieces (also for tests).
bool input_build_pad_frame(int port, PadFrame *out, bool blocked, bool force_sticks);
// What the port's own device presses (the gamepad through its profile, the
// keyboard through player 1's bindings; 0xFFFF for none or another port)
// and where it holds the sticks (0x80 each when nothing moves them).
uint16_t input_device_buttons(int port, bool analog);
void input_device_sticks(int port, uint8_t sticks[4]);
void input_update_pads(int32_t scripted);
// The one way a pad frame reaches the serial pad: buttons, then the sticks
// (a NeGcon frame carries its twist in lx and the analog buttons I, II and
// L in rx, ry and ly), then the mode unless `keep_mode`.
void input_apply_pad_frame(int port, const PadFrame &frame, bool keep_mode);
// Told of each frame the pad update applied from the player's devices (not
// a scripted word); the host's Start diagnostics listen. Main thread.
using InputPadFrameObserver = void (*)(int port, const PadFrame &frame);
void input_set_pad_frame_observer(InputPadFrameObserver observer);
void input_apply_pad1_buttons(uint16_t word);
void input_set_pad2_buttons(int32_t word);
void input_apply_hold_pads();
void input_update_rumble();
// The game and the player decide the pad's mode only while no game setting,
// wheel, mod extension, self-check replay or Start diagnostics fixes it
// (see input_set_start_watch_query).
bool input_port_mode_user_controlled(int port);
// Inputs of a mod controller policy: port 1's gamepad (or, with developer
// input, any gamepad) has its left stick outside the deadzone; a d-pad
// direction is held on that gamepad, any gamepad with developer input, or
// the keyboard bindings of `player`.
bool input_stick_moved();
bool input_dpad_held(int player);
int input_apply_port_config(int port, int force_connect);
void input_parse_device_mode(HostPad *pad, const std::string &text, int mode);
void input_refresh_port_device();
void input_gamepad_open_for_slot(HostPad *pad, int slot);
void input_gamepad_close(HostPad *pad);
void input_gamepad_close_p1();
// Stops port 1's rumble now (a modal loop holds the guest).
void input_rumble_stop();
bool input_start_held(int port);
bool input_dev_input_enabled();
bool input_analog_mode_toast(int port);
// The shell's analog/digital switch: the AnalogMode hotkey (instance
// negative) or the mode button (SDL's MISC1) of a gamepad, which counts
// only when it is port 1's. The shell checks its own menus first.
bool input_analog_mode_request(int32_t gamepad_instance);
SDL_GameController *input_host_gamepad();

// The shell's guards: while `blocked` answers true the game sees neutral
// input (post-menu guard); the menu grab does the same.
void input_set_blocked_query(bool (*blocked)());
// The shell's self-check replay query: while it answers true the replayed
// frames own port 1's mode, and a device refresh leaves the serial pad as
// it is (null: never replaying).
void input_set_replay_query(bool (*replaying)());
// The Start diagnostics' query: while it answers true they watch the Start
// bit the game sees, and port 1's mode stays the configured one (null:
// never watching). Start-up installs the diagnostics' own switch.
void input_set_start_watch_query(bool (*watching)());
// The guard after a host menu closes: input still held when it closed
// (the confirm button) never reaches the game. It holds for 90 ms, then
// while anything is held, and ends 700 ms after the start at the latest;
// an expired guard clears itself. The pads use it with SDL's clock.
void input_post_menu_guard_start(uint32_t now_ms);
void input_post_menu_guard_start_now();
// The guard on SDL's clock and what is held now (an expired guard ends).
bool input_post_menu_guard_now();
bool input_post_menu_guard_holds(uint32_t now_ms, bool any_held);
// Return, keypad Enter, Space, L or a key bound to player 1's pad held in
// `keys` (512 scancodes, may be null), or any button of a gamepad held.
bool input_any_input_held(const uint8_t *keys);
void input_hook_set_menu_grab(int on);
bool input_hook_menu_grab();
// Toasts go through the shell when it sets a sink; else to stdout.
void input_set_toast_sink(void (*toast)(const char *text, int ms));
void input_toast(const char *text, int ms);
// Whether host input is wired to a window (false until input_host_start).
bool input_host_started();
