// The present record ring: every drawn present leaves a record; with the
// probe switch on, the record carries the pixels the window and the source
// surface really hold, read back independently here. Also the readers of
// the stereo-path stores, which this build never fills.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/machine/cpu_context.h"
#include "gl/gl_state.h"
#include "present/gl_entry.h"
#include "present/pacing.h"
#include "present/present_ring.h"
#include "present/tests/gl_fixture.h"
#include "present/vr_diag.h"

namespace {

// The switch is read once and then held, so each change of the variable is paired with a reset;
// without it the value read earlier would stay in force. The destructor also runs when an ASSERT
// leaves the test early, so the next test does not start with the probe on.
struct ProbeOn {
    ProbeOn() {
        setenv("PSX_GL_PRESENT_PROBE", "1", 1);
        present_probe_switch_reset();
    }
    ~ProbeOn() {
        unsetenv("PSX_GL_PRESENT_PROBE");
        present_probe_switch_reset();
    }
};

struct PresentRing : GlPresent {};

// A picture with four coloured quadrants, so a probe that reads the wrong
// place (or the wrong row order) reads the wrong colour.
Picture quadrants(int w, int h) {
    Picture p;
    p.w = w;
    p.h = h;
    p.rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Three bytes a pixel with no row padding, row 0 at the top.
            uint8_t *c = &p.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            const bool right = x >= w / 2, low = y >= h / 2;
            c[0] = right ? 200 : 16;
            c[1] = low ? 160 : 40;
            // Blue follows the exclusive or, so the four colours all differ: upper left (16, 40,
            // 8), upper right (200, 40, 240), lower left (16, 160, 240), lower right (200, 160,
            // 8). A step across either middle line changes two channels.
            c[2] = (right ^ low) ? 240 : 8;
        }
    return p;
}

TEST_F(PresentRing, ProbesReadTheWindowAndTheSourceAtTheirCentres) {
    ProbeOn probe;
    present_record_reset();
    make_window(400, 300);
    const Picture pic = quadrants(320, 240);
    make_vram(pic, 2, 64, 32);
    host_frame_counter = 77;
    gl_present_compose(64, 32, 320, 240, 0, 1);
    ASSERT_EQ(present_record_total(), 1u);
    ASSERT_EQ(gl_pres_total(), 1u);

    PresentRecord r{};
    ASSERT_EQ(gl_pres_get(0, &r), 1);
    EXPECT_EQ(r.frame, 77u);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.gl_error, 0);
    const int16_t display[4] = {64, 32, 320, 240};
    // 400 x 300 has the same 4:3 shape as the picture, so the viewport covers the whole window
    // without bars.
    const int16_t view[4] = {0, 0, 400, 300};
    EXPECT_EQ(std::memcmp(r.display, display, sizeof display), 0);
    EXPECT_EQ(std::memcmp(r.view, view, sizeof view), 0);

    // The window pixel at the viewport centre, read here from the window:
    // GL's (200, 150) from the bottom is the picture's row 149 from the top.
    const Picture shot = read_window();
    // The window shows the picture at 1.25 times its size. Column 200 falls on picture column 160,
    // the first of the right half, and row 149 on picture row 119, the last of the upper half.
    const uint8_t *centre = shot.at(200, 300 - 1 - 150);
    EXPECT_EQ(r.rgb[0], centre[0]);
    EXPECT_EQ(r.rgb[1], centre[1]);
    EXPECT_EQ(r.rgb[2], centre[2]);
    // That is the upper-right quadrant of the picture (the centre row
    // counted from the bottom lies in the upper half).
    EXPECT_EQ(r.rgb[0], 200);
    EXPECT_EQ(r.rgb[1], 40);
    EXPECT_EQ(r.rgb[2], 240);
    // The source surface at the display centre, (64 + 160, 32 + 120) in
    // VRAM: also the lower-right quadrant.
    EXPECT_EQ(r.source_sampled, 1);
    // Picture row 120 is the first of the lower half, so this sample has blue 8 while the window
    // sample one picture row higher has 240. The two probes therefore cannot be mistaken for each
    // other.
    EXPECT_EQ(r.source_rgb[0], 200);
    EXPECT_EQ(r.source_rgb[1], 160);
    EXPECT_EQ(r.source_rgb[2], 8);
}

