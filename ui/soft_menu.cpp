// The software-drawn menu and its 5x7 font. See soft_menu.h.
#include "ui/soft_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/overlay_menu.h"
#include "ui/palette.h"

namespace {

// A glyph as seven rows of five columns ('#' set), top row first.
constexpr uint64_t glyph(const char (&rows)[36]) {
    // The parameter's size makes the compiler check the drawing: a literal of other than 35
    // characters plus its terminator does not bind. The '-' glyph, for instance, sets only its
    // fourth row, bits 15 to 19, which gives 0xF8000.
    uint64_t m = 0;
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++)
            if (rows[r * 5 + c] == '#') m |= uint64_t(1) << (5 * r + (4 - c));
    return m;
}

// One entry of the font table. ui_glyph_5x7 scans the table from the front, so the order is free,
// but of two entries with the same character only the first would be found.
struct Glyph {
    char ch;
    uint64_t mask;
};

// Upper case, one-pixel strokes, the baseline on the last row.
constexpr Glyph kGlyphs[] = {
    {' ', 0},
    {'!', glyph("..#....#....#....#....#.........#..")},
    {'#', glyph(".#.#..#.#.#####.#.#.#####.#.#..#.#.")},
    {'%', glyph("##...##..#...#...#...#...#..##...##")},
    {'\'', glyph("..#....#...#.......................")},
    {'(', glyph("...#...#...#....#....#.....#.....#.")},
    {')', glyph(".#.....#.....#....#....#...#...#...")},
    {'+', glyph(".......#....#..#####..#....#.......")},
    {',', glyph("......................##....#...#..")},
    {'-', glyph("...............#####...............")},
    {'.', glyph("...........................##...##.")},
    {'/', glyph(".........#...#...#...#...#.........")},
    {':', glyph(".......#....#.........#....#.......")},
    {'<', glyph("...#...#...#...#.....#.....#.....#.")},
    {'=', glyph("..........#####.....#####..........")},
    {'>', glyph(".#.....#.....#.....#...#...#...#...")},
    {'?', glyph(".###.#...#....#...#...#.........#..")},
    {'[', glyph(".###..#....#....#....#....#....###.")},
    {']', glyph(".###....#....#....#....#....#..###.")},
    {'_', glyph("..............................#####")},
    {'0', glyph(".###.#...##..###.#.###..##...#.###.")},
    {'1', glyph("..#...##....#....#....#....#...###.")},
    {'2', glyph(".###.#...#....#...#...#...#...#####")},
    {'3', glyph("#####...#...#.....#.....##...#.###.")},
    {'4', glyph("...#...##..#.#.#..#.#####...#....#.")},
    {'5', glyph("######....####.....#....##...#.###.")},
    {'6', glyph("..##..#...#....####.#...##...#.###.")},
    {'7', glyph("#####....#...#...#...#....#....#...")},
    {'8', glyph(".###.#...##...#.###.#...##...#.###.")},
    {'9', glyph(".###.#...##...#.####....#...#..##..")},
    {'A', glyph(".###.#...##...#######...##...##...#")},
    {'B', glyph("####.#...##...#####.#...##...#####.")},
    {'C', glyph(".###.#...##....#....#....#...#.###.")},
    {'D', glyph("###..#..#.#...##...##...##..#.###..")},
    {'E', glyph("######....#....####.#....#....#####")},
    {'F', glyph("######....#....####.#....#....#....")},
    {'G', glyph(".###.#...##....#.####...##...#.####")},
    {'H', glyph("#...##...##...#######...##...##...#")},
    {'I', glyph(".###...#....#....#....#....#...###.")},
    {'J', glyph("..###...#....#....#.#..#.#..#..##..")},
    {'K', glyph("#...##..#.#.#..##...#.#..#..#.#...#")},
    {'L', glyph("#....#....#....#....#....#....#####")},
    {'M', glyph("#...###.###.#.##.#.##...##...##...#")},
    {'N', glyph("#...##...###..##.#.##..###...##...#")},
    {'O', glyph(".###.#...##...##...##...##...#.###.")},
    {'P', glyph("####.#...##...#####.#....#....#....")},
    {'Q', glyph(".###.#...##...##...##.#.##..#..##.#")},
    {'R', glyph("####.#...##...#####.#.#..#..#.#...#")},
    {'S', glyph(".#####....#.....###.....#....#####.")},
    {'T', glyph("#####..#....#....#....#....#....#..")},
    {'U', glyph("#...##...##...##...##...##...#.###.")},
    {'V', glyph("#...##...##...##...##...#.#.#...#..")},
    {'W', glyph("#...##...##...##.#.##.#.##.#.#.#.#.")},
    {'X', glyph("#...##...#.#.#...#...#.#.#...##...#")},
    {'Y', glyph("#...##...##...#.#.#...#....#....#..")},
    {'Z', glyph("#####....#...#...#...#...#....#####")},
};
// Close to the '?' entry but not equal to it: the third and fourth rows differ, so the two masks
// can be told apart.
constexpr uint64_t kFallback = glyph(".###.#...#...#...#....#.........#..");

