// The dashboard's controller cards (a device per player seat) and the
// controller configuration page: device, gamepad name, deadzone, the
// binding tables with their capture, and the host shortcuts with fast
// forward. Bindings are written by the binding store the moment they are
// captured; the page only shows the store's texts.
#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/launcher_bindings.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/script.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

// Draws the launcher's controller cards and configuration page with ImGui and steps the capture of
// new bindings. A click in a binding table waits for nothing: it arms shared fields in
// m->bindings, such as capture_active and capture_target, and later frames draw their prompts from
// them. This function is a per-frame step for gamepad captures: it lifts the release wait, then
// takes a D-pad direction that is already held. The dashboard and the page share one input-source
// combo, and the seat's device decides which binding table appears. State that must outlive a
// frame sits in the model or in file-level variables.
void ui_capture_frame_step(LauncherModel *m) {
    if (!m) return;
    LauncherBindingModel &b = m->bindings;
    if (!b.capture_active || !b.gamepad_capture) return;
    int player = std::clamp(m->player_tab, 0, 7);
    int pad = b.players[player].joystick_id;  // the store's number: instance id + 1
    // The wait ends once the whole pad is idle, so a button still down from before the capture is
    // not taken as the new binding.
    if (b.wait_for_release && pad && launcher_gamepad_idle(pad)) b.wait_for_release = 0;
    if (b.wait_for_release || b.shortcut_capture) return;
    // A direction already held when its capture starts never sends a new
    // press: take it from the pad's state.
    if (b.capture_target < 0 || b.capture_target > 3 || !launcher_is_psx_model(m) || !pad) return;
    // Targets 0 to 3 are up, down, left and right, in the same order as SDL's consecutive D-pad
    // constants. Target 2 gives SDL_CONTROLLER_BUTTON_DPAD_UP + 2, which is DPAD_LEFT. The range
    // check above is what makes this sum valid.
    int button = SDL_CONTROLLER_BUTTON_DPAD_UP + b.capture_target;
    // The held state is a bit mask indexed by SDL button number, so one shift picks out the wanted
    // direction.
    if (launcher_gamepad_buttons_held(pad) & (1u << button)) {
        // The store's calls count players from 1, while the players array counts from 0. With
        // map_all set the capture moves on to the next control, otherwise it ends here.
        bindings_set_pad(&b, player + 1, b.capture_target, 1, button, 0);
        if (b.map_all)
            launcher_map_all_next(&b);
        else
            launcher_end_capture(&b);
    }
}

