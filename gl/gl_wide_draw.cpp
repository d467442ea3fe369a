// The native-wide surfaces' draw path: the second draw of every batch into
// the selected surface (or its fields for the deferred queue), flat fills
// and quantisation on the surface, the placement tests of the fast path and
// the backdrop stretch, and the mask-bit stencil rebuilt from alpha.
#include "gl/gl_wide.h"
#include "gl/gl_wide_internal.h"

#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_state.h"
#include "gl/gl_timer.h"

#include <algorithm>
#include <cmath>

// x and w are native columns of the wide surface, not VRAM x. The rows come from
// gl_wide_draw_rows, so every caller gets the same vertical limits. A negative w is raised to 0
// because glScissor rejects negative sizes and would leave the previous scissor in force.
void gl_wide_scissor(int x, int w) {
    const int s = gl_wide_surface_scale();
    int y0, rows;
    gl_wide_draw_rows(&y0, &rows);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * s, y0 * s, std::max(w, 0) * s, rows * s);
}

// Must be paired with gl_wide_unbind_target while the same program is in use: glUniform acts on
// the current program, and both uniforms keep their wide values until they are put back.
void gl_wide_bind_target(int x_offset, GLint offset_uniform, GLint half_width_uniform) {
    GlWideState &gw = gl_wide_state;
    const int s = gl_wide_surface_scale();
    if (gl_opts.ws_ablate == 3) {
        // Measuring the cost of the target switch: the draw stays on the
        // bound 4:3 surface with nothing let through (an empty scissor),
        // so the picture there is never touched.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 0, 0);
    } else {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, gw.current);
        glViewport(0, 0, gw.W * s, 512 * s);
        // Only the columns between the left and right insets may be drawn.
        gl_wide_scissor(gw.inset_l, gw.W - gw.inset_r - gw.inset_l);
    }
    gl_fn.glUniform1f(offset_uniform, float(x_offset));
    // Half the target's width in native pixels: 512 for the 1024-wide VRAM surface, W / 2 here, so
    // W = 428 gives 214.
    gl_fn.glUniform1f(half_width_uniform, float(gw.W) / 2.0f);
}

void gl_wide_unbind_target(GLint offset_uniform, GLint half_width_uniform) {
    gl_fn.glUniform1f(offset_uniform, 0.0f);
    gl_fn.glUniform1f(half_width_uniform, 512.0f);
    gl_bind_scaled_target(1);
}

// Gives the horizontal scale and the VRAM x it is centred on. Mode 0, stretch off or no usable
// extent gives 1 and 0, which changes nothing. Without a percent override the 4:3 width c is
// widened to W: W = 428 and M = 54 give c = 320 and a scale of 1.3375, centred on 480 for a
// display at x 320. Either output pointer may be null.
void gl_wide_stretch_params(int mode, float *out_scale, float *out_centre) {
    GlWideState &gw = gl_wide_state;
    float sc = 1.0f, centre = 0.0f;
    const int c = gw.W - 2 * gw.M;
    if (mode != 0 && gw.stretch_on && gw.W > 0 && c > 0) {
        sc = gw.stretch_pct > 0 ? float(gw.stretch_pct) / 100.0f : float(gw.W) / float(c);
        // Mode 2 returns a negative scale. Its own percent wins; without one it mirrors the
        // positive factor just computed, override included.
        if (mode == 2)
            sc = -(gw.negative_pct > 0 ? float(gw.negative_pct) / 100.0f : sc);
        centre = float(c) / 2.0f + float(gw.current_x);
    }
    // Mode 2 at 100 percent gives -1 and so counts as a stretch too.
    if (sc != 1.0f)
        gw.counters.stretches++;
    if (out_scale)
        *out_scale = sc;
    if (out_centre)
        *out_centre = centre;
}

void gl_wide_stretch_uniforms(int mode, GLint scale_uniform, GLint centre_uniform) {
    float sc, centre;
    gl_wide_stretch_params(mode, &sc, &centre);
    gl_fn.glUniform1f(scale_uniform, sc);
    gl_fn.glUniform1f(centre_uniform, centre);
}

