// state.toml: the byte-exact written layout, the round trip, and the
// refusals of a malformed file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "modpkg/manager.h"
#include "modpkg/tests/pkg_test_files.h"
#include "modpkg/zip.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Saves a package manager's choices to state.toml in a temporary folder and loads them back,
// comparing whole file texts and exact error messages. The round-trip test first plants manifests
// with this helper and scans them, because the writer consults the manifest to decide whether a
// package is written with options or with features. Saving goes through a temporary file that is
// then moved into place, so the two failure tests break either the move or the write and check
// what is left on disk. Loading is tested with hand-written texts, each read into a fresh manager.
void add_package(const fs::path &mods, const std::string &id, const std::string &body) {
    pkg_write(mods / "bundled" / id / "1.0.0" / "manifest.toml",
              "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n" +
                  body);
}

}  // namespace

TEST(PkgState, WritesTheLayoutByteForByteAndReadsItBack) {
    PkgTempDir dir;
    fs::path mods = dir.path / "mods";
    add_package(mods, "legacy.pack", "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"boolean\"\n");
    // The two manifests differ in kind: legacy.pack has options, so its enabled flag and values
    // belong to the package table, while feat.pack has features, which get tables of their own.
    add_package(mods, "feat.pack",
                "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = true\n[[feature]]\nid = \"b\"\nname = \"B\"\n");
    PackageManager m;
    pkg_manager_init(&m, mods);
    std::string error;
    ASSERT_TRUE(pkg_manager_scan(m, &error)) << error;
    m.quick_mods["feat.pack/b"] = true;
    // The quotes inside the path force the writer to escape them, and the reader to undo it.
    m.sources["disc"] = "/media/my \"disc\".bin";
    m.selections["legacy.pack"].enabled = true;
    m.selections["legacy.pack"].values["speed"] = "true";
    m.selections["legacy.pack"].values["odd.key"] = "line\nbreak\\";
    m.selections["feat.pack"].enabled = true;  // not written for a feature-style package
    m.selections["feat.pack"].version = "1.0.0";
    m.selections["feat.pack"].features["a"];  // never set: written with its manifest default
    FeatureSelection &b = m.selections["feat.pack"].features["b"];
    b.enabled = true;
    b.explicit_set = true;
    b.values["x"] = "15";
    b.resources["tex"] = "/tmp/t.png";
    // No such package is on disk. Its entry is kept all the same, so a chosen version is not lost
    // when a package is absent at the time of a save.
    m.selections["gone.pack"].version = "2.0.0";
    ASSERT_TRUE(pkg_state_save(m, &error)) << error;
    // Packages come first, sorted by id, then the features. A blank line precedes each top-level
    // table but not a nested one such as [package.values], which in TOML belongs to the
    // [[package]] last opened.
    const std::string expected =
        "format_version = 2\n"
        "\n[quick_mods]\n\"feat.pack/b\" = true\n"
        "\n[sources]\n\"disc\" = \"/media/my \\\"disc\\\".bin\"\n"
        "\n[[package]]\nid = \"feat.pack\"\nversion = \"1.0.0\"\n"
        "\n[[package]]\nid = \"gone.pack\"\nversion = \"2.0.0\"\n"
        "\n[[package]]\nid = \"legacy.pack\"\nenabled = true\n[package.values]\n\"odd.key\" = \"line\\nbreak\\\\\"\n"
        "\"speed\" = \"true\"\n"
        "\n[[feature]]\npackage_id = \"feat.pack\"\nid = \"a\"\nenabled = true\n"
        "\n[[feature]]\npackage_id = \"feat.pack\"\nid = \"b\"\nenabled = true\n[feature.values]\n\"x\" = \"15\"\n"
        "[feature.resources]\n\"tex\" = \"/tmp/t.png\"\n";
    EXPECT_EQ(pkg_slurp(mods / "state.toml"), expected);

    PackageManager back;
    pkg_manager_init(&back, mods);
    // The scan is needed here too: the save further down must know again that feat.pack is
    // feature-style to produce the same text.
    ASSERT_TRUE(pkg_manager_scan(back, &error));
    ASSERT_TRUE(pkg_state_load(back, mods, &error)) << error;
    // The flag was true before the save but never reached the file, so it comes back false.
    EXPECT_FALSE(back.selections["feat.pack"].enabled);
    // Feature "a" was not explicitly set before the save. Its written enabled line makes it so
    // after a load.
    EXPECT_TRUE(back.selections["feat.pack"].features["a"].explicit_set);
    EXPECT_EQ(back.selections["legacy.pack"].values["odd.key"], "line\nbreak\\");
    EXPECT_EQ(back.sources["disc"], fs::path("/media/my \"disc\".bin"));
    // Saving what was loaded must give the same bytes, so repeated load and save cycles do not
    // drift.
    ASSERT_TRUE(pkg_state_save(back, &error));
    EXPECT_EQ(pkg_slurp(mods / "state.toml"), expected);
}

