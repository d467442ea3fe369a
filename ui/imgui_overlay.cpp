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

// The pointer as the host's events left it, in the drawing's pixels; a
// button that went down since the last frame counts as held for that frame,
// so a click shorter than a frame still reaches the menu. Same mutex.
struct Pointer {
    // Both at -FLT_MAX is ImGui's own mark for "no mouse", so nothing is hovered until an event
    // brings a position.
    float x = -FLT_MAX, y = -FLT_MAX;
    // Index 0 is left, 1 right and 2 middle: the order of ImGui's MouseDown, and the one the
    // button mapping in ui_menu_pointer_event returns.
    bool down[3] = {};
    // Set by a press and not cleared by the button going up. When down and up both fall between
    // two frames, down is already false but pressed is still true, so ImGui sees one held frame
    // followed by a released one, and that pair is what completes a click.
    bool pressed[3] = {};
    // Steps gathered since the last drawn frame: wheel events add to these, and the frame that
    // takes them sets both back to 0.
    float wheel_x = 0, wheel_y = 0;
} pointer;

// What the pointer did to the menu in one frame, carried out once the frame
// is drawn so that the rows never change under the drawing.
enum ClickKind { kNoClick, kSectionClick, kRowClick, kMinusClick, kPlusClick, kBackClick, kResumeClick };
// index is a section number for kSectionClick and a row number on the shown page for the row,
// minus and plus kinds; it is not read for the back and resume kinds.
struct Click {
    ClickKind kind = kNoClick;
    uint64_t index = 0;
};
// The one click slot of a frame. It is emptied before the drawing starts and again when
// apply_click takes it, so a click cannot act twice.
Click click;

// The focus seen at the last frame: the rows pane scrolls to the selection
// only when the selection moved, so that the wheel can scroll freely.
struct FocusKey {
    // These starting values match no real focus, so the first frame after a reset counts as a move
    // and brings the selected row into view.
    uint64_t section = ~0ull, selection = ~0ull, depth = ~0ull;
    int32_t in_section = -1;
    bool operator==(const FocusKey &o) const {
        return section == o.section && selection == o.selection && depth == o.depth && in_section == o.in_section;
    }
} last_focus;
// Worked out once at the start of draw and read by keep_in_view for the rows of that same frame.
bool focus_moved = true;

// alpha_scale multiplies the palette's own alpha, so a colour that is already translucent fades
// further rather than taking the given value.
ImVec4 colour(const ThemePalette &p, int i, float alpha_scale = 1.0f) {
    return ImVec4(p.colors[i][0], p.colors[i][1], p.colors[i][2], p.colors[i][3] * alpha_scale);
}

// The packed form for draw lists. ImGui's dimming of disabled items does not reach colours passed
// this way, so callers pick the dimmer colour themselves.
ImU32 colour_u32(const ThemePalette &p, int i, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(colour(p, i, alpha_scale));
}

// Pushes seven style variables and eleven colours, which draw pops by those numbers after the
// window ends. A push added or removed here needs the same change there, or the style stack goes
// out of balance.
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

// The focused entry of either pane is drawn as a filled accent bar with a
// bright edge on its left; the current section, while the rows have the
// focus, keeps the plain header colour. Selectable's own highlight would be
// too faint against the pane to find the focus at a glance.
void mark_focus(const ThemePalette &p, bool focused) {
    if (!focused) return;
    // The rectangle is that of the item submitted last, so this must run straight after the
    // Selectable it marks.
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(lo, hi, colour_u32(p, 8, 0.85f), 6.0f);
    dl->AddRectFilled(lo, ImVec2(lo.x + 4, hi.y), colour_u32(p, 10), 2.0f);
}