namespace {

// The player shown by the dashboard's card (clamped to the seats every
// frame; UI thread only).
int dashboard_player = 0;
// When the "Input Profile Saved!" notices end (UI clock, seconds).
double pad_saved_until = 0, keys_saved_until = 0;
// Text being edited in the rename popup. It has to survive between frames, and ui_controller_page
// fills it with the current name just before opening the popup. Names are limited to 63 bytes plus
// the terminator.
char rename_buffer[64];

// Maps a position in the binding tables to a control index, read down the first column and then
// down the next. Position 8, for instance, shows control 6. Each index from 0 to 23 must appear
// exactly once, or a control would be missing or drawn twice with the same ImGui ID.
const int display_order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// The exact text "Gamepad" counts as no name at all, just like null or empty, so callers look for
// a better one.
bool usable_name(const char *n) { return n && n[0] && std::strcmp(n, "Gamepad") != 0; }

// True when the seat is set to a gamepad and that gamepad has an identity. It says nothing about
// the pad being plugged in. The caller keeps p within the players array.
bool pad_player(const LauncherModel *m, int p) {
    const LauncherPlayer &pl = m->bindings.players[p];
    return pl.device_kind == LAUNCHER_DEVICE_GAMEPAD && pl.identity[0];
}

// Falls back to "?" for a missing platform or an index out of range, so the tables can walk 24
// rows even when the platform has fewer controls.
const char *control_name(const LauncherModel *m, int c) {
    if (!m->platform || c < 0 || c >= m->platform->control_count || c >= 24) return "?";
    return m->platform->controls[c].name;
}

// One gamepad entry of the input source list.
struct SourceEntry {
    // Text shown in the list, without the "(disconnected)" mark that input_source_list adds.
    std::string label;
    // The key that matches an entry with connected pads and with player seats; names are not used
    // for that.
    std::string identity;
    int joystick_id = 0;  // the store's number, 0 when not connected
};

// Builds the gamepad choices in three passes: remembered pads, then this player's own pad, then
// connected pads not yet listed. Duplicates are dropped by identity, so two pads reporting the
// same identity share one entry, and the list stops at 32. Because remembered pads come first, a
// pad keeps its place whether or not it is plugged in.
std::vector<SourceEntry> source_entries(LauncherModel *m, int player, const LauncherGamepad *pads, int count) {
    std::vector<SourceEntry> out;
    auto listed = [&](const char *id) {
        for (const SourceEntry &e : out)
            if (e.identity == id) return true;
        return false;
    };
    // Returns the first connected pad with this identity, or null. The pointer leads into the
    // caller's pads array and lasts no longer than that.
    auto connected = [&](const char *id) -> const LauncherGamepad * {
        for (int i = 0; i < count; i++)
            if (std::strcmp(pads[i].identity, id) == 0) return &pads[i];
        return nullptr;
    };
    LauncherBindingModel &b = m->bindings;
    int saved = bindings_remembered_gamepad_count(&b);
    for (int i = 0; i < saved && out.size() < 32; i++) {
        char id[40] = {}, name[64] = {};
        // An entry that cannot be read, has no identity or repeats an earlier one is skipped
        // without ending the pass.
        if (!bindings_remembered_gamepad(&b, i, id, name) || !id[0] || listed(id)) continue;
        SourceEntry e;
        e.identity = id;
        e.label = name;
        const LauncherGamepad *g = connected(id);
        if (g) {
            e.joystick_id = g->joystick_id;
            // A name the user gave wins. Without one, the connected pad's own name replaces the
            // remembered one, unless it is empty or just "Gamepad".
            if (!bindings_gamepad_name_custom(&b, id) && usable_name(g->name)) e.label = g->name;
        }
        out.push_back(e);
    }
    const LauncherPlayer &pl = b.players[player];
    // Keeps the seat's current pad in the list even if it is neither remembered nor plugged in, so
    // the selection stays visible. Its joystick_id then remains 0.
    if (pl.device_kind == LAUNCHER_DEVICE_GAMEPAD && pl.identity[0] && !listed(pl.identity) && out.size() < 32) {
        SourceEntry e;
        e.identity = pl.identity;
        e.label = pl.name;
        if (const LauncherGamepad *g = connected(pl.identity)) e.joystick_id = g->joystick_id;
        out.push_back(e);
    }
    for (int i = 0; i < count && out.size() < 32; i++) {
        if (!pads[i].identity[0] || listed(pads[i].identity)) continue;
        out.push_back({pads[i].name, pads[i].identity, pads[i].joystick_id});
    }
    // Done last so that names from all three passes get the same fallback.
    for (SourceEntry &e : out)
        if (!usable_name(e.label.c_str())) e.label = "Controller";
    return out;
}

// Gives the seat this gamepad, tells the store of the selection, then refreshes the players and
// pulls the result into the model. The pull comes last so that it follows the changes made by the
// earlier calls.
void choose_gamepad(LauncherModel *m, int player, const SourceEntry &e) {
    // The entry holds the instance id plus 1, and the setter gets the plain id: 3 becomes 2, while
    // 0 for a disconnected pad becomes -1. A disconnected pad can therefore still be chosen,
    // through its identity.
    launcher_model_set_player_device(m, player, LAUNCHER_DEVICE_GAMEPAD, e.joystick_id > 0 ? e.joystick_id - 1 : -1,
                                     e.label.c_str(), e.identity.c_str());
    bindings_gamepad_selected(&m->bindings, player);
    input_bindings_refresh_players(&m->bindings);
    launcher_bindings_pull(m);
}

// The items of an open input-source combo.
void input_source_list(LauncherModel *m, int player) {
    // The connected pads are listed afresh on each frame the combo is open, so a pad plugged in
    // meanwhile turns up without reopening it.
    LauncherGamepad pads[LAUNCHER_MAX_GAMEPADS];
    int count = launcher_list_gamepads(pads, LAUNCHER_MAX_GAMEPADS);
    // A reference, so a click on "None" or "Keyboard" below already shows in the entries built
    // later in the same frame.
    const LauncherPlayer &pl = m->bindings.players[player];
    if (ui_selectable("None", pl.device_kind == LAUNCHER_DEVICE_NONE, 0, "source None")) {
        launcher_model_set_player_device(m, player, LAUNCHER_DEVICE_NONE, -1, nullptr, nullptr);
        input_bindings_refresh_players(&m->bindings);
    }
    if (ui_selectable("Keyboard", pl.device_kind == LAUNCHER_DEVICE_KEYBOARD, 0, "source Keyboard")) {
        launcher_model_set_player_device(m, player, LAUNCHER_DEVICE_KEYBOARD, -1, nullptr, nullptr);
        input_bindings_refresh_players(&m->bindings);
    }
    std::vector<SourceEntry> entries = source_entries(m, player, pads, count);
    int seats = launcher_model_player_count(m);
    for (size_t i = 0; i < entries.size(); i++) {
        const SourceEntry &e = entries[i];
        // A pad held by another active seat is greyed out, which keeps one pad from driving two
        // players. The test goes by identity, so it works for disconnected pads too.
        bool taken = false;
        for (int s = 0; s < seats; s++)
            if (s != player && m->bindings.players[s].device_kind == LAUNCHER_DEVICE_GAMEPAD &&
                e.identity == m->bindings.players[s].identity)
                taken = true;
        std::string text = e.joystick_id ? e.label : e.label + " (disconnected)";
        // The index keeps the ImGui IDs apart when two pads carry the same name, since equal
        // labels would otherwise collide.
        std::string id = text + "##pad" + std::to_string(i);
        bool selected = pl.device_kind == LAUNCHER_DEVICE_GAMEPAD && e.identity == pl.identity;
        ImGui::BeginDisabled(taken);
        // The item's own name leaves out "(disconnected)", so it stays the same when the pad is
        // plugged in or out.
        std::string name = "source " + e.label;
        if (ui_selectable(id.c_str(), selected, 0, name.c_str()) && !taken) choose_gamepad(m, player, e);
        ImGui::EndDisabled();
    }
    if (entries.empty()) {
        ImGui::BeginDisabled();
        ImGui::Selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
    }
}

// Shared by the dashboard card and the configuration page; the caller's id keeps the two combos
// apart.
void source_combo(LauncherModel *m, int player, const char *id, float width) {
    ImGui::SetNextItemWidth(width);
    const char *preview = launcher_player_device_label(m, player);
    bool open = ImGui::BeginCombo(id, preview);
    launcher_ui_note_item(id);
    // ImGui requires EndCombo exactly when BeginCombo returned true, so both stay inside this
    // branch.
    if (open) {
        input_source_list(m, player);
        ImGui::EndCombo();
    }
}

// The controller picture: drawn in place of the pad image files, which
// this build does not ship.
void pad_picture(const ThemePalette *p, float w, float h) {
    ImVec2 o = ImGui::GetCursorScreenPos();
    // The drawing is at most 120 by 78 and is centred in the area given. With w = 300 and h = 78
    // it starts 90 px from the left and 0 px from the top.
    float pw = std::min(w, 120.0f), ph = std::min(h, 78.0f);
    ImVec2 a(o.x + (w - pw) * 0.5f, o.y + (h - ph) * 0.5f);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 body = ui_col32(p, 5), edge = ui_col32(p, 6), mark = ui_col32(p, 12);
    dl->AddRectFilled(ImVec2(a.x + pw * 0.12f, a.y + ph * 0.18f), ImVec2(a.x + pw * 0.88f, a.y + ph * 0.62f), body,
                      ph * 0.2f);
    dl->AddCircleFilled(ImVec2(a.x + pw * 0.2f, a.y + ph * 0.6f), ph * 0.3f, body);
    dl->AddCircleFilled(ImVec2(a.x + pw * 0.8f, a.y + ph * 0.6f), ph * 0.3f, body);
    dl->AddRect(ImVec2(a.x + pw * 0.12f, a.y + ph * 0.18f), ImVec2(a.x + pw * 0.88f, a.y + ph * 0.62f), edge,
                ph * 0.2f);
    // The D-pad and the four face buttons.
    float cx = a.x + pw * 0.24f, cy = a.y + ph * 0.42f, s = ph * 0.08f;
    dl->AddRectFilled(ImVec2(cx - s * 2.5f, cy - s * 0.7f), ImVec2(cx + s * 2.5f, cy + s * 0.7f), mark, 1);
    dl->AddRectFilled(ImVec2(cx - s * 0.7f, cy - s * 2.5f), ImVec2(cx + s * 0.7f, cy + s * 2.5f), mark, 1);
    float bx = a.x + pw * 0.76f;
    const int faces[4] = {13, 14, 15, 10};
    // Offsets of the four face buttons in units of s, in the order top, right, bottom, left. The
    // colours in faces follow the same order.
    const float dx[4] = {0, 1.8f, 0, -1.8f}, dy[4] = {-1.8f, 0, 1.8f, 0};
    for (int i = 0; i < 4; i++) dl->AddCircleFilled(ImVec2(bx + dx[i] * s, cy + dy[i] * s), s * 0.9f, ui_col32(p, faces[i]));
    dl->AddCircleFilled(ImVec2(a.x + pw * 0.38f, a.y + ph * 0.68f), s * 1.6f, edge);
    dl->AddCircleFilled(ImVec2(a.x + pw * 0.62f, a.y + ph * 0.68f), s * 1.6f, edge);
    // Draw-list shapes do not move ImGui's cursor. This reserves the full area, so the next widget
    // starts below the picture instead of on top of it.
    ImGui::Dummy(ImVec2(w, h));
}

void player_tabs(LauncherModel *m, const ThemePalette *p, int seats) {
    float avail = ImGui::GetContentRegionAvail().x;
    // The tabs share the row with 4 px between them, up to 120 px each. Four seats in 400 px get
    // (400 - 12) / 4 = 97 px.
    float w = std::min(120.0f, (avail - 4 * float(seats - 1)) / float(seats));
    for (int i = 0; i < seats; i++) {
        if (i) ImGui::SameLine(0, 4);
        bool selected = i == dashboard_player;
        bool has_device = m->bindings.players[i].device_kind != LAUNCHER_DEVICE_NONE;
        // Both branches push four colours, matching the single pop of four after the button. A
        // colour added to one branch must be added to the other.
        if (selected) {
            ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 7));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(p, 7));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(p, 7));
            ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 9));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 4));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(p, 5));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(p, 7));
            ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, has_device ? 11 : 12));
        }
        char label[32], name[16];
        // ImGui takes the ID from the part after "###" alone, so the visible text can change
        // without the tab becoming a different widget.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", "PLAYER", i + 1, i);
        std::snprintf(name, sizeof name, "tab %d", i + 1);
        // The card below is drawn after the tabs and shows the new player in this same frame,
        // while the clicked tab gets its highlight on the next one.
        if (ui_button(label, ImVec2(w, 30), name)) dashboard_player = i;
        ImGui::PopStyleColor(4);
    }
}

