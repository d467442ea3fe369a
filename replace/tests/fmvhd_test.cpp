// HD movie packs: the pack list and index rules, the frame cache and its
// loaders, and the matcher on synthetic movies whose cells have known
// brightness (grey levels, so a cell's brightness is its level).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replace/fmvhd.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

struct Index {
    std::string magic = "FMVHD003";
    uint32_t frames = 6, gw = 4, gh = 4, sub = 1, rate_num = 15, rate_den = 1;
    uint32_t pic_w = 64, pic_h = 48, ref_w = 0, ref_h = 0;
    int32_t pic_x = -1, pic_y = -1, first_lba = 1000, last_lba = 1100;
    std::vector<uint8_t> sigs;    // empty: the synthetic levels
    std::vector<uint32_t> lbas;   // empty: 1000 + 10 f
    size_t cut = 0;               // bytes dropped from the end
};

uint8_t level(uint32_t f, uint32_t r, uint32_t c) { return uint8_t((f * 37 + r * 11 + c * 5) % 200 + 20); }

void put32(std::string &d, uint32_t v) {
    for (int i = 0; i < 4; i++) d += char(v >> (8 * i));
}

std::string index_bytes(const Index &x) {
    std::string d = x.magic;
    for (uint32_t v : {x.frames, x.gw, x.gh, x.sub, x.rate_num, x.rate_den, x.pic_w, x.pic_h, x.ref_w, x.ref_h})
        put32(d, v);
    put32(d, uint32_t(x.pic_x));
    put32(d, uint32_t(x.pic_y));
    const bool f3 = x.magic == "FMVHD003";
    if (f3) {
        put32(d, uint32_t(x.first_lba));
        put32(d, uint32_t(x.last_lba));
    }
    if (!x.sigs.empty()) {
        d.append(x.sigs.begin(), x.sigs.end());
    } else {
        for (uint32_t f = 0; f < x.frames && x.gw <= 64 && x.gh <= 64; f++)
            for (uint32_t r = 0; r < x.gh; r++)
                for (uint32_t c = 0; c < x.gw; c++) d += char(level(f, r, c));
    }
    if (f3) {
        for (uint32_t f = 0; f < x.frames; f++) put32(d, x.lbas.empty() ? 1000 + 10 * f : x.lbas[f]);
    }
    d.resize(d.size() - std::min(x.cut, d.size()));
    return d;
}

// The HD picture of frame n: 8 x 6 pixels of one colour that names it.
uint32_t hd_colour(int n) { return uint32_t(0x10 + n) << 24 | 0x2000FFu; }

// A source frame of the synthetic movie, 64 x 48, cells 16 x 12; `add`
// lifts every level.
std::vector<uint32_t> source_frame(uint32_t f, int add = 0) {
    std::vector<uint32_t> px(64 * 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            const uint32_t v = uint32_t(level(f, uint32_t(y / 12), uint32_t(x / 16)) + add);
            px[size_t(y) * 64 + size_t(x)] = v << 16 | v << 8 | v;
        }
    return px;
}

