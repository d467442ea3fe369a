// GPU and CPU timing of the renderer's frames with GL timer queries.
// Results are read only once the driver says they are available, so timing
// never stalls the pipeline; without query support every GPU time reads 0.
#pragma once
#include <cstdint>

// ---- render-thread frame timing --------------------------------------------
// While dynamic resolution or frame generation runs on the render thread,
// every replayed guest frame is timed: CPU time on the render thread (its waits for work and its
// swaps left out) and, with timer queries, the GPU time of the frame's work.

struct GlRtTimes {
    uint64_t frames;     // frames timed
    uint64_t cost_ns;    // per frame the larger of CPU and GPU time, summed
    uint64_t cpu_ns, gpu_ns;
    uint64_t gpu_frames; // frames with a GPU time
    uint64_t discarded;  // frames dropped from timing (context handed over)
    double cpu_avg_s, gpu_avg_s; // smoothed: old x 0.9 + new x 0.1
};
// Any thread.
void gl_render_thread_times(GlRtTimes *out);
// Frame generation's load for the dynamic-resolution governor: frames
// generated, cost samples and their summed time (ns). The render thread
// writes them under an odd/even sequence counter; the snapshot (any
// thread) retries until it reads one consistent set. Null outputs are
// skipped.
void gl_rt_load_note_generated();
void gl_rt_load_note_cost(uint64_t ns);
void gl_rt_load_snapshot(uint64_t *generated, uint64_t *samples, uint64_t *total_ns);
// Turns frame timing on or off (main thread); with it on the end of every
// guest frame is recorded for the render thread.
void gl_render_thread_set_dynres(int on);
int gl_render_thread_dynres();
// Render thread: a record is about to be replayed (starts a frame's timing);
// the frame-end record; the context is being handed away; time spent in a
// swap, left out of the frame's CPU time.
void gl_rt_timing_record();
void gl_rt_frame_tick();
void gl_rt_timing_discard();
void gl_rt_note_swap_ns(uint64_t ns);
// The swap time noted so far (ns, all frames; a closed excluded interval
// takes its own swaps back out).
uint64_t gl_rt_swap_ns_total();
// Render thread: frame generation's work inside a real frame is an excluded
// interval, charged neither to the frame's CPU time nor to its GPU query.
// Pause opens one (ending the frame's query), resume closes it (the swap
// made inside is dropped from the swap total, the frame's next query
// begins; past four queries in one frame the frame is discarded).
void gl_rt_timing_pause();
void gl_rt_timing_resume();
int gl_rt_timing_paused();
// 1 when the render thread's GPU timer is in use (the present timing leaves
// the query target to it).
int gl_rt_gpu_timer_in_use();
// On the thread that holds the context once the render thread has stopped:
// waits for the GPU and takes the results of every frame still out.
void gl_rt_timing_collect();
// Forgets the query objects (the context is going away: deleted when
// `delete_objects`).
void gl_timer_forget(int delete_objects);

// ---- present timing ----------------------------------------------------------
// Four slots, each with a frame query (the scene between presents) and a
// present query, read back three presents later into the renderer's frame
// timing history (gl_diag.h), which gl_perf_aggregate summarises.

// The switches' decision from their texts: on with PSX_GL_PERF set and not
// starting with 0, or with it unset and PSX_FRAME_TRACE set and not
// starting with 0.
int gl_perf_wanted(const char *gl_perf, const char *frame_trace);
// Pipeline start: makes the queries when `on` and the entry points exist;
// 1 when present timing is active.
int gl_perf_init(int on);
int gl_perf_active();
void gl_present_stats_begin();
void gl_present_stats_end(int kind);
// Bracket a native-wide second draw: its GPU time joins the frame's record
// (at most 1024 timed draws per frame; later ones are only counted).
void gl_perf_timestamp_begin();
void gl_perf_timestamp_end();
// Guest frame number stamped into the records (set by the host).
extern uint64_t (*gl_perf_guest_frame)();
