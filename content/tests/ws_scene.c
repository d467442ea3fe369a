/* A widescreen test scene: a row of five cubes with a small HUD, drawn the
   way a game draws. Before a cube is drawn the game estimates its screen x
   from view space with plain integer arithmetic and asks its screen-edge
   test (ws_clip, at fixed addresses, see ws_scene_clip.S) whether it lies on
   the 4:3 screen; the outer two cubes do not at 4:3. The keep mask goes to
   ws_clip_result. Per triangle RTPT projects the corners, NCLIP drops faces
   turned away and AVSZ3 gives the ordering-table depth; SWC2 stores the
   screen coordinates straight into flat-triangle packets sent by DMA. The
   HUD is two 16x16 textured sprites in the top corners and a bar at the
   bottom centre, written through the GP0 port. The scene is drawn once,
   after two frames, and shown for three more before the program ends. */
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

#define OT_LEN 256
#define CUBES 5
#define HALF 0x100    /* half a cube's edge */
#define SPACING 800   /* between cube centres */
#define DEPTH 0x1000  /* the row's distance */
#define H_DIST 0x200
#define TEX_X 640
#define TEX_SIZE 16

extern uint32_t ws_clip(int32_t x);
extern volatile uint32_t ws_clip_result;

static uint32_t ot[OT_LEN];
static uint32_t packets[CUBES * 12][5];
static uint16_t texture[TEX_SIZE * TEX_SIZE];

static const int8_t faces[6][3][3] = {
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
};
static const int8_t corner_signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
/* Face colours (command words of flat triangles). */
static const uint32_t face_rgb[6] = {0x20D08040u, 0x2040A0E0u, 0x2060C060u, 0x20C0C040u, 0x20B060C0u, 0x2080E0E0u};

/* 4.12 cos/sin of 35 degrees (turn about Y) and 25 degrees (tilt about X). */
#define CY 0xD1B
#define SY 0x92C
#define CX 0xE80
#define SX 0x6C3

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
  /* The HUD texture: a ring with a dark centre, 15-bit at (640, 0). */
  for (int y = 0; y < TEX_SIZE; ++y)
    for (int x = 0; x < TEX_SIZE; ++x) {
      int dx = 2 * x - 15, dy = 2 * y - 15, r = dx * dx + dy * dy;
      uint16_t c = r > 225 ? 0 : r > 100 ? (31 | 28 << 5 | 8 << 10) : (4 | 8 << 5 | 20 << 10);
      if (r <= 225) c |= 0x8000u; /* opaque through the transparent-black rule */
      texture[y * TEX_SIZE + x] = c;
    }
  gp0(0xA0000000u);
  gp0(pack_xy(TEX_X, 0));
  gp0(pack_xy(TEX_SIZE, TEX_SIZE));
  for (int i = 0; i < TEX_SIZE * TEX_SIZE; i += 2) gp0((uint32_t)texture[i] | (uint32_t)texture[i + 1] << 16);
  gp0(0x01000000u);
}

static void setup_gte(void) {
  int32_t r[3][3];
  r[0][0] = CY;
  r[0][1] = 0;
  r[0][2] = SY;
  r[1][0] = (SX * SY) >> 12;
  r[1][1] = CX;
  r[1][2] = -((SX * CY) >> 12);
  r[2][0] = -((CX * SY) >> 12);
  r[2][1] = SX;
  r[2][2] = (CX * CY) >> 12;
  GTE_CTC2(0, pack_xy(r[0][0], r[0][1]));
  GTE_CTC2(1, pack_xy(r[0][2], r[1][0]));
  GTE_CTC2(2, pack_xy(r[1][1], r[1][2]));
  GTE_CTC2(3, pack_xy(r[2][0], r[2][1]));
  GTE_CTC2(4, r[2][2]);
  GTE_CTC2(24, 160u << 16);
  GTE_CTC2(25, 120u << 16);
  GTE_CTC2(26, H_DIST);
  GTE_CTC2(29, 0x555);
}

/* One frame of the scene: the background, the cubes the screen-edge test
   keeps (through the ordering table by DMA) and the HUD. */
struct frame_result {
  uint32_t keep, drawn, culled, sent;
};

static struct frame_result draw_frame(void) {
  struct frame_result r = {0, 0, 0, 0};
  gp0(0x02402010u); /* background */
  gp0(0);
  gp0(pack_xy(320, 240));

  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_clear(D6_CHCR, 0x01000000u);

