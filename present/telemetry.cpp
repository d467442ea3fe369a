// Present telemetry rings, counters and the frame report.
#include "present/telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "base/record.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "gl/gl_timer.h"
#include "gl/render_ring.h"
#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/fg_generate.h"
#include "present/pacing.h"
#include "base/env_switch.h"

namespace {

// Times frames and swaps into fixed rings and running totals, then turns them into statistics,
// JSON text and a printed report. A frame opens its latency record with present_latency_begin, and
// later marks stamp that newest record, so begin has to come first. Swap intervals and geometry
// are written between two increments of a sequence word, which is odd during the write; their
// readers try up to three times for an unchanged even value. All of it lives in the single
// present_telemetry object. Ring slots are running counters masked with capacity minus one, so
// each ring capacity must stay a power of two.
constexpr uint32_t kSwapCapacity = 4096;

// Baselines of the periodic report. The last_ fields hold running totals as of the previous
// report, so each printed rate is a difference between two snapshots. While `read` is false, the
// next present_frame_report call reads the switch and takes fresh baselines instead of printing.
struct FrameReport {
    bool read = false;
    int interval_ms = 0;
    uint64_t start_ms = 0, last_ms = 0;
    uint64_t last_frames = 0;
    uint64_t last_counter = 0;
    uint64_t last_wait = 0;
    // The render thread's totals at the last report: the main thread's
    // waits on it and its busy time (ns), and frame generation's generated
    // and real presents.
    uint64_t last_rt_wait_ns = 0, last_rt_busy_ns = 0;
    uint64_t last_generated = 0, last_real = 0;
};

// The render-thread and frame-generation totals the report works on.
struct ReportTotals {
    uint64_t rt_wait_ns, rt_busy_ns, generated, real;
};
// Adds the three ways the main thread can wait on the render thread (backpressure, a full ring,
// acquire) into one figure, which the report then treats as idle time.
ReportTotals report_totals() {
    RenderThreadStats st{};
    rb_thread_stats(&st);
    const FgGenStats fg = fg_gl_stats();
    return {st.backpressure_ns + st.ring_full_ns + st.acquire_ns, st.render_busy_ns, fg.generated, fg.real};
}

// Takes the totals already used for the printed line instead of reading them again, so work done
// while printing falls into the next interval and is not lost.
void report_baselines(FrameReport &r, const ReportTotals &t) {
    r.last_rt_wait_ns = t.rt_wait_ns;
    r.last_rt_busy_ns = t.rt_busy_ns;
    r.last_generated = t.generated;
    r.last_real = t.real;
}

// Everything presentation measures: the latency ring, the swap intervals
// (written by the thread that swaps, read by the stats under the sequence
// word), the timing totals, the last present geometry, the GPU timeline,
// the present counts and the frame report. present_telemetry_reset starts
// it over.
struct PresentTelemetryState {
    // ---- latency ----
    PresentLatencyRecord latency_ring[kPresentLatencyCapacity] = {};
    // Counts up without wrapping to the ring size; the slot is the low 12 bits, so sequence 5000
    // lands in slot 904. Zero means no record exists yet, which the mark functions test before
    // they subtract 1.
    uint64_t latency_next = 0;  // sequence of the next record
    // ---- swap intervals ----
    uint32_t swap_ring[kSwapCapacity] = {};
    // Even while the swap fields are at rest, odd while present_timing_mark changes them.
    std::atomic<uint32_t> swap_seq{0};
    uint64_t swap_count = 0;
    uint64_t swap_last_us = 0;
    bool swap_have_last = false;
    // Set by a reader and consumed by the next successful mark, so only the marking side ever
    // empties the ring.
    std::atomic<bool> swap_reset_request{false};
    std::atomic<uint64_t> swap_ok{0}, swap_failed{0};
    // ---- timing totals ----
    std::atomic<uint64_t> total_ticks[3] = {}, total_count[3] = {};
    std::atomic<uint64_t> rt_swap_ns{0};
    // The render thread's swaps and their smoothed time in seconds (the bits
    // of a double), which the frame generator plans with and reports.
    std::atomic<uint64_t> rt_swaps{0};
    // Kept as raw bits in an integer atomic; writer and reader convert with memcpy, which avoids
    // type punning through pointers.
    std::atomic<uint64_t> rt_swap_smoothed{0};
    // ---- geometry ----
    std::atomic<uint32_t> geometry_seq{0};
    uint32_t geometry_values[8] = {};
    // ---- timeline ----
    PresentTimelineRecord timeline[kPresentTimelineCapacity] = {};
    uint64_t timeline_count = 0;
    bool timeline_paused = false;
    uint64_t vblanks = 0;
    // ---- counters ----
    uint64_t presented = 0, skipped = 0;
    // ---- frame report ----
    FrameReport report;
};
PresentTelemetryState present_telemetry;

uint64_t ticks_now() { return present_clock().now(); }
// Works in double because ticks times a million could overflow 64 bits for large counter values.
// At 10,000,000 ticks per second, 166,667 ticks give 16,666.7 us. A zero frequency yields 0
// instead of a division by zero.
double ticks_to_us(uint64_t t) {
    uint64_t f = present_clock().frequency;
    return f ? double(t) * 1e6 / double(f) : 0.0;
}

void add_total(int which, uint64_t ticks) {
    PresentTelemetryState &tm = present_telemetry;
    tm.total_ticks[which].fetch_add(ticks, std::memory_order_relaxed);
    tm.total_count[which].fetch_add(1, std::memory_order_relaxed);
}

struct StatSummary {
    double mean, min, max, p50, p95;
    int n;
};
// Sorts the caller's vector in place, so its original order is gone afterwards. An empty list
// gives all zeros with n = 0.
StatSummary summarize(std::vector<double> &v) {
    StatSummary s{0, 0, 0, 0, 0, int(v.size())};
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double d : v) sum += d;
    s.mean = sum / double(v.size());
    s.min = v.front();
    s.max = v.back();
    size_t n = v.size();
    // The index is the truncated product: 240 samples give slot 120 for p50 and 228 for p95. With
    // two samples p50 is the larger one, as no averaging takes place.
    s.p50 = n < 2 ? v[0] : v[size_t(double(n) * 0.5)];
    s.p95 = n < 2 ? v[0] : v[std::min(n - 1, size_t(double(n) * 0.95))];
    return s;
}

}  // namespace

