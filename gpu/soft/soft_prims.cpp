// Software rasteriser primitives. Every operation draws the 1x VRAM first,
// then the scaled copy when one exists.
//
// Coverage: rows y0..y2-1 of a triangle and columns left..right-1 of each row
// are drawn (top-left convention), so triangles sharing an edge neither
// overlap nor leave gaps. Colours and texture coordinates are affine over the
// screen: each attribute is a plane through the three vertices, evaluated at
// integer pixel positions in 16.16 fixed point.
#include "gpu/backend/renderer.h"
#include "gpu/soft/soft_internal.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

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

// Offsets 0..3 and 4..7 steps of one 16.16 attribute (modular, as the
// one-by-one adds are).
struct LaneSteps {
    __m128i lo, hi;
};
inline LaneSteps lane_steps(uint32_t d) {
    return {_mm_set_epi32(int(3 * d), int(2 * d), int(d), 0),
            _mm_set_epi32(int(7 * d), int(6 * d), int(5 * d), int(4 * d))};
}

SW_INLINE __m128i clamp255(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// The 8-bit channel of eight pixels from the attribute at the first, clamped
// to 0..255 as att8 does (inside 0..255 that is the plain shift).
SW_INLINE __m128i channel8(uint32_t a, const LaneSteps &s) {
    const __m128i base = _mm_set1_epi32(int(a));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(base, s.lo), 16);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(base, s.hi), 16);
    return clamp255(_mm_packs_epi32(lo, hi));
}

// sw_cut5((t5 * m8) >> 4, dither) in eight lanes.
SW_INLINE __m128i modulate_cut8(__m128i t5, __m128i m8, __m128i dither) {
    const __m128i c = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(t5, m8), 4), dither);
    return _mm_srli_epi16(clamp255(c), 3);
}

// A triangle's vertices in row order (top first) and twice its signed area
// from the vertices as given; false when it covers no row or no area.
SW_INLINE bool tri_order(const TriVert *in, const TriVert *&p0, const TriVert *&p1, const TriVert *&p2,
                         int64_t &area) {
    p0 = &in[0], p1 = &in[1], p2 = &in[2];
    if (p1->y < p0->y)
        std::swap(p0, p1);
    if (p2->y < p0->y)
        std::swap(p0, p2);
    if (p2->y < p1->y)
        std::swap(p1, p2);
    if (p0->y == p2->y)
        return false;
    area = int64_t(in[1].x - in[0].x) * (in[2].y - in[0].y) - int64_t(in[2].x - in[0].x) * (in[1].y - in[0].y);
    return area != 0;
}

