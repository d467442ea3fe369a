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
#include "core/bios_sched.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/exec_engine.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/nested_run.h"
#include "core/services.h"
#include "core/timers.h"
#include "core/timing_models.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"

namespace {

std::string binary_dir() {
    const char *d = std::getenv("QV_BINARY_DIR");
    return d ? d : ".";
}

// "disc <path>" lines of the guest manifest, by program name.
std::map<std::string, std::string> guest_discs() {
    std::map<std::string, std::string> out;
    std::ifstream in(binary_dir() + "/content/guest_manifest.txt");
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
uint64_t budget_end;

bool program_done() {
    return mem_raw_read32(QV_RESULT_ADDR + QV_RESULT_OFF_MAGIC) == QV_RESULT_MAGIC &&
           mem_raw_read32(QV_RESULT_ADDR + QV_RESULT_OFF_STATE) == QV_RESULT_STATE_DONE;
}

// Checked at every dispatched address: the run stops at the first dispatch
// after the program finished, before any other thread can run on.
int stop_when_done(uint32_t) {
    if (program_done()) hle_request_stop();
    return 0;
}

void budget_hook(uint64_t now, uint32_t, uint32_t) {
    if (program_done() || now >= budget_end) hle_request_stop();
}

struct BootResult {
    QvResultBlock block;
    uint64_t cycles;
    uint64_t insns;
};

BootResult boot(const std::string &bios, const std::string &disc) {
    static CpuContext ctx;
    core_services_reset_defaults();
    cdrom_install_services();
    gpu_install_services();
    core_services.mod_plan_apply = stop_when_done;
    mem_load_bios(bios.c_str());
    cpu_timing_reset();
    gpu_reset(1);
    dma_reset();
    tmr_reset();
    irq_reset();
    cpu_event_step_init();
    cdrom_init(disc.c_str());
    exec_engine_reset();
    cpu_context_reset(&ctx);
    cpu_icache_reset();
    cpu_context_publish(&ctx);
    budget_end = kCycleBudget;
    cpu_sample_period = 1 << 20;
    cpu_sample_hook = budget_hook;
    cpu_next_sample_cycle = 0;
    hle_clear_stop();
    uint64_t insns = interp_insn_count;
    hle_scheduler_run(&ctx);
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
    BootResult r{};
    for (uint32_t i = 0; i < QV_RESULT_SIZE / 4; i++)
        reinterpret_cast<uint32_t *>(&r.block)[i] = mem_raw_read32(QV_RESULT_ADDR + 4 * i);
    r.cycles = cpu_cycles_now();
    r.insns = interp_insn_count - insns;
    cdrom_init(nullptr);
    cpu_context_publish(nullptr);
    return r;
}

class ExecBoot : public ::testing::TestWithParam<const char *> {};

TEST_P(ExecBoot, TestProgramReportsAPassingResultBlock) {
    std::string bios = binary_dir() + "/bin/bios/quorvanix.bin";
    auto discs = guest_discs();
    auto it = discs.find(GetParam());
    if (!std::ifstream(bios).good() || it == discs.end()) GTEST_SKIP() << "guest content not built";
    BootResult r = boot(bios, it->second);
    std::printf("%s: %llu guest cycles, %llu instructions interpreted\n", GetParam(),
                (unsigned long long)r.cycles, (unsigned long long)r.insns);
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
    std::string bios = binary_dir() + "/bin/bios/quorvanix.bin";
    auto discs = guest_discs();
    auto it = discs.find("threads");
    if (!std::ifstream(bios).good() || it == discs.end()) GTEST_SKIP() << "guest content not built";
    for (const char *defer : {"1", "0"}) {
        setenv("PSX_DEFER_SWITCH", defer, 1);
        BootResult r = boot(bios, it->second);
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
                         ::testing::Values("cpu_alu", "cpu_branch", "cpu_loadstore", "cpu_muldiv", "cop0", "events",
                                           "threads", "dma", "selfmod", "multientry", "overlay", "demo"));

}  // namespace
