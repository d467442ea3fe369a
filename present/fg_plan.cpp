/*
 * Runs the in-between frame schedule through two entry points over one FgScheduler. fg_pick_pair
 * sees the presents: a repeat is only counted, while a flip closes the running plan, records the
 * new picture and may open a plan with the real frame held back. fg_schedule then runs from the
 * timer, making one frame per due time until the planned count is used up, and shows the held
 * frame after that. Apart from a reset, a plan ends only in fg_present_held.
 */
#include "present/fg_plan.h"

#include <algorithm>
#include <cstring>

namespace {

double seconds(uint64_t ns) { return double(ns) / 1e9; }

// Zero means nothing was generated yet, and the now >= check keeps the unsigned subtraction from
// wrapping. The window is 500 ms.
bool recent_generation(const FgScheduler *s, uint64_t now) {
    return s->last_generation && now >= s->last_generation && now - s->last_generation <= 500000000ull;
}

// Reached through the capture's end_plan pointer, which passes no time, so the last generation's
// time stands in for now.
void end_plan_for_rotation(FgCapture *c) {
    FgScheduler *s = static_cast<FgScheduler *>(c->owner);
    if (!s || !s->active) return;
    if (s->next <= s->planned) s->flushed++;
    fg_present_held(s, s->last_generation);
}

// The next due time after showing a frame at `now`: one spacing after the
// previous due time while on cadence, else one spacing from now.
void advance_due(FgScheduler *s, uint64_t now) {
    // With a spacing of 16 ms and a frame due at 100, showing it at 105 gives 116; showing it at
    // 110 is over half a spacing late and gives 126.
    if (s->due && now >= s->due && now - s->due < s->spacing_ns / 2) s->due += s->spacing_ns;
    else s->due = now + s->spacing_ns;
}

}  // namespace

void fg_scheduler_reset(FgScheduler *s) {
    FgPlanHooks hooks = s->hooks;
    *s = FgScheduler{};
    s->hooks = hooks;
    // The assignment above replaced the capture too, so the back pointer that
    // end_plan_for_rotation relies on has to be set again.
    s->capture.owner = s;
    s->capture.end_plan = end_plan_for_rotation;
    fg_reset(&s->capture);
}

void fg_present_held(FgScheduler *s, uint64_t now) {
    s->active = false;
    s->planner.active_plan_n = 0;
    s->capture.plan_older = s->capture.plan_newer = -1;
    if (!s->held) return;
    s->held = false;
    if (s->hooks.show_held) s->hooks.show_held(s->hooks.user);
    s->real++;
    advance_due(s, now);
}

