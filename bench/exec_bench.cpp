// Interpreter throughput: guest instructions per host second on a CPU-bound
// guest program (integer sort, CRC-32, fixed-point matrices) run through the
// dispatcher and the uncompiled-code runner as the machine runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/bios/bios_backend.h"
#include "core/exec/interp.h"
#include "core/exec/interp_blocks.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/dma.h"

namespace {

bool load_image(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> buf(0x100000);
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++) mem_raw_write8(0x80010000u + (uint32_t)i, buf[i]);
    return true;
}

void BM_InterpreterGuestWork(benchmark::State &state) {
    core_services_reset_defaults();
    mem_reset_with_rom(nullptr, 0);
    cpu_timing_reset();
    dma_reset();
    tmr_reset();
    irq_reset();
    exec_engine_reset();
    static CpuContext ctx;
    cpu_context_reset(&ctx);
    cpu_context_publish(&ctx);
    if (!load_image(QV_EXEC_BENCH_IMAGE)) {
        state.SkipWithError("guest work image missing");
        return;
    }
    uint64_t insns = 0;
    const InterpBlockStats b0 = interp_block_stats();
    for (auto _ : state) {
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0;
        uint64_t before = interp_insn_count;
        cpu_dispatch(&ctx, 0x80010000);
        insns += interp_insn_count - before;
    }
    state.counters["guest_ips"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["insns_per_round"] = (double)insns / (double)state.iterations();
    // How long a run from a decoded block is (delay slots not counted).
    const InterpBlockStats b1 = interp_block_stats();
    if (b1.runs > b0.runs) {
        state.counters["block_run_ops"] = (double)(b1.ops - b0.ops) / (double)(b1.runs - b0.runs);
        // The share of block runs entered straight from the block before.
        state.counters["chained"] = (double)(b1.chained - b0.chained) / (double)(b1.runs - b0.runs);
        // The share of block runs that compared their words and tags again.
        state.counters["checked"] = (double)(b1.checks - b0.checks) / (double)(b1.runs - b0.runs);
    }
}
BENCHMARK(BM_InterpreterGuestWork)->Unit(benchmark::kMillisecond);

// A fixed number of rounds (QV_EXEC_BENCH_ROUNDS) in place of a timed run, for
// instruction counts under callgrind: the difference of two such runs is
// what the rounds between them cost, without the first round's decoding.
void register_fixed_rounds() {
    const char *text = std::getenv("QV_EXEC_BENCH_ROUNDS");
    if (!text || std::atoi(text) <= 0) return;
    benchmark::RegisterBenchmark("BM_InterpreterGuestWorkRounds", BM_InterpreterGuestWork)
        ->Iterations(std::atoi(text))
        ->Unit(benchmark::kMillisecond);
}

// Keeps the interpreter's rate for the line beside its goal: the median of
// repetitions when there are some, else the run itself.
double guest_ips = 0;
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("guest_ips");
            if (r.error_occurred || it == r.counters.end()) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (!aggregate || r.aggregate_name == "median") guest_ips = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_fixed_rounds();
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    if (guest_ips > 0)
        std::printf("interpreter: %.1f M guest instructions a second (goal 150 M or more: %s)\n", guest_ips / 1e6,
                    guest_ips >= 150e6 ? "met" : "not met");
    benchmark::Shutdown();
    return 0;
}
