// The mod runtime: one process-wide record of the mods of the running
// session (the package manager, the committed and the offered content
// plans, the identities of game, executable and disc, the per-sector
// indexes of the disc-side changes) and the operations that fill it.
// Main thread only (start-up, the launcher's thread before the game starts,
// then the emulation thread); the record has no lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modpkg/manager.h"
#include "modpkg/plan.h"

// Where the executable patches of the committed plan stand.
enum ModPatchState : uint8_t { MOD_PATCHES_PENDING = 0, MOD_PATCHES_APPLIED = 1, MOD_PATCHES_REJECTED = 2 };

// One texture-pack check's answer, kept until a resource path changes.
struct TexturePackCheckResult {
    bool ok = false;
    std::string message;
};

struct ModRuntime {
    PackageManager package_manager;
    ContentPlan committed_plan;
    ContentPlan offered_plan;
    std::map<uint32_t, std::vector<uint64_t>> raw_patch_index;
    std::map<uint32_t, std::vector<uint64_t>> user_patch_index;
    std::map<uint32_t, std::vector<uint64_t>> raw_overlay_index;
    std::map<uint32_t, std::vector<uint64_t>> user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_identity;
    std::string disc_identity;
    std::filesystem::path disc_path;
    std::filesystem::path derived_disc_path;
    uint32_t trigger_pc = 0;
    std::map<std::filesystem::path, std::string> state_file_snapshots;
    // Texture-pack checks by the resource's chosen path (UTF-8), "\n" and
    // its texture game id; emptied by every resource-path change.
    std::map<std::string, TexturePackCheckResult> texture_pack_checks;
    uint8_t mods_loaded = 0;
    uint8_t plan_committed = 0;
    uint8_t patch_state = MOD_PATCHES_PENDING;
    uint8_t disc_layer_active = 0;
    uint8_t disc_plan_rejected = 0;
    uint8_t own_view = 0;
    // Netplay: the session's content fingerprint (the host's, or this
    // machine's on a LAN), and the player's own selection kept while a
    // session changes it.
    std::string session_fingerprint;
    PkgSelections saved_selection;
    bool saved_selection_valid = false;
    // The last content check's failure, as (package to blame, why) pairs;
    // an empty package when no one package is to blame.
    std::vector<std::pair<std::string, std::string>> failure_blame;
    // state.toml could not be read at start-up: the run uses the default
    // selection and the launch does not write over the player's file.
    uint8_t state_file_unreadable = 0;
};

ModRuntime &mod_state();
// Back to a freshly constructed record (tests and start-up).
void mod_state_reset();

// Start-up: scans `mods_dir`, reads its state.toml, maps the legacy keys of
// the settings.toml beside it onto the built-in packages and fingerprints
// the game's executable. False (with the package manager's text) leaves the
// runtime unloaded; the game then runs without mods.
bool mod_startup_load(const std::filesystem::path &mods_dir, const std::string &game_id, uint32_t entry_pc,
                      const std::filesystem::path &exe_path, std::string *error);

// The launch's content check: a package whose selection fails it (an unmet
// dependency, a constraint, a derived disc, ...) is refused for this run
// and the check made again without it, until the rest passes. Each refused
// package is named with its reason on stderr; the player's saved selection
// is kept. When the failure blames no package, every package that is on is
// refused; when even that fails, the run goes on without mods. Returns
// whether a plan was committed, with the last failure's text in `error`.
// A disc that cannot be fingerprinted is no package's fault: the check
// ends at once (no refusals, mods kept), and the caller names the disc.
struct ModRefusal {
    std::string package_id;
    std::string reason;
};
bool mod_launch_content_check(const std::filesystem::path &image, std::vector<ModRefusal> *refused,
                              std::string *error = nullptr);
// The rest of the run without any mod: nothing loaded, no mods folder (a
// failed start-up or a launch check that could not commit).
void mod_run_without_mods();

// The disc now in the drive: the disc layer works only while it is the
// disc the plan was committed with.
void mod_disc_mounted(const std::filesystem::path &image);

// Which disc of a multi-disc game is in the drive, for mods: the host
// registers its two queries (the current disc number, 1-based, and that
// disc's image path) when the game has two or more discs, and clears them
// otherwise. Without queries a mod sees disc 0 and an empty path.
using ModCurrentDiscFn = int (*)();
using ModCurrentDiscPathFn = const char *(*)();
void mod_set_disc_queries(ModCurrentDiscFn current_disc, ModCurrentDiscPathFn current_disc_path);
int mod_current_disc();
const char *mod_current_disc_path();

// Empties every armed hook table (the game filters, per-address host
// callbacks and override requests stay); mod_hooks_forget also drops those
// (tests and start-up).
void mod_hooks_reset();
void mod_hooks_forget();
// The netplay clear's part: no per-address host callbacks, no override
// request marked armed.
void mod_hooks_netplay_clear();

// The content check before the game starts: identifies the disc, resolves
// the selection and commits the plan (saving state.toml when launching).
bool mod_content_check(const std::filesystem::path &image, std::string *error, bool launching);
bool mod_activate_features(ModRuntime &rt, ContentPlan plan, bool save_state, bool netplay_verify,
                           std::string *error);
bool mod_disc_identity(const std::filesystem::path &image, std::string *identity, std::string *error);
// The progress display of the checking thread: a hook answering false
// cancels the check ("Preparation canceled."); the fraction is -1 when not
// known. mod_set_progress_hook returns the hook it replaces.
using ModProgressHook = std::function<bool(float fraction, const std::string &message)>;
ModProgressHook mod_set_progress_hook(ModProgressHook hook);
bool mod_report_progress(float fraction, const std::string &message, std::string *error);
// Where media preparers put what they import: LOCALAPPDATA, else the
// system's temporary folder, joined with "quorvanix/imports".
std::filesystem::path mod_imports_dir();
// Runs the trusted media preparers of the enabled features (after
// fingerprinting `image` when check_disc is set and it is new).
bool mod_prepare_media(const std::filesystem::path &image, std::string *error, bool check_disc);
// Checks every texture-pack resource of one feature of a package (unless
// its "replacements" option is "false"): a cached answer serves unless
// `force`; false copies the first failing check's text into `error`.
bool mod_texture_pack_check(const PackageManifest &manifest, const std::string &feature, std::string *error,
                            bool force);
void mod_note_disc(const std::filesystem::path &image);
void mod_build_disc_index();
bool mod_state_file_snapshot(ModRuntime &rt, std::map<std::filesystem::path, std::string> &map);
std::filesystem::path &mod_derived_disc_path();

// The session's arm step (modrt/hooks.h): the committed plan's overrides,
// plugin activations and hook tables.
void mod_session_arm();

// The save-state scope of the session (empty: shared with the game without
// mods); false with the reason when it cannot be established.
bool mod_savestate_scope(std::string *scope, std::string *error);
// The text hashed into the scope while immediate groups are fixed.
std::string mod_fixed_immediates_text(const std::string &scope);

// Guarded executable patches.
int mod_plan_apply(uint32_t pc);
void mod_plan_reapply();
void mod_patch_write(const ModPatch &patch);

// Puts the runtime's entries into the machine core's service table.
void modrt_install_services();
