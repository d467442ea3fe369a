// The launcher's main screen: the header with the view buttons, the body
// of the current view through the page table, the footer with PLAY, the
// dialogs, and where the controls of the last frame were drawn (for the
// test script's "press:"). The game page, its covers and the built-in
// browser's modal have files of their own (screen_game.cpp,
// screen_covers.cpp, screen_browser.cpp).
#include "launcher/ui/screen.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/content.h"
#include "launcher/covers.h"
#include "launcher/emoji.h"
#include "launcher/jobs.h"
#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "launcher/text_file.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/page_netplay.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "base/env_switch.h"

namespace {

// The palette the drawing helpers use (published by the main screen).
const ThemePalette *g_palette = nullptr;

// Labels and places of the controls drawn this frame and the last.
struct ItemPlace {
    // The name as launcher_ui_note_item shortens it, without ids; lookups compare against this
    // form exactly.
    std::string label;
    // Screen coordinates, like the rectangle below, so a caller can aim the pointer without
    // knowing the window.
    ImVec2 centre;
    ImVec2 min, max;       // the control's rectangle
    float content_right;   // right edge of the content region of its window or panel
};
// launcher_ui_note_item fills places_now while a frame is drawn, and launcher_main_screen turns it
// into places_last when the next one starts. Lookups read only places_last, so they see a finished
// frame and never a half-drawn one.
std::vector<ItemPlace> places_now, places_last;

const char *ellipsis_text() { return ui_glyph_or(0x2026, "\xE2\x80\xA6", "..."); }

// ---- header, footer and the other views ----

void background(const ThemePalette *p, ImVec2 pos, ImVec2 size) {
    // The background list lies behind every ImGui window, which is why the page windows are opened
    // with a transparent background.
    ImDrawList *dl = ImGui::GetBackgroundDrawList();
    // Two vertical gradients meet at 42% of the height: colour 0 at the top and bottom edges,
    // colour 1 at the join. A faint tint of colour 7 then fades out over the top 90 pixels.
    float mid = pos.y + size.y * 0.42f;
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), ui_col32(p, 0), ui_col32(p, 0), ui_col32(p, 1), ui_col32(p, 1));
    dl->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), ui_col32(p, 1), ui_col32(p, 1),
                                ui_col32(p, 0), ui_col32(p, 0));
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), ui_col32(p, 7, 0.1f), ui_col32(p, 7, 0.1f),
                                ui_col32(p, 7, 0), ui_col32(p, 7, 0));
}

// Imitates a glow by stacking enlarged rectangles, the largest first. Each layer reaches 2 * n
// pixels past the edges, and because the smaller ones are also more opaque and lie on top, the
// light gathers near the rectangle.
void glow_rect(ImDrawList *dl, ImVec2 a, ImVec2 b, float rounding, ImU32 colour, float alpha, int layers) {
    float base = float((colour >> 24) & 0xFF) / 255.0f;
    for (int n = layers; n >= 1; n--) {
        // With 3 layers, alpha 0.5 and an opaque colour, the alpha bytes come out as 4, 8 and 12
        // for growths of 6, 4 and 2 pixels.
        float al = base * alpha * 0.1f * float(layers - n + 1) / float(layers);
        ImU32 c = (colour & 0x00FFFFFF) | (ImU32(al * 255.0f) << 24);
        dl->AddRectFilled(ImVec2(a.x - 2 * n, a.y - 2 * n), ImVec2(b.x + 2 * n, b.y + 2 * n), c, rounding + 2 * n);
    }
}

