// The Game menu over the running game, in a real window on a private Xvfb
// server, driven by keys through the debug server as a player presses them:
// F10 opens the ImGui menu over the OpenGL picture (a dim layer, the title,
// the sections) and the guest holds; a VSync change applies at once; the
// disc swap reaches the game; "Quit game" pressed twice ends the run with
// code 0; "Return to launcher" pressed twice brings the launcher back. With
// the software renderer the host's own disc menu opens with the
// OpenLauncher hotkey and swaps discs, by keys and by the mouse. The mouse
// drives the OpenGL menu too (sections, rows, "-"/"+", the wheel, "Resume"),
// the focus shows in the pane that has it, help lines wrap, and a copy of
// disc 1 is named disc 1. A menu or the slot picker held open writes no
// freeze dump, the debug server keeps answering and reports the picker's
// slot.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/font8x8.h"
#include "content/runtime/result.h"
#include "tests/program_run.h"
#include "tests/window/display_server.h"
#include "tests/window/window_fixture.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long the hold test keeps a menu open, and the watchdog's period
// meanwhile: the CI form ticks every 15 ms for 1.5 s; the long form holds
// 10 s at the watchdog's own period.
#ifndef QV_MENU_HOLD_MS
#define QV_MENU_HOLD_MS 1500
#define QV_MENU_WATCHDOG_PERIOD "15"
#endif

constexpr uint32_t kPadStart = 0x0008, kPadRight = 0x0020, kPadCross = 0x4000;

class MenuWindow : public WindowProgramTest {
protected:
    int port = 0;
    std::unique_ptr<Child> child;

    // The bundled two-disc demo, installed as the build leaves it.
    bool install_demo() {
        const fs::path bin = QV_BIN_DIR;
        if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo2.cue")) return false;
        fs::copy_file(bin / "game.toml", install->dir / "game.toml");
        // The demo's options beside it, with the tests' short title wait
        // (the runs that reach the first attract level keep their timing).
        fs::copy_file(bin / "game_options.toml", install->dir / "game_options.toml");
        program_demo_short_title(install->dir);
        program_link_demo(bin, install->dir);
        return has(program_read_file(install->dir / "game.toml"), "demo2.cue");
    }
    // The demo's stage word (the result block's first reserved word):
    // 2 the title, 32 asking for disc 2, 12 the second world's level.
    uint32_t stage() {
        char line[120];
        std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}", QV_RESULT_ADDR + 0x30u);
        const std::string hex = member(line, "hex");
        if (hex.size() != 8) return ~0u;
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(b) * 2, 2), nullptr, 16));
        return v;
    }
    // The pad's buttons (1 = pressed) held for four frames.
    void press(uint32_t buttons) {
        ask("{\"cmd\":\"press\",\"buttons\":" + std::to_string(0xFFFFu & ~buttons) + ",\"frames\":4}");
        const long until = frame() + 8;
        wait([&] { return frame() >= until; }, 2000);
    }
    bool reach(uint32_t want, uint32_t buttons, int seconds) {
        return wait([&] {
            if (stage() == want) return true;
            if (buttons) press(buttons);
            return false;
        }, seconds * 1000 * kSlow);
    }
    // From the title to the second world: the game asks for disc 2.
    void ask_for_disc_two() {
        ASSERT_TRUE(reach(2, kPadCross, 30)) << "no title screen";
        press(kPadRight);
        ASSERT_TRUE(reach(32, kPadStart, 10)) << "the game did not ask for disc 2 (stage " << stage() << ")";
        ASSERT_TRUE(child->wait_for_output("tty: demo: please insert disc 2", 5000)) << child->out();
    }
    // Disc 2 went in through a menu: the game loads the second world from it.
    void expect_second_world() {
        EXPECT_TRUE(child->wait_for_output("tty: demo: disc 2 in the drive", 20000 * kSlow)) << child->out();
        EXPECT_TRUE(reach(12, 0, 20)) << "the second world did not start (stage " << stage() << ")";
        EXPECT_TRUE(child->wait_for_output("tty: demo: level EMBER FORGE", 10000 * kSlow)) << child->out();
    }
    void launch(const std::string &renderer, std::vector<std::string> env = {}, std::vector<std::string> args = {}) {
        port = dbg_client_unused_port(unsigned(getpid()) + 31u);
        env.push_back("PSX_DEBUG_SERVER=1");
        args.insert(args.begin(), {"--renderer", renderer, "--debug-port", std::to_string(port)});
        child = start(args, env);
        ASSERT_TRUE(child->started());
        ASSERT_TRUE(child->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << child->out() << child->err();
        ASSERT_TRUE(wait([&] { return ask("{\"cmd\":\"ping\"}", 500).find("\"ok\":true") != std::string::npos; },
                         10000 * kSlow));
    }
    std::string ask(const std::string &line, int timeout_ms = 5000) {
        std::string reply, error;
        if (!dbg_client_request(port, line, timeout_ms, &reply, &error)) return "";
        return reply;
    }
    std::string member(const std::string &line, const std::string &name) { return dbg_json_member(ask(line), name); }
    // One key pressed and let go, as the player would.
    void key(const std::string &name, int mod = 0) {
        EXPECT_EQ(member("{\"cmd\":\"host_key\",\"name\":\"" + name + "\",\"mod\":" + std::to_string(mod) + "}", "ok"),
                  "true")
            << name;
        sleep_ms(60);
    }
    void keys(std::initializer_list<const char *> names) {
        for (const char *n : names) key(n);
    }
    bool wait(const std::function<bool()> &done, int timeout_ms) {
        for (int t = 0; t < timeout_ms; t += 20) {
            if (done()) return true;
            if (child && !child->running()) return done();
            sleep_ms(20);
        }
        return done();
    }
    long frame() {
        const std::string f = member("{\"cmd\":\"frame\"}", "frame");
        return f.empty() ? -1 : std::stol(f);
    }
    bool menu_open() { return member("{\"cmd\":\"menu_host\"}", "open") == "1"; }
    // The window's picture through the program's own present shot.
    bool shoot(const std::string &name, Picture *out) {
        const fs::path path = install->dir / "diagnostics" / name;
        fs::remove(path);
        if (member("{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}", "ok") != "true") return false;
        if (!wait_for_file(path, 10000 * kSlow, 100) || !load_png(path, out)) return false;
        // QV_TEST_PICTURES=<folder> keeps a copy to look at.
        if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(path, fs::path(keep) / name, fs::copy_options::overwrite_existing, ec);
        }
        return true;
    }
    std::set<std::string> freeze_dumps() {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(install->dir))
            if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.insert(e.path().filename().string());
        return out;
    }
    void TearDown() override {
        if (child && child->running()) child->signal(SIGTERM);
        if (child) child->wait(20000);
    }
};

