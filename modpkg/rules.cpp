// Constraints inside a package, requirements between packages, and the
// dependency order of the enabled packages.
#include "modpkg/rules.h"

#include <algorithm>

#include "modpkg/plan.h"

// Accepts a null option, so a message can still name an id the manifest doesn't declare.
static std::string label_of(const PackageOption *o, const std::string &id) {
    return o && !o->label.empty() ? o->label : id;
}

// Compares neighbours only, which is enough because the order is transitive. With a nondecreasing
// rule, 1, 3, 2 passes the first pair and fails on 3 and 2; equal neighbours pass in both
// directions. Fewer than two options hold trivially. Without a selection the declared defaults are
// compared, so a manifest can be checked by itself.
bool pkg_ordered_integer_holds(const PackageManifest &m, const PackageConstraint &c, const PackageSelection *selection,
                               std::string *message) {
    if (c.options.size() < 2) return true;
    auto value = [&](const std::string &id) {
        if (selection) return pkg_option_value_in(m, *selection, c.feature, id);
        const PackageOption *o = pkg_manifest_find_option(m, c.feature, id);
        return o ? o->default_value : std::string();
    };
    for (size_t i = 0; i + 1 < c.options.size(); i++) {
        int64_t a = 0, b = 0;
        // A value that doesn't read as an integer fails the constraint; treating it as zero could
        // let a wrong order through.
        if (!pkg_parse_int_text(value(c.options[i]), a) || !pkg_parse_int_text(value(c.options[i + 1]), b)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        const PackageOption *oa = pkg_manifest_find_option(m, c.feature, c.options[i]);
        const PackageOption *ob = pkg_manifest_find_option(m, c.feature, c.options[i + 1]);
        // The label as declared (an option's label is required).
        std::string la = oa ? oa->label : c.options[i], lb = ob ? ob->label : c.options[i + 1];
        if (c.direction == pkg_order_nondecreasing && a > b) {
            if (message) *message = la + " must be less than or equal to " + lb;
            return false;
        }
        if (c.direction == pkg_order_nonincreasing && a < b) {
            if (message) *message = la + " must be greater than or equal to " + lb;
            return false;
        }
    }
    return true;
}

// A constraint binds only while its own feature is in effect, so one on an unknown or disabled
// feature passes. The message, which may be null, is written only on failure.
bool pkg_check_constraints(const PackageManifest &m, const PackageSelection &selection, const PackageConstraint &c,
                           std::string *message) {
    const PackageFeature *f = pkg_manifest_find_feature(m, c.feature);
    if (!f || !pkg_feature_effective(m, selection, *f)) return true;
    if (c.kind == pkg_constraint_requires_feature) {
        const PackageFeature *req = pkg_manifest_find_feature(m, c.requires_feature);
        std::string name = req && !req->name.empty() ? req->name : c.requires_feature;
        if (!req || !pkg_feature_effective(m, selection, *req)) {
            if (message) *message = "requires " + name + " to be enabled";
            return false;
        }
        // The required option is compared as text, so the stored value must be spelled as the
        // constraint spells it.
        if (!c.requires_option.empty() &&
            pkg_option_value_in(m, selection, c.requires_feature, c.requires_option) != c.requires_value) {
            const PackageOption *o = pkg_manifest_find_option(m, c.requires_feature, c.requires_option);
            if (message) *message = "requires " + name + " " + label_of(o, c.requires_option) + " = " + c.requires_value;
            return false;
        }
        return true;
    }
    if (c.kind == pkg_constraint_ordered_integer) return pkg_ordered_integer_holds(m, c, &selection, message);
    // An unknown kind fails instead of being ignored, so a package can't run with a rule this code
    // is unable to check.
    if (message) *message = "unsupported constraint kind";
    return false;
}

// Stops at the first constraint that fails. `failed` then points into the manifest's own list and
// is valid only as long as the manifest; on success neither output is written.
bool pkg_manifest_check_constraints(const PackageManifest &m, const PackageSelection &selection,
                                    const PackageConstraint **failed, std::string *message) {
    for (const PackageConstraint &c : m.constraints) {
        std::string text;
        if (!pkg_check_constraints(m, selection, c, &text)) {
            if (failed) *failed = &c;
            if (message) *message = text;
            return false;
        }
    }
    return true;
}

// Switches on whatever `feature_id` needs, directly or through other features, but not
// `feature_id` itself, which the caller must set. On failure the selection may be partly changed,
// so work on a copy if the old state matters, as pkg_check_requirements() does.
bool pkg_enable_required_features(const PackageManifest &m, PackageSelection &selection, const std::string &feature_id,
                                  std::set<std::string> &visited, std::string *message) {
    // `visited` holds the chain now being followed, since each call removes its id at the end. If
    // A and B require each other, enabling A switches on B, then B's requirement switches on A and
    // stops here with success.
    if (visited.count(feature_id)) return true;
    visited.insert(feature_id);
    bool ok = true;
    for (const PackageConstraint &c : m.constraints) {
        if (c.kind != pkg_constraint_requires_feature || c.feature != feature_id) continue;
        const PackageFeature *req = pkg_manifest_find_feature(m, c.requires_feature);
        // An implicit feature has no switch of its own, so a requirement on it can't be met by
        // enabling it and counts as invalid.
        if (!req || req->implicit) {
            if (message) *message = feature_id + ": has an invalid feature requirement";
            ok = false;
            break;
        }
        // Creates the entry if it is absent and otherwise keeps its stored values; only the
        // required option is overwritten.
        FeatureSelection &fs = selection.features[c.requires_feature];
        fs.enabled = true;
        fs.explicit_set = true;
        if (!c.requires_option.empty()) fs.values[c.requires_option] = c.requires_value;
        if (!pkg_enable_required_features(m, selection, c.requires_feature, visited, message)) {
            ok = false;
            break;
        }
    }
    visited.erase(feature_id);
    return ok;
}

// Repeats until a pass changes nothing, because switching off one feature can break another
// checked earlier. If C requires B, B requires A and A is off, with C's constraint listed first,
// pass one disables B, pass two disables C and pass three ends the loop. Features are only ever
// switched off here, so it terminates.
void pkg_disable_unsatisfied_features(const PackageManifest &m, PackageSelection &selection) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const PackageConstraint &c : m.constraints) {
            if (c.kind != pkg_constraint_requires_feature) continue;
            const PackageFeature *f = pkg_manifest_find_feature(m, c.feature);
            if (!f || f->implicit || !pkg_feature_effective(m, selection, *f)) continue;
            if (pkg_check_constraints(m, selection, c, nullptr)) continue;
            FeatureSelection &fs = selection.features[c.feature];
            fs.enabled = false;
            fs.explicit_set = true;
            changed = true;
        }
    }
}

