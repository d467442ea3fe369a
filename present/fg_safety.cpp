#include "present/fg_safety.h"

#include <algorithm>
#include <cmath>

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
        double s = c->method != 0 ? std::min(sample, 4.0 * c->estimate) : sample;
        c->estimate = 0.8 * c->estimate + 0.2 * s;
    } else {
        bool finished_probe = c->probing && !c->probe_sampled;
        c->estimate = sample;
        if (finished_probe) {
            c->probe_sampled = true;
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
    g->expected = (g->expected - period > now ? now : g->expected) + period;
    return 0;
}

int fg_slots(double interval, double refresh) {
    if (!(interval > 0) || !(refresh > 0)) return 0;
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
    return int(std::clamp(n, 0.0, double(std::min(L, s - 1))));
}

double fg_spare_budget(double interval, int flip_vblanks, double real_s, double swap_s) {
    return 0.85 * interval - (flip_vblanks * real_s + swap_s) - swap_s;
}
