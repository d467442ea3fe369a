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
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_timer.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "present/fg_camera.h"
#include "present/fg_reproject.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/telemetry.h"

namespace {

struct Target {
    GLuint tex = 0, depth = 0, fbo = 0;
    int scale = 0;  // texels per VRAM pixel it was made for
};

struct FgGenerator {
    FgScheduler sched;
    bool installed = false;
    // The estimate of the running plan.
    FgEstimate estimate{};
    std::vector<FgPlacement> placement;
    bool ref_is_older = false;
    std::vector<float> X, Y;
    FgMargins margins[4] = {};
    // Targets.
    Target main;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    bool holding = false;          // the frame being finished goes into the hold texture
    bool presenting_generated = false;
    bool reprojected = false;  // the base of the frame being made was warped
    // The real present of the plan, with its overlay images.
    GlRecordedPresent kept{};
    std::vector<uint32_t> kept_pixels[4];
    bool have_kept = false;
    const GlRecordedPresent *present_now = nullptr;  // during fg_gl_present
    int (*compose)(const GlRecordedPresent &) = nullptr;
    // Generation cost: GPU time-elapsed queries with the CPU time of each.
    GLuint queries[4] = {};
    double query_cpu[4] = {};
    int q_write = 0, q_read = 0;
    int queries_state = 0;  // 0 not tried, 1 on, -1 unavailable
    double pending_cost = 0;
    // Render-thread time per guest frame, smoothed.
    uint64_t busy_at_flip = 0, frames_at_flip = 0;
    double real_s = 0;
    FgGenStats stats;
};
FgGenerator fg_gen;
void (*swap_fn)() = present_gl_window_swap;
uint64_t (*clock_fn)() = nullptr;  // injected clock (tests), else the ring's
uint64_t now_ns() { return clock_fn ? clock_fn() : rb_now_ns(); }

// What the statistics report, copied by the render thread after each
// present and generated frame; read by the debug command's thread.
struct StatsView {
    FgGenStats gen;
    uint64_t flips = 0, dups = 0, flushed = 0, rejected = 0, end_ahead = 0, end_bp = 0, end_phase = 0;
    uint64_t src_triangles = 0;
    int last_n = 0, slots = 0, flip_vblanks = 1, ceiling = 0;
    double real_s = 0, gen_s = 0;
    double breaker_next = -1e30;  // seconds on the frame-generation clock
    int trips = 0;
    char last_trip[48] = "";
    char last_hold[48] = "";
    uint32_t gen_samples = 0, gen_cold = 0, gen_probes = 0;
    uint64_t ignored_late = 0, ignored_bp = 0, not_planned = 0, np[4] = {};
    uint64_t trips_late = 0, trips_backed_up = 0, trips_behind = 0;
    FgEstimate estimate{};
    char reject_why[96] = "";
    char noplan_why[96] = "";
};
std::mutex stats_lock;
StatsView stats_view;

void copy_text(char *dst, size_t n, const char *src) { std::snprintf(dst, n, "%s", src ? src : ""); }
void publish_stats();
double real_override = -1;
std::atomic<uint64_t> timer_ticks{0};  // schedule runs on an injected clock  // render-thread time per guest frame set by a test (seconds), else measured

// Main thread -> render thread.
std::atomic<int> guest_late_flag{0};
FgGuestLate late_detector;  // main thread

double env_fraction(const char *name, double fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const double d = std::strtod(v, &end);
    return end != v && std::isfinite(d) ? d : fallback;
}

bool shot_generated() {
    static int on = -1;
    if (on < 0) {
        const char *v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
        on = v && *v && v[0] != '0' ? 1 : 0;
    }
    return on == 1;
}

int surface_scale() { return std::max(1, gl_state.surface_scale); }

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
    return true;
}

void end_plan_silently() {
    FgScheduler &s = fg_gen.sched;
    s.active = false;
    s.held = false;
    s.planner.active_plan_n = 0;
    s.capture.plan_older = s.capture.plan_newer = -1;
}

// ---- hooks ------------------------------------------------------------------

