#include "platform/process.h"

#include "platform/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

const std::string kChild = QV_PLATFORM_TEST_CHILD;

std::vector<std::string> split_nul(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, s.size()) << "output not NUL-terminated";
    return parts;
}

TEST(PlatformProcess, ArgumentsArriveVerbatim) {
    const std::vector<std::string> tricky = {
        "two words",
        "\"double\" and 'single' quotes",
        "a;b; rm -rf /nonexistent",
        "$(echo expanded) `echo back` $HOME",
        "back\\slash \\\" end\\",
        "*.cue ?x [ab]",
        "",
        "line\nbreak\ttab",
        "| > < & && ||",
        "ünïcødé ✓",
    };
    std::vector<std::string> argv = {kChild, "args"};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run(argv, res)) << res.error;
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(split_nul(res.out), tricky);
    EXPECT_TRUE(res.err.empty());
}

TEST(PlatformProcess, ExitStatusAndSeparateStreams) {
    for (int code : {0, 1, 7, 255}) {
        PlatformProcessResult res;
        ASSERT_TRUE(platform_process_run({kChild, "exit", std::to_string(code)}, res));
        EXPECT_TRUE(res.started);
        EXPECT_EQ(res.exit_code, code);
        EXPECT_EQ(res.term_signal, 0);
        EXPECT_EQ(res.out, "out");
        EXPECT_EQ(res.err, "err");
    }
}

TEST(PlatformProcess, KilledBySignalReportsIt) {
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({kChild, "raise"}, res));
    EXPECT_EQ(res.exit_code, -1);
    EXPECT_EQ(res.term_signal, SIGTERM);
}

TEST(PlatformProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // Far more than a pipe holds, on both streams at once.
    const long n = 3 * 1024 * 1024;
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({kChild, "flood", std::to_string(n)}, res));
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(long(res.out.size()), n);
    EXPECT_EQ(long(res.err.size()), n);
}

TEST(PlatformProcess, MissingProgramIsAnErrorNotAStart) {
    PlatformProcessResult res;
    EXPECT_FALSE(platform_process_run({"/nonexistent/quorvanix-no-such-tool"}, res));
    EXPECT_FALSE(res.started);
    EXPECT_NE(res.error.find("quorvanix-no-such-tool"), std::string::npos);
    EXPECT_FALSE(platform_process_run({"quorvanix-no-such-tool-in-path"}, res));
    EXPECT_FALSE(platform_process_run({}, res));
}

TEST(PlatformProcess, ChildGetsOwnGroupDefaultSignalsAndEmptyStdin) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    PlatformProcessResult sig;
    bool ok = platform_process_run({kChild, "sigpipe"}, sig);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(sig.out, "default");

    PlatformProcessResult grp;
    ASSERT_TRUE(platform_process_run({kChild, "group"}, grp));
    long pid = 0, pgid = 0;
    std::istringstream(grp.out) >> pid >> pgid;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(pid, pgid);
    EXPECT_NE(pgid, long(getpgid(0)));

    PlatformProcessResult in;
    ASSERT_TRUE(platform_process_run({kChild, "stdin"}, in));
    EXPECT_EQ(in.out, "0");
}

TEST(PlatformProcess, WorkingFolderOption) {
    PlatformProcessOptions opt;
    opt.cwd = "/tmp";
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({kChild, "cwd"}, res, opt));
    EXPECT_EQ(res.out, "/tmp");
}

