// The normal-colour commands (NCS/NCT, NCCS/NCCT, NCDS/NCDT) and DPCT on
// SSE2 vectors, one lane per matrix row or colour channel.
//
// The scalar commands work in 64 bits because a matrix row's sum of three
// 16-bit products plus a translation shifted by 12 can leave 32 bits. With
// the light matrix within +-2^14, the light colour matrix within +-2^13 and
// the background and far colours within +-2^17 (what games set: 1.0 is
// 4096), every sum stays below 2^31 in magnitude, no 44-bit accumulator can
// overflow, and 32-bit lanes give the same values and flags; 16-bit products
// come from PMADDWD, whose one wrapping case (-32768 * -32768 twice) these
// bounds exclude. Commands whose registers are outside the bounds keep the
// scalar path.
#pragma once
#include <cstdint>

#include "gte/engine/gte_work.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace gte_detail {

// FLAG bits of lane masks (bit 0 = lane 0 = first row or channel).
constexpr uint32_t ir_flag_bits(uint32_t m) {  // IR1..IR3 saturated: bits 24, 23, 22
    return (m & 1 ? 1u << 24 : 0) | (m & 2 ? 1u << 23 : 0) | (m & 4 ? 1u << 22 : 0);
}
constexpr uint32_t colour_flag_bits(uint32_t m) {  // R, G, B saturated: bits 21, 20, 19
    return (m & 1 ? 1u << 21 : 0) | (m & 2 ? 1u << 20 : 0) | (m & 4 ? 1u << 19 : 0);
}

// A matrix's nine halves in one load: [m00 m01 m02 m10 m11 m12 m20 m21],
// m22 on its own (the low half of the fifth word).
inline __m128i matrix_first8(const GteMatrix &m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.p)); }

// Non-zero lanes where a 16-bit lane lies outside [-bound, bound].
inline __m128i outside16(__m128i v, int16_t bound) {
    return _mm_or_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(bound)), _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(-bound)), v));
}
inline __m128i outside32(__m128i v, int32_t bound) {
    return _mm_or_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(bound)), _mm_cmpgt_epi32(_mm_set1_epi32(-bound), v));
}

// Whether a lighting command may take the vector path.
inline bool lighting_vector_ok(const GteWorkState &w) {
    const __m128i l22 = _mm_insert_epi16(_mm_setzero_si128(), w.llm(2, 2), 0);
    const __m128i c22 = _mm_insert_epi16(_mm_setzero_si128(), w.lcm(2, 2), 0);
    __m128i bad = _mm_or_si128(outside16(matrix_first8(w.llm), 1 << 14),
                               outside16(l22, 1 << 14));
    bad = _mm_or_si128(bad, _mm_or_si128(outside16(matrix_first8(w.lcm), 1 << 13), outside16(c22, 1 << 13)));
    const __m128i bk = _mm_setr_epi32(w.bk[0], w.bk[1], w.bk[2], 0), fc = _mm_setr_epi32(w.fc[0], w.fc[1], w.fc[2], 0);
    bad = _mm_or_si128(bad, _mm_or_si128(outside32(bk, 1 << 17), outside32(fc, 1 << 17)));
    return _mm_movemask_epi8(bad) == 0;
}

struct LightingLanes {
    __m128i l01, l2;    // light matrix rows 0-1 and 2 as 16-bit [a b c 0 | d e f 0]
    __m128i c01, c2;    // light colour matrix, the same
    __m128i bk12, fc12; // background and far colour << 12 (lane 3 zero)
    __m128i rgb;        // R, G, B as 16-bit values with zero high halves
    __m128i ir0;        // IR0 the same way, in lanes 0-2
    __m128i shift;      // 12 with sf, else 0
    __m128i lower;      // IR lower limit (lm) in every 16-bit lane
    // All-ones lanes while no IR (colour) value of that lane was saturated.
    __m128i ir_kept = _mm_set1_epi32(-1), colour_kept = _mm_set1_epi32(-1);
};

// Lanes 0-2 of each 64-bit half kept, lane 3 cleared.
inline __m128i xyz_mask() { return _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0); }

inline void matrix_rows(const GteMatrix &m, __m128i *rows01, __m128i *row2) {
    const __m128i x = matrix_first8(m);  // m00 m01 m02 m10 m11 m12 m20 m21
    *rows01 = _mm_and_si128(_mm_unpacklo_epi64(x, _mm_srli_si128(x, 6)), xyz_mask());
    *row2 = _mm_insert_epi16(_mm_srli_si128(x, 12), m(2, 2), 2);
}

