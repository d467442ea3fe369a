/* Loads and stores: sign and zero extension, the unaligned pairs LWL/LWR and
   SWL/SWR (little-endian merging rules of MIPS I), byte and halfword stores,
   the scratchpad, and main RAM seen through its KUSEG/KSEG0/KSEG1 windows and
   its 2 MiB mirrors. */
#include "content/runtime/qvrt.h"

static uint32_t buffer[4] __attribute__((aligned(4)));

static void fill(void) {
  buffer[0] = 0x33221100;
  buffer[1] = 0x77665544;
  buffer[2] = 0xBBAA9988;
  buffer[3] = 0xFFEEDDCC;
}

#define LOAD(op, offset)                                                              \
  ({                                                                                  \
    uint32_t r_;                                                                      \
    __asm__ volatile(op " %0, %2(%1)" : "=r"(r_) : "r"(buffer), "i"(offset) : "memory"); \
    r_;                                                                               \
  })
/* LWL/LWR merge into the register's old contents. */
#define MERGE(op, start, offset)                                                      \
  ({                                                                                  \
    uint32_t r_ = (start);                                                            \
    __asm__ volatile(op " %0, %2(%1)" : "+r"(r_) : "r"(buffer), "i"(offset) : "memory"); \
    r_;                                                                               \
  })
#define STORE(op, value, offset) \
  __asm__ volatile(op " %0, %2(%1)" : : "r"((uint32_t)(value)), "r"(buffer), "i"(offset) : "memory")

int main(void) {
  qv_begin("cpu_loadstore", QV_FOURCC('L', 'D', 'S', '1'), 40);

  fill();
  qv_check(LOAD("lb", 0xB), 0xFFFFFFBB);
  qv_check(LOAD("lbu", 0xB), 0x000000BB);
  qv_check(LOAD("lb", 0x7), 0x00000077);
  qv_check(LOAD("lh", 0xA), 0xFFFFBBAA);
  qv_check(LOAD("lhu", 0xA), 0x0000BBAA);
  qv_check(LOAD("lh", 0x4), 0x00005544);
  qv_check(LOAD("lw", 0xC), 0xFFEEDDCC);

  /* LWL/LWR at each byte offset of word 0, merging into 0xDEADBEEF. */
  qv_check(MERGE("lwl", 0xDEADBEEF, 0), 0x00ADBEEF);
  qv_check(MERGE("lwl", 0xDEADBEEF, 1), 0x1100BEEF);
  qv_check(MERGE("lwl", 0xDEADBEEF, 2), 0x221100EF);
  qv_check(MERGE("lwl", 0xDEADBEEF, 3), 0x33221100);
  qv_check(MERGE("lwr", 0xDEADBEEF, 0), 0x33221100);
  qv_check(MERGE("lwr", 0xDEADBEEF, 1), 0xDE332211);
  qv_check(MERGE("lwr", 0xDEADBEEF, 2), 0xDEAD3322);
  qv_check(MERGE("lwr", 0xDEADBEEF, 3), 0xDEADBE33);
  /* The usual unaligned word load: LWR at the address, LWL at address + 3. */
  uint32_t unaligned = 0;
  __asm__ volatile("lwr %0, 1(%1)\n\tlwl %0, 4(%1)" : "+r"(unaligned) : "r"(buffer) : "memory");
  qv_check(unaligned, 0x44332211);
  __asm__ volatile("lwr %0, 7(%1)\n\tlwl %0, 10(%1)" : "+r"(unaligned) : "r"(buffer) : "memory");
  qv_check(unaligned, 0xAA998877);

  /* SWL/SWR of 0xAABBCCDD at each byte offset of word 0. */
  static const uint32_t swl_expect[4] = {0x332211AA, 0x3322AABB, 0x33AABBCC, 0xAABBCCDD};
  static const uint32_t swr_expect[4] = {0xAABBCCDD, 0xBBCCDD00, 0xCCDD1100, 0xDD221100};
  for (int k = 0; k < 4; ++k) {
    fill();
    switch (k) {
      case 0: STORE("swl", 0xAABBCCDD, 0); break;
      case 1: STORE("swl", 0xAABBCCDD, 1); break;
      case 2: STORE("swl", 0xAABBCCDD, 2); break;
      default: STORE("swl", 0xAABBCCDD, 3); break;
    }
    qv_check(buffer[0], swl_expect[k]);
  }
  for (int k = 0; k < 4; ++k) {
    fill();
    switch (k) {
      case 0: STORE("swr", 0xAABBCCDD, 0); break;
      case 1: STORE("swr", 0xAABBCCDD, 1); break;
      case 2: STORE("swr", 0xAABBCCDD, 2); break;
      default: STORE("swr", 0xAABBCCDD, 3); break;
    }
    qv_check(buffer[0], swr_expect[k]);
  }
  /* Unaligned word store at offset 1: SWR at the address, SWL at address + 3. */
  fill();
  __asm__ volatile("swr %0, 1(%1)\n\tswl %0, 4(%1)" : : "r"(0xAABBCCDDu), "r"(buffer) : "memory");
  qv_check(buffer[0], 0xBBCCDD00);
  qv_check(buffer[1], 0x776655AA);

  /* Byte and halfword stores touch only their bytes. */
  fill();
  STORE("sb", 0x123456EE, 5);
  qv_check(buffer[1], 0x7766EE44);
  STORE("sh", 0x12345678, 2);
  qv_check(buffer[0], 0x56781100);
  STORE("sh", 0xFFFF8001, 12);
  qv_check(buffer[3], 0xFFEE8001);
  qv_check(LOAD("lh", 12), 0xFFFF8001);

  /* Scratchpad: 1 KiB of fast RAM at 0x1F800000. */
  volatile uint32_t* scratch = (volatile uint32_t*)0x1F800000;
  scratch[0] = 0xCAFEF00D;
  scratch[255] = 0x0BADBEEF;
  qv_check(scratch[0], 0xCAFEF00D);
  qv_check(scratch[255], 0x0BADBEEF);
  volatile uint8_t* scratch8 = (volatile uint8_t*)0x1F800000;
  qv_check(scratch8[3], 0xCA);

  /* Main RAM windows and mirrors: the same physical word everywhere. */
  fill();
  uint32_t phys = (uint32_t)buffer & 0x1FFFFFFF;
  volatile uint32_t* kseg1 = (volatile uint32_t*)(0xA0000000 | phys);
  volatile uint32_t* kuseg = (volatile uint32_t*)phys;
  volatile uint32_t* mirror = (volatile uint32_t*)(0x80000000 | (phys + 0x00200000));
  volatile uint32_t* mirror3 = (volatile uint32_t*)(0xA0000000 | (phys + 0x00600000));
  qv_check(kseg1[2], 0xBBAA9988);
  qv_check(kuseg[3], 0xFFEEDDCC);
  kseg1[1] = 0x01020304;
  qv_check(buffer[1], 0x01020304);
  qv_check(mirror[1], 0x01020304);
  mirror3[0] = 0x0A0B0C0D;
  qv_check(kuseg[0], 0x0A0B0C0D);
  qv_check(LOAD("lw", 0), 0x0A0B0C0D);

  return (int)qv_finish();
}
