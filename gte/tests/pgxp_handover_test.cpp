// What the projection leaves in the precision shadow besides the position
// (the depth, the position computed again in double precision, the
// homogeneous view floats) and what the draw path hands the renderer per
// triangle from it: screen Z while the renderer's precision features want
// it, and vertices the game saturated at the GPU's x limit moved back out
// into the native-wide margin.
#include <cmath>

#include "gte/tests/precision_fixture.h"
#include "gte/widescreen/ws_projection.h"

namespace {


struct DepthCall {
    int on;
    float z[3];
};
std::vector<DepthCall> g_depth_calls;
void record_depth(int on, float z0, float z1, float z2) { g_depth_calls.push_back({on, {z0, z1, z2}}); }

int g_render_features = 0;
int render_features() { return g_render_features; }

class Handover : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        g_recording_ops.set_precise_depth = record_depth;
        g_depth_calls.clear();
        g_render_features = 0;
        pgxp_set_render_probe(render_features);
        camera(4096);
        pgxp_set_tolerance(1.0f);
    }
    void TearDown() override {
        pgxp_set_render_probe(nullptr);
        ws_set_projection_correction(0);
        PrecisionTest::TearDown();
    }
    uint64_t counter(PgxpCounter c) {
        uint64_t all[PC_COUNT];
        pgxp_counters_copy(all);
        return all[c];
    }
    const PgxpShadowEntry &entry(uint32_t address) {
        const PgxpShadowEntry *e = pgxp_shadow_entry(address, false);
        EXPECT_NE(e, nullptr);
        static PgxpShadowEntry none{};
        return e ? *e : none;
    }
};

// Screen Z reaches the renderer only while one of its precision features is
// on and geometry correction is: every triangle first clears the previous
// one's depths, then sends its own three.
TEST_F(Handover, ScreenZGoesToTheRendererWhileItsPrecisionFeaturesWantIt) {
    const struct {
        int features, geometry;
        size_t calls;  // set_precise_depth calls for one triangle
        bool depths;   // the last one carries the depths
    } rows[] = {{0, 1, 0, false}, {1, 1, 2, true}, {1, 0, 1, false}, {0, 0, 0, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.features) + " features, geometry " + std::to_string(r.geometry));
        g_render_features = r.features;
        gte_set_geometry_correction(r.geometry);
        const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
        project3(v);
        g_depth_calls.clear();
        g_precise_calls.clear();
        send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
        ASSERT_EQ(g_depth_calls.size(), r.calls);
        if (r.calls) {
            EXPECT_EQ(g_depth_calls[0].on, 0) << "cleared first";
        }
        if (r.depths) {
            EXPECT_EQ(g_depth_calls.back().on, 1);
            for (float z : g_depth_calls.back().z)
                EXPECT_FLOAT_EQ(z, 4096.0f) << "the vertices' SZ3";
        }
        ASSERT_EQ(g_precise_calls.size(), 1u);
        EXPECT_EQ(g_precise_calls[0].on, r.geometry);
    }
}

// A triangle whose positions all fell beyond the tolerance still gives its
// depths: the renderer tests it at its integer positions.
TEST_F(Handover, DepthsSurviveATriangleDrawnAtIntegerPositions) {
    g_render_features = 1;
    gte_set_geometry_correction(1);
    pgxp_set_tolerance(0.1f);
    const int v[3][2] = {{806, 4}, {-796, -396}, {-796, 404}};  // fractions 0.75, 0.5
    project3(v);
    send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
    EXPECT_EQ(counter(PC_TRI_NATIVE), 1u);
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].on, 1) << "integer positions sent with the depths";
    EXPECT_EQ(g_precise_calls[0].x[0], 260 << 16);
    ASSERT_FALSE(g_depth_calls.empty());
    EXPECT_EQ(g_depth_calls.back().on, 1);
}