class FmvHd : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        fmvhd_shutdown();
        setenv("PSX_FMV_HD_DIR", dir.path.c_str(), 1);
        unsetenv("PSX_FMV_HD_LEGACY");
    }
    void TearDown() override {
        fmvhd_shutdown();
        unsetenv("PSX_FMV_HD_DIR");
        unsetenv("PSX_FMV_HD_LEGACY");
    }
    // A pack folder with its index and `hd` PNG pictures.
    void pack(const std::string &name, const Index &x, int hd = 6) {
        write_file(dir.path / name / "index.bin", index_bytes(x));
        for (int n = 0; n < hd; n++) {
            char file[32];
            std::snprintf(file, sizeof file, "%06d.png", n);
            write_file(dir.path / name / "frames" / file, png_bytes(8, 6, hd_colour(n)));
        }
    }
    void list(const std::string &text) { write_file(dir.path / "liste.txt", text); }

    FmvHdStreamInfo info(int32_t delivered = 1000, uint64_t cycle = 1000, uint32_t serial = 1) {
        FmvHdStreamInfo i;
        i.guest_cycle = cycle;
        i.host_frame = cycle / 1000;
        i.stream_lba = 1050;
        i.delivered_lba = delivered;
        i.decode_serial = serial;
        return i;
    }
    // Presents source frame f; the HD frame number shown, or -1.
    int present(const std::vector<uint32_t> &px, const FmvHdStreamInfo &in, FmvHdFrame *out = nullptr) {
        FmvHdFrame f;
        if (!fmvhd_substitute_frame(px.data(), 64, 48, 64, in, &f)) return -1;
        if (out) *out = f;
        return int(f.pixels[0]) - 0x10;
    }
    // The same after the loaders had time for the requested pictures.
    int present_settled(const std::vector<uint32_t> &px, const FmvHdStreamInfo &in, int wanted,
                        FmvHdFrame *out = nullptr) {
        present(px, in);
        fmvhd_cache_wait(0, wanted, 2000);
        return present(px, in, out);
    }
    std::string stats() {
        char buf[512];
        fmvhd_stats_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(FmvHd, ListeLinesNameFoldersAsTheyStand) {
    Index x;
    for (const char *name : {"one", "with space", "skipped"}) pack(name, x, 0);
    list("# a comment\none\r\n\nsub/dir\nc:drive\n.\n..\nwith space\r#skipped\nback\\slash\n");
    fmvhd_scan_packs();
    ASSERT_EQ(fmvhd_movie_count(), 2);
    FmvHdMovieInfo a, b;
    ASSERT_TRUE(fmvhd_movie_info(0, &a));
    ASSERT_TRUE(fmvhd_movie_info(1, &b));
    EXPECT_EQ(a.folder, dir.path.string() + "/one");
    EXPECT_EQ(b.folder, dir.path.string() + "/with space");
    EXPECT_TRUE(fmvhd_enabled());
    EXPECT_NE(stats().find("\"init\":1,\"enabled\":1,\"movies\":2,"), std::string::npos) << stats();
}

// A folder listed again is loaded once and said so; a line's control bytes
// reach the log escaped, never raw.
TEST_F(FmvHd, ListeLinesAreLoadedOnceAndLoggedEscaped) {
    pack("one", Index{}, 0);
    std::string text;
    for (int i = 0; i < 16; i++) text += "one\n";
    text += std::string("bad\x1b[2Jname\x07\n");
    list(text);
    testing::internal::CaptureStderr();
    fmvhd_scan_packs();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fmvhd_movie_count(), 1);
    size_t again = 0;
    for (size_t at = err.find("is listed again in liste.txt; loaded once\n"); at != std::string::npos;
         at = err.find("is listed again in liste.txt; loaded once\n", at + 1))
        again++;
    // A few, then one line with the count.
    EXPECT_EQ(again, 5u) << err;
    EXPECT_NE(err.find("quorvanix: ... and 10 more lines of liste.txt ignored\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a raw escape byte reached the log";
    EXPECT_EQ(err.find('\x07'), std::string::npos);
    EXPECT_NE(err.find("quorvanix: HD movie pack " + dir.path.string() + "/bad\\x1B[2Jname\\x07 not loaded: "),
              std::string::npos)
        << err;
}

// Lines that would leave the movie folder are named with their number and
// left out; a list of many such lines prints a few and a count.
TEST_F(FmvHd, ListeLinesThatLeaveTheFolderAreNamed) {
    pack("one", Index{}, 0);
    const std::string shown = dir.path.string() + "/liste.txt";
    list("../..\n/etc\none\r\n..\nsub\\..\\x\n");
    testing::internal::CaptureStderr();
    fmvhd_scan_packs();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fmvhd_movie_count(), 1);
    for (const char *line : {"1 ignored: \"../..\"", "2 ignored: \"/etc\"", "4 ignored: \"..\"",
                             "5 ignored: \"sub\\\\..\\\\x\""})
        EXPECT_NE(err.find("quorvanix: " + shown + " line " + line + " is not one folder name inside the movie folder\n"),
                  std::string::npos)
            << line << "\n"
            << err;
    EXPECT_EQ(err.find("more lines"), std::string::npos) << err;
    fmvhd_shutdown();
    std::string many;
    for (int i = 0; i < 1000; i++) many += "../x" + std::to_string(i) + "\n";
    list(many + "one\n");
    testing::internal::CaptureStderr();
    fmvhd_scan_packs();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fmvhd_movie_count(), 1);
    size_t lines = 0;
    for (size_t at = err.find(" is not one folder name"); at != std::string::npos;
         at = err.find(" is not one folder name", at + 1))
        lines++;
    EXPECT_EQ(lines, 5u) << err;
    EXPECT_NE(err.find("quorvanix: ... and 995 more lines of liste.txt ignored\n"), std::string::npos) << err;
}

