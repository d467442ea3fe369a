// A virtual microsecond clock for paced runs in tests: waiting moves the
// clock to the deadline (at most max_wait at a time) instead of sleeping, so
// a paced run takes no real time and its timing is exact.
#pragma once

#include <algorithm>
#include <cstdint>

#include "present/pacing.h"

inline uint64_t vclock_us = 0;
inline uint64_t vclock_waits = 0;  // sleeps that moved the clock

inline uint64_t vclock_now() { return vclock_us; }

inline uint64_t vclock_sleep_until(uint64_t deadline, uint64_t, uint64_t max_wait) {
    if (deadline <= vclock_us) return 0;
    uint64_t d = std::min(deadline - vclock_us, max_wait);
    vclock_us += d;
    vclock_waits++;
    return d;
}

inline constexpr PresentClock kVirtualClock{vclock_now, 1000000, vclock_sleep_until};
