// The benchmarks' stand-in for a 1920x1080 window: an offscreen GL context
// with a colour buffer in place of the default framebuffer, and the
// presentation layer started fresh on it.
#pragma once
#include <benchmark/benchmark.h>

#include "gl/gl_api.h"
#include "gl/gl_context.h"

struct BenchGlWindow {
    GlContext *context = nullptr;
    GLuint texture = 0;
    GLuint framebuffer = 0;  // left bound when opened
};

// Opens it; when there is no context or no entry points the benchmark is
// skipped with the reason and false returned (nothing is left open).
bool bench_gl_window_open(benchmark::State &state, BenchGlWindow *window);
