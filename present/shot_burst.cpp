// Screenshot bursts: frames held in memory until the burst ends, then
// written as PNG files.
#include "present/shot_burst.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/png.h"
#include "base/env_switch.h"

namespace {

struct Frame {
    std::vector<uint8_t> rgb;
    char kind = 'r';
    uint64_t real_frame = 0;
};

struct Burst {
    int length = -1;  // -1 unread
    int generated_only = -1;  // -1 unread
    // Set and cleared by the presenting thread; the main thread reads it to
    // know whether the next present must be drawn for the burst.
    std::atomic<bool> running{false};
    std::string base;
    int w = 0, h = 0;
    // Frames are held uncompressed: 240 of them at 1280 x 720 take 240 * 2,764,800 bytes, about
    // 664 MB.
    std::vector<Frame> frames;
    // Makes finish() report false even when every held frame was written.
    bool failed = false;
} b;

// Writes every held frame and ends the burst; true when all were written
// and none was missing.
bool finish() {
    bool ok = !b.failed;
    for (size_t i = 0; i < b.frames.size(); i++) {
        const Frame &fr = b.frames[i];
        // The write stands left of && so that one failed file does not keep the later frames from
        // being written.
        ok = present_png_file_write(present_shot_burst_name(b.base, int(i), fr.kind, fr.real_frame), fr.rgb.data(), b.w,
                                    b.h) &&
             ok;
    }
    b.frames.clear();
    b.frames.shrink_to_fit();
    b.running = false;
    b.failed = false;
    return ok;
}

}  // namespace

bool present_png_file_write(const std::string &path, const uint8_t *rgb, int w, int h) {
    if (path.empty() || !rgb || w <= 0 || h <= 0) return false;
    const std::string temp = path + ".part";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = host_png_write(f, rgb, uint32_t(w), uint32_t(h), 3);
    // fclose flushes the last buffered bytes, so its failure counts as a failed write. It stands
    // first so that the file is closed even after an encoding error.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

int present_shot_burst_length() {
    if (b.length < 0) {
        const int64_t n = env_number("PSX_PRESENT_SHOT_BURST", 0);
        // Clamped while still 64 bits wide, so a huge value cannot wrap when narrowed to int.
        b.length = n <= 0 ? 0 : (n > 240 ? 240 : int(n));
    }
    return b.length;
}

bool present_shot_generated_only() {
    if (b.generated_only < 0)
        b.generated_only = env_switch_on_now("PSX_PRESENT_SHOT_GENERATED", EnvSwitch::OptIn) ? 1 : 0;
    return b.generated_only == 1;
}

bool present_shot_burst_running() { return b.running; }

void present_shot_burst_start(const std::string &base, int w, int h) {
    b.running = true;
    b.base = base;
    b.w = w;
    b.h = h;
    b.frames.clear();
    b.failed = false;
}

bool present_shot_burst_add(const uint8_t *rgb, int w, int h, char kind, uint64_t real_frame, bool *ok) {
    if (!b.running) return false;
    // A frame that fails this test is not stored, but it still ends the burst and marks it failed.
    bool end_early = !rgb || w != b.w || h != b.h || w <= 0 || h <= 0;
    if (!end_early) {
        try {
            Frame fr;
            fr.rgb.assign(rgb, rgb + size_t(w) * size_t(h) * 3);
            fr.kind = kind;
            fr.real_frame = real_frame;
            b.frames.push_back(std::move(fr));
        } catch (const std::bad_alloc &) {
            end_early = true;
        }
    }
    if (end_early) b.failed = true;
    // With a length of 3 the first two frames return false here and the third goes on to finish().
    // An early end skips the count.
    if (!end_early && int(b.frames.size()) < present_shot_burst_length()) return false;
    bool written = finish();
    if (ok) *ok = written;
    return true;
}

// Base "shot", index 7, kind 'g' and frame 120 give "shot_07_g_f120.png". The index is padded to
// two digits, so from 100 on it takes three.
std::string present_shot_burst_name(const std::string &base, int index, char kind, uint64_t real_frame) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "_%02d_%c_f%llu.png", index, kind, (unsigned long long)real_frame);
    return base + tail;
}

void present_shot_burst_reset() {
    b.length = -1;
    b.generated_only = -1;
    b.running = false;
    b.base.clear();
    b.w = b.h = 0;
    b.frames.clear();
    b.failed = false;
}
