// The host's side of the launcher: its BIOS and memory-card checks, the
// converter of the disc check's record, the settings block seeded from the
// settings in effect and taken back, and when start-up shows the launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/command_line.h"
#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "config/user_settings.h"
#include "base/globals.h"
#include "host/disc_select.h"
#include "host/bios_select.h"
#include "core/bios/bios_backend.h"
#include "base/crc32.h"
#include "host/launcher_host.h"
#include "host/regional.h"
#include "input/mcd.h"
#include "launcher/ui/run_window.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a new folder of its own, which the tests use as the program folder and as the
// place for made-up BIOS, card and settings files. Nothing carries over from one test to the next
// on disk; the host's global settings do carry over, so a test that changes one puts it back
// itself.
struct LauncherHost : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char t[] = "/tmp/qv_launcher_host_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns the full path, ready to hand to the host. The stream is a temporary that closes at
    // the end of its statement, so the bytes are on disk before the path is returned; a second
    // call with the same name replaces the file.
    std::string file(const char *name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
};

TEST_F(LauncherHost, BiosChecksWithoutAToolchainAcceptOnlyTheBundledBios) {
    // The folder is empty at this point, which is what "without a toolchain" means to the host.
    // The setting is global, hence the reset to an empty path at the end of the test.
    host_launcher_set_exe_dir(dir);
    LauncherBiosCheck c;
    EXPECT_EQ(host_validate_bios("", nullptr), 0);
    // The return value says whether the record was filled in, not whether the BIOS is good: a null
    // record gives 0, while the refused files below still give 1 and carry their verdict in
    // `usable`.
    ASSERT_EQ(host_validate_bios("", &c), 1);
    EXPECT_EQ(c.usable, 1);
    EXPECT_STREQ(c.message, "Using bundled OpenBIOS.");
    EXPECT_FALSE(host_launcher_bios_setup_offered());
    // Any file is refused without being opened (a FIFO would block).
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    // retail.bin has the full 524288 bytes of a BIOS image, so its refusal cannot be put down to a
    // wrong size.
    for (const std::string &path : {(dir / "none.bin").string(), (dir / "fifo.bin").string(),
                                    file("retail.bin", std::string(524288, 'x'))}) {
        ASSERT_EQ(host_validate_bios(path.c_str(), &c), 1);
        EXPECT_EQ(c.usable, 0);
        EXPECT_STREQ(c.message, "This build runs only its bundled BIOS; it cannot use another BIOS file. Press \"Use "
                                "bundled BIOS\" to play.")
            << path;
    }
    // An empty path means the bundled BIOS. Once that is not allowed, the same call has nothing to
    // fall back on and asks for a file instead. The flag is global and must be true again for the
    // tests that follow.
    host_openbios_allowed = false;
    host_validate_bios("", &c);
    EXPECT_EQ(c.usable, 0);
    EXPECT_STREQ(c.message, "PlayStation BIOS required (.BIN).");
    host_openbios_allowed = true;
    host_launcher_set_exe_dir("");
}

// A toolchain beside the executable that says it builds one retail image:
// that image is prepared once, other images are refused.
struct LauncherHostToolchain : LauncherHost {
    // The whole global profile table is kept and put back, so that the row for this fixture's
    // made-up image does not outlive the test.
    BiosProfile saved[BIOS_PROFILE_ROWS];
    std::string retail, other;
    uint32_t retail_crc = 0;
    void SetUp() override {
        LauncherHost::SetUp();
        std::copy(bios_profiles, bios_profiles + BIOS_PROFILE_ROWS, saved);
        fs::path tc = dir / "overlay_toolchain";
        fs::create_directories(tc);
        std::ofstream(tc / "bios_module_build.py") << "# stand-in\n";
        std::ofstream(tc / "quorvanix-bios") << "stand-in\n";
        std::string image(524288, '\0');
        // The bytes step by 7 and wrap at 256: 3, 10, 17 and so on, with index 37 giving 262,
        // stored as 6. The content only has to be repeatable and different from other.bin, so that
        // the two images have different checksums.
        for (size_t i = 0; i < image.size(); i++) image[i] = char(i * 7 + 3);
        retail = file("SCPH-TEST.BIN", image);
        retail_crc = host_crc32(image.data(), image.size());
        other = file("other.bin", std::string(524288, 'o'));
        char line[128];
        // The row is built from the checksum just computed, so the profile matches the image
        // whatever its bytes are. Fields are separated by tabs, and the checksum is eight
        // upper-case hex digits, the same form the BIOS messages use.
        std::snprintf(line, sizeof line, "TESTRETAIL\tTest Retail BIOS\t%08X\t524288\n", retail_crc);
        std::ofstream(tc / "bios_profiles.txt") << "# stem, model, CRC-32, size\n" << line;
        // Named last, when the scripts, the profile list and the images are all in place.
        host_launcher_set_exe_dir(dir);
    }
    void TearDown() override {
        // The host lets go of the folder before the base class deletes it. The base TearDown has
        // to be called by hand because this one overrides it; without the call the folder would
        // stay in /tmp.
        host_launcher_set_exe_dir("");
        std::copy(saved, saved + BIOS_PROFILE_ROWS, bios_profiles);
        LauncherHost::TearDown();
    }
};

