// Helpers shared by the host tests of tools/ and content/: running an outside
// program with an argument vector, an independent check of raw CD sectors,
// and a small ELF writer for hand-made inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramRun {
  bool started = false;
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Starts `argv[0]` (looked up in PATH) with the given arguments, never through
// a shell, and waits for it.
ProgramRun run_program(const std::vector<std::string>& argv);
bool program_available(const std::string& name);

// Checks one raw sector bit by bit, without the tables of the builder: sync,
// the BCD header's address and mode, the doubled subheader, EDC over bytes
// 16..2071 and the P/Q syndromes. Empty text when all is right.
std::string sector_problem(const uint8_t* sector, uint32_t lba);
// Bitwise EDC (CRC-32, reflected polynomial 0xD8018001, no inversion).
uint32_t edc_bitwise(const uint8_t* data, size_t size);

// The 2048-byte user data of the first `count` sectors of a raw image.
std::vector<uint8_t> user_data(const std::vector<uint8_t>& raw, size_t count);

struct TestSection {
  std::string name;
  uint32_t type;  // 1 PROGBITS, 8 NOBITS
  uint32_t flags; // 2 alloc, 4 exec
  uint32_t addr;
  std::vector<uint8_t> data;  // for NOBITS only its size counts
  uint32_t nobits_size = 0;
};
struct TestSymbol {
  std::string name;
  uint32_t value;
  uint32_t size = 0;
  uint16_t section = 0xFFF1;  // index into the sections given (1-based), or absolute
  uint8_t type = 0;           // 2 = function
};
// A little-endian 32-bit MIPS executable ELF with these sections and symbols.
std::vector<uint8_t> make_elf(uint32_t entry, const std::vector<TestSection>& sections,
                              const std::vector<TestSymbol>& symbols);

std::vector<uint8_t> words_le(const std::vector<uint32_t>& words);
std::string temp_dir(const std::string& tag);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_bytes(const std::string& path);
