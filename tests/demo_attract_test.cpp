// The bundled demo left alone in a person's run: the attract mode plays the
// levels of the disc in the drive, then returns to the title and goes on,
// as a console game does, instead of ending the program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRunScale = 6;
#else
constexpr int kRunScale = 1;
#endif

bool has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

TEST(DemoAttract, ReturnsToTheTitleAndGoesOn) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const fs::path work = fs::temp_directory_path() / ("qv_attract_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    program_demo_short_title(work);
    const int port = dbg_client_unused_port(41u);
    DemoDriver demo(port, kRunScale);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1"}, 90000 * kRunScale);
    });
    ASSERT_TRUE(demo.wait_for_server(60)) << "no debug server";
    // Nobody touches the pad: the title, the first level's attract run, the
    // second's, and the title again.
    EXPECT_TRUE(demo.reach(kDemoStageTitle, 0, 30)) << "stage " << demo.status();
    EXPECT_TRUE(demo.reach(21, 0, 40)) << "no attract run of the second level (stage " << demo.status() << ")";
    EXPECT_TRUE(demo.reach(kDemoStageTitle, 0, 30)) << "not back on the title (stage " << demo.status() << ")";
    // Still running, and on to the next attract run.
    EXPECT_TRUE(demo.reach(20, 0, 20)) << "the title did not go on to the attract mode again";
    EXPECT_EQ(demo.request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ProgramRun r = child.get();
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "tty: demo: attract run 1 over\n")) << r.out;
    // The intro showed every one of its 48 pictures (content/demo's
    // CMakeLists.txt), none lost to decoding behind the drive.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("tty: demo: movie ([0-9]+) of ([0-9]+) frames shown, ([0-9]+) "
                                                       "dropped")))
        << r.out;
    EXPECT_EQ(m[2].str(), "48") << "frames received";
    EXPECT_EQ(m[1].str(), m[2].str()) << "frames shown of those received";
    EXPECT_EQ(m[3].str(), "0") << "frames dropped";
    EXPECT_FALSE(has(r.out, "attract run done")) << "the program ended by itself: " << r.out;
    EXPECT_FALSE(has(r.out, "quorvanix runtime: execution completed")) << r.out;
    fs::remove_all(work);
}

// A player's title, with the demo's own wait (no options file): left alone
// it waits fifteen seconds (900 frames) before the attract mode, counted
// again from a press, and START during the attract mode leads back to a
// title that waits for the player as long again, not a moment.
TEST(DemoAttract, ThePlayersTitleWaitsFifteenSecondsFromTheLastPress) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const fs::path work = fs::temp_directory_path() / ("qv_title_wait_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const int port = dbg_client_unused_port(43u);
    DemoDriver demo(port, kRunScale);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1"}, 120000 * kRunScale);
    });
    ASSERT_TRUE(demo.wait_for_server(60)) << "no debug server";
    constexpr long kWait = 900;  // fifteen seconds of frames
    ASSERT_TRUE(demo.reach(kDemoStageTitle, 0, 30)) << "stage " << demo.status();
    // Ten seconds on, a press (X does nothing on the title) starts the
    // wait again: the attract mode comes fifteen seconds after it.
    demo.wait_frames(600);
    EXPECT_EQ(demo.status(), kDemoStageTitle) << "the title did not wait ten seconds";
    demo.press(kDemoPadCross);
    const long pressed = demo.frame();
    EXPECT_TRUE(demo.reach(20, 0, 40)) << "no attract run (stage " << demo.status() << ")";
    const long attract = demo.frame();
    EXPECT_GE(attract - pressed, kWait - 10) << "the attract mode came before the title's wait from the press";
    EXPECT_LE(attract - pressed, kWait + 60) << "the title waited far longer than its wait";
    // START in the attract mode: back on the title, which then waits.
    demo.wait_frames(30);
    EXPECT_TRUE(demo.reach(kDemoStageTitle, kDemoPadStart, 10)) << "START did not end the attract run";
    const long back = demo.frame();
    demo.wait_frames(kWait - 60);
    EXPECT_EQ(demo.status(), kDemoStageTitle) << "the title after the attract run did not wait for the player ("
                                              << demo.frame() - back << " frames)";
    EXPECT_EQ(demo.request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ProgramRun r = child.get();
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    fs::remove_all(work);
}

}  // namespace
