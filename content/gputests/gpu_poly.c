/* Polygons: flat and Gouraud-shaded triangles and quads, the fill rule on a
   shared edge, textured quads and triangles in 4-, 8- and 15-bit depth with
   CLUT lookups, transparent texels, colour modulation, the texture window,
   the four semi-transparency modes and dithering. Expected pixels are
   worked out from the documented rules: the right and bottom edges of a
   polygon are not drawn, a texel of 0x0000 is not drawn, modulation gives
   texel * colour / 128 clamped to 31, modes are B/2+F/2, B+F, B-F, B+F/4
   on 5-bit components, and the dither offsets come from the 4x4 table
   indexed by VRAM (x & 3, y & 3). */
#include "content/gputests/gpu_io.h"

static uint16_t want[1024];

static void flat_and_edges(void) {
  vram_fill(0, 0, 32, 16, 0);
  /* Flat quad from (4,4) to (8,8): pixels 4..7 in both directions. */
  gp0_cmd(0x280000F8u);
  gp0(XY(4, 4));
  gp0(XY(8, 4));
  gp0(XY(4, 8));
  gp0(XY(8, 8));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) want[y * 10 + x] = (x >= 4 && x < 8 && y >= 4 && y < 8) ? PIX(31, 0, 0) : 0;
  check_rect(0, 0, 10, 10, want);

  /* Two additive (B+F) triangles sharing a diagonal over an 8x8 square:
     each pixel is drawn by exactly one of them, the diagonal belonging to
     the triangle on its right. */
  gp0_cmd(0xE1000020u);
  gp0_cmd(0x220000F8u);
  gp0(XY(16, 0));
  gp0(XY(24, 0));
  gp0(XY(16, 8));
  gp0_cmd(0x2200F800u);
  gp0(XY(24, 0));
  gp0(XY(16, 8));
  gp0(XY(24, 8));
  gp0_cmd(0xE1000000u);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      want[y * 9 + x] = (x == 8 || y == 8) ? 0 : (x + y < 8) ? PIX(31, 0, 0) : PIX(0, 31, 0);
  check_rect(16, 0, 9, 9, want);

  /* A flat triangle: rows shrink by one pixel as the hypotenuse comes in. */
  gp0_cmd(0x20F80000u);
  gp0(XY(0, 10));
  gp0(XY(4, 10));
  gp0(XY(0, 14));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) want[y * 5 + x] = (x + y < 4) ? PIX(0, 0, 31) : 0;
  check_rect(0, 10, 5, 5, want);

  /* The same triangle with its vertices in the other winding order covers
     the same pixels. */
  gp0_cmd(0x20F80000u);
  gp0(XY(6, 10));
  gp0(XY(6, 14));
  gp0(XY(10, 10));
  check_rect(6, 10, 5, 5, want);

  /* Vertices left of the drawing area: only the part at x >= 0 is drawn,
     the pixels the hypotenuse leaves at x 0 and 1. */
  gp0_cmd(0xE3000000u | (10u << 10));
  gp0_cmd(0x2000F800u);
  gp0(XY(-2, 10));
  gp0(XY(2, 10));
  gp0(XY(-2, 14));
  gp0_cmd(0xE3000000u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) want[y * 5 + x] = 0;
  want[0] = want[1] = want[5] = PIX(0, 31, 0);
  /* the earlier blue triangle remains where the green one does not reach */
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      if (x + y < 4 && !want[y * 5 + x]) want[y * 5 + x] = PIX(0, 0, 31);
  check_rect(0, 10, 5, 5, want);
}

