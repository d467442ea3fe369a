/* Code the build never saw: a kernel read from a file of the disc at run
   time (CODE.BIN), called many times a frame for a few hundred frames, and
   checked call by call against the same kernel built into this program.
   Then the loaded code is rewritten in place (a different function at the
   same address) and finally read from the disc again. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/tests/ovl_kernel.h"

#define FRAMES 300
#define CALLS_PER_FRAME 24

static uint32_t blob_scratch[16];
static uint32_t ref_scratch[16];

static uint32_t ref_kernel(uint32_t* scratch, uint32_t seed) { return ovl_kernel_body(scratch, seed); }

static uint32_t load_blob(void) {
  int fd = k_open("cdrom:\\CODE.BIN;1", 1);
  if (fd < 0) return 0;
  int got = k_read(fd, (void*)OVL_KERNEL_ADDR, OVL_KERNEL_SIZE);
  k_close(fd);
  k_flush_cache();
  return (uint32_t)got;
}

int main(void) {
  qv_begin("ovl_runtime", QV_FOURCC('O', 'V', 'R', '1'), 6);
  qv_check(load_blob(), OVL_KERNEL_SIZE);

  k_enter_critical_section();
  uint32_t vblank = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  k_enable_event(vblank);
  k_exit_critical_section();

  OvlKernelFn blob = (OvlKernelFn)OVL_KERNEL_ADDR;
  uint32_t mismatches = 0, acc_blob = 0, acc_ref = 0, seed = 0x1234567u;
  for (uint32_t frame = 0; frame < FRAMES; ++frame) {
    for (uint32_t k = 0; k < CALLS_PER_FRAME; ++k) {
      seed = seed * 1103515245u + 12345u;
      uint32_t a = blob(blob_scratch, seed);
      uint32_t b = ref_kernel(ref_scratch, seed);
      if (a != b) ++mismatches;
      acc_blob = acc_blob * 31u + a;
      acc_ref = acc_ref * 31u + b;
    }
    k_wait_event(vblank);
  }
  qv_check(mismatches, 0);
  qv_check(acc_blob, acc_ref);

  /* Different code at the same address: addiu v0, a1, 1; jr ra; nop. */
  volatile uint32_t* code = (volatile uint32_t*)OVL_KERNEL_ADDR;
  code[0] = 0x24A20001u;
  code[1] = 0x03E00008u;
  code[2] = 0x00000000u;
  k_flush_cache();
  qv_check(blob(blob_scratch, 41), 42);

  /* The original code again, read from the disc over the rewritten one. */
  qv_check(load_blob(), OVL_KERNEL_SIZE);
  for (uint32_t i = 0; i < 16; ++i) blob_scratch[i] = ref_scratch[i];
  qv_check(blob(blob_scratch, 777), ref_kernel(ref_scratch, 777));

  k_enter_critical_section();
  k_disable_event(vblank);
  k_close_event(vblank);
  k_exit_critical_section();
  return (int)qv_finish();
}
