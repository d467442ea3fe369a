#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tools/cdsector.h"
#include "tools/discimage.h"
#include "tools/tests/support.h"

namespace {

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = uint8_t(x >> 16);
  }
  return out;
}

TEST(CdSector, EdcMatchesTheCatalogueCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(cd_edc(reinterpret_cast<const uint8_t*>(text), 9), 0x6EC2EDC4u);
  EXPECT_EQ(edc_bitwise(reinterpret_cast<const uint8_t*>(text), 9), 0x6EC2EDC4u);
}

TEST(CdSector, Mode2Form1SectorPassesTheIndependentCheck) {
  std::vector<uint8_t> data = pattern(2048, 7);
  for (uint32_t lba : {0u, 16u, 4350u, 269999u}) {
    uint8_t sector[CD_SECTOR_RAW];
    cd_build_mode2_form1(sector, lba, data.data(), CD_SUBMODE_DATA | CD_SUBMODE_EOF);
    EXPECT_EQ(sector_problem(sector, lba), "") << lba;
    EXPECT_EQ(sector[18], CD_SUBMODE_DATA | CD_SUBMODE_EOF);
    EXPECT_EQ(std::memcmp(sector + 24, data.data(), 2048), 0);
  }
  uint8_t sector[CD_SECTOR_RAW];
  cd_build_mode2_form1(sector, 4350, nullptr, CD_SUBMODE_DATA);
  EXPECT_EQ(sector[12], 0x01);  // 4350 + 150 frames = 01:00:00
  EXPECT_EQ(sector[13], 0x00);
  EXPECT_EQ(sector[14], 0x00);
  EXPECT_EQ(sector_problem(sector, 4350), "");
}

TEST(CdSector, ParityCoversEveryProtectedByteButNotTheAddress) {
  std::vector<uint8_t> data = pattern(2048, 99);
  uint8_t a[CD_SECTOR_RAW], b[CD_SECTOR_RAW];
  cd_build_mode2_form1(a, 100, data.data(), CD_SUBMODE_DATA);
  cd_build_mode2_form1(b, 5000, data.data(), CD_SUBMODE_DATA);
  // Mode 2 parity is computed with a zero header: same data, same P and Q.
  EXPECT_EQ(std::memcmp(a + 2076, b + 2076, 276), 0);
  // Any single changed byte (data, EDC or parity) is caught.
  for (size_t at : {size_t(24), size_t(1000), size_t(2071), size_t(2073), size_t(2100), size_t(2300), size_t(2351)}) {
    uint8_t c[CD_SECTOR_RAW];
    std::memcpy(c, a, sizeof c);
    c[at] ^= 0x40;
    EXPECT_NE(sector_problem(c, 100), "") << at;
  }
  uint8_t d[CD_SECTOR_RAW];
  std::memcpy(d, a, sizeof d);
  d[14] ^= 1;  // the address no longer matches the position
  EXPECT_NE(sector_problem(d, 100), "");
}

