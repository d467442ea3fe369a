# switch_keeping_saved(handle, pattern): loads s0..s7, gp and fp with values
# derived from the pattern, calls ChangeThread(handle) and, once this thread
# runs again, returns a mask of the registers that did not come back intact
# (bit n for s<n>, bit 8 fp; gp is reloaded afterwards by the caller's code).
    .set noreorder
    .text
    .globl switch_keeping_saved
    .type switch_keeping_saved, @function
switch_keeping_saved:
    addiu   $sp, $sp, -48
    sw      $ra, 44($sp)
    sw      $s0, 0($sp)
    sw      $s1, 4($sp)
    sw      $s2, 8($sp)
    sw      $s3, 12($sp)
    sw      $s4, 16($sp)
    sw      $s5, 20($sp)
    sw      $s6, 24($sp)
    sw      $s7, 28($sp)
    sw      $fp, 32($sp)
    sw      $a1, 36($sp)
    addiu   $s0, $a1, 0
    addiu   $s1, $a1, 1
    addiu   $s2, $a1, 2
    addiu   $s3, $a1, 3
    addiu   $s4, $a1, 4
    addiu   $s5, $a1, 5
    addiu   $s6, $a1, 6
    addiu   $s7, $a1, 7
    jal     k_change_thread
    addiu   $fp, $a1, 8
    lw      $a1, 36($sp)
    li      $v0, 0
    .macro CHECK reg, add, bit
    addiu   $t0, $a1, \add
    beq     $t0, \reg, 1f
    nop
    ori     $v0, $v0, \bit
1:
    .endm
    CHECK $s0, 0, 0x001
    CHECK $s1, 1, 0x002
    CHECK $s2, 2, 0x004
    CHECK $s3, 3, 0x008
    CHECK $s4, 4, 0x010
    CHECK $s5, 5, 0x020
    CHECK $s6, 6, 0x040
    CHECK $s7, 7, 0x080
    CHECK $fp, 8, 0x100
    lw      $s0, 0($sp)
    lw      $s1, 4($sp)
    lw      $s2, 8($sp)
    lw      $s3, 12($sp)
    lw      $s4, 16($sp)
    lw      $s5, 20($sp)
    lw      $s6, 24($sp)
    lw      $s7, 28($sp)
    lw      $fp, 32($sp)
    lw      $ra, 44($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 48
    .size switch_keeping_saved, . - switch_keeping_saved
