// Internal-scale change while running: the scaled surface is reallocated at
// the new scale and refilled on the GPU, so the picture survives without a
// read-back: everything is reduced to a 1x copy, the new surface is reseeded
// from it, and the displayed area and the drawing area come back resampled
// from their full-resolution pixels.
#include "gl/gl_backend.h"
#include "gl/gl_diag.h"
#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_shaders.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_dynres_ops.h"
#include "gl/render_ring.h"
#include "gpu/core/gpu.h"
#include "base/env_switch.h"
#include "core/machine/mode_words.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>

namespace {
// Changes the scale of the live VRAM surface. Direct requests, levels waiting for a present and
// records replayed on the render thread all end in gl_dynres_step, which does the GPU work in a
// fixed order: flush, reduce to 1x, save rectangles in the scratch, replace the surface, reseed
// it, resample the rectangles back. A non-zero dynres_ceiling both enables the step and bounds it,
// and gl_dynres_resources must have succeeded before it is set, since the step uses those programs
// unchecked. pending_level carries a postponed level, and last_posted the level the posting side
// believes in.
struct KeepRect {
    int x, y, w, h;
};

// Draws three vertices with no attributes, so the caller's viewport decides which pixels are
// written. Program, target and textures must be bound already.
void full_viewport_draw() {
    gl_fn.glBindVertexArray(gl_renderer_state.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Clips in place to VRAM and returns false when nothing is left. With x = -8 and w = 320 the
// result is x = 0 and w = 312: the part cut on the left comes off the width too.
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

// Asked when dynamic resolution is switched on. A 1x surface has no lower scale to go to, so it
// does not qualify; gl_set_internal_scale_live does not ask this and can start from 1x.
int gl_dynres_possible() {
    const GlRendererState &g = gl_renderer_state;
    return g.context && g.pipeline_active && !g.hires_window_mode && !gl_settings.dual_raster && g.surface_scale >= 2;
}

// Creates what is missing and returns 1 once everything exists. After a failure the parts already
// made are kept, and the next call goes on from the one that failed.
int gl_dynres_resources() {
    GlRendererState &g = gl_renderer_state;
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
    // This texture is 1024x512 at every scale, so one lasts through all steps. If its framebuffer
    // fails, both names go back to 0 so that a later call tries again.
    if (!g.onex_tex) {
        g.onex_tex = gl_texture_create(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!gl_fbo_create(&g.onex_fbo, g.onex_tex, 0)) {
            gl_fn.glDeleteFramebuffers(1, &g.onex_fbo);
            glDeleteTextures(1, &g.onex_tex);
            g.onex_fbo = g.onex_tex = 0;
            return 0;
        }
        // Fresh texture storage has undefined contents, so it is cleared, with the scissor off
        // because a clear obeys it.
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.onex_fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

namespace {
// The scale last posted or reached. gl_dynres_post drops repeats by it, and gl_dynres_level
// reports it while the render thread may be changing surface_scale.
int last_posted = 1;
// A level waiting for the next present (0 none): switching dynamic
// resolution off brings the surface back to its full scale there.
std::atomic<int> pending_level{0};
// Display rectangle recorded with a step replayed on the render thread.
struct RecordedDisplay {
    int valid, disabled, x, y, w, h;
} recorded_display{};

// The switch is read once, at the first call; changing the environment later has no effect.
int timing_on() {
    static const int on = [] {
        return env_switch_on_now("PSX_DYNRES_TIMING", EnvSwitch::OptIn) ? 1 : 0;
    }();
    return on;
}

// GL calls return before the GPU has done the work, so without a finish the times cover little
// more than issuing the commands. The stall is accepted only when timing is on.
void finish_if(int timing) {
    if (timing)
        glFinish();
}

// A new scaled surface at scale T; 0 with nothing left allocated.
int new_surface(int T, GLuint *tex, GLuint *rb, GLuint *fbo) {
    GlRendererState &g = gl_renderer_state;
    *tex = *rb = *fbo = 0;
    // The width decides, being twice the height: a limit of 16384 allows scale 16 and refuses 17.
    if (g.gpu_limit > 0 && (T * 1024 > g.gpu_limit || T * 512 > g.gpu_limit))
        return 0;
    // Old errors are cleared first, so that the glGetError checks below speak for this allocation
    // alone.
    gl_drain_errors();
    *tex = gl_texture_create(GL_RGBA8, T * 1024, T * 512, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glGenRenderbuffers(1, rb);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, T * 1024, T * 512);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && gl_fbo_create(fbo, *tex, *rb);
    // New depth and stencil storage is undefined and must be cleared before use. Colour is not,
    // because the step reseeds the whole surface from the 1x copy.
    if (ok) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok)
        return 1;
    if (*fbo)
        gl_fn.glDeleteFramebuffers(1, fbo);
    gl_fn.glDeleteRenderbuffers(1, rb);
    glDeleteTextures(1, tex);
    gl_drain_errors();
    *tex = *rb = *fbo = 0;
    return 0;
}

// Redraws one rectangle, given in 1x pixels, at scale T. The viewport confines the writes; the
// uniforms give its origin in the target and its first pixel in the scratch. With x = 320 and T =
// 3 the target origin is 960. The caller must have bound the resample program and set both scales,
// which is how S reaches the shader.
void resample_into(int x, int y, int w, int h, int S, int T, int src_x, int src_y) {
    glViewport(x * T, y * T, w * T, h * T);
    gl_fn.glUniform2i(gl_uni.rs_off, x * T, y * T);
    gl_fn.glUniform2i(gl_uni.rs_src_off, src_x, src_y);
    (void)S;
    full_viewport_draw();
}
} // namespace

// Returns 1 when the surface is at the clamped level, and 0 when the step was refused or put off.
// It needs the GL context on the calling thread.
int gl_dynres_step(int level) {
    GlRendererState &g = gl_renderer_state;
    if (g.dynres_ceiling == 0 || !g.pipeline_active || !g.context || g.hires_window_mode) {
        gl_dynres_note_refused();
        return 0;
    }
    const int S = g.surface_scale;
    const int T = std::clamp(level, 1, g.dynres_ceiling);
    if (T == S)
        return 1;
    // A running render pass draws into the current surface: the level waits.
    if (gl_render_pass_active) {
        gl_dynres_note_deferred();
        // The level is stored already clamped, and gl_dynres_apply_pending tries it again.
        pending_level.store(T, std::memory_order_relaxed);
        return 0;
    }
    const int timing = timing_on();
    const double t0 = gl_now_ms();

    // Drain everything that still draws at the old scale.
    gl_flush_batches(30);
    gl_flush_pending();
    gl_refresh_index_texture();
    finish_if(timing);
    const double t1 = gl_now_ms();

    // 1x copy: the top-left sub-pixel of every block.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.onex_fbo);
    glViewport(0, 0, 1024, 512);
    // Scissor, blending, stencil or a colour mask left over from drawing would spoil the copy,
    // which must replace all 1024x512 pixels.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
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
    // On the render thread the rectangle comes from the record, taken when the step was posted.
    // With no valid record the display counts as disabled, and at most the drawing area is kept.
    if (!gl_render_thread_is_current()) {
        gpu_get_display_info(&info);
    } else if (recorded_display.valid) {
        info.disabled = recorded_display.disabled;
        info.x = recorded_display.x;
        info.y = recorded_display.y;
        info.width = recorded_display.w;
        info.height = recorded_display.h;
    } else {
        info.disabled = 1;
    }
    KeepRect disp{info.x, info.y, info.width, info.height};
    const bool have_disp = !info.disabled && info.width > 0 && info.height > 0;
    if (have_disp && clip_rect(disp))
        keep[kept++] = disp;
    // The drawing area's corners are inclusive, hence the +1: 0 to 319 is 320 columns.
    KeepRect area{g.draw_x1, g.draw_y1, g.draw_x2 - g.draw_x1 + 1, g.draw_y2 - g.draw_y1 + 1};
    const bool inside = kept > 0 && area.x >= disp.x && area.y >= disp.y && area.x + area.w <= disp.x + disp.w &&
                        area.y + area.h <= disp.y + disp.h;
    if (area.w > 0 && area.h > 0 && !inside && clip_rect(area))
        keep[kept++] = area;
    int strip_w = 0, strip_h = 0, n = 0;
    KeepRect fitted[2];
    // The rectangles lie side by side in the scratch: widths add up and the larger height counts.
    // At S = 2, 320x240 and 256x256 need 1152x512. One that would pass the GPU limit is left out
    // and comes back from the 1x copy alone.
    for (int i = 0; i < kept; i++) {
        const int nw = strip_w + keep[i].w * S, nh = std::max(strip_h, keep[i].h * S);
        if (g.gpu_limit > 0 && (nw > g.gpu_limit || nh > g.gpu_limit))
            continue;
        strip_w = nw;
        strip_h = nh;
        fitted[n++] = keep[i];
    }
    // Without the scratch the step still goes on; the whole picture then comes from the 1x copy.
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
    finish_if(timing);
    const double t2 = gl_now_ms();

    // The new surface. Going up, a surface that cannot be had refuses the
    // step; going down, the larger surface is kept and drawn into at T.
    GLuint tex = 0, rb = 0, fbo = 0;
    int replaced = 0;
    // The old surface is deleted after the new one is complete, so a failed allocation loses no
    // pixels. Both exist for a moment, and memory must hold the two together.
    if (new_surface(T, &tex, &rb, &fbo)) {
        replaced = 1;
        gl_fn.glDeleteFramebuffers(1, &g.scaled_fbo);
        glDeleteTextures(1, &g.scaled_tex);
        gl_fn.glDeleteRenderbuffers(1, &g.scaled_depth);
        g.scaled_fbo = fbo;
        g.scaled_tex = tex;
        g.scaled_depth = rb;
        g.scaled_alloc_scale = T;
    } else if (T > g.scaled_alloc_scale) {
        gl_dynres_note_refused();
        std::printf("quorvanix: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", S, T);
        gl_draw_state_reset();
        return 0;
    } else {
        // The T part of the kept surface is cleared like a new one.
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.scaled_fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Reseed from 1x, then bring the kept rectangles back resampled.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.scaled_fbo);
    // Every pixel of the T area is written here, so anything outside the kept rectangles shows 1x
    // detail until it is drawn again.
    glViewport(0, 0, T * 1024, T * 512);
    gl_fn.glUseProgram(g.prog_up);
    glBindTexture(GL_TEXTURE_2D, g.onex_tex);
    gl_fn.glUniform1i(gl_uni.upm_src, 0);
    gl_fn.glUniform1i(gl_uni.upm_s, T);
    full_viewport_draw();
    finish_if(timing);
    const double t3 = gl_now_ms();
    gl_fn.glUseProgram(g.prog_resample);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    gl_fn.glUniform1i(gl_uni.rs_src, 0);
    gl_fn.glUniform1i(gl_uni.rs_old, S);
    gl_fn.glUniform1i(gl_uni.rs_new, T);
    // Walks the strip in the same order and with the same advance as the blits above; the two
    // loops must stay alike.
    for (int i = 0, off = 0; i < n; i++) {
        const KeepRect &r = fitted[i];
        resample_into(r.x, r.y, r.w, r.h, S, T, off, 0);
        off += r.w * S;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();
    finish_if(timing);
    const double t4 = gl_now_ms();

    // The copy scratch shrinks with the scale.
    const int sw = T <= 2 ? T * 1024 : std::min(T * 1024, 2048), sh = T <= 2 ? T * 512 : std::min(T * 512, 2048);
    // This comes after the rectangles are back, since glTexImage2D throws the contents away. Scale
    // 1 allows 1024x512, scale 2 allows 2048x1024, and from scale 4 on it is 2048x2048. The
    // recorded size must follow the storage, as gl_scratch_fit is handed it.
    if (g.scratch_w > sw || g.scratch_h > sh) {
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        g.scratch_w = sw;
        g.scratch_h = sh;
    }
    // The native-wide surfaces follow, resampled the same way.
    const int wide_replaced = gl_wide_rescale(S, T);
    finish_if(timing);
    const double t5 = gl_now_ms();
    // The scale changes only here, because everything above still needs S as the old scale. From
    // now on VRAM coordinates are multiplied by T.
    g.surface_scale = g.effective_scale = T;
    gl_set_shift_uniforms();
    // The stencil was cleared: rebuild the mask bits from the alpha.
    g.stencil_consistent = 0;
    g.stencil_rebuild = GlRect{0, 0, 1023, 511, 1};
    // With the mask test off the rebuild can wait: the cleared flag and the full rectangle stay
    // set for prepare_mask_test.
    if (g.check_mask)
        gl_mask_stencil_rebuild();
    std::memset(g.tiles, 0xFF, sizeof g.tiles);
    const double now = gl_now_ms();
    // The record joins the 1x copy, the new surface and the reseed into one time; the printed line
    // splits them at t2.
    gl_dynres_note_step(GlDynresStepRecord{S, T, n, now - t0, t1 - t0, t3 - t1, t4 - t3, t5 - t4, replaced, wide_replaced});
    pending_level.store(0, std::memory_order_relaxed);
    if (timing)
        std::printf("quorvanix: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    S, T, now - t0, t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4);
    return 1;
}

// Rescales rows [row0, row1) of a framebuffer inside its own storage, which must be large enough
// for both scales. Rows, width and spans are in 1x pixels; spans holds column pairs [a, b). Bad
// arguments or a missing scratch return with the picture unchanged.
void gl_dynres_inplace(GLuint framebuffer, int width, const int *spans, int span_count, int row0, int row1,
                       int old_scale, int new_scale) {
    GlRendererState &g = gl_renderer_state;
    if (row0 >= row1 || span_count <= 0 || !spans || width <= 0 || old_scale < 1 || new_scale < 1)
        return;
    if (!gl_dynres_resources())
        return;
    const int S = old_scale, T = new_scale;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, width * S, 64 * S, "copy/stencil scratch",
                        &g.scratch_reported))
        return;
    // Rounded up, so 240 rows make 4 bands, the last of 48 rows.
    const int bands = (row1 - row0 + 63) / 64;
    // Going from 4x to 2x, band 1 reads rows 256 to 511 and writes 128 to 255, which band 0 has
    // already read. Going from 2x to 4x, band 1 writes 256 to 511, the source of bands 2 and 3, so
    // those must be done before it.
    for (int k = 0; k < bands; k++) {
        // Shrinking reads rows at or below what it writes: top first.
        // Growing writes rows below what it reads: bottom first.
        const int i = T < S ? k : bands - 1 - k;
        const int gy = row0 + 64 * i, h = std::min(64, row1 - gy);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(0, gy * S, width * S, (gy + h) * S, 0, 0, width * S, h * S, GL_COLOR_BUFFER_BIT,
                                GL_NEAREST);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        gl_fn.glUseProgram(g.prog_resample);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.rs_src, 0);
        gl_fn.glUniform1i(gl_uni.rs_old, S);
        gl_fn.glUniform1i(gl_uni.rs_new, T);
        for (int sp = 0; sp < span_count; sp++) {
            const int a = spans[2 * sp], b = spans[2 * sp + 1];
            if (b <= a)
                continue;
            // The band was copied at full width, so a span's source starts at its own column, a *
            // S, and not at a running offset as in the step.
            resample_into(a, gy, b - a, h, S, T, a * S, 0);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_draw_state_reset();
}

// Forgets any waiting level and takes the given one as current, so posting that same level next
// sends nothing.
void gl_dynres_reset_state(int level) {
    last_posted = level;
    pending_level.store(0, std::memory_order_relaxed);
}

int gl_dynres_pending() { return pending_level.load(std::memory_order_relaxed); }

int gl_dynres_apply_pending() {
    // Taking the level and clearing it is one atomic exchange, so it is applied once. If a render
    // pass is still running, the step stores it again.
    const int level = pending_level.exchange(0, std::memory_order_relaxed);
    if (level <= 0)
        return 0;
    const int ok = gl_dynres_step(level);
    // On the render thread last_posted is left alone: the posting side may have asked for a newer
    // level since.
    if (!gl_render_thread_is_current())
        last_posted = gl_renderer_state.surface_scale;
    return ok;
}

uint64_t gl_dynres_refused() {
    GlDynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    return snap.refused;
}

// Returns 1 when the step is queued or was already asked for. 0 tells the caller to do the step
// itself, which gl_dynres_request_level then does.
int gl_dynres_post(int level) {
    GlRendererState &g = gl_renderer_state;
    if (!gl_render_thread_active() || gl_render_thread_is_current() || rb_gl_held())
        return 0;
    if (gpu_display_is_24bit()) {
        gl_render_sync("depth24");
        return 0;
    }
    if (level == last_posted)
        return 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // gl_dynres_replay reads these words by position, so both must change together. The display
    // rectangle is sampled now because it may have moved by the time the record is replayed.
    const int32_t words[6] = {level, info.disabled ? 1 : 0, info.x, info.y, info.width, info.height};
    void *p = rb_ring_alloc(GL_RECORD_DYNRES_STEP, 0, sizeof words);
    if (!p) {
        gl_render_sync("dyn_step");
        return 0;
    }
    // The words must be in place before the record is published, since the render thread may read
    // it at once.
    std::memcpy(p, words, sizeof words);
    rb_ring_publish();
    last_posted = level;
    gl_record_note_scale(level);
    (void)g;
    return 1;
}

void gl_dynres_replay(const int32_t *w) {
    // The rectangle counts for this one step and is made invalid straight after, so a later step
    // cannot pick up an old display area.
    recorded_display = RecordedDisplay{1, w[1], w[2], w[3], w[4], w[5]};
    gl_dynres_step(w[0]);
    recorded_display.valid = 0;
}

// Returns the scale now in use, possibly lower than the one asked for, or 0 when no live change
// was made. The request itself is kept in the settings either way.
int gl_set_internal_scale_live(int scale) {
    GlRendererState &g = gl_renderer_state;
    scale = std::clamp(scale, 1, 32);
    // The request is kept as asked (the next pipeline fits it again); the
    // surface gets what the limits allow.
    gl_settings.requested_scale = scale;
    if (!g.context || !g.pipeline_active)
        return 0;
    gl_render_sync("set_internal_scale_live");
    // In high-resolution window mode only the tiles change scale.
    if (g.hires_window_mode) {
        return gl_hires_set_scale(scale) ? scale : 0;
    }
    // The CPU copy is the picture under dual raster: its surface stays.
    if (gl_settings.dual_raster)
        return 0;
    // Within the GPU's limits and the memory budget.
    if (scale >= 2) {
        // A surface takes 8 bytes per pixel, 4 of colour and 4 of depth and stencil, which is 4
        // MiB times the scale squared. With a budget of 256 MiB, a request for 10 would need 400
        // MiB and drops to 8, which fits exactly. Scale 1 is accepted whatever the limits.
        while (scale > 1 && ((g.gpu_limit > 0 && (g.gpu_limit < scale * 1024 || g.gpu_limit < scale * 512)) ||
                             (g.budget_bytes > 0 &&
                              g.budget_bytes < uint64_t(scale) * uint64_t(scale) * 4ull * 1048576ull)))
            scale--;
    }
    int saved_ceiling = g.dynres_ceiling;
    if (!saved_ceiling) {
        if (!gl_dynres_resources())
            return 0;
        saved_ceiling = g.surface_scale;
    }
    // The ceiling moves before the step because the step clamps to it: with 4 still in place, a
    // request for 8 would stop at 4.
    g.dynres_ceiling = scale;
    const int ok = gl_dynres_step(scale);
    last_posted = g.surface_scale;
    if (!ok || g.surface_scale != scale) {
        g.dynres_ceiling = saved_ceiling;
        return 0;
    }
    // A step that finds the surface already at this scale returns early and does not clear the
    // waiting level, so it is dropped here.
    pending_level.store(0, std::memory_order_relaxed);
    return scale;
}

// Controls the dynamic-resolution controller uses.
void gl_set_dynamic_resolution(int on) {
    GlRendererState &g = gl_renderer_state;
    gl_settings.dynres_allowed = on ? 1 : 0;
    if (!on) {
        // The surface is not touched here: the return to full scale waits in pending_level, and
        // the ceiling stays set so that the step can still run.
        if (g.context && g.pipeline_active && g.dynres_ceiling)
            pending_level.store(g.dynres_ceiling, std::memory_order_relaxed);
        return;
    }
    if (!g.context || !g.pipeline_active || g.dynres_ceiling)
        return;
    // The current scale becomes the ceiling, so dynamic resolution moves down from it and back,
    // not above it.
    if (gl_dynres_possible() && gl_dynres_resources())
        g.dynres_ceiling = g.surface_scale;
}

// Reports 0 while dynamic resolution is not allowed, even though the stored ceiling remains for
// the step back up.
int gl_dynres_ceiling() {
    const GlRendererState &g = gl_renderer_state;
    return gl_settings.dynres_allowed && g.pipeline_active ? g.dynres_ceiling : 0;
}

int gl_dynres_level() {
    if (!gl_renderer_state.pipeline_active)
        return 0;
    // While the render thread steps, the level asked for last.
    if (gl_render_thread_active() && !gl_render_thread_is_current() && !rb_gl_held())
        return last_posted;
    return gl_renderer_state.surface_scale;
}

int gl_dynres_request_level(int level) {
    GlRendererState &g = gl_renderer_state;
    if (!g.dynres_ceiling || !g.pipeline_active)
        return 0;
    // Clamped before posting, so that the comparison with last_posted is between levels the step
    // can really reach.
    level = std::clamp(level, 1, g.dynres_ceiling);
    // While the render thread runs the step goes to it as a record.
    if (gl_dynres_post(level))
        return 1;
    // A new request replaces a waiting level. It is taken before the comparison below, so asking
    // for the current scale also cancels an older change.
    const int pending_before = pending_level.exchange(0, std::memory_order_relaxed);
    if (level == g.surface_scale)
        return 1;
    // The step draws on the surfaces: the context must be this thread's.
    if (!gl_render_thread_is_current())
        gl_render_sync("dynres_step");
    const int ok = gl_dynres_step(level);
    last_posted = g.surface_scale;
    if (!ok) {
        // A failed step leaves the pending level as it was.
        pending_level.store(pending_before, std::memory_order_relaxed);
        return 0;
    }
    return g.surface_scale == level ? 1 : 0;
}
