/* Heavy-scene benchmark program: what a busy level of a commercial game asks
   of the machine in every frame, for the whole-system benchmark (bench/).

   - A rolling landscape of 42 x 24 quads, 2016 textured Gouraud-shaded
     triangles a frame: every vertex moves each frame, each triangle is
     projected by RTPT, tested by NCLIP, sorted by AVSZ3 into a 1024-slot
     ordering table and lit by NCCT with three coloured lights that turn;
     the packets go to the GPU by linked-list DMA, double-buffered.
   - Sound: instruments sent to sound RAM by DMA, a sequencer keying notes
     on eight voices, four of them through the reverb.
   - Streaming: STREAM.DAT read continuously at double speed (ReadN), every
     sector taken by DMA channel 3 into a ring as it arrives, checked against
     the pattern the build wrote, and the file started again at its end.

   The run lasts as many frames as FRAMES.DAT says (a decimal number), 40
   when the file is missing. The checks: no frame drew fewer than 1500
   polygons, the stream arrived and matched, notes were played. The result
   block's reserved words hold the frames, the fewest polygons of a frame,
   the sectors streamed and the frame checksum. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/tests/gte_ops.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define DPCR 0x1F8010F0u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define D3_MADR 0x1F8010B0u
#define D3_BCR 0x1F8010B4u
#define D3_CHCR 0x1F8010B8u
#define D4_MADR 0x1F8010C0u
#define D4_BCR 0x1F8010C4u
#define D4_CHCR 0x1F8010C8u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u

#define CD_INDEX (*(volatile uint8_t*)0x1F801800u)
#define CD_REG1 (*(volatile uint8_t*)0x1F801801u)
#define CD_REG2 (*(volatile uint8_t*)0x1F801802u)
#define CD_REG3 (*(volatile uint8_t*)0x1F801803u)
#define CD_TIMEOUT 4000000u

#define SPU 0x1F801C00u
#define VOICE(v, r) (SPU + (uint32_t)(v) * 16u + (r))
#define SPU_MAIN_L 0x1F801D80u
#define SPU_MAIN_R 0x1F801D82u
#define SPU_REV_L 0x1F801D84u
#define SPU_REV_R 0x1F801D86u
#define SPU_KON 0x1F801D88u
#define SPU_EON 0x1F801D98u
#define SPU_REV_BASE 0x1F801DA2u
#define SPU_XFER_ADDR 0x1F801DA6u
#define SPU_CNT 0x1F801DAAu
#define SPU_XFER_CTRL 0x1F801DACu
#define SPU_REVERB 0x1F801DC0u

/* ---- the landscape ---- */
#define GW 42 /* quads across */
#define GH 24 /* quads down */
#define VW (GW + 1)
#define VH (GH + 1)
#define SPACING 40
#define OT_LEN 1024
#define TRI_WORDS 9
#define PKT_WORDS (GW * GH * 2 * (TRI_WORDS + 1) + 64)
#define TEX_X 640
#define TEX_SIZE 64
#define TPAGE (TEX_X / 64 | 2u << 7) /* 15-bit texels */

typedef struct Vertex {
  uint32_t xy; /* x in the low half, y in the high half */
  uint32_t z;
} Vertex;

static Vertex pos[VH][VW];
static Vertex nrm[VH][VW];
static int16_t height[VH][VW];
static uint32_t ot[2][OT_LEN] __attribute__((aligned(2048)));
static uint32_t pkt[2][PKT_WORDS];
static uint16_t texture[TEX_SIZE * TEX_SIZE] __attribute__((aligned(4)));
static int16_t sine[256];
static uint32_t cur, frame_sum = 0x811C9DC5u;
static uint32_t vblank_event;

