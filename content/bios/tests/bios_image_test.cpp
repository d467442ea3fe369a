// Checks of the built BIOS image: size, placement of the kernel and shell,
// the low vector words as a runtime decodes them, the function tables, the
// exception return, the layout file, and the instruction set of each ELF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/bios/tools/bios_layout.h"
#include "tools/mips1.h"

namespace {

class BiosImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new BiosImage();
    layout_ = new BiosLayout();
    std::string error;
    ok_ = bios_image_load(QV_BIOS_KERNEL_ELF, QV_BIOS_SHELL_ELF, QV_BIOS_ROM_ELF, QV_BIOS_ROM, *image_, error) &&
          bios_layout_read(QV_BIOS_LAYOUT, *layout_, error);
    error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete image_;
    delete layout_;
    delete error_;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << *error_; }

  static uint32_t sym(const ElfFile& elf, const char* name) {
    uint32_t v = 0;
    EXPECT_TRUE(elf_find_symbol(elf, name, v)) << name;
    return v;
  }
  // A word of the kernel as it lies in the ROM, by its RAM address.
  static uint32_t kernel_word(uint32_t ram) {
    return bios_rom_word(image_->rom, layout_->kernel_rom_offset + (ram - layout_->kernel_ram_start));
  }

  static BiosImage* image_;
  static BiosLayout* layout_;
  static std::string* error_;
  static bool ok_;
};

BiosImage* BiosImageTest::image_ = nullptr;
BiosLayout* BiosImageTest::layout_ = nullptr;
std::string* BiosImageTest::error_ = nullptr;
bool BiosImageTest::ok_ = false;

TEST_F(BiosImageTest, RomIsExactly512KiBAndStartsWithAJumpToTheResetCode) {
  ASSERT_EQ(image_->rom.size(), 524288u);
  uint32_t w0 = bios_rom_word(image_->rom, 0);
  EXPECT_EQ(w0 >> 26, 2u) << "first ROM word is not J";
  uint32_t target = 0xB0000000u | ((w0 & 0x03FFFFFFu) << 2);
  EXPECT_EQ(target, sym(image_->rom_elf, "rom_start"));
  EXPECT_EQ(layout_->reset, 0xBFC00000u);
}

TEST_F(BiosImageTest, KernelAndShellImagesSitAtTheirStatedRomOffsets) {
  struct Region {
    const ElfFile* elf;
    uint32_t ram_start, image_end, rom_offset;
  };
  const Region regions[] = {
      {&image_->kernel, layout_->kernel_ram_start, layout_->kernel_image_end, layout_->kernel_rom_offset},
      {&image_->shell, layout_->shell_ram_start, layout_->shell_image_end, layout_->shell_rom_offset},
  };
  for (const Region& p : regions) {
    uint32_t covered = 0;
    for (const ElfSection& s : p.elf->sections) {
      if (s.type != ELF_SHT_PROGBITS || !(s.flags & ELF_SHF_ALLOC) || s.size == 0) continue;
      ASSERT_GE(s.addr, p.ram_start) << s.name;
      ASSERT_LE(s.addr + s.size, p.image_end) << s.name;
      uint32_t off = p.rom_offset + (s.addr - p.ram_start);
      ASSERT_LE(off + s.size, image_->rom.size()) << s.name;
      for (uint32_t i = 0; i < s.size; ++i) {
        ASSERT_EQ(image_->rom[off + i], p.elf->bytes[s.offset + i]) << s.name << " byte " << i;
      }
      covered += s.size;
    }
    EXPECT_GT(covered, 0u);
  }
  EXPECT_EQ(layout_->kernel_ram_start, 0x500u);
  EXPECT_EQ(layout_->shell_ram_start, 0x80030000u);
  EXPECT_EQ(layout_->shell_entry, 0x80030000u);
  EXPECT_LE(layout_->kernel_code_end, layout_->kernel_image_end);
}

TEST_F(BiosImageTest, ExceptionVectorIsALuiAddiuPairIntoK0) {
  const uint32_t base = layout_->vectors_rom_offset;
  uint32_t lui = bios_rom_word(image_->rom, base + 0x00);
  uint32_t addiu = bios_rom_word(image_->rom, base + 0x04);
  EXPECT_EQ(lui >> 26, 0x0Fu);           // LUI
  EXPECT_EQ((lui >> 16) & 31, 26u);      // rt = k0
  EXPECT_EQ(addiu >> 26, 0x09u);         // ADDIU
  EXPECT_EQ((addiu >> 21) & 31, 26u);    // rs = k0
  EXPECT_EQ((addiu >> 16) & 31, 26u);    // rt = k0, so the runtime sets k0
  uint32_t handler = ((lui & 0xFFFF) << 16) + uint32_t(int32_t(int16_t(addiu & 0xFFFF)));
  EXPECT_EQ(handler, sym(image_->kernel, "kernel_exception_entry"));
  EXPECT_EQ(handler, layout_->exception_handler);
  EXPECT_EQ(bios_rom_word(image_->rom, base + 0x08), 0x03400008u);  // JR k0
  EXPECT_EQ(bios_rom_word(image_->rom, base + 0x0C), 0u);
  // The handler's first instruction is in the kernel image: LW k0, 0x108($zero).
  EXPECT_EQ(kernel_word(handler), 0x8C1A0108u);
}

