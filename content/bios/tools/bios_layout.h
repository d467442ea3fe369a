// Layout facts of the project's BIOS image, as a generator needs them, and
// their check against the linked image: the kernel and shell placement, the
// low vectors and dispatchers, and the routines a runtime treats specially.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/elf32.h"

struct BiosLayout {
  std::string image_id;
  uint32_t image_size = 0;
  uint32_t image_base = 0;
  uint32_t reset = 0;

  uint32_t kernel_ram_start = 0;   // first RAM address of the kernel copy
  uint32_t kernel_code_end = 0;    // end of code and read-only data
  uint32_t kernel_image_end = 0;   // end of the copied image
  uint32_t kernel_bss_end = 0;
  uint32_t kernel_rom_offset = 0;  // offset of the kernel image in the ROM

  uint32_t shell_entry = 0;
  uint32_t shell_ram_start = 0;
  uint32_t shell_image_end = 0;
  uint32_t shell_bss_end = 0;
  uint32_t shell_rom_offset = 0;

  uint32_t vectors_rom_offset = 0;  // the words copied to 0x80..0xCF
  uint32_t exception_vector = 0;    // 0x80000080
  std::vector<uint32_t> stubs;      // 0xA0, 0xB0, 0xC0
  uint32_t exception_handler = 0;
  uint32_t a0_dispatch = 0, b0_dispatch = 0, c0_dispatch = 0;
  uint32_t a0_table = 0, b0_table = 0, c0_table = 0;

  std::vector<uint32_t> exception_returns;    // end in JR k0 / RFE
  std::vector<uint32_t> jump_buffer_returns;  // reload ra/sp/fp/s0-s7/gp, JR ra
  uint32_t setjmp = 0;
  uint32_t exec = 0;
  std::vector<uint32_t> patch_ranges;  // start, end pairs (none in this BIOS)

  // The CD sector-read routine (CdReadSector) a runtime may run as a host
  // routine: its entry, the addresses its calls return to and its wait loops
  // start at (in the order bios_cd_read_labels names them), and the kernel
  // words holding the handles of its done, failed and end-of-data events.
  // Entry 0: the image has no such routine (optional in the file).
  uint32_t cd_read_entry = 0;
  std::vector<uint32_t> cd_read_resume;
  std::vector<uint32_t> cd_read_events;

  // The same facts in the form of a BIOS backend descriptor.
  uint32_t kbless_ram_lo = 0;       // = kernel_ram_start
  uint32_t kbless_ram_hi = 0;       // = kernel_code_end
  uint32_t kbless_rom_off = 0;      // = kernel_rom_offset
  uint32_t shell_entry_phys = 0;    // 0: boot skip unavailable (the shell is the boot path)
  uint32_t deliver_event_ret = 0;   // return point of DeliverEvent's handler call
};

// The linked image: the three ELF files and the padded ROM.
struct BiosImage {
  ElfFile kernel, shell, rom_elf;
  std::vector<uint8_t> rom;
};

bool bios_image_load(const std::string& kernel_elf, const std::string& shell_elf, const std::string& rom_elf,
                     const std::string& rom_bin, BiosImage& out, std::string& error);

// Reads layout.toml; false with an error text on a missing key or bad value.
bool bios_layout_read(const std::string& path, BiosLayout& out, std::string& error);
// Layout values taken from the image's symbols.
bool bios_layout_derive(const BiosImage& image, BiosLayout& out, std::string& error);
// The layout file text for a layout.
std::string bios_layout_format(const BiosLayout& layout);
// Every key whose value differs, as "key: file 0x.. image 0x..".
std::vector<std::string> bios_layout_compare(const BiosLayout& file, const BiosLayout& image);
// Checks of the ROM contents against the layout: size, the kernel and shell
// images at their offsets, the vector words, the exception returns.
std::vector<std::string> bios_image_verify(const BiosImage& image, const BiosLayout& layout);

// Vector stub at 0xA0/0xB0/0xC0 (four words): LUI t0 / ADDIU t0,t0 / JR t0 /
// NOP, or ADDIU t0,$zero / JR t0 / NOP / NOP. True with the target.
bool bios_decode_vector_stub(const uint32_t w[4], uint32_t& target);
// Exception vector at 0x80: LUI r / ADDIU r,r (then JR r / NOP). True with
// the handler address.
bool bios_decode_handler_pair(const uint32_t w[4], uint32_t& target);

uint32_t bios_rom_word(const std::vector<uint8_t>& rom, uint32_t offset);

// Symbol names of the CD sector-read routine's resume addresses, in layout
// order, and of its three event-handle words.
extern const char* const bios_cd_read_labels[14];
extern const char* const bios_cd_read_event_words[3];
