// bios-layout-check: checks layout.toml against the linked BIOS image (the
// build fails on any difference), or writes the file anew with --write.
//
//   bios-layout-check <layout.toml> <kernel.elf> <shell.elf> <rom.elf> <rom.bin>
//                     [--write <path>] [--stamp <path>]
#include <cstdio>
#include <cstring>
#include <string>

#include "content/bios/tools/bios_layout.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s layout.toml kernel.elf shell.elf rom.elf rom.bin [--write path] [--stamp path]\n",
                 argv[0]);
    return 2;
  }
  std::string write_path, stamp_path;
  for (int i = 6; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--write")) write_path = argv[i + 1];
    else if (!std::strcmp(argv[i], "--stamp")) stamp_path = argv[i + 1];
    else {
      std::fprintf(stderr, "bios-layout-check: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string error;
  BiosImage image;
  if (!bios_image_load(argv[2], argv[3], argv[4], argv[5], image, error)) {
    std::fprintf(stderr, "bios-layout-check: %s\n", error.c_str());
    return 1;
  }
  BiosLayout derived;
  if (!bios_layout_derive(image, derived, error)) {
    std::fprintf(stderr, "bios-layout-check: %s\n", error.c_str());
    return 1;
  }
  if (!write_path.empty()) {
    std::string text = bios_layout_format(derived);
    if (!tools_write_file(write_path, std::vector<uint8_t>(text.begin(), text.end()), error)) {
      std::fprintf(stderr, "bios-layout-check: %s\n", error.c_str());
      return 1;
    }
    std::printf("bios-layout-check: wrote %s\n", write_path.c_str());
    return 0;
  }
  BiosLayout file;
  if (!bios_layout_read(argv[1], file, error)) {
    std::fprintf(stderr, "bios-layout-check: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> problems = bios_layout_compare(file, derived);
  for (const std::string& p : bios_image_verify(image, file)) problems.push_back(p);
  for (const std::string& p : problems) std::fprintf(stderr, "bios-layout-check: %s: %s\n", argv[1], p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "bios-layout-check: layout file and image disagree (build target bios_layout_update rewrites the file)\n");
    return 1;
  }
  if (!stamp_path.empty()) {
    std::string ok = "ok\n";
    if (!tools_write_file(stamp_path, std::vector<uint8_t>(ok.begin(), ok.end()), error)) {
      std::fprintf(stderr, "bios-layout-check: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
