// Small geometry helpers of the drawing side: a triangle clipper in
// homogeneous coordinates for projected triangles that reach past the 4:3
// area, and the texel rectangle a textured triangle reads inside its
// 256x256 texture page (used to look up replacement textures).
#pragma once
#include <cstdint>

// x, y, w, a fourth position component, then four attributes; all eight
// are interpolated when an edge is cut.
struct ClipVertex {
    double v[8];
};

struct TexelRect {
    int u_min, v_min, u_max, v_max;  // 0..255
};

// Clips `triangle` against w >= 1 and x_min*w <= x <= x_max*w,
// y_min*w <= y <= y_max*w (in that order); writes the convex result to
// `out` (room for 8 vertices) and returns its vertex count, 0 when nothing
// is left.
int gl_clip_polygon_homogeneous(const ClipVertex triangle[3], ClipVertex out[8], double x_min, double x_max,
                                double y_min, double y_max);

// The texel rectangle of a triangle with screen `positions` (x, y pairs)
// and texture coordinates u, v. Without perspective data (`exact` false)
// the bounds follow the software rasteriser's rounding, and u / v are
// raised by 1 in place along an axis where the texture runs backwards.
void gl_triangle_texel_bounds(const float positions[3][2], int u[3], int v[3], bool exact, TexelRect *out);
