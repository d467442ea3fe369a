// Frame timing with GL timer queries (see gl_timer.h). Queries are never
// waited for: a result is taken when GL_QUERY_RESULT_AVAILABLE says so, and
// later frames try again.
#include "gl/gl_timer.h"

#include "gl/gl_diag.h"
#include "gl/gl_fg.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "base/env_switch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

uint64_t (*gl_perf_guest_frame)() = nullptr;

namespace {
bool queries_exist() {
    return gl_fn.glGenQueries && gl_fn.glBeginQuery && gl_fn.glEndQuery && gl_fn.glGetQueryObjectui64v;
}

bool result_ready(GLuint q) {
    GLuint64 avail = 0;
    gl_fn.glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &avail);
    return avail != 0;
}

uint64_t result_of(GLuint q) {
    GLuint64 v = 0;
    gl_fn.glGetQueryObjectui64v(q, GL_QUERY_RESULT, &v);
    return uint64_t(v);
}

// ---- render-thread frame timing ----------------------------------------------

constexpr int RT_SLOTS = 8, RT_QUERIES = 4;

std::atomic<int> rt_dynres{0};
std::atomic<uint64_t> rt_swap_ns{0};

struct RtTotals {
    std::atomic<uint64_t> frames{0}, cost_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, discarded{0};
    std::atomic<double> cpu_avg{0.0}, gpu_avg{0.0};
} totals;

struct RtFrame {
    int gpu_timer = -1; // undecided
    GLuint q[RT_SLOTS][RT_QUERIES] = {};
    int used[RT_SLOTS] = {};
    uint64_t slot_cpu_ns[RT_SLOTS] = {};
    uint64_t issued = 0, resolved = 0;
    // The frame being timed.
    int started = 0, discarded = 0, query_open = 0;
    uint64_t start_ns = 0, wait0 = 0, swap0 = 0;
    // Work done for frame generation inside the frame: left out of its CPU
    // time (and of its GPU time: the frame's query stops meanwhile).
    int excluded_open = 0;
    uint64_t excluded_ns = 0, excluded_start_ns = 0, excluded_swap0 = 0;
} rt;

// Frames are timed while either consumer of the times runs: the render
// thread's dynamic resolution or frame generation (its cost planner).
bool timing_wanted() { return rt_dynres.load(std::memory_order_acquire) || gl_frame_generation_get(); }

void smooth(std::atomic<double> &avg, double sample_s) {
    const double old = avg.load(std::memory_order_relaxed);
    avg.store(old == 0.0 ? sample_s : old * 0.9 + sample_s * 0.1, std::memory_order_relaxed);
}

void count_frame(uint64_t cpu, uint64_t gpu, bool with_gpu) {
    totals.cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
    totals.cost_ns.fetch_add(std::max(cpu, gpu), std::memory_order_relaxed);
    smooth(totals.cpu_avg, double(cpu) / 1e9);
    if (with_gpu) {
        totals.gpu_ns.fetch_add(gpu, std::memory_order_relaxed);
        totals.gpu_frames.fetch_add(1, std::memory_order_relaxed);
        smooth(totals.gpu_avg, double(gpu) / 1e9);
    }
    totals.frames.fetch_add(1, std::memory_order_release);
}

void decide_gpu_timer() {
    if (rt.gpu_timer >= 0)
        return;
    rt.gpu_timer = queries_exist() && env_switch_on_now("PSX_DYNRES_GPU_TIMER", EnvSwitch::OptOut) ? 1 : 0;
    if (rt.gpu_timer)
        gl_fn.glGenQueries(RT_SLOTS * RT_QUERIES, &rt.q[0][0]);
}

// Slots whose last query has a result, oldest first.
void resolve_slots() {
    while (rt.resolved < rt.issued) {
        const int slot = int(rt.resolved % RT_SLOTS);
        const int n = std::max(rt.used[slot], 1);
        if (!result_ready(rt.q[slot][n - 1]))
            break;
        uint64_t gpu = 0;
        for (int i = 0; i < n; i++)
            gpu += result_of(rt.q[slot][i]);
        count_frame(rt.slot_cpu_ns[slot], gpu, true);
        rt.resolved++;
    }
}

