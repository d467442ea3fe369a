// Whole-system speed: the bundled demo and the heavy scene (a benchmark
// program with a busy game level's work in every frame: 2016 textured
// Gouraud triangles lit by the GTE, sound and a disc stream) booted by the
// project's BIOS from their discs, run headless in process through generated
// code and in the interpreter alone. Reports guest frames per second and how
// many times faster than the console's real time (59.94 frames per second)
// that is; the heavy scene's ratios are printed beside their goals at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "core/machine/clock.h"
#include "core/machine/timers.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "media/spu/spu.h"
#include "tests/support/guest_boot.h"

#ifdef QV_BENCH_HEAVY_SCENE
extern const GuestModuleLayout guest_heavy_scene_layout;
#endif

namespace {

std::map<std::string, double> x_real;  // benchmark name -> multiple of real time

constexpr double kNtscFps = 59.94;
constexpr uint64_t kBudget = 33868800ull * 20;  // twenty guest seconds at most

// Both runs play one attract pass of the demo (its attract mode otherwise
// loops until the budget ends).
void install_generated() {
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_builtin_game());
    guest_boot_demo_single_pass();
}
void install_interpreted() { guest_boot_demo_single_pass(); }
// A generated run takes its code out when it ends, so a run after it in
// this process starts as in a new one: with the generated tables left in
// place an interpreted run would not be the interpreter's alone (decoded
// blocks stay out of the tables' text, so it measured the stepper there).
void uninstall_generated() {
    guest_module_uninstall();
    guest_bios_uninstall();
}


void run_demo(benchmark::State &state, bool generated) {
    setenv("QV_BINARY_DIR", QV_BENCH_BINARY_DIR, 0);
    const std::string dir = guest_boot_binary_dir();
    const std::string bios = dir + "/bin/bios/quorvanix.bin";
    const std::string disc = dir + "/bin/demo.cue";
    if (!std::ifstream(bios).good() || !std::ifstream(disc).good()) {
        state.SkipWithError("guest content not built");
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        GuestBootRun r = guest_boot_run(bios, disc, kBudget, generated ? install_generated : install_interpreted,
                                        generated ? uninstall_generated : nullptr);
        benchmark::DoNotOptimize(r.block);
        frames += tmr_vblank_count;  // the boot's device reset starts the count at 0
    }
    state.counters["guest_fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(double(frames) / kNtscFps, benchmark::Counter::kIsRate);
}

#ifdef QV_BENCH_HEAVY_SCENE
void install_heavy() {
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_heavy_scene_layout);
}

// The sound chip mixed at every VBlank, as the host's audio feed does, and
// the samples dropped.
void mix_and_drop() {
    spu_sync();
    spu_out_discard(spu_out_count());
}

void run_heavy(benchmark::State &state, bool generated) {
    setenv("QV_BINARY_DIR", QV_BENCH_BINARY_DIR, 0);
    const std::string dir = guest_boot_binary_dir();
    const std::string bios = dir + "/bin/bios/quorvanix.bin";
    const std::string disc = guest_boot_disc("heavy_scene_bench");
    if (!std::ifstream(bios).good() || disc.empty() || !std::ifstream(disc).good()) {
        state.SkipWithError("guest content not built");
        return;
    }
    uint64_t frames = 0;
    QvResultBlock block{};
    for (auto _ : state) {
        tmr_set_audio_hook(mix_and_drop);
        GuestBootRun r = guest_boot_run(bios, disc, 33868800ull * 60, generated ? install_heavy : nullptr,
                                        generated ? uninstall_generated : nullptr);
        tmr_set_audio_hook(nullptr);
        block = r.block;
        frames += tmr_vblank_count;
    }
    if (block.state != QV_RESULT_STATE_DONE || block.failures != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "the program did not finish cleanly: state %u, %u of %u checks failed",
                      block.state, block.failures, block.tests);
        state.SkipWithError(text);
        return;
    }
    state.counters["guest_fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(double(frames) / kNtscFps, benchmark::Counter::kIsRate);
    state.counters["polys_min"] = double(block.reserved[1]);
    state.counters["sectors"] = double(block.reserved[2]);
    std::printf("heavy scene %s: %u frames, at least %u polygons a frame, %u sectors streamed, checksum %08X\n",
                generated ? "generated" : "interpreted", block.reserved[0], block.reserved[1], block.reserved[2],
                block.reserved[3]);
}

void BM_HeavySceneGenerated(benchmark::State &state) { run_heavy(state, true); }
void BM_HeavySceneInterpreted(benchmark::State &state) { run_heavy(state, false); }
BENCHMARK(BM_HeavySceneGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeavySceneInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_DemoGenerated(benchmark::State &state) { run_demo(state, true); }
void BM_DemoInterpreted(benchmark::State &state) { run_demo(state, false); }
BENCHMARK(BM_DemoGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's multiple of real time for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("x_real_time");
            if (!r.error_occurred && it != r.counters.end()) x_real[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const char *label, const char *name, double goal) {
    auto it = x_real.find(name);
    if (it == x_real.end()) return;
    if (goal > 0)
        std::printf("%s: %.2fx real time (goal %.0fx or more: %s)\n", label, it->second, goal,
                    it->second >= goal ? "met" : "not met");
    else
        std::printf("%s: %.2fx real time\n", label, it->second);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    print_ratio("heavy scene, generated code", "BM_HeavySceneGenerated/real_time", 20);
    print_ratio("heavy scene, interpreted", "BM_HeavySceneInterpreted/real_time", 8);
    print_ratio("demo attract run, generated code", "BM_DemoGenerated/real_time", 0);
    print_ratio("demo attract run, interpreted", "BM_DemoInterpreted/real_time", 0);
    benchmark::Shutdown();
    return 0;
}
