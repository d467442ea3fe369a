// Widescreen settings, the geometry derived from them and the display, the
// push of that geometry to the renderer, and the gate that decides per
// packet whether widescreen applies at this moment.
#include <cstdlib>
#include <cstring>

#include "core/machine/bus.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "base/env_switch.h"

// The settings shared by the whole widescreen layer. Mode 0 is off, mode 1 squeezes X by
// squash_num/squash_den, and mode 2 draws onto a wider surface. Margins and extra widths are not
// stored but computed from these values and the current display at each call, so a change takes
// effect at the next query; the renderer learns of it through ws_view_update.
WsSettings ws_settings;

namespace {

// A stamp far in the past. Ages are unsigned differences, so at frame 0 this gives 0 - (-1000) =
// 1000, well beyond the longest window tested here, 45 frames. A stamp of 0 would look fresh
// during the first frames.
constexpr uint32_t kNever = uint32_t(-1000);

// The evidence behind ws_bypassed. Most fields are frame stamps or counts belonging to one frame;
// a count is valid only together with its own frame field, and the "2" stamps record that a
// threshold was met on two consecutive frames.
struct Gate {
    uint32_t gameplay_addr = 0;
    uint32_t gameplay_values[16] = {};
    int gameplay_count = 0;
    // The split-screen local viewport's own gate: a guest word that must
    // hold one of these values while both halves are drawn as views.
    uint32_t view_addr = 0;
    uint32_t view_values[16] = {};
    int view_count = 0;
    // offscreen_seen is the last frame with four far-reaching polygons; offscreen_frame moves only
    // when the frame before it had them too.
    uint32_t offscreen_frame = kNever, offscreen_seen = kNever;
    uint32_t off_count = 0, off_prev_count = 0, off_count_frame = uint32_t(-1);
    uint32_t gte_busy_frame = kNever, gte_busy2_frame = kNever;
    uint32_t gte_heavy_frame = kNever, gte_heavy2_frame = kNever;
    uint32_t gte_game_frame = kNever;
    uint32_t count = 0, count_frame = uint32_t(-1), prev_count = 0;
    // The verdict of scene_heuristic, kept between calls so that a short gap in the evidence does
    // not switch the picture back.
    int scene_3d = 0;
    uint32_t scene_3d_since = 0, last_eval = 0;
    int evaluated = 0;
    // The frame for which display_bypass was worked out. Setting it to -1 forces a new look at the
    // display.
    uint32_t display_frame = uint32_t(-1);
    int display_bypass = 0;
    int force_env = -1;  // -1 not read
    int (*veto)() = nullptr;
    bool (*movie)(uint32_t) = nullptr;
} gate;

// Equal squash terms mean no squeeze, and an extra_override of -1 means that the extra width is
// derived instead of fixed.
void settings_defaults() {
    ws_settings = WsSettings{};
    ws_settings.aspect_w = 4;
    ws_settings.aspect_h = 3;
    ws_settings.squash_num = ws_settings.squash_den = 1;
    ws_settings.extra_override = -1;
    ws_settings.clip_edge_width = 320;
}

// Runs the defaults during static initialisation. ws_settings is defined earlier in this file, so
// it already exists by then.
struct SettingsInit {
    SettingsInit() { settings_defaults(); }
} settings_init;

int display_width() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.width;
}

int clamp256(int v) { return v < 0 ? 0 : v > 256 ? 256 : v; }

