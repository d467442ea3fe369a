// 60 FPS smoothing and the frame blend of the CPU-built picture.
#include "host/smoothing.h"
#include "base/env_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

int smooth_switch = -1;  // -1 unread
int blend_switch = -1;

struct Smoothing {
    std::vector<uint32_t> saved;
    int width = 0, height = 0;
    uint64_t hash = 0;
    bool valid = false;
    bool repeated = false;
    bool announced = false;  // the "active" line was printed in this run
} sm;

constexpr size_t kBlendCapacity = 0x50000;  // 640 x 512
struct Blend {
    std::vector<uint32_t> previous;
    size_t count = 0;
} bl;

// Mean of two pixels, each channel halved first; opaque.
inline uint32_t half_mix(uint32_t a, uint32_t b) {
    return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu));
}

void forget() {
    sm.valid = false;
    sm.repeated = false;
    sm.width = sm.height = 0;
}

bool save(const uint32_t *pixels, size_t n, int w, int h, uint64_t hash) {
    if (sm.saved.size() < n) {
        try {
            sm.saved.resize(n);
        } catch (const std::bad_alloc &) {
            forget();
            return false;
        }
    }
    std::memcpy(sm.saved.data(), pixels, n * 4);
    sm.width = w;
    sm.height = h;
    sm.hash = hash;
    sm.valid = true;
    return true;
}

}  // namespace

bool host_60fps_smoothing_enabled() {
    if (smooth_switch < 0) {
        smooth_switch = env_number("PSX_SMOOTH_60FPS", 0) != 0 ? 1 : 0;
    }
    return smooth_switch != 0;
}

void host_60fps_smoothing_set(bool on) {
    smooth_switch = on ? 1 : 0;
    if (!on && sm.valid) forget();
}

bool host_frame_blend_enabled() {
    if (blend_switch < 0) {
        blend_switch = env_switch_on_now("PSX_FRAME_BLEND", EnvSwitch::FirstIs1) ? 1 : 0;
    }
    return blend_switch != 0;
}

void host_60fps_smoothing(uint32_t *pixels, int width, int height, bool allowed) {
    if (!allowed || !pixels || !host_60fps_smoothing_enabled() || width <= 0 || height <= 0) {
        if (sm.valid) forget();
        return;
    }
    const size_t n = size_t(width) * size_t(height);
    // The hash reads every pixel of small pictures and about 4096 of
    // larger ones.
    const size_t step = n > 8191 ? (n >> 12) : 1;
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; i += step) h = (h ^ pixels[i]) * 0x100000001B3ull;
    h = (uint64_t(n) ^ h) * 0x100000001B3ull;
    if (!sm.valid || sm.width != width || sm.height != height) {
        save(pixels, n, width, height, h);
        sm.repeated = false;
        return;
    }
    if (h == sm.hash && std::memcmp(pixels, sm.saved.data(), n * 4) == 0) {
        sm.repeated = true;
        return;
    }
    if (!sm.repeated) {
        save(pixels, n, width, height, h);
        return;
    }
    // After a repeated picture: a scene cut (most samples changed a lot) is
    // shown as it is, anything else as the mean with the old picture.
    uint64_t samples = 0, sum = 0, big = 0;
    for (size_t i = 0; i < n; i += step) {
        uint32_t a = sm.saved[i], b = pixels[i];
        int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
        int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
        int db = int(a & 0xFF) - int(b & 0xFF);
        uint32_t v = uint32_t(std::abs(dr) + std::abs(dg) + std::abs(db));
        samples++;
        sum += v;
        big += v > 320;
    }
    sm.repeated = false;
    if (samples * 3 < big * 4 && samples * 360 < sum) {
        save(pixels, n, width, height, h);
        return;
    }
    sm.hash = h;
    if (!sm.announced) {
        sm.announced = true;
        std::printf("quorvanix: 60 FPS smoothing active (guest timing preserved)\n");
        std::fflush(stdout);
    }
    uint32_t *old = sm.saved.data();
    for (size_t i = 0; i < n; i++) {
        uint32_t now = pixels[i];
        pixels[i] = half_mix(old[i], now);
        old[i] = now;
    }
}

void host_60fps_smoothing_reset() { forget(); }

void host_frame_blend(uint32_t *pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    if (n > kBlendCapacity) return;
    if (bl.previous.size() < kBlendCapacity) {
        try {
            bl.previous.resize(kBlendCapacity);
        } catch (const std::bad_alloc &) {
            return;
        }
    }
    uint32_t *prev = bl.previous.data();
    if (n != bl.count) {
        std::memcpy(prev, pixels, n * 4);
        bl.count = n;
        return;
    }
    for (size_t i = 0; i < n; i++) {
        uint32_t now = pixels[i];
        pixels[i] = half_mix(prev[i], now);
        prev[i] = now;
    }
}

void host_frame_blend_reset() { bl.count = 0; }

void host_smoothing_switches_reset() {
    smooth_switch = blend_switch = -1;
    sm = Smoothing{};
    bl.count = 0;
}
