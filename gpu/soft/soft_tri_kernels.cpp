// Software rasteriser triangle kernels: the general one (pixel by pixel,
// or eight pixels of a span at once for modulated opaque spans) and the lane
// kernel that draws the usual textured triangle eight pixels at a time.
#include "gpu/soft/soft_tri_setup.h"

#include <emmintrin.h>

#include <initializer_list>

namespace {
using namespace sw_tri;

// ---- eight pixels of a span at once ----
//
// Modulated opaque textured spans (the usual textured polygon) take eight
// pixels a step: the texels are fetched one by one, then modulation, dither,
// transparency and the mask test run on all eight in SSE2 lanes and the
// eight results are stored together. That gives the pixels of the
// one-by-one loop as long as no texel or CLUT entry the triangle reads can be
// one of its own pixels (read after an earlier pixel of the same eight was
// written); a triangle drawn over its own texture page or CLUT keeps the
// one-by-one loop.

// Whether the inclusive ranges [a0, a1] and [b0, b1] meet.
inline bool ranges_meet(int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; }

// Whether pixels in columns x0..x1 and rows y0..y1 of the target may be
// texels or CLUT entries of the texture (a page or CLUT that wraps past the
// right edge counts as meeting them).
bool reads_own_pixels(const SwTarget &t, const SwTexCtx &tex, int x0, int x1, int y0, int y1) {
    if (t.pixels != tex.vram) return false;  // scaled and wide surfaces hold no texels
    const int width = tex.depth == 0 ? 64 : (tex.depth == 1 ? 128 : 256);
    const int bx = int(tex.bx), vb = int(tex.vbase);
    if (bx + width > 1024 || (ranges_meet(x0, x1, bx, bx + width - 1) && ranges_meet(y0, y1, vb, vb + 255)))
        return true;
    if (tex.depth == 2) return false;
    const int clut_row = int((tex.clut - tex.vram) >> 10);
    const int cx = tex.depth == 0 ? int(tex.clut_x & 0x3F0) : int(tex.clut_x);
    const int entries = tex.depth == 0 ? 16 : 256;
    return cx + entries > 1024 || (ranges_meet(x0, x1, cx, cx + entries - 1) && clut_row >= y0 && clut_row <= y1);
}

// sw_mod5(t5, m5) in eight lanes, one step less (never below 0) where a
// lane of down is 1: the lanes whose dither offset is negative.
SW_INLINE __m128i modulate8(__m128i t5, __m128i m5, __m128i down) {
    const __m128i c = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(t5, m5), 4), _mm_set1_epi16(31));
    return _mm_subs_epu16(c, down);
}

// Per-row attribute values in lanes: each attribute's left value and
// R - L, and the span's left end and width.
template <int N> struct LaneSpan {
    __m128 width, base[N], delta[N];
    __m128i left;
};
template <int K, int N> SW_INLINE void lane_spread(LaneSpan<N> &l, const SpanWalk<N> &s) {
    l.base[K] = walk_lane<K>(s.base);
    l.delta[K] = walk_lane<K>(s.delta);
}
template <int N> SW_INLINE LaneSpan<N> lane_span(const SpanWalk<N> &s) {
    LaneSpan<N> l;
    l.width = _mm_set1_ps(s.width);
    lane_spread<0>(l, s);
    lane_spread<1>(l, s);
    if constexpr (N == 5) {
        lane_spread<2>(l, s);
        lane_spread<3>(l, s);
        lane_spread<4>(l, s);
    }
    l.left = _mm_set1_epi32(s.left);
    return l;
}

// Attribute k truncated at the four pixels of fractions tx: span_at and the
// truncation of the scalar code in lanes.
template <int N> SW_INLINE __m128i lane_attr(const LaneSpan<N> &l, int k, __m128 tx) {
    return _mm_cvttps_epi32(_mm_add_ps(l.base[k], _mm_mul_ps(l.delta[k], tx)));
}

