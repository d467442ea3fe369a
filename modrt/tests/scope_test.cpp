// The save-state scope: shared (empty) unless an isolated package or fixed
// immediate groups set the content apart.
#include <gtest/gtest.h>

#include <memory>

#include "core/exec/interp_sites.h"
#include "modrt/runtime.h"

namespace {

class ModScope : public ::testing::Test {
protected:
    PackageManifest isolated;
    void SetUp() override {
        mod_state_reset();
        mod_immediate_clear();
        mod_immediate_load(nullptr, 0);
        isolated.id = "iso";
        isolated.version = "1.0.0";
        isolated.save_compatibility = "isolated";
    }
    void TearDown() override {
        mod_state_reset();
        mod_immediate_clear();
        mod_immediate_load(nullptr, 0);
    }
    // Commits `plan` with the isolated package in the runtime's catalog.
    void committed(const ContentPlan &plan) {
        ModRuntime &rt = mod_state();
        rt.mods_loaded = 1;
        rt.plan_committed = 1;
        rt.committed_plan = plan;
        rt.package_manager.catalog[isolated.id][isolated.version] = isolated;
    }
};

TEST_F(ModScope, SharedWithoutIsolatedPackages) {
    std::string scope = "x", error = "x";
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << "start-up never ran";
    EXPECT_EQ(scope, "");
    mod_state().package_manager.mods_dir = "/nowhere/mods";
    EXPECT_FALSE(mod_savestate_scope(&scope, &error));
    EXPECT_EQ(error, "Save-state mod catalog is unavailable");
    mod_state().mods_loaded = 1;
    EXPECT_FALSE(mod_savestate_scope(&scope, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");
    ContentPlan plan;
    plan.resolved = true;
    plan.identity = std::string(64, 'a');
    committed(plan);
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << error;
    EXPECT_EQ(scope, "");
}

TEST_F(ModScope, IsolatedPackageNeedsAVerifiedPlan) {
    ContentPlan plan;
    plan.resolved = true;
    plan.identity = std::string(64, 'b');
    plan.packages = {PlanPackage{isolated.id, isolated.version}};
    PlanResource r;
    r.sha256 = std::string(64, 'c');
    plan.resources = {r};
    committed(plan);
    std::string scope, error;
    EXPECT_FALSE(mod_savestate_scope(&scope, &error));
    EXPECT_EQ(error, "Isolated save states require a verified content plan");
    mod_state().committed_plan.resources[0].content = std::make_shared<const PkgBytes>(PkgBytes{1});
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << error;
    EXPECT_EQ(scope, std::string(64, 'b'));
    mod_state().committed_plan.identity = std::string(63, 'b') + "B";
    EXPECT_FALSE(mod_savestate_scope(&scope, &error)) << "upper-case digits are not an identity";
}

// The catalog may be rescanned or lose a package while the committed plan
// is kept: the plan names its packages, so the scope follows the catalog as
// it is now and refuses when a package of the plan is gone.
TEST_F(ModScope, CatalogChangedAfterTheCommit) {
    ContentPlan plan;
    plan.resolved = true;
    plan.identity = std::string(64, 'b');
    plan.packages = {PlanPackage{isolated.id, isolated.version}};
    committed(plan);
    std::string scope, error;
    ModRuntime &rt = mod_state();
    // A rescan replaces every manifest with a fresh one of the same version.
    PkgCatalog rescanned;
    rescanned[isolated.id][isolated.version] = isolated;
    rt.package_manager.catalog = std::move(rescanned);
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << error;
    EXPECT_EQ(scope, std::string(64, 'b'));
    // The version is removed: nothing says whether states must stay apart.
    rt.package_manager.catalog.erase(isolated.id);
    scope = "x";
    EXPECT_FALSE(mod_savestate_scope(&scope, &error));
    EXPECT_EQ(error, "Save-state content plan names a package that is no longer installed");
}

TEST_F(ModScope, FixedImmediatesHashTheGroupValues) {
    ContentPlan plan;
    plan.resolved = true;
    committed(plan);
    EXPECT_EQ(mod_fixed_immediates_text("").substr(0, 31), "quorvanix/fixed-immediates/v1\n\n");
    CoreImmediateSite site{0x80010000, 0x24020001, 1, 2, {5, 6}};
    ASSERT_EQ(mod_immediate_load(&site, 1), 1);
    mod_immediate_select(0, 0);
    mod_immediate_select(1, 255);
    mod_immediate_select(2, 7);
    const std::string text = mod_fixed_immediates_text("");
    EXPECT_EQ(text.substr(31, 9), "0,255,7,0");
    EXPECT_EQ(text.substr(text.size() - 3), ",0,");
    ASSERT_EQ(mod_immediates_fixed(), 1);
    std::string scope, error;
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << error;
    EXPECT_EQ(scope.size(), 64u);
    EXPECT_EQ(scope, host_sha256_text(text.data(), text.size()));
}

}  // namespace
