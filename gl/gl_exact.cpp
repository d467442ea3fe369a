// Triangles at native scale drawn exactly as the software rasteriser draws
// them. GL's own coverage and interpolation differ from the console's span
// walk in the last bit, so at 1x each triangle of a batch gets a record in a
// buffer texture, found by its primitive number: the rows and the three
// edges of the span walk (32.32 fixed point, evaluated with 32-bit pieces in
// the fragment program) and its sorted vertices' attributes. The triangle
// itself is drawn a little larger than it is, and the fragment program keeps
// exactly the pixels the span walk draws, with the attributes the
// console's walk gives there.
//
// The walk takes each attribute along both edges of a row at the row's
// fraction of the edge, a + (b - a) * t, and across the span at the pixel's
// fraction of it, l + (r - l) * t, all in single precision. GLSL's division
// is not exactly rounded and a driver may fuse a multiply and an add, so the
// fragment program computes these in integers (the gl_sf_* functions here,
// which it mirrors step for step): each division, multiplication, addition
// and subtraction rounded to 24 significant bits, ties to even.
//
// Record words: 0..2 the sorted rows y0, y1, y2 and 3 the "exact" flag;
// 4..7, 8..11, 12..15 the long, upper and lower edges (base high, base low,
// step high, step low); 16..18 the first row of each edge; 19 the flag of
// the console's colour walk (Gouraud-shaded untextured triangles), 35 the
// surface pixels per VRAM pixel the walk's rows and edges are in; 20..22
// the sorted vertices' texture coordinates (u | v << 8) of a textured
// triangle; 26..28 the sorted vertices' 5-bit colours (r | g << 5 | b << 10):
// the colour walk's, or the modulation of a textured triangle.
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

