/* Japanese text drawn the way a game draws it, for the translation tables:
   the program uploads its own 8x8 font (4-bit, ASCII and a few katakana)
   and prints Shift-JIS strings through a function that takes the string
   in a0, a message box kept in RAM as 16-bit codes (low byte first, FFFF
   ends it) at a fixed address, a fixed-width label of the same codes, and
   a small badge image uploaded to VRAM. Every frame is drawn again from
   RAM, so what a translation changes in RAM or VRAM shows on the next
   frame. The checks: every character code drawn had a glyph (the first
   code without one, then their count). */
#include "content/runtime/qvrt.h"
#include "xlate_font.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u

#define FONT_X 768 /* 4-bit page at (768, 256): 32 glyphs a row */
#define FONT_Y 256
#define CLUT_X 832
#define CLUT_Y 256
#define BADGE_X 960
#define BADGE_SIZE 16
#define MESSAGE_ADDR 0x80180000u
#define LABEL_ADDR 0x80180100u
#define LABEL_WIDTH 8
#define FRAMES 12

/* ハロー, スタート and ロスト in Shift-JIS; an ASCII title. */
static const char s_title[] = "XLATE 1.0";
static const char s_hello[] = "\x83\x6E\x83\x8D\x81\x5B";
static const char s_start[] = "\x83\x58\x83\x5E\x81\x5B\x83\x67";
static const char s_lost[] = "\x83\x8D\x83\x58\x83\x67";
/* ロード and five full-width spaces, low byte first, then FFFF. */
static const uint8_t m_load[] = {0x8D, 0x83, 0x5B, 0x81, 0x68, 0x83, 0x40, 0x81, 0x40,
                                 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF};
/* アド and two full-width spaces: a label field of 8 bytes. */
static const uint8_t l_shop[LABEL_WIDTH] = {0x41, 0x83, 0x68, 0x83, 0x40, 0x81, 0x40, 0x81};

static uint32_t unknown_codes, first_unknown;
static uint16_t font_words[64 * 32];
static uint16_t badge[BADGE_SIZE * BADGE_SIZE];

static void gp0(uint32_t w) {
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = w;
}
static uint32_t pack_xy(int32_t x, int32_t y) { return ((uint32_t)x & 0xFFFF) | (uint32_t)y << 16; }

static void upload(int x, int y, int w, int h, const uint16_t* px) {
  gp0(0xA0000000u);
  gp0(pack_xy(x, y));
  gp0(pack_xy(w, h));
  for (int i = 0; i < w * h; i += 2) gp0((uint32_t)px[i] | (uint32_t)px[i + 1] << 16);
}

static void setup(void) {
  QV_IO32(GP1) = 0x00000000u;
  QV_IO32(GP1) = 0x06C60260u;
  QV_IO32(GP1) = 0x07040010u;
  QV_IO32(GP1) = 0x08000001u; /* 320x240, 15-bit */
  QV_IO32(GP1) = 0x05000000u;
  gp0(0xE3000000u);
  gp0(0xE4000000u | 239u << 10 | 319u);
  gp0(0xE5000000u);
  /* The font: glyph n at u = (n % 32) * 8, v = (n / 32) * 8; texel 1 lit. */
  for (int g = 0; g < XLATE_ASCII_GLYPHS + XLATE_KANA_GLYPHS; ++g)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        int u = (g % 32) * 8 + c, v = (g / 32) * 8 + r;
        if (xlate_glyphs[g][r] >> c & 1) font_words[v * 64 + u / 4] |= (uint16_t)(1u << ((u % 4) * 4));
      }
  upload(FONT_X, FONT_Y, 64, 32, font_words);
  static const uint16_t clut[16] = {0x0000, 0x7FFF};
  upload(CLUT_X, CLUT_Y, 16, 1, clut);
  /* The badge: red with a white frame. */
  for (int y = 0; y < BADGE_SIZE; ++y)
    for (int x = 0; x < BADGE_SIZE; ++x)
      badge[y * BADGE_SIZE + x] =
          (x == 0 || y == 0 || x == BADGE_SIZE - 1 || y == BADGE_SIZE - 1) ? 0x7FFF : 0x001F;
  upload(BADGE_X, 0, BADGE_SIZE, BADGE_SIZE, badge);
  gp0(0x01000000u);
  /* The message box and the label where the game keeps them, stored byte
     by byte as a loader would: a call with the source bytes in a1 would be
     a string the translation replaces on its way. */
  volatile uint8_t* message = (volatile uint8_t*)MESSAGE_ADDR;
  volatile uint8_t* label = (volatile uint8_t*)LABEL_ADDR;
  for (unsigned i = 0; i < sizeof m_load; ++i) message[i] = m_load[i];
  for (unsigned i = 0; i < sizeof l_shop; ++i) label[i] = l_shop[i];
}

