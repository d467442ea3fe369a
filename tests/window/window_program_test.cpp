// The executable in a real window on a private Xvfb server: the picture the
// window shows (the program's own screenshot and an outside xwd dump)
// against the software rasteriser's display area scaled as the window shows
// it; one host frame per guest VBlank; wall-clock pacing and fast forward;
// closing the window, SIGINT and SIGTERM ending the run with the orderly
// shutdown; on-screen messages in the presented picture; and a start
// without a display running headless.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"
#include "tests/window/display_server.h"
#include "tests/window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The no-disc picture the project's BIOS shows, as the software rasteriser
// draws it (committed beside the GPU tests).
fs::path nodisc_golden() { return fs::path(QV_SOURCE_ROOT) / "content/gputests/nodisc_expected.png"; }

struct FrameReport {
    uint64_t frames;
    uint64_t elapsed_ms;
};

std::vector<FrameReport> frame_reports(const std::string &out) {
    std::vector<FrameReport> r;
    std::regex line("quorvanix: frames=([0-9]+) elapsed_ms=([0-9]+) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        r.push_back({std::stoull((*it)[1]), std::stoull((*it)[2])});
    return r;
}

// Seconds that 120 guest frames took between two reports.
double seconds_per_120(const FrameReport &a, const FrameReport &b) {
    if (b.frames <= a.frames) return 1e9;
    return double(b.elapsed_ms - a.elapsed_ms) / 1000.0 * 120.0 / double(b.frames - a.frames);
}

class WindowRun : public WindowProgramTest {
protected:
    // Presses the close box of the window titled Quorvanix, as a person
    // would, once it is there (up to five seconds); false when it never is.
    bool close_window() {
        for (int i = 0; i < 50; i++) {
            if (x_close_window(x->display(), "Quorvanix")) return true;
            sleep_ms(100);
        }
        return false;
    }
    void expect_orderly_end(Child &c, const std::string &origin) {
        int code = c.wait(20000 * kSlow);
        EXPECT_EQ(code, 0) << c.out() << c.err();
        std::string out = c.out();
        EXPECT_TRUE(has(out, "quorvanix: shutdown (" + origin + ")")) << out;
        EXPECT_TRUE(has(out, "quorvanix: shutdown complete")) << out;
    }
};

// The BIOS without a disc shows its still screen for ever: the window must
// show exactly that picture at twice its size, seen from inside (the
// program's screenshot) and from outside (xwd of the window).
TEST_F(WindowRun, NoDiscScreenFillsTheWindowAtTwiceItsSizeAndEndsOnSigterm) {
    Picture golden;
    ASSERT_TRUE(load_png(nodisc_golden(), &golden)) << nodisc_golden();
    ASSERT_EQ(golden.width, 320);
    fs::path shot = install->dir / "shot.png";
    auto c = start({"--renderer", "software"}, {"PSX_SHOT_AT_FRAME=100:" + shot.string()});
    ASSERT_TRUE(c->started());
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    ASSERT_TRUE(wait_for_file(shot, 20000 * kSlow)) << c->out() << c->err();
    ASSERT_TRUE(wait_for_file(fs::path(shot.string() + ".display.png"), 5000));

    Picture display, window;
    ASSERT_TRUE(load_png(fs::path(shot.string() + ".display.png"), &display));
    ASSERT_TRUE(load_png(shot, &window));
    int fx = -1, fy = -1;
    EXPECT_EQ(count_differences(display, golden, &fx, &fy), 0u) << "display area differs at " << fx << "," << fy;
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    Picture expected = scale_picture(golden, 2, 2);
    EXPECT_EQ(count_differences(window, expected, &fx, &fy), 0u) << "window differs at " << fx << "," << fy;

    // From outside: the X server's copy of the window.
    fs::path dump = install->dir / "window.xwd";
    int rc = run_tool({"xwd", "-silent", "-name", "Quorvanix", "-out", dump.string()},
                      child_environment({"DISPLAY=" + x->display()}), 30000);
    if (rc == -1 && !fs::exists(dump)) {
        ADD_FAILURE() << "xwd could not run (x11-apps missing?)";
    } else {
        ASSERT_EQ(rc, 0);
        Picture outside;
        std::string why;
        ASSERT_TRUE(load_xwd(dump, &outside, &why)) << why;
        save_png(install->dir / "window_xwd.png", outside);
        EXPECT_EQ(count_differences(outside, expected, &fx, &fy), 0u)
            << "xwd picture differs at " << fx << "," << fy;
    }

    c->signal(SIGTERM);
    expect_orderly_end(*c, "signal_sigterm");
    EXPECT_TRUE(has(c->out(), "quorvanix: SIGTERM received; ending the run"));
}

// A disc that cannot boot in a window: once the boot has stalled, the
// finding is in the log and on screen (a notice over the BIOS's screen at
// the left, below its top line), and the run goes on until the player ends it.
TEST_F(WindowRun, UnbootableDiscIsShownOnScreen) {
    const fs::path junk = install->dir / "junk.iso";
    std::ofstream(junk, std::ios::binary) << std::string(40 * 2048, '\x5A');
    auto c = start({"--renderer", "software", "--disc", junk.string()}, {"PSX_WATCHDOG_PERIOD_MS=15"});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    bool said = false;
    for (int w = 0; w < 20000 * kSlow && !said; w += 50) {
        said = has(c->err(), "quorvanix: the disc did not boot: no PlayStation data disc");
        if (!said) sleep_ms(50);
    }
    ASSERT_TRUE(said) << c->out() << c->err();
    sleep_ms(300);  // a few presents with the notice
    EXPECT_TRUE(c->running()) << "a windowed run goes on";
    fs::path dump = install->dir / "window.xwd";
    int rc = run_tool({"xwd", "-silent", "-name", "Quorvanix", "-out", dump.string()},
                      child_environment({"DISPLAY=" + x->display()}), 30000);
    ASSERT_EQ(rc, 0) << "xwd could not run (x11-apps missing?)";
    Picture shown;
    std::string why;
    ASSERT_TRUE(load_xwd(dump, &shown, &why)) << why;
    save_png(install->dir / "unbootable.png", shown);
    ASSERT_EQ(shown.width, 640);
    // The notice's letters: bright pixels in its line at the left from row
    // 51 (below the picture's top line), where the BIOS's own screen has
    // only its dark background.
    int letters = 0;
    for (int y = 51; y < 91; y++)
        for (int xx = 8; xx < 8 + 16 * 24; xx++) {
            const uint32_t p = shown.at(xx, y);
            letters += (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200;
        }
    EXPECT_GT(letters, 300) << "no notice on screen";
    c->signal(SIGTERM);
    expect_orderly_end(*c, "signal_sigterm");
}

TEST_F(WindowRun, SigintEndsTheRunWithTheOrderlyShutdown) {
    auto c = start({}, {});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    sleep_ms(300);
    c->signal(SIGINT);
    expect_orderly_end(*c, "signal_sigint");
}

// The window carries the program's icon from the assets folder beside the
// executable, as the X server hands it to a window manager.
TEST_F(WindowRun, TheWindowCarriesTheProgramIcon) {
    fs::create_directories(install->dir / "assets");
    fs::copy_file(QV_ICON_FILE, install->dir / "assets" / "quorvanix.png");
    auto c = start({}, {});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    // Numbers, not xprop's picture of the icon.
    Child prop({"xprop", "-name", "Quorvanix", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"},
               child_environment({"DISPLAY=" + x->display()}), install->dir, install->dir / "xprop.txt",
               install->dir / "xprop_err.txt");
    ASSERT_TRUE(prop.started());
    ASSERT_EQ(prop.wait(30000), 0) << "xprop (x11-utils) could not read the window: " << prop.err();
    std::string icon = prop.out();
    // Width, height, then 64 x 64 pixels as ARGB words.
    ASSERT_EQ(icon.find("_NET_WM_ICON(CARDINAL) = 64, 64, "), 0u) << icon.substr(0, 200);
    std::vector<uint64_t> words;
    std::stringstream list(icon.substr(icon.find('=') + 1));
    for (std::string w; std::getline(list, w, ',');) words.push_back(std::stoull(w));
    ASSERT_EQ(words.size(), 2u + 64u * 64u);
    auto pixel = [&](int x, int y) { return words[2 + size_t(y) * 64 + size_t(x)]; };
    EXPECT_EQ(pixel(0, 0), 0u);               // the rounded corner is transparent
    EXPECT_EQ(pixel(49, 30), 0xFF5ADCF0u);    // the ring of the Q
    EXPECT_EQ(pixel(31, 30) >> 24, 0xFFu);    // the opaque middle
    c->signal(SIGTERM);
    expect_orderly_end(*c, "signal_sigterm");
}

TEST_F(WindowRun, ClosingTheWindowEndsTheRunWithCodeZero) {
    auto c = start({}, {});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    sleep_ms(300);
    ASSERT_TRUE(close_window()) << "no window titled Quorvanix";
    expect_orderly_end(*c, "sdl_window_close");
    EXPECT_TRUE(has(c->out(), "quorvanix: window closed"));
}

// The keypad's volume keys change the master volume; the value is kept in
// settings.toml when the window closes, beside the file's other entries,
// and the next start's keys go on from it.
TEST_F(WindowRun, VolumeKeysAreKeptForTheNextStart) {
    std::ofstream(install->dir / "settings.toml") << "[video]\nwindow_width = 640\n";
    const std::string display = "DISPLAY=" + x->display();
    auto keys_then_close = [&](const std::vector<std::string> &keys) {
        auto c = start({}, {});
        ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
        sleep_ms(300);
        run_tool({"xdotool", "search", "--name", "^Quorvanix$", "windowfocus", "--sync"},
                 child_environment({display}), 5000);
        for (const std::string &k : keys) {
            ASSERT_EQ(run_tool({"xdotool", "key", k}, child_environment({display}), 5000), 0) << "xdotool missing?";
            sleep_ms(100);
        }
        sleep_ms(300);
        ASSERT_TRUE(close_window()) << "no window titled Quorvanix";
        expect_orderly_end(*c, "sdl_window_close");
    };
    auto kept = [&]() {
        const std::string text = program_read_file(install->dir / "settings.toml");
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("\\[audio\\][^\\[]*\nvolume = ([0-9]+)\n"))) return -1;
        return std::stoi(m[1]);
    };
    keys_then_close({"KP_Subtract", "KP_Subtract"});
    EXPECT_EQ(kept(), 90) << program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(program_read_file(install->dir / "settings.toml"), "window_width")) << "other entries kept";
    keys_then_close({"KP_Add"});
    EXPECT_EQ(kept(), 95) << "the second start's keys go on from the kept 90";
}

