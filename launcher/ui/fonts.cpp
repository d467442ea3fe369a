/*
 * Checks font files, builds the UI library's glyph atlas from them and sets the style from the
 * palette. A path is chosen per role, checked once by file reading, table layout and FreeType, and
 * the verdict is remembered for later rebuilds. A rebuild merges Japanese, symbol and coloured
 * emoji glyphs into the main font, packs them, copies the emoji pixels in and uploads the texture.
 * The input functions swap typed emoji for private-use placeholders, because the UI's characters
 * hold 16 bits, and flags are drawn through the same placeholders. All of it works on unlocked
 * shared state and belongs on the main thread.
 */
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

#include <sys/stat.h>

#include "base/file_read.h"
#include "launcher/emoji.h"
#include "launcher/text_file.h"
#include "launcher/ui/imgui_compat.h"

namespace {

bool dirty = false;
// Lets the two log lines about the backend and the fonts appear on the first rebuild alone.
bool first_build = true;

ImVec4 col(const ThemePalette *p, int i) {
    const float *c = p->colors[i];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Pairs of first and last character, both included, closed by 0. The UI library keeps the pointer
// and reads it when the atlas is built, so these tables must be static.
const ImWchar main_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar symbol_ranges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                 0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// The UI library's Japanese ranges (static data; no atlas or context needed
// beyond this one).
const ImWchar *japanese_ranges() {
    static ImFontAtlas atlas;
    return atlas.GetGlyphRangesJapanese();
}

// A font file is read whole to be checked; no font the launcher uses comes
// near this (the system's CJK collection is about 20 MB).
constexpr uint64_t kFontFileMax = 64ull << 20;

// Unlike a checked reader, this trusts its caller to have tested the bounds. The casts matter
// because a plain char may be signed, and a byte of 0x80 or more would smear ones over the higher
// bits.
uint32_t be32(const std::string &d, uint64_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}
uint16_t be16(const std::string &d, uint64_t at) { return uint16_t(uint8_t(d[at]) << 8 | uint8_t(d[at + 1])); }

// The table layout the UI library's own rasteriser trusts without checking:
// the collection's face offsets, every table inside the file, the tables it
// needs present, the glyph locations inside the glyph table and the metrics
// table as long as its header says. Empty when sound, else the reason.
// A collection's header: its face count within the file, and the offset of
// face `face_index`'s table directory (0 for a single font).
std::string collection_problem(const std::string &d, int face_index, uint64_t *dir) {
    *dir = 0;
    const uint64_t size = d.size();
    // Anything that is not a collection passes with directory offset 0, also a file too short to
    // be a font. The callers' later checks refuse that one.
    if (size < 12 || d.compare(0, 4, "ttcf") != 0) return {};
    const uint64_t faces = be32(d, 8);
    // Computed in 64 bits, so a huge claimed count cannot wrap round to a small size. Three faces
    // need 12 + 3 * 4 = 24 bytes.
    if (faces == 0 || 12 + faces * 4 > size)
        return "its collection header claims " + std::to_string(faces) + " faces the file cannot hold";
    if (face_index < 0 || uint64_t(face_index) >= faces) return "it has no face " + std::to_string(face_index);
    *dir = be32(d, 12 + uint64_t(face_index) * 4);
    return {};
}

std::string font_layout_problem(const std::string &d, int face_index) {
    const uint64_t size = d.size();
    uint64_t dir = 0;
    if (std::string collection = collection_problem(d, face_index, &dir); !collection.empty()) return collection;
    // The offset comes from the file in a collection, so it is tested before the table count is
    // read through it.
    if (dir + 12 > size) return "its table directory lies past the end of the file";
    const uint64_t tables = be16(d, dir + 4);
    // The directory has a 12-byte header and 16 bytes per table. Passing this test is what makes
    // the reads in the loop below stay inside the data.
    if (tables == 0 || dir + 12 + tables * 16 > size) return "its table directory is cut short";
    struct Table {
        uint64_t offset = 0, length = 0;
        bool present = false;
    } cmap, head, hhea, hmtx, loca, glyf, cff, maxp;
    for (uint64_t i = 0; i < tables; i++) {
        const uint64_t r = dir + 12 + i * 16;
        const std::string tag = d.substr(r, 4);
        const uint64_t offset = be32(d, r + 8), length = be32(d, r + 12);
        // Testing the offset first keeps the subtraction from wrapping. Every listed table is held
        // to this, also those the launcher does not look into.
        if (offset > size || length > size - offset) return "its table '" + tag + "' lies past the end of the file";
        Table *t = tag == "cmap" ? &cmap : tag == "head" ? &head : tag == "hhea" ? &hhea : tag == "hmtx" ? &hmtx
                 : tag == "loca" ? &loca : tag == "glyf" ? &glyf : tag == "CFF " ? &cff : tag == "maxp" ? &maxp
                 : nullptr;
        // If a tag appears twice, the later entry is the one examined.
        if (t) *t = Table{offset, length, true};
    }
    for (const auto &[t, name] : {std::pair{&cmap, "cmap"}, {&head, "head"}, {&hhea, "hhea"}, {&hmtx, "hmtx"}})
        if (!t->present) return std::string("it has no '") + name + "' table";
    // Outlines come either from CFF data or from glyph data together with its locations. One of
    // the latter pair alone is not enough.
    if (!cff.present && !(glyf.present && loca.present)) return "it has neither glyph outlines nor CFF data";
    // These lengths cover the fields read further down, at offset 50 of the one table and offset
    // 34 of the other.
    if (head.length < 54 || hhea.length < 36) return "its 'head' or 'hhea' table is cut short";
    const uint64_t metrics = be16(d, hhea.offset + 34);
    // Each full metric takes four bytes, so a header that claims 100 of them needs a table of at
    // least 400.
    if (metrics == 0 || metrics * 4 > hmtx.length) return "its 'hmtx' table is shorter than its header says";
    if (cmap.length < 4) return "its 'cmap' table is cut short";
    const uint64_t subtables = be16(d, cmap.offset + 2);
    if (4 + subtables * 8 > cmap.length) return "its 'cmap' table is cut short";
    for (uint64_t i = 0; i < subtables; i++) {
        // Records are eight bytes and the subtable's offset is in the last four. It counts from
        // the start of the table, not of the file.
        const uint64_t at = be32(d, cmap.offset + 4 + i * 8 + 4);
        if (at + 4 > cmap.length) return "a 'cmap' subtable lies outside its table";
    }
    if (glyf.present && loca.present && !cff.present) {
        if (!maxp.present || maxp.length < 6) return "it has no usable 'maxp' table";
        const uint64_t glyphs = be16(d, maxp.offset + 4);
        const bool long_offsets = be16(d, head.offset + 50) != 0;
        const uint64_t entry = long_offsets ? 4 : 2;
        // There is one location more than there are glyphs, since a glyph ends where the next
        // begins. With short offsets 100 glyphs need 101 * 2 = 202 bytes.
        if ((glyphs + 1) * entry > loca.length) return "its 'loca' table is shorter than its glyph count";
        uint64_t previous = 0;
        for (uint64_t g = 0; g <= glyphs; g++) {
            // Short offsets are stored halved, so a stored 50 means byte 100.
            const uint64_t at = long_offsets ? be32(d, loca.offset + g * 4) : uint64_t(be16(d, loca.offset + g * 2)) * 2;
            // Locations may repeat, which is an empty glyph, but may not go back, as that would
            // give a glyph a negative length. The last one may equal the table's length.
            if (at < previous || at > glyf.length) return "glyph " + std::to_string(g) + " lies outside its 'glyf' table";
            previous = at;
        }
    }
    return {};
}

// Whether FreeType reads the face and every glyph the launcher asks of it
// (`ranges` pairs ending in 0, or null for none). Empty when it does.
std::string freetype_problem(const std::string &d, int face_index, const ImWchar *ranges) {
    // A library of its own for each check, released before returning, so a damaged font leaves
    // nothing behind in shared FreeType state.
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return "FreeType cannot start";
    std::string why;
    FT_Face face = nullptr;
    // FreeType reads from the caller's bytes without copying them, so they must stay in place
    // until the face is released below.
    if (FT_Error e = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(d.data()), FT_Long(d.size()),
                                        face_index, &face)) {
        const char *text = FT_Error_String(e);
        why = "FreeType cannot read it (" + (text ? std::string(text) : "error " + std::to_string(e)) + ")";
    } else {
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) why = "it has no Unicode character map";
        for (const ImWchar *r = ranges; why.empty() && r && r[0]; r += 2)
            for (uint32_t c = r[0]; why.empty() && c <= r[1]; c++) {
                const FT_UInt g = FT_Get_Char_Index(face, c);
                // A character the font does not have is no damage. The atlas simply goes without
                // it.
                if (g == 0) continue;
                // Without scaling, the outline is read in font units and no size has to be set
                // first, and it is the outline that is tested even if the font also has bitmaps.
                if (FT_Error e = FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) {
                    char at[16];
                    std::snprintf(at, sizeof at, "U+%04X", unsigned(c));
                    const char *text = FT_Error_String(e);
                    why = std::string("the glyph of ") + at + " is damaged (" +
                          (text ? std::string(text) : "FreeType error " + std::to_string(e)) + ")";
                }
            }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return why;
}

// Verdicts already given, by path and size and time, so a rebuild does not
// read a font again and a refusal is told once. Main thread only.
struct FontVerdict {
    std::string key;
    std::string why;
};
std::vector<FontVerdict> verdicts;

std::string verdict_key(const char *path) {
    struct stat st;
    // A file that cannot be examined is keyed by its path alone, so its verdict gives way to a new
    // check once it can be.
    if (::stat(path, &st) != 0) return path;
    return std::string(path) + "\n" + std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string launcher_font_problem(const char *path, int face_index, const unsigned short *ranges, bool atlas) {
    if (!path || !path[0]) return "no font file named";
    std::string data, why;
    HostFileProblem problem = HostFileProblem::none;
    if (!host_read_regular_file(path, kFontFileMax, &data, &problem, &why)) {
        // Keeps what follows the last colon and blank, since the caller's message already names
        // the path.
        const size_t colon = why.rfind(": ");
        return colon == std::string::npos ? why : why.substr(colon + 2);
    }
    if (data.empty()) return "it is empty";
    // What FreeType cannot even open is named as such; the layout the UI
    // library's rasteriser trusts is checked before any glyph is loaded.
    uint64_t dir = 0;
    if (std::string collection = collection_problem(data, face_index, &dir); !collection.empty()) return collection;
    // This first call has no ranges and so just opens the face. The last line of this function
    // repeats it with the ranges, after the layout has been checked.
    if (std::string opened = freetype_problem(data, face_index, nullptr); !opened.empty()) return opened;
    if (atlas)
        if (std::string layout = font_layout_problem(data, face_index); !layout.empty()) return layout;
    return freetype_problem(data, face_index, ranges);
}

bool launcher_font_usable(const char *path, int face_index, const unsigned short *ranges, bool atlas) {
    if (!path || !path[0]) return false;
    // The face index and the atlas flag are part of the key because each changes what is checked.
    // The ranges are not, so callers keep to one set of ranges per file.
    const std::string key = verdict_key(path) + "\n" + std::to_string(face_index) + (atlas ? "\natlas" : "");
    for (const FontVerdict &v : verdicts)
        if (v.key == key) return v.why.empty();
    std::string why = launcher_font_problem(path, face_index, ranges, atlas);
    // Reached just when no verdict was stored, and the next line stores one, so a refused font is
    // reported once until the file changes or the verdicts are reset.
    if (!why.empty()) std::fprintf(stderr, "[launcher] font %s refused: %s\n", path, why.c_str());
    verdicts.push_back({key, why});
    return why.empty();
}

void launcher_font_verdicts_reset() { verdicts.clear(); }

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
    // The role indexes the tables above, so a value outside them is turned away first.
    if (role < 0 || role > 3) return {};
    // Each candidate is checked before the UI library gets it: a damaged
    // file beside the program is named and the next one tried, down to the
    // built-in font.
    static const ImWchar *const ranges[4] = {main_ranges, nullptr, symbol_ranges, nullptr};
    auto usable = [&](const std::string &path) {
        // Tested apart from the font check so that a missing candidate is passed over in silence
        // and not logged as refused.
        if (!launcher_file_readable(path.c_str())) return false;
        const int face = role == LAUNCHER_FONT_JAPANESE ? launcher_font_face_index(path.c_str(), "JP") : 0;
        // Colour emoji are drawn by FreeType itself, not the UI library.
        return launcher_font_usable(path.c_str(), face, role == LAUNCHER_FONT_JAPANESE ? japanese_ranges() : ranges[role],
                                    role != LAUNCHER_FONT_EMOJI);
    };
    std::string here = launcher_resolve_path(bundled[role]);
    if (usable(here)) return here;
    for (const char *p : system[role])
        if (p && usable(p)) return p;
    // Empty means that no candidate served. The rebuild then uses the built-in font or leaves that
    // set of glyphs out.
    return {};
}

int launcher_font_face_index(const char *path, const char *tag) {
    if (!path || !path[0] || !tag) return 0;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return 0;
    int found = 0;
    FT_Face face = nullptr;
    // Index -1 asks FreeType how many faces the file holds without opening one for use.
    if (FT_New_Face(lib, path, -1, &face) == 0) {
        const long faces = face->num_faces;
        FT_Done_Face(face);
        // At most 64 faces are tried, which bounds the work on a file that claims very many.
        for (long i = 0; i < faces && i < 64; i++) {
            if (FT_New_Face(lib, path, i, &face) != 0) continue;
            // Worked out before the face is released, because the family name belongs to the face.
            const bool match = face->family_name && std::strstr(face->family_name, tag);
            FT_Done_Face(face);
            if (match) {
                found = int(i);
                break;
            }
        }
    }
    FT_Done_FreeType(lib);
    // Also 0 when nothing matched or the file did not open, so an ordinary single-face font gets
    // its one face.
    return found;
}

void launcher_fonts_rebuild(const ThemePalette *palette, float scale, const char *main_font, const char *japanese_font,
                            const char *symbols_font, const char *emoji_font) {
    if (scale <= 0) scale = 1;
    ImGuiIO &io = ImGui::GetIO();
    // Drops the fonts of the previous build, so font pointers obtained earlier are no longer valid
    // after this.
    io.Fonts->Clear();
    const float size = palette->metrics[11];
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.SizePixels = size;
    ImFont *font = nullptr;
    if (launcher_file_readable(main_font) && launcher_font_usable(main_font, 0, main_ranges))
        font = io.Fonts->AddFontFromFileTTF(main_font, size, &cfg, main_ranges);
    // There has to be a base font at this point, because everything added later is merged into it.
    if (!font) {
        ImFontConfig def;
        def.SizePixels = size;
        font = io.Fonts->AddFontDefault(&def);
    }
    ImFontConfig merge = cfg;
    // Merging adds glyphs to the font added before, so the main font must come first. A character
    // it already has keeps the main font's shape.
    merge.MergeMode = true;
    if (launcher_file_readable(japanese_font)) {
        // A collection (the system's CJK font) holds its Japanese face among others.
        ImFontConfig jp = merge;
        // The same index is checked and then loaded. Checking face 0 and loading another would
        // leave the loaded one unexamined.
        jp.FontNo = launcher_font_face_index(japanese_font, "JP");
        if (launcher_font_usable(japanese_font, jp.FontNo, japanese_ranges()))
            io.Fonts->AddFontFromFileTTF(japanese_font, size, &jp, io.Fonts->GetGlyphRangesJapanese());
    }
    // Set after the Japanese settings were copied, so it applies to the symbols alone.
    merge.PixelSnapH = true;
    if (launcher_file_readable(symbols_font) && launcher_font_usable(symbols_font, 0, symbol_ranges))
        io.Fonts->AddFontFromFileTTF(symbols_font, size, &merge, symbol_ranges);
    // The monochrome emoji ranges lie above U+FFFF, which this UI library's
    // 16-bit characters cannot hold: emoji come as coloured glyphs instead.
    (void)emoji_font;
    // Colour emoji: one coloured glyph per registered sequence, under its
    // private-use placeholder.
    launcher_emoji_render_all(int(size));
    std::vector<LauncherEmojiGlyph> &glyphs = launcher_emoji_glyphs();
    for (LauncherEmojiGlyph &g : glyphs) {
        // The rectangle from an earlier build belonged to the atlas cleared above, and -1 marks
        // glyphs without a picture for the copy loop.
        g.atlas_rect = -1;
        if (g.has_bitmap)
            g.atlas_rect = io.Fonts->AddCustomRectFontGlyph(font, ImWchar(g.code_point), g.bitmap.width, g.bitmap.height,
                                                            float(g.bitmap.width + 1),
                                                            ImVec2(0, (size - float(g.bitmap.height)) / 2));
    }
    // Packing happens here, so the rectangles must be reserved before it and can be filled in just
    // after it.
    io.Fonts->Build();
    unsigned char *tex = nullptr;
    int tw = 0, th = 0;
    // This returns the atlas's own buffer, so pixels written into it are part of what the texture
    // upload further down sends.
    io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
    for (const LauncherEmojiGlyph &g : glyphs) {
        if (g.atlas_rect < 0 || !tex) continue;
        const ImFontAtlasCustomRect *r = io.Fonts->GetCustomRectByIndex(g.atlas_rect);
        if (!r->IsPacked()) continue;
        // Clipped to the bitmap, the reserved rectangle and the texture, so a size mismatch cuts
        // the picture instead of writing outside it.
        for (int y = 0; y < g.bitmap.height && y < r->Height && r->Y + y < th; y++)
            for (int x = 0; x < g.bitmap.width && x < r->Width && r->X + x < tw; x++)
                std::memcpy(tex + (size_t(r->Y + y) * tw + r->X + x) * 4, &g.bitmap.pixels[(size_t(y) * g.bitmap.width + x) * 4], 4);
        // A coloured glyph is drawn with its own colours and not tinted with the text colour. The
        // const is cast away because the lookup returns a read-only glyph.
        if (ImFontGlyph *fg = const_cast<ImFontGlyph *>(font->FindGlyphNoFallback(ImWchar(g.code_point)))) fg->Colored = 1;
    }
    // Both flags are cleared once the pictures are in the atlas, so the next query does not ask
    // for another rebuild.
    dirty = false;
    launcher_emoji_clear_dirty();
    if (first_build) {
        first_build = false;
        std::fprintf(stderr, "[vek] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(),
                     launcher_flag_sheet_loaded() ? "bundled sheet" : "provider");
        // What the atlas came to hold: the main font's file, and whether
        // Japanese and symbol glyphs made it in.
        const char *main_name = main_font && launcher_file_readable(main_font) && launcher_font_usable(main_font, 0, main_ranges)
                                    ? std::strrchr(main_font, '/')
                                    : nullptr;
        // One character of each kind is looked up without the fallback glyph, which would
        // otherwise make a missing set look present.
        std::fprintf(stderr, "[vek] fonts: main %s; japanese %s; symbols %s\n",
                     main_name ? main_name + 1 : "built-in", font->FindGlyphNoFallback(0x65E5) ? "yes" : "no",
                     font->FindGlyphNoFallback(0x2605) ? "yes" : "no");
    }
    // The old texture goes before the new one is made from the changed atlas. Both calls need the
    // OpenGL context to be current.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    // Begins from a fresh style and replaces the live one whole at the end, so repeated rebuilds
    // do not build on earlier values.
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

namespace {
// Typed text waiting for the focused field (see launcher_emoji_take_typed_text)
// and the turns it has waited.
std::string typed_pending;
int typed_pending_turns = 0;

// Inserts the waiting text, as placeholders, over the selection or at the
// cursor; a field too full for it is left as it was.
void insert_typed_text(ImGuiInputTextCallbackData *data) {
    char converted[1024];
    launcher_emoji_text(typed_pending.c_str(), converted, sizeof converted);
    // Emptied before the insertion, so text that does not fit is dropped and not tried again in
    // the next callback.
    typed_pending.clear();
    if (data->SelectionStart != data->SelectionEnd) {
        // The selection's start lies after its end when it was made backwards, hence the smaller
        // one and the absolute length.
        const int a = std::min(data->SelectionStart, data->SelectionEnd);
        data->DeleteChars(a, std::abs(data->SelectionEnd - data->SelectionStart));
        data->CursorPos = a;
    }
    data->InsertChars(data->CursorPos, converted);
    // Collapses the selection onto the cursor, which the insertion has moved behind the new text.
    data->SelectionStart = data->SelectionEnd = data->CursorPos;
}
}  // namespace

bool launcher_emoji_take_typed_text(const char *utf8) {
    if (!utf8 || !utf8[0]) return false;
    // Once something waits, plain letters join it as well. Otherwise they would reach the field
    // first and the order of typing would be lost.
    bool above_bmp = !typed_pending.empty();
    // A byte of the form 11110xxx starts a four-byte character, which is one above U+FFFF.
    // U+1F600, for instance, begins with 0xF0.
    for (const char *p = utf8; *p && !above_bmp; p++) above_bmp = (static_cast<unsigned char>(*p) & 0xF8) == 0xF0;
    if (!above_bmp) return false;
    if (typed_pending.empty()) typed_pending_turns = 0;
    // Past this length further text is still reported as taken but no longer stored. The test
    // comes before the append, so one piece may go over it.
    if (typed_pending.size() < 512) typed_pending += utf8;
    return true;
}

void launcher_emoji_typed_text_clear() {
    // A field takes the text in the frame after it came (or the one after
    // that, when it was edited in that frame); then it is dropped.
    if (!typed_pending.empty() && ++typed_pending_turns > 2) typed_pending.clear();
}

int launcher_emoji_input_callback(ImGuiInputTextCallbackData *data) {
    if (!data || !data->Buf) return 0;
    if (!typed_pending.empty() && (data->EventFlag == ImGuiInputTextFlags_CallbackAlways ||
                                   data->EventFlag == ImGuiInputTextFlags_CallbackEdit))
        insert_typed_text(data);
    // The insertion above is served by both events, but the conversion below runs for edits alone.
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char restored[1024], converted[1024];
    // Placeholders are first turned back into their emoji and the whole text converted again, so
    // an edit that completes a longer sequence next to an existing placeholder can join with it.
    launcher_emoji_text_restore(data->Buf, restored, sizeof restored);
    launcher_emoji_text(restored, converted, sizeof converted);
    const int length = int(std::strlen(converted));
    // An unchanged text is left alone, which keeps the cursor and the selection. A result without
    // room for its terminator is not written either.
    if (std::strcmp(converted, data->Buf) == 0 || length >= data->BufSize) return 0;
    // The cursor after the same conversion of the text before it.
    int cursor = std::max(0, std::min(data->CursorPos, data->BufTextLen));
    // Leaves room for the terminator in the copy made below.
    cursor = std::min(cursor, 1023);
    char before[1024], before_restored[1024], before_converted[1024];
    std::memcpy(before, data->Buf, size_t(cursor));
    before[cursor] = 0;
    launcher_emoji_text_restore(before, before_restored, sizeof before_restored);
    launcher_emoji_text(before_restored, before_converted, sizeof before_converted);
    // The text before the cursor may shrink or grow in the conversion, so the old byte position
    // cannot be reused and its converted length is taken.
    const int at = int(std::strlen(before_converted));
    // The change goes through the library's own functions, which keep its text length and its
    // changed mark in step with the buffer.
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, converted);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}

void launcher_draw_flag(const ThemePalette *palette, const char *code) {
    if (!code || !code[0] || !code[1]) return;
    // The cast comes first because toupper is undefined for the negative values that bytes from
    // 0x80 up can have as a plain char.
    const char a = char(std::toupper(static_cast<unsigned char>(code[0])));
    const char b = char(std::toupper(static_cast<unsigned char>(code[1])));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    if (launcher_flag_sheet_has(a, b)) {
        // Two regional indicators of four bytes each and the terminator.
        char pair[9];
        // Letters map in order from the first indicator: S is 18 places after A, so it becomes
        // 0x1F1E6 + 18 = 0x1F1F8.
        launcher_utf8_encode(0x1F1E6 + uint32_t(a - 'A'), pair);
        launcher_utf8_encode(0x1F1E6 + uint32_t(b - 'A'), pair + 4);
        pair[8] = 0;
        char text[32];
        launcher_emoji_text(pair, text, sizeof text);
        ImGui::TextUnformatted(text);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        // Without a picture the two letters appear in brackets in the dimmed text colour, so the
        // code stays readable.
        ImGui::TextColored(col(palette, 12), "[%c%c]", a, b);
    }
    // Whatever the caller draws next stands on the same line, six pixels on. An invalid code
    // returned earlier and leaves the layout untouched.
    ImGui::SameLine(0, 6);
}
