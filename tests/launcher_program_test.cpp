// The launcher in a real window on a private Xvfb server, before the
// bundled demo, driven by its own test script: the dashboard and every view,
// closing it (settings and window size saved, exit 0), PLAY starting the
// game in the same process, "Skip launcher on boot" with --launcher
// bringing it back, the verdicts of bad discs, and the built-in browser when
// no desktop file picker can run, and a disc of another regional release
// handed to its executable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "base/sha256.h"
#include "tests/window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

// Pixels within 3 of the colour (0xRRGGBB) inside the rectangle.
// Pixels within `tolerance` of a colour in each channel (text, drawn
// smoothed, reaches its full colour only in the middle of its strokes).
int count_colour(const Picture &p, uint32_t rgb, int x0, int y0, int x1, int y1, int tolerance = 3) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); y++)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); x++) {
            uint32_t c = p.at(x, y);
            int dr = int(c >> 16) - int(rgb >> 16), dg = int((c >> 8) & 255) - int((rgb >> 8) & 255),
                db = int(c & 255) - int(rgb & 255);
            if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance) n++;
        }
    return n;
}

// Palette colours of the PlayStation set as the window shows them.
constexpr uint32_t kPlayBlue = 0x1A5AD6;   // colour 8: the PLAY button
constexpr uint32_t kGreen = 0x46E39B;      // colour 13: "Disc verified"
constexpr uint32_t kText = 0xE8ECF5;       // colour 11: the title
constexpr uint32_t kFailedRed = 0xF15252;  // the failed verdict's text

std::string dump_line(const std::string &err) {
    size_t at = err.rfind("[dbg] model: ");
    if (at == std::string::npos) return {};
    return err.substr(at, err.find('\n', at) - at);
}

class LauncherWindow : public WindowProgramTest {
protected:
    void SetUp() override {
        WindowProgramTest::SetUp();
        if (IsSkipped()) return;
        fs::path bin = QV_BIN_DIR;
        if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
        for (const char *f : {"game.toml", "demo.cue"}) fs::copy_file(bin / f, install->dir / f);
        fs::create_symlink(bin / "demo.bin", install->dir / "demo.bin");
        program_link_demo(bin, install->dir);
        fs::copy(bin / "assets", install->dir / "assets", fs::copy_options::recursive);
    }
    std::unique_ptr<Child> launch(const std::vector<std::string> &args, std::vector<std::string> env) {
        env.push_back("QV_WITH_LAUNCHER=1");
        return start(args, env);
    }
    Picture picture(const char *name) {
        Picture p;
        EXPECT_TRUE(load_png(install->dir / name, &p)) << name;
        return p;
    }
    std::string settings() { return program_read_file(install->dir / "settings.toml"); }
};

TEST_F(LauncherWindow, DashboardViewsAndClosing) {
    auto c = launch({}, {"QOB_SCRIPT=wait:3;shot:dash.png;view:settings;wait:1;shot:settings.png;view:controller;"
                         "wait:1;shot:controller.png;view:mods;view:credits;wait:1;shot:credits.png;view:dashboard;"
                         "wait:1;shot:dash2.png;dump;quit"});
    int code = c->wait(60000 * kSlow);
    std::string out = c->out(), err = c->err();
    ASSERT_EQ(code, 0) << out << err;
    EXPECT_TRUE(has(out, "quorvanix: launcher closed; exiting.")) << out;
    EXPECT_FALSE(has(out, "quorvanix: window ")) << "the game must not start";
    EXPECT_TRUE(has(dump_line(err), "view=0 verdict=\"Disc verified\" play=1")) << err;

    Picture dash = picture("dash.png");
    ASSERT_GT(dash.width, 800);
    int w = dash.width, h = dash.height;
    // PLAY: the accent button at the bottom right; the title in the header;
    // "Disc verified" and its check marks in the left column.
    EXPECT_GT(count_colour(dash, kPlayBlue, w - 260, h - 100, w, h), 5000);
    EXPECT_GT(count_colour(dash, kText, 0, 0, w / 2, 70, 40), 30);
    EXPECT_GT(count_colour(dash, kGreen, 0, 80, 440, h - 100), 40);
    // Every view differs from the dashboard, and coming back shows it again.
    for (const char *v : {"settings.png", "controller.png", "credits.png"}) {
        Picture p = picture(v);
        int fx, fy;
        EXPECT_GT(count_differences(p, dash, &fx, &fy), 1000u) << v;
    }
    int fx, fy;
    EXPECT_EQ(count_differences(picture("dash2.png"), dash, &fx, &fy), 0u) << fx << "," << fy;

    std::string s = settings();
    EXPECT_TRUE(has(s, "skip_launcher = false")) << s;
    std::string ini = program_read_file(install->dir / "launcher-window.ini");
    EXPECT_TRUE(std::regex_match(ini, std::regex("# Launcher dimensions in logical UI units\\.\n"
                                                 "logical_width=[0-9]+\nlogical_height=[0-9]+\n")))
        << ini;
}

