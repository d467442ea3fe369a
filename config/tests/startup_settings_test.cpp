/*
 * Checks how game.toml, settings.toml, the command line and the environment are merged into one
 * StartupSettings record. The fixture writes real files and parses real argument lists, then runs
 * the stages in a fixed order, each laying its values over those of the stage before: game, user,
 * command line. The environment is a map that the first two stages query through a lookup
 * function, so the tests do not depend on the variables of the machine. Messages are collected in
 * out_lines and err_lines of the record, where the tests look for them.
 */
#include "config/startup_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

// The lookup below receives only a name, so its values have to live outside the fixture. SetUp
// empties the map, which keeps one test's variables out of the next.
std::map<std::string, std::string> g_startup_env;
// Returns null for an unset name, as getenv does. The pointer belongs to the map entry and is good
// only until a test changes the map.
const char *fake_startup_env(const char *name) {
    auto it = g_startup_env.find(name);
    return it == g_startup_env.end() ? nullptr : it->second.c_str();
}

struct Startup : ::testing::Test {
    TempDir dir;
    fs::path exe_dir;
    void SetUp() override {
        g_startup_env.clear();
        fs::create_directories(dir.path / ".git");
        // The program's folder differs from the project root on purpose: a relative path from
        // game.toml must end up under dir.path, one from settings.toml or the command line under
        // bin.
        exe_dir = dir.path / "bin";
        fs::create_directories(exe_dir);
    }
    // Loads a small game with two discs, the tail following the [recompiler] section. The sizes
    // are hexadecimal, so the text covers 0x80010000 up to 0x80030000; the overlay floor test
    // counts on that.
    GameConfig game(const std::string &tail) {
        fs::path p = dir.write("game.toml",
                               "[game]\nname = \"Demo\"\nid = \"DEMO\"\nexe = \"E\"\nload_address = \"80010000\"\n"
                               "text_size = \"20000\"\ndiscs = [\"d1.cue\", \"d2.cue\"]\n[recompiler]\nseeds = \"s\"\n" +
                                   tail);
        GameConfig g;
        cfg_game_load(g, p);
        return g;
    }
    // Each call overwrites bin/settings.toml, but records read earlier keep their values.
    UserSettings user(const std::string &text) {
        UserSettings u;
        cfg_settings_read(&u, dir.write("bin/settings.toml", text));
        return u;
    }
    CommandLine cli(std::vector<std::string> words) {
        // The program name goes in front because argv[0] is not an option. It is inserted before
        // the pointers are collected, since an insertion may move the strings they point into.
        words.insert(words.begin(), "quorvanix");
        std::vector<const char *> argv;
        for (const std::string &w : words) argv.push_back(w.c_str());
        CommandLine c;
        cfg_parse_command_line(static_cast<int>(argv.size()), argv.data(), &c);
        return c;
    }
    // All stages in order.
    StartupSettings resolve(const GameConfig &g, const UserSettings &u, const CommandLine &c) {
        // A fresh record for every run, so neither values nor messages of an earlier run can
        // satisfy a check.
        StartupSettings s;
        cfg_startup_apply_game(&s, g, fake_startup_env);
        cfg_startup_apply_user(&s, u, &g, exe_dir, c, fake_startup_env);
        cfg_startup_apply_command_line(&s, c, exe_dir);
        return s;
    }
};

// Compares whole lines, so the wording and numbers of a message must match exactly.
bool has_line(const std::vector<std::string> &lines, const std::string &l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

}  // namespace

