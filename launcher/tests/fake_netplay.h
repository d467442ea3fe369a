// A netplay service for tests: it stands where a lobby server and a match
// transport would, entirely in memory. It answers sign-in, lists rooms,
// creates and joins lobbies, seats players (moves, seat requests, swaps),
// carries chat lines and starts a match by offering a session. Nothing
// goes to the network; the only addresses it hands out are loopback ones.
#pragma once
#include <string>
#include <vector>

#include "launcher/netplay_service.h"

struct FakeNetplay {
    NetplayServiceTable table{};

    std::string url = "https://lobby.invalid/";
    bool connected = false, connecting = false;
    int connect_calls = 0, refresh_calls = 0, list_source = 0;
    std::string player_name, default_name = "Tester";

    int signin = 0;  // 1 waiting, 2 signed in, 3 failed
    bool signin_offered = true;
    std::string display = "Signed Tester", handle = "tester", signin_failure;

    std::vector<LobbyListEntry> lobbies;
    std::vector<LobbyMember> members;
    bool in_lobby = false, host = false;
    int seats = 2;
    int join_result = 0, create_result = 0, move_result = 0, seat_request_result = 0, swap_request_result = 0;
    std::string joined_id, joined_password, joined_bind, created_name, created_bind;
    int created_lan = -1, created_players = 0;
    std::vector<std::pair<int, int>> moves;
    std::vector<int> seat_requests, swap_requests, kicks, swap_answers;
    std::string incoming_name;
    int incoming_seat = -1;
    int swap_state = 0;

    std::vector<ChatEntry> room_chat, server_chat;
    std::vector<std::string> room_sent, server_sent;
    int chat_result = 0;

    std::string last_error;
    int error_clears = 0;

    bool session_ready = false;
    NetplaySessionRecord session{};
    int releases = 0;
    int match_starts = 0, match_result = 0;
    int delay = 0, prediction = 0, rollback = 1, vanilla = -1;
    int mods_active = 0;

    std::string blocked;
    int blocked_calls = 0;

    int queue_state = 0;
    int queue_joins = 0, queue_leaves = 0;

    int max_players = 0;  // 0: does not know
    std::string record_seen;
    int record_result = 0;
    std::string record_reason;

    FakeNetplay();
    // Adds a listed lobby.
    void add_lobby(const char *id, const char *name, int seated, int capacity, int latency, bool locked = false);
    // Adds a member at a seat.
    LobbyMember &add_member(int seat, const char *name, const char *account, bool me, bool is_host, int latency);
    void add_chat(std::vector<ChatEntry> &chat, const char *sender, const char *account, const char *text, bool mine);
};
