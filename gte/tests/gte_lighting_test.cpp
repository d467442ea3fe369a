// The vector form of the normal-colour commands (on the register words in
// place and on the work copy) against the 64-bit scalar form: every
// register after the command, on random register files within
// the vector bounds (with the bounds themselves and the extreme vector, IR0
// and colour values mixed in), for each command with every sf/lm pair; and
// register files just outside the bounds stay on the scalar path.
#include <cstdio>

#include "gte/tests/gte_fixture.h"

namespace {

struct LightingRng {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8 ^ s << 13;
    }
    // Mostly uniform in [-bound, bound], one time in eight the bound itself
    // (either sign).
    int32_t within(int32_t bound) {
        uint32_t r = next();
        if ((r & 7) == 0) return (r & 8) ? bound : -bound;
        return static_cast<int32_t>(next() % (2u * static_cast<uint32_t>(bound) + 1)) - bound;
    }
    // A 16-bit value, with the extremes and small values mixed in.
    int32_t half() {
        uint32_t r = next();
        switch (r & 7) {
        case 0: return -0x8000;
        case 1: return 0x7FFF;
        case 2: return static_cast<int32_t>(next() % 0x2001) - 0x1000;
        default: return static_cast<int16_t>(next());
        }
    }
};

// Light matrix within +-2^14, light colour matrix within +-2^13, BK and FC
// within +-2^17: the vector bounds. `spoil` (1..4) pushes one of the four
// groups just past its bound.
void random_registers(CpuContext &ctx, LightingRng &rng, int spoil) {
    int32_t l[9], c[9], bk[3], fc[3];
    for (int i = 0; i < 9; i++) l[i] = rng.within(1 << 14), c[i] = rng.within(1 << 13);
    for (int i = 0; i < 3; i++) bk[i] = rng.within(1 << 17), fc[i] = rng.within(1 << 17);
    const int which = static_cast<int>(rng.next() % 3);
    if (spoil == 1) l[which * 4] = (rng.next() & 1) ? (1 << 14) + 1 : -(1 << 14) - 1;
    if (spoil == 2) c[which * 4] = (rng.next() & 1) ? (1 << 13) + 1 : -(1 << 13) - 1;
    if (spoil == 3) bk[which] = (rng.next() & 1) ? (1 << 17) + 1 : -(1 << 17) - 1;
    if (spoil == 4) fc[which] = (rng.next() & 1) ? (1 << 17) + 1 : -(1 << 17) - 1;
    for (int i = 0; i < 4; i++) {
        gte_write_ctrl(&ctx, L0 + i, pack(l[2 * i], l[2 * i + 1]));
        gte_write_ctrl(&ctx, LC0 + i, pack(c[2 * i], c[2 * i + 1]));
    }
    gte_write_ctrl(&ctx, L33, static_cast<uint32_t>(l[8]));
    gte_write_ctrl(&ctx, LB3, static_cast<uint32_t>(c[8]));
    for (int i = 0; i < 3; i++) {
        gte_write_ctrl(&ctx, RBK + i, static_cast<uint32_t>(bk[i]));
        gte_write_ctrl(&ctx, RFC + i, static_cast<uint32_t>(fc[i]));
    }
    for (int n = 0; n < 3; n++) {
        gte_write_data(&ctx, VXY0 + 2 * n, pack(rng.half(), rng.half()));
        gte_write_data(&ctx, VZ0 + 2 * n, static_cast<uint32_t>(rng.half()));
    }
    gte_write_data(&ctx, RGBC, rng.next());
    gte_write_data(&ctx, IR0, static_cast<uint32_t>(rng.half()));
    for (int i = 1; i <= 3; i++) gte_write_data(&ctx, IR0 + i, static_cast<uint32_t>(rng.half()));
    for (int i = 0; i < 3; i++) gte_write_data(&ctx, RGB0 + i, rng.next());
    for (int i = 0; i < 4; i++) gte_write_data(&ctx, MAC0 + i, rng.next());
    gte_write_ctrl(&ctx, FLAG, rng.next());
}

struct Lighting {
    const char *name;
    uint32_t number;
};
const Lighting kLightingCommands[] = {{"NCS", 0x1E},  {"NCT", 0x20},  {"NCCS", 0x1B}, {"NCCT", 0x3F},
                                      {"NCDS", 0x13}, {"NCDT", 0x16}, {"DPCT", 0x2A}};
