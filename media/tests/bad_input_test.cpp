// Disc files as other tools and careless picks hand them over: a cue sheet
// with a byte-order mark, and cue sheets, track files and images that are
// FIFOs or folders (which must be refused at once, never waited on).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/disc/cue.h"
#include "media/disc/image.h"
#include "media/tests/disc_fixtures.h"

using namespace fixture;

namespace {

struct DiscBadInput : ::testing::Test {
    TempDir dir;
    // Should an open block, the alarm ends the test program instead of
    // hanging the run.
    void SetUp() override { ::alarm(60); }
    void TearDown() override { ::alarm(0); }
    fs::path fifo(const std::string &name) {
        fs::path p = dir / name;
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
};

const char kCue[] = "FILE \"track.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";

TEST_F(DiscBadInput, CueSheetWithByteOrderMarkOpens) {
    write_raw_track(dir / "track.bin", 0, 20, 2);
    write_text(dir / "bom.cue", std::string("\xEF\xBB\xBF") + kCue);
    DiscCueSheet sheet = disc_cue_parse(dir / "bom.cue");
    ASSERT_TRUE(sheet.opened);
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].name, "track.bin");
    ASSERT_EQ(sheet.tracks.size(), 1u);
    DiscImage image;
    ASSERT_TRUE(disc_image_open(&image, dir / "bom.cue")) << image.error;
    EXPECT_EQ(disc_image_leadout(&image), 20u);
    // Only a mark at the very start is skipped: elsewhere it spoils its line.
    write_text(dir / "late.cue", std::string("REM x\n\xEF\xBB\xBF") + kCue);
    EXPECT_EQ(disc_cue_parse(dir / "late.cue").files.size(), 0u);
}

TEST_F(DiscBadInput, CueSheetsThatAreNotFilesAreUnreadable) {
    fs::path pipe = fifo("pipe.cue");
    fs::create_directories(dir / "folder.cue");
    for (const fs::path &p : {pipe, dir / "folder.cue"}) {
        EXPECT_FALSE(disc_cue_parse(p).opened) << p;
        DiscImage image;
        EXPECT_FALSE(disc_image_open(&image, p));
        EXPECT_FALSE(image.error.empty());
    }
    DiscImage image;
    EXPECT_FALSE(disc_image_open(&image, pipe));
    EXPECT_NE(image.error.find("could not be read"), std::string::npos) << image.error;
}

TEST_F(DiscBadInput, TrackFilesAndImagesThatAreNotFilesAreRefused) {
    fifo("track.bin");
    write_text(dir / "pipe.cue", kCue);
    DiscCueSheet sheet = disc_cue_parse(dir / "pipe.cue");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_FALSE(sheet.files[0].exists) << "a FIFO is not a track file";
    DiscImage image;
    EXPECT_FALSE(disc_image_open(&image, dir / "pipe.cue"));
    EXPECT_NE(image.error.find("\"track.bin\" could not be opened: is a pipe (FIFO), not a regular file"), std::string::npos)
        << image.error;

    fs::path bare = fifo("bare.bin");
    EXPECT_FALSE(disc_image_open(&image, bare));
    EXPECT_NE(image.error.find("is a pipe"), std::string::npos) << image.error;
    // A compressed image is opened by its own reader: the same refusal.
    fs::path chd = fifo("pipe.chd");
    EXPECT_FALSE(disc_image_open(&image, chd));
    EXPECT_NE(image.error.find("pipe.chd"), std::string::npos) << image.error;
    EXPECT_NE(image.error.find("not a regular file"), std::string::npos) << image.error;
    bool raw = false;
    EXPECT_FALSE(disc_image_file_is_raw(bare, &raw));
    EXPECT_FALSE(disc_image_file_is_raw(dir / "pipe.cue", &raw));
}

}  // namespace