// The attributes of eight pixels x..x+7 of a row, truncated: texture
// coordinates AND 255, modulation channels clamped to 0..31.
template <int N> struct Lane8 {
    __m128i u, v, r, g, b;
};
// With Four only pixels x..x+3 are walked, and lanes 4..7 repeat them.
template <int N, bool Four = false> SW_INLINE Lane8<N> lane_pixels(const LaneSpan<N> &l, int x) {
    const __m128i at = _mm_sub_epi32(_mm_set1_epi32(x), l.left);
    const __m128 t_lo = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(at, _mm_set_epi32(3, 2, 1, 0))), l.width);
    const __m128 t_hi =
        Four ? t_lo : _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(at, _mm_set_epi32(7, 6, 5, 4))), l.width);
    const __m128i c255 = _mm_set1_epi16(255);
    Lane8<N> p;
    // The coordinates lie near 0..255 (between the vertices' values), far
    // inside 16 bits before the AND.
    p.u = _mm_and_si128(_mm_packs_epi32(lane_attr(l, 0, t_lo), lane_attr(l, 0, t_hi)), c255);
    p.v = _mm_and_si128(_mm_packs_epi32(lane_attr(l, 1, t_lo), lane_attr(l, 1, t_hi)), c255);
    if constexpr (N == 5) {
        const __m128i zero = _mm_setzero_si128(), c31 = _mm_set1_epi16(31);
        auto chan = [&](int k) {
            const __m128i c = _mm_packs_epi32(lane_attr(l, k, t_lo), lane_attr(l, k, t_hi));
            return _mm_min_epi16(_mm_max_epi16(c, zero), c31);
        };
        p.r = chan(2);
        p.g = chan(3);
        p.b = chan(4);
    }
    return p;
}

// The attributes a textured kind walks: u and v, then for Gouraud-modulated
// triangles the vertex colours in 5-bit units (bits 3-7 of each byte).
template <int K> constexpr int walk_count() { return K == K_TEX_SHADED ? 5 : 2; }
template <int K> SW_INLINE void walk_attrs(const TriVert &p, float *a) {
    a[0] = float(p.u);
    a[1] = float(p.v);
    if constexpr (K == K_TEX_SHADED) {
        a[2] = float(p.r >> 3);
        a[3] = float(p.g >> 3);
        a[4] = float(p.b >> 3);
    }
}

