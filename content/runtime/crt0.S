# Program entry: sets gp, clears bss, runs main.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    la      $gp, _gp
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  j       main
    nop
