/* Lines, poly-lines, rectangles and sprites of every size command, the
   drawing area, the drawing offset and the mask bit. Lines draw both end
   points; poly-lines run until a word of the form 5xxx5xxxh; rectangles
   cover exactly width x height pixels from their corner and are never
   dithered; the drawing area is inclusive on all four sides; the offset is
   added to every vertex; mask "set" forces bit 15 on drawn pixels and mask
   "check" skips pixels that already have it. */
#include "content/gputests/gpu_io.h"

static uint16_t want[1024];

static void clear_want(int n, uint16_t v) {
  for (int i = 0; i < n; ++i) want[i] = v;
}

static void lines(void) {
  const uint16_t c = PIX(31, 31, 0);
  vram_fill(0, 64, 64, 32, 0);
  /* Horizontal, forwards and backwards: six pixels each. */
  gp0_cmd(0x40000000u | RGB5(31, 31, 0));
  gp0(XY(0, 64));
  gp0(XY(5, 64));
  gp0_cmd(0x40000000u | RGB5(31, 31, 0));
  gp0(XY(5, 66));
  gp0(XY(0, 66));
  clear_want(8 * 3, 0);
  for (int x = 0; x < 6; ++x) want[x] = want[16 + x] = c;
  check_rect(0, 64, 8, 3, want);
  /* Vertical and diagonal. */
  gp0_cmd(0x40000000u | RGB5(31, 31, 0));
  gp0(XY(10, 64));
  gp0(XY(10, 67));
  gp0_cmd(0x40000000u | RGB5(31, 31, 0));
  gp0(XY(12, 64));
  gp0(XY(15, 67));
  clear_want(6 * 5, 0);
  for (int y = 0; y < 4; ++y) {
    want[y * 6] = c;
    want[y * 6 + 2 + y] = c;
  }
  check_rect(10, 64, 6, 5, want);

  /* A line whose two ends are the same point is one pixel. */
  gp0_cmd(0x40000000u | RGB5(31, 31, 0));
  gp0(XY(17, 65));
  gp0(XY(17, 65));
  clear_want(9, 0);
  want[4] = c;
  check_rect(16, 64, 3, 3, want);

  /* Poly-line: (20,64) -> (23,64) -> (23,67), ended by 55555555h. */
  gp0_cmd(0x4800F800u);
  gp0(XY(20, 64));
  gp0(XY(23, 64));
  gp0(XY(23, 67));
  gp0(0x55555555u);
  /* The next word is a command again: a dot. */
  gp0_cmd(0x680000F8u);
  gp0(XY(26, 64));
  clear_want(8 * 5, 0);
  for (int x = 0; x < 4; ++x) want[x] = PIX(0, 31, 0);
  for (int y = 0; y < 4; ++y) want[y * 8 + 3] = PIX(0, 31, 0);
  want[6] = PIX(31, 0, 0);
  check_rect(20, 64, 8, 5, want);

  /* Shaded line from red 0 to red 248 over five pixels: 0, 62, 124, 186,
     248 -> 0, 7, 15, 23, 31 (dithering off). */
  gp0_cmd(0x50000000u);
  gp0(XY(0, 70));
  gp0(0x000000F8u);
  gp0(XY(4, 70));
  static const uint16_t ramp[5] = {PIX(0, 0, 0), PIX(7, 0, 0), PIX(15, 0, 0), PIX(23, 0, 0), PIX(31, 0, 0)};
  check_rect(0, 70, 5, 1, ramp);

  /* Shaded poly-line: each vertex keeps its own colour. */
  gp0_cmd(0x580000F8u);
  gp0(XY(8, 72));
  gp0(0x0000F800u);
  gp0(XY(12, 72));
  gp0(0x00F80000u);
  gp0(XY(12, 76));
  gp0(0x50005000u);
  check_pixel(8, 72, PIX(31, 0, 0));
  check_pixel(12, 72, PIX(0, 31, 0));
  check_pixel(12, 76, PIX(0, 0, 31));

  /* Semi-transparent line, additive over a grey background. */
  uint16_t grey[4] = {PIX(10, 10, 10), PIX(10, 10, 10), PIX(10, 10, 10), PIX(10, 10, 10)};
  vram_write(0, 80, 4, 1, grey);
  gp0_cmd(0xE1000020u);
  gp0_cmd(0x42000000u | RGB5(4, 8, 30));
  gp0(XY(0, 80));
  gp0(XY(2, 80));
  gp0_cmd(0xE1000000u);
  static const uint16_t added[4] = {PIX(14, 18, 31), PIX(14, 18, 31), PIX(14, 18, 31), PIX(10, 10, 10)};
  check_rect(0, 80, 4, 1, added);
}