#ifndef QV_MENU_HOLD_ONLY
int channel(uint32_t p, int shift) { return int(p >> shift & 255); }

// The top row of the menu's focus bar (a strong blue) in the column x 300
// between the title and the footer; -1 when there is none.
int focus_bar_top(const Picture &p, int x = 300) {
    for (int y = 80; y < 380; y++) {
        const uint32_t px = p.at(x, y);
        if (channel(px, 0) > 150 && channel(px, 16) < 60) return y;
    }
    return -1;
}

TEST_F(MenuWindow, F10OpensTheMenuOverTheHeldGameAndQuitPressedTwiceEndsTheRun) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    // In the first level (its scene reaches the picture's edges), reached
    // as a player does: START skips the intro movie and starts the game.
    ASSERT_TRUE(reach(10, kPadStart, 30)) << "the first level did not start (stage " << stage() << ")";
    ASSERT_TRUE(child->wait_for_output("tty: demo: level MOSS GARDEN", 10000 * kSlow)) << child->out();
    const long in_level = frame();
    ASSERT_TRUE(wait([&] { return frame() > in_level + 30; }, 10000 * kSlow)) << "the demo does not run";
    Picture game, menu;
    ASSERT_TRUE(shoot("game.png", &game));
    EXPECT_FALSE(menu_open());

    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "paused"), "1");
    // The guest holds while the menu is open.
    const long held = frame();
    sleep_ms(400);
    EXPECT_EQ(frame(), held);
    ASSERT_TRUE(shoot("menu.png", &menu));
    ASSERT_EQ(menu.width, 640);
    ASSERT_EQ(menu.height, 480);
    // The dim layer: outside the menu's window (24 pixels of margin) the
    // picture is the game's at about 41 percent (alpha 150). The held frame
    // is a few frames after the game's picture, so the margin is compared
    // on average.
    double lit = 0, dim = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            if (x >= 20 && x < 620 && y >= 20 && y < 460) continue;
            for (int sh : {0, 8, 16}) {
                lit += channel(game.at(x, y), sh);
                dim += channel(menu.at(x, y), sh);
            }
        }
    ASSERT_GT(lit, 20.0 * 3 * 20 * (640 + 480) * 2) << "the game's picture is dark at its edges";
    EXPECT_NEAR(dim / lit, 105.0 / 255.0, 0.1);
    // The window (592 x 432 at 24, 24): its background, the accent-coloured
    // title "Game menu" at its top left, and the four section names.
    size_t background = 0, title = 0, text = 0;
    for (int y = 30; y < 450; y++)
        for (int x = 30; x < 610; x++) {
            const uint32_t p = menu.at(x, y);
            background += channel(p, 16) < 30 && channel(p, 8) < 40 && channel(p, 0) < 60;
            if (y < 70 && x < 200) title += channel(p, 0) > 200 && channel(p, 8) > 90 && channel(p, 16) < 90;
            if (y > 90 && y < 280 && x < 200) text += channel(p, 16) > 180 && channel(p, 8) > 180;
        }
    EXPECT_GT(background, size_t(580 * 420 / 2));
    EXPECT_GT(title, 40u) << "no title in the accent colour";
    EXPECT_GT(text, 100u) << "no section names";

    // Graphics / VSync: On -> Adaptive, applied at once and kept.
    EXPECT_EQ(member("{\"cmd\":\"display_timing\"}", "vsync_requested"), "1");
    keys({"Down", "Down", "Return", "Down", "Down", "Down", "Right"});
    EXPECT_TRUE(wait([&] { return member("{\"cmd\":\"display_timing\"}", "vsync_requested") == "-1"; }, 2000));
    EXPECT_TRUE(has(program_read_file(install->dir / "settings.toml"), "vsync             = \"adaptive\""))
        << program_read_file(install->dir / "settings.toml");
    Picture vsync;
    ASSERT_TRUE(shoot("vsync.png", &vsync));
    EXPECT_EQ(frame(), held);

    // Resume game (System): the game goes on.
    keys({"Escape", "Up", "Return", "Return"});
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));
    EXPECT_TRUE(wait([&] { return frame() > held + 30; }, 5000)) << "the game resumes";

    // System / Quit game: the first press only asks again.
    keys({"F10", "Down", "Return", "Down", "Down", "Down", "Return"});
    sleep_ms(200);
    EXPECT_TRUE(child->running());
    Picture ask_again;
    ASSERT_TRUE(shoot("quit.png", &ask_again));
    key("Return");
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
    EXPECT_TRUE(has(child->out(), "quorvanix: shutdown (menu_quit)")) << child->out();
    EXPECT_TRUE(has(child->out(), "quorvanix: shutdown complete"));
}

