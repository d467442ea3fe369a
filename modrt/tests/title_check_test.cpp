// The netplay check of a registered title profile: vanilla without one; the
// settings agreement (a SHA-256 over one feature's option values, checked
// against a host offer) and the loading-plan agreement (only the title's
// native plugin), each refusal with its text, and the player's selection
// back after the session.
#include <cstring>

#include "modpkg/plugins.h"
#include "modrt/netplay.h"
#include "modrt/service.h"
#include "modrt/tests/modrt_fixture.h"
#include "modrt/tests/netplay_text.h"
#include "modrt/title_profile.h"

namespace fs = std::filesystem;

namespace {

// SetUp marks these as present in the shared plugin registry and TearDown erases them. Tests erase
// single ids to play a build that lacks the plugin.
const char *const kTitlePlugins[] = {"title.sim", "title.native", "title.renderer"};

// The settings package: feature "fx" with two options (the one the
// fingerprint covers) and feature "other" whose option never enters it.
const char *kSettings =
    "format_version = 11\nid = \"title.settings\"\nversion = \"2.1.0\"\nname = \"Settings\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"fx\"\nname = \"Fx\"\n"
    "[[feature]]\nid = \"other\"\nname = \"Other\"\n"
    "[[option]]\nfeature = \"fx\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\ndefault = \"red\"\n"
    "choice = [{value = \"red\", label = \"Red\"}, {value = \"blue\", label = \"Blue\"}]\n"
    "[[option]]\nfeature = \"fx\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "[[option]]\nfeature = \"other\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n";

// The title package: its loading feature is the native plugin alone.
const char *kTitle =
    "format_version = 11\nid = \"title.pkg\"\nversion = \"1.0.0\"\nname = \"Title\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"load\"\nname = \"Load\"\n"
    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\ndefault_enabled = true\n"
    "[[plugin]]\nfeature = \"load\"\nid = \"title.native\"\n"
    "[[patch]]\nfeature = \"extra\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"01\"\nreplace = \"02\"\n";

// Another player's package, on by default.
const char *kOther =
    "format_version = 11\nid = \"demo.other\"\nversion = \"1.0.0\"\nname = \"Other\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
    "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80020004\nexpected = \"01\"\nreplace = \"02\"\n";

using modrt_test::entry;
using modrt_test::put;

// Each test completes p, registers it directly or through settings_mode() or loading_mode(), and
// then runs the check against the three packages on disk. The profile is held by address, so a
// later change to p takes effect without registering it again.
class TitleCheck : public ModTestDir {
protected:
    TitleNetplayProfile p;
    fs::path disc;
    void SetUp() override {
        ModTestDir::SetUp();
        for (const char *id : kTitlePlugins) pkg_plugin_registry()[id].present = true;
        // The folders follow package id and version, matching the manifest's own fields. They must
        // exist before mod_startup_load reads the mods directory below.
        modrt_write(dir / "mods/bundled/title.settings/2.1.0/manifest.toml", kSettings);
        modrt_write(dir / "mods/bundled/title.pkg/1.0.0/manifest.toml", kTitle);
        modrt_write(dir / "mods/bundled/demo.other/1.0.0/manifest.toml", kOther);
        disc = dir / "disc.bin";
        modrt_write(disc, "disc");
        // The host's offer is shared by the whole process, so one left by another test would turn
        // a local check into a check against that offer.
        host_netplay_mod_plan() = NetplayModPlan{};
        mod_title_profile_register(nullptr);
        std::string error;
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
        p.mod_name = "title.sim";
        p.settings_identity = "title-settings-v1";
        // Bits 0 and 1 allow loading modes 0 and 1; mode 2 would need bit 0x4.
        p.allowed_modes = 0x3;
    }
    void TearDown() override {
        // p ends with the fixture, so the registration must be taken back before its address goes
        // stale.
        mod_title_profile_register(nullptr);
        for (const char *id : kTitlePlugins) pkg_plugin_registry().erase(id);
        host_netplay_mod_plan() = NetplayModPlan{};
        ModTestDir::TearDown();
    }
    PackageManager &manager() { return mod_state().package_manager; }
    // Here host_plugin_a carries the settings package id and host_plugin_b the feature whose
    // options are agreed on.
    void settings_mode() {
        p.host_plugin_a = "title.settings";
        p.host_plugin_b = "fx";
        mod_title_profile_register(&p);
    }
    // The loading agreement needs the package, its feature and, in feature_list_marker, the id of
    // the plugin that feature must resolve to.
    void loading_mode() {
        p.title_package = "title.pkg";
        p.title_feature = "load";
        p.feature_list_marker = "title.native";
        mod_title_profile_register(&p);
    }
    // The check with its printed lines kept in `out`.
    bool check(std::string *error, std::string *out = nullptr) {
        // GoogleTest allows one stdout capture at a time, so check() must not be called while a
        // test holds its own capture.
        testing::internal::CaptureStdout();
        const bool ok = mod_netplay_title_profile_check(disc, error);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return ok;
    }
    // Builds the settings digest by hand as the expected value. The options stand in name order,
    // level before tint, although the manifest declares tint first, and each line ends with a
    // newline. For red and 4 the text ends in "fx", "level=4", "tint=red".
    static std::string trusted(const std::string &tint, const std::string &level) {
        return modrt_sha256_hex("psx-trusted-settings-v1\ntitle.settings\n2.1.0\nfx\nlevel=" + level + "\ntint=" +
                                tint + "\n");
    }
    // Joins plugin, package and feature in plan order. A plugin the profile adds without a package
    // shows empty fields, as in "title.sim||".
    std::vector<std::string> committed_plugins() {
        std::vector<std::string> out;
        for (const PlanPlugin &pl : mod_state().committed_plan.plugins)
            out.push_back(pl.plugin_id + "|" + pl.package_id + "|" + pl.feature_id);
        return out;
    }
};

TEST_F(TitleCheck, WithoutAProfileTheCheckLeavesAVanillaSession) {
    // The stale text shows that a successful check also clears the caller's error.
    std::string error = "stale", out;
    // Committing the player's patch first gives the check something to clear; on an empty plan the
    // assertions below would prove nothing.
    ASSERT_TRUE(mod_content_check(disc, &error, false)) << error;
    ASSERT_FALSE(mod_state().committed_plan.patches.empty()) << "the player's package is committed first";
    ASSERT_TRUE(check(&error, &out));
    EXPECT_TRUE(error.empty());
    EXPECT_NE(out.find("quorvanix: mods cleared for netplay (vanilla session)\n"), std::string::npos) << out;
    EXPECT_TRUE(mod_state().committed_plan.patches.empty());
    EXPECT_FALSE(mod_state().committed_plan.resolved);
    EXPECT_EQ(mod_title_profile_active(), 0);
    EXPECT_TRUE(pkg_manager_feature_enabled(manager(), "demo.other", "f")) << "the player's selection stays";
}

TEST_F(TitleCheck, AnUnregisteredSimulationPluginIsRefusedAlsoWithoutMods) {
    p.mod_name = "title.absent";
    settings_mode();
    std::string error;
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    EXPECT_EQ(mod_title_profile_active(), 0);
    p.mod_name = "title.sim";
    // The profile names title.sim again, but after this reset the check still ends in the same
    // refusal.
    mod_state_reset();
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
}

TEST_F(TitleCheck, SettingsModeFingerprintsThePlayersValuesOfTheSettingsFeatureOnly) {
    settings_mode();
    std::string error;
    // Level moves off its default of 1 while tint stays at red, so both a chosen and a default
    // value enter the digest.
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "fx", "level", "4", &error)) << error;
    std::string out;
    ASSERT_TRUE(check(&error, &out)) << error;
    EXPECT_NE(out.find("quorvanix: title netplay profile title-settings-v1 (title.sim)\n"), std::string::npos) << out;
    EXPECT_EQ(mod_title_profile_active(), 1);
    const ContentPlan &plan = mod_state().committed_plan;
    EXPECT_TRUE(plan.resolved);
    // In settings mode the simulation plugin is committed under the settings package and feature,
    // not with the empty fields it has elsewhere.
    EXPECT_EQ(committed_plugins(), std::vector<std::string>{"title.sim|title.settings|fx"});
    EXPECT_TRUE(plan.patches.empty()) << "the other package stays out of the session";
    ASSERT_EQ(plan.selections.count("title.settings"), 1u);
    EXPECT_EQ(plan.selections.at("title.settings").features.at("fx").values.at("level"), "4");
    // The plan's identity is the profile's fingerprint over the settings digest.
    const std::string s = trusted("red", "4");
    char expected[65];
    // The digest set by the check is still in the profile's session state, so this call repeats
    // the computation behind the plan's identity. Clearing the digest below must then give a
    // different text.
    ASSERT_EQ(mod_trusted_profile_fingerprint("", expected), 1);
    EXPECT_EQ(plan.identity, expected);
    EXPECT_NE(plan.identity, s);
    ASSERT_EQ(mod_title_profile_set_digest(""), 1);
    ASSERT_EQ(mod_trusted_profile_fingerprint("", expected), 1);
    EXPECT_NE(plan.identity, expected) << "the digest entered the identity";

    // Another value of the feature gives another identity; an option of
    // another feature changes nothing.
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "other", "x", "7", &error)) << error;
    ASSERT_TRUE(check(&error)) << error;
    const std::string same = mod_state().committed_plan.identity;
    EXPECT_EQ(same, plan.identity);
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "fx", "tint", "blue", &error)) << error;
    ASSERT_TRUE(check(&error)) << error;
    EXPECT_NE(mod_state().committed_plan.identity, same);
    // After the session the profile's state is gone again.
    mod_netplay_restore();
    EXPECT_EQ(mod_title_profile_active(), 0);
}

