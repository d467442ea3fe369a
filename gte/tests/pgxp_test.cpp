// The precision shadow end to end: positions the projection produced reach
// the renderer through the GPU with their sub-pixel part, stale or foreign
// words fall back to integers, depth weights follow the vertices' depths,
// and precise NCLIP keeps a thin triangle the integer NCLIP culls.
#include <cmath>
#include <map>
#include <string>

#include "gte/engine/gte_events.h"
#include "gte/tests/precision_fixture.h"
#include "gte/widescreen/ws_projection.h"

namespace {


class Precision : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        camera(4096);  // 1/8 pixel per model unit
        gte_set_geometry_correction(1);
        pgxp_set_tolerance(1.0f);
    }
    uint64_t counter(PgxpCounter c) {
        uint64_t all[PC_COUNT];
        pgxp_counters_copy(all);
        return all[c];
    }
};

TEST_F(Precision, SlowlyMovingVertexReachesTheRendererWithItsSubPixelPosition) {
    ASSERT_TRUE(pgxp_enabled());
    int previous_precise = 0;
    int integer_changes = 0, previous_integer = 0;
    for (int step = 0; step < 16; step++) {
        const int v[3][2] = {{800 + step, 0}, {-800, -400}, {-800, 400}};
        project3(v);
        const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
        g_precise_calls.clear();
        send_packet(kPacket, words);
        ASSERT_EQ(g_precise_calls.size(), 1u) << "step " << step;
        const PreciseCall &c = g_precise_calls[0];
        ASSERT_EQ(c.on, 1) << "step " << step;
        // 260 + step/8 pixels in 16.16: the exact projection.
        EXPECT_EQ(c.x[0], (260 << 16) + step * 8192) << "step " << step;
        EXPECT_EQ(c.y[0], 120 << 16);
        EXPECT_EQ(c.x[1], 60 << 16);
        EXPECT_EQ(c.y[2], 170 << 16);
        const int integer_x = int16_t(words[1] & 0xFFFF);
        EXPECT_EQ(integer_x, 260 + step / 8);
        if (step > 0) {
            EXPECT_EQ(c.x[0] - previous_precise, 8192) << "precise x must move every step";
            integer_changes += integer_x != previous_integer;
        }
        previous_precise = c.x[0];
        previous_integer = integer_x;
    }
    // The whole-pixel position moved once in 16 steps; the precise one every step.
    EXPECT_EQ(integer_changes, 1);
    EXPECT_EQ(counter(PC_TRI_PRECISE), 16u);
}

TEST_F(Precision, DrawingOffsetIsCarriedOverToThePrecisePositions) {
    gp0({0xE5000000u | 5u << 11 | 10u});
    const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
    project3(v);
    send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].x[0], (270 << 16) + 4 * 8192);
    EXPECT_EQ(g_precise_calls[0].y[0], 125 << 16);
}

// Positions wrap at 32 bits: a drawing position far from the packet's own
// coordinate, or a wrapped packet half against a shadow near the clamp
// limit, must give the wrapped sum (the sanitizer build traps a signed
// overflow here).
TEST_F(Precision, FarOffsetsAndWrappedHalvesAddWithoutOverflow) {
    const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};  // x 260.5
    project3(v);
    send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
    ASSERT_EQ(g_precise_calls.size(), 1u);
    ASSERT_EQ(g_precise_calls[0].x[0], (260 << 16) + 0x8000);
    g_precise_calls.clear();
    // The GPU asks again for the same packet with x drawn 0x7FFF pixels
    // further right: 0x7FFF0000 + 260.5 pixels passes the 32-bit limit.
    const int xs[3] = {260 + 0x7FFF, 60, 60}, ys[3] = {120, 70, 170};
    pgxp_correct_triangle(1, 2, 3, xs, ys);
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].on, 1);
    EXPECT_EQ(uint32_t(g_precise_calls[0].x[0]), 0x7FFF0000u + ((260u << 16) + 0x8000u));
    EXPECT_EQ(g_precise_calls[0].y[0], 120 << 16);

    // A packet half 0x8001 is read by the GPU as x = 1 but means -32767:
    // the shadow (at the clamp limit -0x1000 pixels) moves by +32768 pixels,
    // which wraps, and the result is rejected as inconsistent.
    const uint32_t word = 0x0010'8001u, address = kPacket + 0x100;
    PgxpShadowEntry *e = pgxp_shadow_entry(address);
    ASSERT_NE(e, nullptr);
    *e = PgxpShadowEntry{};
    e->x = -0x10000000;
    e->y = 16 << 16;
    e->z = 100;
    e->flags = PGXP_X | PGXP_Y | PGXP_Z;
    e->value = word;
    e->generation = pgxp_generation();
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_vertex_precise(address, word, 1, 16, &x16, &y16, &z), 0);
    EXPECT_EQ(x16, 1 << 16) << "the integer position stands";
    EXPECT_EQ(counter(PC_TRUNC_REJECT), 1u);
}

struct FallbackCase {
    const char *what;
    int change;  // 0 none, 1 word rewritten by the game, 2 shadow reset, 3 correction off, 4 no source address
    int on;
    int tri_mixed, tri_native;
};

