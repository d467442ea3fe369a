// The netplay dialogs: Host Lobby, Join Direct, Join Lobby, Automatch and
// Match found, Player Name with the sign-in block, Network Settings, the
// player menu with Report Message and the Ignored & Blocked list, and the
// Lobby Settings popup's Room Info and Match Settings.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/lobby.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/netplay_files.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/page_netplay.h"
#include "launcher/ui/page_util.h"

namespace {

// Callbacks in the service table may be null, so a missing one reads as 0. Callers rely on that as
// "no": without link_supported the Lobby Type row is not drawn, and without queue_count the queue
// list is empty.
int dlg_ask(int (*fn)(void *), void *u) { return fn ? fn(u) : 0; }
// Both a missing callback and a null answer become "", so callers can test the first character
// without a null check. The pointer still belongs to the service; the callers here draw or copy it
// within the same frame.
const char *dlg_ask_text(const char *(*fn)(void *), void *u) {
    const char *t = fn ? fn(u) : nullptr;
    return t ? t : "";
}

// The colour is an index into the theme palette; in these dialogs 12 is used for field labels and
// 14 for errors. TextUnformatted keeps a percent sign in the text from being read as a format, and
// push and pop must stay paired.
void dlg_coloured(const ThemePalette *p, int colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, colour));
    ImGui::TextUnformatted(ui_np_text(text));
    ImGui::PopStyleColor();
}

// ImGui wants the wrap position as an x in the window, so the width is added to the cursor. A
// width of 0 passes 0 on, which wraps at the window's right edge; ui_room_info uses that for the
// relay text.
void dlg_wrapped(const ThemePalette *p, int colour, float width, const char *text) {
    ImGui::PushTextWrapPos(width > 0 ? ImGui::GetCursorPosX() + width : 0);
    dlg_coloured(p, colour, text);
    ImGui::PopTextWrapPos();
}

template <size_t N>
void set(char (&dst)[N], const char *src) {
    // N is deduced from the array type, so the limit is the real size of the destination. A plain
    // pointer as destination does not compile, which keeps a wrong size from slipping in.
    launcher_copy_text(dst, N, src);
}

