// Input injection, input route and run-control commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/input.h"
#include "input/pad.h"
#include "state/menu.h"
#include "state/state.h"

namespace {

uint8_t axis(int32_t v) { return v < 0 ? 0x80 : (v > 255 ? 255 : uint8_t(v)); }
uint8_t trigger(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : uint8_t(v)); }
const char *tf(bool v) { return v ? "true" : "false"; }
int turbo_flag = 0;

// Axes of port 1 (any of the four given sets them all).
void take_axes(const char *request) {
    int32_t lx = dbg_arg_int(request, "lx", -1), ly = dbg_arg_int(request, "ly", -1),
            rx = dbg_arg_int(request, "rx", -1), ry = dbg_arg_int(request, "ry", -1);
    DbgPadOverride &o = dbg_pad_override;
    o.axes_valid = (lx >= 0 || ly >= 0 || rx >= 0 || ry >= 0) ? 1 : 0;
    o.lx = axis(lx);
    o.ly = axis(ly);
    o.rx = axis(rx);
    o.ry = axis(ry);
}

bool check_common(int32_t id, int32_t connected, int32_t pad_type) {
    if (connected < -1 || connected > 1) {
        dbg_reply_error(id, "connected must be -1 (automatic), 0, or 1");
        return false;
    }
    if (pad_type < -1 || pad_type > 2) {
        dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return false;
    }
    return true;
}

}  // namespace

