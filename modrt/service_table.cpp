// The mod service table's entries: queries that copy the catalog, the
// selection and the offered plan into fixed-size records, and changes that
// go through one guarded wrapper (state.toml saved, the offered plan
// resolved again). They run on the launcher's thread before the game
// starts or on the main thread later, never two at once; no lock.
#include "modrt/service_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "modrt/runtime.h"
#include "modrt/service.h"
#include "modrt/controls.h"
#include "modrt/netplay.h"
#include "modrt/title_profile.h"
#include "modpkg/rules.h"
#include "base/span.h"
#include "replace/pack_check.h"

namespace fs = std::filesystem;

namespace {

// Copies at most N - 1 bytes and ends the field with a zero: in a field of 8, a text of 12 bytes
// keeps its first 7. The length is counted in bytes, not characters. Bytes after the terminator
// keep what they held, which is why the callers zero the whole record first.
template <size_t N>
void put(char (&field)[N], const std::string &text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

PackageManager &manager() { return mod_state().package_manager; }

// The catalog's package ids in ascending order.
std::vector<std::string> package_ids() {
    // A package's position in this list is the index package_info takes. It shifts when a package
    // is added or removed, so an index should not be kept across a change.
    std::vector<std::string> ids;
    for (const auto &entry : manager().catalog) ids.push_back(entry.first);
    return ids;
}

// A null id gives null, so the entries test one pointer for both a missing argument and a package
// without a selected version. The result points into the catalog itself (package_version_info
// compares it by address), so it must not be held across a rescan or a removal.
const PackageManifest *selected(const char *package) {
    return package ? pkg_manager_selected_manifest(manager(), package) : nullptr;
}

// Uses find rather than operator[], so that asking about a package does not add an empty selection
// to the state that is later saved. Null means nothing is recorded, and the callers then fall back
// to defaults.
const PackageSelection *selection_of(const std::string &package) {
    const auto it = manager().selections.find(package);
    return it == manager().selections.end() ? nullptr : &it->second;
}

// The record has room for eight links. The count written is the number copied, not the number the
// manifest holds: with 11 links it is 8.
void put_links(const PackageManifest &m, ModAuthorLinkText (&links)[8], int32_t *count) {
    const size_t n = m.author_links.size() < 8 ? m.author_links.size() : 8;
    for (size_t i = 0; i < n; ++i) {
        put(links[i].name, m.author_links[i].name);
        put(links[i].url, m.author_links[i].url);
    }
    *count = int32_t(n);
}

// A feature's switch, read straight from the selection (no search of the
// package's feature list: packages may hold tens of thousands).
bool feature_on(const PackageManifest &m, const PackageFeature &f) {
    // A package without a recorded selection is judged with a default-made PackageSelection, which
    // leaves the manifest and the feature to settle the answer. The temporary lives until the call
    // returns.
    const PackageSelection *s = selection_of(m.id);
    return pkg_feature_effective(m, s ? *s : PackageSelection(), f);
}

// Whether any feature of the package is on, or switched on by another
// package's requirement (the requirements are checked once, not per feature).
bool any_feature_on(const PackageManifest &m) {
    // The package's own switches come first because they need no look at other packages; the
    // requirement check runs when none of them is on.
    for (const PackageFeature &f : m.features)
        if (feature_on(m, f)) return true;
    std::vector<PlanImpliedFeature> implied;
    pkg_check_requirements(manager(), &implied, nullptr, nullptr);
    // An implied feature counts only when this manifest has it: a requirement may name a feature
    // that another version of the package holds.
    for (const PlanImpliedFeature &i : implied)
        if (i.package_id == m.id && pkg_manifest_find_feature(m, i.feature_id)) return true;
    return false;
}

// The value comes from the caller because the two option lists find it differently:
// package_option_info reads the selection itself, feature_option_info asks the package manager.
// The rest is the same for both.
void put_option(const PackageManifest &m, const PackageOption &o, const std::string &value, ModOptionInfo *out) {
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value);
    put(out->default_value, o.default_value);
    // Type numbers above 4 are reported as 2, so a reader of the table meets only 0 to 4. A type
    // of 7, say, arrives as 2.
    out->type = uint32_t(o.type) <= 4 ? uint32_t(o.type) : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    // This is the full number of choices; their texts do not fit the record and are fetched one by
    // one through the choice entries.
    out->choice_count = uint32_t(o.choices.size());
    // disabled_by names another option, looked up under the same feature. This one is disabled
    // while that option's value is exactly the text "true"; with no such name, the zero from the
    // memset stands.
    if (!o.disabled_by.empty())
        out->disabled = pkg_manager_option_value(manager(), m.id, o.feature, o.disabled_by) == "true" ? 1 : 0;
    out->slider = o.slider ? 1 : 0;
    out->allow_wheel = o.allow_wheel ? 1 : 0;
    out->display_divisor = o.display_divisor;
}

// Keeps the manifest's order, so the index used by feature_option_info means the same option from
// call to call. The pointers lead into the manifest and are meant for use within one entry.
std::vector<const PackageOption *> feature_options(const PackageManifest &m, const std::string &feature) {
    std::vector<const PackageOption *> out;
    for (const PackageOption &o : m.options)
        if (o.feature == feature) out.push_back(&o);
    return out;
}

// Matches a feature on either side of an issue, so a clash between two features is listed under
// both. An issue whose two sides both match is still added once. The issues are those of the
// offered plan, not of the committed one.
std::vector<const PlanIssue *> issues_of(const char *package, const char *feature) {
    std::vector<const PlanIssue *> out;
    for (const PlanIssue &i : mod_state().offered_plan.issues)
        if ((i.package_id == package && i.feature_id == feature) ||
            (i.other_package_id == package && i.other_feature_id == feature))
            out.push_back(&i);
    return out;
}

// Whether a resource applies is asked of the manager on each call, so the list can grow or shrink
// when a selection changes. Indexes are positions in this filtered list, not in the manifest's.
std::vector<const PackageResource *> shown_resources(const PackageManifest &m, const std::string &feature) {
    std::vector<const PackageResource *> out;
    for (const PackageResource &r : m.resources)
        if (r.feature == feature && !r.hidden && pkg_manager_resource_applies(manager(), m.id, feature, r.id))
            out.push_back(&r);
    return out;
}

// The texture-pack check of one folder: the folder to keep and the check's
// status line, or the reason it failed.
bool pack_check(const fs::path &folder, const std::string &game_id, std::string *kept, std::string *message) {
    // Both buffers start zeroed, so text the check leaves unwritten reads as empty and is replaced
    // by a stock message below.
    char path[4096] = {}, text[1024] = {};
    const bool ok =
        hdtex_pack_status(pkg_path_utf8(folder).c_str(), game_id.c_str(), path, sizeof path, text, sizeof text);
    // The message is filled on success too, so callers must go by the return value and not by
    // whether the message is empty.
    if (message) *message = text[0] ? text : ok ? "Selected" : "texture pack check failed";
    if (ok && kept) *kept = path;
    return ok;
}

// Runs one change; on success saves the selection and resolves the plan the
// launcher shows again.
int guarded(const std::function<bool(std::string *)> &change) {
    // The change must report through its return value; its error text is used only when the change
    // or the save fails.
    ModRuntime &rt = mod_state();
    std::string error;
    // The order matters: a change that fails is not saved, and a save that fails leaves the
    // offered plan as it was.
    if (change(&error) && pkg_state_save(rt.package_manager, &error)) {
        // Taken after the save, so that the snapshot is of the state file as just written and not
        // as it was before.
        mod_state_file_snapshot(rt, rt.state_file_snapshots);
        // Resolving needs the identities that come with a chosen disc. Without one the offered
        // plan is emptied, so that no plan from before the change stays on show. Issues found
        // while resolving do not undo the change; they are read through plan_issue_count and
        // plan_issue_info.
        if (!rt.disc_path.empty())
            pkg_resolve(rt.package_manager, rt.offered_plan, rt.game_id, rt.exe_identity, rt.disc_identity, true);
        else
            pkg_plan_reset(rt.offered_plan);
        rt.last_error.clear();
        return 1;
    }
    // A change may fail without giving a reason; the stock text keeps the last error from being
    // empty after a failure.
    rt.last_error = error.empty() ? "The mod operation failed." : error;
    return 0;
}

// ---- the entries ----

int package_count(void *) { return int(manager().catalog.size()); }

// An index below package_count can still give 0: the count covers every catalog entry, while this
// entry also needs a selected version. A reader should skip such an index and go on, not stop
// there.
int package_info(void *, int index, ModPackageInfo *out) {
    const std::vector<std::string> ids = package_ids();
    if (!out || index < 0 || size_t(index) >= ids.size()) return 0;
    const PackageManifest *m = pkg_manager_selected_manifest(manager(), ids[size_t(index)]);
    if (!m) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, m->id);
    put(out->version, m->version);
    put(out->name, m->name);
    put(out->author, m->author);
    put_links(*m, out->links, &out->link_count);
    put(out->description, m->description);
    put(out->license, m->license);
    put(out->source_name, m->source_name);
    put(out->source_url, m->source_url);
    // Worked out once for two fields, since it may run the requirement check over the packages.
    const bool on = any_feature_on(*m);
    out->any_feature_enabled = on ? 1 : 0;
    out->option_count = uint32_t(m->options.size());
    // A package can be removed only when it was installed, not bundled, and none of its features
    // is on, whether by its own switch or through another package's requirement.
    out->removable = !on && m->source == pkg_source_installed ? 1 : 0;
    out->built_in = m->source == pkg_source_bundled ? 1 : 0;
    out->featureless = pkg_manifest_has_explicit_features(*m) ? 0 : 1;
    return 1;
}