// A liste.txt that is a pipe or a folder is named and nothing is loaded;
// the scan does not wait on the pipe.
TEST_F(FmvHd, AListeThatIsNotAFileIsNamed) {
    pack("one", Index{}, 0);
    const fs::path liste = dir.path / "liste.txt";
    for (bool pipe : {true, false}) {
        fmvhd_shutdown();
        std::error_code ec;
        fs::remove_all(liste, ec);
        if (pipe)
            ASSERT_EQ(mkfifo(liste.c_str(), 0600), 0);
        else
            fs::create_directory(liste);
        testing::internal::CaptureStderr();
        fmvhd_scan_packs();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fmvhd_movie_count(), 0);
        EXPECT_FALSE(fmvhd_enabled());
        EXPECT_EQ(err, "quorvanix: " + liste.string() + " ignored: " +
                           (pipe ? "is a pipe (FIFO), not a regular file" : "is a directory, not a file") + "\n");
    }
}

TEST_F(FmvHd, SixteenMoviesAtMost) {
    std::string names;
    for (int i = 0; i < 17; i++) {
        pack("m" + std::to_string(i), Index{}, 0);
        names += "m" + std::to_string(i) + "\n";
    }
    list(names);
    fmvhd_scan_packs();
    EXPECT_EQ(fmvhd_movie_count(), 16);
}

TEST_F(FmvHd, OffWithoutAListOrWithTheSwitchAtZero) {
    pack("one", Index{}, 0);
    fmvhd_scan_packs();
    EXPECT_FALSE(fmvhd_enabled());
    fmvhd_shutdown();
    list("one\n");
    setenv("PSX_FMV_HD_DIR", "0", 1);
    fmvhd_scan_packs();
    EXPECT_FALSE(fmvhd_enabled());
    EXPECT_EQ(fmvhd_movie_count(), 0);
    // Beside the executable when no switch is set.
    fmvhd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    fs::rename(dir.path / "one", dir.path / "x");
    fs::create_directories(dir.path / "fmv_hd");
    fs::rename(dir.path / "x", dir.path / "fmv_hd" / "one");
    write_file(dir.path / "fmv_hd" / "liste.txt", "one\n");
    fmvhd_set_exe_dir(dir.path.string());
    fmvhd_scan_packs();
    EXPECT_EQ(fmvhd_movie_count(), 1);
    fmvhd_set_exe_dir("");
}

struct IndexCase {
    const char *name;
    void (*change)(Index &);
    bool loads;
};

