/*
 * Checks the reader that accepts regular files only. Each test builds its files in a folder of its
 * own, then reads them whole, through an opened descriptor, or at an offset. Refusals are checked
 * three ways: the false result, the kind of problem, and an error text that starts with the path.
 */
#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct FileReadTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; remove_all clears
        // what an earlier process with the same id may have left.
        dir = fs::temp_directory_path() / ("qv_file_read_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A blocking open() of a FIFO would hang the test for ever: the
        // alarm ends it with a signal instead.
        ::alarm(20);
    }
    // The alarm is cancelled first, or it could end a later test in the same process.
    void TearDown() override {
        ::alarm(0);
        fs::remove_all(dir);
    }
    fs::path write(const std::string &name, const std::string &bytes) {
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
};

TEST_F(FileReadTest, ReadsRegularFileWithinLimit) {
    // The explicit length 7 keeps the zero byte and what follows it; without it the string would
    // end at "abc".
    fs::path p = write("a.txt", std::string("abc\0def", 7));
    std::string data, error;
    // Starts at a wrong value so that none below proves the call set it.
    HostFileProblem problem = HostFileProblem::unreadable;
    ASSERT_TRUE(host_read_regular_file(p, 100, &data, &problem, &error));
    EXPECT_EQ(data, std::string("abc\0def", 7));
    EXPECT_EQ(problem, HostFileProblem::none);
}

TEST_F(FileReadTest, RefusesEachKindOfBadPath) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = (dir / "sock").string();
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    // bind() is what creates the socket file, and the path has to fit sun_path with its
    // terminator.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // One byte over the limit of 100 used below.
    write("big.bin", std::string(101, 'x'));

    struct Case {
        fs::path path;
        HostFileProblem problem;
        const char *words;
    } cases[] = {
        {dir / "fifo", HostFileProblem::not_regular, "pipe"},
        {dir / "folder", HostFileProblem::not_regular, "directory"},
        {dir / "sock", HostFileProblem::not_regular, "socket"},
        {"/dev/null", HostFileProblem::not_regular, "device"},
        {dir / "none", HostFileProblem::missing, "No such file"},
        {dir / std::string(300, 'n'), HostFileProblem::unreadable, "too long"},
        {dir / "big.bin", HostFileProblem::too_large, "larger than 100 bytes"},
    };
    for (const Case &c : cases) {
        // Old content must be cleared on failure, so a caller cannot take it for the file's bytes.
        std::string data = "stale", error;
        HostFileProblem problem = HostFileProblem::none;
        EXPECT_FALSE(host_read_regular_file(c.path, 100, &data, &problem, &error)) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_EQ(error.rfind(c.path.string(), 0), 0u) << error;
        EXPECT_TRUE(data.empty());
    }
    ::close(s);
}

TEST_F(FileReadTest, OpenedDescriptorReadsNormally) {
    fs::path p = write("b.bin", "hello");
    int fd = host_open_regular_file(p);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    ::close(fd);
}

// Reads at an offset come back whole, and a read that would run past the
// end of the file is refused rather than handed back short.
TEST_F(FileReadTest, ReadAtGivesExactlyTheBytesAskedForOrFails) {
    fs::path p = write("c.bin", "0123456789");
    int fd = host_open_regular_file(p);
    ASSERT_GE(fd, 0);
    // The file holds offsets 0 to 9. Three bytes from 8 would need offset 10 and fail, while a
    // read of zero bytes succeeds.
    struct Case {
        uint64_t off;
        size_t len;
        bool ok;
        const char *want;
    } cases[] = {
        {0, 10, true, "0123456789"}, {3, 4, true, "3456"}, {9, 1, true, "9"},
        {8, 3, false, ""},           {10, 1, false, ""},  {4, 0, true, ""},
    };
    for (const Case &c : cases) {
        char buf[16] = {};
        EXPECT_EQ(host_read_at(fd, buf, c.len, c.off), c.ok) << c.off << "+" << c.len;
        if (c.ok) {
            EXPECT_EQ(std::string(buf, c.len), c.want);
        }
    }
    EXPECT_FALSE(host_read_at(-1, nullptr, 1, 0));
    ::close(fd);
}

}  // namespace
