# Kernel call stub for the sector-read test: CdReadSector.
    .set noreorder
    .text
    .globl cr_read_sector
    .type cr_read_sector, @function
cr_read_sector:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0xA5
    .size cr_read_sector, . - cr_read_sector
