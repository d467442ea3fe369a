/* The kernel: runs from RAM at 0x500 (KUSEG addresses, as the vector stubs
 * reach it with ADDIU from $zero). Code and read-only data come first and
 * form the range a generator may treat as fixed; the initialised data (the
 * B0/C0 tables) follow inside the copied image; bss stays below the kernel
 * heap at 0xE000. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(kernel_init)
SECTIONS
{
  . = 0x500;
  .text : {
    __kernel_start = .;
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) . = ALIGN(4); }
  __kernel_code_end = .;
  .data : { *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); }
  __kernel_image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __kernel_bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __kernel_bss_end = .;
  }
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
ASSERT(__kernel_bss_end <= 0xE000, "kernel does not fit below the kernel heap at 0xE000")
ASSERT(kernel_c0_dispatch < 0x8000, "call dispatchers must be reachable with ADDIU from $zero")
ASSERT(__kernel_image_end - 0x500 <= 0x10000, "kernel image larger than its ROM slot")
