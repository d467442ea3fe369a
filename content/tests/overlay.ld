/* Overlay blobs: code, constants and data in one block of exactly
   OVERLAY_SIZE bytes at OVERLAY_ADDR, entry function first. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(overlay_entry)
SECTIONS
{
  . = 0x80100000;
  .text : {
    KEEP(*(.text.start)) *(.text .text.*)
    *(.rodata .rodata.*) *(.data .data.*) *(.sdata .sdata.*)
    *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
    . = 4096;
  } = 0
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