// Blend is -1 for opaque drawing, else the semi-transparency mode.
template <int K, int Depth, int Blend, bool Dither>
void tri_kernel(const SwTarget &t, const TriVert *in, uint16_t flat15, const SwTexCtx &tex_in) {
    // A local copy: the compiler then knows pixel stores cannot change it.
    const SwTexCtx tex = tex_in;
    constexpr bool Textured = K == K_TEX_MOD || K == K_TEX_RAW || K == K_TEX_SHADED;
    constexpr bool Coloured = K == K_SHADED || K == K_TEX_SHADED;
    const TriVert *p0, *p1, *p2;
    int64_t area;
    if (!tri_order(in, p0, p1, p2, area))
        return;

    Plane pr{}, pg{}, pb{}, pu{}, pv{};
    if constexpr (Coloured) {
        pr = make_plane(in, &TriVert::r, area);
        pg = make_plane(in, &TriVert::g, area);
        pb = make_plane(in, &TriVert::b, area);
    }
    if constexpr (Textured) {
        pu = make_plane(in, &TriVert::u, area);
        pv = make_plane(in, &TriVert::v, area);
    }
    const Edge long_edge = make_edge(p0->x, p0->y, p2->x, p2->y);
    const Edge upper = make_edge(p0->x, p0->y, p1->x, p1->y);
    const Edge lower = make_edge(p1->x, p1->y, p2->x, p2->y);

    const int y_first = std::max(p0->y, t.clip_y1);
    const int y_last = std::min(p2->y - 1, t.clip_y2);
    const bool check = sw_state.check_mask != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mr = sw_state.mod_r, mg = sw_state.mod_g, mb = sw_state.mod_b;

    const uint32_t rdx = uint32_t(pr.dx), gdx = uint32_t(pg.dx), bdx = uint32_t(pb.dx);
    const uint32_t udx = uint32_t(pu.dx), vdx = uint32_t(pv.dx);

    constexpr bool Batched = (K == K_TEX_SHADED || K == K_TEX_MOD) && Blend < 0;
    bool batched = false;
    LaneSteps rsteps{}, gsteps{}, bsteps{};
    if constexpr (Batched) {
        // The triangle's columns, one wider on each side than its vertices.
        const int x_lo = std::max(std::min({p0->x, p1->x, p2->x}) - 1, t.clip_x1);
        const int x_hi = std::min(std::max({p0->x, p1->x, p2->x}) + 1, t.clip_x2);
        batched = !sw_state.single_pixel_spans && !reads_own_pixels(t, tex, x_lo, x_hi, y_first, y_last);
        if constexpr (K == K_TEX_SHADED) {
            rsteps = lane_steps(rdx);
            gsteps = lane_steps(gdx);
            bsteps = lane_steps(bdx);
        }
    }
    for (int y = y_first; y <= y_last; y++) {
        int xa = long_edge.at(y);
        int xb = y < p1->y ? upper.at(y) : lower.at(y);
        int left = std::min(xa, xb), right = std::max(xa, xb);
        int xs = std::max(left, t.clip_x1), xe = std::min(right - 1, t.clip_x2);
        if (xs > xe)
            continue;
        uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
        const int8_t *drow = sw_dither_table[y & 3];
        // 16.16 attributes stepped in 32-bit modular arithmetic: inside the
        // triangle every value lies far inside the int32 range, so the low
        // 32 bits equal the exact 64-bit evaluation.
        uint32_t r = 0, g = 0, b = 0, u = 0, v = 0;
        if constexpr (Coloured) {
            r = uint32_t(pr.base + pr.dx * xs + pr.dy * y);
            g = uint32_t(pg.base + pg.dx * xs + pg.dy * y);
            b = uint32_t(pb.base + pb.dx * xs + pb.dy * y);
        }
        if constexpr (Textured) {
            u = uint32_t(pu.base + pu.dx * xs + pu.dy * y);
            v = uint32_t(pv.base + pv.dx * xs + pv.dy * y);
        }
        // Colours are affine along the span: when both ends lie in 0..255 so
        // does every pixel between, and the per-pixel clamp can go.
        bool in_range = true;
        if constexpr (Coloured) {
            const uint32_t n = uint32_t(xe - xs);
            auto ends_ok = [n](uint32_t a, uint32_t d) {
                const int first = int32_t(a) >> 16, last = int32_t(a + d * n) >> 16;
                return first >= 0 && first <= 255 && last >= 0 && last <= 255;
            };
            in_range = ends_ok(r, rdx) && ends_ok(g, gdx) && ends_ok(b, bdx);
        }
        auto span = [&]<bool Clamp>() {
            auto chan = [](uint32_t a) { return Clamp ? att8(a) : int32_t(a) >> 16; };
            int x = xs;
            if constexpr (Batched) {
                if (batched && xe - xs >= 7) {
                    __m128i dither8 = _mm_setzero_si128();
                    if constexpr (Dither)
                        dither8 = _mm_set_epi16(drow[(xs + 7) & 3], drow[(xs + 6) & 3], drow[(xs + 5) & 3],
                                                drow[(xs + 4) & 3], drow[(xs + 3) & 3], drow[(xs + 2) & 3],
                                                drow[(xs + 1) & 3], drow[xs & 3]);
                    const __m128i c31 = _mm_set1_epi16(31);
                    __m128i m_r = _mm_set1_epi16(int16_t(mr)), m_g = _mm_set1_epi16(int16_t(mg)),
                            m_b = _mm_set1_epi16(int16_t(mb));
                    for (; x + 7 <= xe; x += 8) {
                        alignas(16) uint16_t fetched[8];
                        for (int k = 0; k < 8; k++, u += udx, v += vdx)
                            fetched[k] = sw_fetch<Depth>(tex, unsigned(int32_t(u) >> 16) & 255,
                                                         unsigned(int32_t(v) >> 16) & 255);
                        const __m128i texel = _mm_load_si128(reinterpret_cast<const __m128i *>(fetched));
                        if constexpr (K == K_TEX_SHADED) {
                            m_r = channel8(r, rsteps);
                            m_g = channel8(g, gsteps);
                            m_b = channel8(b, bsteps);
                            r += rdx * 8;
                            g += gdx * 8;
                            b += bdx * 8;
                        }
                        const __m128i r5 = modulate_cut8(_mm_and_si128(texel, c31), m_r, dither8);
                        const __m128i g5 = modulate_cut8(_mm_and_si128(_mm_srli_epi16(texel, 5), c31), m_g, dither8);
                        const __m128i b5 = modulate_cut8(_mm_and_si128(_mm_srli_epi16(texel, 10), c31), m_b, dither8);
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
            for (; x <= xe; x++, r += rdx, g += gdx, b += bdx, u += udx, v += vdx) {
                uint16_t *d = row + x;
                const unsigned back = *d;
                if (check && (back & 0x8000))
                    continue;
                const int dither = Dither ? drow[x & 3] : 0;
                uint16_t colour;
                uint16_t hi = 0;
                if constexpr (K == K_FLAT) {
                    colour = flat15;
                } else if constexpr (K == K_SHADED) {
                    colour = uint16_t(sw_cut5(chan(r), dither) | (sw_cut5(chan(g), dither) << 5) |
                                      (sw_cut5(chan(b), dither) << 10));
                } else {
                    const uint16_t texel = sw_fetch<Depth>(tex, unsigned(int32_t(u) >> 16) & 255,
                                                           unsigned(int32_t(v) >> 16) & 255);
                    if (texel == 0)
                        continue;
                    hi = texel & 0x8000;
                    if constexpr (K == K_TEX_RAW)
                        colour = texel & 0x7FFF;
                    else if constexpr (K == K_TEX_MOD)
                        colour = sw_modulate(texel, mr, mg, mb, dither);
                    else
                        colour = sw_modulate(texel, chan(r), chan(g), chan(b), dither);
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
            }
        };
        if (!Coloured || in_range)
            span.template operator()<false>();
        else
            span.template operator()<true>();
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

TriFn select_tri(int kind, int depth, bool semi, bool dither) {
    switch (kind) {
    case K_FLAT: return pick<K_FLAT, 0>(semi, false);
    case K_SHADED: return pick<K_SHADED, 0>(semi, dither);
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

// ---- textured triangles in lanes ----
//
// The usual textured triangle (modulated, Gouraud-modulated or raw; opaque or
// in any blend mode) is drawn eight pixels at a time: whole groups of eight
// along a row straight from the row, and the rest of every row (all of a
// small triangle's short rows) gathered in a list that is drawn whenever it
// holds eight pixels, wherever they lie. Attributes are evaluated per lane
// from the pixel's column and row, edges stepped from one row to the next,
// and a triangle whose colours stay inside 0..255 at every pixel (all but
// extreme ones) needs no clamp and no per-row range test. The order in which
// a triangle's pixels are drawn does not matter as long as none of them is
// read as a texel or CLUT entry by another, so triangles that may read their
// own pixels, and those whose colours may leave 0..255, take tri_kernel.

// Dither offsets of eight pixels from a column of phase p (x & 3) on a row
// of phase q (y & 3).
struct DitherLanes {
    alignas(16) int16_t v[4][4][8];
};
const DitherLanes dither_lanes = [] {
    DitherLanes d{};
    for (int q = 0; q < 4; q++)
        for (int p = 0; p < 4; p++)
            for (int k = 0; k < 8; k++)
                d.v[q][p][k] = sw_dither_table[q][(p + k) & 3];
    return d;
}();

// Whether attribute plane p stays inside 0..255 (as 16.16) at every pixel
// the triangle of vertices v draws. The plane's integer form is exactly
// affine, so over the triangle it lies between its values at the vertices;
// a drawn pixel lies at most 2^-14 of a pixel to the side of the triangle's
// row (edge rounding), which the margin covers.
// At the first vertex the plane is a * 65536 + 0x8000 exactly (its base is
// made so), a the vertex's attribute.
SW_INLINE bool plane_in_range(const Plane &p, const TriVert v[3], int TriVert::*a) {
    const int64_t margin = (p.dx < 0 ? -p.dx : p.dx) / 16384 + 1;
    const int64_t a0 = int64_t(v[0].*a) * 65536 + 0x8000;
    const int64_t a1 = p.base + p.dx * v[1].x + p.dy * v[1].y, a2 = p.base + p.dx * v[2].x + p.dy * v[2].y;
    const int64_t top = (int64_t(256) << 16) - margin;
    return a0 >= margin && a0 < top && a1 >= margin && a1 < top && a2 >= margin && a2 < top;
}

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
// there now, their 8-bit modulation and dither offsets: the pixel rules of
// the one-by-one loop in lanes.
template <int K, int Blend>
SW_INLINE __m128i shade8(__m128i texel, __m128i back, __m128i m_r, __m128i m_g, __m128i m_b, __m128i dither,
                         bool check, __m128i mask_or) {
    const __m128i c31 = _mm_set1_epi16(31);
    __m128i colour;
    if constexpr (K == K_TEX_RAW) {
        colour = _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
    } else {
        const __m128i r5 = modulate_cut8(_mm_and_si128(texel, c31), m_r, dither);
        const __m128i g5 = modulate_cut8(_mm_and_si128(_mm_srli_epi16(texel, 5), c31), m_g, dither);
        const __m128i b5 = modulate_cut8(_mm_and_si128(_mm_srli_epi16(texel, 10), c31), m_b, dither);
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

// An attribute plane in lanes: base + dx x + dy y in 32-bit modular
// arithmetic, from (x, y) pairs of 16-bit lanes by pmaddwd, dx and dy split
// in a signed low half and the high half that counts 65536 times.
struct LanePlane {
    __m128i lo, hi, base;
};
inline LanePlane lane_plane(const Plane &p) {
    const uint32_t dx = uint32_t(p.dx), dy = uint32_t(p.dy);
    const int16_t dxl = int16_t(dx & 0xFFFF), dyl = int16_t(dy & 0xFFFF);
    const uint16_t dxh = uint16_t((dx - uint32_t(int32_t(dxl))) >> 16), dyh = uint16_t((dy - uint32_t(int32_t(dyl))) >> 16);
    return {_mm_set1_epi32(int(uint32_t(uint16_t(dyl)) << 16 | uint16_t(dxl))), _mm_set1_epi32(int(uint32_t(dyh) << 16 | dxh)),
            _mm_set1_epi32(int(uint32_t(p.base)))};
}
SW_INLINE __m128i plane4(const LanePlane &p, __m128i xy) {
    return _mm_add_epi32(_mm_add_epi32(p.base, _mm_madd_epi16(xy, p.lo)), _mm_slli_epi32(_mm_madd_epi16(xy, p.hi), 16));
}
// The integer part (value >> 16) of a plane at eight pixels.
SW_INLINE __m128i plane8(const LanePlane &p, __m128i xy_lo, __m128i xy_hi) {
    return _mm_packs_epi32(_mm_srai_epi32(plane4(p, xy_lo), 16), _mm_srai_epi32(plane4(p, xy_hi), 16));
}

// Pixels of one triangle gathered from the short pieces of its spans, so
// that they are drawn eight at a time wherever they lie: their columns,
// rows and dither offsets. Lanes 8..15 take what a piece adds past eight.
// Lanes past the n pixels hold anything until a piece fills them; a full
// list has none, and a partial one sets them to its first pixel.
struct PixelList {
    alignas(16) int16_t x[16], y[16], dither[16];
    int n;
};

template <int K, int Depth, int Blend, bool Dither>
void tri_lanes(const SwTarget &t, const TriVert *in, uint16_t flat15, const SwTexCtx &tex_in) {
    const SwTexCtx tex = tex_in;
    constexpr bool Coloured = K == K_TEX_SHADED;
    const TriVert *p0, *p1, *p2;
    int64_t area;
    if (!tri_order(in, p0, p1, p2, area))
        return;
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
    const PlaneBasis basis = plane_basis(in, area);
    Plane pr{}, pg{}, pb{};
    if constexpr (Coloured) {
        pr = plane_of(basis, in[0].r, in[1].r, in[2].r);
        pg = plane_of(basis, in[0].g, in[1].g, in[2].g);
        pb = plane_of(basis, in[0].b, in[1].b, in[2].b);
        if (!plane_in_range(pr, in, &TriVert::r) || !plane_in_range(pg, in, &TriVert::g) ||
            !plane_in_range(pb, in, &TriVert::b))
            return tri_kernel<K, Depth, Blend, Dither>(t, in, flat15, tex_in);
    }
    sw_state.lane_triangles++;
    const Plane pu = plane_of(basis, in[0].u, in[1].u, in[2].u), pv = plane_of(basis, in[0].v, in[1].v, in[2].v);
    const Edge long_edge = make_edge(p0->x, p0->y, p2->x, p2->y);
    const Edge upper = make_edge(p0->x, p0->y, p1->x, p1->y);
    const Edge lower = make_edge(p1->x, p1->y, p2->x, p2->y);

    const bool check = sw_state.check_mask != 0;
    const __m128i mask_or = _mm_set1_epi16(int16_t(sw_state.set_mask ? 0x8000 : 0));
    const __m128i mod_r = _mm_set1_epi16(int16_t(sw_state.mod_r)), mod_g = _mm_set1_epi16(int16_t(sw_state.mod_g)),
                  mod_b = _mm_set1_epi16(int16_t(sw_state.mod_b));
    const LaneWindow win = lane_window(tex);
    const LanePlane lu = lane_plane(pu), lv = lane_plane(pv);
    LanePlane lr{}, lg{}, lb{};
    if constexpr (Coloured) {
        lr = lane_plane(pr);
        lg = lane_plane(pg);
        lb = lane_plane(pb);
    }
    const __m128i c255 = _mm_set1_epi16(255), lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i width_pairs = _mm_set1_epi32(int(uint32_t(t.width) << 16 | 1));

    // Eight pixels of the list (n of them real) drawn at once.
    PixelList list;
    list.n = 0;
    auto draw_list = [&](int n) __attribute__((always_inline)) {
        __m128i xs = _mm_load_si128(reinterpret_cast<const __m128i *>(list.x));
        __m128i ys = _mm_load_si128(reinterpret_cast<const __m128i *>(list.y));
        const __m128i real = _mm_cmplt_epi16(lane_index, _mm_set1_epi16(int16_t(n)));
        if (n < 8) {
            // Lanes past the n pixels may never have been filled: they take
            // the first pixel's place, so that every lane read is in the target.
            xs = _mm_or_si128(_mm_and_si128(real, xs), _mm_andnot_si128(real, _mm_set1_epi16(list.x[0])));
            ys = _mm_or_si128(_mm_and_si128(real, ys), _mm_andnot_si128(real, _mm_set1_epi16(list.y[0])));
        }
        const __m128i xy_lo = _mm_unpacklo_epi16(xs, ys), xy_hi = _mm_unpackhi_epi16(xs, ys);
        __m128i texel = fetch8<Depth>(tex, win, _mm_and_si128(plane8(lu, xy_lo, xy_hi), c255),
                                      _mm_and_si128(plane8(lv, xy_lo, xy_hi), c255));
        if (n < 8)
            texel = _mm_and_si128(texel, real);
        __m128i m_r = mod_r, m_g = mod_g, m_b = mod_b;
        if constexpr (Coloured) {
            m_r = clamp255(plane8(lr, xy_lo, xy_hi));
            m_g = clamp255(plane8(lg, xy_lo, xy_hi));
            m_b = clamp255(plane8(lb, xy_lo, xy_hi));
        }
        const __m128i dither =
            Dither ? _mm_load_si128(reinterpret_cast<const __m128i *>(list.dither)) : _mm_setzero_si128();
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
    int64_t long_x = long_edge.base + long_edge.step * int64_t(y_first - long_edge.ya);
    int y = y_first;
    auto rows = [&](int y_end, const Edge &e) __attribute__((always_inline)) {
        int64_t short_x = e.base + e.step * int64_t(y - e.ya);
        for (; y <= y_end; y++, long_x += long_edge.step, short_x += e.step) {
            const int xa = int(long_x >> 32), xb = int(short_x >> 32);
            const int xs = std::max(std::min(xa, xb), t.clip_x1), xe = std::min(std::max(xa, xb) - 1, t.clip_x2);
            if (xs > xe)
                continue;
            int x = xs;
            if (xe - xs >= 7) {
                // Whole groups of eight along the row.
                uint16_t *row = t.pixels + size_t(y) * size_t(t.width);
                const __m128i dither = Dither ? _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                    dither_lanes.v[y & 3][xs & 3]))
                                              : _mm_setzero_si128();
                const __m128i ys = _mm_set1_epi16(int16_t(y));
                for (; xe - x >= 7; x += 8) {
                    const __m128i xs8 = _mm_add_epi16(_mm_set1_epi16(int16_t(x)), lane_index);
                    const __m128i xy_lo = _mm_unpacklo_epi16(xs8, ys), xy_hi = _mm_unpackhi_epi16(xs8, ys);
                    const __m128i texel = fetch8<Depth>(tex, win, _mm_and_si128(plane8(lu, xy_lo, xy_hi), c255),
                                                        _mm_and_si128(plane8(lv, xy_lo, xy_hi), c255));
                    __m128i m_r = mod_r, m_g = mod_g, m_b = mod_b;
                    if constexpr (Coloured) {
                        m_r = clamp255(plane8(lr, xy_lo, xy_hi));
                        m_g = clamp255(plane8(lg, xy_lo, xy_hi));
                        m_b = clamp255(plane8(lb, xy_lo, xy_hi));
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
            _mm_storeu_si128(reinterpret_cast<__m128i *>(list.x + n),
                             _mm_add_epi16(_mm_set1_epi16(int16_t(x)), lane_index));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(list.y + n), _mm_set1_epi16(int16_t(y)));
            if constexpr (Dither)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(list.dither + n),
                                 _mm_load_si128(reinterpret_cast<const __m128i *>(dither_lanes.v[y & 3][x & 3])));
            list.n = n + xe - x + 1;
            if (list.n >= 8) {
                draw_list(8);
                list.n -= 8;
                for (int16_t *lane : {list.x, list.y, list.dither})
                    _mm_store_si128(reinterpret_cast<__m128i *>(lane),
                                    _mm_load_si128(reinterpret_cast<const __m128i *>(lane + 8)));
            }
        }
    };
    rows(std::min(p1->y - 1, y_last), upper);
    rows(y_last, lower);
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

// The lane kernel of a textured kind, null for the others.
TriFn select_lanes(int kind, int depth, bool semi, bool dither) {
    switch (kind) {
    case K_TEX_RAW: return pick_lanes_depth<K_TEX_RAW>(depth, semi, false);
    case K_TEX_MOD: return pick_lanes_depth<K_TEX_MOD>(depth, semi, dither);
    case K_TEX_SHADED: return pick_lanes_depth<K_TEX_SHADED>(depth, semi, dither);
    default: return nullptr;
    }
}

// The kernel of a triangle. The choice is made again only when the kind or
// the drawing state that picks it changes, so a run of like packets (a
// scene's polygons all come alike) makes it once.
TriFn kernel_for(int kind, int depth, bool semi, bool dither) {
    static int last_key = -1;
    static TriFn last_fn = nullptr;
    const int key = kind | depth << 3 | int(semi) << 5 | (sw_state.semi_mode & 3) << 6 | int(dither) << 8 |
                    (sw_state.general_triangles ? 1 : 0) << 9;
    if (key == last_key)
        return last_fn;
    TriFn fn = sw_state.general_triangles ? nullptr : select_lanes(kind, depth, semi, dither);
    if (!fn)
        fn = select_tri(kind, depth, semi, dither);
    last_key = key;
    last_fn = fn;
    return fn;
}

// Precise 16.16 position times the scale, to the nearest integer with halves
// away from zero.
int precise_scaled(int p, int s) {
    int64_t v = int64_t(p) * s;
    if (v >= 0)
        return int((v + 32768) >> 16);
    return -int((-v + 32768) >> 16);
}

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
                colour = sw_modulate(texel, att8(uint32_t(pr.base + pr.dx * x + pr.dy * y)),
                                     att8(uint32_t(pg.base + pg.dx * x + pg.dy * y)),
                                     att8(uint32_t(pb.base + pb.dx * x + pb.dy * y)), dv);
            else
                colour = sw_modulate(texel, sw_state.mod_r, sw_state.mod_g, sw_state.mod_b, dv);
            if (semi && hi)
                colour = sw_blend_inline(*d, colour, sw_state.semi_mode);
            *d = uint16_t(colour | hi | mask_or);
        }
    }
}

// Vertices on the selected native-wide surface: shifted by margin and view,
// stretched for tagged packets; precise positions skip the stretch.
void wide_vertices(const TriVert v[3], TriVert out[3]) {
    const int s = sw_state.scale < 1 ? 1 : sw_state.scale;
    const SwWideInfo info = sw_wide_draw_info();
    for (int i = 0; i < 3; i++) {
        out[i] = v[i];
        if (sw_state.precise_on) {
            out[i].x = precise_scaled(sw_state.px[i], s) + s * (sw_wide.shift + sw_wide.margin - sw_wide.selected_x);
            out[i].y = precise_scaled(sw_state.py[i], s);
        } else {
            out[i].x = sw_wide_map_x(v[i].x, info);
            out[i].y = v[i].y * s;
        }
    }
}

void draw_triangle(int kind, TriVert v[3], uint16_t flat15, int tpage, int clut_x, int clut_y) {
    const bool semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0;
    if (kind >= K_TEX_MOD && (sw_state.persp_on || sw_state.filter_on)) {
        for (int i = 0; i < 3; i++)
            v[i].w = sw_state.w[i];
        if (sw_state.filter_on) {
            const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
            const int us[3] = {v[0].u, v[1].u, v[2].u}, vs[3] = {v[0].v, v[1].v, v[2].v};
            const RbUvRect r = rb_uv_limits_triangle(xs, ys, us, vs, sw_state.persp_on);
            sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
        }
        tri_enhanced(sw_target_1x(), v, kind, tpage, clut_x, clut_y);
        if (sw_has_scaled()) {
            const int s = sw_state.scale;
            TriVert sv[3];
            for (int i = 0; i < 3; i++) {
                sv[i] = v[i];
                sv[i].x = sw_state.precise_on ? precise_scaled(sw_state.px[i], s) : v[i].x * s;
                sv[i].y = sw_state.precise_on ? precise_scaled(sw_state.py[i], s) : v[i].y * s;
            }
            tri_enhanced(sw_target_scaled(), sv, kind, tpage, clut_x, clut_y);
        }
        SwTarget wt;
        if (sw_wide_target(&wt)) {
            TriVert wv[3];
            wide_vertices(v, wv);
            tri_enhanced(wt, wv, kind, tpage, clut_x, clut_y);
        }
        sw_state.precise_on = 0;
        sw_state.persp_on = 0;
        return;
    }
    SwTexCtx tex{};
    int depth = 0;
    if (kind >= K_TEX_MOD) {
        tex = sw_tex_ctx(tpage, clut_x, clut_y);
        depth = tex.depth;
    }
    const TriFn fn = kernel_for(kind, depth, semi, dither);
    fn(sw_target_1x(), v, flat15, tex);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        TriVert sv[3];
        for (int i = 0; i < 3; i++) {
            sv[i] = v[i];
            if (sw_state.precise_on) {
                sv[i].x = precise_scaled(sw_state.px[i], s);
                sv[i].y = precise_scaled(sw_state.py[i], s);
            } else {
                sv[i].x = v[i].x * s;
                sv[i].y = v[i].y * s;
            }
        }
        fn(sw_target_scaled(), sv, flat15, tex);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        TriVert wv[3];
        wide_vertices(v, wv);
        fn(wt, wv, flat15, tex);
    }
    sw_state.precise_on = 0;
    sw_state.persp_on = 0;
}

// A refused triangle still ends the one-triangle enhancements.
void sw_drop_triangle() { sw_end_triangle(); }

inline TriVert vert(int x, int y, uint32_t c = 0, int u = 0, int v = 0) {
    return TriVert{x, y, int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), u & 255, v & 255, 1.0f};
}

// ---- rectangles -------------------------------------------------------------

void flat_rect_target(const SwTarget &t, int x, int y, int w, int h, uint16_t colour) {
    int x0 = std::max(x, t.clip_x1), x1 = std::min(x + w - 1, t.clip_x2);
    int y0 = std::max(y, t.clip_y1), y1 = std::min(y + h - 1, t.clip_y2);
    if (x0 > x1 || y0 > y1)
        return;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    colour &= 0x7FFF;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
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
    if (texel == 0)
        return;
    unsigned back = *d;
    if (check && (back & 0x8000))
        return;
    uint16_t hi = texel & 0x8000;
    uint16_t c = raw ? uint16_t(texel & 0x7FFF) : sw_modulate(texel, mr, mg, mb, 0);
    if (semi && hi)
        c = sw_blend_inline(back, c, mode);
    *d = uint16_t(c | hi | mask_or);
}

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
        unsigned v = unsigned(v0 + (yy - y) / s) & 255;
        int skip = x0 - x;
        unsigned u = unsigned(u0 + skip / s);
        int sub = skip % s;
        for (int xx = x0; xx <= x1; xx++) {
            plot_texel(row + xx, sw_fetch<Depth>(tex, u & 255, v), mr, mg, mb, raw, check, semi, mode,
                       mask_or);
            if (++sub == s) {
                sub = 0;
                u++;
            }
        }
    }
}

void textured_rect_uv_target(const SwTarget &t, int x, int y, int w, int h, int u0, int v0, int u1,
                             int v1, const SwTexCtx &tex) {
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
    const float offset = 0.5f / float(std::max(t.scale, 1)) - 1.0f / 64.0f;
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0, raw = sw_state.raw != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    for (int yy = y0; yy <= y1; yy++) {
        uint16_t *row = t.pixels + size_t(yy) * size_t(t.width);
        const float v = v0 + float(yy - y) * dv + offset;
        for (int xx = x0; xx <= x1; xx++) {
            const float u = u0 + float(xx - x) * du + offset;
            plot_texel(row + xx, sw_texel_fetch_filtered(u, v, tpage, clut_x, clut_y), sw_state.mod_r,
                       sw_state.mod_g, sw_state.mod_b, raw, check, semi, sw_state.semi_mode, mask_or);
        }
    }
}

void textured_rect_any(const SwTarget &t, int x, int y, int w, int h, int u, int v, const SwTexCtx &tex) {
    switch (tex.depth) {
    case 0: textured_rect_target<0>(t, x, y, w, h, u, v, tex); break;
    case 1: textured_rect_target<1>(t, x, y, w, h, u, v, tex); break;
    default: textured_rect_target<2>(t, x, y, w, h, u, v, tex); break;
    }
}

// ---- lines ------------------------------------------------------------------

// One line point with 8-bit colour: 1x VRAM when it passes the VRAM and
// drawing-area tests, then an s x s block on the scaled copy.
void line_point(int x, int y, int r8, int g8, int b8) {
    const bool check = sw_state.check_mask != 0, semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const int mode = sw_state.semi_mode;
    auto put = [&](uint16_t *d, int px, int py) {
        unsigned back = *d;
        if (check && (back & 0x8000))
            return;
        int dv = dither ? sw_dither_table[py & 3][px & 3] : 0;
        uint16_t c = uint16_t(sw_cut5(r8, dv) | (sw_cut5(g8, dv) << 5) | (sw_cut5(b8, dv) << 10));
        if (semi)
            c = sw_blend_inline(back, c, mode);
        *d = uint16_t(c | mask_or);
    };
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= sw_state.draw_x1 && x <= sw_state.draw_x2 &&
        y >= sw_state.draw_y1 && y <= sw_state.draw_y2)
        put(sw_state.vram + size_t(y) * 1024 + size_t(x), x, y);
    if (sw_has_scaled()) {
        const SwTarget t = sw_target_scaled();
        const int s = t.scale;
        for (int j = 0; j < s; j++) {
            int py = y * s + j;
            if (py < t.clip_y1 || py > t.clip_y2 || py < 0 || py >= t.height)
                continue;
            for (int i = 0; i < s; i++) {
                int px = x * s + i;
                if (px < t.clip_x1 || px > t.clip_x2 || px < 0 || px >= t.width)
                    continue;
                put(t.pixels + size_t(py) * size_t(t.width) + size_t(px), px, py);
            }
        }
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        const int s = wt.scale;
        const int bx = sw_wide_map_x(x, SwWideInfo{false, 1.0, 0.0});
        for (int j = 0; j < s; j++) {
            const int py = y * s + j;
            if (py < wt.clip_y1 || py > wt.clip_y2)
                continue;
            for (int i = 0; i < s; i++) {
                const int px = bx + i;
                if (px < wt.clip_x1 || px > wt.clip_x2)
                    continue;
                put(wt.pixels + size_t(py) * size_t(wt.width) + size_t(px), px, py);
            }
        }
    }
}

void draw_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max(std::max(dx, dy), 1);
    const int r0 = c0 & 255, g0 = (c0 >> 8) & 255, b0 = (c0 >> 16) & 255;
    const int rd = int(c1 & 255) - r0, gd = int((c1 >> 8) & 255) - g0, bd = int((c1 >> 16) & 255) - b0;
    int err = dx - dy;
    int x = x0, y = y0;
    for (int k = 0;; k++) {
        line_point(x, y, r0 + k * rd / n, g0 + k * gd / n, b0 + k * bd / n);
        if (x == x1 && y == y1)
            break;
        int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Scratch for the scaled part of a copy: one source row of s x s blocks.
uint16_t copy_block_row[1024 * 4 * 4];

} // namespace

// ---- table operations -------------------------------------------------------

namespace {
// Coordinates far outside anything the GPU can produce (it passes 11-bit
// values plus an 11-bit offset) are refused, so that no edge or span
// arithmetic can overflow.
constexpr int kCoordLimit = 1 << 16;
// One unsigned compare a value and no branch between them.
inline bool coords_ok(std::initializer_list<int> values) {
    bool out = false;
    for (int v : values)
        out |= uint32_t(v) + uint32_t(kCoordLimit) > uint32_t(2 * kCoordLimit);
    return !out;
}
} // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    if (!coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0), vert(x1, y1), vert(x2, y2)};
    draw_triangle(K_FLAT, v, uint16_t(colour15 & 0x7FFF), 0, 0, 0);
}

void sw_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2) {
    if (!coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, c0), vert(x1, y1, c1), vert(x2, y2, c2)};
    draw_triangle(K_SHADED, v, 0, 0, 0, 0);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int tpage) {
    if (!coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, 0, u0, v0), vert(x1, y1, 0, u1, v1), vert(x2, y2, 0, u2, v2)};
    draw_triangle(sw_state.raw ? K_TEX_RAW : K_TEX_MOD, v, 0, tpage, clut_x, clut_y);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw) {
    if (!coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, c0, u0, v0), vert(x1, y1, c1, u1, v1), vert(x2, y2, c2, u2, v2)};
    draw_triangle(raw ? K_TEX_RAW : K_TEX_SHADED, v, 0, tpage, clut_x, clut_y);
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    if (w < 1 || h < 1 || !coords_ok({x, y, w, h}))
        return;
    flat_rect_target(sw_target_1x(), x, y, w, h, colour15);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        flat_rect_target(sw_target_scaled(), x * s, y * s, w * s, h * s, colour15);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        const int s = wt.scale, base = sw_wide.wide_width - 2 * sw_wide.margin;
        if (base > 0 && x <= sw_wide.selected_x && x + w - sw_wide.selected_x >= base) {
            flat_rect_target(wt, 0, y * s, sw_wide.wide_width * s, h * s, colour15); // the whole 4:3 width
        } else {
            const SwWideInfo info = sw_wide_draw_info();
            const int x0 = sw_wide_map_x(x, info), x1 = sw_wide_map_x(x + w, info);
            flat_rect_target(wt, x0, y * s, x1 - x0, h * s, colour15);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage) {
    if (w < 1 || h < 1 || !coords_ok({x, y, w, h}))
        return;
    if (sw_state.filter_on) {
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
        if (info.on) // stretched: the texel range u..u+w spread over the stretched width
            textured_rect_uv_target(wt, x0, y * s, sw_wide_map_x(x + w, info) - x0, h * s, u & 255, v & 255,
                                    (u & 255) + w, (v & 255) + h, tex);
        else
            textured_rect_any(wt, x0, y * s, w * s, h * s, u & 255, v & 255, tex);
    }
}

