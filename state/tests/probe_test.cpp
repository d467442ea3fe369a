// The post-load probe: off without its switch; the print schedule when every
// VBlank draws; a stall ended by drawing; a probe still stalled at its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "gpu/core/gpu.h"
#include "state/probe.h"
#include "state/tests/machine_fixture.h"

namespace {

// Runs the post-load probe one VBlank at a time and matches what it prints on stderr against
// regular expressions. Each test sets or clears the environment switch before arming, then ticks
// the probe through vblank(), where a GP0 write before the tick makes that VBlank count as drawing
// and its absence makes it a stall. The probe reads the context, the interpreter's global counters
// and, when installed, the present hooks. It ends by itself after 300 VBlanks, so tests that check
// the closing report tick exactly that many.
class PostLoadProbe : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // Set after the base setup, whose fill writes pc and every register but 0. The probe
        // prints these two as live= and ra=.
        ctx.pc = 0x80012340u;
        ctx.gpr[31] = 0x80011110u;
        state_post_load_probe_reset();
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a switch left set would reach the tests
        // that run after this one.
        unsetenv("PSX_POST_LOAD_PROBE");
        state_post_load_probe_reset();
        Machine::TearDown();
    }
    // One VBlank: `draw` writes one GP0 word (a no-op command).
    static void vblank(bool draw) {
        // The write has to come before the tick, which reports the GP0 writes made since the
        // previous one.
        if (draw) gpu_gp0_write(0x00000000u);
        state_post_load_probe_tick(0, 1);
    }
    static int count(const std::string &s, const std::string &pattern) {
        // In this regex syntax a dot does not match a newline, so a pattern with .* cannot join
        // two probe lines. Literal parentheses need escaping.
        std::regex re(pattern);
        return int(std::distance(std::sregex_iterator(s.begin(), s.end(), re), std::sregex_iterator()));
    }
};

TEST_F(PostLoadProbe, SwitchOffPrintsNothing) {
    unsetenv("PSX_POST_LOAD_PROBE");
    testing::internal::CaptureStderr();
    state_post_load_probe_arm();
    for (int i = 0; i < 5; i++) vblank(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(state_post_load_probe_diag());
    EXPECT_EQ(state_post_load_probe_left(), 0);
}

// The line's work counters are deltas of the interpreter's own counts, and
// values nothing keeps are not printed.
TEST_F(PostLoadProbe, WorkCountersAreTheInterpretersDeltas) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    state_post_load_probe_arm();
    vblank(true);
    // Added between the two ticks, so line #2 shows exactly 7 and 2 whatever the counters held
    // before. The instruction count is left alone, hence dins=0.
    interp_runner_stats.outside_text_runs += 7;
    interp_runner_stats.dirty_pump_count += 2;
    vblank(true);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "post_load_probe #2: .* dirty_blks=7 dins=0 dpump=2 "), 1) << out;
    for (const char *absent : {"idle=", "wait=", "vb(r=", "gp9f8", "gpA48", "stores=", "ci(", "adv(", "hz("})
        EXPECT_EQ(out.find(absent), std::string::npos) << absent;
}

