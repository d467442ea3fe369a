/* Threads: OpenThread and CloseThread over the TCB array at 0x110/0x114;
 * ChangeThread itself is the SYSCALL wrapper in entry.S. Handles are
 * 0xFF000000 + slot; slot 0 is the thread the kernel boots on. */
#include "content/bios/kernel/kernel.h"

static Tcb* tcb_table(void) { return (Tcb*)LOWRAM(KT_TCB_BASE); }
static u32 tcb_count(void) { return LOWRAM(KT_TCB_SIZE) / sizeof(Tcb); }

Tcb* th_current(void) { return *(Tcb**)LOWRAM(KT_PCB_BASE); }

void threads_setup(u32 n_tcb) {
  if (n_tcb < 1) n_tcb = 1;
  u32* pcb = (u32*)LOWRAM(KT_PCB_BASE);
  if (!pcb) {
    pcb = kmem_alloc(4);
    LOWRAM(KT_PCB_BASE) = (u32)pcb;
    LOWRAM(KT_PCB_BASE + 4) = 4;
  }
  Tcb* t = kmem_alloc(n_tcb * sizeof(Tcb));
  memset(t, 0, n_tcb * sizeof(Tcb));
  for (u32 i = 0; i < n_tcb; i++) t[i].status = TCB_FREE;
  t[0].status = TCB_USED;
  t[0].mode = 0x1000;
  LOWRAM(KT_TCB_BASE) = (u32)t;
  LOWRAM(KT_TCB_SIZE) = n_tcb * sizeof(Tcb);
  pcb[0] = (u32)t;
}

int th_free_slot(void) {
  Tcb* t = tcb_table();
  u32 n = tcb_count();
  for (u32 i = 0; i < n; i++) {
    if (t[i].status != TCB_USED) return (int)i;
  }
  return -1;
}

static u32 read_sr(void) {
  u32 sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  return sr;
}

u32 th_open(u32 pc, u32 sp, u32 gp) {
  int i = th_free_slot();
  if (i < 0) return 0xFFFFFFFFu;
  Tcb* t = &tcb_table()[i];
  t->status = TCB_USED;
  t->mode = 0x1000;
  t->r[28] = gp;
  t->r[29] = sp;
  t->r[30] = sp;
  t->epc = pc;
  /* Start with the opener's coprocessor and mask bits and interrupts on
   * once the thread is entered (the stored SR is the pushed form). */
  t->sr = (read_sr() & ~0x3Fu) | 0x404u;
  return 0xFF000000u | (u32)i;
}

int th_close(u32 h) {
  u32 i = h & 0xFFFFu;
  if (i < tcb_count()) tcb_table()[i].status = TCB_FREE;
  return 1;
}
