// The package manager: the mods folder, the catalog of package versions a
// scan found there, and the player's selection that state.toml keeps.
// A plain value without a lock; its callers never use it from two threads
// at once (start-up on the main thread, then the mod service's worker).
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "modpkg/manifest.h"

// The defaulted comparison covers all four members, so two selections that differ only in
// explicit_set count as different even when both are switched off.
struct FeatureSelection {
    bool enabled = false;
    bool explicit_set = false;  // "explicit" in the state file's terms
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
    bool operator==(const FeatureSelection &) const = default;
};

// A default-constructed selection is switched off, names no version and holds no values. Option
// values sit on two levels, those of the package here and those of one feature inside its
// FeatureSelection, so a change to one map leaves the other as it was.
struct PackageSelection {
    bool enabled = false;
    std::string version;  // empty: the highest installed version
    std::map<std::string, std::string> values;
    std::map<std::string, FeatureSelection> features;
    bool operator==(const PackageSelection &) const = default;
};

using PkgSelections = std::map<std::string, PackageSelection>;
using PkgCatalog = std::map<std::string, std::map<std::string, PackageManifest>>;
using PkgResourceKey = std::tuple<std::string, std::string, std::string>;

// std::map keeps an element at its address until that element is erased. A pointer to a manifest
// in the catalog therefore survives the insertion of other versions, but dangles once its own
// version is erased or the catalog is cleared.
struct PackageManager {
    // The tuple key compares its three strings from left to right, so entries that share the first
    // string lie next to each other and can be walked as one range.
    std::map<PkgResourceKey, std::filesystem::path> generated_defaults;
    std::filesystem::path mods_dir;
    // A list, so more than one problem can be kept, apart from the single error string that the
    // scan functions take.
    std::vector<std::string> scan_errors;
    // The inner map sorts version texts bytewise, so "1.10.0" comes before "1.9.0". The last inner
    // key is therefore not necessarily the highest version; use pkg_version_compare for that
    // question.
    PkgCatalog catalog;
    PkgSelections selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, std::filesystem::path> sources;
    // Packages refused for this run (id -> why): the resolver leaves them
    // out as if they were switched off, while `selections` (and state.toml)
    // keep the player's choice. Never saved.
    std::map<std::string, std::string> refused;
};

// --- Catalog and store --------------------------------------------------------

PackageManager *pkg_manager_init(PackageManager *manager, const std::filesystem::path &mods_dir);
std::filesystem::path pkg_manager_bundled_dir(const PackageManager &manager);
std::filesystem::path pkg_manager_installed_dir(const PackageManager &manager);
bool pkg_manager_scan(PackageManager &manager, std::string *error);
bool pkg_scan_source(PackageManager &manager, const std::filesystem::path &root, PackageSource source,
                     std::string *error);
void pkg_catalog_migrate(PackageManager &manager);
// The selection is an argument and not read from a manager, so a lookup can be made for a choice
// that is not stored anywhere yet.
const PackageManifest *pkg_catalog_find(const PkgCatalog &catalog, const std::string &package_id,
                                        const PackageSelection &selection);
const PackageManifest *pkg_manager_selected_manifest(const PackageManager &manager, const std::string &package_id);
std::vector<std::string> pkg_manager_inactive_selections(const PackageManager &manager);
// The replacement is taken by value: a caller that still needs its own map must pass a copy and
// not move it in. The returned map is a separate value that belongs to the caller.
PkgSelections pkg_manager_swap_selections(PackageManager &manager, PkgSelections replacement);

// --- Installed-state file -------------------------------------------------------

bool pkg_state_load(PackageManager &manager, const std::filesystem::path &mods_dir, std::string *error);
bool pkg_state_save(const PackageManager &manager, std::string *error);
// The text pkg_state_save writes (the whole file).
std::string pkg_state_text(const PackageManager &manager);

// --- Feature, option and resource queries ----------------------------------------

const FeatureSelection *pkg_find_feature_selection(const PackageManifest &m, const PackageSelection &selection,
                                                   const std::string &feature_id);
// Takes the feature record itself, which has to come from the same manifest `m`; the variant by id
// below serves callers that hold only the id.
bool pkg_feature_effective(const PackageManifest &m, const PackageSelection &selection, const PackageFeature &feature);
bool pkg_any_feature_enabled(const PackageManifest &m, const PackageSelection &selection);
bool pkg_feature_effective_by_id(const PackageManifest &m, const PackageSelection &selection,
                                 const std::string &feature_id);
// The result is text whatever the type of the option. A caller that needs a number has to convert
// it, for example "12" with pkg_parse_int_text.
std::string pkg_option_value_in(const PackageManifest &m, const PackageSelection &selection,
                                const std::string &feature_id, const std::string &option_id);
