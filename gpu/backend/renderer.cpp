// Renderer backend selection and the thunks that forward every operation to
// the active table, adding the VRAM-change reports of the HD texture tracking.
#include "gpu/backend/renderer.h"

#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

// Calls made through the rb_ functions go to the operation table in rb_active_ops, which starts as
// the software table and can be switched to the one returned by rb_gl_backend_ops. Operations that
// change VRAM also send a numbered report with a rectangle, which reaches the hooks here directly
// or by way of the table's vram_write_notify. Textured draws can first hand their palette
// position, texel range and cached state to a dump hook. Texture window, semi-transparency and
// perspective are cached as they pass through, so they must be set before the draw they apply to.
// The last functions give the software rasteriser the same texel-range rule.
RendererHdtexHooks rb_hdtex_hooks = {};
// Stays null until a backend stores its getter here. The getter may itself return null, so callers
// test both the pointer and its result before using the table.
const RendererOps *(*rb_gl_backend_ops)() = nullptr;

// The initialiser is positional, so the entries must keep the field order of RendererOps. A null
// entry is allowed just for slots the thunks test before calling; init, fill, copy and the draw
// entries are called without a test and must be filled in any table.
const RendererOps sw_ops = {
    "software",
    sw_init,
    sw_set_scale,
    sw_get_scale,
    sw_texture_filter,
    sw_get_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_modulation,
    sw_set_precise_xy,
    sw_set_vertex_w,
    sw_set_dither,
    sw_fill,
    sw_copy,
    sw_draw_flat_triangle,
    sw_draw_shaded_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_uv,
    sw_draw_flat_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_poke,
    sw_vram_read,
    sw_upload,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_set_wide_extent,
    sw_set_wide_view,
    sw_select_wide_surface,
    sw_end_wide_surface,
    sw_wide_fill_rows,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr, // set_precise_depth
    nullptr, // vram_write_notify
    nullptr, // hd_upload
    sw_wide_copy_rect,
};

const RendererOps *rb_active_ops = &sw_ops;
// Changes together with rb_active_ops in rb_select_backend; dumping() and rb_refresh_ops() rely on
// the two agreeing.
int rb_backend_kind_value = RB_KIND_SOFTWARE;

namespace {
uint32_t cached_texture_window = 0;
int cached_semi_enabled = 0;
// Holds for one triangle: rb_set_vertex_w sets it and each triangle thunk clears it after drawing.
// Rectangles and lines leave it alone.
int cached_perspective = 0;

// Asked again for each operation, so tracking can be switched on or off while running. An unset
// hook counts as not tracking.
bool tracking() { return rb_hdtex_hooks.active && rb_hdtex_hooks.active(); }

// One VRAM-change report, through the active table when it forwards reports
// to another thread, else straight to the tracking; called only while
// something tracks VRAM (report asks first).
void send(int kind, int a, int b, int c, int d, int e, int f) {
    // The early return keeps a report from being delivered twice, once by the backend and once
    // directly.
    if (rb_active_ops->vram_write_notify) {
        rb_active_ops->vram_write_notify(kind, a, b, c, d, e, f);
        return;
    }
    rb_hdtex_report_now(kind, a, b, c, d, e, f);
}

void report(int kind, int a, int b, int c, int d, int e, int f) {
    if (tracking())
        send(kind, a, b, c, d, e, f);
}
} // namespace

// Turns a report back into a hook call. It does not ask whether tracking is active, since that was
// decided when the report was sent; it tests just the hook it needs, and an unknown kind is
// ignored.
void rb_hdtex_report_now(int kind, int a, int b, int c, int d, int e, int f) {
    switch (kind) {
    // Kind 0: pixels in the rectangle a, b, c, d (x, y, width, height) were changed by a fill, a
    // draw or a poke.
    case 0:
        if (rb_hdtex_hooks.note_vram_write)
            rb_hdtex_hooks.note_vram_write(a, b, c, d);
        break;
    // Kind 1: the rectangle now holds newly uploaded data.
    case 1:
        if (rb_hdtex_hooks.track_upload)
            rb_hdtex_hooks.track_upload(a, b, c, d);
        break;
    // Kind 2: an upload transfer into the rectangle is starting. It uses the same hook as kind 0,
    // and the kind 1 report follows when the transfer ends.
    case 2:
        if (rb_hdtex_hooks.note_vram_write)
            rb_hdtex_hooks.note_vram_write(a, b, c, d);
        break;
    // Kind 3: a copy is about to run. The report carries the destination first and the source in e
    // and f, while the hook takes the source first, hence the reordering.
    case 3:
        if (rb_hdtex_hooks.note_vram_copy)
            rb_hdtex_hooks.note_vram_copy(e, f, a, b, c, d);
        break;
    // Kind 4: the copy announced by the last kind 3 report has been issued; the arguments are
    // unused.
    case 4:
        if (rb_hdtex_hooks.flush_pending_copy)
            rb_hdtex_hooks.flush_pending_copy();
        break;
    default: break;
    }
}