TEST_F(TitleCheck, SettingsModeChecksTheHostOfferEntryByEntry) {
    settings_mode();
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 1;
    // One offered entry and the refusal it must produce. A null error stands for a message that
    // only has to be non-empty, used where the option value itself is refused: x is no integer for
    // level.
    struct Case {
        const char *package, *version, *features, *error;
    } cases[] = {
        {"demo.other", "1.0.0", "f", "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "9.9.9", "fx", "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "2.1.0", "fx,other", "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "2.1.0", "other", "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "2.1.0", "fx=level~x", nullptr},
    };
    for (const Case &c : cases) {
        // entry_count stays 1 through the loop, so replacing the single entry is enough to make a
        // new offer.
        plan.entries = {entry(c.package, c.version, c.features)};
        std::string error;
        EXPECT_FALSE(check(&error)) << c.features;
        if (c.error) EXPECT_EQ(error, c.error) << c.package << " " << c.version << " " << c.features;
        else EXPECT_FALSE(error.empty()) << "an option the feature refuses";
        EXPECT_EQ(mod_title_profile_active(), 0);
    }
    // The host's values start from the defaults, whatever this player set.
    std::string error;
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "fx", "tint", "blue", &error)) << error;
    // The text after = sets options as name~value. The offer names level alone, so tint must come
    // from the default red and not from this player's blue.
    plan.entries = {entry("title.settings", "2.1.0", "fx=level~6")};
    // The offer sets level 6 but this digest was made with 5, so the entry passes and the
    // fingerprint comparison is what fails.
    put(plan.fingerprint, trusted("red", "5"));
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    put(plan.fingerprint, trusted("red", "6"));
    ASSERT_TRUE(check(&error)) << error;
    EXPECT_EQ(mod_state().committed_plan.selections.at("title.settings").features.at("fx").values.at("level"), "6");
    EXPECT_EQ(pkg_manager_option_value(manager(), "title.settings", "fx", "level"), "1")
        << "the player's own value is not touched";
}

