// RTPT with its three vertices in SSE2 lanes: the rotation, the depth and
// the perspective division of all three at once, then the screen positions
// vertex by vertex as the in-place form computes them.
//
// The in-place form works in 64 bits because a row's three 16-bit products
// can leave 32 bits. With every rotation element within +-2^14 (1.0 is
// 4096; what games set) a row's sum stays below 3 * 2^29, and PMADDWD's one
// wrapping case (two products of -32768 * -32768) cannot arise. The
// translation then joins the sum without 64 bits: with sf the shifted sum is
// TR + (sum >> 12) exactly, because TR << 12 has no bits below 12; without
// sf MAC is the low 32 bits of (TR << 12) + sum, which 32-bit lanes wrap to
// the same value. The depth SZ = (TR << 12 + sum) >> 12 = TZ + (sum >> 12)
// fits 32 bits wherever the in-place form runs (its translation bound keeps
// the whole accumulator below 2^43).
//
// The division follows the hardware's steps lane by lane: the normalising
// shift comes from the exponent of SZ as a float (exact below 2^24), the
// reciprocal table is read per lane, and the two Newton-Raphson products
// and the final 64-bit product are formed with PMULUDQ in the same unsigned
// 32- and 64-bit arithmetic as the scalar steps.
#pragma once
#include <cstdint>

#include "gte/engine/gte.h"
#include "gte/engine/gte_direct.h"
#include "gte/engine/gte_divide.h"
#include "gte/engine/gte_work.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace gte_detail {

#define GTE_LANES_INLINE __attribute__((always_inline)) inline

// Largest rotation element (either sign) the lane form accepts.
constexpr int32_t kLaneRotationBound = 1 << 14;

// Whether the rotation matrix allows the lane form: the eight packed halves
// of RT11..RT32 and RT33 (the low half of its word, as the commands read
// it) within the bound.
GTE_LANES_INLINE bool projection_lanes_ok(const uint32_t *c) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + GTE_RT11RT12));
    const __m128i hi = _mm_set1_epi16(static_cast<int16_t>(kLaneRotationBound));
    const __m128i lo = _mm_set1_epi16(static_cast<int16_t>(-kLaneRotationBound));
    const __m128i bad = _mm_or_si128(_mm_cmpgt_epi16(m, hi), _mm_cmpgt_epi16(lo, m));
    const int32_t r33 = lo16(c[GTE_RT33]);
    return _mm_movemask_epi8(bad) == 0 && r33 <= kLaneRotationBound && r33 >= -kLaneRotationBound;
}

// Low 32 bits of each 32-bit lane's product (unsigned, as uint32_t
// arithmetic wraps).
GTE_LANES_INLINE __m128i lanes_mul32(__m128i a, __m128i b) {
    const __m128i p02 = _mm_mul_epu32(a, b);
    const __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Lanes not equal to their value saturated to 16 bits (all ones where the
// 32-bit lane lies outside -0x8000..0x7FFF).
GTE_LANES_INLINE __m128i lanes_outside16(__m128i v) {
    const __m128i p = _mm_packs_epi32(v, v);
    return _mm_xor_si128(_mm_cmpeq_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16), v), _mm_set1_epi32(-1));
}

// Each lane clamped to [lower, 0x7FFF] (lower is 0 or -0x8000); `changed`
// collects the lanes the clamp moved.
GTE_LANES_INLINE __m128i lanes_ir(__m128i v, __m128i lower16, __m128i *changed) {
    const __m128i p = _mm_max_epi16(_mm_packs_epi32(v, v), lower16);
    const __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
    *changed = _mm_xor_si128(_mm_cmpeq_epi32(w, v), _mm_set1_epi32(-1));
    return w;
}

