// The lobby room's two mod modals: "Lobby Mods", where the host picks the
// lobby's mod features and a guest sees the host's plan and fetches what is
// missing, and "Mod files needed", which asks for the files the chosen mods
// take from the player's own copies of other games. Both need a netplay
// service and a mod service; this build's host supplies no netplay
// service, so the lobby room and these modals never show in it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/lobby.h"
#include "launcher/mod_client.h"
#include "launcher/picker.h"
#include "launcher/ui/page_netplay.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"

namespace {

// The needs key last seen and whether "Mod files needed" is armed.
std::string g_needs_key;
// Kept between frames, because the modal's code runs again on each draw. A longer needs key sets
// it; Later, the title bar's close box, an empty needs list and ui_lobby_mod_files_reset clear it.
bool g_needs_armed = false;

// `wrap` is a width, but ImGui wants a window-local x, so the cursor's x is added. Passing the
// text through "%s" keeps a percent sign in it from being read as a format.
void wrapped_colour(const ThemePalette *p, int colour, float wrap, const char *text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextColored(ui_col(p, colour), "%s", text);
    ImGui::PopTextWrapPos();
}

// Shared footer of the host and guest views. The message stays in m->mod_status from frame to
// frame until something overwrites it, so the result of a click remains readable after the click.
void status_and_close(LauncherModel *m, const ThemePalette *p) {
    if (m->mod_status[0]) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
        ImGui::TextColored(ui_status_colour(p, ui_mod_status_is_success(m)), "%s", m->mod_status);
        ImGui::PopTextWrapPos();
    }
    if (ui_button("Close", ImVec2(120, 0), "lobby_mods_close")) {
        // The flag must go down together with the popup. With only the popup closed,
        // ui_lobby_mods_modal would see the flag still set and open it again on the next frame.
        m->lobby.lobby_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
}

// Draws the feature rows and applies a tick at once through the mod service; there is no separate
// confirm step. `t` is needed only to tell the netplay side that the set changed.
void host_list(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    ModServiceTable *s = m->host.mod_service;
    wrapped_colour(p, 12, 520, "Everyone in this lobby runs the mods you pick here.");
    launcher_begin_child("lobby_mod_features", ImVec2(520, 300), LAUNCHER_CHILD_BORDER);
    // Counts the rows that pass the visibility test, so a list holding nothing but hidden features
    // still gets the "No mod features installed." line.
    int drawn = 0;
    for (const UiModFeatureRow &r : ui_mod_read_features(m)) {
        const ModFeatureInfo &f = r.info;
        if (!ui_mod_feature_visible(f, s->hide_hidden_features)) continue;
        drawn++;
        // The checkbox label "##on" is the same in each row, so the row index on the ID stack is
        // what tells the boxes apart. The skip above comes before this push, which keeps push and
        // pop balanced.
        ImGui::PushID(r.index);
        bool on = f.enabled != 0;
        std::string name = std::string("lobby feature ") + f.package_id + "/" + f.id;
        if (ui_checkbox("##on", &on, name.c_str())) {
            ui_mod_features_changed();
            // `on` is a local copy, so a refusal by the service changes nothing here: the reason
            // goes to the status line and the box starts from f.enabled again next frame. The
            // lobby is told of a change only after the service has accepted it.
            if (s->feature_enable && s->feature_enable(s->user, f.package_id, f.id, on ? 1 : 0)) {
                if (t->lobby_mods_changed) t->lobby_mods_changed(t->user);
                // Required files are asked for only when a feature is switched on; switching one
                // off needs none.
                if (on) ui_mod_prompt_required_resources(m, f.package_id, f.id, 0);
            } else {
                ui_mod_status_from_service(m);
            }
        }
        if (f.has_issue) {
            ImGui::SameLine();
            ImGui::TextColored(ui_col(p, 14), "!");
            launcher_item_tooltip(f.issue);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(f.name);
        const char *pkg = f.package_name[0] ? f.package_name : f.package_id;
        if (pkg[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(ui_col(p, 12), "(%s %s)", pkg, f.package_version);
        }
        // Options appear only under an enabled feature, and one the service fails to describe is
        // left out without disturbing the others.
        if (f.enabled && f.option_count > 0 && s->feature_option_info) {
            ImGui::Indent(24);
            for (uint32_t i = 0; i < f.option_count; i++) {
                ModOptionInfo o{};
                if (s->feature_option_info(s->user, f.package_id, f.id, int(i), &o)) ui_mod_option_row(m, f, o);
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (!drawn) ImGui::TextColored(ui_col(p, 12), "No mod features installed.");
    ImGui::EndChild();
}

// Shows the host's plan row by row, then a summary with the bulk download. The service callbacks
// may be null, and each has a fallback: no list, nothing missing, or -1 for progress and start
// results.
void guest_list(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t) {
    wrapped_colour(p, 12, 520, "The host picks this lobby's mods. You will run this set when the match starts.");
    // Without a mod_download_supported callback, downloading counts as supported; only an explicit
    // 0 turns it off.
    const bool supported = !t->mod_download_supported || t->mod_download_supported(t->user) != 0;
    int count = t->lobby_mod_count ? t->lobby_mod_count(t->user) : 0;
    int missing = t->lobby_mods_active ? t->lobby_mods_active(t->user) : 0;
    bool other_image = false;
    launcher_begin_child("lobby_mod_plan", ImVec2(520, 260), LAUNCHER_CHILD_BORDER);
    for (int i = 0; i < count && t->lobby_mod_info; i++) {
        LobbyModInfo e{};
        if (!t->lobby_mod_info(t->user, i, &e)) continue;
        // The service filled these fixed-size arrays, so the last byte of each is forced to zero
        // before strstr, "%s" and std::string read up to a terminator.
        e.name[sizeof e.name - 1] = e.version[sizeof e.version - 1] = e.status[sizeof e.status - 1] = 0;
        e.host_runs[sizeof e.host_runs - 1] = e.package_id[sizeof e.package_id - 1] = 0;
        // Only installed mods can be hidden by the visibility rule. A missing one is listed
        // regardless, since it is what keeps the match from starting. The check is given a blank
        // record that carries just the package id.
        if (e.installed) {
            ModPackageInfo pk{};
            launcher_copy_text(pk.id, sizeof pk.id, e.package_id);
            if (!ui_mod_package_visible(m, pk)) continue;
        }
        // Remembered for the summary below the list, where it adds the warning that downloading
        // will not help.
        if (!e.installed && std::strstr(e.status, "image")) other_image = true;
        ImGui::PushID(i);
        if (e.installed)
            ImGui::TextColored(ui_col(p, 13), "OK");
        else
            ImGui::TextColored(ui_col(p, 14), "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(e.name);
        // 0 to 99 means a transfer is running and draws a progress box, -2 means it failed, and
        // other values, such as -1 or 100, bring back the download button.
        int progress = t->mod_download_entry_progress ? t->mod_download_entry_progress(t->user, i) : -1;
        // The first match wins: a failed download hides the service's own status text, and "not
        // installed" appears only when that text is empty. An installed mod without a status shows
        // nothing, and the dash before it is dropped too.
        const char *status = progress == -2 ? "download failed" : e.status[0] ? e.status : e.installed ? "" : "not installed";
        ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 12), "%s%s%s%s", e.version, status[0] ? ui_np_text("  \xE2\x80\x94 ") : "", status,
                           e.built_in ? "  [built-in]" : "");
        float size = ImGui::GetFrameHeight() + 4;
        // Places the square control against the right edge: with a content edge at 500 and a size
        // of 26 it starts at x 474.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - size));
        if (progress >= 0 && progress <= 99) {
            ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(size, size), "");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip(ui_np_text("Downloading\xE2\x80\xA6 %d%%"), progress);
        } else {
            char tip[300];
            if (!supported)
                std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", e.name, e.version);
            else if (e.installed)
                std::snprintf(tip, sizeof tip,
                              "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is "
                              "not working)",
                              e.name, e.version);
            else
                std::snprintf(tip, sizeof tip, "Download %s %s from the host", e.name, e.version);
            if (ui_download_icon_button("##get", size, supported, p, tip, (std::string("get ") + e.package_id).c_str())) {
                // A result of 0 leaves `text` empty, so a successful start also wipes any older
                // message from the status line. -2 means a download is already under way; a null
                // callback gives -1 and the general failure text.
                int r = t->mod_download_one ? t->mod_download_one(t->user, i) : -1;
                std::string text;
                if (r == -2)
                    text = std::string("Already downloading \xE2\x80\x94 let it finish, then get ") + e.name + ".";
                else if (r != 0)
                    text = std::string("Could not start the download for ") + e.name + ".";
                launcher_copy_text(m->mod_status, sizeof m->mod_status, text.c_str());
            }
        }
        // What the host runs, one line each.
        std::string runs = e.host_runs;
        // Walks the newline-separated text without copying it. For "a\nb" the passes cover 0 to 1
        // and 2 to 3, then `at` is 4 and the loop ends. A trailing newline adds no extra line.
        size_t at = 0;
        while (!runs.empty() && at < runs.size()) {
            size_t end = runs.find('\n', at);
            if (end == std::string::npos) end = runs.size();
            ImGui::Indent(24);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
            ImGui::TextColored(ui_col(p, 12), "host runs: %.*s", int(end - at), runs.c_str() + at);
            ImGui::PopTextWrapPos();
            ImGui::Unindent(24);
            at = end + 1;
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (count <= 0) ImGui::TextUnformatted(ui_np_text("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    ImGui::EndChild();

    // With no mods and nothing missing neither branch runs, as the list above already says it is a
    // vanilla match.
    if (missing <= 0 && count > 0) {
        ImGui::TextColored(ui_col(p, 13), "You have every mod this lobby needs.");
    } else if (missing > 0) {
        char line[200];
        std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        wrapped_colour(p, 14, 520, line);
        if (other_image)
            wrapped_colour(p, 11, 520, ui_np_text(
                           "One or more mods target a different dump of this game than yours. Downloading will not "
                           "help \xE2\x80\x94 the host and you need the same disc image."));
        if (supported) {
            char note[400];
            std::snprintf(note, sizeof note,
                          "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                          "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only "
                          "accept mods from a host you trust.",
                          missing);
            wrapped_colour(p, 12, 520, ui_np_text(note));
            int overall = t->mod_download_progress ? t->mod_download_progress(t->user) : -1;
            // Outside 0 to 99 no bulk transfer is running, so the start button is offered; inside
            // that range the bar and Cancel take its place.
            if (overall < 0 || overall > 99) {
                if (ui_button(missing > 1 ? "Download All" : "Download", ImVec2(200, 0))) {
                    int r = t->mod_download_all ? t->mod_download_all(t->user) : -1;
                    launcher_copy_text(m->mod_status, sizeof m->mod_status,
                                       r == 0 ? "" : "The download did not start. Leave and re-join to be offered "
                                                     "these mods, or install them yourself.");
                }
            } else {
                ImGui::ProgressBar(float(overall) / 100.0f, ImVec2(320, 0));
                ImGui::SameLine();
                // The button comes first in the condition so that it is drawn even when there is
                // no cancel callback.
                if (ui_button("Cancel", ImVec2(100, 0), "download_cancel") && t->mod_download_cancel)
                    t->mod_download_cancel(t->user);
            }
        } else {
            wrapped_colour(p, 11, 520, ui_np_text(
                           "This build cannot download mods from the host yet. Install them yourself to play. You "
                           "can stay in the lobby \xE2\x80\x94 the match simply will not start until every player "
                           "has them."));
        }
        char error[256] = {};
        if (t->mod_download_error && t->mod_download_error(t->user, error, int(sizeof error)) && error[0]) {
            error[sizeof error - 1] = 0;
            ImGui::TextColored(ui_col(p, 14), "Transfer failed: %s", error);
        }
    }
}

}  // namespace

// An invisible button takes the input and the icon is drawn over it by hand. `name` is what the
// item is noted under, with `id` as the fallback when it is null.
bool ui_download_icon_button(const char *id, float size, bool enabled, const ThemePalette *p, const char *tooltip,
                             const char *name) {
    ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
    ImGui::EndDisabled();
    // ImGui normally reports a disabled item as not hovered. The flag lifts that, so the tooltip
    // can still explain why the download is unavailable.
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    launcher_ui_note_item(name ? name : id);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 c;
    if (!enabled) {
        // Dims the icon by scaling the palette entry's own alpha, so 0.8 becomes 0.36.
        c = ui_col32(p, 12, 0.45f * p->colors[12][3]);
    } else if (hovered) {
        dl->AddRectFilled(o, ImVec2(o.x + size, o.y + size), ui_col32(p, 7, 0.14f), size * 0.2f);
        c = ui_col32(p, 7);
    } else {
        c = ui_col32(p, 11);
    }
    // All coordinates are fractions of `size`, so the arrow and its base line scale together. At
    // size 26 the shaft runs from about 4.7 to 16.1 below the top and the base line sits at 20.8;
    // the stroke never gets thinner than one pixel.
    float w = std::max(1.0f, size * 0.09f), cx = o.x + size / 2;
    dl->AddLine(ImVec2(cx, o.y + size * 0.18f), ImVec2(cx, o.y + size * 0.62f), c, w);
    dl->AddLine(ImVec2(cx - size * 0.2f, o.y + size * 0.44f), ImVec2(cx, o.y + size * 0.64f), c, w);
    dl->AddLine(ImVec2(cx + size * 0.2f, o.y + size * 0.44f), ImVec2(cx, o.y + size * 0.64f), c, w);
    dl->AddLine(ImVec2(o.x + size * 0.2f, o.y + size * 0.8f), ImVec2(o.x + size * 0.8f, o.y + size * 0.8f), c, w);
    if (hovered && tooltip && tooltip[0]) ImGui::SetTooltip("%s", tooltip);
    return clicked && enabled;
}

void ui_lobby_mods_modal(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, bool is_host) {
    if (!t || !m->host.mod_service) return;
    LobbyState &l = m->lobby;
    // The modal is not opened while the file browser is up. The flag stays set meanwhile, so it
    // opens once the browser has closed.
    if (l.lobby_mods_open && !g_launcher_browser.open && !ImGui::IsPopupOpen("Lobby Mods"))
        ImGui::OpenPopup("Lobby Mods");
    bool open = l.lobby_mods_open;
    if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // On a click of the title bar's close box ImGui clears `open`, closes the popup and
        // returns false, so the flag has to be cleared on this path too, or the popup would return
        // next frame.
        if (!open) l.lobby_mods_open = false;
        return;
    }
    if (!open) l.lobby_mods_open = false;
    if (is_host)
        host_list(m, p, t);
    else
        guest_list(m, p, t);
    status_and_close(m, p);
    if (!l.lobby_mods_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void ui_lobby_mod_files_modal(LauncherModel *m, const ThemePalette *p, NetplayServiceTable *t, bool is_host) {
    if (!t || !m->host.mod_service) return;
    std::vector<LobbyResourceNeed> needs = lobby_resource_need_records(m);
    std::string key;
    // Joins the outstanding needs into one string, such as "pkg/feat/res;", so that two frames can
    // be compared with a single test.
    for (const LobbyResourceNeed &n : needs) key += n.package_id + "/" + n.feature_id + "/" + n.resource.id + ";";
    if (key != g_needs_key) {
        // Only a longer key arms the prompt. Going from "a/b/c;" to "a/b/c;a/b/d;" opens it, while
        // a need that has been met shortens the key and leaves the armed state as it was.
        if (key.size() > g_needs_key.size()) g_needs_armed = true;
        g_needs_key = key;
    }
    // Once nothing is outstanding, `open` below becomes false, and passing that to BeginPopupModal
    // makes ImGui close a modal that is still up.
    if (needs.empty()) g_needs_armed = false;
    if (g_needs_armed && !g_launcher_browser.open && !ImGui::IsPopupOpen("Mod files needed"))
        ImGui::OpenPopup("Mod files needed");
    bool open = g_needs_armed;
    if (!ImGui::BeginPopupModal("Mod files needed", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) g_needs_armed = false;
        return;
    }
    if (!open) g_needs_armed = false;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextUnformatted(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                     "them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. Select "
                                     "them so the match can start.");
    for (const LobbyResourceNeed &n : needs) {
        // Rows share the labels "Select file" and "Change file", so the same three-part id used in
        // the key keeps their buttons distinct.
        ImGui::PushID((n.package_id + "/" + n.feature_id + "/" + n.resource.id).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(n.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 12), "(%s)", n.mod_name.c_str());
        if (n.resource.description[0]) ImGui::TextColored(ui_col(p, 12), "%s", n.resource.description);
        ImGui::TextColored(ui_col(p, 14), "%s", n.resource.status[0] ? n.resource.status : "Not selected");
        const char *label = n.resource.path[0] ? "Change file" : "Select file";
        if (ui_button(label, ImVec2(0, 0), (std::string(label) + " " + n.resource.id).c_str()))
            ui_mod_pick_resource(m, n.package_id.c_str(), n.feature_id.c_str(), n.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    if (ui_button("Later", ImVec2(120, 0), "mod_files_later")) {
        // g_needs_key is left alone, so the same needs do not bring the prompt back on the next
        // frame; a longer key arms it again.
        g_needs_armed = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Clearing the key as well as the flag matters: compared with an empty key, any outstanding need
// is longer, so the next call of the modal arms the prompt afresh, even for needs put off earlier
// with Later.
void ui_lobby_mod_files_reset() {
    g_needs_key.clear();
    g_needs_armed = false;
}
