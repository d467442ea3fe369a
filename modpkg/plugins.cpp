// Built-in plugin registry, its queries, and the audit of manifest folders.
#include "modpkg/plugins.h"

#include <stdlib.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "modpkg/manifest.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

// Keeps the built-in plugins by id, answers questions about one of them, and compares the
// registered ids with those that manifests declare. The map is created on first call, so code that
// registers during static initialisation finds it ready. Single-plugin queries go through
// find_plugin, and an unknown id yields no call, a null hook or an empty list instead of an error.
// The audit walks folders, parses loose and archived manifests, and leaves the verdict to
// pkg_audit_report_text.
std::map<std::string, ModPlugin> &pkg_plugin_registry() {
    static std::map<std::string, ModPlugin> registry;
    return registry;
}

// The pointer refers to the map's own node, so it survives other insertions but not the erasure of
// this entry.
static const ModPlugin *find_plugin(const std::string &id) {
    auto &r = pkg_plugin_registry();
    auto it = r.find(id);
    return it == r.end() ? nullptr : &it->second;
}

// True when the plugin has at least one callback or hook. The present flag does not count here;
// pkg_plugin_has_content accepts it as an alternative, so a plugin with only that flag has content
// yet is left out of the audit.
static bool registered(const ModPlugin &p) {
    return p.restore || p.activate || p.reset || p.frame || p.audio_hook || !p.pc_hooks.empty() ||
           !p.entry_hooks.empty() || !p.memory_hooks.empty();
}

bool pkg_plugin_has_content(const std::string &plugin_id) {
    const ModPlugin *p = find_plugin(plugin_id);
    return p && (registered(*p) || p->present);
}

std::vector<std::string> pkg_plugin_registered_ids() {
    std::vector<std::string> out;
    for (const auto &kv : pkg_plugin_registry())
        if (registered(kv.second)) out.push_back(kv.first);
    return out;
}

// Resets every registered plugin that has a reset callback, in id order, whether or not a plan
// uses it.
void pkg_plugins_reset() {
    for (auto &kv : pkg_plugin_registry())
        if (kv.second.reset) kv.second.reset();
}

void pkg_plugin_activate(const std::string &id) {
    if (const ModPlugin *p = find_plugin(id); p && p->activate) p->activate();
}
void pkg_plugin_restore(const std::string &id) {
    if (const ModPlugin *p = find_plugin(id); p && p->restore) p->restore();
}
void pkg_plugin_frame(const std::string &id) {
    if (const ModPlugin *p = find_plugin(id); p && p->frame) p->frame();
}
void (*pkg_plugin_audio_hook(const std::string &id))(int16_t *, uint32_t) {
    const ModPlugin *p = find_plugin(id);
    return p ? p->audio_hook : nullptr;
}
// The hook lists are returned as copies, so a caller's list does not change with later edits to
// the registry.
std::vector<ModPluginPcHook> pkg_plugin_pc_hooks(const std::string &id) {
    const ModPlugin *p = find_plugin(id);
    return p ? p->pc_hooks : std::vector<ModPluginPcHook>();
}
std::vector<ModPluginEntryHook> pkg_plugin_entry_hooks(const std::string &id) {
    const ModPlugin *p = find_plugin(id);
    return p ? p->entry_hooks : std::vector<ModPluginEntryHook>();
}
std::vector<ModPluginMemoryHook> pkg_plugin_memory_hooks(const std::string &id) {
    const ModPlugin *p = find_plugin(id);
    return p ? p->memory_hooks : std::vector<ModPluginMemoryHook>();
}

// Package archives ship beside package folders (the examples, packages a
// player keeps to install later): their manifests declare plugins too.
static bool audit_is_archive(const fs::path &path) {
    std::string ext = path.extension().string();
    // Lowers ASCII letters only, independent of locale: 'Z' is 90 and becomes 122, so ".ZIP"
    // matches ".zip".
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return ext == ".zip" || ext == ".psxmod";
}