// game.toml < settings.toml < command line < environment, value by value.
TEST_F(Startup, Precedence) {
    GameConfig g = game("[runtime]\ndebug_port = 5000\nwindow_title = \"Game\"\nmemcard_dir = \"gcards\"\n"
                        "[video]\nrenderer = \"software\"\nwindow_width = 800\nvsync = \"off\"\nlow_latency_input = false\n");
    UserSettings none;
    CommandLine no_cli;
    StartupSettings s = resolve(g, none, no_cli);
    EXPECT_EQ(s.renderer, 0);
    EXPECT_EQ(s.window_width, 800);
    EXPECT_EQ(s.vsync, 0);
    EXPECT_FALSE(s.low_latency_input);
    EXPECT_EQ(s.debug_port, 5000);
    EXPECT_EQ(s.window_title, "Game");
    // The same key leads to different folders depending on its source: the game's memcard_dir
    // starts at the project root, and the user's, below, at the program's folder.
    EXPECT_EQ(s.state_dir, dir.path / "gcards");

    UserSettings u = user("[video]\nrenderer = \"opengl\"\nwindow_width = 1024\nvsync = \"vrr\"\n"
                          "low_latency_input = true\n[memcard]\ndir = \"ucards\"\n");
    s = resolve(g, u, no_cli);
    EXPECT_EQ(s.renderer, 1);
    EXPECT_EQ(s.window_width, 1024);
    EXPECT_EQ(s.vsync, 2);
    EXPECT_TRUE(s.low_latency_input);
    EXPECT_EQ(s.state_dir, exe_dir / "ucards");

    CommandLine c = cli({"--renderer", "software", "--debug-port", "6000", "--window-title", "Cli", "--memcard-dir", "ccards"});
    s = resolve(g, u, c);
    EXPECT_EQ(s.renderer, 0);
    EXPECT_EQ(s.debug_port, 6000);
    EXPECT_EQ(s.window_title, "Cli");
    EXPECT_EQ(s.state_dir, exe_dir / "ccards");
    EXPECT_EQ(s.window_width, 1024) << "no command-line override: settings value stays";

    // The assignment replaces the whole map. The user's vsync was \"vrr\", stored as 2, and the
    // variable turns it into 1; \"0\" likewise beats the user's low_latency_input = true.
    g_startup_env = {{"PSX_VSYNC", "1"}, {"PSX_LOW_LATENCY_INPUT", "0"}};
    s = resolve(g, u, c);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_FALSE(s.low_latency_input);

    // A negative --debug-port keeps the configured port.
    s = resolve(g, u, cli({"--debug-port", "-3"}));
    EXPECT_EQ(s.debug_port, 5000);
    // With no port in any source, the built-in default applies.
    s = resolve(game(""), none, no_cli);
    EXPECT_EQ(s.debug_port, kDefaultDebugPort);
}

TEST_F(Startup, MachineSwitchesAndEnvironmentRules) {
    GameConfig g = game("[runtime]\nidle_skip = true\nidle_skip_store_counters = true\n[timing]\nguest_cycle_scale = 2\n");
    // The variable decides in both directions: it is set but does not begin with '1', so it turns
    // off what game.toml turned on.
    g_startup_env = {{"PSX_IDLE_SKIP", "yes"}};
    StartupSettings s;
    cfg_startup_apply_game(&s, g, fake_startup_env);
    EXPECT_FALSE(s.idle_skip) << "only a leading '1' turns it on";
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: idle_skip disabled (environment override)"));
    EXPECT_EQ(s.guest_cycle_scale, 2u);
    EXPECT_TRUE(has_line(s.err_lines,
                         "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; "
                         "VBlank/timers/CD/SPU/DMA unchanged)"));

    g_startup_env = {{"PSX_GUEST_CYCLE_SCALE", "-4"}};
    // The record is replaced because has_line would otherwise also find messages from the run
    // before.
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g, fake_startup_env);
    EXPECT_EQ(s.guest_cycle_scale, 2u) << "zero or negative leaves the configured scale";
    EXPECT_TRUE(s.idle_skip);
    EXPECT_TRUE(has_line(s.out_lines,
                         "quorvanix: idle_skip store-counter loops on, 0 audited site(s) -- none listed, so nothing is skipped"));
    g_startup_env = {{"PSX_GUEST_CYCLE_SCALE", "3"}};
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g, fake_startup_env);
    EXPECT_EQ(s.guest_cycle_scale, 3u);
}

