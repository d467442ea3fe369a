#include "platform/dynlib.h"

#include <gtest/gtest.h>

TEST(PlatformDynlib, OpensLibraryAndFindsExports) {
    std::string error;
    void *lib = platform_lib_open(QV_PLATFORM_TESTLIB, &error);
    ASSERT_NE(lib, nullptr) << error;
    auto fn = reinterpret_cast<int (*)(int)>(platform_lib_symbol(lib, "platform_testlib_answer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(5), 16);
    auto *value = static_cast<int *>(platform_lib_symbol(lib, "platform_testlib_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 1234);
    EXPECT_EQ(platform_lib_symbol(lib, "platform_testlib_missing"), nullptr);
    platform_lib_close(lib);
}

TEST(PlatformDynlib, MissingLibraryGivesLoaderMessage) {
    std::string error;
    EXPECT_EQ(platform_lib_open("/nonexistent/libquorvanix_none.so", &error), nullptr);
    EXPECT_NE(error.find("libquorvanix_none.so"), std::string::npos);
    EXPECT_EQ(platform_lib_symbol(nullptr, "x"), nullptr);
    EXPECT_STREQ(platform_lib_suffix(), ".so");
    EXPECT_STREQ(platform_runtime_id(), "linux-x64");
}