// Answers only 0 or 1. Passing exact = 0 keeps two-coordinate primitives out and lets the layer's
// blanket setting accept the rest.
int gl_wide_primitive_tag(const int *xs, int count) {
    if (!gl_wide_current())
        return 0;
    return gl_backdrop_candidate(xs, count, 0) ? 1 : 0;
}

// For a display at x 320 with c = 320, x = 320 and w = 320 just qualifies; x = 321 leaves column
// 320 uncovered and does not.
int gl_wide_full_width_rect(int x, int w) {
    GlWideState &gw = gl_wide_state;
    const int c = gw.W - 2 * gw.M;
    return gl_wide_current() && c > 0 && x <= gw.current_x && x + w - gw.current_x >= c ? 1 : 0;
}

// Runs at once, unlike gl_wide_queue_fields, which only records the same decisions. The caller's
// program must be in use with its vertices bound, because draw is called with only the target and
// four uniforms changed. All four are put back afterwards, so the next 4:3 draw is neither shifted
// nor stretched.
void gl_wide_second_draw(int untextured, const float *verts, int count, int fpv, int tag, GLint offset_uniform,
                         GLint half_width_uniform, GLint scale_uniform, GLint centre_uniform, void (*draw)(void *),
                         void *user) {
    (void)untextured;
    if (!gl_wide_current() || count <= 0 || gl_opts.ws_ablate == 1)
        return;
    // On the fast path the centre band comes from the 4:3 surface: a batch
    // that stays inside it needs no second draw.
    if (tag == 0 && gl_wide_centre_test_floats(verts, count, fpv))
        return;
    gl_wide_state.counters.second_draws++;
    gl_wide_bind_target(gl_wide_x_offset(), offset_uniform, half_width_uniform);
    gl_wide_stretch_uniforms(tag, scale_uniform, centre_uniform);
    gl_perf_timestamp_begin();
    // Value 2 leaves out the draw alone; the target switch, the uniforms and the timestamps still
    // happen, so their cost can be measured by itself.
    if (gl_opts.ws_ablate != 2)
        draw(user);
    gl_perf_timestamp_end();
    gl_fn.glUniform1f(scale_uniform, 1.0f);
    gl_fn.glUniform1f(centre_uniform, 0.0f);
    gl_wide_unbind_target(offset_uniform, half_width_uniform);
}

// Copies the surface state by value, so a later change of selection, insets or stretch settings
// does not alter a batch already queued. Returning 0 leaves *out untouched.
int gl_wide_queue_fields(const float *verts, int count, int fpv, int tag, GlWideQueueFields *out) {
    GlWideState &gw = gl_wide_state;
    if (!gl_wide_current() || count <= 0 || !out)
        return 0;
    // A tagged batch is never skipped, even with all its vertices inside the band: the stretch can
    // carry it into the margins, as 320 columns scaled by 1.3375 span 428.
    if (tag == 0 && gl_wide_centre_test_floats(verts, count, fpv))
        return 0;
    gw.counters.second_draws++;
    *out = GlWideQueueFields{};
    out->framebuffer = gw.current;
    out->x_offset = gl_wide_x_offset();
    out->width = gw.W;
    gl_wide_stretch_params(tag, &out->xscale, &out->xcenter);
    int y0, rows;
    gl_wide_draw_rows(&y0, &rows);
    // These four stay in native pixels, whereas gl_wide_scissor multiplies by the scale itself.
    out->scissor_x = gw.inset_l;
    out->scissor_y = y0;
    out->scissor_w = std::max(gw.W - gw.inset_r - gw.inset_l, 0);
    out->scissor_h = rows;
    return 1;
}

