// Installing, switching and removing the demo's example packages in a
// temporary mods folder, the refusals of both operations, and the legacy
// settings carried over into the built-in packages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "modpkg/plugins.h"
#include "modpkg/rules.h"
#include "modpkg/tests/pkg_fixture.h"
#include "base/crc32.h"
#include "modpkg/zip.h"
#include "tests/support/build_dirs.h"

namespace fs = std::filesystem;

namespace {

// Joins the plan's errors in order, each closed by a newline. Two errors "a" and "b" give "a\nb\n"
// and a plan without errors gives an empty string, so expected texts below must end in a newline
// too.
std::string install_errors_of(const ContentPlan &p) {
    std::string s;
    for (const std::string &e : p.errors) s += e + "\n";
    return s;
}

// Hashes the whole file content read into memory, so the result can be passed to pkg_resolve as
// the disc's digest.
std::string sha_of_file(const fs::path &p) {
    std::string s = pkg_slurp(p);
    return host_sha256_text(s.data(), s.size());
}

fs::path demo_disc() {
    return fs::path(test_binary_dir()) / "bin" / "demo.bin";
}

fs::path source_dir() {
    return fs::path(test_source_dir());
}

// Runs pkg_install on the fixture's manager and drops the id and version it reports. *error is
// overwritten on success as well, so a message from an earlier refusal does not linger in a string
// that a test reuses.
bool install(PkgFixture &f, const fs::path &zip, std::string *error = nullptr) {
    std::string id, version, e;
    bool ok = pkg_install(f.manager, zip, &id, &version, &e);
    if (error) *error = e;
    return ok;
}

}  // namespace

