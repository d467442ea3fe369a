/* Exceptions and interrupts: the C half of the exception handler, the four
 * priority chains of SysEnqIntRP/SysDeqIntRP, the kernel's own root-counter,
 * VBlank and CD-ROM interrupt handlers and the timer calls. */
#include "content/bios/kernel/kernel.h"

JmpBuf kernel_default_exit;
JmpBuf* kernel_exit_hook = &kernel_default_exit;

/* Root counter 0..2 and VBlank (3): acknowledge and leave at once after
 * delivering their event (ChangeClearRCnt). */
static u32 rcnt_clear[4] = {1, 1, 1, 1};
static u32 auto_ack_mask;

static ExCb* excb(void) { return (ExCb*)LOWRAM(KT_EXCB_BASE); }

int irq_enqueue(int prio, IntRp* rp) {
  if (prio < 0 || prio > 3 || !rp) return 0;
  ExCb* x = excb();
  rp->next = x[prio].head;
  x[prio].head = rp;
  return 1;
}

int irq_dequeue(int prio, IntRp* rp) {
  if (prio < 0 || prio > 3 || !rp) return 0;
  IntRp** link = &excb()[prio].head;
  while (*link) {
    if (*link == rp) {
      *link = rp->next;
      rp->next = 0;
      return 1;
    }
    link = &(*link)->next;
  }
  return 0;
}

/* Priority 1: root counters and VBlank. */
static int rcnt_irq(void) {
  static const u32 bits[4] = {1u << IRQ_TIMER0, 1u << IRQ_TIMER1, 1u << IRQ_TIMER2, 1u << IRQ_VBLANK};
  u32 pending = I_STAT & I_MASK;
  int leave = 0;
  if (pending & (1u << IRQ_VBLANK)) pad_vblank();
  for (u32 t = 0; t < 4; t++) {
    if (!(pending & bits[t])) continue;
    ev_deliver(0xF2000000u + t, 0x0002u);
    if (rcnt_clear[t]) {
      I_STAT = ~bits[t];
      leave = 1;
    }
  }
  if (leave) kernel_return_from_exception();
  return 0;
}

/* Priority 3: the default handler turns any other enabled line into its
 * hardware event and acknowledges only lines set up with SetIrqAutoAck. */
static int default_irq(void) {
  static const u32 classes[11] = {0xF0000001u, 0xF0000002u, 0xF0000003u, 0xF0000004u,
                                  0xF0000005u, 0xF0000006u, 0xF0000006u, 0xF0000008u,
                                  0xF000000Bu, 0xF0000009u, 0xF000000Au};
  u32 pending = I_STAT & I_MASK;
  for (u32 line = 0; line < 11; line++) {
    u32 bit = 1u << line;
    if (!(pending & bit)) continue;
    ev_deliver(classes[line], 0x1000u);
    if (auto_ack_mask & bit) I_STAT = ~bit;
  }
  return 0;
}

static IntRp rcnt_rp = {0, 0, rcnt_irq, 0};
static IntRp cd_rp = {0, 0, cd_irq_handler, 0};
static IntRp default_rp = {0, 0, default_irq, 0};

void irq_setup(void) {
  ExCb* x = kmem_alloc(4 * sizeof(ExCb));
  LOWRAM(KT_EXCB_BASE) = (u32)x;
  LOWRAM(KT_EXCB_BASE + 4) = 4 * sizeof(ExCb);
  memset(x, 0, 4 * sizeof(ExCb));
  irq_enqueue(0, &cd_rp);
  irq_enqueue(1, &rcnt_rp);
  irq_enqueue(3, &default_rp);
  kernel_reset_entry_int();
}

void irq_set_auto_ack(u32 irq, int flag) {
  if (irq > 10) return;
  if (flag) auto_ack_mask |= 1u << irq;
  else auto_ack_mask &= ~(1u << irq);
}

JmpBuf* kernel_reset_entry_int(void) {
  memset(&kernel_default_exit, 0, sizeof kernel_default_exit);
  kernel_default_exit.ra = (u32)&kernel_return_from_exception;
  kernel_default_exit.sp = (u32)kernel_exception_stack_top - 4;
  kernel_exit_hook = &kernel_default_exit;
  return &kernel_default_exit;
}

void kernel_hook_entry_int(JmpBuf* buf) { kernel_exit_hook = buf ? buf : &kernel_default_exit; }

static void syscall_exception(Tcb* tcb) {
  tcb->epc += 4;
  switch (tcb->r[4]) {
    case 0:
      break;
    case 1: /* EnterCriticalSection: 1 when interrupts were on */
      tcb->r[2] = (tcb->sr & 0x404u) == 0x404u;
      tcb->sr &= ~0x404u;
      break;
    case 2: /* ExitCriticalSection */
      tcb->sr |= 0x404u;
      break;
    case 3: { /* ChangeThread: a1 = new TCB, taken at the return below */
      u32 t = tcb->r[5];
      u32 base = LOWRAM(KT_TCB_BASE);
      u32 size = LOWRAM(KT_TCB_SIZE);
      if (t - base < size && (t - base) % sizeof(Tcb) == 0 && ((Tcb*)t)->status == TCB_USED) {
        *(volatile u32*)LOWRAM(KT_PCB_BASE) = t;
      } else {
        tcb->r[2] = 0;
      }
      break;
    }
    default:
      ev_deliver(0xF0000010u, 0x4000u);
      break;
  }
  kernel_return_from_exception();
}

void kernel_exception(Tcb* tcb) {
  u32 code = (tcb->cause >> 2) & 0x1F;
  if (code == 0) {
    ExCb* x = excb();
    for (int prio = 0; prio < 4; prio++) {
      for (IntRp* rp = x[prio].head; rp; rp = rp->next) {
        int v = rp->first ? rp->first() : 0;
        if (v && rp->second) rp->second(v);
      }
    }
    if (kernel_exit_hook != &kernel_default_exit) kernel_exit_through_hook();
    kernel_return_from_exception();
  }
  if (code == 8) syscall_exception(tcb);
  ev_deliver(0xF0000010u, 0x1000u);
  tty_printf("kernel: unexpected exception %u at %08X (cause %08X, sr %08X)\n", code, tcb->epc, tcb->cause,
             tcb->sr);
  kernel_system_error('E', code);
}

/* ---- root counters ---- */

int timer_init(u32 t, u32 reload, u32 flags) {
  if (t > 2) return 0;
  TIMER_MODE(t) = 0;
  TIMER_TARGET(t) = (u16)reload;
  u32 mode = (flags & 0x10) ? 0x49 : 0x48;
  if (!(flags & 1)) mode |= 0x100;
  if (flags & 0x1000) mode |= 0x10;
  TIMER_MODE(t) = (u16)mode;
  return 1;
}

int timer_get(u32 t) { return t > 2 ? 0 : TIMER_VALUE(t); }

int timer_enable_irq(u32 t) {
  if (t > 3) return 0;
  I_MASK |= t == 3 ? 1u : 1u << (IRQ_TIMER0 + t);
  return t < 3;
}

int timer_disable_irq(u32 t) {
  if (t <= 3) I_MASK &= ~(t == 3 ? 1u : 1u << (IRQ_TIMER0 + t));
  return 1;
}

int timer_restart(u32 t) {
  if (t > 2) return 0;
  TIMER_VALUE(t) = 0;
  return 1;
}

int timer_change_clear(u32 t, int flag) {
  if (t > 3) return 0;
  int old = (int)rcnt_clear[t];
  rcnt_clear[t] = flag ? 1 : 0;
  return old;
}
