/* Kernel start-up, called once from the ROM after the kernel image has been
 * copied to 0x500 and its bss cleared: fills the A0 table, the low-memory
 * words, the control blocks and the default interrupt handlers. */
#include "content/bios/kernel/kernel.h"

void kernel_init(void) {
  memcpy((void*)KERNEL_A0_TABLE, kernel_a0_initial, sizeof kernel_a0_initial);
  LOWRAM(0x60) = 2; /* RAM size in MiB */
  LOWRAM(0x64) = 0;
  LOWRAM(0x68) = 0xFF;
  kmem_init(KERNEL_HEAP_START, KERNEL_HEAP_END - KERNEL_HEAP_START);
  LOWRAM(KT_PCB_BASE) = 0;
  irq_setup();
  threads_setup(4);
  events_setup(16);
  files_setup();
  I_STAT = 0;
  I_MASK = 1u << IRQ_VBLANK;
  tty_puts("quorvanix BIOS kernel ready\n");
}
