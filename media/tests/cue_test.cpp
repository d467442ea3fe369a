#include "media/disc/cue.h"

#include <gtest/gtest.h>

#include "media/tests/disc_fixtures.h"

using fixture::TempDir;
using fixture::write_text;

namespace {

DiscCueSheet parse_text(const TempDir &dir, const std::string &text, const char *name = "game.cue") {
    write_text(dir / name, text);
    return disc_cue_parse(dir / name);
}

}  // namespace

TEST(CueSheet, TracksIndicesAndGapsInAnyCaseAndLineEnd) {
    TempDir dir;
    write_text(dir / "Game.bin", "x");
    write_text(dir / "Game (Track 2).bin", "x");
    auto s = parse_text(dir,
                        "REM comment\r\n"
                        "file \"Game.bin\" binary\r\n"
                        "  track 01 mode2/2352\r\n"
                        "    index 01 00:00:00\r\n"
                        "    POSTGAP 00:02:00\r\n"
                        "FILE \"Game (Track 2).bin\" BINARY\n"
                        "  TRACK 02 AUDIO\n"
                        "    PREGAP 00:02:00\n"
                        "    INDEX 00 00:00:00\n"
                        "    INDEX 01 00:02:00\n"
                        "    INDEX 02 00:05:00\n"
                        "  TRACK 03 MODE1/2048\n"
                        "    POSTGAP 00:01:00\n"
                        "    INDEX 01 01:00:00\n"
                        "  TRACK 04 MODE2/2336\n"
                        "    INDEX 01 02:00:00\n"
                        "  TRACK 05 MODE1\n"
                        "    INDEX 01 03:00:00\n");
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "Game.bin");
    EXPECT_EQ(s.files[1].name, "Game (Track 2).bin");
    EXPECT_TRUE(s.files[0].binary);
    EXPECT_TRUE(s.files[1].exists);
    ASSERT_EQ(s.tracks.size(), 5u);

    const auto &t1 = s.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_FALSE(t1.audio);
    EXPECT_EQ(t1.mode, 2);
    EXPECT_EQ(t1.sector_size, 2352u);
    EXPECT_EQ(t1.postgap_len, 150u);
    EXPECT_EQ(t1.file, 0u);

    const auto &t2 = s.tracks[1];
    EXPECT_TRUE(t2.audio);
    EXPECT_TRUE(t2.has_index0);
    EXPECT_EQ(t2.index0, 0u);
    EXPECT_EQ(t2.index1, 150u);
    EXPECT_EQ(t2.pregap_len, 150u);
    EXPECT_EQ(t2.sector_size, 2352u);
    EXPECT_EQ(t2.file, 1u);

    const auto &t3 = s.tracks[2];
    EXPECT_EQ(t3.sector_size, 2048u);
    EXPECT_EQ(t3.mode, 1);
    EXPECT_EQ(t3.postgap_len, 0u) << "a POSTGAP before the track's INDEX 01 belongs to no track";
    EXPECT_EQ(t3.index1, 4500u);

    EXPECT_EQ(s.tracks[3].sector_size, 2336u);
    EXPECT_EQ(s.tracks[4].sector_size, 0u);
    EXPECT_EQ(s.tracks[4].mode, 1);
    EXPECT_EQ(disc_cue_data_file_index(s), 0u);
    EXPECT_TRUE(disc_cue_is_complete(s));
}

TEST(CueSheet, FileWordInsideAnotherCommandIsNotAFile) {
    TempDir dir;
    write_text(dir / "a.bin", "x");
    auto s = parse_text(dir,
                        "FILE \"a.bin\" BINARY\n"
                        "  TRACK 01 MODE2/2352\n"
                        "    TITLE \"Profile\"\n"
                        "    PERFORMER \"FILE\"\n"
                        "    INDEX 01 00:00:00\n");
    ASSERT_EQ(s.files.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u) << "the track must survive a title that contains the letters FILE";
    EXPECT_EQ(s.tracks[0].number, 1);
}

