// Disc changes of a multi-disc game through the host's entry, and the check
// of a picked disc image.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "host/disc_select.h"
#include "modrt/runtime.h"
#include "host/regional.h"
#include "media/cdrom/cdrom.h"
#include "media/disc/check.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Small ISO9660 discs made with genisoimage, each booting its own serial.
struct DiscFolder {
    fs::path dir;
    DiscFolder() {
        static int n = 0;
        dir = fs::temp_directory_path() / ("qv_discmedia_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~DiscFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An .iso whose SYSTEM.CNF boots `boot` (a serial-shaped name or not).
    fs::path iso(const std::string &name, const std::string &boot, const std::string &extra = "") {
        fs::path tree = dir / (name + "_tree");
        fs::create_directories(tree);
        std::ofstream(tree / "SYSTEM.CNF") << "BOOT = cdrom:\\" << boot << ";1\r\n";
        std::ofstream(tree / "FILE.TXT") << name << extra;
        fs::path out = dir / (name + ".iso");
        std::string o = out.string(), t = tree.string();
        char *argv[] = {const_cast<char *>("/usr/bin/genisoimage"), const_cast<char *>("-quiet"),
                        const_cast<char *>("-o"), o.data(), t.data(), nullptr};
        pid_t pid = 0;
        int status = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << o;
        return out;
    }
};

bool have_genisoimage() { return fs::exists("/usr/bin/genisoimage"); }

struct Changed {
    int calls = 0, disc = 0;
    std::string path;
};

void record_change(void *context, int disc, const char *path) {
    Changed *c = static_cast<Changed *>(context);
    c->calls++;
    c->disc = disc;
    c->path = path ? path : "";
}

struct Media : ::testing::Test {
    DiscFolder folder;
    void SetUp() override {
        core_services_reset_defaults();
        cdrom_install_services();
        cpu_timing_reset();
        irq_reset();
    }
    void TearDown() override {
        host_media_set_disc_callback(nullptr, nullptr);
        host_media_setup({}, {}, {});
        cdrom_init(nullptr);
        host_required_toc_fingerprints().clear();
        host_required_disc_digests().clear();
        host_disc_expectations() = HostDiscExpectations{};
        disc_set_lookup_tables({}, {}, {});
        host_regional.catalog.clear();
    }
};

}  // namespace

TEST_F(Media, SelectAnswersItsResultCodesAndLogsEveryRequest) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01"), d2 = folder.iso("two", "SLUS_000.02");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1, d2}, d1, {});
    Changed changed;
    host_media_set_disc_callback(record_change, &changed);
    ASSERT_EQ(host_media_disc_count(), 2);
    ASSERT_EQ(host_media_current_disc(), 1);
    uint64_t logged0 = 0;
    cdrom_tray_log_view(&logged0);
    struct Step {
        int index, origin, result, current, changes;
    } steps[] = {
        {3, kMediaDebugSelect, 2, 1, 0},   // beyond the roster
        {-1, kMediaMenu, 2, 1, 0},         // negative
        {0, kMediaHotkeyReinsert, 0, 1, 0},  // re-insert the mounted disc
        {2, kMediaDebugSelect, 0, 2, 1},   // a real change calls back once
        {2, kMediaMenu, 0, 2, 1},          // the same disc again: no call
        {1, kMediaAuto, 0, 1, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(host_media_select_disc(s.index, s.origin), s.result);
        EXPECT_EQ(host_media_current_disc(), s.current);
        EXPECT_EQ(changed.calls, s.changes);
    }
    EXPECT_EQ(changed.disc, 1);
    EXPECT_EQ(changed.path, d1.string());
    uint64_t total = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&total);
    ASSERT_EQ(total - logged0, std::size(steps));
    const CdromTrayEvent &first = log[logged0 % kCdromTrayLogSize];
    EXPECT_EQ(first.requested, 3);
    EXPECT_EQ(first.result, 2u);
    EXPECT_STREQ(host_media_origin_name(int(first.origin)), "debug_select");
    const CdromTrayEvent &change = log[(logged0 + 3) % kCdromTrayLogSize];
    EXPECT_EQ(change.from, 1);
    EXPECT_EQ(change.to, 2);
    EXPECT_STREQ(host_media_result_name(int(change.result)), "ok");
    EXPECT_STREQ(host_media_result_name(4), "open_failed");
    EXPECT_STREQ(host_media_origin_name(9), "unknown");
}

