// Primitives drawn through GP0 words, compared pixel by pixel with
// expectations worked out by hand from the console's drawing rules.
#include "gpu/tests/gpu_fixture.h"
#include "gpu/tests/modulation_table.h"
#include "gpu/soft/soft_tri_setup.h"

#include <algorithm>
#include <cstdint>
#include <array>
#include <random>

namespace {

class RasterTest : public GpuTest {};

// ---- triangles: coverage and edge ownership ---------------------------------

TEST_F(RasterTest, FlatTriangleCoversTopLeftAndExcludesBottomRightEdges) {
    gp0({0x200000F8, xy(0, 0), xy(4, 0), xy(0, 4)}); // red 31
    const int widths[5] = {4, 3, 2, 1, 0};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(px(x, y), x < widths[y] ? rgb15(31, 0, 0) : 0) << x << "," << y;
}

// Rows y0..y2-1 and columns left..right-1, with edges at fractional
// positions owned by the pixel whose x is at or right of the edge.
TEST_F(RasterTest, FractionalEdgesFlatBottomsAndQuadsFollowTheFillConvention) {
    struct Case {
        int v[6];
        int first[5], count[5]; // per row 0..4
    };
    const Case cases[] = {
        {{0, 0, 9, 0, 0, 4}, {0, 0, 0, 0, 0}, {9, 7, 5, 3, 0}},   // right edge x = 9 - 2.25 y
        {{0, 0, 9, 0, 9, 4}, {0, 3, 5, 7, 0}, {9, 6, 4, 2, 0}},   // left edge x = 2.25 y
        {{0, 0, 4, 4, 0, 4}, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 0}},   // flat bottom: row 4 excluded
    };
    for (const Case &k : cases) {
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        gp0({0x200000F8, xy(k.v[0], k.v[1]), xy(k.v[2], k.v[3]), xy(k.v[4], k.v[5])});
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 12; x++) {
                const bool in = x >= k.first[y] && x < k.first[y] + k.count[y];
                EXPECT_EQ(px(x, y), in ? rgb15(31, 0, 0) : 0) << "triangle " << k.v[2] << "," << k.v[5]
                                                                << " pixel " << x << "," << y;
            }
        }
    }
    // An axis-aligned quad from (0,0) to (4,4) covers exactly 4 x 4 pixels.
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
    gp0({0x280000F8, xy(0, 0), xy(4, 0), xy(0, 4), xy(4, 4)});
    EXPECT_EQ(count_not(0, 0, 4, 4, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(count_not(0, 0, 8, 8, 0), 16);
}

// Coordinates up to 2^16 away from the origin are drawn (clipped), farther
// ones, to the ends of the int range, refuse the triangle, which still ends
// the one-triangle precise positions.
TEST_F(RasterTest, TrianglesFarOutsideTheCoordinateRangeAreRefused) {
    struct Case {
        int x;
        bool drawn;
    };
    const Case cases[] = {{65536, true},     {65537, false},  {-65536, true},
                          {-65537, false},   {INT32_MAX, false}, {INT32_MIN, false}};
    for (const Case &k : cases) {
        std::fill(gpu_vram_array, gpu_vram_array + 1024 * 512, uint16_t(0));
        sw_set_precise_xy(1, 0, 0, 0, 0, 0, 0);
        sw_draw_flat_triangle(1000, 0, k.x, 0, 1000, 4, rgb15(9, 9, 9));
        EXPECT_EQ(count_not(0, 0, 1024, 4, 0) > 0, k.drawn) << k.x;
        EXPECT_EQ(sw_state.precise_on, 0) << k.x;
    }
}

TEST_F(RasterTest, DegenerateTrianglesDrawNothing) {
    gp0({0x200000F8, xy(0, 3), xy(9, 3), xy(5, 3)}); // one row
    gp0({0x200000F8, xy(0, 0), xy(4, 4), xy(8, 8)}); // collinear
    EXPECT_EQ(count_not(0, 0, 16, 16, 0), 0);
}

// Two triangles sharing an edge, each blended additively with red or green 8:
// a pixel drawn twice would show both colours, a gap would break a row.
TEST_F(RasterTest, AdjacentTrianglesShareEdgeWithoutOverlapOrGap) {
    struct Case {
        int a[2], b[2], c[2], d[2]; // triangles (a, b, c) and (b, c, d)
    };
    const Case cases[] = {
        {{0, 0}, {16, 0}, {0, 16}, {16, 16}},
        {{1, 2}, {23, 7}, {4, 29}, {27, 31}},
        {{10, 0}, {3, 17}, {30, 12}, {21, 30}},
    };
    for (const Case &k : cases) {
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE1000020}); // blend mode 1 (B+F)
        gp0({0x22000040, xy(k.a[0], k.a[1]), xy(k.b[0], k.b[1]), xy(k.c[0], k.c[1])});
        gp0({0x22004000, xy(k.b[0], k.b[1]), xy(k.c[0], k.c[1]), xy(k.d[0], k.d[1])});
        int painted = 0;
        for (int y = 0; y < 40; y++) {
            int first = -1, last = -1;
            for (int x = 0; x < 40; x++) {
                uint16_t p = px(x, y);
                ASSERT_TRUE(p == 0 || p == rgb15(8, 0, 0) || p == rgb15(0, 8, 0))
                    << "pixel drawn twice at " << x << "," << y;
                if (p) {
                    painted++;
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            for (int x = first; first >= 0 && x <= last; x++)
                ASSERT_NE(px(x, y), 0) << "gap at " << x << "," << y;
        }
        EXPECT_GT(painted, 100);
    }
}

TEST_F(RasterTest, OversizedTrianglesAreRejectedPerHalfOfAQuad) {
    gp0({0x200000F8, xy(-600, 0), xy(500, 0), xy(0, 10)}); // 1100 wide
    EXPECT_EQ(count_not(0, 0, 600, 12, 0), 0);
    gp0({0x200000F8, xy(0, 0), xy(4, 0), xy(0, 511)}); // 511 tall: drawn
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
    gp0({0x200000F8, xy(0, 0), xy(4, 0), xy(0, 512)}); // 512 tall: rejected
    EXPECT_EQ(px(0, 0), 0);
    // Quad whose second half (p2, p1, p3) spans 1038 pixels: only the first half is drawn.
    gp0({0x2800F800, xy(1000, 0), xy(1008, 0), xy(1000, 8), xy(-30, 8)});
    EXPECT_EQ(px(1000, 0), rgb15(0, 31, 0));
    EXPECT_EQ(px(1003, 3), rgb15(0, 31, 0));
    EXPECT_EQ(count_not(0, 0, 1000, 9, 0), 0);
}

// A textured triangle copies its texture page into the drawing environment
// before anything can reject it: oversized or culled, GPUSTAT bits 0-8 show
// the page and nothing is drawn.
TEST_F(RasterTest, RejectedTexturedTrianglesStillSetTheTexturePage) {
    gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});
    const struct {
        const char *what;
        uint32_t p0, p1, p2, page;
    } rows[] = {
        {"1100 wide", xy(-600, 0), xy(500, 0), xy(0, 10), 0x0B5},
        {"512 tall", xy(0, 0), xy(4, 0), xy(0, 512), 0x04A},
        {"right of the drawing area", xy(400, 0), xy(420, 0), xy(400, 20), 0x11F},
    };
    for (const auto &r : rows) {
        gp0({0xE1000000});
        gp0({0x25000000, r.p0, 0, r.p1, r.page << 16, r.p2, 0});
        EXPECT_EQ(gpu_read_status() & 0x1FF, r.page) << r.what;
        EXPECT_EQ(count_not(0, 0, 1024, 512, 0), 0) << r.what;
    }
}

TEST_F(RasterTest, DrawingAreaClipsAndCullsAndOffsetMoves) {
    gp0({0xE3000000 | 2u << 10 | 2u, 0xE4000000 | 5u << 10 | 5u}); // area (2,2)-(5,5)
    gp0({0x600000F8, xy(0, 0), wh(8, 8)});
    EXPECT_EQ(count_not(2, 2, 4, 4, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(1, 2), 0);
    EXPECT_EQ(px(6, 5), 0);
    EXPECT_EQ(px(2, 6), 0);
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000 | 3u << 11 | 0x7FEu}); // offset (-2, 3)
    gp0({0x68001F00, xy(12, 10)}); // dot, green 3
    EXPECT_EQ(px(10, 13), rgb15(0, 3, 0));
}

// ---- shading and dithering ---------------------------------------------------

TEST_F(RasterTest, GouraudTriangleInterpolatesInFiveBitChannelsWithAndWithoutDither) {
    // red 0 at (0,0) and (0,4), red 128 (16 in 5 bits) at (4,0): red grows
    // by 4 per column.
    const uint32_t tri[6] = {0x30000000, xy(0, 0), 0x00000080, xy(4, 0), 0x00000000, xy(0, 4)};
    for (uint32_t w : tri)
        gp0(w);
    const int plain[4] = {0, 4, 8, 12};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0), rgb15(plain[x], 0, 0)) << x;
    // Row 1: the right edge is red 12 at x 3; 12 * 1/3 is 4.
    EXPECT_EQ(px(1, 1), rgb15(4, 0, 0));
    EXPECT_EQ(px(2, 1), rgb15(8, 0, 0));

    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE1000200}); // dither on
    for (uint32_t w : tri)
        gp0(w);
    // Row 0 offsets -4, 0, -3, +1 on 5-bit reds 0, 4, 8, 12: a negative one
    // takes a step off (never below 0).
    const int row0[4] = {0, 4, 7, 12};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0), rgb15(row0[x], 0, 0)) << x;
    // Row 1 offsets +2, -2, +3 on reds 0, 4, 8.
    const int row1[3] = {0, 3, 8};
    for (int x = 0; x < 3; x++)
        EXPECT_EQ(px(x, 1), rgb15(row1[x], 0, 0)) << x;
}