// A state file that cannot be moved into place names the rename's own error.
TEST(PkgState, APublishFailureNamesTheRenamesError) {
    PkgTempDir dir;
    fs::path mods = dir.path / "mods";
    // A directory takes the file's place, and it is not empty. Renaming a plain file over it fails
    // with EISDIR.
    fs::create_directories(mods / "state.toml" / "inside");
    PackageManager m;
    pkg_manager_init(&m, mods);
    std::string error;
    EXPECT_FALSE(pkg_state_save(m, &error));
    EXPECT_EQ(error, "cannot publish state: " + std::string(std::strerror(EISDIR)));
    EXPECT_TRUE(fs::is_directory(mods / "state.toml" / "inside")) << "what stood there is kept";
}

// A temporary that was made but could not be written whole is reported as
// unfinished, and the state.toml already there stays as it was. The write
// is cut short by a file-size limit in a child process.
TEST(PkgState, AWriteCutShortIsReportedAsUnfinishedAndKeepsTheOldFile) {
    PkgTempDir dir;
    fs::path mods = dir.path / "mods";
    pkg_write(mods / "state.toml", "format_version = 2\n");
    PackageManager m;
    pkg_manager_init(&m, mods);
    m.selections["a.long.package.id.so.the.file.passes.the.limit"].version = "1.0.0";
    // The limit is set in a child because lowering the hard limit cannot be undone without
    // privileges, and it would cut short later writes of the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The temporary's name carries the writing process's id.
        const std::string expected = "cannot finish " + pkg_path_utf8(platform_replace_temp_path(mods / "state.toml"));
        // By default SIGXFSZ kills the process. When it is ignored, the write past the limit fails
        // with an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Eight bytes is less than the first line alone: "format_version = 2" and its newline take
        // 19.
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = pkg_state_save(m, &error);
        // _exit leaves without running exit handlers or flushing buffers copied from the parent.
        // The exit status carries the result, since a failed expectation in the child would not
        // count in the parent.
        _exit(!saved && error == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by a signal is told apart from a wrong result here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the unfinished temporary";
    EXPECT_EQ(pkg_slurp(mods / "state.toml"), "format_version = 2\n");
    for (const auto &e : fs::directory_iterator(mods))
        EXPECT_EQ(e.path().filename(), "state.toml") << "no temporary is left";
}

TEST(PkgState, LoadRefusesMalformedFiles) {
    PkgTempDir dir;
    struct Case {
        std::string text;
        std::string message;  // "" accepted
    } cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[sources]\nBad = \"x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\nok = 5\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nX = \"p\"\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nx = 1\n",
         "state feature resource paths must be strings"},
        {"format_version = 1\n[[feature]]\npackage_id = \"A\"\n", ""},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 15\nb = true\n", ""},
    };
    // The accepted format 1 text has package_id "A" and no feature id, which format 2 would
    // refuse: feature tables are not validated in the older format.
    for (const Case &c : cases) {
        pkg_write(dir.path / "state.toml", c.text);
        PackageManager m;
        std::string error;
        bool ok = pkg_state_load(m, dir.path, &error);
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << c.text << error;
        } else {
            EXPECT_FALSE(ok) << c.text;
            // The message is prefixed with the file's full path.
            EXPECT_EQ(error, (dir.path / "state.toml").string() + ": " + c.message) << c.text;
        }
    }
    pkg_write(dir.path / "state.toml", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 15\n");
    PackageManager m;
    std::string error;
    ASSERT_TRUE(pkg_state_load(m, dir.path, &error));
    // Values are held as text, so the TOML integer 15 is read as "15".
    EXPECT_EQ(m.selections["a"].values["n"], "15");
    fs::remove(dir.path / "state.toml");
    // A missing file is not an error. It means an empty state, and the selection loaded just
    // before must be gone.
    EXPECT_TRUE(pkg_state_load(m, dir.path, &error));
    EXPECT_TRUE(m.selections.empty());
}

TEST(PkgState, SaveCreatesTheModsFolder) {
    PkgTempDir dir;
    PackageManager m;
    // Neither "a" nor "b" exists yet, so the save has to create both levels.
    pkg_manager_init(&m, dir.path / "a" / "b");
    std::string error;
    ASSERT_TRUE(pkg_state_save(m, &error)) << error;
    // With nothing chosen, the version line stands alone and no empty tables are written.
    EXPECT_EQ(pkg_slurp(dir.path / "a" / "b" / "state.toml"), "format_version = 2\n");
}
