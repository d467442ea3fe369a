// The dashboard's save section: one tile per memory-card slot with the
// card picture, the "Enabled" switch, the card's name and how many of its
// 15 blocks are used, the block strip, and "Browse" and "New". The host of
// this build hands the launcher no memory-card service, so there is no
// card manager button; a host with one gets "Open Memory Card Manager".
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/card_manager.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

namespace {

std::string folder_of(const char *path) {
    std::string p = path ? path : "";
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

void card_slot(LauncherModel *m, const ThemePalette *p, LauncherImages *img, int n, bool compact) {
    const ImGuiStyle &st = ImGui::GetStyle();
    float W = ImGui::GetContentRegionAvail().x;
    float P = 108;
    if (compact) P = std::clamp(std::min(W * 0.5f * 41.0f / 37.0f, ImGui::GetContentRegionAvail().y - 110), 92.0f, 200.0f);
    // In a narrow tile the picture gives way, so the switch and the card's
    // name keep 150 px beside it.
    P = std::max(48.0f, std::min(P, (W - 150 - st.ItemSpacing.x - 14) * 41.0f / 37.0f));
    bool enabled = m->settings.memcard_enabled[n] > 0;
    ImVec2 top = ImGui::GetCursorPos();
    // The picture, P high with its own aspect (37 : 41 without one).
    const LauncherTexture *pic = img ? &img->memcard : nullptr;
    float pw = pic && pic->id && pic->height > 0 ? P * float(pic->width) / float(pic->height) : P * 37.0f / 41.0f;
    if (pic && pic->id) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pic->id)), ImVec2(pw, P));
    } else {
        // Without the picture file: a plain card outline in its place.
        ImVec2 o = ImGui::GetCursorScreenPos();
        ImDrawList *dl = ImGui::GetWindowDrawList();
        float cut = pw * 0.28f;
        ImVec2 pts[5] = {{o.x, o.y}, {o.x + pw - cut, o.y}, {o.x + pw, o.y + cut}, {o.x + pw, o.y + P}, {o.x, o.y + P}};
        dl->AddConvexPolyFilled(pts, 5, ui_col32(p, 3));
        dl->AddPolyline(pts, 5, ui_col32(p, 6), ImDrawFlags_Closed, 1.5f);
        dl->AddRectFilled(ImVec2(o.x + pw * 0.14f, o.y + P * 0.58f), ImVec2(o.x + pw * 0.86f, o.y + P * 0.86f),
                          ui_col32(p, enabled ? 8 : 4), 3);
        ImGui::Dummy(ImVec2(pw, P));
    }
    float after_picture = ImGui::GetCursorPosY();
    float x = top.x + pw + st.ItemSpacing.x + 14;
    ImGui::SetCursorPos(ImVec2(x, top.y));
    bool on = enabled;
    char id[32];
    std::snprintf(id, sizeof id, "Enabled##card%d", n);
    char name_id[32];
    std::snprintf(name_id, sizeof name_id, "Enabled card %d", n + 1);
    if (ui_checkbox(id, &on, name_id) && on != enabled) launcher_toggle_card(m, n);
    ImGui::SetCursorPos(ImVec2(x, ImGui::GetCursorPosY() + 10 - st.ItemSpacing.y));
    char name[48], fitted[128];
    ui_card_name(m->settings.memcard_path[n], n, name, sizeof name);
    float text_room = std::max(10.0f, W - (x - top.x));
    ImGui::TextColored(ui_col(p, enabled ? 7 : 12), "%s", launcher_ellipsize(name, text_room, fitted, sizeof fitted));
    if (std::strcmp(fitted, name) != 0 || std::strlen(m->settings.memcard_path[n]) > std::strlen(name))
        launcher_item_tooltip(m->settings.memcard_path[n]);
    ImGui::SetCursorPos(ImVec2(x, ImGui::GetCursorPosY() + 6 - st.ItemSpacing.y));
    ImGui::TextColored(ui_col(p, 12), "%d / 15", ui_card_used_count(launcher_card_used_mask(m, n)));

    // The block strip and the buttons, dimmed while the slot is off.
    ImGui::SetCursorPos(ImVec2(top.x, std::max(after_picture, ImGui::GetCursorPosY()) + 14 - st.ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, st.Alpha * (enabled ? 1.0f : 0.4f));
    float a = ImGui::GetStyle().Alpha;
    float v = std::max(1.0f, std::min(18.0f, (W - 56) / 15));
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    uint16_t mask = launcher_card_used_mask(m, n);
    for (int b = 0; b < 15; b++) {
        ImVec2 q(o.x + b * (v + 4), o.y);
        ImVec2 r(q.x + v, q.y + v);
        dl->AddRectFilled(q, r, ui_col32(p, (mask >> b) & 1 ? 7 : 4, a), 3);
        dl->AddRect(q, r, ui_col32(p, 6, a), 3, 0, 1);
    }
    ImGui::Dummy(ImVec2(W, v));
    float gap = 16;
    if (compact) gap = std::max(16.0f, ImGui::GetContentRegionAvail().y - 32 - st.ItemSpacing.y);
    ImGui::Dummy(ImVec2(0, gap - st.ItemSpacing.y));
    float bw = (W - st.ItemSpacing.x) / 2;
    char label[32], pressed_name[32];
    std::snprintf(label, sizeof label, "Browse##card%d", n);
    std::snprintf(pressed_name, sizeof pressed_name, "Browse card %d", n + 1);
    if (ui_button(label, ImVec2(bw, 32), pressed_name)) {
        LauncherPickRequest r;
        r.title = "Select memory card image";
        r.filters = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_description = "PS1 memory card (.mcd .mcr .mc)";
        r.start_path = m->settings.memcard_path[n];
        r.on_done = [m, n](const char *chosen) {
            if (chosen) launcher_set_card_path(m, n, chosen);
        };
        launcher_pick_dispatch(m, std::move(r));
    }
    ImGui::SameLine();
    std::snprintf(label, sizeof label, "New##card%d", n);
    std::snprintf(pressed_name, sizeof pressed_name, "New card %d", n + 1);
    if (ui_button(label, ImVec2(bw, 32), pressed_name)) {
        LauncherPickRequest r;
        r.kind = LAUNCHER_PICK_SAVE;
        r.title = "Create new memory card";
        r.filters = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_description = "PS1 memory card (.mcd)";
        r.default_extension = ".mcd";
        r.start_path = folder_of(m->settings.memcard_path[n]);
        r.on_done = [m, n](const char *chosen) {
            if (!chosen) return;
            // An existing file is never written over; the slot keeps its card.
            char why[128];
            launcher_create_card(m, n, chosen, why, sizeof why);
        };
        launcher_pick_dispatch(m, std::move(r));
    }
    ImGui::PopStyleVar();
}

}  // namespace