// With the view floats on, each projected vertex keeps x*w, y*w, w and half
// the projection distance; w is the depth, so x*w/w is the exact screen x.
TEST_F(Handover, ProjectedVerticesKeepTheirHomogeneousForm) {
    ws_set_projection_correction(1);
    ASSERT_TRUE(pgxp_floats_enabled());
    ASSERT_TRUE(pgxp_enabled()) << "the correction switches the shadow on";
    const int v[3][2] = {{807, 3}, {-800, -400}, {-800, 400}};
    project3(v);
    store_triangle(kPacket, kFlatTriangle);
    const PgxpShadowEntry &e = entry(kPacket + 4);
    ASSERT_TRUE(e.flags & PGXP_FLOATS);
    EXPECT_FLOAT_EQ(e.view[2], 4096.0f);
    EXPECT_FLOAT_EQ(e.view[3], 256.0f);
    EXPECT_NEAR(e.view[0] / e.view[2], 160.0 + 807.0 * 512 / 4096, 1e-3);
    EXPECT_NEAR(e.view[1] / e.view[2], 120.0 + 3.0 * 512 / 4096, 1e-3);
    // Without the view floats, or for a projection without sf, none are kept.
    ws_set_projection_correction(0);
    gte_set_geometry_correction(1);
    project3(v);
    store_triangle(kPacket, kFlatTriangle);
    EXPECT_FALSE(entry(kPacket + 4).flags & PGXP_FLOATS);
    ws_set_projection_correction(1);
    for (int i = 0; i < 3; i++) {
        gte_write_data(&ctx, 2 * i, pack(v[i][0], v[i][1]));
        gte_write_data(&ctx, 2 * i + 1, 0);
    }
    gte_execute(&ctx, 0x00030, 0);  // RTPT without sf
    store_triangle(kPacket, kFlatTriangle);
    EXPECT_FALSE(entry(kPacket + 4).flags & PGXP_FLOATS);
}

TEST_F(Handover, PreciseProjectionRows) {
    pgxp_set_preserve_projection(1);
    // The sums of a vertex at (807, 3) 4096 ahead, H 0x200, offsets 160, 120.
    const int64_t sx = 807ll << 12, sy = 3ll << 12, sz = 4096ll << 12, far = 16384ll << 12;
    const struct {
        const char *what;
        int64_t sum[3];
        int shift, ir1, ir2;
        uint32_t sz3, hp;
        int32_t num, den;
        int preserve, result;
        int32_t x, y;
    } rows[] = {
        {"plain", {sx, sy, sz}, 12, 807, 3, 4096, 512, 1, 1, 1, 1, (160 << 16) + 807 * 8192, (120 << 16) + 3 * 8192},
        {"squashed 3:4", {sx, sy, sz}, 12, 807, 3, 4096, 512, 3, 4, 1, 1, (160 << 16) + 807 * 6144,
         (120 << 16) + 3 * 8192},
        {"no sf", {sx, sy, sz}, 0, 807, 3, 4096, 512, 1, 1, 1, 0, 0, 0},
        {"depth 4095 sum", {sx, sy, 4095}, 12, 807, 3, 0, 512, 1, 1, 1, 0, 0, 0},
        {"no ratio", {sx, sy, sz}, 12, 807, 3, 4096, 512, 1, 0, 1, 0, 0, 0},
        {"SZ3 differs", {sx, sy, sz}, 12, 807, 3, 4095, 512, 1, 1, 1, 0, 0, 0},
        {"H too large", {sx, sy, sz}, 12, 807, 3, 4096, 8192, 1, 1, 1, 0, 0, 0},
        // IR1 saturated: recomputed from the sum when preserving.
        // IR1 saturated (33000 units, 16384 ahead): recomputed from the sum
        // when preserving.
        {"saturated", {33000ll << 12, sy, far}, 12, 0x7FFF, 3, 16384, 512, 1, 1, 1, 2, (160 << 16) + 33000 * 2048,
         (120 << 16) + 3 * 2048},
        {"saturated, not preserving", {33000ll << 12, sy, far}, 12, 0x7FFF, 3, 16384, 512, 1, 1, 0, 0, 0, 0},
        {"saturation the sum does not explain", {33000ll << 12, sy, far}, 12, 100, 3, 16384, 512, 1, 1, 1, 0, 0, 0},
        // Far off screen: clamped to 4096 pixels.
        {"clamped", {40000ll << 12, sy, sz}, 12, 0x7FFF, 3, 4096, 512, 1, 1, 1, 2, 0x0FFFFFFF, (120 << 16) + 3 * 8192},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        pgxp_set_preserve_projection(r.preserve);
        int32_t x = 0, y = 0;
        EXPECT_EQ(pgxp_precise_projection(r.sum, r.shift, r.ir1, r.ir2, r.sz3, r.hp, 160 << 16, 120 << 16, r.num, r.den,
                                          &x, &y),
                  r.result);
        if (r.result) {
            EXPECT_EQ(x, r.x);
            EXPECT_EQ(y, r.y);
        }
    }
}

