/*
 * Finds emoji in UTF-8 text and swaps each for a single code point that stands for a rendered
 * bitmap. launcher_emoji_text walks the text with launcher_emoji_find and asks
 * launcher_emoji_glyph for each sequence, which registers new ones and renders them from the flag
 * sheet or the installed rasterizer. launcher_emoji_text_restore turns the code points back into
 * the sequences. Nothing gets a glyph until launcher_emoji_render_all has set a size, and the
 * dirty flag then reports new bitmaps that the atlas lacks. The registry and the sheet are shared
 * without locks.
 */
#include "launcher/emoji.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include <stb/stb_image.h>

namespace {

struct Range {
    // Both ends are included.
    uint32_t lo, hi;
};
// Code points that count as emoji on their own, without a variation selector after them.
const Range presentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};
// Code points that count as emoji only when U+FE0F follows. Some, such as 0x26CE, are in both
// tables; launcher_emoji_cluster_length asks the other table first, so those need no selector.
const Range text_default[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699}, {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714}, {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07}, {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N> bool in(const Range (&t)[N], uint32_t cp) {
    for (const Range &r : t)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool skin(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// The launcher's main thread owns the registry.
struct Registry {
    // The glyph at position i has the code point LAUNCHER_EMOJI_FIRST + i, and index maps its
    // sequence to i. Entries must therefore never be removed or reordered one by one.
    std::vector<LauncherEmojiGlyph> glyphs;
    std::unordered_map<std::string, int> index;
    size_t total_bytes = 0;
    // 0 until the first launcher_emoji_render_all, and again after a reset.
    int glyph_size = 0;
    bool dirty = false;
    LauncherEmojiRasterizer raster = nullptr;
    const char *name = "none";
} reg;

// The flag sheet, process-wide, on the launcher's main thread.
struct FlagSheet {
    int width = 0, height = 0, cell_width = 0, cell_height = 0;
    std::vector<uint8_t> pixels;  // RGBA
    // Row is the first letter and column the second; 1 where the cell has a pixel that is not
    // fully transparent.
    uint8_t present[26][26] = {};
    bool loaded = false;
} sheet;

int letter_index(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

// Adds the new bitmap to reg.total_bytes but does not take off the one it replaces. It therefore
// suits a new glyph, or a run over all glyphs after the total was set to 0. On failure the glyph
// is left without a bitmap.
bool render(LauncherEmojiGlyph &g) {
    g.has_bitmap = false;
    g.bitmap = LauncherEmojiBitmap();
    if (reg.glyph_size <= 0) return false;
    LauncherEmojiBitmap b;
    if (!launcher_emoji_render(g.sequence.data(), g.sequence.size(), reg.glyph_size, &b)) return false;
    size_t bytes = b.pixels.size();
    if (b.width < 1 || b.height < 1 || b.width > 1024 || b.height > 1024 || bytes != size_t(b.width) * b.height * 4 ||
        reg.total_bytes + bytes > LAUNCHER_EMOJI_BYTES_MAX)
        return false;
    reg.total_bytes += bytes;
    g.bitmap = std::move(b);
    g.has_bitmap = true;
    return true;
}

}  // namespace

bool launcher_flag_sheet_load(const char *path) {
    if (!path || !path[0]) return false;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char sig[8] = {};
    // stb_image decodes other formats as well, so the signature is what limits the sheet to PNG.
    const bool png = std::fread(sig, 1, 8, f) == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
    std::fclose(f);
    if (!png) return false;
    int w = 0, h = 0, n = 0;
    unsigned char *data = stbi_load(path, &w, &h, &n, 4);
    if (!data) return false;
    // The sheet is a grid of 26 by 26 equal cells, so both sides must divide evenly: 1664 x 1248
    // gives cells of 64 x 48.
    if (w < 26 || h < 26 || w % 26 || h % 26) {
        stbi_image_free(data);
        return false;
    }
    // The sheet is built aside and moved in at the end, so a failed load leaves the earlier one in
    // use.
    FlagSheet fresh;
    fresh.width = w;
    fresh.height = h;
    fresh.cell_width = w / 26;
    fresh.cell_height = h / 26;
    fresh.pixels.assign(data, data + size_t(w) * size_t(h) * 4);
    stbi_image_free(data);
    for (int r = 0; r < 26; r++)
        for (int c = 0; c < 26; c++) {
            bool any = false;
            for (int y = r * fresh.cell_height; y < (r + 1) * fresh.cell_height && !any; y++)
                for (int x = c * fresh.cell_width; x < (c + 1) * fresh.cell_width && !any; x++)
                    any = fresh.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] != 0;
            fresh.present[r][c] = any ? 1 : 0;
        }
    fresh.loaded = true;
    sheet = std::move(fresh);
    return true;
}

bool launcher_flag_sheet_loaded() { return sheet.loaded; }

void launcher_flag_sheet_forget() { sheet = FlagSheet(); }

bool launcher_flag_sheet_has(char l1, char l2) {
    const int r = letter_index(l1), c = letter_index(l2);
    return sheet.loaded && r >= 0 && c >= 0 && sheet.present[r][c];
}

bool launcher_flag_sheet_render(char l1, char l2, int size, LauncherEmojiBitmap *out) {
    if (!out || size < 1 || !launcher_flag_sheet_has(l1, l2)) return false;
    const int r = letter_index(l1), c = letter_index(l2);
    const int ch = sheet.cell_height, cw = sheet.cell_width;
    // The height is fixed and the width follows the cell's shape: a 64 x 48 cell at size 24
    // becomes 32 wide.
    const int w = int(double(cw) * size / ch + 0.5);
    if (w < 1 || w > 1024 || size > 1024) return false;
    out->width = w;
    out->height = size;
    out->pixels.assign(size_t(w) * size_t(size) * 4, 0);
    // Area resampling with alpha-weighted colours.
    for (int y = 0; y < size; y++) {
        const int y0 = int(int64_t(y) * ch / size);
        // When enlarging, a target row can cover less than one source row. With 48 rows drawn at
        // 96, row 4 starts at 2 and would also end at 2; the end becomes 3, so there is always a
        // pixel to sample.
        const int y1 = std::min(ch, std::max(int(int64_t(y + 1) * ch / size), y0 + 1));
        for (int x = 0; x < w; x++) {
            const int x0 = int(int64_t(x) * cw / w);
            const int x1 = std::min(cw, std::max(int(int64_t(x + 1) * cw / w), x0 + 1));
            double sum[3] = {}, alpha = 0;
            int count = 0;
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++) {
                    const uint8_t *p = &sheet.pixels[(size_t(r * ch + yy) * size_t(sheet.width) + size_t(c * cw + xx)) * 4];
                    const double a = p[3] / 255.0;
                    // Weighting by alpha keeps the hidden colour of transparent pixels out of the
                    // edges. One opaque red pixel among three clear ones gives red 255 with alpha
                    // 64, not a darkened red.
                    for (int k = 0; k < 3; k++) sum[k] += p[k] * a;
                    alpha += a;
                    count++;
                }
            uint8_t *d = &out->pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (count && alpha > 0) {
                for (int k = 0; k < 3; k++) d[k] = uint8_t(int(sum[k] / alpha + 0.5));
                d[3] = uint8_t(int(alpha / count * 255 + 0.5));
            }
        }
    }
    return true;
}

bool launcher_flag_pair_letters(const char *s, size_t len, char *l1, char *l2) {
    if (!s || len != 8) return false;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s);
    // The regional letters U+1F1E6 to U+1F1FF share the bytes F0 9F 87 and differ in the last, A6
    // to BF. Last bytes AB and B7 are 5 and 17 places after 'A', which gives "FR".
    for (int i = 0; i < 2; i++)
        if (b[i * 4] != 0xF0 || b[i * 4 + 1] != 0x9F || b[i * 4 + 2] != 0x87 || b[i * 4 + 3] < 0xA6 || b[i * 4 + 3] > 0xBF)
            return false;
    if (l1) *l1 = char('A' + (b[3] - 0xA6));
    if (l2) *l2 = char('A' + (b[7] - 0xA6));
    return true;
}

