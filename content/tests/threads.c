/* Two threads switching with ChangeThread: explicit switches in both
   directions with the callee-saved registers of each thread kept apart, and
   a switch made from inside an interrupt callback, after which the
   interrupted thread continues where it was. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

uint32_t switch_keeping_saved(uint32_t handle, uint32_t pattern);

#define MAIN_THREAD K_THREAD_HANDLE(0)

static uint32_t worker_stack[1024] __attribute__((aligned(8)));
static volatile uint32_t worker;
static volatile uint32_t trace;  /* one byte per step, oldest in the low byte */
static volatile uint32_t trace_len;
static volatile uint32_t worker_saved_mask;
static volatile uint32_t irq_switch_armed;
static volatile uint32_t irq_switches;
static volatile uint32_t worker_ran_after_irq;

/* Records the first four steps; counts all of them. */
static void step(char c) {
  if (trace_len < 4) trace = trace | ((uint32_t)(uint8_t)c << (8 * trace_len));
  trace_len = trace_len + 1;
}

static void worker_main(void) {
  step('B');
  /* The worker's own registers survive the main thread's use of the same ones. */
  worker_saved_mask = switch_keeping_saved(MAIN_THREAD, 0x57000000);
  step('D');
  k_change_thread(MAIN_THREAD);
  /* Reached when the interrupt callback switches here. */
  for (;;) {
    worker_ran_after_irq = worker_ran_after_irq + 1;
    k_change_thread(MAIN_THREAD);
  }
}

/* VBlank callback, run by the kernel's interrupt handling: switches to the
   worker once when armed. */
static void vblank_callback(void) {
  if (irq_switch_armed) {
    irq_switch_armed = 0;
    irq_switches = irq_switches + 1;
    k_change_thread(worker);
  }
}

int main(void) {
  qv_begin("threads", QV_FOURCC('T', 'H', 'R', '1'), 10);

  uint32_t gp;
  __asm__ volatile("move %0, $gp" : "=r"(gp));
  k_enter_critical_section();
  worker = k_open_thread((uint32_t)worker_main, (uint32_t)&worker_stack[1020], gp);
  k_exit_critical_section();
  qv_check(worker, K_THREAD_HANDLE(1));

  step('A');
  uint32_t result = (uint32_t)k_change_thread(worker);
  step('C');
  qv_check(result, 1);
  uint32_t main_mask = switch_keeping_saved(worker, 0x3A000000);
  step('E');
  qv_check(main_mask, 0);
  qv_check(worker_saved_mask, 0);
  qv_check(trace, QV_FOURCC('A', 'B', 'C', 'D'));
  qv_check((trace_len << 24) | (trace >> 24), (5u << 24) | 'D');

  /* Switch from an interrupt: the VBlank callback switches to the worker,
     which counts and switches back; the main thread's loop goes on. */
  k_enter_critical_section();
  uint32_t vblank = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_CALLBACK, vblank_callback);
  k_enable_event(vblank);
  irq_switches = 0;
  worker_ran_after_irq = 0;
  irq_switch_armed = 1;
  k_exit_critical_section();
  uint32_t spins = 0;
  uint32_t local = 0x1234;
  while (worker_ran_after_irq == 0 && spins < 5000000) {
    ++spins;
    local = local * 3 + 1;
  }
  k_enter_critical_section();
  k_disable_event(vblank);
  k_close_event(vblank);
  k_exit_critical_section();
  qv_check(irq_switches, 1);
  qv_check(worker_ran_after_irq, 1);
  /* The interrupted loop's state is intact: recompute it. */
  uint32_t again = 0x1234;
  for (uint32_t i = 0; i < spins; ++i) again = again * 3 + 1;
  qv_check(local, again);

  qv_check(k_close_thread(worker), 1);
  return (int)qv_finish();
}
