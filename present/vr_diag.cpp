/*
 * Reads the frame-trace and stereo-shedding settings from the environment into two file-level
 * structs and answers queries about them. The first trace or shedding query triggers the read, and
 * later queries reuse the stored values until present_stereo_reset runs again. The image queries
 * need no set-up and report that nothing is stored.
 */
#include "present/vr_diag.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct TraceState {
    bool set_up = false;
    int enabled = 0;
    uint32_t capacity = 2048;
    uint64_t count = 0, dropped = 0, missing = 0;
};
TraceState trace;

StereoShedSettings shed{1, 250, 8, 0.9, 0, 0};

// The present-image ring's capture flag. Its 600 slots of rows would be
// allocated when a producer first stores an image; this build has none, so
// no slot is ever valid and every query finds nothing.
int image_capture = 0;

// The reset sets set_up itself, so this reads the environment at most once between explicit
// resets.
void ensure_set_up() {
    if (!trace.set_up) present_stereo_reset();
}

// A number the way the C library reads one: leading digits, 0 for none.
long env_long(const char *name, long fallback) {
    // Set but non-numeric text yields 0, not the fallback, so the callers' clamps turn it into
    // their lower bound.
    const char *v = env_raw(name);
    return v ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

uint32_t present_frame_trace_capacity(const char *value) {
    if (!value) return 2048;
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // Text without digits and values below 64 take the default instead of being raised to 64.
    if (end == value || n < 64) return 2048;
    // Doubles up to the next power of two: 100 gives 128, and 5000 is cut to 4096 before the cast,
    // so c never passes 4096.
    uint32_t c = 64;
    while (c < uint32_t(std::min<long>(n, 4096))) c <<= 1;
    return c;
}

void present_stereo_reset() {
    // Clears the counters and set_up together, so set_up has to be set after this line.
    trace = TraceState{};
    trace.set_up = true;
    trace.enabled = env_switch_on_now("PSX_FRAME_TRACE", EnvSwitch::OptIn) ? 1 : 0;
    trace.capacity = present_frame_trace_capacity(env_raw("PSX_FRAME_TRACE_CAP"));

    shed.enabled = env_switch_on_now("PSX_STEREO_SHED", EnvSwitch::OptOut) ? 1 : 0;
    shed.probe_ms = env_raw("PSX_STEREO_SHED_PROBE_MS")
                        ? int(std::clamp(env_long("PSX_STEREO_SHED_PROBE_MS", 250), 10L, 5000L))
                        : 250;
    shed.max_streak = env_raw("PSX_STEREO_SHED_MAX_STREAK")
                          ? int(std::clamp(env_long("PSX_STEREO_SHED_MAX_STREAK", 8), 1L, 240L))
                          : 8;
    const char *h = env_raw("PSX_STEREO_SHED_HYSTERESIS");
    shed.hysteresis = h ? std::clamp(std::strtod(h, nullptr), 0.5, 1.0) : 0.9;
    // Only NaN differs from itself. std::clamp lets it through because its comparisons are all
    // false, so it is replaced by the lower bound here.
    if (shed.hysteresis != shed.hysteresis) shed.hysteresis = 0.5;
    shed.shed_frames = shed.probes = 0;
}

FrameTraceInfo present_frame_trace_info() {
    ensure_set_up();
    return {trace.enabled, trace.capacity, trace.count, trace.dropped, trace.missing};
}

int present_frame_trace_json(char *buffer, size_t size, bool trace_events) {
    ensure_set_up();
    if (trace_events) return std::snprintf(buffer, size, "{\"traceEvents\":[]}");
    // No stereo runtime: no runtime name and no target period.
    return std::snprintf(buffer, size,
                         "{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
                         "\"runtime\":\"%s\",\"target_period_us\":%u,\"records\":[]}",
                         trace.enabled, trace.capacity, (unsigned long long)trace.count,
                         (unsigned long long)trace.dropped, (unsigned long long)trace.missing, "none", 0u);
}

StereoShedSettings present_stereo_shed_settings() {
    ensure_set_up();
    return shed;
}

namespace {
uint8_t *no_image(int *height, int *width) {
    if (height) *height = 0;
    if (width) *width = 0;
    return nullptr;
}
}  // namespace

uint8_t *present_image_by_frame(uint64_t, int *height, int *width) { return no_image(height, width); }
uint8_t *present_image_by_sequence(uint64_t, int *height, int *width) { return no_image(height, width); }
PresentImageStats present_image_stats() { return PresentImageStats{}; }

// Any nonzero value is stored as 1. present_stereo_reset leaves this flag alone.
void present_image_set_capture(int on) { image_capture = on ? 1 : 0; }
int present_image_capture() { return image_capture; }
