// Render ring: one producer (the main thread), one consumer (the render
// thread). write_pos is written only by the producer and read_pos only by the
// consumer, each after the bytes it covers are complete; the lock serves only
// the sleep and wake protocol.
#include "gl/render_ring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_PAUSE() _mm_pause()
#else
#define QV_PAUSE() std::this_thread::yield()
#endif

namespace {

struct RingState {
    uint8_t *buffer = nullptr;
    uint64_t ring_bytes = 0, mask = 0;
    std::atomic<uint64_t> write_pos{0}, read_pos{0};
    std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};
    int32_t max_frames = 1;
    RenderThreadConfig cfg{};
    std::atomic<uint64_t> deadline_ns{0};
    std::atomic<int> active{0}, consumer_sleeping{0}, producer_waiting{0}, handoff_requested{0}, quit{0},
        consumer_parked{0}, held{0};
    bool reserved = false;
    uint64_t reserved_pos = 0, reserved_size = 0;
    uint64_t bytes_since_wake = 0, records_since_wake = 0;
    uint32_t seq_counter = 0;
    std::mutex lock;
    std::condition_variable consumer_cv, producer_cv;
    // Counters written by the main thread.
    uint64_t records = 0, bytes = 0, acquires = 0, releases = 0, oversize = 0, backpressure_waits = 0,
             ring_full_waits = 0, backpressure_ns = 0, ring_full_ns = 0, acquire_ns = 0, ring_high_water = 0;
    std::atomic<uint64_t> stall_count{0};
    std::atomic<uint64_t> render_busy_ns{0}, render_idle_ns{0};
    RenderSyncRecord history[64]{};
    uint64_t history_count = 0;
    std::thread thread;
};

RingState ring;
thread_local int on_render_thread = 0;

void wake_consumer() {
    if (ring.consumer_sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> l(ring.lock);
        ring.consumer_cv.notify_all();
    }
}

template <typename Pred> void producer_wait(Pred pred) {
    if (pred())
        return;
    ring.bytes_since_wake = 0;
    ring.records_since_wake = 0;
    // Set the flag before waking, so a consumer that finishes right after the
    // wake sees it and wakes this thread.
    std::unique_lock<std::mutex> l(ring.lock);
    ring.producer_waiting.store(1);
    ring.consumer_cv.notify_all();
    while (!pred())
        ring.producer_cv.wait(l);
    ring.producer_waiting.store(0);
}

void wake_producer() {
    if (ring.producer_waiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> l(ring.lock);
        ring.producer_cv.notify_all();
    }
}