void sw_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int tpage) {
    if (w < 1 || h < 1 || !coords_ok({x, y, w, h, u0, v0, u1, v1}))
        return;
    if (sw_state.filter_on) {
        const RbUvRect r = rb_uv_limits_rect(u0, v0, u1, v1);
        sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
        textured_rect_filtered(sw_target_1x(), x, y, w, h, float(u0), float(v0), float(u1 - u0) / float(w),
                               float(v1 - v0) / float(h), tpage, clut_x, clut_y);
        if (sw_has_scaled()) {
            const int s = sw_state.scale;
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
        textured_rect_uv_target(wt, x0, y * wt.scale, sw_wide_map_x(x + w, info) - x0, h * wt.scale, u0, v0, u1, v1,
                                tex);
    }
}

void sw_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24) {
    if (!coords_ok({x0, y0, x1, y1}))
        return;
    draw_line(x0, y0, colour24, x1, y1, colour24);
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!coords_ok({x0, y0, x1, y1}))
        return;
    draw_line(x0, y0, c0, x1, y1, c1);
}

namespace {
// n pixels from p set to c, eight a store.
void fill_run(uint16_t *p, int n, uint16_t c) {
    const __m128i c8 = _mm_set1_epi16(int16_t(c));
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), c8);
    for (; i < n; i++)
        p[i] = c;
}

