# The moves a game makes with projected screen words between the GTE and a
# polygon packet, in fixed instructions (the compiler would choose its own):
#   precise_moves_cpu(words, scratch): vertex 0 from MFC2 plus 16 in x;
#     vertex 1 through halfword loads, x minus 8, halfword stores; vertex 2
#     rebuilt from its halves with SLL 16, ANDI and OR.
#   precise_moves_copy(words, scratch): SWC2 into scratch, then LW/SW.
# words = the packet's three vertex words, scratch = three words.
        .set noreorder
        .text
        .globl precise_moves_cpu
        .ent precise_moves_cpu
precise_moves_cpu:
        mfc2    $t0, $12
        nop
        addiu   $t1, $t0, 16
        sw      $t1, 0($a0)
        swc2    $13, 0($a1)
        swc2    $14, 4($a1)
        lh      $t2, 0($a1)
        lh      $t3, 2($a1)
        addiu   $t2, $t2, -8
        sh      $t2, 4($a0)
        sh      $t3, 6($a0)
        lh      $t4, 4($a1)
        lh      $t5, 6($a1)
        nop
        sll     $t5, $t5, 16
        andi    $t4, $t4, 0xFFFF
        or      $t6, $t4, $t5
        jr      $ra
        sw      $t6, 8($a0)
        .end precise_moves_cpu

        .globl precise_moves_copy
        .ent precise_moves_copy
precise_moves_copy:
        swc2    $12, 0($a1)
        swc2    $13, 4($a1)
        swc2    $14, 8($a1)
        lw      $t0, 0($a1)
        lw      $t1, 4($a1)
        lw      $t2, 8($a1)
        sw      $t0, 0($a0)
        sw      $t1, 4($a0)
        jr      $ra
        sw      $t2, 8($a0)
        .end precise_moves_copy
