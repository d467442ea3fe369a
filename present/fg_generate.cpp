// Frame generation on the OpenGL present path: the scheduler's hooks and
// plan steps (the camera estimate, the held frame, the cost), installation,
// the present handler and the statistics. The targets and the drawing of a
// generated frame are in fg_generate_draw.cpp.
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
#include "present/fg_generate_state.h"
#include "present/fg_reproject.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/telemetry.h"
#include "base/env_switch.h"
#include "base/json_text.h"

namespace fg_generate_impl {

// One instance shared by the hooks, the plan steps and the present handler below. The statistics
// text does not read it directly: it works from the copy publish_stats puts in stats_view.
FgGenerator fg_gen;

// An unset or empty variable, text with no leading number, and an infinity or NaN all give the
// fallback. Text after the number is ignored, so "0.25x" gives 0.25, and the value is not limited
// to 0..1 here.
double env_fraction(const char *name, double fallback) {
    const char *v = env_raw(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const double d = std::strtod(v, &end);
    return end != v && std::isfinite(d) ? d : fallback;
}

// The floor of 1 keeps a scale that is still zero from collapsing sizes multiplied by it.
int surface_scale() { return std::max(1, gl_renderer_state.surface_scale); }

}  // namespace fg_generate_impl

using namespace fg_generate_impl;

namespace {

void (*swap_fn)() = present_gl_window_swap;
uint64_t (*clock_fn)() = nullptr;  // injected clock (tests), else the ring's
// Times the schedule compares come from here, so a test can drive them. Durations such as match_ms
// use rb_now_ns directly and stay real even on an injected clock.
uint64_t now_ns() { return clock_fn ? clock_fn() : rb_now_ns(); }

// What the statistics report, copied by the render thread after each
// present and generated frame; read by the debug command's thread.
struct StatsView {
    FgGenStats gen;
    uint64_t flips = 0, dups = 0, flushed = 0, rejected = 0, end_ahead = 0, end_bp = 0, end_phase = 0;
    uint64_t src_triangles = 0;
    int last_n = 0, slots = 0, flip_vblanks = 1, ceiling = 0;
    double real_s = 0, gen_s = 0;
    // The initial value lies so far in the past that "now >= breaker_next" holds before any trip.
    double breaker_next = -1e30;  // seconds on the frame-generation clock
    int trips = 0;
    // Reasons are copied as text, cut to the array if longer, so the reader never follows a
    // pointer into the scheduler's state.
    char last_trip[48] = "";
    char last_hold[48] = "";
    uint32_t gen_samples = 0, gen_cold = 0, gen_probes = 0;
    // np is filled in the order breaker, behind, held, budget; the "np" array in the statistics
    // text keeps that order.
    uint64_t ignored_late = 0, ignored_bp = 0, not_planned = 0, np[4] = {};
    uint64_t trips_late = 0, trips_backed_up = 0, trips_behind = 0;
    FgEstimate estimate{};
    char reject_why[96] = "";
    char noplan_why[96] = "";
};
// Guards stats_view alone. Both sides hold it just for one struct copy, so formatting the text on
// the other thread does not make the render thread wait.
std::mutex stats_lock;
StatsView stats_view;

void copy_text(char *dst, size_t n, const char *src) { std::snprintf(dst, n, "%s", src ? src : ""); }
void publish_stats();
// Negative means no override. Zero and above replace the measured CPU time, both in what the
// scheduler is given and in the published real_s.
double real_override = -1;
std::atomic<uint64_t> timer_ticks{0};  // schedule runs on an injected clock  // render-thread time per guest frame set by a test (seconds), else measured

// Main thread -> render thread.
std::atomic<int> guest_late_flag{0};
// Fed by fg_gl_guest_frame; the verdict alone crosses to the render thread, through
// guest_late_flag.
FgGuestLate late_detector;  // main thread

// Drops the plan without showing the held frame or counting a flush. Setting both plan slots to -1
// releases the two records the plan was using, so the capture's rotation may reuse them.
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
    // Refreshed before each record because that record may itself cause a seal, and the sealed
    // frame has to carry the width, margin and scale in force at that moment.
    c.surface.scale = surface_scale();
    c.surface.wide_width = gl_wide_width();
    c.surface.wide_margin = gl_wide_margin();
    fg_capture_records(&c, type, arg, payload, bytes);
}

// Returns when the render thread should look again, in ring time, or 0 when there is nothing to
// wake for. Statistics are published after each look because a look may generate a frame, show the
// held one or end the plan.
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
    // The schedule's answer is on the injected clock, which means nothing to the ring, so just its
    // being non-zero is used: the next look comes 1 ms of real time later.
    return next ? rb_now_ns() + 1000000 : 0;
}