// The console's colour walk, written out from its rules: vertices sorted by
// y; edge x from the 32.32 step rounded away from zero; per row each edge's
// 5-bit channels a + (b - a) t in single precision, truncated; across the
// span left + trunc((right - left) (x - left) / (right - left)), clamped.
struct WalkVertex {
    int x, y;
    uint32_t c24;
};
int walk_edge_x(int xa, int ya, int xb, int yb, int y) {
    const int64_t dx = xb - xa, dy = yb - ya;
    int64_t step = 0;
    if (dy != 0)
        step = (dx * (int64_t(1) << 32) + (dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0))) / dy;
    const int64_t v = int64_t(xa) * (int64_t(1) << 32) + step * (y - ya) + (int64_t(1) << 32) - 2048;
    return int(v >= 0 ? v / (int64_t(1) << 32) : -((-v + (int64_t(1) << 32) - 1) / (int64_t(1) << 32)));
}
float walk_at(int a, int b, float t) {
    const float fa = float(a), fd = float(b) - fa;
    const float prod = fd * t;
    return fa + prod;
}
// One row of a triangle whose vertices are sorted by y (any type with x and
// y): the long edge's x and the short edge's, and each edge's fraction of
// its rows (a zero row count taken as 1).
struct WalkRow {
    bool above;
    int xl, xs;
    float tl, ts;
};
template <typename V> WalkRow walk_row(const V *v, int y) {
    WalkRow r;
    r.above = y < v[1].y;
    r.xl = walk_edge_x(v[0].x, v[0].y, v[2].x, v[2].y, y);
    r.xs = r.above ? walk_edge_x(v[0].x, v[0].y, v[1].x, v[1].y, y) : walk_edge_x(v[1].x, v[1].y, v[2].x, v[2].y, y);
    r.tl = float(y - v[0].y) / float(v[2].y - v[0].y);
    r.ts = r.above ? float(y - v[0].y) / float(std::max(v[1].y - v[0].y, 1))
                   : float(y - v[1].y) / float(std::max(v[2].y - v[1].y, 1));
    return r;
}
// The expected picture of one shaded triangle over a cleared 1024 x 512
// VRAM with the drawing area (ax1, ay1)-(ax2, ay2).
std::vector<uint16_t> walk_reference(WalkVertex v[3], int ax1, int ay1, int ax2, int ay2) {
    std::vector<uint16_t> out(1024 * 512, 0);
    if (v[1].y < v[0].y)
        std::swap(v[0], v[1]);
    if (v[2].y < v[0].y)
        std::swap(v[0], v[2]);
    if (v[2].y < v[1].y)
        std::swap(v[1], v[2]);
    if (v[0].y == v[2].y)
        return out;
    int c[3][3];
    for (int i = 0; i < 3; i++)
        for (int ch = 0; ch < 3; ch++)
            c[i][ch] = int(v[i].c24 >> (8 * ch) & 255) >> 3;
    for (int y = std::max(v[0].y, ay1); y < v[2].y && y <= ay2; y++) {
        const WalkRow row = walk_row(v, y);
        const bool above = row.above;
        const int xl = row.xl, xs = row.xs;
        const float tl = row.tl, ts = row.ts;
        int el[3], es[3];
        for (int ch = 0; ch < 3; ch++) {
            el[ch] = int(walk_at(c[0][ch], c[2][ch], tl));
            es[ch] = above ? int(walk_at(c[0][ch], c[1][ch], ts)) : int(walk_at(c[1][ch], c[2][ch], ts));
        }
        const int left = std::min(xl, xs), right = std::max(xl, xs);
        const int *lc = xs < xl ? es : el, *rc = xs < xl ? el : es;
        for (int x = std::max(left, ax1); x < right && x <= ax2; x++) {
            if (x < 0 || x > 1023 || y < 0 || y > 511)
                continue;
            const float t = float(x - left) / float(right > left ? right - left : 1);
            int k[3];
            for (int ch = 0; ch < 3; ch++) {
                const float prod = float(rc[ch] - lc[ch]) * t;
                k[ch] = std::clamp(lc[ch] + int(prod), 0, 31);
            }
            out[size_t(y) * 1024 + size_t(x)] = rgb15(k[0], k[1], k[2]);
        }
    }
    return out;
}

// Shaded triangles of a table (small and large, flat tops and bottoms,
// collinear vertices, extreme colours, clipped by the drawing area) and many
// random ones, each alone over a cleared VRAM, against the walk above.
TEST_F(RasterTest, ShadedTrianglesFollowTheConsoleColourWalkPixelForPixel) {
    struct Case {
        WalkVertex v[3];
        int area[4];
    };
    std::vector<Case> cases = {
        {{{0, 0, 0x000000}, {4, 0, 0x0000FF}, {0, 4, 0x00FF00}}, {0, 0, 1023, 511}},
        {{{10, 10, 0xFFFFFF}, {200, 40, 0x000000}, {60, 300, 0x808080}}, {0, 0, 1023, 511}},
        {{{5, 100, 0x0000F8}, {305, 100, 0xF80000}, {150, 101, 0x00F800}}, {0, 0, 1023, 511}},  // one row
        {{{0, 0, 0x102030}, {9, 3, 0xF0E0D0}, {3, 1, 0x7F7F7F}}, {0, 0, 1023, 511}},            // collinear
        {{{0, 0, 0x0000FF}, {1, 7, 0x00FF00}, {2, 14, 0xFF0000}}, {0, 0, 1023, 511}},           // collinear, steep
        {{{-40, -20, 0xFF00FF}, {400, 30, 0x00FF00}, {100, 350, 0x0000FF}}, {30, 20, 300, 200}}, // clipped
        {{{1000, 500, 0x123456}, {1023, 400, 0xABCDEF}, {900, 511, 0xFEDCBA}}, {0, 0, 1023, 511}},
        {{{50, 50, 0x080808}, {51, 90, 0xF8F8F8}, {49, 130, 0x080808}}, {0, 0, 1023, 511}},      // thin
    };
    std::mt19937 rng(2112);
    std::uniform_int_distribution<int> pos(0, 300), size(1, 120), col(0, 0xFFFFFF);
    for (int n = 0; n < 250; n++) {
        Case k{};
        const int bx = pos(rng), by = pos(rng) / 2, s = size(rng);
        for (auto &v : k.v) {
            v.x = bx + std::uniform_int_distribution<int>(0, s)(rng);
            v.y = by + std::uniform_int_distribution<int>(0, s)(rng);
            v.c24 = uint32_t(col(rng));
        }
        k.area[0] = 0, k.area[1] = 0, k.area[2] = 1023, k.area[3] = 511;
        if (n % 7 == 0)
            k.area[0] = bx + s / 3, k.area[1] = by + s / 4, k.area[2] = bx + s, k.area[3] = by + s / 2;
        cases.push_back(k);
    }
    int drawn = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        Case &k = cases[i];
        gpu_reset(1);
        gp0({0xE3000000 | uint32_t(k.area[1]) << 10 | uint32_t(k.area[0]),
             0xE4000000 | uint32_t(k.area[3]) << 10 | uint32_t(k.area[2])});
        gp0({0x30000000 | k.v[0].c24, xy(k.v[0].x, k.v[0].y), k.v[1].c24, xy(k.v[1].x, k.v[1].y), k.v[2].c24,
             xy(k.v[2].x, k.v[2].y)});
        WalkVertex sorted[3] = {k.v[0], k.v[1], k.v[2]};
        const std::vector<uint16_t> want = walk_reference(sorted, k.area[0], k.area[1], k.area[2], k.area[3]);
        int bad = 0, first = -1;
        for (size_t p = 0; p < want.size(); p++)
            if (gpu_vram_array[p] != want[p]) {
                bad++;
                if (first < 0)
                    first = int(p);
            }
        for (uint16_t w : want)
            drawn += w != 0;
        ASSERT_EQ(bad, 0) << "triangle " << i << ": first at (" << first % 1024 << ", " << first / 1024 << "), "
                          << gpu_vram_array[size_t(std::max(first, 0))] << " for " << want[size_t(std::max(first, 0))];
    }
    EXPECT_GT(drawn, 100000); // the table is no row of empty pictures
}