// A stream file of three records: two Form 1 video sectors with their own
// file/channel/submode, one Form 2 audio sector between them.
TEST(DiscImage, StreamRecordsBecomeTheirOwnSectors) {
  std::vector<uint8_t> records;
  const uint8_t subs[3][4] = {{1, 1, 0x48, 0}, {1, 0, 0x64, 0x01}, {1, 1, 0x49, 0}};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> rec(DISC_RECORD_SIZE, 0);
    std::memcpy(rec.data(), subs[i], 4);
    std::memcpy(rec.data() + 4, subs[i], 4);
    std::vector<uint8_t> body = pattern(2324, 40 + i);
    std::memcpy(rec.data() + 8, body.data(), body.size());
    records.insert(records.end(), rec.begin(), rec.end());
  }
  DiscLayout layout;
  layout.volume_id = "STREAM";
  layout.files.push_back(DiscFile{"A.TXT", {'h', 'i'}, {}});
  layout.files.push_back(DiscFile{"MOVIE.STR", {}, records});
  std::vector<uint8_t> bin;
  std::string cue, error;
  ASSERT_TRUE(disc_build_image(layout, "s.bin", bin, cue, error)) << error;
  // MOVIE.STR's extent from the root directory record (the root sits at LBA 20).
  std::vector<uint8_t> user = user_data(bin, bin.size() / CD_SECTOR_RAW);
  uint32_t lba = 0, size = 0;
  const uint8_t* root = user.data() + 20 * 2048;
  for (size_t at = 0; at < 2048 && root[at];) {
    if (root[at + 32] == 11 && std::memcmp(root + at + 33, "MOVIE.STR;1", 11) == 0) {
      std::memcpy(&lba, root + at + 2, 4);
      std::memcpy(&size, root + at + 10, 4);
    }
    at += root[at];
  }
  ASSERT_NE(lba, 0u);
  EXPECT_EQ(size, 3u * 2048) << "2048 bytes per sector in the directory";
  for (int i = 0; i < 3; ++i) {
    const uint8_t* sec = bin.data() + size_t(lba + i) * CD_SECTOR_RAW;
    EXPECT_EQ(std::memcmp(sec + 16, subs[i], 4), 0) << i;
    EXPECT_EQ(std::memcmp(sec + 20, subs[i], 4), 0) << i;
    std::vector<uint8_t> body = pattern(2324, 40 + i);
    if (subs[i][2] & 0x20) {
      EXPECT_EQ(std::memcmp(sec + 24, body.data(), 2324), 0);
      uint32_t edc = sec[2348] | sec[2349] << 8 | sec[2350] << 16 | uint32_t(sec[2351]) << 24;
      EXPECT_EQ(edc, edc_bitwise(sec + 16, 8 + 2324)) << "Form 2 EDC";
      EXPECT_EQ(sector_problem(sec, lba + i), "") << "Form 2 sector " << i;
      std::vector<uint8_t> bad(sec, sec + CD_SECTOR_RAW);
      bad[1000] ^= 1;
      EXPECT_EQ(sector_problem(bad.data(), lba + i), "Form 2 EDC mismatch");
    } else {
      EXPECT_EQ(std::memcmp(sec + 24, body.data(), 2048), 0);
      EXPECT_EQ(sector_problem(sec, lba + i), "") << "Form 1 sector " << i;
    }
  }
  layout.files[1].records.resize(DISC_RECORD_SIZE + 5);
  EXPECT_FALSE(disc_build_image(layout, "s.bin", bin, cue, error));
}

TEST(DiscImage, FileNamesFollowTheIsoForm) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"PSX.EXE", true},   {"SYSTEM.CNF", true}, {"A_1.B", true},     {"psx.exe", false},
               {"NOEXT", false},    {"TOOLONGNA.EXE", false}, {"A.EXEC", false}, {".EXE", false},
               {"A.B.C", false},    {"SP ACE.EXE", false}};
  for (const auto& c : cases) EXPECT_EQ(disc_valid_name(c.name), c.ok) << c.name;
  DiscLayout layout;
  layout.files = {{"A.BIN", {1}}, {"A.BIN", {2}}};
  std::vector<uint8_t> iso;
  std::string error;
  EXPECT_FALSE(disc_build_iso(layout, iso, error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

TEST(DiscImage, SystemCnfNamesTheBootFile) {
  std::string cnf = disc_system_cnf("PSX.EXE");
  EXPECT_EQ(cnf.rfind("BOOT = cdrom:\\PSX.EXE;1\r\n", 0), 0u) << cnf;
}

class DiscImageTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir("disc");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DiscImageTools, IsoinfoListsAndExtractsEveryFile) {
  if (!program_available("isoinfo")) GTEST_SKIP() << "isoinfo not installed";
  DiscLayout layout;
  layout.volume_id = "test_vol";
  // Enough files that the root directory needs two sectors; one empty file,
  // one spanning several sectors.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.DAT", i);
    layout.files.push_back({name, pattern(size_t(i) * 100, uint32_t(i))});
  }
  layout.files.push_back({"BIG.BIN", pattern(3 * 2048 + 5, 1234)});
  std::vector<uint8_t> bin;
  std::string cue, error;
  ASSERT_TRUE(disc_build_image(layout, "t.bin", bin, cue, error)) << error;
  ASSERT_EQ(bin.size() % CD_SECTOR_RAW, 0u);
  size_t sectors = bin.size() / CD_SECTOR_RAW;
  for (size_t i = 0; i < sectors; ++i) ASSERT_EQ(sector_problem(bin.data() + i * CD_SECTOR_RAW, uint32_t(i)), "") << i;
  std::string iso = dir_ + "/t.iso";
  ASSERT_TRUE(write_bytes(iso, user_data(bin, sectors)));

  ProgramRun pvd = run_program({"isoinfo", "-d", "-i", iso});
  ASSERT_EQ(pvd.exit_code, 0) << pvd.output;
  EXPECT_NE(pvd.output.find("Volume id: TEST_VOL"), std::string::npos) << pvd.output;
  EXPECT_NE(pvd.output.find("Volume size is: " + std::to_string(sectors)), std::string::npos) << pvd.output;

  ProgramRun list = run_program({"isoinfo", "-l", "-i", iso});
  ASSERT_EQ(list.exit_code, 0) << list.output;
  for (const DiscFile& f : layout.files) EXPECT_NE(list.output.find(f.name + ";1"), std::string::npos) << f.name;
  for (const char* name : {"F00.DAT", "F69.DAT", "BIG.BIN"}) {
    ProgramRun x = run_program({"isoinfo", "-i", iso, "-x", std::string("/") + name + ";1"});
    ASSERT_EQ(x.exit_code, 0);
    for (const DiscFile& f : layout.files)
      if (f.name == name) {
        EXPECT_EQ(x.output, std::string(f.data.begin(), f.data.end())) << name;
      }
  }
}

