// Choosing the BIOS image a run boots and making its backend active: the
// command line or settings, the remembered bios.cfg, the bundled image of
// the project's own BIOS, or a file prompt; loosely written names are
// matched to files of the BIOS folder; an image is identified by its size
// and CRC-32 against the registered backends.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct BiosBackend;

// The bundled BIOS image, relative to the executable's folder (looked up
// without regard to case).
extern const char host_bundled_bios_image_path[];

// Identity of the bundled image as the build produced it. A backend whose
// descriptor carries no CRC yet (generated code not present) is matched
// against this record instead. Zero when the build had no guest content.
struct HostBundledBiosIdentity {
    uint32_t crc32;
    uint32_t size;
};
extern HostBundledBiosIdentity &host_bundled_bios_identity;
// The record the build wrote (generated source); start-up copies it into
// host_bundled_bios_identity.
extern const HostBundledBiosIdentity host_bundled_bios_built;

// The bundled BIOS may be used when no other image is usable (game.toml
// [runtime] openbios); true by default.
extern bool &host_openbios_allowed;
// The usual file-name hint shown to the player (".BIN").
extern std::string &host_bios_name_hint;
// The game's display title for dialogs; the product name until game.toml
// names the game.
extern std::string &host_display_title;
// Puts the values above back to their first ones and forgets the last
// selection's folder (tests).
void host_bios_select_reset();

// The BIOS to load, or empty when none can be used. `bios_path` may be
// empty; `chosen` is true when it was named explicitly.
std::filesystem::path host_first_run_setup(const std::string &bios_path, const char *argv0, bool chosen);
std::filesystem::path host_first_run_setup_in(const std::string &bios_path, const std::filesystem::path &exe_dir,
                                              bool chosen);

// Identifies the image and activates its backend; false after telling the
// player why.
bool host_bios_prepare_dialogs(const std::filesystem::path &image);

// A BIOS name as written by the player or a configuration, turned into an
// existing file when possible; empty for an empty name.
std::filesystem::path host_bios_resolve_path(const std::string &name, const std::filesystem::path &exe_dir);
std::filesystem::path host_bios_find_by_name(const std::filesystem::path &path);
std::filesystem::path host_bios_search_dir(const std::string &key, const std::filesystem::path &dir);
std::string host_bios_name_key(const std::filesystem::path &path);
bool host_bios_name_matches(const std::filesystem::path &entry, const std::string &key);
std::string host_bios_accept_list();

// Reads the whole file; *crc and *size describe it (0 when unreadable; size
// is reported even when the read fails). Returns the first registered
// backend with that ROM size and CRC-32, or null.
const BiosBackend *host_bios_image_backend(const std::filesystem::path &path, uint32_t *crc, uint64_t *size);