TEST_F(Handover, RecomputedPositionsMustAgreeWithTheScreenWord) {
    const uint32_t word = pack(260, 120);
    const struct {
        int preserve;
        int32_t x;
        int ok;
    } rows[] = {
        {0, (260 << 16) + 0xFFFF, 1}, {0, 261 << 16, 0},              // exact: the same whole pixel
        {1, (260 << 16) + 0x4FFFF, 1}, {1, (260 << 16) + 0x50000, 0},  // preserving: a window
        {1, (260 << 16) - 0x3FFFF, 1}, {1, (260 << 16) - 0x40000, 0},
    };
    for (const auto &r : rows) {
        pgxp_set_preserve_projection(r.preserve);
        const uint64_t produced = counter(PC_PPP_PRODUCED), fallback = counter(PC_PPP_WINDOW_FALLBACK);
        EXPECT_EQ(pgxp_projection_consistent(r.x, 120 << 16, word), r.ok) << std::hex << r.x;
        EXPECT_EQ(counter(PC_PPP_PRODUCED) - produced, uint64_t(r.ok));
        EXPECT_EQ(counter(PC_PPP_WINDOW_FALLBACK) - fallback, uint64_t(!r.ok));
    }
}

// A vertex whose IR1 saturated: with preserve projection the shadow holds
// the recomputed x far right of the clamped screen word and its depth
// float.
TEST_F(Handover, PreservedProjectionKeepsASaturatedVertexAndItsDepth) {
    gte_set_geometry_correction(1);
    pgxp_set_preserve_projection(1);
    camera(8192);
    // TRX 0x801 pushes the first vertex to MAC1 0x8800, past IR1's range:
    // 2176 pixels right of the centre.
    const int v[3][2] = {{0x7FFF, 0}, {0, -40}, {0, 40}};
    for (int i = 0; i < 3; i++) {
        gte_write_data(&ctx, 2 * i, pack(v[i][0], v[i][1]));
        gte_write_data(&ctx, 2 * i + 1, 0);
    }
    gte_write_ctrl(&ctx, 5, 0x801);
    gte_execute(&ctx, 0x80030, 0);
    store_triangle(kPacket, kFlatTriangle);
    const PgxpShadowEntry &e = entry(kPacket + 4);
    EXPECT_EQ(int16_t(gte_read_data(&ctx, 12) & 0xFFFF), 1023) << "the screen word is clamped";
    EXPECT_EQ(e.x >> 16, 160 + 2176) << "the shadow is not: recomputed from MAC1";
    EXPECT_TRUE(e.flags & PGXP_DEPTH_FLOAT);
    EXPECT_FLOAT_EQ(pgxp_depth_float(kPacket + 4, gte_read_data(&ctx, 12)), 8192.0f);
}

