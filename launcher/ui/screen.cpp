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

ImU32 pcol(const ThemePalette *p, int i, float a = 1.0f) { return theme_color_u32(*p, i, a); }
ImVec4 pvec(const ThemePalette *p, int i) {
    const float *c = p->colors[i];
    return ImVec4(c[0], c[1], c[2], c[3]);
}
const ImVec4 kFailedRed = ui_failure_colour();

// The palette the drawing helpers use (published by the main screen).
const ThemePalette *g_palette = nullptr;

// Texts with a character the font may lack (the built-in font has Latin-1
// only): the character when the font has it, else a plain stand-in.
const char *glyph_or(unsigned cp, const char *text, const char *plain) {
    ImFont *f = ImGui::GetFont();
    return f && f->FindGlyphNoFallback(ImWchar(cp)) ? text : plain;
}
const char *dash_text() { return glyph_or(0x2014, "\xE2\x80\x94", "-"); }
const char *ellipsis_text() { return glyph_or(0x2026, "\xE2\x80\xA6", "..."); }

// Labels and places of the controls drawn this frame and the last.
struct ItemPlace {
    std::string label;
    ImVec2 centre;
};
std::vector<ItemPlace> places_now, places_last;

void note_item(const char *label) { launcher_ui_note_item(label); }

bool button(const char *label, const ImVec2 &size = ImVec2(0, 0)) {
    bool r = ImGui::Button(label, size);
    note_item(label);
    return r;
}

bool checkbox(const char *label, bool *v) {
    bool r = ImGui::Checkbox(label, v);
    note_item(label);
    return r;
}

void image_fit(const LauncherTexture &t, float w, float h) {
    if (!t.id || t.width <= 0 || t.height <= 0) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    float s = std::min(w / float(t.width), h / float(t.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), ImVec2(t.width * s, t.height * s));
}

bool image_fit_button(const LauncherTexture &t, float w, float h, const char *id) {
    float s = std::min(h / float(t.height), w / float(t.width));
    ImVec2 size(t.width * s, t.height * s);
    ImVec2 cur = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(cur.x + (w - size.x) * 0.5f);
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), p,
                                         ImVec2(p.x + size.x, p.y + size.y));
    return ImGui::InvisibleButton(id, size);
}

void boxart_placeholder(const ThemePalette *p, float H, float W) {
    float w = std::min(W, 0.72f * H);
    ImVec2 cur = ImGui::GetCursorScreenPos();
    ImVec2 a(cur.x + (W - w) * 0.5f, cur.y);
    ImVec2 b(a.x + w, a.y + H);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, pcol(p, 3), 6);
    dl->AddRect(a, b, pcol(p, 6), 6, 0, 1);
    float c = 0.52f * w, ch = 1.04f * c;
    ImVec2 ca(a.x + (w - c) * 0.5f, a.y + (H - ch) * 0.5f);
    dl->AddRectFilled(ca, ImVec2(ca.x + c, ca.y + ch), pcol(p, 8), 0.1f * c);
    for (int i = 0; i < 3; i++) {
        float x = ca.x + (0.2f + 0.24f * i) * c;
        dl->AddRectFilled(ImVec2(x, ca.y - 0.05f * ch), ImVec2(x + 0.12f * c, ca.y + 0.1f * ch), pcol(p, 7), 0.03f * c);
    }
    dl->AddRectFilled(ImVec2(ca.x + 0.16f * c, ca.y + 0.3f * ch), ImVec2(ca.x + c - 0.16f * c, ca.y + ch - 0.16f * ch),
                      pcol(p, 2), 0.04f * c);
    ImGui::Dummy(ImVec2(W, H));
}

void draw_mark(bool ok, const ThemePalette *p) {
    float s = ImGui::GetFontSize();
    ImVec2 o = ImGui::GetCursorScreenPos();
    float c = o.y + s * 0.5f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 colour = pcol(p, ok ? 13 : 14);
    if (ok) {
        dl->AddLine(ImVec2(o.x + 0.16f * s, c), ImVec2(o.x + 0.40f * s, c + 0.26f * s), colour, 2);
        dl->AddLine(ImVec2(o.x + 0.40f * s, c + 0.26f * s), ImVec2(o.x + 0.84f * s, c - 0.26f * s), colour, 2);
    } else {
        dl->AddLine(ImVec2(o.x + 0.22f * s, c - 0.24f * s), ImVec2(o.x + 0.78f * s, c + 0.24f * s), colour, 2);
        dl->AddLine(ImVec2(o.x + 0.22f * s, c + 0.24f * s), ImVec2(o.x + 0.78f * s, c - 0.24f * s), colour, 2);
    }
    ImGui::Dummy(ImVec2(s, s));
}

