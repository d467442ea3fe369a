// The bundled demo with geometry correction on, booted by the project's BIOS
// and run into its first level twice: interpreted, and through the built-in
// generated code. The demo reads each projected screen word back with MFC2,
// keeps it in a record on the stack and later copies it into its polygon
// packets with LW and SW, never storing SXY with SWC2: the precision shadow
// must follow those moves in either form, so that the draw path finds the
// packet words' sub-pixel positions and depths in the shadow (not in the
// screen-position table, which is switched off here).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/png.h"
#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

// The demo's stage and frames-drawn words in the result block.
uint32_t precision_status(int i) {
    uint32_t v = 0;
    std::memcpy(&v, mem_ram_base() + QV_RESULT_PHYS + offsetof(QvResultBlock, reserved) + 4 * i, 4);
    return v;
}

constexpr uint32_t kLevelStage = 20;  // attract mode, level 1
// The title's shortest wait (a tenth of a second): the runs are about the
// level, which then starts 144 frames sooner in the frames-drawn count.
constexpr uint16_t kTitleWait = 1;
// A frame of level 1 in the frames-drawn count: the frame 330 of the tests'
// usual title wait.
constexpr uint32_t kStopFrame = 330 - (kGuestBootTitleWait - kTitleWait) * 6;

bool g_generated;
TestPicture g_picture;
uint32_t g_stage, g_frames;

void stop_in_level() {
    g_stage = precision_status(0);
    g_frames = precision_status(3);
    if (g_stage == kLevelStage && g_frames >= kStopFrame) {
        g_picture = test_picture_displayed();
        hle_request_stop();
    }
}

void install() {
    if (g_generated) {
        guest_bios_install(guest_builtin_bios());
        guest_module_install(guest_builtin_game());
    } else {
        guest_module_uninstall();
    }
    pgxp_reset_all();
    gte_set_geometry_correction(1);
    pgxp_set_position_fallback(0);
    pgxp_set_tolerance(1.0f);
    guest_boot_demo_short_title(kTitleWait);
}

struct DemoRun {
    GuestBootRun run;
    uint32_t stage = 0, frames = 0;
    uint64_t counters[PC_COUNT] = {};
    // Vertices of the recorded triangles: all, from the shadow, from the
    // shadow with a depth, and handed over with a sub-pixel fraction.
    uint64_t vertices = 0, shadow = 0, with_depth = 0, fractional = 0;
    TestPicture picture;  // the level frame shown when the run stopped
};

DemoRun run_demo(bool generated) {
    g_generated = generated;
    gpu_set_frame_hook(stop_in_level);
    DemoRun r;
    r.run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_binary_dir() + "/bin/demo.cue",
                           33868800ull * 60, install);
    gpu_set_frame_hook(nullptr);
    r.picture = g_picture;
    r.stage = g_stage;
    r.frames = g_frames;
    pgxp_counters_copy(r.counters);
    uint32_t capacity = 0;
    uint64_t total = 0;
    const PgxpTriRecord *ring = pgxp_tri_ring_info(&capacity, &total);
    for (uint64_t s = total > capacity ? total - capacity : 0; ring && s < total; s++) {
        const PgxpTriRecord &t = ring[s & (capacity - 1)];
        for (const PgxpTriVertex &v : t.v) {
            r.vertices++;
            if (v.source != 2) continue;
            r.shadow++;
            r.with_depth += v.z != 0;
            r.fractional += ((v.px | v.py) & 0xFFFF) != 0;
        }
    }
    guest_module_uninstall();
    guest_bios_uninstall();
    pgxp_reset_all();
    return r;
}

TEST(DemoPrecision, PacketWordsFindTheirShadowInterpretedAndGenerated) {
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    if (!std::ifstream(bios).good() || !std::ifstream(guest_boot_binary_dir() + "/bin/demo.cue").good())
        GTEST_SKIP() << "demo not built";
    const DemoRun interp = run_demo(false);
    const DemoRun gen = run_demo(true);
    EXPECT_EQ(interp.run.static_hits, 0u);
    EXPECT_GT(gen.run.static_hits, 0u) << "generated code ran";
    for (const DemoRun *r : {&interp, &gen}) {
        SCOPED_TRACE(r == &gen ? "generated" : "interpreted");
        ASSERT_EQ(r->stage, kLevelStage) << "frames drawn " << r->frames;
        ASSERT_GE(r->frames, kStopFrame);
        const uint64_t *c = r->counters;
        // Most vertices are the world's projected corners, found in the
        // shadow with their depth and a sub-pixel position; the rest are
        // the 2D overlay (text, bars), drawn on integers.
        EXPECT_EQ(c[PC_FALLBACK_HIT], 0u) << "the screen-position table is off";
        EXPECT_GT(c[PC_DATAFLOW_HIT], c[PC_LOOKUPS] * 3 / 4);
        EXPECT_GT(c[PC_TRI_PRECISE], c[PC_TRI_NATIVE] * 4);
        EXPECT_GT(r->shadow, r->vertices * 3 / 4);
        EXPECT_EQ(r->with_depth, r->shadow);
        EXPECT_GT(r->fractional, r->shadow * 9 / 10);
    }
    // The same shadow in either form: every lookup answered alike, and the
    // same picture drawn from it.
    for (int i : {PC_LOOKUPS, PC_DATAFLOW_HIT, PC_NATIVE, PC_VALUE_MISMATCH, PC_TRI_PRECISE, PC_TRI_NATIVE})
        EXPECT_EQ(gen.counters[i], interp.counters[i]) << "counter " << i;
    EXPECT_EQ(gen.shadow, interp.shadow);
    EXPECT_EQ(gen.fractional, interp.fractional);
    ASSERT_EQ(gen.picture.width, 320);
    ASSERT_EQ(interp.picture.width, 320);
    EXPECT_TRUE(gen.picture.rgb == interp.picture.rgb);
    const std::string out = test_output_path("demo_precision_level1.png");
    if (FILE *f = std::fopen(out.c_str(), "wb")) {
        host_png_write(f, gen.picture.rgb.data(), uint32_t(gen.picture.width), uint32_t(gen.picture.height), 3);
        std::fclose(f);
    }
}

}  // namespace
