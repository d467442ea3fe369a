// The game page's cover gallery: the covers of the game's disc (reloaded
// when the disc changes), the arrows between them and the enlarged view.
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

// Scales the picture to fit the w by h box with its proportions kept, centres it across and makes
// its area clickable. A 600x800 picture in a 300x200 box gets the scale min(0.25, 0.5) = 0.25, so
// it is drawn 150x200 and moved right by 75. The texture's width and height must not be 0, as both
// are divisors.
bool image_fit_button(const LauncherTexture &t, float w, float h, const char *id) {
    float s = std::min(h / float(t.height), w / float(t.width));
    ImVec2 size(t.width * s, t.height * s);
    ImVec2 cur = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(cur.x + (w - size.x) * 0.5f);
    // Read after the shift, since the draw list needs the final screen position. AddImage does not
    // move the cursor, so the button lands on the same rectangle.
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), p,
                                         ImVec2(p.x + size.x, p.y + size.y));
    return ImGui::InvisibleButton(id, size);
}

// Draws straight into the draw list, which leaves the layout cursor alone. With H = 200 and W =
// 300 the panel is min(300, 144) = 144 wide and starts 78 from the left.
void boxart_placeholder(const ThemePalette *p, float H, float W) {
    float w = std::min(W, 0.72f * H);
    ImVec2 cur = ImGui::GetCursorScreenPos();
    ImVec2 a(cur.x + (W - w) * 0.5f, cur.y);
    ImVec2 b(a.x + w, a.y + H);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ui_col32(p, 3), 6);
    dl->AddRect(a, b, ui_col32(p, 6), 6, 0, 1);
    float c = 0.52f * w, ch = 1.04f * c;
    ImVec2 ca(a.x + (w - c) * 0.5f, a.y + (H - ch) * 0.5f);
    dl->AddRectFilled(ca, ImVec2(ca.x + c, ca.y + ch), ui_col32(p, 8), 0.1f * c);
    // Three tabs on the upper edge, each 0.12 of the inner shape's width, start at 0.2, 0.44 and
    // 0.68, which leaves 0.2 free on both sides.
    for (int i = 0; i < 3; i++) {
        float x = ca.x + (0.2f + 0.24f * i) * c;
        dl->AddRectFilled(ImVec2(x, ca.y - 0.05f * ch), ImVec2(x + 0.12f * c, ca.y + 0.1f * ch), ui_col32(p, 7), 0.03f * c);
    }
    dl->AddRectFilled(ImVec2(ca.x + 0.16f * c, ca.y + 0.3f * ch), ImVec2(ca.x + c - 0.16f * c, ca.y + ch - 0.16f * ch),
                      ui_col32(p, 2), 0.04f * c);
    // Takes the full box in the layout, not just the narrower panel, so what follows starts below
    // it.
    ImGui::Dummy(ImVec2(W, H));
}

void covers_reload(LauncherModel *m, LauncherImages *img) {
    LauncherCoverCache &cc = img->covers;
    // The folder is scanned and decoded only when the serial changes.
    if (cc.key == m->disc_serial) return;
    for (LauncherTexture &t : cc.textures) launcher_texture_free(&t);
    cc.textures.clear();
    cc.paths.clear();
    cc.index = 0;
    cc.enlarged = false;
    // Set before the scan, so a serial without covers is not scanned again each frame.
    cc.key = m->disc_serial;
    // A folder named by the host wins; a null or empty one falls back to the launcher's own.
    std::string folder = m->host.artwork_dir && m->host.artwork_dir[0] ? m->host.artwork_dir
                                                                         : launcher_resolve_path("artwork");
    unsigned long long total = 0;
    for (const std::string &p : launcher_cover_list(folder, m->disc_serial)) {
        LauncherTexture t = launcher_texture_load(p.c_str());
        // Failed loads are skipped, so each stored texture can be drawn, and textures and paths
        // keep the same indices.
        if (!t.id) continue;
        // Both factors are widened first, so the product is formed in 64 bits.
        unsigned long long px = (unsigned long long)t.width * (unsigned long long)t.height;
        // A cover over the budget is dropped but the scan goes on, so a smaller one later can
        // still fit. With a budget of 10, covers of 6, 5 and 3 pixels would give the first and the
        // third.
        if (total + px > LAUNCHER_COVER_PIXEL_BUDGET) {
            launcher_texture_free(&t);
            continue;
        }
        total += px;
        cc.textures.push_back(t);
        cc.paths.push_back(p);
    }
}

}  // namespace

void ui_cover_gallery(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float H, float W) {
    covers_reload(m, img);
    LauncherCoverCache &cc = img->covers;
    int n = int(cc.textures.size());
    // The disc's covers come first, then the box art, then the placeholder. The index is in range
    // because a reload resets it to 0 and the arrows wrap it by n.
    const LauncherTexture *pic = n ? &cc.textures[size_t(cc.index)] : img->boxart.id ? &img->boxart : nullptr;
    if (!pic) {
        // One text line is kept free below the panel for the hint.
        boxart_placeholder(p, H - ImGui::GetTextLineHeightWithSpacing(), W);
        ImGui::PushTextWrapPos(0);
        // Where covers go: the artwork folder's one for this disc's serial.
        const char *serial = m->disc_serial[0] ? m->disc_serial : "<serial>";
        ImGui::TextColored(ui_col(p, 12), "No cover images. Put PNG, JPEG or TGA covers in artwork/%s/.", serial);
        ImGui::PopTextWrapPos();
        return;
    }
    ImVec2 top = ImGui::GetCursorPos();
    // The arrows need a strip on both sides, reserved only when there are two covers or more.
    float side = n >= 2 ? ImGui::GetFrameHeight() + 4 : 0;
    ImGui::SetCursorPosX(top.x + side);
    if (image_fit_button(*pic, std::max(1.0f, W - 2 * side), H, "##enlarge_cover")) {
        cc.enlarged = true;
        ImGui::OpenPopup("Cover gallery");
    }
    launcher_item_tooltip("Click to enlarge");
    ImVec2 after = ImGui::GetCursorPos();
    if (n >= 2) {
        ImGui::SetCursorPos(ImVec2(top.x, top.y + H * 0.5f));
        // Adding n - 1 steps back without going negative: from 0 of 3 it gives 2. `pic` still
        // points to the old cover, so the new one shows in the next frame.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) cc.index = (cc.index + n - 1) % n;
        ImGui::SetCursorPos(ImVec2(top.x + W - ImGui::GetFrameHeight(), top.y + H * 0.5f));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) cc.index = (cc.index + 1) % n;
        ImGui::SetCursorPos(ImVec2(top.x, top.y + H));
        ImGui::TextColored(ui_col(p, 12), "%u / %u", unsigned(cc.index + 1), unsigned(n));
    } else {
        ImGui::SetCursorPos(after);
    }
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.85f), ImGuiCond_Always);
    // The modal's close button clears this copy, and the last line of the function carries that
    // back to the cache.
    bool open = cc.enlarged;
    if (ImGui::BeginPopupModal("Cover gallery", &open, ImGuiWindowFlags_NoSavedSettings)) {
        ImVec2 avail = ImGui::GetContentRegionAvail();
        // Two rows are held back from the picture for the Close button.
        float h = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
        image_fit_button(*pic, avail.x, h, "##large_cover");
        if (ui_button("Close")) {
            cc.enlarged = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (!open) cc.enlarged = false;
}
