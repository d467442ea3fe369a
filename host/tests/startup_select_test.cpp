// BIOS and disc selection at start-up: which image is chosen from which
// source, what the player is told, and when nothing can be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "host/bios_select.h"
#include "base/crc32.h"
#include "host/disc_select.h"
#include "base/globals.h"
#include "host/text_guard.h"
#include "media/disc/image.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        static int n = 0;
        path = fs::temp_directory_path() / ("qv_select_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> rom_image(uint8_t seed) {
    std::vector<uint8_t> rom(0x80000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 31 + seed);
    return rom;
}

// ---- BIOS ----

class BiosSelect : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<uint8_t> rom = rom_image(7);
    fs::path bundled = dir.path / "bios" / "QUORVANIX.BIN";  // the fixed name is matched without case

    void SetUp() override {
        bios_backend_registry_reset();
        bios_backend_register_builtin();
        host_bios_select_reset();
        host_bundled_bios_identity = {host_crc32(rom.data(), rom.size()), uint32_t(rom.size())};
        host_headless = true;
    }
    void TearDown() override {
        host_headless = false;
        host_bios_select_reset();
        bios_backend_registry_reset();
    }
    fs::path select(const std::string &name, bool chosen, std::string *err) {
        testing::internal::CaptureStderr();
        fs::path p = host_first_run_setup_in(name, dir.path, chosen);
        *err = testing::internal::GetCapturedStderr();
        return p;
    }
};

TEST_F(BiosSelect, BundledImageIsChosenAndActivated) {
    write_bytes(bundled, rom);
    std::string err;
    fs::path p = select("", false, &err);
    EXPECT_EQ(fs::canonical(p), fs::canonical(bundled));
    EXPECT_EQ(bios_active_backend, bios_backend_find_openbios());
    EXPECT_EQ(err, "");
}

TEST_F(BiosSelect, MissingOrAlteredBundledImageIsReportedAndGivesNothing) {
    std::string err;
    EXPECT_TRUE(select("", false, &err).empty());
    EXPECT_NE(err.find("Bundled BIOS Missing: This build ships its own BIOS (QUORVANIX-BIOS), but the bundled image "
                       "is missing or does not match.\n\nExpected next to the executable:\nbios/quorvanix.bin"),
              std::string::npos)
        << err;
    std::vector<uint8_t> altered = rom;
    altered[0x1234] ^= 1;
    write_bytes(bundled, altered);
    EXPECT_TRUE(select("", false, &err).empty());
    EXPECT_NE(err.find("Bundled BIOS Missing: "), std::string::npos) << err;
    // A build without a recorded identity cannot vouch for any image.
    write_bytes(bundled, rom);
    host_bundled_bios_identity = {0, 0};
    EXPECT_TRUE(select("", false, &err).empty());
}

// A named BIOS that only the bundled one can stand in for is reported, not
// dropped silently: missing, a folder, a FIFO, or not an image of this build.
TEST_F(BiosSelect, ExplicitImageThatCannotRunIsReportedBeforeTheBundledBiosRuns) {
    write_bytes(bundled, rom);
    write_bytes(dir.path / "retail.bin", rom_image(99));
    write_bytes(dir.path / "random.bin", std::vector<uint8_t>(1000, 0x5A));
    fs::create_directories(dir.path / "folder.bin");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.bin").c_str(), 0600), 0);
    struct Case {
        const char *name;
        const char *words;
    } cases[] = {
        {"retail.bin", "BIOS Mismatch: That BIOS (524288 bytes"},
        {"random.bin", "BIOS Mismatch: That BIOS (1000 bytes"},
        {"missing.bin", "BIOS Not Found: The BIOS named for this run cannot be used: "},
        {"folder.bin", "is a directory, not a file\n\nThe bundled BIOS is used instead."},
        {"pipe.bin", "is a pipe (FIFO), not a regular file"},
    };
    ::alarm(60);  // a blocking open of the FIFO would end the test here
    for (const Case &c : cases) {
        std::string err;
        fs::path p = select((dir.path / c.name).string(), true, &err);
        EXPECT_EQ(fs::canonical(p), fs::canonical(bundled)) << c.name;
        EXPECT_NE(err.find(c.words), std::string::npos) << c.name << ": " << err;
    }
    ::alarm(0);
    // The bundled image named explicitly runs without a word.
    std::string err;
    EXPECT_EQ(fs::canonical(select(bundled.string(), true, &err)), fs::canonical(bundled));
    EXPECT_EQ(err, "");
}