namespace {
// Report of the drawn bounding box, clipped to the backend's drawing area;
// called only while something tracks VRAM.
void report_box(int left, int top, int right, int bottom) {
    // Inclusive bounds of the whole 1024 by 512 VRAM, kept when the table cannot tell its drawing
    // area.
    int x1 = 0, y1 = 0, x2 = 1023, y2 = 511;
    if (rb_active_ops->get_draw_area)
        rb_active_ops->get_draw_area(&x1, &y1, &x2, &y2);
    left = std::max(left, x1);
    top = std::max(top, y1);
    right = std::min(right, x2);
    bottom = std::min(bottom, y2);
    // Nothing of the box lies inside the drawing area, so there is no change to report.
    if (left > right || top > bottom)
        return;
    // Both edges are inclusive, hence the + 1: a box from 300 to 340 clipped to a drawing area
    // ending at 319 is reported as x 300, width 20.
    send(0, left, top, right - left + 1, bottom - top + 1, 0, 0);
}

// The box is worked out only once something tracks VRAM: without a tracker
// a draw pays for one test.
void report_tri(int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!tracking())
        return;
    report_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
               std::max({y0, y1, y2}));
}

void report_line(int x0, int y0, int x1, int y1) {
    if (!tracking())
        return;
    report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void report_rect(int x, int y, int w, int h) {
    // An empty or negative size is not reported. The far edge is computed in 64 bits and capped,
    // because x + w could overflow int for large arguments; report_box then clips it to the
    // drawing area.
    if (w > 0 && h > 0 && tracking())
        report_box(x, y, int(std::min<int64_t>(int64_t(x) + w - 1, INT32_MAX)),
                   int(std::min<int64_t>(int64_t(y) + h - 1, INT32_MAX)));
}

// Independent of tracking(). A true result also guarantees that dump_texture_draw is set, which
// dump_draw relies on when it calls the hook without a test.
bool dumping() {
    return rb_backend_kind_value != RB_KIND_OPENGL && rb_hdtex_hooks.dump_enabled &&
           rb_hdtex_hooks.dump_enabled() && rb_hdtex_hooks.dump_texture_draw;
}

void dump_draw(int tpage, int clut_x, int clut_y, const RbUvRect &r) {
    const int rect[4] = {r.u_min, r.v_min, r.u_max, r.v_max};
    rb_hdtex_hooks.dump_texture_draw(tpage, clut_x, clut_y, rect, cached_texture_window,
                                     cached_semi_enabled);
}

// Sign source of one texture axis for the UV-limit rule.
int64_t uv_sign(const int xs[3], const int ys[3], const int a[3]) {
    // The change of the coordinate per step in x, multiplied by the triangle's doubled signed
    // area. Leaving out the division keeps it an exact integer, and the products are widened to 64
    // bits.
    int64_t gx = int64_t(a[1]) * (ys[2] - ys[0]) - int64_t(a[2]) * (ys[1] - ys[0]) -
                 int64_t(a[0]) * (ys[2] - ys[1]);
    // The same for a step in y, with the same area factor.
    int64_t gy = int64_t(a[2]) * (xs[1] - xs[0]) + int64_t(a[0]) * (xs[2] - xs[1]) +
                 int64_t(a[1]) * (xs[0] - xs[2]);
    int64_t area = int64_t(ys[2] - ys[0]) * (xs[1] - xs[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    int64_t s;
    // A sign results only when the coordinate changes along a single screen axis. If it changes
    // along both, as on a rotated texture, the result is 0 and the range is not shortened.
    if (gx == 0)
        s = gy;
    else if (gy != 0)
        s = 0;
    else
        s = gx;
    // Both gradients carry the sign of the area, so this makes the result independent of the order
    // in which the vertices are given.
    if (area < 0)
        s = -s;
    // A triangle without area has no usable gradient.
    if (area == 0)
        s = 0;
    return s;
}

void wrap_range(int &lo, int &hi) {
    if ((lo >> 8) != (hi >> 8)) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
}

// The end coordinate b is exclusive in either direction: 0 to 16 covers texels 0..15, and the
// mirrored 16 to 0 covers 1..16. Equal ends give a single texel.
void axis_rect(int a, int b, int &lo, int &hi) {
    if (b > a) {
        lo = a;
        hi = b - 1;
    } else if (b < a) {
        lo = b + 1;
        hi = a;
    } else {
        lo = hi = a;
    }
    // Trimming has to come before wrapping: 240 to 256 becomes 240..255 and stays in one block,
    // whereas the untrimmed end 256 would widen it to 0..255.
    wrap_range(lo, hi);
}

void axis_tri(const int xs[3], const int ys[3], const int a[3], int perspective, int &lo, int &hi) {
    lo = std::min({a[0], a[1], a[2]});
    hi = std::max({a[0], a[1], a[2]});
    // Drops the end texel that the vertex coordinates name but the rectangle rule treats as
    // exclusive. With x 0, 16, 0, y 0, 0, 16 and u 0, 16, 0 the sign is positive and the range is
    // 0..15; with u 16, 0, 16 it is negative and the range is 1..16. Perspective triangles keep
    // the full range, and a constant coordinate has nothing to trim.
    if (!perspective && lo < hi) {
        int64_t s = uv_sign(xs, ys, a);
        if (s > 0)
            hi--;
        else if (s < 0)
            lo++;
    }
    wrap_range(lo, hi);
}
} // namespace

RbUvRect rb_uv_limits_rect(int u0, int v0, int u1, int v1) {
    RbUvRect r;
    axis_rect(u0, u1, r.u_min, r.u_max);
    axis_rect(v0, v1, r.v_min, r.v_max);
    return r;
}

// The limits are inclusive, and u and v are judged separately, so one axis may be trimmed while
// the other is not.
RbUvRect rb_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                               int perspective) {
    RbUvRect r;
    axis_tri(xs, ys, us, perspective, r.u_min, r.u_max);
    axis_tri(xs, ys, vs, perspective, r.v_min, r.v_max);
    return r;
}

// Only swaps the table and the kind. It does not initialise the chosen backend or reset the cached
// state; rb_init does both for the table active at that time.
void rb_select_backend(int kind) {
    if (kind == RB_KIND_OPENGL && rb_gl_backend_ops && rb_gl_backend_ops()) {
        rb_active_ops = rb_gl_backend_ops();
        rb_backend_kind_value = RB_KIND_OPENGL;
        std::printf("quorvanix: renderer = opengl (%s)\n", rb_active_ops->name);
        return;
    }
    if (kind == RB_KIND_OPENGL)
        std::printf("quorvanix: renderer = opengl requested but unavailable — falling back to software\n");
    else if (kind == RB_KIND_VULKAN)
        std::printf("quorvanix: renderer = vulkan requested but unavailable — falling back to software\n");
    // Reached for a software request, for any unknown kind, and when the requested backend has no
    // table, so rb_active_ops is never left null here.
    rb_active_ops = &sw_ops;
    rb_backend_kind_value = RB_KIND_SOFTWARE;
}

int rb_backend_kind() { return rb_backend_kind_value; }

// Fetches the OpenGL table again in case its getter now returns a different one. If it returns
// null, the current table stays in use.
void rb_refresh_ops() {
    if (rb_backend_kind_value == RB_KIND_OPENGL && rb_gl_backend_ops && rb_gl_backend_ops())
        rb_active_ops = rb_gl_backend_ops();
}

int rb_has_wide_display() { return rb_active_ops->render_wide_display != nullptr; }

void rb_init(uint16_t *vram) {
    // The hooks receive the same VRAM pointer as the backend, before the backend's init runs.
    if (rb_hdtex_hooks.attach_vram)
        rb_hdtex_hooks.attach_vram(vram);
    rb_active_ops->init(vram);
    cached_texture_window = 0;
    cached_semi_enabled = 0;
    cached_perspective = 0;
}

void rb_set_scale(int scale) { rb_active_ops->set_scale(scale); }
int rb_get_scale() { return rb_active_ops->get_scale(); }
int rb_texture_filter(int mode) { return rb_active_ops->texture_filter(mode); }
int rb_get_texture_filter() { return rb_active_ops->get_texture_filter(); }

void rb_set_semi_transparency(int enabled, int mode) {
    cached_semi_enabled = enabled;
    rb_active_ops->set_semi_transparency(enabled, mode);
}

void rb_set_mask_bits(int set_mask, int check_mask) { rb_active_ops->set_mask_bits(set_mask, check_mask); }

void rb_set_texture_window(uint32_t word) {
    cached_texture_window = word;
    rb_active_ops->set_texture_window(word);
}

void rb_set_modulation(int r, int g, int b, int raw) { rb_active_ops->set_modulation(r, g, b, raw); }

void rb_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (rb_active_ops->set_precise_xy)
        rb_active_ops->set_precise_xy(on, x0, y0, x1, y1, x2, y2);
}

