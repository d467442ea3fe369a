// Primitive batches of the OpenGL renderer: their flushes, the flush-site
// tables, and the rounding of blended pixels before another semi-transparent
// primitive. The passes a flush draws are in gl_draw_passes.cpp, the
// appenders in gl_draw_append.cpp, fills, copies and read-backs in
// gl_draw_vram.cpp.
#include "gl/gl_batch_key.h"
#include "gl/gl_depth.h"
#include "gl/gl_draw_internal.h"
#include "gl/gl_state.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_exact.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl_draw_impl;

namespace {

void upload_verts(GLuint vao, GLuint vbo, const float *data, size_t bytes) {
    gl_fn.glBindVertexArray(vao);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl_fn.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
}

// The batch's second draw into the selected native-wide surface repeats its
// passes there, bloom marks included.
struct UntexturedDraw {
    int semi, set_mask, count;
    GLenum prim;
    int bloom;
};
void untextured_again(void *p) {
    const UntexturedDraw *d = static_cast<const UntexturedDraw *>(p);
    // The native-wide surface keeps no depths of its own: drawn untested.
    untextured_passes(d->semi, d->set_mask, 0, d->count, d->prim, 0, gl_renderer_state.check_mask, d->bloom);
}
struct TexturedDraw {
    int count, key, set_mask, check_mask, bloom;
};
void textured_again(void *p) {
    const TexturedDraw *d = static_cast<const TexturedDraw *>(p);
    textured_passes(d->count, d->key, d->set_mask, d->check_mask, d->bloom);
}

// ---- semi-transparency over blended pixels ----------------------------------
//
// GL blends in 8-bit channels, so a blend can leave a value between the
// console's 5-bit steps (B/2 + F/2 with an odd sum, B + F/4, a sum clamped
// at 255). Read back, such a value rounds down to the console's result, but
// a second blend over it would start from the in-between value. So before a
// semi-transparent primitive blends over pixels an earlier blend left, the
// surface there is rounded down to whole steps; within one batch two
// semi-transparent primitives that may share pixels are drawn by separate
// draws with that rounding between them.

bool boxes_meet(const GlRect &a, const GlRect &b) {
    return a.valid && b.valid && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// The batch's semi-transparent primitives have been drawn: their area now
// holds blended values.
void semi_batch_drawn(int batch) {
    GlRendererState &g = gl_renderer_state;
    for (GlRect *r : {&g.semi_prev[batch], &g.semi_last[batch]})
        if (r->valid) {
            gl_rect_grow(&g.semi_unquantised, r->x0, r->y0, r->x1, r->y1);
            r->valid = 0;
        }
    g.semi_last_tri[batch] = 0;
}

double edge_side(int ax, int ay, int bx, int by, int px, int py) {
    return double(bx - ax) * double(py - ay) - double(by - ay) * double(px - ax);
}

// Two triangles that share an edge and lie on its two sides (the halves of
// a quad) never draw the same pixel.
bool halves_of_one_quad(const int *ax, const int *ay, const int *bx, const int *by) {
    int shared_a[2], shared_b[2], n = 0;
    for (int i = 0; i < 3 && n < 3; i++)
        for (int j = 0; j < 3; j++)
            if (ax[i] == bx[j] && ay[i] == by[j]) {
                if (n < 2) {
                    shared_a[n] = i;
                    shared_b[n] = j;
                }
                n++;
                break;
            }
    // Exactly two corners in common, two different ones of each triangle (a
    // triangle with a repeated corner does not count).
    if (n != 2 || shared_b[0] == shared_b[1])
        return false;
    const int oa = 3 - shared_a[0] - shared_a[1], ob = 3 - shared_b[0] - shared_b[1];
    const int e0 = shared_a[0], e1 = shared_a[1];
    const double sa = edge_side(ax[e0], ay[e0], ax[e1], ay[e1], ax[oa], ay[oa]);
    const double sb = edge_side(ax[e0], ay[e0], ax[e1], ay[e1], bx[ob], by[ob]);
    return (sa > 0 && sb < 0) || (sa < 0 && sb > 0);
}

} // namespace

namespace gl_draw_impl {

// A full-width flat rectangle is on its way: the next untextured flush
// leaves the wide surface to it.
bool skip_wide_once = false;

void prepare_mask_test() {
    if (gl_renderer_state.check_mask && !gl_renderer_state.stencil_consistent)
        gl_rebuild_mask_stencil();
}

void draw_quad_verts(int x0, int y0, int x1, int y1) {
    const float q[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                         float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
    upload_verts(gl_renderer_state.vao_quad, gl_renderer_state.vbo_quad, q, sizeof q);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void begin_draw() {
    if (gl_renderer_state.tex.count > 0) {
        gl_batch_site_note(0, SITE_APPEND_UNTEX);
        gl_flush_textured_batch();
    }
    gl_flush_pending();
}

} // namespace gl_draw_impl

void gl_batch_site_note(int batch, int site) {
    GlRendererState &g = gl_renderer_state;
    const int count = batch == 0 ? g.tex.count : g.untex.count;
    if (count == 0)
        return;
    GlSiteSlot *table = g.sites[batch == 0 ? 0 : 1];
    for (int i = 0; i < 128; i++) {
        GlSiteSlot &s = table[(site + i) & 127];
        if (s.count != 0 && s.site == uint32_t(site)) {
            s.count++;
            return;
        }
        if (s.count == 0) {
            s.site = uint32_t(site);
            s.count = 1;
            return;
        }
    }
}

void gl_flush_untextured_batch() {
    GlRendererState &g = gl_renderer_state;
    GlUntexturedBatch &b = g.untex;
    if (b.count == 0)
        return;
    const int count = b.count;
    b.count = 0;
    g.untextured_flushes++;
    semi_batch_drawn(1);
    gl_wide_prepare();
    prepare_mask_test();
    gl_bind_scaled_target(1);
    gl_fn.glUseProgram(g.prog_untex);
    upload_verts(g.vao_untex, g.vbo_untex, b.verts, size_t(count) * GL_UNTEX_FLOATS * sizeof(float));
    if (b.prim == GL_POINTS)
        glPointSize(float(g.surface_scale));
    gl_exact_bind(GL_EXACT_UNTEXTURED, gl_uni.untex_records, gl_uni.untex_exact,
                  b.prim == GL_TRIANGLES ? count / 3 : 0);
    gl_exact_reset(GL_EXACT_UNTEXTURED);
    const int bloom = bloom_class(b.bloom, b.depth_mode);
    untextured_passes(b.semi, b.set_mask, 0, count, b.prim, b.depth_mode, g.check_mask, bloom);
    // A depth clear has nothing to draw on the native-wide surface.
    const int for_wide = !skip_wide_once && b.depth_mode != 2 && gl_wide_current();
    // High-resolution tiles, and a queued native-wide draw, get the batch
    // as a deferred record.
    if (!gl_defer_untextured(b.verts, count, b.prim, b.semi, b.set_mask, b.depth_mode, for_wide, b.wide_tag) &&
        !skip_wide_once && b.depth_mode != 2) {
        UntexturedDraw d{b.semi, b.set_mask, count, b.prim, bloom};
        gl_wide_second_draw(1, b.verts, count, GL_UNTEX_FLOATS, b.wide_tag, gl_uni.untex_xoff, gl_uni.untex_xhalf,
                            gl_uni.untex_xscale, gl_uni.untex_xcenter, untextured_again, &d);
    }
    skip_wide_once = false;
    gl_draw_state_reset();
}

void gl_flush_textured_batch() {
    GlRendererState &g = gl_renderer_state;
    GlTexturedBatch &b = g.tex;
    if (b.count == 0)
        return;
    const double t0 = g.flush_depth == 0 ? gl_now_ms() : 0.0;
    g.flush_depth++;
    const int count = b.count;
    const int depth_mode = b.depth_mode;
    // The high-resolution windows and native-wide surfaces draw their own
    // passes with the full program inside the flush: those batches keep it.
    const bool nearest = !b.full && g.prog_tex_nearest && !g.hires_window_mode && !gl_wide_current();
    b.count = 0;
    b.full = 0;
    g.textured_flushes++;
    semi_batch_drawn(0);
    gl_wide_prepare();
    prepare_mask_test();
    gl_bind_scaled_target(1);
    if (nearest) {
        g.nearest_flushes++;
        gl_tex_nearest_use();
    } else {
        gl_fn.glUseProgram(g.prog_tex);
    }
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, b.hd_texture ? b.hd_texture : g.staging_tex);
    // A batch drawn from a texture bank reads its texels and palette rows
    // from the bank's texture.
    const GLuint source_tex = b.bank_texture ? b.bank_texture : g.index_tex;
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, source_tex);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source_tex);
    gl_fn.glUniform1i(gl_uni.tex_maskset, b.set_mask);
    upload_verts(g.vao_tex, g.vbo_tex, b.verts, size_t(count) * GL_TEX_FLOATS * sizeof(float));
    gl_exact_bind(GL_EXACT_TEXTURED, gl_uni.tex_records, gl_uni.tex_exact, count / 3);
    gl_exact_reset(GL_EXACT_TEXTURED);
    const int bloom = bloom_class(b.bloom, depth_mode);
    gl_depth_begin(depth_mode, 1, count);
    textured_passes(count, b.semi_key, b.set_mask, g.check_mask, bloom);
    gl_depth_end(depth_mode, 1, count);
    if (!gl_defer_textured(b.verts, count, b.semi_key, b.set_mask, depth_mode, source_tex, source_tex, b.hd_texture,
                           gl_wide_current(), b.wide_tag)) {
        TexturedDraw d{count, b.semi_key, b.set_mask, g.check_mask, bloom};
        gl_wide_second_draw(0, b.verts, count, GL_TEX_FLOATS, b.wide_tag, gl_uni.tex_xoff, gl_uni.tex_xhalf,
                            gl_uni.tex_xscale, gl_uni.tex_xcenter, textured_again, &d);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    gl_draw_state_reset();
    g.flush_depth--;
    if (g.flush_depth == 0)
        g.textured_flush_ms += gl_now_ms() - t0;
}

void gl_flush_batches(int site) {
    gl_batch_site_note(1, site);
    gl_flush_untextured_batch();
    gl_batch_site_note(0, site);
    gl_flush_textured_batch();
}

void gl_named_op(const char *reason, int flush_site) {
    gl_render_sync(reason);
    gl_named_op_flush(flush_site);
}

void gl_named_op_flush(int flush_site) {
    if (flush_site == 0 || !gl_renderer_state.pipeline_active)
        return;
    gl_flush_batches(flush_site);
    gl_hires_replay_deferred();
}

void gl_flush_pending() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || g.upload_count == 0)
        return;
    gl_flush_batches(SITE_PENDING);
    gl_hires_replay_deferred();
    gl_upload_flush();
}

