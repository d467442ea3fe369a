/* CD-ROM driver. Commands are issued and their responses collected by
 * polling the controller's own interrupt flags, with the CD-ROM line masked
 * in I_MASK meanwhile, so the driver works the same with interrupts on or
 * off. Sector data is read from the data FIFO. Interrupts the driver did
 * not ask for are turned into CD-ROM events by cd_irq_handler. */
#include "content/bios/kernel/kernel.h"

#define CD_CMD_GETSTAT 0x01
#define CD_CMD_SETLOC 0x02
#define CD_CMD_READN 0x06
#define CD_CMD_PAUSE 0x09
#define CD_CMD_INIT 0x0A
#define CD_CMD_DEMUTE 0x0C
#define CD_CMD_SETMODE 0x0E
#define CD_CMD_GETTN 0x13
#define CD_CMD_GETTD 0x14
#define CD_CMD_SEEKL 0x15

#define CD_INT_DATA 1
#define CD_INT_COMPLETE 2
#define CD_INT_ACK 3
#define CD_INT_END 4
#define CD_INT_ERROR 5

/* Poll budget of one wait; a missing drive answers nothing at all. */
#define CD_TIMEOUT 4000000u

static u8 cd_response[16];
static u32 cd_response_len;
static u32 cd_last_stat;
static int cd_is_ready;

int cd_ready(void) { return cd_is_ready; }

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }
static u32 from_bcd(u8 v) { return (v >> 4) * 10 + (v & 15); }

void cd_lba_to_msf(u32 lba, u8 msf[3]) {
  lba += 150;
  msf[0] = bcd(lba / 4500);
  msf[1] = bcd((lba / 75) % 60);
  msf[2] = bcd(lba % 75);
}

/* Masks the CD-ROM line for the duration of a driver operation. */
static u32 cd_begin(void) {
  u32 old = I_MASK;
  I_MASK = old & ~(1u << IRQ_CDROM);
  return old;
}

static void cd_end(u32 old_mask) {
  I_STAT = ~(1u << IRQ_CDROM);
  I_MASK = old_mask;
}

static void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F; /* acknowledge INT1..INT5 */
  CD_INDEX = 0;
  I_STAT = ~(1u << IRQ_CDROM);
}

/* Waits for the next controller interrupt, reads its response bytes and
 * acknowledges it. Returns its type (1..5) or 0 on timeout. The data of an
 * INT1 must be read before the acknowledgement, so `keep` leaves it pending. */
static int cd_wait(int keep) {
  u32 flags = 0;
  for (u32 n = 0; n < CD_TIMEOUT; n++) {
    CD_INDEX = 1;
    flags = CD_REG3 & 7;
    if (flags) break;
  }
  if (!flags) return 0;
  cd_response_len = 0;
  for (u32 guard = 0; guard < 16 && (CD_INDEX & 0x20); guard++) cd_response[cd_response_len++] = CD_REG1;
  if (cd_response_len) cd_last_stat = cd_response[0];
  if (!keep) cd_ack();
  return (int)flags;
}

static int cd_send(u8 cmd, const u8* params, u32 n) {
  for (u32 i = 0; i < CD_TIMEOUT && (CD_INDEX & 0x80); i++) {
  }
  cd_ack();
  CD_INDEX = 1;
  CD_REG3 = 0x40; /* clear the parameter FIFO */
  CD_INDEX = 0;
  for (u32 i = 0; i < n; i++) CD_REG2 = params[i];
  CD_REG1 = cmd;
  return cd_wait(0);
}

/* A command with one acknowledge response. */
static int cd_command(u8 cmd, const u8* params, u32 n) {
  u32 m = cd_begin();
  int r = cd_send(cmd, params, n);
  cd_end(m);
  return r == CD_INT_ACK;
}

/* A command that acknowledges and then completes. */
static int cd_command2(u8 cmd, const u8* params, u32 n) {
  u32 m = cd_begin();
  int r = cd_send(cmd, params, n);
  if (r == CD_INT_ACK) r = cd_wait(0);
  cd_end(m);
  return r == CD_INT_COMPLETE;
}

int cd_get_stat(void) {
  if (!cd_command(CD_CMD_GETSTAT, 0, 0)) return -1;
  return (int)cd_last_stat;
}

