// The netplay check of a registered title profile: instead of agreeing on
// arbitrary packages, the peers agree either on the options of one settings
// feature (settings mode, proved by a SHA-256 over the options' values) or
// on one loading feature whose plan holds nothing but the title's own
// plugin (loading-plan mode, chosen by the profile's feature-list marker).
//
// The profile record names its settings terms through the four host-plugin
// texts: A the settings package, B its settings feature, C the option the
// renderer rule looks at and D that option's expected value; the mode text
// is the renderer plugin a non-zero loading mode needs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/sha256.h"
#include "modpkg/plugins.h"
#include "modrt/controls.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"
#include "modrt/title_profile.h"

namespace fs = std::filesystem;

namespace {

// The profile's texts may be null; turning null into empty lets the checks below compare and test
// them without a separate case.
std::string title_text(const char *t) { return t ? t : ""; }

template <size_t N>
std::string title_field(const char (&t)[N]) {
    // The length is bounded by the array, so a field filled to its last byte without a NUL is
    // still read correctly.
    return std::string(t, strnlen(t, N));
}

bool fail(std::string *error, const char *message) {
    if (error) *error = message;
    return false;
}

// Prefers the reason a package call gave and uses the fixed message only when that reason is
// empty.
bool fail_with(std::string *error, const std::string &why, const char *fallback) {
    if (error) *error = why.empty() ? fallback : why;
    return false;
}

bool host_has_entries(const NetplayModPlan &plan) { return plan.active && plan.entry_count > 0; }

// Limits the offered count to the entries the plan can hold, and turns a negative count into 0.
// Unlike host_has_entries it does not look at the active flag, so callers test that themselves.
size_t entry_count(const NetplayModPlan &plan) {
    return plan.entry_count > 0 ? std::min(size_t(plan.entry_count), plan.entries.size()) : 0;
}

// What the two variants leave for the check's common steps.
struct TitleCheck {
    ContentPlan plan;
    std::string settings;  // S: the settings fingerprint or the loading plan's identity
    PackageManager scratch;
    bool loading = false;  // L: the title feature is on
};

// Resolves the title's loading feature on a scratch copy of the package manager and accepts the
// result only if it holds the expected plugin or nothing at all. An active host plan decides
// whether the feature is on; without one, the player's own selection does.
bool loading_plan_check(const TitleNetplayProfile &p, const fs::path &image, TitleCheck &c, std::string *error) {
    ModRuntime &rt = mod_state();
    mod_netplay_selection(c.scratch, rt.package_manager);
    const std::string title_package = title_text(p.title_package), title_feature = title_text(p.title_feature);
    const NetplayModPlan &host = host_netplay_mod_plan();
    const size_t n = entry_count(host);
    if (host.active) {
        // One entry means the feature is on and none means it is off. The whole features text must
        // equal the title feature, so an entry that carries anything besides that name is refused.
        if (n > 1 || (n == 1 && (title_field(host.entries[0].package_id) != title_package ||
                                 title_field(host.entries[0].features) != title_feature)))
            return fail(error, "Unsupported mod in the title netplay loading plan");
        std::string why;
        // The host's version is selected first, so the feature is then switched on in the version
        // the host runs.
        if (n == 1 && !pkg_manager_select_version(c.scratch, title_package, title_field(host.entries[0].version), &why))
            return fail_with(error, why, "Unsupported mod in the title netplay loading plan");
        // Also runs for an active plan without entries, where n == 1 is false and switches the
        // feature off, whatever the player had chosen.
        if (!pkg_manager_set_feature_enabled(c.scratch, title_package, title_feature, n == 1, &why))
            return fail_with(error, why, "Unsupported mod in the title netplay loading plan");
    }
    c.loading = pkg_manager_feature_enabled(c.scratch, title_package, title_feature);
    // Must come before the resolve, which takes the disc identity set here. The runtime keeps the
    // new disc path even if a later step of the check fails.
    if (!mod_runtime_set_disc(image, error)) return false;
    pkg_resolve(c.scratch, c.plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    const ContentPlan &P = c.plan;
    // Patches, overlays, derived discs and resources must all be absent. The plugin count must
    // match the switch: exactly one when loading is on, zero when it is off.
    bool ok = P.resolved && P.patches.empty() && P.overlays.empty() && P.derived_discs.empty() && P.resources.empty() &&
              P.plugins.size() == (c.loading ? 1u : 0u);
    if (ok && c.loading)
        ok = P.plugins[0].plugin_id == title_text(p.feature_list_marker) && pkg_plugin_has_content(P.plugins[0].plugin_id);
    if (!ok) return fail(error, "Title loading option must resolve to its native plugin");
    // The host's fingerprint is compared only when it offered the entry; an active plan without
    // entries has just switched the feature off instead.
    if (host.active && n == 1 && P.identity != title_field(host.fingerprint))
        return fail(error, "Title loading option differs from the host's verified plan");
    c.settings = P.identity;
    return true;
}

// Builds the settings fingerprint from one feature's options and fills the plan's selection by
// hand, since this variant never calls pkg_resolve. The values come from the host's offer when
// there is one, otherwise from this player.
bool trusted_settings_check(const TitleNetplayProfile &p, TitleCheck &c, std::string *error) {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return fail(error, "Title netplay settings catalog is not initialized");
    c.settings.clear();
    const std::string package = title_text(p.host_plugin_a), feature = title_text(p.host_plugin_b);
    // A profile without a settings package passes with an empty fingerprint, which the common
    // steps take to mean that there are no settings to prove.
    if (package.empty()) return true;
    const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, package);
    if (!m || !pkg_manifest_find_feature(*m, feature)) return fail(error, "Title netplay settings feature is not installed");
    // Work goes on in a copy, so neither the host's values nor the enabled feature reach the
    // player's own selection.
    PackageManager copy = rt.package_manager;
    std::string why;
    if (!pkg_manager_set_feature_enabled(copy, package, feature, true, &why))
        return fail_with(error, why, "Title netplay settings feature is not installed");
    const NetplayModPlan &host = host_netplay_mod_plan();
    const bool host_mode = host_has_entries(host);
    std::string features;
    if (host_mode) {
        const NetplayModEntryText &e = host.entries[0];
        // The offer must hold a single entry with the same package and the very version selected
        // here, because the version is part of the hashed text.
        if (entry_count(host) != 1 || title_field(e.package_id) != package || title_field(e.version) != m->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        features = title_field(e.features);
        std::string id;
        mod_netplay_split_item(features, &id, nullptr);
        // A comma anywhere in the features text refuses the offer, even when the split id matches
        // the feature.
        if (features.find(',') != std::string::npos || id != feature)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    // Every option of the feature starts from its default (a host offer
    // then sets its own values) or from this player's value.
    std::vector<const PackageOption *> options;
    for (const PackageOption &o : m->options)
        if (o.feature == feature) options.push_back(&o);
    for (const PackageOption *o : options) {
        // With a host offer, an option the offer leaves out takes its default on every peer and
        // not the value this player happens to have saved.
        const std::string value =
            host_mode ? o->default_value : pkg_manager_option_value(rt.package_manager, package, feature, o->id);
        if (!pkg_manager_set_feature_option(copy, package, feature, o->id, value, &why))
            return fail_with(error, why, "Title netplay settings feature is not installed");
    }
    // Runs after the loop above, which would otherwise overwrite the host's values with the
    // defaults.
    if (host_mode && !pkg_manager_apply_netplay_options(copy, package, feature, features, error)) return false;
    // settings_option_value later reads the renderer option from this selection, so it must hold
    // the same values as the hashed text.
    PackageSelection &sel = c.plan.selections[package];
    sel.version = m->version;
    FeatureSelection &fs_sel = sel.features[feature];
    fs_sel.enabled = true;
    fs_sel.explicit_set = true;
    // Sorting by id makes the hash independent of the order in which the manifest lists its
    // options.
    std::sort(options.begin(), options.end(),
              [](const PackageOption *a, const PackageOption *b) { return a->id < b->id; });
    // The peers compare a hash of this exact text, so any change to its order or separators
    // changes the fingerprint. Package p, version 1.0, feature f and options a=1 and b=0 give the
    // first line followed by p, 1.0, f, a=1 and b=0, each ending in a newline.
    std::string trusted = "psx-trusted-settings-v1\n" + package + "\n" + m->version + "\n" + feature + "\n";
    for (const PackageOption *o : options) {
        // Read back from the copy, so the value hashed is the one left after the host's options
        // were applied.
        const std::string value = pkg_manager_option_value(copy, package, feature, o->id);
        fs_sel.values[o->id] = value;
        trusted += o->id + "=" + value + "\n";
    }
    c.settings = host_sha256_text(trusted.data(), trusted.size());
    return true;
}

// The value the renderer rule compares: what the plan's selection holds for
// the settings option, else the option's default.
std::string settings_option_value(const TitleNetplayProfile &p, const ContentPlan &plan) {
    const std::string package = title_text(p.host_plugin_a), feature = title_text(p.host_plugin_b), option = title_text(p.host_plugin_c);
    auto pkg = plan.selections.find(package);
    if (pkg != plan.selections.end()) {
        auto f = pkg->second.features.find(feature);
        if (f != pkg->second.features.end()) {
            auto v = f->second.values.find(option);
            if (v != f->second.values.end()) return v->second;
        }
    }
    const PackageManifest *m = pkg_manager_selected_manifest(mod_state().package_manager, package);
    const PackageOption *o = m ? pkg_manifest_find_option(*m, feature, option) : nullptr;
    // An option that cannot be found gives an empty text.
    return o ? o->default_value : std::string();
}

}  // namespace

bool mod_runtime_set_disc(const fs::path &image, std::string *error) {
    ModRuntime &rt = mod_state();
    rt.disc_path = image;
    // Cleared before the new identity is computed, so a failure leaves no identity instead of the
    // previous disc's.
    rt.disc_identity.clear();
    std::string id;
    if (!mod_disc_identity(image, &id, error)) return false;
    rt.disc_identity = id;
    return true;
}

// Copies the source and switches off everything but the title's own feature, which keeps the state
// it had and is not switched on here. Without a profile no feature is allowed, so each package
// with a selected manifest ends up off.
PackageManager &mod_netplay_selection(PackageManager &out, const PackageManager &source) {
    out = source;
    const TitleNetplayProfile *p = mod_title_profile();
    const std::string title_package = p ? title_text(p->title_package) : std::string();
    for (const auto &c : source.catalog) {
        const PackageManifest *m = pkg_manager_selected_manifest(source, c.first);
        if (!m) continue;
        if (!p || c.first != title_package) pkg_manager_set_package_enabled(out, c.first, false, nullptr);
        // The title package stays enabled as a whole, so its other features have to be switched
        // off one by one.
        for (const PackageFeature &f : m->features)
            if (!mod_title_profile_allows_feature(c.first, f.id))
                pkg_manager_set_feature_enabled(out, c.first, f.id, false, nullptr);
    }
    return out;
}

// Runs the variant the marker selects, then the steps common to both, and commits the resulting
// plan to the runtime. Without a profile it succeeds and commits nothing. The steps that can fail
// come before the plan is committed, so a refusal leaves no new plan.
bool mod_netplay_title_profile_check(const fs::path &image, std::string *error) {
    mod_netplay_clear(error);
    const TitleNetplayProfile *profile = mod_title_profile();
    if (!profile) return true;
    const TitleNetplayProfile &p = *profile;
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded || !pkg_plugin_has_content(title_text(p.mod_name)))
        return fail(error, "Title netplay simulation plugin is not registered");
    TitleCheck c;
    const bool marker = p.feature_list_marker != nullptr;
    if (!(marker ? loading_plan_check(p, image, c, error) : trusted_settings_check(p, c, error))) return false;
    const NetplayModPlan &host = host_netplay_mod_plan();
    const bool settings_package = !title_text(p.host_plugin_a).empty();
    // Settings peers agree by this comparison: equal options give equal hashes, and one differing
    // value refuses the session.
    if (settings_package && host_has_entries(host) && title_field(host.fingerprint) != c.settings)
        return fail(error, "Title netplay settings fingerprint does not match the host offer");
    bool renderer = false;
    const bool matched = !title_text(p.host_plugin_c).empty() && settings_option_value(p, c.plan) == title_text(p.host_plugin_d);
    // A non-zero loading mode or a matching settings option calls for the renderer plugin. Either
    // one is enough, but a profile without a mode text never adds it.
    if ((mod_title_profile_mode() != 0 || matched) && !title_text(p.mode_text).empty()) {
        if (!pkg_plugin_has_content(p.mode_text)) return fail(error, "Title netplay renderer plugin is not registered");
        renderer = true;
    }
    // With neither a settings package nor a marker, nothing above has examined the host's entries,
    // so any entry is refused here.
    if (!settings_package && !marker && host_has_entries(host))
        return fail(error, "Title netplay profile does not accept package mod plans");
    // Digest and flag must be stored before the fingerprint is taken below, because
    // mod_trusted_profile_fingerprint reads both from the profile's session state.
    if (!mod_title_profile_set_digest(c.settings.c_str())) return fail(error, "Title netplay settings identity is invalid");
    if (marker) mod_title_profile_set_flag(c.loading ? 1 : 0);
    c.plan.resolved = true;
    c.plan.identity = title_text(p.settings_identity);
    // The plain settings identity stands only when there is nothing to prove; otherwise the
    // fingerprint over all the profile's terms replaces it. The empty argument is deliberate, as
    // the settings already enter through the stored digest.
    if (!c.settings.empty()) {
        char fingerprint[65];
        if (!mod_trusted_profile_fingerprint("", fingerprint)) return fail(error, "Title netplay settings identity is invalid");
        c.plan.identity = fingerprint;
    }
    PlanPlugin sim;
    sim.plugin_id = title_text(p.mod_name);
    sim.package_id = title_text(p.host_plugin_a);
    sim.feature_id = title_text(p.host_plugin_b);
    // Appended after whatever the variant resolved. With loading on and the renderer needed, the
    // plan holds three plugins: the loading plugin, the simulation and the renderer.
    c.plan.plugins.push_back(sim);
    if (renderer) {
        PlanPlugin r;
        r.plugin_id = p.mode_text;
        c.plan.plugins.push_back(r);
    }
    rt.disc_path = image;
    // The plan names its packages; the scratch manager whose catalog it was
    // resolved from becomes the runtime's below.
    rt.committed_plan = std::move(c.plan);
    rt.plan_committed = 1;
    mod_live_option_values().clear();
    if (marker) {
        // Saved only once, and before the manager is replaced. A second check would otherwise
        // store the already filtered selection over the player's own.
        if (!rt.saved_selection_valid) {
            rt.saved_selection = rt.package_manager.selections;
            rt.saved_selection_valid = true;
        }
        rt.package_manager = std::move(c.scratch);
        rt.session_fingerprint = c.settings;
        std::printf("quorvanix: title netplay loading = %s\n", c.loading ? "resident assets" : "original disc loader");
    } else {
        rt.session_fingerprint.clear();
    }
    // Activation comes last, after the plan is in place, since the savestate rule and the title
    // status depend on it.
    mod_title_profile_set_active(1);
    std::printf("quorvanix: title netplay profile %s (%s)\n", title_text(p.settings_identity).c_str(), title_text(p.mod_name).c_str());
    return true;
}
