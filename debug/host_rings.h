// Host-time rings of the debug server: timing spans of host work (frame
// presents and the like) and one wall-clock record per host frame. Writers
// may be on any thread: the sequence is an atomic count and each slot has a
// busy flag taken by compare-and-swap, so a writer or reader that meets a
// busy slot gives up instead of waiting. Storage exists only while the
// server has allocated it; until then recording is one flag test.
#pragma once
#include <cstdint>

constexpr uint32_t DBG_HOST_SPAN_SLOTS = 65536;
constexpr uint32_t DBG_FRAME_WALL_SLOTS = 131072;

enum DbgHostSpanKind : uint16_t {
    kDbgSpanNone = 0,
    kDbgSpanFramePresent = 15,
    kDbgSpanDiscRead = 16,
};

struct DbgHostSpan {
    uint64_t start_us;
    uint32_t duration_us, frame, value;
    uint16_t kind, main_thread;
};

struct DbgFrameWall {
    uint64_t time_us;
    uint32_t frame, counter1, counter2, page_faults, read_kib;
};

// Allocates both rings (server start; later calls keep them).
void dbg_host_rings_allocate();
// Frees them and zeroes the totals (tests).
void dbg_host_rings_release();

// Microseconds since the first use (0 before it).
uint64_t dbg_host_span_now();
// Records a span of `kind` from `start_us` to now, unless it lasted under 50 µs.
void dbg_host_span_record(uint16_t kind, uint64_t start_us, uint32_t value);
bool dbg_host_span_get(uint64_t seq, DbgHostSpan *out);
uint64_t dbg_host_span_total();
const char *dbg_host_span_kind_name(uint32_t kind);

// One record per host frame; returns the stored sequence + 1 (0 when dropped).
uint64_t dbg_frame_wall_record(uint32_t frame, uint32_t counter1, uint32_t counter2);
bool dbg_frame_wall_get(uint64_t seq, DbgFrameWall *out);
uint64_t dbg_frame_wall_total();
