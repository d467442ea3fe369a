// The netplay pages in a real launcher window on a private Xvfb server,
// driven by the launcher's own test script, with the in-memory netplay
// service standing where a lobby server and a match transport would: the
// LAN host's way from the dashboard to a started match, the online guest's
// way through sign-in, the lobby list, the room and its chat, and the
// dialogs (Join Direct, Player Name, Network Settings, the moderation list).
// The launcher runs in this process (run_window), so the test sees what the
// service was asked and what the launcher hands back to main. No network
// traffic: every address is a loopback one and nothing is sent anywhere.
#include <gtest/gtest.h>
#include <SDL.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lobby.h"
#include "launcher/moderation.h"
#include "launcher/netplay_files.h"
#include "launcher/script.h"
#include "launcher/tests/fake_mod_service.h"
#include "launcher/tests/fake_netplay.h"
#include "launcher/text_file.h"
#include "launcher/ui/run_window.h"
#include "launcher/ui/screen.h"
#include "launcher/ui/window.h"
#include "tests/window/launcher_page_fixture.h"

namespace fs = std::filesystem;

namespace {

FakeNetplay *g_fake = nullptr;
// The pages' clock: real seconds plus what "clock:+N" added.
double g_clock_offset = 0;
double test_clock() { return double(SDL_GetTicks64()) / 1000.0 + g_clock_offset; }
LauncherModel *g_model = nullptr;  // the running launcher's model, seen by the test commands
const char *g_member_country = "";  // the country "fake:pulled_in" gives its players

int netplay_disc_check(const char *path, LauncherDiscVerdict *out) {
    std::strcpy(out->serial, "SCUS-94900");
    std::strcpy(out->region, "NTSC-U");
    out->header_ok = 1;
    out->verdict = std::strstr(path, "bad") ? 3 : 1;
    out->track_count = 1;
    out->tracks_ok = out->verdict == 1;
    std::strcpy(out->toc_digest, "0123abcd");
    return 1;
}

// Test-only script commands: "fake:<event>" changes the service the way a
// remote player or the server would, "npdump" writes the lobby state, and
// "rclick:<label>" right-clicks a control.
LauncherScriptAnswer cmd_fake(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    g_model = m;
    FakeNetplay &f = *g_fake;
    std::string a = arg;
    if (a == "guest_joins") {
        f.add_member(1, "Guest \xF0\x9F\x98\x80", "acct-guest", false, false, 64);
    } else if (a == "start") {
        f.session = NetplaySessionRecord{};
        f.session.active = 1;
        f.session.slot = 1;
        f.session.session_id = 99;
        f.session_ready = true;
    } else if (a == "chat") {
        f.add_chat(f.room_chat, "Remote Host", "acct-host", "see you at http://example.invalid/x", false);
    } else if (a == "signed_in") {
        f.signin = 2;
    } else if (a == "pulled_in") {
        f.in_lobby = true;
        f.members.clear();
        f.add_member(0, "Remote Host", "acct-host", false, true, 30);
        f.add_member(1, "Ann", "acct-me", true, false, -1);
        for (LobbyMember &mb : f.members) std::strcpy(mb.country, g_member_country);
        f.add_chat(f.room_chat, "Remote Host", "acct-host", "hi there", false);
    } else if (a == "signed_out") {
        f.signin = 0;
    } else if (a == "checking") {
        f.signin = 1;
    } else if (a == "swap") {
        f.incoming_name = "Remote Host";
        f.incoming_seat = 0;
    }
    return LauncherScriptAnswer::done;
}

LauncherScriptAnswer cmd_npdump(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *) {
    g_model = m;
    std::fprintf(stderr,
                 "[np] view=%d mode=%d status=\"%s\" host_dialog=%d name_dialog=%d direct=%d mod_dialog=%d "
                 "listed=%d blocked=%d host_error=\"%s\" host_port=%s\n",
                 m->view, m->lobby.netplay_mode, m->lobby.lobby_status, m->lobby.host_dialog_open,
                 m->lobby.player_name_dialog_open, m->lobby.direct_dialog_open, m->lobby.moderation_dialog_open,
                 moderation_count(), moderation_is_blocked("acct-host") ? 1 : 0, g_lobby_process.host_dialog_error,
                 m->lobby.host_port);
    return LauncherScriptAnswer::done;
}

LauncherScriptAnswer cmd_clock(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    g_clock_offset += std::atof(arg);
    return LauncherScriptAnswer::done;
}

LauncherScriptAnswer cmd_open(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    if (std::strcmp(arg, "moderation") == 0) m->lobby.moderation_dialog_open = true;
    return LauncherScriptAnswer::done;
}

LauncherScriptAnswer cmd_rclick(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    float x = 0, y = 0;
    if (!launcher_ui_item_center(arg, &x, &y)) {
        std::fprintf(stderr, "[dbg] no control: %s\n", arg);
        return LauncherScriptAnswer::done;
    }
    SDL_Window *w = SDL_GL_GetCurrentWindow();
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = w ? SDL_GetWindowID(w) : 0;
    e.motion.x = int(x);
    e.motion.y = int(y);
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = w ? SDL_GetWindowID(w) : 0;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = int(x);
    e.button.y = int(y);
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
    return LauncherScriptAnswer::done;
}


// "xtype:<text>" types the text through the X server (xdotool, as a person's
// keyboard would) into the launcher window, without waiting: the window
// takes the keys while the script's next wait runs.
std::unique_ptr<Child> g_typist;
std::string g_typist_window;
LauncherScriptAnswer cmd_xtype(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    const fs::path out = fs::current_path() / "xdotool.out", errs = fs::current_path() / "xdotool.err";
    // A character outside the keymap is typed through a key xdotool maps for
    // it and maps back after the delay; the window looks the key up when it
    // reads the event, so a busy window needs the mapping to last (600 ms:
    // the key is held for half of it, short of the server's key repeat).
    bool unmapped = false;
    for (const char *c = arg; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80) unmapped = true;
    g_typist = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/xdotool", "search", "--name", "^" + g_typist_window + "$", "windowfocus",
                                 "--sync", "type", "--delay", unmapped ? "600" : "80", arg},
        child_environment({std::string("DISPLAY=") + std::getenv("DISPLAY")}), fs::current_path(), out, errs);
    return LauncherScriptAnswer::done;
}

