// Native-scale triangles: the records the fragment program evaluates, and
// many triangles of every kind drawn by OpenGL at 1x against the software
// rasteriser, pixel for pixel.
#include "gl/gl_exact.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"
#include "gpu/tests/modulation_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace {

// A small deterministic generator, so every run draws the same triangles.
struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

struct Tri {
    int x[3], y[3];
};

// Triangles of every shape the console takes: large, tiny, thin slivers,
// nearly flat, with a horizontal edge, with corners off the left or top.
Tri random_triangle(Lcg &r) {
    Tri t{};
    const int kind = r.range(0, 4);
    const int cx = r.range(-60, 1080), cy = r.range(-40, 550);
    for (int i = 0; i < 3; i++) {
        const int reach = kind == 0 ? 300 : (kind == 1 ? 6 : 120);
        t.x[i] = cx + r.range(-reach, reach);
        t.y[i] = cy + r.range(-reach / 2, reach / 2);
    }
    if (kind == 3) {
        // A sliver: the third corner close to the line through the others.
        t.x[2] = (t.x[0] + t.x[1]) / 2 + r.range(-1, 1);
        t.y[2] = (t.y[0] + t.y[1]) / 2 + r.range(-1, 1);
    }
    if (kind == 4)
        t.y[1] = t.y[0];
    return t;
}

// Which side of the directed edge a -> b the point lies on.
double side(double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool inside(const float *ox, const float *oy, double px, double py) {
    const double s0 = side(ox[0], oy[0], ox[1], oy[1], px, py), s1 = side(ox[1], oy[1], ox[2], oy[2], px, py),
                 s2 = side(ox[2], oy[2], ox[0], oy[0], px, py);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// The record covers exactly the pixels the software rasteriser draws, and
// the enlarged triangle GL rasterises reaches every one of them: a pixel's
// fragment sits at (x + 1/64, y + 1/64) in VRAM units.
TEST(GlExactRecord, CoversTheSoftwarePixelsInsideTheEnlargedTriangle) {
    static uint16_t vram[1024 * 512];
    sw_init(vram);
    sw_set_scale(1);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_draw_offset(0, 0);
    Lcg r{12345};
    int pixels = 0, triangles = 0;
    for (int n = 0; n < 800; n++) {
        const Tri t = random_triangle(r);
        const int x0 = std::max(std::min({t.x[0], t.x[1], t.x[2]}) - 2, 0);
        const int x1 = std::min(std::max({t.x[0], t.x[1], t.x[2]}) + 2, 1023);
        const int y0 = std::max(std::min({t.y[0], t.y[1], t.y[2]}) - 2, 0);
        const int y1 = std::min(std::max({t.y[0], t.y[1], t.y[2]}) + 2, 511);
        if (x0 > x1 || y0 > y1)
            continue; // wholly outside VRAM
        for (int y = y0; y <= y1; y++)
            std::fill(vram + size_t(y) * 1024 + size_t(x0), vram + size_t(y) * 1024 + size_t(x1) + 1, uint16_t(0));
        sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x7FFF);
        uint32_t rec[GL_EXACT_WORDS];
        gl_exact_record(rec, t.x, t.y, nullptr, nullptr, nullptr);
        float ox[3], oy[3];
        gl_exact_corners(t.x, t.y, ox, oy);
        bool any = false;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                const bool soft = vram[size_t(y) * 1024 + size_t(x)] != 0;
                ASSERT_EQ(gl_exact_eval(rec, x, y, nullptr, nullptr, nullptr), soft ? 1 : 0)
                    << "triangle (" << t.x[0] << "," << t.y[0] << ") (" << t.x[1] << "," << t.y[1] << ") ("
                    << t.x[2] << "," << t.y[2] << ") pixel " << x << "," << y;
                if (!soft)
                    continue;
                any = true;
                pixels++;
                ASSERT_TRUE(inside(ox, oy, x + 1.0 / 64, y + 1.0 / 64))
                    << "triangle (" << t.x[0] << "," << t.y[0] << ") (" << t.x[1] << "," << t.y[1] << ") ("
                    << t.x[2] << "," << t.y[2] << ") pixel " << x << "," << y;
            }
        triangles += any;
    }
    sw_init(gpu_vram_array);
    // Most triangles draw something in VRAM; slivers, flat ones and those
    // off its edges may not.
    EXPECT_GT(triangles, 400);
    EXPECT_GT(pixels, 50000);
}

// trunc(a + (b - a) * (n / d)) in single precision, each step rounded.
int float_lerp(int a, int d_ab, int n, int d) {
    const float t = float(n) / float(d);
    const float prod = float(d_ab) * t;
    const float sum = float(a) + prod;
    return int(sum);
}

