/* Movie stream: MOVIE.STR is found in the disc's root directory and read
   with ReadS at double speed with XA-ADPCM on, as a game's movie player
   does; the time between sectors is measured with root counter 2. The
   frames are gathered from the stream sectors' headers, their bitstreams
   turned into MDEC codes by the variable-length decoder below, and decoded
   in 24-bit through DMA channels 0 and 1. The frame count and the
   checksums of chosen frames are stated by the build (movie_expect.h,
   written by movie-check from the same stream file).

   Built with MOVIE_XA, the stream interleaves XA-ADPCM sound (file 1,
   channel 1: left 500 Hz at 10000, right 1500 Hz at 5000) one sector after
   every seven video sectors, as a game's movies carry their sound. The
   read then has the channel filter on: the sound sectors never come up as
   data, they play through the sound chip's CD input (checked in its
   capture buffers halfway through), and the last one ends the read with
   the data-end interrupt. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "movie_expect.h"
#include "spu_capture.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800u)
#define CD_REG1 (*(volatile uint8_t *)0x1F801801u)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802u)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803u)
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define RCNT2_VALUE 0x1F801120u
#define RCNT2_MODE 0x1F801124u
#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u
#define D0_MADR 0x1F801080u
#define D0_BCR 0x1F801084u
#define D0_CHCR 0x1F801088u
#define D1_MADR 0x1F801090u
#define D1_BCR 0x1F801094u
#define D1_CHCR 0x1F801098u
#define DPCR 0x1F8010F0u


#define MAX_SECTORS 64u
#define TIMEOUT 4000000u

static uint8_t stream[MAX_SECTORS * 2048];
static uint8_t frame_bits[MAX_SECTORS * 2016 + 8];
static uint16_t codes[32768];
static uint32_t picture[MOVIE_WIDTH * MOVIE_HEIGHT * 3 / 4];
static uint8_t sector_buf[2048];
#ifdef MOVIE_XA
static uint32_t sound[2][256]; /* the CD input capture buffers, left and right */
static uint32_t data_end;      /* the read ended with the data-end interrupt */
#endif

/* ---- CD-ROM, polled with its interrupt line masked ---- */

static uint8_t response[16];

static void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
  CD_INDEX = 0;
  QV_IO32(I_STAT) = ~(1u << 2);
}

/* The next interrupt type (0 on timeout); its response bytes land in
   `response`. With `keep` the interrupt stays unacknowledged. */
static int cd_wait(int keep) {
  uint32_t flags = 0;
  for (uint32_t n = 0; n < TIMEOUT && !flags; n++) {
    CD_INDEX = 1;
    flags = CD_REG3 & 7;
  }
  for (int i = 0; i < 16 && (CD_INDEX & 0x20); i++) response[i] = CD_REG1;
  if (flags && !keep) cd_ack();
  return (int)flags;
}

