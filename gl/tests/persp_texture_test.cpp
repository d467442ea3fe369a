// Perspective-correct texturing and colour: a floor seen from above in
// strong perspective, drawn as a quad of two textured triangles. The texture
// encodes each texel's own coordinates, so every drawn pixel tells which
// texel it took; that is measured against where the floor's geometry puts
// each screen point. With perspective weights the coordinates follow the
// floor, without them they run along the screen (the console's affine
// picture); colours likewise with perspective colour on.
#include "gl/gl_depth.h"
#include "gl/tests/gl_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

// The floor: X across in [-kHalf, kHalf], depth Z in [kNear, kFar], seen by a
// camera of focal length kFocal with its horizon at row kHorizon.
constexpr double kFocal = 200, kCentreX = 160, kHorizon = 40, kHalf = 0.72, kNearPlane = 1, kFarPlane = 8;
constexpr int kTexels = 127; // coordinates run 0..127 across and along the floor

struct Corner {
    int x, y, u, v;
    float q;      // perspective weight: (1/Z) over the nearest corner's
    float z;      // screen Z handed over as precision depth
    uint32_t rgb; // vertex colour
};

Corner corner(double X, double Z, uint32_t rgb) {
    return Corner{int(std::lround(kCentreX + kFocal * X / Z)),
                  int(std::lround(kHorizon + kFocal / Z)),
                  int(std::lround((X + kHalf) / (2 * kHalf) * kTexels)),
                  int(std::lround((Z - kNearPlane) / (kFarPlane - kNearPlane) * kTexels)),
                  float(kNearPlane / Z),
                  float(Z * 1024.0),
                  rgb};
}

// Near corners red 128, far ones black.
const Corner kNearLeft = corner(-kHalf, kNearPlane, 0x000080), kNearRight = corner(kHalf, kNearPlane, 0x000080),
             kFarLeft = corner(-kHalf, kFarPlane, 0), kFarRight = corner(kHalf, kFarPlane, 0);

// Texel (u, v) of the coordinate page holds u and v: low five bits in red and
// green, the two high bits of each in blue; every texel has STP set so a
// drawn pixel is told from the background by its mask bit.
constexpr int kCoordPage = 10, kWhitePage = 12;
uint16_t coord_texel(int u, int v) {
    return uint16_t(0x8000 | (u & 31) | (v & 31) << 5 | ((u >> 5) | (v >> 5) << 2) << 10);
}
void decode(uint16_t p, int *u, int *v) {
    *u = (p & 31) | ((p >> 10) & 3) << 5;
    *v = ((p >> 5) & 31) | ((p >> 12) & 3) << 5;
}

void upload_textures() {
    std::vector<uint16_t> page(128 * 128), white(128 * 128, 0xFFFF);
    for (int v = 0; v < 128; v++)
        for (int u = 0; u < 128; u++)
            page[size_t(v) * 128 + size_t(u)] = coord_texel(u, v);
    rb_upload(kCoordPage * 64, 0, 128, 128, page.data());
    rb_upload(kWhitePage * 64, 0, 128, 128, white.data());
}

struct FloorDraw {
    bool weights;     // perspective weights handed over
    bool depth;       // precise positions and screen Z handed over
    bool textured;    // textured (raw on the coordinate page, or modulated white)
    bool coordinates; // textured: the coordinate page, raw
};

void draw_floor(const FloorDraw &d) {
    upload_textures();
    rb_fill(0, 0, 320, 256, 0);
    const Corner tris[2][3] = {{kNearLeft, kNearRight, kFarLeft}, {kNearRight, kFarLeft, kFarRight}};
    const int tpage = (d.coordinates ? kCoordPage : kWhitePage) | 2 << 7;
    rb_set_modulation(128, 128, 128, d.coordinates ? 1 : 0);
    for (const auto &t : tris) {
        if (d.depth) {
            rb_set_precise_xy(1, t[0].x << 16, t[0].y << 16, t[1].x << 16, t[1].y << 16, t[2].x << 16, t[2].y << 16);
            rb_set_precise_depth(1, t[0].z, t[1].z, t[2].z);
        }
        if (d.weights)
            rb_set_vertex_w(1, t[0].q, t[1].q, t[2].q);
        if (d.textured)
            rb_draw_shaded_textured_triangle(t[0].x, t[0].y, t[0].u, t[0].v, t[0].rgb, t[1].x, t[1].y, t[1].u,
                                             t[1].v, t[1].rgb, t[2].x, t[2].y, t[2].u, t[2].v, t[2].rgb, 0, 0, tpage,
                                             d.coordinates ? 1 : 0);
        else
            rb_draw_shaded_triangle(t[0].x, t[0].y, t[0].rgb, t[1].x, t[1].y, t[1].rgb, t[2].x, t[2].y, t[2].rgb);
    }
}