// The CRC-32 of a file as the BIOS texts write it.
static std::string crc_text(const std::string &path) {
    // Reads the file back and sums it with the host's own routine, so the expected message follows
    // the file's content and needs no fixed number.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", host_crc32(data.data(), data.size()));
    return buf;
}

TEST_F(LauncherHostToolchain, ARetailImageIsPreparedOnceThenReady) {
    if (!fs::exists("/usr/bin/python3") || (!fs::exists("/usr/bin/tcc") && !fs::exists("/usr/bin/gcc")))
        GTEST_SKIP() << "no python3 or C compiler for the toolchain";
    ASSERT_TRUE(host_launcher_bios_setup_offered());
    LauncherHostConfig h{};
    host_launcher_config(&h, HostLauncherGame{}, dir);
    // ConfigRecord expects 0 for the same flag, where no toolchain has been set up.
    EXPECT_EQ(h.bios_check_enabled, 1u) << "the launcher shows its BIOS step";
    // The cases go from the cheapest refusal to the accepted image: no file, too short, one byte
    // too long, right size with an unknown checksum, then the known image. Of these, `identified`
    // is 1 just for the unknown image of the right size; the known image reports itself through
    // `prepare` instead, and is not usable until it has been prepared.
    struct Case {
        std::string path;
        int usable, identified, prepare;
        std::string message;
    } cases[] = {
        {(dir / "none.bin").string(), 0, 0, 0, "BIOS file not found."},
        {file("short.bin", "abc"), 0, 0, 0, "BIOS must be exactly 524288 bytes (got 3). Use .BIN."},
        {file("big.bin", std::string(524289, 'x')), 0, 0, 0,
         "BIOS must be exactly 524288 bytes (got 524289). Use .BIN."},
        {other, 0, 1, 0,
         "This file (CRC32 " + crc_text(other) + ") is not a BIOS this build can run or prepare. Choose another BIOS "
         "file, or press \"Use bundled BIOS\"."},
        {retail, 0, 0, 1,
         "Test Retail BIOS (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
         "launch."},
        // Named loosely, as the player may have written it: found by its key.
        {(dir / "scph-test").string(), 0, 0, 1,
         "Test Retail BIOS (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
         "launch."},
    };
    // One record serves every case, so each check must overwrite what the one before left:
    // other.bin sets image_identified to 1 and the retail image right after it must bring it back
    // to 0.
    LauncherBiosCheck c;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        ASSERT_EQ(host_validate_bios(k.path.c_str(), &c), 1);
        EXPECT_EQ(c.usable, k.usable);
        EXPECT_EQ(c.image_identified, k.identified);
        EXPECT_EQ(c.needs_prepare, k.prepare);
        EXPECT_EQ(std::string(c.message), k.message);
    }
    // Once its module is in the cache the image is ready.
    const BiosProfile *p = bios_profile_find(retail_crc, 524288);
    // The row is looked up by checksum and size together, and the path below dereferences it, so a
    // missing row has to stop the test here.
    ASSERT_NE(p, nullptr);
    // The cache path depends on the program folder, the profile and the checksum. Putting a file
    // there is enough to turn the answer from "prepare it" to "ready"; its content here is just
    // the word "module".
    fs::path module = bios_module_cache_path(dir.c_str(), *p, retail_crc);
    fs::create_directories(module.parent_path());
    std::ofstream(module) << "module";
    host_validate_bios(retail.c_str(), &c);
    EXPECT_EQ(c.usable, 1);
    EXPECT_EQ(c.needs_prepare, 0);
    EXPECT_STREQ(c.message, "Test Retail BIOS (CRC OK, ready).");
}

