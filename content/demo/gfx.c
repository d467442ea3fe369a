/* Graphics: two 320x240 buffers in video memory (y = 0 and y = 240), each
   frame built as an ordering table of GP0 packets that DMA channel 6 clears
   and DMA channel 2 sends as a linked list; the text font; uploads. */
#include "demo.h"

#define PKT_WORDS 20000
#define FONT_X 960 /* 4-bit font texture, 128x54 texels */
/* Rows between the tops of two rows of cells: an 8-row cell and one blank
   row. A glyph quad scaled up samples one row past its cell on its last
   pixel row (its texture coordinates end at the next cell's top); the blank
   row keeps the cell below out of the picture. */
#define FONT_PITCH 9
#define CLUT_X 0
#define CLUT_Y 480

/* 2 KiB aligned: the zeroed data then starts where the executable's padded
   image ends, so nothing written at run time shares a block with code. */
static uint32_t ot[2][OT_LEN] __attribute__((aligned(2048)));
static uint32_t pkt[2][PKT_WORDS];
static uint32_t pkt_used;
static uint32_t cur;        /* buffer being built */
static int32_t shown = -1;  /* buffer drawn last, shown at the next VBlank */
static uint32_t frame_sum = 0x811C9DC5u, frames, polys, polys_last, polys_max;
static uint32_t display_raw;
uint32_t gfx_vblank_event;

static void gp0(uint32_t w) {
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = w;
}

static void wait_dma(uint32_t chcr) {
  for (uint32_t i = 0; i < 2000000u && (QV_IO32(chcr) & 0x01000000u); ++i) {
  }
}

static uint32_t pack_xy(int32_t x, int32_t y) { return ((uint32_t)x & 0xFFFFu) | (uint32_t)y << 16; }

/* 5x7 glyphs, five bits a row (bit 4 leftmost). */
static const struct {
  char c;
  uint8_t rows[7];
} glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}}, {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
};

/* The font as 4-bit texels: 1 = the glyph, 2 = its shadow one pixel down
   and right, 0 = transparent. Character c sits at cell (c - 32) of a
   16-wide grid of 8x8 cells, FONT_PITCH rows apart. */
static uint16_t font_pixels[6 * FONT_PITCH * 32];

static void font_build(void) {
  uint8_t cell[8][8];
  for (uint32_t g = 0; g < sizeof glyphs / sizeof glyphs[0]; ++g) {
    memset(cell, 0, sizeof cell);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 5; ++x)
        if (glyphs[g].rows[y] & (0x10 >> x)) cell[y][x + 1] = 1;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x)
        if (cell[y][x] == 1 && !cell[y + 1][x + 1]) cell[y + 1][x + 1] = 2;
    uint32_t index = (uint32_t)(glyphs[g].c - 32);
    uint32_t ox = (index & 15) * 8, oy = (index >> 4) * FONT_PITCH;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint32_t tx = ox + (uint32_t)x, ty = oy + (uint32_t)y;
        uint16_t* w = &font_pixels[ty * 32 + tx / 4];
        *w = (uint16_t)(*w | (uint16_t)(cell[y][x] << ((tx & 3) * 4)));
      }
  }
}

void gfx_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels) {
  wait_dma(D2_CHCR);
  gp0(0x01000000u); /* clear the texture cache */
  gp0(0xA0000000u);
  gp0(pack_xy((int32_t)x, (int32_t)y));
  gp0(pack_xy((int32_t)w, (int32_t)h));
  uint32_t n = w * h;
  for (uint32_t i = 0; i + 1 < n; i += 2) gp0((uint32_t)pixels[i] | (uint32_t)pixels[i + 1] << 16);
  if (n & 1) gp0(pixels[n - 1]);
}

void gfx_upload_dma(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t* words) {
  wait_dma(D2_CHCR);
  gp0(0x01000000u);
  gp0(0xA0000000u);
  gp0(pack_xy((int32_t)x, (int32_t)y));
  gp0(pack_xy((int32_t)w, (int32_t)h));
  /* Blocks of 16 words: the picture must hold a multiple of 32 pixels. */
  QV_IO32(D2_MADR) = (uint32_t)words;
  QV_IO32(D2_BCR) = 16u | (w * h / 32u) << 16;
  QV_IO32(D2_CHCR) = 0x01000201u;
  wait_dma(D2_CHCR);
}

void gfx_fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rgb) {
  wait_dma(D2_CHCR);
  gp0(0x02000000u | (rgb & 0xFFFFFFu));
  gp0(pack_xy((int32_t)x, (int32_t)y));
  gp0(pack_xy((int32_t)w, (int32_t)h));
}

void gfx_wait_vblank_polling(void (*idle)(void)) {
  while (!k_test_event(gfx_vblank_event)) idle();
}

static void display_mode(int depth24) {
  QV_IO32(GP1) = 0x06C60260u;                        /* horizontal display range */
  QV_IO32(GP1) = 0x07040010u;                        /* vertical display range: 240 lines */
  QV_IO32(GP1) = depth24 ? 0x08000011u : 0x08000001u; /* 320x240, NTSC */
}