TEST_F(TitleCheck, TheRendererPluginIsNeededForAWideModeOrTheExpectedOptionValue) {
    // host_plugin_c names the option to look at, host_plugin_d the value that calls for the
    // renderer, and mode_text the renderer plugin's id.
    p.host_plugin_c = "tint";
    p.host_plugin_d = "blue";
    p.mode_text = "title.renderer";
    settings_mode();
    std::string error;
    ASSERT_TRUE(check(&error)) << error;
    EXPECT_EQ(committed_plugins().size(), 1u) << "red is not the value the renderer rule asks for";
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "fx", "tint", "blue", &error)) << error;
    ASSERT_TRUE(check(&error)) << error;
    EXPECT_EQ(committed_plugins(),
              (std::vector<std::string>{"title.sim|title.settings|fx", "title.renderer||"}));
    // Tint is still blue here, so the rule asks for a plugin that is now missing. The plugin stays
    // erased for the rest of the test.
    pkg_plugin_registry().erase("title.renderer");
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
    // A wide loading mode needs it whatever the option says.
    ASSERT_TRUE(pkg_manager_set_feature_option(manager(), "title.settings", "fx", "tint", "red", &error)) << error;
    // With tint back at red the missing renderer does not matter, so the failure below comes from
    // the screen shape alone.
    ASSERT_TRUE(check(&error)) << error;
    testing::internal::CaptureStdout();
    // 16:9 selects mode 1, which the mask 0x3 allows, and that wide mode needs the renderer.
    EXPECT_FALSE(mod_apply_netplay_mods(disc, false, &error, 16, 9));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mod_title_profile_mode(), 1) << "16:9 picks mode 1";
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
    // 21:9 is a mode this profile does not allow: mode 0 instead.
    testing::internal::CaptureStdout();
    // This succeeds with the renderer still erased, because falling back to mode 0 takes away the
    // need for it.
    EXPECT_TRUE(mod_apply_netplay_mods(disc, true, &error, 21, 9)) << error;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mod_title_profile_mode(), 0);
}