int fg_pick_pair(FgScheduler *s, const FgPresentInfo &present, const FgPresentContext &ctx) {
    const uint64_t t0 = ctx.now_ns;
    FgCapture &c = s->capture;
    if (!c.owner) {
        c.owner = s;
        c.end_plan = end_plan_for_rotation;
    }
    fg_capture_note_present(&c, present.rect);

    // The same picture presented again.
    if (c.have_previous_present && present.rect.x == s->last_x && present.rect.y == s->last_y) {
        s->since_flip++;
        s->dups++;
        return s->active ? 1 : 0;
    }

    // A flip: a running plan ends with its held frame.
    const int n_presents = s->since_flip + 1;
    if (s->active) {
        if (s->next <= s->planned) s->flushed++;
        fg_present_held(s, t0);
    }
    s->flips++;
    // Two repeats between flips make three presents, so the count is 3; longer gaps are capped at
    // 4.
    s->flip_vblanks = c.have_previous_present ? std::min(n_presents, 4) : 1;
    s->since_flip = 0;
    s->last_x = present.rect.x;
    s->last_y = present.rect.y;
    c.have_previous_present = true;
    fg_capture_flip(&c, present.rect);

    const char *why = fg_pair_eligibility(&c, present, s->why_buf);

    FgFlipInput in;
    in.now = seconds(t0);
    in.flip_vblanks = s->flip_vblanks;
    in.guest_rate = s->guest_rate;
    in.refresh = s->refresh_hz;
    in.real_s = ctx.real_s;
    in.swap_s = ctx.swap_s;
    in.behind = ctx.behind;
    in.guest_late = ctx.guest_late;
    in.producer_wait_s = std::max(0.0, ctx.producer_wait_s - s->producer_wait_at_flip);
    s->producer_wait_at_flip = ctx.producer_wait_s;
    in.forced = s->forced;
    in.eligible = why[0] == '\0';
    s->planner.last_generation = s->last_generation ? seconds(s->last_generation) : -1e30;
    if (ctx.gen_cost_s > 0) {
        const double guest = s->guest_rate > 1 ? s->guest_rate : 59.94;
        fg_cost_add(&s->planner.cost, ctx.gen_cost_s,
                    fg_spare_budget(s->flip_vblanks / guest, s->flip_vblanks, ctx.real_s, ctx.swap_s));
    }
    if (in.eligible && s->hooks.targets) s->hooks.targets(s->hooks.user, c.slot[c.newer].wide);
    const FgFlipPlan plan = fg_planner_flip(&s->planner, in);
    s->slots = plan.slots;
    s->noplan_why = why;
    if (plan.n <= 0) return 0;

    const char *reason = "";
    if (s->hooks.estimate && !s->hooks.estimate(s->hooks.user, plan.n, &reason) && !s->forced) {
        s->rejected++;
        s->reject_why = reason ? reason : "";
        s->planner.last_n = 0;
        return 0;
    }

    // The plan: the real frame is composed into the hold target and shown
    // after the generated ones.
    if (s->hooks.compose_held) s->hooks.compose_held(s->hooks.user);
    s->held = true;
    c.plan_older = c.older;
    c.plan_newer = c.newer;
    s->planned = plan.n;
    s->next = 1;
    s->start = t0;
    s->interval_ns = uint64_t(plan.interval * 1e9);
    s->spacing_ns = s->refresh_hz > 0 ? uint64_t(1e9 / s->refresh_hz) : uint64_t(plan.interval * 1e9 / (plan.n + 1));
    // A due time left by the previous plan is kept when it lies within one spacing after the
    // start, so the cadence carries over.
    if (!(s->due >= s->start && s->due <= s->start + s->spacing_ns)) s->due = s->start;
    s->stall_snapshot = ctx.stall_count;
    s->active = true;
    s->planner.active_plan_n = plan.n;
    return 1;
}

uint64_t fg_schedule(FgScheduler *s, uint64_t now, int pending, uint64_t stalls) {
    if (!s->active) return 0;
    if (!s->forced && (pending > 0 || stalls != s->stall_snapshot)) {
        const bool stalled = stalls != s->stall_snapshot;
        if (pending >= 2 && !stalled && recent_generation(s, now)) fg_trip_behind(&s->planner, seconds(now));
        if (s->next <= s->planned) {
            if (stalled) s->end_bp++;
            else s->end_ahead++;
            s->flushed++;
        }
        s->stall_snapshot = stalls;
        fg_present_held(s, now);
        return 0;
    }
    if (now < s->due) return s->due;
    if (s->next > s->planned) {
        fg_present_held(s, now);
        return 0;
    }
    // The phase is taken one spacing ahead of now. With a 40 ms interval and 20 ms spacing, a call
    // at the start gives 0.5; one 20 ms later gives 1.0, which ends the plan.
    double phase = s->interval_ns ? double(now - s->start + s->spacing_ns) / double(s->interval_ns) : 0.0;
    if (phase >= 0.985) phase = 0;
    if (phase <= 0) {
        s->flushed++;
        s->end_phase++;
        fg_present_held(s, now);
        return 0;
    }
    if (s->hooks.generate && s->hooks.generate(s->hooks.user, phase)) {
        s->generated++;
        s->last_generation = now;
    }
    // The step is used up even when generate shows nothing, so a failing hook cannot keep the plan
    // open.
    s->next++;
    advance_due(s, now);
    return s->due;
}
