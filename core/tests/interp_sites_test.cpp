// Configured sites in the interpreter: widescreen site decisions change an
// instruction's result or a branch only at listed addresses, and the
// draw-distance clamp and immediate rewrite act before the instruction.
#include <cstring>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "core/exec/mod_immediate_session.h"
#include "core/machine/services.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {

// This is physical 0x00020000 seen through KSEG0. Setting bit 0x20000000 gives the KSEG1 alias,
// and masking with 0x1FFFFFFF gives the physical form that the compiled-site tables use.
constexpr uint32_t kSitesGame = 0x80020000;
constexpr int32_t kExtra = 10;  // the widescreen layer's extra width in these tests
// The service hooks are lambdas without captures, so what they answer from has to live at file
// scope. WS_SITE_LIST_COUNT stands for no list: a query for a real list does not equal it.
uint32_t g_listed_list = WS_SITE_LIST_COUNT, g_listed_pc = 0;

// Replaces the widescreen services with small fixed formulas, so expected values can be worked out
// by hand from kExtra. Site lists, clamps and immediate choices are process-wide state that
// outlives a test, which is why TearDown empties them.
class InterpSites : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        CoreServices &s = core_services;
        s.ws_site_listed = [](WsSiteList l, uint32_t pc) {
            return l == g_listed_list && (pc & 0x1FFFFFFF) == (g_listed_pc & 0x1FFFFFFF) ? 1 : 0;
        };
        s.ws_extra_width = [] { return int(kExtra); };
        // The immediate is taken as signed 16 bits before widening: 320 gives the edge 330, so 325
        // yields 1 and 331 yields 0, while 0xFFFF means -1 and gives the edge 9.
        s.ws_lt_plus_extra = [](int32_t a, uint32_t imm) { return a < int32_t(int16_t(imm)) + kExtra ? 1 : 0; };
        s.ws_bltz_widened = [](int32_t v) { return v < -kExtra ? 1 : 0; };
        s.ws_clip_edge_limit = [] { return int32_t(320); };
        s.ws_clip_edge_value = [](int32_t v, int32_t limit) { return v == limit ? limit + kExtra : v; };
        s.ws_squash_store_site = [](uint32_t pc) { return pc == kSitesGame ? 1 : 0; };
        s.ws_hook_squash_x = [](int32_t x) { return x / 2; };
    }
    void TearDown() override {
        cpu_ws_sites_set(nullptr, 0);
        cpu_ws_tag_funcs_set(nullptr, 0);
        cpu_ws_generated_sites_set(nullptr, 0, 0, 0);
        cpu_ws_library_sites_clear();
        draw_clamp_load(nullptr, 0);
        draw_clamp_arm(0);
        mod_immediate_clear();
        mod_immediate_load(nullptr, 0);
        g_listed_list = WS_SITE_LIST_COUNT;
        ExecTest::TearDown();
    }
    // A site needs both halves: the array passed to cpu_ws_sites_set arms the interpreter's check,
    // and the two globals make ws_site_listed name the list it belongs to. The globals hold one
    // site, so a second call replaces the first.
    void list(WsSiteList l, uint32_t pc) {
        g_listed_list = l;
        g_listed_pc = pc;
        cpu_ws_sites_set(&pc, 1);
    }
};

TEST_F(InterpSites, SltiAtASiteComparesAgainstTheWidenedEdge) {
    const uint32_t slti = I(0x0A, 8, 10, 320);
    struct Row {
        bool listed;
        uint32_t at;
        uint32_t x;
        uint32_t expect;
    } rows[] = {
        {true, kSitesGame, 325, 1},           // 325 < 330
        {true, kSitesGame, 331, 0},
        {true, kSitesGame | 0x20000000, 325, 1},  // the KSEG1 form of the same word
        {true, kSitesGame + 8, 325, 0},       // another address: plain
        {false, kSitesGame, 325, 0},          // no site list loaded
    };
    for (const Row &r : rows) {
        if (r.listed) list(WS_SLTI_SITES, kSitesGame);
        else cpu_ws_sites_set(nullptr, 0);
        // The flag says whether some site is loaded, not whether this row hits one: the kSitesGame
        // + 8 row runs armed and still gets the plain result.
        EXPECT_EQ(cpu_site_hooks_armed != 0, r.listed);
        put(r.at & ~0x20000000u, {slti});
        ctx.gpr[8] = r.x;
        uint32_t next = 0;
        EXPECT_EQ(step(r.at, &next), 0);
        EXPECT_EQ(ctx.gpr[10], r.expect) << std::hex << r.at << " x " << std::dec << r.x;
    }
}

