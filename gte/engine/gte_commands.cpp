// The GTE commands. Each command unpacks the registers into a work copy
// (vectors and matrices are read in place), computes on it with the
// hardware's fixed-point rules (44-bit accumulator checks, saturation
// limits, flag bits, sf shift and lm lower limit) and writes back the
// registers it can change, in read form. One instance per command number
// keeps the unpacking down to what the command reads.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/machine/clock.h"
#include "core/exec/gte_timing.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"
#include "gte/engine/gte_direct.h"
#include "gte/engine/gte_divide.h"
#include "gte/engine/gte_lighting.h"
#include "gte/engine/gte_project_lanes.h"
#include "gte/engine/gte_work.h"

using namespace gte_detail;

namespace {

// Register groups a command may change; everything else is left as it was.
enum : uint32_t {
    // One bit for each group that write_back can store, so a command's set is an OR of these. FLAG
    // has no bit because write_back stores it for every command.
    W_MAC0 = 1, W_MAC = 2, W_IR0 = 4, W_IR = 8, W_SXY = 16, W_SZ = 32, W_OTZ = 64, W_RGB = 128,
};

// Per-command constants from the instruction word.
struct Op {
    int shift;      // 12 with sf, else 0
    int32_t lower;  // IR lower limit: 0 with lm, else -0x8000
    // c_mvmva takes its matrix, vector and translation selectors from here.
    uint32_t word;
};

// Exclusive upper bound of the accumulator: acc44 flags a sum equal to it, while -kMacMax itself
// still counts as in range.
constexpr int64_t kMacMax = kMacLimit;

#define GTE_INLINE __attribute__((always_inline)) inline

// Below kSafeTranslation no partial sum of M * v + (t << 12) can leave the
// 44-bit range, so the checks and the wrap can be skipped.
GTE_INLINE bool translation_safe(const int32_t t[3]) {
    bool safe = true;
    for (int i = 0; i < 3; i++) safe &= translation_in_range(t[i]);
    return safe;
}

// Adds to a 44-bit accumulator row i (1..3): flags overflow either way and
// continues with the wrapped value.
GTE_INLINE int64_t acc44(GteWorkState &w, int i, int64_t s) {
    // Row 1 to 3 sets bit 30, 29 or 28 on positive overflow, and bit 27, 26 or 25 on negative
    // overflow.
    if (s >= kMacMax) w.flag |= 1u << (31 - i);
    else if (s < -kMacMax) w.flag |= 1u << (28 - i);
    // Sign-extends from bit 43: 2^43 comes back as -2^43. The left shift is done unsigned because
    // shifting a negative or overflowing signed value is not portable.
    return static_cast<int64_t>(static_cast<uint64_t>(s) << 20) >> 20;
}

// Saturation is rare in real geometry: plain branches cost fewer
// instructions than computing every flag bit.
GTE_INLINE int16_t sat_ir(GteWorkState &w, int i, int32_t m, int32_t lower) {
    // IR1 to IR3 report in bits 24, 23 and 22. With lm the lower limit is 0, so any negative value
    // raises the flag as well.
    if (__builtin_expect(m < lower, 0)) {
        w.flag |= 1u << (25 - i);
        return static_cast<int16_t>(lower);
    }
    if (__builtin_expect(m > 0x7FFF, 0)) {
        w.flag |= 1u << (25 - i);
        return 0x7FFF;
    }
    return static_cast<int16_t>(m);
}

// IR is saturated from the 32-bit MAC, not from the full sum. With shift 0 a sum of 2^32 leaves
// MAC at 0, so IR becomes 0 and no saturation flag is set.
GTE_INLINE void set_mac_ir(GteWorkState &w, const Op &op, int i, int64_t s) {
    w.mac[i] = static_cast<int32_t>(s >> op.shift);
    w.ir[i] = sat_ir(w, i, w.mac[i], op.lower);
}

// Only flags a sum that does not fit 32 bits, bit 16 when positive and bit 15 when negative. The
// value is not changed; callers truncate it themselves when they store MAC0.
GTE_INLINE void mac0_check(GteWorkState &w, int64_t s) {
    if (__builtin_expect(s != static_cast<int32_t>(s), 0)) w.flag |= s > 0 ? 1u << 16 : 1u << 15;
}

// M * v + (t << 12) per row.
GTE_INLINE void mat_vec(GteWorkState &w, const Op &op, const GteMatrix m, const int32_t v[3], const int32_t t[3]) {
    // The result goes into IR1 to IR3 row by row, so v must be a copy and not the live IR
    // registers.
    if (__builtin_expect(translation_safe(t), 1)) {
        for (int r = 0; r < 3; r++)
            set_mac_ir(w, op, r + 1,
                       (int64_t(t[r]) << 12) + int64_t(m(r, 0)) * v[0] + int64_t(m(r, 1)) * v[1] +
                           int64_t(m(r, 2)) * v[2]);
        return;
    }
    // Each addition is checked and wrapped on its own, because a partial sum can leave the range
    // even when the final sum is back inside it. The order of the terms therefore decides which
    // flags are set.
    for (int r = 0; r < 3; r++) {
        int64_t s = acc44(w, r + 1, (int64_t(t[r]) << 12) + int64_t(m(r, 0)) * v[0]);
        s = acc44(w, r + 1, s + int64_t(m(r, 1)) * v[1]);
        s = acc44(w, r + 1, s + int64_t(m(r, 2)) * v[2]);
        set_mac_ir(w, op, r + 1, s);
    }
}

// Turns MAC1 to MAC3 into a colour and pushes it on the three-entry RGB queue. A MAC of 0x0FF0
// gives 255; 0x1000 gives 256, which is clamped to 255 and flagged. Bits 21, 20 and 19 stand for
// the three components, and the top byte is copied from RGBC.
GTE_INLINE void colour_push(GteWorkState &w) {
    uint32_t c = 0;
    for (int i = 0; i < 3; i++) {
        int32_t v = w.mac[i + 1] >> 4;
        // The unsigned comparison catches negative values and values above 255 in one test.
        if (__builtin_expect(static_cast<uint32_t>(v) > 255, 0)) {
            v = v < 0 ? 0 : 255;
            w.flag |= 1u << (21 - i);
        }
        c |= static_cast<uint32_t>(v) << (8 * i);
    }
    w.rgb[0] = w.rgb[1];
    w.rgb[1] = w.rgb[2];
    w.rgb[2] = c | static_cast<uint32_t>(w.rgbc[3]) << 24;
}

// Moves a[] toward the far colour by IR0.
GTE_INLINE void interpolate(GteWorkState &w, const Op &op, const int64_t a[3]) {
    // The terms a are below 2^28 and IR0 * IR below 2^30: only a far colour
    // near the 32-bit limits can leave the 44-bit range.
    if (__builtin_expect(translation_safe(w.fc), 1)) {
        // The first pass puts the scaled distance to the far colour in IR, with the full signed
        // limit even under lm, since the distance may be negative. The second adds IR0 times that
        // distance to a. With sf, a = 0x800000, FC = 0xFF0 and IR0 = 0x800, the distance is 0x7F0
        // and the sum 0xBF8000, so MAC is 0xBF8 and the pushed component 0xBF, halfway from 0x80
        // to 0xFF.
        for (int i = 1; i <= 3; i++)
            w.ir[i] = sat_ir(w, i, static_cast<int32_t>(((int64_t(w.fc[i - 1]) << 12) - a[i - 1]) >> op.shift), -0x8000);
        for (int i = 1; i <= 3; i++) set_mac_ir(w, op, i, a[i - 1] + int64_t(w.ir[0]) * w.ir[i]);
        return;
    }
    // Same two passes with both sums checked and wrapped, for a far colour too large for the short
    // path.
    for (int i = 1; i <= 3; i++) {
        int64_t s = acc44(w, i, (int64_t(w.fc[i - 1]) << 12) - a[i - 1]);
        w.ir[i] = sat_ir(w, i, static_cast<int32_t>(s >> op.shift), -0x8000);
    }
    for (int i = 1; i <= 3; i++) {
        int64_t s = acc44(w, i, a[i - 1] + int64_t(w.ir[0]) * w.ir[i]);
        set_mac_ir(w, op, i, s);
    }
}

// Takes the products out of IR before interpolate overwrites it. The shift by 4 makes IR = 0x1000
// a factor of one with sf: 0x80 * 0x1000 << 4 is 0x800000, MAC becomes 0x800 and colour_push
// returns 0x80.
GTE_INLINE void colour_ir_terms(const GteWorkState &w, int64_t a[3]) {
    for (int i = 0; i < 3; i++) a[i] = (int64_t(w.rgbc[i]) * w.ir[i + 1]) << 4;
}

// The unblended counterpart of interpolate: the products go straight to MAC and IR, and the far
// colour and IR0 play no part.
GTE_INLINE void colour_times_ir(GteWorkState &w, const Op &op) {
    int64_t a[3];
    colour_ir_terms(w, a);
    for (int i = 1; i <= 3; i++) set_mac_ir(w, op, i, acc44(w, i, a[i - 1]));
}

// Copies IR so that mat_vec can read the whole vector while it overwrites the registers.
GTE_INLINE void ir_vector(const GteWorkState &w, int32_t v[3]) {
    v[0] = w.ir[1];
    v[1] = w.ir[2];
    v[2] = w.ir[3];
}

// Two matrix steps: the normal through the light matrix without translation, then the resulting IR
// through the colour matrix with the background colour added. The second step sees the saturated
// IR of the first, so lm already cuts negative light terms to 0 in between. Flags of both steps
// add up.
GTE_INLINE void light_step(GteWorkState &w, const Op &op, int n) {
    static constexpr int32_t kZero[3] = {0, 0, 0};
    int32_t v[3] = {w.v(n, 0), w.v(n, 1), w.v(n, 2)};
    mat_vec(w, op, w.llm, v, kZero);
    ir_vector(w, v);
    mat_vec(w, op, w.lcm, v, w.bk);
}

// ---- the perspective transform ----

GTE_INLINE int16_t clamp_screen(GteWorkState &w, int64_t v, int bit) {
    // Screen coordinates are limited to -0x400..0x3FF. The caller names the flag bit, 14 for x and
    // 13 for y.
    int64_t c = v < -0x400 ? -0x400 : v;
    c = c > 0x3FF ? 0x3FF : c;
    w.flag |= static_cast<uint32_t>(c != v) << bit;
    return static_cast<int16_t>(c);
}

// Per-command projection constants: H as projection uses it, the squash
// ratio and whether the translation keeps every partial sum in range.
struct Projection {
    Squash sq;
    uint32_t hp;
    bool safe;
    bool dome;  // the dome decides per vertex (squash off, not bypassed)
};
// The armed test comes first, so a command without the dome makes no hook call. A squash ratio
// other than one rules the dome out, and a missing bypass hook counts as not bypassed.
GTE_INLINE bool dome_now(const Squash &sq) {
    if (__builtin_expect(!gte_projection_params.dome_armed, 1) || sq.num != sq.den) return false;
    return !(gte_hooks.squash_bypassed && gte_hooks.squash_bypassed());
}
// Evaluated once per command, so the three vertices of RTPT share the same ratio, distance and
// range decision.
GTE_INLINE Projection projection_now(const GteWorkState &w, const CpuContext *ctx) {
    const Squash sq = squash_now(ctx);
    return Projection{sq, gte_projection_distance(w.h), translation_safe(w.tr), dome_now(sq)};
}

// Projects vertex n and pushes one entry on the SZ queue and one on the SXY queue, so callers must
// go through the vertices in order. The depth-cue part runs only with last set.
template <bool Hooks>
GTE_INLINE void project(GteWorkState &w, const Op &op, CpuContext *ctx, int n, bool last, const Projection &p) {
    const int32_t vx = w.v(n, 0), vy = w.v(n, 1), vz = w.v(n, 2);
    const Squash &sq = p.sq;
    int64_t s[3];
    for (int r = 0; r < 3; r++) {
        // The short form may be used only while p.safe holds for the translation in w; otherwise
        // each partial sum needs its flag and its wrap.
        if (__builtin_expect(p.safe, 1)) {
            s[r] = (int64_t(w.tr[r]) << 12) + int64_t(w.rt(r, 0)) * vx + int64_t(w.rt(r, 1)) * vy +
                   int64_t(w.rt(r, 2)) * vz;
        } else {
            int64_t a = acc44(w, r + 1, (int64_t(w.tr[r]) << 12) + int64_t(w.rt(r, 0)) * vx);
            a = acc44(w, r + 1, a + int64_t(w.rt(r, 1)) * vy);
            s[r] = acc44(w, r + 1, a + int64_t(w.rt(r, 2)) * vz);
        }
        w.mac[r + 1] = static_cast<int32_t>(s[r] >> op.shift);
    }
    w.ir[1] = sat_ir(w, 1, w.mac[1], op.lower);
    w.ir[2] = sat_ir(w, 2, w.mac[2], op.lower);
    // IR3 is clamped from MAC3, but its flag follows the sum shifted by 12.
    int32_t m3 = w.mac[3];
    m3 = m3 < op.lower ? op.lower : m3;
    w.ir[3] = static_cast<int16_t>(m3 > 0x7FFF ? 0x7FFF : m3);
    // With sf clear, a sum of 0x10000 gives MAC3 = 0x10000 and IR3 = 0x7FFF, yet z is only 0x10
    // and bit 22 stays clear.
    const int64_t z = s[2] >> 12;
    w.flag |= static_cast<uint32_t>(z < -0x8000 || z > 0x7FFF) << 22;
    // Nothing is lost here: a 44-bit sum shifted right by 12 fits in 32 bits.
    const int32_t z32 = static_cast<int32_t>(z);
    int32_t zc = z32 < 0 ? 0 : z32;
    zc = zc > 0xFFFF ? 0xFFFF : zc;
    // A depth below 0 or above 0xFFFF is clamped and reported in bit 18, so sz3 fits its 16 bits.
    w.flag |= static_cast<uint32_t>(zc != z32) << 18;
    const uint16_t sz3 = static_cast<uint16_t>(zc);
    w.sz[0] = w.sz[1];
    w.sz[1] = w.sz[2];
    w.sz[2] = w.sz[3];
    w.sz[3] = sz3;

    bool overflow;
    // Divides by the depth just pushed, after clamping. A vertex behind the viewer arrives here
    // with sz3 = 0.
    const uint32_t q = divide(p.hp, sz3, overflow);
    w.flag |= static_cast<uint32_t>(overflow) << 17;

    // The horizontal ratio is applied before OFX is added, so the picture is squeezed about the
    // screen offset and the offset itself does not move. Only x is scaled. The dome call gets the
    // addresses of the applied ratio, so the vertex hook can be told what it used.
    int64_t x = int64_t(w.ir[1]) * q;
    int32_t applied_num = sq.num, applied_den = sq.den;
    if (sq.num != sq.den) x = x * sq.num / sq.den;
    else if (__builtin_expect(p.dome, 0)) x = gte_dome_vertex(x, sz3, &applied_num, &applied_den);
    x += w.ofx;
    int64_t y = int64_t(w.ir[2]) * q + w.ofy;
    // The checks and the shifts by 16 work on the full 64-bit sums. A sum beyond 32 bits is
    // flagged but not wrapped before it is clamped to the screen range.
    mac0_check(w, x);
    mac0_check(w, y);
    int16_t sx = clamp_screen(w, x >> 16, 14);
    int16_t sy = clamp_screen(w, y >> 16, 13);
    w.sx[0] = w.sx[1];
    w.sy[0] = w.sy[1];
    w.sx[1] = w.sx[2];
    w.sy[1] = w.sy[2];
    w.sx[2] = sx;
    w.sy[2] = sy;

    // The hook gets the unclamped x and y and the full row sums beside the packed result. It runs
    // before write_back, so the result registers in ctx still hold their values from before the
    // command. In the plain table Hooks is false and the block drops out.
    if (Hooks && gte_hooks.vertex_projected && !gte_shadow_window_open()) {
        const GteProjectedVertex pv{static_cast<uint32_t>(n),
                                    w.v(n, 0),
                                    w.v(n, 1),
                                    w.v(n, 2),
                                    pack16(sx, sy),
                                    sz3,
                                    applied_num,
                                    applied_den,
                                    x,
                                    y,
                                    {s[0], s[1], s[2]},
                                    w.ir[1],
                                    w.ir[2],
                                    p.hp,
                                    w.ofx,
                                    w.ofy,
                                    static_cast<uint8_t>(op.shift),
                                    static_cast<uint8_t>(op.lower == 0)};
        gte_hooks.vertex_projected(ctx, &pv);
    }

    // The depth-cue factor comes from the quotient of the last vertex alone. MAC0 keeps the low 32
    // bits, while IR0 is taken from the full sum: s0 = 0x1800000 gives m0 = 0x1800, so IR0 becomes
    // 0x1000 and bit 12 is set.
    if (last) {
        int64_t s0 = int64_t(w.dqa) * q + w.dqb;
        mac0_check(w, s0);
        w.mac[0] = static_cast<int32_t>(s0);
        const int32_t m0 = static_cast<int32_t>(s0 >> 12);
        int32_t i0 = m0 < 0 ? 0 : m0;
        i0 = i0 > 0x1000 ? 0x1000 : i0;
        w.flag |= static_cast<uint32_t>(i0 != m0) << 12;
        w.ir[0] = static_cast<int16_t>(i0);
    }
}

// ---- commands on the work copy ----

// H, OFX and OFY go to the post-effect snapshot once per command: they
// cannot change between its vertices.
GTE_INLINE void publish_projection(const GteWorkState &w) {
    // Skipped while the shadow window is open, as are the vertex hook and the vertex count.
    if (!gte_shadow_window_open()) gte_projection_publish(w.h, w.ofx, w.ofy);
}

template <bool Hooks>
GTE_INLINE void c_rtps(GteWorkState &w, const Op &op, CpuContext *ctx) {
    project<Hooks>(w, op, ctx, 0, true, projection_now(w, ctx));
    publish_projection(w);
}

template <bool Hooks>
GTE_INLINE void c_rtpt(GteWorkState &w, const Op &op, CpuContext *ctx) {
    const Projection p = projection_now(w, ctx);
    project<Hooks>(w, op, ctx, 0, false, p);
    project<Hooks>(w, op, ctx, 1, false, p);
    project<Hooks>(w, op, ctx, 2, true, p);
    publish_projection(w);
}

template <bool Hooks>
GTE_INLINE void c_nclip(GteWorkState &w, const Op &, CpuContext *ctx) {
    // Twice the signed area of the screen triangle, whose sign tells the winding. (0,0), (10,0),
    // (0,10) gives 100; swapping the last two points gives -100.
    int64_t s = int64_t(w.sx[0]) * (w.sy[1] - w.sy[2]) + int64_t(w.sx[1]) * (w.sy[2] - w.sy[0]) +
                int64_t(w.sx[2]) * (w.sy[0] - w.sy[1]);
    mac0_check(w, s);
    w.mac[0] = static_cast<int32_t>(s);
    if (Hooks && gte_hooks.nclip) {
        const uint32_t sxy[3] = {pack16(w.sx[0], w.sy[0]), pack16(w.sx[1], w.sy[1]), pack16(w.sx[2], w.sy[2])};
        // The hook's answer replaces MAC0. The overflow flags stay those of the sum computed
        // above.
        w.mac[0] = gte_hooks.nclip(ctx, sxy, w.mac[0]);
    }
}

GTE_INLINE void c_op(GteWorkState &w, const Op &op, CpuContext *) {
    const int64_t d1 = w.rt(0, 0), d2 = w.rt(1, 1), d3 = w.rt(2, 2);
    // IR is copied first because each set_mac_ir overwrites one of the factors that the next rows
    // need. The result is the cross product of the rotation diagonal with IR.
    const int64_t i1 = w.ir[1], i2 = w.ir[2], i3 = w.ir[3];
    set_mac_ir(w, op, 1, d2 * i3 - d3 * i2);
    set_mac_ir(w, op, 2, d3 * i1 - d1 * i3);
    set_mac_ir(w, op, 3, d1 * i2 - d2 * i1);
}

GTE_INLINE void c_dpcs(GteWorkState &w, const Op &op, CpuContext *) {
    // The shift by 16 puts the 8-bit colour on the scale of interpolate: the sf shift of 12 leaves
    // colour << 4, and colour_push removes the 4.
    int64_t a[3] = {int64_t(w.rgbc[0]) << 16, int64_t(w.rgbc[1]) << 16, int64_t(w.rgbc[2]) << 16};
    interpolate(w, op, a);
    colour_push(w);
}

GTE_INLINE void c_intpl(GteWorkState &w, const Op &op, CpuContext *) {
    // Copied out of IR because interpolate uses IR1 to IR3 for its intermediate distance.
    int64_t a[3] = {int64_t(w.ir[1]) << 12, int64_t(w.ir[2]) << 12, int64_t(w.ir[3]) << 12};
    interpolate(w, op, a);
    colour_push(w);
}

GTE_INLINE void c_mvmva(GteWorkState &w, const Op &op, CpuContext *) {
    // Two-bit selectors. The vector is V0 to V2 or, for 3, IR; the translation is TR, the
    // background colour, the far colour or, for 3, zero.
    const uint32_t mx = (op.word >> 17) & 3, vsel = (op.word >> 15) & 3, cv = (op.word >> 13) & 3;
    // Declared outside the branch because m is built on this array and is still read after the
    // branch ends.
    GteHalf garbage[9];
    GteMatrix m;
    if (mx == 0) m = w.rt;
    else if (mx == 1) m = w.llm;
    else if (mx == 2) m = w.lcm;
    else {
        // No fourth matrix: the hardware reads these fixed substitute rows.
        int16_t r16 = static_cast<int16_t>(w.rgbc[0] << 4);
        // Row 0 is -R * 16, R * 16 and IR0; row 1 repeats element (0, 2) of the rotation matrix
        // and row 2 its element (1, 1). R = 0x10 gives -0x100 and 0x100.
        garbage[0] = static_cast<int16_t>(-r16);
        garbage[1] = r16;
        garbage[2] = w.ir[0];
        garbage[3] = garbage[4] = garbage[5] = w.rt(0, 2);
        garbage[6] = garbage[7] = garbage[8] = w.rt(1, 1);
        m = GteMatrix{garbage};
    }
    int32_t v[3];
    if (vsel == 3) ir_vector(w, v);
    else v[0] = w.v(vsel, 0), v[1] = w.v(vsel, 1), v[2] = w.v(vsel, 2);
    static constexpr int32_t kZero[3] = {0, 0, 0};
    if (cv == 2) {
        // Far-colour translation: the first column with FC only leaves its
        // flags; the result is the other two columns alone.
        for (int r = 0; r < 3; r++) {
            // The limit is -0x8000 even with lm, so a negative first column does not raise the
            // flag by its sign alone.
            int64_t first = acc44(w, r + 1, (int64_t(w.fc[r]) << 12) + int64_t(m(r, 0)) * v[0]);
            (void)sat_ir(w, r + 1, static_cast<int32_t>(first >> op.shift), -0x8000);
            // Starts a new sum, which keeps the translation and the first column out of MAC and
            // IR.
            int64_t s = acc44(w, r + 1, int64_t(m(r, 1)) * v[1]);
            s = acc44(w, r + 1, s + int64_t(m(r, 2)) * v[2]);
            set_mac_ir(w, op, r + 1, s);
        }
        return;
    }
    const int32_t *t = cv == 0 ? w.tr : cv == 1 ? w.bk : kZero;
    mat_vec(w, op, m, v, t);
}

// The vector form of a normal-colour command when its registers allow it
// (see gte_lighting.h); false leaves the work to the scalar steps.
template <int Kind, int Vertices>
GTE_INLINE bool lighting_fast(GteWorkState &w, const Op &op) {
#if GTE_VECTOR_LIGHTING
    // Tested before anything in w changes, so a refusal leaves the scalar steps their full input.
    // Kind is 0 for light alone, 1 for light times colour and 2 for light times colour blended
    // toward the far colour.
    if (gte_vector_lighting && lighting_vector_ok(w)) {
        lighting_vector<Kind, Vertices>(w, op.shift, op.lower);
        return true;
    }
#endif
    (void)w, (void)op;
    return false;
}

// The products must be taken after light_step has filled IR and before interpolate reuses it.
GTE_INLINE void c_ncds_n(GteWorkState &w, const Op &op, int n) {
    light_step(w, op, n);
    int64_t a[3];
    colour_ir_terms(w, a);
    interpolate(w, op, a);
    colour_push(w);
}
GTE_INLINE void c_ncds(GteWorkState &w, const Op &op, CpuContext *) {
    if (!lighting_fast<2, 1>(w, op)) c_ncds_n(w, op, 0);
}
GTE_INLINE void c_ncdt(GteWorkState &w, const Op &op, CpuContext *) {
    if (lighting_fast<2, 3>(w, op)) return;
    // Three pushes replace the whole RGB queue, with vertex 0 ending up in the oldest entry.
    for (int n = 0; n < 3; n++) c_ncds_n(w, op, n);
}

// Starts from the light values already in IR, so it needs only the second matrix step of
// light_step before the colour and far-colour steps.
GTE_INLINE void c_cdp(GteWorkState &w, const Op &op, CpuContext *) {
    int32_t v[3];
    ir_vector(w, v);
    mat_vec(w, op, w.lcm, v, w.bk);
    int64_t a[3];
    colour_ir_terms(w, a);
    interpolate(w, op, a);
    colour_push(w);
}

GTE_INLINE void c_nccs_n(GteWorkState &w, const Op &op, int n) {
    light_step(w, op, n);
    colour_times_ir(w, op);
    colour_push(w);
}
GTE_INLINE void c_nccs(GteWorkState &w, const Op &op, CpuContext *) {
    if (!lighting_fast<1, 1>(w, op)) c_nccs_n(w, op, 0);
}
GTE_INLINE void c_ncct(GteWorkState &w, const Op &op, CpuContext *) {
    if (lighting_fast<1, 3>(w, op)) return;
    for (int n = 0; n < 3; n++) c_nccs_n(w, op, n);
}

// Like c_nccs_n, but with the light values taken from IR instead of from a normal.
GTE_INLINE void c_cc(GteWorkState &w, const Op &op, CpuContext *) {
    int32_t v[3];
    ir_vector(w, v);
    mat_vec(w, op, w.lcm, v, w.bk);
    colour_times_ir(w, op);
    colour_push(w);
}

// Pushes the light colour itself: of RGBC only the top byte takes part.
GTE_INLINE void c_ncs_n(GteWorkState &w, const Op &op, int n) {
    light_step(w, op, n);
    colour_push(w);
}
GTE_INLINE void c_ncs(GteWorkState &w, const Op &op, CpuContext *) {
    if (!lighting_fast<0, 1>(w, op)) c_ncs_n(w, op, 0);
}
GTE_INLINE void c_nct(GteWorkState &w, const Op &op, CpuContext *) {
    if (lighting_fast<0, 3>(w, op)) return;
    for (int n = 0; n < 3; n++) c_ncs_n(w, op, n);
}

GTE_INLINE void c_sqr(GteWorkState &w, const Op &op, CpuContext *) {
    // Each row reads its own IR before replacing it. Without sf, IR = -0x8000 gives MAC = 2^30 and
    // a saturated IR of 0x7FFF.
    for (int i = 1; i <= 3; i++) set_mac_ir(w, op, i, int64_t(w.ir[i]) * w.ir[i]);
}

// Blends the colour scaled by the current IR; no matrix is involved.
GTE_INLINE void c_dcpl(GteWorkState &w, const Op &op, CpuContext *) {
    int64_t a[3];
    colour_ir_terms(w, a);
    interpolate(w, op, a);
    colour_push(w);
}

GTE_INLINE void c_dpct(GteWorkState &w, const Op &op, CpuContext *) {
    for (int n = 0; n < 3; n++) {
        // Always the oldest entry: colour_push moves the queue on, so the three passes meet the
        // three original colours in turn and leave their blended forms in the same order. The top
        // byte of each result comes from RGBC, not from the entry read.
        const uint32_t c = w.rgb[0];
        int64_t a[3] = {int64_t(c & 0xFF) << 16, int64_t((c >> 8) & 0xFF) << 16, int64_t((c >> 16) & 0xFF) << 16};
        interpolate(w, op, a);
        colour_push(w);
    }
}

// OTZ is taken from the full sum, not from the truncated MAC0. A factor of 1365, about 4096 / 3,
// and three depths of 768 give 3144960, and so OTZ = 767. Both clamps report in bit 18.
GTE_INLINE void average_z(GteWorkState &w, int64_t s) {
    mac0_check(w, s);
    w.mac[0] = static_cast<int32_t>(s);
    int64_t o = s >> 12;
    if (o < 0) {
        o = 0;
        w.flag |= 1u << 18;
    } else if (o > 0xFFFF) {
        o = 0xFFFF;
        w.flag |= 1u << 18;
    }
    w.otz = static_cast<uint16_t>(o);
}
GTE_INLINE void c_avsz3(GteWorkState &w, const Op &, CpuContext *) {
    // Uses the three newest depths; SZ0 counts only in the four-point form.
    average_z(w, int64_t(w.zsf3) * (int64_t(w.sz[1]) + w.sz[2] + w.sz[3]));
}
GTE_INLINE void c_avsz4(GteWorkState &w, const Op &, CpuContext *) {
    average_z(w, int64_t(w.zsf4) * (int64_t(w.sz[0]) + w.sz[1] + w.sz[2] + w.sz[3]));
}

GTE_INLINE void c_gpf(GteWorkState &w, const Op &op, CpuContext *) {
    for (int i = 1; i <= 3; i++) set_mac_ir(w, op, i, int64_t(w.ir[0]) * w.ir[i]);
    colour_push(w);
}

GTE_INLINE void c_gpl(GteWorkState &w, const Op &op, CpuContext *) {
    for (int i = 1; i <= 3; i++) {
        int64_t m = w.mac[i];
        // Lifts MAC to the scale of the product so that the sf shift brings it back unchanged. MAC
        // = 0x100, IR0 = 0x1000 and IR = 0x20 give 0x120000 and then 0x120. The cast avoids a left
        // shift of a negative value.
        if (op.shift) m = static_cast<int64_t>(static_cast<uint64_t>(m) << 12);
        set_mac_ir(w, op, i, m + int64_t(w.ir[0]) * w.ir[i]);
    }
    colour_push(w);
}

// ---- per-command unpack, run, write-back ----

using CommandFn = void (*)(GteWorkState &, const Op &, CpuContext *);

// Stores the named groups only. A command that changes a group missing from its mask loses that
// result without notice.
inline void write_back(GteRegisters &r, const GteWorkState &w, uint32_t groups) {
    uint32_t *d = r.data;
    if (groups & W_MAC0) d[GTE_MAC0] = static_cast<uint32_t>(w.mac[0]);
    if (groups & W_MAC)
        for (int i = 1; i <= 3; i++) d[GTE_MAC0 + i] = static_cast<uint32_t>(w.mac[i]);
    // IR registers read back sign-extended, so -1 is stored as 0xFFFFFFFF.
    if (groups & W_IR0) d[GTE_IR0] = static_cast<uint32_t>(int32_t(w.ir[0]));
    if (groups & W_IR) {
        for (int i = 1; i <= 3; i++) d[GTE_IR0 + i] = static_cast<uint32_t>(int32_t(w.ir[i]));
        // IRGB and ORGB are views of IR1 to IR3 and must be refreshed whenever IR changes.
        d[GTE_IRGB] = d[GTE_ORGB] = gte_pack_orgb(w.ir[1], w.ir[2], w.ir[3]);
    }
    if (groups & W_SXY) {
        for (int i = 0; i < 3; i++) d[GTE_SXY0 + i] = pack16(w.sx[i], w.sy[i]);
        // SXYP reads as the newest screen point, so it follows SXY2.
        d[GTE_SXYP] = d[GTE_SXY2];
    }
    if (groups & W_SZ)
        for (int i = 0; i < 4; i++) d[GTE_SZ0 + i] = w.sz[i];
    if (groups & W_OTZ) d[GTE_OTZ] = w.otz;
    if (groups & W_RGB)
        for (int i = 0; i < 3; i++) d[GTE_RGB0 + i] = w.rgb[i];
    r.ctrl[GTE_FLAG] = gte_flag_with_summary(w.flag);
}

template <CommandFn F, uint32_t Groups, int Vertices, bool Hooks>
void run(CpuContext *ctx, uint32_t word) {
    // Vertices is 0 for commands that project nothing, which removes the call. Both tables make
    // it, so counting does not depend on the armed seams.
    if (Vertices && gte_hooks.note_vertices && !gte_shadow_window_open()) gte_hooks.note_vertices(Vertices);
    GteWorkState w;
    unpack(ctx->gte, w);
    w.flag = 0;  // every command starts with a clear FLAG
    // Bit 19 is sf and bit 10 is lm.
    const Op op{(word & (1u << 19)) ? 12 : 0, (word & (1u << 10)) ? 0 : -0x8000, word};
    int16_t ir_in[4];
    // Saves IR0 to IR3 before the command overwrites them. after_command runs once the registers
    // are stored, so it sees the new state in ctx and the old IR here.
    if (Hooks) std::memcpy(ir_in, w.ir, sizeof ir_in);
    F(w, op, ctx);
    write_back(ctx->gte, w, Groups);
    if (Hooks && gte_hooks.after_command) gte_hooks.after_command(ctx, word, ir_in);
}

using RunFn = void (*)(CpuContext *, uint32_t);

// IR0 is left out: the commands with this mask read it as a factor but do not change it.
constexpr uint32_t kColour = W_MAC | W_IR | W_RGB;
constexpr uint32_t kVector = W_MAC | W_IR;

// Two tables: with the seams consulted, and without them for when no seam
// has anything to do (the usual case with precision and widescreen off).
template <bool H>
struct CommandTable {
    RunFn fn[64] = {};
    // Kept beside fn: the sanitizer build cannot compare function pointers
    // at compile time.
    bool defined[64] = {};
    // Fills both arrays together, so defined[n] is true exactly where fn[n] has a function.
    constexpr void set(int n, RunFn f) {
        fn[n] = f;
        defined[n] = true;
    }
    // Each mask must cover every group its command writes, and the vertex count must match the
    // vertices it projects. Numbers not listed keep a null fn and defined = false.
    constexpr CommandTable() {
        set(0x01, run<c_rtps<H>, W_MAC0 | W_MAC | W_IR0 | W_IR | W_SXY | W_SZ, 1, H>);
        set(0x06, run<c_nclip<H>, W_MAC0, 0, H>);
        set(0x0C, run<c_op, kVector, 0, H>);
        set(0x10, run<c_dpcs, kColour, 0, H>);
        set(0x11, run<c_intpl, kColour, 0, H>);
        set(0x12, run<c_mvmva, kVector, 0, H>);
        set(0x13, run<c_ncds, kColour, 0, H>);
        set(0x14, run<c_cdp, kColour, 0, H>);
        set(0x16, run<c_ncdt, kColour, 0, H>);
        set(0x1B, run<c_nccs, kColour, 0, H>);
        set(0x1C, run<c_cc, kColour, 0, H>);
        set(0x1E, run<c_ncs, kColour, 0, H>);
        set(0x20, run<c_nct, kColour, 0, H>);
        set(0x28, run<c_sqr, kVector, 0, H>);
        set(0x29, run<c_dcpl, kColour, 0, H>);
        set(0x2A, run<c_dpct, kColour, 0, H>);
        set(0x2D, run<c_avsz3, W_MAC0 | W_OTZ, 0, H>);
        set(0x2E, run<c_avsz4, W_MAC0 | W_OTZ, 0, H>);
        set(0x30, run<c_rtpt<H>, W_MAC0 | W_MAC | W_IR0 | W_IR | W_SXY | W_SZ, 3, H>);
        set(0x3D, run<c_gpf, kColour, 0, H>);
        set(0x3E, run<c_gpl, kColour, 0, H>);
        set(0x3F, run<c_ncct, kColour, 0, H>);
    }
};
constexpr CommandTable<true> kHooked;
constexpr CommandTable<false> kPlain;

[[noreturn]] void undefined_command(uint32_t word) {
    char text[96];
    std::snprintf(text, sizeof text, "GTE undefined command 0x%02X (word 0x%07X)", word & 0x3F, word & 0x1FFFFFF);
    core_fatal_halt(text);
}

}  // namespace

