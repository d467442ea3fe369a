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
        consumer_parked{0}, rb_gl_held_flag{0};  // held: the main thread has the GL context
    bool reserved = false;
    uint64_t reserved_pos = 0, reserved_size = 0;
    uint64_t bytes_since_wake = 0, records_since_wake = 0;
    uint32_t seq_counter = 0;
    // Serves only the sleep/wake protocol: guards no field itself; a side
    // sets its waiting flag and re-checks its condition under it, and the
    // other side takes it before waking. Not held across callbacks.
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

RingState rb_ring_state;
thread_local int on_render_thread = 0;

void wake_consumer() {
    if (rb_ring_state.consumer_sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.consumer_cv.notify_all();
    }
}

template <typename Pred> void rb_thread_wait(Pred pred) {
    if (pred())
        return;
    rb_ring_state.bytes_since_wake = 0;
    rb_ring_state.records_since_wake = 0;
    // Set the flag before waking, so a consumer that finishes right after the
    // wake sees it and wakes this thread.
    std::unique_lock<std::mutex> l(rb_ring_state.lock);
    rb_ring_state.producer_waiting.store(1);
    rb_ring_state.consumer_cv.notify_all();
    while (!pred())
        rb_ring_state.producer_cv.wait(l);
    rb_ring_state.producer_waiting.store(0);
}

void wake_producer() {
    if (rb_ring_state.producer_waiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.producer_cv.notify_all();
    }
}

void consumer_main() {
    on_render_thread = 1;
    rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 1);
    uint64_t pos = rb_ring_state.read_pos.load();
    bool have_context = true;
    for (;;) {
        // Timer.
        if (rb_ring_state.cfg.on_timer) {
            const uint64_t dl = rb_ring_state.deadline_ns.load();
            const uint64_t now = rb_now_ns();
            if (dl != 0 && now >= dl) {
                rb_ring_state.deadline_ns.store(0);
                const uint64_t next = rb_ring_state.cfg.on_timer(rb_ring_state.cfg.user, now);
                if (next != 0) {
                    uint64_t cur = rb_ring_state.deadline_ns.load();
                    while ((cur == 0 || cur > next) && !rb_ring_state.deadline_ns.compare_exchange_weak(cur, next)) {
                    }
                }
                rb_ring_state.render_busy_ns.fetch_add(rb_now_ns() - now);
            }
        }
        if (rb_ring_state.write_pos.load(std::memory_order_acquire) != pos) {
            const uint64_t t0 = rb_now_ns();
            const auto *h = reinterpret_cast<const RenderRingRecord *>(rb_ring_state.buffer + (pos & rb_ring_state.mask));
            if (h->type != 0)
                rb_ring_state.cfg.on_record(rb_ring_state.cfg.user, h, h + 1);
            else if (int16_t(h->arg) < 0)
                rb_ring_state.frames_consumed.fetch_add(1);
            pos += h->size;
            rb_ring_state.read_pos.store(pos);
            rb_ring_state.render_busy_ns.fetch_add(rb_now_ns() - t0);
            wake_producer();
            continue;
        }
        bool appeared = false;
        for (int i = 0; i < 4096; i++) {
            if (rb_ring_state.write_pos.load(std::memory_order_acquire) != pos) {
                appeared = true;
                break;
            }
            QV_PAUSE();
        }
        if (appeared)
            continue;
        const uint64_t idle0 = rb_now_ns();
        std::unique_lock<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.consumer_sleeping.store(1);
        while (rb_ring_state.write_pos.load() == pos && !rb_ring_state.quit.load() && !rb_ring_state.handoff_requested.load()) {
            const uint64_t dl = rb_ring_state.deadline_ns.load();
            if (dl != 0) {
                const uint64_t now = rb_now_ns();
                if (now >= dl)
                    break;
                const uint64_t ms = std::max<uint64_t>(1, (dl - now + 999999) / 1000000);
                rb_ring_state.consumer_cv.wait_for(l, std::chrono::milliseconds(ms));
            } else {
                rb_ring_state.consumer_cv.wait(l);
            }
        }
        rb_ring_state.consumer_sleeping.store(0);
        if (rb_ring_state.handoff_requested.load() && rb_ring_state.write_pos.load() == pos) {
            l.unlock();
            rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 0);
            have_context = false;
            l.lock();
            rb_ring_state.consumer_parked.store(1);
            rb_ring_state.producer_cv.notify_all();
            while (rb_ring_state.handoff_requested.load() && !rb_ring_state.quit.load())
                rb_ring_state.consumer_cv.wait(l);
            rb_ring_state.consumer_parked.store(0);
            if (!rb_ring_state.quit.load()) {
                l.unlock();
                rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 1);
                have_context = true;
                l.lock();
            }
        }
        const bool leave = rb_ring_state.quit.load() && rb_ring_state.write_pos.load() == pos;
        l.unlock();
        rb_ring_state.render_idle_ns.fetch_add(rb_now_ns() - idle0);
        if (leave)
            break;
    }
    if (have_context)
        rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 0);
    on_render_thread = 0;
}

