// Inline pieces of the software rasteriser's pixel pipeline, shared by the
// state and primitive files.
#pragma once
#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

extern const int8_t sw_dither_table[4][4];

// Texture sampling context of one primitive: page, CLUT row and window.
struct SwTexCtx {
    const uint16_t *vram;
    const uint16_t *clut; // CLUT row
    unsigned clut_x;
    // 4-bit pages and 16-entry CLUTs never cross the VRAM's right or bottom
    // edge, so their samples index straight from these bases.
    const uint16_t *page4;  // first pixel of the page
    const uint16_t *clut4;  // first CLUT entry
    unsigned bx;    // page x base in pixels
    unsigned vbase; // 0 or 256
    int depth;      // 0 4-bit, 1 8-bit, 2 15-bit
    unsigned and_u, or_u, and_v, or_v;
};

static inline SwTexCtx sw_tex_ctx(int tpage, int clut_x, int clut_y) {
    SwTexCtx t;
    t.vram = sw_state.vram;
    t.clut = sw_state.vram + (size_t(unsigned(clut_y) & 511) << 10);
    t.clut_x = unsigned(clut_x) & 1023;
    t.bx = unsigned(tpage & 15) * 64;
    t.vbase = (tpage & 16) ? 256 : 0;
    int depth = (tpage >> 7) & 3;
    t.depth = depth > 2 ? 2 : depth;
    t.and_u = ~(unsigned(sw_state.tw_mask_x) * 8) & 255;
    t.or_u = (unsigned(sw_state.tw_off_x & sw_state.tw_mask_x) * 8) & 255;
    t.and_v = ~(unsigned(sw_state.tw_mask_y) * 8) & 255;
    t.or_v = (unsigned(sw_state.tw_off_y & sw_state.tw_mask_y) * 8) & 255;
    t.page4 = t.vram + (size_t(t.vbase) << 10) + t.bx;
    t.clut4 = t.clut + (t.clut_x & 0x3F0);
    return t;
}

// u and v in 0..255.
#define SW_INLINE inline __attribute__((always_inline))

template <int Depth> static SW_INLINE uint16_t sw_fetch(const SwTexCtx &t, unsigned u, unsigned v) {
    u = (u & t.and_u) | t.or_u;
    v = (v & t.and_v) | t.or_v;
    if constexpr (Depth == 0) {
        unsigned word = t.page4[(size_t(v) << 10) + (u >> 2)];
        return t.clut4[(word >> ((u & 3) * 4)) & 15];
    }
    const uint16_t *row = t.vram + (size_t((v + t.vbase) & 511) << 10);
    if constexpr (Depth == 1) {
        unsigned word = row[(t.bx + (u >> 1)) & 1023];
        unsigned index = (word >> ((u & 1) * 8)) & 255;
        return t.clut[(t.clut_x + index) & 1023];
    } else {
        return row[(t.bx + u) & 1023];
    }
}

static SW_INLINE uint16_t sw_blend_inline(unsigned back, unsigned front, int mode) {
    if (mode == 0) // per-channel floor((B + F) / 2) on the packed pixel
        return uint16_t((((back & 0x7FFF) >> 1) & 0x3DEF) + (((front & 0x7FFF) >> 1) & 0x3DEF) +
                        (back & front & 0x0421));
    int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    int r, g, b;
    switch (mode & 3) {
    case 0:
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        b = (bb + fb) >> 1;
        break;
    case 1:
        r = std::min(br + fr, 31);
        g = std::min(bg + fg, 31);
        b = std::min(bb + fb, 31);
        break;
    case 2:
        r = std::max(br - fr, 0);
        g = std::max(bg - fg, 0);
        b = std::max(bb - fb, 0);
        break;
    default:
        r = std::min(br + (fr >> 2), 31);
        g = std::min(bg + (fg >> 2), 31);
        b = std::min(bb + (fb >> 2), 31);
        break;
    }
    return uint16_t(r | (g << 5) | (b << 10));
}

// 8-bit channel to 5 bits, with an optional dither offset.
// v[c + 8] = clamp(c, 0, 255) >> 3 for c in -8..503.
struct SwCutTable {
    uint8_t v[512];
    constexpr SwCutTable() : v() {
        for (int i = 0; i < 512; i++) {
            const int c = i - 8;
            v[i] = uint8_t((c < 0 ? 0 : (c > 255 ? 255 : c)) >> 3);
        }
    }
};
inline constexpr SwCutTable sw_cut5_table{};
static SW_INLINE unsigned sw_cut5(int c8, int dither) { return sw_cut5_table.v[c8 + dither + 8]; }