// "xdone": waits (frame by frame, the window taking its events) until the
// typist has finished.
LauncherScriptAnswer cmd_xdone(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *) {
    return g_typist && g_typist->running() ? LauncherScriptAnswer::retry : LauncherScriptAnswer::done;
}

// A loopback UDP port the system chose as free (bound to port 0, then let go).
int system_chosen_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

class NetplayPages : public LauncherPageTest {
protected:
    static void SetUpTestSuite() {
        xvfb = std::make_unique<Xvfb>();
        launcher_script_register("fake:", false, cmd_fake);
        launcher_script_register("npdump", false, cmd_npdump);
        launcher_script_register("open:", false, cmd_open);
        launcher_script_register("rclick:", true, cmd_rclick);
        launcher_script_register("clock:", true, cmd_clock);
        launcher_script_register("xtype:", true, cmd_xtype);
        launcher_script_register("xdone", true, cmd_xdone);
    }
    static void TearDownTestSuite() { xvfb.reset(); }

    FakeNetplay fake;
    int port = 0;  // the host's port in the network settings file

    void SetUp() override {
        if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb->why();
        open_page_folder("/tmp/qv_netplay_pages_", nullptr);
        if (HasFatalFailure()) return;
        title = "Netplay Test";
        unsetenv("KAVREL_NETPLAY_LAUNCH");
        lobby_process_reset();
        moderation_reset();
        g_clock_offset = 0;
        lobby_set_clock(test_clock);
        g_fake = &fake;
        host.game_title = "Netplay Test";
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.player_count = 2;
        host.disc_check_fn = netplay_disc_check;
        host.netplay_enabled = 1;
        host.netplay_service = &fake.table;
        std::strcpy(settings.player_name, "Ann");
        settings.window_width = 960;
        // The LAN host's port: one the system picks among the free ones, so
        // that tests running side by side (one of them holds its port) never
        // share it, through the network settings file the browser reads on
        // its first visit.
        fs::create_directories("saves/netplay");
        port = system_chosen_udp_port();
        ASSERT_GT(port, 0);
        std::ofstream("saves/netplay/network settings") << "preferred_port=" << port << "\n";
    }
    void TearDown() override {
        if (dir.empty()) return;
        g_fake = nullptr;
        lobby_set_clock(nullptr);
        lobby_process_reset();
        moderation_reset();
        close_page_folder();
    }
    std::string dump_line() {
        size_t at = err.rfind("[np] ");
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    }
};

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