TEST_F(Startup, OverlayRegionFloor) {
    GameConfig g = game("");
    StartupSettings s;
    cfg_startup_apply_game(&s, g, fake_startup_env);
    // The load address is used without its upper bits: 0x80010000 becomes 0x10000, and adding the
    // text size 0x20000 gives 0x30000.
    EXPECT_EQ(s.overlay_region_floor, 0x30000u) << "end of the game's text";
    EXPECT_EQ(s.text_image_lo, 0u) << "load address 0x10000 is not above 0x10000";
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: overlay_region_floor = 0x30000 (game text end), text_image_lo = 0x00000"));

    // Filled in by hand to get another address without a file: 0x20000 + 0x1000 gives the floor
    // 0x21000, and as 0x20000 lies above 0x10000 it is kept as text_image_lo.
    GameConfig g2;
    g2.load_address = 0x80020000;
    g2.text_size = 0x1000;
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g2, fake_startup_env);
    EXPECT_EQ(s.overlay_region_floor, 0x21000u);
    EXPECT_EQ(s.text_image_lo, 0x20000u);

    g = game("[runtime]\noverlay_region_floor = \"80100000\"\n");
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g, fake_startup_env);
    // A floor named in game.toml replaces the end of the text and loses its upper bits as well:
    // 80100000 becomes 0x100000.
    EXPECT_EQ(s.overlay_region_floor, 0x100000u);
    g_startup_env = {{"PSX_OVERLAY_REGION_FLOOR", "0x180000"}};
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g, fake_startup_env);
    EXPECT_EQ(s.overlay_region_floor, 0x180000u);
    // A variable that is too low falls back to the floor from game.toml, not to the end of the
    // text.
    g_startup_env = {{"PSX_OVERLAY_REGION_FLOOR", "0x8000"}};
    s = StartupSettings{};
    cfg_startup_apply_game(&s, g, fake_startup_env);
    EXPECT_EQ(s.overlay_region_floor, 0x100000u) << "too low: ignored";
}

TEST_F(Startup, ModOwnedValuesAreCleared) {
    // The values to be cleared come from both files: aspect ratio and movie skipping from the
    // game, interpolation from the user.
    GameConfig g = game("[video]\naspect_ratio = \"16:9\"\nauto_skip_fmv = true\n");
    UserSettings u = user("[video]\nframe_interpolation = true\n");
    StartupSettings s = resolve(g, u, CommandLine{});
    EXPECT_EQ(s.aspect_w, 4);
    EXPECT_EQ(s.aspect_h, 3);
    EXPECT_FALSE(s.auto_skip_fmv);
    EXPECT_FALSE(s.frame_interpolation);
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3"));
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value"));

    // The environment may switch interpolation on again; a rate of 60 is ignored, 90 taken.
    g_startup_env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "60"}};
    s = resolve(g, u, CommandLine{});
    EXPECT_TRUE(s.frame_interpolation);
    // 0 stands for the display's rate, so the refused 60 leaves the setting as if no rate had been
    // given.
    EXPECT_EQ(s.frame_interpolation_fps, 0);
    g_startup_env["PSX_FRAME_INTERPOLATION_FPS"] = "90";
    s = resolve(g, u, CommandLine{});
    EXPECT_EQ(s.frame_interpolation_fps, 90);
}