// The index runs over all options of the package, whichever feature they belong to;
// feature_option_info counts within one feature instead. The value is the recorded one if the
// selection holds it, else the manifest's default.
int package_option_info(void *, const char *package, int index, ModOptionInfo *out) {
    const PackageManifest *m = selected(package);
    if (!m || !out || index < 0 || size_t(index) >= m->options.size()) return 0;
    const PackageOption &o = m->options[size_t(index)];
    std::string value = o.default_value;
    if (const PackageSelection *s = selection_of(m->id)) {
        const auto v = s->values.find(o.id);
        if (v != s->values.end()) value = v->second;
    }
    put_option(*m, o, value, out);
    return 1;
}

int package_option_choice(void *, const char *package, const char *option, int index, ModChoiceText *out) {
    const PackageManifest *m = selected(package);
    if (!m || !option || !out || index < 0) return 0;
    // The first option with this id settles the answer: an index past its choices returns 0
    // without looking further.
    for (const PackageOption &o : m->options) {
        if (o.id != option) continue;
        if (size_t(index) >= o.choices.size()) return 0;
        std::memset(out, 0, sizeof *out);
        put(out->value, o.choices[size_t(index)].value);
        put(out->label, o.choices[size_t(index)].label);
        return 1;
    }
    return 0;
}

