// Native-wide drawing: which drawing areas are displayed buffers (so their
// primitives also land on the wide surface and may reach into its margins)
// and which VRAM fills must clear the wide surface too.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

// Decides, by comparing the current drawing area with the displayed buffer, the local view's half
// and the recent display positions, whether drawing may use the wide surface's margins.
// ws_draw_area_margin and ws_wide_fill_echo combine these tests for primitives and fills, and
// ws_quad_background widens a background quad itself. Separately, ws_note_draw_area collects
// evidence of a split screen until ws_split_flags_take reads and resets it. Nearly all of the
// drawing tests answer 0 unless mode 2 is on and not bypassed.
bool wide_now() { return ws_settings.mode == 2 && !ws_bypassed(); }

// The halves of the display the drawing areas of this frame covered, and
// the display size they were noted for.
struct SplitNotes {
    // Both flags add up over many drawing areas until they are taken; a width of 0 means that
    // nothing has been noted since.
    int left = 0, right = 0;
    int width = 0, height = 0;
} split;

}  // namespace

void ws_note_draw_area() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // An odd width has no exact middle, and very small displays are not judged for a split.
    if (d.depth24 || d.disabled || d.width < 256 || d.height < 128 || (d.width & 1)) return;
    if (d.x + d.width > 1024 || d.y + d.height > 512) return;
    int32_t area[6] = {};
    gpu_get_draw_state(area);  // x1, y1, x2, y2 (inclusive)
    const int x1 = area[0], y1 = area[1], x2 = area[2], y2 = area[3];
    if (x1 >= x2 || y1 >= y2) return;
    // Halves seen at another display size say nothing about this one, so they are dropped.
    if ((d.width != split.width || d.height != split.height) && split.width != 0) split.left = split.right = 0;
    split.width = d.width;
    split.height = d.height;
    // T is the tolerance in pixels, a 32nd of the width but at least 8. For X = 0 and W = 320 it
    // is 10 and L is 160: the left half needs x1 up to 10 and x2 from 149 to 169, the right half
    // x1 from 150 to 170 and x2 of at least 309.
    const int X = d.x, W = d.width, T = W / 32 > 8 ? W / 32 : 8, L = X + W / 2;
    if (x1 <= X + T && x2 >= L - T - 1 && x2 <= L + T - 1) split.left = 1;
    if (x1 >= L - T && x1 <= L + T && x2 >= X + W - T - 1) split.right = 1;
}

void ws_split_flags_take(int *left, int *right, int *width, int *height) {
    *left = split.left;
    *right = split.right;
    *width = split.width;
    *height = split.height;
    // Taking the notes resets them, so a second call without new drawing areas returns zeros.
    split.left = split.right = 0;
    split.width = split.height = 0;
}

int ws_is_display_x(int x) {
    const int n = gpu_state.recent_display_x_count < 4 ? gpu_state.recent_display_x_count : 4;
    for (int i = 0; i < n; i++)
        if (gpu_state.recent_display_x[i] == x) return 1;
    return 0;
}

int ws_draw_area_on_display(int *x) {
    if (!wide_now()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || d.width <= 0 || d.height <= 0) return 0;
    int32_t area[6] = {};
    gpu_get_draw_state(area);  // x1, y1, x2, y2 (inclusive), offset x, offset y
    // The area's corners are inclusive, hence the -1 on the display's far edges; sharing a single
    // pixel is enough.
    const bool overlaps =
        area[0] <= d.x + d.width - 1 && area[2] >= d.x && area[1] <= d.y + d.height - 1 && area[3] >= d.y;
    if (!overlaps) return 0;
    if (x) *x = d.x;
    return 1;
}

int ws_display_area_widen(int *x) {
    WsLocalLayout l;
    if (!ws_local_view_layout(&l)) return 0;
    int32_t area[6] = {};
    gpu_get_draw_state(area);
    const bool overlaps = area[0] <= l.shown_x + l.half - 1 && area[2] >= l.shown_x &&
                          area[1] <= l.display_y + l.display_h - 1 && area[3] >= l.display_y;
    if (!overlaps) return 0;
    if (x) *x = l.shown_x;
    return 1;
}

int ws_center_divider(int x0, int y0, int x1, int y1, uint32_t colour15, int semi) {
    // Bit 15 is masked off, so black counts as black with or without it.
    if ((colour15 & 0x7FFF) != 0 || semi || !ws_settings.local_view || !wide_now()) return 0;
    WsLocalLayout l;
    if (!ws_local_view_layout(&l)) return 0;
    int32_t area[6] = {};
    gpu_get_draw_state(area);
    const int o = area[4], c = l.display_x + l.display_w / 2;
    // The x values are relative to the drawing offset, so it is added before comparing. With the
    // display at 0 and 320 wide, the line must lie between 159 and 161 and span the display's full
    // height.
    return x0 + o >= c - 1 && x1 + o <= c + 1 && x0 < x1 && y0 <= 0 && y1 >= l.display_h ? 1 : 0;
}