TEST_F(MenuWindow, ReturnToLauncherPressedTwiceBringsTheLauncherBack) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    // The launcher's own script runs once it is back: a picture, then quit.
    launch("opengl", {"QOB_SCRIPT=wait:3;shot:launcher.png;quit"});
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    keys({"Down", "Return", "Down", "Down", "Return"});
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "open"), "1") << "the first press only asks again";
    key("Return");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu -> frontend loop", 5000)) << child->out();
    EXPECT_TRUE(child->wait_for_output("quorvanix: shutdown complete", 10000));
    // The same process starts again with the launcher's window first.
    const fs::path shot = install->dir / "launcher.png";
    ASSERT_TRUE(wait_for_file(shot, 30000 * kSlow, 200)) << child->out() << child->err();
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
    EXPECT_TRUE(has(child->err(), "[launcher] ")) << child->err();
    EXPECT_TRUE(has(child->out(), "quorvanix: launcher closed; exiting.")) << child->out();
    Picture launcher;
    ASSERT_TRUE(load_png(shot, &launcher));
    if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
        std::error_code ec;
        fs::copy_file(shot, fs::path(keep) / "launcher.png", fs::copy_options::overwrite_existing, ec);
    }
    // The launcher's dashboard: its title in colour 11 near the top left.
    size_t title = 0;
    for (int y = 10; y < 120 && y < launcher.height; y++)
        for (int xx = 10; xx < 300 && xx < launcher.width; xx++) {
            const uint32_t p = launcher.at(xx, y);
            title += channel(p, 16) > 200 && channel(p, 8) > 200 && channel(p, 0) > 200;
        }
    EXPECT_GT(title, 50u);
}

// A thread change needs a restart: the menu says so, and closing it starts
// the program again with the setting in force. The pad's Select and L3
// held together open and close the menu.
TEST_F(MenuWindow, ARenderThreadChangeRestartsTheGameWhenTheMenuCloses) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "render_thread"), "0");
    auto button = [&](const char *name, int down) {
        EXPECT_EQ(member(std::string("{\"cmd\":\"host_button\",\"name\":\"") + name + "\",\"down\":" +
                             std::to_string(down) + "}",
                         "ok"),
                  "true");
        sleep_ms(60);
    };
    button("back", 1);
    button("leftstick", 1);
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    button("leftstick", 0);
    button("back", 0);
    keys({"Down", "Down", "Return", "Down", "Return"});  // Graphics / Render thread: on
    Picture notice;
    ASSERT_TRUE(shoot("restart.png", &notice));
    EXPECT_TRUE(menu_open());
    EXPECT_FALSE(has(child->out(), "relaunch"));
    button("back", 1);
    button("leftstick", 1);
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu -> relaunch for restart-only settings", 5000))
        << child->out();
    EXPECT_TRUE(has(program_read_file(install->dir / "settings.toml"), "render_thread = true"));
    // The same process, started again, runs with the render thread.
    ASSERT_TRUE(wait([&] {
        const std::string out = child->out();
        return out.find("in-game menu ready", out.find("relaunch for restart-only")) != std::string::npos;
    }, 20000 * kSlow)) << child->out();
    ASSERT_TRUE(wait([&] { return member("{\"cmd\":\"menu_host\"}", "render_thread") == "1"; }, 10000))
        << ask("{\"cmd\":\"menu_host\"}");
    // The menu still opens and draws with the render thread presenting.
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    Picture threaded;
    ASSERT_TRUE(shoot("threaded.png", &threaded));
    size_t title = 0;
    for (int y = 30; y < 70; y++)
        for (int x = 30; x < 200; x++) {
            const uint32_t p = threaded.at(x, y);
            title += channel(p, 0) > 200 && channel(p, 8) > 90 && channel(p, 16) < 90;
        }
    EXPECT_GT(title, 40u) << "no menu drawn with the render thread";
    // Quit game, pressed twice, ends it in order with the render thread on.
    keys({"Down", "Return", "Down", "Down", "Down", "Return", "Return"});
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
    EXPECT_TRUE(has(child->out(), "quorvanix: shutdown (menu_quit)"));
}

