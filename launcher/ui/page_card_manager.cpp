// The memory-card manager's window: both cards of a host's card service as
// drafts side by side, with their blocks and saves, the moves between them,
// the backup folders, the save details and the confirmations. It only
// shows the service's snapshots and sends the player's requests through
// launcher/card_manager.*; a host without a card service never opens it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/card_manager.h"
#include "launcher/picker.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

namespace {

// A text cut to `width` with an ellipsis, its whole text as a tooltip when cut.
void fitted_text(const std::string &text, float width, const ImVec4 *colour = nullptr) {
    // A text longer than the buffer ends up shorter than the original as well, so it counts as cut
    // below. The floor of 10 px keeps a zero or negative width, possible in a very narrow pane,
    // from reaching the ellipsizer.
    char fitted[1024];
    launcher_ellipsize(text.c_str(), std::max(10.0f, width), fitted, sizeof fitted);
    // The text goes through "%s" because a path may contain percent signs, which would otherwise
    // be read as format codes.
    if (colour)
        ImGui::TextColored(*colour, "%s", fitted);
    else
        ImGui::TextUnformatted(fitted);
    // The tooltip belongs to the last item, so this has to follow the text directly.
    if (std::strcmp(fitted, text.c_str()) != 0) launcher_item_tooltip(text.c_str());
}

// A button that starts a new line when it does not fit after the last one.
bool wrapped_button(const char *label, bool enabled, bool *first, const char *name = nullptr) {
    const ImGuiStyle &st = ImGui::GetStyle();
    // The width is needed before the button exists, so it is worked out as ImGui would: the label
    // without any "##" part, plus the frame padding on both sides.
    float w = ImGui::CalcTextSize(label, nullptr, true).x + st.FramePadding.x * 2;
    if (!*first) {
        // The last item must still be the previous button of the row. If that ends at x = 300,
        // with a spacing of 8 and a new button 90 wide, the right edge would be 398: it stays on
        // the line for a limit of 400 and wraps for one of 390.
        float right = ImGui::GetItemRectMax().x + st.ItemSpacing.x + w;
        float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        if (right <= limit) ImGui::SameLine();
    }
    *first = false;
    ImGui::BeginDisabled(!enabled);
    bool pressed = ui_button(label, ImVec2(0, 0), name);
    ImGui::EndDisabled();
    return pressed;
}

// A save's icon: its frames in turn on a rounded square, 2 px per pixel.
void save_icon(const CardSaveView &s) {
    // Draw-list shapes take no room in the layout, so the icon is painted from the cursor position
    // first and its space is claimed by the Dummy at the end.
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(o, ImVec2(o.x + 32, o.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
    if (!s.icons.empty()) {
        // The frame follows from the clock alone, so no animation state is kept per save. With
        // three frames at 0.5 s, 0.5 / 0.22 gives 2, the third frame; at 0.7 s it gives 3, which
        // wraps to the first.
        double period = s.icons.size() == 2 ? 0.32 : 0.22;
        size_t frame = s.icons.size() == 1 ? 0 : size_t(ImGui::GetTime() / period) % s.icons.size();
        const std::vector<uint32_t> &px = s.icons[frame];
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Each frame has to hold 16 * 16 = 256 pixels, row by row: x = 3, y = 2 reads
                // index 35.
                uint32_t c = px[size_t(y * 16 + x)];
                if (!(c >> 24)) continue;  // transparent pixels are left out
                // Pixels are stored with alpha in the top byte, then red, green and blue:
                // 0xFF204060 is an opaque colour of red 0x20, green 0x40, blue 0x60. IM_COL32
                // repacks them in ImGui's own order.
                ImU32 col = IM_COL32((c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24);
                dl->AddRectFilled(ImVec2(o.x + x * 2.0f, o.y + y * 2.0f), ImVec2(o.x + x * 2.0f + 2, o.y + y * 2.0f + 2),
                                  col);
            }
    }
    ImGui::Dummy(ImVec2(32, 32));
}

// What a dragged row carries to the other pane. ImGui copies it as raw bytes, so it must stay
// trivially copyable: no strings or other owning members. The save is an index, which means
// something only together with the revision of the draft it was taken from.
struct DragPayload {
    int card;
    int save;
    uint64_t revision;
};

// Cards count from 0 in the code and from 1 on screen, so card 0 gives "Copy to Card 2" and card 1
// gives "Copy to Card 1".
void copy_label(int card, char *out, size_t size) { std::snprintf(out, size, "Copy to Card %d", 2 - card); }

// Draws one card's half of the window; `n` is 0 or 1. The caller gives each pane its own child
// window and ID, so the table and popup names used here may be the same for both. Apart from the
// selection and the details request, changes go out through the ui_card_* calls.
void card_pane(int n, const ThemePalette *p) {
    CardManager &m = ui_card_manager();
    CardDraftView &v = m.cards[n];
    // Gates whatever changes or exports the draft: the toolbar's saving buttons, dragging,
    // dropping, the row menu and the buttons under the table. Looking at details needs no more
    // than a save.
    const bool movable = v.loaded && v.editable;
    char title[64];
    std::snprintf(title, sizeof title, "Memory Card %d%s", n + 1, v.dirty ? "  * Unsaved changes" : "");
    ImGui::TextColored(ui_col(p, 10), "%s", title);
    float width = ImGui::GetContentRegionAvail().x;
    fitted_text(v.path.empty() ? std::string("No card selected") : v.path, width);

    // Toolbar.
    bool first = true;
    char name[48];
    // Both panes show the same labels, so the name handed to ui_button carries the card number to
    // tell them apart.
    std::snprintf(name, sizeof name, "Open Card %d", n + 1);
    if (wrapped_button("Open Card", true, &first, name)) ui_card_open_file_dialog(n);
    std::snprintf(name, sizeof name, "Refresh card %d", n + 1);
    // The leading spaces leave room for the arrow drawn over the button below. A known path is
    // enough to try again, even when the card is not present.
    if (wrapped_button("   Refresh", v.present || !v.path.empty(), &first, name)) ui_card_refresh(n);
    {
        // The circular arrow in front of the label.
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        // The button just drawn is still the last item, so its rectangle places the arrow. The arc
        // runs from 0.6 to 5.6 radians, about 286 degrees, and leaves a gap on the right; the
        // triangle sits on its upper end as the arrow head.
        ImVec2 c(a.x + 12, (a.y + b.y) / 2);
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->PathArcTo(c, 5, 0.6f, 5.6f, 12);
        dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
        dl->AddTriangleFilled(ImVec2(c.x + 4, c.y - 6), ImVec2(c.x + 8, c.y - 1), ImVec2(c.x + 2, c.y - 1),
                              ImGui::GetColorU32(ImGuiCol_Text));
    }
    launcher_item_tooltip("Read the card again. No backup is created.");
    std::snprintf(name, sizeof name, "Save Card %d", n + 1);
    // The empty path makes the confirmation show the card's own file. Save Card As below asks for
    // neither a writable file nor changes, so a read-only card can still be written elsewhere.
    if (wrapped_button("Save Card", movable && v.writable && v.dirty, &first, name)) ui_card_ask_save(n, "");
    std::snprintf(name, sizeof name, "Save Card As %d", n + 1);
    if (wrapped_button("Save Card As", movable, &first, name)) ui_card_save_as_dialog(n);

    // State.
    if (!v.error.empty()) {
        // An error comes first and hides the rest of the state, even for a card that is loaded.
        ImGui::TextWrapped("Unavailable: %s", v.error.c_str());
    } else if (!v.unavailable.empty() && !v.loaded) {
        ImGui::TextWrapped("%s", v.unavailable.c_str());
    } else if (v.loaded) {
        ImVec4 ok(0.35f, 0.85f, 0.55f, 1), bad(1.0f, 0.40f, 0.35f, 1);
        ImGui::TextColored(v.valid ? ok : bad, "%s", v.valid ? "Valid card" : "Damaged card");
        ImGui::SameLine(0, 0);
        ImGui::Text(" | %d / 15 blocks free", v.free_blocks);
        if (!v.writable) ImGui::TextColored(ui_col(p, 12), "Disk file is read-only: use Save Card As.");
        if (!v.note.empty()) ImGui::TextWrapped("%s", v.note.c_str());
        ImVec2 o = ImGui::GetCursorScreenPos();
        ImDrawList *dl = ImGui::GetWindowDrawList();
        float s = 16, gap = 4;
        for (int b = 0; b < 15; b++) {
            ImVec2 q(o.x + b * (s + gap), o.y), r(q.x + s, q.y + s);
            // Bit b stands for block b + 1: a mask of binary 101 marks blocks 1 and 3 as used. A
            // PS1 card has 16 blocks, the first of which holds the directory, hence 15 here.
            bool used = (v.block_used >> b) & 1;
            dl->AddRectFilled(q, r, used ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg), 2);
            // The squares are only drawn and are no ImGui items, so the hover test works on their
            // rectangles.
            if (ImGui::IsMouseHoveringRect(q, r)) {
                char tip[48];
                std::snprintf(tip, sizeof tip, "Block %d: %s", b + 1, used ? "Used" : "Free / deleted");
                ImGui::SetTooltip("%s", tip);
            }
        }
        // Claims the row's space in the layout: 15 squares of 16 px with gaps of 4, so 300 by 16.
        ImGui::Dummy(ImVec2(15 * (s + gap), s));
    }

    // The saves.
    float buttons_h = ImGui::GetFrameHeightWithSpacing() * 2 + 8;
    // The table takes what is left after two rows of buttons, but at least 80 px; in a lower pane
    // the buttons move down and the pane scrolls.
    float table_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - buttons_h);
    char copy[24];
    copy_label(n, copy, sizeof copy);
    if (ImGui::BeginTable("saves", 3, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH,
                          ImVec2(0, table_h))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
        ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x + 8);
        ImGui::TableHeadersRow();
        for (int i = 0; i < int(v.saves.size()); i++) {
            const CardSaveView &s = v.saves[size_t(i)];
            ImGui::TableNextRow();
            // The row index keeps two saves with the same title and file name apart, and gives
            // each row its own "save_menu" popup.
            ImGui::PushID(i);
            ImGui::TableSetColumnIndex(0);
            save_icon(s);
            ImGui::TableSetColumnIndex(1);
            std::string label = s.title + "\n" + s.file_name;
            char pressed[64];
            std::snprintf(pressed, sizeof pressed, "card %d save %d", n + 1, i + 1);
            // The selectable spans all columns, so the whole row reacts. The drag source and the
            // context menu below attach to the last item and must therefore come before anything
            // else is drawn.
            if (ui_selectable(label.c_str(), v.selected == i, ImGuiSelectableFlags_SpanAllColumns, pressed))
                v.selected = i;
            if (movable && ImGui::BeginDragDropSource()) {
                DragPayload d{n, i, v.revision};
                ImGui::SetDragDropPayload("PS1_CARD_SAVE", &d, sizeof d);
                ImGui::Text("%s", s.title.c_str());
                ImGui::Text("Copy %zu block(s)", s.blocks.size());
                ImGui::EndDragDropSource();
            }
            if (ImGui::BeginPopupContextItem("save_menu")) {
                if (movable) {
                    if (ImGui::MenuItem(copy)) ui_card_copy_to_other(n, i);
                    if (ImGui::MenuItem("Export")) ui_card_export(n, i);
                    if (ImGui::MenuItem("Delete from draft")) ui_card_ask_delete(n, i);
                }
                // The request is kept as card and row index, not as a pointer, since the list can
                // change while the dialog is open.
                if (ImGui::MenuItem("Details")) m.details = {true, n, i};
                ImGui::EndPopup();
            }
            ImGui::TableSetColumnIndex(2);
            ImGui::Text("%zu", s.blocks.size());
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // With an empty list this line becomes the last item, and so the drop target below; otherwise
    // that is the table.
    if (v.saves.empty()) ImGui::TextColored(ui_col(p, 12), "No saves. Drop a save from the other card here.");
    // A save dropped from the other pane is copied here.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *pl = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE")) {
            DragPayload d;
            std::memcpy(&d, pl->Data, sizeof d);
            // A drop on the card it came from does nothing. The source's revision goes along so
            // that the index can be matched to the draft it was taken from.
            if (d.card != n && movable) ui_card_copy_now(d.card, d.save, n, d.revision);
        }
        ImGui::EndDragDropTarget();
    }