// A debug client's "quit" while the OpenGL render and present threads run:
// the run ends through the orderly shutdown with code 0 (a plain process
// exit used to end with those threads still joinable, and abort).
TEST_F(WindowRun, DebugQuitWithRenderAndPresentThreadsEndsOrderly) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const int port = dbg_client_unused_port(57u);
    DemoDriver demo(port, kSlow);
    auto c = start({"--renderer", "opengl", "--memcard-dir", install->dir.string(), "--debug-port",
                    std::to_string(port)},
                   {"PSX_DEBUG_SERVER=1", "PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"}, mirror.exe);
    ASSERT_TRUE(demo.wait_for_server(30)) << c->out() << c->err();
    demo.wait_frames(30);
    ASSERT_TRUE(has(c->out(), "quorvanix: render thread on (OpenGL, ")) << c->out();
    ASSERT_TRUE(has(c->out(), "quorvanix: present thread on (")) << c->out();
    EXPECT_EQ(demo.request("{\"cmd\":\"quit\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    expect_orderly_end(*c, "tcp_quit");
    EXPECT_TRUE(has(c->out(), "quorvanix: GL render thread stopped: ")) << c->out();
}

// A save the demo writes to its card just before the player closes the
// window: the orderly shutdown leaves the card whole with the save in it.
TEST_F(WindowRun, ACardSavedJustBeforeTheWindowClosesIsWhole) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const int port = dbg_client_unused_port(53u);
    DemoDriver demo(port, kSlow);
    auto c = start({"--memcard-dir", install->dir.string(), "--window-title", "Quorvanix", "--debug-port",
                    std::to_string(port)},
                   {"PSX_DEBUG_SERVER=1"}, mirror.exe);
    ASSERT_TRUE(demo.wait_for_server(30)) << c->out() << c->err();
    ASSERT_TRUE(demo.reach(kDemoStageTitle, kDemoPadCross, 30)) << "no title screen";
    ASSERT_TRUE(demo.reach(kDemoStageLevel1, kDemoPadStart, 20)) << "START did not start the game";
    // Pause (once the START that began the level is let go), then X saves;
    // the window closes as soon as the game says so.
    demo.wait_frames(30);
    demo.press(kDemoPadStart);
    demo.wait_frames(10);
    demo.press(kDemoPadCross);
    bool saved = false;
    for (int i = 0; i < 1000 * kSlow && !saved; i++) {
        saved = ((demo.status(1) >> 8) & 0xFF) == 1;
        if (!saved) sleep_ms(5);
    }
    ASSERT_TRUE(saved) << "the game did not save";
    ASSERT_TRUE(close_window()) << "no window titled Quorvanix";
    expect_orderly_end(*c, "sdl_window_close");
    EXPECT_TRUE(has(c->out(), "tty: demo: progress saved")) << c->out();

    // The card: 128 KiB, its header, every directory frame's checksum, the
    // save's directory entry in frame 1 and its block: the title frame and
    // the progress record (magic "DQV1", one save, its checksum).
    std::ifstream in(install->dir / "card1.mcd", std::ios::binary);
    const std::string card((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card.compare(0, 2, "MC"), 0);
    for (int f = 0; f < 16; ++f) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= uint8_t(card[size_t(f) * 128 + size_t(i)]);
        EXPECT_EQ(x, uint8_t(card[size_t(f) * 128 + 127])) << "directory frame " << f;
    }
    EXPECT_EQ(uint8_t(card[128]), 0x51) << "frame 1 is the first block of a file";
    EXPECT_EQ(card.compare(128 + 10, 18, "BASLUS-99001QVDEMO"), 0);
    EXPECT_EQ(card.compare(0x2000, 4, "SC\x11\x01"), 0);
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | uint8_t(card[at + size_t(b)]);
        return v;
    };
    const size_t progress = 0x2000 + 0x200;
    EXPECT_EQ(word(progress), 0x31565144u);  // "DQV1"
    EXPECT_EQ(word(progress + 20), 1u) << "one save";
    uint32_t sum = 0x811C9DC5u;
    for (size_t i = 0; i < 6; ++i) sum = (sum ^ word(progress + 4 * i)) * 0x01000193u;
    EXPECT_EQ(word(progress + 24), sum) << "the progress record's checksum";
}

