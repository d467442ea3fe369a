// The content check and commit: the player's selection resolved against
// this game, executable and disc into one plan, checked, saved and made the
// plan of the running session.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/span.h"
#include "media/disc/check.h"
#include "modpkg/media.h"
#include "modrt/controls.h"
#include "modrt/derived_disc.h"
#include "modrt/disc_layer.h"
#include "modrt/hooks.h"
#include "modrt/netplay.h"
#include "modrt/counters.h"
#include "modrt/runtime.h"
#include "replace/pack_check.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

// The progress display of the thread that runs a check, if any.
thread_local ModProgressHook progress_hook;

}  // namespace

// The hook is thread-local, so this affects only the calling thread. The previous hook is handed
// back so that the caller can restore it when its own display ends; an empty hook turns reporting
// off.
ModProgressHook mod_set_progress_hook(ModProgressHook hook) {
    ModProgressHook old = std::move(progress_hook);
    progress_hook = std::move(hook);
    return old;
}

// Returns true when work may go on. A thread without a hook can't cancel, and a hook cancels by
// returning false, which every caller must pass on as a failure.
bool mod_report_progress(float fraction, const std::string &message, std::string *error) {
    if (!progress_hook || progress_hook(fraction, message)) return true;
    if (error) *error = "Preparation canceled.";
    return false;
}

// On failure the identity is emptied rather than left alone, so a caller can't go on with the
// fingerprint of an earlier disc.
bool mod_disc_identity(const fs::path &image, std::string *identity, std::string *error) {
    HostSpanScope span(HOST_STAGE_DISC_HASH);
    if (!image.empty()) mod_counter_add("startup.disc_hash", 1);
    std::string text;
    const bool ok = disc_image_fingerprint(image, text, error);
    if (identity) *identity = ok ? text : std::string();
    if (ok) span.set_ok();
    return ok;
}

fs::path mod_imports_dir() {
    const char *local = env_raw("LOCALAPPDATA");
    // A variable that is set but empty counts as unset. The fallback, temp_directory_path, can
    // throw filesystem_error, which is why mod_prepare_media calls this inside a try block.
    const fs::path base = local && *local ? fs::path(local) : fs::temp_directory_path();
    return base / "quorvanix" / "imports";
}

bool mod_prepare_media(const fs::path &image, std::string *error, bool check_disc) {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return true;
    HostSpanScope span(HOST_STAGE_PREPARE_RESOURCES);
    // The disc is hashed only when the path differs from the remembered one or no identity is
    // known. The comparison is by path, so an image rewritten under the same path keeps its old
    // identity here.
    if (check_disc && !image.empty() && (image != rt.disc_path || rt.disc_identity.empty())) {
        std::string id;
        if (!mod_disc_identity(image, &id, &rt.last_error)) {
            // A caller may pass last_error itself as the error string; the copy is made only when
            // the two are different objects.
            if (error && error != &rt.last_error) *error = rt.last_error;
            return false;
        }
        // Path and identity change together and only after the hash succeeded, so a failure here
        // leaves the earlier pair intact.
        rt.disc_path = image;
        rt.disc_identity = id;
    }
    fs::path imports;
    try {
        imports = mod_imports_dir();
    } catch (const fs::filesystem_error &) {
        rt.last_error = "temp_directory_path";
        if (error && error != &rt.last_error) *error = rt.last_error;
        return false;
    }
    PkgPrepareProgress progress;
    // Without a hook the function object stays empty. With one, a cancel reaches pkg_prepare_media
    // only as a false return, because no error string is passed along.
    if (progress_hook) progress = [](float f, const std::string &m) { return mod_report_progress(f, m, nullptr); };
    if (!pkg_prepare_media(rt.package_manager, rt.game_id, image, imports, &rt.last_error, 0, progress)) {
        if (error && error != &rt.last_error) *error = rt.last_error;
        return false;
    }
    span.set_ok();
    return true;
}

// Unlike mod_prepare_media, a failed hash is recorded too, as the new path with an empty identity.
// The empty identity makes the next call try again instead of returning early.
void mod_note_disc(const fs::path &image) {
    ModRuntime &rt = mod_state();
    if (image == rt.disc_path && !rt.disc_identity.empty()) return;
    std::string id;
    if (!mod_disc_identity(image, &id, nullptr)) id.clear();
    rt.disc_path = image;
    rt.disc_identity = id;
}

