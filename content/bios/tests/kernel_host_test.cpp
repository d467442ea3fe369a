// Host builds of the BIOS's portable code: the SYSTEM.CNF parser, the
// ISO9660 path lookup (over a made-up disc served by a fake sector reader),
// the TTY printf and the malloc heap.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "content/bios/kernel/kernel.h"
#include "content/bios/shell/shell.h"
}

namespace {

// ---- fakes the kernel files call ----
std::vector<uint8_t> g_disc;  // 2048-byte sectors
int g_reads = 0;
std::string g_tty;

}  // namespace

extern "C" int cd_read_sectors(u32 lba, u32 count, void* dst) {
  ++g_reads;
  if (uint64_t(lba + count) * 2048 > g_disc.size()) return -1;
  std::memcpy(dst, g_disc.data() + size_t(lba) * 2048, size_t(count) * 2048);
  return int(count);
}
extern "C" int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
extern "C" u32 k_strlen(const char* s) { return u32(std::strlen(s)); }
extern "C" void tty_host_byte(int c) { g_tty += char(c); }

namespace {

// ---- SYSTEM.CNF ----

BootConfig defaults() {
  BootConfig c;
  std::memset(&c, 0, sizeof c);
  std::strcpy(c.boot, "cdrom:\\PSX.EXE;1");
  c.tcb = 4;
  c.event = 16;
  c.stack = 0x801FFF00u;
  return c;
}

TEST(SystemCnf, ParsesTheUsualFormsAndKeepsDefaultsForMissingKeys) {
  struct Case {
    const char* text;
    const char* boot;
    const char* args;
    u32 tcb, event, stack;
  } cases[] = {
      {"BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n", "cdrom:\\GAME.EXE;1", "", 4, 16,
       0x801FFF00u},
      {"BOOT=cdrom:\\A.EXE;1 one two  \nstack=80180000", "cdrom:\\A.EXE;1", "one two", 4, 16, 0x80180000u},
      {"junk line\n\n  BOOT\t=\tcdrom:\\B.EXE;1\nFOO = 1\nTCB=2", "cdrom:\\B.EXE;1", "", 2, 16, 0x801FFF00u},
      {"TCB = 8\nEVENT = 20\n", "cdrom:\\PSX.EXE;1", "", 8, 32, 0x801FFF00u},
      {"", "cdrom:\\PSX.EXE;1", "", 4, 16, 0x801FFF00u},
      {"BOOT =\nTCB = 3\n", "", "", 3, 16, 0x801FFF00u},
  };
  for (const Case& c : cases) {
    BootConfig cfg = defaults();
    shell_parse_config(c.text, u32(std::strlen(c.text)), &cfg);
    EXPECT_STREQ(cfg.boot, c.boot) << c.text;
    EXPECT_STREQ(cfg.args, c.args) << c.text;
    EXPECT_EQ(cfg.tcb, c.tcb) << c.text;
    EXPECT_EQ(cfg.event, c.event) << c.text;
    EXPECT_EQ(cfg.stack, c.stack) << c.text;
  }
}

TEST(SystemCnf, OverlongValuesAreCutAndTheLengthIsHonoured) {
  std::string name(200, 'X');
  std::string text = "BOOT = " + name + " " + std::string(300, 'a') + "\nTCB = 5";
  BootConfig cfg = defaults();
  shell_parse_config(text.c_str(), u32(text.size()), &cfg);
  EXPECT_EQ(std::strlen(cfg.boot), sizeof cfg.boot - 1);
  EXPECT_EQ(std::strlen(cfg.args), sizeof cfg.args - 1);
  EXPECT_EQ(cfg.tcb, 5u);
  // Only the stated length is read: the TCB line past it is not seen.
  const char* cut = "TCB = 7\nTCB = 9";
  cfg = defaults();
  shell_parse_config(cut, 8, &cfg);
  EXPECT_EQ(cfg.tcb, 7u);
}

// ---- ISO9660 ----

void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
}

// Appends a directory record at `at` inside sector `sector`; returns its length.
size_t record(std::vector<uint8_t>& d, uint32_t sector, size_t at, const std::string& name, uint32_t extent,
              uint32_t size, bool dir) {
  size_t len = 33 + name.size();
  len += len & 1;
  uint8_t* r = d.data() + size_t(sector) * 2048 + at;
  r[0] = uint8_t(len);
  put32(d, size_t(sector) * 2048 + at + 2, extent);
  put32(d, size_t(sector) * 2048 + at + 10, size);
  r[25] = dir ? 2 : 0;
  r[32] = uint8_t(name.size());
  std::memcpy(r + 33, name.data(), name.size());
  return len;
}

class IsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_disc.assign(50 * 2048, 0);
    uint8_t* pvd = g_disc.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    record(g_disc, 16, 156, std::string(1, '\0'), 20, 4096, true);  // root: two sectors
    size_t at = 0;
    at += record(g_disc, 20, at, std::string(1, '\0'), 20, 4096, true);
    at += record(g_disc, 20, at, std::string(1, '\1'), 20, 4096, true);
    at += record(g_disc, 20, at, "SYSTEM.CNF;1", 30, 68, false);
    at += record(g_disc, 20, at, "DATA", 22, 2048, true);
    record(g_disc, 20, at, "NOEXT.;1", 31, 10, false);
    // The second root sector starts a new run of records.
    record(g_disc, 21, 0, "LATE.BIN;1", 32, 3000, false);
    at = 0;
    at += record(g_disc, 22, at, std::string(1, '\0'), 22, 2048, true);
    at += record(g_disc, 22, at, std::string(1, '\1'), 20, 4096, true);
    record(g_disc, 22, at, "FILE.BIN;1", 40, 5000, false);
    iso_forget();
  }
};

TEST_F(IsoTest, FindsFilesAndDirectoriesByPath) {
  struct Case {
    const char* path;
    bool found;
    u32 lbn, size;
  } cases[] = {
      {"\\SYSTEM.CNF;1", true, 30, 68},
      {"system.cnf", true, 30, 68},
      {"/DATA/FILE.BIN;1", true, 40, 5000},
      {"\\DATA\\file.bin", true, 40, 5000},
      {"\\DATA", true, 22, 2048},
      {"\\NOEXT", true, 31, 10},
      {"\\LATE.BIN;1", true, 32, 3000},
      {"\\MISSING.EXE;1", false, 0, 0},
      {"\\SYSTEM.CNF;1\\X", false, 0, 0},
      {"\\DATA\\NOPE", false, 0, 0},
      {"\\SYSTEM.CN", false, 0, 0},
      {"", false, 0, 0},
      {"\\", false, 0, 0},
  };
  for (const Case& c : cases) {
    u32 lbn = 0, size = 0;
    EXPECT_EQ(iso_find(c.path, &lbn, &size), c.found ? 1 : 0) << c.path;
    if (c.found) {
      EXPECT_EQ(lbn, c.lbn) << c.path;
      EXPECT_EQ(size, c.size) << c.path;
    }
  }
}

TEST_F(IsoTest, RejectsAVolumeWithoutItsDescriptorAndSurvivesBrokenRecords) {
  g_disc[16 * 2048 + 1] = 'X';
  iso_forget();
  u32 lbn = 0, size = 0;
  EXPECT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 0);

  SetUp();
  g_disc[20 * 2048] = 20;  // first record shorter than a record can be: the sector is abandoned
  iso_forget();
  EXPECT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 0);
  EXPECT_EQ(iso_find("\\LATE.BIN;1", &lbn, &size), 1);  // the next sector is still read
  EXPECT_EQ(lbn, 32u);

  g_disc.resize(16 * 2048);  // the disc ends before the volume descriptor
  iso_forget();
  EXPECT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 0);
}

TEST_F(IsoTest, RootIsReadOnceUntilForgotten) {
  u32 lbn = 0, size = 0;
  ASSERT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 1);
  g_reads = 0;
  ASSERT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 1);
  EXPECT_EQ(g_reads, 1);  // only the directory sector
  iso_forget();
  g_reads = 0;
  ASSERT_EQ(iso_find("\\SYSTEM.CNF;1", &lbn, &size), 1);
  EXPECT_EQ(g_reads, 2);  // descriptor again, then the directory
}

// ---- printf ----

// Output starts at column 0 (the TTY keeps its column between calls).
template <typename... Args>
std::string fmt(const char* f, Args... args) {
  tty_putchar('\r');
  g_tty.clear();
  tty_printf(f, args...);
  return g_tty;
}

