// The lobby room (view 7): the seat tables with drag and drop, readiness,
// P2's memory card, the room chat, the swap question, the "Game ROM
// needed" prompt, and the room's footer with Leave, Settings and PLAY.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/lobby.h"
#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/page_netplay.h"
#include "launcher/ui/page_util.h"

namespace {

// Service callbacks are optional. An absent one counts as 0, so room_ask(t->session_ready, ...)
// reads as "no session yet" and swap_state as "no swap going on".
int room_ask(int (*fn)(void *), void *u) { return fn ? fn(u) : 0; }

// TextUnformatted keeps a percent sign in a player name or file name from being read as a format.
// The text passes through ui_np_text first, so callers may hand in raw UTF-8 such as a long dash
// or an ellipsis.
void room_coloured(const ThemePalette *p, int colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, colour));
    ImGui::TextUnformatted(ui_np_text(text));
    ImGui::PopStyleColor();
}

// A wrap position of 0 means the right edge of the content area, so long notices follow the panel
// width instead of being cut off.
void room_wrapped(const ThemePalette *p, int colour, const char *text) {
    ImGui::PushTextWrapPos(0);
    room_coloured(p, colour, text);
    ImGui::PopTextWrapPos();
}

const char *media(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }

// Shared by the "Game ROM needed" prompt and the guest's footer button. Patterns and their count
// must come from the same source: the host's pair when it has a non-empty list, otherwise the
// platform's pair, otherwise null with 0. Mixing the two would make the picker read past one list
// or ignore part of it.
void open_media_picker(LauncherModel *m) {
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", media(m));
    const LauncherPlatform *pl = m->platform;
    // The host's own patterns only when it lists some.
    const bool own = m->host.content_filter_patterns && m->host.content_filter_count > 0;
    const char *const *patterns = own ? m->host.content_filter_patterns : pl ? pl->content_patterns : nullptr;
    int count = own ? m->host.content_filter_count : pl ? pl->content_pattern_count : 0;
    launcher_pick_content(m, title, patterns, count, pl ? pl->content_filter_text : nullptr);
}

// One description for both kinds of table. slots and occupied are parallel arrays indexed by row,
// and base + row is the lobby-wide seat number used for drag payloads and kicks. With base 4,
// spectator row 1 is seat 5 but is labelled S2. The struct borrows the arrays from a RoomView and
// must not outlive it.
struct SeatTable {
    const LobbyMember *slots;
    const bool *occupied;
    int count;
    int base;
    bool spectators;
    const char *prefix;
};

// The first matching state wins, so the order is the priority: host, spectator, mods, files,
// ready. A player who lacks both mods and files shows "Needs mods" until the mods are sorted out.
// The missing counts matter only once mods_reported is set.
void status_cell(const LauncherModel *m, const ThemePalette *p, const SeatTable &st, const LobbyMember &mb, bool occupied) {
    if (!occupied) {
        room_coloured(p, 12, "Waiting");
        return;
    }
    const char *tip = nullptr;
    char tip_text[320];
    if (mb.host) {
        room_coloured(p, 13, "Host");
    } else if (st.spectators) {
        room_coloured(p, 12, "Watching");
        tip = "Runs the match in sync. Its controllers do not reach the game.";
    } else if (mb.mods_reported && mb.missing_mods > 0) {
        room_coloured(p, 14, "Needs mods");
    } else if (mb.mods_reported && mb.missing_files > 0) {
        room_coloured(p, 14, "Needs files");
        std::snprintf(tip_text, sizeof tip_text, "Has to select: %s", lobby_needed_files_names(m, mb.needed_files).c_str());
        tip = tip_text;
    } else if (mb.ready) {
        room_coloured(p, 13, "Connected");
    } else {
        room_coloured(p, 14, "Not ready");
        tip = "Has not selected their copy of the game yet.";
    }
    // BIOS details take the tooltip only where no state above has claimed it, so an explanation of
    // what blocks a player is never replaced. "Needs mods" sets no tip and can therefore show the
    // BIOS line.
    if (!tip && mb.bios_known) {
        std::snprintf(tip_text, sizeof tip_text, "BIOS: %s%s", mb.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                      mb.has_bios_dump ? "" : " (no SCPH dump)");
        tip = tip_text;
    }
    launcher_item_tooltip(tip);
}

