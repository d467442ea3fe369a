// Changing the player's selection: versions, package and feature switches,
// option values, resource files, generated defaults and quick toggles. Each
// operation checks its arguments against the selected manifest and leaves
// the selection as it was when it refuses.
#include <system_error>

#include "modpkg/manager.h"
#include "modpkg/rules.h"

namespace fs = std::filesystem;

// Setters look up package, feature, option and resource ids, refuse through one helper that fills
// the optional error text and returns false, and write into the PackageManager they all share.
// Feature switches and feature options are edited on a copy of the selection: requirements are
// settled on the copy first, then commit_checked tests the constraints and moves it into place.
// Quick toggles live in a separate map and are the one edit saved to disk here; the other setters
// change memory alone.
static bool refuse(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

const PackageFeature *pkg_manager_find_feature(const PackageManager &manager, const std::string &package_id,
                                               const std::string &feature_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    return m ? pkg_manifest_find_feature(*m, feature_id) : nullptr;
}

// A stored toggle under "package/feature" wins over the manifest. Without one, the default is read
// again from the selected manifest, so only the id of the passed feature matters, and an unknown
// feature counts as off.
bool pkg_manager_quick_state(const PackageManager &manager, const std::string &package_id,
                             const PackageFeature &feature) {
    auto it = manager.quick_mods.find(package_id + "/" + feature.id);
    if (it != manager.quick_mods.end()) return it->second;
    const PackageFeature *f = pkg_manager_find_feature(manager, package_id, feature.id);
    return f ? f->quick : false;
}

bool pkg_manager_select_version(PackageManager &manager, const std::string &package_id, const std::string &version,
                                std::string *error) {
    auto it = manager.catalog.find(package_id);
    if (it == manager.catalog.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
    // Only the version changes. The enabled flag, option values and feature choices made under the
    // previous version stay in the selection.
    manager.selections[package_id].version = version;
    return true;
}

bool pkg_manager_set_package_enabled(PackageManager &manager, const std::string &package_id, bool enabled,
                                     std::string *error) {
    if (!manager.catalog.count(package_id)) return refuse(error, "package is not installed");
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return refuse(error, "package/version is not installed");
    // Packages with explicit features keep an on/off state per feature, and pkg_state_text writes
    // the package-wide flag only for packages without them.
    if (pkg_manifest_has_explicit_features(*m)) return refuse(error, "feature-style packages must be enabled per feature");
    manager.selections[package_id].enabled = enabled;
    return true;
}

bool pkg_manager_set_package_option(PackageManager &manager, const std::string &package_id,
                                    const std::string &option_id, const std::string &value, std::string *error) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return refuse(error, "package/version is not installed");
    if (pkg_manifest_has_explicit_features(*m)) return refuse(error, "feature-style package options must name a feature");
    // Options of a package without explicit features are looked up under the feature id "legacy",
    // but their values go into the package's own values map and not into a feature entry.
    const PackageOption *o = pkg_manifest_find_option(*m, "legacy", option_id);
    if (!o) return refuse(error, "unknown package option");
    if (!pkg_validate_option_value(*o, value)) return refuse(error, "invalid option value");
    manager.selections[package_id].values[option_id] = value;
    return true;
}

// Commits `copy` when every constraint holds; otherwise names the failing one.
static bool commit_checked(PackageManager &manager, const std::string &package_id, const std::string &feature_id,
                           const PackageManifest &m, PackageSelection &copy, std::string *error) {
    const PackageConstraint *failed = nullptr;
    std::string message;
    if (!pkg_manifest_check_constraints(m, copy, &failed, &message)) {
        // The failing constraint may belong to another feature than the one being edited. Editing
        // "f" in package "p" can therefore be refused as "p/g: ..."; a constraint that names no
        // feature is reported under the edited id.
        std::string owner = failed && !failed->feature.empty() ? failed->feature : feature_id;
        return refuse(error, package_id + "/" + owner + ": " + message);
    }
    // The caller's copy is moved from here and must not be read after a successful commit.
    manager.selections[package_id] = std::move(copy);
    return true;
}

bool pkg_manager_set_feature_enabled(PackageManager &manager, const std::string &package_id,
                                     const std::string &feature_id, bool enabled, std::string *error) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    const PackageFeature *f = m ? pkg_manifest_find_feature(*m, feature_id) : nullptr;
    // An implicit feature cannot be switched and gets the same message as an id that does not
    // exist.
    if (!f || f->implicit) return refuse(error, "unknown package feature");
    // Either direction can change further features before the constraints are judged, so the work
    // is done on a copy that is simply dropped on refusal.
    PackageSelection copy = manager.selections[package_id];
    if (enabled) {
        std::set<std::string> visited;
        std::string message;
        // Requirements are enabled before the feature itself. If one cannot be met, the features
        // already switched on in the copy are discarded with it.
        if (!pkg_enable_required_features(*m, copy, feature_id, visited, &message)) return refuse(error, message);
        FeatureSelection &fs = copy.features[feature_id];
        fs.enabled = true;
        // Marks the switch as the player's own choice. Without it pkg_state_text would save the
        // manifest's default instead of this flag.
        fs.explicit_set = true;
    } else {
        FeatureSelection &fs = copy.features[feature_id];
        fs.enabled = false;
        fs.explicit_set = true;
        // Must run after the flag is cleared, so that it sees this feature as off when it looks
        // for features whose requirements no longer hold.
        pkg_disable_unsatisfied_features(*m, copy);
    }
    return commit_checked(manager, package_id, feature_id, *m, copy, error);
}