TEST(CueSheet, FileLineSplitting) {
    struct Case {
        const char *line;
        bool ok;
        const char *name;
        const char *type;
    } cases[] = {
        {"FILE \"My Game.bin\" BINARY", true, "My Game.bin", "BINARY"},
        {"FILE game.bin binary", true, "game.bin", "binary"},
        {"FILE \"\" BINARY", false, "", ""},
        {"FILE \"open.bin BINARY", false, "", ""},
        {"FILE", false, "", ""},
        {"FILE \"x.wav\"", true, "x.wav", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string name, type;
        EXPECT_EQ(disc_cue_parse_file_line(c.line, 4, name, type), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST(CueSheet, IgnoredAndMalformedLines) {
    TempDir dir;
    write_text(dir / "a.bin", "x");
    auto s = parse_text(dir,
                        "  TRACK 01 MODE2/2352\n"
                        "    INDEX 01 00:00:00\n"  // before any FILE: ignored
                        "FILE \"\" BINARY\n"        // empty name: no file
                        "FILE a.bin BINARY\n"
                        "  TRACK 01 MODE2/2352\n"
                        "    INDEX 01 00:60:00\n"  // seconds out of range: skipped
                        "    INDEX 01 99999999999:00:00\n"
                        "    INDEX 01 00:00:00\n"
                        "    INDEX 01 00:01:00\n"  // later INDEX 01 of the same track: ignored
                        "    PREGAP 00:02:00\n"    // after INDEX 01: ignored
                        "  TRACK 02 MODE2/2352\n"  // no INDEX 01: absent
                        "FILE b.wav WAVE\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_FALSE(s.files[1].binary);
    EXPECT_FALSE(s.files[1].exists);
    EXPECT_TRUE(disc_cue_has_non_binary(s));
    EXPECT_FALSE(disc_cue_is_complete(s));
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].index1, 0u);
    EXPECT_EQ(s.tracks[0].pregap_len, 0u);
}

TEST(CueSheet, UnreadableSheet) {
    TempDir dir;
    EXPECT_FALSE(disc_cue_parse(dir / "missing.cue").opened);
    std::filesystem::create_directory(dir / "folder.cue");
    EXPECT_FALSE(disc_cue_parse(dir / "folder.cue").opened);
}

TEST(CueSheet, LocateFileStaysInsideTheCueFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    write_text(dir / "sub" / "Track.BIN", "x");
    write_text(dir / "Game.bin", "x");

    bool outside = true;
    EXPECT_EQ(disc_cue_locate_file(dir.path, "game.BIN", &outside), dir / "Game.bin");
    EXPECT_FALSE(outside);
    EXPECT_EQ(disc_cue_locate_file(dir.path, "sub\\track.bin", &outside), dir / "sub" / "Track.BIN");
    EXPECT_FALSE(outside);
    EXPECT_EQ(disc_cue_locate_file(dir.path, "sub/../Game.bin", &outside), dir / "Game.bin");
    EXPECT_FALSE(outside);

    for (const char *name : {"/etc/passwd", "../Game.bin", "sub/../../x.bin", "..\\x.bin", "C:\\games\\x.bin",
                             "c:x.bin", "\\\\server\\share\\x.bin", ".."}) {
        SCOPED_TRACE(name);
        outside = false;
        EXPECT_TRUE(disc_cue_locate_file(dir.path, name, &outside).empty());
        EXPECT_TRUE(outside);
    }

    // A sheet naming such a path records it as outside and never as existing.
    write_text(dir / "sub" / "evil.cue", "FILE \"../Game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    auto s = disc_cue_parse(dir / "sub" / "evil.cue");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_TRUE(s.files[0].outside);
    EXPECT_FALSE(s.files[0].exists);
    EXPECT_TRUE(disc_cue_has_outside(s));
    EXPECT_FALSE(disc_cue_is_complete(s));
}

TEST(CueSheet, OversizedSheetIsUnreadable) {
    TempDir dir;
    std::string big(size_t(kDiscCueMaxBytes) + 1, ' ');
    write_text(dir / "big.cue", big);
    EXPECT_FALSE(disc_cue_parse(dir / "big.cue").opened);
}

TEST(CueSheet, DataFileIndexSkipsAudio) {
    TempDir dir;
    auto s = parse_text(dir,
                        "FILE a.bin BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
                        "FILE b.bin BINARY\n TRACK 02 MODE2/2352\n INDEX 01 00:00:00\n");
    EXPECT_EQ(disc_cue_data_file_index(s), 1u);
    EXPECT_FALSE(disc_cue_is_complete(s)) << "missing files";
}
