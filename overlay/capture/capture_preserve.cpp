// The preserve writer: snapshots of outgoing code, taken before a CD-ROM
// transfer overwrites it, written in order on their own thread with
// retries, and drained at shutdown.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "overlay/ovl_capture.h"
#include "overlay/capture/capture_internal.h"
#include "platform/thread_name.h"

namespace {

uint64_t preserve_delay_ms(uint32_t attempts) { return attempts >= 4 ? 1000 : 100ull * attempts; }

// Writes the snapshot at the head of the preserve queue; false when the
// queue is empty. Called and returns with the lock held; the write itself
// runs without it.
bool preserve_one(std::unique_lock<std::mutex> &g) {
    if (ovl_store.preserve_queue.empty()) return false;
    std::unique_ptr<Snapshot> snap = std::move(ovl_store.preserve_queue.front());
    ovl_store.preserve_queue.pop_front();
    g.unlock();
    const uint64_t result = ovl_capture_publish(*snap, snap->dispatch.data(), snap->segments.data(), snap->executed.data(),
                                    snap->ram.data(), "preserve-outgoing");
    if (result) {
        ++ovl_store.preserved;
        g.lock();
        return true;
    }
    const uint32_t attempts = ++snap->retries;
    ++ovl_store.preserve_retries;
    g.lock();
    if (ovl_store.preserve_stop && attempts >= 5) {
        std::fprintf(stderr, "quorvanix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
        ++ovl_store.preserve_given_up;
        return true;
    }
    // Back at the tail, so later snapshots are not held up by this one.
    ovl_store.preserve_queue.push_back(std::move(snap));
    g.unlock();
    ovl_capture_preserve_sleep(preserve_delay_ms(attempts));
    g.lock();
    return true;
}

void preserve_body() {
    platform_thread_set_name("overlay-preserve-write");
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> g(ovl_store.preserve_lock);
    for (;;) {
        ovl_store.preserve_cv.wait(g, [] { return ovl_store.preserve_stop || !ovl_store.preserve_queue.empty(); });
        if (!preserve_one(g)) return;  // stopped and drained
    }
}

}  // namespace

void ovl_capture_sleep_ms(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*ovl_capture_preserve_sleep)(uint64_t ms) = ovl_capture_sleep_ms;

bool ovl_capture_preserve_start() {
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    if (ovl_store.preserve_thread.joinable()) return true;
    ovl_store.preserve_stop = false;
    try {
        ovl_store.preserve_thread = std::thread(preserve_body);
    } catch (...) {
        return false;
    }
    return true;
}

bool ovl_capture_preserve_queue_snapshot(std::unique_ptr<Snapshot> &snap) {
    if (!snap || !ovl_capture_preserve_start()) return false;
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    try {
        ovl_store.preserve_queue.push_back(std::move(snap));
    } catch (...) {
        return false;
    }
    ovl_store.preserve_cv.notify_all();
    return true;
}

void ovl_capture_preserve_shutdown() {
    if (ovl_store.pending) {
        if (ovl_store.writer.joinable()) ovl_store.writer.join();
        ovl_store.writer_state = 0;
        std::unique_ptr<Snapshot> snap = std::move(ovl_store.pending);
        if (snap->result == 0) snap->retries = 0;  // from here on it counts preserve attempts
        // A periodic snapshot whose commit kept failing gets the preserve
        // writer's retries before the process ends.
        if (snap->result == 0 && !ovl_capture_preserve_queue_snapshot(snap))
            std::fprintf(stderr, "quorvanix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
    }
    std::thread t;
    std::unique_lock<std::mutex> g(ovl_store.preserve_lock);
    if (!ovl_store.preserve_thread.joinable()) return;
    ovl_store.preserve_stop = true;
    ovl_store.preserve_cv.notify_all();
    t = std::move(ovl_store.preserve_thread);
    // The exit path drains the queue too: the writer runs at a low priority
    // and may get little time on a busy machine.
    while (preserve_one(g)) {
    }
    g.unlock();
    t.join();
    g.lock();
    ovl_store.preserve_queue.clear();
    ovl_store.preserve_stop = false;
}

OvlPreserveStats ovl_capture_preserve_stats() {
    OvlPreserveStats s{};
    s.written = ovl_store.preserved;
    s.retries = ovl_store.preserve_retries;
    s.given_up = ovl_store.preserve_given_up;
    s.sync_fallbacks = ovl_store.preserve_sync;
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    s.queued = static_cast<uint32_t>(ovl_store.preserve_queue.size());
    s.running = ovl_store.preserve_thread.joinable() ? 1 : 0;
    return s;
}

