// Shared fixture for GPU tests: a freshly reset GPU on the software backend
// with the whole VRAM as drawing area, and helpers to feed GP0 words and
// read pixels back.
#pragma once
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Puts the GPU into a known state before each test and records what its hooks report. SetUp
// installs the hooks, which write to these globals, then resets the GPU and opens the drawing
// area. Tests send words through gp0 and check gpu_vram_array through px.
inline std::vector<std::string> g_fatal_texts;
inline int g_irq_count = 0;
inline int g_last_standard = -1;

inline void test_fatal(const char *text) { g_fatal_texts.emplace_back(text); }
inline void test_irq(int line, uint32_t) {
    if (line == 0)
        g_irq_count++;
}
inline int test_standard(int pal) {
    g_last_standard = pal;
    return 1;
}

// Channels are not masked, so each must be 0..31 or it spills into the next.
constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
// Coordinates keep 11 bits, so -1 is sent as 0x7FF.
constexpr uint32_t xy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }
constexpr uint32_t wh(int w, int h) { return uint32_t(h) << 16 | uint32_t(w); }

class GpuTest : public ::testing::Test {
protected:
    // Hooks and counters are prepared before gpu_reset, so whatever the reset reports is recorded.
    void SetUp() override {
        gpu_hooks = {};
        gpu_hooks.fatal_halt = test_fatal;
        gpu_hooks.irq_raise = test_irq;
        gpu_hooks.tmr_set_video_standard = test_standard;
        g_fatal_texts.clear();
        g_irq_count = 0;
        g_last_standard = -1;
        rb_hdtex_hooks = {};
        rb_select_backend(RB_KIND_SOFTWARE);
        sw_set_scale(1);
        sw_set_span_batches(1);
        sw_set_triangle_lanes(1);
        gpu_reset(1);
        gpu_upload_history_forget();
        // The area's corners are inclusive: 0, 0 to 1023, 511.
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
    }
    // These settings are global and would otherwise carry over into later tests.
    void TearDown() override {
        sw_set_scale(1);
        sw_set_span_batches(1);
        sw_set_triangle_lanes(1);
    }

    void gp0(uint32_t w) { gpu_gp0_write(w); }
    void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            gpu_gp0_write(w);
    }
    static uint16_t px(int x, int y) { return gpu_vram_array[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
    // Unlike px, this does not wrap, so coordinates must lie inside VRAM.
    static void set_px(int x, int y, uint16_t v) { gpu_vram_array[size_t(y) * 1024 + size_t(x)] = v; }

    // CPU-to-VRAM transfer of w x h pixels through GP0.
    void upload(int x, int y, int w, int h, const std::vector<uint16_t> &pixels) {
        gp0({0xA0000000, xy(x, y), wh(w, h)});
        for (size_t i = 0; i < pixels.size(); i += 2) {
            // Two pixels share a word, the first in the low half; an odd count is padded with
            // zero.
            uint32_t lo = pixels[i], hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
            gp0(hi << 16 | lo);
        }
    }

    // Count of pixels in a rectangle that differ from `value`.
    static int count_not(int x, int y, int w, int h, uint16_t value) {
        int n = 0;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                n += px(x + i, y + j) != value;
        return n;
    }
};
