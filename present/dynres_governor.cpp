#include "present/dynres_governor.h"

#include <algorithm>
#include <cmath>

double dynres_predict_load(double load, int m, int n, double share) {
    if (m <= 0 || n <= 0) return load;
    double r = double(n) / double(m);
    return (r * r * share + (1.0 - share)) * load;
}

namespace {

void levels_reset(DynresLevels *lv, double first_block) {
    for (int i = 0; i <= kDynresMaxLevel; i++) {
        lv->entered[i] = -1e9;
        lv->up_block_until[i] = -1e30;
        lv->up_block_len[i] = first_block;
    }
}

int clamp_level(int n, int floor, int ceiling) { return std::clamp(n, floor, ceiling); }

// Leaving `level` within the flap time of entering it doubles its up block
// and blocks stepping up into it for the old length.
template <class G>
void relapse_rule(G *g, double now) {
    double entered = g->lv.entered[g->level];
    if (entered > -1e8 && now - entered < g->cfg.flap_s) {
        g->relapses++;
        double old = g->lv.up_block_len[g->level];
        g->lv.up_block_until[g->level] = now + old;
        g->lv.up_block_len[g->level] = std::min(old * 2.0, g->cfg.up_block_max);
    }
    g->lv.entered[g->level] = -1e9;
}

template <class G>
void up_block_reset(G *g, double now) {
    double entered = g->lv.entered[g->level];
    if (entered > -1e8 && now - entered >= g->cfg.up_block_reset) g->lv.up_block_len[g->level] = g->cfg.up_block_first;
}

template <class G>
void set_decision(G *g, const char *text, double now) {
    g->decision = text;
    g->decision_time = now;
}

// ---- main-thread governor ----

void main_step_down(DynresGovernor *g, double now, const char *reason) {
    int n = g->floor;
    for (int k = g->level - 1; k >= g->floor; k--) {
        if (dynres_predict_load(g->load, g->level, k, g->share) <= g->cfg.down_target) {
            n = k;
            break;
        }
    }
    relapse_rule(g, now);
    g->verify = DynresVerify{true, g->level, n, 0, true, g->load, dynres_predict_load(g->load, g->level, n, g->share),
                             g->share};
    g->downs++;
    g->last_step = g->last_down = now;
    g->last_was_up = false;
    g->headroom = 0;
    g->up_allowed = false;
    g->prev_load = -1;
    g->level = n;
    set_decision(g, reason, now);
}

}  // namespace

void dynres_governor_start(DynresGovernor *g, const DynresMainConfig &cfg, int floor, int ceiling, int level) {
    *g = DynresGovernor{};
    g->cfg = cfg;
    g->floor = std::clamp(floor, 1, kDynresMaxLevel);
    g->ceiling = std::clamp(ceiling, g->floor, kDynresMaxLevel);
    g->level = clamp_level(level, g->floor, g->ceiling);
    g->share = cfg.share;
    g->step_cost = cfg.step_cost_s;
    g->down_block_len = cfg.down_block_first;
    levels_reset(&g->lv, cfg.up_block_first);
}

void dynres_governor_discard(DynresGovernor *g) {
    if (g->w_frames > 0) g->held_windows++;
    g->w_periods = g->w_work = g->w_intervals = 0;
    g->w_frames = g->w_late = 0;
    g->prev_load = -1;
    g->headroom = 0;
    g->up_allowed = false;
    g->verify.pending = false;
}

void dynres_governor_hold(DynresGovernor *g, double now, double seconds) {
    g->hold_until = std::max(g->hold_until, now + seconds);
    dynres_governor_discard(g);
}

void dynres_governor_force(DynresGovernor *g, int n, double now) {
    if (n > 0) {
        g->level = g->forced = clamp_level(n, g->floor, g->ceiling);
        g->undo_target = 0;
        dynres_governor_discard(g);
        set_decision(g, "forced", now);
    } else {
        g->forced = 0;
        set_decision(g, "force released", now);
    }
}

double dynres_governor_up_block_left(const DynresGovernor *g, int level, double now) {
    if (level < 0 || level > kDynresMaxLevel) return 0;
    return std::max(g->lv.up_block_until[level] - now, 0.0);
}

