// What the software rasteriser's triangle files share: vertices, attribute
// planes and edges of the set-up, the row order of a triangle, and the
// kernels' selection.
//
// Coverage: rows y0..y2-1 of a triangle and columns left..right-1 of each row
// are drawn (top-left convention), so triangles sharing an edge neither
// overlap nor leave gaps. Gouraud-shaded untextured triangles walk their
// colours as the console does (5-bit channels along the edges, then across
// each span, in single precision, truncated: see soft_tri_shaded.cpp).
// Texture coordinates and the modulation colours of textured triangles are
// affine over the screen: each attribute is a plane through the three
// vertices, evaluated at integer pixel positions in 16.16 fixed point (a
// modulation colour's 8-bit value then taken in 5-bit units, value >> 3).
#pragma once
#include "gpu/soft/soft_internal.h"

#include <cstdint>
#include <utility>

namespace sw_tri {

enum Kind { K_FLAT, K_SHADED, K_TEX_MOD, K_TEX_RAW, K_TEX_SHADED, K_KINDS };

struct TriVert {
    int x, y;
    int r, g, b; // 8-bit colour
    int u, v;
    float w; // perspective weight (enhanced path only)
};

// attribute(x, y) = (base + dx * x + dy * y) >> 16
struct Plane {
    int64_t dx, dy, base;
};

struct Edge {
    int64_t base, step;
    int ya;
    int at(int y) const { return int((base + step * int64_t(y - ya)) >> 32); }
};

SW_INLINE Edge make_edge(int xa, int ya, int xb, int yb) {
    Edge e;
    int64_t dx = xb - xa, dy = yb - ya;
    e.step = 0;
    if (dy != 0) {
        int64_t k = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        // While the dividend stays below 2^52 the quotient in double
        // precision is the integer one: the rounded quotient never reaches
        // the next integer (the true one lies at least 1/dy from it, far
        // more than half its precision), and a division of doubles costs
        // much less than one of 64-bit integers. Wider edges divide exactly.
        const int64_t n = dx * (int64_t(1) << 32) + k;
        e.step = (dx > -(1 << 19) && dx < (1 << 19)) ? int64_t(double(n) / double(dy)) : n / dy;
    }
    e.base = int64_t(xa) * (int64_t(1) << 32) + (int64_t(1) << 32) - 2048;
    e.ya = ya;
    return e;
}

// What every attribute plane of a triangle shares: its vertices' deltas
// from the first vertex and its doubled signed area.
struct PlaneBasis {
    int64_t dx1, dy1, dx2, dy2, x0, y0;
    double div;
};
SW_INLINE PlaneBasis plane_basis(const TriVert v[3], int64_t area) {
    return {v[1].x - v[0].x, v[1].y - v[0].y, v[2].x - v[0].x, v[2].y - v[0].y, v[0].x, v[0].y, double(area)};
}

// The plane of the attribute taking a0, a1, a2 at the vertices. Quotients
// in double precision: the numerators stay below 2^53, and a division is
// much cheaper than a 64-bit integer one.
SW_INLINE Plane plane_of(const PlaneBasis &b, int64_t a0, int64_t a1, int64_t a2) {
    Plane p;
    p.dx = int64_t(double(((a1 - a0) * b.dy2 - (a2 - a0) * b.dy1) * 65536) / b.div);
    p.dy = int64_t(double(((a2 - a0) * b.dx1 - (a1 - a0) * b.dx2) * 65536) / b.div);
    p.base = a0 * 65536 + 0x8000 - p.dx * b.x0 - p.dy * b.y0;
    return p;
}

SW_INLINE Plane make_plane(const TriVert v[3], int TriVert::*a, int64_t area) {
    return plane_of(plane_basis(v, area), v[0].*a, v[1].*a, v[2].*a);
}


// 8-bit colour channel from a 16.16 attribute, clamped.
SW_INLINE int att8(uint32_t a) {
    const int v = int32_t(a) >> 16;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

using TriFn = void (*)(const SwTarget &, const TriVert *, uint16_t, const SwTexCtx &);

// Twice the signed area of a triangle's integer vertices (0 when they are
// collinear).
SW_INLINE int64_t tri_area(const TriVert *in) {
    return int64_t(in[1].x - in[0].x) * (in[2].y - in[0].y) - int64_t(in[2].x - in[0].x) * (in[1].y - in[0].y);
}

// A triangle's vertices in row order (top first); false when it covers no
// row. Flat and shaded triangles with collinear vertices are still walked
// (their edges may part by a pixel on a row); textured ones are not: see
// tri_order.
SW_INLINE bool tri_rows(const TriVert *in, const TriVert *&p0, const TriVert *&p1, const TriVert *&p2) {
    p0 = &in[0], p1 = &in[1], p2 = &in[2];
    if (p1->y < p0->y)
        std::swap(p0, p1);
    if (p2->y < p0->y)
        std::swap(p0, p2);
    if (p2->y < p1->y)
        std::swap(p1, p2);
    return p0->y != p2->y;
}

// A textured triangle's vertices in row order and twice its signed area from
// the vertices as given; false when it covers no row or no area.
SW_INLINE bool tri_order(const TriVert *in, const TriVert *&p0, const TriVert *&p1, const TriVert *&p2,
                         int64_t &area) {
    if (!tri_rows(in, p0, p1, p2))
        return false;
    area = int64_t(in[1].x - in[0].x) * (in[2].y - in[0].y) - int64_t(in[2].x - in[0].x) * (in[1].y - in[0].y);
    return area != 0;
}

// The kernel drawing triangles of a kind (Kind), texture depth, blending and
// dithering: the general one, or null from select_lanes for a kind the lane
// kernel does not draw.
TriFn select_tri(int kind, int depth, bool semi, bool dither);
// The Gouraud-shaded untextured kernel for blending (mode when semi) and
// dithering.
TriFn select_shaded(bool semi, int mode, bool dither);
TriFn select_lanes(int kind, int depth, bool semi, bool dither);

// Textured triangles with perspective-correct coordinates and/or bilinear
// filtering.
void tri_enhanced(const SwTarget &t, const TriVert *in, int kind, int tpage, int clut_x, int clut_y);

} // namespace sw_tri
