// Native-wide surfaces of the software rasteriser: per-display-buffer images
// wider than the 4:3 picture. While one is selected every primitive is drawn
// into it a third time, shifted by the margin and the packet's view shift and
// optionally stretched about the picture's centre.
#include "gpu/soft/soft_internal.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Keeps up to four wide images, each keyed by the display x it belongs to, and draws, fills,
// copies and converts them. The width must be set first; selecting a display x then finds or
// allocates its surface, and sw_wide_target describes it to the primitives until the selection
// ends. Drawing positions are moved from VRAM x to surface x by subtracting the selected key and
// adding shift and margin, then multiplied by the scale. All of this works on the shared sw_wide
// and sw_state, so a change of width discards the surfaces.
SwWideState sw_wide = {{nullptr, nullptr, nullptr, nullptr}, {-1, -1, -1, -1}, 0, 0, nullptr, -1, 0, 0, 0, 0};
int (*sw_ws_packet_tagged)() = nullptr;
int sw_ws_backdrop_stretch_on = 1;
// Zero or less means the stretch is derived from the surface and picture widths; a positive value
// is a percentage that replaces it.
int sw_ws_backdrop_stretch_pct = 0;

namespace {
int scale() { return sw_state.scale < 1 ? 1 : sw_state.scale; }

// Size follows the scale at the time of allocation, while later accesses use the current scale, so
// surfaces must not outlive a scale change.
size_t surface_pixels() { return size_t(sw_wide.wide_width) * size_t(scale()) * 512 * size_t(scale()); }

// Looks up without allocating, which lets the display and dump paths report a missing surface
// instead of creating a blank one.
uint16_t *find_surface(int display_x) {
    for (int i = 0; i < 4; i++)
        if (sw_wide.surface[i] && sw_wide.surface_key[i] == display_x)
            return sw_wide.surface[i];
    return nullptr;
}

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so a stretch stays symmetrical
// about its centre.
int round_away(double v) { return int(v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5)); }
} // namespace

// The selection points at one of these buffers, so it is cleared along with them. Width and margin
// stay set, and a later request can allocate again.
void sw_drop_wide_surfaces() {
    for (int i = 0; i < 4; i++) {
        std::free(sw_wide.surface[i]);
        sw_wide.surface[i] = nullptr;
        sw_wide.surface_key[i] = -1;
    }
    sw_wide.selected = nullptr;
    sw_wide.selected_x = -1;
}

// The first request for a key takes a free slot, zero-filled by calloc. Nothing is evicted: a
// fifth key gets null until the surfaces are dropped, as does a failed allocation.
uint16_t *sw_wide_surface(int display_x) {
    if (sw_wide.wide_width <= 0)
        return nullptr;
    if (uint16_t *s = find_surface(display_x))
        return s;
    for (int i = 0; i < 4; i++) {
        if (sw_wide.surface[i])
            continue;
        uint16_t *s = static_cast<uint16_t *>(std::calloc(surface_pixels(), sizeof(uint16_t)));
        if (!s)
            return nullptr;
        sw_wide.surface[i] = s;
        sw_wide.surface_key[i] = display_x;
        return s;
    }
    return nullptr;
}

void sw_set_wide_extent(int width, int margin) {
    if (width <= 0) {
        sw_drop_wide_surfaces();
        sw_wide.wide_width = 0;
        sw_wide.margin = 0;
        return;
    }
    // Width sets both the row stride and the buffer size, so old surfaces cannot be reused. A new
    // margin alone keeps them and their contents.
    if (width != sw_wide.wide_width)
        sw_drop_wide_surfaces();
    sw_wide.wide_width = width;
    sw_wide.margin = margin;
}

void sw_set_wide_view(int active, int shift, int clip_left, int clip_right) {
    sw_wide.view_active = active != 0;
    sw_wide.shift = active ? shift : 0;
    sw_wide.clip_left = active ? clip_left : 0;
    sw_wide.clip_right = active ? clip_right : 0;
}

// When no surface can be had, the key becomes -1 and sw_wide_target returns false, so primitives
// skip the wide pass.
void sw_select_wide_surface(int display_x) {
    sw_wide.selected = sw_wide_surface(display_x);
    sw_wide.selected_x = sw_wide.selected ? display_x : -1;
}

void sw_end_wide_surface() {
    sw_wide.selected = nullptr;
    sw_wide.selected_x = -1;
}

