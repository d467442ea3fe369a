// The precision-geometry command: switches reach the shadow and its options
// and the reply shows them.
#include <gtest/gtest.h>

#include <string>

#include "core/services.h"
#include "debug/dispatch.h"
#include "debug/tests/support.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

namespace {

std::string run(const std::string &line) {
    dbg_dispatch_line(line.c_str());
    return last_reply();
}

bool has(const std::string &reply, const std::string &member) { return reply.find(member) != std::string::npos; }

class PgxpCommand : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        gpu_set_texture_correction(0);
        pgxp_reset_all();
        ws_reset_all();
        gte_install_services();
    }
};

TEST_F(PgxpCommand, GeometryAndTextureSwitchTheShadow) {
    std::string r = run("{\"cmd\":\"pgxp\",\"id\":7}");
    EXPECT_TRUE(has(r, "{\"id\":7,\"ok\":true,\"enabled\":0,")) << r;
    EXPECT_TRUE(has(r, "\"active\":0,")) << r;

    // Any non-zero value means on.
    r = run("{\"cmd\":\"pgxp\",\"id\":8,\"geometry\":5}");
    EXPECT_EQ(gte_pgxp_enabled(), 1);
    EXPECT_TRUE(has(r, "\"enabled\":1,")) << r;
    EXPECT_TRUE(has(r, "\"active\":1,")) << r;
    EXPECT_TRUE(has(r, "\"suppress\":0,")) << r;

    // Off again: nothing else needs the shadow.
    r = run("{\"cmd\":\"pgxp\",\"id\":9,\"geometry\":0}");
    EXPECT_EQ(gte_pgxp_enabled(), 0);
    EXPECT_TRUE(has(r, "\"enabled\":0,")) << r;

    // Texture correction alone keeps the shadow on, and geometry given
    // alone afterwards leaves it on.
    run("{\"cmd\":\"pgxp\",\"texture\":1}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    r = run("{\"cmd\":\"pgxp\",\"geometry\":0}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_TRUE(has(r, "\"enabled\":1,")) << r;
    run("{\"cmd\":\"pgxp\",\"texture\":0}");
    EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(PgxpCommand, OptionsAndTolerance) {
    struct Row {
        const char *args;
        const char *expect;
    } rows[] = {
        {"\"tolerance\":0.75", "\"tolerance\":0.750,"},
        {"\"tolerance\":\"0.25\"", "\"tolerance\":0.250,"},
        {"\"tolerance\":-1", "\"tolerance\":-1.000,"},
        {"\"tolerance\":.5", "\"tolerance\":0.500,"},
        {"\"tolerance\":\"abc\"", "\"tolerance\":0.500,"},  // not a number: unchanged
        {"\"cpu_mode\":1", "\"cpu_mode\":1,"},
        {"\"cpu_mode\":-1", "\"cpu_mode\":1,"},  // -1 leaves it
        {"\"position_fallback\":0", "\"position_fallback\":0,"},
        {"\"preserve_projection\":3", "\"preserve_projection\":1,"},
        {"\"culling\":1", "\"culling\":1,"},
        {"\"culling\":0", "\"culling\":0,"},
    };
    for (const Row &row : rows) {
        const std::string r = run(std::string("{\"cmd\":\"pgxp\",\"id\":1,") + row.args + "}");
        EXPECT_TRUE(has(r, row.expect)) << row.args << " -> " << r;
        EXPECT_TRUE(has(r, "\"depth_clear_reasons\":{")) << r;
    }
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
}

}  // namespace