TEST_F(Precision, VerticesWithoutAMatchingShadowFallBackToIntegers) {
    const FallbackCase cases[] = {
        {"untouched", 0, 1, 0, 0},
        {"first word rewritten", 1, 1, 1, 0},
        {"shadow reset", 2, 0, 0, 1},
        {"correction off", 3, 0, 0, 0},
        {"packet written through the port", 4, 0, 0, 1},
    };
    for (const FallbackCase &k : cases) {
        SetUp();
        pgxp_set_position_fallback(0);  // the shadow alone (the screen table has a test of its own)
        const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
        project3(v);
        std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
        if (k.change == 1) words[1] += 1;  // one pixel right: not the projected word any more
        if (k.change == 2) pgxp_reset();
        if (k.change == 3) gte_set_geometry_correction(0);
        g_precise_calls.clear();
        if (k.change == 4) {
            for (uint32_t w : words) gpu_gp0_write(w);
        } else {
            send_packet(kPacket, words);
        }
        ASSERT_EQ(g_precise_calls.size(), 1u) << k.what;
        const PreciseCall &c = g_precise_calls[0];
        EXPECT_EQ(c.on, k.on) << k.what;
        if (k.change == 1) {
            EXPECT_EQ(c.x[0], 261 << 16) << "the rewritten vertex is drawn where its word says";
            EXPECT_EQ(c.x[1], 60 << 16);
        }
        EXPECT_EQ(counter(PC_TRI_MIXED), uint64_t(k.tri_mixed)) << k.what;
        EXPECT_EQ(counter(PC_TRI_NATIVE), uint64_t(k.tri_native)) << k.what;
        if (k.change == 1) {
            EXPECT_EQ(counter(PC_VALUE_MISMATCH), 1u);
        }
    }
}

// Without a configured tolerance every fraction a screen word can leave
// (its floor: [0, 1) of a pixel) is kept, so a vertex moving past the half
// pixel does not jump back to its whole pixel; an explicit half pixel keeps
// its old meaning.
TEST_F(Precision, DefaultToleranceKeepsEveryFractionOfASlowlyMovingVertex) {
    pgxp_reset_all();
    gte_install_services();
    PgxpOptionInput in{};
    in.geometry = true;
    int env[3];
    pgxp_load_options(in, env);
    ASSERT_FLOAT_EQ(pgxp_tolerance(), 1.0f);
    for (int step = 0; step < 16; step++) {
        const int v[3][2] = {{800 + step, 0}, {-800, -400}, {-800, 400}};  // x 260 + step/8
        project3(v);
        g_precise_calls.clear();
        send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
        ASSERT_EQ(g_precise_calls.size(), 1u) << "step " << step;
        EXPECT_EQ(g_precise_calls[0].x[0], (260 << 16) + step * 8192) << "step " << step;
    }
    EXPECT_EQ(counter(PC_TOLERANCE_REJECT), 0u);
    EXPECT_EQ(counter(PC_TRI_PRECISE), 16u);
    // Precise NCLIP takes the same test: a vertex at 260.875 still counts.
    const int v[3][2] = {{807, 0}, {-800, -400}, {-800, 400}};
    project3(v);
    const uint32_t sxy[3] = {gte_read_data(&ctx, 12), gte_read_data(&ctx, 13), gte_read_data(&ctx, 14)};
    int64_t area = 0;
    EXPECT_EQ(pgxp_precise_nclip(sxy, &area), 1);

    in.has_tolerance = true;
    in.tolerance = 0.5f;
    pgxp_load_options(in, env);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(pgxp_tolerance_test((100 << 16) + 0xB333, 50 << 16, 100, 50, 100u | 50u << 16, 0), 2)
        << "100.7 against 100 on an exact axis";
    EXPECT_EQ(pgxp_precise_nclip(sxy, &area), 0);
}

TEST_F(Precision, HalfPixelToleranceRejectsAFractionAboveHalfAPixelButKeepsTheDepth) {
    pgxp_set_tolerance(0.5f);
    const int v[3][2] = {{807, 0}, {-800, -400}, {-800, 400}};  // x 260.875
    project3(v);
    send_packet(kPacket, store_triangle(kPacket, kFlatTriangle));
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].on, 1);
    EXPECT_EQ(g_precise_calls[0].x[0], 260 << 16) << "beyond tolerance: the integer position";
    EXPECT_EQ(counter(PC_TOLERANCE_REJECT), 1u);
    EXPECT_EQ(counter(PC_DEPTH_ONLY), 1u);
    EXPECT_EQ(counter(PC_TRI_MIXED), 1u);
}

TEST_F(Precision, ToleranceTestRows) {
    struct Row {
        int32_t x16;
        int x;
        uint16_t flags;
        float tolerance;
        int preserve;
        int expected;
    } rows[] = {
        {(100 << 16) + 0x8000, 100, 0, 0.5f, 0, 0},       // exactly half a pixel
        {(100 << 16) + 0xB333, 100, 0, 0.5f, 0, 2},       // 100.7, exact axis: beyond tolerance
        {(100 << 16) + 0xB333, 100, PGXP_X_LOOSE, 0.5f, 0, 0},  // loose axis: inside [0, 1]
        {(102 << 16) + 0x8000, 100, 0, 0.5f, 0, 1},       // 102.5 for 100: inconsistent
        {(102 << 16) + 0x8000, 100, 0, 5.0f, 1, 0},       // within the preserved window
        {(100 << 16) + 0xF000, 100, 0, -1.0f, 0, 0},      // negative tolerance accepts
    };
    for (const Row &r : rows) {
        pgxp_set_tolerance(r.tolerance);
        pgxp_set_preserve_projection(r.preserve);
        uint32_t word = uint32_t(r.x & 0xFFFF) | 50u << 16;
        EXPECT_EQ(pgxp_tolerance_test(r.x16, 50 << 16, r.x, 50, word, r.flags), r.expected)
            << std::hex << "x16 0x" << r.x16 << " flags " << r.flags;
    }
}