void gl_semi_guard(int batch, const int *xs, const int *ys) {
    GlRendererState &g = gl_renderer_state;
    const GlRect r = g.last_mark;
    if (!r.valid || !gl_settings.accurate_blending)
        return;
    batch = batch ? 1 : 0;
    const bool tri = xs && ys;
    bool shared = boxes_meet(g.semi_prev[batch], r);
    if (!shared && boxes_meet(g.semi_last[batch], r))
        shared = !(tri && g.semi_last_tri[batch] &&
                   halves_of_one_quad(g.semi_last_x[batch], g.semi_last_y[batch], xs, ys));
    if (shared) {
        g.semi_splits++;
        gl_flush_batches(SITE_SEMI);
    }
    if (boxes_meet(g.semi_unquantised, r))
        gl_quantise_blended();
    if (g.semi_last[batch].valid)
        gl_rect_grow(&g.semi_prev[batch], g.semi_last[batch].x0, g.semi_last[batch].y0, g.semi_last[batch].x1,
                     g.semi_last[batch].y1);
    g.semi_last[batch] = r;
    g.semi_last_tri[batch] = tri;
    if (tri)
        for (int i = 0; i < 3; i++) {
            g.semi_last_x[batch][i] = xs[i];
            g.semi_last_y[batch][i] = ys[i];
        }
}

