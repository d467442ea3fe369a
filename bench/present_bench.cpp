// Composition cost per present at 1920x1080 output: the OpenGL path
// (EGL surfaceless on llvmpipe) composing a 320x240 display from a scale-4
// VRAM surface, without and with the post chain (bloom over a half-screen
// mask, then FXAA), beside the software present of the same display
// through SDL's 2D renderer (offscreen driver unless DISPLAY is set). Each
// GL iteration ends with glFinish so the driver's work is counted.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "bench/sw_present_loop.h"
#include "bench/gl_standin_window.h"
#include "gl/gl_api.h"
#include "gl/gl_context.h"
#include "gl/gl_diag.h"
#include "gl/gl_timer.h"
#include "gpu/core/gpu.h"
#include "gl/gl_present_wide.h"
#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"

namespace {

GLuint g_window = 0;
GLuint window_hook() { return g_window; }
void window_size(int *w, int *h) {
    *w = 1920;
    *h = 1080;
}
void finish() { glFinish(); }

void BM_GlCompose1080(benchmark::State &state) {
    // 0 no post effects, 1 bloom and FXAA, 2 bloom only, 3 FXAA only, 4 no
    // post effects with every present timed (PSX_GL_PERF).
    const int post = int(state.range(0));
    BenchGlWindow window;
    if (!bench_gl_window_open(state, &window)) return;
    GlContext *ctx = window.context;
    g_window = window.framebuffer;
    // The VRAM surface at scale 4 with a picture and a stencil mask.
    const int s = 4, W = 1024 * s, H = 512 * s;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (int y = 0; y < 240 * s; y++)
        for (int x = 0; x < 320 * s; x++) {
            uint8_t *d = &px[(size_t(y) * W + size_t(x)) * 4];
            d[0] = uint8_t(x * 7 / s);
            d[1] = uint8_t(y * 13 / s);
            d[2] = uint8_t((x + y) / s);
        }
    GLuint vtex = 0, vfbo = 0, vds = 0;
    glGenTextures(1, &vtex);
    glBindTexture(GL_TEXTURE_2D, vtex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glGenRenderbuffers(1, &vds);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, vds);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    gl_fn.glGenFramebuffers(1, &vfbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, vfbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, vtex, 0);
    gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, vds);
    glEnable(GL_SCISSOR_TEST);
    glScissor(160 * s, 0, 160 * s, 240 * s);
    glClearStencil(2);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    PresentSurface surf;
    surf.texture = vtex;
    surf.framebuffer = vfbo;
    surf.scale = s;
    surf.allocated_scale = s;
    gl_present_set_surface(surf);
    gl_postfx_set_mask_source(vds, W, H);
    gl_window_framebuffer_hook = window_hook;
    gl_present_set_window_size_source(window_size);
    gl_present_finish_hook = finish;
    if (post == 1 || post == 2) gl_set_bloom(1.0f);
    if (post == 1 || post == 3) gl_post_aa(1);
    if (post == 4 && !gl_perf_init(1)) state.SkipWithError("no timer queries");
    for (auto _ : state) {
        gl_present_invalidate();  // every iteration draws
        gl_present_compose(0, 0, 320, 240, 0, 0);
    }
    state.counters["presents"] = double(gl_present_compose_stats().presents);
    if (post == 4) {
        double rec[18] = {};
        state.counters["timed"] = double(gl_perf_aggregate(-1, rec));
        gl_timer_forget(1);
        gl_perf_history_reset();
    }
    gl_window_framebuffer_hook = nullptr;
    gl_present_set_window_size_source(nullptr);
    gl_present_finish_hook = nullptr;
    gl_present_forget();
    gl_postfx_reset();
    gl_context_close(ctx);
}
BENCHMARK(BM_GlCompose1080)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A native-wide display (428 x 240 at scale 4, a 16:9 display aspect)
// composed from a GPU surface, and an HD movie frame (1280 x 720, a new
// picture every present) fitted into the same window.
GLuint g_wide_tex = 0, g_wide_fbo = 0;
int wide_lookup(int display_x, GlWidePresentView *out) {
    if (display_x != 0) return 0;
    *out = GlWidePresentView{};
    out->texture = g_wide_tex;
    out->framebuffer = g_wide_fbo;
    out->wide_width = 428;
    out->margin = 54;
    out->scale = 4;
    out->allocated_scale = 4;
    return 1;
}

void BM_GlWideAndMovie1080(benchmark::State &state) {
    const bool movie = state.range(0) != 0;
    BenchGlWindow window;
    if (!bench_gl_window_open(state, &window)) return;
    GlContext *ctx = window.context;
    g_window = window.framebuffer;
    const int s = 4, W = 428 * s, H = 512 * s;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t *d = &px[(size_t(y) * W + size_t(x)) * 4];
            d[0] = uint8_t(x * 3);
            d[1] = uint8_t(y * 5);
            d[2] = uint8_t(x + y);
        }
    glGenTextures(1, &g_wide_tex);
    glBindTexture(GL_TEXTURE_2D, g_wide_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.glGenFramebuffers(1, &g_wide_fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g_wide_fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_wide_tex, 0);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GlWidePresentSource src;
    src.lookup = wide_lookup;
    gl_set_wide_present_source(src);
    gl_set_display_aspect(16, 9);
    gl_window_framebuffer_hook = window_hook;
    gl_present_set_window_size_source(window_size);
    gl_present_finish_hook = finish;
    std::vector<uint8_t> frame(size_t(1280) * 720 * 4, 0x80);
    GlMovieFrame f{frame.data(), 1280, 720, 0};
    for (auto _ : state) {
        if (movie) {
            f.serial++;
            frame[f.serial % frame.size()] ^= 0xFF;
            gl_present_fmv_frame(f);
        } else {
            gl_present_invalidate();
            gl_present_compose_wide(0, 0, 240, 0);
        }
    }
    state.counters["presents"] = double(gl_present_compose_stats().presents);
    gl_set_wide_present_source(GlWidePresentSource{});
    gl_set_display_aspect(4, 3);
    gl_window_framebuffer_hook = nullptr;
    gl_present_set_window_size_source(nullptr);
    gl_present_finish_hook = nullptr;
    gl_present_forget();
    gl_postfx_reset();
    gl_context_close(ctx);
}
BENCHMARK(BM_GlWideAndMovie1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SoftwarePresent1080(benchmark::State &state) {
    bench::run_sw_present(state, 1920, 1080, bench::SwPicture::changing);
}
BENCHMARK(BM_SoftwarePresent1080)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
