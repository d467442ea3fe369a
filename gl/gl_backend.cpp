// The direct "opengl" table: each operation keeps the CPU copy of VRAM when
// it must be authoritative (pipeline down, 24-bit display, dual raster),
// keeps the renderer's copy of the drawing state, and draws on the GPU.
#include "gl/gl_backend.h"
#include "gl/gl_texture_banks.h"

#include "gl/gl_context.h"
#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
int semi_arg() { return gl_renderer_state.semi_enabled ? gl_renderer_state.semi_mode : -1; }

// The per-triangle state ends with its triangle, on both sides: the
// software rasteriser was given it too and may not have drawn the triangle.
void clear_primitive_flags() {
    gl_renderer_state.precise_on = 0;
    gl_renderer_state.vertex_w_on = 0;
    gl_renderer_state.depth_on = 0;
    sw_end_triangle();
}

uint32_t c15_to_24(uint16_t c) {
    return uint32_t(c & 31) << 3 | uint32_t((c >> 5) & 31) << 11 | uint32_t((c >> 10) & 31) << 19;
}

bool all_zero(const uint16_t *v) {
    const uint64_t *p = reinterpret_cast<const uint64_t *>(v);
    for (size_t i = 0; i < 1024 * 512 / 4; i++)
        if (p[i])
            return false;
    return true;
}
} // namespace

int gl_cpu_copy_maintained() {
    const GlRendererState &g = gl_renderer_state;
    return !g.pipeline_active || g.latch24 || ((gl_settings.dual_raster || g.hd_texture_mode) && !g.generating);
}

void gl_sync_cpu() {
    // The GPU surface is newer than the CPU copy only while the OpenGL tables
    // draw. Once the software rasteriser has taken over, the CPU copy is its
    // picture and the surface holds what OpenGL drew before: a read-back
    // would put that back over it.
    if (!gl_renderer_state.pipeline_active || rb_backend_kind() != RB_KIND_OPENGL)
        return;
    gl_render_sync("sync_cpu");
    gl_invalidate_present();
    gl_vram_readback();
}

int gl_surface_for_present(GlSurfaceView *out, uint64_t tiles[32]) {
    return gl_surface_for_present_area(out, tiles, 0, 0);
}

int gl_surface_for_present_area(GlSurfaceView *out, uint64_t tiles[32], int x, int w) {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !out)
        return 0;
    gl_render_sync("present");
    constexpr int kSitePresent = 9;
    gl_flush_batches(kSitePresent);
    gl_upload_flush();
    gl_depth_frame_start();
    out->texture = g.scaled_tex;
    out->framebuffer = g.scaled_fbo;
    out->scale = std::max(g.surface_scale, 1);
    out->allocated_scale = std::max(g.scaled_alloc_scale, out->scale);
    out->accurate = gl_settings.accurate_blending;
    out->origin_x = 0;
    out->units_w = 1024;
    if (g.hires_window_mode && w > 0)
        if (const GlHiresTile *t = gl_hires_window_for(x, x + w)) {
            out->texture = t->texture;
            out->framebuffer = t->framebuffer;
            out->scale = out->allocated_scale = t->scale;
            out->origin_x = t->x0;
            out->units_w = t->x1 - t->x0;
        }
    if (tiles)
        for (int r = 0; r < 32; r++) {
            tiles[r] |= g.tiles[r];
            g.tiles[r] = 0;
        }
    return 1;
}

int gl_present_needs_cpu_frame() { return gl_renderer_state.pipeline_active && gl_renderer_state.latch24 ? 1 : 0; }

void gl_set_requested_scale(int scale) { gl_settings.requested_scale = std::clamp(scale, 1, 32); }
void gl_set_swap_interval(int interval) {
    // The render thread swaps on the renderer's context: the interval is set
    // here while the main thread holds it, and stays with it.
    gl_render_sync("set_swap_interval");
    GlRendererState &g = gl_renderer_state;
    gl_settings.swap_interval = std::clamp(interval, -1, 1);
    gl_settings.swap_interval_sets++;
    if (!g.context || gl_render_thread_records())
        return;
    if (!gl_context_set_swap_interval(g.context, gl_settings.swap_interval) && gl_settings.swap_interval < 0) {
        gl_context_set_swap_interval(g.context, 1);
        gl_settings.swap_interval = 1;
    }
}

int gl_swap_interval_get() { return gl_settings.swap_interval; }

