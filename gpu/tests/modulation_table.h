// A table of every 5-bit texel channel against every 8-bit modulation
// colour, drawn by the textured primitives through the renderer table, and
// the pixel each must give. Shared by the software rasteriser's tests and
// the OpenGL renderer's comparison with it.
//
// The texture is a 15-bit page at VRAM x 640 whose texel u is grey u & 31
// with bit 15 set (so channel 0 is an opaque black, not a transparent
// texel). A block is 256 rows of 39 pixels: row r is modulated by
// modulation_colour(r), pixel i samples u = i, so every channel meets every
// (texel, colour) pair: red takes the colours 0..255, green 255..0 and blue
// 37 r AND 255, all 256 values each. Rows of 39 pixels give the eight-pixel
// kernels four whole groups and a remainder of seven. Triangles walk u
// across a row as 39 (i / 39) in single precision, which truncates to i for
// every i at this width (not at every width: at 37, 3 / 37 x 37 gives
// 2.9999998).
#pragma once
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace modtable {

constexpr int kWidth = 39, kRows = 256;
constexpr int kTpage = 10 | 2 << 7; // 15-bit texels at x 640, y 0

enum Kind { kRect, kTriangle, kShadedTriangle, kKinds };

inline uint32_t modulation_colour(int row) {
    return uint32_t(row) | uint32_t(255 - row) << 8 | uint32_t((row * 37) & 255) << 16;
}

inline void upload_texture() {
    std::vector<uint16_t> texels(64);
    for (int u = 0; u < 64; u++) {
        const int t = u & 31;
        texels[size_t(u)] = uint16_t(0x8000 | t | t << 5 | t << 10);
    }
    rb_upload(640, 0, 64, 1, texels.data());
}

// The console's dither offsets by position in each 4 x 4 block.
constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// The pixel at (x, y) of a block drawn at column x0: each channel t becomes
// min(t m / 16, 31) with m the colour's channel in 5-bit units (colour >> 3,
// 16 = unchanged); with dithering, (8 c + offset) / 8 floored, never below 0.
inline uint16_t expected_pixel(int x0, int x, int y, bool dither) {
    const int t = (x - x0) & 31;
    const uint32_t c = modulation_colour(y);
    uint16_t out = 0x8000;
    for (int ch = 0; ch < 3; ch++) {
        const int m = int((c >> (8 * ch)) & 255) >> 3;
        int v = std::min((t * m) >> 4, 31);
        if (dither)
            v = std::max(8 * v + kDither[y & 3][x & 3], 0) >> 3;
        out = uint16_t(out | v << (5 * ch));
    }
    return out;
}

// One block of a kind at column x0, rows 0..255: a rectangle per row, or a
// triangle per row whose only drawn row is that row (u running with x).
// perspective hands unit weights to every triangle, so that the host's
// perspective-correct kernel draws it.
inline void draw_block(int kind, int x0, bool dither, bool perspective = false) {
    rb_set_dither(dither ? 1 : 0);
    for (int r = 0; r < kRows; r++) {
        const uint32_t c = modulation_colour(r);
        rb_set_modulation(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), 0);
        if (kind == kRect) {
            rb_draw_textured_rect(x0, r, kWidth, 1, 0, 0, 0, 0, kTpage);
            continue;
        }
        if (perspective)
            rb_set_vertex_w(1, 1.0f, 1.0f, 1.0f);
        if (kind == kTriangle)
            rb_draw_textured_triangle(x0, r, 0, 0, x0 + kWidth, r, kWidth, 0, x0, r + 1, 0, 0, 0, 0, kTpage);
        else
            rb_draw_shaded_textured_triangle(x0, r, 0, 0, c, x0 + kWidth, r, kWidth, 0, c, x0, r + 1, 0, 0, c, 0,
                                             0, kTpage, 0);
    }
    rb_set_dither(0);
}

// Pixels of the block at x0 in vram (1024 x 512) that differ from the rule;
// *first gets the first as x + 1024 y (unchanged when none differs).
inline int count_wrong(const uint16_t *vram, int x0, bool dither, int *first) {
    int wrong = 0;
    for (int y = 0; y < kRows; y++)
        for (int x = x0; x < x0 + kWidth; x++)
            if (vram[size_t(y) * 1024 + size_t(x)] != expected_pixel(x0, x, y, dither)) {
                if (wrong++ == 0 && first)
                    *first = x + 1024 * y;
            }
    return wrong;
}

} // namespace modtable
