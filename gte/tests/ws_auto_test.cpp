// Widescreen sites found in the guest code itself and the tables beside the
// culling lists: the depth-divide pattern scan with its cached per-address
// answer and the automatic backdrop widening it drives, the compare sites
// near the screen-size constants, vertex fold groups, backdrop x halfword
// stores and local-viewport width loads.
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp_scan.h"
#include "core/exec/interp_sites.h"
#include "gte/tests/precision_fixture.h"

namespace {

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// Registers of the synthetic code.
enum : uint32_t { K = 8, SCR = 9, D = 10, HI = 11, Q = 12, W = 13, V = 14, M = 15 };

// A depth value read from 0x1F800176, multiplied by 0x66666667, the high
// word shifted by 5 (depth / 80), then bounded by two adds (16 and 48).
struct Pattern {
    uint32_t lui = i_type(0x0F, 0, K, 0x6666), ori = i_type(0x0D, K, K, 0x6667);
    uint32_t base = i_type(0x0F, 0, SCR, 0x1F80), load = i_type(0x21, SCR, D, 0x176);
    uint32_t mult = r_type(0x18, D, K, 0), mfhi = r_type(0x10, 0, 0, HI), sra = r_type(0x03, 0, HI, Q, 5);
    std::vector<uint32_t> tail{i_type(0x09, Q, W, 16), i_type(0x09, Q, V, 48)};
    std::vector<uint32_t> between;  // words between MFHI and SRA

    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w{lui, ori, base, load, 0, mult, mfhi};
        w.insert(w.end(), between.begin(), between.end());
        w.push_back(sra);
        w.insert(w.end(), tail.begin(), tail.end());
        w.push_back(0);
        return w;
    }
    // Index of the first word after the SRA.
    int tail_index() const { return 8 + int(between.size()); }
};

constexpr uint32_t kBase = 0x80040000u;

TEST(DepthScan, PatternRows) {
    struct Row {
        const char *what;
        Pattern p;
        int sites;
        int32_t delta;
    };
    std::vector<Row> rows;
    rows.push_back({"two adds", Pattern{}, 2, 32});
    {
        Pattern p;
        p.mult = r_type(0x18, K, D, 0);
        rows.push_back({"constant as the first operand", p, 2, 32});
    }
    {
        Pattern p;
        p.load = i_type(0x21, SCR, D, 0x178);
        rows.push_back({"depth from another scratchpad halfword", p, 0, 0});
    }
    {
        Pattern p;
        p.ori = i_type(0x0D, K, K, 0x6666);
        rows.push_back({"another constant", p, 0, 0});
    }
    {
        Pattern p;
        p.tail = {i_type(0x09, Q, W, 16), i_type(0x09, Q, V, 16)};
        rows.push_back({"equal immediates", p, 0, 0});
    }
    {
        Pattern p;
        p.between = {i_type(0x04, 0, 0, 2)};
        rows.push_back({"a branch before the shift", p, 0, 0});
    }
    {
        Pattern p;
        p.tail = {r_type(0x21, Q, 0, W), i_type(0x09, Q, V, 40)};
        rows.push_back({"a register move as the first bound", p, 2, 40});
    }
    {
        Pattern p;
        p.tail = {i_type(0x09, Q, W, 16), r_type(0x23, Q, W, V), i_type(0x09, Q, V, 48)};
        rows.push_back({"the quotient used before the second bound", p, 0, 0});
    }
    {
        Pattern p;
        const uint32_t fix = i_type(0x09, M, Q, 7);
        p.tail = {r_type(0x21, Q, 0, M), r_type(0x00, 0, Q, Q, 16), i_type(0x01, Q, 1, 3), fix,
                  r_type(0x21, 0, 0, M),  fix,                      i_type(0x09, Q, V, 24)};
        rows.push_back({"the sign-fix idiom after the move is passed over", p, 2, 24});
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint32_t> w = r.p.words();
        DepthSite out[8];
        const int n = depth_pattern_scan(w.data(), int(w.size()), kBase, out, 8);
        ASSERT_EQ(n, r.sites);
        if (n == 0) continue;
        const uint32_t first = kBase + 4u * uint32_t(r.p.tail_index());
        EXPECT_EQ(out[0].address, first);
        EXPECT_EQ(out[0].kind, 1) << "the smaller immediate";
        EXPECT_EQ(out[0].delta, r.delta);
        EXPECT_EQ(out[1].address, kBase + 4u * uint32_t(r.p.tail_index() + int(r.p.tail.size()) - 1));
        EXPECT_EQ(out[1].kind, 2);
        EXPECT_EQ(out[1].delta, r.delta);
    }
}

