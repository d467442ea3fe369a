// Hot paths of the emulated machine: the fast RAM load, a store through the
// context's write entry, a block charge with no event due and an I/O
// register read with its device sync.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"

namespace {

CpuContext ctx;

void machine_reset() {
    core_services_reset_defaults();
    mem_reset_with_rom(nullptr, 0);
    dma_reset();
    tmr_reset();
    irq_reset();
    cpu_timing_reset();
    cpu_context_reset(&ctx);
    cpu_context_publish(&ctx);
    cpu_add_cycles(1);
}

// Addresses spread over 64 KiB of RAM in KSEG0, so the loop is not one line.
inline uint32_t next_address(uint32_t i) { return 0x80010000u + ((i * 2654435761u) & 0xFFFC); }

void BM_RamLoadFastPath(benchmark::State &state) {
    machine_reset();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += mem_fast_read32(&ctx, next_address(i++), 2, 1u << 29);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RamLoadFastPath);

void BM_RamLoadInlineSpan(benchmark::State &state) {
    machine_reset();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        uint32_t a = next_address(i++);
        uint32_t v;
        if (const uint8_t *p = mem_fast_span(a, 4))
            __builtin_memcpy(&v, p, 4);
        else
            v = ctx.read32(a);
        sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RamLoadInlineSpan);

void BM_RamStoreThroughEntry(benchmark::State &state) {
    machine_reset();
    uint32_t i = 0;
    CpuContext *volatile c = &ctx;
    for (auto _ : state) {
        last_store_pc = 0x80012000u;
        c->write32(next_address(i), i);
        ++i;
    }
    benchmark::ClobberMemory();
}
BENCHMARK(BM_RamStoreThroughEntry);

// The loop and call overhead inside the store figure: an empty store entry.
__attribute__((noinline)) void empty_store(uint32_t, uint32_t) { benchmark::ClobberMemory(); }

void BM_EmptyEntryBaseline(benchmark::State &state) {
    uint32_t i = 0;
    void (*volatile entry)(uint32_t, uint32_t) = empty_store;
    for (auto _ : state) {
        last_store_pc = 0x80012000u;
        entry(next_address(i), i);
        ++i;
    }
}
BENCHMARK(BM_EmptyEntryBaseline);

void BM_BlockChargeNoEventDue(benchmark::State &state) {
    machine_reset();
    // Keep the deadline out of reach so every charge is the plain path.
    const uint64_t saved = cpu_next_event_cycle;
    cpu_next_event_cycle = ~0ull;
    for (auto _ : state) {
        cpu_add_cycles(3);
        benchmark::DoNotOptimize(cpu_cycle_counter);
    }
    cpu_next_event_cycle = saved;
    cpu_timing_reset();
}
BENCHMARK(BM_BlockChargeNoEventDue);

void BM_BlockChargeWithScheduler(benchmark::State &state) {
    // Realistic mix: charges of 3 cycles, the scheduler at each deadline.
    machine_reset();
    for (auto _ : state) {
        cpu_add_cycles(3);
        benchmark::DoNotOptimize(cpu_cycle_counter);
    }
}
BENCHMARK(BM_BlockChargeWithScheduler);

void BM_IoRegisterReadWithSync(benchmark::State &state) {
    machine_reset();
    irq_mask = 0x0D;
    uint32_t sum = 0;
    for (auto _ : state) {
        cpu_add_cycles(10);  // a block ran since the last access: the sync steps devices
        sum += ctx.read32(0x1F801074);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IoRegisterReadWithSync);

}  // namespace

BENCHMARK_MAIN();