// Opens the popup while its flag is set, centred; false when not shown.
bool begin_dialog(const char *name, bool *flag, float first_width) {
    // The flag alone decides whether a dialog is wanted. Menus and buttons elsewhere just set it,
    // and the popup is opened here, at the same ImGui id level as the BeginPopupModal below;
    // opened from inside another popup it would get a different id and not show.
    if (!*flag) return false;
    // Opening is tried while the flag is set and the popup is not open, so a popup closed without
    // clearing the flag comes back on the next frame.
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    ImGuiIO &io = ImGui::GetIO();
    // Placed on every frame with a pivot of one half, so the dialog stays centred when the window
    // is resized or when its own height changes.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // As high as its content, so an error line that appears is seen whole.
    if (first_width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(first_width, 0), ImVec2(first_width, FLT_MAX));
    // After true the caller owes one EndPopup on every way out, which is why the early returns in
    // the dialogs call it first. After false EndPopup must not be called. The null argument means
    // there is no close box in the title bar.
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Both steps are needed: with the flag left set, begin_dialog would open the popup again on the
// next frame. Call it between begin_dialog and EndPopup, since CloseCurrentPopup acts on the popup
// being drawn.
void close_dialog(bool *flag) {
    *flag = false;
    ImGui::CloseCurrentPopup();
}

// ---- Host Lobby ----

void host_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    LobbyProcessState &ps = g_lobby_process;
    // Runs on frames when the dialog is closed too, because ui_netplay_dialogs calls every dialog
    // function each frame. An error from an earlier attempt is therefore gone when the dialog is
    // opened again.
    if (!l.host_dialog_open) ps.host_dialog_error[0] = 0;
    if (!begin_dialog("Host Lobby", &l.host_dialog_open, 520)) return;
    dlg_coloured(p, 12, "Lobby name");
    ImGui::SetNextItemWidth(430);
    // The name error comes from the check made at Create Lobby, so it is dropped as soon as the
    // text is edited.
    if (ImGui::InputText("##host_lobby_name", l.host_lobby_name, sizeof l.host_lobby_name)) l.lobby_name_error[0] = 0;
    launcher_ui_note_item("host_lobby_name");
    if (l.lobby_name_error[0]) dlg_wrapped(p, 14, 430, l.lobby_name_error);
    // With a type row the lobby type fixes the seat count, and the Max Players combo further down
    // is shown disabled. The kind is asked from the service on each frame and not stored in
    // LobbyState.
    bool type_row = dlg_ask(t->link_supported, t->user) != 0;
    int kind = dlg_ask(t->lobby_kind_get, t->user);
    if (type_row) {
        dlg_coloured(p, 12, "Lobby Type");
        ImGui::SetNextItemWidth(220);
        const char *names[2] = {"Standard \xE2\x80\x94 1 console, 2 players", "DEV-Aver \xE2\x80\x94 2 consoles, 4 players"};
        // A kind other than 1 counts as Standard, so an unexpected number still gives a valid
        // index into the two names.
        if (ImGui::BeginCombo("##host_lobby_kind", names[kind == 1 ? 1 : 0])) {
            for (int k = 0; k < 2; k++)
                if (ImGui::Selectable(names[k], (kind == 1) == (k == 1)) && t->lobby_kind_set) {
                    // The kind is read back after setting it, so the rest of this frame follows
                    // what the service took and not what was clicked.
                    t->lobby_kind_set(t->user, k);
                    kind = dlg_ask(t->lobby_kind_get, t->user);
                }
            ImGui::EndCombo();
        }
        if (kind == 1) {
            ImGui::SameLine();
            dlg_coloured(p, 12, "P1/P2 on console A, P3/P4 on console B");
        }
        // Overwrites an earlier Max Players choice on each frame while the type row is shown. The
        // result still passes through the limit below.
        l.host_max_players = kind == 1 ? 4 : 2;
    }
    // Despite its name lan_max is the limit for the lobby as now configured: when host_lan_only is
    // off, both calls have the same arguments. The two differ only for a LAN lobby, which the note
    // beside the combo uses.
    int lan_max = launcher_netplay_max_players(m, l.host_lan_only);
    int online_max = launcher_netplay_max_players(m, false);
    // At least 2, then at most the limit, and the limit wins. A remembered 4 with a limit of 2
    // gives min(2, max(4, 2)) = 2; a 0 with a limit of 4 gives 2.
    l.host_max_players = std::min(lan_max, std::max(l.host_max_players, 2));
    dlg_coloured(p, 12, "Max Players");
    // Nothing is left to choose when the type decides the count, or when the limit is below 3 and
    // 2 is the one entry.
    bool combo_off = type_row || lan_max < 3;
    ImGui::BeginDisabled(combo_off);
    ImGui::SetNextItemWidth(140);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", l.host_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int i = 2; i <= lan_max; i++) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", i);
            if (ImGui::Selectable(item, i == l.host_max_players)) {
                l.host_max_players = i;
                if (t->max_players_set) {
                    int r = t->max_players_set(t->user, i);
                    // The setter's answer also carries the rollback choice: a negative value
                    // leaves it alone, 0 turns it off and a positive value turns it on. So picking
                    // a player count can change rollback, which is sent again at creation.
                    if (r >= 0) l.rollback = r != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    char note[96];
    // The LAN note needs a real difference between the limits: with 2 for LAN and 4 online it says
    // that LAN rooms are 2-player and that hosting online allows 4. With a type row the shorter
    // note about the type is used instead.
    if (l.host_lan_only && !type_row && lan_max < online_max) {
        std::snprintf(note, sizeof note, "(LAN / Direct IP rooms are %d-player)", lan_max);
        dlg_coloured(p, 12, note);
        std::snprintf(note, sizeof note, "Host online for up to %d players.", online_max);
        dlg_coloured(p, 12, note);
    } else if (combo_off) {
        dlg_coloured(p, 12, kind == 1 ? "(set by lobby type)" : type_row ? "(one console seats 2)" : "(this game is 2-player)");
    } else {
        // Ends the SameLine above when there is no note to draw; otherwise the next widget would
        // land beside the combo.
        ImGui::NewLine();
    }
    // Both callbacks are required, since the box shows the service's value and writes straight
    // back to it, with no copy in LobbyState. LAN lobbies do not get the row.
    if (t->spectators_allowed_get && t->spectators_allowed_set && !l.host_lan_only) {
        bool on = t->spectators_allowed_get(t->user) != 0;
        if (ui_checkbox("Allow Spectators", &on)) t->spectators_allowed_set(t->user, on ? 1 : 0);
        ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 12), "up to %d, on top of the players", 4);
    }
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        dlg_coloured(p, 12, "Advertised IP Address");
        ImGui::TableNextColumn();
        dlg_coloured(p, 12, "Port");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        // With no address or a single one there is nothing to pick, so the text is shown
        // read-only. It may then hold a placeholder such as "Detecting...", which the test for
        // Create Lobby below refuses.
        if (l.local_address_count < 2) {
            ImGui::InputText("##host_ip", l.host_advertised_ip, sizeof l.host_advertised_ip, ImGuiInputTextFlags_ReadOnly);
        } else {
            // If the advertised address matches no local one, the first entry is shown as picked,
            // but host_advertised_ip itself changes only on a click. Among equal addresses the
            // last match wins, as the loop does not stop.
            int pick = 0;
            for (int i = 0; i < l.local_address_count; i++)
                if (std::strcmp(l.local_addresses[i].address, l.host_advertised_ip) == 0) pick = i;
            // Gives "label (address)", or the bare address when the entry has no label, for both
            // the closed combo and its rows.
            auto label = [&](int i, char *out, size_t n) {
                const LocalAddress &a = l.local_addresses[i];
                if (a.label[0])
                    std::snprintf(out, n, "%s (%s)", a.label, a.address);
                else
                    launcher_copy_text(out, n, a.address);
            };
            char shown[140];
            label(pick, shown, sizeof shown);
            if (ImGui::BeginCombo("##host_ip", shown)) {
                for (int i = 0; i < l.local_address_count; i++) {
                    char item[140];
                    label(i, item, sizeof item);
                    // The row's id comes from its index and the text is drawn separately on top.
                    // An address label holding "##" is thus shown as it is, and two rows with the
                    // same text do not share an id.
                    ImGui::PushID(i);
                    bool chosen = ImGui::Selectable("##local_address", i == pick);
                    ImGui::SameLine(0, 0);
                    ImGui::TextUnformatted(item);
                    if (chosen) {
                        set(l.host_advertised_ip, l.local_addresses[i].address);
                        set(l.preferred_ip, l.local_addresses[i].address);
                        // A picked address is saved at once, also when the dialog is then
                        // cancelled. It is copied to preferred_ip as well, so both fields agree
                        // when the settings are written.
                        network_settings_write(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", l.host_port, sizeof l.host_port, ImGuiInputTextFlags_CharsDecimal);
        launcher_ui_note_item("host_port");
        // Saved once when the field is left after a change, not on each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) network_settings_write(m);
        ImGui::EndTable();
    }
    dlg_coloured(p, 12, "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", l.host_password, sizeof l.host_password, ImGuiInputTextFlags_Password);
    // Cancel drops the error but leaves the typed name, port and password in LobbyState.
    if (ui_button("Cancel", ImVec2(120, 0))) {
        ps.host_dialog_error[0] = 0;
        close_dialog(&l.host_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    bool disc = launcher_netplay_disc_ok(m);
    // The address field can hold a status word in place of an address, so those two words are
    // refused along with an empty text. Whatever fills host_advertised_ip must keep exactly these
    // spellings, or the word would be taken for an address.
    bool address = l.host_advertised_ip[0] && std::strcmp(l.host_advertised_ip, "Unavailable") != 0 &&
                   std::strcmp(l.host_advertised_ip, "Detecting...") != 0;
    bool can = netplay_port_text_valid(l.host_port) && address && disc;
    ImGui::BeginDisabled(!can);
    // The click is stored, so that BeginDisabled can be closed and the tooltip attached to the
    // button before the longer creation step runs.
    bool create = ui_button("Create Lobby", ImVec2(150, 0));
    ImGui::EndDisabled();
    if (!disc) {
        const char *why = launcher_netplay_disc_text(m);
        launcher_item_tooltip(why[0] ? why : "Mount the supported .cue dump for netplay.");
    }
    if (create) {
        // The name is checked first, then the disc, and only then are ports probed and the service
        // called. A nonzero answer from name_check means refused. An empty name skips the check,
        // because the fixed name "Netplay Lobby" is used for it below.
        const char *name = l.host_lobby_name;
        if (t->name_check && name[0] && t->name_check(t->user, name)) {
            set(l.lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
        } else if (!launcher_netplay_disc_ok(m)) {
            const char *why = launcher_netplay_disc_text(m);
            set(ps.host_dialog_error, why[0] ? why : "Disc TOC not valid for netplay.");
        } else if (t->lobby_create) {
            // An online lobby needs the server, so the connection is started before the port
            // search; a LAN lobby does without it.
            if (!l.host_lan_only) lobby_connect(m);
            char bind[96];
            std::snprintf(bind, sizeof bind, "%s:%s", l.host_advertised_ip[0] ? l.host_advertised_ip : "127.0.0.1",
                          l.host_port[0] ? l.host_port : "7777");
            int port = port_from_address(bind);
            char port_text[16];
            // Keeps the port that was asked for. The search below may move bind to another port,
            // while the error messages still name the one the player typed.
            std::snprintf(port_text, sizeof port_text, "%d", port);
            bool ok = true;
            if (!l.host_lan_only) {
                // Online the port may move: if 7777 is busy and the search returns 7779, bind is
                // rewritten to end in ":7779". A negative result, or a failure to rewrite bind,
                // ends in the same message. The rewrite is skipped when the wanted port was free.
                int found = find_free_udp_port(port, NETPLAY_PORT_SEARCH);
                if (found < 0 || (found != port && address_set_port(bind, sizeof bind, found) != 0)) {
                    std::snprintf(ps.host_dialog_error, sizeof ps.host_dialog_error, "No free UDP port near %s. Try again.", port_text);
                    ok = false;
                }
            } else if (!udp_port_free(port)) {
                std::snprintf(ps.host_dialog_error, sizeof ps.host_dialog_error,
                              "Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
                ok = false;
            }
            if (ok) {
                l.host_max_players = std::min(lan_max, std::max(l.host_max_players, 2));
                // The match options are handed over before lobby_create, so the service already
                // has them when the lobby comes into being. A service without one of these setters
                // is just not told.
                if (t->rollback_set) t->rollback_set(t->user, l.rollback ? 1 : 0);
                if (t->prediction_set) t->prediction_set(t->user, l.input_prediction);
                if (t->delay_set) t->delay_set(t->user, l.input_delay);
                int r = t->lobby_create(t->user, name[0] ? name : "Netplay Lobby", bind, l.host_password, &m->settings,
                                        l.host_lan_only ? 1 : 0, l.host_max_players);
                // -4 means the port was taken after all, although the probe had found it free a
                // moment earlier. It gets the same texts as a failed probe, LAN or online; other
                // nonzero results share one general message.
                if (r == -4) {
                    std::snprintf(ps.host_dialog_error, sizeof ps.host_dialog_error,
                                  l.host_lan_only ? "Port %s is already in use. Choose a different port for this LAN lobby."
                                                  : "No free UDP port near %s. Try again.",
                                  port_text);
                } else if (r != 0) {
                    set(ps.host_dialog_error, "Could not create lobby.");
                } else {
                    // After success the port field takes the port really used, read after the last
                    // colon of bind: a bind ending in ":7779" leaves "7779". The settings are
                    // written after that, so the moved port is what gets saved.
                    const char *colon = std::strrchr(bind, ':');
                    set(l.host_port, colon ? colon + 1 : "7777");
                    set(l.lobby_lan_address, bind);
                    set(l.preferred_ip, l.host_advertised_ip);
                    network_settings_write(m);
                    l.lobby_capacity = l.host_max_players;
                    ps.host_dialog_error[0] = 0;
                    // True when LAN was asked for, and also when an online lobby was wanted but
                    // the server is not connected at this moment. ui_room_info uses the flag to
                    // choose between showing addresses and showing the server.
                    l.lobby_is_lan = !(!l.host_lan_only && dlg_ask(t->server_connected, t->user));
                    close_dialog(&l.host_dialog_open);
                    ImGui::EndPopup();
                    return;
                }
            }
        }
    }
    // Reached when nothing was created on this frame, so an error set above is visible at once and
    // the dialog stays open for another try.
    if (ps.host_dialog_error[0]) dlg_wrapped(p, 14, 430, ps.host_dialog_error);
    ImGui::EndPopup();
}

// ---- Join Direct and Join Lobby ----

void join_direct_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Join Direct", &l.direct_dialog_open, 0)) return;
    dlg_wrapped(p, 12, 520,
            "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
            "announce via UDP broadcast). The host must create the lobby with LAN/Direct IP only and keep the "
            "waiting room open. Players on the same network use the host's LAN IP; others use its public IP, with "
            "the UDP port forwarded to the host PC. Online lobbies are joined from the server list instead.");
    dlg_coloured(p, 12, "Host IP");
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("##direct_host", l.direct_host, sizeof l.direct_host);
    launcher_ui_note_item("direct_host");
    dlg_coloured(p, 12, "Port");
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("##direct_port", l.direct_port, sizeof l.direct_port, ImGuiInputTextFlags_CharsDecimal);
    launcher_ui_note_item("direct_port");
    dlg_coloured(p, 12, "Password (optional)");
    ImGui::SetNextItemWidth(280);
    // The same password buffer serves the Join Lobby dialog.
    ImGui::InputText("##direct_password", l.join_password, sizeof l.join_password, ImGuiInputTextFlags_Password);
    // lobby_status doubles as the error line here. It is shared with Join Lobby, automatch and the
    // report result, and a successful join clears it.
    if (l.lobby_status[0]) dlg_wrapped(p, 14, 520, l.lobby_status);
    if (ui_button("Cancel", ImVec2(120, 0))) {
        close_dialog(&l.direct_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    bool can = l.direct_host[0] && netplay_port_text_valid(l.direct_port);
    ImGui::BeginDisabled(!can);
    bool join = ui_button("Join Direct##confirm", ImVec2(140, 0), "join_direct_confirm");
    ImGui::EndDisabled();
    if (join && t->lobby_join) {
        // A direct join has no row in the lobby list, so an entry is made up for lobby_join: all
        // zero except for an id of the form "lan:host:port". The "lan:" prefix is the mark that
        // join_lobby_dialog also tests.
        LobbyListEntry e;
        std::memset(&e, 0, sizeof e);
        char id[96];
        std::snprintf(id, sizeof id, "lan:%s:%s", l.direct_host[0] ? l.direct_host : "127.0.0.1",
                      l.direct_port[0] ? l.direct_port : "7777");
        launcher_copy_text(e.lobby_id, sizeof e.lobby_id, id);
        char bind[64];
        // This is the joiner's own local port, separate from the host's port in the id. A nonzero
        // result means no free port was found, and the join is not attempted.
        if (free_udp_bind_text(bind, sizeof bind) != 0) {
            set(l.lobby_status, "No free UDP port near 7778. Try again.");
        } else {
            // 0 is joined, -2 a wrong password and -3 no answer from the host; other values share
            // the last text. On failure the dialog stays open with the fields as typed.
            int r = t->lobby_join(t->user, &e, l.join_password, bind);
            if (r == 0) {
                l.lobby_is_lan = true;
                set(l.lobby_lan_address, id + 4);
                // The made-up entry holds no capacity, so the LAN limit of this game stands in for
                // it.
                l.lobby_capacity = launcher_netplay_max_players(m, true);
                l.lobby_status[0] = 0;
                close_dialog(&l.direct_dialog_open);
                ImGui::EndPopup();
                return;
            }
            set(l.lobby_status, r == -2   ? "Incorrect password."
                                : r == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, "
                                            "UDP is forwarded, and the firewall allows the game port."
                                          : "Could not join (lobby full, already started, or game/version mismatch).");
        }
    }
    ImGui::EndPopup();
}

// Asks for the password of the lobby selected in the list. Unlike Join Direct it takes the entry
// from the service, so both LAN and online lobbies can pass through here.
void join_lobby_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Join Lobby", &l.password_dialog_open, 0)) return;
    dlg_coloured(p, 12, "Password");
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("##join_password", l.join_password, sizeof l.join_password, ImGuiInputTextFlags_Password);
    launcher_ui_note_item("join_password");
    if (l.lobby_status[0]) dlg_wrapped(p, 14, 320, l.lobby_status);
    if (ui_button("Cancel", ImVec2(120, 0))) {
        close_dialog(&l.password_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // The button comes first in the condition, so it is drawn even when the service lacks one of
    // the two callbacks; a click then does nothing.
    if (ui_button("Join", ImVec2(120, 0)) && t->lobby_info && t->lobby_join) {
        LobbyListEntry e;
        std::memset(&e, 0, sizeof e);
        // The entry is fetched at the moment of the click by the selected index. When the service
        // cannot fill it, nothing is joined and the dialog stays open.
        if (t->lobby_info(t->user, l.lobby_selected, &e)) {
            // Ends the id by force before it is compared and copied as a C string, as the bytes
            // were filled in by the service.
            e.lobby_id[39] = 0;
            char bind[64];
            if (free_udp_bind_text(bind, sizeof bind) != 0) {
                set(l.lobby_status, "No free UDP port near 7778. Try again.");
            } else {
                int r = t->lobby_join(t->user, &e, l.join_password, bind);
                if (r == 0) {
                    // The id's prefix tells the kind. For a LAN row the rest of the id is the
                    // host's address; for an online lobby the stored address is emptied.
                    bool lan = std::strncmp(e.lobby_id, "lan:", 4) == 0;
                    l.lobby_is_lan = lan;
                    set(l.lobby_lan_address, lan ? e.lobby_id + 4 : "");
                    // A capacity below 2 is taken as not given: an entry with 0 falls back to the
                    // game's limit for that kind of lobby, while one with 4 is used as it stands.
                    l.lobby_capacity = e.capacity >= 2 ? e.capacity : launcher_netplay_max_players(m, lan);
                    l.lobby_status[0] = 0;
                    close_dialog(&l.password_dialog_open);
                    ImGui::EndPopup();
                    return;
                }
                set(l.lobby_status, r == -2   ? "Incorrect password."
                                    : r == -3 ? "No LAN/Direct IP lobby at that address."
                                              : "Could not join lobby.");
            }
        }
    }
    ImGui::EndPopup();
}

// ---- Automatch and Match found ----

void automatch_dialogs(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    // Two separate popups share this function. The queue list follows its flag like the other
    // dialogs; the offer popup further down follows the service's queue state and can appear while
    // the list is closed.
    if (begin_dialog("Automatch", &l.automatch_dialog_open, 0)) {
        dlg_wrapped(p, 11, 420,
                "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
                "queueing here, so neither side can change them once a pair is found.");
        int n = dlg_ask(t->queue_count, t->user);
        bool done = false;
        for (int i = 0; i < n && !done; i++) {
            AutomatchQueue q;
            std::memset(&q, 0, sizeof q);
            // Leaves before PushID, so a queue that cannot be read does not upset the id stack.
            if (!t->queue_info || !t->queue_info(t->user, i, &q)) continue;
            // The texts are ended by force at these positions before they are used as C strings.
            q.queue_id[47] = q.label[63] = q.description[127] = q.release[51] = 0;
            ImGui::PushID(i);
            char label[160];
            ui_peer_text(q.label[0] ? q.label : q.queue_id, label, sizeof label, 95);
            // The server's label is drawn as text over a button of its own id.
            bool pressed = ImGui::Button("##queue", ImVec2(280, 34));
            launcher_ui_note_item(label);
            ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImVec2 ts = ImGui::CalcTextSize(label);
            ImDrawList *dl = ImGui::GetWindowDrawList();
            dl->PushClipRect(a, b, true);
            // Centred, but at least 8 pixels from the left edge. On the 280 wide button a 200 wide
            // label starts at 40; a 300 wide one would start at -10, so it starts at 8 and the
            // clip rectangle cuts its end.
            dl->AddText(ImVec2(a.x + std::max(8.0f, (b.x - a.x - ts.x) * 0.5f), a.y + (b.y - a.y - ts.y) * 0.5f),
                        ImGui::GetColorU32(ImGuiCol_Text), label);
            dl->PopClipRect();
            if (pressed) {
                // A missing queue_join counts as a failure (1), so the player gets a message and
                // not silence.
                int r = t->queue_join ? t->queue_join(t->user, &q) : 1;
                if (r == 0) {
                    l.lobby_status[0] = 0;
                } else {
                    const char *mm = dlg_ask_text(t->matchmaking_text, t->user);
                    set(l.lobby_status, mm[0] ? mm : "Could not join the automatch queue.");
                }
                // Set for success and failure alike: the loop ends and the dialog closes, leaving
                // the reason in lobby_status.
                done = true;
            }
            if (q.description[0]) dlg_coloured(p, 12, q.description);
            if (q.release[0]) ImGui::TextColored(ui_col(p, 12), "Release %s", q.release);
            ImGui::PopID();
        }
        if (n == 0) dlg_coloured(p, 14, "This server has no automatch queues.");
        // When a queue was pressed the left side is already true, so Cancel is not drawn on that
        // last frame.
        if (done || ui_button("Cancel", ImVec2(120, 0))) close_dialog(&l.automatch_dialog_open);
        ImGui::EndPopup();
    }
    // States 2 and 3 are a pending offer: in 2 this player can still answer, in 3 the answer was
    // given and the opponent's is awaited. Other states mean no offer.
    int state = t->queue_state ? t->queue_state(t->user) : 0;
    bool offer = state == 2 || state == 3;
    // Opens the popup once per offer. Going from 2 to 3 keeps the mark set, so the popup is not
    // opened a second time; the mark falls when the offer ends, which lets the next offer open it
    // again.
    if (offer && !l.match_offer_shown) {
        l.match_offer_shown = true;
        ImGui::OpenPopup("Match found");
    } else if (!offer) {
        l.match_offer_shown = false;
    }
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The offer ended while the popup was open, for example by lapsing or by this player's
    // decline. The popup closes itself here, and EndPopup is still owed because BeginPopupModal
    // returned true.
    if (!offer) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    MatchOffer o;
    std::memset(&o, 0, sizeof o);
    // If the details cannot be read, the zeroed struct leaves the texts empty. The popup then says
    // just that an opponent is ready, and the buttons still work.
    bool filled = t->match_offer_info && t->match_offer_info(t->user, &o);
    o.opponent[63] = o.handle[63] = o.queue_name[63] = o.country[3] = 0;
    char name[96];
    ui_peer_text(o.opponent[0] ? o.opponent : "Opponent", name, sizeof name, 63);
    if (filled) {
        ImGui::TextUnformatted(name);
        if (o.handle[0]) {
            char h[96];
            ImGui::SameLine();
            ImGui::TextColored(ui_col(p, 12), "@%s", ui_peer_text(o.handle, h, sizeof h, 63));
        }
        if (o.queue_name[0]) {
            char q[96];
            ImGui::TextColored(ui_col(p, 12), "Queue: %s", ui_peer_text(o.queue_name, q, sizeof q, 63));
        }
        // A negative latency stands for unknown, so 0 is shown as a real value.
        if (o.latency_ms < 0)
            dlg_coloured(p, 12, "Estimated latency: unknown");
        else
            ImGui::TextColored(ui_col(p, 12), "Estimated latency: ~%d ms", o.latency_ms);
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
    }
    if (state == 3) {
        char line[160];
        std::snprintf(line, sizeof line, "Waiting for %s to accept...", filled && o.opponent[0] ? name : "the other player");
        dlg_coloured(p, 10, line);
        dlg_coloured(p, 12, "If they decline you go back to the front of the queue, not the back.");
    } else {
        if (filled) {
            char line[48];
            std::snprintf(line, sizeof line, "Auto-declines in %ds", o.seconds_left);
            // For the last five seconds the countdown takes the colour used for errors: 6 is still
            // drawn in colour 11, 5 in colour 14.
            dlg_coloured(p, o.seconds_left <= 5 ? 14 : 11, line);
        }
        // 1 accepts and 0 declines. The popup is not closed here; the next reading of queue_state
        // decides whether it shows the waiting text or goes away.
        if (ui_button("Accept", ImVec2(140, 34)) && t->match_offer_answer) t->match_offer_answer(t->user, 1);
        ImGui::SameLine();
        if (ui_button("Decline", ImVec2(140, 34)) && t->match_offer_answer) t->match_offer_answer(t->user, 0);
        dlg_coloured(p, 12, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

// ---- Player Name ----

bool signin_block(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    // Without sign-in support nothing is drawn and false is returned, so the caller treats the
    // name as a local one. Otherwise the result is true for state 2 alone.
    if (!t->signin_state || !t->signin_available || !t->signin_available(t->user)) return false;
    int state = t->signin_state(t->user);
    if (state == 2) {
        char name[160];
        const char *d = dlg_ask_text(t->display_name, t->user);
        dlg_coloured(p, 12, "Signed in as");
        ImGui::SameLine();
        dlg_coloured(p, 13, ui_peer_text(d[0] ? d : "Signed in", name, sizeof name, 127));
        const char *h = dlg_ask_text(t->account_handle, t->user);
        if (h[0]) {
            char hh[96];
            ImGui::SameLine();
            ImGui::TextColored(ui_col(p, 12), "@%s", ui_peer_text(h, hh, sizeof hh, 63));
        }
        if (ui_button("Sign out", ImVec2(120, 0))) {
            // state was read before the click, so this frame still counts as signed in; the change
            // is seen when the service is asked again on the next frame.
            if (t->sign_out) t->sign_out(t->user);
            l.player_name_error[0] = 0;
        }
    } else if (state == 1) {
        dlg_coloured(p, 10, "Waiting for Discord\xE2\x80\xA6");
        dlg_wrapped(p, 11, 360, "Finish signing in on the page that opened in your browser, then come back here.");
    } else {
        dlg_wrapped(p, 11, 360,
                "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                "not.");
        if (ui_button("Sign in with Discord##block", ImVec2(200, 0), "Sign in with Discord")) {
            // A nonzero result means the sign-in could not start. Its reason goes to
            // player_name_error, which player_name_dialog draws under the name field.
            if (t->signin_start && t->signin_start(t->user)) {
                const char *e = dlg_ask_text(t->signin_error, t->user);
                set(l.player_name_error, e[0] ? e : "Could not start the sign-in.");
            } else {
                l.player_name_error[0] = 0;
            }
        }
        const char *e = dlg_ask_text(t->signin_error, t->user);
        // State 3 is a failed sign-in. It shares the branch of the signed-out state, so the button
        // is there for another try with the service's reason below it.
        if (state == 3 && e[0]) dlg_wrapped(p, 14, 360, e);
    }
    ImGui::Separator();
    return state == 2;
}

// Saves the name by one of two routes, chosen by signin_block: a local player's name goes into the
// settings, a signed-in player's name goes to the service as the display name.
void player_name_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Player Name", &l.player_name_dialog_open, 0)) return;
    bool signed_in = signin_block(m, p, t);
    dlg_coloured(p, 12, signed_in ? "Display name (other players see this)" : "Player name");
    ImGui::SetNextItemWidth(320);
    bool enter = ImGui::InputText("##player_name", l.player_name_edit, sizeof l.player_name_edit,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
    launcher_ui_note_item("player_name");
    // With EnterReturnsTrue the input reports only the Enter key, so typing has to be noticed
    // through IsItemEdited. It clears the old error.
    if (ImGui::IsItemEdited()) l.player_name_error[0] = 0;
    if (l.player_name_error[0]) dlg_wrapped(p, 14, 320, l.player_name_error);
    if (ui_button("Cancel", ImVec2(120, 0))) {
        const char *shown = netplay_shown_name(m);
        set(l.player_name_edit, shown);
        l.player_name_error[0] = 0;
        // A player who cancels without having a name is sent back to the dashboard instead of
        // staying on the netplay pages. Clearing player_name_prompted marks the question as not
        // yet asked.
        if (!shown[0]) {
            l.player_name_prompted = false;
            launcher_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        }
        close_dialog(&l.player_name_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!l.player_name_edit[0]);
    bool save = ui_button("Save##player_name", ImVec2(120, 0), "player_name_save");
    ImGui::EndDisabled();
    // Enter in the field bypasses the disabled Save button, so the empty name has to be refused
    // here as well.
    if ((save || enter) && l.player_name_edit[0]) {
        const char *name = l.player_name_edit;
        bool ok = true;
        if (t->name_check && t->name_check(t->user, name)) {
            set(l.player_name_error, "That name can't be used. Please pick another one.");
            ok = false;
        } else if (!signed_in) {
            // The old default must be built before player_name is overwritten, because it is how a
            // lobby name the player chose is told from a generated one. With the name changing
            // from Fox to Owl, "Fox's Lobby" becomes "Owl's Lobby", while "Friday games" stays.
            char old_default[160];
            std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
            bool custom = l.host_lobby_name[0] && std::strcmp(l.host_lobby_name, old_default) != 0;
            set(m->settings.player_name, name);
            if (!custom) {
                // signed_in can be false although the service reports state 2, for instance when
                // signin_available is missing. The lobby name then follows the display name if
                // there is one.
                const char *d = dlg_ask(t->signin_state, t->user) == 2 ? dlg_ask_text(t->display_name, t->user) : "";
                std::snprintf(l.host_lobby_name, sizeof l.host_lobby_name, "%s's Lobby", d[0] ? d : name);
            }
            if (t->player_name_set) t->player_name_set(t->user, m->settings.player_name);
        } else if (t->display_name_set && t->display_name_set(t->user, name)) {
            set(l.player_name_error, "That name can't be used. Please pick another one.");
            ok = false;
        } else if (t->player_name_set) {
            // Reached when the display name was accepted, or when the service has no setter for
            // it. The name in the settings is left unchanged for a signed-in player.
            t->player_name_set(t->user, name);
        }
        // A refused name keeps the dialog open with its text and error.
        if (ok) {
            l.player_name_error[0] = 0;
            close_dialog(&l.player_name_dialog_open);
        }
    }
    ImGui::EndPopup();
}

// ---- Network Settings ----

void network_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Network Settings", &l.network_dialog_open, 520)) return;
    dlg_coloured(p, 12, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    bool enter = ImGui::InputText("##lobby_server_url", l.lobby_server_url, sizeof l.lobby_server_url,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
    launcher_ui_note_item("lobby_server_url");
    // The field edits LobbyState directly, so Cancel has to put back the URL the service is using.
    if (ui_button("Cancel", ImVec2(120, 0))) {
        set(l.lobby_server_url, dlg_ask_text(t->lobby_url_get, t->user));
        close_dialog(&l.network_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!l.lobby_server_url[0]);
    bool save = ui_button("Save##network", ImVec2(120, 0), "network_save");
    ImGui::EndDisabled();
    // The text is tested again because Enter also works while Save is disabled.
    if ((save || enter) && l.lobby_server_url[0]) {
        // The order matters: the service gets the new URL before lobby_connect, so that the
        // connection is made with it.
        if (t->lobby_url_set) t->lobby_url_set(t->user, l.lobby_server_url);
        network_settings_write(m);
        lobby_connect(m);
        close_dialog(&l.network_dialog_open);
    }
    ImGui::EndPopup();
}

// ---- report and moderation ----

const char *const kReasonKeys[7] = {"harassment", "hate_speech", "threats", "sexual_content", "spam", "cheating_claim", "other"};
// Runs parallel to kReasonKeys: report_reason indexes both, the label being drawn and the key
// being sent. Adding or moving a reason means changing both arrays, the range test and the loop
// count in report_dialog.
const char *const kReasonLabels[7] = {"Harassment", "Hate speech", "Threats", "Sexual content", "Spam", "Cheating claim",
                                      "Something else"};

void report_dialog(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Report Message", &l.report_dialog_open, 520)) return;
    dlg_coloured(p, 12, "Reporting a message from");
    ImGui::SameLine();
    char name[128];
    ImGui::TextUnformatted(ui_peer_text(l.report_player, name, sizeof name, 95));
    // The index is brought into 0..6 before it is used on either array; a value outside falls back
    // to the first reason.
    if (l.report_reason < 0 || l.report_reason > 6) l.report_reason = 0;
    dlg_coloured(p, 12, "Reason");
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", kReasonLabels[l.report_reason])) {
        for (int i = 0; i < 7; i++)
            if (ImGui::Selectable(kReasonLabels[i], i == l.report_reason)) l.report_reason = i;
        ImGui::EndCombo();
    }
    dlg_coloured(p, 12, "Anything to add (optional)");
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", l.report_note, sizeof l.report_note);
    dlg_wrapped(p, 12, 460,
            "The server already has the message and records its own copy, along with a little of the conversation "
            "around it. Nothing is sent from here except the reason and your note.");
    if (l.report_error[0]) dlg_coloured(p, 14, l.report_error);
    if (ui_button("Cancel", ImVec2(120, 0))) {
        close_dialog(&l.report_dialog_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // A report needs a message id, because the server looks up its own copy by it. The same test
    // is repeated at sending.
    ImGui::BeginDisabled(!t->report_send || !l.report_message_id[0]);
    bool send = ui_button("Send Report", ImVec2(150, 0));
    ImGui::EndDisabled();
    if (send && t->report_send && l.report_message_id[0]) {
        // The service takes a list of ids; this dialog reports one message at a time.
        const char *ids[1] = {l.report_message_id};
        // 0 means sent. The good news goes to lobby_status, as this dialog closes; a failure goes
        // to report_error, drawn inside the dialog, which stays open with the note kept.
        if (t->report_send(t->user, ids, 1, kReasonKeys[l.report_reason], l.report_note) == 0) {
            set(l.lobby_status, "Report sent to the moderation queue.");
            close_dialog(&l.report_dialog_open);
        } else {
            set(l.report_error, "Could not send the report. Are you still connected?");
        }
    }
    ImGui::EndPopup();
}

// Needs no service table: the list is read and changed through the moderation functions alone.
void moderation_dialog(LauncherModel *m, const ThemePalette *p) {
    LobbyState &l = m->lobby;
    if (!begin_dialog("Ignored & Blocked", &l.moderation_dialog_open, 520)) return;
    if (moderation_count() > 0) {
        dlg_wrapped(p, 12, 470, "Names are only labels -- the list follows the account, so renaming does not escape it.");
        if (ImGui::BeginTable("##mod_list", 3)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            for (int i = 0; i < moderation_count(); i++) {
                char id[40], label[64], shown[128];
                int kind = 0;
                // An unreadable entry is skipped before PushID and before a row is begun.
                if (!moderation_entry(i, id, sizeof id, label, sizeof label, &kind)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(ui_peer_text(label[0] ? label : "(unknown)", shown, sizeof shown, 95));
                ImGui::TableNextColumn();
                dlg_coloured(p, kind == 2 ? 14 : 12, kind == 2 ? "Blocked" : "Ignored");
                ImGui::TableNextColumn();
                bool remove = ui_button("Remove", ImVec2(84, 0));
                // The id is popped before the click is handled, so the break below leaves the id
                // stack balanced and goes straight to EndTable.
                ImGui::PopID();
                if (remove) {
                    // Kind 0 takes the account off the list; the label is not needed for that.
                    moderation_set(id, "", 0);
                    break;  // the list changed under the table
                }
            }
            ImGui::EndTable();
        }
    } else {
        ImGui::TextUnformatted("Nobody is ignored or blocked.");
        dlg_coloured(p, 12, "Right-click a player's name to add one.");
    }
    if (ui_button("Close", ImVec2(120, 0))) close_dialog(&l.moderation_dialog_open);
    ImGui::EndPopup();
}

}  // namespace

// Must follow directly after the item that shows the name, as the popup attaches to the last item.
// Its id is the same text for every player, so names drawn in a list need their own pushed ids
// around this call.
void ui_player_menu(LauncherModel *m, const ThemePalette *p, const char *account, const char *name,
                    const char *message_id) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t || m->lobby.netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    LobbyState &l = m->lobby;
    char shown[128];
    dlg_coloured(p, 12, ui_peer_text(name && name[0] ? name : "Player", shown, sizeof shown, 95));
    ImGui::Separator();
    // Entries are kept by account id. Without one only the explanation is shown, and the report
    // entry is left out too.
    if (!account || !account[0]) {
        dlg_coloured(p, 12, "Signed-out players cannot be ignored:");
        dlg_coloured(p, 12, "there is no account to remember.");
        ImGui::EndPopup();
        return;
    }
    // 0 is no entry, 1 ignored and 2 blocked. Ignore switches between 0 and 1 and is ticked but
    // greyed out for a blocked player, as blocking includes it. Unblocking goes to 0, not back to
    // ignored.
    int k = moderation_kind(account);
    if (ImGui::MenuItem("Ignore Player", nullptr, k != 0, k != 2)) moderation_set(account, name, k == 0 ? 1 : 0);
    launcher_ui_note_item("Ignore Player");
    launcher_item_tooltip(k == 2 ? "Already blocked, which includes this" : "Hide their chat. They can still be in your lobby.");
    if (ImGui::MenuItem("Block Player", nullptr, k == 2)) moderation_set(account, name, k == 2 ? 0 : 2);
    launcher_ui_note_item("Block Player");
    launcher_item_tooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    // Shown when the caller passes a message id, that is for a chat line and not for a name alone.
    if (message_id && message_id[0] && t->report_send) {
        ImGui::Separator();
        if (ImGui::MenuItem("Report Message...")) {
            // The id and the name are copied because report_dialog draws them on later frames,
            // after this call's pointers may be gone. Note, reason and error are reset so that
            // nothing from an earlier report carries over.
            launcher_copy_text(l.report_message_id, sizeof l.report_message_id, message_id);
            launcher_copy_text(l.report_player, sizeof l.report_player, name && name[0] ? name : "Player");
            l.report_note[0] = 0;
            l.report_reason = 0;
            l.report_error[0] = 0;
            // Just the flag is set: begin_dialog opens the popup later at its own id level,
            // outside this menu.
            l.report_dialog_open = true;
        }
        launcher_ui_note_item("Report Message...");
        launcher_item_tooltip("Send this line to the server's moderation queue. The server records what IT relayed, "
                              "not text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) l.moderation_dialog_open = true;
    launcher_ui_note_item("Moderation list...");
    ImGui::EndPopup();
}

// Call it once on every frame, also when no dialog is open: the closed host dialog clears its
// error here, and a match offer is noticed here whatever page is shown.
void ui_netplay_dialogs(LauncherModel *m, const ThemePalette *p) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    host_dialog(m, p, t);
    join_direct_dialog(m, p, t);
    join_lobby_dialog(m, p, t);
    automatch_dialogs(m, p, t);
    player_name_dialog(m, p, t);
    network_dialog(m, p, t);
    report_dialog(m, p, t);
    moderation_dialog(m, p);
}

// ---- the Lobby Settings popup ----

namespace {

// A read-only input is used in place of plain text so the player can select and copy the value.
// InputText wants a writable buffer, hence the local copy, which holds at most 255 bytes. The
// frame is theme colour 4 at 65 percent brightness with its alpha kept.
void copy_field(const char *id, const char *text, float width, const ThemePalette *p) {
    char buf[256];
    launcher_copy_text(buf, sizeof buf, text);
    const float *c = p->colors[4];
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(c[0] * 0.65f, c[1] * 0.65f, c[2] * 0.65f, c[3]));
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 12));
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
}

}  // namespace

void ui_room_info(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    launcher_section_header("ROOM", p);
    // Online lobbies show the server and the relay and then return; the addresses below matter
    // when players connect directly to the host.
    if (!l.lobby_is_lan) {
        const char *url = dlg_ask_text(t->lobby_url_get, t->user);
        // The URL in use comes first, then the one in the settings field, then a plain word, so
        // the field is not left blank.
        if (!url[0]) url = l.lobby_server_url[0] ? l.lobby_server_url : "lobby server";
        dlg_coloured(p, 12, "Lobby Server");
        copy_field("##lobby_server", url, -1, p);
        if (t->relay_text) {
            // Emptied before asking, so a relay text from an earlier frame is not shown if the
            // service writes nothing.
            l.relay_description[0] = 0;
            if (t->relay_text(t->user, l.relay_description, sizeof l.relay_description) && l.relay_description[0]) {
                l.relay_description[sizeof l.relay_description - 1] = 0;
                dlg_coloured(p, 12, "Match Relay");
                dlg_wrapped(p, 11, 0, l.relay_description);
            }
        }
        return;
    }
    // Split at the last colon, with 7777 as the default port: "myhost:7779" gives myhost and 7779,
    // while "myhost" and "myhost:" both keep 7777.
    std::string address = l.lobby_lan_address, ip = address, port = "7777";
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        ip = address.substr(0, colon);
        if (colon + 1 < address.size()) port = address.substr(colon + 1);
    }
    if (!l.public_ip_fetched) {
        // Set before asking, so the address is requested once and not on each frame. A failure
        // counts as fetched too and leaves "Unavailable" until the flag is cleared elsewhere.
        l.public_ip_fetched = true;
        l.public_ip[0] = 0;
        if (!t->public_address || !t->public_address(t->user, l.public_ip, sizeof l.public_ip) || !l.public_ip[0])
            set(l.public_ip, "Unavailable");
        l.public_ip[sizeof l.public_ip - 1] = 0;
    }
    float avail = ImGui::GetContentRegionAvail().x;
    float x0 = ImGui::GetCursorPosX();
    dlg_coloured(p, 12, "LAN IP Address");
    ImGui::SameLine(x0 + avail - 96);
    dlg_coloured(p, 12, "Port");
    // The widths add up to the available space: with 400, the address takes 296, the gap 8 and the
    // port 96. The "Port" label above starts at 304, exactly over its field.
    copy_field("##lobby_ip", ip.c_str(), avail - 96 - 8, p);
    ImGui::SameLine(0, 8);
    copy_field("##lobby_port", port.c_str(), 96, p);
    dlg_coloured(p, 12, "Public IP Address");
    float side = ImGui::GetFrameHeight();
    copy_field("##lobby_public_ip", l.public_ip, avail - side - 8, p);
    ImGui::SameLine(0, 8);
    ImGui::Button("?##port_forward_help", ImVec2(side, side));
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(
            "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
            "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
            "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
            "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while "
            "they connect.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

namespace {

// Puts itself to the right of the last item. The hover test accepts disabled items because
// ui_match_settings greys out the whole section for guests, who can still read the help.
void help_button(const char *id, const char *text) {
    ImGui::SameLine();
    float side = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(side, side));
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// The bounds are inclusive, and lo must not be above hi.
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void ui_match_settings(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, bool is_host) {
    LobbyState &l = m->lobby;
    launcher_section_header("MATCH SETTINGS", p);
    if (!is_host) {
        ImGui::SameLine();
        dlg_coloured(p, 12, " (set by the host)");
    }
    LobbyProcessState &ps = g_lobby_process;
    // Guests read the values on each frame, so the host's changes show up. The host reads them
    // once, so that later frames do not replace what is being edited. The mark is process-wide,
    // and a frame drawn as guest sets it too.
    if (!is_host || !ps.match_settings_read) {
        ps.match_settings_read = true;
        // Service values are held to the ranges the editors below use: 2..20 for the delay, 2..16
        // for the prediction.
        if (t->delay_get) l.input_delay = clampi(t->delay_get(t->user), 2, 20);
        if (t->prediction_get) l.input_prediction = clampi(t->prediction_get(t->user), 2, 16);
        if (t->rollback_get) l.rollback = t->rollback_get(t->user) != 0;
    }
    // Greys out the rest of the section for guests; closed by the last EndDisabled of the
    // function. The disabled blocks inside add to it and cannot lift it.
    ImGui::BeginDisabled(!is_host);
    if (t->connection_type_count && t->connection_type_name && t->connection_type_get) {
        int n = t->connection_type_count(t->user), current = t->connection_type_get(t->user);
        // Stays as it is when no listed type has the current id, so the combo still says something
        // sensible.
        std::string preview = "Unsupported connection type";
        for (int i = 0; i < n; i++) {
            int id = 0;
            const char *name = t->connection_type_name(t->user, i, &id);
            if (name && id == current) preview = name;
        }
        if (ImGui::BeginCombo("Connection type", preview.c_str())) {
            for (int i = 0; i < n; i++) {
                int id = 0;
                const char *name = t->connection_type_name(t->user, i, &id);
                // A type without a name is skipped before PushID, so the position in the loop can
                // differ from the row on screen; the value sent is the type's own id, not the
                // index.
                if (!name) continue;
                std::string item = name;  // the service's text, shown as text only
                ImGui::PushID(i);
                bool chosen = ImGui::Selectable("##connection_type", id == current);
                ImGui::SameLine(0, 0);
                ImGui::TextUnformatted(item.c_str());
                if (chosen && t->connection_type_set) t->connection_type_set(t->user, id);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    // Each row: its label with "(frames)", then the switch, the value and
    // the help under it (the popup is too narrow for one line).
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    dlg_coloured(p, 12, "(frames)");
    ui_checkbox("##manual_input_delay", &l.manual_delay, "manual_input_delay");
    launcher_item_tooltip("Off (default): at match start the host sets input delay from the highest peer latency in "
                          "the lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!l.manual_delay);
    ImGui::SetNextItemWidth(140);
    // A copy is edited and then brought into range: 25 is stored and sent as 20, and 1 as 2. The
    // service is told on each change, and once more when the field is left after an edit.
    int d = l.input_delay;
    bool changed = ImGui::InputInt("##lobby_input_delay", &d, 1);
    launcher_ui_note_item("lobby_input_delay");
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        l.input_delay = clampi(d, 2, 20);
        if (t->delay_set) t->delay_set(t->user, l.input_delay);
    }
    ImGui::EndDisabled();
    help_button("?##input_delay_help",
                "Committed input delay D (send lead / buffer). With rollback the host picks D from the highest peer "
                "latency L at match start: 4 below 50 ms, 5 below 80, 7 below 120, 8 below 160, 9 below 200, else "
                "10. With delay-sync D = ceil(L / 33) + 3 (4 at least, 20 at most).");
    // Prediction belongs to rollback, so the whole row is greyed out without it. The inner block
    // additionally greys out the number while the manual switch is off, hence the two EndDisabled
    // calls before the help button.
    ImGui::BeginDisabled(!l.rollback);
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    dlg_coloured(p, 12, "(frames)");
    ui_checkbox("##manual_input_prediction", &l.manual_prediction, "manual_input_prediction");
    launcher_item_tooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use "
                          "the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!l.manual_prediction);
    ImGui::SetNextItemWidth(140);
    int pr = l.input_prediction;
    bool pchanged = ImGui::InputInt("##lobby_input_prediction", &pr, 1);
    launcher_ui_note_item("lobby_input_prediction");
    if (pchanged || ImGui::IsItemDeactivatedAfterEdit()) {
        // Same pattern as the delay, with 16 as the upper end: 20 becomes 16.
        l.input_prediction = clampi(pr, 2, 16);
        if (t->prediction_set) t->prediction_set(t->user, l.input_prediction);
    }
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    help_button("?##input_prediction_help",
                "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock). "
                "Prediction should be 4 + delay; the automatic value is 4 + D, kept within 6..16.");
    if (launcher_multitap_active(m)) {
        // The service's value wins over the saved setting when it can be asked. A click writes
        // both, so they agree and the choice is kept in the settings for a service without the
        // callbacks.
        bool on = t->multitap_analog_get ? t->multitap_analog_get(t->user) != 0 : m->settings.multitap_analog != 0;
        if (ui_checkbox("Multitap analog (hack)", &on)) {
            m->settings.multitap_analog = on ? 1 : 0;
            if (t->multitap_analog_set) t->multitap_analog_set(t->user, on ? 1 : 0);
        }
        // Wrapped: on one line the text runs past the window.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360);
            ImGui::TextUnformatted("Host-enforced DualShock sticks on multitap tap seats for this match "
                                   "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                                   "setting at launch.");
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::EndDisabled();
}
