// Disc check report, TOC and whole-image fingerprints, serials and regions.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32.h"
#include "base/sha256.h"
#include "media/disc/check.h"
#include "media/tests/chd_fixtures.h"

using namespace fixture;

namespace {

// A bare .iso of `sectors` zero sectors, with a volume descriptor at 16
// when `pvd` is set.
fs::path zero_iso(const fs::path &p, uint32_t sectors, bool pvd) {
    std::vector<uint8_t> v(size_t(sectors) * 2048, 0);
    if (pvd) {
        uint8_t *d = v.data() + 16 * 2048;
        d[0] = 1;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        std::memset(d + 40, ' ', 32);
        std::memcpy(d + 40, "ZEROS  \t ", 9);
    }
    write_bytes(p, v);
    return p;
}

}  // namespace

TEST(DiscFingerprint, TocTextAndDigestOfAOneTrackDisc) {
    TempDir dir;
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, zero_iso(dir / "z.iso", 1000, false)));
    EXPECT_EQ(disc_toc_fingerprint_text(img), "quorvanix-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n");
    // SHA-256 of those 66 bytes, worked out apart from this code.
    EXPECT_EQ(disc_toc_fingerprint(img), "f69d1cf4b2d7461714f3f57db6082513737a91c6f9c5d075d3b9590de7ae22f5");
}

TEST(DiscFingerprint, MissingTrackNumbersWriteZeroLines) {
    DiscImage img;
    img.open = true;
    img.leadout = 500;
    DiscTrackEntry a, b;
    a.track = 1;
    b.track = 3;
    b.audio = 1;
    b.start = 300;
    b.pregap = 150;
    img.tracks = {a, b};
    EXPECT_EQ(disc_toc_fingerprint_text(img),
              "quorvanix-toc-v1\ntracks=2\nleadout=500\nt=1,a=0,start=0,pregap=0\nt=2,a=0,start=0,pregap=0\n");
    EXPECT_EQ(disc_toc_fingerprint(img), "c315a6a733167caf7ca5e12b655636a3e2ba8f8ca0c029d715f70076906fbc0b");
    img.open = false;
}

TEST(DiscFingerprint, WholeImageOfAnIsoIsItsFileDigest) {
    TempDir dir;
    fs::path iso = zero_iso(dir / "z.iso", 1000, false);
    std::string text, error;
    ASSERT_TRUE(disc_image_fingerprint(iso, text, &error)) << error;
    // SHA-256 of 2048000 zero bytes.
    EXPECT_EQ(text, "e09534d59390e996d03db62710722cd319f787613231ec0ab6b4d53b0837c94f");
    EXPECT_TRUE(disc_image_fingerprint("", text, &error));
    EXPECT_TRUE(text.empty());
}