// Blend is -1 for opaque drawing, else the semi-transparency mode.
template <int K, int Depth, int Blend, bool Dither>
void tri_kernel(const SwTarget &t, const TriVert *in, uint16_t flat15, const SwTexCtx &tex_in) {
    // A local copy: the compiler then knows pixel stores cannot change it.
    const SwTexCtx tex = tex_in;
    constexpr bool Textured = K == K_TEX_MOD || K == K_TEX_RAW || K == K_TEX_SHADED;
    constexpr bool Coloured = K == K_TEX_SHADED;
    constexpr int N = walk_count<K>();
    TriWalk<N> walk;
    if (!walk_setup(in, walk, [](const TriVert &p, float *a) { walk_attrs<K>(p, a); }))
        return;
    const TriVert *p0 = walk.p0, *p1 = walk.p1, *p2 = walk.p2;

    const int y_first = std::max(p0->y, t.clip_y1);
    const int y_last = std::min(p2->y - 1, t.clip_y2);
    const bool check = sw_state.check_mask != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mr = sw_state.mod_r, mg = sw_state.mod_g, mb = sw_state.mod_b;

    constexpr bool Batched = (K == K_TEX_SHADED || K == K_TEX_MOD) && Blend < 0;
    bool batched = false;
    if constexpr (Batched) {
        // The triangle's columns, one wider on each side than its vertices.
        const int x_lo = std::max(std::min({p0->x, p1->x, p2->x}) - 1, t.clip_x1);
        const int x_hi = std::min(std::max({p0->x, p1->x, p2->x}) + 1, t.clip_x2);
        batched = !sw_state.single_pixel_spans && !reads_own_pixels(t, tex, x_lo, x_hi, y_first, y_last);
    }
    for (int y = y_first; y <= y_last; y++) {
        const int xa = walk.long_edge.at(y);
        const int xb = y < p1->y ? walk.upper.at(y) : walk.lower.at(y);
        const int xs = std::max(std::min(xa, xb), t.clip_x1), xe = std::min(std::max(xa, xb) - 1, t.clip_x2);
        if (xs > xe)
            continue;
        SpanWalk<N> span;
        if constexpr (Textured)
            walk_row(walk, y, xa, xb, span);
        uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
        const int8_t *drow = sw_dither_table[y & 3];
        int x = xs;
        if constexpr (Batched) {
            if (batched && xe - xs >= 7) {
                __m128i down8 = _mm_setzero_si128();
                if constexpr (Dither)
                    down8 = _mm_srli_epi16(_mm_set_epi16(drow[(xs + 7) & 3], drow[(xs + 6) & 3], drow[(xs + 5) & 3],
                                                         drow[(xs + 4) & 3], drow[(xs + 3) & 3], drow[(xs + 2) & 3],
                                                         drow[(xs + 1) & 3], drow[xs & 3]),
                                           15);
                const __m128i c31 = _mm_set1_epi16(31);
                __m128i m_r = _mm_set1_epi16(int16_t(mr)), m_g = _mm_set1_epi16(int16_t(mg)),
                        m_b = _mm_set1_epi16(int16_t(mb));
                const LaneSpan<N> ls = lane_span(span);
                for (; x + 7 <= xe; x += 8) {
                    // The walk of eight pixels in lanes, their texels one by one.
                    const Lane8<N> p = lane_pixels(ls, x);
                    alignas(16) uint16_t fetched[8], uu[8], vv[8];
                    _mm_store_si128(reinterpret_cast<__m128i *>(uu), p.u);
                    _mm_store_si128(reinterpret_cast<__m128i *>(vv), p.v);
                    for (int k = 0; k < 8; k++)
                        fetched[k] = sw_fetch<Depth>(tex, uu[k], vv[k]);
                    const __m128i texel = _mm_load_si128(reinterpret_cast<const __m128i *>(fetched));
                    if constexpr (Coloured) {
                        m_r = p.r;
                        m_g = p.g;
                        m_b = p.b;
                    }
                    const __m128i r5 = modulate8(_mm_and_si128(texel, c31), m_r, down8);
                    const __m128i g5 = modulate8(_mm_and_si128(_mm_srli_epi16(texel, 5), c31), m_g, down8);
                    const __m128i b5 = modulate8(_mm_and_si128(_mm_srli_epi16(texel, 10), c31), m_b, down8);
                    __m128i colour = _mm_or_si128(r5, _mm_or_si128(_mm_slli_epi16(g5, 5), _mm_slli_epi16(b5, 10)));
                    colour = _mm_or_si128(colour, _mm_and_si128(texel, _mm_set1_epi16(int16_t(0x8000))));
                    colour = _mm_or_si128(colour, _mm_set1_epi16(int16_t(mask_or)));
                    __m128i *d = reinterpret_cast<__m128i *>(row + x);
                    const __m128i back = _mm_loadu_si128(d);
                    // Transparent texels and, with the mask test, masked pixels keep what is there.
                    __m128i keep = _mm_cmpeq_epi16(texel, _mm_setzero_si128());
                    if (check)
                        keep = _mm_or_si128(keep, _mm_srai_epi16(back, 15));
                    _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(keep, back), _mm_andnot_si128(keep, colour)));
                }
            }
        }
        // One pixel from its texture coordinates and modulation.
        auto pixel = [&](int px, unsigned u, unsigned v, int m_r, int m_g, int m_b) __attribute__((always_inline)) {
            uint16_t *d = row + px;
            const unsigned back = *d;
            if (check && (back & 0x8000))
                return;
            uint16_t colour;
            uint16_t hi = 0;
            if constexpr (K == K_FLAT) {
                colour = flat15;
            } else {
                const uint16_t texel = sw_fetch<Depth>(tex, u, v);
                if (texel == 0)
                    return;
                hi = texel & 0x8000;
                if constexpr (K == K_TEX_RAW)
                    colour = texel & 0x7FFF;
                else
                    colour = sw_modulate(texel, m_r, m_g, m_b, Dither ? drow[px & 3] : 0);
            }
            if constexpr (Blend == 0 && Textured) {
                // Cheap enough to compute always: a select instead of a
                // branch on textures that mix blended and opaque texels.
                const uint16_t blended = sw_blend_inline(back, colour, 0);
                colour = hi ? blended : colour;
            } else if constexpr (Blend >= 0) {
                if (!Textured || hi)
                    colour = sw_blend_inline(back, colour, Blend);
            }
            *d = uint16_t(colour | hi | mask_or);
        };
        if constexpr (K == K_FLAT) {
            for (; x <= xe; x++)
                pixel(x, 0, 0, 0, 0, 0);
        } else if (x <= xe) {
            // The walk of up to eight pixels at a time in lanes; the pixels
            // then one after the other (a later one may read an earlier one
            // as its texel).
            const LaneSpan<N> ls = lane_span(span);
            for (; x <= xe; x += 8) {
                const Lane8<N> p = xe - x < 4 ? lane_pixels<N, true>(ls, x) : lane_pixels(ls, x);
                alignas(16) uint16_t uu[8], vv[8], cr[8], cg[8], cb[8];
                _mm_store_si128(reinterpret_cast<__m128i *>(uu), p.u);
                _mm_store_si128(reinterpret_cast<__m128i *>(vv), p.v);
                if constexpr (Coloured) {
                    _mm_store_si128(reinterpret_cast<__m128i *>(cr), p.r);
                    _mm_store_si128(reinterpret_cast<__m128i *>(cg), p.g);
                    _mm_store_si128(reinterpret_cast<__m128i *>(cb), p.b);
                }
                const int n = std::min(8, xe - x + 1);
                for (int k = 0; k < n; k++) {
                    if constexpr (Coloured)
                        pixel(x + k, uu[k], vv[k], cr[k], cg[k], cb[k]);
                    else
                        pixel(x + k, uu[k], vv[k], mr, mg, mb);
                }
            }
        }
    }
}

