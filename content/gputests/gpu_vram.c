/* VRAM fills, copies, CPU<->VRAM transfers, GP1(01h) dropping an unfinished
   command, GPUSTAT fields, the GP1(10h) information reads and the frame
   length in lines for both video standards. Expected pixels follow the
   documented hardware rules: fills round x down and the width up to 16
   pixels and ignore the drawing area, offset and mask; transfers wrap at
   the VRAM edge and honour the mask settings; GPUSTAT mirrors the
   GP0(E1h)/(E6h) and GP1 settings. */
#include "content/gputests/gpu_io.h"

static uint16_t want[1024];

static void want_fill(int n, uint16_t v) {
  for (int i = 0; i < n; ++i) want[i] = v;
}

static void fills(void) {
  const uint16_t orange = PIX(31, 16, 1);
  vram_fill(0, 256, 64, 4, 0);
  /* x 20 covers from 16, width 8 covers 16 pixels. The colour's low three
     bits per component are dropped: 0xFF -> 31, 0x80 -> 16, 0x08 -> 1. */
  vram_fill(20, 257, 8, 2, 0x000880FFu);
  want_fill(48 * 4, 0);
  for (int y = 1; y <= 2; ++y)
    for (int x = 16; x < 32; ++x) want[y * 48 + x] = orange;
  check_rect(0, 256, 48, 4, want);

  /* Neither the drawing area, nor the offset, nor the mask check apply. */
  static const uint16_t masked[2] = {0x8000u | PIX(1, 2, 3), 0x8000u | PIX(4, 5, 6)};
  vram_write(40, 259, 2, 1, masked);
  gp0_cmd(0xE3000000u);
  gp0_cmd(0xE4000000u | (7u << 10) | 7u);
  gp0_cmd(0xE5000000u | (5u << 11) | 5u);
  gp0_cmd(0xE6000002u);
  vram_fill(32, 259, 16, 1, 0x00F80000u);
  gpu_setup();
  want_fill(16, PIX(0, 0, 31));
  check_rect(32, 259, 16, 1, want);

  /* Mask "set" does not mark filled pixels either. */
  gp0_cmd(0xE6000001u);
  vram_fill(48, 259, 16, 1, 0x00F80000u);
  gp0_cmd(0xE6000000u);
  check_pixel(48, 259, PIX(0, 0, 31));

  /* Width 0 rounds up to nothing; the height is taken modulo 512. */
  vram_fill(0, 260, 64, 2, 0);
  vram_fill(0, 260, 0, 2, 0x00F80000u);
  vram_fill(16, 260, 16, 512, 0x00F80000u);
  vram_fill(32, 260, 16, 513, 0x00F80000u);
  want_fill(64 * 2, 0);
  for (int x = 32; x < 48; ++x) want[x] = PIX(0, 0, 31);
  check_rect(0, 260, 64, 2, want);
}

