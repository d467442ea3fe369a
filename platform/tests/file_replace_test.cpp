#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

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

// Whatever stands at the temporary's name beforehand (a link to another
// file, a link to a file not yet there, a stale file of an earlier process
// with this id) is neither written through nor truncated, and the write
// still lands in the destination.
TEST_F(PlatformReplace, EntryAtTheTemporaryNameIsNeverWrittenThrough) {
    const fs::path dest = dir / "card1.mcd";
    const fs::path tmp = platform_replace_temp_path(dest);
    const fs::path victim = dir / "victim.txt", absent = dir / "absent.txt";
    struct Case {
        const char *name;
        void (*plant)(const fs::path &tmp, const fs::path &victim, const fs::path &absent);
    } cases[] = {
        {"link to a file", [](const fs::path &t, const fs::path &v, const fs::path &) { fs::create_symlink(v, t); }},
        {"dangling link", [](const fs::path &t, const fs::path &, const fs::path &a) { fs::create_symlink(a, t); }},
        {"stale file", [](const fs::path &t, const fs::path &, const fs::path &) { put(t, "stale"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto &e : fs::directory_iterator(dir)) fs::remove(e.path());
        put(victim, "keep me");
        put(dest, "old");
        c.plant(tmp, victim, absent);
        ASSERT_EQ(platform_replace_file(dest, "new card", 8), PlatformReplaceStatus::ok);
        EXPECT_EQ(get(dest), "new card");
        EXPECT_FALSE(fs::is_symlink(dest));
        EXPECT_EQ(get(victim), "keep me");
        EXPECT_FALSE(fs::exists(absent));
        EXPECT_TRUE(fs::is_symlink(tmp) || get(tmp) == "stale") << "the planted entry stays as it was";
        EXPECT_EQ(entries().size(), 3u) << "no temporary of this write left behind";
    }
}

// Writers of one destination on several threads each use a temporary of
// their own: the destination ends as one whole copy and nothing is left.
TEST_F(PlatformReplace, ConcurrentWritersOfOneDestination) {
    const fs::path dest = dir / "slot1.state";
    std::vector<std::string> copies;
    for (char c = 'a'; c < 'a' + 6; c++) copies.push_back(std::string(200000, c));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (const std::string &copy : copies)
        writers.emplace_back([&, data = &copy] {
            for (int i = 0; i < 5; i++)
                if (platform_replace_file(dest, data->data(), data->size()) != PlatformReplaceStatus::ok)
                    failures++;
        });
    for (std::thread &t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string final_copy = get(dest);
    EXPECT_NE(std::find(copies.begin(), copies.end(), final_copy), copies.end()) << "a torn copy";
    EXPECT_EQ(entries(), std::vector<std::string>{"slot1.state"});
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
