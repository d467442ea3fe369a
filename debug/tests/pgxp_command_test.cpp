// The precision-geometry command: switches reach the shadow and its options
// and the reply shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/tests/support.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

namespace {

// Sends the precision-geometry commands and checks them twice, in the reply text and through the
// functions of the shadow itself. The first group of tests covers the switches and options. The
// second projects a real triangle, stores it, and reads it back through the rings, slots and
// counters. All of this is global state that one reset puts back around each test, and the shadow
// has to be switched on before the projection or the rings stay empty.
bool has(const std::string &reply, const std::string &member) { return reply.find(member) != std::string::npos; }

// The diagnostics fixture below inherits this reset, which is why its tests can count on sequence
// numbers and counters that start at 0.
class PgxpCommand : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        gpu_set_texture_correction(0);
        pgxp_reset_all();
        ws_reset_all();
        gte_projection_reset();
        gte_install_services();
    }
};

TEST_F(PgxpCommand, GeometryAndTextureSwitchTheShadow) {
    std::string r = dispatch_reply("{\"cmd\":\"pgxp\",\"id\":7}");
    EXPECT_TRUE(has(r, "{\"id\":7,\"ok\":true,\"enabled\":0,")) << r;
    EXPECT_TRUE(has(r, "\"active\":0,")) << r;

    // Any non-zero value means on.
    r = dispatch_reply("{\"cmd\":\"pgxp\",\"id\":8,\"geometry\":5}");
    // The 5 is stored as 1, so code that compares the switch with 1 works for any non-zero
    // request.
    EXPECT_EQ(gte_pgxp_enabled(), 1);
    EXPECT_TRUE(has(r, "\"enabled\":1,")) << r;
    EXPECT_TRUE(has(r, "\"active\":1,")) << r;
    EXPECT_TRUE(has(r, "\"suppress\":0,")) << r;

    // Off again: nothing else needs the shadow.
    r = dispatch_reply("{\"cmd\":\"pgxp\",\"id\":9,\"geometry\":0}");
    EXPECT_EQ(gte_pgxp_enabled(), 0);
    EXPECT_TRUE(has(r, "\"enabled\":0,")) << r;

    // Texture correction alone keeps the shadow on, and geometry given
    // alone afterwards leaves it on.
    dispatch_reply("{\"cmd\":\"pgxp\",\"texture\":1}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    // Geometry is off now, yet the reply says enabled because texture correction still needs the
    // shadow. Only when both are off, below, does it go off.
    r = dispatch_reply("{\"cmd\":\"pgxp\",\"geometry\":0}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_TRUE(has(r, "\"enabled\":1,")) << r;
    dispatch_reply("{\"cmd\":\"pgxp\",\"texture\":0}");
    EXPECT_EQ(pgxp_enabled(), 0);
}

// The rows share state and must keep their order. The "abc" row expects the 0.500 that the row
// before it set, and the cpu_mode row with -1 expects the earlier 1. Numbers are accepted as
// strings and without a leading zero, and a switch given as 3 is shown as 1.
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
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"pgxp\",\"id\":1,") + row.args + "}");
        EXPECT_TRUE(has(r, row.expect)) << row.args << " -> " << r;
        EXPECT_TRUE(has(r, "\"depth_clear_reasons\":{")) << r;
    }
    // These are the values left by the last row that changed each option, read past the command.
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
}

}  // namespace

