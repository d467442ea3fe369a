# Routines that do not fit the one-entry, one-return shape.
    .set noreorder
    .text

# Three entry points into one body: each doubles a0 and falls into the next.
    .globl times8, times4, times2
times8:
    sll     $a0, $a0, 1
times4:
    sll     $a0, $a0, 1
times2:
    sll     $a0, $a0, 1
    jr      $ra
    move    $v0, $a0

# add5_then_double falls through into double_it without a return of its own.
    .globl add5_then_double, double_it
add5_then_double:
    addiu   $a0, $a0, 5
double_it:
    jr      $ra
    addu    $v0, $a0, $a0

# plus_one_then_ten: its return's delay slot is the first instruction of
# add_ten_to_v0, which is also a routine of its own.
    .globl plus_one_then_ten, add_ten_to_v0, call_add_ten
plus_one_then_ten:
    addiu   $v0, $a0, 1
    jr      $ra
add_ten_to_v0:
    addiu   $v0, $v0, 10
    jr      $ra
    nop
call_add_ten:                   # tail call with v0 = a0
    j       add_ten_to_v0
    move    $v0, $a0

# Two routines sharing one tail: the first branches into the second.
    .globl shift_plus_one, shift_plus_two
shift_plus_one:
    b       shared_tail
    addiu   $v0, $a0, 1
shift_plus_two:
    addiu   $v0, $a0, 2
shared_tail:
    jr      $ra
    sll     $v0, $v0, 4

# A loop that runs through a second entry: sum_from_zero(n) clears the
# total and falls into sum_add(n, total), whose loop head is that entry.
    .globl sum_from_zero, sum_add
sum_from_zero:
    move    $a1, $zero
sum_add:
    beqz    $a0, 1f
    nop
    addu    $a1, $a1, $a0
    b       sum_add
    addiu   $a0, $a0, -1
1:
    jr      $ra
    move    $v0, $a1

# A jump table: jr through a word table of labels.
    .globl pick
pick:
    sll     $t0, $a0, 2
    la      $t1, pick_table
    addu    $t1, $t1, $t0
    lw      $t1, 0($t1)
    nop
    jr      $t1
    nop
pick_0:
    jr      $ra
    li      $v0, 7
pick_1:
    jr      $ra
    li      $v0, 11
pick_2:
    jr      $ra
    li      $v0, 13

    .section .rodata
    .align 2
pick_table:
    .word pick_0, pick_1, pick_2
