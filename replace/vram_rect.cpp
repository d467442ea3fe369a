/*
 * Stateless integer arithmetic on half-open rectangles: an overlap test, a split at the VRAM edges
 * and a subtraction. The last two drop pieces without area.
 */
#include "replace/vram_rect.h"

#include <algorithm>

// Rectangles that merely share an edge do not intersect.
bool hd_rect_intersects(const HdRect &a, const HdRect &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

int hd_vram_split(int x, int y, int w, int h, UploadPiece out[4]) {
    const int x0 = hd_vram_wrap_x(x), y0 = hd_vram_wrap_y(y);
    // With x 1000 and w 100, w1 is 24 and w2 is 76: the second piece starts at column 0 and reads
    // the image from column 24.
    const int w1 = std::min(1024 - x0, w), w2 = w - w1;
    const int h1 = std::min(512 - y0, h), h2 = h - h1;
    int n = 0;
    auto add = [&](int px, int py, int pw, int ph, int sx, int sy) {
        if (pw > 0 && ph > 0)
            out[n++] = {px, py, pw, ph, sx, sy};
    };
    add(x0, y0, w1, h1, 0, 0);
    add(0, y0, w2, h1, w1, 0);
    add(x0, 0, w1, h2, 0, h1);
    add(0, 0, w2, h2, w1, h1);
    return n;
}

void hd_piece_remainder(const UploadPiece &p, const HdRect &s, std::vector<UploadPiece> &out) {
    // `top` and `bottom` bound the rows shared with `s`, so the side parts do not overlap the
    // bands.
    const int top = std::max(p.y, s.y), bottom = std::min(p.y + p.h, s.y + s.h);
    auto add = [&](int x, int y, int w, int h, int sx, int sy) {
        if (w > 0 && h > 0)
            out.push_back({x, y, w, h, sx, sy});
    };
    add(p.x, p.y, p.w, top - p.y, p.src_x, p.src_y);
    add(p.x, bottom, p.w, p.y + p.h - bottom, p.src_x, p.src_y + bottom - p.y);
    add(p.x, top, std::max(p.x, s.x) - p.x, bottom - top, p.src_x, p.src_y + top - p.y);
    const int rx = std::min(p.x + p.w, s.x + s.w);
    add(rx, top, p.x + p.w - rx, bottom - top, p.src_x + rx - p.x, p.src_y + top - p.y);
}