// Frame reports twice a second: at the guest's rate 120 frames take two
// seconds; after the fast-forward toggle (F9, typed through the X server)
// they run much faster.
TEST_F(WindowRun, PacedAtTheGuestRateAndFastForwardIsFaster) {
    auto c = start({}, {"PSX_FRAME_REPORT_MS=500", "PSX_FAST_FORWARD_SPEED=max"});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    // Reports over about three seconds of normal running.
    for (int i = 0; i < 100 && frame_reports(c->out()).size() < 7; i++) sleep_ms(100);
    std::vector<FrameReport> normal = frame_reports(c->out());
    ASSERT_GE(normal.size(), 7u) << c->out();
    // Per half-second interval, skipping the first (start-up); the median
    // keeps a moment of host load from deciding the result.
    std::vector<double> per120;
    for (size_t i = 2; i < normal.size(); i++) per120.push_back(seconds_per_120(normal[i - 1], normal[i]));
    std::sort(per120.begin(), per120.end());
    double paced = per120[per120.size() / 2];
    EXPECT_NEAR(paced, 2.0, 0.2) << c->out();
    // Over the whole stretch the pacer never runs ahead of the guest rate.
    EXPECT_GT(seconds_per_120(normal[1], normal.back()), 1.8) << c->out();

    std::string display = "DISPLAY=" + x->display();
    run_tool({"xdotool", "search", "--name", "^Quorvanix$", "windowfocus", "--sync"}, child_environment({display}),
             5000);
    ASSERT_EQ(run_tool({"xdotool", "key", "F9"}, child_environment({display}), 5000), 0) << "xdotool missing?";
    size_t base = normal.size();
    for (int i = 0; i < 100 && frame_reports(c->out()).size() < base + 5; i++) sleep_ms(100);
    std::vector<FrameReport> all = frame_reports(c->out());
    ASSERT_GE(all.size(), base + 5) << c->out();
    // The best interval after the toggle: how fast the frames go when fast
    // forward owns the pacing. Unlimited fast forward runs as fast as this
    // machine emulates, which a loaded test machine holds down; the exact
    // fifth is checked on an injected clock (host/tests/frame_hook_test.cpp),
    // here (where other work may share the machine) the frames must clearly
    // outrun the guest rate: 120 frames in under two thirds of the paced time.
    double fast = 1e9;
    for (size_t i = base + 1; i < all.size(); i++) fast = std::min(fast, seconds_per_120(all[i - 1], all[i]));
    EXPECT_LT(fast, 2.0 / 1.5) << c->out();
    if (fast >= 2.0 / 5.0) std::printf("note: fast forward reached %.3f s per 120 frames on this machine\n", fast);
    c->signal(SIGTERM);
    expect_orderly_end(*c, "signal_sigterm");
}