// A textured triangle whose integer vertices are collinear draws on no
// target, even where precise positions would give it an area on the scaled
// copy; an untextured one there is drawn from its precise positions.
TEST_F(RasterTest, CollinearTexturedTrianglesAreSkippedOnEveryTarget) {
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            set_px(640 + x, y, 0x7FFF);
    sw_set_scale(2);
    const uint32_t page = (10u | 2u << 7) << 16;
    // Integer corners (0,0) (10,10) (20,20); precise ones lift the middle
    // corner by 8 pixels.
    auto precise = [] { sw_set_precise_xy(1, 0, 0, 2 << 16, 18 << 16, 20 << 16, 20 << 16); };
    auto scaled_drawn = [] {
        int n = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                n += sw_state.scaled[size_t(y) * size_t(sw_state.scaled_width) + size_t(x)] != 0;
        return n;
    };
    precise();
    gp0({0x25808080, xy(0, 0), 0, xy(10, 10), page | 0x0505, xy(20, 20), 0x0A0A});
    precise();
    gp0({0x34808080, xy(0, 0), 0, 0x808080, xy(10, 10), page | 0x0505, 0x808080, xy(20, 20), 0x0A0A});
    EXPECT_EQ(count_not(0, 0, 32, 32, 0), 0);
    EXPECT_EQ(scaled_drawn(), 0);
    EXPECT_EQ(sw_state.precise_on, 0);
    precise();
    gp0({0x30FFFFFF, xy(0, 0), 0xFFFFFF, xy(10, 10), 0xFFFFFF, xy(20, 20)});
    EXPECT_EQ(count_not(0, 0, 32, 32, 0), 0); // collinear at 1x: no row parts
    EXPECT_GT(scaled_drawn(), 50);
}

TEST_F(RasterTest, FlatPolygonsAndRectanglesAreNeverDithered) {
    gp0(0xE1000200);
    gp0({0x20000044, xy(0, 0), xy(8, 0), xy(0, 8)});  // red 0x44: 8.5 -> 8
    gp0({0x60000044, xy(20, 0), wh(4, 4)});
    EXPECT_EQ(count_not(20, 0, 4, 4, rgb15(8, 0, 0)), 0);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0), rgb15(8, 0, 0));
}

// ---- textures ----------------------------------------------------------------

class TextureTest : public GpuTest {
protected:
    // Texture page 1 (x 64) and a CLUT at (0, 256) whose entry i is red i + 1.
    void SetUp() override {
        GpuTest::SetUp();
        std::vector<uint16_t> clut(256);
        for (int i = 0; i < 256; i++)
            clut[i] = rgb15((i + 1) & 31, (i + 1) >> 5, 0);
        upload(0, 256, 256, 1, clut);
    }
    static constexpr uint32_t kClut = uint32_t(256 << 6) << 16;
};

TEST_F(TextureTest, ClutLookupsInEveryDepthThroughSprites) {
    struct Case {
        int depth;
        std::vector<uint16_t> texels;
        std::array<uint16_t, 8> expect;
    };
    const Case cases[] = {
        // 4-bit: nibble i of the row indexes the CLUT.
        {0, {0x3210, 0x7654}, {rgb15(1, 0, 0), rgb15(2, 0, 0), rgb15(3, 0, 0), rgb15(4, 0, 0), rgb15(5, 0, 0),
                               rgb15(6, 0, 0), rgb15(7, 0, 0), rgb15(8, 0, 0)}},
        // 8-bit: byte i indexes the CLUT (index 40 is red 9, green 1).
        {1, {0x0A00, 0x2805, 0x0102, 0x1F03}, {rgb15(1, 0, 0), rgb15(11, 0, 0), rgb15(6, 0, 0), rgb15(9, 1, 0),
                                               rgb15(3, 0, 0), rgb15(2, 0, 0), rgb15(4, 0, 0), rgb15(0, 1, 0)}},
        // 15-bit: the texel itself.
        {2, {1, 2, 3, 4, 5, 6, 7, 0x7FFF}, {1, 2, 3, 4, 5, 6, 7, 0x7FFF}},
    };
    for (const Case &k : cases) {
        upload(64, 0, int(k.texels.size()), 1, k.texels);
        gp0(0xE1000001u | uint32_t(k.depth) << 7);
        gp0({0x65000000, xy(100, 10 + k.depth), kClut, wh(8, 1)}); // raw sprite
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(px(100 + i, 10 + k.depth), k.expect[size_t(i)]) << "depth " << k.depth << " x " << i;
    }
}

TEST_F(TextureTest, TexturedTriangleSamplesTexelPerPixel) {
    upload(64, 0, 2, 1, {0x3210, 0x7654});
    upload(64, 1, 2, 1, {0x4321, 0x8765});
    // Raw 4-bit triangle with u = x and v = y; texpage 1 in uv1's high half.
    gp0({0x25000000, xy(0, 0), kClut | 0x0000, xy(8, 0), 0x00010008, xy(0, 8), 0x0800});
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(px(x, 0), rgb15(x + 1, 0, 0)) << x;
    for (int x = 0; x < 7; x++)
        EXPECT_EQ(px(x, 1), rgb15(x + 2, 0, 0)) << x;
    // The polygon's texpage reaches GPUSTAT.
    EXPECT_EQ(gpu_read_status() & 0x1FF, 1u);
}

TEST_F(TextureTest, TextureWindowRepeatsMaskedCoordinates) {
    std::vector<uint16_t> row(16);
    for (int i = 0; i < 16; i++)
        row[size_t(i)] = uint16_t(i + 1);
    upload(64, 0, 16, 1, row);
    gp0({0xE1000101, 0xE200001F}); // 15-bit page 1, window mask x 1Fh: u -> u AND 7
    gp0({0x65000000, xy(0, 0), 0, wh(16, 1)});
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(px(x, 0), uint16_t((x & 7) + 1)) << x;
    // Mask 1Eh (16-texel window) with offset 1 (texels 16..31 hold 17..32).
    std::vector<uint16_t> more(16);
    for (int i = 0; i < 16; i++)
        more[size_t(i)] = uint16_t(i + 17);
    upload(80, 0, 16, 1, more);
    gp0(0xE2000000 | 2u << 10 | 0x1Eu); // offset 2 (x 16) inside mask 1Eh
    gp0({0x65000000, xy(0, 1), 0, wh(20, 1)});
    for (int x = 0; x < 20; x++)
        EXPECT_EQ(px(x, 1), uint16_t(((x & 15) | 16) + 1)) << x;
    // Vertical window: mask y 1Fh repeats rows 0..7 of a column.
    for (int y = 0; y < 16; y++)
        upload(96, y, 1, 1, {uint16_t(100 + y)});
    gp0(0xE2000000 | 0x1Fu << 5);
    gp0({0x65000000, xy(50, 0), 32, wh(1, 16)}); // u = 32 -> column 96
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(px(50, y), uint16_t(100 + (y & 7))) << y;
}

TEST_F(TextureTest, SpriteWrapsTextureCoordinateAt256) {
    std::vector<uint16_t> row(256);
    for (int i = 0; i < 256; i++)
        row[size_t(i)] = uint16_t(i + 1);
    upload(64, 0, 256, 1, row);
    gp0(0xE1000101);
    gp0({0x65000000, xy(0, 0), 250, wh(10, 1)});
    const int expect[10] = {251, 252, 253, 254, 255, 256, 1, 2, 3, 4};
    for (int x = 0; x < 10; x++)
        EXPECT_EQ(px(x, 0), expect[x]) << x;
}

TEST_F(TextureTest, ModulationScalesTexelsAndSaturates) {
    upload(64, 0, 2, 1, {rgb15(10, 16, 31), rgb15(0, 4, 8)});
    gp0(0xE1000101);
    gp0({0x64808080, xy(0, 0), 0, wh(2, 1)}); // x1
    EXPECT_EQ(px(0, 0), rgb15(10, 16, 31));
    EXPECT_EQ(px(1, 0), rgb15(0, 4, 8));
    gp0({0x64FFFFFF, xy(0, 1), 0, wh(2, 1)}); // x255/128
    EXPECT_EQ(px(0, 1), rgb15(19, 31, 31));
    EXPECT_EQ(px(1, 1), rgb15(0, 7, 15));
    gp0({0x64400040, xy(0, 2), 0, wh(1, 1)}); // red and blue halved, green 0
    EXPECT_EQ(px(0, 2), rgb15(5, 0, 15));
}

// Every texel channel against every 8-bit modulation colour (modulation_table.h)
// through each textured primitive: rectangles, flat-modulated and
// Gouraud-modulated triangles, each with dithering off and on (rectangles
// are never dithered), drawn by the lane kernel, the general kernel with and
// without its eight-pixel spans, and the perspective-correct kernel.
TEST_F(TextureTest, ModulationOfEveryTexelAndColourByEveryKernel) {
    struct Config {
        const char *name;
        int lanes, batches;
        bool perspective;
    };
    const Config configs[] = {{"lane kernel", 1, 1, false},
                              {"general kernel, eight-pixel spans", 0, 1, false},
                              {"general kernel, one pixel at a time", 0, 0, false},
                              {"perspective-correct kernel", 1, 1, true}};
    for (const Config &cfg : configs) {
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        sw_set_triangle_lanes(cfg.lanes);
        sw_set_span_batches(cfg.batches);
        modtable::upload_texture();
        const uint64_t lanes_before = sw_lane_triangle_count();
        for (int dither = 0; dither < 2; dither++)
            for (int kind = 0; kind < modtable::kKinds; kind++)
                modtable::draw_block(kind, 40 * (kind + 3 * dither), dither != 0, cfg.perspective);
        for (int dither = 0; dither < 2; dither++)
            for (int kind = 0; kind < modtable::kKinds; kind++) {
                const int x0 = 40 * (kind + 3 * dither);
                int first = -1;
                EXPECT_EQ(modtable::count_wrong(gpu_vram_array, x0, dither && kind != modtable::kRect, &first), 0)
                    << cfg.name << ", kind " << kind << ", dither " << dither << ", first at (" << first % 1024
                    << ", " << first / 1024 << ")";
            }
        const uint64_t lane_triangles = sw_lane_triangle_count() - lanes_before;
        if (cfg.lanes && !cfg.perspective)
            EXPECT_EQ(lane_triangles, 4u * modtable::kRows) << "every triangle took the lane kernel";
        else
            EXPECT_EQ(lane_triangles, 0u) << cfg.name;
    }
}

