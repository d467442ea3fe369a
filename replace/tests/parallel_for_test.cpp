// The preload pool: every item once, throws counted, and no more threads
// than the CPUs the process may run on.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "replace/parallel_for.h"

namespace {

// Pins the process to the first `n` CPUs of its current mask for the test's
// length and puts the old mask back afterwards.
class PinnedCpus {
public:
    explicit PinnedCpus(int n) {
        CPU_ZERO(&saved_);
        ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (!ok_) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < n; c++)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &set);
                taken++;
            }
        ok_ = taken == n && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~PinnedCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// Runs `count` items that each hold their thread briefly, so idle workers
// would take items if they had been started; returns the threads seen.
std::set<std::thread::id> threads_used(size_t count, int requested) {
    std::mutex lock;
    std::set<std::thread::id> ids;
    hdtex_parallel_for(count, requested, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> g(lock);
        ids.insert(std::this_thread::get_id());
    });
    return ids;
}

}  // namespace

TEST(HdTexParallelFor, EveryItemRunsOnceAndThrowsAreCounted) {
    std::vector<std::atomic<int>> seen(200);
    const int errors = hdtex_parallel_for(seen.size(), 4, [&](size_t i) {
        seen[i].fetch_add(1);
        if (i % 10 == 3) throw std::runtime_error("bad image");
    });
    EXPECT_EQ(errors, 20);
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(hdtex_parallel_for(0, 4, [](size_t) { throw std::runtime_error("never"); }), 0);
}

TEST(HdTexParallelFor, ThreadsStayWithinTheCpusTheProcessMayUse) {
    {
        PinnedCpus one(1);
        ASSERT_TRUE(one.ok());
        const auto ids = threads_used(24, 8);
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u) << "the caller's thread does the work";
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 2) GTEST_SKIP() << "one CPU: the two-CPU case needs two";
    PinnedCpus two(2);
    ASSERT_TRUE(two.ok());
    EXPECT_LE(threads_used(24, 8).size(), 2u);
    // A request below the CPU count is kept.
    EXPECT_EQ(threads_used(24, 1).size(), 1u);
}