constexpr int kLightingCount = static_cast<int>(sizeof kLightingCommands / sizeof kLightingCommands[0]);

class GteLighting : public GteTest {
protected:
    void TearDown() override {
        gte_vector_lighting = true;
        gte_direct_forms = true;
        GteTest::TearDown();
    }
    // Runs `word` on `start` on vectors (on the register words in place and
    // on the work copy) and scalar; returns false (with a message) on the
    // first register that differs.
    bool same_both_ways(const CpuContext &start, uint32_t word, std::string *why) {
        CpuContext vec = start, work = start, scalar = start;
        gte_vector_lighting = true;
        gte_execute(&vec, word, 0);
        gte_direct_forms = false;
        gte_execute(&work, word, 0);
        gte_direct_forms = true;
        gte_vector_lighting = false;
        gte_execute(&scalar, word, 0);
        gte_vector_lighting = true;
        for (const CpuContext *other : {&vec, &work}) {
            for (uint32_t i = 0; i < 64; i++) {
                const uint32_t a = i < 32 ? other->gte.data[i] : other->gte.ctrl[i - 32];
                const uint32_t b = i < 32 ? scalar.gte.data[i] : scalar.gte.ctrl[i - 32];
                if (a != b) {
                    char text[180];
                    std::snprintf(text, sizeof text, "word 0x%07X: %s register %u is 0x%08X on vectors (%s), 0x%08X scalar",
                                  word, i < 32 ? "data" : "control", i % 32, a,
                                  other == &vec ? "in place" : "work copy", b);
                    *why = text;
                    return false;
                }
            }
        }
        return true;
    }
};

TEST_F(GteLighting, VectorFormMatchesTheScalarFormOnEveryRegister) {
    LightingRng rng{0x9E3779B9u};
    int eligible = 0, saturated = 0;
    for (const Lighting &cmd : kLightingCommands) {
        for (uint32_t flags = 0; flags < 4; flags++) {
            const uint32_t word = cmd.number | (flags & 1 ? 1u << 19 : 0) | (flags & 2 ? 1u << 10 : 0);
            for (int round = 0; round < 250; round++) {
                random_registers(ctx, rng, 0);
                eligible += cmd.number == 0x2A ? gte_depth_cue_vector_eligible(&ctx) : gte_lighting_vector_eligible(&ctx);
                std::string why;
                ASSERT_TRUE(same_both_ways(ctx, word, &why)) << cmd.name << " round " << round << ": " << why;
                CpuContext after = ctx;
                gte_execute(&after, word, 0);
                saturated += (after.gte.ctrl[FLAG] & 0x01F80000u) != 0;
            }
        }
    }
    // Every file was within the bounds, and the saturation paths were
    // exercised, not just the plain ones.
    EXPECT_EQ(eligible, kLightingCount * 4 * 250);
    EXPECT_GT(saturated, kLightingCount * 4 * 250 / 4);
}

TEST_F(GteLighting, RegistersPastABoundKeepTheScalarForm) {
    LightingRng rng{12345u};
    for (int spoil = 1; spoil <= 4; spoil++) {
        for (int round = 0; round < 20; round++) {
            random_registers(ctx, rng, spoil);
            EXPECT_FALSE(gte_lighting_vector_eligible(&ctx)) << "group " << spoil << " round " << round;
            std::string why;
            ASSERT_TRUE(same_both_ways(ctx, 0x0E80416u, &why)) << why;
        }
    }
}

// DPCT's lanes depend on the far colour alone: the matrices and BK past
// their bounds leave it on vectors, a far colour past 2^17 sends it to the
// scalar form, and either way it computes what the scalar form computes.
TEST_F(GteLighting, DpctLeavesTheLanesOnlyForAFarColourPastItsBound) {
    LightingRng rng{777u};
    for (int spoil = 1; spoil <= 4; spoil++) {
        for (int round = 0; round < 40; round++) {
            random_registers(ctx, rng, spoil);
            EXPECT_EQ(gte_depth_cue_vector_eligible(&ctx), spoil == 4 ? 0 : 1) << "group " << spoil << " round " << round;
            for (uint32_t word : {0x00A002Au, 0x008042Au, 0x000002Au}) {
                std::string why;
                ASSERT_TRUE(same_both_ways(ctx, word, &why)) << "group " << spoil << ": " << why;
            }
        }
    }
}