int gl_get_swap_interval() {
    gl_render_sync("get_swap_interval");
    if (!gl_renderer_state.context) return -2;
    if (gl_settings.present_thread_running) return gl_settings.swap_interval;
    int interval = 0;
    return gl_context_swap_interval(gl_renderer_state.context, &interval) ? interval : -2;
}

void gl_set_present_thread(int wanted, int slots) {
    gl_settings.present_thread_wanted = wanted ? 1 : 0;
    gl_settings.present_thread_slots = std::clamp(slots, 2, 4);
}

int gl_present_thread_wanted(int *slots) {
    if (slots) *slots = gl_settings.present_thread_slots;
    return gl_settings.present_thread_wanted;
}

void gl_note_present_thread_running(int on) { gl_settings.present_thread_running = on ? 1 : 0; }

int gl_vendor_is_nvidia() { return gl_renderer_state.vendor_nvidia; }

void gl_set_cpu_auth_dual(int on) {
    gl_render_sync("set_cpu_auth_dual");
    gl_settings.dual_raster = on ? 1 : 0;
    // The CPU copy is the truth from now on: nothing is read back.
    if (on) {
        gl_renderer_state.gpu_newer = 0;
        gl_renderer_state.readback.valid = 0;
    }
}

int gl_cpu_auth_dual_get() { return gl_settings.dual_raster; }

void gl_flush_cpu_uploads() {
    gl_render_sync("flush_cpu_uploads");
    if (!gl_renderer_state.pipeline_active)
        return;
    gl_flush_batches(24);
    gl_flush_pending();
}

void rb_gl_init(uint16_t *vram) {
    GlRendererState &g = gl_renderer_state;
    if (g.pipeline_active && gl_vram_shadow == vram) {
        // A reset that kept VRAM keeps what the GPU drew; one that cleared it
        // makes the cleared CPU copy the truth for the GPU as well.
        if (all_zero(vram)) {
            g.gpu_newer = 0;
            g.readback.valid = 0;
        } else {
            gl_vram_readback();
        }
    }
    gl_vram_shadow = vram;
    if (!g.render_thread_mode)
        g.render_vram = vram;
    sw_init(vram);
    g.draw_x1 = g.draw_y1 = 0;
    g.draw_x2 = 1023;
    g.draw_y2 = 511;
    g.semi_enabled = g.semi_mode = 0;
    g.set_mask = g.check_mask = 0;
    g.tw_mask_x = g.tw_mask_y = g.tw_off_x = g.tw_off_y = 0;
    g.mod_r = g.mod_g = g.mod_b = 128;
    g.mod_raw = 0;
    g.dither = 0;
    clear_primitive_flags();
    if (g.pipeline_active) {
        gl_flush_batches(20);
        g.upload_count = 0;
        gl_queue_vram_upload_rect(0, 0, 1023, 511);
    }
}

void rb_gl_set_scale(int scale) {
    scale = std::clamp(scale, 1, 32);
    gl_settings.requested_scale = scale;
    sw_set_scale(1);
    if (gl_renderer_state.pipeline_active && scale != gl_renderer_state.surface_scale)
        gl_set_internal_scale_live(scale);
}

int rb_gl_get_scale() { return gl_renderer_state.pipeline_active ? gl_renderer_state.effective_scale : gl_settings.requested_scale; }

int rb_gl_texture_filter(int mode) {
    gl_renderer_state.filter_mode = (mode >= 0 && mode <= 3) ? mode : 0;
    return sw_texture_filter(mode != 0);
}

int rb_gl_get_texture_filter() { return gl_renderer_state.filter_mode; }

