/* MULT/MULTU/DIV/DIVU results in HI and LO, including the documented results
   of division by zero (LO = -1 for a dividend >= 0, +1 for a negative one;
   HI = the dividend) and of 0x80000000 / -1 (LO = 0x80000000, HI = 0); MTHI/
   MTLO; and the runtime's 64-bit division helpers. */
#include "content/runtime/qvrt.h"

typedef struct {
  uint32_t hi, lo;
} HiLo;

#define HILO(op, a, b)                                                                    \
  ({                                                                                      \
    HiLo r_;                                                                              \
    __asm__ volatile(op " $zero, %2, %3\n\tmfhi %0\n\tmflo %1"                            \
                     : "=r"(r_.hi), "=r"(r_.lo)                                           \
                     : "r"((uint32_t)(a)), "r"((uint32_t)(b)));                           \
    r_;                                                                                   \
  })
#define MULHILO(op, a, b)                                                                 \
  ({                                                                                      \
    HiLo r_;                                                                              \
    __asm__ volatile(op " %2, %3\n\tmfhi %0\n\tmflo %1"                                   \
                     : "=r"(r_.hi), "=r"(r_.lo)                                           \
                     : "r"((uint32_t)(a)), "r"((uint32_t)(b)));                           \
    r_;                                                                                   \
  })

static const struct {
  uint8_t op; /* 0 mult, 1 multu, 2 div, 3 divu */
  uint32_t a, b, hi, lo;
} cases[] = {
    {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x00000001},
    {0, 0xFFFFFFFF, 0x00000001, 0xFFFFFFFF, 0xFFFFFFFF},
    {0, 0x80000000, 0x80000000, 0x40000000, 0x00000000},
    {0, 0xFFFF0000, 0x00010000, 0xFFFFFFFF, 0x00000000},
    {1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001},
    {1, 0x80000000, 0x00000002, 0x00000001, 0x00000000},
    {2, 7, 0xFFFFFFFE, 0x00000001, 0xFFFFFFFD},
    {2, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
    {3, 0xFFFFFFFF, 16, 0x0000000F, 0x0FFFFFFF},
    {2, 5, 0, 0x00000005, 0xFFFFFFFF},
    {2, 0xFFFFFFFB, 0, 0xFFFFFFFB, 0x00000001},
    {2, 0, 0, 0x00000000, 0xFFFFFFFF},
    {3, 5, 0, 0x00000005, 0xFFFFFFFF},
    {3, 0x80000000, 0, 0x80000000, 0xFFFFFFFF},
    {2, 0x80000000, 0xFFFFFFFF, 0x00000000, 0x80000000},
    {3, 0x80000000, 0xFFFFFFFF, 0x80000000, 0x00000000},
};
#define CASES (sizeof cases / sizeof cases[0])

static volatile uint64_t u64_a = 0x123456789ABCDEF0ull;
static volatile uint64_t u64_b = 0x0000000000012345ull;
static volatile int64_t s64_a = -0x123456789ABCDEFll;
static volatile int64_t s64_b = 1000;
static volatile uint64_t u64_zero = 0;

int main(void) {
  qv_begin("cpu_muldiv", QV_FOURCC('M', 'D', 'V', '1'), 2 * CASES + 4 + 10);
  for (unsigned i = 0; i < CASES; ++i) {
    HiLo r;
    switch (cases[i].op) {
      case 0: r = MULHILO("mult", cases[i].a, cases[i].b); break;
      case 1: r = MULHILO("multu", cases[i].a, cases[i].b); break;
      case 2: r = HILO("div", cases[i].a, cases[i].b); break;
      default: r = HILO("divu", cases[i].a, cases[i].b); break;
    }
    qv_check(r.hi, cases[i].hi);
    qv_check(r.lo, cases[i].lo);
  }

  uint32_t hi, lo;
  __asm__ volatile("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1" : "=r"(hi), "=r"(lo) : "r"(0x11112222u), "r"(0x33334444u));
  qv_check(hi, 0x11112222);
  qv_check(lo, 0x33334444);
  /* A MULT after MTHI/MTLO replaces both. */
  __asm__ volatile("mthi %2\n\tmtlo %2\n\tmult %3, %3\n\tmfhi %0\n\tmflo %1" : "=r"(hi), "=r"(lo) : "r"(0xFFFFFFFFu), "r"(3u));
  qv_check(hi, 0);
  qv_check(lo, 9);

  /* 64-bit helpers: quotients and remainders worked out beforehand. */
  uint64_t q = u64_a / u64_b, r = u64_a % u64_b;
  qv_check((uint32_t)(q >> 32), 0x00001000);
  qv_check((uint32_t)q, 0x05B00205);
  qv_check((uint32_t)r, 0x0000A497);
  int64_t sq = s64_a / s64_b, sr = s64_a % s64_b;
  qv_check((uint32_t)((uint64_t)sq >> 32), 0xFFFFB56F);
  qv_check((uint32_t)sq, 0x41A7821A);
  qv_check((uint32_t)sr, (uint32_t)-895);
  uint64_t big = u64_a / 0x100000000ull;
  qv_check((uint32_t)big, 0x12345678);
  uint64_t by_zero = u64_a / u64_zero;
  qv_check((uint32_t)by_zero, 0xFFFFFFFF);
  uint64_t rem_zero = u64_a % u64_zero;
  qv_check((uint32_t)rem_zero, 0x9ABCDEF0);
  qv_check((uint32_t)(u64_a % 0x100000000ull), 0x9ABCDEF0);

  return (int)qv_finish();
}