static void shading_and_dither(void) {
  vram_fill(32, 0, 32, 16, 0);
  /* Red rises 16 per pixel from left to right: 5-bit value 2x. Green rises
     from top to bottom by 32 per row: 4y. */
  gp0_cmd(0x38000000u);
  gp0(XY(32, 0));
  gp0(0x00000080u);
  gp0(XY(40, 0));
  gp0(0x00008000u);
  gp0(XY(32, 4));
  gp0(0x00008080u);
  gp0(XY(40, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) want[y * 8 + x] = PIX(2 * x, 4 * y, 0);
  check_rect(32, 0, 8, 4, want);

  /* A shaded triangle keeps its top-left vertex colour there. */
  gp0_cmd(0x30204060u);
  gp0(XY(44, 0));
  gp0(0x00000000u);
  gp0(XY(52, 0));
  gp0(0x00000000u);
  gp0(XY(44, 8));
  check_pixel(44, 0, PIX(0x60 >> 3, 0x40 >> 3, 0x20 >> 3));

  /* Dithering: a shaded quad of even 128 gives 15 where the table's offset
     is negative and 16 elsewhere; off, and for flat polygons, plain 16. */
  static const int8_t dither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  const uint32_t grey = 0x00808080u;
  for (int pass = 0; pass < 3; ++pass) {
    int dithered = pass == 0;
    gp0_cmd(dithered || pass == 2 ? 0xE1000200u : 0xE1000000u);
    int x0 = 48 + 4 * pass, y0 = 8;
    if (pass < 2) {
      gp0_cmd(0x38000000u | grey);
      gp0(XY(x0, y0));
      gp0(grey);
      gp0(XY(x0 + 4, y0));
      gp0(grey);
      gp0(XY(x0, y0 + 4));
      gp0(grey);
      gp0(XY(x0 + 4, y0 + 4));
    } else {
      gp0_cmd(0x28000000u | grey);
      gp0(XY(x0, y0));
      gp0(XY(x0 + 4, y0));
      gp0(XY(x0, y0 + 4));
      gp0(XY(x0 + 4, y0 + 4));
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        int v = dithered && dither[(y0 + y) & 3][(x0 + x) & 3] < 0 ? 15 : 16;
        want[y * 4 + x] = PIX(v, v, v);
      }
    check_rect(x0, y0, 4, 4, want);
  }
  gp0_cmd(0xE1000000u);
}

/* Texture pages: 4-bit at x 512, 8-bit at 576, 15-bit at 640 (all y 0);
   CLUTs at (512,256) for 16 entries and (512,257) for 256. */
static uint16_t clut4[16];
static uint16_t clut8[256];
static uint16_t tex15[16];

static void upload_textures(void) {
  for (int k = 0; k < 16; ++k) clut4[k] = PIX(k + 1, 15 - k, k);
  clut4[15] = 0; /* transparent */
  vram_write(512, 256, 16, 1, clut4);
  for (int k = 0; k < 256; ++k) clut8[k] = (uint16_t)(0x0400 | k);
  vram_write(512, 257, 256, 1, clut8);
  /* 4-bit 4x4: texel index u + 4v, four per halfword, lowest nibble first. */
  uint16_t t4[4];
  for (int v = 0; v < 4; ++v) {
    t4[v] = 0;
    for (int u = 0; u < 4; ++u) t4[v] |= (uint16_t)(((u + 4 * v) & 15) << (4 * u));
  }
  vram_write(512, 0, 1, 4, t4);
  /* 8-bit 4x4: texel index 16(u + 4v) + 3, two per halfword. */
  uint16_t t8[8];
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 2; ++h) {
      int u0 = 2 * h;
      t8[v * 2 + h] = (uint16_t)((16 * (u0 + 4 * v) + 3) | (16 * (u0 + 1 + 4 * v) + 3) << 8);
    }
  vram_write(576, 0, 2, 4, t8);
  /* 15-bit 4x4 direct colours; one carries the semi-transparency bit. */
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) tex15[v * 4 + u] = PIX(4 * u + 8, 6 * v + 2, 20 + u);
  tex15[5] |= 0x8000u;
  vram_write(640, 0, 4, 4, tex15);
}

