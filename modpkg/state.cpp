// state.toml in the mods folder: the player's package and feature choices,
// quick toggles and source bindings, read once at start-up and replaced
// whole (and atomically) after every change.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

#include "base/toml_text.h"
#include "modpkg/manager.h"
#include "modpkg/toml_text.h"
#include "modpkg/zip.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Converts the player's choices between state.toml and the maps in PackageManager. Loading clears
// those maps and fills them while walking the parsed file; refusals raised here and toml11's own
// errors travel as exceptions to one catch, which adds the file path and returns false. Saving
// goes the other way: pkg_state_text builds the complete text from the maps and the catalog, and
// pkg_state_save hands it to the platform's file replacement. Older files of format 1 are still
// read, but format 2 is what gets written.
struct StateRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value of [*.values]: a string as is, a boolean or an integer as text.
bool scalar_text(const toml::value &v, std::string &out) {
    // The type is not kept: an integer 7 becomes "7" and is written back as a quoted string on the
    // next save. Floats, dates, arrays and tables are rejected.
    if (v.is_string()) out = v.as_string().str;
    else if (v.is_boolean()) out = v.as_boolean() ? "true" : "false";
    else if (v.is_integer()) out = std::to_string(v.as_integer());
    else return false;
    return true;
}

// Returns null for a missing key, while a value that is not a table makes as_table throw. The
// pointer refers into the parsed document and is valid only as long as that lives.
const toml::value *lookup(const toml::value &t, const char *key) {
    const toml::table &table = t.as_table();
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

void read_values(const toml::value &entry, std::map<std::string, std::string> &out, const char *message) {
    const toml::value *values = lookup(entry, "values");
    // The table is optional, because pkg_state_text leaves it out when there are no values.
    if (!values) return;
    for (const auto &kv : toml::get<toml::table>(*values)) {
        std::string text;
        if (!scalar_text(kv.second, text)) throw StateRefusal(message);
        out[kv.first] = text;
    }
}

}  // namespace


bool pkg_state_load(PackageManager &manager, const fs::path &mods_dir, std::string *error) {
    // Cleared before the file is looked for, so a mods folder without state.toml loads
    // successfully as "no choices made" and nothing of a previous folder survives.
    manager.selections.clear();
    manager.quick_mods.clear();
    manager.sources.clear();
    fs::path path = mods_dir / "state.toml";
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    try {
        PkgBytes bytes;
        std::string read_error;
        if (!pkg_read_file(path, bytes, &read_error)) throw StateRefusal(read_error);
        toml::value root = pkg_toml_parse(std::string(bytes.begin(), bytes.end()), pkg_path_utf8(path));
        // A missing or non-integer format_version makes toml::find throw, which refuses the file
        // like an unsupported number does.
        toml::integer format = toml::find<toml::integer>(root, "format_version");
        if (format != 1 && format != 2) throw StateRefusal("unsupported state format_version");
        // Toggles that are not booleans are skipped, whereas a bad source binding below refuses
        // the whole file.
        if (const toml::value *q = lookup(root, "quick_mods"))
            for (const auto &kv : toml::get<toml::table>(*q))
                if (kv.second.is_boolean()) manager.quick_mods[kv.first] = kv.second.as_boolean();
        if (const toml::value *s = lookup(root, "sources")) {
            for (const auto &kv : toml::get<toml::table>(*s)) {
                if (!pkg_id_valid(kv.first) || !kv.second.is_string()) throw StateRefusal("invalid shared source binding");
                manager.sources[kv.first] = fs::path(kv.second.as_string().str);
            }
        }
        if (const toml::value *packages = lookup(root, "package")) {
            for (const toml::value &p : toml::get<toml::array>(*packages)) {
                // The table test comes first because lookup would throw toml11's type error on an
                // array element of another type, and the message below would be lost.
                const toml::value *id = p.is_table() ? lookup(p, "id") : nullptr;
                if (!id || !id->is_string() || !pkg_id_valid(id->as_string().str))
                    throw StateRefusal("invalid state package id");
                PackageSelection read;
                const toml::value *enabled = lookup(p, "enabled");
                // A missing or non-boolean flag reads as off. It is normally absent for packages
                // with explicit features, since pkg_state_text writes none for them.
                read.enabled = enabled && enabled->is_boolean() ? enabled->as_boolean() : false;
                const toml::value *version = lookup(p, "version");
                read.version = version && version->is_string() ? version->as_string().str : std::string();
                read_values(p, read.values, "state option values must be scalar");
                // Assigns the whole entry, so a repeated id keeps the last table. It would also
                // wipe features already stored for that id, which is why packages are read before
                // features.
                manager.selections[id->as_string().str] = std::move(read);
            }
        }
        // In a format 1 file any feature tables are ignored.
        if (format == 2) {
            if (const toml::value *features = lookup(root, "feature")) {
                for (const toml::value &f : toml::get<toml::array>(*features)) {
                    if (!f.is_table()) (void)toml::get<toml::table>(f);  // toml11's type error
                    std::string package_id = toml::find<std::string>(f, "package_id");
                    std::string feature_id = toml::find<std::string>(f, "id");
                    if (!pkg_id_valid(package_id) || !pkg_id_valid(feature_id))
                        throw StateRefusal("invalid state feature identity");
                    FeatureSelection fs_read;
                    // Stricter than for packages: a feature table without a boolean "enabled"
                    // refuses the file.
                    fs_read.enabled = toml::find<bool>(f, "enabled");
                    // Whatever stands in the file counts as the player's choice. A default that
                    // was written out as "enabled = true" is therefore explicit after the next
                    // load and no longer follows the manifest.
                    fs_read.explicit_set = true;
                    read_values(f, fs_read.values, "state feature option values must be scalar");
                    if (const toml::value *res = lookup(f, "resources")) {
                        for (const auto &kv : toml::get<toml::table>(*res)) {
                            if (!pkg_id_valid(kv.first)) throw StateRefusal("invalid state feature resource id");
                            if (!kv.second.is_string()) throw StateRefusal("state feature resource paths must be strings");
                            fs_read.resources[kv.first] = kv.second.as_string().str;
                        }
                    }
                    // Creates the selection, with an empty version, when no package table named
                    // this id.
                    manager.selections[package_id].features[feature_id] = std::move(fs_read);
                }
            }
        }
        return true;
    } catch (const std::exception &e) {
        if (error) *error = pkg_path_utf8(path) + ": " + e.what();
        return false;
    }
}