void hook_capture(uint16_t type, uint16_t arg, const void *payload, uint32_t bytes) {
    FgCapture &c = fg_gen.sched.capture;
    c.surface.scale = surface_scale();
    c.surface.wide_width = gl_wide_width();
    c.surface.wide_margin = gl_wide_margin();
    fg_capture_records(&c, type, arg, payload, bytes);
}

uint64_t hook_timer(uint64_t now) {
    if (!gl_frame_generation_get()) return 0;
    if (!clock_fn) {
        const uint64_t next = fg_schedule(&fg_gen.sched, now, rb_frames_pending(), rb_thread_stall_count());
        publish_stats();
        return next;
    }
    // On an injected clock the render thread looks again every millisecond.
    const uint64_t next = fg_schedule(&fg_gen.sched, clock_fn(), rb_frames_pending(), rb_thread_stall_count());
    publish_stats();
    timer_ticks.fetch_add(1);
    return next ? rb_now_ns() + 1000000 : 0;
}

void end_plan_showing_held() {
    if (fg_gen.sched.active) {
        if (fg_gen.sched.next <= fg_gen.sched.planned) fg_gen.sched.flushed++;
        fg_present_held(&fg_gen.sched, now_ns());
    }
}

// The render thread gives the context away: what the main thread does with
// it may replace VRAM under the records, so they start again afterwards.
void hook_before_release() {
    end_plan_showing_held();
    if (rb_on_render_thread()) gl_fg_request_reset();
}

void hook_reset() {
    end_plan_silently();
    fg_reset(&fg_gen.sched.capture);
    fg_snapshots_forget();
    fg_gen.have_kept = false;
    publish_stats();
}

void hook_free(int all) { fg_targets_free(all); }

// The camera estimate of the pair, choosing the reference record.
int plan_estimate(void *, int n, const char **reason) {
    const uint64_t t0 = rb_now_ns();
    struct Timed {
        uint64_t t0;
        ~Timed() { fg_gen.stats.match_ms = double(rb_now_ns() - t0) / 1e6; }
    } timed{t0};
    FgCapture &c = fg_gen.sched.capture;
    const int method = gl_frame_generation_method_get();
    const FgCameraParams params = fg_camera_params(method);
    const std::vector<FgListItem> &older = c.slot[c.older].list, &newer = c.slot[c.newer].list;
    fg_gen.ref_is_older = false;
    int ok = 0;
    if (method == 0) {
        ok = fg_camera_estimate(newer, older, params, &fg_gen.estimate, &fg_gen.placement);
        if (ok) {
            // The view with the most reference points decides.
            int best = 0;
            for (uint32_t v = 1; v < fg_gen.estimate.views && v < 4; v++)
                if (fg_gen.estimate.view[v].ref_points > fg_gen.estimate.view[best].ref_points) best = int(v);
            fg_gen.ref_is_older = fg_gen.estimate.view[best].tz > 0;
        }
    }
    if (!fg_gen.ref_is_older) ok = fg_camera_estimate(older, newer, params, &fg_gen.estimate, &fg_gen.placement);
    const std::vector<FgListItem> &ref = fg_gen.ref_is_older ? older : newer;
    if (ok) {
        fg_reproject_vertices(ref, &fg_gen.estimate, fg_gen.placement, 1.0 / double(n + 1), &fg_gen.X, &fg_gen.Y,
                              nullptr);
        if (fg_gen.estimate.clamped > 0) {
            fg_gen.estimate.ok = 0;
            fg_gen.estimate.reason = "camera passes through geometry";
            ok = 0;
        }
    }
    if (!ok) {
        // Positions stay the reference's own (a forced plan still runs).
        fg_gen.placement.clear();
        *reason = fg_gen.estimate.reason ? fg_gen.estimate.reason : "no estimate";
    }
    return ok;
}

