// The threads start-up starts that must not outlive it when it fails: the
// debug server's socket thread and the freeze watchdog. Leaving host_main
// by any return stops them, so a start-up that fails after they started
// ends with no thread of theirs running while the exit handlers and the
// static destructors run. An end through std::exit (the orderly shutdown)
// stops them in host_shutdown instead.
#pragma once

struct HostStartupThreads {
    // Set once this start-up started each one.
    bool debug_server = false;
    bool watchdog = false;

    HostStartupThreads() = default;
    HostStartupThreads(const HostStartupThreads &) = delete;
    HostStartupThreads &operator=(const HostStartupThreads &) = delete;
    ~HostStartupThreads();

    // Starts or stops the debug server as PSX_DEBUG_SERVER and the settings
    // ask (dbg_server_apply); `port` as there.
    void debug_server_apply(int port);
    // Starts the freeze watchdog under the backend name `name`.
    void watchdog_start(const char *name);
    // Stops what this start-up started; harmless twice.
    void stop();
};