// Reuses the slot of the record 4096 frames back, so the three later stamps must be cleared or a
// stage this frame never reaches would show the old frame's time. The counter moves last, after
// the record is filled in.
void present_latency_begin() {
    PresentTelemetryState &tm = present_telemetry;
    PresentLatencyRecord &r = tm.latency_ring[tm.latency_next & (kPresentLatencyCapacity - 1)];
    r.sequence = tm.latency_next;
    r.stamp[0] = ticks_now();
    r.stamp[1] = r.stamp[2] = r.stamp[3] = 0;
    tm.latency_next++;
}

// Stage 0 is refused because only begin and restamp set the input stamp. Marking a stage twice
// keeps the later time.
void present_latency_mark(int stage) {
    PresentTelemetryState &tm = present_telemetry;
    if (stage < 1 || stage > 3 || tm.latency_next == 0) return;
    tm.latency_ring[(tm.latency_next - 1) & (kPresentLatencyCapacity - 1)].stamp[stage] = ticks_now();
}

// Moves the newest record's input stamp to now and leaves its other stamps alone, for input
// sampled again after the frame was opened.
void present_latency_restamp_input() {
    PresentTelemetryState &tm = present_telemetry;
    if (tm.latency_next == 0) return;
    tm.latency_ring[(tm.latency_next - 1) & (kPresentLatencyCapacity - 1)].stamp[0] = ticks_now();
}

uint64_t present_latency_count() { return present_telemetry.latency_next; }

// Succeeds only for the newest 4096 sequences: with 5000 records begun, 904 to 4999 are available.
// A null `out` turns the call into a plain availability test.
bool present_latency_get(uint64_t sequence, PresentLatencyRecord *out) {
    PresentTelemetryState &tm = present_telemetry;
    if (sequence >= tm.latency_next || tm.latency_next - sequence > kPresentLatencyCapacity) return false;
    const PresentLatencyRecord &r = tm.latency_ring[sequence & (kPresentLatencyCapacity - 1)];
    if (r.sequence != sequence) return false;
    if (out) *out = r;
    return true;
}