TEST_F(Precision, PerspectiveWeightsFollowTheVertexDepths) {
    pgxp_reset_all();
    gte_install_services();
    PgxpOptionInput in{};
    in.geometry = true;
    in.perspective = true;
    int env[3];
    PgxpOptionResult r = pgxp_load_options(in, env);
    ASSERT_EQ(r.perspective, 1);
    // Depths 100, 200 and 400: the translation gives the depth, the points
    // stand apart in x.
    gte_write_ctrl(&ctx, 0, 0x1000);
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, 0x40);
    gte_write_ctrl(&ctx, 7, 0);  // no translation: the points' own z are their depths
    const int depth[3] = {100, 200, 400};
    const int vx[3] = {0, 100, 0}, vy[3] = {0, 0, 100};
    for (int i = 0; i < 3; i++) {
        gte_write_data(&ctx, 2 * i, pack(vx[i], vy[i]));
        gte_write_data(&ctx, 2 * i + 1, uint32_t(depth[i]));
    }
    gte_execute(&ctx, 0x80030, 0);
    // A textured triangle: command, xy0, uv0+clut, xy1, uv1+page, xy2, uv2.
    std::vector<uint32_t> words{0x24808080u};
    for (int i = 0; i < 3; i++) {
        words.push_back(gte_read_data(&ctx, 12 + i));
        gte_sxy_store_hook(kPacket + 4 * uint32_t(1 + 2 * i), 12 + i);
        words.push_back(i == 1 ? 0x00200000u : 0);
    }
    send_packet(kPacket, words);
    ASSERT_EQ(g_weight_calls.size(), 1u);
    EXPECT_FLOAT_EQ(g_weight_calls[0][0], 1.0f);
    EXPECT_FLOAT_EQ(g_weight_calls[0][1], 0.5f);
    EXPECT_FLOAT_EQ(g_weight_calls[0][2], 0.25f);
}

// The GPU's textured-quad rectangle shortcut against corners the GTE
// placed at sub-pixel positions (59.625..260.625 by 69.625..170.625, whole
// pixels 59..260 by 69..170, texels 1:1).
namespace {
struct QuadDraws {
    int rects = 0, triangles = 0;
    int rect[4] = {};
} g_quad;
void count_rect(int x, int y, int w, int h, int, int, int, int, int) {
    g_quad.rects++;
    g_quad.rect[0] = x, g_quad.rect[1] = y, g_quad.rect[2] = w, g_quad.rect[3] = h;
}
void count_triangle(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) { g_quad.triangles++; }
}  // namespace

TEST_F(Precision, TexturedQuadWithPreciseCornersLeavesTheRectangleShortcut) {
    struct Case {
        const char *what;
        int change;  // 0 none, 1 one corner's shadow gone, 2 precision off
        int rects, triangles;
        uint64_t bypass, partial;
    } cases[] = {
        {"all four corners precise", 0, 0, 2, 1, 0},
        {"three corners precise", 1, 1, 0, 0, 1},
        {"precision off", 2, 1, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SetUp();
        g_recording_ops.draw_textured_rect = count_rect;
        g_recording_ops.draw_textured_triangle = count_triangle;
        g_quad = QuadDraws{};
        const int v[3][2] = {{-803, -403}, {805, -403}, {-803, 405}};
        project3(v);
        // Raw texture (no dithering question), corners in words 1, 3, 5, 7.
        std::vector<uint32_t> words{0x2D808080u};
        const uint32_t uv[4] = {0, 201, 101u << 8, 201 | 101u << 8};
        for (int i = 0; i < 3; i++) {
            words.push_back(gte_read_data(&ctx, 12 + i));
            gte_sxy_store_hook(kPacket + 4 * uint32_t(1 + 2 * i), 12 + i);
            words.push_back(uv[i]);
        }
        gte_write_data(&ctx, 0, pack(805, 405));
        gte_write_data(&ctx, 1, 0);
        gte_execute(&ctx, 0x80001, 0);  // RTPS of the fourth corner
        words.push_back(gte_read_data(&ctx, 14));
        gte_sxy_store_hook(kPacket + 28, 14);
        words.push_back(uv[3]);
        if (k.change == 1) pgxp_store_invalidate(kPacket + 28);
        if (k.change == 2) gte_set_geometry_correction(0);
        g_precise_calls.clear();
        send_packet(kPacket, words);
        EXPECT_EQ(g_quad.rects, k.rects) << k.what;
        EXPECT_EQ(g_quad.triangles, k.triangles) << k.what;
        EXPECT_EQ(counter(PC_RECT_BYPASS), k.bypass) << k.what;
        EXPECT_EQ(counter(PC_RECT_PARTIAL), k.partial) << k.what;
        if (k.rects) {
            EXPECT_EQ(g_quad.rect[0], 59) << k.what;
            EXPECT_EQ(g_quad.rect[1], 69) << k.what;
            EXPECT_EQ(g_quad.rect[2], 201) << k.what;
            EXPECT_EQ(g_quad.rect[3], 101) << k.what;
            EXPECT_TRUE(g_precise_calls.empty()) << k.what;
        }
        if (k.triangles) {
            const int lo_x = (59 << 16) + 0xA000, hi_x = (260 << 16) + 0xA000;
            const int lo_y = (69 << 16) + 0xA000, hi_y = (170 << 16) + 0xA000;
            ASSERT_EQ(g_precise_calls.size(), 2u);
            const PreciseCall &a = g_precise_calls[0], &b = g_precise_calls[1];
            EXPECT_EQ(a.on, 1);
            EXPECT_EQ(b.on, 1);
            const int ax[3] = {lo_x, hi_x, lo_x}, ay[3] = {lo_y, lo_y, hi_y};
            const int bx[3] = {lo_x, hi_x, hi_x}, by[3] = {hi_y, lo_y, hi_y};
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(a.x[i], ax[i]) << i;
                EXPECT_EQ(a.y[i], ay[i]) << i;
                EXPECT_EQ(b.x[i], bx[i]) << i;
                EXPECT_EQ(b.y[i], by[i]) << i;
            }
        }
    }
}

