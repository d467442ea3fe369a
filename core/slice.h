// Precise slices: with PSX_PRECISE_SLICE=1, a compiled block whose cycles
// would reach the next device event (or that starts while an interrupt could
// be taken) is run by the interpreter instead, so an interrupt is taken at
// the exact instruction. Generated code of the main executable and overlays
// tests `slice_mode` at the head of every block and, when it is set, asks
// cpu_slice_check; a 1 means the interpreter ran the block and `pc` holds the
// continuation.
#pragma once
#include <cstdint>

struct CpuContext;

extern uint32_t slice_mode;           // precise slices enabled (fixed at start-up)
extern uint32_t interp_slice_active;  // a slice is running (defined with the timing models)

// Reads PSX_PRECISE_SLICE once; start-up calls it before guest code runs.
void cpu_slice_init();
// At the head of a block of n guest instructions starting at block_pc; force
// slices the block whenever slices are on. Returns 1 when the interpreter
// ran the block (the caller returns at once), else 0.
int cpu_slice_check(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force);
// 0 at once while slices are off, else cpu_slice_check.
int cpu_slice_check_if_enabled(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force);