// Runtime switch for the vector lighting and depth-cue forms, tested at each command along with
// the register conditions.
bool gte_vector_lighting = true;
bool gte_vector_projection = true;
// When false, every defined command goes through op_entry and the work copy; lighting_fast may
// still pick a vector form there.
bool gte_direct_forms = true;

// Repeats the conditions under which projection_entry takes the lane form for RTPT, so a change to
// one must be made in the other.
int gte_projection_lanes_eligible(const CpuContext *ctx) {
#if GTE_VECTOR_PROJECTION
    return gte_direct_forms && gte_vector_projection && !gte_hooks.vertex_projected && !gte_hooks.after_command &&
                   !gte_projection_params.dome_armed && projection_direct_ok(ctx) &&
                   projection_lanes_ok(ctx->gte.ctrl)
               ? 1
               : 0;
#else
    (void)ctx;
    return 0;
#endif
}

// Repeats the test in depth_cue_entry and must change with it.
int gte_depth_cue_vector_eligible(const CpuContext *ctx) {
#if GTE_VECTOR_LIGHTING
    return gte_direct_forms && gte_vector_lighting && !gte_hooks.after_command && depth_cue_words_ok(ctx->gte.ctrl)
               ? 1
               : 0;
#else
    (void)ctx;
    return 0;
#endif
}

