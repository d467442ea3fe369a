/* Port access and small VRAM helpers shared by the GPU test programs.
   Everything goes through the GP0/GP1 ports and GPUREAD, as a game would. */
#ifndef QV_CONTENT_GPUTESTS_GPU_IO_H
#define QV_CONTENT_GPUTESTS_GPU_IO_H

#include "content/runtime/qvrt.h"

#define GP0_PORT 0x1F801810u
#define GP1_PORT 0x1F801814u
#define GPUREAD_PORT 0x1F801810u
#define GPUSTAT_PORT 0x1F801814u

#define STAT_READY_CMD 0x04000000u  /* bit 26: ready to receive a command word */
#define STAT_READY_READ 0x08000000u /* bit 27: VRAM data waiting in GPUREAD */
#define STAT_READY_DMA 0x10000000u  /* bit 28: ready to receive a DMA block */

/* A 24-bit command colour (0xBBGGRR) from 5-bit components, each shifted up
   by 3 so that the 15-bit result carries the same components. */
#define RGB5(r, g, b) ((uint32_t)(r) << 3 | (uint32_t)(g) << 11 | (uint32_t)(b) << 19)
/* The matching 15-bit VRAM pixel. */
#define PIX(r, g, b) ((uint16_t)((r) | (g) << 5 | (b) << 10))
#define XY(x, y) (((uint32_t)(y) & 0xFFFFu) << 16 | ((uint32_t)(x) & 0xFFFFu))
#define UV(u, v) ((uint32_t)(v) << 8 | (uint32_t)(u))
/* Texture page attribute: page base (x in 64-pixel steps, y 0 or 256),
   semi-transparency mode and depth (0 4-bit, 1 8-bit, 2 15-bit). */
#define TPAGE(x, y, semi, depth) ((uint32_t)((x) / 64) | (uint32_t)((y) / 256) << 4 | (uint32_t)(semi) << 5 | (uint32_t)(depth) << 7)
#define CLUT(x, y) ((uint32_t)((x) / 16) | (uint32_t)(y) << 6)

static inline uint32_t gpustat(void) { return QV_IO32(GPUSTAT_PORT); }

static inline void gpu_wait_cmd(void) {
  for (uint32_t i = 0; i < 100000u && !(gpustat() & STAT_READY_CMD); ++i) {
  }
}

static inline void gp0(uint32_t word) { QV_IO32(GP0_PORT) = word; }
static inline void gp1(uint32_t word) { QV_IO32(GP1_PORT) = word; }

/* A command word after waiting for the GPU to take it. */
static inline void gp0_cmd(uint32_t word) {
  gpu_wait_cmd();
  gp0(word);
}

/* Next GPUREAD word of a VRAM-to-CPU transfer. */
static inline uint32_t gpu_read_word(void) {
  for (uint32_t i = 0; i < 100000u && !(gpustat() & STAT_READY_READ); ++i) {
  }
  return QV_IO32(GPUREAD_PORT);
}

/* Reads a w x h rectangle of VRAM into out (w*h pixels, row after row). */
static inline void vram_read(int x, int y, int w, int h, uint16_t* out) {
  gp0_cmd(0x01000000u); /* texture cache flush keeps the order of earlier drawing */
  gp0_cmd(0xC0000000u);
  gp0(XY(x, y));
  gp0(XY(w, h));
  uint32_t n = (uint32_t)(w * h);
  for (uint32_t i = 0; i < n; i += 2) {
    uint32_t word = gpu_read_word();
    out[i] = (uint16_t)word;
    if (i + 1 < n) out[i + 1] = (uint16_t)(word >> 16);
  }
}

static inline uint16_t vram_pixel(int x, int y) {
  uint16_t p[2];
  vram_read(x, y, 1, 1, p);
  return p[0];
}

/* Writes a w x h rectangle of pixels (row after row) to VRAM. */
static inline void vram_write(int x, int y, int w, int h, const uint16_t* px) {
  gp0_cmd(0xA0000000u);
  gp0(XY(x, y));
  gp0(XY(w, h));
  uint32_t n = (uint32_t)(w * h);
  for (uint32_t i = 0; i < n; i += 2) gp0((uint32_t)px[i] | (i + 1 < n ? (uint32_t)px[i + 1] << 16 : 0));
  gp0_cmd(0x01000000u); /* texture cache flush: the new data may be a texture */
}

/* Fills a rectangle (x and width in 16-pixel steps) with a 24-bit colour. */
static inline void vram_fill(int x, int y, int w, int h, uint32_t bgr) {
  gp0_cmd(0x02000000u | (bgr & 0xFFFFFFu));
  gp0(XY(x, y));
  gp0(XY(w, h));
}

/* Known drawing state: GPU reset, whole VRAM as drawing area, no offset, no
   mask, no dithering, no texture window, texture page 0 in 4-bit depth. */
static inline void gpu_setup(void) {
  gp1(0x00000000u);
  gp1(0x01000000u);
  gp0_cmd(0xE1000000u);
  gp0_cmd(0xE2000000u);
  gp0_cmd(0xE3000000u);
  gp0_cmd(0xE4000000u | (511u << 10) | 1023u);
  gp0_cmd(0xE5000000u);
  gp0_cmd(0xE6000000u);
}

/* Compares a rectangle of VRAM with the expected pixels as one check: the
   first differing pixel (its index in the high half) or, when all agree,
   the last one. */
static inline void check_rect(int x, int y, int w, int h, const uint16_t* want) {
  static uint16_t got[1024];
  uint32_t n = (uint32_t)(w * h);
  if (n > 1024) n = 1024;
  vram_read(x, y, w, h, got);
  uint32_t i = 0;
  while (i + 1 < n && got[i] == want[i]) ++i;
  qv_check(i << 16 | got[i], i << 16 | want[i]);
}

static inline void check_pixel(int x, int y, uint16_t want) { qv_check(vram_pixel(x, y), want); }

#endif