// Perspective texturing needs the shadow whatever the other users do.
TEST_F(Precision, TheShadowStaysOnWhileAnyUserNeedsIt) {
    gte_set_geometry_correction(0);
    ASSERT_FALSE(pgxp_enabled());
    gpu_set_texture_correction(1);
    EXPECT_TRUE(pgxp_enabled());
    ws_set_projection_correction(1);
    ws_set_projection_correction(0);
    EXPECT_TRUE(pgxp_enabled()) << "projection correction off";
    ws_set_precise_nclip(1);
    ws_set_precise_nclip(0);
    EXPECT_TRUE(pgxp_enabled()) << "precise NCLIP off";
    gpu_set_texture_correction(0);
    EXPECT_FALSE(pgxp_enabled()) << "the last user gone";
    ws_set_projection_correction(1);
    EXPECT_TRUE(pgxp_enabled());
    ws_set_projection_correction(0);
    EXPECT_FALSE(pgxp_enabled());
}

TEST_F(Precision, ShadowAddressingAndValidity) {
    // A RAM word and its mirrors share one entry; the scratchpad has 256.
    EXPECT_EQ(pgxp_shadow_entry(0x80012340u), pgxp_shadow_entry(0x00012340u));
    EXPECT_EQ(pgxp_shadow_entry(0x80012340u), pgxp_shadow_entry(0xA0212340u));
    EXPECT_EQ(pgxp_shadow_entry(0x1F8003FCu), pgxp_shadow_entry(0x1F8003FCu));
    EXPECT_NE(pgxp_shadow_entry(0x1F8003FCu), nullptr);
    EXPECT_EQ(pgxp_shadow_entry(0x1F800400u), nullptr);
    EXPECT_EQ(pgxp_shadow_entry(0x1F801810u), nullptr);

    // A word stored from an MTC2-written SXY2 is live but has no position.
    gte_write_data(&ctx, 14, pack(5, 6));
    gte_sxy_store_hook(kPacket, 14);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_lookup(kPacket, pack(5, 6), &x, &y, &z), 0);
    uint64_t all[PC_COUNT];
    pgxp_counters_copy(all);
    EXPECT_EQ(all[PC_WORD_PARTIAL], 1u);
    // A projected vertex is found; a different word at the address is not;
    // after a reset nothing is.
    const int v[3][2] = {{8, 0}, {16, 0}, {24, 8}};
    project3(v);
    const uint32_t w = gte_read_data(&ctx, 14);
    gte_sxy_store_hook(kPacket, 14);
    EXPECT_EQ(pgxp_lookup(kPacket, w, &x, &y, &z), 1);
    EXPECT_EQ(x, (163 << 16));
    EXPECT_EQ(z, 4096);
    EXPECT_EQ(pgxp_lookup(kPacket, w + 1, &x, &y, &z), 0);
    // A DMA or host store over the word ends its shadow at once.
    pgxp_store_invalidate(kPacket);
    EXPECT_EQ(pgxp_lookup(kPacket, w, &x, &y, &z), 0);
    gte_sxy_store_hook(kPacket, 14);
    pgxp_reset();
    EXPECT_EQ(pgxp_lookup(kPacket, w, &x, &y, &z), 0);
    pgxp_counters_copy(all);
    EXPECT_EQ(all[PC_WORD_UNTRACKED], 2u);
    EXPECT_EQ(all[PC_WORD_MISMATCH], 1u);
}

