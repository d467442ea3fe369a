#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(PlatformClock, MonotonicAndSleepsReachTheirDeadline) {
    int64_t a = platform_clock_ns();
    int64_t b = platform_clock_ns();
    EXPECT_GE(b, a);

    // Both a long sleep and one inside the spin window must not return early.
    for (int64_t wait : {int64_t(2000000), int64_t(50000)}) {
        int64_t deadline = platform_clock_ns() + wait;
        platform_sleep_until_ns(deadline);
        EXPECT_GE(platform_clock_ns(), deadline);
    }
    int64_t start = platform_clock_ns();
    platform_sleep_ns(1000000);
    EXPECT_GE(platform_clock_ns() - start, 1000000);
}

TEST(PlatformClock, PastDeadlineAndZeroSleepDoNotWait) {
    // A deadline an hour ago or a zero sleep must not block; a wrong sign or
    // unit would hang the test instead of failing it quietly.
    int64_t start = platform_clock_ns();
    platform_sleep_until_ns(start - 3600LL * 1000000000LL);
    platform_sleep_ns(0);
    platform_sleep_ns(-5);
    EXPECT_LT(platform_clock_ns() - start, 1000000000LL);
}
