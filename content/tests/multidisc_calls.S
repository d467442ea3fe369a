# Kernel call stub for the two-disc test: CdInit.
    .set noreorder
    .text
    .globl md_cd_init
    .type md_cd_init, @function
md_cd_init:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x54
    .size md_cd_init, . - md_cd_init
