// Start-up over a mods folder and the content check that commits its plan.
#include "modpkg/plugins.h"
#include "modrt/service.h"
#include "replace/hdtex_keys.h"
#include "replace/tests/replace_test_util.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {


const char *kPatchPackage =
    "format_version = 4\nid = \"demo.p\"\nversion = \"1.0.0\"\nname = \"P\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
    "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"01020304\"\n"
    "replace = \"05060708\"\n";

// A package whose feature draws textures from a pack folder the player
// selects, with the switch that turns the pack off.
const char *kTexturePackage =
    "format_version = 5\nid = \"demo.hd\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replacements\"\ntype = \"boolean\"\n"
    "default = \"true\"\n"
    "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
    "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
    "texture_game_id = \"QV-TEST\"\n";

// A hashed pack's file name for a 64 x 64 texture.
std::string pack_file_name() {
    HdTexKey k;
    k.format = 2;
    k.hash = 0x1234;
    k.src_w = k.src_h = k.w = k.h = 64;
    char name[192];
    hdtex_format_file_key(k, name, sizeof name);
    return std::string(name) + ".png";
}

using ModRuntimeTest = ModTestDir;

TEST_F(ModRuntimeTest, StartupScansCommitsAndFingerprints) {
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    modrt_write(dir / "mods/bundled/broken/1.0.0/manifest.toml", "this is not toml [");
    modrt_write(dir / "game.exe", "abc");
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: mod manifest ignored: "), std::string::npos) << err;
    ModRuntime &rt = mod_state();
    EXPECT_EQ(rt.mods_loaded, 1);
    EXPECT_EQ(rt.trigger_pc, 0x00010000u);
    // SHA-256 of "abc".
    EXPECT_EQ(rt.exe_identity, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(rt.plan_committed, 1);
    ASSERT_TRUE(rt.committed_plan.resolved);
    ASSERT_EQ(rt.committed_plan.patches.size(), 1u);
    EXPECT_EQ(rt.committed_plan.patches[0].replacement, (PkgBytes{5, 6, 7, 8}));
    EXPECT_EQ(rt.committed_plan.identity.size(), 64u);
    // SHA-256 of "disc": the disc identity is the image's own bytes.
    EXPECT_EQ(rt.disc_identity, "6bf99799d0ef91be6c25a22943f74caaf655814b216ee8cb52ef61223d4f2d06");
    EXPECT_EQ(rt.patch_state, MOD_PATCHES_PENDING);
    EXPECT_TRUE(fs::exists(dir / "mods/state.toml")) << "a launch saves the selection";
    EXPECT_EQ(rt.state_file_snapshots.count(dir / "mods/state.toml"), 1u);
}

TEST_F(ModRuntimeTest, StartupDropsAnEarlierNetplaySessionsSelectionAndFingerprint) {
    // What a netplay session left behind: the player's own selection kept
    // aside and the fingerprint the session expected.
    ModRuntime &rt = mod_state();
    rt.session_fingerprint = std::string(64, 'a');
    rt.saved_selection["demo.p"].version = "1.0.0";
    rt.saved_selection_valid = true;
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(rt.session_fingerprint.empty());
    EXPECT_FALSE(rt.saved_selection_valid);
    EXPECT_TRUE(rt.saved_selection.empty());
}

TEST_F(ModRuntimeTest, MissingModsFolderLoadsEmpty) {
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    EXPECT_EQ(mod_state().mods_loaded, 1);
    EXPECT_TRUE(mod_state().exe_identity.empty());
    EXPECT_TRUE(mod_state().last_error.empty()) << "a missing executable is not an error";
    EXPECT_FALSE(mod_content_check(dir / "none.bin", &error, true));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());
    EXPECT_EQ(mod_state().plan_committed, 0);
    modrt_write(dir / "disc.bin", "disc");
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_TRUE(mod_state().committed_plan.resolved);
    EXPECT_TRUE(mod_state().committed_plan.patches.empty());
}

TEST_F(ModRuntimeTest, DamagedStateFileLeavesTheRuntimeUnloaded) {
    modrt_write(dir / "mods/state.toml", "[[[ not toml");
    std::string error;
    EXPECT_FALSE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mod_state().mods_loaded, 0);
    EXPECT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << "unloaded mods let the game start";
    EXPECT_EQ(mod_state().plan_committed, 0);
}

TEST_F(ModRuntimeTest, LegacySettingsEnableBuiltinFeatures) {
    modrt_write(dir / "mods/bundled/psx.feature.rewind/1.0.0/manifest.toml",
          "format_version = 4\nid = \"psx.feature.rewind\"\nversion = \"1.0.0\"\nname = \"Rewind\"\n"
          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"rewind\"\nname = \"Rewind\"\n");
    modrt_write(dir / "settings.toml", "[video]\nrewind = true\n");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(pkg_manager_feature_enabled(mod_state().package_manager, "psx.feature.rewind", "rewind"));
    EXPECT_NE(modrt_slurp(dir / "mods/state.toml").find("psx.feature.rewind"), std::string::npos);
}

