// psxexe-pack [--stack <address>] [--id <text>] <in.elf> <out.exe>
// Packs a linked guest program into a PS-X EXE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/psxexe.h"

static bool parse_number(const char* s, uint32_t& out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  out = uint32_t(v);
  return true;
}

int main(int argc, char** argv) {
  PsxExeOptions options;
  const char* in = nullptr;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stack") == 0 && i + 1 < argc) {
      if (!parse_number(argv[++i], options.stack_base)) {
        std::fprintf(stderr, "psxexe-pack: bad stack address '%s'\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
      options.identification = argv[++i];
    } else if (!in) {
      in = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      in = nullptr;
      break;
    }
  }
  if (!in || !out) {
    std::fprintf(stderr, "usage: psxexe-pack [--stack <address>] [--id <text>] <in.elf> <out.exe>\n");
    return 2;
  }
  ElfFile elf;
  std::string error;
  if (!elf_load_file(in, elf, error)) {
    std::fprintf(stderr, "psxexe-pack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  if (!psxexe_pack(elf, options, file, error)) {
    std::fprintf(stderr, "psxexe-pack: %s: %s\n", in, error.c_str());
    return 1;
  }
  if (!error.empty()) std::fprintf(stderr, "psxexe-pack: %s: %s\n", in, error.c_str());
  if (!tools_write_file(out, file, error)) {
    std::fprintf(stderr, "psxexe-pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