void rb_gl_set_semi_transparency(int enabled, int mode) {
    gl_renderer_state.semi_enabled = enabled ? 1 : 0;
    gl_renderer_state.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void rb_gl_set_mask_bits(int set_mask, int check_mask) {
    GlRendererState &g = gl_renderer_state;
    set_mask = set_mask ? 1 : 0;
    check_mask = check_mask ? 1 : 0;
    if (g.pipeline_active && check_mask != g.check_mask)
        gl_flush_batches(21);
    if (g.pipeline_active && check_mask && !g.check_mask) {
        gl_flush_pending();
        gl_rebuild_mask_stencil();
    }
    g.set_mask = set_mask;
    g.check_mask = check_mask;
    sw_set_mask_bits(set_mask, check_mask);
}

void rb_gl_set_texture_window(uint32_t word) {
    gl_renderer_state.tw_mask_x = int(word & 31);
    gl_renderer_state.tw_mask_y = int((word >> 5) & 31);
    gl_renderer_state.tw_off_x = int((word >> 10) & 31);
    gl_renderer_state.tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void rb_gl_set_modulation(int r, int g, int b, int raw) {
    gl_renderer_state.mod_r = r & 255;
    gl_renderer_state.mod_g = g & 255;
    gl_renderer_state.mod_b = b & 255;
    gl_renderer_state.mod_raw = raw ? 1 : 0;
    sw_set_modulation(r, g, b, raw);
}

void rb_gl_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    GlRendererState &g = gl_renderer_state;
    g.precise_on = on != 0;
    if (on) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; i++) {
            g.px[i] = float(xs[i]) / 65536.0f;
            g.py[i] = float(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_xy(on, x0, y0, x1, y1, x2, y2);
}

int rb_gl_set_vertex_w(int on, float w0, float w1, float w2) {
    GlRendererState &g = gl_renderer_state;
    g.vertex_w_on = on && w0 > 0 && w1 > 0 && w2 > 0;
    g.w[0] = w0;
    g.w[1] = w1;
    g.w[2] = w2;
    return sw_set_vertex_w(on, w0, w1, w2);
}

void rb_gl_set_dither(int on) { gl_renderer_state.dither = on ? 1 : 0; }

void rb_gl_set_precise_depth(int on, float z0, float z1, float z2) {
    GlRendererState &g = gl_renderer_state;
    g.depth_on = on && z0 > 0 && z1 > 0 && z2 > 0;
    g.z[0] = z0;
    g.z[1] = z1;
    g.z[2] = z2;
}

void rb_gl_fill(int x, int y, int w, int h, uint16_t colour15) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_fill(x, y, w, h, colour15);
    if (gl_renderer_state.pipeline_active) {
        gl_fill_rect(x, y, w, h, colour15);
        // Depths only go stale where depth-tested primitives drew.
        if (gl_renderer_state.depth_drawn)
            gl_depth_request_clear(2);
    }
}

void rb_gl_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_copy(src_x, src_y, dst_x, dst_y, w, h);
    if (gl_renderer_state.pipeline_active)
        gl_copy_rect(src_x, src_y, dst_x, dst_y, w, h);
}

void rb_gl_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour15);
    if (gl_renderer_state.pipeline_active) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint32_t c = c15_to_24(colour15);
        const uint32_t cs[3] = {c, c, c};
        gl_draw_polygon_pass(GL_TRIANGLES, xs, ys, cs, 3, semi_arg());
    }
    clear_primitive_flags();
}

void rb_gl_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                uint32_t c2) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (gl_renderer_state.pipeline_active) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint32_t cs[3] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF, c2 & 0xFFFFFF};
        gl_renderer_state.shaded_flag = 1;
        gl_draw_polygon_pass(GL_TRIANGLES, xs, ys, cs, 3, semi_arg());
        gl_renderer_state.shaded_flag = 0;
    }
    clear_primitive_flags();
}

namespace {
// In HD texture mode the CPU copy of VRAM is drawn with the software
// rasteriser's CPU-authoritative rules (no filtering, no precise positions),
// so that it holds what the game drew, not what the replacement shows. The
// mode the host had set is put back afterwards, whatever it was.
struct CpuAuthoritativeDraw {
    int previous = sw_cpu_auth_mode();
    CpuAuthoritativeDraw() { sw_set_cpu_auth_mode(1); }
    ~CpuAuthoritativeDraw() { sw_set_cpu_auth_mode(previous); }
    CpuAuthoritativeDraw(const CpuAuthoritativeDraw &) = delete;
    CpuAuthoritativeDraw &operator=(const CpuAuthoritativeDraw &) = delete;
};
} // namespace

void rb_gl_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, int clut_x, int clut_y, int tpage) {
    GlRendererState &g = gl_renderer_state;
    gl_invalidate_present();
    const bool cpu = gl_cpu_copy_maintained();
    if (cpu && !g.hd_texture_mode)
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
    if (g.pipeline_active) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t c = uint32_t(g.mod_r) | uint32_t(g.mod_g) << 8 | uint32_t(g.mod_b) << 16;
        const uint32_t cs[3] = {c, c, c};
        gl_draw_sprite_pass(xs, ys, us, vs, cs, clut_x, clut_y, tpage, g.mod_raw, semi_arg(), nullptr, 0);
    }
    if (cpu && g.hd_texture_mode) {
        const CpuAuthoritativeDraw scope;
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
    }
    clear_primitive_flags();
}