// Works on a copy of the stored selections and returns it with the required features added; the
// manager isn't changed. Enabling a feature can wake requirements of packages already passed in
// this scan, so the catalog is scanned again after each pass that switched something on. The
// output pointers may be null.
PkgSelections pkg_check_requirements(const PackageManager &manager, std::vector<PlanImpliedFeature> *implied_out,
                                     std::vector<PlanIssue> *issues_out, std::vector<std::string> *errors_out) {
    PkgSelections effective = manager.selections;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    bool switched = true;
    while (switched) {
        switched = false;
        for (const auto &entry : manager.catalog) {
            const std::string &id = entry.first;
            // A package refused for this run asks for nothing.
            if (manager.refused.count(id)) continue;
            PackageSelection own = effective.count(id) ? effective[id] : PackageSelection();
            const PackageManifest *m = pkg_catalog_find(manager.catalog, id, own);
            if (!m) continue;
            for (const PackageRequirement &r : m->requirements) {
                // Looked up afresh for each requirement, because an earlier one in this loop may
                // have stored a new selection for this very package.
                const PackageSelection &sel = effective.count(id) ? effective[id] : own;
                if (!pkg_feature_effective_by_id(*m, sel, r.feature)) continue;
                if (!pkg_conditions_hold(*m, sel, r.feature, r.conditions)) continue;
                auto key = std::make_tuple(r.requires_feature, r.package, r.feature, id);
                // Each requirement is dealt with once, which bounds the outer loop and keeps an
                // error from being repeated on the next scan. The key is stored only after the
                // feature and conditions hold, so a requirement that is inactive now can still be
                // taken up later.
                if (!handled.insert(key).second) continue;
                std::string failure;
                auto cat = manager.catalog.find(r.package);
                const PackageManifest *target = nullptr;
                PackageSelection target_sel = effective.count(r.package) ? effective[r.package] : PackageSelection();
                if (cat == manager.catalog.end() || cat->second.empty()) {
                    failure = "package " + r.package + " is not in this build's mod catalog";
                } else if (manager.refused.count(r.package)) {
                    failure = "package " + r.package + " is refused for this run";
                } else if (!(target = pkg_catalog_find(manager.catalog, r.package, target_sel))) {
                    failure = "the selected version of " + r.package + " is not installed";
                } else if (!mod_version_matches(target->version, r.version)) {
                    failure = r.package + " " + target->version + " does not satisfy " + r.version;
                } else {
                    const PackageFeature *f = pkg_manifest_find_feature(*target, r.requires_feature);
                    if (!f || f->implicit) {
                        failure = r.package + " " + target->version + " has no feature " + r.requires_feature;
                    } else if (!pkg_feature_effective(*target, target_sel, *f)) {
                        // Changes go to a copy that is stored only if the whole chain could be
                        // enabled, so a failed requirement leaves no half-enabled features behind.
                        PackageSelection copy = target_sel;
                        FeatureSelection &fs = copy.features[f->id];
                        fs.enabled = true;
                        fs.explicit_set = true;
                        std::set<std::string> visited;
                        if (pkg_enable_required_features(*target, copy, f->id, visited, &failure)) {
                            effective[r.package] = copy;
                            if (implied_out) implied_out->push_back({r.package, f->id, id, r.feature});
                            switched = true;
                        }
                    }
                }
                if (!failure.empty()) {
                    std::string message =
                        id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + failure;
                    // Issue and error are added as a pair at the same position; Resolver::run()
                    // relies on this to find the package behind each error.
                    if (issues_out)
                        issues_out->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, id,
                                               r.feature, r.package, r.requires_feature});
                    if (errors_out) errors_out->push_back(message);
                }
            }
        }
    }
    return effective;
}

