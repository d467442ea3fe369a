/* The compute kernel of the run-time code test: built once into the code
   blob read from the disc at run time (CODE.BIN, linked at
   OVL_KERNEL_ADDR) and once into the main program as the reference. */
#ifndef QV_CONTENT_TESTS_OVL_KERNEL_H
#define QV_CONTENT_TESTS_OVL_KERNEL_H

#include <stdint.h>

#define OVL_KERNEL_ADDR 0x80100000u
#define OVL_KERNEL_SIZE 4096u
#define OVL_KERNEL_STEPS 64u

typedef uint32_t (*OvlKernelFn)(uint32_t* scratch, uint32_t seed);

static __attribute__((noinline)) uint32_t ovl_kernel_mix(uint32_t acc, uint32_t x, uint32_t s) {
  acc = acc * 33u + (x >> 3) + s;
  if (acc & 0x100u) acc ^= 0x5BD1E995u;
  return acc;
}

static inline uint32_t ovl_kernel_body(uint32_t* scratch, uint32_t seed) {
  uint32_t x = seed | 1u, acc = seed;
  for (uint32_t i = 0; i < OVL_KERNEL_STEPS; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    scratch[i & 15u] += x;
    acc = ovl_kernel_mix(acc, x, scratch[(i * 7u) & 15u]);
    if ((x & 7u) == 3u) acc += (uint32_t)((int32_t)acc >> 4) * (x & 0xFFu);
  }
  return acc;
}

#endif
