// The lobby state the netplay pages keep in the launcher's model, and the
// few values that live for the whole process (first browser visit, the
// swap snooze, whether the host's match settings were read since the
// settings popup opened). Plain records: model initialisation zeroes the
// state and sets its defaults (lobby_model_init).
#pragma once
#include <cstdint>

#include "launcher/netplay_service.h"

constexpr int LOBBY_LOCAL_ADDRESSES_MAX = 8;

struct LobbyState {
    int32_t netplay_mode;  // 1 LAN / Direct IP, 2 online
    char lobby_status[160];
    int32_t lobby_selected;
    bool lobby_connect_requested;
    bool lobby_is_lan;
    char lobby_lan_address[96];
    int32_t lobby_capacity;
    char lobby_server_url[256];
    char player_name_edit[64];
    char player_name_error[128];
    char lobby_name_error[128];
    bool player_name_dialog_open, player_name_prompted;
    bool host_dialog_open, network_dialog_open, password_dialog_open, direct_dialog_open, automatch_dialog_open,
        moderation_dialog_open, report_dialog_open, lobby_settings_open, lobby_mods_open;
    bool match_offer_shown;
    char host_lobby_name[96];
    char host_password[64];
    char host_port[16];
    char host_advertised_ip[64];
    char preferred_ip[64];
    LocalAddress local_addresses[LOBBY_LOCAL_ADDRESSES_MAX];
    int32_t local_address_count;
    bool host_lan_only;
    int32_t host_max_players;
    char direct_host[64];
    char direct_port[16];
    char join_password[64];
    int32_t input_delay;
    bool manual_delay;
    int32_t input_prediction;
    bool manual_prediction;
    bool rollback;
    char public_ip[64];
    bool public_ip_fetched;
    char relay_description[200];
    char report_message_id[40];
    char report_player[64];
    int32_t report_reason;  // 0..6
    char report_note[512];
    char report_error[160];
    char room_chat_input[256], server_chat_input[256];
    uint32_t room_chat_seen, server_chat_seen;
    bool room_chat_refocus, server_chat_refocus;
    // The host's display choices, taken only while netplay is available.
    const char *netplay_choice_names[16];
    int32_t netplay_choice_count;
};

// Values that outlive one launcher run within the process.
struct LobbyProcessState {
    bool browser_first_visit_done;
    double swap_snooze_until;      // seconds on the launcher clock; 0 none
    bool match_settings_read;
    bool rom_prompt_dismissed;
    double signin_check_started;   // 0: not checking
    double signin_wait_started;
    char host_dialog_error[160];
    char blocked_sent[10496];      // the blocked list last sent since connecting
    bool blocked_sent_valid;
};
extern LobbyProcessState g_lobby_process;
void lobby_process_reset();