// The view floats of a word are answered only while the shadow and its
// view floats are on, for the live entry of exactly that word with x, y and
// the floats all valid.
TEST_F(Precision, ViewFloatsAreAnsweredOnlyForALiveMatchingFullEntry) {
    constexpr uint32_t kWord = 0x00200010u;
    auto put = [](uint16_t flags, uint32_t generation) {
        PgxpShadowEntry *e = pgxp_shadow_entry(kPacket, true);
        ASSERT_NE(e, nullptr);
        e->value = kWord;
        e->generation = generation;
        e->flags = flags;
        e->view[0] = 40.0f;
        e->view[1] = 128.0f;
        e->view[2] = 4.0f;
        e->view[3] = 80.0f;
    };
    const uint16_t full = PGXP_X | PGXP_Y | PGXP_FLOATS;
    float f[4] = {};
    put(full, pgxp_generation());
    EXPECT_EQ(pgxp_float_position(kPacket, kWord, f), 0) << "view floats are off";
    pgxp_set_floats_enabled(1);
    put(full, pgxp_generation());  // switching the floats on started a new generation
    ASSERT_EQ(pgxp_float_position(kPacket, kWord, f), 1);
    EXPECT_EQ(f[0], 40.0f);
    EXPECT_EQ(f[1], 128.0f);
    EXPECT_EQ(f[2], 4.0f);
    EXPECT_EQ(f[3], 80.0f);
    EXPECT_EQ(pgxp_float_position(0xA0100000u, kWord, f), 1) << "any segment";
    EXPECT_EQ(pgxp_float_position(kPacket, kWord + 1, f), 0) << "another word";
    struct Row {
        const char *what;
        uint16_t flags;
        uint32_t generation;
    } rows[] = {
        {"no x", PGXP_Y | PGXP_FLOATS, pgxp_generation()},
        {"no y", PGXP_X | PGXP_FLOATS, pgxp_generation()},
        {"no floats", PGXP_X | PGXP_Y | PGXP_Z, pgxp_generation()},
        {"an old generation", full, pgxp_generation() - 1},
    };
    for (const Row &r : rows) {
        put(r.flags, r.generation);
        EXPECT_EQ(pgxp_float_position(kPacket, kWord, f), 0) << r.what;
    }
    put(full, pgxp_generation());
    pgxp_enable(0);
    EXPECT_EQ(pgxp_float_position(kPacket, kWord, f), 0) << "the shadow is off";
    EXPECT_EQ(pgxp_float_position(0x1F801810u, kWord, f), 0) << "no entry";
    pgxp_set_floats_enabled(0);
}