int present_latency_summary_json(char *buffer, size_t size, int frames) {
    PresentTelemetryState &tm = present_telemetry;
    if (!buffer || size == 0) return 0;
    if (frames <= 0) frames = 240;
    uint64_t first = tm.latency_next > uint64_t(frames) ? tm.latency_next - uint64_t(frames) : 0;
    std::vector<double> period, to_swap, block, to_paced;
    PresentLatencyRecord prev{};
    bool have_prev = false;
    for (uint64_t s = first; s < tm.latency_next; s++) {
        PresentLatencyRecord r;
        if (!present_latency_get(s, &r)) {
            // Breaks the chain, so no frame period is measured across a gap in the records.
            have_prev = false;
            continue;
        }
        auto add = [](std::vector<double> &v, uint64_t a, uint64_t b) {
            // A zero stamp means the stage was not reached, and a reversed pair would wrap around
            // in the unsigned subtraction; both are left out instead of distorting the figures.
            if (a && b && b >= a && v.size() < kPresentLatencyCapacity) v.push_back(ticks_to_us(b - a));
        };
        if (have_prev && prev.sequence + 1 == r.sequence) add(period, prev.stamp[0], r.stamp[0]);
        add(to_swap, r.stamp[0], r.stamp[2]);
        add(block, r.stamp[2], r.stamp[3]);
        add(to_paced, r.stamp[0], r.stamp[1]);
        prev = r;
        have_prev = true;
    }
    // The "frames" value is the count of all records begun, not the number of frames summarized
    // below.
    int len = std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", present_backend(),
                            present_mode(), (unsigned long long)tm.latency_next);
    const char *names[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    std::vector<double> *lists[4] = {&period, &to_swap, &block, &to_paced};
    // snprintf returns the length the text would have needed, so len can pass size after a
    // truncated write. The size test must come before the next append, otherwise size - len would
    // wrap to a huge value.
    for (int i = 0; i < 4 && len >= 0 && size_t(len) < size; i++) {
        StatSummary s = summarize(*lists[i]);
        len += std::snprintf(buffer + len, size - size_t(len),
                             "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                             "\"n\":%d}",
                             i ? "," : "", names[i], s.mean, s.min, s.max, s.p50, s.p95, s.n);
    }
    if (len >= 0 && size_t(len) < size) len += std::snprintf(buffer + len, size - size_t(len), "}");
    // Reports the characters actually stored: after truncation that is size - 1, the last byte
    // being the terminator.
    return len < 0 ? 0 : int(std::min(size_t(len), size - 1));
}

int present_latency_frames_json(char *buffer, size_t size, int frames) {
    PresentTelemetryState &tm = present_telemetry;
    if (!buffer || size == 0) return 0;
    if (frames <= 0) frames = 120;
    const uint64_t first = tm.latency_next > uint64_t(frames) ? tm.latency_next - uint64_t(frames) : 0;
    size_t len = 0;
    // Clamps len to size - 1 after each append, so size - len stays at least 1 and the next
    // snprintf always has room for its terminator.
    auto put = [&](const char *text) {
        const int n = std::snprintf(buffer + len, size - len, "%s", text);
        if (n > 0) len = std::min(size - 1, len + size_t(n));
    };
    put("[");
    bool have_base = false, any = false;
    uint64_t base = 0;
    for (uint64_t s = first; s < tm.latency_next; s++) {
        PresentLatencyRecord r;
        if (!present_latency_get(s, &r)) continue;
        // Stops while there is still room for a whole record and the closing bracket. A 100-byte
        // buffer therefore gives just "[]".
        if (size - len < 128) break;
        if (!have_base) {
            base = r.stamp[0];
            have_base = true;
        }
        // Subtracts in whichever direction is non-negative, since the stamps are unsigned. A stamp
        // earlier than the base comes out as a negative time.
        auto rel = [&](uint64_t stamp) {
            if (!stamp) return -1.0;
            return stamp >= base ? ticks_to_us(stamp - base) : -ticks_to_us(base - stamp);
        };
        const int n = std::snprintf(buffer + len, size - len,
                                    "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                    any ? "," : "", (unsigned long long)r.sequence, rel(r.stamp[0]), rel(r.stamp[1]),
                                    rel(r.stamp[2]), rel(r.stamp[3]));
        if (n > 0) len = std::min(size - 1, len + size_t(n));
        any = true;
    }
    put("]");
    return int(len);
}

