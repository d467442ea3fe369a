// Questions on one manifest and on the player's choices: which features are
// on, which value an option has, whether an entry's conditions hold and
// which file stands for a resource.
#include <set>
#include <system_error>

#include "modpkg/manager.h"
#include "modpkg/plan.h"
#include "modpkg/rules.h"

namespace fs = std::filesystem;

// Combines a manifest with the player's selection to decide feature states, option values,
// conditions and resource files, falling back to the manifest's default where the player has
// stored nothing. The functions that take a manifest and a selection hold the rules; most
// pkg_manager_ functions look both up by package id and pass them on. An implicit feature is the
// special case: its state and option values live in the package selection itself, not in the
// features map. The find functions return pointers into the manifest's vectors, valid only while
// those vectors are unchanged.
const PackageFeature *pkg_manifest_find_feature(const PackageManifest &m, const std::string &feature_id) {
    for (const PackageFeature &f : m.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

const PackageOption *pkg_manifest_find_option(const PackageManifest &m, const std::string &feature_id,
                                              const std::string &option_id) {
    for (const PackageOption &o : m.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

const PackageResource *pkg_manifest_find_resource(const PackageManifest &m, const std::string &feature_id,
                                                  const std::string &resource_id) {
    for (const PackageResource &r : m.resources)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

// One target has to match on all three points; a game from one and a digest from another do not
// add up. An empty digest in the target accepts any executable or disc, and a manifest without
// targets matches nothing.
bool pkg_manifest_matches_target(const PackageManifest &m, const std::string &game_id, const std::string &exe_sha256,
                                 const std::string &disc_sha256) {
    for (const PackageTarget &t : m.targets) {
        if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256))
            return true;
    }
    return false;
}

// False only for a manifest whose single feature is implicit; an empty feature list therefore
// gives true.
bool pkg_manifest_has_explicit_features(const PackageManifest &m) {
    return !(m.features.size() == 1 && m.features[0].implicit);
}

// Keeps the entries whose feature is not in the set, in their old order. Works for any entry type
// with a feature member, and moves the elements, so pointers into the old list are no longer
// usable.
template <typename T>
static void drop_owned(std::vector<T> &list, const std::set<std::string> &gone) {
    std::vector<T> kept;
    for (T &e : list)
        if (!gone.count(e.feature)) kept.push_back(std::move(e));
    list = std::move(kept);
}

// Removes developer-channel features together with everything that belongs to them, so no option,
// patch or resource is left naming a missing feature. Returns whether any feature remains, which
// is also the answer when nothing had to be removed.
bool pkg_manifest_strip_developer_features(PackageManifest &m) {
    // Holds copies of the ids, since the features they come from are moved or destroyed before the
    // other lists are filtered.
    std::set<std::string> gone;
    for (const PackageFeature &f : m.features)
        if (f.channel == pkg_channel_developer) gone.insert(f.id);
    if (gone.empty()) return !m.features.empty();
    std::vector<PackageFeature> kept;
    for (PackageFeature &f : m.features)
        if (!gone.count(f.id)) kept.push_back(std::move(f));
    m.features = std::move(kept);
    drop_owned(m.options, gone);
    drop_owned(m.constraints, gone);
    drop_owned(m.requirements, gone);
    drop_owned(m.patches, gone);
    drop_owned(m.overlays, gone);
    drop_owned(m.plugins, gone);
    drop_owned(m.resources, gone);
    return !m.features.empty();
}

// All conditions must hold, and an empty map holds. Values are compared as exact text, so "1" and
// "01" differ, and an option the player never set is compared by its default.
bool pkg_conditions_hold(const PackageManifest &m, const PackageSelection &selection, const std::string &feature_id,
                         const ConditionMap &conditions) {
    for (const auto &kv : conditions)
        if (pkg_option_value_in(m, selection, feature_id, kv.first) != kv.second) return false;
    return true;
}

// Null means there is no per-feature entry: the feature is unknown, implicit, or without a stored
// choice.
const FeatureSelection *pkg_find_feature_selection(const PackageManifest &m, const PackageSelection &selection,
                                                   const std::string &feature_id) {
    const PackageFeature *f = pkg_manifest_find_feature(m, feature_id);
    if (!f || f->implicit) return nullptr;
    auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

// An implicit feature follows the package's own switch. For others a stored entry counts only when
// explicit_set is true: an entry with enabled false and explicit_set false, on a feature that
// defaults to on, still gives true. This matters because an entry can exist just to hold option
// values or resource paths.
bool pkg_feature_effective(const PackageManifest &m, const PackageSelection &selection, const PackageFeature &feature) {
    if (feature.implicit) return selection.enabled;
    (void)m;
    auto it = selection.features.find(feature.id);
    if (it != selection.features.end() && it->second.explicit_set) return it->second.enabled;
    return feature.default_enabled;
}

bool pkg_any_feature_enabled(const PackageManifest &m, const PackageSelection &selection) {
    for (const PackageFeature &f : m.features)
        if (pkg_feature_effective(m, selection, f)) return true;
    return false;
}

bool pkg_feature_effective_by_id(const PackageManifest &m, const PackageSelection &selection,
                                 const std::string &feature_id) {
    const PackageFeature *f = pkg_manifest_find_feature(m, feature_id);
    return f && pkg_feature_effective(m, selection, *f);
}

// Looks for the stored value first and then uses the declared default. An option the manifest does
// not declare gives empty text, even if the selection still stores a value for it.
std::string pkg_option_value_in(const PackageManifest &m, const PackageSelection &selection,
                                const std::string &feature_id, const std::string &option_id) {
    const PackageOption *o = pkg_manifest_find_option(m, feature_id, option_id);
    if (!o) return std::string();
    const PackageFeature *f = pkg_manifest_find_feature(m, feature_id);
    const std::map<std::string, std::string> *values = nullptr;
    if (f && f->implicit) {
        values = &selection.values;
    } else {
        auto it = selection.features.find(feature_id);
        if (it != selection.features.end()) values = &it->second.values;
    }
    if (values) {
        auto v = values->find(option_id);
        if (v != values->end()) return v->second;
    }
    return o->default_value;
}

bool pkg_when_integer_holds(const PackageManifest &m, const PackageSelection &selection, const PackagePatch &patch) {
    if (!patch.has_when_integer) return true;
    int64_t v = 0;
    // Text that does not parse as an integer fails the test for every operator, "not equal"
    // included. With the value "5", operator pkg_op_ge and a limit of 3, v is 5 and w is 3, so the
    // patch applies.
    if (!pkg_parse_int_text(pkg_option_value_in(m, selection, patch.feature, patch.when_integer_option), v)) return false;
    int64_t w = patch.when_integer_value;
    switch (patch.when_integer_op) {
    case pkg_op_eq: return v == w;
    case pkg_op_ne: return v != w;
    case pkg_op_lt: return v < w;
    case pkg_op_le: return v <= w;
    case pkg_op_gt: return v > w;
    case pkg_op_ge: return v >= w;
    }
    return false;
}

bool pkg_when_feature_holds(const PackageOverlay &overlay, const std::map<std::string, const PackageManifest *> &enabled,
                            const PkgSelections &selections) {
    if (!overlay.has_when_feature) return true;
    // A package that is not enabled, or has no such feature, counts as off. An overlay that asks
    // for the feature to be off therefore applies when the other package is absent.
    bool state = false;
    auto it = enabled.find(overlay.when_feature_package);
    if (it != enabled.end()) {
        const PackageFeature *f = pkg_manifest_find_feature(*it->second, overlay.when_feature_feature);
        if (f) {
            auto s = selections.find(overlay.when_feature_package);
            // With no stored selection the feature is judged by an empty one, which leaves a
            // non-implicit feature at its default.
            PackageSelection empty;
            state = pkg_feature_effective(*it->second, s == selections.end() ? empty : s->second, *f);
        }
    }
    return state == overlay.when_feature_enabled;
}

// Gives the default file only if it exists, has the kind the format asks for, and lies inside the
// package folder; otherwise the path is empty.
fs::path pkg_resource_default_path(const PackageManifest &m, const PackageResource &resource) {
    fs::path p = m.directory / fs::path(resource.default_path);
    std::error_code ec;
    bool folder = resource.format == "directory" || resource.format == "folder";
    if (folder ? !fs::is_directory(p, ec) : !fs::is_regular_file(p, ec)) return fs::path();
    // Both paths are made canonical before they are compared, so symbolic links and ".." are
    // resolved first. For a folder /mods/a, the file /mods/a/x.bin gives "x.bin" and is accepted,
    // while a link to /mods/b/x.bin gives "../b/x.bin" and is refused.
    fs::path cp = fs::canonical(p, ec);
    if (ec) return fs::path();
    fs::path cd = fs::canonical(m.directory, ec);
    if (ec) return fs::path();
    fs::path r = cp.lexically_relative(cd);
    if (r.empty() || r.is_absolute() || *r.begin() == "..") return fs::path();
    // Returns the path as built from the manifest, not the canonical one used for the check.
    return p;
}

// The order is the player's chosen file, then the manifest's default, then the fallback. A
// declared default that fails its checks gives an empty path and does not go on to the fallback.
fs::path pkg_resource_path_in(const PackageManifest &m, const PackageSelection &selection, const std::string &feature_id,
                              const std::string &resource_id, const fs::path &fallback) {
    const PackageFeature *f = pkg_manifest_find_feature(m, feature_id);
    if (!f || f->implicit) return fs::path();
    auto it = selection.features.find(feature_id);
    if (it != selection.features.end()) {
        auto r = it->second.resources.find(resource_id);
        if (r != it->second.resources.end() && !r->second.empty()) return fs::path(r->second);
    }
    const PackageResource *r = pkg_manifest_find_resource(m, feature_id, resource_id);
    if (r && !r->default_path.empty() && !m.directory.empty()) return pkg_resource_default_path(m, *r);
    return fallback;
}

static const PackageSelection &selection_of(const PackageManager &manager, const std::string &package_id) {
    // Static, so that the reference returned for a package without a selection outlives the call.
    static const PackageSelection empty;
    auto it = manager.selections.find(package_id);
    return it == manager.selections.end() ? empty : it->second;
}

bool pkg_manager_feature_enabled(const PackageManager &manager, const std::string &package_id,
                                 const std::string &feature_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return false;
    const PackageFeature *f = pkg_manifest_find_feature(*m, feature_id);
    return f && pkg_feature_effective(*m, selection_of(manager, package_id), *f);
}

// Tells whether the feature is on only because something else needs it. A feature already on by
// its own selection or default gives false at once; otherwise the requirement check lists the
// implied features and this one is searched for among them.
bool pkg_manager_feature_required(const PackageManager &manager, const std::string &package_id,
                                  const PackageFeature &feature) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (m) {
        const PackageFeature *f = pkg_manifest_find_feature(*m, feature.id);
        if (f && pkg_feature_effective(*m, selection_of(manager, package_id), *f)) return false;
    }
    std::vector<PlanImpliedFeature> implied;
    pkg_check_requirements(manager, &implied, nullptr, nullptr);
    for (const PlanImpliedFeature &i : implied)
        if (i.package_id == package_id && i.feature_id == feature.id) return true;
    return false;
}

std::string pkg_manager_option_value(const PackageManager &manager, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return std::string();
    return pkg_option_value_in(*m, selection_of(manager, package_id), feature_id, option_id);
}

bool pkg_manager_resource_applies(const PackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, const std::string &resource_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return false;
    const PackageResource *r = pkg_manifest_find_resource(*m, feature_id, resource_id);
    return r && pkg_conditions_hold(*m, selection_of(manager, package_id), feature_id, r->conditions);
}

fs::path pkg_manager_generated_default(const PackageManager &manager, const std::string &package_id,
                                       const std::string &feature_id, const std::string &resource_id) {
    auto it = manager.generated_defaults.find(PkgResourceKey(package_id, feature_id, resource_id));
    return it == manager.generated_defaults.end() ? fs::path() : it->second;
}

fs::path pkg_manager_resource_path(const PackageManager &manager, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return fs::path();
    const PackageResource *r = pkg_manifest_find_resource(*m, feature_id, resource_id);
    if (r && !r->shared_source.empty()) {
        // A file set for the shared source wins over any package's own choice.
        auto s = manager.sources.find(r->shared_source);
        if (s != manager.sources.end()) return s->second;
        // Otherwise the first package in catalog order that has a stored selection and a non-empty
        // path for the same shared source supplies the file. Its features need not be enabled, and
        // the asking package takes part on the same terms.
        for (const auto &entry : manager.catalog) {
            const PackageManifest *other = pkg_manager_selected_manifest(manager, entry.first);
            auto sel = manager.selections.find(entry.first);
            if (!other || sel == manager.selections.end()) continue;
            for (const PackageResource &o : other->resources) {
                if (o.shared_source != r->shared_source) continue;
                fs::path p = pkg_resource_path_in(*other, sel->second, o.feature, o.id,
                                                  pkg_manager_generated_default(manager, entry.first, o.feature, o.id));
                if (!p.empty()) return p;
            }
        }
        return fs::path();
    }
    return pkg_resource_path_in(*m, selection_of(manager, package_id), feature_id, resource_id,
                                pkg_manager_generated_default(manager, package_id, feature_id, resource_id));
}