static void textured_quad(uint32_t cmd, int x, int y, uint32_t clut, uint32_t tpage) {
  gp0_cmd(cmd);
  gp0(XY(x, y));
  gp0(clut << 16 | UV(0, 0));
  gp0(XY(x + 4, y));
  gp0(tpage << 16 | UV(4, 0));
  gp0(XY(x, y + 4));
  gp0(UV(0, 4));
  gp0(XY(x + 4, y + 4));
  gp0(UV(4, 4));
}

static void textures(void) {
  const uint16_t bg = PIX(0, 0, 31);
  vram_fill(64, 0, 64, 16, 0x00F80000u);
  upload_textures();

  /* 4-bit through the CLUT, raw; index 15 maps to 0x0000 and is not drawn. */
  textured_quad(0x2D000000u, 64, 0, CLUT(512, 256), TPAGE(512, 0, 0, 0));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) want[v * 4 + u] = (u + 4 * v == 15) ? bg : clut4[u + 4 * v];
  check_rect(64, 0, 4, 4, want);

  /* 8-bit through the 256-entry CLUT. */
  textured_quad(0x2D000000u, 72, 0, CLUT(512, 257), TPAGE(576, 0, 0, 1));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) want[v * 4 + u] = clut8[16 * (u + 4 * v) + 3];
  check_rect(72, 0, 4, 4, want);

  /* 15-bit direct: bit 15 of a texel reaches VRAM. */
  textured_quad(0x2D000000u, 80, 0, 0, TPAGE(640, 0, 0, 2));
  check_rect(80, 0, 4, 4, tex15);

  /* Modulated by 0x40: each component halves. By 0xC0: 1.5 times, clamped. */
  textured_quad(0x2C404040u, 88, 0, 0, TPAGE(640, 0, 0, 2));
  for (int i = 0; i < 16; ++i) {
    uint16_t t = tex15[i];
    want[i] = (uint16_t)((t & 0x8000u) | PIX((t & 31) >> 1, ((t >> 5) & 31) >> 1, ((t >> 10) & 31) >> 1));
  }
  check_rect(88, 0, 4, 4, want);
  textured_quad(0x2CC0C0C0u, 96, 0, 0, TPAGE(640, 0, 0, 2));
  for (int i = 0; i < 16; ++i) {
    uint16_t t = tex15[i];
    int c[3];
    for (int k = 0; k < 3; ++k) {
      int s = ((t >> (5 * k)) & 31) * 0xC0 / 128;
      c[k] = s > 31 ? 31 : s;
    }
    want[i] = (uint16_t)((t & 0x8000u) | PIX(c[0], c[1], c[2]));
  }
  check_rect(96, 0, 4, 4, want);

  /* Textured triangle (8-bit): the half of the square with u + v < 4. */
  gp0_cmd(0x25000000u);
  gp0(XY(104, 0));
  gp0(CLUT(512, 257) << 16 | UV(0, 0));
  gp0(XY(108, 0));
  gp0(TPAGE(576, 0, 0, 1) << 16 | UV(4, 0));
  gp0(XY(104, 4));
  gp0(UV(0, 4));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) want[v * 4 + u] = (u + v < 4) ? clut8[16 * (u + 4 * v) + 3] : bg;
  check_rect(104, 0, 4, 4, want);

  /* Gouraud-modulated textured quad with all vertices at 0x808080: the
     texels unchanged. */
  gp0_cmd(0x3C808080u);
  gp0(XY(112, 0));
  gp0(UV(0, 0));
  gp0(0x00808080u);
  gp0(XY(116, 0));
  gp0(TPAGE(640, 0, 0, 2) << 16 | UV(4, 0));
  gp0(0x00808080u);
  gp0(XY(112, 4));
  gp0(UV(0, 4));
  gp0(0x00808080u);
  gp0(XY(116, 4));
  gp0(UV(4, 4));
  check_rect(112, 0, 4, 4, tex15);

  /* Scaled: 4x4 texels over an 8x8 quad repeat each texel twice in both
     directions; 4x4 texels of an 8x8 area over a 4x4 quad take every
     second one. */
  gp0_cmd(0x2D000000u);
  gp0(XY(120, 0));
  gp0(UV(0, 0));
  gp0(XY(128, 0));
  gp0(TPAGE(640, 0, 0, 2) << 16 | UV(4, 0));
  gp0(XY(120, 8));
  gp0(UV(0, 4));
  gp0(XY(128, 8));
  gp0(UV(4, 4));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) want[y * 8 + x] = tex15[(y / 2) * 4 + x / 2];
  check_rect(120, 0, 8, 8, want);
  uint16_t big[64];
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) big[v * 8 + u] = (uint16_t)(0x0800 + 8 * v + u);
  vram_write(648, 0, 8, 8, big);
  gp0_cmd(0x2D000000u);
  gp0(XY(120, 8));
  gp0(UV(8, 0));
  gp0(XY(124, 8));
  gp0(TPAGE(640, 0, 0, 2) << 16 | UV(16, 0));
  gp0(XY(120, 12));
  gp0(UV(8, 8));
  gp0(XY(124, 12));
  gp0(UV(16, 8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) want[y * 4 + x] = big[(2 * y) * 8 + 2 * x];
  check_rect(120, 8, 4, 4, want);

  /* Texture window on a 16x1 15-bit strip at (704,0): mask 1 (8 texels)
     with offset 0 repeats texels 0-7, with offset 1 texels 8-15. */
  uint16_t strip[16];
  for (int u = 0; u < 16; ++u) strip[u] = (uint16_t)(0x0100 + u);
  vram_write(704, 0, 16, 1, strip);
  gp0_cmd(0xE100010Bu); /* texture page (704, 0), 15-bit */
  for (int offset = 0; offset < 2; ++offset) {
    gp0_cmd(0xE2000001u | (uint32_t)offset << 10);
    gp0_cmd(0x65000000u); /* raw textured rectangle */
    gp0(XY(64, 8 + offset));
    gp0(UV(0, 0));
    gp0(XY(16, 1));
    for (int u = 0; u < 16; ++u) want[u] = strip[(u & 7) | (offset ? 8 : 0)];
    check_rect(64, 8 + offset, 16, 1, want);
  }
  gp0_cmd(0xE2000000u);
  gp0_cmd(0xE1000000u);
}

