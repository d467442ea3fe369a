#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLATFORM_CPU_RELAX() _mm_pause()
#else
#define PLATFORM_CPU_RELAX() ((void)0)
#endif

static constexpr int64_t kNsPerSecond = 1000000000;

int64_t platform_clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

static timespec ns_to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = time_t(ns / kNsPerSecond);
    ts.tv_nsec = long(ns % kNsPerSecond);
    return ts;
}

static void sleep_absolute(int64_t deadline_ns) {
    timespec ts = ns_to_timespec(deadline_ns);
    // The absolute form needs no recomputation after EINTR.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void platform_sleep_ns(int64_t ns) {
    if (ns <= 0)
        return;
    sleep_absolute(platform_clock_ns() + ns);
}

void platform_sleep_until_ns(int64_t deadline_ns, int64_t spin_ns) {
    if (spin_ns < 0)
        spin_ns = 0;
    int64_t now = platform_clock_ns();
    if (now >= deadline_ns)
        return;
    if (deadline_ns - now > spin_ns)
        sleep_absolute(deadline_ns - spin_ns);
    while (platform_clock_ns() < deadline_ns)
        PLATFORM_CPU_RELAX();
}