// An archive's manifest with the files it names: the archive is unpacked
// into a private temporary folder, read there, and the folder removed.
static bool audit_archive_manifest(const fs::path &path, PackageManifest &m, std::string &error) {
    PkgBytes bytes;
    std::vector<PackageZipEntry> entries;
    if (!pkg_read_file(path, bytes, &error) || !pkg_zip_read_directory(bytes, entries, &error)) return false;
    bool has_manifest = false;
    // Only the archive root counts: an entry named "pack/manifest.toml" does not satisfy this.
    for (const PackageZipEntry &e : entries) has_manifest |= !e.directory && e.name == "manifest.toml";
    if (!has_manifest) {
        error = "archive root does not contain manifest.toml";
        return false;
    }
    std::error_code ec;
    // mkdtemp overwrites the X characters in place with a unique suffix, so the pattern must be a
    // writable string and is read as the folder's name only after the call succeeds.
    std::string pattern = pkg_path_utf8(fs::temp_directory_path(ec) / "quorvanix-audit-XXXXXX");
    if (ec || !mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder to read the archive";
        return false;
    }
    const fs::path staging = pattern;
    bool ok = pkg_zip_extract(bytes, entries, staging, &error);
    if (ok) {
        ok = pkg_manifest_parse(staging / "manifest.toml", m, error);
        // Messages name the archive, not the temporary copy.
        const std::string copy = pkg_path_utf8(staging / "manifest.toml");
        // Cuts the leading path and, when more than one character follows it, the two-character
        // separator as well: "/tmp/q/manifest.toml: bad key" becomes "bad key". The size test
        // keeps substr from starting past the end, which would throw.
        if (!ok && error.rfind(copy, 0) == 0) error = error.substr(copy.size() + (error.size() > copy.size() + 1 ? 2 : 0));
    }
    // Runs after success and failure alike; a failed removal does not change the result.
    fs::remove_all(staging, ec);
    return ok;
}

PluginAuditReport pkg_audit_plugins(const std::vector<fs::path> &folders) {
    PluginAuditReport report;
    // A set, so an id declared by several manifests is counted once and the report comes out
    // sorted.
    std::set<std::string> declared;
    for (const fs::path &folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            report.errors.push_back(pkg_path_utf8(folder) + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // A separate error code, because ec ends the walk: a file whose type cannot be read is
            // skipped and the rest of the folder is still visited.
            std::error_code ec2;
            if (!it->is_regular_file(ec2)) continue;
            const bool archive = audit_is_archive(it->path());
            if (it->path().filename() != "manifest.toml" && !archive) continue;
            PackageManifest m;
            std::string error;
            if (!(archive ? audit_archive_manifest(it->path(), m, error) : pkg_manifest_parse(it->path(), m, error))) {
                report.errors.push_back(pkg_path_utf8(it->path()) + ": " + error);
                continue;
            }
            report.manifest_count++;
            for (const PackagePlugin &p : m.plugins) declared.insert(p.id);
        }
        // Covers both a failure to open the folder and one while advancing, since either ends the
        // loop with ec set.
        if (ec) report.errors.push_back(pkg_path_utf8(folder) + ": " + ec.message());
    }
    report.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : pkg_plugin_registered_ids())
        if (!declared.count(id)) report.undeclared.push_back(id);
    return report;
}

std::string pkg_audit_report_text(const PluginAuditReport &report, size_t folder_count, bool *pass) {
    char line[256];
    std::snprintf(line, sizeof line, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                  size_t(report.manifest_count), report.declared.size(), pkg_plugin_registered_ids().size());
    std::string out = line;
    for (const std::string &e : report.errors) out += "  manifest error: " + e + "\n";
    for (const std::string &u : report.undeclared) out += "  UNDECLARED (can never run): " + u + "\n";
    // With no folders nothing was examined, so empty error lists alone must not give a PASS.
    bool ok = folder_count > 0 && report.errors.empty() && report.undeclared.empty();
    out += std::string("mod plugin audit: ") + (ok ? "PASS" : "FAIL") + "\n";
    if (pass) *pass = ok;
    return out;
}