// The Graphics page's VSync row goes past Adaptive to VRR, the host's
// variable-refresh presentation, which the game's pacing then asks for.
TEST_F(MenuWindow, TheVsyncRowOffersVariableRefreshAndTheGamePresentsWithIt) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    const std::string timing = "{\"cmd\":\"display_timing\"}";
    EXPECT_EQ(member(timing, "vsync_requested"), "1");
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    // Graphics / VSync: from On past Adaptive (without VRR the row would wrap
    // round to Off).
    keys({"Down", "Down", "Return", "Down", "Down", "Down", "Right", "Right"});
    Picture vrr;
    ASSERT_TRUE(shoot("vsync_vrr.png", &vrr));
    key("F10");
    ASSERT_TRUE(wait([&] { return !menu_open(); }, 3000));
    EXPECT_TRUE(wait([&] { return member(timing, "vsync_requested") == "2"; }, 5000 * kSlow)) << ask(timing);
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
}

// The FPS readout's window title after the menu paused the game twice: the
// game's own title with one set of figures, as before the pauses.
TEST_F(MenuWindow, TheFpsTitleStaysTheSameAfterPauses) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    auto readout_title = [&] {
        std::string title;
        for (const std::string &t : x_window_titles(x->display()))
            if (has(t, "[Game ")) title = t;
        return title;
    };
    auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
        return n;
    };
    key("F");  // the FPS readout
    std::string before;
    ASSERT_TRUE(wait([&] { return !(before = readout_title()).empty(); }, 5000 * kSlow));
    const std::string own = before.substr(0, before.find("  [Game "));
    ASSERT_FALSE(own.empty()) << before;
    for (int pause = 0; pause < 2; pause++) {
        key("F10");
        ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
        EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "paused"), "1");
        key("F10");
        ASSERT_TRUE(wait([&] { return !menu_open(); }, 3000));
        // The next readout window ends a second of frames later.
        const size_t seen = child->err().size();
        ASSERT_TRUE(wait([&] { return child->err().find("[FPS] game:", seen) != std::string::npos; }, 5000 * kSlow));
        sleep_ms(200);
        const std::string after = readout_title();
        EXPECT_EQ(after.rfind(own + "  [Game ", 0), 0u) << "after pause " << pause + 1 << ": " << after;
        EXPECT_EQ(count(after, "[Game "), 1u) << after;
        EXPECT_EQ(count(after, "[Present "), 1u) << after;
    }
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
}

// The pad's menu pair (Back with the left-stick button) opens and closes
// the in-game menu in the focused window. Over the save-state slot picker
// neither the pair nor F10 opens it (the picker holds the game, and
// nothing is left to open once it closes), and the pair does nothing
// while another window has the focus.
TEST_F(MenuWindow, ThePadPairOpensTheMenuButNotOverTheSlotPickerNorWithoutTheFocus) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl", {}, {"--window-title", "Menu Pad"});
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    const std::vector<std::string> env = child_environment({"DISPLAY=" + x->display()});
    ASSERT_EQ(run_tool({"xdotool", "search", "--name", "^Menu Pad$", "windowfocus", "--sync"}, env, 10000), 0);
    auto button = [&](const char *name, int down) {
        EXPECT_EQ(member("{\"cmd\":\"host_button\",\"name\":\"" + std::string(name) + "\",\"down\":" +
                             std::to_string(down) + "}",
                         "ok"),
                  "true")
            << name;
        sleep_ms(60);
    };
    auto pair = [&] {
        button("back", 1);
        button("leftstick", 1);
        sleep_ms(200);
        button("leftstick", 0);
        button("back", 0);
    };
    ASSERT_TRUE(wait([&] { return frame() > 30; }, 20000 * kSlow)) << "the demo does not run";

    key("F7");
    sleep_ms(400);
    const long held = frame();
    sleep_ms(300);
    ASSERT_EQ(frame(), held) << "the slot picker holds the game";
    pair();
    sleep_ms(300);
    EXPECT_FALSE(menu_open()) << "the pair opened the menu over the slot picker";
    key("F10");
    sleep_ms(300);
    EXPECT_FALSE(menu_open()) << "F10 opened the menu over the slot picker";
    key("Escape");
    ASSERT_TRUE(wait([&] { return frame() > held + 5; }, 5000 * kSlow)) << "the slot picker did not close";
    EXPECT_FALSE(menu_open()) << "a press made over the picker opened the menu after it";

    pair();
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000)) << "the pair does not open the menu";
    pair();
    ASSERT_TRUE(wait([&] { return !menu_open(); }, 3000)) << "the pair does not close the menu";

    // The screen's root window takes the focus.
    ASSERT_EQ(run_tool({"xdotool", "search", "--maxdepth", "0", "--name", "", "windowfocus", "--sync"}, env, 10000),
              0);
    sleep_ms(200);
    pair();
    sleep_ms(300);
    EXPECT_FALSE(menu_open()) << "the pair opened the menu of a window without the focus";
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
}