SwWideInfo sw_wide_draw_info() {
    SwWideInfo info{false, 1.0, 0.0};
    // The picture's width without its margins: 426 wide with margins of 53 leaves 320. It is a
    // divisor below, hence the test for a positive value before it is used.
    const int base = sw_wide.wide_width - 2 * sw_wide.margin;
    if (!sw_ws_backdrop_stretch_on || sw_wide.wide_width <= 0 || !sw_wide.selected || !sw_ws_packet_tagged ||
        !sw_ws_packet_tagged() || base <= 0)
        return info;
    info.on = true;
    info.x_scale = sw_ws_backdrop_stretch_pct > 0 ? sw_ws_backdrop_stretch_pct / 100.0
                                                  : double(sw_wide.wide_width) / double(base);
    // The centre is in VRAM coordinates, like the vertices it is compared with, so the selected
    // display's x is added.
    info.centre = base / 2.0 + sw_wide.selected_x;
    return info;
}

// With width 426, margin 53, key 0 and no shift, the stretch is 426 / 320 about 160: x 0 maps to
// -53 and lands on column 0, x 320 maps to 373 and lands on 426. Rounding comes before scaling, so
// results are multiples of the scale.
int sw_wide_map_x(int x, const SwWideInfo &info) {
    const int xs = info.on ? round_away((x - info.centre) * info.x_scale + info.centre) : x;
    return scale() * (sw_wide.shift + sw_wide.margin - sw_wide.selected_x + xs);
}

bool sw_wide_target(SwTarget *out) {
    if (!sw_wide.selected || sw_wide.wide_width <= 0)
        return false;
    const int s = scale();
    const int w = sw_wide.wide_width * s, h = 512 * s;
    // Columns are limited by the view's clip insets, rows by the drawing area. Both ends are
    // inclusive, so a last row of 239 at scale 2 becomes 479, taking in both of its scaled rows.
    SwTarget t{sw_wide.selected, w, h, s, s * sw_wide.clip_left, s * sw_state.draw_y1,
               s * (sw_wide.wide_width - sw_wide.clip_right) - 1, s * (sw_state.draw_y2 + 1) - 1};
    t.clip_x1 = std::max(t.clip_x1, 0);
    t.clip_y1 = std::max(t.clip_y1, 0);
    t.clip_x2 = std::min(t.clip_x2, w - 1);
    t.clip_y2 = std::min(t.clip_y2, h - 1);
    *out = t;
    return true;
}

namespace {
// Rows are given in 1x units but x0 and x1 in surface pixels, with x1 and the end row exclusive.
// Parts outside the surface are cut off, not wrapped.
void fill_rows(uint16_t *surface, int first_row, int rows, int x0, int x1, uint16_t colour) {
    const int s = scale(), w = sw_wide.wide_width * s;
    const int y0 = std::max(first_row * s, 0), y1 = s * std::min(first_row + rows, 512);
    for (int y = y0; y < y1; y++)
        for (int x = std::max(x0, 0); x < std::min(x1, w); x++)
            surface[size_t(y) * size_t(w) + size_t(x)] = colour;
}

int convert_rows(const uint16_t *surface, uint32_t *out, int stride_bytes, int first_row, int rows) {
    const int s = scale(), w = sw_wide.wide_width * s, h = 512 * s;
    for (int j = 0; j < rows * s; j++) {
        // Rows beyond the surface repeat its nearest edge row, so the output always gets rows * s
        // lines.
        const int src = std::clamp(first_row * s + j, 0, h - 1);
        const uint16_t *row = surface + size_t(src) * size_t(w);
        uint32_t *o = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(stride_bytes) * size_t(j));
        for (int i = 0; i < w; i++)
            o[i] = sw_pixel_to_rgb32(row[i]);
    }
    return rows * s * w;
}
} // namespace

void sw_wide_fill_rows(int display_x, int first_row, int rows, uint16_t colour15) {
    uint16_t *surface = sw_wide_surface(display_x);
    if (surface)
        fill_rows(surface, first_row, rows, 0, sw_wide.wide_width * scale(), colour15);
}

void sw_wide_clear_margins(int display_x, int first_row, int rows, uint16_t colour15, int flags) {
    uint16_t *surface = sw_wide_surface(display_x);
    if (!surface)
        return;
    const int s = scale(), e = sw_wide.margin * s, w = sw_wide.wide_width * s;
    // Margins that would meet or overlap leave no picture between them, so nothing is cleared.
    if (e <= 0 || 2 * e >= w)
        return;
    if (flags & 1)
        fill_rows(surface, first_row, rows, 0, e, colour15);
    if (flags & 2)
        fill_rows(surface, first_row, rows, w - e, w, colour15);
}

