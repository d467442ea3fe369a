/* One-instruction wrappers, so that the instruction under test is the one the
   CPU runs (the compiler would fold or rewrite plain C expressions). */
#ifndef QV_CONTENT_TESTS_ASM_OPS_H
#define QV_CONTENT_TESTS_ASM_OPS_H

#include <stdint.h>

#define OP3(op, a, b)                                                            \
  ({                                                                             \
    uint32_t r_;                                                                 \
    __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"((uint32_t)(a)), "r"((uint32_t)(b))); \
    r_;                                                                          \
  })
#define OPI(op, a, imm)                                                          \
  ({                                                                             \
    uint32_t r_;                                                                 \
    __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"((uint32_t)(a)), "i"(imm)); \
    r_;                                                                          \
  })
/* Variable shifts take the value first, then the amount register. */
#define SHIFTV(op, value, amount)                                                \
  ({                                                                             \
    uint32_t r_;                                                                 \
    __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"((uint32_t)(value)), "r"((uint32_t)(amount))); \
    r_;                                                                          \
  })

#endif
