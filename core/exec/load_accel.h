// Load acceleration and idle skip: two ways for the guest to reach its next
// event in less host time without changing what the devices see.
//
// The guest cycle scale makes every instruction charge 1/N of its cycles
// (devices keep their own timing), optionally only while a few guest-RAM
// predicates hold and a mod gate is open. Idle skip recognises a polling
// loop at the safe points and jumps the clock over whole iterations up to
// the next event that could interrupt it, adjusting the loop's countdown
// register or RAM counter as if the iterations had run.
#pragma once
#include <cstdint>

struct CpuContext;

// ---- guest cycle scale ----
struct CycleGatePredicate {
    uint32_t address;  // physical
    uint32_t size;     // 1, 2 or 4
    uint32_t mask;
    uint32_t value;    // already masked
};
constexpr uint32_t CYCLE_GATE_MAX = 8;

using CycleGateReader = uint32_t (*)(uint32_t address, uint32_t size);

// N = clamp(n, 1, 64) (0 means 1), then the effective scale is updated.
void cpu_cycle_scale_set(uint32_t n);
void cpu_cycle_scale_set_gated(int flag);
void cpu_cycle_scale_mod_allow(int flag);
uint32_t cpu_load_accel_factor();
// Effective multiplier in force now (1 while a gate is closed).
uint32_t cpu_load_accel_effective();
void cpu_cycle_scale_update();
int cpu_cycle_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void cpu_cycle_gate_clear();
void cpu_cycle_gate_set_reader(CycleGateReader reader);
// Run at every VBlank: the multiplier can only switch there.
void cpu_cycle_gate_eval();
// Three words: fraction carry, mod-gate flag, predicate result.
void cpu_cycle_scale_save(uint32_t record[3]);
void cpu_cycle_scale_restore(const uint32_t record[3]);
// Back to the power-on configuration (N = 1, no gate, no predicates).
void cpu_load_accel_reset();

// ---- idle skip ----
using IdleSkipStoreWriter = void (*)(uint32_t address, uint32_t value);

struct IdleSkipStats {
    uint64_t skips;
    uint64_t cycles_skipped;
    uint32_t last_pc;
    uint32_t last_quantum;
};

int idle_skip_enabled_now();
// Turns the detector on or off (start-up); installs it at the safe points.
void idle_skip_set_enabled(int on);
void idle_skip_set_store_counters(int on);
void idle_skip_set_sites(const uint32_t *pcs, int count);
void idle_skip_set_store_probe(bool *flag, uint32_t *address, uint32_t *value);
void idle_skip_set_store_writer(IdleSkipStoreWriter writer);
// The check at a safe point with nothing pending.
void idle_skip_check(CpuContext *ctx, uint32_t pc);
void idle_skip_snapshot(CpuContext *ctx);
// Forget the tracking (the clock was rebased).
void idle_skip_rebase();
IdleSkipStats idle_skip_stats();
void idle_skip_reset();