TEST_F(BiosSelect, WithoutTheBundledFallbackAForeignImageIsAMismatch) {
    host_openbios_allowed = false;
    write_bytes(bundled, rom);
    std::vector<uint8_t> other = rom_image(99);
    write_bytes(dir.path / "retail.bin", other);
    std::string err;
    EXPECT_TRUE(select((dir.path / "retail.bin").string(), true, &err).empty());
    char expect[160];
    std::snprintf(expect, sizeof expect, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 %08X) is not an image",
                  host_crc32(other.data(), other.size()));
    EXPECT_NE(err.find(expect), std::string::npos) << err;
    EXPECT_NE(err.find("This build accepts: (this build ships its own BIOS)"), std::string::npos) << err;

    write_bytes(dir.path / "empty.bin", {});
    EXPECT_TRUE(select((dir.path / "empty.bin").string(), true, &err).empty());
    EXPECT_NE(err.find("That BIOS (0 bytes, CRC32 00000000)"), std::string::npos) << err;
}

// A backend translated from a retail image and registered with the build
// runs that image when it is named, and the accepted list names it.
TEST_F(BiosSelect, ARegisteredRetailBackendRunsItsImageAndIsListed) {
    write_bytes(bundled, rom);
    const std::vector<uint8_t> retail = rom_image(99);
    write_bytes(dir.path / "retail.bin", retail);
    BiosModuleDescriptor d{};
    d.size = uint32_t(retail.size());
    d.crc32 = host_crc32(retail.data(), retail.size());
    d.image_id = "SCPH-TEST";
    BiosBackend user{};
    user.descriptor = &d;
    ASSERT_EQ(bios_backend_register(&user), 1);
    EXPECT_EQ(host_bios_accept_list(), "SCPH-TEST (512 KB)");
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(host_bios_image_backend(dir.path / "retail.bin", &crc, &size), &user);
    EXPECT_EQ(crc, d.crc32);
    EXPECT_EQ(size, retail.size());
    EXPECT_EQ(host_bios_image_backend(bundled, &crc, &size), bios_backend_find_openbios());
    std::string err;
    fs::path p = select((dir.path / "retail.bin").string(), true, &err);
    EXPECT_EQ(fs::canonical(p), fs::canonical(dir.path / "retail.bin"));
    EXPECT_EQ(bios_active_backend, &user);
    EXPECT_EQ(err, "");
    // A different image of the same size is still a mismatch, and the
    // message lists what the build accepts.
    write_bytes(dir.path / "other.bin", rom_image(50));
    p = select((dir.path / "other.bin").string(), true, &err);
    EXPECT_EQ(fs::canonical(p), fs::canonical(bundled));
    EXPECT_NE(err.find("This build accepts: SCPH-TEST (512 KB)\n"), std::string::npos) << err;
    bios_backend_registry_reset();
}