// The fragment program's integer form of the colour walk's one float step
// gives what single precision gives: every edge (a, b in 0..31) over up to
// 200 rows, every span difference over up to 1100 columns, and random
// longer ones.
TEST(GlExactWalk, IntegerStepEqualsSinglePrecision) {
    int64_t checked = 0;
    for (int d = 1; d <= 200; d++)
        for (int n = 0; n <= d; n++)
            for (int a = 0; a < 32; a++)
                for (int b = 0; b < 32; b++) {
                    ASSERT_EQ(gl_exact_walk_lerp(a, b - a, n, d), float_lerp(a, b - a, n, d))
                        << a << " to " << b << " at " << n << "/" << d;
                    checked++;
                }
    for (int d = 1; d <= 1100; d++)
        for (int n = 0; n < d; n++)
            for (int dd = -31; dd <= 31; dd++) {
                ASSERT_EQ(gl_exact_walk_lerp(0, dd, n, d), float_lerp(0, dd, n, d)) << dd << " at " << n << "/" << d;
                checked++;
            }
    Lcg r{4242};
    for (int i = 0; i < 2000000; i++) {
        const int d = r.range(1, (1 << 17) - 1), n = r.range(0, d), a = r.range(0, 31), b = r.range(0, 31);
        ASSERT_EQ(gl_exact_walk_lerp(a, b - a, n, d), float_lerp(a, b - a, n, d)) << a << " to " << b << " at " << n
                                                                                  << "/" << d;
        const int dd = r.range(-31, 31);
        ASSERT_EQ(gl_exact_walk_lerp(0, dd, n - (n == d), d), float_lerp(0, dd, n - (n == d), d));
        // Multiples of the divisor's factors, where the roundings decide.
        const int dm = r.range(1, 4096), nm = dm / std::max(1, r.range(1, 31)) * r.range(0, 1);
        ASSERT_EQ(gl_exact_walk_lerp(a, b - a, nm, dm), float_lerp(a, b - a, nm, dm)) << a << " to " << b << " at "
                                                                                    << nm << "/" << dm;
    }
    EXPECT_GT(checked, 40000000);
}

// The soft value as a float (exact: 24 bits at a power of two).
float sf_value(GlSoftFloat a) { return std::ldexp(float(a.m), a.e); }