void checklist_row(const char *label, const char *value, const ThemePalette *p, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(pvec(p, 12), "%s", label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
    ImGui::TableSetColumnIndex(2);
    if (show_mark) draw_mark(ok, p);
}

// ---- covers ----

void covers_reload(LauncherModel *m, LauncherImages *img) {
    LauncherCoverCache &cc = img->covers;
    // The folder is scanned and decoded only when the serial changes.
    if (cc.key == m->disc_serial) return;
    for (LauncherTexture &t : cc.textures) launcher_texture_free(&t);
    cc.textures.clear();
    cc.paths.clear();
    cc.index = 0;
    cc.enlarged = false;
    cc.key = m->disc_serial;
    std::string folder = m->host.artwork_dir && m->host.artwork_dir[0] ? m->host.artwork_dir
                                                                         : launcher_resolve_path("artwork");
    unsigned long long total = 0;
    for (const std::string &p : launcher_cover_list(folder, m->disc_serial)) {
        LauncherTexture t = launcher_texture_load(p.c_str());
        if (!t.id) continue;
        unsigned long long px = (unsigned long long)t.width * (unsigned long long)t.height;
        if (total + px > LAUNCHER_COVER_PIXEL_BUDGET) {
            launcher_texture_free(&t);
            continue;
        }
        total += px;
        cc.textures.push_back(t);
        cc.paths.push_back(p);
    }
}

void cover_gallery(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float H, float W) {
    covers_reload(m, img);
    LauncherCoverCache &cc = img->covers;
    int n = int(cc.textures.size());
    const LauncherTexture *pic = n ? &cc.textures[size_t(cc.index)] : img->boxart.id ? &img->boxart : nullptr;
    if (!pic) {
        boxart_placeholder(p, H - ImGui::GetTextLineHeightWithSpacing(), W);
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(pvec(p, 12), "No readable cover images in this folder.");
        ImGui::PopTextWrapPos();
        return;
    }
    ImVec2 top = ImGui::GetCursorPos();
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
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) cc.index = (cc.index + n - 1) % n;
        ImGui::SetCursorPos(ImVec2(top.x + W - ImGui::GetFrameHeight(), top.y + H * 0.5f));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) cc.index = (cc.index + 1) % n;
        ImGui::SetCursorPos(ImVec2(top.x, top.y + H));
        ImGui::TextColored(pvec(p, 12), "%u / %u", unsigned(cc.index + 1), unsigned(n));
    } else {
        ImGui::SetCursorPos(after);
    }
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.85f), ImGuiCond_Always);
    bool open = cc.enlarged;
    if (ImGui::BeginPopupModal("Cover gallery", &open, ImGuiWindowFlags_NoSavedSettings)) {
        ImVec2 avail = ImGui::GetContentRegionAvail();
        float h = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
        image_fit_button(*pic, avail.x, h, "##large_cover");
        if (button("Close")) {
            cc.enlarged = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (!open) cc.enlarged = false;
}

// ---- the game page ----

// The gaps between the game page's rows: the usual ones, or the tighter ones
// that leave the cover its room on a short window.
struct GameGaps {
    float after_cover, after_verdict, after_discs, after_checklist, before_browse;
};
constexpr GameGaps kGameGaps{10, 8, 10, 10, 12};
constexpr GameGaps kGameGapsTight{4, 4, 4, 4, 6};
// How much shorter the rows below the cover are with the tight gaps.
float game_rows_saved(bool disc_selection) {
    const GameGaps &a = kGameGaps, &b = kGameGapsTight;
    return (a.after_verdict - b.after_verdict) + (disc_selection ? a.after_discs - b.after_discs : 0) +
           (a.after_checklist - b.after_checklist) + (a.before_browse - b.before_browse);
}

void disc_verdict_row(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width, const GameGaps &gaps) {
    int kind = 0;
    const char *text = launcher_verdict_text(m, &kind);
    ImVec4 colour = kind == 0 ? pvec(p, 12) : kind == 1 ? pvec(p, 13) : kind == 3 ? kFailedRed : pvec(p, 14);
    const LauncherTexture &icon = img->verdict[kind == 1 ? 0 : kind == 2 ? 1 : kind == 3 ? 2 : 3];
    float ih = 1.35f * ImGui::GetFontSize();
    float iw = icon.id && icon.height ? ih * icon.width / icon.height : ih;
    float tw = ImGui::CalcTextSize(text).x;
    float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (width - (iw + 6 + tw)) * 0.5f);
    ImGui::SetCursorPosX(x0);
    float y0 = ImGui::GetCursorPosY();
    if (icon.id)
        image_fit(icon, iw, ih);
    else if (!m->content_path_set)
        ImGui::Dummy(ImVec2(iw, ih));
    else
        draw_mark(kind == 1, p);
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(y0 + (ih - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(colour, "%s", text);
    ImGui::Dummy(ImVec2(0, gaps.after_verdict));

    if (!m->disc_selection_locked && m->disc_set_count > 1) {
        ImGui::TextColored(pvec(p, 12), "Disc Selection");
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(width);
        int cur = launcher_selected_disc(m);
        if (ImGui::BeginCombo("##disc_selection", cur >= 0 ? launcher_disc_label(m, cur) : "")) {
            for (int i = 0; i < m->disc_set_count; i++) {
                if (ImGui::Selectable(launcher_disc_label(m, i), i == cur)) launcher_select_disc(m, i);
                if (i == cur) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, gaps.after_discs));
    }

    float k = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18);
    if (ImGui::BeginTable("verdict_checklist", 3)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        bool has = m->content_path_set;
        const char *dash = dash_text();
        checklist_row("Serial", has && m->disc_serial[0] ? m->disc_serial : dash, p, has, m->disc_serial[0] != 0);
        checklist_row("Region", has && m->disc_region[0] ? m->disc_region : dash, p, has, m->disc_region[0] != 0);
        checklist_row("ISO header", !has ? dash : m->disc_header_ok ? "OK" : "Mismatch", p, has, m->disc_header_ok);
        ImGui::EndTable();
    }
}

// The height the game page's rows below the cover took in the last frame
// (0 before the first), and whether they were drawn with the tight gaps;
// UI thread only.
float game_rows_height = 0;
bool game_rows_tight = false;

void game_page(LauncherModel *m, const ThemePalette *p, LauncherImages *img, bool embedded) {
    launcher_begin_child("game", ImVec2(0, embedded ? 0 : 0), LAUNCHER_CHILD_BORDER);
    float width = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle &st = ImGui::GetStyle();
    // The cover takes what the rows below it leave: their measured height
    // (as the usual gaps would make it), or before the first frame an
    // estimate of it. When that leaves less than the cover's minimum, the
    // tighter gaps give it their room.
    const float saved = game_rows_saved(!m->disc_selection_locked && m->disc_set_count > 1);
    float rows = game_rows_height > 0 ? game_rows_height + (game_rows_tight ? saved : 0) : 0;
    if (rows <= 0) {
        rows = 372 + (m->disc_set_count > 1 ? 62 : 0);
        const char *note = m->page_error[0] ? m->page_error : m->job_message;
        if (note[0]) rows += ImGui::CalcTextSize(note, nullptr, false, width).y + st.ItemSpacing.y;
        if (launcher_native_picker_failed) rows += 84;
    }
    const float room = ImGui::GetWindowHeight() - 2 * st.WindowPadding.y - 2 * st.ItemSpacing.y;
    constexpr float kCoverMin = 96;
    float cover = std::min(368.0f, room - rows - kGameGaps.after_cover);
    const bool tight = cover < kCoverMin && game_rows_height > 0;
    const GameGaps &gaps = tight ? kGameGapsTight : kGameGaps;
    if (tight) cover += saved + (kGameGaps.after_cover - kGameGapsTight.after_cover);
    if (cover >= kCoverMin) {
        cover_gallery(m, p, img, cover, width);
        ImGui::Dummy(ImVec2(0, gaps.after_cover));
    }
    const float rows_top = ImGui::GetCursorPosY();
    disc_verdict_row(m, p, img, width, gaps);
    ImGui::Dummy(ImVec2(0, gaps.after_checklist));
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(pvec(p, 12), "File");
        ImGui::TableSetColumnIndex(1);
        char fitted[160];
        ImGui::TextUnformatted(launcher_ellipsize(m->content_file_name, ImGui::GetContentRegionAvail().x, fitted,
                                                  sizeof(fitted)));
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, gaps.before_browse));
    if (m->disc_selection_locked) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(pvec(p, 12), "This disc was chosen before the game started. To change it, quit and start again.");
        ImGui::PopTextWrapPos();
    } else {
        int n = m->disc_set_count > 1 ? launcher_disc_number(m, launcher_selected_disc(m)) : 0;
        char label[64], title[64];
        if (n >= 1) {
            std::snprintf(label, sizeof(label), "%s %s %d", "Browse For", m->media_word, n);
            std::snprintf(title, sizeof(title), "Select %s %d", m->media_word, n);
        } else {
            std::snprintf(label, sizeof(label), "%s %s", "Browse For", m->media_word);
            std::snprintf(title, sizeof(title), "Select %s", m->media_word);
        }
        if (button(label, ImVec2(width, 34))) {
            const char *const *pat = m->host.content_filter_patterns ? m->host.content_filter_patterns
                                                                      : m->platform->content_patterns;
            int count = m->host.content_filter_patterns ? m->host.content_filter_count : m->platform->content_pattern_count;
            const char *desc = m->host.content_filter_patterns ? m->host.content_filter_label
                                                                : m->platform->content_filter_text;
            launcher_pick_content(m, title, pat, count, desc);
        }
    }
    if (launcher_native_picker_failed && !m->disc_selection_locked) {
        ImGui::TextColored(pvec(p, 12), "No desktop file picker could run.");
        if (button("Browse with the built-in browser", ImVec2(width, 28))) {
            LauncherPickRequest r;
            r.title = "Select Disc";
            for (int i = 0; i < m->platform->content_pattern_count; i++) r.filters.push_back(m->platform->content_patterns[i]);
            r.filter_description = m->platform->content_filter_text;
            r.on_done = [m](const char *path) {
                if (path) launcher_set_content(m, path);
            };
            launcher_browser_open(m, std::move(r));
        }
    }
    if (m->page_error[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(pvec(p, 14), "%s", m->page_error);
        ImGui::PopTextWrapPos();
    } else if (m->job_message[0]) {
        // What the last setup job said when it finished.
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(pvec(p, 12), "%s", m->job_message);
        ImGui::PopTextWrapPos();
    }
    game_rows_height = ImGui::GetCursorPosY() - rows_top;
    game_rows_tight = tight;
    ImGui::EndChild();
}

