// Checks every piece of guest content the build made, from the manifest
// content/CMakeLists.txt writes: each ELF holds only console instructions,
// each PS-X EXE passes the loader's checks and matches its ELF, each ROM is
// 512 KiB, each disc image carries correct sectors, a volume isoinfo reads
// with SYSTEM.CNF booting PSX.EXE (the built EXE), and survives a CHD round
// trip unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "content/runtime/result.h"
#include "content/tests/host/guest_runner.h"
#include "tests/support/build_dirs.h"
#include "tools/mips1.h"
#include "tools/psxexe.h"
#include "tools/tests/support.h"

#if QV_HAVE_CORE_EXE
#include "core/bios/psx_exe.h"
#endif

namespace {

namespace fs = std::filesystem;

struct DiscBoot {
  std::string name;  // the boot file's name on the disc
  std::string exe;   // the built executable stored under it
};

struct Manifest {
  std::vector<std::string> elfs, exes, roms, discs;
  std::map<std::string, DiscBoot> boots;  // by cue path
};

Manifest load_manifest() {
  Manifest m;
  std::ifstream f(test_binary_dir() + "/content/guest_manifest.txt");
  std::string kind, path;
  while (f >> kind >> path) {
    if (kind == "elf") m.elfs.push_back(path);
    if (kind == "exe") m.exes.push_back(path);
    if (kind == "rom") m.roms.push_back(path);
    if (kind == "disc") m.discs.push_back(path);
    if (kind == "boot") {
      size_t a = path.find('='), b = a == std::string::npos ? a : path.find('=', a + 1);
      if (b != std::string::npos) m.boots[path.substr(0, a)] = {path.substr(a + 1, b - a - 1), path.substr(b + 1)};
    }
  }
  return m;
}

const Manifest& manifest() {
  static const Manifest m = load_manifest();
  return m;
}

std::string stem(const std::string& path) { return fs::path(path).stem().string(); }

TEST(GuestContent, ManifestListsTheProgramsAndDiscs) {
  const Manifest& m = manifest();
  ASSERT_FALSE(m.elfs.empty()) << "no guest content built (is the cross compiler installed?)";
  std::map<std::string, bool> discs;
  for (const std::string& d : m.discs) discs[stem(d)] = true;
  for (const char* name : {"cpu_alu", "cpu_branch", "cpu_loadstore", "cpu_muldiv", "cop0", "events", "threads",
                           "dma", "cdrom", "overlay", "selfmod", "multientry", "mdec", "movie", "demo"})
    EXPECT_TRUE(discs.count(name)) << name;
  for (const std::string& path : m.elfs) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(GuestContent, EveryBinaryIsPlainMips1) {
  ASSERT_FALSE(manifest().elfs.empty());
  for (const std::string& path : manifest().elfs) {
    ElfFile elf;
    std::string error;
    ASSERT_TRUE(elf_load_file(path, elf, error)) << error;
    std::vector<std::string> problems;
    EXPECT_TRUE(mips1_check_elf(elf, problems)) << path << ": " << (problems.empty() ? "" : problems[0]);
    bool has_code = false;
    for (const ElfSection& s : elf.sections)
      if ((s.flags & ELF_SHF_EXECINSTR) && s.size) has_code = true;
    EXPECT_TRUE(has_code) << path;
  }
}

TEST(GuestContent, EveryExePassesTheLoaderChecksAndMatchesItsElf) {
  ASSERT_FALSE(manifest().exes.empty());
  for (const std::string& path : manifest().exes) {
    std::vector<uint8_t> exe = read_bytes(path);
    std::string text;
    ASSERT_TRUE(psxexe_check(exe, text)) << path << ": " << text;
    EXPECT_TRUE(text.empty()) << path << ": " << text;
    PsxExeHeader h = psxexe_read_header(exe.data());
    EXPECT_EQ(h.text_size % 2048, 0u) << path;
    EXPECT_EQ(h.stack_base, 0x801EFF00u) << path;
#if QV_HAVE_CORE_EXE
    // The runtime's own loader accepts it without a warning.
    std::string core_text;
    ExeImage image = exe_load_file(path, core_text);
    EXPECT_TRUE(image.valid) << path << ": " << core_text;
    EXPECT_TRUE(core_text.empty()) << path << ": " << core_text;
    EXPECT_EQ(image.initial_pc(), h.pc) << path;
#endif
    ElfFile elf;
    std::string error;
    std::string elf_path = (fs::path(path).parent_path() / (stem(path) + ".elf")).string();
    ASSERT_TRUE(elf_load_file(elf_path, elf, error)) << error;
    EXPECT_EQ(h.pc, elf.entry) << path;
    for (const ElfSection& s : elf.sections) {
      if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS || !s.size) continue;
      ASSERT_GE(s.addr, h.load_address) << path << " " << s.name;
      ASSERT_LE(s.addr - h.load_address + s.size, h.text_size) << path << " " << s.name;
      EXPECT_EQ(std::memcmp(exe.data() + 2048 + (s.addr - h.load_address), elf.bytes.data() + s.offset, s.size), 0)
          << path << " " << s.name;
    }
  }
}

TEST(GuestContent, EveryRomIsExactly512KiB) {
  for (const std::string& path : manifest().roms) EXPECT_EQ(fs::file_size(path), 524288u) << path;
}

struct Disc {
  std::string cue, bin;
  std::vector<uint8_t> raw;
  uint32_t data_sectors = 0;
};

Disc load_disc(const std::string& cue_path) {
  Disc d;
  d.cue = cue_path;
  std::ifstream f(cue_path);
  std::string line;
  while (std::getline(f, line)) {
    size_t q1 = line.find('"'), q2 = line.rfind('"');
    if (line.rfind("FILE", 0) == 0 && q1 != std::string::npos && q2 > q1)
      d.bin = (fs::path(cue_path).parent_path() / line.substr(q1 + 1, q2 - q1 - 1)).string();
  }
  if (!d.bin.empty()) d.raw = read_bytes(d.bin);
  if (d.raw.size() >= 17 * 2352) {
    const uint8_t* pvd = d.raw.data() + 16 * 2352 + 24;
    d.data_sectors = uint32_t(pvd[80]) | uint32_t(pvd[81]) << 8 | uint32_t(pvd[82]) << 16 | uint32_t(pvd[83]) << 24;
  }
  return d;
}

class GuestDiscs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(manifest().discs.empty());
    dir_ = temp_dir("content");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(GuestDiscs, SectorsCarryCorrectEdcAndEcc) {
  for (const std::string& cue : manifest().discs) {
    Disc d = load_disc(cue);
    ASSERT_GT(d.data_sectors, 17u) << cue;
    ASSERT_LE(size_t(d.data_sectors) * 2352, d.raw.size()) << cue;
    for (uint32_t i = 0; i < d.data_sectors; ++i) {
      const uint8_t* s = d.raw.data() + size_t(i) * 2352;
      if (s[15] == 2 && std::memcmp(s + 16, s + 20, 4) == 0 && (s[18] & 0x20)) {
        // Form 2 (stream audio): no ECC; the EDC over subheader and data is
        // there or left zero.
        uint32_t edc = uint32_t(s[2348]) | uint32_t(s[2349]) << 8 | uint32_t(s[2350]) << 16 | uint32_t(s[2351]) << 24;
        ASSERT_TRUE(edc == 0 || edc == edc_bitwise(s + 16, 2332)) << cue << " sector " << i;
        continue;
      }
      ASSERT_EQ(sector_problem(s, i), "") << cue << " sector " << i;
    }
  }
}

TEST_F(GuestDiscs, VolumeBootsThePackedExecutable) {
  if (!program_available("isoinfo")) GTEST_SKIP() << "isoinfo not installed";
  for (const std::string& cue : manifest().discs) {
    ASSERT_TRUE(manifest().boots.count(cue)) << cue;
    const DiscBoot& boot = manifest().boots.at(cue);
    Disc d = load_disc(cue);
    std::string iso = dir_ + "/" + stem(cue) + ".iso";
    ASSERT_TRUE(write_bytes(iso, user_data(d.raw, d.data_sectors)));
    ProgramRun list = run_program({"isoinfo", "-l", "-i", iso});
    ASSERT_EQ(list.exit_code, 0) << cue << ": " << list.output;
    EXPECT_NE(list.output.find("SYSTEM.CNF;1"), std::string::npos) << cue;
    EXPECT_NE(list.output.find(boot.name + ";1"), std::string::npos) << cue;
    ProgramRun cnf = run_program({"isoinfo", "-i", iso, "-x", "/SYSTEM.CNF;1"});
    EXPECT_EQ(cnf.output.rfind("BOOT = cdrom:\\" + boot.name + ";1\r\n", 0), 0u) << cue << ": " << cnf.output;
    ProgramRun exe = run_program({"isoinfo", "-i", iso, "-x", "/" + boot.name + ";1"});
    std::vector<uint8_t> built = read_bytes(boot.exe);
    ASSERT_FALSE(built.empty()) << boot.exe;
    EXPECT_TRUE(exe.output == std::string(built.begin(), built.end())) << cue;
  }
}

// The bundled game's two discs boot the same program, each under its own
// serial, which is how a disc check tells them apart.
TEST_F(GuestDiscs, DemoDiscsCarryTheirSerials) {
  std::map<std::string, DiscBoot> by_stem;
  for (const auto& [cue, boot] : manifest().boots) by_stem[stem(cue)] = boot;
  if (!by_stem.count("demo") || !by_stem.count("demo2")) GTEST_SKIP() << "demo not built";
  EXPECT_EQ(by_stem["demo"].name, "SLUS_990.01");
  EXPECT_EQ(by_stem["demo2"].name, "SLUS_990.02");
  EXPECT_EQ(by_stem["demo"].exe, by_stem["demo2"].exe);
}

TEST_F(GuestDiscs, ChdRoundTripGivesTheSameBytes) {
  if (!program_available("chdman")) GTEST_SKIP() << "chdman not installed";
  for (const std::string& cue : manifest().discs) {
    Disc d = load_disc(cue);
    std::string chd = dir_ + "/" + stem(cue) + ".chd";
    std::string out_cue = dir_ + "/" + stem(cue) + "_out.cue", out_bin = dir_ + "/" + stem(cue) + "_out.bin";
    ProgramRun make = run_program({"chdman", "createcd", "-i", cue, "-o", chd});
    ASSERT_EQ(make.exit_code, 0) << cue << ": " << make.output;
    ProgramRun back = run_program({"chdman", "extractcd", "-i", chd, "-o", out_cue, "-ob", out_bin});
    ASSERT_EQ(back.exit_code, 0) << cue << ": " << back.output;
    EXPECT_TRUE(read_bytes(out_bin) == d.raw) << cue;
  }
}

// The programs that need only the CPU run on the plain interpreter of
// guest_runner: every stated expectation must hold there.
TEST(GuestPrograms, CpuOnlyProgramsPassTheirOwnChecks) {
  std::map<std::string, std::string> exe_by_name;
  for (const std::string& e : manifest().exes) exe_by_name[stem(e)] = e;
  for (const char* name : {"cpu_alu", "cpu_branch", "cpu_loadstore", "cpu_muldiv", "multientry", "selfmod"}) {
    ASSERT_TRUE(exe_by_name.count(name)) << name;
    GuestRun run = guest_run_exe(read_bytes(exe_by_name[name]), 5000000);
    ASSERT_TRUE(run.finished) << name << ": " << run.error << "\n" << run.tty;
    EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_MAGIC), QV_RESULT_MAGIC) << name;
    EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_STATE), QV_RESULT_STATE_DONE) << name;
    EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_FAILURES), 0u) << name << "\n" << run.tty;
    uint32_t tests = run.word(QV_RESULT_PHYS + QV_RESULT_OFF_TESTS);
    EXPECT_GT(tests, 0u) << name;
    EXPECT_EQ(tests, run.word(QV_RESULT_PHYS + QV_RESULT_OFF_EXPECTED_TESTS)) << name;
    EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_EXIT_CODE), 0u) << name;
    // The checksum is the fold of the observed values, the first of which are kept.
    uint32_t hash = QV_RESULT_CHECKSUM_INIT;
    for (uint32_t i = 0; i < tests && i < QV_RESULT_OBSERVED_MAX; ++i)
      hash = qv_result_checksum_step(hash, run.word(QV_RESULT_PHYS + QV_RESULT_OFF_OBSERVED + 4 * i));
    if (tests <= QV_RESULT_OBSERVED_MAX) {
      EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_CHECKSUM), hash) << name;
    }
    EXPECT_NE(run.tty.find("failures: PASS"), std::string::npos) << name << ": " << run.tty;
  }
}

