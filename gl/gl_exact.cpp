// Triangles at native scale drawn exactly as the software rasteriser draws
// them. GL's own coverage and interpolation differ from the console's span
// walk in the last bit, so at 1x each triangle of a batch gets a record in a
// buffer texture, found by its primitive number: the rows and the three
// edges of the span walk (32.32 fixed point, evaluated with 32-bit pieces in
// the fragment program) and the 16.16 planes of its texture coordinates and
// colours. The triangle itself is drawn a little larger than it is, and the
// fragment program keeps exactly the pixels the span walk draws, with the
// values the planes give there.
//
// Record words: 0..2 the sorted rows y0, y1, y2 and 3 the "exact" flag;
// 4..7, 8..11, 12..15 the long, upper and lower edges (base high, base low,
// step high, step low); 16..18 the first row of each edge; 19 the flag of
// the console's colour walk (Gouraud-shaded untextured triangles), 35 the
// surface pixels per VRAM pixel the walk's rows and edges are in; 20..22
// and 23..25 the u and v planes (base, d/dx, d/dy); 26..34 the red, green,
// blue planes, or, with the colour walk, 26..28 the sorted vertices' 5-bit
// colours (r | g << 5 | b << 10).
#include "gl/gl_exact.h"

#include "gl/gl_api.h"
#include "gl/gl_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Edge {
    int64_t base, step;
    int ya;
};

// The span walk's edge: x at row y is (base + step * (y - ya)) >> 32.
Edge make_edge(int xa, int ya, int xb, int yb) {
    Edge e;
    const int64_t dx = xb - xa, dy = yb - ya;
    e.step = 0;
    if (dy != 0) {
        const int64_t k = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        e.step = (dx * (int64_t(1) << 32) + k) / dy;
    }
    e.base = int64_t(xa) * (int64_t(1) << 32) + (int64_t(1) << 32) - 2048;
    e.ya = ya;
    return e;
}

void put_edge(uint32_t *w, const Edge &e) {
    w[0] = uint32_t(uint64_t(e.base) >> 32);
    w[1] = uint32_t(uint64_t(e.base));
    w[2] = uint32_t(uint64_t(e.step) >> 32);
    w[3] = uint32_t(uint64_t(e.step));
}

// attribute(x, y) = (base + dx * x + dy * y) >> 16 in 32-bit modular
// arithmetic, the gradients truncated toward zero, half a step in the base.
void put_plane(uint32_t *w, const int *x, const int *y, int64_t a0, int64_t a1, int64_t a2, int64_t area) {
    const int64_t dx1 = x[1] - x[0], dy1 = y[1] - y[0], dx2 = x[2] - x[0], dy2 = y[2] - y[0];
    const double div = double(area);
    const int64_t gx = int64_t(double(((a1 - a0) * dy2 - (a2 - a0) * dy1) * 65536) / div);
    const int64_t gy = int64_t(double(((a2 - a0) * dx1 - (a1 - a0) * dx2) * 65536) / div);
    w[0] = uint32_t(a0 * 65536 + 0x8000 - gx * x[0] - gy * y[0]);
    w[1] = uint32_t(gx);
    w[2] = uint32_t(gy);
}

int edge_at(const uint32_t *e, int ya, int y) {
    const int64_t base = int64_t(uint64_t(e[0]) << 32 | e[1]);
    const int64_t step = int64_t(uint64_t(e[2]) << 32 | e[3]);
    return int((base + step * int64_t(y - ya)) >> 32);
}

int plane_at(const uint32_t *p, int x, int y) {
    return int32_t(p[0] + p[1] * uint32_t(x) + p[2] * uint32_t(y)) >> 16;
}

struct Store {
    std::vector<uint32_t> words;
    int exact = 0; // triangles of the batch drawn exactly
    GLuint buffer = 0, texture = 0;
};
Store stores[2];

Store &store(int batch) { return stores[batch == GL_EXACT_UNTEXTURED ? 1 : 0]; }

uint32_t *slot(int batch, int index) {
    Store &s = store(batch);
    const size_t need = (size_t(index) + 1) * GL_EXACT_WORDS;
    if (s.words.size() < need)
        s.words.resize(std::max(need, s.words.size() * 2));
    return s.words.data() + size_t(index) * GL_EXACT_WORDS;
}

} // namespace

int gl_exact_available() {
    return gl_state.pipeline_active && gl_state.surface_scale == 1 && gl_fn.glTexBuffer != nullptr;
}