TEST_F(BiosSelect, WithoutTheBundledFallbackTheRememberedPickIsUsedElseThePromptIsRefused) {
    host_openbios_allowed = false;
    write_bytes(bundled, rom);
    std::string err;
    // No bios.cfg: the notice, then a prompt a headless run refuses.
    EXPECT_TRUE(select("", false, &err).empty());
    EXPECT_NE(err.find("requires a PlayStation BIOS"), std::string::npos) << err;
    EXPECT_NE(err.find("--bios"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.path / "bios.cfg"));
    // bios.cfg naming a file that is gone counts as no candidate.
    std::ofstream(dir.path / "bios.cfg") << "bios/gone.bin\n";
    EXPECT_TRUE(select("", false, &err).empty());
    EXPECT_NE(err.find("--bios"), std::string::npos) << err;
    // bios.cfg naming a usable image is taken without a prompt.
    std::ofstream(dir.path / "bios.cfg") << "bios/QUORVANIX.BIN\n";
    fs::path p = select("", false, &err);
    EXPECT_EQ(fs::canonical(p), fs::canonical(bundled));
    EXPECT_EQ(err, "");
}

// The selection's reset puts the bundled-image identity, the fallback
// permission and the dialog texts back to their first values, so a game's
// title or a refused fallback does not follow a test into the next.
TEST_F(BiosSelect, ResetForgetsTheRunsChoices) {
    host_openbios_allowed = false;
    host_bios_name_hint = ".ROM";
    host_display_title = "Some Game";
    host_bios_select_reset();
    EXPECT_EQ(host_bundled_bios_identity.crc32, 0u);
    EXPECT_EQ(host_bundled_bios_identity.size, 0u);
    EXPECT_TRUE(host_openbios_allowed);
    EXPECT_EQ(host_bios_name_hint, "");
    EXPECT_EQ(host_display_title, host_product_name);
}

TEST(BiosNames, KeysAndMatches) {
    struct Case {
        const char *entry;
        const char *key;
        bool matches;
    } cases[] = {
        {"SCPH1001.bin", "SCPH1001", true},      {"psx-scph1001.BIN", "SCPH1001", true},
        {"scph1001.rom", "SCPH1001", true},      {"SCPH1001.img", "SCPH1001", false},
        {"SCPH-1001.bin", "SCPH1001", false},    {"ends-.bin", "", false},
    };
    for (const Case &c : cases) EXPECT_EQ(host_bios_name_matches(c.entry, c.key), c.matches) << c.entry;
    EXPECT_EQ(host_bios_name_key("a/b/SCPH-1001.bin"), "1001");
    EXPECT_EQ(host_bios_name_key("psx-scph5501.bin"), "SCPH5501");
    EXPECT_EQ(host_bios_name_key("x-.bin"), "");
}

TEST(BiosNames, LooselyWrittenNameFindsTheFileBesideOrInBiosFolder) {
    TempDir dir;
    write_bytes(dir.path / "bios" / "psx-scph1001.BIN", {1, 2, 3});
    fs::path found = host_bios_find_by_name(dir.path / "SCPH1001.bin");
    EXPECT_EQ(found, dir.path / "bios" / "psx-scph1001.BIN");
    write_bytes(dir.path / "scph5501.rom", {1});
    EXPECT_EQ(host_bios_find_by_name(dir.path / "SCPH5501.bin"), dir.path / "scph5501.rom");
    // Nothing matching: the path comes back unchanged.
    EXPECT_EQ(host_bios_find_by_name(dir.path / "SCPH7001.bin"), dir.path / "SCPH7001.bin");
    // A bare name given elsewhere is found beside the executable.
    EXPECT_EQ(fs::canonical(host_bios_resolve_path("SCPH1001.bin", dir.path)),
              fs::canonical(dir.path / "bios" / "psx-scph1001.BIN"));
    EXPECT_TRUE(host_bios_resolve_path("", dir.path).empty());
}

// ---- discs ----

constexpr uint32_t kSectors = 24;

// A bare .iso of 2048-byte sectors: a primary volume descriptor at sector
// 16 whose volume id carries `volume`, and a pattern elsewhere.
fs::path write_iso(const fs::path &p, const std::string &volume, uint8_t type = 1, uint8_t version = 1,
                   uint8_t fill = 0) {
    std::vector<uint8_t> data(kSectors * 2048);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + fill);
    uint8_t *pvd = &data[16 * 2048];
    std::fill(pvd, pvd + 2048, 0);
    pvd[0] = type;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = version;
    std::memcpy(pvd + 40, volume.data(), std::min<size_t>(volume.size(), 32));
    write_bytes(p, data);
    return p;
}