void present_timing_mark(bool ok) {
    PresentTelemetryState &tm = present_telemetry;
    // A failed swap leaves the last swap time untouched, so the next good interval spans the
    // failure: good swaps at 0 and 33 ms with a failed one between them record a single 33 ms
    // interval.
    if (!ok) {
        tm.swap_failed++;
        return;
    }
    tm.swap_ok++;
    uint64_t now_us = uint64_t(ticks_to_us(ticks_now()));
    // Makes the sequence odd before any swap field changes; the matching increment at the end
    // makes it even again. An early return between the two would leave readers rejecting every
    // attempt.
    tm.swap_seq.fetch_add(1, std::memory_order_acq_rel);
    // The interval ending at this mark is dropped along with the old ones, but the time is still
    // kept below, so the next mark yields the first interval after the reset.
    if (tm.swap_reset_request.exchange(false)) {
        tm.swap_count = 0;
    } else if (tm.swap_have_last && now_us > tm.swap_last_us) {
        uint64_t d = now_us - tm.swap_last_us;
        // Intervals are kept in 32 bits, so one longer than about 71 minutes is clamped to the
        // maximum instead of wrapping to a small value.
        tm.swap_ring[tm.swap_count & (kSwapCapacity - 1)] = uint32_t(std::min<uint64_t>(d, 4294967295ull));
        tm.swap_count++;
    }
    tm.swap_last_us = now_us;
    tm.swap_have_last = true;
    tm.swap_seq.fetch_add(1, std::memory_order_acq_rel);
}

// Copies the intervals under the sequence check and does the sorting and arithmetic on the copy,
// so the swapping thread is never held up. If all three attempts meet a write, the result has
// valid = false and zeros.
PresentTimingStats present_timing_stats(int window_ms, bool reset) {
    PresentTelemetryState &tm = present_telemetry;
    PresentTimingStats st{};
    std::vector<uint32_t> copy;
    for (int attempt = 0; attempt < 3; attempt++) {
        uint32_t s0 = tm.swap_seq.load(std::memory_order_acquire);
        if (s0 & 1) continue;
        copy.clear();
        // With a reset pending the old intervals already count as gone: the copy stays empty and
        // the result is valid with zero swaps.
        if (!tm.swap_reset_request.load()) {
            uint64_t n = std::min<uint64_t>(tm.swap_count, kSwapCapacity);
            uint64_t sum = 0;
            for (uint64_t i = 0; i < n; i++) {
                // Walks from the newest interval backwards. With a 100 ms window and steady
                // intervals of 16,667 us, five fit (83,335 us) and the sixth would reach 100,002
                // us, which ends the walk.
                uint32_t v = tm.swap_ring[(tm.swap_count - 1 - i) & (kSwapCapacity - 1)];
                if (window_ms > 0 && sum + v > uint64_t(window_ms) * 1000) break;
                sum += v;
                copy.push_back(v);
            }
        }
        // An unchanged sequence proves that no mark began during the copy; otherwise the copy is
        // thrown away and taken again.
        if (tm.swap_seq.load(std::memory_order_acquire) == s0) {
            st.valid = true;
            break;
        }
    }
    // Only leaves a request, after the copy was made, so the call that asks for the reset still
    // returns the statistics gathered before it.
    if (reset) tm.swap_reset_request = true;
    if (!st.valid || copy.empty()) return st;
    std::sort(copy.begin(), copy.end());
    uint64_t sum = 0;
    for (uint32_t v : copy) sum += v;
    size_t n = copy.size();
    st.swaps = uint32_t(n);
    st.mean_us = uint32_t(sum / n);
    st.p50_us = copy[n / 2];
    // Integer form of 95% of n - 1, rounded down, which cannot pass the last element: 100 swaps
    // use index 94 here and 98 for p99, and a single swap uses index 0 for both.
    st.p95_us = copy[(95 * n - 95) / 100];
    st.p99_us = copy[(99 * n - 99) / 100];
    st.max_us = copy.back();
    for (uint32_t v : copy)
        if (double(v) > 1.5 * double(st.p50_us)) st.hitches++;
    st.span_ms = double(sum) / 1000.0;
    st.fps = sum ? double(n) * 1e6 / double(sum) : 0.0;
    return st;
}

