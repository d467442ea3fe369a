#include "debug/phase.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"

namespace {

struct Bucket {
    std::atomic<uint64_t> second{0};
    std::atomic<uint32_t> counts[6] = {};  // samples, interp, native, static, gpu, exc
};
Bucket buckets[DBG_PHASE_BUCKETS];
std::atomic<uint64_t> samples_total{0}, interp_total{0};

struct HotTable {
    std::atomic<uint32_t> pc[DBG_PHASE_HOT_SLOTS] = {};
    std::atomic<uint64_t> count[DBG_PHASE_HOT_SLOTS] = {};
    std::atomic<uint64_t> samples{0}, drops{0};
};
HotTable hot_native, hot_static;

// Guards sampler_held; held by the sampler thread while it takes a sample.
std::mutex sampler_mutex;
bool sampler_held = false;

// The sampler thread runs while the debug server does: the server's start
// starts it and its stop joins it. A process that ends with it running
// joins it here; defined after the mutex it locks, so the mutex outlives it.
struct SamplerOwner {
    // Guards `thread` (start against stop); not held by the thread itself.
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stop{false};
    ~SamplerOwner();
} sampler_owner;
// Set once the owner is destroyed at exit: the debug server's own owner may
// be destroyed later and stops the sampler on its way out. A plain atomic
// outlives every destructor.
std::atomic<bool> sampler_owner_gone{false};

SamplerOwner::~SamplerOwner() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    sampler_owner_gone.store(true);
}

uint64_t steady_ms() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return uint64_t(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

void bump(std::atomic<uint32_t> &c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

void hot_count(HotTable &t, uint32_t pc) {
    t.samples.fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t slot = ((pc >> 2) * 2654435761u + i) % DBG_PHASE_HOT_SLOTS;
        const uint32_t held = t.pc[slot].load(std::memory_order_relaxed);
        if (held == pc) {
            t.count[slot].fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (held == 0) {
            t.pc[slot].store(pc, std::memory_order_relaxed);
            t.count[slot].store(1, std::memory_order_relaxed);
            return;
        }
    }
    t.drops.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t (*dbg_phase_clock_ms)() = steady_ms;

void dbg_phase_sample(uint64_t now_ms, uint32_t phase, uint32_t pc, bool in_exception) {
    const uint64_t s = now_ms / 1000;
    Bucket &b = buckets[s % DBG_PHASE_BUCKETS];
    if (b.second.load(std::memory_order_relaxed) != s) {
        b.second.store(s, std::memory_order_relaxed);
        for (auto &c : b.counts) c.store(0, std::memory_order_relaxed);
    }
    bump(b.counts[0]);
    samples_total.fetch_add(1, std::memory_order_relaxed);
    switch (phase) {
    case 1:
        bump(b.counts[1]);
        interp_total.fetch_add(1, std::memory_order_relaxed);
        break;
    case 2:
        bump(b.counts[2]);
        if (pc) hot_count(hot_native, pc);
        break;
    case 3:
        bump(b.counts[3]);
        if (pc) hot_count(hot_static, pc);
        break;
    case 4: bump(b.counts[4]); break;
    default: break;
    }
    if (in_exception) bump(b.counts[5]);
}

DbgPhaseBucket dbg_phase_bucket(uint32_t index) {
    const Bucket &b = buckets[index % DBG_PHASE_BUCKETS];
    auto c = [&](int i) { return b.counts[i].load(std::memory_order_relaxed); };
    return DbgPhaseBucket{b.second.load(std::memory_order_relaxed), c(0), c(1), c(2), c(3), c(4), c(5)};
}

uint64_t dbg_phase_samples_total() { return samples_total.load(std::memory_order_relaxed); }
uint64_t dbg_phase_interp_total() { return interp_total.load(std::memory_order_relaxed); }

void dbg_phase_hot_copy(bool static_set, DbgHotSlot *out, uint64_t *set_samples, uint64_t *drops) {
    const HotTable &t = static_set ? hot_static : hot_native;
    if (out)
        for (uint32_t i = 0; i < DBG_PHASE_HOT_SLOTS; ++i)
            out[i] = DbgHotSlot{t.pc[i].load(std::memory_order_relaxed), t.count[i].load(std::memory_order_relaxed)};
    if (set_samples) *set_samples = t.samples.load(std::memory_order_relaxed);
    if (drops) *drops = t.drops.load(std::memory_order_relaxed);
}

void dbg_phase_reset() {
    for (Bucket &b : buckets) {
        b.second.store(0);
        for (auto &c : b.counts) c.store(0);
    }
    samples_total.store(0);
    interp_total.store(0);
    for (HotTable *t : {&hot_native, &hot_static}) {
        for (uint32_t i = 0; i < DBG_PHASE_HOT_SLOTS; ++i) {
            t->pc[i].store(0);
            t->count[i].store(0);
        }
        t->samples.store(0);
        t->drops.store(0);
    }
}

void dbg_phase_sampler_hold(bool hold) {
    std::lock_guard<std::mutex> lock(sampler_mutex);
    sampler_held = hold;
}

void dbg_phase_sampler_start() {
    if (sampler_owner_gone.load()) return;
    // Guards the owner's thread against a start racing a stop; never held
    // while a sample is taken.
    std::lock_guard<std::mutex> lock(sampler_owner.mutex);
    if (sampler_owner.thread.joinable()) return;
    sampler_owner.stop.store(false);
    try {
        sampler_owner.thread = std::thread([] {
            while (!sampler_owner.stop.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Plain reads of the emulation thread's words: a stale or
                // torn value only misplaces one sample.
                const uint32_t phase = __atomic_load_n(&cpu_exec_phase, __ATOMIC_RELAXED);
                // Static code is credited to the function it runs in, also
                // one entered by a direct call (current_func), not to the
                // last dispatch target.
                const uint32_t pc = __atomic_load_n(phase == 3 ? &current_func : &cpu_dispatch_pc, __ATOMIC_RELAXED);
                const bool in_exc = __atomic_load_n(&irq_handler_active, __ATOMIC_RELAXED);
                std::lock_guard<std::mutex> lock(sampler_mutex);
                if (!sampler_held) dbg_phase_sample(dbg_phase_clock_ms(), phase, pc, in_exc);
            }
        });
    } catch (...) {
    }
}

void dbg_phase_sampler_stop() {
    if (sampler_owner_gone.load()) return;
    std::lock_guard<std::mutex> lock(sampler_owner.mutex);
    sampler_owner.stop.store(true);
    if (sampler_owner.thread.joinable()) sampler_owner.thread.join();
}

bool dbg_phase_sampler_running() {
    if (sampler_owner_gone.load()) return false;
    std::lock_guard<std::mutex> lock(sampler_owner.mutex);
    return sampler_owner.thread.joinable();
}
