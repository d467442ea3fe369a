// Boots the project's BIOS from the reset vector in the interpreter with a
// guest test program's disc mounted, runs it to its end and reads the
// program's result block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"
#include "tests/support/guest_boot.h"

namespace {

// "disc <path>" lines of the guest manifest, by program name.
std::map<std::string, std::string> guest_discs() {
    std::map<std::string, std::string> out;
    std::ifstream in(guest_boot_binary_dir() + "/content/guest_manifest.txt");
    std::string kind, path;
    while (in >> kind >> path) {
        if (kind != "disc") continue;
        auto slash = path.find_last_of('/');
        std::string name = path.substr(slash + 1);
        name = name.substr(0, name.size() - 4);  // ".cue"
        out[name] = path;
    }
    return out;
}

constexpr uint64_t kCycleBudget = 33868800ull * 20;  // twenty guest seconds

GuestBootRun boot(const std::string &bios, const std::string &disc) {
    return guest_boot_run(bios, disc, kCycleBudget);
}

// The demo plays one attract run, then ends (its attract mode loops unless
// asked for one run).
GuestBootRun boot_program(const std::string &bios, const std::string &name, const std::string &disc) {
    return guest_boot_run(bios, disc, kCycleBudget, name == "demo" ? guest_boot_demo_single_pass : nullptr);
}

class ExecBoot : public ::testing::TestWithParam<const char *> {};

TEST_P(ExecBoot, TestProgramReportsAPassingResultBlock) {
    std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    auto discs = guest_discs();
    auto it = discs.find(GetParam());
    if (!std::ifstream(bios).good() || it == discs.end()) GTEST_SKIP() << "guest content not built";
    GuestBootRun r = boot_program(bios, GetParam(), it->second);
    std::printf("%s: %llu guest cycles, %llu instructions interpreted\n", GetParam(),
                (unsigned long long)r.cycles, (unsigned long long)r.interp_insns);
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC) << "the program never started";
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE) << "the program did not finish";
    EXPECT_EQ(r.block.failures, 0u) << "first failing check " << r.block.first_failure << ": observed 0x"
                                    << std::hex << r.block.failed_observed << ", expected 0x"
                                    << r.block.failed_expected;
    EXPECT_EQ(r.block.tests, r.block.expected_tests);
    EXPECT_GT(r.block.tests, 0u);
}

// The threads program switches threads from an interrupt callback: by
// default the switch waits for the next safe point; with deferral off it is
// handed to the scheduler at once.
TEST(ExecBootThreads, HandlerSwitchImmediateAndDeferred) {
    std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    auto discs = guest_discs();
    auto it = discs.find("threads");
    if (!std::ifstream(bios).good() || it == discs.end()) GTEST_SKIP() << "guest content not built";
    for (const char *defer : {"1", "0"}) {
        setenv("PSX_DEFER_SWITCH", defer, 1);
        GuestBootRun r = boot(bios, it->second);
        uint64_t immediate = 0, deferred = 0;
        irq_handler_switch_counts(&immediate, &deferred);
        EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE) << "defer=" << defer;
        EXPECT_EQ(r.block.failures, 0u) << "defer=" << defer;
        if (defer[0] == '1') {
            EXPECT_GE(deferred, 1u);
            EXPECT_EQ(immediate, 0u);
        } else {
            EXPECT_GE(immediate, 1u);
            EXPECT_EQ(deferred, 0u);
        }
    }
    unsetenv("PSX_DEFER_SWITCH");
}

INSTANTIATE_TEST_SUITE_P(Programs, ExecBoot,
                         ::testing::Values("cpu_alu", "cpu_branch", "cpu_loadstore", "cpu_muldiv", "cop0", "events", "event_calls",
                                           "threads", "dma", "cdrom", "selfmod", "multientry", "overlay", "mdec", "movie", "movie_xa", "cdda", "xa",
                                           "demo"));

}  // namespace
