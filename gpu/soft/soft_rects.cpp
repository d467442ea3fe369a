// Software rasteriser rectangles: flat, textured (1:1 or stretched) and
// filtered, on the 1x VRAM, the scaled copy and the native-wide surface, and
// the table's rectangle entries.
#include "gpu/backend/renderer.h"
#include "gpu/soft/soft_internal.h"

namespace {
// Takes its rectangle in the target's own pixels, so callers multiply by the scale first. The clip
// edges are inclusive, hence the -1: x = 10, w = 4 covers columns 10 to 13.
void flat_rect_target(const SwTarget &t, int x, int y, int w, int h, uint16_t colour) {
    int x0 = std::max(x, t.clip_x1), x1 = std::min(x + w - 1, t.clip_x2);
    int y0 = std::max(y, t.clip_y1), y1 = std::min(y + h - 1, t.clip_y2);
    // Also catches a zero or negative width or height, which can come out of mapped coordinates;
    // std::fill below would otherwise get a reversed range.
    if (x0 > x1 || y0 > y1)
        return;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    // Bit 15 of the incoming colour is dropped so that the set-mask state decides the mask bit of
    // the written pixel.
    colour &= 0x7FFF;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
        // With no mask test and no blending the old pixels need not be read, so a whole row can be
        // filled in one go.
        if (!check && !semi) {
            std::fill(row + x0, row + x1 + 1, uint16_t(colour | mask_or));
            continue;
        }
        for (int xx = x0; xx <= x1; xx++) {
            unsigned back = row[xx];
            if (check && (back & 0x8000))
                continue;
            uint16_t c = semi ? sw_blend_inline(back, colour, mode) : colour;
            row[xx] = uint16_t(c | mask_or);
        }
    }
}

// One textured pixel: transparency, mask test, modulation, blending, mask bit.
inline void plot_texel(uint16_t *d, uint16_t texel, int mr, int mg, int mb, bool raw, bool check,
                       bool semi, int mode, uint16_t mask_or) {
    // Only a texel whose 16 bits are all zero is transparent; 0x8000, black with the top bit set,
    // is still drawn.
    if (texel == 0)
        return;
    unsigned back = *d;
    if (check && (back & 0x8000))
        return;
    // The texel's top bit does two jobs: it selects blending for this one pixel, and it is carried
    // into the destination's mask bit even when the set-mask state is off.
    uint16_t hi = texel & 0x8000;
    uint16_t c = raw ? uint16_t(texel & 0x7FFF) : sw_modulate(texel, mr, mg, mb, 0);
    if (semi && hi)
        c = sw_blend_inline(back, c, mode);
    *d = uint16_t(c | hi | mask_or);
}

// Depth is a template argument so the inner loop has no format switch. The rectangle is in target
// pixels, while each texel covers t.scale pixels in both directions.
template <int Depth>
void textured_rect_target(const SwTarget &t, int x, int y, int w, int h, int u0, int v0,
                          const SwTexCtx &tex) {
    int x0 = std::max(x, t.clip_x1), x1 = std::min(x + w - 1, t.clip_x2);
    int y0 = std::max(y, t.clip_y1), y1 = std::min(y + h - 1, t.clip_y2);
    if (x0 > x1 || y0 > y1)
        return;
    const int s = t.scale;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool raw = sw_state.raw != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    const int mr = sw_state.mod_r, mg = sw_state.mod_g, mb = sw_state.mod_b;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
        // Rows wrap inside the 256-texel page: v0 = 254 at scale 2 gives 254, 254, 255, 255, 0, 0.
        // The division starts from the unclipped y, so clipping the top does not shift the
        // texture.
        unsigned v = unsigned(v0 + (yy - y) / s) & 255;
        // A clipped left edge may start in the middle of a texel. With x = -5, clip_x1 = 0 and
        // scale 2, skip is 5, so u starts two texels in and sub is 1: one more pixel of that
        // texel, then the next.
        int skip = x0 - x;
        unsigned u = unsigned(u0 + skip / s);
        int sub = skip % s;
        for (int xx = x0; xx <= x1; xx++) {
            plot_texel(row + xx, sw_fetch<Depth>(tex, u & 255, v), mr, mg, mb, raw, check, semi, mode,
                       mask_or);
            // Counting pixels within the texel replaces a division per pixel; u runs on past 255
            // and is wrapped at the fetch.
            if (++sub == s) {
                sub = 0;
                u++;
            }
        }
    }
}