// Turns a palette entry of floats into 0xRRGGBB, rounding down (0.5 becomes 127). Channels have to
// lie within 0 to 1, because only the low eight bits of the product are kept. The top byte stays
// 0; ui_fill_rect sets it when it writes.
uint32_t palette_colour(const ThemePalette &p, int index) {
    auto channel = [&](int c) { return uint32_t(int(p.colors[index][c] * 255.0f)) & 0xFF; };
    return channel(0) << 16 | channel(1) << 8 | channel(2);
}

// The pitch is in bytes, not pixels, hence the step through a byte pointer. y must not be
// negative, since it is widened to size_t; ui_fill_rect clips before it calls this.
uint32_t *row_ptr(uint32_t *pixels, int pitch, int y) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * size_t(pitch));
}

// Characters below 0x80 count; each takes 6 x scale pixels.
int text_length(const char *t) {
    // Must agree with ui_draw_text_5x7, which skips the same bytes without moving the pen; right
    // alignment relies on it. A two-byte UTF-8 letter therefore counts 0, and a null text has
    // length 0.
    int n = 0;
    for (; t && *t; t++)
        if (static_cast<unsigned char>(*t) < 0x80) n++;
    return n;
}

// Splits text into at most max_lines lines of at most width characters,
// breaking at spaces where it can (a word longer than a line is split); the
// last line keeps whatever is left and is cut by the drawing. Each line is
// (start, length) into text; the spaces at a break are dropped.
int wrap_lines(const char *t, int width, int max_lines, int (*lines)[2]) {
    // An empty text yields no line at all, so a caller that reserves room for at least one must do
    // that itself, as soft_layout does for the footer.
    if (!t || !*t || width < 1 || max_lines < 1) return 0;
    const int n = int(std::strlen(t));
    int count = 0, at = 0;
    while (at < n && count < max_lines) {
        while (at < n && t[at] == ' ') at++;
        // Only spaces were left, so no empty line is added for them.
        if (at >= n) break;
        if (count == max_lines - 1 || text_length(t + at) <= width) {
            lines[count][0] = at;
            lines[count][1] = n - at;
            count++;
            break;
        }
        // The last space within the width ends the line.
        int end = -1, chars = 0;
        // The loop looks at one character more than fits, so that a space right behind a full line
        // still counts as a break. With "AB CD" and width 2 the space at index 2 is seen and the
        // first line is "AB".
        for (int i = at; i < n && chars <= width; i++) {
            if (static_cast<unsigned char>(t[i]) >= 0x80) continue;
            if (t[i] == ' ') end = i;
            chars++;
        }
        // No space was found (end is still -1), so the word is cut after width counted characters:
        // "ABCDEF" at width 4 gives "ABCD" and "EF". Bytes of 0x80 and above move along without
        // counting. As width is at least 1, end always passes at and the outer loop makes
        // progress.
        if (end <= at) {
            end = at;
            for (int c = 0; end < n && c < width; end++)
                if (static_cast<unsigned char>(t[end]) < 0x80) c++;
        }
        lines[count][0] = at;
        lines[count][1] = end - at;
        count++;
        at = end;
    }
    return count;
}

}  // namespace

