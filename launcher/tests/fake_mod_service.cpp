/*
 * Stands in for the mod runtime by filling a service table with functions that read and change a
 * list of features in memory. Those functions find the live object through a global pointer set by
 * the constructor, and look features up by package and id together. Functions that change
 * something first write a line to `calls`, then either apply the change or return 0, so a test can
 * check both what was attempted and what took effect.
 */
#include "launcher/tests/fake_mod_service.h"

#include <cstring>

namespace {

// Set by the constructor, so the last fake built is the one that answers, whichever table is
// called.
FakeModService *g_fake_mods = nullptr;

// Takes the size from the array's type, so it works on a fixed array field but not on a plain char
// pointer.
template <size_t N> void put(char (&dst)[N], const std::string &src) { launcher_copy_text(dst, N, src.c_str()); }

// Both parts must match: two packages may each have a feature with the same id. The pointer lasts
// until `features` next grows.
FakeModFeature *find(const char *package, const char *feature) {
    for (FakeModFeature &f : g_fake_mods->features)
        if (f.package == package && f.id == feature) return &f;
    return nullptr;
}

}  // namespace

FakeModService::FakeModService() {
    g_fake_mods = this;
    table.last_error = [](void *) { return g_fake_mods->error.c_str(); };
    table.feature_count = [](void *) { return int(g_fake_mods->features.size()); };
    table.feature_info = [](void *, int i, ModFeatureInfo *out) {
        // Counted before the range check, so a read past the end adds to the total as well.
        g_fake_mods->info_reads++;
        if (i < 0 || size_t(i) >= g_fake_mods->features.size()) return 0;
        const FakeModFeature &f = g_fake_mods->features[size_t(i)];
        *out = ModFeatureInfo{};
        put(out->id, f.id);
        put(out->package_id, f.package);
        put(out->package_name, f.package + " package");
        put(out->package_version, "1.0.0");
        put(out->name, f.name);
        put(out->group, f.group);
        put(out->description, f.description);
        out->enabled = f.enabled;
        out->hidden = f.hidden;
        out->quick = f.quick;
        out->channel = f.channel;
        out->option_count = uint32_t(f.options.size());
        return 1;
    };
    table.feature_enable = [](void *, const char *p, const char *id, int32_t on) {
        g_fake_mods->calls.push_back(std::string("enable ") + p + "/" + id + " " + (on ? "1" : "0"));
        FakeModFeature *f = find(p, id);
        // An unknown feature and one listed in `refuse_enable` fail alike: `enabled` keeps its
        // value and `error` gets the reason. The set's key has the form "pkg/feature".
        if (!f || g_fake_mods->refuse_enable.count(std::string(p) + "/" + id)) {
            g_fake_mods->error = std::string("cannot switch ") + id;
            return 0;
        }
        f->enabled = on != 0;
        // Success empties the text, so an earlier refusal does not linger in `last_error`.
        g_fake_mods->error.clear();
        return 1;
    };
    table.feature_option_info = [](void *, const char *p, const char *id, int i, ModOptionInfo *out) {
        FakeModFeature *f = find(p, id);
        if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
        *out = f->options[size_t(i)];
        return 1;
    };
    table.feature_set_option = [](void *, const char *p, const char *id, const char *o, const char *v) {
        g_fake_mods->calls.push_back(std::string("option ") + p + "/" + id + " " + o + "=" + v);
        FakeModFeature *f = find(p, id);
        if (!f) return 0;
        for (ModOptionInfo &opt : f->options)
            if (std::strcmp(opt.id, o) == 0) launcher_copy_text(opt.value, sizeof opt.value, v);
        return 1;
    };
    table.resource_count = [](void *, const char *p, const char *id) {
        FakeModFeature *f = find(p, id);
        return f ? int(f->resources.size()) : 0;
    };
    table.resource_info = [](void *, const char *p, const char *id, int i, ModResourceInfo *out) {
        FakeModFeature *f = find(p, id);
        if (!f || i < 0 || size_t(i) >= f->resources.size()) return 0;
        const FakeModResource &r = f->resources[size_t(i)];
        *out = ModResourceInfo{};
        put(out->id, r.id);
        put(out->label, r.label);
        put(out->path, r.path);
        put(out->format, r.format);
        put(out->file_patterns, r.patterns);
        put(out->description, r.description);
        put(out->status, r.path.empty() ? "Not selected" : "Selected");
        out->required = r.required;
        // Being selected is all that counts here; the path is not looked up on disk, so a test can
        // use names of files that do not exist.
        out->ok = !r.path.empty();
        return 1;
    };
    table.resource_set_path = [](void *, const char *p, const char *id, const char *res, const char *path) {
        g_fake_mods->calls.push_back(std::string("resource ") + p + "/" + id + " " + res + "=" + path);
        FakeModFeature *f = find(p, id);
        if (!f) return 0;
        for (FakeModResource &r : f->resources) {
            if (r.id != res) continue;
            // The refusal comes before the assignment, so the resource keeps the path it had.
            if (!r.reject.empty()) {
                g_fake_mods->error = r.reject;
                return 0;
            }
            r.path = path;
            g_fake_mods->error.clear();
            return 1;
        }
        return 0;
    };
    table.package_install = [](void *, const char *path) {
        g_fake_mods->calls.push_back(std::string("install ") + path);
        // The word may stand anywhere in the path, folders included: "/tmp/bad.zip" is refused,
        // and so is "/tmp/bad/ok.zip". A refused path appears in `calls` but not in `installed`.
        if (std::strstr(path, "bad")) {
            g_fake_mods->error = "not a mod package archive";
            return 0;
        }
        g_fake_mods->installed.push_back(path);
        return 1;
    };
}

FakeModService::~FakeModService() {
    // Leaves the pointer alone if a later fake has already replaced this one.
    if (g_fake_mods == this) g_fake_mods = nullptr;
}

// The reference lets a test go on to fill in resources and options, but the next `add` may move
// the features, so finish with one before adding another.
FakeModFeature &FakeModService::add(const std::string &package, const std::string &id, const std::string &name,
                                    const std::string &group, bool enabled) {
    FakeModFeature f;
    f.package = package;
    f.id = id;
    f.name = name;
    f.group = group;
    f.enabled = enabled;
    features.push_back(f);
    return features.back();
}
