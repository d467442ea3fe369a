// The widescreen layer's state as one record, for the debug server's GPU
// state report.
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

// Gathers settings, frame stamps and counters from the widescreen modules and the GPU state into
// the caller's record, in a single pass. Most values are copied as they stand; the few derived
// ones combine the squash ratio with the bypass state, or judge whether a backdrop veto is still
// current. A null record is ignored.
void ws_gate_stamps(uint32_t *prev_vertices, uint32_t *busy2, uint32_t *prev_offscreen, uint32_t *offscreen);
uint32_t ws_sprite_tag_frame();

void ws_get_state(WsState *out) {
    if (!out) return;
    WsState &r = *out;
    // Clears the whole record first, so that a field not assigned below does not keep a value from
    // an earlier report.
    r = WsState{};
    const WsSettings &s = ws_settings;
    // Tells only whether the squash ratio differs from 1:1; the mode does not enter into it.
    r.configured = s.squash_num != s.squash_den ? 1 : 0;
    const int bypassed = ws_bypassed();
    r.active = r.configured && !bypassed ? 1 : 0;
    r.game_mode = ws_in_gameplay();
    r.present_native_43 = bypassed;
    r.x_margin = ws_extra_width();
    r.activation_margin = ws_activation_width();
    r.squash_num = s.squash_num;
    r.squash_den = s.squash_den;
    r.mode = s.mode;
    r.nw_extra = ws_margin_px2();
    r.view_anchor = 0;
    ws_view_get(&r.view);
    r.frame = ws_frame();
    r.last_tag_frame = ws_sprite_tag_frame();
    r.last_shaded_frame = gpu_state.last_shaded_poly_frame;
    ws_gate_stamps(&r.prev_vertices, &r.last_busy2_frame, &r.prev_offscreen, &r.last_offscreen_frame);
    WsHudCounters hud{};
    ws_hud_counters(&hud);
    r.generations = hud.generation;
    r.hud_configured = s.auto_ui;
    r.hud_in_place = s.auto_ui_in_place;
    r.hud_dense = hud.dense;
    r.hud_ot_rank = hud.ot_rank;
    r.hud_candidates = hud.candidates;
    r.hud_transforms = hud.transforms;
    ws_aspect_cone_counters(&r.cone, r.queue_highwater);
    ws_angle_counters(&r.angle_calls, &r.angle_identity, &r.angle_max_vanilla, &r.angle_max_widened);
    const WsBackdropEval &e = ws_backdrop_eval();
    const uint32_t f = ws_frame();
    // A veto is reported only if it fell in the latest short frame and is less than seven frames
    // old: one from frame 100 shows through frame 106.
    r.backdrop_veto = e.veto && e.veto_frame == e.last_short_frame && f - e.veto_frame < 7 ? 1 : 0;
    r.backdrop_frame = e.frame;
    r.backdrop_rects = e.rects;
    r.backdrop_last_short = e.last_short_frame;
    r.backdrop_full = e.full;
    r.backdrop_short = e.short_;
    // Without rectangles there is no extent to report, so both bounds read 0.
    r.backdrop_min_x = e.rects ? e.min_x : 0;
    r.backdrop_max_x = e.rects ? e.max_x : 0;
    r.backdrop_reveal = e.margin;
    r.backdrop_coverage = e.coverage;
    r.backdrop_left = e.left_pct;
    r.backdrop_right = e.right_pct;
    r.backdrop_evaluations = e.evaluations;
    r.backdrop_short_frames = e.short_frames;
}
