// The dynamic-resolution controller: once per guest frame it measures how
// busy the frame was, decides whether the measurement is usable (holds for
// boot, game entry, fast forward, movies, overlay compiles, window resizes
// and state loads), feeds the main-thread or the render-thread governor and
// moves the renderer to the level the governor returns. Main thread only.
//
// The controller reads the renderer and the host through a table of
// services and one record of readings per frame, so that a scripted series
// of frames drives it exactly as a run does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "present/dynres_governor.h"

// The renderer's statistics of its level changes, for the report: steps
// deferred by a render pass, the phase times of the last step (ms) and the
// surfaces replaced.
struct DynresStepStats {
    uint64_t deferred = 0;
    double drain_ms = 0, copy_ms = 0, back_ms = 0, wide_ms = 0;
    uint64_t replaced = 0, wide_replaced = 0;
};

struct DynresServices {
    int (*gl_presents)() = nullptr;           // the OpenGL renderer presents the frames
    int (*ceiling)() = nullptr;               // highest level; 0 when not allowed
    int (*current_level)() = nullptr;         // the renderer's level now
    int (*request_level)(int level) = nullptr;  // moves the renderer; 1 done or queued, 0 refused
    void (*render_thread_set_dynres)(int active) = nullptr;  // optional
    // Frame generation's hold after a dynamic-resolution event (optional).
    void (*fg_note_event)(double hold_s, const char *reason) = nullptr;
    double (*clock)() = nullptr;              // seconds, for timing level changes
    void (*step_stats)(DynresStepStats *out) = nullptr;  // optional; zeros without it
};

// What start-up decides: the floor comes from a fixed multiplier, or from a
// target line count over the guest's lines.
struct DynresParams {
    int requested = 0;        // the player asked for dynamic resolution
    int floor_multiplier = 0; // N > 0: floor N
    int target_lines = 0;     // else the line target (the display's height for "automatic")
    int guest_lines = 240;
    int force = 0;            // PSX_DYNRES_FORCE
    std::string trace_path;   // PSX_DYNRES_TRACE
};
// The two switches (PSX_DYNRES_FORCE, PSX_DYNRES_TRACE) into `p`.
void dynres_params_from_env(DynresParams *p);

// One guest frame's readings. Totals only grow; the controller works on
// their differences since the previous frame.
struct DynresReadings {
    double now = 0;              // seconds
    double period = 0;           // the pacing period, seconds
    double pacer_wait = 0;       // total seconds the pacer waited
    double blend_wait = 0;       // total seconds of temporal-blend cadence waits
    double swap = 0;             // total seconds spent in swaps
    double blend_present = 0;    // total seconds of blended presents
    uint64_t blend_presents = 0; // their count
    int game_started = 0;
    int fast_forward = 0;
    int no_display = 0;          // display off or 24-bit
    int movie_recent = 0;        // a movie frame decoded just now
    int overlay_compile = 0;
    int window_w = 0, window_h = 0;
    double state_load_hold = 0;  // seconds a state load asked for (0: none)
    int render_thread = 0;       // the render thread runs
    // Render-thread totals: replayed frames, their cost, CPU and GPU time,
    // frames with a GPU time; the main thread's waits on a full ring; the
    // frame generator's frames, cost samples and their summed time.
    uint64_t rt_frames = 0;
    double rt_cost_ns = 0, rt_cpu_ns = 0, rt_gpu_ns = 0;
    uint64_t rt_gpu_frames = 0;
    double ring_wait_ns = 0;
    uint64_t gen_frames = 0, gen_samples = 0;
    double gen_ns = 0;
};

// A hold the next tick takes once (seconds, reason "savestate load"):
// state loads and the host's modal loops store 2.0.
extern double dynres_hold_request;
// The pending hold, cleared.
double dynres_take_hold_request();

void dynres_set_services(const DynresServices &services);
// Sets dynamic resolution up after the renderer (start-up, renderer
// changes); prints the one line of the outcome.
void dynres_init(const DynresParams &params);
// Once per guest frame.
void dynres_tick(const DynresReadings &r);
// Moves the renderer to `level`, timing the change.
void dynres_apply_level(int level);
// Switches the controller off and forgets its state; the services stay
// for a later set-up (a live change back to a fixed scale).
void dynres_stop();
// Closes the trace and forgets everything (teardown, tests).
void dynres_shutdown();

struct DynresStatus {
    int enabled;
    int floor, ceiling, level;
    int render_thread;       // the render-thread governor decides
    std::string hold_reason; // shown until the hold ends
    const DynresGovernor *main;
    const DynresRtGovernor *rt;
};
DynresStatus dynres_status();
// The renderer's level now (through the services; the controller's own
// level without them).
int dynres_current_level();

// The active governor's report as JSON members (no braces) for the debug
// server: the render-thread form while that governor decides, else the
// main-thread form. Returns the length written.
int dynres_json(char *buffer, size_t size);
// Forces `level` on the active governor and applies it (0 or less
// releases). Returns the level the governor keeps, -1 while dynamic
// resolution is off.
int dynres_force(int level);
