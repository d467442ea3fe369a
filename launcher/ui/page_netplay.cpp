// The mode choice, sign-in and lobby browser pages, the chat panel and the
// players-online panel, the browser's footer actions and the header's name
// button.
#include "launcher/ui/page_netplay.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/lobby.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/netplay_files.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/page_util.h"

namespace {

// A service table entry may be null, and a missing one answers 0 here, so callers read it as "no",
// an empty count or state 0 without testing the pointer first.
int np_ask(int (*fn)(void *), void *u) { return fn ? fn(u) : 0; }
// The result is never null: a missing function or a null answer becomes "". Callers rely on this
// when they test e[0] or pass the text straight to "%s".
const char *np_ask_text(const char *(*fn)(void *), void *u) {
    const char *t = fn ? fn(u) : nullptr;
    return t ? t : "";
}

// ImGui takes the wrap position as a window-local x, not a width, so the cursor's x is added. The
// wrap and colour pushes are both popped before returning, which leaves the caller's style stack
// as it was.
void np_wrapped(const ThemePalette *p, int colour, float width, const char *text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, colour));
    ImGui::TextUnformatted(ui_np_text(text));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

void np_coloured(const ThemePalette *p, int colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, colour));
    ImGui::TextUnformatted(ui_np_text(text));
    ImGui::PopStyleColor();
}

void heading(const ThemePalette *p, const char *text) { launcher_section_header(text, p); }

// ---- mode choice (view 8) ----

bool mode_card(const ThemePalette *p, const char *id, const char *title, const char *text, float w, int kind,
               bool enabled) {
    // The origin is read before the button is submitted, because InvisibleButton moves the cursor.
    // The card is then painted by hand over the same w by 150 rectangle, so the clickable area and
    // the picture must keep the same size.
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::InvisibleButton(id, ImVec2(w, 150));
    launcher_ui_note_item(title);
    // Without AllowWhenDisabled, ImGui reports a disabled item as not hovered, so a disabled card
    // keeps the plain fill and the thin border.
    bool hovered = ImGui::IsItemHovered();
    ImGui::EndDisabled();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 b(o.x + w, o.y + 150);
    dl->AddRectFilled(o, b, ui_col32(p, hovered ? 3 : 2), 10);
    if (hovered)
        dl->AddRect(o, b, ui_col32(p, kind == 0 ? 15 : 7), 10, 0, 2);
    else
        dl->AddRect(o, b, ui_col32(p, 6), 10, 0, 1);
    ImFont *f = ImGui::GetFont();
    float big = ImGui::GetFontSize() * 1.3f;
    dl->AddText(f, big, ImVec2(o.x + 20, o.y + 18), ui_col32(p, kind == 0 ? 11 : 10, enabled ? 1.0f : 0.6f), title);
    // The body text starts 20 in from the left and wraps at w - 48, which leaves 28 free on the
    // right. The title above it is drawn without a wrap width and has to fit on one line.
    dl->AddText(f, ImGui::GetFontSize(), ImVec2(o.x + 20, o.y + 50), ui_col32(p, 12, enabled ? 1.0f : 0.6f), text,
                nullptr, w - 48);
    return clicked && enabled;
}