// Counts the versions held for one package; an unknown package gives 0, the same as a null id.
int package_version_count(void *, const char *package) {
    if (!package) return 0;
    const auto it = manager().catalog.find(package);
    return it == manager().catalog.end() ? 0 : int(it->second.size());
}

int package_version_info(void *, const char *package, int index, ModVersionInfo *out) {
    if (!package || !out || index < 0) return 0;
    const auto it = manager().catalog.find(package);
    if (it == manager().catalog.end() || size_t(index) >= it->second.size()) return 0;
    auto v = it->second.begin();
    // The versions sit in a container reached by iterator, so the index is a step count in that
    // container's own order; the check above keeps the walk inside it.
    std::advance(v, index);
    const PackageManifest *chosen = pkg_manager_selected_manifest(manager(), package);
    std::memset(out, 0, sizeof *out);
    put(out->version, v->first);
    // Compared by address, not by version text: the selected manifest is the very object in the
    // catalog.
    out->selected = chosen == &v->second ? 1 : 0;
    // Only the selected version is held back by switched-on features. If 1.0 and 1.1 are both
    // installed and 1.1 is selected with a feature on, 1.0 can be removed and 1.1 cannot. Bundled
    // versions report 0 either way.
    out->removable = (out->selected && any_feature_on(v->second)) ? 0 : v->second.source == pkg_source_installed;
    return 1;
}

int package_install(void *, const char *archive) {
    if (!archive) return 0;
    return guarded([&](std::string *error) {
        // Both are filled in by pkg_install and name what the archive held. The rescan has to come
        // before the selection, so that the new version is in the catalog when it is chosen. A
        // failure at any step stops the chain, and nothing is saved.
        std::string id, version;
        return pkg_install(manager(), fs::path(archive), &id, &version, error) && pkg_manager_scan(manager(), error) &&
               pkg_manager_select_version(manager(), id, version, error);
    });
}

int package_remove(void *, const char *package, const char *version) {
    if (!package || !version) return 0;
    return guarded([&](std::string *error) { return pkg_manager_remove_version(manager(), package, version, error); });
}

int package_enable(void *, const char *package, int32_t on) {
    if (!package) return 0;
    return guarded([&](std::string *error) { return pkg_manager_set_package_enabled(manager(), package, on != 0, error); });
}

int package_select_version(void *, const char *package, const char *version) {
    if (!package || !version) return 0;
    return guarded([&](std::string *error) { return pkg_manager_select_version(manager(), package, version, error); });
}

int package_set_option(void *, const char *package, const char *option, const char *value) {
    if (!package || !option || !value) return 0;
    return guarded([&](std::string *error) {
        return pkg_manager_set_package_option(manager(), package, option, value, error);
    });
}