TEST(TtyPrintf, FormatsLikeTheConsoleKernel) {
  EXPECT_EQ(fmt("%d", 42), "42");
  EXPECT_EQ(fmt("%5d|", 42), "   42|");
  EXPECT_EQ(fmt("%-5d|", 42), "42   |");
  EXPECT_EQ(fmt("%05d", -42), "-0042");
  EXPECT_EQ(fmt("%+d %+d", 5, -5), "+5 -5");
  EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(fmt("%u", 0xFFFFFFFFu), "4294967295");
  EXPECT_EQ(fmt("%x %X", 0xBEEFu, 0xBEEFu), "beef BEEF");
  EXPECT_EQ(fmt("%08X", 0x1234u), "00001234");
  EXPECT_EQ(fmt("%#x %#o", 255u, 8u), "0xff 010");
  EXPECT_EQ(fmt("%.3d", 7), "007");
  EXPECT_EQ(fmt("%*d|%-*d|", 4, 7, 3, 1), "   7|1  |");
  EXPECT_EQ(fmt("%s|%.2s|%4s", "abc", "abc", "x"), "abc|ab|   x");
  EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "<NULL>");
  EXPECT_EQ(fmt("%c%c", 'O', 'K'), "OK");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("%hd", 0x18000), "-32768");
}

TEST(TtyPrintf, LineFeedsBecomeCrLfAndTabsReachTheNextStop) {
  EXPECT_EQ(fmt("a\nb"), "a\r\nb");
  EXPECT_EQ(fmt("ab\tc"), "ab      c");
  EXPECT_EQ(fmt("\tx"), "        x");
  g_tty.clear();
  tty_puts(nullptr);
  EXPECT_EQ(g_tty, "<NULL>");
}

// ---- malloc heap ----

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { heap_init(arena_ + 1, 4096); }  // deliberately misaligned start
  alignas(8) uint8_t arena_[4200] = {};
  bool inside(void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    return b >= arena_ && b + n <= arena_ + sizeof arena_;
  }
};

TEST_F(HeapTest, BlocksAreAlignedDisjointAndInsideTheArena) {
  std::vector<uint8_t*> blocks;
  for (u32 size : {1u, 3u, 4u, 17u, 100u, 250u}) {
    auto* p = static_cast<uint8_t*>(heap_alloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    EXPECT_TRUE(inside(p, size));
    std::memset(p, int(size), size);
    blocks.push_back(p);
  }
  // Each block still holds its own fill: no two overlap.
  u32 sizes[] = {1, 3, 4, 17, 100, 250};
  for (size_t i = 0; i < blocks.size(); ++i)
    for (u32 k = 0; k < sizes[i]; ++k) ASSERT_EQ(blocks[i][k], uint8_t(sizes[i])) << i;
}

TEST_F(HeapTest, FreedNeighboursMergeIntoOneLargerBlock) {
  void* a = heap_alloc(1000);
  void* b = heap_alloc(1000);
  void* c = heap_alloc(1000);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(heap_alloc(2000), nullptr);  // only about 1 KiB is left
  heap_free(a);
  heap_free(b);
  void* big = heap_alloc(2000);  // fits only in a and b merged
  EXPECT_EQ(big, a);
  heap_free(big);
  heap_free(c);
  EXPECT_NE(heap_alloc(4000), nullptr);  // everything merged again
}

TEST_F(HeapTest, ExhaustionAndBadRequestsGiveNull) {
  EXPECT_EQ(heap_alloc(0), nullptr);
  EXPECT_EQ(heap_alloc(5000), nullptr);
  EXPECT_EQ(heap_calloc(0x10000, 0x10001), nullptr);  // product overflows 32 bits
  int n = 0;
  while (heap_alloc(60)) ++n;
  EXPECT_GT(n, 50);
  EXPECT_LT(n, 70);
  heap_free(nullptr);          // harmless
  int outside = 0;
  heap_free(&outside);         // not from the heap: ignored
  heap_init(arena_, 8);        // too small to hold anything
  EXPECT_EQ(heap_alloc(1), nullptr);
}

TEST_F(HeapTest, CallocClearsAndReallocKeepsTheContents) {
  auto* junk = static_cast<uint8_t*>(heap_alloc(64));
  std::memset(junk, 0xAB, 64);
  heap_free(junk);
  auto* z = static_cast<uint8_t*>(heap_calloc(16, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0) << i;
  for (int i = 0; i < 64; ++i) z[i] = uint8_t(i);
  auto* r = static_cast<uint8_t*>(heap_realloc(z, 400));
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(r[i], uint8_t(i)) << i;
  EXPECT_EQ(heap_realloc(r, 10), r);  // shrinking keeps the block
  EXPECT_EQ(heap_realloc(r, 0), nullptr);
}

TEST_F(HeapTest, ADamagedHeaderStopsTheWalkInsteadOfLooping) {
  auto* p = static_cast<uint32_t*>(heap_alloc(16));
  ASSERT_NE(p, nullptr);
  p[-1] = 1;  // a block of size 0 marked in use
  EXPECT_EQ(heap_alloc(16), nullptr);
}

}  // namespace