static void rectangles(void) {
  vram_fill(64, 64, 64, 32, 0);
  const uint16_t r = PIX(31, 0, 0), g = PIX(0, 31, 0), b = PIX(0, 0, 31), w = PIX(31, 31, 31);
  /* Variable size 3x2, dot, 8x8, 16x16. */
  gp0_cmd(0x600000F8u);
  gp0(XY(64, 64));
  gp0(XY(3, 2));
  gp0_cmd(0x6800F800u);
  gp0(XY(68, 64));
  gp0_cmd(0x70F80000u);
  gp0(XY(70, 64));
  gp0_cmd(0x78FFFFFFu);
  gp0(XY(80, 64));
  clear_want(34 * 18, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) want[y * 34 + x] = r;
  want[4] = g;
  for (int y = 0; y < 8; ++y)
    for (int x = 6; x < 14; ++x) want[y * 34 + x] = b;
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) want[y * 34 + x] = w;
  check_rect(64, 64, 34, 18, want);

  /* Sprites from a 15-bit texture at (768,0): texel (u,v) = 0x0200 + 16v + u,
     with (0,0) holding 0x0000, which is not drawn. */
  static uint16_t tex[16 * 16];
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) tex[v * 16 + u] = (uint16_t)(0x0200 + 16 * v + u);
  tex[0] = 0;
  vram_write(768, 0, 16, 16, tex);
  gp0_cmd(0xE100030Cu); /* page (768,0), 15-bit, dithering on: rectangles ignore it */
  gp0_cmd(0x6D000000u); /* 1x1 raw */
  gp0(XY(64, 84));
  gp0(UV(3, 2));
  gp0_cmd(0x75000000u); /* 8x8 raw */
  gp0(XY(66, 84));
  gp0(UV(0, 0));
  gp0_cmd(0x7D000000u); /* 16x16 raw */
  gp0(XY(80, 84));
  gp0(UV(0, 0));
  gp0_cmd(0x64404040u); /* variable, modulated by half */
  gp0(XY(100, 84));
  gp0(UV(4, 1));
  gp0(XY(3, 2));
  gp0_cmd(0xE1000000u);
  check_pixel(64, 84, tex[2 * 16 + 3]);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) want[v * 8 + u] = (u | v) ? tex[v * 16 + u] : 0;
  check_rect(66, 84, 8, 8, want);
  for (int i = 0; i < 256; ++i) want[i] = i ? tex[i] : 0;
  check_rect(80, 84, 16, 16, want);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint16_t t = tex[(1 + y) * 16 + 4 + x];
      want[y * 3 + x] = PIX((t & 31) >> 1, ((t >> 5) & 31) >> 1, ((t >> 10) & 31) >> 1);
    }
  check_rect(100, 84, 3, 2, want);

  /* A sprite cut at x 0 by the drawing area starts with the texels the cut
     skipped past: from (-2, 86) with u 0, x 0 shows texel 2. */
  gp0_cmd(0xE100010Cu);
  gp0_cmd(0x65000000u);
  gp0(XY(-2, 86));
  gp0(UV(0, 5));
  gp0(XY(4, 1));
  gp0_cmd(0xE1000000u);
  static const uint16_t cut[3] = {0x0252, 0x0253, 0};
  check_rect(0, 86, 3, 1, cut);

  /* A 4-bit sprite through a CLUT: page (832,0), CLUT at (832,256). */
  static const uint16_t clut[16] = {0, PIX(1, 0, 0), PIX(2, 0, 0), PIX(3, 0, 0), PIX(4, 0, 0), PIX(5, 0, 0),
                                    PIX(6, 0, 0), PIX(7, 0, 0), PIX(8, 0, 0), PIX(9, 0, 0), PIX(10, 0, 0),
                                    PIX(11, 0, 0), PIX(12, 0, 0), PIX(13, 0, 0), PIX(14, 0, 0), PIX(15, 0, 0)};
  vram_write(832, 256, 16, 1, clut);
  static const uint16_t t4[2] = {0x4321, 0x8765}; /* texels 1..8 on row 0 */
  vram_write(832, 0, 2, 1, t4);
  gp0_cmd(0xE100000Du);
  gp0_cmd(0x65000000u);
  gp0(XY(104, 84));
  gp0(CLUT(832, 256) << 16 | UV(2, 0));
  gp0(XY(5, 1));
  gp0_cmd(0xE1000000u);
  static const uint16_t row4[5] = {PIX(3, 0, 0), PIX(4, 0, 0), PIX(5, 0, 0), PIX(6, 0, 0), PIX(7, 0, 0)};
  check_rect(104, 84, 5, 1, row4);
}

