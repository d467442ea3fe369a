// The drawing half of frame generation: the generated frame's targets, the
// base copy, the reprojection job, the redraw of the reference frame's
// moved primitives with the view borders, and the generated frame's present.
#include "present/fg_generate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_diag.h"
#include "gl/gl_fg.h"
#include "gl/gl_hires.h"
#include "gl/gl_present_wide.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_timer.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "present/fg_camera.h"
#include "present/fg_generate_state.h"
#include "present/fg_reproject.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/telemetry.h"

using namespace fg_generate_impl;

namespace {

void delete_target(Target *t) {
    if (t->fbo) gl_fn.glDeleteFramebuffers(1, &t->fbo);
    if (t->depth) gl_fn.glDeleteRenderbuffers(1, &t->depth);
    if (t->tex) glDeleteTextures(1, &t->tex);
    *t = Target{};
}

bool make_target(Target *t, int scale) {
    gl_drain_errors();
    const int w = 1024 * scale, h = 512 * scale;
    t->tex = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    gl_fn.glGenRenderbuffers(1, &t->depth);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, t->depth);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = t->tex && glGetError() == GL_NO_ERROR;
    // gl_fbo_create prints the incomplete-framebuffer line itself.
    ok = ok && gl_fbo_create(&t->fbo, t->tex, t->depth);
    if (!ok) {
        delete_target(t);
        return false;
    }
    t->scale = scale;
    t->width = 1024;
    return true;
}

// The wide target: made by the native-wide surfaces' own constructor, at
// the native-wide width of now.
bool make_wide_target(Target *t, int scale) {
    *t = Target{};
    if (!gl_wide_surface_alloc(scale, &t->tex, &t->depth, &t->fbo)) {
        *t = Target{};
        return false;
    }
    t->scale = scale;
    t->width = gl_wide_width();
    return true;
}

// Copies a rectangle of colour (VRAM pixels at `scale`) between two
// framebuffers at the same place shifted by dx columns on the target.
void blit_colour(GLuint from, GLuint to, int x, int y, int w, int h, int dx, int dy, int scale) {
    if (w <= 0 || h <= 0) return;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBlitFramebuffer(x * scale, y * scale, (x + w) * scale, (y + h) * scale, (x + dx) * scale,
                            (y + dy) * scale, (x + dx + w) * scale, (y + dy + h) * scale, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
}

}  // namespace

// ---- targets ----------------------------------------------------------------

int fg_targets_ensure(int wide) {
    const int s = std::max(surface_scale(), gl_renderer_state.scaled_alloc_scale);
    if (!fg_gen.main.fbo || fg_gen.main.scale != s) {
        delete_target(&fg_gen.main);
        if (!make_target(&fg_gen.main, s)) return 0;
        fg_target_clear(fg_gen.main.fbo);
    }
    if (!wide) return 1;
    // The wide target follows the native-wide surfaces' scale and width.
    const int ws = surface_scale(), width = gl_wide_width();
    if (width <= 0) return 0;
    if (fg_gen.wide.fbo && fg_gen.wide.scale == ws && fg_gen.wide.width == width) return 1;
    delete_target(&fg_gen.wide);
    if (!make_wide_target(&fg_gen.wide, ws)) return 0;
    fg_target_clear(fg_gen.wide.fbo);
    return 1;
}

void fg_target_clear(GLuint fbo) {
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glFlush();
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The next two generations pay for the new target.
    fg_cost_skip(&fg_gen.sched.planner.cost, 2);
}

void fg_targets_free(int all) {
    fg_reproject_free();
    if (!all) return;
    delete_target(&fg_gen.main);
    delete_target(&fg_gen.wide);
    if (fg_gen.hold_fbo) gl_fn.glDeleteFramebuffers(1, &fg_gen.hold_fbo);
    if (fg_gen.hold_tex) glDeleteTextures(1, &fg_gen.hold_tex);
    fg_gen.hold_fbo = fg_gen.hold_tex = 0;
    fg_gen.hold_w = fg_gen.hold_h = 0;
    if (fg_gen.queries_state == 1 && gl_fn.glDeleteQueries) gl_fn.glDeleteQueries(4, fg_gen.queries);
    std::memset(fg_gen.queries, 0, sizeof fg_gen.queries);
    fg_gen.queries_state = 0;
    fg_gen.q_read = fg_gen.q_write = 0;
}