int cd_get_tn(u32* first, u32* last) {
  if (!cd_command(CD_CMD_GETTN, 0, 0) || cd_response_len < 3) return 0;
  if (first) *first = from_bcd(cd_response[1]);
  if (last) *last = from_bcd(cd_response[2]);
  return 1;
}

int cd_get_td(u32 track, u32* mm, u32* ss) {
  u8 p = bcd(track);
  if (!cd_command(CD_CMD_GETTD, &p, 1) || cd_response_len < 3) return 0;
  if (mm) *mm = from_bcd(cd_response[1]);
  if (ss) *ss = from_bcd(cd_response[2]);
  return 1;
}

int cd_pause(void) { return cd_command2(CD_CMD_PAUSE, 0, 0); }

int cd_seek(u32 lba) {
  u8 msf[3];
  cd_lba_to_msf(lba, msf);
  if (!cd_command(CD_CMD_SETLOC, msf, 3)) return 0;
  return cd_command2(CD_CMD_SEEKL, 0, 0);
}

int cd_init(void) {
  u8 mode = 0x80; /* double speed, 2048-byte data sectors */
  cd_is_ready = 0;
  iso_forget();
  CD_INDEX = 1;
  CD_REG2 = 0x1F; /* controller interrupt enable: all */
  CD_INDEX = 0;
  if (!cd_command2(CD_CMD_INIT, 0, 0)) return 0;
  cd_command(CD_CMD_DEMUTE, 0, 0);
  if (!cd_command(CD_CMD_SETMODE, &mode, 1)) return 0;
  /* A disc is there once the motor runs with the shell closed. */
  for (int tries = 0;; tries++) {
    int stat = cd_get_stat();
    if (stat < 0 || (stat & 0x10)) return 0; /* no answer, or lid open / no disc */
    if (stat & 0x02) break;
    if (tries == 64) return 0;
  }
  if (!cd_get_tn(0, 0)) return 0;
  cd_is_ready = 1;
  return 1;
}

/* One ReadN pass over `count` sectors; returns the number read. */
static u32 cd_read_pass(u32 lba, u32 count, u8* dst) {
  u8 msf[3];
  u32 done = 0;
  cd_lba_to_msf(lba, msf);
  if (cd_send(CD_CMD_SETLOC, msf, 3) != CD_INT_ACK) return 0;
  if (cd_send(CD_CMD_READN, 0, 0) != CD_INT_ACK) return 0;
  while (done < count) {
    int r = cd_wait(1);
    if (r != CD_INT_DATA) {
      if (r) cd_ack();
      break;
    }
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    for (u32 n = 0; n < CD_TIMEOUT && !(CD_INDEX & 0x40); n++) {
    }
    u8* p = dst + done * 2048;
    for (u32 i = 0; i < 2048; i++) p[i] = CD_REG2;
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    cd_ack();
    done++;
  }
  /* Stop the drive; drop whatever sector arrived meanwhile. */
  int r = cd_send(CD_CMD_PAUSE, 0, 0);
  for (int i = 0; i < 6 && r != CD_INT_COMPLETE && r != CD_INT_ERROR && r != 0; i++) r = cd_wait(0);
  return done;
}

/* Reads `count` 2048-byte sectors from `lba`; returns count or -1. */
int cd_read_sectors(u32 lba, u32 count, void* dst) {
  if (!count) return 0;
  if (lba > 450000u || count > 450000u) return -1;
  u32 m = cd_begin();
  u32 done = 0;
  for (int tries = 0; done < count && tries < 8; tries++) {
    u32 got = cd_read_pass(lba + done, count - done, (u8*)dst + done * 2048);
    if (got) tries = 0;
    done += got;
  }
  cd_end(m);
  return done == count ? (int)count : -1;
}

/* Priority 0 interrupt handler: a CD-ROM interrupt while the line is
 * enabled (only when no driver operation runs) becomes an event. */
int cd_irq_handler(void) {
  if (!(I_STAT & I_MASK & (1u << IRQ_CDROM))) return 0;
  CD_INDEX = 1;
  u32 type = CD_REG3 & 7;
  while (CD_INDEX & 0x20) (void)CD_REG1;
  static const u32 kinds[8] = {0, 0x0040u, 0x0020u, 0x0010u, 0x0080u, 0x8000u, 0, 0};
  cd_ack();
  if (type) ev_deliver(0xF0000003u, kinds[type]);
  return 0;
}