// A selectable line that carries the focus mark, with its text (may be
// null) drawn over the mark, centred in the line's height. Answers whether
// it was clicked.
bool focus_line(const char *text, bool focused, bool current, ImGuiSelectableFlags flags, ImVec2 size,
                const ThemePalette &p, bool enabled = true) {
    // A focused line hides the Selectable's plain selected fill, since mark_focus paints its own
    // bar over the same rectangle.
    if (focused) ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0, 0, 0, 0));
    // The visible label is left out because the bar is painted after the Selectable and would
    // cover it. All lines share this id, so the caller must push a distinct one around each call.
    const bool clicked = ImGui::Selectable("##line", focused || current, flags, size);
    if (focused) ImGui::PopStyleColor();
    mark_focus(p, focused);
    if (text) {
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        // With a line from 100 to 144 and a 16 pixel font the text starts at 100 + (44 - 16) * 0.5
        // = 114.
        const float y = lo.y + (hi.y - lo.y - ImGui::GetFontSize()) * 0.5f;
        ImGui::GetWindowDrawList()->AddText(ImVec2(lo.x + 16, y),
                                            enabled ? colour_u32(p, 11) : colour_u32(p, 12, 0.65f), text);
    }
    return clicked;
}

// Looks at the item submitted last, so it has to follow the row's Selectable directly. A row that
// is already visible is left where it is; otherwise the pane scrolls to put it in the middle.
void keep_in_view(bool focused) {
    if (focused && focus_moved && !ImGui::IsItemVisible()) ImGui::SetScrollHereY(0.5f);
}

