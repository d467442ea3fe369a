// Read-only diagnostics of the OpenGL renderer for the debug server and the
// frame reports: coherence state, batch flush statistics, reads of the
// scaled surface at 1x and its comparison with the CPU copy, the frame
// timing history, the scale record, the dynamic-resolution snapshot, and
// the status of render passes and stereo pairs (neither is produced by this
// renderer: their availability, the refusal switch and the guards the bus
// consults while the render-pass flag is set are what act). Readers that need the renderer's current state
// drain the render thread first; the records are plain arrays of counters.
#pragma once
#include <string>
#include <cstddef>
#include <cstdint>

// ---- coherence and batches ----

// The GPU-newer flag; pending = {pending upload rectangles, their bounding
// box x0, y0, x1, y1 (zeros with none)}; pack = {valid, x0, y0, x1, y1} of
// the index refresh rectangle. Null outputs are skipped.
void gl_diag(int *gpu_newer, int pending[5], int pack[5]);
// The textured batch's flush count, then its split counts by cause.
void gl_batch_diag(uint64_t out[9]);
// Flush sites of one batch (which != 0 the untextured one, 0 the textured
// one): the occupied slots in slot order, at most `capacity`; the count.
int gl_batch_sites(int which, int32_t *sites, uint64_t *counts, int capacity);

// ---- surface reads ----

// The rectangle (x, y, w, h) of VRAM as the GPU surfaces hold it at 1x, as
// 16-bit words row by row into `out` (w * h words). 0 with the pipeline or
// context down or a rectangle outside 1024 x 512.
int gl_read_fbo_peek(int x, int y, int w, int h, uint16_t *out);

struct GlVramDiff {
    uint32_t mismatches;
    int bbox[4];          // min x, min y, max x, max y; {1024, 512, -1, -1} with none
    int sample_xy[8][2];  // the 1st, 978th, 1955th ... mismatch
    uint16_t sample_value[8][2];  // GPU value, CPU value
};
// Compares every pixel of the GPU surface (at 1x) with the CPU copy.
// Returns samples + 1, or 0 with the pipeline down or no memory.
int gl_read_vram_diff(GlVramDiff *out);

// ---- frame timing history ----

// One presented frame. GPU times stay 0 where timer queries were not taken.
struct GlPerfRecord {
    double interval_ms;     // since the previous present
    double present_cpu_ms;
    double frame_gpu_ms;
    double present_gpu_ms;
    double wide_gpu_ms;
    double prims;
    int32_t wide_draws;
    double tex_flush_ms;
    double wide_op_ms;
    double tex_flushes;
    double wide_selects;
    double wide_allocs;
    int32_t kind;           // 1 native-wide frame, 0 4:3 frame
    uint64_t index;
    uint64_t frame;
};
constexpr int GL_PERF_HISTORY = 256;
// Appended by the present finish while frame timing is kept.
void gl_perf_history_append(const GlPerfRecord &record);
// Forget the history (tests, renderer shutdown).
void gl_perf_history_reset();
// Over the newest min(recorded, 256) records of `kind` (all when kind < 0):
// {n, mean total, max total, mean max(0, total - present wall), mean
// present wall, mean scene GPU, max scene GPU, mean present GPU, max
// present GPU, mean primitives, mean wide GPU, max wide GPU, mean wide
// passes, mean CPU flush ms, mean CPU wide ms, mean batches, mean wide
// selects, mean wide allocations}; returns n (0 leaves `out` zero).
int gl_perf_aggregate(int kind, double out[18]);
// The textured share of primitives averaged over counted frames (null:
// only the count); returns the number of frames counted.
uint64_t gl_perf_prim_split(double *fraction);
// Counts one frame's textured share (the present finish, with primitives).
void gl_perf_prim_split_note(double textured_fraction);

// ---- scale ----

struct GlScaleInfo {
    int requested_scale, effective_scale, max_scale, max_dim, clamp_reason, alloc_retries, budget_mib;
    int fbo_w, fbo_h, drawable_w, drawable_h;
    int hr_scale, windowed;
    int hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h;
    int hires_window_grows, hires_window_tiles, hires_window_mib;
    int dynres_ceiling;
};
// Fills `out` (zeroed first); returns the pipeline flag (0 for null).
int gl_scale_info(GlScaleInfo *out);

// ---- dynamic resolution ----