void fg_target_ids(GLuint *texture, GLuint *framebuffer) {
    if (texture) *texture = fg_gen.main.tex;
    if (framebuffer) *framebuffer = fg_gen.main.fbo;
}

void fg_wide_target_ids(GLuint *texture, GLuint *framebuffer, int *width) {
    if (texture) *texture = fg_gen.wide.tex;
    if (framebuffer) *framebuffer = fg_gen.wide.fbo;
    if (width) *width = fg_gen.wide.width;
}

// ---- generating -------------------------------------------------------------

void fg_generate_and_present(double t) {
    // The generation is not the real frame's work: its timing (and GPU
    // query) stands aside until the in-between frame is out.
    gl_rt_timing_pause();
    {
        const FgCapture &c = fg_gen.sched.capture;
        if (c.plan_newer >= 0 && !gl_renderer_state.hires_window_mode && gl_renderer_state.pipeline_active)
            fg_targets_ensure(c.slot[c.plan_newer].wide);
    }
    if (gl_frame_generation_method_get() == 1) fg_grid_programs();
    if (fg_gen.queries_state == 0) {
        fg_gen.queries_state = -1;
        if (gl_fn.glGenQueries && gl_fn.glBeginQuery && gl_fn.glEndQuery && gl_fn.glGetQueryObjectui64v) {
            gl_drain_errors();
            gl_fn.glGenQueries(4, fg_gen.queries);
            if (glGetError() == GL_NO_ERROR) fg_gen.queries_state = 1;
        }
    }
    fg_gen.stats.last_t = t;
    const bool timed = fg_gen.q_write - fg_gen.q_read < 4;
    const int slot = fg_gen.q_write & 3;
    if (timed && fg_gen.queries_state == 1) gl_fn.glBeginQuery(GL_TIME_ELAPSED, fg_gen.queries[slot]);
    const uint64_t t0 = rb_now_ns(), swap0 = gl_rt_swap_ns_total();
    const int shown = fg_generate(t, 0);
    // The swap that shows the frame is a wait, not the generation's work
    // (the planner adds the swap time on its own).
    const uint64_t wall = rb_now_ns() - t0, swapped = gl_rt_swap_ns_total() - swap0;
    const double cpu_s = double(wall > swapped ? wall - swapped : 0) / 1e9;
    fg_gen.stats.total_cpu_s += cpu_s;
    if (timed) {
        if (fg_gen.queries_state == 1) gl_fn.glEndQuery(GL_TIME_ELAPSED);
        fg_gen.query_cpu[slot] = cpu_s;
        fg_gen.q_write++;
    }
    if (shown) {
        fg_gen.stats.generated++;
        gl_rt_load_note_generated();
    }
    gl_rt_timing_resume();
}

