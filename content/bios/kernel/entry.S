# Kernel entry points that must be written instruction by instruction: the
# A0/B0/C0 call dispatchers, the exception entry and return, the jump-buffer
# routines, ChangeThread, Exec and the SYSCALL wrappers.
#
# This file is linked first, so the dispatchers sit right at 0x500 and every
# vector stub can reach its dispatcher with a single ADDIU from $zero.

#define TCB_REG(n) (0x08 + 4 * (n))
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98

    .set noreorder
    .set noat
    .section .text.start, "ax"

# ---- call dispatchers: t1 = function number, a0..a3 = arguments ----

    .globl kernel_a0_dispatch
    .type kernel_a0_dispatch, @function
kernel_a0_dispatch:
    sltiu   $t2, $t1, 0xC0
    beq     $t2, $zero, 1f
    sll     $t2, $t1, 2
    lw      $t0, 0x200($t2)             # A0 table lives at 0x200
    nop
    jr      $t0
    nop
1:  li      $a0, 0xA0
    j       kernel_unknown_call
    move    $a1, $t1

    .globl kernel_b0_dispatch
    .type kernel_b0_dispatch, @function
kernel_b0_dispatch:
    sltiu   $t2, $t1, 0x60
    beq     $t2, $zero, 1f
    sll     $t2, $t1, 2
    lui     $t0, %hi(kernel_b0_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(kernel_b0_table)($t0)
    nop
    jr      $t0
    nop
1:  li      $a0, 0xB0
    j       kernel_unknown_call
    move    $a1, $t1

    .globl kernel_c0_dispatch
    .type kernel_c0_dispatch, @function
kernel_c0_dispatch:
    sltiu   $t2, $t1, 0x20
    beq     $t2, $zero, 1f
    sll     $t2, $t1, 2
    lui     $t0, %hi(kernel_c0_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(kernel_c0_table)($t0)
    nop
    jr      $t0
    nop
1:  li      $a0, 0xC0
    j       kernel_unknown_call
    move    $a1, $t1

# Table entries of functions this kernel does not provide point here; t1 still
# holds the number the caller asked for.
    .globl kernel_unimplemented_a
kernel_unimplemented_a:
    li      $a0, 0xA0
    j       kernel_unknown_call
    move    $a1, $t1
    .globl kernel_unimplemented_b
kernel_unimplemented_b:
    li      $a0, 0xB0
    j       kernel_unknown_call
    move    $a1, $t1
    .globl kernel_unimplemented_c
kernel_unimplemented_c:
    li      $a0, 0xC0
    j       kernel_unknown_call
    move    $a1, $t1

# ---- exception entry, reached from 0x80000080 with k0 = this address ----
# Saves the interrupted context in the current thread's TCB, switches to the
# kernel's exception stack and lets kernel_exception decide what to do. That
# function never returns: it leaves through kernel_return_from_exception or
# through the exit hook.

    .globl kernel_exception_entry
    .type kernel_exception_entry, @function
kernel_exception_entry:
    lw      $k0, 0x108($zero)           # process control block
    nop
    lw      $k0, 0($k0)                 # current TCB
    nop
    sw      $1, TCB_REG(1)($k0)
    sw      $2, TCB_REG(2)($k0)
    sw      $3, TCB_REG(3)($k0)
    sw      $4, TCB_REG(4)($k0)
    sw      $5, TCB_REG(5)($k0)
    sw      $6, TCB_REG(6)($k0)
    sw      $7, TCB_REG(7)($k0)
    sw      $8, TCB_REG(8)($k0)
    sw      $9, TCB_REG(9)($k0)
    sw      $10, TCB_REG(10)($k0)
    sw      $11, TCB_REG(11)($k0)
    sw      $12, TCB_REG(12)($k0)
    sw      $13, TCB_REG(13)($k0)
    sw      $14, TCB_REG(14)($k0)
    sw      $15, TCB_REG(15)($k0)
    sw      $16, TCB_REG(16)($k0)
    sw      $17, TCB_REG(17)($k0)
    sw      $18, TCB_REG(18)($k0)
    sw      $19, TCB_REG(19)($k0)
    sw      $20, TCB_REG(20)($k0)
    sw      $21, TCB_REG(21)($k0)
    sw      $22, TCB_REG(22)($k0)
    sw      $23, TCB_REG(23)($k0)
    sw      $24, TCB_REG(24)($k0)
    sw      $25, TCB_REG(25)($k0)
    sw      $27, TCB_REG(27)($k0)
    sw      $28, TCB_REG(28)($k0)
    sw      $29, TCB_REG(29)($k0)
    sw      $30, TCB_REG(30)($k0)
    sw      $31, TCB_REG(31)($k0)
    mfhi    $t0
    mflo    $t1
    sw      $t0, TCB_HI($k0)
    sw      $t1, TCB_LO($k0)
    mfc0    $t0, $12                    # SR, already pushed by the exception
    mfc0    $t1, $13                    # CAUSE
    mfc0    $t2, $14                    # EPC
    sw      $t0, TCB_SR($k0)
    sw      $t1, TCB_CAUSE($k0)
    sw      $t2, TCB_EPC($k0)
    la      $sp, kernel_exception_stack_top
    la      $t5, kernel_exception
    jr      $t5
    move    $a0, $k0

# ---- ReturnFromException: resume the current thread from its TCB ----
# The only exception return of the kernel: every path out of an exception
# (interrupt, SYSCALL, thread switch) ends here with JR k0 / RFE.

    .globl kernel_return_from_exception
    .type kernel_return_from_exception, @function
kernel_return_from_exception:
    lw      $k0, 0x108($zero)
    nop
    lw      $k0, 0($k0)
    nop
    lw      $t0, TCB_HI($k0)
    lw      $t1, TCB_LO($k0)
    lw      $t2, TCB_SR($k0)
    mthi    $t0
    mtlo    $t1
    mtc0    $t2, $12
    lw      $1, TCB_REG(1)($k0)
    lw      $2, TCB_REG(2)($k0)
    lw      $3, TCB_REG(3)($k0)
    lw      $4, TCB_REG(4)($k0)
    lw      $5, TCB_REG(5)($k0)
    lw      $6, TCB_REG(6)($k0)
    lw      $7, TCB_REG(7)($k0)
    lw      $8, TCB_REG(8)($k0)
    lw      $9, TCB_REG(9)($k0)
    lw      $10, TCB_REG(10)($k0)
    lw      $11, TCB_REG(11)($k0)
    lw      $12, TCB_REG(12)($k0)
    lw      $13, TCB_REG(13)($k0)
    lw      $14, TCB_REG(14)($k0)
    lw      $15, TCB_REG(15)($k0)
    lw      $16, TCB_REG(16)($k0)
    lw      $17, TCB_REG(17)($k0)
    lw      $18, TCB_REG(18)($k0)
    lw      $19, TCB_REG(19)($k0)
    lw      $20, TCB_REG(20)($k0)
    lw      $21, TCB_REG(21)($k0)
    lw      $22, TCB_REG(22)($k0)
    lw      $23, TCB_REG(23)($k0)
    lw      $24, TCB_REG(24)($k0)
    lw      $25, TCB_REG(25)($k0)
    lw      $27, TCB_REG(27)($k0)
    lw      $28, TCB_REG(28)($k0)
    lw      $29, TCB_REG(29)($k0)
    lw      $30, TCB_REG(30)($k0)
    lw      $31, TCB_REG(31)($k0)
    lw      $k0, TCB_EPC($k0)
    nop
    jr      $k0
    rfe

# ---- leave an interrupt through the jump buffer installed by HookEntryInt ----
# Reloads ra, sp, fp, s0..s7 and gp from the buffer and returns 1 to the
# place that filled it (usually with setjmp). The handler stays in exception
# state; the hooked code ends with ReturnFromException.

    .globl kernel_exit_through_hook
    .type kernel_exit_through_hook, @function
kernel_exit_through_hook:
    la      $t0, kernel_exit_hook
    lw      $t0, 0($t0)
    nop
    lw      $ra, 0($t0)
    lw      $sp, 4($t0)
    lw      $fp, 8($t0)
    lw      $s0, 12($t0)
    lw      $s1, 16($t0)
    lw      $s2, 20($t0)
    lw      $s3, 24($t0)
    lw      $s4, 28($t0)
    lw      $s5, 32($t0)
    lw      $s6, 36($t0)
    lw      $s7, 40($t0)
    lw      $gp, 44($t0)
    jr      $ra
    li      $v0, 1

# ---- event handler call (DeliverEvent) ----
# kernel_call_event_handler(func a0): calls an event's handler. The return
# point after the call is named, so a runtime serving DeliverEvent itself
# can run the handler to exactly this address.

    .globl kernel_call_event_handler
    .type kernel_call_event_handler, @function
kernel_call_event_handler:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    jalr    $a0
    nop
    .globl kernel_deliver_event_ret
kernel_deliver_event_ret:
    lw      $ra, 20($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    nop

# ---- setjmp / longjmp (A13h / A14h) ----

    .globl kernel_setjmp
    .type kernel_setjmp, @function
kernel_setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $s0, 12($a0)
    sw      $s1, 16($a0)
    sw      $s2, 20($a0)
    sw      $s3, 24($a0)
    sw      $s4, 28($a0)
    sw      $s5, 32($a0)
    sw      $s6, 36($a0)
    sw      $s7, 40($a0)
    sw      $gp, 44($a0)
    jr      $ra
    move    $v0, $zero

    .globl kernel_longjmp
    .type kernel_longjmp, @function
kernel_longjmp:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $s0, 12($a0)
    lw      $s1, 16($a0)
    lw      $s2, 20($a0)
    lw      $s3, 24($a0)
    lw      $s4, 28($a0)
    lw      $s5, 32($a0)
    lw      $s6, 36($a0)
    lw      $s7, 40($a0)
    lw      $gp, 44($a0)
    jr      $ra
    move    $v0, $a1

# ---- ChangeThread (B10h): a0 = thread handle ----
# Outside an exception the switch is SYSCALL 3 with a1 = the target TCB; the
# call must stay a leaf so the thread later resumes at our caller with its own
# sp and v0 = 1. Inside an exception (a callback switching threads, running
# on the kernel's exception stack) the new TCB is made current and the switch
# happens at the exception return.

    .globl kernel_change_thread
    .type kernel_change_thread, @function
kernel_change_thread:
    andi    $t0, $a0, 0xFFFF
    sll     $t1, $t0, 7
    sll     $t0, $t0, 6
    addu    $t0, $t0, $t1               # index * 0xC0
    lw      $t1, 0x114($zero)           # TCB array size
    lw      $t2, 0x110($zero)           # TCB array base
    sltu    $t1, $t0, $t1
    beq     $t1, $zero, 2f
    addu    $a1, $t2, $t0
    lw      $t3, 0($a1)
    li      $t4, 0x4000
    bne     $t3, $t4, 2f
    li      $v0, 1
    la      $t5, kernel_exception_stack
    la      $t7, kernel_exception_stack_top
    sltu    $t6, $sp, $t5               # below the exception stack
    sltu    $t8, $t7, $sp               # above it
    or      $t6, $t6, $t8
    beq     $t6, $zero, 1f              # on the exception stack: inside a handler
    nop
    li      $a0, 3
    syscall
    jr      $ra
    nop
1:  lw      $t6, 0x108($zero)
    nop
    jr      $ra
    sw      $a1, 0($t6)
2:  jr      $ra
    move    $v0, $zero

# ---- SYSCALL wrappers used inside the kernel ----

    .globl kernel_enter_critical
    .type kernel_enter_critical, @function
kernel_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl kernel_exit_critical
    .type kernel_exit_critical, @function
kernel_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop

# ---- Exec (A43h): a0 = header, a1/a2 = arguments for the program ----
# Keeps ra, sp, fp, gp and s0 in the header while the program runs, clears its
# bss, sets its stack (when the header names one) and gp, and calls pc0 with
# a0 = a1, a1 = a2. Returns 1 when the program returns.

    .globl kernel_exec
    .type kernel_exec, @function
kernel_exec:
    sw      $ra, 0x28($a0)
    sw      $sp, 0x2C($a0)
    sw      $fp, 0x30($a0)
    sw      $gp, 0x34($a0)
    sw      $s0, 0x38($a0)
    move    $s0, $a0
    addiu   $sp, $sp, -24
    sw      $a1, 16($sp)
    sw      $a2, 20($sp)
    lw      $a0, 0x18($s0)              # bss start
    lw      $a2, 0x1C($s0)              # bss size
    jal     memset
    move    $a1, $zero
    lw      $a0, 16($sp)
    lw      $a1, 20($sp)
    lw      $t0, 0x20($s0)              # stack base
    lw      $t1, 0x24($s0)              # stack offset
    beq     $t0, $zero, 1f
    addu    $t0, $t0, $t1
    move    $sp, $t0
    move    $fp, $t0
1:  lw      $gp, 0x04($s0)
    lw      $t2, 0x00($s0)
    nop
    jalr    $t2
    nop
    lw      $ra, 0x28($s0)
    lw      $sp, 0x2C($s0)
    lw      $fp, 0x30($s0)
    lw      $gp, 0x34($s0)
    lw      $s0, 0x38($s0)
    jr      $ra
    li      $v0, 1

# The end of a program that cannot return anywhere sensible: the booted
# executable's top level. Address 0 is where such a program "returns".

    .globl kernel_jump_to_zero
    .type kernel_jump_to_zero, @function
kernel_jump_to_zero:
    move    $ra, $zero
    jr      $zero
    nop

# ---- FlushCache (A44h) ----
# Invalidates the 4 KiB instruction cache: isolate the cache, store zero
# into every line's tag with the cache swapped in, then restore SR. Runs
# from the uncached mirror of itself.

    .globl kernel_flush_cache
    .type kernel_flush_cache, @function
kernel_flush_cache:
    la      $t0, 1f
    lui     $t1, 0xA000
    or      $t0, $t0, $t1
    jr      $t0
    nop
1:  mfc0    $t3, $12
    nop
    li      $t0, 0x00010000             # isolate cache, interrupts off
    mtc0    $t0, $12
    nop
    nop
    li      $t1, 0xFFFE0130
    lw      $t2, 0($t1)
    li      $t0, 0x00000804             # tag test mode, I-cache enabled
    sw      $t0, 0($t1)
    move    $t4, $zero
    li      $t5, 0x1000
2:  sw      $zero, 0($t4)
    addiu   $t4, $t4, 16
    bne     $t4, $t5, 2b
    nop
    sw      $t2, 0($t1)
    mtc0    $t3, $12
    nop
    jr      $ra
    nop

    .set at
    .set reorder

# Stack the exception handler runs on (the interrupted thread's stack is left
# alone).
    .section .bss.exception_stack, "aw", @nobits
    .align 3
    .globl kernel_exception_stack
kernel_exception_stack:
    .space 0x1000
    .globl kernel_exception_stack_top
kernel_exception_stack_top:
