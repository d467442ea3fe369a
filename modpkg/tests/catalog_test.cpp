// The catalog scan and migration, version lookup, the selection operations
// that touch files (resource paths, quick toggles, generated defaults) and
// media preparation with the empty preparer registry, and the checks of
// verified resource files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "modpkg/media.h"
#include "modpkg/tests/pkg_fixture.h"

namespace fs = std::filesystem;

namespace {
// Apart from the donor test, the tests lay out packages or files in a fixture's mods folder, scan
// it, and then check the manager's maps, returned paths and error texts. The scan has to follow
// the writes, because it is what turns the folders into a catalog. Many messages are compared word
// for word, so changing their wording in the program breaks these tests. The shared text below is
// the smallest feature a package here needs.
const std::string kFeat = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

TEST(PkgCatalog, ScanFindsVersionsAndReportsMisplacedManifests) {
    PkgFixture f;
    f.add("pack", "1.2.0", kFeat);
    f.add("pack", "1.10.0", kFeat);
    f.add("same", "1.0.0", kFeat);
    // The last argument places the package under "installed" instead of "bundled", so one id and
    // version now exists in both.
    f.add("same", "1.0.0", kFeat, true);
    // The folder says 1.0.0 and the manifest 1.0.1. This is the one expected scan error; the
    // folder below, which has no manifest at all, is passed over silently.
    pkg_write(f.manager.mods_dir / "installed" / "pack" / "1.0.0" / "manifest.toml",
              "format_version = 1\nid = \"pack\"\nversion = \"1.0.1\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n");
    pkg_write(f.manager.mods_dir / "installed" / "pack" / "0.9.0" / "readme.txt", "no manifest");
    f.scan();
    ASSERT_EQ(f.manager.scan_errors.size(), 1u);
    EXPECT_EQ(f.manager.scan_errors[0], (f.manager.mods_dir / "installed" / "pack" / "1.0.0" / "manifest.toml").string() +
                                            ": package path does not match manifest id/version");
    // Versions compare by number: as text "1.10.0" would sort before "1.2.0" and the older one
    // would be selected.
    EXPECT_EQ(pkg_manager_selected_manifest(f.manager, "pack")->version, "1.10.0");
    // When both folders hold the same version, the installed copy takes precedence over the
    // bundled one.
    EXPECT_EQ(f.manager.catalog["same"]["1.0.0"].source, pkg_source_installed);
    PackageSelection two;
    two.version = "2.0.0";
    // A selected version that is absent gives null; the lookup does not fall back to the newest
    // installed one.
    EXPECT_EQ(pkg_catalog_find(f.manager.catalog, "pack", two), nullptr);
    // Indexing the map is enough to create a selection for a package that is not in the catalog,
    // which must then be listed as inactive.
    f.manager.selections["gone"];
    EXPECT_EQ(pkg_manager_inactive_selections(f.manager), (std::vector<std::string>{"gone"}));
    PkgFixture empty;
    empty.scan();
    EXPECT_TRUE(empty.manager.catalog.empty());
}

TEST(PkgCatalog, OldPackagesFolderMovesIntoInstalled) {
    PkgFixture f;
    // This version exists in both the old and the new folder. The installed manifest must survive,
    // so the last check compares its content with the stale text.
    f.add("kept", "1.0.0", kFeat, true);
    pkg_write(f.manager.mods_dir / "packages" / "kept" / "1.0.0" / "manifest.toml", "stale copy");
    pkg_write(f.manager.mods_dir / "packages" / "moved" / "2.0.0" / "manifest.toml",
              "format_version = 1\nid = \"moved\"\nversion = \"2.0.0\"\nname = \"M\"\n[[target]]\ngame_id = \"*\"\n");
    f.scan();
    // The old folder goes away completely, including the copy that was not moved because its
    // target already existed.
    EXPECT_FALSE(fs::exists(f.manager.mods_dir / "packages"));
    EXPECT_TRUE(f.manager.catalog.count("moved"));
    EXPECT_NE(pkg_slurp(f.manager.mods_dir / "installed" / "kept" / "1.0.0" / "manifest.toml"), "stale copy");
}

// An old catalog on another file system cannot be renamed into place and is
// copied; a copy that fails half-way leaves nothing in "installed", so the
// next scan does not take the fragment for the installed version and delete
// the complete old folder. The old catalog lives in /dev/shm for a second
// file system (skipped where that is the same one).
TEST(PkgCatalog, AFailedCopyOfTheOldCatalogKeepsItAndLeavesNoFragment) {
    // mkdtemp writes the generated name into its argument, so this has to be a writable array.
    char shm_template[] = "/dev/shm/qv_migrate_XXXXXX";
    if (!mkdtemp(shm_template)) GTEST_SKIP() << "no /dev/shm";
    const fs::path shm(shm_template);
    // Skips and failed ASSERTs return from the test at once, so removal is left to a destructor.
    // Being declared before the fixture, it runs after the fixture is gone, and the error_code
    // overload keeps it from throwing.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ignore;
            fs::remove_all(p, ignore);
        }
    } cleanup{shm};
    PkgFixture f;
    // The folder must exist before stat can tell which device it is on.
    fs::create_directories(f.manager.mods_dir);
    struct stat a {}, b {};
    // On a shared device a plain rename would succeed and the copying path would not be exercised.
    if (stat(shm.c_str(), &a) != 0 || stat(f.manager.mods_dir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";
    const fs::path v = shm / "moved" / "2.0.0";
    pkg_write(v / "manifest.toml",
              "format_version = 1\nid = \"moved\"\nversion = \"2.0.0\"\nname = \"M\"\n[[target]]\ngame_id = \"*\"\n");
    // The manifest beside it can be copied but a FIFO cannot, so the version folder as a whole
    // fails to copy.
    ASSERT_EQ(mkfifo((v / "pipe").c_str(), 0600), 0);  // a file type the copy refuses
    // The link makes the old catalog appear at its usual place while its contents stay on the
    // other file system.
    fs::create_directory_symlink(shm, f.manager.mods_dir / "packages");
    const fs::path target = f.manager.mods_dir / "installed" / "moved" / "2.0.0";
    // The second scan must report the same failure. A fragment left by the first would make it
    // find the version already installed and drop the old folder instead.
    for (int scan = 0; scan < 2; scan++) {
        f.scan();
        ASSERT_EQ(f.manager.scan_errors.size(), 1u) << "scan " << scan;
        EXPECT_EQ(f.manager.scan_errors[0], (f.manager.mods_dir / "packages").string() +
                                                ": could not migrate 1 package version(s) to " +
                                                (f.manager.mods_dir / "installed").string() +
                                                "; the old catalog was left in place");
        EXPECT_FALSE(fs::exists(target)) << "scan " << scan;
        EXPECT_TRUE(fs::exists(v / "manifest.toml")) << "scan " << scan;
        EXPECT_FALSE(f.manager.catalog.count("moved"));
    }
}

TEST(PkgSelect, ResourcePathsAndTheirContainment) {
    PkgFixture f;
    // Both resources name the same default file, but "dir" has the folder format, so the same path
    // is valid for one and not for the other.
    f.add("p", "1.0.0",
          kFeat + "[[resource]]\nfeature = \"f\"\nid = \"tex\"\nlabel = \"T\"\ndefault = \"data/tex.png\"\n"
                  "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\ndefault = \"data/tex.png\"\n");
    fs::path pkg = f.manager.mods_dir / "bundled" / "p" / "1.0.0";
    pkg_write(pkg / "data" / "tex.png", "png");
    f.scan();
    EXPECT_EQ(pkg_manager_resource_path(f.manager, "p", "f", "tex"), pkg / "data" / "tex.png");
    // An empty path is how the lookup reports that no usable resource was found.
    EXPECT_EQ(pkg_manager_resource_path(f.manager, "p", "f", "dir"), fs::path());  // a file for a folder resource
    std::string error;
    EXPECT_FALSE(pkg_manager_set_resource_path(f.manager, "p", "f", "tex", f.dir.path, &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    EXPECT_FALSE(pkg_manager_set_resource_path(f.manager, "p", "f", "dir", pkg / "data" / "tex.png", &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(pkg_manager_set_resource_path(f.manager, "p", "f", "nope", pkg, &error));
    EXPECT_EQ(error, "unknown feature resource");
    pkg_write(f.dir.path / "mine.png", "mine");
    // A path picked by the player may lie outside the package folder; only the manifest's default
    // is confined to it.
    ASSERT_TRUE(pkg_manager_set_resource_path(f.manager, "p", "f", "tex", f.dir.path / "mine.png", &error));
    EXPECT_EQ(pkg_manager_resource_path(f.manager, "p", "f", "tex"), f.dir.path / "mine.png");
    // A default reached through a link out of the package folder is no file.
    f.manager.selections["p"].features["f"].resources.clear();
    fs::remove_all(pkg / "data");
    // After this "data/tex.png" exists again when followed through the link, yet its real location
    // is outside the package, so a mere existence test would accept it.
    fs::create_directory_symlink(f.dir.path, pkg / "data");
    pkg_write(f.dir.path / "tex.png", "outside");
    EXPECT_EQ(pkg_manager_resource_path(f.manager, "p", "f", "tex"), fs::path());
    // The two bad paths fail at different checks: "../x" has no root and is caught element by
    // element, while "/abs" is refused earlier for its root directory.
    EXPECT_FALSE(pkg_manager_set_generated_default(f.manager, "p", "f", "tex", "../x", &error));
    EXPECT_EQ(error, "generated resource default must stay relative to mods root");
    EXPECT_FALSE(pkg_manager_set_generated_default(f.manager, "p", "f", "tex", "/abs", &error));
    EXPECT_EQ(error, "invalid generated resource default");
    // No such file is created here; setting a generated default only records where it will be.
    ASSERT_TRUE(pkg_manager_set_generated_default(f.manager, "p", "f", "tex", "gen/t.png", &error)) << error;
    EXPECT_EQ(pkg_manager_generated_default(f.manager, "p", "f", "tex"), fs::absolute(f.manager.mods_dir / "gen/t.png"));
}

TEST(PkgSelect, QuickToggleSavesAndRestoresOnFailure) {
    PkgFixture f;
    f.add("p", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\nquick = true\n");
    f.scan();
    const PackageFeature *feat = pkg_manager_find_feature(f.manager, "p", "f");
    ASSERT_NE(feat, nullptr);
    // Nothing is stored for "p/f" yet, so this is the manifest's quick = true.
    EXPECT_TRUE(pkg_manager_quick_state(f.manager, "p", *feat));
    std::string error;
    ASSERT_TRUE(pkg_manager_set_quick_toggle(f.manager, "p", "f", false, &error)) << error;
    EXPECT_FALSE(pkg_manager_quick_state(f.manager, "p", *feat));
    // The toggle is on disk as soon as the setter returns, without a separate save.
    EXPECT_NE(pkg_slurp(f.manager.mods_dir / "state.toml").find("\"p/f\" = false"), std::string::npos);
    EXPECT_FALSE(pkg_manager_set_quick_toggle(f.manager, "p", "g", true, &error));
    EXPECT_EQ(error, "unknown feature: p/g");
    // A folder where state.toml should be: the save fails, the toggle stays.
    fs::remove(f.manager.mods_dir / "state.toml");
    // Writing a file below it turns state.toml into a non-empty directory, which a file cannot be
    // renamed over.
    pkg_write(f.manager.mods_dir / "state.toml" / "blocker", "x");
    EXPECT_FALSE(pkg_manager_set_quick_toggle(f.manager, "p", "f", true, &error));
    // Off is the value saved earlier, not the manifest default. Had the failed call merely erased
    // the entry, the state would read as on.
    EXPECT_FALSE(pkg_manager_quick_state(f.manager, "p", *feat));
}

TEST(PkgMedia, EmptyPreparerRegistry) {
    PkgFixture f;
    pkg_write(f.manager.mods_dir / "bundled" / "ripper" / "1.0.0" / "manifest.toml",
              "format_version = 9\nid = \"ripper\"\nversion = \"1.0.0\"\nname = \"Ripper\"\nprepare = \"disc-ripper\"\n"
              "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n");
    f.scan();
    std::vector<std::string> said;
    PkgPrepareProgress progress = [&](float, const std::string &m) {
        said.push_back(m);
        return true;
    };
    std::string error;
    // The package names a preparer, but none of its features is on, so the missing preparer does
    // not matter and only the verification step is reported.
    EXPECT_TRUE(pkg_prepare_media(f.manager, "demo", "/d.cue", "/imports", &error, 0, progress)) << error;
    // Checked before the next call, because the callback keeps appending to the same list.
    EXPECT_EQ(said, (std::vector<std::string>{"Verifying prepared content"}));
    f.on("ripper", "f");
    EXPECT_FALSE(pkg_prepare_media(f.manager, "demo", "/d.cue", "/imports", &error, 0, progress));
    // Switching the feature on makes the preparer necessary. The message uses the package's
    // display name and not its id.
    EXPECT_EQ(error, "Ripper: media preparer is not installed");
}

TEST(PkgVerify, FileAndCartridgeDonors) {
    PkgTempDir dir;
    pkg_write(dir.path / "f.bin", "donor bytes");
    // "donor bytes" is 11 bytes long; the size and the hash must both match.
    const std::string sha = host_sha256_text("donor bytes", 11);
    std::shared_ptr<const PkgBytes> out;
    std::string error;
    ASSERT_TRUE(mod_verify_donor(dir.path / "f.bin", "file", 11, sha, &out, &error)) << error;
    EXPECT_EQ(out->size(), 11u);
    EXPECT_FALSE(mod_verify_donor(dir.path / "f.bin", "file", 12, sha, &out, &error));
    EXPECT_EQ(error, "donor file size does not match");
    // A missing donor is named as missing, not as a size mismatch.
    EXPECT_FALSE(mod_verify_donor(dir.path / "gone.bin", "file", 11, sha, &out, &error));
    EXPECT_NE(error.find("cannot get file size"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_NE(error.find("gone.bin"), std::string::npos) << error;
    // The first call filled this pointer, so null here shows that a failed check does not leave
    // the earlier bytes behind.
    EXPECT_EQ(out, nullptr);
    std::string upper = sha;
    // The digest has the same value, but only lower-case hexadecimal is accepted, and the refusal
    // is about its form, not a mismatch.
    for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(mod_verify_donor(dir.path / "f.bin", "file", 11, upper, &out, &error));
    EXPECT_EQ(error, "invalid donor size or SHA-256");
    EXPECT_FALSE(mod_verify_donor(dir.path / "f.bin", "PSX-DISC", 11, sha, &out, &error));
    EXPECT_EQ(error, "unsupported donor media format");
    // A cartridge in 16-bit swapped order is brought to big-endian first.
    std::string rom(64, '\0');
    rom[0] = char(0x37), rom[1] = char(0x80), rom[2] = char(0x40), rom[3] = char(0x12), rom[4] = 'a', rom[5] = 'b';
    std::string normal = rom;
    // Swapping each pair turns 37 80 40 12 into 80 37 12 40, the order the verified bytes must
    // come out in.
    for (size_t i = 0; i < normal.size(); i += 2) std::swap(normal[i], normal[i + 1]);
    pkg_write(dir.path / "rom.v64", rom);
    // The hash is that of the reordered bytes while the file holds the swapped ones, so this
    // passes only if the order is corrected before hashing. The size stays 64 either way.
    ASSERT_TRUE(mod_verify_donor(dir.path / "rom.v64", "n64-rom", 64, host_sha256_text(normal.data(), 64), &out, &error))
        << error;
    EXPECT_EQ((*out)[0], 0x80);
}