void draw_game(LauncherModel *m, const ThemePalette *p, LauncherImages *img, bool tall) { game_page(m, p, img, tall); }

// ---- header, footer and the other views ----

void background(const ThemePalette *p, ImVec2 pos, ImVec2 size) {
    ImDrawList *dl = ImGui::GetBackgroundDrawList();
    float mid = pos.y + size.y * 0.42f;
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), pcol(p, 0), pcol(p, 0), pcol(p, 1), pcol(p, 1));
    dl->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), pcol(p, 1), pcol(p, 1),
                                pcol(p, 0), pcol(p, 0));
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), pcol(p, 7, 0.1f), pcol(p, 7, 0.1f),
                                pcol(p, 7, 0), pcol(p, 7, 0));
}

void glow_rect(ImDrawList *dl, ImVec2 a, ImVec2 b, float rounding, ImU32 colour, float alpha, int layers) {
    float base = float((colour >> 24) & 0xFF) / 255.0f;
    for (int n = layers; n >= 1; n--) {
        float al = base * alpha * 0.1f * float(layers - n + 1) / float(layers);
        ImU32 c = (colour & 0x00FFFFFF) | (ImU32(al * 255.0f) << 24);
        dl->AddRectFilled(ImVec2(a.x - 2 * n, a.y - 2 * n), ImVec2(b.x + 2 * n, b.y + 2 * n), c, rounding + 2 * n);
    }
}