static void gp0(uint32_t w) {
  for (uint32_t i = 0; i < 100000u && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = w;
}

static void wait_dma(uint32_t chcr) {
  for (uint32_t i = 0; i < 4000000u && (QV_IO32(chcr) & 0x01000000u); ++i) {
  }
}

static uint32_t pack_xy(int32_t x, int32_t y) { return ((uint32_t)x & 0xFFFFu) | (uint32_t)y << 16; }

/* sin(2 pi i / 256) in 1.3.12, from the quarter wave by a rotation
   recurrence (no floating point in the guest). */
static void build_sine(void) {
  /* cos and sin of 2 pi / 256 in 2.30. */
  const int64_t c = 1073579435, s = 26350943;
  int64_t x = 1 << 30, y = 0;
  for (int i = 0; i < 256; ++i) {
    sine[i] = (int16_t)(y >> 18);
    int64_t nx = (x * c - y * s) >> 30;
    int64_t ny = (x * s + y * c) >> 30;
    x = nx;
    y = ny;
  }
}

static int32_t isin(uint32_t a) { return sine[a & 255]; }
static int32_t icos(uint32_t a) { return sine[(a + 64) & 255]; }

static void upload_texture(void) {
  /* Tiles of grass and stone with a darker seam; 64 x 64 15-bit texels. */
  for (int y = 0; y < TEX_SIZE; ++y)
    for (int x = 0; x < TEX_SIZE; ++x) {
      uint32_t seam = (x & 31) == 0 || (y & 31) == 0;
      uint32_t n = (uint32_t)(x * 7 + y * 13) ^ (uint32_t)(x * y);
      uint32_t r = 8 + (n & 3), g = 14 + ((n >> 2) & 7), b = 6 + ((n >> 4) & 3);
      if (((x >> 5) + (y >> 5)) & 1) r += 6, g -= 3, b += 5;
      if (seam) r >>= 1, g >>= 1, b >>= 1;
      texture[y * TEX_SIZE + x] = (uint16_t)(r | g << 5 | b << 10);
    }
  wait_dma(D2_CHCR);
  gp0(0x01000000u);
  gp0(0xA0000000u);
  gp0(pack_xy(TEX_X, 0));
  gp0(pack_xy(TEX_SIZE, TEX_SIZE));
  QV_IO32(D2_MADR) = (uint32_t)texture;
  QV_IO32(D2_BCR) = 16u | (TEX_SIZE * TEX_SIZE / 32u) << 16;
  QV_IO32(D2_CHCR) = 0x01000201u;
  wait_dma(D2_CHCR);
}

static void gfx_init(void) {
  QV_IO32(GP1) = 0x00000000u;
  QV_IO32(GP1) = 0x03000001u;
  QV_IO32(GP1) = 0x06C60260u;
  QV_IO32(GP1) = 0x07040010u;
  QV_IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
  QV_IO32(GP1) = 0x05000000u;
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000000u | 0x00088800u; /* DMA 2, 3, 4 and 6 */
  gp0(0xE1000400u);
  gp0(0x02000000u);
  gp0(0);
  gp0(pack_xy(320, 480));
  upload_texture();
  QV_IO32(GP1) = 0x04000002u;
  k_enter_critical_section();
  vblank_event = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  k_enable_event(vblank_event);
  k_exit_critical_section();
}

static void gte_init(void) {
  qv_set_cop0_sr(qv_cop0_sr() | 0x40000000u); /* COP2 usable */
  GTE_CTC2(24, 160 << 16); /* OFX, OFY: the screen's centre in 16.16 */
  GTE_CTC2(25, 120 << 16);
  GTE_CTC2(26, 256);       /* H */
  GTE_CTC2(27, 0xFFFFFF9Bu); /* DQA, DQB: a light depth cue */
  GTE_CTC2(28, 0x01400000u);
  GTE_CTC2(29, 466); /* ZSF3: depths of about 1300..1800 fill the middle of the table */
  GTE_CTC2(30, 350); /* ZSF4 */
  /* Light colours (columns: lights 1-3): warm sun, blue sky, green bounce. */
  GTE_CTC2(16, 0x0600 | 0x0300 << 16); /* LR1 LR2 */
  GTE_CTC2(17, 0x0100 | 0x0500 << 16); /* LR3 LG1 */
  GTE_CTC2(18, 0x0400 | 0x0500 << 16); /* LG2 LG3 */
  GTE_CTC2(19, 0x0200 | 0x0700 << 16); /* LB1 LB2 */
  GTE_CTC2(20, 0x0200);               /* LB3 */
  GTE_CTC2(13, 0x300);                /* background (ambient) */
  GTE_CTC2(14, 0x300);
  GTE_CTC2(15, 0x380);
  GTE_CTC2(21, 0x80 << 4); /* far colour */
  GTE_CTC2(22, 0x90 << 4);
  GTE_CTC2(23, 0xA0 << 4);
}

/* The camera: a tilt about X and a slow sway about Y, pushed back. */
static void set_camera(uint32_t t) {
  const int32_t cx = 3600, sx = 1950; /* about 28 degrees */
  int32_t cy = icos(t / 4) / 16 + 3840, sy = isin(t / 4) / 5;
  /* R = Rx * Ry */
  int32_t r00 = cy, r01 = 0, r02 = sy;
  int32_t r10 = (sx * sy) >> 12, r11 = cx, r12 = -(sx * cy) >> 12;
  int32_t r20 = -(cx * sy) >> 12, r21 = sx, r22 = (cx * cy) >> 12;
  GTE_CTC2(0, (r00 & 0xFFFF) | (uint32_t)r01 << 16);
  GTE_CTC2(1, (r02 & 0xFFFF) | (uint32_t)r10 << 16);
  GTE_CTC2(2, (r11 & 0xFFFF) | (uint32_t)r12 << 16);
  GTE_CTC2(3, (r20 & 0xFFFF) | (uint32_t)r21 << 16);
  GTE_CTC2(4, r22);
  GTE_CTC2(5, 0);
  GTE_CTC2(6, 60);
  GTE_CTC2(7, 1500);
  /* Light directions (rows), turning with the frame; the normals point
     back at the viewer (negative z). */
  int32_t lx = icos(t) / 2, lz = isin(t) / 2;
  GTE_CTC2(8, (lx & 0xFFFF) | (uint32_t)(-1500 & 0xFFFF) << 16);  /* L11 L12 */
  GTE_CTC2(9, (-3000 & 0xFFFF) | (uint32_t)(-2000 & 0xFFFF) << 16); /* L13 L21 */
  GTE_CTC2(10, (lz & 0xFFFF) | (uint32_t)(-2500 & 0xFFFF) << 16);  /* L22 L23 */
  GTE_CTC2(11, (1000 & 0xFFFF) | (uint32_t)(1500 & 0xFFFF) << 16); /* L31 L32 */
  GTE_CTC2(12, -2200 - lx / 2);                                     /* L33 */
}

/* Heights and normals of every vertex for frame t: two crossing waves. */
static void move_landscape(uint32_t t) {
  for (int j = 0; j < VH; ++j)
    for (int i = 0; i < VW; ++i)
      height[j][i] = (int16_t)((isin((uint32_t)(i * 9) + t * 2) + icos((uint32_t)(j * 13) + t * 3)) / 48);
  for (int j = 0; j < VH; ++j) {
    int32_t y = (j - GH / 2) * SPACING;
    for (int i = 0; i < VW; ++i) {
      int32_t x = (i - GW / 2) * SPACING;
      int32_t z = height[j][i];
      pos[j][i].xy = pack_xy(x, y);
      pos[j][i].z = (uint32_t)(z & 0xFFFF);
      int32_t dx = height[j][i < GW ? i + 1 : i] - height[j][i > 0 ? i - 1 : i];
      int32_t dy = height[j < GH ? j + 1 : j][i] - height[j > 0 ? j - 1 : j][i];
      int32_t nx = -dx * 4096 / (2 * SPACING), ny = -dy * 4096 / (2 * SPACING);
      int32_t nz = -(4096 - (nx * nx + ny * ny) / 8192);
      nrm[j][i].xy = pack_xy(nx, ny);
      nrm[j][i].z = (uint32_t)(nz & 0xFFFF);
    }
  }
}

/* ---- the CD-ROM, driven directly with its interrupt line masked ---- */
static uint8_t cd_resp[16];
static uint32_t stream_lba, stream_sectors, stream_next, streamed, stream_bad, stream_skipped;
static uint32_t stream_ring[4][512];

static void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
  CD_INDEX = 0;
  QV_IO32(I_STAT) = ~(1u << 2);
}

