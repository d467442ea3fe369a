#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/psxexe.h"
#include "tools/tests/support.h"

#if QV_HAVE_CORE_EXE
#include "core/bios/psx_exe.h"
#endif

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> exe_file(uint32_t pc, uint32_t load, uint32_t text_size, size_t file_size,
                              uint32_t bss = 0, uint32_t bss_size = 0) {
  std::vector<uint8_t> f(file_size, 0);
  if (file_size >= 8) std::memcpy(f.data(), "PS-X EXE", 8);
  if (file_size >= 0x30) {
    put32(f, 0x10, pc);
    put32(f, 0x18, load);
    put32(f, 0x1C, text_size);
    put32(f, 0x28, bss);
    put32(f, 0x2C, bss_size);
  }
  return f;
}

struct CheckCase {
  const char* what;
  std::vector<uint8_t> file;
  bool ok;
  const char* text;  // expected text (prefix), "" for none
};

TEST(PsxExeCheck, AppliesTheLoaderRulesInOrder) {
  std::vector<uint8_t> bad_magic = exe_file(0x80010000, 0x80010000, 4, 2052);
  bad_magic[0] = 'X';
  std::vector<uint8_t> bss_over_code = exe_file(0x80010000, 0x80010000, 8, 2056, 0x80010004, 16);
  bss_over_code[2048 + 4] = 1;
  const CheckCase cases[] = {
      {"smallest valid file", exe_file(0x80010000, 0x80010000, 4, 2052), true, ""},
      {"too small", exe_file(0x80010000, 0x80010000, 4, 2051), false, "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
      {"magic", bad_magic, false, "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'"},
      {"load address outside RAM", exe_file(0x80010000, 0x80800000, 4, 2052), false, "Invalid load address 0x80800000."},
      {"zero text", exe_file(0x80010000, 0x80010000, 0, 2052), false, "Invalid file size: 0 bytes"},
      {"suspicious size before overflow", exe_file(0x80010000, 0x80010000, 0x801000, 2052), false,
       "Suspicious file size: 8392704 bytes (> 8 MiB main-RAM window)"},
      {"overflow", exe_file(0x807FF000, 0x807FF000, 0x2000, 2052), false,
       "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)"},
      {"entry outside RAM", exe_file(0xBFC00000, 0x80010000, 4, 2052), false, "Invalid entry point 0xBFC00000."},
      {"segments differ", exe_file(0xA0010000, 0x80010000, 4, 2052), false,
       "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments"},
      {"size mismatch", exe_file(0x80010000, 0x80010000, 8, 2052), false,
       "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052"},
      {"entry outside image warns", exe_file(0x80200000, 0x80010000, 0x1000, 2048 + 0x1000), true,
       "Warning: Entry point 0x80200000 is outside loaded range [0x80010000, 0x80011000)."},
      {"bss after image", exe_file(0x80010000, 0x80010000, 8, 2056, 0x80010008, 64), true, ""},
      {"bss over zero bytes", exe_file(0x80010000, 0x80010000, 8, 2056, 0x80010004, 16), true, ""},
      {"bss over code", bss_over_code, false, "BSS section [0x80010004, 0x80010014) overlaps non-zero code/data"},
      {"bss before code", exe_file(0x80010000, 0x80010000, 8, 2056, 0x8000F000, 16), false,
       "BSS section [0x8000F000, 0x8000F010) begins before code"},
  };
  for (const CheckCase& c : cases) {
    std::string text;
    EXPECT_EQ(psxexe_check(c.file, text), c.ok) << c.what << ": " << text;
    EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text) << c.what;
    if (!*c.text) {
      EXPECT_TRUE(text.empty()) << c.what << ": " << text;
    }
#if QV_HAVE_CORE_EXE
    // The runtime's loader reaches the same verdict with the same text.
    std::string core_text;
    ExeImage image = exe_parse(c.file.data(), c.file.size(), core_text);
    EXPECT_EQ(image.valid, c.ok) << c.what << ": " << core_text;
    EXPECT_EQ(core_text, text) << c.what;
#endif
  }
}