class FmvHdIndex : public FmvHd, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(FmvHdIndex, RangeRules) {
    Index x;
    GetParam().change(x);
    write_file(dir.path / "p" / "index.bin", index_bytes(x));
    std::string why;
    EXPECT_EQ(fmvhd_load_index((dir.path / "p").string(), &why), GetParam().loads) << why;
    EXPECT_EQ(fmvhd_movie_count(), GetParam().loads ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmvHdIndex,
    ::testing::Values(
        IndexCase{"good", [](Index &) {}, true},
        IndexCase{"no_frames", [](Index &x) { x.frames = 0; }, false},
        IndexCase{"grid_64", [](Index &x) { x.gw = 64; }, true},
        IndexCase{"grid_65_wide", [](Index &x) { x.gw = 65; }, false},
        IndexCase{"grid_0_high", [](Index &x) { x.gh = 0; }, false},
        IndexCase{"no_sub_frames", [](Index &x) { x.sub = 0; }, false},
        IndexCase{"sub_frames_too_many", [](Index &x) { x.sub = 0x40000000; }, false},
        IndexCase{"frames_times_sub_too_many", [](Index &x) { x.sub = 0x3FFFFFFF; }, false},
        IndexCase{"rate_den_0", [](Index &x) { x.rate_den = 0; }, true},
        IndexCase{"picture_8193_wide", [](Index &x) { x.pic_w = 8193; }, false},
        IndexCase{"reference_8193_high", [](Index &x) { x.ref_h = 8193; }, false},
        IndexCase{"picture_x_minus_2", [](Index &x) { x.pic_x = -2; }, false},
        IndexCase{"picture_y_8193", [](Index &x) { x.pic_y = 8193; }, false},
        IndexCase{"first_lba_negative", [](Index &x) { x.first_lba = -1; }, false},
        IndexCase{"last_before_first", [](Index &x) { x.last_lba = 999; }, false},
        IndexCase{"lba_repeats", [](Index &x) { x.lbas = {1000, 1010, 1010, 1030, 1040, 1050}; }, false},
        IndexCase{"lba_above_limit", [](Index &x) { x.lbas = {1000, 1010, 1020, 1030, 1040, 0x40000001}; }, false},
        IndexCase{"lba_at_limit", [](Index &x) { x.lbas = {1000, 1010, 1020, 1030, 1040, 0x40000000}; }, true},
        IndexCase{"lba_table_cut", [](Index &x) { x.cut = 1; }, false},
        IndexCase{"signatures_cut", [](Index &x) { x.cut = 4 * 6 + 1; }, false},
        IndexCase{"header_only", [](Index &x) { x.frames = 1; x.cut = 20; }, false},
        IndexCase{"unknown_magic", [](Index &x) { x.magic = "FMVHD004"; }, false},
        IndexCase{"format_2_without_legacy", [](Index &x) { x.magic = "FMVHD002"; }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FmvHd, FormatTwoNeedsTheLegacySwitchExactlyOne) {
    Index x;
    x.magic = "FMVHD002";
    write_file(dir.path / "p" / "index.bin", index_bytes(x));
    setenv("PSX_FMV_HD_LEGACY", "11", 1);
    EXPECT_FALSE(fmvhd_load_index((dir.path / "p").string()));
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
    ASSERT_TRUE(fmvhd_load_index((dir.path / "p").string()));
    FmvHdMovieInfo m;
    ASSERT_TRUE(fmvhd_movie_info(0, &m));
    EXPECT_FALSE(m.format3);
    // A too-short legacy file.
    write_file(dir.path / "q" / "index.bin", index_bytes(x).substr(0, 55));
    EXPECT_FALSE(fmvhd_load_index((dir.path / "q").string()));
}

TEST_F(FmvHd, ABadPackLeavesTheOthers) {
    Index bad;
    bad.gw = 65;
    pack("bad", bad, 0);
    pack("good", Index{}, 0);
    list("bad\ngood\n");
    testing::internal::CaptureStderr();
    fmvhd_scan_packs();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad not loaded: grid outside 1..64"), std::string::npos) << err;
    EXPECT_EQ(fmvhd_movie_count(), 1);
}

TEST_F(FmvHd, FramesLoadFromJpegElsePngAndTheCacheBounds) {
    pack("m", Index{}, 0);
    // Frame 7 only as PNG; frame 3 as JPEG; frame 4 a JPEG cut short; frame 5 missing.
    write_file(dir.path / "m" / "frames" / "000007.png", png_bytes(8, 6, hd_colour(7)));
    std::vector<uint8_t> rgb(16 * 8 * 3, 200);
    std::string jpg;
    stbi_write_jpg_to_func([](void *ctx, void *data, int n) { static_cast<std::string *>(ctx)->append((char *)data, n); },
                           &jpg, 16, 8, 3, rgb.data(), 90);
    write_file(dir.path / "m" / "frames" / "000003.jpg", jpg);
    write_file(dir.path / "m" / "frames" / "000004.jpg", jpg.substr(0, jpg.size() - 40));
    list("m\n");
    fmvhd_scan_packs();
    ASSERT_TRUE(fmvhd_enabled());
    for (int f : {7, 3, 4, 5}) EXPECT_GE(fmvhd_cache_probe(0, f, true), 0);
    EXPECT_EQ(fmvhd_cache_wait(0, 7, 2000), kFmvHdReady);
    EXPECT_EQ(fmvhd_cache_wait(0, 3, 2000), kFmvHdReady);
    EXPECT_EQ(fmvhd_cache_wait(0, 4, 2000), kFmvHdFailed);
    EXPECT_EQ(fmvhd_cache_wait(0, 5, 2000), kFmvHdFailed);
    // 32 slots: filling them all with pictures that are waited for keeps
    // each ready; the least recently used goes first.
    for (int f = 100; f < 132; f++) ASSERT_GE(fmvhd_cache_probe(0, f, true), 0) << f;
    for (int f = 100; f < 132; f++) fmvhd_cache_wait(0, f, 2000);
    EXPECT_EQ(fmvhd_cache_probe(0, 7, false), -1);
}

// With every slot queued or loading, a new request gets none. Without
// loaders (the movie added after a shutdown) queued slots stay queued.
TEST_F(FmvHd, EveryBusySlotMeansNoRequest) {
    pack("m", Index{}, 0);
    ASSERT_TRUE(fmvhd_load_index((dir.path / "m").string()));
    for (int f = 0; f < kFmvHdCacheSlots; f++) ASSERT_EQ(fmvhd_cache_probe(0, f, true), kFmvHdQueued);
    EXPECT_EQ(fmvhd_cache_probe(0, 99, true), -1);
    EXPECT_EQ(fmvhd_cache_probe(0, 5, false), kFmvHdQueued);
}

TEST_F(FmvHd, SearchFollowAndThresholds) {
    pack("m", Index{});
    list("m\n");
    // Frame 2 found by search, its HD picture once loaded.
    EXPECT_EQ(present_settled(source_frame(2), info(1020), 2), 2);
    EXPECT_NE(stats().find("\"cur_src\":2,"), std::string::npos) << stats();
    // A picture 10 levels brighter than frame 3: accepted while following...
    EXPECT_EQ(present_settled(source_frame(3, 10), info(1030, 2000, 2), 3), 3);
    EXPECT_NE(stats().find("\"last_best_dist\":10,\"last_best_frame\":3,"), std::string::npos) << stats();
    // ...but not in a fresh search, after a state load dropped the match.
    FmvHdStreamInfo loaded = info(1030, 3000, 3);
    loaded.epoch = 1;
    EXPECT_EQ(present(source_frame(3, 10), loaded), -1);
    EXPECT_NE(stats().find("\"misses\":1,"), std::string::npos) << stats();
    // The next picture of the stream is matched afresh.
    loaded.guest_cycle = 4000;
    loaded.decode_serial = 4;
    EXPECT_EQ(present(source_frame(3), loaded), 3);
    // A new seek (stream generation) drops the match as well: the brighter
    // picture is again too far for a search.
    loaded.stream_generation = 1;
    loaded.guest_cycle = 5000;
    EXPECT_EQ(present(source_frame(3, 10), loaded), -1);
    // So does time going backwards.
    loaded.guest_cycle = 6000;
    EXPECT_EQ(present(source_frame(3), loaded), 3);
    loaded.guest_cycle = 5500;
    EXPECT_EQ(present(source_frame(3, 10), loaded), -1);
}

TEST_F(FmvHd, TheDiscPositionChoosesAmongLookAlikes) {
    Index x;
    // Frames 1 and 4 look the same.
    for (uint32_t f = 0; f < x.frames; f++)
        for (uint32_t r = 0; r < 4; r++)
            for (uint32_t c = 0; c < 4; c++) x.sigs.push_back(level(f == 4 ? 1 : f, r, c));
    pack("m", x);
    list("m\n");
    EXPECT_EQ(present_settled(source_frame(1), info(1015), 1), 1);
    fmvhd_reset_match();
    EXPECT_EQ(present_settled(source_frame(1), info(1045, 2000, 2), 4), 4);
    // Outside the movie's sectors nothing matches, however close.
    FmvHdStreamInfo away = info(1045, 3000, 3);
    away.stream_lba = 1101;
    EXPECT_EQ(present(source_frame(1), away), -1);
    // Before the first frame's sector: no frame is a candidate.
    fmvhd_reset_match();
    EXPECT_EQ(present(source_frame(0), info(999, 4000, 4)), -1);
}

TEST_F(FmvHd, SubFramesFollowTheElapsedGuestTime) {
    Index x;
    x.sub = 4;  // 15 source frames a second, 60 HD frames
    pack("m", x, 24);
    list("m\n");
    const uint64_t tick = 33868800 / 60;  // one HD frame
    const uint64_t c0 = 1000000;
    FmvHdFrame a, b;
    EXPECT_EQ(present_settled(source_frame(1), info(1010, c0, 7), 4, &a), 4);
    // The same source frame again, no new decode: the same picture and serial.
    EXPECT_EQ(present(source_frame(1), info(1010, c0 + tick / 2, 7), &b), 4);
    EXPECT_EQ(a.serial, b.serial);
    fmvhd_cache_wait(0, 5, 2000);
    fmvhd_cache_wait(0, 6, 2000);
    fmvhd_cache_wait(0, 7, 2000);
    EXPECT_EQ(present(source_frame(1), info(1010, c0 + tick, 7), &b), 5);
    EXPECT_GT(b.serial, a.serial);
    EXPECT_EQ(present(source_frame(1), info(1010, c0 + 2 * tick + 10, 7)), 6);
    EXPECT_EQ(present(source_frame(1), info(1010, c0 + 40 * tick, 7)), 7);  // never past the last sub-frame
    // The next source frame starts its own clock.
    fmvhd_cache_wait(0, 8, 2000);
    EXPECT_EQ(present(source_frame(2), info(1020, c0 + 41 * tick, 8)), 8);
}

TEST_F(FmvHd, MissingOrBrokenPicturesShowTheGamesOwnFrame) {
    pack("m", Index{});
    fs::remove(dir.path / "m" / "frames" / "000003.png");
    write_file(dir.path / "m" / "frames" / "000004.png", png_bytes(8, 6, hd_colour(4)).substr(0, 60));
    list("m\n");
    EXPECT_EQ(present_settled(source_frame(2), info(1020, 1000, 1), 2), 2);
    // Frame 3 has no picture: not the HD picture of frame 2 in its place.
    EXPECT_EQ(present_settled(source_frame(3), info(1030, 2000, 2), 3), -1);
    EXPECT_EQ(present_settled(source_frame(4), info(1040, 3000, 3), 4), -1);
    EXPECT_EQ(present_settled(source_frame(5), info(1050, 4000, 4), 5), 5);
    // Not counted as misses: the movie was matched.
    EXPECT_NE(stats().find("\"misses\":0,"), std::string::npos) << stats();
}

TEST_F(FmvHd, ShutdownForgetsEverythingAndAScanComesBack) {
    pack("m", Index{});
    list("m\n");
    EXPECT_EQ(present_settled(source_frame(2), info(1020), 2), 2);
    fmvhd_shutdown();
    EXPECT_EQ(fmvhd_movie_count(), 0);
    EXPECT_NE(stats().find("\"init\":0,\"enabled\":0,\"movies\":0,\"queries\":0,"), std::string::npos) << stats();
    EXPECT_EQ(present_settled(source_frame(2), info(1020), 2), 2);
}

} // namespace