// Columns x..x+w-1 of a row `width` wide set to c, wrapping past its right
// end to its left (0 <= x < width).
void fill_wrapped(uint16_t *row, int width, int x, int w, uint16_t c) {
    if (w >= width) {
        fill_run(row, width, c);
        return;
    }
    const int first = std::min(w, width - x);
    fill_run(row + x, first, c);
    fill_run(row, w - first, c);
}
} // namespace

void sw_fill(int x, int y, int w, int h, uint16_t colour15) {
    if (w < 1 || h < 1)
        return;
    for (int i = 0; i < h; i++)
        fill_wrapped(sw_state.vram + (size_t((y + i) & 511) << 10), 1024, x & 1023, w, colour15);
    if (sw_has_scaled()) {
        const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
        const int bx = (x & 1023) * s, by = (y & 511) * s;
        for (int i = 0; i < h * s; i++)
            fill_wrapped(sw_state.scaled + size_t((by + i) % sh) * size_t(sw), sw, bx, w * s, colour15);
    }
}

void sw_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (w < 1 || h < 1)
        return;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const bool check = sw_state.check_mask != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const bool scaled = sw_has_scaled();
    const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
    uint16_t row_buf[1024];
    bool written[1024];
    for (int r = 0; r < h; r++) {
        const uint16_t *src = sw_state.vram + (size_t((src_y + r) & 511) << 10);
        uint16_t *dst = sw_state.vram + (size_t((dst_y + r) & 511) << 10);
        for (int i = 0; i < w; i++)
            row_buf[i] = src[(src_x + i) & 1023];
        if (scaled) {
            // The scaled source row is read whole before anything is written.
            for (int j = 0; j < s; j++) {
                const uint16_t *srow = sw_state.scaled + size_t(((src_y + r) & 511) * s + j) * size_t(sw);
                for (int i = 0; i < w; i++)
                    for (int k = 0; k < s; k++)
                        copy_block_row[(size_t(j) * w + i) * s + k] =
                            srow[(((src_x + i) & 1023) * s + k) % sw];
            }
        }
        for (int i = 0; i < w; i++) {
            uint16_t *d = dst + ((dst_x + i) & 1023);
            written[i] = !(check && (*d & 0x8000));
            if (written[i])
                *d = uint16_t(row_buf[i] | mask_or);
        }
        if (scaled) {
            for (int j = 0; j < s; j++) {
                uint16_t *drow = sw_state.scaled + size_t((((dst_y + r) & 511) * s + j) % sh) * size_t(sw);
                for (int i = 0; i < w; i++) {
                    if (!written[i])
                        continue;
                    for (int k = 0; k < s; k++)
                        drow[(((dst_x + i) & 1023) * s + k) % sw] =
                            uint16_t(copy_block_row[(size_t(j) * w + i) * s + k] | mask_or);
                }
            }
        }
    }
}

