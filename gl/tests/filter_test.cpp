// Texture filters at internal scale: nearest keeps the texels' own colours;
// bilinear blends neighbours without pulling in transparent texels; the
// stable filter falls back to nearest for primitives without sub-pixel
// geometry; the edge-directed filter smooths diagonal staircases and keeps
// straight texel edges hard. At 1x a sprite drawn texel for pixel is the
// same picture under every filter.
#include "gl/tests/gl_fixture.h"

#include <set>

namespace {

constexpr uint16_t kA = 4 | 8 << 5 | 28 << 10;   // blue
constexpr uint16_t kB = 30 | 26 << 5 | 2 << 10;  // yellow
constexpr uint16_t kBack = 2 | 2 << 5 | 2 << 10; // dark grey
constexpr int kPage = 832 / 64 | 1 << 4 | 2 << 7; // 15-bit page at (832, 256)

// 32x32 texels at the page origin, made by `texel(u, v)`.
template <class F> void upload_texture(F texel) {
    std::vector<uint16_t> t(32 * 32);
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 32; u++) t[size_t(v) * 32 + size_t(u)] = texel(u, v);
    rb_upload(832, 256, 32, 32, t.data());
}

// The 32x32 texture stretched over 128x128 pixels at (0, 0) (two triangles),
// or drawn texel for pixel as a sprite.
void draw_stretched() {
    rb_set_modulation(128, 128, 128, 1);
    rb_draw_textured_triangle(0, 0, 0, 0, 128, 0, 32, 0, 0, 128, 0, 32, 0, 0, kPage);
    rb_draw_textured_triangle(128, 0, 32, 0, 0, 128, 0, 32, 128, 128, 32, 32, 0, 0, kPage);
}

struct Surface {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    std::set<uint32_t> colours() const { return {px.begin(), px.end()}; }
};

// Draws `ops` on the OpenGL renderer at `scale` with filter `mode` and reads
// the 128x128 area back at internal scale.
Surface draw(int scale, int mode, const std::function<void()> &texture, const std::function<void()> &ops,
             const char *picture) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(scale);
    gl_test_reset_gpu();
    rb_texture_filter(mode);
    rb_fill(0, 0, 256, 256, kBack);
    texture();
    ops();
    Surface s;
    s.px.assign(size_t(128 * scale) * size_t(128 * scale), 0);
    EXPECT_TRUE(gl_read_scaled_rect(0, 0, 128, 128, s.px.data(), 128 * scale * 4, int(s.px.size()), &s.w, &s.h));
    for (uint32_t &p : s.px) p &= 0xFFFFFFu;
    gl_test_write_scaled_png(std::string(picture) + "_" + std::to_string(scale) + "x_mode" + std::to_string(mode) +
                                 ".png",
                             0, 0, 128, 128);
    rb_texture_filter(0);
    rb_select_backend(RB_KIND_SOFTWARE);
    return s;
}

struct GlFilter : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
};

// Columns of 4 texels, alternately A and B: straight vertical texel edges.
void stripes() {
    upload_texture([](int u, int) { return (u / 4) & 1 ? kB : kA; });
}
// A diagonal: A above the line u = v, B below, as a staircase.
void diagonal() {
    upload_texture([](int u, int v) { return u >= v ? kA : kB; });
}
// A with transparent (0) holes in a checker of 4x4 texels.
void holes() {
    upload_texture([](int u, int v) { return ((u / 4) + (v / 4)) & 1 ? uint16_t(0) : kA; });
}

TEST_F(GlFilter, NearestKeepsTheTexelColoursAndBilinearBlendsBetweenThem) {
    const Surface nearest = draw(4, 0, stripes, draw_stretched, "filter_stripes");
    const Surface bilinear = draw(4, 1, stripes, draw_stretched, "filter_stripes");
    ASSERT_EQ(nearest.w, 512);
    EXPECT_EQ(nearest.colours().size(), 2u) << "nearest shows the two texel colours only";
    // Bilinear: many in-between colours, each lying between A and B in every
    // channel; the middle of a 4-texel stripe keeps the pure colour.
    const std::set<uint32_t> c = bilinear.colours();
    EXPECT_GT(c.size(), 8u);
    const uint32_t a = nearest.px[size_t(2 * 4 * 4)];   // inside the first A stripe
    const uint32_t b = nearest.px[size_t(6 * 4 * 4)];   // inside the first B stripe
    ASSERT_NE(a, b);
    for (uint32_t p : c)
        for (int sh : {0, 8, 16}) {
            const int v = int(p >> sh & 255), lo = int(std::min(a >> sh & 255, b >> sh & 255)),
                      hi = int(std::max(a >> sh & 255, b >> sh & 255));
            EXPECT_TRUE(v >= lo - 8 && v <= hi + 8) << std::hex << p << " is not between " << a << " and " << b;
        }
    EXPECT_EQ(bilinear.px[size_t(8 * 4)], a) << "the middle of a stripe keeps its colour";
    // The stripes' edges moved from hard to soft: pixels differ only within
    // half a texel (8 surface pixels) of a stripe boundary.
    int differing = 0, far_from_edge = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            const size_t i = size_t(y) * 512 + size_t(x);
            if (nearest.px[i] == bilinear.px[i]) continue;
            differing++;
            // Stripes of 4 texels are 64 surface pixels wide; texels are
            // taken nearest to their centres, so the boundaries sit half a
            // texel (8 pixels) before each multiple of 64.
            const int e = (x + 8) % 64;
            const int d = std::min(e, 64 - e);
            far_from_edge += d > 8;
        }
    EXPECT_GT(differing, 512 * 64);
    EXPECT_EQ(far_from_edge, 0);
}

