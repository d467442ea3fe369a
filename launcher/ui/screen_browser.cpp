// The built-in file browser's modal over the main screen (the setup dialog
// shows the browser inside itself): the folder, its entries, the file name
// to save under and the buttons that end the pick.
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

// Runs once a frame and takes its whole state from g_launcher_browser; the popup just mirrors that
// state. It draws nothing while the browser is closed or shown inside the setup dialog, so the two
// hosts never show it together.
void ui_builtin_browser_modal(const ThemePalette *p) {
    if (!g_launcher_browser.open || g_launcher_browser.in_setup_dialog) return;
    ImGuiIO &io = ImGui::GetIO();
    ImVec2 centre(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
    // The popup follows the browser's open flag: the first frame that finds the flag set without a
    // popup opens one.
    if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets the window fit its content; the width stays at 720.
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) {
        LauncherFileBrowser &b = g_launcher_browser;
        ImGui::TextColored(ui_col(p, 7), "%s", b.title);
        ImGui::TextColored(ui_col(p, 12), "Built-in browser (no desktop file-picker service required)");
        if (!b.filter_description.empty()) ImGui::TextColored(ui_col(p, 12), "Showing: %s", b.filter_description.c_str());
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Folder");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(500);
        // The field edits b.directory in place, so the list below follows the text as it is typed.
        // Enter just decides whether the error message is set or cleared.
        if (ImGui::InputText("##builtin_picker_directory", b.directory, sizeof(b.directory),
                             ImGuiInputTextFlags_EnterReturnsTrue)) {
            // With an error_code the check returns false on an unreadable path instead of
            // throwing.
            std::error_code ec;
            if (std::filesystem::is_directory(b.directory, ec))
                b.error[0] = 0;
            else
                launcher_copy_text(b.error, sizeof(b.error), "That folder does not exist or cannot be opened.");
        }
        if (ui_button("Up", ImVec2(82, 30))) {
            // "/home/a" goes up to "/home" and "/" stays at "/". A one-part relative path such as
            // "games" has an empty parent and is left as it is.
            std::string parent = std::filesystem::path(b.directory).parent_path().string();
            if (!parent.empty()) {
                launcher_copy_text(b.directory, sizeof(b.directory), parent.c_str());
                b.file[0] = b.error[0] = 0;
            }
        }
        ImGui::SameLine();
        if (ui_button("Home", ImVec2(82, 30))) {
            if (const char *h = env_raw("HOME")) {
                launcher_copy_text(b.directory, sizeof(b.directory), h);
                b.file[0] = b.error[0] = 0;
            }
        }
        bool opened = true;
        // The folder is read again each frame, so a change of folder by the controls above shows
        // at once.
        std::vector<LauncherBrowserEntry> list = launcher_browser_list(b.directory, b.kind, b.filters, &opened, b.file_size);
        // A message that is already set is kept, so the one from Enter is not replaced by this
        // general one.
        if (!opened && !b.error[0]) launcher_copy_text(b.error, sizeof(b.error), "Unable to open this folder.");
        launcher_begin_child("##builtin_picker_entries", ImVec2(0, 300), LAUNCHER_CHILD_BORDER);
        for (const LauncherBrowserEntry &e : list) {
            // The path after "##" is not shown but goes into the control's ID, which keeps entries
            // apart when their visible names are the same.
            std::string label = (e.folder ? "[Folder] " + e.name : e.name) + "##" + e.path;
            if (ImGui::Selectable(label.c_str(), !e.folder && e.path == b.file)) {
                if (e.folder) {
                    // The loop goes on over the old folder's list, which is a copy of its own; the
                    // new folder is listed in the next frame.
                    launcher_copy_text(b.directory, sizeof(b.directory), e.path.c_str());
                    b.file[0] = 0;
                } else {
                    launcher_copy_text(b.file, sizeof(b.file), e.path.c_str());
                }
                b.error[0] = 0;
            }
        }
        ImGui::EndChild();
        if (b.kind != LAUNCHER_PICK_FOLDER) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(b.kind == LAUNCHER_PICK_SAVE ? "Save as" : "File");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(-1);
            // The request for focus is used up here. Left set, it would pull the keyboard back to
            // this field every frame.
            if (b.focus_file_field) {
                ImGui::SetKeyboardFocusHere();
                b.focus_file_field = false;
            }
            // Typing in the name withdraws an armed overwrite, and the button below changes from
            // "Overwrite" back to "Save here".
            if (ImGui::InputText("##builtin_picker_selected", b.file, sizeof(b.file))) b.overwrite_armed = false;
            launcher_release_field_on_outside_click();
        }
        if (b.error[0]) ImGui::TextColored(ui_col(p, 14), "%s", b.error);
        ImGui::Dummy(ImVec2(0, 6));
        const char *main = b.kind == LAUNCHER_PICK_FOLDER ? "Use this folder"
                           : b.kind == LAUNCHER_PICK_SAVE ? (b.overwrite_armed ? "Overwrite" : "Save here")
                                                          : "Use selected file";
        bool finished = false;
        if (ui_button(main, ImVec2(180, 34))) {
            // A false result leaves the modal up for another try.
            if (launcher_browser_confirm()) finished = true;
        }
        ImGui::SameLine();
        // Once the pick is confirmed, Cancel is skipped for this frame, so one pick cannot be
        // ended twice.
        if (!finished && ui_button("Cancel", ImVec2(110, 34))) {
            launcher_browser_finish(nullptr);
            finished = true;
        }
        // The popup goes away only when the browser's flag is down too; otherwise the next frame
        // would open it again.
        if (finished && !g_launcher_browser.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}
