/*
 * Lets all threads draw indexes from one atomic counter, so each item runs once and threads with
 * quick items simply take more.
 */
#include "replace/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/cpu_features.h"

int hdtex_parallel_for(size_t count, int requested, const std::function<void(size_t)> &item) {
    const unsigned cpus = std::max(1u, platform_cpu_count());
    const size_t threads = std::min<size_t>(cpus, size_t(std::max(requested, 1)));
    std::atomic<size_t> next{0};
    std::atomic<int> errors{0};
    auto loop = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                item(i);
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> extra;
    for (size_t i = 1; i < std::min(threads, count); i++) {
        // A thread that cannot be started costs only speed: the caller's loop and the threads
        // already running still take every item.
        try {
            extra.emplace_back(loop);
        } catch (...) {
            break;
        }
    }
    loop();
    for (std::thread &t : extra)
        t.join();
    return errors.load();
}