// A copy of a disc chosen from elsewhere is that disc of the game: its boot
// serial names its slot, which then mounts the copy (also when the game's
// own image has gone, by the serial game.toml lists for it); a disc of no
// listed serial is no disc of the game.
TEST_F(Media, ACopyOfADiscIsThatDiscOfTheGame) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01"), d2 = folder.iso("two", "SLUS_000.02");
    fs::create_directories(folder.dir / "elsewhere");
    const fs::path copy2 = folder.dir / "elsewhere" / "my disc b.iso", copy1 = folder.dir / "elsewhere" / "a.iso";
    fs::copy_file(d2, copy2);
    fs::copy_file(d1, copy1);
    cdrom_init(copy2.string().c_str());
    host_media_setup({d1, d2}, copy2, {});
    EXPECT_EQ(host_media_current_disc(), 2);
    EXPECT_EQ(std::string(host_media_disc_path(2)), copy2.string());
    EXPECT_EQ(std::string(host_media_disc_path(1)), d1.string());
    // Disc 1 goes in and the copy of disc 2 comes back.
    EXPECT_EQ(host_media_select_disc(1, kMediaMenu), 0);
    EXPECT_EQ(host_media_select_disc(2, kMediaMenu), 0);
    EXPECT_EQ(host_media_current_disc(), 2);

    // The game's disc 1 image has gone: game.toml's serial for it counts.
    fs::remove(d1);
    host_disc_serial_map()["ONE"] = "SLUS-00001";
    cdrom_init(copy1.string().c_str());
    host_media_setup({d1, d2}, copy1, {});
    EXPECT_EQ(host_media_current_disc(), 1);
    EXPECT_EQ(std::string(host_media_disc_path(1)), copy1.string());
    host_disc_serial_map().clear();

    const fs::path other = folder.iso("other", "SLES_123.45");
    cdrom_init(other.string().c_str());
    host_media_setup({d1, d2}, other, {});
    EXPECT_EQ(host_media_current_disc(), 0);
}

TEST_F(Media, ASingleDiscGameRefusesChangesButReinserts) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1}, d1, {});
    EXPECT_EQ(host_media_disc_count(), 0);
    EXPECT_EQ(host_media_disc_path(1), nullptr);
    EXPECT_EQ(host_media_select_disc(1, kMediaMenu), 1);
    EXPECT_EQ(host_media_select_disc(0, kMediaDebugReinsert), 0);
    EXPECT_FALSE(cdrom_disc_ready()) << "the lid is open after a re-insert";
}