// Damaged fonts in assets/fonts/ beside the program (empty, garbage, cut
// short, a table pointing past the file, a collection header with a huge
// face count): each is named with its fault, the launcher opens on the
// system's fonts and closes with code 0, on this start and the next.
TEST_F(LauncherWindow, DamagedFontsBesideTheProgramAreRefusedAndTheLauncherOpens) {
    const fs::path lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
    if (!fs::exists(lato)) GTEST_SKIP() << "fonts-lato is not installed";
    const std::string good = program_read_file(lato);
    ASSERT_GT(good.size(), 1000u);
    std::string bad_table = good;
    // The first table record's offset moved far past the end of the file.
    for (int i = 0; i < 4; i++) bad_table[12 + 8 + size_t(i)] = char(i == 0 ? 0x7F : 0xFF);
    const std::string huge_collection =
        std::string("ttcf\x00\x01\x00\x00\x7F\xFF\xFF\xFF\x00\x00\x00\x10", 16) + std::string(64, '\0');
    struct Run {
        std::string main, japanese, symbols;
        const char *main_said;
    } runs[] = {
        {std::string(4096, '\x5A'), huge_collection, std::string(), "FreeType cannot read it ("},
        {good.substr(0, good.size() / 2), std::string(), bad_table, "lies past the end of the file"},
    };
    const fs::path fonts = install->dir / "assets" / "fonts";
    fs::create_directories(fonts);
    int n = 0;
    for (const Run &run : runs) {
        SCOPED_TRACE(n);
        std::ofstream(fonts / "LatoLatin-Regular.ttf", std::ios::binary | std::ios::trunc) << run.main;
        std::ofstream(fonts / "NotoSansJP-Subset.ttf", std::ios::binary | std::ios::trunc) << run.japanese;
        std::ofstream(fonts / "NotoSansSymbols2-Regular.ttf", std::ios::binary | std::ios::trunc) << run.symbols;
        const std::string shot = "fonts" + std::to_string(n++) + ".png";
        auto c = launch({}, {"QOB_SCRIPT=wait:2;shot:" + shot + ";quit"});
        const int code = c->wait(60000 * kSlow);
        const std::string out = c->out(), err = c->err();
        ASSERT_EQ(code, 0) << out << err;
        EXPECT_TRUE(has(err, "[launcher] font " + (fonts / "LatoLatin-Regular.ttf").string() + " refused: ")) << err;
        EXPECT_TRUE(has(err, run.main_said)) << err;
        EXPECT_TRUE(has(err, "[launcher] font " + (fonts / "NotoSansSymbols2-Regular.ttf").string() + " refused: "))
            << err;
        EXPECT_TRUE(has(err, "[vek] fonts: main Lato-Regular.ttf;")) << err;
        if (!run.japanese.empty()) {
            EXPECT_TRUE(has(err, "[launcher] font " + (fonts / "NotoSansJP-Subset.ttf").string() +
                                     " refused: its collection header claims 2147483647 faces the file cannot hold"))
                << err;
        }
        // The dashboard is drawn: its title text in the header.
        Picture p = picture(shot.c_str());
        ASSERT_GT(p.width, 800);
        EXPECT_GT(count_colour(p, kText, 0, 0, p.width / 2, 70, 40), 30);
        // The damaged files are the player's: left as they are.
        EXPECT_EQ(program_read_file(fonts / "LatoLatin-Regular.ttf"), run.main);
    }
}