TEST_F(Precision, RingsRecordMissesStoresAndTriangles) {
    uint32_t pc = 0x80012344u;
    uint64_t frame = 77;
    pgxp_set_stamp_sources(&pc, &frame);
    uint32_t cap;
    uint64_t total;
    const PgxpStoreRecord *stores = pgxp_store_ring_info(&cap, &total);
    ASSERT_NE(stores, nullptr);
    EXPECT_EQ(cap, 0x40000u);
    EXPECT_EQ(total, 0u);

    // Three SWC2 stores of a projected triangle, then the GPU draws it with
    // the second word changed by the game.
    const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
    project3(v);
    std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
    stores = pgxp_store_ring_info(&cap, &total);
    ASSERT_EQ(total, 3u);
    EXPECT_EQ(stores[0].address, kPacket + 4);
    EXPECT_EQ(stores[0].value, words[1]);
    EXPECT_EQ(stores[0].opcode, 58);
    EXPECT_EQ(stores[0].reg, 12);
    EXPECT_EQ(stores[0].src_live, 1);
    EXPECT_EQ(stores[0].dst_flags, PGXP_X | PGXP_Y | PGXP_Z);
    EXPECT_EQ(stores[0].x, (260 << 16) + 4 * 8192);
    EXPECT_EQ(stores[2].pc, pc);
    EXPECT_EQ(stores[2].frame, 77u);
    EXPECT_EQ(stores[2].seq, 2u);

    pgxp_set_position_fallback(0);
    words[2] += 1;
    frame = 78;
    send_packet(kPacket, words);
    const PgxpTriRecord *tris = pgxp_tri_ring_info(&cap, &total);
    ASSERT_EQ(total, 1u);
    EXPECT_EQ(cap, 0x10000u);
    EXPECT_EQ(tris[0].frame, 78u);
    EXPECT_EQ(tris[0].address, kPacket);
    EXPECT_EQ(tris[0].opcode, 0x20);
    EXPECT_EQ(tris[0].v[0].source, 2);
    EXPECT_EQ(tris[0].v[0].index, 1);
    EXPECT_EQ(tris[0].v[0].x, 260);
    EXPECT_EQ(tris[0].v[0].px, (260 << 16) + 4 * 8192);
    EXPECT_EQ(tris[0].v[0].z, 4096);
    EXPECT_EQ(tris[0].v[1].source, 0) << "the rewritten word is drawn at its integer position";
    EXPECT_EQ(tris[0].v[1].word, words[2]);
    EXPECT_EQ(tris[0].v[1].px, int32_t(uint32_t(int16_t(words[2] & 0xFFFF)) << 16));

    // Word lookups that fail leave a miss record with their reason.
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_lookup(kPacket + 8, words[2], &x, &y, &z), 0);  // value changed
    EXPECT_EQ(pgxp_lookup(kPacket + 0x40, 0x1234, &x, &y, &z), 0);  // never stored
    const PgxpMissRecord *misses = pgxp_miss_ring_info(&cap, &total);
    ASSERT_EQ(total, 2u);
    EXPECT_EQ(cap, 8192u);
    EXPECT_EQ(misses[0].reason, 2);
    EXPECT_EQ(misses[0].shadow, words[2] - 1);
    EXPECT_EQ(misses[0].live, 1);
    EXPECT_EQ(misses[1].reason, 1);
    EXPECT_EQ(misses[1].address, kPacket + 0x40);
    EXPECT_EQ(misses[1].live, 0);

    // The shadow's slots as the developer command reads them.
    int live;
    uint32_t value;
    uint16_t flags;
    ASSERT_EQ(pgxp_shadow_read(0, kPacket + 4, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(value, words[1]);
    EXPECT_EQ(z, 4096);
    ASSERT_EQ(pgxp_shadow_read(2, 14, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(value, words[3]);
    EXPECT_EQ(pgxp_shadow_read(2, 32, &live, &value, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_shadow_read(1, 33, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(pgxp_shadow_read(1, 34, &live, &value, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_shadow_read(0, 0x1F801810u, &live, &value, &flags, &x, &y, &z), 0) << "I/O has no entries";
    pgxp_set_stamp_sources(nullptr, nullptr);
}

TEST_F(Precision, ResetInsideASuspendedWindowWaitsForTheWindowToClose) {
    const uint32_t g = pgxp_generation();
    pgxp_suspend();
    EXPECT_FALSE(pgxp_active());
    pgxp_reset();
    EXPECT_EQ(pgxp_generation(), g);
    pgxp_resume();
    EXPECT_TRUE(pgxp_active());
    EXPECT_EQ(pgxp_generation(), g + 1);
}

TEST_F(Precision, ScreenTableStandsInWhenTheShadowIsGone) {
    const int v[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
    project3(v);
    const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
    // The shadow forgets every word; the screen table still knows where the
    // projection put each of the three positions.
    pgxp_reset();
    send_packet(kPacket, words);
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].on, 1);
    EXPECT_EQ(g_precise_calls[0].x[0], (260 << 16) + 4 * 8192);
    EXPECT_EQ(counter(PC_FALLBACK_HIT), 3u);
    uint32_t lookups, hits, unrecorded, ambiguous;
    gte_screen_table_counters(&lookups, &hits, &unrecorded, &ambiguous);
    EXPECT_EQ(hits, 3u);
    // Without the fallback the triangle is drawn at whole pixels.
    pgxp_set_position_fallback(0);
    g_precise_calls.clear();
    send_packet(kPacket, words);
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].on, 0);
}

TEST_F(Precision, TwoPositionsOnOnePixelMakeTheCellAmbiguous) {
    const int a[3][2] = {{804, 0}, {-800, -400}, {-800, 400}};
    const int b[3][2] = {{805, 0}, {-800, -400}, {-800, 400}};  // the same whole pixel, 1/8 further
    project3(a);
    project3(b);
    const std::vector<uint32_t> words = store_triangle(kPacket, kFlatTriangle);
    pgxp_reset();
    send_packet(kPacket, words);
    ASSERT_EQ(g_precise_calls.size(), 1u);
    EXPECT_EQ(g_precise_calls[0].x[0], 260 << 16) << "ambiguous: the whole-pixel position";
    EXPECT_EQ(g_precise_calls[0].x[1], 60 << 16);
    EXPECT_EQ(counter(PC_TRI_MIXED), 1u);
    uint32_t lookups, hits, unrecorded, ambiguous;
    gte_screen_table_counters(&lookups, &hits, &unrecorded, &ambiguous);
    EXPECT_EQ(ambiguous, 1u);
    EXPECT_EQ(hits, 2u);
    // A new generation (correction switched again) forgets the cells.
    gte_set_geometry_correction(1);
    int32_t x, y;
    EXPECT_EQ(gte_screen_table_lookup(words[2], &x, &y), 0);
    // Clamped positions are never recorded.
    EXPECT_EQ(gte_screen_index(0x03FF0400u), -1);
    EXPECT_EQ(gte_screen_index(0xFC00FC00u), 0);
}

// ---- precise NCLIP ----

class PreciseNclip : public Precision {
protected:
    // A sliver: the middle vertex sits a quarter pixel below the line through
    // the other two, which whole pixels cannot show, so the integer corners
    // are collinear.
    int32_t nclip() {
        const int v[3][2] = {{160, 0}, {80, 2}, {0, 0}};
        project3(v);
        gte_execute(&ctx, 0x1400006, 0);
        return int32_t(gte_read_data(&ctx, 24));
    }
};

TEST_F(PreciseNclip, IntegerNclipCullsTheSliverThatPreciseCullingKeeps) {
    pgxp_set_culling(0);
    EXPECT_EQ(nclip(), 0) << "integer corners are collinear: a game drops the triangle";
    uint64_t all[PC_COUNT];
    pgxp_counters_copy(all);
    EXPECT_EQ(all[PC_NCLIP_DISAGREE], 1u) << "the disagreement is counted";
    EXPECT_EQ(all[PC_NCLIP_CORRECTED], 0u);

    pgxp_set_culling(1);
    // Precise area: 20 px * 0.25 px = 5 px^2, facing the viewer.
    EXPECT_EQ(nclip(), 5);
    pgxp_counters_copy(all);
    EXPECT_EQ(all[PC_NCLIP_CORRECTED], 1u);
}

TEST_F(PreciseNclip, AgreeingSignsAndUntrackedRegistersKeepTheIntegerResult) {
    pgxp_set_culling(1);
    // A big triangle: precise and integer areas have one sign.
    const int v[3][2] = {{0, 0}, {800, -400}, {1600, 0}};
    project3(v);
    gte_execute(&ctx, 0x1400006, 0);
    const int32_t integer = int32_t(gte_read_data(&ctx, 24));
    EXPECT_GT(integer, 0);
    // The same corners written by MTC2 carry no positions.
    gte_write_data(&ctx, 12, pack(160, 120));
    gte_write_data(&ctx, 13, pack(170, 120));
    gte_write_data(&ctx, 14, pack(180, 120));
    gte_execute(&ctx, 0x1400006, 0);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), 0);
    // Geometry correction off: never corrected.
    gte_set_geometry_correction(0);
    EXPECT_EQ(nclip(), 0);
}

TEST_F(PreciseNclip, CorrectionIsRoundedAndAtLeastOne) {
    // Half a square pixel of precise area against an integer 0 becomes 1.
    pgxp_set_culling(1);
    const int v[3][2] = {{32, 0}, {16, 1}, {0, 0}};
    project3(v);
    gte_execute(&ctx, 0x1400006, 0);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), 1);
    // The mirror image faces away: -1.
    const int w[3][2] = {{0, 0}, {16, 1}, {32, 0}};
    project3(w);
    gte_execute(&ctx, 0x1400006, 0);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), -1);
}

