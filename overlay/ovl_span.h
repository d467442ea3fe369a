// Timing spans of the overlay cache's slow steps (library loads, rescans,
// the choice of a library by address, the capture hooks of CD-ROM DMA and
// the live compile's steps), kept in the debug server's host span ring so
// that stalls of the emulation thread show there. The host connects the
// ring; until then nothing is recorded. Safe on any thread.
#pragma once
#include <cstdint>

enum OvlSpanKind : uint16_t {
    OVL_SPAN_AUTOCAPTURE_TICK = 1,
    OVL_SPAN_PROVIDER_POLL = 2,
    OVL_SPAN_PUBLISHED_LOAD = 3,
    OVL_SPAN_RESCAN = 4,
    OVL_SPAN_LIBRARY_LOAD = 5,
    OVL_SPAN_LOAD_BY_ADDRESS = 6,
    OVL_SPAN_CAPTURE_ON_DMA = 7,
    OVL_SPAN_CAPTURE_BEFORE_DMA = 8,
    OVL_SPAN_AC_REQUEST = 9,
    OVL_SPAN_AC_DONE_JOIN = 10,
    OVL_SPAN_AC_PREPARE_IMAGE = 11,
    OVL_SPAN_AC_CHILD = 12,
};

struct OvlSpanSink {
    uint64_t (*now)();  // microseconds, the start mark
    void (*record)(uint16_t kind, uint64_t start_us, uint32_t value);
};
// Set once by the host before the overlay cache starts; both null = off.
extern OvlSpanSink ovl_span_sink;

// One span: begins when made, recorded with its value when it ends.
class OvlSpan {
  public:
    explicit OvlSpan(OvlSpanKind kind, uint32_t value = 0)
        : kind_(kind), value_(value), start_(ovl_span_sink.now ? ovl_span_sink.now() : 0) {}
    ~OvlSpan() {
        if (ovl_span_sink.record) ovl_span_sink.record(kind_, start_, value_);
    }
    void set_value(uint32_t value) { value_ = value; }
    OvlSpan(const OvlSpan &) = delete;
    OvlSpan &operator=(const OvlSpan &) = delete;

  private:
    OvlSpanKind kind_;
    uint32_t value_;
    uint64_t start_;
};
