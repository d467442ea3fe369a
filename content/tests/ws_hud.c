/* A HUD over a small 3D view, drawn the way a game draws it: everything
   goes through one ordering table sent by linked-list DMA. The view is a
   floor and a pyramid projected by the GTE into the far slots; the HUD sits
   in slot 0, drawn last, with one panel in slot 1 right behind it:
     - bottom left: a status bar of three 16x16 textured rings 8 pixels
       apart on a dark panel (slot 1),
     - bottom centre: a white bar,
     - top right: a score of five 8x8 tiles,
     - top left: a turned square (a diamond) on a small grey panel.
   Behind everything, in the farthest slot, a sky of textured tiles covers
   the top of the 4:3 screen: the backdrop, drawn before the first shaded
   polygon (the floor is Gouraud shaded).
   The scene is drawn once, after two frames, and shown for three more. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/tests/gte_ops.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u
#define DPCR 0x1F8010F0u
#define I_STAT 0x1F801070u
#define HOLD_FRAMES 3

#define OT_LEN 64
#define TEX_X 640
#define TEX_SIZE 16
#define DEPTH 0x1000
#define H_DIST 0x200

static uint32_t ot[OT_LEN];
static uint32_t heap[512];
static uint32_t heap_used;
static uint16_t texture[TEX_SIZE * TEX_SIZE];
#define SKY_U 64 /* the sky tile sits beside the ring in the texture page */
#define SKY_SIZE 64
#define SKY_ROWS 2
static uint16_t sky[SKY_SIZE * SKY_SIZE];

static void gp0(uint32_t w) {
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = w;
}

static uint32_t wait_clear(uint32_t addr, uint32_t bit) {
  for (uint32_t i = 0; i < 1000000; ++i)
    if (!(QV_IO32(addr) & bit)) return 1;
  return 0;
}

static uint32_t pack_xy(int32_t x, int32_t y) { return ((uint32_t)x & 0xFFFF) | (uint32_t)y << 16; }

/* A node of `n` words in the heap, linked at the head of slot `slot`; the
   caller fills words 1..n. */
static uint32_t* node(int slot, uint32_t n) {
  uint32_t* p = &heap[heap_used];
  heap_used += n + 1;
  p[0] = n << 24 | (ot[slot] & 0x00FFFFFFu);
  ot[slot] = (uint32_t)p & 0x00FFFFFFu;
  return p;
}

static void setup_display(void) {
  QV_IO32(GP1) = 0x00000000u;
  QV_IO32(GP1) = 0x06C60260u;
  QV_IO32(GP1) = 0x07040010u;
  QV_IO32(GP1) = 0x08000001u; /* 320x240 */
  QV_IO32(GP1) = 0x05000000u;
  gp0(0xE3000000u);
  gp0(0xE4000000u | 239u << 10 | 319u);
  gp0(0xE5000000u);
  gp0(0xE1000000u | TEX_X / 64 | 2u << 7);
  /* A ring with a dark centre, 15-bit at (640, 0). */
  for (int y = 0; y < TEX_SIZE; ++y)
    for (int x = 0; x < TEX_SIZE; ++x) {
      int dx = 2 * x - 15, dy = 2 * y - 15, r = dx * dx + dy * dy;
      uint16_t c = r > 225 ? 0 : r > 100 ? (31 | 20 << 5 | 4 << 10) : (20 | 4 << 5 | 4 << 10);
      if (r <= 225) c |= 0x8000u;
      texture[y * TEX_SIZE + x] = c;
    }
  gp0(0xA0000000u);
  gp0(pack_xy(TEX_X, 0));
  gp0(pack_xy(TEX_SIZE, TEX_SIZE));
  for (int i = 0; i < TEX_SIZE * TEX_SIZE; i += 2) gp0((uint32_t)texture[i] | (uint32_t)texture[i + 1] << 16);
  /* The sky tile: blue getting lighter toward the bottom, with two pale
     clouds whose halves meet at the tile's left and right edges. */
  for (int y = 0; y < SKY_SIZE; ++y)
    for (int x = 0; x < SKY_SIZE; ++x) {
      int dx1 = x - 22, dy1 = 2 * (y - 18), dx2 = (x + 32) % SKY_SIZE - 32, dy2 = 2 * (y - 44);
      int cloud = dx1 * dx1 + dy1 * dy1 < 150 || dx2 * dx2 + dy2 * dy2 < 110;
      sky[y * SKY_SIZE + x] = cloud ? (uint16_t)(27 | 27 << 5 | 29 << 10)
                                    : (uint16_t)((3 + y / 8) | (6 + y / 5) << 5 | (17 + y / 6) << 10);
    }
  gp0(0xA0000000u);
  gp0(pack_xy(TEX_X + SKY_U, 0));
  gp0(pack_xy(SKY_SIZE, SKY_SIZE));
  for (int i = 0; i < SKY_SIZE * SKY_SIZE; i += 2) gp0((uint32_t)sky[i] | (uint32_t)sky[i + 1] << 16);
  gp0(0x01000000u);
}

