// RTPT with its vertices in SSE2 lanes against the scalar in-place form and
// the work-copy form: all 64 registers after the command on random register
// files, drawn from a table of profiles that reach every saturation, the
// division's overflow, vertices behind the viewer and the rotation bound
// the lane form depends on, for every sf/lm pair and under the squash and
// field-of-view ratios.
#include <cstdio>
#include <string>

#include "gte/engine/gte_divide.h"
#include "gte/engine/gte_project_lanes.h"
#include "gte/tests/gte_fixture.h"

namespace {

struct LaneRng {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8 ^ s << 13;
    }
    int32_t range(int32_t lo, int32_t hi) {  // lo..hi inclusive
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    int32_t any16() { return static_cast<int16_t>(next()); }
};

// Hosts without SSE2 build the scalar forms only.
constexpr bool kLanesBuilt = GTE_VECTOR_PROJECTION != 0;
constexpr int32_t kBound = 1 << 14;          // the largest rotation element the lanes take
constexpr int32_t kSafeEdge = 0x7FF3FFFF;    // the largest translation the in-place form takes

// How a profile draws its registers.
struct Profile {
    const char *name;
    int32_t rotation;   // rotation elements within +-rotation (the edge value often)
    int32_t vertex;     // vertex components within +-vertex, 0x8000 for any 16-bit value
    int32_t tr_xy;      // TRX, TRY within +-tr_xy
    int32_t tz_lo, tz_hi;  // TRZ range
    bool edges;         // mix in the extreme values of every field
    bool lanes;         // the lane form is expected to run (rotation within the bound)
};

const Profile kProfiles[] = {
    // An object in front of the viewer, as a game draws it.
    {"scene", 0x1000, 0x400, 0x400, 0x400, 0x4000, false, true},
    // Large vertices and rotations at the bound: IR and screen saturation.
    {"saturating", kBound, 0x8000, 0x8000, -0x2000, 0x8000, true, true},
    // Depth near zero and behind the viewer: the division overflows, SZ
    // clamps at 0.
    {"near and behind", 0x1000, 0x2000, 0x100, -0x800, 0x80, true, true},
    // Depth past 0xFFFF and translations at the in-place form's limit.
    {"far", kBound, 0x8000, kSafeEdge, 0x8000, kSafeEdge, true, true},
    // One element past the bound: the scalar form runs and must still match.
    {"past the bound", kBound + 1, 0x8000, 0x1000, -0x1000, 0x4000, true, false},
};

int32_t rotation_element(LaneRng &rng, const Profile &p) {
    const uint32_t r = rng.next();
    if (p.edges && (r & 7) == 0) return (r & 8) ? p.rotation : -p.rotation;
    if (p.rotation > kBound && (r & 7) == 1) return (r & 8) ? -0x8000 : 0x7FFF;
    const int32_t b = p.rotation > kBound ? kBound : p.rotation;
    return rng.range(-b, b);
}

int32_t vertex_component(LaneRng &rng, const Profile &p) {
    const uint32_t r = rng.next();
    if (p.edges && (r & 7) == 0) return (r & 8) ? 0x7FFF : -0x8000;
    if (p.vertex >= 0x8000) return rng.any16();
    return rng.range(-p.vertex, p.vertex);
}

void lane_registers(CpuContext &ctx, LaneRng &rng, const Profile &p) {
    int32_t m[9];
    for (int32_t &e : m) e = rotation_element(rng, p);
    // The bound profile keeps one element past it so the lanes decline.
    if (!p.lanes) m[rng.next() % 9] = (rng.next() & 1) ? kBound + 1 : -kBound - 1;
    for (int i = 0; i < 4; i++) gte_write_ctrl(&ctx, RT0 + i, pack(m[2 * i], m[2 * i + 1]));
    gte_write_ctrl(&ctx, RT33, static_cast<uint32_t>(m[8]));
    for (int i = 0; i < 2; i++) {
        int32_t t = rng.range(-p.tr_xy / 2, p.tr_xy / 2) * 2;
        if (p.edges && (rng.next() & 15) == 0) t = (rng.next() & 1) ? kSafeEdge : -kSafeEdge;
        gte_write_ctrl(&ctx, TRX + i, static_cast<uint32_t>(t));
    }
    int32_t tz = p.tz_lo + static_cast<int32_t>(rng.next() % (static_cast<uint32_t>(p.tz_hi - p.tz_lo) + 1u));
    if (p.edges && (rng.next() & 15) == 0) tz = (rng.next() & 1) ? kSafeEdge : -kSafeEdge;
    gte_write_ctrl(&ctx, TRZ, static_cast<uint32_t>(tz));
    const uint32_t o = rng.next();
    gte_write_ctrl(&ctx, OFX, (o & 3) == 0 ? static_cast<uint32_t>(INT32_MAX - (rng.next() & 0xFFFF))
                                            : static_cast<uint32_t>(rng.range(-0x400, 0x400)) << 16);
    gte_write_ctrl(&ctx, OFY, (o & 12) == 0 ? static_cast<uint32_t>(INT32_MIN + (rng.next() & 0xFFFF))
                                             : static_cast<uint32_t>(rng.range(-0x400, 0x400)) << 16);
    const uint32_t hr = rng.next() & 7;
    const uint32_t h = hr == 0 ? 0 : hr == 1 ? 0xFFFF : hr == 2 ? 1 : hr < 5 ? rng.next() % 0x400 : rng.next() & 0xFFFF;
    gte_write_ctrl(&ctx, H, h);
    gte_write_ctrl(&ctx, DQA, static_cast<uint32_t>(rng.any16()));
    gte_write_ctrl(&ctx, DQB, rng.next());
    for (int n = 0; n < 3; n++) {
        gte_write_data(&ctx, VXY0 + 2 * n, pack(vertex_component(rng, p), vertex_component(rng, p)));
        gte_write_data(&ctx, VZ0 + 2 * n, static_cast<uint32_t>(vertex_component(rng, p)));
    }
    // What the command replaces or shifts on: the old screen FIFO, IR0 and
    // a FLAG the command must clear.
    for (int i = 0; i < 4; i++) gte_write_data(&ctx, SZ0 + i, rng.next() & 0xFFFF);
    for (int i = 0; i < 3; i++) gte_write_data(&ctx, SXY0 + i, rng.next());
    gte_write_data(&ctx, IR0, static_cast<uint32_t>(rng.any16()));
    gte_write_ctrl(&ctx, FLAG, rng.next());
}

struct LaneRatios {
    int32_t aspect_num, aspect_den, fov_num, fov_den;
};
const LaneRatios kLaneRatios[] = {{4, 3, 1, 1}, {16, 9, 1, 1}, {4, 3, 1000, 1500}, {21, 9, 1000, 700}};

class GteLanes : public GteTest {
protected:
    void TearDown() override {
        gte_vector_projection = true;
        gte_direct_forms = true;
        GteTest::TearDown();
    }
    // The first register where `a` and `b` differ, or an empty text.
    static std::string difference(const CpuContext &a, const CpuContext &b, const char *what) {
        for (uint32_t i = 0; i < 64; i++) {
            const uint32_t x = i < 32 ? a.gte.data[i] : a.gte.ctrl[i - 32];
            const uint32_t y = i < 32 ? b.gte.data[i] : b.gte.ctrl[i - 32];
            if (x != y) {
                char text[160];
                std::snprintf(text, sizeof text, "%s register %u is 0x%08X in lanes, 0x%08X %s", i < 32 ? "data" : "control",
                              i % 32, x, y, what);
                return text;
            }
        }
        return {};
    }
};

TEST_F(GteLanes, RtptInLanesMatchesTheScalarFormsOnEveryRegister) {
    LaneRng rng{0x6B43A9B5u};
    constexpr int kRounds = 400;
    for (const Profile &p : kProfiles) {
        uint32_t flags_seen = 0;
        int lane_runs = 0;
        for (const LaneRatios &r : kLaneRatios) {
            gte_set_aspect(r.aspect_num, r.aspect_den);
            gte_set_fov_ratio(r.fov_num, r.fov_den);
            for (uint32_t f = 0; f < 4; f++) {
                const uint32_t word = 0x30u | (f & 1 ? 1u << 19 : 0) | (f & 2 ? 1u << 10 : 0);
                for (int round = 0; round < kRounds; round++) {
                    lane_registers(ctx, rng, p);
                    const bool eligible = gte_projection_lanes_eligible(&ctx) != 0;
                    ASSERT_EQ(eligible, p.lanes && kLanesBuilt) << p.name << " round " << round;
                    lane_runs += eligible ? 1 : 0;
                    CpuContext lanes = ctx, scalar = ctx, work = ctx;
                    gte_execute(&lanes, word, 0);
                    gte_vector_projection = false;
                    gte_execute(&scalar, word, 0);
                    gte_direct_forms = false;
                    gte_execute(&work, word, 0);
                    gte_direct_forms = true;
                    gte_vector_projection = true;
                    std::string why = difference(lanes, scalar, "in the scalar in-place form");
                    if (why.empty()) why = difference(lanes, work, "on the work copy");
                    ASSERT_TRUE(why.empty()) << p.name << ", word 0x" << std::hex << word << std::dec << ", round "
                                             << round << ": " << why;
                    flags_seen |= lanes.gte.ctrl[FLAG];
                }
            }
        }
        EXPECT_EQ(lane_runs, p.lanes && kLanesBuilt ? 4 * 4 * kRounds : 0) << p.name;
        if (p.edges) {
            // Every flag RTPT can raise in range came up, so the saturating
            // and overflowing sides were compared, not just the plain ones:
            // IR1, IR2, SZ past 16 bits, SZ clamped, the division, MAC0 both
            // ways, SX, SY and IR0.
            const uint32_t expected = 0x80000000u | 0x01C00000u | 0x0007F000u;
            EXPECT_EQ(flags_seen & expected, expected) << p.name << ": 0x" << std::hex << flags_seen;
        }
    }
}

// The lanes on registers a hand can follow: an identity rotation with the
// object 0x1000 ahead; V2 sits where H = 2 * SZ3, so its division
// overflows, and V1 lies behind the viewer, where SZ clamps to 0.
TEST_F(GteLanes, RtptInLanesWorkedByHand) {
    gte_write_ctrl(&ctx, RT0, 0x00001000);
    gte_write_ctrl(&ctx, RT1, 0);
    gte_write_ctrl(&ctx, RT2, 0x00001000);
    gte_write_ctrl(&ctx, RT3, 0);
    gte_write_ctrl(&ctx, RT33, 0x1000);
    gte_write_ctrl(&ctx, TRZ, 0x1000);
    gte_write_ctrl(&ctx, OFX, 160u << 16);
    gte_write_ctrl(&ctx, OFY, 120u << 16);
    gte_write_ctrl(&ctx, H, 0x100);
    gte_write_ctrl(&ctx, DQA, 0);
    gte_write_ctrl(&ctx, DQB, 0x01000000);
    gte_write_data(&ctx, SZ3, 0x0777);
    // V0 (0x100, 0x80, 0): SZ 0x1000, quotient 1/16 = 0x1000.
    gte_write_data(&ctx, VXY0, pack(0x100, 0x80));
    gte_write_data(&ctx, VZ0, 0);
    // V1 (0x40, -0x40, -0x1100): depth -0x100, so SZ clamps to 0 (bit 18)
    // and the division overflows (bit 17).
    gte_write_data(&ctx, VXY1, pack(0x40, -0x40));
    gte_write_data(&ctx, VZ1, static_cast<uint32_t>(-0x1100));
    // V2 (0x10, 0, -0x0F80): SZ 0x80 = H / 2, overflow again.
    gte_write_data(&ctx, VXY2, pack(0x10, 0));
    gte_write_data(&ctx, VZ2, static_cast<uint32_t>(-0x0F80));
    ASSERT_EQ(gte_projection_lanes_eligible(&ctx), kLanesBuilt ? 1 : 0);
    gte_execute(&ctx, 0x0080030u, 0);  // RTPT, sf
    // V1, V2: quotient 0x1FFFF. SX1 = 160 + (0x40 * 0x1FFFF >> 16) = 160 +
    // 0x7F, SY1 = 120 - 0x80; SX2 = 160 + 0x1F.
    gte_expect(ctx,
               {{'d', SXY0, pack(160 + 0x10, 120 + 8)},
                {'d', SXY1, pack(160 + 0x7F, 120 - 0x80)},
                {'d', SXY2, pack(160 + 0x1F, 120)},
                {'d', SZ0, 0x0777},
                {'d', SZ1, 0x1000},
                {'d', SZ2, 0},
                {'d', SZ3, 0x80},
                {'d', MAC1, 0x10},
                {'d', MAC2, 0},
                {'d', MAC3, 0x80},
                {'d', IR1, 0x10},
                {'d', IR3, 0x80},
                {'d', MAC0, static_cast<uint32_t>(0x01000000)},
                {'d', IR0, 0x1000},
                {'c', FLAG, 0x80060000u}},
               "RTPT in lanes by hand");
}

// A rotation element past the bound, an armed vertex seam or the switch
// off keep RTPT off the lanes.
TEST_F(GteLanes, LanesDeclineOutsideTheirBounds) {
    gte_write_ctrl(&ctx, RT0, pack(kBound, -kBound));
    gte_write_ctrl(&ctx, RT33, static_cast<uint32_t>(-kBound));
    gte_write_ctrl(&ctx, TRZ, 0x1000);
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), kLanesBuilt ? 1 : 0);
    gte_write_ctrl(&ctx, RT33, static_cast<uint32_t>(-kBound - 1));
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), 0);
    gte_write_ctrl(&ctx, RT33, 0x1000);
    gte_write_ctrl(&ctx, RT2, pack(0, kBound + 1));
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), 0);
    gte_write_ctrl(&ctx, RT2, pack(0x1000, 0));
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), kLanesBuilt ? 1 : 0);
    gte_write_ctrl(&ctx, TRX, static_cast<uint32_t>(kSafeEdge + 1));
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), 0);
    gte_write_ctrl(&ctx, TRX, 0);
    gte_vector_projection = false;
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), 0);
    gte_vector_projection = true;
    gte_hooks.vertex_projected = [](CpuContext *, const GteProjectedVertex *) {};
    EXPECT_EQ(gte_projection_lanes_eligible(&ctx), 0);
}