uint32_t float_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Equal values (a zero's sign aside: no step of the walk tells them apart).
bool same_value(GlSoftFloat a, float f) { return sf_value(a) == f && (f != 0.0f || a.m == 0); }

// Random single-precision values of either sign with exponents 2^-30..2^9,
// half of them with short mantissas (ties and exact sums come from those).
float random_float(Lcg &r) {
    uint32_t m = (r.next() << 8 | (r.next() & 255)) & 0xFFFFFF;
    if (r.range(0, 1))
        m &= ~((1u << r.range(0, 23)) - 1);
    m |= 1u << 23;
    const float f = std::ldexp(float(m), r.range(-53, -14));
    return r.range(0, 1) ? -f : f;
}

GlSoftFloat soft_of(float f) {
    int e = 0;
    const float fr = std::frexp(f, &e);
    return GlSoftFloat{int32_t(std::ldexp(fr, 24)), e - 24};
}

// Every integer quotient n / d up to d = 2048 (and random ones up to 2^24),
// products, sums and differences of random values across all exponent
// distances: the integer steps give the bits single precision gives.
TEST(GlSoftFloat, StepsEqualSinglePrecision) {
    for (int d = 1; d <= 2048; d++)
        for (int n = 0; n <= d; n++) {
            volatile float fn = float(n), fd = float(d);
            const float q = fn / fd;
            ASSERT_TRUE(same_value(gl_sf_div(n, d), q)) << n << "/" << d;
        }
    Lcg r{2718};
    for (int i = 0; i < 3000000; i++) {
        const int d = r.range(1, (1 << 24) - 1), n = r.range(1, d);
        volatile float fn = float(n), fd = float(d);
        const float q = fn / fd;
        ASSERT_TRUE(same_value(gl_sf_div(n, d), q)) << n << "/" << d;
    }
    for (int i = -300; i <= 300; i++)
        ASSERT_EQ(sf_value(gl_sf_int(i)), float(i));
    for (int i = 0; i < 4000000; i++) {
        volatile float a = random_float(r), b = random_float(r);
        if (i % 4 == 0)
            b = std::ldexp(a, -r.range(0, 40)) * (r.range(0, 1) ? 1.0f : -1.0f); // near and far exponents
        const GlSoftFloat sa = soft_of(a), sb = soft_of(b);
        const float p = a * b, s = a + b, d = a - b;
        ASSERT_EQ(float_bits(sf_value(gl_sf_mul(sa, sb))), float_bits(p)) << a << " * " << b;
        ASSERT_TRUE(same_value(gl_sf_add(sa, sb), s)) << a << " + " << b;
        ASSERT_TRUE(same_value(gl_sf_sub(sa, sb), d)) << a << " - " << b;
        ASSERT_TRUE(same_value(gl_sf_sub(sa, sa), 0.0f));
        ASSERT_EQ(gl_sf_trunc(sa), int(a)) << a;
    }
}

// The walk's float steps as the software rasteriser takes them.
float float_edge(int a, int b, int n, int d) {
    volatile float t = float(n) / float(d);
    volatile float p = float(b - a) * t;
    return float(a) + p;
}
int float_span(float l, float r, int n, int d) {
    volatile float t = float(n) / float(d);
    volatile float dd = r - l;
    volatile float p = dd * t;
    volatile float v = l + p;
    return int(v);
}
GlSoftFloat soft_edge(int a, int b, int n, int d) {
    return gl_sf_add(gl_sf_int(a), gl_sf_mul(gl_sf_int(b - a), gl_sf_div(n, d)));
}
int soft_span(GlSoftFloat l, GlSoftFloat r, int n, int d) {
    return gl_sf_trunc(gl_sf_add(l, gl_sf_mul(gl_sf_sub(r, l), gl_sf_div(n, d))));
}

// The whole chain of one attribute: every edge between values 0..255 over
// up to 24 rows; spans between every pair of whole values (where the
// roundings decide on which side of an integer the value lands) up to 16
// columns; random edges over up to 512 rows and spans up to 1024 columns,
// each span column by column.
TEST(GlSoftFloat, EdgeAndSpanStepsEqualSinglePrecision) {
    for (int d = 1; d <= 24; d++)
        for (int n = 0; n <= d; n++)
            for (int a = 0; a < 256; a++)
                for (int b = 0; b < 256; b++)
                    ASSERT_TRUE(same_value(soft_edge(a, b, n, d), float_edge(a, b, n, d)))
                        << a << " to " << b << " at " << n << "/" << d;
    for (int d = 1; d <= 16; d++)
        for (int n = 0; n < d; n++)
            for (int a = 0; a < 256; a++)
                for (int b = 0; b < 256; b++)
                    ASSERT_EQ(soft_span(gl_sf_int(a), gl_sf_int(b), n, d), float_span(float(a), float(b), n, d))
                        << a << " to " << b << " at " << n << "/" << d;
    Lcg r{31415};
    int64_t whole = 0;
    for (int i = 0; i < 3000; i++) {
        int ev[4];
        GlSoftFloat se[2];
        float fe[2];
        // Every fourth span runs between whole values (its edges at a
        // vertex), where many of its values are whole numbers.
        const bool at_vertex = i % 4 == 0;
        for (int k = 0; k < 2; k++) {
            ev[2 * k] = r.range(0, 255);
            ev[2 * k + 1] = r.range(0, 3) ? r.range(0, 255) : std::clamp(ev[2 * k] + r.range(-3, 3), 0, 255);
            const int d = r.range(1, 512), n = at_vertex ? 0 : r.range(0, d);
            se[k] = soft_edge(ev[2 * k], ev[2 * k + 1], n, d);
            fe[k] = float_edge(ev[2 * k], ev[2 * k + 1], n, d);
            ASSERT_TRUE(same_value(se[k], fe[k])) << ev[2 * k] << " to " << ev[2 * k + 1] << " at " << n << "/" << d;
        }
        const int d = i < 100 ? 1024 : r.range(1, 1024);
        for (int n = 0; n < d; n++) {
            ASSERT_EQ(soft_span(se[0], se[1], n, d), float_span(fe[0], fe[1], n, d))
                << fe[0] << " to " << fe[1] << " at " << n << "/" << d;
            whole += at_vertex && (ev[2] - ev[0]) * n % d == 0;
        }
    }
    EXPECT_GT(whole, 2000);
}

// The software rasteriser's rule for the texture coordinates and colours of
// textured triangles, in floats: per row both edges at the row's fraction,
// across the span at the pixel's, each step rounded; u, v, r, g, b of
// pixel (px, py), or false when the walk draws no such pixel.
bool float_walk(const int *x, const int *y, const int at[3][5], int px, int py, int out[5]) {
    int o[3] = {0, 1, 2};
    if (y[o[1]] < y[o[0]])
        std::swap(o[0], o[1]);
    if (y[o[2]] < y[o[0]])
        std::swap(o[0], o[2]);
    if (y[o[2]] < y[o[1]])
        std::swap(o[1], o[2]);
    const int y0 = y[o[0]], y1 = y[o[1]], y2 = y[o[2]];
    if (int64_t(y1 - y0) * (x[o[2]] - x[o[0]]) == int64_t(x[o[1]] - x[o[0]]) * (y2 - y0))
        return false;
    if (py < y0 || py >= y2)
        return false;
    auto edge_x = [py](int xa, int ya, int xb, int yb) {
        const int64_t dx = xb - xa, dy = yb - ya;
        int64_t step = 0;
        if (dy != 0)
            step = (dx * (int64_t(1) << 32) + (dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0))) / dy;
        const int64_t v = int64_t(xa) * (int64_t(1) << 32) + step * (py - ya) + (int64_t(1) << 32) - 2048;
        return int(v >> 32);
    };
    const bool above = py < y1;
    const int a = o[0], b = above ? o[0] : o[1], c = above ? o[1] : o[2];
    const int xl = edge_x(x[o[0]], y0, x[o[2]], y2), xs = edge_x(x[b], y[b], x[c], y[c]);
    const int left = std::min(xl, xs), right = std::max(xl, xs);
    if (px < left || px >= right)
        return false;
    const int sn = above ? py - y0 : py - y1, sd = std::max(above ? y1 - y0 : y2 - y1, 1);
    for (int k = 0; k < 5; k++) {
        const float el = float_edge(at[a][k], at[o[2]][k], py - y0, y2 - y0);
        const float es = float_edge(at[b][k], at[c][k], sn, sd);
        const float l = xs < xl ? es : el, r = xs < xl ? el : es;
        out[k] = float_span(l, r, px - left, std::max(right - left, 1));
    }
    return true;
}

