// The live autocompile's child process: argument vectors from configured
// text, the protocol lines, failures with back-off, a hanging command killed
// by its time limit or at stop, and publication of a library into the cache.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crc32.h"
#include "core/tests/exec_fixture.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"

namespace fs = std::filesystem;

namespace {

TEST(OverlayCommandText, SplitIntoArguments) {
    struct {
        const char *text;
        std::vector<std::string> argv;
    } cases[] = {
        {"gcc -O1", {"gcc", "-O1"}},
        {"  \"/opt/my tools/cc\"  --out 'a b'  ", {"/opt/my tools/cc", "--out", "a b"}},
        {"a\\ b c", {"a b", "c"}},
        {"x \"q\\\"uote\"", {"x", "q\"uote"}},
        {"prog ;rm -rf / $(id) `id` $HOME *", {"prog", ";rm", "-rf", "/", "$(id)", "`id`", "$HOME", "*"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv;
        std::string why;
        EXPECT_TRUE(ovl_split_command(c.text, &argv, &why)) << c.text << ": " << why;
        EXPECT_EQ(argv, c.argv) << c.text;
    }
    // Failing input gets fresh outputs. An open quote must be named in the reason, and a command
    // of blanks alone fails too because it leaves no program to start.
    std::vector<std::string> argv;
    std::string why;
    EXPECT_FALSE(ovl_split_command("prog \"open", &argv, &why));
    EXPECT_EQ(why, "unterminated quote");
    EXPECT_FALSE(ovl_split_command("   ", &argv, &why));
}

TEST(OverlayStatus, JsonEscape) {
    char out[64];
    const char text[] = "a\"b\tc\xE9\r\n";
    // The length passed leaves out the literal's terminating NUL, which would otherwise be escaped
    // as a further character.
    size_t n = ovl_json_escape(out, sizeof out, text, sizeof text - 1);
    EXPECT_STREQ(out, "a\\\"b\\tc\\u00e9\\n");
    EXPECT_EQ(n, std::strlen(out));
}

class OverlayAutocompile : public ExecTest {
protected:
    fs::path root;
    // A hand-driven clock in milliseconds, so back-off can be tested without waiting. The
    // time-limit test never advances it, so killing a hanging command has to depend on real time.
    uint64_t now = 1000;
    // The clock hook is a lambda without captures, so it finds the running fixture, and with it
    // `now`, through this static pointer.
    static OverlayAutocompile *self;
    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        self = this;
        ovl_autocompile_now_ms = [] { return self->now; };
        // The process id and test name keep test processes that run side by side out of each
        // other's folders.
        root = fs::temp_directory_path() / ("qv_ovl_ac_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // The same root, game name and number go into ovl_library_dir in the publication test;
        // they have to agree for a library copied there to count as part of this cache.
        ovl_configure(root.string(), "game", 1u);
    }
    void TearDown() override {
        // The reset precedes the removal, so overlay state is dropped before the files it may
        // refer to disappear.
        ovl_reset_all();
        fs::remove_all(root);
        ExecTest::TearDown();
    }
    // Polls like the frame hook until the run is judged (or a deadline).
    bool finish_run(int seconds = 20) {
        // The deadline uses the real steady clock, since `now` stands still during the loop and
        // would never end it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // Draining belongs to the loop because this thread plays the frame hook's part. It
            // comes before the busy check, so a pass that completes the run returns without
            // another sleep.
            ovl_autocompile_drain_published();
            if (!ovl_autocompile_busy()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};
OverlayAutocompile *OverlayAutocompile::self;

// A number member of the status object.
uint64_t status_member(const char *key) {
    char json[4096];
    ovl_autocompile_status_json(json, sizeof json);
    // The closing quote and colon are part of the search text, so "publish_ready" cannot match
    // inside "publish_ready_highwater".
    const std::string text = json, k = std::string("\"") + key + "\":";
    const size_t at = text.find(k);
    EXPECT_NE(at, std::string::npos) << key << " in " << text;
    // stoull stops at the first character that is no digit, so the rest of the object does no
    // harm. A missing key returns all ones before substr is reached, because adding to npos would
    // wrap round to a wrong position.
    return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + k.size()));
}

TEST_F(OverlayAutocompile, SuccessNeedsExitZeroAndAResultLine) {
    // The doubled backslash hands printf a literal \n, which printf itself turns into a line
    // break, so one short command yields several protocol lines. The second argument is the
    // directory against which relative paths are resolved, as the --recompiler check further down
    // shows.
    ovl_autocompile_configure({"/usr/bin/printf", "building\\nPSX_SHARD_RESULT ok=0 failed=0 skipped=2 regions=2\\n"},
                              root.string());
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    OvlAutocompileStats s = ovl_autocompile_stats();
    EXPECT_EQ(s.runs, 1u);
    EXPECT_EQ(s.fails, 0u);
    EXPECT_TRUE(s.result_seen);
    EXPECT_EQ(s.shard_skipped, 2u);
    EXPECT_EQ(s.last_exit, 0);
    // Exit 0 without a result line is a failure.
    ovl_autocompile_configure({"/usr/bin/printf", "nothing to say\\n"}, root.string());
    // Accepted although `now` has not moved: a successful run leaves no waiting time behind.
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    EXPECT_EQ(ovl_autocompile_stats().fails, 1u);
}

TEST_F(OverlayAutocompile, FailuresBackOffAndWarnAtTheThird) {
    ovl_autocompile_configure({"/bin/false"}, "");
    // The wait doubles with each failure in a row. With the clock starting at 1000, requests are
    // made at 1000, 2000, 4000 and 8000, each exactly when the previous wait ends, so the retry
    // time itself must already count as due.
    const uint64_t waits[] = {1000, 2000, 4000, 8000};
    // Capture spans the whole loop because the warning is printed while the third run is being
    // judged, not on a later query.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ovl_autocompile_request()) << i;
        ASSERT_TRUE(finish_run());
        EXPECT_EQ(ovl_autocompile_stats().consecutive_fails, uint32_t(i + 1));
        EXPECT_FALSE(ovl_autocompile_request()) << "not before the retry time";
        now += waits[i];
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // /bin/false exits with 1 and prints nothing, hence "last exit 1" and the placeholder in place
    // of compiler output.
    EXPECT_NE(out.find("quorvanix: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n"
                       "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                       "  frame times will be far worse than this build is capable of.\n"
                       "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                       "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                       "exist.\n  Last compiler output:\n    (no output captured)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ovl_autocompile_stats().last_exit, 1);
    ASSERT_NE(ovl_autocompile_degraded_reason(), nullptr);
    // Four runs have failed by now, yet the reason still says 3: its text is fixed when the third
    // failure sets it. The "fails" member checked below does go on to 4.
    EXPECT_EQ(std::string(ovl_autocompile_degraded_reason()),
              "overlay autocompile failed 3 consecutive runs (last exit 1); nothing is being compiled to native code, "
              "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: "
              "every path in it must resolve from the process working directory.");
    char json[4096];
    ovl_autocompile_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"degraded\":1"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"fails\":4"), std::string::npos) << json;
}

TEST_F(OverlayAutocompile, MissingProgramIsReportedNotRun) {
    ovl_autocompile_configure({"/nonexistent/qv-compile", "--x"}, "");
    // The reason is already set by configuring, before any run is requested.
    ASSERT_NE(ovl_autocompile_degraded_reason(), nullptr);
    EXPECT_FALSE(ovl_autocompile_request());
    // The refused request is what counts as the failure. Configuring alone adds none, which the
    // repeated-failure test relies on when it expects a count of 1 after its first request.
    EXPECT_EQ(ovl_autocompile_stats().fails, 1u);
    EXPECT_NE(ovl_autocompile_output_tail().find("cannot start the overlay compile command"), std::string::npos);
}

// The configuration checks say what is wrong in the program's own words:
// an interpreter not on the search path, a recompiler path that does not
// exist (given after "=" too), and a command over the length limit.
TEST_F(OverlayAutocompile, ConfigurationChecksReportInTheirOwnWords) {
    testing::internal::CaptureStdout();
    // A program name without a slash is looked up on PATH, unlike the absolute paths used in the
    // other tests.
    ovl_autocompile_configure({"qv-no-such-interpreter", "compile_overlays.py"}, "");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(ovl_autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(ovl_autocompile_degraded_reason()),
              "overlay autocompile interpreter \"qv-no-such-interpreter\" does not resolve on PATH; every compile run "
              "will fail and overlay execution will stay in the interpreter.");
    EXPECT_EQ(out, "quorvanix: overlay autocompile interpreter 'qv-no-such-interpreter' does not resolve on PATH — "
                   "every compile run will fail.\n");
    EXPECT_TRUE(ovl_autocompile_configured()) << "only reported: the command stays";

    // Without a reset, the reason and command from the previous case would still be in place and
    // could satisfy the checks that follow.
    ovl_reset_all();
    testing::internal::CaptureStdout();
    // Both spellings of the option are given, and neither path exists. The output is compared as a
    // whole, so exactly one warning may appear, for the first path; a second one for "elsewhere"
    // would fail the test.
    ovl_autocompile_configure({"/bin/true", "--recompiler=tools/qv-recomp", "--recompiler", "elsewhere"},
                              root.string());
    out = testing::internal::GetCapturedStdout();
    const std::string resolved = (root / "tools/qv-recomp").string();
    EXPECT_EQ(out, "quorvanix: overlay autocompile interpreter: /bin/true\n"
                   "quorvanix: WARNING: overlay autocompile --recompiler \"tools/qv-recomp\" does not exist (resolved to \"" +
                       resolved +
                       "\").\n"
                       "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                       "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                       "console.\n");
    ASSERT_NE(ovl_autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(ovl_autocompile_degraded_reason()),
              "overlay autocompile cannot start: --recompiler \"tools/qv-recomp\" does not exist (resolved to \"" +
                  resolved +
                  "\"). Every compile will fail and overlay execution will stay in the interpreter. Fix the path in "
                  "[runtime] overlay_autocompile_cmd, or build the recompiler where it points.");

    ovl_reset_all();
    testing::internal::CaptureStderr();
    // The reported length counts one separator per argument: 9 + 1 for /bin/true and 8186 + 1 for
    // the filler make 8197, over the limit of 8191. Unlike the two cases above, this command is
    // dropped rather than merely reported, and the message goes to stderr.
    ovl_autocompile_configure({"/bin/true", std::string(8186, 'x')}, "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ovl_autocompile_configured());
    EXPECT_EQ(err, "quorvanix: overlay autocompile command is 8197 chars, over the 8191-char limit; autocompile "
                   "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                   "truncation.\n");
}

// A command that cannot even be started fails run after run: the third
// failure in a row (which warns) and every later one back off like any
// other failure. Run in a child process with a time limit, so that a
// deadlock fails the test instead of hanging it.
TEST_F(OverlayAutocompile, RepeatedStartFailuresBackOffWithoutDeadlock) {
    ovl_autocompile_configure({"/nonexistent/qv-compile"}, "");
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Test macros in the child would not reach the parent's results, so the outcome travels as
        // the exit status: 10+i for a start that was accepted, 20+i for a wrong count in round i,
        // 30 for a wrong total and 31 for a missing reason. The first problem ends the checks and
        // keeps its code.
        int code = 0;
        const uint64_t waits[] = {1000, 2000, 4000, 8000, 16000};
        for (int i = 0; i < 5 && code == 0; ++i) {
            if (ovl_autocompile_request()) code = 10 + i;  // a start that cannot happen "succeeded"
            else if (ovl_autocompile_stats().consecutive_fails != uint32_t(i + 1)) code = 20 + i;
            // This moves the child's own copy of the clock; the fixture in the parent stays at its
            // old time.
            now += waits[i];
        }
        if (code == 0 && ovl_autocompile_stats().fails != 5) code = 30;
        if (code == 0 && !ovl_autocompile_degraded_reason()) code = 31;
        // _exit skips the flushing of stdio buffers, so the warnings would be lost without this.
        // It also keeps the child from running the test framework's teardown on the shared folder.
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. A thousand rounds of 10 ms
    // allow it about ten seconds.
    for (int i = 0; i < 1000 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is killed and then waited for, so no hanging process or zombie outlives the failed
    // test.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the emulation thread's compile request hung after repeated start failures";
    }
    // The exit code means something only after a normal exit; a child ended by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failure code from the child (see the test)";
}

// The compile child finds its variables in its own environment; the game's
// process environment is never written (other threads read it).
TEST_F(OverlayAutocompile, TheChildGetsItsVariablesAndTheProcessKeepsItsOwn) {
    ::unsetenv("PSX_OVERLAY_LIVE_AUTOCOMPILE");
    ::unsetenv("PSX_OVERLAY_CACHE_DIR");
    ovl_autocompile_set_child_paths(root.string(), (root / "captures").string());
    // printenv writes the values in argument order, one per line, and prints nothing for an unset
    // name. One comparison of the output therefore checks presence, value and order together.
    ovl_autocompile_configure({"/usr/bin/printenv", "PSX_OVERLAY_LIVE_AUTOCOMPILE", "PSX_OVERLAY_FLAVOR",
                               "PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES"},
                              "");
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    // printenv writes no result line, so the run itself does not count as a success; only the
    // captured output matters here.
    EXPECT_EQ(ovl_autocompile_output_tail(), "1\n0\n" + root.string() + "\n" + (root / "captures").string() + "\n");
    // Both names were unset beforehand, so a value found now could only have been put there by
    // starting the child.
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_CACHE_DIR"), nullptr);
}

// The child's temporary folder is "tmp" under the cache root, made fresh for
// each run (a stale file of an earlier run is gone) and removed after it.
TEST_F(OverlayAutocompile, TheChildsTemporaryFolderIsUnderTheCacheRootAndGoesWithTheRun) {
    ovl_autocompile_set_child_paths(root.string(), "");
    fs::create_directories(root / "tmp");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // run starts.
    std::ofstream(root / "tmp" / "stale.o") << "x";
    // Programs differ in which of these names they consult, so all three have to point at the same
    // folder.
    ovl_autocompile_configure({"/usr/bin/printenv", "TMPDIR", "TMP", "TEMP"}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    const std::string tmp = (root / "tmp").string();
    EXPECT_EQ(ovl_autocompile_output_tail(), tmp + "\n" + tmp + "\n" + tmp + "\n");
    EXPECT_FALSE(fs::exists(root / "tmp")) << "the folder outlived the run";
    // A scratch file the child makes there is gone once the run is judged.
    now += 600000;  // past any back-off of the first run
    // mktemp creates its file under TMPDIR and prints the path, which shows that the folder exists
    // and is writable while the child runs.
    ovl_autocompile_configure({"/usr/bin/mktemp"}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    const std::string made = ovl_autocompile_output_tail();
    // A match at position 0 means "starts with". The slash keeps a neighbour whose name merely
    // begins with "tmp" from passing.
    EXPECT_EQ(made.rfind(tmp + "/", 0), 0u) << made;
    EXPECT_FALSE(fs::exists(root / "tmp")) << made;
    // Something that is not a folder at the name: the child keeps the
    // system's temporary folder and the file is left alone.
    now += 600000;
    // The previous run removed the folder, so the name is free for an ordinary file.
    std::ofstream(root / "tmp") << "not a folder";
    ovl_autocompile_configure({"/usr/bin/printenv", "TMPDIR"}, "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    const std::string out = testing::internal::GetCapturedStdout();
    // Whatever the child inherits as TMPDIR, even nothing at all, is accepted as long as it is not
    // the blocked path.
    EXPECT_EQ(ovl_autocompile_output_tail().find(tmp), std::string::npos);
    EXPECT_NE(out.find("quorvanix: overlay compile child keeps the system's temporary folder: " + tmp +
                       " is not a folder\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_regular_file(root / "tmp"));
}

TEST_F(OverlayAutocompile, HangingCommandIsKilledByItsTimeLimit) {
    ovl_autocompile_configure({"/bin/sleep", "30"}, "");
    // 300 ms against a sleep of 30 s: finishing within the ten-second bound below can only mean
    // that the child was killed.
    ovl_autocompile_set_timeout_ms(300);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run(20));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    OvlAutocompileStats s = ovl_autocompile_stats();
    // One run is counted twice on purpose, as a timeout and as a failure, so back-off treats it
    // like any other failure.
    EXPECT_EQ(s.timeouts, 1u);
    EXPECT_EQ(s.fails, 1u);
    EXPECT_NE(ovl_autocompile_output_tail().find("ran over its time limit and was killed"), std::string::npos);
}

TEST_F(OverlayAutocompile, StopKillsARunningChild) {
    ovl_autocompile_configure({"/bin/sleep", "30"}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    EXPECT_TRUE(ovl_autocompile_busy());
    auto t0 = std::chrono::steady_clock::now();
    // Stopping must not wait for the sleep to end. Busy has to be false on return, without a drain
    // call to finish the run.
    ovl_autocompile_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(ovl_autocompile_busy());
}

TEST_F(OverlayAutocompile, PublishedLibraryIsRegisteredAndOutsidePathsAreNot) {
    // Guest code and a library for it inside the cache.
    put(0x800E1000u, {asm_::ADDIU(2, 4, 1), asm_::JR(31), asm_::NOP});
    // Game name and number match the ones given to ovl_configure in SetUp, which puts the library
    // where this cache looks.
    std::string dir = ovl_library_dir(root.string(), "game", "gcc", 1u);
    fs::create_directories(dir);
    fs::copy_file(QV_OVL_TESTLIB, dir + "/800E1000_00000001.so");
    char ranges[96];
    // The F line names an entry with the CRC of its code, the R line a start and a length in
    // hexadecimal. C is 12 bytes, the three instructions written above, and 0xE1000 is the RAM
    // offset of 0x800E1000.
    std::snprintf(ranges, sizeof ranges, "F 800E1000 %08X\nR 800E1000 C\n", host_crc32(mem_ram + 0xE1000, 12));
    std::ofstream(dir + "/800E1000_00000001.ranges") << ranges;
    std::string lines = "PSX_SHARD_PUBLISHED " + dir + "/800E1000_00000001.so\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n";
    ovl_autocompile_configure({"/usr/bin/printf", lines}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    OvlAutocompileStats s = ovl_autocompile_stats();
    EXPECT_EQ(s.published, 1u);
    EXPECT_EQ(s.fails, 0u) << ovl_autocompile_output_tail();
    // The ranges file names one function, so publication adds exactly one candidate.
    EXPECT_EQ(ovl_candidate_count(), 1);
    // Register 4 carries the argument and register 31 the return address that the guest function
    // jumps to.
    ctx.gpr[4] = 1;
    ctx.gpr[31] = 0x80001000u;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    // The status reports the library's preparation: one prepared on the
    // first attempt, held ready once, none waiting now.
    EXPECT_EQ(status_member("publish_prepare_count"), 1u);
    EXPECT_EQ(status_member("publish_prepare_fail"), 0u);
    EXPECT_EQ(status_member("publish_prepare_retry"), 0u);
    EXPECT_EQ(status_member("publish_prepare_giveup"), 0u);
    // The high-water mark keeps the peak of 1 while "publish_ready" is back at 0, as the drain has
    // taken the library over.
    EXPECT_EQ(status_member("publish_ready_highwater"), 1u);
    EXPECT_EQ(status_member("publish_ready"), 0u);
    EXPECT_EQ(status_member("publish_preparing"), 0u);
    // After a single preparation the last, total and maximum times must be the same number,
    // whatever the machine's speed.
    const uint64_t first_us = status_member("publish_prepare_last_us");
    EXPECT_EQ(status_member("publish_prepare_total_us"), first_us);
    EXPECT_EQ(status_member("publish_prepare_max_us"), first_us);
    // A path outside the cache is a load failure and fails the run.
    now += 100000;
    ovl_autocompile_configure({"/usr/bin/printf", "PSX_SHARD_PUBLISHED /tmp/800E1000_00000001.so\\nPSX_SHARD_RESULT "
                                                  "ok=1 failed=0 skipped=0\\n"},
                              "");
    ASSERT_TRUE(ovl_autocompile_request());
    ASSERT_TRUE(finish_run());
    EXPECT_EQ(ovl_autocompile_stats().load_failures, 1u);
    EXPECT_EQ(ovl_autocompile_stats().fails, 1u);
    // Three attempts, two retries, then given up.
    EXPECT_EQ(status_member("publish_prepare_count"), 2u);
    // Failures count libraries, not attempts: the one path adds 1 here although it was tried three
    // times, and its repeats appear under "retry".
    EXPECT_EQ(status_member("publish_prepare_fail"), 1u);
    EXPECT_EQ(status_member("publish_prepare_retry"), 2u);
    EXPECT_EQ(status_member("publish_prepare_giveup"), 1u);
    // The refused library never became ready, so the peak does not move.
    EXPECT_EQ(status_member("publish_ready_highwater"), 1u);
    EXPECT_EQ(status_member("publish_prepare_total_us"), first_us + status_member("publish_prepare_last_us"));
    // The first library may have taken longer than the second, so the maximum is only bounded from
    // below.
    EXPECT_GE(status_member("publish_prepare_max_us"), status_member("publish_prepare_last_us"));
}

}  // namespace