// The bundled demo to its end: every guest VBlank ran the hook once, the
// frame counter advanced by the same count, and every frame was presented
// (or was the black frame of a display still off: before the first frame,
// and again while the title gets ready after the movie); the screenshot of a
// frame equals its display area at twice its size.
TEST_F(WindowRun, DemoFramesAreOneHookAndOnePresentPerVblank) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path shot = install->dir / "demo.png";
    program_demo_single_pass(install->dir);
    auto c = start({"--memcard-dir", install->dir.string()}, {"PSX_SHOT_AT_FRAME=60:" + shot.string()},
                   mirror.exe);
    int code = c->wait(180000 * kSlow);
    std::string out = c->out();
    ASSERT_EQ(code, 0) << out << c->err();
    EXPECT_TRUE(has(out, "quorvanix: window 640x480")) << out;
    EXPECT_TRUE(has(out, "quorvanix: shutdown (normal end)")) << out;
    std::smatch m;
    std::regex counts("host frames=([0-9]+) hooks=([0-9]+) presents=([0-9]+) skipped=([0-9]+) blank=([0-9]+) "
                      "held=([0-9]+) vblanks=([0-9]+)");
    ASSERT_TRUE(std::regex_search(out, m, counts)) << out;
    uint64_t frames = std::stoull(m[1]), hooks = std::stoull(m[2]), presents = std::stoull(m[3]),
             skipped = std::stoull(m[4]), blank = std::stoull(m[5]), held = std::stoull(m[6]),
             vblanks = std::stoull(m[7]);
    EXPECT_GE(frames, 600u);  // the attract mode alone draws this many
    EXPECT_EQ(hooks, frames);
    EXPECT_EQ(vblanks, frames);
    EXPECT_EQ(skipped, 0u);
    EXPECT_LE(blank, 2u);
    // Frames with the display on are each presented once; the frames of
    // each time it was off share one black frame.
    EXPECT_GE(presents, 150u);
    EXPECT_EQ(presents + blank + held, frames);

    Picture display, window;
    ASSERT_TRUE(load_png(fs::path(shot.string() + ".display.png"), &display));
    ASSERT_TRUE(load_png(shot, &window));
    ASSERT_EQ(display.width, 320);
    ASSERT_EQ(display.height, 240);
    int fx = -1, fy = -1;
    EXPECT_EQ(count_differences(window, scale_picture(display, 2, 2), &fx, &fy), 0u)
        << "window differs at " << fx << "," << fy;
    // Frame 60 is the intro movie: a 256x160 picture in the middle of a black
    // screen, its night-blue sky lit by a gem of light at the centre.
    EXPECT_EQ(display.at(1, 1), 0x000000u) << std::hex << display.at(1, 1);
    EXPECT_EQ(display.at(318, 238), 0x000000u);
    EXPECT_EQ(display.at(16, 120), 0x000000u);
    int bluish = 0, bright = 0;
    for (int y = 44; y < 196; y++)
        for (int xx = 36; xx < 284; xx++) {
            uint32_t p = display.at(xx, y);
            int r = int(p >> 16), g = int(p >> 8 & 255), b = int(p & 255);
            bluish += b > r + 8 && b > g;
            bright += r + g + b > 300;
        }
    EXPECT_GT(bluish, 248 * 152 / 4) << "the movie's sky";
    EXPECT_GT(bright, 20) << "the gem and the stars";
}