namespace {
// The record's rows and edges; false (a record that draws nothing) when the
// triangle covers no row, or no area and skip_collinear is set. order gets
// the vertices' indices top first.
bool record_walk(uint32_t *w, const int *x, const int *y, bool skip_collinear, int order[3]) {
    std::memset(w, 0, GL_EXACT_WORDS * 4);
    w[3] = 1;
    const int64_t area = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    int i0 = 0, i1 = 1, i2 = 2;
    if (y[i1] < y[i0])
        std::swap(i0, i1);
    if (y[i2] < y[i0])
        std::swap(i0, i2);
    if (y[i2] < y[i1])
        std::swap(i1, i2);
    if ((skip_collinear && area == 0) || y[i0] == y[i2]) {
        // Nothing is drawn: rows 1 .. 0.
        w[0] = w[1] = w[2] = 1;
        return false;
    }
    w[0] = uint32_t(y[i0]);
    w[1] = uint32_t(y[i1]);
    w[2] = uint32_t(y[i2]);
    put_edge(w + 4, make_edge(x[i0], y[i0], x[i2], y[i2]));
    put_edge(w + 8, make_edge(x[i0], y[i0], x[i1], y[i1]));
    put_edge(w + 12, make_edge(x[i1], y[i1], x[i2], y[i2]));
    w[16] = uint32_t(y[i0]);
    w[17] = uint32_t(y[i0]);
    w[18] = uint32_t(y[i1]);
    order[0] = i0;
    order[1] = i1;
    order[2] = i2;
    return true;
}

// Bits 3-7 of each byte of a colour word, as r | g << 5 | b << 10.
uint32_t colour5(uint32_t c24) { return (c24 >> 3 & 31) | (c24 >> 11 & 31) << 5 | (c24 >> 19 & 31) << 10; }

// One round to nearest (ties to even) of a positive integer to 24
// significant bits, as a single-precision result keeps it.
uint32_t round24(uint32_t x) {
    int sh = 0;
    while ((x >> sh) >= (1u << 24))
        sh++;
    if (sh == 0)
        return x;
    uint32_t keep = x >> sh;
    const uint32_t rem = x & ((1u << sh) - 1), half = 1u << (sh - 1);
    if (rem > half || (rem == half && (keep & 1)))
        keep++;
    return keep << sh;
}
} // namespace

int gl_exact_walk_lerp(int a, int d_ab, int n, int d) {
    if (n == 0 || d_ab == 0)
        return a;
    int sign = 1;
    if (a == 0 && d_ab < 0) {
        sign = -1;
        d_ab = -d_ab;
    }
    // The exact value (a d + D n) / d: when it is no integer, the three
    // roundings (about 2^-18 together) cannot carry it past one, as it lies
    // at least 1/d from the nearest.
    const int num = a * d + d_ab * n, whole = num / d;
    if (whole * d != num)
        return sign * whole;
    // An integer: the roundings decide on which side of it the result
    // lands. t = n / d rounded to 24 bits is q * 2^-s.
    uint32_t q;
    int s;
    if (n == d) {
        q = 1u << 23;
        s = 23;
    } else {
        uint32_t r = uint32_t(n);
        const uint32_t du = uint32_t(d);
        q = 0;
        s = 0;
        while (q < (1u << 23)) {
            r <<= 1;
            s++;
            q <<= 1;
            if (r >= du) {
                r -= du;
                q |= 1;
            }
        }
        r <<= 1;
        const bool guard = r >= du;
        if (guard)
            r -= du;
        if (guard && (r != 0 || (q & 1)))
            q++;
    }
    // (b - a) t, rounded; then in its shortest form, where s stays at most
    // 25 (the product is at least about 1).
    uint32_t p = round24(uint32_t(d_ab < 0 ? -d_ab : d_ab) * q);
    while (s > 0 && (p & 1) == 0) {
        p >>= 1;
        s--;
    }
    if (a == 0)
        return s >= 32 ? 0 : sign * int(p >> s);
    const int sum = a * (1 << s) + (d_ab < 0 ? -int(p) : int(p));
    if (sum <= 0)
        return 0;
    return int(round24(uint32_t(sum)) >> s);
}

