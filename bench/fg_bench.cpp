// Cost of one generated frame on llvmpipe (EGL surfaceless): the guest of
// the frame-generation tests draws a 320x240 grid of 1320 flat triangles
// with view data into two display buffers in turn, the camera moving every
// frame; with generation forced at twice the guest rate each flip makes one
// in-between frame (camera estimate at the flip, redraw onto the target,
// composition into a 320x240 window). Reported per generated frame: the
// render thread's CPU time of the generation (manual time), and the GPU
// time its timer queries measured. The bench arguments are the internal
// scale and the method (0 redraw, 1 reprojection: the real frame's picture
// warped through the depth and class grid).
#include <benchmark/benchmark.h>

#include "present/tests/fg_harness.h"

namespace {

using namespace fgh;

void BM_FgGenerate(benchmark::State &state) {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    if (made != 1) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    gl_context_make_current(gl_renderer_state.context);
    if (!harness_setup()) {
        state.SkipWithError("harness set-up failed");
        return;
    }
    gl_set_internal_scale_live(int(state.range(0)));
    if (!harness_start(true, 100.0, 50.0, int(state.range(1)))) {
        harness_teardown();
        state.SkipWithError("render thread did not start");
        return;
    }
    int presents = 0;
    const uint64_t spacing = 10000000;
    harness_present(kBufA, spacing, &presents);
    harness_present(kBufB, spacing, &presents);
    int cam = 0;
    draw_grid(kBufA, cam, true);
    harness_present(kBufA, spacing, &presents);
    uint64_t frames = 0;
    for (auto _ : state) {
        const FgGenStats before = fg_gl_stats();
        cam += 8;
        const FgRect &b = (presents & 1) ? kBufA : kBufB;
        draw_grid(b, cam, true);
        if (!harness_present(b, spacing, &presents)) {
            state.SkipWithError("a present never reached the window");
            break;
        }
        const FgGenStats after = fg_gl_stats();
        frames += after.generated - before.generated;
        state.SetIterationTime(after.total_cpu_s - before.total_cpu_s);
    }
    const FgGenStats st = fg_gl_stats();
    state.counters["generated"] = double(frames);
    state.counters["cpu_ms_per_frame"] = st.generated ? st.total_cpu_s * 1e3 / double(st.generated) : 0.0;
    state.counters["gpu_ms_per_frame"] = st.gpu_samples ? st.total_gpu_s * 1e3 / double(st.gpu_samples) : 0.0;
    const FgScheduler *sc = fg_gl_scheduler();
    state.counters["flips"] = double(sc->flips);
    state.counters["failed"] = double(st.gen_failed);
    state.counters["end_phase"] = double(sc->end_phase);
    state.counters["reprojected"] = double(st.reprojected);
    state.counters["warp_ms"] = st.rp_ms[2];
    state.counters["grid_ms"] = st.rp_ms[1];
    state.counters["flushed"] = double(sc->flushed);
    harness_teardown();
}
BENCHMARK(BM_FgGenerate)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
