// Entries of the native overlay cache that generated code and native
// overlay libraries call directly.
#pragma once
#include <cstdint>

#include "core/services.h"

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