// bios.cfg a pipe with no writer and disc.cfg a link to /dev/zero beside
// the program: the launcher opens at once (nothing waits on the pipe or
// reads the device), names the file it cannot use, verifies the game's own
// disc, and closes with code 0.
TEST_F(LauncherWindow, PathFilesThatArePipesOrDevicesDoNotHoldTheLauncher) {
    // With the BIOS toolchain beside the program the launcher offers its BIOS
    // step, which starts from the BIOS bios.cfg remembers.
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "overlay_toolchain" / "bios_module_build.py")) GTEST_SKIP() << "no BIOS toolchain";
    fs::create_directory_symlink(bin / "overlay_toolchain", install->dir / "overlay_toolchain");
    ASSERT_EQ(mkfifo((install->dir / "bios.cfg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", install->dir / "disc.cfg");
    auto c = launch({}, {"QOB_SCRIPT=wait:2;dump;quit"});
    const int code = c->wait(60000 * kSlow);
    const std::string out = c->out(), err = c->err();
    ASSERT_EQ(code, 0) << out << err;
    EXPECT_TRUE(has(err, "quorvanix: bios.cfg ignored: is a pipe (FIFO)\n")) << err;
    EXPECT_TRUE(has(dump_line(err), "verdict=\"Disc verified\"")) << err;
    EXPECT_TRUE(has(out, "quorvanix: launcher closed; exiting.")) << out;
}

// PLAY where the remembered-disc file cannot be replaced (its name taken by
// a folder; a read-only folder fails the same way for a normal user): the
// choice that is not kept is named with its step and reason, the game
// still starts, and once the folder is gone the next PLAY keeps it.
TEST_F(LauncherWindow, PlayNamesAChoiceItCannotKeep) {
    fs::create_directories(install->dir / "disc.cfg" / "inside");
    fs::path game_shot = install->dir / "game.png";
    auto c = launch({}, {"QOB_SCRIPT=wait:3;key:return", "PSX_SHOT_AT_FRAME=60:" + game_shot.string()});
    ASSERT_TRUE(wait_for_file(game_shot, 90000 * kSlow, 100)) << c->out() << c->err();
    c->signal(SIGTERM);
    EXPECT_EQ(c->wait(30000 * kSlow), 0);
    std::string out = c->out(), err = c->err();
    EXPECT_TRUE(has(err, "quorvanix: disc.cfg not saved: atomic replace failed (rename: Is a directory)\n")) << err;
    EXPECT_TRUE(has(out, "quorvanix: launcher: playing ")) << out;
    EXPECT_TRUE(fs::is_directory(install->dir / "disc.cfg" / "inside"));

    fs::remove_all(install->dir / "disc.cfg");
    fs::remove(game_shot);
    auto d = launch({}, {"QOB_SCRIPT=wait:3;key:return", "PSX_SHOT_AT_FRAME=60:" + game_shot.string()});
    ASSERT_TRUE(wait_for_file(game_shot, 90000 * kSlow, 100)) << d->out() << d->err();
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait(30000 * kSlow), 0);
    EXPECT_FALSE(has(d->err(), "not saved")) << d->err();
    EXPECT_TRUE(has(program_read_file(install->dir / "disc.cfg"), "demo.cue")) << "the choice is kept";
}

