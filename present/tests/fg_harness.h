// A harness for frame generation on the real renderer and render thread
// (EGL surfaceless), shared by the tests and the bench: a window made of a
// framebuffer, the present finish and swap that count real and generated
// frames, the render thread's present executor, an injected clock, and a
// guest that draws a grid of triangles with the geometry engine's view
// records. Not a test by itself.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_fg.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_present_wide.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "present/fg_generate.h"
#include "present/gl_compose.h"

namespace fgh {


constexpr int kW = 320, kH = 240;
constexpr FgRect kBufA{0, 0, kW, kH};
constexpr FgRect kBufB{0, 256, kW, kH};
constexpr FgRect kBufC{512, 0, kW, kH};  // the expected picture, drawn directly

inline GLuint g_win_tex = 0, g_win_fbo = 0;
inline std::atomic<int> g_real{0}, g_generated{0};
inline std::vector<uint8_t> g_last_generated;  // window RGB of the last generated frame (render thread)
// Every generated frame's window picture with the phase it was made at.
struct GeneratedFrame {
    double t;
    std::vector<uint8_t> rgb;
};
inline std::vector<GeneratedFrame> g_frames;
inline std::atomic<uint64_t> g_clock{1000000000ull};

inline GLuint window_fb() { return g_win_fbo; }
inline void window_size(int *w, int *h) {
    *w = kW;
    *h = kH;
}
inline uint64_t test_clock() { return g_clock.load(); }

inline std::vector<uint8_t> read_window() {
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_win_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// The window's present finish: a held frame goes to the hold texture, a
// generated one is kept for the test, a real one is counted.
inline void finish_hook() {
    if (fg_gl_holding() && fg_gl_hold_store()) return;
    if (fg_gl_presenting_generated()) {
        g_last_generated = read_window();
        g_frames.push_back({fg_gl_stats().last_t, g_last_generated});
        g_generated++;
        return;
    }
    g_real++;
}
inline void swap_hook() { g_real++; }

inline int compose(const GlRecordedPresent &p) {
    GlSurfaceView v{};
    uint64_t tiles[32] = {};
    if (!gl_surface_for_present(&v, tiles)) return 0;
    PresentSurface s;
    s.texture = v.texture;
    s.framebuffer = v.framebuffer;
    s.scale = v.scale;
    s.allocated_scale = v.allocated_scale;
    gl_present_set_surface(s);
    gl_present_set_expand5(v.accurate);
    gl_present_invalidate();
    gl_present_compose(int(p.args[0]), int(p.args[1]), int(p.args[2]), int(p.args[3]), int(p.args[4]),
                       int(p.args[5]));
    return 1;
}

// A native-wide present (x, y, h, linear): the renderer's native-wide
// surface of x at the display aspect.
inline int wide_lookup(int display_x, GlWidePresentView *out) {
    GlWideView v{};
    if (!gl_wide_view_for_present(display_x, &v)) return 0;
    *out = GlWidePresentView{};
    out->texture = v.texture;
    out->framebuffer = v.framebuffer;
    out->wide_width = v.wide_width;
    out->margin = v.margin;
    out->scale = v.scale;
    out->allocated_scale = v.scale;
    out->accurate = gl_present_expand5();
    return 1;
}
inline int compose_wide(const GlRecordedPresent &p) {
    gl_present_invalidate();
    return gl_present_compose_wide(int(p.args[0]), int(p.args[1]), int(p.args[2]), int(p.args[3]));
}

inline int executor(int type, const GlRecordedPresent &p) {
    const int wide = type == GL_RECORD_PRESENT_WIDE ? 1 : 0;
    if (gl_frame_generation_get() && fg_gl_present(p, wide, wide ? compose_wide : compose)) return 1;
    return wide ? compose_wide(p) : compose(p);
}

// One grid vertex in view space: the camera sits at (cam, 0) looking down
// +Z; H = 256, Z = 1024, 48 units per cell (12 pixels).
struct V {
    int32_t X, Y, Z;
    int sx, sy;
};
inline V vertex(int gx, int gy, int cam, const FgRect &b) {
    V v{gx * 48 - cam, gy * 48, 1024, 0, 0};
    v.sx = b.x + 160 + v.X * 256 / 1024;
    v.sy = b.y + 120 + v.Y * 256 / 1024;
    return v;
}

// A frame: the clear, then the grid as flat triangles (each preceded by its
// view record when `views`), covering the whole display area; with `hud`
// a box filled and a rectangle drawn over it, which stay where they are.
// `half_columns` cells on each side of the centre (15 reach just past the
// 4:3 picture; 20 past a 426-wide native-wide picture).
inline void draw_grid(const FgRect &b, int cam, bool views, bool hud = false, int half_columns = 15) {
    rb_set_draw_area(b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
    rb_fill(b.x, b.y, b.w, b.h, 0x0421);
    for (int gy = -11; gy < 11; gy++)
        for (int gx = -half_columns; gx < half_columns; gx++) {
            const uint16_t colour = uint16_t(((gx * 7 + 40) & 31) | (((gy * 5 + 40) & 31) << 5) | (((gx + gy + 40) * 3 & 31) << 10));
            const int quad[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
            for (int t = 0; t < 2; t++) {
                V v[3];
                uint32_t id[3];
                int32_t view[9], h[3], xs[3], ys[3];
                for (int k = 0; k < 3; k++) {
                    const int vx = gx + quad[t][k][0], vy = gy + quad[t][k][1];
                    v[k] = vertex(vx, vy, cam, b);
                    id[k] = uint32_t((vy + 20) * 64 + (vx + 20) + 1);
                    view[3 * k] = v[k].X;
                    view[3 * k + 1] = v[k].Y;
                    view[3 * k + 2] = v[k].Z;
                    h[k] = 256;
                    xs[k] = v[k].sx;
                    ys[k] = v[k].sy;
                }
                if (views) gl_fg_record_view(id, view, h, xs, ys);
                rb_draw_flat_triangle(v[0].sx, v[0].sy, v[1].sx, v[1].sy, v[2].sx, v[2].sy,
                                      uint16_t(colour ^ (t ? 0x2108 : 0)));
            }
        }
    if (hud) {
        rb_fill(b.x + 8, b.y + 8, 48, 16, 0x7FFF);
        rb_draw_flat_rect(b.x + 8, b.y + 200, 64, 24, 0x001F);
    }
}

inline bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 12000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

inline std::vector<uint32_t> read_rect(GLuint fbo, const FgRect &r) {
    const int s = gl_renderer_state.surface_scale;
    std::vector<uint32_t> px(size_t(r.w * s) * size_t(r.h * s));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(r.x * s, r.y * s, r.w * s, r.h * s, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

// The renderer set up for a run: OpenGL tables at scale 1, the test window,
// the generator's hooks and the injected clock. false when a step failed.
inline bool harness_setup() {
    gl_fg_state_reset();
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    gpu_hooks = {};
    rb_hdtex_hooks = {};
    gpu_reset(1);
    rb_texture_filter(0);
    rb_set_draw_area(0, 0, 1023, 511);
    if (gl_present_init() != 1) return false;
    g_win_tex = gl_texture_create(GL_RGBA8, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE);
    if (gl_fbo_create(&g_win_fbo, g_win_tex, 0) != 1) return false;
    gl_window_framebuffer_hook = window_fb;
    gl_present_set_window_size_source(window_size);
    gl_present_finish_hook = finish_hook;
    gl_set_display_aspect(4, 3);
    gl_set_present_executor(executor);
    GlWidePresentSource wide_source;
    wide_source.lookup = wide_lookup;
    gl_set_wide_present_source(wide_source);
    fg_gl_install();
    fg_gl_reset_all();
    fg_gl_set_swap(swap_hook);
    fg_gl_set_clock(test_clock);
    // The planner's budget does not depend on how fast this machine draws.
    fg_gl_set_real_cost(0.002);
    g_real = 0;
    g_generated = 0;
    g_clock = 1000000000ull;
    g_last_generated.clear();
    g_frames.clear();
    return true;
}

inline void harness_teardown() {
    if (gl_frame_generation_get()) gl_frame_generation(0);
    gl_render_thread_stop_restore();
    gl_context_make_current(gl_renderer_state.context);
    // A test that drew native-wide leaves no surface, selection or extent
    // behind for the next one.
    rb_end_wide_surface();
    rb_set_wide_extent(0, 0);
    fg_targets_free(1);
    fg_gl_set_clock(nullptr);
    fg_gl_set_real_cost(-1);
    fg_gl_set_swap(nullptr);
    gl_set_present_executor(nullptr);
    gl_set_wide_present_source(GlWidePresentSource{});
    gl_fg_set_hooks(GlFgHooks{});
    gl_fg_state_reset();
    gl_window_framebuffer_hook = nullptr;
    gl_present_set_window_size_source(nullptr);
    gl_present_finish_hook = nullptr;
    gl_fn.glDeleteFramebuffers(1, &g_win_fbo);
    glDeleteTextures(1, &g_win_tex);
    g_win_fbo = g_win_tex = 0;
    unsetenv("PSX_FRAME_GEN_FORCE");
    rb_select_backend(RB_KIND_SOFTWARE);
}

// The render thread with frame generation on (forced or not) at the rates.
inline bool harness_start(bool forced, double refresh, double guest, int method = 0) {
    if (forced) setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    else unsetenv("PSX_FRAME_GEN_FORCE");
    if (gl_render_thread_start(2) != 1) return false;
    gl_frame_generation_method(method);
    gl_frame_generation(1);
    gl_set_frame_gen_rates(refresh, guest);
    gl_render_thread_frame();  // the context goes back to the render thread
    return true;
}

// A present of buffer b through the ring at the next guest frame time (two
// refreshes of `spacing_ns` after the last); waits until the render thread
// has shown its real frame (after any generated ones, with the clock moved
// on a quarter of a refresh at a time). `presents` counts them. `wide`: a
// present of the native-wide surface of b.x instead (4:3 fallback b).
inline bool harness_present(const FgRect &b, uint64_t spacing_ns, int *presents, bool wide = false) {
    const uint32_t args[6] = {uint32_t(b.x), uint32_t(b.y), uint32_t(b.w), uint32_t(b.h), 0, 0};
    const uint32_t wide_args[8] = {uint32_t(b.x), uint32_t(b.y), uint32_t(b.h), 0, uint32_t(b.w), 0, 1, uint32_t(b.x)};
    // Guest frames come every two refreshes (the rates the harness runs at).
    const uint64_t due = 1000000000ull + uint64_t(*presents) * 2 * spacing_ns;
    if (g_clock.load() < due) g_clock = due;
    if (wide ? gl_record_present(GL_RECORD_PRESENT_WIDE, 8, wide_args) != 1
             : gl_record_present(GL_RECORD_PRESENT, 6, args) != 1)
        return false;
    gl_render_thread_frame();
    const int want = ++*presents;
    // The clock stands still until the render thread has either shown the
    // frame or made the first in-between frame, which is due at once.
    const int generated = g_generated.load();
    for (int i = 0; i < 400 && g_real.load() < want && g_generated.load() == generated; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The clock moves on a quarter of a refresh at a time, and only after
    // the render thread's schedule has run at least twice since it last
    // moved (it has seen the time and finished what was due at it), so
    // slow generation never lets the clock run past a frame.
    uint64_t seen = fg_gl_timer_ticks();
    return wait_until([&] {
        if (g_real.load() >= want) return true;
        if (fg_gl_timer_ticks() < seen + 2) return false;
        g_clock += spacing_ns / 4;
        seen = fg_gl_timer_ticks();
        return false;
    });
}

}  // namespace fgh
