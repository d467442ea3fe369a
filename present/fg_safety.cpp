/*
 * Decides per flip how many generated frames fit beside the real one, and backs off when
 * generation seems to cost the guest time. fg_planner_flip drives the rest: it turns late, queue
 * and backlog signals into trips, works out the flip's timing, then consults breaker, cost
 * estimate and ceiling for a count. Costs fed through fg_cost_add steer later flips. State lives
 * in structs the caller owns, and times must come from one clock.
 */
#include "present/fg_safety.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void fg_breaker_setup(FgBreaker *b, int method) {
    if (b->method == method) return;
    b->method = method;
    if (method == 1) {
        b->initial = 0.1;
        b->maximum = 1.0;
        b->window = 1.0;
    } else {
        b->initial = 0.5;
        b->maximum = 8.0;
        b->window = 2.0;
    }
}

bool fg_breaker_allows(const FgBreaker &b, double now) { return now >= b.next_allowed; }

// A trip during a running pause is counted but does not lengthen it. Otherwise a trip within the
// window after the last pause doubles the backoff: with method 0, a trip at 10.0 pauses until
// 10.5, and one at 12.0 pauses 1.0 s, until 13.0.
void fg_breaker_trip(FgBreaker *b, double now, const char *reason) {
    b->trips++;
    b->last_reason = reason;
    if (!fg_breaker_allows(*b, now)) return;
    if (b->backoff > 0 && now - b->last_trip_end <= b->window)
        b->backoff = std::min(2.0 * b->backoff, b->maximum);
    else
        b->backoff = b->initial;
    b->next_allowed = b->last_trip_end = now + b->backoff;
}

void fg_ceiling_raise(FgCeiling *c, double now) {
    while (c->current < c->maximum && now - c->last >= c->step) {
        c->current++;
        // Adding a step to the initial -1e30 would not change the double and the loop would run to
        // the maximum, so the clock starts at now. Later the remainder is kept: lowered at 10, a
        // call at 14.5 raises by two and leaves last at 14.
        c->last = c->last < -1e29 ? now : c->last + c->step;
    }
}

void fg_ceiling_lower(FgCeiling *c, int planned, double now) {
    if (planned <= 0) return;
    c->current = std::min(c->current, std::max(planned - 1, 1));
    c->last = now;
}

void fg_cost_add(FgCostEstimator *c, double sample, double spare) {
    if (!(sample > 0)) return;
    if (c->skip > 0) {
        c->skip--;
        c->cold++;
        return;
    }
    c->samples++;
    if (!c->probing && c->estimate > 0) {
        // With an estimate of 2 ms, a 20 ms sample counts as 8 and gives 3.2 ms; method 0 takes it
        // whole and gets 5.6 ms.
        double s = c->method != 0 ? std::min(sample, 4.0 * c->estimate) : sample;
        c->estimate = 0.8 * c->estimate + 0.2 * s;
    } else {
        bool finished_probe = c->probing && !c->probe_sampled;
        c->estimate = sample;
        if (finished_probe) {
            c->probe_sampled = true;
            // The first sample of a probe sets the next wait: still over the spare budget, it
            // doubles (2, 4, 8, 16 s); otherwise it returns to the initial wait.
            c->probe_wait = spare > 0 && sample > spare ? std::min(2.0 * c->probe_wait, c->max_wait) : c->initial_wait;
        }
    }
    if (!(spare > 0 && spare < c->estimate)) c->over_since = -1;
}

double fg_cost_get(FgCostEstimator *c, double now, double spare) {
    if (!(c->estimate > 0)) return 0;
    if (c->probing) {
        if (now - c->probe_start < c->probe_wait) return c->estimate;
        c->probing = false;
        c->over_since = now;
    }
    if (spare > 0 && spare < c->estimate) {
        if (c->over_since < 0) {
            c->over_since = now;
            return c->estimate;
        }
        if (now - c->over_since >= c->probe_wait) {
            c->probes++;
            c->probing = true;
            c->probe_sampled = false;
            c->probe_start = now;
            // Zero reads as an unknown cost, for which fg_planned_count allows at most one frame.
            // Its sample then replaces the old estimate, which could otherwise block generation
            // for good.
            return 0;
        }
        return c->estimate;
    }
    c->over_since = -1;
    return c->estimate;
}

void fg_cost_skip(FgCostEstimator *c, int k) { c->skip = std::max(c->skip, k); }

int fg_guest_late_check(FgGuestLate *g, double now, double period, double tolerance) {
    if (!g->started) {
        g->started = true;
        g->expected = now + period;
        return 0;
    }
    if (now > g->expected + tolerance) {
        g->expected = now + period;
        return 1;
    }
    // Being slightly late does not move the schedule, so small delays add up: period 10, tolerance
    // 3, expected 100, frames at 102 and 114 make the second late. A frame over a period early
    // restarts it from now.
    g->expected = (g->expected - period > now ? now : g->expected) + period;
    return 0;
}

