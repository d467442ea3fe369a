#include "launcher/ui/fonts.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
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
    if (launcher_file_readable(japanese_font))
        io.Fonts->AddFontFromFileTTF(japanese_font, size, &merge, io.Fonts->GetGlyphRangesJapanese());
    merge.PixelSnapH = true;
    if (launcher_file_readable(symbols_font)) io.Fonts->AddFontFromFileTTF(symbols_font, size, &merge, symbol_ranges);
    (void)emoji_font;  // its ranges lie above U+FFFF, which this UI library's 16-bit characters cannot hold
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
        std::fprintf(stderr, "[vek] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(), "provider");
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