// The software renderer: no ImGui menu attaches, and the host's own disc
// menu opens with the OpenLauncher hotkey (F10, Ctrl+L).
TEST_F(MenuWindow, SoftwareRendererGameMenuOpensWithTheHotkeyAndSwapsDiscs) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("software");
    EXPECT_FALSE(has(child->out(), "in-game menu ready"));
    ask_for_disc_two();
    key("L", 0x40);  // Ctrl+L
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    const long held = frame();
    sleep_ms(300);
    EXPECT_EQ(frame(), held);
    // The menu's picture fills the window: the software menu's own pixels.
    Picture shown, golden;
    ASSERT_TRUE(shoot("soft_menu.png", &shown));
    const fs::path golden_path = fs::path(QV_SOURCE_ROOT) / "ui/tests/golden/soft_menu_sections_640x480.png";
    ASSERT_TRUE(load_png(golden_path, &golden));
    int fx = -1, fy = -1;
    EXPECT_EQ(count_differences(shown, golden, &fx, &fy), 0u) << "differs first at " << fx << "," << fy;
    key("Escape");  // back on the section list closes it
    ASSERT_TRUE(wait([&] { return !menu_open(); }, 2000));
    EXPECT_EQ(stage(), 32u) << "the game still asks for disc 2";
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 2000));
    keys({"Return", "Right", "Down", "Return"});  // Disc: disc 2, Insert disc and resume
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));
    expect_second_world();
    std::string tray = ask("{\"cmd\":\"disc_tray_log\"}");
    EXPECT_TRUE(has(tray, "\"origin\":\"menu\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\"")) << tray;
    // Ctrl+C re-inserts the disc in the drive.
    key("C", 0x40);
    EXPECT_TRUE(wait([&] { return has(ask("{\"cmd\":\"disc_tray_log\"}"), "\"origin\":\"hotkey_reinsert\""); }, 2000));
    tray = ask("{\"cmd\":\"disc_tray_log\"}");
    EXPECT_TRUE(has(tray, "\"origin\":\"hotkey_reinsert\",\"requested\":0,\"from\":2,\"to\":2,\"result\":\"ok\""))
        << tray;
    // The mouse works this menu too: a click on "Disc", on "Selected disc"
    // (disc 2 steps round to disc 1) and on "Insert disc and resume".
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 2000));
    for (int y : {85, 85, 115}) {
        EXPECT_EQ(member("{\"cmd\":\"host_mouse\",\"x\":300,\"y\":" + std::to_string(y) + "}", "ok"), "true");
        sleep_ms(120);
    }
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "1");
    tray = ask("{\"cmd\":\"disc_tray_log\"}");
    EXPECT_TRUE(has(tray, "\"origin\":\"menu\",\"requested\":1,\"from\":2,\"to\":1,\"result\":\"ok\"")) << tray;
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

// The OpenGL menu's disc swap reaches the game: asked for disc 2, the demo
// loads its second world from it after "Insert disc and resume".
TEST_F(MenuWindow, InsertDiscAndResumeGivesTheGameItsSecondDisc) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    ask_for_disc_two();
    keys({"F10", "Down", "Down", "Down", "Return"});  // Disc
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "1");
    keys({"Right", "Down"});
    Picture disc;
    ASSERT_TRUE(shoot("disc.png", &disc));
    key("Return");
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "2");
    expect_second_world();
    EXPECT_TRUE(has(child->out(), "quorvanix: in-game menu disc 2 -> 0")) << child->out();
    const std::string tray = ask("{\"cmd\":\"disc_tray_log\"}");
    EXPECT_TRUE(has(tray, "\"origin\":\"menu\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\"")) << tray;
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

// The menu key the player bound in config.ini opens the menu; the default
// F10 then goes to the game.
TEST_F(MenuWindow, TheMenuOpensOnTheKeyThePlayerBound) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    std::ofstream(install->dir / "config.ini") << "[KeyMap]\nOpenLauncher = F2\n";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    key("F10");
    EXPECT_FALSE(wait([&] { return menu_open(); }, 1000)) << "F10 is not the player's menu key";
    key("F2");
    EXPECT_TRUE(wait([&] { return menu_open(); }, 3000));
    key("F2");
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 3000));
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