DBG_CMD(set_input) {
    int32_t connected = dbg_arg_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return dbg_reply_error(id, "connected must be -1 (automatic), 0, or 1");
    DbgPadOverride &o = dbg_pad_override;
    char layer[16];
    uint32_t buttons = 0;
    bool has_buttons = dbg_arg_hex(request, "buttons", &buttons);
    if (dbg_arg_str(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        o.host_buttons = has_buttons ? uint16_t(buttons) : 0xFFFF;
        o.host_axes[0] = axis(dbg_arg_int(request, "lx", -1));
        o.host_axes[1] = axis(dbg_arg_int(request, "ly", -1));
        o.host_axes[2] = axis(dbg_arg_int(request, "rx", -1));
        o.host_axes[3] = axis(dbg_arg_int(request, "ry", -1));
        o.host_lt = trigger(dbg_arg_int(request, "lt", -1));
        o.host_rt = trigger(dbg_arg_int(request, "rt", -1));
        o.host_active = 1;
        dbg_input_host_layer_sync();
        return dbg_reply_ok(id);
    }
    if (!has_buttons) return dbg_reply_error(id, "missing buttons");
    int32_t pad_type = dbg_arg_int(request, "pad_type", -1);
    if (!check_common(id, connected, pad_type)) return;
    if (dbg_arg_int(request, "port", 1) == 2) {
        o.p2_connected = connected;
        o.p2_buttons = int32_t(buttons & 0xFFFF);
        o.p2_frames = 0;
        return dbg_reply_ok(id);
    }
    o.pad_type = pad_type;
    o.connected = connected;
    o.buttons = int32_t(buttons & 0xFFFF);
    o.frames = 0;
    take_axes(request);
    int32_t lt = dbg_arg_int(request, "lt", -1), rt = dbg_arg_int(request, "rt", -1);
    if (lt >= 0 || rt >= 0) {
        o.triggers_valid = 1;
        o.lt = trigger(lt);
        o.rt = trigger(rt);
    } else {
        o.triggers_valid = 0;
        o.lt = 0;
    }
    dbg_reply_ok(id);
}

DBG_CMD(press) {
    int32_t buttons = dbg_arg_int(request, "buttons", -1);
    if (buttons < 0) return dbg_reply_error(id, "missing buttons");
    int32_t frames = dbg_arg_int(request, "frames", 2);
    if (frames < 0) frames = 0;
    int32_t pad_type = dbg_arg_int(request, "pad_type", -1), connected = dbg_arg_int(request, "connected", -1);
    if (!check_common(id, connected, pad_type)) return;
    DbgPadOverride &o = dbg_pad_override;
    if (dbg_arg_int(request, "port", 1) == 2) {
        o.p2_connected = connected;
        o.p2_buttons = buttons & 0xFFFF;
        o.p2_frames = frames;
        return dbg_reply_ok(id);
    }
    o.pad_type = pad_type;
    o.connected = connected;
    o.buttons = buttons & 0xFFFF;
    o.frames = frames;
    take_axes(request);
    dbg_reply_ok(id);
}

DBG_CMD(clear_input) {
    int32_t port = dbg_arg_int(request, "port", 0);
    DbgInputRoute &r = dbg_input_route;
    DbgPadOverride &o = dbg_pad_override;
    if (port == 0 || uint32_t(port) == r.port) {
        r.active = r.waiting_for_load = 0;
        r.index = r.frames_left = 0;
    }
    if (port == 0 || port == 2) {
        o.p2_buttons = -1;
        o.p2_frames = 0;
        o.p2_connected = -1;
        if (port == 2) return dbg_reply_ok(id);
    }
    o.buttons = -1;
    o.frames = 0;
    o.axes_valid = 0;
    o.pad_type = -1;
    o.connected = -1;
    o.lx = o.ly = o.rx = o.ry = 0x80;
    o.host_active = 0;
    o.host_buttons = 0xFFFF;
    for (uint8_t &a : o.host_axes) a = 0x80;
    o.host_lt = o.host_rt = 0;
    dbg_input_host_layer_sync();
    dbg_reply_ok(id);
}

// One slot of the serial port's view of the pads; only port 1 holds a pad,
// the other reads as an absent one.
static std::string pad_slot(int port) {
    const bool here = port == 0;
    const SioPad absent{};
    const SioPad &p = here ? sio_pad : absent;
    const int connected = here ? p.connected : 0;
    char b[320];
    std::snprintf(b, sizeof b,
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  connected ? p.buttons : 0xFFFFu, tf(connected), tf(connected && p.mode == PAD_ANALOG), int(p.mode),
                  p.sticks[0], p.sticks[1], p.sticks[2], p.sticks[3], p.negcon[0], p.negcon[1], p.negcon[2],
                  tf(p.mode_locked));
    return b;
}

DBG_CMD(pad_status) {
    (void)request;
    const DbgPadOverride &o = dbg_pad_override;
    const std::string slot0 = pad_slot(0), slot1 = pad_slot(1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
              "\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
              "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
              "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}\n",
              id, sio_pad.connected ? sio_pad.buttons : 0xFFFFu, slot0.c_str(), slot1.c_str(), o.buttons, o.frames,
              o.pad_type, o.p2_buttons, o.p2_frames, o.lx, o.ly, o.rx, o.ry, tf(o.axes_valid), tf(o.host_active),
              o.host_buttons, o.host_axes[0], o.host_axes[1], o.host_axes[2], o.host_axes[3], o.host_lt, o.host_rt);
}

// The save-state slot picker as the player sees it. This build has no
// rewind and nothing in it blocks one, so its two members stay false.
DBG_CMD(overlay_status) {
    (void)request;
    int open = 0, slot = 0, unavailable = 0;
    state_slot_picker_status(&open, &slot, &unavailable);
    dbg_reply("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
              "\"rewind_open\":false,\"rewind_blocked\":false}",
              id, tf(open), slot, tf(unavailable));
}

DBG_CMD(input_route_clear) {
    (void)request;
    DbgInputRoute &r = dbg_input_route;
    r.active = r.waiting_for_load = 0;
    r.count = r.index = r.frames_left = 0;
    dbg_reply_ok(id);
}

DBG_CMD(input_route_append) {
    DbgInputRoute &r = dbg_input_route;
    if (r.active) return dbg_reply_error(id, "input route is active");
    int32_t frames = dbg_arg_int(request, "frames", 0);
    if (frames <= 0) return dbg_reply_error(id, "frames must be positive");
    int32_t buttons = dbg_arg_int(request, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return dbg_reply_error(id, "buttons must be a 16-bit pad word");
    if (r.count >= DBG_ROUTE_MAX) return dbg_reply_error(id, "input route is full");
    r.steps[r.count++] = DbgInputRoute::Step{uint32_t(frames), uint16_t(buttons)};
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, r.count);
}

DBG_CMD(input_route_start) {
    DbgInputRoute &r = dbg_input_route;
    if (r.count == 0) return dbg_reply_error(id, "input route is empty");
    int32_t port = dbg_arg_int(request, "port", 1);
    if (port != 1 && port != 2) return dbg_reply_error(id, "port must be 1 or 2");
    int32_t at_frame = dbg_arg_int(request, "at_frame", 0), after_load = dbg_arg_int(request, "after_load", 0);
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return dbg_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    DbgPadOverride &o = dbg_pad_override;
    r.port = uint32_t(port);
    if (port == 2) {
        o.p2_buttons = -1;
        o.p2_frames = 0;
        o.p2_connected = -1;
    } else {
        o.buttons = -1;
        o.frames = 0;
        o.axes_valid = 0;
        o.pad_type = -1;
        o.connected = -1;
    }
    r.index = 0;
    r.frames_left = r.steps[0].frames;
    r.start_frame = at_frame > 0 && uint64_t(at_frame) > host_frame_counter ? uint64_t(at_frame) : 0;
    r.waiting_for_load = after_load;
    r.active = 1;
    unsigned long long shown = r.waiting_for_load ? 0 : (r.start_frame ? r.start_frame : host_frame_counter);
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
              r.count, r.port, tf(r.waiting_for_load), shown);
}

