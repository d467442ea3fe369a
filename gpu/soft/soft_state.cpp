// Software rasteriser: drawing state, the scaled copy, blending and texel
// fetches shared by every primitive.
#include "gpu/soft/soft_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Holds the one global drawing state of the rasteriser. Setters normalise their arguments into
// sw_state and the triangle kernels read it while drawing, so a change affects the triangles drawn
// after it. Host enhancements have a wish and an effective flag: the CPU-authoritative mode forces
// the effective flags off. Precise positions and vertex weights belong to one triangle and are
// cleared by sw_end_triangle. Texel fetches read through the same state, so sw_init or
// sw_set_current_vram must supply the memory first.
SwState sw_state = {};

namespace {
uint64_t dirty_bitmap[8] = {};

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

// Offsets added to the 8-bit channels before they are cut to 5 bits, by
// position inside each 4x4 block of the target.
const int8_t sw_dither_table[4][4] = {
    {-4, 0, -3, 1},
    {2, -2, 3, -1},
    {-3, 1, -4, 0},
    {3, -1, 2, -2},
};

// The masks repeat the table every four pixels, so x = 5, y = 2 reads row 2, column 1 and gives 1.
int sw_dither_offset(int x, int y) { return sw_dither_table[y & 3][x & 3]; }

// Leaves the scale, the scaled surface, cpu_auth and the texture coordinate limits as they are.
void sw_init(uint16_t *vram) {
    sw_state.vram = vram;
    sw_state.draw_x1 = 0;
    sw_state.draw_y1 = 0;
    sw_state.draw_x2 = 1023;
    sw_state.draw_y2 = 511;
    sw_state.semi_enabled = 0;
    sw_state.semi_mode = 0;
    sw_state.set_mask = 0;
    sw_state.check_mask = 0;
    sw_state.tw_mask_x = sw_state.tw_mask_y = sw_state.tw_off_x = sw_state.tw_off_y = 0;
    sw_state.mod_r = sw_state.mod_g = sw_state.mod_b = 16;
    sw_state.raw = 0;
    sw_state.dither = 0;
    // The filter is a host setting like the scale: a guest GPU reset keeps it.
    sw_state.filter_on = sw_state.filter_requested && !sw_state.cpu_auth;
}

void sw_set_current_vram(uint16_t *vram) { sw_state.vram = vram; }

// Stored inverted, so the zeroed sw_state starts with batching on.
void sw_set_span_batches(int on) { sw_state.single_pixel_spans = on ? 0 : 1; }
void sw_set_triangle_lanes(int on) { sw_state.general_triangles = on ? 0 : 1; }
// Counts only triangles tri_lanes draws itself, not those it hands on to tri_kernel.
uint64_t sw_lane_triangle_count() { return sw_state.lane_triangles; }

// Frees the old surface, so pointers into it die here. The new one starts zeroed, with nothing
// copied from vram; scale 3 gives 3072 by 1536 pixels.
void sw_set_scale(int scale) {
    sw_drop_wide_surfaces();
    std::free(sw_state.scaled);
    sw_state.scaled = nullptr;
    scale = clampi(scale, 1, 4);
    sw_state.scale = scale;
    sw_state.scaled_width = 1024 * scale;
    sw_state.scaled_height = 512 * scale;
    if (scale > 1) {
        size_t count = size_t(sw_state.scaled_width) * size_t(sw_state.scaled_height);
        sw_state.scaled = static_cast<uint16_t *>(std::calloc(count, sizeof(uint16_t)));
        // Without memory the state falls back to scale 1, so callers should read the result from
        // sw_get_scale.
        if (!sw_state.scaled) {
            sw_state.scale = 1;
            sw_state.scaled_width = 1024;
            sw_state.scaled_height = 512;
        }
    }
}

// The scale is 0 until sw_set_scale first runs, which counts as 1.
int sw_get_scale() { return sw_state.scale < 1 ? 1 : sw_state.scale; }

// Returns what is in effect: 0 in CPU-authoritative mode even when asked for, though the wish is
// kept for when that mode ends.
int sw_texture_filter(int mode) {
    sw_state.filter_requested = mode != 0;
    sw_state.filter_on = sw_state.filter_requested && !sw_state.cpu_auth;
    return sw_state.filter_on;
}

int sw_get_texture_filter() { return sw_state.filter_on; }

void sw_set_semi_transparency(int enabled, int mode) {
    sw_state.semi_enabled = enabled != 0;
    // The lane kernels blend 5-bit channels by this mode: back 20 and front 12 give 16 (average),
    // 31 (sum, clamped), 8 (difference) or 23 (back plus a quarter of front).
    sw_state.semi_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
    sw_state.set_mask = set_mask != 0;
    sw_state.check_mask = check_mask != 0;
}

void sw_set_texture_window(uint32_t word) {
    sw_state.tw_mask_x = word & 31;
    sw_state.tw_mask_y = (word >> 5) & 31;
    sw_state.tw_off_x = (word >> 10) & 31;
    sw_state.tw_off_y = (word >> 15) & 31;
}

void sw_set_modulation(int r, int g, int b, int raw) {
    // The GPU's 8-bit colour in 5-bit units: 128 becomes 16, the unit.
    sw_state.mod_r = uint8_t((r & 255) >> 3);
    sw_state.mod_g = uint8_t((g & 255) >> 3);
    sw_state.mod_b = uint8_t((b & 255) >> 3);
    sw_state.raw = raw;
}

void sw_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    sw_state.px[0] = x0;
    sw_state.py[0] = y0;
    sw_state.px[1] = x1;
    sw_state.py[1] = y1;
    sw_state.px[2] = x2;
    sw_state.py[2] = y2;
    sw_state.precise_on = on && !sw_state.cpu_auth;
}