TEST(DepthScan, ConstantsFollowAJumpBackToItsOnlyBranch) {
    // 0: beq zero,zero,+3 (to 4)  1: nop  2: j elsewhere  3: lui K,0x1234 (delay slot, not on the path)
    // 4: (target) addiu K,K,5 with K set before the branch at -1.
    const uint32_t words[] = {i_type(0x0F, 0, K, 0x4000), i_type(0x04, 0, 0, 3), 0, 0x08000000u,
                              i_type(0x0F, 0, K, 0x1234), i_type(0x09, K, K, 5), 0};
    uint32_t v = 0;
    ASSERT_TRUE(reg_constant_value(words, 6, 0, K, 4, &v));
    EXPECT_EQ(v, 0x40000005u) << "the delay slot's LUI is not on the path into the target";
    EXPECT_FALSE(reg_constant_value(words, 6, 0, K, 1, &v)) << "too shallow to reach the LUI";
    EXPECT_EQ(insn_dest_reg(0x0C000000u), 31);
    EXPECT_EQ(insn_dest_reg(r_type(0x18, 1, 2, 0)), -1);
}

class AutoSites : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);
        gpu_gp1_write(0x03000000u);
        cpu_interp_scan_reset();
        for (uint32_t a = 0; a < 0x2000; a += 4) mem_raw_write32(kBase + a, 0);
    }
    void TearDown() override {
        cpu_interp_scan_reset();
        PrecisionTest::TearDown();
    }
    void place(uint32_t at, const std::vector<uint32_t> &words) {
        for (size_t i = 0; i < words.size(); i++) mem_raw_write32(at + 4 * uint32_t(i), words[i]);
        mem_code_generation++;
    }
    // The instruction at pc run through the interpreter's site entry.
    int run(CpuContext &c, uint32_t pc) {
        uint32_t word = mem_raw_read32(pc), next = 0;
        return interp_site_hooks(&c, pc, &word, &next);
    }
};

TEST_F(AutoSites, DepthSitesWidenTheBoundsAndRecordTheirContext) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_full_2d(1);
    ws_set_auto_sites(0, 1);
    ws_set_auto_backdrop_amount(1);
    ASSERT_TRUE(ws_auto_backdrop_active());
    Pattern p;
    place(kBase, p.words());
    const uint32_t e = kBase + 4u * uint32_t(p.tail_index()), f = e + 4;
    const int64_t extra = ws_extra_width(), width = ws_base_width();
    ASSERT_GT(extra, 0);
    const int32_t s = int32_t((extra * 32 + width - 1) / width);

    CpuContext c{};
    c.gpr[Q] = 1000;
    c.gpr[23] = 0xABCD0002u;  // a column count of 2 in the low half
    c.gpr[20] = 0x80050000u;
    mem_raw_write32(0x80050008u, 0x100);
    const uint32_t before = ws_backdrop_ring_seq();
    ASSERT_EQ(run(c, e), 0);
    EXPECT_EQ(int32_t(c.gpr[W]), 1016 - s) << "the near bound moves down";
    ASSERT_EQ(run(c, f), 0);
    EXPECT_EQ(int32_t(c.gpr[V]), 1048 + s) << "the far bound moves up";
    EXPECT_EQ(ws_backdrop_ring_seq(), before + 2) << "one ring entry each, written by the interpreter";
    char json[4096];
    ASSERT_GT(ws_backdrop_ring_json(json, sizeof json), 0);
    char pc_text[16];
    std::snprintf(pc_text, sizeof pc_text, "%08x", e);
    EXPECT_NE(std::string(json).find(pc_text), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"k\":2,\"wc\":32,\"o\":1048"), std::string::npos) << json;
    uint32_t lo = 0, hi = 0;
    ws_backdrop_window_get(&lo, &hi);
    EXPECT_EQ(lo, 0x80050000u);
    EXPECT_EQ(hi, 0x80050000u + 0x100 + 1024);

    // The adaptive amount: the step times the extra width over the base
    // width, rounded up, added to the value.
    EXPECT_EQ(ws_hook_auto_backdrop(100, 1, 64), 100 + int32_t((extra * 64 + width - 1) / width));
    // Another amount or none.
    ws_set_auto_backdrop_amount(0);
    ASSERT_EQ(run(c, e), 0);
    EXPECT_EQ(c.gpr[W], 1016u);

    // Rewriting the second bound to the first's immediate leaves no pattern:
    // the cached answer is dropped and the add runs plainly.
    ws_set_auto_backdrop_amount(1);
    mem_raw_write32(f, i_type(0x09, Q, V, 16));
    mem_code_generation++;
    EXPECT_EQ(run(c, e), -1);
    int32_t delta = 0;
    EXPECT_EQ(cpu_interp_depth_site(e, &delta), 0);

    // Outside native-wide mode nothing is asked.
    place(kBase, p.words());
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(run(c, e), -1);
}

