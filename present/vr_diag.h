// Diagnostic stores whose producers belong to a stereo (VR) output path:
// the pair frame trace, the stereo shedding settings and the present-image
// ring. This build has no stereo output, so nothing ever adds to them; the
// readers exist, answer in their documented forms and report them empty.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- pair frame trace ----
struct FrameTraceInfo {
    int enabled;        // PSX_FRAME_TRACE
    uint32_t capacity;  // PSX_FRAME_TRACE_CAP: a power of two, 64..4096 (default 2048)
    uint64_t count, dropped, missing;
};
// Reads the two switches again and clears the ring and the shedding
// counters (the start-up step that applies the selected mod's features).
void present_stereo_reset();
FrameTraceInfo present_frame_trace_info();
// The "frame_trace" reply: the record form, or with `trace_events` the
// trace-event form. Returns the length written (snprintf rules).
int present_frame_trace_json(char *buffer, size_t size, bool trace_events);
// Capacity for a PSX_FRAME_TRACE_CAP value (nullptr: unset).
uint32_t present_frame_trace_capacity(const char *value);

// ---- stereo shedding ----
struct StereoShedSettings {
    int enabled;        // PSX_STEREO_SHED (on unless it starts with '0')
    int probe_ms;       // PSX_STEREO_SHED_PROBE_MS, 10..5000 (default 250)
    int max_streak;     // PSX_STEREO_SHED_MAX_STREAK, 1..240 (default 8)
    double hysteresis;  // PSX_STEREO_SHED_HYSTERESIS, 0.5..1 (default 0.9)
    uint64_t shed_frames, probes;  // run-time counters
};
StereoShedSettings present_stereo_shed_settings();

// ---- present-image ring: 600 slots of rows of 120 RGB565 pixels ----
constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageWidth = 120;
struct PresentImageStats {
    int valid;  // valid slots
    uint64_t frame_min, frame_max, seq_min, seq_max;
};
// A copy of the image captured for a guest frame (or a sequence number) as
// RGB888, rows of 120 pixels; nullptr when there is none. The caller frees
// the buffer with delete[].
uint8_t *present_image_by_frame(uint64_t frame, int *height, int *width);
uint8_t *present_image_by_sequence(uint64_t seq, int *height, int *width);
PresentImageStats present_image_stats();
void present_image_set_capture(int on);
int present_image_capture();
