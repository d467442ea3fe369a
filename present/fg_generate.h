// Frame generation on the OpenGL renderer: the render thread's replay hands
// every record to the capture, every recorded present to the planner, and
// its timer to the schedule; in-between frames are made by redrawing the
// reference record's operations with its triangles moved to where the
// camera estimate puts them at the frame's phase, on a target of the
// generator's own, and presented like a real frame. The real frame of a
// plan is held in a window-sized texture and shown after the generated
// ones. Render thread only, apart from the main thread's per-frame step.
#pragma once
#include <cstdint>
#include <string>

#include "gl/gl_api.h"
#include "present/fg_plan.h"

struct GlRecordedPresent;

// Counters of the generator beside the planner's.
struct FgGenStats {
    uint64_t generated = 0;      // generated frames shown
    uint64_t real = 0;           // held real frames shown after a plan
    uint64_t plans = 0;
    uint64_t gen_failed = 0;     // generation refused (preconditions)
    uint64_t skip_unplaced = 0;
    uint64_t reprojected = 0, reproject_fallback = 0;
    uint64_t rp_older = 0;      // warps that took the older frame's pixels first
    double rp_ms[3] = {};       // snapshot, depth grid, warp (last of each)
    uint32_t rp_zn = 0;         // vertices of the last depth grid
    double pz_scale = 1;        // view-space depth per precise depth unit
    double match_ms = 0;        // the last camera estimate
    double last_t = 0;          // phase of the frame being made (older 0, newer 1)
    double last_cpu_ms = 0, last_gpu_ms = 0;
    // Totals over all generated frames: CPU time on the render thread, and
    // GPU time of those whose timer query has been read.
    double total_cpu_s = 0, total_gpu_s = 0;
    uint64_t gpu_samples = 0;
};

// Installs the generator's hooks on the renderer (idempotent); the window
// calls it when it attaches.
void fg_gl_install();
// The window's recorded-present executor asks first: 1 when frame
// generation took the present over. `compose` presents `p` normally.
// `wide`: a present of a native-wide surface (its arguments are x, y, h,
// linear; its rectangle is the native-wide width less both margins, 320
// when that is not positive).
int fg_gl_present(const GlRecordedPresent &p, int wide, int (*compose)(const GlRecordedPresent &p));
// Shows a held real frame now and ends the running plan (a present that
// must reach the window itself follows).
void fg_gl_end_plan();
// The "frame_gen" statistics: JSON members without braces; the length
// written (snprintf's bound).
int fg_gl_stats_json(char *buffer, int size);
// Main thread, once per guest frame while generation is on: the guest-late
// detector (period 1/guest rate, tolerance 2 periods) on the render ring's
// clock, or at `now_ns` when not 0.
void fg_gl_guest_frame(uint64_t now_ns = 0);
// The window's present finish asks: 1 while the frame being finished is to
// be held (copied into the hold texture instead of swapped).
int fg_gl_holding();
// Copies the window's back buffer into the hold texture: 1 when held, 0
// when there is no window size or the hold framebuffer cannot be completed
// ("quorvanix: GL FBO incomplete (0x%X)" on standard output); the caller
// then shows the frame with a normal swap so that it is not lost.
int fg_gl_hold_store();
// 1 while a generated frame is being finished (its screenshots and burst
// frames are marked generated; with PSX_PRESENT_SHOT_GENERATED only such a
// frame serves a single screenshot).
int fg_gl_presenting_generated();
// The overlay images of the present being generated between (null outside).
const GlRecordedPresent *fg_gl_kept_present();

FgGenStats fg_gl_stats();
// The generated frames shown and the real frames shown after a plan (null
// outputs skipped).
void fg_present_counts(uint64_t *generated, uint64_t *real);
// The scheduler (for statistics and tests; render thread).
FgScheduler *fg_gl_scheduler();
// The camera estimate of the last plan, and whether it took the older
// record as the reference.
const FgEstimate &fg_gl_estimate();
int fg_gl_reference_is_older();

// ---- the generator's steps (render thread, context held) -------------------

// Makes and presents the frame at phase t; counts it when shown.
void fg_generate_and_present(double t);
// Does the work: 1 when a frame was presented.
int fg_generate(double t, int shots);
// Main target at the internal scale (built or rebuilt when the scale
// changed), and with `wide` the wide target at the native-wide width (built
// or rebuilt when the scale or the width changed); 1 when they exist.
int fg_targets_ensure(int wide);
void fg_target_clear(GLuint framebuffer);
// Deletes the generator's GL objects (all: the targets and hold texture too).
void fg_targets_free(int all);
// The main target (texture, framebuffer) for tests and the bench.
void fg_target_ids(GLuint *texture, GLuint *framebuffer);
// The wide target (texture, framebuffer, native-wide width it was made at).
void fg_wide_target_ids(GLuint *texture, GLuint *framebuffer, int *width);
// Puts the target's display rectangle of record `ref` on the window; with
// a wide texture (the wide target) and width, the whole native-wide picture
// at the display aspect.
void fg_present_generated(int ref, GLuint wide_texture, int wide_width, int linear, int letterbox_4_3);
// The redraw method into the current drawing target; `wide_target`: the
// reference's native-wide drawing goes to the wide target.
void fg_redraw_frame(int other, int ref, double t, int wide_target);

// The swap that shows the held real frame (default: the window's); tests
// install their own.
void fg_gl_set_swap(void (*fn)());
// Replaces the render ring's clock for planning and scheduling (null: back
// to it); the render thread then checks the schedule every millisecond.
void fg_gl_set_clock(uint64_t (*fn)());
// How often the schedule has run on an injected clock (a test moves its
// clock on only after the render thread has looked at it).
uint64_t fg_gl_timer_ticks();
// Replaces the measured render-thread time per guest frame the planner
// budgets with (seconds; negative: measured again).
void fg_gl_set_real_cost(double seconds);
// Test access: forget every plan, record and statistic.
void fg_gl_reset_all();