    // Buttons under the table.
    const bool chosen = v.selected >= 0 && v.selected < int(v.saves.size());
    // Starts a new row; otherwise Export would be measured against the table or the line above it.
    first = true;
    std::snprintf(name, sizeof name, "Export card %d", n + 1);
    if (wrapped_button("Export", chosen && movable, &first, name)) ui_card_export(n, v.selected);
    std::snprintf(name, sizeof name, "%s from %d", copy, n + 1);
    if (wrapped_button(copy, chosen && movable, &first, name)) ui_card_copy_to_other(n, v.selected);
    std::snprintf(name, sizeof name, "Delete card %d", n + 1);
    if (wrapped_button("Delete", chosen && movable, &first, name)) ui_card_ask_delete(n, v.selected);
    std::snprintf(name, sizeof name, "Import card %d", n + 1);
    if (wrapped_button("Import", movable, &first, name)) ui_card_import(n);
    std::snprintf(name, sizeof name, "Details card %d", n + 1);
    if (wrapped_button("Details", chosen, &first, name)) m.details = {true, n, v.selected};
}

void details_dialog() {
    CardManager &m = ui_card_manager();
    // The flag in the shared state asks for the dialog and ImGui's popup follows it. OpenPopup is
    // called only while the popup is closed, as calling it every frame would keep restarting it.
    if (m.details.open && !ImGui::IsPopupOpen("Save details")) ImGui::OpenPopup("Save details");
    ImVec2 d = ImGui::GetIO().DisplaySize;
    // Leaves 40 px of the display free: 700 by 570 at 1280 by 720, but 600 by 440 at 640 by 480.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::min(700.0f, d.x - 40), std::min(570.0f, d.y - 40)));
    if (!ImGui::BeginPopupModal("Save details", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const CardDraftView &v = m.cards[m.details.card & 1];
    // If the save has gone from the list meanwhile, only the Close button is shown.
    if (m.details.save >= 0 && m.details.save < int(v.saves.size())) {
        const CardSaveView &s = v.saves[size_t(m.details.save)];
        ImGui::TextUnformatted(s.title.c_str());
        ImGui::Separator();
        ImGui::Text("Memory Card: %d", (m.details.card & 1) + 1);
        ImGui::TextWrapped("Path: %s", v.path.c_str());
        ImGui::Text("PS1 file: %s", s.file_name.c_str());
        ImGui::Text("Game ID: %s", s.game_id.c_str());
        ImGui::Text("Region: %s", s.region.c_str());
        ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(s.size), s.blocks.size(), s.icons.size());
        ImGui::Text("Structure: %s", v.valid ? "Valid chain and directory" : "Card has errors / unsupported features");
        ImGui::TextUnformatted("PS1 cards do not store per-save modification dates.");
        if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
    }
    if (ui_button("Close", ImVec2(120, 0), "details_close")) {
        // The flag has to be cleared as well as the popup closed, or the next frame would open it
        // again.
        m.details.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Three modal questions with the same pattern: a flag in the shared state opens the popup, and
// each answer closes it. They are drawn after one another in every frame, and a popup that is not
// open draws nothing.
void confirmations() {
    CardManager &m = ui_card_manager();
    if (m.save_confirm.open && !ImGui::IsPopupOpen("Save Card confirmation")) ImGui::OpenPopup("Save Card confirmation");
    // Caps the width so that long paths wrap; the height is practically unlimited.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(600, 1e6f));
    if (ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const int n = m.save_confirm.card & 1;
        ImGui::Text("Save Memory Card %d?", n + 1);
        // A path in the request is a Save As target; without one the card's own file is written.
        ImGui::TextWrapped("%s", (m.save_confirm.path.empty() ? m.cards[n].path : m.save_confirm.path).c_str());
        ImGui::TextWrapped("Write this complete card draft after validation and verified backups? Existing Save As "
                           "targets are never overwritten.");
        if (ui_button("Cancel", ImVec2(120, 0), "save_cancel")) {
            m.save_confirm.open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button("Save", ImVec2(120, 0), "save_confirm")) {
            // The flag is not touched here, unlike for Cancel: for as long as it stays set, the
            // popup opens again on the next frame.
            ui_card_confirm_save();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    if (m.delete_confirm.open && !ImGui::IsPopupOpen("Delete save from draft")) ImGui::OpenPopup("Delete save from draft");
    if (ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Delete from Memory Card %d draft?", (m.delete_confirm.card & 1) + 1);
        ImGui::Text("%s\n%s", m.delete_confirm.title.c_str(), m.delete_confirm.file_name.c_str());
        ImGui::TextUnformatted("The disk file stays unchanged until Save Card.");
        if (ui_button("Cancel", ImVec2(120, 0), "delete_cancel")) {
            m.delete_confirm.open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button("Delete", ImVec2(120, 0), "delete_confirm")) {
            ui_card_confirm_delete();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    if (m.unsaved_confirm.open && !ImGui::IsPopupOpen("Unsaved card changes")) ImGui::OpenPopup("Unsaved card changes");
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(650, 1e6f));
    if (ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const int n = m.unsaved_confirm.card & 1;
        const CardDraftView &v = m.cards[n];
        ImGui::Text("Memory Card %d has unsaved changes.", n + 1);
        ImGui::TextWrapped("%s", v.path.c_str());
        ImGui::TextUnformatted("Save the draft before closing or opening another card?");
        // Each answer below runs its action first and then marks the popup for closing, through
        // the comma operator.
        bool close = false;
        if (ui_button("Keep Editing")) ui_card_unsaved_keep(), close = true;
        ImGui::SameLine();
        if (ui_button("Discard Changes")) ui_card_unsaved_discard(), close = true;
        // Saving in place needs a writable file; Save As stays available for a read-only one.
        ImGui::BeginDisabled(!(v.loaded && v.editable && v.writable));
        if (ui_button("Save and Continue")) ui_card_unsaved_save(), close = true;
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ui_button("Save As and Continue")) ui_card_unsaved_save_as(), close = true;
        // The popup also closes when the request was withdrawn elsewhere and its flag is already
        // cleared.
        if (close || !m.unsaved_confirm.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

// Has to be called every frame, even with the manager closed: both pumps run before the check for
// an open window, so dialog results and service updates are still handled.
void ui_card_manager_window(LauncherModel *model, const ThemePalette *p) {
    (void)model;
    CardManager &m = ui_card_manager();
    ui_card_dialog_pump();
    ui_card_manager_pump();
    // The built-in file browser, when a dialog needs it, is drawn by the
    // main screen: the manager steps aside until it is done.
    if (!m.open || g_launcher_browser.open) return;
    // Sizes are meant for a 16 px font and grow with it: at 24 px the factor is 1.5 and the
    // smallest window 930 by 495.
    const float s = ImGui::GetFontSize() / 16.0f;
    ImVec2 D = ImGui::GetIO().DisplaySize;
    D.x -= 24;
    D.y -= 24;
    // The minimum is capped by the display too, so it never exceeds the maximum on a small screen.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(D.x, 620 * s), std::min(D.y, 330 * s)), D);
    // Applied only when the window appears, so a size the player drags it to lasts while it is
    // open.
    ImGui::SetNextWindowSize(ImVec2(std::min(D.x, 1280 * s), std::min(D.y, 840 * s)), ImGuiCond_Appearing);
    if (!ImGui::IsPopupOpen("Memory Card Manager")) ImGui::OpenPopup("Memory Card Manager");
    bool keep = true;
    // The title bar's close button clears `keep`, and ImGui then returns false here, so the
    // request must go out on this path too. It is only a request: while m.open stays set, the
    // window opens again on the next frame. EndPopup must not be called after a false return.
    if (!ImGui::BeginPopupModal("Memory Card Manager", &keep)) {
        if (!keep) ui_card_request_pending(CARD_PENDING_CLOSE_MANAGER, 0, "");
        return;
    }
    if (!keep) ui_card_request_pending(CARD_PENDING_CLOSE_MANAGER, 0, "");
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    if (ImGui::CollapsingHeader("Backup locations (required before Save)")) {
        ImGui::TextWrapped("Choose two folders on distinct local drives. Opening cards creates no backups. Existing "
                           "backup versions are verified and reused.");
        for (int which = 0; which < 2; which++) {
            // A host may offer no backup folders at all; that, a null and an empty answer all show
            // as "Not configured".
            const char *folder = m.table && m.instance && m.table->backup_folder
                                     ? m.table->backup_folder(m.instance, which)
                                     : nullptr;
            ImGui::PushID(which);
            ImGui::Text("%s: %s", which ? "Secondary" : "Primary", folder && *folder ? folder : "Not configured");
            ImGui::SameLine();
            if (ui_button("Choose backup folder", ImVec2(0, 0), which ? "backup secondary" : "backup primary"))
                ui_card_choose_backup(which);
            ImGui::PopID();
        }
    }
    const ImGuiStyle &st = ImGui::GetStyle();
    float status_h = ImGui::GetTextLineHeightWithSpacing() + st.ItemSpacing.y;
    float canvas_h = std::max(70.0f, ImGui::GetContentRegionAvail().y - status_h);
    // Two panes of 280 units plus the gap. At scale 1 with a spacing of 8 that is 568: a narrower
    // window keeps panes of 280 and scrolls sideways, while 1000 px gives panes of 496.
    float min_w = 560 * s + st.ItemSpacing.x;
    bool narrow = ImGui::GetContentRegionAvail().x < min_w;
    if (ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false,
                          narrow ? ImGuiWindowFlags_HorizontalScrollbar : 0)) {
        float w = std::max(min_w, ImGui::GetContentRegionAvail().x);
        float pane_w = (w - st.ItemSpacing.x) / 2;
        for (int n = 0; n < 2; n++) {
            if (n) ImGui::SameLine();
            ImGui::PushID(n);
            if (ImGui::BeginChild("card_pane", ImVec2(pane_w, 0), true)) card_pane(n, p);
            // EndChild is due even when BeginChild returned false, unlike the end calls of tables
            // and popups.
            ImGui::EndChild();
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    fitted_text(m.status, ImGui::GetContentRegionAvail().x);
    launcher_ui_note_item("card_status");
    // Called before the manager's EndPopup so that these popups stack on top of it; opened
    // outside, they would replace the manager.
    details_dialog();
    confirmations();
    ImGui::EndPopup();
}
