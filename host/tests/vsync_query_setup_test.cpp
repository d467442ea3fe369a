// The game file's VSync-wait routine and caller lists reach the core's
// query model.
#include <gtest/gtest.h>

#include <string>

#include "config/game_config.h"
#include "core/machine/cpu_context.h"
#include "core/machine/timing_models.h"
#include "host/boot.h"

namespace {

// 0 and repeats are dropped; the two lists are kept apart.
TEST(VsyncQuerySetup, HorizonSitesReachTheCore) {
    vsync_hle_reset();
    host_apply_vsync_query(VsyncQueryConfig{}, {0x80012340u, 0, 0x80012340u, 0x80015550u}, {0x80020000u});
    char json[1024];
    vsync_hle_stats_json(json, sizeof json);
    const std::string t = json;
    EXPECT_NE(t.find("\"horizon_sites\":2,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"extra_horizon_sites\":1,"), std::string::npos) << t;
    vsync_hle_reset();
}

// The configured routine is the one the core answers: a call to it is
// counted (and falls back here, as the guest asks for a mode the model does
// not take); a call elsewhere is not.
TEST(VsyncQuerySetup, TheConfiguredRoutineIsTheOneTheCoreAnswers) {
    vsync_hle_reset();
    VsyncQueryConfig q;
    q.func = 0x80041230u;
    q.counter_addr = 0x800A0000u;
    q.gpustat_ptr_addr = 0x800A0004u;
    q.timer1_ptr_addr = 0x800A0008u;
    q.timer1_cache_addr = 0x800A000Cu;
    host_apply_vsync_query(q, {}, {});
    EXPECT_EQ(vsync_query_config.routine, 0x80041230u);
    EXPECT_EQ(vsync_query_config.timer1_cache_addr, 0x800A000Cu);
    CpuContext ctx{};
    ctx.gpr[4] = 0;  // not the -1 query the model answers
    EXPECT_EQ(vsync_hle_check(&ctx, 0x80041000u), 0);
    EXPECT_EQ(vsync_hle_stats.calls, 0u);
    EXPECT_EQ(vsync_hle_check(&ctx, 0x80041230u), 0);
    EXPECT_EQ(vsync_hle_stats.calls, 1u);
    EXPECT_EQ(vsync_hle_stats.fallback_mode, 1u);
    vsync_hle_reset();
}

}  // namespace
