// The present's finish without the present thread: the swap of the main
// context, its timing, and the present-gap histogram
// (PSX_PRESENT_TIMING starting with "1").
#include <algorithm>
#include <cstdio>

#include "base/env_switch.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "present/gl_compose.h"
#include "present/gl_present_thread.h"
#include "present/pacing.h"
#include "present/telemetry.h"

namespace {

// The present-gap histogram (PSX_PRESENT_TIMING starting with "1"): whole
// milliseconds between consecutive swaps, the last bucket 63 ms and more.
struct GapHistogram {
    int measured = -1;  // -1 not read yet
    uint64_t buckets[64] = {};
    uint64_t last = 0;
    bool have_last = false;
};
GapHistogram gaps;

bool gaps_on() {
    if (gaps.measured < 0) {
        gaps.measured = env_switch_on_now("PSX_PRESENT_TIMING", EnvSwitch::FirstIs1) ? 1 : 0;
    }
    return gaps.measured == 1;
}

void note_gap(uint64_t now) {
    if (!gaps_on()) return;
    const uint64_t f = present_clock().frequency;
    if (gaps.have_last && f && now >= gaps.last) {
        const uint64_t ms = (now - gaps.last) * 1000 / f;
        gaps.buckets[std::min<uint64_t>(ms, 63)]++;
    }
    gaps.last = now;
    gaps.have_last = true;
}

}  // namespace

void gl_present_swap() {
    const PresentClock &clk = present_clock();
    const uint64_t t0 = clk.now();
    if (gl_present_thread_active()) {
        gl_present_thread_handoff();
    } else {
        if (gl_main_context) gl_context_swap(gl_main_context);
        present_timing_mark(true);
    }
    const uint64_t t1 = clk.now();
    note_gap(t1);
    present_timing_add_swap(t1 > t0 ? t1 - t0 : 0, gl_render_thread_is_current() != 0);
}

int gl_present_gap_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    size_t n = 0;
    auto put = [&](const char *fmt, auto... args) {
        if (n >= size) return;
        int k;
        if constexpr (sizeof...(args) == 0)
            k = std::snprintf(buffer + n, size - n, "%s", fmt);
        else
            k = std::snprintf(buffer + n, size - n, fmt, args...);
        if (k > 0) n = std::min(size - 1, n + size_t(k));
    };
    put("\"measured\":%d,\"gap_ms\":[", gaps_on() ? 1 : 0);
    for (int i = 0; i < 64; i++) put("%s%llu", i ? "," : "", (unsigned long long)gaps.buckets[i]);
    put("]");
    return int(n);
}

void gl_present_gap_reset() { gaps = GapHistogram{}; }