// A tool that asked for a start-up receipt learns that the save-state slot
// it named cannot be loaded: one JSON line, written once.
TEST(StartupReceipt, AnInvalidLoadSlotGivesAFailureReceipt) {
    ProgramInstall install(true);
    fs::path receipt = install.dir / "ready.json";
    Child c({install.exe.string(), "--headless"},
            child_environment({"PSX_OPENXR_READY_FILE=" + receipt.string(), "PSX_LOAD_SLOT=12"}), install.dir,
            install.dir / "out.txt", install.dir / "err.txt");
    ASSERT_TRUE(wait_for_file(receipt, 20000 * kSlow)) << c.out() << c.err();
    std::ifstream in(receipt);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.find("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":1,"), 0u)
        << line;
    EXPECT_NE(line.find("\"savestate\":{\"generation\":"), std::string::npos) << line;
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(20000 * kSlow), 0) << c.out() << c.err();
}

TEST(NoDisplay, AWindowedStartWithoutADisplayRunsHeadless) {
    ProgramInstall install(true);
    Child c({install.exe.string()}, child_environment({"SDL_VIDEODRIVER=x11"}), install.dir, install.dir / "out.txt",
            install.dir / "err.txt");
    ASSERT_TRUE(c.wait_for_output("quorvanix: headless frontend enabled", 20000 * kSlow)) << c.out() << c.err();
    std::string out = c.out();
    EXPECT_TRUE(has(out, "quorvanix: no display available (")) << out;
    EXPECT_TRUE(has(out, "); running headless")) << out;
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(20000 * kSlow), 0) << c.out() << c.err();
    EXPECT_TRUE(has(c.out(), "quorvanix: shutdown (signal_sigterm)"));
}

}  // namespace
