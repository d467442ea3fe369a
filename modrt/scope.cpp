// The save-state scope of a session: empty while its states may be shared
// with the game without mods, else 64 hex digits naming the content, which
// the save-state code puts into the state files' names.
#include <string>

#include "base/sha256.h"
#include "core/exec/interp_sites.h"
#include "modrt/runtime.h"

std::string mod_fixed_immediates_text(const std::string &scope) {
    std::string text = "quorvanix/fixed-immediates/v1\n" + scope + "\n";
    for (int g = 0; g < 64; ++g) text += std::to_string(mod_immediate_group(g) & 0xFF) + ",";
    return text;
}

bool mod_savestate_scope(std::string *scope, std::string *error) {
    scope->clear();
    if (error) error->clear();
    const ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) {
        if (!rt.package_manager.mods_dir.empty()) {
            if (error) *error = "Save-state mod catalog is unavailable";
            return false;
        }
        return true;
    }
    if (!rt.plan_committed) {
        if (error) *error = "Save-state content plan has not been committed";
        return false;
    }
    const ContentPlan &plan = rt.committed_plan;
    for (const PlanPackage &p : plan.packages) {
        const PackageManifest *m = pkg_plan_manifest(rt.package_manager.catalog, p);
        // A package removed since the plan was made may have needed states
        // of their own: refuse rather than guess.
        if (!m) {
            if (error) *error = "Save-state content plan names a package that is no longer installed";
            return false;
        }
        if (m->save_compatibility != "isolated") continue;
        bool verified = plan.resolved && host_sha256_text_valid(plan.identity);
        for (const PlanResource &r : plan.resources) verified = verified && r.content && r.sha256.size() == 64;
        if (!verified) {
            if (error && error->empty()) *error = "Isolated save states require a verified content plan";
            return false;
        }
        *scope = plan.identity;
        break;
    }
    if (mod_immediates_fixed()) {
        const std::string text = mod_fixed_immediates_text(*scope);
        *scope = host_sha256_text(text.data(), text.size());
    }
    return true;
}