// In native-wide mode with projection correction, a vertex the game left
// saturated at x = 1023 (or -1024) whose shadow lies past the limit is
// drawn at its shadow position, and counted.
TEST_F(Handover, SaturatedVerticesAreRescuedIntoTheWideMargins) {
    ws_set_full_2d(1);
    ws_configure(16, 9, 0, 0, 2);
    ASSERT_GT(ws_side_margin(), 0);
    ws_set_projection_correction(1);
    camera(1024);
    // Model x of the first vertex (H 0x200 at depth 1024: half a pixel per
    // unit) and of the other two, which keep the triangle inside the GPU's
    // size limit.
    const struct {
        int x, others;
        bool rescued;
        int screen;
    } rows[] = {{2000, 0, true, 1023}, {-2700, -400, true, -1024}, {1724, 0, false, 1022}};
    // Drawn 100 pixels right, so that the triangle at the left limit still
    // reaches the drawing area.
    gp0({0xE5000000u | 100u});
    for (const auto &r : rows) {
        SCOPED_TRACE(r.x);
        const int v[3][2] = {{r.x, 0}, {r.others, -40}, {r.others, 40}};
        project3(v);
        const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
        ASSERT_EQ(int16_t(words[1] & 0xFFFF), r.screen);
        uint64_t before = 0;
        ws_nw_counts(&before);
        g_precise_calls.clear();
        send_packet(kPacket, words);
        uint64_t after = 0;
        EXPECT_EQ(ws_nw_counts(&after), 1);
        ASSERT_EQ(g_precise_calls.size(), 1u);
        if (r.rescued) {
            EXPECT_EQ(after - before, 1u);
            EXPECT_EQ(g_precise_calls[0].on, 1);
            EXPECT_EQ(g_precise_calls[0].x[0] >> 16, 160 + r.x / 2 + 100);
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // Outside native-wide mode nothing is rescued.
    ws_configure(4, 3, 0, 0, 0);
    const int v[3][2] = {{2000, 0}, {0, -40}, {0, 40}};
    project3(v);
    uint64_t before = 0, after = 0;
    ws_nw_counts(&before);
    send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
    ws_nw_counts(&after);
    EXPECT_EQ(after, before);
}

int g_fill_notes = 0;
void count_fill_note(int oversize) { g_fill_notes += oversize; }

// Triangles whose packet words span more than the GPU's drawing limits are
// reported to the renderer's wide recovery count, only while the correction
// draws natively wide.
TEST_F(Handover, OversizeTrianglesAreReportedToTheRendererWhileTheCorrectionDrawsWide) {
    ws_set_full_2d(1);
    ws_configure(16, 9, 0, 0, 2);
    ws_set_projection_renderer({nullptr, nullptr, count_fill_note});
    auto word = [](int x, int y) { return (uint32_t(y) & 0x7FFu) << 16 | (uint32_t(x) & 0x7FFu); };
    const struct {
        const char *what;
        int correction;
        uint32_t w[3];
        int notes;
    } rows[] = {
        {"within both limits", 1, {word(-500, 0), word(523, 0), word(0, 511)}, 0},
        {"1024 wide", 1, {word(-500, 0), word(524, 0), word(0, 10)}, 1},
        {"512 tall", 1, {word(0, -256), word(10, 256), word(20, 0)}, 1},
        {"correction off", 0, {word(-1024, 0), word(1023, 0), word(0, 10)}, 0},
    };
    for (const auto &r : rows) {
        ws_set_projection_correction(r.correction);
        g_fill_notes = 0;
        ws_projection_note_triangle(r.w);
        EXPECT_EQ(g_fill_notes, r.notes) << r.what;
    }
    ws_set_projection_correction(1);
    ws_configure(4, 3, 0, 0, 0);
    g_fill_notes = 0;
    const uint32_t wide[3] = {word(-1024, 0), word(1023, 0), word(0, 10)};
    ws_projection_note_triangle(wide);
    EXPECT_EQ(g_fill_notes, 0) << "outside native-wide mode";
    ws_set_projection_renderer({nullptr, nullptr, nullptr});
}

int g_triangles_drawn = 0;
void count_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    g_triangles_drawn++;
    sw_ops.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

// A plain triangle over the GPU's width limit only because the game clamped
// one vertex's X to 1023 is drawn, from its shadow positions, in native-wide
// mode with projection correction on the OpenGL renderer; anywhere else, or
// when the shadow does not say the vertex lies past the clamp, it is dropped
// as the console drops it.
TEST_F(Handover, TrianglesOversizedOnlyByTheXClampAreDrawnFromTheShadowInNativeWide) {
    ws_set_full_2d(1);
    g_recording_ops.draw_flat_triangle = count_flat_triangle;
    camera(1024);
    const struct {
        const char *what;
        int mode, correction, kind;
        int first_x;  // model x of the clamped vertex (screen 160 + x / 2)
        bool drawn;
    } rows[] = {
        {"native-wide, correction, OpenGL", 2, 1, RB_KIND_OPENGL, 2000, true},
        {"software renderer", 2, 1, RB_KIND_SOFTWARE, 2000, false},
        {"correction off", 2, 0, RB_KIND_OPENGL, 2000, false},
        {"not native-wide", 0, 1, RB_KIND_OPENGL, 2000, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ws_configure(16, 9, 0, 0, r.mode);
        ws_set_projection_correction(r.correction);
        if (r.mode == 2) {
            ASSERT_GT(ws_side_margin(), 0);
        }
        rb_backend_kind_value = r.kind;
        // The other two at screen x -540: 1563 columns from the clamped 1023.
        const int v[3][2] = {{r.first_x, 0}, {-1400, -40}, {-1400, 40}};
        project3(v);
        const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
        ASSERT_EQ(int16_t(words[1] & 0xFFFF), 1023);
        g_triangles_drawn = 0;
        g_precise_calls.clear();
        send_packet(kPacket, words);
        rb_backend_kind_value = RB_KIND_SOFTWARE;
        EXPECT_EQ(g_triangles_drawn, r.drawn ? 1 : 0);
        if (r.drawn) {
            ASSERT_EQ(g_precise_calls.size(), 1u);
            EXPECT_EQ(g_precise_calls[0].on, 1);
            EXPECT_EQ(g_precise_calls[0].x[0] >> 16, 160 + r.first_x / 2) << "drawn where the shadow says";
        }
    }
    // The same packet without its shadow (the words sent from elsewhere).
    ws_configure(16, 9, 0, 0, 2);
    ws_set_projection_correction(1);
    rb_backend_kind_value = RB_KIND_OPENGL;
    const int v[3][2] = {{2000, 0}, {-1400, -40}, {-1400, 40}};
    project3(v);
    const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
    g_triangles_drawn = 0;
    send_packet(kPacket + 0x100, words);
    rb_backend_kind_value = RB_KIND_SOFTWARE;
    EXPECT_EQ(g_triangles_drawn, 0);
}

}  // namespace