namespace {
void scaled_block(int x, int y, uint16_t pixel) {
    const int s = sw_state.scale, sw = sw_state.scaled_width;
    for (int j = 0; j < s; j++) {
        uint16_t *row = sw_state.scaled + size_t((y & 511) * s + j) * size_t(sw) + size_t((x & 1023) * s);
        for (int i = 0; i < s; i++)
            row[i] = pixel;
    }
}

void rescale_all() {
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++)
            scaled_block(x, y, sw_state.vram[size_t(y) * 1024 + size_t(x)]);
}
} // namespace

void sw_poke(int x, int y, uint16_t pixel) {
    sw_state.vram[(size_t(y & 511) << 10) + size_t(x & 1023)] = pixel;
    if (sw_has_scaled())
        scaled_block(x, y, pixel);
}

uint16_t sw_vram_read(int x, int y) { return sw_state.vram[(size_t(y & 511) << 10) + size_t(x & 1023)]; }

void sw_upload(int x, int y, int w, int h, const uint16_t *src) {
    if (!src || w < 1 || h < 1)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(sw_state.vram, src, 1024 * 512 * sizeof(uint16_t));
        if (sw_has_scaled())
            rescale_all();
        return;
    }
    const bool wraps = (x & 1023) + w > 1024 || w > 1024;
    for (int j = 0; j < h; j++) {
        uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        const uint16_t *s = src + size_t(j) * size_t(w);
        if (!wraps)
            std::memcpy(row + (x & 1023), s, size_t(w) * sizeof(uint16_t));
        else
            for (int i = 0; i < w; i++)
                row[(x + i) & 1023] = s[i];
        if (sw_has_scaled())
            for (int i = 0; i < w; i++)
                scaled_block(x + i, y + j, s[i]);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    if (!dst || w < 1 || h < 1)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, sw_state.vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    const bool wraps = (x & 1023) + w > 1024 || w > 1024;
    for (int j = 0; j < h; j++) {
        const uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        uint16_t *d = dst + size_t(j) * size_t(w);
        if (!wraps)
            std::memcpy(d, row + (x & 1023), size_t(w) * sizeof(uint16_t));
        else
            for (int i = 0; i < w; i++)
                d[i] = row[(x + i) & 1023];
    }
}

int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (!out || w < 1 || h < 1)
        return 0;
    for (int j = 0; j < h; j++) {
        const uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        uint32_t *o = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(stride_bytes) * j);
        for (int i = 0; i < w; i++)
            o[i] = sw_pixel_to_rgb32(row[(x + i) & 1023]);
    }
    return w * h;
}

int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (!sw_has_scaled())
        return sw_render_display(out, stride_bytes, x, y, w, h);
    if (!out || w < 1 || h < 1)
        return 0;
    const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
    const int W = w * s, H = h * s;
    for (int j = 0; j < H; j++) {
        const uint16_t *row = sw_state.scaled + size_t(((y & 511) * s + j) % sh) * size_t(sw);
        uint32_t *o = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(stride_bytes) * j);
        for (int i = 0; i < W; i++)
            o[i] = sw_pixel_to_rgb32(row[((x & 1023) * s + i) % sw]);
    }
    return W * H;
}
