// The netplay mod agreement: the features text, a host plan applied to the
// local selection (versions, features, options) and proved by fingerprint,
// the refusals' texts, the vanilla clear and the restore of the player's
// own selection.
#include <cstring>

#include "modrt/controls.h"
#include "modrt/netplay.h"
#include "modrt/tests/modrt_fixture.h"
#include "modrt/tests/netplay_text.h"

namespace fs = std::filesystem;

namespace {


// Runs the netplay mod agreement against one small package whose features, a and b, start switched
// off; b carries an integer and a choice option. A test fills the plan behind
// host_netplay_mod_plan(), lets the netplay calls accept or refuse it, then reads the outcome from
// mod_state() and the package manager. The plan outlives a single test, so the fixture empties it
// before and after. The start-up load commits no plan, so a test that needs one runs a content
// check or an accept first.
const char *kNetplayPackage =
    "format_version = 4\nid = \"demo.n\"\nversion = \"1.0.0\"\nname = \"N\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"a\"\nname = \"A\"\n"
    "[[feature]]\nid = \"b\"\nname = \"B\"\n"
    "[[option]]\nfeature = \"b\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
    "choice = [{value = \"slow\", label = \"Slow\"}, {value = \"fast\", label = \"Fast\"}]\n";

using modrt_test::entry;
using modrt_test::put;

class ModNetplay : public ModTestDir {
protected:
    void SetUp() override {
        // The base set-up comes first because the paths below are built on the fixture's dir.
        ModTestDir::SetUp();
        modrt_write(dir / "mods/bundled/demo.n/1.0.0/manifest.toml", kNetplayPackage);
        modrt_write(dir / "disc.bin", "disc");
        host_netplay_mod_plan() = NetplayModPlan{};
        std::string error;
        // game.exe is not written here; a missing executable does not fail the load.
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    }
    void TearDown() override {
        host_netplay_mod_plan() = NetplayModPlan{};
        ModTestDir::TearDown();
    }
    // Hands out the live manager by reference, so a feature switched through it is what the next
    // content check resolves.
    PackageManager &manager() { return mod_state().package_manager; }
};

TEST_F(ModNetplay, FeaturesTextListsFeaturesAndSetsOptions) {
    std::string feature, assignments;
    // '=' parts the feature from its assignments, '+' parts one assignment from the next and '~'
    // parts an option's id from its value.
    mod_netplay_split_item("b=speed~2+mode~fast", &feature, &assignments);
    EXPECT_EQ(feature, "b");
    EXPECT_EQ(assignments, "speed~2+mode~fast");
    EXPECT_TRUE(mod_netplay_feature_listed("a,b=speed~2+mode~fast", "a"));
    EXPECT_TRUE(mod_netplay_feature_listed("a,b=speed~2+mode~fast", "b"));
    EXPECT_FALSE(mod_netplay_feature_listed("a", "b"));
    EXPECT_TRUE(mod_netplay_feature_listed("", "b")) << "an empty text lists every feature";
    std::string error;
    ASSERT_TRUE(pkg_manager_apply_netplay_options(manager(), "demo.n", "b", "a,b=speed~2+mode~fast", &error)) << error;
    EXPECT_EQ(pkg_manager_option_value(manager(), "demo.n", "b", "speed"), "2");
    EXPECT_EQ(pkg_manager_option_value(manager(), "demo.n", "b", "mode"), "fast");
    // The three texts fail in different places: no option id before '~', no '~' at all, and an
    // empty assignment after the last '+'.
    for (const char *bad : {"b=~2", "b=speed", "b=speed~1+"}) {
        EXPECT_FALSE(pkg_manager_apply_netplay_options(manager(), "demo.n", "b", bad, &error)) << bad;
        EXPECT_EQ(error, "demo.n/b: malformed option in netplay mod plan") << bad;
    }
    // Well formed, but b has no option named warp, so the refusal comes from the option lookup and
    // not from the parser.
    EXPECT_FALSE(pkg_manager_apply_netplay_options(manager(), "demo.n", "b", "b=warp~1", &error));
    EXPECT_FALSE(error.empty());
    const PackageManifest *m = pkg_manager_selected_manifest(manager(), "demo.n");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(pkg_manifest_netplay_features_valid(*m, "a,c", &error));
    EXPECT_EQ(error, "demo.n: unknown netplay feature c");
}

// The fingerprint is worked out here by applying the plan first, because it depends on what this
// machine resolves.
TEST_F(ModNetplay, AHostPlanIsAppliedAndProvedByItsFingerprint) {
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 1;
    plan.entries = {entry("demo.n", "1.0.0", "b=speed~3")};
    // The host's fingerprint is what this machine resolves the same plan to.
    {
        std::string error;
        // The apply changes the live selection, which the fingerprint call below relies on: it is
        // given a disc and no plan.
        ASSERT_TRUE(mod_netplay_apply_plan(plan, &error)) << error;
    }
    const std::string fingerprint = mod_content_fingerprint(dir / "disc.bin", nullptr);
    ASSERT_EQ(fingerprint.size(), 64u);
    // Back to the player's own selection: nothing on.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(manager(), "demo.n", "b", false, nullptr));
    // put cuts a text to one byte less than the field, so the 64 digits arrive whole if the field
    // has at least 65 bytes.
    put(plan.fingerprint, fingerprint);
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_netplay_plan_accept(dir / "disc.bin", &error)) << error;
    testing::internal::GetCapturedStdout();
    // b was switched off just before the accept, so it can be on here because of the host's plan
    // alone.
    EXPECT_TRUE(pkg_manager_feature_enabled(manager(), "demo.n", "b"));
    EXPECT_FALSE(pkg_manager_feature_enabled(manager(), "demo.n", "a")) << "a feature the host does not list is off";
    EXPECT_EQ(pkg_manager_option_value(manager(), "demo.n", "b", "speed"), "3");
    EXPECT_EQ(mod_state().committed_plan.identity, fingerprint);
    // Marks that the player's selection was put aside, which is what the restore after the session
    // brings back.
    EXPECT_TRUE(mod_state().saved_selection_valid);

