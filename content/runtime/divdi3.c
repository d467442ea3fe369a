/* 64-bit division and remainder for the compiler (the cross compiler's own
   libgcc is built for a later MIPS and cannot be linked). Shift-and-subtract;
   a divisor of 0 gives an all-ones quotient and the dividend as remainder,
   like the CPU's own DIVU. */
#include <stdint.h>

uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
int64_t __divdi3(int64_t n, int64_t d);
int64_t __moddi3(int64_t n, int64_t d);

static uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (d == 0) {
    *remainder = n;
    return ~(uint64_t)0;
  }
  if ((n >> 32) == 0 && (d >> 32) == 0) {
    uint32_t a = (uint32_t)n, b = (uint32_t)d;
    *remainder = a % b;
    return a / b;
  }
  uint64_t q = 0;
  int shift = 0;
  while (d <= n && !(d >> 63)) {
    d <<= 1;
    ++shift;
  }
  for (; shift >= 0; --shift) {
    q <<= 1;
    if (n >= d) {
      n -= d;
      q |= 1;
    }
    d >>= 1;
  }
  *remainder = n;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r;
  return udivmod64(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  udivmod64(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? -(uint64_t)n : (uint64_t)n;
  uint64_t ud = d < 0 ? -(uint64_t)d : (uint64_t)d;
  uint64_t r;
  uint64_t q = udivmod64(un, ud, &r);
  return (int64_t)(((n < 0) != (d < 0)) ? -q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? -(uint64_t)n : (uint64_t)n;
  uint64_t ud = d < 0 ? -(uint64_t)d : (uint64_t)d;
  uint64_t r;
  udivmod64(un, ud, &r);
  return (int64_t)(n < 0 ? -r : r);
}
