/*
 * Passes slot numbers from the drawing thread to one worker thread through a small FIFO, with all
 * state in one global guarded by one mutex and one condition variable. A submit queues the slot
 * being written and blocks until another is free. The worker pops the oldest slot, runs on_present
 * with the lock released, stores the fence it returns and frees the slot. That fence goes back to
 * the producer when it next gets the slot. A submit is refused until a start has succeeded, and
 * stop lets the worker empty the queue before joining it.
 */
#include "present/present_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Service {
    // Guards every field below (slots, queue, counters, flags, config);
    // on_present and on_init run without it, drop_fence with it held.
    std::mutex lock;
    std::condition_variable cv;
    std::thread thread;
    PresentThreadConfig config{};
    bool running = false;
    bool quit = false;
    int state[4] = {};
    // The producer's fence, held from submit until the worker takes the slot off the queue.
    void *queued_fence[4] = {};
    void *stored_fence[4] = {};
    // Ring of slot indices, oldest at fifo_head. A slot is queued at most once at a time, so four
    // entries are enough for four slots.
    int fifo[4] = {};
    int fifo_head = 0, fifo_count = 0;
    int writing = -1;
    PresentThreadStats stats{};
    // start handshake
    bool init_done = false, init_result = false;
};
Service g;

// 0 when the present thread's priority was raised, else the error that
// refused it (an unprivileged process may not lower a nice value).
std::atomic<int> priority_error{0};

// Presentations must not wait behind emulation work: the present thread
// runs one step above the priority of the thread that started it.
void raise_priority(int creator_nice) {
    const pid_t tid = pid_t(syscall(SYS_gettid));
    // On Linux a thread id given to PRIO_PROCESS changes that thread alone. A creator at nice 0
    // asks for -1 here.
    priority_error = setpriority(PRIO_PROCESS, id_t(tid), creator_nice - 1) == 0 ? 0 : errno;
}

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A fence nobody will collect goes to on_release when the caller gave one.
// Called with the lock held.
void drop_fence(void *fence) {
    if (fence && g.config.on_release) g.config.on_release(g.config.user, fence);
}

void thread_main(int creator_nice) {
    raise_priority(creator_nice);
    bool ok = g.config.on_init(g.config.user, 1);
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.init_done = true;
        g.init_result = ok;
    }
    g.cv.notify_all();
    // A failed on_init gets no closing call with 0; the starter reads init_result and joins this
    // thread.
    if (!ok) return;
    std::unique_lock<std::mutex> l(g.lock);
    for (;;) {
        g.cv.wait(l, [] { return g.fifo_count > 0 || g.quit; });
        // The queue is looked at before quit, so slots queued ahead of a stop are still shown.
        if (g.fifo_count == 0) break;  // quit with nothing left to show
        int slot = g.fifo[g.fifo_head];
        g.fifo_head = (g.fifo_head + 1) % 4;
        g.fifo_count--;
        g.state[slot] = kSlotPresenting;
        void *fence = g.queued_fence[slot];
        g.queued_fence[slot] = nullptr;
        // on_present can block on a fence or a swap, so it runs unlocked and submits can go on.
        // The presenting state keeps find_free from handing out this slot meanwhile.
        l.unlock();
        uint64_t t0 = now_ns();
        void *done = g.config.on_present(g.config.user, slot, fence);
        uint64_t dt = now_ns() - t0;
        l.lock();
        if (g.stored_fence[slot]) {
            void *old = g.stored_fence[slot];
            g.stored_fence[slot] = nullptr;
            drop_fence(old);
        }
        g.stored_fence[slot] = done;
        g.state[slot] = kSlotFree;
        g.stats.presents++;
        g.stats.present_ns_total += dt;
        g.stats.present_ns_max = std::max(g.stats.present_ns_max, dt);
        g.cv.notify_all();
    }
    // The remaining fences are dropped on this thread before the closing on_init call, so
    // on_release still runs with whatever on_init set up.
    for (int i = 0; i < 4; i++) {
        drop_fence(g.stored_fence[i]);
        g.stored_fence[i] = nullptr;
    }
    l.unlock();
    g.config.on_init(g.config.user, 0);
}

}  // namespace

int present_thread_clamp_slots(int n) { return std::clamp(n, 2, 4); }