// Maps sector numbers to positions in the committed plan's patch and overlay lists. The positions
// mean nothing for another plan, so this must run again whenever committed_plan is replaced.
void mod_build_disc_index() {
    ModRuntime &rt = mod_state();
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    const ContentPlan &plan = rt.committed_plan;
    for (size_t j = 0; j < plan.patches.size(); ++j) {
        const ModPatch &p = plan.patches[j];
        // A patch is filed under the sector that holds its start address: with target 1, address
        // 4704 goes to sector 4704 / 2352 = 2. Patches with other targets are not indexed.
        if (p.target == 1) rt.raw_patch_index[uint32_t(p.address / 2352)].push_back(j);
        else if (p.target == 2) rt.user_patch_index[uint32_t(p.address / 2048)].push_back(j);
    }
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
        const PlanOverlay &o = plan.overlays[i];
        // An empty payload has no last byte. At offset 0 the end computed below would wrap around
        // to the largest 64-bit value and the loop would run over nearly every sector number.
        if (o.payload.empty()) continue;
        const uint64_t s = o.target == 1 ? 2352 : 2048;
        auto &index = o.target == 1 ? rt.raw_overlay_index : rt.user_overlay_index;
        // An overlay is listed under each sector it touches. With 2048-byte sectors, 100 bytes at
        // offset 2000 end at byte 2099, so sectors 0 and 1 both get it; without the -1, an overlay
        // ending exactly on a boundary would claim one sector too many.
        for (uint64_t lba = o.offset / s; lba <= (o.offset + o.payload.size() - 1) / s; ++lba)
            index[uint32_t(lba)].push_back(i);
    }
}

// A missing state file is a valid result: its entry is removed and the call succeeds. If even its
// existence can't be determined, the entry is removed as well but the call fails.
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

