// Monotonic time and deadline sleeps.
#pragma once
#include <cstdint>

// Nanoseconds of CLOCK_MONOTONIC from an arbitrary origin.
int64_t platform_clock_ns();

// Sleeps at least `ns` nanoseconds (resumes after signal interruptions);
// returns at once for 0 or less.
void platform_sleep_ns(int64_t ns);

// Waits until platform_clock_ns() >= deadline_ns: sleeps with an absolute
// clock_nanosleep until `spin_ns` before the deadline, then spins on the
// clock for the rest. A deadline already past returns at once.
void platform_sleep_until_ns(int64_t deadline_ns, int64_t spin_ns = 200000);
