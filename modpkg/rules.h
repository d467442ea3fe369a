// Requirements between packages, constraints inside one package and the
// dependency order of the enabled packages.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "modpkg/manifest.h"

struct PackageManager;
struct ContentPlan;
struct PlanImpliedFeature;
struct PlanIssue;
struct PackageSelection;
#include "modpkg/manager.h"

// The ordered_integer rule over the effective values of `selection`, or
// over the options' defaults when `selection` is null.
bool pkg_ordered_integer_holds(const PackageManifest &m, const PackageConstraint &c, const PackageSelection *selection,
                               std::string *message);
bool pkg_check_constraints(const PackageManifest &m, const PackageSelection &selection, const PackageConstraint &c,
                           std::string *message);
bool pkg_manifest_check_constraints(const PackageManifest &m, const PackageSelection &selection,
                                    const PackageConstraint **failed, std::string *message);
bool pkg_enable_required_features(const PackageManifest &m, PackageSelection &selection, const std::string &feature_id,
                                  std::set<std::string> &visited, std::string *message);
void pkg_disable_unsatisfied_features(const PackageManifest &m, PackageSelection &selection);
PkgSelections pkg_check_requirements(const PackageManager &manager, std::vector<PlanImpliedFeature> *implied_out,
                                     std::vector<PlanIssue> *issues_out, std::vector<std::string> *errors_out);
void pkg_order_packages(const std::map<std::string, const PackageManifest *> &enabled, ContentPlan &plan);
