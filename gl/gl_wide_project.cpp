// Textured triangles given in homogeneous form (positions multiplied by w):
// the game's own projection saturated or culled their vertices, so they are
// clipped here against the native-wide area and drawn as a fan through the
// textured path, on the 4:3 surface and the selected wide surface alike;
// triangles whose corners lie at different depths are cut into pieces small
// enough to look perspective-correct.
#include "gl/gl_wide_project.h"

#include "gl/gl_backend.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
using Vertex = double[8];

// Keeps the side of one plane where value >= 0.
int clip_plane(const Vertex *in, int n, Vertex *out, double (*value)(const double *, const double *), const double *k) {
    int m = 0;
    if (n == 0)
        return 0;
    const double *prev = in[n - 1];
    double vp = value(prev, k);
    for (int i = 0; i < n; i++) {
        const double *cur = in[i];
        const double vc = value(cur, k);
        if ((vp >= 0) != (vc >= 0)) {
            const double t = vp / (vp - vc);
            for (int c = 0; c < 8; c++)
                out[m][c] = prev[c] + (cur[c] - prev[c]) * t;
            m++;
        }
        if (vc >= 0) {
            std::memcpy(out[m], cur, sizeof(Vertex));
            m++;
        }
        prev = cur;
        vp = vc;
    }
    return m;
}

double near_plane(const double *v, const double *) { return v[2] - 1.0; }
double left_plane(const double *v, const double *k) { return v[0] - k[0] * v[2]; }
double right_plane(const double *v, const double *k) { return k[1] * v[2] - v[0]; }
double top_plane(const double *v, const double *k) { return v[1] - k[2] * v[2]; }
double bottom_plane(const double *v, const double *k) { return k[3] * v[2] - v[1]; }

constexpr uint16_t kRecordOversize = 28;
constexpr uint16_t kRecordFillNote = 29;
uint64_t wide_recoveries = 0;  // owned by whichever thread holds the context

// One clipped triangle through the textured path at its exact position.
void draw_one(const double *a, const double *b, const double *c, int texpage, int clut_x, int clut_y, int raw,
              int semi_mode) {
    GlRendererState &g = gl_renderer_state;
    const double *v[3] = {a, b, c};
    int xs[3], ys[3], us[3], vs[3];
    uint32_t cs[3];
    float fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
        const double w = v[i][2];
        fx[i] = float(v[i][0] / w);
        fy[i] = float(v[i][1] / w);
        xs[i] = int(std::lround(fx[i]));
        ys[i] = int(std::lround(fy[i]));
        us[i] = int(std::lround(std::clamp(v[i][3], -4096.0, 4096.0)));
        vs[i] = int(std::lround(std::clamp(v[i][4], -4096.0, 4096.0)));
        uint32_t col = 0;
        for (int ch = 0; ch < 3; ch++)
            col |= uint32_t(std::clamp(std::lround(v[i][5 + ch] * 255.0), 0L, 255L)) << (8 * ch);
        cs[i] = col;
    }
    if (gl_cpu_copy_maintained()) {
        int32_t p[6];
        for (int i = 0; i < 3; i++) {
            p[2 * i] = int32_t(std::lround(double(fx[i]) * 65536.0));
            p[2 * i + 1] = int32_t(std::lround(double(fy[i]) * 65536.0));
        }
        sw_set_precise_xy(1, p[0], p[1], p[2], p[3], p[4], p[5]);
        sw_set_semi_transparency(semi_mode >= 0, semi_mode >= 0 ? semi_mode : 0);
        sw_draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], cs[0], xs[1], ys[1], us[1], vs[1], cs[1],
                                         xs[2], ys[2], us[2], vs[2], cs[2], clut_x, clut_y, texpage, raw);
        sw_set_semi_transparency(g.semi_enabled, g.semi_mode);
    }
    g.precise_on = 1;
    float uv[6];
    for (int i = 0; i < 3; i++) {
        g.px[i] = fx[i];
        g.py[i] = fy[i];
        uv[2 * i] = float(std::clamp(v[i][3], -4096.0, 4096.0));
        uv[2 * i + 1] = float(std::clamp(v[i][4], -4096.0, 4096.0));
    }
    gl_sprite_precise_uv = uv;
    gl_draw_sprite_pass(xs, ys, us, vs, cs, clut_x, clut_y, texpage, raw, semi_mode, nullptr, 0);
    gl_sprite_precise_uv = nullptr;
    g.precise_on = 0;
}
// A triangle whose corners lie at different depths is cut in two at the
// homogeneous midpoint of the edge where drawing it with coordinates
// interpolated along the screen would stray most (by its screen length
// times its relative depth change), until each piece strays less than about
// a surface pixel: midpoints taken in homogeneous space carry the
// perspective-correct texture coordinates and colours. The pieces of one
// triangle are capped; equal depths need no cut.
constexpr int kMaxPieces = 1024;

struct Cutter {
    int texpage, clut_x, clut_y, raw, semi_mode;
    double limit; // the stray allowed, in VRAM pixels
    int pieces;
};

double stray(const double *p, const double *q) {
    const double len = std::hypot(p[0] / p[2] - q[0] / q[2], p[1] / p[2] - q[1] / q[2]);
    return len * std::fabs(q[2] - p[2]) / (p[2] + q[2]);
}

