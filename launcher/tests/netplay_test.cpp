// The netplay pages' rules without drawing, against the in-memory service:
// the error texts, connecting, joining and hosting, taking a session,
// following the lobby, the room's seats and the host's match start, the
// network settings file, the UDP port probes and local addresses, the
// moderation list and the launch hand-off. With no service (this build)
// every rule is inert.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher/lobby.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/netplay_files.h"
#include "launcher/netplay_handoff.h"
#include "launcher/status.h"
#include "launcher/tests/fake_netplay.h"
#include "launcher/text_file.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the platform's disc check and goes by the path alone: a path holding "bad" gets
// verdict 3 and tracks_ok 0, another path gets verdict 1 and tracks_ok 1. It returns 1 in both
// cases, so a refused disc is told by its verdict and not by the return value.
int netplay_disc_check(const char *path, LauncherDiscVerdict *out) {
    std::string p = path;
    std::strcpy(out->serial, "SCUS-94900");
    out->header_ok = 1;
    out->verdict = p.find("bad") != std::string::npos ? 3 : 1;
    out->track_count = 2;
    out->tracks_ok = out->verdict == 1;
    std::strcpy(out->toc_digest, "abcd");
    return 1;
}

// Reads the file byte for byte, so line ends and NULs survive for exact comparisons. A file that
// cannot be opened gives an empty string, the same as an empty file, so a missing status file
// shows up as a failed text comparison.
std::string read_netplay_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The time the lobby code sees through fake_clock. Tests add to it instead of sleeping, and SetUp
// puts it back to 100 because it outlives a single test.
double fake_now = 100.0;
double fake_clock() { return fake_now; }

// A UDP socket holding a loopback port (on 127.0.0.1, or another address
// of the loopback range) for the length of a test.
struct HeldPort {
    // Stays -1 when the port could not be taken. A test has to check it before relying on the port
    // being busy, since the constructor reports nothing else.
    int fd = -1;
    // The address comes in host byte order, as INADDR_LOOPBACK is defined, and is converted below.
    // No reuse option is set on the socket, so a later plain bind to the same address and port
    // fails while this object lives.
    explicit HeldPort(int port, uint32_t address = INADDR_LOOPBACK) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(address);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
};

// Gives each test its own folder, a fresh service double and cleared process-wide lobby and
// moderation state. A test first changes host, settings or fake, then calls init() to build the
// model from them, and then calls the rules on the model. What it sets in fake stays across a
// second init() in the same test, which therefore acts as a later run of the launcher against the
// same service.
struct NetplayTest : ::testing::Test {
    fs::path dir, old_cwd;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    // The host description handed to launcher_model_init by pointer. A change to it is made before
    // the init() that should see it.
    LauncherHostConfig host{};
    // The stored settings going into the model. Tests look for results in model->settings; only
    // the hand-off tests, which use no model, read their result back from here.
    LauncherSettings settings{};
    FakeNetplay fake;
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/qv_netplay_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        old_cwd = fs::current_path();
        // The network settings file is opened by a path relative to the working directory, and the
        // moderation list falls back to "." for an empty folder. Moving into the temporary folder
        // keeps both out of the real working directory.
        fs::current_path(dir);
        launcher_set_exe_dir(dir.string());
        // The lobby and moderation modules keep state outside the model, so a new model alone
        // would still see the swap snooze or the list left by the test before.
        lobby_process_reset();
        moderation_reset();
        fake_now = 100.0;
        lobby_set_clock(fake_clock);
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.disc_check_fn = netplay_disc_check;
        host.netplay_enabled = 1;
        host.netplay_service = &fake.table;
        // The hand-off tests set this variable for the whole process. Left over, or inherited from
        // the shell, it would make HandoffWithoutTheVariableDoesNothing take the hand-off path.
        unsetenv("KAVREL_NETPLAY_LAUNCH");
    }
    void TearDown() override {
        // Takes fake_clock back out, so that code running after this test does not read a clock
        // that stands still.
        lobby_set_clock(nullptr);
        lobby_process_reset();
        moderation_reset();
        launcher_set_exe_dir("");
        // The working directory is the folder about to be deleted, so the process moves out of it
        // first. Otherwise the next current_path() would ask for a directory that no longer
        // exists.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        unsetenv("KAVREL_NETPLAY_LAUNCH");
    }
    // Writes a dummy dump and returns its full path. The contents do not matter to
    // netplay_disc_check, which looks only at the path. The temporary stream closes at the end of
    // the statement, so the bytes are on disk before the path is used.
    std::string disc(const char *name = "game.cue") {
        fs::path p = dir / name;
        std::ofstream(p) << std::string(4096, 'x');
        return p.string();
    }
    // Builds the model again in place from host and settings, so page state such as lobby_status
    // or host_port goes back to its defaults. The default name passes the disc check, "bad.cue"
    // fails it, and nullptr starts with no disc at all.
    void init(const char *disc_name = "game.cue") {
        std::string d = disc_name ? disc(disc_name) : std::string();
        launcher_model_init(model.get(), &settings, &host, disc_name ? d.c_str() : nullptr);
    }
    LobbyState &L() { return model->lobby; }
};

TEST_F(NetplayTest, WithoutAServiceEveryRuleIsInert) {
    host.netplay_service = nullptr;
    init();
    EXPECT_FALSE(model->netplay_available);
    EXPECT_EQ(lobby_service(model.get()), nullptr);
    // An error is left waiting on purpose. The status must stay empty below, which shows that the
    // error text rule does not reach the double once the host no longer names it.
    fake.last_error = "need_players";
    ui_lobby_error_text(model.get());
    lobby_connect(model.get());
    netplay_host_action(model.get());
    player_name_dialog_show(model.get());
    lobby_follow(model.get());
    EXPECT_EQ(model->lobby.lobby_status[0], 0);
    EXPECT_FALSE(L().host_dialog_open || L().player_name_dialog_open || L().lobby_connect_requested);
    EXPECT_EQ(fake.connect_calls, 0);
    // The flag alone is not enough either, nor the table alone.
    host.netplay_service = &fake.table;
    // Availability needs both halves, the enabled flag and the table. The first part of this test
    // had the flag without the table, this one has the table without the flag.
    host.netplay_enabled = 0;
    init();
    EXPECT_FALSE(model->netplay_available);
    EXPECT_EQ(model->netplay_service, nullptr);
}

TEST_F(NetplayTest, ModelDefaultsTakeTheServicesNameUrlAndPlayerLimit) {
    // Set before init(), because the hosting page's player limit is read from the service while
    // the model is built.
    fake.max_players = 4;
    init();
    EXPECT_STREQ(model->settings.player_name, "Tester");
    EXPECT_STREQ(L().player_name_edit, "Tester");
    EXPECT_STREQ(L().host_lobby_name, "Tester's Lobby");
    EXPECT_STREQ(L().lobby_server_url, "https://lobby.invalid/");
    EXPECT_EQ(L().host_max_players, 4);
    EXPECT_EQ(L().lobby_selected, -1);
    EXPECT_STREQ(L().host_port, "7777");
    EXPECT_STREQ(L().host_advertised_ip, "Detecting...");
    EXPECT_STREQ(L().direct_host, "127.0.0.1");
    EXPECT_EQ(L().input_delay, 6);
    EXPECT_EQ(L().input_prediction, 10);
    EXPECT_TRUE(L().rollback);
    // A saved name wins over the service's default.
    std::strcpy(settings.player_name, "Saved");
    init();
    EXPECT_STREQ(model->settings.player_name, "Saved");
}

// The host's display choices reach the netplay pages only while netplay
// is available, cut to 16; a stored choice inside them is kept, one outside
// them is the first.
TEST_F(NetplayTest, DisplayChoicesComeFromTheHostWhileNetplayIsAvailable) {
    const char *names[20];
    // Odd positions are "Wide", so entry 15, the last one kept after the cut to 16, must read
    // "Wide" below.
    for (int i = 0; i < 20; i++) names[i] = i % 2 ? "Wide" : "Standard";
    host.netplay_choice_names = names;
    host.netplay_choice_count = 20;
    settings.netplay_choice = 5;
    init();
    EXPECT_EQ(L().netplay_choice_count, 16);
    EXPECT_STREQ(L().netplay_choice_names[15], "Wide");
    EXPECT_EQ(model->settings.netplay_choice, 5) << "a stored choice inside the list is kept";
    // 16 is a valid index into the host's 20 names but the first one past the 16 that are kept.
    // The stored choice is thus checked against the cut list, not against the host's count.
    settings.netplay_choice = 16;
    init();
    EXPECT_EQ(model->settings.netplay_choice, 0);
    host.netplay_enabled = 0;
    // 1 would be valid in the list used above, so the 0 expected below comes from netplay being
    // off and not from the range check.
    settings.netplay_choice = 1;
    init();
    EXPECT_EQ(L().netplay_choice_count, 0) << "no netplay: no choices";
    EXPECT_EQ(model->settings.netplay_choice, 0);
}