template <int K, int Depth, int Blend> TriFn pick_dither(bool dither) {
    return dither ? &tri_kernel<K, Depth, Blend, true> : &tri_kernel<K, Depth, Blend, false>;
}

template <int K, int Depth> TriFn pick(bool semi, bool dither) {
    if (!semi)
        return pick_dither<K, Depth, -1>(dither);
    switch (sw_state.semi_mode & 3) {
    case 0: return pick_dither<K, Depth, 0>(dither);
    case 1: return pick_dither<K, Depth, 1>(dither);
    case 2: return pick_dither<K, Depth, 2>(dither);
    default: return pick_dither<K, Depth, 3>(dither);
    }
}

// ---- textured triangles in lanes ----
//
// The usual textured triangle (modulated, Gouraud-modulated or raw; opaque or
// in any blend mode) is drawn eight pixels at a time: whole groups of eight
// along a row straight from the row, and the rest of every row (all of a
// small triangle's short rows) gathered in a list that is drawn whenever it
// holds eight pixels, wherever they lie. Edges are stepped from one row to
// the next; each row walks its attributes as tri_kernel does, and the
// per-pixel division, product and sum of the walk run four lanes at a time
// on the same single-precision operations, so the lanes give the general
// kernel's pixels. The order in which a triangle's pixels are drawn does not
// matter as long as none of them is read as a texel or CLUT entry by
// another, so triangles that may read their own pixels take tri_kernel.

// Dithering of eight pixels from a column of phase p (x & 3) on a row of
// phase q (y & 3): 1 where the offset is negative (a step down), else 0.
struct DitherLanes {
    alignas(16) int16_t v[4][4][8];
};
const DitherLanes dither_lanes = [] {
    DitherLanes d{};
    for (int q = 0; q < 4; q++)
        for (int p = 0; p < 4; p++)
            for (int k = 0; k < 8; k++)
                d.v[q][p][k] = sw_dither_table[q][(p + k) & 3] < 0 ? 1 : 0;
    return d;
}();

// The pixel rules of one blend mode on eight packed 15-bit pixels (front
// without its mask bit).
template <int Blend> SW_INLINE __m128i blend8(__m128i back, __m128i front) {
    if constexpr (Blend == 0) {
        const __m128i half = _mm_set1_epi16(0x3DEF);
        return _mm_add_epi16(_mm_add_epi16(_mm_and_si128(_mm_srli_epi16(back, 1), half),
                                           _mm_and_si128(_mm_srli_epi16(front, 1), half)),
                             _mm_and_si128(_mm_and_si128(back, front), _mm_set1_epi16(0x0421)));
    } else {
        const __m128i c31 = _mm_set1_epi16(31);
        auto one = [&](int shift) {
            const __m128i b = _mm_and_si128(_mm_srli_epi16(back, shift), c31);
            const __m128i f = _mm_and_si128(_mm_srli_epi16(front, shift), c31);
            __m128i c;
            if constexpr (Blend == 1)
                c = _mm_min_epi16(_mm_add_epi16(b, f), c31);
            else if constexpr (Blend == 2)
                c = _mm_subs_epu16(b, f);
            else
                c = _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), c31);
            return _mm_slli_epi16(c, shift);
        };
        return _mm_or_si128(one(0), _mm_or_si128(one(5), one(10)));
    }
}