TEST_F(LauncherHost, CardSummary) {
    LauncherCardSummary s;
    // 0 is returned when there is no path or no record to fill. Any other path gives 1, even for a
    // missing file, and `formatted` then tells whether there is a card to show.
    EXPECT_EQ(host_memcard_summary("", &s), 0);
    EXPECT_EQ(host_memcard_summary("x", nullptr), 0);
    EXPECT_EQ(host_memcard_summary((dir / "none.mcd").c_str(), &s), 1);
    EXPECT_EQ(s.formatted, 0);
    // 131072 bytes is a whole PlayStation card: 16 blocks of 8192, the first of which holds the
    // directory.
    std::string card(131072, '\0');
    mcd_format(reinterpret_cast<uint8_t *>(card.data()));
    // Directory entries are 128 bytes long, and entry n describes block n, so block 3 starts at
    // byte 384. The first byte is the state: 0x51 is the first block of a save, 0x52 a middle one,
    // and 0xA0 a free block.
    card[3 * 128] = char(0x51);  // block 3 in use
    card[7 * 128] = char(0x52);
    card[9 * 128] = char(0xA0);  // free
    EXPECT_EQ(host_memcard_summary(file("a.mcd", card).c_str(), &s), 1);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.used_blocks, 2);
    // block_used counts from zero while blocks count from one, so block 3 is at index 2, block 7
    // at index 6 and the free block 9 at index 8.
    EXPECT_EQ(s.block_used[2], 1);
    EXPECT_EQ(s.block_used[6], 1);
    EXPECT_EQ(s.block_used[8], 0);
    // A card carrying a mod's extension bytes after its image is still a
    // formatted card with its blocks.
    EXPECT_EQ(host_memcard_summary(file("ext.mcd", card + std::string(300, 'E')).c_str(), &s), 1);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_EQ(s.block_used[2], 1);
    // The first 4000 bytes still hold the formatted header, but a card cut short does not count as
    // formatted. The record last held two used blocks, so this also shows that the count is
    // cleared.
    EXPECT_EQ(host_memcard_summary(file("short.mcd", card.substr(0, 4000)).c_str(), &s), 1);
    EXPECT_EQ(s.formatted, 0);
    EXPECT_EQ(s.used_blocks, 0);
    // A folder can carry a card's name too; it is answered like a file that is not a card.
    fs::create_directory(dir / "folder.mcd");
    EXPECT_EQ(host_memcard_summary((dir / "folder.mcd").c_str(), &s), 1);
    EXPECT_EQ(s.formatted, 0);
}

TEST(LauncherHostRecords, VerdictConverter) {
    DiscSelectionCheck in;
    // The fill also leaves a nonzero pattern in the number fields, so those the checks rely on are
    // set one by one afterwards.
    std::memset(&in, 'Z', sizeof(in));  // unterminated texts are cut, never overrun
    in.iso_found = 1;
    in.verdict = 2;
    in.tracks = 3;
    in.netplay_ok = 1;
    in.handoff = 0;
    LauncherDiscVerdict out;
    launcher_verdict_from_check(in, &out);
    // Each text is cut at its longest allowed length with the terminator after it; strlen would
    // run past the end if one were missing.
    EXPECT_EQ(std::strlen(out.serial), 15u);
    EXPECT_EQ(std::strlen(out.region), 7u);
    EXPECT_EQ(std::strlen(out.toc_digest), 64u);
    EXPECT_EQ(std::strlen(out.track_message), 159u);
    EXPECT_EQ(out.header_ok, 1);
    EXPECT_EQ(out.verdict, 2);
    EXPECT_EQ(out.track_count, 3);
    EXPECT_EQ(out.tracks_ok, 1);
    EXPECT_EQ(out.handoff, 0);
}

TEST(LauncherHostRecords, VsyncMapsBothWays) {
    // Going there and back returns the same mode, which also proves that the four modes have four
    // different launcher codes. For example, -1 becomes 3 and 3 becomes -1 again.
    for (int host : {1, 0, -1, 2}) EXPECT_EQ(host_vsync_from_launcher(host_vsync_to_launcher(host)), host);
    EXPECT_EQ(host_vsync_to_launcher(2), 4);
    EXPECT_EQ(host_vsync_to_launcher(0), 2);
    EXPECT_EQ(host_vsync_to_launcher(-1), 3);
    // 7 is not one of the host's modes and lands on launcher code 1.
    EXPECT_EQ(host_vsync_to_launcher(7), 1);
}