  for (int cube = 0; cube < CUBES; ++cube) {
    const int32_t cx = (cube - CUBES / 2) * SPACING;
    /* The game's own visibility estimate: the centre's screen x. */
    const int32_t estimate = 160 + cx * H_DIST / DEPTH;
    if (!ws_clip(estimate)) continue;
    r.keep |= 1u << cube;
    GTE_CTC2(5, cx);
    GTE_CTC2(6, 0);
    GTE_CTC2(7, DEPTH);
    for (int f = 0; f < 6; ++f) {
      int32_t xy[4], z[4];
      for (int c = 0; c < 4; ++c) {
        int32_t p[3];
        for (int k = 0; k < 3; ++k)
          p[k] = HALF * (faces[f][0][k] + corner_signs[c][0] * faces[f][1][k] + corner_signs[c][1] * faces[f][2][k]);
        xy[c] = (int32_t)pack_xy(p[0], p[1]);
        z[c] = p[2];
      }
      for (int t = 0; t < 2; ++t) {
        const int c0 = 0, c1 = 1 + t, c2 = 2 + t;
        GTE_MTC2(0, xy[c0]);
        GTE_MTC2(1, z[c0]);
        GTE_MTC2(2, xy[c1]);
        GTE_MTC2(3, z[c1]);
        GTE_MTC2(4, xy[c2]);
        GTE_MTC2(5, z[c2]);
        GTE_CMD(0x80030); /* RTPT */
        GTE_CMD(0x06);    /* NCLIP */
        if ((int32_t)GTE_MFC2(24) <= 0) {
          ++r.culled;
          continue;
        }
        GTE_CMD(0x2D); /* AVSZ3 */
        uint32_t otz = GTE_MFC2(7) >> 5;
        if (otz >= OT_LEN) otz = OT_LEN - 1;
        uint32_t* pk = packets[r.drawn];
        pk[1] = face_rgb[f];
        GTE_SWC2(12, &pk[2]);
        GTE_SWC2(13, &pk[3]);
        GTE_SWC2(14, &pk[4]);
        pk[0] = 4u << 24 | (ot[otz] & 0x00FFFFFF);
        ot[otz] = (uint32_t)pk & 0x00FFFFFF;
        ++r.drawn;
      }
    }
  }
  ws_clip_result = r.keep;

  QV_IO32(GP1) = 0x04000002u;
  QV_IO32(D2_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  r.sent = wait_clear(D2_CHCR, 0x01000000u);
  QV_IO32(GP1) = 0x04000000u;

  /* HUD: two 16x16 sprites in the top corners, a bar at the bottom. */
  gp0(0x7C808080u);
  gp0(pack_xy(8, 8));
  gp0(0);
  gp0(0x7C808080u);
  gp0(pack_xy(296, 8));
  gp0(0);
  gp0(0x60E0E0E0u);
  gp0(pack_xy(120, 220));
  gp0(pack_xy(80, 8));
  return r;
}

/* The next VBlank (polled: interrupts stay off). */
static void wait_vblank(void) {
  QV_IO32(I_STAT) = ~1u;
  for (uint32_t i = 0; i < 2000000u && !(QV_IO32(I_STAT) & 1u); ++i) {
  }
}

int main(void) {
  qv_begin("ws_scene", QV_FOURCC('W', 'S', 'C', '1'), 5);
  k_enter_critical_section();
  gte_enable();
  setup_display();
  setup_gte();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;

  /* Two frames pass before the scene is drawn, as a game's first frames
     do, so that a display aspect chosen when the game starts is in force. */
  wait_vblank();
  wait_vblank();
  const struct frame_result r = draw_frame();
  QV_IO32(GP1) = 0x03000000u;

  /* The three middle cubes are always on screen; every kept cube's twelve
     triangles were either drawn or turned away, at least three faces drawn. */
  qv_check(r.keep & 0x0Eu, 0x0Eu);
  uint32_t kept = 0;
  for (int i = 0; i < CUBES; ++i) kept += (r.keep >> i) & 1;
  qv_check(r.drawn + r.culled, kept * 12);
  qv_check(r.drawn >= kept * 6, 1);
  qv_check(r.sent, 1);
  qv_check(ws_clip_result, r.keep);

  /* The picture stays on screen for a while before the program ends, so
     that a window shows it. */
  for (int frame = 0; frame < HOLD_FRAMES; ++frame) wait_vblank();
  k_exit_critical_section();
  return (int)qv_finish();
}
