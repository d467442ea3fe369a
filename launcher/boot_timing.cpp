/*
 * Prints named start-up marks to stderr; the first mark reads the switch and sets the origin for
 * the totals.
 */
#include "launcher/boot_timing.h"
#include "base/env_switch.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Main thread only: the marks come from start-up and the launcher's loop.
int state = -1;  // -1 not read, 0 off, 1 on
double first_ms = 0, previous_ms = 0;

double now_ms() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

bool value_on(const char *v) { return v && v[0] && v[0] != '0'; }

}  // namespace

void boot_timing_reset() { state = -1; }

void boot_timing_mark(const char *label) {
    if (state < 0) {
        // An empty first variable falls through to the second, but "0" in it switches timing off
        // whatever the second says.
        const char *a = env_raw("PSX_LAUNCHER_BOOT_TIMING");
        bool on = (a && a[0]) ? value_on(a) : value_on(env_raw("QOB_BOOT_TIMING"));
        state = 0;
        if (on) {
            double t = now_ms();
            // If the clock fails here, state stays 0 and later marks print nothing until a reset.
            if (t >= 0) {
                state = 1;
                first_ms = previous_ms = t;
            }
        }
    }
    if (state != 1) return;
    double t = now_ms();
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", t - previous_ms, t - first_ms,
                 label && label[0] ? label : "?");
    std::fflush(stderr);
    // Marks at 100, 130 and 180 ms after the origin print steps of 100, 30 and 50.
    previous_ms = t;
}