uint64_t ui_glyph_5x7(unsigned char c) {
    // The table holds capitals only, so letters are folded before the scan. A character such as
    // '&' or ';' matches no entry and gets kFallback.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    for (const Glyph &g : kGlyphs)
        if (static_cast<unsigned char>(g.ch) == c) return g.mask;
    return kFallback;
}

void ui_fill_rect(uint32_t *pixels, int width, int height, int pitch, int x, int y, int w, int h, uint32_t colour,
                  int alpha) {
    if (!pixels || width <= 0 || height <= 0) return;
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The right edge comes from the unclipped x, so x = -10 with w = 30 covers columns 0 to 19.
    // The sum is made in 64 bits because x + w may not fit an int, and a sum of 0 or less becomes
    // 0 before it is narrowed.
    int x1 = std::min(int64_t(x) + w, int64_t(width)) > 0 ? int(std::min(int64_t(x) + w, int64_t(width))) : 0;
    int y1 = std::min(int64_t(y) + h, int64_t(height)) > 0 ? int(std::min(int64_t(y) + h, int64_t(height))) : 0;
    // Also taken for a zero or negative w or h and for a rectangle wholly outside the buffer.
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t solid = 0xFF000000u | (colour & 0xFFFFFF);
    if (alpha >= 255) {
        for (int yy = y0; yy < y1; yy++) std::fill(row_ptr(pixels, pitch, yy) + x0, row_ptr(pixels, pitch, yy) + x1, solid);
        return;
    }
    // A negative alpha counts as 0: the colour stays, but the pixel's top byte still becomes 0xFF.
    // The weights add up to 255, so no channel can exceed 255 and spill into its neighbour. Black
    // at alpha 130 over a channel of 200 gives 125 * 200 / 255 = 98.
    const uint32_t a = uint32_t(std::max(alpha, 0)), na = 255 - a;
    const uint32_t nr = colour >> 16 & 0xFF, ng = colour >> 8 & 0xFF, nb = colour & 0xFF;
    for (int yy = y0; yy < y1; yy++) {
        uint32_t *row = row_ptr(pixels, pitch, yy);
        for (int xx = x0; xx < x1; xx++) {
            const uint32_t o = row[xx];
            const uint32_t r = (a * nr + na * (o >> 16 & 0xFF)) / 255;
            const uint32_t g = (a * ng + na * (o >> 8 & 0xFF)) / 255;
            const uint32_t b = (a * nb + na * (o & 0xFF)) / 255;
            row[xx] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
}

void ui_frame_rect(uint32_t *pixels, int width, int height, int pitch, int x, int y, int w, int h, int t,
                   uint32_t colour) {
    // The bars overlap in the corners. That does not show because they are opaque; blended bars
    // would tint the corners twice.
    ui_fill_rect(pixels, width, height, pitch, x, y, w, t, colour, 255);
    ui_fill_rect(pixels, width, height, pitch, x, y + h - t, w, t, colour, 255);
    ui_fill_rect(pixels, width, height, pitch, x, y, t, h, colour, 255);
    ui_fill_rect(pixels, width, height, pitch, x + w - t, y, t, h, colour, 255);
}

void ui_draw_text_5x7(uint32_t *pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
                      const char *text, int right_limit) {
    if (!pixels || !text || scale <= 0) return;
    int pen = x;
    for (const char *p = text; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) continue;
        // The glyph is measured without its spacing column, so the last one may end exactly at the
        // limit. From x = 0 at scale 2 with a limit of 22, the second glyph spans 12 to 22 and is
        // drawn, and the third stops the loop.
        if (pen + 5 * scale > right_limit) return;
        const uint64_t m = ui_glyph_5x7(c);
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++)
                if (m >> (5 * r + (4 - col)) & 1)
                    ui_fill_rect(pixels, width, height, pitch, pen + col * scale, y + r * scale, scale, scale, colour,
                                 255);
        pen += 6 * scale;
    }
}