// Spreads u0..u1 and v0..v1 over the target size, with u1 and v1 exclusive. An end below its start
// walks the texture backwards, which draws it mirrored.
void textured_rect_uv_target(const SwTarget &t, int x, int y, int w, int h, int u0, int v0, int u1,
                             int v1, const SwTexCtx &tex) {
    // Both sizes are divisors below, and a width mapped to the wide surface may come out as zero.
    if (w < 1 || h < 1)
        return;
    int x0 = std::max(x, t.clip_x1), x1 = std::min(x + w - 1, t.clip_x2);
    int y0 = std::max(y, t.clip_y1), y1 = std::min(y + h - 1, t.clip_y2);
    if (x0 > x1 || y0 > y1)
        return;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool raw = sw_state.raw != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    const int mr = sw_state.mod_r, mg = sw_state.mod_g, mb = sw_state.mod_b;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
        int j = yy - y;
        // The product is 64-bit so a large row times a large span cannot overflow. For v0 = 10, v1
        // = 18 and h = 4 the rows sample 10, 12, 14 and 16.
        unsigned v = unsigned(v0 + int(int64_t(j) * (v1 - v0) / h)) & 255;
        for (int xx = x0; xx <= x1; xx++) {
            int i = xx - x;
            unsigned u = unsigned(u0 + int(int64_t(i) * (u1 - u0) / w)) & 255;
            uint16_t texel;
            switch (tex.depth) {
            case 0: texel = sw_fetch<0>(tex, u, v); break;
            case 1: texel = sw_fetch<1>(tex, u, v); break;
            default: texel = sw_fetch<2>(tex, u, v); break;
            }
            plot_texel(row + xx, texel, mr, mg, mb, raw, check, semi, mode, mask_or);
        }
    }
}

// Filtered rectangles: texel coordinates as floats, sampled bilinearly.
// Stretched ones spread u0..u1 over the target width; plain ones step one
// texel per `scale` pixels.
void textured_rect_filtered(const SwTarget &t, int x, int y, int w, int h, float u0, float v0, float du,
                            float dv, int tpage, int clut_x, int clut_y) {
    const int x0 = std::max(x, t.clip_x1), x1 = std::min(x + w - 1, t.clip_x2);
    const int y0 = std::max(y, t.clip_y1), y1 = std::min(y + h - 1, t.clip_y2);
    // Samples just short of the middle of a target pixel, measured in texels at the plain step:
    // 0.484375 at scale 1, 0.109375 at scale 4. It depends on the scale alone, not on du or dv.
    const float offset = 0.5f / float(std::max(t.scale, 1)) - 1.0f / 64.0f;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0, raw = sw_state.raw != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
        // Computed from the row index rather than summed up, so rounding errors do not build up
        // and clipping leaves the sampling in place.
        const float v = v0 + float(yy - y) * dv + offset;
        for (int xx = x0; xx <= x1; xx++) {
            const float u = u0 + float(xx - x) * du + offset;
            plot_texel(row + xx, sw_texel_fetch_filtered(u, v, tpage, clut_x, clut_y), sw_state.mod_r,
                       sw_state.mod_g, sw_state.mod_b, raw, check, semi, sw_state.semi_mode, mask_or);
        }
    }
}

