/* A textured floor that reaches the camera: one wide quad of the ground
   plane from 300 to 3000 units ahead, projected by RTPT and RTPS and stored
   by SWC2 into a textured-quad packet sent by DMA. Its near corners lie far
   outside the screen, so the GTE saturates them at the GPU's 11-bit limits
   and the GPU drops both triangles as larger than it can draw: on the
   console the floor is missing. A small textured triangle well inside the
   screen is drawn as usual. Host tests use this scene to check drawing from
   the precision shadow's homogeneous positions in native-wide mode. The
   scene is drawn after two frames and shown for three more. */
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

#define OT_LEN 4
#define TEX_X 640
#define TEX_SIZE 64
#define FLOOR_Y 200
#define FLOOR_HALF 3000
#define FLOOR_NEAR 300
#define FLOOR_FAR 3000
#define HOLD_FRAMES 3

static uint32_t ot[OT_LEN];
static uint32_t floor_packet[10];
static uint32_t marker_packet[8];
static uint16_t texture[TEX_SIZE * TEX_SIZE];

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

static void wait_vblank(void) {
  QV_IO32(I_STAT) = ~1u;
  for (uint32_t i = 0; i < 2000000u && !(QV_IO32(I_STAT) & 1u); ++i) {
  }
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
  /* Paving: two stone colours in 16-texel tiles. */
  for (int y = 0; y < TEX_SIZE; ++y)
    for (int x = 0; x < TEX_SIZE; ++x)
      texture[y * TEX_SIZE + x] = (((x >> 4) ^ (y >> 4)) & 1) ? (22 | 18 << 5 | 12 << 10) : (12 | 14 << 5 | 16 << 10);
  gp0(0xA0000000u);
  gp0(pack_xy(TEX_X, 0));
  gp0(pack_xy(TEX_SIZE, TEX_SIZE));
  for (int i = 0; i < TEX_SIZE * TEX_SIZE; i += 2) gp0((uint32_t)texture[i] | (uint32_t)texture[i + 1] << 16);
  gp0(0x01000000u);
}

static void setup_gte(void) {
  GTE_CTC2(0, 0x1000); /* no rotation */
  GTE_CTC2(1, 0);
  GTE_CTC2(2, 0x1000);
  GTE_CTC2(3, 0);
  GTE_CTC2(4, 0x1000);
  GTE_CTC2(5, 0);
  GTE_CTC2(6, 0);
  GTE_CTC2(7, 0);
  GTE_CTC2(24, 160u << 16);
  GTE_CTC2(25, 120u << 16);
  GTE_CTC2(26, 0x200);
}

static void vertex(unsigned slot, int32_t x, int32_t y, int32_t z) {
  gte_set_data(2 * slot, pack_xy(x, y));
  gte_set_data(2 * slot + 1, (uint32_t)z);
}

int main(void) {
  qv_begin("ws_near", QV_FOURCC('W', 'S', 'N', '1'), 6);
  k_enter_critical_section();
  gte_enable();
  setup_display();
  setup_gte();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;
  wait_vblank();
  wait_vblank();

  gp0(0x02302010u); /* sky */
  gp0(0);
  gp0(pack_xy(320, 240));
  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_clear(D6_CHCR, 0x01000000u);

  /* The floor: near left, near right, far left (RTPT), far right (RTPS). */
  const uint32_t tpage = TEX_X / 64 | 2u << 7;
  uint32_t *f = floor_packet;
  vertex(0, -FLOOR_HALF, FLOOR_Y, FLOOR_NEAR);
  vertex(1, FLOOR_HALF, FLOOR_Y, FLOOR_NEAR);
  vertex(2, -FLOOR_HALF, FLOOR_Y, FLOOR_FAR);
  GTE_CMD(0x80030); /* RTPT */
  GTE_SWC2(12, &f[2]);
  GTE_SWC2(13, &f[4]);
  GTE_SWC2(14, &f[6]);
  vertex(0, FLOOR_HALF, FLOOR_Y, FLOOR_FAR);
  GTE_CMD(0x80001); /* RTPS */
  GTE_SWC2(14, &f[8]);
  f[1] = 0x2C808080u; /* textured quad, opaque, neutral modulation */
  f[3] = (TEX_SIZE - 1u) << 8;
  f[5] = tpage << 16 | (TEX_SIZE - 1u) << 8 | (TEX_SIZE - 1u);
  f[7] = 0;
  f[9] = TEX_SIZE - 1u;
  f[0] = 9u << 24 | (ot[2] & 0x00FFFFFF);
  ot[2] = (uint32_t)f & 0x00FFFFFF;

  /* A small marker well inside the screen, in front of the floor. */
  uint32_t *m = marker_packet;
  vertex(0, -40, -40, 1000);
  vertex(1, 40, -40, 1000);
  vertex(2, 0, 40, 1000);
  GTE_CMD(0x80030);
  GTE_SWC2(12, &m[2]);
  GTE_SWC2(13, &m[4]);
  GTE_SWC2(14, &m[6]);
  m[1] = 0x24808080u;
  m[3] = 0;
  m[5] = tpage << 16 | 15u;
  m[7] = 15u << 8;
  m[0] = 7u << 24 | (ot[1] & 0x00FFFFFF);
  ot[1] = (uint32_t)m & 0x00FFFFFF;

  QV_IO32(GP1) = 0x04000002u;
  QV_IO32(D2_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  const uint32_t sent = wait_clear(D2_CHCR, 0x01000000u);
  QV_IO32(GP1) = 0x04000000u;
  QV_IO32(GP1) = 0x03000000u; /* display on */

  /* The near corners saturate at the GPU's x limits; the far ones lie
     about 512 pixels either side of the centre (the division rounds); the
     near edge is at y 120 + 200 * 512 / 300, the far one at 120 + 34. */
  const int32_t far_left = (int16_t)(floor_packet[6] & 0xFFFF), far_right = (int16_t)(floor_packet[8] & 0xFFFF);
  qv_check(floor_packet[2] & 0xFFFF, 0xFC00);
  qv_check(floor_packet[4] & 0xFFFF, 0x03FF);
  qv_check(far_left >= 160 - 513 && far_left <= 160 - 511 && far_right >= 160 + 511 && far_right <= 160 + 513, 1);
  qv_check(floor_packet[2] >> 16, 461);
  qv_check(floor_packet[8] >> 16, 154);
  qv_check(sent, 1);

  for (int frame = 0; frame < HOLD_FRAMES; ++frame) wait_vblank();
  k_exit_critical_section();
  return (int)qv_finish();
}
