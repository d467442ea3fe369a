// Precise vertices: the projection stores each vertex's 16.16 position in
// the shadow; the GPU, for every triangle, finds the precise position of
// each vertex word again, checks it against the integer position it decoded
// and hands it (with depth weights for perspective texturing) to the
// renderer backend. Also the precision options.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "base/env_switch.h"

namespace {

// The default tolerance is one pixel. A screen word is the floor of the
// precise position, so an exact axis deviates by its fraction, anywhere in
// [0, 1): a smaller default would send every vertex past the half pixel
// back to its whole pixel and make slow motion jump.
constexpr float kDefaultTolerance = 1.0f;

// A negative tolerance turns the distance test off. position_fallback starts on, so a vertex
// without a matching shadow entry is still looked up by its screen word.
struct Options {
    int geometry = 0, perspective = 0, cpu_mode = 0, culling = 0;
    int position_fallback = 1, preserve_projection = 0;
    float tolerance = kDefaultTolerance;
} opt;

// Each pgxp_triangle_w call raises attempts and exactly one of the other four, so attempts equals
// their sum.
struct TexCounters {
    uint64_t attempts, armed, no_correction, no_source, no_depth;
} tex;

// While this is null, pgxp_correct_triangle sends no depths. pgxp_options_reset_all leaves it
// registered.
int (*render_probe)() = nullptr;

uint64_t &count(PgxpCounter c) { return pgxp_counter_array()[c]; }

// Moves bit 10 into the sign bit and shifts back arithmetically: 0x3FF gives 1023, 0x400 gives
// -1024.
int sext11(uint32_t v) { return int(int32_t(v << 21) >> 21); }

// The 11-bit field the GPU read from a halfword, and whether the halfword
// itself meant a different (wrapped) coordinate.
int32_t wrap_adjust(int decoded, uint32_t half) {
    const int16_t h = int16_t(half);
    const uint32_t top = (half >> 11) & 0x1F;
    const bool sign = (half >> 15) & 1;
    // The top five bits all equal the sign bit when the halfword did not wrap past the field, and
    // then no correction is made.
    const bool uniform = top == (sign ? 0x1Fu : 0u);
    // The result is the 16.16 amount that brings a precise position into the decoded range.
    // Halfword 0x0800 (2048) decodes to 0, so the result is -2048 pixels and a precise 2048.5
    // becomes 0.5.
    if (decoded == sext11(half & 0x7FF) && decoded != h && !uniform) return int32_t(uint32_t(decoded - h) << 16);
    return 0;
}

// Tells whether precise position p can belong to decoded pixel i. The difference is taken in 64
// bits so that distant values cannot overflow.
bool axis_consistent(int32_t p, int i, uint32_t half, bool loose) {
    const int64_t d = int64_t(p) - int64_t(i) * 65536;
    // A loose axis may lie just under one pixel below i or just under two pixels above it.
    if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
    // With the projection preserved, the window widens to just under four pixels below and five
    // above. The limits -1024 and 1023 are left out, and bits 11 and 12 of the halfword must agree
    // with the sign of i.
    if (opt.preserve_projection && i >= -1023 && i <= 1022 && (half & 0x1800) == (i < 0 ? 0x1800u : 0u))
        return d >= -0x3FFFF && d <= 0x4FFFF;
    // The arithmetic shift is a floor, also below zero: p = -1 belongs to pixel -1, not 0.
    return (p >> 16) == i;
}

// Distance in pixels. A strict 10.75 against 10 gives 0.75; a loose axis counts as exact anywhere
// from 10 to 11, so 11.5 gives 0.5.
double deviation(int32_t p, int i, bool loose) {
    const double d = (double(p) - double(i) * 65536.0) / 65536.0;
    if (!loose) return std::fabs(d);
    if (d < 0) return -d;
    if (d > 1) return d - 1;
    return 0;
}

// Steps 2-4 of vertex resolution; `counted` selects the counting form.
int resolve(uint32_t address, uint32_t word, int x, int y, int32_t *ox, int32_t *oy, uint16_t *oz, uint16_t *retained,
            bool counted) {
    // The source is 2 for a shadow entry found by address, 1 for the screen table and 0 for none.
    // The outputs ox, oy and oz are written only when it is not 0.
    int source = 0;
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0, flags = 0;
    *retained = 0;
    // Address 0xFFFFFFFF means the packet has no known source in memory, which leaves only the
    // screen table.
    if (pgxp_enabled() && address != 0xFFFFFFFFu) {
        const PgxpShadowEntry *e = pgxp_shadow_entry(address, false);
        if (e && pgxp_entry_live(*e) && (e->flags & (PGXP_X | PGXP_Y))) {
            // The entry counts only if it was made for this very word and holds both axes; a
            // different word means the position describes another value.
            if (e->value == word && (e->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
                x16 = e->x;
                y16 = e->y;
                flags = e->flags;
                z = (e->flags & PGXP_Z) ? e->z : 0;
                source = 2;
            } else if (counted) {
                count(PC_VALUE_MISMATCH)++;
            }
        }
    }
    // The table is asked by word alone and yields no depth, so z stays 0. It is tried only when
    // the shadow gave no position, not when a shadow position is rejected by the tests below.
    if (!source && opt.position_fallback) {
        const int found = counted ? gte_screen_table_lookup_counted(word, &x16, &y16) : gte_screen_table_lookup(word, &x16, &y16);
        if (found) {
            flags = 0;
            z = 0;
            source = 1;
        }
    }
    if (!source) return 0;
    // Coordinates wrap at 32 bits like the hardware's registers: added as
    // unsigned so that a far-off wrapped half cannot overflow.
    x16 = int32_t(uint32_t(x16) + uint32_t(wrap_adjust(x, word & 0xFFFF)));
    y16 = int32_t(uint32_t(y16) + uint32_t(wrap_adjust(y, word >> 16)));
    int t = pgxp_tolerance_test(x16, y16, x, y, word, flags);
    if (t == 1) {
        if (counted) count(PC_TRUNC_REJECT)++;
        return 0;
    }
    // A position that is consistent but too far off is dropped while its depth is kept, so the
    // caller can pair that depth with the integer position.
    if (t == 2) {
        if (counted) count(PC_TOLERANCE_REJECT)++;
        *retained = z;
        return 0;
    }
    if (counted) {
        count(source == 2 ? PC_DATAFLOW_HIT : PC_FALLBACK_HIT)++;
        if (z) count(PC_W_VALID)++;
    }
    *ox = x16;
    *oy = y16;
    *oz = z;
    return source;
}

}  // namespace

// ---- projection side ----

int pgxp_precise_projection(const int64_t sum[3], int shift, int ir1, int ir2, uint32_t sz3, uint32_t hp, int32_t ofx,
                            int32_t ofy, int32_t num, int32_t den, int32_t *out_x, int32_t *out_y) {
    // The formula below assumes sums with 12 fraction bits, hence shift 12. A sum[2] up to 4095 is
    // a depth below 1 and cannot be divided by.
    if (shift != 12 || den <= 0 || sum[2] <= 4095) return 0;
    bool clamped = false;
    if ((sum[0] >> 12) != ir1 || (sum[1] >> 12) != ir2 || sum[2] >= 0x10000000) {
        // A saturated IR (or a depth past 16 bits) is recomputed from the
        // sums only when they are what the registers were clamped from.
        const int64_t lim = int64_t(1) << 43;
        // The sums must fit 44 signed bits; beyond that they are not accepted as the source of the
        // clamped registers.
        auto in44 = [&](int64_t v) { return v >= -lim && v < lim; };
        auto sat = [](int64_t v) { return std::clamp<int64_t>(v, -0x8000, 0x7FFF); };
        if (!opt.preserve_projection || !in44(sum[0]) || !in44(sum[1]) || !in44(sum[2]) || ir1 != sat(sum[0] >> 12) ||
            ir2 != sat(sum[1] >> 12))
            return 0;
        clamped = true;
    }
    const int64_t depth = sum[2] >> 12;
    // The depth must match the SZ register, clamped to 0xFFFF when it is larger. An H of twice the
    // depth or more is where the GTE's divide overflows, so no precise position is given.
    if (sz3 != (sum[2] >= 0x10000000 ? 0xFFFFu : uint32_t(depth)) || int64_t(hp) >= 2 * depth) return 0;
    // The 12 fraction bits of the sums cancel and 65536 makes the result 16.16. With H 256, sum[0]
    // = 100 << 12, sum[2] = 1024 << 12, num = den and an offset of 160 pixels, x is 100 * 256 /
    // 1024 + 160 = 185 pixels.
    const double t = double(hp) * 65536.0 / double(sum[2]);
    // These bounds are 4096 pixels either way in 16.16. Clamping comes before the cast because
    // converting an out-of-range double to int32_t is undefined.
    const double lo = -268435456.0, hi = 268435455.0;
    *out_x = int32_t(std::floor(std::clamp(double(sum[0]) * t * double(num) / double(den) + double(ofx), lo, hi)));
    *out_y = int32_t(std::floor(std::clamp(double(sum[1]) * t + double(ofy), lo, hi)));
    // A 2 tells the caller that the position was recomputed past a saturated register, so the
    // screen word need not agree with it.
    return clamped ? 2 : 1;
}

int pgxp_projection_consistent(int32_t x, int32_t y, uint32_t screen_word) {
    auto axis = [](int32_t p, int c) {
        // At the limits -1024 and 1023, or without preserved projection, the floor must match
        // exactly; elsewhere the same window as in axis_consistent applies.
        if (!opt.preserve_projection || c < -1023 || c > 1022) return (p >> 16) == c;
        const int64_t d = int64_t(p) - int64_t(c) * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;
    };
    const bool ok = axis(x, int16_t(screen_word & 0xFFFF)) && axis(y, int16_t(screen_word >> 16));
    count(ok ? PC_PPP_PRODUCED : PC_PPP_WINDOW_FALLBACK)++;
    return ok ? 1 : 0;
}

// Picks the position to store for a vertex just projected: the refined one if it can be had,
// otherwise the GTE's own, clamped to 28 bits. It also feeds the screen table used as the
// fallback.
void pgxp_project_vertex(CpuContext *, const GteProjectedVertex *v) {
    if (!pgxp_active()) return;
    const int64_t lo = -0x10000000, hi = 0x0FFFFFFF;
    int32_t x = int32_t(std::clamp<int64_t>(v->x, lo, hi));
    int32_t y = int32_t(std::clamp<int64_t>(v->y, lo, hi));
    int r = 0;
    if (opt.preserve_projection) {
        int32_t px = 0, py = 0;
        r = pgxp_precise_projection(v->sum, v->shift, v->ir1, v->ir2, v->sz, v->hp, v->ofx, v->ofy, v->squash_num,
                                    v->squash_den, &px, &py);
        // Result 2 skips the consistency check, and so its counters too, because the screen word
        // came from clamped registers.
        if (r == 2 || (r == 1 && pgxp_projection_consistent(px, py, v->sxy))) {
            x = px;
            y = py;
        }
    }
    pgxp_rtp_store(x, y, uint16_t(v->sz), v->sxy);
    // The 16-bit depth passed to the store cannot express more than 0xFFFF, so the unclamped depth
    // goes along as a float.
    if (r == 2) pgxp_rtp_set_depth_float(float(v->sum[2] >> 12));
    // The homogeneous form (x*w, y*w, w, H/2) for redraws past the GPU's
    // limits: w is the unclamped depth, the products come from MAC1/MAC2,
    // which the IR saturation did not touch.
    if (pgxp_floats_enabled() && v->shift == 12 && !v->lm && v->squash_den > 0) {
        const double w = double(v->sum[2] >> 12), h = double(v->hp);
        const double mac1 = double(v->sum[0] >> 12), mac2 = double(v->sum[1] >> 12);
        // Dividing f0 by w gives the screen x again. With w 1024, mac1 100, H 256, no squash and
        // an offset of 160, f0 is 163840 + 25600 = 189440, and 189440 / 1024 = 185.
        const double f0 = double(v->ofx) / 65536.0 * w + mac1 * h * double(v->squash_num) / double(v->squash_den);
        const double f1 = double(v->ofy) / 65536.0 * w + mac2 * h;
        pgxp_rtp_set_view_floats(float(f0), float(f1), float(w), float(h * 0.5));
    }
    // The table receives the coordinates as projected, not the refined or clamped ones.
    gte_screen_table_update(int32_t(v->x), int32_t(v->y), v->sxy);
}

// ---- draw side ----

int pgxp_tolerance_test(int32_t x16, int32_t y16, int x, int y, uint32_t word, uint16_t flags) {
    const bool lx = flags & PGXP_X_LOOSE, ly = flags & PGXP_Y_LOOSE;
    // A vertex with a float depth was recomputed past the clamping, so its position may rightly
    // differ from the word. Only the tolerance can reject it then.
    if (!(opt.preserve_projection && (flags & PGXP_DEPTH_FLOAT))) {
        if (!axis_consistent(x16, x, word & 0xFFFF, lx) || !axis_consistent(y16, y, word >> 16, ly)) return 1;
    }
    if (opt.tolerance < 0) return 0;
    if (deviation(x16, x, lx) > opt.tolerance || deviation(y16, y, ly) > opt.tolerance) return 2;
    return 0;
}

// Leaves usable outputs in every case: on a miss they are the integer position in 16.16 and the
// retained depth, or 0. Shifting as unsigned keeps negative coordinates well defined.
int pgxp_vertex_precise(uint32_t address, uint32_t word, int x, int y, int32_t *x16, int32_t *y16, uint16_t *z) {
    count(PC_LOOKUPS)++;
    uint16_t retained = 0;
    int source = resolve(address, word, x, y, x16, y16, z, &retained, true);
    if (source) return source;
    count(PC_NATIVE)++;
    if (retained) count(PC_DEPTH_ONLY)++;
    *x16 = int32_t(uint32_t(x) << 16);
    *y16 = int32_t(uint32_t(y) << 16);
    *z = retained;
    return 0;
}

// Gives the same answer as pgxp_vertex_precise without touching this module's counters, so asking
// does not distort the statistics.
int pgxp_vertex_source(uint32_t address, uint32_t word, int x, int y) {
    int32_t a, b;
    uint16_t z, r;
    return resolve(address, word, x, y, &a, &b, &z, &r, false);
}

void pgxp_set_render_probe(int (*active)()) { render_probe = active; }

void pgxp_correct_triangle(int i0, int i1, int i2, const int *xs, const int *ys) {
    if (rb_backend_kind() == RB_KIND_OPENGL) {
        const uint32_t words[3] = {gpu_state.packet[i0], gpu_state.packet[i1], gpu_state.packet[i2]};
        ws_projection_note_triangle(words);
    }
    // Clears the weights of the previous triangle. pgxp_triangle_w therefore has to run after this
    // function, or its weights are lost.
    rb_set_vertex_w(0, 0, 0, 0);
    // The renderer's own precision features (its depth buffer) want each
    // triangle's depths even where no position is corrected.
    const bool render = render_probe && render_probe();
    // Cleared before any early return, so that a triangle without full depths does not inherit
    // those of the one before.
    if (render) rb_set_precise_depth(0, 0, 0, 0);
    const bool correction = ws_projection_correction() != 0;
    if (!opt.geometry && !correction) {
        rb_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool rescue = correction && ws_settings.mode == 2 && !ws_bypassed() && ws_side_margin() > 0;
    const int idx[3] = {i0, i1, i2};
    const uint32_t source = gpu_packet_source();
    int32_t X[3], Y[3];
    float depth[3];
    int sourced = 0;
    bool rescued = false;
    PgxpTriRecord *rec = opt.geometry ? pgxp_next_triangle_record() : nullptr;
    if (rec) {
        rec->frame = pgxp_stamp_frame();
        rec->address = source;
        rec->opcode = uint8_t(gpu_state.packet[0] >> 24);
    }
    for (int k = 0; k < 3; k++) {
        const uint32_t w = gpu_state.packet[idx[k]];
        int x, y;
        gpu_decode_vertex_xy(w, x, y);
        // The no-address value must be carried through: adding 4 to 0xFFFFFFFF would wrap to
        // address 3 and look valid.
        const uint32_t a = source == 0xFFFFFFFFu ? 0xFFFFFFFFu : source + 4u * uint32_t(idx[k]);
        int32_t x16 = int32_t(uint32_t(x) << 16), y16 = int32_t(uint32_t(y) << 16);
        uint16_t z = 0;
        int from = 0;
        if (opt.geometry) from = pgxp_vertex_precise(a, w, x, y, &x16, &y16, &z);
        if (from) sourced++;
        depth[k] = float(z);
        // 0xFFFF is the ceiling of a 16-bit depth, so the true value may be larger; the float
        // depth replaces it where there is one.
        if (z == 0xFFFF && a != 0xFFFFFFFFu) {
            const float f = pgxp_depth_float(a, w);
            if (f > 0) depth[k] = f;
        }
        // A vertex the game saturated at the GPU's x limit while the shadow
        // knows it lies out in the widened margin.
        if (rescue && (x == -1024 || x == 1023) && a != 0xFFFFFFFFu) {
            int32_t px, py;
            uint16_t pz = 0;
            // The shadow must hold a depth, agree with the decoded y and lie beyond the limit on
            // the same side. For x = 1023 a precise 1100.25 qualifies, and only x is replaced.
            if (pgxp_lookup(a, w, &px, &py, &pz) && pz != 0 && (py >> 16) == y && px >= -0x0FFFFFFF &&
                px <= 0x0FFFFFFE && (x == -1024 ? (px >> 16) <= -1025 : (px >> 16) >= 1024)) {
                x16 = px;
                ws_projection_note_vertex();
                rescued = true;
            }
        }
        // The drawing offset carried over, wrapping at 32 bits.
        X[k] = int32_t(((uint32_t(xs[k]) - uint32_t(x)) << 16) + uint32_t(x16));
        // For example, a drawn y of 170 with a decoded y of 10 means an offset of 160, so a
        // precise 10.5 is sent as 170.5.
        Y[k] = int32_t(((uint32_t(ys[k]) - uint32_t(y)) << 16) + uint32_t(y16));
        if (rec) rec->v[k] = PgxpTriVertex{uint8_t(from), uint8_t(idx[k]), int16_t(x), int16_t(y), w, X[k], Y[k], z};
    }
    if (opt.geometry) count(sourced == 3 ? PC_TRI_PRECISE : sourced ? PC_TRI_MIXED : PC_TRI_NATIVE)++;
    // Depths go out only if all three are known; one missing depth withholds them for the whole
    // triangle.
    const bool depths = render && depth[0] > 0 && depth[1] > 0 && depth[2] > 0;
    // One precise vertex is enough to send the triangle this way; the others then go as whole
    // pixels in 16.16.
    if (sourced || rescued || depths) rb_set_precise_xy(1, X[0], Y[0], X[1], Y[1], X[2], Y[2]);
    else rb_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    if (depths) rb_set_precise_depth(1, depth[0], depth[1], depth[2]);
}

void pgxp_triangle_w(int i0, int i1, int i2) {
    rb_set_vertex_w(0, 0, 0, 0);
    tex.attempts++;
    if (!opt.perspective) {
        tex.no_correction++;
        return;
    }
    const uint32_t source = gpu_packet_source();
    if (source == 0xFFFFFFFFu) {
        tex.no_source++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    double r[3];
    for (int k = 0; k < 3; k++) {
        const uint32_t a = source + 4u * uint32_t(idx[k]), w = gpu_state.packet[idx[k]];
        int32_t x, y;
        uint16_t z = 0;
        // A single vertex without a depth gives up the whole triangle, whose weights stay cleared
        // from the call at the top.
        if (!pgxp_lookup(a, w, &x, &y, &z) || z == 0) {
            tex.no_depth++;
            return;
        }
        double wk = z;
        if (z == 0xFFFF) {
            float f = pgxp_depth_float(a, w);
            if (f > 0) wk = f;
        }
        r[k] = 1.0 / wk;
    }
    // Scales by the largest reciprocal so the nearest vertex weighs 1: depths 100, 200 and 400
    // give 1, 0.5 and 0.25.
    double m = std::max({r[0], r[1], r[2]});
    if (m <= 0) {
        tex.no_depth++;
        return;
    }
    tex.armed++;
    rb_set_vertex_w(1, float(r[0] / m), float(r[1] / m), float(r[2] / m));
}

// ---- options ----

PgxpOptionResult pgxp_resolve_options(const PgxpOptionInput &in, const int env[4]) {
    // An env value of 0 or 1 overrides the setting and -1 leaves it in charge. mod_only mutes the
    // settings but not the environment.
    PgxpOptionResult r{};
    r.geometry = env[0] >= 0 ? env[0] : (in.geometry && !in.mod_only);
    r.perspective = env[1] >= 0 ? env[1] : (in.perspective && !in.mod_only);
    r.cpu_mode = env[2] >= 0 ? env[2] : (in.cpu_mode && !in.mod_only);
    // Culling has no setting here: it needs the environment switch and geometry correction, and
    // netplay forces it off.
    r.culling = (in.netplay || !r.geometry) ? 0 : (env[3] == 1 ? 1 : 0);
    return r;
}

namespace {
// Keeps an unset variable (-1) apart from one that is switched off (0), which pgxp_resolve_options
// relies on.
int tri_state(const char *name) {
    const char *v = env_raw(name);
    if (!v) return -1;
    return env_switch_value_on(v, EnvSwitch::OptIn) ? 1 : 0;
}
}  // namespace

void pgxp_mod_request_clear() {}

PgxpOptionResult pgxp_load_options(const PgxpOptionInput &in, int env_out[3]) {
    const int env[4] = {tri_state("PSX_GEOMETRY_CORRECTION"), tri_state("PSX_PERSPECTIVE_TEXTURING"),
                        tri_state("PSX_PGXP_CPU_MODE"), tri_state("PSX_PGXP_CULLING")};
    PgxpOptionResult r = pgxp_resolve_options(in, env);
    opt.tolerance = in.has_tolerance ? in.tolerance : kDefaultTolerance;
    opt.position_fallback = in.has_position_fallback ? (in.position_fallback ? 1 : 0) : 1;
    opt.preserve_projection = in.preserve_projection ? 1 : 0;
    opt.culling = r.culling;
    gte_set_geometry_correction(r.geometry);
    gpu_set_texture_correction(r.perspective);
    opt.perspective = r.perspective;
    opt.cpu_mode = r.cpu_mode;
    // Only the first three switches are reported; the culling one is not.
    if (env_out)
        for (int i = 0; i < 3; i++) env_out[i] = env[i];
    return r;
}

// The option has to be set first, because pgxp_refresh_gte_hooks reads it back through
// gte_pgxp_enabled to decide whether NCLIP is hooked.
void gte_set_geometry_correction(int on) {
    opt.geometry = on ? 1 : 0;
    gte_screen_table_switch(opt.geometry);
    extern void pgxp_nclip_invalidate();
    // The remembered NCLIP sign was computed under the previous setting and must not answer for
    // later results.
    pgxp_nclip_invalidate();
    gpu_refresh_precision_shadow();
    pgxp_refresh_gte_hooks();
}

int gte_pgxp_enabled() { return opt.geometry; }
void pgxp_set_cpu_mode(int on) { opt.cpu_mode = on ? 1 : 0; }
// gte_nclip_adjust reads this at each NCLIP whose precise sign disagrees, so a change applies from
// the next one.
void pgxp_set_culling(int on) { opt.culling = on ? 1 : 0; }
void pgxp_set_position_fallback(int on) { opt.position_fallback = on ? 1 : 0; }
void pgxp_set_preserve_projection(int on) { opt.preserve_projection = on ? 1 : 0; }
void pgxp_set_tolerance(float t) { opt.tolerance = t; }
int pgxp_cpu_mode() { return opt.cpu_mode; }
int pgxp_culling() { return opt.culling; }
int pgxp_position_fallback() { return opt.position_fallback; }
int pgxp_preserve_projection() { return opt.preserve_projection; }
float pgxp_tolerance() { return opt.tolerance; }

// A negative field means leave that option alone, so a command can change one option without
// knowing the rest. The tolerance has its own flag since negative is a meaningful value there.
void pgxp_command_apply(const PgxpCommandArgs &a) {
    if (a.geometry >= 0) gte_set_geometry_correction(a.geometry != 0);
    if (a.texture >= 0) {
        opt.perspective = a.texture != 0;
        gpu_set_texture_correction(opt.perspective);
    } else if (a.geometry >= 0) {
        // When only geometry changes, texture correction is set again to the value it already has.
        gpu_set_texture_correction(gpu_texture_correction_enabled());
    }
    if (a.cpu_mode >= 0) pgxp_set_cpu_mode(a.cpu_mode != 0);
    if (a.position_fallback >= 0) pgxp_set_position_fallback(a.position_fallback != 0);
    if (a.preserve_projection >= 0) pgxp_set_preserve_projection(a.preserve_projection != 0);
    if (a.culling >= 0) pgxp_set_culling(a.culling != 0);
    if (a.has_tolerance) pgxp_set_tolerance(a.tolerance);
}

PgxpCommandState pgxp_command_state() {
    PgxpCommandState s{};
    s.enabled = pgxp_enabled();
    s.cpu_mode = opt.cpu_mode;
    s.position_fallback = opt.position_fallback;
    s.preserve_projection = opt.preserve_projection;
    s.culling = opt.culling;
    s.active = pgxp_active();
    s.suppress = uint32_t(pgxp_suspend_depth());
    s.tolerance = opt.tolerance;
    return s;
}

// The order of the five values is fixed: attempts, armed, no correction, no source, no depth.
void pgxp_texcorr_counters(uint64_t out[5]) {
    out[0] = tex.attempts;
    out[1] = tex.armed;
    out[2] = tex.no_correction;
    out[3] = tex.no_source;
    out[4] = tex.no_depth;
}

// Overwrites the options without going through the setters, so no hook is updated here;
// pgxp_reset_all refreshes the hooks right after.
void pgxp_options_reset_all() {
    opt = Options{};
    tex = TexCounters{};
}