TEST_F(TextureTest, ModulatedPolygonsDitherButRawOnesDoNot) {
    upload(64, 0, 4, 1, {rgb15(10, 0, 0), rgb15(10, 0, 0), rgb15(10, 0, 0), rgb15(10, 0, 0)});
    gp0(0xE1000200); // dither on
    // Textured quad 2Ch (modulated, x1) over columns 0..3, rows 0..3, 15-bit page 1.
    gp0({0x2C808080, xy(0, 0), 0x0000, xy(4, 0), 0x01010003, xy(0, 4), 0x0000, xy(4, 4), 0x0003});
    // 8-bit red 80 with offsets -4, 0, -3, +1.
    const int row0[4] = {9, 10, 9, 10};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0), rgb15(row0[x], 0, 0)) << x;
    // The same quad raw.
    gp0({0x2D808080, xy(0, 8), 0x0000, xy(4, 8), 0x01010003, xy(0, 12), 0x0000, xy(4, 12), 0x0003});
    EXPECT_EQ(count_not(0, 8, 4, 4, rgb15(10, 0, 0)), 0);
}

TEST_F(TextureTest, GouraudModulatedTrianglesAndQuads) {
    upload(64, 0, 8, 8, std::vector<uint16_t>(64, rgb15(16, 16, 16)));
    // Red 64 at the left, 192 at x = 4: the modulating red grows by 32 per
    // column; texel 16 x red / 16 -> 8-bit red, cut to 5 bits.
    gp0({0x34000040, xy(0, 0), 0x0000, 0x0000C0, xy(4, 0), 0x01010004, 0x000040, xy(0, 4), 0x0000});
    const int reds[4] = {8, 12, 16, 20};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0), rgb15(reds[x], 0, 0)) << x;
    // 3Ch: both halves, white x1 modulation, 4 x 4 pixels; raw 3Dh ignores the colours.
    gp0({0x3C808080, xy(10, 0), 0x0000, 0x808080, xy(14, 0), 0x01010004, 0x808080, xy(10, 4), 0x0400, 0x808080,
         xy(14, 4), 0x0404});
    EXPECT_EQ(count_not(10, 0, 4, 4, rgb15(16, 16, 16)), 0);
    EXPECT_EQ(count_not(10, 0, 6, 6, 0), 16);
    gp0({0x3D000000, xy(20, 0), 0x0000, 0x000000, xy(24, 0), 0x01010004, 0x000000, xy(20, 4), 0x0400, 0x000000,
         xy(24, 4), 0x0404});
    EXPECT_EQ(count_not(20, 0, 4, 4, rgb15(16, 16, 16)), 0);
}

// Textured triangles drawn eight pixels at a time give the pixels of the
// one-by-one loop: random modulated and Gouraud-modulated triangles in every
// depth, with dither and the mask test on and off, over a random picture, at
// scale 1 and 2 (where the scaled copy is compared too).
TEST_F(TextureTest, SpanBatchesDrawThePixelsOfTheOneByOneLoop) {
    std::mt19937 rng(46);
    auto any = [&](int n) { return int(rng() % uint32_t(n)); };
    const std::vector<uint16_t> start = [&] {
        std::vector<uint16_t> v(1024 * 512);
        for (uint16_t &p : v) {
            const int pick = any(8);  // transparent texels, masked pixels and plain ones
            p = pick == 0 ? 0 : uint16_t(rng() & (pick == 1 ? 0xFFFF : 0x7FFF));
        }
        return v;
    }();
    struct Draw {
        std::vector<uint32_t> words;
        uint32_t settings;  // E1h (dither) and E6h (mask) words, packed as dither << 1 | check
    };
    std::vector<Draw> draws;
    for (int i = 0; i < 400; i++) {
        // Pixels in columns 0..599, rows 0..239; pages at columns 640 and up, CLUT row 256.
        const int depth = any(3);
        const uint32_t page = uint32_t(10 + any(5)) | uint32_t(depth) << 7;
        const uint32_t clut = uint32_t(any(48)) | uint32_t(256 + any(4)) << 6;
        auto vert = [&] { return xy(any(600), any(240)); };
        auto uv = [&] { return uint32_t(any(256)) | uint32_t(any(256)) << 8; };
        auto colour = [&] { return uint32_t(rng() & 0xFFFFFF); };
        Draw d;
        if (any(2)) {
            d.words = {0x34000000 | colour(), vert(), clut << 16 | uv(), colour(), vert(), page << 16 | uv(),
                       colour(), vert(), uv()};
        } else {
            d.words = {0x24000000 | colour(), vert(), clut << 16 | uv(), vert(), page << 16 | uv(), vert(), uv()};
        }
        d.settings = uint32_t(any(4));
        draws.push_back(d);
    }
    for (int scale : {1, 2}) {
        std::vector<uint16_t> result[2], scaled[2];
        for (int batches = 0; batches < 2; batches++) {
            sw_set_scale(scale);
            sw_set_span_batches(batches);
            std::copy(start.begin(), start.end(), gpu_vram_array);
            if (scale > 1) {
                // The scaled copy starts as the picture grown.
                for (int y = 0; y < 512 * scale; y++)
                    for (int x = 0; x < 1024 * scale; x++)
                        sw_state.scaled[size_t(y) * size_t(sw_state.scaled_width) + size_t(x)] =
                            start[size_t(y / scale) * 1024 + size_t(x / scale)];
            }
            for (const Draw &d : draws) {
                gp0(0xE1000000u | (d.settings >> 1) << 9);
                gp0(0xE6000000u | (d.settings & 1) << 1);
                for (uint32_t w : d.words)
                    gp0(w);
            }
            result[batches].assign(gpu_vram_array, gpu_vram_array + 1024 * 512);
            if (scale > 1)
                scaled[batches].assign(sw_state.scaled,
                                       sw_state.scaled + size_t(sw_state.scaled_width) * size_t(sw_state.scaled_height));
        }
        int differ = 0, changed = 0;
        for (size_t k = 0; k < result[0].size(); k++) {
            differ += result[0][k] != result[1][k];
            changed += result[0][k] != start[k];
        }
        EXPECT_EQ(differ, 0) << "scale " << scale;
        EXPECT_GT(changed, 100000) << "scale " << scale;  // the triangles drew
        if (scale > 1) {
            EXPECT_TRUE(scaled[0] == scaled[1]) << "scale " << scale;
        }
    }
}

