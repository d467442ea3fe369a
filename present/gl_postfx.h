// Post effects on OpenGL: four effect slots run in a fixed order (bloom, a
// user preset file, FXAA, FXAA in high quality) as chains of fragment
// passes over the presented picture in the window. Each slot holds a "pfx
// 1" preset; passes can read the picture, a downscaled copy, a mask of the
// pixels drawn by 3D and additive primitives, their own previous output
// and earlier passes' outputs. GL thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"

// Renderer operations.
void gl_set_bloom(float strength);          // PSX_BLOOM replaces the value; clamped 0..2
int gl_post_aa(int mode);                   // 0 off, 1 FXAA, 2 FXAA HQ; others 0
int gl_post_aa_get();
const char *gl_post_shader_path();          // "" when no user preset is set
void gl_post_shader(const char *path);      // PSX_POST_SHADER replaces the first path and locks it
int gl_post_shader_get();                // a user preset is loaded and has not failed
int gl_post_shader_debug(char *buffer, size_t size);
void gl_set_bloom_threshold(float threshold);
float gl_bloom_strength();
float gl_bloom_threshold();
uint64_t gl_post_aa_stats();
// The anti-aliasing pass's GPU time, which is not measured: always 0.0.
double gl_zero_f64();
uint64_t gl_bloom_runs();
uint64_t gl_postfx_reused_passes();

// GPU timing of the bloom passes with timestamp queries (off at start; no
// timing where the driver has no timestamps). The take returns the runs
// timed since the last take and their mean time in microseconds, for real
// and for generated frames, and starts the sums over (a run's result is
// counted once a later bloom run finds it available).
struct GlBloomTimes {
    uint64_t timed = 0, gen_timed = 0;
    double us_mean = 0.0, gen_us_mean = 0.0;
};
void gl_bloom_set_timing(int on);
int gl_bloom_timing();
GlBloomTimes gl_bloom_times_take();
// The "bloom_debug" operation: a strength within 0..2 is stored and the
// chain rebuilt (others are ignored), a threshold above 0 is stored, the
// mode has no effect; with `out` the record is filled (the times since the
// last take, which starts them over).
struct GlBloomDebug {
    float strength = 0, threshold = 0;
    uint64_t runs = 0, timed = 0;
    double us_mean = 0, gen_us_mean = 0;
    uint64_t gen_timed = 0, reused = 0;
};
void gl_bloom_debug(float strength, float threshold, int mode, GlBloomDebug *out);

// Derives the published flags again (mask needed, depth needed).
void gl_postfx_rebuild();
int gl_postfx_mask_needed();
int gl_postfx_depth_needed();
int gl_postfx_any_enabled();

// Where this present's mask comes from: the source framebuffer's
// depth-stencil renderbuffer (stencil bit 2 marks mask pixels; 0 = none),
// its full texel size and the displayed rectangle in texels (top-down
// VRAM rows). The composition sets both before the chain runs.
void gl_postfx_set_mask_source(GLuint depth_stencil, int tex_w, int tex_h);
void gl_postfx_set_sources(GLuint framebuffer, int sx, int sy, int sw, int sh);
// A second source for the output columns out0 .. out1 (fractions of the
// viewport width) of this present: the centre band of a native-wide picture
// whose colours were copied from the 4:3 surface. Call after
// gl_postfx_set_sources, which clears it.
void gl_postfx_set_center_source(GLuint framebuffer, GLuint depth_stencil, int tex_w, int tex_h, int sx, int sy,
                                 int sw, int sh, float out0, float out1);
// The renderbuffer attached to a framebuffer's stencil (0 when it has none
// or the driver cannot say). GL thread.
GLuint gl_postfx_depth_stencil_of(GLuint framebuffer);
// Runs the chain over window rectangle (x, y, w, h).
void gl_postfx_run_chain(int refresh_inputs, int real_frame, int x, int y, int w, int h);
// Forgets every GL object id without GL calls (the context went away).
void gl_postfx_forget();
// Resets settings and slots (tests, renderer teardown).
void gl_postfx_reset();
// The status text of the user preset.
const char *gl_postfx_user_status();
