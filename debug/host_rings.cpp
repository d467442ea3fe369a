// The host span and frame wall rings.
#include "debug/host_rings.h"

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>

#include "debug/commands.h"
#include "debug/dispatch.h"

namespace {

struct SpanSlot {
    std::atomic<uint32_t> busy{0};
    uint64_t stored = 0;  // sequence + 1
    DbgHostSpan span{};
};
struct WallSlot {
    std::atomic<uint32_t> busy{0};
    uint64_t stored = 0;
    DbgFrameWall wall{};
};

std::atomic<SpanSlot *> spans{nullptr};
std::atomic<WallSlot *> walls{nullptr};
std::atomic<uint64_t> span_total{0}, wall_total{0};
std::atomic<uint64_t> time_base{0};
std::atomic<uint32_t> current_frame{0};
std::atomic<std::thread::id> main_thread{};

uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

template <class Slot> bool claim(Slot &s) {
    uint32_t expected = 0;
    return s.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}
template <class Slot> void release(Slot &s) { s.busy.store(0, std::memory_order_release); }

const char *const kKindNames[17] = {
    "none",          "autocapture_tick", "provider_poll", "publish_commit",   "loader_rescan", "dll_register",
    "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",   "ac_done_join",  "ac_prepare_image",
    "ac_child",      "overlay_dispatch", "mod_work",      "frame_present",    "disc_read",
};

}  // namespace

void dbg_host_rings_allocate() {
    if (!spans.load()) spans.store(new SpanSlot[DBG_HOST_SPAN_SLOTS]);
    if (!walls.load()) walls.store(new WallSlot[DBG_FRAME_WALL_SLOTS]);
}

void dbg_host_rings_release() {
    delete[] spans.exchange(nullptr);
    delete[] walls.exchange(nullptr);
    span_total = 0;
    wall_total = 0;
    current_frame = 0;
}

uint64_t dbg_host_span_now() {
    const uint64_t now = monotonic_us();
    uint64_t base = time_base.load();
    if (base == 0) {
        const uint64_t first = now ? now : 1;
        time_base.compare_exchange_strong(base, first);
        base = time_base.load();
    }
    return now > base ? now - base : 0;
}

void dbg_host_span_record(uint16_t kind, uint64_t start_us, uint32_t value) {
    SpanSlot *ring = spans.load(std::memory_order_acquire);
    if (!ring) return;
    const uint64_t now = dbg_host_span_now();
    const uint64_t duration = now > start_us ? now - start_us : 0;
    if (duration < 50) return;
    const uint64_t seq = span_total.fetch_add(1);
    SpanSlot &s = ring[seq % DBG_HOST_SPAN_SLOTS];
    if (!claim(s)) return;
    if (s.stored <= seq) {
        s.span = DbgHostSpan{start_us, duration > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration),
                             current_frame.load(), value, kind,
                             uint16_t(std::this_thread::get_id() == main_thread.load() ? 1 : 0)};
        s.stored = seq + 1;
    }
    release(s);
}

bool dbg_host_span_get(uint64_t seq, DbgHostSpan *out) {
    SpanSlot *ring = spans.load(std::memory_order_acquire);
    if (!ring || seq >= span_total.load()) return false;
    SpanSlot &s = ring[seq % DBG_HOST_SPAN_SLOTS];
    if (!claim(s)) return false;
    const bool held = s.stored == seq + 1;
    if (held && out) *out = s.span;
    release(s);
    return held;
}

uint64_t dbg_host_span_total() { return span_total.load(); }

const char *dbg_host_span_kind_name(uint32_t kind) { return kind < 17 ? kKindNames[kind] : "?"; }