// Row 0 holds the entering flag and row 1 the view, one column per call. The notice callback has
// no user pointer, which is why the record is global.
int notices[2][4];
int notice_count;
void record_notice(int entering, int view) {
    // The comma operator makes both stores one statement, so both are covered by the bound check.
    // Calls after the fourth are counted but not stored, which keeps notice_count exact without
    // writing past the arrays.
    if (notice_count < 4) notices[0][notice_count] = entering, notices[1][notice_count] = view;
    notice_count++;
}

TEST_F(NetplayTest, ReturningFromAMatchOpensTheBrowserWithTheServicesSettings) {
    // The counter is global and is not touched by SetUp, so the test clears it itself.
    notice_count = 0;
    host.view_notice_fn = record_notice;
    host.returned_from_match = 1;
    fake.rollback = 0;
    fake.delay = 1;  // below 2: the default 6
    init();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_TRUE(L().lobby_connect_requested);
    EXPECT_FALSE(L().rollback);
    EXPECT_EQ(L().input_delay, 6);
    ASSERT_EQ(notice_count, 1);
    EXPECT_EQ(notices[0][0], 1);
    EXPECT_EQ(notices[1][0], LAUNCHER_VIEW_NETPLAY);
    EXPECT_FALSE(L().lobby_is_lan) << "not in a lobby: no address to return to";
    // 9 is not below the smallest accepted delay of 2, so this time the service's value replaces
    // the default.
    fake.delay = 9;
    // The match address counts only while the service still reports a lobby. The first run above
    // had no lobby and left lobby_is_lan false.
    fake.in_lobby = true;
    host.match_lobby_address = "192.168.1.20:6420";
    init();
    EXPECT_EQ(L().input_delay, 9);
    EXPECT_TRUE(L().lobby_is_lan);
    EXPECT_STREQ(L().lobby_lan_address, "192.168.1.20:6420");
    lobby_follow(model.get());  // still in the lobby: the room comes back
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    EXPECT_EQ(notice_count, 2);  // a second run of the launcher tells the host again
    host.match_lobby_address = "";
    init();
    EXPECT_FALSE(L().lobby_is_lan) << "an empty address names no LAN lobby";
    EXPECT_STREQ(L().lobby_lan_address, "");
    host.match_lobby_address = nullptr;
    // Without a service the flag does nothing.
    host.netplay_service = nullptr;
    init();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_DASHBOARD);
    // Three of the four init() calls opened the browser and told the host once each. The last had
    // no service and added none, and lobby_follow moving on to the room did not add one either.
    EXPECT_EQ(notice_count, 3);
}