// Euclid's algorithm. ws_configure passes positive numbers, so the result is at least 1 and can be
// divided by.
int32_t gcd32(int32_t a, int32_t b) {
    while (b) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// Reads 0 until a frame counter is hooked. Callers subtract frames as unsigned numbers, so ages
// stay right when the counter wraps.
uint32_t ws_frame() { return gpu_hooks.frame_counter ? uint32_t(*gpu_hooks.frame_counter) : 0; }

// A width or height that is not positive is replaced by 4 or 3 on its own, which also keeps the
// later divisions by the aspect away from zero. The view is pushed last because it is computed
// from the settings stored here.
void ws_configure(int aw, int ah, uint32_t anchor, int hud, int mode) {
    WsSettings &s = ws_settings;
    s.mode = mode;
    s.aspect_w = aw > 0 ? aw : 4;
    s.aspect_h = ah > 0 ? ah : 3;
    if (mode == 1) {
        // The squeeze is 4:3 divided by the wanted aspect. For 16:9, n = 36 and d = 48, their
        // common divisor is 12, and the ratio becomes 3/4.
        int32_t n = 4 * s.aspect_h, d = 3 * s.aspect_w;
        int32_t g = gcd32(d, n);
        s.squash_num = n / g;
        s.squash_den = d / g;
        // The projection squeezes X by the same ratio.
        gte_set_aspect(s.aspect_w, s.aspect_h);
    } else {
        s.squash_num = s.squash_den = 1;
        gte_set_aspect(0, 0);
    }
    s.sprite_anchor_addr = anchor;
    s.hud_sprt_squash = hud ? 1 : 0;
    ws_view_update();
}

// Zero is a real override that adds no width; a negative number returns to the derived width.
void ws_set_extra_override(int pixels) { ws_settings.extra_override = pixels < 0 ? -1 : pixels; }
void ws_set_guard_pixels(int pixels) { ws_settings.guard_pixels = clamp256(pixels); }
void ws_set_activation_guard(int pixels) { ws_settings.activation_guard_pixels = clamp256(pixels); }
void ws_set_disable_extra(int on) { ws_settings.disable_extra = on ? 1 : 0; }
int ws_extra_disabled() { return ws_settings.disable_extra; }
void ws_set_full_2d(int on) { ws_settings.full_2d = on ? 1 : 0; }
void ws_set_gte_game_mode(int on) { ws_settings.gte_game_mode = on ? 1 : 0; }

// The count is cleared first, so a null or empty list switches this gate off and ws_in_gameplay
// falls through to its other tests. Values past the sixteenth are dropped.
void ws_set_gameplay_gate(uint32_t address, const uint32_t *values, int count) {
    gate.gameplay_addr = address;
    gate.gameplay_count = 0;
    if (!values || count <= 0) return;
    if (count > 16) count = 16;
    for (int i = 0; i < count; i++) gate.gameplay_values[i] = values[i];
    gate.gameplay_count = count;
}

// Cross-multiplied to stay in integers: 16:9 gives 48 > 36 and is wider, while 4:3 gives 12 > 12
// and is not.
int ws_is_wider() { return 3 * ws_settings.aspect_w > 4 * ws_settings.aspect_h ? 1 : 0; }

void ws_set_enabled(int on, int anchoring) {
    ws_settings.local_view = on ? 1 : 0;
    ws_settings.local_view_anchor_right = anchoring == 1 ? 1 : 0;
    ws_view_update();
}

void ws_set_vsplit_native(int on) { ws_settings.vsplit_native = on ? 1 : 0; }

void ws_set_local_view_gate(uint32_t address, const uint32_t *values, int count) {
    gate.view_addr = address;
    gate.view_count = 0;
    if (!values || count <= 0) return;
    if (count > 16) count = 16;
    for (int i = 0; i < count; i++) gate.view_values[i] = values[i];
    gate.view_count = count;
}

// Both halves must have an age of 8 or less. The ages start at 255, so a half left unreported
// counts as stale. With no view gate set that is enough; otherwise the guest word must match a
// listed value, and an unreadable address refuses.
int ws_game_state_allows() {
    int left = 255, right = 255;
    gpu_get_split_ages(&left, &right);
    if (left > 8 || right > 8) return 0;
    if (gate.view_addr == 0 || gate.view_count == 0) return 1;
    uint32_t v = 0;
    if (!mem_peek32(gate.view_addr, &v)) return 0;
    for (int i = 0; i < gate.view_count; i++)
        if (gate.view_values[i] == v) return 1;
    return 0;
}

int ws_game_state_gate() { return ws_game_state_allows(); }

// Lays out one half of a side-by-side split as a wide view of its own. Returns 0, leaving out
// untouched, when the mode, display or game state does not fit; an odd width is refused because it
// has no equal halves. A null out just asks whether the layout applies.
int ws_local_view_layout(WsLocalLayout *out) {
    const WsSettings &s = ws_settings;
    if (!s.local_view || s.mode != 2 || !ws_is_wider()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || d.width <= 1 || d.height == 0 || (d.width & 1)) return 0;
    if (!ws_game_state_allows()) return 0;
    const int64_t W = d.width, h = W / 2;
    // The full wide width, rounded to nearest, and then the margin on either side of the half.
    // With W = 320 at 16:9, h = 160, t = 15378 / 36 = 427 and m = (427 - 160) / 2 = 133, so the
    // half is drawn 426 pixels wide.
    const int64_t t = (3 * int64_t(s.aspect_w) * W + 2 * int64_t(s.aspect_h)) / (4 * int64_t(s.aspect_h));
    const int64_t m = ((t > h ? t : h) - h) / 2;
    if (m <= 0) return 0;
    if (out) {
        out->display_x = d.x;
        out->display_y = d.y;
        out->display_w = d.width;
        out->display_h = d.height;
        out->half = int(h);
        out->margin = int(m);
        out->shown_x = d.x + (s.local_view_anchor_right ? int(h) : 0);
    }
    return 1;
}

int ws_base_width() {
    WsLocalLayout l;
    if (ws_local_view_layout(&l)) return l.half;
    int w = display_width();
    return w > 0 ? w : 320;
}

// A width below 64 is treated as 320, so callers that divide by this get at least 32. A 320-pixel
// display gives 160, and its split-screen half gives 80.
int ws_half_width() {
    int v = display_width();
    if (ws_local_view_layout(nullptr)) v /= 2;
    return (v < 64 ? 320 : v) / 2;
}

int ws_base_x() {
    WsLocalLayout l;
    return ws_local_view_layout(&l) ? l.shown_x : 0;
}

int ws_present_x() { return ws_base_x(); }

int ws_wide_width() {
    WsLocalLayout l;
    return ws_local_view_layout(&l) ? l.half + 2 * l.margin : 0;
}

// Does not ask whether widescreen is bypassed; the callers that size or select a surface do that
// themselves.
int ws_side_margin() {
    const WsSettings &s = ws_settings;
    if (s.mode != 2 || !ws_is_wider()) return 0;
    WsLocalLayout l;
    if (ws_local_view_layout(&l)) return l.margin;
    int64_t b = ws_base_width();
    // Half of the added width, with half the divisor added for rounding. At 16:9 and b = 320 this
    // is (12 * 320 + 36) / 72 = 53, so the surface is 320 + 2 * 53 = 426 pixels.
    int64_t num = (3 * int64_t(s.aspect_w) - 4 * int64_t(s.aspect_h)) * b + 4 * int64_t(s.aspect_h);
    return int(num / (8 * int64_t(s.aspect_h)));
}

int ws_surface_width() {
    WsLocalLayout l;
    if (ws_local_view_layout(&l)) return l.half + 2 * l.margin;
    if (ws_settings.mode == 2 && !ws_bypassed()) return ws_base_width() + 2 * ws_side_margin();
    return ws_base_width();
}

// How far the game's screen tests are moved outwards on each side. The disable switch beats the
// override, and the override beats the derived width. In mode 2 the result does not depend on the
// bypass, whereas in mode 1 a bypass makes it 0.
int ws_extra_width() {
    const WsSettings &s = ws_settings;
    if (s.disable_extra) return 0;
    if (s.extra_override >= 0) return s.extra_override;
    if (s.mode == 2 && ws_is_wider()) return ws_side_margin() + s.guard_pixels;
    if (s.squash_num == s.squash_den || ws_bypassed()) return 0;
    // What the squeeze frees on each side, rounded. With 3/4 and a half width of 160 this is (1 *
    // 160 + 1) / 3 = 53, the same as the mode 2 margin for a 320-pixel display.
    int64_t e = (int64_t(s.squash_den - s.squash_num) * ws_half_width() + s.squash_num / 2) / s.squash_num;
    return int(e) + s.guard_pixels;
}

// The activation guard is added only on top of a real extra width; by itself it must not widen
// anything.
int ws_activation_width() {
    int e = ws_extra_width();
    return e > 0 ? e + ws_settings.activation_guard_pixels : 0;
}

int ws_margin_px2() { return ws_settings.mode == 2 && !ws_bypassed() ? 2 * ws_side_margin() : 0; }
int ws_active() { return ws_settings.mode == 2 && !ws_bypassed() ? 1 : 0; }

void ws_view_get(WsView *out) {
    if (!out) return;
    *out = WsView{};
    if (ws_active()) {
        int m = ws_side_margin();
        out->view_left = m;
        out->view_right = m;
    }
}

void ws_draw_offset_adjust(WsView *out) { ws_view_get(out); }

// The order of the cases is the priority. The extent is set before a surface is selected, then the
// displayed area is tried, then a draw area lying on the display, then the hidden buffer. If none
// fits, the wide surface is ended so that drawing elsewhere stays at its normal width. A surface x
// of -1 tells the stretch code that there is none.
void ws_view_update() {
    if (ws_settings.mode != 2 || ws_bypassed()) {
        rb_set_wide_view(0, 0, 0, 0);
        rb_end_wide_surface();
        ws_stretch_note_surface(-1);
        return;
    }
    int c = ws_side_margin();
    WsLocalLayout l;
    rb_set_wide_extent(ws_local_view_layout(&l) ? l.half + 2 * l.margin : ws_base_width() + 2 * c, c);
    int x = 0;
    if (ws_display_area_widen(&x)) {
        rb_select_wide_surface(x);
        return;
    }
    // In the split-screen layout only the shown half is widened.
    if (ws_settings.local_view) {
        rb_end_wide_surface();
        return;
    }
    if (ws_draw_area_on_display(&x)) {
        rb_select_wide_surface(x);
        ws_stretch_note_surface(x);
        return;
    }
    // Drawing into the buffer not shown now (double buffering): it is the
    // next displayed one when the display has started there before.
    int32_t area[6] = {};
    gpu_get_draw_state(area);  // x1, y1, x2, y2, offset x, offset y
    if (ws_is_display_x(area[0])) {
        rb_select_wide_surface(area[0]);
        ws_stretch_note_surface(area[0]);
        return;
    }
    rb_end_wide_surface();
    ws_stretch_note_surface(-1);
}

// Both refreshes follow the store because this flag also feeds ws_precise_nclip_active.
void ws_set_precise_nclip(int on) {
    ws_settings.precise_nclip = on ? 1 : 0;
    gpu_refresh_precision_shadow();
    pgxp_refresh_gte_hooks();
}

int ws_precise_nclip_active() { return ws_settings.precise_nclip && ws_extra_width() > 0 ? 1 : 0; }

// ---- gate ----

int ws_force_2d() {
    if (ws_settings.full_2d) return 1;
    // The environment is read once and remembered; ws_reset_all carries the answer over.
    if (gate.force_env < 0) {
        gate.force_env = env_switch_on_now("PSX_WS_FORCE_2D", EnvSwitch::FirstIs1) ? 1 : 0;
    }
    return gate.force_env;
}

// Both halves of a split display drawn natively wide as views of their own.
static bool split_native_views() {
    return ws_settings.local_view && ws_settings.vsplit_native && ws_game_state_allows();
}

// The tests run from most to least specific. A configured gameplay word is decisive both ways: a
// mismatch or an unreadable address returns 0 without trying the later tests. Without such a word,
// forced 2D, recent GTE work (45 frames) or a recent sprite tag (2 frames) counts as gameplay.
int ws_in_gameplay() {
    const uint32_t f = ws_frame();
    if (split_native_views()) return 1;
    if (gate.gameplay_addr != 0 && gate.gameplay_count > 0) {
        uint32_t v = 0;
        if (!mem_peek32(gate.gameplay_addr, &v)) return 0;
        for (int i = 0; i < gate.gameplay_count; i++)
            if (gate.gameplay_values[i] == v) return 1;
        return 0;
    }
    if (ws_force_2d()) return 1;
    if (ws_settings.gte_game_mode && f - gate.gte_game_frame <= 45) return 1;
    extern uint32_t ws_sprite_tag_frame();
    return f - ws_sprite_tag_frame() <= 2 ? 1 : 0;
}

namespace {
// Returns 1 to keep the picture at 4:3 and 0 to widen it. Only far-reaching polygons can start a
// 3D scene; busy geometry merely prolongs one already running.
int scene_heuristic() {
    const uint32_t f = ws_frame();
    const uint32_t d = f - gate.offscreen_frame;
    // A backdrop of rectangles that leaves the margins empty keeps the
    // picture at 4:3 unless polygons crossed the edges lately or heavy
    // geometry is still being drawn.
    if (ws_backdrop_veto_holds(f) && (d > 6 || f - gate.gte_heavy2_frame > 2)) {
        gate.scene_3d = 0;
        return 1;
    }
    // A negative difference means the frame counter went backwards, so the old verdict belongs to
    // another timeline and is dropped.
    if (gate.evaluated && int32_t(f - gate.last_eval) < 0) gate.scene_3d = 0;
    gate.last_eval = f;
    gate.evaluated = 1;
    if (d <= 6) {
        gate.scene_3d = 1;
        gate.scene_3d_since = f;
    } else if (gate.scene_3d && f - gate.gte_busy_frame <= 2) {
        gate.scene_3d_since = f;
    }
    // Holds the scene through short gaps. If the last evidence is from frame 100, frames up to 106
    // renew the stamp; without busy geometry the scene then lasts through frame 112 and ends at
    // 113.
    if (gate.scene_3d && f - gate.scene_3d_since > 6) gate.scene_3d = 0;
    return gate.scene_3d ? 0 : 1;
}
}  // namespace

// Answers 1 when the picture must stay at its normal width for now. Mode 0 answers 0, so callers
// test the mode as well. The veto is asked on each call, not once per frame.
int ws_bypassed() {
    if (ws_settings.mode == 0) return 0;
    if (gate.veto && gate.veto()) return 1;
    int c;
    if (!ws_in_gameplay()) {
        c = 1;
        // Leaving gameplay drops the scene, so the next one has to show its own evidence.
        gate.scene_3d = 0;
    } else if (split_native_views()) {
        c = 0;
    } else if (ws_force_2d() || ws_settings.gte_game_mode) {
        c = 0;
    } else {
        c = scene_heuristic();
    }
    if (c) return 1;
    const uint32_t f = ws_frame();
    // The display is examined once per frame and the answer reused. ws_set_movie_probe and
    // ws_reset_evidence discard it early.
    if (gate.display_frame != f) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        // A 24-bit picture or a movie decoded within the last 305 ms.
        gate.display_bypass = d.depth24 || (gate.movie && gate.movie(30)) ? 1 : 0;
        gate.display_frame = f;
    }
    return gate.display_bypass;
}

