#include "base/clock.h"

#include "platform/clock.h"

#include <atomic>

int64_t host_clock_us() { return platform_clock_ns() / 1000; }

uint64_t host_clock_ms() { return uint64_t(platform_clock_ns() / 1000000); }

void host_sleep_us(uint32_t us) {
    if (us == 0)
        return;
    platform_sleep_ns(int64_t(us) * 1000);
}

static uint64_t default_counter() { return uint64_t(platform_clock_ns()); }

namespace {
struct CounterSource {
    HostCounterFn fn;
    uint64_t frequency;
    CounterSource *older; // every source installed so far stays reachable
};
std::atomic<CounterSource *> g_counter{nullptr};
// The newest installed source heads a list of all of them: a source is
// never freed (a reader may still hold it), and the list keeps each one
// reachable rather than lost once the default comes back.
std::atomic<CounterSource *> g_installed{nullptr};
CounterSource g_default{default_counter, 1000000000ull, nullptr};
} // namespace

void host_set_perf_counter(HostCounterFn counter, uint64_t frequency) {
    if (!counter || frequency == 0) {
        g_counter.store(&g_default, std::memory_order_release);
        return;
    }
    // Installed once or twice per run; the few bytes are kept for good so
    // a reader never sees a freed source.
    CounterSource *source = new CounterSource{counter, frequency, g_installed.load(std::memory_order_relaxed)};
    while (!g_installed.compare_exchange_weak(source->older, source, std::memory_order_acq_rel)) {
    }
    g_counter.store(source, std::memory_order_release);
}

static const CounterSource &counter_source() {
    CounterSource *c = g_counter.load(std::memory_order_acquire);
    return c ? *c : g_default;
}

uint64_t host_perf_counter() { return counter_source().fn(); }
uint64_t host_perf_frequency() { return counter_source().frequency; }

uint64_t host_sleep_until(uint64_t deadline, uint64_t ticks_per_second, uint64_t max_wait) {
    if (deadline == 0 || ticks_per_second == 0 || max_wait == 0)
        return 0;
    const CounterSource &src = counter_source();
    const uint64_t first = src.fn();
    if (first >= deadline)
        return 0;
    if (deadline - first > max_wait)
        deadline = first + max_wait;
    uint64_t now = first;
    while (now < deadline) {
        uint64_t slice = deadline - now;
        if (slice > max_wait)
            slice = max_wait;
        if (slice > ticks_per_second)
            slice = ticks_per_second;
        double us = double(slice) * 1000000.0 / double(ticks_per_second);
        if (us > 300.0)
            host_sleep_us(uint32_t(us) - 200);
        now = src.fn();
    }
    return now - first;
}
