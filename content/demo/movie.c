/* The intro movie: MOVIE.STR streamed with ReadS at double speed, its XA
   sound played by the drive into the sound chip's CD input, its video
   sectors gathered into frames whose bitstream is turned into MDEC codes
   here, decoded to 24-bit pixels through DMA channels 0 and 1 and copied
   into a 24-bit picture in video memory that the display shows directly,
   as a game shows its movies. A button ends it early. */
#include "demo.h"
#include "movie_expect.h"

/* The 24-bit pictures: two of 320 x 240 pixels (480 halfwords a row), at
   the top left of video memory and below it, the movie centred in each. A
   frame is decoded into the one not shown and shown once it is whole, so
   the display never shows a frame half drawn (the first one included). */
#define PICTURE_X ((SCREEN_W - MOVIE_WIDTH) / 2)
#define PICTURE_Y ((SCREEN_H - MOVIE_HEIGHT) / 2)
#define MAX_FRAME_SECTORS 16u
#define MBS ((MOVIE_WIDTH / 16) * (MOVIE_HEIGHT / 16))

static uint8_t sector_buf[2048];
static uint8_t frame_bits[MAX_FRAME_SECTORS * 2016 + 8];
static uint16_t codes[MBS * 6 * 64 + (MOVIE_WIDTH / 16 + 1) * 64];
static uint32_t column_start[MOVIE_WIDTH / 16 + 1]; /* where each column's codes begin */
static uint32_t picture[MBS * 192];
static uint32_t have, bytes, frames_decoded, frames_received, dropped, failures, sectors_seen, decoding;
/* Whole frames gathered and waiting to be decoded, oldest first: a frame
   that arrives while another is still being decoded waits its turn instead
   of replacing the one before it. */
#define READY_SLOTS 2u
static uint8_t ready_bits[READY_SLOTS][MAX_FRAME_SECTORS * 2016 + 8];
static uint8_t work_bits[MAX_FRAME_SECTORS * 2016 + 8];
static uint32_t ready_bytes[READY_SLOTS], ready_first, ready;
static uint32_t back_y; /* the top row of the picture not shown */

static uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static const struct {
  uint16_t code;
  uint8_t bits, run, level;
} vlc[] = {
    {0x3, 2, 0, 1},   {0x3, 3, 1, 1},   {0x4, 4, 0, 2},   {0x5, 4, 2, 1},   {0x5, 5, 0, 3},  {0x7, 5, 3, 1},
    {0x6, 5, 4, 1},   {0x6, 6, 1, 2},   {0x7, 6, 5, 1},   {0x5, 6, 6, 1},   {0x4, 6, 7, 1},  {0x6, 7, 0, 4},
    {0x4, 7, 2, 2},   {0x7, 7, 8, 1},   {0x5, 7, 9, 1},   {0x26, 8, 0, 5},  {0x21, 8, 0, 6}, {0x25, 8, 1, 3},
    {0x24, 8, 3, 2},  {0x27, 8, 10, 1}, {0x23, 8, 11, 1}, {0x22, 8, 12, 1}, {0x20, 8, 13, 1}, {0xA, 10, 0, 7},
    {0xC, 10, 1, 4},  {0xB, 10, 2, 3},  {0xF, 10, 4, 2},  {0x9, 10, 5, 2},  {0xE, 10, 14, 1}, {0xD, 10, 15, 1},
    {0x8, 10, 16, 1},
};

/* The run/level codes by their first 11 bits (code and sign): the MDEC
   code word and how many bits it takes, 0 where no code begins. Built once;
   a table look-up instead of trying each code in turn keeps the decode of a
   frame well inside the time the drive takes to deliver the next. */
typedef struct VlcEntry {
  uint16_t code;
  uint16_t bits;
} VlcEntry;
static VlcEntry vlc_lookup[2048];

static void vlc_build(void) {
  memset(vlc_lookup, 0, sizeof vlc_lookup);
  for (uint32_t i = 0; i < sizeof vlc / sizeof vlc[0]; ++i) {
    const uint32_t len = vlc[i].bits + 1u; /* the code and its sign */
    for (uint32_t sign = 0; sign < 2; ++sign) {
      const uint32_t level = sign ? (uint32_t)(-(int32_t)vlc[i].level) & 0x3FFu : vlc[i].level;
      const uint32_t first = ((uint32_t)vlc[i].code << 1 | sign) << (11u - len), count = 1u << (11u - len);
      for (uint32_t k = 0; k < count; ++k) {
        vlc_lookup[first + k].code = (uint16_t)((uint32_t)vlc[i].run << 10 | level);
        vlc_lookup[first + k].bits = (uint16_t)len;
      }
    }
  }
}