// A textured record's texel and modulation at every pixel are what the float
// walk gives: random triangles of every shape with random coordinates and
// colours, with coordinates following the screen (u = x - x0: whole values
// everywhere, where the roundings decide), and flat modulation.
TEST(GlExactRecord, TexturedRecordsGiveTheFloatWalksTexelsAndColours) {
    Lcg r{8086};
    int64_t pixels = 0;
    for (int n = 0; n < 400; n++) {
        Tri t = random_triangle(r);
        const int ox = std::min({t.x[0], t.x[1], t.x[2]}), oy = std::min({t.y[0], t.y[1], t.y[2]});
        int u[3], v[3];
        uint32_t c[3];
        const int style = n % 3;
        for (int i = 0; i < 3; i++) {
            u[i] = style == 1 ? (t.x[i] - ox) & 255 : r.range(0, 255);
            v[i] = style == 1 ? (t.y[i] - oy) & 255 : r.range(0, 255);
            c[i] = r.next() & 0xFFFFFF;
        }
        if (style == 2)
            c[1] = c[2] = c[0];
        uint32_t rec[GL_EXACT_WORDS];
        gl_exact_record(rec, t.x, t.y, u, v, c);
        int at[3][5];
        for (int i = 0; i < 3; i++) {
            at[i][0] = u[i];
            at[i][1] = v[i];
            for (int ch = 0; ch < 3; ch++)
                at[i][2 + ch] = int(c[i] >> (8 * ch + 3) & 31);
        }
        const int x0 = std::max(ox - 2, -100), x1 = std::min(std::max({t.x[0], t.x[1], t.x[2]}) + 2, 1200);
        const int y0 = std::max(oy - 2, -100), y1 = std::min(std::max({t.y[0], t.y[1], t.y[2]}) + 2, 700);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                int want[5], uu = -1, vv = -1, k5[3] = {-1, -1, -1};
                const bool drawn = float_walk(t.x, t.y, at, x, y, want);
                ASSERT_EQ(gl_exact_eval(rec, x, y, &uu, &vv, k5), drawn ? 1 : 0) << "triangle " << n << " pixel " << x
                                                                                 << "," << y;
                if (!drawn)
                    continue;
                pixels++;
                ASSERT_EQ(uu, want[0] & 255) << "triangle " << n << " pixel " << x << "," << y;
                ASSERT_EQ(vv, want[1] & 255) << "triangle " << n << " pixel " << x << "," << y;
                for (int ch = 0; ch < 3; ch++)
                    ASSERT_EQ(k5[ch], std::clamp(want[2 + ch], 0, 31))
                        << "triangle " << n << " pixel " << x << "," << y << " channel " << ch;
            }
    }
    EXPECT_GT(pixels, 1000000);
}

// Colour-walk records give every pixel's coverage and 5-bit colour as the
// software rasteriser draws shaded triangles, collinear ones included.
TEST(GlExactRecord, ShadedRecordsGiveTheSoftwareColours) {
    static uint16_t vram[1024 * 512];
    sw_init(vram);
    sw_set_scale(1);
    sw_set_draw_area(0, 0, 1023, 511);
    Lcg r{999};
    int pixels = 0;
    for (int n = 0; n < 500; n++) {
        Tri t = random_triangle(r);
        if (n % 25 == 0) {
            // Collinear corners.
            t.x[2] = t.x[0] + 2 * (t.x[1] - t.x[0]);
            t.y[2] = t.y[0] + 2 * (t.y[1] - t.y[0]);
        }
        const uint32_t c[3] = {r.next() & 0xFFFFFF, r.next() & 0xFFFFFF, r.next() & 0xFFFFFF};
        const int x0 = std::max(std::min({t.x[0], t.x[1], t.x[2]}) - 2, 0);
        const int x1 = std::min(std::max({t.x[0], t.x[1], t.x[2]}) + 2, 1023);
        const int y0 = std::max(std::min({t.y[0], t.y[1], t.y[2]}) - 2, 0);
        const int y1 = std::min(std::max({t.y[0], t.y[1], t.y[2]}) + 2, 511);
        if (x0 > x1 || y0 > y1)
            continue;
        for (int y = y0; y <= y1; y++)
            std::fill(vram + size_t(y) * 1024 + size_t(x0), vram + size_t(y) * 1024 + size_t(x1) + 1, uint16_t(0x8000));
        sw_draw_shaded_triangle(t.x[0], t.y[0], c[0], t.x[1], t.y[1], c[1], t.x[2], t.y[2], c[2]);
        uint32_t rec[GL_EXACT_WORDS];
        gl_exact_record_shaded(rec, t.x, t.y, c);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                const uint16_t soft = vram[size_t(y) * 1024 + size_t(x)];
                int k[3] = {-1, -1, -1};
                const int drawn = gl_exact_eval_shaded(rec, x, y, k);
                ASSERT_EQ(drawn, soft != 0x8000 ? 1 : 0) << "triangle " << n << " pixel " << x << "," << y;
                if (!drawn)
                    continue;
                pixels++;
                ASSERT_EQ(soft, uint16_t(k[0] | k[1] << 5 | k[2] << 10)) << "triangle " << n << " pixel " << x << ","
                                                                         << y;
            }
    }
    sw_init(gpu_vram_array);
    EXPECT_GT(pixels, 50000);
}