int fg_slots(double interval, double refresh) {
    if (!(interval > 0) || !(refresh > 0)) return 0;
    // The 0.985 forgives near-equal rates: 59.94 fps on 60 Hz spans 1.001 refreshes, which becomes
    // 0.986 and gives 1 slot, not 2.
    double need = 0.985 * interval * refresh;
    int k = std::max(1, int(std::ceil(need - 1e-12)));
    return std::min(k, 64);
}

int fg_planned_count(double I, double O, double C, double G, int L) {
    if (!(I > 0) || !(O > 0) || L <= 0) return 0;
    double sf = std::floor(I * O + 0.5);
    if (sf <= 1) return 0;
    int s = int(std::min(sf, 1e6));
    double budget = 0.85 * I;
    double left = budget - std::max(C, 0.0);
    if (left <= 0) left = 0;
    if (!(G > 0)) return left >= budget / 3.0 ? 1 : 0;
    double n = std::floor(left / G);
    // One slot belongs to the real frame. With I = 40 ms, O = 100, C = 10 ms and G = 7 ms, 24 ms
    // are left, so 3 frames fit, and 4 slots allow 3.
    return int(std::clamp(n, 0.0, double(std::min(L, s - 1))));
}

double fg_spare_budget(double interval, int flip_vblanks, double real_s, double swap_s) {
    return 0.85 * interval - (flip_vblanks * real_s + swap_s) - swap_s;
}

void fg_trip(FgPlanner *p, double now, const char *reason) {
    fg_breaker_setup(&p->breaker, p->method);
    if (reason[0] == 'g') p->trips_late++;
    else p->trips_backed_up++;
    fg_breaker_trip(&p->breaker, now, reason);
    fg_ceiling_lower(&p->ceiling, p->active_plan_n > 0 ? p->active_plan_n : p->last_n, now);
}

void fg_trip_behind(FgPlanner *p, double now) {
    p->trips_behind++;
    fg_ceiling_lower(&p->ceiling, p->active_plan_n > 0 ? p->active_plan_n : p->last_n, now);
}

FgFlipPlan fg_planner_flip(FgPlanner *p, const FgFlipInput &in) {
    fg_breaker_setup(&p->breaker, p->method);
    p->cost.method = p->method;
    const double now = in.now;
    const double guest = in.guest_rate > 1 ? in.guest_rate : 59.94;
    const int fv = std::clamp(in.flip_vblanks, 1, 4);
    // Trips are blamed on generation just when a generated frame was shown in the last half
    // second. They must run before last_n is overwritten below, as it sets how far the ceiling
    // drops.
    bool recent = now - p->last_generation <= 0.5;
    if (in.guest_late) {
        if (recent && !(p->method == 1 && p->last_gen_cpu_ms < 3.0)) fg_trip(p, now, "guest late");
        else p->ignored_late++;
    }
    double quarter = fv * 0.25 / guest;
    if (in.producer_wait_s > quarter) {
        if (recent) fg_trip(p, now, "queue backed up");
        else p->ignored_bp++;
    } else if (in.producer_wait_s > 0) {
        p->ignored_bp++;
    }
    if (in.behind && recent) fg_trip_behind(p, now);

    FgFlipPlan plan{};
    plan.interval = fv / guest;
    plan.slots = fg_slots(plan.interval, in.refresh);
    plan.spare = fg_spare_budget(plan.interval, fv, in.real_s, in.swap_s);
    plan.cause = "";
    // A pair that cannot be used ends the flip before the count: no probe
    // starts, the ceiling does not climb and no refusal is counted.
    if (!in.eligible) {
        p->last_n = 0;
        return plan;
    }
    if (in.forced) {
        plan.n = std::max(plan.slots - 1, 1);
    } else if (!fg_breaker_allows(p->breaker, now)) {
        plan.cause = "breaker";
    } else if (in.behind) {
        plan.cause = "behind";
    } else if (now < p->hold_until) {
        plan.cause = "held";
    } else {
        double g = fg_cost_get(&p->cost, now, plan.spare);
        // An unknown cost must stay 0; adding the swap time would make it look like a very cheap
        // known one.
        double cost = g > 0 ? in.swap_s + g : 0;
        fg_ceiling_raise(&p->ceiling, now);
        double out_rate = plan.slots / plan.interval;
        double real_cost = fv * in.real_s + in.swap_s;
        plan.n = fg_planned_count(plan.interval, out_rate, real_cost, cost, p->ceiling.current);
        if (plan.n == 0) plan.cause = "budget";
    }
    if (plan.n == 0) {
        p->not_planned++;
        if (!strcmp(plan.cause, "breaker")) p->np_breaker++;
        else if (!strcmp(plan.cause, "behind")) p->np_behind++;
        else if (!strcmp(plan.cause, "held")) p->np_held++;
        else p->np_budget++;
        if (!plan.cause[0]) plan.cause = "budget";
        p->last_n = 0;
    } else {
        p->last_n = plan.n;
    }
    return plan;
}
