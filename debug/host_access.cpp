#include "debug/host_access.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/png.h"
#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"

int dbg_present_available = 0;

namespace {

CpuContext *published = nullptr;
std::mutex present_mutex;
bool shot_pending = false;
char shot_path[512];
int shot_last_ok = 0;
std::atomic<uint32_t> shot_seq{0};

}  // namespace

void dbg_set_cpu_context(CpuContext *ctx) { published = ctx; }
uint32_t dbg_cpu_ra() { return published ? published->gpr[31] : 0; }

int dbg_present_shot_request(const char *path) {
    if (!path || !*path || !dbg_present_available) return 0;
    std::lock_guard<std::mutex> lock(present_mutex);
    std::strncpy(shot_path, path, sizeof shot_path - 1);
    shot_path[sizeof shot_path - 1] = '\0';
    shot_pending = true;
    return 1;
}

int dbg_present_shot_take(char *path, size_t size) {
    std::lock_guard<std::mutex> lock(present_mutex);
    if (!shot_pending || !path || size == 0) return 0;
    std::strncpy(path, shot_path, size - 1);
    path[size - 1] = '\0';
    shot_pending = false;
    return 1;
}

void dbg_present_shot_complete(int ok) {
    {
        std::lock_guard<std::mutex> lock(present_mutex);
        shot_last_ok = ok ? 1 : 0;
    }
    shot_seq.fetch_add(1);
}

int dbg_present_shot_last_ok() {
    std::lock_guard<std::mutex> lock(present_mutex);
    return shot_last_ok;
}
uint32_t dbg_present_shot_seq() { return shot_seq.load(); }

uint64_t dbg_vram_hash() {
    const uint16_t *vram = gpu_vram();
    uint64_t h = 0x14650FB0739D0383ull;
    if (!vram) return h;
    for (uint32_t i = 0; i < 1024u * 512u; ++i) {
        uint16_t px = vram[i];
        h = (h ^ uint8_t(px)) * 0x100000001B3ull;
        h = (h ^ uint8_t(px >> 8)) * 0x100000001B3ull;
    }
    return h;
}

int dbg_png_write(FILE *file, const uint8_t *pixels, uint32_t width, uint32_t height, int bytes_per_pixel) {
    if (!file || !pixels || width == 0 || height == 0 || (bytes_per_pixel != 3 && bytes_per_pixel != 4)) return 0;
    return host_png_write(file, pixels, width, height, bytes_per_pixel) ? 1 : 0;
}