// H / SZ per lane as gte_detail::divide computes it; `overflow` gets the
// lanes where H >= 2 * SZ (whose quotient is 0x1FFFF). SZ is 0..0xFFFF, H
// 0..0xFFFF in every lane.
GTE_LANES_INLINE __m128i lanes_divide(__m128i h, __m128i sz, __m128i *overflow) {
    const __m128i ovf = _mm_xor_si128(_mm_cmpgt_epi32(_mm_slli_epi32(sz, 1), h), _mm_set1_epi32(-1));
    // 2^z with z = 15 - floor(log2 SZ): the float exponent of SZ turned
    // round (an SZ of 0 only occurs in overflowing lanes, whose result is
    // replaced).
    const __m128 fsz = _mm_cvtepi32_ps(sz);
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(fsz), _mm_set1_epi32(0x7F800000));
    const __m128 scale = _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(269u << 23)), exponent));
    const __m128i d = _mm_cvttps_epi32(_mm_mul_ps(fsz, scale));                  // SZ << z
    const __m128i hz = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(h), scale));  // H << z
    const __m128i index = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(d, _mm_set1_epi32(0x7FFF)), _mm_set1_epi32(0x40)), 7);
    const __m128i u = _mm_setr_epi32(kReciprocal[static_cast<uint32_t>(_mm_extract_epi16(index, 0))] + 0x101,
                                     kReciprocal[static_cast<uint32_t>(_mm_extract_epi16(index, 2))] + 0x101,
                                     kReciprocal[static_cast<uint32_t>(_mm_extract_epi16(index, 4))] + 0x101, 0x101);
    const __m128i d1 = _mm_srli_epi32(_mm_sub_epi32(_mm_set1_epi32(0x2000080), lanes_mul32(d, u)), 8);
    const __m128i d2 = _mm_srli_epi32(_mm_add_epi32(_mm_set1_epi32(0x80), lanes_mul32(d1, u)), 8);
    // (H << z) * d2 + 0x8000 >> 16 in 64 bits, lanes 0 and 2 then 1 and 3.
    const __m128i round = _mm_set_epi32(0, 0x8000, 0, 0x8000);
    const __m128i n02 = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(hz, d2), round), 16);
    const __m128i n13 =
        _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(hz, 32), _mm_srli_epi64(d2, 32)), round), 16);
    // Each 64-bit quotient is below 2^18: its low word is the value.
    __m128i n = _mm_unpacklo_epi32(_mm_shuffle_epi32(n02, _MM_SHUFFLE(0, 0, 2, 0)),
                                   _mm_shuffle_epi32(n13, _MM_SHUFFLE(0, 0, 2, 0)));
    const __m128i top = _mm_set1_epi32(0x1FFFF);
    const __m128i big = _mm_or_si128(_mm_cmpgt_epi32(n, top), ovf);
    n = _mm_or_si128(_mm_andnot_si128(big, n), _mm_and_si128(big, top));
    *overflow = ovf;
    return n;
}

// FLAG bit `bit` in every lane of `mask` that is set.
GTE_LANES_INLINE __m128i lanes_flag(__m128i mask, int bit) { return _mm_and_si128(mask, _mm_set1_epi32(1 << bit)); }

// The FLAG bits lanes 0-2 of `bits` hold, together.
GTE_LANES_INLINE uint32_t lanes_flags(__m128i bits) {
    const __m128i b = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(3, 3, 3, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(b, _mm_shuffle_epi32(bits, _MM_SHUFFLE(3, 3, 3, 2)))));
}

// RTPT on the register words in place, with the shift of the sf bit and
// the IR lower limit of lm. The caller has checked what the in-place form
// checks (translation, seams) and projection_lanes_ok.
template <int Shift>
GTE_LANES_INLINE void project_lanes(CpuContext *ctx, int32_t lower) {
    uint32_t *d = ctx->gte.data;
    const uint32_t *c = ctx->gte.ctrl;
    const GteHalf *rt = reinterpret_cast<const GteHalf *>(c + GTE_RT11RT12);
    // [VXY0 VXY1 VXY2 -] and [VZ0 VZ1 VZ2 -]: each lane a vertex.
    const __m128 v01 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d)));
    const __m128 v2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d + 4)));
    const __m128i xy = _mm_castps_si128(_mm_shuffle_ps(v01, v2, _MM_SHUFFLE(1, 0, 2, 0)));
    const __m128i z = _mm_castps_si128(_mm_shuffle_ps(v01, v2, _MM_SHUFFLE(1, 1, 3, 1)));
    // Row r: (m_r1, m_r2) against (x, y), then (m_r3, 0) against (z, the
    // sign half of z).
    __m128i mac[3], sum3 = _mm_setzero_si128();
    for (int r = 0; r < 3; r++) {
        const __m128i ab = _mm_set1_epi32(static_cast<int32_t>(pack16(rt[3 * r], rt[3 * r + 1])));
        const __m128i cz = _mm_set1_epi32(static_cast<int32_t>(pack16(rt[3 * r + 2], 0)));
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(xy, ab), _mm_madd_epi16(z, cz));
        const __m128i t = _mm_set1_epi32(static_cast<int32_t>(c[GTE_TRX + r]));
        mac[r] = Shift ? _mm_add_epi32(t, _mm_srai_epi32(sum, 12)) : _mm_add_epi32(_mm_slli_epi32(t, 12), sum);
        if (r == 2) sum3 = _mm_add_epi32(t, _mm_srai_epi32(sum, 12));
    }
    const __m128i lower16 = _mm_set1_epi16(static_cast<int16_t>(lower));
    __m128i moved1, moved2, moved3;
    const __m128i ir1 = lanes_ir(mac[0], lower16, &moved1);
    const __m128i ir2 = lanes_ir(mac[1], lower16, &moved2);
    // IR3 is clamped from MAC3 without a flag; its flag follows the sum
    // shifted by 12 whatever sf says.
    const __m128i ir3 = lanes_ir(mac[2], lower16, &moved3);
    __m128i flags = _mm_or_si128(_mm_or_si128(lanes_flag(moved1, 24), lanes_flag(moved2, 23)),
                                 lanes_flag(lanes_outside16(sum3), 22));
    const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), sum3);
    const __m128i top = _mm_set1_epi32(0xFFFF);
    const __m128i above = _mm_cmpgt_epi32(sum3, top);
    const __m128i sz = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(negative, above), sum3), _mm_and_si128(above, top));
    flags = _mm_or_si128(flags, lanes_flag(_mm_or_si128(negative, above), 18));

    const uint32_t hp = gte_projection_distance(static_cast<uint16_t>(c[GTE_H]));
    __m128i overflow;
    const __m128i q = lanes_divide(_mm_set1_epi32(static_cast<int32_t>(hp)), sz, &overflow);
    uint32_t flag = lanes_flags(_mm_or_si128(flags, lanes_flag(overflow, 17)));

    alignas(16) int32_t qv[4], i1[4], i2[4], i3[4], szv[4], m[3][4];
    _mm_store_si128(reinterpret_cast<__m128i *>(qv), q);
    _mm_store_si128(reinterpret_cast<__m128i *>(i1), ir1);
    _mm_store_si128(reinterpret_cast<__m128i *>(i2), ir2);
    _mm_store_si128(reinterpret_cast<__m128i *>(i3), ir3);
    _mm_store_si128(reinterpret_cast<__m128i *>(szv), sz);
    for (int r = 0; r < 3; r++) _mm_store_si128(reinterpret_cast<__m128i *>(m[r]), mac[r]);

    // The screen positions, as the in-place form computes them.
    const Squash sq = squash_now(ctx);
    const int64_t ofx = static_cast<int32_t>(c[GTE_OFX]), ofy = static_cast<int32_t>(c[GTE_OFY]);
    uint32_t sxy[3];