namespace {

// A projected triangle stored by SWC2 into a packet at 0x80100004..0C.
class PgxpDiagnostics : public PgxpCommand {
protected:
    void project_and_store() {
        std::memset(&ctx, 0, sizeof ctx);
        // Control registers 0, 2 and 4 hold the diagonal of the rotation matrix, where 0x1000 is
        // 1.0, so the vertices are not turned. Register 7 moves them to depth 4096, 24 and 25 put
        // the screen centre at (160,120) in 16.16, and 26 is the projection distance 512. The
        // first vertex lands at x = 160 + 804 * 512 / 4096 = 260.5.
        gte_write_ctrl(&ctx, 0, 0x1000);
        gte_write_ctrl(&ctx, 2, 0x1000);
        gte_write_ctrl(&ctx, 4, 0x1000);
        gte_write_ctrl(&ctx, 7, 4096);
        gte_write_ctrl(&ctx, 24, 160u << 16);
        gte_write_ctrl(&ctx, 25, 120u << 16);
        gte_write_ctrl(&ctx, 26, 0x200);
        // Each word packs y in the high half and x in the low half as signed 16-bit numbers:
        // 0xFE70 is -400 and 0xFCE0 is -800.
        const uint32_t v[3] = {804u, 0xFE70FCE0u, 0x0190FCE0u};  // (804,0) (-800,-400) (-800,400)
        for (int i = 0; i < 3; i++) {
            gte_write_data(&ctx, 2 * i, v[i]);
            gte_write_data(&ctx, 2 * i + 1, 0);
        }
        // RTPT projects all three vertices at once and leaves the packed screen points in data
        // registers 12 to 14.
        gte_execute(&ctx, 0x80030, 0);
        for (int i = 0; i < 3; i++) {
            // The packed words are kept because the tests later need the exact value that was
            // stored.
            words[i] = gte_read_data(&ctx, 12 + i);
            gte_sxy_store_hook(0x80100004u + 4u * uint32_t(i), 12 + i);
        }
    }
    CpuContext ctx;
    uint32_t words[3];
};

// This must hold even when an earlier test in the same process has switched the shadow on, so it
// also shows that the reset gives the store ring up.
TEST_F(PgxpDiagnostics, StoreRingNeedsTheEngineArmedFirst) {
    const std::string r = dispatch_reply("{\"cmd\":\"pgxp_store_ring\",\"id\":3}");
    EXPECT_TRUE(has(r, "pgxp store ring not allocated (engine never armed)")) << r;
    // The miss ring, in contrast, answers with an empty list when nothing was armed.
    EXPECT_TRUE(has(dispatch_reply("{\"cmd\":\"pgxp_miss_ring\",\"id\":4}"), "\"total\":0,\"entries\":[]"));
}

TEST_F(PgxpDiagnostics, RingsSlotsAndCountersReadBack) {
    dispatch_reply("{\"cmd\":\"pgxp\",\"geometry\":1}");
    project_and_store();

    // The stores went to 0x80100004, 08 and 0C. The range drops the first, so two are listed from
    // sequence 1 on, while the total still counts three.
    std::string r = dispatch_reply("{\"cmd\":\"pgxp_store_ring\",\"id\":5,\"addr_lo\":\"0x80100008\",\"addr_hi\":\"0x80100010\"}");
    EXPECT_TRUE(has(r, "\"total\":3,\"count\":2,\"stores\":[{\"seq\":1,")) << r;
    EXPECT_TRUE(has(r, "\"a\":\"0x8010000C\"")) << r;
    // 0x3A is the SWC2 opcode. Register 13 is the second vertex, at x = 160 - 800 * 512 / 4096 =
    // 60, and 60 * 65536 is 3932160.
    EXPECT_TRUE(has(r, "\"op\":\"0x3A\",\"reg\":13,\"src_live\":1,\"src_flags\":7,\"dst_flags\":7,\"x16\":3932160"))
        << r;

    // The first slot of the packet holds the projected x 260.5 and depth 4096.
    r = dispatch_reply("{\"cmd\":\"pgxp_shadow\",\"id\":6,\"addr\":\"0x80100004\",\"count\":2}");
    char want[160];
    // 260.5 in 16.16 is 260 * 65536 + 32768. The half pixel exists just in the shadow, as the
    // packed word has whole pixels.
    std::snprintf(want, sizeof want, "{\"key\":\"0x80100004\",\"live\":1,\"value\":\"0x%08X\",\"flags\":7,\"x16\":%d,",
                  words[0], (260 << 16) + 0x8000);
    EXPECT_TRUE(has(r, want)) << r;
    EXPECT_TRUE(has(r, "\"key\":\"0x80100008\"")) << r;
    // GTE registers stop after the last one of the space.
    r = dispatch_reply("{\"cmd\":\"pgxp_shadow\",\"space\":\"gte\",\"index\":30,\"count\":8}");
    EXPECT_TRUE(has(r, "\"key\":\"0x0000001F\"")) << r;
    EXPECT_FALSE(has(r, "\"key\":\"0x00000020\"")) << r;

    // Two failing lookups, oldest first, with their reasons.
    int32_t x, y;
    uint16_t z;
    // The address was stored to, but with another word, so the lookup fails as a mismatch. The
    // next one asks for an address that no store touched.
    pgxp_lookup(0x80100004u, words[0] + 1, &x, &y, &z);
    pgxp_lookup(0x80100200u, 5, &x, &y, &z);
    // A negative count lists nothing but still gives the total.
    r = dispatch_reply("{\"cmd\":\"pgxp_miss_ring\",\"id\":7,\"count\":-5}");
    EXPECT_TRUE(has(r, "\"total\":2,\"entries\":[]")) << r;
    r = dispatch_reply("{\"cmd\":\"pgxp_miss_ring\",\"id\":7}");
    EXPECT_TRUE(has(r, "\"total\":2,\"entries\":[{\"seq\":0,\"addr\":\"0x80100004\"")) << r;
    EXPECT_TRUE(has(r, "\"reason\":\"mismatch\"},{\"seq\":1,\"addr\":\"0x80100200\"")) << r;
    EXPECT_TRUE(has(r, "\"reason\":\"untracked\"}]}")) << r;

    r = dispatch_reply("{\"cmd\":\"geom_correction\",\"id\":8}");
    EXPECT_TRUE(has(r, "{\"id\":8,\"ok\":true,\"geometry_correction\":1,")) << r;
    EXPECT_TRUE(has(r, "\"produced\":3,\"swc2_stores\":3,")) << r;
    // These counters reflect the two failed lookups above, so a lookup added before this point
    // changes the expected text.
    EXPECT_TRUE(has(r, "\"word\":{\"lookups\":2,\"hit\":0,\"untracked\":1,\"mismatch\":1,\"partial\":0,\"no_z\":0}}}"))
        << r;

    // The triangle was projected and stored but never drawn, so the triangle ring is still empty.
    r = dispatch_reply("{\"cmd\":\"pgxp_tri_ring\",\"id\":9,\"x1\":5}");
    EXPECT_TRUE(has(r, "{\"id\":9,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}")) << r;
}

}  // namespace