void drain() {
    const uint64_t target = rb_ring_state.write_pos.load();
    rb_thread_wait([target] { return rb_ring_state.read_pos.load() == target; });
}

} // namespace

uint64_t rb_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
uint64_t rb_timestamp_ns() { return rb_now_ns(); }

int rb_thread_start(const RenderThreadConfig *cfg) {
    if (rb_ring_state.active.load() || !cfg || !cfg->on_record || !cfg->on_context)
        return 0;
    if (cfg->ring_bytes < 1048576 || (cfg->ring_bytes & (cfg->ring_bytes - 1)) != 0)
        return 0;
    auto *buf = static_cast<uint8_t *>(std::aligned_alloc(64, size_t(cfg->ring_bytes)));
    if (!buf)
        return 0;
    rb_ring_state.buffer = buf;
    rb_ring_state.ring_bytes = cfg->ring_bytes;
    rb_ring_state.mask = cfg->ring_bytes - 1;
    rb_ring_state.write_pos.store(0);
    rb_ring_state.read_pos.store(0);
    rb_ring_state.frames_produced.store(0);
    rb_ring_state.frames_consumed.store(0);
    rb_ring_state.max_frames = cfg->max_frames < 1 ? 1 : cfg->max_frames;
    rb_ring_state.cfg = *cfg;
    rb_ring_state.deadline_ns.store(0);
    rb_ring_state.consumer_sleeping.store(0);
    rb_ring_state.producer_waiting.store(0);
    rb_ring_state.handoff_requested.store(0);
    rb_ring_state.quit.store(0);
    rb_ring_state.consumer_parked.store(0);
    rb_ring_state.rb_gl_held_flag.store(0);
    rb_ring_state.reserved = false;
    rb_ring_state.bytes_since_wake = rb_ring_state.records_since_wake = 0;
    rb_ring_state.seq_counter = 0;
    rb_ring_state.records = rb_ring_state.bytes = rb_ring_state.acquires = rb_ring_state.releases = rb_ring_state.oversize = 0;
    rb_ring_state.backpressure_waits = rb_ring_state.ring_full_waits = rb_ring_state.backpressure_ns = rb_ring_state.ring_full_ns = 0;
    rb_ring_state.acquire_ns = rb_ring_state.ring_high_water = 0;
    rb_ring_state.stall_count.store(0);
    rb_ring_state.render_busy_ns.store(0);
    rb_ring_state.render_idle_ns.store(0);
    std::memset(rb_ring_state.history, 0, sizeof rb_ring_state.history);
    rb_ring_state.history_count = 0;
    rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 0);
    rb_ring_state.active.store(1);
    try {
        rb_ring_state.thread = std::thread(consumer_main);
    } catch (...) {
        rb_ring_state.active.store(0);
        rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 1);
        std::free(rb_ring_state.buffer);
        rb_ring_state.buffer = nullptr;
        return 0;
    }
    return 1;
}