TEST(LauncherHostRecords, SettingsSeedAndTakeBack) {
    // The values are chosen so that nearly every one changes form on its way to the launcher,
    // which would show a field copied across without conversion.
    StartupSettings s;
    s.window_width = 1280;
    s.aspect_w = 16, s.aspect_h = 9;
    s.vsync = -1;
    s.renderer = 2;
    s.p1_deadzone = 3277;
    s.fast_forward_speed = 2.5;
    s.memcard_enable2 = false;
    s.controller_device = "none";
    s.volume = 70;
    LauncherSettings b;
    host_launcher_settings_seed(&b, s, "/state");
    EXPECT_EQ(b.volume, 70);
    // 1280 pixels of width over the console's 320 gives a scale of 4.
    EXPECT_EQ(b.window_scale, 4);
    EXPECT_EQ(b.widescreen_a, 1);
    EXPECT_EQ(b.display_aspect, 1);
    EXPECT_EQ(b.vsync, 3);
    // The two sides number renderers differently: the host's 2 is the launcher's row 1, which
    // ConfigRecord shows as OpenGL.
    EXPECT_EQ(b.renderer, 1);
    // The host keeps the deadzone in stick units and the launcher in percent: 3277 of 32767 is 10.
    EXPECT_EQ(b.deadzone[0], 10);
    EXPECT_EQ(b.fast_forward_speed_x10, 25);
    // Without any file the launcher shows the deadzone the game will use.
    LauncherSettings fresh;
    host_launcher_settings_seed(&fresh, StartupSettings{}, "/state");
    EXPECT_EQ(fresh.deadzone[0], 10);
    // Source 0 is the "none" device; further down source 1 comes back as "keyboard".
    EXPECT_EQ(b.player_source[0], 0);
    EXPECT_STREQ(b.memcard_path[0], "/state/card1.mcd");
    // A card that is switched off is -1 here, not 0, and 1 switches it on.
    EXPECT_EQ(b.memcard_enabled[1], -1);

    // From here the record holds what a player would have changed: aspect row 2 is 21:9, vsync
    // code 2 is the host's 0.
    b.skip_launcher = 1;
    b.display_aspect = 2;
    b.player_source[0] = 1;
    b.vsync = 2;
    b.memcard_enabled[1] = 1;
    b.volume = 90;
    UserSettings u;
    StartupSettings after = s;
    // One call fills two records: `u` is what gets saved for later starts, `after` is what this
    // run uses. The flag `true` means the player pressed PLAY, and the disc is then recorded in
    // both.
    host_launcher_settings_take(b, &u, &after, true, "/discs/game.cue");
    EXPECT_TRUE(u.has_skip_launcher && u.skip_launcher);
    EXPECT_EQ(u.aspect_ratio_w, 21);
    EXPECT_EQ(u.player_device[0], "keyboard");
    EXPECT_EQ(u.vsync, 0);
    EXPECT_TRUE(u.memcard_enable2);
    EXPECT_EQ(u.disc_path, "/discs/game.cue");
    EXPECT_EQ(after.settings_disc, "/discs/game.cue");
    EXPECT_EQ(after.aspect_w, 21);
    EXPECT_EQ(after.vsync, 0);
    EXPECT_TRUE(u.has_volume);
    EXPECT_EQ(u.volume, 90);
    EXPECT_EQ(after.volume, 90);
    // Closing (not playing) keeps the disc out of the record, unless the
    // player browsed to one: that one is kept for the next start.
    UserSettings closed;
    // There is no run to update when the launcher is closed, so the second record is null; the
    // player's other choices are still saved.
    host_launcher_settings_take(b, &closed, nullptr, false, nullptr);
    EXPECT_FALSE(closed.has_disc_path);
    UserSettings browsed;
    host_launcher_settings_take(b, &browsed, nullptr, false, "/discs/other.cue");
    EXPECT_TRUE(browsed.has_disc_path);
    EXPECT_EQ(browsed.disc_path, "/discs/other.cue");
    EXPECT_TRUE(closed.skip_launcher);
    EXPECT_EQ(closed.volume, 90) << "the volume is kept when the launcher is closed as well";
}

// A game without a language list of its own offers the languages its
// translations folder has texts for, then its original text.
TEST_F(LauncherHost, TranslationsGiveTheLanguageList) {
    EXPECT_TRUE(host_translation_languages(dir).empty()) << "no translations folder";
    fs::create_directories(dir / "translations");
    // Of the keys in these entries, en, fr and xx count as languages; src_hex, en_hex and term do
    // not. With the original text added at the end, that makes the four rows expected below.
    std::ofstream(dir / "translations" / "a.toml")
        << "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nfr = \"A\"\nterm = \"ffff\"\n"
           "[[entry]]\nsrc_hex = \"8342\"\nxx = \"B\"\nen_hex = \"4100\"\n";
    // A file that does not parse is passed over, and the languages found in a.toml are still
    // offered.
    std::ofstream(dir / "translations" / "b.toml") << "this is not toml [[[\n";
    const std::vector<LanguageEntry> list = host_translation_languages(dir);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].code, "en");
    EXPECT_EQ(list[0].label, "English");
    EXPECT_EQ(list[1].code, "fr");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "ais" is one.
    EXPECT_EQ(list[1].label, "Fran\xC3\xA7" "ais");
    EXPECT_EQ(list[2].code, "xx");
    // A code without a known name is shown in upper case.
    EXPECT_EQ(list[2].label, "XX");
    EXPECT_EQ(list[3].code, "off");
    EXPECT_EQ(list[3].label, "Original text");
}