TEST_F(AutoSites, CompareSitesNearTheScreenSizeConstants) {
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    ASSERT_EQ(ws_extra_width(), 53);
    ws_set_auto_sites(1, 0);
    const uint32_t bltz = kBase + 0x100, slti = kBase + 0x180;
    place(bltz, {i_type(0x01, 4, 0, 8), i_type(0x0A, 4, 2, 320)});
    place(slti, {i_type(0x0A, 5, 3, 320)});
    place(kBase + 0x2F0, {i_type(0x0B, 6, 2, 241)});  // the height compare elsewhere in the window

    EXPECT_EQ(cpu_interp_bltz_detect(bltz), 1);
    EXPECT_EQ(cpu_interp_slti_detect(slti), 1);
    CpuContext c{};
    c.gpr[5] = 360;
    ASSERT_EQ(run(c, slti), 0);
    EXPECT_EQ(c.gpr[3], 1u) << "360 < 320 + 53";

    // Without the height compare the window is not the screen test.
    place(kBase + 0x2F0, {i_type(0x0B, 6, 2, 200)});
    EXPECT_EQ(cpu_interp_bltz_detect(bltz), 0);
    EXPECT_EQ(cpu_interp_slti_detect(slti), 0);
    c.gpr[3] = 7;
    ASSERT_EQ(run(c, slti), 0);
    EXPECT_EQ(c.gpr[3], 0u) << "the plain compare";

    // The BLTZ that feeds a width compare through an ADDU/SUBU pair.
    const uint32_t words[] = {r_type(0x21, 5, 6, 4), i_type(0x01, 4, 0, 4), 0, r_type(0x23, 5, 6, 7),
                              i_type(0x0B, 7, 2, 321)};
    EXPECT_EQ(ws_auto_bltz_match(words, 5, 1), 1);
    EXPECT_EQ(ws_auto_bltz_match(words, 4, 1), 0) << "the compare must lie inside the window";
    EXPECT_EQ(ws_auto_bltz_match(words, 5, 0), 0) << "only a BLTZ";
    // Turned off, the scans are not consulted at all.
    place(kBase + 0x2F0, {i_type(0x0B, 6, 2, 241)});
    ws_set_auto_sites(0, 0);
    EXPECT_EQ(run(c, slti), -1);
}