int sw_set_vertex_w(int on, float w0, float w1, float w2) {
    // One weight that is zero, negative or NaN rejects all three, since the coordinates are later
    // divided by the walked weight.
    int valid = on && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    sw_state.w[0] = w0;
    sw_state.w[1] = w1;
    sw_state.w[2] = w2;
    sw_state.persp_on = valid && !sw_state.cpu_auth;
    if (valid)
        sw_state.persp_count++;
    // Reports whether the weights are usable, which can be 1 while persp_on stays 0 in
    // CPU-authoritative mode.
    return valid;
}

// Without this call the next triangle could be drawn with the previous one's positions and
// weights.
void sw_end_triangle() {
    sw_state.precise_on = 0;
    sw_state.persp_on = 0;
}

void sw_set_dither(int on) { sw_state.dither = on != 0; }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    sw_state.draw_x1 = clampi(x1, 0, 1023);
    sw_state.draw_y1 = clampi(y1, 0, 511);
    sw_state.draw_x2 = clampi(x2, 0, 1023);
    sw_state.draw_y2 = clampi(y2, 0, 511);
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (x1)
        *x1 = sw_state.draw_x1;
    if (y1)
        *y1 = sw_state.draw_y1;
    if (x2)
        *x2 = sw_state.draw_x2;
    if (y2)
        *y2 = sw_state.draw_y2;
}

void sw_set_draw_offset(int, int) {}

// Leaving the mode restores the requested filter, but precise positions and weights must be set
// again.
int sw_set_cpu_auth_mode(int on) {
    sw_state.cpu_auth = on != 0;
    sw_state.filter_on = on ? 0 : sw_state.filter_requested;
    if (on) {
        sw_state.precise_on = 0;
        sw_state.persp_on = 0;
    }
    return sw_state.filter_on;
}

int sw_cpu_auth_mode() { return sw_state.cpu_auth; }

uint16_t sw_blend(uint16_t back, uint16_t front, int mode) {
    return sw_blend_inline(back, front, mode);
}

// Coordinates wrap modulo 256, so -1 reads column 255 before the texture window applies.
uint16_t sw_texel_fetch(int u, int v, int tpage, int clut_x, int clut_y) {
    SwTexCtx t = sw_tex_ctx(tpage, clut_x, clut_y);
    switch (t.depth) {
    case 0: return sw_fetch<0>(t, unsigned(u) & 255, unsigned(v) & 255);
    case 1: return sw_fetch<1>(t, unsigned(u) & 255, unsigned(v) & 255);
    default: return sw_fetch<2>(t, unsigned(u) & 255, unsigned(v) & 255);
    }
}

