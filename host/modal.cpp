#include "host/modal.h"

#include "state/crash.h"

namespace {
int depth = 0;
}  // namespace

void host_modal_enter() {
    if (depth++ == 0) crash_watchdog_set_modal(1);
}

void host_modal_leave() {
    if (depth == 0) return;  // an unmatched leave changes nothing
    if (--depth == 0) crash_watchdog_set_modal(0);
}

int host_modal_depth() { return depth; }