// A copy of disc 1 in a folder of the player's is disc 1 of the game: the
// menu's header says "Mounted: Disc 1", and the copy is what disc 1 mounts.
TEST_F(MenuWindow, ACopyOfDiscOneIsNamedDiscOne) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    const fs::path bin = QV_BIN_DIR, mine = install->dir / "my discs";
    fs::create_directories(mine);
    fs::copy_file(bin / "demo.cue", mine / "Quorvanix Demo (Disc 1).cue");
    fs::copy_file(bin / "demo.bin", mine / "demo.bin");
    launch("opengl", {}, {"--disc", (mine / "Quorvanix Demo (Disc 1).cue").string()});
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    EXPECT_TRUE(has(child->out(), "quorvanix: multi-disc roster: 2 discs, disc 1 mounted")) << child->out();
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "1");
    Picture header;
    ASSERT_TRUE(shoot("copy_header.png", &header));
    // The header "Mounted: Disc 1" is drawn right-aligned on the title line
    // (x 480..592, y 48..62); which disc it names is the menu host's
    // disc_mounted above, the number the header is written from.
    size_t letters = 0;
    for (int y = 48; y < 62; y++)
        for (int x = 470; x < 594; x++) letters += channel(header.at(x, y), 16) > 180 && channel(header.at(x, y), 8) > 180;
    EXPECT_GT(letters, 60u) << "no header text";
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

// The OpenGL menu driven by the mouse, as a player without a pad would:
// a click on a section opens its rows, the wheel scrolls them, "Resume"
// closes the menu; then, asked for disc 2, a click on "Disc", on the "+" of
// "Selected disc" and on "Insert disc and resume" gives the demo its second
// disc, and it loads its second world from it.
TEST_F(MenuWindow, TheMouseDrivesTheMenuAndInsertsTheSecondDisc) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    // At 640x480 the menu's window is 592 x 432 at (24, 24) with one pane;
    // its lines start at (72, 97), a section line 44 high every 52.
    auto click = [&](int x, int y) {
        EXPECT_EQ(member("{\"cmd\":\"host_mouse\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}",
                         "ok"),
                  "true");
        sleep_ms(150);
    };
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    Picture sections, rows, scrolled;
    ASSERT_TRUE(shoot("mouse_sections.png", &sections));
    click(300, 223);  // "Graphics"
    ASSERT_TRUE(shoot("mouse_rows.png", &rows));
    EXPECT_EQ(member("{\"cmd\":\"host_mouse\",\"x\":300,\"y\":250,\"wheel\":-3}", "ok"), "true");
    sleep_ms(150);
    ASSERT_TRUE(shoot("mouse_scrolled.png", &scrolled));
    // The focus bar: on "Display" (the first section) at first, on the
    // first row of Graphics after the click, higher up once the wheel
    // scrolled the rows.
    const int on_section = focus_bar_top(sections), on_row = focus_bar_top(rows), after = focus_bar_top(scrolled);
    EXPECT_GE(on_section, 90);
    EXPECT_LE(on_section, 100);
    EXPECT_GT(on_row, on_section + 20) << "the click did not open Graphics";
    EXPECT_LT(after, on_row) << "the wheel did not scroll the rows";
    EXPECT_GT(after, 0);
    // The help of "Present thread" is wider than the pane at 640x480: its
    // second line ("restarts when this menu closes.") is drawn under the
    // first instead of running past the pane's edge.
    size_t wrapped = 0;
    for (int y = 289; y < 302; y++)
        for (int x = 84; x < 300; x++) {
            const uint32_t px = rows.at(x, y);
            wrapped += channel(px, 16) > 70 && channel(px, 0) > 90 && channel(px, 0) < 200;
        }
    EXPECT_GT(wrapped, 30u) << "no second help line";
    click(546, 405);  // "Resume"
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));

    ask_for_disc_two();
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    click(300, 275);  // "Disc"
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "1");
    click(545, 159);  // the "+" of "Selected disc"
    Picture disc;
    ASSERT_TRUE(shoot("mouse_disc.png", &disc));
    click(300, 215);  // "Insert disc and resume"
    EXPECT_TRUE(wait([&] { return !menu_open(); }, 2000));
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "disc_mounted"), "2");
    expect_second_world();
    EXPECT_TRUE(has(child->out(), "quorvanix: in-game menu disc 2 -> 0")) << child->out();
    const std::string tray = ask("{\"cmd\":\"disc_tray_log\"}");
    EXPECT_TRUE(has(tray, "\"origin\":\"menu\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\"")) << tray;

    // In a window wide enough for two panes the focus shows in the pane
    // that has it: on the section list first (no row marked), then, after
    // Enter, on the first row of the section (the section list unmarked).
    EXPECT_EQ(member("{\"cmd\":\"window_size\",\"w\":1024,\"h\":720}", "ok"), "true");
    sleep_ms(300);
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    Picture wide_sections, wide_rows;
    ASSERT_TRUE(shoot("wide_sections.png", &wide_sections));
    ASSERT_EQ(wide_sections.width, 1024);
    // The window is 780 x 672 at (122, 24); the sections pane is 190 wide
    // from x 146, the rows pane right of it.
    EXPECT_GT(focus_bar_top(wide_sections, 240), 0) << "no focus on the section list";
    EXPECT_EQ(focus_bar_top(wide_sections, 600), -1) << "a row looks focused while the sections have the focus";
    key("Return");
    ASSERT_TRUE(shoot("wide_rows.png", &wide_rows));
    EXPECT_EQ(focus_bar_top(wide_rows, 240), -1) << "the section list still looks focused";
    EXPECT_GT(focus_bar_top(wide_rows, 600), 0) << "the focused row is not drawn";
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

