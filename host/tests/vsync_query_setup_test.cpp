// The game file's VSync-wait caller lists reach the core's query model.
#include <gtest/gtest.h>

#include <string>

#include "core/timing_models.h"
#include "host/boot.h"

namespace {

// 0 and repeats are dropped; the two lists are kept apart.
TEST(VsyncQuerySetup, HorizonSitesReachTheCore) {
    vsync_hle_reset();
    host_apply_vsync_query({0x80012340u, 0, 0x80012340u, 0x80015550u}, {0x80020000u});
    char json[1024];
    vsync_hle_stats_json(json, sizeof json);
    const std::string t = json;
    EXPECT_NE(t.find("\"horizon_sites\":2,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"extra_horizon_sites\":1,"), std::string::npos) << t;
    vsync_hle_reset();
}

}  // namespace
