// Entries of the native overlay cache that generated code and native
// overlay libraries call directly.
#pragma once
#include <cstdint>

#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

struct CpuContext;

// 1 when the CRC-32 of the current guest RAM bytes of the ranges, taken in
// order as one stream, equals `hash`. Answers are memoised per variant and
// reused while no registered code page of its ranges was written.
int overlay_variant_matches(const OverlayRange *ranges, uint32_t count, uint32_t hash);

// Charges n instruction cycles through the 16.16 cycle scale with the
// fraction carried between calls.
void ovl_add_scaled_cycles(uint32_t n);

// A generated container was entered with a resume key it has no label for:
// counts it, raises the dispatcher's bail flag and remembers the pair.
void ovl_report_bad_resume(CpuContext *ctx, uint32_t function_pc, uint32_t resume_pc);

struct OvlVariantCounters {
    uint64_t rehashes;   // "static_rehashes": CRCs computed
    uint64_t misses;     // "static_crc_misses": failed checks and refused inputs
    uint64_t fastpath;   // "static_gen_fastpath": answers from the memo
};
OvlVariantCounters ovl_variant_counters();
// Empties the memo (after a state load every variant is checked again).
void ovl_variant_cache_clear();

uint64_t ovl_bad_resume_count();
void ovl_last_bad_resume(uint32_t *function_pc, uint32_t *resume_pc);


// ---- direct calls between the functions of one native overlay library ----
// A JAL from a library function to another function of the same library
// calls it as a host function instead of leaving through the dispatcher.
// Each function of such a library has one record: its guest range, the
// content hash of those bytes, and `memo`, the value of ovl_direct_epoch
// when the function last passed the dispatcher's checks (content, blacklist,
// switches). The epoch moves whenever any of those answers may change (a
// write into a registered code page, a library loaded or dropped, a switch
// changed), so an equal memo means the check would pass again.
struct OvlDirectFn {
    uint32_t entry;  // KSEG0 entry pc
    uint32_t length;
    uint32_t crc;
    uint32_t memo;
};
extern uint32_t ovl_direct_epoch;  // never 0
extern uint32_t ovl_direct_depth;  // host frames of direct calls now open
extern uint64_t ovl_direct_calls;
constexpr uint32_t OVL_DIRECT_MAX_DEPTH = 48;

// The full check (the dispatcher's rules for this function); sets memo on success.
int ovl_direct_check(OvlDirectFn *fn);
void ovl_direct_epoch_bump();

// Before a direct call: true when the callee may run as a host call now.
__attribute__((always_inline)) static inline bool ovl_direct_enter(OvlDirectFn *callee) {
    if (__builtin_expect(interp_unwind_pending != 0 || irq_yield_request || (mod_hook_flag | mod_override_flag) != 0 ||
                             ovl_direct_depth >= OVL_DIRECT_MAX_DEPTH,
                         0))
        return false;
    if (__builtin_expect(callee->memo != ovl_direct_epoch, 0) && !ovl_direct_check(callee)) return false;
    ++ovl_direct_depth;
    ++ovl_direct_calls;
    return true;
}
// After it: true when the callee returned to `ret` and the caller may go on
// in place (it still holds its own bytes); else control goes back to the
// dispatcher with the context's pc as the callee left it.
__attribute__((always_inline)) static inline bool ovl_direct_leave(CpuContext *c, uint32_t ret, OvlDirectFn *self) {
    --ovl_direct_depth;
    if (__builtin_expect(c->pc != ret || interp_unwind_pending != 0 || irq_yield_request, 0)) return false;
    if (__builtin_expect(self->memo != ovl_direct_epoch, 0) && !ovl_direct_check(self)) return false;
    c->pc = 0;
    return true;
}
