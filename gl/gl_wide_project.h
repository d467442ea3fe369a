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

// Texture coordinates with their fractions (u0, v0, u1, v1, u2, v2) for the
// textured triangle being drawn, set by the homogeneous path around each of
// its draws; null: the triangle's integer coordinates.
extern const float *gl_sprite_precise_uv;
