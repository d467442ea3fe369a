/* Kernel file calls: open/lseek/read/write/close on "cdrom:" paths and on
 * the TTY (descriptors 0 and 1), plus the CdGetLbn/CdReadSector family. */
#include "content/bios/kernel/kernel.h"

extern u8 kernel_sector_buf[2048];
static Fcb fcbs[KERNEL_FCB_COUNT];

void files_setup(void) {
  memset(fcbs, 0, sizeof fcbs);
  for (u32 i = 0; i < KERNEL_FCB_COUNT; i++) fcbs[i].index = i;
  fcbs[0].mode = 1; /* std_in */
  fcbs[1].mode = 2; /* std_out */
  LOWRAM(KT_FCB_BASE) = (u32)fcbs;
  LOWRAM(KT_FCB_BASE + 4) = sizeof fcbs;
}

static Fcb* fcb_of(int fd) {
  if (fd < 2 || fd >= KERNEL_FCB_COUNT || !fcbs[fd].mode) return 0;
  return &fcbs[fd];
}

/* Splits "cdrom:\PATH" (also "cdrom0:"); returns the path or 0. */
static const char* cdrom_path(const char* name) {
  const char* colon = k_strchr(name, ':');
  if (!colon) return name;
  const char* dev = "cdrom";
  const char* p = name;
  while (*dev && k_tolower((u8)*p) == *dev) {
    p++;
    dev++;
  }
  if (*dev) return 0;
  while (*p >= '0' && *p <= '9') p++;
  return p == colon ? colon + 1 : 0;
}

static int cd_available(void) { return cd_ready() || cd_init(); }

static int card_open(const char* path, u32 slot, u32 mode) {
  for (int fd = 2; fd < KERNEL_FCB_COUNT; fd++) {
    if (fcbs[fd].mode) continue;
    return cardfs_open(&fcbs[fd], path, slot, mode) ? fd : -1;
  }
  return -1;
}

int file_open(const char* name, u32 mode) {
  if (!name) return -1;
  u32 card_slot;
  const char* card = cardfs_path(name, &card_slot);
  if (card) return card_open(card, card_slot, mode);
  const char* path = cdrom_path(name);
  if (!path || (mode & 2)) return -1;
  u32 lbn, size;
  if (!cd_available() || !iso_find(path, &lbn, &size)) return -1;
  for (int fd = 2; fd < KERNEL_FCB_COUNT; fd++) {
    if (fcbs[fd].mode) continue;
    Fcb* f = &fcbs[fd];
    f->mode = mode ? mode : 1;
    f->lbn = lbn;
    f->size = size;
    f->pos = 0;
    f->error = 0;
    f->dev_flags = 0x14;
    return fd;
  }
  return -1;
}

int file_lseek(int fd, int offset, int whence) {
  Fcb* f = fcb_of(fd);
  if (!f) return -1;
  int base = whence == 0 ? 0 : whence == 1 ? (int)f->pos : whence == 2 ? (int)f->size : -1;
  if (base < 0) return -1;
  int pos = base + offset;
  if (pos < 0 || (u32)pos > f->size) return -1;
  f->pos = (u32)pos;
  return pos;
}

int file_read(int fd, void* dst, u32 len) {
  if (fd == 0) return 0;
  Fcb* f = fcb_of(fd);
  if (!f || !dst) return -1;
  if (f->dev_flags == FCB_DEV_CARD) return cardfs_read(f, dst, len);
  if (f->pos >= f->size) return 0;
  if (len > f->size - f->pos) len = f->size - f->pos;
  u8* out = dst;
  u32 left = len;
  while (left) {
    u32 sector = f->lbn + f->pos / 2048;
    u32 off = f->pos % 2048;
    u32 n;
    if (off == 0 && left >= 2048) {
      u32 count = left / 2048;
      if (cd_read_sectors(sector, count, out) != (int)count) break;
      n = count * 2048;
    } else {
      if (cd_read_sectors(sector, 1, kernel_sector_buf) != 1) break;
      n = 2048 - off;
      if (n > left) n = left;
      memcpy(out, kernel_sector_buf + off, n);
    }
    out += n;
    left -= n;
    f->pos += n;
  }
  if (left == len && len) {
    f->error = 16; /* read error */
    return -1;
  }
  return (int)(len - left);
}

int file_write(int fd, const void* src, u32 len) {
  Fcb* card = fcb_of(fd);
  if (card && card->dev_flags == FCB_DEV_CARD) return src ? cardfs_write(card, src, len) : -1;
  if (fd != 1 || !src) return -1;
  const u8* s = src;
  for (u32 i = 0; i < len; i++) tty_putchar(s[i]);
  return (int)len;
}

int file_close(int fd) {
  Fcb* f = fcb_of(fd);
  if (!f) return -1;
  f->mode = 0;
  return fd;
}