void dynres_governor_window(DynresGovernor *g, double now) {
    const DynresMainConfig &c = g->cfg;
    double load = g->w_periods > 0 ? g->w_work / g->w_periods : 0;
    double prev = g->prev_load;
    g->load = load;
    g->late = g->w_late;
    g->fps = g->w_intervals > 0 ? g->w_frames / g->w_intervals : 0;
    g->valid = true;
    g->windows++;
    double periods = g->w_periods;
    g->w_periods = g->w_work = g->w_intervals = 0;
    g->w_frames = g->w_late = 0;
    g->prev_load = load;
    g->window_evaluated = true;

    if (g->verify.pending && ++g->verify.windows >= 2) {
        DynresVerify v = g->verify;
        g->verify.pending = false;
        double predicted_cut = v.load_before - v.predicted;
        if (v.down && predicted_cut > 0 && v.load_before - load < c.verify_fraction * predicted_cut) {
            if (now - g->last_failed_down > c.down_block_reset) g->down_block_len = c.down_block_first;
            g->down_block_until = now + g->down_block_len;
            g->down_block_len = std::min(g->down_block_len * 2.0, c.down_block_max);
            g->last_failed_down = now;
            g->undo_target = v.from;
            g->undo_time = now + c.undo_delay_s;
            set_decision(g, "down step did not lower the load (not resolution-bound)", now);
        } else if (v.load_before > 0.05 && v.from != v.to && v.from > 0) {
            double r = double(v.to) / double(v.from);
            double est = (load / v.load_before - 1.0) / (r * r - 1.0);
            est = std::clamp(est, 0.1, 0.95);
            g->share += (est - g->share) * c.learn;
        }
    }
    if (g->undo_target > 0 && now >= g->undo_time) {
        int target = clamp_level(g->undo_target, g->floor, g->ceiling);
        g->undo_target = 0;
        if (target != g->level) {
            g->undos++;
            g->level = target;
            set_decision(g, "undo", now);
            g->last_step = now;
            g->last_was_up = true;
            g->headroom = 0;
            g->up_allowed = false;
            return;
        }
    }
    up_block_reset(g, now);
    if (g->verify.pending || g->undo_target > 0) return;

    bool busy = (load >= c.busy_load && g->late >= c.busy_late) || (load > c.busy2_load && prev > c.busy2_load);
    if (busy) {
        g->headroom = 0;
        g->up_allowed = false;
        if (g->level > g->floor && now >= g->down_block_until &&
            (now - g->last_down >= c.down_min_s || g->late >= c.down_late_override))
            main_step_down(g, now, g->late >= c.busy_late ? "busy with late frames" : "busy for two windows");
        return;
    }
    if (g->level < g->ceiling) {
        if (g->late == 0 && dynres_predict_load(load, g->level, g->level + 1, g->share) <= c.up_load)
            g->headroom += periods;
        else
            g->headroom = 0;
        double since = g->last_was_up ? c.since_up_s : c.since_down_s;
        g->up_allowed = g->headroom >= c.headroom_s - 1e-9 && now - g->last_step >= since &&
                        now >= g->lv.up_block_until[g->level + 1];
    } else {
        g->headroom = 0;
        g->up_allowed = false;
    }
}

int dynres_governor_decide(DynresGovernor *g, double now, double period, double interval, double work,
                           bool no_measure) {
    const DynresMainConfig &c = g->cfg;
    if (g->forced || !(period > 0)) return g->level;
    if (no_measure) {
        dynres_governor_discard(g);
        return g->level;
    }
    if (now < g->hold_until) {
        if (g->w_frames > 0) dynres_governor_discard(g);
        return g->level;
    }
    if (interval > c.gap_factor * period) {
        g->hold_until = std::max(g->hold_until, now + c.gap_hold_s);
        dynres_governor_discard(g);
        set_decision(g, "gap", now);
        return g->level;
    }
    if (g->up_allowed && g->step_cost <= period - work && g->level < g->ceiling) {
        g->verify = DynresVerify{true, g->level, g->level + 1, 0, false, g->load, 0, g->share};
        g->level++;
        g->lv.entered[g->level] = now;
        g->ups++;
        g->prev_load = -1;
        set_decision(g, "headroom", now);
        g->last_step = now;
        g->last_was_up = true;
        g->headroom = 0;
        g->up_allowed = false;
        return g->level;
    }
    g->w_periods += period;
    g->w_work += std::max(work, 0.0);
    g->w_intervals += interval;
    g->w_frames++;
    if (interval > c.late_factor * period) g->w_late++;
    if (g->w_periods >= c.window_s - 1e-9) dynres_governor_window(g, now);
    return g->level;
}

// ---- render-thread governor ----

