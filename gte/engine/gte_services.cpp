// The GTE's place in the core's service table, the shadow-execution window
// and the hook table the precision shadow and widescreen attach to.
#include "core/services.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

GteHooks gte_hooks{};

namespace {
bool shadow_window = false;
}  // namespace

bool gte_shadow_window_open() { return shadow_window; }

int gte_shadow_begin() {
    if (shadow_window) return 0;
    shadow_window = true;
    return 1;
}

void gte_shadow_end() { shadow_window = false; }

// No per-command hook lists and no deferred window exist; kept so callers
// have a fixed entry.
void gte_hook_lists_reset() {}
void gte_deferred_window_end() {}

void gte_install_services() {
    core_services.gte_command = gte_command;
    core_services.gte_read_ctrl = gte_read_ctrl;
    core_services.gte_read_data = gte_read_data;
    core_services.gte_write_ctrl = gte_write_ctrl;
    core_services.gte_write_data = gte_write_data;
    core_services.gte_sxy_store_hook = gte_sxy_store_hook;
    core_services.pgxp_store_invalidate = pgxp_store_invalidate;
    pgxp_install();
    ws_install_services();
}
