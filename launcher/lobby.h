// The rules the netplay pages share, apart from drawing: the lobby state's
// defaults, the service's error codes as user texts, connecting and
// refreshing, joining a listed lobby, hosting and automatch actions, taking
// a negotiated session, following the lobby between the browser and the
// room, the room's seat view with seat moves, swaps and seat requests, and
// the host's match start with its input-delay rule. Every operation tests
// the service and each slot before use; without a service (this build)
// they do nothing. Main thread only.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher_types.h"

// The service when netplay is available, else null.
NetplayServiceTable *lobby_service(const LauncherModel *model);

// Model initialisation's part: defaults, the player name, the server URL,
// the lobby name and the player limit; the return from a match.
void lobby_model_init(LauncherModel *model);

// The clock the timers use (seconds); tests replace it.
using LobbyClockFn = double (*)();
void lobby_set_clock(LobbyClockFn fn);
double lobby_now();

// Gates.
bool launcher_netplay_disc_ok(const LauncherModel *model);
// The disc check's own text for a disc netplay refuses, or "".
const char *launcher_netplay_disc_text(const LauncherModel *model);
int launcher_netplay_max_players(const LauncherModel *model, bool lan_only);
const char *launcher_netplay_refusal_text(const char *code, bool relay_through_host);

void ui_lobby_error_text(LauncherModel *model);
void lobby_connect(LauncherModel *model);
void lobby_refresh(LauncherModel *model);
const char *netplay_shown_name(const LauncherModel *model);
void player_name_dialog_show(LauncherModel *model);
void lobby_take_session(LauncherModel *model);
// Run once per frame: brings the room forward while in a lobby and returns
// to the browser when the lobby is left or lost.
void lobby_follow(LauncherModel *model);
bool lobby_in_lobby(const LauncherModel *model);

void lobby_join_selected(LauncherModel *model);
void netplay_host_action(LauncherModel *model);
void netplay_automatch_action(LauncherModel *model);
void netplay_open_network_settings(LauncherModel *model);

// Chat: trims the line in place and sends it; false when nothing was sent.
// A failed send writes `failure` into the status line; a sent one empties
// the line.
using LobbyChatSend = int (*)(void *user, const char *text);
bool lobby_chat_send(LauncherModel *model, LobbyChatSend send, void *user, char *line, const char *failure);

// The display names of a member's needed files (';'-separated
// package/feature ids): the feature's required resources as the mod
// service names them, else the feature id.
std::string lobby_needed_files_names(const LauncherModel *model, const char *text);
// The required resources of the lobby's installed mods that this machine
// has not selected yet, by display name, each once.
std::vector<std::string> lobby_resource_needs(const LauncherModel *model);
// The same needs as records, in plan order: for each required resource of
// the plan's installed features that has no accepted selection, the
// package, the feature, the mod's display name and the resource.
struct LobbyResourceNeed {
    std::string package_id, feature_id, mod_name;
    ModResourceInfo resource;
};
std::vector<LobbyResourceNeed> lobby_resource_need_records(const LauncherModel *model);

// The room.
struct RoomView {
    LobbyMember players[8];
    bool player_occupied[8];
    LobbyMember spectators[4];
    bool spectator_occupied[4];
    int player_seats;     // 2..8
    int spectator_seats;  // 0..4
    int spectator_base;
    int occupied_count;
    int not_ready_count;
    char not_ready_names[160];
    int needs_files_count;
    char needs_files_text[256];
    int my_needs_count;
    char my_needs_names[160];
    bool local_not_verified;
    bool is_host;
    bool link_lobby;
};
void lobby_room_view(const LauncherModel *model, RoomView *view);
// The member at a global seat, or null.
const LobbyMember *lobby_room_member(const RoomView *view, int seat, bool *spectator_table);
// A row of `table` (0 players, 1 spectators) dropped onto by the member of
// global seat `from`; writes the refusals into the status line.
void lobby_seat_drop(LauncherModel *model, const RoomView *view, int from, bool to_spectators, int row);
bool lobby_row_draggable(const LauncherModel *model, const RoomView *view, bool spectators, int row);

// The automatic input delay for the highest peer latency, and the
// prediction that goes with a delay.
int lobby_auto_delay(int latency_ms, bool rollback);
int lobby_auto_prediction(int input_delay);
void lobby_start_match(LauncherModel *model);
// The highest latency of the other members (0 when none is measured).
int lobby_peer_latency(const LauncherModel *model);

// An incoming swap request: true while the "Swap seats?" question is up
// (`name` and `seat` filled); a snoozed request is declined at once.
bool lobby_swap_incoming(LauncherModel *model, char *name, size_t size, int *seat);
void lobby_swap_answer(LauncherModel *model, bool swap);
// Whole seconds of the snooze left plus one, 0 when none.
int lobby_swap_snooze_seconds();

// Leaving the room from its footer.
void lobby_leave(LauncherModel *model);
// PLAY of the room footer: its tooltip when disabled, or null.
const char *lobby_play_block_text(const RoomView *view);

// -1 not psx, 0 card 1 off, else whether card 1 is valid.
int local_card_state(const LauncherModel *model);