// A child bound to its parent's life is started as every other child is:
// its arguments, streams, exit status, own group, default signals, empty
// stdin and working folder; a program that cannot run is an error.
TEST(PlatformProcess, ABoundChildStartsLikeAnyOther) {
    PlatformProcessOptions opt;
    opt.die_with_parent = true;
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({kChild, "args", "two words", "$HOME", ""}, res, opt)) << res.error;
    EXPECT_EQ(split_nul(res.out), (std::vector<std::string>{"two words", "$HOME", ""}));
    ASSERT_TRUE(platform_process_run({kChild, "exit", "7"}, res, opt));
    EXPECT_EQ(res.exit_code, 7);
    EXPECT_EQ(res.out, "out");
    EXPECT_EQ(res.err, "err");
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    const bool ok = platform_process_run({kChild, "sigpipe"}, res, opt);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(res.out, "default");
    ASSERT_TRUE(platform_process_run({kChild, "group"}, res, opt));
    long pid = 0, pgid = 0;
    std::istringstream(res.out) >> pid >> pgid;
    EXPECT_EQ(pid, pgid);
    EXPECT_NE(pgid, long(getpgid(0)));
    ASSERT_TRUE(platform_process_run({kChild, "stdin"}, res, opt));
    EXPECT_EQ(res.out, "0");
    opt.cwd = "/tmp";
    ASSERT_TRUE(platform_process_run({kChild, "cwd"}, res, opt));
    EXPECT_EQ(res.out, "/tmp");
    EXPECT_FALSE(platform_process_run({"/nonexistent/quorvanix-no-such-tool"}, res, opt));
    EXPECT_FALSE(res.started);
    EXPECT_NE(res.error.find("No such file or directory"), std::string::npos) << res.error;
}

bool process_gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return true;
    char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

TEST(PlatformProcess, TimeoutKillsTheWholeGroup) {
    PlatformProcess proc;
    std::string error;
    ASSERT_TRUE(platform_process_start({kChild, "orphan"}, proc, &error)) << error;
    // Wait for the grandchild to exist (start-up may be slow on a loaded
    // machine), then give the group a short time limit.
    std::string line;
    char c;
    while (read(proc.out_fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    long grandchild = std::atol(line.c_str());
    PlatformProcessResult res;
    platform_process_finish(proc, res, 200);
    EXPECT_TRUE(res.timed_out);
    EXPECT_EQ(res.term_signal, SIGKILL);
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = process_gone(grandchild);
        if (!gone)
            platform_sleep_ns(10000000);
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " outlived its group";
}

TEST(PlatformProcess, KillAllEndsRunningChildren) {
    PlatformProcess proc;
    std::string error;
    ASSERT_TRUE(platform_process_start({kChild, "orphan"}, proc, &error)) << error;
    platform_process_kill_all();
    PlatformProcessResult res;
    platform_process_finish(proc, res);
    EXPECT_EQ(res.term_signal, SIGKILL);
    EXPECT_EQ(proc.pid, -1);
}

TEST(PlatformProcess, ExecReplacesTheProcess) {
    std::string error;
    EXPECT_FALSE(platform_exec("/nonexistent/quorvanix", {"quorvanix"}, &error));
    EXPECT_NE(error.find("/nonexistent/quorvanix"), std::string::npos);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform_exec(kChild, {kChild, "exit", "42"}, nullptr);
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

} // namespace

namespace {

// Variables given to one child reach that child, replace an inherited one
// of the same name, and never appear in the caller's own environment.
TEST(PlatformProcess, EnvironmentEntriesReachTheChildOnly) {
    ::setenv("QV_PROCESS_TEST_INHERITED", "parent", 1);
    PlatformProcessOptions opt;
    opt.env = {"QV_PROCESS_TEST_ADDED=child value", "QV_PROCESS_TEST_INHERITED=replaced"};
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({"/usr/bin/printenv", "QV_PROCESS_TEST_ADDED", "QV_PROCESS_TEST_INHERITED"}, res,
                                     opt))
        << res.error;
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, "child value\nreplaced\n");
    EXPECT_EQ(std::getenv("QV_PROCESS_TEST_ADDED"), nullptr);
    EXPECT_STREQ(std::getenv("QV_PROCESS_TEST_INHERITED"), "parent");
    // Without entries the child inherits the caller's environment as it is.
    PlatformProcessResult plain;
    ASSERT_TRUE(platform_process_run({"/usr/bin/printenv", "QV_PROCESS_TEST_INHERITED"}, plain));
    EXPECT_EQ(plain.out, "parent\n");
    ::unsetenv("QV_PROCESS_TEST_INHERITED");
}

}  // namespace