// ---- present timing ------------------------------------------------------------

constexpr int PERF_SLOTS = 4, PERF_PAIRS = 1024;

struct PerfSlot {
    GLuint frame_q = 0, present_q = 0;
    int frame_q_used = 0, present_q_used = 0;
    // Timestamps around the native-wide second draws of the slot's frame.
    GLuint stamps[2 * PERF_PAIRS] = {};
    int pairs = 0, untimed = 0;
    GlPerfRecord rec{};
};

struct Perf {
    int active = 0;
    PerfSlot slots[PERF_SLOTS];
    int current = 0;
    int frame_query_open = 0;
    uint64_t presents = 0;
    uint64_t last_begin_ns = 0, begin_ns = 0;
    uint64_t prims_seen = 0, tex_prims_seen = 0, flushes_seen = 0;
    double flush_ms_seen = 0.0;
    uint64_t selects_seen = 0, allocs_seen = 0;
    uint64_t total = 0;
    int stamps = 0;      // timestamp queries exist
    int stamp_open = 0;  // a second draw's start was written
} perf;

// The native-wide GPU time of a slot's frame: the sum of its pairs whose
// results are in (end after start).
double wide_ms_of(const PerfSlot &s) {
    uint64_t ns = 0;
    for (int i = 0; i < s.pairs; i++) {
        const GLuint a = s.stamps[2 * i], b = s.stamps[2 * i + 1];
        if (!result_ready(b) || !result_ready(a))
            continue;
        const uint64_t t0 = result_of(a), t1 = result_of(b);
        if (t1 > t0)
            ns += t1 - t0;
    }
    return double(ns) / 1e6;
}

double ms_of(GLuint q, int used) { return used && result_ready(q) ? double(result_of(q)) / 1e6 : 0.0; }
} // namespace

// ---- render-thread frame timing ----------------------------------------------

void gl_render_thread_times(GlRtTimes *out) {
    if (!out)
        return;
    out->frames = totals.frames.load(std::memory_order_acquire);
    out->cost_ns = totals.cost_ns.load(std::memory_order_relaxed);
    out->cpu_ns = totals.cpu_ns.load(std::memory_order_relaxed);
    out->gpu_ns = totals.gpu_ns.load(std::memory_order_relaxed);
    out->gpu_frames = totals.gpu_frames.load(std::memory_order_relaxed);
    out->discarded = totals.discarded.load(std::memory_order_relaxed);
    out->cpu_avg_s = totals.cpu_avg.load(std::memory_order_relaxed);
    out->gpu_avg_s = totals.gpu_avg.load(std::memory_order_relaxed);
}

namespace {
// Written by the render thread only: increment (odd), add, increment (even).
struct RtLoad {
    std::atomic<uint64_t> seq{0}, generated{0}, samples{0}, total_ns{0};
} rt_load;

template <typename Add>
void rt_load_write(Add add) {
    rt_load.seq.fetch_add(1, std::memory_order_acq_rel);
    add();
    rt_load.seq.fetch_add(1, std::memory_order_release);
}
} // namespace

void gl_rt_load_note_generated() {
    rt_load_write([] { rt_load.generated.fetch_add(1, std::memory_order_relaxed); });
}

void gl_rt_load_note_cost(uint64_t ns) {
    rt_load_write([ns] {
        rt_load.samples.fetch_add(1, std::memory_order_relaxed);
        rt_load.total_ns.fetch_add(ns, std::memory_order_relaxed);
    });
}

