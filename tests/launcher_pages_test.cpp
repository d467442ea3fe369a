// The launcher's pages in a real window on a private Xvfb server, driven by
// the launcher's own test script as a person would drive them (clicks on
// named controls, keys, gamepad buttons), then PLAY: what the page set is
// seen in the running game (its log, and the debug server).
#include <gtest/gtest.h>

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "modpkg/manager.h"
#include "tests/window/window_fixture.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

// An integer member of a JSON reply (-1 when absent).
long long json_int(const std::string &json, const std::string &name) {
    std::string v = dbg_json_member(json, name);
    if (v.empty()) return -1;
    return std::atoll(v.c_str());
}

// A loopback port that nothing holds, below the range the system hands
// out to outgoing connections (a port from there may be taken by the time
// the game binds it); a new one for every run.
int free_port() {
    static unsigned runs = 0;
    for (unsigned attempt = 0; attempt < 200; attempt++) {
        int port = 20000 + int((unsigned(getpid()) * 7919u + (++runs) * 104729u) % 12000u);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return port;
    }
    return 0;
}

class LauncherPages : public WindowProgramTest {
protected:
    int port = 0;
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
    // The launcher first, the game after PLAY, with the debug server on a
    // port of its own.
    std::unique_ptr<Child> launch(const std::string &script, std::vector<std::string> env = {},
                                  std::vector<std::string> args = {}) {
        port = free_port();
        env.push_back("QV_WITH_LAUNCHER=1");
        env.push_back("PSX_DEBUG_SERVER=1");
        env.push_back("QOB_SCRIPT=" + script);
        args.push_back("--debug-port");
        args.push_back(std::to_string(port));
        return start(args, env);
    }
    std::string request(const std::string &line) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, 20000 * kSlow, &reply, &error)) << line << ": " << error;
        return reply;
    }
    // Waits for the game's frame counter to pass `frames`.
    bool game_runs(int frames) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string reply, error;
            if (dbg_client_request(port, "{\"cmd\":\"frame\",\"id\":1}", 2000, &reply, &error) &&
                json_int(reply, "frame") > frames)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    Picture picture(const char *name) {
        Picture p;
        EXPECT_TRUE(load_png(install->dir / name, &p)) << name;
        // Kept for looking at when asked (QV_KEEP_SHOTS=<folder>).
        if (const char *keep = std::getenv("QV_KEEP_SHOTS"))
            fs::copy_file(install->dir / name, fs::path(keep) / fs::path(name).filename(),
                          fs::copy_options::overwrite_existing);
        return p;
    }
    void finish(Child *c) {
        request("{\"cmd\":\"quit\",\"id\":9}");
        int code = c->wait(30000 * kSlow);
        if (code != 0) {
            c->signal(SIGTERM);
            code = c->wait(30000 * kSlow);
        }
        EXPECT_EQ(code, 0) << c->out() << c->err();
    }
};

// Renderer, window size and volume set on the settings page reach the game
// PLAY starts: its renderer line, its window and the level of its sound;
// the volume is kept for the next start.
TEST_F(LauncherPages, SettingsPageReachesTheGame) {
    // The window size starts at 1280 and cycles 1600, 1920, 960.
    std::ofstream(install->dir / "settings.toml") << "[video]\nwindow_width = 1280\n";
    std::string script = "wait:3;view:settings;wait:3";
    for (int i = 0; i < 3; i++) script += ";press:window_size;wait:1";
    script += ";press:renderer;wait:2;press:Software;wait:1";
    for (int i = 0; i < 10; i++) script += ";press:Volume -;wait:1";
    script += ";wait:2;shot:settings_page.png;press:PLAY;wait:30";
    auto c = launch(script, {"SDL_RENDER_DRIVER=software"});
    ASSERT_TRUE(c->wait_for_output("quorvanix: window ", 90000 * kSlow)) << c->out() << c->err();
    std::string out = c->out();
    EXPECT_TRUE(has(out, "quorvanix: renderer backend requested: software")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("quorvanix: window 960x720[^\n]*software present"))) << out;
    ASSERT_TRUE(game_runs(300)) << c->out() << c->err();
    // The sound chip's output against what reaches the device: half.
    std::string stats = request("{\"cmd\":\"audio_stats\",\"id\":2}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"name\":\"spu_out\"[^}]*\"peak\":([0-9]+)"))) << stats;
    double spu_peak = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"name\":\"host\"[^}]*\"peak\":([0-9]+)"))) << stats;
    double host_peak = std::stod(m[1]);
    ASSERT_GT(spu_peak, 1000) << "the demo made no sound: " << stats;
    EXPECT_NEAR(host_peak / spu_peak, 0.5, 0.08) << stats;
    finish(c.get());
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "renderer          = \"software\"")) << settings;
    EXPECT_TRUE(has(settings, "window_width      = 960")) << settings;
    // Ten steps of 5 from 100 (the page may drop the first click after the
    // renderer list closes): what the page showed is what was kept.
    ASSERT_TRUE(std::regex_search(settings, m, std::regex("\\[audio\\][^\\[]*\nvolume = ([0-9]+)\n"))) << settings;
    const int kept = std::stoi(m[1]);
    EXPECT_GE(kept, 45) << settings;
    EXPECT_LE(kept, 55) << settings;
    Picture p = picture("settings_page.png");
    EXPECT_GT(p.width, 800);

    // The next start, without the launcher: the kept volume is what the
    // mixer plays at.
    port = free_port();
    auto again = start({"--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1", "SDL_RENDER_DRIVER=software"});
    ASSERT_TRUE(game_runs(300)) << again->out() << again->err();
    stats = request("{\"cmd\":\"audio_stats\",\"id\":2}");
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"name\":\"spu_out\"[^}]*\"peak\":([0-9]+)"))) << stats;
    spu_peak = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"name\":\"host\"[^}]*\"peak\":([0-9]+)"))) << stats;
    host_peak = std::stod(m[1]);
    ASSERT_GT(spu_peak, 1000) << "the demo made no sound: " << stats;
    EXPECT_NEAR(host_peak / spu_peak, kept / 100.0, 0.04) << stats;
    finish(again.get());
}