// Textured triangles drawn by the lane kernel give the pixels of the
// general kernel: random small and large triangles of every textured kind
// (modulated, Gouraud-modulated, raw; opaque and in each blend mode) and
// depth, with dither, mask set and test, texture windows and drawing areas
// varied, over a random picture (transparent texels and masked pixels
// among it), at scale 1, 2 and 4 with the scaled copy compared too. Some
// land on the VRAM's last columns and some over their own page, which the
// lane kernel leaves to the general one.
TEST_F(TextureTest, TriangleLanesDrawThePixelsOfTheGeneralKernel) {
    std::mt19937 rng(4646);
    auto any = [&](int n) { return int(rng() % uint32_t(n)); };
    std::vector<uint16_t> start(1024 * 512);
    for (uint16_t &p : start) {
        const int pick = any(8);
        p = pick == 0 ? 0 : uint16_t(rng() & (pick == 1 ? 0xFFFF : 0x7FFF));
    }
    std::vector<std::vector<uint32_t>> draws;
    for (int i = 0; i < 1500; i++) {
        std::vector<uint32_t> w;
        // Drawing environment: dither, mask bits, texture window, area.
        w.push_back(0xE1000000u | uint32_t(any(2)) << 9);
        w.push_back(0xE6000000u | uint32_t(any(4)));
        w.push_back(any(3) ? 0xE2000000u : 0xE2000000u | (rng() & 0xFFFFF));
        if (any(4) == 0) {
            const int x1 = any(900), y1 = any(400);
            w.push_back(0xE3000000u | uint32_t(y1) << 10 | uint32_t(x1));
            w.push_back(0xE4000000u | uint32_t(y1 + any(112)) << 10 | uint32_t(x1 + any(124)));
        } else {
            w.push_back(0xE3000000u);
            w.push_back(0xE4000000u | 511u << 10 | 1023u);
        }
        const int depth = any(3);
        const uint32_t page = uint32_t(any(16)) | uint32_t(any(2)) << 4 | uint32_t(any(4)) << 5 | uint32_t(depth) << 7;
        const uint32_t clut = uint32_t(any(64)) | uint32_t(any(512)) << 6;
        // Mostly small triangles as a 3D scene draws them, some large; some
        // against the right edge of the VRAM.
        const int size = any(5) == 0 ? 300 : 24;
        const int bx = any(4) == 0 ? 1023 - any(12) : any(1024), by = any(512);
        auto vert = [&] { return xy(bx - size / 2 + any(size), by - size / 2 + any(size)); };
        auto uv = [&] { return uint32_t(any(256)) | uint32_t(any(256)) << 8; };
        auto colour = [&] { return uint32_t(rng() & 0xFFFFFF); };
        const uint32_t flags = uint32_t(any(4)) << 24;  // semi-transparent, raw
        if (any(2))
            for (uint32_t x : {(0x34000000 | flags) | colour(), vert(), clut << 16 | uv(), colour(), vert(),
                               page << 16 | uv(), colour(), vert(), uv()})
                w.push_back(x);
        else
            for (uint32_t x : {(0x24000000 | flags) | colour(), vert(), clut << 16 | uv(), vert(), page << 16 | uv(),
                               vert(), uv()})
                w.push_back(x);
        draws.push_back(w);
    }
    for (int scale : {1, 2, 4}) {
        std::vector<uint16_t> result[2], scaled[2];
        uint64_t lane_drawn = 0;
        for (int lanes = 0; lanes < 2; lanes++) {
            sw_set_scale(scale);
            sw_set_triangle_lanes(lanes);
            std::copy(start.begin(), start.end(), gpu_vram_array);
            if (scale > 1)
                for (int y = 0; y < 512 * scale; y++)
                    for (int x = 0; x < 1024 * scale; x++)
                        sw_state.scaled[size_t(y) * size_t(sw_state.scaled_width) + size_t(x)] =
                            start[size_t(y / scale) * 1024 + size_t(x / scale)];
            const uint64_t before = sw_lane_triangle_count();
            for (const std::vector<uint32_t> &d : draws)
                for (uint32_t w : d)
                    gp0(w);
            if (lanes)
                lane_drawn = sw_lane_triangle_count() - before;
            else
                EXPECT_EQ(sw_lane_triangle_count(), before) << "scale " << scale;
            result[lanes].assign(gpu_vram_array, gpu_vram_array + 1024 * 512);
            if (scale > 1)
                scaled[lanes].assign(sw_state.scaled,
                                     sw_state.scaled + size_t(sw_state.scaled_width) * size_t(sw_state.scaled_height));
        }
        sw_set_triangle_lanes(1);
        int differ = 0, changed = 0;
        for (size_t k = 0; k < result[0].size(); k++) {
            differ += result[0][k] != result[1][k];
            changed += result[0][k] != start[k];
        }
        EXPECT_EQ(differ, 0) << "scale " << scale;
        EXPECT_GT(changed, 100000) << "scale " << scale;  // the triangles drew
        // A good share took the lanes on each target (the others are culled,
        // clipped away, drawn over their own page or CLUT, or leave 0..255).
        EXPECT_GT(lane_drawn, uint64_t(draws.size()) * uint64_t(scale > 1 ? 2 : 1) / 3) << "scale " << scale;
        if (scale > 1) {
            size_t scaled_differ = 0;
            for (size_t k = 0; k < scaled[0].size(); k++)
                scaled_differ += scaled[0][k] != scaled[1][k];
            EXPECT_EQ(scaled_differ, 0u) << "scale " << scale;
        }
    }
}

// The console's walk of a textured triangle's attributes, written out from
// its rules: per row each edge's u, v (times w with perspective, and w) and
// 5-bit modulation colours at the row's fraction of the edge, a + (b - a) t
// in single precision, exchanged with the edges' x when the short edge lies
// left; across the span L + (R - L) t, t = (x - left) / (right - left). The
// texel is taken at trunc(u) AND 255, trunc(v) AND 255 (with perspective at
// the quotients by the walked w; with filtering at u + o, v + o through the
// filtered fetch); Gouraud modulation is each walked colour truncated and
// clamped to 0..31.
struct TexWalkVertex {
    int x, y, u, v;
    uint32_t c24;
    float w;
};
struct TexWalkDraw {
    TexWalkVertex v[3];
    int area[4];
    enum Kind { kModulated, kShaded, kRaw } kind;
    uint32_t mod;  // the modulated kind's colour
    bool dither;
};
// The texture: a 15-bit page at VRAM x 640 whose texel (u, v) is red u & 31,
// green v & 31, blue the high bits of u and v, bit 15 set: a texel off by
// one in u or v is another colour, and none is transparent.
constexpr int kWalkTpage = 10 | 2 << 7;
uint16_t walk_texel(int u, int v) {
    return uint16_t(0x8000 | (u & 31) | (v & 31) << 5 | ((u >> 5) | (v >> 5 & 3) << 3) << 10);
}
float tex_walk_at(float a, float b, float t) {
    const float d = b - a;
    const float prod = d * t;
    return a + prod;
}
// Draws d onto pic (rows of width pixels) as a target of scale s would
// whose columns start shift 1x columns left of the VRAM's (vertices moved
// and scaled), clipped to clip (x1, y1, x2, y2 in the target's pixels).
// Returns the number of pixels written.
int tex_walk_reference(const TexWalkDraw &d, int s, int shift, const int clip[4], bool persp, bool filter,
                       std::vector<uint16_t> &pic, int width) {
    TexWalkVertex v[3] = {d.v[0], d.v[1], d.v[2]};
    if (int64_t(v[1].y - v[0].y) * (v[2].x - v[0].x) == int64_t(v[1].x - v[0].x) * (v[2].y - v[0].y))
        return 0;  // collinear: no target draws it
    for (TexWalkVertex &p : v)
        p.x = (p.x + shift) * s, p.y *= s;
    if (v[1].y < v[0].y)
        std::swap(v[0], v[1]);
    if (v[2].y < v[0].y)
        std::swap(v[0], v[2]);
    if (v[2].y < v[1].y)
        std::swap(v[1], v[2]);
    if (v[0].y == v[2].y)
        return 0;
    int written = 0;
    const int cx1 = clip[0], cy1 = clip[1], cx2 = clip[2], cy2 = clip[3];
    // Attributes per vertex: u, v (times w), w, r, g, b.
    float a[3][6];
    for (int i = 0; i < 3; i++) {
        const float w = persp ? v[i].w : 1.0f;
        a[i][0] = float(v[i].u) * w;
        a[i][1] = float(v[i].v) * w;
        a[i][2] = w;
        for (int ch = 0; ch < 3; ch++)
            a[i][3 + ch] = float(int(v[i].c24 >> (8 * ch) & 255) >> 3);
    }
    const float offset = 0.5f / float(s) - 1.0f / 64.0f;
    for (int y = std::max(v[0].y, cy1); y < v[2].y && y <= cy2; y++) {
        const WalkRow row = walk_row(v, y);
        const bool above = row.above;
        const int xl = row.xl, xs = row.xs;
        const float tl = row.tl, ts = row.ts;
        float el[6], es[6];
        for (int k = 0; k < 6; k++) {
            el[k] = tex_walk_at(a[0][k], a[2][k], tl);
            es[k] = above ? tex_walk_at(a[0][k], a[1][k], ts) : tex_walk_at(a[1][k], a[2][k], ts);
        }
        const int left = std::min(xl, xs), right = std::max(xl, xs);
        const float *lv = xs < xl ? es : el, *rv = xs < xl ? el : es;
        for (int x = std::max(left, cx1); x < right && x <= cx2; x++) {
            const float t = float(x - left) / float(right > left ? right - left : 1);
            float at[6];
            for (int k = 0; k < 6; k++)
                at[k] = tex_walk_at(lv[k], rv[k], t);
            float u = at[0], tv = at[1];
            if (persp && at[2] > 1e-12f) {
                u = u / at[2];
                tv = tv / at[2];
            }
            const uint16_t texel = filter ? sw_texel_fetch_filtered(u + offset, tv + offset, kWalkTpage, 0, 0)
                                          : walk_texel(int(u) & 255, int(tv) & 255);
            if (texel == 0)
                continue;
            uint16_t out = texel & 0x8000;
            for (int ch = 0; ch < 3; ch++) {
                const int tc = texel >> (5 * ch) & 31;
                int c = tc;
                if (d.kind != TexWalkDraw::kRaw) {
                    const int m = d.kind == TexWalkDraw::kShaded ? std::clamp(int(at[3 + ch]), 0, 31)
                                                                 : int(d.mod >> (8 * ch) & 255) >> 3;
                    c = std::min((tc * m) >> 4, 31);
                    if (d.dither)
                        c = std::max(8 * c + modtable::kDither[y & 3][x & 3], 0) >> 3;
                }
                out = uint16_t(out | c << (5 * ch));
            }
            pic[size_t(y) * size_t(width) + size_t(x)] = out;
            written++;
        }
    }
    return written;
}