TEST(PkgInstall, ExamplePackagesInstallResolveAndRemove) {
    fs::path ex = pkg_examples_dir();
    // One archive decides for all three: if demo.turn-labels.zip is there, the test goes on and
    // expects the other two as well.
    if (!fs::exists(ex / "demo.turn-labels.zip")) GTEST_SKIP() << "the example packages need the guest build";
    PkgFixture f;
    std::string error;
    // The gem hunt goes in before the level remix it needs. Installing does not demand that
    // requirements are present; the resolve further down is what reports them.
    ASSERT_TRUE(install(f, ex / "demo.gem-hunt.zip", &error)) << error;
    ASSERT_TRUE(install(f, ex / "demo.turn-labels.zip", &error)) << error;
    EXPECT_TRUE(fs::exists(f.manager.mods_dir / "installed" / "demo.gem-hunt" / "1.0.0" / "manifest.toml"));
    // is_empty throws for a path that does not exist, so this also checks that the staging root
    // itself stays in place after an install.
    EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));
    // The same archive again: refused, and its staging folder is gone.
    EXPECT_FALSE(install(f, ex / "demo.gem-hunt.zip", &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));

    const std::string disc = sha_of_file(demo_disc());
    ContentPlan p;
    // The letter e is a hex digit, so 64 of them have the shape of a SHA-256 text. The same value
    // and the same disc digest go into each resolve of this test, which leaves the selections and
    // the installed packages as the causes of a changed plan.
    pkg_resolve(f.manager, p, "demo", std::string(64, 'e'), disc, false);
    // One missing package yields two errors: first the feature's requirement, then the package's
    // dependency. The comparison fixes their order as well as their wording.
    EXPECT_EQ(install_errors_of(p),
              "demo.gem-hunt/hunt requires demo.level-remix/remix, but package demo.level-remix is not in this build's mod "
              "catalog\ndemo.gem-hunt requires enabled package demo.level-remix\n");

    ASSERT_TRUE(install(f, ex / "demo.level-remix.zip", &error)) << error;
    // The plan of the failed resolve is reused on purpose of the exact checks below: errors or
    // packages left over from the first call would show up in them.
    pkg_resolve(f.manager, p, "demo", std::string(64, 'e'), disc, false);
    ASSERT_TRUE(p.resolved) << install_errors_of(p);
    std::vector<std::string> order;
    for (const PlanPackage &m : p.packages) order.push_back(m.id);
    // The remix was installed last but comes first, since the gem hunt depends on it. The order of
    // the plan therefore follows dependencies and not the order of installation.
    EXPECT_EQ(order, (std::vector<std::string>{"demo.level-remix", "demo.gem-hunt", "demo.turn-labels"}));
    ASSERT_EQ(p.patches.size(), 1u);  // the label digits; the colour feature is off
    EXPECT_EQ(p.patches[0].fields.size(), 2u);
    EXPECT_EQ(p.patches[0].fields[0].bytes, PkgBytes{'2'});
    ASSERT_EQ(p.overlays.size(), 1u);
    EXPECT_EQ(p.overlays[0].target, 2u);
    // Copied now because the next resolve overwrites p; it is compared after the colour feature
    // has added its patch.
    const std::string first = p.identity;

    // The colour feature needs the hunt feature; switching the hunt off
    // switches the colour off with it.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.gem-hunt", "colour", true, &error)) << error;
    // Options travel as text, here in decimal: 16711680 is 255 * 65536, or 0xFF0000. Bits 16-23
    // are then 0xFF and the lower 16 bits are 0, which is what replacement[0] and replacement[4]
    // are checked for below.
    ASSERT_TRUE(pkg_manager_set_feature_option(f.manager, "demo.gem-hunt", "colour", "rgb", "16711680", &error)) << error;
    pkg_resolve(f.manager, p, "demo", std::string(64, 'e'), disc, false);
    ASSERT_TRUE(p.resolved) << install_errors_of(p);
    // The colour patch now sits at index 0, where the label patch was before, because the gem hunt
    // precedes the turn labels in the plan.
    ASSERT_EQ(p.patches.size(), 2u);
    EXPECT_EQ(p.patches[0].replacement[0], 0xFF);  // bits 16-23 of 0xFF0000 into the LUI immediate
    EXPECT_EQ(p.patches[0].replacement[4], 0x00);
    EXPECT_NE(p.identity, first);
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.gem-hunt", "hunt", false, &error)) << error;
    EXPECT_FALSE(pkg_manager_feature_enabled(f.manager, "demo.gem-hunt", "colour"));

    // The remix is required by the enabled gem hunt: removing it is refused.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.gem-hunt", "hunt", true, &error)) << error;
    // The remix is both active and required here, and the message shows that being active is
    // tested first. The next step switches its feature off so that the second reason can be
    // reached.
    EXPECT_FALSE(pkg_manager_remove_version(f.manager, "demo.level-remix", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    // Switching off a feature that another enabled feature requires is allowed; it is the removal
    // of the files that the requirement blocks.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.level-remix", "remix", false, &error)) << error;
    EXPECT_FALSE(pkg_manager_remove_version(f.manager, "demo.level-remix", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by demo.gem-hunt/hunt");
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.gem-hunt", "hunt", false, &error)) << error;
    // Switching the hunt off has already taken the colour with it, so this call sets a state that
    // holds already and must still report success.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "demo.gem-hunt", "colour", false, &error)) << error;
    ASSERT_TRUE(pkg_manager_remove_version(f.manager, "demo.level-remix", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed" / "demo.level-remix" / "1.0.0"));
    // The catalog entry goes together with the last version of the package, rather than staying
    // behind with no versions. The same removal asked for again then ends in "not installed".
    EXPECT_EQ(f.manager.catalog.count("demo.level-remix"), 0u);
    EXPECT_FALSE(pkg_manager_remove_version(f.manager, "demo.level-remix", "1.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");

    // A rescan finds what was installed.
    f.scan();
    EXPECT_TRUE(f.manager.scan_errors.empty());
    // The gem hunt and the turn labels remain. The scan reads the folders afresh, so this compares
    // the disk with what the manager kept up to date in memory.
    EXPECT_EQ(f.manager.catalog.size(), 2u);
}

TEST(PkgInstall, ArchivesThatCannotBePublished) {
    PkgFixture f;
    std::string error;
    // A small manifest without features that is acceptable as it stands. Each archive below
    // departs from it in one respect, so the refusal can be put down to that respect.
    const std::string manifest =
        "format_version = 1\nid = \"x\"\nversion = \"1.0.0\"\nname = \"X\"\n[[target]]\ngame_id = \"*\"\n";
    // The manifest lies one folder down. The installer does not search for it or strip a common
    // top folder.
    pkg_write(f.dir.path / "nested.zip", test_zip({{"pkg/manifest.toml", manifest}}));
    EXPECT_FALSE(install(f, f.dir.path / "nested.zip", &error));
    EXPECT_EQ(error, "archive root does not contain manifest.toml");
    // The manifest is good and comes first; the second entry alone has to stop the install.
    pkg_write(f.dir.path / "evil.zip", test_zip({{"manifest.toml", manifest}, {"../../escape.txt", "x"}}));
    EXPECT_FALSE(install(f, f.dir.path / "evil.zip", &error));
    EXPECT_EQ(error, "unsafe ZIP path: ../../escape.txt");
    // A version whose pre-release text climbs out of installed/.
    const std::string climbing =
        "format_version = 1\nid = \"x\"\nversion = \"1.0.0-/../../../../outside\"\nname = \"X\"\n[[target]]\n"
        "game_id = \"*\"\n";
    // Joined below installed/x, the four ".." steps leave the folder "1.0.0-", then x, then
    // installed, then the mods folder itself, so the path would end in "outside" next to the mods
    // folder.
    pkg_write(f.dir.path / "climb.zip", test_zip({{"manifest.toml", climbing}}));
    EXPECT_FALSE(install(f, f.dir.path / "climb.zip", &error));
    EXPECT_EQ(error, "package version cannot name a folder: 1.0.0-/../../../../outside");
    EXPECT_FALSE(fs::exists(f.dir.path / "outside"));
    // The channel is set on the package and no feature is listed at all; that is enough for the
    // developer-channel refusal.
    pkg_write(f.dir.path / "dev.zip",
              test_zip({{"manifest.toml", "format_version = 1\nid = \"x\"\nversion = \"1.0.0\"\nname = \"X\"\n"
                                          "channel = \"developer\"\n[[target]]\ngame_id = \"*\"\n"}}));
    EXPECT_FALSE(install(f, f.dir.path / "dev.zip", &error));
    EXPECT_EQ(error, "this package contains only developer-channel features, which are not available in this build");
    // Checked once after four refusals, so a staging folder left by any of them would be found
    // here.
    EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));
    pkg_write(f.dir.path / "ok.zip", test_zip({{"manifest.toml", manifest}}));
    // The installed folder a link to elsewhere: refused, nothing written there.
    fs::create_directories(f.dir.path / "elsewhere");
    fs::create_directories(f.manager.mods_dir / "installed");
    // The link's target is the first argument and the link itself the second. Here the link stands
    // at the level of the package id, below a real installed folder; the next test puts it one
    // level higher.
    fs::create_directory_symlink(f.dir.path / "elsewhere", f.manager.mods_dir / "installed" / "x");
    EXPECT_FALSE(install(f, f.dir.path / "ok.zip", &error));
    // The message gives the path as it is spelled below the mods folder, not the place the link
    // leads to.
    EXPECT_EQ(error, "package folder leaves the mods folder: " +
                         (f.manager.mods_dir / "installed" / "x" / "1.0.0").string());
    EXPECT_TRUE(fs::is_empty(f.dir.path / "elsewhere"));
}

TEST(PkgInstall, InstalledFolderLinkedElsewhereGetsNothingCreated) {
    // The whole installed folder a link out of the mods folder: refused
    // before any folder is made at the link's far end.
    PkgFixture f;
    std::string error;
    fs::create_directories(f.dir.path / "elsewhere");
    fs::create_directories(f.manager.mods_dir);
    // The mods folder has to exist before the link can be made in it, while installed must not, or
    // making the link would fail.
    fs::create_directory_symlink(f.dir.path / "elsewhere", f.manager.mods_dir / "installed");
    pkg_write(f.dir.path / "ok.zip",
              test_zip({{"manifest.toml",
                         "format_version = 1\nid = \"x\"\nversion = \"1.0.0\"\nname = \"X\"\n[[target]]\n"
                         "game_id = \"*\"\n"}}));
    EXPECT_FALSE(install(f, f.dir.path / "ok.zip", &error));
    EXPECT_EQ(error, "package folder leaves the mods folder: " +
                         (f.manager.mods_dir / "installed" / "x" / "1.0.0").string());
    // Neither x nor x/1.0.0 may appear at the far end, so the check has to come before the folders
    // on the way to the version are made.
    EXPECT_TRUE(fs::is_empty(f.dir.path / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));
}

TEST(PkgInstall, AManifestNamedTwiceIsRefused) {
    // Other tools show the first manifest; a reader where the last one wins
    // would install another version than they show.
    PkgFixture f;
    // The two manifests differ in nothing but the version, so the catalog would show which of them
    // had been taken.
    auto manifest = [](const char *version) {
        return "format_version = 1\nid = \"x\"\nversion = \"" + std::string(version) +
               "\"\nname = \"X\"\n[[target]]\ngame_id = \"*\"\n";
    };
    // The names differ as bytes: "manifest.toml" and "./manifest.toml". They count as one file
    // because the leading "./" is dropped before names are compared, and the error shows the
    // shortened name.
    pkg_write(f.dir.path / "twice.zip",
              test_zip({{"manifest.toml", manifest("1.0.0")}, {"./manifest.toml", manifest("6.6.6")}}));
    std::string error;
    EXPECT_FALSE(install(f, f.dir.path / "twice.zip", &error));
    EXPECT_EQ(error, "ZIP archive names one file twice: manifest.toml");
    // Even the installed folder is absent, so the refusal comes before anything is made ready for
    // publishing.
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed"));
    EXPECT_EQ(f.manager.catalog.count("x"), 0u);
    pkg_write(f.dir.path / "newline.zip", test_zip({{"manifest.toml", manifest("1.0.0")}, {"read\nme.txt", "x"}}));
    EXPECT_FALSE(install(f, f.dir.path / "newline.zip", &error));
    // The newline is shown as the four characters \x0A, which keeps the message on one line
    // whatever the archive calls its entries.
    EXPECT_EQ(error, "ZIP entry name holds a control byte or is not UTF-8: read\\x0Ame.txt");
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed"));
}

TEST(PkgInstall, ConstraintsNoVersionCanMeetAreRefused) {
    PkgFixture f;
    // The text stops inside the [[feature]] table, so whatever is appended must open a table of
    // its own. Requirements below refer to the feature f declared here.
    const std::string head = "format_version = 7\nid = \"x\"\nversion = \"1.0.0\"\nname = \"X\"\n[[target]]\n"
                             "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    // A constraint and whether it can be read. The unreadable ones are an operator left dangling
    // after a good term, a doubled operator, an operator with no version, and a bare version of
    // two parts. An empty text and "*" are both readable.
    struct Case {
        const char *constraint;
        bool readable;
    } cases[] = {
        {">=1.0.0 <", false}, {"^^1", false}, {"~", false},     {">=", false},      {"1.0", false},
        {"", true},           {"*", true},    {"^1.2.0", true}, {"<2.0.0", true},   {"1.0.0", true},
        {">=0.9.0-rc.1", true},
    };
    for (const Case &c : cases) {
        // The predicate is asked directly and then through an install, so the two cannot drift
        // apart without a failure here.
        EXPECT_EQ(mod_version_constraint_readable(c.constraint), c.readable) << c.constraint;
        for (bool requirement : {false, true}) {
            // The first character of an empty C string is its terminator, so this skips the empty
            // constraint for requirements and keeps it for dependencies.
            if (requirement && !*c.constraint) continue;  // the manifest reader refuses an empty one
            const std::string body =
                requirement ? "[[requirement]]\nfeature = \"f\"\npackage = \"y\"\nrequires_feature = \"g\"\nversion = \"" +
                                  std::string(c.constraint) + "\"\n"
                            : "[[dependency]]\nid = \"y\"\nversion = \"" + std::string(c.constraint) + "\"\n";
            pkg_write(f.dir.path / "c.zip", test_zip({{"manifest.toml", head + body}}));
            std::string error;
            const bool ok = install(f, f.dir.path / "c.zip", &error);
            // Package y is not installed in any round. A readable constraint is enough to install
            // x, even though nothing meets it yet.
            EXPECT_EQ(ok, c.readable) << c.constraint << " " << requirement << ": " << error;
            if (!c.readable) {
                EXPECT_EQ(error, requirement ? "x/f: the version constraint \"" + std::string(c.constraint) +
                                                   "\" of its requirement on y cannot be read"
                                             : "x: the version constraint \"" + std::string(c.constraint) +
                                                   "\" of dependency y cannot be read");
                // The table lists the unreadable constraints first, so no earlier successful round
                // can have left a folder for x when this is checked. A new unreadable case belongs
                // before the readable ones.
                EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed" / "x"));
            } else {
                // Each round installs the same id and version. Without this removal the next one
                // would fail with "package version is already installed" and hide the result for
                // its constraint.
                ASSERT_TRUE(pkg_manager_remove_version(f.manager, "x", "1.0.0", &error)) << error;
            }
        }
    }
}

TEST(PkgInstall, APackageThatDependsOnItselfIsRefused) {
    PkgFixture f;
    const std::string head =
        "format_version = 1\nid = \"loop\"\nversion = \"1.0.0\"\nname = \"L\"\n[[target]]\ngame_id = \"*\"\n";
    // No constraint, one that the package's own 1.0.0 meets, and one that it does not. The refusal
    // rests on the id alone, so all three give the same error.
    for (const char *constraint : {"", "^1.0.0", ">=9.0.0"}) {
        // The dependency on another package stands first, so a check that looked at the first
        // entry alone would miss the loop.
        pkg_write(f.dir.path / "loop.zip",
                  test_zip({{"manifest.toml", head + "[[dependency]]\nid = \"other\"\n[[dependency]]\nid = \"loop\"\n"
                                                     "version = \"" + std::string(constraint) + "\"\n"}}));
        std::string error;
        EXPECT_FALSE(install(f, f.dir.path / "loop.zip", &error)) << constraint;
        EXPECT_EQ(error, "loop: the package depends on itself") << constraint;
        EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed" / "loop"));
        EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));
        EXPECT_EQ(f.manager.catalog.count("loop"), 0u);
    }
    // A dependency on another package installs as before.
    pkg_write(f.dir.path / "fine.zip", test_zip({{"manifest.toml", head + "[[dependency]]\nid = \"other\"\n"}}));
    std::string error;
    EXPECT_TRUE(install(f, f.dir.path / "fine.zip", &error)) << error;
}

TEST(PkgInstall, BuiltInPackagesCannotBeReplaced) {
    PkgFixture f;
    fs::create_directories(f.manager.mods_dir);
    // The copy goes straight to the disk, without the manager knowing. The scan after it is what
    // brings the packages into the catalog as built-in ones.
    fs::copy(source_dir() / "modpkg" / "packages" / "builtin", f.manager.mods_dir / "bundled",
             fs::copy_options::recursive);
    f.scan();
    const std::string shipped = pkg_slurp(f.manager.mods_dir / "bundled" / "psx.enhancement.widescreen" / "1.0.0" /
                                          "manifest.toml");
    // The checks below mean something only if the built-in package really is in the bundled
    // folder.
    ASSERT_FALSE(shipped.empty());
    // The same id and version, and a higher version that would be picked
    // over the built-in one: both refused, the built-in package stays.
    for (const char *version : {"1.0.0", "9.0.0"}) {
        std::string text = "format_version = 1\nid = \"psx.enhancement.widescreen\"\nversion = \"" +
                           std::string(version) + "\"\nname = \"Impostor\"\n[[target]]\ngame_id = \"*\"\n";
        pkg_write(f.dir.path / "impostor.zip", test_zip({{"manifest.toml", text}}));
        std::string error;
        EXPECT_FALSE(install(f, f.dir.path / "impostor.zip", &error)) << version;
        EXPECT_EQ(error, "cannot install psx.enhancement.widescreen " + std::string(version) +
                             ": a built-in package of that id ships with the game and cannot be replaced");
        EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed" / "psx.enhancement.widescreen"));
        EXPECT_TRUE(fs::is_empty(f.manager.mods_dir / ".staging"));
        // Looked up again after each attempt, since the question is which manifest the manager
        // selects now. Version 9.0.0 would show here if the refused package had reached the
        // catalog.
        const PackageManifest *m = pkg_manager_selected_manifest(f.manager, "psx.enhancement.widescreen");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->source, pkg_source_bundled);
        EXPECT_NE(m->name, "Impostor");
    }
    // Another id installs as before.
    pkg_write(f.dir.path / "other.zip",
              test_zip({{"manifest.toml", "format_version = 1\nid = \"psx.enhancement.other\"\nversion = \"1.0.0\"\n"
                                          "name = \"O\"\n[[target]]\ngame_id = \"*\"\n"}}));
    std::string error;
    EXPECT_TRUE(install(f, f.dir.path / "other.zip", &error)) << error;
}

TEST(PkgInstall, StagingLeftByADeadInstallIsRemovedAndALiveOneKept) {
    PkgFixture f;
    const std::string manifest =
        "format_version = 1\nid = \"big\"\nversion = \"1.0.0\"\nname = \"B\"\n[[target]]\ngame_id = \"*\"\n";
    // Enough content that extraction is still running when the test stops
    // the installing process.
    std::vector<TestZipEntry> entries = {{"manifest.toml", manifest}};
    // 2 << 20 is 2097152, so the 24 files hold 48 MiB. Each is filled with its own index, which
    // lets the last check tell 23.bin from any other file.
    for (int i = 0; i < 24; i++) entries.push_back({"data/" + std::to_string(i) + ".bin", std::string(2 << 20, char(i))});
    pkg_write(f.dir.path / "big.zip", test_zip(entries));
    const std::string bytes = pkg_slurp(f.dir.path / "big.zip");
    const fs::path staging = f.manager.mods_dir / ".staging";
    // The staging folder is named after the CRC-32 of the archive's bytes, in decimal. The same
    // archive therefore maps to the same folder in each process, which is how two installs of it
    // meet. This line must follow any change to that naming.
    const fs::path staged = staging / ("install-" + std::to_string(host_crc32(bytes.data(), bytes.size())));
    // Folders that killed installs left, of this archive and another.
    fs::create_directories(staged / "data");
    pkg_write(staged / "data" / "0.bin", "half");
    fs::create_directories(staging / "install-123");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has its own manager on the same mods folder, so the two installs share nothing
        // but the disk, as two running programs would.
        PackageManager own;
        pkg_manager_init(&own, f.manager.mods_dir);
        std::string e;
        // _exit ends the child without destructors or exit handlers, so its copy of the fixture
        // does not touch the folder that the parent is still using.
        _exit(pkg_install(own, f.dir.path / "big.zip", nullptr, nullptr, &e) ? 0 : 1);
    }
    // Stopped once its extraction has begun: a live install mid-way.
    bool extracting = false;
    // At most 20000 rounds of at least 200 microseconds, so about 4 seconds or somewhat more
    // before giving up.
    for (int i = 0; i < 20000 && !extracting; i++) {
        std::error_code ec;
        // The test waits for 1.bin because it put a 0.bin there itself, which would look like
        // progress before the child had done anything. The error_code form keeps a folder that
        // vanishes during the look from throwing.
        extracting = fs::exists(staged / "data" / "1.bin", ec);
        if (!extracting) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGSTOP);
    ASSERT_TRUE(extracting) << "the install never began extracting";
    EXPECT_FALSE(fs::exists(staging / "install-123")) << "the child's install removed the stale folder";

    // Another install meanwhile succeeds and leaves the live one alone; the
    // same archive is refused while its install lives.
    std::string error;
    pkg_write(f.dir.path / "small.zip",
              test_zip({{"manifest.toml", "format_version = 1\nid = \"small\"\nversion = \"1.0.0\"\nname = \"S\"\n"
                                          "[[target]]\ngame_id = \"*\"\n"}}));
    // This install sweeps stale staging folders too, so it has to tell the stopped child's folder
    // from a dead one. A stopped process still counts as live.
    EXPECT_TRUE(install(f, f.dir.path / "small.zip", &error)) << error;
    EXPECT_TRUE(fs::exists(staged / "data" / "1.bin"));
    EXPECT_FALSE(install(f, f.dir.path / "big.zip", &error));
    EXPECT_EQ(error, "another install of this archive is under way; try again when it has finished");
    EXPECT_TRUE(fs::exists(staged / "data" / "1.bin"));

    // kill -9 mid-install: the next install of the same archive removes
    // what it left and succeeds.
    ::kill(child, SIGKILL);
    int status = 0;
    // SIGKILL also ends a stopped process. Waiting for it makes sure that the child is gone before
    // the next install looks at its folder; WIFSIGNALED then confirms that it was killed and had
    // not finished by itself.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // A killed process cannot tidy up, so the folder is still there and nothing has been
    // published. This is the state the following install has to recover from.
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "installed" / "big"));
    ASSERT_TRUE(install(f, f.dir.path / "big.zip", &error)) << error;
    EXPECT_TRUE(fs::is_empty(staging));
    // The last entry with its full 2 MiB shows that the archive was extracted anew to its end, not
    // published from the half-filled folder.
    EXPECT_EQ(pkg_slurp(f.manager.mods_dir / "installed" / "big" / "1.0.0" / "data" / "23.bin"),
              std::string(2 << 20, char(23)));
}