void rb_gl_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                         int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                         int clut_x, int clut_y, int tpage, int raw) {
    GlRendererState &g = gl_renderer_state;
    gl_invalidate_present();
    // A triangle textured from a mod's bank exists only on the GL surfaces:
    // the video-memory copy has no such texels.
    const bool cpu = gl_cpu_copy_maintained() && !gl_texture_bank_for_draw(0);
    if (cpu && !g.hd_texture_mode)
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                         clut_y, tpage, raw);
    if (g.pipeline_active) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF, c2 & 0xFFFFFF};
        gl_draw_sprite_pass(xs, ys, us, vs, cs, clut_x, clut_y, tpage, raw, semi_arg(), nullptr, 0);
    }
    if (cpu && g.hd_texture_mode) {
        const CpuAuthoritativeDraw scope;
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                         clut_y, tpage, raw);
    }
    clear_primitive_flags();
}

void rb_gl_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_draw_flat_rect(x, y, w, h, colour15);
    if (gl_renderer_state.pipeline_active)
        gl_draw_flat_rect(x, y, w, h, colour15, semi_arg());
}

void rb_gl_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage) {
    GlRendererState &g = gl_renderer_state;
    gl_invalidate_present();
    const bool cpu = gl_cpu_copy_maintained();
    if (cpu && !g.hd_texture_mode)
        sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage);
    if (g.pipeline_active)
        gl_draw_rect_pass(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, semi_arg());
    if (cpu && g.hd_texture_mode) {
        const CpuAuthoritativeDraw scope;
        sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage);
    }
}

void rb_gl_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                 int clut_y, int tpage) {
    GlRendererState &g = gl_renderer_state;
    gl_invalidate_present();
    const bool cpu = gl_cpu_copy_maintained();
    if (cpu && !g.hd_texture_mode)
        sw_draw_textured_rect_uv(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
    if (g.pipeline_active)
        gl_draw_rect_pass(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, semi_arg());
    if (cpu && g.hd_texture_mode) {
        const CpuAuthoritativeDraw scope;
        sw_draw_textured_rect_uv(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
    }
}

void rb_gl_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_draw_flat_line(x0, y0, x1, y1, colour24);
    if (gl_renderer_state.pipeline_active) {
        const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
        const uint32_t cs[2] = {colour24 & 0xFFFFFF, colour24 & 0xFFFFFF};
        gl_draw_polygon_pass(GL_LINES, xs, ys, cs, 2, semi_arg());
    }
}

void rb_gl_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    gl_invalidate_present();
    if (gl_cpu_copy_maintained())
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gl_renderer_state.pipeline_active) {
        const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
        const uint32_t cs[2] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF};
        gl_renderer_state.shaded_flag = 1;
        gl_draw_polygon_pass(GL_LINES, xs, ys, cs, 2, semi_arg());
        gl_renderer_state.shaded_flag = 0;
    }
}

int rb_gl_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    gl_invalidate_present();
    gl_vram_readback();
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

// The display area as the scaled surface holds it: w x h VRAM pixels at
// the internal scale, in a buffer the caller sized for the scale this
// backend reports (rows of stride_bytes, h x scale of them). Without the
// pipeline, or when the surface's scale does not fit that buffer, the CPU
// copy's picture at 1x.
// The CPU copy's picture at its own 1x (the software rasteriser is kept at
// scale 1 under this backend); the picture at the internal scale is
// gl_read_display_hires's.
int rb_gl_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    gl_invalidate_present();
    gl_vram_readback();
    return sw_render_display_hires(out, stride_bytes, x, y, w, h);
}

int gl_read_display_hires(int x, int y, int w, int h, uint32_t *pixels, int capacity, int *width, int *height) {
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!pixels || w < 1 || h < 1 || capacity < 1)
        return 0;
    gl_render_sync("read_display_hires");
    const GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.context)
        return 0;
    const int64_t row = int64_t(w) * std::max(rb_gl_get_scale(), 1) * 4;
    if (row > INT32_MAX)
        return 0;
    int ow = 0, oh = 0;
    const int got = gl_read_scaled_rect(x, y, w, h, pixels, int(row), capacity, &ow, &oh);
    if (width)
        *width = ow;
    if (height)
        *height = oh;
    return got;
}

void rb_gl_poke(int x, int y, uint16_t pixel) {
    gl_invalidate_present();
    sw_poke(x, y, pixel);
    gl_queue_vram_upload(x & 1023, y & 511, 1, 1);
}

uint16_t rb_gl_vram_read(int x, int y) {
    gl_invalidate_present();
    gl_vram_readback();
    return sw_vram_read(x, y);
}