uint64_t dbg_frame_wall_record(uint32_t frame, uint32_t counter1, uint32_t counter2) {
    main_thread.store(std::this_thread::get_id());
    current_frame.store(frame);
    WallSlot *ring = walls.load(std::memory_order_acquire);
    if (!ring) return 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t seq = wall_total.fetch_add(1);
    WallSlot &s = ring[seq % DBG_FRAME_WALL_SLOTS];
    if (!claim(s)) return 0;
    uint64_t stored = 0;
    if (s.stored <= seq) {
        // Blocks read are counted in 512-byte units.
        s.wall = DbgFrameWall{dbg_host_span_now(), frame, counter1, counter2,
                              uint32_t(usage.ru_minflt + usage.ru_majflt), uint32_t(uint64_t(usage.ru_inblock) / 2)};
        s.stored = stored = seq + 1;
    }
    release(s);
    return stored;
}

bool dbg_frame_wall_get(uint64_t seq, DbgFrameWall *out) {
    WallSlot *ring = walls.load(std::memory_order_acquire);
    if (!ring || seq >= wall_total.load()) return false;
    WallSlot &s = ring[seq % DBG_FRAME_WALL_SLOTS];
    if (!claim(s)) return false;
    const bool held = s.stored == seq + 1;
    if (held && out) *out = s.wall;
    release(s);
    return held;
}

uint64_t dbg_frame_wall_total() { return wall_total.load(); }

namespace {

// The first sequence to list: `from` when given and still held, else the oldest.
uint64_t first_listed(int64_t from, uint64_t total, uint64_t slots) {
    const uint64_t oldest = total > slots ? total - slots : 0;
    if (from < 0 || uint64_t(from) < oldest) return oldest;
    return uint64_t(from);
}

// A sequence given as a number or as a decimal text; -1 when absent.
int64_t from_arg(const char *request) {
    const int32_t number = dbg_arg_int(request, "from", INT32_MIN);
    if (number != INT32_MIN) return number;
    char text[32];
    if (!dbg_arg_str(request, "from", text, sizeof text)) return -1;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    return end == text ? -1 : int64_t(v);
}

}  // namespace

DBG_CMD(host_span_ring) {
    int32_t n = dbg_arg_int(request, "n", 4096);
    if (n < 1) n = 1;
    if (n > int32_t(DBG_HOST_SPAN_SLOTS)) n = int32_t(DBG_HOST_SPAN_SLOTS);
    const uint64_t total = dbg_host_span_total();
    const uint64_t oldest = total > DBG_HOST_SPAN_SLOTS ? total - DBG_HOST_SPAN_SLOTS : 0;
    const uint64_t start = first_listed(from_arg(request), total, DBG_HOST_SPAN_SLOTS);
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest,
                  (unsigned long long)dbg_host_span_now());
    std::string t = b;
    int emitted = 0;
    for (uint64_t s = start; s < total && emitted < n; ++s) {
        DbgHostSpan span{};
        if (!dbg_host_span_get(s, &span)) continue;
        std::snprintf(b, sizeof b, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", emitted ? "," : "", (unsigned long long)s,
                      dbg_host_span_kind_name(span.kind), (unsigned long long)span.start_us, span.duration_us,
                      span.frame, span.main_thread, span.value);
        t += b;
        ++emitted;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(frame_wall_ring) {
    int32_t n = dbg_arg_int(request, "n", 20000);
    if (n < 1) n = 1;
    if (n > int32_t(DBG_FRAME_WALL_SLOTS)) n = int32_t(DBG_FRAME_WALL_SLOTS);
    const uint64_t total = dbg_frame_wall_total();
    const uint64_t oldest = total > DBG_FRAME_WALL_SLOTS ? total - DBG_FRAME_WALL_SLOTS : 0;
    const uint64_t start = first_listed(from_arg(request), total, DBG_FRAME_WALL_SLOTS);
    char b[256];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,"
                  "\"f\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)start,
                  (unsigned long long)dbg_host_span_now());
    std::string t = b;
    int emitted = 0;
    for (uint64_t s = start; s < total && emitted < n; ++s) {
        DbgFrameWall w{};
        if (!dbg_frame_wall_get(s, &w)) continue;
        std::snprintf(b, sizeof b, "%s%u,%llu,%u,%u,%u,%u", emitted ? "," : "", w.frame,
                      (unsigned long long)w.time_us, w.counter1, w.counter2, w.page_faults, w.read_kib);
        t += b;
        ++emitted;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
