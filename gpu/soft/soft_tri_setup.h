// What the software rasteriser's triangle files share: vertices, edges and
// the attribute walk of the set-up, the row order of a triangle, and the
// kernels' selection.
//
// Coverage: rows y0..y2-1 of a triangle and columns left..right-1 of each row
// are drawn (top-left convention), so triangles sharing an edge neither
// overlap nor leave gaps. Gouraud-shaded untextured triangles walk their
// colours as the console does (5-bit channels along the edges, then across
// each span, in single precision, truncated: see soft_tri_shaded.cpp).
// Textured triangles walk their texture coordinates and modulation colours
// the same way but keep them in floating point along edges and spans (see
// the attribute walk below); the texel is taken at the truncated coordinates
// and the modulation at the truncated colour, in 5-bit units.
#pragma once
#include "gpu/soft/soft_internal.h"

#include <emmintrin.h>

#include <algorithm>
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

using TriFn = void (*)(const SwTarget &, const TriVert *, uint16_t, const SwTexCtx &);

// Twice the signed area of a triangle's integer vertices (0 when they are
// collinear).
SW_INLINE int64_t tri_area(const TriVert *in) {
    return int64_t(in[1].x - in[0].x) * (in[2].y - in[0].y) - int64_t(in[2].x - in[0].x) * (in[1].y - in[0].y);
}

// A triangle's vertices in row order (top first); false when it covers no
// row. Flat and shaded triangles with collinear vertices are still walked
// (their edges may part by a pixel on a row); textured ones are skipped on
// every target when their 1x integer vertices are (tri_area, before any
// kernel runs).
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

// ---- the attribute walk of textured triangles ----
//
// On each row both edges take their attributes at the row's fraction of
// the edge, a + (b - a) t in single precision; across the span pixel x
// takes L + (R - L) t with t = (x - left) / (right - left), L and R being
// the attributes of the edge at the left and right end. The float
// operations are written one to a statement and never fused (the build
// contracts nothing: the ISO language mode and no FMA in the target), so
// every step rounds as single precision does, and the lanes used here
// (_mm_div_ps, _mm_mul_ps, _mm_add_ps, _mm_sub_ps each round every lane as
// the scalar operation does) give the values of the scalar walk: several
// attributes along the edges at once, several pixels across a span.

// A pixel's attribute from its span's left value and difference.
SW_INLINE float span_at(float left, float delta, float t) {
    const float p = delta * t;
    return left + p;
}

// Attributes go in groups of four lanes.
template <int N> constexpr int walk_groups = (N + 3) / 4;

// Lane k of an attribute group array, in all four lanes.
template <int K, int G> SW_INLINE __m128 walk_lane(const __m128 (&v)[G]) {
    return _mm_shuffle_ps(v[K / 4], v[K / 4], (K % 4) * 0x55);
}

// The walked attributes of a textured triangle (N of them per vertex, in a
// kind's order) and its edges.
template <int N> struct TriWalk {
    static constexpr int G = walk_groups<N>;
    const TriVert *p0, *p1, *p2;
    // The attributes at p0 and p1, and b - a of the long edge (p0 to p2),
    // the upper one (p0 to p1) and the lower one (p1 to p2).
    __m128 a0[G], a1[G], d_long[G], d_upper[G], d_lower[G];
    Edge long_edge, upper, lower;
    // Divisors of the rows' fractions: the long edge's length in rows in
    // lane 0, the upper (above p1) or lower edge's in lane 1, a zero one
    // counted as 1.
    __m128 rows_upper, rows_lower;
};

// One row of a triangle: the span's ends, its width as the divisor of t
// (1 for an empty one) and per attribute its left value and R - L.
template <int N> struct SpanWalk {
    static constexpr int G = walk_groups<N>;
    int left, right;
    float width;
    __m128 base[G], delta[G];
    // Attribute K at fraction t.
    template <int K> SW_INLINE float at(float t) const {
        return span_at(_mm_cvtss_f32(walk_lane<K>(base)), _mm_cvtss_f32(walk_lane<K>(delta)), t);
    }
};