void rb_gl_upload(int x, int y, int w, int h, const uint16_t *src) {
    GlRendererState &g = gl_renderer_state;
    gl_invalidate_present();
    sw_upload(x, y, w, h, src);
    if (w <= 0 || h <= 0)
        return;
    // Movie frames on a 24-bit display stay off the GPU surface: the present
    // shows the CPU copy while the latch is set.
    if (g.latch24 && !gl_render_thread_is_current() && gpu_display_is_24bit() && (w > 256 || h > 256)) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const int cw = std::max((info.width * 3 + 1) / 2, 8);
        const int dh = std::max(info.height, 1);
        const int dx = info.x & 1023, dy = info.y & 511;
        const bool overlaps = x < dx + cw && x + w > dx && y < dy + dh && y + h > dy;
        if (overlaps && ((h >= dh - 8 && h <= dh + 16 && w >= cw * 3 / 4) || int64_t(w) * h >= int64_t(cw) * dh / 2)) {
            if (w >= 1024 && h >= 512) {
                g.display24.valid = 0;
                gl_queue_vram_upload(x, y, w, h);
            }
            gl_display24_note();
            gl_coh_record(GL_COH_GUEST_UPLOAD, x, y, x + w - 1, y + h - 1);
            return;
        }
    }
    gl_queue_vram_upload(x, y, w, h);
    gl_coh_record(GL_COH_GUEST_UPLOAD, x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1);
}

void rb_gl_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    gl_invalidate_present();
    gl_vram_readback();
    sw_vram_transfer_out(x, y, w, h, dst);
}

void rb_gl_set_draw_area(int x1, int y1, int x2, int y2) {
    GlRendererState &g = gl_renderer_state;
    if (g.pipeline_active)
        gl_flush_batches(22);
    const int was[4] = {g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2};
    sw_set_draw_area(x1, y1, x2, y2);
    // The clamped area the software rasteriser keeps is the one both use.
    sw_get_draw_area(&g.draw_x1, &g.draw_y1, &g.draw_x2, &g.draw_y2);
    // The same area sent again mid-scene keeps the scene's depths.
    const bool changed = was[0] != g.draw_x1 || was[1] != g.draw_y1 || was[2] != g.draw_x2 || was[3] != g.draw_y2;
    if (g.pipeline_active && changed && g.depth_drawn)
        gl_depth_request_clear(1);
}

void rb_gl_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }

void rb_gl_set_draw_offset(int x, int y) {
    if (gl_renderer_state.pipeline_active)
        gl_flush_batches(23);
    gl_renderer_state.draw_off_x = x;
    gl_renderer_state.draw_off_y = y;
    sw_set_draw_offset(x, y);
}

const RendererOps gl_direct_ops = {
    "opengl",
    rb_gl_init,
    rb_gl_set_scale,
    rb_gl_get_scale,
    rb_gl_texture_filter,
    rb_gl_get_texture_filter,
    rb_gl_set_semi_transparency,
    rb_gl_set_mask_bits,
    rb_gl_set_texture_window,
    rb_gl_set_modulation,
    rb_gl_set_precise_xy,
    rb_gl_set_vertex_w,
    rb_gl_set_dither,
    rb_gl_fill,
    rb_gl_copy,
    rb_gl_draw_flat_triangle,
    rb_gl_draw_shaded_triangle,
    rb_gl_draw_textured_triangle,
    rb_gl_draw_shaded_textured_triangle,
    rb_gl_draw_flat_rect,
    rb_gl_draw_textured_rect,
    rb_gl_draw_textured_rect_uv,
    rb_gl_draw_flat_line,
    rb_gl_draw_shaded_line,
    rb_gl_render_display,
    rb_gl_render_display_hires,
    rb_gl_poke,
    rb_gl_vram_read,
    rb_gl_upload,
    rb_gl_vram_transfer_out,
    rb_gl_set_draw_area,
    rb_gl_get_draw_area,
    rb_gl_set_draw_offset,
    gl_wide_set_extent,
    gl_wide_set_view,
    gl_wide_select,
    gl_wide_deselect,
    gl_wide_clear_rows,
    gl_wide_clear_margins,
    gl_render_wide_display,
    gl_wide_dump_full,
    rb_gl_set_precise_depth,
    nullptr, // vram_write_notify
    nullptr, // hd_upload
    gl_wide_copy_rect,
};

const RendererOps *gl_backend_ops() {
    if (!gl_renderer_state.pipeline_active)
        return nullptr;
    return gl_renderer_state.render_thread_mode ? &gl_record_ops : &gl_direct_ops;
}

void gl_register_backend() { rb_gl_backend_ops = gl_backend_ops; }