TEST_F(DiscImageTools, AudioTracksFollowTheDataTrackInTheCueSheet) {
  DiscLayout layout;
  layout.files = {{"PSX.EXE", pattern(5000, 3)}};
  layout.audio_tracks = {pattern(2352 * 10, 5), pattern(1000, 6)};
  std::vector<uint8_t> bin;
  std::string cue, error;
  ASSERT_TRUE(disc_build_image(layout, "game.bin", bin, cue, error)) << error;
  // Data: 24 sectors of volume (16 system, PVD, terminator, 2 path tables,
  // root, 3 file sectors) padded to the 300-sector minimum; track 2 has 10
  // sectors of sound padded with silence to 300; track 3 one sector, padded.
  EXPECT_EQ(cue,
            "FILE \"game.bin\" BINARY\n"
            "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
            "  TRACK 03 AUDIO\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n");
  ASSERT_EQ(bin.size(), (300u + 150 + 300 + 150 + 300) * CD_SECTOR_RAW);
  std::vector<uint8_t> track2 = pattern(2352 * 10, 5);
  EXPECT_EQ(std::memcmp(bin.data() + (300 + 150) * CD_SECTOR_RAW, track2.data(), track2.size()), 0);
  for (size_t i = 300 * CD_SECTOR_RAW; i < (300 + 150) * CD_SECTOR_RAW; ++i) ASSERT_EQ(bin[i], 0) << "pause " << i;
  for (size_t i = (450 + 10) * CD_SECTOR_RAW; i < 750 * CD_SECTOR_RAW; ++i) ASSERT_EQ(bin[i], 0) << "padding " << i;
  // Padding sectors of the data track are proper empty data sectors.
  EXPECT_EQ(sector_problem(bin.data() + 299 * CD_SECTOR_RAW, 299), "");
  // The file's last sector ends the file; the one before does not.
  EXPECT_EQ(bin[23 * CD_SECTOR_RAW + 18], CD_SUBMODE_DATA | CD_SUBMODE_EOR | CD_SUBMODE_EOF);
  EXPECT_EQ(bin[22 * CD_SECTOR_RAW + 18], CD_SUBMODE_DATA);
}

TEST_F(DiscImageTools, ChdRoundTripGivesTheSameBytes) {
  if (!program_available("chdman")) GTEST_SKIP() << "chdman not installed";
  DiscLayout layout;
  layout.files = {{"PSX.EXE", pattern(70000, 9)}, {"SYSTEM.CNF", {'x'}}};
  layout.audio_tracks = {pattern(2352 * 40, 11)};
  std::vector<uint8_t> bin;
  std::string cue, error;
  ASSERT_TRUE(disc_build_image(layout, "in.bin", bin, cue, error)) << error;
  ASSERT_TRUE(write_bytes(dir_ + "/in.bin", bin));
  ASSERT_TRUE(write_bytes(dir_ + "/in.cue", std::vector<uint8_t>(cue.begin(), cue.end())));
  ProgramRun make = run_program({"chdman", "createcd", "-i", dir_ + "/in.cue", "-o", dir_ + "/x.chd"});
  ASSERT_EQ(make.exit_code, 0) << make.output;
  ProgramRun back =
      run_program({"chdman", "extractcd", "-i", dir_ + "/x.chd", "-o", dir_ + "/out.cue", "-ob", dir_ + "/out.bin"});
  ASSERT_EQ(back.exit_code, 0) << back.output;
  EXPECT_TRUE(read_bytes(dir_ + "/out.bin") == bin);
}

}  // namespace
