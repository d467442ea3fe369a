/*
 * Turns the event ring into JSON, either all held records to a file or the newest ones into a
 * caller's buffer. Both walk the sequence numbers upwards through cpu_event_at and share one
 * record format, so their events have the same fields.
 */
#include "core/diag/event_ring_report.h"

#include <cstdio>

#include "core/diag/event_ring.h"

namespace {

// Both callers must pass their arguments in this order; the 64-bit fields are cast to unsigned
// long long to suit %llu.
constexpr char kRecordFormat[] =
    "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
    "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}";

}  // namespace

const char *cpu_event_kind_name(uint32_t kind) {
    static const char *const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return kind <= 10 ? names[kind] : "NONE";
}

const char *cpu_event_mode_name(uint32_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

void cpu_event_ring_clear() { cpu_event_ring_reset(); }

long cpu_event_ring_dump(const char *path) {
    FILE *f = std::fopen(path && *path ? path : "event_ring.json", "w");
    if (!f) return -1;
    uint64_t total = cpu_event_total();
    // With a total of 70000 the walk starts at 4464, the oldest record still in the ring.
    uint64_t first = total > CPU_EVENT_RING_SIZE ? total - CPU_EVENT_RING_SIZE : 0;
    long count = 0;
    std::fputs("[", f);
    for (uint64_t s = first; s < total; ++s) {
        const CpuEventRecord *r = cpu_event_at(s);
        if (!r) continue;
        // The separator depends on records written, not on the sequence number, so a skipped
        // record leaves no stray comma.
        if (count) std::fputs(",\n", f);
        std::fprintf(f, kRecordFormat, (unsigned long long)r->seq, (unsigned long long)r->cycle,
                     cpu_event_kind_name(r->kind), cpu_event_mode_name(r->exec_mode), r->pc, r->func, r->ovl,
                     r->istat, r->imask, r->detail, r->value);
        ++count;
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return count;
}

int cpu_event_ring_tail(char *buffer, size_t size, int n) {
    if (!buffer || size == 0) return 0;
    if (n <= 0) n = 256;
    size_t used = 0;
    // snprintf returns the length it wanted. When the text was cut, used advances only to the
    // terminator, so it stays below size and size - used never wraps.
    auto put = [&](int w) {
        if (w < 0) return;
        used += size_t(w) < size - used ? size_t(w) : size - used - 1;
    };
    uint64_t total = cpu_event_total();
    put(std::snprintf(buffer, size, "{\"total\":%llu,\"events\":[", (unsigned long long)total));
    uint64_t held = total < CPU_EVENT_RING_SIZE ? total : CPU_EVENT_RING_SIZE;
    uint64_t want = uint64_t(n) < held ? uint64_t(n) : held;
    bool first = true;
    for (uint64_t s = total - want; s < total; ++s) {
        // The margin exceeds a comma, one full record and the closing brackets, so the list ends
        // between records.
        if (size - used < 600) break;
        const CpuEventRecord *r = cpu_event_at(s);
        if (!r) continue;
        if (!first) put(std::snprintf(buffer + used, size - used, ","));
        first = false;
        put(std::snprintf(buffer + used, size - used, kRecordFormat, (unsigned long long)r->seq,
                          (unsigned long long)r->cycle, cpu_event_kind_name(r->kind),
                          cpu_event_mode_name(r->exec_mode), r->pc, r->func, r->ovl, r->istat, r->imask,
                          r->detail, r->value));
    }
    // The two brackets and the terminator need three bytes.
    if (size - used > 2) put(std::snprintf(buffer + used, size - used, "]}"));
    return int(used);
}