int edge_at(const uint32_t *e, int ya, int y) {
    const int64_t base = int64_t(uint64_t(e[0]) << 32 | e[1]);
    const int64_t step = int64_t(uint64_t(e[2]) << 32 | e[3]);
    return int((base + step * int64_t(y - ya)) >> 32);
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
    return gl_renderer_state.pipeline_active && gl_renderer_state.surface_scale == 1 && gl_fn.glTexBuffer != nullptr;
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

// ---- single-precision arithmetic in integers ----
namespace {
// Index of the highest set bit of x (x > 0).
int sf_msb(uint32_t x) {
    int b = 0;
    while (b < 31 && (x >> (b + 1)) != 0)
        b++;
    return b;
}

// mag * 2^e rounded to 24 significant bits, ties to even. Below the bit the
// rounding keeps, mag may carry a sticky 1 for bits already dropped; it
// then has at least 26 significant bits.
GlSoftFloat sf_norm(uint32_t mag, int e, bool neg) {
    GlSoftFloat r{0, 0};
    if (mag == 0)
        return r;
    const int b = sf_msb(mag);
    if (b > 23) {
        const int sh = b - 23;
        uint32_t keep = mag >> sh;
        const uint32_t rem = mag & ((1u << sh) - 1), half = 1u << (sh - 1);
        if (rem > half || (rem == half && (keep & 1)))
            keep++;
        e += sh;
        if (keep == (1u << 24)) {
            keep >>= 1;
            e++;
        }
        mag = keep;
    } else if (b < 23) {
        mag <<= 23 - b;
        e -= 23 - b;
    }
    r.m = neg ? -int32_t(mag) : int32_t(mag);
    r.e = e;
    return r;
}
} // namespace

GlSoftFloat gl_sf_int(int i) { return sf_norm(uint32_t(i < 0 ? -i : i), 0, i < 0); }

GlSoftFloat gl_sf_div(int n, int d) {
    if (n <= 0 || d <= 0)
        return GlSoftFloat{0, 0};
    // n 2^sh in [d, 2d): its quotient by d is 1.f, the bits of f coming
    // from the remainder, as many at a time as keep r << k below 2^32.
    const int bd = sf_msb(uint32_t(d));
    int sh = bd - sf_msb(uint32_t(n));
    uint32_t num = uint32_t(n) << sh;
    if (num < uint32_t(d)) {
        num <<= 1;
        sh++;
    }
    uint32_t r = num - uint32_t(d), q = 1;
    const int chunk = 31 - bd;
    for (int bits = 0; bits < 24;) {
        const int k = std::min(chunk, 24 - bits);
        r <<= k;
        q = q << k | r / uint32_t(d);
        r %= uint32_t(d);
        bits += k;
    }
    // q holds the 24 bits kept and the guard bit.
    uint32_t m = q >> 1;
    int e = -23 - sh;
    if ((q & 1) && (r != 0 || (m & 1)))
        m++;
    if (m == (1u << 24)) {
        m >>= 1;
        e++;
    }
    return GlSoftFloat{int32_t(m), e};
}

GlSoftFloat gl_sf_mul(GlSoftFloat a, GlSoftFloat b) {
    if (a.m == 0 || b.m == 0)
        return GlSoftFloat{0, 0};
    const uint32_t ma = uint32_t(a.m < 0 ? -a.m : a.m), mb = uint32_t(b.m < 0 ? -b.m : b.m);
    // The 48-bit product from 12-bit halves: hi 2^24 + lo.
    const uint32_t a1 = ma >> 12, a0 = ma & 0xFFF, b1 = mb >> 12, b0 = mb & 0xFFF;
    const uint32_t mid = a1 * b0 + a0 * b1;
    uint32_t lo = a0 * b0 + ((mid & 0xFFF) << 12);
    const uint32_t hi = a1 * b1 + (mid >> 12) + (lo >> 24);
    lo &= 0xFFFFFF;
    uint32_t keep, rem, half;
    int e = a.e + b.e;
    if (hi >= (1u << 23)) {
        keep = hi;
        rem = lo;
        half = 1u << 23;
        e += 24;
    } else {
        keep = hi << 1 | lo >> 23;
        rem = lo & 0x7FFFFF;
        half = 1u << 22;
        e += 23;
    }
    if (rem > half || (rem == half && (keep & 1)))
        keep++;
    if (keep == (1u << 24)) {
        keep >>= 1;
        e++;
    }
    const bool neg = (a.m < 0) != (b.m < 0);
    return GlSoftFloat{neg ? -int32_t(keep) : int32_t(keep), e};
}

GlSoftFloat gl_sf_add(GlSoftFloat a, GlSoftFloat b) {
    if (b.m == 0)
        return a;
    if (a.m == 0)
        return b;
    uint32_t ma = uint32_t(a.m < 0 ? -a.m : a.m), mb = uint32_t(b.m < 0 ? -b.m : b.m);
    if (b.e > a.e || (b.e == a.e && mb > ma)) {
        std::swap(a, b);
        std::swap(ma, mb);
    }
    // Six bits below the larger operand's last; the smaller one's bits
    // shifted out past them leave a sticky 1.
    const int diff = a.e - b.e;
    const uint32_t big = ma << 6, full = mb << 6;
    uint32_t small = 1;
    if (diff < 31) {
        small = full >> diff;
        if ((small << diff) != full)
            small |= 1;
    }
    const bool same = (a.m < 0) == (b.m < 0);
    return sf_norm(same ? big + small : big - small, a.e - 6, a.m < 0);
}

GlSoftFloat gl_sf_sub(GlSoftFloat a, GlSoftFloat b) { return gl_sf_add(a, GlSoftFloat{-b.m, b.e}); }

int gl_sf_trunc(GlSoftFloat a) {
    const uint32_t m = uint32_t(a.m < 0 ? -a.m : a.m);
    uint32_t r;
    if (a.e >= 0)
        r = a.e >= 8 ? 0x7FFFFFFFu : m << a.e;
    else
        r = a.e <= -24 ? 0 : m >> -a.e;
    return a.m < 0 ? -int(r) : int(r);
}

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

namespace {
// An edge's value at t: a + (b - a) t, each step rounded.
GlSoftFloat edge_value(int a, int b, GlSoftFloat t) { return gl_sf_add(gl_sf_int(a), gl_sf_mul(gl_sf_int(b - a), t)); }

// A span's value at t, truncated: l + (r - l) t, each step rounded.
int span_value(GlSoftFloat l, GlSoftFloat r, GlSoftFloat t) {
    return gl_sf_trunc(gl_sf_add(l, gl_sf_mul(gl_sf_sub(r, l), t)));
}
} // namespace

void gl_exact_record(uint32_t *w, const int *x, const int *y, const int *u, const int *v, const uint32_t *c24) {
    int order[3];
    if (!record_walk(w, x, y, true, order))
        return;
    for (int i = 0; i < 3; i++) {
        if (u && v)
            w[20 + i] = uint32_t(u[order[i]] & 255) | uint32_t(v[order[i]] & 255) << 8;
        if (c24)
            w[26 + i] = colour5(c24[order[i]]);
    }
}

int gl_exact_eval(const uint32_t *w, int px, int py, int *u, int *v, int k5[3]) {
    const int y0 = int(w[0]), y1 = int(w[1]), y2 = int(w[2]);
    if (py < y0 || py >= y2)
        return 0;
    const int xa = edge_at(w + 4, int(w[16]), py);
    const bool above = py < y1;
    const int xb = above ? edge_at(w + 8, int(w[17]), py) : edge_at(w + 12, int(w[18]), py);
    const int left = std::min(xa, xb), right = std::max(xa, xb);
    if (px < left || px >= right)
        return 0;
    // Per vertex u, v, r, g, b; the short edge runs from vertex sa to sb.
    int at[3][5];
    for (int i = 0; i < 3; i++) {
        at[i][0] = int(w[20 + i] & 255);
        at[i][1] = int(w[20 + i] >> 8 & 255);
        for (int ch = 0; ch < 3; ch++)
            at[i][2 + ch] = int(w[26 + i] >> (5 * ch) & 31);
    }
    const int sa = above ? 0 : 1, sb = above ? 1 : 2;
    const GlSoftFloat tl = gl_sf_div(py - y0, y2 - y0);
    const GlSoftFloat ts = above ? gl_sf_div(py - y0, std::max(y1 - y0, 1)) : gl_sf_div(py - y1, std::max(y2 - y1, 1));
    const GlSoftFloat tx = gl_sf_div(px - left, std::max(right - left, 1));
    int out[5];
    for (int k = 0; k < 5; k++) {
        const GlSoftFloat el = edge_value(at[0][k], at[2][k], tl), es = edge_value(at[sa][k], at[sb][k], ts);
        out[k] = xb < xa ? span_value(es, el, tx) : span_value(el, es, tx);
    }
    if (u)
        *u = out[0] & 255;
    if (v)
        *v = out[1] & 255;
    if (k5)
        for (int ch = 0; ch < 3; ch++)
            k5[ch] = std::clamp(out[2 + ch], 0, 31);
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

int gl_walk_available() { return gl_renderer_state.pipeline_active && gl_fn.glTexBuffer != nullptr; }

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