void gl_quantise_blended() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active)
        return;
    gl_flush_batches(SITE_SEMI);
    if (!g.semi_unquantised.valid)
        return;
    const GlRect u = g.semi_unquantised;
    g.semi_unquantised.valid = 0;
    const int x0 = std::max(u.x0, 0), x1 = std::min(u.x1, 1023), y0 = std::max(u.y0, 0), y1 = std::min(u.y1, 511);
    if (x0 > x1 || y0 > y1)
        return;
    const int s = g.surface_scale, w = x1 - x0 + 1;
    int band = y1 - y0 + 1;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w * s, band * s, "copy/stencil scratch",
                        &g.scratch_reported)) {
        // Rows in bands of what the scratch holds.
        band = std::min(band, g.scratch_h / s);
        if (band < 1 || g.scratch_w < w * s)
            return;
    }
    g.quantise_passes++;
    gl_wide_quantise_rows(y0, y1);
    for (int y = y0; y <= y1; y += band) {
        const int rows = std::min(band, y1 - y + 1);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(x0 * s, y * s, (x0 + w) * s, (y + rows) * s, 0, 0, w * s, rows * s,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_bind_scaled_target(0);
        glScissor(x0 * s, y * s, w * s, rows * s);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        gl_fn.glUseProgram(g.prog_upload);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.up_src, 0);
        gl_fn.glUniform1i(gl_uni.up_src_div, 1);
        gl_fn.glUniform2i(gl_uni.up_src_off, -x0 * s, -y * s);
        gl_fn.glUniform1i(gl_uni.up_maskset, 0);
        gl_fn.glUniform1i(gl_uni.up_stp_pass, 0);
        gl_fn.glUniform1i(gl_uni.up_quantise, 1);
        draw_quad_verts(x0, y, x0 + w, y + rows);
        gl_fn.glUniform1i(gl_uni.up_quantise, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
    }
}