static void semi_transparency(void) {
  /* Background B = (20, 10, 30), front F = (8, 16, 4). */
  static const uint16_t results[4] = {PIX(14, 13, 17), PIX(28, 26, 31), PIX(12, 0, 26), PIX(22, 14, 31)};
  const uint16_t back = PIX(20, 10, 30);
  uint16_t row[16];
  for (int i = 0; i < 16; ++i) row[i] = back;
  for (int y = 16; y < 24; ++y) vram_write(0, y, 16, 1, row);
  for (int mode = 0; mode < 4; ++mode) {
    /* Flat semi-transparent quad: mode from the drawing texture page. */
    gp0_cmd(0xE1000000u | (uint32_t)mode << 5);
    gp0_cmd(0x2A000000u | RGB5(8, 16, 4));
    gp0(XY(4 * mode, 16));
    gp0(XY(4 * mode + 2, 16));
    gp0(XY(4 * mode, 17));
    gp0(XY(4 * mode + 2, 17));
    /* Textured semi-transparent quad: mode from its own page attribute,
       only texels with bit 15 blend. The 15-bit texel (1,1) has it. */
    gp0_cmd(0xE1000000u);
    gp0_cmd(0x2F000000u);
    gp0(XY(4 * mode, 18));
    gp0(UV(1, 1));
    gp0(XY(4 * mode + 2, 18));
    gp0(TPAGE(640, 0, mode, 2) << 16 | UV(3, 1));
    gp0(XY(4 * mode, 20));
    gp0(UV(1, 3));
    gp0(XY(4 * mode + 2, 20));
    gp0(UV(3, 3));
  }
  uint16_t tex_blend[4];
  {
    /* texel (1,1) = (12, 8, 21) | 0x8000: blended with B per mode, result
       keeps bit 15. */
    int f[3] = {12, 8, 21}, b[3] = {20, 10, 30};
    for (int mode = 0; mode < 4; ++mode) {
      int c[3];
      for (int k = 0; k < 3; ++k) {
        int v = mode == 0 ? b[k] / 2 + f[k] / 2 : mode == 1 ? b[k] + f[k] : mode == 2 ? b[k] - f[k] : b[k] + f[k] / 4;
        c[k] = v < 0 ? 0 : v > 31 ? 31 : v;
      }
      tex_blend[mode] = (uint16_t)(0x8000u | PIX(c[0], c[1], c[2]));
    }
  }
  for (int mode = 0; mode < 4; ++mode) {
    want[0] = results[mode];
    want[1] = results[mode];
    want[2] = back;
    check_rect(4 * mode, 16, 3, 1, want);
    want[0] = tex_blend[mode];
    want[1] = tex15[6];         /* texel (2,1): opaque, drawn as it is */
    want[2] = tex15[9];         /* texel (1,2) on the second row */
    check_rect(4 * mode, 18, 2, 1, want);
    check_pixel(4 * mode, 19, want[2]);
  }
}

