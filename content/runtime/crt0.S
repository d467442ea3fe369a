# Program entry: remembers the caller's sp and ra, sets gp and sp, clears bss,
# runs main, records its return value and returns it to the caller (the
# shell), with the caller's sp restored.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .type _start, @function
_start:
    la      $t0, qv_caller_frame
    sw      $sp, 0($t0)
    sw      $ra, 4($t0)
    la      $gp, _gp
    la      $sp, __qv_stack_top
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    jal     qv_runtime_exit
    move    $a0, $v0
    la      $t0, qv_caller_frame
    lw      $sp, 0($t0)
    lw      $ra, 4($t0)
    nop
    jr      $ra
    nop
    .size _start, . - _start

    .data
    .align 2
qv_caller_frame:
    .word 0, 0

    # Default initial stack, below the result block and away from the stack
    # of the shell that started us; a program may define its own __qv_stack_top.
    .weak __qv_stack_top
    .set __qv_stack_top, 0x801EFF00