TEST_F(Media, AModsDiscRequestIsCarriedOutOncePerRequestedDisc) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01"), d2 = folder.iso("two", "SLUS_000.02"),
             d3 = folder.iso("three", "SLUS_000.03");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1, d2, d3}, d1, {});
    host_media_auto_reset();
    uint64_t logged0 = 0;
    cdrom_tray_log_view(&logged0);
    // One frame each: what the mod asks, the answer, the disc afterwards.
    struct Frame {
        int disc, requested, answer, current;
    } frames[] = {
        {2, 0, -1, 1},  // a number without the request flag
        {0, 1, -1, 1},  // the flag without a disc
        {1, 1, -1, 1},  // the disc that is already in
        {2, 1, 0, 2},   // the change
        {2, 1, -1, 2},  // asked again every frame: nothing more
        {2, 1, -1, 2},
        {3, 1, 0, 3},   // another disc: another change
        {9, 1, 2, 3},   // beyond the roster: refused once
        {9, 1, -1, 3},
    };
    int changes = 0;
    for (const Frame &f : frames) {
        SCOPED_TRACE(testing::Message() << "disc " << f.disc << " requested " << f.requested);
        const int r = host_media_auto_select(f.disc, f.requested);
        EXPECT_EQ(r, f.answer);
        EXPECT_EQ(host_media_current_disc(), f.current);
        if (r >= 0) changes++;
    }
    uint64_t total = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&total);
    ASSERT_EQ(total - logged0, uint64_t(changes)) << "only what was carried out is logged";
    for (uint64_t i = logged0; i < total; i++)
        EXPECT_STREQ(host_media_origin_name(int(log[i % kCdromTrayLogSize].origin)), "auto");
    // A new boot forgets what was handled.
    host_media_auto_reset();
    EXPECT_EQ(host_media_auto_select(9, 1), 2);
    EXPECT_EQ(host_media_auto_select(9, 1), -1);
}

TEST_F(Media, ASingleDiscGameAnswersAModsRequestOnceWithoutAChange) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1}, d1, {});
    host_media_auto_reset();
    uint64_t logged0 = 0;
    cdrom_tray_log_view(&logged0);
    ASSERT_TRUE(cdrom_disc_ready());
    EXPECT_EQ(host_media_auto_select(1, 1), 1) << "no roster";
    EXPECT_EQ(host_media_auto_select(1, 1), -1);
    EXPECT_TRUE(cdrom_disc_ready()) << "the drive was not touched";
    uint64_t total = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&total);
    ASSERT_EQ(total - logged0, 1u);
    EXPECT_EQ(log[logged0 % kCdromTrayLogSize].result, 1u);
    EXPECT_EQ(log[logged0 % kCdromTrayLogSize].origin, uint32_t(kMediaAuto));
}

TEST_F(Media, AnUnopenableDiscIsReportedAndKeepsTheMountedDisc) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01");
    cdrom_init(d1.string().c_str());
    const fs::path gone = folder.dir / "gone.iso";
    host_media_setup({d1, gone}, d1, {});
    Changed changed;
    host_media_set_disc_callback(record_change, &changed);
    const DiscImage *before = cdrom_disc_image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_media_select_disc(2, kMediaMenu), 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host_media_current_disc(), 1);
    EXPECT_EQ(cdrom_disc_image(), before);
    EXPECT_TRUE(cdrom_disc_ready());
    EXPECT_EQ(changed.calls, 0);
    EXPECT_NE(err.find("quorvanix: disc 2 could not be inserted (" + gone.string() +
                       "): nothing exists at \"gone.iso\"; disc 1 stays in the drive\n"),
              std::string::npos)
        << err;
    uint64_t total = 0;
    const CdromTrayEvent *log = cdrom_tray_log_view(&total);
    ASSERT_GT(total, 0u);
    const CdromTrayEvent &e = log[(total - 1) % kCdromTrayLogSize];
    EXPECT_EQ(e.from, 1);
    EXPECT_EQ(e.to, 1);
    EXPECT_EQ(e.result, 4u);
}

TEST_F(Media, AChangeIsRememberedInTheSettingsFile) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01"), d2 = folder.iso("two", "SLUS_000.02");
    fs::path settings = folder.dir / "settings.toml";
    std::ofstream(settings) << "[video]\nfov_scale = 1.5\n";
    cdrom_init(d1.string().c_str());
    host_media_set_disc_callback(nullptr, nullptr);
    host_media_setup({d1, d2}, d1, settings);
    ASSERT_EQ(host_media_select_disc(2, kMediaMenu), 0);
    std::string text = read_text(settings);
    EXPECT_NE(text.find("selected = 2"), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"two.iso\""), std::string::npos) << "kept relative to the settings file: " << text;
    EXPECT_NE(text.find("fov_scale"), std::string::npos) << "other settings stay: " << text;
}

