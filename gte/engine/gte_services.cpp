// The GTE's place in the core's service table, the shadow-execution window
// and the hook table the precision shadow and widescreen attach to.
#include "core/exec/gte_ops.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"
#include "gte/engine/gte_events.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

GteHooks gte_hooks{};

namespace {
// Who counts the projective paths' named events; null: nobody.
GteEventCounter gte_event_counter = nullptr;
}  // namespace

void gte_set_event_counter(GteEventCounter counter) { gte_event_counter = counter; }

void gte_count_event(const char *name) {
    if (gte_event_counter) gte_event_counter(name, 1);
}

bool gte_shadow_window = false;

// A comparison run executes the same guest code a second time: the shadow
// is suspended for it, so neither the CPU tracking nor the after-command
// hooks change the shadows twice, and a reset asked for meanwhile happens
// once the window closes.
int gte_shadow_begin() {
    if (gte_shadow_window) return 0;
    pgxp_suspend();
    gte_shadow_window = true;
    return 1;
}

void gte_shadow_end() {
    if (!gte_shadow_window) return;
    pgxp_resume();
    gte_shadow_window = false;
}

// No per-command hook lists and no deferred window exist; kept so callers
// have a fixed entry.
void gte_hook_lists_reset() {}
void gte_deferred_window_end() {}

void gte_install_services() {
    core_services.gte_command = gte_command;
    core_services.gte_run = gte_run;
    for (uint32_t n = 0; n < 64; n++) core_gte_ops[n] = gte_command_entry(n);
    core_services.gte_read_ctrl = gte_read_ctrl;
    core_services.gte_read_data = gte_read_data;
    core_services.gte_write_ctrl = gte_write_ctrl;
    core_services.gte_write_data = gte_write_data;
    core_services.gte_sxy_store_hook = gte_sxy_store_hook;
    core_services.pgxp_store_invalidate = pgxp_store_invalidate;
    pgxp_install();
    ws_install_services();
}
