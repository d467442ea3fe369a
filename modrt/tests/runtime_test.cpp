// Start-up over a mods folder and the content check that commits its plan.
#include <sys/stat.h>

#include <functional>
#include <set>

#include "core/exec/func_hooks.h"
#include "core/machine/services.h"
#include "modpkg/plugins.h"
#include "modrt/hooks.h"
#include "modrt/service.h"
#include "replace/hdtex_keys.h"
#include "replace/tests/replace_test_util.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {


// Follows a run from a mods folder on disk to a committed plan. mod_startup_load reads manifests,
// the saved selection and the executable into mod_state(); mod_content_check then fingerprints the
// disc, resolves the selection and commits it, so the load has to come first.
// mod_launch_content_check does the same for a launch, but refuses failing packages and goes on
// with the rest. The tests write packages as text into a temporary folder and compare state,
// messages and files afterwards.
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
    // The key is the same on each call, so the name made here can be compared with the one in an
    // error text. The test that uses it puts a 128 x 128 image under this 64 x 64 key, and that is
    // accepted.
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
    // One manifest that cannot be parsed costs a line on stderr; the load still succeeds and the
    // other package is used.
    modrt_write(dir / "mods/bundled/broken/1.0.0/manifest.toml", "this is not toml [");
    modrt_write(dir / "game.exe", "abc");
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: mod manifest ignored: "), std::string::npos) << err;
    // Taken once by reference: the content check below changes this same object, so the later
    // checks see its results.
    ModRuntime &rt = mod_state();
    EXPECT_EQ(rt.mods_loaded, 1);
    // Stored without the segment bits, the form the patch trigger is compared in.
    EXPECT_EQ(rt.trigger_pc, 0x00010000u);
    // SHA-256 of "abc".
    EXPECT_EQ(rt.exe_identity, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(rt.plan_committed, 1);
    ASSERT_TRUE(rt.committed_plan.resolved);
    // No selection was saved before, so the patch is here because the feature is enabled by
    // default.
    ASSERT_EQ(rt.committed_plan.patches.size(), 1u);
    EXPECT_EQ(rt.committed_plan.patches[0].replacement, (PkgBytes{5, 6, 7, 8}));
    EXPECT_EQ(rt.committed_plan.identity.size(), 64u);
    // SHA-256 of "disc": the disc identity is the image's own bytes.
    EXPECT_EQ(rt.disc_identity, "6bf99799d0ef91be6c25a22943f74caaf655814b216ee8cb52ef61223d4f2d06");
    // The commit prepares the patches; the bytes are written later, when the game enters the
    // trigger address.
    EXPECT_EQ(rt.patch_state, MOD_PATCHES_PENDING);
    EXPECT_TRUE(fs::exists(dir / "mods/state.toml")) << "a launch saves the selection";
    // The state file is also remembered under its full path, so the key must be built the same way
    // as the path used here.
    EXPECT_EQ(rt.state_file_snapshots.count(dir / "mods/state.toml"), 1u);
}

TEST_F(ModRuntimeTest, StartupDropsAnEarlierNetplaySessionsSelectionAndFingerprint) {
    // What a netplay session left behind: the player's own selection kept
    // aside and the fingerprint the session expected.
    ModRuntime &rt = mod_state();
    rt.session_fingerprint = std::string(64, 'a');
    // The subscript creates the entry, so the map is not empty when the load starts and its
    // clearing can be seen.
    rt.saved_selection["demo.p"].version = "1.0.0";
    rt.saved_selection_valid = true;
    std::string error;
    // There is no mods folder and demo.p is not installed, yet the left-over session state has to
    // go.
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(rt.session_fingerprint.empty());
    EXPECT_FALSE(rt.saved_selection_valid);
    EXPECT_TRUE(rt.saved_selection.empty());
}

int startup_query(int *out) {
    *out = 1;
    // A return of 1 says the query answered and out holds its value; 0 is what a caller gets when
    // there is no answer.
    return 1;
}

// The tests look at whether it is registered and do not run it, so its result does not matter.
int startup_callback(CpuContext *, uint32_t, uint32_t, uint32_t) { return 0; }