inline LightingLanes lighting_lanes(const GteWorkState &w, int shift, int32_t lower) {
    LightingLanes l;
    matrix_rows(w.llm, &l.l01, &l.l2);
    matrix_rows(w.lcm, &l.c01, &l.c2);
    l.bk12 = _mm_slli_epi32(_mm_setr_epi32(w.bk[0], w.bk[1], w.bk[2], 0), 12);
    l.fc12 = _mm_slli_epi32(_mm_setr_epi32(w.fc[0], w.fc[1], w.fc[2], 0), 12);
    l.rgb = _mm_setr_epi32(w.rgbc[0], w.rgbc[1], w.rgbc[2], 0);
    const int32_t ir0 = static_cast<uint16_t>(w.ir[0]);
    l.ir0 = _mm_setr_epi32(ir0, ir0, ir0, 0);
    l.shift = _mm_cvtsi32_si128(shift);
    l.lower = _mm_set1_epi16(static_cast<int16_t>(lower));
    return l;
}

// Rows (rows01, row2) times the 16-bit vector [x y z 0 x y z 0]: the three
// row sums in lanes 0-2, lane 3 zero.
inline __m128i rows_times(__m128i rows01, __m128i row2, __m128i v) {
    const __m128 p = _mm_castsi128_ps(_mm_madd_epi16(rows01, v));  // r0a r0b r1a r1b
    const __m128 q = _mm_castsi128_ps(_mm_madd_epi16(row2, v));    // r2a r2b 0 0
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1))));
}

// 16-bit lanes [a b c d ...] back to 32-bit lanes [a b c d], sign-extended.
inline __m128i widen16(__m128i p) { return _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16); }

// The 32-bit lanes of m saturated to [-0x8000, 0x7FFF] and then raised to
// `lower`, as 16-bit lanes [a b c d a b c d]; lanes that changed leave
// `kept`. With lane 3 zero the result is ready to multiply a matrix.
inline __m128i saturate16(__m128i m, __m128i lower, __m128i &kept) {
    const __m128i p = _mm_max_epi16(_mm_packs_epi32(m, m), lower);
    kept = _mm_and_si128(kept, _mm_cmpeq_epi32(widen16(p), m));
    return p;
}

// Colour channel i times IR i (the low halves of 32-bit lanes), << 4.
inline __m128i colour_times(const LightingLanes &l, __m128i ir32) {
    return _mm_slli_epi32(_mm_madd_epi16(l.rgb, ir32), 4);
}

// The colour FIFO word: MAC >> 4 of each channel clamped to 0..255, CODE on top.
inline uint32_t colour_word(LightingLanes &l, __m128i mac, uint8_t code) {
    const __m128i c = _mm_srai_epi32(mac, 4);
    const __m128i h = _mm_packs_epi32(c, c);
    const __m128i b = _mm_packus_epi16(h, h);
    const __m128i zero = _mm_setzero_si128();
    const __m128i back = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero);
    l.colour_kept = _mm_and_si128(l.colour_kept, _mm_cmpeq_epi32(back, c));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(b)) | static_cast<uint32_t>(code) << 24;
}

// One vertex (VXYn and VZn at `vertex`) through the light matrix, the
// light colours and, by kind, the vertex colour or the far colour: returns
// MAC1-3 and leaves IR1-3 in `ir`.
template <int Kind>
inline __m128i lighting_vertex(LightingLanes &l, const void *vertex, __m128i &ir) {
    // x, y, z and the sign half of z, which the mask clears.
    const __m128i xyz = _mm_loadl_epi64(static_cast<const __m128i *>(vertex));
    const __m128i v = _mm_and_si128(_mm_unpacklo_epi64(xyz, xyz), xyz_mask());
    // IR = L * V, then MAC = BK + LC * IR.
    ir = saturate16(_mm_sra_epi32(rows_times(l.l01, l.l2, v), l.shift), l.lower, l.ir_kept);
    __m128i mac = _mm_sra_epi32(_mm_add_epi32(l.bk12, rows_times(l.c01, l.c2, ir)), l.shift);
    ir = saturate16(mac, l.lower, l.ir_kept);
    if (Kind == 1) {
        mac = _mm_sra_epi32(colour_times(l, widen16(ir)), l.shift);
        ir = saturate16(mac, l.lower, l.ir_kept);
    } else if (Kind == 2) {
        const __m128i a = colour_times(l, widen16(ir));
        const __m128i t = _mm_sra_epi32(_mm_sub_epi32(l.fc12, a), l.shift);
        const __m128i t16 = saturate16(t, _mm_set1_epi16(-0x8000), l.ir_kept);
        mac = _mm_sra_epi32(_mm_add_epi32(a, _mm_madd_epi16(l.ir0, widen16(t16))), l.shift);
        ir = saturate16(mac, l.lower, l.ir_kept);
    }
    return mac;
}