void player_card(LauncherModel *m, const ThemePalette *p, int player, float width) {
    char id[16];
    std::snprintf(id, sizeof id, "player%d", player);
    ui_fit_child_begin(id, width, true);
    char title[32];
    std::snprintf(title, sizeof title, "%s %d", "PLAYER", player + 1);
    launcher_section_header(title, p);
    float w = ImGui::GetContentRegionAvail().x;
    pad_picture(p, w, 78);
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    // The row appears when the host offers pad types, leaves the choice free and a platform is
    // present to name them.
    if (m->host.pad_type_offered && m->host.pad_type_free && m->platform) {
        // At least one and at most eight buttons, which also keeps the width division below away
        // from zero.
        int n = std::clamp(m->platform->pad_type_count, 1, 8);
        // The row says what its buttons choose.
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ui_col(p, 12), "%s", "Pad type");
        ImGui::SameLine();
        const float row = ImGui::GetContentRegionAvail().x;
        // Equal shares of what is left beside the caption: for two types in 300 px, (300 - 4) / 2
        // = 148 px each.
        float bw = (row - 4 * float(n - 1)) / float(n);
        for (int t = 0; t < n; t++) {
            const LauncherPadType &pt = m->platform->pad_types[t];
            if (t) ImGui::SameLine(0, 4);
            // Read once before the button, because the click changes the setting. The push and the
            // pop must both see the old answer, or the colour stack would go out of balance.
            bool on = m->settings.port_pad_type[player] == pt.id;
            if (on) {
                ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 7));
                ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 9));
            }
            char label[48];
            std::snprintf(label, sizeof label, "%s##padtype%d", pt.name, t);
            if (ui_button(label, ImVec2(bw, 28))) m->settings.port_pad_type[player] = pt.id;
            if (on) ImGui::PopStyleColor(2);
            if (n == 1) launcher_item_tooltip("The pad this port has: an analog (DualShock) pad, the only type here.");
        }
        ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    }
    source_combo(m, player, "##src", w);
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
    float gap = ui_gap(p);
    float bw = (w - gap) / 2;
    // Only selects the player's tab here; ui_controller_page takes the player it edits from the
    // same player_tab.
    if (ui_button("Configure", ImVec2(bw, 32))) launcher_set_player_tab(m, player);
    ImGui::SameLine(0, gap);
    // A keyboard counts as well as a gamepad; a seat set to none gets the hollow circle.
    bool assigned = m->bindings.players[player].device_kind != LAUNCHER_DEVICE_NONE;
    const char *word = assigned ? "connected" : "not assigned";
    // Width of the status as one piece: a 10 px dot, a 6 px gap and the word. It is centred in the
    // right half, and the lower bound of 0 stops a long word from sliding left over the button.
    float tw = 10 + 6 + ImGui::CalcTextSize(word).x;
    float x = ImGui::GetCursorPosX() + std::max(0.0f, (bw - tw) * 0.5f);
    ImGui::SetCursorPosX(x);
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The dot's centre lies 16 px down, half the height of the 32 px button beside it. The text is
    // moved down below by half the height it leaves free, so both line up.
    ImVec2 c(o.x + 5, o.y + 16);
    if (assigned)
        dl->AddCircleFilled(c, 5, ui_col32(p, 13));
    else
        dl->AddCircle(c, 5, ui_col32(p, 12), 0, 1.5f);
    ImGui::SetCursorPosX(x + 16);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(ui_col(p, assigned ? 13 : 12), "%s", word);
    ui_fit_child_end();
}

}  // namespace