// Game mode without a disc set up opens the launcher first (to choose one)
// and leaves the window as the settings say; with a disc it goes straight
// into the game, borderless over the whole screen.
TEST_F(LauncherWindow, GameModeOpensTheLauncherOnlyWithoutADisc) {
    auto c = launch({"--game-mode", "--renderer", "software"}, {"QOB_SCRIPT=wait:2;dump;quit"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    EXPECT_TRUE(has(c->out(), "quorvanix: game mode (--game-mode): fullscreen, launcher first (no disc set up yet)\n"))
        << c->out();
    EXPECT_TRUE(has(c->out(), "quorvanix: launcher closed; exiting.")) << c->out();
    EXPECT_FALSE(dump_line(c->err()).empty()) << "the launcher did not open: " << c->err();

    fs::path shot = install->dir / "game_mode.png";
    auto d = launch({"--game-mode", "--renderer", "software", "--disc", (install->dir / "demo.cue").string()},
                    {"QOB_SCRIPT=dump;quit", "PSX_SHOT_AT_FRAME=60:" + shot.string()});
    ASSERT_TRUE(wait_for_file(shot, 90000 * kSlow, 100)) << d->out() << d->err();
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait(30000 * kSlow), 0) << d->out() << d->err();
    EXPECT_TRUE(has(d->out(), "quorvanix: game mode (--game-mode): fullscreen, no launcher\n")) << d->out();
    EXPECT_TRUE(dump_line(d->err()).empty()) << "the launcher opened: " << d->err();
    EXPECT_FALSE(has(d->out(), "launcher closed")) << d->out();
    Picture g;
    ASSERT_TRUE(load_png(shot, &g));
    EXPECT_EQ(g.width, 1024) << "the game window is not over the whole screen";
    EXPECT_GE(g.height, 768);
}

TEST_F(LauncherWindow, PlayStartsTheGameInTheSameProcess) {
    fs::path game_shot = install->dir / "game.png";
    auto c = launch({}, {"QOB_SCRIPT=wait:3;key:return", "PSX_SHOT_AT_FRAME=60:" + game_shot.string()});
    ASSERT_TRUE(wait_for_file(game_shot, 90000 * kSlow, 100)) << c->out() << c->err();
    c->signal(SIGTERM);
    int code = c->wait(30000 * kSlow);
    std::string out = c->out(), err = c->err();
    EXPECT_EQ(code, 0) << out << err;
    EXPECT_TRUE(has(out, "quorvanix: launcher: playing ")) << out;
    EXPECT_TRUE(has(out, "demo.cue")) << out;
    // One process: main ran once, the launcher first, then the game window.
    EXPECT_EQ(err.find("main() entered"), err.rfind("main() entered"));
    EXPECT_LT(out.find("launcher: playing"), out.find("quorvanix: window "));
    Picture g;
    ASSERT_TRUE(load_png(game_shot, &g));
    int lit = 0;
    for (int y = 0; y < g.height; y += 4)
        for (int x = 0; x < g.width; x += 4) lit += g.at(x, y) != 0;
    EXPECT_GT(lit, 100) << "the game's frame is blank";
    EXPECT_TRUE(has(settings(), "demo.cue")) << settings();
}

TEST_F(LauncherWindow, SkipOnBootAndLauncherBringsItBack) {
    auto c = launch({}, {"QOB_SCRIPT=wait:3;press:Skip launcher on boot;wait:2;shot:confirm.png;press:Skip on Boot;"
                         "wait:2;dump;quit"});
    int code = c->wait(60000 * kSlow);
    ASSERT_EQ(code, 0) << c->out() << c->err();
    EXPECT_TRUE(has(dump_line(c->err()), "skip=1")) << c->err();
    EXPECT_TRUE(has(settings(), "skip_launcher = true")) << settings();

    // The next start goes straight into the game.
    fs::path shot = install->dir / "straight.png";
    auto d = launch({}, {"PSX_SHOT_AT_FRAME=60:" + shot.string(), "QOB_SCRIPT=dump;quit"});
    ASSERT_TRUE(wait_for_file(shot, 90000 * kSlow, 100)) << d->out() << d->err();
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait(30000 * kSlow), 0);
    EXPECT_FALSE(has(d->err(), "[launcher] SDL runtime")) << d->err();

    // --launcher brings it back.
    auto e = launch({"--launcher"}, {"QOB_SCRIPT=wait:2;dump;quit"});
    ASSERT_EQ(e->wait(60000 * kSlow), 0) << e->out() << e->err();
    EXPECT_TRUE(has(dump_line(e->err()), "skip=1")) << e->err();
    EXPECT_TRUE(has(e->out(), "quorvanix: launcher closed; exiting.")) << e->out();
}