// A mod asks which disc is in: the number and the image follow a change, a
// failed change leaves them, and a single-disc game answers none.
TEST_F(Media, AModSeesTheDiscInTheDriveBeforeAndAfterAChange) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01"), d2 = folder.iso("two", "SLUS_000.02");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1, d2}, d1, {});
    EXPECT_EQ(mod_current_disc(), 1);
    EXPECT_EQ(std::string(mod_current_disc_path()), d1.string());
    ASSERT_EQ(host_media_select_disc(2, kMediaMenu), 0);
    EXPECT_EQ(mod_current_disc(), 2);
    EXPECT_EQ(std::string(mod_current_disc_path()), d2.string());
    fs::remove(d1);
    ASSERT_EQ(host_media_select_disc(1, kMediaMenu), 4);
    EXPECT_EQ(mod_current_disc(), 2) << "a disc that cannot open is not the disc in the drive";
    host_media_setup({d2}, d2, {});
    EXPECT_EQ(mod_current_disc(), 0);
    EXPECT_STREQ(mod_current_disc_path(), "");
}

TEST_F(Media, SelectionCheckVerdicts) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path good = folder.iso("disc1", "SLUS_012.34");
    fs::path plain = folder.iso("plain", "PSX.EXE");
    DiscSelectionCheck c{};
    EXPECT_EQ(disc_identify_selected(nullptr, &c), 0);
    EXPECT_EQ(disc_identify_selected("", &c), 0);
    EXPECT_EQ(disc_identify_selected(good.string().c_str(), nullptr), 0);
    struct Case {
        const char *name;
        fs::path path;
        std::string game_id;
        std::vector<std::string> table_serials;  // for disc1 and disc2
        int verdict;
        const char *serial;
        int iso;
    } cases[] = {
        {"no expectation", good, "", {}, 1, "SLUS-01234", 1},
        {"the game's serial", good, "SLUS-01234", {}, 1, "SLUS-01234", 1},
        {"another game's disc", good, "SCES-99999", {}, 3, "SLUS-01234", 1},
        {"table without the stem expects nothing", good, "SCES-99999", {"", "SCES-00002"}, 1, "SLUS-01234", 1},
        {"table entry that does not match", good, "", {"SCES-00001"}, 3, "SLUS-01234", 1},
        {"no boot serial: the expected one is named", plain, "SCES-99999", {}, 3, "SCES-99999", 1},
        {"missing image", folder.dir / "none.iso", "", {}, 3, "", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        host_disc_expectations() = HostDiscExpectations{k.game_id, false, 0};
        disc_set_lookup_tables({folder.dir / "disc1.cue", folder.dir / "disc2.cue"}, k.table_serials, {});
        std::memset(&c, 0x5A, sizeof c);
        ASSERT_EQ(disc_identify_selected(k.path.string().c_str(), &c), 1);
        EXPECT_EQ(c.verdict, k.verdict);
        EXPECT_STREQ(c.serial, k.serial);
        EXPECT_EQ(c.iso_found, k.iso);
        EXPECT_EQ(c.handoff, 0);
        EXPECT_EQ(c.netplay_ok, 1);
        EXPECT_EQ(c.tracks, 0);
        EXPECT_STREQ(c.toc_fingerprint, "") << "the record is cleared first";
    }
    // A disc the layout verification refuses is not usable, with its reason.
    host_disc_expectations() = HostDiscExpectations{};
    disc_set_lookup_tables({}, {}, {});
    host_required_toc_fingerprints() = {std::string(64, '0')};
    ASSERT_EQ(disc_identify_selected(good.string().c_str(), &c), 1);
    EXPECT_EQ(c.verdict, 3);
    EXPECT_EQ(c.netplay_ok, 0);
    EXPECT_GT(std::strlen(c.netplay_message), 0u);
    EXPECT_LT(std::strlen(c.netplay_message), sizeof c.netplay_message);
}