// Compares the range test on the work copy with the one on the register words: 1 or 0 when they
// agree, -1 when they differ. Switches and hooks are not considered.
int gte_lighting_vector_eligible(const CpuContext *ctx) {
#if GTE_VECTOR_LIGHTING
    GteWorkState w;
    unpack(ctx->gte, w);
    const bool work = lighting_vector_ok(w), words = lighting_words_ok(ctx->gte.ctrl);
    return work == words ? (work ? 1 : 0) : -1;
#else
    (void)ctx;
    return 0;
#endif
}

int gte_command_defined(uint32_t word) { return kPlain.defined[word & 0x3F] ? 1 : 0; }

namespace {

// The seam owners leave a member null while it has nothing to do; the
// plain table serves while all of these are null.
inline bool seams_armed() { return gte_hooks.vertex_projected || gte_hooks.nclip || gte_hooks.after_command; }

// One entry per command number: the command's arithmetic with the seams it
// needs, returning its latency.
template <int N>
uint32_t op_entry(CpuContext *ctx, uint32_t word) {
    constexpr RunFn plain = kPlain.fn[N], hooked = kHooked.fn[N];
    // note_vertices is not among the seams tested, because run calls it from either table.
    if (__builtin_expect(seams_armed(), 0)) hooked(ctx, word);
    else plain(ctx, word);
    // gte_execute reads a latency of 0 as an undefined command, so the table needs a nonzero value
    // for every defined number.
    return cpu_gte_latency_table[N];
}

// RTPS and RTPT in their direct form unless a seam wants each vertex or the
// translation can leave the accumulator's range.
template <int Vertices>
uint32_t projection_entry(CpuContext *ctx, uint32_t word) {
    constexpr int N = Vertices == 3 ? 0x30 : 0x01;
    if (__builtin_expect(!gte_direct_forms || gte_hooks.vertex_projected || gte_hooks.after_command ||
                             gte_projection_params.dome_armed || !projection_direct_ok(ctx),
                         0))
        return op_entry<N>(ctx, word);
    // Placed after the fallback because op_entry reaches run, which notes the vertices itself;
    // calling it earlier would count them twice.
    if (gte_hooks.note_vertices && !gte_shadow_window_open()) gte_hooks.note_vertices(Vertices);
#if GTE_VECTOR_PROJECTION
    // The lane form handles three vertices together, so RTPS goes on to the direct form below.
    if (Vertices == 3 && gte_vector_projection && projection_lanes_ok(ctx->gte.ctrl)) {
        project_lanes_word(ctx, word);
        return cpu_gte_latency_table[N];
    }
#endif
    project_direct_word<Vertices>(ctx, word);
    return cpu_gte_latency_table[N];
}

uint32_t nclip_entry(CpuContext *ctx, uint32_t word) {
    // A vertex hook alone does not force the slower path, since this command projects nothing.
    if (__builtin_expect(!gte_direct_forms || gte_hooks.nclip || gte_hooks.after_command, 0))
        return op_entry<0x06>(ctx, word);
    nclip_direct(ctx);
    return cpu_gte_latency_table[0x06];
}

template <int Count>
uint32_t average_z_entry(CpuContext *ctx, uint32_t word) {
    constexpr int N = Count == 4 ? 0x2E : 0x2D;
    if (__builtin_expect(!gte_direct_forms || gte_hooks.after_command, 0)) return op_entry<N>(ctx, word);
    average_z_direct<Count>(ctx);
    return cpu_gte_latency_table[N];
}

// The normal-colour commands on the register words while the registers
// allow the vector form (see gte_lighting.h) and no command seam is armed.
template <int N, int Kind, int Vertices>
uint32_t lighting_entry(CpuContext *ctx, uint32_t word) {
#if GTE_VECTOR_LIGHTING
    if (__builtin_expect(gte_direct_forms && gte_vector_lighting && !gte_hooks.after_command &&
                             lighting_words_ok(ctx->gte.ctrl),
                         1)) {
        // The shift and lower limit are decoded here as in run, since this path builds no Op.
        lighting_words<Kind, Vertices>(ctx, (word & (1u << 19)) ? 12 : 0, (word & (1u << 10)) ? 0 : -0x8000);
        return cpu_gte_latency_table[N];
    }
#endif
    return op_entry<N>(ctx, word);
}

// DPCT on the register words while the far colour allows the vector form
// and no command seam is armed.
uint32_t depth_cue_entry(CpuContext *ctx, uint32_t word) {
#if GTE_VECTOR_LIGHTING
    if (__builtin_expect(gte_direct_forms && gte_vector_lighting && !gte_hooks.after_command &&
                             depth_cue_words_ok(ctx->gte.ctrl),
                         1)) {
        depth_cue_words(ctx, (word & (1u << 19)) ? 12 : 0, (word & (1u << 10)) ? 0 : -0x8000);
        return cpu_gte_latency_table[0x2A];
    }
#endif
    return op_entry<0x2A>(ctx, word);
}

// Leaves the state untouched; the 0 tells the caller that the number has no command.
uint32_t op_decline(CpuContext *, uint32_t) { return 0; }

// Picks each entry at compile time. Kind and vertex count must match the lighting_fast arguments
// of the same command, or the direct and fallback paths would compute different things.
template <int N>
constexpr GteCommandEntry entry_for() {
    if constexpr (N == 0x01) return projection_entry<1>;
    else if constexpr (N == 0x30) return projection_entry<3>;
    else if constexpr (N == 0x06) return nclip_entry;
    else if constexpr (N == 0x2D) return average_z_entry<3>;
    else if constexpr (N == 0x2E) return average_z_entry<4>;
    else if constexpr (N == 0x1E) return lighting_entry<N, 0, 1>;  // NCS
    else if constexpr (N == 0x20) return lighting_entry<N, 0, 3>;  // NCT
    else if constexpr (N == 0x1B) return lighting_entry<N, 1, 1>;  // NCCS
    else if constexpr (N == 0x3F) return lighting_entry<N, 1, 3>;  // NCCT
    else if constexpr (N == 0x13) return lighting_entry<N, 2, 1>;  // NCDS
    else if constexpr (N == 0x16) return lighting_entry<N, 2, 3>;  // NCDT
    else if constexpr (N == 0x2A) return depth_cue_entry;           // DPCT
    else if constexpr (kPlain.defined[N]) return op_entry<N>;
    else return op_decline;
}

template <size_t... I>
constexpr std::array<GteCommandEntry, 64> make_entries(std::index_sequence<I...>) {
    // The sequence expands in order, so element i holds the entry for command i.
    return {entry_for<int(I)>()...};
}
constexpr std::array<GteCommandEntry, 64> kEntries = make_entries(std::make_index_sequence<64>());

}  // namespace

