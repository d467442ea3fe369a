// The in-place forms of RTPS/RTPT, NCLIP and AVSZ3/AVSZ4 against the
// work-copy forms: all 64 registers after the command, on random register
// files with the extremes of every field mixed in, for every sf/lm pair,
// with and without the squash and field-of-view ratios; the per-number
// entries and the core's table generated code calls through.
#include <cstdio>

#include "core/exec/gte_ops.h"
#include "core/exec/gte_timing.h"
#include "gte/tests/gte_fixture.h"

namespace {

struct DirectRng {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8 ^ s << 13;
    }
    // A 16-bit value, with the extremes and small values mixed in.
    int32_t half() {
        uint32_t r = next();
        switch (r & 7) {
        case 0: return -0x8000;
        case 1: return 0x7FFF;
        case 2: return static_cast<int32_t>(next() % 0x2001) - 0x1000;
        case 3: return static_cast<int32_t>(next() % 0x201) - 0x100;
        default: return static_cast<int16_t>(next());
        }
    }
    // A 32-bit value: small, near the 16-bit limits, or anything.
    int32_t word() {
        uint32_t r = next();
        switch (r & 3) {
        case 0: return static_cast<int32_t>(next() % 0x20001) - 0x10000;
        case 1: return (r & 4) ? INT32_MAX - static_cast<int32_t>(next() % 16) : INT32_MIN + static_cast<int32_t>(next() % 16);
        default: return static_cast<int32_t>(next());
        }
    }
};

// A translation: mostly in the range where no accumulator can overflow
// (with its edge), now and then past it, up to the 32-bit limits where the
// 44-bit accumulators overflow.
int32_t translation(DirectRng &rng) {
    constexpr int32_t kEdge = 0x7FF3FFFF;  // the largest in-range value
    uint32_t r = rng.next();
    switch (r & 15) {
    case 0: return (r & 16) ? kEdge : -kEdge;
    case 1: return (r & 16) ? kEdge + 1 : -kEdge - 1;
    case 2: return static_cast<int32_t>(rng.next());
    case 3: return (r & 16) ? INT32_MAX - static_cast<int32_t>(rng.next() % 4) : INT32_MIN + static_cast<int32_t>(rng.next() % 4);
    case 4: case 5: return static_cast<int32_t>(rng.next() % 0x200001) - 0x100000;
    default: return static_cast<int32_t>(rng.next() % 0x20001) - 0x10000;
    }
}

void random_registers(CpuContext &ctx, DirectRng &rng) {
    for (int i = 0; i < 4; i++) gte_write_ctrl(&ctx, RT0 + i, pack(rng.half(), rng.half()));
    gte_write_ctrl(&ctx, RT33, static_cast<uint32_t>(rng.half()));
    for (int i = 0; i < 3; i++) gte_write_ctrl(&ctx, TRX + i, static_cast<uint32_t>(translation(rng)));
    gte_write_ctrl(&ctx, OFX, static_cast<uint32_t>(rng.word()));
    gte_write_ctrl(&ctx, OFY, static_cast<uint32_t>(rng.word()));
    const uint32_t hr = rng.next();
    const uint32_t h = (hr & 3) == 0 ? 0 : (hr & 3) == 1 ? 0xFFFF : (hr & 3) == 2 ? rng.next() % 0x400 : rng.next();
    gte_write_ctrl(&ctx, H, h);
    gte_write_ctrl(&ctx, DQA, static_cast<uint32_t>(rng.half()));
    gte_write_ctrl(&ctx, DQB, static_cast<uint32_t>(rng.word()));
    gte_write_ctrl(&ctx, ZSF3, static_cast<uint32_t>(rng.half()));
    gte_write_ctrl(&ctx, ZSF4, static_cast<uint32_t>(rng.half()));
    for (int n = 0; n < 3; n++) {
        gte_write_data(&ctx, VXY0 + 2 * n, pack(rng.half(), rng.half()));
        gte_write_data(&ctx, VZ0 + 2 * n, static_cast<uint32_t>(rng.half()));
    }
    for (int i = 0; i < 3; i++) {
        // Screen words: mostly inside the screen range, sometimes anything.
        const bool wide = (rng.next() & 3) == 0;
        const int32_t x = wide ? rng.half() : static_cast<int32_t>(rng.next() % 0x800) - 0x400;
        const int32_t y = wide ? rng.half() : static_cast<int32_t>(rng.next() % 0x800) - 0x400;
        gte_write_data(&ctx, SXY0 + i, pack(x, y));
    }
    for (int i = 0; i < 4; i++) gte_write_data(&ctx, SZ0 + i, rng.next() & ((rng.next() & 1) ? 0xFFFF : 0x0FFF));
    for (int i = 0; i <= 3; i++) gte_write_data(&ctx, IR0 + i, static_cast<uint32_t>(rng.half()));
    for (int i = 0; i < 4; i++) gte_write_data(&ctx, MAC0 + i, rng.next());
    gte_write_data(&ctx, OTZ, rng.next());
    gte_write_ctrl(&ctx, FLAG, rng.next());
}