void header(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width) {
    ImGui::BeginGroup();
    if (img->brand.id) {
        image_fit(img->brand, 44, 33);
        ImGui::SameLine(0, 12);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    char title[256];
    launcher_emoji_text(m->game_title, title, sizeof(title));
    ImGui::TextUnformatted(title);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::TextColored(pvec(p, 12), "%s", m->platform ? m->platform->display_name : "");
    ImGui::EndGroup();
    ImGui::EndGroup();
    float top = ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y;
    ImVec2 after = ImGui::GetCursorPos();
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        bool mods = m->host.mod_service != nullptr;
        bool credits = m->host.credits_text && m->host.credits_text[0];
        int n = int(mods) + int(credits);
        float x = width - (n + 1) * 110 - n * 6 - ImGui::GetStyle().WindowPadding.x;
        ImGui::SetCursorPos(ImVec2(x, top + 6));
        if (button("Settings", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_SETTINGS);
        if (mods) {
            ImGui::SameLine(0, 6);
            bool ok = launcher_mods_editable(m);
            ImGui::BeginDisabled(!ok);
            if (button("Mods", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_MODS);
            ImGui::EndDisabled();
            if (!ok) launcher_item_tooltip("Please select a valid game disc first.");
        }
        if (credits) {
            ImGui::SameLine(0, 6);
            if (button("Credits", ImVec2(110, 34))) launcher_set_view(m, LAUNCHER_VIEW_CREDITS);
        }
    } else if (m->view != LAUNCHER_VIEW_LOBBY) {
        ImGui::SetCursorPos(ImVec2(width - 110 - ImGui::GetStyle().WindowPadding.x, top + 6));
        if (button("< Back", ImVec2(110, 34)))
            launcher_set_view(m, (m->view == 3 || m->view == 9) ? LAUNCHER_VIEW_NETPLAY_MODE : LAUNCHER_VIEW_DASHBOARD);
        ui_netplay_header_button(m, p, width - 110 - ImGui::GetStyle().WindowPadding.x - 10, top + 6);
    }
    ImGui::SetCursorPos(after);
    // The accent bar under the header.
    ImVec2 a = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    glow_rect(dl, a, ImVec2(a.x + w * 0.5f, a.y + 2), 0, pcol(p, 10), 0.5f, 3);
    dl->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 2), pcol(p, 10, 0.9f), pcol(p, 10, 0.15f), pcol(p, 10, 0.15f),
                                pcol(p, 10, 0.9f));
    ImGui::Dummy(ImVec2(w, 2));
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
}

