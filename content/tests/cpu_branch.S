# Branches, jumps and their delay slots. branch_run(out) stores one observed
# word per case into out[]; the C side compares them with the expected values.
# Links are stored relative to the address they must hold, so 0 is right.
    .set noreorder
    .text
    .globl branch_run
    .type branch_run, @function
branch_run:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)

    # 0: taken BEQ runs its delay slot and skips the fall-through -> 1
    li      $t0, 0
    li      $t1, 5
    beq     $t1, $t1, 1f
    addiu   $t0, $t0, 1
    addiu   $t0, $t0, 100
1:  sw      $t0, 0($a0)

    # 1: untaken BNE runs the delay slot and the fall-through -> 101
    li      $t0, 0
    bne     $t1, $t1, 1f
    addiu   $t0, $t0, 1
    addiu   $t0, $t0, 100
1:  sw      $t0, 4($a0)

    # 2..5: BLTZ/BGEZ/BLEZ/BGTZ on -1, 0, 1, 0x80000000 as a taken mask
    # (bit 0 BLTZ, 1 BGEZ, 2 BLEZ, 3 BGTZ)
    .macro MASK value, slot
    li      $t3, \value
    li      $t0, 0
    bltz    $t3, 1f
    nop
    b       2f
    nop
1:  ori     $t0, $t0, 1
2:  bgez    $t3, 1f
    nop
    b       2f
    nop
1:  ori     $t0, $t0, 2
2:  blez    $t3, 1f
    nop
    b       2f
    nop
1:  ori     $t0, $t0, 4
2:  bgtz    $t3, 1f
    nop
    b       2f
    nop
1:  ori     $t0, $t0, 8
2:  sw      $t0, \slot($a0)
    .endm
    MASK -1, 8
    MASK 0, 12
    MASK 1, 16
    MASK 0x80000000, 20

    # 6: BLTZAL not taken still links: ra = address of the branch + 8
    li      $t3, 1
    la      $t4, 1f
    bltzal  $t3, 9f
    nop
1:  subu    $t0, $ra, $t4
    sw      $t0, 24($a0)

    # 7: BGEZAL taken links and runs the delay slot first
    li      $t5, 0
    la      $t4, 1f
    bgezal  $zero, link_probe
    li      $t5, 7
1:  subu    $t0, $ra, $t4
    sw      $t0, 28($a0)
    # 8: link_probe saw the delay slot's value in t6
    sw      $t6, 32($a0)

    # 9: JAL link = address of the JAL + 8; the delay slot ran before the call
    li      $t5, 0
    la      $t4, 1f
    jal     link_probe
    li      $t5, 9
1:  subu    $t0, $ra, $t4
    sw      $t0, 36($a0)
    # 10
    sw      $t6, 40($a0)

    # 11: JALR with an explicit link register (t7); ra must stay untouched
    la      $ra, branch_run
    la      $t8, jalr_target
    la      $t4, 1f
    jalr    $t7, $t8
    nop
1:  subu    $t0, $t7, $t4
    sw      $t0, 44($a0)
    # 12: ra unchanged by that JALR
    la      $t4, branch_run
    subu    $t0, $ra, $t4
    sw      $t0, 48($a0)

    # 13: JR's delay slot runs -> 3
    li      $t0, 0
    la      $t8, 1f
    jr      $t8
    addiu   $t0, $t0, 3
    addiu   $t0, $t0, 100
1:  sw      $t0, 52($a0)

    # 14: J to a label with a delay slot -> 5
    li      $t0, 0
    j       1f
    addiu   $t0, $t0, 5
    addiu   $t0, $t0, 100
1:  sw      $t0, 56($a0)

    # 15: backward loop, counter updated in the delay slot -> 20
    li      $t0, 0
    li      $t1, 10
1:  addiu   $t1, $t1, -1
    bnez    $t1, 1b
    addiu   $t0, $t0, 2
    sw      $t0, 60($a0)

    # 16: nested calls through JALR, each level saving ra on the stack -> 0x321
    li      $v0, 0
    la      $t8, nest_outer
    jalr    $t8
    nop
    sw      $v0, 64($a0)

    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

9:  # never reached: the untaken BLTZAL above must not come here
    li      $t0, 0xBAD
    sw      $t0, 24($a0)
    jr      $ra
    nop
    .size branch_run, . - branch_run

link_probe:
    jr      $ra
    move    $t6, $t5

jalr_target:
    jr      $t7
    nop

nest_outer:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     nest_inner
    ori     $v0, $v0, 0x300
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

nest_inner:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    la      $t8, nest_leaf
    jalr    $t8
    ori     $v0, $v0, 0x020
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

nest_leaf:
    jr      $ra
    ori     $v0, $v0, 0x001
