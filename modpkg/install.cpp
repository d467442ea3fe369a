// Installing a package from a ZIP archive (staged below the mods folder,
// checked, then published with one rename) and removing an installed
// version unless the selection still uses it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "modpkg/manager.h"
#include "modpkg/rules.h"
#include "modpkg/plan.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

static bool refuse(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// A version text names a folder of its own under installed/<id>/: one path
// element, never "." or "..", no separator and no control byte. The version
// syntax alone lets a pre-release text hold "/" or "..".
static bool version_is_folder_name(const std::string &version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (unsigned char c : version)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// An open folder with an flock on it; the lock ends with the descriptor,
// also when the process dies, which is what tells a live install's staging
// folder from one a killed install left behind.
struct FolderLock {
    int fd = -1;
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }
    // Waits for the lock unless `wait` is false; false when the folder
    // cannot be opened or (without waiting) another holder has it.
    bool take(const fs::path &folder, bool wait) {
        release();
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        int r;
        do r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (r != 0 && errno == EINTR);
        if (r != 0) release();
        return fd >= 0;
    }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Removes the staging folders under `root` that no live install holds
// (each install keeps its own folder locked). Called with the root's lock
// held, so no install is between making its folder and locking it.
static void remove_stale_staging(const fs::path &root) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("install-", 0) == 0 ||
            it->path().filename().string().rfind("remove-", 0) == 0)
            names.push_back(it->path());
    for (const fs::path &p : names) {
        std::error_code ignore;
        if (fs::is_symlink(fs::symlink_status(p, ignore))) {
            fs::remove(p, ignore);  // the link only, never what it names
            continue;
        }
        FolderLock lock;
        if (!lock.take(p, false)) continue;  // a live install's, or not a folder
        fs::remove_all(p, ignore);
    }
}

bool pkg_install(PackageManager &manager, const fs::path &archive, std::string *out_id, std::string *out_version,
                 std::string *error) {
    PkgBytes bytes;
    std::vector<PackageZipEntry> entries;
    if (!pkg_read_file(archive, bytes, error) || !pkg_zip_read_directory(bytes, entries, error)) return false;
    bool has_manifest = false;
    for (const PackageZipEntry &e : entries)
        if (!e.directory && e.name == "manifest.toml") {
            has_manifest = true;
            break;
        }
    if (!has_manifest) return refuse(error, "archive root does not contain manifest.toml");
    std::error_code ec;
    fs::path staging_root = manager.mods_dir / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return refuse(error, "cannot create install staging root: " + ec.message());
    // A staging root or installed folder that is a link to somewhere else
    // would carry the package out of the mods folder.
    if (!pkg_path_within(manager.mods_dir, staging_root / "x"))
        return refuse(error, "install staging root leaves the mods folder: " + pkg_path_utf8(staging_root));
    fs::path s = staging_root / ("install-" + std::to_string(host_crc32(bytes.data(), bytes.size())));
    // Under the root's lock: what a killed install left is removed, and this
    // install's folder is made and locked before another install may look.
    FolderLock root_lock, own_lock;
    if (!root_lock.take(staging_root, true))
        return refuse(error, "cannot lock install staging root: " + pkg_path_utf8(staging_root));
    remove_stale_staging(staging_root);
    if (fs::exists(fs::symlink_status(s, ec))) {
        // What is left after the sweep is a live install's folder (locked)
        // or something that is not a folder; only the second is the
        // player's to remove.
        FolderLock probe;
        if (fs::is_directory(fs::symlink_status(s, ec)) && !probe.take(s, false))
            return refuse(error, "another install of this archive is under way; try again when it has finished");
        return refuse(error, "install staging path already exists; remove " + pkg_path_utf8(s));
    }
    fs::create_directory(s, ec);
    if (ec || !own_lock.take(s, false)) {
        std::error_code ignore;
        fs::remove_all(s, ignore);
        return refuse(error, "cannot create install staging folder: " + pkg_path_utf8(s));
    }
    root_lock.release();
    auto fail = [&](const std::string &text) {
        std::error_code ignore;
        fs::remove_all(s, ignore);
        return refuse(error, text);
    };
    std::string message;
    if (!pkg_zip_extract(bytes, entries, s, &message)) return fail(message);
    PackageManifest m;
    if (!pkg_manifest_parse(s / "manifest.toml", m, message)) return fail(message);
    if (!pkg_manifest_strip_developer_features(m))
        return fail("this package contains only developer-channel features, which are not available in this build");
    if (!version_is_folder_name(m.version)) return fail("package version cannot name a folder: " + m.version);
    // A constraint no version can meet would refuse the package at every
    // launch that enables it.
    // Every start would refuse such a package as a dependency cycle.
    for (const PackageDependency &d : m.dependencies)
        if (d.id == m.id) return fail(m.id + ": the package depends on itself");
    for (const PackageDependency &d : m.dependencies)
        if (!mod_version_constraint_readable(d.version))
            return fail(m.id + ": the version constraint \"" + d.version + "\" of dependency " + d.id +
                        " cannot be read");
    for (const PackageRequirement &r : m.requirements)
        if (!mod_version_constraint_readable(r.version))
            return fail(m.id + "/" + r.feature + ": the version constraint \"" + r.version + "\" of its requirement on " +
                        r.package + " cannot be read");
    // A package that ships with the game stays the one the player gets: an
    // archive of the same id would shadow it in the catalog.
    if (auto it = manager.catalog.find(m.id); it != manager.catalog.end())
        for (const auto &v : it->second)
            if (v.second.source == pkg_source_bundled)
                return fail("cannot install " + m.id + " " + m.version +
                            ": a built-in package of that id ships with the game and cannot be replaced");
    fs::path installed = pkg_manager_installed_dir(manager);
    fs::path t = installed / m.id / m.version;
    if (fs::exists(fs::symlink_status(t, ec))) return fail("package version is already installed");
    // Checked before anything is created: a link in the installed folder
    // must not get a new folder made at its far end.
    if (!pkg_path_within(manager.mods_dir, t)) return fail("package folder leaves the mods folder: " + pkg_path_utf8(t));
    fs::create_directories(t.parent_path(), ec);
    if (ec) return fail("cannot create package directory: " + ec.message());
    if (!pkg_path_within(manager.mods_dir, t)) return fail("package folder leaves the mods folder: " + pkg_path_utf8(t));
    fs::rename(s, t, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());
    // The manifest was read in staging: its file paths move with the folder.
    m.directory = t;
    for (PackageOverlay &o : m.overlays)
        if (!o.file.empty()) o.file = t / o.file.lexically_relative(s);
    for (PackageDerivedDisc &d : m.derived_discs) d.patch = t / d.patch.lexically_relative(s);
    m.source = pkg_source_installed;
    if (out_id) *out_id = m.id;
    if (out_version) *out_version = m.version;
    std::string id = m.id, version = m.version;
    manager.catalog[id][version] = std::move(m);
    return true;
}

