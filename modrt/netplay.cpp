// The netplay mod agreement over the package manager's selection.
#include "modrt/netplay.h"

#include <cstdio>
#include <cstring>

#include "core/exec/func_hooks.h"
#include "modpkg/plugins.h"
#include "modrt/disc_layer.h"
#include "modrt/runtime.h"
#include "modrt/controls.h"
#include "modrt/title_profile.h"

namespace fs = std::filesystem;

namespace {

// A fixed-size text field read up to its NUL or its end.
template <size_t N>
std::string field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece rather than
// none. Callers for which an empty list has its own meaning therefore test for it before
// splitting.
std::vector<std::string> split(const std::string &text, char at) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t to = text.find(at, from);
        out.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) return out;
        from = to + 1;
    }
}

// Such a package offers no feature to choose, so mod_netplay_apply_plan switches it as a whole and
// ignores the plan's feature text for it.
bool implicit_only(const PackageManifest &m) { return m.features.size() == 1 && m.features[0].implicit; }

bool any_enabled(const PackageManager &manager, const PackageManifest &m) {
    for (const PackageFeature &f : m.features)
        if (pkg_manager_feature_enabled(manager, m.id, f.id)) return true;
    return false;
}

// Clamps the entry count to the array, so a negative or oversized count in the plan cannot lead
// past its end. The first entry with the id wins, and the result points into the plan.
const NetplayModEntryText *entry_for(const NetplayModPlan &plan, const std::string &id) {
    const size_t n = plan.entry_count > 0 ? std::min(size_t(plan.entry_count), plan.entries.size()) : 0;
    for (size_t i = 0; i < n; ++i)
        if (field(plan.entries[i].package_id) == id) return &plan.entries[i];
    return nullptr;
}

}  // namespace

// One plan serves the whole process; a change made through the reference is seen by the next
// mod_apply_netplay_mods or mod_netplay_plan_accept.
NetplayModPlan &host_netplay_mod_plan() {
    static NetplayModPlan plan{};
    return plan;
}