// The image set and the compact flag are not used here. A host can hide the cards altogether
// through controller_card_hidden.
void ui_controller_cards(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    if (!m || m->host.controller_card_hidden) return;
    int seats = std::clamp(launcher_model_player_count(m), 1, 8);
    // The chosen player outlives a change in the number of seats, so it is checked before the tabs
    // and the card use it as an index.
    if (dashboard_player >= seats || dashboard_player < 0) dashboard_player = 0;
    if (seats > 1) {
        player_tabs(m, p, seats);
        ImGui::Dummy(ImVec2(0, ui_gap(p) - ImGui::GetStyle().ItemSpacing.y));
    }
    // Makes the outer child transparent. The colour is popped right after the child begins, so the
    // card inside keeps its normal background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ui_fit_child_begin("pc", ImGui::GetContentRegionAvail().x, false);
    ImGui::PopStyleColor();
    player_card(m, p, dashboard_player, ImGui::GetContentRegionAvail().x);
    ui_fit_child_end();
}

namespace {

// The text goes through "%s" because it may contain control names, and a percent sign in one must
// not be read as a format.
void warn_line(const ThemePalette *p, const char *text) { ImGui::TextColored(ui_col(p, 14), "%s", text); }

// The escaped bytes are an em dash in UTF-8, spelled out so that the result does not depend on the
// source file's encoding.
const char *map_all_suffix(const LauncherBindingModel &b) { return b.map_all ? " \xE2\x80\x94 Map All" : ""; }

// Adds the notice to the current row until the given time on ImGui's clock. The initial value 0
// shows nothing. Once expired it adds no item, so the caller's layout must work with and without
// it.
void saved_notice(const ThemePalette *p, double until) {
    if (ImGui::GetTime() < until) {
        ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 10), "Input Profile Saved!");
    }
}

void pad_table(LauncherModel *m, const ThemePalette *p, int player) {
    LauncherBindingModel &b = m->bindings;
    const LauncherPlayer &pl = b.players[player];
    ImGui::TextColored(ui_col(p, 10), "GAMEPAD BINDINGS - PLAYER %d", player + 1);
    ImGui::Spacing();
    float label_w = 0;
    // The widest of the 24 labels sets one width for all columns, so the buttons line up.
    for (int c = 0; c < 24; c++) ui_measure_label(control_name(m, c), &label_w);
    // Adds 20 px of room but never goes below 90: a widest label of 95 gives 115, one of 50 gives
    // 90.
    label_w = std::max(90.0f, 20 + label_w);
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < 3; col++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 140 + 16);
        for (int r = 0; r < 8; r++) {
            ImGui::TableNextRow();
            for (int col = 0; col < 3; col++) {
                ImGui::TableSetColumnIndex(col);
                // Fills the grid column by column. Column 1, row 2 is position 10, which
                // display_order turns into control 7.
                int c = display_order[col * 8 + r];
                // Many cells show the same "(unbound)" text, so the control index has to keep
                // their button IDs apart.
                ImGui::PushID(c);
                float x = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(ui_col(p, 12), "%s", control_name(m, c));
                ui_same_line_at(x + label_w);
                // shortcut_capture must be ruled out because capture_target then holds a
                // shortcut's number, which could equal a control's and light up the wrong cell.
                bool here = b.capture_active && b.gamepad_capture && !b.shortcut_capture && b.capture_target == c;
                // Text slot 2 of a control is its gamepad binding; slots 0 and 1 are the two keys
                // drawn by key_table.
                const char *text = here ? (b.wait_for_release ? "[ release button... ]" : "[ press a button... ]")
                                        : (pl.binds[c][2][0] ? pl.binds[c][2] : "(unbound)");
                if (here) ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 7));
                std::string label = std::string(text) + "##pad";
                std::string name = std::string("pad ") + control_name(m, c);
                bool clicked = ui_button(label.c_str(), ImVec2(140, 0), name.c_str());
                if (here) ImGui::PopStyleColor();
                if (clicked) {
                    // A click on a single control leaves any running Map All, so the capture ends
                    // after this one instead of moving on.
                    b.map_all = 0;
                    b.wait_for_release = 0;
                    b.current_player = player;
                    launcher_begin_capture(&b, c, 0, true);
                    // Set after launcher_begin_capture so that this value stands whatever that
                    // call leaves in the field. A pad that is in use at this moment must first be
                    // let go, which ui_capture_frame_step watches for; a seat with no connected
                    // pad does not wait.
                    b.wait_for_release = pl.joystick_id && !launcher_gamepad_idle(pl.joystick_id) ? 1 : 0;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ui_button("Map All Bindings")) {
        b.current_player = player;
        launcher_begin_map_all(&b);
        // Again after the begin call, so the first control in the sequence does not catch a button
        // that is still down.
        b.wait_for_release = pl.joystick_id && !launcher_gamepad_idle(pl.joystick_id) ? 1 : 0;
    }
    ImGui::SameLine();
    if (ui_button("Reset to Defaults")) bindings_reset_player(&b, player + 1);
    ImGui::SameLine();
    float save_w = std::max(120.0f, ImGui::CalcTextSize("Save Profile").x + 2 * ImGui::GetStyle().FramePadding.x);
    // Left edge of a right-aligned Save button. The later max with the cursor position puts the
    // button after the notice when the row is too narrow, instead of over it.
    float right = ImGui::GetContentRegionMax().x - save_w;
    saved_notice(p, pad_saved_until);
    ImGui::SameLine();
    ui_same_line_at(std::max(ImGui::GetCursorPosX(), right));
    if (ui_button("Save Profile", ImVec2(save_w, 0))) {
        bindings_save_gamepad_profile(&b, player + 1);
        // The notice stays up for 2.5 seconds from the click.
        pad_saved_until = ImGui::GetTime() + 2.5;
    }
    if (b.capture_active && b.gamepad_capture && !b.shortcut_capture) {
        char line[160];
        if (b.wait_for_release)
            std::snprintf(line, sizeof line, "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix(b));
        else
            std::snprintf(line, sizeof line, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                          b.capture_target < 24 ? control_name(m, b.capture_target) : "?", map_all_suffix(b));
        warn_line(p, line);
    }
}

