// CPU benchmark of generated code: the guest work program (sort, CRC-32,
// fixed-point matrices) run through its generated host functions, through
// the interpreter alone, and compiled natively for the host from the same C
// source. Prints the three times per round side by side at the end, and
// the host instructions of one round of generated and native code: the
// program runs itself twice more under callgrind (valgrind on the PATH),
// counting only its counted rounds (--count=generated|native N runs N
// rounds and nothing else). --benchmark_filter=none with a build folder's
// bench/bench_recomp prints only the instruction figures;
// QV_RECOMP_NO_CALLGRIND=1 leaves them out.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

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

// Host instructions of one round, counted by callgrind around
// qv_counted_rounds in a second run of this program; 0 when valgrind is
// missing or the run fails.
double callgrind_per_round(const char *self, const char *which, int rounds) {
    char out[] = "/tmp/qv_recomp_callgrind_XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) return 0;
    close(fd);
    const std::string file = std::string("--callgrind-out-file=") + out;
    const std::string n = std::to_string(rounds);
    std::vector<const char *> argv = {"valgrind", "--tool=callgrind", "--quiet", "--collect-atstart=no",
                                      "--toggle-collect=qv_counted_rounds", file.c_str(), self, "--count", which,
                                      n.c_str(), nullptr};
    pid_t pid = 0;
    double per_round = 0;
    if (posix_spawnp(&pid, "valgrind", nullptr, nullptr, const_cast<char *const *>(argv.data()), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::ifstream in(out);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
                    per_round = std::strtod(line.c_str() + line.find(':') + 1, nullptr) / rounds;
                    break;
                }
        }
    }
    std::remove(out);
    return per_round;
}

}  // namespace

namespace {
void run_rounds(bool generated, int rounds) {
    for (int i = 0; i < rounds; i++) {
        if (generated) {
            ctx.gpr[29] = 0x801FFF00;
            ctx.gpr[31] = 0;
            cpu_dispatch(&ctx, guest_exec_guest_work_layout.image_base);
        } else {
            native_guest_work();
        }
    }
}
}  // namespace

// The rounds callgrind counts (its --toggle-collect names this function).
extern "C" __attribute__((noinline)) void qv_counted_rounds(bool generated, int rounds) { run_rounds(generated, rounds); }

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
        const bool generated = std::strcmp(argv[2], "generated") == 0;
        const int rounds = std::atoi(argv[3]);
        if (rounds <= 0 || (!generated && std::strcmp(argv[2], "native") != 0)) return 2;
        if (generated) machine_reset(true);
        run_rounds(generated, 1);  // the first round fills caches and pages outside the count
        qv_counted_rounds(generated, rounds);
        return 0;
    }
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
    const char *off = std::getenv("QV_RECOMP_NO_CALLGRIND");
    if (!off || !*off || *off == '0') {
        char self[4096];
        const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
        self[len > 0 ? len : 0] = 0;
        const double gen = len > 0 ? callgrind_per_round(self, "generated", 20) : 0;
        const double nat = gen > 0 ? callgrind_per_round(self, "native", 20) : 0;
        if (gen > 0 && nat > 0)
            std::printf("host instructions per round (callgrind): generated %.0f | native %.0f: %.1fx native "
                        "(goal: within 2x of native, %s)\n",
                        gen, nat, gen / nat, gen / nat <= 2.0 ? "met" : "not met");
        else
            std::printf("host instructions per round: not counted (valgrind missing or its run failed)\n");
    }
    benchmark::Shutdown();
    return 0;
}