bool launcher_save_visible(const LauncherModel *m) { return m->platform && m->platform->save_kind == 2; }

void launcher_page_save(LauncherModel *m, const ThemePalette *p, LauncherImages *img, bool compact) {
    const ImGuiStyle &st = ImGui::GetStyle();
    if (ui_card_service_offered(m)) {
        // A host with a card service gets its manager; none does here.
        ImGui::BeginDisabled(m->host.game_running != 0);
        if (ui_button("Open Memory Card Manager")) ui_card_service_create(m);
        ImGui::EndDisabled();
        if (m->host.game_running) launcher_item_tooltip("Close the game before editing memory cards.");
        ImGui::Dummy(ImVec2(0, st.ItemSpacing.y));
    }
    ui_fit_child_begin("save", 0, true);
    launcher_section_header("MEMORY CARDS", p);
    int slots = launcher_card_slot_limit(m, 2);
    // The Quick Mods tile follows the cards when the game offers it.
    const bool quick = m->host.quick_controls_enabled && m->host.mod_service;
    int tiles = slots + (quick ? 1 : 0);
    float W = ImGui::GetContentRegionAvail().x, S = st.ItemSpacing.x;
    // 300 wide, narrower (down to 260) when that keeps both cards on one
    // row, and the whole width when not even one fits.
    float tile_w = 300;
    if (tiles > 1 && (W - S * float(tiles - 1)) / float(tiles) < tile_w)
        tile_w = std::max(260.0f, (W - S * float(tiles - 1)) / float(tiles));
    if (W < tile_w) tile_w = W;
    int per_row = std::min(tiles, std::max(1, int((W + S) / (tile_w + S))));
    bool tall = compact && ImGui::GetContentRegionAvail().y > 180;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    for (int t = 0; t < tiles; t++) {
        if (t % per_row) ImGui::SameLine(0, S);
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", t);
        std::snprintf(inner, sizeof inner, "mcp%d", t);
        ui_fit_child_begin(outer, tile_w, false);
        ImGui::PopStyleColor();
        if (t < slots) {
            ui_fit_child_begin(inner, tile_w, true);
            card_slot(m, p, img, t, tall);
            ui_fit_child_end();
        } else {
            // As tall as a card tile.
            launcher_begin_child(inner, ImVec2(tile_w, 230), LAUNCHER_CHILD_BORDER);
            ui_quick_mods_panel(m, p);
            ImGui::EndChild();
        }
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ui_fit_child_end();
    }
    ImGui::PopStyleColor();
    ui_fit_child_end();
}
