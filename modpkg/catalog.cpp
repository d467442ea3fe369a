// The catalog of package versions found in the mods folder ("bundled" and
// "installed"), the move of the old "packages" folder, and the lookups of
// the version a selection designates.
#include <system_error>

#include "modpkg/manager.h"

namespace fs = std::filesystem;

// Resets every field and sets the folder without touching the disk. The catalog stays empty until
// pkg_manager_scan runs.
PackageManager *pkg_manager_init(PackageManager *manager, const fs::path &mods_dir) {
    *manager = PackageManager();
    manager->mods_dir = mods_dir;
    return manager;
}

fs::path pkg_manager_bundled_dir(const PackageManager &manager) { return manager.mods_dir / "bundled"; }
fs::path pkg_manager_installed_dir(const PackageManager &manager) { return manager.mods_dir / "installed"; }

// Expects root/id/version/manifest.toml. An absent root is a success with no packages. A folder
// that cannot be opened ends the scan with false, while a bad manifest is only noted in
// scan_errors and the rest goes on.
bool pkg_scan_source(PackageManager &manager, const fs::path &root, PackageSource source, std::string *error) {
    std::error_code ec;
    fs::file_status st = fs::status(root, ec);
    if (ec || !fs::exists(st)) return true;
    auto fail = [&](const std::error_code &e) {
        if (error) *error = "cannot scan packages: " + e.message();
        return false;
    };
    fs::directory_iterator ids(root, ec);
    if (ec) return fail(ec);
    for (const fs::directory_entry &id_dir : ids) {
        if (!id_dir.is_directory()) continue;
        fs::directory_iterator versions(id_dir.path(), ec);
        if (ec) return fail(ec);
        for (const fs::directory_entry &version_dir : versions) {
            if (!version_dir.is_directory()) continue;
            fs::path p = version_dir.path() / "manifest.toml";
            if (!fs::exists(p)) continue;
            PackageManifest m;
            std::string parse_error;
            if (!pkg_manifest_parse(p, m, parse_error)) {
                manager.scan_errors.push_back(pkg_path_utf8(p) + ": " + parse_error);
                continue;
            }
            // The catalog is keyed by the manifest while migration compares folder names, so the
            // two must agree. A folder foo/1.0 whose manifest says 1.1 is reported and left out.
            if (pkg_path_utf8(id_dir.path().filename()) != m.id ||
                pkg_path_utf8(version_dir.path().filename()) != m.version) {
                manager.scan_errors.push_back(pkg_path_utf8(p) + ": package path does not match manifest id/version");
                continue;
            }
            // A manifest refused here is dropped without a scan error.
            if (!pkg_manifest_strip_developer_features(m)) continue;
            m.source = source;
            // A version already present is replaced, so the source scanned last wins. The move is
            // only a cast until the assignment runs, so the keys are still intact when they are
            // read.
            manager.catalog[m.id][m.version] = std::move(m);
        }
    }
    return true;
}

