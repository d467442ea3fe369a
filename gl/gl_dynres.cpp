// Internal-scale change while running: the scaled surface is reallocated at
// the new scale and refilled on the GPU, so the picture survives without a
// read-back: everything is reduced to a 1x copy, the new surface is reseeded
// from it, and the displayed area and the drawing area come back resampled
// from their full-resolution pixels.
#include "gl/gl_backend.h"
#include "gl/gl_diag.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_shaders.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_dynres_ops.h"
#include "gpu/core/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
struct KeepRect {
    int x, y, w, h;
};

void full_viewport_draw() {
    gl_fn.glBindVertexArray(gl_state.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool clip_rect(KeepRect &r) {
    if (r.x < 0) {
        r.w += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.h += r.y;
        r.y = 0;
    }
    r.w = std::min(r.w, 1024 - r.x);
    r.h = std::min(r.h, 512 - r.y);
    return r.w > 0 && r.h > 0;
}
} // namespace

int gl_dynres_possible() {
    const GlRendererState &g = gl_state;
    return g.context && g.pipeline_active && !g.hires_window_mode && !g.dual_raster && g.surface_scale >= 2;
}

int gl_dynres_resources() {
    GlRendererState &g = gl_state;
    GlUniforms &u = gl_uni;
    if (!g.prog_down) {
        g.prog_down = gl_link_program(gl_vs_fullscreen, gl_fs_downsample, 0);
        if (!g.prog_down)
            return 0;
        u.down_hr = gl_fn.glGetUniformLocation(g.prog_down, "u_hr");
        u.down_s = gl_fn.glGetUniformLocation(g.prog_down, "u_s");
    }
    if (!g.prog_up) {
        g.prog_up = gl_link_program(gl_vs_fullscreen, gl_fs_upsample, 0);
        if (!g.prog_up)
            return 0;
        u.upm_src = gl_fn.glGetUniformLocation(g.prog_up, "u_src");
        u.upm_s = gl_fn.glGetUniformLocation(g.prog_up, "u_s");
    }
    if (!g.prog_resample) {
        g.prog_resample = gl_link_program(gl_vs_fullscreen, gl_fs_resample, 0);
        if (!g.prog_resample)
            return 0;
        u.rs_src = gl_fn.glGetUniformLocation(g.prog_resample, "u_src");
        u.rs_old = gl_fn.glGetUniformLocation(g.prog_resample, "u_old");
        u.rs_new = gl_fn.glGetUniformLocation(g.prog_resample, "u_new");
        u.rs_off = gl_fn.glGetUniformLocation(g.prog_resample, "u_off");
        u.rs_src_off = gl_fn.glGetUniformLocation(g.prog_resample, "u_src_off");
    }
    if (!g.onex_tex) {
        g.onex_tex = gl_texture_create(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!gl_fbo_create(&g.onex_fbo, g.onex_tex, 0)) {
            gl_fn.glDeleteFramebuffers(1, &g.onex_fbo);
            glDeleteTextures(1, &g.onex_tex);
            g.onex_fbo = g.onex_tex = 0;
            return 0;
        }
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.onex_fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

int gl_dynres_step(int level) {
    GlRendererState &g = gl_state;
    if (g.dynres_ceiling == 0 || !g.pipeline_active || !g.context || g.hires_window_mode)
        return 0;
    const int S = g.surface_scale;
    const int T = std::clamp(level, 1, g.dynres_ceiling);
    if (T == S)
        return 1;
    const double started_ms = gl_now_ms();

    // Drain everything that still draws at the old scale.
    gl_flush_batches(30);
    gl_flush_pending();
    gl_refresh_index_texture();

    // 1x copy: the top-left sub-pixel of every block.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.onex_fbo);
    glViewport(0, 0, 1024, 512);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    gl_fn.glUseProgram(g.prog_down);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scaled_tex);
    gl_fn.glUniform1i(gl_uni.down_hr, 0);
    gl_fn.glUniform1i(gl_uni.down_s, S);
    full_viewport_draw();

    // Rectangles kept at full resolution: the displayed area, then the
    // drawing area when it lies outside it.
    KeepRect keep[2];
    int kept = 0;
    GpuDisplayInfo info{};
    if (!gl_render_thread_is_current())
        gpu_get_display_info(&info);
    else
        info.disabled = 1;
    KeepRect disp{info.x, info.y, info.width, info.height};
    const bool have_disp = !info.disabled && info.width > 0 && info.height > 0;
    if (have_disp && clip_rect(disp))
        keep[kept++] = disp;
    KeepRect area{g.draw_x1, g.draw_y1, g.draw_x2 - g.draw_x1 + 1, g.draw_y2 - g.draw_y1 + 1};
    const bool inside = kept > 0 && area.x >= disp.x && area.y >= disp.y && area.x + area.w <= disp.x + disp.w &&
                        area.y + area.h <= disp.y + disp.h;
    if (area.w > 0 && area.h > 0 && !inside && clip_rect(area))
        keep[kept++] = area;
    int strip_w = 0, strip_h = 0, n = 0;
    KeepRect fitted[2];
    for (int i = 0; i < kept; i++) {
        const int nw = strip_w + keep[i].w * S, nh = std::max(strip_h, keep[i].h * S);
        if (g.gpu_limit > 0 && (nw > g.gpu_limit || nh > g.gpu_limit))
            continue;
        strip_w = nw;
        strip_h = nh;
        fitted[n++] = keep[i];
    }
    if (n > 0 && !gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, strip_w, strip_h, "copy/stencil scratch",
                                 &g.scratch_reported))
        n = 0;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    for (int i = 0, off = 0; i < n; i++) {
        const KeepRect &r = fitted[i];
        gl_fn.glBlitFramebuffer(r.x * S, r.y * S, (r.x + r.w) * S, (r.y + r.h) * S, off, 0, off + r.w * S, r.h * S,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        off += r.w * S;
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The new surface.
    gl_drain_errors();
    GLuint tex = gl_texture_create(GL_RGBA8, T * 1024, T * 512, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint rb = 0, fbo = 0;
    gl_fn.glGenRenderbuffers(1, &rb);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, T * 1024, T * 512);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && gl_fbo_create(&fbo, tex, rb);
    if (ok) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        if (fbo)
            gl_fn.glDeleteFramebuffers(1, &fbo);
        gl_fn.glDeleteRenderbuffers(1, &rb);
        glDeleteTextures(1, &tex);
        gl_drain_errors();
        std::printf("quorvanix: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", S, T);
        return 0;
    }
    gl_fn.glDeleteFramebuffers(1, &g.scaled_fbo);
    glDeleteTextures(1, &g.scaled_tex);
    gl_fn.glDeleteRenderbuffers(1, &g.scaled_depth);
    g.scaled_fbo = fbo;
    g.scaled_tex = tex;
    g.scaled_depth = rb;
    g.scaled_alloc_scale = T;

    // Reseed from 1x, then bring the kept rectangles back resampled.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.scaled_fbo);
    glViewport(0, 0, T * 1024, T * 512);
    gl_fn.glUseProgram(g.prog_up);
    glBindTexture(GL_TEXTURE_2D, g.onex_tex);
    gl_fn.glUniform1i(gl_uni.upm_src, 0);
    gl_fn.glUniform1i(gl_uni.upm_s, T);
    full_viewport_draw();
    gl_fn.glUseProgram(g.prog_resample);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    gl_fn.glUniform1i(gl_uni.rs_src, 0);
    gl_fn.glUniform1i(gl_uni.rs_old, S);
    gl_fn.glUniform1i(gl_uni.rs_new, T);
    for (int i = 0, off = 0; i < n; i++) {
        const KeepRect &r = fitted[i];
        glViewport(r.x * T, r.y * T, r.w * T, r.h * T);
        gl_fn.glUniform2i(gl_uni.rs_off, r.x * T, r.y * T);
        gl_fn.glUniform2i(gl_uni.rs_src_off, off, 0);
        full_viewport_draw();
        off += r.w * S;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();

    // The copy scratch shrinks with the scale.
    const int sw = T <= 2 ? T * 1024 : std::min(T * 1024, 2048), sh = T <= 2 ? T * 512 : std::min(T * 512, 2048);
    if (g.scratch_w > sw || g.scratch_h > sh) {
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        g.scratch_w = sw;
        g.scratch_h = sh;
    }
    // The native-wide surfaces follow, resampled the same way.
    gl_wide_rescale(S, T);
    g.surface_scale = g.effective_scale = T;
    gl_set_shift_uniforms();
    // The stencil was cleared: rebuild the mask bits from the alpha.
    g.stencil_consistent = 0;
    g.stencil_rebuild = GlRect{0, 0, 1023, 511, 1};
    if (g.check_mask)
        gl_rebuild_mask_stencil();
    std::memset(g.tiles, 0xFF, sizeof g.tiles);
    gl_dynres_note_step(S, T, n, gl_now_ms() - started_ms);
    return 1;
}

int gl_set_internal_scale_live(int scale) {
    GlRendererState &g = gl_state;
    scale = std::clamp(scale, 1, 32);
    g.requested_scale = scale;
    if (!g.pipeline_active || !g.context)
        return 0;
    if (scale == g.surface_scale)
        return 1;
    if (!gl_dynres_resources())
        return 0;
    // The ceiling follows the live scale, within the GPU's limits.
    int limit = scale;
    if (g.gpu_limit > 0)
        while (limit > 1 && (limit * 1024 > g.gpu_limit || limit * 512 > g.gpu_limit))
            limit--;
    if (g.budget_bytes > 0)
        while (limit > 1 && uint64_t(limit) * uint64_t(limit) * 4ull * 1048576ull > g.budget_bytes)
            limit--;
    g.dynres_ceiling = std::max(limit, 1);
    return gl_dynres_step(scale);
}

// Controls the dynamic-resolution controller uses.
void gl_set_dynamic_resolution(int on) {
    GlRendererState &g = gl_state;
    g.dynres_allowed = on ? 1 : 0;
    if (!on || !g.context || !g.pipeline_active || g.dynres_ceiling)
        return;
    if (gl_dynres_possible() && gl_dynres_resources())
        g.dynres_ceiling = g.surface_scale;
}

int gl_dynres_ceiling() {
    const GlRendererState &g = gl_state;
    return g.dynres_allowed && g.pipeline_active ? g.dynres_ceiling : 0;
}

int gl_dynres_level() { return gl_state.surface_scale; }

int gl_dynres_request_level(int level) {
    GlRendererState &g = gl_state;
    if (!g.dynres_ceiling || !g.pipeline_active)
        return g.surface_scale;
    level = std::clamp(level, 1, g.dynres_ceiling);
    if (level == g.surface_scale)
        return level;
    // The step draws on the surfaces: the context must be this thread's.
    if (!gl_render_thread_is_current())
        gl_render_sync("dynres_step");
    gl_dynres_step(level);
    return g.surface_scale;
}