int rb_present_thread_start(const PresentThreadConfig &config) {
    std::unique_lock<std::mutex> l(g.lock);
    // The joinable test also refuses a second start while the first is still waiting for
    // init_done, when running is not yet true.
    if (g.running || g.thread.joinable()) return 0;
    if (!config.on_init || !config.on_present) return 0;
    if (config.slots < 2 || config.slots > 4) return 0;
    g.config = config;
    g.quit = false;
    for (int i = 0; i < 4; i++) {
        g.state[i] = kSlotFree;
        g.queued_fence[i] = g.stored_fence[i] = nullptr;
    }
    g.state[0] = kSlotWriting;
    g.writing = 0;
    g.fifo_head = g.fifo_count = 0;
    g.stats = PresentThreadStats{};
    g.stats.slots = config.slots;
    g.init_done = g.init_result = false;
    // getpriority may return -1 as a real nice value, so only errno tells a failure apart. A
    // failed read counts as nice 0.
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    try {
        g.thread = std::thread(thread_main, errno == 0 ? nice_now : 0);
    } catch (const std::system_error &) {
        // No thread (out of threads or memory): the caller swaps on its own.
        g.writing = -1;
        g.stats = PresentThreadStats{};
        return 0;
    }
    // Waiting releases the lock, which thread_main needs to publish its result. The priority raise
    // comes before that, so priority_error is settled when start returns.
    g.cv.wait(l, [] { return g.init_done; });
    if (!g.init_result) {
        l.unlock();
        g.thread.join();
        l.lock();
        g.writing = -1;
        g.stats = PresentThreadStats{};
        return 0;
    }
    g.running = true;
    return 1;
}

void rb_present_thread_stop() {
    {
        std::lock_guard<std::mutex> l(g.lock);
        if (!g.running) return;
        g.quit = true;
    }
    g.cv.notify_all();
    // Joined without the lock, since the worker needs it to drain the queue; holding it here would
    // deadlock.
    g.thread.join();
    std::lock_guard<std::mutex> l(g.lock);
    // A fence left on the slot being written was never queued.
    for (int i = 0; i < 4; i++) {
        drop_fence(g.queued_fence[i]);
        g.queued_fence[i] = nullptr;
        g.state[i] = kSlotFree;
    }
    g.running = false;
    g.writing = -1;
    g.stats = PresentThreadStats{};
}

int rb_present_thread_current_slot() {
    std::lock_guard<std::mutex> l(g.lock);
    return g.running ? g.writing : -1;
}

int rb_present_thread_running() {
    std::lock_guard<std::mutex> l(g.lock);
    return g.running ? 1 : 0;
}

int rb_present_thread_submit(void *fence, void **out_token, uint64_t *out_wait_ns) {
    std::unique_lock<std::mutex> l(g.lock);
    if (out_token) *out_token = nullptr;
    if (out_wait_ns) *out_wait_ns = 0;
    if (!g.running || g.writing < 0) return -1;
    int n = g.config.slots;
    int s = g.writing;
    g.state[s] = kSlotQueued;
    g.queued_fence[s] = fence;
    // The tail wraps: with the head at 3 and two entries queued, the new one goes to index 1.
    g.fifo[(g.fifo_head + g.fifo_count) % 4] = s;
    g.fifo_count++;
    g.stats.queued_high = std::max(g.stats.queued_high, g.fifo_count);
    g.stats.submits++;
    g.cv.notify_all();
    auto find_free = [&]() {
        // Starts after the slot just queued and tries that slot last, so slots are used in turn:
        // with n = 3 and s = 1 the order is 2, 0, 1.
        for (int k = 1; k <= n; k++) {
            int i = (s + k) % n;
            if (g.state[i] == kSlotFree) return i;
        }
        return -1;
    };
    int next = find_free();
    if (next < 0) {
        uint64_t t0 = now_ns();
        g.stats.waits++;
        // The worker's notify after each presentation ends this wait. With two slots it happens
        // whenever the other one is still queued or being shown.
        g.cv.wait(l, [&] { return (next = find_free()) >= 0; });
        uint64_t dt = now_ns() - t0;
        g.stats.wait_ns += dt;
        if (out_wait_ns) *out_wait_ns = dt;
    }
    g.state[next] = kSlotWriting;
    g.writing = next;
    void *back = g.stored_fence[next];
    g.stored_fence[next] = nullptr;
    if (out_token) *out_token = back;
    else drop_fence(back);
    return next;
}

void rb_present_thread_stats(PresentThreadStats *out) {
    if (!out) return;
    std::lock_guard<std::mutex> l(g.lock);
    *out = g.running ? g.stats : PresentThreadStats{};
}

int rb_present_thread_priority_error() { return priority_error.load(); }
