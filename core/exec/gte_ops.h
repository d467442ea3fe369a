// The GTE's commands by number, for generated code. A translated COP2
// command has its word as a constant, so it calls that command's own entry
// from this table instead of a service that decodes the number first.
// Entry n runs command n with the word's other fields (sf, lm, the MVMVA
// selectors) and returns its latency in cycles without issuing it; an entry
// that answers 0 has done nothing, and the caller takes the full
// gte_command of core_services instead. That is what every entry answers
// until the GTE installs its own (and for numbers that are not commands).
#pragma once
#include <cstdint>

struct CpuContext;

using CoreGteOp = uint32_t (*)(CpuContext *ctx, uint32_t word);
extern CoreGteOp core_gte_ops[64];

// Every entry back to the declining default (core_services_reset_defaults
// does this too).
void core_gte_ops_reset();