namespace {
uint8_t uv_min_u, uv_min_v, uv_max_u = 255, uv_max_v = 255;
}

// Limits are inclusive and cut to 8 bits: 256 would become 0. They hold until the next call.
void sw_set_uv_limits(int u_min, int v_min, int u_max, int v_max) {
    uv_min_u = uint8_t(u_min);
    uv_min_v = uint8_t(v_min);
    uv_max_u = uint8_t(u_max);
    uv_max_v = uint8_t(v_max);
}

uint16_t sw_texel_fetch_filtered(float u, float v, int tpage, int clut_x, int clut_y) {
    // Written as a negated test so that NaN also becomes 0; converting such values to int is
    // undefined.
    if (!(u > -1e6f && u < 1e6f))
        u = 0;
    if (!(v > -1e6f && v < 1e6f))
        v = 0;
    float fu_floor = std::floor(u), fv_floor = std::floor(v);
    int iu = int(fu_floor), iv = int(fv_floor);
    int fu = int((u - fu_floor) * 256.0f), fv = int((v - fv_floor) * 256.0f);
    fu = clampi(fu, 0, 255);
    fv = clampi(fv, 0, 255);
    // Texel centres lie at fraction 128. For u = 10.75, fu is 192, so neighbour 11 gets 64/256 and
    // texel 10 keeps 192/256.
    int wu = std::min(std::abs(fu - 128), 128), wv = std::min(std::abs(fv - 128), 128);
    int nu = fu >= 128 ? iu + 1 : iu - 1;
    int nv = fv >= 128 ? iv + 1 : iv - 1;
    iu &= 255;
    iv &= 255;
    nu &= 255;
    nv &= 255;
    // Keeps neighbours inside the limits, so edges repeat their own texel instead of mixing in
    // adjacent texture. With a window the coordinates are remapped later, so the limits are not
    // applied.
    if (!sw_state.tw_mask_x && !sw_state.tw_mask_y) {
        iu = clampi(iu, uv_min_u, uv_max_u);
        nu = clampi(nu, uv_min_u, uv_max_u);
        iv = clampi(iv, uv_min_v, uv_max_v);
        nv = clampi(nv, uv_min_v, uv_max_v);
    }
    uint16_t t00 = sw_texel_fetch(iu, iv, tpage, clut_x, clut_y);
    // The nearest texel alone decides transparency, which keeps outlines where the unfiltered
    // fetch has them.
    if (t00 == 0)
        return 0;
    uint16_t texels[4] = {t00, sw_texel_fetch(nu, iv, tpage, clut_x, clut_y),
                          sw_texel_fetch(iu, nv, tpage, clut_x, clut_y),
                          sw_texel_fetch(nu, nv, tpage, clut_x, clut_y)};
    int weights[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int total = 0, r = 0, g = 0, b = 0, masked = 0;
    for (int i = 0; i < 4; i++) {
        // Transparent neighbours drop out, and dividing by the remaining total stops them
        // darkening the edge.
        if (texels[i] == 0)
            weights[i] = 0;
        total += weights[i];
        r += (texels[i] & 31) * weights[i];
        g += ((texels[i] >> 5) & 31) * weights[i];
        b += ((texels[i] >> 10) & 31) * weights[i];
        if (texels[i] & 0x8000)
            masked += weights[i];
    }
    if (total <= 0)
        return t00;
    uint16_t out = uint16_t((r / total) | ((g / total) << 5) | ((b / total) << 10));
    // Bit 15 cannot be averaged, so it goes to the side with at least half the weight.
    if (2 * masked >= total)
        out |= 0x8000;
    return out;
}

// Row tracking is off here: marks are dropped and the bitmap stays zero, so zero bits do not mean
// unchanged rows.
int sw_dirty_rows_enabled() { return 0; }
int sw_dirty_row_count() { return 512; }
const uint64_t *sw_dirty_rows_bitmap() { return dirty_bitmap; }
void sw_dirty_rows_clear() {}
void sw_mark_dirty_row(int) {}
