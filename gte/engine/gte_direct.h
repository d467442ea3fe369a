// Direct forms of the commands a 3D scene runs per polygon: RTPS/RTPT,
// NCLIP, AVSZ3 and AVSZ4. They compute on the register words in place and
// write back only what the command changes, without the unpacked work
// copy. They give exactly the registers and flags of the work-copy forms
// and are taken only while no per-vertex or per-command seam is armed and,
// for the projections, while the translation keeps every partial sum inside
// the 44-bit accumulator (no wrap to follow).
//
// Saturation and overflow are rare in real geometry, so each check is one
// compare of the value moved into an unsigned range, and the flag is set on
// the cold side.
#pragma once
#include <cstdint>

#include "gte/engine/gte.h"
#include "gte/engine/gte_divide.h"
#include "gte/engine/gte_work.h"

namespace gte_detail {

#define GTE_DIRECT_INLINE __attribute__((always_inline)) inline

// The squash ratio in force for this command's vertices (1:1 while the
// widescreen layer bypasses the picture, or for a caller on the unsquash
// list). Notes the command's caller first.
struct Squash {
    int32_t num = 1, den = 1;
};
GTE_DIRECT_INLINE Squash squash_now(const CpuContext *ctx) {
    Squash s;
    gte_note_caller(ctx->gpr[31]);
    gte_squash_ratio(&s.num, &s.den);
    if (s.num != s.den &&
        ((gte_hooks.squash_bypassed && gte_hooks.squash_bypassed()) || gte_caller_unsquashed()))
        s.num = s.den = 1;
    return s;
}

// Three products of 16-bit values add at most 3 * 2^30 to a translation
// shifted left by 12; below this bound no partial sum can leave the 44-bit
// range, so the checks and the wrap can be skipped.
constexpr int64_t kMacLimit = int64_t(1) << 43;
constexpr int64_t kSafeTranslation = (kMacLimit - 3 * (int64_t(1) << 30)) >> 12;
GTE_DIRECT_INLINE bool translation_in_range(int32_t t) { return t < kSafeTranslation && t > -kSafeTranslation; }

// v outside [lo, lo + span] (compared as one unsigned range).
GTE_DIRECT_INLINE bool outside32(int32_t v, int32_t lo, uint32_t span) {
    return static_cast<uint32_t>(v) - static_cast<uint32_t>(lo) > span;
}
GTE_DIRECT_INLINE bool outside64(int64_t v, int64_t lo, uint64_t span) {
    return static_cast<uint64_t>(v) - static_cast<uint64_t>(lo) > span;
}

// MAC0-style 32-bit overflow of a sum: bit 16 above, bit 15 below.
GTE_DIRECT_INLINE void mac0_flag(uint32_t &flag, int64_t s) {
    if (__builtin_expect(s != static_cast<int32_t>(s), 0)) flag |= s > 0 ? 1u << 16 : 1u << 15;
}

// A screen coordinate (the 16.16 value >> 16) clamped to -0x400..0x3FF.
GTE_DIRECT_INLINE int32_t screen_coord(uint32_t &flag, int64_t v, int bit) {
    if (__builtin_expect(outside64(v, -0x400, 0x7FF), 0)) {
        flag |= 1u << bit;
        return v < 0 ? -0x400 : 0x3FF;
    }
    return static_cast<int32_t>(v);
}

// Perspective transform of the first `Vertices` vectors (1: RTPS, 3: RTPT)
// with the shift of the sf bit; `lower` is the IR lower limit of lm. The
// caller has checked the translation and that no seam is armed.
template <int Shift, int Vertices>
GTE_DIRECT_INLINE void project_direct(CpuContext *ctx, int32_t lower) {
    uint32_t *d = ctx->gte.data;
    const uint32_t *c = ctx->gte.ctrl;
    const GteHalf *rt = reinterpret_cast<const GteHalf *>(c + GTE_RT11RT12);
    const int64_t r11 = rt[0], r12 = rt[1], r13 = rt[2], r21 = rt[3], r22 = rt[4], r23 = rt[5], r31 = rt[6],
                  r32 = rt[7], r33 = rt[8];
    const int64_t tx = int64_t(static_cast<int32_t>(c[GTE_TRX])) << 12;
    const int64_t ty = int64_t(static_cast<int32_t>(c[GTE_TRY])) << 12;
    const int64_t tz = int64_t(static_cast<int32_t>(c[GTE_TRZ])) << 12;
    const int64_t ofx = static_cast<int32_t>(c[GTE_OFX]), ofy = static_cast<int32_t>(c[GTE_OFY]);
    const uint16_t h = static_cast<uint16_t>(c[GTE_H]);
    const Squash sq = squash_now(ctx);
    const uint32_t hp = gte_projection_distance(h);
    const uint32_t ir_span = static_cast<uint32_t>(0x7FFF - lower);

    uint32_t flag = 0;
    uint32_t sxy[Vertices], sz[Vertices];
    int32_t mac1 = 0, mac2 = 0, mac3 = 0, ir1 = 0, ir2 = 0, ir3 = 0;
    uint32_t q = 0;
#pragma GCC unroll 3
    for (int n = 0; n < Vertices; n++) {
        const uint32_t xy = d[2 * n];
        const int64_t vx = static_cast<int16_t>(xy), vy = static_cast<int16_t>(xy >> 16);
        const int64_t vz = static_cast<int16_t>(d[2 * n + 1]);
        const int64_t s1 = tx + r11 * vx + r12 * vy + r13 * vz;
        const int64_t s2 = ty + r21 * vx + r22 * vy + r23 * vz;
        const int64_t s3 = tz + r31 * vx + r32 * vy + r33 * vz;
        mac1 = static_cast<int32_t>(s1 >> Shift);
        mac2 = static_cast<int32_t>(s2 >> Shift);
        mac3 = static_cast<int32_t>(s3 >> Shift);
        ir1 = mac1;
        if (__builtin_expect(outside32(mac1, lower, ir_span), 0)) {
            flag |= 1u << 24;
            ir1 = mac1 < lower ? lower : 0x7FFF;
        }
        ir2 = mac2;
        if (__builtin_expect(outside32(mac2, lower, ir_span), 0)) {
            flag |= 1u << 23;
            ir2 = mac2 < lower ? lower : 0x7FFF;
        }
        // IR3 is clamped from MAC3 without a flag; its flag follows the sum
        // shifted by 12 whatever sf says.
        ir3 = mac3 < lower ? lower : mac3 > 0x7FFF ? 0x7FFF : mac3;
        const int64_t z = s3 >> 12;
        if (__builtin_expect(outside64(z, -0x8000, 0xFFFF), 0)) flag |= 1u << 22;
        const int32_t z32 = static_cast<int32_t>(z);
        uint32_t sz3 = static_cast<uint32_t>(z32);
        if (__builtin_expect(sz3 > 0xFFFF, 0)) {
            flag |= 1u << 18;
            sz3 = z32 < 0 ? 0 : 0xFFFF;
        }
        sz[n] = sz3;

        bool overflow;
        q = divide(hp, sz3, overflow);
        flag |= static_cast<uint32_t>(overflow) << 17;

        int64_t x = int64_t(ir1) * q;
        if (__builtin_expect(sq.num != sq.den, 0)) x = x * sq.num / sq.den;
        x += ofx;
        const int64_t y = int64_t(ir2) * q + ofy;
        mac0_flag(flag, x);
        mac0_flag(flag, y);
        const int32_t sx = screen_coord(flag, x >> 16, 14);
        const int32_t sy = screen_coord(flag, y >> 16, 13);
        sxy[n] = pack16(sx, sy);
    }
    // Depth cue from the last vertex's quotient.
    const int64_t s0 = int64_t(lo16(c[GTE_DQA])) * q + static_cast<int32_t>(c[GTE_DQB]);
    mac0_flag(flag, s0);
    const int32_t m0 = static_cast<int32_t>(s0 >> 12);
    int32_t ir0 = m0;
    if (__builtin_expect(outside32(m0, 0, 0x1000), 0)) {
        flag |= 1u << 12;
        ir0 = m0 < 0 ? 0 : 0x1000;
    }
    if (!gte_shadow_window_open()) gte_projection_publish(h, static_cast<int32_t>(ofx), static_cast<int32_t>(ofy));

    if (Vertices == 3) {
        d[GTE_SXY0] = sxy[0];
        d[GTE_SXY1] = sxy[1 % Vertices];
        d[GTE_SZ0] = d[GTE_SZ3];
        d[GTE_SZ1] = sz[0];
        d[GTE_SZ2] = sz[1 % Vertices];
    } else {
        d[GTE_SXY0] = d[GTE_SXY1];
        d[GTE_SXY1] = d[GTE_SXY2];
        d[GTE_SZ0] = d[GTE_SZ1];
        d[GTE_SZ1] = d[GTE_SZ2];
        d[GTE_SZ2] = d[GTE_SZ3];
    }
    d[GTE_SXY2] = d[GTE_SXYP] = sxy[Vertices - 1];
    d[GTE_SZ3] = sz[Vertices - 1];
    d[GTE_IR0] = static_cast<uint32_t>(ir0);
    d[GTE_IR1] = static_cast<uint32_t>(ir1);
    d[GTE_IR2] = static_cast<uint32_t>(ir2);
    d[GTE_IR3] = static_cast<uint32_t>(ir3);
    d[GTE_MAC0] = static_cast<uint32_t>(s0);
    d[GTE_MAC1] = static_cast<uint32_t>(mac1);
    d[GTE_MAC2] = static_cast<uint32_t>(mac2);
    d[GTE_MAC3] = static_cast<uint32_t>(mac3);
    d[GTE_IRGB] = d[GTE_ORGB] = gte_pack_orgb(ir1, ir2, ir3);
    ctx->gte.ctrl[GTE_FLAG] = gte_flag_with_summary(flag);
}

// The registers allow the direct projection: every translation word keeps
// the accumulator in range.
GTE_DIRECT_INLINE bool projection_direct_ok(const CpuContext *ctx) {
    const uint32_t *c = ctx->gte.ctrl;
    // Tested all three without branches.
    return (int(translation_in_range(static_cast<int32_t>(c[GTE_TRX]))) &
            int(translation_in_range(static_cast<int32_t>(c[GTE_TRY]))) &
            int(translation_in_range(static_cast<int32_t>(c[GTE_TRZ])))) != 0;
}

template <int Vertices>
GTE_DIRECT_INLINE void project_direct_word(CpuContext *ctx, uint32_t word) {
    const int32_t lower = (word & (1u << 10)) ? 0 : -0x8000;
    if (word & (1u << 19)) project_direct<12, Vertices>(ctx, lower);
    else project_direct<0, Vertices>(ctx, lower);
}

// NCLIP: MAC0 = the signed area of SXY0-SXY2.
GTE_DIRECT_INLINE void nclip_direct(CpuContext *ctx) {
    uint32_t *d = ctx->gte.data;
    const uint32_t a = d[GTE_SXY0], b = d[GTE_SXY1], e = d[GTE_SXY2];
    const int32_t x0 = lo16(a), y0 = hi16(a), x1 = lo16(b), y1 = hi16(b), x2 = lo16(e), y2 = hi16(e);
    const int64_t s = int64_t(x0) * (y1 - y2) + int64_t(x1) * (y2 - y0) + int64_t(x2) * (y0 - y1);
    uint32_t flag = 0;
    mac0_flag(flag, s);
    d[GTE_MAC0] = static_cast<uint32_t>(s);
    ctx->gte.ctrl[GTE_FLAG] = gte_flag_with_summary(flag);
}

// AVSZ3 / AVSZ4: MAC0 = ZSF * the sum of the last three or four SZ, OTZ =
// MAC0 >> 12 clamped to 0..0xFFFF.
template <int Count>
GTE_DIRECT_INLINE void average_z_direct(CpuContext *ctx) {
    uint32_t *d = ctx->gte.data;
    const uint32_t *c = ctx->gte.ctrl;
    const int64_t sum = int64_t(d[GTE_SZ1] & 0xFFFF) + (d[GTE_SZ2] & 0xFFFF) + (d[GTE_SZ3] & 0xFFFF) +
                        (Count == 4 ? int64_t(d[GTE_SZ0] & 0xFFFF) : 0);
    const int64_t s = int64_t(lo16(c[Count == 4 ? GTE_ZSF4 : GTE_ZSF3])) * sum;
    uint32_t flag = 0;
    mac0_flag(flag, s);
    int64_t o = s >> 12;
    if (__builtin_expect(static_cast<uint64_t>(o) > 0xFFFF, 0)) {
        flag |= 1u << 18;
        o = o < 0 ? 0 : 0xFFFF;
    }
    d[GTE_MAC0] = static_cast<uint32_t>(s);
    d[GTE_OTZ] = static_cast<uint32_t>(o);
    ctx->gte.ctrl[GTE_FLAG] = gte_flag_with_summary(flag);
}

#undef GTE_DIRECT_INLINE

}  // namespace gte_detail
