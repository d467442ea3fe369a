#include "present/dynres.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_fg.h"
#include "base/env_switch.h"

namespace {

struct PendingStep {
    bool flag = false;
    int from = 0, to = 0;
    double cost_ms = 0;
};

struct State {
    DynresServices svc;
    bool enabled = false;
    int guest_lines = 240;
    double start = 0;
    bool first = true;
    DynresReadings prev;
    PendingStep step;
    PendingStep last_step;      // the newest level change, for reports
    uint64_t steps = 0;
    double level_change_s = 0;  // time spent in level changes since the last tick
    bool game_started = false;
    std::string hold_reason;
    bool rt_active = false;
    DynresGovernor main;
    DynresRtGovernor rt;
    // Render-thread sums until the next evaluated window.
    double cpu_ms = 0, gpu_ms = 0;
    uint64_t timed = 0, gpu_frames = 0;
    double gen_avg_ns = 0, gen_pending_s = 0;
    bool rt_header = false;
    FILE *trace = nullptr;
};
State s;

void reset_state() {
    if (s.trace) std::fclose(s.trace);
    State fresh;
    fresh.svc = s.svc;
    s = fresh;
}

double clock_now() { return s.svc.clock ? s.svc.clock() : 0.0; }
int current_level() { return s.svc.current_level ? s.svc.current_level() : s.main.level; }
bool gl_presents() { return s.svc.gl_presents && s.svc.gl_presents(); }

// The decision text when it was made at this instant, else empty.
const char *decision_now(const std::string &text, double when, double now) {
    return when == now ? text.c_str() : "";
}

void tick_render_thread(const DynresReadings &r, double interval, bool no_measure, double hold,
                        const std::string &reason) {
    DynresRtGovernor &g = s.rt;
    if (hold > 0) dynres_rt_governor_hold(&g, r.now, hold);
    if (!reason.empty()) s.hold_reason = reason;
    else if (r.now >= g.hold_until) s.hold_reason.clear();

    const uint64_t frames = r.rt_frames - s.prev.rt_frames;
    const double busy = (r.rt_cost_ns - s.prev.rt_cost_ns) / 1e9;
    const double queue = std::max(0.0, (r.ring_wait_ns - s.prev.ring_wait_ns) / 1e9);
    s.cpu_ms += (r.rt_cpu_ns - s.prev.rt_cpu_ns) / 1e6;
    s.gpu_ms += (r.rt_gpu_ns - s.prev.rt_gpu_ns) / 1e6;
    s.timed += frames;
    s.gpu_frames += r.rt_gpu_frames - s.prev.rt_gpu_frames;
    // Generated frames are charged at the average cost of a sample.
    if (r.gen_samples != s.prev.gen_samples && r.gen_samples > 0) s.gen_avg_ns = r.gen_ns / double(r.gen_samples);
    s.gen_pending_s += s.gen_avg_ns * double(r.gen_frames - s.prev.gen_frames) / 1e9;
    double generation = 0;
    if (frames > 0 || no_measure) {
        generation = no_measure ? 0 : s.gen_pending_s;
        s.gen_pending_s = 0;
    }

    DynresRtSample sample;
    sample.period = r.period;
    sample.interval = interval;
    sample.host_frames = 1;
    sample.replayed = int(frames);
    sample.busy = busy + generation;
    sample.queue_wait = queue;
    sample.generation = generation;
    sample.no_measure = no_measure;
    const int before = g.level;
    g.window_evaluated = false;
    const int level = dynres_rt_governor_decide(&g, r.now, sample);
    // Frame generation holds off while the scale steps down or the frame
    // is over budget (a service installed by a test replaces it).
    void (*note)(double, const char *) = s.svc.fg_note_event ? s.svc.fg_note_event : fg_note_dynres_hold;
    if (level < before) note(0.25, "dynres step down");
    else if (g.over > 0 && g.load_no_gen >= 0.85) note(0.1, "dynres over budget");
    if (g.window_evaluated) {
        const double cpu = s.timed ? s.cpu_ms / double(s.timed) : 0.0;
        const double gpu = s.gpu_frames ? s.gpu_ms / double(s.gpu_frames) : 0.0;
        s.cpu_ms = s.gpu_ms = 0;
        s.timed = s.gpu_frames = 0;
        if (s.trace) {
            if (!s.rt_header) {
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           s.trace);
                s.rt_header = true;
            }
            std::fprintf(s.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", r.now - s.start, level, g.load,
                         g.queue_share, g.host_rate, cpu, gpu, g.guest_bound ? 1 : 0,
                         decision_now(g.decision, g.decision_time, r.now));
            std::fflush(s.trace);
        }
    }
    dynres_apply_level(level);
}

}  // namespace