// Hand-worked records: the top-left rule, the walk's values at the
// vertices, and a triangle of area 0 that draws nothing. At (2, 1) the span
// runs from u 0 to 3 over three columns: 2/3 rounds up, so 3 x 2/3 reaches
// 2 (rounded down it would fall just short and give texel 1); the red,
// 2 + 6 x 2/3, comes to 6.
TEST(GlExactRecord, RowsColumnsAndWalkFollowTheConsoleRules) {
    const int x[3] = {0, 4, 0}, y[3] = {0, 0, 4};
    const int u[3] = {0, 4, 0}, v[3] = {0, 0, 4};
    const uint32_t c[3] = {0x000010u, 0x000050u, 0x000010u};
    uint32_t rec[GL_EXACT_WORDS];
    gl_exact_record(rec, x, y, u, v, c);
    struct Case {
        int px, py, drawn, u, v, red;
    } cases[] = {
        {0, 0, 1, 0, 0, 2}, {3, 0, 1, 3, 0, 8}, {4, 0, 0, 0, 0, 0}, // right edge is not drawn
        {0, 3, 1, 0, 3, 2}, {0, 4, 0, 0, 0, 0},                     // bottom row is not drawn
        {2, 1, 1, 2, 1, 6}, {3, 1, 0, 0, 0, 0},                     // beyond the hypotenuse
        {-1, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        int uu = -1, vv = -1, rgb[3] = {-1, -1, -1};
        EXPECT_EQ(gl_exact_eval(rec, k.px, k.py, &uu, &vv, rgb), k.drawn) << k.px << "," << k.py;
        if (k.drawn) {
            EXPECT_EQ(uu, k.u) << k.px << "," << k.py;
            EXPECT_EQ(vv, k.v) << k.px << "," << k.py;
            EXPECT_EQ(rgb[0], k.red) << k.px << "," << k.py;
        }
    }
    const int lx[3] = {0, 5, 10}, ly[3] = {0, 5, 10};
    gl_exact_record(rec, lx, ly, nullptr, nullptr, nullptr);
    for (int yy = -1; yy < 12; yy++)
        for (int xx = -1; xx < 12; xx++)
            EXPECT_EQ(gl_exact_eval(rec, xx, yy, nullptr, nullptr, nullptr), 0);
}

struct GlExactDraw : ::testing::TestWithParam<std::tuple<bool, bool>> {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
};


// Texture pages for the mix: 4-bit at x 640, 8-bit at 768, 15-bit at
// (704, 256); CLUTs on row 480; some texels transparent, some with STP.
void mix_textures() {
    std::vector<uint16_t> px(256 * 256);
    for (size_t i = 0; i < px.size(); i++) {
        px[i] = uint16_t((i * 2654435761u) >> 13);
        if (i % 11 == 0)
            px[i] = 0;
    }
    rb_upload(640, 0, 64, 256, px.data());
    rb_upload(768, 0, 128, 256, px.data() + 5000);
    rb_upload(704, 256, 256, 256, px.data());
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++)
        clut[size_t(i)] = uint16_t(rgb15(i & 31, (i * 7) & 31, (i * 3) & 31) | (i % 3 == 0 ? 0x8000 : 0));
    clut[0] = 0;
    rb_upload(0, 480, 256, 1, clut.data());
}

bool mix_semi = true;
int mix_triangles = 600;