void dynres_rt_governor_start(DynresRtGovernor *g, const DynresRtConfig &cfg, int floor, int ceiling, int level) {
    *g = DynresRtGovernor{};
    g->cfg = cfg;
    g->floor = std::clamp(floor, 1, kDynresMaxLevel);
    g->ceiling = std::clamp(ceiling, g->floor, kDynresMaxLevel);
    g->level = clamp_level(level, g->floor, g->ceiling);
    g->share = cfg.share;
    g->down_block_len = cfg.down_block_first;
    levels_reset(&g->lv, cfg.up_block_first);
}

void dynres_rt_governor_discard(DynresRtGovernor *g) {
    if (g->w_host > 0 || g->w_replayed > 0) g->held_windows++;
    g->w_periods = g->w_intervals = g->w_busy = g->w_queue = g->w_gen = 0;
    g->w_host = g->w_replayed = 0;
    g->over = 0;
    g->headroom = 0;
    g->verify.pending = false;
}

void dynres_rt_governor_hold(DynresRtGovernor *g, double now, double seconds) {
    g->hold_until = std::max(g->hold_until, now + seconds);
    dynres_rt_governor_discard(g);
}

void dynres_rt_arm_fast_descent(DynresRtGovernor *g) {
    g->fast_armed = true;
    g->fast_used = false;
    g->fast_expiry = 0;
}

void dynres_rt_governor_force(DynresRtGovernor *g, int n, double now) {
    if (n > 0) {
        g->level = g->forced = clamp_level(n, g->floor, g->ceiling);
        dynres_rt_governor_discard(g);
        set_decision(g, "forced", now);
    } else {
        g->forced = 0;
        set_decision(g, "force released", now);
    }
}

namespace {

void rt_step(DynresRtGovernor *g, double now, int to, bool down, const char *reason) {
    g->verify = DynresVerify{true, g->level, to, 0, down, g->load, dynres_predict_load(g->load, g->level, to, g->share),
                             g->share};
    g->queue_before = g->queue_share;
    if (down) {
        relapse_rule(g, now);
        g->downs++;
        g->last_down = now;
    } else {
        g->lv.entered[to] = now;
        g->ups++;
    }
    g->level = to;
    set_decision(g, reason, now);
    g->last_step = now;
    g->over = 0;
    g->headroom = 0;
}

void rt_window(DynresRtGovernor *g, double now) {
    const DynresRtConfig &c = g->cfg;
    g->window_evaluated = true;
    double periods = g->w_periods, intervals = g->w_intervals;
    double busy = g->w_busy, gen = g->w_gen, queue = g->w_queue;
    int host = g->w_host, frames = g->w_replayed;
    g->w_periods = g->w_intervals = g->w_busy = g->w_queue = g->w_gen = 0;
    g->w_host = g->w_replayed = 0;

    if (frames == 0 || frames < c.thin_fraction * host) {
        g->thin_windows++;
        g->verify.pending = false;
        g->over = 0;
        g->headroom = 0;
        return;
    }
    double period_per_host = host > 0 ? periods / host : 0;
    double interval_per_host = host > 0 ? intervals / host : 0;
    double busy_per_frame = busy / frames;
    g->load = period_per_host > 0 ? busy_per_frame / period_per_host : 0;
    g->load_no_gen = period_per_host > 0 ? ((busy - gen) / frames) / period_per_host : 0;
    g->queue_share = intervals > 0 ? queue / intervals : 0;
    g->host_rate = intervals > 0 ? host / intervals : 0;
    g->windows++;

    if (g->fast_armed) {
        if (g->fast_expiry == 0) g->fast_expiry = now + c.fast_armed_s;
        else if (now > g->fast_expiry) g->fast_armed = false;
    }
    g->guest_bound = g->queue_share < c.clear_queue && interval_per_host > c.guest_bound_interval * period_per_host &&
                     busy_per_frame < c.guest_bound_busy * interval_per_host;
    if (g->guest_bound) g->guest_bound_windows++;

    if (g->verify.pending && ++g->verify.windows >= 2) {
        DynresVerify v = g->verify;
        g->verify.pending = false;
        double predicted_cut = v.load_before - v.predicted;
        bool cured_queue = g->queue_before >= c.over_queue && g->queue_share < c.clear_queue;
        if (v.down && predicted_cut > 0 && v.load_before - g->load < c.verify_fraction * predicted_cut &&
            !cured_queue) {
            if (!g->strike) {
                g->strike = true;
                g->strike_level = v.from;
                g->strike_time = now;
                set_decision(g, "down step removed less than predicted (one strike)", now);
            } else {
                int target = std::min(std::max(std::max(g->strike_level, v.from), g->floor), g->ceiling);
                if (now - g->last_failed_down > c.down_block_reset) g->down_block_len = c.down_block_first;
                g->down_block_until = now + g->down_block_len;
                g->down_block_len = std::min(g->down_block_len * 2.0, c.down_block_max);
                g->last_failed_down = now;
                g->fast_armed = false;
                g->strike = false;
                g->undos++;
                g->level = target;
                g->last_step = now;
                set_decision(g, "two down steps did not lower the cost: undone, down steps blocked", now);
                return;
            }
        } else if (v.load_before > 0.05 && v.from != v.to && v.from > 0) {
            double r = double(v.to) / double(v.from);
            double est = std::clamp((g->load / v.load_before - 1.0) / (r * r - 1.0), 0.1, 0.95);
            g->share += (est - g->share) * c.learn;
        }
    }
    if (g->strike && !g->verify.pending && now - g->strike_time > c.strike_expiry_s) g->strike = false;
    up_block_reset(g, now);
    if (g->verify.pending) return;

    bool over = !g->guest_bound && (g->load >= c.over_load || g->queue_share >= c.over_queue);
    if (over) {
        g->over++;
        g->headroom = 0;
        bool strong = g->queue_share >= c.over_queue || g->load >= c.strong_load;
        if (g->level <= g->floor) {
            set_decision(g, "over budget at the floor", now);
            return;
        }
        if (now >= g->down_block_until && (strong || g->over >= c.over_windows)) {
            int target = g->level - 1;
            const char *reason = g->queue_share >= c.over_queue ? "queue full (render thread behind)"
                                 : g->load >= c.strong_load     ? "render cost over the interval"
                                                                : "render cost over budget";
            if (g->fast_armed && (g->load >= c.strong_load || g->over >= c.over_windows)) {
                int w = g->floor;
                for (int k = g->level; k >= g->floor; k--) {
                    if (double(k) * k * g->load / (double(g->level) * g->level) <= c.fast_target) {
                        w = k;
                        break;
                    }
                }
                if (w < target) {
                    target = w;
                    g->fast_downs++;
                    reason = "fast descent (predicted from area)";
                }
                g->fast_used = true;
            }
            rt_step(g, now, std::max(target, g->floor), true, reason);
        }
        return;
    }
    g->over = 0;
    if (g->fast_used) {
        g->fast_armed = false;
        g->fast_used = false;
    }
    if (g->guest_bound) {
        set_decision(g, "guest-bound (no step)", now);
        return;
    }
    if (g->level < g->ceiling) {
        if (g->queue_share < c.clear_queue &&
            dynres_predict_load(g->load, g->level, g->level + 1, g->share) <= c.up_load)
            g->headroom += periods;
        else
            g->headroom = 0;
        if (g->headroom >= c.headroom_s - 1e-9 && now - g->last_step >= c.since_step_s &&
            now >= g->lv.up_block_until[g->level + 1]) {
            g->fast_armed = false;
            rt_step(g, now, g->level + 1, false, "headroom");
        }
    } else {
        g->headroom = 0;
    }
}

}  // namespace