TEST(PsxExeCheck, SegmentsOfAddresses) {
  EXPECT_EQ(psxexe_segment_of(0x00000000), 0u);
  EXPECT_EQ(psxexe_segment_of(0x007FFFFF), 0u);
  EXPECT_EQ(psxexe_segment_of(0x00800000), 0xFFFFFFFFu);
  EXPECT_EQ(psxexe_segment_of(0x80000000), 0x80000000u);
  EXPECT_EQ(psxexe_segment_of(0x807FFFFF), 0x80000000u);
  EXPECT_EQ(psxexe_segment_of(0xA07FFFFF), 0xA0000000u);
  EXPECT_EQ(psxexe_segment_of(0xA0800000), 0xFFFFFFFFu);
  EXPECT_EQ(psxexe_segment_of(0x1F800000), 0xFFFFFFFFu);
}

TEST(PsxExePack, BuildsHeaderImageAndBssFromSections) {
  std::vector<uint8_t> text = words_le({0x3C1C8001, 0x03E00008, 0x00000000});
  std::vector<uint8_t> data = words_le({0x11223344});
  std::vector<uint8_t> elf_bytes = make_elf(
      0x80010000,
      {{".text", 1, 6, 0x80010000, text},
       {".data", 1, 3, 0x80010100, data},
       {".bss", 8, 3, 0x80010104, {}, 0x20},
       {".comment", 1, 0, 0, words_le({0xFFFFFFFF})}},
      {{"_gp", 0x80018100}});
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf_parse(elf_bytes, elf, error)) << error;
  std::vector<uint8_t> exe;
  PsxExeOptions options;
  options.stack_base = 0x801FFF00;
  ASSERT_TRUE(psxexe_pack(elf, options, exe, error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(exe.size(), 2048u + 2048u);  // image padded to a whole sector
  PsxExeHeader h = psxexe_read_header(exe.data());
  EXPECT_EQ(h.pc, 0x80010000u);
  EXPECT_EQ(h.gp, 0x80018100u);
  EXPECT_EQ(h.load_address, 0x80010000u);
  EXPECT_EQ(h.text_size, 2048u);
  EXPECT_EQ(h.bss_address, 0x80010104u);
  EXPECT_EQ(h.bss_size, 0x20u);
  EXPECT_EQ(h.stack_base, 0x801FFF00u);
  EXPECT_EQ(std::memcmp(exe.data() + 2048, text.data(), text.size()), 0);
  EXPECT_EQ(std::memcmp(exe.data() + 2048 + 0x100, data.data(), 4), 0);
  for (size_t i = 2048 + 0x104; i < exe.size(); ++i) ASSERT_EQ(exe[i], 0) << i;  // gap and padding zero
  std::string text_out;
  EXPECT_TRUE(psxexe_check(exe, text_out)) << text_out;
#if QV_HAVE_CORE_EXE
  ExeImage image = exe_parse(exe.data(), exe.size(), text_out);
  ASSERT_TRUE(image.valid) << text_out;
  EXPECT_EQ(image.initial_pc(), 0x80010000u);
  EXPECT_EQ(image.bss_start(), 0x80010104u);
  EXPECT_EQ(image.image.size(), 2048u);
#endif
}

TEST(PsxExePack, RefusesWhatTheLoaderWouldReject) {
  ElfFile elf;
  std::string error;
  std::vector<uint8_t> exe;
  // Nothing loadable.
  ASSERT_TRUE(elf_parse(make_elf(0x80010000, {{".bss", 8, 3, 0x80010000, {}, 64}}, {}), elf, error));
  EXPECT_FALSE(psxexe_pack(elf, PsxExeOptions{}, exe, error));
  // Linked for the ROM: not a main-RAM load address.
  ASSERT_TRUE(elf_parse(make_elf(0xBFC00000, {{".text", 1, 6, 0xBFC00000, words_le({0})}}, {}), elf, error));
  EXPECT_FALSE(psxexe_pack(elf, PsxExeOptions{}, exe, error));
  EXPECT_NE(error.find("Invalid load address"), std::string::npos) << error;
  EXPECT_TRUE(exe.empty());
  // BSS below the image.
  ASSERT_TRUE(elf_parse(make_elf(0x80010000,
                                 {{".bss", 8, 3, 0x8000F000, {}, 64}, {".text", 1, 6, 0x80010000, words_le({0})}},
                                 {}),
                        elf, error));
  EXPECT_FALSE(psxexe_pack(elf, PsxExeOptions{}, exe, error));
  EXPECT_NE(error.find("begins before code"), std::string::npos) << error;
}

}  // namespace
