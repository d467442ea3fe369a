// Software rasteriser: textured triangles with the host enhancements.
#include "gpu/soft/soft_tri_setup.h"

namespace sw_tri {

// Textured triangles with the host enhancements: perspective-correct
// texture coordinates (per-vertex weights) and/or bilinear filtering. Slower
// than the console-exact kernels; used only while one of them is on. The
// attributes walk as in those kernels, in the target's own coordinates (the
// scaled and native-wide vertices come in already mapped): with perspective
// u w, v w and w are walked and the texture coordinates are their quotients
// by w wherever the walked w exceeds 1e-12; the modulation colours of
// Gouraud-modulated triangles are walked in 5-bit units and truncated.
void tri_enhanced(const SwTarget &t, const TriVert *in, int kind, int tpage, int clut_x, int clut_y) {
    const bool persp = sw_state.persp_on != 0, filter = sw_state.filter_on != 0;
    const bool raw = kind == K_TEX_RAW, shaded = kind == K_TEX_SHADED;
    // Attributes: u, v (times w with perspective), r, g, b, w.
    TriWalk<6> walk;
    auto attrs = [&](const TriVert &p, float *a) {
        const float w = persp ? p.w : 1.0f;
        const float u = float(p.u), v = float(p.v);
        a[0] = persp ? u * w : u;
        a[1] = persp ? v * w : v;
        a[2] = float(p.r >> 3);
        a[3] = float(p.g >> 3);
        a[4] = float(p.b >> 3);
        a[5] = w;
    };
    if (!walk_setup(in, walk, attrs))
        return;
    const float offset = 0.5f / float(std::max(t.scale, 1)) - 1.0f / 64.0f;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0 && !raw;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    for (int y = std::max(walk.p0->y, t.clip_y1); y <= std::min(walk.p2->y - 1, t.clip_y2); y++) {
        const int xa = walk.long_edge.at(y), xb = y < walk.p1->y ? walk.upper.at(y) : walk.lower.at(y);
        const int xs = std::max(std::min(xa, xb), t.clip_x1), xe = std::min(std::max(xa, xb) - 1, t.clip_x2);
        if (xs > xe)
            continue;
        SpanWalk<6> span;
        walk_row(walk, y, xa, xb, span);
        uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
        for (int x = xs; x <= xe; x++) {
            uint16_t *d = row + x;
            if (check && (*d & 0x8000))
                continue;
            const float tx = span_t(span, x);
            float u = span.at<0>(tx), v = span.at<1>(tx);
            if (persp) {
                const float w = span.at<5>(tx);
                if (w > 1e-12f) {
                    u = u / w;
                    v = v / w;
                }
            }
            uint16_t texel;
            if (filter) {
                // A weight near zero can send the quotient anywhere: keep it
                // representable before it becomes an integer.
                const float fu = u > -1e6f && u < 1e6f ? u : 0.0f, fv = v > -1e6f && v < 1e6f ? v : 0.0f;
                texel = sw_texel_fetch_filtered(fu + offset, fv + offset, tpage, clut_x, clut_y);
            } else {
                texel = sw_texel_fetch(int(texel_coord(u)), int(texel_coord(v)), tpage, clut_x, clut_y);
            }
            if (texel == 0)
                continue;
            const uint16_t hi = texel & 0x8000;
            const int dv = dither ? sw_dither_table[y & 3][x & 3] : 0;
            uint16_t colour;
            if (raw)
                colour = texel & 0x7FFF;
            else if (shaded)
                colour = sw_modulate(texel, mod5_of(span.at<2>(tx)),
                                     mod5_of(span.at<3>(tx)),
                                     mod5_of(span.at<4>(tx)), dv);
            else
                colour = sw_modulate(texel, sw_state.mod_r, sw_state.mod_g, sw_state.mod_b, dv);
            if (semi && hi)
                colour = sw_blend_inline(*d, colour, sw_state.semi_mode);
            *d = uint16_t(colour | hi | mask_or);
        }
    }
}

} // namespace sw_tri
