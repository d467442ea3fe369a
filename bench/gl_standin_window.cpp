/*
 * Makes a context current, restarts the presentation layer on it, then builds a texture-backed
 * framebuffer as the drawing target.
 */
#include "bench/gl_standin_window.h"

#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"

bool bench_gl_window_open(benchmark::State &state, BenchGlWindow *window) {
    char err[256];
    GlContext *ctx = gl_context_open(nullptr, err, sizeof err);
    // Short-circuiting keeps the order: entry points are loaded only once a context exists and is
    // current.
    if (!ctx || !gl_context_make_current(ctx) || !gl_load_entry_points()) {
        state.SkipWithError(ctx ? "no GL entry points" : err);
        if (ctx) gl_context_close(ctx);
        return false;
    }
    gl_present_forget();
    gl_postfx_reset();
    gl_present_init();
    window->context = ctx;
    glGenTextures(1, &window->texture);
    glBindTexture(GL_TEXTURE_2D, window->texture);
    // The null pointer allocates storage without uploading, so the pixels are undefined until
    // drawn or cleared.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1920, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.glGenFramebuffers(1, &window->framebuffer);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, window->framebuffer);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, window->texture, 0);
    return true;
}
