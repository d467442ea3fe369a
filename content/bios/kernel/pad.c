/* Controllers: InitPAD2/StartPAD2/StopPAD2. While started, both ports are
 * read at every VBlank interrupt and their answers stored in the caller's
 * buffers: status (0 ok, 0xFF no answer), the ID byte, then the data.
 * Also the byte exchange on the controller/memory-card serial port that the
 * memory-card calls share. */
#include "content/bios/kernel/kernel.h"

#define JOY_DATA IO8(0x1F801040)
#define JOY_STAT IO32(0x1F801044)
#define JOY_MODE IO16(0x1F801048)
#define JOY_CTRL IO16(0x1F80104A)
#define JOY_BAUD IO16(0x1F80104E)

#define PAD_BUF_MAX 0x22u
#define PAD_WAIT 4000u

static u8* pad_buf[2];
static u32 pad_size[2];
static int pad_started;

int pad_init(u8* buf1, u32 size1, u8* buf2, u32 size2) {
  pad_buf[0] = buf1;
  pad_buf[1] = buf2;
  pad_size[0] = size1 > PAD_BUF_MAX ? PAD_BUF_MAX : size1;
  pad_size[1] = size2 > PAD_BUF_MAX ? PAD_BUF_MAX : size2;
  for (int p = 0; p < 2; p++) {
    if (pad_buf[p]) memset(pad_buf[p], 0, pad_size[p]);
  }
  return 1;
}

int pad_start(void) {
  JOY_CTRL = 0x40; /* reset the serial port */
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = 0;
  pad_started = 1;
  return 1;
}

int pad_stop(void) {
  pad_started = 0;
  return 1;
}

/* Waits for the device's acknowledge pulse (seen as interrupt line 7). */
int sio_wait_ack(void) {
  for (u32 n = 0; n < PAD_WAIT; n++) {
    if (I_STAT & (1u << IRQ_PAD)) {
      I_STAT = ~(1u << IRQ_PAD);
      JOY_CTRL = JOY_CTRL | 0x10;
      return 1;
    }
  }
  return 0;
}

/* Selects the device on port 0 or 1 and enables its acknowledge interrupt. */
void sio_select(u32 port) {
  I_STAT = ~(1u << IRQ_PAD);
  JOY_CTRL = (u16)(0x1003 | ((port & 1) << 13));
  for (volatile int d = 0; d < 40; d++) {
  }
}

void sio_deselect(void) { JOY_CTRL = 0; }

int sio_exchange(u8 out, u8* in) {
  JOY_DATA = out;
  for (u32 n = 0; n < PAD_WAIT; n++) {
    if (JOY_STAT & 2) {
      *in = JOY_DATA;
      return 1;
    }
  }
  return 0;
}

static void pad_read_port(u32 port) {
  u8* buf = pad_buf[port];
  u32 size = pad_size[port];
  if (!buf || size < 2) return;
  u8 reply[PAD_BUF_MAX];
  u32 got = 0;
  u8 b;
  int ok = 0;
  sio_select(port);
  if (sio_exchange(0x01, &b) && sio_wait_ack() && sio_exchange(0x42, &b)) {
    u8 id = b;
    reply[got++] = id;
    if (sio_wait_ack() && sio_exchange(0x00, &b) && b == 0x5A) {
      u32 bytes = (id & 0x0F) ? (id & 0x0F) * 2u : 32u;
      ok = 1;
      for (u32 i = 0; i < bytes && got < PAD_BUF_MAX - 1; i++) {
        if (!sio_wait_ack() || !sio_exchange(0x00, &b)) {
          ok = 0;
          break;
        }
        reply[got++] = b;
      }
    }
  }
  sio_deselect();
  buf[0] = ok ? 0x00 : 0xFF;
  for (u32 i = 0; i < got && i + 1 < size; i++) buf[i + 1] = reply[i];
}

/* Called from the VBlank interrupt. */
void pad_vblank(void) {
  if (!pad_started) return;
  pad_read_port(0);
  pad_read_port(1);
}
