// What stops frame generation from using stale records or from running
// while dynamic resolution changes the picture: the holds dynamic
// resolution posts (on an injected clock), and every way the frame records
// are reset (a request from another renderer operation, the context handed
// to the main thread, the method or the switch changed, the render thread
// started again). The real renderer and render thread run the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl/tests/gl_fixture.h"
#include "present/tests/fg_harness.h"

namespace {

using namespace fgh;

constexpr uint64_t kSecond = 1000000000ull;

// The hold itself: who may post it, how long it lasts, what it is called.
TEST(FgHold, DynamicResolutionNoticesMoveTheHoldAsTheRulesSay) {
    gl_fg_state_reset();
    static uint64_t now = 5 * kSecond;
    gl_fg_set_clock([] { return now; });
    struct Row {
        const char *name;
        int enabled, method, kind;
        double seconds;
        uint64_t until;  // expected hold end (ns after now), 0 = no notice taken
        const char *reason;
    } rows[] = {
        {"off: nothing", 0, 0, 0, 0.25, 0, ""},
        {"stepped down", 1, 0, 0, 0.25, 250000000ull, "dynres stepped down"},
        {"over budget", 1, 0, 1, 0.1, 100000000ull, "dynres over budget"},
        {"no length: 0.1 s", 1, 0, 0, 0.0, 100000000ull, "dynres stepped down"},
        {"reprojection caps at 0.05 s", 1, 1, 0, 0.25, 50000000ull, "dynres stepped down"},
        {"reprojection ignores over budget", 1, 1, 1, 0.25, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        now += 10 * kSecond;  // every earlier hold has passed
        gl_frame_generation_method(r.method);
        gl_frame_generation(r.enabled);
        int posted = 0;
        const char *why = nullptr;
        const uint64_t before = gl_fg_hold_until(&why, &posted);
        fg_note_dynres_event(r.kind, r.seconds);
        const uint64_t after = gl_fg_hold_until(&why, &posted);
        if (r.until == 0) {
            EXPECT_EQ(posted, 0);
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(posted, 1);
            EXPECT_EQ(after, now + r.until);
            EXPECT_STREQ(why, r.reason);
            gl_fg_hold_until(nullptr, &posted);
            EXPECT_EQ(posted, 0) << "a notice is taken over once";
        }
    }
    // A shorter hold never cuts a longer one short; the controller's notice
    // names its kind by its text.
    now += 10 * kSecond;
    gl_frame_generation_method(0);
    gl_frame_generation(1);
    fg_note_dynres_hold(0.25, "dynres step down");
    fg_note_dynres_hold(0.1, "dynres over budget");
    const char *why = nullptr;
    EXPECT_EQ(gl_fg_hold_until(&why, nullptr), now + 250000000ull);
    EXPECT_STREQ(why, "dynres over budget");
    gl_frame_generation(0);
    gl_fg_set_clock(nullptr);
}

// The state's reset turns generation off and forgets its method, rates,
// hold and test clock; the next run starts as the first.
TEST(FgHold, StateResetForgetsTheSwitchesRatesAndHold) {
    static const uint64_t now = 7 * kSecond;
    gl_fg_set_clock([] { return now; });
    gl_frame_generation_method(1);
    gl_frame_generation(1);
    gl_set_frame_gen_rates(120.0, 50.0);
    fg_note_dynres_event(0, 0.04);
    ASSERT_NE(gl_fg_hold_until(nullptr, nullptr), 0u);
    gl_fg_state_reset();
    EXPECT_EQ(gl_frame_generation_get(), 0);
    EXPECT_EQ(gl_frame_generation_method_get(), 0);
    EXPECT_EQ(gl_fg_target_hz(), 0.0);
    EXPECT_EQ(gl_fg_guest_hz(), 59.94);
    EXPECT_EQ(gl_fg_hold_until(nullptr, nullptr), 0u);
    EXPECT_EQ(gl_fg_take_reset_request(), 0);
    EXPECT_NE(gl_fg_now_ns(), now) << "the render ring's clock again";
}

struct FgResets : ::testing::Test {
    bool ok = false;
    int presents = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
        ASSERT_TRUE(harness_setup());
        ok = true;
    }
    void TearDown() override {
        if (ok) harness_teardown();
    }
    void present(const FgRect &b) {
        ASSERT_TRUE(harness_present(b, 10000000, &presents))
            << "the real frame of present " << presents << " never reached the window";
    }
    // Two empty flips, then two drawn frames: one in-between frame.
    void first_pair() {
        ASSERT_TRUE(harness_start(true, 100.0, 50.0));
        present(kBufA);
        present(kBufB);
        draw_grid(kBufA, 0, true);
        present(kBufA);
        draw_grid(kBufB, 32, true);
        present(kBufB);
        ASSERT_EQ(g_generated.load(), 1);
    }
};

// After each reset source the next flip has no usable pair: the records
// before it are gone and the first record after it started mid-frame. The
// last row, without a reset, generates.
TEST_F(FgResets, EveryResetSourceLeavesTheNextFlipWithoutAPair) {
    struct Row {
        const char *name;
        void (*reset)();
        int generated;
        const char *why;
    } rows[] = {
        {"an operation replaced VRAM", [] { gl_fg_request_reset(); }, 1, "older list invalid"},
        {"the main thread took the context", [] { gl_render_sync("test"); }, 1, "older list invalid"},
        {"the method changed and back",
         [] {
             gl_frame_generation_method(1);
             gl_frame_generation_method(0);
         },
         1, "older list invalid"},
        {"generation switched on again", [] { gl_frame_generation(1); }, 1, "older list invalid"},
        {"the render thread started again",
         [] {
             gl_render_thread_stop_restore();
             gl_context_make_current(gl_renderer_state.context);
             gl_render_thread_start(2);
         },
         1, "older list invalid"},
        {"no reset", [] {}, 2, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        first_pair();
        r.reset();
        gl_render_thread_frame();
        draw_grid(kBufA, 64, true);
        present(kBufA);
        const FgScheduler *s = fg_gl_scheduler();
        char text[4096];
        fg_gl_stats_json(text, sizeof text);
        EXPECT_EQ(g_generated.load(), r.generated) << text;
        EXPECT_STREQ(s->noplan_why, r.why);
        // Every guest frame still reached the window.
        EXPECT_EQ(g_real.load(), presents);
        // Two more flips make a pair again (after a reset the first of them
        // still pairs with the record that started mid-frame).
        draw_grid(kBufB, 96, true);
        present(kBufB);
        EXPECT_STREQ(s->noplan_why, r.why);
        draw_grid(kBufA, 128, true);
        present(kBufA);
        EXPECT_STREQ(s->noplan_why, "");
        EXPECT_EQ(g_generated.load(), r.generated + (r.why[0] ? 1 : 2));
        gl_frame_generation(0);
        gl_render_thread_stop_restore();
        gl_context_make_current(gl_renderer_state.context);
        fg_gl_reset_all();
        g_real = 0;
        g_generated = 0;
        g_clock = 1000000000ull;
        presents = 0;
    }
}

// A step down of dynamic resolution holds generation for a quarter of a
// second on the frame-generation clock: flips within it are not planned
// (counted as held), the first flip after it is.
TEST_F(FgResets, DynamicResolutionStepHoldsGenerationForItsTime) {
    ASSERT_TRUE(harness_start(false, 100.0, 50.0));
    present(kBufA);
    present(kBufB);
    draw_grid(kBufA, 0, true);
    present(kBufA);
    fg_note_dynres_event(0, 0.25);
    const uint64_t hold_end = g_clock.load() + 250000000ull;
    int cam = 32;
    const FgRect bufs[2] = {kBufB, kBufA};
    int i = 0;
    while (g_clock.load() + 20000000ull < hold_end) {
        draw_grid(bufs[i & 1], cam, true);
        present(bufs[i & 1]);
        cam += 32;
        i++;
    }
    const FgScheduler *s = fg_gl_scheduler();
    EXPECT_EQ(g_generated.load(), 0);
    EXPECT_GE(s->planner.np_held, uint64_t(i - 1));
    EXPECT_STREQ(s->planner.last_hold, "dynres stepped down");
    char text[4096];
    ASSERT_GT(fg_gl_stats_json(text, sizeof text), 0);
    EXPECT_NE(std::strstr(text, "\"last_hold\":\"dynres stepped down\""), nullptr) << text;
    // Past the hold the next flips are planned again.
    g_clock = hold_end + 1;
    for (int k = 0; k < 2; k++) {
        draw_grid(bufs[i & 1], cam, true);
        present(bufs[i & 1]);
        cam += 32;
        i++;
    }
    EXPECT_GE(g_generated.load(), 1);
    ASSERT_GT(fg_gl_stats_json(text, sizeof text), 0);
    EXPECT_NE(std::strstr(text, "\"held_s\":0.00,"), nullptr) << text;
}

}  // namespace