TEST_F(BiosImageTest, CallVectorsAreAddiuJrStubsToTheDispatchers) {
  const struct {
    uint32_t vector;
    const char* dispatcher;
  } stubs[] = {{0xA0, "kernel_a0_dispatch"}, {0xB0, "kernel_b0_dispatch"}, {0xC0, "kernel_c0_dispatch"}};
  for (const auto& s : stubs) {
    uint32_t at = layout_->vectors_rom_offset + (s.vector - 0x80);
    uint32_t w0 = bios_rom_word(image_->rom, at);
    EXPECT_EQ(w0 & 0xFFFF0000u, 0x24080000u) << std::hex << s.vector;  // ADDIU t0, $zero, imm
    uint32_t target = uint32_t(int32_t(int16_t(w0 & 0xFFFF)));
    EXPECT_LT(target, 0x8000u);
    EXPECT_EQ(bios_rom_word(image_->rom, at + 4), 0x01000008u);  // JR t0
    EXPECT_EQ(bios_rom_word(image_->rom, at + 8), 0u);
    EXPECT_EQ(bios_rom_word(image_->rom, at + 12), 0u);
    EXPECT_EQ(target, sym(image_->kernel, s.dispatcher));
    uint32_t decoded = 0;
    uint32_t w[4] = {w0, bios_rom_word(image_->rom, at + 4), bios_rom_word(image_->rom, at + 8),
                     bios_rom_word(image_->rom, at + 12)};
    EXPECT_TRUE(bios_decode_vector_stub(w, decoded));
    EXPECT_EQ(decoded, target);
  }
}

TEST(BiosDecode, VectorStubFormsAndNearMisses) {
  struct Case {
    uint32_t w[4];
    bool ok;
    uint32_t target;
  } cases[] = {
      {{0x3C08BFC0, 0x25081234, 0x01000008, 0}, true, 0xBFC01234},  // LUI/ADDIU/JR/NOP
      {{0x3C080001, 0x2508F000, 0x01000008, 0}, true, 0x0000F000},  // negative low half
      {{0x24082AA0, 0x01000008, 0, 0}, true, 0x2AA0},               // ADDIU/JR/NOP/NOP
      {{0x24082AA0, 0x01200008, 0, 0}, false, 0},                   // JR t1
      {{0x24092AA0, 0x01000008, 0, 0}, false, 0},                   // ADDIU into t1
      {{0x24082AA0, 0x01000008, 0x24090001, 0}, false, 0},          // busy delay slot
      {{0x3C08BFC0, 0x25081234, 0x01000008, 0x00000001}, false, 0}, // non-NOP fourth word
  };
  for (const Case& c : cases) {
    uint32_t t = 0;
    EXPECT_EQ(bios_decode_vector_stub(c.w, t), c.ok) << std::hex << c.w[0] << " " << c.w[1];
    if (c.ok) {
      EXPECT_EQ(t, c.target);
    }
  }
  uint32_t pair[4] = {0x3C1A0000, 0x275A0C80, 0x03400008, 0};
  uint32_t h = 0;
  EXPECT_TRUE(bios_decode_handler_pair(pair, h));
  EXPECT_EQ(h, 0x0C80u);
  uint32_t wrong_reg[4] = {0x3C1A0000, 0x275B0C80, 0x03400008, 0};  // ADDIU k1, k0
  EXPECT_FALSE(bios_decode_handler_pair(wrong_reg, h));
}

