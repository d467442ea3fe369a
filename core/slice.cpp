// Precise slices (see slice.h).
#include "core/slice.h"

uint32_t slice_mode = 0;

void cpu_slice_init() {}

int cpu_slice_check(CpuContext *, uint32_t, uint32_t, uint32_t) { return 0; }

int cpu_slice_check_if_enabled(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force) {
    return slice_mode ? cpu_slice_check(ctx, block_pc, n, force) : 0;
}