TEST(GuestPrograms, AWrongExpectationIsReportedAsAFailure) {
  // The same run with one instruction word of cpu_alu's code changed must
  // fail a check, not pass silently: addu 0x7FFFFFFF + 1 becomes subu.
  std::vector<uint8_t> exe;
  for (const std::string& e : manifest().exes)
    if (stem(e) == "cpu_alu") exe = read_bytes(e);
  ASSERT_FALSE(exe.empty());
  bool patched = false;
  for (size_t at = 2048; at + 4 <= exe.size() && !patched; at += 4) {
    uint32_t w = uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24;
    bool addu = (w >> 26) == 0 && (w & 63) == 0x21;
    if (addu && ((w >> 11) & 31) != 0 && ((w >> 16) & 31) != 0 && ((w >> 21) & 31) != 0) {  // not a MOVE
      exe[at] = uint8_t((w & ~63u) | 0x23);
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  GuestRun run = guest_run_exe(exe, 5000000);
  ASSERT_TRUE(run.finished) << run.error;
  EXPECT_GE(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_FAILURES), 1u) << run.tty;
  EXPECT_NE(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_FIRST_FAILURE), QV_RESULT_NO_FAILURE);
  EXPECT_NE(run.tty.find("FAIL"), std::string::npos) << run.tty;
}

