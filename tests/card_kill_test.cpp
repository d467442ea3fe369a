// A save written by the guest survives kill -9 of the process in the middle
// of the write: the executable runs the card file-system program (which
// formats card 1 and writes files, every frame a whole-card replace), is
// killed while a card write is under way, and the card file is still a
// whole, readable card that mounts again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/program_run.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

std::vector<uint8_t> bytes_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

fs::path disc_named(const std::string &name) {
    for (const fs::path &d : program_discs())
        if (d.stem() == name) return d;
    return {};
}

// A whole card: 128 KiB, the header, and directory frames whose checksums hold.
::testing::AssertionResult whole_card(const std::vector<uint8_t> &b) {
    if (b.size() != 131072) return ::testing::AssertionFailure() << "size " << b.size();
    if (b[0] != 'M' || b[1] != 'C') return ::testing::AssertionFailure() << "no header";
    for (int f = 0; f < 16; ++f) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= b[f * 128 + i];
        if (x != b[f * 128 + 127]) return ::testing::AssertionFailure() << "frame " << f << " checksum";
    }
    return ::testing::AssertionSuccess();
}

pid_t spawn(const fs::path &exe, const std::vector<std::string> &args, const fs::path &cwd) {
    std::vector<std::string> all{exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

TEST(CardKill, SaveSurvivesKillDuringTheWrite) {
    fs::path disc = disc_named("card_files");
    if (disc.empty()) GTEST_SKIP() << "guest content not built";
    ProgramInstall install(true);
    fs::path card = install.dir / "card1.mcd";
    // A first run to its end leaves a card holding the program's files.
    ProgramRun first = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir, {}, 120000);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    ASSERT_TRUE(whole_card(bytes_of(card)));
    // Three kills at different writes: the first seen temporary file, the
    // fifth, the twentieth.
    for (int target : {1, 5, 20}) {
        // The folder's file creations, queued by the kernel, so a loaded
        // machine that looks late still counts every temporary card file.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, install.dir.c_str(), IN_CREATE), 0);
        pid_t pid = spawn(install.exe, {"--headless", "--disc", disc.string()}, install.dir);
        ASSERT_GT(pid, 0);
        const std::string tmp = "card1.mcd." + std::to_string(pid) + ".tmp";
        int seen = 0;
        bool killed = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        alignas(inotify_event) char events[4096];
        while (!killed && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; n > 0 && at < n && !killed;) {
                const auto *e = reinterpret_cast<const inotify_event *>(events + at);
                if (e->len && tmp == e->name && ++seen == target) {
                    kill(pid, SIGKILL);  // a card write is under way (or just done)
                    killed = true;
                }
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (killed) break;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            if (n <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(watch);
        if (pid > 0) {
            if (!killed) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(killed) << "no card write seen (writes seen: " << seen << ")";
        EXPECT_TRUE(whole_card(bytes_of(card))) << "after the kill at write " << target;
    }
    // The card still mounts: a run to the end passes and leaves a whole card.
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir, {}, 120000);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("memory card 1"), std::string::npos) << r.err;
    EXPECT_TRUE(whole_card(bytes_of(card)));
}

}  // namespace