#if GTE_VECTOR_PROJECTION
// The lane division against the scalar one for every SZ, each with H at
// the overflow edge (2 * SZ - 1, 2 * SZ), at SZ, at the extremes and at
// random, three lanes at a time.
TEST(GteLaneDivide, EveryDepthMatchesTheScalarDivision) {
    LaneRng rng{0x1234567u};
    uint32_t overflows = 0, checked = 0;
    for (uint32_t sz = 0; sz <= 0xFFFF; sz++) {
        const uint32_t hs[] = {0, 1, sz, sz ? 2 * sz - 1 : 0, 2 * sz, 0xFFFF, rng.next() & 0xFFFF, rng.next() % (sz + 1)};
        for (uint32_t h : hs) {
            h &= 0xFFFF;
            // The same H in three lanes beside neighbouring depths.
            const uint32_t z[3] = {sz, (sz + 1) & 0xFFFF, (sz * 7 + 3) & 0xFFFF};
            __m128i ovf;
            const __m128i q = gte_detail::lanes_divide(_mm_set1_epi32(static_cast<int32_t>(h)),
                                                       _mm_setr_epi32(int32_t(z[0]), int32_t(z[1]), int32_t(z[2]), 0), &ovf);
            alignas(16) uint32_t qv[4], ov[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(qv), q);
            _mm_store_si128(reinterpret_cast<__m128i *>(ov), ovf);
            for (int i = 0; i < 3; i++) {
                bool o = false;
                const uint32_t want = gte_detail::divide(h, z[i], o);
                ASSERT_EQ(qv[i], want) << "H 0x" << std::hex << h << " SZ 0x" << z[i];
                ASSERT_EQ(ov[i] != 0, o) << "H 0x" << std::hex << h << " SZ 0x" << z[i];
                overflows += o ? 1 : 0;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 0x10000u * 8 * 3);
    EXPECT_GT(overflows, 0x10000u * 2);  // 2 * SZ, and 0xFFFF below half of the depths, at least
}
#endif

}  // namespace