// x counts columns of the surface, not VRAM x: the offset uniform is set to 0 below, so x = 0 is
// the left edge of the left margin.
void gl_wide_fill_rect(int x, int y, int w, int h, uint16_t colour, int semi_mode) {
    GlWideState &gw = gl_wide_state;
    GlRendererState &g = gl_renderer_state;
    if (w < 1 || h < 1 || !gl_wide_current() || gl_opts.ws_ablate == 1)
        return;
    // Batches still waiting in the queue are older than this fill and must land first, or they
    // would be drawn over it.
    gl_hires_replay_deferred();
    // Each 5-bit channel, red lowest, moves to the top of a byte with half a unit added: 31
    // becomes 248.5 / 255, so a small rounding error cannot drop it to the next lower 5-bit step.
    const float r = (float((colour & 31) << 3) + 0.5f) / 255.0f, gr = (float(((colour >> 5) & 31) << 3) + 0.5f) / 255.0f,
                b = (float(((colour >> 10) & 31) << 3) + 0.5f) / 255.0f;
    const float code = g.set_mask ? 1.0f : 0.0f;
    // Two triangles sharing the diagonal from top right to bottom left. The edges x + w and y + h
    // are exclusive, so w = 1 fills one column.
    const float xs[6] = {float(x), float(x + w), float(x), float(x + w), float(x), float(x + w)};
    const float ys[6] = {float(y), float(y), float(y + h), float(y), float(y + h), float(y + h)};
    float v[6 * GL_UNTEX_FLOATS] = {};
    for (int i = 0; i < 6; i++) {
        float *p = v + i * GL_UNTEX_FLOATS;
        p[0] = xs[i];
        p[1] = ys[i];
        p[2] = r;
        p[3] = gr;
        p[4] = b;
        p[5] = code;
    }
    gl_fn.glUseProgram(g.prog_untex);
    gl_fn.glUniform1i(gl_uni.untex_exact, 0);
    const int s = gl_wide_surface_scale();
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, gw.current);
    glViewport(0, 0, gw.W * s, 512 * s);
    // The full width is opened here, so the view's insets do not cut a fill; the row limits still
    // apply.
    gl_wide_scissor(0, gw.W);
    // A negative semi_mode means an opaque fill.
    if (semi_mode < 0)
        glDisable(GL_BLEND);
    else
        gl_set_blend_mode(semi_mode);
    gl_mask_stencil(g.set_mask, g.check_mask);
    gl_fn.glUniform1f(gl_uni.untex_xoff, 0.0f);
    gl_fn.glUniform1f(gl_uni.untex_xhalf, float(gw.W) / 2.0f);
    gl_fn.glBindVertexArray(g.vao_untex);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, g.vbo_untex);
    gl_fn.glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Uniforms stay with the program, so the values for the 1024-wide surface must return before
    // its next ordinary draw.
    gl_fn.glUniform1f(gl_uni.untex_xoff, 0.0f);
    gl_fn.glUniform1f(gl_uni.untex_xhalf, 512.0f);
    gl_draw_state_reset();
}

