/* COP0: the status register's interrupt bits, the two software-interrupt bits
   of CAUSE (the only writable ones), EPC and CAUSE after a SYSCALL, the mode
   stack pop of RFE, and a software interrupt taken through the kernel's
   interrupt chain (SysEnqIntRP). */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

#define SR_IEC 0x0001u
#define SR_IM_SW0 0x0100u
#define SR_IM_SW1 0x0200u
#define SR_IM_HW 0x0400u
#define CAUSE_SW0 0x0100u
#define CAUSE_SW1 0x0200u

static volatile uint32_t sw_interrupts;
static volatile uint32_t sw_cause_seen;

/* First function of the chain element: acknowledges software interrupt 0. */
static uint32_t sw_handler(void) {
  uint32_t cause = qv_cop0_cause();
  if (cause & CAUSE_SW0) {
    sw_cause_seen = cause & 0x7C; /* exception code field */
    qv_set_cop0_cause(cause & ~CAUSE_SW0);
    sw_interrupts = sw_interrupts + 1;
  }
  return 0;
}

static KIntRP sw_entry = {0, 0, sw_handler, 0};

/* SYSCALL with a0 = 0 (no function): returns EPC and CAUSE as seen right after. */
static void syscall_probe(uint32_t* epc, uint32_t* cause, uint32_t* site) {
  uint32_t e, c, s;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "la %2, 1f\n\t"
      "li $a0, 0\n"
      "1:\tsyscall 0\n\t"
      "nop\n\t"
      "mfc0 %0, $14\n\t"
      "mfc0 %1, $13\n\t"
      "nop\n\t"
      ".set pop"
      : "=r"(e), "=r"(c), "=r"(s)
      :
      : "a0", "v0", "v1", "memory");
  *epc = e;
  *cause = c;
  *site = s;
}

int main(void) {
  qv_begin("cop0", QV_FOURCC('C', 'P', '0', '1'), 15);

  /* Critical sections: ExitCriticalSection sets IEc and the hardware
     interrupt mask bit; EnterCriticalSection reports whether interrupts were
     enabled and clears IEc. */
  k_exit_critical_section();
  qv_check(qv_cop0_sr() & (SR_IEC | SR_IM_HW), SR_IEC | SR_IM_HW);
  qv_check((uint32_t)k_enter_critical_section(), 1);
  qv_check(qv_cop0_sr() & SR_IEC, 0);
  qv_check((uint32_t)k_enter_critical_section(), 0);

  uint32_t sr = qv_cop0_sr();
  /* Interrupt mask bits read back as written (IEc stays clear). */
  qv_set_cop0_sr(sr | SR_IM_SW0 | SR_IM_SW1);
  qv_check(qv_cop0_sr() & (SR_IM_SW0 | SR_IM_SW1 | SR_IEC), SR_IM_SW0 | SR_IM_SW1);
  qv_set_cop0_sr(sr);

  /* CAUSE: bits 8 and 9 are writable, they read back; clearing works. */
  qv_set_cop0_cause(CAUSE_SW1);
  qv_check(qv_cop0_cause() & (CAUSE_SW0 | CAUSE_SW1), CAUSE_SW1);
  qv_set_cop0_cause(0);
  qv_check(qv_cop0_cause() & (CAUSE_SW0 | CAUSE_SW1), 0);

  /* SYSCALL: EPC holds the SYSCALL's own address, the exception code is 8,
     and execution continues after it. */
  uint32_t epc, cause, site;
  syscall_probe(&epc, &cause, &site);
  qv_check(epc - site, 0);
  qv_check((cause >> 2) & 0x1F, 8);

  /* RFE pops the mode stack: bits 3..0 take bits 5..2, bits 5..4 stay.
     All interrupt masks are clear, so IEc = 1 takes no interrupt. */
  uint32_t base = sr & ~0xFF3Fu;
  uint32_t after;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "mtc0 %1, $12\n\t"
      "nop\n\t"
      "rfe\n\t"
      "nop\n\t"
      "mfc0 %0, $12\n\t"
      "nop\n\t"
      ".set pop"
      : "=r"(after)
      : "r"(base | 0x14));
  qv_check(after & 0x3F, 0x15);
  /* A second RFE moves the (unchanged) old pair down again. */
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "mtc0 %1, $12\n\t"
      "nop\n\t"
      "rfe\n\t"
      "nop\n\t"
      "mfc0 %0, $12\n\t"
      "nop\n\t"
      ".set pop"
      : "=r"(after)
      : "r"(base | 0x04));
  qv_check(after & 0x3F, 0x01);
  qv_set_cop0_sr(sr);

  /* Software interrupt 0: enabled alone (IM0 + IEc), raised through CAUSE,
     taken at once and acknowledged by the handler in the kernel's chain. */
  k_sys_enq_int_rp(0, &sw_entry);
  sw_interrupts = 0;
  qv_set_cop0_sr((sr & ~0xFF01u) | SR_IM_SW0 | SR_IEC);
  qv_set_cop0_cause(CAUSE_SW0);
  for (int spin = 0; spin < 1000 && sw_interrupts == 0; ++spin) {
  }
  qv_set_cop0_sr(sr);
  k_sys_deq_int_rp(0, &sw_entry);
  qv_check(sw_interrupts, 1);
  qv_check(sw_cause_seen >> 2, 0); /* exception code 0: interrupt */
  qv_check(qv_cop0_cause() & CAUSE_SW0, 0);

  /* With the mask bit clear the pending bit stays and nothing is taken. */
  qv_set_cop0_sr((sr & ~0xFF01u) | SR_IM_SW1 | SR_IEC);
  qv_set_cop0_cause(CAUSE_SW0);
  for (volatile int spin = 0; spin < 100; ++spin) {
  }
  qv_set_cop0_sr(sr);
  qv_check(sw_interrupts, 1);
  qv_set_cop0_cause(0);

  k_exit_critical_section();
  return (int)qv_finish();
}
