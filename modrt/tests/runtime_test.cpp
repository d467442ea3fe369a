// Start-up over a mods folder and the content check that commits its plan.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "modrt/runtime.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char *kPatchPackage =
    "format_version = 4\nid = \"demo.p\"\nversion = \"1.0.0\"\nname = \"P\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
    "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"01020304\"\n"
    "replace = \"05060708\"\n";

class ModRuntimeTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_modrt_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        mod_state_reset();
    }
    void TearDown() override {
        mod_state_reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_F(ModRuntimeTest, StartupScansCommitsAndFingerprints) {
    write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    write(dir / "mods/bundled/broken/1.0.0/manifest.toml", "this is not toml [");
    write(dir / "game.exe", "abc");
    write(dir / "disc.bin", "disc");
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

TEST_F(ModRuntimeTest, MissingModsFolderLoadsEmpty) {
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    EXPECT_EQ(mod_state().mods_loaded, 1);
    EXPECT_TRUE(mod_state().exe_identity.empty());
    EXPECT_TRUE(mod_state().last_error.empty()) << "a missing executable is not an error";
    EXPECT_FALSE(mod_content_check(dir / "none.bin", &error, true));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());
    EXPECT_EQ(mod_state().plan_committed, 0);
    write(dir / "disc.bin", "disc");
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_TRUE(mod_state().committed_plan.resolved);
    EXPECT_TRUE(mod_state().committed_plan.patches.empty());
}

TEST_F(ModRuntimeTest, DamagedStateFileLeavesTheRuntimeUnloaded) {
    write(dir / "mods/state.toml", "[[[ not toml");
    std::string error;
    EXPECT_FALSE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mod_state().mods_loaded, 0);
    EXPECT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << "unloaded mods let the game start";
    EXPECT_EQ(mod_state().plan_committed, 0);
}

TEST_F(ModRuntimeTest, LegacySettingsEnableBuiltinFeatures) {
    write(dir / "mods/bundled/psx.feature.rewind/1.0.0/manifest.toml",
          "format_version = 4\nid = \"psx.feature.rewind\"\nversion = \"1.0.0\"\nname = \"Rewind\"\n"
          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"rewind\"\nname = \"Rewind\"\n");
    write(dir / "settings.toml", "[video]\nrewind = true\n");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(pkg_manager_feature_enabled(mod_state().package_manager, "psx.feature.rewind", "rewind"));
    EXPECT_NE(slurp(dir / "mods/state.toml").find("psx.feature.rewind"), std::string::npos);
}

TEST_F(ModRuntimeTest, UnresolvedPlanKeepsTheCommittedOne) {
    write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    write(dir / "disc.bin", "disc");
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