// Depth-first walk that adds a package after all its dependencies. If a needs c and b, the result
// is b, c, a. Starting points come in id order and dependencies are sorted, so the order doesn't
// depend on how a manifest lists them, which keeps the content identity stable.
void pkg_order_packages(const std::map<std::string, const PackageManifest *> &enabled, ContentPlan &plan) {
    std::map<std::string, int> state;  // 0 not visited, 1 in progress, 2 done
    std::function<void(const std::string &)> visit = [&](const std::string &id) {
        int &s = state[id];
        if (s == 2) return;
        if (s == 1) {
            // Meeting a package still in progress means the walk came back to it. The error is
            // added and the walk goes on. Resolver::run() cuts the id out of this message by its
            // prefix, so the wording must stay the same in both places.
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        s = 1;
        const PackageManifest *m = enabled.at(id);
        std::vector<std::string> deps;
        // Dependencies that aren't enabled are skipped, which also keeps the at() above from
        // throwing. Reporting them is left to static_checks().
        for (const PackageDependency &d : m->dependencies)
            if (enabled.count(d.id)) deps.push_back(d.id);
        std::sort(deps.begin(), deps.end());
        for (const std::string &d : deps) visit(d);
        state[id] = 2;
        plan.packages.push_back({m->id, m->version});
    };
    for (const auto &e : enabled) visit(e.first);
}