// Chooses the depth once per rectangle; any depth other than 0 or 1 takes the <2> version.
void textured_rect_any(const SwTarget &t, int x, int y, int w, int h, int u, int v, const SwTexCtx &tex) {
    switch (tex.depth) {
    case 0: textured_rect_target<0>(t, x, y, w, h, u, v, tex); break;
    case 1: textured_rect_target<1>(t, x, y, w, h, u, v, tex); break;
    default: textured_rect_target<2>(t, x, y, w, h, u, v, tex); break;
    }
}
} // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    // Tested before the first target, so a rejected rectangle leaves all the surfaces untouched
    // and they stay in step.
    if (w < 1 || h < 1 || !sw_coords_ok({x, y, w, h}))
        return;
    flat_rect_target(sw_target_1x(), x, y, w, h, colour15);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        flat_rect_target(sw_target_scaled(), x * s, y * s, w * s, h * s, colour15);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        // base is the surface width without its two margins: 426 with margins of 53 gives 320. A
        // rectangle that spans all of it from selected_x is widened to cover the margins too.
        const int s = wt.scale, base = sw_wide.wide_width - 2 * sw_wide.margin;
        if (base > 0 && x <= sw_wide.selected_x && x + w - sw_wide.selected_x >= base) {
            flat_rect_target(wt, 0, y * s, sw_wide.wide_width * s, h * s, colour15); // the whole 4:3 width
        } else {
            const SwWideInfo info = sw_wide_draw_info();
            // Both edges are mapped and the width is their difference, so neighbouring rectangles
            // mapped with the same info meet without a gap or overlap.
            const int x0 = sw_wide_map_x(x, info), x1 = sw_wide_map_x(x + w, info);
            flat_rect_target(wt, x0, y * s, x1 - x0, h * s, colour15);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage) {
    if (w < 1 || h < 1 || !sw_coords_ok({x, y, w, h}))
        return;
    if (sw_state.filter_on) {
        // The limits are set once, before the first filtered draw, and serve all three targets.
        // The end is not wrapped: u = 250 with w = 16 gives 250 to 266.
        const RbUvRect r = rb_uv_limits_rect(u & 255, v & 255, (u & 255) + w, (v & 255) + h);
        sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
        textured_rect_filtered(sw_target_1x(), x, y, w, h, float(u & 255), float(v & 255), 1.0f, 1.0f, tpage,
                               clut_x, clut_y);
        if (sw_has_scaled()) {
            const int s = sw_state.scale;
            textured_rect_filtered(sw_target_scaled(), x * s, y * s, w * s, h * s, float(u & 255),
                                   float(v & 255), 1.0f / float(s), 1.0f / float(s), tpage, clut_x, clut_y);
        }
        SwTarget wt;
        if (sw_wide_target(&wt)) {
            const SwWideInfo info = sw_wide_draw_info();
            const int x0 = sw_wide_map_x(x, info), x1 = sw_wide_map_x(x + w, info);
            // The w texels are spread over the mapped width, so 16 texels on 20 pixels step by
            // 0.8. The max avoids a division by zero when both edges map to the same column;
            // nothing is drawn then.
            textured_rect_filtered(wt, x0, y * wt.scale, x1 - x0, h * wt.scale, float(u & 255), float(v & 255),
                                   float(w) / float(std::max(x1 - x0, 1)), 1.0f / float(wt.scale), tpage, clut_x,
                                   clut_y);
        }
        return;
    }
    const SwTexCtx tex = sw_tex_ctx(tpage, clut_x, clut_y);
    textured_rect_any(sw_target_1x(), x, y, w, h, u & 255, v & 255, tex);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        textured_rect_any(sw_target_scaled(), x * s, y * s, w * s, h * s, u & 255, v & 255, tex);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        const int s = wt.scale;
        const SwWideInfo info = sw_wide_draw_info();
        const int x0 = sw_wide_map_x(x, info);
        // The range end must stay unwrapped: u = 250, w = 16 runs to 266, whereas wrapping it to
        // 10 would turn the span negative and walk the texture backwards.
        if (info.on) // stretched: the texel range u..u+w spread over the stretched width
            textured_rect_uv_target(wt, x0, y * s, sw_wide_map_x(x + w, info) - x0, h * s, u & 255, v & 255,
                                    (u & 255) + w, (v & 255) + h, tex);
        else
            textured_rect_any(wt, x0, y * s, w * s, h * s, u & 255, v & 255, tex);
    }
}

void sw_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int tpage) {
    // The texture coordinates go through the same check as the position. They are not reduced to
    // 0..255 here; the unfiltered path wraps each texel coordinate as it is computed.
    if (w < 1 || h < 1 || !sw_coords_ok({x, y, w, h, u0, v0, u1, v1}))
        return;
    if (sw_state.filter_on) {
        const RbUvRect r = rb_uv_limits_rect(u0, v0, u1, v1);
        sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
        textured_rect_filtered(sw_target_1x(), x, y, w, h, float(u0), float(v0), float(u1 - u0) / float(w),
                               float(v1 - v0) / float(h), tpage, clut_x, clut_y);
        if (sw_has_scaled()) {
            const int s = sw_state.scale;
            // The step divides by the scaled size, so every target covers the same texel range: 32
            // texels over 16 pixels step by 2.0 at 1x and by 1.0 at scale 2.
            textured_rect_filtered(sw_target_scaled(), x * s, y * s, w * s, h * s, float(u0), float(v0),
                                   float(u1 - u0) / float(w * s), float(v1 - v0) / float(h * s), tpage, clut_x,
                                   clut_y);
        }
        SwTarget wt;
        if (sw_wide_target(&wt)) {
            const SwWideInfo info = sw_wide_draw_info();
            const int x0 = sw_wide_map_x(x, info), x1 = sw_wide_map_x(x + w, info);
            textured_rect_filtered(wt, x0, y * wt.scale, x1 - x0, h * wt.scale, float(u0), float(v0),
                                   float(u1 - u0) / float(std::max(x1 - x0, 1)), float(v1 - v0) / float(h * wt.scale),
                                   tpage, clut_x, clut_y);
        }
        return;
    }
    const SwTexCtx tex = sw_tex_ctx(tpage, clut_x, clut_y);
    textured_rect_uv_target(sw_target_1x(), x, y, w, h, u0, v0, u1, v1, tex);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        textured_rect_uv_target(sw_target_scaled(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, tex);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        const SwWideInfo info = sw_wide_draw_info();
        const int x0 = sw_wide_map_x(x, info);
        // No separate stretched case is needed as in the plain rectangle, because this routine
        // already fits the texel range to whatever width the mapping gives.
        textured_rect_uv_target(wt, x0, y * wt.scale, sw_wide_map_x(x + w, info) - x0, h * wt.scale, u0, v0, u1, v1,
                                tex);
    }
}
