/*
 * Turns a UTF-8 emoji sequence into a straight-alpha RGBA bitmap from a colour bitmap font.
 * Starting opens the face, reads its substitution table and registers the rasteriser, which the
 * emoji registry then calls. A sequence goes through the font's ligatures to one glyph, and the
 * glyph's fixed-size picture is scaled to the height asked for. The flag sheet maker uses the same
 * path for 26 by 26 letter pairs and then stops the backend. The face, the library and the table
 * are shared state, and an open face is what marks the backend as started.
 */
#include "launcher/ui/emoji_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/png.h"

#include "launcher/emoji.h"

namespace {

// Main thread only, like the emoji registry.
FT_Library library = nullptr;
FT_Face face = nullptr;

// The font's glyph substitution table, read once.
std::vector<uint8_t> gsub;

// A read past the end gives 0 instead of failing, so the walkers below can follow any offset in a
// damaged table. Bytes 01 02 read as 0x0102.
uint16_t be16(const std::vector<uint8_t> &t, size_t at) { return at + 2 <= t.size() ? uint16_t(t[at] << 8 | t[at + 1]) : 0; }
uint32_t be32(const std::vector<uint8_t> &t, size_t at) { return uint32_t(be16(t, at)) << 16 | be16(t, at + 2); }

// The coverage index of a glyph, or -1.
int coverage_index(const std::vector<uint8_t> &t, size_t at, uint16_t glyph) {
    const uint16_t format = be16(t, at), count = be16(t, at + 2);
    // Format 1 is a plain list of glyphs, and the place in the list is the index.
    if (format == 1) {
        for (uint16_t i = 0; i < count; i++)
            if (be16(t, at + 4 + size_t(i) * 2) == glyph) return i;
    } else if (format == 2) {
        for (uint16_t i = 0; i < count; i++) {
            // Format 2 has six-byte records: first glyph, last glyph, index of the first. With a
            // range of 10 to 20 that starts at index 5, glyph 12 gets 5 + 2 = 7.
            const size_t r = at + 4 + size_t(i) * 6;
            if (glyph >= be16(t, r) && glyph <= be16(t, r + 2)) return be16(t, r + 4) + (glyph - be16(t, r));
        }
    }
    return -1;
}

// The glyph a ligature subtable (type 4, format 1) makes of `glyphs`, or 0.
uint16_t ligature_in(const std::vector<uint8_t> &t, size_t sub, const std::vector<uint16_t> &glyphs) {
    if (be16(t, sub) != 1) return 0;
    // The first glyph alone picks the ligature set. The set's index must also lie within the
    // subtable's own count.
    const int k = coverage_index(t, sub + be16(t, sub + 2), glyphs[0]);
    if (k < 0 || k >= be16(t, sub + 4)) return 0;
    const size_t set = sub + be16(t, sub + 6 + size_t(k) * 2);
    for (uint16_t i = 0, n = be16(t, set); i < n; i++) {
        const size_t lig = set + be16(t, set + 2 + size_t(i) * 2);
        // The stored count includes the first glyph, so it must equal the whole sequence. A
        // ligature of just the first few glyphs does not match.
        if (be16(t, lig + 2) != glyphs.size()) continue;
        bool same = true;
        // The first glyph is not repeated in the record, so the stored list begins with the second
        // one.
        for (size_t c = 1; c < glyphs.size() && same; c++) same = be16(t, lig + 4 + (c - 1) * 2) == glyphs[c];
        if (same) return be16(t, lig);
    }
    return 0;
}

// The one glyph the font's ligatures make of a whole code point sequence
// (flags, keycaps, joined sequences), or 0. Every offset is checked against
// the table's size by the readers (a short read gives 0).
uint16_t ligature_glyph(const std::vector<uint16_t> &glyphs) {
    if (gsub.size() < 10 || glyphs.size() < 2) return 0;
    const size_t list = be16(gsub, 8);
    // Lookups are tried in table order, whatever script or feature they belong to, and the first
    // match wins.
    for (uint16_t i = 0, n = be16(gsub, list); i < n; i++) {
        const size_t lookup = list + be16(gsub, list + 2 + size_t(i) * 2);
        uint16_t type = be16(gsub, lookup);
        for (uint16_t j = 0, m = be16(gsub, lookup + 4); j < m; j++) {
            size_t sub = lookup + be16(gsub, lookup + 6 + size_t(j) * 2);
            uint16_t kind = type;
            if (type == 7) {  // extension: the real subtable further on
                kind = be16(gsub, sub + 2);
                // This 32-bit offset counts from the extension record itself, so it is added to
                // the subtable's place and not to the lookup's.
                sub += be32(gsub, sub + 4);
            }
            if (kind != 4) continue;
            if (uint16_t g = ligature_in(gsub, sub, glyphs)) return g;
        }
    }
    return 0;
}

// The glyph of a sequence: its ligature when the font joins it, else the
// glyph of its first code point (without U+FE0F).
FT_UInt sequence_glyph(const char *seq, size_t len) {
    std::vector<uint16_t> glyphs;
    uint32_t first = 0;
    for (size_t at = 0; at < len;) {
        uint32_t cp = 0;
        const size_t n = launcher_utf8_decode(seq + at, len - at, &cp);
        // Malformed UTF-8 ends the sequence here, and what was read so far is still drawn.
        if (!n) break;
        at += n;
        if (!first) first = cp;
        if (cp == 0xFE0F) continue;
        const FT_UInt g = FT_Get_Char_Index(face, cp);
        // A code point the font lacks, or one whose glyph number does not fit the table's 16 bits,
        // rules out a ligature, so the first code point is drawn alone.
        if (!g || g > 0xFFFF) return FT_Get_Char_Index(face, first);
        glyphs.push_back(uint16_t(g));
    }
    if (glyphs.size() >= 2)
        if (uint16_t lig = ligature_glyph(glyphs)) return lig;
    return first ? FT_Get_Char_Index(face, first) : 0;
}

bool load_table(FT_Face f) {
    FT_ULong length = 0;
    // With a null buffer FreeType reports just the length. A missing, empty or over 64 MiB table
    // is refused before memory is taken for it.
    if (FT_Load_Sfnt_Table(f, TTAG_GSUB, 0, nullptr, &length) != 0 || length == 0 || length > (64u << 20)) return false;
    gsub.assign(length, 0);
    if (FT_Load_Sfnt_Table(f, TTAG_GSUB, 0, gsub.data(), &length) != 0) gsub.clear();
    return !gsub.empty();
}

// A sequence is drawn as the glyph the font's ligatures make of it (a flag
// from its two regional indicators), else as its first code point's glyph.
bool rasterize(const char *seq, size_t len, int size, LauncherEmojiBitmap *out) {
    if (!face || !seq || !len || size < 1 || !out) return false;
    FT_UInt index = sequence_glyph(seq, len);
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap &b = face->glyph->bitmap;
    // Plain outline glyphs render as grey coverage and end here, so this backend yields colour
    // pictures alone.
    if (b.pixel_mode != FT_PIXEL_MODE_BGRA || b.width == 0 || b.rows == 0) return false;
    int sw = int(b.width), sh = int(b.rows);
    // The height is the requested size and the width keeps the proportions, rounded: a strike of
    // 136 by 128 at size 32 becomes 34 wide.
    int h = size, w = int(double(sw) * size / sh + 0.5);
    if (w < 1 || w > 1024 || h > 1024) return false;
    out->width = w;
    out->height = h;
    out->pixels.assign(size_t(w) * size_t(h) * 4, 0);
    // Area average of the strike's premultiplied pixels, then straight alpha.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Each target pixel covers at least one source row and column, so enlarging repeats
            // pixels instead of averaging none.
            int y0 = y * sh / h, y1 = std::max(y0 + 1, (y + 1) * sh / h);
            int x0 = x * sw / w, x1 = std::max(x0 + 1, (x + 1) * sw / w);
            uint32_t acc[4] = {}, n = 0;
            for (int yy = y0; yy < y1 && yy < sh; yy++)
                for (int xx = x0; xx < x1 && xx < sw; xx++) {
                    const unsigned char *p = b.buffer + size_t(yy) * size_t(b.pitch) + size_t(xx) * 4;
                    // The source order is blue, green, red, alpha and the output order is red,
                    // green, blue, alpha.
                    acc[0] += p[2], acc[1] += p[1], acc[2] += p[0], acc[3] += p[3];
                    n++;
                }
            if (!n) continue;
            uint8_t *d = &out->pixels[(size_t(y) * w + x) * 4];
            uint32_t a = acc[3] / n;
            // Dividing by alpha undoes the premultiplication: a mean of 64 with alpha 128 gives 64
            // * 255 / 128 = 127. Zero alpha gives black, which also avoids a division by zero.
            for (int c = 0; c < 3; c++) d[c] = uint8_t(a ? std::min<uint32_t>(255, acc[c] / n * 255 / a) : 0);
            d[3] = uint8_t(a);
        }
    return true;
}

}  // namespace