int dynres_rt_governor_decide(DynresRtGovernor *g, double now, const DynresRtSample &s) {
    const DynresRtConfig &c = g->cfg;
    if (g->forced || !(s.period > 0)) return g->level;
    if (s.no_measure) {
        dynres_rt_governor_discard(g);
        return g->level;
    }
    if (now < g->hold_until) {
        if (g->w_host > 0 || g->w_replayed > 0) dynres_rt_governor_discard(g);
        return g->level;
    }
    if (s.interval - s.queue_wait > c.gap_factor * s.period) {
        g->hold_until = std::max(g->hold_until, now + c.gap_hold_s);
        dynres_rt_governor_discard(g);
        set_decision(g, "gap", now);
        return g->level;
    }
    g->w_periods += s.period * std::max(s.host_frames, 1);
    g->w_intervals += s.interval;
    g->w_host += std::max(s.host_frames, 1);
    if (s.replayed > 0 && s.busy >= 0) {
        g->w_replayed += s.replayed;
        g->w_busy += s.busy;
        g->w_gen += std::min(s.busy, std::max(s.generation, 0.0));
    }
    if (s.queue_wait > 0) g->w_queue += s.queue_wait;
    if (g->w_periods >= c.window_s - 1e-9) rt_window(g, now);
    return g->level;
}

int dynres_floor_for_lines(int target_lines, int guest_lines, int ceiling) {
    if (ceiling < 1) ceiling = 1;
    if (guest_lines <= 0) guest_lines = 240;
    int floor;
    if (target_lines < 2 || guest_lines >= target_lines) floor = 1;
    else floor = (target_lines + guest_lines - 1) / guest_lines;
    return std::clamp(floor, 1, ceiling);
}
