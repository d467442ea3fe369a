// Games on two discs, played through the executable: a test program on
// disc 1 asks for disc 2 and the bundled demo asks for the disc of its
// second world; the test changes discs over the debug server as a player's
// disc menu would, and the game goes on from disc 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "content/runtime/result.h"
#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRunScale = 6;
#else
constexpr int kRunScale = 1;
#endif

const fs::path kDiscDir = QV_MULTIDISC_DIR;

class TwoDiscGame : public ::testing::Test {
protected:
    int port = 0;
    std::string request(const std::string &line, int timeout_ms = 20000) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, timeout_ms, &reply, &error)) << line << ": " << error;
        return reply;
    }
};

TEST_F(TwoDiscGame, ProgramAsksForDiscTwoAndReadsItAfterTheSwap) {
    const fs::path disc1 = kDiscDir / "multidisc_1.cue", built2 = kDiscDir / "multidisc_2.cue";
    const fs::path exe = QV_MULTIDISC_EXE;
    if (!fs::exists(disc1) || !fs::exists(built2) || !fs::exists(exe)) GTEST_SKIP() << "guest content not built";
    ProgramInstall install(true);
    // Disc 2 is a copy of its own, so that the test can take it away for a while.
    fs::create_directories(install.dir / "disc2");
    const fs::path disc2 = install.dir / "disc2" / "multidisc_2.cue";
    fs::copy_file(built2, disc2);
    fs::copy_file(kDiscDir / "multidisc_2.bin", install.dir / "disc2" / "multidisc_2.bin");
    std::ofstream(install.dir / "game.toml") << "[game]\nname = \"Two Discs\"\nexe = \"" << exe.string()
                                             << "\"\ndiscs = [\"" << disc1.string() << "\", \"" << disc2.string()
                                             << "\"]\n[recompiler]\nseeds = \"s\"\n[runtime]\nopenbios = true\n";
    const fs::path dump = install.dir / "ram.bin";
    port = dbg_client_unused_port(17u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(install.exe, {"--headless", "--debug-port", std::to_string(port)}, install.dir,
                           {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_RESULT_DUMP=" + dump.string()},
                           90000 * kRunScale);
    });
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kRunScale);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }

    // The roster as start-up gave it: two discs, the first one in the drive.
    std::string roster = request("{\"cmd\":\"disc_select\",\"id\":1}");
    EXPECT_EQ(dbg_json_member(roster, "ok"), "true") << roster;
    EXPECT_EQ(dbg_json_member(roster, "count"), "2") << roster;
    EXPECT_EQ(dbg_json_member(roster, "selected"), "1") << roster;
    EXPECT_TRUE(has(roster, "\"discs\":[\"" + disc1.string() + "\",\"" + disc2.string() + "\"]")) << roster;

    // Wait for the program's request ("DIS2" in the result block's spare word).
    char line[200];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}", QV_RESULT_ADDR + 0x30u);
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        asked = dbg_json_member(request(line, 5000), "hex") == "44495332";
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asked) << "the program never asked for disc 2";

    // A disc beyond the roster is refused and changes nothing; disc 2 goes in.
    std::string refused = request("{\"cmd\":\"disc_select\",\"id\":2,\"n\":3}");
    EXPECT_EQ(dbg_json_member(refused, "ok"), "false") << refused;
    EXPECT_EQ(dbg_json_member(refused, "selected"), "1") << refused;
    // A disc 2 whose cue sheet has become a pipe is refused with the reason,
    // and disc 1 stays in the drive.
    fs::rename(disc2, install.dir / "disc2" / "saved.cue");
    ASSERT_EQ(mkfifo(disc2.c_str(), 0600), 0);
    std::string piped = request("{\"cmd\":\"disc_select\",\"id\":6,\"n\":2}");
    EXPECT_EQ(dbg_json_member(piped, "ok"), "false") << piped;
    EXPECT_EQ(dbg_json_member(piped, "selected"), "1") << piped;
    EXPECT_EQ(dbg_json_member(piped, "has_disc"), "true") << piped;
    EXPECT_TRUE(has(piped, "\"error\":\"the cue sheet \\\"multidisc_2.cue\\\" could not be read: is a pipe (FIFO)"))
        << piped;
    fs::remove(disc2);
    // A disc 2 whose cue sheet lists no track, a track of no known type, or
    // a track past the end of its file: refused as the start-up check
    // finds it, disc 1 stays in.
    struct Damaged {
        const char *sheet, *error;
    } damaged[] = {
        {"FILE \"multidisc_2.bin\" BINARY\n",
         "the cue sheet \\\"multidisc_2.cue\\\" lists no track (no TRACK line with an INDEX 01)"},
        {"FILE \"multidisc_2.bin\" BINARY\n  TRACK 01 MODE9/2352\n    INDEX 01 00:00:00\n",
         "the cue sheet \\\"multidisc_2.cue\\\": track 1 has a type that is neither AUDIO, MODE1 nor MODE2"},
        {"FILE \"multidisc_2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 01 99:00:00\n",
         "the cue sheet \\\"multidisc_2.cue\\\": track 2 begins at sector 445500, past the end of "
         "\\\"multidisc_2.bin\\\""},
    };
    int id = 10;
    for (const Damaged &d : damaged) {
        SCOPED_TRACE(d.sheet);
        std::ofstream(disc2, std::ios::trunc) << d.sheet;
        std::string reply = request("{\"cmd\":\"disc_select\",\"id\":" + std::to_string(id++) + ",\"n\":2}");
        EXPECT_EQ(dbg_json_member(reply, "ok"), "false") << reply;
        EXPECT_EQ(dbg_json_member(reply, "selected"), "1") << reply;
        EXPECT_EQ(dbg_json_member(reply, "has_disc"), "true") << reply;
        EXPECT_TRUE(has(reply, std::string("\"error\":\"") + d.error)) << reply;
    }
    fs::remove(disc2);
    fs::rename(install.dir / "disc2" / "saved.cue", disc2);
    std::string swapped = request("{\"cmd\":\"disc_select\",\"id\":3,\"n\":2}");
    EXPECT_EQ(dbg_json_member(swapped, "ok"), "true") << swapped;
    EXPECT_EQ(dbg_json_member(swapped, "selected"), "2") << swapped;
    EXPECT_EQ(dbg_json_member(swapped, "has_disc"), "false") << "the lid closes two seconds later: " << swapped;

    while (std::chrono::steady_clock::now() < deadline && !(fs::exists(dump) && fs::file_size(dump) >= 0x200000) &&
           child.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    ASSERT_TRUE(fs::exists(dump)) << "the program did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The tray log names both requests with their results.
    std::string tray = request("{\"cmd\":\"disc_tray_log\",\"id\":4}");
    EXPECT_EQ(dbg_json_member(tray, "total"), "6") << tray;
    EXPECT_TRUE(has(tray, "\"origin\":\"debug_select\",\"requested\":2,\"from\":1,\"to\":1,\"result\":\"open_failed\""))
        << tray;
    EXPECT_TRUE(has(tray, "\"origin\":\"debug_select\",\"requested\":3,\"from\":1,\"to\":1,\"result\":\"out_of_range\""))
        << tray;
    EXPECT_TRUE(has(tray, "\"origin\":\"debug_select\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\"")) << tray;
    std::string after = request("{\"cmd\":\"disc_select\",\"id\":5}");
    EXPECT_EQ(dbg_json_member(after, "has_disc"), "true") << after;
    request("{\"cmd\":\"quit\"}");
    ProgramRun r = child.get();
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);

    // The program's own verdict, and what it read from disc 2.
    std::string ram = program_read_file(dump);
    ASSERT_GE(ram.size(), size_t(0x200000));
    const uint32_t b = QV_RESULT_PHYS;
    EXPECT_EQ(program_word_at(ram, b + QV_RESULT_OFF_STATE), QV_RESULT_STATE_DONE);
    EXPECT_EQ(program_word_at(ram, b + QV_RESULT_OFF_TESTS), program_word_at(ram, b + QV_RESULT_OFF_EXPECTED_TESTS));
    EXPECT_EQ(program_word_at(ram, b + QV_RESULT_OFF_FAILURES), 0u)
        << "first failing check " << program_word_at(ram, b + QV_RESULT_OFF_FIRST_FAILURE) << " observed 0x" << std::hex
        << program_word_at(ram, b + QV_RESULT_OFF_FAILED_OBSERVED) << " expected 0x"
        << program_word_at(ram, b + QV_RESULT_OFF_FAILED_EXPECTED);
    EXPECT_TRUE(has(r.out, "multidisc: please insert disc 2")) << r.out;
    EXPECT_TRUE(has(r.out, "multidisc: disc 2 says QUORVANIX DISC 2")) << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix: multi-disc roster: 2 discs, disc 1 mounted")) << r.out;
    EXPECT_TRUE(has(r.out + r.err, "quorvanix: disc 2 could not be inserted (" + disc2.string() +
                                       "): the cue sheet \"multidisc_2.cue\" could not be read: is a pipe (FIFO), "
                                       "not a regular file; disc 1 stays in the drive\n"))
        << r.err;

    // The change is remembered for the next start.
    std::string settings = program_read_file(install.dir / "settings.toml");
    EXPECT_TRUE(has(settings, "selected = 2")) << settings;
    // Beside the installation, the path is kept relative to it.
    EXPECT_TRUE(has(settings, "\"disc2/multidisc_2.cue\"")) << settings;
}