TEST(LauncherHostRecords, LanguageAndPadModeFollowTheGamesRules) {
    const std::vector<LanguageEntry> languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}, {"de", "Deutsch"}};
    StartupSettings s;
    s.language = "fr";
    s.pad_mode = 2;
    s.multitap_analog = true;
    HostLauncherRules free_rules;
    // The rules hold a pointer to the list, so the list has to outlive them. The launcher's
    // language is an index into it: "fr" is 1.
    free_rules.languages = &languages;
    LauncherSettings b;
    host_launcher_settings_seed(&b, s, "/state", free_rules);
    EXPECT_EQ(b.language, 1);
    EXPECT_EQ(b.port_pad_type[0], 2) << "the player's digital pad";
    s.language = "xx";
    host_launcher_settings_seed(&b, s, "/state", free_rules);
    EXPECT_EQ(b.language, 0) << "a language the game does not list shows the first";

    // The first four values after the name are the lock, the game's locked mode, and the
    // launcher's pad mode and language row; the last four are what must come out. Multitap analog
    // goes in switched on each time. A digital lock turns it off, whereas a player's own choice of
    // digital in the second case leaves it on.
    struct Case {
        const char *name;
        bool locked;
        int locked_mode, launcher_mode, language;
        int pad_mode;
        bool has_language;
        const char *code;
        bool multitap_analog;
    } cases[] = {
        {"free: the launcher's mode and language", false, 1, 1, 2, 1, true, "de", true},
        {"free, digital", false, 1, 2, 0, 2, true, "en", true},
        {"locked analog ignores the launcher", true, 1, 2, 1, 1, true, "fr", true},
        {"locked digital: no multitap analog", true, 2, 1, 1, 2, true, "fr", false},
        {"a language out of range is not taken", false, 1, 1, 7, 1, false, "en", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostLauncherRules rules;
        rules.languages = &languages;
        rules.pad_locked = c.locked;
        rules.locked_pad_mode = c.locked_mode;
        LauncherSettings in = b;
        in.port_pad_type[0] = c.launcher_mode;
        in.language = c.language;
        in.multitap_analog = 1;
        UserSettings u;
        StartupSettings after;
        // Row 7 of a three-entry list must leave this value as it is, and has_language tells that
        // apart from a player who picked English.
        after.language = "en";
        host_launcher_settings_take(in, &u, &after, true, nullptr, rules);
        EXPECT_TRUE(u.has_player_mode[0]);
        EXPECT_EQ(u.player_mode[0], c.pad_mode);
        EXPECT_EQ(after.pad_mode, c.pad_mode);
        EXPECT_EQ(u.has_language, c.has_language);
        EXPECT_EQ(after.language, c.code);
        EXPECT_EQ(u.multitap_analog, c.multitap_analog);
        EXPECT_EQ(after.multitap_analog, c.multitap_analog);
    }
}

TEST_F(LauncherHost, TheBiosSeedIsTheNamedBiosElseBiosCfgWhenItExists) {
    // Sixteen bytes are enough, because seeding looks at whether the file exists and leaves
    // judging it to the BIOS check.
    const std::string image = file("my.bin", std::string(16, 'b'));
    StartupSettings s;
    EXPECT_EQ(host_launcher_bios_seed(s, dir), fs::path()) << "nothing named, no bios.cfg";
    std::ofstream(dir / "bios.cfg") << "my.bin\n";
    // The seed comes back as a canonical path, so the expected one is made canonical too; a
    // symbolic link on the way to the temporary folder would otherwise make them differ.
    EXPECT_EQ(host_launcher_bios_seed(s, dir), fs::canonical(image)) << "bios.cfg, relative to the folder";
    std::ofstream(dir / "bios.cfg") << "gone.bin\n";
    EXPECT_EQ(host_launcher_bios_seed(s, dir), fs::path()) << "a file that is not there is not seeded";
    // bios.cfg still names the missing file here, so the result can only come from the path chosen
    // for this run.
    s.bios_chosen = true;
    s.bios_path = image;
    EXPECT_EQ(host_launcher_bios_seed(s, dir), fs::canonical(image)) << "the BIOS named for this run first";
}

TEST(LauncherHostRecords, WhenTheLauncherOpens) {
    // Both are globals that an earlier test may have changed, and the cases below assume a run
    // with a visible window.
    host_headless = host_hidden_window = false;
    StartupSettings s;
    // The rows give the order of precedence. A forced launcher beats both --no-launcher and the
    // saved skip setting, but a headless run beats the forced launcher, and so does a video driver
    // without a screen. A null driver counts as having no screen.
    struct Case {
        bool no_launcher, env_no, forced, skip, headless;
        const char *driver;
        bool want;
    } cases[] = {
        {false, false, false, false, false, "x11", true},   {true, false, false, false, false, "x11", false},
        {false, true, false, false, false, "x11", false},   {false, false, false, true, false, "x11", false},
        {false, false, true, true, false, "x11", true},     {true, false, true, false, false, "x11", true},
        {false, false, true, false, true, "x11", false},    {false, false, false, false, false, "offscreen", false},
        {false, false, true, false, false, "dummy", false}, {false, false, false, false, false, nullptr, false},
    };
    for (const Case &c : cases) {
        CommandLine cl;
        cl.no_launcher = c.no_launcher;
        cl.env_no_launcher = c.env_no;
        cl.launcher_forced = c.forced;
        cl.headless = c.headless;
        s.skip_launcher = c.skip;
        EXPECT_EQ(host_launcher_wanted(cl, s, c.driver), c.want)
            << c.no_launcher << c.env_no << c.forced << c.skip << c.headless << (c.driver ? c.driver : "null");
    }
}

