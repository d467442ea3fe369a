// Stand-ins for the calls of newer Dear ImGui versions that 1.86 lacks:
// child-window flags, tooltips on the last item (shown without a hover
// delay: 1.86 has no delay flags), and
// the navigation cursor colour. Every launcher page includes this instead
// of reaching for those calls itself.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

// Child flags of newer versions, mapped onto 1.86's border argument and
// window flags.
enum LauncherChildFlags : int {
    LAUNCHER_CHILD_NONE = 0,
    LAUNCHER_CHILD_BORDER = 1 << 0,
    LAUNCHER_CHILD_AUTO_RESIZE_Y = 1 << 1,  // as high as its content (1.86: the size given, or the rest)
};

inline bool launcher_begin_child(const char *id, const ImVec2 &size, int child_flags, ImGuiWindowFlags flags = 0) {
    ImVec2 s = size;
    if (child_flags & LAUNCHER_CHILD_AUTO_RESIZE_Y) flags |= ImGuiWindowFlags_AlwaysAutoResize;
    return ImGui::BeginChild(id, s, (child_flags & LAUNCHER_CHILD_BORDER) != 0, flags);
}

// The tooltip of the last item (newer versions' SetItemTooltip).
inline void launcher_item_tooltip(const char *text) {
    if (text && text[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The navigation cursor's colour slot (newer versions' ImGuiCol_NavCursor).
constexpr ImGuiCol LAUNCHER_COL_NAV_CURSOR = ImGuiCol_NavHighlight;

// The item the keyboard navigation is on (newer versions' GetFocusID).
inline ImGuiID launcher_nav_id() { return GImGui ? GImGui->NavId : 0; }

// Makes the last item the window's default focus: keyboard navigation sits
// on it until the player moves it elsewhere (newer versions keep a default
// item without help). True while the navigation is on it.
inline bool launcher_default_focus_here() {
    ImGuiContext &g = *GImGui;
    ImGuiID id = g.LastItemData.ID;
    ImGuiWindow *w = ImGui::GetCurrentWindow();
    // Never while a popup is up or another window has the navigation: that
    // would take the focus away from it.
    bool free = !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                (g.NavWindow == nullptr || g.NavWindow->RootWindow == w->RootWindow);
    if (free && (g.NavDisableHighlight || g.NavId == 0)) ImGui::SetFocusID(id, w);
    return g.NavId == id;
}

// A click outside the text field that has the keyboard lets the field go at
// once, so the button under the pointer takes that same click (1.86 spends
// the first click on leaving the field).
inline void launcher_release_field_on_outside_click() {
    ImGuiContext &g = *GImGui;
    if (ImGui::IsMouseClicked(0) && g.ActiveId != 0 && g.ActiveId == g.LastItemData.ID && !ImGui::IsItemHovered())
        ImGui::ClearActiveID();
}

inline bool launcher_key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