void dynres_params_from_env(DynresParams *p) {
    p->force = int(env_number("PSX_DYNRES_FORCE", p->force));
    if (const char *v = env_raw("PSX_DYNRES_TRACE"); v && *v) p->trace_path = v;
}

double dynres_hold_request = 0.0;

double dynres_take_hold_request() {
    const double h = dynres_hold_request;
    dynres_hold_request = 0.0;
    return h;
}

void dynres_set_services(const DynresServices &services) { s.svc = services; }

int dynres_current_level() { return current_level(); }

void dynres_init(const DynresParams &params) {
    reset_state();
    const int ceiling = s.svc.ceiling ? s.svc.ceiling() : 0;
    if (gl_presents() && ceiling > 1) {
        s.guest_lines = params.guest_lines > 0 ? params.guest_lines : 240;
        int floor = params.floor_multiplier > 0 ? std::clamp(params.floor_multiplier, 1, ceiling)
                                                : dynres_floor_for_lines(params.target_lines, s.guest_lines, ceiling);
        dynres_governor_start(&s.main, DynresMainConfig{}, floor, ceiling, ceiling);
        dynres_rt_governor_start(&s.rt, DynresRtConfig{}, floor, ceiling, ceiling);
        s.enabled = floor < ceiling;
        const double now = clock_now();
        if (params.force > 0) {
            s.enabled = true;
            dynres_governor_force(&s.main, params.force, now);
            dynres_rt_governor_force(&s.rt, params.force, now);
            dynres_apply_level(s.main.level);
        }
        if (!params.trace_path.empty()) {
            s.trace = std::fopen(params.trace_path.c_str(), "w");
            if (s.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", s.trace);
        }
        s.start = now;
        std::printf("quorvanix: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                    floor < ceiling ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * s.guest_lines,
                    ceiling * s.guest_lines);
        return;
    }
    if (params.requested && gl_presents())
        std::printf("quorvanix: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                    "window, or dual raster)\n");
}

void dynres_apply_level(int level) {
    const int old = current_level();
    if (level == old || !s.svc.request_level) return;
    const double t0 = clock_now();
    s.svc.request_level(level);
    const double dt = std::max(0.0, clock_now() - t0);
    const int got = current_level();
    if (got == old) return;
    s.main.step_cost += (dt - s.main.step_cost) * 0.3;
    s.level_change_s += dt;
    s.step = PendingStep{true, old, got, dt * 1000.0};
    s.last_step = s.step;
    s.steps++;
}

void dynres_tick(const DynresReadings &r) {
    if (!s.enabled || !gl_presents()) return;
    if (s.first) {
        s.first = false;
        s.prev = r;
        s.game_started = r.game_started != 0;
        s.rt_active = r.render_thread != 0;
        return;
    }
    const double interval = r.now - s.prev.now;
    const double period = r.period;
    double work = interval - (r.pacer_wait - s.prev.pacer_wait) - (r.blend_wait - s.prev.blend_wait);
    if (interval <= 1.1 * period) work -= r.swap - s.prev.swap;
    const uint64_t blends = r.blend_presents - s.prev.blend_presents;
    if (blends > 1) work -= (r.blend_present - s.prev.blend_present) * double(blends - 1) / double(blends);
    work -= s.level_change_s;
    s.level_change_s = 0;

    if (s.step.flag) {
        if (s.trace) {
            std::fprintf(s.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", r.now - s.start, s.step.to,
                         s.step.from, s.step.to, s.step.cost_ms, interval * 1000.0);
            std::fflush(s.trace);
        }
        s.step.flag = false;
    }

    // Hold reasons: a later one replaces the reason.
    std::string reason;
    bool no_measure = false;
    double hold = 0;
    bool entry = false, load_raised = false;
    if (!r.game_started) {
        reason = "boot";
        no_measure = true;
    } else if (!s.game_started) {
        reason = "game entry";
        hold = 5.0;
        entry = true;
    }
    s.game_started = r.game_started != 0;
    if (r.fast_forward) {
        reason = "fast-forward";
        no_measure = true;
        hold = std::max(hold, 1.0);
    }
    if (r.no_display || r.movie_recent) {
        reason = "FMV or no display";
        no_measure = true;
        hold = std::max(hold, 1.0);
    }
    if (r.overlay_compile) {
        reason = "overlay compile";
        no_measure = true;
        hold = std::max(hold, 1.0);
    }
    if (s.prev.window_w > 0 && s.prev.window_h > 0 && (r.window_w != s.prev.window_w || r.window_h != s.prev.window_h)) {
        reason = "window resize";
        hold = std::max(hold, 1.0);
    }
    if (r.state_load_hold > 0) {
        reason = "savestate load";
        load_raised = r.state_load_hold > hold;
        hold = std::max(hold, r.state_load_hold);
    }
    const bool short_hold = !no_measure && (entry || load_raised);

    // The governor that decides follows the render thread.
    const bool rt_now = r.render_thread != 0;
    if (rt_now != s.rt_active) {
        s.rt_active = rt_now;
        if (s.svc.render_thread_set_dynres) s.svc.render_thread_set_dynres(rt_now ? 1 : 0);
        const int level = current_level();
        if (rt_now) {
            const int forced = s.rt.forced;
            dynres_rt_governor_start(&s.rt, s.rt.cfg, s.main.floor, s.main.ceiling, level);
            if (forced > 0) dynres_rt_governor_force(&s.rt, forced, r.now);
            s.cpu_ms = s.gpu_ms = 0;
            s.timed = s.gpu_frames = 0;
            s.gen_pending_s = 0;
        } else {
            const int forced = s.main.forced;
            dynres_governor_start(&s.main, s.main.cfg, s.main.floor, s.main.ceiling, level);
            if (forced > 0) dynres_governor_force(&s.main, forced, r.now);
        }
        hold = std::max(hold, 1.0);
        if (reason.empty()) reason = rt_now ? "render thread started" : "render thread stopped";
    }

    if (s.rt_active) {
        if (short_hold) hold = std::min(hold, 0.5);
        if (reason == "savestate load" || reason == "game entry" || reason == "window resize")
            dynres_rt_arm_fast_descent(&s.rt);
        tick_render_thread(r, interval, no_measure, hold, reason);
        s.prev = r;
        return;
    }

    DynresGovernor &g = s.main;
    if (hold > 0) dynres_governor_hold(&g, r.now, hold);
    if (!reason.empty()) s.hold_reason = reason;
    else if (r.now >= g.hold_until) s.hold_reason.clear();
    g.window_evaluated = false;
    const int level = dynres_governor_decide(&g, r.now, period, interval, work, no_measure);
    if (g.window_evaluated && s.trace) {
        std::fprintf(s.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", r.now - s.start, level, g.load, g.late, g.fps,
                     decision_now(g.decision, g.decision_time, r.now));
        std::fflush(s.trace);
    }
    s.prev = r;
    dynres_apply_level(level);
}

void dynres_stop() { reset_state(); }

void dynres_shutdown() {
    reset_state();
    s.svc = DynresServices{};
}

DynresStatus dynres_status() {
    DynresStatus st;
    st.enabled = s.enabled ? 1 : 0;
    st.floor = s.main.floor;
    st.ceiling = s.main.ceiling;
    st.level = s.rt_active ? s.rt.level : s.main.level;
    st.render_thread = s.rt_active ? 1 : 0;
    st.hold_reason = s.hold_reason;
    st.main = &s.main;
    st.rt = &s.rt;
    return st;
}

namespace {

// The levels still blocked from stepping up, as "level":seconds members.
void up_blocked_members(const DynresLevels &lv, int floor, int ceiling, double now, char *out, size_t size) {
    size_t n = 0;
    out[0] = '\0';
    if (!s.enabled) return;
    for (int l = std::max(floor, 1); l <= std::min(ceiling, kDynresMaxLevel); ++l) {
        const double left = lv.up_block_until[l] - now;
        if (!(left > 0)) continue;
        char member[32];
        const int m = std::snprintf(member, sizeof member, "%s\"%d\":%.1f", n ? "," : "", l, left);
        if (m <= 0 || n + size_t(m) >= std::min<size_t>(size, 232)) break;
        std::memcpy(out + n, member, size_t(m) + 1);
        n += size_t(m);
    }
}

double left_of(double until, double now) { return std::max(0.0, until - now); }

}  // namespace

int dynres_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const double now = clock_now();
    char blocked[240];
    using ull = unsigned long long;
    const int level = s.enabled ? (s.rt_active ? s.rt.level : s.main.level) : 0;
    const int lines = level * s.guest_lines;
    const PendingStep &st = s.last_step;
    int n;
    if (s.rt_active) {
        const DynresRtGovernor &g = s.rt;
        up_blocked_members(g.lv, g.floor, g.ceiling, now, blocked, sizeof blocked);
        n = std::snprintf(
            buffer, size,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
            "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
            "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,"
            "\"descent_armed\":%d",
            s.enabled ? 1 : 0, g.forced > 0 ? g.forced : level, g.ceiling, g.floor, level, lines, g.forced > 0 ? 1 : 0,
            g.load, g.cfg.over_load, g.queue_share, g.host_rate, s.cpu_ms, s.gpu_ms, g.guest_bound ? 1 : 0, g.over,
            g.share, s.hold_reason.c_str(), left_of(g.hold_until, now), g.decision.c_str(), ull(g.downs), ull(g.ups),
            ull(g.undos), ull(g.relapses), ull(g.windows), ull(g.held_windows), ull(g.guest_bound_windows),
            ull(g.thin_windows), ull(s.steps), st.from, st.to, st.cost_ms, ull(s.timed), ull(s.gpu_frames), 0ull,
            left_of(g.down_block_until, now), blocked, ull(g.fast_downs), g.fast_armed ? 1 : 0);
    } else {
        const DynresGovernor &g = s.main;
        DynresStepStats rs;
        if (s.svc.step_stats) s.svc.step_stats(&rs);
        up_blocked_members(g.lv, g.floor, g.ceiling, now, blocked, sizeof blocked);
        n = std::snprintf(
            buffer, size,
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
            "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
            "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
            "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
            "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            s.enabled ? 1 : 0, g.forced > 0 ? g.forced : level, s.enabled ? g.ceiling : 0, s.enabled ? g.floor : 0, level,
            lines, g.forced > 0 ? 1 : 0, g.load, g.late, g.fps, g.share, s.hold_reason.c_str(),
            left_of(g.hold_until, now), g.decision.c_str(), ull(g.downs), ull(g.ups), ull(g.undos), ull(g.relapses),
            ull(g.windows), ull(g.held_windows), ull(s.steps), ull(rs.deferred), st.from, st.to, st.cost_ms, st.cost_ms,
            rs.drain_ms, rs.copy_ms, rs.back_ms, rs.wide_ms, ull(rs.replaced), ull(rs.wide_replaced), g.step_cost * 1000.0, left_of(g.down_block_until, now), blocked);
    }
    if (n < 0) n = 0;
    return int(std::min<size_t>(size_t(n), size - 1));
}

int dynres_force(int level) {
    if (!s.enabled) return -1;
    const double now = clock_now();
    if (s.rt_active) {
        dynres_rt_governor_force(&s.rt, level, now);
        dynres_apply_level(s.rt.level);
        return s.rt.level;
    }
    dynres_governor_force(&s.main, level, now);
    dynres_apply_level(s.main.level);
    return s.main.level;
}