TEST(DiscFingerprint, CueIsFingerprintedByItsDataFileAndMissingFilesFail) {
    TempDir dir;
    write_raw_track(dir / "data.bin", 0, 40, 2);
    write_raw_track(dir / "audio.bin", 0, 30, 0);
    write_text(dir / "game.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    std::string text, error;
    ASSERT_TRUE(disc_image_fingerprint(dir / "game.cue", text, &error)) << error;
    uint8_t d[32];
    ASSERT_EQ(host_sha256_file(dir / "data.bin", d), 0);
    char hexd[65];
    host_sha256_hex(d, hexd);
    EXPECT_EQ(text, hexd);
    // A sheet whose only file is missing (nothing to fall back to).
    TempDir lone;
    write_text(lone / "lone.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    EXPECT_FALSE(disc_image_fingerprint(lone / "lone.cue", text, &error));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(error.rfind("cannot fingerprint image: ", 0), 0u) << error;
    EXPECT_NE(error.find("gone.bin"), std::string::npos) << error;
}

TEST(DiscFingerprint, ChdByItsDecodedSectorsAndADamagedHunkFails) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(build_test_disc(dir.path, "Game", error)) << error;
    ASSERT_TRUE(chdman_create(dir / "Game.cue", dir / "Game.chd", "cdzl"));
    std::string from_chd, from_bin;
    ASSERT_TRUE(disc_image_fingerprint(dir / "Game.chd", from_chd, &error)) << error;
    ASSERT_TRUE(disc_image_fingerprint(dir / "Game.cue", from_bin, &error)) << error;
    // One file holds every track here, so both identities cover the same sectors.
    ASSERT_EQ(fs::file_size(dir / "Game.bin") % 2352, 0u);
    EXPECT_EQ(from_chd, from_bin);

    auto bytes = read_file(dir / "Game.chd");
    DiscChdImage *c = disc_chd_open(dir / "Game.chd", &error);
    ASSERT_NE(c, nullptr);
    uint64_t at = c->map[3].offset + c->map[3].length / 2;
    disc_chd_free(c);
    for (int i = 0; i < 16; i++) bytes[at + i] ^= 0xA5;
    write_bytes(dir / "Bad.chd", bytes);
    EXPECT_FALSE(disc_image_fingerprint(dir / "Bad.chd", from_chd, &error));
    EXPECT_TRUE(from_chd.empty());
    // The file and the image's own reason: which hunk is damaged, and how.
    const std::string bad_head =
        "cannot finish decoding image fingerprint: " + (dir / "Bad.chd").string() + ": hunk 3 of \"Bad.chd\" is damaged: ";
    EXPECT_EQ(error.compare(0, bad_head.size(), bad_head), 0) << error;
    EXPECT_GT(error.size(), bad_head.size()) << error;
    write_bytes(dir / "Cut.chd", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 50));
    EXPECT_FALSE(disc_image_fingerprint(dir / "Cut.chd", from_chd, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "Cut.chd").string() +
                         ": the CHD image \"Cut.chd\" cannot be used: the file is too short for a CHD header");
}