// With the BIOS toolchain beside the executable the settings page offers
// the BIOS step. A game of four players with two languages: the launcher
// changes the language, clears "Multitap analog", picks the bundled BIOS
// image by its path and plays. The run speaks the chosen language, its pad
// takes the launcher's pad mode (the launcher's only pad type, which
// replaces the digital mode settings.toml had), the multitap choice is
// written into game.toml, and bios.cfg names the BIOS the run booted.
TEST_F(LauncherPages, LanguagePadModeMultitapAndBiosReachTheRun) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "overlay_toolchain" / "bios_module_build.py")) GTEST_SKIP() << "no BIOS toolchain";
    fs::create_directory_symlink(bin / "overlay_toolchain", install->dir / "overlay_toolchain");
    std::string toml = program_read_file(install->dir / "game.toml");
    const size_t game = toml.find("[game]\n");
    ASSERT_NE(game, std::string::npos) << toml;
    toml.insert(game + 7, "players = 4\n");
    toml += "\n[localization]\ndefault = \"en\"\n"
            "languages = [{code = \"en\", label = \"English\"}, {code = \"fr\", label = \"French\"}]\n";
    std::ofstream(install->dir / "game.toml", std::ios::trunc) << toml;
    std::ofstream(install->dir / "settings.toml") << "[controller]\np1_mode   = \"digital\"\n";
    const std::string bios = (install->dir / "bios" / "quorvanix.bin").string();
    auto c = launch("wait:3;view:settings;wait:4;press:language;wait:2;press:Multitap analog (hack);wait:2;bios:" +
                        bios + ";wait:3;shot:system.png;dump;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    std::string err = c->err();
    EXPECT_TRUE(has(err, "bios=\"" + bios + "\" bios_status=\"The bundled BIOS image (CRC32 ")) << err;
    EXPECT_TRUE(has(c->out(), "quorvanix: launcher BIOS: " + bios)) << c->out();
    std::string xlate = request("{\"cmd\":\"xlate\",\"id\":3}");
    EXPECT_TRUE(has(xlate, "\"lang\":\"fr\"")) << xlate;
    std::string pad = request("{\"cmd\":\"pad_status\",\"id\":4}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pad, m, std::regex("\"slot0\":\\{[^}]*\"type\":([0-9]+)"))) << pad;
    EXPECT_EQ(m[1], "1") << "analog, as the launcher's pad type: " << pad;
    finish(c.get());
    const std::string after = program_read_file(install->dir / "game.toml");
    ASSERT_TRUE(std::regex_search(after, m, std::regex("\\[controller\\][^\\[]*multitap_analog = (true|false)")))
        << after;
    EXPECT_EQ(m[1], "false") << after;
    EXPECT_TRUE(has(after, "[localization]")) << "the rest of game.toml stays: " << after;
    const std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "language")) << settings;
    EXPECT_TRUE(has(settings, "\"fr\"")) << settings;
    EXPECT_TRUE(has(settings, "p1_mode   = \"analog\"")) << settings;
    EXPECT_EQ(program_read_file(install->dir / "bios.cfg"), "bios/quorvanix.bin\n");
    Picture p = picture("system.png");
    EXPECT_GT(p.width, 800);

    // The next start's BIOS step starts from bios.cfg; going back to the
    // bundled BIOS empties it and the run boots the bundled one.
    auto again = launch("wait:3;view:settings;wait:4;dump;press:use_bundled_bios;wait:2;dump;press:PLAY;wait:30",
                        {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(30)) << again->out() << again->err();
    err = again->err();
    const size_t first = err.find("[dbg] model:");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_TRUE(has(err.substr(first, err.find('\n', first) - first), "bios=\"" + fs::canonical(bios).string() + "\""))
        << err;
    EXPECT_TRUE(has(err.substr(err.find("[dbg] model:", first + 1)), "bios=\"\" bios_status=\"Using bundled OpenBIOS.\""))
        << err;
    EXPECT_TRUE(has(again->out(), "quorvanix: launcher BIOS: bundled")) << again->out();
    finish(again.get());
    EXPECT_EQ(program_read_file(install->dir / "bios.cfg"), "\n");

    // A BIOS chosen and the launcher closed without playing: the choice is
    // kept for the next start like the others.
    auto closed = launch("wait:3;view:settings;wait:4;bios:" + bios + ";wait:2;quit",
                         {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_EQ(closed->wait(60000 * kSlow), 0) << closed->err();
    EXPECT_TRUE(has(closed->out(), "quorvanix: launcher closed; exiting.")) << closed->out();
    EXPECT_EQ(program_read_file(install->dir / "bios.cfg"), "bios/quorvanix.bin\n");
}

// A game without a language list but with a translations folder: the
// settings page offers the languages the folder has texts for, and the
// one chosen is the run's translation language and kept in settings.toml.
TEST_F(LauncherPages, TranslationsBesideTheGameOfferTheLanguageRow) {
    const fs::path tables = fs::path(QV_SOURCE_ROOT) / "content/tests/xlate/translations";
    if (!fs::exists(tables)) GTEST_SKIP() << "no example translations";
    fs::copy(tables, install->dir / "translations", fs::copy_options::recursive);
    auto c = launch("wait:3;view:settings;wait:4;press:language;wait:2;shot:language.png;press:PLAY;wait:30",
                    {"SDL_RENDER_DRIVER=software"});
    ASSERT_TRUE(game_runs(30)) << c->out() << c->err();
    std::string xlate = request("{\"cmd\":\"xlate\",\"id\":3}");
    EXPECT_TRUE(has(xlate, "\"lang\":\"fr\"")) << xlate;
    finish(c.get());
    const std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "\"fr\"")) << settings;
    EXPECT_GT(picture("language.png").width, 800);
}

// On a 768-line screen the launcher opens at 880x704 and the game page
// still shows the disc's cover above its rows.
TEST_F(LauncherPages, TheCoverShowsOnASmallScreen) {
    Picture cover;
    cover.width = 120, cover.height = 160;
    cover.rgb.assign(size_t(cover.width) * cover.height * 3, 0);
    for (size_t i = 0; i < cover.rgb.size(); i += 3) cover.rgb[i] = 230, cover.rgb[i + 1] = 40;
    for (const char *serial : {"SLUS_990.01", "SLUS-99001"}) {
        fs::create_directories(install->dir / "artwork" / serial);
        ASSERT_TRUE(save_png(install->dir / "artwork" / serial / "front.png", cover));
    }
    auto c = launch("wait:10;shot:small_screen.png;dump;quit");
    EXPECT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    EXPECT_TRUE(has(c->err(), "menu_hint=\"In game: Ctrl+L or F10 opens the menu\"")) << c->err();
    Picture p = picture("small_screen.png");
    EXPECT_EQ(p.width, 880);
    EXPECT_EQ(p.height, 704);
    // The cover's red, scaled into the game page.
    size_t red = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const uint32_t c = p.at(x, y);
            if ((c >> 16) > 200 && ((c >> 8) & 0xFF) < 70 && (c & 0xFF) < 70) red++;
        }
    EXPECT_GT(red, 96u * 72u) << "no cover of at least 96 pixels' height on the page\n" << c->err();
}

// The line beside PLAY names the menu key the player bound in config.ini;
// with the key unbound it says where to bind one.
TEST_F(LauncherPages, TheMenuKeyIsNamedBesidePlay) {
    for (const auto &[bound, hint] : {std::pair<const char *, const char *>{"F2", "In game: F2 opens the menu"},
                                      {"None", "In game: no menu key (the Controller page binds one)"}}) {
        std::ofstream(install->dir / "config.ini") << "[KeyMap]\nOpenLauncher = " << bound << "\n";
        auto c = launch("wait:4;dump;quit");
        EXPECT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
        EXPECT_TRUE(has(c->err(), std::string("menu_hint=\"") + hint + "\"")) << c->err();
    }
}

