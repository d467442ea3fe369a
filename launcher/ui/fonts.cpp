#include "launcher/ui/fonts.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/text_file.h"
#include "launcher/ui/imgui_compat.h"

namespace {

bool dirty = false;
bool first_build = true;

ImVec4 col(const ThemePalette *p, int i) {
    const float *c = p->colors[i];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

}  // namespace

bool launcher_fonts_dirty() { return dirty || launcher_emoji_fonts_dirty(); }

std::string launcher_font_path(LauncherFontRole role) {
    static const char *const bundled[4] = {"assets/fonts/LatoLatin-Regular.ttf", "assets/fonts/NotoSansJP-Subset.ttf",
                                           "assets/fonts/NotoSansSymbols2-Regular.ttf",
                                           "assets/fonts/OpenMoji-black-glyf.ttf"};
    static const char *const system[4][3] = {
        {"/usr/share/fonts/truetype/lato/Lato-Regular.ttf", nullptr, nullptr},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/truetype/noto/NotoSansJP-Regular.ttf",
         nullptr},
        {"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf", nullptr, nullptr},
        {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", nullptr, nullptr},
    };
    if (role < 0 || role > 3) return {};
    std::string here = launcher_resolve_path(bundled[role]);
    if (launcher_file_readable(here.c_str())) return here;
    for (const char *p : system[role])
        if (p && launcher_file_readable(p)) return p;
    return {};
}

int launcher_font_face_index(const char *path, const char *tag) {
    if (!path || !path[0] || !tag) return 0;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return 0;
    int found = 0;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path, -1, &face) == 0) {
        const long faces = face->num_faces;
        FT_Done_Face(face);
        for (long i = 0; i < faces && i < 64; i++) {
            if (FT_New_Face(lib, path, i, &face) != 0) continue;
            const bool match = face->family_name && std::strstr(face->family_name, tag);
            FT_Done_Face(face);
            if (match) {
                found = int(i);
                break;
            }
        }
    }
    FT_Done_FreeType(lib);
    return found;
}

