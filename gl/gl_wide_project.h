// Oversize projected triangles: textured triangles in homogeneous form
// (x and y multiplied by w) clipped against the drawing area and the
// selected native-wide surface, then drawn through the textured path.
#pragma once
#include <cstdint>

// Clips a triangle of three vertices of eight components (x, y, w and five
// attributes, all interpolated) against w >= 1 and x_min*w <= x <= x_max*w,
// y_min*w <= y <= y_max*w; writes the convex polygon (0 to 8 vertices) to
// out and returns its vertex count.
int gl_clip_polygon_homogeneous(const double triangle[3][8], double out[8][8], double x_min, double x_max,
                                double y_min, double y_max);

// Vertices: x*w, y*w, w, u, v, r, g, b (colours 0..1). semi_mode < 0 is
// opaque. Recorded for the render thread while it runs.
void gl_projected_oversize(const double vertices[3][8], int texpage, int clut_x, int clut_y, int raw, int semi_mode,
                           int projective);
void gl_projected_oversize_direct(const double vertices[3][8], int texpage, int clut_x, int clut_y, int raw,
                                  int semi_mode, int projective);
// The render thread's replay of a recorded triangle (216-byte payload).
void gl_projected_oversize_replay(const void *payload, uint32_t bytes);

// A triangle the precision draw path found too large for the GPU's drawing
// limits in native-wide mode (oversize = 1): counted as one wide-triangle
// recovery while the pipeline is up and a native-wide surface is current.
// Recorded for the render thread while it runs; 0 changes nothing.
void gl_wide_fill_note(int oversize);
void gl_wide_fill_note_replay(const void *payload, uint32_t bytes);
// The recoveries counted so far (the render thread is drained first).
uint64_t gl_wide_triangle_recovery_count();

// Texture coordinates with their fractions (u0, v0, u1, v1, u2, v2) for the
// textured triangle being drawn, set by the homogeneous path around each of
// its draws; null: the triangle's integer coordinates.
extern const float *gl_sprite_precise_uv;
