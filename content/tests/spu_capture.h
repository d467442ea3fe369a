/* The sound chip's CD input capture buffers for test programs: 512 frames
   each (left at sound RAM 0x000, right at 0x400), read whole through DMA
   channel 4 and summarised as zero crossings and the largest magnitude,
   which is how the programs judge a tone's frequency and level. */
#ifndef QV_TESTS_SPU_CAPTURE_H
#define QV_TESTS_SPU_CAPTURE_H

#include <stdint.h>

#include "content/runtime/qvrt.h"

#define SPU_MAIN_L 0x1F801D80u
#define SPU_MAIN_R 0x1F801D82u
#define SPU_XFER_ADDR 0x1F801DA6u
#define SPUCNT 0x1F801DAAu
#define SPU_CD_VOL_L 0x1F801DB0u
#define SPU_CD_VOL_R 0x1F801DB2u
#define D4_MADR 0x1F8010C0u
#define D4_BCR 0x1F8010C4u
#define D4_CHCR 0x1F8010C8u

/* Copies the capture buffer at sound RAM `base` into `dst` (256 words). */
static inline void spu_capture_read(uint32_t base, uint32_t *dst) {
  QV_IO16(SPUCNT) = (uint16_t)(QV_IO16(SPUCNT) | 0x30u); /* DMA read */
  QV_IO16(SPU_XFER_ADDR) = (uint16_t)(base / 8);
  QV_IO32(D4_MADR) = (uint32_t)dst;
  QV_IO32(D4_BCR) = (1u << 16) | 256u;
  QV_IO32(D4_CHCR) = 0x01000200u;
  for (uint32_t i = 0; i < 1000000 && (QV_IO32(D4_CHCR) & 0x01000000u); ++i) {
  }
  QV_IO16(SPUCNT) = (uint16_t)(QV_IO16(SPUCNT) & ~0x30u);
}

/* Zero crossings and peak magnitude of a buffer read by spu_capture_read. */
static inline void spu_capture_measure(const uint32_t *buf, uint32_t *crossings, uint32_t *peak) {
  const int16_t *s = (const int16_t *)buf;
  uint32_t c = 0, p = 0;
  for (int i = 0; i < 512; ++i) {
    int32_t v = s[i] < 0 ? -s[i] : s[i];
    if ((uint32_t)v > p) p = (uint32_t)v;
    if (i && ((s[i] < 0) != (s[i - 1] < 0))) c++;
  }
  *crossings = c;
  *peak = p;
}

static inline uint32_t in_range(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

#endif
