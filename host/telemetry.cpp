// Section timing, the cadence line, the bench window, stack samples and the
// present-geometry ring of the frame end.
#include "host/telemetry.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/globals.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_state.h"
#include "media/audio/audio_out.h"
#include "media/spu/audio_taps.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_exec.h"
#include "base/env_switch.h"
#include "gte/widescreen/ws.h"

namespace {

uint64_t sdl_now() { return SDL_GetPerformanceCounter(); }
// Section times and the cadence clock read through this pointer, so host_telemetry_reset can
// replace the clock.
uint64_t (*perf_now)() = sdl_now;
// Zero means SDL's own frequency is used. It must match the unit of perf_now, since ticks are
// divided by it.
uint64_t perf_freq_override = 0;

// Settings read by host_perf_diag_init, plus the running section totals. A freq of 1 keeps ms_of
// from dividing by zero before that, and a bench_end of 0 means no bench window is set.
struct Diag {
    bool read = false;
    bool on = false;
    uint64_t freq = 1;
    uint32_t interval_ms = 5000;
    uint64_t bench_start = 0, bench_end = 0;
    // In clock ticks, and only ever added to. Reports subtract two snapshots rather than clearing
    // these, so the cadence line and the bench window don't disturb each other.
    uint64_t totals[kSectionCount] = {};
    uint64_t section_start = 0;
} diag;

// The counters as they stood at the last cadence line, from which the next line takes its
// differences.
struct Cadence {
    bool have = false;
    HostPerfSnapshot last{};
    uint64_t underruns = 0, overflows = 0;
    uint64_t spu_frames = 0;  // SPU output frames at the last snapshot
    uint64_t gl_upload[6] = {};  // the renderer's upload totals (gl_upload_perf_read)
} cadence;

struct Bench {
    bool started = false, done = false;
    HostPerfSnapshot start{};
} bench;

// count runs on past the ring's size; its low nine bits pick the slot.
struct Stack {
    uint32_t kib = 0, frame = 0, max_kib = 0, count = 0;
    HostStackSample ring[512] = {};
    uintptr_t base = 0;
} stack;

// The size is a power of two, so masking the running display_count with 4095 gives the slot.
HostDisplaySnapshot display_ring[4096];
uint64_t display_count = 0;

// A whole decimal number (no sign, no trailing text); false otherwise.
bool parse_u64(const char *s, uint64_t *out) {
    if (!s || !*s) return false;
    uint64_t v = 0;
    for (const char *p = s; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        // Checked before the multiplication so that v * 10 + 9 still fits in 64 bits. On any
        // failure *out is left untouched.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    *out = v;
    return true;
}

// Ticks to milliseconds: at 1000000000 ticks a second, 2500000 ticks give 2.5.
double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(diag.freq); }

// pthread_attr_getstack gives the lowest address, so adding the size gives the high end, where a
// downward-growing stack begins. Returns 0 on failure, and the next sample then tries again.
uintptr_t stack_base() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *addr = nullptr;
    size_t size = 0;
    uintptr_t base = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) base = reinterpret_cast<uintptr_t>(addr) + size;
    pthread_attr_destroy(&attr);
    return base;
}

}  // namespace

uint64_t host_perf_now() { return perf_now(); }
namespace {
// Never returns 0, because the result is used as a divisor.
uint64_t telemetry_frequency() {
    if (perf_freq_override) return perf_freq_override;
    uint64_t f = SDL_GetPerformanceFrequency();
    return f ? f : 1;
}
}  // namespace

