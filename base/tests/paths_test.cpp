/*
 * Checks how the program finds its own folder, searches for files and tools from there, and reads
 * and writes small files. Each test works in a fresh temporary folder that TearDown removes.
 * Functions that take the executable's folder as an argument are given made-up installations
 * inside it. Failed writes are checked for three things: the message, the old content still in
 * place, and no temporary file left behind, which entry_count shows.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class HostPaths : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qv_paths_XXXXXX";
        // mkdtemp creates the folder and fills in the name in place, so the template must be a
        // writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    static void put(const fs::path &p, const std::string &bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // fails in that case too.
    static std::string get(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts direct entries only, folders included, without going down into them.
    size_t entry_count(const fs::path &d) const {
        return size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
};

TEST_F(HostPaths, ExecutableFolderFallbackChain) {
    const fs::path cwd = fs::current_path();
    // The sources are tried in order: module path, AppImage path, argv[0], then ".". An empty
    // string is passed over like a null one. Relative paths are taken from the working directory,
    // so "rel/Q.AppImage" gives cwd/rel.
    struct Case {
        bool have_module;
        const char *module;
        const char *appimage;
        const char *argv0;
        fs::path expect;
    } cases[] = {
        {true, "/opt/qv/quorvanix", "/home/u/Q.AppImage", "x/y", "/opt/qv"},
        {false, "", "rel/Q.AppImage", "/bin/ignored", cwd / "rel"},
        {false, "", "/home/u/Q.AppImage", nullptr, "/home/u"},
        {false, "", "", "/usr/games/quorvanix", "/usr/games"},
        {false, "", nullptr, "build/bin/quorvanix", cwd / "build/bin"},
        {false, "", nullptr, "", "."},
        {false, "", nullptr, nullptr, "."},
    };
    for (const Case &c : cases) {
        HostExeFacts f;
        f.have_module = c.have_module;
        f.module = c.module;
        f.appimage = c.appimage;
        f.argv0 = c.argv0;
        EXPECT_EQ(host_exe_dir_from(f), c.expect) << c.module << " | " << (c.argv0 ? c.argv0 : "-");
    }
    // The real answer is this test program's folder.
    fs::path real = host_exe_relative_path(nullptr);
    // Holds only while the test program is itself named base_tests.
    EXPECT_TRUE(fs::exists(real / "base_tests"));
}

TEST_F(HostPaths, AtomicWriteReplacesAndReportsEachFailure) {
    const fs::path dest = dir / "receipt.json";
    std::string err;
    put(dest, "old");
    ASSERT_TRUE(host_atomic_write(dest, "new\n", 4, &err));
    EXPECT_EQ(get(dest), "new\n");

    // A path ending in a slash has an empty filename, so it is refused before anything is created.
    EXPECT_FALSE(host_atomic_write(dir / "sub/", "x", 1, &err));
    EXPECT_EQ(err, "destination has no filename");
    // Each failure names the step that failed and the system's reason.
    EXPECT_FALSE(host_atomic_write(dir / "missing" / "f", "x", 1, &err));
    EXPECT_EQ(err, "temporary write failed (create: No such file or directory)");
    // A folder at the destination lets the temporary be written and makes only the final rename
    // fail, which tests the clean-up after that step.
    fs::create_directories(dir / "taken" / "child");
    EXPECT_FALSE(host_atomic_write(dir / "taken", "x", 1, &err));
    EXPECT_EQ(err, "atomic replace failed (rename: Is a directory)");
    EXPECT_FALSE(host_atomic_write(dir / "sub/", "x", 1)); // no error string wanted
    EXPECT_EQ(get(dest), "new\n");
    EXPECT_EQ(entry_count(dir), 2u); // receipt.json and taken, no temporaries
}

TEST_F(HostPaths, AtomicWriteFullDiskKeepsOldCopy) {
    const fs::path dest = dir / "card1.mcd";
    const std::string old_card(128 * 1024, 'c');
    // Written before the limit below is set, since its 128 KiB would not pass it.
    put(dest, old_card);
    struct sigaction ign = {}, old_action = {};
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // write() fail with "File too large", which stands in for a full disk.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old_action);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string err;
    const std::string new_card(128 * 1024, 'n');
    bool ok = host_atomic_write(dest, new_card.data(), new_card.size(), &err);
    // Limit and signal action are put back before the checks, so a failed check cannot leave them
    // in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "temporary write failed (write: File too large)");
    EXPECT_EQ(get(dest), old_card);
    // Only the card itself remains: the partly written temporary is gone.
    EXPECT_EQ(entry_count(dir), 1u);
}

TEST_F(HostPaths, AncestorSearchAndInstallationLookup) {
    const fs::path exe_dir = dir / "a" / "b" / "bin";
    fs::create_directories(exe_dir);
    put(dir / "game.toml", "x");
    put(exe_dir / "beside.txt", "x");
    put(dir / "a" / "bios" / "openbios.bin", "x");

    // The search starts in the given folder and goes up through b and a to dir. It returns the
    // folder that holds the name, not the file; a start path that is itself a file also works.
    EXPECT_EQ(host_find_ancestor_with(exe_dir, "game.toml"), dir);
    EXPECT_EQ(host_find_ancestor_with(exe_dir / "beside.txt", "beside.txt"), exe_dir);
    EXPECT_EQ(host_find_ancestor_with(exe_dir, "bios/openbios.bin"), dir / "a");
    // The search can go on above the test's folder, so the name has to be one that exists nowhere
    // on the way up.
    EXPECT_TRUE(host_find_ancestor_with(exe_dir, "no-such-file-anywhere.qv").empty());

    EXPECT_EQ(host_resolve_path_in("beside.txt", exe_dir), exe_dir / "beside.txt");
    // Uses the same upward search but returns the file's own path.
    EXPECT_EQ(host_resolve_path_in("game.toml", exe_dir), dir / "game.toml");
    EXPECT_TRUE(host_resolve_path_in("nowhere.toml", exe_dir).empty());
    // An absolute path is used as it stands if it exists, whatever folder is given; a missing one
    // gives an empty path.
    EXPECT_EQ(host_resolve_path_in((dir / "game.toml").c_str(), "/"), dir / "game.toml");
    EXPECT_TRUE(host_resolve_path_in((dir / "gone.toml").c_str(), exe_dir).empty());
    EXPECT_TRUE(host_resolve_path_in("", exe_dir).empty());
    EXPECT_TRUE(host_resolve_path_in(nullptr, exe_dir).empty());
}

TEST_F(HostPaths, OneLineFilesRoundTrip) {
    const fs::path exe_dir = dir / "install";
    fs::create_directories(exe_dir / "discs");
    EXPECT_TRUE(host_read_cfg_line_in(exe_dir, "disc.cfg").empty());

    // Inside the installation: stored relative, read back absolute.
    host_write_cfg_line_in(exe_dir, "disc.cfg", exe_dir / "discs" / "game.cue");
    // Storing the path relative to the folder lets the whole installation be moved without
    // breaking the line.
    EXPECT_EQ(get(exe_dir / "disc.cfg"), "discs/game.cue\n");
    EXPECT_EQ(host_read_cfg_line_in(exe_dir, "disc.cfg"), exe_dir / "discs" / "game.cue");

    // Outside: stored as given.
    host_write_cfg_line_in(exe_dir, "bios.cfg", "/srv/bios/scph.bin");
    EXPECT_EQ(get(exe_dir / "bios.cfg"), "/srv/bios/scph.bin\n");
    EXPECT_EQ(host_read_cfg_line_in(exe_dir, "bios.cfg"), fs::path("/srv/bios/scph.bin"));

    // A line written elsewhere with CR LF, trailing spaces kept, rest ignored.
    put(exe_dir / "disc.cfg", "discs/my game.cue  \r\nsecond line\n");
    // Only the line ending is removed, because spaces may belong to a file name.
    EXPECT_EQ(host_read_cfg_line_in(exe_dir, "disc.cfg"), exe_dir / "discs" / "my game.cue  ");
    put(exe_dir / "disc.cfg", "\r\n");
    EXPECT_TRUE(host_read_cfg_line_in(exe_dir, "disc.cfg").empty());
    // A sibling folder whose name starts like the installation is outside it.
    host_write_cfg_line_in(exe_dir, "disc.cfg", dir / "install2" / "x.cue");
    // Comparing the paths as plain text would take install2 for a part of install and store a
    // wrong relative path.
    EXPECT_EQ(get(exe_dir / "disc.cfg"), (dir / "install2" / "x.cue").string() + "\n");
}

// One-line files that cannot be used: each is named once on stderr with
// what it is, and read as missing; nothing waits on a pipe or reads a
// device without end. A write that fails names the file, the step and the
// system's reason, and leaves the old line.
TEST_F(HostPaths, OneLineFilesThatCannotBeUsedAreNamedAndSkipped) {
    const fs::path exe_dir = dir / "install";
    fs::create_directories(exe_dir);
    // Each make function puts one kind of unusable file at the given path. "huge" passes the limit
    // for the whole file, while "long line" with its 5001 bytes stays below it and fails only on
    // the limit for the first line.
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        const char *said;
    } cases[] = {
        {"fifo", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a pipe (FIFO)"},
        {"zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
        {"folder", [](const fs::path &p) { fs::create_directories(p); }, "is a directory"},
        {"binary", [](const fs::path &p) { put(p, std::string("a\0b\n", 4)); }, "holds binary data"},
        {"huge", [](const fs::path &p) { put(p, std::string(70000, 'a')); }, "larger than 65536 bytes"},
        {"long line", [](const fs::path &p) { put(p, std::string(5000, 'a') + "\n"); },
         "its first line is longer than 4095 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".cfg";
        c.make(exe_dir / file);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(host_read_cfg_line_in(exe_dir, file.c_str()).empty());
        EXPECT_TRUE(host_read_cfg_line_in(exe_dir, file.c_str()).empty());
        // Two reads were made and the whole captured text is compared, so a second message would
        // fail the test.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvanix: " + file + " ignored: " + c.said + "\n")
            << "named once";
    }
    // A name taken by a folder: the write is refused with its step and
    // reason, and no temporary is left.
    fs::create_directories(exe_dir / "disc.cfg" / "inside");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host_write_cfg_line_in(exe_dir, "disc.cfg", exe_dir / "game.cue"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvanix: disc.cfg not saved: atomic replace failed (rename: Is a directory)\n");
    // The folder that blocked the write must keep its content.
    EXPECT_TRUE(fs::is_directory(exe_dir / "disc.cfg" / "inside"));
    // A read-only folder (where the user's rights apply): the old line stays.
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    put(locked / "bios.cfg", "old.bin\n");
    // Read and execute rights still let the folder be listed and entered, but nothing can be
    // created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write despite the mode bits; the failure checks below are then skipped.
    const bool rights_apply = access(locked.c_str(), W_OK) != 0;
    testing::internal::CaptureStderr();
    const bool saved = host_write_cfg_line_in(locked, "bios.cfg", locked / "new.bin");
    const std::string err = testing::internal::GetCapturedStderr();
    // Given back before the checks, because TearDown cannot empty the folder without write
    // permission.
    fs::permissions(locked, fs::perms::owner_all);
    if (rights_apply) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(err, "quorvanix: bios.cfg not saved: temporary write failed (create: Permission denied)\n");
        EXPECT_EQ(get(locked / "bios.cfg"), "old.bin\n");
        EXPECT_EQ(entry_count(locked), 1u);
    }
}

TEST_F(HostPaths, CaseInsensitiveLookupInAFolder) {
    put(dir / "bios" / "OpenBIOS.BIN", "x");
    put(dir / "bios" / "other.bin", "x");
    EXPECT_EQ(host_find_nocase(dir / "bios", "openbios.bin"), dir / "bios" / "OpenBIOS.BIN");
    EXPECT_EQ(host_find_nocase(dir / "bios", "OTHER.bin"), dir / "bios" / "other.bin");
    // The whole name has to match; a prefix is not enough.
    EXPECT_TRUE(host_find_nocase(dir / "bios", "openbios.bi").empty());
    EXPECT_TRUE(host_find_nocase(dir / "missing", "openbios.bin").empty());
    EXPECT_TRUE(host_find_nocase(dir / "bios", "").empty());
    // An exact match wins over a case-folded one.
    put(dir / "bios" / "openbios.bin", "y");
    // Both spellings now exist, so taking the first case-blind match would make the answer depend
    // on the folder's listing order.
    EXPECT_EQ(host_find_nocase(dir / "bios", "openbios.bin"), dir / "bios" / "openbios.bin");
}

TEST_F(HostPaths, ToolsBesideTheExecutableComeFirst) {
    const fs::path exe_dir = dir / "bin";
    put(exe_dir / "tcc", "#!/bin/true\n");
    put(exe_dir / "python3", "not executable");
    fs::permissions(exe_dir / "tcc", fs::perms::owner_all);
    fs::permissions(exe_dir / "python3", fs::perms::owner_read | fs::perms::owner_write);
    // The last argument is the fallback, used only when the folder has no executable of that name.
    EXPECT_EQ(host_find_tool_in(exe_dir, "tcc", "/bin/sh"), exe_dir / "tcc");
    // No execute bit at all: not even root may run it.
    EXPECT_EQ(host_find_tool_in(exe_dir, "python3", "/bin/sh"), fs::path("/bin/sh"));
    EXPECT_EQ(host_find_tool_in(exe_dir, "gcc", "/bin/sh"), fs::path("/bin/sh"));
    // The fallback has to exist as well; otherwise the result is empty, as it is with no fallback.
    EXPECT_TRUE(host_find_tool_in(exe_dir, "gcc", "/nonexistent/gcc").empty());
    EXPECT_TRUE(host_find_tool_in(exe_dir, "gcc", nullptr).empty());
}

TEST_F(HostPaths, StreamReadAt) {
    std::istringstream in(std::string("0123456789"));
    char buf[8] = {};
    EXPECT_TRUE(host_stream_read_at(in, 3, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Bytes 8 to 11 are asked for but the data ends at 9. The failed read leaves the stream in an
    // error state, which the next call has to clear before it can seek.
    EXPECT_FALSE(host_stream_read_at(in, 8, buf, 4)); // runs past the end
    EXPECT_TRUE(host_stream_read_at(in, 0, buf, 2));  // error state cleared first
    EXPECT_EQ(std::string(buf, 2), "01");
    EXPECT_FALSE(host_stream_read_at(in, 100, buf, 1));
    // The largest 64-bit offset would turn into -1 as a signed stream position; it has to be
    // refused.
    EXPECT_FALSE(host_stream_read_at(in, ~uint64_t(0), buf, 1));
}

} // namespace