TEST_F(InterpSites, BltzAtASiteIsTakenOnlyPastTheWidenedEdge) {
    list(WS_BLTZ_SITES, kSitesGame);
    // Both values are negative, so an ordinary BLTZ would branch twice. At the site -5 is not
    // below -10 and falls through to kSitesGame + 8, while -11 jumps to the slot address plus 4
    // words, kSitesGame + 20.
    for (int32_t x : {-5, -11}) {
        put(kSitesGame, {I(1, 8, 0, 4), 0});
        ctx.gpr[8] = uint32_t(x);
        uint32_t next = 0;
        EXPECT_EQ(step(kSitesGame, &next), 1);
        EXPECT_EQ(ctx.pc, x < -kExtra ? kSitesGame + 4 + 16 : kSitesGame + 8) << x;
    }
}

std::vector<uint32_t> g_tagged;  // a0 at each sprite tag

TEST_F(InterpSites, SpriteTagFunctionsTagOnEntryInAnySegment) {
    core_services.ws_hook_sprite_tag = [](CpuContext *c) { g_tagged.push_back(c->gpr[4]); };
    g_tagged.clear();
    const uint32_t entry = kSitesGame + 0x40;
    // The first word sets r2 to 1 and the second adds 1 to it. With r2 preset to 5, a step at the
    // entry leaves 1 and a step at entry + 4 leaves 6, which shows that the tag hook does not
    // replace the instruction.
    put(entry, {ADDIU(2, 0, 1), ADDIU(2, 2, 1)});
    EXPECT_EQ(cpu_site_hooks_armed, 0);
    cpu_ws_tag_funcs_set(&entry, 1);
    EXPECT_NE(cpu_site_hooks_armed, 0);
    struct Row {
        uint32_t pc;
        bool tags;
    } rows[] = {{entry, true}, {entry + 4, false}, {entry | 0x20000000u, true}, {entry & 0x1FFFFFFFu, true}};
    for (const Row &r : rows) {
        g_tagged.clear();
        ctx.gpr[4] = 0x80030000u + r.pc % 64;
        ctx.gpr[2] = 5;
        uint32_t next = 0;
        step(r.pc, &next);
        EXPECT_EQ(g_tagged.size(), r.tags ? 1u : 0u) << std::hex << r.pc;
        if (r.tags && !g_tagged.empty()) {
            EXPECT_EQ(g_tagged[0], ctx.gpr[4]);
        }
        EXPECT_EQ(ctx.gpr[2], r.pc == entry + 4 ? 6u : 1u) << "the instruction itself runs as usual";
    }
    cpu_ws_tag_funcs_set(nullptr, 0);
    g_tagged.clear();
    uint32_t next = 0;
    step(entry, &next);
    EXPECT_TRUE(g_tagged.empty());
}

