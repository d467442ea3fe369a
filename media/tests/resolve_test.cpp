#include "media/disc/resolve.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "media/tests/disc_fixtures.h"

using namespace fixture;
namespace fs = std::filesystem;

namespace {

const char *kTwoTrackCue =
    "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
const char *kOneTrackCue = "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

}  // namespace

TEST(DiscResolve, PayloadPickedWithACueBesideIt) {
    TempDir dir;
    write_text(dir / "Game.bin", "d");
    write_text(dir / "Game (Track 2).bin", "a");
    write_text(dir / "Game.cue", kTwoTrackCue);
    auto info = disc_resolve_image(dir / "Game.bin");
    EXPECT_EQ(info.mount, dir / "Game.cue");
    EXPECT_EQ(info.data, dir / "Game.bin");
    EXPECT_TRUE(info.is_cue);
    EXPECT_TRUE(info.cue_found);
    EXPECT_FALSE(info.fell_back);
    EXPECT_EQ(info.message,
              "Mounting \"Game.cue\" instead of \"Game.bin\" so the disc's 2 tracks (including CD audio) are "
              "available.");
}

TEST(DiscResolve, OneTrackCueIsMountedSilently) {
    TempDir dir;
    write_text(dir / "Game.bin", "d");
    write_text(dir / "Game.cue", kOneTrackCue);
    auto info = disc_resolve_image(dir / "Game.bin");
    EXPECT_EQ(info.mount, dir / "Game.cue");
    EXPECT_TRUE(info.cue_found);
    EXPECT_EQ(info.message, "");
}

TEST(DiscResolve, CueFoundByFolderWalk) {
    TempDir dir;
    write_text(dir / "Game.bin", "d");
    write_text(dir / "Other.cue", kOneTrackCue);
    write_text(dir / "Broken.cue", "FILE \"Game.bin\" WAVE\n");
    auto info = disc_resolve_image(dir / "Game.bin");
    EXPECT_EQ(info.mount, dir / "Other.cue");
    EXPECT_TRUE(info.cue_found);
    EXPECT_EQ(disc_find_cue_for_payload(dir / "Game.bin"), dir / "Other.cue");
}

TEST(DiscResolve, PayloadWithoutCueIsUntouched) {
    TempDir dir;
    write_text(dir / "Game.IMG", "d");
    auto info = disc_resolve_image(dir / "Game.IMG");
    EXPECT_EQ(info.mount, dir / "Game.IMG");
    EXPECT_FALSE(info.is_cue);
    EXPECT_EQ(info.message, "");
}

TEST(DiscResolve, BrokenCueSheetsFallBackOrExplain) {
    struct Case {
        const char *what;
        const char *cue;                          // null: no cue file written
        std::vector<const char *> present;        // files written beside it
        const char *mount;                        // expected mount file name
        bool fell_back;
        const char *message;
    } cases[] = {
        {"one of two FILEs missing, data present", kTwoTrackCue, {"Game.bin"}, "Game.bin", true,
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"every FILE missing, sibling payload", kTwoTrackCue, {"Game.img"}, "Game.img", true,
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.img\". CD "
         "audio tracks described by the cue will not be available."},
        {"every FILE missing, nothing beside it", kTwoTrackCue, {}, "Game.cue", false,
         "The cue sheet \"Game.cue\" references files that are not next to it: \"Game.bin\", \"Game (Track 2).bin\"."},
        {"unreadable", nullptr, {}, "Game.cue", false, "The cue sheet \"Game.cue\" could not be read."},
        {"WAVE file", "FILE \"Game.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", {"Game.wav"}, "Game.cue",
         false,
         "The cue sheet \"Game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"no FILE", "REM empty\n", {}, "Game.cue", false, "The cue sheet \"Game.cue\" names no FILE."},
        {"FILE outside the folder", "FILE \"../Game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n",
         {}, "Game.cue", false,
         "The cue sheet \"Game.cue\" references files outside its folder, which are not opened: \"../Game.bin\"."},
        {"absolute FILE", "FILE \"/etc/hostname\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", {},
         "Game.cue", false,
         "The cue sheet \"Game.cue\" references files outside its folder, which are not opened: "
         "\"/etc/hostname\"."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        fs::create_directory(top / "disc");
        fs::path dir = top / "disc";
        write_text(top / "Game.bin", "outside");  // must never be chosen
        if (c.cue) write_text(dir / "Game.cue", c.cue);
        for (const char *f : c.present) write_text(dir / f, "x");
        auto info = disc_resolve_image(dir / "Game.cue");
        EXPECT_EQ(info.mount, dir / c.mount);
        EXPECT_EQ(info.data, dir / c.mount);
        EXPECT_EQ(info.fell_back, c.fell_back);
        EXPECT_FALSE(info.is_cue);
        EXPECT_EQ(info.message, c.message);
    }
}

TEST(DiscResolve, CompleteCueAndPassThroughs) {
    TempDir dir;
    write_text(dir / "Game.bin", "d");
    write_text(dir / "Game (Track 2).bin", "a");
    write_text(dir / "Game.CUE", kTwoTrackCue);
    auto info = disc_resolve_image(dir / "Game.CUE");
    EXPECT_TRUE(info.is_cue);
    EXPECT_EQ(info.mount, dir / "Game.CUE");
    EXPECT_EQ(info.data, dir / "Game.bin");
    EXPECT_EQ(info.message, "");

    auto chd = disc_resolve_image(dir / "Game.chd");
    EXPECT_EQ(chd.mount, dir / "Game.chd");
    EXPECT_EQ(chd.message, "");
    EXPECT_TRUE(disc_resolve_image("").mount.empty());
}

TEST(DiscResolve, RelativePathIsMadeAbsolute) {
    TempDir dir;
    write_text(dir / "Game.bin", "d");
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    auto info = disc_resolve_image("Game.bin");
    fs::current_path(old);
    EXPECT_TRUE(info.requested.is_absolute());
    EXPECT_EQ(info.mount, dir / "Game.bin");
}

TEST(DiscResolve, PathHelpers) {
    EXPECT_TRUE(disc_path_has_extension("a/b.CuE", ".cue"));
    EXPECT_FALSE(disc_path_has_extension("a/cue", ".cue"));
    EXPECT_FALSE(disc_path_has_extension("..", "."));
    for (const char *p : {"x.bin", "x.IMG", "x.iso", "x.Car"}) EXPECT_TRUE(disc_path_is_payload(p)) << p;
    EXPECT_FALSE(disc_path_is_payload("x.chd"));
    EXPECT_TRUE(disc_same_file("/a/b/../c.bin", "/a/c.bin"));
    EXPECT_FALSE(disc_same_file("/a/c.bin", "/a/d.bin"));
    TempDir dir;
    write_text(dir / "Game.iso", "x");
    write_text(dir / "Game.img", "x");
    EXPECT_EQ(disc_find_sibling_payload(dir / "Game.cue"), dir / "Game.img") << "extensions tried in order";
    EXPECT_TRUE(disc_find_sibling_payload(dir / "Other.cue").empty());
}