std::string pkg_state_text(const PackageManager &manager) {
    // Must come first: in TOML a key after a table header belongs to that table, so the version
    // would no longer be at the top level.
    std::string out = "format_version = 2\n";
    if (!manager.quick_mods.empty()) {
        out += "\n[quick_mods]\n";
        // Keys such as "p/f" contain a slash, which a bare TOML key cannot, so they are written
        // quoted.
        for (const auto &kv : manager.quick_mods)
            out += toml_basic_string(kv.first) + " = " + (kv.second ? "true" : "false") + "\n";
    }
    if (!manager.sources.empty()) {
        out += "\n[sources]\n";
        for (const auto &kv : manager.sources)
            out += toml_basic_string(kv.first) + " = " + toml_basic_string(pkg_path_utf8(kv.second)) + "\n";
    }
    for (const auto &kv : manager.selections) {
        const PackageSelection &s = kv.second;
        out += "\n[[package]]\nid = " + toml_basic_string(kv.first) + "\n";
        // An empty version means none was chosen; the line is left out and pkg_state_load reads
        // its absence as empty again.
        if (!s.version.empty()) out += "version = " + toml_basic_string(s.version) + "\n";
        const PackageManifest *m = pkg_catalog_find(manager.catalog, kv.first, s);
        // The package-wide flag and values apply only to packages without explicit features.
        // Telling which kind this is takes the manifest, so they are written only when it is
        // found.
        if (m && !pkg_manifest_has_explicit_features(*m)) {
            out += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            if (!s.values.empty()) {
                // This header attaches to the latest [[package]] element, so it has to follow that
                // package's plain keys and precede the next package.
                out += "[package.values]\n";
                for (const auto &v : s.values) out += toml_basic_string(v.first) + " = " + toml_basic_string(v.second) + "\n";
            }
        }
    }
    // Features are top-level tables tied to their package by package_id, not nested in it, and are
    // written even when the catalog has no manifest for the package.
    for (const auto &kv : manager.selections) {
        const PackageManifest *m = pkg_catalog_find(manager.catalog, kv.first, kv.second);
        for (const auto &fkv : kv.second.features) {
            const FeatureSelection &f = fkv.second;
            bool enabled = f.enabled;
            // A feature that only received an option value was never switched by the player, so
            // its stored flag says nothing. With enabled false, explicit_set false and a manifest
            // default of true, "enabled = true" is written. Without a manifest or a matching
            // feature the stored flag is used.
            if (!f.explicit_set && m) {
                const PackageFeature *mf = pkg_manifest_find_feature(*m, fkv.first);
                if (mf) enabled = mf->default_enabled;
            }
            out += "\n[[feature]]\npackage_id = " + toml_basic_string(kv.first) + "\nid = " + toml_basic_string(fkv.first) +
                   "\nenabled = " + (enabled ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                out += "[feature.values]\n";
                for (const auto &v : f.values) out += toml_basic_string(v.first) + " = " + toml_basic_string(v.second) + "\n";
            }
            if (!f.resources.empty()) {
                out += "[feature.resources]\n";
                for (const auto &v : f.resources)
                    out += toml_basic_string(v.first) + " = " + toml_basic_string(v.second) + "\n";
            }
        }
    }
    return out;
}

bool pkg_state_save(const PackageManager &manager, std::string *error) {
    std::error_code ec;
    // The folder may not exist before the first save. One that is already there is not an error.
    fs::create_directories(manager.mods_dir, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + ec.message();
        return false;
    }
    const std::string text = pkg_state_text(manager);
    fs::path dest = manager.mods_dir / "state.toml";
    // Written through the platform's sibling temporary, synced and renamed
    // over the old file, so a failed write keeps the previous state.
    PlatformReplaceFailure why;
    PlatformReplaceStatus st = platform_replace_file(dest, text.data(), text.size(), &why);
    if (st == PlatformReplaceStatus::ok) return true;
    if (error) {
        // The message of the error the replace itself reports, not whatever
        // errno holds after its clean-up.
        // A temporary that could not be made is "cannot write"; one made but
        // not fully written, synced or closed is "cannot finish".
        const bool created = why.step && std::strcmp(why.step, "create") != 0;
        // Failures of the temporary name that temporary file; later ones carry the system's
        // message. An error number of 0 is replaced by EIO there, since strerror(0) would describe
        // success.
        if (st == PlatformReplaceStatus::temp_write_failed)
            *error = (created ? "cannot finish " : "cannot write ") + pkg_path_utf8(platform_replace_temp_path(dest));
        else
            *error = "cannot publish state: " + std::string(std::strerror(why.error ? why.error : EIO));
    }
    return false;
}