// Pixels that differ from the first picture in a rectangle.
size_t changed(const Picture &a, const Picture &b, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = y0; y < std::min({y1, a.height, b.height}); y++)
        for (int x = x0; x < std::min({x1, a.width, b.width}); x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

// With the game running behind the launcher, QUIT GAME takes NETPLAY's
// place in the footer.
// The host's display choices: "Your display" on the mode page; the one
// picked comes back in the settings.
TEST_F(NetplayPages, TheDisplayChoiceOfTheHostsListComesBack) {
    const char *choices[] = {"Standard view", "Wide view"};
    host.netplay_choice_names = choices;
    host.netplay_choice_count = 2;
    int code = run("wait:3;press:NETPLAY;wait:2;press:Your display;wait:2;press:Wide view;wait:2;shot:display.png;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(settings.netplay_choice, 1) << err;
    picture("display.png");
}

TEST_F(NetplayPages, QuitGameTakesNetplaysPlaceWhileTheGameRuns) {
    host.game_running = 1;
    int code = run("wait:3;press:NETPLAY;wait:2;press:QUIT GAME;wait:20;mark");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_NE(err.find("[dbg] no control: NETPLAY"), std::string::npos) << err;
    EXPECT_EQ(err.find("[dbg] mark"), std::string::npos) << "QUIT GAME closed the launcher\n" << err;
}

TEST_F(NetplayPages, LanHostCreatesALobbyAndStartsTheMatch) {
    fake.add_lobby("lan:127.0.0.1:7790", "Basement LAN", 1, 2, 3);
    int code = run("wait:3;shot:dash.png;press:NETPLAY;wait:2;shot:mode.png;press:LAN / Direct IP;wait:3;"
                   "shot:browser.png;press:Host Lobby;wait:2;shot:host.png;press:Create Lobby;wait:3;"
                   "shot:room_alone.png;fake:guest_joins;wait:2;shot:room.png;npdump;press:lobby_play;wait:2");
    EXPECT_EQ(code, LAUNCHER_RESULT_PLAY) << err;
    EXPECT_EQ(fake.created_lan, 1) << err;
    EXPECT_EQ(fake.created_name, "Ann's Lobby");
    EXPECT_EQ(fake.created_bind.rfind("127.0.0.1:", 0), 0u) << fake.created_bind;
    EXPECT_EQ(fake.created_players, 2);
    EXPECT_EQ(fake.list_source, 1);
    EXPECT_EQ(fake.connect_calls, 0) << "LAN play never contacts the lobby server";
    EXPECT_EQ(fake.match_starts, 1);
    EXPECT_EQ(fake.delay, 5);  // a 64 ms guest with rollback
    EXPECT_EQ(fake.prediction, 9);
    EXPECT_EQ(settings.netplay_launch.active, 1);
    EXPECT_EQ(settings.netplay_launch.session_id, 77u);
    EXPECT_EQ(std::string(disc_out), disc);
    EXPECT_TRUE(has(dump_line(), "view=7 mode=1")) << dump_line();
    // The chosen port was written back.
    std::string saved;
    ASSERT_TRUE(launcher_read_text_file("saves/netplay/network settings", &saved, nullptr));
    EXPECT_TRUE(has(saved, "preferred_ip=127.0.0.1\n")) << saved;

    Picture dash = picture("dash.png"), mode = picture("mode.png"), browser = picture("browser.png"),
            dialog = picture("host.png"), alone = picture("room_alone.png"), room = picture("room.png");
    ASSERT_GT(dash.width, 600);
    int w = dash.width, h = dash.height;
    // Each step shows a different page; the host dialog lies over the
    // browser; a guest joining fills the second seat row.
    EXPECT_GT(changed(dash, mode, 0, 100, w, h - 100), 5000u);
    EXPECT_GT(changed(mode, browser, 0, 100, w, h - 100), 5000u);
    EXPECT_GT(changed(browser, dialog, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 5000u);
    EXPECT_GT(changed(browser, alone, 0, 100, w, h - 100), 5000u);
    EXPECT_GT(changed(alone, room, 0, 100, w, h - 100), 200u);
}

TEST_F(NetplayPages, OnlineGuestSignsInJoinsChatsAndIsHandedTheSession) {
    fake.signin = 0;
    fake.add_lobby("srv-1", "Friday \xF0\x9F\x8E\xAE race", 1, 2, 48);
    fake.add_lobby("srv-2", "Locked", 1, 2, -1, true);
    fake.table.online_player_count = [](void *) { return 2; };
    fake.table.online_player_info = [](void *, int i, OnlinePlayer *o) {
        std::strcpy(o->name, i ? "Bea" : "Ann");
        std::strcpy(o->account_id, i ? "acct-bea" : "acct-me");
        o->is_me = i == 0;
        o->in_lobby = i;
        o->hosting = i;
        std::strcpy(o->lobby_name, "Friday race");
        return 1;
    };
    fake.add_chat(fake.server_chat, "Bea", "acct-bea", "anyone up for a race?", false);
    // A wide window: the browser beside the players-online panel, the room
    // with its chat beside the seats.
    setenv("QOB_FORCE_USABLE_BOUNDS", "1400x1000", 1);
    int code = run("wait:3;press:NETPLAY;wait:2;press:Online Netplay;wait:2;shot:signin.png;"
                   "press:Sign in with Discord;wait:4;shot:browser.png;press:Join;wait:3;fake:chat;wait:2;"
                   "press:chat_input;wait:1;text:hello  ;key:return;wait:2;shot:room.png;npdump;fake:start;wait:3");
    EXPECT_EQ(code, LAUNCHER_RESULT_PLAY) << err;
    EXPECT_EQ(fake.signin, 2);
    EXPECT_EQ(fake.connect_calls, 1);
    EXPECT_EQ(fake.list_source, 2);
    EXPECT_EQ(fake.joined_id, "srv-1") << err;
    EXPECT_EQ(fake.joined_password, "");
    EXPECT_EQ(fake.joined_bind.rfind("0.0.0.0:", 0), 0u) << fake.joined_bind;
    ASSERT_EQ(fake.room_sent.size(), 1u) << err;
    EXPECT_EQ(fake.room_sent[0], "hello");
    EXPECT_EQ(settings.netplay_launch.session_id, 99u);
    EXPECT_EQ(settings.netplay_launch.slot, 1);
    EXPECT_EQ(fake.releases, 1);
    EXPECT_TRUE(has(dump_line(), "view=7 mode=2")) << dump_line();
    Picture signin = picture("signin.png"), browser = picture("browser.png"), room = picture("room.png");
    EXPECT_GT(changed(signin, browser, 0, 100, browser.width, browser.height - 100), 5000u);
    EXPECT_GT(changed(browser, room, 0, 100, room.width, room.height - 100), 5000u);
}

// An emoji above U+FFFF typed on the keyboard into the room's chat: the
// window's own text events carry it, the field keeps it as its colour
// placeholder and the line sent holds the emoji itself, not U+FFFD.
TEST_F(NetplayPages, AnEmojiTypedIntoTheChatIsSentAsTyped) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool not installed";
    fake.signin = 2;
    fake.add_lobby("srv-1", "Friday race", 1, 2, 48);
    setenv("QOB_FORCE_USABLE_BOUNDS", "1400x1000", 1);
    g_typist_window = title + " - Launcher";
    int code = run("wait:3;press:NETPLAY;wait:2;press:Online Netplay;wait:2;press:Join;wait:3;press:chat_input;wait:1;"
                   "xtype:hi ;xdone;wait:5;xtype:\xF0\x9F\x98\x80;xdone;wait:10;key:return;wait:2;shot:emoji_chat.png;quit");
    const int typed = g_typist ? g_typist->wait(10000) : -1;
    EXPECT_EQ(typed, 0) << (g_typist ? g_typist->err() : std::string());
    g_typist.reset();
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    ASSERT_EQ(fake.room_sent.size(), 1u) << err;
    EXPECT_EQ(fake.room_sent[0], "hi \xF0\x9F\x98\x80");
    EXPECT_EQ(fake.room_sent[0].find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
    EXPECT_GT(picture("emoji_chat.png").width, 800);
}

// The lobby list draws the host's country flag before a lobby's name, and
// the room draws each player's flag before the name: the same pages with the
// countries left out differ only there.
TEST_F(NetplayPages, LobbiesAndPlayersShowTheirCountryFlags) {
    fake.signin = 2;
    setenv("QOB_FORCE_USABLE_BOUNDS", "1400x1000", 1);
    const std::string script = "wait:3;press:NETPLAY;wait:2;press:Online Netplay;wait:3;shot:%s_list.png;press:Join;"
                               "wait:3;fake:pulled_in;wait:3;shot:%s_room.png;quit";
    auto shots = [&](const char *tag, const char *country) {
        // Each run starts out of any lobby, as the first did.
        fake.in_lobby = false;
        fake.members.clear();
        fake.room_chat.clear();
        lobby_process_reset();
        fake.lobbies.clear();
        fake.add_lobby("srv-1", "Friday race", 1, 2, 48);
        std::strcpy(fake.lobbies.back().country, country);
        char text[256];
        std::snprintf(text, sizeof text, script.c_str(), tag, tag);
        g_member_country = country;
        run(text);
        g_member_country = "";
    };
    shots("plain", "");
    shots("plain2", "");
    shots("flag", "de");
    Picture plain = picture("plain_list.png"), plain2 = picture("plain2_list.png"), flag = picture("flag_list.png");
    const size_t same = changed(plain, plain2, 0, 100, plain.width, plain.height - 100);
    EXPECT_GT(changed(plain, flag, 0, 100, flag.width, flag.height - 100), same + 100) << err;
    Picture room = picture("plain_room.png"), room2 = picture("plain2_room.png"), flag_room = picture("flag_room.png");
    const size_t room_same = changed(room, room2, 0, 100, room.width, room.height - 100);
    EXPECT_GT(changed(room, flag_room, 0, 100, room.width, room.height - 100), room_same + 100) << err;
}

TEST_F(NetplayPages, DialogsJoinDirectNameAndNetworkSettings) {
    fake.join_result = -3;
    int code = run("wait:3;press:NETPLAY;wait:2;press:LAN / Direct IP;wait:3;press:Join Direct;wait:2;"
                   "shot:direct.png;press:join_direct_confirm;wait:2;npdump;press:Cancel;wait:2;"
                   "press:player_name_button;wait:2;press:player_name;wait:1;key:end;text:ie;wait:1;"
                   "shot:name.png;press:player_name_save;wait:2;press:Network Settings;wait:2;"
                   "press:lobby_server_url;wait:1;key:end;text:v2;wait:1;shot:network.png;press:network_save;wait:2;"
                   "npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(fake.joined_id, "lan:127.0.0.1:7777");
    EXPECT_TRUE(has(err, "status=\"No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                         "forwarded, and the firewall allows the game port.\" host_dialog=0 name_dialog=0 direct=1"))
        << err;
    EXPECT_STREQ(settings.player_name, "Annie");
    EXPECT_EQ(fake.player_name, "Annie");
    EXPECT_EQ(fake.url, "https://lobby.invalid/v2");
    std::string saved;
    ASSERT_TRUE(launcher_read_text_file("saves/netplay/network settings", &saved, nullptr));
    EXPECT_TRUE(has(saved, "lobby_url=https://lobby.invalid/v2\n")) << saved;
    EXPECT_TRUE(has(dump_line(), "direct=0")) << dump_line();
    Picture direct = picture("direct.png"), name = picture("name.png"), network = picture("network.png");
    EXPECT_GT(changed(direct, name, 0, 0, name.width, name.height), 2000u);
    EXPECT_GT(changed(name, network, 0, 0, name.width, name.height), 2000u);
}

TEST_F(NetplayPages, TheModerationListFromTheChatAndItsDialog) {
    fake.signin = 2;
    // moderation.ini lives beside the executable: here, the test's folder.
    launcher_set_exe_dir(dir.string());
    fs::create_directory_symlink(fs::path(QV_BIN_DIR) / "assets", dir / "assets");
    int code = run("wait:3;press:NETPLAY;wait:2;press:Online Netplay;wait:3;fake:pulled_in;wait:3;shot:room_chat.png;"
                   "rclick:chat_sender_0;wait:2;shot:menu.png;press:Block Player;wait:2;shot:room_blocked.png;npdump;"
                   "open:moderation;wait:2;shot:moderation.png;press:Remove;wait:2;shot:emptied.png;press:Close;wait:2;npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    std::string ini;
    ASSERT_TRUE(launcher_read_text_file((dir / "moderation.ini").c_str(), &ini, nullptr)) << err;
    EXPECT_FALSE(has(ini, "acct-host")) << ini;  // blocked, then removed again
    EXPECT_TRUE(has(err, "listed=1 blocked=1")) << err;
    EXPECT_TRUE(has(dump_line(), "mod_dialog=0 listed=0 blocked=0")) << dump_line();
    Picture chat = picture("room_chat.png"), blocked = picture("room_blocked.png"), list = picture("moderation.png");
    // The blocked player's line leaves the chat log.
    EXPECT_GT(changed(chat, blocked, 0, 100, chat.width, chat.height - 100), 100u);
    EXPECT_GT(changed(blocked, list, 0, 0, list.width, list.height), 2000u);
}

TEST_F(NetplayPages, SignInStatesOnTheModeAndSignInPages) {
    // A saved sign-in still being checked keeps the online card closed for
    // five seconds; a player signed out elsewhere is sent to the sign-in page.
    fake.signin = 1;
    int code = run("wait:3;press:NETPLAY;wait:2;shot:checking.png;press:Online Netplay;wait:2;npdump;clock:6;wait:2;"
                   "shot:still.png;press:Online Netplay;wait:2;npdump;shot:waiting.png;fake:signed_in;wait:3;npdump;"
                   "fake:signed_out;wait:3;npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    std::vector<std::string> dumps;
    for (size_t at = err.find("[np] "); at != std::string::npos; at = err.find("[np] ", at + 1))
        dumps.push_back(err.substr(at, err.find('\n', at) - at));
    ASSERT_EQ(dumps.size(), 4u) << err;
    EXPECT_TRUE(has(dumps[0], "view=8 ")) << dumps[0];  // the card was not clickable
    EXPECT_TRUE(has(dumps[1], "view=9 ")) << dumps[1];  // after 5 s it is: on to the sign-in page
    EXPECT_TRUE(has(dumps[2], "view=3 mode=2")) << dumps[2];
    EXPECT_TRUE(has(dumps[3], "view=9 ")) << dumps[3];
    Picture checking = picture("checking.png"), still = picture("still.png"), waiting = picture("waiting.png");
    EXPECT_GT(changed(checking, still, 0, 100, still.width, still.height - 100), 500u);
    EXPECT_GT(changed(still, waiting, 0, 100, still.width, still.height - 100), 2000u);
}

TEST_F(NetplayPages, RoomSwapQuestionAndLobbySettings) {
    fake.in_lobby = true;  // pulled straight into a LAN room
    fake.add_member(0, "Remote Host", "acct-host", false, true, 30);
    fake.add_member(1, "Ann", "acct-me", true, false, -1);
    int code = run("wait:3;npdump;fake:swap;wait:2;shot:swap.png;press:Keep my seat;wait:2;shot:snoozed.png;"
                   "fake:swap;wait:2;press:Room Info;wait:2;shot:settings.png;press:Close;wait:1;npdump;"
                   "press:Leave Lobby;wait:2;npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    // Kept once by the player, then declined at once while snoozed.
    EXPECT_EQ(fake.swap_answers, (std::vector<int>{0, 0})) << err;
    EXPECT_TRUE(has(err, "[np] view=7 ")) << err;
    EXPECT_TRUE(has(dump_line(), "view=3 ")) << dump_line();
    EXPECT_FALSE(fake.in_lobby);
    Picture swap = picture("swap.png"), snoozed = picture("snoozed.png"), settings_shot = picture("settings.png");
    EXPECT_GT(changed(swap, snoozed, 0, 100, swap.width, swap.height - 100), 2000u);
    EXPECT_GT(changed(snoozed, settings_shot, 0, 100, swap.width, swap.height - 100), 2000u);
}

// The host's Lobby Settings offer "Multitap analog (hack)" for a game of
// more than two players, and pressing it sets the option that travels back
// to main; a game that fixes its pads as digital ones has no such row.
TEST_F(NetplayPages, LobbySettingsOfferMultitapAnalogOnlyWherePadsMayBeAnalog) {
    struct Case {
        int pad_type_free, default_pad_type;
        bool offered;
    } cases[] = {{1, 0, true}, {0, 2, false}};
    for (const Case &c : cases) {
        lobby_process_reset();
        fake.host = true;
        fake.in_lobby = true;
        fake.members.clear();
        fake.add_member(0, "Ann", "acct-me", true, true, -1);
        fake.add_member(1, "Guest", "acct-guest", false, false, 30);
        host.player_count = 4;
        host.pad_type_free = c.pad_type_free;
        host.default_pad_type = c.default_pad_type;
        settings.multitap_analog = 0;
        const std::string shot = c.offered ? "multitap_offered.png" : "multitap_absent.png";
        int code = run("wait:3;press:Settings;wait:4;press:Multitap analog (hack);wait:3;shot:" + shot +
                       ";press:Close;wait:1;quit");
        EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
        EXPECT_EQ(has(err, "[dbg] no control: Multitap analog (hack)"), !c.offered) << err;
        EXPECT_FALSE(has(err, "[dbg] no control: Settings")) << err;
        EXPECT_EQ(settings.multitap_analog, c.offered ? 1 : 0) << err;
        EXPECT_GT(picture(shot.c_str()).width, 0);
    }
}

// A UDP socket holding a loopback port while it lives.
struct HeldPort {
    int fd = -1;
    explicit HeldPort(int port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
};

TEST_F(NetplayPages, AHostPortThatIsTaken) {
    HeldPort held(port);
    ASSERT_GE(held.fd, 0);
    // LAN only: the dialog stays open with the port's text.
    int code = run("wait:3;press:NETPLAY;wait:2;press:LAN / Direct IP;wait:3;press:Host Lobby;wait:2;"
                   "press:Create Lobby;wait:2;shot:taken.png;npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(has(dump_line(), "host_dialog=1 ")) << dump_line();
    EXPECT_TRUE(has(dump_line(), "host_error=\"Port " + std::to_string(port) +
                                     " is already in use. Choose a different port for this LAN lobby.\"")) << dump_line();
    EXPECT_TRUE(fake.created_bind.empty());
    // Online: the next free port is taken instead and kept.
    lobby_process_reset();
    fake.signin = 2;
    int next = find_free_udp_port(port + 1, 31);
    ASSERT_GT(next, port);
    code = run("wait:3;press:NETPLAY;wait:2;press:Online Netplay;wait:3;press:Host Lobby;wait:2;"
               "press:Create Lobby;wait:3;npdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(fake.created_lan, 0) << err;
    EXPECT_EQ(fake.created_bind, "127.0.0.1:" + std::to_string(next));
    EXPECT_TRUE(has(dump_line(), "view=7 ")) << dump_line();
    EXPECT_TRUE(has(dump_line(), "host_port=" + std::to_string(next))) << dump_line();
    Picture taken = picture("taken.png");
    EXPECT_GT(taken.width, 600);
}


// The lobby's mod plan as a guest sees it, and the host's feature list.
int g_download_one = -1, g_download_all = 0, g_mods_changed = 0;

TEST_F(NetplayPages, LobbyModsForTheGuestAndTheHost) {
    FakeModService mods;
    FakeModFeature &remix = mods.add("demo.level-remix", "remix", "Level remix", "", false);
    // An input-binding option, shown once the feature is on.
    ModOptionInfo bind{};
    std::strcpy(bind.id, "hotkey");
    std::strcpy(bind.label, "Map key");
    std::strcpy(bind.value, "key:4");
    std::strcpy(bind.default_value, "key:4");
    bind.type = 4;
    remix.options.push_back(bind);
    host.mod_service = &mods.table;
    g_download_one = -1;
    g_download_all = g_mods_changed = 0;
    fake.in_lobby = true;
    fake.add_member(0, "Remote Host", "acct-host", false, true, 30);
    fake.add_member(1, "Ann", "acct-me", true, false, -1);
    fake.mods_active = 1;
    fake.table.lobby_mod_count = [](void *) { return 2; };
    fake.table.lobby_mod_info = [](void *, int i, LobbyModInfo *o) {
        std::strcpy(o->package_id, i ? "demo.gem-hunt" : "demo.level-remix");
        std::strcpy(o->name, i ? "Gem Hunt" : "Level Remix");
        std::strcpy(o->version, "1.0.0");
        o->installed = i == 0;
        if (i == 0) std::strcpy(o->host_runs, "remix\ncolour");
        return 1;
    };
    fake.table.mod_download_one = [](void *, int i) { return g_download_one = i, 0; };
    fake.table.mod_download_all = [](void *) { return ++g_download_all, 0; };
    fake.table.lobby_mods_changed = [](void *) { ++g_mods_changed; };
    int code = run("wait:3;press:View Mods;wait:3;shot:guest_mods.png;press:get demo.gem-hunt;wait:2;press:Download;wait:2;"
                   "press:lobby_mods_close;wait:2;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(g_download_one, 1) << "the missing entry's arrow";
    EXPECT_EQ(g_download_all, 1);
    EXPECT_EQ(g_mods_changed, 0);

    // The host picks the lobby's features: the switch reaches the mod
    // service and the netplay service hears of the change.
    fake.members.clear();
    fake.add_member(0, "Ann", "acct-me", true, true, -1);
    fake.host = true;
    code = run("wait:3;press:Mods;wait:3;press:lobby feature demo.level-remix/remix;wait:3;shot:host_mods.png;"
               "press:option hotkey slot 2;wait:2;shot:binding.png;key:k;wait:3;press:lobby_mods_close;wait:2;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(mods.features[0].enabled) << err;
    EXPECT_EQ(g_mods_changed, 1);
    // The second slot of the binding option captured K (scancode 14).
    EXPECT_NE(std::find(mods.calls.begin(), mods.calls.end(), "option demo.level-remix/remix hotkey=key:4,key:14"),
              mods.calls.end())
        << err;
    Picture guest = picture("guest_mods.png"), host_view = picture("host_mods.png"), armed = picture("binding.png");
    EXPECT_GT(changed(host_view, armed, 0, 100, guest.width, guest.height - 100), 100u) << "the slot shows Press...";
    EXPECT_GT(changed(guest, host_view, 0, 100, guest.width, guest.height - 100), 2000u);
    host.mod_service = nullptr;
}

}  // namespace
