// Guest RAM write traces: which code wrote an address, with the old and new
// values and the register context. Three range lists select the stores:
// the main trace (a ring of the newest writes), the boot trace (the first
// writes from start-up, kept without wrapping) and the transition trace (a
// ring with the callee-saved registers and two stack words). The ranges
// armed at the debug server's start come from game.toml's diagnostics
// settings and, for the boot and transition traces, PSX_WTRACE_BOOT_RANGES. Stores are allocated
// when their first record arrives; a trace with no ranges costs nothing on
// the store path. Emulation thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int DBG_WTRACE_MAX_RANGES = 64;
constexpr uint32_t DBG_WTRACE_CAPACITY = 262144;
constexpr uint32_t DBG_WTRACE_BOOT_CAPACITY = 262144;
constexpr uint32_t DBG_WTRACE_ALL_CAPACITY = 4194304;
constexpr uint32_t DBG_WTRACE_TRANS_CAPACITY = 1048576;
constexpr int DBG_WTRACE_ENV_MAX = 8;

struct DbgWtraceRange {
    uint32_t lo, hi;  // physical, [lo, hi)
};

struct DbgWtraceRecord {
    uint64_t seq;
    uint32_t addr, old_value, new_value, ra, func, pc, cpu_pc;
    uint32_t sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    uint32_t frame;
    uint8_t width;
    int8_t dma_channel;
};

struct DbgWtraceTransRecord {
    uint64_t seq;
    uint32_t addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame, width;
};

// Range lists. Each returns false when the list is full (append) or the
// index is out of range (remove).
int dbg_wtrace_range_count();
const DbgWtraceRange *dbg_wtrace_ranges();
void dbg_wtrace_set_single(uint32_t lo, uint32_t hi);
bool dbg_wtrace_append(uint32_t lo, uint32_t hi, int *slot);
bool dbg_wtrace_remove(int slot);
void dbg_wtrace_clear_ranges();
int dbg_wtrace_boot_range_count();
int dbg_wtrace_trans_range_count();
// Start-up: PSX_WTRACE_BOOT_RANGES (up to 8 "lo-hi" hexadecimal ranges,
// made physical) appended to the boot and transition lists, or refused as
// a whole with its text kept for the stats commands. Returns the refusal
// text ("" when accepted or unset).
std::string dbg_wtrace_apply_env(const char *text);
int dbg_wtrace_env_range_count();
const char *dbg_wtrace_env_error();
// The ranges game.toml names ([[diagnostics.wtrace_ranges]] for the main
// trace, [[diagnostics.wtrace_boot_ranges]] for the boot and transition
// traces; physical, at most 64 and 8), kept for the debug server's start.
void dbg_wtrace_set_start_ranges(const std::vector<DbgWtraceRange> &main_list,
                                 const std::vector<DbgWtraceRange> &boot_list);
// The start: the main list becomes the configured ranges; the boot and
// transition lists become the configured boot ranges followed by those of
// PSX_WTRACE_BOOT_RANGES.
void dbg_wtrace_apply_start_ranges();
// All-writes store: a short record of every guest RAM store while armed
// (PSX_WTRACE_ALL at server start, or dbg_wtrace_all_set_armed). Off by
// default; its 4194304 records (128 MiB) are allocated when first armed.
struct DbgWtraceAllRecord {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame, width;
};
// Returns false when the store cannot be allocated (it stays disarmed).
bool dbg_wtrace_all_set_armed(bool on);
bool dbg_wtrace_all_armed();
bool dbg_wtrace_all_allocated();
uint64_t dbg_wtrace_all_total();
const DbgWtraceAllRecord *dbg_wtrace_all_record(uint64_t seq);  // null when not held
void dbg_wtrace_all_reset();

// Empties every range list and store, and releases the all-writes store
// (tests).
void dbg_wtrace_reset_all();

// The store path's entry (installed into the core's services).
void dbg_wtrace_note_store(uint32_t ram_offset, uint32_t value, uint32_t width);

// Main store.
uint64_t dbg_wtrace_total();
const DbgWtraceRecord *dbg_wtrace_record(uint64_t seq);  // null when not held
void dbg_wtrace_reset();
// Boot store (no wrap: index = order of arrival).
uint64_t dbg_wtrace_boot_total();
uint32_t dbg_wtrace_boot_stored();
const DbgWtraceRecord *dbg_wtrace_boot_record(uint32_t index);
void dbg_wtrace_boot_reset();
// Transition store.
uint64_t dbg_wtrace_trans_total();
const DbgWtraceTransRecord *dbg_wtrace_trans_record(uint64_t seq);
void dbg_wtrace_trans_reset();