int fg_generate(double t, int) {
    FgCapture &c = fg_gen.sched.capture;
    if (c.plan_older < 0 || c.plan_newer < 0) return fg_gen.stats.gen_failed++, 0;
    const FgFrameRecord &older = c.slot[c.plan_older], &newer = c.slot[c.plan_newer];
    if (!older.valid || !newer.valid || gl_renderer_state.hires_window_mode) return fg_gen.stats.gen_failed++, 0;
    if (!gl_renderer_state.pipeline_active) return fg_gen.stats.gen_failed++, 0;
    // A native-wide frame needs the native-wide surfaces it was drawn with.
    const bool wide = newer.wide != 0;
    const int wide_width = gl_wide_width();
    if (wide && (wide_width < 1 || wide_width != newer.wide_width)) return fg_gen.stats.gen_failed++, 0;
    const bool reprojection = gl_frame_generation_method_get() == 1;
    // Large flat triangles over the scene would be warped with it.
    if (reprojection && fg_gen.estimate.ok) {
        static const double max_unplaced = env_fraction("PSX_FG_MAX_UNPLACED", 0.02);
        if (fg_unplaced_fraction(newer, fg_gen.estimate) > max_unplaced) {
            fg_gen.stats.skip_unplaced++;
            return 0;
        }
    }
    // The native-wide surface the newer frame was shown from (one may have
    // been dropped since the plan started).
    GLuint wide_src_fbo = 0;
    if (wide && !gl_wide_surface_find(newer.rect.x, nullptr, &wide_src_fbo))
        return fg_gen.stats.gen_failed++, 0;

    int ref = c.plan_newer, other = c.plan_older;
    if (fg_gen.ref_is_older) {
        ref = c.plan_older;
        other = c.plan_newer;
        t = 1.0 - t;
    }
    const FgFrameRecord &r = c.slot[ref];
    auto rows = [](const FgRect &q) { return std::min(q.y + q.h, 512) - std::max(q.y, 0); };
    if (r.rect.x != newer.rect.x || r.rect.w != newer.rect.w || rows(r.rect) != rows(newer.rect) ||
        r.rect.w <= 0 || rows(r.rect) <= 0)
        return fg_gen.stats.gen_failed++, 0;

    gl_flush_batches(14978);
    gl_flush_pending();
    gl_hires_replay_deferred();
    if (!fg_targets_ensure(wide ? 1 : 0)) return fg_gen.stats.gen_failed++, 0;

    // Base image: the newer frame's picture, placed where the reference
    // draws (the same place unless the older record is the reference).
    const int s = surface_scale();
    const int sy0 = std::max(newer.rect.y, 0), dy0 = std::max(r.rect.y, 0), h = rows(r.rect);
    const int x0 = r.rect.x, w = std::min(r.rect.w, 1024 - std::max(x0, 0));
    auto copy_base = [&] {
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_gen.main.fbo);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(x0 * s, sy0 * s, (x0 + w) * s, (sy0 + h) * s, x0 * s, dy0 * s, (x0 + w) * s,
                                (dy0 + h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // A native-wide frame: the whole native-wide surface as well, with
        // the newer frame's rows where the reference draws.
        if (wide) {
            blit_colour(wide_src_fbo, fg_gen.wide.fbo, 0, 0, wide_width, 512, 0, 0, s);
            if (dy0 != sy0) blit_colour(wide_src_fbo, fg_gen.wide.fbo, 0, sy0, wide_width, h, 0, dy0 - sy0, s);
        }
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    copy_base();

    // Reprojection: the reference's snapshot warped by the camera; a
    // native-wide frame is warped whole on the wide target, its 4:3 band
    // starting at the margin.
    fg_gen.reprojected = false;
    const int warp_w = wide ? wide_width : w;
    if (reprojection && fg_gen.estimate.ok && ref == c.plan_newer &&
        fg_snapshot_exists(ref, s, warp_w, h, fg_gen.sched.flips)) {
        gl_flush_batches(14982);
        FgReprojectJob job;
        job.capture = &c;
        job.ref_slot = ref;
        job.other_slot = other;
        job.estimate = &fg_gen.estimate;
        job.placement = &fg_gen.placement;
        job.flips = fg_gen.sched.flips;
        job.t = t;
        job.target_fbo = wide ? fg_gen.wide.fbo : fg_gen.main.fbo;
        job.x = wide ? 0 : x0;
        job.y = dy0;
        job.w = warp_w;
        job.h = h;
        job.wide_margin = wide ? newer.wide_margin : 0;
        job.scale = s;
        FgReprojectStats rs;
        rs.reprojected = fg_gen.stats.reprojected;
        rs.reproject_fallback = fg_gen.stats.reproject_fallback;
        rs.rp_older = fg_gen.stats.rp_older;
        std::copy(fg_gen.stats.rp_ms, fg_gen.stats.rp_ms + 3, rs.rp_ms);
        rs.rp_zn = fg_gen.stats.rp_zn;
        rs.pz_scale = fg_gen.stats.pz_scale;
        fg_gen.reprojected = fg_reproject_frame(job, &rs) == 1;
        fg_gen.stats.reprojected = rs.reprojected;
        fg_gen.stats.reproject_fallback = rs.reproject_fallback;
        fg_gen.stats.rp_older = rs.rp_older;
        std::copy(rs.rp_ms, rs.rp_ms + 3, fg_gen.stats.rp_ms);
        fg_gen.stats.rp_zn = rs.rp_zn;
        fg_gen.stats.pz_scale = rs.pz_scale;
        // A failed warp leaves the redraw an unwarped base.
        if (!fg_gen.reprojected) copy_base();
    }

    GlFgSaved saved{};
    gl_fg_redirect_begin(&saved, fg_gen.main.fbo, fg_gen.main.tex);
    // Over a warped native-wide picture the centre band is not copied from
    // the main target at the present: what the redraw moves inside it (on
    // the fast path drawn 4:3 only) must reach the wide target too.
    if (wide) gl_fg_redirect_wide(fg_gen.wide.fbo, r.rect.x, fg_gen.reprojected ? 1 : 0);
    // The game's textures met again in the redraw are not dumped a second
    // time, nor in the generated frame's positions.
    if (rb_hdtex_hooks.set_dump_suppressed) rb_hdtex_hooks.set_dump_suppressed(1);
    fg_redraw_frame(other, ref, t, wide ? 1 : 0);
    gl_flush_batches(14979);
    if (rb_hdtex_hooks.set_dump_suppressed) rb_hdtex_hooks.set_dump_suppressed(0);

    // View borders: strips along moved edges come from the real frame.
    for (int v = 0; v < 4 && v < int(fg_gen.estimate.views); v++) {
        const FgMargins &m = fg_gen.margins[v];
        const FgViewFit &f = fg_gen.estimate.view[v];
        const int vx0 = std::max(int(std::floor(f.area_x1)) + r.rect.x, r.rect.x);
        const int vx1 = std::min(int(std::ceil(f.area_x2)) + r.rect.x, r.rect.x + w - 1);
        const int vy0 = std::max(int(f.area_y1) + dy0, dy0);
        const int vy1 = std::min(int(f.area_y2) + dy0, dy0 + h - 1);
        if (vx0 > vx1 || vy0 > vy1) continue;
        const int vw = vx1 - vx0 + 1, vh = vy1 - vy0 + 1;
        const int src_dy = sy0 - dy0;
        auto strip = [&](int bx, int by, int bw, int bh) {
            if (bw <= 0 || bh <= 0) return;
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, saved.scaled_fbo);
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_gen.main.fbo);
            glDisable(GL_SCISSOR_TEST);
            gl_fn.glBlitFramebuffer(bx * s, (by + src_dy) * s, (bx + bw) * s, (by + src_dy + bh) * s, bx * s, by * s,
                                    (bx + bw) * s, (by + bh) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            if (!wide) return;
            // The same strip of the native-wide picture, shifted by its
            // margin and kept inside the surface's width.
            const int wx0 = std::max(bx - r.rect.x + newer.wide_margin, 0);
            const int wx1 = std::min(bx + bw - r.rect.x + newer.wide_margin, wide_width);
            if (wx1 > wx0) blit_colour(wide_src_fbo, fg_gen.wide.fbo, wx0, by + src_dy, wx1 - wx0, bh, 0, -src_dy, s);
        };
        if (m.left > 0) strip(vx0, vy0, std::min(int(std::ceil(m.left)) + 1, vw), vh);
        if (m.right > 0) {
            const int n = std::min(int(std::ceil(m.right)) + 1, vw);
            strip(vx1 - n + 1, vy0, n, vh);
        }
        if (m.top > 0) strip(vx0, vy0, vw, std::min(int(std::ceil(m.top)) + 1, vh));
        if (m.bottom > 0) {
            const int n = std::min(int(std::ceil(m.bottom)) + 1, vh);
            strip(vx0, vy1 - n + 1, vw, n);
        }
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    gl_fg_redirect_end(&saved);
    fg_present_generated(ref, wide ? fg_gen.wide.tex : 0, wide ? wide_width : 0, newer.linear,
                         wide ? 0 : newer.letterbox_4_3);
    return 1;
}

void fg_present_generated(int ref, GLuint wide_texture, int wide_width, int linear, int letterbox_4_3) {
    const FgFrameRecord &r = fg_gen.sched.capture.slot[ref];
    if (wide_texture && wide_width > 0 && fg_gen.wide.fbo && fg_gen.wide.tex == wide_texture) {
        // The centre band of an unwarped native-wide frame is the 4:3
        // picture redrawn on the main target (on the fast path nothing
        // inside it was drawn twice).
        if (!fg_gen.reprojected) gl_wide_copy_center_from(fg_gen.main.fbo, fg_gen.wide.fbo, r.rect.x);
        GlWidePresentView view;
        view.texture = wide_texture;
        view.framebuffer = fg_gen.wide.fbo;
        view.wide_width = wide_width;
        view.margin = gl_wide_margin();
        view.scale = surface_scale();
        view.allocated_scale = std::max(fg_gen.wide.scale, view.scale);
        view.fast = 0;
        view.accurate = gl_present_expand5();
        gl_present_invalidate();
        fg_gen.presenting_generated = true;
        gl_present_compose_wide_view(view, r.rect.x, r.rect.y, r.rect.h, linear);
        fg_gen.presenting_generated = false;
        gl_present_invalidate();
        return;
    }
    PresentSurface target;
    target.texture = fg_gen.main.tex;
    target.framebuffer = fg_gen.main.fbo;
    target.scale = surface_scale();
    target.allocated_scale = fg_gen.main.scale;
    gl_present_set_surface(target);
    gl_present_invalidate();
    fg_gen.presenting_generated = true;
    gl_present_compose(r.rect.x, r.rect.y, r.rect.w, r.rect.h, linear, letterbox_4_3);
    fg_gen.presenting_generated = false;
    // The real surface is the present source again.
    PresentSurface real;
    real.texture = gl_renderer_state.scaled_tex;
    real.framebuffer = gl_renderer_state.scaled_fbo;
    real.scale = surface_scale();
    real.allocated_scale = std::max(gl_renderer_state.scaled_alloc_scale, real.scale);
    gl_present_set_surface(real);
    gl_present_invalidate();
}

void fg_redraw_frame(int other_slot, int ref_slot, double t, int wide_target) {
    FgCapture &c = fg_gen.sched.capture;
    const FgFrameRecord &ref = c.slot[ref_slot];
    const FgFrameRecord *other = other_slot >= 0 && c.slot[other_slot].valid ? &c.slot[other_slot] : nullptr;
    for (FgMargins &m : fg_gen.margins) m = FgMargins{0, 0, 0, 0};
    const bool rp = fg_gen.reprojected;
    const bool placed = !fg_gen.placement.empty() && fg_gen.placement.size() == ref.list.size() * 3;

    // Positions of the reference's triangles at phase t. Mode 0: their own;
    // 1: moved by the camera and object interpolation; 2 (over a warped
    // base): only small flat objects that moved are interpolated.
    auto own_positions = [&] {
        fg_gen.X.resize(ref.list.size() * 3);
        fg_gen.Y.resize(ref.list.size() * 3);
        for (size_t i = 0; i < ref.list.size(); i++)
            for (int k = 0; k < 3; k++) {
                fg_gen.X[i * 3 + size_t(k)] = ref.list[i].x[k];
                fg_gen.Y[i * 3 + size_t(k)] = ref.list[i].y[k];
            }
    };
    int mode = 0;
    const std::vector<uint8_t> *moved = nullptr;
    if (!rp) {
        if (placed) {
            fg_reproject_vertices(ref.list, &fg_gen.estimate, fg_gen.placement, t, &fg_gen.X, &fg_gen.Y,
                                  fg_gen.margins);
            if (other) fg_object_interp(ref.list, other->list, 1.0 - t, &fg_gen.X, &fg_gen.Y, 24.0f);
            mode = 1;
        } else if (other) {
            // No camera: two-dimensional objects still move between the frames.
            own_positions();
            fg_object_interp(ref.list, other->list, 1.0 - t, &fg_gen.X, &fg_gen.Y, 24.0f);
            mode = 1;
        }
    } else if (other && (moved = fg_reproject_moved(ref.list.size())) != nullptr) {
        own_positions();
        fg_object_interp(ref.list, other->list, 1.0 - t, &fg_gen.X, &fg_gen.Y, 24.0f);
        mode = 2;
    }

    // The drawing state the record started with.
    const FgDrawState &st = ref.start;
    rb_gl_set_semi_transparency(st.semi_enabled, st.semi_mode);
    rb_gl_set_mask_bits(st.mask_set, st.mask_check);
    rb_gl_set_texture_window(st.texture_window);
    rb_gl_set_modulation(st.mod_r, st.mod_g, st.mod_b, st.mod_raw);
    rb_gl_set_draw_area(st.area_x1, st.area_y1, st.area_x2, st.area_y2);
    rb_gl_set_draw_offset(st.offset_x, st.offset_y);
    gl_wide_set_view(st.wide_view[0], st.wide_view[1], st.wide_view[2], st.wide_view[3]);
    if (st.wide_state_valid) gl_wide_state_replay(st.wide_state);
    const FgRect &d = ref.rect;
    // Native-wide drawing goes to the wide target, and only for the
    // reference's own display x.
    auto select_wide = [&](int x) {
        if (wide_target && x == d.x) gl_wide_select(x);
        else if (gl_wide_current()) gl_wide_deselect();
    };
    select_wide(st.wide_selected ? st.wide_x : -1);

    auto meets = [&](int x1, int y1, int x2, int y2) {
        return x2 >= d.x && x1 < d.x + d.w && y2 >= d.y && y1 < d.y + d.h;
    };
    // Over a warped base: a view's triangles are redrawn only after it has
    // shown a triangle placed by the camera (index 4: no view).
    bool started[5] = {};
    bool drew = false;
    for (size_t i = 0; i < ref.record_count(); i++) {
        uint16_t type = 0, arg = 0;
        const uint8_t *payload = nullptr;
        uint32_t bytes = 0;
        if (!fg_record_at(ref, i, &type, &arg, &payload, &bytes)) break;
        const bool inside = !rp && meets(gl_renderer_state.draw_x1, gl_renderer_state.draw_y1, gl_renderer_state.draw_x2, gl_renderer_state.draw_y2);
        switch (type) {
        case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 33: case 39: case 41:
            gl_fg_replay_record(type, payload, bytes);
            break;
        case 7: {
            if (!drew || rp || bytes < 20) break;
            int32_t f[4];
            std::memcpy(f, payload, sizeof f);
            if (meets(f[0], f[1], f[0] + f[2] - 1, f[1] + f[3] - 1)) gl_fg_replay_record(type, payload, bytes);
            break;
        }
        case 24: {
            gl_flush_batches(14983);
            int32_t x = -1;
            if (bytes >= 4) std::memcpy(&x, payload, 4);
            select_wide(x);
            break;
        }
        case 25:
            if (gl_wide_current()) gl_wide_deselect();
            break;
        case 26: case 27: {
            // Clears of the native-wide picture: on the wide target only.
            int32_t f[5] = {-1, 0, 0, 0, 0};
            if (bytes < (type == 26 ? 16u : 20u)) break;
            std::memcpy(f, payload, type == 26 ? 16 : 20);
            if (!wide_target || rp || f[0] != d.x) break;
            if (type == 26) gl_wide_clear_rows(f[0], f[1], f[2], uint16_t(f[3]));
            else gl_wide_clear_margins(f[0], f[1], f[2], uint16_t(f[3]), f[4]);
            break;
        }
        case 13: case 14: case 15: case 16: case 17:
            if (inside) {
                drew = true;
                gl_fg_replay_record(type, payload, bytes);
            }
            break;
        case 9: case 10: case 11: case 12: case 28: {
            const int32_t item = i < ref.prim_index.size() ? ref.prim_index[i] : -1;
            if (item < 0 || size_t(item) >= ref.list.size()) {
                gl_fg_clear_primitive_flags();
                break;
            }
            const size_t n = size_t(item);
            const FgListItem &it = ref.list[n];
            float px[3], py[3];
            bool draw = true;
            if (rp) {
                draw = false;
                if (mode == 2 && n < moved->size() && (*moved)[n]) {
                    for (int k = 0; k < 3; k++) {
                        px[k] = fg_gen.X[n * 3 + size_t(k)];
                        py[k] = fg_gen.Y[n * 3 + size_t(k)];
                    }
                    draw = true;
                } else if (placed) {
                    int view = 4;
                    bool camera = false;
                    for (int k = 0; k < 3; k++) {
                        const FgPlacement &p = fg_gen.placement[n * 3 + size_t(k)];
                        if (view == 4 && p.view >= 0 && p.view < 4) view = p.view;
                        camera = camera || p.kind == kFgCamera;
                    }
                    if (!started[view]) {
                        // The first camera-placed triangle starts its view
                        // and is itself left to the warp.
                        if (camera && view < 4) started[view] = true;
                    } else if ((type == 11 || type == 12 || type == 28) &&
                               fg_object_pass(it, n, fg_gen.estimate, fg_gen.placement)) {
                        float bw = std::max({it.x[0], it.x[1], it.x[2]}) - std::min({it.x[0], it.x[1], it.x[2]});
                        float bh = std::max({it.y[0], it.y[1], it.y[2]}) - std::min({it.y[0], it.y[1], it.y[2]});
                        draw = bw <= 96 && bh <= 64;
                        // In perspective between the other frame's position and this one's.
                        for (int k = 0; k < 3 && draw; k++) {
                            const FgPlacement &p = fg_gen.placement[n * 3 + size_t(k)];
                            if (!(it.Z[k] >= 1)) {
                                draw = false;
                                break;
                            }
                            const double qx = p.ax + t * (it.X[k] - p.ax), qy = p.ay + t * (it.Y[k] - p.ay),
                                         qz = p.az + t * (it.Z[k] - p.az);
                            if (qz < 1) {
                                draw = false;
                                break;
                            }
                            px[k] = float(it.x[k] + it.H[k] * (qx / qz - it.X[k] / it.Z[k]));
                            py[k] = float(it.y[k] + it.H[k] * (qy / qz - it.Y[k] / it.Z[k]));
                        }
                    }
                }
                if (!draw) {
                    gl_fg_clear_primitive_flags();
                    break;
                }
            } else {
                for (int k = 0; k < 3; k++) {
                    px[k] = mode == 1 ? fg_gen.X[n * 3 + size_t(k)] : it.x[k];
                    py[k] = mode == 1 ? fg_gen.Y[n * 3 + size_t(k)] : it.y[k];
                }
            }
            float xs[3], ys[3];
            bool numbers = true;
            for (int k = 0; k < 3; k++) {
                numbers = numbers && std::isfinite(px[k]) && std::isfinite(py[k]);
                xs[k] = px[k] + float(d.x);
                ys[k] = py[k] + float(d.y);
            }
            if (numbers && fg_replay_primitive(type, payload, bytes, xs, ys)) drew = true;
            gl_fg_clear_primitive_flags();
            break;
        }
        default: break;
        }
    }
    gl_flush_batches(14980);
}
