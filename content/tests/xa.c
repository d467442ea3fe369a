/* XA-ADPCM: MUSIC.XA interleaves two stereo 37800 Hz channels of file 1,
   one sector in eight each (the rest filler sectors), the way games store
   their music. It is read with ReadS at double speed with XA-ADPCM and the
   channel filter on, and the decoded sound is checked in the sound chip's
   CD input capture buffers (tone frequency by zero crossings, peaks):
   channel 1 (left 700 Hz at 12000, right 2100 Hz at 6000), then channel 0
   after Setfilter switches to it (left 1400 Hz at 12000, right 350 Hz at
   6000), silence while muted, the sound back after Demute, and the
   data-end interrupt at the channel's last sector. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "spu_capture.h"

#define CD_REG(n) (*(volatile uint8_t *)(0x1F801800u + (n)))
#define DPCR 0x1F8010F0u

#define TIMEOUT 40000000u

static uint8_t resp[16];
static int resp_len;
static uint8_t sector[2048];
static uint32_t capture[256];

static void cd_ack(void) {
  CD_REG(0) = 1;
  CD_REG(3) = 0x1F;
  CD_REG(0) = 0;
}

/* The next interrupt's type (0 on timeout), its answer in resp. With
   `data`, a data sector's 2048 bytes are read into `sector` first. */
static int cd_wait_data(int data) {
  int type = 0;
  CD_REG(0) = 1;
  for (uint32_t i = 0; i < TIMEOUT && !type; ++i) type = CD_REG(3) & 7;
  resp_len = 0;
  while ((CD_REG(0) & 0x20) && resp_len < 16) resp[resp_len++] = CD_REG(1);
  if (type == 1 && data) {
    CD_REG(0) = 0;
    CD_REG(3) = 0x80; /* want data */
    for (uint32_t n = 0; n < TIMEOUT && !(CD_REG(0) & 0x40); n++) {
    }
    for (int i = 0; i < 2048; i++) sector[i] = CD_REG(2);
    CD_REG(3) = 0x00;
  }
  cd_ack();
  return type;
}

static int cd_wait(void) { return cd_wait_data(0); }

