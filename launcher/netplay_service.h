// The netplay service table: everything the netplay pages need from a
// lobby server, LAN peers or a match goes through these operations, which
// a host may supply. This build's host supplies none (there is no netplay
// transport), so the pages stay hidden and a launch hand-off is refused.
//
// The table is 125 pointer-sized slots in a fixed order: slot 0 is the
// service's own pointer passed first to every operation, the others are
// operations that may be null (a null slot means the feature is not
// offered). Texts are NUL-terminated UTF-8; a returned text stays valid
// until the next call into the table. Output records are zeroed by the
// caller before each call. Every call is made on the launcher's main
// thread, several per frame, so the service answers from state it holds.
#pragma once
#include <cstddef>
#include <cstdint>

// The table passes the settings block by pointer only, so a declaration is enough here; reading a
// field would need the full type.
struct LauncherSettings;

// The negotiated session handed to main; the launcher reads only `active`,
// `slot` and `session_id`, main maps the rest onto its session settings.
struct NetplaySessionRecord {
    // Zero means no session, even when session_get reports success. The caller clears the record
    // first, so a service that writes nothing also reads as no session.
    int32_t active;
    int32_t slot;
    int32_t input_player;
    // The addresses are held in the record, not pointed to, so a plain assignment copies the whole
    // session. The hand-off relies on this when it stores its local record in the settings after
    // calling session_release. Each text has room for 63 bytes and a terminator.
    char bind_address[64];
    char peer_address[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t prediction;
    int32_t player_count;
    int32_t slot_count;
    int32_t player_mask;
    int32_t extra_flag_a;
    int32_t relay_forced;
    int32_t rollback_mode;
    int32_t extra_flag_b;
    int32_t extra_value;
    int32_t guest_memcard;
    int32_t host_spectates;
    int32_t seat_map_present;
    // Starts at byte 196: 12 for the first three integers, 128 for the addresses and 56 for the
    // fourteen integers from session_id to seat_map_present. Its nine entries take 36 bytes, which
    // puts extra_flag_c at 232.
    int32_t seat_map[9];
    int32_t extra_flag_c;
};

// One row of the lobby list: lobby_info fills it and lobby_join takes a pointer to it. All texts
// are stored inside, so a copied row holds no pointer into the service.
struct LobbyListEntry {
    // After "lan:" and the terminator, 35 bytes are left for host:port.
    char lobby_id[40];  // a LAN/Direct IP lobby: "lan:" and host:port
    char name[160];
    int32_t seated;
    int32_t capacity;
    int32_t locked;
    int32_t latency_ms;  // negative: not measured
    int32_t kind;        // 1 DEV-Aver
    char country[4];
    int32_t spectators_allowed;
    int32_t spectator_limit;
    int32_t spectators;
    int32_t latency_estimated;
};

// member_info finds a member by index, but member_kick and member_move take seats. The two need
// not agree, since spectator seats start at their own base, so pass on the `seat` field and not
// the index.
struct LobbyMember {
    int32_t seat;  // players 0..7, spectators from the spectator seat base
    char name[64];
    char account_id[40];
    int32_t ready;
    int32_t host;
    int32_t latency_ms;
    int32_t is_me;
    int32_t bios_known;
    int32_t has_bios_dump;
    int32_t uses_openbios;
    int32_t spectator;
    int32_t can_bring_card;
    int32_t has_card;
    int32_t card_offered;
    char country[4];
    int32_t mods_reported;
    int32_t missing_mods;
    int32_t missing_files;
    // Separators and terminator count towards the 256 bytes: three ids of 20 bytes take 62 bytes
    // plus the terminator.
    char needed_files[256];  // ';'-separated package/feature ids
};

struct OnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_me;
};

// Both chats share this layout: room_chat_entry and server_chat_entry fill it, and each chat has
// its own count operation. report_send identifies messages by id texts, not by their index in a
// chat.
struct ChatEntry {
    char sender[64];
    char message_id[40];
    char sender_account[40];
    char text[256];
    int32_t mine;
    int32_t system;
    uint32_t sequence;
};

// Used by the service's local_address_info and also by netplay_interface_addresses, which needs no
// service, so a change of layout touches both.
struct LocalAddress {
    char address[64];
    char label[64];
};

// queue_info fills an entry and queue_join takes a pointer to one. The texts live in the entry, so
// the caller's copy outlasts later calls into the table, unlike a text returned by pointer.
struct AutomatchQueue {
    char queue_id[48];
    char label[64];
    char description[128];
    char release[52];
};

// match_offer_info takes no index and match_offer_answer names no offer, so the interface deals
// with one offer at a time.
struct MatchOffer {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue_name[64];
    int32_t latency_ms;
    int32_t seconds_left;
};

struct LobbyModInfo {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t built_in;
    char host_runs[192];
    char feature_ids[192];
};