struct Command {
    const char *name;
    uint32_t number;
};
const Command kCommands[] = {{"RTPS", 0x01}, {"RTPT", 0x30}, {"NCLIP", 0x06}, {"AVSZ3", 0x2D}, {"AVSZ4", 0x2E}};

// Ratios the projections run under: none, the 16:9 squash, a wider field
// of view, both.
struct Ratios {
    int32_t aspect_num, aspect_den, fov_num, fov_den;
};
const Ratios kRatios[] = {{4, 3, 1, 1}, {16, 9, 1, 1}, {4, 3, 1000, 1500}, {21, 9, 1000, 700}};

class GteDirect : public GteTest {
protected:
    void TearDown() override {
        gte_direct_forms = true;
        GteTest::TearDown();
    }
    // Runs `word` on `start` both ways; false (with a message) on the first
    // register that differs.
    bool same_both_ways(const CpuContext &start, uint32_t word, CpuContext *out, std::string *why) {
        CpuContext direct = start, work = start;
        gte_direct_forms = true;
        gte_execute(&direct, word, 0);
        gte_direct_forms = false;
        gte_execute(&work, word, 0);
        gte_direct_forms = true;
        *out = direct;
        for (uint32_t i = 0; i < 64; i++) {
            const uint32_t a = i < 32 ? direct.gte.data[i] : direct.gte.ctrl[i - 32];
            const uint32_t b = i < 32 ? work.gte.data[i] : work.gte.ctrl[i - 32];
            if (a != b) {
                char text[160];
                std::snprintf(text, sizeof text, "word 0x%07X: %s register %u is 0x%08X in place, 0x%08X on the work copy",
                              word, i < 32 ? "data" : "control", i % 32, a, b);
                *why = text;
                return false;
            }
        }
        return true;
    }
};

TEST_F(GteDirect, InPlaceFormsMatchTheWorkCopyOnEveryRegister) {
    DirectRng rng{0x2545F491u};
    uint32_t flags_seen = 0;
    int rounds = 0;
    for (const Ratios &r : kRatios) {
        gte_set_aspect(r.aspect_num, r.aspect_den);
        gte_set_fov_ratio(r.fov_num, r.fov_den);
        for (const Command &cmd : kCommands) {
            for (uint32_t f = 0; f < 4; f++) {
                const uint32_t word = cmd.number | (f & 1 ? 1u << 19 : 0) | (f & 2 ? 1u << 10 : 0);
                for (int round = 0; round < 150; round++, rounds++) {
                    random_registers(ctx, rng);
                    CpuContext after;
                    std::string why;
                    ASSERT_TRUE(same_both_ways(ctx, word, &after, &why)) << cmd.name << " round " << round << ": " << why;
                    flags_seen |= after.gte.ctrl[FLAG];
                }
            }
        }
    }
    // Every flag these commands can raise came up, so the saturation and
    // overflow sides were compared too, not just the plain ones.
    const uint32_t expected = 0x80000000u | 0x7E000000u /* accumulators, past the range */ |
                              0x01C00000u /* IR1-IR3 */ | 0x0007F000u /* SZ/OTZ, divide, MAC0, SX/SY, IR0 */;
    EXPECT_EQ(flags_seen & expected, expected) << std::hex << flags_seen;
    EXPECT_EQ(rounds, 4 * 5 * 4 * 150);
}

