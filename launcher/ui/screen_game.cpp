// The dashboard's game page: the cover gallery, the disc's verdict and
// checklist, the disc selection and the buttons that pick the content.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/env_switch.h"
#include "launcher/content.h"
#include "launcher/covers.h"
#include "launcher/emoji.h"
#include "launcher/jobs.h"
#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "launcher/text_file.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

namespace {

const ImVec4 kFailedRed = ui_failure_colour();
const char *dash_text() { return ui_glyph_or(0x2014, "\xE2\x80\x94", "-"); }

void draw_mark(bool ok, const ThemePalette *p) {
    float s = ImGui::GetFontSize();
    ImVec2 o = ImGui::GetCursorScreenPos();
    float c = o.y + s * 0.5f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 colour = ui_col32(p, ok ? 13 : 14);
    if (ok) {
        dl->AddLine(ImVec2(o.x + 0.16f * s, c), ImVec2(o.x + 0.40f * s, c + 0.26f * s), colour, 2);
        dl->AddLine(ImVec2(o.x + 0.40f * s, c + 0.26f * s), ImVec2(o.x + 0.84f * s, c - 0.26f * s), colour, 2);
    } else {
        dl->AddLine(ImVec2(o.x + 0.22f * s, c - 0.24f * s), ImVec2(o.x + 0.78f * s, c + 0.24f * s), colour, 2);
        dl->AddLine(ImVec2(o.x + 0.22f * s, c + 0.24f * s), ImVec2(o.x + 0.78f * s, c - 0.24f * s), colour, 2);
    }
    ImGui::Dummy(ImVec2(s, s));
}

void checklist_row(const char *label, const char *value, const ThemePalette *p, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(ui_col(p, 12), "%s", label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
    ImGui::TableSetColumnIndex(2);
    if (show_mark) draw_mark(ok, p);
}

// The gaps between the game page's rows: the usual ones, or the tighter ones
// that leave the cover its room on a short window.
struct GameGaps {
    float after_cover, after_verdict, after_discs, after_checklist, before_browse;
};
constexpr GameGaps kGameGaps{10, 8, 10, 10, 12};
constexpr GameGaps kGameGapsTight{4, 4, 4, 4, 6};
// How much shorter the rows below the cover are with the tight gaps.
float game_rows_saved(bool disc_selection) {
    const GameGaps &a = kGameGaps, &b = kGameGapsTight;
    return (a.after_verdict - b.after_verdict) + (disc_selection ? a.after_discs - b.after_discs : 0) +
           (a.after_checklist - b.after_checklist) + (a.before_browse - b.before_browse);
}

void disc_verdict_row(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width, const GameGaps &gaps) {
    int kind = 0;
    const char *text = launcher_verdict_text(m, &kind);
    ImVec4 colour = kind == 0 ? ui_col(p, 12) : kind == 1 ? ui_col(p, 13) : kind == 3 ? kFailedRed : ui_col(p, 14);
    const LauncherTexture &icon = img->verdict[kind == 1 ? 0 : kind == 2 ? 1 : kind == 3 ? 2 : 3];
    float ih = 1.35f * ImGui::GetFontSize();
    float iw = icon.id && icon.height ? ih * icon.width / icon.height : ih;
    float tw = ImGui::CalcTextSize(text).x;
    float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (width - (iw + 6 + tw)) * 0.5f);
    ImGui::SetCursorPosX(x0);
    float y0 = ImGui::GetCursorPosY();
    if (icon.id)
        ui_image_fit(icon, iw, ih);
    else if (!m->content_path_set)
        ImGui::Dummy(ImVec2(iw, ih));
    else
        draw_mark(kind == 1, p);
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(y0 + (ih - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(colour, "%s", text);
    ImGui::Dummy(ImVec2(0, gaps.after_verdict));

    if (!m->disc_selection_locked && m->disc_set_count > 1) {
        ImGui::TextColored(ui_col(p, 12), "Disc Selection");
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(width);
        int cur = launcher_selected_disc(m);
        if (ImGui::BeginCombo("##disc_selection", cur >= 0 ? launcher_disc_label(m, cur) : "")) {
            for (int i = 0; i < m->disc_set_count; i++) {
                if (ImGui::Selectable(launcher_disc_label(m, i), i == cur)) launcher_select_disc(m, i);
                if (i == cur) ImGui::SetItemDefaultFocus();
            }
            // A browsed disc stands in a disc's place: the game's own one
            // stays on the list.
            for (int i = 0; i < m->disc_set_count; i++) {
                if (!launcher_disc_own_path(m, i)[0]) continue;
                char own[64];
                std::snprintf(own, sizeof own, "%s (the game's own)##own%d", launcher_disc_label(m, i), i);
                if (ui_selectable(own, false, 0, "own disc")) launcher_restore_own_disc(m, i);
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, gaps.after_discs));
    }

    float k = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18);
    if (ImGui::BeginTable("verdict_checklist", 3)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        bool has = m->content_path_set;
        const char *dash = dash_text();
        checklist_row("Serial", has && m->disc_serial[0] ? m->disc_serial : dash, p, has, m->disc_serial[0] != 0);
        checklist_row("Region", has && m->disc_region[0] ? m->disc_region : dash, p, has, m->disc_region[0] != 0);
        checklist_row("ISO header", !has ? dash : m->disc_header_ok ? "OK" : "Mismatch", p, has, m->disc_header_ok);
        ImGui::EndTable();
    }
}

// The request of the page's browse controls: "Select <media> [n]" for the
// selected disc of a set, the host's own patterns when it lists some, else
// the platform's.
LauncherPickRequest content_request(LauncherModel *m) {
    const int n = m->disc_set_count > 1 ? launcher_disc_number(m, launcher_selected_disc(m)) : 0;
    char title[64];
    if (n >= 1) std::snprintf(title, sizeof(title), "Select %s %d", m->media_word, n);
    else std::snprintf(title, sizeof(title), "Select %s", m->media_word);
    const bool own = m->host.content_filter_patterns && m->host.content_filter_count > 0;
    const char *const *pat = own ? m->host.content_filter_patterns : m->platform->content_patterns;
    const int count = own ? m->host.content_filter_count : m->platform->content_pattern_count;
    const char *desc = own ? m->host.content_filter_label : m->platform->content_filter_text;
    return launcher_content_pick_request(m, title, pat, count, desc, false);
}

// The height the game page's rows below the cover took in the last frame
// (0 before the first), and whether they were drawn with the tight gaps;
// UI thread only.
float game_rows_height = 0;
bool game_rows_tight = false;
// The whole page's height in the last frame (0 before the first): outside
// the dashboard's column the page is as tall as what it holds.
float game_page_height = 0;

}  // namespace

void ui_game_page(LauncherModel *m, const ThemePalette *p, LauncherImages *img, bool embedded) {
    // The cover is sized from the height the dashboard leaves for the page;
    // in its column the page fills that height, stacked it takes what its
    // content took in the last frame.
    const float page_height = ImGui::GetContentRegionAvail().y;
    launcher_begin_child("game", ImVec2(0, embedded || game_page_height <= 0 ? 0 : game_page_height),
                         LAUNCHER_CHILD_BORDER);
    float width = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle &st = ImGui::GetStyle();
    // The cover takes what the rows below it leave: their measured height
    // (as the usual gaps would make it), or before the first frame an
    // estimate of it. When that leaves less than the cover's minimum, the
    // tighter gaps give it their room.
    const float saved = game_rows_saved(!m->disc_selection_locked && m->disc_set_count > 1);
    float rows = game_rows_height > 0 ? game_rows_height + (game_rows_tight ? saved : 0) : 0;
    if (rows <= 0) {
        rows = 372 + (m->disc_set_count > 1 ? 62 : 0);
        const char *note = m->page_error[0] ? m->page_error : m->job_message;
        if (note[0]) rows += ImGui::CalcTextSize(note, nullptr, false, width).y + st.ItemSpacing.y;
        if (launcher_native_picker_failed) rows += 84;
    }
    const float room = (embedded ? ImGui::GetWindowHeight() : page_height) - 2 * st.WindowPadding.y - 2 * st.ItemSpacing.y;
    constexpr float kCoverMin = 96;
    float cover = std::min(368.0f, room - rows - kGameGaps.after_cover);
    const bool tight = cover < kCoverMin && game_rows_height > 0;
    const GameGaps &gaps = tight ? kGameGapsTight : kGameGaps;
    if (tight) cover += saved + (kGameGaps.after_cover - kGameGapsTight.after_cover);
    if (cover >= kCoverMin) {
        ui_cover_gallery(m, p, img, cover, width);
        ImGui::Dummy(ImVec2(0, gaps.after_cover));
    }
    const float rows_top = ImGui::GetCursorPosY();
    disc_verdict_row(m, p, img, width, gaps);
    ImGui::Dummy(ImVec2(0, gaps.after_checklist));
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(ui_col(p, 12), "File");
        ImGui::TableSetColumnIndex(1);
        char fitted[160];
        ImGui::TextUnformatted(launcher_ellipsize(m->content_file_name, ImGui::GetContentRegionAvail().x, fitted,
                                                  sizeof(fitted)));
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, gaps.before_browse));
    if (m->disc_selection_locked) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(ui_col(p, 12), "This disc was chosen before the game started. To change it, quit and start again.");
        ImGui::PopTextWrapPos();
    } else {
        int n = m->disc_set_count > 1 ? launcher_disc_number(m, launcher_selected_disc(m)) : 0;
        char label[64];
        if (n >= 1) std::snprintf(label, sizeof(label), "%s %s %d", "Browse For", m->media_word, n);
        else std::snprintf(label, sizeof(label), "%s %s", "Browse For", m->media_word);
        if (ui_button(label, ImVec2(width, 34))) launcher_pick_dispatch(m, content_request(m));
        // Without a desktop picker the same request opens in the built-in
        // browser directly.
        if (launcher_native_picker_failed) {
            ImGui::TextColored(ui_col(p, 12), "No desktop file picker could run.");
            if (ui_button("Browse with the built-in browser", ImVec2(width, 28)))
                launcher_browser_open(m, content_request(m));
        }
    }
    if (m->page_error[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(ui_col(p, 14), "%s", m->page_error);
        ImGui::PopTextWrapPos();
    } else if (m->job_message[0]) {
        // What the last setup job said when it finished.
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(ui_col(p, 12), "%s", m->job_message);
        ImGui::PopTextWrapPos();
    }
    game_rows_height = ImGui::GetCursorPosY() - rows_top;
    game_rows_tight = tight;
    game_page_height = embedded ? 0 : ImGui::GetCursorPosY() + st.WindowPadding.y;
    ImGui::EndChild();
}