// Paints three bars 14 pixels wide, 4 pixels apart, centred in the rectangle. It uses the draw
// list alone and submits no widget, so the invisible button made just before it is still the last
// item when seat_table starts a drag.
void draw_grip(const ThemePalette *p, ImVec2 a, ImVec2 b, bool draggable) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    float cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f;
    for (int i = -1; i <= 1; i++)
        dl->AddLine(ImVec2(cx - 7, cy + 4 * i), ImVec2(cx + 7, cy + 4 * i), ui_col32(p, draggable ? 12 : 6), 1.5f);
}

// Draws P2's card icon beside the name and handles clicks on it. Two consents are combined: P2
// offers the card, and the host allows guest cards. The card is in the match when both hold and P2
// has a card that can be brought.
void card_control(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, const RoomView &v,
                  const LobbyMember &p2) {
    // A service without this query has no host veto, so the card counts as allowed. seats_panel
    // applies the same rule, which keeps the icon and the sentence under the table in agreement.
    bool allowed = t->guest_memcards_allowed ? t->guest_memcards_allowed(t->user) != 0 : true;
    bool capable = p2.can_bring_card != 0;
    bool with_card = capable && p2.has_card;
    bool in = with_card && allowed && p2.card_offered;
    // P2 may switch their own offer whenever they have a card, even while the host disallows it.
    // The host may turn off a card that is in, or lift the ban, but cannot offer a card on P2's
    // behalf: allowed and not offered leaves the host nothing to click.
    bool clickable = (p2.is_me && with_card) || (v.is_host && (in || !allowed));
    ImGui::SameLine();
    ImVec2 o = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton("##p2_card", ImVec2(26, 18));
    launcher_ui_note_item("p2_card");
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 b(o.x + 26, o.y + 18);
    float r = 0.18f * 18;
    // Three looks: in the match, possible but not in, and unavailable. The middle one brightens
    // under the mouse only if a click would do something. A banned card keeps the middle look
    // while P2's launcher is capable, because the host can still allow it.
    ImU32 c = in ? ui_col32(p, 7)
              : (with_card || (!allowed && capable)) ? ui_col32(p, hovered && clickable ? 11 : 12)
                                                     : ui_col32(p, 6);
    if (in) dl->AddRectFilled(o, b, ui_col32(p, 7, hovered ? 0.55f : 0.35f), r);
    dl->AddRect(o, b, c, r, 0, 1.5f);
    dl->AddLine(ImVec2(o.x + 5, o.y + 5), ImVec2(b.x - 5, o.y + 5), c, 1.5f);        // label strip
    dl->AddLine(ImVec2(b.x - 7, b.y), ImVec2(b.x, b.y - 7), c, 1.5f);                // notch
    char name[96], tip[400];
    ui_peer_text(p2.name, name, sizeof name, 63);
    // The cases run from most to least able, and each relies on the earlier ones having failed.
    // Where P2 is the local player the format is a bare "%s" and the whole sentence is its
    // argument. The extra name argument is then ignored, which C permits.
    if (in)
        std::snprintf(tip, sizeof tip,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      name, clickable ? "\nClick to turn it off." : "");
    else if (allowed && with_card)
        std::snprintf(tip, sizeof tip, p2.is_me ? "%s"
                                                : "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                      p2.is_me ? "Bring your memory card: your slot-1 card becomes slot 2 for everyone this match\n"
                                 "(your saves, for example a league you are half way through). Click to turn it on."
                               : name,
                      name);
    else if (allowed && capable)
        std::snprintf(tip, sizeof tip, p2.is_me ? "%s" : "%s has no slot-1 memory card to bring.",
                      p2.is_me ? "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                 "the match."
                               : name);
    else if (capable)
        std::snprintf(tip, sizeof tip,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      v.is_host ? "\nClick to allow P2's card." : "");
    else
        std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", name);
    launcher_item_tooltip(tip);
    if (clicked && clickable) {
        if (p2.is_me) {
            // The click sends the opposite of the offer shown in the room view. The second
            // argument is the local card state, with negative states sent as 0. The page's own
            // call each frame passes -1 instead of 0 or 1 as the last argument.
            if (t->memcard_offer_set) t->memcard_offer_set(t->user, local_card_state(m) > 0 ? 1 : 0, p2.card_offered ? 0 : 1);
        } else if (t->guest_memcards_allow_set) {
            // The host gets here only when the card is in or guest cards are banned, so testing
            // "in" is enough to toggle: in sends 0, banned sends 1.
            t->guest_memcards_allow_set(t->user, in ? 0 : 1);
        }
    }
}