// A surface cannot be sampled while it is being drawn to, so each band of rows is copied to the
// scratch texture and drawn back through the upload program with rounding on. y0 and y1 are both
// inclusive and are clipped to 0..511.
void gl_wide_quantise_rows(int y0, int y1) {
    GlWideState &gw = gl_wide_state;
    GlRendererState &g = gl_renderer_state;
    if (!gl_wide_current())
        return;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 511);
    if (y0 > y1)
        return;
    gl_hires_replay_deferred();
    const int s = gl_wide_surface_scale(), w = gw.W * s;
    int band = y1 - y0 + 1;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w, band * s, "copy/stencil scratch",
                        &g.scratch_reported)) {
        // When the scratch cannot grow to the wanted size, the work is split into bands of whole
        // native rows that fit the present one: a height of 1024 at scale 4 gives 256 rows, so 512
        // rows take two passes.
        band = std::min(band, g.scratch_h / s);
        // Bands divide the height only. A scratch narrower than the surface, or shorter than one
        // native row, leaves the rows unrounded.
        if (band < 1 || g.scratch_w < w)
            return;
    }
    for (int y = y0; y <= y1; y += band) {
        const int rows = std::min(band, y1 - y + 1);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gw.current);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        // The scissor test also clips blits, so a leftover rectangle would cut the copy.
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(0, y * s, w, (y + rows) * s, 0, 0, w, rows * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, gw.current);
        // The upload program's quad from native x 0 to 1024 covers the whole
        // viewport; the scissor keeps the surface's rows.
        glViewport(0, 0, std::max(gw.W, 1024) * s, 512 * s);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, y * s, w, rows * s);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        gl_fn.glUseProgram(g.prog_upload);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.up_src, 0);
        gl_fn.glUniform1i(gl_uni.up_src_div, 1);
        // The band was copied to scratch row 0, so its position is taken off again: with y = 256
        // at scale 2, surface row 512 reads scratch row 0.
        gl_fn.glUniform2i(gl_uni.up_src_off, 0, -y * s);
        gl_fn.glUniform1i(gl_uni.up_maskset, 0);
        gl_fn.glUniform1i(gl_uni.up_stp_pass, 0);
        gl_fn.glUniform1i(gl_uni.up_quantise, 1);
        const float q[12] = {0, float(y), 1024, float(y), 0, float(y + rows), 1024, float(y), 0, float(y + rows),
                             1024, float(y + rows)};
        gl_fn.glBindVertexArray(g.vao_quad);
        gl_fn.glBindBuffer(GL_ARRAY_BUFFER, g.vbo_quad);
        gl_fn.glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        // Other users of the upload program must not inherit the rounding.
        gl_fn.glUniform1i(gl_uni.up_quantise, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
    }
}

void gl_wide_stencil_rebuild_all() {
    GlWideState &gw = gl_wide_state;
    // Queued draws can still change alpha, so they have to be on the surfaces before the stencil
    // is derived from it.
    gl_hires_replay_deferred();
    const int s = gl_wide_surface_scale();
    // A generated frame's target is the only wide surface it draws on.
    if (gw.redirect_fbo) {
        gl_stencil_from_alpha_full(gw.redirect_fbo, gw.W * s, 512 * s);
        return;
    }
    // Slots made at another scale are passed over, since the size W * s would not match theirs.
    for (const GlWideSlot &sl : gw.slot)
        if (sl.fbo && sl.scale == s)
            gl_stencil_from_alpha_full(sl.fbo, gw.W * s, 512 * s);
}

// ---- placement tests ------------------------------------------------------------------

namespace {
// Tests the inclusive range lo..hi against the centre band, and 1 means the second draw may be
// skipped. Any doubt answers 0, which costs a draw but loses no picture. For a display at x 0 with
// c = 320, 0..319 passes and 0..320 does not.
int centre_range(int lo, int hi) {
    GlWideState &gw = gl_wide_state;
    if (!gl_wide_fast_active() || gw.view_active)
        return 0;
    // A generated frame over a warped native-wide picture: its centre band
    // is not refreshed from the 4:3 target, so nothing may skip it.
    if (gw.redirect_fbo && gw.redirect_whole)
        return 0;
    const int c = gw.W - 2 * gw.M;
    return c > 0 && lo >= gw.current_x && hi < gw.current_x + c ? 1 : 0;
}
} // namespace

int gl_wide_centre_test(const int *xs, int count) {
    if (!gl_wide_fast_active() || gl_wide_state.view_active || count <= 0 || !xs)
        return 0;
    const auto [lo, hi] = std::minmax_element(xs, xs + count);
    return centre_range(*lo, *hi);
}

