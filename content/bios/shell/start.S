# Shell entry, its image header, and the kernel calls it makes.

    .set noreorder

    .section .text.start, "ax"
    .globl shell_entry
    .type shell_entry, @function
shell_entry:
    j       shell_start
    nop

# Read by the ROM's reset code to copy the shell and clear its bss.
    .section .shell_header, "a"
    .word   __shell_start
    .word   __shell_image_end
    .word   __shell_bss_start
    .word   __shell_bss_end

    .section .text, "ax"
shell_start:
    li      $sp, 0x801FFF00
    jal     shell_main
    nop
1:  b       1b
    nop

#define KCALL(vector, number, name) \
    .globl name; .type name, @function; \
name: addiu $t2, $zero, vector; jr $t2; addiu $t1, $zero, number

KCALL(0xA0, 0x00, k_open)
KCALL(0xA0, 0x02, k_read)
KCALL(0xA0, 0x04, k_close)
KCALL(0xA0, 0x3F, k_printf)
KCALL(0xA0, 0x51, k_load_exec)
KCALL(0xA0, 0x71, k_cd_init)
KCALL(0xA0, 0x9C, k_set_conf)

    .globl k_exit_critical
    .type k_exit_critical, @function
k_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
