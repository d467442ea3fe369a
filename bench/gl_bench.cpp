// OpenGL renderer on llvmpipe (EGL surfaceless): host CPU time of the
// submitting thread per textured triangle through the direct table and
// through the recording table with the render thread; and the bundled demo
// run headless with the software rasteriser and with OpenGL at 1x and 4x, in
// guest frames per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/machine/timers.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "tests/support/guest_boot.h"

namespace {

bool context() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

void setup_texture() {
    std::vector<uint16_t> page(64 * 256);
    for (size_t i = 0; i < page.size(); i++)
        page[i] = uint16_t(i * 0x1111);
    rb_upload(640, 0, 64, 256, page.data());
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; i++)
        clut[size_t(i)] = uint16_t(0x8000 | (i * 0x0842 + 0x0421));
    rb_upload(0, 480, 16, 1, clut.data());
}

void triangles(benchmark::State &state, bool recording) {
    if (!context()) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    gpu_reset(1);
    rb_set_draw_area(0, 0, 1023, 511);
    setup_texture();
    if (recording && !gl_render_thread_start(2)) {
        state.SkipWithError("render thread did not start");
        return;
    }
    rb_set_modulation(128, 128, 128, 0);
    uint64_t n = 0;
    for (auto _ : state) {
        const int x = int(n % 280), y = int((n / 280) % 200);
        rb_draw_textured_triangle(x, y, 0, 0, x + 40, y + 5, 60, 10, x + 10, y + 38, 8, 70, 0, 480, 10);
        // A guest frame of 2000 triangles, then the frame boundary.
        if (++n % 2000 == 0) {
            if (recording)
                gl_render_thread_frame();
            else
                gl_flush_batches(99);
        }
    }
    if (recording)
        gl_render_thread_stop_restore();
    else
        glFinish();
    state.SetItemsProcessed(int64_t(n));
    rb_select_backend(RB_KIND_SOFTWARE);
}

void BM_TexturedTriangleDirect(benchmark::State &state) { triangles(state, false); }
void BM_TexturedTriangleRecording(benchmark::State &state) { triangles(state, true); }
BENCHMARK(BM_TexturedTriangleDirect)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_TexturedTriangleRecording)->Unit(benchmark::kNanosecond);

// Translated code, and one attract run of the demo (its attract mode
// otherwise loops until the budget ends).
void install_generated() {
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_builtin_game());
    guest_boot_demo_single_pass();
}

// The demo, booted from its disc and run to its end; arg 0 software, else the
// OpenGL internal scale.
void BM_DemoFrames(benchmark::State &state) {
    setenv("QV_BINARY_DIR", QV_BENCH_BINARY_DIR, 0);
    const std::string dir = guest_boot_binary_dir();
    const std::string bios = dir + "/bin/bios/quorvanix.bin";
    const std::string disc = dir + "/bin/demo.cue";
    if (!std::ifstream(bios).good() || !std::ifstream(disc).good()) {
        state.SkipWithError("guest content not built");
        return;
    }
    const int scale = int(state.range(0));
    if (scale > 0) {
        if (!context()) {
            state.SkipWithError("no OpenGL 3.3 context");
            return;
        }
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(scale);
    } else {
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        GuestBootRun r = guest_boot_run(bios, disc, 33868800ull * 20, install_generated);
        benchmark::DoNotOptimize(r.block);
        frames += tmr_vblank_count;
    }
    state.counters["guest_fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    rb_select_backend(RB_KIND_SOFTWARE);
}
BENCHMARK(BM_DemoFrames)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