DBG_CMD(input_route_stop) {
    (void)request;
    DbgInputRoute &r = dbg_input_route;
    r.active = r.waiting_for_load = 0;
    r.frames_left = 0;
    dbg_reply_ok(id);
}

DBG_CMD(input_route_status) {
    (void)request;
    const DbgInputRoute &r = dbg_input_route;
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
              "\"remaining\":%u}\n",
              id, tf(r.active), r.count, r.port, tf(r.waiting_for_load), r.index, r.frames_left);
}

// ---- run control ----

DBG_CMD(savestate) {
    int32_t slot = dbg_arg_int(request, "slot", -1);
    if (slot < 0) return dbg_reply_error(id, "missing slot");
    if (slot > 11)
        return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
    char op[16];
    if (!dbg_arg_str(request, "op", op, sizeof op)) return dbg_reply_error(id, "missing op");
    if (std::strcmp(op, "save") != 0 && std::strcmp(op, "load") != 0) return dbg_reply_error(id, "op must be save|load");
    const bool staged = op[0] == 's' ? state_request_save(slot) != 0 : state_request_load(slot) != 0;
    if (staged) return dbg_reply("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
    dbg_reply_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay "
                        "host)");
}

DBG_CMD(savestate_status) {
    (void)request;
    char fragment[256];
    state_status_json(fragment, sizeof fragment);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

DBG_CMD(snapshot_status) {
    (void)request;
    const uint32_t pc = irq_resume_latch();
    const bool safe = hle_state_save_safe(pc) != 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
              "\"safe\":%s}",
              id, tf(core_services.mod_callback_active() != 0), irq_nested_state(), int(cpu_interp_reason()), pc,
              tf(safe));
}

DBG_CMD(turbo) {
    int32_t v = dbg_arg_int(request, "enabled", -1);
    if (v < 0) v = dbg_arg_int(request, "on", -1);
    if (v < 0) return dbg_reply_error(id, "missing enabled");
    turbo_flag = v ? 1 : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, turbo_flag);
}

DBG_CMD(turbo_state) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, turbo_flag);
}

DBG_CMD(pause) {
    (void)request;
    dbg_reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                        "instead of synthesizing a snapshot");
}
DBG_CMD(continue) {
    (void)request;
    dbg_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}
DBG_CMD(step) {
    (void)request;
    dbg_reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                        "frames synchronously");
}
DBG_CMD(run_to_frame) {
    (void)request;
    dbg_reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                        "instead");
}

DBG_CMD(debug_key) {
    int32_t key = dbg_arg_int(request, "key", -1);
    bool known = (key >= 0 && key <= 9) || (key >= 110 && key <= 112);
    dbg_reply("{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", id, known ? "unavailable (debug tools not built)" : "");
}
