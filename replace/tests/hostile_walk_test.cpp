// Pack folders that would hang or swamp a careless walk: FIFOs named like
// images, symbolic-link loops and 100,000 other files. Made in memory
// (/dev/shm) where it exists; these tests take a second or two, so they run
// in the normal build only (label "walk"), not again under the sanitizers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace/hashed_match.h"
#include "replace/hashed_walk.h"
#include "replace/numeric_pack.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using Scan = replace_test::NumericScan;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

void make_files(const fs::path &dir, int count) {
    const int d = open(dir.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(d, 0);
    char name[16];
    for (int i = 0; i < count; i++) {
        std::snprintf(name, sizeof name, "f%d", i);
        const int fd = openat(d, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    close(d);
}

// FIFOs, link loops and 100,000 other files in the root: the scan neither
// opens a FIFO nor follows the loop, and ends quickly.
TEST(HostileWalk, NumericFoldersAreWalkedWithoutHanging) {
    // Many files are made fastest in memory.
    TempDir t(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const fs::path root = t.path / "pack";
    write_file(root / "1-0.png", png_bytes(1, 1));
    ASSERT_EQ(mkfifo((root / "2-0.png").c_str(), 0600), 0);
    fs::create_directory_symlink(root, root / "loop-texture-replacements");
    fs::create_symlink(root / "self.png", root / "self.png");
    fs::create_directory(root / "3-0.png");
    make_files(root, 100000);
    testing::internal::CaptureStderr();
    Scan s(root);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(s.result, 1) << s.error;
    EXPECT_EQ(s.pack->image_files, 1u);
    // Each image left out is named once, with what it is.
    EXPECT_NE(log.find("quorvanix: texture pack: " + (root / "2-0.png").string() +
                       " ignored: is a pipe (FIFO), not a regular file\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("quorvanix: texture pack: " + (root / "3-0.png").string() +
                       " ignored: is a directory, not a file\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("more replacement images"), std::string::npos) << log;
}

} // namespace

namespace {

struct Walk {
    HashedPack *pack = nullptr;
    bool ok = false;
    char error[256] = {};
    explicit Walk(const fs::path &root) { ok = hdtex_walk_replacements(root.c_str(), &pack, error, sizeof error); }
    ~Walk() { hdtex_hashed_destroy(pack); }
};

const char *kName = "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.png";

// A hashed pack's replacements folder with FIFOs named like images, a link
// loop, a 4 GiB sparse "image" and 100,000 other files: the walk collects
// names without opening anything, follows no link into a loop, and ends.
TEST(HostileWalk, HashedPackFoldersAreWalkedWithinTheLimits) {
    TempDir t(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const fs::path rep = t.path / "pack" / "replacements";
    write_file(rep / kName, png_bytes(16, 16));
    ASSERT_EQ(mkfifo((rep / "texupload-C16-0000000000000001-16x16-0-0-16x16.png").c_str(), 0600), 0);
    fs::create_directory_symlink(rep, rep / "loop");
    {
        const fs::path big = rep / "texupload-C16-0000000000000002-16x16-0-0-16x16.png";
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
        close(fd);
    }
    const fs::path folder = rep / "texupload-C16-0000000000000003-16x16-0-0-16x16.png";
    fs::create_directory(folder);
    make_files(rep, 100000);
    testing::internal::CaptureStderr();
    Walk w(t.path / "pack");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_NE(log.find("quorvanix: texture pack: " +
                       (rep / "texupload-C16-0000000000000001-16x16-0-0-16x16.png").string() +
                       " ignored: is a pipe (FIFO), not a regular file\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("quorvanix: texture pack: " + folder.string() + " ignored: is a directory, not a file\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(w.pack->warning_count, 2u) << w.pack->warnings;
    // The sparse file is a regular file and gets an entry; its image is
    // refused when decoded (above the 64 MiB encoded limit), never read whole.
    ASSERT_EQ(w.pack->entries.size(), 2u) << w.pack->warnings;
    // Entries are in sorted path order: the sparse file's name sorts first.
    ASSERT_NE(w.pack->entries[0].path.find("0000000000000002"), std::string::npos);
    EXPECT_EQ(hdtex_hashed_request_image(w.pack, 1), 0);
    HdTexImageView v;
    int got = 0;
    for (int i = 0; i < 2000 && (got = hdtex_hashed_get_image(w.pack, 1, &v)) == 0; i++)
        usleep(1000);
    EXPECT_EQ(got, -1) << "the 4 GiB file ends failed";
}

// A folder of many pipes named like images prints a few names and a count,
// not one line each.
TEST(HostileWalk, ManyImagesLeftOutPrintAFewAndACount) {
    TempDir t;
    const fs::path rep = t.path / "pack" / "replacements";
    write_file(rep / kName, png_bytes(16, 16));
    for (int i = 0; i < 40; i++) {
        char name[96];
        std::snprintf(name, sizeof name, "texupload-C16-%016X-16x16-0-0-16x16.png", 0x100 + i);
        ASSERT_EQ(mkfifo((rep / name).c_str(), 0600), 0);
    }
    testing::internal::CaptureStderr();
    Walk w(t.path / "pack");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.pack->entries.size(), 1u);
    size_t lines = 0;
    for (size_t at = log.find(" ignored: is a pipe"); at != std::string::npos; at = log.find(" ignored: is a pipe", at + 1))
        lines++;
    EXPECT_EQ(lines, 5u) << log;
    EXPECT_NE(log.find("quorvanix: texture pack: ... and 35 more replacement images ignored\n"), std::string::npos)
        << log;
}

TEST(HostileWalk, NestingBeyondSixteenLevelsIsNotVisited) {
    TempDir t;
    fs::path deep = t.path / "pack" / "replacements";
    for (int i = 0; i < 17; i++)
        deep /= "d";
    write_file(deep / kName, png_bytes(16, 16));
    Walk w(t.path / "pack");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.pack->entries.empty());
    EXPECT_NE(w.pack->warnings.find("replacement nesting exceeds 16 levels"), std::string::npos);
}

} // namespace
