// Temporal blending's helpers and cadences: the flip cadence of a
// flip-aware source, and the present cadence for common guest/display rate
// pairs on a virtual counter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/blend_cadence.h"

namespace {

TEST(BlendHelpers, SmoothQuarter) {
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(0, 10), 10);
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(8, 4), 7);
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(8, -1), 8);
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(8, INFINITY), 8);
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(8, NAN), 8);
    EXPECT_DOUBLE_EQ(gl_smooth_quarter(-3, 5), 5);
}

TEST(BlendHelpers, DisplayMatch) {
    EXPECT_EQ(gl_display_match(0, 0, 0, 320, 240, 0, 0, 0, 320, 240, 0), 1);
    EXPECT_EQ(gl_display_match(0, 0, 0, 320, 240, 0, 0, 240, 320, 240, 0), 0);
    EXPECT_EQ(gl_display_match(1, 0, 0, 320, 240, 0, 0, 240, 320, 240, 0), 1);
    EXPECT_EQ(gl_display_match(1, 0, 0, 320, 240, 0, 0, 0, 320, 240, 0), 0);
    EXPECT_EQ(gl_display_match(0, 0, 0, 320, 240, 0, 0, 0, 320, 240, 1), 0);
    EXPECT_EQ(gl_display_match(0, 0, 0, 320, 240, 0, 0, 0, 256, 240, 0), 0);
}

TEST(BlendHelpers, CadenceLookup) {
    const uint32_t table[] = {0x10000, 0x20000, 0x30000, 0x30000, 0x40000};
    int lo = -9, hi = -9;
    float f = -1;
    ASSERT_EQ(gl_cadence_lookup(table, 5, 4.0, 0, &lo, &hi, &f), 1);
    EXPECT_EQ(gl_cadence_lookup(table, 5, 4.0001, 0, &lo, &hi, &f), 0);
    EXPECT_EQ(gl_cadence_lookup(table, 5, NAN, 0, &lo, &hi, &f), 0);
    EXPECT_EQ(gl_cadence_lookup(nullptr, 5, 1.0, 0, &lo, &hi, &f), 0);
    EXPECT_EQ(gl_cadence_lookup(table, 0, 1.0, 0, &lo, &hi, &f), 0);
    struct Row {
        double x;
        int nearest, lo, hi;
        float f;
    } rows[] = {
        {0.5, 0, 0, 0, 0.0f},                  // below the first entry
        {1.0, 0, 0, 0, 0.0f},                  // at the first entry
        {1.5, 0, 0, 1, 0.5f},                  // between entries 0 and 1
        {1.5, 1, 0, 0, 0.0f},                  // nearest keeps the lower
        {1.0 + 1.0 / 256.0, 0, 0, 0, 0.0f},    // exactly 1/256 snaps down
        {1.0 + 2.0 / 256.0, 0, 0, 1, 2.0f / 256.0f},
        {2.0 - 1.0 / 256.0, 0, 1, 1, 0.0f},    // 255/256 snaps up
        {3.5, 0, 3, 4, 0.5f},
        {4.0, 0, 4, 4, 0.0f},                  // past the end
    };
    for (const Row &r : rows) {
        ASSERT_EQ(gl_cadence_lookup(table, 5, r.x, r.nearest, &lo, &hi, &f), 1) << r.x;
        EXPECT_EQ(lo, r.lo) << r.x;
        EXPECT_EQ(hi, r.hi) << r.x;
        EXPECT_NEAR(f, r.f, 1e-6) << r.x;
    }
}

TEST(BlendHelpers, OldestSlot) {
    const uint64_t stamps[] = {50, 10, 10, 5, 70};
    EXPECT_EQ(gl_oldest_slot(0b10111, stamps, 5), 1);  // first of the tie 10, 10; slot 3 not a candidate
    EXPECT_EQ(gl_oldest_slot(0b11111, stamps, 5), 3);
    EXPECT_EQ(gl_oldest_slot(0b11111, stamps, 3), 1);
    EXPECT_EQ(gl_oldest_slot(0, stamps, 5), -1);
    EXPECT_EQ(gl_oldest_slot(0b1, stamps, 0), -1);
}

TEST(FlipCadence, ThirtyPicturesPresentedTwiceSpanTwoPresentsEach) {
    BlendFlipCadence c;
    std::vector<std::pair<float, float>> ranges;
    for (int picture = 0; picture < 4; picture++) {
        blend_flip_update(&c, true);
        ranges.push_back({c.from, c.to});
        blend_flip_update(&c, false);
        ranges.push_back({c.from, c.to});
    }
    // From the second picture on, each picture spans two presents.
    for (size_t i = 2; i < ranges.size(); i += 2) {
        EXPECT_FLOAT_EQ(ranges[i].first, 0.0f);
        EXPECT_FLOAT_EQ(ranges[i].second, 0.5f);
        EXPECT_FLOAT_EQ(ranges[i + 1].first, 0.5f);
        EXPECT_FLOAT_EQ(ranges[i + 1].second, 1.0f);
    }
    EXPECT_EQ(c.per, 2);
    EXPECT_EQ(c.seen, 4);
}

TEST(FlipCadence, PresentsPerPictureCapsAtFour) {
    BlendFlipCadence c;
    blend_flip_update(&c, true);
    for (int i = 0; i < 9; i++) blend_flip_update(&c, false);
    blend_flip_update(&c, true);
    EXPECT_EQ(c.per, 4);
    EXPECT_FLOAT_EQ(c.from, 0.0f);
    EXPECT_FLOAT_EQ(c.to, 0.25f);
}