// A hand-worked RTPT in the direct form: identity rotation, translation
// (0, 0, 0x1000), H 0x100, offsets (160, 120) in 16.16.
TEST_F(GteDirect, RtptWorkedByHand) {
    gte_write_ctrl(&ctx, RT0, 0x00001000);  // RT11 1.0, RT12 0
    gte_write_ctrl(&ctx, RT1, 0x00000000);  // RT13, RT21
    gte_write_ctrl(&ctx, RT2, 0x00001000);  // RT22 1.0, RT23
    gte_write_ctrl(&ctx, RT3, 0x00000000);  // RT31, RT32
    gte_write_ctrl(&ctx, RT33, 0x1000);
    gte_write_ctrl(&ctx, TRZ, 0x1000);
    gte_write_ctrl(&ctx, OFX, 160u << 16);
    gte_write_ctrl(&ctx, OFY, 120u << 16);
    gte_write_ctrl(&ctx, H, 0x100);
    gte_write_ctrl(&ctx, DQA, 0);
    gte_write_ctrl(&ctx, DQB, 0x01000000);
    gte_write_data(&ctx, SZ3, 0x0777);
    // V0 (0x100, 0x80, 0): MAC = (0x100, 0x80, 0x1000) with sf; SZ3 0x1000,
    // H / SZ3 = 1/16 = 0x1000 (16.16): SX = 160 + 0x10, SY = 120 + 8.
    gte_write_data(&ctx, VXY0, pack(0x100, 0x80));
    gte_write_data(&ctx, VZ0, 0);
    // V1 (-0x200, 0x40, 0x1000): SZ3 0x2000, quotient 1/32 = 0x800:
    // SX = 160 - 0x10, SY = 120 + 2.
    gte_write_data(&ctx, VXY1, pack(-0x200, 0x40));
    gte_write_data(&ctx, VZ1, 0x1000);
    // V2 (-0x7000, 0, -0x0F80): MAC3 = SZ3 = 0x80, so H = 2 * SZ3 and the
    // division overflows (bit 17, quotient 0x1FFFF); X = -0x7000 * 0x1FFFF
    // + OFX is below -2^31 (bit 15) and SX clamps to -0x400 (bit 14).
    gte_write_data(&ctx, VXY2, pack(-0x7000, 0));
    gte_write_data(&ctx, VZ2, static_cast<uint32_t>(-0x0F80));
    gte_execute(&ctx, 0x0080030u, 0);  // RTPT, sf
    gte_expect(ctx,
               {{'d', SXY0, pack(160 + 0x10, 120 + 8)},
                {'d', SXY1, pack(160 - 0x10, 120 + 2)},
                {'d', SXY2, pack(-0x400, 120)},
                {'d', SXYP, pack(-0x400, 120)},
                {'d', SZ0, 0x0777},
                {'d', SZ1, 0x1000},
                {'d', SZ2, 0x2000},
                {'d', SZ3, 0x0080},
                {'d', MAC1, static_cast<uint32_t>(-0x7000)},
                {'d', MAC2, 0},
                {'d', MAC3, 0x80},
                {'d', IR1, static_cast<uint32_t>(-0x7000)},
                {'d', IR3, 0x80},
                // DQB + DQA * q = 0x01000000: IR0 = 0x1000 exactly.
                {'d', MAC0, 0x01000000},
                {'d', IR0, 0x1000},
                {'c', FLAG, 0x8002C000u}},
               "RTPT by hand");
}

// The seams still see every vertex and command: with a per-vertex seam
// armed the projection takes the work copy, and the vertex count reaches
// the widescreen layer once per command on either form.
TEST_F(GteDirect, SeamsSeeEveryVertexOnEitherForm) {
    static int vertices, notes, noted;
    vertices = notes = noted = 0;
    gte_hooks.note_vertices = [](uint32_t n) {
        ++notes;
        noted += static_cast<int>(n);
    };
    DirectRng rng{99};
    random_registers(ctx, rng);
    gte_write_ctrl(&ctx, TRX, 0);
    gte_execute(&ctx, 0x0080030u, 0);
    gte_execute(&ctx, 0x0080001u, 0);
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(noted, 4);
    gte_hooks.vertex_projected = [](CpuContext *, const GteProjectedVertex *) { ++vertices; };
    gte_execute(&ctx, 0x0080030u, 0);
    EXPECT_EQ(vertices, 3);
    EXPECT_EQ(notes, 3);
    // Inside a shadow window nothing is counted.
    ASSERT_EQ(gte_shadow_begin(), 1);
    gte_hooks.vertex_projected = nullptr;
    gte_execute(&ctx, 0x0080030u, 0);
    gte_shadow_end();
    EXPECT_EQ(notes, 3);
}

// Every number's entry: commands compute what the full entry computes and
// return their latency; other numbers change nothing and answer 0. The
// installer hands the same entries to the core's table, and a reset of the
// core's services makes every entry there decline.
TEST_F(GteDirect, EntriesByNumberAndTheCoreTable) {
    DirectRng rng{4242};
    for (uint32_t n = 0; n < 64; n++) {
        random_registers(ctx, rng);
        gte_write_ctrl(&ctx, TRZ, 0x100);
        const uint32_t word = 0x0080000u | n;
        CpuContext full = ctx, entry = ctx;
        const uint32_t latency = gte_command_entry(n)(&entry, word);
        if (!gte_command_defined(word)) {
            EXPECT_EQ(latency, 0u) << n;
            EXPECT_EQ(0, std::memcmp(&entry, &ctx, sizeof ctx)) << n;
            continue;
        }
        gte_execute(&full, word, 0);
        EXPECT_EQ(latency, uint32_t(cpu_gte_latency(word))) << n;
        EXPECT_EQ(0, std::memcmp(&full.gte, &entry.gte, sizeof full.gte)) << n;
        EXPECT_EQ(core_gte_ops[n], gte_command_entry(n)) << n;
    }
    core_services_reset_defaults();
    for (uint32_t n = 0; n < 64; n++) {
        CpuContext before = ctx;
        EXPECT_EQ(core_gte_ops[n](&ctx, 0x0080000u | n), 0u) << n;
        EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx)) << n;
    }
    gte_install_services();
    EXPECT_EQ(core_gte_ops[0x30], gte_command_entry(0x30));
}

}  // namespace
