// Present-thread slot queue: the rendering thread owns one slot and draws
// into it; a submit queues it for the present thread and hands out the next
// free slot with the completion token of its last presentation.
#include "gl/render_ring.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace {
struct Slot {
    int state; // 0 free, 1 owned by the renderer, 2 queued, 3 being presented
    void *frame;
    uint64_t token;
};

struct PresentState {
    PresentThreadConfig cfg{};
    Slot slots[4]{};
    int queue[4]{};
    int head = 0, count = 0;
    int current = -1;
    bool running = false, quit = false, init_done = false;
    int init_result = 0;
    std::mutex lock;
    std::condition_variable cv;
    PresentThreadStats stats{};
    std::thread thread;
};

PresentState ps;

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void present_main() {
    const int r = ps.cfg.on_init(ps.cfg.user, 1);
    {
        std::lock_guard<std::mutex> l(ps.lock);
        ps.init_done = true;
        ps.init_result = r;
        ps.cv.notify_all();
    }
    if (!r)
        return;
    std::unique_lock<std::mutex> l(ps.lock);
    for (;;) {
        while (ps.count == 0 && !ps.quit)
            ps.cv.wait(l);
        if (ps.count == 0 && ps.quit)
            break;
        const int i = ps.queue[ps.head];
        ps.head = (ps.head + 1) % 4;
        ps.count--;
        ps.slots[i].state = 3;
        void *frame = ps.slots[i].frame;
        ps.slots[i].frame = nullptr;
        l.unlock();
        const uint64_t t0 = now_ns();
        const uint64_t token = ps.cfg.on_present(ps.cfg.user, i, frame);
        const uint64_t dt = now_ns() - t0;
        l.lock();
        ps.stats.presents++;
        ps.stats.present_ns_total += dt;
        if (dt > ps.stats.present_ns_max)
            ps.stats.present_ns_max = dt;
        ps.slots[i].token = token;
        ps.slots[i].state = 0;
        ps.cv.notify_all();
    }
    for (int i = 0; i < ps.cfg.slots; i++) {
        if (ps.slots[i].token != 0) {
            if (ps.cfg.on_release)
                ps.cfg.on_release(ps.cfg.user, ps.slots[i].token);
            ps.slots[i].token = 0;
        }
    }
    l.unlock();
    ps.cfg.on_init(ps.cfg.user, 0);
}
} // namespace

int rb_present_thread_start(const PresentThreadConfig *cfg) {
    if (ps.running || !cfg || !cfg->on_init || !cfg->on_present || cfg->slots < 2 || cfg->slots > 4)
        return 0;
    {
        std::lock_guard<std::mutex> l(ps.lock);
        ps.cfg = *cfg;
        ps.stats = PresentThreadStats{};
        ps.stats.slots = cfg->slots;
        ps.init_done = false;
        ps.init_result = 0;
        ps.quit = false;
        ps.head = ps.count = 0;
        for (int i = 0; i < 4; i++)
            ps.slots[i] = Slot{i == 0 ? 1 : 0, nullptr, 0};
        ps.current = 0;
    }
    try {
        ps.thread = std::thread(present_main);
    } catch (...) {
        ps.current = -1;
        return 0;
    }
    // One step above normal where the platform allows it; refusal is harmless.
    sched_param sp{};
    int policy = 0;
    if (pthread_getschedparam(ps.thread.native_handle(), &policy, &sp) == 0 && policy != SCHED_OTHER) {
        sp.sched_priority = std::min(sp.sched_priority + 1, sched_get_priority_max(policy));
        pthread_setschedparam(ps.thread.native_handle(), policy, &sp);
    }
    std::unique_lock<std::mutex> l(ps.lock);
    while (!ps.init_done)
        ps.cv.wait(l);
    if (!ps.init_result) {
        l.unlock();
        ps.thread.join();
        ps.current = -1;
        return 0;
    }
    ps.running = true;
    return 1;
}

int rb_present_thread_submit(void *frame, uint64_t *out_token, uint64_t *out_wait_ns) {
    if (out_token)
        *out_token = 0;
    if (out_wait_ns)
        *out_wait_ns = 0;
    if (!ps.running)
        return -1;
    std::unique_lock<std::mutex> l(ps.lock);
    const int cur = ps.current;
    ps.slots[cur].frame = frame;
    ps.slots[cur].state = 2;
    ps.queue[(ps.head + ps.count) % 4] = cur;
    ps.count++;
    ps.stats.submits++;
    if (ps.count > ps.stats.queued_high)
        ps.stats.queued_high = ps.count;
    ps.cv.notify_all();
    bool waited = false;
    uint64_t t0 = 0;
    int found = -1;
    for (;;) {
        for (int k = 1; k <= ps.cfg.slots; k++) {
            const int i = (cur + k) % ps.cfg.slots;
            if (ps.slots[i].state == 0) {
                found = i;
                break;
            }
        }
        if (found >= 0)
            break;
        if (!waited) {
            waited = true;
            t0 = now_ns();
            ps.stats.waits++;
        }
        ps.cv.wait(l);
    }
    if (waited) {
        const uint64_t dt = now_ns() - t0;
        ps.stats.wait_ns += dt;
        if (out_wait_ns)
            *out_wait_ns = dt;
    }
    Slot &s = ps.slots[found];
    s.state = 1;
    ps.current = found;
    if (out_token)
        *out_token = s.token;
    else if (s.token != 0 && ps.cfg.on_release)
        ps.cfg.on_release(ps.cfg.user, s.token);
    s.token = 0;
    return found;
}

void rb_present_thread_stop() {
    if (!ps.running)
        return;
    {
        std::lock_guard<std::mutex> l(ps.lock);
        ps.quit = true;
        ps.cv.notify_all();
    }
    ps.thread.join();
    ps.running = false;
    ps.current = -1;
}

int rb_present_thread_current_slot() {
    std::lock_guard<std::mutex> l(ps.lock);
    return ps.running ? ps.current : -1;
}

int rb_present_thread_running() { return ps.running ? 1 : 0; }

void rb_present_thread_stats(PresentThreadStats *out) {
    if (!out)
        return;
    std::lock_guard<std::mutex> l(ps.lock);
    *out = ps.stats;
}