TEST_F(PresentRing, EveryPresentKindLeavesARecordAndSkipsLeaveNone) {
    ProbeOn probe;
    present_record_reset();
    make_window(320, 240);
    make_vram(quadrants(320, 240), 1);
    // Presents after an invalidation draw until the countdown runs out;
    // then the unchanged picture is skipped and leaves no record.
    const PresentComposeStats before = gl_present_compose_stats();
    for (int i = 0; i < 12; i++) gl_present_compose(0, 0, 320, 240, 0, 0);
    const PresentComposeStats after = gl_present_compose_stats();
    // The length of the countdown is not written down here; the expected number of records comes
    // from the difference in the statistics.
    const uint64_t drawn = after.presents - before.presents;
    // Twelve calls have to outlast the countdown. If none were skipped, the count below would say
    // nothing about skipped presents.
    ASSERT_GT(after.skipped, before.skipped);
    ASSERT_EQ(gl_pres_total(), drawn);
    std::vector<uint32_t> px(64 * 48, 0xFF336699u);
    gl_present(px.data(), 64, 48, 0, 0, 0);
    gl_present_blank();
    ASSERT_EQ(gl_pres_total(), drawn + 2);
    PresentRecord r{};
    // Sequence numbers start at 0 after the reset and follow the order of presents: the composed
    // ones fill 0 to drawn - 1, the pixel upload is number drawn, the blank one drawn + 1.
    for (uint64_t i = 0; i < drawn; i++) {
        ASSERT_EQ(gl_pres_get(i, &r), 1);
        EXPECT_EQ(r.kind, 0) << i;
    }
    ASSERT_EQ(gl_pres_get(drawn, &r), 1);
    EXPECT_EQ(r.kind, 2);
    // The upload's pixels are 0xAARRGGBB words, so 0xFF336699 comes back as red 0x33, green 0x66,
    // blue 0x99.
    EXPECT_EQ(r.rgb[0], 0x33);
    EXPECT_EQ(r.rgb[1], 0x66);
    EXPECT_EQ(r.rgb[2], 0x99);
    EXPECT_EQ(r.source_sampled, 0) << "only the scaled surface has a source pixel";
    ASSERT_EQ(gl_pres_get(drawn + 1, &r), 1);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.rgb[0] | r.rgb[1] | r.rgb[2], 0) << "the blank present is black";
}

TEST_F(PresentRing, WithoutTheProbeRecordsCarryNoPixels) {
    unsetenv("PSX_GL_PRESENT_PROBE");
    present_probe_switch_reset();
    present_record_reset();
    make_window(320, 240);
    make_vram(quadrants(320, 240), 1);
    gl_present_compose(0, 0, 320, 240, 0, 0);
    PresentRecord r{};
    ASSERT_EQ(gl_pres_get(0, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.display[2], 320);
    // No quadrant has a zero in any channel, so zeros here cannot come from a probe that ran. The
    // display rectangle is recorded either way.
    EXPECT_EQ(r.rgb[0] | r.rgb[1] | r.rgb[2] | r.source_rgb[0] | r.source_sampled, 0);
}

TEST_F(PresentRing, EachDrawnPresentIsACoherencyEventOfItsRectangle) {
    make_window(320, 240);
    make_vram(quadrants(320, 240), 1, 16, 8);
    // The event total is not reset in this test, so the new event is looked up under the total
    // taken before the present.
    const uint64_t before = gl_coh_total();
    gl_present_compose(16, 8, 320, 240, 0, 0);
    ASSERT_EQ(gl_coh_total(), before + 1);
    GlCohEvent e{};
    ASSERT_TRUE(gl_coh_get(before, &e));
    EXPECT_EQ(e.kind, GL_COH_PRESENT);
    EXPECT_EQ(e.x0, 16);
    EXPECT_EQ(e.y0, 8);
    // The corners are inclusive: 16 + 320 - 1 = 335 and 8 + 240 - 1 = 247.
    EXPECT_EQ(e.x1, 335);
    EXPECT_EQ(e.y1, 247);
}

// A clock that stands still until the test moves it.
uint64_t g_clock = 0;
uint64_t clock_now() { return g_clock; }
uint64_t clock_sleep(uint64_t, uint64_t, uint64_t) { return 0; }
// One million ticks a second makes a tick one microsecond. The sleep returns at once and leaves
// the clock where it is, so only the test's own steps become gaps.
const PresentClock kHandClock{clock_now, 1000000, clock_sleep};

TEST(PresentGaps, SwapIntervalsFillTheMillisecondHistogram) {
    setenv("PSX_PRESENT_TIMING", "1", 1);
    gl_present_gap_reset();
    present_set_clock(&kHandClock);
    g_clock = 1000000;
    gl_present_swap();  // the first swap has no gap
    // Gaps are cut down to whole milliseconds: 16700 us counts twice in bin 16, 33400 in bin 33
    // and 999 in bin 0. The 250 ms gap lies past the 64 bins and is counted in the last one, 63.
    const uint64_t steps[] = {16700, 16700, 33400, 250000, 999};
    for (uint64_t d : steps) {
        g_clock += d;
        gl_present_swap();
    }
    present_set_clock(nullptr);
    char buf[1024];
    const int n = gl_present_gap_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string want = "\"measured\":1,\"gap_ms\":[";
    for (int i = 0; i < 64; i++) {
        const int count = i == 16 ? 2 : (i == 33 || i == 63 || i == 0) ? 1 : 0;
        want += (i ? "," : "") + std::to_string(count);
    }
    want += "]";
    EXPECT_EQ(std::string(buf, size_t(n)), want);
    // A short buffer is cut, never overrun.
    char tiny[16];
    // The result is the length really written, 15 characters plus the terminator, not the length
    // the full text would need.
    EXPECT_EQ(gl_present_gap_json(tiny, sizeof tiny), 15);
    // Off: nothing is measured.
    setenv("PSX_PRESENT_TIMING", "yes", 1);
    // The reset makes the changed variable count; "yes" does not start with 1, so timing is off.
    gl_present_gap_reset();
    gl_present_swap();
    gl_present_swap();
    gl_present_gap_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(0, 15), "\"measured\":0,\"g");
    // Two measured swaps would leave one gap, a 1 in some bin, so text without that digit shows
    // that nothing was counted.
    EXPECT_EQ(std::string(buf).find('1'), std::string::npos);
    unsetenv("PSX_PRESENT_TIMING");
    gl_present_gap_reset();
}

