// The ImGui drawing of the "Game menu". See imgui_overlay.h.
#include "ui/imgui_overlay.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ui/overlay_menu.h"
#include "ui/palette.h"

namespace {

// The overlay's own context, whether its GL backend is up, and the
// performance-counter value of the last drawn frame (0 = none). Guarded by
// the provider's mutex, under which every function here is called.
ImGuiContext *context = nullptr;
bool backend_ready = false;
uint64_t last_frame = 0;

ImVec4 colour(const ThemePalette &p, int i, float alpha_scale = 1.0f) {
    return ImVec4(p.colors[i][0], p.colors[i][1], p.colors[i][2], p.colors[i][3] * alpha_scale);
}

ImU32 colour_u32(const ThemePalette &p, int i, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(colour(p, i, alpha_scale));
}

void push_style(const ThemePalette &p, float opacity) {
    ImGuiStyle &st = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, st.ScrollbarSize);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, st.GrabMinSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(p, 0, opacity * 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(p, 2, opacity * 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(p, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(p, 11));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(p, 12));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(p, 5));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(p, 3));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(p, 8));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(p, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(p, 5));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(p, 8));
}

void draw_rows(OverlayMenu *m, const ThemePalette &p) {
    const uint64_t n = ui_overlay_row_count(m);
    for (uint64_t r = 0; r < n; r++) {
        ImGui::PushID(int(r));
        char name[kOverlayPathMax];
        const OverlayMenuItem *item = ui_overlay_row_at(m, r, name, sizeof name);
        const bool selected = m->in_section && m->selection == r;
        if (!item) {
            char label[kOverlayPathMax + 8];
            std::snprintf(label, sizeof label, "%s  >", name);
            ImGui::Selectable(label, selected, 0, ImVec2(0, 44));
            if (selected && !ImGui::IsItemVisible()) ImGui::SetScrollHereY(0.5f);
            ImGui::PopID();
            continue;
        }
        const bool enabled = ui_overlay_item_enabled(m, item) != 0;
        const bool has_help = item->help && item->help[0];
        const bool range = item->kind == OVERLAY_ITEM_RANGE;
        if (!enabled) ImGui::BeginDisabled(true);
        ImGui::Selectable("##setting", selected, range ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                          ImVec2(0, has_help ? 52.0f : 44.0f));
        // The selected row is kept in view as the selection moves.
        if (selected && !ImGui::IsItemVisible()) ImGui::SetScrollHereY(0.5f);
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->AddText(ImVec2(lo.x + 16, lo.y + 8), enabled ? colour_u32(p, 11) : colour_u32(p, 12, 0.65f), item->label);
        char value[96];
        ui_menu_value_text(m, item, value, sizeof value);
        const float b = range ? 90.0f : 0.0f;
        const float vw = ImGui::CalcTextSize(value).x;
        dl->AddText(ImVec2(hi.x - 16 - vw - b, lo.y + 8), selected && enabled ? colour_u32(p, 10) : colour_u32(p, 12),
                    value);
        if (has_help)
            dl->AddText(ImVec2(lo.x + 16, lo.y + 8 + ImGui::GetFontSize() + 2), colour_u32(p, 12), item->help);
        if (range && enabled) {
            const float fh = ImGui::GetFrameHeight();
            const float y = lo.y + (hi.y - lo.y - fh) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(hi.x - 8 - 38 - 6 - 38, y));
            ImGui::Button("-", ImVec2(38, fh));
            ImGui::SameLine(0, 6);
            ImGui::Button("+", ImVec2(38, fh));
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_sections(OverlayMenu *m) {
    for (uint64_t s = 0; s < m->section_count; s++) {
        ImGui::PushID(int(s));
        ImGui::Selectable(m->sections[s], m->current_section == s, 0, ImVec2(0, 44));
        ImGui::PopID();
    }
}

void draw(OverlayMenu *m, double delta) {
    ThemePalette p;
    ui_theme_palette(&p, m->desc.platform_key);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                  IM_COL32(0, 0, 0, int(std::lround(m->dim * 255.0f))));
    int ww = 0, wh = 0;
    bool two = false;
    ui_menu_window_size(int(display.x), int(display.y), &ww, &wh, &two);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(float(ww), float(wh)), ImGuiCond_Always);
    push_style(p, m->opacity);
    ImGui::Begin("##kavrel-runtime-ui", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    const char *title = m->desc.title ? m->desc.title : "Settings";
    ImGui::TextColored(colour(p, 10), "%s", title);
    if (m->desc.subtitle && m->desc.subtitle[0]) {
        const float w = ImGui::CalcTextSize(m->desc.subtitle).x;
        ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - w);
        ImGui::TextUnformatted(m->desc.subtitle);
    }
    ImGui::Separator();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float rw = std::min(0.4f * avail.x, 2 * 24 + ImGui::CalcTextSize("Resume").x);
    const float fw = std::max(1.0f, avail.x - rw - spacing);
    char hint[192];
    std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                  m->desc.accept_hint ? m->desc.accept_hint : "Select", m->desc.back_hint ? m->desc.back_hint : "Back");
    float footer = ImGui::CalcTextSize(hint, nullptr, false, fw).y;
    if (m->notice_timer > 0)
        footer += ImGui::CalcTextSize(m->notice, nullptr, false, fw).y + ImGui::GetStyle().ItemSpacing.y;
    footer = std::max(ImGui::GetFrameHeight(), footer);
    const float bh = std::max(1.0f, avail.y - (footer + 24 + 2));

    char crumb[256];
    ui_overlay_breadcrumb(m, crumb, sizeof crumb);
    if (two) {
        ImGui::BeginChild("##sections", ImVec2(190, bh), true);
        draw_sections(m);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, bh), true);
        if (m->path[0]) {
            ImGui::SmallButton("< Back");
            ImGui::SameLine();
        }
        ImGui::TextColored(colour(p, 10), "%s", crumb);
        ImGui::Separator();
        draw_rows(m, p);
        ImGui::EndChild();
    } else {
        ImGui::BeginChild("##content", ImVec2(0, bh), true);
        if (m->in_section) {
            if (m->path[0]) {
                ImGui::SmallButton("< Back");
                ImGui::SameLine();
            }
            ImGui::TextUnformatted(crumb);
            ImGui::Separator();
            draw_rows(m, p);
        } else {
            draw_sections(m);
        }
        ImGui::EndChild();
    }
    ImGui::Separator();
    ImGui::BeginChild("##footer", ImVec2(fw, footer), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushTextWrapPos(fw);
    ImGui::TextUnformatted(hint);
    if (m->notice_timer > 0) ImGui::TextColored(colour(p, 10), "%s", m->notice);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ui_menu_notice_tick(m, delta);
    ImGui::SameLine();
    ImGui::Button("Resume", ImVec2(rw, 0));
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

}  // namespace