void mode_page(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    ui_netplay_display_choice(m);
    if (t->poll) t->poll(t->user);
    float avail = ImGui::GetContentRegionAvail().x;
    // Above 900 each card is 420 wide; otherwise the two share the row. With 800 available each
    // gets (800 - 30) / 2 = 385, and two cards plus the gap of 24 come to 794, which still fits.
    float w = avail > 900 ? 420 : (avail - 30) / 2;
    heading(p, "NETPLAY");
    np_wrapped(p, 11, std::min(760.0f, avail),
            "How do you want to play? You can change this any time by coming back here.");
    ImGui::Dummy(ImVec2(0, 18));
    // The row's top is kept because the cards sit side by side through SameLine. The status line
    // further down is placed from it at row_y + 190, which is 40 below the 150 high cards.
    float row_y = ImGui::GetCursorPosY();
    if (mode_card(p, "lan", "LAN / Direct IP",
                  "Play with someone on your network, or connect straight to an address they give you. No account, "
                  "no lobby server.",
                  w, 0, true)) {
        l.netplay_mode = 1;
        // browser_page calls lobby_refresh while this flag is false, so clearing it before the
        // view changes gives the newly chosen mode a fresh list. Clearing the status drops text
        // left over from the other mode.
        l.lobby_connect_requested = false;
        l.lobby_status[0] = 0;
        launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
    }
    ImGui::SameLine(0, 24);
    // Sign-in counts as offered only when both the state and start functions exist and the service
    // reports it available. Each later use of offered therefore implies that signin_start can be
    // called.
    bool offered = t->signin_state && t->signin_start && np_ask(t->signin_available, t->user);
    int state = np_ask(t->signin_state, t->user);
    LobbyProcessState &ps = g_lobby_process;
    bool checking = offered && state == 1;
    double now = lobby_now();
    // Zero means that no check is being timed. The start time sits in g_lobby_process because this
    // function runs anew each frame, and it goes back to zero once the check ends so that the next
    // one is timed from its own start.
    if (checking && ps.signin_check_started == 0) ps.signin_check_started = now;
    if (!checking) ps.signin_check_started = 0;
    // A check that began at 12.0 and still runs at 17.1 is slow. The card is then enabled again
    // and leads to the sign-in page, so a check that hangs does not keep the player out.
    bool slow = checking && now - ps.signin_check_started > 5.0;
    const char *text;
    bool enabled = true;
    if (!t->server_connect) {
        text = "Online play is not available in this build.";
        enabled = false;
    } else if (!offered) {
        // The card stays enabled here, unlike in the branch above. A click goes to the sign-in
        // page unless the state is already 2.
        text = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
    } else if (checking && !slow) {
        text = "Checking your saved sign-in\xE2\x80\xA6";
        enabled = false;
    } else {
        text = "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
    }
    if (mode_card(p, "online", "Online Netplay", text, w, 1, enabled)) {
        // State 2 is signed in and goes straight to the lobby browser; other states go through the
        // sign-in page first. The status must begin with "Connecting", since browser_page looks
        // for that prefix to clear or replace the text.
        if (state == 2) {
            l.netplay_mode = 2;
            l.lobby_connect_requested = false;
            launcher_copy_text(l.lobby_status, sizeof l.lobby_status, "Connecting to lobby server\xE2\x80\xA6");
            launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
        } else {
            launcher_set_view(m, LAUNCHER_VIEW_SIGN_IN);
        }
    }
    ImGui::SetCursorPosY(row_y + 190);
    char name[128];
    if (offered && state == 2) {
        np_coloured(p, 12, "Signed in as");
        ImGui::SameLine();
        np_coloured(p, 13, ui_peer_text(np_ask_text(t->display_name, t->user), name, sizeof name, 127));
    } else if (checking) {
        np_coloured(p, 12, slow ? "Still checking your saved sign-in. Online play requires sign-in."
                             : "Checking your saved sign-in\xE2\x80\xA6");
    } else if (offered && state == 3) {
        const char *e = np_ask_text(t->signin_error, t->user);
        char line[320];
        // The dash is added only when there is an error to follow it. With an empty error the line
        // is just "Not signed in".
        std::snprintf(line, sizeof line, "Not signed in%s%s", e[0] ? " \xE2\x80\x94 " : "", e);
        np_wrapped(p, 14, 760, line);
    }
}

// ---- sign-in (view 9) ----

