/* Kernel calls through the public A0h/B0h/C0h vectors and SYSCALL. */
#ifndef QV_CONTENT_RUNTIME_KERNEL_H
#define QV_CONTENT_RUNTIME_KERNEL_H

#include <stdint.h>

/* Interrupt chain element for SysEnqIntRP: next (kernel-owned), second
   function (run when the first returns non-zero), first function, unused. */
typedef struct KIntRP {
  uint32_t next;
  uint32_t (*second)(void);
  uint32_t (*first)(void);
  uint32_t unused;
} KIntRP;

/* A-functions */
int k_setjmp(uint32_t* buffer);                     /* A0h:13h */
void k_longjmp(uint32_t* buffer, int value);        /* A0h:14h */
void k_flush_cache(void);                           /* A0h:44h */
int k_printf(const char* format, ...);              /* A0h:3Fh */

/* B-functions */
void k_deliver_event(uint32_t cls, uint32_t event_spec);  /* B0h:07h */
uint32_t k_open_event(uint32_t cls, uint32_t event_spec, uint32_t mode, void (*handler)(void)); /* B0h:08h */
int k_close_event(uint32_t event);                  /* B0h:09h */
int k_wait_event(uint32_t event);                   /* B0h:0Ah */
int k_test_event(uint32_t event);                   /* B0h:0Bh */
int k_enable_event(uint32_t event);                 /* B0h:0Ch */
int k_disable_event(uint32_t event);                /* B0h:0Dh */
uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp); /* B0h:0Eh */
int k_close_thread(uint32_t handle);                /* B0h:0Fh */
int k_change_thread(uint32_t handle);               /* B0h:10h */
void k_return_from_exception(void);                 /* B0h:17h */
void k_reset_entry_int(void);                       /* B0h:18h */
void k_hook_entry_int(uint32_t* buffer);            /* B0h:19h */
int k_init_timer(uint32_t timer, uint32_t reload, uint32_t flags); /* B0h:02h */
uint32_t k_get_timer(uint32_t timer);               /* B0h:03h */
int k_enable_timer_irq(uint32_t timer);             /* B0h:04h */
int k_disable_timer_irq(uint32_t timer);            /* B0h:05h */
int k_restart_timer(uint32_t timer);                /* B0h:06h */
int k_open(const char* name, int mode);             /* B0h:32h */
int k_read(int fd, void* dst, int length);          /* B0h:34h */
int k_close(int fd);                                /* B0h:36h */
void k_std_out_putchar(int c);                      /* B0h:3Dh */
void k_std_out_puts(const char* s);                 /* B0h:3Fh */

/* C-functions */
int k_sys_enq_int_rp(int priority, struct KIntRP* entry); /* C0h:02h */
int k_sys_deq_int_rp(int priority, struct KIntRP* entry); /* C0h:03h */

/* SYSCALL functions (a0 = number) */
int k_enter_critical_section(void);                 /* SYS(01h): returns 1 if interrupts were enabled */
void k_exit_critical_section(void);                 /* SYS(02h) */

/* Event classes and flags of the public ABI. */
#define K_EV_CLASS_RCNT(n) (0xF2000000u + (n)) /* root counters 0..2 */
#define K_EV_CLASS_VBLANK 0xF2000003u          /* the VBlank counter */
#define K_EV_SPEC_INTERRUPT 0x0002u
#define K_EV_MODE_CALLBACK 0x1000u
#define K_EV_MODE_READY 0x2000u
#define K_TIMER_FLAG_IRQ 0x1000u /* init_timer flags: interrupt when the target is reached */


/* Thread handles: 0xFF000000 + TCB index; the boot thread owns index 0. */
#define K_THREAD_HANDLE(i) (0xFF000000u + (i))

#endif
