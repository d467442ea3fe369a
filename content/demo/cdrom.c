/* The CD-ROM drive driven directly (as a game's own streaming code does)
   for the movie stream and CD audio, with its interrupt line masked so the
   kernel leaves it alone; ordinary files go through the kernel's calls. */
#include "demo.h"

#define CD_INDEX (*(volatile uint8_t*)0x1F801800u)
#define CD_REG1 (*(volatile uint8_t*)0x1F801801u)
#define CD_REG2 (*(volatile uint8_t*)0x1F801802u)
#define CD_REG3 (*(volatile uint8_t*)0x1F801803u)
#define TIMEOUT 4000000u

static uint8_t response[16];
static uint8_t sector[2048];
static uint32_t saved_mask, masked;
static uint32_t audio_position;

static void cd_take(void) {
  if (masked) return;
  saved_mask = QV_IO32(I_MASK);
  QV_IO32(I_MASK) = saved_mask & ~(1u << 2);
  masked = 1;
}

void cd_release(void) {
  if (!masked) return;
  QV_IO32(I_STAT) = ~(1u << 2);
  QV_IO32(I_MASK) = saved_mask;
  masked = 0;
}

static void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
  CD_INDEX = 0;
  QV_IO32(I_STAT) = ~(1u << 2);
}

/* The pending interrupt type (0 when none), its response in `response`. */
static int cd_flags(void) {
  CD_INDEX = 1;
  return CD_REG3 & 7;
}

static int cd_wait(int keep) {
  uint32_t flags = 0;
  for (uint32_t n = 0; n < TIMEOUT && !flags; n++) flags = (uint32_t)cd_flags();
  for (int i = 0; i < 16 && (CD_INDEX & 0x20); i++) response[i] = CD_REG1;
  if (flags && !keep) cd_ack();
  return (int)flags;
}

static int cd_command(uint8_t cmd, const uint8_t* params, int n) {
  for (uint32_t i = 0; i < TIMEOUT && (CD_INDEX & 0x80); i++) {
  }
  cd_ack();
  CD_INDEX = 1;
  CD_REG3 = 0x40; /* clear the parameter queue */
  CD_INDEX = 0;
  for (int i = 0; i < n; i++) CD_REG2 = params[i];
  CD_REG1 = cmd;
  return cd_wait(0);
}

/* Commands answered in two parts: the acknowledge, then completion. */
static int cd_command2(uint8_t cmd, const uint8_t* params, int n) {
  int r = cd_command(cmd, params, n);
  if (r != 3) return r;
  for (int i = 0; i < 8; i++) {
    r = cd_wait(0);
    if (r == 2 || r == 5 || r == 0) return r;
  }
  return r;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }
static uint32_t from_bcd(uint8_t v) { return (uint32_t)(v >> 4) * 10u + (v & 15u); }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t set_mode(uint8_t mode) { return cd_command(0x0E, &mode, 1) == 3; }

