/* A split-screen scene: the display is two views side by side, each with
   its own drawing area and offset and three upright triangles projected by
   the GTE, one straight ahead and one to each side. The game decides which
   objects a view shows by comparing their screen x with half the view's
   width, loaded from a word (ws_split_view.S), so the side objects are out
   of view at 4:3. A black line divides the views; over both sits the HUD,
   drawn last through the same ordering table: a timer across the middle of
   the display and each player's score at the bottom, left and right.
   Five frames are drawn, then the last one is held. */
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
#define FRAMES 5
#define HOLD_FRAMES 3

#define OT_LEN 64
#define DEPTH 1000
#define H_DIST 512
#define SPLIT_VIEWS 2

extern uint32_t ws_view_visible(uint32_t abs_x, volatile uint32_t* width);
extern volatile uint32_t ws_split_state;
extern volatile uint32_t ws_split_visible[2];
/* One vertex projected through two call sites of one helper; the game.toml
   names the second call as one the X-squash leaves alone. */
extern uint32_t ws_project_kept(uint32_t xy, uint32_t z);
extern uint32_t ws_project_unsquashed(uint32_t xy, uint32_t z);
extern volatile uint32_t ws_split_projected[2];

/* The width of one view: half the display. */
volatile uint32_t ws_split_view_width = 160;

static uint32_t ot[OT_LEN];
static uint32_t heap[768];
static uint32_t heap_used;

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
  gp0(0xE1000000u | 1u << 10); /* drawing to the displayed area allowed */
  gp0(0xE3000000u);
  gp0(0xE4000000u | 239u << 10 | 319u);
  gp0(0xE5000000u);
}

static void setup_gte(void) {
  /* Identity rotation; each view puts the screen centre at its own
     drawing offset, so the GTE's offsets stay 0. */
  GTE_CTC2(0, pack_xy(0x1000, 0));
  GTE_CTC2(1, pack_xy(0, 0));
  GTE_CTC2(2, pack_xy(0x1000, 0));
  GTE_CTC2(3, pack_xy(0, 0));
  GTE_CTC2(4, 0x1000);
  GTE_CTC2(5, 0);
  GTE_CTC2(6, 0);
  GTE_CTC2(7, DEPTH);
  GTE_CTC2(24, 0);
  GTE_CTC2(25, 0);
  GTE_CTC2(26, H_DIST);
}

static int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

/* One view: its drawing area and offset, then the objects it keeps. Returns
   how many it kept. */
static uint32_t build_view(int view, int slot) {
  static const uint32_t colours[2][3] = {{0x2040E0u, 0xE0E0E0u, 0x20C0E0u}, {0xE04020u, 0xE0E040u, 0xE020C0u}};
  static const int32_t object_x[3] = {-180, 0, 180};
  const int32_t left = view * 160;
  uint32_t* p = node(slot, 3);
  p[1] = 0xE3000000u | (uint32_t)left;
  p[2] = 0xE4000000u | 239u << 10 | (uint32_t)(left + 159);
  p[3] = 0xE5000000u | 120u << 11 | (uint32_t)(left + 80);
  uint32_t kept = 0;
  for (int i = 0; i < 3; ++i) {
    const int32_t x = object_x[i];
    /* The game's own view test: where the object's centre lands. */
    const int32_t sx = x * H_DIST / DEPTH;
    if (!ws_view_visible((uint32_t)abs32(sx), &ws_split_view_width)) continue;
    ++kept;
    GTE_MTC2(0, pack_xy(x - 40, 50));
    GTE_MTC2(1, 0);
    GTE_MTC2(2, pack_xy(x + 40, 50));
    GTE_MTC2(3, 0);
    GTE_MTC2(4, pack_xy(x, -50));
    GTE_MTC2(5, 0);
    GTE_CMD(0x80030); /* RTPT */
    uint32_t* t = node(slot - 1 - i, 4);
    t[1] = 0x20000000u | colours[view][i];
    GTE_SWC2(12, &t[2]);
    GTE_SWC2(13, &t[3]);
    GTE_SWC2(14, &t[4]);
  }
  return kept;
}

static void build_overlay(void) {
  /* Slot 2: back to the whole display, and the divider between the views. */
  uint32_t* p = node(2, 6);
  p[1] = 0xE3000000u;
  p[2] = 0xE4000000u | 239u << 10 | 319u;
  p[3] = 0xE5000000u;
  p[4] = 0x40000000u;
  p[5] = pack_xy(160, 0);
  p[6] = pack_xy(160, 239);
  /* Slot 0: the timer across the middle, then each player's score. */
  p = node(0, 3);
  p[1] = 0x60F0F0F0u;
  p[2] = pack_xy(140, 6);
  p[3] = pack_xy(40, 12);
  p = node(0, 3);
  p[1] = 0x6000D0F0u;
  p[2] = pack_xy(8, 224);
  p[3] = pack_xy(30, 8);
  p = node(0, 3);
  p[1] = 0x60F0D000u;
  p[2] = pack_xy(282, 224);
  p[3] = pack_xy(30, 8);
}

static uint32_t draw_frame(uint32_t* kept) {
  gp0(0x02301808u); /* left view's sky */
  gp0(0);
  gp0(pack_xy(160, 240));
  gp0(0x02083018u); /* right view's sky */
  gp0(pack_xy(160, 0));
  gp0(pack_xy(160, 240));

  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_clear(D6_CHCR, 0x01000000u);

  heap_used = 0;
  *kept = build_view(0, 40) + build_view(1, 30);
  build_overlay();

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
  qv_begin("ws_split", QV_FOURCC('W', 'S', 'S', '1'), FRAMES + 1);
  k_enter_critical_section();
  gte_enable();
  setup_display();
  setup_gte();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;
  ws_split_state = SPLIT_VIEWS;
  ws_split_visible[0] = ws_split_visible[1] = 0;

  wait_vblank();
  QV_IO32(GP1) = 0x03000000u;
  for (int frame = 0; frame < FRAMES; ++frame) {
    uint32_t kept = 0;
    qv_check(draw_frame(&kept), 1);
    if (frame == 0) ws_split_visible[0] = kept;
    ws_split_visible[1] = kept;
    wait_vblank();
  }
  qv_check(heap_used <= sizeof heap / sizeof heap[0], 1);
  /* The screen x of a point 100 units right of the axis at depth 1000. */
  ws_split_projected[0] = ws_project_kept(pack_xy(100, 0), 0);
  ws_split_projected[1] = ws_project_unsquashed(pack_xy(100, 0), 0);

  for (int frame = 0; frame < HOLD_FRAMES; ++frame) wait_vblank();
  k_exit_critical_section();
  return (int)qv_finish();
}