TEST(DiscSerial, NormaliseBootTextAndRegion) {
    const struct { const char *in, *out; } norm[] = {
        {"SLES_073.16;1", "SLES-07316"}, {"slus-01234", "SLUS-01234"}, {"SLES0731", ""},
        {"SL3S07316", ""}   ,              {"SLES_07A.16", ""},          {"SCUS_944.55XYZ", "SCUS-94455"},
    };
    for (const auto &c : norm) EXPECT_EQ(disc_serial_normalize(c.in), c.out) << c.in;

    const struct { const char *text, *serial; } boot[] = {
        {"BOOT = cdrom:\\SLES_073.16;1\r\n", "SLES-07316"},
        {"BOOT=cdrom:SLUS_012.34;1", "SLUS-01234"},
        {"BOOT = CDROM://DIR\\SCPS_100.01;1", "SCPS-10001"},
        {"BOOT = cdrom:\\SLES0731;1\nBOOT2 = cdrom:\\SLPM_861.23;1", "SLPM-86123"},
        {"BOOT = cdrom:\\SLES0731;1", ""},
        {"no boot line", ""},
    };
    for (const auto &c : boot)
        EXPECT_EQ(disc_serial_from_boot_text(reinterpret_cast<const uint8_t *>(c.text), std::strlen(c.text)),
                  c.serial)
            << c.text;

    // SYSTEM.CNF's BOOT line as the shell reads it, the path it names on
    // the volume and the file's name.
    const struct { const char *text, *line, *path, *name; } lines[] = {
        {"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n", "cdrom:\\MAIN.EXE;1", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT=cdrom:/DIR/START.EXE\n", "cdrom:/DIR/START.EXE", "DIR/START.EXE", "START.EXE"},
        {"boot\t=  CDROM0:\\Mixed.Exe;1 arg", "CDROM0:\\Mixed.Exe;1", "Mixed.Exe", "Mixed.Exe"},
        {"BOOT = PSX.EXE\n", "PSX.EXE", "", ""},
        {"BOOT = cdrom:\\A.EXE;1\nBOOT = cdrom:\\B.EXE;1\n", "cdrom:\\B.EXE;1", "B.EXE", "B.EXE"},
        {"BOOT2 = cdrom:\\A.EXE;1\nBOOTX\n", "", "", ""},
        {"BOOT = cdrom:", "cdrom:", "", ""},
        {"", "", "", ""},
    };
    for (const auto &c : lines) {
        const std::string line = disc_boot_line(reinterpret_cast<const uint8_t *>(c.text), std::strlen(c.text));
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(disc_boot_volume_path(line), c.path) << c.text;
        EXPECT_EQ(disc_boot_file_name(line), c.name) << c.text;
    }

    const struct { const char *serial, *region; } regions[] = {
        {"SCUS-94455", "NTSC-U"}, {"slus", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SLES-07316", "PAL"},
        {"SCED", "PAL"},          {"SLED-1", "PAL"},  {"SLPM", "NTSC-J"}, {"ESPM-1", "NTSC-J"},
        {"SCPM", "NTSC-J"},       {"SLU", ""},        {"ABCD-12345", ""}, {"", ""},
    };
    for (const auto &c : regions) EXPECT_EQ(disc_region_from_serial(c.serial), c.region) << c.serial;

    const uint8_t early[] = "xxSLES_073.16yy";
    EXPECT_TRUE(disc_serial_matches("sles-07316", early, sizeof(early) - 1, ""));
    EXPECT_FALSE(disc_serial_matches("SLES-07317", early, sizeof(early) - 1, ""));
    EXPECT_TRUE(disc_serial_matches("SLES-07317", early, sizeof(early) - 1, "SLES-07317"));
    EXPECT_FALSE(disc_serial_matches("", early, sizeof(early) - 1, ""));
    EXPECT_FALSE(disc_bytes_contain(early, 3, "SLES"));
    EXPECT_TRUE(disc_path_is_chd("a/B.CHD"));
    EXPECT_FALSE(disc_path_is_chd("a/b.chd.bin"));
}

TEST(DiscCheck, CueImageWithBootSerialRegionAndCrc) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(build_test_disc(dir.path, "Game", error, "SLES_073.16")) << error;
    DiscCheckReport r;
    disc_check_image(r, dir / "Game.cue", "sles-07316", 0, false, true, nullptr);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.iso_found);
    EXPECT_EQ(r.volume_id, "QVCHD");
    EXPECT_EQ(r.boot_serial, "SLES-07316");
    EXPECT_EQ(r.region, "PAL");
    EXPECT_TRUE(r.serial_expected);
    EXPECT_TRUE(r.serial_matched);
    EXPECT_TRUE(r.is_cue);
    EXPECT_TRUE(r.toc_readable);
    EXPECT_EQ(r.tracks, 3);
    EXPECT_TRUE(r.crc_done);
    auto bin = read_file(dir / "Game.bin");
    EXPECT_EQ(r.crc32, host_crc32(bin.data(), bin.size()));
    EXPECT_TRUE(r.netplay_ok);
    EXPECT_TRUE(r.error.empty()) << r.error;

    // The same disc as a CHD: same identity of its layout and serial.
    ASSERT_TRUE(chdman_create(dir / "Game.cue", dir / "Game.chd", "cdlz"));
    DiscCheckReport c;
    disc_check_image(c, dir / "Game.chd", "SLES-07316", r.crc32, true, true, nullptr);
    EXPECT_TRUE(c.opened);
    EXPECT_TRUE(c.iso_found);
    EXPECT_EQ(c.boot_serial, "SLES-07316");
    EXPECT_TRUE(c.serial_matched);
    EXPECT_EQ(c.toc_fingerprint, r.toc_fingerprint);
    EXPECT_EQ(c.leadout, r.leadout);
    EXPECT_TRUE(c.crc_done);
    EXPECT_TRUE(c.crc_matched);  // raw sectors of one-file disc = the file
}