// Counted in every mode: the state report shows the counts while
// widescreen is off too, and the gate has them when it is switched on.
void ws_note_gte_vertices(uint32_t n) {
    const uint32_t f = ws_frame();
    uint32_t total;
    if (f == gate.count_frame) {
        total = gate.count + n;
    } else {
        // The old count becomes the previous frame's count only when it really came from the frame
        // just before; after a gap that count is 0.
        gate.prev_count = gate.count_frame == f - 1 ? gate.count : 0;
        gate.count_frame = f;
        total = n;
    }
    gate.count = total;
    // The total grows over several calls: 300 and then 300 more vertices reach 512 on the second
    // call. The old stamp is compared with f - 1 before it is overwritten, otherwise two frames in
    // a row could not be recognised.
    if (total >= 512 && gate.gte_heavy_frame != f) {
        if (gate.gte_heavy_frame == f - 1) gate.gte_heavy2_frame = f;
        gate.gte_heavy_frame = f;
    }
    if (ws_settings.gte_game_mode && total > 2) gate.gte_game_frame = f;
    if (total >= 48 && gate.gte_busy_frame != f) {
        if (gate.gte_busy_frame == f - 1) gate.gte_busy2_frame = f;
        gate.gte_busy_frame = f;
    }
}

void ws_gate_stamps(uint32_t *prev_vertices, uint32_t *busy2, uint32_t *prev_offscreen, uint32_t *offscreen) {
    *prev_vertices = gate.prev_count;
    *busy2 = gate.gte_busy2_frame;
    *prev_offscreen = gate.off_prev_count;
    *offscreen = gate.offscreen_frame;
}