void gl_exact_record_shaded(uint32_t *w, const int *x, const int *y, const uint32_t *c24) {
    int order[3];
    if (!record_walk(w, x, y, false, order))
        return;
    w[19] = 1;
    w[35] = 1;
    for (int i = 0; i < 3; i++)
        w[26 + i] = colour5(c24[order[i]]);
}

int gl_exact_eval_shaded(const uint32_t *w, int px, int py, int k5[3]) {
    const int y0 = int(w[0]), y1 = int(w[1]), y2 = int(w[2]);
    if (py < y0 || py >= y2)
        return 0;
    const int xa = edge_at(w + 4, int(w[16]), py);
    const bool above = py < y1;
    const int xb = above ? edge_at(w + 8, int(w[17]), py) : edge_at(w + 12, int(w[18]), py);
    const int left = std::min(xa, xb), right = std::max(xa, xb);
    if (px < left || px >= right)
        return 0;
    int c[3][3];
    for (int i = 0; i < 3; i++)
        for (int ch = 0; ch < 3; ch++)
            c[i][ch] = int(w[26 + i] >> (5 * ch) & 31);
    const int *sa = above ? c[0] : c[1], *sb = above ? c[1] : c[2];
    const int sn = above ? py - y0 : py - y1, sd = std::max(above ? y1 - y0 : y2 - y1, 1);
    for (int ch = 0; ch < 3; ch++) {
        const int el = gl_exact_walk_lerp(c[0][ch], c[2][ch] - c[0][ch], py - y0, y2 - y0);
        const int es = gl_exact_walk_lerp(sa[ch], sb[ch] - sa[ch], sn, sd);
        const int lc = xb < xa ? es : el, rc = xb < xa ? el : es;
        k5[ch] = std::clamp(lc + gl_exact_walk_lerp(0, rc - lc, px - left, std::max(right - left, 1)), 0, 31);
    }
    return 1;
}

void gl_exact_record(uint32_t *w, const int *x, const int *y, const int *u, const int *v, const uint32_t *c24) {
    int order[3];
    if (!record_walk(w, x, y, true, order))
        return;
    const int64_t area = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    if (u && v) {
        put_plane(w + 20, x, y, u[0], u[1], u[2], area);
        put_plane(w + 23, x, y, v[0], v[1], v[2], area);
    }
    if (c24)
        for (int ch = 0; ch < 3; ch++)
            put_plane(w + 26 + ch * 3, x, y, (c24[0] >> (8 * ch)) & 255, (c24[1] >> (8 * ch)) & 255,
                      (c24[2] >> (8 * ch)) & 255, area);
}

int gl_exact_eval(const uint32_t *w, int px, int py, int *u, int *v, int rgb[3]) {
    const int y0 = int(w[0]), y1 = int(w[1]), y2 = int(w[2]);
    if (py < y0 || py >= y2)
        return 0;
    const int xa = edge_at(w + 4, int(w[16]), py);
    const int xb = py < y1 ? edge_at(w + 8, int(w[17]), py) : edge_at(w + 12, int(w[18]), py);
    if (px < std::min(xa, xb) || px >= std::max(xa, xb))
        return 0;
    if (u)
        *u = plane_at(w + 20, px, py);
    if (v)
        *v = plane_at(w + 23, px, py);
    if (rgb)
        for (int ch = 0; ch < 3; ch++)
            rgb[ch] = std::clamp(plane_at(w + 26 + ch * 3, px, py), 0, 255);
    return 1;
}