void ui_overlay_value_text(const OverlayMenu *menu, const OverlayMenuItem *item, char *out, size_t size) {
    // Both marker strings are plain ASCII with glyphs of their own in kGlyphs, so neither is
    // skipped or replaced by the fallback.
    ui_overlay_item_value_text(menu, item, ">", "?", out, size);
}

namespace {

// Where everything of the software menu goes for a width x height picture:
// the drawing and the pointer's hit test share it.
struct SoftLayout {
    // The pixel size of one font dot, the panel's width, height, left and top, and the right limit
    // for text. Apart from the counts of rows, characters and lines, the distances below are
    // multiples of s too.
    int s, PW, PH, PX, PY, R;
    int e, hy;          // the header's extra height (a second line) and its y
    char header[256];
    const char *title;
    int y0, F, V;       // first row's y, the footer's top, visible rows
    bool list;          // the section list (else the rows of the page)
    uint64_t count, selected, first;
    // Points at a literal or at the selected item's help text and is not a copy. footer_lines
    // holds offsets into it, so the layout is good only while that text lives.
    const char *footer;
    int chars;          // characters per footer line
    int wf, nf, nn;     // footer lines found, footer lines drawn, notice lines
    // The first dimensions have to match the max_lines passed to wrap_lines in soft_layout.
    int footer_lines[4][2], notice_lines[3][2];
};

// Works from the menu and the picture size alone, so drawing and hit test agree as long as both
// get the same size and the menu has not changed between them. The callers check for null and for
// sizes of 0 or less. For 640x480: s = 2, a panel of 488x456 at (76, 12), R = 548.
void soft_layout(const OverlayMenu *menu, int width, int height, SoftLayout *L) {
    const int s = std::max(1, height / 224);
    L->s = s;
    L->PW = std::min(width - 12 * s, 244 * s);
    L->PH = height - 12 * s;
    L->PX = (width - L->PW) / 2;
    L->PY = 6 * s;
    L->R = L->PX + L->PW - 8 * s;
    L->title = menu->desc.title ? menu->desc.title : "Settings";
    // The breadcrumb appears only on a sub-page; the section list and a section's top page show
    // the subtitle.
    if (menu->in_section && menu->path[0]) ui_overlay_breadcrumb(menu, L->header, sizeof L->header);
    else std::snprintf(L->header, sizeof L->header, "%s", menu->desc.subtitle ? menu->desc.subtitle : "");
    const int hlen = text_length(L->header), tlen = text_length(L->title);
    L->e = 0;
    L->hy = L->PY + 8 * s;
    // Title and header share a line only if a gap of 4 dots remains between them. At 640x480 that
    // is 8 + 12 * characters against 456, so 37 characters together still fit and 38 send the
    // header to a second line, which moves the rows down by e.
    if (L->PW - 16 * s < 4 * s + 6 * s * hlen + 6 * s * tlen) {
        L->hy = L->PY + 18 * s;
        L->e = 10 * s;
    }
    L->y0 = L->PY + 32 * s + L->e;
    L->list = !menu->in_section;
    L->count = L->list ? menu->section_count : ui_overlay_row_count(menu);
    L->selected = L->list ? menu->current_section : menu->selection;
    // The footer says what the selected row does: its help, the sub-page
    // hint, or the keys. It and the notice wrap to the panel's width; the
    // rows give up the room the extra lines take.
    L->footer = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (L->selected < L->count && !L->list) {
        char sub[kOverlayPathMax];
        const OverlayMenuItem *item = ui_overlay_row_at(menu, L->selected, sub, sizeof sub);
        // A row inside the count that has no item is a sub-page.
        if (!item) L->footer = "ENTER OPEN  ESC BACK";
        else if (item->help && item->help[0]) L->footer = item->help;
    }
    // The last character needs 5 dots and not 6, so its 5 are taken off first and the character is
    // added back at the end. At 640x480: (548 - 92 - 10) / 12 + 1 = 38.
    L->chars = std::max(1, (L->R - (L->PX + 8 * s) - 5 * s) / (6 * s) + 1);
    L->wf = wrap_lines(L->footer, L->chars, 4, L->footer_lines);
    // A help text of nothing but spaces wraps to no lines; the room of one line is kept all the
    // same.
    L->nf = std::max(1, L->wf);
    L->nn = menu->notice_timer > 0 ? wrap_lines(menu->notice, L->chars, 3, L->notice_lines) : 0;
    // The 28 dots already hold one footer line and one notice line, and each further line raises F
    // by 10. At 640x480 F is 412; a two-line footer with a three-line notice brings it to 352.
    L->F = L->PY + L->PH - 28 * s - 10 * s * ((L->nf - 1) + std::max(L->nn - 1, 0));
    // Rows are 15 dots apart. With F = 412 and y0 = 76 that makes 336 / 30 = 11 rows; a picture
    // too low for one row still gets one.
    L->V = std::max(1, (L->F - L->y0) / (15 * s));
    // Scrolls just far enough to keep the selected row last on screen: with 11 visible rows,
    // selecting index 12 makes index 2 the first.
    L->first = L->selected >= uint64_t(L->V) ? L->selected - uint64_t(L->V) + 1 : 0;
}

}  // namespace