// The window of one triangle's texture in lanes.
struct LaneWindow {
    __m128i and_u, or_u, and_v, or_v;
};
inline LaneWindow lane_window(const SwTexCtx &t) {
    return {_mm_set1_epi16(int16_t(t.and_u)), _mm_set1_epi16(int16_t(t.or_u)), _mm_set1_epi16(int16_t(t.and_v)),
            _mm_set1_epi16(int16_t(t.or_v))};
}

// row * 1024 + col of eight pixels, as 32-bit offsets (row < 512, col < 1024).
SW_INLINE void offsets8(__m128i col, __m128i row, uint32_t out[8]) {
    const __m128i w = _mm_set_epi16(1024, 1, 1024, 1, 1024, 1, 1024, 1);
    _mm_store_si128(reinterpret_cast<__m128i *>(out), _mm_madd_epi16(_mm_unpacklo_epi16(col, row), w));
    _mm_store_si128(reinterpret_cast<__m128i *>(out + 4), _mm_madd_epi16(_mm_unpackhi_epi16(col, row), w));
}

// Eight 16-bit values f(0)..f(7) in lanes, each inserted on its own (a
// vector load of eight scalar stores would stall on store forwarding).
template <class F> SW_INLINE __m128i gather8(F &&f) {
    __m128i v = _mm_cvtsi32_si128(int(f(0)));
    v = _mm_insert_epi16(v, int(f(1)), 1);
    v = _mm_insert_epi16(v, int(f(2)), 2);
    v = _mm_insert_epi16(v, int(f(3)), 3);
    v = _mm_insert_epi16(v, int(f(4)), 4);
    v = _mm_insert_epi16(v, int(f(5)), 5);
    v = _mm_insert_epi16(v, int(f(6)), 6);
    return _mm_insert_epi16(v, int(f(7)), 7);
}

// Eight texels as sw_fetch gives them, for texture coordinates uu, vv
// (0..255, before the window).
template <int Depth> SW_INLINE __m128i fetch8(const SwTexCtx &t, const LaneWindow &win, __m128i uu, __m128i vv) {
    uu = _mm_or_si128(_mm_and_si128(uu, win.and_u), win.or_u);
    vv = _mm_or_si128(_mm_and_si128(vv, win.and_v), win.or_v);
    alignas(16) uint32_t at[8];
    if constexpr (Depth == 0) {
        alignas(16) uint16_t shift[8];
        offsets8(_mm_srli_epi16(uu, 2), vv, at);
        _mm_store_si128(reinterpret_cast<__m128i *>(shift), _mm_slli_epi16(_mm_and_si128(uu, _mm_set1_epi16(3)), 2));
        return gather8([&](int k) { return t.clut4[(unsigned(t.page4[at[k]]) >> shift[k]) & 15]; });
    } else {
        const __m128i row = _mm_and_si128(_mm_add_epi16(vv, _mm_set1_epi16(int16_t(t.vbase))), _mm_set1_epi16(511));
        const __m128i bx = _mm_set1_epi16(int16_t(t.bx)), c1023 = _mm_set1_epi16(1023);
        if constexpr (Depth == 1) {
            alignas(16) uint16_t shift[8];
            offsets8(_mm_and_si128(_mm_add_epi16(bx, _mm_srli_epi16(uu, 1)), c1023), row, at);
            _mm_store_si128(reinterpret_cast<__m128i *>(shift), _mm_slli_epi16(_mm_and_si128(uu, _mm_set1_epi16(1)), 3));
            return gather8(
                [&](int k) { return t.clut[(t.clut_x + ((unsigned(t.vram[at[k]]) >> shift[k]) & 255)) & 1023]; });
        } else {
            offsets8(_mm_and_si128(_mm_add_epi16(bx, uu), c1023), row, at);
            return gather8([&](int k) { return t.vram[at[k]]; });
        }
    }
}