std::vector<uint16_t> draw_and_read(const FloorDraw &d, int scale) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(scale);
    gl_test_reset_gpu();
    draw_floor(d);
    std::vector<uint16_t> vram(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, vram.data());
    return vram;
}

// The floor point under screen pixel (x, y), and whether the pixel lies at
// least two pixels inside the floor's outline.
bool floor_point(int x, int y, double *X, double *Z) {
    if (y < kFarLeft.y + 2 || y > kNearLeft.y - 3)
        return false;
    *Z = kFocal / (y - kHorizon);
    *X = (x - kCentreX) * *Z / kFocal;
    return std::fabs(*X) < kHalf - 2.0 * *Z / kFocal;
}

// A value given at the corners, at screen point (x, y): interpolated along
// the floor (perspective) or along the screen in the triangle that holds the
// point (affine).
double floor_value(int x, int y, double X, double Z, const double at_corner[4], bool perspective) {
    // Corners: near left, near right, far left, far right.
    if (perspective) {
        const double s = (X + kHalf) / (2 * kHalf), t = (Z - kNearPlane) / (kFarPlane - kNearPlane);
        return (1 - s) * (1 - t) * at_corner[0] + s * (1 - t) * at_corner[1] + (1 - s) * t * at_corner[2] +
               s * t * at_corner[3];
    }
    const Corner c[4] = {kNearLeft, kNearRight, kFarLeft, kFarRight};
    const int tri[2][3] = {{0, 1, 2}, {1, 2, 3}};
    // The diagonal from near right to far left splits the quad.
    const double side = double(c[2].x - c[1].x) * (y - c[1].y) - double(c[2].y - c[1].y) * (x - c[1].x);
    const int *k = side < 0 ? tri[0] : tri[1];
    const double x0 = c[k[0]].x, y0 = c[k[0]].y, x1 = c[k[1]].x, y1 = c[k[1]].y, x2 = c[k[2]].x, y2 = c[k[2]].y;
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const double b1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / area;
    const double b2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / area;
    return (1 - b1 - b2) * at_corner[k[0]] + b1 * at_corner[k[1]] + b2 * at_corner[k[2]];
}

struct Deviation {
    double largest = 0; // largest distance from the expectation
    int measured = 0, undrawn = 0;
};

// Texel coordinates of every interior pixel against the expectation. With
// `pixel_slack` an affine coordinate may be that of a point up to one pixel
// left or right: at native scale each row's span runs between the edges'
// values placed at its end pixels (the console's walk), where the edge
// itself lies up to a pixel away.
Deviation coordinate_deviation(const std::vector<uint16_t> &vram, bool perspective, bool pixel_slack = false) {
    const double us[4] = {double(kNearLeft.u), double(kNearRight.u), double(kFarLeft.u), double(kFarRight.u)};
    const double vs[4] = {double(kNearLeft.v), double(kNearRight.v), double(kFarLeft.v), double(kFarRight.v)};
    Deviation d;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 320; x++) {
            double X, Z;
            if (!floor_point(x, y, &X, &Z))
                continue;
            const uint16_t p = vram[size_t(y) * 1024 + size_t(x)];
            if (!(p & 0x8000)) {
                d.undrawn++;
                continue;
            }
            int u, v;
            decode(p, &u, &v);
            const double eu = floor_value(x, y, X, Z, us, perspective), ev = floor_value(x, y, X, Z, vs, perspective);
            double su = 0, sv = 0;
            if (pixel_slack && !perspective) {
                su = std::fabs(floor_value(x + 1, y, X, Z, us, false) - eu);
                sv = std::fabs(floor_value(x + 1, y, X, Z, vs, false) - ev);
            }
            d.largest = std::max({d.largest, std::fabs(u - eu) - su, std::fabs(v - ev) - sv});
            d.measured++;
        }
    return d;
}

