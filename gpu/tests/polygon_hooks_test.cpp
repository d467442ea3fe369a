// Where the polygon handlers ask the widescreen layer: oversized triangles
// it keeps, and full-screen flat quads drawn as one rectangle that covers
// the native-wide margins.
#include "gpu/tests/gpu_fixture.h"

#include <vector>

namespace {

struct Drawn {
    char kind; // 't' triangle, 'r' rectangle
    int x, y, w, h;
};
std::vector<Drawn> drawn;
std::vector<std::vector<int>> asked; // word indexes the oversize hook was asked about
int keep_oversized = 0;
int full_width_margin = 0;
int base_width = 0;

RendererOps logging_ops;

void log_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    drawn.push_back({'t', x0, y0, 0, 0});
    sw_ops.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void log_shaded_tri(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    drawn.push_back({'t', x0, y0, 0, 0});
    sw_ops.draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void log_flat_rect(int x, int y, int w, int h, uint16_t c) {
    drawn.push_back({'r', x, y, w, h});
    sw_ops.draw_flat_rect(x, y, w, h, c);
}

class PolygonHooksTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        drawn.clear();
        asked.clear();
        keep_oversized = 0;
        full_width_margin = 0;
        logging_ops = sw_ops;
        logging_ops.draw_flat_triangle = log_flat_tri;
        logging_ops.draw_shaded_triangle = log_shaded_tri;
        logging_ops.draw_flat_rect = log_flat_rect;
        rb_active_ops = &logging_ops;
    }
    void TearDown() override {
        rb_select_backend(RB_KIND_SOFTWARE);
        gpu_hooks = {};
        GpuTest::TearDown();
    }
    static void hook_oversize() {
        gpu_hooks.ws_oversize_drawable = [](const int w[3]) {
            asked.push_back({w[0], w[1], w[2]});
            return keep_oversized;
        };
    }
};

// A triangle over the size limit is dropped unless the widescreen layer
// keeps it; it is asked with the vertex words of the packet's layout.
TEST_F(PolygonHooksTest, OversizedTrianglesAreKeptOnlyWhereTheWidescreenLayerSaysSo) {
    hook_oversize();
    const struct {
        const char *what;
        std::vector<uint32_t> packet;
        std::vector<std::vector<int>> words;
    } rows[] = {
        {"flat triangle", {0x200000F8, xy(-600, 0), xy(500, 0), xy(0, 10)}, {{1, 2, 3}}},
        {"shaded triangle", {0x300000F8, xy(-600, 0), 0xF8, xy(500, 0), 0xF8, xy(0, 10)}, {{1, 3, 5}}},
        {"shaded quad", {0x380000F8, xy(-600, 0), 0xF8, xy(500, 0), 0xF8, xy(-600, 10), 0xF8, xy(500, 10)},
         {{1, 3, 5}, {5, 3, 7}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        for (int keep : {0, 1}) {
            keep_oversized = keep;
            drawn.clear();
            asked.clear();
            for (uint32_t w : r.packet)
                gp0(w);
            EXPECT_EQ(asked, r.words);
            EXPECT_EQ(drawn.size(), keep ? r.words.size() : 0u);
        }
    }
    // A triangle within the limits is never asked about.
    asked.clear();
    drawn.clear();
    gp0({0x200000F8, xy(0, 0), xy(500, 0), xy(0, 10)});
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(drawn.size(), 1u);
}

// An opaque flat quad covering the whole display goes out as one rectangle;
// in native-wide mode it grows by the margin on both sides. A quad short of
// the full width stays two triangles.
// The console's size limit on the three chosen vertices: under 1024
// pixels wide and at most 511 high.
TEST_F(PolygonHooksTest, TriangleSizeLimitIsTheConsoles) {
    struct Row {
        int xs[4], ys[4];
        int i, j, k;
        int over;
    } rows[] = {
        {{0, 1023, 0, 0}, {0, 0, 511, 0}, 0, 1, 2, 0},
        {{0, 1024, 0, 0}, {0, 0, 10, 0}, 0, 1, 2, 1},
        {{-512, 511, 0, 0}, {0, 0, 512, 0}, 0, 1, 2, 1},
        {{5, 6, 7, 2000}, {0, 0, 0, 0}, 0, 1, 2, 0}, // the fourth vertex is not chosen
        {{5, 6, 7, 2000}, {0, 0, 0, 0}, 1, 2, 3, 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(gpu_triangle_oversize(r.xs, r.ys, r.i, r.j, r.k), r.over) << r.xs[1] << " " << r.ys[2];
}

TEST_F(PolygonHooksTest, FullScreenFlatQuadIsOneRectangleAcrossTheMargins) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    base_width = w;
    auto quad = [&](int x0, int x1) {
        drawn.clear();
        gp0({0x2800F800, xy(x0, 0), xy(x1, 0), xy(x0, h), xy(x1, h)});
    };
    quad(0, w);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].kind, 'r');
    EXPECT_EQ(drawn[0].x, 0);
    EXPECT_EQ(drawn[0].w, w);
    EXPECT_EQ(drawn[0].h, h);
    EXPECT_EQ(px(w - 1, h - 1), rgb15(0, 31, 0));
    EXPECT_EQ(px(w, 0), 0u);

    gp0(0xE5000000u | 50u); // drawing offset x 50
    gpu_hooks.ws_full_width_margin = [](int x0, int x1) { return x0 <= 0 && x1 >= base_width ? full_width_margin : 0; };
    full_width_margin = 40;
    quad(0, w);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, 50 - 40);
    EXPECT_EQ(drawn[0].w, w + 80);

    quad(8, w);
    ASSERT_EQ(drawn.size(), 2u) << "not the whole width";
    EXPECT_EQ(drawn[0].kind, 't');
}

// The flat variable rectangle (60h) that clears the whole 4:3 picture grows
// by the native-wide margin on both sides too; one short of the full height
// or width is drawn as given.
TEST_F(PolygonHooksTest, FullScreenFlatRectangleCoversTheMargins) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    base_width = w;
    gpu_hooks.ws_full_width_margin = [](int x0, int x1) { return x0 <= 0 && x1 >= base_width ? full_width_margin : 0; };
    full_width_margin = 40;
    gp0(0xE5000000u | 50u); // drawing offset x 50
    struct Case {
        int x, y, rw, rh;
        int want_x, want_w;
    };
    const Case cases[] = {
        {0, 0, w, h, 50 - 40, w + 80},  // the whole picture: across both margins
        {0, 1, w, h, 50, w},            // starts below the top line
        {0, 0, w, h - 1, 50, w},        // short of the bottom
        {8, 0, w, h, 58, w},            // short of the left edge
    };
    for (const Case &c : cases) {
        drawn.clear();
        gp0({0x6000001F, xy(c.x, c.y), uint32_t(c.rh) << 16 | uint32_t(c.rw)});
        ASSERT_EQ(drawn.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(drawn[0].kind, 'r');
        EXPECT_EQ(drawn[0].x, c.want_x) << c.x << "," << c.y << " " << c.rw << "x" << c.rh;
        EXPECT_EQ(drawn[0].w, c.want_w) << c.x << "," << c.y << " " << c.rw << "x" << c.rh;
        EXPECT_EQ(drawn[0].h, c.rh);
    }
    // Without native-wide (the hook answers 0) nothing changes.
    full_width_margin = 0;
    drawn.clear();
    gp0({0x6000001F, xy(0, 0), uint32_t(h) << 16 | uint32_t(w)});
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, 50);
    EXPECT_EQ(drawn[0].w, w);
}

} // namespace