// Eight pixels from their texels (0 where a lane draws nothing), what is
// there now, their modulation in 5-bit units and dithering (1 a step down):
// the pixel rules of the one-by-one loop in lanes.
template <int K, int Blend>
SW_INLINE __m128i shade8(__m128i texel, __m128i back, __m128i m_r, __m128i m_g, __m128i m_b, __m128i dither,
                         bool check, __m128i mask_or) {
    const __m128i c31 = _mm_set1_epi16(31);
    __m128i colour;
    if constexpr (K == K_TEX_RAW) {
        colour = _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
    } else {
        const __m128i r5 = modulate8(_mm_and_si128(texel, c31), m_r, dither);
        const __m128i g5 = modulate8(_mm_and_si128(_mm_srli_epi16(texel, 5), c31), m_g, dither);
        const __m128i b5 = modulate8(_mm_and_si128(_mm_srli_epi16(texel, 10), c31), m_b, dither);
        colour = _mm_or_si128(r5, _mm_or_si128(_mm_slli_epi16(g5, 5), _mm_slli_epi16(b5, 10)));
    }
    const __m128i hi = _mm_srai_epi16(texel, 15);  // all ones where the texel's bit 15 is set
    if constexpr (Blend >= 0)
        colour = _mm_or_si128(_mm_and_si128(hi, blend8<Blend>(back, colour)), _mm_andnot_si128(hi, colour));
    colour = _mm_or_si128(colour, _mm_or_si128(_mm_slli_epi16(hi, 15), mask_or));
    // Transparent texels and, with the mask test, masked pixels keep what is there.
    __m128i keep = _mm_cmpeq_epi16(texel, _mm_setzero_si128());
    if (check)
        keep = _mm_or_si128(keep, _mm_srai_epi16(back, 15));
    return _mm_or_si128(_mm_and_si128(keep, back), _mm_andnot_si128(keep, colour));
}

// Pixels of one triangle gathered from the short runs of its spans, so
// that they are drawn eight at a time wherever they lie: their columns,
// rows, texture coordinates, modulation (Gouraud-modulated kinds) and
// dithering. Lanes 8..15 take what a run adds past eight.
// Lanes past the n pixels hold anything until a piece fills them; a full
// list has none, and a partial one sets them to its first pixel.
struct PixelList {
    alignas(16) int16_t x[16], y[16], u[16], v[16], r[16], g[16], b[16], dither[16];
    int n;
};