// Draws the rows of the current page and records clicks without acting on them, so the row count
// taken at the start stays right for the whole loop.
void draw_rows(OverlayMenu *m, const ThemePalette &p) {
    const uint64_t n = ui_overlay_row_count(m);
    const float font = ImGui::GetFontSize();
    for (uint64_t r = 0; r < n; r++) {
        ImGui::PushID(int(r));
        char name[kOverlayPathMax];
        // A null item stands for a sub-page row, whose name is then in the buffer; for an item row
        // the name stays empty.
        const OverlayMenuItem *item = ui_overlay_row_at(m, r, name, sizeof name);
        // While the section list has the focus no row is marked, although the two-pane layout
        // still shows the rows.
        const bool selected = m->in_section && m->selection == r;
        if (!item) {
            char label[kOverlayPathMax + 8];
            std::snprintf(label, sizeof label, "%s  >", name);
            if (focus_line(label, selected, false, 0, ImVec2(0, 44), p)) click = {kRowClick, r};
            keep_in_view(selected);
            ImGui::PopID();
            continue;
        }
        const bool enabled = ui_overlay_item_enabled(m, item) != 0;
        const bool has_help = item->help && item->help[0];
        const bool range = item->kind == OVERLAY_ITEM_RANGE;
        // The help wraps to the row's width: the row grows by its lines.
        const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x - 32.0f);
        const float help_h = has_help ? ImGui::CalcTextSize(item->help, nullptr, false, wrap).y : 0.0f;
        // The sum is top margin, label, gap, help and bottom margin. With a 16 pixel font one help
        // line gives 8 + 16 + 2 + 16 + 10 = 52, and two lines give 68.
        const float row_h = has_help ? std::max(52.0f, 8 + font + 2 + help_h + 10) : 44.0f;
        // Inside a disabled block the Selectable reports no clicks, so a disabled row cannot be
        // recorded in click.
        if (!enabled) ImGui::BeginDisabled(true);
        // A range row allows overlap because its "-" and "+" buttons are placed on top of it
        // later; without the flag the row would keep the mouse from them.
        if (focus_line(nullptr, selected, false, range ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                       ImVec2(0, row_h), p))
            click = {kRowClick, r};
        // The selected row is kept in view as the selection moves.
        keep_in_view(selected);
        // Read before the buttons are submitted, because they become the last item and would
        // change the answer.
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->AddText(ImVec2(lo.x + 16, lo.y + 8), enabled ? colour_u32(p, 11) : colour_u32(p, 12, 0.65f), item->label);
        char value[96];
        ui_menu_value_text(m, item, value, sizeof value);
        // The room the two buttons take at the right edge: 8 + 38 + 6 + 38 = 90. It stays reserved
        // on a disabled range row too, so the value does not shift when the row is enabled again.
        const float b = range ? 90.0f : 0.0f;
        const float vw = ImGui::CalcTextSize(value).x;
        dl->AddText(ImVec2(hi.x - 16 - vw - b, lo.y + 8),
                    selected && enabled ? colour_u32(p, 9) : colour_u32(p, 12), value);
        if (has_help)
            dl->AddText(ImGui::GetFont(), font, ImVec2(lo.x + 16, lo.y + 8 + font + 2),
                        selected ? colour_u32(p, 11, 0.85f) : colour_u32(p, 12), item->help, nullptr, wrap);
        if (range && enabled) {
            const float fh = ImGui::GetFrameHeight();
            const float y = lo.y + (hi.y - lo.y - fh) * 0.5f;
            // The cursor goes back up into the finished row, which is why it must be set below the
            // row again afterwards.
            ImGui::SetCursorScreenPos(ImVec2(hi.x - 8 - 38 - 6 - 38, y));
            if (ImGui::Button("-", ImVec2(38, fh))) click = {kMinusClick, r};
            ImGui::SameLine(0, 6);
            if (ImGui::Button("+", ImVec2(38, fh))) click = {kPlusClick, r};
            // The next row starts below this one, not below the buttons.
            ImGui::SetCursorScreenPos(ImVec2(lo.x, hi.y + ImGui::GetStyle().ItemSpacing.y));
            ImGui::Dummy(ImVec2(0, 0));
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_sections(OverlayMenu *m, const ThemePalette &p) {
    for (uint64_t s = 0; s < m->section_count; s++) {
        ImGui::PushID(int(s));
        // The current section stays highlighted while the rows have the focus, but it carries the
        // focus mark only while the list itself has it.
        const bool focused = !m->in_section && m->current_section == s;
        if (focus_line(m->sections[s], focused, m->current_section == s, 0, ImVec2(0, 44), p))
            click = {kSectionClick, s};
        ImGui::PopID();
    }
}

// Carries out the frame's click: a section takes the focus to its rows; a
// row takes the focus and acts as Enter does, except that a range row only
// takes the focus (its "-" and "+" change it); "< Back" leaves the sub-page;
// "Resume" closes the menu.
void apply_click(OverlayMenu *m) {
    // The slot is emptied before acting, so nothing the menu calls from here finds an old click in
    // it.
    const Click c = click;
    click = Click{};
    switch (c.kind) {
    case kSectionClick:
        ui_overlay_select_section(m, c.index);
        break;
    case kRowClick:
    case kMinusClick:
    case kPlusClick: {
        if (c.index >= ui_overlay_row_count(m)) break;
        // ui_overlay_adjust works on the selected row, so the focus and selection have to move to
        // the clicked row first.
        m->in_section = 1;
        m->selection = c.index;
        const OverlayMenuItem *item = ui_overlay_row_at(m, c.index, nullptr, 0);
        if (c.kind == kRowClick) {
            // Activation opens a sub-page, runs an action, flips a toggle or steps a choice
            // forward by one.
            if (!item || item->kind != OVERLAY_ITEM_RANGE) ui_overlay_adjust(m, 1, 1, 0);
        } else {
            ui_overlay_adjust(m, c.kind == kMinusClick ? -1 : 1, 0, 0);
        }
        break;
    }
    case kBackClick:
        ui_overlay_leave_subpage(m);
        break;
    case kResumeClick:
        ui_overlay_close(m);
        break;
    case kNoClick:
        break;
    }
}

// Lays out one frame from the menu's state. Apart from the notice countdown it leaves that state
// alone; clicks wait in the slot for apply_click.
void draw(OverlayMenu *m, double delta) {
    // Compared with the last frame before anything is drawn, because the rows need the answer
    // while they are being laid out.
    const FocusKey focus{m->current_section, m->selection, m->depth, m->in_section};
    focus_moved = !(focus == last_focus);
    last_focus = focus;
    ThemePalette p;
    ui_theme_palette(&p, m->desc.platform_key);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                  IM_COL32(0, 0, 0, int(std::lround(m->dim * 255.0f))));
    int ww = 0, wh = 0;
    bool two = false;
    ui_menu_window_size(int(display.x), int(display.y), &ww, &wh, &two);
    // Position and size are set in each frame, with the pivot at the window's middle, so the menu
    // stays centred when the output changes size.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(float(ww), float(wh)), ImGuiCond_Always);
    push_style(p, m->opacity);
    // ImGui's own keyboard and gamepad navigation is off because the menu core moves the focus;
    // with both active there would be two selections.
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
    // "Resume" gets its text plus 24 pixels on both sides, but no more than 40% of the width, and
    // the hints wrap in what is left.
    const float rw = std::min(0.4f * avail.x, 2 * 24 + ImGui::CalcTextSize("Resume").x);
    const float fw = std::max(1.0f, avail.x - rw - spacing);
    char hint[192];
    std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                  m->desc.accept_hint ? m->desc.accept_hint : "Select", m->desc.back_hint ? m->desc.back_hint : "Back");
    // Measured with the same wrap width the footer is drawn with below, so the height reserved
    // here fits the wrapped lines.
    float footer = ImGui::CalcTextSize(hint, nullptr, false, fw).y;
    if (m->notice_timer > 0)
        footer += ImGui::CalcTextSize(m->notice, nullptr, false, fw).y + ImGui::GetStyle().ItemSpacing.y;
    footer = std::max(ImGui::GetFrameHeight(), footer);
    // The panes get what remains above the footer, less an allowance for the separator and
    // spacing. The floor of 1 matters because ImGui reads a child height of 0 or less as "fill the
    // rest".
    const float bh = std::max(1.0f, avail.y - (footer + 24 + 2));

    char crumb[256];
    ui_overlay_breadcrumb(m, crumb, sizeof crumb);
    if (two) {
        ImGui::BeginChild("##sections", ImVec2(190, bh), true);
        draw_sections(m, p);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, bh), true);
        if (m->path[0]) {
            if (ImGui::SmallButton("< Back")) click = {kBackClick, 0};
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
                if (ImGui::SmallButton("< Back")) click = {kBackClick, 0};
                ImGui::SameLine();
            }
            ImGui::TextUnformatted(crumb);
            ImGui::Separator();
            draw_rows(m, p);
        } else {
            draw_sections(m, p);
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
    // Ticked after the footer is drawn: running out can replace or end the notice, and the
    // footer's height was measured for the old one.
    ui_menu_notice_tick(m, delta);
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(rw, 0))) click = {kResumeClick, 0};
    ImGui::End();
    // These counts must equal the pushes in push_style.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

}  // namespace

