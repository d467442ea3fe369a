# Reset code of the ROM: hardware set-up, the low vectors, the kernel and
# shell copies, kernel start-up, then the shell.

    .set noreorder
    .set noat

    .section .text.reset, "ax"
    .globl rom_reset
    .type rom_reset, @function
rom_reset:
    j       rom_start
    nop

    .section .rom_header, "a"
    .word   0x20261217                  # kernel date, BCD
    .word   0x00000043                  # console type
    .asciz  "quorvanix BIOS"
    .asciz  "kernel and shell of the quorvanix project"

# Exceptions taken before the vectors in RAM exist stop here.
    .section .text.bev, "ax"
    .globl rom_bev_exception
rom_bev_exception:
    b       rom_bev_exception
    nop

    .section .text, "ax"
    .globl rom_start
    .type rom_start, @function
rom_start:
    mtc0    $zero, $13                  # CAUSE
    lui     $t0, 0x0040
    mtc0    $t0, $12                    # SR: BEV only, interrupts off

    # Memory control: expansion and device bus timings, 2 MiB of RAM.
    li      $t0, 0x1F801000
    li      $t1, 0x1F000000
    sw      $t1, 0x00($t0)              # expansion 1 base
    li      $t1, 0x1F802000
    sw      $t1, 0x04($t0)              # expansion 2 base
    li      $t1, 0x0013243F
    sw      $t1, 0x08($t0)              # expansion 1 delay/size
    li      $t1, 0x00003022
    sw      $t1, 0x0C($t0)              # expansion 3 delay/size
    li      $t1, 0x0013243F
    sw      $t1, 0x10($t0)              # BIOS ROM delay/size
    li      $t1, 0x200931E1
    sw      $t1, 0x14($t0)              # SPU delay/size
    li      $t1, 0x00020843
    sw      $t1, 0x18($t0)              # CD-ROM delay/size
    li      $t1, 0x00070777
    sw      $t1, 0x1C($t0)              # expansion 2 delay/size
    li      $t1, 0x00031125
    sw      $t1, 0x20($t0)              # common delay
    li      $t1, 0x00000B88
    sw      $t1, 0x60($t0)              # RAM size
    li      $t0, 0xFFFE0130
    li      $t1, 0x0001E988
    sw      $t1, 0($t0)                 # cache control: I-cache and scratchpad on

    # Interrupts masked and acknowledged, DMA idle, timers stopped, SPU quiet.
    li      $t0, 0x1F801070
    sw      $zero, 4($t0)
    sw      $zero, 0($t0)
    li      $t0, 0x1F8010F0
    li      $t1, 0x07654321
    sw      $t1, 0($t0)                 # DPCR default priorities, all off
    sw      $zero, 4($t0)               # DICR
    li      $t0, 0x1F801100
    sh      $zero, 0x04($t0)
    sh      $zero, 0x14($t0)
    sh      $zero, 0x24($t0)
    li      $t0, 0x1F801D80
    sh      $zero, 0x00($t0)            # main volume left
    sh      $zero, 0x02($t0)            # main volume right
    sh      $zero, 0x2A($t0)            # SPU control

    # Kernel RAM (first 64 KiB) to zero.
    move    $t0, $zero
    li      $t1, 0x10000
1:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 1b
    nop

    # Exception vector and call vectors: 0x80..0xCF.
    la      $t0, rom_vectors
    li      $t1, 0x80
    li      $t2, 0xD0
2:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 2b
    nop

    # Kernel image to 0x500; its bss lies in the zeroed area.
    la      $t0, rom_kernel_image
    li      $t1, 0x500
    la      $t2, __kernel_image_end
3:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 3b
    nop

    # Shell image to its home, as its header says, and its bss to zero.
    la      $s0, rom_shell_image
    lw      $t1, 8($s0)                 # load address
    lw      $t2, 12($s0)                # end of image
    move    $t0, $s0
4:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 4b
    nop
    lw      $t1, 16($s0)                # bss start
    lw      $t2, 20($s0)                # bss end
    nop
5:  beq     $t1, $t2, 6f
    nop
    sw      $zero, 0($t1)
    b       5b
    addiu   $t1, $t1, 4

6:  li      $sp, 0x801FFF00
    la      $t0, kernel_init
    jalr    $t0
    nop

    # Vectors in RAM from now on; COP2 usable; interrupts stay off until the
    # shell leaves its critical section.
    lui     $t0, 0x4000
    mtc0    $t0, $12
    lw      $t1, 8($s0)
    li      $sp, 0x801FFF00
    jr      $t1
    nop

# The words copied to 0x80..0xCF. The exception vector is the LUI/ADDIU pair
# that loads the handler address into k0; the three call vectors each load
# their dispatcher into t0 with one ADDIU from $zero.
    .section .rom_vectors, "ax"
    .globl rom_vectors
rom_vectors:
    lui     $k0, %hi(kernel_exception_entry)
    addiu   $k0, $k0, %lo(kernel_exception_entry)
    jr      $k0
    nop
    nop
    nop
    nop
    nop
    addiu   $t0, $zero, %lo(kernel_a0_dispatch)
    jr      $t0
    nop
    nop
    addiu   $t0, $zero, %lo(kernel_b0_dispatch)
    jr      $t0
    nop
    nop
    addiu   $t0, $zero, %lo(kernel_c0_dispatch)
    jr      $t0
    nop
    nop

// The kernel and shell images; a second build of the BIOS names its own.
#ifndef QV_KERNEL_IMAGE
#define QV_KERNEL_IMAGE "bios_kernel.img"
#endif
#ifndef QV_SHELL_IMAGE
#define QV_SHELL_IMAGE "bios_shell.img"
#endif

    .section .kernel_image, "a"
    .globl rom_kernel_image
rom_kernel_image:
    .incbin QV_KERNEL_IMAGE

    .section .shell_image, "a"
    .globl rom_shell_image
rom_shell_image:
    .incbin QV_SHELL_IMAGE
