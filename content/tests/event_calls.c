/* The program's own kernel event calls: OpenEvent, EnableEvent and
   DisableEvent, DeliverEvent to a "mark ready" event and to a callback
   event, TestEvent taking a delivery once, CloseEvent, and OpenEvent on a
   full table. The outcome is the same whether the kernel's code or the
   runtime serves the calls. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

#define CLASS 0x00000F0Au
#define KIND_MARK 0x0100u
#define KIND_CALL 0x0200u

static volatile uint32_t calls;
static volatile uint32_t last_sp_word;

static void handler(void) {
  uint32_t sp;
  __asm__ volatile("move %0, $sp" : "=r"(sp));
  last_sp_word = sp & 3u; /* the stack stays word aligned inside the call */
  calls = calls + 1;
}

int main(void) {
  qv_begin("event_calls", QV_FOURCC('E', 'V', 'C', '1'), 19);

  /* Mark-ready event: nothing is delivered while it is disabled. */
  uint32_t mark = k_open_event(CLASS, KIND_MARK, K_EV_MODE_READY, 0);
  qv_check(mark >> 24, 0xF1);
  k_deliver_event(CLASS, KIND_MARK);
  qv_check((uint32_t)k_test_event(mark), 0);
  qv_check((uint32_t)k_enable_event(mark), 1);
  /* Another event kind of the same class leaves it alone. */
  k_deliver_event(CLASS, KIND_CALL);
  qv_check((uint32_t)k_test_event(mark), 0);
  /* A delivery is taken once. */
  k_deliver_event(CLASS, KIND_MARK);
  qv_check((uint32_t)k_test_event(mark), 1);
  qv_check((uint32_t)k_test_event(mark), 0);

  /* Callback event: each delivery runs the handler once, on a sound stack. */
  uint32_t call = k_open_event(CLASS, KIND_CALL, K_EV_MODE_CALLBACK, handler);
  qv_check(call >> 24, 0xF1);
  qv_check(call != mark, 1);
  qv_check((uint32_t)k_enable_event(call), 1);
  calls = 0;
  k_deliver_event(CLASS, KIND_CALL);
  qv_check(calls, 1);
  k_deliver_event(CLASS, KIND_CALL);
  qv_check(calls, 2);
  qv_check(last_sp_word, 0);
  /* Disabled, it is passed over. */
  qv_check((uint32_t)k_disable_event(call), 1);
  k_deliver_event(CLASS, KIND_CALL);
  qv_check(calls, 2);

  /* Open until the table is full: the failure is 0xFFFFFFFF. */
  uint32_t opened[128];
  uint32_t n = 0;
  uint32_t h = 0;
  while (n < 128) {
    h = k_open_event(CLASS, 0x1000u + n, K_EV_MODE_READY, 0);
    if (h == 0xFFFFFFFFu) break;
    opened[n++] = h;
  }
  qv_check(h, 0xFFFFFFFFu);
  qv_check(n > 0, 1);
  for (uint32_t i = 0; i < n; ++i) k_close_event(opened[i]);
  /* A closed entry stays free when enabled, and is found again. */
  qv_check((uint32_t)k_enable_event(opened[0]), 1);
  k_deliver_event(CLASS, 0x1000u);
  qv_check((uint32_t)k_test_event(opened[0]), 0);
  uint32_t again = k_open_event(CLASS, KIND_MARK, K_EV_MODE_READY, 0);
  qv_check(again, opened[0]);

  k_close_event(again);
  k_close_event(call);
  k_close_event(mark);
  return (int)qv_finish();
}