// "New" on the first tile makes a formatted 131,072-byte card (the name
// typed without an extension gets ".mcd") and puts it in the slot; "New" over an existing file refuses and leaves it whole; the
// second slot switched off. PLAY: the game mounts the new card and no
// second one.
TEST_F(LauncherPages, MemoryCardTilesReachTheGame) {
    std::string keep(131072, '\x5A');
    std::ofstream(install->dir / "keep.mcd", std::ios::binary) << keep;
    std::string script =
        "wait:8;press:Enabled card 2;wait:3;press:New card 1;wait:3;text:fresh;wait:2;shot:new_card.png;"
        "press:Save here;wait:3;press:New card 1;wait:3;text:keep.mcd;wait:2;press:Save here;wait:2;"
        "press:Overwrite;wait:3;shot:cards.png;press:PLAY;wait:30";
    // The launcher at its full size (larger than the test's screen), so both
    // tiles are in view.
    auto c = launch(script, {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    std::string cards = request("{\"cmd\":\"mc_status\",\"id\":3}");
    size_t split = cards.find("\"slot1\"");
    ASSERT_NE(split, std::string::npos) << cards;
    std::string slot0 = cards.substr(0, split), slot1 = cards.substr(split);
    EXPECT_TRUE(has(slot0, "\"present\":true")) << cards;
    EXPECT_TRUE(has(slot0, "fresh.mcd")) << cards;
    EXPECT_TRUE(has(slot0, "\"magic\":\"MC\"")) << cards;
    EXPECT_TRUE(has(slot1, "\"present\":false")) << cards;
    finish(c.get());
    EXPECT_TRUE(has(c->err(), "memory card not created at " + (install->dir / "keep.mcd").string())) << c->err();
    EXPECT_EQ(program_read_file(install->dir / "keep.mcd"), keep);
    EXPECT_FALSE(fs::exists(install->dir / "fresh"));
    std::string fresh = program_read_file(install->dir / "fresh.mcd");
    ASSERT_EQ(fresh.size(), 131072u);
    EXPECT_EQ(fresh.substr(0, 2), "MC");
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "fresh.mcd")) << settings;
    EXPECT_TRUE(has(settings, "enable2 = false")) << settings;
}

// The guest's pad word as the game answers it (0xFFFF: nothing held).
unsigned guest_pad(const std::string &status) {
    std::smatch m;
    std::regex re("\"pad\":\"0x([0-9A-F]{4})\"");
    if (!std::regex_search(status, m, re)) return 0;
    return unsigned(std::stoul(m[1], nullptr, 16));
}
constexpr unsigned kCross = 1u << 14;  // active low in the pad word

// Player 1's Cross rebound to K on the controller page through a real click
// and key press: in the game K presses Cross and the old key X no longer does.
TEST_F(LauncherPages, KeyRebindReachesTheGuestsPad) {
    auto c = launch("wait:6;press:Configure;wait:8;press:key Cross;wait:2;shot:key_capture.png;key:k;wait:3;"
                    "shot:key_bound.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    // A second of the game: its pad is being read (the intro movie reads it).
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    auto pad_after = [&](const char *key, bool down) {
        request(std::string("{\"cmd\":\"host_key\",\"id\":4,\"name\":\"") + key + "\",\"down\":" + (down ? "1" : "0") +
                "}");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return guest_pad(request("{\"cmd\":\"pad_status\",\"id\":5}"));
    };
    unsigned idle = guest_pad(request("{\"cmd\":\"pad_status\",\"id\":5}"));
    EXPECT_EQ(idle & kCross, kCross);
    EXPECT_EQ(pad_after("K", true) & kCross, 0u) << "K does not press Cross";
    EXPECT_EQ(pad_after("K", false) & kCross, kCross);
    EXPECT_EQ(pad_after("X", true) & kCross, kCross) << "X still presses Cross";
    pad_after("X", false);
    finish(c.get());
    std::string ini = program_read_file(install->dir / "keybinds.ini");
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[player1\\][^\\[]*\ncross +\\= K\n"))) << ini;
}

// A virtual gamepad chosen as player 1's source, its Y button captured for
// Cross and the profile saved; held when PLAY starts the game, it presses
// the guest's Cross. The profile is there again at the next start.
TEST_F(LauncherPages, GamepadRebindReachesTheGuestsPad) {
    auto c = launch("wait:4;vpad:attach;wait:4;press:src;wait:3;press:source Launcher Test Pad;wait:3;"
                    "press:Configure;wait:8;press:pad Cross;wait:2;vpad:down:3;wait:2;vpad:up:3;wait:2;"
                    "press:Save Profile;wait:3;shot:pad_page.png;press:Rename Gamepad;wait:3;text:My Pad;wait:2;"
                    "shot:rename.png;press:OK;wait:3;binds;vpad:down:3;wait:2;press:PLAY;wait:30");
    // A second of the game: its pad is being read (the intro movie reads it).
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unsigned pad = guest_pad(request("{\"cmd\":\"pad_status\",\"id\":5}"));
    EXPECT_EQ(pad & kCross, 0u) << "the held Y button does not press Cross";
    finish(c.get());
    std::string err = c->err();
    EXPECT_TRUE(std::regex_search(err, std::regex("binds p1 gamepad \"My Pad\"[^\n]* Cross=[^ ]*/y "))) << err;
    std::string ini = program_read_file(install->dir / "input.ini");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ini, m, std::regex("\\[mapping\\.([0-9a-f]+)\\][^\\[]*\ncross +\\= y\n"))) << ini;
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, m[1].str())) << "player 1's pad is not remembered: " << settings;
    // Renamed by the player: the name is kept as the player's own.
    EXPECT_TRUE(has(ini, m[1].str() + " = My Pad")) << ini;
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[mapping\\." + m[1].str() + "\\][^\\[]*\nname_custom = 1\n")))
        << ini;

    // The next start, without the pad: its saved profile is listed and
    // still binds Cross to Y.
    auto d = launch("wait:4;press:src;wait:3;shot:next_start.png;binds;quit");
    ASSERT_EQ(d->wait(60000 * kSlow), 0) << d->err();
    EXPECT_TRUE(std::regex_search(d->err(), std::regex("binds p1 gamepad \"My Pad\"[^\n]* Cross=[^ ]*/y "))) << d->err();
    EXPECT_TRUE(has(d->err(), "binds remembered=1")) << d->err();
}