TEST_F(ModRuntimeTest, StartupDropsTheLastSessionsFrameQueryAndAddressCallbacks) {
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    modrt_write(dir / "disc.bin", "disc");
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    // What the last session's plugins registered while the game ran.
    mod_frame_query_set(startup_query, nullptr);
    ASSERT_TRUE(mod_pc_callback_add(0x80015000, startup_callback));
    // The flag tells the core that address callbacks exist. It has to fall together with the
    // count, or the core would go on looking for callbacks that are gone.
    ASSERT_EQ(mod_hook_flag, 1u);
    cpu_game_started_set(1);
    int out = 0;
    // Proves the query answers in this state, so the 0 after the reload is a change and not how it
    // was from the start.
    ASSERT_EQ(mod_frame_query(&out), 1);

    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    EXPECT_EQ(mod_pc_callback_count, 0u);
    EXPECT_EQ(mod_hook_flag, 0u) << "no address callback is left for the core to call";
    // A plan is committed again and the game still counts as started, so a 0 below comes from the
    // dropped query and not from a missing plan.
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    // Preset to a value that neither outcome gives: without a query the call writes 0 to out as
    // well as returning 0.
    out = -1;
    EXPECT_EQ(mod_frame_query(&out), 0) << "the query went with its session";
    EXPECT_EQ(out, 0);
    // The started flag belongs to the CPU side and not to the mod state, so the test puts it back
    // itself.
    cpu_game_started_set(0);
}

// Here a new commit drops the callbacks without a fresh start-up, as happens when the selection is
// checked again in the same run.
TEST_F(ModRuntimeTest, EveryCommitDropsTheLastPlansFrameQueryAndAddressCallbacks) {
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    modrt_write(dir / "disc.bin", "disc");
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    mod_frame_query_set(startup_query, nullptr);
    ASSERT_TRUE(mod_pc_callback_add(0x80015000, startup_callback));
    cpu_game_started_set(1);
    int out = 0;
    ASSERT_EQ(mod_frame_query(&out), 1);
    // A failed check commits nothing and leaves them alone.
    EXPECT_FALSE(mod_content_check(dir / "none.bin", &error, true));
    // none.bin does not exist, so the check ends at the disc fingerprint, before it reaches the
    // point where a commit would drop anything.
    EXPECT_EQ(mod_pc_callback_count, 1u);
    // The next commit replaces the plan and starts without them.
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(mod_pc_callback_count, 0u);
    EXPECT_EQ(mod_hook_flag, 0u);
    out = -1;
    EXPECT_EQ(mod_frame_query(&out), 0);
    cpu_game_started_set(0);
}

TEST_F(ModRuntimeTest, MissingModsFolderLoadsEmpty) {
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "none.exe", &error)) << error;
    EXPECT_EQ(mod_state().mods_loaded, 1);
    // A missing executable gives an empty identity, not the hash of empty data.
    EXPECT_TRUE(mod_state().exe_identity.empty());
    EXPECT_TRUE(mod_state().last_error.empty()) << "a missing executable is not an error";
    // The disc has to be readable even when no package is installed, since its fingerprint comes
    // before the plan.
    EXPECT_FALSE(mod_content_check(dir / "none.bin", &error, true));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());
    EXPECT_EQ(mod_state().plan_committed, 0);
    modrt_write(dir / "disc.bin", "disc");
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    // A plan with no packages still resolves and can be committed; empty is not a failure.
    EXPECT_TRUE(mod_state().committed_plan.resolved);
    EXPECT_TRUE(mod_state().committed_plan.patches.empty());
}

