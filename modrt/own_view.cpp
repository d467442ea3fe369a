// Own-view mods in netplay: features whose whole content is built-in
// plugins with a netplay role (local view, input, host output, host only)
// may stay on for this player alone while the session is otherwise
// vanilla; they are committed as a plan of their own with own_view set.
#include <cstdio>
#include <map>

#include "modrt/controls.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"
#include "modrt/title_profile.h"

// Each contribution in the plan casts a vote under its "package/feature" key, and a key is
// returned only if no vote was false. A feature that brings no plugin, patch, overlay or derived
// disc gets no key, so it is never a candidate. The map's key order makes the result ascending.
std::vector<std::string> mod_own_view_candidates(const ContentPlan &plan) {
    std::map<std::string, bool> flags;
    // A false vote sticks: a feature with one local_view plugin and one plugin without a role ends
    // as true && false, and is dropped.
    auto mark = [&](const std::string &key, bool flag) {
        auto it = flags.find(key);
        if (it == flags.end()) flags.emplace(key, flag);
        else it->second = it->second && flag;
    };
    for (const PlanPlugin &p : plan.plugins)
        mark(p.package_id + "/" + p.feature_id, p.local_view || p.input || p.host_output || p.host_only);
    for (const ModPatch &p : plan.patches) mark(p.package_id + "/" + p.feature_id, false);
    for (const PlanOverlay &o : plan.overlays) mark(o.package_id + "/" + o.feature_id, false);
    for (const PlanDerivedDisc &d : plan.derived_discs) mark(d.package_id + "/*", false);
    std::vector<std::string> out;
    for (const auto &kv : flags) {
        if (!kv.second) continue;
        const std::string package = kv.first.substr(0, kv.first.find('/'));
        if (flags.count(package + "/*")) continue;
        out.push_back(kv.first);
    }
    return out;
}

// Resolves twice: once with the player's selection to find the candidates, then with all other
// non-implicit features off. The clear comes first, so each early return leaves the vanilla
// session, with *error untouched.
bool mod_netplay_own_view(const std::filesystem::path &image, std::string *error, bool host_only_only) {
    std::string local;
    mod_netplay_clear(&local);
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return true;
    mod_note_disc(image);
    ContentPlan resolved;
    pkg_resolve(rt.package_manager, resolved, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    if (!resolved.resolved) return true;
    std::vector<std::string> keep = mod_own_view_candidates(resolved);
    if (host_only_only) {
        std::vector<std::string> only;
        for (const std::string &k : keep) {
            const size_t slash = k.find('/');
            if (mod_feature_host_only(k.substr(0, slash), k.substr(slash + 1))) only.push_back(k);
        }
        keep.swap(only);
    }
    if (keep.empty()) return true;
    // Every other feature is switched off in a copy of the selection; the
    // player's own choices come back right after the resolution.
    PkgSelections own = rt.package_manager.selections;
    for (const auto &entry : rt.package_manager.catalog) {
        const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, entry.first);
        if (!m) continue;
        for (const PackageFeature &f : m->features) {
            if (f.implicit) continue;
            const std::string key = entry.first + "/" + f.id;
            bool kept = false;
            for (const std::string &k : keep) kept |= k == key;
            if (kept) continue;
            // Indexing creates missing entries, so a feature the player never set also gets an
            // explicit off.
            FeatureSelection &fs = own[entry.first].features[f.id];
            fs.enabled = false;
            fs.explicit_set = true;
        }
    }
    // After this swap own holds the player's selection; the second swap must run before activation
    // or any return, or the trimmed one would stay.
    std::swap(own, rt.package_manager.selections);
    ContentPlan plan;
    pkg_resolve(rt.package_manager, plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    std::swap(own, rt.package_manager.selections);
    if (mod_activate_features(rt, std::move(plan), false, false, &local)) {
        // While this is set mod_plan_reapply returns at once, so a state load runs no plugin
        // restore for this plan.
        rt.own_view = 1;
        for (const std::string &k : keep)
            std::printf("quorvanix: netplay keeps %s for this player's own view only\n", k.c_str());
        if (error) error->clear();
        return true;
    }
    std::fprintf(stderr, "quorvanix: netplay own-view mods unavailable (%s)\n", local.c_str());
    return mod_netplay_clear(error);
}

// Only the title profile's check can give false here; without a profile the result is always true.
bool mod_netplay_vanilla_or_own_view(const std::filesystem::path &image, std::string *error) {
    if (mod_title_profile()) return mod_netplay_title_profile_check(image, error);
    return mod_netplay_own_view(image, error, false);
}