void gl_rt_load_snapshot(uint64_t *generated, uint64_t *samples, uint64_t *total_ns) {
    uint64_t g = 0, n = 0, t = 0, before = 0;
    do {
        before = rt_load.seq.load(std::memory_order_acquire);
        g = rt_load.generated.load(std::memory_order_relaxed);
        n = rt_load.samples.load(std::memory_order_relaxed);
        t = rt_load.total_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
    } while ((before & 1) || rt_load.seq.load(std::memory_order_relaxed) != before);
    if (generated) *generated = g;
    if (samples) *samples = n;
    if (total_ns) *total_ns = t;
}

void gl_render_thread_set_dynres(int on) { rt_dynres.store(on ? 1 : 0, std::memory_order_release); }
int gl_render_thread_dynres() { return rt_dynres.load(std::memory_order_acquire); }

void gl_rt_note_swap_ns(uint64_t ns) { rt_swap_ns.fetch_add(ns, std::memory_order_relaxed); }
uint64_t gl_rt_swap_ns_total() { return rt_swap_ns.load(std::memory_order_relaxed); }

int gl_rt_gpu_timer_in_use() { return rt.gpu_timer == 1 && timing_wanted() ? 1 : 0; }

void gl_rt_timing_record() {
    if (rt.started || !timing_wanted())
        return;
    decide_gpu_timer();
    rt.started = 1;
    rt.discarded = 0;
    rt.query_open = 0;
    rt.excluded_open = 0;
    rt.excluded_ns = 0;
    rt.start_ns = rb_now_ns();
    rt.wait0 = rb_thread_idle_ns();
    rt.swap0 = rt_swap_ns.load(std::memory_order_relaxed);
    if (rt.gpu_timer == 1 && rt.issued - rt.resolved < RT_SLOTS) {
        // One elapsed-time query runs at a time: the present timing's frame
        // query gives way.
        if (perf.frame_query_open) {
            gl_fn.glEndQuery(GL_TIME_ELAPSED);
            perf.frame_query_open = 0;
        }
        const int slot = int(rt.issued % RT_SLOTS);
        rt.used[slot] = 1;
        gl_fn.glBeginQuery(GL_TIME_ELAPSED, rt.q[slot][0]);
        rt.query_open = 1;
    }
}

void gl_rt_timing_pause() {
    if (!rt.started || rt.excluded_open)
        return;
    rt.excluded_open = 1;
    rt.excluded_start_ns = rb_now_ns();
    rt.excluded_swap0 = rt_swap_ns.load(std::memory_order_relaxed);
    // The frame's query stops here; frame generation may time its own work.
    if (rt.query_open)
        gl_fn.glEndQuery(GL_TIME_ELAPSED);
}

void gl_rt_timing_resume() {
    if (!rt.started || !rt.excluded_open)
        return;
    rt.excluded_open = 0;
    const uint64_t now = rb_now_ns();
    rt.excluded_ns += now > rt.excluded_start_ns ? now - rt.excluded_start_ns : 0;
    // A swap made inside the interval is already in it.
    rt_swap_ns.store(rt.excluded_swap0, std::memory_order_relaxed);
    if (!rt.query_open)
        return;
    const int slot = int(rt.issued % RT_SLOTS);
    if (rt.used[slot] >= RT_QUERIES) {
        // No query left in the slot: the frame cannot be timed whole.
        rt.discarded = 1;
        rt.query_open = 0;
        return;
    }
    gl_fn.glBeginQuery(GL_TIME_ELAPSED, rt.q[slot][rt.used[slot]++]);
}

int gl_rt_timing_paused() { return rt.started && rt.excluded_open ? 1 : 0; }