void host_perf_diag_init() {
    if (diag.read) return;
    // Set before the switch is tested, so the environment is looked at once even when diagnostics
    // stay off.
    diag.read = true;
    if (!env_switch_on_now("PSX_RUNTIME_PERF_DIAG", EnvSwitch::OptIn)) return;
    diag.on = true;
    diag.freq = telemetry_frequency();
    if (const char *ms = env_raw("PSX_RUNTIME_PERF_DIAG_MS")) {
        uint64_t v = 0;
        if (parse_u64(ms, &v)) {
            // Clamped rather than refused: 100 becomes 250 and 700000 becomes 600000. Text that
            // isn't a plain number keeps the default of 5000.
            diag.interval_ms = uint32_t(v < 250 ? 250 : (v > 600000 ? 600000 : v));
        } else {
            std::fprintf(stderr, "quorvanix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
        }
    }
    if (const char *w = env_raw("PSX_BENCH_WINDOW")) {
        const char *colon = std::strchr(w, ':');
        uint64_t a = 0, b = 0;
        bool ok = false;
        if (colon) {
            // The part before the colon is copied out because parse_u64 refuses trailing text:
            // "600:1200" has to be parsed as "600" and "1200".
            std::string first(w, size_t(colon - w));
            // Since b is greater than a and a is at least 1, a valid window always has a nonzero
            // end, which is what marks it as set.
            ok = parse_u64(first.c_str(), &a) && parse_u64(colon + 1, &b) && a >= 1 && b > a;
        }
        if (ok) {
            diag.bench_start = a;
            diag.bench_end = b;
        } else {
            std::fprintf(stderr,
                         "quorvanix: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         w);
        }
    }
    std::printf("quorvanix: runtime perf diagnostics enabled: interval=%u ms", diag.interval_ms);
    if (diag.bench_end) std::printf(", bench=%llu:%llu", (unsigned long long)diag.bench_start,
                                    (unsigned long long)diag.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

bool host_section_timing() { return diag.on; }
uint32_t host_perf_interval_ms() { return diag.interval_ms; }
// Either pointer may be null. Both values are 0 when no valid window was given.
void host_perf_bench_window(uint64_t *start, uint64_t *end) {
    if (start) *start = diag.bench_start;
    if (end) *end = diag.bench_end;
}

void host_perf_add(int section, uint64_t since) {
    // A since of 0 means that no start was taken, so nothing is added.
    if (!diag.on || section < 0 || section >= kSectionCount || since == 0) return;
    uint64_t now = perf_now();
    // The times are unsigned, so a clock reading earlier than since would otherwise add a huge
    // value.
    if (now >= since) diag.totals[section] += now - since;
}

void host_perf_section_start() {
    if (diag.on) diag.section_start = perf_now();
}

// Adds the time since host_perf_section_start to the guest section. The start mark isn't cleared,
// so call this once for each start; a second call would count the same span again.
void host_perf_guest_done() {
    if (diag.on && diag.section_start) host_perf_add(kSectionGuest, diag.section_start);
}

// Gives raw ticks, not milliseconds, and 0 for a section out of range.
uint64_t host_perf_total(int section) {
    return (section >= 0 && section < kSectionCount) ? diag.totals[section] : 0;
}

// Copies the running counters as they stand, without resetting any. One snapshot says little
// alone; its users subtract an earlier one. The caller passes the time so that the snapshot
// carries the same reading its own checks used.
void host_perf_snapshot(uint64_t now, HostPerfSnapshot *out) {
    HostPerfSnapshot s{};
    s.time = now;
    s.frames = host_frame_counter;
    for (int i = 0; i < kSectionCount; i++) s.section[i] = diag.totals[i];
    // Code outside the translated images (dirty or never translated) runs
    // in the interpreter: its instructions and its dispatches into such code.
    s.dirty_insns = interp_insn_count;
    s.dirty_dispatches = interp_runner_stats.outside_text_runs;
    OvlLoaderStats ld = ovl_loader_stats();
    OvlExecStats ex = ovl_exec_stats();
    OvlCaptureStats cap = ovl_capture_stats();
    s.ovl_loads = uint32_t(ld.loaded_libraries);
    s.ovl_invalidations = uint32_t(ld.invalidations);
    s.ovl_unregistered = uint32_t(ld.unregistered_exports);
    s.ovl_native = ex.completed;
    s.ovl_interp = ex.fallbacks;
    s.ovl_stale = ex.stale_skips;
    s.ovl_revalidations = uint32_t(ld.revalidations);
    s.shadow_execs = ex.shadow_calls;
    s.divergences = ex.divergences;
    // Index 0 is read only when at least one divergence is recorded.
    if (ovl_divergence_count() > 0) {
        if (const OvlDivergence *d = ovl_divergence(0)) s.first_divergence = d->entry;
    }
    s.capture_triggers = uint32_t(cap.triggers);
    *out = s;
}

// Prints one line of rates once the interval has passed since the last one. It does its own
// timing, so it can be called every frame.
void host_runtime_cadence() {
    if (!diag.on) return;
    uint64_t now = perf_now();
    // The interval is turned into ticks: 5000 ms at 1000000000 ticks a second is 5000000000 ticks.
    // The first call skips this test.
    if (cadence.have && now - cadence.last.time < uint64_t(diag.interval_ms) * diag.freq / 1000) return;
    HostPerfSnapshot s;
    host_perf_snapshot(now, &s);
    double fill_ms = 0, target_ms = 0, corr = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, rate = 0;
    audio_get_stats(&fill_ms, &target_ms, &underruns, &overflows, &corr, &legacy, &rate);
    // In legacy mode both are reported as zero.
    if (legacy) overflows = 0, corr = 0;
    OvlLoaderStats ld = ovl_loader_stats();
    const uint64_t spu_frames = audio_tap_frames(0);
    // The OpenGL renderer's uploads of CPU-written VRAM (zero on the
    // software renderer): flushes, rectangles, pixels and nanoseconds.
    uint64_t gl_upload[6];
    gl_upload_perf_read(gl_upload);
    // The first call has nothing to subtract from, so it prints nothing and only stores the
    // baseline below.
    if (cadence.have) {
        const HostPerfSnapshot &p = cadence.last;
        double a = double(now - p.time) / double(diag.freq);
        // With a very coarse clock the interval can round down to 0 ticks (250 ms at 1 tick a
        // second), so two calls may share a time. The floor avoids dividing by zero.
        if (a <= 0) a = 1e-9;
        // Milliseconds of work per second of wall time: 500 ms spent over a 5 second interval
        // prints as 100.
        auto per_s = [&](int i) { return ms_of(s.section[i] - p.section[i]) / a; };
        // A unit of 1e6 turns pixels into megapixels and nanoseconds into milliseconds.
        auto gl_rate = [&](int i, double unit) { return double(gl_upload[i] - cadence.gl_upload[i]) / unit / a; };
        // The arguments must keep the order of the format string. The guest and sim columns both
        // print kSectionGuest, and canonical prints kSectionPresent. Values marked with a plus are
        // mostly differences since the last line, while the three load times are the loader's own
        // figures, not differences.
        std::printf(
            "quorvanix: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f "
            "provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
            "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
            "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
            "last_dispatch_delta=%llu\n",
            double(s.frames - p.frames) / a, double(spu_frames - cadence.spu_frames) / a, fill_ms, (unsigned long long)(underruns - cadence.underruns),
            (unsigned long long)(overflows - cadence.overflows), corr, gl_rate(0, 1.0), gl_rate(1, 1.0), gl_rate(2, 1e6),
            gl_rate(3, 1e6), gl_rate(4, 1e6), gl_rate(5, 1e6),
            per_s(kSectionGuest), per_s(kSectionPacing), per_s(kSectionPresent), per_s(kSectionGuest),
            per_s(kSectionCapture), per_s(kSectionProvider), double(s.dirty_insns - p.dirty_insns) / a,
            double(s.dirty_dispatches - p.dirty_dispatches) / a, (unsigned long long)(s.ovl_native - p.ovl_native),
            (unsigned long long)(s.ovl_interp - p.ovl_interp), s.hot_owner, (unsigned long long)s.hot_activations,
            (unsigned long long)(s.shadow_execs - p.shadow_execs), (unsigned long long)(s.divergences - p.divergences),
            s.first_divergence, s.ovl_loads - p.ovl_loads, s.ovl_revalidations - p.ovl_revalidations,
            double(ld.load_us_total) / 1000.0, double(ld.load_us_max) / 1000.0, double(ld.load_us_last) / 1000.0,
            s.capture_triggers - p.capture_triggers, s.capture_overlays - p.capture_overlays,
            (unsigned long long)s.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    // The next interval counts from this call, not from a fixed schedule, so a late line pushes
    // back those after it.
    cadence.have = true;
    cadence.last = s;
    cadence.underruns = underruns;
    cadence.overflows = overflows;
    cadence.spu_frames = spu_frames;
    std::memcpy(cadence.gl_upload, gl_upload, sizeof gl_upload);
}

// Takes a snapshot at the start frame and prints the differences at the end frame, once per run.
// Both frames are matched by equality, so it must be called on every frame: if the start frame is
// missed, the window never opens.
void host_bench_window(uint64_t now) {
    if (!diag.on || !diag.bench_end || bench.done) return;
    if (!bench.started) {
        if (host_frame_counter == diag.bench_start) {
            host_perf_snapshot(now, &bench.start);
            bench.started = true;
        }
        return;
    }
    if (host_frame_counter != diag.bench_end) return;
    HostPerfSnapshot s;
    host_perf_snapshot(now, &s);
    const HostPerfSnapshot &p = bench.start;
    // Total milliseconds over the whole window, unlike the per-second rates of the cadence line.
    auto d = [&](int i) { return ms_of(s.section[i] - p.section[i]); };
    std::printf(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
        "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        (unsigned long long)diag.bench_start, (unsigned long long)diag.bench_end,
        (unsigned long long)(s.frames - p.frames), ms_of(s.time - p.time), d(kSectionGuest), d(kSectionPacing),
        d(kSectionPresent), d(kSectionGuest), d(kSectionCapture), d(kSectionProvider),
        (unsigned long long)(s.dirty_insns - p.dirty_insns), (unsigned long long)(s.dirty_dispatches - p.dirty_dispatches),
        (unsigned long long)(s.ovl_native - p.ovl_native), (unsigned long long)(s.ovl_interp - p.ovl_interp),
        s.ovl_loads - p.ovl_loads, s.ovl_invalidations - p.ovl_invalidations, s.ovl_unregistered - p.ovl_unregistered,
        (unsigned long long)(s.ovl_stale - p.ovl_stale), s.ovl_revalidations - p.ovl_revalidations,
        s.capture_triggers - p.capture_triggers, s.capture_overlays - p.capture_overlays,
        (unsigned long long)s.capture_last_dispatch_delta);
    std::fflush(stdout);
    bench.done = true;
}

// Measures depth as the distance from the stack's high end to a local variable of this call. The
// base is kept from the first successful lookup, so all samples must come from the same thread.
void host_stack_depth_sample(uint64_t frame) {
    if (!stack.base) stack.base = stack_base();
    volatile char here = 0;
    uintptr_t pos = reinterpret_cast<uintptr_t>(&here);
    // Whole KiB, rounded down: 200000 bytes give 195. An unknown base, or a position not below it,
    // gives 0.
    uint32_t kib = (stack.base && pos < stack.base) ? uint32_t((stack.base - pos) / 1024) : 0;
    stack.kib = kib;
    stack.frame = uint32_t(frame);
    if (kib > stack.max_kib) stack.max_kib = kib;
    // Every 128th frame goes into the ring, so its 512 entries reach back over about 65536 frames
    // when each frame is sampled.
    if (frame % 128 == 0) stack.ring[stack.count++ & 511] = HostStackSample{uint32_t(frame), kib};
}
uint32_t host_stack_depth_kib() { return stack.kib; }
uint32_t host_stack_depth_max_kib() { return stack.max_kib; }
// The number ever stored, which may exceed 512. The newest entry is at count - 1, and only the
// last 512 still exist.
uint32_t host_stack_ring_count() { return stack.count; }
HostStackSample host_stack_ring_at(uint32_t i) { return stack.ring[i & 511]; }

// Records one present and returns its slot in the ring. The pointer refers to this record only
// until the 4096th later push reuses the slot.
HostDisplaySnapshot *host_display_snapshot_push(int kind, int width, int height, int present_width) {
    HostDisplaySnapshot &r = display_ring[display_count & 4095];
    // Clears what an older record left in the reused slot.
    r = HostDisplaySnapshot{};
    r.frame = uint32_t(host_frame_counter);
    r.width = uint16_t(width);
    r.height = uint16_t(height);
    r.present_width = uint16_t(present_width);
    r.kind = uint8_t(kind);
    // What the widescreen state says of this frame: whether the game is in
    // its gameplay (the game mode), whether the widescreen picture is
    // bypassed, and for a wide present twice its native-wide side margin.
    // The record's stamp, counters and flag have no counterpart in this
    // system's widescreen state and stay 0.
    const int bypassed = ws_bypassed();
    r.ws_game_mode = uint8_t(ws_in_gameplay() ? 1 : 0);
    r.ws_bypassed = uint8_t(bypassed ? 1 : 0);
    if (kind == 2 && !bypassed) {
        const int margin = ws_margin_px2();
        // Fits the margin into 16 bits: a negative one becomes 0 and 70000 becomes 65535.
        r.wide_margin = uint16_t(margin > 0 ? std::min(margin, 0xFFFF) : 0);
    }
    display_count++;
    return &r;
}
uint64_t host_display_snapshot_count() { return display_count; }
bool host_display_snapshot_get(uint64_t sequence, HostDisplaySnapshot *out) {
    // Sequence numbers count from 0. After 5000 pushes, 904 to 4999 can be read. The first test
    // also keeps the subtraction from wrapping.
    if (sequence >= display_count || display_count - sequence > 4096) return false;
    if (out) *out = display_ring[sequence & 4095];
    return true;
}

// Returns everything to its initial state, so host_perf_diag_init reads the environment again. A
// null clock or a zero frequency selects SDL's.
void host_telemetry_reset(uint64_t (*now)(), uint64_t frequency) {
    diag = Diag{};
    cadence = Cadence{};
    bench = Bench{};
    stack = Stack{};
    // The old records stay in the ring, but with a count of 0 host_display_snapshot_get refuses
    // them.
    display_count = 0;
    perf_now = now ? now : sdl_now;
    perf_freq_override = frequency;
}