// Cuts at the first '=' only: "hud=size~2+side~left" gives "hud" and "size~2+side~left". Without
// '=' the whole item is the feature id and the assignments are empty. Either output may be null.
void mod_netplay_split_item(const std::string &item, std::string *feature_id, std::string *assignments) {
    const size_t eq = item.find('=');
    if (feature_id) *feature_id = item.substr(0, eq);
    if (assignments) *assignments = eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

// An empty list means every feature of the package, not none; a package that should be off has to
// be absent from the plan.
bool mod_netplay_feature_listed(const std::string &features, const std::string &feature_id) {
    if (features.empty()) return true;
    for (const std::string &item : split(features, ',')) {
        std::string id;
        mod_netplay_split_item(item, &id, nullptr);
        if (id == feature_id) return true;
    }
    return false;
}

// Only feature ids are checked here; option names and values are left to
// pkg_manager_apply_netplay_options.
bool pkg_manifest_netplay_features_valid(const PackageManifest &manifest, const std::string &features,
                                         std::string *error) {
    if (features.empty()) return true;
    for (const std::string &item : split(features, ',')) {
        std::string id;
        mod_netplay_split_item(item, &id, nullptr);
        if (!pkg_manifest_find_feature(manifest, id)) {
            if (error) *error = manifest.id + ": unknown netplay feature " + id;
            return false;
        }
    }
    return true;
}

// Uses the first item that names the feature and carries assignments; with none, the options stay
// as they are and the call succeeds. Pieces are set one at a time, so those before a failing piece
// remain set until the caller rolls back.
bool pkg_manager_apply_netplay_options(PackageManager &manager, const std::string &package_id,
                                       const std::string &feature_id, const std::string &features, std::string *error) {
    std::string assignments;
    for (const std::string &item : split(features, ',')) {
        std::string id, a;
        mod_netplay_split_item(item, &id, &a);
        if (id == feature_id && !a.empty()) {
            assignments = a;
            break;
        }
    }
    if (assignments.empty()) return true;
    for (const std::string &piece : split(assignments, '+')) {
        const size_t tilde = piece.find('~');
        // An option needs a name before '~', but its value may be empty: "size~" passes on an
        // empty value, while "~2" and "size" are malformed. Only the first '~' splits, so a value
        // may contain another.
        if (piece.empty() || tilde == std::string::npos || tilde == 0) {
            if (error) *error = package_id + "/" + feature_id + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option = piece.substr(0, tilde), value = piece.substr(tilde + 1);
        std::string why;
        if (!pkg_manager_set_feature_option(manager, package_id, feature_id, option, value, &why)) {
            if (error)
                *error = !why.empty() ? why : package_id + "/" + feature_id + ": unsupported netplay option " + option;
            return false;
        }
    }
    return true;
}

// Runs in three stages: select the versions, switch packages and features until nothing changes,
// then go through the plan entry by entry and set the options. Versions come first because the
// selected manifest decides which features exist. A failure leaves the changes made so far in
// place; mod_netplay_plan_accept restores the selections.
bool mod_netplay_apply_plan(const NetplayModPlan &plan, std::string *error) {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return true;
    PackageManager &manager = rt.package_manager;
    const size_t n = plan.entry_count > 0 ? std::min(size_t(plan.entry_count), plan.entries.size()) : 0;
    for (size_t i = 0; i < n; ++i) {
        const std::string id = field(plan.entries[i].package_id), version = field(plan.entries[i].version);
        // An entry without a version keeps the version already selected, and one without an id is
        // passed over in both entry loops.
        if (id.empty() || version.empty()) continue;
        std::string why;
        if (!pkg_manager_select_version(manager, id, version, &why)) {
            if (error) *error = !why.empty() ? why : id + " " + version + " is not installed";
            return false;
        }
    }
    // Switches settle within a few passes where requirements chain.
    for (int pass = 0; pass < 8; ++pass) {
        // Each pass covers the whole catalog, so installed packages the plan does not mention are
        // switched off too. The loop ends at the first pass without a change, or after eight.
        bool changed = false;
        for (const auto &c : manager.catalog) {
            const PackageManifest *m = pkg_manager_selected_manifest(manager, c.first);
            if (!m) continue;
            const NetplayModEntryText *e = entry_for(plan, m->id);
            if (implicit_only(*m)) {
                const bool wanted = e != nullptr;
                if (wanted == any_enabled(manager, *m)) continue;
                std::string why;
                // Only a refused switch-on is an error. A refused switch-off is tolerated, and it
                // still counts as a change, so another pass tries it again.
                if (!pkg_manager_set_package_enabled(manager, m->id, wanted, &why) && wanted) {
                    if (error) *error = why;
                    return false;
                }
                changed = true;
                continue;
            }
            for (const PackageFeature &f : m->features) {
                // Host-only features are outside the agreement and keep this player's setting,
                // here and in the last stage.
                if (f.host_only) continue;
                const bool wanted = e && mod_netplay_feature_listed(field(e->features), f.id);
                if (wanted == pkg_manager_feature_enabled(manager, m->id, f.id)) continue;
                std::string why;
                // Unlike the package case above, a refused switch-off does not count as a change
                // here, so by itself it brings no further pass.
                if (pkg_manager_set_feature_enabled(manager, m->id, f.id, wanted, &why)) changed = true;
                else if (wanted) {
                    if (error) *error = why;
                    return false;
                }
            }
        }
        if (!changed) break;
    }
    // The passes above only see packages in the catalog. This stage goes from the plan's side, so
    // an entry with no selected manifest or with an unknown feature id is reported here instead of
    // being dropped.
    for (size_t i = 0; i < n; ++i) {
        const std::string id = field(plan.entries[i].package_id), features = field(plan.entries[i].features);
        if (id.empty()) continue;
        const PackageManifest *m = pkg_manager_selected_manifest(manager, id);
        if (!m) {
            if (error) *error = id + " is not installed";
            return false;
        }
        std::string why;
        if (implicit_only(*m)) {
            if (!pkg_manager_set_package_enabled(manager, id, true, &why)) {
                if (error) *error = why;
                return false;
            }
            continue;
        }
        if (!pkg_manifest_netplay_features_valid(*m, features, error)) return false;
        for (const PackageFeature &f : m->features) {
            if (f.host_only) continue;
            const bool wanted = mod_netplay_feature_listed(features, f.id);
            if (!pkg_manager_set_feature_enabled(manager, id, f.id, wanted, &why) && wanted) {
                if (error) *error = why;
                return false;
            }
            // Options follow only once the feature has been switched on, and only for wanted
            // features.
            if (wanted && !pkg_manager_apply_netplay_options(manager, id, f.id, features, error)) return false;
        }
    }
    return true;
}

// Resolves a copy of the package manager, so the player's selections are not touched, and returns
// the resulting plan's identity. An empty string covers mods not loaded, a disc that cannot be
// identified and an unresolved plan, and error is not set in each of these cases.
std::string mod_content_fingerprint(const fs::path &image, std::string *error) {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return std::string();
    const TitleNetplayProfile *profile = mod_title_profile();
    PackageManager copy;
    if (profile && profile->feature_list_marker) {
        // Under a loading-plan profile only the title feature may count.
        if (!mod_runtime_set_disc(image, error)) return std::string();
        mod_netplay_selection(copy, rt.package_manager);
    } else {
        // The disc is identified again only when the path differs or no identity is known yet. The
        // new path and identity are kept in the runtime state, so later calls for the same image
        // skip that work.
        if (!image.empty() && (image != rt.disc_path || rt.disc_identity.empty())) {
            std::string id;
            if (!mod_disc_identity(image, &id, error)) return std::string();
            rt.disc_path = image;
            rt.disc_identity = id;
        }
        copy = rt.package_manager;
    }
    ContentPlan plan;
    pkg_resolve(copy, plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    if (!plan.resolved) return std::string();
    // A resource without content or without a full 64-digit SHA-256 voids the whole fingerprint,
    // since the identity could not then vouch for every byte the session uses.
    for (const PlanResource &r : plan.resources)
        if (!r.content || r.sha256.size() != 64) return std::string();
    return plan.identity;
}

// An empty session fingerprint means nothing was agreed, so it matches. If the local fingerprint
// cannot be computed, the result is false and the message leaves out the two 16-character
// prefixes.
bool mod_netplay_content_matches(std::string *error) {
    const ModRuntime &rt = mod_state();
    const std::string expected = rt.session_fingerprint;
    if (expected.empty()) return true;
    const std::string local = mod_content_fingerprint(rt.disc_path, nullptr);
    if (!local.empty() && local == expected) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!local.empty()) *error += " (host " + expected.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
    }
    return false;
}

// Used when no host plan is active: the local selection itself becomes the session's, and its
// fingerprint is stored for mod_netplay_content_matches to compare with.
bool mod_netplay_lan_fingerprint(const fs::path &image, std::string *error) {
    if (mod_title_profile()) return mod_netplay_title_profile_check(image, error);
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) {
        rt.session_fingerprint.clear();
        return true;
    }
    // Taken before mod_content_check runs, so that a failure can put back both the selections and
    // the earlier fingerprint. The lambda returns false to let each failing path undo and leave in
    // one statement.
    const PkgSelections selection = rt.package_manager.selections;
    const std::string fingerprint = rt.session_fingerprint;
    rt.session_fingerprint.clear();
    auto restore = [&] {
        rt.package_manager.selections = selection;
        rt.session_fingerprint = fingerprint;
        return false;
    };
    if (!mod_content_check(image, error, false)) return restore();
    const std::string f = mod_content_fingerprint(rt.disc_path, nullptr);
    if (f.size() != 64) {
        if (error) *error = "LAN mods did not produce a verified content fingerprint.";
        return restore();
    }
    rt.session_fingerprint = f;
    // Only the first accepted session saves the selection. A second one before mod_netplay_restore
    // would otherwise overwrite the player's own choice with the previous session's.
    if (!rt.saved_selection_valid) {
        rt.saved_selection = selection;
        rt.saved_selection_valid = true;
    }
    return true;
}

