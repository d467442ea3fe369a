// Software rasteriser: Gouraud-shaded untextured triangles, with the
// console's colour walk.
//
// Vertex colours are taken in 5-bit channels (bits 3-7 of each byte). On
// each row both edges take their colour at the row's fraction of the edge,
// a + (b - a) * t in single precision, truncated to an integer; across the
// span pixel x takes the left colour plus trunc((right - left) * t) with
// t = (x - left) / (right - left), clamped to 0..31. With dithering on (the
// GPU's dither bit) a pixel whose dither offset is negative takes one step
// less, as (8 c + offset) / 8 floors it, never below 0: what the OpenGL
// renderer's dithering makes of the same 5-bit colour. The float operations
// are kept apart (no fused multiply-add), so every step rounds as single
// precision does; the OpenGL renderer's exact path computes the same values
// in integers (gl_exact.cpp).
#include "gpu/soft/soft_tri_setup.h"

#include <emmintrin.h>

namespace {
using namespace sw_tri;

// An edge's 5-bit channel at fraction t, truncated.
SW_INLINE int edge_channel(int a, int b, float t) {
    const float step = float(b - a) * t;
    return int(float(a) + step);
}

// Blend is -1 for opaque drawing, else the semi-transparency mode.
template <int Blend, bool Dither> void tri_shaded(const SwTarget &t, const TriVert *in, uint16_t, const SwTexCtx &) {
    const TriVert *p0, *p1, *p2;
    if (!tri_rows(in, p0, p1, p2))
        return;
    const Edge long_edge = make_edge(p0->x, p0->y, p2->x, p2->y);
    const Edge upper = make_edge(p0->x, p0->y, p1->x, p1->y);
    const Edge lower = make_edge(p1->x, p1->y, p2->x, p2->y);
    const int c0[3] = {p0->r >> 3, p0->g >> 3, p0->b >> 3};
    const int c1[3] = {p1->r >> 3, p1->g >> 3, p1->b >> 3};
    const int c2[3] = {p2->r >> 3, p2->g >> 3, p2->b >> 3};
    // Edge lengths in rows; a zero one (a flat top or bottom) counts as 1.
    const float long_rows = float(p2->y - p0->y);
    const float upper_rows = float(std::max(p1->y - p0->y, 1)), lower_rows = float(std::max(p2->y - p1->y, 1));
    const bool check = sw_state.check_mask != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int y_first = std::max(p0->y, t.clip_y1), y_last = std::min(p2->y - 1, t.clip_y2);
    for (int y = y_first; y <= y_last; y++) {
        const bool above = y < p1->y;
        const int xa = long_edge.at(y), xb = above ? upper.at(y) : lower.at(y);
        const int left = std::min(xa, xb), right = std::max(xa, xb);
        const int xs = std::max(left, t.clip_x1), xe = std::min(right - 1, t.clip_x2);
        if (xs > xe)
            continue;
        const float tl = float(y - p0->y) / long_rows;
        const float ts = above ? float(y - p0->y) / upper_rows : float(y - p1->y) / lower_rows;
        const int *sa = above ? c0 : c1, *sb = above ? c1 : c2;
        int el[3], es[3];
        for (int ch = 0; ch < 3; ch++) {
            el[ch] = edge_channel(c0[ch], c2[ch], tl);
            es[ch] = edge_channel(sa[ch], sb[ch], ts);
        }
        // The colours go with their edge's x: the short edge's are the left
        // ones when it lies left of the long edge.
        const int *lc = xb < xa ? es : el, *rc = xb < xa ? el : es;
        const float dr = float(rc[0] - lc[0]), dg = float(rc[1] - lc[1]), db = float(rc[2] - lc[2]);
        const float width = float(right - left);
        uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
        const int8_t *drow = sw_dither_table[y & 3];
        auto put = [&](int x, uint16_t colour) {
            uint16_t *d = row + x;
            const unsigned back = *d;
            if (check && (back & 0x8000))
                return;
            if constexpr (Dither) {
                if (drow[x & 3] < 0)
                    colour = sw_dither_down(colour);
            }
            if constexpr (Blend >= 0)
                colour = sw_blend_inline(back, colour, Blend);
            *d = uint16_t(colour | mask_or);
        };
        int x = xs;
        if (xe - xs >= 3) {
            // Four pixels a step in SSE lanes: the same single-precision
            // division, product and truncation as one by one.
            const __m128 w4 = _mm_set1_ps(width), dr4 = _mm_set1_ps(dr), dg4 = _mm_set1_ps(dg), db4 = _mm_set1_ps(db);
            const __m128i lr = _mm_set1_epi32(lc[0]), lg = _mm_set1_epi32(lc[1]), lb = _mm_set1_epi32(lc[2]);
            const __m128i lanes = _mm_set_epi32(3, 2, 1, 0), c31 = _mm_set1_epi16(31), zero = _mm_setzero_si128();
            for (; x + 3 <= xe; x += 4) {
                const __m128 tx = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x - left), lanes)), w4);
                const __m128i r = _mm_add_epi32(lr, _mm_cvttps_epi32(_mm_mul_ps(dr4, tx)));
                const __m128i g = _mm_add_epi32(lg, _mm_cvttps_epi32(_mm_mul_ps(dg4, tx)));
                const __m128i b = _mm_add_epi32(lb, _mm_cvttps_epi32(_mm_mul_ps(db4, tx)));
                // r in lanes 0-3 and g in 4-7, b in 0-3; clamped to 0..31.
                const __m128i rg = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(r, g), zero), c31);
                const __m128i bb = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(b, b), zero), c31);
                const __m128i c = _mm_or_si128(_mm_or_si128(rg, _mm_slli_epi16(_mm_srli_si128(rg, 8), 5)),
                                               _mm_slli_epi16(bb, 10));
                alignas(16) uint16_t out[8];
                _mm_store_si128(reinterpret_cast<__m128i *>(out), c);
                for (int k = 0; k < 4; k++)
                    put(x + k, out[k]);
            }
        }
        for (; x <= xe; x++) {
            const float tx = float(x - left) / width;
            const float sr = dr * tx, sg = dg * tx, sbv = db * tx;
            const int r = std::clamp(lc[0] + int(sr), 0, 31), g = std::clamp(lc[1] + int(sg), 0, 31),
                      b = std::clamp(lc[2] + int(sbv), 0, 31);
            put(x, uint16_t(r | g << 5 | b << 10));
        }
    }
}

} // namespace

namespace sw_tri {

template <bool Dither> TriFn select_shaded_blend(bool semi, int mode) {
    if (!semi)
        return &tri_shaded<-1, Dither>;
    switch (mode & 3) {
    case 0: return &tri_shaded<0, Dither>;
    case 1: return &tri_shaded<1, Dither>;
    case 2: return &tri_shaded<2, Dither>;
    default: return &tri_shaded<3, Dither>;
    }
}

TriFn select_shaded(bool semi, int mode, bool dither) {
    return dither ? select_shaded_blend<true>(semi, mode) : select_shaded_blend<false>(semi, mode);
}

} // namespace sw_tri
