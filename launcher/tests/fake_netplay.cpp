/*
 * Plays both the lobby server and the other player by keeping the whole state in one object and
 * answering at once. The constructor fills the service table with functions that get the object
 * back from the user pointer, record what they were asked and then return a result the test can
 * set beforehand. Where a nonzero result is set for creating, joining, moving or starting a match,
 * the call is still recorded but the lobby and session stay as they were. The add functions build
 * the lists that the count and info functions read out.
 */
#include "launcher/tests/fake_netplay.h"

#include <cstring>

namespace {

// The table carries its object as `user`, so several fakes can live side by side without a global.
FakeNetplay &F(void *u) { return *static_cast<FakeNetplay *>(u); }

// strncpy writes no terminator when the text fills the space, so the last byte is set by hand. The
// size must be at least 1.
void put(char *dst, size_t size, const std::string &s) {
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = 0;
}

// Seats are a field of the member, not its place in the vector, so after a move the two differ and
// a search is needed.
LobbyMember *member_at(FakeNetplay &f, int seat) {
    for (LobbyMember &m : f.members)
        if (m.seat == seat) return &m;
    return nullptr;
}

}  // namespace

FakeNetplay::FakeNetplay() {
    NetplayServiceTable &t = table;
    // Points at this very object: a copy of the fake would carry a table that still drives the
    // first one.
    t.user = this;
    t.lobby_url_get = [](void *u) { return F(u).url.c_str(); };
    t.lobby_url_set = [](void *u, const char *url) { F(u).url = url; };
    // Goes straight to connected. `connecting` is left as the test set it, so a waiting state has
    // to be put there by hand.
    t.server_connect = [](void *u) {
        F(u).connect_calls++;
        F(u).connected = true;
    };
    t.server_connected = [](void *u) { return F(u).connected ? 1 : 0; };
    t.server_connecting = [](void *u) { return F(u).connecting ? 1 : 0; };
    t.poll = [](void *) {};
    t.player_name_set = [](void *u, const char *n) { F(u).player_name = n; };
    t.player_name_default = [](void *u) { return F(u).default_name.c_str(); };
    t.lists_refresh = [](void *u) { F(u).refresh_calls++; };
    t.list_source_set = [](void *u, int s) { F(u).list_source = s; };
    t.lobby_count = [](void *u) { return int(F(u).lobbies.size()); };
    t.lobby_info = [](void *u, int row, LobbyListEntry *out) {
        FakeNetplay &f = F(u);
        if (row < 0 || size_t(row) >= f.lobbies.size()) return 0;
        *out = f.lobbies[size_t(row)];
        return 1;
    };
    t.local_address_info = [](void *, int index, LocalAddress *out) {
        // Ends the list after one row, for a caller that counts up from 0 until it gets 0 back.
        if (index > 0) return 0;
        put(out->address, sizeof out->address, "127.0.0.1");
        put(out->label, sizeof out->label, "Loopback");
        return 1;
    };
    t.public_address = [](void *, char *out, int size) {
        put(out, size_t(size), "127.0.0.2");
        return 1;
    };
    t.lobby_create = [](void *u, const char *name, const char *bind, const char *, const LauncherSettings *, int lan,
                        int players) {
        FakeNetplay &f = F(u);
        f.created_name = name;
        f.created_bind = bind;
        f.created_lan = lan;
        f.created_players = players;
        // The arguments are already stored by now, so a test of a failed create can still see what
        // was asked.
        if (f.create_result) return f.create_result;
        f.in_lobby = f.host = true;
        f.seats = players;
        // Drops members of an earlier lobby, which would otherwise share seats with the new ones.
        f.members.clear();
        // The creator takes seat 0 as both host and self. Without a player name the member is
        // called "Host".
        f.add_member(0, f.player_name.empty() ? "Host" : f.player_name.c_str(), "acct-me", true, true, -1);
        return 0;
    };
    t.lobby_join = [](void *u, const LobbyListEntry *e, const char *password, const char *bind) {
        FakeNetplay &f = F(u);
        f.joined_id = e->lobby_id;
        f.joined_password = password;
        f.joined_bind = bind;
        if (f.join_result) return f.join_result;
        f.in_lobby = true;
        f.host = false;
        // A listing with a capacity of 0 or 1 still gives 2 seats, since the two members added
        // below need them; a capacity of 4 stays 4.
        f.seats = e->capacity >= 2 ? e->capacity : 2;
        f.members.clear();
        // The host comes first in seat 0 and the local player second in seat 1, the reverse of the
        // roles after a create.
        f.add_member(0, "Remote Host", "acct-host", false, true, 42);
        f.add_member(1, f.player_name.empty() ? "Me" : f.player_name.c_str(), "acct-me", true, false, -1);
        return 0;
    };
    t.lobby_leave = [](void *u) {
        F(u).in_lobby = false;
        F(u).members.clear();
    };
    t.in_lobby = [](void *u) { return F(u).in_lobby ? 1 : 0; };
    t.is_host = [](void *u) { return F(u).host ? 1 : 0; };
    t.seat_count = [](void *u) { return F(u).seats; };
    t.member_count = [](void *u) { return int(F(u).members.size()); };
    t.member_info = [](void *u, int i, LobbyMember *out) {
        FakeNetplay &f = F(u);
        if (i < 0 || size_t(i) >= f.members.size()) return 0;
        *out = f.members[size_t(i)];
        return 1;
    };
    t.member_move = [](void *u, int from, int to) {
        FakeNetplay &f = F(u);
        f.moves.push_back({from, to});
        if (f.move_result) return f.move_result;
        // Both members are found before either seat changes. Moving 0 to 1 first and searching
        // afterwards would put two members in seat 1, and the search could return the wrong one.
        // With an empty target seat `b` is null and only the first member moves.
        LobbyMember *a = member_at(f, from), *b = member_at(f, to);
        if (a) a->seat = to;
        if (b) b->seat = from;
        return 0;
    };
    // Records the seat only; the member stays in the list until the test takes it out.
    t.member_kick = [](void *u, int seat) { F(u).kicks.push_back(seat); };
    // Asking moves nobody, unlike `member_move`: a test that wants the request granted changes the
    // seat itself.
    t.seat_request = [](void *u, int seat) {
        F(u).seat_requests.push_back(seat);
        return F(u).seat_request_result;
    };
    t.swap_request = [](void *u, int seat) {
        F(u).swap_requests.push_back(seat);
        return F(u).swap_request_result;
    };
    t.swap_incoming = [](void *u, char *name, int size, int *seat) {
        FakeNetplay &f = F(u);
        // An empty name means that no swap is waiting, so a test sets `incoming_name` to raise one
        // and the outputs stay untouched otherwise.
        if (f.incoming_name.empty()) return 0;
        put(name, size_t(size), f.incoming_name);
        *seat = f.incoming_seat;
        return 1;
    };
    t.swap_answer = [](void *u, int swap) {
        F(u).swap_answers.push_back(swap);
        // Clearing the name ends the request whichever way it was answered.
        F(u).incoming_name.clear();
    };
    t.swap_state = [](void *u) { return F(u).swap_state; };
    t.swap_state_clear = [](void *u) { F(u).swap_state = 0; };
    t.room_chat_send = [](void *u, const char *text) {
        F(u).room_sent.push_back(text);
        // A line that was accepted comes back in the room's list as the player's own. With a
        // nonzero `chat_result` it is found in `room_sent` alone.
        if (!F(u).chat_result) F(u).add_chat(F(u).room_chat, "Me", "acct-me", text, true);
        return F(u).chat_result;
    };
    t.room_chat_count = [](void *u) { return int(F(u).room_chat.size()); };
    t.room_chat_entry = [](void *u, int i, ChatEntry *out) {
        FakeNetplay &f = F(u);
        if (i < 0 || size_t(i) >= f.room_chat.size()) return 0;
        *out = f.room_chat[size_t(i)];
        return 1;
    };
    t.server_chat_send = [](void *u, const char *text) {
        // Not echoed into `server_chat`, in contrast to the room's chat; the test adds such lines
        // with `add_chat`.
        F(u).server_sent.push_back(text);
        return F(u).chat_result;
    };
    t.server_chat_count = [](void *u) { return int(F(u).server_chat.size()); };
    t.server_chat_entry = [](void *u, int i, ChatEntry *out) {
        FakeNetplay &f = F(u);
        if (i < 0 || size_t(i) >= f.server_chat.size()) return 0;
        *out = f.server_chat[size_t(i)];
        return 1;
    };
    t.last_error = [](void *u) { return F(u).last_error.c_str(); };
    t.error_clear = [](void *u) {
        F(u).error_clears++;
        F(u).last_error.clear();
    };
    t.delay_get = [](void *u) { return F(u).delay; };
    t.delay_set = [](void *u, int d) { F(u).delay = d; };
    t.prediction_get = [](void *u) { return F(u).prediction; };
    t.prediction_set = [](void *u, int p) { F(u).prediction = p; };
    t.rollback_get = [](void *u) { return F(u).rollback; };
    t.rollback_set = [](void *u, int r) { F(u).rollback = r; };
    t.vanilla_set = [](void *u, int v) { F(u).vanilla = v; };
    t.lobby_mods_active = [](void *u) { return F(u).mods_active; };
    t.match_start = [](void *u, const LauncherSettings *) {
        FakeNetplay &f = F(u);
        f.match_starts++;
        // Returns before the session is touched, so `session_ready` keeps its value when a start
        // fails.
        if (f.match_result) return f.match_result;
        // Both seats agreed: the session waits to be taken.
        f.session = NetplaySessionRecord{};
        f.session.active = 1;
        f.session.slot = 0;
        f.session.session_id = 77;
        put(f.session.bind_address, sizeof f.session.bind_address, "127.0.0.1:7777");
        put(f.session.peer_address, sizeof f.session.peer_address, "127.0.0.1:7778");
        f.session_ready = true;
        return 0;
    };
    t.session_ready = [](void *u) { return F(u).session_ready ? 1 : 0; };
    t.session_get = [](void *u, NetplaySessionRecord *out) {
        FakeNetplay &f = F(u);
        if (!f.session_ready) return 0;
        *out = f.session;
        return 1;
    };
    // Only the ready flag falls. The record keeps its contents, but `session_get` gives nothing
    // more until the next successful start.
    t.session_release = [](void *u) {
        F(u).releases++;
        F(u).session_ready = false;
    };
    t.signin_available = [](void *u) { return F(u).signin_offered ? 1 : 0; };
    t.signin_start = [](void *u) {
        // The browser page "opens" and the account comes back at once.
        F(u).signin = 2;
        return 0;
    };
    t.signin_state = [](void *u) { return F(u).signin; };
    t.display_name = [](void *u) { return F(u).display.c_str(); };
    t.account_handle = [](void *u) { return F(u).handle.c_str(); };
    t.signin_error = [](void *u) { return F(u).signin_failure.c_str(); };
    t.sign_out = [](void *u) { F(u).signin = 0; };
    t.blocked_set = [](void *u, const char *ids) {
        F(u).blocked = ids;
        F(u).blocked_calls++;
    };
    t.queue_state = [](void *u) { return F(u).queue_state; };
    // The queue asked for is ignored; joining just moves the state to 1, and any later state has
    // to be set by the test.
    t.queue_join = [](void *u, const AutomatchQueue *) {
        F(u).queue_joins++;
        F(u).queue_state = 1;
        return 0;
    };
    t.queue_leave = [](void *u) {
        F(u).queue_leaves++;
        F(u).queue_state = 0;
    };
    t.max_players = [](void *u, int, int) { return F(u).max_players; };
    t.launch_record_accept = [](void *u, const char *record, char *reason, int size) {
        FakeNetplay &f = F(u);
        f.record_seen = record;
        // With no reason set the caller's buffer is not written, so the caller must have put
        // something valid in it beforehand.
        if (!f.record_reason.empty()) put(reason, size_t(size), f.record_reason);
        return f.record_result;
    };
}