/* The glyph of a Shift-JIS code; unknown codes count and show '?'. */
static int glyph_of(uint32_t code) {
  if (code >= 0x20 && code <= 0x7E) return (int)code - 32;
  if (code == 0x8140) return 0;
  if (code >= 0x824F && code <= 0x8258) return (int)(code - 0x824F) + '0' - 32;
  if (code >= 0x8260 && code <= 0x8279) return (int)(code - 0x8260) + 'A' - 32;
  if (code >= 0x8281 && code <= 0x829A) return (int)(code - 0x8281) + 'a' - 32;
  static const uint16_t punct[][2] = {{0x8149, '!'}, {0x8148, '?'}, {0x8144, '.'}, {0x8143, ','},
                                      {0x8146, ':'}, {0x817C, '-'}, {0x815E, '/'}};
  for (unsigned i = 0; i < sizeof punct / sizeof punct[0]; ++i)
    if (punct[i][0] == code) return punct[i][1] - 32;
  for (int i = 0; i < XLATE_KANA_GLYPHS; ++i)
    if (xlate_kana_codes[i] == code) return XLATE_ASCII_GLYPHS + i;
  if (!unknown_codes++) first_unknown = code;
  return '?' - 32;
}

static __attribute__((noinline)) void draw_glyph(int x, int y, uint32_t code) {
  int g = glyph_of(code);
  gp0(0x74808080u);
  gp0(pack_xy(x, y));
  gp0((uint32_t)(CLUT_X / 16 | CLUT_Y << 6) << 16 | (uint32_t)((g / 32) * 8) << 8 | (uint32_t)((g % 32) * 8));
}

static void font_page(void) { gp0(0xE1000400u | FONT_X / 64 | (FONT_Y / 256) << 4); }

/* A NUL-terminated Shift-JIS string (a0 holds it, as the game's print does). */
static __attribute__((noinline)) void draw_text(const char* s, int x, int y) {
  font_page();
  const uint8_t* p = (const uint8_t*)s;
  while (*p) {
    uint32_t b = *p++;
    if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && *p) b = b << 8 | *p++;
    draw_glyph(x, y, b);
    x += 8;
  }
}

/* 16-bit codes, low byte first: FFFF ends, FFFE starts a new line. */
static __attribute__((noinline)) void draw_message(const uint8_t* p, int x, int y) {
  font_page();
  int x0 = x;
  for (int i = 0; i < 64; ++i, p += 2) {
    uint32_t code = (uint32_t)p[0] | (uint32_t)p[1] << 8;
    if (code == 0xFFFF) break;
    if (code == 0xFFFE) {
      x = x0;
      y += 10;
      continue;
    }
    draw_glyph(x, y, code);
    x += 8;
  }
}

static __attribute__((noinline)) void draw_label(const uint8_t* p, int width, int x, int y) {
  font_page();
  for (int i = 0; i + 1 < width; i += 2, x += 8) draw_glyph(x, y, (uint32_t)p[i] | (uint32_t)p[i + 1] << 8);
}

static void draw_frame(void) {
  gp0(0x02301008u); /* dark blue */
  gp0(pack_xy(0, 0));
  gp0(pack_xy(320, 240));
  draw_text(s_title, 24, 24);
  draw_text(s_hello, 24, 56);
  draw_text(s_start, 24, 80);
  draw_message((const uint8_t*)MESSAGE_ADDR, 24, 104);
  draw_label((const uint8_t*)LABEL_ADDR, LABEL_WIDTH, 24, 128);
  draw_text(s_lost, 24, 152);
  gp0(0xE1000400u | BADGE_X / 64 | 2u << 7);
  gp0(0x7C808080u); /* 16x16 sprite */
  gp0(pack_xy(24, 184));
  gp0(0);
}

static __attribute__((noinline)) uint32_t vblank_seen(void) { return QV_IO32(I_STAT) & 1u; }

static void wait_vblank(void) {
  QV_IO32(I_STAT) = ~1u;
  for (uint32_t i = 0; i < 2000000u && !vblank_seen(); ++i) {
  }
}

int main(void) {
  qv_begin("xlate_text", QV_FOURCC('X', 'L', 'T', '1'), 2);
  setup();
  QV_IO32(GP1) = 0x03000000u;
  for (int f = 0; f < FRAMES; ++f) {
    wait_vblank();
    draw_frame();
  }
  wait_vblank();
  qv_check(first_unknown, 0);
  qv_check(unknown_codes, 0);
  return (int)qv_finish();
}
