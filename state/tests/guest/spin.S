# A guest that hangs: interrupts off in the status register, then a branch
# to itself for ever. Used by the freeze watchdog's test.
    .set noreorder
    .text
    .globl _start
_start:
    mfc0    $t0, $12
    li      $t1, 0xFFFFFFFE
    and     $t0, $t0, $t1
    mtc0    $t0, $12
    nop
spin:
    b       spin
    nop