// Moves each packages/id/version folder into the installed folder. Failures are counted rather
// than thrown, and the old tree is deleted only when everything was listed and moved; otherwise it
// stays and the next scan tries again.
void pkg_catalog_migrate(PackageManager &manager) {
    fs::path old = manager.mods_dir / "packages";
    std::error_code ec;
    fs::file_status st = fs::status(old, ec);
    if (ec || !fs::exists(st)) return;
    size_t failures = 0;
    bool listing_failed = false;
    fs::path installed = pkg_manager_installed_dir(manager);
    fs::directory_iterator ids(old, ec);
    if (ec) listing_failed = true;
    // Stepping with an error code avoids an exception. A failed step ends the loop, and the code
    // is checked afterwards to tell it from a normal end.
    for (; !ec && ids != fs::directory_iterator(); ids.increment(ec)) {
        if (!ids->is_directory()) continue;
        std::error_code ec2;
        fs::directory_iterator versions(ids->path(), ec2);
        if (ec2) {
            listing_failed = true;
            continue;
        }
        for (; !ec2 && versions != fs::directory_iterator(); versions.increment(ec2)) {
            if (!versions->is_directory()) continue;
            fs::path v = versions->path();
            fs::path rel = fs::path(ids->path().filename()) / v.filename();
            std::error_code ignore;
            // A version that is already bundled or installed takes precedence, and the old copy is
            // deleted.
            if (fs::exists(pkg_manager_bundled_dir(manager) / rel, ignore) || fs::exists(installed / rel, ignore)) {
                fs::remove_all(v, ignore);
                continue;
            }
            std::error_code e;
            // The rename needs the id folder to exist at the destination.
            fs::create_directories(installed / ids->path().filename(), e);
            if (e) {
                failures++;
                continue;
            }
            fs::rename(v, installed / rel, e);
            if (e) {
                e.clear();
                // A rename cannot cross file systems, so a full copy is tried next, and the source
                // is removed only once that copy succeeded.
                fs::copy(v, installed / rel, fs::copy_options::recursive, e);
                if (e) {
                    // A half-made copy must not stay: the next scan would
                    // take it for the installed version and delete the
                    // complete old one.
                    failures++;
                    fs::remove_all(installed / rel, ignore);
                } else {
                    fs::remove_all(v, ignore);
                }
            }
        }
        if (ec2) listing_failed = true;
    }
    if (ec) listing_failed = true;
    // An incomplete listing counts as a failure too, since deleting the tree could then destroy
    // versions that were not seen.
    if (failures || listing_failed) {
        manager.scan_errors.push_back(pkg_path_utf8(old) + ": could not migrate " + std::to_string(failures) +
                                      " package version(s) to " + pkg_path_utf8(installed) +
                                      "; the old catalog was left in place");
        return;
    }
    std::error_code ignore;
    fs::remove_all(old, ignore);
}

// The order matters: errors are cleared before migration so its message survives, and migration
// precedes the scans so moved versions are found at once. Installed comes last and overrides a
// bundled copy of the same version. Clearing the catalog invalidates manifest pointers handed out
// earlier.
bool pkg_manager_scan(PackageManager &manager, std::string *error) {
    manager.catalog.clear();
    manager.scan_errors.clear();
    pkg_catalog_migrate(manager);
    if (!pkg_scan_source(manager, pkg_manager_bundled_dir(manager), pkg_source_bundled, error)) return false;
    return pkg_scan_source(manager, pkg_manager_installed_dir(manager), pkg_source_installed, error);
}

// A named version must match exactly, with no fallback to another; an empty one selects the
// highest. The result points into the catalog and must not outlive its entry.
const PackageManifest *pkg_catalog_find(const PkgCatalog &catalog, const std::string &package_id,
                                        const PackageSelection &selection) {
    auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    // Versions are ranked by pkg_version_compare rather than by key order, and the first one found
    // stays on a tie.
    const PackageManifest *best = nullptr;
    for (const auto &v : it->second)
        if (!best || pkg_version_compare(v.first, best->version) > 0) best = &v.second;
    return best;
}

// A package without a selection is looked up with a default one. The result points into the
// catalog, so it outlives that temporary.
const PackageManifest *pkg_manager_selected_manifest(const PackageManager &manager, const std::string &package_id) {
    auto it = manager.selections.find(package_id);
    return pkg_catalog_find(manager.catalog, package_id, it == manager.selections.end() ? PackageSelection() : it->second);
}

// Only the id is checked: a selection naming an absent version of a known package is not listed.
std::vector<std::string> pkg_manager_inactive_selections(const PackageManager &manager) {
    std::vector<std::string> out;
    for (const auto &s : manager.selections) {
        auto it = manager.catalog.find(s.first);
        if (it == manager.catalog.end() || it->second.empty()) out.push_back(s.first);
    }
    return out;
}

// The caller can pass the returned set back in to restore the earlier choice. The catalog is not
// touched.
PkgSelections pkg_manager_swap_selections(PackageManager &manager, PkgSelections replacement) {
    PkgSelections previous = std::move(manager.selections);
    manager.selections = std::move(replacement);
    return previous;
}
