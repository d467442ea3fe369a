/* The pad as the host drives it, polled once per frame: ten frames with both
   motors running (small on, large 0xC0), the motors stopped, then up to a
   second of polls waiting for a press, then up to a second waiting for the
   pad to leave analog mode. Driven by a host test, the press must be cross
   alone and the mode switch must give the digital ID; run without host
   input, every poll must read nothing pressed and the pad stays analog.
   The result block's reserved words tell the host test the frame count
   (which stops at the frame the mode switch was seen in), the phase, the
   frame the press was seen in and the button word read then. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/tests/sio_io.h"

#define HOST_FRAME 0
#define HOST_PHASE 1
#define HOST_SEEN_AT 2
#define HOST_BUTTONS 3
#define WAIT_FRAMES 60u

static uint8_t rx[9];

static void poll(uint8_t small, uint8_t large) {
  uint8_t tx[9] = {0x01, 0x42, 0x00, small, large, 0, 0, 0, 0};
  k_enter_critical_section();
  sio_io_transaction(0, tx, rx, 9);
  k_exit_critical_section();
}

static void config(const uint8_t* tx, uint32_t n) {
  k_enter_critical_section();
  sio_io_transaction(0, tx, rx, n);
  k_exit_critical_section();
}

static void next_frame(uint32_t vblank) {
  k_wait_event(vblank);
  QV_RESULT->reserved[HOST_FRAME] = QV_RESULT->reserved[HOST_FRAME] + 1;
}

int main(void) {
  qv_begin("pad_host", QV_FOURCC('P', 'H', 'S', 'T'), 5);
  k_enter_critical_section();
  sio_io_reset();
  uint32_t vblank = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  k_enable_event(vblank);
  k_exit_critical_section();

  /* Analog mode, unlocked, with both motors mapped. */
  static const uint8_t enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
  static const uint8_t analog[9] = {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0};
  static const uint8_t map[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t leave[9] = {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0};
  config(enter, 5);
  config(analog, 9);
  config(map, 9);
  config(leave, 9);

  QV_RESULT->reserved[HOST_PHASE] = 1;
  for (int i = 0; i < 10; i++) {
    next_frame(vblank);
    poll(0x01, 0xC0);
  }
  qv_check(rx[1], 0x73); /* analog pad */
  for (int i = 0; i < 3; i++) {
    next_frame(vblank);
    poll(0x00, 0x00);
  }

  QV_RESULT->reserved[HOST_PHASE] = 2;
  uint32_t buttons = 0xFFFF, seen = 0;
  for (uint32_t i = 0; i < WAIT_FRAMES && !seen; i++) {
    next_frame(vblank);
    poll(0x00, 0x00);
    buttons = (uint32_t)rx[3] | (uint32_t)rx[4] << 8;
    if (buttons != 0xFFFF) {
      seen = QV_RESULT->reserved[HOST_FRAME];
      QV_RESULT->reserved[HOST_SEEN_AT] = seen;
      QV_RESULT->reserved[HOST_BUTTONS] = buttons;
    }
  }
  if (seen) {
    /* Driven by the host: cross alone, and the sticks stay centred. */
    qv_check(buttons, 0xBFFF);
    qv_check(rx[5] == 0x80 && rx[6] == 0x80, 1);
  } else {
    qv_check(buttons, 0xFFFF);
    qv_check(rx[7] == 0x80 && rx[8] == 0x80, 1);
  }
  qv_check(rx[1], 0x73);

  /* The host's analog/digital switch reaches the ID byte of the next poll. */
  QV_RESULT->reserved[HOST_PHASE] = 3;
  uint32_t switched = 0;
  for (uint32_t i = 0; i < WAIT_FRAMES && !switched; i++) {
    next_frame(vblank);
    poll(0x00, 0x00);
    if (rx[1] != 0x73) switched = 1;
  }
  qv_check(rx[1], switched ? 0x41u : 0x73u);
  QV_RESULT->reserved[HOST_PHASE] = 4;

  k_enter_critical_section();
  k_disable_event(vblank);
  k_close_event(vblank);
  k_exit_critical_section();
  return (int)qv_finish();
}