/* Texture corner cases: a polygon's page attribute reaches GPUSTAT, a
   texel of 0x8000 is drawn (only 0x0000 is transparent), a page and CLUT in
   the lower half of VRAM, the texture window on v, u wrapping at 256,
   dithering of modulated but not of raw texels, oversized polygons. */
static void texture_corners(void) {
  const uint16_t bg = PIX(0, 0, 31);
  vram_fill(128, 0, 64, 48, 0x00F80000u);
  vram_fill(0, 40, 16, 8, 0);
  textured_quad(0x2D000000u, 128, 0, 0, TPAGE(640, 0, 2, 2));
  qv_check(gpustat() & 0x1FFu, TPAGE(640, 0, 2, 2));

  static const uint16_t black_pair[2] = {0x8000u, 0x0000u};
  vram_write(960, 0, 2, 1, black_pair);
  gp0_cmd(0xE100010Fu); /* page (960,0), 15-bit */
  gp0_cmd(0x65000000u);
  gp0(XY(136, 0));
  gp0(UV(0, 0));
  gp0(XY(2, 1));
  static const uint16_t black_want[2] = {0x8000u, PIX(0, 0, 31)};
  check_rect(136, 0, 2, 1, black_want);

  /* 4-bit page (896,256) with its CLUT at (528,258). */
  static const uint16_t clut[16] = {PIX(1, 1, 1), PIX(2, 0, 0), PIX(0, 2, 0), PIX(0, 0, 2), PIX(3, 3, 0),
                                    PIX(0, 3, 3), PIX(3, 0, 3), PIX(4, 4, 4), PIX(5, 0, 0), PIX(0, 5, 0),
                                    PIX(0, 0, 5), PIX(6, 6, 0), PIX(0, 6, 6), PIX(6, 0, 6), PIX(7, 7, 7),
                                    PIX(8, 8, 8)};
  vram_write(528, 258, 16, 1, clut);
  static const uint16_t texels[2] = {0xFEDC, 0xBA98}; /* u 0..7 -> 12,13,14,15,8,9,10,11 */
  vram_write(896, 256, 2, 1, texels);
  gp0_cmd(0x2D000000u);
  gp0(XY(140, 0));
  gp0(CLUT(528, 258) << 16 | UV(0, 0));
  gp0(XY(148, 0));
  gp0(TPAGE(896, 256, 0, 0) << 16 | UV(8, 0));
  gp0(XY(140, 1));
  gp0(UV(0, 1));
  gp0(XY(148, 1));
  gp0(UV(8, 1));
  static const uint8_t index_of[8] = {12, 13, 14, 15, 8, 9, 10, 11};
  uint16_t row[8];
  for (int u = 0; u < 8; ++u) row[u] = clut[index_of[u]];
  check_rect(140, 0, 8, 1, row);

  /* Window on v: mask 1, offset 1 -> rows 8..15 of a 1x16 column. */
  uint16_t column[16];
  for (int v = 0; v < 16; ++v) column[v] = (uint16_t)(0x0300 + v);
  vram_write(720, 0, 1, 16, column);
  gp0_cmd(0xE100010Bu); /* page (704,0), 15-bit */
  gp0_cmd(0xE2000000u | 1u << 5 | 1u << 15);
  gp0_cmd(0x65000000u);
  gp0(XY(150, 0));
  gp0(UV(16, 0));
  gp0(XY(1, 16));
  gp0_cmd(0xE2000000u);
  uint16_t window_col[16];
  for (int v = 0; v < 16; ++v) window_col[v] = column[(v & 7) | 8];
  check_rect(150, 0, 1, 16, window_col);

  /* u 254, 255 then 0, 1 of the same page. */
  static const uint16_t far_pair[2] = {0x0A0A, 0x0B0B}, near_pair[2] = {0x0C0C, 0x0D0D};
  vram_write(958, 20, 2, 1, far_pair);
  vram_write(704, 20, 2, 1, near_pair);
  gp0_cmd(0x65000000u);
  gp0(XY(152, 0));
  gp0(UV(254, 20));
  gp0(XY(4, 1));
  static const uint16_t wrapped[4] = {0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D};
  check_rect(152, 0, 4, 1, wrapped);

  /* Dithering on: raw texels stay as they are, modulated ones (by 0x80,
     neutral) take the offset: t - 1 where it is negative. */
  gp0_cmd(0xE1000200u);
  textured_quad(0x2D000000u, 160, 4, 0, TPAGE(640, 0, 0, 2));
  check_rect(160, 4, 4, 4, tex15);
  textured_quad(0x2C808080u, 164, 4, 0, TPAGE(640, 0, 0, 2));
  static const int8_t dither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      uint16_t t = tex15[v * 4 + u];
      int d = dither[(4 + v) & 3][(164 + u) & 3];
      int c[3];
      for (int k = 0; k < 3; ++k) {
        int s = 8 * ((t >> (5 * k)) & 31) + d;
        c[k] = (s < 0 ? 0 : s > 255 ? 255 : s) >> 3;
      }
      want[v * 4 + u] = (uint16_t)((t & 0x8000u) | PIX(c[0], c[1], c[2]));
    }
  check_rect(164, 4, 4, 4, want);
  gp0_cmd(0xE1000000u);

  /* Polygons wider than 1023 or taller than 511 are not drawn; 1023 wide is. */
  gp0_cmd(0x200000F8u);
  gp0(XY(0, 40));
  gp0(XY(1024, 40));
  gp0(XY(0, 44));
  gp0_cmd(0x200000F8u);
  gp0(XY(170, 0));
  gp0(XY(172, 0));
  gp0(XY(170, 512));
  check_pixel(1, 41, 0);
  check_pixel(170, 2, bg);
  gp0_cmd(0x200000F8u);
  gp0(XY(0, 46));
  gp0(XY(1023, 46));
  gp0(XY(0, 48));
  check_pixel(0, 46, PIX(31, 0, 0));
  check_pixel(1, 41, 0);
}