// Keeps the real present (its overlays go on every generated frame) and
// composes it into the hold texture.
void plan_compose_held(void *) {
    const GlRecordedPresent *p = fg_gen.present_now;
    if (!p) return;
    fg_gen.kept = *p;
    for (int i = 0; i < 4; i++) {
        if (p->mask >> i & 1) {
            fg_gen.kept_pixels[i].assign(p->pixels[i], p->pixels[i] + size_t(p->width[i]) * size_t(p->height[i]));
            fg_gen.kept.pixels[i] = fg_gen.kept_pixels[i].data();
        } else {
            fg_gen.kept.pixels[i] = nullptr;
        }
    }
    fg_gen.kept.stale = 0;
    fg_gen.have_kept = true;
    fg_gen.holding = true;
    // Never skipped as unchanged: the hold texture must get this frame.
    gl_present_invalidate();
    if (fg_gen.compose) fg_gen.compose(fg_gen.kept);
    fg_gen.holding = false;
    fg_gen.stats.plans++;
    // The reprojection warps this frame's picture.
    if (gl_frame_generation_method_get() == 1 && gl_state.pipeline_active) {
        const FgCapture &c = fg_gen.sched.capture;
        const uint64_t t0 = rb_now_ns();
        fg_snapshot_colour(c.newer, c.slot[c.newer].rect, gl_state.scaled_fbo, surface_scale(), fg_gen.sched.flips);
        fg_gen.stats.rp_ms[0] = double(rb_now_ns() - t0) / 1e6;
    }
}

int plan_generate(void *, double t) {
    const uint64_t before = fg_gen.stats.generated;
    fg_generate_and_present(t);
    return fg_gen.stats.generated != before ? 1 : 0;
}

void plan_show_held(void *) {
    if (!fg_gen.hold_fbo || fg_gen.hold_w <= 0) return;
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fg_gen.hold_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (ww != fg_gen.hold_w || wh != fg_gen.hold_h) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    gl_fn.glBlitFramebuffer(0, 0, fg_gen.hold_w, fg_gen.hold_h, 0, 0, fg_gen.hold_w, fg_gen.hold_h, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    fg_gen.stats.real++;
    // The copy already carries the overlays: only the swap is left.
    swap_fn();
}

// Collects finished GPU timings: the cost sample of the oldest generation.
double collect_cost() {
    double sample = 0;
    while (fg_gen.q_read != fg_gen.q_write) {
        const int i = fg_gen.q_read & 3;
        GLuint64 avail = 0, ns = 0;
        if (fg_gen.queries_state == 1 && fg_gen.queries[i]) {
            gl_fn.glGetQueryObjectui64v(fg_gen.queries[i], GL_QUERY_RESULT_AVAILABLE, &avail);
            if (!avail) break;
            gl_fn.glGetQueryObjectui64v(fg_gen.queries[i], GL_QUERY_RESULT, &ns);
        }
        fg_gen.stats.last_gpu_ms = double(ns) / 1e6;
        if (fg_gen.queries_state == 1) {
            fg_gen.stats.total_gpu_s += double(ns) / 1e9;
            fg_gen.stats.gpu_samples++;
        }
        fg_gen.stats.last_cpu_ms = fg_gen.query_cpu[i] * 1e3;
        sample = std::max(double(ns) / 1e9, fg_gen.query_cpu[i]);
        fg_gen.q_read++;
    }
    return sample;
}

}  // namespace

// ---- installation and the present handler ------------------------------------

void fg_gl_install() {
    GlFgHooks h;
    h.capture = hook_capture;
    h.timer = hook_timer;
    h.before_release = hook_before_release;
    h.reset = hook_reset;
    h.free_objects = hook_free;
    gl_fg_set_hooks(h);
    gl_set_fg_stats_source(fg_gl_stats_json);
    fg_reproject_set_skip([](int k) { fg_cost_skip(&fg_gen.sched.planner.cost, k); });
    if (!fg_gen.installed) {
        fg_gen.installed = true;
        fg_scheduler_reset(&fg_gen.sched);
    }
    fg_gen.sched.hooks.user = nullptr;
    fg_gen.sched.hooks.estimate = plan_estimate;
    fg_gen.sched.hooks.compose_held = plan_compose_held;
    fg_gen.sched.hooks.generate = plan_generate;
    fg_gen.sched.hooks.show_held = plan_show_held;
}

