# Kernel call stub of the demo's disc changes: CdInit, which restarts the
# kernel's CD-ROM driver and makes it read the new disc's directory.
    .set noreorder
    .text
    .globl demo_cd_init
    .type demo_cd_init, @function
demo_cd_init:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x54
    .size demo_cd_init, . - demo_cd_init