TEST_F(ModRuntimeTest, UnresolvedPlanKeepsTheCommittedOne) {
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    const std::string identity = mod_state().committed_plan.identity;
    ContentPlan bad;
    bad.errors = {"first problem", "second problem"};
    EXPECT_FALSE(mod_activate_features(mod_state(), bad, false, false, &error));
    EXPECT_EQ(error, "first problem\nsecond problem");
    EXPECT_EQ(mod_state().committed_plan.identity, identity);
    EXPECT_EQ(mod_state().offered_plan.errors.size(), 2u) << "the offered plan shows the failed one";
}

TEST_F(ModRuntimeTest, DiscIndexListsPatchesAndOverlaysBySector) {
    ModRuntime &rt = mod_state();
    ModPatch raw;
    raw.target = 1;
    raw.address = 2352 * 7 + 2350;
    PlanOverlay user;
    user.target = 2;
    user.offset = 2048 * 3 + 2000;
    user.payload.assign(100, 0);
    rt.committed_plan.patches = {ModPatch(), raw};
    rt.committed_plan.overlays = {user};
    mod_build_disc_index();
    ASSERT_EQ(rt.raw_patch_index.size(), 1u);
    EXPECT_EQ(rt.raw_patch_index.at(7), std::vector<uint64_t>{1});
    EXPECT_TRUE(rt.user_patch_index.empty()) << "executable patches are not indexed";
    ASSERT_EQ(rt.user_overlay_index.size(), 2u);
    EXPECT_EQ(rt.user_overlay_index.at(3), std::vector<uint64_t>{0});
    EXPECT_EQ(rt.user_overlay_index.at(4), std::vector<uint64_t>{0});
}

}  // namespace

TEST_F(ModRuntimeTest, TheCommitChecksEveryTexturePackItTurnsOn) {
    // The HD texture plugin as a build that provides it registers it.
    pkg_plugin_registry()["psx.hd-textures"].present = true;
    struct Unregister {
        ~Unregister() { pkg_plugin_registry().erase("psx.hd-textures"); }
    } unregister;
    modrt_write(dir / "mods/bundled/demo.hd/1.0.0/manifest.toml", kTexturePackage);
    modrt_write(dir / "game.exe", "abc");
    modrt_write(dir / "disc.bin", "disc");
    const fs::path pack = dir / "QV_TEST";
    const fs::path image = pack / "replacements" / pack_file_name();
    modrt_write(image, "not an image");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    ModRuntime &rt = mod_state();
    ASSERT_TRUE(pkg_manager_set_resource_path(rt.package_manager, "demo.hd", "hd", "pack", pack, &error)) << error;

    // A broken image keeps the plan from being committed, with the check's reason.
    EXPECT_FALSE(mod_content_check(dir / "disc.bin", &error, true));
    EXPECT_EQ(rt.plan_committed, 0);
    EXPECT_EQ(error.rfind("Not installed - Invalid image " + pack_file_name() + ": ", 0), 0u) << error;
    EXPECT_EQ(rt.last_error, error);
    const std::string key = pack.string() + "\nQV-TEST";
    ASSERT_EQ(rt.texture_pack_checks.count(key), 1u);
    EXPECT_FALSE(rt.texture_pack_checks[key].ok);

    // Mended on disk: the cached answer serves an ordinary check, the commit
    // checks again and goes through.
    modrt_write(image, replace_test::png_bytes(128, 128));
    const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, "demo.hd");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(mod_texture_pack_check(*m, "hd", &error, false));
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(rt.plan_committed, 1);
    EXPECT_TRUE(rt.texture_pack_checks[key].ok);
    EXPECT_EQ(rt.texture_pack_checks[key].message,
              "Installed - 1 validated images; target QV-TEST. Asset coverage depends on the pack.");

    // Broken again but switched off: the pack need not be valid.
    modrt_write(image, "not an image");
    EXPECT_FALSE(mod_texture_pack_check(*m, "hd", &error, true));
    ASSERT_TRUE(pkg_manager_set_feature_option(rt.package_manager, "demo.hd", "hd", "replacements", "false", &error))
        << error;
    error.clear();
    EXPECT_TRUE(mod_texture_pack_check(*m, "hd", &error, true));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;

    // Choosing the pack's path again forgets every cached answer.
    ASSERT_FALSE(rt.texture_pack_checks.empty());
    EXPECT_TRUE(mod_guarded_resource_path("demo.hd", "hd", "pack", pkg_path_utf8(pack)));
    EXPECT_TRUE(rt.texture_pack_checks.empty());
}
