// Finding the disc image a run mounts (command line, settings, the
// remembered disc.cfg, a file prompt), checking that it is the disc the
// game expects, and verifying it against the accepted disc digests and
// table-of-contents fingerprints of game.toml.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct DiscImage;

// Accepted whole-disc SHA-256 digests and TOC fingerprints (lowercase hex);
// empty lists mean no requirement. Set once by start-up from game.toml.
std::vector<std::string> &host_required_disc_digests();
std::vector<std::string> &host_required_toc_fingerprints();

// Serials game.toml lists per disc file, keyed by the upper-cased file stem.
std::map<std::string, std::string> &host_disc_serial_map();

// What one look at a disc image found.
struct HostDiscReport {
    bool opened = false;         // the image could be opened and decoded
    bool header_found = false;   // ISO9660 primary volume descriptor present
    bool expected_given = false;
    bool expected_found = false; // the expected serial is in the early metadata
    std::string serial;          // from SYSTEM.CNF's BOOT line, e.g. "SLUS_012.34"
    std::string message;         // for the player; empty when nothing to say
    std::string layout_problem;  // a cue sheet's damaged track list (disc_cue_layout_problem)
};
HostDiscReport host_disc_check_image(const std::filesystem::path &image, const std::string &expected_serial);

// The digest of a disc check as the host uses it.
struct HostDiscCheck {
    bool opened = false;
    bool header_found = false;
    bool id_found = false;
    std::string message;
    std::string layout_problem;
};
HostDiscCheck host_disc_check_report(const std::filesystem::path &image, const std::string &game_id);

// The serial listed for this disc file's stem, else `fallback`.
std::string host_disc_name_from_path(const std::filesystem::path &image, const std::string &fallback);

// The disc's TOC fingerprint (media/disc/check.h).
std::string host_disc_toc_fingerprint(const DiscImage *image);
// The whole-image fingerprint: a CHD's decoded raw sectors, else the bytes
// of the data-track file; false with `error` when it cannot be read.
bool host_disc_image_fingerprint(const std::filesystem::path &image, std::string *digest, std::string *error);

bool host_verify_disc_layout(const std::filesystem::path &image, const std::vector<std::string> &digests,
                             std::string *message, const std::vector<std::string> &fingerprints);
bool host_check_disc_layout(const std::filesystem::path &image, std::string *message);

// The acceptance test of one candidate, with its messages.
bool host_disc_dialogs(const std::filesystem::path &image, const std::string &game_id);

// The disc image to mount, or empty. Sources in order: the --disc value
// (alone), the settings disc, the remembered disc.cfg, the game's own
// listed disc (`game_disc`, the bundled content), then a file prompt.
std::filesystem::path host_select_disc(const std::filesystem::path &settings_disc, const std::string &disc_arg,
                                       const std::string &game_id, const char *argv0,
                                       const std::filesystem::path &game_disc = {});
std::filesystem::path host_select_disc_in(const std::filesystem::path &settings_disc, const std::string &disc_arg,
                                          const std::string &game_id, const std::filesystem::path &exe_dir,
                                          const std::filesystem::path &game_disc = {});

// "(USA)", "(Europe)", "(Japan)" or empty.
std::string host_region_from_serial(const std::string &serial);

// ---- disc changes of a multi-disc game ----
// Who asked for a change (the tray log's origins).
enum HostMediaOrigin { kMediaMenu = 1, kMediaHotkeyReinsert = 2, kMediaDebugSelect = 3, kMediaDebugReinsert = 4,
                       kMediaDebugMenu = 5, kMediaAuto = 6 };

// Start-up: gives the drive the game's disc list (two or more discs) with
// the mounted one as current, and becomes the drive's disc-change entry.
// `settings_file` is where a change is remembered ([disc] selected/path).
// Slow disc reads (50 µs or more) show in the debug server's span ring as
// "disc_read" with their LBA.
void host_disc_spans_install();
void host_media_setup(const std::vector<std::filesystem::path> &discs, const std::filesystem::path &mounted,
                      const std::filesystem::path &settings_file);
// Index 0 re-inserts the mounted disc, 1..count switches to that disc.
// Results: 0 ok, 1 single-disc game, 2 out of range, 3 netplay, 4 the image
// could not be opened. Every call is logged in the drive's tray log.
int host_media_select_disc(int index, int origin);
// A mod's disc request (`requested` non-zero while it asks for `disc`):
// carried out once per requested disc, with origin "auto". -1 when there is
// nothing to do (no request, asked before, or that disc is already in),
// else the result of the change (1 for a single-disc game, without one).
int host_media_auto_select(int disc, int requested);
// Forgets the last request; once per boot, before the guest runs.
void host_media_auto_reset();
int host_media_disc_count();    // 0 for a single-disc game
int host_media_current_disc();
const char *host_media_disc_path(int index);  // null for a single disc or a bad index
const char *host_media_origin_name(int origin);
const char *host_media_result_name(int result);
// Called after a switch to a different disc with (context, disc, path).
using HostDiscChangedFn = void (*)(void *context, int disc, const char *path);
void host_media_set_disc_callback(HostDiscChangedFn fn, void *context);

// ---- the check of a picked disc image (the launcher's disc-check entry) ----
struct HostRegionalProfile;

// What the check found, in fixed-size fields (texts cut and NUL-terminated).
struct DiscSelectionCheck {
    char serial[16];
    char region[8];       // "NTSC-U", "PAL", "NTSC-J" or empty
    int32_t iso_found;
    int32_t verdict;      // 1 usable, 2 usable with a warning, 3 not usable
    int32_t tracks;       // left 0 by the check
    char toc_fingerprint[65];
    int32_t netplay_ok;
    char netplay_message[160];
    int32_t handoff;      // the disc belongs to another regional executable
};

// The game's own expectations the check uses; set by start-up.
struct HostDiscExpectations {
    std::string game_id;   // the serial a disc is expected to carry
    bool has_crc = false;  // game.toml names a disc CRC
    uint32_t crc = 0;
};
HostDiscExpectations &host_disc_expectations();

// 1 when `out` was filled; 0 for a null or empty path or a null record.
int disc_identify_selected(const char *path, DiscSelectionCheck *out);
// The regional catalog's profile whose serial, payload size and SHA-256 the
// image matches (and, with `need_backend`, whose executable exists), or
// null. File-system errors other than a missing backend escape as
// std::filesystem::filesystem_error.
const HostRegionalProfile *disc_match_regional_profile(const std::filesystem::path &path, bool need_backend);