void *rb_ring_alloc(uint16_t type, uint16_t arg, uint32_t payload_bytes) {
    if (!rb_ring_state.active.load() || rb_ring_state.reserved || type == 0 || rb_ring_state.rb_gl_held_flag.load())
        return nullptr;
    const uint64_t size = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    if (size > rb_ring_state.ring_bytes / 2) {
        rb_ring_state.oversize++;
        return nullptr;
    }
    const uint64_t wp = rb_ring_state.write_pos.load(std::memory_order_relaxed);
    const uint64_t offset = wp & rb_ring_state.mask;
    const uint64_t filler = offset + size > rb_ring_state.ring_bytes ? rb_ring_state.ring_bytes - offset : 0;
    if ((wp - rb_ring_state.read_pos.load()) + filler + size > rb_ring_state.ring_bytes) {
        rb_ring_state.ring_full_waits++;
        const uint64_t t0 = rb_now_ns();
        const uint64_t need = wp + filler + size - rb_ring_state.ring_bytes;
        rb_thread_wait([need] { return rb_ring_state.read_pos.load() >= need; });
        rb_ring_state.ring_full_ns += rb_now_ns() - t0;
        rb_ring_state.stall_count.fetch_add(1);
    }
    uint64_t pos = wp;
    if (filler > 0) {
        auto *f = reinterpret_cast<RenderRingRecord *>(rb_ring_state.buffer + offset);
        *f = RenderRingRecord{uint32_t(filler), 0, 0, 0, 0};
        pos += filler;
    }
    auto *h = reinterpret_cast<RenderRingRecord *>(rb_ring_state.buffer + (pos & rb_ring_state.mask));
    *h = RenderRingRecord{uint32_t(size), type, arg, payload_bytes, rb_ring_state.seq_counter++};
    rb_ring_state.reserved = true;
    rb_ring_state.reserved_pos = pos;
    rb_ring_state.reserved_size = size;
    return h + 1;
}

void rb_ring_publish() {
    if (!rb_ring_state.reserved)
        return;
    rb_ring_state.reserved = false;
    const uint64_t wp = rb_ring_state.reserved_pos + rb_ring_state.reserved_size;
    rb_ring_state.write_pos.exchange(wp);
    rb_ring_state.records++;
    rb_ring_state.bytes += rb_ring_state.reserved_size;
    const uint64_t level = wp - rb_ring_state.read_pos.load();
    if (level > rb_ring_state.ring_high_water)
        rb_ring_state.ring_high_water = level;
    rb_ring_state.bytes_since_wake += rb_ring_state.reserved_size;
    rb_ring_state.records_since_wake++;
    if (rb_ring_state.bytes_since_wake >= 131072 || rb_ring_state.records_since_wake >= 256) {
        rb_ring_state.bytes_since_wake = rb_ring_state.records_since_wake = 0;
        wake_consumer();
    }
}

void rb_ring_frame_end() {
    if (!rb_ring_state.active.load())
        return;
    if (rb_ring_state.rb_gl_held_flag.load()) {
        rb_ring_state.frames_produced.fetch_add(1);
        rb_ring_state.frames_consumed.fetch_add(1);
        return;
    }
    rb_ring_state.frames_produced.fetch_add(1);
    const uint64_t wp = rb_ring_state.write_pos.load(std::memory_order_relaxed);
    if ((wp - rb_ring_state.read_pos.load()) + 16 > rb_ring_state.ring_bytes) {
        const uint64_t need = wp + 16 - rb_ring_state.ring_bytes;
        rb_thread_wait([need] { return rb_ring_state.read_pos.load() >= need; });
    }
    auto *h = reinterpret_cast<RenderRingRecord *>(rb_ring_state.buffer + (wp & rb_ring_state.mask));
    *h = RenderRingRecord{16, 0, 0x8000, 0, rb_ring_state.seq_counter++};
    rb_ring_state.write_pos.exchange(wp + 16);
    rb_ring_state.bytes_since_wake = rb_ring_state.records_since_wake = 0;
    wake_consumer();
    if (int64_t(rb_ring_state.frames_produced.load() - rb_ring_state.frames_consumed.load()) > rb_ring_state.max_frames) {
        rb_ring_state.backpressure_waits++;
        const uint64_t t0 = rb_now_ns();
        rb_thread_wait([] {
            return int64_t(rb_ring_state.frames_produced.load() - rb_ring_state.frames_consumed.load()) <= rb_ring_state.max_frames;
        });
        rb_ring_state.backpressure_ns += rb_now_ns() - t0;
        rb_ring_state.stall_count.fetch_add(1);
    }
}

void rb_thread_acquire_gl(const char *reason) {
    if (!rb_ring_state.active.load() || rb_ring_state.rb_gl_held_flag.load())
        return;
    const uint64_t t0 = rb_now_ns();
    drain();
    {
        std::lock_guard<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.handoff_requested.store(1);
        rb_ring_state.consumer_cv.notify_all();
    }
    rb_thread_wait([] { return rb_ring_state.consumer_parked.load() != 0; });
    rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 1);
    rb_ring_state.rb_gl_held_flag.store(1);
    const uint64_t waited = rb_now_ns() - t0;
    rb_ring_state.acquires++;
    rb_ring_state.acquire_ns += waited;
    rb_ring_state.history[rb_ring_state.history_count & 63] = RenderSyncRecord{rb_ring_state.frames_produced.load(), waited, reason ? reason : "?"};
    rb_ring_state.history_count++;
}

void rb_thread_release_gl() {
    if (!rb_ring_state.active.load() || !rb_ring_state.rb_gl_held_flag.load())
        return;
    rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 0);
    {
        std::lock_guard<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.handoff_requested.store(0);
        rb_ring_state.consumer_cv.notify_all();
    }
    rb_ring_state.releases++;
    rb_ring_state.rb_gl_held_flag.store(0);
}

void rb_thread_stop() {
    if (!rb_ring_state.active.load())
        return;
    const bool was_held = rb_ring_state.rb_gl_held_flag.load() != 0;
    if (!was_held)
        drain();
    {
        std::lock_guard<std::mutex> l(rb_ring_state.lock);
        rb_ring_state.quit.store(1);
        rb_ring_state.handoff_requested.store(0);
        rb_ring_state.consumer_cv.notify_all();
    }
    rb_ring_state.thread.join();
    rb_ring_state.active.store(0);
    rb_ring_state.rb_gl_held_flag.store(0);
    if (!was_held)
        rb_ring_state.cfg.on_context(rb_ring_state.cfg.user, 1);
    std::free(rb_ring_state.buffer);
    rb_ring_state.buffer = nullptr;
}

int rb_gl_held() { return rb_ring_state.rb_gl_held_flag.load(); }
int rb_on_render_thread() { return on_render_thread; }
int rb_thread_active() { return rb_ring_state.active.load(); }

int rb_frames_pending() {
    const int64_t d = int64_t(rb_ring_state.frames_produced.load() - rb_ring_state.frames_consumed.load()) - 1;
    return d < 0 ? 0 : int(d);
}

void rb_thread_stats(RenderThreadStats *out) {
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->records = rb_ring_state.records;
    out->bytes = rb_ring_state.bytes;
    out->frames_produced = rb_ring_state.frames_produced.load();
    out->frames_consumed = rb_ring_state.frames_consumed.load();
    out->acquires = rb_ring_state.acquires;
    out->releases = rb_ring_state.releases;
    out->oversize = rb_ring_state.oversize;
    out->backpressure_waits = rb_ring_state.backpressure_waits;
    out->ring_full_waits = rb_ring_state.ring_full_waits;
    out->backpressure_ns = rb_ring_state.backpressure_ns;
    out->ring_full_ns = rb_ring_state.ring_full_ns;
    out->acquire_ns = rb_ring_state.acquire_ns;
    out->render_busy_ns = rb_ring_state.render_busy_ns.load();
    out->render_idle_ns = rb_ring_state.render_idle_ns.load();
    out->ring_high_water = rb_ring_state.ring_high_water;
    out->max_frames = rb_ring_state.max_frames;
    out->active = rb_ring_state.active.load();
    out->held = rb_ring_state.rb_gl_held_flag.load();
}

int rb_thread_sync_history(RenderSyncRecord *out, int max) {
    if (!out || max <= 0)
        return 0;
    const uint64_t n = std::min<uint64_t>({rb_ring_state.history_count, 64, uint64_t(max)});
    for (uint64_t i = 0; i < n; i++)
        out[i] = rb_ring_state.history[(rb_ring_state.history_count - 1 - i) & 63];
    return int(n);
}

uint64_t rb_thread_stall_count() { return rb_ring_state.stall_count.load(); }
uint64_t rb_thread_idle_ns() { return rb_ring_state.render_idle_ns.load(); }
uint64_t rb_thread_busy_ns() { return rb_ring_state.render_busy_ns.load(); }

void rb_thread_set_deadline(uint64_t ns) {
    if (!on_render_thread || ns == 0)
        return;
    uint64_t cur = rb_ring_state.deadline_ns.load();
    while ((cur == 0 || cur > ns) && !rb_ring_state.deadline_ns.compare_exchange_weak(cur, ns)) {
    }
}

void rb_thread_wake_at(uint64_t ns) { rb_thread_set_deadline(ns); }