// Sorts the vertices and sets up the walk of attributes attr(vertex, out),
// out having room for a whole number of groups: false when the triangle
// covers no row.
template <int N, class F> SW_INLINE bool walk_setup(const TriVert *in, TriWalk<N> &w, F &&attr) {
    if (!tri_rows(in, w.p0, w.p1, w.p2))
        return false;
    constexpr int G = walk_groups<N>;
    alignas(16) float a[3][4 * G] = {};
    attr(*w.p0, a[0]);
    attr(*w.p1, a[1]);
    attr(*w.p2, a[2]);
    for (int g = 0; g < G; g++) {
        const __m128 v0 = _mm_load_ps(a[0] + 4 * g), v1 = _mm_load_ps(a[1] + 4 * g), v2 = _mm_load_ps(a[2] + 4 * g);
        w.a0[g] = v0;
        w.a1[g] = v1;
        w.d_long[g] = _mm_sub_ps(v2, v0);
        w.d_upper[g] = _mm_sub_ps(v1, v0);
        w.d_lower[g] = _mm_sub_ps(v2, v1);
    }
    w.long_edge = make_edge(w.p0->x, w.p0->y, w.p2->x, w.p2->y);
    w.upper = make_edge(w.p0->x, w.p0->y, w.p1->x, w.p1->y);
    w.lower = make_edge(w.p1->x, w.p1->y, w.p2->x, w.p2->y);
    const float long_rows = float(w.p2->y - w.p0->y);
    w.rows_upper = _mm_setr_ps(long_rows, float(std::max(w.p1->y - w.p0->y, 1)), 1.0f, 1.0f);
    w.rows_lower = _mm_setr_ps(long_rows, float(std::max(w.p2->y - w.p1->y, 1)), 1.0f, 1.0f);
    return true;
}

// Row y's span from the edges' x on it (xa on the long edge, xb on the
// short one): the edges' attributes at the row's fractions (both fractions
// in one division), exchanged with their x when the short edge lies left.
template <int N> SW_INLINE void walk_row(const TriWalk<N> &w, int y, int xa, int xb, SpanWalk<N> &s) {
    const bool above = y < w.p1->y;
    const __m128 rows = _mm_setr_ps(float(y - w.p0->y), float(above ? y - w.p0->y : y - w.p1->y), 0.0f, 0.0f);
    const __m128 frac = _mm_div_ps(rows, above ? w.rows_upper : w.rows_lower);
    const __m128 tl = _mm_shuffle_ps(frac, frac, 0x00), ts = _mm_shuffle_ps(frac, frac, 0x55);
    const bool short_left = xb < xa;
    s.left = short_left ? xb : xa;
    s.right = short_left ? xa : xb;
    s.width = float(s.right > s.left ? s.right - s.left : 1);
    for (int g = 0; g < walk_groups<N>; g++) {
        const __m128 el = _mm_add_ps(w.a0[g], _mm_mul_ps(w.d_long[g], tl));
        const __m128 es = above ? _mm_add_ps(w.a0[g], _mm_mul_ps(w.d_upper[g], ts))
                                : _mm_add_ps(w.a1[g], _mm_mul_ps(w.d_lower[g], ts));
        const __m128 l = short_left ? es : el, r = short_left ? el : es;
        s.base[g] = l;
        s.delta[g] = _mm_sub_ps(r, l);
    }
}

// Pixel x's fraction of its span.
template <int N> SW_INLINE float span_t(const SpanWalk<N> &s, int x) { return float(x - s.left) / s.width; }

// A 5-bit modulation channel from its walked value: truncated, clamped to
// 0..31.
SW_INLINE int mod5_of(float c) { return std::clamp(int(c), 0, 31); }

// A texture coordinate as an integer, trunc(c) AND 255. A coordinate far
// outside the texture (a perspective quotient near a zero weight) counts as
// 0 so that it stays representable.
SW_INLINE unsigned texel_coord(float c) { return c > -1e6f && c < 1e6f ? unsigned(int(c)) & 255 : 0; }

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