#pragma GCC unroll 3
    for (int n = 0; n < 3; n++) {
        int64_t x = int64_t(i1[n]) * qv[n];
        if (__builtin_expect(sq.num != sq.den, 0)) x = x * sq.num / sq.den;
        x += ofx;
        const int64_t y = int64_t(i2[n]) * qv[n] + ofy;
        mac0_flag(flag, x);
        mac0_flag(flag, y);
        sxy[n] = pack16(screen_coord(flag, x >> 16, 14), screen_coord(flag, y >> 16, 13));
    }
    // Depth cue from the last vertex's quotient.
    const int64_t s0 = int64_t(lo16(c[GTE_DQA])) * qv[2] + static_cast<int32_t>(c[GTE_DQB]);
    mac0_flag(flag, s0);
    const int32_t m0 = static_cast<int32_t>(s0 >> 12);
    int32_t ir0 = m0;
    if (__builtin_expect(outside32(m0, 0, 0x1000), 0)) {
        flag |= 1u << 12;
        ir0 = m0 < 0 ? 0 : 0x1000;
    }
    if (!gte_shadow_window_open())
        gte_projection_publish(static_cast<uint16_t>(c[GTE_H]), static_cast<int32_t>(ofx), static_cast<int32_t>(ofy));

    d[GTE_SXY0] = sxy[0];
    d[GTE_SXY1] = sxy[1];
    d[GTE_SXY2] = d[GTE_SXYP] = sxy[2];
    d[GTE_SZ0] = d[GTE_SZ3];
    d[GTE_SZ1] = static_cast<uint32_t>(szv[0]);
    d[GTE_SZ2] = static_cast<uint32_t>(szv[1]);
    d[GTE_SZ3] = static_cast<uint32_t>(szv[2]);
    d[GTE_IR0] = static_cast<uint32_t>(ir0);
    d[GTE_IR1] = static_cast<uint32_t>(i1[2]);
    d[GTE_IR2] = static_cast<uint32_t>(i2[2]);
    d[GTE_IR3] = static_cast<uint32_t>(i3[2]);
    d[GTE_MAC0] = static_cast<uint32_t>(s0);
    d[GTE_MAC1] = static_cast<uint32_t>(m[0][2]);
    d[GTE_MAC2] = static_cast<uint32_t>(m[1][2]);
    d[GTE_MAC3] = static_cast<uint32_t>(m[2][2]);
    d[GTE_IRGB] = d[GTE_ORGB] = gte_pack_orgb(i1[2], i2[2], i3[2]);
    ctx->gte.ctrl[GTE_FLAG] = gte_flag_with_summary(flag);
}

GTE_LANES_INLINE void project_lanes_word(CpuContext *ctx, uint32_t word) {
    const int32_t lower = (word & (1u << 10)) ? 0 : -0x8000;
    if (word & (1u << 19)) project_lanes<12>(ctx, lower);
    else project_lanes<0>(ctx, lower);
}

#undef GTE_LANES_INLINE

}  // namespace gte_detail

#define GTE_VECTOR_PROJECTION 1
#else
#define GTE_VECTOR_PROJECTION 0
#endif