// Puts the calling thread's progress display back however the check ends.
class ProgressHookRestore {
  public:
    // Setting a hook hands back the one it replaces; that one is kept here until the destructor
    // sets it again.
    explicit ProgressHookRestore(ModProgressHook hook) : saved_(mod_set_progress_hook(std::move(hook))) {}
    ~ProgressHookRestore() { mod_set_progress_hook(std::move(saved_)); }
    // Not copyable: two objects holding the same saved hook would each put it back, the later one
    // perhaps over a hook set in between.
    ProgressHookRestore(const ProgressHookRestore &) = delete;
    ProgressHookRestore &operator=(const ProgressHookRestore &) = delete;

  private:
    ModProgressHook saved_;
};

int content_check(void *, const char *disc) {
    // The span counts as successful only through set_ok further down, so a refused check ends it
    // without that mark.
    HostSpanScope span(HOST_STAGE_PROVIDER_COMMIT);
    ModRuntime &rt = mod_state();
    std::string error;
    bool accepted = false;
    {
        // The launcher's check shows no progress of its own and cannot be
        // cancelled by whatever display the calling thread has set.
        ProgressHookRestore quiet{ModProgressHook()};
        // A null disc becomes an empty path and the check decides what that means. The hook is put
        // back at the end of this block, before the result is handled.
        accepted = mod_content_check(disc ? fs::path(disc) : fs::path(), &error, true);
    }
    if (accepted) {
        rt.last_error.clear();
        span.set_ok();
        return 1;
    }
    rt.last_error = error;
    return 0;
}

// The pointer leads into the runtime's own string and holds only until last_error is next written,
// so a caller that keeps the text must copy it. Many entries that reject a null argument return 0
// without touching it, so the text can belong to an earlier call.
const char *last_error(void *) { return mod_state().last_error.c_str(); }

// Must count just what listed_feature_at walks: the selected version of each package, with hidden
// features included. If the two differed, the last indexes would find nothing or some features
// could not be reached.
int feature_count(void *) {
    size_t n = 0;
    for (const auto &entry : manager().catalog)
        if (const PackageManifest *m = pkg_manager_selected_manifest(manager(), entry.first)) n += m->features.size();
    return int(n);
}

// The listed feature at `index`, found by counting whole packages (the
// launcher reads features one by one every frame: a package's features
// are never walked to reach one).
bool listed_feature_at(int index, const PackageManifest **pm, const PackageFeature **pf) {
    if (index < 0) return false;
    // With packages of 3, 0 and 5 features, index 4 starts as 4, drops to 1 after the first
    // package, passes the empty one unchanged and picks the second feature of the third.
    size_t left = size_t(index);
    for (const auto &entry : manager().catalog) {
        const PackageManifest *m = pkg_manager_selected_manifest(manager(), entry.first);
        if (!m) continue;
        if (left < m->features.size()) {
            *pm = m;
            *pf = &m->features[left];
            return true;
        }
        // Cannot wrap below zero: this is reached only when left is at least the size taken off.
        left -= m->features.size();
    }
    return false;
}

int feature_info(void *, int index, ModFeatureInfo *out) {
    const PackageManifest *pm = nullptr;
    const PackageFeature *pf = nullptr;
    if (!out || !listed_feature_at(index, &pm, &pf)) return 0;
    const PackageManifest &m = *pm;
    const PackageFeature &f = *pf;
    std::memset(out, 0, sizeof *out);
    put(out->id, f.id);
    put(out->package_id, m.id);
    put(out->package_version, m.version);
    put(out->package_name, m.name);
    put(out->name, f.name);
    put(out->author, f.author.empty() ? m.author : f.author);
    put_links(m, out->links, &out->link_count);
    put(out->description, f.description);
    put(out->source_name, m.source_name);
    put(out->source_url, m.source_url);
    put(out->group, f.group);
    // The record has room for one message, the first issue's; the others are read through
    // plan_issue_info.
    const auto issues = issues_of(m.id.c_str(), f.id.c_str());
    if (!issues.empty()) put(out->issue, issues[0]->message);
    out->has_issue = issues.empty() ? 0 : 1;
    // This is the feature's own switch. Unlike any_feature_on, no requirement check is run here,
    // so a package can report a feature in use while none of its features shows as enabled.
    out->enabled = feature_on(m, f) ? 1 : 0;
    out->option_count = uint32_t(feature_options(m, f.id).size());
    out->hidden = f.hidden ? 1 : 0;
    out->channel = int32_t(f.channel);
    // A recorded quick setting, keyed as "package/feature", wins over the manifest's, in both
    // directions: a recorded false hides a feature the manifest marks as quick.
    const auto quick = manager().quick_mods.find(m.id + "/" + f.id);
    out->quick = (quick != manager().quick_mods.end() ? quick->second : f.quick) ? 1 : 0;
    // A feature seen forcing vsync off this run counts as doing so.
    out->vsync_off = f.vsync_off || mod_vsync_warned(m.id, f.id) ? 1 : 0;
    return 1;
}

