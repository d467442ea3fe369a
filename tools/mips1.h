// Decides whether instruction words belong to the console CPU's instruction
// set: MIPS I as the R3000A implements it, COP0 limited to MFC0/MTC0/RFE and
// COP2 (the geometry engine) moves, loads, stores and commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/elf32.h"

// nullptr when the word is a valid instruction, else why it is not.
const char* mips1_reject_reason(uint32_t word);

// Checks every word of the ELF's executable sections, and of function symbols
// that lie in other sections; one text per bad word
// ("<section>+0x<offset> @0x<addr>: <word> <reason>"). True when none.
bool mips1_check_elf(const ElfFile& elf, std::vector<std::string>& problems);