int ui_menu_soft_row_at(const OverlayMenu *menu, int width, int height, int x, int y, uint64_t *row) {
    if (!menu || !menu->open || width <= 0 || height <= 0) return 0;
    SoftLayout L;
    soft_layout(menu, width, height, &L);
    const int s = L.s;
    if (x < L.PX + 4 * s || x >= L.PX + L.PW - 4 * s) return 0;
    for (uint64_t r = L.first; r < L.count && r < L.first + uint64_t(L.V); r++) {
        // The same band as the selection bar in ui_menu_layout_soft; change both together. Bands
        // touch without gaps: at 640x480 with a one-line header the first covers y 70 to 99 and
        // the next starts at 100.
        const int top = L.y0 + int(r - L.first) * 15 * s - 3 * s;
        if (y >= top && y < top + 15 * s) {
            if (row) *row = r;
            return 1;
        }
    }
    return 0;
}

void ui_menu_layout_soft(OverlayMenu *menu, uint32_t *px, int width, int height, int pitch) {
    if (!menu || !menu->open || !px || width <= 0 || height <= 0 || pitch < 4 * width) return;
    ThemePalette pal;
    ui_theme_palette(&pal, menu->desc.platform_key);
    const uint32_t c_panel = palette_colour(pal, 2), c_bar = palette_colour(pal, 5), c_line = palette_colour(pal, 6),
                   c_accent = palette_colour(pal, 10), c_selected = palette_colour(pal, 11),
                   c_text = palette_colour(pal, 12);
    SoftLayout L;
    soft_layout(menu, width, height, &L);
    const int s = L.s, PW = L.PW, PH = L.PH, PX = L.PX, PY = L.PY, R = L.R, e = L.e, y0 = L.y0, F = L.F, V = L.V;
    const bool list = L.list;
    const uint64_t count = L.count, selected = L.selected, first = L.first;
    const char *footer = L.footer;
    const int wf = L.wf, nn = L.nn;
    // Scales the menu's dim so that 150/255 (0.588) gives an alpha of 130. A dim of 1 gives 221,
    // and larger values stop at 255.
    const int dim = std::min(255, int(std::lround(menu->dim * 130.0f / 0.5882353f)));
    ui_fill_rect(px, width, height, pitch, 0, 0, width, height, 0, dim);
    // Painted after the dimming, over it. Even at an opacity of 1 the alpha is 238, so a little of
    // the dimmed picture shows through the panel.
    ui_fill_rect(px, width, height, pitch, PX, PY, PW, PH, c_panel, int(menu->opacity * 238.0f));
    ui_frame_rect(px, width, height, pitch, PX, PY, PW, PH, s, c_accent);
    auto text = [&](int x, int y, uint32_t colour, const char *t, int limit) {
        ui_draw_text_5x7(px, width, height, pitch, x, y, s, colour, t, limit);
    };

    text(PX + 8 * s, PY + 8 * s, c_accent, L.title, R);
    // Right-aligned, but never starting left of the panel's margin: a header that is too long
    // loses its end at R and not its beginning.
    text(std::max(PX + 8 * s, R - 6 * s * text_length(L.header)), L.hy, c_text, L.header, R);
    ui_fill_rect(px, width, height, pitch, PX + 8 * s, PY + 24 * s + e, PW - 16 * s, s, c_line, 255);

    for (uint64_t r = first; r < count && r < first + uint64_t(V); r++) {
        const int y = y0 + int(r - first) * 15 * s;
        const bool sel = r == selected;
        if (sel) ui_fill_rect(px, width, height, pitch, PX + 4 * s, y - 3 * s, PW - 8 * s, 15 * s, c_bar, 255);
        char name[kOverlayPathMax];
        const OverlayMenuItem *item = nullptr;
        // item stays null here, so sections are drawn like sub-pages, as a name and an arrow.
        if (list) std::snprintf(name, sizeof name, "%s", menu->sections[r]);
        else item = ui_overlay_row_at(menu, r, name, sizeof name);
        if (!item) {
            text(PX + 8 * s, y, sel ? c_selected : c_text, name, PX + PW - 20 * s);
            // The arrow's five columns end exactly at R. One pixel further right and the text
            // routine would leave it out; the name's limit stops 2 dots before the arrow.
            text(PX + PW - 13 * s, y, sel ? c_accent : c_text, ">", R);
            continue;
        }
        const bool enabled = ui_overlay_item_enabled(menu, item) != 0;
        // A disabled row that is selected keeps the bar behind it, but its text stays in the plain
        // colour.
        const uint32_t label_colour = sel && enabled ? c_selected : c_text;
        char value[96];
        ui_overlay_value_text(menu, item, value, sizeof value);
        const int vlen = text_length(value);
        text(R - 6 * s * vlen, y, sel && enabled ? c_accent : label_colour, value, R);
        // The label ends at least 8 dots before the value begins, so a long label is cut and does
        // not run into the value.
        text(PX + 8 * s, y, label_colour, item->label, R - 8 * s - 6 * s * vlen);
    }
    ui_fill_rect(px, width, height, pitch, PX + 8 * s, F - 4 * s, PW - 16 * s, s, c_line, 255);
    char line[256];
    // The wrapped lines are slices without a terminator, while the text routine needs one. Each
    // call overwrites the shared buffer, so a result has to be drawn before the next call; slices
    // longer than 255 bytes are cut.
    auto piece = [&](const char *t, const int (&l)[2]) {
        const int len = std::min(l[1], int(sizeof line) - 1);
        std::memcpy(line, t + l[0], size_t(len));
        line[len] = '\0';
        return line;
    };
    for (int i = 0; i < wf; i++) text(PX + 8 * s, F + 3 * s + 10 * s * i, c_text, piece(footer, L.footer_lines[i]), R);
    if (menu->notice_timer > 0) {
        // Each notice line right-aligned, the last on the panel's bottom line.
        for (int i = 0; i < nn; i++) {
            const char *t = piece(menu->notice, L.notice_lines[i]);
            text(std::max(PX + 8 * s, R - 6 * s * text_length(t)), height - 18 * s - 10 * s * (nn - 1 - i), c_accent,
                 t, R);
        }
        // Counted after drawing, so a timer of 1 still shows for this frame. The call at 0 may
        // post a new notice, as for a "press again" that ran out, so the timer can be above 0
        // again afterwards.
        if (--menu->notice_timer == 0) ui_overlay_notice_ran_out(menu);
    }
}