TEST_F(ModRuntimeTest, ADamagedStateFileGivesTheDefaultSelectionAndIsKept) {
    // Bad syntax, a wrong type, a FIFO and a folder: the run loads with
    // the default selection (the package's default feature is on), the
    // launch commits, and the player's file stays as it was.
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    modrt_write(dir / "disc.bin", "disc");
    const fs::path state = dir / "mods/state.toml";
    // make puts the damaged state in place, and said is the part of the message that tells this
    // kind of damage from the others.
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *said;  // part of the reason given
    } cases[] = {
        {"syntax", [&] { modrt_write(state, "[[[ not toml"); }, "[error]"},
        {"type", [&] { modrt_write(state, "format_version = 2\n[[feature]]\npackage_id = \"demo.p\"\nid = \"main\"\n"
                                          "enabled = \"yes\"\n"); },
         "bad_cast to boolean"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }, ": is a pipe (FIFO), not a regular file"},
        {"folder", [&] { fs::create_directories(state / "inside"); }, ": is a directory, not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the case before left, including a FIFO or a folder with contents. On the
        // first pass nothing is there, and the error code keeps the call from throwing.
        fs::remove_all(state, ec);
        c.make();
        // Looks at the type without opening the path. Reading a FIFO that has no writer would
        // block, so contents are read for a regular file alone.
        const auto kind = fs::symlink_status(state).type();
        const std::string before = kind == fs::file_type::regular ? modrt_slurp(state) : std::string();
        std::string error;
        testing::internal::CaptureStderr();
        // In the FIFO case this would hang if the load opened the path to read it before looking
        // at its type.
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("quorvanix: mod selection cannot be read; this run uses the default selection: " +
                           state.string()),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(mod_state().mods_loaded, 1);
        // The load succeeds but remembers that the file could not be read, and the launch below
        // must then not save over it.
        EXPECT_EQ(mod_state().state_file_unreadable, 1);
        std::vector<ModRefusal> refused;
        ASSERT_TRUE(mod_launch_content_check(dir / "disc.bin", &refused)) << mod_state().last_error;
        EXPECT_TRUE(refused.empty());
        EXPECT_EQ(mod_state().committed_plan.patches.size(), 1u) << "the default feature is on";
        // A save that wrote a new file into place would turn the FIFO or the folder into a regular
        // file, and the type would differ.
        EXPECT_EQ(fs::symlink_status(state).type(), kind) << "the player's file is not replaced";
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(modrt_slurp(state), before);
        }
    }
    // A readable file again: read, and saved by the launch as before.
    std::error_code ec;
    fs::remove_all(state, ec);
    std::string error;
    // The path is gone by now, and a missing state file counts as readable: the flag is cleared
    // and the launch writes a fresh file.
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_EQ(mod_state().state_file_unreadable, 0);
    // The list of refusals may be null when the caller does not want it.
    ASSERT_TRUE(mod_launch_content_check(dir / "disc.bin", nullptr));
    EXPECT_TRUE(fs::is_regular_file(state));
}