// Passes at once when the feature's "replacements" option is "false". Otherwise each matching
// resource is checked before the first failure is reported, so the cache holds a result for all of
// them. With force set, cached results are computed anew.
bool mod_texture_pack_check(const PackageManifest &manifest, const std::string &feature, std::string *error,
                            bool force) {
    ModRuntime &rt = mod_state();
    if (pkg_manager_option_value(rt.package_manager, manifest.id, feature, "replacements") == "false") return true;
    // These pointers refer to elements of texture_pack_checks while later rounds may still insert
    // into it, so that container must keep element addresses stable on insertion.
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

// Everything that can fail comes before the hooks are reset and committed_plan is replaced, so a
// refused plan leaves the running one in force. New checks belong above that point. Reasons go to
// last_error, and failure_blame gets the package where one can be named.
bool mod_activate_features(ModRuntime &rt, ContentPlan plan, bool save_state, bool netplay_verify, std::string *error) {
    auto fail = [&]() {
        if (error && error != &rt.last_error) *error = rt.last_error;
        return false;
    };
    // Copied before any check, so the offered plan can be looked at even when it is refused; the
    // original is moved away at the end.
    rt.offered_plan = plan;
    for (const PlanImpliedFeature &f : plan.implied_features)
        std::printf("quorvanix: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                    f.feature_id.c_str(), f.by_package_id.c_str(), f.by_feature_id.c_str());
    if (!plan.resolved) {
        rt.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) {
            rt.last_error += (i ? "\n" : "") + plan.errors[i];
            // The package list may be shorter than the error list; an error without a partner is
            // recorded under an empty package name.
            rt.failure_blame.emplace_back(i < plan.error_packages.size() ? plan.error_packages[i] : std::string(),
                                          plan.errors[i]);
        }
        return fail();
    }
    // Every texture pack the plan turns on is checked again in full, so a
    // pack changed on disk since it was selected cannot start half-working.
    for (const PlanPlugin &p : plan.plugins) {
        if (p.plugin_id != "psx.hd-textures") continue;
        const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, p.package_id);
        if (m && !mod_texture_pack_check(*m, p.feature_id, &rt.last_error, true)) {
            rt.failure_blame.emplace_back(p.package_id, rt.last_error);
            return fail();
        }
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
    {
        // The stock bytes an overlay replaces, where the package names them.
        HostSpanScope span(HOST_STAGE_OVERLAY_VERIFY);
        // The hash covers as many stock bytes as the payload has, starting at the overlay's
        // offset, because exactly that range gets replaced. Overlays that name no hash are
        // skipped.
        for (const PlanOverlay &o : plan.overlays) {
            if (o.expected_sha256.empty()) continue;
            std::string hex;
            if (!mod_stock_range_read(rt.disc_path, o.target, o.offset, o.payload.size(), &hex, &rt.last_error)) {
                rt.failure_blame.emplace_back(o.package_id, rt.last_error);
                return fail();
            }
            if (hex != o.expected_sha256) {
                rt.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
                rt.failure_blame.emplace_back(o.package_id, rt.last_error);
                return fail();
            }
        }
        span.set_ok();
    }
    fs::path derived;
    {
        HostSpanScope span(HOST_STAGE_DERIVED_DISC);
        if (!mod_derived_disc_build(rt, plan, &derived, &rt.last_error)) {
            if (!plan.derived_discs.empty()) rt.failure_blame.emplace_back(plan.derived_discs[0].package_id, rt.last_error);
            return fail();
        }
        span.set_ok();
    }
    // The last point where the user can cancel: after this the state file may be written and the
    // session changed.
    if (!mod_report_progress(1.0f, "Content ready", nullptr)) {
        rt.last_error = "Preparation canceled.";
        return fail();
    }
    // A state file that could not be read at start-up is left as the
    // player has it: this run's default selection does not replace it.
    if (save_state && !rt.state_file_unreadable) {
        HostSpanScope span(HOST_STAGE_SAVE_STATE);
        // A failed save ends the check while the old plan is still committed. The snapshot follows
        // the save so that it describes the file just written.
        if (!pkg_state_save(rt.package_manager, &rt.last_error)) return fail();
        mod_state_file_snapshot(rt, rt.state_file_snapshots);
        span.set_ok();
    }
    // The new plan's plugins start from nothing the last plan's registered.
    mod_frame_query_set(nullptr, nullptr);
    mod_hooks_reset();
    mod_disc_session_clear();
    rt.committed_plan = std::move(plan);
    rt.plan_committed = 1;
    // Live values take precedence over the plan in mod_session_option_value, so values left from
    // the last plan would hide the options of the new one.
    mod_live_option_values().clear();
    mod_pc_callbacks_clear();
    {
        HostSpanScope span(HOST_STAGE_BUILD_DISC_INDEX);
        // Reads committed_plan, so it has to come after the move above.
        mod_build_disc_index();
        span.set_ok();
    }
    rt.derived_disc_path = derived;
    rt.patch_state = MOD_PATCHES_PENDING;
    rt.last_error.clear();
    return true;
}

// Identifies the disc, prepares the media, resolves the selection and hands the plan to
// mod_activate_features. It succeeds without doing any of this when no mods are loaded.
bool mod_content_check(const fs::path &image, std::string *error, bool launching) {
    HostSpanScope span(HOST_STAGE_COMMIT);
    ModRuntime &rt = mod_state();
    rt.own_view = 0;
    rt.failure_blame.clear();
    if (!rt.mods_loaded) {
        span.set_ok();
        return true;
    }
    if (!mod_report_progress(-1.0f, "Checking selected content", error)) return false;
    // Only a launch may reuse the remembered identity, and only for the same path. A check that
    // isn't a launch hashes the image again, which also catches one changed in place.
    if (!(launching && image == rt.disc_path && !rt.disc_identity.empty())) {
        std::string id;
        if (!mod_disc_identity(image, &id, nullptr)) id.clear();
        rt.disc_path = image;
        rt.disc_identity = id;
    }
    // A disc that could not be fingerprinted above is tried again here,
    // and its failure is the check's.
    if (!mod_prepare_media(image, error, true)) return false;
    ContentPlan plan;
    {
        HostSpanScope resolve(HOST_STAGE_RESOLVE);
        pkg_resolve(rt.package_manager, plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
        resolve.set_ok();
    }
    // The launching flag picks two opposite behaviours: a launch saves the state file, while any
    // other check applies the netplay content requirements instead. Both commit the plan on
    // success.
    const bool ok = mod_activate_features(rt, std::move(plan), launching, !launching, error);
    if (ok) span.set_ok();
    return ok;
}