// Textured triangles of every kind (modulated, Gouraud-modulated, raw) from
// a table (flat tops and bottoms, the short edge left and right of the long
// one, coordinates reaching 255 and wrapping under filtering, extreme
// colours, thin and collinear ones, clipped by the drawing area and the
// VRAM's edge) and many random ones, with and without dithering, drawn one
// over the other through the renderer table by every kernel: the lane
// kernel, the general kernel with and without its eight-pixel spans, and the
// host-enhanced kernel with unit and varied perspective weights and with
// bilinear filtering; at scale 1 and 2, on the VRAM, the scaled copy and a
// native-wide surface (its columns shifted by the margin); against the walk
// above.
TEST_F(TextureTest, TexturedTrianglesWalkTheirAttributesPixelForPixelOnEveryKernel) {
    using D = TexWalkDraw;
    const int full[4] = {0, 0, 1023, 511};
    auto draw = [&](std::array<TexWalkVertex, 3> v, D::Kind kind, uint32_t mod = 0x808080, bool dither = false,
                    const int *area = nullptr) {
        D d{{v[0], v[1], v[2]}, {0, 0, 0, 0}, kind, mod, dither};
        std::copy(area ? area : full, (area ? area : full) + 4, d.area);
        return d;
    };
    std::vector<D> draws = {
        // Flat top, short edge right; flat bottom, short edge left.
        draw({{{10, 10, 0, 0, 0, 1}, {90, 10, 80, 0, 0, 1}, {30, 70, 10, 60, 0, 1}}}, D::kModulated),
        draw({{{60, 100, 5, 5, 0, 1}, {20, 170, 0, 70, 0, 1}, {110, 170, 90, 70, 0, 1}}}, D::kModulated),
        // Middle vertex left and right of the long edge, all three kinds.
        draw({{{200, 20, 250, 3, 0x0000FF, 1}, {140, 90, 255, 130, 0x00FF00, 1}, {230, 190, 0, 255, 0xFF0000, 1}}},
             D::kShaded),
        draw({{{300, 20, 17, 40, 0xFFFFFF, 1}, {390, 80, 201, 2, 0x000000, 1}, {320, 200, 99, 255, 0x808080, 1}}},
             D::kShaded, 0, true),
        draw({{{420, 10, 255, 255, 0, 1}, {600, 60, 0, 0, 0, 1}, {440, 230, 255, 0, 0, 1}}}, D::kRaw),
        // u running 0 to 255 over a wide row, modulated and dithered.
        draw({{{0, 250, 0, 10, 0, 1}, {600, 250, 255, 10, 0, 1}, {0, 260, 0, 20, 0, 1}}}, D::kModulated, 0xC04020,
             true),
        // Thin, steep, one-row and collinear triangles.
        draw({{{50, 280, 3, 3, 0x102030, 1}, {51, 330, 200, 100, 0xF0E0D0, 1}, {49, 380, 7, 250, 0x7F7F7F, 1}}},
             D::kShaded),
        draw({{{100, 300, 0, 0, 0, 1}, {300, 300, 255, 0, 0, 1}, {200, 301, 128, 9, 0, 1}}}, D::kModulated),
        draw({{{0, 400, 0, 0, 0, 1}, {9, 403, 90, 30, 0, 1}, {3, 401, 30, 10, 0, 1}}}, D::kModulated),
        // Clipped by the drawing area and by the VRAM's edges.
        draw({{{-40, 290, 0, 0, 0xFF00FF, 1}, {400, 330, 255, 40, 0x00FF00, 1}, {100, 500, 40, 255, 0x0000FF, 1}}},
             D::kShaded, 0, false, std::array<int, 4>{30, 300, 300, 450}.data()),
        draw({{{500, 400, 10, 20, 0, 1}, {630, 440, 140, 60, 0, 1}, {560, 560, 70, 200, 0, 1}}}, D::kModulated,
             0x404040),
    };
    std::mt19937 rng(5112);
    auto any = [&](int n) { return int(rng() % uint32_t(n)); };
    for (int n = 0; n < 300; n++) {
        // Mostly small triangles as a scene draws them, some large; all left
        // of the texture page (the lane kernel draws none over its own page).
        const int size = any(6) == 0 ? 200 : 30;
        const int bx = any(630 - size), by = any(512 - size);
        std::array<TexWalkVertex, 3> v;
        for (TexWalkVertex &p : v)
            p = {bx + any(size), by + any(size), any(256), any(256), uint32_t(rng() & 0xFFFFFF),
                 0.25f + float(any(1000)) / 250.0f};
        int area[4] = {0, 0, 1023, 511};
        if (n % 9 == 0)
            area[0] = bx + size / 4, area[1] = by + size / 3, area[2] = bx + size / 2, area[3] = by + size;
        draws.push_back(draw(v, D::Kind(any(3)), uint32_t(rng() & 0xFFFFFF), any(2) != 0, area));
    }
    // Runs without varied weights draw every triangle with unit weights.
    struct Run {
        const char *name;
        int lanes, batches;
        bool weights, varied, filter;
    };
    const Run runs[] = {{"lane kernel", 1, 1, false, false, false},
                        {"general kernel, eight-pixel spans", 0, 1, false, false, false},
                        {"general kernel, one pixel at a time", 0, 0, false, false, false},
                        {"enhanced kernel, unit weights", 1, 1, true, false, false},
                        {"enhanced kernel, perspective", 1, 1, true, true, false},
                        {"enhanced kernel, filtering", 1, 1, false, false, true},
                        {"enhanced kernel, perspective and filtering", 1, 1, true, true, true}};
    std::vector<uint16_t> texture(256 * 256);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++)
            texture[size_t(v) * 256 + size_t(u)] = walk_texel(u, v);
    for (const Run &run : runs)
        for (int s : {1, 2}) {
            gpu_reset(1);
            sw_set_scale(s);
            sw_set_triangle_lanes(run.lanes);
            sw_set_span_batches(run.batches);
            rb_texture_filter(run.filter ? 1 : 0);
            rb_upload(640, 0, 256, 256, texture.data());
            // A native-wide surface of 720 columns, 40 of them a margin on
            // each side, for the display buffer at x 0.
            constexpr int kWideWidth = 720, kMargin = 40;
            rb_set_wide_extent(kWideWidth, kMargin);
            rb_select_wide_surface(0);
            ASSERT_NE(sw_wide.selected, nullptr);
            const int width = 1024 * s, wide_width = kWideWidth * s;
            uint16_t *target = s > 1 ? sw_state.scaled : gpu_vram_array;
            std::vector<uint16_t> want(target, target + size_t(width) * size_t(512 * s));
            std::vector<uint16_t> want_wide(sw_wide.selected, sw_wide.selected + size_t(wide_width) * size_t(512 * s));
            const uint64_t lanes_before = sw_lane_triangle_count();
            int drawn = 0, drawn_wide = 0;
            for (D &d : draws) {
                rb_set_draw_area(d.area[0], d.area[1], d.area[2], d.area[3]);
                rb_set_dither(d.dither ? 1 : 0);
                rb_set_modulation(int(d.mod & 255), int(d.mod >> 8 & 255), int(d.mod >> 16 & 255),
                                  d.kind == D::kRaw);
                D drawn_as = d;
                if (!run.varied)
                    for (TexWalkVertex &p : drawn_as.v)
                        p.w = 1.0f;
                if (run.weights)
                    rb_set_vertex_w(1, drawn_as.v[0].w, drawn_as.v[1].w, drawn_as.v[2].w);
                const TexWalkVertex *p = drawn_as.v;
                if (d.kind == D::kShaded)
                    rb_draw_shaded_textured_triangle(p[0].x, p[0].y, p[0].u, p[0].v, p[0].c24, p[1].x, p[1].y, p[1].u,
                                                     p[1].v, p[1].c24, p[2].x, p[2].y, p[2].u, p[2].v, p[2].c24, 0,
                                                     0, kWalkTpage, 0);
                else
                    rb_draw_textured_triangle(p[0].x, p[0].y, p[0].u, p[0].v, p[1].x, p[1].y, p[1].u, p[1].v, p[2].x,
                                              p[2].y, p[2].u, p[2].v, 0, 0, kWalkTpage);
                const int clip[4] = {s * d.area[0], s * d.area[1], s * (d.area[2] + 1) - 1, s * (d.area[3] + 1) - 1};
                drawn += tex_walk_reference(drawn_as, s, 0, clip, run.weights, run.filter, want, width);
                const int wide_clip[4] = {0, clip[1], wide_width - 1, clip[3]};
                drawn_wide +=
                    tex_walk_reference(drawn_as, s, kMargin, wide_clip, run.weights, run.filter, want_wide, wide_width);
            }
            rb_texture_filter(0);
            rb_set_dither(0);
            auto compare = [&](const uint16_t *got, const std::vector<uint16_t> &expected, int w, const char *what) {
                size_t bad = 0, first = 0;
                for (size_t k = 0; k < expected.size(); k++)
                    if (got[k] != expected[k] && bad++ == 0)
                        first = k;
                EXPECT_EQ(bad, 0u) << run.name << ", scale " << s << ", " << what << ": first at ("
                                   << first % size_t(w) << ", " << first / size_t(w) << "), " << got[first] << " for "
                                   << expected[first];
            };
            compare(target, want, width, s > 1 ? "scaled copy" : "VRAM");
            compare(sw_wide.selected, want_wide, wide_width, "native-wide surface");
            rb_set_wide_extent(0, 0);
            EXPECT_GT(drawn, 100000 * s * s) << run.name << ", scale " << s;  // the triangles drew
            EXPECT_GT(drawn_wide, 100000 * s * s) << run.name << ", scale " << s;
            const uint64_t lane_triangles = sw_lane_triangle_count() - lanes_before;
            if (run.lanes && !run.weights && !run.filter)
                EXPECT_GT(lane_triangles, uint64_t(draws.size()) * uint64_t(s + 1) * 2 / 5) << "scale " << s;
            else
                EXPECT_EQ(lane_triangles, 0u) << run.name;
        }
}