void ws_note_offscreen_frame() { gate.offscreen_frame = ws_frame(); }

void ws_packet_x_extent(int op, int *xmin, int *xmax) {
    const uint32_t *pk = gpu_state.packet;
    // Shifts bit 10 up to the sign bit and back, so 0x7FF reads as -1 and 0x400 as -1024.
    auto x_of = [](uint32_t w) { return int(int32_t(w << 21) >> 21); };
    if (op >= 0x20 && op <= 0x3F) {
        // Bit 3 selects four vertices, and bits 4 and 2 each add a word per vertex for colour and
        // texture. For op 0x3C that is 4 vertices with a stride of 3, found at words 1, 4, 7 and
        // 10.
        const int n = (op & 0x08) ? 4 : 3, stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
        int lo = x_of(pk[1]), hi = lo;
        for (int i = 1; i < n; i++) {
            const int x = x_of(pk[1 + stride * i]);
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
        *xmin = lo;
        *xmax = hi;
        return;
    }
    *xmin = *xmax = x_of(pk[1]);
}

// Polygons reaching well past the 4:3 edges, four or more in a frame on two
// consecutive frames, are the evidence of a 3D scene.
void ws_note_packet(int op) {
    // Coverage is recorded before the early return, so it sees packets of every kind and in every
    // mode.
    ws_packet_coverage(op);
    if (ws_settings.mode == 0 || op < 0x20 || op > 0x3F || ws_packet_tag_recent()) return;
    int lo, hi;
    ws_packet_x_extent(op, &lo, &hi);
    // The 24-pixel tolerance ignores slight overdraw: with a base width of 320, a polygon must go
    // below -24 or above 344 to count.
    if (lo >= -24 && hi <= ws_base_width() + 24) return;
    const uint32_t f = ws_frame();
    if (gate.off_count_frame != f) {
        gate.off_prev_count = gate.off_count_frame == f - 1 ? gate.off_count : 0;
        gate.off_count = 0;
        gate.off_count_frame = f;
    }
    // Testing for exactly 4 makes this fire once per frame; a fifth polygon does not repeat it.
    if (++gate.off_count == 4 && gate.offscreen_seen != f) {
        if (gate.offscreen_seen == f - 1) gate.offscreen_frame = f;
        gate.offscreen_seen = f;
    }
}

void ws_set_veto_callback(int (*fn)()) { gate.veto = fn; }
// The cached display answer came from the old probe, so it is discarded with it.
void ws_set_movie_probe(bool (*fn)(uint32_t)) {
    gate.movie = fn;
    gate.display_frame = uint32_t(-1);
}
void ws_reset_heavy_stamps() { gate.gte_heavy_frame = gate.gte_heavy2_frame = ws_frame() - 1000; }

void ws_reset_scene_detectors() {
    // Gives the stamps an age of 1000 frames from now, past the windows tested in this file, so no
    // scene counts as recent.
    const uint32_t f = ws_frame() - 1000;
    gate.offscreen_frame = gate.offscreen_seen = gate.gte_busy_frame = gate.gte_busy2_frame = f;
    gate.off_count = gate.off_prev_count = 0;
    gate.off_count_frame = uint32_t(-1);
    gate.gte_heavy_frame = gate.gte_heavy2_frame = gate.gte_game_frame = f;
    gate.count = 0;
    gate.count_frame = uint32_t(-1);
    gate.prev_count = 0;
    gate.scene_3d = 0;
    gate.scene_3d_since = 0;
    gate.last_eval = 0;
    gate.evaluated = 0;
    ws_backdrop_reset();
    ws_clear_tags();
}

// A lighter reset than ws_reset_all: the aspect, mode, gates and site tables are not cleared here.
void ws_session_reset(int disable_extra) {
    ws_set_disable_extra(disable_extra);
    ws_set_veto_callback(nullptr);
    ws_reset_heavy_stamps();
    ws_set_projection_correction(0);
    ws_set_auto_backdrop_amount(0);
}

void ws_reset_evidence() {
    ws_reset_scene_detectors();
    gate.display_frame = uint32_t(-1);
    gate.display_bypass = 0;
}

// Returns the layer to its defaults. The environment answer and the movie probe are saved around
// the clearing of the gate; the veto callback and both guest-word gates are lost and must be set
// again.
void ws_reset_all() {
    settings_defaults();
    gte_set_aspect(0, 0);
    gte_set_unsquash_sites(nullptr, 0);
    gte_set_dome_sites(nullptr, 0);
    int force = gate.force_env;
    bool (*movie)(uint32_t) = gate.movie;
    gate = Gate{};
    gate.force_env = force;
    gate.movie = movie;
    ws_reset_scene_detectors();
    // The cone sites go before the other sites because ws_sites_reset publishes the combined
    // address list, which takes in the cone addresses as well.
    ws_aspect_cone_reset();
    extern void ws_sites_reset();
    ws_sites_reset();
    ws_hud_reset();
    ws_stretch_reset();
    ws_set_debug_rule(0, 0, 0, 0);
    ws_set_bg2d_map_pointers(0, 0);
    ws_sprite_options_reset();
    ws_set_refill_flag(1);
}
