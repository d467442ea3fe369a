// Dynamic-resolution governors: windowed state machines that move the
// renderer's internal scale (the level) between a floor and a ceiling.
// The main-thread governor judges the main thread's work against the guest
// period; the render-thread governor judges the render thread's cost per
// replayed frame and the back-pressure on the render ring. Both step down
// quickly when busy, up slowly with headroom, verify every step against a
// cost model that learns the share of the cost that scales with the pixel
// area, undo steps that did not help and block levels that flap.
//
// Pure decisions: every call takes the time (seconds) from its caller.
#pragma once
#include <cstdint>
#include <string>

constexpr int kDynresMaxLevel = 32;

// Predicted load at level n from a load measured at level m.
double dynres_predict_load(double load, int m, int n, double share);

struct DynresMainConfig {
    double window_s = 0.5;
    double late_factor = 1.1;
    double gap_factor = 4.0, gap_hold_s = 1.0;
    double busy_load = 0.9;
    int busy_late = 2;
    double busy2_load = 0.92;
    double down_target = 0.8;
    double down_min_s = 2.0;
    int down_late_override = 6;
    double verify_fraction = 0.3;
    double undo_delay_s = 1.0;
    double down_block_first = 30, down_block_max = 480, down_block_reset = 300;
    double up_load = 0.75;
    double headroom_s = 3.0;
    double since_up_s = 3.0, since_down_s = 5.0;
    double flap_s = 10.0;
    double up_block_first = 10, up_block_max = 160, up_block_reset = 60;
    double share = 0.6, learn = 0.3;
    double step_cost_s = 0.004;
};

struct DynresVerify {
    bool pending = false;
    int from = 0, to = 0, windows = 0;
    bool down = false;
    double load_before = 0, predicted = 0, share_before = 0;
};

// Per-level memory shared by both governors' shapes.
struct DynresLevels {
    double entered[kDynresMaxLevel + 1];
    double up_block_until[kDynresMaxLevel + 1];
    double up_block_len[kDynresMaxLevel + 1];
};

struct DynresGovernor {
    DynresMainConfig cfg;
    int floor = 1, ceiling = 1, level = 1, forced = 0;
    double share = 0.6;
    // current window
    double w_periods = 0, w_work = 0, w_intervals = 0;
    int w_frames = 0, w_late = 0;
    // last window
    double load = 0, fps = 0;
    int late = 0;
    bool valid = false;
    double prev_load = -1;
    double hold_until = -1e30, headroom = 0;
    bool up_allowed = false;
    double last_step = -1e30, last_down = -1e30;
    bool last_was_up = false;
    DynresLevels lv;
    double down_block_until = -1e30, down_block_len = 30, last_failed_down = -1e30;
    DynresVerify verify;
    int undo_target = 0;
    double undo_time = 0;
    double step_cost = 0.004;
    uint64_t downs = 0, ups = 0, undos = 0, relapses = 0, windows = 0, held_windows = 0;
    std::string decision;
    double decision_time = -1e30;
    bool window_evaluated = false;  // since the caller last cleared it
};

void dynres_governor_start(DynresGovernor *g, const DynresMainConfig &cfg, int floor, int ceiling, int level);
// One guest frame: period and interval in seconds, work the main thread's
// busy time. Returns the level to apply.
int dynres_governor_decide(DynresGovernor *g, double now, double period, double interval, double work,
                           bool no_measure);
void dynres_governor_window(DynresGovernor *g, double now);
// n > 0 forces that level (clamped), n <= 0 releases.
void dynres_governor_force(DynresGovernor *g, int n, double now);
void dynres_governor_hold(DynresGovernor *g, double now, double seconds);
void dynres_governor_discard(DynresGovernor *g);
double dynres_governor_up_block_left(const DynresGovernor *g, int level, double now);

struct DynresRtConfig {
    double window_s = 0.25;
    double over_load = 0.85;
    int over_windows = 2;
    double strong_load = 1.0;
    double over_queue = 0.05, clear_queue = 0.01;
    double guest_bound_interval = 1.03, guest_bound_busy = 0.9;
    double up_load = 0.7;
    double headroom_s = 3.0, since_step_s = 2.0;
    double verify_fraction = 0.3;
    double down_block_first = 20, down_block_max = 320, down_block_reset = 300;
    double strike_expiry_s = 2.0;
    double flap_s = 10.0;
    double up_block_first = 10, up_block_max = 160, up_block_reset = 60;
    double share = 0.8, learn = 0.3;
    double gap_factor = 4.0, gap_hold_s = 1.0;
    double thin_fraction = 0.5;
    double fast_armed_s = 6.0, fast_target = 0.78;
};

// One render-thread measurement (since the previous tick).
struct DynresRtSample {
    double period = 0;     // guest period, s
    double interval = 0;   // since the previous tick, s
    int host_frames = 1;   // guest frames the host ran in the interval
    int replayed = 0;      // frames the render thread replayed
    double busy = 0;       // render-thread busy time incl. generation, s
    double queue_wait = 0; // main thread waiting on a full ring, s
    double generation = 0; // frame-generation time, s
    bool no_measure = false;
};

struct DynresRtGovernor {
    DynresRtConfig cfg;
    int floor = 1, ceiling = 1, level = 1, forced = 0;
    double share = 0.8;
    double w_periods = 0, w_intervals = 0, w_busy = 0, w_queue = 0, w_gen = 0;
    int w_host = 0, w_replayed = 0;
    double load = 0, queue_share = 0, load_no_gen = 0, host_rate = 0;
    bool guest_bound = false;
    int over = 0;
    double hold_until = -1e30, headroom = 0;
    double last_step = -1e30, last_down = -1e30;
    DynresLevels lv;
    double down_block_until = -1e30, down_block_len = 20, last_failed_down = -1e30;
    DynresVerify verify;
    double queue_before = 0;
    bool strike = false;
    int strike_level = 0;
    double strike_time = -1e30;
    bool fast_armed = false, fast_used = false;
    double fast_expiry = 0;  // 0: not yet started
    uint64_t downs = 0, ups = 0, undos = 0, relapses = 0, windows = 0, held_windows = 0, guest_bound_windows = 0,
             thin_windows = 0, fast_downs = 0;
    std::string decision;
    double decision_time = -1e30;
    bool window_evaluated = false;
};

void dynres_rt_governor_start(DynresRtGovernor *g, const DynresRtConfig &cfg, int floor, int ceiling, int level);
int dynres_rt_governor_decide(DynresRtGovernor *g, double now, const DynresRtSample &s);
void dynres_rt_governor_force(DynresRtGovernor *g, int n, double now);
void dynres_rt_governor_hold(DynresRtGovernor *g, double now, double seconds);
void dynres_rt_governor_discard(DynresRtGovernor *g);
void dynres_rt_arm_fast_descent(DynresRtGovernor *g);

// The floor for a target line count: ceil(lines / guest lines) (240 when
// guest lines is 0; 1 when lines < 2 or the guest has them already),
// clamped to 1..ceiling.
int dynres_floor_for_lines(int target_lines, int guest_lines, int ceiling);
