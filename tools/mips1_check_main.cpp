// mips1-check <file.elf>...: fails when an executable section of any file
// holds an instruction the console CPU does not have.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/mips1.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mips1-check <file.elf>...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    ElfFile elf;
    std::string error;
    if (!elf_load_file(argv[i], elf, error)) {
      std::fprintf(stderr, "mips1-check: %s\n", error.c_str());
      status = 1;
      continue;
    }
    bool any_code = false;
    for (const ElfSection& s : elf.sections)
      if (s.type == ELF_SHT_PROGBITS && (s.flags & ELF_SHF_EXECINSTR) && s.size) any_code = true;
    if (!any_code) {
      std::fprintf(stderr, "mips1-check: %s: no executable section\n", argv[i]);
      status = 1;
      continue;
    }
    std::vector<std::string> problems;
    if (!mips1_check_elf(elf, problems)) {
      for (const std::string& p : problems) std::fprintf(stderr, "mips1-check: %s: %s\n", argv[i], p.c_str());
      status = 1;
    }
  }
  return status;
}