int feature_option_info(void *, const char *package, const char *feature, int index, ModOptionInfo *out) {
    const PackageManifest *m = selected(package);
    if (!m || !feature || !out || index < 0) return 0;
    // The index counts within this feature's options only. If the package's options belong to
    // features a, b, a, then index 1 of feature a is the package's third option.
    const auto options = feature_options(*m, feature);
    if (size_t(index) >= options.size()) return 0;
    const PackageOption &o = *options[size_t(index)];
    put_option(*m, o, pkg_manager_option_value(manager(), m->id, feature, o.id), out);
    return 1;
}

int feature_option_choice(void *, const char *package, const char *feature, const char *option, int index,
                          ModChoiceText *out) {
    const PackageManifest *m = selected(package);
    if (!m || !feature || !option || !out || index < 0) return 0;
    // Looking only at this feature's options keeps apart two features that use the same option id.
    for (const PackageOption *o : feature_options(*m, feature)) {
        if (o->id != option) continue;
        if (size_t(index) >= o->choices.size()) return 0;
        std::memset(out, 0, sizeof *out);
        put(out->value, o->choices[size_t(index)].value);
        put(out->label, o->choices[size_t(index)].label);
        return 1;
    }
    return 0;
}

// Goes through the function the in-game menu calls, so both ways of switching a feature run the
// same texture-pack check.
int feature_enable(void *, const char *package, const char *feature, int32_t on) {
    if (!package || !feature) return 0;
    return mod_guarded_feature_enable(package, feature, on != 0) ? 1 : 0;
}

int feature_set_option(void *, const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !option || !value) return 0;
    return mod_guarded_feature_option(package, feature, option, value) ? 1 : 0;
}

// Counts with the same function plan_issue_info indexes into, so indexes below this number are
// valid until the offered plan is resolved again.
int plan_issue_count(void *, const char *package, const char *feature) {
    if (!package || !feature) return 0;
    return int(issues_of(package, feature).size());
}

int plan_issue_info(void *, const char *package, const char *feature, int index, ModPlanIssue *out) {
    if (!package || !feature || !out || index < 0) return 0;
    const auto issues = issues_of(package, feature);
    if (size_t(index) >= issues.size()) return 0;
    const PlanIssue &i = *issues[size_t(index)];
    std::memset(out, 0, sizeof *out);
    out->kind = 2;
    put(out->location, i.location);
    put(out->message, i.message);
    // The record names the side the caller did not ask about. For an issue between A and B, asking
    // about A returns B as the other, and asking about B returns A.
    const bool first = i.package_id == package && i.feature_id == feature;
    put(out->other_package_id, first ? i.other_package_id : i.package_id);
    put(out->other_feature_id, first ? i.other_feature_id : i.feature_id);
    return 1;
}

int netplay_check(void *, const char *disc) {
    HostSpanScope span(HOST_STAGE_PROVIDER_NETPLAY_COMMIT);
    ModRuntime &rt = mod_state();
    // A title profile settles a match's content on its own terms; without
    // one, netplay has no transport in this build and no match can be joined.
    if (!mod_title_profile()) {
        rt.last_error = "netplay is not part of this build";
        return 0;
    }
    std::string why;
    // The null test comes first, so no path is built from a null pointer; the message below tells
    // the two failures apart the same way. The disc text is read as UTF-8.
    if (!disc || !mod_netplay_title_profile_check(fs::u8path(disc), &why)) {
        rt.last_error = disc ? why : "no disc image given";
        return 0;
    }
    rt.last_error.clear();
    span.set_ok();
    return 1;
}

int resource_count(void *, const char *package, const char *feature) {
    const PackageManifest *m = selected(package);
    if (!m || !feature) return 0;
    // Uses the same filter as resource_info, so that the count and the indexes agree; hidden
    // resources and those that do not apply are in neither.
    return int(shown_resources(*m, feature).size());
}

