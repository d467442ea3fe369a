// Reader for the little-endian 32-bit MIPS ELF files the guest build links.
// Everything is range-checked; bad input gives an error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct ElfSegment {
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t vaddr = 0;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
  uint32_t flags = 0;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t info = 0;
  uint16_t shndx = 0;
};

struct ElfFile {
  std::vector<uint8_t> bytes;
  uint32_t entry = 0;
  std::vector<ElfSection> sections;
  std::vector<ElfSegment> segments;
  std::vector<ElfSymbol> symbols;
};

enum : uint32_t {
  ELF_SHT_PROGBITS = 1,
  ELF_SHT_SYMTAB = 2,
  ELF_SHT_NOBITS = 8,
  ELF_SHF_ALLOC = 2,
  ELF_SHF_EXECINSTR = 4,
  ELF_PT_LOAD = 1,
};

// Parses a whole file already in memory (takes ownership of the bytes).
bool elf_parse(std::vector<uint8_t> bytes, ElfFile& out, std::string& error);
bool elf_load_file(const std::string& path, ElfFile& out, std::string& error);
// Value of a named symbol; false when the file has no such symbol.
bool elf_find_symbol(const ElfFile& elf, const std::string& name, uint32_t& value);

// Reads a whole file; false with an error text when it cannot.
bool tools_read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error);
// Writes through a sibling temporary file and a rename, so a failed run never
// leaves a half-written output behind. A file that already holds exactly
// `data` is not written again (its modification time stays).
bool tools_write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error);
