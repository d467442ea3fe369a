// The runtime record and the session start-up: the mods folder scanned,
// the player's selection read, legacy settings carried over, texture-pack
// folders given a default, the executable fingerprinted.
#include "modrt/runtime.h"

#include "modrt/derived_disc.h"

#include <cstdio>
#include <system_error>

#include "base/span.h"
#include "core/exec/mod_immediate_session.h"
#include "modpkg/plugins.h"
#include "media/disc/check.h"
#include "media/disc/resolve.h"
#include "modrt/context.h"
#include "modrt/controls.h"
#include "modrt/disc_layer.h"
#include "modrt/hooks.h"
#include "modrt/title_profile.h"
#include "replace/hdtex_session.h"

namespace fs = std::filesystem;

ModRuntime &mod_state() {
    static ModRuntime runtime;
    return runtime;
}

void mod_state_reset() {
    mod_hooks_forget();
    mod_disc_session_clear();
    mod_state() = ModRuntime();
    mod_live_option_values().clear();
    mod_controls_forget();
    mod_context_set(nullptr);
}

namespace {
// The host's disc queries; set at start-up and read by mods, main thread.
ModCurrentDiscFn g_current_disc = nullptr;
ModCurrentDiscPathFn g_current_disc_path = nullptr;
}  // namespace

void mod_set_disc_queries(ModCurrentDiscFn current_disc, ModCurrentDiscPathFn current_disc_path) {
    g_current_disc = current_disc;
    g_current_disc_path = current_disc_path;
}

int mod_current_disc() { return g_current_disc ? g_current_disc() : 0; }

const char *mod_current_disc_path() {
    const char *p = g_current_disc_path ? g_current_disc_path() : nullptr;
    return p ? p : "";
}

void mod_disc_mounted(const fs::path &image) {
    ModRuntime &rt = mod_state();
    // The plan's disc-side changes are made for the disc it was committed
    // with: another disc of the game keeps its own sectors.
    auto is = [&](const fs::path &disc) {
        return !image.empty() && !disc.empty() &&
               (image == disc || disc_same_file(image, disc) ||
                disc_same_file(disc_resolve_image(image).mount, disc_resolve_image(disc).mount));
    };
    const bool same = is(rt.disc_path) || is(rt.derived_disc_path);
    rt.disc_layer_active = same ? 1 : 0;
}

fs::path &mod_derived_disc_path() { return mod_state().derived_disc_path; }

namespace {

std::string texture_folder_name(const std::string &game_id) {
    std::string out;
    for (char c : game_id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? c : '_';
    }
    return out.empty() ? "game" : out;
}

void texture_pack_defaults(ModRuntime &rt) {
    const std::string folder = texture_folder_name(rt.game_id);
    for (const auto &entry : rt.package_manager.catalog) {
        const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, entry.first);
        if (!m) continue;
        const PackageTarget *target = nullptr;
        for (const PackageTarget &t : m->targets)
            if (t.game_id == rt.game_id || t.game_id == "*") {
                target = &t;
                break;
            }
        if (!target) continue;
        for (const PackagePlugin &p : m->plugins) {
            if (p.id != "psx.hd-textures") continue;
            if (!pkg_manager_resource_path(rt.package_manager, entry.first, p.feature, "pack").empty()) continue;
            bool folder_resource = false;
            for (const PackageResource &r : m->resources)
                if (r.feature == p.feature && r.id == "pack") {
                    folder_resource = r.format == "directory" || r.format == "folder";
                    break;
                }
            if (!folder_resource) continue;
            std::string message;
            if (!pkg_manager_set_generated_default(rt.package_manager, entry.first, p.feature, "pack",
                                                   fs::path("texture-packs") / folder, &message)) {
                std::fprintf(stderr, "quorvanix: texture pack folder: %s\n", message.c_str());
                continue;
            }
            const fs::path pack = pkg_manager_resource_path(rt.package_manager, entry.first, p.feature, "pack");
            std::error_code ec;
            fs::create_directories(pack / "replacements", ec);
            if (!ec) fs::create_directories(pack / "dumps", ec);
            if (ec) std::fprintf(stderr, "quorvanix: texture pack folder: %s\n", ec.message().c_str());
        }
    }
}

}  // namespace