int rb_set_vertex_w(int on, float w0, float w1, float w2) {
    // Perspective counts only if all three w values are positive. It is cached even when the
    // backend has no set_vertex_w, since the texel limits for dumping depend on it.
    cached_perspective = on && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    if (rb_active_ops->set_vertex_w)
        return rb_active_ops->set_vertex_w(on, w0, w1, w2);
    // Without the slot the caller gets 0.
    return 0;
}

void rb_set_dither(int on) {
    if (rb_active_ops->set_dither)
        rb_active_ops->set_dither(on);
}

void rb_fill(int x, int y, int w, int h, uint16_t colour15) {
    rb_active_ops->fill(x, y, w, h, colour15);
    report(0, x, y, w, h, 0, 0);
}

void rb_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    // Tracking is asked once for the whole copy, so reports 3 and 4 are sent as a pair or not at
    // all, even if the answer changes in between.
    if (!tracking()) {
        rb_active_ops->copy(src_x, src_y, dst_x, dst_y, w, h);
        return;
    }
    // Sent before the copy, unlike the other change reports, so the tracking hears of it while the
    // source and an overlapping destination are still unchanged; report 4 completes it afterwards.
    send(3, dst_x, dst_y, w, h, src_x, src_y);
    rb_active_ops->copy(src_x, src_y, dst_x, dst_y, w, h);
    send(4, 0, 0, 0, 0, 0, 0);
}

