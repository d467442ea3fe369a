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
#include "core/clock.h"
#include "core/irq.h"
#include "core/services.h"
#include "host/disc_select.h"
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

TEST_F(Media, AnUnopenableDiscIsReportedAndLeavesTheDriveEmpty) {
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage not installed";
    fs::path d1 = folder.iso("one", "SLUS_000.01");
    cdrom_init(d1.string().c_str());
    host_media_setup({d1, folder.dir / "gone.iso"}, d1, {});
    EXPECT_EQ(host_media_select_disc(2, kMediaMenu), 4);
    EXPECT_EQ(host_media_current_disc(), 0);
    EXPECT_EQ(cdrom_disc_image(), nullptr);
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