/* Textured triangles in each depth, flat (raw) and Gouraud-shaded with the
   neutral 0x808080 at every vertex: both give the texels of the half of the
   square with u + v < 4. */
static void textured_triangles(void) {
  const uint16_t bg = PIX(0, 0, 31);
  vram_fill(192, 0, 32, 8, 0x00F80000u);
  static const uint32_t cluts[3] = {CLUT(512, 256), CLUT(512, 257), 0};
  static const uint32_t pages[3] = {TPAGE(512, 0, 0, 0), TPAGE(576, 0, 0, 1), TPAGE(640, 0, 0, 2)};
  for (int depth = 0; depth < 3; ++depth)
    for (int shaded = 0; shaded < 2; ++shaded) {
      int x = 192 + 8 * depth + 4 * shaded, y = 0;
      if (shaded) {
        gp0_cmd(0x34808080u);
        gp0(XY(x, y));
        gp0(cluts[depth] << 16 | UV(0, 0));
        gp0(0x00808080u);
        gp0(XY(x + 4, y));
        gp0(pages[depth] << 16 | UV(4, 0));
        gp0(0x00808080u);
        gp0(XY(x, y + 4));
        gp0(UV(0, 4));
      } else {
        gp0_cmd(0x25000000u);
        gp0(XY(x, y));
        gp0(cluts[depth] << 16 | UV(0, 0));
        gp0(XY(x + 4, y));
        gp0(pages[depth] << 16 | UV(4, 0));
        gp0(XY(x, y + 4));
        gp0(UV(0, 4));
      }
      for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) {
          uint16_t t = depth == 0 ? clut4[u + 4 * v] : depth == 1 ? clut8[16 * (u + 4 * v) + 3] : tex15[v * 4 + u];
          want[v * 4 + u] = (u + v < 4 && t != 0) ? t : bg;
        }
      check_rect(x, y, 4, 4, want);
    }
}