// Kind 0: NCS/NCT (the lit colour), 1: NCCS/NCCT (times the vertex colour),
// 2: NCDS/NCDT (then towards the far colour by IR0).
template <int Kind, int Vertices>
inline void lighting_vector(GteWorkState &w, int shift, int32_t lower) {
    LightingLanes l = lighting_lanes(w, shift, lower);
    __m128i mac = _mm_setzero_si128(), ir = _mm_setzero_si128();
    for (int n = 0; n < Vertices; n++) {
        mac = lighting_vertex<Kind>(l, w.vp + 4 * n, ir);
        w.rgb[0] = w.rgb[1];
        w.rgb[1] = w.rgb[2];
        w.rgb[2] = colour_word(l, mac, w.rgbc[3]);
    }
    alignas(16) int32_t m4[4];
    alignas(16) int16_t i8[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(m4), mac);
    _mm_store_si128(reinterpret_cast<__m128i *>(i8), ir);
    for (int i = 0; i < 3; i++) {
        w.mac[i + 1] = m4[i];
        w.ir[i + 1] = i8[i];
    }
    const uint32_t ir_sat = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(l.ir_kept))) & 7;
    const uint32_t colour_sat = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(l.colour_kept))) & 7;
    w.flag |= ir_flag_bits(ir_sat) | colour_flag_bits(colour_sat);
}


// ---- the same commands on the register words in place ----

// Whether the registers allow the vector path, read straight from the
// control words: the eight packed halves of each matrix, and L33 / LB3 with
// the background and far colours as 32-bit words (in read form L33 and LB3
// are sign-extended, so the word is the value; a word that is not in read
// form only fails the check and keeps the work-copy form).
inline bool lighting_words_ok(const uint32_t *c) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 8));    // L11..L32
    const __m128i lc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 16));  // LR1..LB2
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 12));   // L33 RBK GBK BBK
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 20));   // LB3 RFC GFC BFC
    const __m128i abound = _mm_setr_epi32(1 << 14, 1 << 17, 1 << 17, 1 << 17);
    const __m128i bbound = _mm_setr_epi32(1 << 13, 1 << 17, 1 << 17, 1 << 17);
    __m128i bad = _mm_or_si128(outside16(l, 1 << 14), outside16(lc, 1 << 13));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(a, abound), _mm_cmpgt_epi32(_mm_sub_epi32(_mm_setzero_si128(), abound), a)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(b, bbound), _mm_cmpgt_epi32(_mm_sub_epi32(_mm_setzero_si128(), bbound), b)));
    return _mm_movemask_epi8(bad) == 0;
}

// FLAG bits of a 3-lane "changed" mask, by table.
constexpr uint32_t kIrFlagBits[8] = {ir_flag_bits(0), ir_flag_bits(1), ir_flag_bits(2), ir_flag_bits(3),
                                     ir_flag_bits(4), ir_flag_bits(5), ir_flag_bits(6), ir_flag_bits(7)};
constexpr uint32_t kColourFlagBits[8] = {colour_flag_bits(0), colour_flag_bits(1), colour_flag_bits(2),
                                         colour_flag_bits(3), colour_flag_bits(4), colour_flag_bits(5),
                                         colour_flag_bits(6), colour_flag_bits(7)};

// IRGB/ORGB from IR1-IR3 held as 16-bit lanes 0-2: each clamped to
// 0..0xFFF, its top five bits, packed R | G << 5 | B << 10.
inline uint32_t orgb_of_lanes(__m128i ir16) {
    const __m128i c = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(ir16, _mm_setzero_si128()), _mm_set1_epi16(0xFFF)), 7);
    const __m128i p = _mm_madd_epi16(c, _mm_setr_epi16(1, 32, 1024, 0, 0, 0, 0, 0));  // [r + 32g, 1024b, ...]
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(p, _mm_srli_epi64(p, 32))));
}

// What a colour command on the register words leaves: MAC1-3 and IR1-3
// of its last step, IRGB/ORGB, its `Vertices` colours pushed into the
// FIFO and FLAG from the lanes' saturation masks.
template <int Vertices>
inline void lanes_write_back(CpuContext *ctx, const LightingLanes &l, __m128i mac, __m128i ir,
                             const uint32_t colour[Vertices]) {
    uint32_t *d = ctx->gte.data;
    // MAC1-3 (the fourth word written, IRGB, is set again below); IR0
    // unchanged with IR1-3 beside it.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 25), mac);
    const __m128i ir32 = _mm_or_si128(_mm_slli_si128(widen16(ir), 4), _mm_cvtsi32_si128(static_cast<int>(d[8])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), ir32);
    d[28] = d[29] = orgb_of_lanes(ir);
    if (Vertices == 3) {
        d[20] = colour[0];
        d[21] = colour[1 % Vertices];
    } else {
        d[20] = d[21];
        d[21] = d[22];
    }
    d[22] = colour[Vertices - 1];
    const uint32_t ir_sat = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(l.ir_kept))) & 7;
    const uint32_t colour_sat = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(l.colour_kept))) & 7;
    ctx->gte.ctrl[31] = gte_flag_with_summary(kIrFlagBits[ir_sat] | kColourFlagBits[colour_sat]);
}

