#include "launcher/ui/emoji_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

#include "launcher/emoji.h"

namespace {

// Main thread only, like the emoji registry.
FT_Library library = nullptr;
FT_Face face = nullptr;

// Without a shaper, a sequence is drawn as the glyph of its first code
// point (joined sequences and flags show their first part).
bool rasterize(const char *seq, size_t len, int size, LauncherEmojiBitmap *out) {
    if (!face || !seq || !len || size < 1 || !out) return false;
    uint32_t cp = 0;
    if (!launcher_utf8_decode(seq, len, &cp)) return false;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap &b = face->glyph->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_BGRA || b.width == 0 || b.rows == 0) return false;
    int sw = int(b.width), sh = int(b.rows);
    int h = size, w = int(double(sw) * size / sh + 0.5);
    if (w < 1 || w > 1024 || h > 1024) return false;
    out->width = w;
    out->height = h;
    out->pixels.assign(size_t(w) * size_t(h) * 4, 0);
    // Area average of the strike's premultiplied pixels, then straight alpha.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int y0 = y * sh / h, y1 = std::max(y0 + 1, (y + 1) * sh / h);
            int x0 = x * sw / w, x1 = std::max(x0 + 1, (x + 1) * sw / w);
            uint32_t acc[4] = {}, n = 0;
            for (int yy = y0; yy < y1 && yy < sh; yy++)
                for (int xx = x0; xx < x1 && xx < sw; xx++) {
                    const unsigned char *p = b.buffer + size_t(yy) * size_t(b.pitch) + size_t(xx) * 4;
                    acc[0] += p[2], acc[1] += p[1], acc[2] += p[0], acc[3] += p[3];
                    n++;
                }
            if (!n) continue;
            uint8_t *d = &out->pixels[(size_t(y) * w + x) * 4];
            uint32_t a = acc[3] / n;
            for (int c = 0; c < 3; c++) d[c] = uint8_t(a ? std::min<uint32_t>(255, acc[c] / n * 255 / a) : 0);
            d[3] = uint8_t(a);
        }
    return true;
}

}  // namespace

bool launcher_emoji_freetype_start(const char *font_path) {
    if (face) return true;
    if (!library && FT_Init_FreeType(&library) != 0) return false;
    if (!font_path || FT_New_Face(library, font_path, 0, &face) != 0) {
        face = nullptr;
        return false;
    }
    // Colour bitmap fonts carry fixed strikes; take the first.
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    launcher_emoji_set_rasterizer(rasterize, "freetype");
    return true;
}

void launcher_emoji_freetype_stop() {
    launcher_emoji_set_rasterizer(nullptr, nullptr);
    if (face) FT_Done_Face(face);
    face = nullptr;
}