std::map<std::string, uint64_t> g_events;
void count_event(const char *name, uint32_t n) { g_events[name] += n; }
// Puts the counter and both projective switches back however the test ends.
struct ProjectiveEventsScope {
    ProjectiveEventsScope() {
        g_events.clear();
        gte_set_event_counter(count_event);
    }
    ~ProjectiveEventsScope() {
        gte_set_event_counter(nullptr);
        ws_set_projection_correction(0);
        gpu_set_vr_projective(0);
        g_events.clear();
    }
};

// While the projective draws are on, every NCLIP the game renders by is
// counted by name: precise or missed, corrected, and the sign it gave.
TEST_F(PreciseNclip, ProjectiveModeCountsEachNclipByHowItWasDecided) {
    ProjectiveEventsScope scope;
    pgxp_set_culling(1);
    EXPECT_EQ(nclip(), 5);
    EXPECT_TRUE(g_events.empty()) << "nothing is counted outside the projective modes";

    ws_set_projection_correction(1);
    EXPECT_EQ(nclip(), 5) << "the sliver's precise area replaces the integer 0";
    const int w[3][2] = {{0, 0}, {16, 1}, {32, 0}};
    project3(w);
    gte_execute(&ctx, 0x1400006, 0);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), -1);
    // Corners written by MTC2 carry no precise positions: the integer 0.
    gte_write_data(&ctx, 12, pack(160, 120));
    gte_write_data(&ctx, 13, pack(170, 120));
    gte_write_data(&ctx, 14, pack(180, 120));
    gte_execute(&ctx, 0x1400006, 0);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), 0);
    const std::map<std::string, uint64_t> want = {
        {"vr.nclip.render.total", 3},     {"vr.nclip.render.precise", 2},  {"vr.nclip.render.miss", 1},
        {"vr.nclip.render.corrected", 2}, {"vr.nclip.render.positive", 1}, {"vr.nclip.render.negative", 1},
        {"vr.nclip.render.zero", 1}};
    EXPECT_EQ(g_events, want);

    // The homogeneous mode counts as well.
    ws_set_projection_correction(0);
    gpu_set_vr_projective(1);
    EXPECT_EQ(nclip(), 5);
    EXPECT_EQ(g_events["vr.nclip.render.total"], 4u);
}

TEST_F(PreciseNclip, SideChannelAnswersThePreciseSignOfTheLastResult) {
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    ws_set_precise_nclip(1);
    ASSERT_TRUE(ws_precise_nclip_active());
    pgxp_set_culling(0);
    EXPECT_EQ(nclip(), 0);
    EXPECT_EQ(gte_nclip_sign_service(0, 0x80010000u), 1) << "precise sign of the last result";
    EXPECT_EQ(gte_nclip_sign_service(7, 0x80010000u), 1) << "another value answers its own sign";
    EXPECT_EQ(gte_nclip_sign_service(-7, 0x80010000u), -1);
    gte_set_nclip_exact(0);
    EXPECT_EQ(gte_nclip_sign_service(0, 0x80010000u), 0);
    uint64_t hits, fallbacks, disagreements;
    gte_nclip_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(disagreements, 1u);
}

