/*
 * Each flag records a thread that came up, so the destructor stops only those, and clearing the
 * flags makes a repeated stop do nothing.
 */
#include "host/startup_threads.h"

#include "core/machine/runtime_switches.h"
#include "core/machine/services.h"
#include "state/crash.h"

HostStartupThreads::~HostStartupThreads() { stop(); }

void HostStartupThreads::debug_server_apply(int port) {
    dbg_server_apply(port);
    int listening = 0;
    core_services.dbg_server_status(&listening, nullptr, nullptr);
    // Stays set once a server has listened, even if a later apply finds none listening.
    debug_server = debug_server || listening != 0;
}

void HostStartupThreads::watchdog_start(const char *name) {
    crash_watchdog_start(name);
    watchdog = true;
}

void HostStartupThreads::stop() {
    // In the orderly shutdown's order: the watchdog, then the server.
    if (watchdog) crash_watchdog_stop();
    watchdog = false;
    if (debug_server) core_services.dbg_server_stop();
    debug_server = false;
}
