// CPU benchmark of generated code: the guest work program (sort, CRC-32,
// fixed-point matrices) run through its generated host functions, through
// the interpreter alone, and compiled natively for the host from the same C
// source. Prints the three times per round side by side at the end.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/bios/bios_backend.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "guest/guest_module.h"

extern const GuestModuleLayout guest_exec_guest_work_layout;
extern "C" void native_guest_work(void);
extern "C" volatile uint32_t work_result[4];

namespace {

double ms_per_round[3];  // generated, interpreted, native

CpuContext ctx;

void machine_reset(bool generated) {
    core_services_reset_defaults();
    mem_reset_with_rom(nullptr, 0);
    cpu_timing_reset();
    dma_reset();
    tmr_reset();
    irq_reset();
    exec_engine_reset();
    cpu_context_reset(&ctx);
    cpu_context_publish(&ctx);
    const GuestModuleLayout &m = guest_exec_guest_work_layout;
    for (uint32_t i = 0; i < m.image_size; i++) mem_raw_write8(m.image_base + i, m.image[i]);
    if (generated) guest_module_install(m);
    else guest_module_uninstall();
}

void run_guest(benchmark::State &state, bool generated, int slot) {
    machine_reset(generated);
    uint64_t insns = 0;
    for (auto _ : state) {
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0;
        uint64_t before = interp_insn_count;
        cpu_dispatch(&ctx, guest_exec_guest_work_layout.image_base);
        insns += interp_insn_count - before;
    }
    state.counters["interpreted_per_round"] = (double)insns / (double)state.iterations();
    ms_per_round[slot] = 0;  // filled from the report below
    guest_module_uninstall();
    cpu_context_publish(nullptr);
}

void BM_GuestWorkGenerated(benchmark::State &state) { run_guest(state, true, 0); }
void BM_GuestWorkInterpreted(benchmark::State &state) { run_guest(state, false, 1); }
void BM_GuestWorkNative(benchmark::State &state) {
    for (auto _ : state) {
        native_guest_work();
        benchmark::DoNotOptimize(work_result[0]);
    }
}
BENCHMARK(BM_GuestWorkGenerated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestWorkInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestWorkNative)->Unit(benchmark::kMillisecond);

// Collects the per-round real time of each run for the summary line.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            double ms = r.GetAdjustedRealTime();  // in the run's time unit (ms)
            std::string name = r.benchmark_name();
            if (name.find("Generated") != std::string::npos) ms_per_round[0] = ms;
            else if (name.find("Interpreted") != std::string::npos) ms_per_round[1] = ms;
            else if (name.find("Native") != std::string::npos) ms_per_round[2] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (ms_per_round[0] > 0 && ms_per_round[1] > 0 && ms_per_round[2] > 0) {
        std::printf("\nguest work per round: generated %.3f ms | interpreter %.3f ms | native %.3f ms\n", ms_per_round[0],
                    ms_per_round[1], ms_per_round[2]);
        const double slower = ms_per_round[0] / ms_per_round[2];
        std::printf("generated is %.1fx the interpreter's speed and %.1fx slower than native "
                    "(goal: within 2x of native, %s)\n",
                    ms_per_round[1] / ms_per_round[0], slower, slower <= 2.0 ? "met" : "not met");
    }
    benchmark::Shutdown();
    return 0;
}