bool launcher_emoji_render(const char *seq, size_t len, int size, LauncherEmojiBitmap *out) {
    if (!seq || !len || size < 1 || !out) return false;
    char a = 0, b = 0;
    // The sheet has precedence for flags; a pair it lacks still goes to the rasterizer.
    if (launcher_flag_pair_letters(seq, len, &a, &b) && launcher_flag_sheet_has(a, b))
        return launcher_flag_sheet_render(a, b, size, out);
    return reg.raster && reg.raster(seq, len, size, out);
}

size_t launcher_utf8_decode(const char *bytes, size_t length, uint32_t *cp) {
    if (!bytes || length == 0) return 0;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    unsigned char c = b[0];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // A bad lead byte, a cut-off sequence or a wrong continuation byte yields 0xFFFD with length
    // 1, so callers move on by one byte. A real U+FFFD has length 3, which tells them apart.
    // Well-formed E2 9A A1 gives 0x26A1 and 3.
    if (n == 0 || n > length) {
        *cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < n; i++) {
        if ((b[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return 1;
        }
        v = v << 6 | (b[i] & 0x3F);
    }
    *cp = v;
    return n;
}

// Returns the number of bytes and writes no terminator. Values above 0x10FFFF must not be passed.
size_t launcher_utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | cp >> 6), out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | cp >> 12), out[1] = char(0x80 | ((cp >> 6) & 0x3F)), out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | cp >> 18), out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F)), out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