TEST_F(ModRuntimeTest, TheLaunchRefusesTheFailingPackagesAndCommitsTheRest) {
    // Gives each package one feature that is on by default, so its dependency is checked without
    // touching the selection. extra is added after the feature as further manifest text.
    auto feature_package = [](const std::string &id, const std::string &extra) {
        return "format_version = 4\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n"
               "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n" + extra;
    };
    // The version text goes in as it stands, which is how the broken constraints reach the
    // resolver.
    auto dependency = [](const std::string &id, const std::string &version) {
        return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
    };
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    // An unmet dependency, constraints no version meets, a cycle, one that
    // depends on a refused package, and one that is fine.
    const std::map<std::string, std::string> packages = {
        {"bad.missing", dependency("not.here", "^1.0.0")},
        {"bad.range", dependency("demo.p", ">=1.0.0 <")},
        {"bad.caret", dependency("demo.p", "^^1")},
        {"bad.tilde", dependency("demo.p", "~")},
        {"cycle.a", dependency("cycle.b", "*")},
        {"cycle.b", dependency("cycle.a", "*")},
        {"needs.missing", dependency("bad.missing", "*")},
        {"good.one", dependency("demo.p", "^1.0.0")},
    };
    for (const auto &p : packages)
        modrt_write(dir / "mods/bundled" / p.first / "1.0.0/manifest.toml", feature_package(p.first, p.second));
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    // The plain check is all or nothing: one failing package is enough for it to commit no plan.
    EXPECT_FALSE(mod_content_check(dir / "disc.bin", &error, true));
    // The player switched the failing package on by hand and saved it.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(mod_state().package_manager, "bad.missing", "main", true, &error))
        << error;
    // Saved so that the file names bad.missing before the launch, and a refusal that rewrote the
    // player's choices would show as a changed file.
    ASSERT_TRUE(pkg_state_save(mod_state().package_manager, &error)) << error;
    const std::string state_before = modrt_slurp(dir / "mods/state.toml");
    ASSERT_NE(state_before.find("\"bad.missing\""), std::string::npos);

    std::vector<ModRefusal> refused;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_launch_content_check(dir / "disc.bin", &refused));
    const std::string err = testing::internal::GetCapturedStderr();
    std::map<std::string, std::string> why;
    // Keyed by package, so a package refused twice would show once here; the count of 7 in the
    // message below covers that.
    for (const ModRefusal &r : refused) why[r.package_id] = r.reason;
    const std::set<std::string> expected = {"bad.missing", "bad.range", "bad.caret", "bad.tilde",
                                            "cycle.a",     "cycle.b",   "needs.missing"};
    std::set<std::string> got;
    for (const auto &w : why) got.insert(w.first);
    EXPECT_EQ(got, expected) << err;
    EXPECT_EQ(why["bad.missing"], "bad.missing requires enabled package not.here");
    // demo.p 1.0.0 is installed, but the closing '<' has no version after it. Such a constraint
    // counts as not met and is not ignored.
    EXPECT_EQ(why["bad.range"], "bad.range requires demo.p >=1.0.0 <");
    EXPECT_EQ(why["cycle.a"], "dependency cycle includes cycle.a");
    // cycle.a is refused first. With it gone, cycle.b no longer sits in a cycle but lacks its
    // dependency, which is why the two reasons differ.
    EXPECT_EQ(why["cycle.b"], "cycle.b requires enabled package cycle.a");
    for (const auto &w : why)
        EXPECT_NE(err.find("quorvanix: mod package " + w.first + " refused for this run: " + w.second + "\n"),
                  std::string::npos)
            << err;
    EXPECT_NE(err.find("quorvanix: starting without 7 refused mod package(s)\n"), std::string::npos) << err;
    // The rest is committed: the patch package and the one that is fine.
    const ModRuntime &rt = mod_state();
    ASSERT_TRUE(rt.committed_plan.resolved);
    // Nine packages were written, the eight in the map and demo.p. Seven are refused, which leaves
    // these two.
    std::set<std::string> in_plan;
    for (const PlanPackage &m : rt.committed_plan.packages) in_plan.insert(m.id);
    EXPECT_EQ(in_plan, (std::set<std::string>{"demo.p", "good.one"}));
    EXPECT_EQ(rt.committed_plan.patches.size(), 1u);
    // The player's choices are not rewritten by the refusals.
    EXPECT_EQ(modrt_slurp(dir / "mods/state.toml"), state_before);
    // The refusal is kept apart from the selection, in the manager's refused list, so the feature
    // still reads as enabled.
    EXPECT_TRUE(pkg_manager_feature_enabled(rt.package_manager, "bad.missing", "main"));

    // A new start-up forgets the refusals.
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(mod_state().package_manager.refused.empty());
}

TEST_F(ModRuntimeTest, AFailureNoPackageIsBlamedForRunsTheGameWithoutMods) {
    // A check that always fails with no package to blame (the checking
    // thread's progress display cancels it): first every package that is
    // on is refused, then the run goes on without mods.
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    // A hook that returns false cancels the preparation. The hook that was set before is kept so
    // that it can be put back.
    const ModProgressHook before = mod_set_progress_hook([](float, const std::string &) { return false; });
    std::vector<ModRefusal> refused;
    testing::internal::CaptureStderr();
    const bool committed = mod_launch_content_check(dir / "disc.bin", &refused, &error);
    const std::string err = testing::internal::GetCapturedStderr();
    // Put back before the first ASSERT, which could return early and leave the cancelling hook in
    // place for later tests.
    mod_set_progress_hook(before);
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, "Preparation canceled.");
    // The first failure names no package, so demo.p, the one that is on, is refused with the
    // failure's own text. The next attempt is canceled too, and then the launch gives up on mods.
    ASSERT_EQ(refused.size(), 1u) << err;
    EXPECT_EQ(refused[0].package_id, "demo.p");
    EXPECT_EQ(refused[0].reason, "Preparation canceled.");
    EXPECT_NE(err.find("quorvanix: mods unavailable for this run: Preparation canceled.\n"), std::string::npos) << err;
    // With this at 0 the patch calls do nothing, so the game runs unmodified.
    EXPECT_EQ(mod_state().mods_loaded, 0);
    EXPECT_EQ(mod_state().plan_committed, 0);
    // Without mods the save-state scope is that of the game as it ships.
    std::string scope;
    // The call succeeds and gives an empty scope; having no mods is a valid answer and not an
    // error.
    EXPECT_TRUE(mod_savestate_scope(&scope, &error)) << error;
    EXPECT_TRUE(scope.empty());
}

