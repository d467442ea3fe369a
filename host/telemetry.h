// Frame telemetry of the frame end: developer section timing with the
// periodic "runtime cadence" line and the one-shot bench window, the host
// stack-depth samples and the present-geometry ring that the debug server
// reads. Main thread only.
#pragma once
#include <cstdint>

// Sections the frame end times while PSX_RUNTIME_PERF_DIAG is on.
enum HostSection : int {
    kSectionGuest = 0,     // from one frame end's return to the next one's start
    kSectionPacing = 1,    // pacer waits (normal, fast forward, turbo)
    kSectionPresent = 2,   // the present step
    kSectionCapture = 3,   // the overlay capture writers' per-frame tick
    kSectionProvider = 4,  // the overlay compiler provider's callback
    kSectionCount = 5,
};

struct HostPerfSnapshot {
    uint64_t time;    // performance counter
    uint64_t frames;  // host_frame_counter
    uint64_t section[kSectionCount];
    uint64_t dirty_insns, dirty_dispatches;
    uint32_t ovl_loads, ovl_invalidations, ovl_unregistered;
    uint64_t ovl_native, ovl_interp, ovl_stale;
    uint32_t ovl_revalidations;
    uint32_t hot_owner;
    uint64_t hot_activations, shadow_execs, divergences;
    uint32_t first_divergence;
    uint32_t capture_triggers;
    uint64_t capture_last_dispatch_delta;
    int32_t capture_overlays;
};

// Reads PSX_RUNTIME_PERF_DIAG, PSX_RUNTIME_PERF_DIAG_MS and
// PSX_BENCH_WINDOW once (the first call; later calls return at once).
void host_perf_diag_init();
// Section timing is on.
bool host_section_timing();
// The cadence interval in ms and the bench window (0:0 when none).
uint32_t host_perf_interval_ms();
void host_perf_bench_window(uint64_t *start, uint64_t *end);

// The performance counter the telemetry reads (SDL's, or the test clock).
uint64_t host_perf_now();
// Adds now - since to a section total (only with section timing on).
void host_perf_add(int section, uint64_t since);
// The guest resumes: stamps the section start. The next frame end's start
// adds the time since then to the guest total.
void host_perf_section_start();
void host_perf_guest_done();
uint64_t host_perf_total(int section);

void host_perf_snapshot(uint64_t now, HostPerfSnapshot *out);
// The periodic cadence line (every frame; prints once per interval).
void host_runtime_cadence();
// The bench window (every frame while section timing is on).
void host_bench_window(uint64_t now);

// Stack depth of the calling thread, sampled each frame.
struct HostStackSample {
    uint32_t frame, kib;
};
void host_stack_depth_sample(uint64_t frame);
uint32_t host_stack_depth_kib();
uint32_t host_stack_depth_max_kib();
uint32_t host_stack_ring_count();
// The sample at ring index i (0..511) of the write count order.
HostStackSample host_stack_ring_at(uint32_t i);

// One present's geometry.
struct HostDisplaySnapshot {
    uint32_t frame;
    uint16_t width, height, present_width, wide_margin;
    uint8_t kind;  // 0 blank, 1 no widescreen possible, 2 wide, 3 plain
    uint8_t fallback;
    uint8_t ws_game_mode, ws_bypassed;
    uint32_t frames_since_ws_stamp;
    uint16_t ws_counter_a, ws_counter_b;
    uint8_t ws_flag;
};
// Appends a record (4096 kept); the caller may correct kind and present
// width of the returned record.
HostDisplaySnapshot *host_display_snapshot_push(int kind, int width, int height, int present_width);
uint64_t host_display_snapshot_count();
// The record of a sequence number: false when not written yet or overwritten.
bool host_display_snapshot_get(uint64_t sequence, HostDisplaySnapshot *out);

// Forgets everything (tests): switches are read again; `now`/`frequency`
// replace the performance counter (null: SDL's).
void host_telemetry_reset(uint64_t (*now)(), uint64_t frequency);