bool pkg_manager_remove_version(PackageManager &manager, const std::string &package_id, const std::string &version,
                                std::string *error) {
    std::vector<PlanImpliedFeature> implied;
    PkgSelections effective = pkg_check_requirements(manager, &implied, nullptr, nullptr);
    auto sel = [&](const std::string &id) {
        auto it = effective.find(id);
        return it == effective.end() ? PackageSelection() : it->second;
    };
    PackageSelection e = sel(package_id);
    const PackageManifest *a = pkg_catalog_find(manager.catalog, package_id, e);
    if (a && a->version == version && pkg_any_feature_enabled(*a, e)) {
        for (const PlanImpliedFeature &i : implied)
            if (i.package_id == package_id)
                return refuse(error, "cannot remove a version required by " + i.by_package_id + "/" + i.by_feature_id);
        return refuse(error, "cannot remove an active package version");
    }
    for (const auto &entry : manager.catalog) {
        if (entry.first == package_id) continue;
        PackageSelection os = sel(entry.first);
        const PackageManifest *m = pkg_catalog_find(manager.catalog, entry.first, os);
        if (!m || !pkg_any_feature_enabled(*m, os)) continue;
        for (const PackageDependency &d : m->dependencies)
            if (d.id == package_id && mod_version_matches(version, d.version))
                return refuse(error, "cannot remove a version required by " + entry.first);
    }
    auto pkg = manager.catalog.find(package_id);
    if (pkg == manager.catalog.end() || !pkg->second.count(version)) return refuse(error, "package version is not installed");
    PackageManifest &m = pkg->second.at(version);
    if (m.source == pkg_source_bundled) return refuse(error, "cannot remove a bundled package; it ships with the game");
    // Deleting follows no link out of the installed folder.
    if (!pkg_path_within(pkg_manager_installed_dir(manager), m.directory))
        return refuse(error, "cannot remove package version: the package folder leaves the mods folder");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(m.directory, ec))) {
        // The folder is first moved aside with one rename and only then
        // deleted: a deletion that fails half-way then leaves a fragment in
        // the staging root (swept later), never a half-deleted package that
        // the catalog and the next scan would still offer.
        fs::path staging_root = manager.mods_dir / ".staging";
        fs::path aside = staging_root / ("remove-" + std::to_string(host_crc32(
                                                          reinterpret_cast<const uint8_t *>(m.directory.c_str()),
                                                          m.directory.native().size())));
        std::error_code mk, ignore;
        fs::create_directories(staging_root, mk);
        bool moved = false;
        if (!mk && pkg_path_within(manager.mods_dir, staging_root / "x")) {
            fs::remove_all(aside, ignore);  // what an earlier removal could not delete
            std::error_code mv;
            fs::rename(m.directory, aside, mv);
            if (!mv) moved = true;
            else if (mv != std::errc::cross_device_link)
                return refuse(error, "cannot remove package version: " + mv.message());
        }
        if (moved) {
            fs::remove_all(aside, ignore);  // a leftover is swept by the next install
        } else {
            fs::remove_all(m.directory, ec);
            if (ec) return refuse(error, "cannot remove package version: " + ec.message());
        }
    }
    pkg->second.erase(version);
    if (pkg->second.empty()) manager.catalog.erase(pkg);
    return true;
}