static void transfers(void) {
  static const uint16_t block[8] = {0x0001, 0x7FFF, 0x8000, 0x1234, 0xFFFF, 0x4321, 0x0F0F, 0xF0F0};
  vram_fill(96, 300, 32, 8, 0x00102030u);
  const uint16_t bg = PIX(6, 4, 2);
  vram_write(100, 300, 4, 2, block);
  check_rect(100, 300, 4, 2, block);

  /* Odd width: 3x3 pixels in five words, rows packed back to back; the
     neighbours stay as they were. */
  static const uint16_t odd[9] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707, 0x0808, 0x0909};
  vram_write(110, 301, 3, 3, odd);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      int in = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      want[y * 5 + x] = in ? odd[(y - 1) * 3 + (x - 1)] : bg;
    }
  check_rect(109, 300, 5, 5, want);

  /* A transfer past the right edge wraps to x 0 of the same rows. */
  static const uint16_t edge[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  vram_write(1022, 400, 4, 1, edge);
  check_rect(0, 400, 2, 1, edge + 2);
  check_rect(1022, 400, 2, 1, edge);
  check_rect(1022, 400, 4, 1, edge);
  /* And past the bottom edge to row 0. */
  static const uint16_t bottom[4] = {0x5151, 0x5252, 0x5353, 0x5454};
  vram_write(300, 511, 2, 2, bottom);
  check_rect(300, 0, 2, 1, bottom + 2);
  check_rect(300, 511, 2, 1, bottom);

  /* VRAM-to-VRAM copy. */
  gp0_cmd(0x80000000u);
  gp0(XY(100, 300));
  gp0(XY(120, 304));
  gp0(XY(4, 2));
  check_rect(120, 304, 4, 2, block);
  check_pixel(124, 304, bg);

  /* Mask "set" makes uploaded and copied pixels carry bit 15. */
  gp0_cmd(0xE6000001u);
  static const uint16_t plain[2] = {0x0011, 0x0022};
  vram_write(100, 306, 2, 1, plain);
  gp0_cmd(0x80000000u);
  gp0(XY(100, 300));
  gp0(XY(104, 306));
  gp0(XY(2, 1));
  gp0_cmd(0xE6000000u);
  static const uint16_t set_row[4] = {0x8011, 0x8022, 0x8001, 0xFFFF};
  check_rect(100, 306, 2, 1, set_row);
  check_rect(104, 306, 2, 1, set_row + 2);

  /* Mask "check" leaves pixels with bit 15 untouched, for uploads and copies. */
  gp0_cmd(0xE6000002u);
  static const uint16_t over[4] = {0x0055, 0x0066, 0x0077, 0x0088};
  vram_write(100, 306, 4, 1, over); /* 100,101 masked; 102,103 hold bg */
  gp0_cmd(0x80000000u);
  gp0(XY(100, 300));
  gp0(XY(104, 306));
  gp0(XY(3, 1)); /* 104,105 masked; 106 takes 0x8000 */
  gp0_cmd(0xE6000000u);
  static const uint16_t check_row[7] = {0x8011, 0x8022, 0x0077, 0x0088, 0x8001, 0xFFFF, 0x8000};
  check_rect(100, 306, 7, 1, check_row);
}

static void status_bits(void) {
  gp1(0x00000000u);
  /* Reset value with the field bits (13, 31) and the DMA request left out. */
  qv_check(gpustat() & 0x7DFFDFFFu, 0x14802000u & 0x7DFFDFFFu);
  /* Texture page, semi mode, depth, dither and draw-to-display in 0-10. */
  gp0_cmd(0xE10006B5u);
  qv_check(gpustat() & 0x7FFu, 0x6B5u);
  gp0_cmd(0xE6000003u);
  qv_check((gpustat() >> 11) & 3u, 3u);
  gp0_cmd(0xE6000001u);
  qv_check((gpustat() >> 11) & 3u, 1u);
  gp0_cmd(0xE6000000u);
  /* Display mode: horizontal 1/2, vertical, standard, depth, interlace, reverse. */
  gp1(0x0800004Bu);
  qv_check(gpustat() & 0x007F4000u, (3u << 17) | (1u << 20) | (1u << 16));
  gp1(0x08000034u);
  qv_check(gpustat() & 0x007F4000u, (1u << 19) | (1u << 21) | (1u << 22));
  gp1(0x08000001u);
  /* Display enable (bit 23 set means off). */
  gp1(0x03000000u);
  qv_check((gpustat() >> 23) & 1u, 0u);
  gp1(0x03000001u);
  qv_check((gpustat() >> 23) & 1u, 1u);
  /* DMA direction in 29-30; the request bit 25 is off for direction 0 and
     on for 1 (FIFO not full) and 2 (ready for a block, bit 28). For 3 it
     follows bit 27, checked below with a readback running. */
  static const uint32_t dma_want[4] = {0x00, 0x11, 0x12, 0x03};
  for (uint32_t d = 0; d < 4; ++d) {
    gp1(0x04000000u | d);
    uint32_t s = gpustat();
    uint32_t request = d == 3 ? 0 : (s >> 25) & 1u;
    qv_check(((s >> 29) & 3u) | request << 4, dma_want[d]);
  }
  /* A readback in progress raises bit 27 (and so bit 25 in direction 3)
     until its last word is read. */
  gp0_cmd(0xC0000000u);
  gp0(XY(100, 300));
  gp0(XY(4, 1));
  uint32_t s = gpustat();
  qv_check((s >> 25) & 0x5u, 0x5u);
  uint32_t w0 = QV_IO32(GPUREAD_PORT);
  qv_check((gpustat() >> 27) & 1u, 1u);
  uint32_t w1 = QV_IO32(GPUREAD_PORT);
  qv_check((gpustat() >> 27) & 1u, 0u);
  qv_check(w0, 0x7FFF0001u);
  qv_check(w1, 0x12348000u);
  gp1(0x04000000u);

  /* GP1(10h): texture window, drawing area corners, offset, GPU type. */
  gp0_cmd(0xE20ABCDEu);
  gp0_cmd(0xE3000000u | (5u << 10) | 3u);
  gp0_cmd(0xE4000000u | (200u << 10) | 300u);
  gp0_cmd(0xE5000000u | (7u << 11) | 0x7FEu); /* offset (-2, 7) */
  gp1(0x10000002u);
  qv_check(QV_IO32(GPUREAD_PORT) & 0xFFFFFu, 0xABCDEu);
  gp1(0x10000003u);
  qv_check(QV_IO32(GPUREAD_PORT) & 0x7FFFFu, (5u << 10) | 3u);
  gp1(0x10000004u);
  qv_check(QV_IO32(GPUREAD_PORT) & 0x7FFFFu, (200u << 10) | 300u);
  gp1(0x10000005u);
  qv_check(QV_IO32(GPUREAD_PORT) & 0x3FFFFFu, (7u << 11) | 0x7FEu);
  gp1(0x10000007u);
  qv_check(QV_IO32(GPUREAD_PORT), 2u);
  /* GP1(01h) and a reset put the environment back. */
  gp1(0x00000000u);
  gp1(0x10000002u);
  qv_check(QV_IO32(GPUREAD_PORT) & 0xFFFFFu, 0u);
  qv_check(gpustat() & 0x7FFu, 0u);
}

