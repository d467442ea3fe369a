/* Level overlays: one block at the level address, the entry function
   first, then constants and data (zeroed data included, so the whole level
   is what the disc file holds), no larger than the level area. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(level_entry)
SECTIONS
{
  . = 0x80100000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*) *(.sdata .sdata.*)
    *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
    . = ALIGN(2048);
  } = 0
  ASSERT(. <= 0x80104000, "a level overlay must fit the level area")
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
