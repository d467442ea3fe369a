// Derived disc images: a package's VCDIFF delta turns the player's disc
// image into a rebuilt one, made once by the external xdelta3 decoder into
// the mods folder's cache and checked by size and SHA-256; and the donor
// discs a package's resources are verified against.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "modpkg/plan.h"

struct ModRuntime;

// The decoder's time limit; past it the decoder's process group is ended.
constexpr int64_t kXdelta3TimeLimitMs = 600000;

// Builds (or finds in the cache) the plan's derived disc; `out` stays empty
// when the plan has none. A cached file is used only when its SHA-256 is the
// declared one (else it is built again); a disc built or cached that does
// not boot is refused with the reason and its cache file removed. The
// cache's own write failures read "<cache file> not saved: <step> (<system
// error>)".
bool mod_derived_disc_build(ModRuntime &rt, const ContentPlan &plan, std::filesystem::path *out, std::string *error);
// The largest derived disc: 100 minutes of raw 2352-byte sectors.
constexpr uint64_t kModDerivedDiscMaxBytes = 450000ull * 2352;

// Runs the decoder once with an argument vector and waits for it; it is
// ended when it runs past `time_limit_ms` or when `output` grows past
// `output_limit` bytes (0: no limit).
bool mod_xdelta3_run(const std::filesystem::path &decoder, const std::filesystem::path &source,
                     const std::filesystem::path &patch, const std::filesystem::path &output, std::string *error,
                     int64_t time_limit_ms = kXdelta3TimeLimitMs, int64_t output_limit = 0);
// The decoder: QUORVANIX_XDELTA3 when set and not empty, else "xdelta3"
// beside the executable, else the system's /usr/bin/xdelta3.
std::filesystem::path mod_xdelta3_path(const std::filesystem::path &exe_dir);
// The file holding the disc's data: a cue sheet's first FILE, else the image.
std::filesystem::path mod_disc_source_file(const std::filesystem::path &image, std::string *error);
bool mod_cached_file_matches(const std::filesystem::path &path, const PlanDerivedDisc &disc);
// Whether a derived image boots as the start-up disc check sees it (a
// volume descriptor, the boot file SYSTEM.CNF names, a PS-X EXE that runs);
// false with the reason.
bool mod_derived_disc_bootable(const std::filesystem::path &image, std::string *why);
// Removes the decoder's temporaries in the cache folder ("<id>.tmp.<pid>")
// whose writer is no longer running; the count removed.
int mod_derived_disc_sweep(const std::filesystem::path &cache);

// The package system's verifier of disc-format donors ("psx-mode2", the
// Mode 2 payloads of the data track; "psx-disc", its 2048-byte user data).
bool mod_verify_disc_donor(const std::filesystem::path &path, const std::string &format, uint64_t size,
                           const std::string &sha256, std::shared_ptr<const PkgBytes> *out, std::string *error);