// The statistics of internal-scale changes: the last step's levels, kept
// rectangles and phase times (ms), then counters over all steps.
struct GlDynresSnapshot {
    int level, ceiling, pending;
    int from, to, rects;   // the last step
    double step_ms;        // its whole time
    double drain_ms;       // flushing what still drew at the old scale
    double copy_ms;        // the 1x copy, the kept rectangles and the reseed
    double back_ms;        // the kept rectangles resampled back
    double wide_ms;        // the native-wide surfaces
    uint64_t steps;
    uint64_t refused;        // steps refused (unavailable, or no larger surface)
    uint64_t deferred;       // steps left pending while a render pass ran
    uint64_t replaced;       // scaled surfaces replaced by one at the new scale
    uint64_t wide_replaced;  // native-wide surfaces replaced
};
void gl_dynres_snapshot(GlDynresSnapshot *out);
// One finished step: from, to, the kept rectangles, the phase times, and
// how many scaled (0 or 1) and native-wide surfaces it replaced.
struct GlDynresStepRecord {
    int from, to, rects;
    double total_ms, drain_ms, copy_ms, back_ms, wide_ms;
    int replaced, wide_replaced;
};
void gl_dynres_note_step(const GlDynresStepRecord &step);
// A step refused, or deferred by a running render pass.
void gl_dynres_note_refused();
void gl_dynres_note_deferred();

// ---- render passes and stereo pairs ----

constexpr int GL_PASS_STATS_WORDS = 81;
constexpr int GL_PASS_DROPPED_WORDS = 6;  // spu, cd, timer, dma, gpu, other
// Words of the render-pass statistics block, in the order the
// "render_pass_stats" reply prints them. Times are nanoseconds (the reply
// prints milliseconds; the averages divide by the passes).
enum GlPassStatsWord : int {
    GL_PASS_PLANS, GL_PASS_PLANNED, GL_PASS_WANTED, GL_PASS_REFUSED, GL_PASS_PASSES, GL_PASS_ABORTED,
    GL_PASS_DISCARDED, GL_PASS_WATCHDOG, GL_PASS_VRAM_LEAKS, GL_PASS_NESTING_REPAIRS,
    GL_PASS_DEVICE_READS, GL_PASS_LAST_DEVICE_READ, GL_PASS_LAST_DEVICE_READ_WIDTH,
    GL_PASS_VERIFY_CHECKS, GL_PASS_VERIFY_MISMATCH,
    GL_PASS_LAST_NS, GL_PASS_TOTAL_NS, GL_PASS_BEGIN_NS, GL_PASS_GUEST_NS, GL_PASS_END_NS, GL_PASS_RESTORE_NS,
    GL_PASS_GUEST_CYCLES_LAST, GL_PASS_ATTEMPTS, GL_PASS_ARGUMENT_REFUSED, GL_PASS_STATUS_REFUSED,
    GL_PASS_BEGIN_REFUSED, GL_PASS_CHECKPOINT_REFUSED, GL_PASS_SPANS, GL_PASS_SPAN_FAILURES,
    GL_PASS_LOCAL_VIEWS, GL_PASS_LOCAL_ATTEMPTS,
    // The last span failure: reason, pc, start, stop, ra, the pc after, instructions.
    GL_PASS_SPAN_FAIL_REASON, GL_PASS_SPAN_FAIL_PC, GL_PASS_SPAN_FAIL_START, GL_PASS_SPAN_FAIL_STOP,
    GL_PASS_SPAN_FAIL_RA, GL_PASS_SPAN_FAIL_AFTER, GL_PASS_SPAN_FAIL_INSNS,
    GL_PASS_NAMED_WORDS
};
static_assert(GL_PASS_NAMED_WORDS <= GL_PASS_STATS_WORDS);
constexpr int GL_STEREO_STATS_WORDS = 34;

// What may stop a pass outside the renderer; each null entry reads as "no".
struct GlPassConditions {
    int (*replaying)();     // the self-check replays a window
    int (*fast_forward)();  // this frame runs fast-forwarded
    // The temporal blend a pass would feed: 0 ready, 1 off, suspended, not
    // flip-aware or without a guest rate, 6 no picture captured yet.
    int (*blend_source)();
};
void gl_set_pass_conditions(const GlPassConditions &conditions);

