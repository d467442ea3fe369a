// Running native overlay code: the dispatcher's and interpreter's entries,
// the content check before every call, the miss cache, self-modification
// while native code runs, the interrupt and cycle services of the host
// table (slots 0-3), and the differential shadow mode that checks native
// functions against the interpreter. Emulation thread only.
#pragma once
#include <cstdint>
#include <string>

struct CpuContext;

// ---- entries of the core ----
int ovl_dispatch_native(CpuContext *ctx, uint32_t pc);
int ovl_try_native(CpuContext *ctx, uint32_t pc);
int ovl_call_native(CpuContext *ctx, uint32_t pc);
void ovl_blacklist_self_mod(uint32_t address, uint32_t size);
void ovl_code_epoch_bump();
void ovl_invalidate_validations();
void ovl_miss_cache_clear();
int ovl_native_depth();
uint32_t ovl_native_in_progress();
// The expected CRC of the static overlay variant whose checked ranges span
// the guest address: with *matched = 1 when that variant was verified in
// RAM and none of its pages has been written since; else *matched = 0 and
// the CRC of the first variant spanning the address, or, when none does,
// the last CRC the native cache computed. 0 for addresses outside RAM.
// The dispatcher's per-address record of interpreted entries keeps it.
uint32_t ovl_variant_crc_at(uint32_t address, uint8_t *matched);

// ---- host table slots 0-2 (slot 3 is ovl_add_scaled_cycles) ----
void ovl_host_call_guest(CpuContext *ctx, uint32_t pc, uint32_t stop);
void ovl_native_irq_poll(CpuContext *ctx);
void ovl_native_irq_poll_at(CpuContext *ctx, uint32_t pc);
bool ovl_irq_poll_suppressed();
// The optional interrupt pump right after a native call returns
// (PSX_OVERLAY_IRQ_POST_PUMP), within the cycle budget when one is set.
void ovl_post_call_pump(CpuContext *ctx);
void ovl_irq_suppress_set(int on, uint32_t rate);
void ovl_irq_budget_set(uint64_t cycles);

// ---- switches ----
void ovl_native_exec_set(int on);
int ovl_native_exec_on();
// Calls between functions of one library made in place (on by default; off,
// every call and return goes through the dispatcher as a native call).
void ovl_direct_calls_set(int on);
int ovl_native_block_add(uint32_t address);
void ovl_native_block_clear();
bool ovl_native_blocked(uint32_t address);  // counts a block hit when listed
// The list (physical addresses, in the order added); its length.
int ovl_native_block_list(uint32_t *out, int capacity);
// Event granularity of native code: 0 normal, 1 conservative (the guest
// clock steps devices one cycle at a time, so an event lands at the exact
// cycle inside a native function's charges). Kept in the core's clock.
int ovl_event_granularity();
void ovl_event_granularity_set(int conservative);
void ovl_diff_mode_set(int on);
void ovl_diff_target_set(uint32_t address);
// Reads the PSX_ switches of execution, interrupts and the differential
// mode (called by ovl_configure).
void ovl_exec_configure();

// ---- differential mode ----
bool ovl_shadow_active();
int ovl_shadow_request_stop();
// Compares a native result with the interpreter's: the divergence kind
// 1..14 of the first difference (0 when equal), its index (-1 when none)
// and the two values (low 32 bits of a cycle).
int ovl_shadow_context_diff(const CpuContext &native, const CpuContext &interp, int32_t *index, uint32_t *native_value,
                            uint32_t *interp_value);
// Called by the core when it unwinds to an interrupt delivery point or
// switches threads: flushes the current library's cycles, and leaves a
// comparison run that began at or after that delivery generation.
void ovl_shadow_check_escape(uint32_t delivery_generation);
// The scheduler loop regained control: the same, for any run in progress,
// and every native call in progress is gone.
void ovl_scheduler_reentry();
// Leaves a comparison run cut short: the candidate shadowed natively is
// never called natively again, the clock, instruction cache, access record
// and GTE window are put back and the switches restored. Nothing when no
// run is in progress.
void ovl_shadow_escape();
// The GTE's shadow window, opened around the native half of a comparison
// run (the host connects the GTE's pair; null = no window).
extern int (*ovl_gte_shadow_begin)();
extern void (*ovl_gte_shadow_end)();
struct OvlDivergence {
    uint64_t seq;
    uint32_t entry;
    // 1 pc, 2 register, 3 HI, 4 LO, 5 COP0, 6 GTE data, 7 GTE control, 8 MULT/DIV
    // ready, 9 GTE ready, 10 scoreboard countdown, 11 next-use byte, 12 last-load
    // byte, 13 last stalled register, 14 stall cycles, 15 end cycle count,
    // 16 no native run or replay mismatch, 18 stopped
    int32_t kind;
    int32_t index;
    uint32_t native_value, interp_value;
    int64_t native_cycles, interp_cycles;
    uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_address, trace_expected, trace_actual;
};
int ovl_divergence_count();
const OvlDivergence *ovl_divergence(int i);

// ---- counters ----
struct OvlExecStats {
    uint64_t calls, would_run, completed, fallbacks, fast_validations, content_checks, content_mismatches;
    uint64_t invalidations, revalidations, stale_skips, self_mod_blacklists, block_hits;
    uint64_t shadow_calls, divergences, skipped_device, interior_gated, escapes, escapes_native;
    uint64_t irq_deferred, irq_suppressed, irq_nothing, irq_masked, irq_refused, irq_delivered;
    // outcomes at addresses outside KSEG0 (the dispatcher's and the interpreter's entries)
    uint64_t segment_native, segment_fallback;
    uint32_t last_self_mod_pc, last_self_mod_address, last_self_mod_size;
};
OvlExecStats ovl_exec_stats();
// Native calls made per entry address (for reports and tests).
uint64_t ovl_native_calls_at(uint32_t phys);
// The one-line run summary printed at shutdown.
std::string ovl_summary_line();

// Installs the cache's entries into the core's service table.
void ovl_install_services();
// Clears counters, lists and switches (tests).
void ovl_exec_reset();
// The overlay subsystem's one reset, which test fixtures call: the
// autocompiler stopped and cleared, then the capture store, the loader, the
// executor and the float log back to their start. Loaded libraries stay
// mapped.
void ovl_reset_all();
