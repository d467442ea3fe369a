// The recording "opengl" table: while the render thread runs, every
// operation the GPU core asks of the OpenGL renderer becomes a record in the
// render ring (main thread), with the main thread's copies of the drawing
// area, scale and VRAM kept up to date; presents travel as records with
// their overlay images.
#include "gl/gl_render_thread.h"
#include "gl/gl_render_thread_internal.h"

#include "gl/gl_backend.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <cstring>

using namespace gl_record_impl;

namespace {

// The main thread's copy receives every upload too, as the software
// rasteriser's upload writes it (rows and columns wrap at the edges).
void main_copy_upload(int x, int y, int w, int h, const uint16_t *src) {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (!src || w < 1 || h < 1 || !rt.main_copy)
        return;
    for (int j = 0; j < h; j++) {
        uint16_t *row = rt.main_copy + (size_t((y + j) & 511) << 10);
        const uint16_t *s = src + size_t(j) * size_t(w);
        for (int i = 0; i < w; i++)
            row[(x + i) & 1023] = s[i];
    }
}

// ---- recording table -------------------------------------------------------

int32_t c16(uint32_t v) { return int32_t(v & 0xFFFF); }

void rec_init(uint16_t *vram) {
    GlRenderThreadState &rt = gl_render_thread_state;
    const bool running = gl_renderer_state.render_thread_mode && rb_thread_active();
    if (running && !rb_on_render_thread())
        gl_render_sync("init");
    // The array the GPU core now draws into is the main thread's copy: it
    // seeds the render thread's copy at the next hand-back.
    if (running)
        rt.main_copy = vram;
    gl_renderer_state.hd_upload_active = 0;
    rb_gl_init(vram);
    if (gl_renderer_state.hd_mode_deferred)
        gl_set_hd_texture_mode(1);
    // Called on the render thread itself, the rasteriser and the HD texture
    // layer go on reading the render thread's copy.
    if (running && !rb_gl_held() && rt.render_copy) {
        gl_vram_shadow = rt.render_copy;
        sw_set_current_vram(rt.render_copy);
        if (rb_hdtex_hooks.set_vram)
            rb_hdtex_hooks.set_vram(rt.render_copy);
    }
}

// HD texture reports follow the records they describe on the render thread,
// where the tracking reads the render thread's VRAM copy.
void rec_vram_write_notify(int kind, int a, int b, int c, int d, int e, int f) {
    if (!gl_use_render_thread())
        return rb_hdtex_report_now(kind, a, b, c, d, e, f);
    record(R_VRAM_NOTIFY, {kind, a, b, c, d, e, f});
    gl_render_thread_state.hd_reports_recorded++;
}

// The bracket of a CPU-to-VRAM transfer: in HD texture mode the transfer
// runs on the main thread against its own VRAM copy, and a switch of the
// mode asked for during it is made at its end.
void rec_hd_upload(int begin) {
    GlRendererState &g = gl_renderer_state;
    g.hd_upload_active = begin ? 1 : 0;
    if (begin) {
        if (g.hd_texture_mode)
            gl_render_sync("hd_upload");
    } else if (g.hd_mode_deferred) {
        gl_set_hd_texture_mode(1);
    }
}

void rec_set_scale(int scale) {
    gl_render_sync("set_scale");
    rb_gl_set_scale(scale);
}

// The queries answer from the main thread's copies whenever operations are
// being recorded; asking is no reason to drain the thread or to send state.
int rec_get_scale() {
    if (gl_render_thread_records())
        return gl_render_thread_state.rec_scale;
    return rb_gl_get_scale();
}

int rec_texture_filter(int mode) {
    gl_render_sync("texture_filter");
    return rb_gl_texture_filter(mode);
}

void rec_semi(int enabled, int mode) {
    if (!gl_use_render_thread())
        return rb_gl_set_semi_transparency(enabled, mode);
    record(R_SEMI, {enabled, mode});
}

void rec_mask(int set_mask, int check_mask) {
    if (!gl_use_render_thread())
        return rb_gl_set_mask_bits(set_mask, check_mask);
    record(R_MASK, {set_mask, check_mask});
}

void rec_window(uint32_t word) {
    if (!gl_use_render_thread())
        return rb_gl_set_texture_window(word);
    record(R_WINDOW, {int32_t(word)});
}

void rec_modulation(int r, int g, int b, int raw) {
    if (!gl_use_render_thread())
        return rb_gl_set_modulation(r, g, b, raw);
    record(R_MODULATION, {r, g, b, raw});
}

void rec_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!gl_use_render_thread())
        return rb_gl_set_precise_xy(on, x0, y0, x1, y1, x2, y2);
    record(R_PRECISE_XY, {on, x0, y0, x1, y1, x2, y2});
}