int fg_gl_present(const GlRecordedPresent &p, int (*compose)(const GlRecordedPresent &)) {
    if (!gl_frame_generation_get() || p.argc < 6) return 0;
    FgScheduler &s = fg_gen.sched;
    const uint64_t now = now_ns();
    s.refresh_hz = gl_fg_target_hz();
    s.guest_rate = gl_fg_guest_hz();
    s.forced = gl_frame_generation_forced() != 0;
    s.planner.method = gl_frame_generation_method_get();

    FgPresentInfo info;
    info.rect = FgRect{int(p.args[0]), int(p.args[1]), int(p.args[2]), int(p.args[3])};
    info.linear = int(p.args[4]);
    info.letterbox_4_3 = int(p.args[5]);

    RenderThreadStats st{};
    rb_thread_stats(&st);
    FgPresentContext ctx;
    ctx.now_ns = now;
    ctx.behind = p.stale != 0;
    ctx.guest_late = guest_late_flag.exchange(0) != 0;
    // Render-thread time per guest frame since the last present, smoothed.
    if (st.frames_consumed > fg_gen.frames_at_flip && st.render_busy_ns >= fg_gen.busy_at_flip) {
        const double per =
            double(st.render_busy_ns - fg_gen.busy_at_flip) / 1e9 / double(st.frames_consumed - fg_gen.frames_at_flip);
        fg_gen.real_s = fg_gen.real_s > 0 ? 0.9 * fg_gen.real_s + 0.1 * per : per;
    }
    fg_gen.busy_at_flip = st.render_busy_ns;
    fg_gen.frames_at_flip = st.frames_consumed;
    ctx.real_s = real_override >= 0 ? real_override : fg_gen.real_s;
    ctx.swap_s = present_render_thread_swap_smoothed_s();
    ctx.producer_wait_s = double(st.backpressure_ns + st.ring_full_ns) / 1e9;
    ctx.stall_count = rb_thread_stall_count();
    ctx.gen_cost_s = collect_cost();

    // Another operation replaced VRAM (or had the context) since the last
    // present; dynamic resolution may have asked for a hold.
    if (gl_fg_take_reset_request()) s.capture.reset_request = true;
    const char *hold_why = "";
    int posted = 0;
    const uint64_t hold = gl_fg_hold_until(&hold_why, &posted);
    if (posted) s.planner.last_hold = hold_why;
    s.planner.hold_until = hold ? double(hold) / 1e9 : -1e30;

    fg_gen.present_now = &p;
    fg_gen.compose = compose;
    const int taken = fg_pick_pair(&s, info, ctx);
    fg_gen.present_now = nullptr;
    if (taken && s.active) {
        const uint64_t next = fg_schedule(&s, now_ns(), rb_frames_pending(), rb_thread_stall_count());
        if (next) rb_thread_wake_at(clock_fn ? rb_now_ns() + 1000000 : next);
    }
    publish_stats();
    return taken;
}

void fg_gl_guest_frame(uint64_t at_ns) {
    if (!gl_frame_generation_get()) return;
    const double guest = gl_fg_guest_hz();
    if (guest <= 1) return;
    const double now = double(at_ns ? at_ns : rb_now_ns()) / 1e9;
    if (fg_guest_late_check(&late_detector, now, 1.0 / guest, 2.0 / guest)) guest_late_flag.store(1);
}

void fg_gl_end_plan() { end_plan_showing_held(); }

int fg_gl_holding() { return fg_gen.holding ? 1 : 0; }

