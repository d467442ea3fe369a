// Temporal blending's timing side: the small helpers it captures, looks up
// and smooths with, the flip cadence (how many presents one guest picture
// spans) and the present cadence (when each blended frame is due inside a
// capture interval and with which blend factor). Pure computation; the GL
// side captures and draws.
#pragma once
#include <cstdint>

// 0.75 * previous + 0.25 * sample (the sample itself when previous <= 0);
// a negative or non-finite sample leaves previous unchanged.
double gl_smooth_quarter(double previous, double sample);
// 1 when sizes and depth agree and the positions are equal (flip 0) or
// differ (flip 1: a page flip moved the display).
int gl_display_match(int flip, int x, int y, int w, int h, int depth, int x2, int y2, int w2, int h2, int depth2);
// Looks x up in a rising table of 16.16 values; refuses (0) for x above 4,
// NaN, or a missing/empty table.
int gl_cadence_lookup(const uint32_t *table, int count, double x, int nearest, int *lower, int *upper,
                      float *fraction);
// The slot of the mask (first min(count, 32)) with the smallest stamp; -1
// when none.
int gl_oldest_slot(uint32_t mask, const uint64_t *stamps, int count);

// Flip-aware source: presents since the last new picture, presents per
// picture (1..4) and the blend range of the current present.
struct BlendFlipCadence {
    uint16_t since = 0;
    int per = 1;
    int seen = 0;
    float from = 0.0f, to = 1.0f;
};
// Feeds one present; `new_picture` says whether it shows a new guest
// picture. Updates the blend range.
void blend_flip_update(BlendFlipCadence *c, bool new_picture);

// Present cadence in performance-counter ticks (doubles). All zero = not
// running.
struct BlendPresentCadence {
    double next_capture = 0, next_present = 0;
    double start = 0, end = 0;
    double period = 0;  // Q: one present
    double from = 0, to = 1;
};
// A guest picture was captured at `now`: starts its interval. False (and
// the cadence zeroed) when the rates are unusable: f 0, non-finite rates,
// not 1 <= guest <= present <= 1000, or a period below one tick.
bool present_cadence_update(BlendPresentCadence *c, double now, double frequency, double guest_rate,
                            double present_rate, double from, double to);
// The next blended present of the interval: its due tick and blend factor.
// False when the next present lies past the interval's end.
bool present_cadence_next(BlendPresentCadence *c, double now, uint64_t *due, double *alpha);