static uint32_t read_one(uint32_t lba, uint8_t* dst) {
  uint32_t a = lba + 150;
  uint8_t msf[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  if (cd_command(0x02, msf, 3) != 3 || cd_command(0x06, 0, 0) != 3) return 0; /* Setloc, ReadN */
  uint32_t ok = 0;
  if (cd_wait(1) == 1) {
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    for (uint32_t n = 0; n < TIMEOUT && !(CD_INDEX & 0x40); n++) {
    }
    for (int i = 0; i < 2048; i++) dst[i] = CD_REG2;
    CD_REG3 = 0;
    ok = 1;
  }
  cd_ack();
  cd_command2(0x09, 0, 0); /* Pause */
  return ok;
}

uint32_t cd_find_file(const char* name, uint32_t* size) {
  cd_take();
  set_mode(0x80);
  uint32_t lba = 0, len = (uint32_t)strlen(name);
  if (read_one(16, sector)) {
    uint32_t root = le32(sector + 158);
    if (read_one(root, sector)) {
      for (uint32_t at = 0; at < 2048 && sector[at];) {
        const uint8_t* r = sector + at;
        if (r[32] == len && memcmp(r + 33, name, len) == 0) {
          lba = le32(r + 2);
          *size = le32(r + 10);
        }
        at += r[0];
      }
    }
  }
  return lba;
}

uint32_t cd_stream_start(uint32_t lba, uint8_t mode) {
  cd_take();
  if (!set_mode(mode)) return 0;
  uint32_t a = lba + 150;
  uint8_t msf[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  if (cd_command(0x02, msf, 3) != 3) return 0;
  return cd_command(0x1B, 0, 0) == 3; /* ReadS */
}

uint32_t cd_stream_poll(uint8_t* dst) {
  int f = cd_flags();
  if (!f) return 0;
  for (int i = 0; i < 16 && (CD_INDEX & 0x20); i++) response[i] = CD_REG1;
  if (f != 1) {
    cd_ack();
    return 0;
  }
  CD_INDEX = 0;
  CD_REG3 = 0x80;
  for (uint32_t n = 0; n < TIMEOUT && !(CD_INDEX & 0x40); n++) {
  }
  for (int i = 0; i < 2048; i++) dst[i] = CD_REG2;
  CD_REG3 = 0;
  cd_ack();
  return 1;
}

uint32_t cd_play_track(uint32_t track) {
  cd_take();
  cd_command2(0x09, 0, 0);
  sound_cd_volume(1);
  set_mode(0x80 | 0x04); /* double speed, report the position while playing */
  uint8_t t = bcd(track);
  audio_position = 0;
  return cd_command(0x03, &t, 1) == 3; /* Play */
}

uint32_t cd_audio_position(void) {
  /* Position reports (interrupt 1) carry the absolute time in bytes 3-5. */
  for (int guard = 0; guard < 4; ++guard) {
    int f = cd_flags();
    if (!f) break;
    for (int i = 0; i < 16; i++) response[i] = 0;
    for (int i = 0; i < 16 && (CD_INDEX & 0x20); i++) response[i] = CD_REG1;
    cd_ack();
    if (f == 1 && !(response[4] & 0x80)) {
      uint32_t lba = (from_bcd(response[3]) * 60 + from_bcd(response[4])) * 75 + from_bcd(response[5]);
      audio_position = lba;
    } else if (f == 4) {
      audio_position = 0xFFFFFFFFu; /* the track ended */
    }
  }
  return audio_position;
}

void cd_stop(void) {
  cd_take();
  cd_command2(0x09, 0, 0);
  set_mode(0x80);
  sound_cd_volume(0);
  cd_release();
}

/* ---- which disc is in the drive ---- */

int demo_cd_init(void); /* A0h:54h, kcalls_cd.S */

/* One Getstat: the status byte, CD_LID_ERROR when the drive answered with
   an error (the lid was opened since the last look), CD_NO_ANSWER when it
   said nothing. */
uint32_t cd_status(void) {
  cd_take();
  int r = cd_command(0x01, 0, 0);
  if (r == 3) return response[0];
  if (r == 5) return CD_LID_ERROR;
  return CD_NO_ANSWER;
}

/* The disc's number from its volume name in the primary volume descriptor:
   2 for the second disc ("DEMO2"), 1 for any other readable disc, 0 when
   nothing can be read (the lid is open or no disc is in). */
uint32_t cd_disc_number(void) {
  cd_take();
  set_mode(0x80);
  if (!read_one(16, sector)) return 0;
  if (sector[0] != 1 || memcmp(sector + 1, "CD001", 5) != 0) return 0;
  static const char second[] = "DEMO2 ";
  return memcmp(sector + 40, second, sizeof second - 1) == 0 ? 2 : 1;
}

/* After the disc was changed: the status read until the shell-open latch
   is gone, then the kernel's driver restarted so its next file call reads
   the new disc's directory. */
uint32_t cd_disc_changed(void) {
  for (int i = 0; i < 8; ++i) {
    uint32_t st = cd_status();
    if (st < 0x100 && !(st & 0x10) && (st & 0x02)) break;
  }
  cd_release();
  for (int tries = 0; tries < 4; ++tries)
    if (demo_cd_init()) return 1;
  return 0;
}

uint32_t cd_read_file(const char* path, void* dst, uint32_t max) {
  cd_release();
  int fd = k_open(path, 1);
  if (fd < 0) return 0;
  int got = k_read(fd, dst, (int)max);
  k_close(fd);
  return got < 0 ? 0 : (uint32_t)got;
}