TEST(LauncherHostRecords, ConfigRecord) {
    LauncherHostConfig h{};
    HostLauncherGame g;
    g.title = "Demo";
    g.player_count = 4;
    host_launcher_config(&h, g, "/opt/q");
    EXPECT_STREQ(h.platform_name, "PLAYSTATION");
    EXPECT_STREQ(h.platform_key, "psx");
    EXPECT_STREQ(h.media_word, "Disc");
    // The path is put together from the program folder's name; the setting does not require /opt/q
    // to exist.
    EXPECT_STREQ(h.config_ini_path, "/opt/q/config.ini");
    EXPECT_EQ(h.renderer_count, 2);
    EXPECT_STREQ(h.renderer_names[1], "OpenGL (Recommended)");
    EXPECT_EQ(h.hotkey_action_count, 4);
    EXPECT_EQ(h.bios_check_enabled, 0u);
    EXPECT_EQ(h.memcard_slot_count, 2);
    EXPECT_NE(h.disc_check_fn, nullptr);
    EXPECT_NE(h.card_summary_fn, nullptr);
    EXPECT_EQ(h.player_count, 4);
}

}  // namespace

namespace {

TEST(LauncherHostRecords, ALobbySessionBecomesTheRunsNetplaySettings) {
    HostNetplaySettings n;
    host_netplay_defaults(&n);
    NetplaySessionRecord r{};
    // An inactive record returns false and leaves the defaults alone, including the bind address.
    EXPECT_FALSE(host_netplay_from_launcher(r, &n));  // no session: nothing changes
    EXPECT_EQ(n.enabled, 0);
    EXPECT_STREQ(n.bind, "0.0.0.0:7777");
    r.active = 1;
    r.slot = 1;
    r.input_player = 1;
    r.input_delay = 7;
    r.prediction = 11;
    r.session_id = 4242;
    std::strcpy(r.bind_address, "127.0.0.1:7790");
    std::memset(r.peer_address, 'p', sizeof r.peer_address);  // not terminated: cut to 63
    // The mask has two bits set while player_count is 3, so the slot count expected below shows
    // which of the two it is taken from.
    r.player_mask = 0x3;
    r.rollback_mode = 1;
    // Any nonzero value must come out as 1.
    r.host_spectates = 5;
    r.player_count = 3;
    r.seat_map[0] = 4;
    // The converter prints one line about the session it takes over, which is compared in full
    // below, cut peer address included.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(host_netplay_from_launcher(r, &n));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n.enabled, 2);
    EXPECT_EQ(n.slot, 1);
    EXPECT_EQ(n.input_player, 1);
    EXPECT_EQ(n.delay, 7);
    EXPECT_EQ(n.prediction, 11);
    EXPECT_EQ(n.session_id, 4242u);
    EXPECT_EQ(n.mode, 1);
    EXPECT_EQ(n.host_spectates, 1);
    EXPECT_EQ(n.slot_count, 3);      // no count of its own: the seated players
    // seat_map[0] already holds 4, but without seat_map_present it is ignored and the seat reads
    // -1.
    EXPECT_EQ(n.seat_map[0], -1);    // no seat map given
    EXPECT_EQ(std::strlen(n.peer), 63u);
    EXPECT_EQ(out, "quorvanix: launcher netplay slot=1 slots=3 mask=0x3 bind=127.0.0.1:7790 peer=" +
                       std::string(63, 'p') + " session=4242\n");
    // A slot count in the record takes the place of the player count, so 4 wins over 3, and the
    // seat map is now read.
    r.slot_count = 4;
    r.seat_map_present = 1;
    testing::internal::CaptureStdout();
    host_netplay_from_launcher(r, &n);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(n.slot_count, 4);
    EXPECT_EQ(n.seat_map[0], 4);
    // The start of such a session fails with the text of a build without
    // the netplay library.
    char text[192];
    host_netplay_error_text(-1, text, sizeof text);
    EXPECT_STREQ(text, "This build has no netplay: it was built without the netplay library.");
}

}  // namespace