void FakeNetplay::add_lobby(const char *id, const char *name, int seated, int capacity, int latency, bool locked) {
    LobbyListEntry e{};
    put(e.lobby_id, sizeof e.lobby_id, id);
    put(e.name, sizeof e.name, name);
    e.seated = seated;
    e.capacity = capacity;
    e.latency_ms = latency;
    e.locked = locked;
    lobbies.push_back(e);
}

// The reference serves for adjusting the new member straight away; adding another may move the
// vector and leave it dangling.
LobbyMember &FakeNetplay::add_member(int seat, const char *name, const char *account, bool me, bool is_host,
                                     int latency) {
    LobbyMember m{};
    m.seat = seat;
    put(m.name, sizeof m.name, name);
    put(m.account_id, sizeof m.account_id, account);
    m.is_me = me;
    m.host = is_host;
    m.ready = 1;
    m.latency_ms = latency;
    members.push_back(m);
    return members.back();
}

void FakeNetplay::add_chat(std::vector<ChatEntry> &chat, const char *sender, const char *account, const char *text,
                           bool mine) {
    ChatEntry c{};
    put(c.sender, sizeof c.sender, sender);
    put(c.sender_account, sizeof c.sender_account, account);
    put(c.text, sizeof c.text, text);
    // Numbered from the list's length before the line goes in, so the first line is "msg-1" with
    // sequence 1. Room and server chat count separately and can hold the same ids.
    put(c.message_id, sizeof c.message_id, "msg-" + std::to_string(chat.size() + 1));
    c.mine = mine;
    c.sequence = uint32_t(chat.size() + 1);
    chat.push_back(c);
}