// A triangle drawn over its own texture page reads pixels it has just
// written, one after the other: each pixel of the row samples its left
// neighbour, so the first pixel's texel runs along the whole row, with span
// batches on as with them off.
TEST_F(TextureTest, ATriangleOverItsOwnTexturePageReadsItsNewPixels) {
    for (int batches = 0; batches < 2; batches++) {
        sw_set_span_batches(batches);
        for (int x = 0; x < 64; x++)
            set_px(x, 20, uint16_t(x + 1));
        // 15-bit page 0 modulated by 80h (unchanged), rows 20..21 of columns
        // 1..48; texel u = x - 1, v = y.
        gp0({0x24808080, xy(1, 20), 0x0000 | 20u << 8, xy(49, 20), 0x01000000u | 48u | 20u << 8, xy(1, 22),
             22u << 8});
        for (int x = 1; x < 40; x++)
            EXPECT_EQ(px(x, 20), 1) << "batches " << batches << " x " << x;
    }
}

// ---- semi-transparency ---------------------------------------------------------

TEST_F(RasterTest, EachBlendModeOnFlatRectangles) {
    struct Case {
        int mode;
        uint16_t expect;
    };
    const Case cases[] = {{0, rgb15(20, 0, 0)}, {1, rgb15(31, 0, 0)}, {2, rgb15(0, 0, 0)}, {3, rgb15(22, 0, 0)}};
    for (const Case &k : cases) {
        set_px(0, 0, rgb15(16, 0, 0));
        gp0(0xE1000000u | uint32_t(k.mode) << 5);
        gp0({0x620000C0, xy(0, 0), wh(1, 1)}); // red 24, semi
        EXPECT_EQ(px(0, 0), k.expect) << "mode " << k.mode;
    }
    // Mode 3 never darkens: back 31 stays 31.
    set_px(1, 0, rgb15(31, 5, 0));
    gp0({0x620000C0, xy(1, 0), wh(1, 1)});
    EXPECT_EQ(px(1, 0), rgb15(31, 5, 0));
}

TEST_F(TextureTest, TexturedBlendingOnlyForTexelsWithBit15) {
    upload(64, 0, 3, 1, {uint16_t(0x8000 | rgb15(8, 0, 0)), rgb15(8, 0, 0), 0x8000});
    for (int x = 0; x < 4; x++)
        set_px(x, 0, rgb15(4, 4, 0));
    gp0(0xE1000121); // 15-bit page 1, mode 1 (B+F)
    gp0({0x67000000, xy(0, 0), 0, wh(4, 1)}); // raw, semi; texel 3 (u=3) is 0: transparent
    EXPECT_EQ(px(0, 0), uint16_t(0x8000 | rgb15(12, 4, 0)));
    EXPECT_EQ(px(1, 0), rgb15(8, 0, 0));
    EXPECT_EQ(px(2, 0), 0x8000 | rgb15(4, 4, 0)); // black blended additively
    EXPECT_EQ(px(3, 0), rgb15(4, 4, 0));           // transparent texel
    gp0({0x65000000, xy(0, 1), 2, wh(1, 1)});      // 0x8000 opaque without blending
    EXPECT_EQ(px(0, 1), 0x8000);
}

// ---- mask bit ------------------------------------------------------------------

TEST_F(RasterTest, MaskSetAndCheckApplyToDrawingCopiesAndUploads) {
    set_px(1, 0, 0x8000 | rgb15(1, 1, 1));
    gp0(0xE6000003); // set and check
    gp0({0x600000F8, xy(0, 0), wh(3, 1)});
    EXPECT_EQ(px(0, 0), 0x8000 | rgb15(31, 0, 0));
    EXPECT_EQ(px(1, 0), 0x8000 | rgb15(1, 1, 1));
    EXPECT_EQ(px(2, 0), 0x8000 | rgb15(31, 0, 0));

    set_px(11, 1, 0x8005);
    upload(10, 1, 3, 1, {7, 8, 9});
    EXPECT_EQ(px(10, 1), 0x8007);
    EXPECT_EQ(px(11, 1), 0x8005);
    EXPECT_EQ(px(12, 1), 0x8009);

    gp0(0xE6000002); // check only
    set_px(20, 2, 1);
    set_px(21, 2, 2);
    set_px(31, 2, 0x8000);
    gp0({0x80000000, xy(20, 2), xy(30, 2), wh(2, 1)});
    EXPECT_EQ(px(30, 2), 1);
    EXPECT_EQ(px(31, 2), 0x8000);

    // The fill ignores both.
    gp0({0x02000000, xy(0, 0), wh(16, 1)});
    EXPECT_EQ(count_not(0, 0, 16, 1, 0), 0);
}

// ---- lines -----------------------------------------------------------------------

TEST_F(RasterTest, FlatAndShadedLines) {
    gp0({0x400000F8, xy(0, 0), xy(3, 1)});
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
    EXPECT_EQ(px(1, 0), rgb15(31, 0, 0));
    EXPECT_EQ(px(2, 1), rgb15(31, 0, 0));
    EXPECT_EQ(px(3, 1), rgb15(31, 0, 0));
    EXPECT_EQ(count_not(0, 0, 5, 2, 0), 4);

    gp0({0x50000000, xy(0, 4), 0x0000FF, xy(4, 4)});
    const int reds[5] = {0, 7, 15, 23, 31};
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(px(x, 4), rgb15(reds[x], 0, 0)) << x;

    gp0({0x4000F800, xy(7, 7), xy(7, 7)}); // a point
    EXPECT_EQ(px(7, 7), rgb15(0, 31, 0));
}

// Every entry of the documented 4x4 dither matrix on a modulated textured
// quad: texel red 16 modulated by red c gives the 5-bit red c >> 3, which
// becomes (8 (c >> 3) + offset) >> 3: one step less where the offset is
// negative. Reds around a step of the 5-bit scale, down to 0, which stays 0.
TEST_F(RasterTest, DitherMatrixOffsetsOnEveryPosition) {
    const int matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            set_px(640 + x, y, rgb15(16, 0, 0));
    const uint32_t page = (10u | 2u << 7) << 16;
    auto quad = [&](int c) {
        gp0({0x2C000000 | uint32_t(c), xy(0, 0), 0, xy(4, 0), page | 4, xy(0, 4), 0x0400, xy(4, 4), 0x0404});
    };
    gp0(0xE1000200);
    for (int c : {0, 7, 8, 76, 79, 80, 83}) {
        quad(c);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                ASSERT_EQ(px(x, y), rgb15(std::max(8 * (c >> 3) + matrix[y][x], 0) >> 3, 0, 0))
                    << "red " << c << " at " << x << "," << y;
    }
    gp0(0xE1000000); // off: plain truncation
    quad(79);
    EXPECT_EQ(count_not(0, 0, 4, 4, rgb15(9, 0, 0)), 0);
}

// Lines step 5-bit channels; dithered, a negative offset takes a step off.
TEST_F(RasterTest, LinesStepFiveBitColoursAndAreDitheredWhenDitherIsOn) {
    gp0({0x40000044, xy(0, 0), xy(3, 0)}); // red 68: 8
    EXPECT_EQ(count_not(0, 0, 4, 1, rgb15(8, 0, 0)), 0);
    // Shaded from red 7 (0 in 5 bits) to red 255 over 2 steps: 0, 15, 31.
    gp0({0x50000007, xy(0, 2), 0x0000FF, xy(2, 2)});
    EXPECT_EQ(px(0, 2), rgb15(0, 0, 0));
    EXPECT_EQ(px(1, 2), rgb15(15, 0, 0));
    EXPECT_EQ(px(2, 2), rgb15(31, 0, 0));
    gp0(0xE1000200);
    gp0({0x40000044, xy(0, 4), xy(3, 4)}); // 8 with offsets -4, 0, -3, +1
    const int reds[4] = {7, 8, 7, 8};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 4), rgb15(reds[x], 0, 0)) << x;
    gp0({0x40000040, xy(0, 5), xy(3, 5)}); // 8 with +2, -2, +3, -1
    const int reds1[4] = {8, 7, 8, 7};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 5), rgb15(reds1[x], 0, 0)) << x;
}