TEST(PkgInstall, RemoveRefusesBundledAndDependedOnVersions) {
    PkgFixture f;
    // The last argument true places a package under installed/. Without it the package counts as
    // bundled, which is why removing "shipped" is refused at the end.
    f.add("base", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n", true);
    f.add("base", "2.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n", true);
    // Enabled by default, so its dependency counts without any selection being made. ^1.0.0
    // accepts base 1.0.0 but not 2.0.0, and this decides which of the two can be removed below.
    f.add("user", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n[[dependency]]\n"
                           "id = \"base\"\nversion = \"^1.0.0\"\n");
    f.add("shipped", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n");
    f.scan();
    std::string error;
    EXPECT_FALSE(pkg_manager_remove_version(f.manager, "base", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    EXPECT_TRUE(pkg_manager_remove_version(f.manager, "base", "2.0.0", &error)) << error;
    EXPECT_FALSE(pkg_manager_remove_version(f.manager, "shipped", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
}

namespace {

// Sets or clears the immutable flag of a folder (a file in it can then not
// be deleted, even by root); false where the file system or the process's
// rights do not allow it.
bool set_immutable(const fs::path &folder, bool on) {
    // O_DIRECTORY makes the open fail on anything but a folder. A missing path also returns false
    // here, which the loop over the staging root further down relies on.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first and one bit is changed in them, so the folder's other
    // attributes survive both setting and clearing.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// A removal whose deletion cannot finish (a file in the package that cannot
// be deleted) still takes the whole version out of installed/ and the
// catalog: the folder is moved aside before it is deleted, so no
// half-deleted package is left for the next scan to offer. What could not
// be deleted is swept by the next install.
TEST(PkgInstall, ARemovalThatCannotDeleteEverythingLeavesNoHalfPackage) {
    PkgFixture f;
    f.add("pack", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n", true);
    const fs::path version_dir = f.manager.mods_dir / "installed" / "pack" / "1.0.0";
    // Files in a and z give the deletion something it can remove besides the locked folder,
    // whatever order it walks in.
    pkg_write(version_dir / "a" / "1.bin", "1");
    pkg_write(version_dir / "z" / "2.bin", "2");
    // The flag goes on this inner folder and not on the version folder. The version folder can
    // then still be renamed as a whole, while deleting stuck.bin fails.
    const fs::path locked = version_dir / "m";
    pkg_write(locked / "stuck.bin", "stuck");
    if (!set_immutable(locked, true)) GTEST_SKIP() << "the immutable flag is not available here";
    const fs::path staging = f.manager.mods_dir / ".staging";
    // Clears the flag on each folder named m below the mods folder, wherever the removal has moved
    // it. It is declared after the fixture and so destroyed before it, also when an ASSERT returns
    // early; with the flag still set the temporary folder could not be deleted.
    struct Unlock {
        fs::path staging;
        ~Unlock() {
            std::error_code ignore;
            // The error_code forms are used because an exception leaving a destructor would end
            // the whole test program.
            for (fs::recursive_directory_iterator it(staging.parent_path(), ignore), end; !ignore && it != end;
                 it.increment(ignore))
                if (it->path().filename() == "m") set_immutable(it->path(), false);
        }
    } unlock{staging};
    f.scan();
    std::string error;
    // Success is reported although stuck.bin still exists: what counts is that the version has
    // left installed/ and the catalog.
    ASSERT_TRUE(pkg_manager_remove_version(f.manager, "pack", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(version_dir));
    EXPECT_EQ(f.manager.catalog.count("pack"), 0u);
    f.scan();
    EXPECT_EQ(f.manager.catalog.count("pack"), 0u) << "a rescan offers nothing of the removed version";
    EXPECT_TRUE(f.manager.scan_errors.empty());
    ASSERT_FALSE(fs::is_empty(staging)) << "the part that could not be deleted waits in the staging root";

    // The moved version folder is a direct child of the staging root, so m is one level below it.
    // With the flag cleared, the sweep of the next install can finish the deletion.
    for (const auto &e : fs::directory_iterator(staging)) set_immutable(e.path() / "m", false);
    pkg_write(f.dir.path / "next.zip",
              test_zip({{"manifest.toml", "format_version = 1\nid = \"next\"\nversion = \"1.0.0\"\nname = \"N\"\n"
                                          "[[target]]\ngame_id = \"*\"\n"}}));
    ASSERT_TRUE(install(f, f.dir.path / "next.zip", &error)) << error;
    EXPECT_TRUE(fs::is_empty(staging));
}

TEST(PkgLegacy, SettingsSelectTheBuiltInPackages) {
    PkgFixture f;
    fs::create_directories(f.manager.mods_dir);
    fs::copy(source_dir() / "modpkg" / "packages" / "builtin", f.manager.mods_dir / "bundled",
             fs::copy_options::recursive);
    f.scan();
    ASSERT_TRUE(f.manager.scan_errors.empty()) << f.manager.scan_errors[0];
    // The six packages the legacy settings map onto, the widescreen one and
    // the low-latency audio one.
    ASSERT_EQ(f.manager.catalog.size(), 8u);
    std::string error;
    pkg_write(f.dir.path / "settings.toml", "[window]\nx = 1\n");
    ASSERT_TRUE(pkg_builtin_enhancements(f.manager, f.dir.path / "settings.toml", &error)) << error;
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "state.toml"));  // nothing to do, nothing saved
    // Several values are not carried over as written. A strength of 0 outweighs scanlines = true
    // and ends as "off" with strength "1", "scaled" dithering ends as "native", and supersampling
    // = 2 becomes the option text "2x".
    pkg_write(f.dir.path / "settings.toml",
              "[video]\ndithering = \"scaled\"\nscanline_strength = 0\nscanlines = true\nsupersampling = 2\n"
              "geometry_correction = false\ntexture_filtering = \"mystery\"\n[audio]\nspu_hq = true\n");
    ASSERT_TRUE(pkg_builtin_enhancements(f.manager, f.dir.path / "settings.toml", &error)) << error;
    // A reference, not a copy, so the checks further down see later changes to the manager.
    const PackageManager &m = f.manager;
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.image-filtering", "image-filtering", "dithering"), "native");
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.image-filtering", "image-filtering", "texture_filtering"),
              "nearest");  // the rejected value is dropped
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), "1");
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.crt-filter", "crt-filter", "scanlines"), "off");
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.internal-resolution", "internal-resolution", "resolution"),
              "2x");
    EXPECT_FALSE(pkg_manager_feature_enabled(m, "psx.enhancement.pgxp", "pgxp"));
    EXPECT_EQ(pkg_manager_option_value(m, "psx.enhancement.pgxp", "pgxp", "geometry"), "false");
    EXPECT_TRUE(pkg_manager_feature_enabled(m, "psx.enhancement.enhanced-audio", "enhanced-audio"));
    EXPECT_TRUE(fs::exists(f.manager.mods_dir / "state.toml"));
    // The player's choice from the launcher wins over settings.toml.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "psx.enhancement.enhanced-audio", "enhanced-audio", false,
                                                &error));
    ASSERT_TRUE(pkg_builtin_enhancements(f.manager, f.dir.path / "settings.toml", &error)) << error;
    // settings.toml still says spu_hq = true, yet importing it a second time does not turn the
    // feature back on.
    EXPECT_FALSE(pkg_manager_feature_enabled(m, "psx.enhancement.enhanced-audio", "enhanced-audio"));
    // A strength that is not a number rolls everything back.
    PkgSelections before = f.manager.selections;
    pkg_write(f.dir.path / "settings.toml", "[video]\nscanline_strength = \"strong\"\n[audio]\nspu_hq = true\n");
    // A selection that exists wins over settings.toml, as just shown. Dropping this one gives the
    // import a reason to read the strength again and run into the bad value.
    f.manager.selections.erase("psx.enhancement.crt-filter");
    // Taken after the erase, so it lacks the crt-filter entry. A failed import that left a new
    // entry behind would make the sizes differ.
    PkgSelections expected = f.manager.selections;
    EXPECT_FALSE(pkg_builtin_enhancements(f.manager, f.dir.path / "settings.toml", &error));
    // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
    // change.
    EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u) << error;
    EXPECT_EQ(f.manager.selections.size(), expected.size());
    // Every built-in package resolves for any game; the widescreen one needs
    // the plugin the host registers, stood in for here.
    pkg_plugin_registry()["quorvanix.widescreen"].present = true;
    // Switches on each feature of the first version listed for each package, so that one resolve
    // covers them all together.
    for (const auto &e : f.manager.catalog)
        for (const PackageFeature &feat : e.second.begin()->second.features) f.on(e.first, feat.id);
    ContentPlan p = f.resolve();
    // The registry is shared by the whole process. The entry is taken out before the checks so
    // that tests run later do not find the plugin present.
    pkg_plugin_registry().erase("quorvanix.widescreen");
    EXPECT_TRUE(p.resolved) << install_errors_of(p);
    EXPECT_EQ(p.packages.size(), 8u);
}