int resource_info(void *, const char *package, const char *feature, int index, ModResourceInfo *out) {
    const PackageManifest *m = selected(package);
    if (!m || !feature || !out || index < 0) return 0;
    const auto list = shown_resources(*m, feature);
    if (size_t(index) >= list.size()) return 0;
    const PackageResource &r = *list[size_t(index)];
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    const fs::path path = pkg_manager_resource_path(manager(), m->id, feature, r.id);
    put(out->path, pkg_path_utf8(path));
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    put(out->format, r.format);
    out->required = r.required ? 1 : 0;
    std::string status = "Not selected";
    bool ok = false;
    if (!path.empty()) {
        // The error_code forms do not throw: a path that is gone or cannot be read gives false and
        // the "missing" status instead of an exception crossing the table.
        std::error_code ec;
        const bool folder = r.format == "directory" || r.format == "folder";
        ok = folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
        status = ok ? "Selected" : "Selected path is missing";
        if (!r.texture_game_id.empty()) {
            // The launcher redraws its pages often: a pack is read and
            // decoded once per chosen path, until the path changes.
            auto &cache = mod_state().texture_pack_checks;
            // The game id is part of the key because the same folder can pass for one game and
            // fail for another.
            const std::string key = pkg_path_utf8(path) + "\n" + r.texture_game_id;
            auto it = cache.find(key);
            if (it == cache.end()) {
                TexturePackCheckResult result;
                // Failures are stored as well as successes, so a bad pack is not read again on
                // each redraw. mod_guarded_resource_path empties the cache when a pack path is
                // set.
                result.ok = pack_check(path, r.texture_game_id, nullptr, &result.message);
                it = cache.emplace(key, std::move(result)).first;
            }
            // For a texture pack the check's verdict replaces the plain test for existence, in the
            // flag as well as in the text.
            ok = it->second.ok;
            status = it->second.message;
        }
    }
    put(out->status, status);
    out->ok = ok ? 1 : 0;
    return 1;
}

int resource_set_path(void *, const char *package, const char *feature, const char *resource, const char *path) {
    // Null is refused, but an empty path is passed on; it skips the pack check and goes to the
    // manager as the new path.
    if (!package || !feature || !resource || !path) return 0;
    return mod_guarded_resource_path(package, feature, resource, path) ? 1 : 0;
}

// Does not go through guarded: the offered plan is not resolved again, and on success the last
// error keeps its earlier text.
int quick_toggle(void *, const char *package, const char *feature, int32_t on) {
    if (!package || !feature) return 0;
    std::string error;
    if (pkg_manager_set_quick_toggle(manager(), package, feature, on != 0, &error)) return 1;
    mod_state().last_error = error;
    return 0;
}

// ---- what switched-on packages change, and where two of them meet ----

struct ChangedRange {
    uint32_t target;  // PatchTarget; kWholeDisc for a rebuilt disc
    // Half open: start is the first byte changed, end the first one after it.
    int64_t start, end;
    // Both pointers lead into the catalog, so a list of ranges is built and used up within one
    // call and must not outlive a change to the packages.
    const PackageManifest *m;
    const PackageFeature *f;
    std::string what;  // the file replaced, when one is named
};
// Shares the target field with the PatchTarget values, so it must stay different from all of them.
constexpr uint32_t kWholeDisc = 100;

std::string target_text(uint32_t target) {
    return target == pkg_target_main_exe ? "the game's executable" : "the disc";
}

// Every switched-on feature's changes: executable or disc bytes of its
// patches and overlays, and a rebuilt disc for a package with a derived
// disc that is switched on.
std::vector<ChangedRange> changed_ranges() {
    std::vector<ChangedRange> out;
    for (const auto &entry : manager().catalog) {
        const PackageManifest *m = pkg_manager_selected_manifest(manager(), entry.first);
        if (!m) continue;
        // Ordered by feature id, so begin() further down is the switched-on feature with the
        // smallest id, the same one on each call.
        std::map<std::string, const PackageFeature *> on;
        for (const PackageFeature &f : m->features)
            if (feature_on(*m, f)) on[f.id] = &f;
        if (on.empty()) continue;
        for (const PackagePatch &p : m->patches) {
            auto f = on.find(p.feature);
            if (f == on.end()) continue;
            // The longer of the new and the expected bytes counts, and at least one byte: 4 new
            // bytes against 8 expected cover 8, and a patch with neither covers 1. An empty range
            // could slip past the overlap test.
            const int64_t n = std::max<int64_t>({int64_t(p.replace.size()), int64_t(p.expected.size()), 1});
            out.push_back({uint32_t(p.target), p.address, p.address + n, m, f->second, ""});
        }
        for (const PackageOverlay &o : m->overlays) {
            auto f = on.find(o.feature);
            if (f == on.end()) continue;
            out.push_back({uint32_t(o.target), o.offset, o.offset + std::max<int64_t>(o.size, 1), m, f->second,
                           pkg_path_utf8(o.file.filename())});
        }
        // The derived disc is not tied to a feature here, so the first switched-on one stands for
        // it. One entry is enough for several derived discs; its 0 to 1 range is a filler, since
        // whole-disc entries are kept out of the byte comparison.
        if (!m->derived_discs.empty()) out.push_back({kWholeDisc, 0, 1, m, on.begin()->second, ""});
    }
    return out;
}