// Runs the capture/present loop for `seconds` of guest frames on a virtual
// counter of `freq` ticks per second, the way the cadence step does: each
// capture updates the cadence, the due presents happen at their ticks, then
// the step waits for the end of the capture interval.
struct CadenceRun {
    int captures = 0;
    std::vector<uint64_t> due;
    std::vector<double> alpha;
    std::vector<int> per_interval;
};
CadenceRun run_cadence(double guest, double display, double seconds, double freq = 1e7) {
    CadenceRun r;
    BlendPresentCadence c;
    double now = 1000.0;
    int frames = int(std::lround(seconds * guest));
    for (int i = 0; i < frames; i++) {
        EXPECT_TRUE(present_cadence_update(&c, now, freq, guest, display, 0.0, 1.0));
        r.captures++;
        int n = 0;
        uint64_t due;
        double a;
        while (present_cadence_next(&c, now, &due, &a)) {
            if (double(due) > now) now = double(due);
            r.due.push_back(due);
            r.alpha.push_back(a);
            n++;
        }
        r.per_interval.push_back(n);
        if (c.end > now) now = c.end;  // wait for the end of the capture interval
    }
    return r;
}

TEST(PresentCadence, RatePairTable) {
    struct Row {
        double guest, display, seconds;
        int min_per, max_per;
    } rows[] = {
        {50.0, 60.0, 2.0, 1, 2},
        {60.0, 144.0, 2.0, 2, 3},
        {59.94, 60.0, 20.0, 1, 2},
        {30.0, 60.0, 2.0, 2, 2},
        {60.0, 60.0, 2.0, 1, 1},
    };
    for (const Row &row : rows) {
        CadenceRun r = run_cadence(row.guest, row.display, row.seconds);
        double want = row.seconds * row.display;
        // Presents follow the display rate over the run, within one frame.
        EXPECT_NEAR(double(r.due.size()), want, 1.0) << row.guest << "->" << row.display;
        for (int n : r.per_interval) {
            EXPECT_GE(n, row.min_per) << row.guest << "->" << row.display;
            EXPECT_LE(n, row.max_per) << row.guest << "->" << row.display;
        }
        // Presents are spaced by exactly one display period (to the tick).
        double q = 1e7 / row.display;
        for (size_t i = 1; i < r.due.size(); i++)
            EXPECT_NEAR(double(r.due[i] - r.due[i - 1]), q, 1.0) << row.guest << "->" << row.display << " #" << i;
        for (double a : r.alpha) {
            EXPECT_GE(a, 0.0);
            EXPECT_LE(a, 1.0);
        }
    }
}

TEST(PresentCadence, FiftyToSixtyBlendFactorsFollowThePresentTime) {
    CadenceRun r = run_cadence(50.0, 60.0, 0.1);
    // Guest period 20 ms, present period 16.667 ms, first present one
    // present period after the first capture: the factors step by
    // 16.667/20 = 5/6 modulo the interval.
    ASSERT_GE(r.alpha.size(), 5u);
    const double want[] = {5.0 / 6.0, 4.0 / 6.0, 3.0 / 6.0, 2.0 / 6.0, 1.0 / 6.0};
    for (int i = 0; i < 5; i++) EXPECT_NEAR(r.alpha[i], want[i], 1e-6) << i;
    // Five captures in 100 ms carry six presents, one interval has none extra.
    EXPECT_EQ(r.per_interval[0], 1);
}

TEST(PresentCadence, InvalidRatesKeepItOff) {
    BlendPresentCadence c;
    EXPECT_FALSE(present_cadence_update(&c, 100, 1e7, 0.5, 60, 0, 1));
    EXPECT_FALSE(present_cadence_update(&c, 100, 1e7, 60, 1001, 0, 1));
    EXPECT_FALSE(present_cadence_update(&c, 100, 1e7, 60, 50, 0, 1));  // guest above present
    EXPECT_FALSE(present_cadence_update(&c, 100, 0, 60, 60, 0, 1));
    EXPECT_FALSE(present_cadence_update(&c, 100, 1e7, NAN, 60, 0, 1));
    uint64_t due;
    double a;
    EXPECT_FALSE(present_cadence_next(&c, 100, &due, &a));
}

TEST(PresentCadence, ResynchronisesAfterAVeryLateCapture) {
    BlendPresentCadence c;
    double f = 1e7, P = f / 60.0;
    ASSERT_TRUE(present_cadence_update(&c, 1000, f, 60, 120, 0, 1));
    EXPECT_DOUBLE_EQ(c.start, 1000);
    // On time: the interval starts at the expected capture.
    ASSERT_TRUE(present_cadence_update(&c, 1000 + P + 50, f, 60, 120, 0, 1));
    EXPECT_DOUBLE_EQ(c.start, 1000 + P);
    // More than four capture periods late: start over at now.
    double late = c.next_capture + 4.0 * P + 10;
    ASSERT_TRUE(present_cadence_update(&c, late, f, 60, 120, 0, 1));
    EXPECT_DOUBLE_EQ(c.start, late);
    EXPECT_DOUBLE_EQ(c.next_present, late + f / 120.0);
}

TEST(PresentCadence, BlendRangeScalesTheFactor) {
    BlendPresentCadence c;
    ASSERT_TRUE(present_cadence_update(&c, 0.0 + 1, 1e7, 30, 60, 0.5, 1.0));
    uint64_t due;
    double a;
    ASSERT_TRUE(present_cadence_next(&c, 1, &due, &a));
    // Half way through the interval, in the range 0.5..1.
    EXPECT_NEAR(a, 0.75, 1e-9);
}

}  // namespace