bool launcher_emoji_freetype_start(const char *font_path) {
    // While a face is open a further start succeeds without looking at the path. Stop first to
    // change fonts.
    if (face) return true;
    if (!library && FT_Init_FreeType(&library) != 0) return false;
    if (!font_path || FT_New_Face(library, font_path, 0, &face) != 0) {
        // Kept null on failure, because a non-null face means started everywhere else.
        face = nullptr;
        return false;
    }
    // Colour bitmap fonts carry fixed strikes; take the first.
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    // The result is not needed: without the table sequences fall back to their first code point's
    // glyph.
    load_table(face);
    launcher_emoji_set_rasterizer(rasterize, "freetype");
    return true;
}

void launcher_emoji_freetype_stop() {
    // Unregistered before the face is freed, so the registry cannot call a rasteriser that has
    // none. The library itself is kept for the next start.
    launcher_emoji_set_rasterizer(nullptr, nullptr);
    if (face) FT_Done_Face(face);
    face = nullptr;
    gsub.clear();
}

bool launcher_flag_sheet_make(const char *font_path, const char *png_path, int cw, int ch, int *drawn,
                              std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    if (cw < 1 || ch < 1 || cw > 256 || ch > 256) return fail("cell size out of range");
    if (!launcher_emoji_freetype_start(font_path)) return fail(std::string("cannot open the emoji font ") + (font_path ? font_path : ""));
    std::vector<uint8_t> sheet(size_t(cw) * 26 * size_t(ch) * 26 * 4, 0);
    int count = 0;
    // Two regional indicators of four UTF-8 bytes each. The length is passed along, so no
    // terminator is needed.
    char seq[8];
    for (int r = 0; r < 26; r++)
        for (int c = 0; c < 26; c++) {
            launcher_utf8_encode(0x1F1E6 + uint32_t(r), seq);
            launcher_utf8_encode(0x1F1E6 + uint32_t(c), seq + 4);
            std::vector<uint16_t> pair = {uint16_t(FT_Get_Char_Index(face, 0x1F1E6 + uint32_t(r))),
                                          uint16_t(FT_Get_Char_Index(face, 0x1F1E6 + uint32_t(c)))};
            // Only a real flag: a pair the font joins into one glyph.
            if (!pair[0] || !pair[1] || !ligature_glyph(pair)) continue;
            LauncherEmojiBitmap b;
            if (!rasterize(seq, 8, ch, &b)) continue;
            // Centred in its cell, cut to it.
            const int ox = (cw - b.width) / 2, oy = (ch - b.height) / 2;
            for (int y = 0; y < b.height; y++)
                for (int x = 0; x < b.width; x++) {
                    const int sx = ox + x, sy = oy + y;
                    if (sx < 0 || sy < 0 || sx >= cw || sy >= ch) continue;
                    // The sheet is one image 26 cells wide, so a step down is a whole sheet row
                    // and not a cell row.
                    const size_t d = ((size_t(r) * ch + sy) * size_t(cw) * 26 + size_t(c) * cw + sx) * 4;
                    std::memcpy(&sheet[d], &b.pixels[(size_t(y) * b.width + x) * 4], 4);
                }
            count++;
        }
    // This also unregisters the emoji backend, so a caller that still wants it must start it
    // again.
    launcher_emoji_freetype_stop();
    if (!count) return fail("the emoji font holds no flags");
    std::FILE *f = std::fopen(png_path, "wb");
    if (!f) return fail(std::string("cannot write ") + png_path);
    const bool ok = host_png_write(f, sheet.data(), uint32_t(cw) * 26, uint32_t(ch) * 26, 4);
    // Closing comes first in the test, so the file is closed even after a failed write. Closing
    // can fail too, when buffered bytes do not reach the disk.
    if (std::fclose(f) != 0 || !ok) return fail(std::string("cannot write ") + png_path);
    if (drawn) *drawn = count;
    return true;
}
