#include "media/disc/iso9660.h"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "media/tests/disc_fixtures.h"

extern char **environ;

using namespace fixture;

namespace {

int run_program(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> iso_pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 31 + (i >> 8));
    return v;
}

// A volume made by genisoimage, also wrapped into raw Mode 2 sectors.
struct GeneratedVolume : ::testing::Test {
    TempDir dir;
    std::vector<uint8_t> exe = iso_pattern(5000, 3), bin = iso_pattern(3000, 9);
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n";

    void SetUp() override {
        auto tree = dir / "tree";
        std::filesystem::create_directories(tree / "DATA" / "SUB");
        write_text(tree / "SYSTEM.CNF", cnf);
        write_bytes(tree / "MAIN.EXE", exe);
        write_bytes(tree / "DATA" / "FILE.BIN", bin);
        write_text(tree / "DATA" / "SUB" / "DEEP.TXT", "deep");
        ASSERT_EQ(run_program({"genisoimage", "-quiet", "-o", (dir / "vol.iso").string(), tree.string()}), 0);
        iso_to_raw_bin(dir / "vol.iso", dir / "vol.bin");
    }
};

}  // namespace

TEST_F(GeneratedVolume, ListFindAndReadOnIsoAndRawImages) {
    for (const char *name : {"vol.iso", "vol.bin"}) {
        SCOPED_TRACE(name);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, dir / name)) << img.error;
        EXPECT_NE(img.root_dir_lba, 0u);

        auto root = disc_iso_list_dir(&img, "");
        std::vector<std::string> names;
        for (const auto &e : root) names.push_back(e.name + (e.is_dir ? "/" : ""));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"DATA/", "MAIN.EXE", "SYSTEM.CNF"}));

        auto data = disc_iso_list_dir(&img, "data");
        ASSERT_EQ(data.size(), 2u);

        for (const char *path : {"SYSTEM.CNF", "system.cnf", "/SYSTEM.CNF", "\\System.Cnf"}) {
            SCOPED_TRACE(path);
            std::vector<uint8_t> buf(100, 0);
            ASSERT_EQ(disc_iso_read_file(&img, path, buf.data(), buf.size()), cnf.size());
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(cnf.size())), cnf);
        }
        DiscIsoEntry e;
        EXPECT_FALSE(disc_iso_find(&img, "SYSTEM.CNF;1", &e)) << "the stored version suffix is cut";
        EXPECT_FALSE(disc_iso_find(&img, "DATA/SUB/DEEP.TXT", &e)) << "one directory level only";
        EXPECT_FALSE(disc_iso_find(&img, "NOPE/FILE.BIN", &e));
        EXPECT_TRUE(disc_iso_find(&img, "DATA", &e));
        EXPECT_TRUE(e.is_dir);

        std::vector<uint8_t> out(8192, 0);
        ASSERT_EQ(disc_iso_read_file(&img, "MAIN.EXE", out.data(), out.size()), exe.size());
        EXPECT_TRUE(std::equal(exe.begin(), exe.end(), out.begin()));
        ASSERT_EQ(disc_iso_read_file(&img, "data/file.bin", out.data(), 2500), 2500u);
        EXPECT_TRUE(std::equal(bin.begin(), bin.begin() + 2500, out.begin()));
        EXPECT_EQ(disc_iso_read_file(&img, "MAIN.EXE", out.data(), 0), 0u);
        EXPECT_EQ(disc_iso_read_file(&img, "MAIN.EXE", nullptr, 10), 0u);
    }
}

namespace {

// Hand-made volumes: descriptor at 16, root directory at 20.
struct HandVolume {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2048 * 40, 0);

    uint8_t *sector(uint32_t lba) { return bytes.data() + size_t(lba) * 2048; }
    static void put32(uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
    }
    void descriptor(uint32_t root_lba, uint32_t root_size) {
        uint8_t *s = sector(16);
        s[0] = 1;
        memcpy(s + 1, "CD001", 5);
        put32(s + 158, root_lba);
        put32(s + 166, root_size);
    }
    // Appends a record at byte `at` of the directory extent starting at `dir_lba`.
    size_t record(uint32_t dir_lba, size_t at, const std::string &id, uint32_t lba, uint32_t size, bool dir,
                  int len_override = -1) {
        uint8_t *r = sector(dir_lba) + at;
        size_t len = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
        r[0] = uint8_t(len_override >= 0 ? len_override : int(len));
        put32(r + 2, lba);
        put32(r + 10, size);
        r[25] = dir ? 2 : 0;
        r[32] = uint8_t(id.size());
        memcpy(r + 33, id.data(), id.size());
        return at + r[0];
    }
};

}  // namespace