// The pixels of a picture's rectangle that have the text layer's background
// (0x202020, the toasts' and the FPS readout's box).
size_t text_box_pixels(const Picture &p, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = y0; y < y1 && y < p.height; y++)
        for (int x = x0; x < x1 && x < p.width; x++) n += (p.at(x, y) & 0xFFFFFFu) == 0x202020u;
    return n;
}

// Keypad - under the FPS readout in the first level, then the slot picker:
// the volume panel at the right edge shows the level under its bar ("95",
// drawn from the font at twice its size); the FPS readout's box sits below
// the window's top tenth, so the level's name in the game's top line and
// the picker's "SAVE STATES" title are both on screen and uncovered.
TEST_F(MenuWindow, TheVolumeShowsItsLevelAndTheReadoutLeavesTheTopLinesAlone) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(reach(2, kPadCross, 30)) << "no title screen";
    ASSERT_TRUE(reach(10, kPadStart, 20)) << "START did not start the level";
    key("F");  // the FPS readout
    // Its first line comes after a second of frames.
    ASSERT_TRUE(wait([&] { return has(child->err(), "[FPS] game:"); }, 5000 * kSlow)) << child->err();
    key("Keypad -");
    Picture hud;
    ASSERT_TRUE(shoot("volume_readout.png", &hud));
    ASSERT_EQ(hud.width, 640);
    ASSERT_EQ(hud.height, 480);
    // The readout's box from row 51, nothing of it above.
    EXPECT_EQ(text_box_pixels(hud, 0, 0, 400, 51), 0u);
    EXPECT_GT(text_box_pixels(hud, 8, 51, 400, 75), 1000u);
    // The level's name (the game's 8x8 text at (8, 6), drawn 2x) is lit.
    size_t name = 0;
    for (int y = 12; y < 28; y++)
        for (int x = 16; x < 160; x++) name += channel(hud.at(x, y), 8) > 100 || channel(hud.at(x, y), 16) > 100;
    EXPECT_GT(name, 50u) << "the level's name is not on screen";
    // The volume panel: 48 x 264 at (640 - 48 - 8, (480 - 264) / 2); the
    // number's rows 244..259 of it hold "95" centred, each font pixel 2x2.
    const int px0 = 584, py0 = 108;
    size_t wrong = 0, ink = 0;
    const char *digits = "95";
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 2; k++)
            for (int c = 0; c < 8; c++) {
                const bool lit = base_font8x8_glyph(digits[k])[r] >> c & 1;
                const uint32_t got = hud.at(px0 + 8 + 16 * k + 2 * c, py0 + 244 + 2 * r) & 0xFFFFFFu;
                wrong += got != (lit ? 0xFFFFFFu : 0x202020u);
                ink += lit;
            }
    EXPECT_EQ(wrong, 0u) << "the volume's number is not 95";
    EXPECT_GT(ink, 20u);

    key("F7");  // the slot picker, the readout still on
    sleep_ms(300);
    Picture picker;
    ASSERT_TRUE(shoot("picker_readout.png", &picker));
    // Its header band with the slot count (rows 0..49 of 480) holds the
    // yellow title and none of the readout's box; the box is below it, and
    // above the first card's "SLOT 01" (from row 76).
    size_t title = 0;
    for (int y = 14; y < 30; y++)
        for (int x = 24; x < 200; x++) title += (picker.at(x, y) & 0xFFFFFFu) == 0xFFD24Du;
    EXPECT_GT(title, 300u) << "the picker's title is covered or missing";
    EXPECT_EQ(text_box_pixels(picker, 0, 0, 640, 51), 0u);
    EXPECT_GT(text_box_pixels(picker, 8, 51, 400, 75), 1000u);
    EXPECT_EQ(text_box_pixels(picker, 0, 75, 580, 90), 0u);
    key("Escape");
}

// Borderless fullscreen (settings.toml's fullscreen = 1) fills the screen
// exactly: the window's picture is the X screen's size, not a row taller.
TEST_F(MenuWindow, BorderlessFullscreenIsTheScreensSize) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    std::ofstream(install->dir / "settings.toml") << "[video]\nfullscreen = 1\n";
    port = dbg_client_unused_port(unsigned(getpid()) + 37u);
    child = start({"--renderer", "opengl", "--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1"});
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(wait([&] { return ask("{\"cmd\":\"ping\"}", 500).find("\"ok\":true") != std::string::npos; },
                     20000 * kSlow))
        << child->out() << child->err();
    ASSERT_TRUE(wait([&] { return frame() > 60; }, 20000 * kSlow));
    Picture full;
    ASSERT_TRUE(shoot("borderless.png", &full));
    EXPECT_EQ(full.width, 1024);
    EXPECT_EQ(full.height, 768);
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
}