class DiscSelect : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        host_headless = true;
        host_required_disc_digests().clear();
        host_required_toc_fingerprints().clear();
        host_disc_serial_map().clear();
    }
    void TearDown() override {
        host_headless = false;
        host_required_disc_digests().clear();
        host_required_toc_fingerprints().clear();
    }
    std::string fingerprint_of(const fs::path &p) {
        DiscImage image;
        EXPECT_TRUE(disc_image_open(&image, p));
        return host_disc_toc_fingerprint(&image);
    }
};

TEST_F(DiscSelect, LayoutVerificationOutcomes) {
    fs::path good = write_iso(dir.path / "good.iso", "GAME");
    std::string msg;
    // No requirement: passes without opening anything, even a missing file.
    EXPECT_TRUE(host_verify_disc_layout(dir.path / "missing.iso", {}, &msg, {}));

    const std::string fp = fingerprint_of(good);
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_TRUE(host_verify_disc_layout(good, {}, &msg, {fp}));
    EXPECT_FALSE(host_verify_disc_layout(good, {}, &msg, {std::string(64, '0')}));
    EXPECT_EQ(msg, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");

    const char *cannot = "Cannot verify the required original disc layout. Select the original supported disc image.";
    fs::path wrong_type = write_iso(dir.path / "t2.iso", "GAME", 2);
    EXPECT_FALSE(host_verify_disc_layout(wrong_type, {}, &msg, {fp}));
    EXPECT_EQ(msg, cannot);
    fs::path wrong_version = write_iso(dir.path / "v2.iso", "GAME", 1, 2);
    EXPECT_FALSE(host_verify_disc_layout(wrong_version, {}, &msg, {fp}));
    EXPECT_EQ(msg, cannot);
    EXPECT_FALSE(host_verify_disc_layout("", {}, &msg, {fp}));
    EXPECT_EQ(msg, cannot);

    // Same table of contents, changed data: the content check names the digest.
    std::string good_digest, changed_digest, error;
    ASSERT_TRUE(host_disc_image_fingerprint(good, &good_digest, &error)) << error;
    fs::path changed = write_iso(dir.path / "changed.iso", "GAME", 1, 1, 5);
    ASSERT_TRUE(host_disc_image_fingerprint(changed, &changed_digest, &error));
    EXPECT_NE(good_digest, changed_digest);
    EXPECT_TRUE(host_verify_disc_layout(good, {good_digest}, &msg, {fp}));
    EXPECT_FALSE(host_verify_disc_layout(changed, {good_digest}, &msg, {fp}));
    EXPECT_EQ(msg, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                       changed_digest);
    EXPECT_FALSE(host_verify_disc_layout(dir.path / "missing.iso", {good_digest}, &msg, {}));
    EXPECT_EQ(msg.rfind("Cannot verify the required original disc. ", 0), 0u) << msg;
}

TEST_F(DiscSelect, AcceptanceWarnsAboutAnotherGameAndRefusesWhatCannotOpen) {
    fs::path other = write_iso(dir.path / "other.iso", "SLUS_999.99");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_disc_dialogs(other, "SLUS-01234"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
                       "SLUS-01234 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image."),
              std::string::npos)
        << err;

    // The serial written with other separators still counts as found.
    fs::path right = write_iso(dir.path / "right.iso", "SLUS_012.34");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_disc_dialogs(right, "slus-01234"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(host_disc_dialogs(dir.path / "missing.iso", ""));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Disc Image Not Found: "), std::string::npos) << err;
    EXPECT_NE(err.find("Selected path:\n" + (dir.path / "missing.iso").string()), std::string::npos) << err;
}

TEST_F(DiscSelect, SourcesInOrder) {
    fs::path a = write_iso(dir.path / "a.iso", "A");
    fs::path b = write_iso(dir.path / "discs" / "b.iso", "B");
    fs::path listed = write_iso(dir.path / "listed.iso", "L");
    auto pick = [&](const fs::path &settings, const std::string &arg, const fs::path &game_disc = {}) {
        testing::internal::CaptureStderr();
        fs::path p = host_select_disc_in(settings, arg, "", dir.path, game_disc);
        testing::internal::GetCapturedStderr();
        return p.empty() ? p : fs::canonical(p);
    };
    // --disc alone decides, even when it fails.
    EXPECT_EQ(pick(b, a.string()), fs::canonical(a));
    EXPECT_TRUE(pick(b, (dir.path / "missing.iso").string()).empty());
    // A settings disc relative to the executable's folder.
    EXPECT_EQ(pick("discs/b.iso", ""), fs::canonical(b));
    // A missing settings disc falls through to disc.cfg, then the game's disc.
    std::ofstream(dir.path / "disc.cfg") << "a.iso\n";
    EXPECT_EQ(pick("gone.iso", ""), fs::canonical(a));
    fs::remove(dir.path / "disc.cfg");
    EXPECT_EQ(pick("gone.iso", "", listed), fs::canonical(listed));
    // Nothing at all: the prompt, which a headless run refuses; disc.cfg is
    // not written.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_select_disc_in({}, "", "", dir.path, {}).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--disc"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path / "disc.cfg"));
}

// Paths from files that the system cannot even look up (one name over 255
// bytes, a path over 4 KB): reported like an image that cannot be opened,
// and the next source tried; nothing thrown.
TEST_F(DiscSelect, PathsThatCannotBeLookedUpAreReportedNotThrown) {
    fs::path listed = write_iso(dir.path / "listed.iso", "L");
    const fs::path long_name = dir.path / std::string(300, 'n') / "x.cue";
    fs::path long_path = dir.path;
    for (int i = 0; i < 30; i++) long_path /= std::string(200, 'd');
    long_path /= "x.cue";
    for (const fs::path &bad : {long_name, long_path}) {
        testing::internal::CaptureStderr();
        fs::path p;
        EXPECT_NO_THROW(p = host_select_disc_in(bad, "", "", dir.path, listed));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.empty() ? p : fs::canonical(p), fs::canonical(listed));
        EXPECT_NE(err.find("Disc Image Not Found: The disc image could not be opened: " + bad.string() +
                           ": File name too long"),
                  std::string::npos)
            << err.substr(0, 300);

        // The game's own disc list the same way: then the (refused) prompt.
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(p = host_select_disc_in({}, "", "", dir.path, bad));
        err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(p.empty());
        EXPECT_NE(err.find("File name too long"), std::string::npos) << err.substr(0, 300);
    }
}

TEST(DiscRegion, FromSerial) {
    struct Case {
        const char *serial;
        const char *region;
    } cases[] = {{"slus_012.34", "(USA)"}, {"SCUS-94163", "(USA)"}, {"LSP12345", "(USA)"}, {"SLES_001.23", "(Europe)"},
                 {"SCES-0001", "(Europe)"}, {"SLPM_860.01", "(Japan)"}, {"SCPS", "(Japan)"}, {"SC", ""},
                 {"SCED-0001", ""}, {"", ""}};
    for (const Case &c : cases) EXPECT_EQ(host_region_from_serial(c.serial), c.region) << c.serial;
}

TEST(TextGuard, BootNameFromSystemCnf) {
    struct Case {
        const char *cnf;
        const char *name;
    } cases[] = {
        {"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n", "MAIN.EXE"},
        {"BOOT=cdrom:/DIR/START.EXE\n", "START.EXE"},
        {"BOOT = CDROM:\\Mixed.Exe;1", "Mixed.Exe"},
        {"BOOT = PSX.EXE\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(host_text_guard_boot_name(c.cnf), c.name) << c.cnf;
}

}  // namespace