// Writes only the members, without enclosing braces, so the caller can place them inside an object
// of its own.
int present_timing_json(int window_ms, bool reset, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    PresentTimingStats s = present_timing_stats(window_ms, reset);
    int len = std::snprintf(buffer, size,
                            "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                            "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                            "\"hitches\":%u",
                            s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us,
                            s.p99_us, s.max_us, s.hitches);
    return len < 0 ? 0 : int(std::min(size_t(len), size - 1));
}

uint64_t present_timing_failures() { return present_telemetry.swap_failed; }

void gl_present_timing_snapshot(PresentTimingSnapshot *out) {
    PresentTelemetryState &tm = present_telemetry;
    if (!out) return;
    // Listed in the index order add_total is called with: 0, 1, 2.
    PresentTimingTotal *parts[3] = {&out->cadence_wait, &out->swap, &out->blend_present};
    for (int i = 0; i < 3; i++) {
        parts[i]->ticks = tm.total_ticks[i].load(std::memory_order_relaxed);
        parts[i]->count = tm.total_count[i].load(std::memory_order_relaxed);
    }
}

void present_timing_add_cadence_wait(uint64_t ticks) { add_total(0, ticks); }
void present_timing_add_blend_present(uint64_t ticks) { add_total(2, ticks); }

// Adds to the general swap total for every thread. The render thread's extra figures need the
// clock frequency and are skipped when that is zero.
void present_timing_add_swap(uint64_t ticks, bool render_thread) {
    PresentTelemetryState &tm = present_telemetry;
    add_total(1, ticks);
    if (render_thread) {
        const uint64_t f = present_clock().frequency;
        if (!f) return;
        const uint64_t ns = uint64_t(double(ticks) * 1e9 / double(f));
        tm.rt_swap_ns.fetch_add(ns, std::memory_order_relaxed);
        // The render thread's frame timing leaves its swaps out.
        gl_rt_note_swap_ns(ns);
        // Only the render thread swaps here, so the read and the store
        // below do not race; the store is atomic for the readers.
        const double took = double(ticks) / double(f);
        double smoothed = took;
        if (tm.rt_swaps.load(std::memory_order_relaxed) > 0) {
            const uint64_t bits = tm.rt_swap_smoothed.load(std::memory_order_relaxed);
            double old;
            std::memcpy(&old, &bits, sizeof old);
            // Example: a smoothed 10 ms followed by a 20 ms swap becomes 9 + 2 = 11 ms, so one
            // slow swap shifts the value by a tenth of the difference.
            smoothed = old * 0.9 + took * 0.1;
        }
        uint64_t bits;
        std::memcpy(&bits, &smoothed, sizeof bits);
        tm.rt_swap_smoothed.exchange(bits, std::memory_order_relaxed);
        // Raised last and with release order, so a reader that sees the new count through the
        // acquire load in present_render_thread_swaps also sees a smoothed time at least that
        // recent.
        tm.rt_swaps.fetch_add(1, std::memory_order_release);
    }
}

uint64_t present_render_thread_swaps() { return present_telemetry.rt_swaps.load(std::memory_order_acquire); }

