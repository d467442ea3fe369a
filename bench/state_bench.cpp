// Save states of a full machine: the bundled demo booted in process to its
// 90th frame, then saved and loaded again and again. Reports the time per
// save and per load and the size of the state (goal: both under 10 ms).
// "Image" runs stay in memory (the self-check's snapshots); "File" runs
// compress with zlib and replace a slot file atomically (fsync included).
// "SaveFileStages" splits one file save into its steps (serialise and
// compress, write the temporary, fsync it, rename and fsync the folder) to
// show where the wall time goes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "state/savestate.h"
#include "tests/support/guest_boot.h"

namespace {

CpuContext machine_ctx;
bool booted = false;
int frames = 0;

void stop_at_frame_90() {
    if (++frames == 90) {
        machine_ctx = *cpu_context_published();
        hle_request_stop();
    }
}

void install_generated() {
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_builtin_game());
    guest_boot_demo_short_title();
}

bool boot_demo(benchmark::State &state) {
    if (booted) return true;
    setenv("QV_BINARY_DIR", QV_BENCH_BINARY_DIR, 0);
    const std::string dir = guest_boot_binary_dir();
    const std::string bios = dir + "/bin/bios/quorvanix.bin", disc = dir + "/bin/demo.cue";
    if (!std::ifstream(bios).good() || !std::ifstream(disc).good()) {
        state.SkipWithError("guest content not built");
        return false;
    }
    gpu_set_frame_hook(stop_at_frame_90);
    guest_boot_run(bios, disc, 33868800ull * 10, install_generated);
    gpu_set_frame_hook(nullptr);
    cpu_context_publish(&machine_ctx);
    booted = frames >= 90;
    if (!booted) state.SkipWithError("the demo did not reach frame 90");
    return booted;
}

std::string slot_path() {
    return (std::filesystem::temp_directory_path() / ("qv_state_bench_" + std::to_string(getpid()) + ".pst")).string();
}

void BM_SaveImage(benchmark::State &state) {
    if (!boot_demo(state)) return;
    std::vector<uint8_t> img;
    for (auto _ : state) {
        savestate_save_blob(&machine_ctx, 1, 2, &img);
        benchmark::DoNotOptimize(img.data());
    }
    state.counters["state_bytes"] = double(img.size());
}

void BM_LoadImage(benchmark::State &state) {
    if (!boot_demo(state)) return;
    std::vector<uint8_t> img;
    savestate_save_blob(&machine_ctx, 1, 2, &img);
    for (auto _ : state)
        if (!savestate_load_image(img.data(), img.size(), 1, 2, &machine_ctx, nullptr))
            state.SkipWithError("load refused");
    state.counters["state_bytes"] = double(img.size());
}

// The file save's own work without the disk: serialising and compressing.
void BM_SaveCompressedImage(benchmark::State &state) {
    if (!boot_demo(state)) return;
    std::vector<uint8_t> img;
    for (auto _ : state) {
        savestate_write_image(&machine_ctx, 1, 2, true, &img);
        benchmark::DoNotOptimize(img.data());
    }
    state.counters["file_bytes"] = double(img.size());
}

void BM_SaveFile(benchmark::State &state) {
    if (!boot_demo(state)) return;
    const std::string path = slot_path();
    for (auto _ : state)
        if (!savestate_save_file(&machine_ctx, 1, 2, path)) state.SkipWithError("save failed");
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

void BM_SaveFileStages(benchmark::State &state) {
    if (!boot_demo(state)) return;
    using clock = std::chrono::steady_clock;
    const std::string path = slot_path(), tmp = path + ".stage.tmp";
    const std::string folder = std::filesystem::path(path).parent_path().string();
    double serialise = 0, write = 0, sync = 0, rename_sync = 0;
    std::vector<uint8_t> img;
    auto ms = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = clock::now();
        savestate_write_image(&machine_ctx, 1, 2, true, &img);
        const auto t1 = clock::now();
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, img.data(), img.size()) != ssize_t(img.size())) {
            state.SkipWithError("temporary write failed");
            if (fd >= 0) close(fd);
            break;
        }
        const auto t2 = clock::now();
        fsync(fd);
        close(fd);
        const auto t3 = clock::now();
        std::rename(tmp.c_str(), path.c_str());
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        const auto t4 = clock::now();
        serialise += ms(t0, t1);
        write += ms(t1, t2);
        sync += ms(t2, t3);
        rename_sync += ms(t3, t4);
    }
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["serialise_ms"] = serialise / n;
    state.counters["write_ms"] = write / n;
    state.counters["fsync_ms"] = sync / n;
    state.counters["rename_dirsync_ms"] = rename_sync / n;
    state.counters["file_bytes"] = double(img.size());
    std::filesystem::remove(path);
}

void BM_LoadFile(benchmark::State &state) {
    if (!boot_demo(state)) return;
    const std::string path = slot_path();
    savestate_save_file(&machine_ctx, 1, 2, path);
    for (auto _ : state)
        if (!savestate_load_file(path, 1, 2, &machine_ctx, nullptr)) state.SkipWithError("load refused");
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
    const SaveStateLoadTiming t = savestate_last_load_timing();
    state.counters["inflate_ms"] = t.inflate;
    std::filesystem::remove(path);
}

BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCompressedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFileStages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