namespace {

// The launcher's default pad shortcuts follow [controller]: the four
// combinations, none at all, or the one-button direct shortcut in its row.
TEST(LauncherHostRecords, ShortcutDefaultsFollowTheControllerSection) {
    // A one-button code is 1000 plus the button's bit: right shoulder is bit 10 and gives 2024,
    // back is bit 4 and gives 1016, the numbers SDL gives these buttons. The direct shortcut
    // replaces the code in its own row, and the action is that row counted from one. An unknown
    // button name drops the shortcut and leaves the default rows.
    struct Case {
        bool select;
        const char *direct, *button;
        int32_t rows[4];
        int32_t action;
    } cases[] = {
        {true, "", "", {1272, 2040, 1528, 0}, 0},
        {false, "", "", {0, 0, 0, 0}, 0},
        {true, "fast_forward", "rightshoulder", {1272, 2040, 1000 + (1 << 10), 0}, 3},
        {false, "fast_forward_toggle", "back", {0, 0, 0, 1000 + (1 << 4)}, 4},
        {true, "rewind", "nosuchbutton", {1272, 2040, 1528, 0}, 0},
    };
    for (const Case &c : cases) {
        HostLauncherGame g;
        g.select_shortcuts = c.select;
        g.direct_shortcut = c.direct;
        g.direct_shortcut_button = c.button;
        LauncherHostConfig h{};
        host_launcher_config(&h, g, "/opt/q");
        // The defaults are reached through a pointer, so a null one must stop the test before the
        // loop reads four rows.
        ASSERT_NE(h.hotkey_default_pads, nullptr);
        for (int i = 0; i < 4; i++) EXPECT_EQ(h.hotkey_default_pads[i], c.rows[i]) << c.direct << " row " << i;
        EXPECT_EQ(h.hotkey_pad_action, c.action) << c.direct;
    }
}

// A regional package's disc lock and artwork folder reach the launcher;
// the window icon is the first of its three places; the launcher writes no
// path files of its own.
TEST_F(LauncherHost, RegionalPackageIconAndPathFiles) {
    // The package state is global, so it is cleared before the first check and again at the end.
    host_regional = HostRegionalState{};  // no package: as a plain installation
    LauncherHostConfig h{};
    host_launcher_config(&h, HostLauncherGame{}, dir);
    EXPECT_EQ(h.disc_selection_locked, 0u);
    EXPECT_EQ(h.artwork_dir, nullptr);
    EXPECT_STREQ(h.window_icon_path, "");
    EXPECT_EQ(h.skip_path_files, 1u);

    // The pkg folder is not created on disk; the artwork path is handed over whether or not it
    // exists.
    host_regional.package_root = dir / "pkg";
    host_regional.disc_locked = true;
    fs::create_directories(dir / "assets");
    file("quorvanix.png", "x");
    LauncherHostConfig r{};
    host_launcher_config(&r, HostLauncherGame{}, dir);
    EXPECT_EQ(r.disc_selection_locked, 1u);
    EXPECT_STREQ(r.artwork_dir, (dir / "pkg" / "artwork").string().c_str());
    EXPECT_STREQ(r.window_icon_path, (dir / "quorvanix.png").string().c_str()) << "beside the executable";
    // Both icons now exist, and filling the same record again must move the path to the one under
    // assets.
    file("assets/quorvanix.png", "x");
    host_launcher_config(&r, HostLauncherGame{}, dir);
    EXPECT_STREQ(r.window_icon_path, (dir / "assets" / "quorvanix.png").string().c_str()) << "assets/ first";
    host_regional = HostRegionalState{};
}

// Software is the launcher's renderer only when settings.toml names it;
// bindings that are not bindings become the defaults both ways; a card the
// player did not pick is not recorded, a picked relative one is the program
// folder's.
TEST(LauncherHostRecords, RendererHotkeysAndCardsAsTheSettingsNameThem) {
    StartupSettings s;
    s.renderer = 0;
    // A value that is not a binding falls back to the row's default, here 1272. The fast-forward
    // toggle's 50 does the same, and that row's default is 0.
    s.rewind_pad = 77;  // not a binding
    s.fast_forward_toggle_pad = 50;
    HostLauncherRules rules;
    LauncherSettings b;
    host_launcher_settings_seed(&b, s, "/state", rules);
    EXPECT_EQ(b.renderer, 1) << "the game's software default is not the player's choice";
    EXPECT_EQ(b.hotkey_pads[0], 1272);
    EXPECT_EQ(b.hotkey_pads[3], 0);
    rules.renderer_named = true;
    // With the combinations switched off, the default that the same 77 falls back to is 0 as well.
    rules.select_shortcuts = false;
    host_launcher_settings_seed(&b, s, "/state", rules);
    EXPECT_EQ(b.renderer, 0);
    EXPECT_EQ(b.hotkey_pads[0], 0) << "without the default combinations";

    rules.exe_dir = "/opt/q";
    rules.default_cards[0] = "/state/card1.mcd";
    rules.default_cards[1] = "/state/card2.mcd";
    // The first card equals its default and so counts as not picked; the second differs and is
    // recorded. The saved record keeps the path as the player wrote it, while this run gets it
    // resolved against exe_dir.
    launcher_copy_text(b.memcard_path[0], 512, "/state/card1.mcd");
    launcher_copy_text(b.memcard_path[1], 512, "saves/mine.mcd");
    b.hotkey_pads[1] = -5;
    UserSettings u;
    StartupSettings after = s;
    host_launcher_settings_take(b, &u, &after, true, nullptr, rules);
    EXPECT_FALSE(u.has_memcard_card1) << "the card shown by default was not picked";
    EXPECT_TRUE(after.memcard_card1.empty());
    EXPECT_TRUE(u.has_memcard_card2);
    EXPECT_EQ(u.memcard_card2, "saves/mine.mcd");
    EXPECT_EQ(after.memcard_card2, fs::path("/opt/q/saves/mine.mcd"));
    EXPECT_EQ(u.save_state_menu_pad, 0u) << "a negative code is not a binding";
}

}  // namespace