TEST_F(Media, RegionalProfileMatchesByDigestAndBackend) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path disc = folder.iso("eu", "SLES_000.07");
    uint8_t digest[32];
    ASSERT_EQ(host_sha256_file(disc, digest), 0);
    char hex[65];
    host_sha256_hex(digest, hex);
    const int64_t size = int64_t(fs::file_size(disc));
    fs::path backend = folder.dir / "backend";
    std::ofstream(backend) << "x";
    EXPECT_EQ(disc_match_regional_profile(disc, false), nullptr) << "an empty catalog matches nothing";
    host_regional.catalog = {
        {"SLES-00007", std::string(64, 'a'), size, backend},     // same serial and size, other digest
        {"SLES-00007", hex, size, folder.dir / "missing-exe"},   // right digest, no backend
        {"SLES-00007", hex, size, backend},
        {"SLES-00007", hex, size + 1, backend},
    };
    const HostRegionalProfile *p = disc_match_regional_profile(disc, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &host_regional.catalog[1]);
    p = disc_match_regional_profile(disc, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &host_regional.catalog[2]) << "a missing backend moves the search on";
    host_regional.catalog = {{"SLUS-00007", hex, size, backend}};
    EXPECT_EQ(disc_match_regional_profile(disc, false), nullptr) << "serial differs";
}

// ---- the in-game menu's host table and the host's disc Game menu ----

#include "host/media_menu.h"
#include "host/menu_host.h"
#include "host/launcher_host.h"
#include "launcher/launcher_types.h"
#include "host/quick_settings.h"
#include "ui/overlay_menu.h"

namespace {

struct GameMenu : Media {
    void TearDown() override {
        host_media_menu_reset();
        host_menu_reset();
        Media::TearDown();
    }
    // Two discs in the roster, disc 1 mounted, the menu built.
    bool two_discs() {
        if (!have_genisoimage()) return false;
        d1 = folder.iso("one", "SLUS_000.01");
        d2 = folder.iso("two", "SLUS_000.02");
        cdrom_init(d1.string().c_str());
        host_media_setup({d1, d2}, d1, {});
        host_media_menu_build();
        return true;
    }
    fs::path d1, d2;
};

}  // namespace

TEST_F(GameMenu, TheHostTableRecordsRequestsForTheFrameBoundary) {
    host_menu_api *api = host_menu_table();
    ASSERT_EQ(api->version, 2);
    struct Action {
        int asked, taken;
    } actions[] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}, {-1, 1}};
    for (const Action &a : actions) {
        EXPECT_EQ(api->request_action(a.asked), 0);
        EXPECT_EQ(host_menu_take_action_request(), a.taken) << a.asked;
        EXPECT_EQ(host_menu_take_action_request(), 0);
    }
    // A single-disc game: every disc choice is refused, and there is no menu.
    host_media_setup({}, {}, {});
    host_media_menu_build();
    EXPECT_EQ(api->disc_count(), 0);
    EXPECT_EQ(api->current_disc(), 0);
    EXPECT_EQ(api->select_disc(0), -1);
    EXPECT_EQ(api->select_disc(1), -1);
    EXPECT_FALSE(host_media_open_game_menu());
    EXPECT_EQ(api->set_pause_request(1), 1);
    EXPECT_TRUE(host_menu_pause_requested());
    EXPECT_EQ(api->request_input_reload(), 0);
    EXPECT_EQ(api->request_input_reload(), 1);
    EXPECT_EQ(host_menu_take_input_reload(), 1);
    EXPECT_EQ(host_menu_take_input_reload(), 0);
}

