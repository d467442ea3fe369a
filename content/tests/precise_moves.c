/* Projected vertices moved through general registers before they reach a
   polygon packet, the way games handle screen words: per step RTPT projects
   three slowly moving points (1/8 pixel per step), then precise_moves_cpu
   (precise_moves_asm.S) builds one flat triangle from them through MFC2,
   an added offset, halfword loads and stores, SLL/ANDI/OR, and
   precise_moves_copy builds a second one through SWC2, LW and SW. Both go
   to the GPU as a linked list by DMA. The program checks the integer screen
   words it produced; a precision-geometry run sees the sub-pixel positions
   arrive at the renderer. */
#include "content/runtime/qvrt.h"
#include "content/tests/gte_ops.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define DPCR 0x1F8010F0u

#define STEPS 8
#define DEPTH 0x1000
#define H_DIST 0x200

extern void precise_moves_cpu(uint32_t *words, uint32_t *scratch);
extern void precise_moves_copy(uint32_t *words, uint32_t *scratch);

/* Two linked-list nodes per step: a header and a four-word flat triangle. */
static uint32_t nodes[STEPS][2][5];
static uint32_t scratch[3];

static void gp0(uint32_t w) {
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = w;
}

static void wait_clear(uint32_t addr, uint32_t bit) {
  for (uint32_t i = 0; i < 1000000u && (QV_IO32(addr) & bit); ++i) {
  }
}

static uint32_t pack_xy(int32_t x, int32_t y) { return ((uint32_t)x & 0xFFFF) | (uint32_t)y << 16; }

/* Screen position of a model point z = 0 straight ahead: 1/8 pixel per unit. */
static uint32_t screen_of(int32_t mx, int32_t my) { return pack_xy(160 + (mx >> 3), 120 + (my >> 3)); }

int main(void) {
  qv_begin("precise_moves", QV_FOURCC('P', 'M', 'O', '1'), STEPS * 9);
  QV_IO32(GP1) = 0x00000000u;
  QV_IO32(GP1) = 0x06C60260u;
  QV_IO32(GP1) = 0x07040010u;
  QV_IO32(GP1) = 0x08000001u; /* 320x240 */
  QV_IO32(GP1) = 0x03000000u;
  gp0(0xE3000000u);
  gp0(0xE4000000u | 239u << 10 | 319u);
  gp0(0xE5000000u);
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x00000800u;

  /* Identity rotation, the points DEPTH ahead, the screen centre at (160, 120). */
  GTE_CTC2(0, 0x1000);
  GTE_CTC2(1, 0);
  GTE_CTC2(2, 0x1000);
  GTE_CTC2(3, 0);
  GTE_CTC2(4, 0x1000);
  GTE_CTC2(5, 0);
  GTE_CTC2(6, 0);
  GTE_CTC2(7, DEPTH);
  GTE_CTC2(24, 160u << 16);
  GTE_CTC2(25, 120u << 16);
  GTE_CTC2(26, H_DIST);

  for (int step = 0; step < STEPS; ++step) {
    const int32_t p[3][2] = {{400 + step, -403}, {-800 + 2 * step, 405}, {-403 - step, -797}};
    for (int i = 0; i < 3; ++i) {
      gte_set_data(2 * i, pack_xy(p[i][0], p[i][1]));
      gte_set_data(2 * i + 1, 0);
    }
    GTE_CMD(0x0080030); /* RTPT */
    uint32_t *a = nodes[step][0], *b = nodes[step][1];
    a[0] = 4u << 24 | ((uint32_t)b & 0xFFFFFFu);
    a[1] = 0x2080C0E0u;
    b[0] = 4u << 24 | 0xFFFFFFu;
    b[1] = 0x20E0A040u;
    precise_moves_cpu(&a[2], scratch);
    precise_moves_copy(&b[2], scratch);

    const uint32_t s0 = screen_of(p[0][0], p[0][1]), s1 = screen_of(p[1][0], p[1][1]),
                   s2 = screen_of(p[2][0], p[2][1]);
    qv_check(gte_get_data(SXY0), s0);
    qv_check(gte_get_data(SXY1), s1);
    qv_check(gte_get_data(SXY2), s2);
    qv_check(a[2], s0 + 16);
    qv_check(a[3], (s1 & 0xFFFF0000u) | ((s1 - 8) & 0xFFFFu));
    qv_check(a[4], s2);
    qv_check(b[2] ^ b[3] ^ b[4], s0 ^ s1 ^ s2);

    QV_IO32(GP1) = 0x04000002u;
    QV_IO32(D2_MADR) = (uint32_t)a;
    QV_IO32(D2_BCR) = 0;
    QV_IO32(D2_CHCR) = 0x01000401u;
    wait_clear(D2_CHCR, 0x01000000u);
    QV_IO32(GP1) = 0x04000000u;
    qv_check(b[2], s0);
    qv_check(b[4], s2);
  }
  return (int)qv_finish();
}