void key_table(LauncherModel *m, const ThemePalette *p, int player) {
    LauncherBindingModel &b = m->bindings;
    const LauncherPlayer &pl = b.players[player];
    ImGui::TextColored(ui_col(p, 10), "KEYBOARD BINDINGS - PLAYER %d", player + 1);
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ui_col(p, 12), "Click to rebind, right-click to clear; yellow = bound more than once.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    float label_w = 0;
    for (int c = 0; c < 24; c++) ui_measure_label(control_name(m, c), &label_w);
    label_w = std::max(90.0f, 20 + label_w);
    // Room for one control: the label, two 112 px buttons, the 6 px between them and 16 px to the
    // next column. A label width of 90 gives 336.
    float cell = label_w + 224 + 6 + 16;
    // As many columns as fit, from one to three. With 800 px available, a cell of 336 and 4 px of
    // padding on each side, 800 / 344 gives 2.
    int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / (cell + 2 * ImGui::GetStyle().CellPadding.x)), 1, 3);
    // Rounds up. Since 24 divides evenly by 1, 2 and 3, the tables come out at 24, 12 or 8 full
    // rows.
    int rows = (24 + cols - 1) / cols;
    if (ImGui::BeginTable("psx_key_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < cols; col++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
        for (int r = 0; r < rows; r++) {
            ImGui::TableNextRow();
            for (int col = 0; col < cols; col++) {
                int pos = col * rows + r;
                ImGui::TableSetColumnIndex(col);
                // With the present counts each cell is filled. The check keeps the display_order
                // lookup in range should the control or column count change.
                if (pos >= 24) continue;
                int c = display_order[pos];
                ImGui::PushID(c);
                float x = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(ui_col(p, 12), "%s", control_name(m, c));
                ui_same_line_at(x + label_w);
                for (int slot = 0; slot < 2; slot++) {
                    if (slot) ImGui::SameLine(0, 6);
                    // This table tests the slot too, as primary and alternate share one
                    // capture_target and just one of them may show the prompt.
                    bool here = b.capture_active && !b.gamepad_capture && !b.shortcut_capture &&
                                b.capture_target == c && b.capture_slot == slot;
                    const char *bound = pl.binds[c][slot];
                    // The store's text for a free slot may be empty or read "(unbound)"; both are
                    // treated alike.
                    bool unbound = !bound[0] || std::strcmp(bound, "(unbound)") == 0;
                    const char *text = here ? "[ press... ]" : unbound ? (slot ? "-" : "(unbound)") : bound;
                    // Marks a text found at least twice among this player's bindings. A cell that
                    // is listening or unbound is left out, so free slots are not reported as
                    // sharing a key.
                    bool twice = !here && !unbound && ui_key_text_count(m, player, bound) >= 2;
                    if (here) ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 7));
                    // Counts the text colours pushed, 0 or 1, so that the pop below matches
                    // whichever branch ran.
                    int colours = 0;
                    if (twice) ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 14)), colours++;
                    else if (!here && unbound && slot) ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 12)), colours++;
                    // The suffix separates the two buttons of one control, which sit under the
                    // same pushed ID and may show the same text.
                    std::string label = std::string(text) + (slot ? "##alt" : "##key");
                    std::string name = std::string(slot ? "alt " : "key ") + control_name(m, c);
                    bool clicked = ui_button(label.c_str(), ImVec2(112, 0), name.c_str());
                    // Asked directly after the button, because ImGui answers for the last item
                    // drawn.
                    bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
                    ImGui::PopStyleColor(colours);
                    if (here) ImGui::PopStyleColor();
                    // No tooltip while the cell listens, as its text describes the old binding.
                    if (!here && ImGui::IsItemHovered()) {
                        char tip[400];
                        const char *kind = slot ? "Alternate" : "Primary";
                        const char *shown = unbound ? "(unbound)" : bound;
                        if (twice) {
                            char others[160];
                            ui_key_also_bound(m, player, c, bound, others, sizeof others);
                            std::snprintf(tip, sizeof tip,
                                          "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                          "right-click to clear",
                                          kind, shown, others);
                        } else {
                            std::snprintf(tip, sizeof tip,
                                          "%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                          kind, shown);
                        }
                        ImGui::SetTooltip("%s", tip);
                    }
                    if (clicked) {
                        b.map_all = 0;
                        b.current_player = player;
                        launcher_begin_capture(&b, c, slot, false);
                    } else if (right && !b.capture_active && !unbound) {
                        // Key 0 clears the slot. The branch is closed while a capture is active,
                        // since mouse buttons can be bound as well and a right click may be meant
                        // as the input.
                        bindings_set_key(&b, player + 1, c, slot, 0);
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ui_button("Map All Bindings")) {
        b.current_player = player;
        // Unlike the pad table, this sets no release wait; ui_capture_frame_step leaves captures
        // without gamepad_capture alone.
        launcher_begin_map_all(&b);
    }
    ImGui::SameLine();
    if (ui_button("Reset to Defaults")) bindings_reset_player(&b, player + 1);
    ImGui::SameLine();
    float save_w = std::max(120.0f, ImGui::CalcTextSize("Save Profile").x + 2 * ImGui::GetStyle().FramePadding.x);
    float right = ImGui::GetContentRegionMax().x - save_w;
    saved_notice(p, keys_saved_until);
    ImGui::SameLine();
    ui_same_line_at(std::max(ImGui::GetCursorPosX(), right));
    if (ui_button("Save Profile", ImVec2(save_w, 0))) {
        // Keyboard profiles have their own save call and their own notice time, so saving one kind
        // does not announce the other.
        bindings_save_keyboard(&b, player + 1);
        keys_saved_until = ImGui::GetTime() + 2.5;
    }
    if (b.capture_active && !b.gamepad_capture && !b.shortcut_capture) {
        char line[200];
        std::snprintf(line, sizeof line, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                      b.capture_slot ? "an alternate key / mouse button" : "a key",
                      b.capture_target < 24 ? control_name(m, b.capture_target) : "?", map_all_suffix(b));
        warn_line(p, line);
    }
}

}  // namespace