static int cd_command(uint8_t cmd, const uint8_t *params, int n) {
  for (uint32_t i = 0; i < TIMEOUT && (CD_INDEX & 0x80); i++) {
  }
  cd_ack();
  CD_INDEX = 1;
  CD_REG3 = 0x40; /* clear parameters */
  CD_INDEX = 0;
  for (int i = 0; i < n; i++) CD_REG2 = params[i];
  CD_REG1 = cmd;
  return cd_wait(0);
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

#ifdef MOVIE_XA
/* Both CD input capture buffers of sound RAM. */
static void snapshot_sound(void) {
  spu_capture_read(0x000, sound[0]);
  spu_capture_read(0x400, sound[1]);
}

/* 1 when the buffer's zero crossings and peak lie in the given ranges. */
static uint32_t tone_in(const uint32_t *buf, uint32_t c_lo, uint32_t c_hi, uint32_t p_lo, uint32_t p_hi) {
  uint32_t c, p;
  spu_capture_measure(buf, &c, &p);
  return in_range(c, c_lo, c_hi) && in_range(p, p_lo, p_hi);
}
#endif

/* Reads `count` sectors from `lba` in `mode`; the gaps between sectors in
   root-counter ticks (system clock / 8) go to min_gap and max_gap. */
static uint32_t cd_read(uint32_t lba, uint32_t count, uint8_t *dst, uint8_t mode, uint32_t *min_gap, uint32_t *max_gap) {
  uint32_t a = lba + 150;
  uint8_t msf[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  if (cd_command(0x0E, &mode, 1) != 3) return 0;
  if (cd_command(0x02, msf, 3) != 3) return 0;
  if (cd_command(0x1B, 0, 0) != 3) return 0; /* ReadS */
  uint32_t done = 0, last = 0;
  *min_gap = 0xFFFFFFFFu;
  *max_gap = 0;
  while (done < count) {
    int type = cd_wait(1);
#ifdef MOVIE_XA
    if (type == 4) {
      /* The sound of the last sectors is still playing from the CD input
         ring, which Pause would empty: let ten more sectors' time pass. */
      data_end = 1;
      cd_ack();
      for (int k = 0; k < 10 && cd_wait(0) == 1; k++) {
      }
      break;
    }
    if (done == count / 2 && mode & 0x40) snapshot_sound();
#endif
    if (type != 1) break;
    uint32_t now = QV_IO32(RCNT2_VALUE) & 0xFFFF;
    if (done) {
      uint32_t gap = (now - last) & 0xFFFF;
      if (gap < *min_gap) *min_gap = gap;
      if (gap > *max_gap) *max_gap = gap;
    }
    last = now;
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    for (uint32_t n = 0; n < TIMEOUT && !(CD_INDEX & 0x40); n++) {
    }
    uint8_t *p = dst + done * 2048;
    for (int i = 0; i < 2048; i++) p[i] = CD_REG2;
    CD_REG3 = 0x00;
    cd_ack();
    done++;
  }
  int r = cd_command(0x09, 0, 0); /* Pause: acknowledge, then complete */
  for (int i = 0; i < 8 && r != 2 && r != 0; i++) r = cd_wait(0);
  return done;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }

/* ---- frame bitstream to MDEC codes ---- */

static const struct {
  uint16_t code;
  uint8_t bits, run, level;
} vlc[] = {
    {0x3, 2, 0, 1},     {0x3, 3, 1, 1},     {0x4, 4, 0, 2},     {0x5, 4, 2, 1},     {0x5, 5, 0, 3},
    {0x7, 5, 3, 1},     {0x6, 5, 4, 1},     {0x6, 6, 1, 2},     {0x7, 6, 5, 1},     {0x5, 6, 6, 1},
    {0x4, 6, 7, 1},     {0x6, 7, 0, 4},     {0x4, 7, 2, 2},     {0x7, 7, 8, 1},     {0x5, 7, 9, 1},
    {0x26, 8, 0, 5},    {0x21, 8, 0, 6},    {0x25, 8, 1, 3},    {0x24, 8, 3, 2},    {0x27, 8, 10, 1},
    {0x23, 8, 11, 1},   {0x22, 8, 12, 1},   {0x20, 8, 13, 1},   {0xA, 10, 0, 7},    {0xC, 10, 1, 4},
    {0xB, 10, 2, 3},    {0xF, 10, 4, 2},    {0x9, 10, 5, 2},    {0xE, 10, 14, 1},   {0xD, 10, 15, 1},
    {0x8, 10, 16, 1},
};

typedef struct {
  const uint8_t *data; /* 16-bit little-endian words, read from the top bit */
  uint32_t bits;       /* available */
  uint32_t pos;
} Bits;

/* Up to 16 bits from the read position (zeros past the end). */
static uint32_t peek(const Bits *b, uint32_t n) {
  uint32_t w = b->pos >> 4;
  uint32_t hi = le16(b->data + 2 * w), lo = le16(b->data + 2 * w + 2);
  uint32_t window = (hi << 16 | lo) << (b->pos & 15);
  return window >> (32 - n);
}

/* Returns the number of codes (padded to the header's word count) or 0. */
static uint32_t unpack_frame(const uint8_t *bits, uint32_t size, uint32_t blocks) {
  if (size < 8 || le16(bits + 2) != 0x3800 || le16(bits + 6) != 2) return 0;
  uint32_t limit = le16(bits) * 2, q = le16(bits + 4);
  if (limit > sizeof codes / 2 || q > 63) return 0;
  Bits b = {bits + 8, (size - 8) * 8, 0};
  uint32_t n = 0;
  for (uint32_t k = 0; k < blocks; k++) {
    if (b.pos + 10 > b.bits || n >= limit) return 0;
    codes[n++] = (uint16_t)(q << 10 | peek(&b, 10));
    b.pos += 10;
    for (;;) {
      if (b.pos + 2 > b.bits || n >= limit) return 0;
      if (peek(&b, 2) == 2) {
        b.pos += 2;
        codes[n++] = 0xFE00;
        break;
      }
      if (peek(&b, 6) == 1) {
        b.pos += 6;
        uint32_t run = peek(&b, 6);
        b.pos += 6;
        uint32_t level = peek(&b, 10);
        b.pos += 10;
        codes[n++] = (uint16_t)(run << 10 | level);
        continue;
      }
      uint32_t i = 0, count = sizeof vlc / sizeof vlc[0];
      while (i < count && peek(&b, vlc[i].bits) != vlc[i].code) i++;
      if (i == count) return 0;
      b.pos += vlc[i].bits;
      uint32_t sign = peek(&b, 1);
      b.pos += 1;
      uint32_t level = sign ? (uint32_t)(-(int32_t)vlc[i].level) & 0x3FF : vlc[i].level;
      codes[n++] = (uint16_t)((uint32_t)vlc[i].run << 10 | level);
    }
    if (b.pos > b.bits) return 0;
  }
  while (n < limit) codes[n++] = 0xFE00;
  return n;
}

static uint32_t wait_clear(uint32_t addr, uint32_t bit) {
  for (uint32_t i = 0; i < 4000000; ++i)
    if (!(QV_IO32(addr) & bit)) return 1;
  return 0;
}

/* Decodes one frame's codes in 24-bit; returns the output checksum (FNV-1a
   over the bytes) or 0 when a transfer did not finish. */
static uint32_t decode_frame(uint32_t words, uint32_t macroblocks) {
  uint32_t out_words = macroblocks * 192;
  QV_IO32(D1_MADR) = (uint32_t)picture;
  QV_IO32(D1_BCR) = 32u | (out_words / 32) << 16;
  QV_IO32(D1_CHCR) = 0x01000200u;
  QV_IO32(MDEC_DATA) = 0x30000000u | words;
  QV_IO32(D0_MADR) = (uint32_t)codes;
  QV_IO32(D0_BCR) = 32u | (words / 32) << 16;
  QV_IO32(D0_CHCR) = 0x01000201u;
  if (!wait_clear(D0_CHCR, 0x01000000u) || !wait_clear(D1_CHCR, 0x01000000u)) return 0;
  uint32_t h = 0x811C9DC5u;
  const uint8_t *p = (const uint8_t *)picture;
  for (uint32_t i = 0; i < out_words * 4; i++) {
    h ^= p[i];
    h *= 0x01000193u;
  }
  return h;
}

int main(void) {
  /* file, sectors, two gap bounds, frames, decode failures, chosen sums;
     with sound also the data end and both tones */
#ifdef MOVIE_XA
  qv_begin("movie_xa", QV_FOURCC('M', 'O', 'V', 'X'), 9 + MOVIE_CHECKED);
#else
  qv_begin("movie", QV_FOURCC('M', 'O', 'V', '1'), 6 + MOVIE_CHECKED);
#endif
  k_enter_critical_section();
  uint32_t mask = QV_IO32(I_MASK);
  QV_IO32(I_MASK) = mask & ~(1u << 2);
  QV_IO32(RCNT2_MODE) = 0x0200u; /* free running, system clock / 8 */
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x00000088u;
#ifdef MOVIE_XA
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x00080000u; /* channel 4 for the capture buffers */
#endif
  QV_IO32(MDEC_CTRL) = 0x80000000u;
  QV_IO32(MDEC_CTRL) = 0x60000000u;

  /* The root directory, from the volume descriptor. */
  uint32_t g0, g1, lba = 0, size = 0;
  if (cd_read(16, 1, sector_buf, 0x80, &g0, &g1) == 1) {
    uint32_t root = le32(sector_buf + 158);
    if (cd_read(root, 1, sector_buf, 0x80, &g0, &g1) == 1) {
      for (uint32_t at = 0; at < 2048 && sector_buf[at];) {
        const uint8_t *r = sector_buf + at;
        if (r[32] == 11 && memcmp(r + 33, "MOVIE.STR;1", 11) == 0) {
          lba = le32(r + 2);
          size = le32(r + 10);
        }
        at += r[0];
      }
    }
  }
  qv_check(lba != 0 && size % 2048 == 0 && size / 2048 <= MAX_SECTORS, 1);
  uint32_t count = size / 2048, min_gap = 0, max_gap = 0;
#ifdef MOVIE_XA
  /* The sound chip takes the CD input; the drive plays channel 1 of file 1. */
  QV_IO16(SPUCNT) = 0xC001u;
  QV_IO16(SPU_MAIN_L) = 0x3FFFu;
  QV_IO16(SPU_MAIN_R) = 0x3FFFu;
  QV_IO16(SPU_CD_VOL_L) = 0x7FFFu;
  QV_IO16(SPU_CD_VOL_R) = 0x7FFFu;
  static const uint8_t filter[] = {0x01, 0x01};
  cd_command(0x0D, filter, 2);
  uint32_t got = cd_read(lba, count, stream, 0xC8, &min_gap, &max_gap);
  qv_check(got, MOVIE_VIDEO_SECTORS);
  qv_check(data_end, 1);
  /* Double speed: 28224 ticks per sector; a sound sector between two video
     sectors doubles that gap. */
  qv_check(min_gap > 24000 && min_gap < 33000, 1);
  qv_check(max_gap > 52000 && max_gap < 61000, 1);
  /* 512 frames hold 5.8 periods of 500 Hz (11-12 crossings) and 17.4 of
     1500 Hz (34-35). */
  qv_check(tone_in(sound[0], 10, 13, 9400, 10300), 1);
  qv_check(tone_in(sound[1], 32, 37, 4700, 5200), 1);
#else
  uint32_t got = cd_read(lba, count, stream, 0xC0, &min_gap, &max_gap);
  qv_check(got, count);
  /* Double speed: 225792 cycles = 28224 ticks per sector (single speed
     would be twice that). */
  qv_check(min_gap > 24000 && min_gap < 33000, 1);
  qv_check(max_gap > 24000 && max_gap < 33000, 1);
#endif

  /* The MDEC's tables, as a player loads them. */
  static const uint8_t weights[64] = {2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                      27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                      29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                      35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
  QV_IO32(MDEC_DATA) = 0x40000001u;
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < 64; i += 4)
      QV_IO32(MDEC_DATA) = weights[i] | weights[i + 1] << 8 | weights[i + 2] << 16 | (uint32_t)weights[i + 3] << 24;
  static const uint16_t scale[64] = {
      0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6E, 0x471D, 0x18F9, 0xE707,
      0xB8E3, 0x9592, 0x8276, 0x7642, 0x30FC, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FC, 0x7642, 0x6A6E, 0xE707,
      0x8276, 0xB8E3, 0x471D, 0x7D8A, 0x18F9, 0x9592, 0x5A82, 0xA57E, 0xA57E, 0x5A82, 0x5A82, 0xA57E, 0xA57E,
      0x5A82, 0x471D, 0x8276, 0x18F9, 0x6A6E, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FC, 0x89BE, 0x7642, 0xCF04,
      0xCF04, 0x7642, 0x89BE, 0x30FC, 0x18F9, 0xB8E3, 0x6A6E, 0x8276, 0x7D8A, 0x9592, 0x471D, 0xE707};
  QV_IO32(MDEC_DATA) = 0x60000000u;
  for (int i = 0; i < 64; i += 2) QV_IO32(MDEC_DATA) = scale[i] | (uint32_t)scale[i + 1] << 16;

  /* Frames: gathered sector by sector, decoded when complete. */
  uint32_t frames = 0, failures = 0, sums[MOVIE_FRAME_COUNT + 1];
  uint32_t have = 0, bytes = 0;
  for (uint32_t s = 0; s < got; s++) {
    const uint8_t *d = stream + s * 2048;
    if (le16(d) != 0x0160 || le16(d + 2) != 0x8001) continue;
    uint32_t index = le16(d + 4), total = le16(d + 6);
    if (index == 0) have = 0, bytes = le32(d + 12);
    if (index != have || bytes > total * 2016 || bytes > sizeof frame_bits - 8) {
      failures++;
      have = 0;
      continue;
    }
    uint32_t from = index * 2016, n = bytes - from < 2016 ? bytes - from : 2016;
    memcpy(frame_bits + from, d + 32, n);
    have++;
    if (have < total) continue;
    memset(frame_bits + bytes, 0, 8); /* the bit reader looks ahead */
    uint32_t mbs = (le16(d + 16) / 16) * (le16(d + 18) / 16);
    uint32_t n_codes = unpack_frame(frame_bits, bytes, mbs * 6);
    uint32_t sum = n_codes && mbs * 192 <= sizeof picture / 4 ? decode_frame(n_codes / 2, mbs) : 0;
    if (!sum) failures++;
    frames++;
    if (frames <= MOVIE_FRAME_COUNT) sums[frames] = sum;
  }
  qv_check(frames, MOVIE_FRAME_COUNT);
  qv_check(failures, 0);
  for (uint32_t i = 0; i < MOVIE_CHECKED; i++) {
    uint32_t f = movie_checked_frames[i];
    qv_check(f <= frames ? sums[f] : 0, movie_checked_sums[i]);
  }

  QV_IO32(I_STAT) = ~(1u << 2);
  QV_IO32(I_MASK) = mask;
  k_exit_critical_section();
  return (int)qv_finish();
}
