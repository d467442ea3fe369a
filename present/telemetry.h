// Frame and present telemetry: the present-latency ring, swap-interval
// statistics, the present geometry record, the GPU timeline of display
// events, present counters and the periodic frame report. Writers are
// constant-time stores into fixed rings; readers check sequence numbers.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- present latency: one record per frame, stamps in counter ticks ----
struct PresentLatencyRecord {
    uint64_t sequence;
    uint64_t stamp[4];  // 0 input, 1 paced, 2 swap begin, 3 swap end; 0 = not stamped
};
constexpr uint32_t kPresentLatencyCapacity = 4096;
void present_latency_begin();
void present_latency_mark(int stage);  // 1..3
void present_latency_restamp_input();
uint64_t present_latency_count();
bool present_latency_get(uint64_t sequence, PresentLatencyRecord *out);
// {"backend":..,"present_mode":..,"frames":..,"frame_period":{..},...}; the length written.
int present_latency_summary_json(char *buffer, size_t size, int frames);
// The last `frames` records (120 when not above 0) as a JSON array of
// {"f", "input", "paced", "swap_begin", "swap_end"}: microseconds from the
// first listed record's input stamp, -1 for a missing stamp. Records stop
// when fewer than 128 bytes remain. Returns the length.
int present_latency_frames_json(char *buffer, size_t size, int frames);

// ---- swap-interval statistics ----
struct PresentTimingStats {
    bool valid;
    uint32_t swaps;
    double span_ms;
    double fps;
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us, hitches;
};
// A completed swap (ok) or a failed one.
void present_timing_mark(bool ok);
// Over the newest intervals whose sum stays within window_ms (all when
// window_ms <= 0); `reset` empties the ring at the next mark.
PresentTimingStats present_timing_stats(int window_ms, bool reset);
int present_timing_json(int window_ms, bool reset, char *buffer, size_t size);
uint64_t present_timing_failures();
// The same clock the marks use (tests inject one through the pacer's clock).

// ---- present timing totals for the dynamic-resolution tick ----
// Three totals in present-clock ticks with their counts: the temporal-blend
// cadence's waits, swaps (or present-thread hand-offs), and blended
// presents. Written by the GL thread of the moment, read by the main thread.
struct PresentTimingTotal {
    uint64_t ticks;
    uint64_t count;
};
struct PresentTimingSnapshot {
    PresentTimingTotal cadence_wait, swap, blend_present;
};
static_assert(sizeof(PresentTimingSnapshot) == 48, "three 16-byte totals");
void gl_present_timing_snapshot(PresentTimingSnapshot *out);
void present_timing_add_cadence_wait(uint64_t ticks);
void present_timing_add_blend_present(uint64_t ticks);
// A swap of `ticks`; on the render thread it also counts towards that
// thread's swap total (its frame cost leaves swaps out).
void present_timing_add_swap(uint64_t ticks, bool render_thread);
// The render thread's swap total in nanoseconds.
uint64_t present_render_thread_swap_ns();
// The render thread's swaps, and their time in seconds smoothed over them
// (new samples weigh 0.1, the first is taken as it is); 0 before any.
uint64_t present_render_thread_swaps();
double present_render_thread_swap_smoothed_s();

// ---- present geometry ----
struct PresentGeometry {
    uint32_t kind, scale, width, height, window_w, window_h, view_w, view_h;
};
void present_geometry_record(uint32_t kind, uint32_t scale, uint32_t w, uint32_t h, uint32_t window_w,
                             uint32_t window_h, uint32_t view_w, uint32_t view_h);
PresentGeometry present_geometry_get();

// ---- GPU timeline ----
enum PresentTimelinePhase : uint8_t {
    kTimelineVblank = 1, kTimelineDispStart = 2, kTimelineDrawArea = 3, kTimelineLlStart = 4,
    kTimelineLlEnd = 5, kTimelinePresent = 6, kTimelinePresentSkip = 7, kTimelineDispCapture = 8,
    kTimelineFill = 9
};
struct PresentTimelineRecord {
    uint64_t guest_cycles;
    uint32_t frame;
    uint32_t a;
    uint32_t value;
    uint8_t phase;
};
constexpr uint32_t kPresentTimelineCapacity = 32768;
void present_gpu_timeline_push(uint32_t phase, uint32_t a, uint64_t value);
bool present_gpu_timeline_get(uint64_t sequence, PresentTimelineRecord *out);
uint64_t present_gpu_timeline_count();
void present_gpu_timeline_pause(bool on);
// Empty the timeline and its VBlank count (a new run, or a test's start).
void present_gpu_timeline_reset();
const char *present_timeline_phase_name(uint32_t phase);
// VBlanks the GPU reported (counted even while the timeline is paused).
uint64_t present_vblank_count();

// ---- present counters ----
void present_count_presented();   // a frame reached the window
void present_count_skipped();     // a frame end skipped its present
uint64_t present_presented_total();
uint64_t present_skipped_total();

// ---- frame report (PSX_FRAME_REPORT_MS) ----
void present_frame_report(uint64_t frames);
// Forget the frame report's switch and baselines (tests).
void present_frame_report_reset();
// Every ring, counter and total above back to its first state, and the
// frame report switch read again (tests).
void present_telemetry_reset();

// Puts the telemetry entries into the core's service table.
void present_install_services();
