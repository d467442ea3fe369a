// What the render thread's files share: the record types of the ring, the
// present record's layout, the word packing of floats, the record helpers of
// the recording table (gl/gl_render_record.cpp) and the state both it and
// the replay and control side (gl/gl_render_thread.cpp) keep. Internal to
// those two files.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gl/gl_render_thread.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"

namespace gl_record_impl {

enum RecordType : uint16_t {
    R_SEMI = 1,
    R_MASK = 2,
    R_WINDOW = 3,
    R_MODULATION = 4,
    R_PRECISE_XY = 5,
    R_VERTEX_W = 6,
    R_FILL = 7,
    R_COPY = 8,
    R_FLAT_TRI = 9,
    R_SHADED_TRI = 10,
    R_TEX_TRI = 11,
    R_SHADED_TEX_TRI = 12,
    R_FLAT_RECT = 13,
    R_TEX_RECT = 14,
    R_TEX_RECT_UV = 15,
    R_FLAT_LINE = 16,
    R_SHADED_LINE = 17,
    R_POKE = 18,
    R_UPLOAD = 19,
    R_DRAW_AREA = 20,
    R_DRAW_OFFSET = 21,
    R_WIDE_EXTENT = 22,
    R_WIDE_VIEW = 23,
    R_WIDE_SELECT = 24,
    R_WIDE_END = 25,
    R_WIDE_ROWS = 26,
    R_WIDE_MARGINS = 27,
    R_WIDE_COPY = 42,
    R_PRECISE_DEPTH = 39,
    R_VRAM_NOTIFY = 40,
    R_DITHER = 41,
};

// The widescreen layer's state for the render thread (three words).
constexpr uint16_t R_WIDE_STATE = 33;
constexpr uint16_t R_INTERP_SUSPEND = 30;

// Present record layout: an 80-byte header, then the slot images in order.
struct PresentHeader {
    uint32_t osd_changed;
    uint32_t mask;
    int32_t width[4];
    int32_t height[4];
    float slot2_fraction;
    uint32_t args[8];
    int32_t argc;
};
static_assert(sizeof(PresentHeader) == 80, "present record header is 80 bytes");

inline int32_t fbits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
inline float ffrom(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

template <size_t N> void record(uint16_t type, const int32_t (&words)[N], uint16_t arg = 0) {
    void *p = rb_ring_alloc(type, arg, uint32_t(N * 4));
    if (!p)
        return; // refused: the operation is dropped
    std::memcpy(p, words, N * 4);
    rb_ring_publish();
}

// A drawing record carries the tag of the packet it draws, taken now: the
// render thread draws it as the direct table would have.
template <size_t N> void record_draw(uint16_t type, const int32_t (&words)[N]) {
    record(type, words, uint16_t(gl_packet_wide_tag()));
}

} // namespace gl_record_impl

// The render thread's shared state: the two VRAM copies, the main thread's
// copies of the drawing area and scale, the widescreen state last sent, the
// present sources and executors and the counters. The recording fields are
// the main thread's; `presents_stale` and `previous_present_skipped` are
// the render thread's; the present counters are atomic because the stats
// read them from either thread.
struct GlRenderThreadState {
    uint16_t *render_copy = nullptr; // the render thread's VRAM copy
    uint16_t *main_copy = nullptr;   // the GPU core's array
    int wide_state_last[3] = {0, 0, 0};
    bool wide_state_sent = false;
    uint64_t wide_state_records = 0;
    // Main-thread copies of state the render thread owns while it runs.
    int rec_draw[4] = {0, 0, 1023, 511};
    int rec_scale = 1;
    uint64_t hd_reports_recorded = 0; // HD texture reports sent through the ring
    int (*present_thread_stats)(char *, size_t) = nullptr;
    GlPresentSources present_sources;
    int (*present_executor)(int, const GlRecordedPresent &) = nullptr;
    void (*suspend_executor)(int) = nullptr;
    std::atomic<uint64_t> presents_recorded{0}, presents_stale{0};
    bool previous_present_skipped = false; // render thread only
};
extern GlRenderThreadState gl_render_thread_state;