// One step down in every 5-bit channel above 0: what dithering makes of a
// 5-bit colour where the pixel's dither offset is negative ((8 c + offset)
// / 8, floored, never below 0), as the OpenGL renderer's dithering does.
static SW_INLINE uint16_t sw_dither_down(uint16_t colour) {
    const unsigned r = colour & 31, g = (colour >> 5) & 31, b = (colour >> 10) & 31;
    return uint16_t((r - (r != 0)) | (g - (g != 0)) << 5 | (b - (b != 0)) << 10);
}

// Texel channel t (5 bits) modulated by m in 5-bit units (16 = unchanged):
// (t m) / 16, at most 31.
static constexpr unsigned sw_mod5(unsigned t, unsigned m) {
    const unsigned c = (t * m) >> 4;
    return c > 31 ? 31 : c;
}
// v[down][m][t] = sw_mod5(t, m), one less (never below 0) when down is 1:
// one look-up a channel, the dither step included.
struct SwModTable {
    uint8_t v[2][32][32];
    constexpr SwModTable() : v() {
        for (unsigned m = 0; m < 32; m++)
            for (unsigned t = 0; t < 32; t++) {
                const unsigned c = sw_mod5(t, m);
                v[0][m][t] = uint8_t(c);
                v[1][m][t] = uint8_t(c - (c != 0));
            }
    }
};
inline constexpr SwModTable sw_mod5_table{};

// Texel (5-bit channels, bit 15 dropped) modulated by a colour in 5-bit
// units (0..31, 16 = unchanged); with a negative dither offset one step less.
static SW_INLINE uint16_t sw_modulate(uint16_t texel, int m_r, int m_g, int m_b, int dither) {
    const uint8_t(*t)[32] = sw_mod5_table.v[dither < 0];
    return uint16_t(t[m_r][texel & 31] | t[m_g][(texel >> 5) & 31] << 5 | t[m_b][(texel >> 10) & 31] << 10);
}

// The 1x target and, when present, the scaled one.
static inline SwTarget sw_target_1x() {
    return SwTarget{sw_state.vram,     1024,           512,
                    1,                 sw_state.draw_x1, sw_state.draw_y1,
                    sw_state.draw_x2, sw_state.draw_y2};
}

static inline SwTarget sw_target_scaled() {
    int s = sw_state.scale;
    return SwTarget{sw_state.scaled,
                    sw_state.scaled_width,
                    sw_state.scaled_height,
                    s,
                    s * sw_state.draw_x1,
                    s * sw_state.draw_y1,
                    s * (sw_state.draw_x2 + 1) - 1,
                    s * (sw_state.draw_y2 + 1) - 1};
}

static inline bool sw_has_scaled() { return sw_state.scaled && sw_state.scale > 1; }

// One textured pixel with modulation in 5-bit units (16 = unchanged): transparency,
// mask test, blending by the current state, mask bit.
static SW_INLINE void sw_plot_texel_raw(uint16_t *d, uint16_t texel, int mr, int mg, int mb, int raw,
                                        uint16_t mask_or) {
    if (texel == 0)
        return;
    const unsigned back = *d;
    if (sw_state.check_mask && (back & 0x8000))
        return;
    const uint16_t hi = texel & 0x8000;
    uint16_t c = raw ? uint16_t(texel & 0x7FFF) : sw_modulate(texel, mr, mg, mb, 0);
    if (sw_state.semi_enabled && hi)
        c = sw_blend_inline(back, c, sw_state.semi_mode);
    *d = uint16_t(c | hi | mask_or);
}

// ---- native-wide surfaces ----------------------------------------------------

struct SwWideState {
    uint16_t *surface[4];
    int surface_key[4]; // display x of each surface, -1 free
    int wide_width;     // 1x width of a surface (4:3 width plus both margins), 0 off
    int margin;         // 1x columns on each side
    uint16_t *selected; // surface primitives also draw into, or null
    int selected_x;
    int view_active, shift, clip_left, clip_right;
};
extern SwWideState sw_wide;

struct SwWideInfo {
    bool on;        // horizontal stretch of tagged packets
    double x_scale; // stretch factor
    double centre;  // stretch centre in VRAM x
};
SwWideInfo sw_wide_draw_info();
// Surface column (target pixels) of VRAM x, stretched when info.on.
int sw_wide_map_x(int x, const SwWideInfo &info);
// The selected surface as a draw target; false when none is selected.
bool sw_wide_target(SwTarget *out);
uint16_t *sw_wide_surface(int display_x);
void sw_drop_wide_surfaces();

// Coordinates far outside anything the GPU can produce (it passes 11-bit
// values plus an 11-bit offset) are refused, so that no edge or span
// arithmetic can overflow.
static constexpr int kSwCoordLimit = 1 << 16;
// One unsigned compare a value and no branch between them.
static inline bool sw_coords_ok(std::initializer_list<int> values) {
    bool out = false;
    for (int v : values)
        out |= uint32_t(v) + uint32_t(kSwCoordLimit) > uint32_t(2 * kSwCoordLimit);
    return !out;
}
