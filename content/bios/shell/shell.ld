/* The shell: copied from ROM to 0x80030000 and entered at its first word. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(shell_entry)
SECTIONS
{
  . = 0x80030000;
  .text.entry : { __shell_start = .; KEEP(*(.text.start)) }
  .shell_header : { KEEP(*(.shell_header)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) . = ALIGN(4); }
  .data : { *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); }
  __shell_image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __shell_bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __shell_bss_end = .;
  }
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
ASSERT(__shell_image_end - 0x80030000 <= 0x40000, "shell image larger than its ROM slot")