TEST_F(ModRuntimeTest, ADiscThatCannotBeFingerprintedRefusesNoPackage) {
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    std::vector<ModRefusal> refused;
    // The failure lies with the disc and no package can mend it, so the launch stops here and does
    // not start refusing packages.
    EXPECT_FALSE(mod_launch_content_check(dir / "none.bin", &refused, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());
    EXPECT_TRUE(refused.empty());
    // No identity is kept from a disc that could not be read.
    EXPECT_TRUE(mod_state().disc_identity.empty());
    EXPECT_EQ(mod_state().mods_loaded, 1) << "the caller names the disc; the mods stay as they are";
}

TEST_F(ModRuntimeTest, LegacySettingsEnableBuiltinFeatures) {
    modrt_write(dir / "mods/bundled/psx.feature.rewind/1.0.0/manifest.toml",
          "format_version = 4\nid = \"psx.feature.rewind\"\nversion = \"1.0.0\"\nname = \"Rewind\"\n"
          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"rewind\"\nname = \"Rewind\"\n");
    // The file lies beside the mods folder, not in it. The feature has no default_enabled, so it
    // can be on below because of this setting alone.
    modrt_write(dir / "settings.toml", "[video]\nrewind = true\n");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_TRUE(pkg_manager_feature_enabled(mod_state().package_manager, "psx.feature.rewind", "rewind"));
    // The load itself writes the taken-over setting to state.toml; no content check or launch has
    // run yet.
    EXPECT_NE(modrt_slurp(dir / "mods/state.toml").find("psx.feature.rewind"), std::string::npos);
}

TEST_F(ModRuntimeTest, UnresolvedPlanKeepsTheCommittedOne) {
    modrt_write(dir / "mods/bundled/demo.p/1.0.0/manifest.toml", kPatchPackage);
    modrt_write(dir / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    const std::string identity = mod_state().committed_plan.identity;
    // Built by hand and passed straight to the activation, which tests the commit step without a
    // resolve before it.
    ContentPlan bad;
    bad.errors = {"first problem", "second problem"};
    EXPECT_FALSE(mod_activate_features(mod_state(), bad, false, false, &error));
    // The errors are joined in plan order with a line break between them and none at the end.
    EXPECT_EQ(error, "first problem\nsecond problem");
    EXPECT_EQ(mod_state().committed_plan.identity, identity);
    EXPECT_EQ(mod_state().offered_plan.errors.size(), 2u) << "the offered plan shows the failed one";
}

TEST_F(ModRuntimeTest, DiscIndexListsPatchesAndOverlaysBySector) {
    ModRuntime &rt = mod_state();
    ModPatch raw;
    raw.target = 1;
    // A raw sector has 2352 bytes, so this offset is 18814: sector 7, two bytes before its end.
    raw.address = 2352 * 7 + 2350;
    PlanOverlay user;
    user.target = 2;
    // User data is counted in sectors of 2048 bytes. The offset is 8144 and 100 bytes run to 8244,
    // so 48 bytes fall in sector 3 and 52 in sector 4.
    user.offset = 2048 * 3 + 2000;
    user.payload.assign(100, 0);
    // The default patch comes first and targets the executable. It is not indexed but still takes
    // position 0, so the raw patch must appear as 1.
    rt.committed_plan.patches = {ModPatch(), raw};
    rt.committed_plan.overlays = {user};
    // The index is built from the committed plan as it stands, so the plan has to be filled in
    // first.
    mod_build_disc_index();
    ASSERT_EQ(rt.raw_patch_index.size(), 1u);
    EXPECT_EQ(rt.raw_patch_index.at(7), std::vector<uint64_t>{1});
    EXPECT_TRUE(rt.user_patch_index.empty()) << "executable patches are not indexed";
    ASSERT_EQ(rt.user_overlay_index.size(), 2u);
    EXPECT_EQ(rt.user_overlay_index.at(3), std::vector<uint64_t>{0});
    // The same overlay is listed under both sectors it touches, so a read of either one finds it.
    EXPECT_EQ(rt.user_overlay_index.at(4), std::vector<uint64_t>{0});
}

}  // namespace

TEST_F(ModRuntimeTest, TheCommitChecksEveryTexturePackItTurnsOn) {
    // The HD texture plugin as a build that provides it registers it.
    pkg_plugin_registry()["psx.hd-textures"].present = true;
    // Takes the plugin out of the registry on any way out of the test, including an ASSERT that
    // returns early.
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
    // Setting the path succeeds although the image in the pack is broken; the contents are checked
    // later, at the commit.
    ASSERT_TRUE(pkg_manager_set_resource_path(rt.package_manager, "demo.hd", "hd", "pack", pack, &error)) << error;

    // A broken image keeps the plan from being committed, with the check's reason.
    EXPECT_FALSE(mod_content_check(dir / "disc.bin", &error, true));
    EXPECT_EQ(rt.plan_committed, 0);
    // Tests the start of the message up to the image's name; the decoder's own reason follows and
    // is left open.
    EXPECT_EQ(error.rfind("Not installed - Invalid image " + pack_file_name() + ": ", 0), 0u) << error;
    EXPECT_EQ(rt.last_error, error);
    // Answers are cached under the pack's path, a line break and the texture game id, so one
    // folder checked for two ids would have two entries.
    const std::string key = pack.string() + "\nQV-TEST";
    ASSERT_EQ(rt.texture_pack_checks.count(key), 1u);
    EXPECT_FALSE(rt.texture_pack_checks[key].ok);

    // Mended on disk: the cached answer serves an ordinary check, the commit
    // checks again and goes through.
    modrt_write(image, replace_test::png_bytes(128, 128));
    const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, "demo.hd");
    ASSERT_NE(m, nullptr);
    // The last argument is false, so the cached refusal is returned even though the file is good
    // by now.
    EXPECT_FALSE(mod_texture_pack_check(*m, "hd", &error, false));
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(rt.plan_committed, 1);
    // The commit's fresh check replaced the cached refusal, so an ordinary check from here on sees
    // the mended pack.
    EXPECT_TRUE(rt.texture_pack_checks[key].ok);
    EXPECT_EQ(rt.texture_pack_checks[key].message,
              "Installed - 1 validated images; target QV-TEST. Asset coverage depends on the pack.");

    // Broken again but switched off: the pack need not be valid.
    modrt_write(image, "not an image");
    // With true the pack is read again and the new damage is found; the cached answer would still
    // say it is fine.
    EXPECT_FALSE(mod_texture_pack_check(*m, "hd", &error, true));
    ASSERT_TRUE(pkg_manager_set_feature_option(rt.package_manager, "demo.hd", "hd", "replacements", "false", &error))
        << error;
    // The refused check above left its text in error, so it is emptied to show that the next call
    // adds none.
    error.clear();
    EXPECT_TRUE(mod_texture_pack_check(*m, "hd", &error, true));
    EXPECT_TRUE(error.empty()) << error;
    // The commit follows the same rule: a pack switched off by its option is not held against the
    // plan, though its image is still broken.
    EXPECT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;

    // Choosing the pack's path again forgets every cached answer.
    ASSERT_FALSE(rt.texture_pack_checks.empty());
    // The path is the one already set, yet the cached answers go: the player may choose the same
    // folder again after changing its files.
    EXPECT_TRUE(mod_guarded_resource_path("demo.hd", "hd", "pack", pkg_path_utf8(pack)));
    EXPECT_TRUE(rt.texture_pack_checks.empty());
}