// 0 available; 4 replay, lockstep or shadow memory; 5 fast-forward; the
// renderer's own reason (1 no pipeline or no temporal blend source, 2
// refused or an incompatible mode); 6 inside a guest interrupt handler or
// a GPU linked-list walk.
int gl_render_pass_availability();
int gl_stereo_availability();
// The renderer's own reasons alone.
int gl_pass_unavailable();
int gl_stereo_unavailable();
// Whether the backend could run a pass (refusal setting read first): 1 no
// context, pipeline or scaled surface, or a 24-bit display; 2 dual raster
// off, dual raster with high-resolution-window mode, or passes refused;
// else 0.
int gl_render_pass_backend_code();
// The "local_pair_unavailable" operation: 1 as for the backend code; 2 in
// HD texture or high-resolution-window mode, or with passes refused; else 0.
int gl_local_pair_unavailable();
// The "pass_set_flip_shown" operation: the guest's flip is being shown
// (kept for the pass scheduler; none runs here).
void gl_pass_set_flip_shown(int on);
int gl_pass_flip_shown();
// Forced refusal: starts from PSX_RENDER_PASS_REFUSE (read once).
void gl_pass_force_refuse(int on);
int gl_pass_refused();
// Statistics blocks: passes (followed by the dropped device writes) and
// stereo pairs.
void gl_render_pass_stats_copy(uint64_t out[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS]);
void gl_stereo_stats_copy(uint64_t out[GL_STEREO_STATS_WORDS]);
// The pass diagnostics ("pass_diag"): promotions, pass presents, blended
// presents, expired, late presents, unmatched flips, early presents, the
// journal time in microseconds, cost rewarms, frame images.
constexpr int GL_PASS_DIAG_VALUES = 10;
void gl_pass_diag(uint64_t out[GL_PASS_DIAG_VALUES]);
// "pass_backups_reused", "pass_journaled".
uint64_t gl_pass_backups_reused();
uint64_t gl_pass_journaled();
// "pass_image_textures": the textures of the three pass image sets and,
// when bytes is given, their size (width x height x count x 4 per set).
uint32_t gl_pass_image_textures(uint64_t *bytes);
// The admission record of the last plan (six 16-byte blocks).
struct GlPassAdmission {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};
static_assert(sizeof(GlPassAdmission) == 96);
void gl_render_pass_stats_read(GlPassAdmission *out);
// The last abort's detail text (empty: none).
const char *gl_pass_last_abort_detail();
// A mod session starts: every block back to zero (also the bus's refusal
// counters) and the flip display off.
void gl_render_pass_reset();
// Installs the guards the bus consults while the render-pass flag is set:
// device loads a pass must not make (serial port, CD-ROM, MDEC, SPU) are
// refused and counted in the block's words 10..12; stores land in the
// view's RAM or scratchpad or go to the GPU, interrupt and GPU DMA
// registers, and any other store is refused with its code (0 SPU, 1 CD-ROM,
// 2 root counters, 3 other DMA registers, 4 GP0/GP1 of the wrong width or a
// GP1 command a pass may not give, 5 anything else).
void gl_install_services();
// The pass state word; no pass ever runs here.
int gl_render_pass_flag();

// One-shot dumps of the next `count` render passes or stereo pairs, written
// below `path` when they run (at most 400 bytes of it are kept). An empty
// path or a count below 1 disarms; a stereo dump holds at most 100 pairs.
// Neither passes nor pairs are made by this renderer (no capture record is
// ever kept), so an armed dump stays armed and writes nothing.
void gl_pass_dump_arm(const char *path, int count);
void gl_stereo_dump_arm(const char *path, int count);
// The "stereo_reset" operation: the pair state and its counts start over,
// the armed dump included.
void gl_stereo_reset();
// What is armed: the count left (0: none) and the path.
int gl_pass_dump_armed(std::string *path);
int gl_stereo_dump_armed(std::string *path);

struct GlStereoDiag {
    uint64_t last_pair_id, last_guest_cycle, presents;
    int32_t pair_available, other_ready, pair_kind, width, height;
};
void gl_stereo_diag(GlStereoDiag *out);
// Copies min(max, captured) records of 48 bytes; none are captured here.
unsigned gl_stereo_capture_records(void *out, unsigned max);
int gl_stereo_shed_status();
// A pair made at guest cycle `made` is fresh at `now` within 24 VBlanks.
int gl_stereo_pair_fresh(uint64_t made, uint64_t now, uint64_t cycles_per_vblank);

// ---- frame generation ----

// JSON members (no braces) of frame generation's statistics; the length
// written, or 0 when no frame generator has registered its formatter.
int fg_stats_json(char *buffer, int size);
void gl_set_fg_stats_source(int (*format)(char *buffer, int size));

// ---- HD movies ----

// The "fmv_hd_debug_json" operation: the HD movie statistics as JSON members
// (no braces) from the source the HD movie player registered; the length
// written, -1 (nothing written) when no player registered one.
int gl_fmv_hd_debug_json(char *buffer, size_t size);
void gl_set_fmv_hd_stats_source(int (*format)(char *buffer, size_t size));