// An output of 1280 x 720 gives 780 x 672 with two panes; 640 x 480 gives 592 x 432 with one. The
// second pane appears from an output width of 688.
void ui_menu_window_size(int width, int height, int *ww, int *wh, bool *two) {
    const int w = std::min(width - 48, 780), h = std::min(height - 48, 680);
    if (ww) *ww = w;
    if (wh) *wh = h;
    if (two) *two = w >= 640;
}

void ui_menu_notice_tick(OverlayMenu *m, double delta) {
    if (!m || m->notice_timer == 0) return;
    // Notices are timed in sixtieths of a second whatever the drawing rate. At 144 drawn frames a
    // second each adds about 0.42, so the third reaches 1.25: the timer drops by 1 and 0.25 is
    // carried over.
    const double frames = delta * 60.0 + double(m->notice_fraction);
    if (frames >= double(m->notice_timer)) {
        m->notice_timer = 0;
        m->notice_fraction = 0;
        // Called with the timer already at 0, since this may start a new notice that sets the
        // timer again.
        ui_overlay_notice_ran_out(m);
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
        // Keeps ImGui from reading or writing a layout file for this context.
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
    io.MousePos = ImVec2(pointer.x, pointer.y);
    for (int b = 0; b < 3; b++) {
        // The latch is used up here, so a press counts as held for this one frame unless the
        // button is still down.
        io.MouseDown[b] = pointer.down[b] || pointer.pressed[b];
        pointer.pressed[b] = false;
    }
    io.MouseWheel = pointer.wheel_y;
    io.MouseWheelH = pointer.wheel_x;
    pointer.wheel_x = pointer.wheel_y = 0;
    const uint64_t now = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    double delta = 1.0 / 60.0;
    // The first frame, or a counter that did not advance, falls back to 1/60 second, because ImGui
    // needs a time step above 0.
    if (last_frame != 0 && now > last_frame && freq != 0) delta = double(now - last_frame) / double(freq);
    last_frame = now;
    io.DeltaTime = float(delta > 0 ? delta : 1.0 / 60.0);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    click = Click{};
    draw(m, delta);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
    // Runs after the caller's ImGui context is back, because closing the menu or changing a row
    // calls out to the descriptor's callbacks.
    apply_click(m);
}

void ui_menu_pointer_event(const SDL_Event *e, float scale_x, float scale_y) {
    if (!e) return;
    // Written as a negated comparison so that NaN, like 0 and negative factors, becomes 1.
    if (!(scale_x > 0)) scale_x = 1;
    if (!(scale_y > 0)) scale_y = 1;
    auto button = [](uint8_t b) { return b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1; };
    switch (e->type) {
    case SDL_MOUSEMOTION:
        pointer.x = float(e->motion.x) * scale_x;
        pointer.y = float(e->motion.y) * scale_y;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        pointer.x = float(e->button.x) * scale_x;
        // A button event also moves the pointer, so a click lands where it was made even when no
        // motion event came before it.
        pointer.y = float(e->button.y) * scale_y;
        const int b = button(e->button.button);
        // Other buttons have no slot; they move the pointer but press nothing.
        if (b < 0) break;
        const bool down = e->type == SDL_MOUSEBUTTONDOWN;
        pointer.down[b] = down;
        if (down) pointer.pressed[b] = true;
        break;
    }
    case SDL_MOUSEWHEEL: {
        float dx = 0, dy = 0;
        ui_wheel_steps(&e->wheel, &dx, &dy);
        pointer.wheel_x += dx;
        pointer.wheel_y += dy;
        // The wheel scrolls what lies under the pointer; the event says where
        // that is, in the window's units like the motion's.
        if (e->wheel.mouseX != 0 || e->wheel.mouseY != 0) {
            pointer.x = float(e->wheel.mouseX) * scale_x;
            pointer.y = float(e->wheel.mouseY) * scale_y;
        }
        break;
    }
    default:
        break;
    }
}