TEST(IsoVolume, RootSpanningSectorsWithZeroPadding) {
    TempDir dir;
    HandVolume v;
    v.descriptor(20, 3 * 2048);
    size_t at = v.record(20, 0, std::string(1, '\0'), 20, 3 * 2048, true);
    at = v.record(20, at, std::string(1, '\1'), 20, 3 * 2048, true);
    v.record(20, at, "A.TXT;1", 30, 5, false);
    v.record(21, 0, "B.TXT;1", 31, 6, false);  // second sector, after the first one's padding
    v.record(22, 0, "C.TXT;1", 32, 7, false);
    memcpy(v.sector(31), "hello!", 6);
    write_bytes(dir / "hand.iso", v.bytes);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "hand.iso"));
    auto root = disc_iso_list_dir(&img, "");
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].name, "A.TXT");
    EXPECT_EQ(root[1].name, "B.TXT");
    EXPECT_EQ(root[2].name, "C.TXT");
    uint8_t out[16] = {};
    EXPECT_EQ(disc_iso_read_file(&img, "b.txt", out, sizeof out), 6u);
    EXPECT_EQ(memcmp(out, "hello!", 6), 0);
}

TEST(IsoVolume, DamagedVolumesGiveEmptyAnswers) {
    struct Case {
        const char *what;
        void (*build)(HandVolume &);
        size_t entries;
    } cases[] = {
        {"root extent of 4 GiB", [](HandVolume &v) { v.descriptor(20, 0xFFFFFFFFu); }, 0},
        {"root beyond the lead-out", [](HandVolume &v) { v.descriptor(39, 4096); }, 0},
        {"root at LBA 0", [](HandVolume &v) { v.descriptor(0, 2048); }, 0},
        {"identifier longer than its record",
         [](HandVolume &v) {
             v.descriptor(20, 2048);
             size_t at = v.record(20, 0, "GOOD.TXT", 30, 1, false);
             v.record(20, at, "LONGNAME.TXT", 30, 1, false, 36);
         },
         1},
        {"record crossing the sector end",
         [](HandVolume &v) {
             v.descriptor(20, 4096);
             size_t at = 0;
             for (int i = 0; i < 8; i++) at = v.record(20, at, "F" + std::to_string(i), 30, 1, false, 255);
             v.record(20, at, "X", 30, 1, false);  // starts at 2040, ends in the next sector
         },
         8},
        {"short records are skipped",
         [](HandVolume &v) {
             v.descriptor(20, 2048);
             size_t at = v.record(20, 0, "", 30, 1, false, 20);
             v.record(20, at, "OK", 30, 1, false);
         },
         1},
        {"no descriptor", [](HandVolume &) {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        HandVolume v;
        c.build(v);
        write_bytes(dir / "v.iso", v.bytes);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, dir / "v.iso")) << "a damaged volume still opens as a disc";
        EXPECT_EQ(disc_iso_list_dir(&img, "").size(), c.entries);
        DiscIsoEntry e;
        EXPECT_FALSE(disc_iso_find(&img, "MISSING", &e));
    }
}

TEST(IsoVolume, FileRunningPastTheDiscReturnsWhatWasRead) {
    TempDir dir;
    HandVolume v;
    v.descriptor(20, 2048);
    v.record(20, 0, "BIG.DAT;1", 38, 0xFFFFFFF0u, false);
    write_bytes(dir / "v.iso", v.bytes);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "v.iso"));
    std::vector<uint8_t> out(5 * 2048);
    EXPECT_EQ(disc_iso_read_file(&img, "BIG.DAT", out.data(), out.size()), 2u * 2048);
}

TEST(IsoVolume, AudioOnlyImageHasNoVolume) {
    TempDir dir;
    write_raw_track(dir / "cd.bin", 0, 30, 0);
    write_text(dir / "cd.cue", "FILE cd.bin BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "cd.cue")) << img.error;
    EXPECT_EQ(img.root_dir_lba, 0u);
    EXPECT_EQ(img.root_dir_size, 0u);
    EXPECT_TRUE(disc_iso_list_dir(&img, "").empty());
}
