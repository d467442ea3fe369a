/* Kernel memory for control blocks (alloc_kernel_memory, SysInitMemory) and
 * the SetConf/GetConf pair that sizes the event and thread tables. */
#include "content/bios/kernel/kernel.h"

static u32 kmem_next = KERNEL_HEAP_START;
static u32 kmem_limit = KERNEL_HEAP_END;
static u32 conf_evcb = 16, conf_tcb = 4, conf_stack = 0x801FFF00u;

void kmem_init(u32 addr, u32 size) {
  kmem_next = (addr + 3) & ~3u;
  kmem_limit = addr + size;
}

void* kmem_alloc(u32 size) {
  size = (size + 3) & ~3u;
  if (size > kmem_limit - kmem_next) return 0;
  u32 p = kmem_next;
  kmem_next += size;
  return (void*)p;
}

/* Blocks come from a bump allocator and are reclaimed only by SetConf. */
void kmem_free(void* p) { (void)p; }

/* Rebuilds the exception chains, the events and the threads; the calling
 * thread keeps running as thread 0. */
int kernel_set_conf(u32 n_evcb, u32 n_tcb, u32 stack) {
  if (n_evcb > 64) n_evcb = 64;
  if (n_tcb > 16) n_tcb = 16;
  if (n_tcb < 1) n_tcb = 1;
  conf_evcb = n_evcb;
  conf_tcb = n_tcb;
  conf_stack = stack;
  int crit = kernel_enter_critical();
  kmem_init(KERNEL_HEAP_START, KERNEL_HEAP_END - KERNEL_HEAP_START);
  LOWRAM(KT_PCB_BASE) = 0;
  irq_setup();
  threads_setup(conf_tcb);
  events_setup(conf_evcb);
  if (crit) kernel_exit_critical();
  return 1;
}

void kernel_get_conf(u32* n_evcb, u32* n_tcb, u32* stack) {
  if (n_evcb) *n_evcb = conf_evcb;
  if (n_tcb) *n_tcb = conf_tcb;
  if (stack) *stack = conf_stack;
}

u32 kernel_stack_top(void) { return conf_stack; }
