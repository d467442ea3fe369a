// Own-view mods in netplay: which features of a resolved plan may stay on
// for one player, the commit of only those (the player's selection left as
// it was), and the host-only restriction of a host plan without entries.
#include "modpkg/plugins.h"
#include "modrt/netplay.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {

const char *const kViewPlugins[] = {"test.view", "test.view-b", "test.plain", "test.input", "test.solo"};

// "view" is one local-view plugin; "mixed" has a local-view plugin and one
// without a role; "patchy" has an input plugin and a patch; "solo" is
// host-only; "plain" has no plugin.
const char *kViewPackage =
    "format_version = 11\nid = \"demo.own\"\nversion = \"1.0.0\"\nname = \"Own\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"view\"\nname = \"View\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"mixed\"\nname = \"Mixed\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"patchy\"\nname = \"Patchy\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"solo\"\nname = \"Solo\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"plain\"\nname = \"Plain\"\n"
    "[[plugin]]\nfeature = \"view\"\nid = \"test.view\"\nnetplay = \"local_view\"\n"
    "[[plugin]]\nfeature = \"mixed\"\nid = \"test.view-b\"\nnetplay = \"local_view\"\n"
    "[[plugin]]\nfeature = \"mixed\"\nid = \"test.plain\"\n"
    "[[plugin]]\nfeature = \"patchy\"\nid = \"test.input\"\nnetplay = \"input\"\n"
    "[[plugin]]\nfeature = \"solo\"\nid = \"test.solo\"\nnetplay = \"host_only\"\n"
    "[[patch]]\nfeature = \"patchy\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"01\"\n"
    "replace = \"02\"\n";

class ModOwnView : public ModTestDir {
protected:
    void SetUp() override {
        ModTestDir::SetUp();
        for (const char *id : kViewPlugins) pkg_plugin_registry()[id].present = true;
        modrt_write(dir / "mods/bundled/demo.own/1.0.0/manifest.toml", kViewPackage);
        modrt_write(dir / "disc.bin", "disc");
        host_netplay_mod_plan() = NetplayModPlan{};
        std::string error;
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    }
    void TearDown() override {
        for (const char *id : kViewPlugins) pkg_plugin_registry().erase(id);
        host_netplay_mod_plan() = NetplayModPlan{};
        ModTestDir::TearDown();
    }
    std::vector<std::string> committed_features() {
        std::vector<std::string> out;
        for (const PlanPlugin &p : mod_state().committed_plan.plugins) out.push_back(p.feature_id);
        return out;
    }
};

TEST_F(ModOwnView, OnlyFeaturesWhoseEveryPluginHasARoleAndNoPatchAreCandidates) {
    ContentPlan plan;
    ModRuntime &rt = mod_state();
    pkg_resolve(rt.package_manager, plan, rt.game_id, rt.exe_identity, rt.disc_identity, false);
    ASSERT_TRUE(plan.resolved);
    EXPECT_EQ(mod_own_view_candidates(plan), (std::vector<std::string>{"demo.own/solo", "demo.own/view"}));
    // A derived disc of the package rules all of its features out.
    PlanDerivedDisc d;
    d.package_id = "demo.own";
    plan.derived_discs.push_back(d);
    EXPECT_TRUE(mod_own_view_candidates(plan).empty());
}

TEST_F(ModOwnView, AVanillaMatchKeepsTheOwnViewFeaturesAndThePlayersSelection) {
    ASSERT_TRUE(pkg_manager_set_feature_enabled(mod_state().package_manager, "demo.own", "plain", true, nullptr));
    const PkgSelections before = mod_state().package_manager.selections;
    std::string error = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_apply_netplay_mods(dir / "disc.bin", false, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_NE(out.find("quorvanix: mods cleared for netplay (vanilla session)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quorvanix: netplay keeps demo.own/solo for this player's own view only\n"), std::string::npos);
    EXPECT_NE(out.find("quorvanix: netplay keeps demo.own/view for this player's own view only\n"), std::string::npos);
    const ModRuntime &rt = mod_state();
    EXPECT_EQ(rt.own_view, 1);
    EXPECT_EQ(committed_features(), (std::vector<std::string>{"view", "solo"})) << "in plan order";
    EXPECT_TRUE(rt.committed_plan.patches.empty());
    EXPECT_TRUE(pkg_manager_feature_enabled(rt.package_manager, "demo.own", "plain")) << "the player's choice stays";
    EXPECT_EQ(rt.package_manager.selections.size(), before.size());

    // A host plan without entries keeps only the host-only feature.
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_netplay_plan_accept(dir / "disc.bin", &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(committed_features(), std::vector<std::string>{"solo"});
    EXPECT_EQ(mod_state().own_view, 1);
    // The next content check ends the own view.
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(mod_state().own_view, 0);
}

TEST_F(ModOwnView, APlayerWhoSwitchedAnOwnViewFeatureOffKeepsItOff) {
    ASSERT_TRUE(pkg_manager_set_feature_enabled(mod_state().package_manager, "demo.own", "view", false, nullptr));
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_apply_netplay_mods(dir / "disc.bin", false, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(committed_features(), std::vector<std::string>{"solo"});
    // Without any own-view feature on, the session stays vanilla.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(mod_state().package_manager, "demo.own", "solo", false, nullptr));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_apply_netplay_mods(dir / "disc.bin", false, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(committed_features().empty());
    EXPECT_EQ(mod_state().own_view, 0);
}

}  // namespace
