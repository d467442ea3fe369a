// The program-counter sampler: the thread that starts it is sampled while it
// runs, its samples fall in the program's own image, and a stop ends them.
#include "platform/pc_sampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

std::atomic<uint64_t> samples{0};
std::atomic<uintptr_t> last_pc{0};

void count_sample(uintptr_t pc) {
    samples.fetch_add(1, std::memory_order_relaxed);
    last_pc.store(pc, std::memory_order_relaxed);
}

// Busy work until `n` samples have arrived or five seconds have passed.
__attribute__((noinline)) void spin_until(uint64_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    volatile uint64_t x = 0;
    while (samples.load() < n && std::chrono::steady_clock::now() < until) x = x + 1;
}

TEST(PcSampler, SamplesTheStartingThreadInItsImageUntilStopped) {
    samples = 0;
    std::string error;
    ASSERT_TRUE(platform_pc_sampler_start(1000, count_sample, &error)) << error;
    EXPECT_TRUE(platform_pc_sampler_running());
    std::string again;
    EXPECT_FALSE(platform_pc_sampler_start(1000, count_sample, &again)) << "one sampler per process";
    EXPECT_EQ(again, "a sampler already runs");
    spin_until(20);
    platform_pc_sampler_stop();
    EXPECT_FALSE(platform_pc_sampler_running());
    EXPECT_GE(samples.load(), 20u);
    char name[256];
    ASSERT_TRUE(platform_image_name_of(last_pc.load(), name, sizeof name));
    // The spin loop and the clock it reads are in this program or the C++
    // library; the last sample landed in one of the images that hold them.
    EXPECT_TRUE(std::string(name) == "(exe)" || std::string(name).find("libstdc++") == 0 ||
                std::string(name).find("libc.so") == 0 || std::string(name).find("linux-vdso") == 0)
        << name;
    const uint64_t after = samples.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    volatile uint64_t x = 0;
    while (std::chrono::steady_clock::now() < until) x = x + 1;
    EXPECT_EQ(samples.load(), after) << "no sample after the stop";
}

TEST(PcSampler, ImagesAreNamedAndTheProgramIsItsOwn) {
    char name[256];
    EXPECT_NE(platform_image_base(), 0u);
    ASSERT_TRUE(platform_image_name_of(reinterpret_cast<uintptr_t>(&count_sample), name, sizeof name));
    EXPECT_STREQ(name, "(exe)");
    ASSERT_TRUE(platform_image_name_of(reinterpret_cast<uintptr_t>(&getpid), name, sizeof name));
    EXPECT_EQ(std::string(name).rfind("libc.so", 0), 0u) << name;
    EXPECT_FALSE(platform_image_name_of(0, name, sizeof name));
    EXPECT_FALSE(platform_image_name_of(16, name, sizeof name));
    std::string error;
    EXPECT_FALSE(platform_pc_sampler_start(1000, nullptr, &error));
    EXPECT_EQ(error, "no sink");
}

}  // namespace
