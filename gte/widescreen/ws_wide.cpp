// Native-wide drawing: which drawing areas are displayed buffers (so their
// primitives also land on the wide surface and may reach into its margins)
// and which VRAM fills must clear the wide surface too.
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

bool wide_now() { return ws_settings.mode == 2 && !ws_bypassed(); }

}  // namespace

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
    const bool overlaps =
        area[0] <= d.x + d.width - 1 && area[2] >= d.x && area[1] <= d.y + d.height - 1 && area[3] >= d.y;
    if (!overlaps) return 0;
    if (x) *x = d.x;
    return 1;
}

// The split-display layout is not part of this build: no half of a split
// display is ever shown widened on its own.
int ws_display_area_widen(int *) { return 0; }

int ws_draw_area_margin() {
    if (!wide_now()) return 0;
    int x = 0;
    if (ws_display_area_widen(&x) || ws_draw_area_on_display(&x)) return ws_side_margin();
    int32_t area[6] = {};
    gpu_get_draw_state(area);
    return ws_is_display_x(area[0]) ? ws_side_margin() : 0;
}

int ws_wide_fill_echo(int x) {
    if (!wide_now()) return 0;
    if (ws_is_display_x(x)) return 1;
    int dx = 0;
    return ws_display_area_widen(&dx) && dx == x ? 1 : 0;
}