bool pkg_manager_set_feature_option(PackageManager &manager, const std::string &package_id,
                                    const std::string &feature_id, const std::string &option_id,
                                    const std::string &value, std::string *error) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    const PackageFeature *f = m ? pkg_manifest_find_feature(*m, feature_id) : nullptr;
    // An implicit feature yields no option, so it ends in the same refusal as an unknown option.
    const PackageOption *o = f && !f->implicit ? pkg_manifest_find_option(*m, feature_id, option_id) : nullptr;
    if (!o) return refuse(error, "unknown feature option");
    if (!pkg_validate_option_value(*o, value)) return refuse(error, "invalid feature option value");
    PackageSelection copy = manager.selections[package_id];
    // explicit_set is left as it was: giving a feature a value is not the same as switching it on
    // or off.
    copy.features[feature_id].values[option_id] = value;
    // A new value can leave features unsatisfied. They are switched off before the constraints are
    // checked, so the check judges the selection as it would be stored.
    pkg_disable_unsatisfied_features(*m, copy);
    return commit_checked(manager, package_id, feature_id, *m, copy, error);
}

bool pkg_manager_set_resource_path(PackageManager &manager, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id, const fs::path &path,
                                   std::string *error) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    const PackageFeature *f = m ? pkg_manifest_find_feature(*m, feature_id) : nullptr;
    const PackageResource *r = f && !f->implicit ? pkg_manifest_find_resource(*m, feature_id, resource_id) : nullptr;
    if (!r) return refuse(error, "unknown feature resource");
    if (path.empty()) return refuse(error, "resource path is empty");
    std::error_code ec;
    // The resource's format decides what the path must be: a directory for these two names, a
    // regular file for anything else. The error_code overloads make a missing path a plain refusal
    // instead of an exception.
    if (r->format == "directory" || r->format == "folder") {
        if (!fs::is_directory(path, ec)) return refuse(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(path, ec)) {
        return refuse(error, "selected resource path is not a file");
    }
    // A resource with a shared source is bound once under the source's name, outside any package's
    // selection. Other resources keep the path with their feature, as UTF-8 text ready for
    // state.toml.
    if (!r->shared_source.empty()) {
        manager.sources[r->shared_source] = path;
    } else {
        manager.selections[package_id].features[feature_id].resources[resource_id] = pkg_path_utf8(path);
    }
    return true;
}

bool pkg_manager_set_generated_default(PackageManager &manager, const std::string &package_id,
                                       const std::string &feature_id, const std::string &resource_id,
                                       const fs::path &relative, std::string *error) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    const PackageResource *r = m ? pkg_manifest_find_resource(*m, feature_id, resource_id) : nullptr;
    // Testing root name and root directory separately matters on Windows, where "C:x" has a root
    // name yet is not absolute. Resources bound to a shared source take no generated default.
    if (!r || !r->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return refuse(error, "invalid generated resource default");
    // Each path element is checked: "gen/t.png" passes as "gen" and "t.png", "../x" fails on its
    // first element, and "a/../b" is refused although it would stay inside. A trailing slash
    // yields an empty last element and is refused too.
    for (const fs::path &element : relative) {
        std::string e = element.string();
        if (e.empty() || e == "." || e == "..")
            return refuse(error, "generated resource default must stay relative to mods root");
    }
    std::error_code ec;
    // Made absolute so that a later change of working directory does not move it. The file need
    // not exist yet.
    fs::path absolute = fs::absolute(manager.mods_dir / relative, ec);
    if (ec) return refuse(error, ec.message());
    manager.generated_defaults[PkgResourceKey(package_id, feature_id, resource_id)] = absolute;
    return true;
}

bool pkg_manager_set_quick_toggle(PackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, bool on, std::string *error) {
    if (!pkg_manager_find_feature(manager, package_id, feature_id))
        return refuse(error, "unknown feature: " + package_id + "/" + feature_id);
    // The whole map is kept because the assignment below may add a key; putting the map back also
    // removes such a key, so memory again matches what was last saved.
    std::map<std::string, bool> previous = manager.quick_mods;
    manager.quick_mods[package_id + "/" + feature_id] = on;
    std::string message;
    // Saving writes the complete state, so earlier unsaved edits to selections and sources reach
    // the disk together with the toggle.
    if (!pkg_state_save(manager, &message)) {
        manager.quick_mods = std::move(previous);
        return refuse(error, message);
    }
    return true;
}

// Drops what was gathered for the old folder but reads nothing from the new one: the catalog stays
// empty until a scan and the selections until pkg_state_load, which also clears the quick toggles.
void pkg_manager_set_mods_dir(PackageManager &manager, const fs::path &mods_dir) {
    manager.mods_dir = mods_dir;
    manager.catalog.clear();
    manager.selections.clear();
    manager.sources.clear();
    manager.generated_defaults.clear();
    manager.refused.clear();
}