static void area_offset_mask(void) {
  vram_fill(128, 64, 48, 48, 0);
  /* Drawing area (132,66)-(135,68): a quad over (128..143, 64..79) draws
     only inside it. */
  gp0_cmd(0xE3000000u | (66u << 10) | 132u);
  gp0_cmd(0xE4000000u | (68u << 10) | 135u);
  gp0_cmd(0x280000F8u);
  gp0(XY(128, 64));
  gp0(XY(144, 64));
  gp0(XY(128, 80));
  gp0(XY(144, 80));
  gp0_cmd(0xE3000000u);
  gp0_cmd(0xE4000000u | (511u << 10) | 1023u);
  clear_want(10 * 6, 0);
  for (int y = 2; y <= 4; ++y)
    for (int x = 4; x <= 7; ++x) want[y * 10 + x] = PIX(31, 0, 0);
  check_rect(128, 64, 10, 6, want);

  /* Offset (150, 70) and (-3 at 11 bits): a dot, a rectangle and a
     triangle land shifted. */
  gp0_cmd(0xE5000000u | (70u << 11) | 150u);
  gp0_cmd(0x6800F800u);
  gp0(XY(0, 0));
  gp0_cmd(0x6000F800u);
  gp0(XY(2, 0));
  gp0(XY(2, 2));
  gp0_cmd(0xE5000000u | (80u << 11) | (0x800u - 3u));
  gp0_cmd(0x2000F800u);
  gp0(XY(153, 0));
  gp0(XY(155, 0));
  gp0(XY(153, 2));
  gp0_cmd(0xE5000000u);
  clear_want(6 * 12, 0);
  want[0] = PIX(0, 31, 0);
  want[2] = want[3] = want[6 + 2] = want[6 + 3] = PIX(0, 31, 0);
  /* the triangle at (150,80): two pixels on its first row, one on its second */
  want[10 * 6] = want[10 * 6 + 1] = want[11 * 6] = PIX(0, 31, 0);
  check_rect(150, 70, 6, 12, want);

  /* Mask set: drawn pixels carry bit 15. */
  gp0_cmd(0xE6000001u);
  gp0_cmd(0x60F80000u);
  gp0(XY(160, 90));
  gp0(XY(4, 1));
  gp0_cmd(0xE6000000u);
  clear_want(4, 0x8000u | PIX(0, 0, 31));
  check_rect(160, 90, 4, 1, want);
  /* Mask check: a red rectangle over the row leaves the masked pixels; an
     opaque textured pixel keeps its texel's bit 15 when drawn. */
  static const uint16_t marked[2] = {0x8000u | PIX(3, 3, 3), PIX(5, 5, 5)};
  vram_write(164, 90, 2, 1, marked);
  gp0_cmd(0xE6000002u);
  gp0_cmd(0x600000F8u);
  gp0(XY(160, 90));
  gp0(XY(8, 1));
  gp0_cmd(0xE6000000u);
  static const uint16_t after[8] = {0x8000u | PIX(0, 0, 31), 0x8000u | PIX(0, 0, 31), 0x8000u | PIX(0, 0, 31),
                                    0x8000u | PIX(0, 0, 31), 0x8000u | PIX(3, 3, 3), PIX(31, 0, 0),
                                    PIX(31, 0, 0), PIX(31, 0, 0)};
  check_rect(160, 90, 8, 1, after);
  /* Both: set and check at once on a shaded quad. */
  gp0_cmd(0xE6000003u);
  gp0_cmd(0x38000000u | 0x0000F800u);
  gp0(XY(160, 90));
  gp0(0x0000F800u);
  gp0(XY(170, 90));
  gp0(0x0000F800u);
  gp0(XY(160, 91));
  gp0(0x0000F800u);
  gp0(XY(170, 91));
  gp0_cmd(0xE6000000u);
  static const uint16_t both[10] = {0x8000u | PIX(0, 0, 31), 0x8000u | PIX(0, 0, 31), 0x8000u | PIX(0, 0, 31),
                                    0x8000u | PIX(0, 0, 31), 0x8000u | PIX(3, 3, 3), 0x8000u | PIX(0, 31, 0),
                                    0x8000u | PIX(0, 31, 0), 0x8000u | PIX(0, 31, 0), 0x8000u | PIX(0, 31, 0),
                                    0x8000u | PIX(0, 31, 0)};
  check_rect(160, 90, 10, 1, both);

  /* Mask set on a raw textured rectangle: texels without bit 15 get it. */
  gp0_cmd(0xE100010Cu); /* page (768,0), 15-bit */
  gp0_cmd(0xE6000001u);
  gp0_cmd(0x65000000u);
  gp0(XY(180, 90));
  gp0(UV(1, 0));
  gp0(XY(2, 1));
  gp0_cmd(0xE6000000u);
  gp0_cmd(0xE1000000u);
  static const uint16_t tex_masked[2] = {0x8201u, 0x8202u};
  check_rect(180, 90, 2, 1, tex_masked);
  /* Mask check also stops blending: an additive rectangle leaves the
     masked pixel alone and adds onto the other. */
  static const uint16_t pair[2] = {0x8000u | PIX(10, 10, 10), PIX(10, 10, 10)};
  vram_write(184, 90, 2, 1, pair);
  gp0_cmd(0xE1000020u);
  gp0_cmd(0xE6000002u);
  gp0_cmd(0x62000000u | RGB5(4, 4, 4));
  gp0(XY(184, 90));
  gp0(XY(2, 1));
  gp0_cmd(0xE6000000u);
  gp0_cmd(0xE1000000u);
  static const uint16_t pair_after[2] = {0x8000u | PIX(10, 10, 10), PIX(14, 14, 14)};
  check_rect(184, 90, 2, 1, pair_after);
}

