// Native-scale triangles: the records the fragment program evaluates, and
// many triangles of every kind drawn by OpenGL at 1x against the software
// rasteriser, pixel for pixel.
#include "gl/gl_exact.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"
#include "gpu/tests/modulation_table.h"

#include <cmath>
#include <cstdint>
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

// Hand-worked records: the top-left rule, the planes at the vertices, and a
// triangle of area 0 that draws nothing.
TEST(GlExactRecord, RowsColumnsAndPlanesFollowTheConsoleRules) {
    const int x[3] = {0, 4, 0}, y[3] = {0, 0, 4};
    const int u[3] = {0, 4, 0}, v[3] = {0, 0, 4};
    const uint32_t c[3] = {0x000010u, 0x000050u, 0x000010u};
    uint32_t rec[GL_EXACT_WORDS];
    gl_exact_record(rec, x, y, u, v, c);
    struct Case {
        int px, py, drawn, u, v, red;
    } cases[] = {
        {0, 0, 1, 0, 0, 0x10}, {3, 0, 1, 3, 0, 0x40}, {4, 0, 0, 0, 0, 0}, // right edge is not drawn
        {0, 3, 1, 0, 3, 0x10}, {0, 4, 0, 0, 0, 0},                        // bottom row is not drawn
        {2, 1, 1, 2, 1, 0x30}, {3, 1, 0, 0, 0, 0},                        // beyond the hypotenuse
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
    ASSERT_NE(gl_state.context, nullptr);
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

INSTANTIATE_TEST_SUITE_P(Tables, GlExactDraw, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::string(std::get<1>(i.param) ? "semi_" : "opaque_") +
                                    (std::get<0>(i.param) ? "render_thread" : "direct");
                         });

} // namespace
