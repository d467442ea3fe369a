// Code loaded at run time (the run-time code test's kernel blob, which no
// build step translates) through the interpreter and through a native
// overlay library compiled from it by the bundled compile command's steps,
// in one run. Prints the two times per call and their ratio (goal: 10x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "guest/guest_module.h"
#include "overlay/compile/ovlc.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlob = 0x80100000u;
constexpr uint32_t kScratch = 0x80180000u;

CpuContext ctx;
bool ready;
double ns_per_call[2];  // interpreter, native
uint32_t results[2];

bool prepare() {
    core_services_reset_defaults();
    mem_reset_with_rom(nullptr, 0);
    cpu_timing_reset();
    dma_reset();
    tmr_reset();
    irq_reset();
    exec_engine_reset();
    guest_module_uninstall();
    cpu_context_reset(&ctx);
    cpu_context_publish(&ctx);
    ovl_install_services();
    std::ifstream in(QV_OVL_KERNEL_IMAGE, std::ios::binary);
    std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (blob.size() != 4096) {
        std::fprintf(stderr, "overlay bench: kernel blob %s missing\n", QV_OVL_KERNEL_IMAGE);
        return false;
    }
    for (uint32_t i = 0; i < 4096; ++i) mem_raw_write8(kBlob + i, static_cast<uint8_t>(blob[i]));
    // Compile it the way the live compile does, into a private cache.
    fs::path root = fs::temp_directory_path() / ("qv_ovl_bench_" + std::to_string(getpid()));
    fs::remove_all(root);
    OvlcRegion region;
    region.load_addr = kBlob;
    region.guard = 4;
    region.bytes.assign(mem_ram + (kBlob & 0x1FFFFF), mem_ram + (kBlob & 0x1FFFFF) + 4100);
    region.dispatch = {kBlob};
    OvlcUnit unit;
    std::string why, path, log;
    if (!ovlc_translate(region, &unit, &why)) {
        std::fprintf(stderr, "overlay bench: %s\n", why.c_str());
        return false;
    }
    OvlcOptions o;
    o.out_dir = root.string();
    o.game_id = "bench";
    o.config_hash = 1;
    o.codegen_hash = ovl_codegen_hash();
    o.include_dirs = {QV_SOURCE_ROOT, QV_GENERATED_ROOT};
    if (ovlc_build(o, unit, &path, &log) != 1) {
        std::fprintf(stderr, "overlay bench: compile failed: %s\n", log.c_str());
        return false;
    }
    ovl_configure(root.string(), "bench", 1);
    int n = ovl_load_dll(path, nullptr);
    fs::remove_all(root);
    if (n <= 0) {
        std::fprintf(stderr, "overlay bench: %s\n", ovl_last_message().c_str());
        return false;
    }
    return true;
}

uint32_t call_kernel(uint32_t seed) {
    ctx.gpr[4] = kScratch;
    ctx.gpr[5] = seed;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0;
    cpu_dispatch(&ctx, kBlob);
    return ctx.gpr[2];
}

void run(benchmark::State &state, int native) {
    if (!ready) {
        state.SkipWithError("no compiled kernel");
        return;
    }
    ovl_native_exec_set(native);
    for (uint32_t i = 0; i < 16; ++i) mem_raw_write32(kScratch + 4 * i, 0);
    uint32_t seed = 1, acc = 0;
    uint64_t calls_before = ovl_exec_stats().calls;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        acc = acc * 31u + call_kernel(seed);
    }
    results[native] = acc;
    state.counters["native_calls_per_call"] =
        static_cast<double>(ovl_exec_stats().calls - calls_before) / static_cast<double>(state.iterations());
}

void BM_RuntimeCodeInterpreted(benchmark::State &state) { run(state, 0); }
void BM_RuntimeCodeNative(benchmark::State &state) { run(state, 1); }
BENCHMARK(BM_RuntimeCodeInterpreted)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeCodeNative)->Iterations(3000)->Unit(benchmark::kMicrosecond);

class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            int slot = r.benchmark_name().find("Native") != std::string::npos ? 1 : 0;
            ns_per_call[slot] = r.GetAdjustedRealTime() * 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    ready = prepare();
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (ns_per_call[0] > 0 && ns_per_call[1] > 0) {
        std::printf("run-time code: interpreter %.0f ns/call, native %.0f ns/call, %.1fx (goal 10x); results %s\n",
                    ns_per_call[0], ns_per_call[1], ns_per_call[0] / ns_per_call[1],
                    results[0] == results[1] ? "identical" : "DIFFER");
    }
    benchmark::Shutdown();
    return ready && results[0] == results[1] ? 0 : 1;
}
