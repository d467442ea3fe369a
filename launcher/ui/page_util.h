// Drawing helpers the settings, controller and memory-card pages share:
// palette colours, controls that the test script can press by name, the
// labelled row layout with its right-aligned control, and children that
// take the height their content had in the previous frame.
#pragma once
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_types.h"
#include "launcher/palette.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/screen.h"

inline ImVec4 ui_col(const ThemePalette *p, int i, float alpha = 1.0f) {
    const float *c = p->colors[i < 0 || i > 15 ? 11 : i];
    return ImVec4(c[0], c[1], c[2], c[3] * alpha);
}
inline ImU32 ui_col32(const ThemePalette *p, int i, float alpha = 1.0f) { return theme_color_u32(*p, i, alpha); }
// The text colour of a failure (the palette's amber is for warnings).
inline ImVec4 ui_failure_colour() { return ImVec4(0.945f, 0.322f, 0.322f, 1.0f); }
// A status line's colour: the palette's success green, or the failure red.
inline ImVec4 ui_status_colour(const ThemePalette *p, bool success) {
    return success ? ui_col(p, 13) : ui_failure_colour();
}

// The palette's spacing (metric 6, 16 px) and gap (metric 5, 8 px).
inline float ui_spacing(const ThemePalette *p) { return p->metrics[6]; }
inline float ui_gap(const ThemePalette *p) { return p->metrics[5]; }

// Controls recorded for the script's "press:" under `name` (the label when
// null).
inline bool ui_button(const char *label, const ImVec2 &size = ImVec2(0, 0), const char *name = nullptr) {
    bool r = ImGui::Button(label, size);
    launcher_ui_note_item(name ? name : label);
    return r;
}
inline bool ui_checkbox(const char *label, bool *v, const char *name = nullptr) {
    bool r = ImGui::Checkbox(label, v);
    launcher_ui_note_item(name ? name : label);
    return r;
}
inline bool ui_selectable(const char *label, bool selected, ImGuiSelectableFlags flags = 0, const char *name = nullptr) {
    bool r = ImGui::Selectable(label, selected, flags);
    launcher_ui_note_item(name ? name : label);
    return r;
}

// `text` when the font has code point `cp`, else the plain stand-in (the
// built-in font has Latin-1 only).
const char *ui_glyph_or(unsigned cp, const char *text, const char *plain);
// The texture scaled to fit w x h with its aspect kept; an empty space of
// that size when there is no picture.
void ui_image_fit(const LauncherTexture &t, float w, float h);

// Continues the line at `x` in window coordinates (SameLine's offset counts
// from a table column's start instead, so it cannot be used in tables).
inline void ui_same_line_at(float x) {
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(x);
}

// A child whose height is its content's height in the previous frame (the
// UI library of this build cannot size a child to its content).
bool ui_fit_child_begin(const char *id, float width, bool border, ImGuiWindowFlags flags = 0);
void ui_fit_child_end();

// The labelled row layout of the settings sections.
void ui_row_label(const char *label, const ThemePalette *p, float control_width);
void ui_row_label_plain(const char *label, const ThemePalette *p, float offset);
float ui_combo_width(const char *label, const ThemePalette *p, const char *widest, bool with_arrow);
void ui_measure_label(const char *text, float *width);
struct UiChoice {
    int32_t value;
    const char *label;
};
int ui_choice_combo(const char *label, const ThemePalette *p, const char *id, const UiChoice *items, int count,
                    int current);
// A tooltip after the UI library's hover delay (this build has no delay
// flag, so it counts the hovered time itself).
void ui_delayed_tooltip(const char *text, bool wrap = false);
