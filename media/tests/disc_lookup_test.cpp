// Per-disc values of the game configuration found by the image's name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "media/disc/check.h"

namespace fs = std::filesystem;

namespace {

struct Lookups : ::testing::Test {
    void TearDown() override {
        disc_set_lookup_tables({}, {}, {});
        disc_set_netplay_base(NetplayDiscRequirements{});
    }
};

}  // namespace

TEST_F(Lookups, StemsAreMatchedWithoutRegardToCase) {
    EXPECT_EQ(disc_lookup_key("/games/Disc1.cue"), "DISC1");
    EXPECT_EQ(disc_lookup_key("a/b/game.disc2.bin"), "GAME.DISC2") << "only the last extension goes";
    EXPECT_EQ(disc_lookup_key("noext"), "NOEXT");
    disc_set_lookup_tables({"/x/disc1.cue", "/x/Disc2.cue", "/x/disc3.cue"}, {"SLUS-00001", "SLUS-00002", ""}, {});
    struct Case {
        const char *path;
        const char *serial;
    } cases[] = {
        {"/elsewhere/DISC1.CUE", "SLUS-00001"},
        {"disc1.bin", "SLUS-00001"},
        {"/y/disc2.chd", "SLUS-00002"},
        {"/y/disc3.cue", ""},  // an empty value is not stored
        {"/y/other.cue", ""},  // a table that lacks the stem expects no serial
    };
    for (const Case &c : cases) EXPECT_EQ(disc_expected_serial_for_path(c.path, "SCUS-99999"), c.serial) << c.path;
}

TEST_F(Lookups, WithoutASerialTableEveryDiscCarriesTheGamesSerial) {
    EXPECT_EQ(disc_expected_serial_for_path("/any/disc.cue", "SCUS-99999"), "SCUS-99999");
    disc_set_lookup_tables({"/x/disc1.cue"}, {}, {"ab"});
    EXPECT_EQ(disc_expected_serial_for_path("/any/disc1.cue", "SCUS-99999"), "SCUS-99999");
}

TEST_F(Lookups, NetplayRulesTakeTheDiscsOwnFingerprint) {
    NetplayDiscRequirements base;
    base.require_cue = true;
    base.required_tracks = 2;
    base.has_required_leadout = true;
    base.required_leadout_lba = 12345;
    base.required_disc_fp = "shared";
    disc_set_netplay_base(base);
    disc_set_lookup_tables({"/x/disc1.cue", "/x/disc2.cue"}, {}, {"fp-one", ""});
    NetplayDiscRequirements one = disc_netplay_requirements("/z/DISC1.cue");
    EXPECT_TRUE(one.require_cue);
    EXPECT_EQ(one.required_tracks, 2);
    EXPECT_TRUE(one.has_required_leadout);
    EXPECT_EQ(one.required_leadout_lba, 12345u);
    EXPECT_EQ(one.required_disc_fp, "fp-one");
    EXPECT_EQ(disc_netplay_requirements("/z/disc2.cue").required_disc_fp, "shared") << "empty entry not stored";
    EXPECT_EQ(disc_netplay_requirements("/z/disc9.cue").required_disc_fp, "shared");
}

TEST_F(Lookups, ResolvedPathIsTheFileThatWouldBeMounted) {
    // A track file picked next to its cue sheet mounts the cue sheet.
    fs::path dir = fs::temp_directory_path() / ("qv_lookup_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "game.bin", std::ios::binary) << std::string(2352 * 4, '\0');
    std::ofstream(dir / "game.cue") << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    EXPECT_TRUE(disc_same_file(disc_resolved_image_path(dir / "game.bin"), dir / "game.cue"));
    EXPECT_TRUE(disc_same_file(disc_resolved_image_path(dir / "game.cue"), dir / "game.cue"));
    fs::remove_all(dir);
}
