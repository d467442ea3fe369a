#include "config/command_line.h"

#include <gtest/gtest.h>

#include <map>

#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

CommandLine parse(std::vector<std::string> words) {
    words.insert(words.begin(), "quorvanix");
    std::vector<const char *> argv;
    for (const std::string &w : words) argv.push_back(w.c_str());
    CommandLine c;
    cfg_parse_command_line(static_cast<int>(argv.size()), argv.data(), &c);
    return c;
}

std::map<std::string, std::string> g_env;
const char *fake_env(const char *name) {
    auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

}  // namespace

TEST(CommandLine, EveryOption) {
    CommandLine c = parse({"--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards", "--debug-port", "5000",
                           "--renderer", "vulkan", "--window-title", "Title", "--launcher", "--game-mode",
                           "--net-slot", "2", "--net-input-player", "3", "--net-delay", "4", "--net-session-id", "4000000000",
                           "--net-bind", std::string(70, 'b'), "--net-peer", "1.2.3.4:5", "--launcher-disc-check"});
    EXPECT_EQ(c.game_path, "g.toml");
    EXPECT_EQ(c.disc_path, "d.cue");
    EXPECT_EQ(c.memcard_dir, "cards");
    EXPECT_TRUE(c.has_debug_port);
    EXPECT_EQ(c.debug_port, 5000);
    EXPECT_EQ(c.renderer_cli, 2);
    EXPECT_EQ(c.window_title, "Title");
    EXPECT_TRUE(c.launcher_forced);
    EXPECT_TRUE(c.set_launcher_pregame);
    EXPECT_EQ(c.game_mode_cli, 1);
    EXPECT_TRUE(c.netplay);
    EXPECT_EQ(c.net_slot, 2);
    EXPECT_EQ(c.net_input_player, 3);
    EXPECT_EQ(c.net_delay, 4);
    EXPECT_EQ(c.net_session_id, 4000000000u);
    EXPECT_EQ(c.net_bind, std::string(63, 'b'));
    EXPECT_EQ(c.net_peer, "1.2.3.4:5");
    EXPECT_TRUE(c.disc_check);
    EXPECT_FALSE(c.bios_chosen);
    EXPECT_FALSE(c.no_launcher);

    c = parse({"--headless-opengl", "--no-game-mode", "--netplay-query", "x"});
    EXPECT_TRUE(c.headless && c.hidden_gl && c.no_launcher);
    EXPECT_EQ(c.game_mode_cli, 0);
    EXPECT_TRUE(c.launcher_forced);
    EXPECT_FALSE(c.set_launcher_pregame);
    c = parse({"--hidden-window", "--netplay"});
    EXPECT_TRUE(c.hidden_window && c.no_launcher && c.netplay);
    EXPECT_FALSE(c.headless);
    c = parse({"--headless"});
    EXPECT_TRUE(c.headless && c.no_launcher);
    EXPECT_FALSE(c.hidden_gl);
}

TEST(CommandLine, PositionalBiosAndDroppedWords) {
    CommandLine c = parse({"bios.bin", "--unknown", "extra"});
    EXPECT_TRUE(c.bios_chosen);
    EXPECT_EQ(c.bios_path, "bios.bin");
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0], "quorvanix: ignoring unexpected positional argument after BIOS selection: extra");

    EXPECT_EQ(c.errors, std::vector<std::string>{"quorvanix: unknown option: --unknown"});

    c = parse({"--bios"});
    EXPECT_FALSE(c.bios_chosen) << "an option without its value is dropped";
    EXPECT_TRUE(c.messages.empty());
    EXPECT_EQ(c.errors, std::vector<std::string>{"quorvanix: option --bios needs a value (PATH)"});

    c = parse({"--bios", "a.bin", "b.bin"});
    EXPECT_EQ(c.bios_path, "a.bin");
    EXPECT_EQ(c.messages.size(), 1u);

    c = parse({"--renderer", "direct3d"});
    EXPECT_EQ(c.renderer_cli, -1) << "unknown renderer word consumed and ignored";
    EXPECT_FALSE(c.bios_chosen);
    EXPECT_EQ(c.messages, std::vector<std::string>{"quorvanix: --renderer direct3d ignored: the renderers are "
                                                   "software, opengl and vulkan"});
    EXPECT_TRUE(c.errors.empty());

    c = parse({"--window-title", "My", "Game"});
    EXPECT_EQ(c.window_title, "My");
    EXPECT_EQ(c.bios_path, "Game");

    // A path option followed by another option was given without its
    // value: refused, and the option is read as itself.
    for (const char *option : {"--game", "--bios", "--disc", "--memcard-dir"}) {
        c = parse({option, "--no-launcher"});
        EXPECT_TRUE(c.no_launcher) << option;
        EXPECT_TRUE(c.game_path.empty() && c.memcard_dir.empty() && c.disc_path.empty() && !c.bios_chosen);
        const std::string value = std::string(option) == "--memcard-dir" ? "DIR" : "PATH";
        EXPECT_EQ(c.errors, std::vector<std::string>{"quorvanix: option " + std::string(option) + " needs a value (" +
                                                     value + "); --no-launcher is an option (write ./--no-launcher "
                                                             "for a path of that name)"});
    }
    c = parse({"--memcard-dir", "./--no-launcher"});
    EXPECT_EQ(c.memcard_dir, "./--no-launcher");
    EXPECT_FALSE(c.no_launcher);
    EXPECT_TRUE(c.errors.empty());

    // The port is a decimal number; anything else is said to be ignored
    // and the port stays as it was.
    c = parse({"--debug-port", "5001", "--debug-port", "abc", "--debug-port", "-1", "--debug-port", "70000",
               "--debug-port", "12x"});
    EXPECT_TRUE(c.has_debug_port);
    EXPECT_EQ(c.debug_port, 5001);
    EXPECT_EQ(c.messages, (std::vector<std::string>{
                              "quorvanix: --debug-port abc ignored: not a port number (0 to 65535)",
                              "quorvanix: --debug-port -1 ignored: not a port number (0 to 65535)",
                              "quorvanix: --debug-port 70000 ignored: not a port number (0 to 65535)",
                              "quorvanix: --debug-port 12x ignored: not a port number (0 to 65535)",
                          }));
    EXPECT_TRUE(c.errors.empty());
    c = parse({"--debug-port", "abc"});
    EXPECT_FALSE(c.has_debug_port);
}

