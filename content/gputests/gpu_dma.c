/* DMA channel 2 with the GPU: block-mode transfers to and from VRAM, and a
   linked list over an ordering table cleared by channel 6. The table is
   walked from its last entry to its first, so packets in higher slots are
   drawn first, and within one slot the packet linked last is drawn first. */
#include "content/gputests/gpu_io.h"

#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u
#define DPCR 0x1F8010F0u

#define OT_LEN 6

static uint32_t ot[OT_LEN];
static uint32_t packets[4][8];
static uint32_t upload[8];
static uint32_t download[8];
static uint16_t want[64];

static uint32_t dma_wait(uint32_t chcr) {
  for (uint32_t i = 0; i < 1000000u; ++i)
    if (!(QV_IO32(chcr) & 0x01000000u)) return 1;
  return 0;
}

/* Links a packet of `words` command words into slot `slot`. */
static void link(uint32_t* packet, uint32_t words, int slot) {
  packet[0] = words << 24 | (ot[slot] & 0x00FFFFFFu);
  ot[slot] = (uint32_t)packet & 0x00FFFFFFu;
}

static void rect_packet(uint32_t* p, uint32_t bgr, int x, int y, int w, int h) {
  p[1] = 0x60000000u | bgr;
  p[2] = XY(x, y);
  p[3] = XY(w, h);
}

int main(void) {
  qv_begin("gpu_dma", QV_FOURCC('G', 'D', 'M', 'A'), 4 + 3 + 4);
  gpu_setup();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;

  /* Block mode to the GPU: an 8x2 rectangle, eight words in one block, after
     the A0h command words through the port. */
  for (uint32_t i = 0; i < 8; ++i) upload[i] = (0x1000u + 2 * i) | (0x1001u + 2 * i) << 16;
  vram_fill(192, 256, 32, 4, 0);
  gp0_cmd(0xA0000000u);
  gp0(XY(200, 257));
  gp0(XY(8, 2));
  gp1(0x04000002u);
  QV_IO32(D2_MADR) = (uint32_t)upload;
  QV_IO32(D2_BCR) = 1u << 16 | 8u;
  QV_IO32(D2_CHCR) = 0x01000201u;
  qv_check(dma_wait(D2_CHCR), 1);
  gp1(0x04000000u);
  for (int i = 0; i < 16; ++i) want[i] = (uint16_t)(0x1000 + i);
  check_rect(200, 257, 8, 2, want);
  qv_check(vram_pixel(208, 257), 0);

  /* Block mode from the GPU: the same rectangle back through GPUREAD into
     RAM, in two blocks of four words. */
  gp0_cmd(0xC0000000u);
  gp0(XY(200, 257));
  gp0(XY(8, 2));
  gp1(0x04000003u);
  QV_IO32(D2_MADR) = (uint32_t)download;
  QV_IO32(D2_BCR) = 2u << 16 | 4u;
  QV_IO32(D2_CHCR) = 0x01000200u;
  qv_check(dma_wait(D2_CHCR), 1);
  gp1(0x04000000u);
  uint32_t same = 0;
  while (same < 8 && download[same] == upload[same]) ++same;
  qv_check(same, 8);

  /* Ordering table: channel 6 links each entry to the one before it. */
  for (int i = 0; i < OT_LEN; ++i) ot[i] = 0xDEADBEEFu;
  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  qv_check(dma_wait(D6_CHCR), 1);
  uint32_t links_ok = ot[0] == 0x00FFFFFFu;
  for (int i = 1; i < OT_LEN; ++i) links_ok &= ot[i] == ((uint32_t)&ot[i - 1] & 0x00FFFFFFu);
  qv_check(links_ok, 1);

  /* Slot 4 (drawn first): blue 8x8 at (192,264). Slot 1: green 4x4 at
     (194,266), then red 4x4 at (196,266) linked after it, so red is drawn
     before green. Slot 2: a packet of two commands, a texture page word and
     a white dot at (192,264). */
  vram_fill(192, 264, 16, 8, 0);
  rect_packet(packets[0], 0x00F80000u, 192, 264, 8, 8);
  link(packets[0], 3, 4);
  rect_packet(packets[1], 0x0000F800u, 194, 266, 4, 4);
  link(packets[1], 3, 1);
  rect_packet(packets[2], 0x000000F8u, 196, 266, 4, 4);
  link(packets[2], 3, 1);
  packets[3][1] = 0xE1000000u;
  packets[3][2] = 0x68FFFFFFu;
  packets[3][3] = XY(192, 264);
  link(packets[3], 3, 2);
  gp1(0x04000002u);
  QV_IO32(D2_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  qv_check(dma_wait(D2_CHCR), 1);
  gp1(0x04000000u);
  qv_check(QV_IO32(D2_MADR) & 0x00FFFFFFu, 0x00FFFFFFu);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint16_t v = PIX(0, 0, 31);
      if (y >= 2 && y < 6 && x >= 4 && x < 8) v = PIX(31, 0, 0);
      if (y >= 2 && y < 6 && x >= 2 && x < 6) v = PIX(0, 31, 0);
      want[y * 8 + x] = v;
    }
  want[0] = PIX(31, 31, 31);
  check_rect(192, 264, 8, 8, want);
  qv_check(vram_pixel(200, 264), 0);

  gpu_setup();
  return (int)qv_finish();
}
