#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

TEST(PlatformThreadName, SetOnOwnThreadAndLongNamesAreCut) {
    std::string short_name, long_name;
    bool ok1 = false, ok2 = false;
    std::thread t([&] {
        ok1 = platform_thread_set_name("qv-render");
        short_name = platform_thread_get_name();
        ok2 = platform_thread_set_name("qv-overlay-compile-worker");
        long_name = platform_thread_get_name();
    });
    t.join();
    EXPECT_TRUE(ok1);
    EXPECT_EQ(short_name, "qv-render");
    EXPECT_TRUE(ok2);
    EXPECT_EQ(long_name, "qv-overlay-comp");
    EXPECT_FALSE(platform_thread_set_name(nullptr));
}