// Kind and Vertices as for lighting_vector; computes on the register words
// and writes back MAC1-3, IR1-3, IRGB/ORGB, the colour FIFO and FLAG.
template <int Kind, int Vertices>
inline void lighting_words(CpuContext *ctx, int shift, int32_t lower) {
    uint32_t *d = ctx->gte.data;
    const uint32_t *cw = ctx->gte.ctrl;
    LightingLanes l;
    matrix_rows(GteMatrix{reinterpret_cast<const GteHalf *>(cw + 8)}, &l.l01, &l.l2);
    matrix_rows(GteMatrix{reinterpret_cast<const GteHalf *>(cw + 16)}, &l.c01, &l.c2);
    const __m128i xyz32 = _mm_setr_epi32(-1, -1, -1, 0);
    l.bk12 = _mm_slli_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cw + 13)), xyz32), 12);
    l.fc12 = _mm_slli_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cw + 21)), xyz32), 12);
    const __m128i zero = _mm_setzero_si128();
    const uint32_t rgbc = d[6];
    l.rgb = _mm_and_si128(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(rgbc)), zero), zero), xyz32);
    l.ir0 = _mm_and_si128(_mm_set1_epi32(static_cast<int>(d[8] & 0xFFFF)), xyz32);
    l.shift = _mm_cvtsi32_si128(shift);
    l.lower = _mm_set1_epi16(static_cast<int16_t>(lower));
    const uint8_t code = static_cast<uint8_t>(rgbc >> 24);
    __m128i mac = zero, ir = zero;
    uint32_t colour[Vertices];
    for (int n = 0; n < Vertices; n++) {
        mac = lighting_vertex<Kind>(l, d + 2 * n, ir);
        colour[n] = colour_word(l, mac, code);
    }
    lanes_write_back<Vertices>(ctx, l, mac, ir, colour);
}

// DPCT's registers allow the vector path: the far colour within +-2^17.
// Each colour term (a channel << 16) is below 2^24 and IR0 * IR below
// 2^30, so every sum stays in 32 bits and no 44-bit accumulator can
// overflow.
inline bool depth_cue_words_ok(const uint32_t *c) {
    const __m128i fc = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 21)), _mm_setr_epi32(-1, -1, -1, 0));
    return _mm_movemask_epi8(outside32(fc, 1 << 17)) == 0;
}

// DPCT on the register words: the three colours of the FIFO in turn moved
// toward the far colour by IR0, one lane per channel; writes back what
// lighting_words writes.
inline void depth_cue_words(CpuContext *ctx, int shift, int32_t lower) {
    uint32_t *d = ctx->gte.data;
    const uint32_t *cw = ctx->gte.ctrl;
    const __m128i xyz32 = _mm_setr_epi32(-1, -1, -1, 0);
    const __m128i zero = _mm_setzero_si128();
    LightingLanes l;
    l.fc12 = _mm_slli_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cw + 21)), xyz32), 12);
    l.ir0 = _mm_and_si128(_mm_set1_epi32(static_cast<int>(d[8] & 0xFFFF)), xyz32);
    l.shift = _mm_cvtsi32_si128(shift);
    l.lower = _mm_set1_epi16(static_cast<int16_t>(lower));
    const uint8_t code = static_cast<uint8_t>(d[6] >> 24);
    __m128i mac = zero, ir = zero;
    uint32_t colour[3];
    for (int n = 0; n < 3; n++) {
        // The colour's channels << 16 (its CODE byte cleared).
        const __m128i rgb = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d[20 + n])), zero), zero);
        const __m128i a = _mm_slli_epi32(_mm_and_si128(rgb, xyz32), 16);
        const __m128i t = _mm_sra_epi32(_mm_sub_epi32(l.fc12, a), l.shift);
        const __m128i t16 = saturate16(t, _mm_set1_epi16(-0x8000), l.ir_kept);
        mac = _mm_sra_epi32(_mm_add_epi32(a, _mm_madd_epi16(l.ir0, widen16(t16))), l.shift);
        ir = saturate16(mac, l.lower, l.ir_kept);
        colour[n] = colour_word(l, mac, code);
    }
    lanes_write_back<3>(ctx, l, mac, ir, colour);
}

}  // namespace gte_detail

#define GTE_VECTOR_LIGHTING 1
#else
#define GTE_VECTOR_LIGHTING 0
#endif
