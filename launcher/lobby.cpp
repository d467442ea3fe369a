/*
 * Runs the launcher's netplay side: it turns lobby actions into calls on the host's service table
 * and turns the answers into status texts, open dialogs and page changes. Actions fetch the table
 * through lobby_service and do nothing without it; entries in it may be null, which ask and
 * ask_text read as 0 and empty text. A usual run goes from lobby_model_init to browsing, joining
 * or hosting, then lobby_follow switches to the room, lobby_room_view takes a snapshot of it, and
 * lobby_start_match and lobby_take_session hand the finished session to the settings. State of one
 * launcher run lives in the model's LobbyState, while g_lobby_process stands outside the model.
 */
#include "launcher/lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "launcher/emoji.h"
#include "launcher/model.h"
#include "launcher/netplay_files.h"
#include "launcher/status.h"

// Kept apart from the model, so lobby_model_init leaves it alone and only lobby_process_reset
// zeroes it here. It holds the deadline for snoozed swap requests, the mark that the match
// settings were read, and the dismissed ROM prompt.
LobbyProcessState g_lobby_process;

// Zeroing is a valid start state: the flags are off and a snooze deadline of 0 has already passed
// on a clock that runs above zero.
void lobby_process_reset() { std::memset(&g_lobby_process, 0, sizeof g_lobby_process); }

