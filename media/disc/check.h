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
