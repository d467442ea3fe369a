// Precise NCLIP: the signed area of the last three projected vertices taken
// again from their sub-pixel positions. With precise culling on, a precise
// area whose sign disagrees with the integer MAC0 replaces it (so a thin
// triangle whose integer area rounds to 0 is kept); the side channel keeps
// the precise sign of the last result for callers that ask. Also the
// wiring of the shadow into the GTE's and the GPU's seams.
#include <cstdlib>

#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/engine/gte_events.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"
#include "gte/precision/view_table.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"

namespace {

struct SideChannel {
    int32_t last = 0;
    bool valid = false;
    int8_t sign = 0;
    bool exact = true;
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
} side;

// An open-addressed table of 256 sites; key 0 marks a free slot.
struct SiteTable {
    GteNclipSite slot[256];
    uint32_t overflow;
};
SiteTable functions, hooks;

GteNclipSite *site_record(SiteTable &t, uint32_t key) {
    if (key == 0) key = 1;
    uint32_t i = (key * 0x9E3779B1u) >> 24;
    for (int n = 0; n < 256; n++, i = (i + 1) & 255) {
        GteNclipSite &r = t.slot[i];
        if (r.key == key) return &r;
        if (r.key == 0) {
            r = GteNclipSite{key, 0, 0, 0, 0};
            return &r;
        }
    }
    t.overflow++;
    return nullptr;
}

int site_list(const SiteTable &t, GteNclipSite *out, int capacity) {
    int n = 0;
    for (const GteNclipSite &r : t.slot)
        if (r.key != 0 && n < capacity) {
            if (out) out[n] = r;
            n++;
        }
    return n;
}

bool at_limit(uint32_t sxy) {
    const int x = int16_t(sxy & 0xFFFF), y = int16_t(sxy >> 16);
    return x == -1024 || x == 1023 || y == -1024 || y == 1023;
}

int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int64_t area_of(const int32_t x[3], const int32_t y[3]) {
    return (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(x[2]) - x[0]) * (int64_t(y[1]) - y[0]);
}

}  // namespace

void pgxp_nclip_invalidate() { side.valid = false; }

int pgxp_precise_nclip(const uint32_t sxy[3], int64_t *area) {
    if (!pgxp_active()) return 0;
    int32_t x[3], y[3];
    for (int k = 0; k < 3; k++) {
        const PgxpShadowEntry *e = pgxp_gte_data_shadow(12 + k);
        if (!pgxp_entry_live(*e) || (e->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || e->value != sxy[k])
            return 0;
        const int ix = int16_t(sxy[k] & 0xFFFF), iy = int16_t(sxy[k] >> 16);
        if (pgxp_tolerance_test(e->x, e->y, ix, iy, sxy[k], e->flags) != 0) return 0;
        x[k] = e->x;
        y[k] = e->y;
    }
    *area = area_of(x, y);
    pgxp_counter_array()[PC_NCLIP_PRECISE]++;
    return 1;
}

int32_t gte_nclip_adjust(CpuContext *, const uint32_t sxy[3], int32_t v) {
    const bool window = gte_shadow_window_open();
    int64_t a = 0;
    const bool precise = gte_pgxp_enabled() && !window && pgxp_precise_nclip(sxy, &a);
    bool corrected = false;
    if (precise && a != 0 && sign_of(a) != sign_of(v)) {
        if (pgxp_culling()) {
            // Whole units of the 16.16 x 16.16 area, rounded, never 0 and
            // within MAC0's range.
            uint64_t mag = (uint64_t(a < 0 ? -a : a) + (1ull << 31)) >> 32;
            if (mag < 1) mag = 1;
            if (mag > 0x7FFFFFFF) mag = 0x7FFFFFFF;
            v = a < 0 ? -int32_t(mag) : int32_t(mag);
            pgxp_counter_array()[PC_NCLIP_CORRECTED]++;
            corrected = true;
        }
        pgxp_counter_array()[PC_NCLIP_DISAGREE]++;
    }
    // While the projective draws are on, each NCLIP the game renders by:
    // whether the precise area was found (precise / miss), whether it
    // replaced the integer result (corrected), and the sign handed back.
    if (!window && (ws_projection_correction() || gpu_vr_projective())) {
        gte_count_event("vr.nclip.render.total");
        gte_count_event(precise ? "vr.nclip.render.precise" : "vr.nclip.render.miss");
        if (corrected) gte_count_event("vr.nclip.render.corrected");
        gte_count_event(v > 0 ? "vr.nclip.render.positive"
                              : v < 0 ? "vr.nclip.render.negative" : "vr.nclip.render.zero");
    }
    side.last = v;
    side.valid = false;
    if (ws_precise_nclip_active() && !window) {
        int32_t x[3], y[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; k++) ok = pgxp_gte_sxy_get(k, sxy[k], 1, &x[k], &y[k]) != 0;
        if (ok) {
            side.hits++;
            const int64_t f = area_of(x, y);
            side.sign = int8_t(sign_of(f));
            side.valid = true;
            const bool disagree = (f > 0 && v <= 0) || (f < 0 && v >= 0);
            if (disagree) side.disagreements++;
            if (GteNclipSite *r = site_record(functions, pgxp_stamp_pc())) {
                r->total++;
                r->second += disagree ? 1 : 0;
                r->third += at_limit(sxy[0]) || at_limit(sxy[1]) || at_limit(sxy[2]) ? 1 : 0;
                r->frame = pgxp_stamp_frame();
            }
        } else {
            side.fallbacks++;
        }
    }
    return v;
}

int gte_nclip_sign_service(int32_t value, uint32_t site) {
    const bool precise = side.exact && side.valid && value == side.last;
    const int answer = precise ? side.sign : sign_of(value);
    if (!gte_shadow_window_open()) {
        if (GteNclipSite *r = site_record(hooks, site)) {
            r->total++;
            if (!precise) r->third++;
            else if (answer != sign_of(value)) r->second++;
            r->frame = pgxp_stamp_frame();
        }
    }
    return answer;
}

int gte_nclip_function_sites(GteNclipSite *out, int capacity) { return site_list(functions, out, capacity); }
int gte_nclip_hook_sites(GteNclipSite *out, int capacity) { return site_list(hooks, out, capacity); }

void gte_nclip_site_overflows(uint32_t *f, uint32_t *h) {
    if (f) *f = functions.overflow;
    if (h) *h = hooks.overflow;
}

void gte_nclip_stats_reset() {
    functions = SiteTable{};
    hooks = SiteTable{};
}

void gte_nclip_counters_reset() { side.hits = side.fallbacks = side.disagreements = 0; }

void gte_set_nclip_exact(int on) { side.exact = on != 0; }
int gte_nclip_exact() { return side.exact ? 1 : 0; }

void gte_nclip_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements) {
    if (hits) *hits = side.hits;
    if (fallbacks) *fallbacks = side.fallbacks;
    if (disagreements) *disagreements = side.disagreements;
}

