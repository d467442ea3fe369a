#include "platform/exe_path.h"

#include "platform/cpu_features.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sched.h>

namespace fs = std::filesystem;

TEST(PlatformExePath, NamesThisTestProgram) {
    fs::path exe;
    ASSERT_TRUE(platform_exe_path(exe));
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), "platform_tests");
    EXPECT_TRUE(fs::is_regular_file(exe));
}

TEST(PlatformExePath, AppImageDetectionNeedsBothVariablesAndContainment) {
    struct Case {
        const char *appimage, *appdir, *exe;
        bool inside;
    } cases[] = {
        {"/home/u/Q.AppImage", "/tmp/.mount_Q1", "/tmp/.mount_Q1/usr/bin/quorvanix", true},
        {"/home/u/Q.AppImage", "/tmp/.mount_Q1", "/opt/quorvanix/quorvanix", false},
        {"/home/u/Q.AppImage", "/tmp/.mount_Q1", "/tmp/.mount_Q10/usr/bin/quorvanix", false},
        {"/home/u/Q.AppImage", nullptr, "/tmp/.mount_Q1/usr/bin/quorvanix", false},
        {"", "/tmp/.mount_Q1", "/tmp/.mount_Q1/usr/bin/quorvanix", false},
        {nullptr, "/tmp/.mount_Q1", "/tmp/.mount_Q1/usr/bin/quorvanix", false},
    };
    for (const Case &c : cases) {
        if (c.appimage)
            setenv("APPIMAGE", c.appimage, 1);
        else
            unsetenv("APPIMAGE");
        if (c.appdir)
            setenv("APPDIR", c.appdir, 1);
        else
            unsetenv("APPDIR");
        EXPECT_EQ(platform_running_from_appimage(c.exe), c.inside) << c.exe;
    }
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
}

TEST(PlatformCpuFeatures, AgreesWithTheCompilerProbe) {
    __builtin_cpu_init();
    const PlatformCpuFeatures &f = platform_cpu_features();
    EXPECT_EQ(f.ssse3, bool(__builtin_cpu_supports("ssse3")));
    EXPECT_EQ(f.sse41, bool(__builtin_cpu_supports("sse4.1")));
    EXPECT_EQ(f.pclmul, bool(__builtin_cpu_supports("pclmul")));
}

// A pinned run (taskset, a CI container's quota of cores) narrows the count
// tools size their jobs by.
TEST(PlatformCpuFeatures, CpuCountFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(platform_cpu_count(), (unsigned)CPU_COUNT(&saved));
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; i++)
        if (CPU_ISSET(i, &saved)) first = i;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = platform_cpu_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
}