// The second world of the bundled demo is on disc 2: chosen on the title
// while disc 1 is in, the game asks for disc 2 on screen and waits; the disc
// goes in through the host's disc change and the game loads the world from
// disc 2. The demo is installed as the build leaves it but in a folder of
// its own, since a disc change is remembered in settings.toml beside the
// executable.
// The program folder moved elsewhere (a folder of its own holding the
// program, the BIOS, game.toml and the game's files) plays its own discs:
// game.toml names them relative to the folder it lies in.
TEST(ProgramFolder, ACopiedFolderPlaysItsOwnDiscs) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.exe") || !fs::exists(bin / "demo2.cue"))
        GTEST_SKIP() << "no demo in this build";
    ProgramInstall moved(true);
    for (const char *f : {"game.toml", "game_options.toml", "demo.exe", "demo.cue", "demo2.cue"})
        fs::copy_file(bin / f, moved.dir / f);
    // The large track files are linked: the cue sheets beside them name them.
    for (const char *f : {"demo.bin", "demo2.bin"}) fs::create_symlink(bin / f, moved.dir / f);
    const std::string toml = program_read_file(moved.dir / "game.toml");
    EXPECT_EQ(toml.find(bin.string()), std::string::npos) << "game.toml names the build folder:\n" << toml;
    const int port = dbg_client_unused_port(31u);
    DemoDriver demo(port, kRunScale);
    auto child = std::async(std::launch::async, [&] {
        return program_run(moved.exe, {"--headless", "--debug-port", std::to_string(port)}, moved.dir,
                           {"PSX_DEBUG_SERVER=1"}, 60000 * kRunScale);
    });
    ASSERT_TRUE(demo.wait_for_server(60)) << "no debug server";
    std::string roster = demo.request("{\"cmd\":\"disc_select\",\"id\":1}");
    EXPECT_EQ(dbg_json_member(roster, "count"), "2") << roster;
    EXPECT_NE(roster.find("\"" + (moved.dir / "demo.cue").string() + "\""), std::string::npos) << roster;
    EXPECT_NE(roster.find("\"" + (moved.dir / "demo2.cue").string() + "\""), std::string::npos) << roster;
    EXPECT_EQ(roster.find(bin.string()), std::string::npos) << roster;
    EXPECT_TRUE(demo.reach(kDemoStageTitle, kDemoPadCross, 30)) << "no title screen (stage " << demo.status() << ")";
    EXPECT_EQ(demo.request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("quorvanix: loaded game config " + (moved.dir / "game.toml").string()), std::string::npos)
        << r.out;
}