static void stream_idle(void);

/* Up to 16 bits from bit position `pos` of 16-bit little-endian words read
   from their top bit. */
static uint32_t peek(const uint8_t* data, uint32_t pos, uint32_t n) {
  uint32_t w = pos >> 4;
  uint32_t window = (le16(data + 2 * w) << 16 | le16(data + 2 * w + 2)) << (pos & 15);
  return window >> (32 - n);
}

/* A frame's bitstream to MDEC codes, each column of macroblocks padded with
   end codes to whole 32-word blocks so it can be decoded on its own;
   returns the count or 0. */
static uint32_t unpack(const uint8_t* bits, uint32_t size, uint32_t blocks) {
  if (size < 8 || le16(bits + 2) != 0x3800 || le16(bits + 6) != 2) return 0;
  uint32_t limit = sizeof codes / 2, q = le16(bits + 4);
  if (q > 63) return 0;
  const uint32_t column_blocks = (MOVIE_HEIGHT / 16) * 6;
  column_start[0] = 0;
  const uint8_t* d = bits + 8;
  uint32_t avail = (size - 8) * 8, pos = 0, n = 0;
  for (uint32_t k = 0; k < blocks; k++) {
    if (pos + 10 > avail || n >= limit) return 0;
    codes[n++] = (uint16_t)(q << 10 | peek(d, pos, 10));
    pos += 10;
    for (;;) {
      if (pos + 2 > avail || n >= limit) return 0;
      if (peek(d, pos, 2) == 2) {
        pos += 2;
        codes[n++] = 0xFE00;
        break;
      }
      if (peek(d, pos, 6) == 1) { /* escape: run and level follow */
        uint32_t run = peek(d, pos + 6, 6), level = peek(d, pos + 12, 10);
        pos += 22;
        codes[n++] = (uint16_t)(run << 10 | level);
        continue;
      }
      /* Every code with its sign fits in 11 bits: one look-up. */
      const VlcEntry e = vlc_lookup[peek(d, pos, 11)];
      if (!e.bits) return 0;
      pos += e.bits;
      if (pos > avail) return 0;
      codes[n++] = e.code;
    }
    if ((k & 15) == 15) stream_idle(); /* turning bits into codes takes a while */
    if ((k + 1) % column_blocks == 0) {
      while (n & 63) {
        if (n >= limit) return 0;
        codes[n++] = 0xFE00;
      }
      column_start[(k + 1) / column_blocks] = n;
    }
  }
  return n;
}

/* Waits for a DMA channel, taking the drive's sectors meanwhile. */
static void wait_clear(uint32_t addr) {
  for (uint32_t i = 0; i < 4000000u && (QV_IO32(addr) & 0x01000000u); ++i) stream_idle();
}