TEST_F(Startup, UserSettingsDetails) {
    GameConfig g = game("[controller]\nselect_shortcuts = false\n");
    UserSettings u = user(
        "[video]\nfov_scale = 0\nrenderer = \"vulkan\"\n[hotkeys]\nrewind_pad = 50\nfast_forward_pad = 1005\n"
        "fast_forward_speed = 4.96\n[memcard]\nenable1 = false\n[bios]\npath = \"bios/x.bin\"\n[disc]\nselected = 9\n"
        "[audio]\nvolume = 90\n");
    StartupSettings s = resolve(g, u, CommandLine{});
    EXPECT_EQ(s.volume, 90);
    // Rewrites settings.toml with empty text, but u was read before that and still holds its
    // values for the runs below.
    EXPECT_EQ(resolve(g, user(""), CommandLine{}).volume, 100) << "full volume without the key";
    EXPECT_FALSE(s.has_fov_scale);
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)"));
    // \"vulkan\" is not a known renderer, so the result is 1, the number \"opengl\" has as well.
    EXPECT_EQ(s.renderer, 1);
    EXPECT_EQ(s.rewind_pad, 0u) << "invalid binding falls back to the default, which is off without pad shortcuts";
    EXPECT_EQ(s.save_state_menu_pad, 0u);
    EXPECT_EQ(s.fast_forward_pad, 1005u);
    // 4.96 is rounded to one decimal and lands on 5.0, the upper limit.
    EXPECT_EQ(s.fast_forward_speed, 5.0);
    EXPECT_FALSE(s.memcard_enable1);
    EXPECT_TRUE(s.memcard_enable2);
    EXPECT_EQ(s.bios_path, exe_dir / "bios/x.bin");
    EXPECT_TRUE(s.bios_chosen);
    // Discs count from 1, so with two discs listed a selection of 9 becomes 2 and picks d2.cue,
    // which is looked up from the project root.
    EXPECT_EQ(s.disc_index, 2) << "clamped to the listed discs";
    EXPECT_EQ(s.settings_disc, dir.path / "d2.cue");

    // A BIOS on the command line wins over the settings file.
    s = resolve(g, u, cli({"cli.bin"}));
    // A path typed as a plain argument is kept as typed and not joined to the program's folder.
    EXPECT_EQ(s.bios_path, fs::path("cli.bin"));

    // The variable supplies a scale even though the file's 0 was refused, and blanks after the
    // number do no harm.
    g_startup_env = {{"PSX_GTE_FOV_SCALE", "1.5  "}};
    s = resolve(g, u, CommandLine{});
    EXPECT_TRUE(s.has_fov_scale);
    EXPECT_EQ(s.fov_scale, 1.5);
}

// Two pad shortcuts settings.toml puts on one binding are told; distinct
// ones, and unbound ones, are not.
TEST_F(Startup, PadShortcutsOnOneBindingAreTold) {
    GameConfig g = game("");
    StartupSettings s = resolve(g, user("[hotkeys]\nrewind_pad = 1528\nfast_forward_toggle_pad = 1528\n"), CommandLine{});
    EXPECT_TRUE(has_line(s.out_lines, "quorvanix: settings.toml [hotkeys] rewind_pad and fast_forward_toggle_pad are "
                                      "both 1528; only one of them will act on it"))
        << (s.out_lines.empty() ? "" : s.out_lines.back());
    // Two shortcuts share the value 0 here, which means unbound, so this must not count as a
    // clash.
    s = resolve(g, user("[hotkeys]\nrewind_pad = 1272\nfast_forward_toggle_pad = 0\nsave_state_menu_pad = 0\n"),
                CommandLine{});
    for (const std::string &l : s.out_lines) EXPECT_EQ(l.find("only one of them"), std::string::npos) << l;
}

TEST_F(Startup, ModeLockRevertsThePadMode) {
    GameConfig g = game("[controller]\nlock_mode = true\np1_mode = \"digital\"\n");
    UserSettings u = user("[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n");
    StartupSettings s = resolve(g, u, CommandLine{});
    // With lock_mode the game's digital mode, 2, stands against the user's \"analog\", and the
    // user's multitap_analog = true has no effect either.
    EXPECT_EQ(s.pad_mode, 2);
    EXPECT_FALSE(s.multitap_analog);
}