// The held frame is a real picture, so it is still shown when the plan is cut short. A flush
// counts once per plan and only if in-between frames were left: with planned 3 and next 2 it
// counts, with next 4 it does not.
void end_plan_showing_held() {
    if (fg_gen.sched.active) {
        if (fg_gen.sched.next <= fg_gen.sched.planned) fg_gen.sched.flushed++;
        fg_present_held(&fg_gen.sched, now_ns());
    }
}

// The render thread gives the context away: what the main thread does with
// it may replace VRAM under the records, so they start again afterwards.
void hook_before_release() {
    // Comes first because showing the held frame needs the context that is about to be given away.
    // The reset is merely requested here; the next fg_gl_present takes the request and passes it
    // to the capture.
    end_plan_showing_held();
    if (rb_on_render_thread()) gl_fg_request_reset();
}

// The plan ends before the records are cleared, since it refers to their slots. Clearing have_kept
// makes fg_gl_kept_present return null until another plan composes a frame. The generation
// counters are left as they are, unlike in fg_gl_reset_all.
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
        // Runs on every way out of the function, so match_ms covers one or two estimates plus the
        // vertex work, for a refused pair too.
        ~Timed() { fg_gen.stats.match_ms = double(rb_now_ns() - t0) / 1e6; }
    } timed{t0};
    FgCapture &c = fg_gen.sched.capture;
    const int method = gl_frame_generation_method_get();
    const FgCameraParams params = fg_camera_params(method);
    const std::vector<FgListItem> &older = c.slot[c.older].list, &newer = c.slot[c.newer].list;
    fg_gen.ref_is_older = false;
    int ok = 0;
    // The second list passed to fg_camera_estimate is the reference. Method 0 first tries the
    // older record in that role and keeps it if the deciding view has tz above zero; other methods
    // go straight to the newer one.
    if (method == 0) {
        ok = fg_camera_estimate(newer, older, params, &fg_gen.estimate, &fg_gen.placement);
        if (ok) {
            // The view with the most reference points decides.
            int best = 0;
            // At most the first four views are read. The strict comparison keeps the lower index
            // on a tie: points of 120, 300 and 300 pick view 1.
            for (uint32_t v = 1; v < fg_gen.estimate.views && v < 4; v++)
                if (fg_gen.estimate.view[v].ref_points > fg_gen.estimate.view[best].ref_points) best = int(v);
            fg_gen.ref_is_older = fg_gen.estimate.view[best].tz > 0;
        }
    }
    // Also runs after a first estimate that failed or had tz at or below zero. It overwrites
    // estimate and placement, which must always belong to the record chosen as ref below, because
    // the placement is applied to that record's vertices.
    if (!fg_gen.ref_is_older) ok = fg_camera_estimate(older, newer, params, &fg_gen.estimate, &fg_gen.placement);
    const std::vector<FgListItem> &ref = fg_gen.ref_is_older ? older : newer;
    if (ok) {
        // Vertices brought nearer than the near limit are clamped and
        // counted (the estimate's "clamped"), not a reason to refuse.
        fg_reproject_vertices(ref, &fg_gen.estimate, fg_gen.placement, 1.0 / double(n + 1), &fg_gen.X, &fg_gen.Y,
                              nullptr);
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
    // Set only while fg_gl_present is inside fg_pick_pair, so this step cannot run from a later
    // timer look.
    const GlRecordedPresent *p = fg_gen.present_now;
    if (!p) return;
    // This copies the pixel pointers, not the pixels. The loop below then gives each overlay its
    // own storage, because the kept present is used after the caller's present is gone.
    fg_gen.kept = *p;
    for (int i = 0; i < 4; i++) {
        // Bit i of the mask says overlay i is present: a mask of 5 copies overlays 0 and 2 and
        // sets pointers 1 and 3 to null.
        if (p->mask >> i & 1) {
            fg_gen.kept_pixels[i].assign(p->pixels[i], p->pixels[i] + size_t(p->width[i]) * size_t(p->height[i]));
            fg_gen.kept.pixels[i] = fg_gen.kept_pixels[i].data();
        } else {
            fg_gen.kept.pixels[i] = nullptr;
        }
    }
    fg_gen.kept.stale = 0;
    fg_gen.have_kept = true;
    // Raised just around the compose call, so that fg_gl_holding tells the composer this picture
    // is for the hold texture.
    fg_gen.holding = true;
    // Never skipped as unchanged: the hold texture must get this frame.
    gl_present_invalidate();
    if (fg_gen.compose) fg_gen.compose(fg_gen.kept);
    fg_gen.holding = false;
    fg_gen.stats.plans++;
    // The reprojection warps this frame's picture.
    if (gl_frame_generation_method_get() == 1 && gl_renderer_state.pipeline_active) {
        const FgCapture &c = fg_gen.sched.capture;
        const uint64_t t0 = rb_now_ns();
        fg_snapshot_colour(c.newer, c.slot[c.newer].rect, gl_renderer_state.scaled_fbo, surface_scale(), fg_gen.sched.flips,
                           c.slot[c.newer].wide);
        // CPU time spent in the call; the GPU may still be carrying out the copy.
        fg_gen.stats.rp_ms[0] = double(rb_now_ns() - t0) / 1e6;
    }
}