TEST(DemoTwoDiscs, SecondWorldAsksForDiscTwoAndLoadsFromIt) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue") || !fs::exists(bin / "demo2.cue"))
        GTEST_SKIP() << "no demo in this build";
    ProgramInstall install(true);
    fs::copy_file(bin / "game.toml", install.dir / "game.toml");
    program_link_demo(bin, install.dir);
    const int port = dbg_client_unused_port(29u);
    DemoDriver demo(port, kRunScale);
    auto child = std::async(std::launch::async, [&] {
        return program_run(install.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", install.dir.string()},
                           install.dir, {"PSX_DEBUG_SERVER=1"}, 120000 * kRunScale);
    });
    ASSERT_TRUE(demo.wait_for_server(60)) << "no debug server";
    std::string roster = demo.request("{\"cmd\":\"disc_select\",\"id\":1}");
    EXPECT_EQ(dbg_json_member(roster, "count"), "2") << roster;
    EXPECT_EQ(dbg_json_member(roster, "selected"), "1") << roster;

    // X skips the intro; right picks the second world, START plays it.
    ASSERT_TRUE(demo.reach(kDemoStageTitle, kDemoPadCross, 30)) << "no title screen";
    demo.press(kDemoPadRight);
    ASSERT_TRUE(demo.reach(kDemoStageAskDisc2, kDemoPadStart, 10))
        << "the game did not ask for disc 2 (stage " << demo.status() << ")";
    // It keeps asking while disc 1 stays in.
    demo.wait_frames(90);
    EXPECT_EQ(demo.status(), kDemoStageAskDisc2);
    std::string shot = demo.request("{\"cmd\":\"screenshot_file\",\"id\":2,\"path\":\"insert_disc.png\"}");
    EXPECT_EQ(dbg_json_member(shot, "ok"), "true") << shot;

    // Disc 2 goes in through the Game menu, as a player changes discs: the
    // menu opens on the mounted disc, the selection moves to disc 2 and the
    // menu's insert swaps it.
    std::string menu = demo.request("{\"cmd\":\"runtime_menu\",\"id\":3,\"op\":\"open\"}");
    EXPECT_EQ(dbg_json_member(menu, "ok"), "true") << menu;
    EXPECT_EQ(dbg_json_member(menu, "open"), "true") << menu;
    EXPECT_EQ(dbg_json_member(menu, "selected"), "1") << menu;
    EXPECT_EQ(dbg_json_member(menu, "mounted"), "1") << menu;
    menu = demo.request("{\"cmd\":\"runtime_menu\",\"id\":5,\"op\":\"select\",\"n\":2}");
    EXPECT_EQ(dbg_json_member(menu, "ok"), "true") << menu;
    EXPECT_EQ(dbg_json_member(menu, "selected"), "2") << menu;
    menu = demo.request("{\"cmd\":\"runtime_menu\",\"id\":6,\"op\":\"insert\"}");
    EXPECT_EQ(dbg_json_member(menu, "ok"), "true") << menu;
    EXPECT_EQ(dbg_json_member(menu, "mounted"), "2") << menu;
    EXPECT_EQ(dbg_json_member(menu, "open"), "false") << "a disc put in closes the menu: " << menu;
    EXPECT_TRUE(demo.reach(kDemoStageLevel3, 0, 20))
        << "the second world did not start after the swap (stage " << demo.status() << ")";
    demo.wait_frames(60);
    EXPECT_EQ(demo.status(), kDemoStageLevel3) << "the second world's level is played";
    shot = demo.request("{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"world2.png\"}");
    EXPECT_EQ(dbg_json_member(shot, "ok"), "true") << shot;
    EXPECT_EQ(demo.request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ProgramRun r = child.get();
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix: multi-disc roster: 2 discs, disc 1 mounted")) << r.out;
    EXPECT_TRUE(has(r.out, "tty: demo: please insert disc 2\n")) << r.out;
    const size_t in = r.out.find("tty: demo: disc 2 in the drive\n");
    EXPECT_NE(in, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: demo: level EMBER FORGE\n", in == std::string::npos ? 0 : in), std::string::npos)
        << r.out;
    // The request screen as the player saw it (QV_KEEP_PICTURES=<folder>
    // keeps the pictures for a look).
    bool found = false;
    for (const auto &e : fs::recursive_directory_iterator(install.dir))
        if (e.path().extension() == ".png") {
            found = found || (e.path().filename() == "insert_disc.png" && fs::file_size(e.path()) > 1000);
            if (const char *keep = std::getenv("QV_KEEP_PICTURES"))
                fs::copy_file(e.path(), fs::path(keep) / ("demo_" + e.path().filename().string()),
                              fs::copy_options::overwrite_existing);
        }
    EXPECT_TRUE(found) << "no screenshot of the disc request";
    std::string settings = program_read_file(install.dir / "settings.toml");
    EXPECT_TRUE(has(settings, "selected = 2")) << settings;
}

}  // namespace