TEST(GuestPrograms, RunWithoutAKernelStillFillsTheResultBlock) {
  // Loaded straight into RAM with nothing at the kernel vectors: the text
  // output is dropped, the checks still run and report.
  std::vector<uint8_t> exe;
  for (const std::string& e : manifest().exes)
    if (stem(e) == "cpu_muldiv") exe = read_bytes(e);
  ASSERT_FALSE(exe.empty());
  GuestRun run = guest_run_exe(exe, 5000000, false);
  ASSERT_TRUE(run.finished) << run.error;
  EXPECT_TRUE(run.tty.empty()) << run.tty;
  EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_STATE), QV_RESULT_STATE_DONE);
  EXPECT_EQ(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_FAILURES), 0u);
  EXPECT_GT(run.word(QV_RESULT_PHYS + QV_RESULT_OFF_TESTS), 0u);
}

TEST(ResultBlock, LayoutAndChecksumAreFixed) {
  EXPECT_EQ(sizeof(QvResultBlock), QV_RESULT_SIZE);
  EXPECT_EQ(offsetof(QvResultBlock, tests), QV_RESULT_OFF_TESTS);
  EXPECT_EQ(offsetof(QvResultBlock, failures), QV_RESULT_OFF_FAILURES);
  EXPECT_EQ(offsetof(QvResultBlock, checksum), QV_RESULT_OFF_CHECKSUM);
  EXPECT_EQ(QV_RESULT_ADDR & 0x1FFFFFFFu, QV_RESULT_PHYS);
  // FNV-1a of the bytes "abcd" (the word 0x64636261, low byte first).
  EXPECT_EQ(qv_result_checksum_step(QV_RESULT_CHECKSUM_INIT, 0x64636261u), 0xCE3479BDu);
  EXPECT_EQ(QV_RESULT_MAGIC, QV_FOURCC('Q', 'V', 'R', 'S'));
}

}  // namespace