TEST_F(AutoSites, FoldGroupsClearTheSignOfVerticesInTheMargin) {
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    const uint32_t fold0 = kBase + 0x40, fold1 = kBase + 0x44, fold2 = kBase + 0x48, consumer = kBase + 0x4C;
    const uint32_t and0 = r_type(0x24, 9, 8, 10), and1 = r_type(0x24, 10, 11, 10), and2 = r_type(0x24, 10, 12, 10);
    const uint32_t bne = i_type(0x05, 10, 0, 8);
    place(fold0, {and0, and1, and2, bne});
    const uint32_t kinds[] = {3}, va[] = {fold0, fold1, fold2, 0}, ve[] = {and0, and1, and2, 0},
                   vr[] = {8, 11, 12, 0}, ca[] = {consumer}, ce[] = {bne};
    ASSERT_EQ(ws_set_sxy_sites(kinds, va, ve, vr, ca, ce, 1), 1);
    struct Row {
        uint32_t vertex, other, expect;
    } rows[] = {
        {0xFFF0u, 0x87FFu, 0x07F0u},  // x = -16 lies in the widened margin
        {0xFFC4u, 0x87FFu, 0x87C4u},  // x = -60 lies beyond it
        {0x0010u, 0x87FFu, 0x0010u},  // on screen: plain
    };
    for (const Row &r : rows) {
        CpuContext c{};
        c.gpr[8] = r.vertex;
        c.gpr[9] = r.other;
        ASSERT_EQ(run(c, fold0), 0);
        EXPECT_EQ(c.gpr[10], r.expect) << std::hex << r.vertex;
        // The decision without an interpreter context (generated code) agrees.
        EXPECT_EQ(cpu_ws_site_alu(fold0, and0, r.other, r.vertex, r.other & r.vertex), r.expect);
    }
    // A group whose consumer changed is not this code any more.
    mem_raw_write32(consumer, i_type(0x04, 10, 0, 8));
    CpuContext c{};
    c.gpr[8] = 0xFFF0u;
    c.gpr[9] = 0x87FFu;
    run(c, fold0);
    EXPECT_EQ(c.gpr[10], 0x87F0u);
    // Groups of other sizes are dropped.
    const uint32_t bad[] = {5};
    EXPECT_EQ(ws_set_sxy_sites(bad, va, ve, vr, ca, ce, 1), 0);
}

TEST_F(AutoSites, BackdropXStoresAndLocalViewWidthLoads) {
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    const uint32_t sh = kBase + 0x20, lw = kBase + 0x24;
    ASSERT_EQ(ws_set_backdrop_x_sites(&sh, 1), 1);
    ASSERT_EQ(ws_set_local_view_width_sites(&lw, 1), 1);
    EXPECT_TRUE(cpu_ws_site_any(sh | 0xA0000000u)) << "published to the core, any segment";
    // SH of an x at the right edge: squeezed toward the centre.
    const uint32_t squeezed = cpu_ws_site_store16(sh, i_type(0x29, 0, 8, 0), 320);
    EXPECT_EQ(squeezed, uint32_t(ws_hook_squash_x(320)) & 0xFFFF);
    EXPECT_LT(int16_t(squeezed), 320);
    EXPECT_EQ(cpu_ws_site_store16(sh + 8, i_type(0x29, 0, 8, 0), 320), 320u) << "not a site";
    // LW of half the display width under the split local view.
    const uint32_t lw_word = i_type(0x23, 0, 8, 0);
    EXPECT_EQ(cpu_ws_site_load(lw, lw_word, 160), 160u) << "without the local view";
    ws_settings.local_view = 1;
    EXPECT_EQ(cpu_ws_site_load(lw, lw_word, 160), 160u) << "the split views are not being drawn";
    split_views_frame();
    ASSERT_LT(ws_settings.squash_num, ws_settings.squash_den);
    EXPECT_EQ(cpu_ws_site_load(lw, lw_word, 160), uint32_t((160 * int64_t(ws_settings.squash_den) +
                                                            ws_settings.squash_num - 1) /
                                                           ws_settings.squash_num));
    EXPECT_EQ(cpu_ws_site_load(lw, lw_word, 100), 100u) << "not half the display";
    ws_settings.local_view = 0;
}

TEST_F(AutoSites, RingKeepsTheLast512Adjustments) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_full_2d(1);
    ws_set_auto_sites(0, 1);
    const uint32_t start = ws_backdrop_ring_seq();
    for (int i = 0; i < 600; i++) ws_hook_auto_backdrop(i, i & 1, 10);
    EXPECT_EQ(ws_backdrop_ring_seq(), start + 600);
    std::vector<char> buf(64 * 1024);
    const int n = ws_backdrop_ring_json(buf.data(), int(buf.size()));
    const std::string j(buf.data(), size_t(n));
    EXPECT_NE(j.find("\"n\":512,"), std::string::npos);
    EXPECT_EQ(j.find("\"o\":87,"), std::string::npos) << "the oldest entries are gone";
    EXPECT_NE(j.find("\"o\":599,"), std::string::npos);
    EXPECT_EQ(j.back(), ']');
    // A short buffer stops early but stays well formed.
    char small[300];
    const int m = ws_backdrop_ring_json(small, sizeof small);
    ASSERT_GT(m, 0);
    EXPECT_EQ(small[m - 1], ']');
}

}  // namespace
