// Pack folders that would hang or swamp a careless walk: FIFOs named like
// images, symbolic-link loops and 100,000 other files. Made in memory
// (/dev/shm) where it exists; these tests take a second or two, so they run
// in the normal build only (label "walk"), not again under the sanitizers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace/numeric_pack.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

struct Scan {
    NumericPack *pack = nullptr;
    int result = 0;
    char error[256] = {};
    explicit Scan(const fs::path &root) { result = hdtex_scan_pack_root(root.c_str(), &pack, error, sizeof error); }
    ~Scan() { hdtex_pack_free(pack); }
};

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
    make_files(root, 100000);
    Scan s(root);
    ASSERT_EQ(s.result, 1) << s.error;
    EXPECT_EQ(s.pack->image_files, 1u);
}

} // namespace
