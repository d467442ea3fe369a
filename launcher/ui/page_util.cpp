#include "launcher/ui/page_util.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <unordered_map>

namespace {

// Content heights of the fitted children, by id, from the frame before
// (UI thread only).
std::unordered_map<ImGuiID, float> fit_heights;
struct FitChild {
    ImGuiID id;
    float padding;
};
std::vector<FitChild> fit_stack;
// The window of each fitted child (its ImGui window id, by the child's id),
// so a child scrolled out of the page is still laid out and measured.
std::unordered_map<ImGuiID, ImGuiID> fit_windows;

// The item the delayed tooltip is counting for, and since when.
ImGuiID tip_item = 0;
double tip_since = 0;
constexpr double kHoverDelay = 0.45;

}  // namespace

bool ui_fit_child_begin(const char *id, float width, bool border, ImGuiWindowFlags flags) {
    ImGuiID key = ImGui::GetID(id);
    auto it = fit_heights.find(key);
    float h = it == fit_heights.end() ? 40.0f : it->second;
    // The UI library skips the items of a child that was wholly clipped the
    // frame before; a fitted child must still lay them out, or its height
    // (and with it the page's scroll range) would be wrong until it is
    // scrolled into view, and the scrollbar could not reach what follows.
    if (auto w = fit_windows.find(key); w != fit_windows.end())
        if (ImGuiWindow *win = ImGui::FindWindowByID(w->second)) win->HiddenFramesCanSkipItems = 0;
    // A child without a border is only a layout box: no padding of its own.
    float pad = border ? ImGui::GetStyle().WindowPadding.y : 0.0f;
    fit_stack.push_back({key, pad});
    if (!border) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    bool r = launcher_begin_child(id, ImVec2(width, h), border ? LAUNCHER_CHILD_BORDER : LAUNCHER_CHILD_NONE,
                                  flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!border) ImGui::PopStyleVar();
    return r;
}

void ui_fit_child_end() {
    if (fit_stack.empty()) {
        ImGui::EndChild();
        return;
    }
    FitChild f = fit_stack.back();
    fit_stack.pop_back();
    float used = ImGui::GetWindowHeight();
    // A child scrolled wholly out of the page draws nothing (its tables and
    // rows are skipped): it keeps the height it had, so the page does not
    // shrink under the scrollbar and jump back as the child comes in again.
    float h = used;
    fit_windows[f.id] = ImGui::GetCurrentWindow()->ID;
    if (!ImGui::GetCurrentWindow()->SkipItems) {
        h = std::max(8.0f, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + f.padding);
        fit_heights[f.id] = h;
    }
    ImGui::EndChild();
    // The parent goes on below the height the content needs, so a stack of
    // fitted children settles in the next frame instead of one level a frame.
    if (h != used) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (h - used));
}

void ui_measure_label(const char *text, float *width) {
    if (!text || !width) return;
    float w = ImGui::CalcTextSize(text, nullptr, true).x;
    if (w > *width) *width = w;
}

static const char *row_tooltip(const char *label) {
    static const struct {
        const char *label, *tip;
    } tips[] = {
        {"Volume", "Adjust output volume without changing game speed."},
        {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game "
                  "simulation speed."},
        {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
        {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
    };
    for (const auto &t : tips)
        if (std::strcmp(t.label, label) == 0) return t.tip;
    return nullptr;
}

void ui_row_label(const char *label, const ThemePalette *p, float control_width) {
    float x0 = ImGui::GetCursorPosX();
    float avail = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ui_col(p, 12), "%s", label);
    if (const char *tip = row_tooltip(label)) launcher_item_tooltip(tip);
    float lw = ImGui::GetItemRectSize().x;
    ImGui::SameLine(0, 0);
    float sp = ui_spacing(p);
    // Right-aligned, but never over the label.
    ImGui::SetCursorPosX(x0 + std::max(lw + sp, std::max(sp, avail - control_width)));
}

void ui_row_label_plain(const char *label, const ThemePalette *p, float offset) {
    float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ui_col(p, 12), "%s", label);
    if (const char *tip = row_tooltip(label)) launcher_item_tooltip(tip);
    if (offset > 0)
        ImGui::SameLine(x0 + offset);
    else
        ImGui::SameLine();
}

float ui_combo_width(const char *label, const ThemePalette *p, const char *widest, bool with_arrow) {
    const ImGuiStyle &st = ImGui::GetStyle();
    float w = 2 * st.FramePadding.x + ImGui::CalcTextSize(widest ? widest : "", nullptr, true).x;
    if (with_arrow) w += ImGui::GetFrameHeight();
    w = std::max(w, 150.0f);
    float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(label ? label : "", nullptr, true).x -
                 ui_spacing(p);
    if (w > room) w = std::max(room, 150.0f);
    return w;
}

int ui_choice_combo(const char *label, const ThemePalette *p, const char *id, const UiChoice *items, int count,
                    int current) {
    const char *preview = "";
    const char *widest = "";
    for (int i = 0; i < count; i++) {
        if (items[i].value == current) preview = items[i].label;
        if (ImGui::CalcTextSize(items[i].label).x > ImGui::CalcTextSize(widest).x) widest = items[i].label;
    }
    float w = ui_combo_width(label, p, widest, true);
    ui_row_label(label, p, w);
    ImGui::SetNextItemWidth(w);
    int chosen = current;
    bool open = ImGui::BeginCombo(id, preview);
    launcher_ui_note_item(id);
    if (open) {
        for (int i = 0; i < count; i++) {
            if (ui_selectable(items[i].label, items[i].value == current)) chosen = items[i].value;
            if (items[i].value == current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

void ui_delayed_tooltip(const char *text, bool wrap) {
    if (!text || !text[0]) return;
    ImGuiID id = ImGui::GetItemID();
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (tip_item == id) tip_item = 0;
        return;
    }
    double now = ImGui::GetTime();
    if (tip_item != id) {
        tip_item = id;
        tip_since = now;
    }
    if (now - tip_since < kHoverDelay) return;
    ImGui::BeginTooltip();
    if (wrap) ImGui::PushTextWrapPos(320);
    ImGui::TextUnformatted(text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

const char *ui_glyph_or(unsigned cp, const char *text, const char *plain) {
    ImFont *f = ImGui::GetFont();
    return f && f->FindGlyphNoFallback(ImWchar(cp)) ? text : plain;
}

void ui_image_fit(const LauncherTexture &t, float w, float h) {
    if (!t.id || t.width <= 0 || t.height <= 0) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    float s = std::min(w / float(t.width), h / float(t.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), ImVec2(t.width * s, t.height * s));
}