TEST_F(LauncherWindow, BadDiscsGreyPlayWithTheirVerdict) {
    {
        std::ofstream f(install->dir / "corrupt.bin", std::ios::binary);
        for (uint32_t i = 0; i < 300000u; i++) f.put(char((i * 7919u) >> 3));
    }
    std::vector<fs::path> programs = program_discs();
    ASSERT_FALSE(programs.empty());
    struct Case {
        std::string disc;
        const char *verdict;
        const char *tooltip;
        bool red;
    } cases[] = {
        {(install->dir / "missing.cue").string(), "Disc verification failed", "Select a valid Disc first", true},
        {(install->dir / "corrupt.bin").string(), "Disc verification failed", "Select a verified Disc first", true},
        {programs[0].string(), "Disc verification failed", "Select a verified Disc first", true},
    };
    for (const Case &k : cases) {
        if (&k == &cases[2]) {
            // Another game's disc: the game configuration names the serial
            // its own discs carry (one for all, without the per-disc list),
            // which the test program's disc lacks.
            std::string toml = program_read_file(install->dir / "game.toml");
            auto drop_line = [&](const std::string &key) {
                size_t at = toml.find("\n" + key + " = ");
                ASSERT_NE(at, std::string::npos) << key;
                toml.erase(at + 1, toml.find('\n', at + 1) - at);
            };
            drop_line("id");
            drop_line("disc_serials");
            size_t at = toml.find("name = ");
            ASSERT_NE(at, std::string::npos);
            toml.insert(at, "id = \"SLUS-99999\"\n");
            std::ofstream(install->dir / "game.toml") << toml;
        }
        auto c = launch({"--disc", k.disc}, {"QOB_SCRIPT=wait:3;dump;shot:bad.png;quit"});
        ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
        std::string d = dump_line(c->err());
        EXPECT_TRUE(has(d, std::string("verdict=\"") + k.verdict + "\" play=0")) << k.disc << "\n" << d;
        EXPECT_TRUE(has(d, std::string("tooltip=\"") + k.tooltip + "\"")) << k.disc << "\n" << d;
        Picture p = picture("bad.png");
        EXPECT_LT(count_colour(p, kPlayBlue, p.width - 260, p.height - 100, p.width, p.height), 500) << k.disc;
        if (k.red) {
            EXPECT_GT(count_colour(p, kFailedRed, 0, 80, 440, p.height - 100, 40), 40) << k.disc;
        }
    }
}