// Every option the scan takes is known to it (no error) and listed in the
// --help text with its value's name; --help and -h only ask for the text.
TEST(CommandLine, HelpListsEveryOptionTheScanTakes) {
    const std::string usage = cfg_command_line_usage();
    int listed = 0;
    for (const CfgOption *o = cfg_command_line_options(); o->name; o++, listed++) {
        SCOPED_TRACE(o->name);
        std::string line = std::string("\n  ") + o->name + (o->value ? std::string(" ") + o->value : " ");
        EXPECT_NE(usage.find(line), std::string::npos) << usage;
        std::vector<std::string> words{o->name};
        if (o->value) words.push_back("1");
        CommandLine c = parse(words);
        EXPECT_TRUE(c.errors.empty()) << c.errors.front();
        if (o->value && std::string(o->name) != "--audit-mod-plugins") {
            c = parse({o->name});
            EXPECT_EQ(c.errors.size(), 1u) << "its value missing";
        }
    }
    EXPECT_GE(listed, 29);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--headless", "-h"}).help);
    EXPECT_FALSE(parse({"--headless"}).help);
    // The audit's paths are its own, not a BIOS.
    CommandLine a = parse({"--audit-mod-plugins", "m1", "m2", "--headless"});
    EXPECT_FALSE(a.bios_chosen);
    EXPECT_TRUE(a.messages.empty() && a.errors.empty());
    EXPECT_TRUE(a.headless);
}

TEST(CommandLine, UnquotedPathsWithSpaces) {
    TempDir dir;
    fs::path bios = dir.write("my bios/scph 1001.bin", "x");
    std::string base = (dir.path / "my").string();
    CommandLine c = parse({"--bios", base, "bios/scph", "1001.bin", "--headless"});
    EXPECT_EQ(c.bios_path, bios.string());
    EXPECT_TRUE(c.headless);

    // Both the first word and the two-word join exist: the longer wins.
    dir.write("disc", "x");
    dir.write("disc two", "x");
    std::string d = (dir.path / "disc").string();
    c = parse({"--disc", d, "two"});
    EXPECT_EQ(c.disc_path, d + " two");
    EXPECT_FALSE(c.bios_chosen);

    // Neither exists: the first word alone; the next is positional.
    std::string none = (dir.path / "none").string();
    c = parse({"--disc", none, "more"});
    EXPECT_EQ(c.disc_path, none);
    EXPECT_EQ(c.bios_path, "more");
}

TEST(CommandLine, AuditPaths) {
    std::vector<std::string> paths;
    const char *a[] = {"q", "--headless", "--audit-mod-plugins", "a", "b", "--x", "c"};
    EXPECT_TRUE(cfg_find_audit_paths(7, a, &paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "b"}));
    const char *b[] = {"q", "--audit-mod-plugins"};
    EXPECT_TRUE(cfg_find_audit_paths(2, b, &paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_FALSE(cfg_find_audit_paths(1, b, &paths));
}

TEST(CommandLine, EnvironmentActsLikeOptions) {
    g_env = {{"PSX_HEADLESS", "1"}, {"PSX_HIDDEN_WINDOW", "yes"}, {"PSX_NO_LAUNCHER", ""}};
    CommandLine c;
    cfg_apply_command_line_env(&c, fake_env);
    EXPECT_TRUE(c.headless && c.no_launcher && c.hidden_window && c.env_no_launcher);
    g_env = {{"PSX_HEADLESS", "0"}, {"PSX_HIDDEN_WINDOW", ""}};
    c = CommandLine{};
    cfg_apply_command_line_env(&c, fake_env);
    EXPECT_FALSE(c.headless || c.no_launcher || c.hidden_window || c.env_no_launcher);
}

TEST(CommandLine, GameModeDecision) {
    struct Case {
        GameModeInputs in;
        bool on;
        const char *reason;
    } cases[] = {
        {{-1, nullptr, nullptr, nullptr, nullptr}, false, "desktop"},
        {{0, "1", "gamescope", nullptr, "1"}, false, "--no-game-mode"},
        {{1, nullptr, nullptr, nullptr, nullptr}, true, "--game-mode"},
        {{-1, "00", nullptr, nullptr, nullptr}, true, "PSX_GAME_MODE"},
        {{-1, "0", "gamescope", nullptr, nullptr}, false, "PSX_GAME_MODE"},
        {{-1, "", "KDE:gamescope", nullptr, nullptr}, true, "gamescope session"},
        {{-1, nullptr, nullptr, "gamescope-0", nullptr}, true, "gamescope session"},
        {{-1, nullptr, "GNOME", "", "1"}, true, "Steam gamepad session"},
        {{-1, nullptr, nullptr, nullptr, "0"}, false, "desktop"},
    };
    for (const Case &c : cases) {
        const char *reason = nullptr;
        EXPECT_EQ(cfg_game_mode_decision(&c.in, &reason), c.on) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char *reason = nullptr;
    EXPECT_FALSE(cfg_game_mode_decision(nullptr, &reason));
    EXPECT_STREQ(reason, "no environment");
}