void header(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width) {
    ImGui::BeginGroup();
    // A zero id means no brand image was loaded; the title then starts at the left edge.
    if (img->brand.id) {
        ui_image_fit(img->brand, 44, 33);
        ImGui::SameLine(0, 12);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    char title[256];
    launcher_emoji_text(m->game_title, title, sizeof(title));
    ImGui::TextUnformatted(title);
    // The scale belongs to the window, so it is put back before the platform name, which would
    // otherwise be drawn enlarged as well.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::TextColored(ui_col(p, 12), "%s", m->platform ? m->platform->display_name : "");
    ImGui::EndGroup();
    ImGui::EndGroup();
    // The top of the outer group, turned from screen to window coordinates because SetCursorPos
    // expects the latter. The buttons hang from it whatever height the title takes.
    float top = ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y;
    // The buttons below are placed by hand and move the cursor. This saved position is restored
    // after them so that the accent bar starts under the title.
    ImVec2 after = ImGui::GetCursorPos();
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        bool mods = m->host.mod_service != nullptr;
        bool assist = m->host.offers_assist_tools != 0;
        bool credits = m->host.credits_text && m->host.credits_text[0];
        int n = int(mods) + int(assist) + int(credits);
        // Settings is always there, hence n + 1 buttons of 110 with n gaps of 6, aligned to the
        // right. With all three extras in a window 1280 wide and a padding of 8, x is 1280 - 440 -
        // 18 - 8 = 814, and the last button ends at 1272.
        float x = width - (n + 1) * 110 - n * 6 - ImGui::GetStyle().WindowPadding.x;
        ImGui::SetCursorPos(ImVec2(x, top + 6));
        if (ui_button("Settings", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_SETTINGS);
        if (mods) {
            ImGui::SameLine(0, 6);
            bool ok = launcher_mods_editable(m);
            ImGui::BeginDisabled(!ok);
            if (ui_button("Mods", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_MODS);
            ImGui::EndDisabled();
            // The item is still the disabled button, so the tooltip can tell the player why it
            // does not react.
            if (!ok) launcher_item_tooltip("Please select a valid game disc first.");
        }
        if (assist) {
            ImGui::SameLine(0, 6);
            if (ui_button("Assist Tools", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_ASSIST);
        }
        if (credits) {
            ImGui::SameLine(0, 6);
            if (ui_button("Credits", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_CREDITS);
        }
    } else if (m->view != LAUNCHER_VIEW_LOBBY) {
        // The lobby is the one view that gets neither this button nor the dashboard's row.
        ImGui::SetCursorPos(ImVec2(width - 110 - ImGui::GetStyle().WindowPadding.x, top + 6));
        if (ui_button("< Back", ImVec2(110, 34)))
            launcher_set_view(m, (m->view == 3 || m->view == 9) ? LAUNCHER_VIEW_NETPLAY_MODE : LAUNCHER_VIEW_DASHBOARD);
        ui_netplay_header_button(m, p, width - 110 - ImGui::GetStyle().WindowPadding.x - 10, top + 6);
    }
    ImGui::SetCursorPos(after);
    // The accent bar under the header.
    ImVec2 a = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    glow_rect(dl, a, ImVec2(a.x + w * 0.5f, a.y + 2), 0, ui_col32(p, 10), 0.5f, 3);
    dl->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 2), ui_col32(p, 10, 0.9f), ui_col32(p, 10, 0.15f), ui_col32(p, 10, 0.15f),
                                ui_col32(p, 10, 0.9f));
    // Draw list calls do not move the cursor, so the bar's space has to be reserved here or the
    // body would be laid out over it.
    ImGui::Dummy(ImVec2(w, 2));
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
}

void dashboard(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width) {
    const LauncherSection *game = launcher_find_section(m, "game");
    const LauncherSection *ctrl = launcher_find_section(m, "controller");
    const LauncherSection *save = launcher_find_section(m, "save");
    // Too narrow for the 400 pixel column beside another one: the sections are stacked in a single
    // column, and the surrounding body child scrolls them.
    if (width < 820) {
        for (const LauncherSection *s : {game, ctrl, save})
            if (s) s->draw(m, p, img, false);
        return;
    }
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (game) {
        launcher_begin_child("dash_l", ImVec2(400, 0), LAUNCHER_CHILD_NONE);
        game->draw(m, p, img, true);
        ImGui::EndChild();
    }
    if (!ctrl) return;
    ImGui::SameLine(0, spacing);
    // From three players on, the controller cards get a scrolling child of their own, so that the
    // save section stays in sight below them instead of being pushed down.
    bool many = launcher_model_player_count(m) >= 3;
    launcher_begin_child("dash_r", ImVec2(0, 0), LAUNCHER_CHILD_NONE, many ? ImGuiWindowFlags_NoScrollbar : 0);
    if (many) {
        // Keeps 300 pixels for the save section but never gives the cards less than 100. With 700
        // available and a spacing of 4 the cards get 396; with 350 available they get 100.
        float h = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - ImGui::GetStyle().ItemSpacing.y);
        launcher_begin_child("dash_ctrl", ImVec2(0, h), LAUNCHER_CHILD_NONE);
        ctrl->draw(m, p, img, false);
        ImGui::EndChild();
    } else {
        ctrl->draw(m, p, img, false);
    }
    if (save) save->draw(m, p, img, many);
    ImGui::EndChild();
}

void credits_view(LauncherModel *m, const ThemePalette *p) {
    launcher_begin_child("credits_page", ImVec2(0, 0), LAUNCHER_CHILD_BORDER);
    launcher_section_header("CREDITS", p);
    ImGui::PushTextWrapPos(0);
    // Host text is passed as an argument to "%s", since a percent sign in it would otherwise be
    // read as a format. The header offers this view only when there is text; the fallback covers
    // reaching it any other way.
    ImGui::TextColored(ui_col(p, 11), "%s", m->host.credits_text && m->host.credits_text[0]
                                              ? m->host.credits_text
                                              : "Credits have not been supplied for this title.");
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

}  // namespace

// Draws nothing for a host that offers no assist tools, so launcher_main_screen can call it
// without a test of its own.
void ui_assist_view(LauncherModel *m, const ThemePalette *p) {
    if (!m || !m->host.offers_assist_tools) return;
    launcher_begin_child("assist_page", ImVec2(0, 0), LAUNCHER_CHILD_BORDER);
    launcher_section_header("ASSIST TOOLS", p);
    if (m->host.assist_text && m->host.assist_text[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(ui_col(p, 11), "%s", m->host.assist_text);
        ImGui::PopTextWrapPos();
    }
    // The checkbox edits this copy, and the setting itself is changed only by
    // launcher_toggle_assist_tools. That call is given no value, so it is made only when the copy
    // really differs from the setting.
    bool on = m->settings.assist_tools_enabled != 0;
    if (ui_checkbox("Enable Assist Tools / Cheats", &on) && on != (m->settings.assist_tools_enabled != 0))
        launcher_toggle_assist_tools(m);
    ui_fast_forward_rows(m);
    ImGui::EndChild();
}

namespace {

// F is the height set aside for the footer. The controls share a row 46 high, centred under the
// thin line at the top: for F = 92 the row begins 1.5 + 22.25 = 23.75 below the cursor.
void footer(LauncherModel *m, const ThemePalette *p, float F) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 a = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    dl->AddRectFilledMultiColor(a, ImVec2(a.x + width, a.y + 1.5f), ui_col32(p, 6), ui_col32(p, 6, 0.2f), ui_col32(p, 6, 0.2f),
                                ui_col32(p, 6));
    float top = ImGui::GetCursorPosY() + 1.5f + (F - 1.5f - 46) * 0.5f;
    float left = ImGui::GetCursorPosX();
    // A true result means the netplay page has taken the footer over, and neither PLAY nor its
    // Enter key is handled in this frame.
    if (ui_netplay_footer(m, p, left, top, width, 46)) return;
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        ImGui::SetCursorPos(ImVec2(left, top + (46 - ImGui::GetFrameHeight()) * 0.5f));
        // Another copy: the box is drawn from the setting again in the next frame, so it shows
        // what launcher_skip_checkbox and the confirmation dialog made of the click.
        bool ticked = m->settings.skip_launcher != 0;
        if (ui_checkbox("Skip launcher on boot", &ticked)) launcher_skip_checkbox(m);
    }
    // Only a host that gave default settings can have them put back.
    if (m->view == LAUNCHER_VIEW_SETTINGS && m->has_host_settings_snapshot) {
        ImGui::SetCursorPos(ImVec2(left, top + 6));
        // The button only raises a flag; dialogs() asks for confirmation later in the same frame.
        // The offset of 6 centres a button 34 high in the row of 46.
        if (ui_button("Restore Defaults##footer_restore", ImVec2(150, 34), "footer:Restore Defaults"))
            m->restore_confirm_open = true;
    }
    // PLAY is 210 wide and ends at the right edge. The other controls are placed leftwards from
    // here: QUIT GAME starts 182 before it, which is its width of 170 and a gap of 12.
    float play_x = left + width - 210;
    // While the game runs behind the launcher it can be ended from here.
    if (m->host.game_running) {
        ImGui::SetCursorPos(ImVec2(play_x - 182, top));
        // Only a code is left in the model; the rest of the footer is still drawn in this frame.
        if (ui_button("QUIT GAME##quit_game", ImVec2(170, 46))) m->result_code = 2;
    }
    // The one key a player must know before the game hides the launcher:
    // how to get the menu back (the keys the Controller page binds).
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        char hint[160];
        launcher_menu_key_hint(m, hint, sizeof hint);
        // The hint's length depends on the bound keys, so it is measured and set to end 16 pixels
        // before PLAY. QUIT GAME and the hint both take the space to the left of PLAY.
        const float w = ImGui::CalcTextSize(hint).x;
        ImGui::SetCursorPos(ImVec2(play_x - 16 - w, top + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        ImGui::TextColored(ui_col(p, 11), "%s", hint);
    }
    // True also when the BIOS merely has to be prepared, because the button must stay clickable to
    // open the dialog that offers it.
    bool can = launcher_can_play(m) || launcher_needs_bios_prepare(m);
    ImGui::SetCursorPos(ImVec2(play_x, top));
    ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 8));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(p, 7));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(p, 10));
    ImGui::BeginDisabled(!can);
    bool pressed = ui_button(m->host.game_running ? "RESUME##play" : "PLAY##play", ImVec2(210, 46));
    bool focused = launcher_default_focus_here();
    ImGui::EndDisabled();
    // Matches the three pushes above; a different count would leak PLAY's colours into later
    // controls or upset ImGui's style stack.
    ImGui::PopStyleColor(3);
    if (!can) {
        char tip[256];
        launcher_play_block_text(m, tip, sizeof(tip));
        launcher_item_tooltip(tip);
    }
    // PLAY is the default: Enter plays unless a field or popup has the keyboard.
    ImGuiIO &io = ImGui::GetIO();
    bool free_keyboard = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                         !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    bool enter = free_keyboard && (launcher_key_pressed(ImGuiKey_Enter) || launcher_key_pressed(ImGuiKey_KeyPadEnter));
    // Enter does not pass through the button and so is not stopped by BeginDisabled; taking the
    // value of can applies the same bar to it.
    if (enter && focused) pressed = can;
    // A BIOS that still has to be prepared stops PLAY with its dialog.
    if (pressed && can && !launcher_can_play(m) && launcher_needs_bios_prepare(m)) launcher_bios_prepare_dialog_open(m);
    else if (pressed && can) launcher_play_commit(m);
}