TEST_F(InterpSites, ArmedEntriesThatCompiledCodeLacksAreNamed) {
    const uint32_t site = kSitesGame + 8, entry = kSitesGame + 0x40;
    list(WS_SLTI_SITES, site);
    cpu_ws_tag_funcs_set(&entry, 1);
    // Compiled tables hold physical addresses while the armed site and entry are KSEG0 addresses,
    // so the comparison has to drop the segment bits. Both addresses lie in the range of 0x100
    // bytes from start.
    const uint32_t both[] = {site & 0x1FFFFFFFu, entry & 0x1FFFFFFFu}, only_site[] = {site & 0x1FFFFFFFu};
    const uint32_t start = kSitesGame, length = 0x100;
    struct Row {
        const char *name;
        bool library;
        const uint32_t *compiled;
        uint32_t count;
        int missing;
        const char *message;
    } rows[] = {
        {"main, all", false, both, 2, 0, nullptr},
        {"main, no tag entry", false, only_site, 1, 1, "widescreen site 0x00020040 is not in the generated code"},
        {"library, all", true, both, 2, 0, nullptr},
        {"library, none", true, nullptr, 0, 2,
         "widescreen site 0x00020008 is not in native overlay library lib.so (built from another game.toml)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        cpu_ws_generated_sites_set(nullptr, 0, 0, 0);
        cpu_ws_library_sites_clear();
        testing::internal::CaptureStderr();
        if (r.library) cpu_ws_library_sites_add("lib.so", r.compiled, r.count, &start, &length, 1);
        else cpu_ws_generated_sites_set(r.compiled, r.count, start, length);
        // Capture ends before cpu_ws_sites_uncompiled runs, so the message has to come from
        // registering the table; the later call supplies just the count.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), r.missing);
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // A library whose ranges hold none of the sites lacks none.
    cpu_ws_library_sites_clear();
    const uint32_t elsewhere = 0x80100000u;
    cpu_ws_library_sites_add("far.so", nullptr, 0, &elsewhere, &length, 1);
    EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0);
}

TEST_F(InterpSites, LoadsAndHalfwordStoresAtSites) {
    list(WS_CLIP_EDGE_X_LOAD_SITES, kSitesGame);
    // The shift binds before the OR, so the word is 0x00070140: the half at offset 0 is 320, the
    // clip limit, and the half at offset 2 is 7.
    mem_raw_write32(0x80030000u, 320 | 7u << 16);
    put(kSitesGame, {I(0x21, 8, 10, 0)});  // lh $10, 0($8)
    ctx.gpr[8] = 0x80030000u;
    uint32_t next = 0;
    EXPECT_EQ(step(kSitesGame, &next), 0);
    EXPECT_EQ(ctx.gpr[10], 330u);
    put(kSitesGame, {I(0x21, 8, 10, 2)});  // the other half holds 7: unchanged
    step(kSitesGame, &next);
    EXPECT_EQ(ctx.gpr[10], 7u);
    // sh at a squash site stores the squeezed value.
    list(WS_BLTZ_SITES, kSitesGame);  // any list arms the address
    put(kSitesGame, {I(0x29, 8, 9, 4)});  // sh $9, 4($8)
    ctx.gpr[9] = 300;
    step(kSitesGame, &next);
    uint32_t v = 0;
    mem_peek32(0x80030004u, &v);
    EXPECT_EQ(v & 0xFFFF, 150u);
}

TEST_F(InterpSites, DrawClampCapsItsRegisterOnlyWhileArmed) {
    const uint32_t addiu = I(9, 8, 10, 1);
    // The entry gives address, expected instruction word, register and signed maximum. The clamp
    // changes r8 itself before the ADDIU reads it: 5 becomes -1 and r10 becomes 0, while -7 is
    // under the cap and gives -6.
    CoreClampSite k{kSitesGame, addiu, 8, -1};
    EXPECT_EQ(draw_clamp_load(&k, 1), 1);
    put(kSitesGame, {addiu});
    uint32_t next = 0;
    ctx.gpr[8] = 5;
    step(kSitesGame, &next);
    EXPECT_EQ(ctx.gpr[10], 6u) << "loaded but not armed: no clamp";
    EXPECT_EQ(draw_clamp_arm(1), 1);
    for (int32_t r8 : {5, -7}) {
        ctx.gpr[8] = uint32_t(r8);
        step(kSitesGame, &next);
        EXPECT_EQ(int32_t(ctx.gpr[8]), r8 > -1 ? -1 : r8);
        EXPECT_EQ(int32_t(ctx.gpr[10]), (r8 > -1 ? -1 : r8) + 1);
    }
    // Another instruction word at the address is left alone.
    put(kSitesGame, {I(9, 8, 10, 2)});
    ctx.gpr[8] = 5;
    step(kSitesGame, &next);
    EXPECT_EQ(ctx.gpr[10], 7u);
}

TEST_F(InterpSites, OverlongClampListKeepsTheFirst256) {
    std::vector<CoreClampSite> many(300);
    // Addresses descend, so keeping the first 256 by input order differs from keeping the 256
    // lowest. Index 255 is kSitesGame + 4 * 45, and index 256, kSitesGame + 4 * 44, is the first
    // one dropped.
    for (size_t i = 0; i < many.size(); i++) many[i] = {kSitesGame + 4 * uint32_t(300 - i), 0, 8, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(draw_clamp_load(many.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvanix: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_NE(draw_clamp_find(kSitesGame + 4 * 300, 0), nullptr);
    EXPECT_EQ(draw_clamp_find(kSitesGame + 4 * 44, 0), nullptr);
}

TEST_F(InterpSites, ImmediateSitesRewriteOnlyWithAValidChoice) {
    const uint32_t addiu = I(9, 0, 10, 1);
    CoreImmediateSite s{};
    s.address = kSitesGame;
    s.expected = addiu;
    s.group = 3;
    s.count = 2;
    s.values[0] = 40;
    s.values[1] = 50;
    EXPECT_EQ(mod_immediate_load(&s, 1), 1);
    put(kSitesGame, {addiu});
    uint32_t next = 0;
    // Choices count from 1, with 0 for none: choice 2 picks values[1] = 50. Choice 3 exceeds
    // count, so the instruction's own immediate 1 runs, although mod_immediate_group still reports
    // 3.
    struct Row {
        int choice;
        uint32_t expect;
    } rows[] = {{0, 1}, {2, 50}, {1, 40}, {3, 1}};
    for (const Row &r : rows) {
        mod_immediate_select(3, r.choice);
        EXPECT_EQ(mod_immediate_group(3), r.choice);
        step(kSitesGame, &next);
        EXPECT_EQ(ctx.gpr[10], r.expect) << "choice " << r.choice;
    }
    mod_immediate_set_armed();
    EXPECT_EQ(mod_immediate_armed(), 1);
    mod_immediate_reset(1);
    EXPECT_EQ(mod_immediate_group(3), 0);
    EXPECT_EQ(mod_immediate_idle(), 1);
    EXPECT_EQ(mod_immediate_armed(), 0) << "a session start clears the arm mark";
    step(kSitesGame, &next);
    EXPECT_EQ(ctx.gpr[10], 1u);
    mod_immediate_set_armed();
    mod_immediate_clear_armed();
    EXPECT_EQ(mod_immediate_armed(), 0);
    mod_immediate_set_armed();
    mod_immediate_clear();
    EXPECT_EQ(mod_immediate_armed(), 0);
}

// A selector chosen during a netplay session is netplay use, which the
// session start refuses; offline the same choice is fine, and each session
// starts with nothing chosen.
TEST_F(InterpSites, ASelectorChosenInANetplaySessionIsNotOfflineOk) {
    CoreImmediateSite s{};
    s.address = kSitesGame;
    s.expected = I(9, 0, 10, 1);
    s.group = 5;
    s.count = 1;
    s.values[0] = 7;
    ASSERT_EQ(mod_immediate_load(&s, 1), 1);
    // The argument tells the session kind, 0 for offline and 1 for netplay. The first selection is
    // accepted offline and also leaves a choice for the netplay start to drop.
    rt_immediates_session(0);
    mod_immediate_select(5, 1);
    EXPECT_TRUE(rt_immediates_offline_ok());
    rt_immediates_session(1);
    EXPECT_EQ(mod_immediate_group(5), 0) << "a session starts with no selector chosen";
    EXPECT_TRUE(rt_immediates_offline_ok());
    mod_immediate_select(5, 1);
    EXPECT_FALSE(rt_immediates_offline_ok());
    // Selecting 0 undoes the choice but not the record of its use; rt_immediates_reset is what
    // clears that record here.
    mod_immediate_select(5, 0);
    EXPECT_FALSE(rt_immediates_offline_ok()) << "once used, the session stays refused";
    rt_immediates_reset();
    EXPECT_TRUE(rt_immediates_offline_ok());
    mod_immediate_clear();
}

}  // namespace