template <int K, int Depth, int Blend, bool Dither>
void tri_lanes(const SwTarget &t, const TriVert *in, uint16_t flat15, const SwTexCtx &tex_in) {
    const SwTexCtx tex = tex_in;
    constexpr bool Coloured = K == K_TEX_SHADED;
    constexpr int N = walk_count<K>();
    TriWalk<N> walk;
    if (!walk_setup(in, walk, [](const TriVert &p, float *a) { walk_attrs<K>(p, a); }))
        return;
    const TriVert *p0 = walk.p0, *p1 = walk.p1, *p2 = walk.p2;
    // Every drawn pixel lies in rows y_first..y_last and columns x_lo..x_hi
    // (an edge's x on a row lies between its ends' x).
    const int y_first = std::max(p0->y, t.clip_y1), y_last = std::min(p2->y - 1, t.clip_y2);
    const int x_lo = std::max(std::min({p0->x, p1->x, p2->x}), t.clip_x1);
    const int x_hi = std::min(std::max({p0->x, p1->x, p2->x}), t.clip_x2);
    if (y_first > y_last || x_lo > x_hi)
        return;
    // Lanes hold columns and rows in 16 bits and pixel offsets in pmaddwd
    // products: far beyond any target, but checked.
    if (sw_state.single_pixel_spans || t.width > 32767 || t.height > 32767 ||
        reads_own_pixels(t, tex, std::max(x_lo - 1, t.clip_x1), std::min(x_hi + 1, t.clip_x2), y_first, y_last))
        return tri_kernel<K, Depth, Blend, Dither>(t, in, flat15, tex_in);
    sw_state.lane_triangles++;

    const bool check = sw_state.check_mask != 0;
    const __m128i mask_or = _mm_set1_epi16(int16_t(sw_state.set_mask ? 0x8000 : 0));
    const __m128i mod_r = _mm_set1_epi16(int16_t(sw_state.mod_r)), mod_g = _mm_set1_epi16(int16_t(sw_state.mod_g)),
                  mod_b = _mm_set1_epi16(int16_t(sw_state.mod_b));
    const LaneWindow win = lane_window(tex);
    const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i width_pairs = _mm_set1_epi32(int(uint32_t(t.width) << 16 | 1));

    // Eight pixels of the list (n of them real) drawn at once.
    PixelList list;
    list.n = 0;
    auto load = [](const int16_t *lane) { return _mm_load_si128(reinterpret_cast<const __m128i *>(lane)); };
    auto draw_list = [&](int n) __attribute__((always_inline)) {
        __m128i xs = load(list.x), ys = load(list.y), uu = load(list.u), vv = load(list.v);
        __m128i m_r = mod_r, m_g = mod_g, m_b = mod_b;
        if constexpr (Coloured) {
            m_r = load(list.r);
            m_g = load(list.g);
            m_b = load(list.b);
        }
        const __m128i real = _mm_cmplt_epi16(lane_index, _mm_set1_epi16(int16_t(n)));
        if (n < 8) {
            // Lanes past the n pixels may never have been filled: they take
            // the first pixel's place, so that every lane read is in the
            // target (and texture coordinates in 0..255).
            auto first = [&](__m128i lanes, const int16_t *a) {
                return _mm_or_si128(_mm_and_si128(real, lanes), _mm_andnot_si128(real, _mm_set1_epi16(a[0])));
            };
            xs = first(xs, list.x);
            ys = first(ys, list.y);
            uu = first(uu, list.u);
            vv = first(vv, list.v);
        }
        const __m128i xy_lo = _mm_unpacklo_epi16(xs, ys), xy_hi = _mm_unpackhi_epi16(xs, ys);
        __m128i texel = fetch8<Depth>(tex, win, uu, vv);
        if (n < 8)
            texel = _mm_and_si128(texel, real);
        const __m128i dither = Dither ? load(list.dither) : _mm_setzero_si128();
        // Every lane names a pixel of the target, so all eight are read;
        // only the n real ones are written.
        alignas(16) uint32_t at[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm_madd_epi16(xy_lo, width_pairs));
        _mm_store_si128(reinterpret_cast<__m128i *>(at + 4), _mm_madd_epi16(xy_hi, width_pairs));
        const __m128i back = gather8([&](int k) { return t.pixels[at[k]]; });
        const __m128i out = shade8<K, Blend>(texel, back, m_r, m_g, m_b, dither, check, mask_or);
        if (n == 8) {
            t.pixels[at[0]] = uint16_t(_mm_extract_epi16(out, 0));
            t.pixels[at[1]] = uint16_t(_mm_extract_epi16(out, 1));
            t.pixels[at[2]] = uint16_t(_mm_extract_epi16(out, 2));
            t.pixels[at[3]] = uint16_t(_mm_extract_epi16(out, 3));
            t.pixels[at[4]] = uint16_t(_mm_extract_epi16(out, 4));
            t.pixels[at[5]] = uint16_t(_mm_extract_epi16(out, 5));
            t.pixels[at[6]] = uint16_t(_mm_extract_epi16(out, 6));
            t.pixels[at[7]] = uint16_t(_mm_extract_epi16(out, 7));
        } else {
            alignas(16) uint16_t px[8];
            _mm_store_si128(reinterpret_cast<__m128i *>(px), out);
            for (int k = 0; k < n; k++)
                t.pixels[at[k]] = px[k];
        }
    };

    // The long edge runs the whole height; the short side is the upper edge
    // above the middle vertex and the lower one from it on.
    int64_t long_x = walk.long_edge.base + walk.long_edge.step * int64_t(y_first - walk.long_edge.ya);
    int y = y_first;
    auto rows = [&](int y_end, const Edge &e) __attribute__((always_inline)) {
        int64_t short_x = e.base + e.step * int64_t(y - e.ya);
        for (; y <= y_end; y++, long_x += walk.long_edge.step, short_x += e.step) {
            const int xa = int(long_x >> 32), xb = int(short_x >> 32);
            const int xs = std::max(std::min(xa, xb), t.clip_x1), xe = std::min(std::max(xa, xb) - 1, t.clip_x2);
            if (xs > xe)
                continue;
            SpanWalk<N> span;
            walk_row(walk, y, xa, xb, span);
            const LaneSpan<N> ls = lane_span(span);
            int x = xs;
            if (xe - xs >= 7) {
                // Whole groups of eight along the row.
                uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
                const __m128i dither = Dither ? _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                    dither_lanes.v[y & 3][xs & 3]))
                                              : _mm_setzero_si128();
                for (; xe - x >= 7; x += 8) {
                    const Lane8<N> p = lane_pixels(ls, x);
                    const __m128i texel = fetch8<Depth>(tex, win, p.u, p.v);
                    __m128i m_r = mod_r, m_g = mod_g, m_b = mod_b;
                    if constexpr (Coloured) {
                        m_r = p.r;
                        m_g = p.g;
                        m_b = p.b;
                    }
                    __m128i *d = reinterpret_cast<__m128i *>(row + x);
                    _mm_storeu_si128(d, shade8<K, Blend>(texel, _mm_loadu_si128(d), m_r, m_g, m_b, dither, check,
                                                         mask_or));
                }
                if (x > xe)
                    continue;
            }
            // The rest of the row (one to seven pixels) joins the list.
            const int n = list.n;
            auto put = [&](int16_t *lane, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(lane + n), v); };
            const Lane8<N> p = xe - x < 4 ? lane_pixels<N, true>(ls, x) : lane_pixels(ls, x);
            put(list.x, _mm_add_epi16(_mm_set1_epi16(int16_t(x)), lane_index));
            put(list.y, _mm_set1_epi16(int16_t(y)));
            put(list.u, p.u);
            put(list.v, p.v);
            if constexpr (Coloured) {
                put(list.r, p.r);
                put(list.g, p.g);
                put(list.b, p.b);
            }
            if constexpr (Dither)
                put(list.dither, _mm_load_si128(reinterpret_cast<const __m128i *>(dither_lanes.v[y & 3][x & 3])));
            list.n = n + xe - x + 1;
            if (list.n >= 8) {
                draw_list(8);
                list.n -= 8;
                auto shift = [](int16_t *lane) {
                    _mm_store_si128(reinterpret_cast<__m128i *>(lane),
                                    _mm_load_si128(reinterpret_cast<const __m128i *>(lane + 8)));
                };
                for (int16_t *lane : {list.x, list.y, list.u, list.v})
                    shift(lane);
                if constexpr (Coloured)
                    for (int16_t *lane : {list.r, list.g, list.b})
                        shift(lane);
                if constexpr (Dither)
                    shift(list.dither);
            }
        }
    };
    rows(std::min(p1->y - 1, y_last), walk.upper);
    rows(y_last, walk.lower);
    if (list.n > 0)
        draw_list(list.n);
}