// The parts of the test are the patch's when_integer members. The manifest reader fills them only
// together with has_when_integer, so without that flag they hold nothing but defaults.
bool pkg_when_integer_holds(const PackageManifest &m, const PackageSelection &selection, const PackagePatch &patch);
// The condition may name a feature of another package, which is why this takes a map of manifests
// and all selections. The manifest reader checks only the form of those ids, not that such a
// package or feature exists.
bool pkg_when_feature_holds(const PackageOverlay &overlay, const std::map<std::string, const PackageManifest *> &enabled,
                            const PkgSelections &selections);
// Gets no manager and so cannot reach generated_defaults; a caller that wants such a path
// considered has to hand it in as `fallback`.
std::filesystem::path pkg_resource_path_in(const PackageManifest &m, const PackageSelection &selection,
                                           const std::string &feature_id, const std::string &resource_id,
                                           const std::filesystem::path &fallback);
// Needs the manifest because a resource keeps its default as package-relative text, unlike overlay
// files and derived-disc patches, which the manifest reader has already joined to the package
// directory.
std::filesystem::path pkg_resource_default_path(const PackageManifest &m, const PackageResource &resource);

// The result has two values only, so it cannot tell a feature that is off from an id that is not
// known.
bool pkg_manager_feature_enabled(const PackageManager &manager, const std::string &package_id,
                                 const std::string &feature_id);
bool pkg_manager_feature_required(const PackageManager &manager, const std::string &package_id,
                                  const PackageFeature &feature);
std::string pkg_manager_option_value(const PackageManager &manager, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_id);
// A resource can carry conditions on option values, so being declared in the manifest does not yet
// mean that it applies.
bool pkg_manager_resource_applies(const PackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, const std::string &resource_id);
std::filesystem::path pkg_manager_generated_default(const PackageManager &manager, const std::string &package_id,
                                                    const std::string &feature_id, const std::string &resource_id);
std::filesystem::path pkg_manager_resource_path(const PackageManager &manager, const std::string &package_id,
                                                const std::string &feature_id, const std::string &resource_id);

// --- Selection operations (each refusal is a message; none saves except the
// quick toggle) -----------------------------------------------------------------

const PackageFeature *pkg_manager_find_feature(const PackageManager &manager, const std::string &package_id,
                                               const std::string &feature_id);
bool pkg_manager_quick_state(const PackageManager &manager, const std::string &package_id,
                             const PackageFeature &feature);
// As with the other setters except the quick toggle, the change stays in memory until
// pkg_state_save is called, so a caller can make several changes and save once.
bool pkg_manager_select_version(PackageManager &manager, const std::string &package_id, const std::string &version,
                                std::string *error);
bool pkg_manager_set_package_enabled(PackageManager &manager, const std::string &package_id, bool enabled,
                                     std::string *error);
bool pkg_manager_set_package_option(PackageManager &manager, const std::string &package_id,
                                    const std::string &option_id, const std::string &value, std::string *error);
bool pkg_manager_set_feature_enabled(PackageManager &manager, const std::string &package_id,
                                     const std::string &feature_id, bool enabled, std::string *error);
bool pkg_manager_set_feature_option(PackageManager &manager, const std::string &package_id,
                                    const std::string &feature_id, const std::string &option_id,
                                    const std::string &value, std::string *error);
bool pkg_manager_set_resource_path(PackageManager &manager, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id,
                                   const std::filesystem::path &path, std::string *error);
bool pkg_manager_set_generated_default(PackageManager &manager, const std::string &package_id,
                                       const std::string &feature_id, const std::string &resource_id,
                                       const std::filesystem::path &relative, std::string *error);
// The exception among these operations, since it also saves. A failure can therefore come from
// writing the file as well as from a refused change.
bool pkg_manager_set_quick_toggle(PackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, bool on, std::string *error);
void pkg_manager_set_mods_dir(PackageManager &manager, const std::filesystem::path &mods_dir);

// --- Install and remove ---------------------------------------------------------

bool pkg_install(PackageManager &manager, const std::filesystem::path &archive, std::string *out_id,
                 std::string *out_version, std::string *error);
bool pkg_manager_remove_version(PackageManager &manager, const std::string &package_id, const std::string &version,
                                std::string *error);

// --- Legacy settings onto the built-in enhancement packages -------------------

bool pkg_builtin_enhancements(PackageManager &manager, const std::filesystem::path &settings_path,
                              std::string *error);

// Whether `path`, with every link resolved, lies inside `root` (also
// resolved); parts that do not exist yet are taken lexically.
bool pkg_path_within(const std::filesystem::path &root, const std::filesystem::path &path);