// The layout is the contract: an operation is reached by its position, so slots must not be
// inserted, removed or reordered. Test a slot for null before calling through it, and pass `user`
// back as the first argument. Success is not signalled in one way: launch_record_accept answers 0
// when it accepts, while session_get answers non-zero when it succeeds, so test each result by its
// own rule.
struct NetplayServiceTable {
    void *user;                                                                   // 0
    const char *(*lobby_url_get)(void *u);                                        // 1
    void (*lobby_url_set)(void *u, const char *url);                              // 2
    void (*server_connect)(void *u);                                              // 3
    int (*server_connected)(void *u);                                             // 4
    void (*poll)(void *u);                                                        // 5
    void (*player_name_set)(void *u, const char *name);                           // 6
    const char *(*player_name_default)(void *u);                                  // 7
    void (*lists_refresh)(void *u);                                               // 8
    int (*lobby_count)(void *u);                                                  // 9
    int (*lobby_info)(void *u, int row, LobbyListEntry *out);                     // 10
    // Sizes of text buffers are int throughout the table, so callers convert a sizeof, as the
    // hand-off does for its reason.
    int (*lan_address)(void *u, char *out, int size);                             // 11
    int (*public_address)(void *u, char *out, int size);                          // 12
    int (*lobby_create)(void *u, const char *name, const char *bind, const char *password,
                        const LauncherSettings *settings, int lan_only, int max_players);  // 13
    int (*lobby_join)(void *u, const LobbyListEntry *entry, const char *password, const char *bind);  // 14
    void (*lobby_leave)(void *u);                                                 // 15
    int (*in_lobby)(void *u);                                                     // 16
    int (*is_host)(void *u);                                                      // 17
    int (*member_count)(void *u);                                                 // 18
    int (*member_info)(void *u, int index, LobbyMember *out);                     // 19
    int (*member_move)(void *u, int from_seat, int to_seat);                      // 20
    // Two slots on one line. They hold the places that keep vanilla_set at 23; without them each
    // later operation would move down by two.
    void *unused_21, *unused_22;                                                  // 21, 22
    void (*vanilla_set)(void *u, int flag);                                       // 23
    int (*match_start)(void *u, const LauncherSettings *settings);                // 24
    int (*session_ready)(void *u);                                                // 25
    void (*session_release)(void *u);                                             // 26
    // The hand-off counts this as success only when the return value and the record's `active` are
    // both non-zero.
    int (*session_get)(void *u, NetplaySessionRecord *out);                       // 27
    int (*local_address_info)(void *u, int index, LocalAddress *out);             // 28
    void (*member_kick)(void *u, int seat);                                       // 29
    // The slot may be null and so may the returned text, or the text may be empty; the hand-off
    // tests for all three before it adds the text to its reason.
    const char *(*last_error)(void *u);                                           // 30
    void (*error_clear)(void *u);                                                 // 31
    int (*delay_get)(void *u);                                                    // 32
    void (*delay_set)(void *u, int frames);                                       // 33
    void *queried_34;                                                             // 34
    void *unused_35;                                                              // 35
    int (*seat_count)(void *u);                                                   // 36
    void *queried_37;                                                             // 37
    void *unused_38;                                                              // 38
    int (*rollback_get)(void *u);                                                 // 39
    void (*rollback_set)(void *u, int flag);                                      // 40
    int (*prediction_get)(void *u);                                               // 41
    void (*prediction_set)(void *u, int frames);                                  // 42
    int (*multitap_analog_get)(void *u);                                          // 43
    void (*multitap_analog_set)(void *u, int flag);                               // 44
    int (*server_connecting)(void *u);                                            // 45
    void *unused_46, *unused_47, *unused_48, *unused_49;                          // 46..49
    void (*mod_download_cancel)(void *u);                                         // 50
    // A value of 100 or more is not a finished percentage but an idle download, so test for it
    // before showing progress.
    int (*mod_download_progress)(void *u);                                        // 51: 0..99, above: idle
    int (*mod_download_error)(void *u, char *text, int size);                     // 52
    int (*link_supported)(void *u);                                               // 53
    int (*lobby_kind_get)(void *u);                                               // 54
    void (*lobby_kind_set)(void *u, int kind);                                    // 55
    void (*lobby_mods_changed)(void *u);                                          // 56
    int (*lobby_mod_count)(void *u);                                              // 57
    int (*lobby_mod_info)(void *u, int index, LobbyModInfo *out);                 // 58
    int (*lobby_mods_active)(void *u);                                            // 59
    int (*mod_download_all)(void *u);                                             // 60: 0 started
    int (*mod_download_supported)(void *u);                                       // 61
    // The value -2 means busy here but failed in mod_download_entry_progress, so the two results
    // cannot share one test.
    int (*mod_download_one)(void *u, int index);                                  // 62: 0 started, -2 busy
    int (*mod_download_entry_progress)(void *u, int index);                       // 63: 0..99, -2 failed
    int (*seat_request)(void *u, int seat);                                       // 64
    int (*swap_request)(void *u, int seat);                                       // 65
    int (*swap_incoming)(void *u, char *name, int size, int *seat);               // 66
    void (*swap_answer)(void *u, int swap);                                       // 67
    int (*swap_state)(void *u);                                                   // 68
    void (*swap_state_clear)(void *u);                                            // 69
    int (*spectators_allowed_get)(void *u);                                       // 70
    void (*spectators_allowed_set)(void *u, int flag);                            // 71
    int (*spectators_on)(void *u);                                                // 72
    int (*spectator_seat_count)(void *u);                                         // 73
    void *unused_74, *unused_75;                                                  // 74, 75
    // Gives the number that spectator seats start from, which is what separates them from player
    // seats in LobbyMember::seat.
    int (*spectator_seat_base)(void *u, int zero);                                // 76
    void (*memcard_offer_set)(void *u, int card_state, int offer);                // 77
    int (*guest_memcards_allowed)(void *u);                                       // 78
    void (*guest_memcards_allow_set)(void *u, int flag);                          // 79
    int (*room_chat_send)(void *u, const char *text);                             // 80
    int (*room_chat_count)(void *u);                                              // 81
    int (*room_chat_entry)(void *u, int index, ChatEntry *out);                   // 82
    int (*host_may_spectate)(void *u);                                            // 83
    int (*online_player_count)(void *u);                                          // 84
    int (*online_player_info)(void *u, int index, OnlinePlayer *out);             // 85
    int (*server_chat_send)(void *u, const char *text);                           // 86
    int (*server_chat_count)(void *u);                                            // 87
    int (*server_chat_entry)(void *u, int index, ChatEntry *out);                 // 88
    int (*name_check)(void *u, const char *name);                                 // 89
    int (*signin_available)(void *u);                                             // 90
    int (*signin_start)(void *u);                                                 // 91
    int (*signin_state)(void *u);                                                 // 92
    const char *(*display_name)(void *u);                                         // 93
    const char *(*account_handle)(void *u);                                       // 94
    const char *(*signin_error)(void *u);                                         // 95
    void (*sign_out)(void *u);                                                    // 96
    int (*display_name_set)(void *u, const char *name);                           // 97
    int (*report_send)(void *u, const char *const *message_ids, int count, const char *reason,
                       const char *note);                                         // 98
    void (*blocked_set)(void *u, const char *ids);                                // 99
    void (*list_source_set)(void *u, int source);                                 // 100
    int (*automatch_available)(void *u);                                          // 101
    int (*queue_count)(void *u);                                                  // 102
    int (*queue_info)(void *u, int index, AutomatchQueue *out);                   // 103
    int (*queue_join)(void *u, const AutomatchQueue *queue);                      // 104 (null: default queue)
    void (*queue_leave)(void *u);                                                 // 105
    int (*queue_state)(void *u);                                                  // 106
    int (*queue_seconds)(void *u);                                                // 107
    int (*queue_waiting)(void *u);                                                // 108
    int (*match_offer_info)(void *u, MatchOffer *out);                            // 109
    void (*match_offer_answer)(void *u, int accept);                              // 110
    const char *(*matchmaking_text)(void *u);                                     // 111
    int (*connection_type_count)(void *u);                                        // 112
    // Takes an index and hands the type's id back through `id`. connection_type_get and
    // connection_type_set deal in that id, so an index must not be passed to them.
    const char *(*connection_type_name)(void *u, int index, int *id);             // 113
    int (*connection_type_get)(void *u);                                          // 114
    void (*connection_type_set)(void *u, int id);                                 // 115
    int (*max_players)(void *u, int lan, int lan_again);                          // 116
    int (*max_players_set)(void *u, int players);                                 // 117
    // `record` is the NUL-terminated text of the launch record and `reason` a buffer of `size`
    // bytes for a refusal. The hand-off calls this before session_get, which then has to deliver
    // the session agreed in the record.
    int (*launch_record_accept)(void *u, const char *record, char *reason, int size);  // 118
    void *unused_119;                                                             // 119
    void (*browser_start_a)(void *u, int one);                                    // 120
    int (*relay_text)(void *u, char *out, int size);                              // 121
    void (*local_verified_set)(void *u, int flag);                                // 122
    int (*relay_through_host)(void *u);                                           // 123
    void (*browser_start_b)(void *u, int one);                                    // 124
};

// 12 + 128 + 56 + 36 + 4 = 236 bytes. The members are 4-byte integers and char arrays whose
// lengths are multiples of 4, so no padding can hide a change in size. Swapping two fields of
// equal size still passes, so their order has to be kept by hand.
static_assert(sizeof(NetplaySessionRecord) == 4 * 3 + 64 * 2 + 4 * 14 + 4 * 9 + 4,
              "the session record is shared byte for byte with main and the service");
// With 8-byte pointers the table takes 1000 bytes. Only the size is checked: a swapped pair of
// operations or a changed signature keeps it the same.
static_assert(sizeof(NetplayServiceTable) == 125 * sizeof(void *), "the service table has 125 slots");
// Pins a position as well as the total: a slot added before 118 and another dropped after it would
// keep 125 slots but fail here. With 8-byte pointers this offset is 944.
static_assert(offsetof(NetplayServiceTable, launch_record_accept) == 118 * sizeof(void *));
static_assert(offsetof(NetplayServiceTable, browser_start_b) == 124 * sizeof(void *));