double present_render_thread_swap_smoothed_s() {
    const uint64_t bits = present_telemetry.rt_swap_smoothed.load(std::memory_order_relaxed);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint64_t present_render_thread_swap_ns() { return present_telemetry.rt_swap_ns.load(std::memory_order_relaxed); }

// The eight values form one set, so they are stored between two sequence increments. Their order
// must match the members of PresentGeometry, which the reader fills by position.
void present_geometry_record(uint32_t kind, uint32_t scale, uint32_t w, uint32_t h, uint32_t window_w,
                             uint32_t window_h, uint32_t view_w, uint32_t view_h) {
    present_telemetry.geometry_seq.fetch_add(1, std::memory_order_acq_rel);
    uint32_t v[8] = {kind, scale, w, h, window_w, window_h, view_w, view_h};
    for (int i = 0; i < 8; i++) present_telemetry.geometry_values[i] = v[i];
    present_telemetry.geometry_seq.fetch_add(1, std::memory_order_acq_rel);
}

// Before anything is recorded this returns all zeros.
PresentGeometry present_geometry_get() {
    PresentTelemetryState &tm = present_telemetry;
    PresentGeometry g{};
    for (int attempt = 0; attempt < 3; attempt++) {
        uint32_t s0 = tm.geometry_seq.load(std::memory_order_acquire);
        if (s0 & 1) continue;
        g = PresentGeometry{tm.geometry_values[0], tm.geometry_values[1], tm.geometry_values[2], tm.geometry_values[3],
                            tm.geometry_values[4], tm.geometry_values[5], tm.geometry_values[6], tm.geometry_values[7]};
        if (tm.geometry_seq.load(std::memory_order_acquire) == s0) break;
    }
    return g;
}

void present_gpu_timeline_push(uint32_t phase, uint32_t a, uint64_t value) {
    PresentTelemetryState &tm = present_telemetry;
    // Counted ahead of the pause test, so pausing the timeline freezes its records but not the
    // VBlank count.
    if (phase == kTimelineVblank) tm.vblanks++;
    if (tm.timeline_paused) return;
    PresentTimelineRecord &r = tm.timeline[tm.timeline_count & (kPresentTimelineCapacity - 1)];
    r.guest_cycles = cpu_cycle_counter;
    // The frame number and the value keep only their low 32 bits in the record.
    r.frame = uint32_t(host_frame_counter);
    r.a = a;
    r.value = uint32_t(value);
    r.phase = uint8_t(phase);
    tm.timeline_count++;
}

// Records carry no sequence of their own, so the range test alone decides: a sequence is available
// while it is among the newest 32768 pushed.
bool present_gpu_timeline_get(uint64_t sequence, PresentTimelineRecord *out) {
    PresentTelemetryState &tm = present_telemetry;
    if (sequence >= tm.timeline_count || tm.timeline_count - sequence > kPresentTimelineCapacity) return false;
    if (out) *out = tm.timeline[sequence & (kPresentTimelineCapacity - 1)];
    return true;
}

uint64_t present_gpu_timeline_count() { return present_telemetry.timeline_count; }
void present_gpu_timeline_pause(bool on) { present_telemetry.timeline_paused = on; }
// Also lifts a pause, so recording resumes at once. Old records stay in memory but cannot be
// reached, because the count restarts at zero.
void present_gpu_timeline_reset() {
    PresentTelemetryState &tm = present_telemetry;
    tm.timeline_count = 0;
    tm.timeline_paused = false;
    tm.vblanks = 0;
}
uint64_t present_vblank_count() { return present_telemetry.vblanks; }

// The position in the table is the PresentTimelinePhase value, so a new phase needs its name at
// the matching index and a higher bound in the test. Zero and unknown phases give "?".
const char *present_timeline_phase_name(uint32_t phase) {
    static const char *names[] = {"?",        "vblank",       "disp_start",   "draw_area", "ll_start",
                                  "ll_end",   "present",      "present_skip", "disp_capture", "fill"};
    return phase < 10 ? names[phase] : "?";
}

void present_count_presented() { present_telemetry.presented++; }
void present_count_skipped() { present_telemetry.skipped++; }
uint64_t present_presented_total() { return present_telemetry.presented; }
uint64_t present_skipped_total() { return present_telemetry.skipped; }

// `frames` is a running total, not a per-call count. The first call only takes baselines and, when
// reports are on, announces the interval; later calls return early until the interval has passed.
void present_frame_report(uint64_t frames) {
    PresentTelemetryState &tm = present_telemetry;
    uint64_t now_ms = host_clock_ms();
    const PresentClock &c = present_clock();
    if (!tm.report.read) {
        tm.report.read = true;
        const int64_t n = env_number("PSX_FRAME_REPORT_MS", 0);
        // Zero, negative or larger than int can hold all turn the report off. The setting is not
        // read again until the report state is reset.
        tm.report.interval_ms = n > 0 && n <= INT32_MAX ? int(n) : 0;
        tm.report.start_ms = tm.report.last_ms = now_ms;
        tm.report.last_frames = frames;
        tm.report.last_counter = c.now();
        tm.report.last_wait = present_pace_wait_total();
        report_baselines(tm.report, report_totals());
        if (tm.report.interval_ms > 0) {
            std::printf("quorvanix: frame report every %d ms\n", tm.report.interval_ms);
            std::fflush(stdout);
        }
    }
    if (tm.report.interval_ms <= 0 || now_ms - tm.report.last_ms < uint64_t(tm.report.interval_ms)) return;
    uint64_t counter = c.now();
    double t = c.frequency ? double(counter - tm.report.last_counter) / double(c.frequency) : 0.0;
    uint64_t wait = present_pace_wait_total() - tm.report.last_wait;
    double wait_s = c.frequency ? double(wait) / double(c.frequency) : 0.0;
    const ReportTotals totals = report_totals();
    // The main thread's waits for the render thread count as idle, as the
    // pacer's do.
    const double rt_wait_s = double(totals.rt_wait_ns - tm.report.last_rt_wait_ns) / 1e9;
    // Whatever part of the interval was not spent waiting counts as busy: over 1.0 s with 0.25 s
    // waiting on the render thread and 0.15 s in the pacer, this gives 60%.
    double emu_busy = t > 0.0 ? (1.0 - (rt_wait_s + wait_s) / t) * 100.0 : 0.0;
    double render_busy = t > 0.0 && rb_thread_active()
                             ? double(totals.rt_busy_ns - tm.report.last_rt_busy_ns) / 1e9 / t * 100.0
                             : 0.0;
    double gen_fps = t > 0.0 ? double(totals.generated - tm.report.last_generated) / t : 0.0;
    double real_fps = t > 0.0 ? double(totals.real - tm.report.last_real) / t : 0.0;
    const DynresStatus dyn = dynres_status();
    // `rt` may be null, in which case the load prints as 0.
    const double load = dyn.rt ? dyn.rt->load : 0.0;
    double since_start = double(now_ms - tm.report.start_ms) / 1000.0;
    double avg_fps = since_start > 0.0 ? double(frames) / since_start : 0.0;
    double since_last = double(now_ms - tm.report.last_ms) / 1000.0;
    // Example: 60 more frames since a report 1000 ms ago give 60.0 fps. This uses the millisecond
    // clock, while the busy figures use the present clock.
    double fps = since_last > 0.0 ? double(frames - tm.report.last_frames) / since_last : 0.0;
    std::printf("quorvanix: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)frames, (unsigned long long)(now_ms - tm.report.start_ms), fps, avg_fps, emu_busy,
                render_busy, dynres_current_level(), load, gen_fps, real_fps);
    std::fflush(stdout);
    tm.report.last_ms = now_ms;
    tm.report.last_frames = frames;
    tm.report.last_counter = counter;
    tm.report.last_wait = present_pace_wait_total();
    report_baselines(tm.report, totals);
}

// Assigning a fresh value also clears `read`, so the next report call reads the environment again
// and starts from new baselines.
void present_frame_report_reset() { present_telemetry.report = FrameReport{}; }

// The state holds atomics, which cannot be copied, so it cannot be reset by plain assignment as
// the frame report is.
void present_telemetry_reset() { record_reset(present_telemetry); }

// Code that calls through core_services reaches the timeline by this pointer, so the signature
// must match the table's entry.
void present_install_services() { core_services.present_gpu_timeline_push = present_gpu_timeline_push; }