void consumer_main() {
    on_render_thread = 1;
    ring.cfg.on_context(ring.cfg.user, 1);
    uint64_t pos = ring.read_pos.load();
    bool have_context = true;
    for (;;) {
        // Timer.
        if (ring.cfg.on_timer) {
            const uint64_t dl = ring.deadline_ns.load();
            const uint64_t now = rb_now_ns();
            if (dl != 0 && now >= dl) {
                ring.deadline_ns.store(0);
                const uint64_t next = ring.cfg.on_timer(ring.cfg.user, now);
                if (next != 0) {
                    uint64_t cur = ring.deadline_ns.load();
                    while ((cur == 0 || cur > next) && !ring.deadline_ns.compare_exchange_weak(cur, next)) {
                    }
                }
                ring.render_busy_ns.fetch_add(rb_now_ns() - now);
            }
        }
        if (ring.write_pos.load(std::memory_order_acquire) != pos) {
            const uint64_t t0 = rb_now_ns();
            const auto *h = reinterpret_cast<const RenderRingRecord *>(ring.buffer + (pos & ring.mask));
            if (h->type != 0)
                ring.cfg.on_record(ring.cfg.user, h, h + 1);
            else if (int16_t(h->arg) < 0)
                ring.frames_consumed.fetch_add(1);
            pos += h->size;
            ring.read_pos.store(pos);
            ring.render_busy_ns.fetch_add(rb_now_ns() - t0);
            wake_producer();
            continue;
        }
        bool appeared = false;
        for (int i = 0; i < 4096; i++) {
            if (ring.write_pos.load(std::memory_order_acquire) != pos) {
                appeared = true;
                break;
            }
            QV_PAUSE();
        }
        if (appeared)
            continue;
        const uint64_t idle0 = rb_now_ns();
        std::unique_lock<std::mutex> l(ring.lock);
        ring.consumer_sleeping.store(1);
        while (ring.write_pos.load() == pos && !ring.quit.load() && !ring.handoff_requested.load()) {
            const uint64_t dl = ring.deadline_ns.load();
            if (dl != 0) {
                const uint64_t now = rb_now_ns();
                if (now >= dl)
                    break;
                const uint64_t ms = std::max<uint64_t>(1, (dl - now + 999999) / 1000000);
                ring.consumer_cv.wait_for(l, std::chrono::milliseconds(ms));
            } else {
                ring.consumer_cv.wait(l);
            }
        }
        ring.consumer_sleeping.store(0);
        if (ring.handoff_requested.load() && ring.write_pos.load() == pos) {
            l.unlock();
            ring.cfg.on_context(ring.cfg.user, 0);
            have_context = false;
            l.lock();
            ring.consumer_parked.store(1);
            ring.producer_cv.notify_all();
            while (ring.handoff_requested.load() && !ring.quit.load())
                ring.consumer_cv.wait(l);
            ring.consumer_parked.store(0);
            if (!ring.quit.load()) {
                l.unlock();
                ring.cfg.on_context(ring.cfg.user, 1);
                have_context = true;
                l.lock();
            }
        }
        const bool leave = ring.quit.load() && ring.write_pos.load() == pos;
        l.unlock();
        ring.render_idle_ns.fetch_add(rb_now_ns() - idle0);
        if (leave)
            break;
    }
    if (have_context)
        ring.cfg.on_context(ring.cfg.user, 0);
    on_render_thread = 0;
}

void drain() {
    const uint64_t target = ring.write_pos.load();
    producer_wait([target] { return ring.read_pos.load() == target; });
}

} // namespace

uint64_t rb_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
uint64_t rb_timestamp_ns() { return rb_now_ns(); }

int rb_thread_start(const RenderThreadConfig *cfg) {
    if (ring.active.load() || !cfg || !cfg->on_record || !cfg->on_context)
        return 0;
    if (cfg->ring_bytes < 1048576 || (cfg->ring_bytes & (cfg->ring_bytes - 1)) != 0)
        return 0;
    auto *buf = static_cast<uint8_t *>(std::aligned_alloc(64, size_t(cfg->ring_bytes)));
    if (!buf)
        return 0;
    ring.buffer = buf;
    ring.ring_bytes = cfg->ring_bytes;
    ring.mask = cfg->ring_bytes - 1;
    ring.write_pos.store(0);
    ring.read_pos.store(0);
    ring.frames_produced.store(0);
    ring.frames_consumed.store(0);
    ring.max_frames = cfg->max_frames < 1 ? 1 : cfg->max_frames;
    ring.cfg = *cfg;
    ring.deadline_ns.store(0);
    ring.consumer_sleeping.store(0);
    ring.producer_waiting.store(0);
    ring.handoff_requested.store(0);
    ring.quit.store(0);
    ring.consumer_parked.store(0);
    ring.held.store(0);
    ring.reserved = false;
    ring.bytes_since_wake = ring.records_since_wake = 0;
    ring.seq_counter = 0;
    ring.records = ring.bytes = ring.acquires = ring.releases = ring.oversize = 0;
    ring.backpressure_waits = ring.ring_full_waits = ring.backpressure_ns = ring.ring_full_ns = 0;
    ring.acquire_ns = ring.ring_high_water = 0;
    ring.stall_count.store(0);
    ring.render_busy_ns.store(0);
    ring.render_idle_ns.store(0);
    std::memset(ring.history, 0, sizeof ring.history);
    ring.history_count = 0;
    ring.cfg.on_context(ring.cfg.user, 0);
    ring.active.store(1);
    try {
        ring.thread = std::thread(consumer_main);
    } catch (...) {
        ring.active.store(0);
        ring.cfg.on_context(ring.cfg.user, 1);
        std::free(ring.buffer);
        ring.buffer = nullptr;
        return 0;
    }
    return 1;
}

void *rb_ring_alloc(uint16_t type, uint16_t arg, uint32_t payload_bytes) {
    if (!ring.active.load() || ring.reserved || type == 0 || ring.held.load())
        return nullptr;
    const uint64_t size = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    if (size > ring.ring_bytes / 2) {
        ring.oversize++;
        return nullptr;
    }
    const uint64_t wp = ring.write_pos.load(std::memory_order_relaxed);
    const uint64_t offset = wp & ring.mask;
    const uint64_t filler = offset + size > ring.ring_bytes ? ring.ring_bytes - offset : 0;
    if ((wp - ring.read_pos.load()) + filler + size > ring.ring_bytes) {
        ring.ring_full_waits++;
        const uint64_t t0 = rb_now_ns();
        const uint64_t need = wp + filler + size - ring.ring_bytes;
        producer_wait([need] { return ring.read_pos.load() >= need; });
        ring.ring_full_ns += rb_now_ns() - t0;
        ring.stall_count.fetch_add(1);
    }
    uint64_t pos = wp;
    if (filler > 0) {
        auto *f = reinterpret_cast<RenderRingRecord *>(ring.buffer + offset);
        *f = RenderRingRecord{uint32_t(filler), 0, 0, 0, 0};
        pos += filler;
    }
    auto *h = reinterpret_cast<RenderRingRecord *>(ring.buffer + (pos & ring.mask));
    *h = RenderRingRecord{uint32_t(size), type, arg, payload_bytes, ring.seq_counter++};
    ring.reserved = true;
    ring.reserved_pos = pos;
    ring.reserved_size = size;
    return h + 1;
}

void rb_ring_publish() {
    if (!ring.reserved)
        return;
    ring.reserved = false;
    const uint64_t wp = ring.reserved_pos + ring.reserved_size;
    ring.write_pos.exchange(wp);
    ring.records++;
    ring.bytes += ring.reserved_size;
    const uint64_t level = wp - ring.read_pos.load();
    if (level > ring.ring_high_water)
        ring.ring_high_water = level;
    ring.bytes_since_wake += ring.reserved_size;
    ring.records_since_wake++;
    if (ring.bytes_since_wake >= 131072 || ring.records_since_wake >= 256) {
        ring.bytes_since_wake = ring.records_since_wake = 0;
        wake_consumer();
    }
}

void rb_ring_frame_end() {
    if (!ring.active.load())
        return;
    if (ring.held.load()) {
        ring.frames_produced.fetch_add(1);
        ring.frames_consumed.fetch_add(1);
        return;
    }
    ring.frames_produced.fetch_add(1);
    const uint64_t wp = ring.write_pos.load(std::memory_order_relaxed);
    if ((wp - ring.read_pos.load()) + 16 > ring.ring_bytes) {
        const uint64_t need = wp + 16 - ring.ring_bytes;
        producer_wait([need] { return ring.read_pos.load() >= need; });
    }
    auto *h = reinterpret_cast<RenderRingRecord *>(ring.buffer + (wp & ring.mask));
    *h = RenderRingRecord{16, 0, 0x8000, 0, ring.seq_counter++};
    ring.write_pos.exchange(wp + 16);
    ring.bytes_since_wake = ring.records_since_wake = 0;
    wake_consumer();
    if (int64_t(ring.frames_produced.load() - ring.frames_consumed.load()) > ring.max_frames) {
        ring.backpressure_waits++;
        const uint64_t t0 = rb_now_ns();
        producer_wait([] {
            return int64_t(ring.frames_produced.load() - ring.frames_consumed.load()) <= ring.max_frames;
        });
        ring.backpressure_ns += rb_now_ns() - t0;
        ring.stall_count.fetch_add(1);
    }
}

void rb_thread_acquire_gl(const char *reason) {
    if (!ring.active.load() || ring.held.load())
        return;
    const uint64_t t0 = rb_now_ns();
    drain();
    {
        std::lock_guard<std::mutex> l(ring.lock);
        ring.handoff_requested.store(1);
        ring.consumer_cv.notify_all();
    }
    producer_wait([] { return ring.consumer_parked.load() != 0; });
    ring.cfg.on_context(ring.cfg.user, 1);
    ring.held.store(1);
    const uint64_t waited = rb_now_ns() - t0;
    ring.acquires++;
    ring.acquire_ns += waited;
    ring.history[ring.history_count & 63] = RenderSyncRecord{ring.frames_produced.load(), waited, reason ? reason : "?"};
    ring.history_count++;
}

void rb_thread_release_gl() {
    if (!ring.active.load() || !ring.held.load())
        return;
    ring.cfg.on_context(ring.cfg.user, 0);
    {
        std::lock_guard<std::mutex> l(ring.lock);
        ring.handoff_requested.store(0);
        ring.consumer_cv.notify_all();
    }
    ring.releases++;
    ring.held.store(0);
}

void rb_thread_stop() {
    if (!ring.active.load())
        return;
    const bool was_held = ring.held.load() != 0;
    if (!was_held)
        drain();
    {
        std::lock_guard<std::mutex> l(ring.lock);
        ring.quit.store(1);
        ring.handoff_requested.store(0);
        ring.consumer_cv.notify_all();
    }
    ring.thread.join();
    ring.active.store(0);
    ring.held.store(0);
    if (!was_held)
        ring.cfg.on_context(ring.cfg.user, 1);
    std::free(ring.buffer);
    ring.buffer = nullptr;
}

int rb_gl_held() { return ring.held.load(); }
int rb_on_render_thread() { return on_render_thread; }
int rb_thread_active() { return ring.active.load(); }

int rb_frames_pending() {
    const int64_t d = int64_t(ring.frames_produced.load() - ring.frames_consumed.load()) - 1;
    return d < 0 ? 0 : int(d);
}

void rb_thread_stats(RenderThreadStats *out) {
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->records = ring.records;
    out->bytes = ring.bytes;
    out->frames_produced = ring.frames_produced.load();
    out->frames_consumed = ring.frames_consumed.load();
    out->acquires = ring.acquires;
    out->releases = ring.releases;
    out->oversize = ring.oversize;
    out->backpressure_waits = ring.backpressure_waits;
    out->ring_full_waits = ring.ring_full_waits;
    out->backpressure_ns = ring.backpressure_ns;
    out->ring_full_ns = ring.ring_full_ns;
    out->acquire_ns = ring.acquire_ns;
    out->render_busy_ns = ring.render_busy_ns.load();
    out->render_idle_ns = ring.render_idle_ns.load();
    out->ring_high_water = ring.ring_high_water;
    out->max_frames = ring.max_frames;
    out->active = ring.active.load();
    out->held = ring.held.load();
}

int rb_thread_sync_history(RenderSyncRecord *out, int max) {
    if (!out || max <= 0)
        return 0;
    const uint64_t n = std::min<uint64_t>({ring.history_count, 64, uint64_t(max)});
    for (uint64_t i = 0; i < n; i++)
        out[i] = ring.history[(ring.history_count - 1 - i) & 63];
    return int(n);
}

uint64_t rb_thread_stall_count() { return ring.stall_count.load(); }
uint64_t rb_thread_idle_ns() { return ring.render_idle_ns.load(); }
uint64_t rb_thread_busy_ns() { return ring.render_busy_ns.load(); }

void rb_thread_set_deadline(uint64_t ns) {
    if (!on_render_thread || ns == 0)
        return;
    uint64_t cur = ring.deadline_ns.load();
    while ((cur == 0 || cur > ns) && !ring.deadline_ns.compare_exchange_weak(cur, ns)) {
    }
}

void rb_thread_wake_at(uint64_t ns) { rb_thread_set_deadline(ns); }
