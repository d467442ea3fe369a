// The execution engine's wiring leaves what other subsystems installed in
// place: it reads the service defaults it compares against without keeping
// the reset that reading them takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/exec/exec_engine.h"
#include "core/exec/gte_ops.h"
#include "core/exec/precision_track.h"
#include "core/machine/services.h"

namespace {

uint32_t test_gte_op(CpuContext *, uint32_t) { return 7; }
uint32_t test_other_gte_op(CpuContext *, uint32_t) { return 9; }
void test_alu_track(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t) {}

// What the installation must leave as it was; the number of the first
// thing that differs, or 0.
int install_and_compare() {
    core_services_reset_defaults();
    const auto default_alu = core_services.pgxp_cpu_alu;
    for (uint32_t n = 0; n < 64; ++n) core_gte_ops[n] = (n & 1) ? test_gte_op : test_other_gte_op;
    cpu_precision_track = 1;
    core_services.pgxp_cpu_alu = test_alu_track;
    for (int round = 0; round < 2; ++round) {
        exec_engine_install();
        for (uint32_t n = 0; n < 64; ++n)
            if (core_gte_ops[n] != ((n & 1) ? test_gte_op : test_other_gte_op)) return 1;
        if (cpu_precision_track != 1) return 2;
        if (core_services.pgxp_cpu_alu != test_alu_track) return 3;
        // The default it compares against is the default, not what was
        // installed.
        if (exec_service_defaults.pgxp_cpu_alu != default_alu) return 4;
    }
    return 0;
}

// In a process of its own, so that the installation is the first one the
// process makes (as in a program's or a test run's start-up).
TEST(ExecEngineWiringDeathTest, InstallKeepsTheGteEntriesTrackingAndServicesInstalledBeforeIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int r = install_and_compare();
            if (r) std::fprintf(stderr, "difference %d\n", r);
            std::exit(r);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
