#include "debug/services.h"

#include <cstdio>
#include <cstdlib>

#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/dump_members.h"
#include "debug/history.h"
#include "debug/input.h"
#include "debug/parity.h"
#include "debug/rings.h"
#include "debug/server.h"
#include "debug/wtrace.h"
#include "debug/host_hooks.h"
#include "gl/gl_diag.h"
#include "present/gl_blend.h"
#include "state/selfcheck.h"
#include "base/env_switch.h"

void debug_install_services() {
    CoreServices &s = core_services;
    s.dbg_poll = dbg_poll;
    s.dbg_server_start = dbg_server_start;
    s.dbg_server_stop = dbg_server_stop;
    s.dbg_server_status = dbg_server_status;
    s.dbg_unknown_dispatch_note = [](uint32_t target, uint32_t folded, uint32_t ra, uint32_t a0, uint32_t a1) {
        dbg_unknown_dispatch_record(target, folded, ra, a0, a1);
    };
    s.dbg_devtrace_irq = [](uint32_t line, uint32_t source) { dbg_devtrace_irq(line, source); };
    s.dbg_read_watch_note = dbg_read_watch_note;
    s.dbg_parity_enabled = dbg_parity_enabled;
    s.dbg_parity_record = dbg_parity_record;
    s.dbg_parity_note_store = dbg_parity_note_store;
    s.dbg_wtrace_note_store = dbg_wtrace_note_store;
    // The frame hook asks once per frame for each port (0 = port 1), right
    // after the frame counter moved on: the per-frame history is recorded
    // at the first of the two asks.
    s.dbg_scripted_pad_word = [](int port) {
        if (port == 0) dbg_history_record_frame();
        return dbg_pad_override_buttons(port + 1);
    };
    s.dbg_scripted_pad_apply = [](int port) { dbg_pad_override_apply(port + 1); };
    // What stops a render pass or stereo pair outside the renderer.
    GlPassConditions pass{};
    pass.replaying = selfcheck_replaying;
    pass.fast_forward = [] { return dbg_host_hooks.fast_forward ? dbg_host_hooks.fast_forward() : 0; };
    pass.blend_source = [] {
        const BlendSettings &b = gl_blend_settings();
        if (!b.enabled || b.suspended || !b.flip_aware || b.guest_rate <= 0) return 1;
        GLuint older = 0, newer = 0;
        int captured = 0;
        gl_blend_history(&older, &newer, &captured);
        return captured > 0 ? 0 : 6;
    };
    gl_set_pass_conditions(pass);
    // Freeze dumps carry the write trace and the frame history.
    dbg_install_dump_members();
    // Traces armed from the first instruction by the environment.
    dbg_parity_apply_env();
    if (env_switch_on_now("PSX_PARITY_TRACE", EnvSwitch::OptIn) || env_switch_on_now("PSX_DEVTRACE", EnvSwitch::OptIn)) {
        dbg_devtrace_set_enabled(1);
        std::printf("quorvanix: device-event trace ARMED\n");
    }
}