// The targets of the pair's newer record, before frames are counted (a new
// target makes the next cost samples cold).
int plan_targets(void *, int wide) {
    // Zero tells the scheduler there are no targets: in the high-resolution window mode, or while
    // the pipeline is inactive, none are made.
    if (gl_renderer_state.hires_window_mode || !gl_renderer_state.pipeline_active) return 0;
    return fg_targets_ensure(wide);
}

int plan_generate(void *, double t) {
    // fg_generate_and_present returns no result here, so success is read from the counter: if it
    // has not moved, nothing was generated.
    const uint64_t before = fg_gen.stats.generated;
    fg_generate_and_present(t);
    return fg_gen.stats.generated != before ? 1 : 0;
}

void plan_show_held(void *) {
    // Without a stored frame there is no swap and no count of a real present. A failed
    // fg_gl_hold_store leaves hold_w at 0 and ends up here.
    if (!fg_gen.hold_fbo || fg_gen.hold_w <= 0) return;
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fg_gen.hold_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // A scissor left on by earlier drawing would clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    // The window was resized after the frame was held. The copy is not stretched: a 640x480 frame
    // in an 800x600 window sits at the lower left, and the clear keeps old pixels out of the rest.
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
    // Stays 0 when no timing has finished. If several finish at once, each goes to
    // gl_rt_load_note_cost but only the last is returned.
    double sample = 0;
    while (fg_gen.q_read != fg_gen.q_write) {
        // q_read and q_write keep counting up and the low two bits choose one of four slots, so
        // q_read 6 uses slot 2. No more than four timings may be outstanding, or a slot would be
        // reused before it is read.
        const int i = fg_gen.q_read & 3;
        GLuint64 avail = 0, ns = 0;
        if (fg_gen.queries_state == 1 && fg_gen.queries[i]) {
            gl_fn.glGetQueryObjectui64v(fg_gen.queries[i], GL_QUERY_RESULT_AVAILABLE, &avail);
            // Stops instead of waiting, which would stall the render thread. Timings are taken in
            // order, so this one is tried again at the next present.
            if (!avail) break;
            gl_fn.glGetQueryObjectui64v(fg_gen.queries[i], GL_QUERY_RESULT, &ns);
        }
        fg_gen.stats.last_gpu_ms = double(ns) / 1e6;
        if (fg_gen.queries_state == 1) {
            fg_gen.stats.total_gpu_s += double(ns) / 1e9;
            fg_gen.stats.gpu_samples++;
        }
        fg_gen.stats.last_cpu_ms = fg_gen.query_cpu[i] * 1e3;
        // CPU and GPU work overlap, so the longer one is the cost: 0.8 ms of CPU and 2.1 ms of GPU
        // give 0.0021 s. With no GPU timer ns stays 0 and the CPU time is used.
        sample = std::max(double(ns) / 1e9, fg_gen.query_cpu[i]);
        gl_rt_load_note_cost(uint64_t(sample * 1e9));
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
    // Installing again keeps the scheduler's records and counters. The hooks are assigned after
    // this block so that the first reset cannot wipe them.
    if (!fg_gen.installed) {
        fg_gen.installed = true;
        fg_scheduler_reset(&fg_gen.sched);
    }
    fg_gen.sched.hooks.user = nullptr;
    fg_gen.sched.hooks.estimate = plan_estimate;
    fg_gen.sched.hooks.compose_held = plan_compose_held;
    fg_gen.sched.hooks.generate = plan_generate;
    fg_gen.sched.hooks.show_held = plan_show_held;
    fg_gen.sched.hooks.targets = plan_targets;
}

// Gathers settings, load and cost, then lets fg_pick_pair decide; that call may run the plan steps
// above before it returns. The result is non-zero when the scheduler took the present. Six
// arguments are required because the normal layout reads args[5].
int fg_gl_present(const GlRecordedPresent &p, int wide, int (*compose)(const GlRecordedPresent &)) {
    if (!gl_frame_generation_get() || p.argc < 6) return 0;
    FgScheduler &s = fg_gen.sched;
    const uint64_t now = now_ns();
    s.refresh_hz = gl_fg_target_hz();
    s.guest_rate = gl_fg_guest_hz();
    s.forced = gl_frame_generation_forced() != 0;
    s.planner.method = gl_frame_generation_method_get();

    FgPresentInfo info;
    if (wide) {
        // x, y, h and the linear flag; the picture is the 4:3 band between
        // the margins, and a wide present has no letterbox.
        const int band = gl_wide_width() - 2 * gl_wide_margin();
        // A wide width of 426 with margins of 53 gives 426 - 106 = 320. The wide layout carries no
        // width, so height and the linear flag sit one argument earlier than in the normal one.
        info.rect = FgRect{int(p.args[0]), int(p.args[1]), band > 0 ? band : 320, int(p.args[2])};
        info.linear = int(p.args[3]);
        info.letterbox_4_3 = 0;
        info.wide = 1;
    } else {
        info.rect = FgRect{int(p.args[0]), int(p.args[1]), int(p.args[2]), int(p.args[3])};
        info.linear = int(p.args[4]);
        info.letterbox_4_3 = int(p.args[5]);
    }

    RenderThreadStats st{};
    rb_thread_stats(&st);
    FgPresentContext ctx;
    ctx.now_ns = now;
    ctx.behind = p.stale != 0;
    // Reading clears the flag, so a late mark counts against one present only.
    ctx.guest_late = guest_late_flag.exchange(0) != 0;
    // The real frame's cost is the render thread's smoothed CPU time per
    // guest frame from its frame timing, which leaves out the in-between
    // frames' own work (their cost is estimated apart).
    GlRtTimes rt{};
    gl_render_thread_times(&rt);
    ctx.real_s = real_override >= 0 ? real_override : rt.cpu_avg_s;
    ctx.swap_s = present_render_thread_swap_smoothed_s();
    // Both waits are added in nanoseconds and then converted: 3,000,000 and 2,000,000 give 0.005
    // s.
    ctx.producer_wait_s = double(st.backpressure_ns + st.ring_full_ns) / 1e9;
    ctx.stall_count = rb_thread_stall_count();
    ctx.gen_cost_s = collect_cost();

    // Another operation replaced VRAM (or had the context) since the last
    // present; dynamic resolution may have asked for a hold.
    if (gl_fg_take_reset_request()) s.capture.reset_request = true;
    const char *hold_why = "";
    int posted = 0;
    const uint64_t hold = gl_fg_hold_until(&hold_why, &posted);
    // Replaced only when a hold was posted, so the last reason stays readable after the hold has
    // run out.
    if (posted) s.planner.last_hold = hold_why;
    // Nanoseconds become the planner's seconds; no hold becomes a time far in the past, which
    // compares as already over.
    s.planner.hold_until = hold ? double(hold) / 1e9 : -1e30;

    // Points at the caller's present, so it is cleared straight after fg_pick_pair. Later steps of
    // the plan must use the kept copy.
    fg_gen.present_now = &p;
    fg_gen.compose = compose;
    const int taken = fg_pick_pair(&s, info, ctx);
    fg_gen.present_now = nullptr;
    if (taken && s.active) {
        // The plan's first look is at the time of this present: composing
        // the held frame is not time the in-between frames lose (on a slow
        // machine it would otherwise carry the first one past its phase).
        const uint64_t next = fg_schedule(&s, now, rb_frames_pending(), rb_thread_stall_count());
        // An injected deadline cannot be used as a ring time, so, as in hook_timer, the wake is 1
        // ms of real time away.
        if (next) rb_thread_wake_at(clock_fn ? rb_now_ns() + 1000000 : next);
    }
    publish_stats();
    return taken;
}

// Called per guest frame; an at_ns of 0 means now. The flag stays set until the next present takes
// it, so several late frames before that present count as one.
void fg_gl_guest_frame(uint64_t at_ns) {
    if (!gl_frame_generation_get()) return;
    const double guest = gl_fg_guest_hz();
    // Also keeps an unset rate of zero out of the divisions below.
    if (guest <= 1) return;
    const double now = double(at_ns ? at_ns : rb_now_ns()) / 1e9;
    // The two limits are one and two guest frame times: about 16.7 ms and 33.3 ms at 60 Hz.
    if (fg_guest_late_check(&late_detector, now, 1.0 / guest, 2.0 / guest)) guest_late_flag.store(1);
}

void fg_gl_end_plan() { end_plan_showing_held(); }

int fg_gl_holding() { return fg_gen.holding ? 1 : 0; }

// Copies the window's back buffer into the hold texture. It has to run after composing and before
// the swap, since the back buffer's contents are undefined after a swap. Returns 0 if the window
// has no area or the texture cannot be made.
int fg_gl_hold_store() {
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return 0;
    // The texture matches the window exactly, so a resize rebuilds it and the blit below is a
    // plain 1:1 copy.
    if (!fg_gen.hold_tex || ww != fg_gen.hold_w || wh != fg_gen.hold_h) {
        if (fg_gen.hold_fbo) gl_fn.glDeleteFramebuffers(1, &fg_gen.hold_fbo);
        if (fg_gen.hold_tex) glDeleteTextures(1, &fg_gen.hold_tex);
        fg_gen.hold_fbo = 0;
        fg_gen.hold_tex = gl_texture_create(GL_RGBA8, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!fg_gen.hold_tex || !gl_fbo_create(&fg_gen.hold_fbo, fg_gen.hold_tex, 0)) {
            if (fg_gen.hold_tex) glDeleteTextures(1, &fg_gen.hold_tex);
            fg_gen.hold_tex = 0;
            fg_gen.hold_w = fg_gen.hold_h = 0;
            return 0;
        }
        fg_gen.hold_w = ww;
        fg_gen.hold_h = wh;
    }
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_gen.hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

int fg_gl_presenting_generated() { return fg_gen.presenting_generated ? 1 : 0; }
// Non-null only while a generated frame is being presented. It points into fg_gen, and the next
// plan overwrites what it points to.
const GlRecordedPresent *fg_gl_kept_present() {
    return fg_gen.presenting_generated && fg_gen.have_kept ? &fg_gen.kept : nullptr;
}

// Both clocks change together because the statistics compare gl_fg_now_ns with breaker and hold
// times from the schedule. Null returns this module to the ring's clock.
void fg_gl_set_clock(uint64_t (*fn)()) {
    clock_fn = fn;
    gl_fg_set_clock(fn);
}
void fg_gl_set_real_cost(double seconds) { real_override = seconds; }
uint64_t fg_gl_timer_ticks() { return timer_ticks.load(); }

void fg_gl_set_swap(void (*fn)()) { swap_fn = fn ? fn : present_gl_window_swap; }

FgGenStats fg_gl_stats() { return fg_gen.stats; }
// Either pointer may be null when that count is not wanted.
void fg_present_counts(uint64_t *generated, uint64_t *real) {
    if (generated) *generated = fg_gen.stats.generated;
    if (real) *real = fg_gen.stats.real;
}
FgScheduler *fg_gl_scheduler() { return &fg_gen.sched; }
const FgEstimate &fg_gl_estimate() { return fg_gen.estimate; }
int fg_gl_reference_is_older() { return fg_gen.ref_is_older ? 1 : 0; }

void fg_gl_reset_all() {
    end_plan_silently();
    // The scheduler reset would lose the installed hooks, so they are saved and put back; without
    // them no plan step could run until the next install.
    FgPlanHooks hooks = fg_gen.sched.hooks;
    fg_scheduler_reset(&fg_gen.sched);
    fg_gen.sched.hooks = hooks;
    fg_gen.stats = FgGenStats{};
    fg_gen.have_kept = false;
    // Timings still in flight are abandoned, so an old cost cannot reach the fresh planner.
    fg_gen.q_read = fg_gen.q_write = 0;
    late_detector = FgGuestLate{};
    guest_late_flag.store(0);
    // The result is dropped on purpose: this takes a pending request away so that it does not act
    // on the first present after the reset.
    gl_fg_take_reset_request();
    gl_fg_clear_hold();
    fg_snapshots_forget();
    publish_stats();
}

// ---- statistics ---------------------------------------------------------------

namespace {

// Builds the whole view in a local first and takes the lock only for the final assignment, so a
// reader gets one consistent set of values.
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
    GlRtTimes rt{};
    gl_render_thread_times(&rt);
    v.real_s = real_override >= 0 ? real_override : rt.cpu_avg_s;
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

}  // namespace

// Writes JSON members without the enclosing braces, which the caller supplies. The return value is
// snprintf's: the length the full text needs, so a result of size or more means the text was cut.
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
    // Seconds until the breaker allows generation again: next allowed at 12.5 with now at 10 gives
    // 2.5, and "active" is then 0.
    const double breaker_s = allows ? 0.0 : v.breaker_next - now;
    const double held_s = hold && double(hold) / 1e9 > now ? double(hold) / 1e9 - now : 0.0;
    const FgEstimate &e = v.estimate;
    // A quaternion and its negative are the same rotation, hence the absolute value. The limit of
    // 1 stops rounding from taking acos out of its domain. For example, qw 0.9962 gives about 10
    // degrees.
    const double w = std::min(1.0, std::fabs(e.view[0].qw));
    const double angle = e.views ? 2.0 * std::acos(w) * 180.0 / 3.14159265358979323846 : 0.0;
    // Length of the first view's translation: 3, 4 and 12 give 13. With no views both figures are
    // 0.
    const double shift = e.views ? std::sqrt(e.view[0].tx * e.view[0].tx + e.view[0].ty * e.view[0].ty +
                                             e.view[0].tz * e.view[0].tz)
                                 : 0.0;
    GlRtTimes rt{};
    gl_render_thread_times(&rt);
    typedef unsigned long long ull;
    const FgGenStats &g = v.gen;
    // Reason texts are the system's own, but are escaped all the same.
    const std::string last_trip = json_escaped(v.last_trip, JsonControlBytes::unicode);
    const std::string last_hold = json_escaped(v.last_hold, JsonControlBytes::unicode);
    const std::string reject_why = json_escaped(v.reject_why, JsonControlBytes::unicode);
    const std::string noplan_why = json_escaped(v.noplan_why, JsonControlBytes::unicode);
    // Arguments must follow the format's order and types exactly. Most values come from the copied
    // view, but the refresh rate, swap figures and real_cpu_ms are read live. real_ms may be a
    // test's override, while real_cpu_ms is always the measured time.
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
        e.view[0].inliers, unsigned(v.src_triangles), breaker_s, unsigned(v.trips), last_trip.c_str(),
        held_s, last_hold.c_str(), ull(present_render_thread_swaps()), v.gen_samples, v.gen_cold, v.gen_probes, ull(v.ignored_late),
        ull(v.ignored_bp), rt.cpu_avg_s * 1e3, rt.gpu_avg_s * 1e3, v.ceiling, unsigned(v.trips_late), unsigned(v.trips_backed_up),
        unsigned(v.trips_behind), e.place_camera, e.place_object, e.place_neighbour, e.place_unchanged,
        ull(g.skip_unplaced), ull(g.rp_older), g.pz_scale, angle, shift, e.clamped, e.guessed, e.ok,
        ull(v.rejected), reject_why.c_str(), noplan_why.c_str(), g.rp_ms[0], g.rp_ms[1],
        g.rp_ms[2], g.rp_zn, ull(g.reprojected), ull(g.reproject_fallback),
        gl_frame_generation_method_get() == 1 ? 1 : 0, ull(v.np[0]), ull(v.np[1]), ull(v.np[2]), ull(v.np[3]),
        ull(v.end_ahead), ull(v.end_bp), ull(v.end_phase));
}