TEST_F(GlFilter, BilinearNeverBlendsInTransparentTexels) {
    const Surface nearest = draw(4, 0, holes, draw_stretched, "filter_holes");
    const Surface bilinear = draw(4, 1, holes, draw_stretched, "filter_holes");
    // Only A and the background where the holes are: no darkened fringe.
    EXPECT_EQ(nearest.colours(), bilinear.colours());
    EXPECT_EQ(bilinear.colours().size(), 2u);
    EXPECT_EQ(nearest.px, bilinear.px);
}

TEST_F(GlFilter, EdgeDirectedSmoothsDiagonalsAndKeepsStraightEdges) {
    const Surface straight0 = draw(4, 0, stripes, draw_stretched, "filter_edge_stripes");
    const Surface straight3 = draw(4, 3, stripes, draw_stretched, "filter_edge_stripes");
    EXPECT_EQ(straight0.px, straight3.px) << "straight texel edges stay hard";

    const Surface diag0 = draw(4, 0, diagonal, draw_stretched, "filter_edge_diagonal");
    const Surface diag3 = draw(4, 3, diagonal, draw_stretched, "filter_edge_diagonal");
    EXPECT_EQ(diag0.colours().size(), 2u);
    EXPECT_GT(diag3.colours().size(), 2u) << "the cut edge is anti-aliased";
    // Where each row turns from B (left) to A: nearest steps 16 pixels
    // every 16 rows; the edge-directed filter draws a straight line.
    const uint32_t a = diag0.px[size_t(400)]; // top right is A
    auto boundary = [&](const Surface &s, int y) {
        for (int x = 0; x < 512; x++)
            if (s.px[size_t(y) * 512 + size_t(x)] == a) return x;
        return 512;
    };
    int step0 = 0, step3 = 0;
    for (int y = 33; y < 480; y++) {
        step0 = std::max(step0, std::abs(boundary(diag0, y) - boundary(diag0, y - 1)));
        step3 = std::max(step3, std::abs(boundary(diag3, y) - boundary(diag3, y - 1)));
    }
    EXPECT_EQ(step0, 16);
    EXPECT_LE(step3, 2);
    // Away from the diagonal nothing changes.
    int changed = 0, off_diagonal = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            const size_t i = size_t(y) * 512 + size_t(x);
            if (diag0.px[i] == diag3.px[i]) continue;
            changed++;
            off_diagonal += std::abs(x - y) > 24 && x < 480 && y < 480;
        }
    EXPECT_GT(changed, 512);
    EXPECT_EQ(off_diagonal, 0);
}

TEST_F(GlFilter, StableFilterWithoutSubPixelGeometryIsNearest) {
    const Surface nearest = draw(4, 0, diagonal, draw_stretched, "filter_stable");
    const Surface stable = draw(4, 2, diagonal, draw_stretched, "filter_stable");
    EXPECT_EQ(nearest.px, stable.px);
}

// At 1x a sprite drawn texel for pixel samples every texel at its centre:
// every filter gives the software rasteriser's unfiltered picture.
TEST_F(GlFilter, EveryFilterAtNativeScaleGivesTheSoftwareSprite) {
    auto ops = [] {
        rb_fill(0, 0, 256, 256, kBack);
        diagonal();
        rb_set_modulation(128, 128, 128, 1);
        rb_draw_textured_rect(10, 20, 32, 32, 0, 0, 0, 0, kPage);
        rb_set_modulation(100, 140, 90, 0);
        rb_draw_textured_rect(60, 20, 32, 32, 0, 0, 0, 0, kPage);
    };
    for (int mode = 0; mode <= 3; mode++) {
        SCOPED_TRACE("filter " + std::to_string(mode));
        GlRun r = gl_test_compare(
            [&] {
                // The software rasteriser draws unfiltered: the oracle.
                rb_texture_filter(rb_backend_kind() == RB_KIND_OPENGL ? mode : 0);
                ops();
            },
            1, false);
        EXPECT_EQ(r.differing(0, 0, 127, 127), 0);
    }
    // Both tables unfiltered again.
    rb_select_backend(RB_KIND_OPENGL);
    rb_texture_filter(0);
    rb_select_backend(RB_KIND_SOFTWARE);
    EXPECT_EQ(gl_renderer_state.filter_mode, 0);
    EXPECT_EQ(sw_get_texture_filter(), 0);
}

} // namespace
