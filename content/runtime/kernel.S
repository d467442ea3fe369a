# Kernel call stubs: load the vector address, jump there with the function
# number in t1 (set in the delay slot); the kernel returns to our caller.
    .set noreorder
    .text

    .macro KCALL name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .size \name, . - \name
    .endm

    KCALL k_setjmp, 0xA0, 0x13
    KCALL k_longjmp, 0xA0, 0x14
    KCALL k_printf, 0xA0, 0x3F
    KCALL k_flush_cache, 0xA0, 0x44

    KCALL k_init_timer, 0xB0, 0x02
    KCALL k_get_timer, 0xB0, 0x03
    KCALL k_enable_timer_irq, 0xB0, 0x04
    KCALL k_disable_timer_irq, 0xB0, 0x05
    KCALL k_restart_timer, 0xB0, 0x06
    KCALL k_deliver_event, 0xB0, 0x07
    KCALL k_open_event, 0xB0, 0x08
    KCALL k_close_event, 0xB0, 0x09
    KCALL k_wait_event, 0xB0, 0x0A
    KCALL k_test_event, 0xB0, 0x0B
    KCALL k_enable_event, 0xB0, 0x0C
    KCALL k_disable_event, 0xB0, 0x0D
    KCALL k_open_thread, 0xB0, 0x0E
    KCALL k_close_thread, 0xB0, 0x0F
    KCALL k_change_thread, 0xB0, 0x10
    KCALL k_return_from_exception, 0xB0, 0x17
    KCALL k_reset_entry_int, 0xB0, 0x18
    KCALL k_hook_entry_int, 0xB0, 0x19
    KCALL k_open, 0xB0, 0x32
    KCALL k_read, 0xB0, 0x34
    KCALL k_close, 0xB0, 0x36
    KCALL k_std_out_putchar, 0xB0, 0x3D
    KCALL k_std_out_puts, 0xB0, 0x3F

    KCALL k_sys_enq_int_rp, 0xC0, 0x02
    KCALL k_sys_deq_int_rp, 0xC0, 0x03

    .globl k_enter_critical_section
    .type k_enter_critical_section, @function
k_enter_critical_section:
    li      $a0, 1
    syscall 0
    jr      $ra
    nop
    .size k_enter_critical_section, . - k_enter_critical_section

    .globl k_exit_critical_section
    .type k_exit_critical_section, @function
k_exit_critical_section:
    li      $a0, 2
    syscall 0
    jr      $ra
    nop
    .size k_exit_critical_section, . - k_exit_critical_section