namespace {

// What start-up does with each code the launcher's window gives back: PLAY
// applies the choices (settings.toml and disc.cfg written, the disc taken);
// a relaunch request, which only follows a build job this host does not
// offer, and a window that did not open apply nothing, each with its own
// line, and start-up goes on.
struct LauncherResults : LauncherHost {
    // The host takes a plain function pointer, which cannot carry state, so the result to return
    // is kept in a static that the test sets before each run. The window makes the same choices
    // whatever the result, so a choice applied after the wrong code would show.
    static inline int code = 0;
    static int window(const char *, LauncherSettings *settings, const LauncherHostConfig *, const char *, const char *,
                      char *disc_out, size_t disc_out_size) {
        // What a player would have chosen before the run ended.
        settings->volume = 37;
        if (disc_out && disc_out_size) std::snprintf(disc_out, disc_out_size, "%s", "/discs/chosen.cue");
        return code;
    }
    std::string saved_driver;
    bool had_driver = false;
    void SetUp() override {
        LauncherHost::SetUp();
        // The name is copied because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (const char *d = std::getenv("SDL_VIDEODRIVER")) had_driver = true, saved_driver = d;
        // No display is needed with this driver. host_launcher_wanted would turn it down, but the
        // test calls host_run_launcher directly.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        host_launcher_set_window_fn(window);
    }
    void TearDown() override {
        host_launcher_set_window_fn(nullptr);
        // SDL's video is shut down before the driver name is put back, so a later test that starts
        // it again picks up the restored name.
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        if (had_driver) setenv("SDL_VIDEODRIVER", saved_driver.c_str(), 1);
        else unsetenv("SDL_VIDEODRIVER");
        LauncherHost::TearDown();
    }
};

TEST_F(LauncherResults, OnlyPlayAppliesTheLaunchersChoices) {
    struct Case {
        int code;
        const char *line;
        bool applied;
    } cases[] = {
        {LAUNCHER_RESULT_RELAUNCH,
         "quorvanix: the launcher asked to restart a new build, which this runtime does not do; starting the game "
         "directly\n",
         false},
        {LAUNCHER_RESULT_NOT_RUN, "quorvanix: the launcher window did not open; starting the game directly\n", false},
        {LAUNCHER_RESULT_PLAY, "quorvanix: launcher: playing /discs/chosen.cue\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Each result has a program folder of its own, so files written after PLAY cannot be
        // mistaken for another case's.
        const fs::path exe = dir / ("exe" + std::to_string(c.code));
        fs::create_directories(exe);
        const fs::path settings_file = exe / "settings.toml";
        CommandLine cl;
        StartupSettings s;
        // Differs from the 37 the window sets, so the volume at the end tells whether the choices
        // were taken.
        s.volume = 80;
        UserSettings user;
        std::string chosen = "untouched";
        code = c.code;
        ::testing::internal::CaptureStdout();
        // All three results return -1, meaning that start-up carries on; what sets them apart is
        // the printed line and what was applied.
        const int r = host_run_launcher(cl, s, user, nullptr, settings_file, exe, exe / "state", &chosen);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -1) << "start-up goes on";
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (c.code != LAUNCHER_RESULT_NOT_RUN) {
            EXPECT_EQ(out.find("did not open"), std::string::npos) << out;
        }
        // After PLAY the choices must show up in every place they belong: both files, the disc
        // handed back, this run's settings and the saved record. After the other two results none
        // of these may change.
        EXPECT_EQ(fs::exists(settings_file), c.applied);
        EXPECT_EQ(fs::exists(exe / "disc.cfg"), c.applied);
        EXPECT_EQ(chosen, c.applied ? "/discs/chosen.cue" : "untouched");
        EXPECT_EQ(s.volume, c.applied ? 37 : 80);
        EXPECT_EQ(user.has_volume, c.applied);
    }
}

}  // namespace