void launcher_fonts_rebuild(const ThemePalette *palette, float scale, const char *main_font, const char *japanese_font,
                            const char *symbols_font, const char *emoji_font) {
    if (scale <= 0) scale = 1;
    ImGuiIO &io = ImGui::GetIO();
    io.Fonts->Clear();
    const float size = palette->metrics[11];
    static const ImWchar main_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    static const ImWchar symbol_ranges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                            0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.SizePixels = size;
    ImFont *font = nullptr;
    if (launcher_file_readable(main_font)) font = io.Fonts->AddFontFromFileTTF(main_font, size, &cfg, main_ranges);
    if (!font) {
        ImFontConfig def;
        def.SizePixels = size;
        font = io.Fonts->AddFontDefault(&def);
    }
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    if (launcher_file_readable(japanese_font)) {
        // A collection (the system's CJK font) holds its Japanese face among others.
        ImFontConfig jp = merge;
        jp.FontNo = launcher_font_face_index(japanese_font, "JP");
        io.Fonts->AddFontFromFileTTF(japanese_font, size, &jp, io.Fonts->GetGlyphRangesJapanese());
    }
    merge.PixelSnapH = true;
    if (launcher_file_readable(symbols_font)) io.Fonts->AddFontFromFileTTF(symbols_font, size, &merge, symbol_ranges);
    // The monochrome emoji ranges lie above U+FFFF, which this UI library's
    // 16-bit characters cannot hold: emoji come as coloured glyphs instead.
    (void)emoji_font;
    // Colour emoji: one coloured glyph per registered sequence, under its
    // private-use placeholder.
    launcher_emoji_render_all(int(size));
    std::vector<LauncherEmojiGlyph> &glyphs = launcher_emoji_glyphs();
    for (LauncherEmojiGlyph &g : glyphs) {
        g.atlas_rect = -1;
        if (g.has_bitmap)
            g.atlas_rect = io.Fonts->AddCustomRectFontGlyph(font, ImWchar(g.code_point), g.bitmap.width, g.bitmap.height,
                                                            float(g.bitmap.width + 1),
                                                            ImVec2(0, (size - float(g.bitmap.height)) / 2));
    }
    io.Fonts->Build();
    unsigned char *tex = nullptr;
    int tw = 0, th = 0;
    io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
    for (const LauncherEmojiGlyph &g : glyphs) {
        if (g.atlas_rect < 0 || !tex) continue;
        const ImFontAtlasCustomRect *r = io.Fonts->GetCustomRectByIndex(g.atlas_rect);
        if (!r->IsPacked()) continue;
        for (int y = 0; y < g.bitmap.height && y < r->Height && r->Y + y < th; y++)
            for (int x = 0; x < g.bitmap.width && x < r->Width && r->X + x < tw; x++)
                std::memcpy(tex + (size_t(r->Y + y) * tw + r->X + x) * 4, &g.bitmap.pixels[(size_t(y) * g.bitmap.width + x) * 4], 4);
        if (ImFontGlyph *fg = const_cast<ImFontGlyph *>(font->FindGlyphNoFallback(ImWchar(g.code_point)))) fg->Colored = 1;
    }
    dirty = false;
    launcher_emoji_clear_dirty();
    if (first_build) {
        first_build = false;
        std::fprintf(stderr, "[vek] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(),
                     launcher_flag_sheet_loaded() ? "bundled sheet" : "provider");
        // What the atlas came to hold: the main font's file, and whether
        // Japanese and symbol glyphs made it in.
        const char *main_name = main_font && launcher_file_readable(main_font) ? std::strrchr(main_font, '/') : nullptr;
        std::fprintf(stderr, "[vek] fonts: main %s; japanese %s; symbols %s\n",
                     main_name ? main_name + 1 : "built-in", font->FindGlyphNoFallback(0x65E5) ? "yes" : "no",
                     font->FindGlyphNoFallback(0x2605) ? "yes" : "no");
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4 *c = style.Colors;
    c[ImGuiCol_Text] = col(palette, 11);
    c[ImGuiCol_TextDisabled] = col(palette, 12);
    c[ImGuiCol_WindowBg] = col(palette, 0);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(palette, 2);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = col(palette, 6);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(palette, 4);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(palette, 5);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(palette, 7);
    c[LAUNCHER_COL_NAV_CURSOR] = col(palette, 15);
    const float *m = palette->metrics;
    style.WindowPadding = ImVec2(m[7], m[7]);
    style.WindowRounding = style.ChildRounding = m[9];
    style.FrameRounding = style.GrabRounding = m[8];
    style.FramePadding = style.ItemSpacing = ImVec2(m[6], m[5]);
    style.ChildBorderSize = style.FrameBorderSize = 1;
    ImGui::GetStyle() = style;
}

int launcher_emoji_input_callback(ImGuiInputTextCallbackData *data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
    char restored[1024], converted[1024];
    launcher_emoji_text_restore(data->Buf, restored, sizeof restored);
    launcher_emoji_text(restored, converted, sizeof converted);
    const int length = int(std::strlen(converted));
    if (std::strcmp(converted, data->Buf) == 0 || length >= data->BufSize) return 0;
    // The cursor after the same conversion of the text before it.
    int cursor = std::max(0, std::min(data->CursorPos, data->BufTextLen));
    cursor = std::min(cursor, 1023);
    char before[1024], before_restored[1024], before_converted[1024];
    std::memcpy(before, data->Buf, size_t(cursor));
    before[cursor] = 0;
    launcher_emoji_text_restore(before, before_restored, sizeof before_restored);
    launcher_emoji_text(before_restored, before_converted, sizeof before_converted);
    const int at = int(std::strlen(before_converted));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, converted);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}

void launcher_draw_flag(const ThemePalette *palette, const char *code) {
    if (!code || !code[0] || !code[1]) return;
    const char a = char(std::toupper(static_cast<unsigned char>(code[0])));
    const char b = char(std::toupper(static_cast<unsigned char>(code[1])));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    if (launcher_flag_sheet_has(a, b)) {
        char pair[9];
        launcher_utf8_encode(0x1F1E6 + uint32_t(a - 'A'), pair);
        launcher_utf8_encode(0x1F1E6 + uint32_t(b - 'A'), pair + 4);
        pair[8] = 0;
        char text[32];
        launcher_emoji_text(pair, text, sizeof text);
        ImGui::TextUnformatted(text);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        ImGui::TextColored(col(palette, 12), "[%c%c]", a, b);
    }
    ImGui::SameLine(0, 6);
}