/* A poly-line longer than any fixed packet, lines too long to draw, and a
   rectangle cut by the drawing area after the offset moved it. */
static void long_and_clipped(void) {
  vram_fill(192, 64, 48, 32, 0);
  /* Zig-zag of 21 vertices: (192 + 2i, 64 + 4 * (i & 1)). */
  gp0_cmd(0x4800F800u);
  for (int i = 0; i < 21; ++i) gp0(XY(192 + 2 * i, 64 + 4 * (i & 1)));
  gp0(0x55555555u);
  gp0_cmd(0x680000F8u);
  gp0(XY(192, 80));
  uint32_t on = 0;
  for (int i = 0; i < 21; ++i) on += vram_pixel(192 + 2 * i, 64 + 4 * (i & 1)) == PIX(0, 31, 0);
  qv_check(on, 21);
  check_pixel(193, 66, PIX(0, 31, 0)); /* midway on the first segment */
  check_pixel(192, 80, PIX(31, 0, 0));

  /* 1024 wide or 512 tall: not drawn. */
  gp0_cmd(0x400000F8u);
  gp0(XY(0, 90));
  gp0(XY(1024, 90));
  gp0_cmd(0x400000F8u);
  gp0(XY(236, 0));
  gp0(XY(236, 512));
  check_pixel(1, 90, 0);
  check_pixel(236, 70, 0);

  /* Offset (2, 2), area (200,84)-(203,86): an 8x8 rectangle at (196,80)
     moves to (198,82) and keeps (200..203, 84..86). */
  gp0_cmd(0xE5000000u | (2u << 11) | 2u);
  gp0_cmd(0xE3000000u | (84u << 10) | 200u);
  gp0_cmd(0xE4000000u | (86u << 10) | 203u);
  gp0_cmd(0x70F80000u);
  gp0(XY(196, 80));
  gp0_cmd(0xE5000000u);
  gp0_cmd(0xE3000000u);
  gp0_cmd(0xE4000000u | (511u << 10) | 1023u);
  clear_want(10 * 8, 0);
  for (int y = 2; y <= 4; ++y)
    for (int x = 2; x <= 5; ++x) want[y * 10 + x] = PIX(0, 0, 31);
  check_rect(198, 82, 10, 8, want);
}

int main(void) {
  qv_begin("gpu_prims", QV_FOURCC('G', 'P', 'R', 'M'), 9 + 7 + 7 + 6);
  gpu_setup();
  lines();
  rectangles();
  area_offset_mask();
  long_and_clipped();
  gpu_setup();
  return (int)qv_finish();
}