// Pairs of different packages whose changes meet, each pair once: bytes
// that both change, or a rebuilt disc and any other change of the disc.
std::vector<ModOverlapInfo> overlaps() {
    std::vector<ChangedRange> r = changed_ranges();
    std::vector<ModOverlapInfo> out;
    std::set<std::string> seen;
    auto add = [&](const ChangedRange &a, const ChangedRange &b, const std::string &what) {
        // Changes within one package are its own affair. The list stops at 64 pairs, and later
        // ones are dropped without notice.
        if (a.m == b.m || out.size() >= 64) return;
        // Putting the smaller id first makes A with B and B with A the same key, so the set below
        // catches the pair from either side.
        const bool swap = b.m->id < a.m->id;
        const ChangedRange &x = swap ? b : a, &y = swap ? a : b;
        // The first reason found for a pair is the one kept. Whole-disc pairs are added before
        // byte ranges, so their text wins when a pair meets in both ways.
        if (!seen.insert(x.m->id + "\n" + y.m->id).second) return;
        ModOverlapInfo o{};
        put(o.package_a, x.m->id);
        put(o.feature_a, x.f->id);
        put(o.name_a, x.m->name.empty() ? x.m->id : x.m->name);
        put(o.package_b, y.m->id);
        put(o.feature_b, y.f->id);
        put(o.name_b, y.m->name.empty() ? y.m->id : y.m->name);
        put(o.what, what);
        out.push_back(o);
    };
    std::vector<const ChangedRange *> whole;
    for (const ChangedRange &c : r)
        if (c.target == kWholeDisc) whole.push_back(&c);
    for (const ChangedRange *w : whole)
        for (const ChangedRange &c : r) {
            // A rebuilt disc is compared with changes of the disc only; patches to the executable
            // are left to the byte comparison. Two packages that both rebuild the disc come up
            // twice here, once from each side, and add drops the second.
            if (c.target == pkg_target_main_exe || c.m == w->m) continue;
            const std::string other = c.m->name.empty() ? c.m->id : c.m->name;
            const std::string mine = w->m->name.empty() ? w->m->id : w->m->name;
            add(*w, c,
                c.target == kWholeDisc ? "both rebuild the whole disc"
                : c.what.empty()       ? mine + " rebuilds the whole disc that " + other + " changes"
                                       : mine + " rebuilds the whole disc, " + other + " replaces " + c.what + " on it");
        }
    // Byte ranges: sorted by place, each compared with the furthest-reaching
    // earlier range of the same target.
    std::vector<const ChangedRange *> bytes;
    for (const ChangedRange &c : r)
        if (c.target != kWholeDisc) bytes.push_back(&c);
    // Targets must be grouped first, because offsets in the executable and on the disc are
    // unrelated numbers; within a target the start decides.
    std::sort(bytes.begin(), bytes.end(), [](const ChangedRange *a, const ChangedRange *b) {
        return a->target != b->target ? a->target < b->target : a->start < b->start;
    });
    // With ranges 0x100-0x200, 0x110-0x120 and 0x180-0x190, the third is compared with the first,
    // which still reaches furthest. Comparing neighbours alone would set it against the second and
    // miss the overlap.
    const ChangedRange *reach = nullptr;
    for (const ChangedRange *c : bytes) {
        // Ranges that merely touch do not meet: one ending at 0x120 and one starting at 0x120
        // share no byte.
        if (reach && reach->target == c->target && c->start < reach->end) {
            char at[64];
            // Since the list is sorted by start, the later range's start is the first byte the two
            // share.
            std::snprintf(at, sizeof at, " at 0x%llX", static_cast<unsigned long long>(c->start));
            // A file name says more than an offset, so one from either range is used when there is
            // one, and the offset is then left out.
            const std::string file = !c->what.empty() ? c->what : reach->what;
            add(*reach, *c, "both change " + (file.empty() ? target_text(c->target) + at : file + " on the disc"));
        }
        // A new target starts over. On an equal end the earlier range stays, as it covers just as
        // much.
        if (!reach || reach->target != c->target || c->end > reach->end) reach = c;
    }
    return out;
}

int overlap_info(void *, int index, ModOverlapInfo *out) {
    if (!out || index < 0) return 0;
    // The whole list is worked out anew on each call, so it follows the current switches; a switch
    // changed between two calls can move the indexes. An index past the end returns 0, which ends
    // a reader counting up from 0.
    const std::vector<ModOverlapInfo> list = overlaps();
    if (size_t(index) >= list.size()) return 0;
    *out = list[size_t(index)];
    return 1;
}