int rec_vertex_w(int on, float w0, float w1, float w2) {
    if (!gl_use_render_thread())
        return rb_gl_set_vertex_w(on, w0, w1, w2);
    record(R_VERTEX_W, {on, fbits(w0), fbits(w1), fbits(w2)});
    return 0;
}

void rec_dither(int on) {
    if (!gl_use_render_thread())
        return rb_gl_set_dither(on);
    record(R_DITHER, {on ? 1 : 0});
}

void rec_fill(int x, int y, int w, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_fill(x, y, w, h, c);
    record(R_FILL, {x, y, w, h, int32_t(c)});
}

void rec_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gl_use_render_thread())
        return rb_gl_copy(sx, sy, dx, dy, w, h);
    record(R_COPY, {sx, sy, dx, dy, w, h});
}

void rec_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    record_draw(R_FLAT_TRI, {x0, y0, x1, y1, x2, y2, int32_t(c)});
}

void rec_shaded_tri(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    record_draw(R_SHADED_TRI, {x0, y0, int32_t(c0), x1, y1, int32_t(c1), x2, y2, int32_t(c2)});
}

void rec_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                 int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tpage);
    record_draw(R_TEX_TRI, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, c16(uint32_t(cx)), c16(uint32_t(cy)),
                       c16(uint32_t(tpage))});
}

void rec_shaded_tex_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                        int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int tpage, int raw) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                   cy, tpage, raw);
    record_draw(R_SHADED_TEX_TRI, {x0, y0, u0, v0, int32_t(c0), x1, y1, u1, v1, int32_t(c1), x2, y2, u2, v2,
                              int32_t(c2), c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage)), raw});
}

void rec_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_rect(x, y, w, h, c);
    record_draw(R_FLAT_RECT, {x, y, w, h, int32_t(c)});
}

void rec_tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_rect(x, y, w, h, u, v, cx, cy, tpage);
    record_draw(R_TEX_RECT, {x, y, w, h, u, v, c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage))});
}

void rec_tex_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_rect_uv(x, y, w, h, u0, v0, u1, v1, cx, cy, tpage);
    record_draw(R_TEX_RECT_UV,
           {x, y, w, h, u0, v0, u1, v1, c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage))});
}

void rec_flat_line(int x0, int y0, int x1, int y1, uint32_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_line(x0, y0, x1, y1, c);
    record_draw(R_FLAT_LINE, {x0, y0, x1, y1, int32_t(c)});
}

void rec_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    record_draw(R_SHADED_LINE, {x0, y0, int32_t(c0), x1, y1, int32_t(c1)});
}

int rec_render_display(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_render_sync("render_display");
    return rb_gl_render_display(out, stride, x, y, w, h);
}

int rec_render_display_hires(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_render_sync("render_display_hires");
    return rb_gl_render_display_hires(out, stride, x, y, w, h);
}

void rec_poke(int x, int y, uint16_t p) {
    if (!gl_use_render_thread())
        return rb_gl_poke(x, y, p);
    main_copy_upload(x, y, 1, 1, &p);
    record(R_POKE, {x, y, int32_t(p)});
}

uint16_t rec_vram_read(int x, int y) {
    gl_render_sync("vram_read");
    return rb_gl_vram_read(x, y);
}

void rec_upload(int x, int y, int w, int h, const uint16_t *src) {
    if (!gl_use_render_thread())
        return rb_gl_upload(x, y, w, h, src);
    main_copy_upload(x, y, w, h, src);
    const uint64_t pixels = (w > 0 && h > 0 && src) ? uint64_t(w) * uint64_t(h) : 0;
    const uint64_t bytes = 16 + ((pixels * 2 + 3) & ~uint64_t(3));
    void *p = bytes <= UINT32_MAX ? rb_ring_alloc(R_UPLOAD, 0, uint32_t(bytes)) : nullptr;
    if (!p) {
        gl_render_sync("oversize_upload");
        rb_gl_upload(x, y, w, h, src);
        return;
    }
    int32_t *words = static_cast<int32_t *>(p);
    words[0] = x;
    words[1] = y;
    words[2] = pixels ? w : 0;
    words[3] = pixels ? h : 0;
    if (pixels) {
        std::memcpy(words + 4, src, size_t(pixels) * 2);
        if (pixels & 1)
            reinterpret_cast<uint16_t *>(words + 4)[pixels] = 0;
    }
    rb_ring_publish();
}

void rec_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    gl_render_sync("vram_transfer_out");
    rb_gl_vram_transfer_out(x, y, w, h, dst);
}

void rec_set_draw_area(int x1, int y1, int x2, int y2) {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (!gl_use_render_thread())
        return rb_gl_set_draw_area(x1, y1, x2, y2);
    rt.rec_draw[0] = std::clamp(x1, 0, 1023);
    rt.rec_draw[1] = std::clamp(y1, 0, 511);
    rt.rec_draw[2] = std::clamp(x2, 0, 1023);
    rt.rec_draw[3] = std::clamp(y2, 0, 511);
    record(R_DRAW_AREA, {x1, y1, x2, y2});
}