TEST(StartupHelpers, HotkeyBindingsAndFovText) {
    // The rows stand on both sides of each border: 0 to 26, 100 to 111 and from 1001 up are kept,
    // and 27, 99, 112, 1000 and -1 give the second argument. 9 serves as that fallback so it
    // cannot be mistaken for the input.
    struct Case {
        int64_t v;
        uint32_t out;
    } cases[] = {{0, 0}, {1, 1}, {26, 26}, {27, 9}, {99, 9}, {100, 100}, {111, 111}, {112, 9}, {1000, 9}, {1001, 1001}, {-1, 9}};
    for (const Case &c : cases) EXPECT_EQ(cfg_valid_hotkey_binding(c.v, 9), c.out) << c.v;
    double f = 0;
    EXPECT_TRUE(cfg_parse_fov_scale("8", &f));
    EXPECT_FALSE(cfg_parse_fov_scale("8.01", &f));
    EXPECT_FALSE(cfg_parse_fov_scale("0", &f));
    EXPECT_FALSE(cfg_parse_fov_scale("1x", &f));
    // NaN parses as a number, yet each ordered comparison with it is false, so a check that only
    // looks for values too low or too high would let it through.
    EXPECT_FALSE(cfg_parse_fov_scale("nan", &f));
    EXPECT_TRUE(cfg_parse_fov_scale(" 2\t", &f));
    EXPECT_EQ(f, 2.0);
}

namespace {

// --memcard-dir moves the cards with the states: card names that
// settings.toml still holds from an earlier launcher save are dropped.
TEST_F(Startup, AStateFolderOnTheCommandLineTakesTheCardsWithIt) {
    GameConfig g = game("");
    UserSettings u = user("[memcard]\ncard1 = \"card1.mcd\"\ncard2 = \"other/card2.mcd\"\n");
    StartupSettings s = resolve(g, u, cli({}));
    EXPECT_EQ(s.memcard_card1, exe_dir / "card1.mcd");
    EXPECT_EQ(s.memcard_card2, exe_dir / "other/card2.mcd");
    // The folder is joined to the program's folder and tidied, so \"saves/./x\" becomes
    // \"saves/x\".
    s = resolve(g, u, cli({"--memcard-dir", "saves/./x"}));
    EXPECT_EQ(s.state_dir, exe_dir / "saves/x");
    EXPECT_TRUE(s.memcard_card1.empty());
    EXPECT_TRUE(s.memcard_card2.empty());
}

}  // namespace

// Port 1's deadzone through the files a player writes: nothing gives 3277
// (a tenth of the stick); a deadzone of 0 in settings.toml is no deadzone,
// not the default; player 1's own value wins over the general one, and the
// game's is the start for both.
TEST_F(Startup, PortOneDeadzoneFromTheFiles) {
    struct Row {
        const char *game_tail;
        // The tail goes into game.toml and this text into settings.toml. The fourth row gives a
        // value to player 2 only, which must not affect port 1. The 3277 of the first row is 32767
        // / 10, rounded.
        const char *settings;
        int want;
    } rows[] = {
        {"", "", 3277},
        {"", "[controller]\ndeadzone = 0\n", 0},
        {"", "[controller]\np1_deadzone = 0\ndeadzone = 9000\n", 0},
        {"", "[controller]\np2_deadzone = 100\ndeadzone = 5000\n", 5000},
        {"[controller]\ndeadzone = 8000\n", "", 8000},
        {"[controller]\ndeadzone = 8000\n", "[controller]\np1_deadzone = 1200\n", 1200},
    };
    CommandLine no_cli;
    for (const Row &r : rows) {
        const StartupSettings s = resolve(game(r.game_tail), user(r.settings), no_cli);
        EXPECT_EQ(cfg_port1_deadzone(s), r.want) << r.game_tail << "|" << r.settings;
    }
    StartupSettings odd;
    // -1 means player 1 has no value of its own, so the general one counts. 40000 is cut to 32767,
    // the end of the stick's range, and a negative general value counts as not set and gives the
    // default.
    odd.p1_deadzone = -1;
    odd.deadzone = 40000;
    EXPECT_EQ(cfg_port1_deadzone(odd), 32767);
    odd.deadzone = -5;
    EXPECT_EQ(cfg_port1_deadzone(odd), 3277);
}
