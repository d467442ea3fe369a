/* The still screen shown when no disc can be booted: a shaded background,
 * a banner, a disc emblem drawn from flat triangles and two lines of text
 * in the built-in font, uploaded to VRAM as a 4-bit texture. */
#include "content/bios/shell/font.h"
#include "content/bios/shell/shell.h"

#define FONT_VRAM_X 640
#define FONT_VRAM_Y 0
#define CLUT_VRAM_X 640
#define CLUT_VRAM_Y 256
#define FONT_TEX_W 128 /* pixels: 16 cells of 8 */
#define FONT_TEX_H 32  /* 4 rows of cells */

static void gpu_wait(void) {
  for (u32 n = 0; n < 200000u && !(GPUSTAT & 0x04000000u); n++) {
  }
}

static void gp0(u32 w) { GP0 = w; }

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

static void display_setup(void) {
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x01000000u; /* clear the command buffer */
  GP1 = 0x06C60260u; /* horizontal display range 0x260..0xC60 */
  GP1 = 0x07040010u; /* vertical display range 16..256 */
  GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit colour */
  GP1 = 0x05000000u; /* display from VRAM (0, 0) */
  gpu_wait();
  gp0(0xE100060Au); /* texture page (640, 0), 4-bit, dither, draw to display */
  gp0(0xE2000000u); /* no texture window */
  gp0(0xE3000000u); /* drawing area from (0, 0) */
  gp0(0xE4000000u | (239u << 10) | 319u); /* to (319, 239) */
  gp0(0xE5000000u); /* no drawing offset */
  gp0(0xE6000000u); /* no mask bit */
}

static void upload_font(void) {
  gpu_wait();
  gp0(0x01000000u); /* clear the texture cache */
  gpu_wait();
  gp0(0xA0000000u);
  gp0(xy(FONT_VRAM_X, FONT_VRAM_Y));
  gp0(((u32)FONT_TEX_H << 16) | (FONT_TEX_W / 4));
  for (u32 y = 0; y < FONT_TEX_H; y++) {
    for (u32 x0 = 0; x0 < FONT_TEX_W; x0 += 8) {
      u32 word = 0;
      for (u32 i = 0; i < 8; i++) {
        u32 x = x0 + i;
        u32 g = (y / 8) * 16 + x / 8;
        /* glyph pixels sit at column 1..5 and row 0..6 of their cell */
        u32 cx = x % 8, cy = y % 8;
        if (cx >= 1 && font_pixel(g, cx - 1, cy)) word |= 1u << (4 * i);
      }
      gp0(word);
    }
  }
  gpu_wait();
  gp0(0xA0000000u);
  gp0(xy(CLUT_VRAM_X, CLUT_VRAM_Y));
  gp0((1u << 16) | 16u);
  gp0(0x7FFF0000u); /* entry 0 transparent, entry 1 white */
  for (int i = 0; i < 7; i++) gp0(0);
}

static void fill(int x, int y, int w, int h, u32 bgr) {
  gpu_wait();
  gp0(0x02000000u | bgr);
  gp0(xy(x, y));
  gp0(xy(w, h));
}

static void shaded_quad(const int* xs, const int* ys, const u32* bgr) {
  gpu_wait();
  for (int i = 0; i < 4; i++) {
    gp0((i == 0 ? 0x38000000u : 0) | bgr[i]);
    gp0(xy(xs[i], ys[i]));
  }
}

static void flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 bgr) {
  gpu_wait();
  gp0(0x20000000u | bgr);
  gp0(xy(x0, y0));
  gp0(xy(x1, y1));
  gp0(xy(x2, y2));
}

static void text(int x, int y, const char* s, u32 bgr) {
  u32 clut = (CLUT_VRAM_X / 16) | (CLUT_VRAM_Y << 6);
  for (; *s; s++, x += 7) {
    if (*s == ' ') continue;
    u32 g = font_glyph_of(*s);
    gpu_wait();
    gp0(0x74000000u | bgr);
    gp0(xy(x, y));
    gp0((clut << 16) | ((g / 16) * 8u << 8) | (g % 16) * 8u);
  }
}

static int text_width(const char* s) {
  int n = 0;
  while (s[n]) n++;
  return n * 7;
}

static void centered(int y, const char* s, u32 bgr) { text((320 - text_width(s)) / 2, y, s, bgr); }

/* Octagon corners around (0, 0), radius 48, as a fixed table. */
static const signed char octagon[8][2] = {{48, 0}, {34, 34}, {0, 48}, {-34, 34},
                                          {-48, 0}, {-34, -34}, {0, -48}, {34, -34}};

static void disc_emblem(int cx, int cy) {
  for (int i = 0; i < 8; i++) {
    const signed char* a = octagon[i];
    const signed char* b = octagon[(i + 1) & 7];
    u32 shade = (i & 1) ? 0x00A0A0A0u : 0x00C8C8C8u;
    flat_triangle(cx, cy, cx + a[0], cy + a[1], cx + b[0], cy + b[1], shade);
  }
  for (int i = 0; i < 8; i++) {
    const signed char* a = octagon[i];
    const signed char* b = octagon[(i + 1) & 7];
    flat_triangle(cx, cy, cx + a[0] / 4, cy + a[1] / 4, cx + b[0] / 4, cy + b[1] / 4, 0x00302018u);
  }
}

void shell_screen(int kind) {
  display_setup();
  upload_font();
  static const int bx[4] = {0, 320, 0, 320};
  static const int by[4] = {0, 0, 240, 240};
  static const u32 bc[4] = {0x00502010u, 0x00602818u, 0x00180804u, 0x00301008u};
  shaded_quad(bx, by, bc);
  fill(0, 24, 320, 40, 0x00201008u);
  centered(36, "QUORVANIX", 0x0060C0E0u);
  disc_emblem(160, 124);
  if (kind == SCREEN_NO_DISC) {
    centered(190, "NO DISC", 0x00808080u);
    centered(206, "INSERT A DISC AND RESTART", 0x00606060u);
  } else {
    centered(190, "DISC UNREADABLE", 0x004040C0u);
    centered(206, "THE DISC COULD NOT BE STARTED", 0x00606060u);
  }
  gpu_wait();
  GP1 = 0x03000000u; /* display on */
  for (;;) {
  }
}