void rec_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (!gl_render_thread_records())
        return rb_gl_get_draw_area(x1, y1, x2, y2);
    if (x1)
        *x1 = rt.rec_draw[0];
    if (y1)
        *y1 = rt.rec_draw[1];
    if (x2)
        *x2 = rt.rec_draw[2];
    if (y2)
        *y2 = rt.rec_draw[3];
}

void rec_set_draw_offset(int x, int y) {
    if (!gl_use_render_thread())
        return rb_gl_set_draw_offset(x, y);
    record(R_DRAW_OFFSET, {x, y});
}

// Native-wide operations: the main thread keeps its own view of which
// display positions the render thread will have surfaces for.
void rec_wide_extent(int width, int margin) {
    if (!gl_use_render_thread())
        return gl_wide_set_extent(width, margin);
    // The main thread's copies follow only while the pipeline is up; the
    // record goes to the render thread either way.
    if (gl_renderer_state.pipeline_active)
        gl_wide_claim_extent(width, margin);
    record(R_WIDE_EXTENT, {width, margin});
}

void rec_wide_view(int active, int shift, int left, int right) {
    if (!gl_use_render_thread())
        return gl_wide_set_view(active, shift, left, right);
    record(R_WIDE_VIEW, {active, shift, left, right});
}

void rec_wide_select(int x) {
    if (!gl_use_render_thread())
        return gl_wide_select(x);
    gl_wide_claim_set_selected(gl_renderer_state.pipeline_active ? gl_wide_claim(x) : 0);
    record(R_WIDE_SELECT, {x});
}

void rec_wide_end() {
    if (!gl_use_render_thread())
        return gl_wide_deselect();
    gl_wide_claim_set_selected(0);
    record(R_WIDE_END, {0});
}

void rec_wide_rows(int x, int y, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return gl_wide_clear_rows(x, y, h, c);
    if (gl_renderer_state.pipeline_active && gl_opts.ws_ablate != 1)
        gl_wide_claim(x);
    record(R_WIDE_ROWS, {x, y, h, int32_t(c)});
}

void rec_wide_margins(int x, int y, int h, uint16_t c, int sides) {
    if (!gl_use_render_thread())
        return gl_wide_clear_margins(x, y, h, c, sides);
    // Without a margin the render thread clears nothing and makes no
    // surface, so no display position is claimed for one.
    if (gl_renderer_state.pipeline_active && gl_opts.ws_ablate != 1 && gl_wide_claim_margin() > 0)
        gl_wide_claim(x);
    record(R_WIDE_MARGINS, {x, y, h, int32_t(c), sides});
}

int rec_render_wide(uint32_t *out, int stride, int x, int y, int h) {
    gl_render_sync("render_wide_display");
    return gl_render_wide_display(out, stride, x, y, h);
}

int rec_wide_dump(uint32_t *out, int capacity, int *w, int *h, int x) {
    gl_render_sync("wide_dump_full");
    return gl_wide_dump_full(out, capacity, w, h, x);
}

void rec_wide_copy(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                   int mode) {
    if (!gl_use_render_thread())
        return gl_wide_copy_rect(src_key, sx, sy, dx, dy, w, h, r, g, b, raw, mode);
    record(R_WIDE_COPY, {src_key, sx, sy, dx, dy, w, h, r, g, b, raw, mode});
}

void rec_precise_depth(int on, float z0, float z1, float z2) {
    if (!gl_use_render_thread())
        return rb_gl_set_precise_depth(on, z0, z1, z2);
    record(R_PRECISE_DEPTH, {on, fbits(z0), fbits(z1), fbits(z2)});
}

} // namespace

const RendererOps gl_record_ops = {
    "opengl",
    rec_init,
    rec_set_scale,
    rec_get_scale,
    rec_texture_filter,
    rb_gl_get_texture_filter,
    rec_semi,
    rec_mask,
    rec_window,
    rec_modulation,
    rec_precise_xy,
    rec_vertex_w,
    rec_dither,
    rec_fill,
    rec_copy,
    rec_flat_tri,
    rec_shaded_tri,
    rec_tex_tri,
    rec_shaded_tex_tri,
    rec_flat_rect,
    rec_tex_rect,
    rec_tex_rect_uv,
    rec_flat_line,
    rec_shaded_line,
    rec_render_display,
    rec_render_display_hires,
    rec_poke,
    rec_vram_read,
    rec_upload,
    rec_transfer_out,
    rec_set_draw_area,
    rec_get_draw_area,
    rec_set_draw_offset,
    rec_wide_extent,
    rec_wide_view,
    rec_wide_select,
    rec_wide_end,
    rec_wide_rows,
    rec_wide_margins,
    rec_render_wide,
    rec_wide_dump,
    rec_precise_depth,
    rec_vram_write_notify,
    rec_hd_upload,
    rec_wide_copy,
};