TEST_F(PostLoadProbe, DrawingVblanksPrintTheFirst32ThenEvery15th) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    state_post_load_probe_arm();
    EXPECT_TRUE(state_post_load_probe_diag());
    const uint64_t before = gpu_gp0_write_count();
    for (int i = 0; i < 300; i++) vblank(true);
    ASSERT_EQ(gpu_gp0_write_count() - before, 300u);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "savestate: post_load_probe armed \\(300 vblanks"), 1);
    // Lines #1 to #32, then the multiples of 15 from 45 to 300, which are (300 - 45) / 15 + 1 = 18
    // more.
    EXPECT_EQ(count(out, "post_load_probe #[0-9]+: "), 32 + 18) << out.substr(0, 2000);
    for (int n : {1, 32, 45, 60, 285, 300}) EXPECT_EQ(count(out, "post_load_probe #" + std::to_string(n) + ": "), 1) << n;
    for (int n : {33, 44, 46, 299}) EXPECT_EQ(count(out, "post_load_probe #" + std::to_string(n) + ": "), 0) << n;
    EXPECT_EQ(count(out, "post_load_probe #1: live=0x80012340 ra=0x80011110 .* gp0=1 "), 1);
    EXPECT_EQ(count(out, "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=300\n"), 1);
    EXPECT_EQ(count(out, "STALL"), 0);
    // VBlank 300 disarms the probe, so the extra tick below must stay silent.
    EXPECT_FALSE(state_post_load_probe_diag());
    // Nothing more after the end.
    testing::internal::CaptureStderr();
    vblank(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PostLoadProbe, TenStalledVblanksThenADrawingOne) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    state_post_load_probe_arm();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; i++) vblank(false);
    vblank(true);
    const std::string out = testing::internal::GetCapturedStderr();
    // Ten stalled lines plus the drawing one, which is still within the first 32.
    EXPECT_EQ(count(out, "post_load_probe #[0-9]+: "), 11);
    EXPECT_EQ(count(out, "post_load_probe STALL_END at #11 after 10 vblanks \\(.* live=0x80012340 ra=0x80011110 "), 1)
        << out;
    EXPECT_EQ(count(out, "post_load_probe live_pcs \\(end\\): 0x80012340\u00d710\n"), 1) << out;
    // The STALL_END report comes before the drawing VBlank's own line.
    EXPECT_LT(out.find("STALL_END"), out.find("post_load_probe #11: "));
    // The next stall starts with empty histograms.
    testing::internal::CaptureStderr();
    // A new pc tells the two stalls apart. The pattern below wants this pc alone between the label
    // and the line's end, so an entry left from the first stall would break the match.
    ctx.pc = 0x80020000u;
    for (int i = 0; i < 3; i++) vblank(false);
    vblank(true);
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(again, "live_pcs \\(end\\): 0x80020000\u00d73\n"), 1) << again;
}

TEST_F(PostLoadProbe, StillStalledAtTheEndPrintsTheHistogramsBeforeDone) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    state_post_load_probe_arm();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 299; i++) {
        // Nine different live pcs: the histogram keeps the first eight.
        ctx.pc = 0x80030000u + 4u * uint32_t(i % 9);
        vblank(false);
    }
    ctx.pc = 0x80030000u;
    vblank(false);
    const std::string out = testing::internal::GetCapturedStderr();
    // Stalled VBlanks print every time; the one-in-15 thinning applies only to drawing ones.
    EXPECT_EQ(count(out, "post_load_probe #[0-9]+: "), 300);
    // With i from 0 to 298, i % 9 is 0 for 34 values (0, 9, ... 297). The final VBlank uses the
    // same pc again, which makes 35.
    const size_t hist = out.find("post_load_probe live_pcs (done-still-stalled): 0x80030000\u00d735 ");
    ASSERT_NE(hist, std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_EQ(count(out, "0x80030020\u00d7"), 0);  // the ninth pc found no free entry
    EXPECT_LT(hist, out.find("post_load_probe DONE: n=300 "));
}

TEST_F(PostLoadProbe, LinesCarryTheCoresWhereaboutsAndWork) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    state_post_load_probe_arm();
    // These are the core's own globals, so they are saved here and put back before the checks.
    const uint32_t func = current_func, store = last_store_pc;
    const int depth = cpu_dispatch_depth;
    // Shown as func= on each line and also counted in the stall_pcs histogram, whereas live_pcs
    // counts ctx.pc.
    current_func = 0x80015550u;
    last_store_pc = 0x80016664u;
    cpu_dispatch_depth = 2;
    // Added after arming, so line #1 reports 1234 and line #2 only the 10 added later, not the
    // running total. Because only differences are printed, this counter needs no restoring.
    interp_insn_count += 1234;
    testing::internal::CaptureStderr();
    vblank(false);
    interp_insn_count += 10;
    vblank(true);
    const std::string out = testing::internal::GetCapturedStderr();
    current_func = func;
    last_store_pc = store;
    cpu_dispatch_depth = depth;
    EXPECT_EQ(count(out, "post_load_probe #1: .* func=0x80015550 store=0x80016664 unit=0 disp=2 "), 1)
        << out;
    EXPECT_EQ(count(out, "post_load_probe #1: .* dins=1234 "), 1) << out;
    EXPECT_EQ(count(out, "post_load_probe #2: .* dins=10 "), 1) << out;
    EXPECT_EQ(count(out, "STALL_END at #2 after 1 vblanks \\(.* func=0x80015550 .* disp=2\\)"), 1) << out;
    // The stalled VBlank's function entry joins the stall histogram.
    EXPECT_EQ(count(out, "stall_pcs \\(end\\): .*0x80015550\u00d71"), 1) << out;
}