TEST_F(TitleCheck, AProfileWithoutSettingsOrFeatureListRefusesPackagePlans) {
    // Neither settings_mode() nor loading_mode() has run, so p names no settings package and no
    // feature list.
    mod_title_profile_register(&p);
    std::string error, out;
    ASSERT_TRUE(check(&error, &out)) << error;
    EXPECT_EQ(committed_plugins(), std::vector<std::string>{"title.sim||"});
    // With no settings to digest, the plan carries the profile's settings_identity text as it
    // stands, not a 64-digit hash.
    EXPECT_EQ(mod_state().committed_plan.identity, "title-settings-v1");
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 1;
    plan.entries = {entry("demo.other", "1.0.0", "f")};
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    // Every netplay path takes the profile's check.
    std::string why;
    // The three calls below print on their own, so they are captured here and not through check().
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_netplay_plan_accept(disc, &why));
    EXPECT_FALSE(mod_netplay_lan_fingerprint(disc, &why));
    EXPECT_FALSE(mod_netplay_vanilla_or_own_view(disc, &why));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(why, "Title netplay profile does not accept package mod plans");
}

TEST_F(TitleCheck, LoadingModeCommitsOnlyTheNativePluginAndRestoresThePlayersSelection) {
    loading_mode();
    std::string error, out;
    // Title feature off: the plan holds no plugin (the other package and
    // the title package's patch feature are switched off for the session).
    ASSERT_TRUE(check(&error, &out)) << error;
    EXPECT_NE(out.find("quorvanix: title netplay loading = original disc loader\n"), std::string::npos) << out;
    EXPECT_EQ(committed_plugins(), std::vector<std::string>{"title.sim||"});
    EXPECT_TRUE(mod_state().committed_plan.patches.empty());
    // Loading mode switches features off in the package manager itself, so mod_netplay_restore
    // must run before the player's own choice is visible again.
    EXPECT_FALSE(pkg_manager_feature_enabled(manager(), "demo.other", "f")) << "the session's filtered selection";
    EXPECT_EQ(mod_state().session_fingerprint.size(), 64u);
    mod_netplay_restore();
    EXPECT_TRUE(pkg_manager_feature_enabled(manager(), "demo.other", "f")) << "the player's selection is back";
    EXPECT_EQ(mod_title_profile_active(), 0);

    // Enabled after the restore, so it changes the player's selection and not the session's
    // filtered one.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(manager(), "title.pkg", "load", true, &error)) << error;
    // The check below arrives at this same fingerprint, which is why the value can later serve as
    // the one in the host's offer.
    const std::string host_identity = mod_content_fingerprint(disc, &error);
    ASSERT_EQ(host_identity.size(), 64u) << error;
    ASSERT_TRUE(check(&error, &out)) << error;
    EXPECT_NE(out.find("quorvanix: title netplay loading = resident assets\n"), std::string::npos) << out;
    EXPECT_EQ(committed_plugins(), (std::vector<std::string>{"title.native|title.pkg|load", "title.sim||"}));
    EXPECT_EQ(mod_state().session_fingerprint, host_identity);
    mod_netplay_restore();

    // A host that offers the loading feature turns it on here too; its
    // plan must be the same.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(manager(), "title.pkg", "load", false, &error)) << error;
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan.active = 1;
    plan.entry_count = 1;
    plan.entries = {entry("title.pkg", "1.0.0", "load")};
    put(plan.fingerprint, host_identity);
    ASSERT_TRUE(check(&error)) << error;
    EXPECT_EQ(committed_plugins().size(), 2u);
    mod_netplay_restore();
    EXPECT_FALSE(pkg_manager_feature_enabled(manager(), "title.pkg", "load"));
    // 64 hex digits have the right form, so the refusal comes from comparing the two plans and not
    // from a malformed fingerprint.
    put(plan.fingerprint, std::string(64, 'a'));
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title loading option differs from the host's verified plan");
    // Naming load does not help when another feature stands beside it: "load,extra" is refused
    // just like "extra".
    for (const char *features : {"extra", "load,extra"}) {
        plan.entries = {entry("title.pkg", "1.0.0", features)};
        EXPECT_FALSE(check(&error));
        EXPECT_EQ(error, "Unsupported mod in the title netplay loading plan") << features;
    }
    // The first entry alone was accepted above, so the second package is what makes the whole plan
    // fail.
    plan.entry_count = 2;
    plan.entries = {entry("title.pkg", "1.0.0", "load"), entry("demo.other", "1.0.0", "f")};
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Unsupported mod in the title netplay loading plan");
    EXPECT_TRUE(mod_state().committed_plan.plugins.empty()) << "a refusal leaves the vanilla session";
}

