#include "debug/host_profile.h"

#include <atomic>
#include <new>

#include "core/machine/cpu_context.h"
#include "platform/pc_sampler.h"

namespace {

struct Slot {
    std::atomic<uint64_t> stamp;  // sequence + 1 once written, 0 while being written
    DbgHostProfileSample sample;
};

// Allocated once when first armed and kept to the end of the process: the
// sampler's handler may still run while the process exits.
Slot *ring = nullptr;
std::atomic<uint64_t> total{0};
uintptr_t image_base = 0;

// Runs in the sampler's signal handler on the emulation thread.
void take(uintptr_t pc) {
    Slot *r = __atomic_load_n(&ring, __ATOMIC_ACQUIRE);
    if (!r) return;
    const uint64_t seq = total.load(std::memory_order_relaxed);
    Slot &s = r[seq % DBG_HOST_PROFILE_CAPACITY];
    s.stamp.store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.sample = DbgHostProfileSample{pc >= image_base ? uint64_t(pc - image_base) : 0, uint32_t(host_frame_counter),
                                    cpu_exec_phase};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.stamp.store(seq + 1, std::memory_order_release);
    total.store(seq + 1, std::memory_order_release);
}

}  // namespace

bool dbg_host_profile_set_armed(bool on, std::string *error) {
    if (!on) {
        platform_pc_sampler_stop();
        return true;
    }
    if (platform_pc_sampler_running()) return true;
    if (!ring) __atomic_store_n(&ring, new (std::nothrow) Slot[DBG_HOST_PROFILE_CAPACITY](), __ATOMIC_RELEASE);
    if (!ring) {
        if (error) *error = "no memory for the host profile ring";
        return false;
    }
    image_base = platform_image_base();
    return platform_pc_sampler_start(1000, take, error);
}

int dbg_host_profile_supported() { return platform_pc_sampler_running() ? 1 : 0; }
uint64_t dbg_host_profile_total() { return total.load(std::memory_order_acquire); }
uint64_t dbg_host_profile_image_base() { return image_base ? image_base : platform_image_base(); }

bool dbg_host_profile_get(uint64_t seq, DbgHostProfileSample *out) {
    const uint64_t t = dbg_host_profile_total();
    if (!ring || seq >= t || t - seq > DBG_HOST_PROFILE_CAPACITY) return false;
    const Slot &s = ring[seq % DBG_HOST_PROFILE_CAPACITY];
    if (s.stamp.load(std::memory_order_acquire) != seq + 1) return false;
    const DbgHostProfileSample copy = s.sample;
    if (s.stamp.load(std::memory_order_acquire) != seq + 1) return false;
    if (out) *out = copy;
    return true;
}

void dbg_host_profile_reset() {
    platform_pc_sampler_stop();
    total.store(0);
    if (ring)
        for (uint32_t i = 0; i < DBG_HOST_PROFILE_CAPACITY; ++i) ring[i].stamp.store(0, std::memory_order_relaxed);
    image_base = 0;
}
