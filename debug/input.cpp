/*
 * Chooses the button word a port uses for the frame and passes the rest of port 1's override to
 * the serial port's pad. A route that is running on the port takes precedence over the plain
 * override. The button query counts frames down, so calling it twice in a frame would use up two
 * frames. It also notes whether the override supplied port 1's word, and the apply step relies on
 * that, so it must run afterwards.
 */
#include "debug/input.h"

#include "core/machine/cpu_context.h"
#include "input/host_input.h"
#include "input/pad.h"

DbgPadOverride dbg_pad_override;
DbgInputRoute dbg_input_route;

namespace {
// Whether port 1's word this frame came from the override (not the route),
// and the connection the pad had before an override changed it, given back
// when the override ends.
bool override_drove_port1 = false;
int connected_before = -1;
}  // namespace

int32_t dbg_pad_override_buttons(int port) {
    DbgInputRoute &r = dbg_input_route;
    if (r.port == uint32_t(port) && r.active && r.index < r.count && !r.waiting_for_load &&
        host_frame_counter >= r.start_frame) {
        int32_t buttons = r.steps[r.index].buttons;
        // The word was read before this countdown, so a step's last frame still returns its own
        // buttons; steps of 2 and 3 frames cover five calls.
        if (r.frames_left > 0 && --r.frames_left == 0) {
            if (++r.index < r.count) r.frames_left = r.steps[r.index].frames;
            else r.active = 0;
        }
        return buttons;
    }
    if (port == 1) override_drove_port1 = false;
    DbgPadOverride &o = dbg_pad_override;
    int32_t &buttons = port == 2 ? o.p2_buttons : o.buttons;
    int32_t &frames = port == 2 ? o.p2_frames : o.frames;
    if (buttons < 0) return -1;
    if (port == 1) override_drove_port1 = true;
    int32_t result = buttons;
    // With frames at 3 the word is returned three times and the fourth call gives -1; a count of 0
    // never enters the countdown.
    if (frames > 0 && --frames == 0) buttons = -1;
    return result;
}

void dbg_pad_override_apply(int port) {
    if (port != 1) return;
    const DbgPadOverride &o = dbg_pad_override;
    if (!override_drove_port1) {
        if (connected_before >= 0) sio_pad_set_connected(0, connected_before);
        connected_before = -1;
        return;
    }
    if (o.connected >= 0) {
        // Saved only once per override, since a later frame would read back the connection forced
        // below.
        if (connected_before < 0) connected_before = sio_pad_connected(0) ? 1 : 0;
        sio_pad_set_connected(0, o.connected);
    }
    if (o.pad_type >= 0) sio_pad_request_mode(0, uint32_t(o.pad_type));
    if (o.axes_valid) sio_pad_set_axes(0, o.lx, o.ly, o.rx, o.ry);
}

void dbg_input_initial_pad(int pad_type) {
    DbgPadOverride &o = dbg_pad_override;
    o.buttons = 0xFFFF;
    o.frames = 0;
    o.pad_type = pad_type;
    o.axes_valid = 1;
    o.lx = o.ly = o.rx = o.ry = 0x80;
}

void dbg_input_host_layer_sync() {
    const DbgPadOverride &o = dbg_pad_override;
    InputHostLayer l;
    l.active = o.host_active != 0;
    l.buttons = o.host_buttons;
    for (int i = 0; i < 4; i++) l.axes[i] = o.host_axes[i];
    input_host_layer_set(l);
}

void dbg_input_reset() {
    dbg_pad_override = DbgPadOverride{};
    override_drove_port1 = false;
    connected_before = -1;
    // Must follow the clearing above, because it pushes the override's current host fields to the
    // input layer.
    dbg_input_host_layer_sync();
    dbg_input_route.count = 0;
    dbg_input_route.port = 1;
    dbg_input_route.active = 0;
    dbg_input_route.waiting_for_load = 0;
    dbg_input_route.start_frame = 0;
    dbg_input_route.index = 0;
    dbg_input_route.frames_left = 0;
}