static int cd_flags(void) {
  CD_INDEX = 1;
  return CD_REG3 & 7;
}

static void cd_response(void) {
  for (int i = 0; i < 16 && (CD_INDEX & 0x20); i++) cd_resp[i] = CD_REG1;
}

static int cd_wait(int keep) {
  int f = 0;
  for (uint32_t n = 0; n < CD_TIMEOUT && !f; n++) f = cd_flags();
  cd_response();
  if (f && !keep) cd_ack();
  return f;
}

static int cd_command(uint8_t cmd, const uint8_t* params, int n) {
  for (uint32_t i = 0; i < CD_TIMEOUT && (CD_INDEX & 0x80); i++) {
  }
  cd_ack();
  CD_INDEX = 1;
  CD_REG3 = 0x40;
  CD_INDEX = 0;
  for (int i = 0; i < n; i++) CD_REG2 = params[i];
  CD_REG1 = cmd;
  return cd_wait(0);
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static int cd_setloc(uint32_t lba) {
  uint32_t a = lba + 150;
  uint8_t msf[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  return cd_command(0x02, msf, 3) == 3;
}

/* Takes the sector the drive holds by DMA channel 3 into `dst`. */
static void cd_take_sector(uint32_t* dst) {
  CD_INDEX = 0;
  CD_REG3 = 0x80; /* want data */
  for (uint32_t n = 0; n < CD_TIMEOUT && !(CD_INDEX & 0x40); n++) {
  }
  QV_IO32(D3_MADR) = (uint32_t)dst;
  QV_IO32(D3_BCR) = 512u;
  QV_IO32(D3_CHCR) = 0x11000000u;
  wait_dma(D3_CHCR);
  CD_REG3 = 0;
}

/* One sector read on its own (the disc's directory at start-up). */
static int cd_read_one(uint32_t lba, uint32_t* dst) {
  if (!cd_setloc(lba) || cd_command(0x06, 0, 0) != 3) return 0;
  int ok = 0;
  if (cd_wait(1) == 1) {
    cd_take_sector(dst);
    ok = 1;
  }
  cd_ack();
  if (cd_command(0x09, 0, 0) == 3) cd_wait(0); /* Pause, then its completion */
  return ok;
}

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t cd_find(const char* name, uint32_t* size) {
  uint32_t* buf = stream_ring[0];
  const uint8_t* s = (const uint8_t*)buf;
  uint32_t len = (uint32_t)strlen(name);
  if (!cd_read_one(16, buf)) return 0;
  uint32_t root = le32(s + 158);
  if (!cd_read_one(root, buf)) return 0;
  for (uint32_t at = 0; at < 2048 && s[at];) {
    const uint8_t* r = s + at;
    if (r[32] == len && memcmp(r + 33, name, len) == 0) {
      *size = le32(r + 10);
      return le32(r + 2);
    }
    at += r[0];
  }
  return 0;
}

/* The word the build wrote at word k of sector n of the stream (word 0
   holds n itself; make_stream.py writes the same). */
static uint32_t stream_word(uint32_t n, uint32_t k) {
  return k ? (n * 0x9E3779B1u) ^ (k * 0x85EBCA77u) ^ 0x5EED0000u : n;
}

static void stream_start(void) {
  uint8_t mode = 0x80; /* double speed, 2048-byte sectors */
  cd_command(0x0E, &mode, 1);
  stream_next = 0;
  if (cd_setloc(stream_lba)) cd_command(0x06, 0, 0); /* ReadN from the file's start */
}

/* Takes every sector that has arrived since the last call. */
static void stream_poll(void) {
  if (!stream_sectors) return;
  for (int guard = 0; guard < 4; ++guard) {
    int f = cd_flags();
    if (!f) return;
    cd_response();
    if (f == 1) {
      uint32_t* dst = stream_ring[streamed & 3];
      cd_take_sector(dst);
      cd_ack();
      /* Each sector names its place in the file; one that came late is
         replaced by the next and counted as skipped. */
      uint32_t n = dst[0];
      if (n >= stream_sectors || dst[1] != stream_word(n, 1) || dst[511] != stream_word(n, 511)) {
        ++stream_bad;
      } else {
        if (n != stream_next) ++stream_skipped;
        stream_next = n + 1;
      }
      frame_sum = (frame_sum ^ dst[17]) * 0x01000193u;
      ++streamed;
      if (stream_next + 4 > stream_sectors) {
        cd_command(0x09, 0, 0); /* Pause near the end of the file, start again */
        cd_wait(0);
        stream_start();
      }
    } else {
      cd_ack();
    }
  }
}

static void cd_init(void) {
  QV_IO32(I_MASK) = QV_IO32(I_MASK) & ~(1u << 2);
  uint8_t mode = 0x80;
  cd_command(0x0A, 0, 0); /* Init */
  cd_wait(0);
  cd_command(0x0E, &mode, 1);
  uint32_t size = 0;
  stream_lba = cd_find("STREAM.DAT;1", &size);
  stream_sectors = size / 2048;
}

/* ---- sound ---- */
#define INSTR_BASE 0x1000u
static uint32_t notes;

static void sound_init(void) {
  static uint8_t bank[4 * 32] __attribute__((aligned(4)));
  for (int ins = 0; ins < 4; ++ins)
    for (int blk = 0; blk < 2; ++blk) {
      uint8_t* b = bank + ins * 32 + blk * 16;
      b[0] = (uint8_t)(ins & 1); /* shift */
      b[1] = blk ? 0x03 : 0x04;  /* loop start, then loop end and repeat */
      for (int i = 0; i < 14; ++i) {
        int s0 = blk * 28 + 2 * i, s1 = s0 + 1;
        int v0 = ins < 2 ? (s0 < 28 ? 5 : -5) : -7 + s0 * 14 / 56;
        int v1 = ins < 2 ? (s1 < 28 ? 5 : -5) : -7 + s1 * 14 / 56;
        b[2 + i] = (uint8_t)((v0 & 15) | (v1 & 15) << 4);
      }
    }
  const uint16_t cnt = 0xC000u | 0x0080u; /* on, unmuted, reverb on */
  QV_IO16(SPU_CNT) = 0;
  QV_IO16(SPU_MAIN_L) = 0x3000;
  QV_IO16(SPU_MAIN_R) = 0x3000;
  QV_IO16(SPU_XFER_CTRL) = 0x0004u;
  QV_IO16(SPU_CNT) = cnt;
  QV_IO16(SPU_XFER_ADDR) = INSTR_BASE / 8;
  QV_IO16(SPU_CNT) = (uint16_t)(cnt | 0x0020u); /* DMA write */
  QV_IO32(D4_MADR) = (uint32_t)bank;
  QV_IO32(D4_BCR) = (uint32_t)(sizeof bank / 64) << 16 | 16u;
  QV_IO32(D4_CHCR) = 0x01000201u;
  wait_dma(D4_CHCR);
  QV_IO16(SPU_CNT) = cnt;
  QV_IO16(SPU_REV_BASE) = (uint16_t)((0x80000u - 0x2000u) / 8);
  static const uint16_t room[32] = {0x0020, 0x0018, 0x7000, 0x5400, 0x4C00, 0x4000, 0x3800, 0x4800,
                                    0x5400, 0x4C00, 0x03C0, 0x03A0, 0x0180, 0x0170, 0x0140, 0x0130,
                                    0x0380, 0x0370, 0x03E0, 0x03F0, 0x0100, 0x00F0, 0x00C0, 0x00B0,
                                    0x0360, 0x0350, 0x0080, 0x0078, 0x0040, 0x0038, 0x5000, 0x5000};
  for (int i = 0; i < 32; ++i) QV_IO16(SPU_REVERB + (uint32_t)i * 2u) = room[i];
  QV_IO16(SPU_REV_L) = 0x2000;
  QV_IO16(SPU_REV_R) = 0x2000;
  QV_IO16(SPU_EON) = 0x00F0; /* voices 4-7 through the reverb */
  for (uint32_t v = 0; v < 8; ++v) {
    QV_IO16(VOICE(v, 0x0)) = 0x1800;
    QV_IO16(VOICE(v, 0x2)) = 0x1800;
    QV_IO16(VOICE(v, 0x6)) = (uint16_t)((INSTR_BASE + (v & 3) * 32u) / 8);
    QV_IO16(VOICE(v, 0x8)) = 0x1F5A;
    QV_IO16(VOICE(v, 0xA)) = 0xC726;
  }
}

/* One step of the sequencer every fourth frame: a note on the next voice. */
static void sound_frame(uint32_t frame) {
  if (frame & 3) return;
  static const uint16_t scale[8] = {0x0800, 0x08FA, 0x0A14, 0x0AAE, 0x0BFB, 0x0D74, 0x0F1A, 0x1000};
  uint32_t step = frame >> 2, v = step & 7;
  QV_IO16(VOICE(v, 0x4)) = scale[(step * 5 + (step >> 3)) & 7];
  QV_IO16(SPU_KON) = (uint16_t)(1u << v);
  ++notes;
}

/* ---- the frame ---- */
static uint32_t* pkt_at;

static void begin_frame(void) {
  wait_dma(D6_CHCR);
  QV_IO32(D6_MADR) = (uint32_t)&ot[cur][OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u;
  wait_dma(D6_CHCR);
  pkt_at = pkt[cur];
  /* Drawn first (the highest slot): area, offset and the sky. */
  uint32_t y0 = cur * 240u;
  uint32_t* p = pkt_at;
  pkt_at += 9;
  p[0] = 8u << 24 | (ot[cur][OT_LEN - 1] & 0x00FFFFFFu);
  ot[cur][OT_LEN - 1] = (uint32_t)p & 0x00FFFFFFu;
  p[1] = 0xE1000600u | TPAGE;
  p[2] = 0xE3000000u | y0 << 10;
  p[3] = 0xE4000000u | (y0 + 239u) << 10 | 319u;
  p[4] = 0xE5000000u | y0 << 11;
  p[5] = 0x02604830u;
  p[6] = y0 << 16;
  p[7] = pack_xy(320, 240);
  p[8] = 0;
}

/* Projects, sorts and lights the triangle (a, b, c) with its texture
   corners; returns 1 when it was drawn. */
static uint32_t triangle(const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* na, const Vertex* nb,
                         const Vertex* nc, uint32_t uv0, uint32_t uv1, uint32_t uv2) {
  GTE_LWC2(0, &a->xy);
  GTE_LWC2(1, &a->z);
  GTE_LWC2(2, &b->xy);
  GTE_LWC2(3, &b->z);
  GTE_LWC2(4, &c->xy);
  GTE_LWC2(5, &c->z);
  GTE_CMD(0x0280030); /* RTPT */
  GTE_CMD(0x1400006); /* NCLIP */
  int32_t side = (int32_t)GTE_MFC2(24);
  if (side == 0) return 0;
  GTE_CMD(0x158002D); /* AVSZ3 */
  uint32_t z = GTE_MFC2(7);
  if (z == 0 || z >= OT_LEN) return 0;
  uint32_t* p = pkt_at;
  pkt_at += TRI_WORDS + 1;
  GTE_SWC2(12, &p[2]);
  GTE_SWC2(13, &p[5]);
  GTE_SWC2(14, &p[8]);
  GTE_LWC2(0, &na->xy);
  GTE_LWC2(1, &na->z);
  GTE_LWC2(2, &nb->xy);
  GTE_LWC2(3, &nb->z);
  GTE_LWC2(4, &nc->xy);
  GTE_LWC2(5, &nc->z);
  GTE_MTC2(6, 0x34808080u); /* the packet's command in the colour code */
  GTE_CMD(0x118043F);       /* NCCT */
  GTE_SWC2(20, &p[1]);
  GTE_SWC2(21, &p[4]);
  GTE_SWC2(22, &p[7]);
  p[3] = uv0;
  p[6] = (uint32_t)TPAGE << 16 | uv1;
  p[9] = uv2;
  p[0] = (uint32_t)TRI_WORDS << 24 | (ot[cur][z] & 0x00FFFFFFu);
  ot[cur][z] = (uint32_t)p & 0x00FFFFFFu;
  return 1;
}

static uint32_t draw_landscape(void) {
  uint32_t drawn = 0;
  for (int j = 0; j < GH; ++j) {
    uint32_t v0 = (uint32_t)(j & 1) * 32u, v1 = v0 + 31u;
    for (int i = 0; i < GW; ++i) {
      uint32_t u0 = (uint32_t)(i & 1) * 32u, u1 = u0 + 31u;
      uint32_t t00 = v0 << 8 | u0, t10 = v0 << 8 | u1, t01 = v1 << 8 | u0, t11 = v1 << 8 | u1;
      drawn += triangle(&pos[j][i], &pos[j][i + 1], &pos[j + 1][i], &nrm[j][i], &nrm[j][i + 1], &nrm[j + 1][i],
                        t00, t10, t01);
      drawn += triangle(&pos[j][i + 1], &pos[j + 1][i + 1], &pos[j + 1][i], &nrm[j][i + 1], &nrm[j + 1][i + 1],
                        &nrm[j + 1][i], t10, t11, t01);
    }
    stream_poll(); /* the drive does not wait for the frame */
  }
  return drawn;
}

/* Folds the frame's packets in the order the GPU gets them. */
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

static void end_frame(void) {
  hash_frame();
  wait_dma(D2_CHCR);
  while (!k_test_event(vblank_event)) stream_poll();
  QV_IO32(GP1) = 0x05000000u | (cur * 240u) << 10;
  QV_IO32(GP1) = 0x03000000u;
  QV_IO32(D2_MADR) = (uint32_t)&ot[cur][OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u;
  cur ^= 1;
}

static uint32_t frames_to_run(void) {
  static char text[2048];
  int fd = k_open("cdrom:\\FRAMES.DAT;1", 1);
  if (fd < 0) return 40;
  int got = k_read(fd, text, (int)sizeof text);
  k_close(fd);
  uint32_t n = 0;
  for (int i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (uint32_t)(text[i] - '0');
  return n ? n : 40;
}

int main(void) {
  qv_begin("heavy_scene", 0x56414548u /* "HEAV" */, 5);
  uint32_t frames = frames_to_run();
  build_sine();
  gfx_init();
  gte_init();
  sound_init();
  cd_init();
  stream_start();
  uint32_t fewest = 0xFFFFFFFFu, most = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    begin_frame();
    move_landscape(f);
    set_camera(f);
    uint32_t drawn = draw_landscape();
    if (drawn < fewest) fewest = drawn;
    if (drawn > most) most = drawn;
    sound_frame(f);
    stream_poll();
    end_frame();
  }
  wait_dma(D2_CHCR);
  qv_print("heavy_scene: frames ");
  qv_print_dec(frames);
  qv_print(", polygons a frame ");
  qv_print_dec(fewest);
  qv_print("..");
  qv_print_dec(most);
  qv_print(", sectors streamed ");
  qv_print_dec(streamed);
  qv_print(" (");
  qv_print_dec(stream_skipped);
  qv_print(" skipped), checksum ");
  qv_print_hex(frame_sum);
  qv_print("\n");
  qv_check(fewest >= 1500u, 1);
  qv_check(stream_sectors >= 16u, 1);
  qv_check(streamed >= frames, 1); /* double speed gives 2.5 sectors a frame */
  qv_check(stream_bad, 0);
  qv_check(notes, (frames + 3) / 4);
  QV_RESULT->reserved[0] = frames;
  QV_RESULT->reserved[1] = fewest;
  QV_RESULT->reserved[2] = streamed;
  QV_RESULT->reserved[3] = frame_sum;
  return (int)qv_finish();
}