int file_ioctl(int fd, u32 cmd, u32 arg) {
  (void)cmd;
  (void)arg;
  return fd >= 0 && fd < 2 ? 1 : (fcb_of(fd) ? 1 : -1);
}

int file_isatty(int fd) { return fd == 0 || fd == 1; }

int file_getc(int fd) {
  u8 c;
  return file_read(fd, &c, 1) == 1 ? c : -1;
}

int file_putc(int c, int fd) {
  u8 b = (u8)c;
  return file_write(fd, &b, 1) == 1 ? c : -1;
}

int cd_get_lbn(const char* name) {
  const char* path = name ? cdrom_path(name) : 0;
  u32 lbn, size;
  if (!path || !cd_available() || !iso_find(path, &lbn, &size)) return -1;
  return (int)lbn;
}

int cd_get_status_call(void) { return cd_get_stat(); }

int cd_init_call(void) { return cd_init(); }

/* The asynchronous CD-ROM calls (CdAsyncSeekL, CdAsyncReadSector, ...) run
 * synchronously: a call that is taken returns 1, completes, and then
 * delivers the CD-ROM event of its outcome (0x0020 done, 0x8000 failed,
 * 0x0080 a read that ran past the end of the disc's data), so code that
 * waits for that event finds it ready. A call that cannot be taken (no
 * drive, no buffer) returns 0 and delivers nothing.
 *
 * The kernel keeps one event of each outcome open for itself; CdReadSector
 * (cdread.S) tests their handles. They are opened again whenever a new
 * event table (SetConf) or a closed handle has lost them. */
#define CD_EV_CLASS 0xF0000003u
#define CD_EV_DONE 0x0020u
#define CD_EV_FAILED 0x8000u
#define CD_EV_END 0x0080u

u32 cd_event_done = 0xFFFFFFFFu, cd_event_failed = 0xFFFFFFFFu, cd_event_end = 0xFFFFFFFFu;
static u32 cd_async_lba;

static u32 cd_event_keep(u32 h, u32 kind) {
  if (!ev_is_open(h, CD_EV_CLASS, kind)) {
    h = ev_open(CD_EV_CLASS, kind, EV_MODE_READY, 0);
    if (h == 0xFFFFFFFFu) return h;
    ev_enable(h);
  }
  ev_clear_ready(h);
  return h;
}

/* The kernel's events open and none of them left ready; 0 when the event
 * table has no room for them. */
static int cd_events_ready(void) {
  cd_event_done = cd_event_keep(cd_event_done, CD_EV_DONE);
  cd_event_failed = cd_event_keep(cd_event_failed, CD_EV_FAILED);
  cd_event_end = cd_event_keep(cd_event_end, CD_EV_END);
  return cd_event_done != 0xFFFFFFFFu && cd_event_failed != 0xFFFFFFFFu && cd_event_end != 0xFFFFFFFFu;
}

static u32 msf_to_lba(const u8* msf) {
  u32 m = (msf[0] >> 4) * 10 + (msf[0] & 15);
  u32 s = (msf[1] >> 4) * 10 + (msf[1] & 15);
  u32 f = (msf[2] >> 4) * 10 + (msf[2] & 15);
  return m * 4500 + s * 75 + f;
}

/* Delivers the outcome of a call that was taken. */
static int cd_async_outcome(u32 kind) {
  ev_deliver(CD_EV_CLASS, kind);
  return 1;
}

int cd_async_seek_l(const u8* msf) {
  if (!msf || !cd_available() || !cd_events_ready()) return 0;
  u32 lba = msf_to_lba(msf);
  if (lba < 150 || !cd_seek(lba - 150)) return cd_async_outcome(CD_EV_FAILED);
  cd_async_lba = lba - 150;
  return cd_async_outcome(CD_EV_DONE);
}

int cd_async_read(u32 count, void* dst, u32 mode) {
  (void)mode;
  if (!dst || !cd_available() || !cd_events_ready()) return 0;
  /* A read past the end of the disc's volume reads what is there and then
     reports the end instead of handing out sectors that do not exist. */
  u32 end = iso_volume_end();
  u32 n = count;
  int past_end = end && (cd_async_lba >= end || count > end - cd_async_lba);
  if (past_end) n = cd_async_lba < end ? end - cd_async_lba : 0;
  if (n && cd_read_sectors(cd_async_lba, n, dst) < 0) return cd_async_outcome(CD_EV_FAILED);
  cd_async_lba += n;
  return cd_async_outcome(past_end ? CD_EV_END : CD_EV_DONE);
}

int cd_async_get_status(u32* dst) {
  int s = cd_get_stat();
  if (dst) *dst = (u32)(s < 0 ? 0 : s);
  return 1;
}

int cd_async_set_mode(u32 mode) {
  (void)mode; /* reads are always 2048-byte data sectors */
  return 1;
}