void gl_set_present_sources(const GlPresentSources &sources) { gl_render_thread_state.present_sources = sources; }

int gl_record_interpolation_suspend(int on, void (*apply)(int)) {
    if (!gl_use_render_thread())
        return 0;
    gl_render_thread_state.suspend_executor = apply;
    record(R_INTERP_SUSPEND, {on ? 1 : 0});
    return 1;
}

int gl_record_present(int type, int argc, const uint32_t *args) {
    GlRenderThreadState &rt = gl_render_thread_state;
    if ((type != GL_RECORD_PRESENT && type != GL_RECORD_PRESENT_WIDE) || !gl_use_render_thread())
        return 0;
    PresentHeader hdr{};
    hdr.osd_changed = rt.present_sources.osd_dirty && rt.present_sources.osd_dirty() ? 1 : 0;
    const uint32_t *pixels[4] = {};
    uint64_t bytes = sizeof hdr;
    for (int i = 0; i < 4; i++) {
        int w = 0, h = 0;
        if (!rt.present_sources.image || !rt.present_sources.image(i, &pixels[i], &w, &h) || !pixels[i] || w <= 0 ||
            h <= 0 || w > 8192 || h > 8192)
            continue;
        hdr.mask |= 1u << i;
        hdr.width[i] = w;
        hdr.height[i] = h;
        bytes += uint64_t(w) * uint64_t(h) * 4;
    }
    hdr.slot2_fraction = 0.5f;
    hdr.argc = std::clamp(argc, 0, 8);
    if (args)
        std::memcpy(hdr.args, args, size_t(hdr.argc) * 4);
    void *p = bytes <= UINT32_MAX ? rb_ring_alloc(uint16_t(type), 0, uint32_t(bytes)) : nullptr;
    if (!p)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(p);
    std::memcpy(out, &hdr, sizeof hdr);
    out += sizeof hdr;
    for (int i = 0; i < 4; i++)
        if (hdr.mask >> i & 1) {
            const size_t n = size_t(hdr.width[i]) * size_t(hdr.height[i]) * 4;
            std::memcpy(out, pixels[i], n);
            out += n;
        }
    rb_ring_publish();
    if (rt.present_sources.osd_clear_dirty)
        rt.present_sources.osd_clear_dirty();
    rt.presents_recorded.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

namespace {
// While native-wide drawing is set up, a change of the widescreen layer's
// state goes to the render thread ahead of the operation being recorded.
// A record the ring refuses is dropped (the next change sends it again).
void note_wide_state() {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (gl_wide_claim_width() <= 0)
        return;
    int now[3];
    gl_wide_state_now(now);
    if (rt.wide_state_sent && std::memcmp(now, rt.wide_state_last, sizeof now) == 0)
        return;
    void *p = rb_ring_alloc(R_WIDE_STATE, 0, sizeof now);
    if (!p)
        return;
    std::memcpy(p, now, sizeof now);
    rb_ring_publish();
    std::memcpy(rt.wide_state_last, now, sizeof now);
    rt.wide_state_sent = true;
    rt.wide_state_records++;
}
} // namespace

int gl_render_thread_records() {
    return gl_renderer_state.render_thread_mode && rb_thread_active() && !rb_gl_held() && !rb_on_render_thread() ? 1 : 0;
}

int gl_use_render_thread() {
    const int use = gl_render_thread_records();
    if (!use)
        return 0;
    // A 24-bit display (a movie frame) is built from the CPU copy: the
    // thread is drained and the operation runs here, so nothing the ring
    // still holds reaches the surface after it.
    if (gpu_display_is_24bit()) {
        gl_render_sync("depth24");
        return 0;
    }
    note_wide_state();
    return 1;
}

uint64_t gl_wide_state_records() { return gl_render_thread_state.wide_state_records; }
uint64_t gl_hd_reports_recorded() { return gl_render_thread_state.hd_reports_recorded; }

void gl_record_note_scale(int scale) { gl_render_thread_state.rec_scale = scale; }

void gl_record_seed_copies() {
    GlRenderThreadState &rt = gl_render_thread_state;
    rt.rec_scale = gl_renderer_state.effective_scale;
    rt.rec_draw[0] = gl_renderer_state.draw_x1;
    rt.rec_draw[1] = gl_renderer_state.draw_y1;
    rt.rec_draw[2] = gl_renderer_state.draw_x2;
    rt.rec_draw[3] = gl_renderer_state.draw_y2;
    gl_wide_claim_reset();
}