// A stand-in for the renderer's present counters: each take hands over
// what was counted since the previous one.
struct FakePresents {
    // The hooks get no object argument, so the counts have to be static, and a test must set the
    // ones it relies on.
    static inline uint64_t swaps = 0, skips = 0, dirty = 0;
    static inline int force = 0, resets = 0;
    static inline int rect[4] = {};
    static void reset() {
        resets++;
        swaps = skips = dirty = 0;
    }
    // The outputs go skips first, then swaps, unlike the order of the fields. The counts are
    // cleared once handed over, while force is a setting and stays.
    static int take(uint64_t *a, uint64_t *b, uint64_t *c, int *f) {
        *a = skips;
        *b = swaps;
        *c = dirty;
        *f = force;
        skips = swaps = dirty = 0;
        return force;
    }
    // Records the last rectangle asked about and answers 1, which is why each line checked below
    // has rect_dirty=1.
    static int rect_dirty(int x, int y, int w, int h) {
        rect[0] = x, rect[1] = y, rect[2] = w, rect[3] = h;
        return 1;
    }
};

TEST_F(PostLoadProbe, PresentCountersAreResetAtArmingAndReportedPerVblank) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    StatePresentProbe p;
    p.reset = FakePresents::reset;
    p.take = FakePresents::take;
    p.rect_dirty = FakePresents::rect_dirty;
    state_post_load_probe_set_present(p);
    // Presents counted before the load are not the loaded machine's.
    FakePresents::swaps = 50;
    FakePresents::resets = 0;
    testing::internal::CaptureStderr();
    state_post_load_probe_arm();
    // Arming calls the reset hook once, which drops the 50 earlier swaps; otherwise they would be
    // added to swap_tot at the end.
    EXPECT_EQ(FakePresents::resets, 1);
    // A display area the probe asks about.
    gpu_gp0_write(0x00000000u);
    // GP1 command 5 holds x in bits 0 to 9 and y from bit 10 up, so this word is 0x05002010.
    gpu_gp1_write(0x05000000u | (8u << 10) | 16u);  // display start (16, 8)
    const struct {
        uint64_t swaps, skips, dirty;
        int force;
    } frames[] = {{1, 0, 12, 7}, {0, 1, 0, 6}, {2, 0, 3, 5}};
    for (const auto &f : frames) {
        FakePresents::swaps = f.swaps;
        FakePresents::skips = f.skips;
        FakePresents::dirty = f.dirty;
        FakePresents::force = f.force;
        vblank(true);
    }
    // Runs on to VBlank 300 so that DONE is printed. The hooks count nothing more, so the totals
    // come from the three frames: swaps 1+0+2=3, skips 0+1+0=1, dirty 12+0+3=15.
    for (int i = 3; i < 300; i++) vblank(true);
    const std::string out = testing::internal::GetCapturedStderr();
    // An empty probe takes the hooks out again, so later tests do not call into these counters.
    state_post_load_probe_set_present(StatePresentProbe{});
    EXPECT_EQ(count(out, "post_load_probe #1: .* swap=1 skip=0 dirty_marks=12 force=7 rect_dirty=1 "), 1) << out;
    EXPECT_EQ(count(out, "post_load_probe #2: .* swap=0 skip=1 dirty_marks=0 force=6 rect_dirty=1 "), 1) << out;
    EXPECT_EQ(count(out, "post_load_probe #3: .* swap=2 skip=0 dirty_marks=3 force=5 rect_dirty=1 "), 1) << out;
    EXPECT_EQ(count(out, "post_load_probe DONE: n=300 swap_tot=3 skip_tot=1 dirty_tot=15 gp0_tot="), 1) << out;
    EXPECT_EQ(FakePresents::rect[0], 16);
    EXPECT_EQ(FakePresents::rect[1], 8);
    // The size depends on the display mode, which this test does not set, so only its sign is
    // checked.
    EXPECT_GT(FakePresents::rect[2], 0);
    EXPECT_GT(FakePresents::rect[3], 0);
}

}  // namespace