/* Semi-transparency on shaded polygons and textured rectangles. */
static void semi_more(void) {
  const uint16_t back = PIX(20, 10, 30);
  uint16_t row[4] = {back, back, back, back};
  vram_write(176, 0, 4, 1, row);
  vram_write(176, 1, 4, 1, row);
  gp0_cmd(0xE1000020u); /* mode 1 */
  gp0_cmd(0x3A000000u | RGB5(8, 16, 4));
  gp0(XY(176, 0));
  gp0(RGB5(8, 16, 4));
  gp0(XY(178, 0));
  gp0(RGB5(8, 16, 4));
  gp0(XY(176, 1));
  gp0(RGB5(8, 16, 4));
  gp0(XY(178, 1));
  static const uint16_t sum[3] = {PIX(28, 26, 31), PIX(28, 26, 31), PIX(20, 10, 30)};
  check_rect(176, 0, 3, 1, sum);
  /* A 4x4 additive quad: the diagonal its two triangles share is drawn
     once, so every pixel is B + F. A triangle of three points on one line
     draws nothing. */
  uint16_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = back;
  vram_write(184, 0, 4, 4, block);
  gp0_cmd(0xE1000020u);
  gp0_cmd(0x2A000000u | RGB5(8, 16, 4));
  gp0(XY(184, 0));
  gp0(XY(188, 0));
  gp0(XY(184, 4));
  gp0(XY(188, 4));
  gp0_cmd(0x22000000u | RGB5(8, 16, 4));
  gp0(XY(184, 3));
  gp0(XY(186, 3));
  gp0(XY(188, 3));
  gp0_cmd(0xE1000000u);
  for (int i = 0; i < 16; ++i) block[i] = PIX(28, 26, 31);
  check_rect(184, 0, 4, 4, block);

  /* Raw textured rectangle in mode 2 (B-F) from page (640,0): texel (1,1)
     has bit 15 and blends, texel (2,1) does not. */
  gp0_cmd(0xE100014Au); /* page (640,0), mode 2, 15-bit */
  gp0_cmd(0x67000000u);
  gp0(XY(176, 1));
  gp0(UV(1, 1));
  gp0(XY(2, 1));
  gp0_cmd(0xE1000000u);
  /* texel (1,1) = (12, 8, 21): B - F = (8, 2, 9) */
  uint16_t sub[3] = {(uint16_t)(0x8000u | PIX(8, 2, 9)), tex15[6], back};
  check_rect(176, 1, 3, 1, sub);
}

int main(void) {
  qv_begin("gpu_poly", QV_FOURCC('G', 'P', 'L', 'Y'), 5 + 5 + 11 + 12 + 11 + 3 + 6);
  gpu_setup();
  flat_and_edges();
  shading_and_dither();
  textures();
  semi_transparency();
  texture_corners();
  semi_more();
  textured_triangles();
  gpu_setup();
  return (int)qv_finish();
}