// The menu's host description starts from the console's profile, as the
// launcher's does, then names this game's files and what the menu offers.
TEST_F(GameMenu, TheHostDescriptionCarriesThePlayStationProfile) {
    host_menu_api *api = host_menu_table();
    LauncherHostConfig d{};
    api->describe_host(&d);
    EXPECT_STREQ(d.platform_name, "PLAYSTATION");
    EXPECT_STREQ(d.platform_key, "psx");
    EXPECT_STREQ(d.media_word, "Disc");
    EXPECT_EQ(d.pad_type_offered, 1u);
    EXPECT_EQ(d.offers_window_size, 1u);
    EXPECT_EQ(d.offers_renderer_choice, 1u);
    EXPECT_EQ(d.offers_vsync, 1u);
    EXPECT_EQ(d.player_count, 1);
    ASSERT_EQ(d.renderer_count, 2);
    EXPECT_STREQ(d.renderer_names[0], "Software");
    EXPECT_STREQ(d.renderer_names[1], "OpenGL");
    EXPECT_STREQ(d.renderer_names[2], "Vulkan");
    // The profile table: three names of this console, any letter case.
    for (const char *name : {"psx", "PS1", "PlayStation"}) {
        LauncherHostConfig p{};
        EXPECT_EQ(host_platform_profile(name, &p), 1) << name;
        EXPECT_STREQ(p.platform_name, "PLAYSTATION") << name;
    }
    LauncherHostConfig other{};
    other.media_word = "Cartridge";
    EXPECT_EQ(host_platform_profile("n64", &other), 0);
    EXPECT_STREQ(other.media_word, "Cartridge");
    EXPECT_EQ(other.platform_name, nullptr);
}

TEST_F(GameMenu, ModOptionsOfTheMenuWaitInOrderForTheFrameBoundary) {
    host_menu_api *api = host_menu_table();
    HostMenuPending pending;
    LauncherSettings import{};
    host_menu_take_pending(&pending, &import);
    // Nulls are refused; without a running plugin nothing is taken live.
    EXPECT_EQ(api->set_mod_option(nullptr, "fx", "1", "1"), 0);
    EXPECT_EQ(api->set_mod_option("demo.p", nullptr, "1", "1"), 0);
    EXPECT_EQ(api->set_mod_option("demo.p", "fx/level", "3", "3"), 0);
    EXPECT_EQ(api->set_mod_option("demo.p", "fx", nullptr, "true"), 0);
    host_menu_take_pending(&pending, &import);
    ASSERT_EQ(pending.mod_options.size(), 2u);
    EXPECT_EQ(pending.mod_options[0].key, "fx/level");
    EXPECT_EQ(pending.mod_options[0].value, "3");
    EXPECT_EQ(pending.mod_options[1].key, "fx");
    EXPECT_EQ(pending.mod_options[1].value, "");
    EXPECT_EQ(pending.mod_options[1].text, "true");
    HostMenuPending again;
    host_menu_take_pending(&again, &import);
    EXPECT_TRUE(again.mod_options.empty());
}

TEST_F(GameMenu, DiscRequestsOfTheMenuAreCheckedAndQueued) {
    if (!two_discs()) GTEST_SKIP() << "genisoimage not installed";
    host_menu_api *api = host_menu_table();
    EXPECT_EQ(api->disc_count(), 2);
    EXPECT_EQ(api->current_disc(), 1);
    EXPECT_EQ(std::string(api->disc_path(2)), d2.string());
    EXPECT_EQ(api->disc_path(3), nullptr);
    EXPECT_EQ(api->select_disc(3), -1);
    EXPECT_EQ(api->select_disc(2), 0);
    EXPECT_EQ(host_menu_take_disc_request(), 2);
    EXPECT_EQ(host_menu_take_disc_request(), 0);
    // Selecting disc 3 of 2 at the drive changes nothing.
    EXPECT_EQ(host_media_select_disc(3, kMediaMenu), 2);
    EXPECT_EQ(host_media_current_disc(), 1);
}