TEST_F(NetplayTest, ErrorCodesBecomeTheirTextsAndAreClearedOnce) {
    init();
    struct Case {
        const char *code, *status;
    } cases[] = {
        {"need_players", "Need two players before starting."},
        {"not_host", "Only the host can start the match."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"host_relay_spectators",
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"relay_unavailable", "Couldn't start through the host. A guest can't reach your port, or no public endpoint "
                              "was found. Check port forwarding/UPnP and remove any spectators."},
        {"cooldown", "Matchmaking: Cooldown For Declining"},
        {"something_new", "Lobby error: something_new"},
    };
    // Each code goes through twice. The first call turns it into a status and clears it at the
    // service; the second finds nothing and must not clear again, or it could drop an error that
    // arrived in between.
    for (const Case &c : cases) {
        int clears = fake.error_clears;
        fake.last_error = c.code;
        ui_lobby_error_text(model.get());
        // A code with no text of its own falls through to "Lobby error: " followed by the code, so
        // "something_new" still reaches the player.
        EXPECT_STREQ(L().lobby_status, c.status) << c.code;
        EXPECT_EQ(fake.error_clears, clears + 1) << c.code;
        ui_lobby_error_text(model.get());  // nothing left to show
        EXPECT_EQ(fake.error_clears, clears + 1) << c.code;
    }
    // The relay flag picks the other refusal.
    fake.table.relay_through_host = [](void *) { return 1; };
    // The same code as in the table above, now with relay_through_host answering 1. The text then
    // speaks of seats not yet connected instead of port forwarding.
    fake.last_error = "relay_unavailable";
    ui_lobby_error_text(model.get());
    EXPECT_STREQ(L().lobby_status, "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                   "each seat to show connected and remove any spectators.");
    // A rejected name clears the saved one and reopens the dialog.
    L().lobby_status[0] = 0;
    fake.last_error = "name_rejected";
    ui_lobby_error_text(model.get());
    // The saved name has to go as well as the dialog opening, since keeping it would offer the
    // refused name again at the next connect. The message goes into the dialog's own error line,
    // and lobby_status stays empty.
    EXPECT_STREQ(model->settings.player_name, "");
    EXPECT_TRUE(L().player_name_dialog_open && L().player_name_prompted);
    EXPECT_STREQ(L().player_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(L().lobby_status, "");
    fake.last_error = "lobby_name_rejected";
    ui_lobby_error_text(model.get());
    EXPECT_TRUE(L().host_dialog_open);
    EXPECT_STREQ(L().lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
}

TEST_F(NetplayTest, ConnectingAndRefreshing) {
    init();
    // The selection is a row index into the list. A refresh replaces the list, so it has to go
    // back to -1 or it could point at a different lobby.
    L().lobby_selected = 3;
    lobby_refresh(model.get());
    EXPECT_EQ(fake.connect_calls, 1);
    EXPECT_EQ(fake.player_name, "Tester");
    EXPECT_TRUE(L().lobby_connect_requested);
    EXPECT_STREQ(L().lobby_status, "Connecting to lobby server\xE2\x80\xA6");
    EXPECT_EQ(L().lobby_selected, -1);
    // Connected: no second connect, no status.
    L().lobby_status[0] = 0;
    lobby_connect(model.get());
    EXPECT_EQ(fake.connect_calls, 1);
    EXPECT_STREQ(L().lobby_status, "");
    // LAN mode lists LAN lobbies without the server.
    fake.connected = false;
    // Mode 1 is the LAN page. A refresh there switches the list source to 1 and clears the old
    // status without trying the server, even though the connection is down.
    L().netplay_mode = 1;
    std::strcpy(L().lobby_status, "old");
    lobby_refresh(model.get());
    EXPECT_EQ(fake.connect_calls, 1);
    EXPECT_EQ(fake.list_source, 1);
    EXPECT_STREQ(L().lobby_status, "");
}

TEST_F(NetplayTest, JoiningAListedLobby) {
    init();
    // The first lobby is a plain server entry. The second carries the "lan:" prefix, a capacity of
    // 0 and a latency of -1, both meaning unknown. The third is locked. The rules below address
    // them as rows 0, 1 and 2.
    fake.add_lobby("srv-1", "Open room", 1, 2, 30);
    fake.add_lobby("lan:127.0.0.1:7790", "LAN room", 1, 0, -1);
    fake.add_lobby("srv-2", "Locked room", 1, 2, 12, true);
    // Nothing is selected after init(), where lobby_selected is -1. That has its own text, apart
    // from row 9 below, which is past the three listed lobbies.
    lobby_join_selected(model.get());
    EXPECT_STREQ(L().lobby_status, "Select a lobby from the server list.");
    L().lobby_selected = 9;
    lobby_join_selected(model.get());
    EXPECT_STREQ(L().lobby_status, "Selected lobby is no longer available.");
    // A locked lobby asks for its password instead of joining.
    L().lobby_selected = 2;
    // A password typed for an earlier lobby must not be offered for this one, so opening the
    // dialog has to empty the field.
    std::strcpy(L().join_password, "stale");
    lobby_join_selected(model.get());
    EXPECT_TRUE(L().password_dialog_open);
    EXPECT_STREQ(L().join_password, "");
    EXPECT_TRUE(fake.joined_id.empty());
    // An open one joins with an empty password on a free port near 7778.
    L().lobby_selected = 1;
    lobby_join_selected(model.get());
    EXPECT_EQ(fake.joined_id, "lan:127.0.0.1:7790");
    EXPECT_EQ(fake.joined_password, "");
    EXPECT_EQ(fake.joined_bind.rfind("0.0.0.0:77", 0), 0u) << fake.joined_bind;
    EXPECT_TRUE(L().lobby_is_lan);
    EXPECT_STREQ(L().lobby_lan_address, "127.0.0.1:7790");
    EXPECT_EQ(L().lobby_capacity, 2);  // unknown capacity: the game's player count
    // The room comes forward; leaving returns to the browser.
    launcher_set_view(model.get(), LAUNCHER_VIEW_NETPLAY);
    lobby_follow(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    // The service says the lobby is gone, as after a leave or a kick. lobby_follow then does the
    // whole return: the view goes back to the browser and the LAN mark is dropped.
    fake.in_lobby = false;
    lobby_follow(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_FALSE(L().lobby_is_lan);
    // Refusals.
    fake.join_result = -3;
    lobby_join_selected(model.get());
    EXPECT_STREQ(L().lobby_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    fake.join_result = -1;
    lobby_join_selected(model.get());
    EXPECT_STREQ(L().lobby_status, "Could not join lobby.");
}

TEST_F(NetplayTest, ATableWithoutInLobbyKeepsTheRoomWhileTheLobbyIsLan) {
    // in_lobby is an optional entry of the table. Without it lobby_is_lan is the only sign of a
    // lobby, so the room must stay open on repeated calls and close once that flag is cleared.
    fake.table.in_lobby = nullptr;
    init();
    L().lobby_is_lan = true;
    lobby_follow(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    lobby_follow(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    L().lobby_is_lan = false;
    lobby_follow(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
}

TEST_F(NetplayTest, HostingNeedsTheNetplayDiscAndAName) {
    // The disc is checked before the name and before any dialog. With verdict 3 the action stops
    // at the status text.
    init("bad.cue");
    netplay_host_action(model.get());
    EXPECT_STREQ(L().lobby_status, "Mount the supported .cue dump before hosting.");
    EXPECT_FALSE(L().host_dialog_open);
    init();
    // With a good disc but no name the name dialog comes first and the host dialog stays closed,
    // so a lobby cannot be set up under an empty name.
    model->settings.player_name[0] = 0;
    netplay_host_action(model.get());
    EXPECT_TRUE(L().player_name_dialog_open);
    EXPECT_FALSE(L().host_dialog_open);
    std::strcpy(model->settings.player_name, "Ann");
    // An empty lobby name is filled in when the dialog opens, here from the player name "Ann" to
    // "Ann's Lobby". It is emptied again further down so that the signed-in name can be seen
    // taking its place.
    L().host_lobby_name[0] = 0;
    L().netplay_mode = 1;
    netplay_host_action(model.get());
    EXPECT_TRUE(L().host_dialog_open);
    EXPECT_TRUE(L().host_lan_only);
    EXPECT_EQ(fake.connect_calls, 0);  // LAN hosting needs no server
    EXPECT_STREQ(L().host_lobby_name, "Ann's Lobby");
    EXPECT_EQ(L().local_address_count, 1);
    EXPECT_STREQ(L().host_advertised_ip, "127.0.0.1");
    // Signed in, the display name names the lobby.
    fake.signin = 2;
    L().host_lobby_name[0] = 0;
    // Mode 2 goes through the server, so opening the host dialog also connects, unlike the LAN
    // case above where connect_calls stayed 0.
    L().netplay_mode = 2;
    netplay_host_action(model.get());
    EXPECT_STREQ(L().host_lobby_name, "Signed Tester's Lobby");
    EXPECT_EQ(fake.connect_calls, 1);
    EXPECT_STREQ(netplay_shown_name(model.get()), "Signed Tester");
}

TEST_F(NetplayTest, AutomatchJoinsAndLeavesTheDefaultQueue) {
    init();
    // With a single queue there is nothing to choose: the first press joins it and the next one
    // leaves it.
    netplay_automatch_action(model.get());
    EXPECT_EQ(fake.queue_joins, 1);
    netplay_automatch_action(model.get());
    EXPECT_EQ(fake.queue_leaves, 1);
    // A non-zero result is a refusal. The player is then not in a queue, so the next press is
    // another attempt to join and not a leave.
    fake.table.queue_join = [](void *, const AutomatchQueue *) { return 1; };
    netplay_automatch_action(model.get());
    EXPECT_STREQ(L().lobby_status, "Could not join the automatch queue.");
    // With more than one queue the button opens a dialog to pick from instead of joining at once.
    fake.table.queue_count = [](void *) { return 3; };
    netplay_automatch_action(model.get());
    EXPECT_TRUE(L().automatch_dialog_open);
}

TEST_F(NetplayTest, AWaitingSessionIsTakenOnlyWithAVerifiedDisc) {
    // The lobby was entered without a usable disc, which is only found out when the match is about
    // to start.
    init("bad.cue");
    fake.session_ready = true;
    fake.session.active = 1;
    fake.session.session_id = 9;
    testing::internal::CaptureStderr();
    lobby_take_session(model.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("netplay: launch refused: no verified Disc selected\n"), std::string::npos) << err;
    EXPECT_STREQ(L().lobby_status, "Cannot start: select your Disc first.");
    // The refused session is released, so it does not stay waiting to be taken on a later call.
    // Compare ASessionWaitsWhileTheModsCannotBeSetForIt, where the session is kept for another
    // try.
    EXPECT_EQ(fake.releases, 1);
    EXPECT_EQ(model->result_code, 0);
    EXPECT_EQ(model->settings.netplay_launch.active, 0);
    init();
    fake.session_ready = true;
    lobby_take_session(model.get());
    EXPECT_EQ(model->result_code, 1);
    // result_code 1 ends the launcher with a launch, and the session has to be in the settings by
    // then because that is where the game receives it.
    EXPECT_EQ(model->settings.netplay_launch.session_id, 9u);
    EXPECT_EQ(fake.releases, 2);
    // An inactive record is no session.
    init();
    fake.session_ready = true;
    // The service says a session is ready but the record is marked inactive. The record's own flag
    // decides, so no launch follows.
    fake.session.active = 0;
    lobby_take_session(model.get());
    EXPECT_EQ(model->result_code, 0);
}

TEST_F(NetplayTest, InputDelayAndPrediction) {
    // The pairs sit on both sides of the steps: with rollback, 49 gives 4 and 50 gives 5, 199
    // gives 9 and 200 gives 10, where it stops rising. Without rollback the delay starts at the
    // same 4 but goes up to 20, since no prediction hides the latency.
    struct {
        int latency;
        bool rollback;
        int delay;
    } delays[] = {{0, true, 4},    {49, true, 4},  {50, true, 5},  {79, true, 5},   {80, true, 7},  {120, true, 8},
                  {199, true, 9},  {200, true, 10}, {900, true, 10}, {0, false, 4},  {1, false, 4}, {100, false, 7},
                  {560, false, 20}, {2000, false, 20}};
    // A failure prints the latency and the rollback flag run together, so "1201" means latency 120
    // with rollback on.
    for (auto c : delays) EXPECT_EQ(lobby_auto_delay(c.latency, c.rollback), c.delay) << c.latency << c.rollback;
    // The listed values fit the delay plus 4, held between 6 and 16: 3 gives 7 and 12 gives 16,
    // while 0 is raised to 6 and 14 is cut to 16.
    struct {
        int delay, prediction;
    } predictions[] = {{0, 6}, {1, 6}, {2, 6}, {3, 7}, {12, 16}, {14, 16}};
    for (auto c : predictions) EXPECT_EQ(lobby_auto_prediction(c.delay), c.prediction) << c.delay;
}

TEST_F(NetplayTest, TheHostStartsTheMatchWithTheDelayOfTheSlowestPeer) {
    init();
    fake.in_lobby = fake.host = true;
    fake.add_member(0, "Me", "acct-me", true, true, 500);  // the local player's own latency is ignored
    // This is the slowest peer that counts: 130 with rollback gives a delay of 8, and 8 gives a
    // prediction of 12. Near's -1 means no measurement yet and must not be used as a number.
    fake.add_member(1, "Far", "acct-far", false, false, 130);
    fake.add_member(2, "Near", "acct-near", false, false, -1);
    lobby_start_match(model.get());
    EXPECT_EQ(fake.delay, 8);
    EXPECT_EQ(fake.prediction, 12);
    // No mods are active here, so the match is marked vanilla. With mods_active at 2 further down
    // the mark is 0.
    EXPECT_EQ(fake.vanilla, 1);
    EXPECT_EQ(fake.rollback, 1);
    EXPECT_EQ(model->result_code, 1);  // the session was waiting at once
    EXPECT_EQ(model->settings.netplay_launch.session_id, 77u);
    // Manual values stay; delay-sync leaves the prediction alone.
    init();
    fake.session_ready = false;
    // Accepts the start but leaves no session waiting, so the page shows "Starting match" and
    // result_code is not set yet. The lambda captures nothing, which is what lets it convert to
    // the table's plain function pointer.
    fake.table.match_start = [](void *, const LauncherSettings *) { return 0; };
    L().manual_delay = true;
    L().input_delay = 3;
    L().rollback = false;
    // A value the rule would not produce, since its largest prediction is 16. Finding 99
    // afterwards proves that delay-sync did not write the prediction.
    fake.prediction = 99;
    fake.mods_active = 2;
    lobby_start_match(model.get());
    EXPECT_EQ(fake.delay, 8);
    EXPECT_EQ(fake.prediction, 99);
    EXPECT_EQ(fake.vanilla, 0);
    EXPECT_EQ(fake.rollback, 0);
    EXPECT_STREQ(L().lobby_status, "Starting match\xE2\x80\xA6");
    // A table without match_start gives the same text as a start that was refused, so the button
    // is never silent.
    fake.table.match_start = nullptr;
    lobby_start_match(model.get());
    EXPECT_STREQ(L().lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST_F(NetplayTest, SeatDropsMoveRequestOrSwap) {
    init();
    fake.in_lobby = true;
    fake.seats = 4;
    // The arguments are the seat, name, account id, whether it is the local player, whether it is
    // the host, and the latency. Seats count from 0 here, while the texts shown to players count
    // from P1.
    fake.add_member(0, "Host", "acct-host", false, true, 10);
    fake.add_member(1, "Me", "acct-me", true, false, -1);
    fake.add_member(2, "Other", "acct-o", false, false, 20);
    RoomView v;
    // The room view is a snapshot. Drops are worked out from it, so it has to be built again after
    // members, the host role or seats change, as is done further down.
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.player_seats, 4);
    EXPECT_EQ(v.occupied_count, 3);
    EXPECT_FALSE(v.is_host);
    // A guest dropping themselves onto an occupied seat asks for a swap,
    // onto an empty one for the seat; other players' rows do nothing.
    lobby_seat_drop(model.get(), &v, 1, false, 2);
    EXPECT_EQ(fake.swap_requests, std::vector<int>{2});
    lobby_seat_drop(model.get(), &v, 1, false, 3);
    EXPECT_EQ(fake.seat_requests, std::vector<int>{3});
    lobby_seat_drop(model.get(), &v, 2, false, 3);
    EXPECT_EQ(fake.seat_requests.size(), 1u);
    EXPECT_TRUE(fake.moves.empty());
    // Whether a row can be dragged follows the same rule as the drop: a guest may pick up only
    // their own row, here seat 1.
    EXPECT_FALSE(lobby_row_draggable(model.get(), &v, false, 2));
    EXPECT_TRUE(lobby_row_draggable(model.get(), &v, false, 1));
    fake.seat_request_result = 1;
    lobby_seat_drop(model.get(), &v, 1, false, 3);
    EXPECT_STREQ(L().lobby_status, "Could not move to P4 (seat refused by the host).");
    fake.swap_request_result = 1;
    lobby_seat_drop(model.get(), &v, 1, false, 2);
    EXPECT_STREQ(L().lobby_status, "Could not ask Other to swap seats.");
    // Without a swap call an occupied seat cannot be asked for, so the drop ends in a text and no
    // request. Seat 0 is named P1 there.
    fake.table.swap_request = nullptr;
    lobby_seat_drop(model.get(), &v, 1, false, 0);
    EXPECT_STREQ(L().lobby_status, "P1 is taken.");
    // The host moves anybody through the service, occupied seat or not.
    fake.host = true;
    // The local player becomes member 0, who already has the host mark. The view is rebuilt after
    // this because lobby_seat_drop takes who is who from it.
    fake.members[0].is_me = 1;
    fake.members[1].is_me = 0;
    lobby_room_view(model.get(), &v);
    lobby_seat_drop(model.get(), &v, 2, false, 1);
    ASSERT_EQ(fake.moves.size(), 1u);
    // One call moves Other from seat 2 to seat 1, and the service trades the two occupants. The
    // rebuilt view below shows "Me" in seat 2.
    EXPECT_EQ(fake.moves[0], std::make_pair(2, 1));
    lobby_room_view(model.get(), &v);
    EXPECT_STREQ(v.players[1].name, "Other");
    EXPECT_STREQ(v.players[2].name, "Me");
    fake.move_result = 1;
    lobby_seat_drop(model.get(), &v, 1, false, 3);
    EXPECT_STREQ(L().lobby_status, "Could not move Other to P4.");
    lobby_seat_drop(model.get(), &v, 1, false, 1);  // onto itself: nothing
    // The refused move from seat 1 to seat 3 was recorded by the double as well, making two. The
    // drop onto the same seat never reached the service.
    EXPECT_EQ(fake.moves.size(), 2u);
}

TEST_F(NetplayTest, TheHostCannotSpectateUnlessTheRoomAllowsIt) {
    init();
    fake.in_lobby = fake.host = true;
    fake.table.spectators_on = [](void *) { return 1; };
    // The service may offer more spectator seats than the page has rows for; the view limits 9 to
    // 4.
    fake.table.spectator_seat_count = [](void *) { return 9; };  // at most 4 shown
    fake.table.spectator_seat_base = [](void *, int) { return 8; };
    // Without member_move the host cannot place members directly, so the host's own move has to go
    // through a seat request, which is what the last expectation looks at.
    fake.table.member_move = nullptr;
    fake.add_member(0, "Me", "acct-me", true, true, -1);
    fake.add_member(1, "Guest", "acct-g", false, false, 30);
    RoomView v;
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.spectator_seats, 4);
    lobby_seat_drop(model.get(), &v, 0, true, 0);
    EXPECT_STREQ(L().lobby_status, "This room cannot run the match with the host in the spectator table.");
    EXPECT_TRUE(fake.seat_requests.empty());
    fake.table.host_may_spectate = [](void *) { return 1; };
    lobby_seat_drop(model.get(), &v, 0, true, 0);
    // A spectator seat is asked for by its number in the whole room: the base of 8 plus row 0
    // gives 8.
    EXPECT_EQ(fake.seat_requests, std::vector<int>{8});
}

TEST_F(NetplayTest, RoomReadinessAndThePlayButtonsReasons) {
    init();
    fake.in_lobby = fake.host = true;
    fake.add_member(0, "Me", "acct-me", true, true, -1);
    RoomView v;
    lobby_room_view(model.get(), &v);
    EXPECT_STREQ(lobby_play_block_text(&v), "Waiting for another player to join");
    // add_member returns a reference to the stored member, so changing ready here changes what the
    // next room view reads.
    LobbyMember &g = fake.add_member(1, "Slow", "acct-s", false, false, 40);
    g.ready = 0;
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.not_ready_count, 1);
    EXPECT_STREQ(v.not_ready_names, "Slow");
    EXPECT_STREQ(lobby_play_block_text(&v),
                 "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    fake.members[1].ready = 1;
    fake.members[1].mods_reported = 1;
    fake.members[1].missing_files = 1;
    // The list holds "package/feature" items separated by semicolons. The empty item and the
    // repeated rom_a are skipped and the package part is left out, which gives "rom_a, rom_b"
    // after the player's name.
    std::strcpy(fake.members[1].needed_files, "pack.one/rom_a;;pack.one/rom_a;pack.two/rom_b");
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.needs_files_count, 1);
    EXPECT_STREQ(v.needs_files_text, "Slow (rom_a, rom_b)");
    fake.members[1].missing_files = 0;
    lobby_room_view(model.get(), &v);
    // A null text means that nothing blocks the Play button. Callers must test for it before
    // showing the text.
    EXPECT_EQ(lobby_play_block_text(&v), nullptr);
    // Everyone in the room is still ready, but this machine's own disc no longer passes, and that
    // alone blocks the button.
    init("bad.cue");
    lobby_room_view(model.get(), &v);
    EXPECT_STREQ(lobby_play_block_text(&v), "Select your copy of the game first");
}

// A mod service whose game needs one file per feature of "pack.one": "rom_a"
// names the "Other game ROM", selected on this machine when `selected`.
struct FakeLobbyMods {
    // The function table given to the host. Each entry gets table.user as its first argument, and
    // that is how the lambdas below reach this object.
    ModServiceTable table{};
    bool selected = false, prepare_ok = true;
    // The disc path last passed to netplay_check. It stays empty if the check was not called.
    std::string prepared;
    FakeLobbyMods() {
        // The table now points at this very object, so it must stay where it was built and outlive
        // the model that uses it. A copy would still answer with the original's fields.
        table.user = this;
        table.resource_count = [](void *, const char *package, const char *) {
            return std::strcmp(package, "pack.one") == 0 ? 2 : 0;
        };
        table.resource_info = [](void *u, const char *, const char *feature, int i, ModResourceInfo *out) {
            // Each feature of "pack.one" has two files: file 0 is required and file 1 optional.
            // Only the required one may appear in the lists of needed files.
            std::snprintf(out->label, sizeof out->label, i == 0 ? "Other game ROM (%s)" : "Optional %s", feature);
            out->required = i == 0;
            out->ok = static_cast<FakeLobbyMods *>(u)->selected;
            return 1;
        };
        table.netplay_check = [](void *u, const char *disc) {
            static_cast<FakeLobbyMods *>(u)->prepared = disc;
            return static_cast<FakeLobbyMods *>(u)->prepare_ok ? 1 : 0;
        };
        table.last_error = [](void *) { return "a mod needs a file"; };
    }
};

TEST_F(NetplayTest, ModFilesTheLobbyNeedsAreNamedByTheModService) {
    FakeLobbyMods mods;
    host.mod_service = &mods.table;
    init();
    // "pack.one" knows its file, so the label is shown with the feature in it. "pack.two" has no
    // resources in this service and falls back to the bare feature id.
    EXPECT_EQ(lobby_needed_files_names(model.get(), "pack.one/rom_a;;pack.one/rom_a;pack.two/rom_b"),
              "Other game ROM (rom_a), rom_b");
    // The lobby's installed mods ask for a file this machine has not chosen.
    fake.table.lobby_mod_count = [](void *) { return 2; };
    fake.table.lobby_mod_info = [](void *, int i, LobbyModInfo *out) {
        std::strcpy(out->package_id, "pack.one");
        // Two mods that overlap: the first names rom_a and rom_b with an empty item between them,
        // the second rom_a again. They must add up to two needed files, not three or four.
        std::strcpy(out->feature_ids, i == 0 ? "rom_a,,rom_b" : "rom_a");
        out->installed = 1;
        return 1;
    };
    fake.in_lobby = fake.host = true;
    fake.add_member(0, "Me", "acct-me", true, true, -1);
    fake.add_member(1, "Guest", "acct-g", false, false, 20);
    RoomView v;
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.my_needs_count, 2);
    EXPECT_STREQ(v.my_needs_names, "Other game ROM (rom_a), Other game ROM (rom_b)");
    EXPECT_STREQ(lobby_play_block_text(&v), "Select the files this lobby's mods need first");
    mods.selected = true;
    lobby_room_view(model.get(), &v);
    EXPECT_EQ(v.my_needs_count, 0);
    EXPECT_EQ(lobby_play_block_text(&v), nullptr);
}

TEST_F(NetplayTest, ASessionWaitsWhileTheModsCannotBeSetForIt) {
    FakeLobbyMods mods;
    mods.prepare_ok = false;
    host.mod_service = &mods.table;
    init();
    fake.session_ready = true;
    fake.session.active = 1;
    // The disc is fine, so the session gets as far as the mod service, which refuses it. The
    // service's own error text goes both to the lobby status and to the mods page.
    lobby_take_session(model.get());
    EXPECT_STREQ(L().lobby_status, "Cannot start: a mod needs a file");
    EXPECT_STREQ(model->mod_status, "a mod needs a file");
    EXPECT_EQ(mods.prepared, model->content_path);
    EXPECT_EQ(fake.releases, 0);  // still waiting
    EXPECT_EQ(model->result_code, 0);
    mods.prepare_ok = true;
    // The same waiting session is taken on the second call, once the mods can be set. It is
    // released only now, after it has been copied.
    lobby_take_session(model.get());
    EXPECT_EQ(model->result_code, 1);
    EXPECT_EQ(fake.releases, 1);
    // The hand-off asks the same of the mods.
    fs::path record = dir / "match.rec";
    // The temporary stream closes at the end of this statement, so the record is complete before
    // the hand-off opens it.
    std::ofstream(record) << "rec";
    mods.prepare_ok = false;
    fake.session_ready = true;
    setenv("KAVREL_NETPLAY_LAUNCH", record.c_str(), 1);
    // Starts at a value that is neither success (0) nor failure (1), so the 1 checked below must
    // have been written by the hand-off.
    int code = -1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ui_netplay_handoff(&settings, &host, "/discs/game.cue", nullptr, 0, &code));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "netplay handoff: the game's mods could not be cleared for the match\n");
    EXPECT_EQ(mods.prepared, "/discs/game.cue");
}

TEST_F(NetplayTest, KeepMySeatDeclinesFurtherSwapsForThirtySeconds) {
    init();
    fake.incoming_name = "Pat";
    fake.incoming_seat = 2;
    char name[64];
    int seat;
    ASSERT_TRUE(lobby_swap_incoming(model.get(), name, sizeof name, &seat));
    EXPECT_STREQ(name, "Pat");
    EXPECT_EQ(seat, 2);
    lobby_swap_answer(model.get(), false);
    EXPECT_EQ(fake.swap_answers, std::vector<int>{0});
    // Declining at 100.0 snoozes until 130.0. The count shown is the whole seconds left plus one:
    // 30 gives 31, and at 112.5 the remaining 17.5 gives 18. It therefore reads 0 only once the
    // snooze is over.
    EXPECT_EQ(lobby_swap_snooze_seconds(), 31);
    fake_now += 12.5;
    EXPECT_EQ(lobby_swap_snooze_seconds(), 18);
    fake.incoming_name = "Pat";
    // During the snooze the request is not shown at all. The function answers it with a refusal
    // itself, so the asking player is not left waiting, and the answers become {0, 0}.
    EXPECT_FALSE(lobby_swap_incoming(model.get(), name, sizeof name, &seat));
    EXPECT_EQ(fake.swap_answers, (std::vector<int>{0, 0}));  // declined at once
    // The clock is now 130.5, just past the end of the snooze, so the next request from Pat
    // reaches the player again.
    fake_now += 18;
    EXPECT_EQ(lobby_swap_snooze_seconds(), 0);
    fake.incoming_name = "Pat";
    EXPECT_TRUE(lobby_swap_incoming(model.get(), name, sizeof name, &seat));
    lobby_swap_answer(model.get(), true);
    EXPECT_EQ(fake.swap_answers, (std::vector<int>{0, 0, 1}));
}

TEST_F(NetplayTest, ChatLinesAreTrimmedAndBlankOnesNotSent) {
    init();
    char line[256] = "   ";
    // A line of blanks returns false without a status, as there is nothing wrong to report. The
    // send function and its user pointer are arguments, so a single rule can serve more than one
    // chat.
    EXPECT_FALSE(lobby_chat_send(model.get(), fake.table.room_chat_send, &fake, line, "Chat failed."));
    EXPECT_TRUE(fake.room_sent.empty());
    std::strcpy(line, " hello  ");
    EXPECT_TRUE(lobby_chat_send(model.get(), fake.table.room_chat_send, &fake, line, "Chat failed."));
    EXPECT_EQ(fake.room_sent, std::vector<std::string>{"hello"});
    // The input line is emptied only after a successful send. When the service refuses, as further
    // down, it keeps its text so the player can try again.
    EXPECT_STREQ(line, "");
    fake.chat_result = 1;
    std::strcpy(line, "again");
    EXPECT_FALSE(lobby_chat_send(model.get(), fake.table.room_chat_send, &fake, line, "Chat failed."));
    EXPECT_STREQ(L().lobby_status, "Chat failed.");
    EXPECT_STREQ(line, "again");
}

// ---- network settings file, ports, addresses ----

TEST_F(NetplayTest, NetworkSettingsFileReadingRules) {
    init();
    // Each odd line here would change a value if the reader were more lenient: an empty value must
    // not erase the address already read, and keys match exactly, with no trimming or change of
    // case.
    std::string text =
        "lobby_url=https://a.invalid/\r\n"
        "lobby_url=\r\n"                       // empty value: ignored
        "LOBBY_URL=https://wrong.invalid/\n"   // other letter case: ignored
        " lobby_url=https://wrong2.invalid/\n" // leading space: ignored
        "no equals sign\n"
        "preferred_ip=127.0.0.1\r\n"
        "preferred_port=7790\n"
        "unknown=1\n";
    network_settings_apply(model.get(), text);
    EXPECT_STREQ(L().lobby_server_url, "https://a.invalid/");
    EXPECT_STREQ(L().host_advertised_ip, "127.0.0.1");
    EXPECT_STREQ(L().preferred_ip, "127.0.0.1");
    EXPECT_STREQ(L().host_port, "7790");
    // An over-long line keeps its first 319 bytes; its tail is no line.
    network_settings_apply(model.get(), "preferred_port=" + std::string(400, '9') + "preferred_port=1\n");
    // The second "preferred_port=1" lies beyond the 319 bytes kept, so it must not be read as a
    // line of its own. The long run of nines is then cut once more to the 15 characters the port
    // field can hold.
    EXPECT_STREQ(L().host_port, "999999999999999");
    // Written and read back through the file, which is replaced whole.
    std::strcpy(L().host_port, "7801");
    // With no preferred address set, the file gets the address being advertised, which is why it
    // still says 127.0.0.1.
    L().preferred_ip[0] = 0;
    EXPECT_TRUE(network_settings_write(model.get()));
    EXPECT_EQ(read_netplay_file("saves/netplay/network settings"),
              "lobby_url=https://a.invalid/\npreferred_ip=127.0.0.1\npreferred_port=7801\n");
    // Puts the page back to its defaults, port 7777 included, so the 7801 below can only come from
    // the file.
    init();
    EXPECT_TRUE(network_settings_read(model.get()));
    EXPECT_STREQ(L().host_port, "7801");
    EXPECT_EQ(fake.url, "https://a.invalid/");  // handed to the service
}

TEST_F(NetplayTest, NetworkSettingsRefusesFilesThatAreNotItsText) {
    init();
    fs::create_directories("saves/netplay");
    std::string why;
    // Missing: fine, nothing changes.
    EXPECT_TRUE(network_settings_read(model.get(), &why));
    struct Case {
        const char *kind;
        const char *reason;
    } cases[] = {{"huge", "larger than 65536 bytes"},
                 {"binary", "holds binary data"},
                 {"fifo", "is a pipe (FIFO)"},
                 {"folder", "is a directory"}};
    for (const Case &c : cases) {
        // remove_all copes with whatever the case before left at this path, be it a file, a pipe
        // or a directory.
        fs::remove_all("saves/netplay/network settings");
        std::string k = c.kind;
        // The first line is a valid setting. A reader that applied lines before noticing the size
        // would set the port to 1, so the check for 7777 below also shows that a refused file
        // changes nothing.
        if (k == "huge") std::ofstream("saves/netplay/network settings") << "preferred_port=1\n" << std::string(70000, 'a');
        // The length is given because the text holds a NUL, which would end it early: 17
        // characters for the setting line, the NUL and one more byte make 19.
        if (k == "binary") std::ofstream("saves/netplay/network settings", std::ios::binary) << std::string("preferred_port=1\n\0\x01", 19);
        if (k == "fifo") {
            // Nobody writes to this pipe. An ordinary blocking open for reading would wait for a
            // writer, so the reader has to find out the file type without getting stuck there.
            ASSERT_EQ(mkfifo("saves/netplay/network settings", 0600), 0);
        }
        if (k == "folder") fs::create_directory("saves/netplay/network settings");
        std::strcpy(L().host_port, "7777");
        why.clear();
        EXPECT_FALSE(network_settings_read(model.get(), &why)) << k;
        EXPECT_EQ(why, std::string("saves/netplay/network settings: ") + c.reason) << k;
        EXPECT_STREQ(L().host_port, "7777") << k;
    }
}

TEST_F(NetplayTest, PortTexts) {
    struct {
        const char *text;
        int port;
    } ports[] = {{nullptr, 7777}, {"", 7777}, {"127.0.0.1", 7777}, {"127.0.0.1:", 7777}, {"h:70000", 7777},
                 {"h:0", 7777},   {"h:x", 7777}, {"127.0.0.1:7790", 7790}, {"a:b:7791", 7791}};
    for (auto c : ports) EXPECT_EQ(port_from_address(c.text), c.port) << (c.text ? c.text : "null");
    char t[32] = ":7000";
    EXPECT_EQ(address_set_port(t, sizeof t, 7780), 0);
    EXPECT_STREQ(t, "0.0.0.0:7780");
    std::strcpy(t, "127.0.0.1");
    EXPECT_EQ(address_set_port(t, sizeof t, 7781), 0);
    EXPECT_STREQ(t, "127.0.0.1:7781");
    EXPECT_EQ(address_set_port(t, sizeof t, 0), -1);
    EXPECT_EQ(address_set_port(t, 3, 7781), -1);
    // Only digits are accepted, at most five of them, with a value from 1 to 65535. Leading zeros
    // are allowed within that length, so "00080" is valid.
    for (const char *bad : {"", "0", "65536", "77a7", " 7777", "-1", "123456"}) EXPECT_FALSE(netplay_port_text_valid(bad)) << bad;
    for (const char *good : {"1", "7777", "65535", "00080"}) EXPECT_TRUE(netplay_port_text_valid(good)) << good;
    EXPECT_FALSE(netplay_port_text_valid(nullptr));
    // The address and its NUL fill all 8 bytes, so no room is left for ":7781". A text that would
    // be cut counts as a failure, since a shortened port would name another one.
    char small[8] = "1.2.3.4";
    EXPECT_EQ(address_set_port(small, sizeof small, 7781), -1);  // cut
}

TEST_F(NetplayTest, PortProbesFindTheFirstFreePort) {
    // A base away from the default ports and below the range the system
    // hands out to outgoing connections, so nothing else takes one of them
    // between the probes.
    int base = 0;
    // Looks for eight free ports in a row, starting at 29000 and moving on by 40 when any of the
    // eight is taken. base stays 0 if there is none, and the test then stops at the assertion
    // below.
    for (int b = 29000; b < 30000 && !base; b += 40) {
        bool all = true;
        for (int p = b; p < b + 8 && all; p++) all = udp_port_free(p);
        if (all) base = b;
    }
    ASSERT_NE(base, 0);
    {
        HeldPort a(base), b(base + 1);
        ASSERT_GE(a.fd, 0);
        ASSERT_GE(b.fd, 0);
        EXPECT_FALSE(udp_port_free(base));
        // base and base + 1 are held, so a search over eight ports stops at base + 2. A search
        // over two ports sees only the held ones and returns -1.
        EXPECT_EQ(find_free_udp_port(base, 8), base + 2);
        EXPECT_EQ(find_free_udp_port(base, 2), -1);
    }
    EXPECT_TRUE(udp_port_free(base));  // a probe holds nothing
    {
        // A port held on one other address of this PC is not free for a
        // match, which binds every address.
        HeldPort other(base + 3, 0x7F000002u);
        ASSERT_GE(other.fd, 0);
        EXPECT_FALSE(udp_port_free(base + 3));
        EXPECT_EQ(find_free_udp_port(base + 3, 2), base + 4);
    }
    EXPECT_FALSE(udp_port_free(0));
    EXPECT_FALSE(udp_port_free(70000));
    // A search of 32 ports from 65535 would run past the last valid port. It may return that one
    // port or -1, depending on the machine, but nothing beyond it.
    EXPECT_EQ(find_free_udp_port(65535, 32) == 65535 || find_free_udp_port(65535, 32) == -1, true);
    char out[32];
    EXPECT_EQ(free_udp_bind_text(out, 15), -1);
    EXPECT_EQ(free_udp_bind_text(nullptr, 32), -1);
}

TEST_F(NetplayTest, JoinsBindTheFirstFreePortFrom7778) {
    HeldPort a(7778), b(7779);
    // The test needs both ports busy by its own hand. If another program has one of them, nothing
    // can be said about this machine, so the test is skipped and does not fail.
    if (a.fd < 0 || b.fd < 0) GTEST_SKIP() << "7778/7779 in use on this machine";
    char out[32];
    ASSERT_EQ(free_udp_bind_text(out, sizeof out), 0);
    // Another program may hold 7780 and later ports, so the expected port is worked out with the
    // same search and not written down as a fixed number.
    int want = find_free_udp_port(7780, 30);
    EXPECT_EQ(std::string(out), "0.0.0.0:" + std::to_string(want));
}

TEST_F(NetplayTest, LocalAddressesFromTheServiceWithoutDuplicates) {
    // Static, so that the lambda below can use it without capturing it; a capturing lambda would
    // not convert to the table's function pointer.
    static const char *addresses[] = {"127.0.0.1", "127.0.0.1", "", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                      "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    fake.table.local_address_info = [](void *, int i, LocalAddress *out) {
        if (i >= 10) return 0;
        std::strcpy(out->address, addresses[i]);
        std::strcpy(out->label, "lo");
        return 1;
    };
    init();
    std::strcpy(L().preferred_ip, "127.0.0.4");
    local_addresses_refresh(model.get());
    EXPECT_EQ(L().local_address_count, 6);  // eight asked: two empty or repeated
    // The preferred address wins over the first in the list because it is among those found.
    EXPECT_STREQ(L().host_advertised_ip, "127.0.0.4");
    // Nothing listed: the LAN address, then "Unavailable".
    fake.table.local_address_info = [](void *, int, LocalAddress *) { return 0; };
    fake.table.lan_address = [](void *, char *out, int) {
        std::strcpy(out, "127.0.0.1");
        return 1;
    };
    local_addresses_refresh(model.get());
    ASSERT_EQ(L().local_address_count, 1);
    EXPECT_STREQ(L().local_addresses[0].label, "Local network");
    EXPECT_STREQ(L().host_advertised_ip, "127.0.0.1");
    fake.table.lan_address = nullptr;
    local_addresses_refresh(model.get());
    EXPECT_EQ(L().local_address_count, 0);
    EXPECT_STREQ(L().host_advertised_ip, "Unavailable");
}

// Needs no fixture, as it asks the system directly and uses neither model nor service.
TEST(NetplayInterfaces, TheLoopbackInterfaceIsListed) {
    LocalAddress a[16];
    int n = netplay_interface_addresses(a, 16);
    bool loopback = false;
    for (int i = 0; i < n; i++) loopback |= std::strcmp(a[i].address, "127.0.0.1") == 0 && a[i].label[0];
    EXPECT_TRUE(loopback);
    // The second argument is the room in the array, so 0 must return 0 and 1 at most one entry,
    // however many interfaces there are.
    EXPECT_EQ(netplay_interface_addresses(a, 0), 0);
    EXPECT_LE(netplay_interface_addresses(a, 1), 1);
}

// ---- moderation list ----

TEST_F(NetplayTest, ModerationFileReadingRules) {
    // Only lines under a section name in the exact lower-case form count, so the orphan line and
    // acct-x are left out. Blanks and the carriage return around ids and labels are trimmed.
    std::ofstream(dir / "moderation.ini") << "orphan = before any section\n"
                                             "[ignored]\n"
                                             "  acct-a   =   Alice  \r\n"
                                             "acct-b=Bob\n"
                                             "acct-c\n"
                                             "# comment\n; also\n\n"
                                             "[Ignored]\nacct-x = wrong case\n"
                                             "[blocked]\n"
                                             "acct-d = Dave\n"
                                             << std::string(40, 'k') << " = too long\n"
                                             << "acct-a = again\n";
    ASSERT_TRUE(moderation_load(dir.c_str()));
    EXPECT_EQ(moderation_count(), 5);
    char id[40], label[64];
    int kind;
    ASSERT_TRUE(moderation_entry(0, id, sizeof id, label, sizeof label, &kind));
    EXPECT_STREQ(id, "acct-a");
    EXPECT_STREQ(label, "Alice");
    // Kind 1 is ignored, 2 is blocked, and 0 means not listed.
    EXPECT_EQ(kind, 1);
    ASSERT_TRUE(moderation_entry(2, id, sizeof id, label, sizeof label, &kind));
    // A line with no equals sign is still an entry: the whole line is the id and the label is
    // empty.
    EXPECT_STREQ(id, "acct-c");
    EXPECT_STREQ(label, "");
    EXPECT_EQ(moderation_kind("acct-x"), 0);
    EXPECT_EQ(moderation_kind("acct-a"), 1);  // the first match wins
    EXPECT_TRUE(moderation_is_blocked("acct-d"));
    EXPECT_TRUE(moderation_is_listed("acct-b"));
    EXPECT_FALSE(moderation_is_listed(""));
    EXPECT_FALSE(moderation_is_listed(nullptr));
    // Five entries have the indexes 0 to 4, so 5 is the first one refused.
    EXPECT_FALSE(moderation_entry(5, id, sizeof id, label, sizeof label, &kind));
}

TEST_F(NetplayTest, ModerationEditsAreSavedWhole) {
    ASSERT_TRUE(moderation_load(""));  // "." is the folder: the test's own
    EXPECT_STREQ(moderation_path(), "./moderation.ini");
    // Each change writes the file at once. The text is read back below without any call to
    // moderation_save.
    moderation_set("acct-1", "One", 2);
    moderation_set("acct-2", "Two", 2);
    std::string text = read_netplay_file(dir / "moderation.ini");
    // A section with no entries is left out of the file altogether.
    EXPECT_EQ(text.find("\n[ignored]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[blocked]\nacct-1 = One\nacct-2 = Two\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n#\n", 0), 0u);
    moderation_set("acct-3", "Three", 1);
    // Kind 0 removes an entry. The list One, Two, Three becomes Three, Two, so an index held from
    // before a removal may point at another player.
    moderation_set("acct-1", "", 0);  // the last entry moves into its place
    char id[40];
    ASSERT_TRUE(moderation_entry(0, id, sizeof id, nullptr, 0, nullptr));
    EXPECT_STREQ(id, "acct-3");
    EXPECT_EQ(moderation_kind("acct-3"), 1);
    // The entry changes kind in place and keeps its position, which is why acct-3 comes before
    // acct-2 in the blocked text.
    moderation_set("acct-3", "", 2);  // ignored -> blocked keeps the label
    EXPECT_EQ(moderation_kind("acct-3"), 2);
    char blocked[64];
    EXPECT_EQ(moderation_blocked_text(blocked, sizeof blocked), std::strlen("acct-3;acct-2"));
    EXPECT_STREQ(blocked, "acct-3;acct-2");
    char small[10];
    // The result is the length of the full text, 6 + 1 + 6 = 13, even when the buffer is smaller,
    // so a caller can tell that something was left out. Ten bytes hold "acct-3" but not ";acct-2"
    // after it.
    EXPECT_EQ(moderation_blocked_text(small, sizeof small), 13u);
    EXPECT_STREQ(small, "acct-3");  // whole entries only
    // A 40-byte id is stored by its first 39 bytes; one from the server that
    // would add lines to the file is not stored at all.
    moderation_set(std::string(40, 'z').c_str(), "Long", 1);
    EXPECT_EQ(moderation_kind(std::string(39, 'z').c_str()), 1);
    int before = moderation_count();
    // Ids holding a line break, an equals sign or a leading bracket would be read back as
    // something else, so these three are refused. A line break in a label only becomes a space,
    // which is why exactly one entry is added.
    moderation_set("evil\n[blocked]\nvictim", "x", 1);
    moderation_set("a=b", "x", 1);
    moderation_set("[ignored]", "x", 1);
    moderation_set("ok-id", "line\nbreak", 1);
    EXPECT_EQ(moderation_count(), before + 1);
    // Forgets the list in memory, so what follows is read from the file. That shows that no
    // "victim" line was written.
    moderation_reset();
    ASSERT_TRUE(moderation_load(""));
    EXPECT_EQ(moderation_kind("victim"), 0);
    char label[64] = {};
    // The loop leaves id and label holding the entry it stopped at. If ok-id were missing they
    // would hold the last entry, and the comparison below would fail.
    for (int i = 0; i < moderation_count(); i++)
        if (moderation_entry(i, id, sizeof id, label, sizeof label, nullptr) && std::strcmp(id, "ok-id") == 0) break;
    EXPECT_STREQ(id, "ok-id");
    EXPECT_STREQ(label, "line break");
}

TEST_F(NetplayTest, ModerationListIsFullAt512) {
    // The largest list the launcher writes (longest ids and labels) fits the
    // reader; reading stops at 512 entries and a full list takes no more.
    std::string text = "[blocked]\n";
    for (int i = 0; i < MODERATION_MAX + 5; i++) {
        std::string id = std::to_string(i);
        // Ids are filled up to 39 characters and labels to 63. With the separator and the line end
        // a line is 106 bytes, so even the 517 lines here come to about 55,000 and stay under the
        // 65,536 byte limit.
        text += id + std::string(39 - id.size(), 'i') + " = " + std::string(63, 'l') + "\n";
    }
    std::ofstream(dir / "moderation.ini") << text;
    ASSERT_TRUE(moderation_load(dir.c_str()));
    EXPECT_EQ(moderation_count(), MODERATION_MAX);
    moderation_set("newcomer", "n", 1);
    EXPECT_EQ(moderation_count(), MODERATION_MAX);
    // The file still holds the five lines that did not fit in memory. A refused addition must not
    // save, or those lines would be lost.
    EXPECT_EQ(read_netplay_file(dir / "moderation.ini"), text);  // nothing saved
    // This is the padded id of entry 0. Changing an entry already listed needs no free place, so
    // it works on a full list, and this time the file is written.
    moderation_set("0iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "", 1);  // a listed id still changes
    EXPECT_EQ(moderation_kind("0iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"), 1);
    std::string saved = read_netplay_file(dir / "moderation.ini");
    EXPECT_LT(saved.size(), LAUNCHER_TEXT_FILE_MAX);
    moderation_reset();
    ASSERT_TRUE(moderation_load(dir.c_str()));
    EXPECT_EQ(moderation_count(), MODERATION_MAX);
}

TEST_F(NetplayTest, ModerationRefusesFilesThatAreNotItsText) {
    struct Case {
        const char *kind, *reason;
    } cases[] = {{"huge", "larger than 65536 bytes"},
                 {"binary", "holds binary data"},
                 {"fifo", "is a pipe (FIFO)"},
                 {"folder", "is a directory"}};
    for (const Case &c : cases) {
        fs::remove_all(dir / "moderation.ini");
        std::string k = c.kind;
        if (k == "huge") std::ofstream(dir / "moderation.ini") << "[blocked]\na = b\n" << std::string(70000, '#');
        // The length is given so that the NUL is written too: ten characters for the section line,
        // one letter and the NUL make 12.
        if (k == "binary") std::ofstream(dir / "moderation.ini", std::ios::binary) << std::string("[blocked]\na\0", 12);
        if (k == "fifo") {
            ASSERT_EQ(mkfifo((dir / "moderation.ini").c_str(), 0600), 0);
        }
        if (k == "folder") fs::create_directory(dir / "moderation.ini");
        std::string why;
        EXPECT_FALSE(moderation_load(dir.c_str(), &why)) << k;
        EXPECT_EQ(why, (dir / "moderation.ini").string() + ": " + c.reason) << k;
        EXPECT_EQ(moderation_count(), 0) << k;
        // The unread file is never replaced.
        moderation_set("acct", "x", 2);
        EXPECT_EQ(moderation_save(), -1) << k;
        // Reads as "if the case is the folder, it is still a folder"; for the other cases it holds
        // without looking.
        EXPECT_TRUE(k != "folder" || fs::is_directory(dir / "moderation.ini"));
        if (k == "huge") {
            EXPECT_GT(fs::file_size(dir / "moderation.ini"), 70000u);
        }
    }
}

TEST_F(NetplayTest, TheBlockedListIsSentOncePerChangeAndAfterReconnecting) {
    init();
    ASSERT_TRUE(moderation_load(""));
    // Kind 2, as only blocked players are sent to the service.
    moderation_set("acct-b", "B", 2);
    moderation_push_blocked(model.get());  // not connected: nothing
    EXPECT_EQ(fake.blocked_calls, 0);
    fake.connected = true;
    moderation_push_blocked(model.get());
    // Called a second time with nothing changed, as happens when the push runs repeatedly. It must
    // not send the list again.
    moderation_push_blocked(model.get());
    EXPECT_EQ(fake.blocked_calls, 1);
    EXPECT_EQ(fake.blocked, "acct-b");
    moderation_set("acct-c", "C", 2);
    moderation_push_blocked(model.get());
    EXPECT_EQ(fake.blocked, "acct-b;acct-c");
    fake.connected = false;
    // This push sends nothing, but it is where the dropped connection is noticed. The list then
    // counts as unsent, so the push after reconnecting makes the third call although the text is
    // the same.
    moderation_push_blocked(model.get());
    fake.connected = true;
    moderation_push_blocked(model.get());
    EXPECT_EQ(fake.blocked_calls, 3);
}

// ---- the launch hand-off ----

struct Handoff {
    // The hand-off's return value: true when it took over the start, whether or not that
    // succeeded. code holds the exit code.
    bool acted;
    int code;
    // err is what was printed for people and status is the text of the record's ".status" file,
    // meant for the program that asked for the start.
    std::string err, status;
};

// Runs one hand-off and gathers everything it leaves behind. The variable is set on each call
// because the hand-off removes it from the environment.
Handoff run_handoff(const fs::path &record, LauncherSettings *settings, const LauncherHostConfig *host,
                    char *disc_out = nullptr, size_t disc_out_size = 0) {
    setenv("KAVREL_NETPLAY_LAUNCH", record.c_str(), 1);
    Handoff h{};
    // A value the hand-off does not use, so a test can tell an exit code that was written from one
    // that was not.
    h.code = -5;
    testing::internal::CaptureStderr();
    h.acted = ui_netplay_handoff(settings, host, "/discs/game.cue", disc_out, disc_out_size, &h.code);
    h.err = testing::internal::GetCapturedStderr();
    h.status = read_netplay_file(record.string() + ".status");
    return h;
}

TEST_F(NetplayTest, HandoffWithoutTheVariableDoesNothing) {
    int code = -5;
    EXPECT_FALSE(ui_netplay_handoff(&settings, &host, nullptr, nullptr, 0, &code));
    // An empty value counts as no request, just like an unset variable.
    setenv("KAVREL_NETPLAY_LAUNCH", "", 1);
    EXPECT_FALSE(ui_netplay_handoff(&settings, &host, nullptr, nullptr, 0, &code));
    EXPECT_EQ(code, -5);
    // No status file may appear either when no hand-off was asked for.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(NetplayTest, HandoffWithoutAServiceIsRefused) {
    fs::path record = dir / "match.rec";
    std::ofstream(record) << "record";
    host.netplay_service = nullptr;
    settings.netplay_launch.active = 0;
    Handoff h = run_handoff(record, &settings, &host);
    EXPECT_TRUE(h.acted);
    EXPECT_EQ(h.code, 1);
    const char *why = "this build of the game cannot start a match it did not negotiate itself; update the game";
    EXPECT_EQ(h.err, std::string("netplay handoff: ") + why + "\n");
    EXPECT_EQ(h.status, std::string("{\"ok\":false,\"why\":\"") + why + "\"}\n");
    // The variable is gone even after a refusal, so a process started from here does not inherit
    // it and take itself for a hand-off.
    EXPECT_EQ(std::getenv("KAVREL_NETPLAY_LAUNCH"), nullptr);
    EXPECT_EQ(settings.netplay_launch.active, 0);
}

TEST_F(NetplayTest, HandoffRecordsAndTheirReasons) {
    fs::path record = dir / "match.rec";
    std::string r = record.string();
    struct Case {
        const char *name;
        std::string why;
    } cases[] = {{"missing", "cannot read the launch record " + r},
                 {"empty", "the launch record " + r + " is empty or too large"},
                 {"too large", "the launch record " + r + " is empty or too large"},
                 {"folder", "cannot read the launch record " + r},
                 {"fifo", "cannot read the launch record " + r}};
    for (const Case &c : cases) {
        fs::remove_all(record);
        std::string k = c.name;
        if (k == "empty") std::ofstream(record) << "";
        // One byte over the limit, the smallest size to be refused. The accepted side of the limit
        // is tried after the loop.
        if (k == "too large") std::ofstream(record) << std::string(NETPLAY_LAUNCH_RECORD_MAX + 1, 'r');
        if (k == "folder") fs::create_directory(record);
        if (k == "fifo") {
            ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
        }
        Handoff h = run_handoff(record, &settings, &host);
        EXPECT_EQ(h.code, 1) << k;
        EXPECT_EQ(h.err, "netplay handoff: " + c.why + "\n") << k;
        EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"" + c.why + "\"}\n") << k;
        // The record is checked before the service is involved, so the double must not have seen
        // any of these.
        EXPECT_TRUE(fake.record_seen.empty()) << k;
    }
    // Exactly 4 MiB reaches the service.
    fs::remove_all(record);
    std::ofstream(record) << std::string(NETPLAY_LAUNCH_RECORD_MAX, 'r');
    // The service refuses but gives no reason, so the hand-off supplies its own general text.
    fake.record_result = 1;
    Handoff h = run_handoff(record, &settings, &host);
    EXPECT_EQ(fake.record_seen.size(), NETPLAY_LAUNCH_RECORD_MAX);
    EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");
}

TEST_F(NetplayTest, HandoffReasonsAreEscapedOnOneLine) {
    fs::path record = dir / "match.rec";
    std::ofstream(record) << "rec";
    fake.record_result = 2;
    fake.record_reason = "bad \"seat\" C:\\x\nnext\ttab caf\xc3\xa9";
    Handoff h = run_handoff(record, &settings, &host);
    // The status is one line of JSON: quotes and backslashes get a backslash, the line break and
    // the tab become spaces, and the bytes above 127 pass unchanged. The message on stderr keeps
    // the reason exactly as given.
    EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"bad \\\"seat\\\" C:\\\\x next tab caf\xc3\xa9\"}\n");
    EXPECT_EQ(h.err, "netplay handoff: " + fake.record_reason + "\n");
    // Accepted but never settled.
    fake.record_result = 0;
    fake.session_ready = true;
    fake.session.active = 0;
    h = run_handoff(record, &settings, &host);
    EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game could not settle the match\"}\n");
    // The service's last error is added as its bare code. The friendly texts of
    // ui_lobby_error_text are for the lobby page and are not used here.
    fake.last_error = "peer_disconnected";
    h = run_handoff(record, &settings, &host);
    EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game could not settle the match: peer_disconnected\"}\n");
}

TEST_F(NetplayTest, HandoffSuccessCopiesTheSession) {
    fs::path record = dir / "match.rec";
    std::ofstream(record) << "negotiated";
    fake.session_ready = true;
    fake.session.active = 1;
    fake.session.slot = 1;
    fake.session.session_id = 4242;
    // An element well inside the record. Together with the memcmp below it shows that the session
    // is copied whole and not just its leading fields.
    fake.session.seat_map[8] = 5;
    // Starts with other text, so the check below proves that the disc path was written into the
    // caller's buffer.
    char disc_out[64] = "x";
    Handoff h = run_handoff(record, &settings, &host, disc_out, sizeof disc_out);
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.status, "{\"ok\":true}\n");
    EXPECT_EQ(h.err, "netplay handoff: " + record.string() + " -> session 4242, slot 1\n");
    EXPECT_EQ(fake.record_seen, "negotiated");
    EXPECT_EQ(std::memcmp(&settings.netplay_launch, &fake.session, sizeof fake.session), 0);
    EXPECT_STREQ(disc_out, "/discs/game.cue");
    // Released once, after the copy. The settings then hold their own session and do not depend on
    // the service's record.
    EXPECT_EQ(fake.releases, 1);
}

}  // namespace
