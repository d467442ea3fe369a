#include "present/clip.h"

#include <algorithm>

namespace {

// Plane value of a vertex for plane k; the kept side is >= 0.
double plane_value(const ClipVertex &p, int k, double x_min, double x_max, double y_min, double y_max) {
    double x = p.v[0], y = p.v[1], w = p.v[2];
    switch (k) {
    case 0: return w - 1.0;
    case 1: return x - x_min * w;
    case 2: return x_max * w - x;
    case 3: return y - y_min * w;
    default: return y_max * w - y;
    }
}

}  // namespace

int gl_clip_polygon_homogeneous(const ClipVertex triangle[3], ClipVertex out[8], double x_min, double x_max,
                                double y_min, double y_max) {
    // Each plane can add at most one vertex: 3 + 5 = 8, but keep headroom
    // so a degenerate input can never write past the buffers.
    constexpr int kRoom = 16;
    ClipVertex a[kRoom], b[kRoom];
    int n = 3;
    for (int i = 0; i < 3; i++) a[i] = triangle[i];
    ClipVertex *in = a, *res = b;
    for (int k = 0; k < 5 && n > 0; k++) {
        int m = 0;
        const ClipVertex *prev = &in[n - 1];
        double vp = plane_value(*prev, k, x_min, x_max, y_min, y_max);
        for (int i = 0; i < n; i++) {
            const ClipVertex &cur = in[i];
            double vc = plane_value(cur, k, x_min, x_max, y_min, y_max);
            if ((vp >= 0.0) != (vc >= 0.0) && m < kRoom) {
                double t = vp / (vp - vc);
                ClipVertex &o = res[m++];
                for (int c = 0; c < 8; c++) o.v[c] = prev->v[c] + (cur.v[c] - prev->v[c]) * t;
            }
            if (vc >= 0.0 && m < kRoom) res[m++] = cur;
            prev = &cur;
            vp = vc;
        }
        n = m;
        std::swap(in, res);
    }
    n = std::min(n, 8);
    for (int i = 0; i < n; i++) out[i] = in[i];
    return n;
}

namespace {

// Sign of a texture coordinate's screen gradient: +1, -1 or 0 when it
// varies along both axes, neither, or the triangle has no area.
int gradient_sign(const float p[3][2], const int c[3]) {
    double x0 = p[0][0], y0 = p[0][1];
    double e1x = p[1][0] - x0, e1y = p[1][1] - y0;
    double e2x = p[2][0] - x0, e2y = p[2][1] - y0;
    double area = e1x * e2y - e2x * e1y;
    if (area == 0.0) return 0;
    double d1 = c[1] - c[0], d2 = c[2] - c[0];
    double gx = d1 * e2y - d2 * e1y;  // d/dx times the area
    double gy = d2 * e1x - d1 * e2x;  // d/dy times the area
    double g;
    if (gx != 0.0 && gy == 0.0) g = gx;
    else if (gy != 0.0 && gx == 0.0) g = gy;
    else return 0;
    double s = g * (area > 0 ? 1.0 : -1.0);
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

void reduce_to_page(int lo, int hi, int *out_lo, int *out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

}  // namespace

void gl_triangle_texel_bounds(const float positions[3][2], int u[3], int v[3], bool exact, TexelRect *out) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    if (!exact) {
        int su = gradient_sign(positions, u);
        int sv = gradient_sign(positions, v);
        if (umin < umax) {
            if (su > 0) umax -= 1;
            else if (su < 0) umin += 1;
        }
        if (vmin < vmax) {
            if (sv > 0) vmax -= 1;
            else if (sv < 0) vmin += 1;
        }
        if (su < 0) for (int i = 0; i < 3; i++) u[i] += 1;
        if (sv < 0) for (int i = 0; i < 3; i++) v[i] += 1;
    }
    reduce_to_page(umin, umax, &out->u_min, &out->u_max);
    reduce_to_page(vmin, vmax, &out->v_min, &out->v_max);
}