bool launcher_emoji_presentation(uint32_t cp) { return in(presentation, cp); }
bool launcher_emoji_text_default(uint32_t cp) { return in(text_default, cp); }

// Returns the bytes of one emoji at the start of s, without joiners, or 0 if none starts there.
// The helper next gives 0 at the end of the text, so each optional part simply fails to match
// there.
size_t launcher_emoji_cluster_length(const char *s, size_t len) {
    uint32_t c = 0;
    size_t n = launcher_utf8_decode(s, len, &c);
    if (!n) return 0;
    auto next = [&](size_t at, uint32_t *cp) { return at < len ? launcher_utf8_decode(s + at, len - at, cp) : 0; };
    uint32_t d = 0;
    size_t k;
    // A digit, '#' or '*' is an emoji only as a keycap. '1' with U+FE0F and U+20E3 is 1 + 3 + 3 =
    // 7 bytes; a plain '1' gives 0 and stays text.
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        size_t at = n;
        if ((k = next(at, &d)) && d == 0xFE0F) at += k;
        if ((k = next(at, &d)) && d == 0x20E3) return at + k;
        return 0;
    }
    // Letters pair from the left, so three in a row make one flag and a single letter.
    if (regional(c)) {
        if ((k = next(n, &d)) && regional(d)) return n + k;
        return n;
    }
    if (!launcher_emoji_presentation(c) && !skin(c)) {
        if (!launcher_emoji_text_default(c)) return 0;
        if (!(k = next(n, &d)) || d != 0xFE0F) return 0;
        size_t at = n + k;
        if ((k = next(at, &d)) && skin(d)) at += k;
        return at;
    }
    size_t at = n;
    if ((k = next(at, &d)) && d == 0xFE0F) at += k;
    if (!skin(c) && (k = next(at, &d)) && skin(d)) at += k;
    // Tags belong to the emoji only if U+E007F closes them; otherwise the cluster ends before the
    // first tag. The flag 0x1F3F4 with five tags and the closing one is 7 x 4 = 28 bytes.
    if ((k = next(at, &d)) && tag(d)) {
        size_t t = at;
        while ((k = next(t, &d)) && tag(d)) t += k;
        if ((k = next(t, &d)) && d == 0xE007F) at = t + k;
    }
    return at;
}

bool launcher_emoji_find(const char *text, size_t len, size_t from, size_t *start, size_t *out_len) {
    if (!text) return false;
    size_t i = from;
    while (i < len) {
        size_t n = launcher_emoji_cluster_length(text + i, len - i);
        if (n) {
            size_t end = i + n;
            for (;;) {
                uint32_t j = 0;
                size_t k = end < len ? launcher_utf8_decode(text + end, len - end, &j) : 0;
                // U+200D joins the next emoji to this one: 0x1F468, joiner, 0x1F469 is 4 + 3 + 4 =
                // 11 bytes. A joiner with no emoji after it is left outside the match.
                if (!k || j != 0x200D) break;
                size_t m = launcher_emoji_cluster_length(text + end + k, len - end - k);
                if (!m) break;
                end += k + m;
            }
            if (start) *start = i;
            if (out_len) *out_len = end - i;
            return true;
        }
        uint32_t cp = 0;
        size_t step = launcher_utf8_decode(text + i, len - i, &cp);
        i += step ? step : 1;
    }
    return false;
}

void launcher_emoji_set_rasterizer(LauncherEmojiRasterizer fn, const char *name) {
    reg.raster = fn;
    // Only the pointer is kept, so the name must stay alive, as a string literal does.
    reg.name = fn && name ? name : "none";
}

const char *launcher_emoji_backend_name() { return reg.name; }