int ws_draw_area_margin() {
    if (!wide_now()) return 0;
    int x = 0;
    if (ws_display_area_widen(&x) || ws_draw_area_on_display(&x)) return ws_side_margin();
    int32_t area[6] = {};
    gpu_get_draw_state(area);
    // An area that misses the shown buffer still gets the margin if its left edge is a recent
    // display position, as with a back buffer drawn before it is shown.
    return ws_is_display_x(area[0]) ? ws_side_margin() : 0;
}

int ws_wide_fill_echo(int x) {
    if (!wide_now()) return 0;
    if (ws_is_display_x(x)) return 1;
    int dx = 0;
    return ws_display_area_widen(&dx) && dx == x ? 1 : 0;
}

void ws_set_nw_backdrop(int on) { ws_settings.nw_backdrop = on ? 1 : 0; }
void ws_set_clear_reveal(int on) { ws_settings.clear_reveal = on ? 1 : 0; }
void ws_set_nw_flat_backdrop(int on) { ws_settings.nw_flat_backdrop = on ? 1 : 0; }
void ws_set_nw_phase_backdrop(int on) { ws_settings.nw_phase_backdrop = on ? 1 : 0; }

int ws_native_wide_surface_active() {
    return ws_settings.mode == 2 && ws_is_wider() && (ws_settings.nw_phase_backdrop || ws_settings.nw_flat_backdrop)
               ? 1
               : 0;
}

int ws_nw_untagged_option() { return ws_settings.nw_flat_backdrop; }

int ws_full_width_margin(int x0, int x1) {
    if (!wide_now()) return 0;
    const int bx = ws_base_x(), bw = ws_base_width();
    // x1 is an exclusive edge: for a base of 0 and 320, the span 0 to 320 qualifies and 0 to 319
    // does not.
    return x0 <= bx && x1 >= bx + bw ? ws_side_margin() : 0;
}

// Takes four corners and rewrites xs only when it returns 1; on 0 the caller's corners are
// untouched.
int ws_quad_background(int *xs, const int *ys) {
    if (!ws_settings.nw_backdrop || !wide_now()) return 0;
    const int m = ws_side_margin();
    if (m <= 0) return 0;
    const int X = ws_base_x(), B = ws_base_width();
    if (B <= 0) return 0;
    int xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < 4; i++) {
        xmin = xs[i] < xmin ? xs[i] : xmin;
        xmax = xs[i] > xmax ? xs[i] : xmax;
        ymin = ys[i] < ymin ? ys[i] : ymin;
        ymax = ys[i] > ymax ? ys[i] : ymax;
    }
    constexpr int kNear = 24;
    // The quad must reach within 24 pixels of both picture edges and be at least 64 high, which
    // keeps narrow strips out.
    if (xmin > X + kNear || xmax < X + B - kNear || ymax - ymin < 64) return 0;
    for (int i = 0; i < 4; i++) {
        // Each corner must lie near a side of the bounding box on both axes, so a clearly slanted
        // or rotated quad is refused.
        const bool near_x = xs[i] - xmin <= kNear || xmax - xs[i] <= kNear;
        const bool near_y = ys[i] - ymin <= kNear || ymax - ys[i] <= kNear;
        if (!near_x || !near_y) return 0;
    }
    // Away from the centre by the surface's ratio, halves away from zero.
    const int64_t C = int64_t(X) + B / 2;
    for (int i = 0; i < 4; i++) {
        const int64_t n = (xs[i] - C) * (B + 2 * int64_t(m));
        // Integer division truncates toward zero, so negative values are rounded through their
        // magnitude to keep both sides symmetric. With X = 0, B = 320 and m = 53, corners at 0 and
        // 320 move to -53 and 373, the outer edges of the margins.
        const int64_t q = n >= 0 ? (n + B / 2) / B : -((-n + B / 2) / B);
        xs[i] = int(C + q);
    }
    return 1;
}

void ws_clear_reveal_margins() {
    const int n = gpu_state.recent_display_x_count < 4 ? gpu_state.recent_display_x_count : 4;
    for (int i = 0; i < n; i++) rb_wide_clear_margins(gpu_state.recent_display_x[i], 0, 512, 0, 3);
}

void ws_display_switched_off() {
    // Tests the mode itself, not wide_now, so the margins are cleared even while widescreen is
    // bypassed.
    if (ws_settings.clear_reveal && ws_settings.mode == 2) ws_clear_reveal_margins();
}

void ws_set_nw_textured_edges(int on, int scale) {
    ws_settings.nw_textured_edges = on ? 1 : 0;
    // Accepts 0 or 100 to 400; anything else is stored as 0, so 250 is kept and 50 is not.
    ws_settings.nw_textured_edge_scale = scale == 0 || (scale >= 100 && scale <= 400) ? scale : 0;
}