static void setup_gte(void) {
  /* Looking slightly down onto the floor: a tilt of about 25 degrees. */
  GTE_CTC2(0, pack_xy(0x1000, 0));
  GTE_CTC2(1, pack_xy(0, 0));
  GTE_CTC2(2, pack_xy(0xE80, -0x6C3));
  GTE_CTC2(3, pack_xy(0, 0x6C3));
  GTE_CTC2(4, 0xE80);
  GTE_CTC2(5, 0);
  GTE_CTC2(6, 0x200);
  GTE_CTC2(7, DEPTH);
  GTE_CTC2(24, 160u << 16);
  GTE_CTC2(25, 120u << 16);
  GTE_CTC2(26, H_DIST);
}

/* One flat triangle of three model points, projected into slot `slot`. */
static void triangle(int slot, uint32_t rgb, const int16_t p[3][3]) {
  GTE_MTC2(0, pack_xy(p[0][0], p[0][1]));
  GTE_MTC2(1, (uint32_t)(int32_t)p[0][2]);
  GTE_MTC2(2, pack_xy(p[1][0], p[1][1]));
  GTE_MTC2(3, (uint32_t)(int32_t)p[1][2]);
  GTE_MTC2(4, pack_xy(p[2][0], p[2][1]));
  GTE_MTC2(5, (uint32_t)(int32_t)p[2][2]);
  GTE_CMD(0x80030); /* RTPT */
  uint32_t* pk = node(slot, 4);
  pk[1] = 0x20000000u | rgb;
  GTE_SWC2(12, &pk[2]);
  GTE_SWC2(13, &pk[3]);
  GTE_SWC2(14, &pk[4]);
}

/* One Gouraud-shaded triangle, its corners coloured near (first) and far. */
static void shaded_triangle(int slot, const uint32_t rgb[3], const int16_t p[3][3]) {
  GTE_MTC2(0, pack_xy(p[0][0], p[0][1]));
  GTE_MTC2(1, (uint32_t)(int32_t)p[0][2]);
  GTE_MTC2(2, pack_xy(p[1][0], p[1][1]));
  GTE_MTC2(3, (uint32_t)(int32_t)p[1][2]);
  GTE_MTC2(4, pack_xy(p[2][0], p[2][1]));
  GTE_MTC2(5, (uint32_t)(int32_t)p[2][2]);
  GTE_CMD(0x80030); /* RTPT */
  uint32_t* pk = node(slot, 6);
  pk[1] = 0x30000000u | rgb[0];
  GTE_SWC2(12, &pk[2]);
  pk[3] = rgb[1];
  GTE_SWC2(13, &pk[4]);
  pk[5] = rgb[2];
  GTE_SWC2(14, &pk[6]);
}

/* The sky: tiles of 64 x 64 texels side by side over the top of the screen. */
static void build_sky(void) {
  for (int row = 0; row < SKY_ROWS; ++row)
    for (int x = 0; x < 320; x += SKY_SIZE) {
      uint32_t* p = node(OT_LEN - 1, 4);
      p[1] = 0x64808080u;
      p[2] = pack_xy(x, row * SKY_SIZE);
      p[3] = SKY_U;
      p[4] = pack_xy(SKY_SIZE, SKY_SIZE);
    }
}

