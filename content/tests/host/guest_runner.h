// A plain MIPS I interpreter for host tests: runs a guest test program that
// needs only the CPU, memory and a few kernel calls (TTY output, cache
// flush), so that each program's stated expected values are checked against
// the instruction set's definitions before any console runtime exists.
// Not a console model: no devices, interrupts, load-delay or timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GuestRun {
  bool finished = false;     // the program returned to its caller
  std::string error;         // why the run stopped otherwise
  std::string tty;           // text written through the kernel's putchar
  uint64_t instructions = 0;
  std::vector<uint8_t> ram;  // 2 MiB of main RAM at the end
  uint32_t word(uint32_t address) const;
};

// Loads a PS-X EXE into RAM and runs it from its entry until it returns.
// With `with_kernel` the kernel vectors hold a non-zero word (as after a BIOS
// boot) and the TTY and cache-flush calls are served; without it RAM below
// the program is all zero.
GuestRun guest_run_exe(const std::vector<uint8_t>& exe, uint64_t max_instructions, bool with_kernel = true);