void pgxp_nclip_reset_all() {
    side = SideChannel{};
    gte_nclip_stats_reset();
}

// ---- wiring ----

namespace {

void on_sxy_written(CpuContext *ctx, uint32_t reg) { pgxp_gte_sxy_written(reg, ctx->gte.data[reg]); }
void on_sxy_stored(uint32_t address, uint32_t reg) { pgxp_copy_sxy_to_memory(address, reg); }
void on_state_loaded(CpuContext *) {
    pgxp_reset();
    gte_screen_table_advance();
    side.valid = false;
}
int precision_users() {
    return gte_pgxp_enabled() || ws_settings.precise_nclip || ws_projection_correction() ? 1 : 0;
}
void correct_triangle(int i0, int i1, int i2, const int *xs, const int *ys) {
    const uint32_t words[3] = {gpu_state.packet[i0], gpu_state.packet[i1], gpu_state.packet[i2]};
    gte_fg_triangle(words, xs, ys);
    pgxp_correct_triangle(i0, i1, i2, xs, ys);
}

// Each projected vertex: the precision shadow, and the view-space table
// while frame generation keeps one. The caller is the physical return
// address, so a call site keeps one key in its cached and uncached forms.
void project_vertex(CpuContext *ctx, const GteProjectedVertex *v) {
    pgxp_project_vertex(ctx, v);
    if (gte_view_vertex_table_allocated()) gte_view_vertex_record(ctx, v->sxy, ctx->gpr[31] & 0x1FFFFFFFu, v->vx, v->vy, v->vz);
}

}  // namespace

void pgxp_refresh_gte_hooks() {
    gte_hooks.vertex_projected = pgxp_active() || gte_view_vertex_table_allocated() ? project_vertex : nullptr;
    pgxp_cpu_refresh_hooks();
    if (gte_pgxp_enabled() || ws_settings.precise_nclip) {
        gte_hooks.nclip = gte_nclip_adjust;
    } else {
        // NCLIP no longer reaches the side channel: it must not answer for
        // a result it did not see.
        gte_hooks.nclip = nullptr;
        side.valid = false;
    }
}

void pgxp_install() {
    gte_hooks.sxy_written = on_sxy_written;
    gte_hooks.sxy_stored = on_sxy_stored;
    gte_hooks.state_loaded = on_state_loaded;
    pgxp_refresh_gte_hooks();
    gpu_hooks.pgxp_enable = pgxp_enable;
    gpu_hooks.precision_users = precision_users;
    gpu_hooks.pgxp_correct_triangle = correct_triangle;
    gpu_hooks.pgxp_triangle_w = pgxp_triangle_w;
    gpu_hooks.quad_precise_corners = ws_quad_precise_corners;
    gpu_hooks.note_quad_precision = pgxp_note_quad_precision;
}

void pgxp_reset_all() {
    pgxp_store_reset_all();
    pgxp_rings_reset_all();
    pgxp_nclip_reset_all();
    gte_screen_table_reset_all();
    extern void pgxp_options_reset_all();
    pgxp_options_reset_all();
    pgxp_refresh_gte_hooks();
}