void dashboard(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width) {
    const LauncherSection *game = launcher_find_section(m, "game");
    const LauncherSection *ctrl = launcher_find_section(m, "controller");
    const LauncherSection *save = launcher_find_section(m, "save");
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
    bool many = launcher_model_player_count(m) >= 3;
    launcher_begin_child("dash_r", ImVec2(0, 0), LAUNCHER_CHILD_NONE, many ? ImGuiWindowFlags_NoScrollbar : 0);
    if (many) {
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
    ImGui::TextColored(pvec(p, 11), "%s", m->host.credits_text && m->host.credits_text[0]
                                              ? m->host.credits_text
                                              : "Credits have not been supplied for this title.");
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

void footer(LauncherModel *m, const ThemePalette *p, float F) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 a = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    dl->AddRectFilledMultiColor(a, ImVec2(a.x + width, a.y + 1.5f), pcol(p, 6), pcol(p, 6, 0.2f), pcol(p, 6, 0.2f),
                                pcol(p, 6));
    float top = ImGui::GetCursorPosY() + 1.5f + (F - 1.5f - 46) * 0.5f;
    float left = ImGui::GetCursorPosX();
    if (ui_netplay_footer(m, p, left, top, width, 46)) return;
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        ImGui::SetCursorPos(ImVec2(left, top + (46 - ImGui::GetFrameHeight()) * 0.5f));
        bool ticked = m->settings.skip_launcher != 0;
        if (checkbox("Skip launcher on boot", &ticked)) launcher_skip_checkbox(m);
    }
    float play_x = left + width - 210;
    // The one key a player must know before the game hides the launcher:
    // how to get the menu back (the keys the Controller page binds).
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        char hint[160];
        launcher_menu_key_hint(m, hint, sizeof hint);
        const float w = ImGui::CalcTextSize(hint).x;
        ImGui::SetCursorPos(ImVec2(play_x - 16 - w, top + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        ImGui::TextColored(pvec(p, 11), "%s", hint);
    }
    bool can = launcher_can_play(m) || launcher_needs_bios_prepare(m);
    ImGui::SetCursorPos(ImVec2(play_x, top));
    ImGui::PushStyleColor(ImGuiCol_Button, pvec(p, 8));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, pvec(p, 7));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pvec(p, 10));
    ImGui::BeginDisabled(!can);
    bool pressed = button(m->host.game_running ? "RESUME##play" : "PLAY##play", ImVec2(210, 46));
    bool focused = launcher_default_focus_here();
    ImGui::EndDisabled();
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
    if (enter && focused) pressed = can;
    if (pressed && can) launcher_play_commit(m);
}

