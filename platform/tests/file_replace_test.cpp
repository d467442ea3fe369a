#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class PlatformReplace : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qv_replace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    static void put(const fs::path &p, const std::string &bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every entry of the folder, so a stray temporary shows up.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PlatformReplace, WritesNewAndReplacesExistingVerbatim) {
    const fs::path dest = dir / "state.bin";
    std::string binary("a\r\nb\0c\n", 7);
    for (const std::string &content : {std::string(), binary, std::string(3 << 20, 'x')}) {
        ASSERT_EQ(platform_replace_file(dest, content.data(), content.size()),
                  PlatformReplaceStatus::ok);
        EXPECT_EQ(get(dest), content);
        EXPECT_EQ(entries(), std::vector<std::string>{"state.bin"});
    }
}

TEST_F(PlatformReplace, KeepsPermissionBitsOfExistingFile) {
    const fs::path dest = dir / "card1.mcd";
    put(dest, "old");
    ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
    ASSERT_EQ(platform_replace_file(dest, "new", 3), PlatformReplaceStatus::ok);
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PlatformReplace, TemporaryIsSiblingNamedAfterProcess) {
    const fs::path dest = dir / "x.toml";
    EXPECT_EQ(platform_replace_temp_path(dest),
              fs::path(dest.string() + "." + std::to_string(getpid()) + ".tmp"));
}

TEST_F(PlatformReplace, DestinationWithoutFileName) {
    EXPECT_EQ(platform_replace_file(dir / "sub" / "", "x", 1), PlatformReplaceStatus::no_filename);
    EXPECT_TRUE(entries().empty());
}

TEST_F(PlatformReplace, MissingFolderFailsAndCreatesNothing) {
    EXPECT_EQ(platform_replace_file(dir / "missing" / "f.bin", "x", 1),
              PlatformReplaceStatus::temp_write_failed);
    EXPECT_TRUE(entries().empty());
}

TEST_F(PlatformReplace, WriteFailingMidwayKeepsOldFileAndNoTemporary) {
    // A file-size limit makes the write fail part-way, as a full disk would.
    const fs::path dest = dir / "save.state";
    const std::string old_content(1000, 'o');
    put(dest, old_content);
    const std::string big(256 * 1024, 'n');

    struct sigaction ign = {}, old_action = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old_action);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    PlatformReplaceStatus st = platform_replace_file(dest, big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(st, PlatformReplaceStatus::temp_write_failed);
    EXPECT_EQ(get(dest), old_content);
    EXPECT_EQ(entries(), std::vector<std::string>{"save.state"});
}

TEST_F(PlatformReplace, RenameFailureKeepsDestinationAndNoTemporary) {
    // A non-empty folder in the destination's place cannot be renamed over.
    const fs::path dest = dir / "blocked";
    fs::create_directory(dest);
    put(dest / "inside", "keep");
    EXPECT_EQ(platform_replace_file(dest, "data", 4), PlatformReplaceStatus::replace_failed);
    EXPECT_EQ(get(dest / "inside"), "keep");
    EXPECT_EQ(entries(), std::vector<std::string>{"blocked"});
}

TEST_F(PlatformReplace, ReadOnlyFolderWhenPermissionsApply) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not bind root";
    const fs::path dest = dir / "ro.bin";
    put(dest, "old");
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    PlatformReplaceStatus st = platform_replace_file(dest, "new", 3);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(st, PlatformReplaceStatus::temp_write_failed);
    EXPECT_EQ(get(dest), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"ro.bin"});
}

} // namespace
