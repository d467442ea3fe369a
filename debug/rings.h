// Trace rings that belong to the debug server (unknown-dispatch ring,
// device-event ring, recorded-frame event list, read watch) and the
// environment switches read when the server starts.
#pragma once
#include <cstdint>

void dbg_rings_read_start_switches();
// The function-trace filter [lo, hi] and whether it is active.
void dbg_fn_filter_set(uint32_t lo, uint32_t hi, int active);
void dbg_rings_allocate_and_arm();
// Empties and disarms every ring below, frees their storage and lifts the
// read watch (test fixtures call it).
void dbg_rings_reset();

// Unknown dispatch targets.
struct DbgUnknownDispatch {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};
void dbg_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t dbg_unknown_dispatch_total();
uint32_t dbg_unknown_dispatch_unique();
DbgUnknownDispatch dbg_unknown_dispatch_get(uint64_t index);
// The addresses counted since the last summary, most counted first (at
// most `max`; each taken count set to 0), then the table rebuilt from the
// records the ring still holds. Returns the number written.
uint32_t dbg_unknown_dispatch_summary(uint32_t *phys, uint64_t *counts, uint32_t max);

// Device-event ring (armed on request; storage allocated when armed).
struct DbgDevEvent {
    uint64_t seq, cycle;
    uint32_t frame, source, value;
};
void dbg_devtrace_set_enabled(int on);
int dbg_devtrace_enabled();
uint64_t dbg_devtrace_total();
void dbg_devtrace_reset();
void dbg_devtrace_irq(uint32_t source, uint32_t value);
const DbgDevEvent *dbg_devtrace_at(uint64_t seq);

// Recorded-frame event list.
struct DbgFrameEvent {
    uint32_t kind, a, b, c, d;
    uint64_t cycle;
};
constexpr uint32_t DBG_FRAME_EVENTS_MAX = 400000;
extern int64_t &dbg_record_frame_number;  // negative = off
void dbg_record_frame_arm(int64_t frame);
void dbg_record_event(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t dbg_record_event_count();
uint64_t dbg_record_event_overflow();
const DbgFrameEvent *dbg_record_event_at(uint32_t index);

// Read watch on [lo, hi) of physical RAM words.
void dbg_read_watch_set(uint32_t lo, uint32_t hi);
void dbg_read_watch_note(uint32_t ram_offset, uint32_t value);
