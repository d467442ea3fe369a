// Frame generation's present handler and schedule on a virtual clock: a
// guest drawing alternately into two display buffers, each presented once
// or twice, the render thread's timer called at the due times it asks
// for, and hooks that record what would be drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/fg_plan.h"

namespace {

constexpr FgRect kA{0, 0, 320, 240};
constexpr FgRect kB{0, 256, 320, 240};

struct Events {
    int composed = 0;
    std::vector<std::pair<uint64_t, double>> generated;  // time, phase
    std::vector<uint64_t> held_shown;
    uint64_t now = 0;
};

struct Rig {
    FgScheduler s;
    Events ev;
    uint64_t now = 0;
    int pending = 0;
    uint64_t stalls = 0;
    double gen_cost = 0;
    Rig(double refresh, bool forced) {
        s.hooks.user = &ev;
        s.hooks.compose_held = [](void *u) { static_cast<Events *>(u)->composed++; };
        s.hooks.generate = [](void *u, double t) {
            Events *e = static_cast<Events *>(u);
            e->generated.emplace_back(e->now, t);
            return 1;
        };
        s.hooks.show_held = [](void *u) {
            Events *e = static_cast<Events *>(u);
            e->held_shown.push_back(e->now);
        };
        fg_scheduler_reset(&s);
        s.capture.surface.scale = 2;
        s.refresh_hz = refresh;
        s.guest_rate = 59.94;
        s.forced = forced;
    }
    void rec(uint16_t type, std::vector<int32_t> w) {
        fg_capture_records(&s.capture, type, 0, w.data(), uint32_t(w.size() * 4));
    }
    void draw(const FgRect &b, int dx) {
        rec(kFgRecDrawArea, {b.x, b.y, b.x + b.w - 1, b.y + b.h - 1});
        rec(kFgRecFill, {b.x, b.y, b.w, b.h, 0});
        rec(kFgRecFlatTri, {b.x + 10 + dx, b.y + 10, b.x + 60 + dx, b.y + 10, b.x + 10 + dx, b.y + 50, 0x1F});
    }
    // Runs the timer until `until` (ns), as the render thread would.
    void run_until(uint64_t until) {
        uint64_t wake = fg_schedule_at(now);
        while (wake && wake <= until) {
            now = wake;
            wake = fg_schedule_at(now);
        }
        now = until;
    }
    uint64_t fg_schedule_at(uint64_t t) {
        ev.now = t;
        return fg_schedule(&s, t, pending, stalls);
    }
    int present(const FgRect &b) {
        ev.now = now;
        FgPresentContext ctx;
        ctx.now_ns = now;
        ctx.stall_count = stalls;
        ctx.gen_cost_s = gen_cost;
        const int taken = fg_pick_pair(&s, FgPresentInfo{b, 0, 0, 0}, ctx);
        if (taken) run_until(now);  // the handler's first schedule call
        return taken;
    }
};

constexpr uint64_t kVblank = uint64_t(1e9 / 59.94);

// A 30 frames/s guest on a 60 Hz VBlank at 144 Hz, frame generation forced:
// two VBlanks per flip, 5 refreshes per flip, 4 generated frames 1/144 s
// apart at phases k/144 over the flip interval, then the held real frame;
// the repeated present is swallowed while the plan runs.
TEST(FgPlan, ThirtyOnSixtyAtOneFortyFour) {
    Rig r(144.0, true);
    r.present(kA);
    r.present(kB);
    for (int f = 0; f < 4; f++) {
        const FgRect &b = f % 2 ? kB : kA;
        r.draw(b, 3 * f);
        r.run_until(r.now + kVblank);
        r.present(b);
        r.run_until(r.now + kVblank);
        const int swallowed = r.present(b);  // the same picture again
        if (f >= 2) {
            EXPECT_EQ(swallowed, 1) << "frame " << f;
        }
    }
    EXPECT_EQ(r.s.flip_vblanks, 2);
    EXPECT_EQ(r.s.dups, 4u);
    ASSERT_GE(r.s.planned, 4);
    EXPECT_EQ(r.s.planned, 4);
    const double interval = 2.0 / 59.94, spacing = 1.0 / 144.0;
    // The last plan runs to its end (the refresh cadence carries over from
    // plan to plan, so a plan's first frame waits for the next refresh).
    r.run_until(r.now + 40000000);
    // The last plan's frames: the four newest.
    ASSERT_GE(r.ev.generated.size(), 4u);
    const size_t k0 = r.ev.generated.size() - 4;
    // Phases one spacing apart from the first due refresh after the flip.
    EXPECT_GE(r.ev.generated[k0].second, spacing / interval - 1e-6);
    EXPECT_LT(r.ev.generated[k0].second, 2 * spacing / interval);
    for (size_t k = 1; k < 4; k++) {
        const auto &g = r.ev.generated[k0 + k];
        EXPECT_NEAR(g.second - r.ev.generated[k0 + k - 1].second, spacing / interval, 1e-6) << k;
        EXPECT_NEAR(double(g.first - r.ev.generated[k0 + k - 1].first) / 1e9, spacing, 2e-6) << k;
        EXPECT_LT(g.second, 0.985);
    }
    // Each plan ends with its held frame, one spacing after the last.
    EXPECT_FALSE(r.s.active);
    ASSERT_FALSE(r.ev.held_shown.empty());
    EXPECT_NEAR(double(r.ev.held_shown.back() - r.ev.generated.back().first) / 1e9, spacing, 2e-6);
    EXPECT_EQ(r.s.real, uint64_t(r.ev.composed));
    EXPECT_EQ(r.s.generated, r.ev.generated.size());
}

// Refresh equal to the guest rate: one refresh per flip; nothing is
// planned unless forced, and forcing plans exactly one frame.
TEST(FgPlan, RefreshAtTheGuestRate) {
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        Rig r(59.94, forced);
        r.present(kA);
        r.present(kB);
        r.draw(kA, 0);
        r.run_until(r.now + kVblank);
        r.present(kA);
        r.draw(kB, 2);
        r.run_until(r.now + kVblank);
        const int taken = r.present(kB);
        EXPECT_EQ(taken, forced ? 1 : 0);
        EXPECT_STREQ(r.s.noplan_why, "");
        if (forced) EXPECT_EQ(r.s.planned, 1);
        else EXPECT_EQ(r.s.planner.np_budget, 1u);
    }
}