// mix_triangles triangles (600 unless a test says otherwise): flat, shaded,
// textured in every depth and modulated or raw, semi-transparent in every
// mode (unless turned off), dithered or not, with mask bits, texture windows
// and drawing areas changing on the way; between them quads, rectangles and
// lines.
void ops_mix() {
    rb_fill(0, 0, 1024, 470, rgb15(5, 9, 14));
    mix_textures();
    Lcg r{777};
    for (int n = 0; n < mix_triangles; n++) {
        Tri t = random_triangle(r);
        // Off the texture pages (x 640 on) and the CLUTs (row 480): a
        // triangle drawn over its own texture reads texels it has already
        // drawn in the software rasteriser, and the texels as they were
        // before the draw on the GPU.
        for (int i = 0; i < 3; i++) {
            t.x[i] = std::min(t.x[i], 630);
            t.y[i] = std::min(t.y[i], 470);
        }
        const int what = r.range(0, 9);
        if (what == 0) {
            const int on = r.range(0, 1), mode = r.range(0, 3);
            rb_set_semi_transparency(on && mix_semi, mode);
        }
        if (what == 1) {
            const int d = r.range(0, 1);
            rb_set_dither(d);
        }
        if (what == 2) {
            const int sm = r.range(0, 4) == 0, cm = r.range(0, 3) == 0;
            rb_set_mask_bits(sm, cm);
        }
        if (what == 3) {
            const uint32_t w = r.range(0, 2) ? 0 : uint32_t(r.range(0, 0xFFFFF));
            rb_set_texture_window(w);
        }
        if (what == 4) {
            const int ax = r.range(0, 500), ay = r.range(0, 200);
            rb_set_draw_area(ax, ay, ax + r.range(100, 600), ay + r.range(100, 300));
        }
        if (what == 5)
            rb_set_draw_area(0, 0, 1023, 511);
        const uint32_t c0 = r.next() & 0xFFFFFF, c1 = r.next() & 0xFFFFFF, c2 = r.next() & 0xFFFFFF;
        const int kind = r.range(0, 3), depth = r.range(0, 2), raw = r.range(0, 1);
        const int page = depth == 0 ? 10 : (depth == 1 ? 12 : (11 | 16)), tp = page | depth << 7;
        int u[3], v[3];
        for (int i = 0; i < 3; i++) {
            u[i] = r.range(0, 255);
            v[i] = r.range(0, 255);
        }
        if (kind == 0) {
            rb_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], uint16_t(c0 & 0x7FFF));
        } else if (kind == 1) {
            rb_draw_shaded_triangle(t.x[0], t.y[0], c0, t.x[1], t.y[1], c1, t.x[2], t.y[2], c2);
        } else if (kind == 2) {
            rb_set_modulation(int(c0 & 255), int((c0 >> 8) & 255), int((c0 >> 16) & 255), raw);
            rb_draw_textured_triangle(t.x[0], t.y[0], u[0], v[0], t.x[1], t.y[1], u[1], v[1], t.x[2], t.y[2], u[2],
                                      v[2], 0, 480, tp);
        } else {
            rb_draw_shaded_textured_triangle(t.x[0], t.y[0], u[0], v[0], c0, t.x[1], t.y[1], u[1], v[1], c1, t.x[2],
                                             t.y[2], u[2], v[2], c2, 0, 480, tp, 0);
        }
        if (n % 5 == 0) {
            // A quad as the GPU draws it: (0, 1, 2), then (1, 2, 3).
            const int qx = r.range(-20, 560), qy = r.range(-10, 400), qw = r.range(1, 70), qh = r.range(1, 70);
            const int xs[4] = {qx, qx + qw, qx + r.range(-4, 4), qx + qw + r.range(-4, 4)};
            const int ys[4] = {qy, qy + r.range(-4, 4), qy + qh, qy + qh};
            rb_draw_shaded_triangle(xs[0], ys[0], c0, xs[1], ys[1], c1, xs[2], ys[2], c2);
            rb_draw_shaded_triangle(xs[1], ys[1], c1, xs[2], ys[2], c2, xs[3], ys[3], c0);
            rb_set_modulation(128, 128, 128, 0);
            rb_draw_textured_triangle(xs[0], ys[0], 0, 0, xs[1], ys[1], 60, 0, xs[2], ys[2], 0, 60, 0, 480, tp);
            rb_draw_textured_triangle(xs[1], ys[1], 60, 0, xs[2], ys[2], 0, 60, xs[3], ys[3], 60, 60, 0, 480, tp);
        }
        if (n % 9 == 0) {
            rb_draw_flat_rect(r.range(0, 600), r.range(0, 440), r.range(1, 30), r.range(1, 30), uint16_t(c1 & 0x7FFF));
            const int lx0 = r.range(0, 630), ly0 = r.range(0, 470), lx1 = r.range(0, 630), ly1 = r.range(0, 470);
            rb_draw_shaded_line(lx0, ly0, c2, lx1, ly1, c0);
            rb_draw_textured_rect(r.range(0, 600), r.range(0, 440), r.range(1, 30), r.range(1, 30), r.range(0, 255),
                                  r.range(0, 255), 0, 480, tp);
        }
    }
    rb_set_semi_transparency(0, 0);
    rb_set_mask_bits(0, 0);
    rb_set_texture_window(0);
    rb_set_dither(0);
    rb_set_draw_area(0, 0, 1023, 511);
}

TEST_P(GlExactDraw, ManyTrianglesMatchTheSoftwareRasteriserAtNativeScale) {
    const auto [rt, semi] = GetParam();
    mix_semi = semi;
    mix_triangles = 600;
    GlRun r = gl_test_compare(ops_mix, 1, rt);
    const int diff = r.differing();
    const std::string name = std::string("gl_exact_mix") + (semi ? "_semi" : "") + (rt ? "_render_thread" : "");
    gl_test_write_vram_png(name + "_gl.png", r.gl.data(), 0, 0, 1024, 512);
    if (diff)
        gl_test_write_vram_png(name + "_soft.png", r.soft.data(), 0, 0, 1024, 512);
    int first = -1;
    for (int i = 0; i < 1024 * 512 && first < 0; i++)
        if (r.soft[size_t(i)] != r.gl[size_t(i)])
            first = i;
    EXPECT_EQ(diff, 0) << "first at (" << first % 1024 << ", " << first / 1024 << ")";
    // The picture is not empty: the triangles drew over most of the fill.
    int changed = 0;
    for (int i = 0; i < 1024 * 470; i++)
        changed += r.gl[size_t(i)] != rgb15(5, 9, 14);
    EXPECT_GT(changed, 200000);
}

