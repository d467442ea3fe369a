// Frame generation's planning numbers and safety controls: how many
// in-between frames fit a flip, the breaker that switches generation off
// for a while when the guest runs late or the render queue backs up, the
// ceiling on frames per flip, the smoothed and probed cost estimate of one
// generated frame, and the guest-late detector. Times are seconds on the
// caller's clock.
#pragma once
#include <cstdint>

struct FgBreaker {
    double next_allowed = -1e30;
    double backoff = 0;
    double last_trip_end = -1e30;
    double initial = 0.5, maximum = 8.0, window = 2.0;
    int trips = 0;
    const char *last_reason = "";
    int method = -1;  // the method it was set up for
};
// Sets the breaker up for a method (0 redraw: 0.5 s / 8 s / 2 s; 1
// reprojection: 0.1 s / 1 s / 1 s) when it was set up for another.
void fg_breaker_setup(FgBreaker *b, int method);
bool fg_breaker_allows(const FgBreaker &b, double now);
void fg_breaker_trip(FgBreaker *b, double now, const char *reason);

struct FgCeiling {
    int current = 15;
    int maximum = 15;
    double last = -1e30;
    double step = 2.0;
};
void fg_ceiling_raise(FgCeiling *c, double now);
void fg_ceiling_lower(FgCeiling *c, int planned, double now);

struct FgCostEstimator {
    double estimate = 0;  // seconds
    int samples = 0, cold = 0, probes = 0;
    int skip = 0;
    bool probing = false;
    bool probe_sampled = false;  // the probe frame's cost has come in
    double over_since = -1;
    double probe_start = 0;
    double probe_wait = 2.0, initial_wait = 2.0, max_wait = 16.0;
    int method = 0;
};
void fg_cost_add(FgCostEstimator *c, double sample, double spare);
// The cost to plan with: 0 = no estimate (or one probe frame allowed).
double fg_cost_get(FgCostEstimator *c, double now, double spare);
void fg_cost_skip(FgCostEstimator *c, int k);

struct FgGuestLate {
    double expected = 0;
    bool started = false;
};
// One guest frame: 1 when it came later than expected + tolerance.
int fg_guest_late_check(FgGuestLate *g, double now, double period, double tolerance);

// Display refreshes a flip spans: the least k >= 1 with k >= 0.985 *
// interval * refresh, at most 64; 0 when a rate is not positive.
int fg_slots(double interval, double refresh);
// Frames to plan for a flip interval I at output rate O with real cost C,
// generated cost G (0 = no estimate) and ceiling L.
int fg_planned_count(double I, double O, double C, double G, int L);
// Spare budget of a flip: 0.85 * interval - (flip_vblanks * real + swap) - swap.
double fg_spare_budget(double interval, int flip_vblanks, double real_s, double swap_s);

// The per-flip decision of the present handler: the safety controls, the
// timing of the flip and the number of frames to generate. Counters are
// the statistics members of the same names.
struct FgPlanner {
    FgBreaker breaker;
    FgCeiling ceiling;
    FgCostEstimator cost;
    int method = 0;
    double last_generation = -1e30;  // when a generated frame was last shown
    double hold_until = -1e30;
    const char *last_hold = "";
    int last_n = 0;
    int active_plan_n = 0;  // planned count of a running plan, 0 none
    double last_gen_cpu_ms = 0;
    uint64_t trips_late = 0, trips_backed_up = 0, trips_behind = 0;
    uint64_t ignored_late = 0, ignored_bp = 0;
    uint64_t not_planned = 0, np_breaker = 0, np_behind = 0, np_held = 0, np_budget = 0;
};

struct FgFlipInput {
    double now = 0;             // seconds
    int flip_vblanks = 1;       // 1..4
    double guest_rate = 59.94;  // values <= 1 count as 59.94
    double refresh = 0;         // display refresh (target rate)
    double real_s = 0;          // smoothed render-thread CPU time per guest frame
    double swap_s = 0;          // smoothed swap time
    bool behind = false;        // the render ring holds 2 or more frames
    bool guest_late = false;    // the guest-late flag (consumed)
    double producer_wait_s = 0; // producer wait on the ring since the last flip
    bool forced = false;        // PSX_FRAME_GEN_FORCE
    bool eligible = true;       // the frame pair may be used: otherwise nothing is counted or probed
};

struct FgFlipPlan {
    int slots;
    double interval;
    double spare;
    int n;              // frames to generate (0: none)
    const char *cause;  // why none: "breaker", "behind", "held", "budget", or ""
};

// Trips the breaker for `reason` and lowers the ceiling.
void fg_trip(FgPlanner *p, double now, const char *reason);
void fg_trip_behind(FgPlanner *p, double now);
// The planner's part of a real present: late guest, back-pressure, behind,
// the flip's timing, then (for a usable pair) the planned count, before
// the camera estimate.
FgFlipPlan fg_planner_flip(FgPlanner *p, const FgFlipInput &in);