// Map All walks the 24 controls in the page's order; a key bound twice
// turns both cells amber; Save Profile keeps the bindings for the next
// start.
TEST_F(LauncherPages, MapAllDuplicatesAndSavedProfile) {
    std::string keys = "abcdefghijklmnopqrstuvwx";
    // A window tall enough for the whole page from the start (it reaches
    // past the test's screen; the script's clicks and pictures do not need
    // the screen).
    std::ofstream(install->dir / "launcher-window.ini")
        << "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=1300\n";
    std::string script = "wait:6;press:Configure;wait:8;press:Map All Bindings;wait:2";
    for (char k : keys) script += std::string(";key:") + k;
    script += ";wait:3;shot:mapped.png;press:key Circle;wait:2;key:i;wait:3;shot:duplicate.png;press:Save Profile;"
              "wait:2;quit";
    auto c = launch(script, {"QOB_FORCE_USABLE_BOUNDS=1600x1400"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->err();
    std::string ini = program_read_file(install->dir / "keybinds.ini");
    size_t p1 = ini.find("[player1]"), p2 = ini.find("[player2]");
    ASSERT_NE(p1, std::string::npos) << ini;
    std::string one = ini.substr(p1, p2 - p1);
    // The display order: D-pad, left stick, Cross Circle Square Triangle,
    // right stick, L1 L2 R1 R2, Start Select, L3 R3.
    const char *order[24] = {"up", "down", "left", "right", "ls_up", "ls_down", "ls_left", "ls_right",
                             "cross", "circle", "square", "triangle", "rs_up", "rs_down", "rs_left", "rs_right",
                             "l1", "l2", "r1", "r2", "start", "select", "l3", "r3"};
    for (int i = 0; i < 24; i++) {
        std::string want = std::string(1, char(std::toupper(keys[size_t(i)])));
        if (std::string(order[i]) == "circle") want = "I";  // rebound after the walk
        EXPECT_TRUE(std::regex_search(one, std::regex("\n" + std::string(order[i]) + " +\\= " + want + "\n")))
            << order[i] << " should be " << want << "\n" << one;
    }
    // Amber (the palette's warning colour) appears with the duplicate.
    auto amber = [&](const char *name) {
        Picture p = picture(name);
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                uint32_t v = p.at(x, y);
                int r = int(v >> 16), g = int((v >> 8) & 255), b = int(v & 255);
                // Amber, or amber blended into the dark page at a letter's
                // smoothed edge (red over green over blue, warm).
                n += r > g && g > b + 20 && r > b + 70;
            }
        return n;
    };
    int before = amber("mapped.png"), after = amber("duplicate.png");
    // Without a duplicate nothing on the page is amber; with one, the two
    // cells' "I" are (thin letters: a few dozen pixels).
    EXPECT_LT(before, 3) << "amber cells without a duplicate";
    EXPECT_GT(after, 12) << "the duplicate is not drawn amber";

    auto d = launch("wait:4;binds;quit");
    ASSERT_EQ(d->wait(60000 * kSlow), 0) << d->err();
    EXPECT_TRUE(has(d->err(), "Cross=I,(unbound)")) << d->err();
    EXPECT_TRUE(has(d->err(), "Circle=I,(unbound)")) << d->err();
    EXPECT_TRUE(has(d->err(), "R3=X,(unbound)")) << d->err();
}

// This host's own rows: field of view, blending precision, dithering and
// the audio buffer, set on the settings page (a slider click sets the
// value under the pointer: the middle) and found in the running game.
TEST_F(LauncherPages, SettingsPageExtrasReachTheGame) {
    auto c = launch("wait:3;view:settings;wait:8;press:fov_scale;wait:2;press:accurate_blending;wait:2;"
                    "press:dithering;wait:2;press:Fine;wait:2;press:audio_buffer;wait:3;shot:extras.png;press:PLAY;"
                    "wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    std::string gte = request("{\"cmd\":\"gte_state\",\"id\":6}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(gte, m, std::regex("\"fov_ratio\":\\[([0-9]+),([0-9]+)\\]"))) << gte;
    double fov = std::stod(m[2]) / std::stod(m[1]);
    EXPECT_NEAR(fov, 1.6, 0.051) << gte;
    EXPECT_EQ(json_int(request("{\"cmd\":\"accurate_blending\",\"id\":7}"), "on"), 0);
    EXPECT_EQ(json_int(request("{\"cmd\":\"dithering\",\"id\":8}"), "mode"), 2);
    std::string stats = request("{\"cmd\":\"audio_stats\",\"id\":9}");
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"target_ms\":([0-9.]+)"))) << stats;
    double target = std::stod(m[1]);
    EXPECT_NEAR(target, 265, 6) << stats;
    EXPECT_EQ(int(target) % 5, 0) << stats;
    finish(c.get());
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "accurate_blending = false")) << settings;
    EXPECT_TRUE(has(settings, "dithering         = \"fine\"")) << settings;
    EXPECT_TRUE(has(settings, "[audio]\nbuffer_ms = ")) << settings;
}

