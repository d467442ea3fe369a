// A GTE on a CPU context together with a freshly reset GPU on the software
// backend, the precision shadow and the widescreen layer at their start-up
// state, and a renderer table that records what the GPU hands over per
// triangle while the software rasteriser still draws.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

// Where the tests put a GPU packet in RAM, and the command word of a flat
// white triangle.
inline constexpr uint32_t kPacket = 0x80100000u;
inline constexpr uint32_t kFlatTriangle = 0x20FFFFFFu;

struct PreciseCall {
    int on;
    int x[3], y[3];
};
inline std::vector<PreciseCall> g_precise_calls;
inline std::vector<std::vector<float>> g_weight_calls;
inline RendererOps g_recording_ops;

inline void record_precise(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_precise_calls.push_back({on, {x0, x1, x2}, {y0, y1, y2}});
    sw_ops.set_precise_xy(on, x0, y0, x1, y1, x2, y2);
}
inline int record_weights(int on, float w0, float w1, float w2) {
    if (on) g_weight_calls.push_back({w0, w1, w2});
    return sw_ops.set_vertex_w ? sw_ops.set_vertex_w(on, w0, w1, w2) : 0;
}

inline void precision_fatal(const char *) {}

class PrecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&ctx, 0, sizeof ctx);
        core_services_reset_defaults();
        gpu_hooks = {};
        gpu_set_texture_correction(0);  // the GPU keeps it across resets
        gpu_hooks.fatal_halt = precision_fatal;
        gpu_hooks.frame_counter = &frame;
        gte_hooks = GteHooks{};
        gte_projection_reset();
        pgxp_reset_all();
        ws_reset_all();
        gte_install_services();
        rb_hdtex_hooks = {};
        rb_select_backend(RB_KIND_SOFTWARE);
        sw_set_scale(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000});
        g_recording_ops = sw_ops;
        g_recording_ops.set_precise_xy = record_precise;
        g_recording_ops.set_vertex_w = record_weights;
        rb_active_ops = &g_recording_ops;
        g_precise_calls.clear();
        g_weight_calls.clear();
    }
    void TearDown() override {
        rb_select_backend(RB_KIND_SOFTWARE);
        pgxp_reset_all();
        ws_reset_all();
        gte_hooks = GteHooks{};
        gpu_hooks = {};
        gpu_set_texture_correction(0);
        gte_projection_reset();
        core_services_reset_defaults();
    }

    void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_gp0_write(w);
    }
    // A packet sent the way DMA sends it: each word with its guest address.
    void send_packet(uint32_t address, const std::vector<uint32_t> &words) {
        for (size_t i = 0; i < words.size(); i++) {
            gpu_set_packet_source(address + 4 * uint32_t(i));
            gpu_gp0_write(words[i]);
        }
        gpu_set_packet_source(0xFFFFFFFFu);
    }
    // A simple camera: identity rotation, the model `depth` units ahead,
    // H = 0x200, the screen centre at (160, 120).
    void camera(int32_t depth) {
        gte_write_ctrl(&ctx, 0, 0x1000);
        gte_write_ctrl(&ctx, 1, 0);
        gte_write_ctrl(&ctx, 2, 0x1000);
        gte_write_ctrl(&ctx, 3, 0);
        gte_write_ctrl(&ctx, 4, 0x1000);
        gte_write_ctrl(&ctx, 5, 0);
        gte_write_ctrl(&ctx, 6, 0);
        gte_write_ctrl(&ctx, 7, uint32_t(depth));
        gte_write_ctrl(&ctx, 24, 160u << 16);
        gte_write_ctrl(&ctx, 25, 120u << 16);
        gte_write_ctrl(&ctx, 26, 0x200);
    }
    // One frame of a split display drawn as two views (the left half's
    // drawing area, then the right half's, on a display at VRAM x 0 of
    // `width` pixels), then the whole VRAM again, then VBlank.
    void split_views_frame(int width = 320) {
        const uint32_t h = uint32_t(width / 2);
        gp0({0xE3000000, 0xE4000000 | 239u << 10 | (h - 1), 0xE3000000 | h, 0xE4000000 | 239u << 10 | (2 * h - 1),
             0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        gpu_vblank();
    }
    static uint32_t pack(int x, int y) { return (uint32_t(x) & 0xFFFF) | uint32_t(y) << 16; }
    // RTPT of three model points (z 0).
    void project3(const int v[3][2]) {
        for (int i = 0; i < 3; i++) {
            gte_write_data(&ctx, 2 * i, pack(v[i][0], v[i][1]));
            gte_write_data(&ctx, 2 * i + 1, 0);
        }
        gte_execute(&ctx, 0x80030, 0);
    }
    // What SWC2 of SXY0-SXY2 into words 1-3 of a packet at `address` does.
    std::vector<uint32_t> store_triangle(uint32_t address, uint32_t command) {
        std::vector<uint32_t> words{command};
        for (int i = 0; i < 3; i++) {
            words.push_back(gte_read_data(&ctx, 12 + i));
            gte_sxy_store_hook(address + 4 * uint32_t(i + 1), 12 + i);
        }
        return words;
    }

    CpuContext ctx;
    uint64_t frame = 100;
};
