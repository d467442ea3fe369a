// Software rasteriser: textured triangles with the host enhancements.
#include "gpu/soft/soft_tri_setup.h"

namespace sw_tri {

// Textured triangles with the host enhancements: perspective-correct
// texture coordinates (per-vertex weights) and/or bilinear filtering. Slower
// than the console-exact kernels; used only while one of them is on.
void tri_enhanced(const SwTarget &t, const TriVert *in, int kind, int tpage, int clut_x, int clut_y) {
    const TriVert *p0, *p1, *p2;
    int64_t area;
    if (!tri_order(in, p0, p1, p2, area))
        return;
    const bool persp = sw_state.persp_on != 0, filter = sw_state.filter_on != 0;
    const bool raw = kind == K_TEX_RAW, shaded = kind == K_TEX_SHADED;
    // Float planes: value(x, y) = a0 + ax (x - x0) + ay (y - y0).
    struct FPlane {
        double a0, ax, ay;
    };
    const double dx1 = in[1].x - in[0].x, dy1 = in[1].y - in[0].y;
    const double dx2 = in[2].x - in[0].x, dy2 = in[2].y - in[0].y, fa = double(area);
    auto plane = [&](double a0, double a1, double a2) {
        return FPlane{a0, ((a1 - a0) * dy2 - (a2 - a0) * dy1) / fa, ((a2 - a0) * dx1 - (a1 - a0) * dx2) / fa};
    };
    auto eval = [&](const FPlane &p, int x, int y) { return p.a0 + p.ax * (x - in[0].x) + p.ay * (y - in[0].y); };
    double wv[3], uu[3], vv[3];
    for (int i = 0; i < 3; i++) {
        wv[i] = persp ? double(in[i].w) : 1.0;
        uu[i] = in[i].u * wv[i];
        vv[i] = in[i].v * wv[i];
    }
    const FPlane pu = plane(uu[0], uu[1], uu[2]), pv = plane(vv[0], vv[1], vv[2]), pw = plane(wv[0], wv[1], wv[2]);
    Plane pr{}, pg{}, pb{};
    if (shaded) {
        pr = make_plane(in, &TriVert::r, area);
        pg = make_plane(in, &TriVert::g, area);
        pb = make_plane(in, &TriVert::b, area);
    }
    const float offset = 0.5f / float(std::max(t.scale, 1)) - 1.0f / 64.0f;
    const Edge long_edge = make_edge(p0->x, p0->y, p2->x, p2->y);
    const Edge upper = make_edge(p0->x, p0->y, p1->x, p1->y);
    const Edge lower = make_edge(p1->x, p1->y, p2->x, p2->y);
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0 && !raw;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    for (int y = std::max(p0->y, t.clip_y1); y <= std::min(p2->y - 1, t.clip_y2); y++) {
        const int xa = long_edge.at(y), xb = y < p1->y ? upper.at(y) : lower.at(y);
        const int xs = std::max(std::min(xa, xb), t.clip_x1), xe = std::min(std::max(xa, xb) - 1, t.clip_x2);
        uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
        for (int x = xs; x <= xe; x++) {
            uint16_t *d = row + x;
            if (check && (*d & 0x8000))
                continue;
            double u = eval(pu, x, y), v = eval(pv, x, y);
            if (persp) {
                const double w = eval(pw, x, y);
                if (w > 1e-12) {
                    u /= w;
                    v /= w;
                }
            }
            // A weight near zero can send the quotient anywhere: keep it
            // representable before it becomes an integer.
            if (!(u > -1e6 && u < 1e6))
                u = 0;
            if (!(v > -1e6 && v < 1e6))
                v = 0;
            const uint16_t texel =
                filter ? sw_texel_fetch_filtered(float(u) + offset, float(v) + offset, tpage, clut_x, clut_y)
                       : sw_texel_fetch(int(u) & 255, int(v) & 255, tpage, clut_x, clut_y);
            if (texel == 0)
                continue;
            const uint16_t hi = texel & 0x8000;
            const int dv = dither ? sw_dither_table[y & 3][x & 3] : 0;
            uint16_t colour;
            if (raw)
                colour = texel & 0x7FFF;
            else if (shaded)
                colour = sw_modulate(texel, att8(uint32_t(pr.base + pr.dx * x + pr.dy * y)) >> 3,
                                     att8(uint32_t(pg.base + pg.dx * x + pg.dy * y)) >> 3,
                                     att8(uint32_t(pb.base + pb.dx * x + pb.dy * y)) >> 3, dv);
            else
                colour = sw_modulate(texel, sw_state.mod_r, sw_state.mod_g, sw_state.mod_b, dv);
            if (semi && hi)
                colour = sw_blend_inline(*d, colour, sw_state.semi_mode);
            *d = uint16_t(colour | hi | mask_or);
        }
    }
}

} // namespace sw_tri
