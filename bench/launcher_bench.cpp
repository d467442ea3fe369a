// Boot timing of the launcher on a private Xvfb server: from the process's
// start (its first mark, at main's entry) to the launcher window's first
// swap, and from PLAY (the launcher's "action requested" mark) to the game's
// first presented frame, read from the program's own boot-timing marks.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/window/display_server.h"

namespace fs = std::filesystem;

namespace {

// The total milliseconds of a mark, or -1.
double mark_total(const std::string &err, const std::string &label) {
    std::smatch m;
    std::regex r("\\[boot-timing\\] \\+ *[0-9.]+ ms  total *([0-9.]+) ms  " + label + "\n");
    return std::regex_search(err, m, r) ? std::stod(m[1]) : -1;
}

void BM_LauncherBoot(benchmark::State &state) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) {
        state.SkipWithError("no demo in this build");
        return;
    }
    Xvfb x;
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.why()).c_str());
        return;
    }
    // A private installation, so the launcher's files stay out of the build.
    fs::path dir = fs::temp_directory_path() / ("qv_bench_launcher_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char *f : {"quorvanix", "game.toml", "demo.cue"}) fs::copy_file(bin / f, dir / f);
    fs::create_symlink(bin / "demo.bin", dir / "demo.bin");
    fs::copy(bin / "bios", dir / "bios", fs::copy_options::recursive);
    fs::copy(bin / "assets", dir / "assets", fs::copy_options::recursive);
    double to_swap = 0, to_frame = 0;
    int runs = 0;
    for (auto _ : state) {
        fs::remove(dir / "settings.toml");
        std::vector<std::string> env = child_environment({"QV_WITH_LAUNCHER=1", "DISPLAY=" + x.display(),
                                                          "SDL_AUDIODRIVER=dummy", "QOB_BOOT_TIMING=1",
                                                          "QOB_SCRIPT=key:return"});
        auto start = std::chrono::steady_clock::now();
        Child c({(dir / "quorvanix").string()}, env, dir, dir / "out.txt", dir / "err.txt");
        std::string err;
        for (int i = 0; i < 3000 && c.running(); i++) {
            err = c.err();
            if (err.find("host:first_frame") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto took = std::chrono::steady_clock::now() - start;
        c.signal(SIGTERM);
        c.wait(30000);
        err = c.err();
        double swap = mark_total(err, "vek:first_swap"), action = mark_total(err, "vek:action_requested"),
               frame = mark_total(err, "host:first_frame");
        if (swap < 0 || action < 0 || frame < 0) {
            state.SkipWithError("the boot-timing marks are missing");
            break;
        }
        to_swap += swap;
        to_frame += frame - action;
        runs++;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    if (runs) {
        state.counters["start_to_first_swap_ms"] = to_swap / runs;
        state.counters["play_to_first_frame_ms"] = to_frame / runs;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LauncherBoot)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