// The developer statistics: where NCLIP took a precise sign (by the guest
// pc of the caller) and which sites asked for the sign, with what answer.
TEST_F(PreciseNclip, SiteTablesCountCallersAndAnswers) {
    uint32_t pc = 0x80012340u;
    uint64_t frame_no = 77;
    pgxp_set_stamp_sources(&pc, &frame_no);
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    ws_set_precise_nclip(1);
    pgxp_set_culling(0);
    EXPECT_EQ(nclip(), 0);  // disagrees with the precise sign
    EXPECT_EQ(nclip(), 0);
    // A triangle with a vertex clamped at the screen limit.
    pc = 0x80015550u;
    const int v[3][2] = {{-30000, 0}, {800, -400}, {1600, 0}};
    project3(v);
    gte_execute(&ctx, 0x1400006, 0);

    GteNclipSite f[4] = {};
    ASSERT_EQ(gte_nclip_function_sites(f, 4), 2);
    const GteNclipSite *a = f[0].key == 0x80012340u ? &f[0] : &f[1];
    const GteNclipSite *b = a == &f[0] ? &f[1] : &f[0];
    EXPECT_EQ(a->key, 0x80012340u);
    EXPECT_EQ(a->total, 2u);
    EXPECT_EQ(a->second, 2u) << "both disagreed";
    EXPECT_EQ(a->third, 0u);
    EXPECT_EQ(a->frame, 77u);
    EXPECT_EQ(b->key, 0x80015550u);
    EXPECT_EQ(b->total, 1u);
    EXPECT_EQ(b->third, 1u) << "a vertex at the limit";

    // The last NCLIP (the clamped triangle) agrees with its precise sign.
    const int32_t last = int32_t(gte_read_data(&ctx, 24));
    gte_nclip_sign_service(last, 0x8001A000u);  // precise, same sign
    gte_nclip_sign_service(last + 1, 0x8001A000u);  // not the last result: no precise sign
    EXPECT_EQ(nclip(), 0);
    gte_nclip_sign_service(0, 0x8001B000u);  // precise sign differs from 0
    GteNclipSite h[4] = {};
    ASSERT_EQ(gte_nclip_hook_sites(h, 4), 2);
    for (const GteNclipSite &r : {h[0], h[1]}) {
        if (r.key == 0x8001A000u) {
            EXPECT_EQ(r.total, 2u);
            EXPECT_EQ(r.second, 0u);
            EXPECT_EQ(r.third, 1u);
        } else {
            EXPECT_EQ(r.key, 0x8001B000u);
            EXPECT_EQ(r.total, 1u);
            EXPECT_EQ(r.second, 1u);
            EXPECT_EQ(r.third, 0u);
        }
    }
    EXPECT_EQ(gte_nclip_hook_sites(h, 1), 1) << "at most the capacity";

    // 256 other sites fill the table; the next key is not recorded.
    gte_nclip_stats_reset();
    for (uint32_t k = 1; k <= 256; k++) gte_nclip_sign_service(0, 0x80100000u + 4 * k);
    gte_nclip_sign_service(0, 0x80200000u);
    uint32_t fo = 0, ho = 0;
    gte_nclip_site_overflows(&fo, &ho);
    EXPECT_EQ(ho, 1u);
    EXPECT_EQ(fo, 0u);
    EXPECT_EQ(gte_nclip_hook_sites(nullptr, 1000), 256);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_hook_sites(nullptr, 1000), 0);
    gte_nclip_site_overflows(&fo, &ho);
    EXPECT_EQ(ho, 0u);
    pgxp_set_stamp_sources(nullptr, nullptr);
}

// ---- options ----

TEST(PrecisionOptions, ResolutionRows) {
    struct Row {
        bool geometry, perspective, cpu, mod_only, netplay;
        int env[4];
        PgxpOptionResult expected;
    } rows[] = {
        {true, true, true, false, false, {-1, -1, -1, -1}, {1, 1, 1, 0}},
        {true, true, true, true, false, {-1, -1, -1, -1}, {0, 0, 0, 0}},
        {true, true, true, true, false, {1, -1, -1, -1}, {1, 0, 0, 0}},
        {false, false, true, false, false, {-1, -1, 0, 1}, {0, 0, 0, 0}},
        {true, false, false, false, false, {-1, -1, -1, 1}, {1, 0, 0, 1}},
        {true, false, false, false, true, {-1, -1, -1, 1}, {1, 0, 0, 0}},
        {true, false, false, false, false, {0, -1, -1, 1}, {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        PgxpOptionInput in{};
        in.geometry = r.geometry;
        in.perspective = r.perspective;
        in.cpu_mode = r.cpu;
        in.mod_only = r.mod_only;
        in.netplay = r.netplay;
        PgxpOptionResult got = pgxp_resolve_options(in, r.env);
        EXPECT_EQ(got.geometry, r.expected.geometry);
        EXPECT_EQ(got.perspective, r.expected.perspective);
        EXPECT_EQ(got.cpu_mode, r.expected.cpu_mode);
        EXPECT_EQ(got.culling, r.expected.culling);
    }
}

TEST_F(Precision, LoadOptionsReadsTheTriStateSwitches) {
    setenv("PSX_PGXP_CPU_MODE", "", 1);
    setenv("PSX_GEOMETRY_CORRECTION", "yes", 1);
    PgxpOptionInput in{};
    in.cpu_mode = true;
    int env[3];
    PgxpOptionResult r = pgxp_load_options(in, env);
    unsetenv("PSX_PGXP_CPU_MODE");
    unsetenv("PSX_GEOMETRY_CORRECTION");
    EXPECT_EQ(r.cpu_mode, 0) << "an empty switch counts as off";
    EXPECT_EQ(r.geometry, 1);
    EXPECT_EQ(env[0], 1);
    EXPECT_EQ(env[1], -1);
    EXPECT_EQ(env[2], 0);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.0f) << "no configured tolerance: one pixel";
    EXPECT_EQ(pgxp_position_fallback(), 1);
    EXPECT_TRUE(pgxp_enabled());
}

}  // namespace