void ui_fast_forward_rows(LauncherModel *m) {
    int step = m->host.ff_speed_step_x10;
    // A step below 2 leaves out the whole section, which also protects the divisions below from
    // zero.
    if (step < 2) return;
    ImGui::Separator();
    ImGui::TextUnformatted("FAST FORWARD");
    // Turns the host's whole-number limits into the speeds on the slider: a minimum of 10, a
    // maximum of 50 and a step of 10 give 1.0x to 5.0x.
    float lo = float(m->host.ff_speed_min_x10) / float(step), hi = float(m->host.ff_speed_max_x10) / float(step);
    float v = float(ui_ff_speed_shown(m));
    ImGui::SetNextItemWidth(220);
    bool changed = ImGui::SliderFloat("##ff_slider", &v, lo, hi, "%.1fx");
    launcher_ui_note_item("##ff_slider");
    launcher_item_tooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains "
                          "at the original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // Read again before the slider's change is applied, so the field starts from the same stored
    // speed as the slider did.
    float typed = float(ui_ff_speed_shown(m));
    bool entered = ImGui::InputFloat("Speed", &typed, 0.1f, 1.0f, "%.1f");
    launcher_ui_note_item("Speed");
    launcher_item_tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    // Changes are stored after both widgets are drawn. If both report one in the same frame, the
    // typed value is set last and stands.
    if (changed) ui_ff_speed_set(m, v);
    if (entered) ui_ff_speed_set(m, typed);
    for (int n = 2; n <= 5; n++) {
        char label[8];
        std::snprintf(label, sizeof label, "%dx", n);
        if (n > 2) ImGui::SameLine();
        if (ui_button(label)) ui_ff_preset(m, n);
        launcher_item_tooltip("Select this fast-forward speed preset.");
    }
    ImGui::SetNextItemWidth(160);
    const char *modes[2] = {"Hold", "Toggle"};
    // Any nonzero setting counts as Toggle; picking an item stores exactly 0 or 1.
    bool open = ImGui::BeginCombo("Shortcut mode", modes[m->settings.fast_forward_toggle ? 1 : 0]);
    launcher_ui_note_item("Shortcut mode");
    if (open) {
        for (int i = 0; i < 2; i++)
            if (ui_selectable(modes[i], (m->settings.fast_forward_toggle ? 1 : 0) == i)) m->settings.fast_forward_toggle = i;
        ImGui::EndCombo();
    }
    launcher_item_tooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                           "Toggle always switches on/off independently.");
    ImGui::PopTextWrapPos();
}