    // After the session the player's own selection comes back.
    testing::internal::CaptureStdout();
    mod_netplay_restore();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("quorvanix: mods cleared for netplay (vanilla session)\n"), std::string::npos) << said;
    // b was off when the plan was accepted, so off is the state the restore has to give back.
    EXPECT_FALSE(pkg_manager_feature_enabled(manager(), "demo.n", "b"));
    EXPECT_TRUE(mod_state().session_fingerprint.empty());
}

// The cases go from a version that is not installed, to a package that is not installed, to a plan
// that resolves but differs, to a plan without a fingerprint.
TEST_F(ModNetplay, PlansThatDoNotFitAreRefusedAndLeaveTheSelection) {
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 1;
    plan.entries = {entry("demo.n", "2.0.0", "")};
    // As long as a real fingerprint, so the third case fails on the comparison and not on the
    // length.
    put(plan.fingerprint, std::string(64, 'a'));
    std::string error;
    EXPECT_FALSE(mod_netplay_plan_accept(dir / "disc.bin", &error));
    EXPECT_FALSE(error.empty());
    plan.entries = {entry("demo.other", "", "")};
    EXPECT_FALSE(mod_netplay_plan_accept(dir / "disc.bin", &error));
    EXPECT_EQ(error, "demo.other is not installed");
    // The fingerprints differ: the message shows 16 digits of each.
    plan.entries = {entry("demo.n", "", "a")};
    EXPECT_FALSE(mod_netplay_plan_accept(dir / "disc.bin", &error));
    // rfind with position 0 tests for a prefix; the digits after "here" are this machine's own and
    // are not fixed by the test.
    EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, "
                          "here ",
                          0),
              0u)
        << error;
    EXPECT_FALSE(pkg_manager_feature_enabled(manager(), "demo.n", "a")) << "a refused plan leaves the selection";
    EXPECT_TRUE(mod_state().session_fingerprint.empty());
    // An empty text zeroes the whole field, which counts as no fingerprint even though the entry
    // itself still fits.
    put(plan.fingerprint, "");
    EXPECT_FALSE(mod_netplay_plan_accept(dir / "disc.bin", &error));
    EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
}

TEST_F(ModNetplay, AVanillaSessionClearsTheCommittedPlanOnly) {
    ASSERT_TRUE(pkg_manager_set_feature_enabled(manager(), "demo.n", "a", true, nullptr));
    std::string error;
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    // Without a package in the committed plan the clear below would have nothing to remove and the
    // test would prove nothing.
    ASSERT_FALSE(mod_state().committed_plan.packages.empty());
    // An option the player changed while the modded game ran.
    mod_live_option_values()[mod_live_option_key("demo.n", "a", "level")] = "3";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_apply_netplay_mods(dir / "disc.bin", false, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: mods cleared for netplay (vanilla session)\n");
    EXPECT_TRUE(mod_state().committed_plan.packages.empty());
    // The vanilla session commits an empty plan; it does not go back to having no committed plan.
    EXPECT_EQ(mod_state().plan_committed, 1);
    EXPECT_TRUE(mod_live_option_values().empty()) << "the vanilla session keeps no live option of the last plan";
    EXPECT_TRUE(pkg_manager_feature_enabled(manager(), "demo.n", "a")) << "the player's selection is kept";

    // A LAN session: this machine's own fingerprint becomes the session's.
    EXPECT_TRUE(mod_apply_netplay_mods(dir / "disc.bin", true, &error)) << error;
    EXPECT_EQ(mod_state().session_fingerprint.size(), 64u);
    EXPECT_EQ(mod_state().session_fingerprint, mod_state().committed_plan.identity);
}

}  // namespace
