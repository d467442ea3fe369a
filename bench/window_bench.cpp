// Software present cost: one guest picture (320x240) built from VRAM,
// uploaded and drawn into the window, and presented, with the window at 1x
// (320x240), 2x (640x480, the usual start-up size) and 3x (960x720): a
// window's scale counts 320-pixel widths, as the launcher's setting does.
// Goal: under 1 ms per present.
// Also the whole program's headless frame rate on the bundled demo, and the
// heavy scene windowed on OpenGL at internal scale 1x and 4x: presents a
// second and the program's peak memory (GNU time's peak resident set), for
// a software GL driver such as llvmpipe:
//   xvfb-run -a build/bench/bench_window --benchmark_filter=HeavySceneWindow
// Runs on the current X display when DISPLAY is set, else on SDL's
// offscreen video driver.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/sw_present_loop.h"
#include "gpu/core/gpu.h"
#include "present/sw_frame.h"
#include "platform/process.h"
#include "base/env_switch.h"

namespace {

// One present of a 320x240 display area in a 1x, 2x and 3x window: a still
// picture (only what changed is uploaded), a
// 15-bit picture changing every frame, and a 24-bit one.
void BM_SoftwarePresent(benchmark::State &state) {
    const int k = int(state.range(0));
    bench::run_sw_present(state, 320 * k, 240 * k, bench::SwPicture(state.range(1)));
}
// "Time" is the wall time of one present (with a software GL driver it
// includes the driver's rasterising threads); "CPU" is this thread's share.
BENCHMARK(BM_SoftwarePresent)
    ->ArgNames({"scale", "picture"})
    ->ArgsProduct({{1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

// The CPU build alone: 320x240 display area to 0xFFRRGGBB pixels, 15-bit
// (arg 0) and 24-bit (arg 1).
void BM_BuildDisplay(benchmark::State &state) {
    const bool d24 = state.range(0) != 0;
    bench::sw_display_setup(d24);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    std::vector<uint32_t> out(640 * 576);
    for (auto _ : state) {
        SwFrame frame;
        present_build_display(info, out.data(), out.size(), 8, nullptr, &frame);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BuildDisplay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The demo run headless from start to the end of one attract run (which it
// asks for with its attract_runs game option, in the options file of the
// writable-state folder; without it the attract mode loops); frames per
// second of wall time, start-up included.
void BM_HeadlessDemo(benchmark::State &state) {
    std::filesystem::path bin = QV_BIN_DIR;
    if (!std::filesystem::exists(bin / "game.toml")) {
        state.SkipWithError("no demo in this build");
        return;
    }
    std::filesystem::path work = std::filesystem::temp_directory_path() / ("qv_bench_demo_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::ofstream(work / "SLUS-99001.options") << "format_version=1\nattract_runs=1\ntitle_wait=25\n";
    double frames = 0, seconds = 0;
    for (auto _ : state) {
        PlatformProcessOptions opt;
        opt.cwd = work;
        opt.timeout_ms = 120000;
        PlatformProcessResult res;
        auto t0 = std::chrono::steady_clock::now();
        platform_process_run({(bin / "quorvanix").string(), "--headless", "--memcard-dir", work.string()}, res, opt);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        std::smatch m;
        if (res.exit_code != 0 || !std::regex_search(res.out, m, std::regex("host frames=([0-9]+)"))) {
            state.SkipWithError("demo run failed");
            break;
        }
        frames += std::stod(m[1]);
        seconds += s;
    }
    if (seconds > 0) state.counters["frames_per_second"] = frames / seconds;
    std::filesystem::remove_all(work);
}
BENCHMARK(BM_HeadlessDemo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The heavy-scene benchmark program (600 frames: 2016 textured Gouraud
// triangles a frame lit by the GTE, sound and a disc stream) in the program's
// window on OpenGL at internal scale 1x and 4x, paced as a player sees it;
// frames presented per second of wall time, start-up included, and the
// program's peak memory. The disc's own code is not the bundled game's, so
// the program runs it in the interpreter beside the generated BIOS.
void BM_HeavySceneWindow(benchmark::State &state) {
    std::filesystem::path bin = QV_BIN_DIR;
    const std::filesystem::path disc = std::filesystem::path(QV_BUILD_DIR) / "content/bench/heavy_scene_bench.cue";
    if (!std::filesystem::exists(bin / "quorvanix") || !std::filesystem::exists(disc)) {
        state.SkipWithError("no heavy-scene disc in this build");
        return;
    }
    std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("qv_bench_heavy_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    const std::string scale = std::to_string(state.range(0)) + "x";
    double presents = 0, seconds = 0, peak_kb = 0;
    for (auto _ : state) {
        PlatformProcessOptions opt;
        opt.cwd = work;
        opt.timeout_ms = 600000;
        opt.env = {"PSX_INTERNAL_RESOLUTION=" + scale, "PSX_NO_LAUNCHER=1"};  // OpenGL is the default renderer
        if (!env_raw("DISPLAY")) opt.env.push_back("SDL_VIDEODRIVER=offscreen");
        PlatformProcessResult res;
        // GNU time reports the child's peak resident set.
        const std::vector<std::string> argv = {"/usr/bin/time", "-f", "qv-peak-kb=%M", (bin / "quorvanix").string(),
                                               "--disc", disc.string()};
        const bool timed = std::filesystem::exists("/usr/bin/time");
        auto t0 = std::chrono::steady_clock::now();
        platform_process_run(timed ? argv : std::vector<std::string>(argv.begin() + 3, argv.end()), res, opt);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        std::smatch m;
        if (res.exit_code != 0 || !std::regex_search(res.out, m, std::regex("presents=([0-9]+)"))) {
            state.SkipWithError("heavy-scene run failed");
            break;
        }
        presents += std::stod(m[1]);
        seconds += s;
        if (std::regex_search(res.err, m, std::regex("qv-peak-kb=([0-9]+)"))) peak_kb = std::max(peak_kb, std::stod(m[1]));
    }
    if (seconds > 0) state.counters["presents_per_second"] = presents / seconds;
    if (peak_kb > 0) state.counters["peak_MiB"] = peak_kb / 1024;
    std::filesystem::remove_all(work);
}
BENCHMARK(BM_HeavySceneWindow)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