// Sorts the cases in order: a title profile decides alone, an inactive plan falls back to the LAN
// path, a plan without entries gives the vanilla session, and only then is the host's plan
// applied.
bool mod_netplay_plan_accept(const fs::path &image, std::string *error) {
    if (mod_title_profile()) return mod_netplay_title_profile_check(image, error);
    ModRuntime &rt = mod_state();
    const NetplayModPlan &plan = host_netplay_mod_plan();
    if (!plan.active) return mod_netplay_lan_fingerprint(image, error);
    if (plan.entry_count <= 0) {
        // The host runs no mods: a vanilla session, in which this player's
        // host-only features may stay on.
        rt.session_fingerprint.clear();
        return mod_netplay_own_view(image, error, true);
    }
    const std::string fingerprint = field(plan.fingerprint);
    if (fingerprint.empty()) {
        if (error) *error = "Netplay mod plan is missing its fingerprint.";
        return false;
    }
    const PkgSelections selection = rt.package_manager.selections;
    const std::string previous = rt.session_fingerprint;
    // The host's fingerprint is in place before the content check runs, and the plan is applied
    // before it too, so the check sees the agreed selection. The short-circuit skips the check
    // when the plan could not be applied.
    rt.session_fingerprint = fingerprint;
    if (mod_netplay_apply_plan(plan, error) && mod_content_check(image, error, false)) {
        if (!rt.saved_selection_valid) {
            rt.saved_selection = selection;
            rt.saved_selection_valid = true;
        }
        return true;
    }
    // Selections and fingerprint go back together; restoring only one would pair the player's own
    // mods with the host's fingerprint.
    rt.package_manager.selections = selection;
    rt.session_fingerprint = previous;
    return false;
}

