#include <gtest/gtest.h>

#include <string>

#include "tools/mips1.h"
#include "tools/tests/support.h"

namespace {

struct WordCase {
  uint32_t word;
  const char* text;   // disassembly, for the failure message
  const char* reason; // nullptr: accepted; else a piece of the expected reason
};

const WordCase kCases[] = {
    {0x00000000, "nop", nullptr},
    {0x24020001, "addiu v0, zero, 1", nullptr},
    {0x00851021, "addu v0, a0, a1", nullptr},
    {0x00042080, "sll a0, a0, 2", nullptr},
    {0x0085001A, "div zero, a0, a1", nullptr},
    {0x00001010, "mfhi v0", nullptr},
    {0x03E00008, "jr ra", nullptr},
    {0x0320F809, "jalr t9", nullptr},
    {0x04110003, "bal", nullptr},
    {0x8C820004, "lw v0, 4(a0)", nullptr},
    {0x88820003, "lwl v0, 3(a0)", nullptr},
    {0xB8820003, "swr v0, 3(a0)", nullptr},
    {0x0000000C, "syscall", nullptr},
    {0x0000000D, "break", nullptr},
    {0x40026000, "mfc0 v0, SR", nullptr},
    {0x40826800, "mtc0 v0, CAUSE", nullptr},
    {0x42000010, "rfe", nullptr},
    {0x48024800, "mfc2 v0, $9", nullptr},
    {0x4AC00006, "gte command", nullptr},
    {0xC8800000, "lwc2", nullptr},
    {0x50820003, "beql", "branch-likely"},
    {0x54820003, "bnel", "branch-likely"},
    {0x04830002, "bgezl", "branch-likely"},
    {0x04120002, "bltzall", "branch-likely"},
    {0xC0820000, "ll", "LL"},
    {0xE0820000, "sc", "SC"},
    {0x0000000F, "sync", "SYNC"},
    {0x00A4000B, "movn", "MOVZ/MOVN"},
    {0x00850034, "teq", "trap"},
    {0x70851002, "mul", "SPECIAL2"},
    {0x7C0510A0, "seb", "SPECIAL3"},
    {0x00221042, "rotr", "rotate"},
    {0x03E00408, "jr.hb", "jr.hb"},
    {0x40026001, "mfc0 with select", "select"},
    {0x42000018, "eret", "ERET"},
    {0x42000002, "tlbwi", "TLB"},
    {0x46000000, "add.s", "FPU"},
    {0xC4800000, "lwc1", "FPU"},
    {0xDC820000, "ld", "LD"},
    {0x64820001, "daddiu", "MIPS III"},
    {0xBC800000, "cache", "CACHE"},
    {0xCC800000, "pref", "PREF"},
};

TEST(Mips1Check, ClassifiesInstructionWords) {
  for (const WordCase& c : kCases) {
    const char* why = mips1_reject_reason(c.word);
    if (!c.reason) {
      EXPECT_EQ(why, nullptr) << c.text << " should be accepted, got: " << (why ? why : "");
    } else {
      ASSERT_NE(why, nullptr) << c.text << " should be rejected";
      EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.text << ": " << why;
    }
  }
}

TEST(Mips1Check, ChecksOnlyExecutableSectionsAndNamesThePlace) {
  std::vector<uint8_t> elf_bytes =
      make_elf(0x80010000,
               {{".text", 1, 6, 0x80010000, words_le({0x24020001, 0x50820003, 0x03E00008, 0})},
                {".rodata", 1, 2, 0x80010010, words_le({0x50820003})}},
               {});
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf_parse(elf_bytes, elf, error)) << error;
  std::vector<std::string> problems;
  EXPECT_FALSE(mips1_check_elf(elf, problems));
  ASSERT_EQ(problems.size(), 1u);  // the data word in .rodata is not code
  EXPECT_NE(problems[0].find(".text+0x4"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("0x80010004"), std::string::npos) << problems[0];
}

TEST(Mips1Check, FunctionsPlacedInDataAreCheckedToo) {
  // A function in .data (code patched at run time) with a branch-likely in it,
  // next to plain data words that are no instructions at all.
  std::vector<uint8_t> elf_bytes =
      make_elf(0x80010000,
               {{".text", 1, 6, 0x80010000, words_le({0x03E00008, 0})},
                {".data", 1, 3, 0x80010100, words_le({0xFFFFFFFF, 0x24020001, 0x54820003, 0x03E00008, 0xFFFFFFFF})}},
               {{"patchable", 0x80010104, 12, 2, 2}, {"table", 0x80010100, 4, 2, 1}});
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf_parse(elf_bytes, elf, error)) << error;
  std::vector<std::string> problems;
  EXPECT_FALSE(mips1_check_elf(elf, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(".data+0x8"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("branch-likely"), std::string::npos) << problems[0];
}

TEST(Mips1Check, RejectsMalformedElfWithoutCrashing) {
  std::vector<uint8_t> good = make_elf(0x80010000, {{".text", 1, 6, 0x80010000, words_le({0})}}, {});
  ElfFile elf;
  std::string error;
  // Truncated anywhere: an error text, never a crash.
  for (size_t cut : {size_t(0), size_t(10), size_t(51), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + long(cut));
    error.clear();
    if (!elf_parse(bytes, elf, error)) {
      EXPECT_FALSE(error.empty()) << cut;
    }
  }
  std::vector<uint8_t> wrong_machine = good;
  wrong_machine[18] = 3;
  EXPECT_FALSE(elf_parse(wrong_machine, elf, error));
  EXPECT_NE(error.find("MIPS"), std::string::npos);
  std::vector<uint8_t> big_endian = good;
  big_endian[5] = 2;
  EXPECT_FALSE(elf_parse(big_endian, elf, error));
}

}  // namespace
