#include "config/project_root.h"

#include <gtest/gtest.h>

#include "config/game_config.h"
#include "config/tests/test_files.h"

namespace fs = std::filesystem;

TEST(ProjectRoot, InstalledPackageIsItsOwnRoot) {
    TempDir dir;
    fs::create_directories(dir.path / ".git");
    fs::path game = dir.write("pkg/game.toml", "");
    dir.write("pkg/licenses/quorvanix-LICENSE", "");
    EXPECT_EQ(cfg_find_project_root(game), dir.path / "pkg");
}

// A game.toml in the program's folder (inside a source tree, as the build
// folder is) names its files relative to that folder: the folder start-up
// named, or one holding the program itself; any other folder looks for
// the tree's markers.
TEST(ProjectRoot, TheProgramFolderIsItsOwnRoot) {
    TempDir dir;
    fs::create_directories(dir.path / ".git");
    fs::path named = dir.write("build/bin/game.toml", "");
    fs::path beside = dir.write("copy/bin/game.toml", "");
    dir.write("copy/bin/quorvanix", "");
    fs::path other = dir.write("guest/games/demo/game.toml", "");
    EXPECT_EQ(cfg_find_project_root(named), dir.path) << "the program's folder not known yet";
    cfg_set_program_dir(dir.path / "build/bin");
    EXPECT_EQ(cfg_find_project_root(named), dir.path / "build/bin");
    EXPECT_EQ(cfg_find_project_root(beside), dir.path / "copy/bin");
    EXPECT_EQ(cfg_find_project_root(other), dir.path);
    cfg_set_program_dir({});
    EXPECT_EQ(cfg_find_project_root(named), dir.path);
}

TEST(ProjectRoot, NearestMarkerWithinEightDirectories) {
    TempDir dir;
    fs::create_directories(dir.path / ".git");
    dir.write("a/CMakeLists.txt", "");
    // Three levels below a/: a/ is the root, nearer than the .git above it.
    fs::path game = dir.write("a/b/c/d/game.toml", "");
    EXPECT_EQ(cfg_find_project_root(game), dir.path / "a");
    // Eight directories are searched: D and seven ancestors. A game.toml
    // eight levels below a/ reaches it, nine levels below does not.
    fs::path eight = dir.write("a/1/2/3/4/5/6/7/game.toml", "");
    EXPECT_EQ(cfg_find_project_root(eight), dir.path / "a");
    fs::path nine = dir.write("a/1/2/3/4/5/6/7/8/game.toml", "");
    EXPECT_EQ(cfg_find_project_root(nine), dir.path / "a/1/2/3/4/5/6/7/8");
}

TEST(ProjectRoot, RelativeGameFileIsMadeAbsolute) {
    fs::path root = cfg_find_project_root("some/relative/game.toml");
    EXPECT_TRUE(root.is_absolute());
}

TEST(ProjectRoot, ResolveConfiguredPath) {
    EXPECT_EQ(cfg_resolve_project_path("/r", "saves"), fs::path("/r/saves"));
    EXPECT_EQ(cfg_resolve_project_path("/r", "/abs/saves"), fs::path("/abs/saves"));
}

TEST(ProjectRoot, ProjectRelativeCheck) {
    struct Case {
        std::string text;
        const char *message;  // nullptr: accepted
    } cases[] = {
        {"captures/run1", nullptr},
        {"a/.../b", nullptr},
        {"", nullptr},
        {"./x", nullptr},
        {"a..b/c", nullptr},
        {"../captures", "k must stay inside the project"},
        {"a/../b", "k must stay inside the project"},
        {"a\\..\\b", "k must stay inside the project"},
        {"a/..", "k must stay inside the project"},
        {"/tmp/x", "k must be project-relative"},
        {"\\\\server\\share", "k must be project-relative"},
        {"C:cache", "k must be project-relative"},
        {std::string("a\0b", 3), "k must not contain a NUL byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string msg = thrown_message([&] { cfg_check_project_path(c.text, "k"); });
        EXPECT_EQ(msg, c.message ? c.message : "<no exception>");
    }
}
