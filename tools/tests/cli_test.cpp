// The command-line tools as the build runs them: argument errors and bad
// inputs give a message and a non-zero exit, and leave no output behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/elf32.h"
#include "tools/tests/support.h"

namespace {

namespace fs = std::filesystem;

class ToolsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir("cli");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(ToolsCli, PackerRejectsBadInputWithoutWritingOutput) {
  ASSERT_TRUE(write_bytes(path("junk.elf"), {'n', 'o', 't', ' ', 'e', 'l', 'f'}));
  ProgramRun run = run_program({QV_PSXEXE_PACK, path("junk.elf"), path("out.exe")});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("not an ELF file"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(path("out.exe")));
  EXPECT_FALSE(fs::exists(path("out.exe.tmp")));

  run = run_program({QV_PSXEXE_PACK, "--stack", "0x1G", path("junk.elf"), path("out.exe")});
  EXPECT_EQ(run.exit_code, 2) << run.output;
  run = run_program({QV_PSXEXE_PACK, path("junk.elf")});
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("usage"), std::string::npos);
}

TEST_F(ToolsCli, PackerWritesAnExeFromAnElf) {
  std::vector<uint8_t> elf = make_elf(0x80010000, {{".text", 1, 6, 0x80010000, words_le({0x03E00008, 0})}}, {});
  ASSERT_TRUE(write_bytes(path("p.elf"), elf));
  ProgramRun run = run_program({QV_PSXEXE_PACK, "--stack", "0x801FF000", path("p.elf"), path("p.exe")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::vector<uint8_t> exe = read_bytes(path("p.exe"));
  ASSERT_EQ(exe.size(), 4096u);
  EXPECT_EQ(exe[0x30] | exe[0x31] << 8 | exe[0x32] << 16 | uint32_t(exe[0x33]) << 24, 0x801FF000u);
}

TEST_F(ToolsCli, DiscBuilderRejectsBadNamesAndMissingFiles) {
  ASSERT_TRUE(write_bytes(path("a.exe"), std::vector<uint8_t>(100, 1)));
  ProgramRun run = run_program({QV_DISCIMAGE_BUILD, "--out", path("d.cue"), "--boot", "psx.exe=" + path("a.exe")});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("8.3"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(path("d.bin")));
  EXPECT_FALSE(fs::exists(path("d.cue")));

  run = run_program({QV_DISCIMAGE_BUILD, "--out", path("d.cue"), "--boot", "PSX.EXE=" + path("missing")});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  run = run_program({QV_DISCIMAGE_BUILD, "--out", path("d.cue"), "--boot", "PSX.EXE"});
  EXPECT_EQ(run.exit_code, 2) << run.output;
  run = run_program({QV_DISCIMAGE_BUILD, "--out", path("d.cue")});
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_FALSE(fs::exists(path("d.cue")));
}

TEST_F(ToolsCli, DiscBuilderWritesImageAndCueTogether) {
  ASSERT_TRUE(write_bytes(path("a.exe"), std::vector<uint8_t>(3000, 7)));
  ASSERT_TRUE(write_bytes(path("x.dat"), std::vector<uint8_t>(10, 9)));
  ProgramRun run = run_program({QV_DISCIMAGE_BUILD, "--out", path("d.cue"), "--volume", "abc", "--boot",
                                "PSX.EXE=" + path("a.exe"), "--file", "X.DAT=" + path("x.dat")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::vector<uint8_t> cue = read_bytes(path("d.cue"));
  EXPECT_EQ(std::string(cue.begin(), cue.end()).rfind("FILE \"d.bin\" BINARY\n", 0), 0u);
  std::vector<uint8_t> bin = read_bytes(path("d.bin"));
  ASSERT_EQ(bin.size(), 300u * 2352);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(sector_problem(bin.data() + size_t(i) * 2352, i), "") << i;
}

// A tool's output that already holds the bytes is left with its time, so
// the build sees it unchanged; any other content is replaced.
TEST_F(ToolsCli, AnOutputThatAlreadyHoldsTheBytesKeepsItsTime) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    bool exists;
    std::vector<uint8_t> before;
    bool kept;
  } cases[] = {
      {"no file yet", false, {}, false},
      {"the same bytes", true, data, true},
      {"same size, other bytes", true, {1, 2, 9, 4, 5}, false},
      {"shorter", true, {1, 2, 3}, false},
      {"longer", true, {1, 2, 3, 4, 5, 6}, false},
  };
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = path("out.bin");
    fs::remove(out);
    if (c.exists) {
      ASSERT_TRUE(write_bytes(out, c.before));
      fs::last_write_time(out, old_time);
    }
    std::string error;
    ASSERT_TRUE(tools_write_file(out, data, error)) << error;
    EXPECT_EQ(read_bytes(out), data);
    if (c.exists) { EXPECT_EQ(fs::last_write_time(out) == old_time, c.kept); }
    EXPECT_FALSE(fs::exists(out + ".tmp"));
  }
}

}  // namespace