TEST(PresentRecordRing, SequencesOutsideTheNewest4096AreRefused) {
    present_record_reset();
    PresentRecord r{};
    for (uint32_t i = 0; i < 5000; i++) {
        // The frame number equals the sequence number, so a record read from the wrong place gives
        // itself away.
        r.frame = i;
        present_record_append(r);
    }
    EXPECT_EQ(gl_pres_total(), 5000u);
    PresentRecord out{};
    EXPECT_EQ(gl_pres_get(5000, &out), 0) << "the total itself is not written yet";
    ASSERT_EQ(gl_pres_get(4999, &out), 1);
    EXPECT_EQ(out.frame, 4999u);
    // With 5000 appended, sequences 904 to 4999 are kept; 903 gave way to 4999.
    ASSERT_EQ(gl_pres_get(5000 - 4096, &out), 1) << "the oldest kept record";
    EXPECT_EQ(out.frame, 5000u - 4096u);
    EXPECT_EQ(gl_pres_get(5000 - 4097, &out), 0) << "overwritten";
    EXPECT_EQ(gl_pres_get(0, nullptr), 0);
    present_record_reset();
    EXPECT_EQ(gl_pres_get(0, &out), 0);
}

TEST(PresentProbeSwitch, OnOnlyWhenItStartsWithOne) {
    const struct {
        const char *value;
        int on;
    } rows[] = {{"1", 1}, {"1yes", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &row : rows) {
        // A null value stands for a variable that is not set, tested apart from one set to the
        // empty string.
        if (row.value) setenv("PSX_GL_PRESENT_PROBE", row.value, 1);
        else unsetenv("PSX_GL_PRESENT_PROBE");
        present_probe_switch_reset();
        EXPECT_EQ(present_probe_enabled(), row.on) << (row.value ? row.value : "(unset)");
        // Read once: changing the variable afterwards changes nothing.
        setenv("PSX_GL_PRESENT_PROBE", row.on ? "0" : "1", 1);
        EXPECT_EQ(present_probe_enabled(), row.on);
    }
    unsetenv("PSX_GL_PRESENT_PROBE");
    present_probe_switch_reset();
}

// ---- stereo-path stores ----

struct EnvGuard {
    std::vector<std::string> names;
    // A null value removes the variable, so a test for a default does not depend on the
    // environment it was started in. The name is noted in both cases; a name noted twice is simply
    // unset twice.
    void set(const char *name, const char *value) {
        names.push_back(name);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // The variables go first and the reset follows, so that the stores do not keep settings from
    // this test.
    ~EnvGuard() {
        for (const std::string &n : names) unsetenv(n.c_str());
        present_stereo_reset();
    }
};

TEST(FrameTrace, CapacityRoundsUpToAPowerOfTwoWithinLimits) {
    const struct {
        const char *value;
        uint32_t capacity;
    } rows[] = {{nullptr, 2048}, {"100", 128}, {"10000", 4096}, {"50", 2048}, {"64", 64},
                {"4096", 4096},  {"65", 128},  {"abc", 2048},   {"-5", 2048}};
    // Accepted values round up, 65 and 100 both to 128, and stop at 4096. Below 64 the value is
    // not raised to the minimum but replaced by the default, so "50" gives 2048 just as "abc"
    // does.
    for (const auto &row : rows)
        EXPECT_EQ(present_frame_trace_capacity(row.value), row.capacity) << (row.value ? row.value : "(unset)");
    EnvGuard env;
    env.set("PSX_FRAME_TRACE", "1");
    env.set("PSX_FRAME_TRACE_CAP", "100");
    present_stereo_reset();
    FrameTraceInfo info = present_frame_trace_info();
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.capacity, 128u);
    EXPECT_EQ(info.count, 0u);
    env.set("PSX_FRAME_TRACE", "0");
    present_stereo_reset();
    EXPECT_EQ(present_frame_trace_info().enabled, 0);
}

TEST(FrameTrace, BothReplyFormsListNoRecords) {
    EnvGuard env;
    // This switch accepts "yes", unlike the probe and timing switches, which need a leading 1.
    env.set("PSX_FRAME_TRACE", "yes");
    env.set("PSX_FRAME_TRACE_CAP", nullptr);
    present_stereo_reset();
    char buf[512];
    int n = present_frame_trace_json(buf, sizeof buf, false);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf,
                 "{\"enabled\":1,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,\"runtime\":\"none\","
                 "\"target_period_us\":0,\"records\":[]}");
    n = present_frame_trace_json(buf, sizeof buf, true);
    EXPECT_EQ(std::string(buf, size_t(n)), "{\"traceEvents\":[]}");
    // A short buffer is cut, never overrun.
    char tiny[8];
    present_frame_trace_json(tiny, sizeof tiny, false);
    EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST(StereoShed, SettingsAreClampedAsDocumented) {
    const struct {
        // Only a variable that is not set gives the default. Numbers out of range move to the
        // nearest limit: probe 10 to 5000, streak 1 to 240, hysteresis 0.5 to 1.0. Text such as
        // "x" ends at the lower limit, 10, and not at the default 250.
        const char *on, *probe, *streak, *hyst;
        int want_on, want_probe, want_streak;
        double want_hyst;
    } rows[] = {
        {nullptr, nullptr, nullptr, nullptr, 1, 250, 8, 0.9},
        {"0", "5", "0", "0.2", 0, 10, 1, 0.5},
        {"1", "99999", "1000", "3", 1, 5000, 240, 1.0},
        {"yes", "x", "12", "nan-ish", 1, 10, 12, 0.5},
        {"", "400", "240", "0.75", 1, 400, 240, 0.75},
    };
    for (const auto &row : rows) {
        // The guard lives for one row, so its variables are gone before the next row sets its own.
        EnvGuard env;
        env.set("PSX_STEREO_SHED", row.on);
        env.set("PSX_STEREO_SHED_PROBE_MS", row.probe);
        env.set("PSX_STEREO_SHED_MAX_STREAK", row.streak);
        env.set("PSX_STEREO_SHED_HYSTERESIS", row.hyst);
        present_stereo_reset();
        StereoShedSettings s = present_stereo_shed_settings();
        EXPECT_EQ(s.enabled, row.want_on);
        EXPECT_EQ(s.probe_ms, row.want_probe);
        EXPECT_EQ(s.max_streak, row.want_streak);
        EXPECT_DOUBLE_EQ(s.hysteresis, row.want_hyst);
        EXPECT_EQ(s.shed_frames + s.probes, 0u);
    }
}

TEST(PresentImageRing, QueriesFindNothingAndTheCaptureFlagHolds) {
    // Starting from -1 shows that a query that finds nothing still writes both sizes as 0.
    int h = -1, w = -1;
    EXPECT_EQ(present_image_by_frame(1, &h, &w), nullptr);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(present_image_by_sequence(0, &h, &w), nullptr);
    PresentImageStats st = present_image_stats();
    EXPECT_EQ(st.valid, 0);
    // Any nonzero value counts as on and reads back as 1, here 5.
    present_image_set_capture(5);
    EXPECT_EQ(present_image_capture(), 1);
    present_image_set_capture(0);
    EXPECT_EQ(present_image_capture(), 0);
}

}  // namespace