/* GP1(01h) drops a half-received command and an unfinished upload: the next
   word is a command again. */
static void command_reset(void) {
  vram_fill(320, 300, 32, 4, 0);
  gp0_cmd(0x280000F8u); /* a quad that gets only two of its vertices */
  gp0(XY(320, 300));
  gp0(XY(324, 300));
  gp1(0x01000000u);
  vram_fill(320, 302, 16, 1, 0x0000F800u);
  check_pixel(321, 300, 0);
  check_pixel(320, 302, PIX(0, 31, 0));

  gp0_cmd(0xA0000000u); /* 4x2 upload that gets one of its four words */
  gp0(XY(336, 300));
  gp0(XY(4, 2));
  gp0(0x12341234u);
  gp1(0x01000000u);
  vram_fill(336, 303, 16, 1, 0x000000F8u);
  check_pixel(336, 301, 0);
  check_pixel(340, 303, PIX(31, 0, 0));
}

#define I_STAT 0x1F801070u
#define T1_COUNT 0x1F801110u
#define T1_MODE 0x1F801114u

/* Acknowledges the VBlank flag and waits for the next one. */
static uint32_t wait_vblank(void) {
  QV_IO32(I_STAT) = ~1u;
  for (uint32_t i = 0; i < 4000000u; ++i)
    if (QV_IO32(I_STAT) & 1u) return 1;
  return 0;
}

/* Display timing: a frame is 263 lines in NTSC and 314 in PAL, counted by
   root counter 1 on the horizontal retrace from one VBlank to the next.
   Interrupts stay off meanwhile so no handler takes the VBlank flag. */
static void display_timing(void) {
  uint32_t sr = qv_cop0_sr();
  qv_set_cop0_sr(sr & ~1u);
  for (uint32_t pal = 0; pal < 2; ++pal) {
    gp1(0x08000001u | pal << 3);
    QV_IO32(T1_MODE) = 0x0100u;
    qv_check(wait_vblank(), 1);
    QV_IO32(T1_COUNT) = 0;
    qv_check(wait_vblank(), 1);
    uint32_t lines = QV_IO32(T1_COUNT) & 0xFFFFu;
    uint32_t want = pal ? 314u : 263u;
    /* the poll may see the flag a line late */
    qv_check(lines + 1 == want ? want : lines, want);
  }
  gp1(0x08000001u);
  QV_IO32(T1_MODE) = 0;
  QV_IO32(I_STAT) = ~1u;
  qv_set_cop0_sr(sr);
}

int main(void) {
  qv_begin("gpu_vram", QV_FOURCC('G', 'V', 'R', 'M'), 4 + 12 + 4 + 24 + 6);
  gpu_setup();
  fills();
  transfers();
  command_reset();
  status_bits();
  display_timing();
  gpu_setup();
  return (int)qv_finish();
}