void ui_menu_window_size(int width, int height, int *ww, int *wh, bool *two) {
    const int w = std::min(width - 48, 780), h = std::min(height - 48, 680);
    if (ww) *ww = w;
    if (wh) *wh = h;
    if (two) *two = w >= 640;
}

void ui_menu_notice_tick(OverlayMenu *m, double delta) {
    if (!m || m->notice_timer == 0) return;
    const double frames = delta * 60.0 + double(m->notice_fraction);
    if (frames >= double(m->notice_timer)) {
        m->notice_timer = 0;
        m->notice_fraction = 0;
        return;
    }
    const double whole = std::floor(frames);
    m->notice_timer -= uint32_t(whole);
    m->notice_fraction = float(frames - whole);
}

void ui_menu_value_text(const OverlayMenu *m, const OverlayMenuItem *item, char *out, size_t size) {
    ui_overlay_item_value_text(m, item, "OPEN", "Unavailable", out, size);
}

void ui_menu_render(OverlayMenu *m, int width, int height) {
    if (!m || !m->open || width <= 0 || height <= 0) return;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    if (!context) {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(context);
    if (!backend_ready) {
        // The game's context is OpenGL 3.3 core.
        if (!ImGui_ImplOpenGL3_Init("#version 330")) {
            ImGui::SetCurrentContext(previous);
            return;
        }
        backend_ready = true;
    }
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const uint64_t now = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    double delta = 1.0 / 60.0;
    if (last_frame != 0 && now > last_frame && freq != 0) delta = double(now - last_frame) / double(freq);
    last_frame = now;
    io.DeltaTime = float(delta > 0 ? delta : 1.0 / 60.0);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    draw(m, delta);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
}

void ui_menu_release_gl() {
    if (!context) return;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    if (backend_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous == context ? nullptr : previous);
    context = nullptr;
    backend_ready = false;
    last_frame = 0;
}
