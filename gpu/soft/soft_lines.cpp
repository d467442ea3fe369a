// Software rasteriser lines, flat and shaded, and the table's line entries.
#include "gpu/soft/soft_internal.h"

#include <cstdlib>

namespace {
// One line point of a 15-bit colour: 1x VRAM when it passes the VRAM and
// drawing-area tests, then an s x s block on the scaled copy and on the
// selected native-wide surface.
void line_point(int x, int y, uint16_t colour) {
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    auto put = [&](uint16_t *d, int px, int py) {
        unsigned back = *d;
        if (check && (back & 0x8000))
            return;
        uint16_t c = colour;
        if (dither && sw_dither_table[py & 3][px & 3] < 0) {
            // (8 c + offset) / 8, floored, never below 0: one step down.
            const unsigned r = c & 31, g = c >> 5 & 31, b = c >> 10 & 31;
            c = uint16_t((r - (r != 0)) | (g - (g != 0)) << 5 | (b - (b != 0)) << 10);
        }
        if (semi)
            c = sw_blend_inline(back, c, mode);
        *d = uint16_t(c | mask_or);
    };
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= sw_state.draw_x1 && x <= sw_state.draw_x2 &&
        y >= sw_state.draw_y1 && y <= sw_state.draw_y2)
        put(sw_state.vram + size_t(y) * 1024 + size_t(x), x, y);
    if (sw_has_scaled()) {
        const SwTarget t = sw_target_scaled();
        const int s = t.scale;
        for (int j = 0; j < s; j++) {
            int py = y * s + j;
            if (py < t.clip_y1 || py > t.clip_y2 || py < 0 || py >= t.height)
                continue;
            for (int i = 0; i < s; i++) {
                int px = x * s + i;
                if (px < t.clip_x1 || px > t.clip_x2 || px < 0 || px >= t.width)
                    continue;
                put(t.pixels + size_t(py) * size_t(t.width) + size_t(px), px, py);
            }
        }
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        const int s = wt.scale;
        const int bx = sw_wide_map_x(x, SwWideInfo{false, 1.0, 0.0});
        for (int j = 0; j < s; j++) {
            const int py = y * s + j;
            if (py < wt.clip_y1 || py > wt.clip_y2)
                continue;
            for (int i = 0; i < s; i++) {
                const int px = bx + i;
                if (px < wt.clip_x1 || px > wt.clip_x2)
                    continue;
                put(wt.pixels + size_t(py) * size_t(wt.width) + size_t(px), px, py);
            }
        }
    }
}

// Bresenham over all octants, both end points drawn. Colours in 5-bit
// channels (bits 3-7 of each byte): point k takes c0 + k (c1 - c0) / n per
// channel, n the longer axis' length (1 for a single point), the division
// truncating toward zero; dithered on the 5-bit colour as triangles are
// (soft_tri_shaded.cpp).
void draw_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max(std::max(dx, dy), 1);
    const int r0 = (c0 >> 3) & 31, g0 = (c0 >> 11) & 31, b0 = (c0 >> 19) & 31;
    const int rd = int((c1 >> 3) & 31) - r0, gd = int((c1 >> 11) & 31) - g0, bd = int((c1 >> 19) & 31) - b0;
    int err = dx - dy;
    int x = x0, y = y0;
    for (int k = 0;; k++) {
        const int r = r0 + k * rd / n, g = g0 + k * gd / n, b = b0 + k * bd / n;
        line_point(x, y, uint16_t(r | g << 5 | b << 10));
        if (x == x1 && y == y1)
            break;
        int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}
} // namespace

void sw_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24) {
    if (!sw_coords_ok({x0, y0, x1, y1}))
        return;
    draw_line(x0, y0, colour24, x1, y1, colour24);
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!sw_coords_ok({x0, y0, x1, y1}))
        return;
    draw_line(x0, y0, c0, x1, y1, c1);
}