void rb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    rb_active_ops->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour15);
    report_tri(x0, y0, x1, y1, x2, y2);
    cached_perspective = 0;
}

void rb_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2) {
    rb_active_ops->draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    report_tri(x0, y0, x1, y1, x2, y2);
    cached_perspective = 0;
}

void rb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int tpage) {
    // The dump comes before the draw, since the draw may write over the VRAM it takes its texture
    // from, and before cached_perspective is cleared.
    if (dumping()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        dump_draw(tpage, clut_x, clut_y, rb_uv_limits_triangle(xs, ys, us, vs, cached_perspective));
    }
    rb_active_ops->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                          tpage);
    report_tri(x0, y0, x1, y1, x2, y2);
    cached_perspective = 0;
}

void rb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw) {
    if (dumping()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        dump_draw(tpage, clut_x, clut_y, rb_uv_limits_triangle(xs, ys, us, vs, cached_perspective));
    }
    rb_active_ops->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2,
                                                 c2, clut_x, clut_y, tpage, raw);
    report_tri(x0, y0, x1, y1, x2, y2);
    cached_perspective = 0;
}

void rb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    rb_active_ops->draw_flat_rect(x, y, w, h, colour15);
    report_rect(x, y, w, h);
}

void rb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage) {
    if (dumping())
        dump_draw(tpage, clut_x, clut_y, rb_uv_limits_rect(u, v, u + w, v + h));
    rb_active_ops->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage);
    report_rect(x, y, w, h);
}

void rb_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int tpage) {
    if (dumping())
        dump_draw(tpage, clut_x, clut_y, rb_uv_limits_rect(u0, v0, u1, v1));
    rb_active_ops->draw_textured_rect_uv(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
    report_rect(x, y, w, h);
}

void rb_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24) {
    rb_active_ops->draw_flat_line(x0, y0, x1, y1, colour24);
    report_line(x0, y0, x1, y1);
}

void rb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    rb_active_ops->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    report_line(x0, y0, x1, y1);
}

int rb_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    return rb_active_ops->render_display(out, stride_bytes, x, y, w, h);
}

int rb_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    return rb_active_ops->render_display_hires(out, stride_bytes, x, y, w, h);
}

// A single pixel is reported as a 1 by 1 rectangle, without clipping to the drawing area.
void rb_poke(int x, int y, uint16_t pixel) {
    rb_active_ops->poke(x, y, pixel);
    report(0, x, y, 1, 1, 0, 0);
}

uint16_t rb_vram_read(int x, int y) { return rb_active_ops->vram_read(x, y); }

void rb_upload(int x, int y, int w, int h, const uint16_t *src) {
    rb_active_ops->upload(x, y, w, h, src);
    report(1, x, y, w, h, 0, 0);
}

