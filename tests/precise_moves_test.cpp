// The precise-moves program (content/tests/precise_moves.c) booted by the
// project's BIOS with geometry correction on and a recording renderer
// table. Its first triangle of every step reaches the packet through
// register arithmetic (an added offset, halfword moves, halves rebuilt with
// SLL/ANDI/OR): with the CPU mode on the renderer receives the sub-pixel
// positions the projection produced, moved by the same offsets; with it off
// it receives integers. The second triangle is only copied (SWC2, LW, SW)
// and stays precise in either mode. Generated code computes the same guest
// results and hands the renderer the same positions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/exec/interp_sites.h"
#include "gpu/backend/renderer.h"
#include "gpu/soft/soft_raster.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "guest/guest_module.h"
#include "tests/support/guest_boot.h"

extern const GuestModuleLayout guest_precise_moves_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace {

constexpr int kSteps = 8;

struct Call {
    int on;
    int x[3], y[3];
};
std::vector<Call> g_calls;
RendererOps g_ops;

void record(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_calls.push_back({on, {x0, x1, x2}, {y0, y1, y2}});
    sw_ops.set_precise_xy(on, x0, y0, x1, y1, x2, y2);
}

struct Setup {
    int cpu_mode;
    bool generated;
} g_setup;

void install() {
    if (g_setup.generated) {
        guest_bios_install(guest_bios_bios);
        guest_module_install(guest_precise_moves_layout);
    } else {
        guest_module_uninstall();
    }
    gte_set_geometry_correction(1);
    pgxp_set_cpu_mode(g_setup.cpu_mode);
    pgxp_set_position_fallback(0);  // only the shadow: no screen-table stand-ins
    pgxp_set_tolerance(1.0f);
    g_ops = *rb_active_ops;
    g_ops.set_precise_xy = record;
    rb_active_ops = &g_ops;
    g_calls.clear();
}

struct Outcome {
    GuestBootRun run;
    std::vector<Call> calls;
};

Outcome boot(const Setup &s) {
    g_setup = s;
    Outcome r;
    r.run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_disc("precise_moves"),
                           33868800ull * 20, install);
    r.calls = g_calls;
    rb_select_backend(RB_KIND_SOFTWARE);
    guest_module_uninstall();
    guest_bios_uninstall();
    pgxp_reset_all();
    ws_reset_all();
    return r;
}

// The projection of a model point straight ahead: 1/8 pixel per unit, 16.16.
int precise(int screen_centre, int model) { return (screen_centre << 16) + model * 8192; }

struct Vertex {
    int x, y;
};
// The vertices as the program places them: {moved triangle, copied triangle}.
void expected(int step, Vertex moved[3], Vertex copied[3]) {
    const int p[3][2] = {{400 + step, -403}, {-800 + 2 * step, 405}, {-403 - step, -797}};
    for (int i = 0; i < 3; i++) copied[i] = {precise(160, p[i][0]), precise(120, p[i][1])};
    moved[0] = {copied[0].x + (16 << 16), copied[0].y};
    moved[1] = {copied[1].x - (8 << 16), copied[1].y};
    moved[2] = copied[2];
}

class PreciseMoves : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            guest_boot_disc("precise_moves").empty())
            GTEST_SKIP() << "guest content not built";
    }
};

TEST_F(PreciseMoves, CpuModeCarriesSubPixelPositionsThroughRegisterArithmetic) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "cpu mode " << mode);
        const Outcome r = boot({mode, false});
        ASSERT_EQ(r.run.block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(r.run.block.failures, 0u) << "first failing check " << r.run.block.first_failure;
        ASSERT_EQ(r.calls.size(), size_t(2 * kSteps));
        int fractions = 0;
        for (int step = 0; step < kSteps; step++) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            Vertex moved[3], copied[3];
            expected(step, moved, copied);
            const Call &a = r.calls[2 * step], &b = r.calls[2 * step + 1];
            if (mode) {
                ASSERT_EQ(a.on, 1);
                for (int i = 0; i < 3; i++) {
                    EXPECT_EQ(a.x[i], moved[i].x) << "vertex " << i;
                    EXPECT_EQ(a.y[i], moved[i].y) << "vertex " << i;
                    fractions += (a.x[i] & 0xFFFF) != 0;
                }
            } else {
                EXPECT_EQ(a.on, 0) << "without the CPU mode the moved triangle is drawn on integers";
            }
            ASSERT_EQ(b.on, 1) << "register copies keep the shadow in either mode";
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(b.x[i], copied[i].x) << "vertex " << i;
                EXPECT_EQ(b.y[i], copied[i].y) << "vertex " << i;
            }
        }
        if (mode) {
            EXPECT_GT(fractions, kSteps) << "the moving vertices carry fractions the integers cannot";
        }
    }
}

TEST_F(PreciseMoves, GeneratedCodeComputesTheSameGuestResults) {
    const Outcome interp = boot({1, false});
    const Outcome gen = boot({1, true});
    ASSERT_EQ(gen.run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(gen.run.block.failures, 0u) << "first failing check " << gen.run.block.first_failure;
    EXPECT_EQ(gen.run.block.tests, interp.run.block.tests);
    EXPECT_EQ(gen.run.block.checksum, interp.run.block.checksum);
    EXPECT_GT(gen.run.static_hits, 0u) << "generated code ran";
    ASSERT_EQ(gen.calls.size(), interp.calls.size());
    // Generated code reports its loads, stores and register arithmetic as
    // the interpreter does: both triangles of every step reach the renderer
    // with the same sub-pixel positions.
    for (size_t i = 0; i < gen.calls.size(); i++) {
        SCOPED_TRACE(testing::Message() << "triangle " << i);
        ASSERT_EQ(gen.calls[i].on, 1);
        EXPECT_EQ(gen.calls[i].on, interp.calls[i].on);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(gen.calls[i].x[k], interp.calls[i].x[k]) << "vertex " << k;
            EXPECT_EQ(gen.calls[i].y[k], interp.calls[i].y[k]) << "vertex " << k;
        }
    }
}

}  // namespace
