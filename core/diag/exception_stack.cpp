/*
 * Measures the host stack depth at guest exception entries and keeps the result per frame.
 * cpu_ce_note_entry does the recording: when the frame counter has changed it moves the old record
 * into the ring and starts a new one, then it updates the deepest entry and latches the first one
 * past the trip depth. The readers and the JSON writer work from the same single state object.
 */
#include "core/diag/exception_stack.h"

#include <cstdio>
#include <cstdlib>

#include "core/diag/boundary_probe.h"
#include "core/machine/cpu_context.h"
#include "base/env_switch.h"

namespace {

struct Profile {
    bool have_current = false;
    CpuCeFrame current{};
    CpuCeFrame ring[CPU_CE_RING]{};
    uint64_t closed = 0;
    bool tripped = false;
    CpuCeTrip trip{};
    int64_t trip_kb = -1;  // -1: the switch not read yet
};
Profile ce;

void close_current() {
    if (!ce.have_current) return;
    // closed is both the total and the next index, so the frame with index 512 replaces the one
    // with index 0.
    ce.ring[ce.closed % CPU_CE_RING] = ce.current;
    ++ce.closed;
}

}  // namespace

uint32_t cpu_ce_trip_kb() {
    if (ce.trip_kb < 0) {
        ce.trip_kb = int64_t(uint64_t(env_number("PSX_CE_TRIP_KB", 512)) & 0xFFFFFFFFu);
    }
    return uint32_t(ce.trip_kb);
}

void cpu_ce_set_trip_kb(uint32_t kb) { ce.trip_kb = kb; }

void cpu_ce_note_entry() {
    const uint32_t frame = uint32_t(host_frame_counter);
    // A frame is closed by the first entry of a different frame, so frames without an exception
    // entry leave no record.
    if (!ce.have_current || ce.current.frame != frame) {
        close_current();
        ce.current = CpuCeFrame{frame, 0, 0, 0};
        ce.have_current = true;
    }
    uintptr_t low = 0, high = 0;
    cpu_thread_stack_bounds(&low, &high);
    // The frame's own address: a local's could live on a sanitizer's side
    // stack.
    const uintptr_t sp = uintptr_t(__builtin_frame_address(0));
    // The stack grows down, so depth is counted from its top and rounded down: 10000 bytes give 9
    // KiB. A top at or below sp gives 0 instead of wrapping.
    const uint32_t kb = high > sp ? uint32_t((high - sp) / 1024) : 0;
    ++ce.current.entries;
    // The first entry is taken even at 0 KiB, so that max_func is set.
    if (kb > ce.current.max_kb || ce.current.entries == 1) {
        ce.current.max_kb = kb;
        ce.current.max_func = cpu_dispatch_pc;
    }
    const uint32_t trip = cpu_ce_trip_kb();
    // Exactly the trip depth does not trip, and later deeper entries do not replace the first.
    if (!ce.tripped && trip != 0 && kb > trip) {
        ce.tripped = true;
        ce.trip = CpuCeTrip{frame, kb, uint64_t(high), uint64_t(low), uint64_t(sp)};
    }
}

bool cpu_ce_current(CpuCeFrame *out) {
    if (ce.have_current && out) *out = ce.current;
    return ce.have_current;
}

bool cpu_ce_trip(CpuCeTrip *out) {
    if (ce.tripped && out) *out = ce.trip;
    return ce.tripped;
}

uint64_t cpu_ce_closed_frames() { return ce.closed; }

const CpuCeFrame *cpu_ce_closed_at(uint64_t index) {
    if (index >= ce.closed || ce.closed - index > CPU_CE_RING) return nullptr;
    return &ce.ring[index % CPU_CE_RING];
}

size_t cpu_ce_profile_json(char *buffer, size_t size) {
    if (!buffer || size < 4 || !ce.have_current) return 0;
    size_t n = 0;
    auto put = [&](int w) {
        if (w > 0) n += size_t(w) < size - n ? size_t(w) : size - n - 1;
    };
    put(std::snprintf(buffer, size, "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,", ce.current.frame,
                      ce.current.entries, ce.current.max_kb));
    if (ce.tripped)
        put(std::snprintf(buffer + n, size - n,
                          "\"trip\":{\"frame\":%u,\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},",
                          ce.trip.frame, ce.trip.kb, (unsigned long long)ce.trip.base,
                          (unsigned long long)ce.trip.dealloc, (unsigned long long)ce.trip.sp));
    put(std::snprintf(buffer + n, size - n, "\"frames\":["));
    // The closed frames still held, then the current one, oldest first.
    const uint64_t held = ce.closed < CPU_CE_RING - 1 ? ce.closed : CPU_CE_RING - 1;
    bool first = true;
    auto frame_entry = [&](const CpuCeFrame &f) {
        // The longest entry is 67 characters, so at least 5 bytes remain for the closing brackets
        // and the terminator.
        if (size - n < 72) return;
        put(std::snprintf(buffer + n, size - n, "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}", first ? "" : ",",
                          f.frame, f.entries, f.max_kb, f.max_func));
        first = false;
    };
    // At most 511 closed frames join the current one: with 600 closed, indexes 89 to 599 are
    // written.
    for (uint64_t i = ce.closed - held; i < ce.closed; ++i) frame_entry(ce.ring[i % CPU_CE_RING]);
    frame_entry(ce.current);
    if (size - n >= 3) {
        buffer[n++] = ']';
        buffer[n++] = '}';
        buffer[n] = '\0';
    }
    return n;
}

void cpu_ce_reset() { ce = Profile{}; }