static int cd_command(uint8_t cmd, const uint8_t *params, int n) {
  for (uint32_t i = 0; i < 100000 && (CD_REG(0) & 0x80); ++i) {
  }
  cd_ack();
  CD_REG(0) = 1;
  CD_REG(3) = 0x40; /* clear the parameter FIFO */
  CD_REG(0) = 0;
  for (int i = 0; i < n; ++i) CD_REG(2) = params[i];
  CD_REG(1) = cmd;
  return cd_wait();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int set_loc(uint32_t lba) {
  uint32_t a = lba + 150;
  uint8_t msf[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  return cd_command(0x02, msf, 3);
}

/* One 2048-byte data sector with ReadN; 1 when it came. */
static uint32_t read_one(uint32_t lba) {
  static const uint8_t mode[] = {0x80};
  cd_command(0x0E, mode, 1);
  set_loc(lba);
  if (cd_command(0x06, 0, 0) != 3) return 0;
  int type = cd_wait_data(1);
  int r = cd_command(0x09, 0, 0);
  for (int i = 0; i < 8 && r != 2 && r != 0; i++) r = cd_wait();
  return type == 1;
}

/* Acknowledges `n` data-sector interrupts of the running read; the number
   of other interrupts seen on the way is returned. */
static uint32_t let_sectors_pass(uint32_t n) {
  uint32_t other = 0;
  for (uint32_t got = 0; got < n;) {
    int t = cd_wait();
    if (t == 1) got++;
    else if (other++ > 4) break;
  }
  return other;
}

/* One capture buffer (left at 0x000, right at 0x400) measured. */
static void read_capture(uint32_t base, uint32_t *crossings, uint32_t *peak) {
  spu_capture_read(base, capture);
  spu_capture_measure(capture, crossings, peak);
}

/* The tone now playing: 1 when both sides match the stated crossing
   ranges and peaks near the stated levels (ADPCM and the 37800 to 44100 Hz
   conversion take a little off). */
static uint32_t tone_is(uint32_t lc_lo, uint32_t lc_hi, uint32_t rc_lo, uint32_t rc_hi) {
  uint32_t c, p, ok = 1;
  read_capture(0x000, &c, &p);
  ok &= in_range(c, lc_lo, lc_hi) & in_range(p, 10800, 12400);
  if (!ok) qv_print("left off\n");
  read_capture(0x400, &c, &p);
  ok &= in_range(c, rc_lo, rc_hi) & in_range(p, 5400, 6200);
  if (!ok) qv_print("right off\n");
  return ok;
}

int main(void) {
  qv_begin("xa", QV_FOURCC('X', 'A', 'A', 'D'), 14);
  k_enter_critical_section();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x00080000u;
  cd_ack();
  CD_REG(0) = 1;
  CD_REG(2) = 0x1F;
  cd_command(0x0A, 0, 0); /* Init */
  cd_wait();

  /* MUSIC.XA from the root directory. */
  uint32_t lba = 0, size = 0;
  if (read_one(16)) {
    uint32_t root = le32(sector + 158);
    if (read_one(root)) {
      for (uint32_t at = 0; at < 2048 && sector[at];) {
        const uint8_t *r = sector + at;
        if (r[32] == 10 && memcmp(r + 33, "MUSIC.XA;1", 10) == 0) {
          lba = le32(r + 2);
          size = le32(r + 10);
        }
        at += r[0];
      }
    }
  }
  qv_check(lba != 0 && size >= 64 * 2048, 1);

  QV_IO16(SPUCNT) = 0xC001u;
  QV_IO16(SPU_MAIN_L) = 0x3FFFu;
  QV_IO16(SPU_MAIN_R) = 0x3FFFu;
  QV_IO16(SPU_CD_VOL_L) = 0x7FFFu;
  QV_IO16(SPU_CD_VOL_R) = 0x7FFFu;

  /* Channel 1 of file 1, double speed, XA-ADPCM, filter. */
  static const uint8_t ch1[] = {0x01, 0x01}, ch0[] = {0x01, 0x00};
  static const uint8_t mode[] = {0xC8};
  cd_command(0x0D, ch1, 2);
  cd_command(0x0E, mode, 1);
  set_loc(lba);
  qv_check((uint32_t)cd_command(0x1B, 0, 0), 3); /* ReadS */

  /* Only the filler sectors come up as data (six in eight): 60 of them
     is 80 sectors, ten of channel 1 played. 512 frames hold 8.1 periods
     of 700 Hz (16 crossings) and 24.4 of 2100 Hz (48-49). */
  qv_check(let_sectors_pass(60), 0);
  qv_check(tone_is(14, 18, 46, 51), 1);

  /* Switching the filter to channel 0 mid-stream. */
  qv_check((uint32_t)cd_command(0x0D, ch0, 2), 3);
  let_sectors_pass(40);
  /* 1400 Hz: 16.3 periods (32-33 crossings); 350 Hz: 4.1 (8). */
  qv_check(tone_is(30, 35, 7, 10), 1);

  /* Muted, the drive plays nothing: the CD input ring runs dry. */
  qv_check((uint32_t)cd_command(0x0B, 0, 0), 3);
  let_sectors_pass(40);
  uint32_t c, p;
  read_capture(0x000, &c, &p);
  qv_check(p, 0);
  read_capture(0x400, &c, &p);
  qv_check(p, 0);

  qv_check((uint32_t)cd_command(0x0C, 0, 0), 3); /* Demute */
  let_sectors_pass(40);
  qv_check(tone_is(30, 35, 7, 10), 1);

  /* The channel's last sector carries end-of-file: data end. */
  uint32_t type = 0;
  for (uint32_t k = 0; k < 400; ++k) {
    type = (uint32_t)cd_wait();
    if (type != 1) break;
  }
  qv_check(type, 4);

  /* The drive keeps reading past the file as plain data; stop it. */
  int r = cd_command(0x09, 0, 0);
  for (int i = 0; i < 8 && r != 2 && r != 0; i++) r = cd_wait();
  qv_check((uint32_t)r, 2);

  /* Stopped: the decoder took nothing more, the capture runs silent once
     the ring is empty. */
  for (uint32_t i = 0; i < 2000; ++i) {
    read_capture(0x000, &c, &p);
    if (p == 0) break;
  }
  qv_check(p, 0);

  QV_IO16(SPUCNT) = 0x0000u;
  k_exit_critical_section();
  return (int)qv_finish();
}
