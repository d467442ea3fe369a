// The content plan: everything the enabled packages change in one session,
// checked before the game starts, with its SHA-256 identity. Built only by
// pkg_resolve; the mod runtime commits and applies it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modpkg/manager.h"

struct ModPatchField {
    uint64_t offset = 0;
    PkgBytes bytes;
};

struct ModPatch {
    uint32_t target = 0;
    uint64_t address = 0;
    PkgBytes expected;
    PkgBytes replacement;
    std::vector<ModPatchField> fields;
    std::string package_id;
    std::string feature_id;
};

struct PlanOverlay {
    uint32_t target = 1;
    uint64_t offset = 0;
    PkgBytes payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package_id;
    std::string feature_id;
};

struct PlanDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
};

struct PlanPlugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
};

struct PlanResource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const PkgBytes> content;
};

struct PlanIssue {
    std::string message;
    std::string location;
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
};

struct PlanImpliedFeature {
    std::string package_id;
    std::string feature_id;
    std::string by_package_id;
    std::string by_feature_id;
};

// A package of a plan by name: the catalog it was resolved from may be
// rescanned or lose the package while the plan is kept, so the plan holds
// no pointer into it.
struct PlanPackage {
    std::string id;
    std::string version;
    bool operator==(const PlanPackage &) const = default;
};

struct ContentPlan {
    bool resolved = false;
    std::string identity;
    // The enabled packages in load order (dependencies first).
    std::vector<PlanPackage> packages;
    std::vector<ModPatch> patches;
    std::vector<PlanOverlay> overlays;
    std::vector<PlanDerivedDisc> derived_discs;
    std::vector<PlanPlugin> plugins;
    std::vector<PlanResource> resources;
    std::vector<PlanIssue> issues;
    std::vector<PlanImpliedFeature> implied_features;
    PkgSelections selections;
    std::vector<std::string> errors;
    // For each of `errors`, the package whose selection it refuses (empty
    // when no one package is to blame).
    std::vector<std::string> error_packages;
};

// Empties a plan (not resolved, every list empty).
void pkg_plan_reset(ContentPlan &plan);

// The manifest of a plan's package in `catalog`; null when that version is
// no longer there (a rescan or a removal since the plan was made).
const PackageManifest *pkg_plan_manifest(const PkgCatalog &catalog, const PlanPackage &package);

// The canonical identity text and its SHA-256 (64 lowercase hex digits),
// from the manifests of the plan's packages in `catalog`.
std::string pkg_content_identity_text(const ContentPlan &plan, const PkgCatalog &catalog,
                                      const std::string &disc_identity);
std::string pkg_content_identity(const ContentPlan &plan, const PkgCatalog &catalog, const std::string &disc_identity);

// Resolves the manager's catalog and selection for one game, executable
// and disc into `plan_out`, which is returned.
ContentPlan &pkg_resolve(const PackageManager &manager, ContentPlan &plan_out, const std::string &game_id,
                         const std::string &exe_identity, const std::string &disc_identity,
                         bool without_prepared_media);

// The value of an option under the selections a resolved plan keeps.
std::string pkg_plan_option_value(const ContentPlan &plan, const PackageManager &manager,
                                  const std::string &package_id, const std::string &feature_id,
                                  const std::string &option_id);

// Built-in resolvers by id (the text after "builtin:"); nothing registers one.
struct PkgResolverContext {
    const std::map<std::string, const PackageManifest *> *enabled = nullptr;
    const PkgSelections *selections = nullptr;
};
using PkgBuiltinResolver = std::function<bool(const PackageManifest &, const PackageSelection &,
                                              const PkgResolverContext &, std::vector<ModPatch> &,
                                              std::vector<std::string> &)>;
std::map<std::string, PkgBuiltinResolver> &pkg_builtin_resolvers();

// Verification of a resource's chosen file against its declared format,
// size and digest. The package system checks plain files and cartridge
// images itself; disc formats need the disc reader, which the mod runtime
// installs here.
using PkgDonorVerifier = bool (*)(const std::filesystem::path &path, const std::string &format, uint64_t size,
                                  const std::string &sha256, std::shared_ptr<const PkgBytes> *out,
                                  std::string *error);
void pkg_set_donor_verifier(PkgDonorVerifier verifier);
bool mod_verify_donor(const std::filesystem::path &path, const std::string &format, uint64_t size,
                      const std::string &sha256, std::shared_ptr<const PkgBytes> *out, std::string *error);