// Red channel (5-bit) of every interior pixel against the expectation: the
// vertex red (128 near, 0 far) interpolated, through the modulation of a
// white texel when textured.
Deviation colour_deviation(const std::vector<uint16_t> &vram, bool perspective, bool textured) {
    const double reds[4] = {128, 128, 0, 0};
    Deviation d;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 320; x++) {
            double X, Z;
            if (!floor_point(x, y, &X, &Z))
                continue;
            const uint16_t p = vram[size_t(y) * 1024 + size_t(x)];
            const double m = floor_value(x, y, X, Z, reds, perspective);
            // Textured: the white texel modulated by the red in 5-bit units.
            const double expected =
                textured ? std::floor(std::min(31.0 * std::floor(std::floor(m) / 8.0) / 16.0, 31.0)) : m / 8.0;
            d.largest = std::max(d.largest, std::fabs((p & 31) - expected));
            d.measured++;
        }
    return d;
}

// The decoded coordinates as a checkerboard of 16-texel squares with the
// texture's diagonal drawn black, to look at.
void write_checker_png(const std::string &name, const std::vector<uint16_t> &vram) {
    std::vector<uint16_t> pic(vram);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 320; x++) {
            uint16_t &p = pic[size_t(y) * 1024 + size_t(x)];
            if (!(p & 0x8000))
                continue;
            int u, v;
            decode(p, &u, &v);
            p = std::abs(u - v) <= 1 ? 0 : (((u >> 4) + (v >> 4)) & 1) ? 0x7FFF : 0x3DEF;
        }
    gl_test_write_vram_png(name, pic.data(), 0, 0, 320, 256);
}

