#include "present/blend_cadence.h"

#include <algorithm>
#include <cmath>

double gl_smooth_quarter(double previous, double sample) {
    if (!(sample >= 0.0) || !std::isfinite(sample)) return previous;
    if (!(previous > 0.0)) return sample;
    return 0.75 * previous + 0.25 * sample;
}

int gl_display_match(int flip, int x, int y, int w, int h, int depth, int x2, int y2, int w2, int h2,
                     int depth2) {
    if (w != w2 || h != h2 || depth != depth2) return 0;
    bool same = x == x2 && y == y2;
    return (flip ? !same : same) ? 1 : 0;
}

int gl_cadence_lookup(const uint32_t *table, int count, double x, int nearest, int *lower, int *upper,
                      float *fraction) {
    if (std::isnan(x) || x > 4.0 || !table || count <= 0) return 0;
    double X = x * 65536.0;
    int lo, hi;
    float f = 0.0f;
    if (X <= double(table[0])) {
        lo = hi = 0;
    } else {
        int i = 0;
        while (i < count && double(table[i]) <= X) i++;
        if (i >= count) {
            lo = hi = count - 1;
        } else {
            double a = table[i - 1], b = table[i];
            double fr = b > a ? (X - a) / (b - a) : 0.0;
            if (!(b > a) || fr <= 1.0 / 256.0) {
                lo = hi = i - 1;
            } else if (fr >= 255.0 / 256.0) {
                lo = hi = i;
            } else {
                lo = i - 1;
                hi = i;
                f = float(fr);
            }
        }
    }
    if (nearest) {
        hi = lo;
        f = 0.0f;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (fraction) *fraction = f;
    return 1;
}

int gl_oldest_slot(uint32_t mask, const uint64_t *stamps, int count) {
    int best = -1;
    int n = std::min(count, 32);
    for (int i = 0; i < n; i++) {
        if (!(mask & (1u << i))) continue;
        if (best < 0 || stamps[i] < stamps[best]) best = i;
    }
    return best;
}

void blend_flip_update(BlendFlipCadence *c, bool new_picture) {
    if (new_picture) {
        if (c->seen > 0) {
            int since = c->since;
            c->per = since == 0 ? 1 : std::min(since, 4);
        }
        c->seen++;
        c->since = 0;
    }
    float per = float(c->per);
    c->from = std::clamp(float(c->since) / per, 0.0f, 1.0f);
    c->to = std::clamp(float(c->since + 1) / per, 0.0f, 1.0f);
    if (c->since < 65535) c->since++;
}

bool present_cadence_update(BlendPresentCadence *c, double now, double frequency, double guest_rate,
                            double present_rate, double from, double to) {
    bool ok = frequency != 0.0 && std::isfinite(guest_rate) && std::isfinite(present_rate) && guest_rate >= 1.0 &&
              guest_rate <= present_rate && present_rate <= 1000.0;
    double P = ok ? frequency / guest_rate : 0.0;
    double Q = ok ? frequency / present_rate : 0.0;
    if (!ok || P < 1.0 || Q < 1.0) {
        *c = BlendPresentCadence{};
        c->to = 0;
        return false;
    }
    double start;
    if (c->next_capture == 0.0 || c->next_capture > now + P || now > c->next_capture + 4.0 * P) {
        c->next_present = now + Q;
        start = now;
    } else {
        start = c->next_capture;
    }
    c->start = start;
    c->end = start + P;
    c->next_capture = start + P;
    c->period = Q;
    c->from = from;
    c->to = to;
    if (now >= c->next_present + Q) {
        double k = std::floor((now - c->next_present) / Q);
        c->next_present += k * Q;
        while (now >= c->next_present + Q) c->next_present += Q;
    }
    return true;
}

bool present_cadence_next(BlendPresentCadence *c, double now, uint64_t *due, double *alpha) {
    if (c->period <= 0.0) return false;
    double t = c->next_present;
    if (t > c->end + 0.5) return false;
    c->next_present = t + c->period;
    double d = std::min(std::max(now, t), c->end);
    double span = c->end - c->start;
    double a = span > 0 ? std::clamp((d - c->start) / span, 0.0, 1.0) : 1.0;
    *alpha = c->from + (c->to - c->from) * a;
    *due = uint64_t(std::llround(d));
    return true;
}