static void mdec_setup(void) {
  QV_IO32(MDEC_CTRL) = 0x80000000u;
  QV_IO32(MDEC_CTRL) = 0x60000000u; /* DMA in and out enabled */
  static const uint8_t weights[64] = {2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                      27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                      29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                      35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
  QV_IO32(MDEC_DATA) = 0x40000001u; /* luma and chroma tables */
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
}

/* Decodes the gathered frame in 24-bit and copies its macroblocks (columns
   of them, top to bottom) into the movie's place in the 24-bit picture. */
static void decode_frame(void) {
  uint32_t size = ready_bytes[ready_first];
  memcpy(work_bits, ready_bits[ready_first], size + 8);
  ready_first = (ready_first + 1) % READY_SLOTS;
  --ready;
  uint32_t n = unpack(work_bits, size, MBS * 6);
  if (!n) {
    ++failures;
    return;
  }
  /* One decode command per column of macroblocks: codes in by DMA channel
     0, 24-bit pixels out by channel 1, copied to video memory at once, with
     the drive's sectors taken in between. */
  const uint32_t rows = MOVIE_HEIGHT / 16, column_words = rows * 192u;
  for (uint32_t col = 0; col < MOVIE_WIDTH / 16; ++col) {
    uint32_t in_words = (column_start[col + 1] - column_start[col]) / 2;
    uint32_t* out = &picture[col * column_words];
    QV_IO32(D1_MADR) = (uint32_t)out;
    QV_IO32(D1_BCR) = 32u | (column_words / 32u) << 16;
    QV_IO32(D1_CHCR) = 0x01000200u;
    QV_IO32(MDEC_DATA) = 0x30000000u | in_words; /* 24-bit */
    QV_IO32(D0_MADR) = (uint32_t)&codes[column_start[col]];
    QV_IO32(D0_BCR) = 32u | (in_words / 32u) << 16;
    QV_IO32(D0_CHCR) = 0x01000201u;
    wait_clear(D0_CHCR);
    wait_clear(D1_CHCR);
    /* A column of macroblocks is a 16-pixel wide picture, row after row:
       48 bytes, 24 halfwords, a row. */
    gfx_upload_dma((PICTURE_X + col * 16) * 3 / 2, back_y + PICTURE_Y, 24, MOVIE_HEIGHT, out);
    stream_idle();
  }
  gfx_display_at(0, back_y);
  back_y = back_y ? 0 : SCREEN_H;
  ++frames_decoded;
}

/* Called while waiting for the VBlank: takes every sector the drive has. */
static void stream_idle(void) {
  if (!cd_stream_poll(sector_buf)) return;
  ++sectors_seen;
  const uint8_t* d = sector_buf;
  if (le16(d) != 0x0160 || le16(d + 2) != 0x8001) return;
  uint32_t index = le16(d + 4), total = le16(d + 6);
  if (index == 0) have = 0, bytes = le32(d + 12);
  if (index != have || total > MAX_FRAME_SECTORS || bytes > total * 2016) {
    have = 0;
    return;
  }
  uint32_t from = index * 2016, n = bytes - from < 2016 ? bytes - from : 2016;
  memcpy(frame_bits + from, d + 32, n);
  if (++have < total) return;
  memset(frame_bits + bytes, 0, 8);
  have = 0;
  ++frames_received;
  /* Decoded between VBlanks, in order; only when every slot still waits is
     a frame lost (counted). */
  if (ready == READY_SLOTS) {
    ++dropped;
    return;
  }
  const uint32_t slot = (ready_first + ready) % READY_SLOTS;
  memcpy(ready_bits[slot], frame_bits, bytes + 8);
  ready_bytes[slot] = bytes;
  ++ready;
}

/* While waiting for the VBlank: sectors, and the newest frame decoded as
   soon as it is whole. */
static void movie_idle(void) {
  stream_idle();
  if (ready && !decoding) {
    decoding = 1;
    decode_frame();
    decoding = 0;
  }
}

uint32_t movie_play(uint32_t* skipped, uint32_t* shown_out) {
  *skipped = 0;
  *shown_out = 0;
  uint32_t size = 0, lba = cd_find_file("MOVIE.STR;1", &size);
  if (!lba) return 0;
  mdec_setup();
  sound_cd_volume(1);
  have = bytes = frames_decoded = frames_received = dropped = failures = sectors_seen = decoding = 0;
  ready = ready_first = 0;
  vlc_build();
  /* Two black 24-bit pictures (480 halfwords of 240 rows each); the first
     is shown until the first frame is whole in the second. */
  gfx_fill(0, 0, SCREEN_W * 3 / 2, 2 * SCREEN_H, 0);
  back_y = SCREEN_H;
  gfx_display_raw(0, 0, 1, SCREEN_W);
  if (!cd_stream_start(lba, 0xC0)) { /* double speed, XA sound on */
    gfx_display_normal();
    return 0;
  }
  uint32_t shown = 0, idle_frames = 0, last_received = 0;
  for (;;) {
    pad_poll();
    if (pad1.pressed & (PAD_CROSS | PAD_START | PAD_CIRCLE)) {
      *skipped = 1;
      break;
    }
    gfx_wait_vblank_polling(movie_idle);
    sound_tick();
    ++shown;
    if (frames_received >= MOVIE_FRAME_COUNT && !ready) {
      /* Every frame decoded: hold the last picture a moment. */
      if (++idle_frames > 20) break;
    } else if (frames_received == last_received) {
      if (++idle_frames > 120) break; /* the stream stalled */
    } else {
      idle_frames = 0;
      last_received = frames_received;
    }
  }
  cd_stop();
  gfx_display_normal();
  qv_print("demo: movie ");
  qv_print_dec(frames_decoded);
  qv_print(" of ");
  qv_print_dec(frames_received);
  qv_print(" frames shown, ");
  qv_print_dec(dropped);
  qv_print(" dropped (decoding behind the drive), ");
  qv_print_dec(failures);
  qv_print(" failed, ");
  qv_print_dec(sectors_seen);
  qv_print(" sectors\n");
  *shown_out = frames_decoded;
  return failures ? 0 : frames_received;
}