TEST_F(GameMenu, QuickSettingsRequestsAnswerTheirRestartBits) {
    host_quick_settings_reset();
    host_menu_sync_state();
    host_menu_api *api = host_menu_table();
    HostQuickSettings live;
    api->get_quick_settings(&live);
    EXPECT_EQ(api->apply_quick_settings(&live), 0u);  // identical: nothing to do
    HostQuickSettings other = live;
    other.renderer = live.renderer == 1 ? 0 : 1;
    EXPECT_EQ(api->apply_quick_settings(&other) & 0x1u, 0x1u);
    other = live;
    other.render_thread = !live.render_thread;
    EXPECT_EQ(api->apply_quick_settings(&other), 0x4u);
    other = live;
    other.vsync_mode = live.vsync_mode == 1 ? -1 : 1;
    EXPECT_EQ(api->apply_quick_settings(&other), 0u);  // VSync changes live
    HostMenuPending pending;
    LauncherSettings import{};
    host_menu_take_pending(&pending, &import);
    ASSERT_TRUE(pending.has_quick);
    EXPECT_EQ(pending.quick.vsync_mode, other.vsync_mode);  // the last request replaces the others
    HostMenuPending again;
    host_menu_take_pending(&again, &import);
    EXPECT_FALSE(again.has_quick);
    EXPECT_EQ(api->apply_quick_settings(nullptr), 0u);
    host_quick_settings_reset();
}

// The mouse on the disc menu's picture: a click on "Disc" opens it, on
// "Selected disc" steps through the discs (after the last, the first), on
// "Insert disc and resume" inserts; the wheel moves the focus; a click
// between the lines does nothing.
TEST_F(GameMenu, ClicksAndTheWheelDriveTheDiscMenu) {
    if (!two_discs()) GTEST_SKIP() << "genisoimage not installed";
    EXPECT_EQ(host_media_menu_click(300, 85), 0) << "closed";
    ASSERT_TRUE(host_media_open_game_menu());
    EXPECT_EQ(host_media_menu_click(300, 300), 0);  // below the two sections
    EXPECT_TRUE(host_game_menu_open());
    EXPECT_EQ(host_media_menu_click(300, 85), 1);  // "Disc"
    EXPECT_EQ(host_media_menu_selection(), 1);
    EXPECT_EQ(host_media_menu_click(300, 85), 1);  // "Selected disc": 2
    EXPECT_EQ(host_media_menu_selection(), 2);
    EXPECT_STREQ(host_media_menu_notice(), "Saved");
    EXPECT_EQ(host_media_menu_click(300, 85), 1);  // after the last, the first
    EXPECT_EQ(host_media_menu_selection(), 1);
    host_media_menu_wheel(-1);  // down to "Insert disc and resume"
    host_media_menu_wheel(1);   // and up again
    EXPECT_EQ(host_media_menu_click(300, 85), 1);
    EXPECT_EQ(host_media_menu_selection(), 2);
    host_media_menu_wheel(-1);
    host_media_menu_input(OVERLAY_INPUT_ACCEPT, 0);  // the wheel's row: the insert
    EXPECT_FALSE(host_game_menu_open());
    EXPECT_EQ(host_media_current_disc(), 2);
    ASSERT_TRUE(host_media_open_game_menu());
    EXPECT_EQ(host_media_menu_click(300, 85), 1);
    EXPECT_EQ(host_media_menu_click(300, 85), 1);  // disc 1
    EXPECT_EQ(host_media_menu_click(300, 115), 1);  // "Insert disc and resume"
    EXPECT_FALSE(host_game_menu_open());
    EXPECT_EQ(host_media_current_disc(), 1);
}

