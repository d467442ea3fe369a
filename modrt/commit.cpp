// The content check and commit: the player's selection resolved against
// this game, executable and disc into one plan, checked, saved and made the
// plan of the running session.
#include <cstdio>
#include <system_error>

#include "media/disc/check.h"
#include "modrt/derived_disc.h"
#include "modrt/disc_layer.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"
#include "replace/pack_check.h"

namespace fs = std::filesystem;

bool mod_disc_identity(const fs::path &image, std::string *identity, std::string *error) {
    std::string text;
    const bool ok = disc_image_fingerprint(image, text, error);
    if (identity) *identity = ok ? text : std::string();
    return ok;
}

void mod_note_disc(const fs::path &image) {
    ModRuntime &rt = mod_state();
    if (image == rt.disc_path && !rt.disc_identity.empty()) return;
    std::string id;
    if (!mod_disc_identity(image, &id, nullptr)) id.clear();
    rt.disc_path = image;
    rt.disc_identity = id;
}

void mod_build_disc_index() {
    ModRuntime &rt = mod_state();
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    const ContentPlan &plan = rt.committed_plan;
    for (size_t j = 0; j < plan.patches.size(); ++j) {
        const ModPatch &p = plan.patches[j];
        if (p.target == 1) rt.raw_patch_index[uint32_t(p.address / 2352)].push_back(j);
        else if (p.target == 2) rt.user_patch_index[uint32_t(p.address / 2048)].push_back(j);
    }
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
        const PlanOverlay &o = plan.overlays[i];
        if (o.payload.empty()) continue;
        const uint64_t s = o.target == 1 ? 2352 : 2048;
        auto &index = o.target == 1 ? rt.raw_overlay_index : rt.user_overlay_index;
        for (uint64_t lba = o.offset / s; lba <= (o.offset + o.payload.size() - 1) / s; ++lba)
            index[uint32_t(lba)].push_back(i);
    }
}

bool mod_state_file_snapshot(ModRuntime &rt, std::map<fs::path, std::string> &map) {
    const fs::path p = rt.package_manager.mods_dir / "state.toml";
    std::error_code ec;
    const bool exists = fs::exists(p, ec);
    if (ec) {
        map.erase(p);
        return false;
    }
    if (!exists) {
        map.erase(p);
        return true;
    }
    std::string hex;
    if (!disc_image_fingerprint(p, hex, nullptr)) return false;
    map[p] = "sha256:" + hex;
    return true;
}

bool mod_texture_pack_check(const PackageManifest &manifest, const std::string &feature, std::string *error,
                            bool force) {
    ModRuntime &rt = mod_state();
    if (pkg_manager_option_value(rt.package_manager, manifest.id, feature, "replacements") == "false") return true;
    std::vector<const TexturePackCheckResult *> results;
    for (const PackageResource &r : manifest.resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
        const std::string path = pkg_path_utf8(pkg_manager_resource_path(rt.package_manager, manifest.id, feature, r.id));
        const std::string key = path + "\n" + r.texture_game_id;
        auto it = rt.texture_pack_checks.find(key);
        if (it == rt.texture_pack_checks.end() || force) {
            char kept[4096] = {}, text[1024] = {};
            TexturePackCheckResult result;
            result.ok = hdtex_pack_status(path.c_str(), r.texture_game_id.c_str(), kept, sizeof kept, text, sizeof text);
            result.message = text;
            it = rt.texture_pack_checks.insert_or_assign(key, std::move(result)).first;
        }
        results.push_back(&it->second);
    }
    for (const TexturePackCheckResult *r : results)
        if (!r->ok) {
            if (error) *error = r->message;
            return false;
        }
    return true;
}

bool mod_activate_features(ModRuntime &rt, ContentPlan plan, bool save_state, bool netplay_verify, std::string *error) {
    auto fail = [&]() {
        if (error && error != &rt.last_error) *error = rt.last_error;
        return false;
    };
    rt.offered_plan = plan;
    for (const PlanImpliedFeature &f : plan.implied_features)
        std::printf("quorvanix: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                    f.feature_id.c_str(), f.by_package_id.c_str(), f.by_feature_id.c_str());
    if (!plan.resolved) {
        rt.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) rt.last_error += (i ? "\n" : "") + plan.errors[i];
        return fail();
    }
    // Every texture pack the plan turns on is checked again in full, so a
    // pack changed on disk since it was selected cannot start half-working.
    for (const PlanPlugin &p : plan.plugins) {
        if (p.plugin_id != "psx.hd-textures") continue;
        const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, p.package_id);
        if (m && !mod_texture_pack_check(*m, p.feature_id, &rt.last_error, true)) return fail();
    }
    if (netplay_verify) {
        for (const PlanResource &r : plan.resources)
            if (!r.content || r.sha256.size() != 64) {
                rt.last_error = r.package_id + "/" + r.feature_id +
                                ": netplay requires a verified size and SHA-256 for resource " + r.resource_id;
                return fail();
            }
        if (!mod_netplay_content_matches(&rt.last_error)) return fail();
    }
    // The stock bytes an overlay replaces, where the package names them.
    for (const PlanOverlay &o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string hex;
        if (!mod_stock_range_read(rt.disc_path, o.target, o.offset, o.payload.size(), &hex, &rt.last_error))
            return fail();
        if (hex != o.expected_sha256) {
            rt.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
            return fail();
        }
    }
    fs::path derived;
    if (!mod_derived_disc_build(rt, plan, &derived, &rt.last_error)) return fail();
    if (save_state) {
        if (!pkg_state_save(rt.package_manager, &rt.last_error)) return fail();
        mod_state_file_snapshot(rt, rt.state_file_snapshots);
    }
    mod_hooks_reset();
    mod_disc_session_clear();
    rt.committed_plan = std::move(plan);
    rt.plan_committed = 1;
    mod_build_disc_index();
    rt.derived_disc_path = derived;
    rt.patch_state = MOD_PATCHES_PENDING;
    rt.last_error.clear();
    return true;
}

bool mod_content_check(const fs::path &image, std::string *error, bool launching) {
    ModRuntime &rt = mod_state();
    rt.own_view = 0;
    if (!rt.mods_loaded) return true;
    if (!(launching && image == rt.disc_path && !rt.disc_identity.empty())) {
        std::string id;
        if (!mod_disc_identity(image, &id, nullptr)) id.clear();
        rt.disc_path = image;
        rt.disc_identity = id;
    }
    if (!image.empty() && rt.disc_identity.empty()) {
        if (!mod_disc_identity(image, &rt.disc_identity, &rt.last_error)) {
            if (error) *error = rt.last_error;
            return false;
        }
    }
    ContentPlan plan;
    pkg_resolve(rt.package_manager, plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    return mod_activate_features(rt, std::move(plan), launching, !launching, error);
}