// The two BIOS dialogs: "Switch BIOS?" before a retail BIOS that must be
// prepared replaces the one in use, and the one that stops PLAY until the
// BIOS is prepared.
void bios_dialogs(LauncherModel *m, const ThemePalette *p, ImVec2 centre) {
    // The switch question comes first, and the return below holds the prepare dialog back until it
    // is settled. The model's flags decide what is shown: while one stays set, a popup that was
    // closed is opened again in the next frame, so each button must also settle the state.
    if (m->bios_switch_pending) {
        // OpenPopup, IsPopupOpen and BeginPopupModal have to use the same name at the same ID
        // stack level, or the modal is opened but never drawn.
        if (!ImGui::IsPopupOpen("Switch BIOS?")) ImGui::OpenPopup("Switch BIOS?");
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(560, 0));
        if (ImGui::BeginPopupModal("Switch BIOS?", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(ui_col(p, 12), "%s", m->bios_pending_path);
            ImGui::TextUnformatted(m->bios_status);
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::TextColored(ui_col(p, 12), "%s",
                               launcher_bios_prepare_offered(m)
                                   ? "Switching prepares it now; PLAY waits until it is ready. Cancel keeps the BIOS "
                                     "you have."
                                   : "This build cannot prepare it here, so switching keeps the BIOS you have.");
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0, 6));
            if (ui_button("Cancel##bios_switch", ImVec2(120, 0), "Cancel switch")) {
                launcher_cancel_bios_switch(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            // launcher_main_screen does not get this far while a job is running at the start of
            // the frame, so this covers one begun later in the same frame. Cancel stays outside
            // the disabled part.
            ImGui::BeginDisabled(m->job_running);
            if (ui_button("Switch BIOS##bios_switch", ImVec2(160, 0), "Switch BIOS")) {
                launcher_confirm_bios_switch(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndDisabled();
            // EndPopup belongs inside the condition: ImGui wants it only after a true
            // BeginPopupModal, unlike End and EndChild, which are called in any case.
            ImGui::EndPopup();
        }
        return;
    }
    if (m->bios_prepare_dialog_open) {
        const char *title = launcher_bios_prepare_title(m);
        // ImGui hashes the whole string, title included, so a changed title makes a different
        // popup. The string is therefore built once per frame and used for all three calls.
        std::string id = std::string(title) + "##bios_prepare";
        if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(560, 0));
        if (ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(m->bios_status);
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::TextColored(ui_col(p, 12), "%s", launcher_bios_prepare_note(m));
            // A null text means there is nothing to explain, and the line is left out.
            if (const char *why = launcher_build_gate_text(m)) ImGui::TextColored(ui_col(p, 14), "%s", why);
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0, 6));
            if (ui_button("Cancel##bios_prepare", ImVec2(110, 0), "Cancel prepare")) {
                launcher_bios_prepare_dialog_close(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ui_button("Use OpenBIOS##bios_prepare", ImVec2(150, 0), "Use OpenBIOS")) {
                launcher_use_openbios(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            // Only the prepare button depends on the build's abilities; Cancel and OpenBIOS remain
            // as ways out when preparing is not possible.
            ImGui::BeginDisabled(m->job_running || !launcher_bios_prepare_offered(m));
            std::string prep = std::string(launcher_bios_prepare_button(m)) + "##bios_prepare";
            if (ui_button(prep.c_str(), ImVec2(160, 0), "Prepare BIOS")) {
                launcher_bios_prepare_dialog_accept(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndDisabled();
            ImGui::EndPopup();
        }
    }
}

void dialogs(LauncherModel *m, const ThemePalette *p) {
    ImGuiIO &io = ImGui::GetIO();
    ImVec2 centre(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
    bios_dialogs(m, p, centre);
    ui_builtin_browser_modal(p);
    if (m->skip_confirm_open) {
        if (!ImGui::IsPopupOpen("Skip the launcher on boot?")) ImGui::OpenPopup("Skip the launcher on boot?");
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in. Run with "
                                   "\"--launcher\" to bring it back.");
            if (ui_button("Cancel", ImVec2(120, 0))) {
                launcher_skip_cancel(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ui_button("Skip on Boot", ImVec2(140, 0))) {
                launcher_skip_confirm(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    // The footer raises the flag under the same snapshot condition; testing it again keeps the
    // dialog away if the flag is set without any defaults to return to.
    if (m->restore_confirm_open && m->has_host_settings_snapshot) {
        if (!ImGui::IsPopupOpen("Restore default settings?")) ImGui::OpenPopup("Restore default settings?");
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Restore default settings?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                                   "SRAM, and save states are not changed.");
            if (ui_button("Cancel##restore_cancel", ImVec2(120, 0), "restore:Cancel")) {
                m->restore_confirm_open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ui_button("Restore Defaults##restore_confirm", ImVec2(150, 0), "restore:Restore Defaults")) {
                launcher_restore_settings(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
}

// The list ends with a null pointer, and a null list counts as empty.
bool platform_lists(const char *const *list, const char *name) {
    for (int i = 0; list && list[i]; i++)
        if (std::strcmp(list[i], name) == 0) return true;
    return false;
}

}  // namespace

// Must be called straight after the control is drawn, since it reads the rectangle of ImGui's last
// item. Names need not be unique; lookups return the first one drawn.
void launcher_ui_note_item(const char *label) {
    // The text before "##" names the control; a control without a visible
    // label ("##renderer") is named by its id after the "##".
    std::string l = label ? label : "";
    // "PLAY##play" is kept as "PLAY", and "##renderer" as "renderer".
    size_t cut = l.find("##");
    if (cut == 0) l = l.substr(2);
    else if (cut != std::string::npos) l.resize(cut);
    // Only matters when the label began with "##": "##list###2" has become "list###2" by now and
    // is cut to "list". In the other case the first cut has already removed everything from the
    // "##" on.
    size_t ids = l.find("###");
    if (ids != std::string::npos) l.resize(ids);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The content region is relative to the window, so the window's position is added: a window at
    // 100 with a region ending at 400 gives 500.
    places_now.push_back({l, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), a, b,
                          ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x});
}

// The first number tells launcher_find_section which of the platform's lists must name the
// section. A null before the draw function means that it has no visibility condition of its own.
const LauncherSection g_launcher_pages[] = {
    {"game", 0, 0, nullptr, ui_game_page},
    {"controller", 0, 1, nullptr, ui_controller_cards},
    {"save", 0, 2, launcher_save_visible, launcher_page_save},
    {"video", 1, 0, nullptr, ui_video_page},
    {"audio", 1, 1, nullptr, ui_audio_page},
    {"input", 1, 1, ui_input_visible, ui_input_page},
    {"system", 1, 1, ui_system_visible, ui_system_page},
    {"hotkeys", 1, 2, nullptr, ui_hotkeys_page},
    {"controller_config", 2, 2, nullptr, ui_controller_page},
};
const int g_launcher_page_count = int(sizeof(g_launcher_pages) / sizeof(g_launcher_pages[0]));

// Finds a section only if the current platform wants it: its name must stand in the platform's
// list for that view, and its visibility test, if it has one, must pass. Null covers an unknown
// name, a missing platform and a hidden section alike, so callers test the result before drawing.
const LauncherSection *launcher_find_section(const LauncherModel *m, const char *name) {
    if (!m || !m->platform || !name) return nullptr;
    for (int i = 0; i < g_launcher_page_count; i++) {
        const LauncherSection &s = g_launcher_pages[i];
        if (std::strcmp(s.name, name) != 0) continue;
        const char *const *list = s.view == 0   ? m->platform->dashboard_pages
                                  : s.view == 1 ? m->platform->settings_sections
                                                : m->platform->controller_pages;
        // Names in the table are unique, so a refusal here is final and no later entry is tried.
        if (!platform_lists(list, name)) return nullptr;
        if (s.visible && !s.visible(m)) return nullptr;
        return &s;
    }
    return nullptr;
}

void launcher_section_header(const char *title, const ThemePalette *p) {
    // Callers may pass no palette; the one launcher_main_screen published for the frame is used
    // then, and plain white if there is none either.
    const ThemePalette *pal = p ? p : g_palette;
    ImVec2 o = ImGui::GetCursorScreenPos();
    float h = ImGui::GetTextLineHeight();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Draw list colours do not pick up the style's alpha by themselves, so it is passed in to make
    // the heading fade with its surroundings.
    ImU32 c = pal ? ui_col32(pal, 10, ImGui::GetStyle().Alpha) : IM_COL32_WHITE;
    dl->AddRectFilled(ImVec2(o.x, o.y + 0.12f * h), ImVec2(o.x + 3, o.y + 0.9f * h), c, 1.5f);
    float x = o.x + 10;
    // Characters are drawn one at a time because ImGui has no letter spacing; 2.2 pixels are added
    // after each. The loop steps by bytes, so titles are expected to be plain ASCII.
    for (const char *t = title ? title : ""; *t; t++) {
        char ch[2] = {*t, 0};
        dl->AddText(ImVec2(x, o.y), c, ch);
        x += ImGui::CalcTextSize(ch).x + 2.2f;
    }
    // Reserves the width actually drawn, so the content that follows starts below the heading.
    ImGui::Dummy(ImVec2(x - o.x, h));
}

// Shortens from the front, so that the end of a path, its file name, stays readable. The result is
// written to out, which is also returned, even when it is null or has no room.
const char *launcher_ellipsize(const char *text, float width, char *out, size_t out_size) {
    if (!out || !out_size) return out;
    if (!text) text = "";
    if (ImGui::CalcTextSize(text).x <= width) {
        launcher_copy_text(out, out_size, text);
        return out;
    }
    size_t n = std::strlen(text);
    char buf[320];
    // Drops one more leading byte each time and stops at the first tail that fits, which is the
    // longest. Where "games/disc.cue" is too wide, "ames/disc.cue" behind an ellipsis is tried
    // next, and so on. A text of one byte skips the loop and leaves the ellipsis alone.
    for (size_t i = 1; i + 1 <= n; i++) {
        std::snprintf(buf, sizeof(buf), "%s%s", ellipsis_text(), text + i);
        if (ImGui::CalcTextSize(buf).x <= width) {
            launcher_copy_text(out, out_size, buf);
            return out;
        }
    }
    launcher_copy_text(out, out_size, ellipsis_text());
    return out;
}

// Overwrites the handles in img without freeing them, so images loaded earlier must go through
// launcher_images_free first.
void launcher_images_load(LauncherImages *img, const LauncherModel *m) {
    img->boxart = launcher_texture_load(launcher_resolve_path("assets/img/boxart.tga").c_str());
    img->brand = launcher_texture_load(launcher_resolve_path("assets/img/brand_game.tga").c_str());
    // The game's own brand image has priority; the platform's is tried only when that one did not
    // load.
    if (!img->brand.id && m->platform && m->platform->brand_image)
        img->brand = launcher_texture_load(launcher_resolve_path((std::string("assets/img/") + m->platform->brand_image).c_str()).c_str());
    img->memcard = launcher_texture_load(launcher_resolve_path("assets/img/memcard.tga").c_str());
    const char *icons[4] = {"assets/img/verdict_ok.tga", "assets/img/verdict_warn.tga", "assets/img/verdict_bad.tga",
                            "assets/img/verdict_none.tga"};
    for (int i = 0; i < 4; i++) img->verdict[i] = launcher_texture_load(launcher_resolve_path(icons[i]).c_str());
    // The flag sheet is not part of img: it is loaded once, and launcher_images_free leaves it in
    // place.
    if (!launcher_flag_sheet_loaded() && !launcher_flag_sheet_load(launcher_resolve_path("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[vek] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_images_free(LauncherImages *img) {
    // The textures are freed before the cache is reset, because the reset drops the only handles
    // this function has to them.
    for (LauncherTexture &t : img->covers.textures) launcher_texture_free(&t);
    img->covers = LauncherCoverCache();
    for (LauncherTexture *t : {&img->boxart, &img->pad, &img->brand, &img->memcard}) launcher_texture_free(t);
    for (LauncherTexture &t : img->verdict) launcher_texture_free(&t);
}

// Answers from the last finished frame, so a control drawn for the first time is found one frame
// later. On a miss the outputs are left untouched; either pointer may be null.
bool launcher_ui_item_center(const char *label, float *x, float *y) {
    for (const ItemPlace &i : places_last)
        if (i.label == label) {
            if (x) *x = i.centre.x;
            if (y) *y = i.centre.y;
            return true;
        }
    return false;
}

bool launcher_ui_item_rect(const char *label, float rect[4], float *content_right) {
    for (const ItemPlace &i : places_last)
        if (i.label == label) {
            if (rect) {
                // Left, top, right, bottom.
                rect[0] = i.min.x;
                rect[1] = i.min.y;
                rect[2] = i.max.x;
                rect[3] = i.max.y;
            }
            if (content_right) *content_right = i.content_right;
            return true;
        }
    return false;
}

namespace {

// The measuring callback for launcher_job_status_fit. The text is taken by length and needs no
// terminator; false makes ImGui measure anything after "##" too, as it is drawn as ordinary text
// here.
float setup_status_height(const char *text, size_t length, float width, void *) {
    return ImGui::CalcTextSize(text, text + length, false, width).y;
}

// The window under a page: the whole viewport, fixed, with no background
// of its own (the page's backdrop is drawn into it). Ended by the caller.
void begin_backdrop_window(const char *id, const ImGuiViewport *vp, float width, float height) {
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    // NoBringToFrontOnFocus keeps a click on this full-size window from raising it over other
    // windows.
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already used the colour, so it is popped at once and does not reach windows opened
    // inside this one.
    ImGui::PopStyleColor();
}

// The setup page while a job runs: the modal progress dialog over the
// background, reopened on every frame it is not open.
void setup_progress_dialog(LauncherModel *m, const ThemePalette *p, float width, float height) {
    ImGuiViewport *vp = ImGui::GetMainViewport();
    begin_backdrop_window("##launcher_setup", vp, width, height);
    if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (ImGui::BeginPopupModal("Setup progress", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        const LauncherBuildSupport *b = launcher_build_support(m);
        // The job's own title comes first, then the build support's label, then a plain word;
        // empty strings count as missing.
        const char *title = m->job_title[0] ? m->job_title : b && b->prepare_label && b->prepare_label[0] ? b->prepare_label : "Setup";
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(ui_col(p, 7), "%s", title);
        ImGui::TextColored(ui_col(p, 12), "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                           m->game_title && m->game_title[0] ? m->game_title : "this game");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 14));
        const char *status = m->job_message[0] ? m->job_message : "Working\xE2\x80\xA6";
        const float w = ImGui::GetContentRegionAvail().x;
        // Room for two lines and one spare pixel: a line height of 20 gives 41. The status is
        // fitted to this area before it is drawn.
        const float area = 2 * ImGui::GetTextLineHeight() + 1;
        char fitted[300];
        launcher_job_status_fit(status, w, area, setup_status_height, nullptr, fitted, sizeof fitted);
        const float top = ImGui::GetCursorPosY();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        // The warning colour is chosen from the full status, since the fitted text may have lost
        // the part that matters.
        ImGui::TextColored(ui_col(p, launcher_job_status_warns(status) ? 14 : 7), "%s", fitted);
        ImGui::PopTextWrapPos();
        // Jumps to the end of the fixed area, so the bar below does not move when the status
        // changes between one line and two.
        ImGui::SetCursorPosY(top + area);
        ImGui::Dummy(ImVec2(0, 8));
        // A negative progress means that it is unknown, and the bar follows job_pulse instead. The
        // empty overlay text suppresses ImGui's percentage.
        ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_pulse, ImVec2(-1, 14), "");
        if (m->page_error[0]) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(ui_col(p, 14), "%s", m->page_error);
            ImGui::PopTextWrapPos();
        }
        ImGui::EndPopup();
    }
    ImGui::End();
}

}  // namespace

// Draws one whole frame, and expects to be called once between ImGui's NewFrame and Render. The
// palette must stay alive afterwards, because g_palette keeps pointing at it.
void launcher_main_screen(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width, float height) {
    g_palette = p;
    // Swapped before anything is drawn, setup frames included, so that places_last always holds
    // the frame before this one. Swapping and clearing also reuses the memory of both lists.
    places_last.swap(places_now);
    places_now.clear();
    ImGuiViewport *vp = ImGui::GetMainViewport();
    background(p, vp->Pos, vp->Size);
    // A running setup job shows its page in place of the main screen; the
    // page collects the job's result first.
    if (m->job_running) {
        launcher_job_finish(m);
        // Tested again because launcher_job_finish may just have ended the job; the main screen is
        // then drawn in this same frame.
        if (m->job_running) {
            setup_progress_dialog(m, p, width, height);
            return;
        }
    }
    begin_backdrop_window("##launcher", vp, width, height);
    ui_netplay_frame(m);
    header(m, p, img, width);
    // Leaves 92 pixels for the footer, the same number passed to it below, but never goes under
    // 80: 700 available gives a body of 608.
    float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    launcher_begin_child("body", ImVec2(ImGui::GetContentRegionAvail().x, body_h), LAUNCHER_CHILD_NONE);
    // Popped right after the child has begun, so only the body itself is transparent and the
    // panels inside keep their own background.
    ImGui::PopStyleColor();
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD: dashboard(m, p, img, width); break;
    case LAUNCHER_VIEW_SETTINGS: ui_settings_root(m, p, img); break;
    case LAUNCHER_VIEW_CONTROLLER:
        // A platform without this section leaves the body empty; the header's Back button still
        // leads out.
        if (const LauncherSection *s = launcher_find_section(m, "controller_config")) s->draw(m, p, img, false);
        break;
    case LAUNCHER_VIEW_MODS: ui_mods_view(m, p); break;
    case LAUNCHER_VIEW_ASSIST: ui_assist_view(m, p); break;  // nothing without the host's assist tools
    case LAUNCHER_VIEW_CREDITS: credits_view(m, p); break;
    case LAUNCHER_VIEW_NETPLAY:
    case LAUNCHER_VIEW_LOBBY:
    case LAUNCHER_VIEW_NETPLAY_MODE:
    case LAUNCHER_VIEW_SIGN_IN: ui_netplay_page(m, p); break;  // nothing without a netplay service
    default: break;
    }
    // EndChild makes the whole child the last item, and the call after it records that rectangle.
    // Nothing may be drawn between the two.
    ImGui::EndChild();
    // The page's scrolling area, for the test script's wheel ("page_body").
    launcher_ui_note_item("##page_body");
    footer(m, p, 92);
    // Dialogs are opened inside this window, before End, so that their popup names resolve against
    // the same ID stack in every frame.
    dialogs(m, p);
    ui_netplay_dialogs(m, p);
    ImGui::End();
}