// DPCT by hand on the vector path: IR0 halfway (0x800), sf, far colour
// (0x1000, 0x800, 0) and the FIFO (0x80, 0x40, 0x20), (0xFF, 0, 0), (0, 0,
// 0xFF) with CODE 0x2A from RGBC.
//   colour n channel c: a = c << 16; IR = ((FC << 12) - a) >> 12; MAC =
//   (a + 0x800 * IR) >> 12, so MAC = (c << 4) + (FC - (c << 4)) / 2.
//   (0x80, 0x40, 0x20): MAC (0xC00, 0x600, 0x100) -> (0xC0, 0x60, 0x10)
//   (0xFF, 0, 0): MAC (0xFF0 + 8 = 0xFF8, 0x400, 0) -> (0xFF, 0x40, 0)
//   (0, 0, 0xFF): MAC (0x800, 0x400, 0x7F8) -> (0x80, 0x40, 0x7F)
TEST_F(GteLighting, WorkedDpctOnTheVectorPath) {
    gte_write_ctrl(&ctx, RFC, 0x1000);
    gte_write_ctrl(&ctx, GFC, 0x800);
    gte_write_ctrl(&ctx, BFC, 0);
    gte_write_data(&ctx, RGBC, 0x2A000000);
    gte_write_data(&ctx, IR0, 0x800);
    gte_write_data(&ctx, RGB0, 0x11204080);
    gte_write_data(&ctx, RGB1, 0x220000FF);
    gte_write_data(&ctx, RGB2, 0x33FF0000);
    ASSERT_EQ(gte_depth_cue_vector_eligible(&ctx), 1);
    gte_execute(&ctx, 0x008002Au, 0);
    gte_expect(ctx,
               {{'d', RGB0, 0x2A1060C0}, {'d', RGB1, 0x2A0040FF}, {'d', RGB2, 0x2A7F4080},
                {'d', MAC1, 0x800}, {'d', MAC2, 0x400}, {'d', MAC3, 0x7F8},
                {'d', IR0, 0x800}, {'d', IR1, 0x800}, {'d', IR2, 0x400}, {'d', IR3, 0x7F8}, {'c', FLAG, 0}},
               "DPCT on vectors");
}

// A worked case on the vector path: identity light matrices, white light,
// colour (0x80, 0x40, 0x20), normal (0x1000, 0, 0), sf, IR0 = 0x800 halfway
// to a far colour of (0x1000, 0, 0), lm off.
//   L * V = (0x1000, 0, 0) -> IR = (0x1000, 0, 0)
//   LC * IR = (0x1000, 0, 0) + BK 0 -> IR = (0x1000, 0, 0)
//   colour * IR << 4 >> 12: (0x80 * 0x1000 << 4) = 0x800000 -> terms (0x800000, 0, 0)
//   towards FC: ((0x1000 << 12) - 0x800000) >> 12 = 0x800; (0 - 0) = 0
//   MAC1 = (0x800000 + 0x800 * 0x800) >> 12 = (0x800000 + 0x400000) >> 12 = 0xC00
//   colour R = 0xC00 >> 4 = 0xC0, G = B = 0
TEST_F(GteLighting, WorkedNcdsOnTheVectorPath) {
    gte_write_ctrl(&ctx, L0, 0x00001000);
    gte_write_ctrl(&ctx, L2, 0x00001000);
    gte_write_ctrl(&ctx, L33, 0x1000);
    gte_write_ctrl(&ctx, LC0, 0x00001000);
    gte_write_ctrl(&ctx, LC2, 0x00001000);
    gte_write_ctrl(&ctx, LB3, 0x1000);
    gte_write_ctrl(&ctx, RFC, 0x1000);
    gte_write_data(&ctx, VXY0, 0x00001000);
    gte_write_data(&ctx, VZ0, 0);
    gte_write_data(&ctx, RGBC, 0x2A204080);
    gte_write_data(&ctx, IR0, 0x800);
    ASSERT_EQ(gte_lighting_vector_eligible(&ctx), 1);
    gte_execute(&ctx, 0x0080013u, 0);
    gte_expect(ctx,
               {{'d', MAC1, 0xC00}, {'d', MAC2, 0}, {'d', MAC3, 0}, {'d', IR1, 0xC00}, {'d', IR2, 0}, {'d', IR3, 0},
                {'d', RGB2, 0x2A0000C0}, {'c', FLAG, 0}},
               "NCDS on vectors");
}

}  // namespace