TEST_F(LauncherWindow, BuiltInBrowserWhenTheDesktopPickerCannotRun) {
    fs::path fake = install->dir / "fakebin";
    fs::create_directories(fake);
    {
        std::ofstream z(fake / "zenity");
        z << "#!/bin/sh\necho '(zenity:1): Gtk-WARNING **: cannot open display: :0' >&2\nexit 1\n";
    }
    fs::permissions(fake / "zenity", fs::perms::owner_all);
    auto c = launch({}, {"PATH=" + fake.string() + ":/usr/bin:/bin",
                         "QOB_SCRIPT=wait:3;press:Browse For Disc 1;wait:3;dump;shot:browser.png;press:Cancel;wait:2;"
                         "dump;quit"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    std::string err = c->err();
    size_t first = err.find("[dbg] model: ");
    ASSERT_NE(first, std::string::npos) << err;
    std::string open_line = err.substr(first, err.find('\n', first) - first);
    EXPECT_TRUE(has(open_line, "browser=1 picker_failed=1")) << open_line;
    EXPECT_TRUE(has(dump_line(err), "browser=0")) << err;
    Picture b = picture("browser.png");
    // The modal dims the dashboard behind it.
    EXPECT_LT(count_colour(b, kPlayBlue, b.width - 260, b.height - 100, b.width, b.height), 500);
}

TEST_F(LauncherWindow, ColourEmojiInTheTitle) {
    if (!fs::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")) GTEST_SKIP() << "no colour emoji font";
    std::string toml = program_read_file(install->dir / "game.toml");
    size_t at = toml.find("name = \"");
    ASSERT_NE(at, std::string::npos);
    toml.insert(toml.find('"', at + 8), " \xF0\x9F\x98\x80");  // a grinning face after the name
    std::ofstream(install->dir / "game.toml") << toml;
    auto c = launch({}, {"QOB_SCRIPT=wait:4;shot:emoji.png;quit"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    EXPECT_TRUE(has(c->err(), "[vek] color emoji backend: freetype")) << c->err();
    Picture p = picture("emoji.png");
    int yellow = 0;
    for (int y = 0; y < 70 && y < p.height; y++)
        for (int x = 0; x < p.width / 2; x++) {
            uint32_t v = p.at(x, y);
            if ((v >> 16) > 200 && ((v >> 8) & 255) > 140 && (v & 255) < 90) yellow++;
        }
    EXPECT_GT(yellow, 40) << "the face is not drawn in colour";
}

}  // namespace

// This build has no netplay service: the launcher offers no way into the
// netplay pages, and a match negotiated outside is refused before the
// window opens, with the reason on stderr and in the status file.
TEST_F(LauncherWindow, NoNetplayPagesAndAHandoffIsRefused) {
    auto c = launch({}, {"QOB_SCRIPT=wait:3;press:NETPLAY;press:Set player name;view:netplay_mode;wait:1;"
                         "shot:netplay_mode.png;dump;quit"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    EXPECT_TRUE(has(c->err(), "[dbg] no control: NETPLAY")) << c->err();
    EXPECT_TRUE(has(c->err(), "[dbg] no control: Set player name")) << c->err();
    EXPECT_TRUE(has(dump_line(c->err()), "view=8 ")) << c->err();
    // The mode page's body is empty: nothing but the background between the
    // header and the footer.
    Picture p = picture("netplay_mode.png");
    EXPECT_EQ(count_colour(p, kText, 0, 110, p.width, p.height - 110), 0);

    // Netplay asked for on the command line alone: the launcher opens for a
    // plain game and the terminal says why.
    for (const char *option : {"--netplay", "--net-peer"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args{option};
        if (std::string(option) == "--net-peer") args.push_back("127.0.0.1:9");
        auto n = launch(args, {"QOB_SCRIPT=wait:3;dump;quit"});
        ASSERT_EQ(n->wait(60000 * kSlow), 0) << n->out() << n->err();
        EXPECT_TRUE(has(n->out(), "quorvanix: This build has no netplay: it was built without the netplay library. The "
                                  "netplay options are ignored; the launcher opens.\n"))
            << n->out();
        EXPECT_TRUE(has(n->err(), "[dbg] script:")) << "the launcher window opens: " << n->err();
    }

    fs::path record = install->dir / "match.rec";
    std::ofstream(record) << "negotiated elsewhere";
    auto h = launch({}, {"KAVREL_NETPLAY_LAUNCH=" + record.string(), "QOB_SCRIPT=wait:3;dump;quit"});
    ASSERT_EQ(h->wait(60000 * kSlow), 0) << h->out() << h->err();
    const std::string why = "this build of the game cannot start a match it did not negotiate itself; update the game";
    EXPECT_TRUE(has(h->err(), "netplay handoff: " + why + "\n")) << h->err();
    EXPECT_EQ(program_read_file(install->dir / "match.rec.status"), "{\"ok\":false,\"why\":\"" + why + "\"}\n");
    EXPECT_TRUE(has(h->out(), "quorvanix: launcher closed; exiting.")) << h->out();
    EXPECT_FALSE(has(h->err(), "[dbg] script:")) << "the launcher window must not open";
    EXPECT_FALSE(has(h->out(), "quorvanix: window ")) << "the game must not start";
}

extern char **environ;

namespace {

// An ISO whose SYSTEM.CNF boots `boot`, made with genisoimage; empty when
// the tool is missing or fails.
fs::path make_boot_iso(const fs::path &dir, const std::string &boot) {
    if (!fs::exists("/usr/bin/genisoimage")) return {};
    const fs::path tree = dir / "iso_tree";
    fs::create_directories(tree);
    std::ofstream(tree / "SYSTEM.CNF") << "BOOT = cdrom:\\" << boot << ";1\r\n";
    std::ofstream(tree / boot) << "program";
    const fs::path out = dir / "europe.iso";
    std::string o = out.string(), t = tree.string();
    char *argv[] = {const_cast<char *>("/usr/bin/genisoimage"), const_cast<char *>("-quiet"),
                    const_cast<char *>("-o"), o.data(), t.data(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    fs::remove_all(tree);
    return out;
}

}  // namespace

// A disc of the package's other regional release, shown in the launcher:
// the launcher hands it over, the other executable (a stand-in script that
// records its arguments) starts with the disc, and the process ends with the
// hand-off's result; a stand-in that cannot start ends it with 1 and says why.
TEST_F(LauncherWindow, ARegionalHandOffStartsTheOtherExecutableAndEndsWithItsResult) {
    const fs::path disc = make_boot_iso(install->dir, "SLES_000.07");
    if (disc.empty()) GTEST_SKIP() << "genisoimage not installed";
    uint8_t digest[32];
    ASSERT_EQ(host_sha256_file(disc, digest), 0);
    char hex[65];
    host_sha256_hex(digest, hex);
    fs::create_directories(install->dir / "eu");
    const fs::path standin = install->dir / "eu" / "standin";
    std::ofstream(standin) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/handed.txt\"\n";
    fs::permissions(standin, fs::perms::owner_all);
    std::ofstream(install->dir / "regional-launch.toml")
        << "[[profile]]\nid = \"SLUS-00001\"\nsha256 = \"" << std::string(64, 'a')
        << "\"\nsize = 5\nbackend = \"quorvanix\"\n"
        << "[[profile]]\nid = \"SLES-00007\"\nsha256 = \"" << hex << "\"\nsize = " << fs::file_size(disc)
        << "\nbackend = \"eu/standin\"\n";
    std::ofstream(install->dir / "settings.toml") << "[disc]\npath = \"europe.iso\"\n";

    auto c = launch({}, {"QOB_SCRIPT=wait:5;quit"});
    const int code = c->wait(60000 * kSlow);
    EXPECT_EQ(code, 0) << c->out() << c->err();
    for (int i = 0; i < 100 && !fs::exists(install->dir / "eu" / "handed.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(program_read_file(install->dir / "eu" / "handed.txt"), "--disc\n" + disc.string() + "\n");
    EXPECT_TRUE(has(program_read_file(install->dir / "europe-selection.toml"), "SLES-00007"));
    EXPECT_FALSE(has(c->out(), "quorvanix: window ")) << "this executable's game must not start";

    EXPECT_TRUE(has(c->err(), "[dbg] script:")) << "the launcher opened and handed the disc over: " << c->err();
    EXPECT_FALSE(has(c->out(), "quorvanix: launcher closed; exiting.")) << c->out();

    // The stand-in cannot be run: the process says why and ends with 1. (The
    // remembered pick goes first, or the pre-pass would hand over itself.)
    fs::remove(install->dir / "eu" / "handed.txt");
    fs::remove(install->dir / "europe-selection.toml");
    fs::permissions(standin, fs::perms::owner_read | fs::perms::owner_write);
    auto f = launch({}, {"QOB_SCRIPT=wait:5;quit"});
    EXPECT_EQ(f->wait(60000 * kSlow), 1) << f->out() << f->err();
    EXPECT_TRUE(has(f->err(), "regional handoff: cannot start " + standin.string() + ": Permission denied"))
        << f->err();
    EXPECT_TRUE(has(f->err(), "quorvanix: the regional hand-off failed: the other executable did not start"))
        << f->err();
    EXPECT_FALSE(fs::exists(install->dir / "eu" / "handed.txt"));
}

// The launcher's pad-shortcut rows start from game.toml's [controller]
// section: the default combinations, none, or the one-button shortcut in its
// row; closing the launcher saves the rows as shown.
TEST_F(LauncherWindow, PadShortcutRowsFollowTheControllerSection) {
    const std::string toml = program_read_file(install->dir / "game.toml");
    struct Case {
        const char *section;
        const char *rows;
    } cases[] = {
        {"", "rewind_pad = 1272\nsave_state_menu_pad = 2040\n"},
        {"[controller]\nselect_shortcuts = false\n", "rewind_pad = 0\nsave_state_menu_pad = 0\n"},
        {"[controller]\ndirect_shortcut = \"save_state_menu\"\ndirect_shortcut_button = \"rightshoulder\"\n",
         "rewind_pad = 1272\nsave_state_menu_pad = 2024\n"},
    };
    for (const Case &k : cases) {
        std::ofstream(install->dir / "game.toml", std::ios::trunc) << toml << "\n" << k.section;
        fs::remove(install->dir / "settings.toml");
        auto c = launch({}, {"QOB_SCRIPT=wait:3;quit"});
        ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
        const std::string saved = settings();
        EXPECT_TRUE(has(saved, k.rows)) << k.section << "\n" << saved;
        EXPECT_TRUE(has(saved, "fast_forward_toggle_pad = 0\n")) << saved;
    }
}

// A state folder named in settings.toml keeps the cards too after the
// launcher saved: the launcher records no card the player did not pick, so
// the game's cards are made in that folder and none beside the program.
TEST_F(LauncherWindow, TheCardsStayInTheStateFolderAfterALauncherSave) {
    std::ofstream(install->dir / "settings.toml") << "[memcard]\ndir = \"saves\"\n";
    auto closed = launch({}, {"QOB_SCRIPT=wait:3;quit"});
    ASSERT_EQ(closed->wait(60000 * kSlow), 0) << closed->err();
    const std::string saved = settings();
    EXPECT_TRUE(has(saved, "dir     = \"")) << saved;
    EXPECT_FALSE(has(saved, "card1")) << saved;
    EXPECT_FALSE(has(saved, "card2")) << saved;

    fs::path game_shot = install->dir / "game.png";
    auto c = launch({}, {"QOB_SCRIPT=wait:3;key:return", "PSX_SHOT_AT_FRAME=60:" + game_shot.string()});
    ASSERT_TRUE(wait_for_file(game_shot, 90000 * kSlow, 100)) << c->out() << c->err();
    c->signal(SIGTERM);
    EXPECT_EQ(c->wait(30000 * kSlow), 0) << c->out() << c->err();
    EXPECT_TRUE(fs::exists(install->dir / "saves" / "card1.mcd")) << c->out() << c->err();
    EXPECT_FALSE(fs::exists(install->dir / "card1.mcd"));
    EXPECT_FALSE(has(settings(), "card1")) << settings();
}