void ui_wheel_steps(const SDL_MouseWheelEvent *w, float *dx, float *dy) {
    float x = 0, y = 0;
    if (w) {
        // A precise amount of 0 falls back to the whole steps. With y = 1 and a flipped direction
        // the result is -1.
        x = w->preciseX != 0.0f ? w->preciseX : float(w->x);
        y = w->preciseY != 0.0f ? w->preciseY : float(w->y);
        if (w->direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
    }
    // Wheel right is a scroll to the right; ImGui's horizontal wheel counts
    // the other way.
    if (dx) *dx = -x;
    if (dy) *dy = y;
}

void ui_pointer_scale(int window_w, int window_h, int pixel_w, int pixel_h, float *sx, float *sy) {
    // A window 1280 wide with 2560 pixels gives 2, so a pointer at 100 is drawn at 200.
    if (sx) *sx = window_w > 0 && pixel_w > 0 ? float(pixel_w) / float(window_w) : 1.0f;
    if (sy) *sy = window_h > 0 && pixel_h > 0 ? float(pixel_h) / float(window_h) : 1.0f;
}

void ui_menu_pointer_state(float *x, float *y, float *wheel_x, float *wheel_y, bool *left_held) {
    if (x) *x = pointer.x;
    if (y) *y = pointer.y;
    if (wheel_x) *wheel_x = pointer.wheel_x;
    if (wheel_y) *wheel_y = pointer.wheel_y;
    if (left_held) *left_held = pointer.down[0] || pointer.pressed[0];
}

// The position is kept, so the menu can hover what lies under the pointer before it moves.
void ui_menu_pointer_release() {
    for (int b = 0; b < 3; b++) pointer.down[b] = pointer.pressed[b] = false;
    pointer.wheel_x = pointer.wheel_y = 0;
    click = Click{};
}

void ui_menu_pointer_reset() {
    pointer = Pointer{};
    click = Click{};
    // Forgetting the focus makes the next frame count as a move, so the selection is scrolled into
    // view.
    last_focus = FocusKey{};
}

// The GL context the backend was set up in must be current, as the shutdown deletes GL objects.
void ui_menu_release_gl() {
    if (!context) return;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    // The backend keeps its data in the current ImGui context, so ours must be current before the
    // shutdown, and the shutdown must come before the context is destroyed.
    ImGui::SetCurrentContext(context);
    if (backend_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context);
    // If the overlay's own context was the current one, restoring it would leave a dangling
    // pointer, so none is made current.
    ImGui::SetCurrentContext(previous == context ? nullptr : previous);
    context = nullptr;
    backend_ready = false;
    last_frame = 0;
    ui_menu_pointer_reset();
}