// x is the first of the fpv floats of each vertex. The range is rounded outwards, so a vertex at
// 319.5 counts as 320 and one at -0.25 as -1; a batch that touches a margin by a fraction is still
// drawn there.
int gl_wide_centre_test_floats(const float *verts, int count, int fpv) {
    if (!gl_wide_fast_active() || gl_wide_state.view_active || count <= 0 || !verts)
        return 0;
    float lo = verts[0], hi = verts[0];
    for (int i = 1; i < count; i++) {
        lo = std::min(lo, verts[size_t(i) * size_t(fpv)]);
        hi = std::max(hi, verts[size_t(i) * size_t(fpv)]);
    }
    return centre_range(int(std::floor(lo)), int(std::ceil(hi)));
}

// The checks run in order of priority: blanket acceptance, then the packet's tag, then placement.
// A nonzero exact skips the first step, including its refusal of two-coordinate primitives.
int gl_backdrop_candidate(const int *xs, int count, int exact) {
    GlWideState &gw = gl_wide_state;
    if (gw.W <= 0 || !gw.stretch_on || !xs || count <= 0)
        return 0;
    if (!exact) {
        if (count == 2)
            return 0;
        if (gl_wide_layer_state(0))
            return 1;
    }
    // In tag mode the tag alone decides; the coordinates are not looked at.
    if (gw.tag_mode)
        return gl_wide_packet_tagged() ? 1 : 0;
    const int c = gw.W - 2 * gw.M;
    if (c <= 0 || gl_wide_packet_tag_recent())
        return 0;
    const auto [lo, hi] = std::minmax_element(xs, xs + count);
    const int L = gw.current_x;
    // The primitive must lie within the display widened by the threshold on both sides. With L =
    // 0, c = 320 and a threshold of 8, -8..328 is accepted and -9..320 is not.
    return *lo >= L - gw.threshold && *hi <= L + gw.threshold + c ? 1 : 0;
}

void gl_wide_set_backdrop_stretch(int on, int percent, int negative_percent, int threshold, int tag_mode) {
    GlWideState &gw = gl_wide_state;
    gw.stretch_on = on ? 1 : 0;
    // Zero means no override, so negative input falls back to the computed factor in
    // gl_wide_stretch_params.
    gw.stretch_pct = std::max(percent, 0);
    gw.negative_pct = std::max(negative_percent, 0);
    gw.threshold = std::max(threshold, 0);
    gw.tag_mode = tag_mode ? 1 : 0;
}

// ---- stencil from alpha ------------------------------------------------------------------

void gl_stencil_from_alpha_rect(GLuint fbo, int width, int height, int x, int y, int w, int h) {
    GlWideState &gw = gl_wide_state;
    GlRendererState &g = gl_renderer_state;
    if (!fbo)
        return;
    // Cutting off the part left of 0 shortens the width too: x = -5 with w = 20 becomes x = 0 with
    // w = 15. All values here are texels at the internal scale, not native pixels.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    if (w <= 0 || h <= 0)
        return;
    // Tiles of at most 2048 keep the scratch request bounded: a width of 5000 is done as 2048,
    // 2048 and 904. If the scratch cannot be had, the function returns with the stencil unchanged.
    const int tw = std::min(w, 2048), th = std::min(h, 2048);
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, tw, th, "copy/stencil scratch",
                        &g.scratch_reported))
        return;
    gw.counters.stencil_rebuilds++;
    gw.counters.stencil_pixels += uint64_t(w) * uint64_t(h);
    for (int ty = y; ty < y + h; ty += th)
        for (int tx = x; tx < x + w; tx += tw) {
            const int cw = std::min(tw, x + w - tx), ch = std::min(th, y + h - ty);
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
            glDisable(GL_SCISSOR_TEST);
            gl_fn.glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // The blit left the scratch as draw target; this makes the surface both read and draw
            // target again before its stencil is written.
            gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, width, height);
            // The tile sits at 0, 0 in the scratch but belongs at tx, ty on the surface, hence the
            // viewport over the whole target.
            gl_stencil_bit_from_scratch(tx, ty, cw, ch);
        }
}

void gl_stencil_from_alpha_full(GLuint fbo, int width, int height) {
    gl_stencil_from_alpha_rect(fbo, width, height, 0, 0, width, height);
}