void dialogs(LauncherModel *m, const ThemePalette *p) {
    ImGuiIO &io = ImGui::GetIO();
    ImVec2 centre(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
    if (g_launcher_browser.open && !g_launcher_browser.in_setup_dialog) {
        if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(720, 0));
        if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) {
            LauncherFileBrowser &b = g_launcher_browser;
            ImGui::TextColored(pvec(p, 7), "%s", b.title);
            ImGui::TextColored(pvec(p, 12), "Built-in browser (no desktop file-picker service required)");
            if (!b.filter_description.empty()) ImGui::TextColored(pvec(p, 12), "Showing: %s", b.filter_description.c_str());
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Folder");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(500);
            if (ImGui::InputText("##builtin_picker_directory", b.directory, sizeof(b.directory),
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
                std::error_code ec;
                if (std::filesystem::is_directory(b.directory, ec))
                    b.error[0] = 0;
                else
                    launcher_copy_text(b.error, sizeof(b.error), "That folder does not exist or cannot be opened.");
            }
            if (button("Up", ImVec2(82, 30))) {
                std::string parent = std::filesystem::path(b.directory).parent_path().string();
                if (!parent.empty()) {
                    launcher_copy_text(b.directory, sizeof(b.directory), parent.c_str());
                    b.file[0] = b.error[0] = 0;
                }
            }
            ImGui::SameLine();
            if (button("Home", ImVec2(82, 30))) {
                if (const char *h = env_raw("HOME")) {
                    launcher_copy_text(b.directory, sizeof(b.directory), h);
                    b.file[0] = b.error[0] = 0;
                }
            }
            bool opened = true;
            std::vector<LauncherBrowserEntry> list = launcher_browser_list(b.directory, b.kind, b.filters, &opened);
            if (!opened && !b.error[0]) launcher_copy_text(b.error, sizeof(b.error), "Unable to open this folder.");
            launcher_begin_child("##builtin_picker_entries", ImVec2(0, 300), LAUNCHER_CHILD_BORDER);
            for (const LauncherBrowserEntry &e : list) {
                std::string label = (e.folder ? "[Folder] " + e.name : e.name) + "##" + e.path;
                if (ImGui::Selectable(label.c_str(), !e.folder && e.path == b.file)) {
                    if (e.folder) {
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
                if (b.focus_file_field) {
                    ImGui::SetKeyboardFocusHere();
                    b.focus_file_field = false;
                }
                if (ImGui::InputText("##builtin_picker_selected", b.file, sizeof(b.file))) b.overwrite_armed = false;
                launcher_release_field_on_outside_click();
            }
            if (b.error[0]) ImGui::TextColored(pvec(p, 14), "%s", b.error);
            ImGui::Dummy(ImVec2(0, 6));
            const char *main = b.kind == LAUNCHER_PICK_FOLDER ? "Use this folder"
                               : b.kind == LAUNCHER_PICK_SAVE ? (b.overwrite_armed ? "Overwrite" : "Save here")
                                                              : "Use selected file";
            bool finished = false;
            if (button(main, ImVec2(180, 34))) {
                if (launcher_browser_confirm()) finished = true;
            }
            ImGui::SameLine();
            if (!finished && button("Cancel", ImVec2(110, 34))) {
                launcher_browser_finish(nullptr);
                finished = true;
            }
            if (finished && !g_launcher_browser.open) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    if (m->skip_confirm_open) {
        if (!ImGui::IsPopupOpen("Skip the launcher on boot?")) ImGui::OpenPopup("Skip the launcher on boot?");
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in. Run with "
                                   "\"--launcher\" to bring it back.");
            if (button("Cancel", ImVec2(120, 0))) {
                launcher_skip_cancel(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (button("Skip on Boot", ImVec2(140, 0))) {
                launcher_skip_confirm(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
}

bool platform_lists(const char *const *list, const char *name) {
    for (int i = 0; list && list[i]; i++)
        if (std::strcmp(list[i], name) == 0) return true;
    return false;
}

}  // namespace

void launcher_ui_note_item(const char *label) {
    // The text before "##" names the control; a control without a visible
    // label ("##renderer") is named by its id after the "##".
    std::string l = label ? label : "";
    size_t cut = l.find("##");
    if (cut == 0) l = l.substr(2);
    else if (cut != std::string::npos) l.resize(cut);
    size_t ids = l.find("###");
    if (ids != std::string::npos) l.resize(ids);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    places_now.push_back({l, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f)});
}

const LauncherSection g_launcher_pages[] = {
    {"game", 0, 0, nullptr, draw_game},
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

const LauncherSection *launcher_find_section(const LauncherModel *m, const char *name) {
    if (!m || !m->platform || !name) return nullptr;
    for (int i = 0; i < g_launcher_page_count; i++) {
        const LauncherSection &s = g_launcher_pages[i];
        if (std::strcmp(s.name, name) != 0) continue;
        const char *const *list = s.view == 0   ? m->platform->dashboard_pages
                                  : s.view == 1 ? m->platform->settings_sections
                                                : m->platform->controller_pages;
        if (!platform_lists(list, name)) return nullptr;
        if (s.visible && !s.visible(m)) return nullptr;
        return &s;
    }
    return nullptr;
}

void launcher_section_header(const char *title, const ThemePalette *p) {
    const ThemePalette *pal = p ? p : g_palette;
    ImVec2 o = ImGui::GetCursorScreenPos();
    float h = ImGui::GetTextLineHeight();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 c = pal ? pcol(pal, 10, ImGui::GetStyle().Alpha) : IM_COL32_WHITE;
    dl->AddRectFilled(ImVec2(o.x, o.y + 0.12f * h), ImVec2(o.x + 3, o.y + 0.9f * h), c, 1.5f);
    float x = o.x + 10;
    for (const char *t = title ? title : ""; *t; t++) {
        char ch[2] = {*t, 0};
        dl->AddText(ImVec2(x, o.y), c, ch);
        x += ImGui::CalcTextSize(ch).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - o.x, h));
}

const char *launcher_ellipsize(const char *text, float width, char *out, size_t out_size) {
    if (!out || !out_size) return out;
    if (!text) text = "";
    if (ImGui::CalcTextSize(text).x <= width) {
        launcher_copy_text(out, out_size, text);
        return out;
    }
    size_t n = std::strlen(text);
    char buf[320];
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

void launcher_images_load(LauncherImages *img, const LauncherModel *m) {
    img->boxart = launcher_texture_load(launcher_resolve_path("assets/img/boxart.tga").c_str());
    img->brand = launcher_texture_load(launcher_resolve_path("assets/img/brand_game.tga").c_str());
    if (!img->brand.id && m->platform && m->platform->brand_image)
        img->brand = launcher_texture_load(launcher_resolve_path((std::string("assets/img/") + m->platform->brand_image).c_str()).c_str());
    img->memcard = launcher_texture_load(launcher_resolve_path("assets/img/memcard.tga").c_str());
    const char *icons[4] = {"assets/img/verdict_ok.tga", "assets/img/verdict_warn.tga", "assets/img/verdict_bad.tga",
                            "assets/img/verdict_none.tga"};
    for (int i = 0; i < 4; i++) img->verdict[i] = launcher_texture_load(launcher_resolve_path(icons[i]).c_str());
    if (!launcher_flag_sheet_loaded() && !launcher_flag_sheet_load(launcher_resolve_path("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[vek] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_images_free(LauncherImages *img) {
    for (LauncherTexture &t : img->covers.textures) launcher_texture_free(&t);
    img->covers = LauncherCoverCache();
    for (LauncherTexture *t : {&img->boxart, &img->pad, &img->brand, &img->memcard}) launcher_texture_free(t);
    for (LauncherTexture &t : img->verdict) launcher_texture_free(&t);
}

bool launcher_ui_item_center(const char *label, float *x, float *y) {
    for (const ItemPlace &i : places_last)
        if (i.label == label) {
            if (x) *x = i.centre.x;
            if (y) *y = i.centre.y;
            return true;
        }
    return false;
}

namespace {

float setup_status_height(const char *text, size_t length, float width, void *) {
    return ImGui::CalcTextSize(text, text + length, false, width).y;
}

// The window under a page: the whole viewport, fixed, with no background
// of its own (the page's backdrop is drawn into it). Ended by the caller.
void begin_backdrop_window(const char *id, const ImGuiViewport *vp, float width, float height) {
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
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
        const char *title = m->job_title[0] ? m->job_title : b && b->prepare_label && b->prepare_label[0] ? b->prepare_label : "Setup";
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(pvec(p, 7), "%s", title);
        ImGui::TextColored(pvec(p, 12), "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                           m->game_title && m->game_title[0] ? m->game_title : "this game");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 14));
        const char *status = m->job_message[0] ? m->job_message : "Working\xE2\x80\xA6";
        const float w = ImGui::GetContentRegionAvail().x;
        const float area = 2 * ImGui::GetTextLineHeight() + 1;
        char fitted[300];
        launcher_job_status_fit(status, w, area, setup_status_height, nullptr, fitted, sizeof fitted);
        const float top = ImGui::GetCursorPosY();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextColored(pvec(p, launcher_job_status_warns(status) ? 14 : 7), "%s", fitted);
        ImGui::PopTextWrapPos();
        ImGui::SetCursorPosY(top + area);
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_pulse, ImVec2(-1, 14), "");
        if (m->page_error[0]) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(pvec(p, 14), "%s", m->page_error);
            ImGui::PopTextWrapPos();
        }
        ImGui::EndPopup();
    }
    ImGui::End();
}

}  // namespace

void launcher_main_screen(LauncherModel *m, const ThemePalette *p, LauncherImages *img, float width, float height) {
    g_palette = p;
    places_last.swap(places_now);
    places_now.clear();
    ImGuiViewport *vp = ImGui::GetMainViewport();
    background(p, vp->Pos, vp->Size);
    // A running setup job shows its page in place of the main screen; the
    // page collects the job's result first.
    if (m->job_running) {
        launcher_job_finish(m);
        if (m->job_running) {
            setup_progress_dialog(m, p, width, height);
            return;
        }
    }
    begin_backdrop_window("##launcher", vp, width, height);
    ui_netplay_frame(m);
    header(m, p, img, width);
    float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    launcher_begin_child("body", ImVec2(ImGui::GetContentRegionAvail().x, body_h), LAUNCHER_CHILD_NONE);
    ImGui::PopStyleColor();
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD: dashboard(m, p, img, width); break;
    case LAUNCHER_VIEW_SETTINGS: ui_settings_root(m, p, img); break;
    case LAUNCHER_VIEW_CONTROLLER:
        if (const LauncherSection *s = launcher_find_section(m, "controller_config")) s->draw(m, p, img, false);
        break;
    case LAUNCHER_VIEW_MODS: ui_mods_view(m, p); break;
    case LAUNCHER_VIEW_CREDITS: credits_view(m, p); break;
    case LAUNCHER_VIEW_NETPLAY:
    case LAUNCHER_VIEW_LOBBY:
    case LAUNCHER_VIEW_NETPLAY_MODE:
    case LAUNCHER_VIEW_SIGN_IN: ui_netplay_page(m, p); break;  // nothing without a netplay service
    default: break;  // no assist page in this build
    }
    ImGui::EndChild();
    footer(m, p, 92);
    dialogs(m, p);
    ui_netplay_dialogs(m, p);
    ImGui::End();
}