void gl_rt_frame_tick() {
    if (!rt.started)
        return;
    gl_rt_timing_resume();
    rt.started = 0;
    if (rt.discarded) {
        if (rt.query_open)
            gl_fn.glEndQuery(GL_TIME_ELAPSED);
        rt.query_open = 0;
        // Earlier frames' results are still taken; this one is dropped.
        if (rt.gpu_timer == 1)
            resolve_slots();
        totals.discarded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t wall = rb_now_ns() - rt.start_ns;
    const uint64_t waits = (rb_thread_idle_ns() - rt.wait0) + (rt_swap_ns.load(std::memory_order_relaxed) - rt.swap0) +
                           rt.excluded_ns;
    const uint64_t cpu = wall > waits ? wall - waits : 0;
    if (rt.query_open) {
        gl_fn.glEndQuery(GL_TIME_ELAPSED);
        // Submitted now, so that the result can arrive by a later frame.
        glFlush();
        rt.query_open = 0;
        rt.slot_cpu_ns[rt.issued % RT_SLOTS] = cpu;
        rt.issued++;
    } else {
        count_frame(cpu, 0, false);
    }
    if (rt.gpu_timer == 1)
        resolve_slots();
}

void gl_rt_timing_collect() {
    if (rt.gpu_timer != 1 || rt.resolved == rt.issued)
        return;
    glFinish();
    resolve_slots();
}

void gl_rt_timing_discard() {
    if (!rt.started)
        return;
    rt.discarded = 1;
    // The query target goes with the context: end it here (a paused frame's
    // query has ended already).
    if (rt.query_open && !rt.excluded_open)
        gl_fn.glEndQuery(GL_TIME_ELAPSED);
    rt.query_open = 0;
    rt.excluded_open = 0;
}

void gl_timer_forget(int delete_objects) {
    if (delete_objects && gl_fn.glDeleteQueries) {
        if (rt.gpu_timer == 1)
            gl_fn.glDeleteQueries(RT_SLOTS * RT_QUERIES, &rt.q[0][0]);
        for (PerfSlot &s : perf.slots) {
            if (s.frame_q)
                gl_fn.glDeleteQueries(1, &s.frame_q);
            if (s.present_q)
                gl_fn.glDeleteQueries(1, &s.present_q);
            if (perf.stamps)
                gl_fn.glDeleteQueries(2 * PERF_PAIRS, s.stamps);
        }
    }
    const int gpu_timer_decided = rt.gpu_timer == 1 ? -1 : rt.gpu_timer;
    rt = RtFrame{};
    rt.gpu_timer = gpu_timer_decided;
    perf = Perf{};
}

// ---- present timing ------------------------------------------------------------

int gl_perf_wanted(const char *gl_perf, const char *frame_trace) {
    const bool perf_on = !(gl_perf && gl_perf[0] == '0');
    const bool perf_asked = gl_perf && gl_perf[0] && gl_perf[0] != '0';
    const bool trace_on = frame_trace && frame_trace[0] && frame_trace[0] != '0';
    return perf_on && (trace_on || perf_asked) ? 1 : 0;
}

int gl_perf_init(int on) {
    if (perf.active)
        return 1;
    perf = Perf{};
    if (!on || !queries_exist())
        return 0;
    perf.stamps = gl_fn.glQueryCounter ? 1 : 0;
    for (PerfSlot &s : perf.slots) {
        gl_fn.glGenQueries(1, &s.frame_q);
        gl_fn.glGenQueries(1, &s.present_q);
        if (perf.stamps)
            gl_fn.glGenQueries(2 * PERF_PAIRS, s.stamps);
    }
    const GlWideCounters wc = gl_wide_counters();
    perf.selects_seen = wc.selections;
    perf.allocs_seen = wc.allocations;
    perf.active = 1;
    return 1;
}

int gl_perf_active() { return perf.active; }

namespace {
// Frame generation times its frames with elapsed-time queries of its own,
// and only one such query can run: present timing stands aside meanwhile.
bool perf_yields() {
    if (!gl_frame_generation_get())
        return false;
    if (perf.frame_query_open) {
        gl_fn.glEndQuery(GL_TIME_ELAPSED);
        perf.frame_query_open = 0;
    }
    perf.begin_ns = 0;
    return true;
}
} // namespace

void gl_present_stats_begin() {
    GlRendererState &g = gl_renderer_state;
    if (!perf.active || gl_rt_gpu_timer_in_use() || perf_yields())
        return;
    PerfSlot &s = perf.slots[perf.current];
    const uint64_t now = gl_now_ns();
    s.rec = GlPerfRecord{};
    s.rec.interval_ms = perf.last_begin_ns ? double(now - perf.last_begin_ns) / 1e6 : 0.0;
    perf.last_begin_ns = now;
    perf.begin_ns = now;
    s.rec.prims = double(g.prims_total - perf.prims_seen);
    perf.prims_seen = g.prims_total;
    // The textured share of the frame's primitives ("tex_frac").
    const uint64_t textured = g.tex_prims_total - perf.tex_prims_seen;
    perf.tex_prims_seen = g.tex_prims_total;
    if (s.rec.prims > 0)
        gl_perf_prim_split_note(std::min(double(textured) / s.rec.prims, 1.0));
    s.rec.tex_flush_ms = g.textured_flush_ms - perf.flush_ms_seen;
    perf.flush_ms_seen = g.textured_flush_ms;
    s.rec.tex_flushes = double(g.textured_flushes - perf.flushes_seen);
    perf.flushes_seen = g.textured_flushes;
    const GlWideCounters wc = gl_wide_counters();
    s.rec.wide_selects = double(wc.selections - perf.selects_seen);
    s.rec.wide_allocs = double(wc.allocations - perf.allocs_seen);
    perf.selects_seen = wc.selections;
    perf.allocs_seen = wc.allocations;
    s.rec.wide_draws = s.pairs + s.untimed;
    if (perf.frame_query_open) {
        gl_fn.glEndQuery(GL_TIME_ELAPSED);
        perf.frame_query_open = 0;
    }
    gl_fn.glBeginQuery(GL_TIME_ELAPSED, s.present_q);
    s.present_q_used = 1;
}

void gl_present_stats_end(int kind) {
    if (!perf.active || gl_rt_gpu_timer_in_use() || perf.begin_ns == 0)
        return;
    PerfSlot &done = perf.slots[perf.current];
    gl_fn.glEndQuery(GL_TIME_ELAPSED);
    done.rec.present_cpu_ms = double(gl_now_ns() - perf.begin_ns) / 1e6;
    done.rec.kind = kind;
    perf.begin_ns = 0;
    perf.presents++;
    perf.current = (perf.current + 1) % PERF_SLOTS;
    PerfSlot &s = perf.slots[perf.current];
    // This slot was filled four presents ago: its queries have had three
    // frames to finish. A result not there yet reads 0.
    if (perf.presents > 3) {
        GlPerfRecord r = s.rec;
        r.frame_gpu_ms = ms_of(s.frame_q, s.frame_q_used);
        r.present_gpu_ms = ms_of(s.present_q, s.present_q_used);
        r.wide_gpu_ms = wide_ms_of(s);
        r.index = perf.total;
        r.frame = gl_perf_guest_frame ? gl_perf_guest_frame() : 0;
        gl_perf_history_append(r);
        perf.total++;
    }
    s.pairs = s.untimed = 0;
    perf.stamp_open = 0;
    gl_fn.glBeginQuery(GL_TIME_ELAPSED, s.frame_q);
    s.frame_q_used = 1;
    perf.frame_query_open = 1;
}

void gl_perf_timestamp_begin() {
    perf.stamp_open = 0;
    if (!perf.active || gl_rt_gpu_timer_in_use() || gl_frame_generation_get())
        return;
    PerfSlot &s = perf.slots[perf.current];
    if (!perf.stamps || s.pairs >= PERF_PAIRS) {
        s.untimed++;
        return;
    }
    gl_fn.glQueryCounter(s.stamps[2 * s.pairs], GL_TIMESTAMP);
    perf.stamp_open = 1;
}

void gl_perf_timestamp_end() {
    if (!perf.stamp_open)
        return;
    perf.stamp_open = 0;
    PerfSlot &s = perf.slots[perf.current];
    gl_fn.glQueryCounter(s.stamps[2 * s.pairs + 1], GL_TIMESTAMP);
    s.pairs++;
}