// A renderer context made while one is live replaces it: the exact-triangle
// records and every other object the renderer keeps are made again in the
// new context, so the same triangles still match the software rasteriser.
// (The records' buffer names of the old context, used in the new one, drew
// other coverage and colours.)
TEST(GlExactNewContext, ASecondContextDrawsTheTrianglesExactlyAsTheFirst) {
    if (!gl_test_context())
        GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    mix_semi = true;
    mix_triangles = 40;
    const GlRun first = gl_test_compare(ops_mix, 1, false);
    EXPECT_EQ(first.differing(), 0);
    ASSERT_EQ(gl_context_create(nullptr), 1);
    ASSERT_NE(gl_renderer_state.context, nullptr);
    const GlRun second = gl_test_compare(ops_mix, 1, false);
    EXPECT_EQ(second.gl, first.gl) << "the new context draws what the first drew";
    EXPECT_EQ(second.differing(), 0);
    mix_triangles = 600;
}

// Every texel channel against every 8-bit modulation colour
// (modulation_table.h) through textured rectangles and flat- and
// Gouraud-modulated triangles, dithered and not: OpenGL at 1x draws the
// software rasteriser's pixels, and both follow the modulation rule.
TEST(GlExactModulation, EveryTexelAndColourMatchesTheSoftwareRasteriser) {
    if (!gl_test_context())
        GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    auto ops = [] {
        modtable::upload_texture();
        for (int dither = 0; dither < 2; dither++)
            for (int kind = 0; kind < modtable::kKinds; kind++)
                modtable::draw_block(kind, 40 * (kind + 3 * dither), dither != 0);
    };
    for (bool rt : {false, true}) {
        const GlRun r = gl_test_compare(ops, 1, rt);
        int first = -1;
        for (int i = 0; i < 1024 * 512 && first < 0; i++)
            if (r.soft[size_t(i)] != r.gl[size_t(i)])
                first = i;
        EXPECT_EQ(r.differing(), 0) << (rt ? "render thread, " : "") << "first at (" << first % 1024 << ", "
                                    << first / 1024 << ")";
        for (int dither = 0; dither < 2; dither++)
            for (int kind = 0; kind < modtable::kKinds; kind++) {
                const int x0 = 40 * (kind + 3 * dither);
                EXPECT_EQ(modtable::count_wrong(r.gl.data(), x0, dither && kind != modtable::kRect, nullptr), 0)
                    << "OpenGL, kind " << kind << ", dither " << dither;
            }
    }
}

// Textured triangles at 1x against the records' own evaluation: a 15-bit
// texture whose texel (u, v) is the word u | v << 8 shows every pixel's
// texel coordinates (drawn raw), and one of plain texels 16 modulated by
// Gouraud colours shows every pixel's 5-bit modulation. Each triangle keeps
// to its own cell of a grid, so none covers another; the table has
// hand-picked shapes (a flat top, a flat bottom, slivers, the coordinates
// following the screen) and random ones.
struct CellTri {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};

std::vector<CellTri> cell_triangles() {
    std::vector<CellTri> out;
    const CellTri table[] = {
        {{0, 4, 0}, {0, 0, 4}, {0, 4, 0}, {0, 0, 4}, {0x10, 0x50, 0x10}},
        {{2, 90, 40}, {5, 5, 95}, {0, 255, 17}, {3, 3, 250}, {0xF8F8F8, 0x000000, 0x80FF08}},
        {{50, 2, 100}, {2, 95, 95}, {200, 0, 255}, {0, 255, 128}, {0x123456, 0xFEDCBA, 0x0808F8}},
        {{1, 100, 50}, {1, 98, 50}, {0, 99, 49}, {0, 97, 49}, {0xFFFFFF, 0, 0x7F7F7F}},
        {{3, 104, 5}, {3, 9, 97}, {0, 101, 2}, {0, 6, 94}, {0x08, 0xF8, 0x808080}},
        {{10, 11, 60}, {0, 99, 50}, {5, 6, 200}, {250, 1, 128}, {0xF80000, 0x00F800, 0x0000F8}},
        {{0, 107, 1}, {50, 49, 52}, {0, 255, 128}, {0, 255, 128}, {0xFFFFFF, 0x000000, 0xFFFFFF}},
    };
    for (const CellTri &t : table)
        out.push_back(t);
    Lcg r{5150};
    while (out.size() < 35 * 4) {
        CellTri t{};
        const int style = r.range(0, 3);
        for (int i = 0; i < 3; i++) {
            t.x[i] = r.range(0, 107);
            t.y[i] = r.range(0, 99);
            t.u[i] = style == 0 ? t.x[i] : r.range(0, 255);
            t.v[i] = style == 0 ? t.y[i] : r.range(0, 255);
            t.c[i] = r.next() & 0xFFFFFF;
        }
        if (style == 1)
            t.y[1] = t.y[0];
        if (style == 2) {
            t.x[2] = (t.x[0] + t.x[1]) / 2 + r.range(-2, 2);
            t.y[2] = (t.y[0] + t.y[1]) / 2 + r.range(-2, 2);
        }
        out.push_back(t);
    }
    return out;
}