int sw_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int first_row, int rows) {
    const uint16_t *surface = find_surface(display_x);
    if (!surface || sw_wide.wide_width <= 0 || !out || rows < 1)
        return 0;
    return convert_rows(surface, out, stride_bytes, first_row, rows);
}

// Capacity counts pixels, not bytes. The sizes are written only on success, and output rows are
// packed w * 4 bytes apart.
int sw_wide_dump_full(uint32_t *out, int capacity, int *out_w, int *out_h, int display_x) {
    const uint16_t *surface = find_surface(display_x);
    if (!surface || sw_wide.wide_width <= 0 || !out)
        return 0;
    const int s = scale(), w = sw_wide.wide_width * s, h = 512 * s;
    if (capacity < w * h)
        return 0;
    convert_rows(surface, out, w * 4, 0, 512);
    if (out_w)
        *out_w = w;
    if (out_h)
        *out_h = h;
    return w * h;
}

// Copies between two different surfaces, from src_key's to the selected one; a rectangle within
// one surface is refused, so reads never see pixels just written.
void sw_wide_copy_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                       int raw, int blend_mode) {
    const uint16_t *src = find_surface(src_key);
    if (sw_wide.wide_width < 1 || !src || !sw_wide.selected || src == sw_wide.selected || w <= 0 || h <= 0)
        return;
    const int saved_enabled = sw_state.semi_enabled, saved_mode = sw_state.semi_mode;
    // A negative blend_mode draws opaque. The plotting works from global state, so the caller's
    // two settings are saved above and put back after the loops.
    sw_set_semi_transparency(blend_mode >= 0, blend_mode >= 0 ? blend_mode : 0);
    const int s = scale(), sw = sw_wide.wide_width * s, sh = 512 * s;
    // Each side subtracts its own surface's key: with margin 53, no shift and src_x equal to
    // src_key, reading starts at column 53 * s, the picture's left edge.
    const int k = s * (sw_wide.shift + sw_wide.margin + src_x - src_key);
    const int dx0 = s * (sw_wide.shift + sw_wide.margin + dst_x - sw_wide.selected_x);
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    // The 8-bit colour in 5-bit units, as the modulation of a primitive.
    const int m_r = (r & 255) >> 3, m_g = (g & 255) >> 3, m_b = (b & 255) >> 3;
    for (int i = 0; i < h * s; i++) {
        const int sy = src_y * s + i, dy = dst_y * s + i;
        if (sy < 0 || sy >= sh || dy < 0 || dy >= sh)
            continue;
        for (int j = 0; j < w * s; j++) {
            const int sx = k + j, dx = dx0 + j;
            if (sx < 0 || sx >= sw || dx < 0 || dx >= sw)
                continue;
            const uint16_t p = src[size_t(sy) * size_t(sw) + size_t(sx)];
            // Only an all-zero pixel is transparent; black with bit 15 set is still copied.
            if (p == 0)
                continue;
            sw_plot_texel_raw(sw_wide.selected + size_t(dy) * size_t(sw) + size_t(dx), uint16_t(p | 0x8000), m_r,
                              m_g, m_b, raw, mask_or);
        }
    }
    sw_state.semi_enabled = saved_enabled;
    sw_state.semi_mode = saved_mode;
}

// The bounds are tested here because sw_plot_texel_raw is handed a bare pointer, without the
// target's size or clip.
void sw_plot_texel(const SwTarget &t, int x, int y, uint16_t texel, int m_r, int m_g, int m_b, int raw) {
    if (!t.pixels || x < 0 || y < 0 || x >= t.width || y >= t.height || x < t.clip_x1 || x > t.clip_x2 ||
        y < t.clip_y1 || y > t.clip_y2)
        return;
    // Modulation in 5-bit units: a caller's value outside 0..31 is held to it.
    sw_plot_texel_raw(t.pixels + size_t(y) * size_t(t.width) + size_t(x), texel, std::clamp(m_r, 0, 31),
                      std::clamp(m_g, 0, 31), std::clamp(m_b, 0, 31), raw, sw_state.set_mask ? 0x8000 : 0);
}
