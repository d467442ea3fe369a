/*
 * Exercises the option table end to end: declarations parsed from TOML, values read from a
 * key=value file, and guest memory written back to that file, with a small byte array in place of
 * guest RAM. Registering a table also reads its file, so a test writes the file first and
 * registers afterwards; saving and reporting then fetch current values through the installed
 * reader. The table and the reader are shared state behind free functions, so the fixture resets
 * them around each test.
 */
#include "config/game_options.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

uint8_t g_ram[0x1000];
// The mask wraps any guest address into the 4 KiB array, so a read cannot leave it: 0x80010010
// reads g_ram[0x10].
uint8_t read_ram(uint32_t a) { return g_ram[a & 0xFFF]; }

struct OptionsFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        std::memset(g_ram, 0, sizeof g_ram);
        cfg_game_options_set_reader(read_ram);
    }
    void TearDown() override {
        // The table and the reader outlive the fixture object. Registering zero options and a null
        // reader keeps one test's options from reaching the next.
        cfg_game_options_register(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        cfg_game_options_set_reader(nullptr);
    }
    fs::path options_file() const { return dir.path / "DEMO.options"; }
    // The arrays and the path text passed here die on return, while tests go on using the table,
    // so registration has to copy what it needs. The default limits span all of int32_t and so
    // refuse no value.
    void register_volume(int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
        uint32_t addr[] = {0x10, 0x21};
        int32_t size[] = {1, 2};
        const char *name[] = {"volume", "speed"};
        int32_t mins[] = {min, INT32_MIN};
        int32_t maxs[] = {max, INT32_MAX};
        cfg_game_options_register(options_file().c_str(), addr, size, name, mins, maxs, 2);
    }
};

}  // namespace

TEST_F(OptionsFixture, LoadsDeclarations) {
    EXPECT_TRUE(cfg_game_options_load({}).empty());
    EXPECT_TRUE(cfg_game_options_load(dir.path / "absent.toml").empty());
    fs::path p = dir.write("game_options.toml",
                           "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\nmax = 10\nmin = 2\n"
                           "init_store_pc = \"0x80020000\"\n"
                           "[[option]]\nname = \"speed\"\naddr = \"80010002\"\nsize = 2\nmin = 5\n");
    auto specs = cfg_game_options_load(p);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].addr, 0x80010000u);
    // A range needs both ends. The entry gives max before min, so key order does not matter
    // either.
    EXPECT_TRUE(specs[0].has_range);
    EXPECT_EQ(specs[0].min, 2);
    EXPECT_EQ(specs[0].max, 10);
    EXPECT_EQ(specs[0].init_store_pc, 0x80020000u);
    EXPECT_FALSE(specs[1].has_range) << "a min without max is ignored";
    EXPECT_EQ(specs[1].size, 2);
}

TEST_F(OptionsFixture, DeclarationErrors) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 3\n", "game_options [[option]] 'v' size must be 1 or 2: 3"},
        {"[[option]]\nname = \"v\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (invalid stoul argument)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'v' init_store_pc': expected hex string, got 'q' (invalid stoul argument)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\nmin = 5\nmax = 4\n", "game_options 'v' max (4) < min (5)"},
    };
    for (const Case &c : cases) {
        fs::path p = dir.write("game_options.toml", c.text);
        EXPECT_EQ(thrown_message([&] { cfg_game_options_load(p); }), c.message);
    }
    // The unclosed header is a TOML syntax error. Its wording belongs to the parser, so the test
    // checks only that something was thrown.
    fs::path p = dir.write("game_options.toml", "[[option]\n");
    EXPECT_NE(thrown_message([&] { cfg_game_options_load(p); }), "<no exception>");
}

TEST_F(OptionsFixture, FilePathNamedAfterTheGame) {
    EXPECT_EQ(cfg_game_options_file_path("/s", "SLUS-1"), fs::path("/s/SLUS-1.options"));
    EXPECT_EQ(cfg_game_options_file_path("/s", ""), fs::path("/s/game.options"));
}

TEST_F(OptionsFixture, RegisterKeepsTheFirst32AndCutsNames) {
    std::vector<uint32_t> addr(40, 0x10);
    std::vector<int32_t> size(40, 1);
    std::string longname(40, 'n');
    std::vector<const char *> names(40, longname.c_str());
    // Null limit arrays are allowed and mean the full int32_t range. No options file was written,
    // so fopen stays false.
    cfg_game_options_register(options_file().c_str(), addr.data(), size.data(), names.data(), nullptr, nullptr, 40);
    const GameOptionTable &t = cfg_game_options_table();
    EXPECT_EQ(t.count, 32);
    EXPECT_EQ(t.fields[0].name.size(), 31u);
    EXPECT_EQ(t.fields[5].min, INT32_MIN);
    EXPECT_FALSE(t.fopen);
}