uint32_t launcher_emoji_glyph(const char *seq, size_t len) {
    // Before the first atlas build there is no size to render at: the text
    // stays as it is until the frame after that build.
    if (!seq || !len || reg.glyph_size <= 0) return 0;
    std::string key(seq, len);
    auto it = reg.index.find(key);
    // A sequence that failed to render is registered too, so it gives 0 here without another
    // attempt for each text drawn. launcher_emoji_render_all tries it again at a new size.
    if (it != reg.index.end()) return reg.glyphs[size_t(it->second)].has_bitmap ? reg.glyphs[size_t(it->second)].code_point : 0;
    // A full registry, or one whose bitmaps have used up their bytes, takes
    // no new sequence: it stays text.
    if ((!reg.raster && !sheet.loaded) || reg.glyphs.size() >= LAUNCHER_EMOJI_MAX ||
        reg.total_bytes >= LAUNCHER_EMOJI_BYTES_MAX)
        return 0;
    LauncherEmojiGlyph g;
    g.sequence.assign(seq, seq + len);
    // The code point and the index entry below both use the size before push_back; the three steps
    // must stay in agreement.
    g.code_point = LAUNCHER_EMOJI_FIRST + uint32_t(reg.glyphs.size());
    g.has_bitmap = false;
    g.atlas_rect = -1;
    // Only a new bitmap needs the atlas built again.
    if (render(g)) reg.dirty = true;
    reg.index[key] = int(reg.glyphs.size());
    reg.glyphs.push_back(std::move(g));
    return reg.glyphs.back().has_bitmap ? reg.glyphs.back().code_point : 0;
}

void launcher_emoji_text(const char *text, char *out, size_t out_size) {
    if (!out || !out_size) return;
    // out is cleared before text is read, so the two must not share a buffer.
    out[0] = 0;
    if (!text) return;
    size_t len = std::strlen(text), o = 0, at = 0, s = 0, n = 0;
    auto put = [&](const char *p, size_t k) {
        // One byte is kept for the terminator, and a piece is written whole or not at all. The
        // first piece that does not fit ends the output.
        if (o + k >= out_size) return false;
        std::memcpy(out + o, p, k);
        o += k;
        return true;
    };
    bool full = false;
    while (!full && launcher_emoji_find(text, len, at, &s, &n)) {
        for (size_t i = at; i < s && !full; i++) full = !put(text + i, 1);
        if (full) break;
        uint32_t cp = launcher_emoji_glyph(text + s, n);
        if (cp) {
            char enc[4];
            full = !put(enc, launcher_utf8_encode(cp, enc));
        } else {
            full = !put(text + s, n);
        }
        at = s + n;
    }
    for (size_t i = at; i < len && !full; i++) full = !put(text + i, 1);
    out[o] = 0;
}

void launcher_emoji_text_restore(const char *text, char *out, size_t out_size) {
    if (!out || !out_size) return;
    out[0] = 0;
    if (!text) return;
    size_t len = std::strlen(text), o = 0, i = 0;
    while (i < len) {
        uint32_t cp = 0;
        size_t n = launcher_utf8_decode(text + i, len - i, &cp);
        // An undecodable byte must not be looked up as a code point; its one byte is copied
        // unchanged.
        if (cp == 0xFFFD && n == 1) cp = 0;  // copied as it is
        const char *piece = text + i;
        size_t k = n;
        if (cp >= LAUNCHER_EMOJI_FIRST && cp < LAUNCHER_EMOJI_FIRST + reg.glyphs.size()) {
            const LauncherEmojiGlyph &g = reg.glyphs[cp - LAUNCHER_EMOJI_FIRST];
            piece = g.sequence.data();
            k = g.sequence.size();
        }
        // The result can be longer than the input, since one code point may expand to a long
        // joined sequence. Output stops before a piece that does not fit.
        if (o + k >= out_size) break;
        std::memcpy(out + o, piece, k);
        o += k;
        i += n;
    }
    out[o] = 0;
}

// Callers may change fields of a glyph, but adding, removing or moving entries would break the
// link between position and code point.
std::vector<LauncherEmojiGlyph> &launcher_emoji_glyphs() { return reg.glyphs; }

void launcher_emoji_render_all(int size) {
    if (size == reg.glyph_size) return;
    reg.glyph_size = size;
    // Every bitmap is replaced, so the count starts again. The byte budget is then used up in
    // order of registration, and later glyphs may end without a bitmap. Code points do not change,
    // so converted text keeps its meaning.
    reg.total_bytes = 0;
    for (LauncherEmojiGlyph &g : reg.glyphs) render(g);
}

bool launcher_emoji_fonts_dirty() { return reg.dirty; }
void launcher_emoji_clear_dirty() { reg.dirty = false; }

void launcher_emoji_reset() {
    // The rasterizer and its name outlive the reset; the glyphs and the size do not. Text
    // converted earlier must be dropped, as its code points now have no sequence or may be given
    // to another one. The flag sheet is not affected.
    LauncherEmojiRasterizer r = reg.raster;
    const char *name = reg.name;
    reg = Registry();
    reg.raster = r;
    reg.name = name;
}