static void build_scene(void) {
  /* The floor: two triangles of a square 2400 units wide, darker near. */
  static const int16_t floor_a[3][3] = {{-1200, 0, -800}, {1200, 0, -800}, {-1200, 0, 1600}};
  static const int16_t floor_b[3][3] = {{1200, 0, -800}, {1200, 0, 1600}, {-1200, 0, 1600}};
  static const uint32_t colours_a[3] = {0x284828u, 0x284828u, 0x407840u};
  static const uint32_t colours_b[3] = {0x284828u, 0x407840u, 0x407840u};
  shaded_triangle(50, colours_a, floor_a);
  shaded_triangle(50, colours_b, floor_b);
  /* A pyramid's two faces turned to the camera. */
  static const int16_t face_l[3][3] = {{-300, 0, -300}, {0, -500, 0}, {0, 0, -420}};
  static const int16_t face_r[3][3] = {{0, 0, -420}, {0, -500, 0}, {300, 0, -300}};
  triangle(20, 0xC08040u, face_l);
  triangle(20, 0x905020u, face_r);
}

static void build_hud(void) {
  /* Slot 1: the status bar's panel. */
  uint32_t* p = node(1, 3);
  p[1] = 0x60301808u;
  p[2] = pack_xy(4, 212);
  p[3] = pack_xy(76, 24);
  /* Slot 0: the status bar's rings, the centre bar, the score, the icon. */
  for (int i = 0; i < 3; ++i) {
    p = node(0, 3);
    p[1] = 0x7C808080u;
    p[2] = pack_xy(8 + 24 * i, 216);
    p[3] = 0;
  }
  p = node(0, 3);
  p[1] = 0x60E0E0E0u;
  p[2] = pack_xy(120, 224);
  p[3] = pack_xy(80, 6);
  p = node(0, 10);
  for (int i = 0; i < 5; ++i) {
    p[1 + 2 * i] = 0x7040D0F0u;
    p[2 + 2 * i] = pack_xy(262 + 10 * i, 8);
  }
  /* The icon: a grey panel and a red diamond inside it, in one node. */
  p = node(0, 8);
  p[1] = 0x60909090u;
  p[2] = pack_xy(8, 8);
  p[3] = pack_xy(24, 24);
  p[4] = 0x282020E0u;
  p[5] = pack_xy(20, 10);
  p[6] = pack_xy(30, 20);
  p[7] = pack_xy(10, 20);
  p[8] = pack_xy(20, 30);
}

static uint32_t draw_frame(void) {
  gp0(0x02402010u); /* background */
  gp0(0);
  gp0(pack_xy(320, 240));

  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_clear(D6_CHCR, 0x01000000u);

  heap_used = 0;
  build_sky();
  build_scene();
  build_hud();

  QV_IO32(GP1) = 0x04000002u;
  QV_IO32(D2_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  uint32_t sent = wait_clear(D2_CHCR, 0x01000000u);
  QV_IO32(GP1) = 0x04000000u;
  return sent;
}

static void wait_vblank(void) {
  QV_IO32(I_STAT) = ~1u;
  for (uint32_t i = 0; i < 2000000u && !(QV_IO32(I_STAT) & 1u); ++i) {
  }
}

int main(void) {
  qv_begin("ws_hud", QV_FOURCC('W', 'S', 'H', '1'), 2);
  k_enter_critical_section();
  gte_enable();
  setup_display();
  setup_gte();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;

  wait_vblank();
  wait_vblank();
  qv_check(draw_frame(), 1);
  qv_check(heap_used <= sizeof heap / sizeof heap[0], 1);
  QV_IO32(GP1) = 0x03000000u;

  for (int frame = 0; frame < HOLD_FRAMES; ++frame) wait_vblank();
  k_exit_critical_section();
  return (int)qv_finish();
}
