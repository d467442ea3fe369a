// Boot timing of the launcher on a private Xvfb server: from the process's
// start (its first mark, at main's entry) to the launcher window's first
// swap, and from PLAY (the launcher's "action requested" mark) to the game's
// first presented frame, read from the program's own boot-timing marks.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
    // game.toml names the game's files relative to its folder.
    for (const char *f : {"demo.exe", "demo2.cue", "demo2.bin"}) fs::create_symlink(bin / f, dir / f);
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

// The wall time of a launcher run whose script waits `frames` frames on a
// view, from the script's start to the window's close (-1 on failure).
double view_run_ms(const fs::path &dir, const Xvfb &x, const std::string &view, int frames) {
    const std::string script = "wait:3;view:" + view + ";wait:3;mark;wait:" + std::to_string(frames) + ";mark;quit";
    std::vector<std::string> env = child_environment({"QV_WITH_LAUNCHER=1", "DISPLAY=" + x.display(),
                                                      "SDL_AUDIODRIVER=dummy", "QOB_SCRIPT=" + script,
                                                      "QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    Child c({(dir / "quorvanix").string()}, env, dir, dir / "out.txt", dir / "err.txt");
    if (c.wait(600000) != 0) return -1;
    // The two marks the script printed, in microseconds of the clock.
    const std::string err = c.err();
    std::smatch m;
    std::vector<double> at;
    std::string rest = err;
    while (std::regex_search(rest, m, std::regex("\\[dbg\\] mark ([0-9]+)"))) {
        at.push_back(std::stod(m[1]));
        rest = m.suffix();
    }
    return at.size() == 2 ? (at[1] - at[0]) / 1000.0 : -1;
}

// The Mods view's frame cost with a package of 50,000 features installed:
// the milliseconds a frame of that view takes beyond a frame of the
// dashboard (same window, same frames).
void BM_LauncherModsView50000(benchmark::State &state) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) {
        state.SkipWithError("no demo in this build");
        return;
    }
    Xvfb x("1600x1200x24");
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.why()).c_str());
        return;
    }
    fs::path dir = fs::temp_directory_path() / ("qv_bench_mods_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "mods/installed/demo.big/1.0.0");
    for (const char *f : {"quorvanix", "game.toml", "demo.cue"}) fs::copy_file(bin / f, dir / f);
    fs::create_symlink(bin / "demo.bin", dir / "demo.bin");
    for (const char *f : {"demo.exe", "demo2.cue", "demo2.bin"}) fs::create_symlink(bin / f, dir / f);
    fs::copy(bin / "bios", dir / "bios", fs::copy_options::recursive);
    fs::copy(bin / "assets", dir / "assets", fs::copy_options::recursive);
    std::string m = "format_version = 4\nid = \"demo.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\n"
                    "game_id = \"*\"\n";
    for (int i = 0; i < 50000; i++)
        m += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"Feature " + std::to_string(i) + "\"\n";
    std::ofstream(dir / "mods/installed/demo.big/1.0.0/manifest.toml") << m;
    const int frames = 120;
    double mods = 0, dash = 0;
    int runs = 0;
    for (auto _ : state) {
        const double a = view_run_ms(dir, x, "mods", frames), b = view_run_ms(dir, x, "dashboard", frames);
        if (a < 0 || b < 0) {
            state.SkipWithError("the launcher run failed");
            break;
        }
        mods += a;
        dash += b;
        runs++;
        state.SetIterationTime(a / 1000.0);
    }
    if (runs) {
        state.counters["mods_frame_ms"] = mods / runs / frames;
        state.counters["dashboard_frame_ms"] = dash / runs / frames;
        state.counters["mods_extra_frame_ms"] = (mods - dash) / runs / frames;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LauncherModsView50000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