TEST_F(OptionsFixture, ReadingTheFile) {
    // The key in "volume =99" keeps its trailing space and matches no option, which is why loaded
    // stays 16 and matched is 2. The unknown key and the line without '=' are passed over.
    dir.write("DEMO.options",
              "# comment\n\nformat_version=1\nvolume= 0x10\nvolume =99\nspeed=010\nunknown=5\nnoequals\n");
    register_volume();
    const GameOptionTable &t = cfg_game_options_table();
    EXPECT_TRUE(t.fopen);
    EXPECT_TRUE(t.have_file);
    EXPECT_EQ(t.matched, 2);
    EXPECT_EQ(t.fields[0].loaded, 16) << "'volume= 0x10' parses as hexadecimal after white space";
    EXPECT_TRUE(t.fields[0].valid);
    EXPECT_EQ(t.fields[1].loaded, 8) << "a leading 0 is octal";

    // The reference t stays valid across registrations and shows the new result. 50 lies outside
    // 0..10, and with no accepted value have_file is false although the file exists.
    dir.write("DEMO.options", "volume=50\n");
    register_volume(0, 10);
    EXPECT_EQ(t.rejected, 1);
    EXPECT_FALSE(t.fields[0].valid);
    EXPECT_FALSE(t.have_file);

    dir.write("DEMO.options", "format_version=2\nvolume=3\n");
    register_volume();
    EXPECT_TRUE(t.version_rejected);
    EXPECT_EQ(t.matched, 0);
    EXPECT_FALSE(t.fields[0].valid);
}

TEST_F(OptionsFixture, SavingAtExit) {
    register_volume();
    EXPECT_EQ(cfg_game_options_save(), 0) << "all zero and nothing read: no file";
    EXPECT_FALSE(fs::exists(options_file()));

    g_ram[0x10] = 7;
    // Low byte first gives 0x34 + (0x12 << 8) = 0x1234, saved as decimal 4660.
    g_ram[0x21] = 0x34;  // two-byte option at an odd address, low byte first
    g_ram[0x22] = 0x12;
    EXPECT_EQ(cfg_game_options_save(), 1);
    EXPECT_EQ(read_text(options_file()),
              "# Persistent game options. Written by the runtime on exit.\nformat_version=1\nvolume=7\n"
              "speed=4660\n");

    // Read back: both accepted; once a file was accepted, zeros are saved too.
    register_volume();
    EXPECT_EQ(cfg_game_options_table().matched, 2);
    std::memset(g_ram, 0, sizeof g_ram);
    // Memory is all zero as in the first save of this test, but that one returned 0. The accepted
    // file makes the difference, so an option the player turned down to zero is not lost.
    EXPECT_EQ(cfg_game_options_save(), 1);
    EXPECT_NE(read_text(options_file()).find("volume=0\nspeed=0\n"), std::string::npos);
}

TEST_F(OptionsFixture, NoReaderMeansNoSave) {
    dir.write("DEMO.options", "volume=9\n");
    register_volume();
    cfg_game_options_set_reader(nullptr);
    EXPECT_EQ(cfg_game_options_save(), 0);
    EXPECT_EQ(read_text(options_file()), "volume=9\n") << "values must not be overwritten with zeros";
}

TEST_F(OptionsFixture, Report) {
    uint32_t addr[] = {0x10};
    int32_t size[] = {1};
    const char *name[] = {"vol\"ume"};
    std::string path = (dir.path / "a\\b.options").string();
    cfg_game_options_register(path.c_str(), addr, size, name, nullptr, nullptr, 1);
    // Memory is set after registration, so "cur":5 shows that the report reads it at call time,
    // while "loaded" and "valid" stay 0 without a file.
    g_ram[0x10] = 5;
    char buf[3072];
    int n = cfg_game_options_report(buf, sizeof buf);
    std::string expect = "{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
                         "\"format_version\":1,\"path\":\"" +
                         (dir.path / "a/b.options").string() +
                         "\",\"fields\":[{\"name\":\"vol\\\"ume\",\"addr\":\"0x00000010\",\"size\":1,"
                         "\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":5}]}";
    EXPECT_EQ(std::string(buf), expect);
    EXPECT_EQ(n, static_cast<int>(expect.size()));
    char small[16];
    // A short buffer gets 15 characters and the terminator. The result is still larger than what
    // fitted, so a caller can detect the cut.
    n = cfg_game_options_report(small, sizeof small);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_GT(n, 15);
}