// Without a cost estimate one frame is tried; once a generated frame's cost
// is known the plan fills the flip (1 ms each: all 4 fit).
TEST(FgPlan, CostEstimateWidensThePlan) {
    Rig r(144.0, false);
    r.present(kA);
    r.present(kB);
    int planned_first = -1;
    for (int f = 0; f < 6; f++) {
        const FgRect &b = f % 2 ? kB : kA;
        r.draw(b, f);
        r.run_until(r.now + kVblank);
        r.present(b);
        if (r.s.active && planned_first < 0) planned_first = r.s.planned;
        if (planned_first >= 0) r.gen_cost = 0.001;
        r.run_until(r.now + kVblank);
        r.present(b);
    }
    EXPECT_EQ(planned_first, 1);
    EXPECT_EQ(r.s.planner.last_n, 4);
}

// A plan ends early when the guest's frames queue up on the ring (held
// frame shown, "end_ahead") or the producer stalled ("end_bp"); a forced
// plan runs to its end.
TEST(FgPlan, QueuedFramesOrAStallEndThePlan) {
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        Rig r(144.0, mode == 2);
        r.gen_cost = 0.001;  // a known cost: two frames fit the flip
        r.present(kA);
        r.present(kB);
        r.draw(kA, 0);
        r.run_until(r.now + kVblank);
        r.present(kA);
        r.draw(kB, 2);
        r.run_until(r.now + 2 * kVblank);
        ASSERT_EQ(r.present(kB), 1);
        const size_t shown = r.ev.generated.size();
        ASSERT_EQ(r.s.planned, 2);
        ASSERT_EQ(shown, 1u);
        if (mode != 1) r.pending = 1;
        else r.stalls++;
        r.run_until(r.now + 20000000);
        EXPECT_FALSE(r.s.active);
        EXPECT_EQ(r.s.real, 1u);
        ASSERT_EQ(r.ev.held_shown.size(), 1u);
        if (mode == 2) {
            EXPECT_EQ(r.ev.generated.size(), 2u);
            EXPECT_EQ(r.s.flushed, 0u);
            continue;
        }
        EXPECT_EQ(r.ev.generated.size(), shown);
        EXPECT_EQ(r.s.flushed, 1u);
        EXPECT_EQ(mode == 0 ? r.s.end_ahead : r.s.end_bp, 1u);
    }
}

// A pair that cannot be used plans nothing and says why, without counting
// a refusal of the planner.
TEST(FgPlan, IneligiblePairSaysWhy) {
    Rig r(144.0, true);
    r.present(kA);
    r.present(kB);
    r.draw(kA, 0);
    r.present(kA);
    EXPECT_EQ(r.s.active, false);
    EXPECT_STREQ(r.s.noplan_why, "older list invalid");
    EXPECT_EQ(r.s.planner.not_planned, 0u);
    EXPECT_EQ(r.ev.composed, 0);
}

}  // namespace