bool mod_startup_load(const fs::path &mods_dir, const std::string &game_id, uint32_t entry_pc, const fs::path &exe_path,
                      std::string *error) {
    ModRuntime &rt = mod_state();
    // The last session's plugin frame query and per-address callbacks
    // belong to plugins this start-up no longer runs.
    mod_frame_query_set(nullptr, nullptr);
    mod_title_profile_set_active(0);
    mod_title_profile_set_digest("");
    // A netplay session of an earlier start-up kept the player's own
    // selection and its expected fingerprint: neither belongs to this one.
    rt.saved_selection.clear();
    rt.saved_selection_valid = false;
    rt.session_fingerprint.clear();
    pkg_manager_set_mods_dir(rt.package_manager, fs::path());
    mod_hooks_reset();
    mod_pc_callbacks_clear();
    mod_immediate_clear_armed();
    pkg_plan_reset(rt.committed_plan);
    pkg_plan_reset(rt.offered_plan);
    rt.plan_committed = 0;
    mod_live_option_values().clear();
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    rt.game_id.clear();
    rt.last_error.clear();
    rt.exe_identity.clear();
    rt.disc_identity.clear();
    rt.disc_path.clear();
    rt.derived_disc_path.clear();
    rt.trigger_pc = 0;
    rt.mods_loaded = 0;
    rt.patch_state = MOD_PATCHES_PENDING;
    rt.disc_layer_active = 0;
    rt.disc_plan_rejected = 0;
    rt.own_view = 0;
    mod_disc_session_clear();

    pkg_manager_set_mods_dir(rt.package_manager, mods_dir);
    rt.game_id = game_id;
    rt.trigger_pc = entry_pc & 0x1FFFFFFFu;

    rt.state_file_unreadable = 0;
    rt.failure_blame.clear();
    // Derived discs a killed run left half written.
    if (int removed = mod_derived_disc_sweep(mods_dir / "cache"))
        std::fprintf(stderr, "quorvanix: removed %d unfinished derived-disc file(s) in %s\n", removed,
                     pkg_path_utf8(mods_dir / "cache").c_str());
    if (!pkg_manager_scan(rt.package_manager, &rt.last_error)) {
        if (error) *error = rt.last_error;
        return false;
    }
    if (!pkg_state_load(rt.package_manager, mods_dir, &rt.last_error)) {
        // A damaged selection costs the player that selection for this run,
        // not the game: the run takes the defaults, and the file stays as
        // it is for the player to mend (or for the launcher to replace when
        // the player changes a mod).
        std::fprintf(stderr, "quorvanix: mod selection cannot be read; this run uses the default selection: %s\n",
                     rt.last_error.c_str());
        rt.package_manager.selections.clear();
        rt.package_manager.quick_mods.clear();
        rt.package_manager.sources.clear();
        rt.state_file_unreadable = 1;
        rt.last_error.clear();
    }
    // The old settings' enhancement values are mapped onto the selection and
    // saved with it; over a selection that could not be read that save would
    // replace the player's file, so nothing is mapped then.
    std::string message;
    if (!rt.state_file_unreadable &&
        !pkg_builtin_enhancements(rt.package_manager, mods_dir.parent_path() / "settings.toml", &message))
        std::fprintf(stderr, "quorvanix: %s\n", message.c_str());
    for (const std::string &e : rt.package_manager.scan_errors)
        std::fprintf(stderr, "quorvanix: mod manifest ignored: %s\n", e.c_str());
    for (const std::string &id : pkg_manager_inactive_selections(rt.package_manager))
        std::printf("quorvanix: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    texture_pack_defaults(rt);

    if (!disc_image_fingerprint(exe_path, rt.exe_identity, &rt.last_error)) {
        rt.exe_identity.clear();
        rt.last_error.clear();
    }
    rt.mods_loaded = 1;
    return true;
}

void mod_run_without_mods() {
    ModRuntime &rt = mod_state();
    mod_hooks_reset();
    mod_disc_session_clear();
    pkg_plan_reset(rt.committed_plan);
    pkg_plan_reset(rt.offered_plan);
    pkg_manager_set_mods_dir(rt.package_manager, fs::path());
    rt.plan_committed = 0;
    rt.mods_loaded = 0;
    rt.derived_disc_path.clear();
    rt.patch_state = MOD_PATCHES_PENDING;
    rt.disc_layer_active = 0;
}

namespace {

// Whether any feature of the package's selected version is on.
bool package_is_on(const PackageManager &manager, const std::string &id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, id);
    if (!m) return false;
    auto it = manager.selections.find(id);
    return pkg_any_feature_enabled(*m, it == manager.selections.end() ? PackageSelection() : it->second);
}

}  // namespace

bool mod_launch_content_check(const fs::path &image, std::vector<ModRefusal> *refused, std::string *error) {
    ModRuntime &rt = mod_state();
    PackageManager &manager = rt.package_manager;
    manager.refused.clear();
    if (refused) refused->clear();
    auto refuse = [&](const std::string &id, const std::string &reason) {
        manager.refused[id] = reason;
        if (refused) refused->push_back({id, reason});
        std::fprintf(stderr, "quorvanix: mod package %s refused for this run: %s\n", id.c_str(), reason.c_str());
    };
    bool refused_everything = false;
    // Every round refuses at least one more package, so the catalog's size
    // bounds the rounds.
    for (size_t round = 0; round <= manager.catalog.size() + 1; ++round) {
        std::string why;
        if (mod_content_check(image, &why, true)) {
            if (!manager.refused.empty())
                std::fprintf(stderr, "quorvanix: starting without %zu refused mod package(s)\n", manager.refused.size());
            if (error) error->clear();
            return true;
        }
        if (error) *error = why;
        if (!image.empty() && rt.disc_path == image && rt.disc_identity.empty()) return false;
        // The reasons of each package to blame, in the order found.
        std::vector<std::string> order;
        std::map<std::string, std::string> reasons;
        for (const auto &b : rt.failure_blame) {
            if (b.first.empty() || manager.refused.count(b.first)) continue;
            std::string &r = reasons[b.first];
            if (r.empty()) order.push_back(b.first);
            r += (r.empty() ? "" : "; ") + b.second;
        }
        if (!order.empty()) {
            for (const std::string &id : order) refuse(id, reasons[id]);
            continue;
        }
        if (why.empty()) why = "the content check failed";
        if (!refused_everything) {
            // Nothing to blame on one package: every package that is on
            // goes, and the game runs as it ships.
            refused_everything = true;
            std::vector<std::string> on;
            for (const auto &entry : manager.catalog)
                if (!manager.refused.count(entry.first) && package_is_on(manager, entry.first)) on.push_back(entry.first);
            if (!on.empty()) {
                for (const std::string &id : on) refuse(id, why);
                continue;
            }
        }
        std::fprintf(stderr, "quorvanix: mods unavailable for this run: %s\n", why.c_str());
        mod_run_without_mods();
        return false;
    }
    if (error) *error = "the content check did not settle";
    std::fprintf(stderr, "quorvanix: mods unavailable for this run: the content check did not settle\n");
    mod_run_without_mods();
    return false;
}