// Dithering is one choice, the built-in Image Filtering feature's option
// (mods/state.toml, what the Mods page shows): Fine picked on the Settings
// page switches the feature on with "fine" and the game draws with it; "off"
// then chosen for the feature (as the Mods page stores it) is what the
// Settings page shows at the next start, keeps in settings.toml and the
// game uses.
TEST_F(LauncherPages, DitheringIsOneChoiceOnTheSettingsAndModsPages) {
    const fs::path bundled = fs::path("mods/bundled/psx.enhancement.image-filtering");
    if (!fs::exists(fs::path(QV_BIN_DIR) / bundled)) GTEST_SKIP() << "no built-in packages in this build";
    fs::create_directories(install->dir / bundled.parent_path());
    fs::copy(fs::path(QV_BIN_DIR) / bundled, install->dir / bundled, fs::copy_options::recursive);
    const char *kPackage = "psx.enhancement.image-filtering", *kFeature = "image-filtering";
    // The feature's state as the package manager reads mods/state.toml.
    auto stored = [&](bool *enabled, std::string *value) {
        PackageManager manager;
        pkg_manager_init(&manager, install->dir / "mods");
        std::string error;
        if (!pkg_manager_scan(manager, &error) || !pkg_state_load(manager, install->dir / "mods", &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const PackageManifest *m = pkg_manager_selected_manifest(manager, kPackage);
        auto sel = manager.selections.find(kPackage);
        if (!m || sel == manager.selections.end()) return false;
        *enabled = pkg_feature_effective_by_id(*m, sel->second, kFeature);
        *value = pkg_option_value_in(*m, sel->second, kFeature, "dithering");
        return true;
    };

    auto c = launch("wait:3;view:settings;wait:8;press:dithering;wait:2;press:Fine;wait:2;shot:dither_fine.png;"
                    "press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    EXPECT_EQ(json_int(request("{\"cmd\":\"dithering\",\"id\":8}"), "mode"), 2);
    finish(c.get());
    EXPECT_TRUE(has(c->out(), "quorvanix: mod psx.enhancement.image-filtering/image-filtering sets dithering to fine\n"))
        << c->out();
    bool enabled = false;
    std::string value;
    ASSERT_TRUE(stored(&enabled, &value)) << program_read_file(install->dir / "mods/state.toml");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(value, "fine");
    EXPECT_TRUE(has(program_read_file(install->dir / "settings.toml"), "dithering         = \"fine\""));

    {
        // "Off" for the feature, stored as the Mods page stores it.
        PackageManager manager;
        pkg_manager_init(&manager, install->dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_state_load(manager, install->dir / "mods", &error)) << error;
        ASSERT_TRUE(pkg_manager_set_feature_option(manager, kPackage, kFeature, "dithering", "off", &error)) << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    auto d = launch("wait:3;view:settings;wait:8;shot:dither_off.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << d->out() << d->err();
    EXPECT_EQ(json_int(request("{\"cmd\":\"dithering\",\"id\":8}"), "mode"), 0);
    finish(d.get());
    // The Settings page showed the feature's "off" and PLAY kept it.
    EXPECT_TRUE(has(program_read_file(install->dir / "settings.toml"), "dithering         = \"off\""))
        << program_read_file(install->dir / "settings.toml");
    ASSERT_TRUE(stored(&enabled, &value));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(value, "off");
    picture("dither_fine.png");
    picture("dither_off.png");
}

// The Audio Buffer row is the built-in Low-Latency Audio feature's target:
// shown disabled while the feature is off (the picture); switched on
// on the Mods page, a click on the slider's middle stores 100 ms in
// mods/state.toml and the game's sound stream keeps that much; "Reset to
// Defaults" at the next start gives 70 ms.
TEST_F(LauncherPages, TheAudioBufferRowSetsTheLowLatencyAudioTarget) {
    const fs::path bundled = fs::path("mods/bundled/psx.audio.low-latency");
    if (!fs::exists(fs::path(QV_BIN_DIR) / bundled)) GTEST_SKIP() << "no built-in packages in this build";
    fs::create_directories(install->dir / bundled.parent_path());
    fs::copy(fs::path(QV_BIN_DIR) / bundled, install->dir / bundled, fs::copy_options::recursive);
    auto target = [&] {
        std::string stats = request("{\"cmd\":\"audio_stats\",\"id\":9}");
        std::smatch m;
        if (!std::regex_search(stats, m, std::regex("\"target_ms\":([0-9.]+)"))) {
            ADD_FAILURE() << stats;
            return -1.0;
        }
        return std::stod(m[1]);
    };
    auto c = launch("wait:3;view:settings;wait:8;shot:buffer_off.png;view:mods;wait:4;"
                    "press:feature psx.audio.low-latency/low-latency-audio;wait:3;view:settings;wait:6;"
                    "press:audio_buffer_ms;wait:3;shot:buffer_on.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    EXPECT_NEAR(target(), 100, 0.5);
    finish(c.get());
    EXPECT_TRUE(has(c->out(), "quorvanix: mod psx.audio.low-latency/low-latency-audio sets the audio buffer to 100 ms\n"))
        << c->out();
    std::string state = program_read_file(install->dir / "mods/state.toml");
    EXPECT_TRUE(has(state, "\"target_ms\" = \"100\"")) << state;

    auto d = launch("wait:3;view:settings;wait:8;press:Reset to Defaults;wait:3;shot:buffer_reset.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << d->out() << d->err();
    EXPECT_NEAR(target(), 70, 0.5);
    finish(d.get());
    EXPECT_TRUE(has(d->out(), "sets the audio buffer to 70 ms\n")) << d->out();
    picture("buffer_off.png");
    picture("buffer_on.png");
    picture("buffer_reset.png");
}

// A gamepad drives the pages: its first press turns the UI's gamepad
// navigation on, the D-pad moves from PLAY up to "Settings" and A opens it.
TEST_F(LauncherPages, GamepadNavigatesToTheSettingsView) {
    auto c = launch("wait:4;vpad:attach;wait:4;vpad:down:4;wait:2;vpad:up:4;wait:3;dump;vpad:down:11;wait:2;"
                    "vpad:up:11;wait:2;vpad:down:11;wait:2;vpad:up:11;wait:3;shot:nav.png;vpad:down:0;wait:2;"
                    "vpad:up:0;wait:4;dump;quit");
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->err();
    std::string err = c->err();
    size_t first = err.find("[dbg] model: "), last = err.rfind("[dbg] model: ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_TRUE(has(err.substr(first, 20), "view=0")) << err;
    EXPECT_TRUE(has(err.substr(last, 20), "view=1")) << err;
    EXPECT_FALSE(has(c->out(), "launcher: playing")) << "the first press started the game";
}


// A double member of a JSON reply (NaN when absent).
double json_number(const std::string &json, const std::string &name) {
    std::string v = dbg_json_member(json, name);
    return v.empty() ? std::nan("") : std::atof(v.c_str());
}

// On the controller page of a virtual gamepad: the 3x fast-forward preset
// and the fast-forward shortcut captured as the chord Y + X (Y held, X
// pressed). Held when PLAY starts the game, the chord runs it fast forward
// at 3x; the default shortcut (Select + left shoulder) is not held, so
// without the page's capture nothing would speed up.
// A screen and a launcher window tall enough for the host shortcuts below
// the binding tables.
class LauncherPagesTall : public LauncherPages {
protected:
    LauncherPagesTall() { screen = "1280x1400x24"; }
};

TEST_F(LauncherPagesTall, FastForwardSpeedAndShortcutChordReachTheGame) {
    std::ofstream(install->dir / "settings.toml") << "[video]\nrenderer = \"software\"\n";
    std::ofstream(install->dir / "launcher-window.ini")
        << "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=1300\n";
    auto c = launch("wait:4;vpad:attach;wait:4;press:src;wait:3;press:source Launcher Test Pad;wait:3;"
                    "press:Configure;wait:8;press:3x;wait:2;vpad:down:3;wait:2;press:shortcut pad Fast-forward;wait:2;"
                    "vpad:down:2;wait:3;vpad:up:2;wait:4;shot:shortcuts.png;vpad:down:2;wait:2;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1400", "SDL_RENDER_DRIVER=software"});
    bool runs = game_runs(60);
    Picture p = picture("shortcuts.png");
    EXPECT_GT(p.width, 800);
    ASSERT_TRUE(runs) << c->out() << c->err();
    std::string timing = request("{\"cmd\":\"display_timing\",\"id\":2}");
    EXPECT_EQ(json_int(timing, "fast_forward"), 1) << timing;
    EXPECT_NEAR(json_number(timing, "fast_forward_target"), 3.0, 1e-9) << timing;
    finish(c.get());
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(std::regex_search(settings, std::regex("\nfast_forward_speed = 3(\\.0)?\n"))) << settings;
    // X and Y: buttons 2 and 3 of the chord's code.
    EXPECT_TRUE(has(settings, "fast_forward_pad = 1012\n")) << settings;
}

// "Reset Host Shortcuts" under the host shortcuts puts the game's defaults
// back: the keys into config.ini's [KeyMap] at once, the controller codes
// into settings.toml when the launcher closes.
TEST_F(LauncherPagesTall, ResetHostShortcutsPutsTheDefaultsBack) {
    std::ofstream(install->dir / "settings.toml")
        << "[video]\nrenderer = \"software\"\n[hotkeys]\nrewind_pad = 1528\nsave_state_menu_pad = 1012\n";
    std::ofstream(install->dir / "config.ini") << "[KeyMap]\nSaveStateMenu = F2\nTurbo = J\n";
    std::ofstream(install->dir / "launcher-window.ini")
        << "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=1300\n";
    auto c = launch("wait:4;press:Configure;wait:8;wheel:key Cross,10;wait:3;wheel:key Cross,10;wait:3;"
                    "wheel:key Cross,10;wait:3;press:Reset Host Shortcuts;wait:3;shot:reset_shortcuts.png;quit",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1400", "SDL_RENDER_DRIVER=software"});
    ASSERT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    const std::string config = program_read_file(install->dir / "config.ini");
    EXPECT_TRUE(has(config, "SaveStateMenu = F7\n")) << config;
    EXPECT_TRUE(has(config, "Turbo = Tab\n")) << config;
    EXPECT_TRUE(has(config, "TurboToggle = F9\n")) << config;
    EXPECT_TRUE(has(config, "Rewind = None\n")) << config;
    EXPECT_GT(picture("reset_shortcuts.png").width, 800);
    const std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "rewind_pad = 1272\n")) << settings;
    EXPECT_TRUE(has(settings, "save_state_menu_pad = 2040\n")) << settings;
}

// The controller page lists every hotkey with its key; binding the FPS
// readout to F6, which Scanlines holds, is told there at once, naming
// Scanlines, and the game says so at start-up, as it does for two pad
// shortcuts settings.toml puts on one binding.
TEST_F(LauncherPagesTall, HotkeysAreListedOnTheControllerPageAndAClashIsTold) {
    std::ofstream(install->dir / "settings.toml")
        << "[video]\nrenderer = \"software\"\n[hotkeys]\nrewind_pad = 1528\nfast_forward_pad = 1528\n";
    std::ofstream(install->dir / "launcher-window.ini")
        << "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=1300\n";
    auto c = launch("wait:4;press:Configure;wait:8;wheel:key Cross,10;wait:3;wheel:key Cross,10;wait:3;"
                    "shot:hotkeys.png;press:hotkey FPS readout;wait:2;key:F6;wait:3;"
                    "shot:hotkey_clash.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1400", "SDL_RENDER_DRIVER=software"});
    bool runs = game_runs(30);
    EXPECT_GT(picture("hotkeys.png").width, 800);
    EXPECT_GT(picture("hotkey_clash.png").width, 800);
    ASSERT_TRUE(runs) << c->out() << c->err();
    finish(c.get());
    EXPECT_TRUE(has(c->err(), "[launcher] F6 is also bound to Scanlines\n")) << c->err();
    std::string config = program_read_file(install->dir / "config.ini");
    EXPECT_TRUE(has(config, "DisplayPerf = F6\n")) << config;
    EXPECT_TRUE(has(c->err(), "quorvanix: config.ini [KeyMap]: F6 is bound to both DisplayPerf and Scanlines; only one "
                              "of them will act on it\n"))
        << c->err();
    EXPECT_TRUE(has(c->out(), "quorvanix: settings.toml [hotkeys] rewind_pad and fast_forward_pad are both 1528; only "
                              "one of them will act on it\n"))
        << c->out();
}

// A mod feature that declares it needs VSync off locks the settings page's
// VSync row at "Off"; PLAY runs the game with VSync off although the
// player's choice is on, and that choice stays saved. A second package
// whose dependency is missing stops the first PLAY, which shows why on the
// Mods view; PLAY again starts the game without that package, which start-up
// names, and the first package still turns VSync off.
TEST_F(LauncherPages, AModThatForcesVsyncOffLocksTheRowAndTheGameRunsWithoutIt) {
    fs::path pkg = install->dir / "mods/installed/test.no-vsync/1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 11\nid = \"test.no-vsync\"\nversion = \"1.0.0\"\n"
                                            "name = \"No VSync\"\n\n[[target]]\ngame_id = \"*\"\n\n[[feature]]\n"
                                            "id = \"tearing\"\nname = \"Tear-free off\"\nvsync = \"off\"\n";
    fs::path bad = install->dir / "mods/installed/test.needs-more/1.0.0";
    fs::create_directories(bad);
    std::ofstream(bad / "manifest.toml") << "format_version = 11\nid = \"test.needs-more\"\nversion = \"1.0.0\"\n"
                                            "name = \"Needs More\"\n\n[[target]]\ngame_id = \"*\"\n\n[[dependency]]\n"
                                            "id = \"test.not-installed\"\nversion = \"^1.0.0\"\n\n[[feature]]\n"
                                            "id = \"more\"\nname = \"More\"\ndefault_enabled = true\n";
    std::ofstream(install->dir / "mods/state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"test.no-vsync\"\nversion = \"1.0.0\"\nenabled = true\n\n"
           "[[feature]]\npackage_id = \"test.no-vsync\"\nid = \"tearing\"\nenabled = true\n";
    std::ofstream(install->dir / "settings.toml") << "[video]\nvsync = \"on\"\n";
    auto c = launch("wait:3;view:settings;wait:4;shot:vsync_locked.png;dump;press:PLAY;wait:4;shot:mod_problem.png;"
                    "dump;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    ASSERT_TRUE(game_runs(60)) << c->out() << c->err();
    // The first PLAY stayed in the launcher, on the Mods view, saying why.
    const std::string err = c->err();
    EXPECT_TRUE(has(err, "[dbg] model: view=4 ")) << err;
    EXPECT_TRUE(has(err, "mod_status=\"Mod problem (PLAY again starts without the mods that fail): test.needs-more "
                         "requires enabled package test.not-installed\""))
        << err;
    std::string timing = request("{\"cmd\":\"display_timing\",\"id\":2}");
    EXPECT_EQ(json_int(timing, "vsync_requested"), 0) << timing;
    EXPECT_EQ(json_int(timing, "swap_requested"), 0) << timing;
    finish(c.get());
    EXPECT_TRUE(has(c->out(), "quorvanix: vsync off while mod test.no-vsync/tearing is on")) << c->out();
    EXPECT_TRUE(has(c->err(), "quorvanix: mod package test.needs-more refused for this run: test.needs-more requires "
                              "enabled package test.not-installed\n"))
        << c->err();
    std::string settings = program_read_file(install->dir / "settings.toml");
    EXPECT_TRUE(has(settings, "vsync             = \"on\"")) << settings;
    Picture p = picture("vsync_locked.png");
    EXPECT_GT(p.width, 800);
    EXPECT_EQ(picture("mod_problem.png").width, p.width);
}


// The low-latency audio feature's buffer target is drawn on the Mods view
// with the audio page's rated slider, not as a number with step buttons:
// a click in its middle stores 100 ms, which start-up keeps in state.toml.
// The same option in another package is a plain number field.
TEST_F(LauncherPages, TheLowLatencyAudioTargetIsTheRatedBufferSlider) {
    const char *const option = "\n[[option]]\nfeature = \"low-latency-audio\"\nid = \"target_ms\"\n"
                               "label = \"Audio Buffer\"\ntype = \"integer\"\nmin = 20\nmax = 180\nstep = 5\n"
                               "default = 70\n";
    for (const char *id : {"psx.audio.low-latency", "test.other-audio"}) {
        fs::path pkg = install->dir / "mods/installed" / id / "1.0.0";
        fs::create_directories(pkg);
        std::ofstream(pkg / "manifest.toml") << "format_version = 11\nid = \"" << id << "\"\nversion = \"1.0.0\"\n"
                                             << "name = \"" << id << "\"\n\n[[target]]\ngame_id = \"*\"\n\n"
                                             << "[[feature]]\nid = \"low-latency-audio\"\nname = \"Buffer " << id
                                             << "\"\ngroup = \"Audio\"\n"
                                             << option;
    }
    std::ofstream(install->dir / "mods/state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"psx.audio.low-latency\"\nversion = \"1.0.0\"\nenabled = true\n\n"
           "[[feature]]\npackage_id = \"psx.audio.low-latency\"\nid = \"low-latency-audio\"\nenabled = true\n";
    auto c = launch("wait:4;view:mods;wait:4;press:select psx.audio.low-latency/low-latency-audio;wait:3;"
                    "shot:audio_slider_before.png;press:option target_ms;wait:3;shot:audio_slider.png;"
                    "press:option target_ms +;wait:2;press:select test.other-audio/low-latency-audio;wait:3;"
                    "shot:audio_number.png;press:option target_ms +;wait:3;quit",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    EXPECT_EQ(c->wait(60000 * kSlow), 0) << c->out() << c->err();
    const std::string err = c->err();
    // The slider has no step buttons; the other package's field has.
    EXPECT_EQ(err.find("[dbg] no control: option target_ms +"), err.rfind("[dbg] no control: option target_ms +"))
        << err;
    EXPECT_TRUE(has(err, "[dbg] no control: option target_ms +")) << err;
    EXPECT_FALSE(has(err, "[dbg] no control: option target_ms\n")) << err;
    const std::string state = program_read_file(install->dir / "mods/state.toml");
    EXPECT_TRUE(has(state, "\"target_ms\" = \"100\"")) << state;
    EXPECT_TRUE(has(state, "\"target_ms\" = \"75\"")) << state;
    Picture before = picture("audio_slider_before.png"), after = picture("audio_slider.png");
    EXPECT_GT(before.width, 800);
    EXPECT_EQ(after.width, before.width);
    EXPECT_GT(picture("audio_number.png").width, 800);
}

// The guarded text of the example package: its address from the installed
// manifest (0 when it is not installed).
uint32_t turn_labels_address(const fs::path &install_dir) {
    std::string m = program_read_file(install_dir / "mods/installed/demo.turn-labels/1.0.0/manifest.toml");
    std::smatch a;
    if (!std::regex_search(m, a, std::regex("\naddress = 0x([0-9A-Fa-f]+)"))) return 0;
    return uint32_t(std::stoul(a[1], nullptr, 16));
}

// Columns where two pictures differ within rows [y0, y1).
int differing_columns(const Picture &a, const Picture &b, int y0, int y1, int *first, int *last) {
    int n = 0;
    *first = -1;
    *last = -1;
    for (int x = 0; x < std::min(a.width, b.width); x++) {
        bool d = false;
        for (int y = y0; y < std::min({y1, a.height, b.height}) && !d; y++) d = a.at(x, y) != b.at(x, y);
        if (!d) continue;
        n++;
        if (*first < 0) *first = x;
        *last = x;
    }
    return n;
}

// The Mods view: the example ZIP installed through the view's install
// button and the built-in browser, its feature switched off and on, its
// option lowered to 1 with the row's "-" button: the game runs with the
// title's "L1/R1" and no patch to write. At the next start the same row's
// "+" raises it to 2: the game's text reads "L2/R2" and only those digits
// of the title picture change.
TEST_F(LauncherPages, ModsViewInstallsSwitchesAndConfiguresAPackage) {
    fs::path zip = fs::path(QV_BIN_DIR) / "mods/examples/demo.turn-labels.zip";
    if (!fs::exists(zip)) GTEST_SKIP() << "no example mods in this build";
    // The install browser opens in the player's downloads folder.
    fs::create_directories(install->dir / "Downloads");
    fs::copy_file(zip, install->dir / "Downloads" / "demo.turn-labels.zip");
    // The software renderer: its video memory is the picture the title shows.
    std::ofstream(install->dir / "settings.toml") << "[video]\nrenderer = \"software\"\n";
    auto title = [&](const char *name, std::string *text) {
        ASSERT_TRUE(game_runs(10));
        // The title screen (stage 2 in the demo's status block), a moment on;
        // CROSS skips the intro movie as a player skips it (the title starts
        // the game only on START).
        auto by = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
        while (std::chrono::steady_clock::now() < by &&
               dbg_json_member(request("{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x801F0030\",\"len\":4}"), "hex") !=
                   "02000000") {
            request("{\"cmd\":\"press\",\"id\":6,\"buttons\":" + std::to_string(0xFFFFu & ~kCross) + ",\"frames\":4}");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        long long at = json_int(request("{\"cmd\":\"frame\",\"id\":1}"), "frame");
        ASSERT_TRUE(game_runs(int(at) + 30));
        uint32_t address = turn_labels_address(install->dir);
        ASSERT_NE(address, 0u);
        char line[160];
        std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":29}", address);
        *text = dbg_json_member(request(line), "hex");
        std::string shot = request(std::string("{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"") + name + "\"}");
        EXPECT_EQ(dbg_json_member(shot, "ok"), "true") << shot;
    };
    auto c = launch("wait:4;view:mods;wait:4;press:Install .psxmod;wait:3;text:demo.turn-labels.zip;wait:2;"
                    "press:Use selected file;wait:4;press:feature demo.turn-labels/labels;wait:3;"
                    "press:feature demo.turn-labels/labels;wait:3;press:option shoulder -;wait:3;shot:mods_view.png;"
                    "press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200", "SDL_RENDER_DRIVER=software", "HOME=" + install->dir.string()});
    std::string one, two;
    title("title_one.png", &one);
    finish(c.get());
    EXPECT_TRUE(has(program_read_file(install->dir / "mods/state.toml"), "\"shoulder\" = \"1\"\n"));
    auto d = launch("wait:4;view:mods;wait:4;press:option shoulder +;wait:3;shot:mods_option.png;press:PLAY;wait:30",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200", "SDL_RENDER_DRIVER=software"});
    title("title_two.png", &two);
    finish(d.get());
    // "L1/R1" and "L2/R2" at offsets 20 and 23 of the text.
    ASSERT_EQ(one.size(), 58u) << one;
    ASSERT_EQ(two.size(), 58u) << two;
    EXPECT_EQ(one.substr(40, 2), "31");
    EXPECT_EQ(one.substr(46, 2), "31");
    EXPECT_EQ(two.substr(40, 2), "32");
    EXPECT_EQ(two.substr(46, 2), "32");
    EXPECT_EQ(one.substr(0, 40), two.substr(0, 40));
    EXPECT_TRUE(has(d->out(), "quorvanix: applied mod plan ")) << d->out();
    Picture a = picture("diagnostics/title_one.png"), b = picture("diagnostics/title_two.png");
    ASSERT_GT(a.width, 0);
    int first = 0, last = 0;
    // The control line (rows 210..222 of the 320x240 picture): only the two
    // digits differ.
    ASSERT_EQ(a.width, 320);
    int cols = differing_columns(a, b, 210, 222, &first, &last);
    EXPECT_GT(cols, 0) << "the digits did not change on screen";
    EXPECT_LT(cols, 20) << "more than two glyphs differ";
    EXPECT_GE(first, 190);
    EXPECT_LE(last, 250);
    picture("mods_view.png");
    picture("mods_option.png");
}

// Two example packages installed through the Mods view's browser, which
// opens in the downloads folder: the one without features gets its own
// switch, stored in state.toml; both change the first level and the page
// says so, naming both; a built-in package says why it has no Remove.
TEST_F(LauncherPages, ModsViewSwitchesAFeaturelessPackageAndNamesOverlaps) {
    const fs::path examples = fs::path(QV_BIN_DIR) / "mods/examples";
    if (!fs::exists(examples / "demo.disc-rebuild.zip")) GTEST_SKIP() << "no example mods in this build";
    fs::create_directories(install->dir / "Downloads");
    for (const char *z : {"demo.level-remix.zip", "demo.disc-rebuild.zip"})
        fs::copy_file(examples / z, install->dir / "Downloads" / z);
    fs::create_directories(install->dir / "mods");
    fs::copy(fs::path(QV_BIN_DIR) / "mods/bundled", install->dir / "mods/bundled", fs::copy_options::recursive);
    // A package with a Japanese name, drawn in the Japanese font.
    fs::create_directories(install->dir / "mods/installed/demo.jp/1.0.0");
    std::ofstream(install->dir / "mods/installed/demo.jp/1.0.0/manifest.toml")
        << "format_version = 4\nid = \"demo.jp\"\nversion = \"1.0.0\"\nname = \"\xE8\x8B\x94\xE3\x81\xAE\xE5\xBA\xAD\"\n"
           "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"jp\"\nname = \"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
           "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB\"\n";
    const std::string overlap =
        "Rebuilt Disc and Moss Garden Remix meet: Rebuilt Disc rebuilds the whole disc, Moss Garden Remix replaces "
        "LEVEL1.DAT on it.";
    auto c = launch("wait:4;view:mods;wait:3;press:Install .psxmod;wait:3;shot:mods_browser.png;"
                    "text:demo.level-remix.zip;wait:2;press:Use selected file;wait:3;"
                    "press:Install .psxmod;wait:3;text:demo.disc-rebuild.zip;wait:2;press:Use selected file;wait:4;"
                    "shot:mods_features.png;press:" + overlap + ";press:Installed packages;wait:3;"
                    "press:package demo.disc-rebuild;wait:3;shot:mods_featureless.png;press:package on demo.disc-rebuild;"
                    "wait:4;shot:mods_overlap.png;press:" + overlap + ";press:remove note demo.disc-rebuild;wait:2;"
                    "press:package psx.enhancement.crt-filter;wait:3;shot:mods_builtin.png;wait:2;press:remove note psx.enhancement.crt-filter;"
                    "press:remove psx.enhancement.crt-filter;quit",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200", "HOME=" + install->dir.string()});
    c->wait(60000 * kSlow);
    const std::string err = c->err();
    // The fonts Debian packages: Lato for Latin text with the Japanese and
    // symbol fonts merged in; the flag sheet drawn at build time.
    EXPECT_TRUE(has(err, "[vek] fonts: main Lato-Regular.ttf; japanese yes; symbols yes\n")) << err;
    EXPECT_TRUE(has(err, "flags: bundled sheet\n")) << err;
    // Both archives came from the downloads folder the browser opened in.
    EXPECT_TRUE(fs::exists(install->dir / "mods/installed/demo.disc-rebuild/1.0.0/manifest.toml")) << err;
    EXPECT_TRUE(fs::exists(install->dir / "mods/installed/demo.level-remix/1.0.0/manifest.toml")) << err;
    // The overlap note shows only once both are on; the switch and the
    // notes saying why Remove is missing are there.
    const size_t first = err.find("[dbg] no control: " + overlap);
    EXPECT_NE(first, std::string::npos) << "a note before the rebuilt disc was switched on\n" << err;
    EXPECT_EQ(err.find("[dbg] no control: " + overlap, first + 1), std::string::npos) << err;
    for (const char *drawn : {"package on demo.disc-rebuild", "remove note demo.disc-rebuild",
                              "remove note psx.enhancement.crt-filter"})
        EXPECT_FALSE(has(err, std::string("[dbg] no control: ") + drawn)) << drawn << "\n" << err;
    EXPECT_TRUE(has(err, "[dbg] no control: remove psx.enhancement.crt-filter")) << err;
    // The switch is kept with the other choices.
    const std::string state = program_read_file(install->dir / "mods/state.toml");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(state, m, std::regex("id = \"demo.disc-rebuild\"\nversion = \"1.0.0\"\n([^\n]*)")))
        << state;
    EXPECT_EQ(m[1].str(), "enabled = true") << state;
    picture("mods_browser.png");
    picture("mods_features.png");
    picture("mods_featureless.png");
    picture("mods_overlap.png");
    picture("mods_builtin.png");
}

// A package of 50,000 features (and one with a long name): the Mods view
// draws it, the wheel scrolls the list to its last row, and a row there is
// chosen; the long name is shown whole.
TEST_F(LauncherPages, ModsViewDrawsAndScrollsAPackageOf50000Features) {
    fs::path folder = install->dir / "mods/installed/demo.big/1.0.0";
    fs::create_directories(folder);
    std::string m = "format_version = 4\nid = \"demo.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\n"
                    "game_id = \"*\"\n[[feature]]\nid = \"long\"\ngroup = \"A long one\"\nname = \"A feature whose "
                    "name is far longer than the list is wide, so that it has to wrap onto more lines\"\n";
    char id[16];
    for (int i = 0; i < 50000; i++) {
        std::snprintf(id, sizeof id, "f%05d", i);
        m += std::string("[[feature]]\nid = \"") + id + "\"\nname = \"Feature " + (id + 1) + "\"\n";
    }
    std::ofstream(folder / "manifest.toml") << m;
    auto c = launch("wait:3;view:mods;wait:3;shot:big_top.png;press:select demo.big/long;wait:2;"
                    "press:select demo.big/f00001;wait:2;wheel:mod_features,30000;wait:3;shot:big_end.png;"
                    "press:select demo.big/f00001;wait:3;press:select demo.big/f49999;wait:3;shot:big_picked.png;dump;quit",
                    {"QOB_FORCE_USABLE_BOUNDS=1600x1200"});
    EXPECT_EQ(c->wait(120000 * kSlow), 0) << c->err();
    const std::string err = c->err();
    EXPECT_TRUE(has(err, "[dbg] model: view=4 ")) << err;
    // Before the wheel the first rows are drawn; after it they are not, and
    // the last one is.
    const size_t wheel = err.find("big_end.png");
    ASSERT_NE(wheel, std::string::npos) << err;
    EXPECT_FALSE(has(err.substr(0, wheel), "[dbg] no control: select demo.big/")) << err;
    EXPECT_FALSE(has(err, "[dbg] no control: mod_features")) << err;
    EXPECT_TRUE(has(err.substr(wheel), "[dbg] no control: select demo.big/f00001")) << err;
    EXPECT_FALSE(has(err.substr(wheel), "[dbg] no control: select demo.big/f49999")) << err;
    Picture top = picture("big_top.png"), end = picture("big_end.png"), picked = picture("big_picked.png");
    ASSERT_GT(top.width, 0);
    // The list changed with the scroll, and the details with the choice.
    size_t differ = 0, changed = 0;
    for (int y = 0; y < std::min(top.height, end.height); y++)
        for (int x = 0; x < std::min(top.width, end.width) / 3; x++) differ += top.at(x, y) != end.at(x, y);
    for (int y = 0; y < std::min(end.height, picked.height); y++)
        for (int x = end.width / 2; x < std::min(end.width, picked.width); x++) changed += end.at(x, y) != picked.at(x, y);
    EXPECT_GT(differ, 500u);
    EXPECT_GT(changed, 100u);
}

}  // namespace