// "Quit game" pressed once and then left: the "Press again" notice runs out
// and the menu says the quit was cancelled (a notice that was not there
// once the press ran out before), that notice ends on its own, and the
// next press asks again.
TEST_F(MenuWindow, AQuitNotPressedAgainSaysItWasCancelled) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("opengl");
    ASSERT_TRUE(child->wait_for_output("quorvanix: in-game menu ready (kavrel-ui)", 5000)) << child->out();
    key("F10");
    ASSERT_TRUE(wait([&] { return menu_open(); }, 3000));
    Picture before, asking, cancelled, after;
    keys({"Down", "Return", "Down", "Down", "Down"});
    sleep_ms(300);
    ASSERT_TRUE(shoot("quit_before.png", &before));
    key("Return");
    sleep_ms(500);
    ASSERT_TRUE(shoot("quit_asking.png", &asking));
    sleep_ms(3000);  // the notice's three seconds run out
    ASSERT_TRUE(shoot("quit_cancelled.png", &cancelled));
    sleep_ms(2600);  // and the cancel's two
    ASSERT_TRUE(shoot("quit_after.png", &after));
    EXPECT_TRUE(child->running());
    int fx = 0, fy = 0;
    const size_t ask_text = count_differences(asking, before, &fx, &fy);
    const size_t cancel_text = count_differences(cancelled, before, &fx, &fy);
    // The cancel notice is longer than "Press again to quit".
    EXPECT_GT(ask_text, 200u);
    EXPECT_GT(cancel_text, ask_text) << "no notice once the press ran out";
    EXPECT_LT(count_differences(after, before, &fx, &fy), 50u) << "the cancel notice stays";
    key("Return");
    sleep_ms(300);
    EXPECT_TRUE(child->running()) << "a press after the cancel only asks again";
    EXPECT_EQ(member("{\"cmd\":\"menu_host\"}", "open"), "1");
    key("Escape");
}

#endif  // QV_MENU_HOLD_ONLY

// A menu or the slot picker held open is a modal loop, not a frozen game:
// the watchdog (here ticking every 15 ms, so the hold spans many of its
// windows) writes no freeze dump, and the debug server answers throughout.
TEST_F(MenuWindow, MenusHeldOpenWriteNoFreezeDumpAndTheDebugServerAnswers) {
    if (!install_demo()) GTEST_SKIP() << "no two-disc demo in this build";
    launch("software", {"PSX_WATCHDOG_PERIOD_MS=" QV_MENU_WATCHDOG_PERIOD});
    ASSERT_TRUE(wait([&] { return frame() > 60; }, 20000 * kSlow));
    sleep_ms(500);  // the start-up's own slow frames are behind us
    const std::set<std::string> before = freeze_dumps();
    for (const char *opener : {"F10", "F7"}) {
        key(opener);
        const bool picker = std::string(opener) == "F7";
        auto shown = [&] {
            return picker ? member("{\"cmd\":\"overlay_image\",\"panel\":\"save_states\",\"path\":\"picker.png\"}",
                                   "ok") == "true"
                          : menu_open();
        };
        ASSERT_TRUE(wait(shown, 3000)) << opener;
        const long held = frame();
        int answers = 0, tries = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(QV_MENU_HOLD_MS);
        while (std::chrono::steady_clock::now() < until) {
            tries++;
            answers += member("{\"cmd\":\"frame\"}", "frame") == std::to_string(held);
            sleep_ms(100);
        }
        EXPECT_GE(tries, QV_MENU_HOLD_MS / 250);
        EXPECT_EQ(answers, tries) << opener << ": the debug server did not answer every time";
        EXPECT_EQ(frame(), held) << opener;
        if (picker) {
            // The debug server reports the picker as the player has it: open,
            // and on the slot the arrow key moved it to.
            const std::string opened = ask("{\"cmd\":\"overlay_status\"}");
            EXPECT_EQ(dbg_json_member(opened, "save_menu_open"), "true") << opened;
            EXPECT_EQ(dbg_json_member(opened, "save_slot"), "0") << opened;
            key("Right");
            key("Right");
            std::string status;
            EXPECT_TRUE(wait([&] {
                status = ask("{\"cmd\":\"overlay_status\"}");
                return dbg_json_member(status, "save_slot") == "2";
            }, 3000)) << status;
            EXPECT_EQ(dbg_json_member(status, "save_menu_open"), "true") << status;
            EXPECT_EQ(dbg_json_member(status, "save_unavailable"), "false") << status;
        }
        key("Escape");
        EXPECT_TRUE(wait([&] { return frame() > held + 10; }, 5000)) << opener << ": the game resumes";
        if (picker) {
            const std::string status = ask("{\"cmd\":\"overlay_status\"}");
            EXPECT_EQ(dbg_json_member(status, "save_menu_open"), "false") << status;
            EXPECT_EQ(dbg_json_member(status, "save_slot"), "2") << status;
        }
    }
    EXPECT_EQ(freeze_dumps(), before) << "a held menu was taken for a freeze";
    const std::string beat = program_read_file(install->dir / "psx_freeze_heartbeat.json");
    EXPECT_TRUE(has(beat, "\"automatic_freeze_dumps\": " + std::to_string(before.size()))) << beat.substr(0, 600);
    ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(child->wait(20000 * kSlow), 0);
}

}  // namespace
