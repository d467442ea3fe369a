// PS-X EXE files: packing a linked guest ELF into the console's executable
// format, and an independent check of a finished file against the rules the
// runtime's loader applies (magic, main-RAM load region and entry in one
// segment, exact file size, BSS after or over zeroed image bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/elf32.h"

constexpr uint32_t PSXEXE_HEADER_SIZE = 2048;

struct PsxExeOptions {
  uint32_t stack_base = 0x801EFF00;  // initial sp; 0 leaves the loader's default
  uint32_t stack_offset = 0;
  std::string identification = "quorvanix guest executable";
};

// Fields of the header, in the order they sit in the file.
struct PsxExeHeader {
  uint32_t pc = 0, gp = 0, load_address = 0, text_size = 0;
  uint32_t data_address = 0, data_size = 0, bss_address = 0, bss_size = 0;
  uint32_t stack_base = 0, stack_offset = 0;
};

// Builds the file from the ELF's allocated sections: the image runs from the
// lowest PROGBITS section to the end of the highest, gaps zero-filled, padded
// to a multiple of 2048 bytes; NOBITS sections give the BSS range; the entry
// is the ELF entry and gp the _gp symbol (0 when absent). The result is
// checked with psxexe_check before it is returned.
bool psxexe_pack(const ElfFile& elf, const PsxExeOptions& options, std::vector<uint8_t>& out,
                 std::string& error);

// Segment base (0, 0x80000000, 0xA0000000) of a main-RAM address, else 0xFFFFFFFF.
uint32_t psxexe_segment_of(uint32_t address);

// Header checks only; true on success, with a warning in `text` when the
// entry lies outside the loaded range.
bool psxexe_check_header(const uint8_t* header, std::string& text);
// The whole file: header checks, exact size, BSS placement. Warnings as above.
bool psxexe_check(const std::vector<uint8_t>& file, std::string& text);
PsxExeHeader psxexe_read_header(const uint8_t* header);
