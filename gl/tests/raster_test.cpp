// The OpenGL renderer against the software rasteriser, through the backend
// thunks the GPU core uses: fills, copies, uploads, sprites and lines must
// agree pixel for pixel at every scale, polygons at 1x; above 1x polygons
// may differ only along edges, by at most the stated number of pixels. Each
// case runs at scales 1, 2 and 4, on the direct table and on the recording
// table with the render thread.
#include "gl/tests/gl_fixture.h"
#include "gl/tests/raster_cases.h"

#include <cstring>
#include <tuple>

namespace {

using Param = std::tuple<int, int, bool>; // case index, scale, render thread

struct GlRaster : ::testing::TestWithParam<Param> {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
};

std::string param_name(const RasterCase &c, int scale, bool rt) {
    return std::string(c.name) + "_" + std::to_string(scale) + "x" + (rt ? "_render_thread" : "_direct");
}

TEST_P(GlRaster, ExactAgainstTheSoftwareRasteriser) {
    const auto [index, scale, rt] = GetParam();
    const RasterCase &c = kExact[index];
    GlRun r = gl_test_compare(c.ops, scale, rt);
    const int diff = r.differing();
    if (diff) {
        gl_test_write_vram_png("gl_" + param_name(c, scale, rt) + "_gl.png", r.gl.data(), 0, 0, 1024, 512);
        gl_test_write_vram_png("gl_" + param_name(c, scale, rt) + "_soft.png", r.soft.data(), 0, 0, 1024, 512);
    }
    int first = -1;
    for (int i = 0; i < 1024 * 512 && first < 0; i++)
        if (r.soft[size_t(i)] != r.gl[size_t(i)])
            first = i;
    EXPECT_EQ(diff, c.max_differing) << param_name(c, scale, rt) << " first at (" << (first % 1024) << ", "
                                     << (first / 1024) << ") soft 0x" << std::hex
                                     << (first >= 0 ? r.soft[size_t(first)] : 0) << " gl 0x"
                                     << (first >= 0 ? r.gl[size_t(first)] : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlRaster,
                         ::testing::Combine(::testing::Range(0, int(std::size(kExact))), ::testing::Values(1, 2, 4),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param> &i) {
                             return param_name(kExact[std::get<0>(i.param)], std::get<1>(i.param),
                                               std::get<2>(i.param));
                         });

struct GlEdges : GlRaster {};

TEST_P(GlEdges, PolygonsDifferOnlyAlongEdges) {
    const auto [index, scale, rt] = GetParam();
    const RasterCase &c = kEdges[index];
    GlRun r = gl_test_compare(c.ops, scale, rt);
    // At 1x every pixel is the software rasteriser's; above it the shading
    // tolerance applies (gl_test_shading_differs).
    const bool at_1x = scale == 1;
    auto differs = [at_1x](uint16_t a, uint16_t b) { return at_1x ? a != b : gl_test_shading_differs(a, b); };
    const int diff = scale == 1 ? r.differing() : r.differing_shaded();
    std::printf("%s: %d pixels differ from the software rasteriser\n", param_name(c, scale, rt).c_str(), diff);
    // A differing pixel must touch a pixel where the two agree on a colour
    // that differs from it: it lies on an edge, not inside a filled area.
    int interior = 0, unexplained = 0;
    for (int y = 1; y < 511; y++)
        for (int x = 1; x < 1023; x++) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (!differs(r.soft[i], r.gl[i]))
                continue;
            bool edge = false;
            for (int d : {-1, 1, -1024, 1024}) {
                const size_t k = size_t(int64_t(i) + d);
                if (r.soft[k] != r.soft[i] || r.gl[k] != r.gl[i])
                    edge = true;
            }
            interior += !edge;
            // Above 1x a textured pixel may take the texel of a neighbour:
            // the software rasteriser's walk places each row's edge values
            // at the span's end pixels, GL interpolates along the true edge.
            bool shifted = false;
            for (int dy = -1; dy <= 1 && !shifted; dy++)
                for (int dx = -1; dx <= 1 && !shifted; dx++)
                    shifted = !differs(r.soft[size_t(int64_t(i) + dy * 1024 + dx)], r.gl[i]);
            unexplained += !shifted;
        }
    if (scale == 2 && !rt) {
        gl_test_write_vram_png("gl_" + param_name(c, scale, rt) + "_gl.png", r.gl.data(), 0, 0, 640, 480);
        gl_test_write_vram_png("gl_" + param_name(c, scale, rt) + "_soft.png", r.soft.data(), 0, 0, 640, 480);
        gl_test_write_scaled_png("gl_" + param_name(c, scale, rt) + "_scaled.png", 0, 0, 640, 480);
    }
    std::printf("%s: %d differing pixels match no neighbour's\n", param_name(c, scale, rt).c_str(), unexplained);
    EXPECT_LE(diff, scale == 1 ? 0 : c.max_differing) << param_name(c, scale, rt);
    EXPECT_LE(unexplained, scale == 1 ? 0 : c.max_unexplained) << param_name(c, scale, rt);
    EXPECT_EQ(interior, 0) << param_name(c, scale, rt);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlEdges,
                         ::testing::Combine(::testing::Range(0, int(std::size(kEdges))), ::testing::Values(1, 2, 4),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param> &i) {
                             return param_name(kEdges[std::get<0>(i.param)], std::get<1>(i.param),
                                               std::get<2>(i.param));
                         });

} // namespace
