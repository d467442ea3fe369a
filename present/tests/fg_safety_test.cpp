// Frame generation's planning numbers and safety controls on a virtual
// clock: slots and planned counts, the breaker's back-off, the ceiling,
// the cost estimator's probes and the guest-late detector.
#include <gtest/gtest.h>

#include <cstring>

#include "present/fg_safety.h"

namespace {

TEST(FgPlan, SlotsAndPlannedCounts) {
    // A 30 frames/s guest on a 60 Hz VBlank at 144 Hz: 5 slots, at most 4
    // generated frames.
    double interval = 2.0 / 59.94;
    EXPECT_EQ(fg_slots(interval, 144.0), 5);
    EXPECT_EQ(fg_planned_count(interval, 5 / interval, 0.004, 0.001, 15), 4);
    // Refresh equal to the guest rate: one slot, nothing to plan.
    EXPECT_EQ(fg_slots(1 / 59.94, 59.94), 1);
    EXPECT_EQ(fg_planned_count(1 / 59.94, 59.94, 0.001, 0.001, 15), 0);
    struct Row {
        double I, O, C, G;
        int L, want;
    } rows[] = {
        {1 / 30.0, 60, 0.005, 0.002, 15, 1},     // s = 2: at most one
        {1 / 30.0, 144, 0.005, 0.002, 15, 4},    // s = 5: budget would allow 11
        {1 / 30.0, 144, 0.005, 0.002, 2, 2},     // the ceiling
        {1 / 30.0, 144, 0.005, 0.010, 15, 2},    // (0.02833 - 0.005) / 0.01 = 2.3
        {1 / 30.0, 144, 0.030, 0.002, 15, 0},    // no budget left
        {1 / 30.0, 144, 0.005, 0.0, 15, 1},      // no estimate yet: one when a third is left
        {1 / 30.0, 144, 0.020, 0.0, 15, 0},      // no estimate and under a third left
        {0, 144, 0.005, 0.002, 15, 0},
        {1 / 30.0, 144, 0.005, 0.002, 0, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(fg_planned_count(r.I, r.O, r.C, r.G, r.L), r.want) << r.O << " " << r.G;
    EXPECT_EQ(fg_slots(1.0, 1000.0), 64);
    EXPECT_EQ(fg_slots(1 / 30.0, 0), 0);
    EXPECT_NEAR(fg_spare_budget(1 / 30.0, 2, 0.004, 0.001), 0.85 / 30.0 - 0.009 - 0.001, 1e-12);
}

TEST(FgBreaker, BackOffDoublesWithinTheWindow) {
    FgBreaker b;
    fg_breaker_setup(&b, 0);
    double now = 10.0;
    const double want[] = {0.5, 1, 2, 4, 8, 8};
    for (double w : want) {
        fg_breaker_trip(&b, now, "queue backed up");
        EXPECT_DOUBLE_EQ(b.backoff, w);
        EXPECT_FALSE(fg_breaker_allows(b, now));
        // A trip while closed only counts.
        int trips = b.trips;
        fg_breaker_trip(&b, now + w * 0.5, "queue backed up");
        EXPECT_EQ(b.trips, trips + 1);
        EXPECT_DOUBLE_EQ(b.backoff, w);
        now = b.next_allowed;
        EXPECT_TRUE(fg_breaker_allows(b, now));
        now += 1.5;  // within 2 s of the end of the hold
    }
    // A trip long after the last hold ended starts again at the initial back-off.
    fg_breaker_trip(&b, now + 10, "guest late");
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    EXPECT_STREQ(b.last_reason, "guest late");
    // The reprojection method backs off from 0.1 s up to 1 s.
    FgBreaker r;
    fg_breaker_setup(&r, 1);
    fg_breaker_trip(&r, 0, "x");
    EXPECT_DOUBLE_EQ(r.backoff, 0.1);
    for (int i = 0; i < 6; i++) fg_breaker_trip(&r, r.next_allowed + 0.5, "x");
    EXPECT_DOUBLE_EQ(r.backoff, 1.0);
}

TEST(FgCeiling, DropsAtATripAndClimbsBackEveryTwoSeconds) {
    FgCeiling c;
    fg_ceiling_lower(&c, 4, 100.0);
    EXPECT_EQ(c.current, 3);
    fg_ceiling_lower(&c, 1, 100.0);
    EXPECT_EQ(c.current, 1);
    fg_ceiling_lower(&c, 0, 100.0);  // nothing planned: no change
    EXPECT_EQ(c.current, 1);
    fg_ceiling_raise(&c, 101.9);
    EXPECT_EQ(c.current, 1);
    fg_ceiling_raise(&c, 102.0);
    EXPECT_EQ(c.current, 2);
    fg_ceiling_raise(&c, 107.0);
    EXPECT_EQ(c.current, 4);
    fg_ceiling_raise(&c, 1000.0);
    EXPECT_EQ(c.current, 15);
}

TEST(FgCost, SmoothsSkipsColdSamplesAndLimitsSpikes) {
    FgCostEstimator c;
    fg_cost_skip(&c, 2);
    fg_cost_add(&c, 0.050, 0.02);
    fg_cost_add(&c, 0.050, 0.02);
    EXPECT_EQ(c.cold, 2);
    EXPECT_EQ(c.estimate, 0);
    fg_cost_add(&c, 0.002, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.002);
    fg_cost_add(&c, 0.004, 0.02);
    EXPECT_NEAR(c.estimate, 0.0024, 1e-12);
    // With a non-zero method a spike counts as at most 4 times the estimate.
    c.method = 1;
    fg_cost_add(&c, 1.0, 0.02);
    EXPECT_NEAR(c.estimate, 0.8 * 0.0024 + 0.2 * 4 * 0.0024, 1e-12);
    fg_cost_add(&c, -1.0, 0.02);  // ignored
    EXPECT_EQ(c.samples, 3);
}

TEST(FgCost, OverBudgetProbesWithADoublingWait) {
    FgCostEstimator c;
    const double spare = 0.005;
    fg_cost_add(&c, 0.010, spare);
    double now = 0;
    EXPECT_DOUBLE_EQ(fg_cost_get(&c, now, spare), 0.010);  // over budget from now
    EXPECT_DOUBLE_EQ(fg_cost_get(&c, 1.9, spare), 0.010);
    EXPECT_DOUBLE_EQ(fg_cost_get(&c, 2.0, spare), 0.0);  // one probe frame
    EXPECT_EQ(c.probes, 1);
    fg_cost_add(&c, 0.010, spare);  // still over budget
    EXPECT_DOUBLE_EQ(c.probe_wait, 4.0);
    double t = 2.0;
    double waits[] = {4.0, 8.0, 16.0, 16.0};
    for (double w : waits) {
        // Held back until the wait has passed twice: the probe's own wait,
        // then the over-budget wait from when probing stopped.
        EXPECT_GT(fg_cost_get(&c, t + w - 0.01, spare), 0.0);
        EXPECT_GT(fg_cost_get(&c, t + w, spare), 0.0);
        EXPECT_DOUBLE_EQ(fg_cost_get(&c, t + 2 * w, spare), 0.0);
        t += 2 * w;
        fg_cost_add(&c, 0.010, spare);
        EXPECT_DOUBLE_EQ(c.probe_wait, std::min(2 * w, 16.0));
    }
    // A probe that fits the budget resets the wait.
    EXPECT_DOUBLE_EQ(fg_cost_get(&c, t + 16.0, spare), 0.010);
    EXPECT_DOUBLE_EQ(fg_cost_get(&c, t + 32.0, spare), 0.0);
    fg_cost_add(&c, 0.003, spare);
    EXPECT_DOUBLE_EQ(c.probe_wait, 2.0);
    // Within budget the estimate is simply returned.
    FgCostEstimator d;
    fg_cost_add(&d, 0.002, spare);
    EXPECT_DOUBLE_EQ(fg_cost_get(&d, 5.0, spare), 0.002);
    EXPECT_EQ(fg_cost_get(&d, 50.0, spare), 0.002);
}

TEST(FgGuestLate, DetectsLateFramesAndRearms) {
    FgGuestLate g;
    const double P = 1 / 60.0, tol = 2 / 60.0;
    EXPECT_EQ(fg_guest_late_check(&g, 1.0, P, tol), 0);
    double t = 1.0;
    for (int i = 0; i < 10; i++) {
        t += P;
        EXPECT_EQ(fg_guest_late_check(&g, t, P, tol), 0);
    }
    t += 4 * P;  // three periods late: beyond the tolerance
    EXPECT_EQ(fg_guest_late_check(&g, t, P, tol), 1);
    t += P;
    EXPECT_EQ(fg_guest_late_check(&g, t, P, tol), 0);
    // A burst of frames at one instant does not let the expectation run
    // ahead: it stays within two periods of now.
    t += P;
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(fg_guest_late_check(&g, t, P, tol), 0);
        EXPECT_LE(g.expected, t + 2 * P + 1e-12);
    }
}

}  // namespace

namespace {

// A planner that has just shown generated frames, at 30 pictures per
// second on a 60 Hz VBlank with a 144 Hz display.
FgFlipInput flip_at(double now) {
    FgFlipInput in;
    in.now = now;
    in.flip_vblanks = 2;
    in.guest_rate = 59.94;
    in.refresh = 144;
    in.real_s = 0.003;
    in.swap_s = 0.0005;
    return in;
}

TEST(FgPlanner, PlansUpToTheSlotsWithinBudget) {
    FgPlanner p;
    fg_cost_add(&p.cost, 0.002, 0.02);
    FgFlipPlan plan = fg_planner_flip(&p, flip_at(100));
    EXPECT_EQ(plan.slots, 5);
    EXPECT_EQ(plan.n, 4);
    EXPECT_STREQ(plan.cause, "");
}

// A pair that cannot be used ends the flip after the safety checks and
// before the count: an over-budget estimate starts no probe there, the
// ceiling does not climb, and no refusal is counted.
TEST(FgPlanner, AnUnusablePairNeitherProbesNorCounts) {
    FgPlanner p;
    const FgFlipInput base = flip_at(100);
    const double spare = fg_spare_budget(2 / 59.94, 2, base.real_s, base.swap_s);
    fg_cost_add(&p.cost, 0.05, spare);  // far over the spare budget
    EXPECT_GT(fg_cost_get(&p.cost, 100, spare), 0.0);  // over budget from now on
    p.ceiling.current = 3;
    p.ceiling.last = 90;
    p.last_n = 2;
    FgFlipInput in = flip_at(103);  // the probe wait has passed, the ceiling could climb
    in.eligible = false;
    FgFlipPlan plan = fg_planner_flip(&p, in);
    EXPECT_EQ(plan.n, 0);
    EXPECT_EQ(plan.slots, 5);
    EXPECT_EQ(p.cost.probes, 0);
    EXPECT_FALSE(p.cost.probing);
    EXPECT_EQ(p.ceiling.current, 3);
    EXPECT_EQ(p.not_planned, 0u);
    EXPECT_EQ(p.np_budget, 0u);
    EXPECT_EQ(p.last_n, 0);
    // The same flip with a usable pair tries one probe frame.
    in.eligible = true;
    plan = fg_planner_flip(&p, in);
    EXPECT_EQ(p.cost.probes, 1);
    EXPECT_EQ(plan.n, 1);
    EXPECT_GT(p.ceiling.current, 3);
}

TEST(FgPlanner, SafetyControlsSwitchGenerationOff) {
    struct Row {
        const char *what;
        int method;
        bool recent, late, behind, held;
        double wait_s, gen_cpu_ms, cost_s;
        const char *cause;
        uint64_t FgPlanner::*counter;
    } rows[] = {
        {"late guest after recent generation trips", 0, true, true, false, false, 0, 5, 0.002, "breaker",
         &FgPlanner::trips_late},
        {"late guest without recent generation only counts", 0, false, true, false, false, 0, 5, 0.002, "",
         &FgPlanner::ignored_late},
        {"cheap reprojection ignores a late guest", 1, true, true, false, false, 0, 2.0, 0.002, "",
         &FgPlanner::ignored_late},
        {"queue backed up trips", 0, true, false, false, false, 0.02, 5, 0.002, "breaker",
         &FgPlanner::trips_backed_up},
        {"a short wait only counts", 0, true, false, false, false, 0.001, 5, 0.002, "", &FgPlanner::ignored_bp},
        {"behind lowers the ceiling and plans nothing", 0, true, false, true, false, 0, 5, 0.002, "behind",
         &FgPlanner::trips_behind},
        {"dynamic-resolution hold", 0, false, false, false, true, 0, 5, 0.002, "held", &FgPlanner::np_held},
        {"no budget", 0, false, false, false, false, 0, 5, 0.040, "budget", &FgPlanner::np_budget},
    };
    for (const Row &r : rows) {
        FgPlanner p;
        p.method = r.method;
        p.last_gen_cpu_ms = r.gen_cpu_ms;
        p.last_n = 4;
        fg_cost_add(&p.cost, r.cost_s, 0.02);
        if (r.recent) p.last_generation = 99.8;
        if (r.held) p.hold_until = 100.25;
        FgFlipInput in = flip_at(100);
        in.guest_late = r.late;
        in.behind = r.behind;
        in.producer_wait_s = r.wait_s;
        FgFlipPlan plan = fg_planner_flip(&p, in);
        EXPECT_EQ(p.*r.counter, 1u) << r.what;
        if (r.cause[0]) {
            EXPECT_EQ(plan.n, 0) << r.what;
            EXPECT_STREQ(plan.cause, r.cause) << r.what;
            EXPECT_EQ(p.not_planned, 1u) << r.what;
        } else {
            EXPECT_GT(plan.n, 0) << r.what;
        }
        if (!strcmp(r.cause, "breaker") || !strcmp(r.cause, "behind")) {
            EXPECT_EQ(p.ceiling.current, 3) << r.what << ": lowered below the last plan of 4";
        }
    }
}

TEST(FgPlanner, BreakerReopensAndForcingIgnoresIt) {
    FgPlanner p;
    fg_cost_add(&p.cost, 0.002, 0.02);
    p.last_generation = 99.9;
    FgFlipInput in = flip_at(100);
    in.guest_late = true;
    EXPECT_EQ(fg_planner_flip(&p, in).n, 0);
    // Still closed a moment later, open after the 0.5 s back-off.
    EXPECT_STREQ(fg_planner_flip(&p, flip_at(100.3)).cause, "breaker");
    EXPECT_GT(fg_planner_flip(&p, flip_at(100.6)).n, 0);
    // Forced: slots - 1 whatever the controls say.
    FgPlanner f;
    f.hold_until = 1e9;
    FgFlipInput forced = flip_at(100);
    forced.forced = true;
    forced.refresh = 59.94;  // one slot: forcing still plans one frame
    forced.flip_vblanks = 1;
    EXPECT_EQ(fg_planner_flip(&f, forced).n, 1);
}

}  // namespace