// Brings the runtime to a session without mods and returns true in every case. The title profile
// is reset even when no mods are loaded. Selections and the session fingerprint are left alone;
// mod_netplay_restore deals with those.
bool mod_netplay_clear(std::string *error) {
    pkg_plugins_reset();
    mod_title_profile_set_active(0);
    mod_title_profile_set_flag(0);
    mod_title_profile_set_digest("");
    ModRuntime &rt = mod_state();
    if (rt.mods_loaded) {
        // Hook records carry pointers to PlanPlugin entries, so the hooks are reset before the
        // committed plan is emptied.
        mod_hooks_reset();
        mod_disc_session_clear();
        pkg_plan_reset(rt.committed_plan);
        rt.plan_committed = 1;
        // Option values changed in the last plan's session are that plan's.
        mod_live_option_values().clear();
        pkg_plan_reset(rt.offered_plan);
        rt.raw_patch_index.clear();
        rt.user_patch_index.clear();
        rt.raw_overlay_index.clear();
        rt.user_overlay_index.clear();
        rt.derived_disc_path.clear();
        rt.patch_state = MOD_PATCHES_PENDING;
        rt.disc_layer_active = 0;
        rt.disc_plan_rejected = 0;
        rt.own_view = 0;
        rt.last_error.clear();
        cpu_func_override_compact();
        mod_hooks_netplay_clear();
        std::printf("quorvanix: mods cleared for netplay (vanilla session)\n");
    }
    if (error) error->clear();
    return true;
}

// Does nothing for a session that saved no selection, apart from ending an active title profile,
// so a repeated call is harmless.
void mod_netplay_restore() {
    ModRuntime &rt = mod_state();
    if (mod_title_profile_active()) mod_netplay_clear(nullptr);
    if (!rt.saved_selection_valid) return;
    mod_netplay_clear(nullptr);
    rt.package_manager.selections = std::move(rt.saved_selection);
    // A moved-from container has an unspecified value, so it is cleared explicitly before the
    // valid flag drops.
    rt.saved_selection.clear();
    rt.saved_selection_valid = false;
    rt.session_fingerprint.clear();
    // mod_netplay_clear emptied the offered plan, so it is resolved again from the selections just
    // put back.
    pkg_resolve(rt.package_manager, rt.offered_plan, rt.game_id, rt.exe_identity, rt.disc_identity, true);
}

// The entry point that picks the agreement. A title profile comes before the netplay_mods_on
// switch, so with a profile present that switch has no effect.
bool mod_apply_netplay_mods(const fs::path &image, bool netplay_mods_on, std::string *error, int aspect_w,
                            int aspect_h) {
    if (mod_title_profile()) {
        // The profile's loading mode follows the session's display aspect.
        const NetplayModPlan &plan = host_netplay_mod_plan();
        const int64_t w = plan.active ? plan.aspect_width : aspect_w, h = plan.active ? plan.aspect_height : aspect_h;
        // Cross-multiplying compares ratios exactly, without rounding: 1920x1080 gives 17280 on
        // both sides of the 16:9 test, so mode 1, and 2520x1080 gives 22680 on both sides of the
        // 21:9 test, so mode 2. 2560x1080 is neither (23040 against 22680) and gets mode 0, as
        // does a zero or negative size.
        const uint32_t mode = w <= 0 || h <= 0 ? 0 : w * 9 == h * 21 ? 2 : w * 9 == h * 16 ? 1 : 0;
        // A profile may refuse the mode; mode 0 is then selected instead of keeping whatever was
        // set before.
        if (!mod_title_profile_select_mode(mode)) mod_title_profile_select_mode(0);
        return mod_netplay_title_profile_check(image, error);
    }
    if (!netplay_mods_on) return mod_netplay_vanilla_or_own_view(image, error);
    if (host_netplay_mod_plan().active) return mod_netplay_plan_accept(image, error);
    return mod_netplay_lan_fingerprint(image, error);
}
