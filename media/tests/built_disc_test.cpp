// Images made by the project's disc image builder, read back through the
// disc image, the ISO9660 reader, image resolution and the facade.
#include <gtest/gtest.h>

#include "media/disc/cue.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"
#include "media/disc/iso9660.h"
#include "media/disc/resolve.h"
#include "media/tests/disc_fixtures.h"
#include "tools/discimage.h"

using namespace fixture;

namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

struct BuiltDisc : ::testing::Test {
    TempDir dir;
    DiscLayout layout;
    uint32_t data_sectors = 0;
    uint64_t bin_size = 0;

    void SetUp() override {
        layout.volume_id = "QVTEST";
        std::string cnf = disc_system_cnf("MAIN.EXE");
        layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        layout.files.push_back({"MAIN.EXE", bytes(6000, 1)});
        layout.files.push_back({"DATA.BIN", bytes(10000, 2)});
        layout.audio_tracks.push_back(bytes(10 * 2352, 3));
        layout.audio_tracks.push_back(bytes(5 * 2352 + 100, 4));
        std::vector<uint8_t> bin, iso;
        std::string cue, error;
        ASSERT_TRUE(disc_build_iso(layout, iso, error)) << error;
        data_sectors = uint32_t(iso.size() / 2048);
        ASSERT_TRUE(disc_build_image(layout, "Game.bin", bin, cue, error)) << error;
        write_bytes(dir / "Game.bin", bin);
        bin_size = bin.size();
        write_text(dir / "Game.cue", cue);
    }
};

}  // namespace

TEST_F(BuiltDisc, TracksSectorsAndFiles) {
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "Game.cue")) << img.error;
    ASSERT_EQ(disc_image_track_count(&img), 3);
    EXPECT_EQ(disc_image_track_attr(&img, 1), 0);
    EXPECT_EQ(disc_image_track_attr(&img, 2), 1);
    EXPECT_EQ(disc_image_track_pregap(&img, 2), data_sectors);
    EXPECT_EQ(disc_image_track_start(&img, 2), data_sectors + 150);
    // One file and no inserted gaps: every track sits where its INDEX lines say.
    auto sheet = disc_cue_parse(dir / "Game.cue");
    ASSERT_EQ(sheet.tracks.size(), 3u);
    EXPECT_EQ(disc_image_track_pregap(&img, 3), sheet.tracks[2].index0);
    EXPECT_EQ(disc_image_track_start(&img, 3), sheet.tracks[2].index1);
    EXPECT_GE(disc_image_track_pregap(&img, 3), data_sectors + 160) << "track 2 holds its 10 sectors";
    EXPECT_EQ(disc_leadout(&img), bin_size / 2352);
    EXPECT_GE(disc_leadout(&img), disc_image_track_start(&img, 3) + 6);

    std::vector<uint8_t> s(2352);
    ASSERT_TRUE(disc_read_raw(&img, data_sectors - 1, s.data(), s.size()));
    EXPECT_EQ(s[15], 2) << "last data sector is Mode 2";
    ASSERT_TRUE(disc_read_raw(&img, data_sectors + 150, s.data(), s.size()));
    EXPECT_TRUE(std::equal(s.begin(), s.end(), layout.audio_tracks[0].begin())) << "first audio sector";
    ASSERT_TRUE(disc_read_raw(&img, data_sectors + 149, s.data(), s.size()));
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; })) << "pause before track 2";

    std::vector<std::string> names;
    for (const auto &e : disc_iso_list_dir(&img, "")) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "MAIN.EXE", "SYSTEM.CNF"}));
    for (const auto &f : layout.files) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> out(f.data.size() + 10);
        ASSERT_EQ(disc_iso_read_file(&img, f.name, out.data(), out.size()), f.data.size());
        EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), out.begin()));
    }
}

TEST_F(BuiltDisc, PickingTheTrackFileMountsTheCue) {
    auto info = disc_resolve_image(dir / "Game.bin");
    EXPECT_TRUE(info.cue_found);
    EXPECT_EQ(info.mount, dir / "Game.cue");
    EXPECT_EQ(info.data, dir / "Game.bin");
    EXPECT_EQ(info.message,
              "Mounting \"Game.cue\" instead of \"Game.bin\" so the disc's 3 tracks (including CD audio) are "
              "available.");
    // The bare track file alone is one data track whose files still read.
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "Game.bin"));
    EXPECT_EQ(disc_image_track_count(&img), 1);
    DiscIsoEntry e;
    EXPECT_TRUE(disc_iso_find(&img, "main.exe", &e));
    EXPECT_EQ(e.size, 6000u);
}