class GlPerspective : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
    void TearDown() override {
        gl_set_pgxp_color_perspective(0);
        gl_set_internal_scale_live(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

// The floor's corners as the test places them: the far edge is an eighth
// of the near edge, seen from above.
TEST(GlPerspectiveFloor, CornersLieWhereTheCameraPutsThem) {
    EXPECT_EQ(kNearLeft.x, 16);
    EXPECT_EQ(kNearRight.x, 304);
    EXPECT_EQ(kFarLeft.x, 142);
    EXPECT_EQ(kFarRight.x, 178);
    EXPECT_EQ(kNearLeft.y, 240);
    EXPECT_EQ(kFarLeft.y, 65);
    EXPECT_FLOAT_EQ(kFarLeft.q, 0.125f);
}

// With weights the texel at every pixel is the floor's own, within one texel,
// at 1x and 2x and with either textured program; without them it is the
// affine one (at 1x as the console walks it, within a pixel's step), which
// along the middle of the floor is tens of texels off.
TEST_F(GlPerspective, WeightedFloorTakesTheFloorsTexelsAndAffineOneBends) {
    const FloorDraw persp{true, false, true, true}, affine{false, false, true, true};
    for (int scale : {1, 2}) {
        const std::vector<uint16_t> p = draw_and_read(persp, scale);
        const Deviation dp = coordinate_deviation(p, true);
        EXPECT_GT(dp.measured, 15000) << scale << "x";
        EXPECT_EQ(dp.undrawn, 0) << scale << "x";
        EXPECT_LE(dp.largest, 1.0) << scale << "x: perspective texels against the floor";
        EXPECT_GT(coordinate_deviation(p, false).largest, 20.0) << scale << "x: not the affine picture";

        const std::vector<uint16_t> a = draw_and_read(affine, scale);
        const Deviation da = coordinate_deviation(a, false, scale == 1);
        EXPECT_EQ(da.undrawn, 0) << scale << "x";
        EXPECT_LE(da.largest, 1.0) << scale << "x: affine texels along the screen";
        EXPECT_GT(coordinate_deviation(a, true).largest, 20.0) << scale << "x: the affine floor bends";
        if (scale == 1) {
            write_checker_png("perspective_floor.png", p);
            write_checker_png("perspective_floor_affine.png", a);
        }

        // The variant without filters draws the same pixels as the full program.
        const GLuint variant = gl_renderer_state.prog_tex_nearest;
        gl_renderer_state.prog_tex_nearest = 0;
        const std::vector<uint16_t> full = draw_and_read(persp, scale);
        gl_renderer_state.prog_tex_nearest = variant;
        EXPECT_TRUE(full == p) << scale << "x: both textured programs agree";
    }
}

// Weights reach each vertex of a batch: the floor's two triangles share one
// batch with a sprite drawn between them, which stays affine.
TEST_F(GlPerspective, WeightsTravelPerVertexWithinABatch) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    gl_test_reset_gpu();
    upload_textures();
    rb_fill(0, 0, 320, 256, 0);
    gl_flush_batches(1);
    const uint64_t flushes = gl_renderer_state.textured_flushes;
    rb_set_modulation(128, 128, 128, 1);
    const int tpage = kCoordPage | 2 << 7;
    const Corner tris[2][3] = {{kNearLeft, kNearRight, kFarLeft}, {kNearRight, kFarLeft, kFarRight}};
    for (int i = 0; i < 2; i++) {
        const Corner *t = tris[i];
        rb_set_vertex_w(1, t[0].q, t[1].q, t[2].q);
        rb_draw_textured_triangle(t[0].x, t[0].y, t[0].u, t[0].v, t[1].x, t[1].y, t[1].u, t[1].v, t[2].x, t[2].y,
                                  t[2].u, t[2].v, 0, 0, tpage);
        if (i == 0) // a rectangle: texels (5..36, 7..22) one to one
            rb_draw_textured_rect(240, 0, 32, 16, 5, 7, 0, 0, tpage);
    }
    std::vector<uint16_t> vram(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, vram.data());
    EXPECT_EQ(gl_renderer_state.textured_flushes - flushes, 1u) << "one batch";
    EXPECT_LE(coordinate_deviation(vram, true).largest, 1.0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(vram[size_t(y) * 1024 + size_t(240 + x)], coord_texel(5 + x, 7 + y)) << x << "," << y;
}

// Colours: perspective colour on with screen Z interpolates along the floor,
// through the weights when the triangle has them and through the screen Z
// when it has none (also untextured); off, colours run along the screen even
// where the texture follows the floor.
TEST_F(GlPerspective, PerspectiveColourFollowsTheFloor) {
    const struct Case {
        const char *name;
        FloorDraw draw;
        bool colour_perspective, expect_perspective;
    } cases[] = {
        {"textured, weights", {true, true, true, false}, true, true},
        {"textured, screen Z", {false, true, true, false}, true, true},
        {"untextured, screen Z", {false, true, false, false}, true, true},
        {"textured, weights, colour affine", {true, true, true, false}, false, false},
        {"untextured, colour affine", {false, true, false, false}, false, false},
    };
    for (const Case &c : cases) {
        gl_set_pgxp_color_perspective(c.colour_perspective ? 1 : 0);
        for (int scale : {1, 2}) {
            const std::vector<uint16_t> vram = draw_and_read(c.draw, scale);
            const Deviation right = colour_deviation(vram, c.expect_perspective, c.draw.textured);
            const Deviation wrong = colour_deviation(vram, !c.expect_perspective, c.draw.textured);
            EXPECT_GT(right.measured, 15000) << c.name;
            // Textured, the white texel takes the red in 5-bit units times
            // 31 / 16: one 8-bit step of interpolation across a multiple of
            // 8 moves the pixel by two steps.
            EXPECT_LE(right.largest, c.draw.textured ? 2.0 : 1.0) << c.name << " at " << scale << "x";
            EXPECT_GE(wrong.largest, 5.0) << c.name << " at " << scale << "x";
            if (scale == 1 && c.colour_perspective && c.draw.textured && c.draw.weights)
                gl_test_write_vram_png("perspective_floor_colour.png", vram.data(), 0, 0, 320, 256);
        }
    }
}

} // namespace