// The mask keeps the index within the table, and an undefined number yields op_decline rather than
// null.
GteCommandEntry gte_command_entry(uint32_t number) { return kEntries[number & 0x3F]; }

void gte_execute(CpuContext *ctx, uint32_t word, int charge) {
    // The command runs at once and its registers are already final here; the latency only feeds
    // the timing afterwards.
    const uint32_t latency = kEntries[word & 0x3F](ctx, word);
    if (__builtin_expect(latency == 0, 0)) undefined_command(word);
    // With charge 0 the result is the same but no GTE time is started.
    if (charge) cpu_gte_start_inline(ctx, latency);
}

void gte_command(CpuContext *ctx, uint32_t word) { gte_execute(ctx, word, 1); }

// Neither charges time nor halts: the caller gets the latency, or 0 for an undefined number, and
// has to deal with both.
uint32_t gte_run(CpuContext *ctx, uint32_t word) { return kEntries[word & 0x3F](ctx, word); }

// An index past the end of the table gives 0 instead of reading beyond it.
uint8_t gte_reciprocal_entry(uint32_t i) { return i < kReciprocal.size() ? kReciprocal[i] : 0; }

// Uses the low 16 bits of both operands, as the registers hold them. overflow may be null when the
// caller does not need it.
uint32_t gte_divide(uint32_t h, uint32_t sz3, bool *overflow) {
    bool o = false;
    uint32_t n = divide(h & 0xFFFF, sz3 & 0xFFFF, o);
    if (overflow) *overflow = o;
    return n;
}