void rb_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    rb_active_ops->vram_transfer_out(x, y, w, h, dst);
}

void rb_set_draw_area(int x1, int y1, int x2, int y2) { rb_active_ops->set_draw_area(x1, y1, x2, y2); }
void rb_set_draw_offset(int x, int y) { rb_active_ops->set_draw_offset(x, y); }

// This and the other wide-surface calls do nothing when the table lacks the slot, so callers need
// no test of their own.
void rb_set_wide_extent(int width, int margin) {
    if (rb_active_ops->set_wide_extent)
        rb_active_ops->set_wide_extent(width, margin);
}

void rb_set_wide_view(int active, int shift, int clip_left, int clip_right) {
    if (rb_active_ops->set_wide_view)
        rb_active_ops->set_wide_view(active, shift, clip_left, clip_right);
}

void rb_select_wide_surface(int display_x) {
    if (rb_active_ops->select_wide_surface)
        rb_active_ops->select_wide_surface(display_x);
}

void rb_end_wide_surface() {
    if (rb_active_ops->end_wide_surface)
        rb_active_ops->end_wide_surface();
}

void rb_wide_fill_rows(int display_x, int first_row, int rows, uint16_t colour15) {
    if (rb_active_ops->wide_fill_rows)
        rb_active_ops->wide_fill_rows(display_x, first_row, rows, colour15);
}

void rb_wide_clear_margins(int display_x, int first_row, int rows, uint16_t colour15, int flags) {
    if (rb_active_ops->wide_clear_margins)
        rb_active_ops->wide_clear_margins(display_x, first_row, rows, colour15, flags);
}

int rb_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int first_row, int rows) {
    // A result of 0 here means that nothing was written to out.
    if (!rb_active_ops->render_wide_display)
        return 0;
    return rb_active_ops->render_wide_display(out, stride_bytes, display_x, first_row, rows);
}

int rb_wide_dump_full(uint32_t *out, int capacity, int *out_w, int *out_h, int display_x) {
    // Without the slot, out_w and out_h are left untouched as well, so the caller must look at the
    // result before reading them.
    if (!rb_active_ops->wide_dump_full)
        return 0;
    return rb_active_ops->wide_dump_full(out, capacity, out_w, out_h, display_x);
}

void rb_set_precise_depth(int on, float z0, float z1, float z2) {
    if (rb_active_ops->set_precise_depth)
        rb_active_ops->set_precise_depth(on, z0, z1, z2);
}

void rb_hd_upload(int begin) {
    // Any non-zero value is reduced to 1 before it reaches the backend.
    if (rb_active_ops->hd_upload)
        rb_active_ops->hd_upload(begin ? 1 : 0);
}

void rb_wide_copy_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                       int r, int g, int b, int raw, int blend_mode) {
    if (rb_active_ops->wide_copy_rect)
        rb_active_ops->wide_copy_rect(src_display_x, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw,
                                      blend_mode);
}

// Must be paired with rb_upload_transfer_end, which closes the hd_upload bracket opened here. The
// rectangle is reported as changed already at this point, before its new pixels arrive.
void rb_upload_transfer_begin(int x, int y, int w, int h) {
    if (rb_active_ops->hd_upload)
        rb_active_ops->hd_upload(1);
    report(2, x, y, w, h, 0, 0);
}

void rb_upload_transfer_end(int x, int y, int w, int h, const uint16_t *src) {
    rb_active_ops->upload(x, y, w, h, src);
    report(1, x, y, w, h, 0, 0);
    // The bracket is closed last, so both the upload and its report fall inside it.
    if (rb_active_ops->hd_upload)
        rb_active_ops->hd_upload(0);
}

void sw_uv_gradient_signs(const int xs[3], const int ys[3], const int us[3], const int vs[3], int *su, int *sv) {
    const int64_t u = uv_sign(xs, ys, us), v = uv_sign(xs, ys, vs);
    // Reduced to -1, 0 or 1 by comparison, because narrowing the 64-bit value to int could lose
    // its sign. Either output pointer may be null.
    if (su)
        *su = u > 0 ? 1 : (u < 0 ? -1 : 0);
    if (sv)
        *sv = v > 0 ? 1 : (v < 0 ? -1 : 0);
}

void sw_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3]) {
    // Takes the perspective flag from the software rasteriser's own state, not from
    // cached_perspective, which serves the dump path.
    const RbUvRect r = rb_uv_limits_triangle(xs, ys, us, vs, sw_state.persp_on);
    sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
}