namespace {

// Lists the host's actions with a key and, where a pad can be used, a controller button. Clicks
// arm the same capture fields as the binding tables, with shortcut_capture set and the action
// number as target.
void host_shortcuts(LauncherModel *m, const ThemePalette *p) {
    LauncherBindingModel &b = m->bindings;
    ImGui::TextColored(ui_col(p, 10), "HOST SHORTCUTS");
    ImGui::SameLine();
    ImGui::TextColored(ui_col(p, 12), "(keyboard and controller)");
    ui_fast_forward_rows(m);
    LauncherGamepad pads[LAUNCHER_MAX_GAMEPADS];
    int count = launcher_list_gamepads(pads, LAUNCHER_MAX_GAMEPADS);
    bool pad_column = ui_shortcuts_pad_column(m, pads, count);
    // The host's count is capped at LAUNCHER_SHORTCUTS, the limit for indexing the shortcut keys
    // and pads below.
    int actions = std::min(m->host.hotkey_action_count, LAUNCHER_SHORTCUTS);
    bool psx = launcher_is_psx_model(m);
    bool select_note = false;
    // The column count must agree with the columns set up below, so pad_column is decided once
    // before the table and not asked again per row.
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < actions; i++) {
            ImGui::TableNextRow();
            ImGui::PushID(i);
            ImGui::TableSetColumnIndex(0);
            const char *name = m->host.hotkey_action_names && m->host.hotkey_action_names[i]
                                   ? m->host.hotkey_action_names[i]
                                   : "?";
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(name);
            ImGui::TableSetColumnIndex(1);
            bool key_here = b.capture_active && b.shortcut_capture && !b.gamepad_capture && b.capture_target == i;
            // Codes of 0 or below are not looked up. SDL gives an empty name for a scancode it
            // cannot name, and the label shows that as "(unbound)" too.
            const char *key_name = b.shortcut_keys[i] > 0 ? SDL_GetScancodeName(SDL_Scancode(b.shortcut_keys[i])) : "";
            std::string label = std::string(key_here ? "[ press... ]" : key_name && key_name[0] ? key_name : "(unbound)") +
                                "##key";
            std::string pressed = std::string("shortcut key ") + name;
            if (ui_button(label.c_str(), ImVec2(-1, 0), pressed.c_str())) {
                b.shortcut_capture = 1;
                b.capture_active = 1;
                b.gamepad_capture = 0;
                b.capture_target = i;
                b.capture_slot = 0;
            }
            if (pad_column) {
                ImGui::TableSetColumnIndex(2);
                bool pad_here = b.capture_active && b.shortcut_capture && b.gamepad_capture && b.capture_target == i;
                char code[100], shown[128];
                ui_pad_code_text(b.shortcut_pads[i], code, sizeof code);
                int c = b.shortcut_pads[i];
                // On a PSX model, codes 1 to 999 are single buttons that fire with Select held, so
                // the label says so: code 5 gets "select + " before its text, while code 1000 or
                // more is shown as it is. One such row is enough to bring up the note under the
                // table.
                if (psx && c >= 1 && c <= 999) {
                    std::snprintf(shown, sizeof shown, "select + %s", code);
                    select_note = true;
                } else {
                    std::snprintf(shown, sizeof shown, "%s", code);
                }
                std::string pl = std::string(pad_here ? "[ press a button... ]" : shown) + "##pad";
                std::string pn = std::string("shortcut pad ") + name;
                if (ui_button(pl.c_str(), ImVec2(-1, 0), pn.c_str())) {
                    b.shortcut_capture = 1;
                    b.capture_active = 1;
                    b.gamepad_capture = 1;
                    b.capture_target = i;
                    b.capture_slot = 0;
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PushTextWrapPos(0);
    if (pad_column) {
        if (select_note)
            ImGui::TextColored(ui_col(p, 12), "Single-button shortcuts fire with Select held; capture two buttons "
                                              "together for a chord without Select.");
    } else if (b.players[0].device_kind == LAUNCHER_DEVICE_GAMEPAD) {
        ImGui::TextColored(ui_col(p, 12), "Controller shortcuts hidden: Player 1's gamepad is not connected.");
    } else {
        ImGui::TextColored(ui_col(p, 12), "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    }
    ImGui::PopTextWrapPos();
    // Back to the game's defaults: keys written to config.ini's [KeyMap],
    // controller codes kept for settings.toml when the launcher saves.
    if (actions > 0 && ui_button(psx ? "Reset Host Shortcuts" : "Reset Assist Controls")) {
        for (int i = 0; i < actions; i++) {
            b.shortcut_pads[i] = m->hotkey_defaults[1][i];
            // Both copies of the key are set together, so they agree after a reset. A PSX model
            // takes its defaults from launcher_shortcut_default_key, others from the first row of
            // hotkey_defaults; pad codes come from the second row in either case.
            b.shortcut_keys[i] = b.shortcut_keys_page[i] =
                psx ? launcher_shortcut_default_key(i) : m->hotkey_defaults[0][i];
            shortcut_key_set(&b, i, b.shortcut_keys[i]);
        }
        // A shortcut capture still listening would replace a default just restored, so it is
        // ended. A capture for a player's own control is left running.
        if (b.shortcut_capture) launcher_end_capture(&b);
    }
    if (b.capture_active && b.shortcut_capture) warn_line(p, "Listening... (Esc cancels, Backspace unbinds)");
    // Called before hotkey_notice is read, so a notice set during the call can appear in the same
    // frame.
    ui_hotkey_note_change(m);
    if (m->hotkey_notice[0]) warn_line(p, m->hotkey_notice);
}

// Called on each frame of the page, since a modal popup exists only while it is being submitted.
// It must run in the same child window as the OpenPopup call, because ImGui finds the popup by its
// name within the current ID stack.
void rename_popup(LauncherModel *m, int player) {
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Rename Gamepad", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Display name for this gamepad:");
    ImGui::SetNextItemWidth(320);
    // Puts the keyboard focus on the text field when the popup appears. Doing this on later frames
    // would keep pulling focus away from the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool enter = ImGui::InputText("##rename_pad", rename_buffer, sizeof rename_buffer,
                                  ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    launcher_ui_note_item("##rename_pad");
    ImGui::Spacing();
    if (ui_button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::BeginDisabled(!rename_buffer[0]);
    bool ok = ui_button("OK", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter in the field bypasses the disabled OK button, so the empty name is checked again here.
    // On an empty name the popup simply stays open.
    if ((ok || enter) && rename_buffer[0]) {
        bindings_rename_gamepad(&m->bindings, player + 1, rename_buffer);
        // Brings the new name into the model, where the combo and the page take their texts from.
        launcher_bindings_pull(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void ui_controller_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    if (!m) return;
    int player = std::clamp(m->player_tab, 0, 7);
    LauncherBindingModel &b = m->bindings;
    // A pad without a usable name has the store fill in names, after which the model is updated.
    // This is tried again on each frame until a name turns up.
    if (pad_player(m, player) && !usable_name(b.players[player].name)) {
        bindings_fill_gamepad_names(&b);
        launcher_bindings_pull(m);
    }
    ui_fit_child_begin("cfg_src", 0, true);
    ImGui::TextColored(ui_col(p, 10), "%s %d", "CONTROLLER - PLAYER", player + 1);
    ImGui::Spacing();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Input source");
    ImGui::SameLine();
    source_combo(m, player, "##csrc", 200);
    // Taken after the combo, which may just have changed the device, and then kept for the frame.
    // After "Delete Gamepad" the pad table may therefore be drawn once more before the page
    // follows the new state.
    bool has_pad = pad_player(m, player);
    ImGui::SameLine();
    ImGui::BeginDisabled(!has_pad);
    if (ui_button("Rename Gamepad")) {
        // The name is copied once, at the click. Copying it on each frame would undo what the user
        // types.
        launcher_copy_text(rename_buffer, sizeof rename_buffer, b.players[player].name);
        ImGui::OpenPopup("Rename Gamepad");
    }
    float del_w = std::max(130.0f, ImGui::CalcTextSize("Delete Gamepad").x + 2 * ImGui::GetStyle().FramePadding.x);
    ImGui::SameLine();
    // Right-aligned like the Save buttons, but never to the left of where the row has already got
    // to.
    ui_same_line_at(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - del_w));
    if (ui_button("Delete Gamepad", ImVec2(del_w, 0))) {
        bindings_forget_gamepad(&b, player + 1);
        launcher_bindings_pull(m);
    }
    ImGui::EndDisabled();
    rename_popup(m, player);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Deadzone");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240);
    int dz = m->settings.deadzone[player];
    // The slider ends at 50 unless the stored value is higher, in which case it reaches 100. A
    // stored 70 is thus shown in full rather than clamped to 50; once it has been moved to 50 or
    // below, the next frame offers the short range again.
    if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_deadzone(m, player, dz);
    launcher_ui_note_item("##dz");
    ui_fit_child_end();

    ui_fit_child_begin("cfg_binds", 0, true);
    // A seat with no device also gets the key table, so its keys can be set before a source is
    // chosen.
    if (has_pad)
        pad_table(m, p, player);
    else
        key_table(m, p, player);
    ui_fit_child_end();

    if (m->host.hotkey_action_count > 0) {
        ui_fit_child_begin("cfg_assist_binds", 0, true);
        host_shortcuts(m, p);
        ui_fit_child_end();
    }
    // Every hotkey the game has, bound here.
    if (launcher_is_psx_model(m)) ui_hotkeys_page(m, p, nullptr, false);
}

// ---- test-script commands of the controller pages ----
// "vpad:attach" plugs in a virtual gamepad inside this process (SDL's own
// virtual joystick, seen like any other pad, and still there when the game
// starts); "vpad:down:N", "vpad:up:N" and "vpad:axis:A,V" move its buttons
// and axes. "binds" writes one line per player with its device and every
// binding text ("[dbg] binds p1 keyboard: up=Up,Down ...").

namespace {

int vpad_index = -1;
// Null until an attach succeeds, and the sign for the other commands that there is a pad to move.
// It is kept open afterwards, so the virtual pad stays for the rest of the process.
SDL_Joystick *vpad = nullptr;

LauncherScriptAnswer cmd_vpad(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    if (std::strcmp(arg, "attach") == 0) {
        // A repeated attach keeps the first pad, so a script can ask for it more than once.
        if (vpad) return LauncherScriptAnswer::done;
        // Zero-initialised, so fields not set below are 0 or null. The axis and button counts
        // cover SDL's full controller layout, so script numbers can be SDL's own constants.
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Launcher Test Pad";
        vpad_index = SDL_JoystickAttachVirtualEx(&d);
        // A failed attach gives a negative index, which must not be opened. The log line then
        // carries SDL's error text in place of the GUID.
        vpad = vpad_index >= 0 ? SDL_JoystickOpen(vpad_index) : nullptr;
        char guid[40] = {};
        if (vpad) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(vpad), guid, sizeof guid);
        std::fprintf(stderr, "[dbg] vpad: %s %s\n", vpad ? "attached" : "not attached", vpad ? guid : SDL_GetError());
        return LauncherScriptAnswer::done;
    }
    int n = 0, v = 0;
    // The first pattern that matches with its number is used. Before an attach, or with an
    // argument that fits none, nothing happens and the command still counts as done. Axis values
    // are clamped to 16 bits, so "axis:0,40000" sets 32767.
    if (vpad && std::sscanf(arg, "down:%d", &n) == 1) SDL_JoystickSetVirtualButton(vpad, n, SDL_PRESSED);
    else if (vpad && std::sscanf(arg, "up:%d", &n) == 1) SDL_JoystickSetVirtualButton(vpad, n, SDL_RELEASED);
    else if (vpad && std::sscanf(arg, "axis:%d,%d", &n, &v) == 2) SDL_JoystickSetVirtualAxis(vpad, n, Sint16(std::clamp(v, -32768, 32767)));
    return LauncherScriptAnswer::done;
}

LauncherScriptAnswer cmd_binds(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *) {
    for (int p = 0; p < launcher_model_player_count(m); p++) {
        const LauncherPlayer &pl = m->bindings.players[p];
        std::string line;
        for (int c = 0; c < 24; c++) {
            // Each control is written as name=primary,alternate/pad, with a space before all but
            // the first. An unbound slot shows whatever text the store keeps for it, which may be
            // nothing.
            line += std::string(c ? " " : "") + (m->platform ? m->platform->controls[c].name : "?") + "=" +
                    pl.binds[c][0] + "," + pl.binds[c][1] + "/" + pl.binds[c][2];
        }
        std::fprintf(stderr, "[dbg] binds p%d %s \"%s\" dz=%d: %s\n", p + 1,
                     pl.device_kind == 2 ? "gamepad" : pl.device_kind == 1 ? "keyboard" : "none", pl.name, pl.deadzone,
                     line.c_str());
    }
    // One closing line after the players, since remembered pads belong to the store and not to a
    // seat.
    std::fprintf(stderr, "[dbg] binds remembered=%d\n", bindings_remembered_gamepad_count(&m->bindings));
    return LauncherScriptAnswer::done;
}

}  // namespace

void ui_controller_script_commands() {
    // A second call (a later launcher loop in the same process) finds the
    // prefixes taken and leaves the table as it is.
    launcher_script_register("vpad:", true, cmd_vpad);
    launcher_script_register("binds", false, cmd_binds);
}