void cut(Cutter &c, const double *a, const double *b, const double *d, int level) {
    const double *v[3] = {a, b, d};
    int worst = 0;
    double most = -1;
    for (int i = 0; i < 3; i++) {
        const double e = stray(v[i], v[(i + 1) % 3]);
        if (e > most) {
            most = e;
            worst = i;
        }
    }
    if (most <= c.limit || level >= 16 || c.pieces + 2 > kMaxPieces) {
        c.pieces++;
        draw_one(a, b, d, c.texpage, c.clut_x, c.clut_y, c.raw, c.semi_mode);
        return;
    }
    const double *p = v[worst], *q = v[(worst + 1) % 3], *r = v[(worst + 2) % 3];
    Vertex m;
    for (int k = 0; k < 8; k++)
        m[k] = (p[k] + q[k]) * 0.5;
    cut(c, p, m, r, level + 1);
    cut(c, m, q, r, level + 1);
}

void draw_subdivided(const double *a, const double *b, const double *d, int texpage, int clut_x, int clut_y, int raw,
                     int semi_mode) {
    Cutter c{texpage, clut_x, clut_y, raw, semi_mode, 0.5 / std::max(gl_renderer_state.surface_scale, 1), 0};
    cut(c, a, b, d, 0);
}
} // namespace

int gl_clip_polygon_homogeneous(const double triangle[3][8], double out[8][8], double x_min, double x_max,
                                double y_min, double y_max) {
    Vertex a[9], b[9];
    std::memcpy(a, triangle, sizeof(Vertex) * 3);
    int n = 3;
    const double k[4] = {x_min, x_max, y_min, y_max};
    n = clip_plane(a, n, b, near_plane, k);
    n = clip_plane(b, n, a, left_plane, k);
    n = clip_plane(a, n, b, right_plane, k);
    n = clip_plane(b, n, a, top_plane, k);
    n = clip_plane(a, n, b, bottom_plane, k);
    n = std::min(n, 8);
    std::memcpy(out, b, sizeof(Vertex) * size_t(n));
    return n;
}

void gl_projected_oversize_direct(const double vertices[3][8], int texpage, int clut_x, int clut_y, int raw,
                                  int semi_mode, int projective) {
    // The textured program interpolates along the screen; perspective comes
    // from cutting triangles of varying depth into small pieces.
    (void)projective;
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active)
        return;
    const int W = gl_wide_width();
    double x0 = g.draw_x1, x1 = g.draw_x2 + 1;
    if (W > 0 && gl_wide_current()) {
        const int left = -gl_wide_x_offset(); // VRAM x of the wide surface's column 0
        x0 = std::min(x0, double(left));
        x1 = std::max(x1, double(left + W));
    }
    double poly[8][8];
    const int n = gl_clip_polygon_homogeneous(vertices, poly, x0 - 1, x1 + 1, g.draw_y1 - 1.0, g.draw_y2 + 1.0);
    for (int i = 2; i < n; i++)
        draw_subdivided(poly[0], poly[i - 1], poly[i], texpage, clut_x, clut_y, raw, semi_mode);
}

void gl_projected_oversize(const double vertices[3][8], int texpage, int clut_x, int clut_y, int raw, int semi_mode,
                           int projective) {
    if (gl_use_render_thread()) {
        if (void *p = rb_ring_alloc(kRecordOversize, uint16_t(gl_packet_wide_tag()), 216)) {
            std::memcpy(p, vertices, 192);
            const int32_t w[6] = {texpage, clut_x, clut_y, raw, semi_mode, projective};
            std::memcpy(static_cast<uint8_t *>(p) + 192, w, sizeof w);
            rb_ring_publish();
            return;
        }
        gl_render_sync("projected_oversize");
    }
    gl_projected_oversize_direct(vertices, texpage, clut_x, clut_y, raw, semi_mode, projective);
}

void gl_projected_oversize_replay(const void *payload, uint32_t bytes) {
    if (bytes < 216)
        return;
    double v[3][8];
    int32_t w[6];
    std::memcpy(v, payload, 192);
    std::memcpy(w, static_cast<const uint8_t *>(payload) + 192, sizeof w);
    gl_projected_oversize_direct(v, w[0], w[1], w[2], w[3], w[4], w[5]);
}

namespace {
void count_wide_recovery() {
    if (gl_renderer_state.pipeline_active && gl_wide_current())
        wide_recoveries++;
}
}  // namespace

void gl_wide_fill_note(int oversize) {
    if (!oversize)
        return;
    if (gl_use_render_thread()) {
        if (void *p = rb_ring_alloc(kRecordFillNote, 0, 4)) {
            const int32_t one = 1;
            std::memcpy(p, &one, sizeof one);
            rb_ring_publish();
            return;
        }
        gl_render_sync("wide_fill_note");
    }
    count_wide_recovery();
}

void gl_wide_fill_note_replay(const void *payload, uint32_t bytes) {
    int32_t v = 0;
    if (bytes >= sizeof v)
        std::memcpy(&v, payload, sizeof v);
    if (v)
        count_wide_recovery();
}

uint64_t gl_wide_triangle_recovery_count() {
    if (gl_use_render_thread())
        gl_render_sync("wide_triangle_recovery_count");
    return wide_recoveries;
}
