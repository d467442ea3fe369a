// Shared set-up of the renderer tests: one EGL surfaceless context for the
// whole test program, the GPU driven through the backend thunks on either
// table, and the software rasteriser as the oracle.
#pragma once
#include "base/png.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "tests/support/test_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The renderer's context, current on this thread: a test that made a
// context of its own current leaves the renderer's one idle, and GL calls
// would go nowhere.
// Only a machine without OpenGL skips: where a bare context opens but the
// renderer's does not (a shader that no longer compiles, a pipeline step
// that fails), every test that asks is failed instead of skipped.
inline bool gl_test_context() {
    static int made = -1;
    static bool pipeline_broken = false;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
        if (made != 1) {
            char err[256] = {};
            if (GlContext *bare = gl_context_open(nullptr, err, sizeof err)) {
                pipeline_broken = true;
                gl_context_close(bare);
            }
        }
    }
    if (pipeline_broken)
        ADD_FAILURE() << "an OpenGL context opens on this machine, but the renderer's pipeline does not start "
                         "(see the \"GL pipeline init failed\" line above)";
    if (made == 1 && gl_renderer_state.context && !gl_renderer_state.render_thread_mode)
        gl_context_make_current(gl_renderer_state.context);
    return made == 1;
}

// Pictures go to the test process's own output folder, never the build tree.
inline std::string gl_test_picture(const std::string &name) { return test_output_path(name); }

// Writes the 1x VRAM image as a PNG (RGB of the 15-bit pixels).
inline void gl_test_write_vram_png(const std::string &path, const uint16_t *vram, int x, int y, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const uint32_t c = sw_pixel_to_rgb32(vram[size_t(y + j) * 1024 + size_t(x + i)]);
            uint8_t *p = &rgb[(size_t(j) * size_t(w) + size_t(i)) * 3];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    if (FILE *f = std::fopen(gl_test_picture(path).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

// Writes a rectangle of the scaled surface as seen at the internal scale.
inline void gl_test_write_scaled_png(const std::string &path, int x, int y, int w, int h) {
    const int s = gl_renderer_state.surface_scale;
    std::vector<uint32_t> px(size_t(w * s) * size_t(h * s));
    int ow = 0, oh = 0;
    if (!gl_read_scaled_rect(x, y, w, h, px.data(), w * s * 4, int(px.size()), &ow, &oh))
        return;
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    if (FILE *f = std::fopen(gl_test_picture(path).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(ow), uint32_t(oh), 3);
        std::fclose(f);
    }
}

// Runs ops once on the software rasteriser and once on the OpenGL renderer
// (at the given scale, on the render thread or not) from the same start,
// and returns both VRAM images; the OpenGL one read through the backend's
// transfer-out (a read-back of the GPU surface).
// Above native scale the GL renderer interpolates Gouraud colours smoothly
// where the software rasteriser walks them in 5-bit steps truncated per row
// and per pixel (up to two steps below the smooth value): two pixels agree
// when their mask bits do and no channel differs by more than two steps.
inline bool gl_test_shading_differs(uint16_t a, uint16_t b) {
    if ((a ^ b) & 0x8000)
        return true;
    for (int ch = 0; ch < 3; ch++) {
        const int d = int(a >> (5 * ch) & 31) - int(b >> (5 * ch) & 31);
        if (d > 2 || d < -2)
            return true;
    }
    return false;
}

struct GlRun {
    std::vector<uint16_t> soft, gl;
    // Pixels differing beyond the shading tolerance (gl_test_shading_differs).
    int differing_shaded(int x0 = 0, int y0 = 0, int x1 = 1023, int y1 = 511) const {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += gl_test_shading_differs(soft[size_t(y) * 1024 + size_t(x)], gl[size_t(y) * 1024 + size_t(x)]);
        return n;
    }
    int differing(int x0 = 0, int y0 = 0, int x1 = 1023, int y1 = 511) const {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += soft[size_t(y) * 1024 + size_t(x)] != gl[size_t(y) * 1024 + size_t(x)];
        return n;
    }
};

// The GPU back at power-on with the active table. The texture filter is a
// host setting that survives a GPU reset: each run starts unfiltered, so a
// filter a test turned on cannot reach the next one.
inline void gl_test_reset_gpu() {
    gpu_hooks = {};
    rb_hdtex_hooks = {};
    gpu_reset(1);
    rb_texture_filter(0);
    rb_set_draw_area(0, 0, 1023, 511);
}

// The seam cases: two depth-tested triangles at one depth, the left one over
// x 100..130 with a vertical right edge, the right one with its vertical
// left edge `gap` (16.16) to the right of x 130; rows 100..160.
inline void gl_test_draw_seam_pair(int gap, uint16_t colour) {
    rb_set_precise_xy(1, 100 << 16, 100 << 16, 130 << 16, 100 << 16, 130 << 16, 160 << 16);
    rb_set_precise_depth(1, 2000.0f, 2000.0f, 2000.0f);
    rb_draw_flat_triangle(100, 100, 130, 100, 130, 160, colour);
    rb_set_precise_xy(1, (130 << 16) + gap, 100 << 16, 160 << 16, 160 << 16, (130 << 16) + gap, 160 << 16);
    rb_set_precise_depth(1, 2000.0f, 2000.0f, 2000.0f);
    rb_draw_flat_triangle(130, 100, 160, 160, 130, 160, colour);
}

inline GlRun gl_test_compare(const std::function<void()> &ops, int scale, bool render_thread) {
    GlRun r;
    rb_select_backend(RB_KIND_SOFTWARE);
    sw_set_scale(1);
    gl_test_reset_gpu();
    ops();
    r.soft.assign(gpu_vram_array, gpu_vram_array + 1024 * 512);

    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(scale);
    gl_test_reset_gpu();
    if (render_thread) {
        EXPECT_EQ(gl_render_thread_start(2), 1);
        EXPECT_EQ(rb_active_ops, &gl_record_ops);
    }
    ops();
    if (render_thread)
        gl_render_thread_frame();
    r.gl.assign(1024 * 512, 0);
    rb_vram_transfer_out(0, 0, 1024, 512, r.gl.data());
    if (render_thread)
        gl_render_thread_stop_restore();
    rb_select_backend(RB_KIND_SOFTWARE);
    return r;
}
