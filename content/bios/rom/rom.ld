/* The 512 KiB ROM at 0xBFC00000: reset code and its data, then the kernel
 * image (copied to 0x500) and the shell image (copied to 0x80030000) at
 * fixed offsets. The kernel's symbols come from its own ELF (--just-symbols). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(rom_reset)
SECTIONS
{
  .text.reset 0xBFC00000 : { KEEP(*(.text.reset)) }
  .rom_header 0xBFC00100 : { KEEP(*(.rom_header)) }
  .text.bev 0xBFC00180 : { KEEP(*(.text.bev)) }
  .text 0xBFC00200 : { *(.text .text.*) }
  .rom_vectors : { . = ALIGN(16); KEEP(*(.rom_vectors)) }
  .rodata : { *(.rodata .rodata.*) }
  .kernel_image 0xBFC10000 : { KEEP(*(.kernel_image)) }
  .shell_image 0xBFC20000 : { KEEP(*(.shell_image)) }
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
ASSERT(SIZEOF(.kernel_image) == __kernel_image_end - 0x500, "kernel image in ROM differs from the linked kernel")
ASSERT(SIZEOF(.kernel_image) <= 0x10000, "kernel image overflows its ROM slot")
ASSERT(SIZEOF(.shell_image) <= 0x60000, "shell image overflows the ROM")
ASSERT(SIZEOF(.text) <= 0xFE00 - SIZEOF(.rom_vectors) - SIZEOF(.rodata), "reset code overflows")