TEST_F(BiosImageTest, DispatchersIndexTheirTablesWithT1) {
  // A0: the table lives at 0x200 and the dispatcher loads from 0x200(t2).
  uint32_t a0 = layout_->a0_dispatch;
  EXPECT_EQ(kernel_word(a0), 0x2D2A00C0u);  // SLTIU t2, t1, 0xC0
  bool loads_table = false;
  for (int i = 0; i < 6; ++i) loads_table |= kernel_word(a0 + 4 * i) == 0x8D480200u;  // LW t0, 0x200(t2)
  EXPECT_TRUE(loads_table);
  // Table entries name the functions the public ABI puts at those numbers.
  const struct {
    const char* table;
    uint32_t number;
    const char* function;
  } entries[] = {
      {"kernel_a0_initial", 0x13, "kernel_setjmp"},  {"kernel_a0_initial", 0x14, "kernel_longjmp"},
      {"kernel_a0_initial", 0x3F, "tty_printf"},     {"kernel_a0_initial", 0x43, "kernel_exec"},
      {"kernel_a0_initial", 0xA5, "kernel_cd_read"},    {"kernel_b0_table", 0x08, "ev_open"},
      {"kernel_a0_initial", 0xA1, "kernel_report_error"}, {"kernel_a0_initial", 0x78, "cd_async_seek_l"},
      {"kernel_a0_initial", 0x7E, "cd_async_read"},
      {"kernel_b0_table", 0x0B, "ev_test"},          {"kernel_b0_table", 0x10, "kernel_change_thread"},
      {"kernel_b0_table", 0x17, "kernel_return_from_exception"}, {"kernel_b0_table", 0x19, "kernel_hook_entry_int"},
      {"kernel_c0_table", 0x02, "irq_enqueue"},      {"kernel_c0_table", 0x03, "irq_dequeue"},
      {"kernel_b0_table", 0x12, "pad_init"},         {"kernel_a0_initial", 0x51, "exe_load_exec_call"},
      {"kernel_b0_table", 0x4E, "card_write"},       {"kernel_b0_table", 0x4F, "card_read"},
  };
  for (const auto& e : entries) {
    uint32_t slot = sym(image_->kernel, e.table) + 4 * e.number;
    EXPECT_EQ(kernel_word(slot), sym(image_->kernel, e.function)) << e.table << "[" << std::hex << e.number << "]";
  }
  EXPECT_EQ(sym(image_->kernel, "kernel_b0_table"), layout_->b0_table);
  EXPECT_EQ(sym(image_->kernel, "kernel_c0_table"), layout_->c0_table);
}

TEST_F(BiosImageTest, ExceptionReturnEndsInJrK0WithRfeAndJumpBuffersReturnThroughRa) {
  ASSERT_EQ(layout_->exception_returns.size(), 1u);
  uint32_t at = layout_->exception_returns[0];
  EXPECT_EQ(at, sym(image_->kernel, "kernel_return_from_exception"));
  int rfe_pairs = 0;
  for (uint32_t a = at; a < at + 0x200; a += 4) {
    if (kernel_word(a) == 0x03400008u) {
      EXPECT_EQ(kernel_word(a + 4), 0x42000010u);  // RFE in the delay slot
      ++rfe_pairs;
      break;
    }
  }
  EXPECT_EQ(rfe_pairs, 1);
  ASSERT_EQ(layout_->jump_buffer_returns.size(), 2u);
  for (uint32_t jb : layout_->jump_buffer_returns) {
    bool ra_reload = false, jr_ra = false;
    for (uint32_t a = jb; a < jb + 0x60 && !jr_ra; a += 4) {
      uint32_t w = kernel_word(a);
      if ((w & 0xFC1FFFFFu) == 0x8C1F0000u) ra_reload = true;  // LW ra, 0(base)
      if (w == 0x03E00008u) jr_ra = true;
    }
    EXPECT_TRUE(ra_reload) << std::hex << jb;
    EXPECT_TRUE(jr_ra) << std::hex << jb;
  }
}

TEST_F(BiosImageTest, LayoutFileMatchesTheLinkedImage) {
  BiosLayout derived;
  std::string error;
  ASSERT_TRUE(bios_layout_derive(*image_, derived, error)) << error;
  for (const std::string& d : bios_layout_compare(*layout_, derived)) ADD_FAILURE() << d;
  for (const std::string& p : bios_image_verify(*image_, *layout_)) ADD_FAILURE() << p;
}

TEST_F(BiosImageTest, LayoutCheckCatchesDriftAndDamage) {
  BiosLayout moved = *layout_;
  moved.kernel_rom_offset += 4;
  EXPECT_FALSE(bios_layout_compare(moved, *layout_).empty());
  EXPECT_FALSE(bios_image_verify(*image_, moved).empty());

  BiosImage damaged = *image_;
  damaged.rom[layout_->shell_rom_offset + 16] ^= 0x40;
  EXPECT_FALSE(bios_image_verify(damaged, *layout_).empty());

  BiosImage bad_stub = *image_;
  bad_stub.rom[layout_->vectors_rom_offset + 0x30 + 4] ^= 0x20;  // JR t0 becomes JR t1 at 0xB0
  EXPECT_FALSE(bios_image_verify(bad_stub, *layout_).empty());

  BiosImage short_rom = *image_;
  short_rom.rom.resize(524287);
  EXPECT_FALSE(bios_image_verify(short_rom, *layout_).empty());
}

TEST_F(BiosImageTest, EveryPartIsPureMipsI) {
  for (const ElfFile* elf : {&image_->kernel, &image_->shell, &image_->rom_elf}) {
    std::vector<std::string> problems;
    EXPECT_TRUE(mips1_check_elf(*elf, problems));
    for (const std::string& p : problems) ADD_FAILURE() << p;
  }
}

}  // namespace
