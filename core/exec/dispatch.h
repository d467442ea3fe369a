// Dispatch of guest addresses: turns the next guest address into a host
// call (a generated BIOS or game function, a native overlay function, the
// interpreter through the uncompiled-code runner) or a fatal report.
#pragma once
#include <cstdint>

#include "core/exec/code_pages.h"

struct CpuContext;

// Facts of the translated images the dispatcher folds addresses with. The
// generator emits them beside its tables; the defaults are those of the
// original images.
struct ExecLayout {
    uint32_t bios_table_rows;     // rows of bios_static_table searched
    uint32_t kernel_rom_lo;       // kernel image inside the ROM (physical) ..
    uint32_t kernel_rom_hi;       // .. inclusive end
    uint32_t kernel_ram_base;     // where the kernel image sits in RAM (0x500)
    uint32_t kernel_key_span;     // keys k with k - kernel_ram_base < span are kernel rows
    uint32_t shell_ram_lo;        // shell's RAM copy (physical) ..
    uint32_t shell_ram_span;      // .. phys - lo <= span
    uint32_t shell_rom_delta;     // added to a shell RAM address to reach its ROM key
    uint32_t shell_rom_lo;        // shell keys inside the ROM ..
    uint32_t shell_rom_hi;        // .. inclusive end
    uint32_t shell_kseg0_delta;   // added to a shell key to give its KSEG0 home
    uint32_t main_text_lo;        // main-executable text window: phys - lo <= span
    uint32_t main_text_span;
};
extern ExecLayout exec_layout;
ExecLayout exec_layout_defaults();

// ---- generated tables (empty until generated code provides them) ----
using GuestFn = void (*)(CpuContext *ctx);
struct BiosStaticRow {
    uint32_t key;
    GuestFn fn;
};
struct MainExeRow {
    uint32_t pc;
    uint32_t resume;  // 0 for a function entry
    GuestFn fn;
    const CodeRange *ranges;
    uint32_t range_count;
};
extern const BiosStaticRow *bios_static_table;
extern uint32_t bios_static_count;
// Exact-pc lookups provided with the generated game code; null = none.
extern const MainExeRow *(*main_exe_find)(uint32_t pc);
extern GuestFn (*overlay_static_find)(uint32_t pc);

// ---- dispatch state ----
extern int cpu_dispatch_depth;
// Nesting depth of game-table functions the uncompiled-code runner calls as
// host calls; with the native overlay calls it makes up the native calls in
// progress that the interrupt delivery and the thread hand-over look at.
extern int cpu_native_call_depth;
// 1 while a game-table function called by the runner or a native overlay
// function is running.
int cpu_native_call_active();
extern uint64_t bail_first, bail_resolved, bail_flattened, static_hits;
// Hook slots (null = not installed).
extern int (*dispatch_kernel_tier_cb)(CpuContext *ctx, uint32_t phys);
extern int (*dispatch_override_cb)(CpuContext *ctx, uint32_t phys);

void bios_static_dispatch(CpuContext *ctx, uint32_t pc);
void bios_static_dispatch_until(CpuContext *ctx, uint32_t pc, uint32_t stop);

int cpu_static_main_dispatch(CpuContext *ctx, uint32_t pc);
int cpu_static_main_in_text(uint32_t pc);
int main_exe_has_entry(uint32_t pc);
int cpu_static_main_code_valid(uint32_t pc);
// The row of `pc` when its generated code may run (cpu_static_main_code_valid),
// else null; cpu_static_main_run then runs it as cpu_static_main_dispatch
// does, without finding and checking it a second time.
const MainExeRow *cpu_static_main_valid_row(uint32_t pc);
// Answers of cpu_static_main_valid_row taken from its per-target memory.
uint64_t cpu_static_main_row_memo_hits();
int cpu_static_main_run(CpuContext *ctx, uint32_t pc, const MainExeRow *row);
int main_exe_code_valid_any(uint32_t pc);
// The overlay function for pc (a KSEG0 address whose code in memory matches
// one of the pc's variants), or null. Other segments count an address miss
// without a lookup.
GuestFn cpu_static_overlay_find(uint32_t pc);
int cpu_static_overlay_dispatch(CpuContext *ctx, uint32_t pc);
int overlay_has_entry(uint32_t pc);
// The static overlay table's counters: variant checks made, functions called
// through the table, variant checks that failed, and addresses not looked up
// or not in the table. The table's variant picker counts the checks and the
// pcs it does not hold; they live for the whole run.
struct OverlayStaticCounts {
    uint64_t checks;
    uint64_t dispatches;
    uint64_t variant_misses;
    uint64_t address_misses;
};
extern OverlayStaticCounts cpu_overlay_static_counts;
void cpu_static_overlay_counters(uint64_t *checks, uint64_t *dispatches, uint64_t *rejections, uint64_t *misses);

// Decodes an A0/B0/C0 vector stub at phys; 1 and the target in t0 and pc.
int dispatch_vector_stub(CpuContext *ctx, uint32_t pc, uint32_t phys);
// Table key of a physical address (mirrors and kernel/shell copies folded).
uint32_t dispatch_fold_key(uint32_t phys);
// The table's row for a key, or null: as the dispatcher finds it (through
// its cache of recent answers), and by searching the table every time.
const BiosStaticRow *dispatch_bios_row(uint32_t key);
const BiosStaticRow *dispatch_bios_row_searched(uint32_t key);
void cpu_unknown_dispatch(CpuContext *ctx, uint32_t target, uint32_t folded);

// ---- segment-miss ring and nested-return table ----
struct DispatchMissRecord {
    uint64_t seq;
    uint32_t pc, home, ra, sp, frame, kind;
};
void cpu_dispatch_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
uint32_t cpu_segment_alias_note(uint32_t pc, int (*has_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
int cpu_dispatch_miss_get(uint64_t seq, DispatchMissRecord *out);
uint64_t cpu_dispatch_miss_total();
uint32_t cpu_dispatch_miss_unique();
uint32_t cpu_dispatch_miss_top(uint32_t *pcs, uint32_t *homes, uint64_t *counts, uint32_t *kinds, uint32_t max);
const char *cpu_space_name(uint32_t kind);
void cpu_nested_return_record(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra);
void cpu_nested_return_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                           uint32_t *unique);

// Clears rings, counters and hook slots (tests).
void dispatch_reset();