// Filled by position, so the order must match the fields of ModServiceTable exactly; the null
// entries hold their places so that later ones do not slide. An entry moved here without the
// header would be called under another one's name where the types agree. The table is not const
// because the two functions at the end write to it.
ModServiceTable g_table = {
    nullptr,
    package_count,
    package_info,
    package_option_info,
    package_option_choice,
    package_version_count,
    package_version_info,
    package_install,
    package_remove,
    package_enable,
    package_select_version,
    package_set_option,
    content_check,
    last_error,
    feature_count,
    feature_info,
    feature_option_info,
    feature_option_choice,
    feature_enable,
    feature_set_option,
    plan_issue_count,
    plan_issue_info,
    nullptr,
    nullptr,
    netplay_check,
    resource_count,
    resource_info,
    resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    overlap_info,
};

}  // namespace

bool mod_guarded_feature_enable(const std::string &package, const std::string &feature, bool on) {
    return guarded([&](std::string *error) {
        const PackageFeature *f = pkg_manager_find_feature(manager(), package, feature);
        // Only switching on is checked, so a feature whose pack has gone bad can still be switched
        // off.
        if (on && f) {
            // A texture-pack feature is switched on only with a pack that
            // passes its check.
            const PackageManifest *m = pkg_manager_selected_manifest(manager(), package);
            // With no selected version the loop runs over an empty list, and the manager call
            // below gives the answer.
            for (const PackageResource &r : m ? m->resources : std::vector<PackageResource>{})
                if (r.feature == feature && !r.texture_game_id.empty() &&
                    pkg_manager_option_value(manager(), package, feature, "replacements") != "false") {
                    const fs::path p = pkg_manager_resource_path(manager(), package, feature, r.id);
                    // A feature with no pack chosen yet may be switched on; only a chosen pack
                    // that fails stops it. The check's message becomes the error.
                    if (!p.empty() && !pack_check(p, r.texture_game_id, nullptr, error)) return false;
                }
        }
        // An implicit feature has no switch of its own: the switch of the whole package is set
        // instead.
        if (f && f->implicit) return pkg_manager_set_package_enabled(manager(), package, on, error);
        return pkg_manager_set_feature_enabled(manager(), package, feature, on, error);
    });
}

bool mod_guarded_feature_option(const std::string &package, const std::string &feature, const std::string &option,
                                const std::string &value) {
    return guarded([&](std::string *error) {
        const PackageFeature *f = pkg_manager_find_feature(manager(), package, feature);
        // Options of an implicit feature are kept at package level, and this return comes before
        // the pack check below.
        if (f && f->implicit) return pkg_manager_set_package_option(manager(), package, option, value, error);
        // Turning replacements on is the moment the pack comes into use, so it is checked here;
        // mod_guarded_resource_path skips the check while the option is "false".
        if (option == "replacements" && value == "true") {
            const PackageManifest *m = pkg_manager_selected_manifest(manager(), package);
            for (const PackageResource &r : m ? m->resources : std::vector<PackageResource>{})
                if (r.feature == feature && !r.texture_game_id.empty() &&
                    !pack_check(pkg_manager_resource_path(manager(), package, feature, r.id), r.texture_game_id,
                                nullptr, error))
                    return false;
        }
        return pkg_manager_set_feature_option(manager(), package, feature, option, value, error);
    });
}

bool mod_guarded_resource_path(const std::string &package, const std::string &feature, const std::string &resource,
                               const std::string &path) {
    return guarded([&](std::string *error) {
        fs::path chosen = path;
        const PackageManifest *m = pkg_manager_selected_manifest(manager(), package);
        // An empty path skips the checks and is handed on as it is.
        if (!path.empty() && m)
            for (const PackageResource &r : m->resources) {
                if (r.feature != feature || r.id != resource || r.texture_game_id.empty()) continue;
                // Done before the check and for all packs, so choosing the same folder again after
                // its files changed has it read afresh instead of answered from the cache.
                mod_state().texture_pack_checks.clear();
                // While replacements are off the folder is stored unchecked; switching them on
                // later runs the check.
                if (pkg_manager_option_value(manager(), package, feature, "replacements") == "false") continue;
                std::string kept;
                if (!pack_check(path, r.texture_game_id, &kept, error)) return false;
                // The check may name a different folder from the one picked, and that one is then
                // stored.
                if (!kept.empty()) chosen = kept;
            }
        return pkg_manager_set_resource_path(manager(), package, feature, resource, chosen, error);
    });
}

ModServiceTable *mod_service_table() {
    // Set by name rather than by position in the initializer; repeating it on each call does no
    // harm. The caller gets the one shared table, not a copy, and does not own it.
    g_table.quick_toggle = quick_toggle;
    return &g_table;
}

// Changes just the flag, which holders of the table pointer see at once. The feature entries still
// count and return hidden features, marked by the record's hidden field, so leaving them out is up
// to the reader.
void mod_service_set_hide_hidden_features(uint8_t hide) { g_table.hide_hidden_features = hide; }
