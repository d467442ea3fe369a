// Looking at a disc image without mounting it: does it open, does it hold
// an ISO9660 volume, which game (boot serial) and region is it, is it the
// disc the configuration expects, and does its table of contents meet the
// netplay rules. Also the two identities of a disc: the TOC fingerprint (its
// track layout) and the whole-image fingerprint (its content). Nothing
// here prints or throws; every finding lands in the report.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/disc/image.h"
#include "media/disc/resolve.h"

// Whether a disc can start its program the way the console's shell does:
// a readable ISO9660 volume, the program SYSTEM.CNF's BOOT line names (or
// PSX.EXE without one) on it, and a PS-X EXE header the BIOS accepts (its
// code and entry point in the 2 MiB of user RAM above the kernel's 64 KiB,
// the whole code in the file).
enum class DiscBootVerdict { unchecked, ok, no_data_disc, no_boot_file, exe_does_not_run };

struct DiscCheckReport {
    bool opened = false;
    bool iso_found = false;
    std::string volume_id;
    std::string boot_serial;  // e.g. SLES-07316
    std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_matched = false;
    bool crc_done = false;
    uint32_t crc32 = 0;
    bool crc_compare = false;
    bool crc_matched = false;
    bool is_cue = false;
    bool fell_back = false;
    bool cue_found = false;
    bool toc_readable = false;
    int32_t tracks = 0;
    uint32_t leadout = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
    DiscBootVerdict boot = DiscBootVerdict::unchecked;
    std::string boot_file;    // the program the shell starts, as SYSTEM.CNF names it
    std::string boot_detail;  // what stops it, for the player (empty when it boots)
};

// The boot check of an open image (null: the image could not be read),
// filling the report's boot members. disc_inspect_toc runs it.
void disc_check_boot(DiscCheckReport &report, const DiscImage *image);
// "no PlayStation data disc", "no boot file", "the executable does not run",
// or empty for a disc that boots and an unchecked one.
const char *disc_boot_verdict_text(DiscBootVerdict verdict);

// SYSTEM.CNF as the console's shell reads it: the value of its BOOT line
// up to the first blank ("cdrom:\\SLUS_012.34;1"), the last BOOT line
// winning; empty without one.
std::string disc_boot_line(const uint8_t *bytes, size_t size);
// The file on the volume a shell path names ("cdrom:\\DIR\\A.EXE;1" ->
// "DIR\\A.EXE", "cdrom0:" too); empty when it is not a CD-ROM path.
std::string disc_boot_volume_path(const std::string &boot);
// Its last component without folders or version ("A.EXE"); empty when it
// is not a CD-ROM path.
std::string disc_boot_file_name(const std::string &boot);
// Whether sector 16 holds an ISO9660 primary volume descriptor.
bool disc_has_iso_volume(const DiscImage *image);
// SYSTEM.CNF's first `limit` bytes; false (text empty) when the volume has none.
bool disc_read_system_cnf(const DiscImage *image, size_t limit, std::string *text);

// The first look at a disc: it opens, it holds an ISO9660 volume, the
// file its BOOT line names, and whether the expected serial occurs in the
// early metadata (the volume descriptor and SYSTEM.CNF, compared on letters
// and digits only, so "SLUS_012.34" finds "slus-01234").
struct DiscHeaderReport {
    bool opened = false;
    bool iso_volume = false;
    bool expected_found = false;
    std::string boot_name;  // e.g. "SLUS_012.34"
    std::string error;      // why it did not open, when the image says
};
DiscHeaderReport disc_check_header(const std::filesystem::path &path, const std::string &expected_serial);

// What is wrong with a cue sheet's track list that the lenient open passes
// over: no track at all, a track type that is neither AUDIO nor MODE1/MODE2,
// or a track whose INDEX lies past the end of its file. Empty for a sound
// sheet and for a path that is not a cue sheet. Start-up warns with it; a
// disc change refuses the disc.
std::string disc_cue_layout_problem(const std::filesystem::path &path);

struct NetplayDiscRequirements {
    bool require_cue = false;
    int32_t required_tracks = 0;  // 0 = any
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty = any
};

DiscCheckReport &disc_check_image(DiscCheckReport &report, const std::filesystem::path &path,
                                  const std::string &expected_serial, uint32_t expected_crc, bool crc_compare,
                                  bool crc_compute, const NetplayDiscRequirements *requirements);
void disc_inspect_toc(DiscCheckReport &report, const DiscImageInfo &info);
void disc_check_netplay_toc(DiscCheckReport &report, const NetplayDiscRequirements &req);

// The text the TOC fingerprint hashes, and its SHA-256 as 64 lowercase digits.
std::string disc_toc_fingerprint_text(const DiscImage &image);
std::string disc_toc_fingerprint(const DiscImage &image);
// Content identity: a CHD by its decoded raw sectors, anything else by the
// bytes of its data-track file. False (text empty) with `error` when the
// image cannot be read.
bool disc_image_fingerprint(const std::filesystem::path &path, std::string &text, std::string *error);

std::string disc_serial_normalize(const std::string &text);
std::string disc_serial_from_boot_text(const uint8_t *bytes, size_t size);
std::string disc_region_from_serial(const std::string &serial);
bool disc_bytes_contain(const uint8_t *bytes, size_t size, const std::string &text);
bool disc_path_is_chd(const std::filesystem::path &path);
// The serial match rule: the expected serial, or its file-name form
// (SLES-07316 -> SLES_073.16), occurs in `early`, or equals `boot_serial`.
bool disc_serial_matches(const std::string &expected, const uint8_t *early, size_t size,
                         const std::string &boot_serial);

// ---- per-disc values of the game configuration ----
// Keyed by the upper-cased stem of each `discs` entry: the serial listed at
// the same position, and the [netplay] disc fingerprint at the same
// position. Empty values are not stored. Set once by start-up.
void disc_set_lookup_tables(const std::vector<std::filesystem::path> &discs, const std::vector<std::string> &serials,
                            const std::vector<std::string> &fingerprints);
// The [netplay] rules every disc shares.
void disc_set_netplay_base(const NetplayDiscRequirements &base);
// The upper-cased stem (file name without its last extension) tables use.
std::string disc_lookup_key(const std::filesystem::path &path);
// With no serial table, `fallback` (the game's own serial); otherwise the
// entry for the path's stem, or empty when the table has none.
std::string disc_expected_serial_for_path(const std::filesystem::path &path, const std::string &fallback);
// The shared rules, with the fingerprint listed for this disc when there is one.
NetplayDiscRequirements disc_netplay_requirements(const std::filesystem::path &path);
// The file that would actually be mounted for `path`.
std::filesystem::path disc_resolved_image_path(const std::filesystem::path &path);