TEST_F(TitleCheck, ALoadingFeatureThatIsNotTheNativePluginIsRefused) {
    // The feature resolves to title.native, so this marker disagrees with it as soon as the
    // feature is on.
    p.feature_list_marker = "title.elsewhere";
    p.title_package = "title.pkg";
    p.title_feature = "load";
    mod_title_profile_register(&p);
    std::string error;
    ASSERT_TRUE(check(&error)) << "with the feature off no plugin is asked for: " << error;
    ASSERT_TRUE(pkg_manager_set_feature_enabled(manager(), "title.pkg", "load", true, &error)) << error;
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
    // The marker names the right plugin, but it has no content.
    p.feature_list_marker = "title.native";
    // The feature still resolves to the id the marker names, but the registry no longer has it,
    // and the same text covers this case.
    pkg_plugin_registry().erase("title.native");
    EXPECT_FALSE(check(&error));
    EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
}

}  // namespace

namespace {

// The mod service's netplay check: refused without a profile (no transport
// in this build), the profile's check with one, its refusal in last_error.
TEST_F(TitleCheck, TheServiceTablesNetplayCheckRunsTheProfilesCheck) {
    ModServiceTable *t = mod_service_table();
    const std::string path = disc.string();
    // The table's own user pointer goes back in as the first argument of the call.
    EXPECT_EQ(t->netplay_check(t->user, path.c_str()), 0);
    EXPECT_EQ(mod_state().last_error, "netplay is not part of this build");
    settings_mode();
    // One capture spans all the calls up to the null path, since each may print.
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->netplay_check(t->user, path.c_str()), 1);
    EXPECT_EQ(mod_title_profile_active(), 1);
    // The success also empties the text left by the refusal before the profile was registered.
    EXPECT_TRUE(mod_state().last_error.empty());
    // The registered profile is p itself, so the next call already sees the unknown plugin name.
    p.mod_name = "title.absent";
    EXPECT_EQ(t->netplay_check(t->user, path.c_str()), 0);
    // A null path is refused too, and its message replaces the one from the call before.
    EXPECT_EQ(t->netplay_check(t->user, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mod_state().last_error, "no disc image given");
}

}  // namespace
