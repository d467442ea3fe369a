#include "present/present_ring.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gl/gl_render_thread.h"
#include "base/env_switch.h"

namespace {

PresentRecord ring[kPresentRecordCapacity];
std::atomic<uint64_t> total{0};
std::atomic<int> probe_switch{-1};

}  // namespace

void present_record_append(const PresentRecord &record) {
    const uint64_t n = total.load(std::memory_order_relaxed);
    ring[n & (kPresentRecordCapacity - 1)] = record;
    total.store(n + 1, std::memory_order_release);
}

uint64_t present_record_total() { return total.load(std::memory_order_acquire); }

bool present_record_get(uint64_t seq, PresentRecord *out) {
    const uint64_t n = total.load(std::memory_order_acquire);
    if (!out || seq >= n || n - seq > kPresentRecordCapacity) return false;
    *out = ring[seq & (kPresentRecordCapacity - 1)];
    return true;
}

void present_record_reset() { total.store(0, std::memory_order_release); }

int present_probe_enabled() {
    int v = probe_switch.load(std::memory_order_relaxed);
    if (v < 0) {
        v = env_switch_on_now("PSX_GL_PRESENT_PROBE", EnvSwitch::FirstIs1) ? 1 : 0;
        probe_switch.store(v, std::memory_order_relaxed);
    }
    return v;
}

void present_probe_switch_reset() { probe_switch.store(-1, std::memory_order_relaxed); }

uint64_t gl_pres_total() {
    gl_render_sync("pres_total");
    return present_record_total();
}

int gl_pres_get(uint64_t seq, void *out36) {
    gl_render_sync("pres_get");
    PresentRecord r;
    if (!out36 || !present_record_get(seq, &r)) return 0;
    std::memcpy(out36, &r, sizeof r);
    return 1;
}
