// Running the trusted preparers of enabled features and recording what they
// produced as the player's files for the declared output resources.
#include "modpkg/media.h"

#include <stdexcept>

#include "base/span.h"
#include "modpkg/plan.h"
#include "modpkg/rules.h"

namespace fs = std::filesystem;

// Runs the preparer named by each selected package that targets the game, once per enabled
// feature, and saves the paths it yields as that feature's resource choices. The registry is
// created on first call and shared by the whole program; pkg_prepare_media looks preparers up in
// it by the manifest's prepare text. Inputs are gathered first, then the preparer runs, then its
// outputs are checked against the manifest. A failed step throws, and the one catch turns that
// into a false result with the manager's selections left as they were.
std::map<std::string, MediaPreparer> &pkg_media_preparers() {
    static std::map<std::string, MediaPreparer> registry;
    return registry;
}

bool pkg_prepare_media(PackageManager &manager, const std::string &game_id, const fs::path &disc_path,
                       const fs::path &imports_dir, std::string *error, unsigned slot,
                       const PkgPrepareProgress &progress) {
    try {
        // Enabled features are judged by the selections the requirement check returns, but results
        // go into a copy of the player's own, so differences between the two are not saved as
        // player choices.
        PkgSelections effective = pkg_check_requirements(manager, nullptr, nullptr, nullptr);
        PkgSelections work = manager.selections;
        for (const auto &entry : manager.catalog) {
            const std::string &id = entry.first;
            const PackageManifest *m = pkg_manager_selected_manifest(manager, id);
            if (!m || m->prepare.empty()) continue;
            bool targeted = false;
            for (const PackageTarget &t : m->targets) targeted |= t.game_id == game_id || t.game_id == "*";
            if (!targeted) continue;
            PackageSelection sel = effective.count(id) ? effective[id] : PackageSelection();
            for (const PackageFeature &f : m->features) {
                if (!pkg_feature_effective(*m, sel, f)) continue;
                auto prep = pkg_media_preparers().find(m->prepare);
                if (prep == pkg_media_preparers().end()) throw std::runtime_error(m->name + ": media preparer is not installed");
                if (progress && !progress(-1.0f, "Preparing " + f.name)) throw std::runtime_error("Preparation canceled.");
                MediaPrepareRequest req{m, f.id, disc_path, imports_dir, manager.mods_dir.parent_path(), {}, progress};
                for (const PackageResource &r : m->resources) {
                    if (r.feature != f.id || !r.input_only || !pkg_conditions_hold(*m, sel, f.id, r.conditions)) continue;
                    fs::path p = pkg_manager_resource_path(manager, id, f.id, r.id);
                    if (p.empty() && r.required) throw std::runtime_error(m->name + ": select " + r.label);
                    // An optional input without a file still gets an entry, with an empty path, so
                    // a preparer has to test for that.
                    req.inputs[r.id] = p;
                }
                std::map<std::string, fs::path> outputs;
                std::string prep_error;
                // A slot of 2 or more falls back to 0, which keeps the index inside the
                // two-element array.
                const MediaPrepareOp &op = prep->second.slot[slot < 2 ? slot : 0];
                bool ok = false;
                {
                    HostSpanScope span(HOST_STAGE_MEDIA_PROVIDER, id.c_str(), f.id.c_str());
                    // An empty operation counts as a failure here, because calling an empty
                    // std::function would throw.
                    ok = op && op(req, outputs, prep_error);
                    if (ok) span.set_ok();
                }
                if (!ok) throw std::runtime_error(m->name + ": " + prep_error);
                for (const auto &out : outputs) {
                    const PackageResource *r = pkg_manifest_find_resource(*m, f.id, out.first);
                    // The preparer may fill only resources the manifest declares for this feature
                    // as outputs, with a digest and with conditions that hold now; one bad entry
                    // discards the whole run.
                    if (!r || r->input_only || r->sha256.empty() || !pkg_conditions_hold(*m, sel, f.id, r->conditions))
                        throw std::runtime_error("preparer returned an undeclared or unverified output");
                    work[id].features[f.id].resources[out.first] = pkg_path_utf8(out.second);
                }
                for (const PackageResource &r : m->resources)
                    if (r.feature == f.id && !r.input_only && r.required &&
                        pkg_conditions_hold(*m, sel, f.id, r.conditions) && !outputs.count(r.id))
                        throw std::runtime_error(m->name + ": preparer omitted " + r.label);
            }
        }
        if (progress && !progress(-1.0f, "Verifying prepared content")) throw std::runtime_error("Preparation canceled.");
        // Until this move the manager's selections are unchanged, so inputs looked up for later
        // packages do not see outputs made earlier in the same run.
        manager.selections = std::move(work);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}