TEST(DiscCheck, ProbesMissingDescriptorsAndFailures) {
    TempDir dir;
    DiscCheckReport r;
    // 2048-byte sectors: found by the probe at 32768; region from expectation.
    disc_check_image(r, zero_iso(dir / "a.iso", 40, true), "SCUS-94455", 0, false, false, nullptr);
    EXPECT_TRUE(r.iso_found);
    EXPECT_EQ(r.volume_id, "ZEROS");
    EXPECT_TRUE(r.boot_serial.empty());
    EXPECT_EQ(r.region, "NTSC-U");
    EXPECT_FALSE(r.serial_matched);
    EXPECT_FALSE(r.crc_done);
    // A small file holds no descriptor.
    write_bytes(dir / "small.iso", std::vector<uint8_t>(30000, 0));
    disc_check_image(r, dir / "small.iso", "", 0, false, false, nullptr);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.iso_found);
    EXPECT_EQ(r.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    // Nothing there.
    disc_check_image(r, dir / "none.bin", "", 0, false, false, nullptr);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.toc_readable);
    EXPECT_FALSE(r.netplay_ok);
    EXPECT_FALSE(r.error.empty());
    // A CHD that does not decode.
    write_bytes(dir / "bad.chd", std::vector<uint8_t>(300, 7));
    disc_check_image(r, dir / "bad.chd", "", 0, false, false, nullptr);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, "Could not open or decode the CHD disc image.");
    EXPECT_TRUE(r.netplay_ok);
}

