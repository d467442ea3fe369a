/* The code blob of the run-time code test: the kernel, entry first. */
#include "content/tests/ovl_kernel.h"

__attribute__((section(".text.start"))) uint32_t overlay_entry(uint32_t* scratch, uint32_t seed) {
  return ovl_kernel_body(scratch, seed);
}