void gfx_init(void) {
  QV_IO32(GP1) = 0x00000000u; /* reset */
  QV_IO32(GP1) = 0x03000001u; /* display off until the first frame */
  display_mode(0);
  QV_IO32(GP1) = 0x05000000u;
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u | 0x00080088u; /* DMA 0, 1, 2, 4 and 6 */
  /* Both buffers black. */
  gp0(0xE1000400u);
  gp0(0x02000000u);
  gp0(0);
  gp0(pack_xy(320, 480));
  font_build();
  gfx_upload(FONT_X, 0, 32, 6 * FONT_PITCH, font_pixels);
  static const uint16_t clut[16] = {0x0000, 0x7FFF, 0x0842, 0x3DEF};
  gfx_upload(CLUT_X, CLUT_Y, 16, 1, clut);
  QV_IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */

  k_enter_critical_section();
  gfx_vblank_event = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  k_enable_event(gfx_vblank_event);
  k_exit_critical_section();
}

uint32_t gfx_draw_y(void) { return cur * 240u; }

void gfx_begin(uint32_t rgb) {
  wait_dma(D6_CHCR);
  QV_IO32(D6_MADR) = (uint32_t)&ot[cur][OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_dma(D6_CHCR);
  pkt_used = 0;
  polys = 0;
  /* Drawn first: the drawing area and offset of this buffer, then the clear. */
  uint32_t y0 = cur * 240u;
  uint32_t* p = gfx_packet(OT_LEN - 1, 8);
  p[1] = 0xE1000600u | TPAGE15(TEX_FLOOR_X, 0); /* dither on, drawing to the display area allowed */
  p[2] = 0xE3000000u | y0 << 10;
  p[3] = 0xE4000000u | (y0 + 239u) << 10 | 319u;
  p[4] = 0xE5000000u | y0 << 11;
  p[5] = 0x02000000u | (rgb & 0xFFFFFFu);
  p[6] = y0 << 16;
  p[7] = pack_xy(320, 240);
}

uint32_t* gfx_packet(uint32_t z, uint32_t words) {
  if (z >= OT_LEN) z = OT_LEN - 1;
  if (pkt_used + words + 1 > PKT_WORDS) return 0;
  uint32_t* p = &pkt[cur][pkt_used];
  pkt_used += words + 1;
  p[0] = words << 24 | (ot[cur][z] & 0x00FFFFFFu);
  ot[cur][z] = (uint32_t)p & 0x00FFFFFFu;
  return p;
}

void gfx_count_poly(void) { ++polys; }

/* Folds every word of the frame's packets, in the order the GPU gets them. */
static void hash_frame(void) {
  uint32_t h = frame_sum;
  uint32_t at = (uint32_t)&ot[cur][OT_LEN - 1] & 0x00FFFFFFu;
  for (uint32_t guard = 0; at != 0x00FFFFFFu && guard < OT_LEN + PKT_WORDS; ++guard) {
    const uint32_t* p = (const uint32_t*)(0x80000000u | at);
    uint32_t n = p[0] >> 24;
    for (uint32_t i = 1; i <= n; ++i) h = (h ^ p[i]) * 0x01000193u;
    at = p[0] & 0x00FFFFFFu;
  }
  frame_sum = h;
}

uint32_t gfx_end(void) { return gfx_end_polling(0); }

uint32_t gfx_end_polling(void (*idle)(void)) {
  hash_frame();
  wait_dma(D2_CHCR);
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  if (idle) {
    while (!k_test_event(gfx_vblank_event)) idle();
  } else {
    k_wait_event(gfx_vblank_event);
  }
  if (shown >= 0 && !display_raw) {
    QV_IO32(GP1) = 0x05000000u | ((uint32_t)shown * 240u) << 10;
    QV_IO32(GP1) = 0x03000000u;
  }
  QV_IO32(D2_MADR) = (uint32_t)&ot[cur][OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  shown = (int32_t)cur;
  cur ^= 1;
  polys_last = polys;
  if (polys > polys_max) polys_max = polys;
  ++frames;
  DEMO_STATUS[STATUS_FRAME_SUM] = frame_sum;
  DEMO_STATUS[STATUS_FRAMES] = frames;
  return 1;
}

uint32_t gfx_frame_sum(void) { return frame_sum; }

void gfx_restart_checksum(void) {
  /* Start on the first buffer, so the drawing-area words match too. */
  if (cur != 0) {
    gfx_begin(0);
    gfx_end();
  }
  frame_sum = 0x811C9DC5u;
  frames = 0;
  polys_max = 0;
}
uint32_t gfx_frames_drawn(void) { return frames; }
uint32_t gfx_polys_last_frame(void) { return polys_last; }
uint32_t gfx_polys_max(void) { return polys_max; }

void gfx_display_raw(uint32_t x, uint32_t y, int depth24, uint32_t width) {
  (void)width;
  display_raw = 1;
  wait_dma(D2_CHCR);
  display_mode(depth24);
  QV_IO32(GP1) = 0x05000000u | y << 10 | x;
  QV_IO32(GP1) = 0x03000000u;
}

void gfx_display_at(uint32_t x, uint32_t y) {
  wait_dma(D2_CHCR);
  QV_IO32(GP1) = 0x05000000u | y << 10 | x;
}

void gfx_display_normal(void) {
  display_raw = 0;
  wait_dma(D2_CHCR);
  /* The 24-bit picture still in video memory would show as coloured noise
     in 15-bit mode while the next screen gets ready (the card and the CD
     take a while): the display goes dark and both buffers black, and it
     comes back with the first frame drawn after this. */
  QV_IO32(GP1) = 0x03000001u;
  display_mode(0);
  gp0(0xE1000400u);
  gp0(0x02000000u);
  gp0(0);
  gp0(pack_xy(320, 480));
  shown = -1;
}

static uint32_t text_width(const char* t) { return (uint32_t)strlen(t) * 8u; }

void gfx_text(int32_t x, int32_t y, uint32_t rgb, const char* text) {
  const uint32_t clut = CLUT_X / 16 | CLUT_Y << 6;
  while (*text) {
    uint32_t n = 0;
    while (text[n] && n < 80) ++n;
    uint32_t* p = gfx_packet(OT_HUD, 1 + n * 3);
    if (!p) return;
    p[1] = 0xE1000400u | FONT_X / 64; /* 4-bit font page */
    uint32_t* w = p + 2;
    for (uint32_t i = 0; i < n; ++i, x += 8) {
      uint32_t c = (uint8_t)text[i];
      if (c >= 'a' && c <= 'z') c -= 32;
      if (c < 32 || c > 127) c = '?';
      c -= 32;
      w[0] = 0x74000000u | (rgb & 0xFFFFFFu);
      w[1] = pack_xy(x, y);
      w[2] = clut << 16 | ((c >> 4) * FONT_PITCH) << 8 | (c & 15u) * 8u;
      w += 3;
    }
    text += n;
  }
}

void gfx_text_centered(int32_t y, uint32_t rgb, const char* text) {
  gfx_text(160 - (int32_t)text_width(text) / 2, y, rgb, text);
}

void gfx_number(char* out, uint32_t value, uint32_t digits) {
  char tmp[12];
  uint32_t n = 0;
  do {
    tmp[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value && n < 10);
  while (n < digits && n < 10) tmp[n++] = '0';
  for (uint32_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = 0;
}

void gfx_rect(uint32_t z, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb, int semi, uint32_t mode) {
  uint32_t* p = gfx_packet(z, 4);
  if (!p) return;
  p[1] = 0xE1000400u | (mode & 3u) << 5;
  p[2] = (semi ? 0x62000000u : 0x60000000u) | (rgb & 0xFFFFFFu);
  p[3] = pack_xy(x, y);
  p[4] = pack_xy(w, h);
}

void gfx_sprite(uint32_t z, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t tpage, uint32_t u, uint32_t v,
                uint32_t rgb, int semi_mode) {
  uint32_t* p = gfx_packet(z, 5);
  if (!p) return;
  p[1] = 0xE1000400u | (tpage & 0x1FFu);
  p[2] = (semi_mode ? 0x66000000u : 0x64000000u) | (rgb & 0xFFFFFFu);
  p[3] = pack_xy(x, y);
  p[4] = v << 8 | u;
  p[5] = pack_xy(w, h);
  ++polys;
}

void gfx_big_text(int32_t x, int32_t y, int32_t scale, uint32_t top, uint32_t bottom, const char* text) {
  const uint32_t clut = CLUT_X / 16 | CLUT_Y << 6, tpage = FONT_X / 64;
  const int32_t s = 8 * scale;
  for (; *text; ++text, x += s) {
    uint32_t c = (uint8_t)*text;
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c <= 32 || c > 127) continue;
    c -= 32;
    uint32_t u = (c & 15u) * 8u, v = (c >> 4) * FONT_PITCH;
    uint32_t* p = gfx_packet(OT_HUD, 12);
    if (!p) return;
    p[1] = 0x3C000000u | (top & 0xFFFFFFu);
    p[2] = pack_xy(x, y);
    p[3] = clut << 16 | v << 8 | u;
    p[4] = top & 0xFFFFFFu;
    p[5] = pack_xy(x + s, y);
    p[6] = tpage << 16 | v << 8 | (u + 8);
    p[7] = bottom & 0xFFFFFFu;
    p[8] = pack_xy(x, y + s);
    p[9] = (v + 8) << 8 | u;
    p[10] = bottom & 0xFFFFFFu;
    p[11] = pack_xy(x + s, y + s);
    p[12] = (v + 8) << 8 | (u + 8);
    ++polys;
  }
}