void signin_page(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    // The service is polled before the state is read, so a sign-in that has just finished is
    // noticed in this same frame. The page then sets up online mode as the mode card does and
    // returns without drawing anything.
    if (t->poll) t->poll(t->user);
    if (np_ask(t->signin_state, t->user) == 2) {
        l.netplay_mode = 2;
        l.lobby_connect_requested = false;
        launcher_copy_text(l.lobby_status, sizeof l.lobby_status, "Connecting to lobby server\xE2\x80\xA6");
        launcher_set_view(m, LAUNCHER_VIEW_NETPLAY);
        return;
    }
    heading(p, "SIGN IN");
    np_wrapped(p, 11, 640,
            "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
            "any other that uses it.");
    np_wrapped(p, 11, 640,
            "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
            "those to play without signing in.");
    ImGui::Dummy(ImVec2(0, 16));
    int state = np_ask(t->signin_state, t->user);
    LobbyProcessState &ps = g_lobby_process;
    if (state == 1) {
        double now = lobby_now();
        // The wait is timed from the first frame in state 1, with zero again meaning "not
        // started". The other branch resets it, so a second attempt does not inherit the first
        // one's elapsed time.
        if (ps.signin_wait_started == 0) ps.signin_wait_started = now;
        np_coloured(p, 10, "Waiting for Discord\xE2\x80\xA6");
        np_wrapped(p, 11, 640,
                "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
        if (now - ps.signin_wait_started > 10.0) {
            np_wrapped(p, 11, 640, "Still waiting. If the browser never opened, or you closed the page, start again:");
            if (ui_button("Retry Discord Sign In", ImVec2(240, 36))) {
                // Restarting the clock hides the retry button for another 10 seconds, which keeps
                // repeated clicks from starting one sign-in after another.
                ps.signin_wait_started = now;
                if (t->signin_start) t->signin_start(t->user);
            }
        }
    } else {
        ps.signin_wait_started = 0;
        if (ui_button("Sign in with Discord", ImVec2(240, 40)) && t->signin_start) t->signin_start(t->user);
        const char *e = np_ask_text(t->signin_error, t->user);
        if (state == 3 && e[0]) np_wrapped(p, 14, 640, e);
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ui_button("Back", ImVec2(120, 34))) launcher_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}

// ---- the lobby browser (view 3) ----

void players_online_panel(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    // A missing count function gives 0 and ends in the "nobody else" text. browser_page draws this
    // panel only when both player functions exist.
    int n = np_ask(t->online_player_count, t->user);
    heading(p, "PLAYERS ONLINE");
    ImGui::SameLine();
    ImGui::TextColored(ui_col(p, 12), "%d", n);
    launcher_item_tooltip("Players on the lobby server for this game.");
    if (n <= 0) {
        np_coloured(p, 12, "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < n; i++) {
            OnlinePlayer o;
            // The entry is cleared before the call, so fields that the service does not fill read
            // as zero or empty instead of stack leftovers.
            std::memset(&o, 0, sizeof o);
            if (!t->online_player_info || !t->online_player_info(t->user, i, &o)) continue;
            // Zero bytes are forced in at fixed positions, so each string ends there at the latest
            // whatever the service wrote. This has to come before the moderation lookups and the
            // text calls, which read them as C strings.
            o.name[63] = o.account_id[39] = o.lobby_name[63] = 0;
            // Blocked players are left out, while listed ones who are not blocked stay visible
            // with "(ignored)" beside the name. The player's own row skips this test and is kept.
            if (!o.is_me && moderation_is_blocked(o.account_id)) continue;
            ImGui::TableNextRow(0, 26);
            ImGui::TableNextColumn();
            // The ID is pushed only after the skips above, so a skipped player leaves nothing on
            // the ID stack. It keeps the widgets of one row apart from those of the next.
            ImGui::PushID(i);
            char name[128];
            ui_peer_text(o.name[0] ? o.name : "Player", name, sizeof name, 95);
            if (o.is_me) {
                np_coloured(p, 10, name);
                ImGui::SameLine();
                np_coloured(p, 12, "(you)");
            } else {
                np_coloured(p, 11, name);
                // The last argument is the message that the menu was opened from. It is null here
                // because a row in this list belongs to no chat message; ui_chat_panel passes the
                // message's ID.
                ui_player_menu(m, p, o.account_id, o.name, nullptr);
                if (moderation_is_listed(o.account_id)) {
                    ImGui::SameLine();
                    np_coloured(p, 12, "(ignored)");
                }
            }
            ImGui::TableNextColumn();
            if (o.in_lobby) {
                np_coloured(p, o.hosting ? 13 : 11, o.hosting ? "Hosting" : "In lobby");
                if (o.lobby_name[0]) {
                    char lobby[160];
                    launcher_item_tooltip(ui_peer_text(o.lobby_name, lobby, sizeof lobby, 95));
                }
            } else {
                np_coloured(p, 12, "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void lobby_table(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, int rows) {
    LobbyState &l = m->lobby;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    // ImGui wants EndTable only after a BeginTable that returned true. The padding has been pushed
    // by then, so this early exit must still pop it.
    if (!ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    if (rows <= 0) {
        ImGui::TableNextRow(0, 32);
        ImGui::TableNextColumn();
        // The text is centred in the 32 high row. The cursor already stands 3 below the row's top
        // because of the cell padding pushed above, hence the - 3: with a text height of 16 it
        // moves down by 8 - 3 = 5.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) * 0.5f - 3);
        ImGui::TextUnformatted("No lobbies yet - host one.");
        for (int c = 0; c < 4; c++) ImGui::TableNextColumn();
    }
    // The answer does not depend on the row, so it is asked once before the loop. Here it only
    // greys out the Join buttons.
    bool disc_ok = launcher_netplay_disc_ok(m);
    for (int i = 0; i < rows; i++) {
        LobbyListEntry e;
        std::memset(&e, 0, sizeof e);
        if (!t->lobby_info || !t->lobby_info(t->user, i, &e)) continue;
        e.name[159] = e.lobby_id[39] = e.country[3] = 0;
        // Each row uses the same "##lobby_row" and "Join" labels, so the index is what tells their
        // ImGui IDs apart. It is pushed after the skip above, so that each push meets its pop.
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 32);
        ImGui::TableNextColumn();
        // The selectable spans all the columns and moves the cursor past itself. The cell position
        // is saved so that the flag and name can be drawn on top of it, and AllowItemOverlap lets
        // the Join button in the last column receive its own clicks.
        ImVec2 cell = ImGui::GetCursorPos();
        if (ui_selectable("##lobby_row", i == l.lobby_selected,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          "lobby_row")) {
            // The selection is a row index, not a lobby ID. It is stored before
            // lobby_join_selected, which is handed only the model and so has to find the chosen
            // row there. The Join button below keeps the same order.
            l.lobby_selected = i;
            l.lobby_status[0] = 0;
            if (ImGui::IsMouseDoubleClicked(0)) lobby_join_selected(m);
        }
        ImGui::SameLine();
        ImGui::SetCursorPos(cell);
        char name[200], shown[96];
        ui_peer_text(e.name[0] ? e.name : "Unnamed lobby", name, sizeof name, 160);
        const char *tags = e.kind == 1 && e.locked ? "  [DEV-Aver] [locked]"
                           : e.kind == 1           ? "  [DEV-Aver]"
                           : e.locked              ? "  [locked]"
                                                   : "";
        std::string row = std::string(name) + tags;
        // The second pass applies the 95 byte limit to the name and tags together, so the finished
        // row fits the 96 byte buffer with its terminator.
        ui_peer_text(row.c_str(), shown, sizeof shown, 95);
        // The host's country flag before the lobby's name.
        launcher_draw_flag(p, e.country);
        ImGui::TextUnformatted(shown);
        ImGui::TableNextColumn();
        ImGui::Text("%d/%d", e.seated, e.capacity);
        ImGui::TableNextColumn();
        // Both conditions are needed: a lobby that allows spectators but has a limit of 0 shows
        // "No" rather than "0/0".
        if (e.spectators_allowed && e.spectator_limit > 0)
            ImGui::Text("%d/%d", e.spectators, e.spectator_limit);
        else
            np_coloured(p, 12, "No");
        ImGui::TableNextColumn();
        // A negative latency means there is no figure, and a dash is shown. An estimate is muted
        // and marked, so 45 reads "~45 ms" when estimated and "45 ms" otherwise.
        if (e.latency_ms < 0)
            np_coloured(p, 12, "\xE2\x80\x94");
        else if (e.latency_estimated)
            ImGui::TextColored(ui_col(p, 12), "~%d ms", e.latency_ms);
        else
            ImGui::Text("%d ms", e.latency_ms);
        ImGui::TableNextColumn();
        // This centres the 64 wide button in what is left of the cell: with 80 available it moves
        // right by (80 - 64) / 2 = 8.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) * 0.5f);
        ImGui::BeginDisabled(!disc_ok);
        if (ui_button("Join", ImVec2(64, 24))) {
            l.lobby_selected = i;
            l.lobby_status[0] = 0;
            lobby_join_selected(m);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

void browser_page(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    LobbyState &l = m->lobby;
    // This is tested on each frame, so losing the signed-in state while browsing online leads back
    // to the sign-in page. Mode 1, the LAN mode, skips the test and needs no account.
    if (l.netplay_mode == 2 && (!t->signin_state || t->signin_state(t->user) != 2)) {
        launcher_set_view(m, LAUNCHER_VIEW_SIGN_IN);
        return;
    }
    ui_netplay_display_choice(m);
    LobbyProcessState &ps = g_lobby_process;
    if (!ps.browser_first_visit_done) {
        // The flag is set before the work, so the block runs on the page's first frame and is
        // passed over on later ones. The network settings are read before either browser is
        // started.
        ps.browser_first_visit_done = true;
        network_settings_read(m);
        if (t->browser_start_b) t->browser_start_b(t->user, 1);
        if (t->browser_start_a) t->browser_start_a(t->user, 1);
        local_addresses_refresh(m);
    }
    // The name dialog opens by itself once. Without player_name_prompted, closing it with the name
    // still empty would bring it back on the next frame.
    if (!netplay_shown_name(m)[0] && !l.player_name_dialog_open && !l.player_name_prompted) {
        l.player_name_prompted = true;
        player_name_dialog_show(m);
    }
    // The mode and sign-in pages clear this flag when they lead here, which is what triggers a
    // refresh on arrival. The poll comes next, so the session and connection questions below see
    // the state as of this frame.
    if (!l.lobby_connect_requested) lobby_refresh(m);
    if (t->poll) t->poll(t->user);
    ui_lobby_error_text(m);
    if (np_ask(t->session_ready, t->user)) lobby_take_session(m);
    bool connected = np_ask(t->server_connected, t->user) != 0;
    bool connecting = np_ask(t->server_connecting, t->user) != 0;
    // Only a status that begins with "Connecting" (10 letters) is touched, so other messages, such
    // as a failed join, stay on screen. It is cleared on success and replaced once a requested
    // connection is neither up nor in progress. Rewording the "Connecting to lobby server" text
    // elsewhere must keep that prefix.
    if (connected && std::strncmp(l.lobby_status, "Connecting", 10) == 0)
        l.lobby_status[0] = 0;
    else if (!connected && !connecting && l.lobby_connect_requested && std::strncmp(l.lobby_status, "Connecting", 10) == 0)
        launcher_copy_text(l.lobby_status, sizeof l.lobby_status, "Could not reach lobby server.");

    bool lan = l.netplay_mode == 1;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // The side panel takes 300 plus a gap of 20, so at the minimum width of 880 the lobby list
    // still has 560. The table's fixed columns need part of that before the name column gets any.
    bool online_panel = !lan && t->online_player_count && t->online_player_info && avail.x >= 880;
    bool chat = !lan && t->server_chat_send && t->server_chat_count && t->server_chat_entry && connected;
    float list_w = online_panel ? avail.x - 300 - 20 : avail.x;
    // With 600 of height the list gets 600 - 230 - 10 = 360 and the chat takes the rest. At 430 or
    // less the list gets half. Without chat the height is 0, which ImGui takes as "use all that
    // remains".
    float list_h = chat && avail.y > 430 ? avail.y - 230 - 10 : (chat ? avail.y * 0.5f : 0);
    launcher_begin_child("netplay_lobbies", ImVec2(list_w, list_h), LAUNCHER_CHILD_BORDER);
    heading(p, "LOBBIES");
    if (l.lobby_status[0]) np_wrapped(p, 14, ImGui::GetContentRegionAvail().x, l.lobby_status);
    moderation_push_blocked(m);
    // The source, 1 for LAN and 2 for online, is set before lobby_count is asked and before
    // lobby_table fetches rows by index, so the count and the rows refer to the same list.
    if (t->list_source_set) t->list_source_set(t->user, lan ? 1 : 2);
    lobby_table(m, p, t, np_ask(t->lobby_count, t->user));
    ImGui::EndChild();
    if (online_panel) {
        ImGui::SameLine(0, 20);
        launcher_begin_child("netplay_online", ImVec2(300, list_h), LAUNCHER_CHILD_BORDER);
        players_online_panel(m, p, t);
        ImGui::EndChild();
    }
    if (chat) {
        launcher_begin_child("netplay_server_chat", ImVec2(0, 0), LAUNCHER_CHILD_BORDER);
        // ChatOps lets the shared chat panel work without knowing the service table. The chat
        // condition above has already checked that all three functions exist. The input buffer,
        // seen mark and refocus flag live in LobbyState, so they last from frame to frame.
        ChatOps ops{t->user, t->server_chat_send, t->server_chat_count, t->server_chat_entry};
        ui_chat_panel(m, p, ops, "server_chat", "SERVER CHAT",
                      "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                      "are here.",
                      "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                      l.server_chat_input, sizeof l.server_chat_input, &l.server_chat_seen, &l.server_chat_refocus);
        ImGui::EndChild();
    }
}

// While queued, the label carries the waiting time: 75 seconds gives 75 / 60 = 1 and 75 % 60 = 15,
// shown as "1:15". The text goes through the emoji conversion last, and at most 80 bytes with the
// terminator are copied out, or fewer if the caller's buffer is smaller.
void automatch_label(NetplayServiceTable *t, char *out, size_t size) {
    char raw[96];
    if (np_ask(t->queue_state, t->user) == 1) {
        int s = np_ask(t->queue_seconds, t->user);
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", "Queued", s / 60, s % 60);
    } else {
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", "Automatch");
    }
    char e[96];
    launcher_emoji_text(raw, e, sizeof e);
    launcher_copy_text(out, std::min(size, size_t(80)), e);
}

// The tests run from the most basic obstacle to the live queue state, so the first reason that
// applies is the one shown. The strings are literals and stay valid after the call.
const char *automatch_tooltip(NetplayServiceTable *t) {
    if (!t->automatch_available) return "This build has no automatch support yet";
    if (!t->automatch_available(t->user)) return "This lobby server does not offer automatch";
    int q = np_ask(t->queue_state, t->user);
    if (q == 2 || q == 3) return "Answer the match offer to continue";
    if (q == 1)
        return np_ask(t->queue_waiting, t->user) > 0 ? "Others are waiting in this queue - click to leave"
                                                   : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

// State 1, already queued, still counts as possible, because a click then leaves the queue. States
// 2 and 3 are refused while a match offer waits for its answer. Keep this in step with
// automatch_tooltip, which explains the same cases.
bool automatch_possible(NetplayServiceTable *t) {
    int q = np_ask(t->queue_state, t->user);
    return t->automatch_available && t->automatch_available(t->user) && q != 2 && q != 3;
}

// From 708 wide all the buttons fit in one row: 190 + 10 + 170 + 10 + 120 = 500 on the left and
// 190 on the right make 690, which leaves a gap of 18. Narrower footers offer the same actions in
// a popup, so an action added to one form belongs in the other too.
void browser_footer(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, float left, float top,
                    float width) {
    bool lan = m->lobby.netplay_mode == 1;
    const char *refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
    char am[96];
    automatch_label(t, am, sizeof am);
    if (width >= 708) {
        ImGui::SetCursorPos(ImVec2(left, top));
        if (ui_action_button("##np_host", "Host Lobby", 190, 46, true, false, p)) netplay_host_action(m);
        launcher_ui_note_item("Host Lobby");
        ImGui::SameLine(0, 10);
        if (ui_button("Network Settings", ImVec2(170, 46))) netplay_open_network_settings(m);
        ImGui::SameLine(0, 10);
        if (ui_button("Refresh", ImVec2(120, 46))) lobby_refresh(m);
        launcher_item_tooltip(refresh_tip);
        ImGui::SetCursorPos(ImVec2(left + width - 190, top));
        if (lan) {
            if (ui_button("Join Direct", ImVec2(190, 46))) m->lobby.direct_dialog_open = true;
        } else {
            bool ok = automatch_possible(t);
            if (ui_action_button("##np_automatch", am, 190, 46, ok, false, p)) netplay_automatch_action(m);
            launcher_ui_note_item("Automatch");
            launcher_item_tooltip(automatch_tooltip(t));
            if (np_ask(t->queue_state, t->user) == 1) {
                char waiting[32];
                std::snprintf(waiting, sizeof waiting, "%d waiting", np_ask(t->queue_waiting, t->user));
                float tw = ImGui::CalcTextSize(waiting).x;
                // The button is 190 wide and ends at left + width, so its middle is 95 back from
                // there. Half the text width is taken off to centre the count, and top + 48 puts
                // it 2 below the 46 high button.
                ImGui::SetCursorPos(ImVec2(left + width - 95 - tw * 0.5f, top + 48));
                np_coloured(p, 12, waiting);
            }
        }
        return;
    }
    ImGui::SetCursorPos(ImVec2(left, top));
    if (ui_button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
        launcher_begin_child("##np_footer_rows", ImVec2(220, 168), LAUNCHER_CHILD_NONE);
        if (ui_selectable("Host Lobby", false)) netplay_host_action(m);
        if (ui_selectable("Network Settings", false)) netplay_open_network_settings(m);
        if (ui_selectable("Refresh", false)) lobby_refresh(m);
        launcher_item_tooltip(refresh_tip);
        if (lan) {
            if (ui_selectable("Join Direct", false)) m->lobby.direct_dialog_open = true;
        } else {
            bool ok = automatch_possible(t);
            ImGui::BeginDisabled(!ok);
            // The visible label changes each second while queued, so the fixed name "Automatch" is
            // passed along with it.
            if (ui_selectable(am, false, 0, "Automatch")) netplay_automatch_action(m);
            ImGui::EndDisabled();
            launcher_item_tooltip(automatch_tooltip(t));
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
}

}  // namespace

// Defined with the room.
void ui_lobby_room_page(LauncherModel *model, const ThemePalette *theme);
// The order here is y, x, height, width, unlike ui_netplay_footer, which takes left, top, width,
// height. All are floats, so the compiler will not notice swapped arguments.
void ui_lobby_room_footer(LauncherModel *model, const ThemePalette *theme, float y, float x, float height, float width);

// Replaces the long dash and the ellipsis when the current font lacks them, so "Connecting…"
// becomes "Connecting...". If nothing needs replacing, the caller's own pointer comes back.
// Otherwise the result lives in one of eight shared strings and is overwritten after eight more
// replacements, so use it at once and do not store it.
const char *ui_np_text(const char *text) {
    if (!text) return "";
    ImFont *f = ImGui::GetFont();
    bool dash = f && f->FindGlyphNoFallback(ImWchar(0x2014));
    bool dots = f && f->FindGlyphNoFallback(ImWchar(0x2026));
    if ((dash && dots) || (!std::strstr(text, "\xE2\x80\x94") && !std::strstr(text, "\xE2\x80\xA6"))) return text;
    static std::string ring[8];
    static int next = 0;
    std::string &out = ring[next++ % 8];
    out.clear();
    // Both characters take three bytes in UTF-8: c += 2 skips two and the loop's own step the
    // third. strncmp stops at the terminator, so a sequence cut short at the end of the text is
    // not read past.
    for (const char *c = text; *c; c++) {
        if (!dash && std::strncmp(c, "\xE2\x80\x94", 3) == 0) {
            out += '-';
            c += 2;
        } else if (!dots && std::strncmp(c, "\xE2\x80\xA6", 3) == 0) {
            out += "...";
            c += 2;
        } else {
            out += *c;
        }
    }
    return out.c_str();
}

// Prepares text from other players for display: emoji are converted first, then the result is cut
// to max bytes, or to what the buffer holds if that is less. max leaves out the terminator, so 95
// needs a buffer of 96. The return value is out itself, which allows use inside another call; with
// no buffer it is "".
const char *ui_peer_text(const char *text, char *out, size_t size, size_t max) {
    if (!out || !size) return "";
    char e[1024];
    launcher_emoji_text(text ? text : "", e, sizeof e);
    launcher_copy_text(out, std::min(size, max + 1), e);
    // A cut never leaves half a UTF-8 sequence behind.
    size_t len = std::strlen(out), lead = len;
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) lead--;
    // lead now stands just after the last byte that is not a continuation byte. If the text ends
    // in E2 80, that byte is E2 and needs 3 bytes, but only 2 are there, so the string is ended at
    // E2. A complete sequence is left alone.
    if (lead > 0) {
        unsigned char c = static_cast<unsigned char>(out[lead - 1]);
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len - (lead - 1) < need) out[lead - 1] = 0;
    }
    return out;
}

bool ui_action_button(const char *id, const char *label, float w, float h, bool enabled, bool play_icon,
                      const ThemePalette *p) {
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::InvisibleButton(id, ImVec2(w, h));
    // AllowWhenDisabled lets the border react to the mouse even on a disabled button, unlike
    // mode_card. The click is still refused, both by BeginDisabled and by the test in the return.
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    bool focused = ImGui::IsItemFocused();
    ImGui::EndDisabled();
    float a = enabled ? 1.0f : 0.45f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 b(o.x + w, o.y + h);
    float r = p->metrics[8] > 0 ? p->metrics[8] : 6;
    // ImGui's multi-colour fill has square corners, so it is drawn narrower by 0.3 of the radius
    // on each side, 1.8 for a radius of 6. This keeps most of the corners inside the rounded
    // border.
    dl->AddRectFilledMultiColor(ImVec2(o.x + r * 0.3f, o.y), ImVec2(b.x - r * 0.3f, b.y), ui_col32(p, 8, a),
                                ui_col32(p, 8, a), ui_col32(p, 7, a), ui_col32(p, 7, a));
    dl->AddRect(o, b, ui_col32(p, 7, hovered ? 0.9f : 0.5f), r, 0, 1.5f);
    if (focused) dl->AddRect(ImVec2(o.x - 2, o.y - 2), ImVec2(b.x + 2, b.y + 2), ui_col32(p, 15), r + 2, 0, 1.5f);
    label = ui_np_text(label);
    // The measurement leaves out anything from "##" on, but AddText draws whatever it is given.
    // The end pointer found below stops the drawing at the same place; when there is no "##" it is
    // null and the whole label is drawn.
    ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
    // The triangle is 11 wide with a gap of 10 after it. The sum counts towards the centring, so
    // icon and text are centred as one group.
    float icon = play_icon ? 11 + 10 : 0;
    float x = o.x + (w - ts.x - icon) * 0.5f, y = o.y + (h - ts.y) * 0.5f;
    if (play_icon) {
        float cy = o.y + h * 0.5f;
        dl->AddTriangleFilled(ImVec2(x, cy - 5.5f), ImVec2(x, cy + 5.5f), ImVec2(x + 11, cy), ui_col32(p, 9, a));
        x += icon;
    }
    const char *end = std::strstr(label, "##");
    dl->AddText(ImVec2(x, y), ui_col32(p, 9, a), label, end);
    return clicked && enabled;
}

void ui_netplay_display_choice(LauncherModel *m) {
    LobbyState &l = m->lobby;
    // With fewer than two choices there is nothing to pick, and the control is not drawn at all.
    if (l.netplay_choice_count < 2) return;
    // c refers to the setting itself, so an index that no longer fits the list is reset to 0 in
    // the settings, and a pick in the list below is stored directly.
    int &c = m->settings.netplay_choice;
    if (c < 0 || c >= l.netplay_choice_count) c = 0;
    ImGui::SetNextItemWidth(200);
    const bool open =
        ImGui::BeginCombo("Your display##netplay_view", l.netplay_choice_names[c] ? l.netplay_choice_names[c] : "");
    launcher_ui_note_item("Your display##netplay_view");
    if (!open) launcher_item_tooltip("Only changes your view. Other players can use a different size.");
    if (open) {
        for (int i = 0; i < l.netplay_choice_count; i++) {
            ImGui::PushID(i);
            if (ui_selectable(l.netplay_choice_names[i] ? l.netplay_choice_names[i] : "", i == c)) c = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void ui_chat_panel(LauncherModel *m, const ThemePalette *p, const ChatOps &ops, const char *id, const char *title,
                   const char *empty_text, const char *hint, const char *failure, char *input, size_t input_size,
                   uint32_t *seen, bool *refocus) {
    ImGui::PushID(id);
    heading(p, title);
    int n = ops.count ? ops.count(ops.user) : 0;
    // One input row, the frame height plus 10, is kept free below the log. The log does not shrink
    // under 80, even when the space left is smaller.
    float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    launcher_begin_child("##chat_log", ImVec2(0, h), LAUNCHER_CHILD_BORDER);
    ImGui::PushTextWrapPos(0);
    if (n < 1) np_coloured(p, 12, empty_text);
    uint32_t last = 0;
    for (int i = 0; i < n; i++) {
        ChatEntry c;
        std::memset(&c, 0, sizeof c);
        if (!ops.entry || !ops.entry(ops.user, i, &c)) continue;
        c.sender[63] = c.message_id[39] = c.sender_account[39] = c.text[255] = 0;
        // The sequence is noted before the sender is checked, so a hidden message still moves the
        // seen mark. The log therefore counts it as handled instead of finding it new on each
        // frame.
        last = c.sequence;
        ImGui::PushID(i);
        char text[640];
        if (c.system) {
            np_coloured(p, 12, ui_peer_text(c.text, text, sizeof text, 639));
        } else if (c.mine || !moderation_is_listed(c.sender_account)) {
            char sender[128];
            ui_peer_text(c.sender[0] ? c.sender : "?", sender, sizeof sender, 127);
            np_coloured(p, c.mine ? 13 : 7, sender);
            char item[32];
            std::snprintf(item, sizeof item, "chat_sender_%d", i);
            launcher_ui_note_item(item);
            if (!c.mine) ui_player_menu(m, p, c.sender_account, c.sender, c.message_id);
            ImGui::SameLine(0, 6);
            ImGui::TextUnformatted(ui_peer_text(c.text, text, sizeof text, 639));
        }
        ImGui::PopID();
    }
    // The log jumps to the bottom only when the newest sequence differs from the one last seen.
    // Scrolling on each frame would pull back a reader who has scrolled up to older messages.
    if (n > 0 && last != *seen) {
        ImGui::SetScrollHereY(1.0f);
        *seen = last;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    float w = ImGui::GetContentRegionAvail().x - 72 - 8;
    ImGui::SetNextItemWidth(std::max(40.0f, w));
    // SetKeyboardFocusHere acts on the next widget, so it has to come right before the input
    // field. Enter sets the flag after the field is drawn, and the focus returns on the following
    // frame, so several messages can be typed in a row.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    // Typed emoji stay placeholders (drawn in colour); sending restores them.
    bool enter = ImGui::InputTextWithHint("##chat_input", ui_np_text(hint), input, input_size,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                                              ImGuiInputTextFlags_CallbackAlways,
                                          launcher_emoji_input_callback);
    launcher_ui_note_item("chat_input");
    if (enter) *refocus = true;
    ImGui::SameLine(0, 8);
    bool send = ui_button("Send", ImVec2(72, 0));
    if (enter || send) lobby_chat_send(m, ops.send, ops.user, input, failure);
    ImGui::PopID();
}

// The service is fetched once here, and nothing is drawn without it. The page functions therefore
// take t as non-null and check only its single entries.
void ui_netplay_page(LauncherModel *m, const ThemePalette *p) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    switch (m->view) {
    case LAUNCHER_VIEW_NETPLAY_MODE: mode_page(m, p, t); break;
    case LAUNCHER_VIEW_SIGN_IN: signin_page(m, p, t); break;
    case LAUNCHER_VIEW_NETPLAY: browser_page(m, p, t); break;
    case LAUNCHER_VIEW_LOBBY: ui_lobby_room_page(m, p); break;
    default: break;
    }
}

void ui_netplay_header_button(LauncherModel *m, const ThemePalette *, float right, float y) {
    if (!lobby_service(m) || (m->view != LAUNCHER_VIEW_NETPLAY && m->view != LAUNCHER_VIEW_NETPLAY_MODE)) return;
    char label[128];
    const char *shown = netplay_shown_name(m);
    if (shown[0])
        ui_peer_text(shown, label, sizeof label, 95);
    else
        launcher_copy_text(label, sizeof label, "Set player name");
    ImGui::SetCursorPos(ImVec2(right - 170, y));
    ImGui::PushID("np_name");
    // The button itself has no visible label, and the name is drawn over it by hand. ImGui would
    // hide anything after "##" in a button label, while AddText shows the name as it is.
    bool clicked = ImGui::Button("##np_name_button", ImVec2(170, 34));
    launcher_ui_note_item(shown[0] ? "player_name_button" : "Set player name");
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImVec2 ts = ImGui::CalcTextSize(label);
    ImGui::GetWindowDrawList()->PushClipRect(a, b, true);
    // A name 100 wide starts at (170 - 100) / 2 = 35. One 200 wide would start at -15, so 6 is
    // used instead and the clip rectangle cuts off what runs past the right edge.
    ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + std::max(6.0f, (b.x - a.x - ts.x) * 0.5f), a.y + (b.y - a.y - ts.y) * 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Text), label);
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::PopID();
    if (clicked) player_name_dialog_show(m);
}

// Returns true on the four netplay views, including the mode and sign-in pages, where nothing is
// drawn. It returns false elsewhere, even when it has added the NETPLAY button. The test for that
// button compares view numbers, so it depends on the order of the view constants.
bool ui_netplay_footer(LauncherModel *m, const ThemePalette *p, float left, float top, float width, float height) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return false;
    // A game running behind the launcher has QUIT GAME in this place.
    if (m->view <= LAUNCHER_VIEW_CONTROLLER && !m->host.game_running) {
        // The last 210 of the width and a gap of 12 stay free to the right of this 170 wide
        // button. With a width of 1000 it starts at left + 608.
        ImGui::SetCursorPos(ImVec2(left + width - 210 - 12 - 170, top));
        if (ui_button("NETPLAY", ImVec2(170, 46))) launcher_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
        return false;
    }
    if (m->view == LAUNCHER_VIEW_NETPLAY) {
        browser_footer(m, p, t, left, top, width);
        return true;
    }
    if (m->view == LAUNCHER_VIEW_LOBBY) {
        ui_lobby_room_footer(m, p, top, left, height, width);
        return true;
    }
    return m->view == LAUNCHER_VIEW_NETPLAY_MODE || m->view == LAUNCHER_VIEW_SIGN_IN;
}

void ui_netplay_frame(LauncherModel *m) { lobby_follow(m); }