template <int K, int Depth, int Blend> TriFn pick_lanes_dither(bool dither) {
    return dither ? &tri_lanes<K, Depth, Blend, true> : &tri_lanes<K, Depth, Blend, false>;
}

template <int K, int Depth> TriFn pick_lanes(bool semi, bool dither) {
    if (!semi)
        return pick_lanes_dither<K, Depth, -1>(dither);
    switch (sw_state.semi_mode & 3) {
    case 0: return pick_lanes_dither<K, Depth, 0>(dither);
    case 1: return pick_lanes_dither<K, Depth, 1>(dither);
    case 2: return pick_lanes_dither<K, Depth, 2>(dither);
    default: return pick_lanes_dither<K, Depth, 3>(dither);
    }
}

template <int K> TriFn pick_lanes_depth(int depth, bool semi, bool dither) {
    return depth == 0 ? pick_lanes<K, 0>(semi, dither)
                      : (depth == 1 ? pick_lanes<K, 1>(semi, dither) : pick_lanes<K, 2>(semi, dither));
}
} // namespace

namespace sw_tri {

TriFn select_tri(int kind, int depth, bool semi, bool dither) {
    switch (kind) {
    case K_FLAT: return pick<K_FLAT, 0>(semi, false);
    case K_SHADED: return select_shaded(semi, sw_state.semi_mode & 3, dither);
    case K_TEX_RAW:
        return depth == 0 ? pick<K_TEX_RAW, 0>(semi, false)
                          : (depth == 1 ? pick<K_TEX_RAW, 1>(semi, false) : pick<K_TEX_RAW, 2>(semi, false));
    case K_TEX_MOD:
        return depth == 0 ? pick<K_TEX_MOD, 0>(semi, dither)
                          : (depth == 1 ? pick<K_TEX_MOD, 1>(semi, dither) : pick<K_TEX_MOD, 2>(semi, dither));
    default:
        return depth == 0 ? pick<K_TEX_SHADED, 0>(semi, dither)
                          : (depth == 1 ? pick<K_TEX_SHADED, 1>(semi, dither)
                                        : pick<K_TEX_SHADED, 2>(semi, dither));
    }
}

// The lane kernel of a textured kind, null for the others.
TriFn select_lanes(int kind, int depth, bool semi, bool dither) {
    switch (kind) {
    case K_TEX_RAW: return pick_lanes_depth<K_TEX_RAW>(depth, semi, false);
    case K_TEX_MOD: return pick_lanes_depth<K_TEX_MOD>(depth, semi, dither);
    case K_TEX_SHADED: return pick_lanes_depth<K_TEX_SHADED>(depth, semi, dither);
    default: return nullptr;
    }
}

} // namespace sw_tri