TEST(GlExactTextured, TexelsAndModulationAtNativeScaleAreTheRecordsOwn) {
    if (!gl_test_context())
        GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    const std::vector<CellTri> tris = cell_triangles();
    // The texel-coordinate texture at (768, 0), the plain one at (768, 256);
    // the triangles on x 0..755.
    auto textures = [] {
        std::vector<uint16_t> px(256 * 256);
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++)
                px[size_t(v) * 256 + size_t(u)] = uint16_t(u | v << 8);
        rb_upload(768, 0, 256, 256, px.data());
        std::fill(px.begin(), px.end(), rgb15(16, 16, 16));
        rb_upload(768, 256, 256, 256, px.data());
        rb_fill(0, 0, 768, 512, 0);
    };
    // On the render thread, directly, and directly with the full textured
    // program in place of its variant for plain nearest texels.
    for (int way = 0; way < 3; way++)
        for (int round = 0; round < 4; round++)
            for (int pass = 0; pass < 2; pass++) {
                const bool rt = way == 1;
                const GLuint variant = gl_renderer_state.prog_tex_nearest;
                if (way == 2)
                    gl_renderer_state.prog_tex_nearest = 0;
                auto cell_origin = [](int i, int &ox, int &oy) {
                    ox = (i % 7) * 108;
                    oy = (i / 7) * 100 + 6;
                };
                auto ops = [&] {
                    textures();
                    rb_set_modulation(128, 128, 128, 1);
                    for (int i = 0; i < 35; i++) {
                        const CellTri &t = tris[size_t(round * 35 + i)];
                        int ox, oy;
                        cell_origin(i, ox, oy);
                        if (pass == 0)
                            rb_draw_textured_triangle(ox + t.x[0], oy + t.y[0], t.u[0], t.v[0], ox + t.x[1],
                                                      oy + t.y[1], t.u[1], t.v[1], ox + t.x[2], oy + t.y[2], t.u[2],
                                                      t.v[2], 0, 0, 12 | 2 << 7);
                        else
                            rb_draw_shaded_textured_triangle(ox + t.x[0], oy + t.y[0], t.u[0], t.v[0], t.c[0],
                                                             ox + t.x[1], oy + t.y[1], t.u[1], t.v[1], t.c[1],
                                                             ox + t.x[2], oy + t.y[2], t.u[2], t.v[2], t.c[2], 0, 0,
                                                             12 | 16 | 2 << 7, 0);
                    }
                };
                const GlRun run = gl_test_compare(ops, 1, rt);
                gl_renderer_state.prog_tex_nearest = variant;
                int covered = 0;
                for (int i = 0; i < 35; i++) {
                    const CellTri &t = tris[size_t(round * 35 + i)];
                    int ox, oy;
                    cell_origin(i, ox, oy);
                    int x[3], y[3];
                    for (int k = 0; k < 3; k++) {
                        x[k] = ox + t.x[k];
                        y[k] = oy + t.y[k];
                    }
                    uint32_t rec[GL_EXACT_WORDS];
                    gl_exact_record(rec, x, y, t.u, t.v, t.c);
                    for (int py = oy; py < oy + 100; py++)
                        for (int px = ox; px < ox + 108; px++) {
                            int u = 0, v = 0, k5[3] = {0, 0, 0};
                            const int drawn = gl_exact_eval(rec, px, py, &u, &v, k5);
                            uint16_t want = 0;
                            if (drawn && pass == 0)
                                want = uint16_t(u | v << 8);
                            if (drawn && pass == 1)
                                want = uint16_t(k5[0] | k5[1] << 5 | k5[2] << 10);
                            covered += drawn;
                            ASSERT_EQ(run.gl[size_t(py) * 1024 + size_t(px)], want)
                                << (way == 1 ? "render thread, " : way == 2 ? "full program, " : "")
                                << (pass ? "modulation" : "texel")
                                << " of triangle " << round * 35 + i << " at " << px << "," << py;
                        }
                }
                EXPECT_GT(covered, 8000);
                if (round == 0 && way == 0)
                    gl_test_write_vram_png(pass ? "gl_exact_textured_colours.png" : "gl_exact_textured_texels.png",
                                           run.gl.data(), 0, 0, 768, 512);
            }
}

INSTANTIATE_TEST_SUITE_P(Tables, GlExactDraw, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::string(std::get<1>(i.param) ? "semi_" : "opaque_") +
                                    (std::get<0>(i.param) ? "render_thread" : "direct");
                         });

} // namespace
