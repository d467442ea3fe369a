// Save states as a player uses them, in a real window on a private Xvfb
// server: the quick-save key writes the quick slot, the picker key shows the
// slot picker over the paused game (the window's picture is dumped from
// outside and looked at), 's' in the picker saves the selected slot whose
// thumbnail then shows, and the quick-load key brings the quick slot back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/program_run.h"
#include "tests/window/display_server.h"
#include "tests/window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class StateWindow : public WindowProgramTest {
protected:
    std::vector<std::string> env() { return child_environment({"DISPLAY=" + x->display()}); }
    void key(const std::string &k) {
        run_tool({"xdotool", "search", "--name", "^Quorvanix$", "windowfocus", "--sync"}, env(), 5000);
        ASSERT_EQ(run_tool({"xdotool", "key", k}, env(), 5000), 0) << "xdotool missing?";
    }
    static bool wait_err(Child &c, const std::string &text, int timeout_ms) {
        for (int w = 0; w <= timeout_ms; w += 50) {
            if (has(c.err(), text)) return true;
            if (!c.running()) return has(c.err(), text);
            sleep_ms(50);
        }
        return false;
    }
    // Dumps the window until `ready` holds for its picture (a loaded
    // machine may take a while for the next present) or the time runs out.
    template <class Ready> Picture window_picture_when(const char *name, Ready ready, int timeout_ms) {
        Picture p;
        for (int w = 0; w <= timeout_ms; w += 250) {
            p = window_picture(name);
            if (p.width == 640 && p.height == 480 && ready(p)) break;
            sleep_ms(250);
        }
        return p;
    }
    Picture window_picture(const char *name) {
        Picture p;
        const fs::path dump = install->dir / (std::string(name) + ".xwd");
        std::string why;
        int rc = run_tool({"xwd", "-silent", "-name", "Quorvanix", "-out", dump.string()}, env(), 30000);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(load_xwd(dump, &p, &why)) << why;
        if (p.width > 0) save_png(install->dir / (std::string(name) + ".png"), p);
        std::printf("picture: %s\n", (install->dir / (std::string(name) + ".png")).c_str());
        return p;
    }
};

TEST_F(StateWindow, QuickSaveThePickerAndQuickLoadFromTheKeyboard) {
    const fs::path bin(QV_BIN_DIR);
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    // The bundled demo, with its slot files (and memory cards) kept in the
    // test's own folder.
    auto c = start({"--memcard-dir", install->dir.string(), "--window-title", "Quorvanix"}, {}, mirror.exe);
    ASSERT_TRUE(c->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << c->out() << c->err();
    sleep_ms(1500);

    key("F5");
    ASSERT_TRUE(wait_err(*c, "savestate: SAVED slot 12", 10000 * kSlow)) << c->err();

    // The picker opens over the game while its scene shows (the demo turns
    // its display off between scenes), so the slot saved from it below has
    // a picture to show.
    auto scene_shown = [](const Picture &p) {
        int lit = 0;
        for (int y = 120; y < 360; y += 8)
            for (int x = 160; x < 480; x += 8) lit += p.at(x, y) != 0 ? 1 : 0;
        return lit > 600;
    };
    window_picture_when("state_scene", scene_shown, 20000 * kSlow);
    key("F7");
    auto picker_shown = [](const Picture &p) { return p.at(600, 2) == 0x171B25u; };
    Picture a = window_picture_when("state_picker_window", picker_shown, 10000 * kSlow);
    ASSERT_EQ(a.width, 640);
    ASSERT_EQ(a.height, 480);
    // The picker fills the 640x480 window one to one: header band, the first
    // card selected, its empty thumbnail box, the footer (the quick save's
    // toast may still show from row 51 at the left, over the card's top).
    EXPECT_EQ(a.at(600, 2), 0x171B25u);
    EXPECT_EQ(a.at(600, 100), 0x2B2830u);
    EXPECT_EQ(a.at(28, 120), 0xFFD24Du);
    EXPECT_EQ(a.at(150, 140), 0x242A35u);
    EXPECT_EQ(a.at(600, 200), 0x191D27u);
    EXPECT_EQ(a.at(5, 470), 0x171B25u);

    // 's' saves the selected slot and closes the picker; the game goes on.
    key("s");
    ASSERT_TRUE(wait_err(*c, "savestate: SAVED slot 0", 10000 * kSlow)) << c->err();
    key("F7");
    Picture b = window_picture_when("state_picker_saved", picker_shown, 10000 * kSlow);
    ASSERT_EQ(b.width, 640);
    // The card now shows the game's picture instead of the empty box: the
    // demo's scene, not a black frame.
    int box = 0, lit = 0;
    for (int y = 64; y < 160; y += 4)
        for (int x = 150; x < 278; x += 4) {
            box += b.at(x, y) == 0x242A35u;
            lit += b.at(x, y) != 0 ? 1 : 0;
        }
    EXPECT_LT(box, 20);
    EXPECT_GT(lit, 200);
    key("Escape");
    sleep_ms(300);

    key("shift+F5");
    ASSERT_TRUE(wait_err(*c, "savestate: LOADED slot 12", 10000 * kSlow)) << c->err();
    // The picker is gone from the window after it closed.
    Picture after = window_picture_when(
        "state_after_load", [&](const Picture &p) { return !picker_shown(p); }, 10000 * kSlow);
    ASSERT_EQ(after.width, 640);
    EXPECT_NE(after.at(600, 2), 0x171B25u);
    c->signal(SIGTERM);
    EXPECT_EQ(c->wait(20000 * kSlow), 0) << c->out() << c->err();
}

}  // namespace
