/* VBlank and root-counter events through the kernel: a VBlank event in
   "mark ready" mode (WaitEvent/TestEvent), root counter 2 with an interrupt
   at its target delivering to a callback event, and the counter's reset at
   the target. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

#define RCNT2_VALUE 0x1F801120u
#define RCNT2_TARGET_VALUE 0x8000u

static volatile uint32_t timer_callbacks;

static void timer_callback(void) { timer_callbacks = timer_callbacks + 1; }

int main(void) {
  qv_begin("events", QV_FOURCC('E', 'V', 'T', '1'), 11);

  k_enter_critical_section();
  uint32_t vblank = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  qv_check(vblank >> 24, 0xF1); /* event handles are 0xF1000000 and up */
  qv_check(k_enable_event(vblank), 1);
  k_exit_critical_section();

  /* Five VBlanks in a row, each consumed by WaitEvent. */
  uint32_t waits = 0;
  for (int i = 0; i < 5; ++i) waits += (uint32_t)k_wait_event(vblank);
  qv_check(waits, 5);
  /* Right after a wait the event is busy again. */
  qv_check((uint32_t)k_test_event(vblank), 0);
  /* Polling sees the next VBlank. */
  uint32_t polls = 0;
  while (!k_test_event(vblank) && polls < 10000000) ++polls;
  qv_check(polls < 10000000, 1);

  /* Root counter 2 at the system clock, target 0x8000, interrupt at the target
     (about 1000 per second): a callback event counts them. */
  k_enter_critical_section();
  uint32_t timer = k_open_event(K_EV_CLASS_RCNT(2), K_EV_SPEC_INTERRUPT, K_EV_MODE_CALLBACK, timer_callback);
  k_enable_event(timer);
  qv_check((uint32_t)k_init_timer(2, RCNT2_TARGET_VALUE, K_TIMER_FLAG_IRQ), 1);
  qv_check((uint32_t)k_enable_timer_irq(2), 1);
  timer_callbacks = 0;
  k_exit_critical_section();

  for (int i = 0; i < 10; ++i) k_wait_event(vblank);
  uint32_t seen = timer_callbacks;
  /* Ten frames are about 166 ms: at least 100 target interrupts. */
  qv_check(seen >= 100, 1);
  qv_check(seen <= 400, 1);
  /* The counter resets at its target, so it always reads below it. */
  uint32_t below = 1;
  for (int i = 0; i < 64; ++i)
    if ((QV_IO32(RCNT2_VALUE) & 0xFFFF) >= RCNT2_TARGET_VALUE) below = 0;
  qv_check(below, 1);

  k_enter_critical_section();
  k_disable_timer_irq(2);
  k_disable_event(timer);
  k_close_event(timer);
  k_disable_event(vblank);
  k_close_event(vblank);
  k_exit_critical_section();
  /* With the interrupt off the callbacks stop. */
  uint32_t stopped = timer_callbacks;
  for (volatile int i = 0; i < 20000; ++i) {
  }
  qv_check(timer_callbacks - stopped, 0);

  return (int)qv_finish();
}
