// Exact triangles at native scale (see gl_exact.cpp). Each triangle of a
// batch has a record, in drawing order; the record of a triangle that is not
// drawn exactly is all zero.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

constexpr int GL_EXACT_WORDS = 36;
enum { GL_EXACT_TEXTURED = 0, GL_EXACT_UNTEXTURED = 1 };

// Exact drawing can be used now: native scale, buffer textures present.
int gl_exact_available();
// Record of triangle `index` of a batch: the rows and edges of the span walk
// and, when given, the vertices' texture coordinates and colours (the
// modulation, walked like the texture coordinates). The
// triangle is then drawn from the corners written to ox/oy, which lie
// around every pixel the span walk can reach.
void gl_exact_put(int batch, int index, const int *x, const int *y, const int *u, const int *v, const uint32_t *c24,
                  float *ox, float *oy);
// Record of a Gouraud-shaded untextured triangle `index`: the span walk and
// the console's colour walk from its vertices' colour words (collinear
// vertices still walk their rows).
void gl_exact_put_shaded(int batch, int index, const int *x, const int *y, const uint32_t *c24, float *ox,
                         float *oy);
// The colour walk can be used above native scale: pipeline up, buffer
// textures present.
int gl_walk_available();
// Record of a Gouraud-shaded untextured triangle `index` drawn above native
// scale: GL's coverage, with the console's colour walk over the vertices
// times `scale` (as the software rasteriser walks its scaled copy).
void gl_exact_put_walk(int batch, int index, const int *x, const int *y, const uint32_t *c24, int scale);
// Triangle `index` is drawn as GL rasterises it.
void gl_exact_put_none(int batch, int index);
// Before a batch of `triangles` triangles is drawn with `program`: sends the
// records and turns the exact test on when any triangle needs it; off
// otherwise.
void gl_exact_bind(int batch, GLint loc_records, GLint loc_on, int triangles);
// The records of a batch are spent (its draw is done).
void gl_exact_reset(int batch);
// The context is going away (deleting the GL objects while it is current)
// or is already gone: forget the GL objects.
void gl_exact_forget(int delete_objects);

// The pure parts, for tests: the record itself and the corners.
void gl_exact_record(uint32_t *w, const int *x, const int *y, const int *u, const int *v, const uint32_t *c24);
void gl_exact_corners(const int *x, const int *y, float *ox, float *oy);
void gl_exact_record_shaded(uint32_t *w, const int *x, const int *y, const uint32_t *c24);
// trunc(a + D * (n / d)) as single-precision floating point computes it
// (each operation rounded), in integers as the fragment program does:
// 0 <= n <= d < 2^18, |D| <= 31, 0 <= a <= 31, and a + D n / d >= 0 when a
// is not 0.
int gl_exact_walk_lerp(int a, int d_ab, int n, int d);
// A colour-walk record at pixel (px, py) as the fragment program evaluates
// it: 1 when the pixel is drawn, with its 5-bit channels.
int gl_exact_eval_shaded(const uint32_t *w, int px, int py, int k5[3]);
// Evaluates a record at pixel (px, py) as the fragment program does: 1 when
// the pixel is drawn, with its texel coordinates (0..255) and 5-bit
// modulation colours.
int gl_exact_eval(const uint32_t *w, int px, int py, int *u, int *v, int k5[3]);

// A single-precision value m * 2^e in integers: m = 0 or 2^23 <= |m| < 2^24.
struct GlSoftFloat {
    int32_t m, e;
};
// Single-precision steps as the walk takes them, each rounded to nearest,
// ties to even: an integer (|i| < 2^24), n / d (0 <= n <= d < 2^24, d > 0),
// a * b, a + b, a - b, and the value truncated toward zero.
GlSoftFloat gl_sf_int(int i);
GlSoftFloat gl_sf_div(int n, int d);
GlSoftFloat gl_sf_mul(GlSoftFloat a, GlSoftFloat b);
GlSoftFloat gl_sf_add(GlSoftFloat a, GlSoftFloat b);
GlSoftFloat gl_sf_sub(GlSoftFloat a, GlSoftFloat b);
int gl_sf_trunc(GlSoftFloat a);