TEST_F(RasterTest, PolylinesTerminateOnlyWhereATerminatorMayStand) {
    // 0x50005000 as the first vertex is the point (0, 0).
    gp0({0x480000F8, 0x50005000, xy(4, 0), 0x50005000});
    EXPECT_EQ(count_not(0, 0, 5, 1, rgb15(31, 0, 0)), 0);
    gp0({0x6800F800, xy(9, 9)}); // the next word is a command again
    EXPECT_EQ(px(9, 9), rgb15(0, 31, 0));

    // As the second vertex the pattern is a vertex too.
    gp0({0x48F80000, xy(2, 6), 0x50005000, 0x55555555});
    EXPECT_EQ(px(2, 6), rgb15(0, 0, 31));
    EXPECT_EQ(px(0, 0), rgb15(0, 0, 31));

    // Shaded: the terminator pattern in a vertex position is a vertex.
    gp0({0x580000F8, xy(0, 2), 0x0000F8, 0x50005000, 0x55555555});
    EXPECT_EQ(px(0, 2), rgb15(31, 0, 0));
    EXPECT_EQ(px(0, 1), rgb15(31, 0, 0));
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
    gp0({0x6800F800, xy(9, 10)});
    EXPECT_EQ(px(9, 10), rgb15(0, 31, 0));

    // A segment 1024 wide is skipped; the next one starts at its end.
    gp0({0x4800F800, xy(-512, 20), xy(512, 20), xy(512, 22), 0x55555555});
    EXPECT_EQ(count_not(0, 20, 512, 1, 0), 0);
    EXPECT_EQ(px(512, 20), rgb15(0, 31, 0));
    EXPECT_EQ(px(512, 21), rgb15(0, 31, 0));
    EXPECT_EQ(px(512, 22), rgb15(0, 31, 0));
}

// ---- rectangles ------------------------------------------------------------------

TEST_F(RasterTest, RectangleSizesAndFixedSizes) {
    // A flat rectangle 400h wide or more is clamped to 1023 columns (and
    // 511 rows); a textured one of the same size word wraps to 0 and draws
    // nothing.
    gp0({0xE1000000, 0xE3000000, 0xE4FFFFFF, 0xE5000000});  // no clipping, no offset
    gp0({0x600000F8, xy(0, 0), 0x00010400u});
    EXPECT_EQ(count_not(0, 0, 1023, 1, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(1023, 0), 0);
    gp0({0x600000F8, xy(0, 1), 0x00010401u});
    EXPECT_EQ(px(1022, 1), rgb15(31, 0, 0));
    EXPECT_EQ(px(1023, 1), 0);
    gp0({0x600000F8, xy(0, 2), 0x0002FFFFu});  // the height's bits above 511 clamp too
    EXPECT_EQ(px(1022, 3), rgb15(31, 0, 0));
    gp0({0x64808080, xy(0, 10), 0, 0x00010400u});
    EXPECT_EQ(count_not(0, 10, 1024, 1, 0), 0);
    gp0({0x700000F8, xy(10, 10)});
    EXPECT_EQ(count_not(10, 10, 8, 8, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(18, 10), 0);
    gp0({0x780000F8, xy(30, 10)});
    EXPECT_EQ(count_not(30, 10, 16, 16, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(30, 26), 0);
}

TEST_F(RasterTest, SemiTransparentAxisAlignedQuadBlendsEachPixelOnce) {
    gp0(0xE1000020);
    gp0({0x2A000040, xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
    EXPECT_EQ(count_not(0, 0, 8, 8, rgb15(8, 0, 0)), 0);
    EXPECT_EQ(px(8, 0), 0);
    EXPECT_EQ(px(0, 8), 0);
}

TEST_F(TextureTest, TexturedQuadAsRectangleSamplesOneToOneAndStretched) {
    std::vector<uint16_t> tex(32 * 32);
    for (int i = 0; i < 32 * 32; i++)
        tex[size_t(i)] = uint16_t((i * 37) & 0x7FFF) | 1;
    upload(64, 0, 32, 32, tex);
    // 1:1 mapping: pixel (x, y) shows texel (x, y).
    gp0({0x2D000000, xy(0, 100), 0x0000, xy(16, 100), 0x01010010, xy(0, 116), 0x1000, xy(16, 116), 0x1010});
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px(x, 100 + y), tex[size_t(y * 32 + x)]) << x << "," << y;
    // Doubled texture coordinates: every second texel.
    gp0({0x2D000000, xy(0, 200), 0x0000, xy(16, 200), 0x01010020, xy(0, 216), 0x2000, xy(16, 216), 0x2020});
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px(x, 200 + y), tex[size_t(2 * y * 32 + 2 * x)]) << x << "," << y;
}

// ---- fills and copies ----------------------------------------------------------

TEST_F(RasterTest, FillRoundsPositionAndWidthAndWraps) {
    gp0({0xE6000003, 0xE3000000 | 100u, 0xE4000000 | 101u}); // mask bits and a tiny area: ignored
    gp0({0x020000F8, xy(0x1F5, 3), wh(0x11, 2)});              // x 1F0h, width 20h
    EXPECT_EQ(count_not(0x1F0, 3, 32, 2, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(0x1EF, 3), 0);
    EXPECT_EQ(px(0x210, 3), 0);
    EXPECT_EQ(px(0x1F0, 5), 0);
    gp0({0x0200F800, xy(1008, 510), wh(32, 4)}); // wraps in both directions
    EXPECT_EQ(px(1023, 511), rgb15(0, 31, 0));
    EXPECT_EQ(px(15, 0), rgb15(0, 31, 0));
    EXPECT_EQ(px(16, 0), 0);
    EXPECT_EQ(px(0, 2), 0);
    gp0({0x020000F8, xy(40, 40), wh(0, 5)}); // width 0: nothing
    EXPECT_EQ(px(40, 40), 0);
}

// Fills that wrap past the right and bottom edges, and one across the whole
// width, reach the scaled copy as s x s blocks of exactly the 1x pixels.
TEST_F(RasterTest, FillsReachTheScaledCopyWrappedLikeTheVram) {
    sw_set_scale(2);
    std::fill(sw_state.scaled, sw_state.scaled + size_t(sw_state.scaled_width) * size_t(sw_state.scaled_height),
              uint16_t(0));
    gp0({0x0200F800, xy(1008, 510), wh(32, 4)});   // both wraps
    gp0({0x020000F8, xy(0, 100), wh(0x3F8, 3)});    // width rounds to 1024: whole rows
    gp0({0x02F80000, xy(0x3F0, 200), wh(0x20, 1)});  // right wrap only
    EXPECT_EQ(px(1023, 511), rgb15(0, 31, 0));
    EXPECT_EQ(px(15, 0), rgb15(0, 31, 0));
    EXPECT_EQ(px(16, 0), 0);
    EXPECT_EQ(count_not(0, 100, 1024, 3, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(0x3F0, 200), rgb15(0, 0, 31));
    EXPECT_EQ(px(0x0F, 200), rgb15(0, 0, 31));
    EXPECT_EQ(px(0x10, 200), 0);
    EXPECT_EQ(px(0x3EF, 200), 0);
    int differ = 0;
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 2048; x++)
            differ += sw_state.scaled[size_t(y) * 2048 + size_t(x)] != px(x / 2, y / 2);
    EXPECT_EQ(differ, 0);
}

TEST_F(RasterTest, CopyReadsEachRowBeforeWritingIt) {
    for (int x = 0; x < 4; x++)
        set_px(x, 0, uint16_t(x + 1));
    gp0({0x80000000, xy(0, 0), xy(2, 0), wh(4, 1)});
    const uint16_t expect[6] = {1, 2, 1, 2, 3, 4};
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(px(x, 0), expect[x]) << x;
    // Size 0 means the maximum: the whole VRAM copied onto itself shifted by one line.
    set_px(5, 511, 77);
    gp0({0x80000000, xy(0, 511), xy(0, 0), wh(1024, 1)});
    EXPECT_EQ(px(5, 0), 77);
}

} // namespace

// An edge's step is the rounded 32.32 slope the integer division gives, for
// every edge a 1x target can hold and for edges of scaled and wide targets
// far wider than the quick path takes.
TEST(TriangleSetup, EdgeStepsAreTheIntegerQuotient) {
    auto expected = [](int64_t dx, int64_t dy) {
        const int64_t k = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        return (dx * (int64_t(1) << 32) + k) / dy;
    };
    int64_t checked = 0, wrong = 0;
    for (int dy = 1; dy <= 600; dy++)
        for (int dx = -1100; dx <= 1100; dx++) {
            const sw_tri::Edge e = sw_tri::make_edge(7, 3, 7 + dx, 3 + dy);
            wrong += e.step != expected(dx, dy);
            checked++;
        }
    std::mt19937 rng(57);
    std::uniform_int_distribution<int> wide_dx(-(1 << 21), 1 << 21), wide_dy(1, 1 << 14);
    for (int i = 0; i < 200000; i++) {
        const int dx = wide_dx(rng), dy = wide_dy(rng);
        const sw_tri::Edge e = sw_tri::make_edge(-dx / 2, 0, dx - dx / 2, dy);
        wrong += e.step != expected(dx, dy);
        checked++;
    }
    // At the limits of the quick path and just past them.
    for (int dx : {(1 << 19) - 1, 1 << 19, -(1 << 19) + 1, -(1 << 19)})
        for (int dy : {1, 3, 511, 4095, 16383}) {
            wrong += sw_tri::make_edge(0, 0, dx, dy).step != expected(dx, dy);
            checked++;
        }
    EXPECT_EQ(wrong, 0) << "of " << checked;
}