// Draws rows first up to but not including last. Labels, ids and seat numbers come from the row's
// index in the whole table, so the second half of a split table continues with P3 and does not
// restart at P1.
void seat_table(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, const RoomView &v, const char *id,
                const char *title, const SeatTable &st, int first, int last) {
    if (title) room_coloured(p, 12, title);
    // When BeginTable returns false nothing was begun, so EndTable must not run. A clipped table
    // simply draws no rows this frame.
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(st.spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int row = first; row < last; row++) {
        const LobbyMember &mb = st.slots[row];
        bool occupied = st.occupied[row];
        int g = st.base + row;
        // The widget ids inside the loop are the same for each row. Pushing the seat number keeps
        // them apart, and PopID at the end of the loop body must match it, so do not add a
        // continue in between.
        ImGui::PushID(g);
        ImGui::TableNextRow(0, 42);
        ImGui::TableNextColumn();
        // Remembered so the drag handle can be placed on top of the row-wide selectable, which
        // would otherwise push it below.
        ImVec2 cell = ImGui::GetCursorPos();
        // An empty selectable across all columns makes the whole row a drop target, vacant seats
        // included. Allowing overlap lets the handle, name menu, card icon and kick button on top
        // of it still get the mouse.
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload *pl = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
                int32_t from = 0;
                if (pl->DataSize == int(sizeof from)) std::memcpy(&from, pl->Data, sizeof from);
                // The source is a lobby-wide seat number, while the target is given as table kind
                // plus row. That is how one payload type serves moves within a table and between
                // players and spectators.
                lobby_seat_drop(m, &v, from, st.spectators, row);
            }
            ImGui::EndDragDropTarget();
        }
        ImGui::SetCursorPos(cell);
        bool draggable = lobby_row_draggable(m, &v, st.spectators, row);
        // A drag source attaches to the last submitted item, so this button has to stay directly
        // ahead of the BeginDragDropSource block. It is submitted for fixed rows too, which keeps
        // the column layout equal.
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        char grip_name[16];
        std::snprintf(grip_name, sizeof grip_name, "grip_%s%d", st.prefix, row + 1);
        launcher_ui_note_item(grip_name);
        draw_grip(p, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), draggable);
        if (draggable) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource()) {
                // ImGui copies the payload, so a local variable is enough. Its type must stay
                // int32_t, because the drop side compares the size before it reads the value.
                int32_t seat = g;
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &seat, sizeof seat);
                char name[96];
                ImGui::Text("%s%d", st.prefix, row + 1);
                ImGui::SameLine();
                ImGui::TextUnformatted(ui_peer_text(mb.name, name, sizeof name, 63));
                ImGui::SameLine();
                room_coloured(p, 13, mb.host ? "Host" : st.spectators ? "Watching" : "Connected");
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("%s%d", st.prefix, row + 1);
        ImGui::TableNextColumn();
        if (occupied) {
            char name[96], country[4];
            // The code arrives as member data, so it is copied and closed by force at the fourth
            // byte. At most three characters can reach the flag lookup.
            std::memcpy(country, mb.country, sizeof country);
            country[3] = 0;
            ImGui::AlignTextToFramePadding();
            // The player's flag (nothing for a code that is not two letters).
            launcher_draw_flag(p, country);
            ImGui::TextUnformatted(ui_peer_text(mb.name, name, sizeof name, 63));
            if (!mb.is_me) ui_player_menu(m, p, mb.account_id, mb.name, nullptr);
            // Row 1 of the player table is P2, the one seat whose card can become slot 2. A local
            // card state of -1 hides the feature throughout this page: this icon, the sentence
            // below the tables and the report to the service.
            if (!st.spectators && row == 1 && t->memcard_offer_set && local_card_state(m) != -1)
                card_control(m, p, t, v, mb);
        } else {
            room_coloured(p, 12, st.spectators ? "Open seat" : "Open slot");
        }
        ImGui::TableNextColumn();
        status_cell(m, p, st, mb, occupied);
        ImGui::TableNextColumn();
        // A negative latency means there is no value to show. The player's own row and vacant
        // seats get the dash as well.
        if (occupied && !mb.is_me && mb.latency_ms >= 0)
            ImGui::Text("%d ms", mb.latency_ms);
        else
            room_coloured(p, 12, "\xE2\x80\x94");
        ImGui::TableNextColumn();
        char boot[16];
        launcher_emoji_text("\xF0\x9F\x91\xA2", boot, sizeof boot);
        // The host's own row is excluded through mb.host, and that also holds when the host sits
        // among the spectators. The kick itself takes the lobby-wide seat number g, not the row.
        bool can_kick = v.is_host && occupied && !mb.host && t->member_kick;
        if (can_kick) {
            // The button has only a hidden id, and the boot is painted over it afterwards, centred
            // from the measured glyph. For a button from x 100 to 134 and a glyph 20 wide, the
            // text starts at (100 + 134 - 20) / 2 = 107.
            if (ImGui::Button("##kick", ImVec2(34, 34))) t->member_kick(t->user, g);
            char kick_name[16];
            std::snprintf(kick_name, sizeof kick_name, "kick_%s%d", st.prefix, row + 1);
            launcher_ui_note_item(kick_name);
            ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImVec2 ts = ImGui::CalcTextSize(boot);
            ImGui::GetWindowDrawList()->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                                                ImGui::GetColorU32(ImGuiCol_Text), boot);
            launcher_item_tooltip("Kick player");
        } else {
            ImVec2 a = ImGui::GetCursorScreenPos();
            // The dummy takes the same 34 by 34 space as the real button, so rows line up, and it
            // gives the tooltip an item to attach to without accepting clicks.
            ImGui::Dummy(ImVec2(34, 34));
            ImVec2 b(a.x + 34, a.y + 34);
            ImDrawList *dl = ImGui::GetWindowDrawList();
            dl->AddRect(a, b, ui_col32(p, 6), 4);
            ImVec2 ts = ImGui::CalcTextSize(boot);
            dl->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f), ui_col32(p, 11, 0.3f), boot);
            // The reasons are tested from general to specific. The final one is reached only by a
            // host looking at another occupied seat when the service offers no member_kick.
            launcher_item_tooltip(!v.is_host   ? "Only the host can kick"
                                  : !occupied  ? (st.spectators ? "Open seat" : "Open slot")
                                  : mb.host    ? "Cannot kick the host"
                                               : "Kick unavailable");
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Fills the left panel from top to bottom: player tables, card sentence, spectator table, BIOS
// verdict, swap progress and the drag hint. seat_table does the rows, and this function adds what
// concerns the room as a whole.
void seats_panel(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, const RoomView &v) {
    LobbyState &l = m->lobby;
    launcher_section_header("PLAYERS", p);
    ImGui::SameLine();
    ImGui::TextColored(ui_col(p, 12), "  %d / %d seated", v.occupied_count, v.player_seats);
    if (l.lobby_status[0]) room_wrapped(p, 14, l.lobby_status);
    SeatTable players{v.players, v.player_occupied, v.player_seats, 0, false, "P"};
    // A linked lobby shows one player array as two tables, rows 0 to 1 and rows 2 to 3. Both use
    // the same SeatTable with base 0, so dragging between the consoles needs no special handling.
    if (v.link_lobby) {
        room_coloured(p, 7, "DEV-Aver lobby");
        ImGui::SameLine(0, 0);
        room_coloured(p, 12, " \xE2\x80\x94 two linked consoles, 2 players each");
        seat_table(m, p, t, v, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", players, 0, 2);
        seat_table(m, p, t, v, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", players, 2,
                   std::min(v.player_seats, 4));
        if (!v.player_occupied[2] && !v.player_occupied[3])
            room_coloured(p, 12, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        seat_table(m, p, t, v, "lobby_players", v.spectator_seats > 0 ? "Players" : nullptr, players, 0, v.player_seats);
    }
    const LobbyMember &p2 = v.players[1];
    // The same conditions under which card_control shows the card as in, spelled out again because
    // this line is drawn outside the row. The seat count and occupancy are tested first, before
    // any of P2's fields are read.
    if (v.player_seats >= 2 && v.player_occupied[1] && t->memcard_offer_set && local_card_state(m) != -1 &&
        p2.can_bring_card && p2.has_card && p2.card_offered &&
        !(t->guest_memcards_allowed && !t->guest_memcards_allowed(t->user))) {
        char name[96], line[256];
        std::snprintf(line, sizeof line, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                      ui_peer_text(p2.name, name, sizeof name, 63));
        room_wrapped(p, 11, line);
    }
    if (v.spectator_seats > 0) {
        SeatTable spectator_table{v.spectators, v.spectator_occupied, v.spectator_seats, v.spectator_base, true, "S"};
        seat_table(m, p, t, v, "lobby_spectators", "Spectators", spectator_table, 0, v.spectator_seats);
        for (int s = 0; s < v.spectator_seats; s++)
            if (v.spectator_occupied[s] && v.spectators[s].host) {
                room_wrapped(p, 12, v.is_host ? "You are hosting from the spectator table: you keep save states and the "
                                           "host controls; your controller is not in the game."
                                         : "The host is spectating and still runs the match.");
                break;
            }
    }
    // Tells the players which BIOS the session will use, judged from occupied player seats alone.
    // With the host among the spectators host_here stays false and no verdict is shown.
    if (launcher_is_psx_model(m)) {
        int occupied = 0;
        bool host_here = false, host_open = false, all_retail = true;
        for (int s = 0; s < v.player_seats; s++) {
            if (!v.player_occupied[s]) continue;
            const LobbyMember &mb = v.players[s];
            occupied++;
            // A BIOS that has not been reported counts as OpenBIOS for the host and as no dump for
            // everyone, so an unknown never leads to the message that all users agree.
            bool open = !mb.bios_known || mb.uses_openbios;
            bool retail = mb.bios_known && mb.has_bios_dump;
            if (mb.host) host_here = true, host_open = open;
            all_retail = all_retail && retail;
        }
        const char *note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
        char line[256];
        if (occupied > 0 && host_here) {
            // The host's choice decides first. If the host uses the retail BIOS and P2 has no
            // dump, all_retail is false and the fallback message appears. A P2 who prefers
            // OpenBIOS but owns a dump still counts as retail, since only has_bios_dump is tested
            // for guests.
            if (host_open) {
                std::snprintf(line, sizeof line, "Host has selected OpenBIOS for this session.%s", note);
                room_wrapped(p, 13, line);
            } else if (all_retail) {
                std::snprintf(line, sizeof line, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", note);
                room_wrapped(p, 13, line);
            } else {
                std::snprintf(line, sizeof line,
                              "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s", note);
                room_wrapped(p, 14, line);
            }
        }
    }
    // Progress of a swap the local player asked for: 1 is waiting, -1 is declined and stays until
    // OK is pressed, and 2 is cleared at once without a message.
    int ss = room_ask(t->swap_state, t->user);
    if (ss == 1) {
        room_coloured(p, 12, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    } else if (ss == -1) {
        room_coloured(p, 14, "That player kept their seat.");
        ImGui::SameLine();
        if (ui_button("OK##swapres") && t->swap_state_clear) t->swap_state_clear(t->user);
    } else if (ss == 2 && t->swap_state_clear) {
        t->swap_state_clear(t->user);
    }
    // Zero seconds hides the line, because the value is both the condition and the number shown.
    if (int left = lobby_swap_snooze_seconds()) ImGui::TextColored(ui_col(p, 12), "Declining seat requests for another %d s.", left);
    if (v.is_host && (t->member_move || t->member_kick))
        room_coloured(p, 12, v.spectator_seats > 0
                            ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                            : "Drag a row to move a player to another seat.");
}

// Asks the local player about another player's swap request. lobby_swap_incoming is consulted each
// frame and drives the popup both ways: it opens when a request appears and closes by itself when
// the request is gone.
void swap_popup(LauncherModel *m, const ThemePalette *p, const RoomView &v) {
    // Static so that the requester's name and seat keep their place between frames, while the
    // modal stays up.
    static char name[64];
    static int seat = -1;
    bool asking = lobby_swap_incoming(m, name, sizeof name, &seat);
    if (asking && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // EndPopup belongs only to a BeginPopupModal that returned true, so this return skips it while
    // the exit below must call it.
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!asking) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char shown[96], line[160];
    std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] ? ui_peer_text(name, shown, sizeof shown, 63) : "Another player");
    ImGui::TextUnformatted(line);
    if (seat >= 0) {
        // Seats are numbered with players first and spectators after them. With 4 player seats,
        // seat 5 reads as S2 and seat 2 as P3. A negative seat is unknown, and the sentence is
        // left out.
        if (seat >= v.player_seats)
            std::snprintf(line, sizeof line, "They are watching from S%d; you would move there and they would take your seat.",
                          seat - v.player_seats + 1);
        else
            std::snprintf(line, sizeof line, "They are in P%d; you would move there.", seat + 1);
        room_coloured(p, 12, line);
    }
    if (ui_button("Swap", ImVec2(120, 0))) {
        lobby_swap_answer(m, true);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ui_button("Keep my seat", ImVec2(140, 0))) {
        lobby_swap_answer(m, false);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Keeps asking for the game while the local copy is not verified. "Later" silences it through a
// process-wide flag, and the flag is reset once the copy is verified, so losing verification
// afterwards brings the prompt back.
void rom_popup(LauncherModel *m, const ThemePalette *p, const RoomView &v) {
    LobbyProcessState &ps = g_lobby_process;
    const char *id = "Game ROM needed";
    if (!v.local_not_verified) {
        // The prompt must not open over the launcher's file browser, and OpenPopup is skipped
        // while it is already up.
        ps.rom_prompt_dismissed = false;
    } else if (!ps.rom_prompt_dismissed && !g_launcher_browser.open && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
    }
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!ImGui::BeginPopupModal(id, nullptr, 0)) return;
    // Verification can succeed while the prompt is on screen, in which case it closes without an
    // answer.
    if (!v.local_not_verified) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char line[400];
    std::snprintf(line, sizeof line, "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                  m->game_title && m->game_title[0] ? m->game_title : "this game", media(m));
    room_wrapped(p, 11, line);
    if (m->content_path_set && m->content_file_name[0]) {
        std::snprintf(line, sizeof line, "%s is not a recognized copy of %s.", m->content_file_name, m->game_title);
        room_wrapped(p, 14, line);
    }
    char button[64];
    std::snprintf(button, sizeof button, "Select %s\xE2\x80\xA6##rom_prompt", media(m));
    if (ui_button(ui_np_text(button), ImVec2(180, 0), "rom_prompt_select")) {
        // Closed without setting the dismissed flag. If the picker is left without a valid choice,
        // the prompt can return once the browser is no longer open.
        ImGui::CloseCurrentPopup();
        open_media_picker(m);
    }
    ImGui::SameLine();
    if (ui_button("Later", ImVec2(120, 0))) {
        ps.rom_prompt_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// lobby_settings_open is the real state and the ImGui popup follows it. The footer sets the flag,
// this function opens the popup to match, and each way of closing has to clear the flag or the
// popup would reopen on the next frame.
void settings_popup(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, const RoomView &v) {
    LobbyState &l = m->lobby;
    if (!l.lobby_settings_open) return;
    if (!ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    bool open = true;
    if (ImGui::BeginPopupModal("Lobby Settings", &open, 0)) {
        ui_room_info(m, p, t);
        ImGui::Dummy(ImVec2(0, 14));
        ui_match_settings(m, p, t, v.is_host);
        if (ui_button("Close", ImVec2(120, 0))) open = false;
        if (!open) {
            l.lobby_settings_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // The title bar's close button clears open and makes BeginPopupModal return false, so the
    // block above is skipped and the flag has to be dropped here.
    if (!open) l.lobby_settings_open = false;
}

}  // namespace

// Runs the room once per frame, and the order matters. The service is polled, the local card and
// game state are reported, a finished session is taken over, and only then is membership checked
// and the view built. The panels and popups below share that one view, so they agree within the
// frame.
void ui_lobby_room_page(LauncherModel *m, const ThemePalette *p) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    ui_netplay_display_choice(m);
    if (t->poll) t->poll(t->user);
    ui_lobby_error_text(m);
    int card = local_card_state(m);
    // Reports the current card state without touching the offer: -1 stands in the place where
    // card_control sends 0 or 1.
    if (t->memcard_offer_set && card != -1) t->memcard_offer_set(t->user, card, -1);
    if (t->local_verified_set) t->local_verified_set(t->user, launcher_can_play(m) ? 1 : 0);
    if (room_ask(t->session_ready, t->user)) lobby_take_session(m);
    // Checked after the poll and the session step, since either may have ended the membership.
    // Returning here keeps the seat code from running on a room that is gone.
    if (!lobby_in_lobby(m)) {
        room_coloured(p, 12, "Leaving lobby\xE2\x80\xA6");
        return;
    }
    RoomView v;
    lobby_room_view(m, &v);
    float w = ImGui::GetContentRegionAvail().x;
    // From 920 pixels up, seats and chat stand side by side. A width of 1000 gives the seats 600,
    // the gap 20 and the chat 380. Below that they are stacked, the seats fitted to their content
    // and the chat 320 high.
    bool wide = w >= 920;
    if (wide) {
        launcher_begin_child("lobby_seats", ImVec2(w - 380 - 20, 0), LAUNCHER_CHILD_BORDER);
        seats_panel(m, p, t, v);
        ImGui::EndChild();
    } else {
        ui_fit_child_begin("lobby_seats", 0, true);
        seats_panel(m, p, t, v);
        ui_fit_child_end();
    }
    if (wide)
        ImGui::SameLine(0, 20);
    else
        ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
    launcher_begin_child("lobby_side", ImVec2(wide ? 380 : 0, wide ? 0 : 320), LAUNCHER_CHILD_BORDER);
    LobbyState &l = m->lobby;
    // The chat panel needs sending, counting and reading together, so a service that lacks one of
    // the three gets the plain notice.
    if (t->room_chat_send && t->room_chat_count && t->room_chat_entry) {
        ChatOps ops{t->user, t->room_chat_send, t->room_chat_count, t->room_chat_entry};
        ui_chat_panel(m, p, ops, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                      "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", l.room_chat_input,
                      sizeof l.room_chat_input, &l.room_chat_seen, &l.room_chat_refocus);
    } else {
        launcher_section_header("CHAT", p);
        room_coloured(p, 12, "This build does not have lobby chat.");
    }
    ImGui::EndChild();
    // The popups are submitted after both child windows have ended. ImGui derives popup ids from
    // the current window, so each is opened and begun at the same level.
    settings_popup(m, p, t, v);
    swap_popup(m, p, v);
    rom_popup(m, p, v);
    ui_lobby_mods_modal(m, p, t, v.is_host);
    // Held back while the mod list is open, so the two dialogs do not compete, and until the local
    // game copy can be played.
    if (!l.lobby_mods_open && launcher_can_play(m)) ui_lobby_mod_files_modal(m, p, t, v.is_host);
}

// Draws the bottom bar with a room view of its own, separate from the page's. Note that y comes
// before x in the parameters. The right-hand side has three forms: PLAY for the host, a select
// button for a guest without a verified copy, and a waiting text for other guests.
void ui_lobby_room_footer(LauncherModel *m, const ThemePalette *p, float y, float x, float height, float width) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    RoomView v;
    lobby_room_view(m, &v);
    LobbyState &l = m->lobby;
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    bool leave = ui_button("Leave Lobby", ImVec2(150, 46));
    // All four colours are popped before the early return below, so leaving does not unbalance
    // ImGui's style stack.
    ImGui::PopStyleColor(4);
    if (leave) {
        lobby_leave(m);
        // The view was taken before leaving and no longer describes a room, so nothing more is
        // drawn from it this frame.
        return;
    }
    ImGui::SameLine(0, 10);
    if (ui_button(v.is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
        l.lobby_settings_open = true;
        g_lobby_process.match_settings_read = false;
    }
    launcher_item_tooltip(v.is_host ? "Room address, match settings, and the mod plan"
                                    : "Room address and the settings the host chose");
    if (m->host.mod_service) {
        ImGui::SameLine(0, 10);
        if (ui_button(v.is_host ? "Mods" : "View Mods", ImVec2(130, 46))) l.lobby_mods_open = true;
        launcher_item_tooltip(v.is_host ? "Pick the mods everyone in this lobby will run"
                                        : "See the mods the host has enabled for this lobby");
    }
    ImGui::SetCursorPos(ImVec2(x + width - 210, y));
    if (v.is_host) {
        // A null reason means the match can start. Any other value disables PLAY and doubles as
        // its tooltip, so the button state and the explanation cannot disagree.
        const char *why = lobby_play_block_text(&v);
        if (ui_action_button("##lobby_play", "PLAY", 210, 46, why == nullptr, true, p)) lobby_start_match(m);
        launcher_ui_note_item("lobby_play");
        if (why) launcher_item_tooltip(why);
    } else if (v.local_not_verified) {
        char label[64];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6##lobby_select_rom", media(m));
        if (ui_action_button("##lobby_select_rom", label, 210, 46, true, false, p)) open_media_picker(m);
        launcher_ui_note_item("lobby_select_rom");
        launcher_item_tooltip("The match cannot start until you select your copy of the game.");
    } else {
        const char *text = ui_np_text("Waiting for the host to start\xE2\x80\xA6");
        // Right-aligned by measuring the text: with x 20, width 1000 and a text 240 wide it starts
        // at 780. The vertical offset centres it against the 46-pixel buttons.
        float tw = ImGui::CalcTextSize(text).x;
        ImGui::SetCursorPos(ImVec2(x + width - tw, y + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        room_coloured(p, 12, text);
    }
    (void)height;
}
