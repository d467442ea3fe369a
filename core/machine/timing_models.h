// Refinements of the guest clock: the load-delay scoreboard with memory
// access waits, the instruction-cache model and the VSync query model.
#pragma once
#include <cstdint>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"

// ---- load-delay scoreboard and access wait ----
bool mem_load_delay_on();      // PSX_LOAD_DELAY (default on)
void mem_load_delay_init();
void cpu_load_step(CpuContext *ctx, uint32_t mask);
void mem_load_step(CpuContext *ctx, uint32_t address, uint32_t width, uint32_t rt, uint32_t mask);
void mem_access_wait(CpuContext *ctx, uint32_t phys, uint32_t width, uint32_t base, uint32_t rt);
uint32_t mem_timed_read8(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t mem_timed_read16(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t mem_timed_read32_bus(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t mask);
void mem_timed_access(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t mem_timed_read32_cop(CpuContext *ctx, uint32_t address);
// The scoreboard's RAM word load (LWL/LWR of generated code, VSync model).
uint32_t timing_read32(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t mask);

// The load-delay bookkeeping of a RAM word load into `rt` once the previous
// load's use has been stepped: the older pending load lands, this one
// becomes pending and the access stall is charged. Shared by the timed read
// and the interpreter's inline RAM load.
inline void load_delay_commit_word(CpuContext *ctx, uint32_t rt) {
    uint32_t f = ctx->pending_load_reg;
    if (f == rt) f = 0;
    ctx->load_delay[f] = (uint8_t)ctx->last_access_cycles;
    ctx->last_load_reg = (uint8_t)f;
    ctx->pending_load_reg = 32;
    ctx->load_delay[(f & 31) | ctx->load_use_reg] = 0;
    ctx->load_use_reg = 0;
    ctx->last_access_cycles = 5;
    cpu_add_stall_cycles_fast(f == 32 ? 7 : 5);
    ctx->pending_load_reg = (uint8_t)rt;
}
// Forget the cached switches of this file (tests).
void timing_models_reread_switches();

// ---- instruction cache ----
// -1 switch not read yet, 0 off, 1 on.
extern int icache_mode;
extern uint32_t icache_tags[1024];
// The cache-fill counter: moves whenever a tag may have changed (a miss's
// fill, an isolated store, a reset, a swap or restore, a state load), so a
// check that found the tags of some code holds while it stands still.
extern uint64_t icache_fill_count;
// The instruction-fetch charge (the clock's fetch entry).
void cpu_icache_fetch(CpuContext *ctx, uint32_t pc);
void cpu_icache_isolated_store(uint32_t cache_control, uint32_t address, uint32_t value);
void cpu_icache_reset();
int cpu_icache_save();
int cpu_icache_swap();
void cpu_icache_restore();
void cpu_icache_restore_swapped();

// ---- VSync query model ----
struct VsyncQueryLayout {
    uint32_t routine;
    uint32_t counter_addr;
    uint32_t gpustat_ptr_addr;
    uint32_t timer1_ptr_addr;
    uint32_t timer1_cache_addr;
};
struct VsyncHleStats {
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
    uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
};
extern VsyncQueryLayout vsync_query_config;
extern int vsync_horizon_any;
extern VsyncHleStats vsync_hle_stats;
// Precise-slice flag of the lockstep checker (read here and by the interpreter).
extern uint32_t interp_slice_active;
// CD-ROM query used by the fast-forward (installed by the CD-ROM; null = idle).
extern int (*vsync_cdrom_data_active)();
extern uint32_t (*vsync_cdrom_cycles_to_event)();

int vsync_hle_check(CpuContext *ctx, uint32_t pc);
int vsync_hle_run(CpuContext *ctx, uint32_t routine, uint32_t counter, uint32_t gpustat_ptr,
                  uint32_t timer1_ptr, uint32_t timer1_cache);
void vsync_hle_add_horizon_site(uint32_t pc);
void vsync_hle_add_extra_site(uint32_t pc);
void vsync_hle_set_enabled(int flag);
void vsync_hle_set_horizon(int flag);
void vsync_hle_set_extra_horizon(int flag);
int vsync_hle_stats_json(char *buffer, uint32_t size);
void cpu_vsync_hle_horizon_stats(uint64_t *hits, uint64_t *cycles);
void vsync_hle_reset();  // site lists, switches and counters back to start (tests)
