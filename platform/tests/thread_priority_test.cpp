#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {
int own_nice() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }
}  // namespace

// Each call is one step nicer, never past 19, and only the calling thread
// changes.
TEST(ThreadPriority, OneStepNicerForTheCallingThreadOnly) {
    const int mine = own_nice();
    int before = 0, after = 0, last = 0;
    std::thread worker([&] {
        before = own_nice();
        platform_thread_lower_priority();
        after = own_nice();
        for (int i = 0; i < 40; i++) platform_thread_lower_priority();
        last = own_nice();
    });
    worker.join();
    EXPECT_EQ(after, std::min(before + 1, 19));
    EXPECT_EQ(last, 19);
    EXPECT_EQ(own_nice(), mine);
}

// A background thread runs at nice 10 (one already nicer stays), and only
// the calling thread changes.
TEST(ThreadPriority, BackgroundThreadsRunAtNiceTenOnly) {
    const int mine = own_nice();
    int after = 0, nicer = 0;
    std::thread worker([&] {
        platform_thread_set_background();
        after = own_nice();
    });
    worker.join();
    std::thread nicest([&] {
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 15);
        platform_thread_set_background();
        nicer = own_nice();
    });
    nicest.join();
    EXPECT_EQ(after, std::max(mine, 10));
    EXPECT_EQ(nicer, std::max(mine, 15));
    EXPECT_EQ(own_nice(), mine);
}