TEST_F(GameMenu, TheDiscMenuSelectsInsertsAndTellsWhyItCannot) {
    if (!two_discs()) GTEST_SKIP() << "genisoimage not installed";
    EXPECT_FALSE(host_game_menu_open());
    EXPECT_EQ(host_media_menu_select(2), 0);  // closed: refused
    EXPECT_EQ(host_media_menu_insert(), 0);
    ASSERT_TRUE(host_media_open_game_menu());
    EXPECT_TRUE(host_game_menu_open());
    EXPECT_STREQ(host_media_menu_caption(), "Mounted: Disc 1");
    EXPECT_EQ(host_media_menu_selection(), 1);
    EXPECT_EQ(host_media_menu_select(3), 0);
    EXPECT_EQ(host_media_menu_select(0), 0);
    EXPECT_EQ(host_media_menu_select(2), 1);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_media_menu_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_NE(px[12 * 640 + 76], 0xFF10151Cu);  // the panel's frame over the fill
    // Insert: the drive gets disc 2 and the menu closes.
    EXPECT_EQ(host_media_menu_insert(), 1);
    EXPECT_FALSE(host_game_menu_open());
    EXPECT_EQ(host_media_current_disc(), 2);
    EXPECT_EQ(host_media_menu_image(&px, &w, &h), 0);
    // A disc image that has gone: the menu stays open and says why.
    fs::remove(d1);
    ASSERT_TRUE(host_media_open_game_menu());
    ASSERT_EQ(host_media_menu_select(1), 1);
    EXPECT_EQ(host_media_menu_insert(), 0);
    EXPECT_TRUE(host_game_menu_open());
    // The notice is kept whole (the menu wraps it).
    EXPECT_STREQ(host_media_menu_notice(), "Could not open that disc. Check its image files and try again.");
    EXPECT_STREQ(host_media_menu_caption(), "Mounted: Disc 2") << "disc 2 stays in the drive";
    EXPECT_EQ(host_media_current_disc(), 2);
    // Keys: back on the section list closes it; disabled, it neither opens
    // nor stays open.
    host_media_menu_input(OVERLAY_INPUT_BACK, 0);
    EXPECT_FALSE(host_game_menu_open());
    ASSERT_TRUE(host_media_open_game_menu());
    host_media_enable_game_menu(0);
    EXPECT_FALSE(host_game_menu_open());
    EXPECT_FALSE(host_media_open_game_menu());
    host_media_enable_game_menu(1);
    EXPECT_TRUE(host_media_open_game_menu());
}

// ---- disc-read timing spans ----

#include <chrono>
#include <thread>

#include "debug/host_rings.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"

namespace {
// A mod image that answers every sector, slowly.
const DiscModLayer kSlowLayer = {
    [] { return 0; },
    [](int) { return uint32_t(0); },
    [] { return uint32_t(0); },
    [](uint32_t lba) { return lba; },
    [](uint32_t, uint8_t *, size_t, uint32_t *) { return 0; },
    [](uint32_t, bool, uint8_t *buffer, size_t length) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::memset(buffer, 0, length);
        return true;
    },
    [](uint32_t, bool, uint8_t *, size_t) {},
};
}  // namespace

// A disc read of 50 µs or more lands in the debug server's span ring as
// "disc_read" with its LBA once start-up installed the hooks.
TEST(DiscSpans, SlowDiscReadsReachTheDebugServersSpanRing) {
    dbg_host_rings_allocate();
    const uint64_t before = dbg_host_span_total();
    host_disc_spans_install();
    disc_facade_set_mod_layer(&kSlowLayer);
    DiscImage image{};
    std::vector<uint8_t> sector(2352);
    EXPECT_TRUE(disc_read_raw(&image, 1234, sector.data(), sector.size()));
    EXPECT_TRUE(disc_read_user(&image, 77, sector.data(), 2048));
    disc_facade_set_mod_layer(nullptr);
    disc_facade_set_span_hooks(nullptr);
    ASSERT_EQ(dbg_host_span_total(), before + 2);
    DbgHostSpan span{};
    ASSERT_TRUE(dbg_host_span_get(before, &span));
    EXPECT_EQ(span.kind, kDbgSpanDiscRead);
    EXPECT_STREQ(dbg_host_span_kind_name(span.kind), "disc_read");
    EXPECT_EQ(span.value, 1234u);
    EXPECT_GE(span.duration_us, 300u);
    ASSERT_TRUE(dbg_host_span_get(before + 1, &span));
    EXPECT_EQ(span.value, 77u);
    dbg_host_rings_release();
}
