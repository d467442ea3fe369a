/* The controller in port 1, polled once a frame through the serial port:
   a DualShock is put in analog mode with both motors mapped (so the sticks
   and rumble work); a digital pad answers the same poll with its buttons. */
#include "demo.h"

#define SIO_DATA 0x1F801040u
#define SIO_STAT 0x1F801044u
#define SIO_MODE 0x1F801048u
#define SIO_CTRL 0x1F80104Au
#define SIO_BAUD 0x1F80104Eu

Pad pad1;
static uint8_t rx[9];
static uint32_t port_silent; /* frames to wait before trying a silent port again */

/* One byte out and in; returns 0 when nothing came back in time (a byte
   takes about 550 cycles at the pad's rate). */
static int xfer(uint8_t out, uint8_t* in, int* acked) {
  QV_IO32(I_STAT) = ~0x80u;
  QV_IO16(SIO_CTRL) = (uint16_t)(QV_IO16(SIO_CTRL) | 0x10u);
  *(volatile uint8_t*)SIO_DATA = out;
  uint32_t n = 0;
  while (!(QV_IO32(SIO_STAT) & 2u) && n < 3000u) n++;
  if (n >= 3000u) return 0;
  *in = *(volatile uint8_t*)SIO_DATA;
  *acked = 0;
  for (n = 0; n < 600u; n++)
    if (QV_IO32(I_STAT) & 0x80u) {
      *acked = 1;
      break;
    }
  return 1;
}

/* A whole exchange with the pad in port 1, with interrupts held off so the
   acknowledge shows in I_STAT; stops at the first byte not acknowledged. */
static uint32_t exchange(const uint8_t* tx, uint32_t n) {
  int was = k_enter_critical_section();
  QV_IO32(I_STAT) = ~0x80u;
  QV_IO16(SIO_CTRL) = 0x1003u;
  uint32_t got = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int acked = 0;
    if (!xfer(tx[i], &rx[i], &acked)) break;
    ++got;
    if (!acked) break;
  }
  QV_IO16(SIO_CTRL) = 0;
  for (volatile int d = 0; d < 20; d++) {
  }
  if (was) k_exit_critical_section();
  return got;
}

void pad_init(void) {
  memset(&pad1, 0, sizeof pad1);
  QV_IO16(SIO_CTRL) = 0x40; /* reset */
  QV_IO16(SIO_MODE) = 0x000D;
  QV_IO16(SIO_BAUD) = 0x0088;
  QV_IO16(SIO_CTRL) = 0;
  static const uint8_t enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
  static const uint8_t analog[9] = {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0}; /* analog, not locked */
  static const uint8_t motors[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t leave[9] = {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0};
  memset(rx, 0xFF, sizeof rx);
  if (!exchange(enter, 5)) {
    port_silent = 60;
    return;
  }
  if (rx[1] == 0xF3 || rx[1] == 0x73 || rx[1] == 0x41) {
    exchange(analog, 9);
    exchange(motors, 9);
    exchange(leave, 9);
  }
}

static int32_t stick(uint8_t v) {
  int32_t s = (int32_t)v - 128;
  if (s > -24 && s < 24) return 0; /* dead zone */
  return s;
}

void pad_poll(void) {
  uint8_t small = 0, large = 0;
  if (pad1.rumble_frames) {
    --pad1.rumble_frames;
    small = 1;
    large = 0xC0;
  }
  uint8_t tx[9] = {0x01, 0x42, 0x00, small, large, 0, 0, 0, 0};
  memset(rx, 0xFF, sizeof rx);
  uint32_t old = pad1.buttons;
  if (port_silent) {
    --port_silent;
    pad1.connected = 0;
  } else if (!exchange(tx, 9)) {
    port_silent = 60; /* no serial port answered: look again in a second */
    pad1.connected = 0;
  } else {
    pad1.connected = rx[2] == 0x5A;
  }
  if (!pad1.connected) {
    pad1.buttons = pad1.pressed = 0;
    pad1.lx = pad1.ly = pad1.rx = pad1.ry = 0;
    return;
  }
  pad1.analog = rx[1] == 0x73;
  pad1.buttons = ~((uint32_t)rx[3] | (uint32_t)rx[4] << 8) & 0xFFFFu;
  pad1.pressed = pad1.buttons & ~old;
  if (pad1.analog) {
    pad1.rx = stick(rx[5]);
    pad1.ry = stick(rx[6]);
    pad1.lx = stick(rx[7]);
    pad1.ly = stick(rx[8]);
  } else {
    pad1.lx = pad1.ly = pad1.rx = pad1.ry = 0;
  }
  if (pad1.buttons || pad1.lx || pad1.ly || pad1.rx || pad1.ry) pad1.ever_touched = 1;
}

void pad_rumble(uint32_t frames) {
  if (frames > pad1.rumble_frames) pad1.rumble_frames = frames;
}