namespace {

double clock_default() { return double(host_clock_us()) / 1e6; }
// Time is read through this pointer so that a test can put in its own clock and step over the
// 30-second snooze without waiting.
LobbyClockFn clock_fn = clock_default;

void copy(char *dst, size_t size, const char *src) { launcher_copy_text(dst, size, src); }

// The size comes from the array's type, so it can't disagree with the buffer. A plain pointer
// doesn't match the template; such targets go through copy with an explicit size.
template <size_t N>
void set(char (&dst)[N], const char *src) {
    launcher_copy_text(dst, N, src);
}

template <size_t N, typename... A>
void setf(char (&dst)[N], const char *format, A... args) {
    // A text that is too long is cut and still terminated. The arguments must not point into dst,
    // because snprintf has no defined result for overlapping buffers.
    std::snprintf(dst, N, format, args...);
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// For int entries that take only the user pointer. A missing entry reads as 0, so callers need no
// null check of their own, but they can't tell "not offered" from "no".
int ask(int (*fn)(void *), void *user) { return fn ? fn(user) : 0; }
// Never returns null, so callers may test the first character directly. The pointer still belongs
// to the service: copy it before the next service call if it is needed later.
const char *ask_text(const char *(*fn)(void *), void *user) {
    const char *t = fn ? fn(user) : nullptr;
    return t ? t : "";
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Falls back for both a null and an empty word, since the result goes straight into sentences such
// as "select your ROM first".
const char *media_word(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }

}  // namespace

// Null puts the real clock back, so clock_fn is never null and lobby_now can call it unchecked.
void lobby_set_clock(LobbyClockFn fn) { clock_fn = fn ? fn : clock_default; }
double lobby_now() { return clock_fn(); }

// The one gate to the service. It answers null for a null model as well, and while netplay is
// unavailable even if a table pointer is set, so a null test on the result covers all three cases.
NetplayServiceTable *lobby_service(const LauncherModel *m) {
    return m && m->netplay_available ? m->netplay_service : nullptr;
}

// ---- gates ----

bool launcher_netplay_disc_ok(const LauncherModel *m) {
    if (!m || !m->netplay_available) return false;
    // A platform without disc media has nothing to compare between players and passes at once.
    if (!m->platform || !m->platform->disc_media) return true;
    // Only verdict 1 (verified) passes; a disc verified with warnings (2) is refused here. The
    // digest must also be present, not just the verdict.
    return m->content_path_set && m->disc_verdict == 1 && m->disc_tracks_ok && m->disc_toc_digest[0];
}

const char *launcher_netplay_disc_text(const LauncherModel *m) { return m ? m->disc_track_message : ""; }

// The service's limit wins when it is above 1; otherwise the host's player count is used. Both
// paths end within 2..8: a service answer of 12 gives 8, and an answer of 1 with a player count of
// 1 gives 2.
int launcher_netplay_max_players(const LauncherModel *m, bool lan_only) {
    if (!m) return 2;
    NetplayServiceTable *t = lobby_service(m);
    if (t && t->max_players) {
        int n = t->max_players(t->user, lan_only ? 1 : 0, lan_only ? 1 : 0);
        if (n > 1) return std::min(n, 8);
    }
    return clampi(m->player_count, 2, 8);
}

const char *launcher_netplay_refusal_text(const char *code, bool relay) {
    // Null means "no sentence for this code", both for an empty code and for an unknown one, so a
    // caller with other codes needs a fallback text.
    if (!code || !code[0]) return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // The same code has two causes to explain. With `relay` set the advice is about the guests'
    // seats, without it about the port and the public endpoint.
    if (!std::strcmp(code, "relay_unavailable"))
        return relay ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                       "show connected and remove any spectators."
                     : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                       "found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

// ---- model initialisation ----

void lobby_model_init(LauncherModel *m) {
    if (!m) return;
    LobbyState &l = m->lobby;
    std::memset(&l, 0, sizeof l);
    // Row 0 is a real lobby, so "nothing selected" has to be -1; the zeroing above would otherwise
    // preselect the first row.
    l.lobby_selected = -1;
    set(l.host_port, "7777");
    set(l.host_advertised_ip, "Detecting...");
    set(l.direct_host, "127.0.0.1");
    set(l.direct_port, "7777");
    l.input_delay = 6;
    l.input_prediction = 10;
    l.rollback = true;
    // Must be set before the lobby_service call below, which returns this very field. Set later,
    // the rest of the initialisation would find no service.
    m->netplay_service = m->netplay_available ? m->host.netplay_service : nullptr;
    NetplayServiceTable *t = lobby_service(m);
    LauncherSettings &s = m->settings;
    // The host's display choices, only while netplay is available; at most
    // 16; a stored choice outside them is the first.
    if (m->netplay_available && m->host.netplay_choice_names)
        l.netplay_choice_count = clampi(m->host.netplay_choice_count, 0, 16);
    for (int i = 0; i < l.netplay_choice_count; i++) l.netplay_choice_names[i] = m->host.netplay_choice_names[i];
    // With no choices the count is 0, so any stored value fails the test and becomes 0 too.
    if (s.netplay_choice < 0 || s.netplay_choice >= l.netplay_choice_count) s.netplay_choice = 0;
    // The settings block is filled outside this code, so the name is terminated before it is read
    // as a string.
    s.player_name[sizeof s.player_name - 1] = 0;
    // The service's default fills in only an empty name; a stored name is kept. The edit field and
    // the lobby name below are built from the result, so this has to come first.
    if (t && !s.player_name[0] && t->player_name_default) copy(s.player_name, 64, ask_text(t->player_name_default, t->user));
    set(l.player_name_edit, s.player_name);
    if (t && t->lobby_url_get) set(l.lobby_server_url, ask_text(t->lobby_url_get, t->user));
    // Without a name the lobby name stays empty, and netplay_host_action fills it in once a name
    // is known.
    if (s.player_name[0]) setf(l.host_lobby_name, "%s's Lobby", s.player_name);
    l.host_max_players = clampi(m->player_count, 2, 8);
    if (t && t->max_players) {
        int n = t->max_players(t->user, 0, 0);
        if (n >= 2) l.host_max_players = std::min(n, 8);
    }
    if (t && t->max_players_set) {
        // The answer carries the rollback setting for this player count: 0 turns it off, a
        // positive value on, and a negative one leaves the default of on.
        int r = t->max_players_set(t->user, l.host_max_players);
        if (r >= 0) l.rollback = r != 0;
    }
    // After a match the launcher opens on the netplay page again instead of the dashboard. If the
    // service still reports a lobby, lobby_follow moves on to the room.
    if (t && m->host.returned_from_match) {
        launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
        l.lobby_connect_requested = true;
        // Still in the match's lobby: a LAN one is found again at the
        // address the host record names.
        const char *address = m->host.match_lobby_address;
        if (address && address[0] && t->in_lobby && t->in_lobby(t->user)) {
            l.lobby_is_lan = true;
            launcher_copy_text(l.lobby_lan_address, 96, address);
        } else {
            l.lobby_is_lan = false;
            l.lobby_lan_address[0] = 0;
        }
        if (t->rollback_get) l.rollback = t->rollback_get(t->user) != 0;
        if (t->delay_get) {
            int d = t->delay_get(t->user);
            // A delay below 2 isn't taken over; the default of 6 stands in for it. A stored 2 is
            // kept.
            l.input_delay = d < 2 ? 6 : d;
        }
    }
}

// ---- shared operations ----

void ui_lobby_error_text(LauncherModel *m) {
    // Turns the service's last error code into something the player sees: a dialog for a refused
    // name, otherwise a status line. Without a code nothing changes, so an earlier status stays
    // up.
    NetplayServiceTable *t = lobby_service(m);
    if (!t || !t->last_error) return;
    const char *code = t->last_error(t->user);
    if (!code || !code[0]) return;
    std::string c = code;  // the service's text lives only until the next call
    LobbyState &l = m->lobby;
    // Codes with one fixed sentence. Codes that need a dialog, the relay state or the matchmaking
    // text are handled before this table is searched, and a code found nowhere is shown as it is.
    static const struct {
        const char *code, *text;
    } plain[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy kavrel-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and "
                                "retry."},
        {"connect_timeout_lan", "LAN connection timed out. Check the address, firewall, and that both players are "
                                "still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods", "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or "
                            "turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files", "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of "
                             "another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    if (c == "name_rejected") {
        set(l.player_name_error, "That name can't be used. Please pick another one.");
        // The refused name is dropped from the settings so that lobby_connect doesn't send it
        // again, and the dialog opens to ask for another one.
        m->settings.player_name[0] = 0;
        l.player_name_dialog_open = l.player_name_prompted = true;
    } else if (c == "lobby_name_rejected") {
        set(l.lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
        // Reopens the host dialog, where the refused lobby name can be changed.
        l.host_dialog_open = true;
    } else if (const char *r = (c == "ice_not_connected" || c == "host_relay_unproven" ||
                                c == "host_relay_spectators" || c == "relay_unavailable")
                                   ? launcher_netplay_refusal_text(c.c_str(), ask(t->relay_through_host, t->user) != 0)
                                   : nullptr) {
        set(l.lobby_status, r);
    } else if (c == "cooldown") {
        // The service's own matchmaking text is preferred; the fixed wording is used only when
        // that text is missing or empty.
        const char *mm = ask_text(t->matchmaking_text, t->user);
        setf(l.lobby_status, "Matchmaking: %s", mm[0] ? mm : "Cooldown For Declining");
    } else {
        const char *text = nullptr;
        for (const auto &p : plain)
            if (c == p.code) text = p.text;
        if (text)
            set(l.lobby_status, text);
        else
            setf(l.lobby_status, "Lobby error: %s", c.c_str());
    }
    // Cleared only after the code has been copied and shown. Left in place, the same error would
    // open its dialog or overwrite the status again at the next call.
    if (t->error_clear) t->error_clear(t->user);
}

void lobby_connect(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    // The name goes to the service before the connection is opened, so it is already set when the
    // server is contacted. An empty name is not sent.
    if (m->settings.player_name[0] && t->player_name_set) t->player_name_set(t->user, m->settings.player_name);
    bool connected = ask(t->server_connected, t->user) != 0;
    bool connecting = ask(t->server_connecting, t->user) != 0;
    // Neither a live connection nor an attempt under way is started a second time, so this
    // function may be called repeatedly.
    if (!connected && !connecting && t->server_connect) t->server_connect(t->user);
    if (t->lists_refresh) t->lists_refresh(t->user);
    l.lobby_connect_requested = true;
    // Tests the state read before server_connect, so a connection requested just now shows this
    // text, while one that was already up leaves the status alone.
    if (!connected) set(l.lobby_status, "Connecting to lobby server\xE2\x80\xA6");
}

void lobby_refresh(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    // Mode 1 is the LAN list: it selects list source 1 and asks for the lists without connecting
    // to the lobby server. The other modes go through lobby_connect.
    if (l.netplay_mode == 1) {
        if (t->list_source_set) t->list_source_set(t->user, 1);
        if (t->lists_refresh) t->lists_refresh(t->user);
        l.lobby_connect_requested = true;
        l.lobby_status[0] = 0;
    } else {
        lobby_connect(m);
    }
    // The selection is an index into the list, and a refreshed list may hold another lobby at the
    // same index. Joining then needs a new choice.
    l.lobby_selected = -1;
}

const char *netplay_shown_name(const LauncherModel *m) {
    if (!m) return "";
    NetplayServiceTable *t = lobby_service(m);
    // State 2 is the one in which the service's display name counts. If that name is empty, the
    // name from the settings is shown instead.
    if (t && ask(t->signin_state, t->user) == 2) {
        const char *d = ask_text(t->display_name, t->user);
        if (d[0]) return d;
    }
    return m->settings.player_name;
}

void player_name_dialog_show(LauncherModel *m) {
    if (!lobby_service(m)) return;
    set(m->lobby.player_name_edit, netplay_shown_name(m));
    m->lobby.player_name_error[0] = 0;
    m->lobby.player_name_dialog_open = true;
}

// The last step before a match: takes a waiting session from the service, checks the game and the
// mods, stores the record in the settings and ends the launcher with "play". Without an active
// session it does nothing, so it can be called every frame.
void lobby_take_session(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t || !t->session_get) return;
    NetplaySessionRecord r;
    std::memset(&r, 0, sizeof r);
    // A record counts only if the call succeeds and marks it active; the zeroing above keeps an
    // untouched record inactive.
    if (!t->session_get(t->user, &r) || !r.active) return;
    if (!launcher_can_play(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_word(m));
        setf(m->lobby.lobby_status, "Cannot start: select your %s first.", media_word(m));
        // The session is given up here, unlike at the mod refusal below. Kept, it would be found
        // and refused again at each following call.
        if (t->session_release) t->session_release(t->user);
        return;
    }
    // The game's mods are set for the match first; a refusal leaves the
    // session waiting, to be tried again next frame.
    const ModServiceTable *mods = m->host.mod_service;
    if (mods && mods->netplay_check && !mods->netplay_check(mods->user, m->content_path)) {
        const char *e = mods->last_error ? mods->last_error(mods->user) : nullptr;
        set(m->mod_status, e && e[0] ? e : "The mod operation failed.");
        set(m->lobby.lobby_status, (std::string("Cannot start: ") + m->mod_status).c_str());
        return;
    }
    // The record is copied into the settings before the service releases the session, and result
    // code 1 (play) is set only once both are done.
    m->settings.netplay_launch = r;
    if (t->session_release) t->session_release(t->user);
    m->result_code = 1;
}

// Asks the service when it can tell. Without that entry only the launcher's own LAN flag is left
// to go by.
bool lobby_in_lobby(const LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return false;
    return t->in_lobby ? t->in_lobby(t->user) != 0 : m->lobby.lobby_is_lan;
}

// Keeps the page in step with the service: a room that has ended leads back to the netplay page,
// and a room that has begun opens the lobby page. When page and state agree, nothing is touched,
// so repeated calls are harmless.
void lobby_follow(LauncherModel *m) {
    if (!lobby_service(m)) return;
    bool in = lobby_in_lobby(m);
    LobbyState &l = m->lobby;
    if (!in && m->view == LAUNCHER_VIEW_LOBBY) {
        l.lobby_is_lan = l.lobby_settings_open = l.lobby_mods_open = false;
        // Dropped on leaving as well as on entering, so the mark never carries over from one room
        // to the next.
        g_lobby_process.match_settings_read = false;
        launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
        l.lobby_connect_requested = false;
    } else if (in && m->view != LAUNCHER_VIEW_LOBBY) {
        launcher_set_view(m, LAUNCHER_VIEW_LOBBY);
        g_lobby_process.match_settings_read = false;
    }
}

// ---- the browser's actions ----

namespace {

// Records the lobby just joined. An id that starts with "lan:" marks a LAN lobby, and the rest of
// the id is its address; for other lobbies the address is emptied so that none is left from an
// earlier one.
void joined(LauncherModel *m, const LobbyListEntry &e) {
    LobbyState &l = m->lobby;
    bool lan = starts_with(e.lobby_id, "lan:");
    l.lobby_is_lan = lan;
    if (lan)
        set(l.lobby_lan_address, e.lobby_id + 4);
    else
        l.lobby_lan_address[0] = 0;
    // A capacity below 2 counts as not reported and is replaced by the limit for this kind of
    // lobby.
    l.lobby_capacity = e.capacity >= 2 ? e.capacity : launcher_netplay_max_players(m, lan);
}

}  // namespace

void lobby_join_selected(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    if (l.lobby_selected < 0) {
        set(l.lobby_status, "Select a lobby from the server list.");
        return;
    }
    LobbyListEntry e;
    std::memset(&e, 0, sizeof e);
    // The row is looked up again at the moment of joining, because the lobby may have closed since
    // the list was drawn.
    if (!t->lobby_info || !t->lobby_info(t->user, l.lobby_selected, &e)) {
        set(l.lobby_status, "Selected lobby is no longer available.");
        return;
    }
    e.lobby_id[sizeof e.lobby_id - 1] = 0;
    if (e.locked) {
        // A locked lobby isn't joined from here: the password dialog opens with an empty field, so
        // a password typed for another lobby isn't offered again.
        l.join_password[0] = 0;
        l.password_dialog_open = true;
        return;
    }
    if (!t->lobby_join) return;
    char bind[64];
    // Zero means that a port was found and `bind` holds its text, which the join call below needs.
    if (free_udp_bind_text(bind, sizeof bind) != 0) {
        set(l.lobby_status, "No free UDP port near 7778. Try again.");
        return;
    }
    // Joined without a password, since locked lobbies have already left above. Only 0 is success;
    // -3 has its own message and other values share a general one.
    int r = t->lobby_join(t->user, &e, "", bind);
    if (r == 0)
        joined(m, e);
    else if (r == -3)
        set(l.lobby_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    else
        set(l.lobby_status, "Could not join lobby.");
}

// Prepares hosting and opens the host dialog. The checks run in order: first the disc, then a name
// from the sign-in or the settings. If the name is missing, the name dialog opens instead and the
// player has to choose hosting again.
void netplay_host_action(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    if (!launcher_netplay_disc_ok(m)) {
        const char *why = launcher_netplay_disc_text(m);
        set(l.lobby_status, why[0] ? why : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char *signed_name = ask(t->signin_state, t->user) == 2 ? ask_text(t->display_name, t->user) : "";
    // Copied at once, because the service's text doesn't outlive the next service call, and
    // lobby_connect makes several before the name is used below.
    std::string display = signed_name;
    if (display.empty() && !m->settings.player_name[0]) {
        player_name_dialog_show(m);
        return;
    }
    l.host_lan_only = l.netplay_mode == 1;
    // A LAN lobby doesn't need the server, so only the online mode connects here.
    if (!l.host_lan_only) lobby_connect(m);
    local_addresses_refresh(m);
    if (!l.host_lobby_name[0])
        setf(l.host_lobby_name, "%s's Lobby", display.empty() ? m->settings.player_name : display.c_str());
    l.host_dialog_open = true;
}

void netplay_automatch_action(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    // The action is a toggle: while queued (state 1) it leaves the queue instead of joining again.
    if (ask(t->queue_state, t->user) == 1) {
        if (t->queue_leave) t->queue_leave(t->user);
        return;
    }
    // With more than one queue the player has to choose in the dialog. With one, or without a
    // count, the join below passes null instead of a queue.
    if (t->queue_count && t->queue_count(t->user) > 1) {
        l.automatch_dialog_open = true;
        return;
    }
    if (!t->queue_join) return;
    if (t->queue_join(t->user, nullptr) == 0) {
        l.lobby_status[0] = 0;
    } else {
        const char *mm = ask_text(t->matchmaking_text, t->user);
        set(l.lobby_status, mm[0] ? mm : "Could not join the automatch queue.");
    }
}

void netplay_open_network_settings(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    set(m->lobby.lobby_server_url, ask_text(t->lobby_url_get, t->user));
    m->lobby.network_dialog_open = true;
}

// Sends one chat line and reports success. `line` is edited in place: trailing spaces are cut
// there, leading ones only skipped, so "  hi  " is sent as "hi". A line of spaces alone sends
// nothing and sets no status.
bool lobby_chat_send(LauncherModel *m, LobbyChatSend send, void *user, char *line, const char *failure) {
    if (!m || !line) return false;
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == ' ') line[--n] = 0;
    const char *start = line;
    while (*start == ' ') start++;
    if (!*start || !send) return false;
    char out[1024];
    launcher_emoji_text_restore(start, out, sizeof out);
    if (send(user, out) != 0) {
        set(m->lobby.lobby_status, failure ? failure : "");
        return false;
    }
    // Emptied only after a successful send, so a line that failed stays in the field for another
    // try.
    line[0] = 0;
    return true;
}

// ---- the room ----

namespace {

// The part after the first slash: "pack/skin" gives "skin", and a text without a slash is returned
// whole.
std::string feature_part(const std::string &item) {
    size_t slash = item.find('/');
    return slash == std::string::npos ? item : item.substr(slash + 1);
}

// The display names of the required resources of (package, feature), or
// none without the mod service's resource entries.
std::vector<std::string> required_resource_names(const LauncherModel *m, const std::string &package,
                                                 const std::string &feature, bool unselected_only) {
    std::vector<std::string> names;
    const ModServiceTable *mods = m->host.mod_service;
    if (!mods || !mods->resource_count || !mods->resource_info) return names;
    int n = mods->resource_count(mods->user, package.c_str(), feature.c_str());
    for (int i = 0; i < n; i++) {
        ModResourceInfo r;
        std::memset(&r, 0, sizeof r);
        if (!mods->resource_info(mods->user, package.c_str(), feature.c_str(), i, &r)) continue;
        r.label[sizeof r.label - 1] = 0;
        // With unselected_only, resources already marked ok are skipped as well, which leaves what
        // the player still has to select. Without it, every required resource is named.
        if (!r.required || (unselected_only && r.ok)) continue;
        // A resource without a label is named after its feature, so the list never holds an empty
        // name.
        names.push_back(r.label[0] ? r.label : feature);
    }
    return names;
}

// A linear search keeps the names in the order they were first met, which a sorted set would not.
// Empty names are dropped.
void add_once(std::vector<std::string> &list, const std::string &name) {
    if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Overloads the lobby function of the same name above; the argument types decide which one is
// called. An empty list gives an empty text.
std::string joined(const std::vector<std::string> &list) {
    std::string out;
    for (const std::string &s : list) out += (out.empty() ? "" : ", ") + s;
    return out;
}

}  // namespace

// Turns a member's "package/feature;package/feature" text into readable names. Each entry becomes
// the labels of its required resources, or the feature's own name if this machine's mod service
// knows none. Repeated names appear once.
std::string lobby_needed_files_names(const LauncherModel *m, const char *text) {
    std::vector<std::string> names;
    std::string all = text ? text : "";
    size_t at = 0;
    // The bound includes the size itself. The last piece ends at the size and sets `at` one past
    // it, which ends the loop; an empty text makes one pass with an empty item.
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(at, end - at);
        // Advanced before the empty-item test: done after it, the `continue` would read the same
        // empty item for ever.
        at = end + 1;
        if (item.empty()) continue;
        size_t slash = item.find('/');
        // An entry without a slash serves as both package and feature.
        std::string package = slash == std::string::npos ? item : item.substr(0, slash);
        std::string feature = feature_part(item);
        std::vector<std::string> found = required_resource_names(m, package, feature, false);
        if (found.empty()) found.push_back(feature);
        for (const std::string &n : found) add_once(names, n);
    }
    return joined(names);
}

// The names of files this player still has to select for the lobby's mods, each once. It is empty
// when either service lacks the entries needed, so an empty list can also mean "can't tell".
std::vector<std::string> lobby_resource_needs(const LauncherModel *m) {
    std::vector<std::string> needs;
    NetplayServiceTable *t = lobby_service(m);
    const ModServiceTable *mods = m->host.mod_service;
    if (!t || !t->lobby_mod_count || !t->lobby_mod_info || !mods || !mods->resource_count || !mods->resource_info)
        return needs;
    int n = t->lobby_mod_count(t->user);
    for (int i = 0; i < n; i++) {
        LobbyModInfo info;
        std::memset(&info, 0, sizeof info);
        if (!t->lobby_mod_info(t->user, i, &info)) continue;
        info.package_id[sizeof info.package_id - 1] = info.feature_ids[sizeof info.feature_ids - 1] = 0;
        // A mod that isn't installed has no local resources to look up, so it adds nothing here.
        if (!info.installed) continue;
        std::string ids = info.feature_ids;
        size_t at = 0;
        while (at <= ids.size()) {
            size_t end = ids.find(',', at);
            if (end == std::string::npos) end = ids.size();
            std::string feature = ids.substr(at, end - at);
            at = end + 1;
            if (feature.empty()) continue;
            for (const std::string &name : required_resource_names(m, info.package_id, feature, true)) add_once(needs, name);
        }
    }
    return needs;
}

// The same walk as lobby_resource_needs, but with whole records, so that a caller knows which
// package, feature and resource each need belongs to. Nothing is merged: two features that need a
// file with the same label give two records, where the name list has one.
std::vector<LobbyResourceNeed> lobby_resource_need_records(const LauncherModel *m) {
    std::vector<LobbyResourceNeed> needs;
    NetplayServiceTable *t = lobby_service(m);
    const ModServiceTable *mods = m->host.mod_service;
    if (!t || !t->lobby_mod_count || !t->lobby_mod_info || !mods || !mods->resource_count || !mods->resource_info)
        return needs;
    int n = t->lobby_mod_count(t->user);
    for (int i = 0; i < n; i++) {
        LobbyModInfo info;
        std::memset(&info, 0, sizeof info);
        if (!t->lobby_mod_info(t->user, i, &info)) continue;
        info.package_id[sizeof info.package_id - 1] = info.feature_ids[sizeof info.feature_ids - 1] = 0;
        info.name[sizeof info.name - 1] = 0;
        if (!info.installed) continue;
        std::string ids = info.feature_ids;
        size_t at = 0;
        while (at <= ids.size()) {
            size_t end = ids.find(',', at);
            if (end == std::string::npos) end = ids.size();
            std::string feature = ids.substr(at, end - at);
            at = end + 1;
            if (feature.empty()) continue;
            int count = mods->resource_count(mods->user, info.package_id, feature.c_str());
            for (int r = 0; r < count; r++) {
                LobbyResourceNeed need;
                // Only the plain resource part is zeroed. The record also holds string objects,
                // and clearing their bytes would corrupt them.
                std::memset(&need.resource, 0, sizeof need.resource);
                if (!mods->resource_info(mods->user, info.package_id, feature.c_str(), r, &need.resource)) continue;
                need.resource.label[sizeof need.resource.label - 1] = 0;
                need.resource.id[sizeof need.resource.id - 1] = 0;
                if (!need.resource.required || need.resource.ok) continue;
                need.package_id = info.package_id;
                need.feature_id = feature;
                need.mod_name = info.name[0] ? info.name : info.package_id;
                needs.push_back(need);
            }
        }
    }
    return needs;
}

namespace {

// Appends to a terminated buffer and writes the separator only if something is there already. When
// the buffer is full the text is cut, and the terminator stays inside it.
void join_into(char *dst, size_t size, const char *item, const char *separator) {
    size_t n = std::strlen(dst);
    std::snprintf(dst + n, n < size ? size - n : 0, "%s%s", n ? separator : "", item);
}

}  // namespace

void lobby_room_view(const LauncherModel *m, RoomView *v) {
    std::memset(v, 0, sizeof *v);
    // Set before the service test, so a view without a service still has two player seats to draw.
    v->player_seats = 2;
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    int seats = ask(t->seat_count, t->user);
    // A seat count below 2 counts as unknown; the capacity noted at joining is used next, then 2.
    if (seats < 2) seats = m->lobby.lobby_capacity >= 2 ? m->lobby.lobby_capacity : 2;
    v->player_seats = clampi(seats, 2, 8);
    v->spectator_base = t->spectator_seat_base ? t->spectator_seat_base(t->user, 0) : 0;
    // Spectator seats are numbered from the base upwards. A base of 0 means there is no such
    // range, and the spectator table stays empty.
    if (ask(t->spectators_on, t->user) && v->spectator_base >= 1)
        v->spectator_seats = clampi(ask(t->spectator_seat_count, t->user), 0, 4);
    int count = ask(t->member_count, t->user);
    for (int i = 0; i < count && t->member_info; i++) {
        LobbyMember mb;
        std::memset(&mb, 0, sizeof mb);
        if (!t->member_info(t->user, i, &mb)) continue;
        mb.name[63] = mb.account_id[39] = mb.country[3] = mb.needed_files[255] = 0;
        if (mb.spectator) {
            // Turns the room-wide seat number into a table row: with a base of 8, seat 9 is row 1.
            // Members outside the table are left out of the view.
            int s = mb.seat - v->spectator_base;
            if (s >= 0 && s < v->spectator_seats) {
                v->spectators[s] = mb;
                v->spectator_occupied[s] = mb.name[0] != 0;
            }
        } else if (mb.seat >= 0 && mb.seat < 8) {
            v->players[mb.seat] = mb;
            // A seat counts as taken only when its member has a name; an entry without one is
            // drawn as free.
            v->player_occupied[mb.seat] = mb.name[0] != 0;
        }
    }
    for (int s = 0; s < v->player_seats; s++) {
        if (!v->player_occupied[s]) continue;
        const LobbyMember &mb = v->players[s];
        v->occupied_count++;
        // The host counts towards the players present but is never waited for, so it can't appear
        // in the lists below.
        if (mb.host) continue;
        // Missing mods count only once the member has reported them; until then the ready flag
        // alone decides.
        if (!mb.ready || (mb.mods_reported && mb.missing_mods > 0)) {
            v->not_ready_count++;
            join_into(v->not_ready_names, sizeof v->not_ready_names, mb.name, ", ");
        }
        // Files are named only when the member's mods are complete. The local player is left out
        // because its own needs come from lobby_resource_needs below.
        if (!mb.is_me && mb.mods_reported && mb.missing_mods == 0 && mb.missing_files > 0) {
            char entry[256];
            std::snprintf(entry, sizeof entry, "%s (%s)", mb.name, lobby_needed_files_names(m, mb.needed_files).c_str());
            v->needs_files_count++;
            join_into(v->needs_files_text, sizeof v->needs_files_text, entry, ", ");
        }
    }
    std::vector<std::string> needs = lobby_resource_needs(m);
    v->my_needs_count = int(needs.size());
    launcher_copy_text(v->my_needs_names, sizeof v->my_needs_names, joined(needs).c_str());
    v->local_not_verified = !launcher_can_play(m);
    v->is_host = ask(t->is_host, t->user) != 0;
    v->link_lobby = v->player_seats >= 4 && (ask(t->lobby_kind_get, t->user) == 1 || ask(t->link_supported, t->user));
}

// Finds a member by room-wide seat number, player seats first and then the spectator range. The
// pointer leads into `v` and is valid only as long as that view is. Null means a free or unknown
// seat, and spectator_table is then left unset.
const LobbyMember *lobby_room_member(const RoomView *v, int seat, bool *spectator_table) {
    if (seat >= 0 && seat < v->player_seats && v->player_occupied[seat]) {
        if (spectator_table) *spectator_table = false;
        return &v->players[seat];
    }
    int s = seat - v->spectator_base;
    if (v->spectator_seats > 0 && s >= 0 && s < v->spectator_seats && v->spectator_occupied[s]) {
        if (spectator_table) *spectator_table = true;
        return &v->spectators[s];
    }
    return nullptr;
}

// `row` counts within its own table, not across the room. The host may drag anyone if the service
// can move members; others may drag only themselves, and only if a seat or a swap can be
// requested.
bool lobby_row_draggable(const LauncherModel *m, const RoomView *v, bool spectators, int row) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return false;
    bool occupied = spectators ? (row >= 0 && row < 4 && v->spectator_occupied[row])
                               : (row >= 0 && row < 8 && v->player_occupied[row]);
    if (!occupied) return false;
    const LobbyMember &mb = spectators ? v->spectators[row] : v->players[row];
    return (v->is_host && t->member_move) || (mb.is_me && (t->seat_request || t->swap_request));
}

// Carries out a drop from room-wide seat `from` onto a table row. The host moves members directly;
// otherwise players move only themselves, by requesting a free seat or asking its holder to swap.
void lobby_seat_drop(LauncherModel *m, const RoomView *v, int from, bool to_spectators, int row) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    const char *prefix = to_spectators ? "S" : "P";
    // Row to room-wide seat: with a spectator base of 8, row 1 is seat 9, while the messages call
    // it S2.
    int g = (to_spectators ? v->spectator_base : 0) + row;
    if (from == g) return;
    bool from_spectators = false;
    const LobbyMember *dragged = lobby_room_member(v, from, &from_spectators);
    if (!dragged) return;
    bool mine = dragged->is_me != 0;
    bool spectator_move = from_spectators || to_spectators;
    bool host = v->is_host;
    bool occupied = to_spectators ? v->spectator_occupied[row] : v->player_occupied[row];
    const LobbyMember *target = to_spectators ? &v->spectators[row] : &v->players[row];
    LobbyState &l = m->lobby;
    // The host's own move into or out of the spectator table takes this path only if the service
    // lets the host spectate. Otherwise it falls through to the checks below.
    if (host && t->member_move && (!mine || !spectator_move || ask(t->host_may_spectate, t->user))) {
        if (t->member_move(t->user, from, g) != 0) setf(l.lobby_status, "Could not move %s to %s%d.", dragged->name, prefix, row + 1);
        return;
    }
    if (!mine) return;
    if (spectator_move) {
        // Two drops would put the host among the spectators: the host moving there, and a
        // spectator swapping with the host's player seat. Both need the service's consent.
        bool needs = (host && to_spectators) || (!host && occupied && target->host && from_spectators);
        if (needs && !ask(t->host_may_spectate, t->user)) {
            set(l.lobby_status, "This room cannot run the match with the host in the spectator table.");
            return;
        }
    }
    if (occupied) {
        if (!t->swap_request)
            setf(l.lobby_status, "%s%d is taken.", prefix, row + 1);
        else if (t->swap_request(t->user, g) != 0)
            setf(l.lobby_status, "Could not ask %s to swap seats.", target->name);
    } else if (!t->seat_request || t->seat_request(t->user, g) != 0) {
        setf(l.lobby_status, "Could not move to %s%d (seat refused by the host).", prefix, row + 1);
    }
}

// Picks the input delay from the latency in milliseconds. With rollback it reads a step table,
// where 100 gives 7. Without it, the latency is rounded up to steps of 33 and 3 is added: 100
// gives 4 steps and a delay of 7, 0 gives 4, and 600 would give 22 but is held at 20.
int lobby_auto_delay(int latency, bool rollback) {
    if (rollback) {
        return latency < 50 ? 4 : latency < 80 ? 5 : latency < 120 ? 7 : latency < 160 ? 8 : latency < 200 ? 9 : 10;
    }
    int q = (latency + 32) / 33;
    return q < 1 ? 4 : std::min(q + 3, 20);
}

// Four more than the delay, held within 6..16: a delay of 7 gives 11, and 20 gives 16. A delay
// below 2 gives 6.
int lobby_auto_prediction(int delay) { return delay < 2 ? 6 : std::min(std::max(delay + 4, 6), 16); }

int lobby_peer_latency(const LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t || !t->member_info) return 0;
    int worst = 0, n = ask(t->member_count, t->user);
    for (int i = 0; i < n; i++) {
        LobbyMember mb;
        std::memset(&mb, 0, sizeof mb);
        // A negative latency means no measurement and is skipped, as is the local player. If
        // nobody is left the result is 0, which yields the smallest automatic delay.
        if (!t->member_info(t->user, i, &mb) || mb.is_me || mb.latency_ms < 0) continue;
        worst = std::max(worst, mb.latency_ms);
    }
    return worst;
}

// Sends the match options and then asks for the start. The order matters: the delay depends on the
// rollback choice, and the prediction on the delay just set. With rollback and a latency of 100
// that gives a delay of 7 and a prediction of 11.
void lobby_start_match(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    if (t->rollback_set) t->rollback_set(t->user, l.rollback ? 1 : 0);
    int latency = lobby_peer_latency(m);
    if (!l.manual_delay && t->delay_set) {
        l.input_delay = lobby_auto_delay(latency, l.rollback);
        t->delay_set(t->user, l.input_delay);
    }
    if (l.rollback && !l.manual_prediction && t->prediction_set) {
        l.input_prediction = lobby_auto_prediction(l.input_delay);
        t->prediction_set(t->user, l.input_prediction);
    }
    // Vanilla is sent as 1 when no lobby mod is active; a service without that query counts as
    // having none.
    if (t->vanilla_set) t->vanilla_set(t->user, ask(t->lobby_mods_active, t->user) == 0 ? 1 : 0);
    if (!t->match_start || t->match_start(t->user, &m->settings) != 0) {
        set(l.lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    // Cleared before the session is taken, because lobby_take_session may write a refusal there
    // that has to stay visible.
    l.lobby_status[0] = 0;
    if (ask(t->session_ready, t->user))
        lobby_take_session(m);
    else
        set(l.lobby_status, "Starting match\xE2\x80\xA6");
}

bool lobby_swap_incoming(LauncherModel *m, char *name, size_t size, int *seat) {
    NetplayServiceTable *t = lobby_service(m);
    // The service is told that it may write 64 bytes, so a smaller buffer is refused before the
    // call.
    if (!t || !t->swap_incoming || !name || size < 64 || !seat) return false;
    std::memset(name, 0, 64);
    *seat = -1;
    if (!t->swap_incoming(t->user, name, 64, seat)) return false;
    name[63] = 0;
    // While snoozed, a request is declined on the player's behalf and reported as none, so no
    // dialog opens and the asker still gets an answer.
    if (lobby_now() < g_lobby_process.swap_snooze_until) {
        if (t->swap_answer) t->swap_answer(t->user, 0);
        return false;
    }
    return true;
}

void lobby_swap_answer(LauncherModel *m, bool swap) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    if (t->swap_answer) t->swap_answer(t->user, swap ? 1 : 0);
    // Only a refusal starts the snooze; for the next 30 seconds lobby_swap_incoming declines
    // further requests by itself.
    if (!swap) g_lobby_process.swap_snooze_until = lobby_now() + 30.0;
}

int lobby_swap_snooze_seconds() {
    double left = g_lobby_process.swap_snooze_until - lobby_now();
    // Counts the started second as a whole one, so 0.2 seconds left shows 1, and 0 appears only
    // when the snooze is over.
    return left > 0 ? int(left) + 1 : 0;
}

void lobby_leave(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    // Closes the room's panels and forgets its capacity and LAN mark, so the next room doesn't
    // begin with them.
    l.lobby_is_lan = l.lobby_settings_open = l.lobby_mods_open = false;
    l.lobby_capacity = 0;
    // The next lobby may show the prompt again, even if it was dismissed in this one.
    g_lobby_process.rom_prompt_dismissed = false;
    if (t->lobby_leave) t->lobby_leave(t->user);
    launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
    l.lobby_connect_requested = false;
}

// Names the first reason why PLAY is blocked, or null if there is none. The order is by what to
// settle first: a second player, then the local player's game and files, then the others.
const char *lobby_play_block_text(const RoomView *v) {
    if (v->occupied_count < 2) return "Waiting for another player to join";
    if (v->local_not_verified) return "Select your copy of the game first";
    if (v->my_needs_count) return "Select the files this lobby's mods need first";
    if (v->not_ready_count) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (v->needs_files_count) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

// The state of the first memory card: -1 for another console, 0 when the card is switched off or
// known to be unformatted, 1 otherwise.
int local_card_state(const LauncherModel *m) {
    if (!launcher_is_psx_model(m)) return -1;
    if (!m->settings.memcard_enabled[0]) return 0;
    // Without a path or a valid summary nothing speaks against the card, so it counts as usable.
    if (!m->settings.memcard_path[0][0] || !m->card_summary_valid[0]) return 1;
    return m->card_formatted[0] ? 1 : 0;
}