void fg_gl_hold_store() {
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    if (!fg_gen.hold_tex || ww != fg_gen.hold_w || wh != fg_gen.hold_h) {
        if (fg_gen.hold_fbo) gl_fn.glDeleteFramebuffers(1, &fg_gen.hold_fbo);
        if (fg_gen.hold_tex) glDeleteTextures(1, &fg_gen.hold_tex);
        fg_gen.hold_fbo = 0;
        fg_gen.hold_tex = gl_texture_create(GL_RGBA8, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!fg_gen.hold_tex || !gl_fbo_create(&fg_gen.hold_fbo, fg_gen.hold_tex, 0)) {
            if (fg_gen.hold_tex) glDeleteTextures(1, &fg_gen.hold_tex);
            fg_gen.hold_tex = 0;
            fg_gen.hold_w = fg_gen.hold_h = 0;
            return;
        }
        fg_gen.hold_w = ww;
        fg_gen.hold_h = wh;
    }
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_gen.hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int fg_gl_presenting_generated() { return fg_gen.presenting_generated && !shot_generated() ? 1 : 0; }
const GlRecordedPresent *fg_gl_kept_present() {
    return fg_gen.presenting_generated && fg_gen.have_kept ? &fg_gen.kept : nullptr;
}

void fg_gl_set_clock(uint64_t (*fn)()) {
    clock_fn = fn;
    gl_fg_set_clock(fn);
}
void fg_gl_set_real_cost(double seconds) { real_override = seconds; }
uint64_t fg_gl_timer_ticks() { return timer_ticks.load(); }

void fg_gl_set_swap(void (*fn)()) { swap_fn = fn ? fn : present_gl_window_swap; }

FgGenStats fg_gl_stats() { return fg_gen.stats; }
FgScheduler *fg_gl_scheduler() { return &fg_gen.sched; }
const FgEstimate &fg_gl_estimate() { return fg_gen.estimate; }
int fg_gl_reference_is_older() { return fg_gen.ref_is_older ? 1 : 0; }

void fg_gl_reset_all() {
    end_plan_silently();
    FgPlanHooks hooks = fg_gen.sched.hooks;
    fg_scheduler_reset(&fg_gen.sched);
    fg_gen.sched.hooks = hooks;
    fg_gen.stats = FgGenStats{};
    fg_gen.have_kept = false;
    fg_gen.q_read = fg_gen.q_write = 0;
    fg_gen.real_s = 0;
    fg_gen.busy_at_flip = fg_gen.frames_at_flip = 0;
    late_detector = FgGuestLate{};
    guest_late_flag.store(0);
    gl_fg_take_reset_request();
    gl_fg_clear_hold();
    fg_snapshots_forget();
    publish_stats();
}

// ---- targets ----------------------------------------------------------------

int fg_targets_ensure(int) {
    const int s = std::max(surface_scale(), gl_state.scaled_alloc_scale);
    if (fg_gen.main.fbo && fg_gen.main.scale == s) return 1;
    delete_target(&fg_gen.main);
    if (!make_target(&fg_gen.main, s)) return 0;
    fg_target_clear(fg_gen.main.fbo);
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

// ---- generating -------------------------------------------------------------

void fg_generate_and_present(double t) {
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
    const uint64_t t0 = rb_now_ns();
    const int shown = fg_generate(t, 0);
    fg_gen.stats.total_cpu_s += double(rb_now_ns() - t0) / 1e9;
    if (timed) {
        if (fg_gen.queries_state == 1) gl_fn.glEndQuery(GL_TIME_ELAPSED);
        fg_gen.query_cpu[slot] = double(rb_now_ns() - t0) / 1e9;
        fg_gen.q_write++;
    }
    if (shown) fg_gen.stats.generated++;
}

int fg_generate(double t, int) {
    FgCapture &c = fg_gen.sched.capture;
    if (c.plan_older < 0 || c.plan_newer < 0) return fg_gen.stats.gen_failed++, 0;
    const FgFrameRecord &older = c.slot[c.plan_older], &newer = c.slot[c.plan_newer];
    if (!older.valid || !newer.valid || gl_state.hires_window_mode || newer.wide) return fg_gen.stats.gen_failed++, 0;
    if (!gl_state.pipeline_active) return fg_gen.stats.gen_failed++, 0;
    const bool reprojection = gl_frame_generation_method_get() == 1;
    // Large flat triangles over the scene would be warped with it.
    if (reprojection && fg_gen.estimate.ok) {
        static const double max_unplaced = env_fraction("PSX_FG_MAX_UNPLACED", 0.02);
        if (fg_unplaced_fraction(newer, fg_gen.estimate) > max_unplaced) {
            fg_gen.stats.skip_unplaced++;
            return 0;
        }
    }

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
    if (!fg_targets_ensure(0)) return fg_gen.stats.gen_failed++, 0;

    // Base image: the newer frame's picture, placed where the reference
    // draws (the same place unless the older record is the reference).
    const int s = surface_scale();
    const int sy0 = std::max(newer.rect.y, 0), dy0 = std::max(r.rect.y, 0), h = rows(r.rect);
    const int x0 = r.rect.x, w = std::min(r.rect.w, 1024 - std::max(x0, 0));
    auto copy_base = [&] {
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_gen.main.fbo);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(x0 * s, sy0 * s, (x0 + w) * s, (sy0 + h) * s, x0 * s, dy0 * s, (x0 + w) * s,
                                (dy0 + h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    copy_base();

    // Reprojection: the reference's snapshot warped by the camera.
    fg_gen.reprojected = false;
    if (reprojection && fg_gen.estimate.ok && ref == c.plan_newer &&
        fg_snapshot_exists(ref, s, w, h, fg_gen.sched.flips)) {
        gl_flush_batches(14982);
        FgReprojectJob job;
        job.capture = &c;
        job.ref_slot = ref;
        job.other_slot = other;
        job.estimate = &fg_gen.estimate;
        job.placement = &fg_gen.placement;
        job.flips = fg_gen.sched.flips;
        job.t = t;
        job.target_fbo = fg_gen.main.fbo;
        job.x = x0;
        job.y = dy0;
        job.w = w;
        job.h = h;
        job.wide_margin = 0;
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
    fg_redraw_frame(other, ref, t);
    gl_flush_batches(14979);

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
    fg_present_generated(ref, newer.linear, newer.letterbox_4_3);
    return 1;
}

void fg_present_generated(int ref, int linear, int letterbox_4_3) {
    const FgFrameRecord &r = fg_gen.sched.capture.slot[ref];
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
    real.texture = gl_state.scaled_tex;
    real.framebuffer = gl_state.scaled_fbo;
    real.scale = surface_scale();
    real.allocated_scale = std::max(gl_state.scaled_alloc_scale, real.scale);
    gl_present_set_surface(real);
    gl_present_invalidate();
}

void fg_redraw_frame(int other_slot, int ref_slot, double t) {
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

    const FgRect &d = ref.rect;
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
        const bool inside = !rp && meets(gl_state.draw_x1, gl_state.draw_y1, gl_state.draw_x2, gl_state.draw_y2);
        switch (type) {
        case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 39: case 41:
            gl_fg_replay_record(type, payload, bytes);
            break;
        case 7: {
            if (!drew || rp || bytes < 20) break;
            int32_t f[4];
            std::memcpy(f, payload, sizeof f);
            if (meets(f[0], f[1], f[0] + f[2] - 1, f[1] + f[3] - 1)) gl_fg_replay_record(type, payload, bytes);
            break;
        }
        case 24:
            // A native-wide surface is selected: the generated picture has
            // no native-wide target, so draws stay on the generator's own.
            gl_flush_batches(14983);
            break;
        case 25: case 26: case 27:
            // Leaving a native-wide surface, or clearing one: nothing is
            // selected here.
            break;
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

// ---- statistics ---------------------------------------------------------------

namespace {

void publish_stats() {
    const FgScheduler &s = fg_gen.sched;
    const FgPlanner &p = s.planner;
    StatsView v;
    v.gen = fg_gen.stats;
    v.flips = s.flips;
    v.dups = s.dups;
    v.flushed = s.flushed;
    v.rejected = s.rejected;
    v.end_ahead = s.end_ahead;
    v.end_bp = s.end_bp;
    v.end_phase = s.end_phase;
    v.src_triangles = s.capture.view_records;
    v.last_n = p.last_n;
    v.slots = s.slots;
    v.flip_vblanks = s.flip_vblanks;
    v.ceiling = p.ceiling.current;
    v.real_s = real_override >= 0 ? real_override : fg_gen.real_s;
    v.gen_s = p.cost.estimate;
    v.breaker_next = p.breaker.next_allowed;
    v.trips = p.breaker.trips;
    copy_text(v.last_trip, sizeof v.last_trip, p.breaker.last_reason);
    copy_text(v.last_hold, sizeof v.last_hold, p.last_hold);
    v.gen_samples = uint32_t(p.cost.samples);
    v.gen_cold = uint32_t(p.cost.cold);
    v.gen_probes = uint32_t(p.cost.probes);
    v.ignored_late = p.ignored_late;
    v.ignored_bp = p.ignored_bp;
    v.not_planned = p.not_planned;
    v.np[0] = p.np_breaker;
    v.np[1] = p.np_behind;
    v.np[2] = p.np_held;
    v.np[3] = p.np_budget;
    v.trips_late = p.trips_late;
    v.trips_backed_up = p.trips_backed_up;
    v.trips_behind = p.trips_behind;
    v.estimate = fg_gen.estimate;
    copy_text(v.reject_why, sizeof v.reject_why, s.reject_why);
    copy_text(v.noplan_why, sizeof v.noplan_why, s.noplan_why);
    std::lock_guard<std::mutex> lock(stats_lock);
    stats_view = v;
}

// Reason texts are the system's own, but are escaped all the same.
std::string json_text(const char *t) {
    std::string out;
    for (const char *c = t ? t : ""; *c; c++) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", u);
            out += e;
        } else {
            out += char(u);
        }
    }
    return out;
}

}  // namespace

int fg_gl_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    StatsView v;
    {
        std::lock_guard<std::mutex> lock(stats_lock);
        v = stats_view;
    }
    const double now = double(gl_fg_now_ns()) / 1e9;
    const char *hold_why = "";
    const uint64_t hold = gl_fg_hold_until(&hold_why, nullptr);
    (void)hold_why;
    const int enabled = gl_frame_generation_get();
    const bool allows = now >= v.breaker_next;
    const int active = enabled && allows && gl_render_thread_active() ? 1 : 0;
    const double breaker_s = allows ? 0.0 : v.breaker_next - now;
    const double held_s = hold && double(hold) / 1e9 > now ? double(hold) / 1e9 - now : 0.0;
    const FgEstimate &e = v.estimate;
    const double w = std::min(1.0, std::fabs(e.view[0].qw));
    const double angle = e.views ? 2.0 * std::acos(w) * 180.0 / 3.14159265358979323846 : 0.0;
    const double shift = e.views ? std::sqrt(e.view[0].tx * e.view[0].tx + e.view[0].ty * e.view[0].ty +
                                             e.view[0].tz * e.view[0].tz)
                                 : 0.0;
    GlRtTimes rt{};
    gl_render_thread_times(&rt);
    typedef unsigned long long ull;
    const FgGenStats &g = v.gen;
    return std::snprintf(
        buffer, size_t(size),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        enabled, active, gl_frame_generation_forced(), ull(g.generated), ull(g.real), ull(v.flips), ull(v.dups),
        ull(v.flushed), ull(v.not_planned), v.last_n, v.slots, v.flip_vblanks, gl_fg_target_hz(), v.real_s * 1e3,
        v.gen_s * 1e3, g.last_cpu_ms, g.last_gpu_ms, present_render_thread_swap_smoothed_s() * 1e3, g.match_ms, e.prims, e.views, e.view[0].pairs,
        e.view[0].inliers, unsigned(v.src_triangles), breaker_s, unsigned(v.trips), json_text(v.last_trip).c_str(),
        held_s, json_text(v.last_hold).c_str(), ull(present_render_thread_swaps()), v.gen_samples, v.gen_cold, v.gen_probes, ull(v.ignored_late),
        ull(v.ignored_bp), rt.cpu_avg_s * 1e3, rt.gpu_avg_s * 1e3, v.ceiling, unsigned(v.trips_late), unsigned(v.trips_backed_up),
        unsigned(v.trips_behind), e.place_camera, e.place_object, e.place_neighbour, e.place_unchanged,
        ull(g.skip_unplaced), ull(g.rp_older), g.pz_scale, angle, shift, e.clamped, e.guessed, e.ok,
        ull(v.rejected), json_text(v.reject_why).c_str(), json_text(v.noplan_why).c_str(), g.rp_ms[0], g.rp_ms[1],
        g.rp_ms[2], g.rp_zn, ull(g.reprojected), ull(g.reproject_fallback),
        gl_frame_generation_method_get() == 1 ? 1 : 0, ull(v.np[0]), ull(v.np[1]), ull(v.np[2]), ull(v.np[3]),
        ull(v.end_ahead), ull(v.end_bp), ull(v.end_phase));
}