void gl_exact_corners(const int *x, const int *y, float *ox, float *oy) {
    // Every edge moves out by two pixels (the span walk stays within one
    // pixel of the true edge); the new corners are where the moved edges
    // meet. A sharp corner would move far: a triangle around the bounding
    // box is drawn instead.
    const double d = 2.0;
    double nx[3], ny[3], c[3];
    bool ok = true;
    for (int e = 0; e < 3 && ok; e++) {
        const int a = e, b = (e + 1) % 3, k = (e + 2) % 3;
        const double ex = x[b] - x[a], ey = y[b] - y[a];
        const double len = std::sqrt(ex * ex + ey * ey);
        if (len < 1e-9) {
            ok = false;
            break;
        }
        nx[e] = ey / len;
        ny[e] = -ex / len;
        if (nx[e] * (x[k] - x[a]) + ny[e] * (y[k] - y[a]) > 0) {
            nx[e] = -nx[e];
            ny[e] = -ny[e];
        }
        c[e] = nx[e] * x[a] + ny[e] * y[a] + d;
    }
    for (int i = 0; i < 3 && ok; i++) {
        // Corner i lies on edges (i + 2) % 3 and i.
        const int e1 = (i + 2) % 3, e2 = i;
        const double det = nx[e1] * ny[e2] - ny[e1] * nx[e2];
        if (std::fabs(det) < 1e-6) {
            ok = false;
            break;
        }
        const double px = (c[e1] * ny[e2] - ny[e1] * c[e2]) / det;
        const double py = (nx[e1] * c[e2] - c[e1] * nx[e2]) / det;
        if (std::fabs(px - x[i]) > 16.0 || std::fabs(py - y[i]) > 16.0) {
            ok = false;
            break;
        }
        ox[i] = float(px);
        oy[i] = float(py);
    }
    if (ok)
        return;
    const float x0 = float(std::min({x[0], x[1], x[2]})) - 2.0f, y0 = float(std::min({y[0], y[1], y[2]})) - 2.0f;
    const float w = float(std::max({x[0], x[1], x[2]})) + 3.0f - x0;
    const float h = float(std::max({y[0], y[1], y[2]})) + 3.0f - y0;
    ox[0] = x0;
    oy[0] = y0;
    ox[1] = x0 + 2.0f * w;
    oy[1] = y0;
    ox[2] = x0;
    oy[2] = y0 + 2.0f * h;
}

void gl_exact_put(int batch, int index, const int *x, const int *y, const int *u, const int *v, const uint32_t *c24,
                  float *ox, float *oy) {
    gl_exact_record(slot(batch, index), x, y, u, v, c24);
    gl_exact_corners(x, y, ox, oy);
    store(batch).exact++;
}

void gl_exact_put_shaded(int batch, int index, const int *x, const int *y, const uint32_t *c24, float *ox,
                         float *oy) {
    gl_exact_record_shaded(slot(batch, index), x, y, c24);
    gl_exact_corners(x, y, ox, oy);
    store(batch).exact++;
}

int gl_walk_available() { return gl_state.pipeline_active && gl_fn.glTexBuffer != nullptr; }

void gl_exact_put_walk(int batch, int index, const int *x, const int *y, const uint32_t *c24, int scale) {
    uint32_t *w = slot(batch, index);
    int sx[3], sy[3];
    for (int i = 0; i < 3; i++) {
        sx[i] = x[i] * scale;
        sy[i] = y[i] * scale;
    }
    gl_exact_record_shaded(w, sx, sy, c24);
    // GL's own coverage; the record gives the colours only.
    w[3] = 0;
    w[35] = uint32_t(scale);
    store(batch).exact++;
}

void gl_exact_put_none(int batch, int index) {
    // Only needed when exact triangles share the batch: the program reads
    // records only while the test is on.
    std::memset(slot(batch, index), 0, GL_EXACT_WORDS * 4);
}

void gl_exact_bind(int batch, GLint loc_records, GLint loc_on, int triangles) {
    Store &s = store(batch);
    if (loc_on < 0)
        return;
    // The record sampler always names unit 3: a buffer sampler left on the
    // unit of the VRAM sampler would make every draw fail.
    gl_fn.glUniform1i(loc_records, 3);
    if (s.exact == 0 || triangles <= 0 || !gl_fn.glTexBuffer) {
        gl_fn.glUniform1i(loc_on, 0);
        return;
    }
    if (!s.buffer) {
        gl_fn.glGenBuffers(1, &s.buffer);
        glGenTextures(1, &s.texture);
    }
    gl_fn.glBindBuffer(GL_TEXTURE_BUFFER, s.buffer);
    gl_fn.glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(size_t(triangles) * GL_EXACT_WORDS * 4), s.words.data(),
                       GL_STREAM_DRAW);
    gl_fn.glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_BUFFER, s.texture);
    gl_fn.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, s.buffer);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    gl_fn.glBindBuffer(GL_TEXTURE_BUFFER, 0);
    gl_fn.glUniform1i(loc_on, 1);
}

void gl_exact_reset(int batch) { store(batch).exact = 0; }

void gl_exact_forget(int delete_objects) {
    for (Store &s : stores) {
        if (delete_objects && s.buffer) {
            gl_fn.glDeleteBuffers(1, &s.buffer);
            glDeleteTextures(1, &s.texture);
        }
        s.buffer = 0;
        s.texture = 0;
        s.exact = 0;
    }
}
