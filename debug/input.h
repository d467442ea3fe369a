// Debug input injection: per-port button overrides, a host input layer and
// a scripted route of button words over consecutive frames. The host frame
// hook reads the result once per frame with dbg_pad_override_buttons.
#pragma once
#include <cstdint>

struct DbgPadOverride {
    // Port 1.
    int32_t buttons = -1;  // -1 = no override
    int32_t frames = 0;    // 0 = held until cleared
    int32_t pad_type = -1;
    int32_t connected = -1;
    uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
    int axes_valid = 0;
    int triggers_valid = 0;
    uint8_t lt = 0, rt = 0;
    // Port 2.
    int32_t p2_buttons = -1;
    int32_t p2_frames = 0;
    int32_t p2_connected = -1;
    // Host layer.
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t host_lt = 0, host_rt = 0;
    int host_active = 0;
};

constexpr uint32_t DBG_ROUTE_MAX = 4096;
struct DbgInputRoute {
    struct Step {
        uint32_t frames;
        uint16_t buttons;
    } steps[DBG_ROUTE_MAX];
    uint32_t count = 0;
    uint32_t port = 1;
    int active = 0;
    int waiting_for_load = 0;
    uint64_t start_frame = 0;
    uint32_t index = 0;
    uint32_t frames_left = 0;
};

extern DbgPadOverride dbg_pad_override;
extern DbgInputRoute dbg_input_route;

// Called once per frame per port (1 or 2): the button word to use, or -1.
int32_t dbg_pad_override_buttons(int port);
// After the frame's pad update: when the override's word drove the port
// this frame, its pad type, connection and sticks go to the serial port's
// pad too (port 1; the serial port has no second pad).
void dbg_pad_override_apply(int port);
// Cold-boot injected pad of PSX_DEBUG_INITIAL_PAD_TYPE.
void dbg_input_initial_pad(int pad_type);
void dbg_input_reset();
// Hands the host layer of the override to the input layer, which feeds it
// to port 1 in place of the host devices while it is active.
void dbg_input_host_layer_sync();