TEST(DiscCheck, NetplayRulesFirstFailureWins) {
    DiscCheckReport base;
    base.toc_readable = true;
    base.is_cue = true;
    base.tracks = 2;
    base.leadout = 1000;
    base.toc_fingerprint = "abc";
    struct Case { NetplayDiscRequirements req; bool readable, fell_back; const char *message; };
    NetplayDiscRequirements any, cue, three, lead, fp;
    cue.require_cue = true;
    three.required_tracks = 3;
    lead.has_required_leadout = true;
    lead.required_leadout_lba = 999;
    fp.required_disc_fp = "abd";
    const Case cases[] = {
        {any, true, false, ""},
        {any, false, false, "Disc TOC could not be opened for netplay."},
        {cue, true, true, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {three, true, false, "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {lead, true, false, "Disc lead-out LBA 1000 != required 999."},
        {fp, true, false, "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto &c : cases) {
        DiscCheckReport r = base;
        r.toc_readable = c.readable;
        r.fell_back = c.fell_back;
        disc_check_netplay_toc(r, c.req);
        EXPECT_EQ(r.netplay_ok, std::string(c.message).empty());
        EXPECT_EQ(r.netplay_message, c.message);
    }
}

namespace {

// A PS-X EXE: the 2048-byte header with the entry point, load address and
// code size, then `code` bytes of code (fewer than t_size when asked).
std::vector<uint8_t> exe_file(uint32_t pc0, uint32_t t_addr, uint32_t t_size, uint32_t code) {
    std::vector<uint8_t> f(2048 + size_t(code), 0);
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, pc0);
    put(0x18, t_addr);
    put(0x1C, t_size);
    return f;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// What the boot check says of discs the console's shell can and cannot
// start, each as a plain .iso.
TEST(DiscBootCheck, VerdictPerDisc) {
    TempDir dir;
    const std::vector<uint8_t> good = exe_file(0x80010000u, 0x80010000u, 0x800, 0x800);
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n";
    struct Case {
        const char *name;
        std::vector<DiscFile> files;
        DiscBootVerdict verdict;
        const char *detail;  // a part of the detail text
    } cases[] = {
        {"boots", {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", good}}, DiscBootVerdict::ok, ""},
        {"psx_exe_without_cnf", {{"PSX.EXE", good}}, DiscBootVerdict::ok, ""},
        {"lower_case_boot_line",
         {{"SYSTEM.CNF", bytes_of("boot=cdrom:main.exe;1 arg\n")}, {"MAIN.EXE", good}},
         DiscBootVerdict::ok, ""},
        {"boot_file_missing", {{"SYSTEM.CNF", bytes_of(cnf)}}, DiscBootVerdict::no_boot_file,
         "SYSTEM.CNF names cdrom:\\MAIN.EXE;1, which is not on the disc"},
        {"nothing_to_boot", {{"A.TXT", bytes_of("hi")}}, DiscBootVerdict::no_boot_file,
         "neither SYSTEM.CNF nor PSX.EXE"},
        {"wild_pc0", {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", exe_file(0xDEADBEEFu, 0x80010000u, 0x800, 0x800)}},
         DiscBootVerdict::exe_does_not_run, "MAIN.EXE: its entry point 0xDEADBEEF"},
        {"zero_size", {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", exe_file(0x80010000u, 0x80010000u, 0, 0)}},
         DiscBootVerdict::exe_does_not_run, "MAIN.EXE: its code size is 0"},
        {"code_outside_ram",
         {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", exe_file(0x80010000u, 0x80008000u, 0x800, 0x800)}},
         DiscBootVerdict::exe_does_not_run, "does not fit in user RAM"},
        {"code_cut_short",
         {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", exe_file(0x80010000u, 0x80010000u, 0x4000, 0x800)}},
         DiscBootVerdict::exe_does_not_run, "holds 2048 bytes of code where its header says 16384"},
        {"no_magic", {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", std::vector<uint8_t>(4096, 0x41)}},
         DiscBootVerdict::exe_does_not_run, "not a PS-X EXE"},
        {"header_cut", {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", std::vector<uint8_t>(100, 0)}},
         DiscBootVerdict::exe_does_not_run, "shorter than a PS-X EXE header"},
        // A folder deeper than the host's reader follows: left to the console.
        {"deep_path", {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\A\\B\\MAIN.EXE;1\r\n")}},
         DiscBootVerdict::unchecked, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiscLayout layout;
        layout.volume_id = "BOOTCHECK";
        layout.files = c.files;
        std::vector<uint8_t> iso;
        std::string error;
        ASSERT_TRUE(disc_build_iso(layout, iso, error)) << error;
        const fs::path p = dir / (std::string(c.name) + ".iso");
        write_bytes(p, iso);
        DiscCheckReport r;
        disc_inspect_toc(r, disc_resolve_image(p));
        EXPECT_EQ(int(r.boot), int(c.verdict)) << r.boot_detail;
        EXPECT_NE(r.boot_detail.find(c.detail), std::string::npos) << r.boot_detail;
        if (c.verdict == DiscBootVerdict::ok) {
            EXPECT_TRUE(r.boot_detail.empty()) << r.boot_detail;
        }
    }
    // Not a data disc: a one-byte file, a volume descriptor damaged, garbage.
    DiscLayout layout;
    layout.volume_id = "BOOTCHECK";
    layout.files = {{"SYSTEM.CNF", bytes_of(cnf)}, {"MAIN.EXE", good}};
    std::vector<uint8_t> iso;
    std::string error;
    ASSERT_TRUE(disc_build_iso(layout, iso, error)) << error;
    std::vector<uint8_t> damaged = iso;
    damaged[16 * 2048 + 1] = 'X';  // "CD001" no more
    write_bytes(dir / "damaged.iso", damaged);
    write_bytes(dir / "one.bin", {0x42});
    write_bytes(dir / "junk.iso", std::vector<uint8_t>(40 * 2048, 0x5A));
    for (const char *name : {"damaged.iso", "one.bin", "junk.iso"}) {
        SCOPED_TRACE(name);
        DiscCheckReport r;
        disc_inspect_toc(r, disc_resolve_image(dir / name));
        EXPECT_EQ(int(r.boot), int(DiscBootVerdict::no_data_disc)) << r.boot_detail;
        EXPECT_FALSE(r.boot_detail.empty());
        EXPECT_STREQ(disc_boot_verdict_text(r.boot), "no PlayStation data disc");
    }
    // The whole check reports the same verdict.
    DiscCheckReport whole;
    disc_check_image(whole, dir / "wild_pc0.iso", "", 0, false, false, nullptr);
    EXPECT_EQ(int(whole.boot), int(DiscBootVerdict::exe_does_not_run));
    EXPECT_EQ(whole.boot_file, "cdrom:\\MAIN.EXE;1");
}
