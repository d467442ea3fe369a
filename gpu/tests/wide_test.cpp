// Native-wide surfaces of the software rasteriser.
#include "gpu/soft/soft_internal.h"
#include "gpu/tests/gpu_fixture.h"

#include <random>
#include <vector>

namespace {

// Checks that drawing also reaches off-screen surfaces wider than the 320-pixel picture, one per
// display buffer, named by its VRAM x. The tests set a width and left margin with
// rb_set_wide_extent, pick a surface with rb_select_wide_surface, send GP0 words or call the row
// and copy functions, then read pixels back. The usual 400 and 40 centre the picture: (400 - 320)
// / 2 = 40. Extent, selection and switches are globals shared by all tests, so whatever a test
// changes must be put back.
class WideTest : public GpuTest {
protected:
    void TearDown() override {
        rb_set_wide_extent(0, 0);
        rb_set_wide_view(0, 0, 0, 0);
        sw_ws_packet_tagged = nullptr;
        GpuTest::TearDown();
    }
    // Pixel of the surface of display_x through the dump (1x).
    static uint32_t surface_px(int display_x, int x, int y) {
        std::vector<uint32_t> out(size_t(sw_wide.wide_width) * 512);
        int w = 0, h = 0;
        // A failed dump gives 0, which no expectation here accepts: even black reads back as
        // 0xFF000000, so a missing surface cannot pass for an empty one.
        if (rb_wide_dump_full(out.data(), int(out.size()), &w, &h, display_x) == 0)
            return 0;
        return out[size_t(y) * size_t(w) + size_t(x)];
    }
};

// Textured triangles drawn into a native-wide surface (a narrower target
// with its own stride and clip) by the lane kernel give the general
// kernel's pixels there too, at scale 1 and 2, up to the surface's edges.
TEST_F(WideTest, TriangleLanesDrawTheGeneralKernelsPixelsOnTheSurface) {
    std::mt19937 rng(4647);
    auto any = [&](int n) { return int(rng() % uint32_t(n)); };
    // Built once, ahead of the loops, so every scale and both kernels replay the same words.
    std::vector<uint32_t> words;
    for (int i = 0; i < 300; i++) {
        const int size = any(4) == 0 ? 120 : 20;
        const int bx = any(400) - 40, by = any(240);
        auto vert = [&] { return xy(bx - size / 2 + any(size), by - size / 2 + any(size)); };
        auto uv = [&] { return uint32_t(any(256)) | uint32_t(any(256)) << 8; };
        const uint32_t page = uint32_t(10 + any(4)) | uint32_t(any(4)) << 5 | uint32_t(any(3)) << 7;
        // The palettes lie in rows 300 to 499. The lowest vertex possible is at 239 - 60 + 119 =
        // 298, so no triangle overwrites a palette.
        const uint32_t clut = uint32_t(any(64)) | uint32_t(300 + any(200)) << 6;
        const uint32_t cmd = 0x34000000u | uint32_t(any(2)) << 25 | uint32_t(rng() & 0xFFFFFF);
        for (uint32_t w : {0xE1000000u | uint32_t(any(2)) << 9, cmd, vert(), clut << 16 | uv(), uint32_t(rng() & 0xFFFFFF),
                           vert(), page << 16 | uv(), uint32_t(rng() & 0xFFFFFF), vert(), uv()})
            words.push_back(w);
    }
    for (int scale : {1, 2}) {
        std::vector<uint16_t> surface[2];
        uint64_t lane_drawn = 0;
        for (int lanes = 0; lanes < 2; lanes++) {
            sw_set_scale(scale);
            sw_set_triangle_lanes(lanes);
            // Drawing alters VRAM, which also holds the textures, so each run refills it from the
            // same seed; otherwise the second kernel would start from the first one's output.
            std::mt19937 picture(7);
            for (size_t k = 0; k < size_t(1024) * 512; k++)
                gpu_vram_array[k] = uint16_t(picture() & 0xFFFF);
            rb_set_wide_extent(400, 40);
            rb_select_wide_surface(0);
            ASSERT_NE(sw_wide.selected, nullptr);
            const size_t count = size_t(400 * scale) * size_t(512 * scale);
            // A known background makes both runs start alike and lets untouched pixels be told
            // from drawn ones.
            std::fill(sw_wide.selected, sw_wide.selected + count, uint16_t(0x1234));
            const uint64_t before = sw_lane_triangle_count();
            for (uint32_t w : words)
                gp0(w);
            // Overwritten on each pass, so the value left after the loop belongs to the run with
            // lanes on.
            lane_drawn = sw_lane_triangle_count() - before;
            // Copied out before the extent goes back to 0, because a change of width drops the
            // surface behind this pointer.
            surface[lanes].assign(sw_wide.selected, sw_wide.selected + count);
            rb_set_wide_extent(0, 0);
        }
        sw_set_triangle_lanes(1);
        size_t differ = 0, changed = 0;
        for (size_t k = 0; k < surface[0].size(); k++) {
            differ += surface[0][k] != surface[1][k];
            changed += surface[0][k] != 0x1234;
        }
        EXPECT_EQ(differ, 0u) << "scale " << scale;
        // Two blank surfaces would also be equal, so a minimum drawn area is required; it grows
        // with the square of the scale, 20000 at 1 and 80000 at 2.
        EXPECT_GT(changed, size_t(20000 * scale * scale)) << "scale " << scale;
        EXPECT_GT(lane_drawn, 300u) << "scale " << scale;  // on the VRAM, its scaled copy and the surface
    }
}

TEST_F(WideTest, ExtentChangesDropSurfacesOnlyWhenTheWidthChanges) {
    rb_set_wide_extent(400, 40);
    rb_select_wide_surface(0);
    ASSERT_NE(sw_wide.selected, nullptr);
    uint16_t *first = sw_wide.selected;
    // Only the margin changes here, so the surface keeps its memory and stays selected.
    rb_set_wide_extent(400, 20);
    EXPECT_EQ(sw_wide.selected, first);
    rb_set_wide_extent(432, 56);
    EXPECT_EQ(sw_wide.selected, nullptr);
    EXPECT_EQ(sw_wide.surface[0], nullptr);
}

TEST_F(WideTest, AFifthDisplayBufferGetsNoSurface) {
    rb_set_wide_extent(400, 40);
    for (int x : {0, 320, 640, 704})
        rb_select_wide_surface(x);
    // The refused selection also clears the current one, so later primitives do not land in the
    // surface of 704.
    rb_select_wide_surface(960);
    EXPECT_EQ(sw_wide.selected, nullptr);
    gp0({0x600000F8, xy(0, 0), wh(4, 4)}); // still drawn into VRAM
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
}

TEST_F(WideTest, PrimitivesAreShiftedByTheMarginAndFullWidthRectsCoverTheSurface) {
    rb_set_wide_extent(400, 40);
    rb_select_wide_surface(0);
    // Columns 10 to 13 plus the margin of 40 become 50 to 53; the neighbours 49 and 54 must stay
    // black.
    gp0({0x600000F8, xy(10, 5), wh(4, 1)});
    EXPECT_EQ(surface_px(0, 49, 5), 0xFF000000u);
    EXPECT_EQ(surface_px(0, 50, 5), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 53, 5), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 54, 5), 0xFF000000u);
    // The shift alone would cover only columns 40 to 359, so the checks look at the outermost
    // columns, 0 and 399.
    gp0({0x6000F800, xy(0, 20), wh(320, 2)}); // the whole 4:3 width: the whole surface row
    EXPECT_EQ(surface_px(0, 0, 20), 0xFF00FF00u);
    EXPECT_EQ(surface_px(0, 399, 21), 0xFF00FF00u);
    gp0({0x4000F800, xy(0, 30), xy(3, 30)}); // lines too
    EXPECT_EQ(surface_px(0, 40, 30), 0xFF00FF00u);
    EXPECT_EQ(surface_px(0, 43, 30), 0xFF00FF00u);
    rb_end_wide_surface();
    // Were the surface still selected, this dot would land in column 100 + 40 = 140.
    gp0({0x600000F8, xy(100, 100), wh(1, 1)});
    EXPECT_EQ(surface_px(0, 140, 100), 0xFF000000u);
}

TEST_F(WideTest, TaggedPacketsStretchAboutTheCentre) {
    rb_set_wide_extent(400, 40);
    rb_select_wide_surface(0);
    sw_ws_packet_tagged = [] { return 1; };
    // Scale 400/320 about x = 160: x 0 -> -40, x 8 -> -30; plus the margin 40.
    gp0({0x600000F8, xy(0, 0), wh(8, 1)});
    EXPECT_EQ(surface_px(0, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 9, 0), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 10, 0), 0xFF000000u);
    // With the stretch off, a tagged packet gets only the margin, so x 0 lands in column 40.
    // TearDown does not restore this switch, hence the reset below.
    sw_ws_backdrop_stretch_on = 0;
    gp0({0x6000F800, xy(0, 1), wh(8, 1)});
    EXPECT_EQ(surface_px(0, 39, 1), 0xFF000000u);
    EXPECT_EQ(surface_px(0, 40, 1), 0xFF00FF00u);
    sw_ws_backdrop_stretch_on = 1;
}

TEST_F(WideTest, RowFillsMarginsDumpAndCopy) {
    rb_set_wide_extent(400, 0);
    rb_wide_clear_margins(0, 0, 10, 0x7FFF, 3); // no margin: nothing
    EXPECT_EQ(surface_px(0, 0, 0), 0xFF000000u);
    rb_set_wide_extent(400, 40);
    rb_wide_fill_rows(0, 2, 2, rgb15(0, 0, 31));
    EXPECT_EQ(surface_px(0, 200, 2), 0xFF0000FFu);
    EXPECT_EQ(surface_px(0, 200, 4), 0xFF000000u);
    rb_wide_clear_margins(0, 10, 1, rgb15(31, 0, 0), 3);
    EXPECT_EQ(surface_px(0, 39, 10), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 40, 10), 0xFF000000u);
    EXPECT_EQ(surface_px(0, 360, 10), 0xFFFF0000u);
    uint32_t small[4] = {1, 2, 3, 4};
    // Four pixels cannot hold the surface: the dump must return 0 and leave the buffer untouched.
    // The size pointers may be null.
    EXPECT_EQ(rb_wide_dump_full(small, 4, nullptr, nullptr, 0), 0);
    EXPECT_EQ(small[0], 1u);
    std::vector<uint32_t> rows(400 * 2);
    // The pitch is in bytes, 400 pixels of 4 each, while the result counts pixels: 2 rows of 400.
    EXPECT_EQ(rb_render_wide_display(rows.data(), 400 * 4, 0, 2, 2), 800);
    EXPECT_EQ(rows[0], 0xFF0000FFu);
    // Copy from surface 0 into the selected surface 320, opaque and raw.
    rb_select_wide_surface(320);
    rb_wide_copy_rect(0, 160, 2, 480, 50, 4, 1, 128, 128, 128, 1, -1); // VRAM x 480 = column 160 of display 320
    EXPECT_EQ(surface_px(320, 200, 50), 0xFF0000FFu);
    EXPECT_EQ(surface_px(320, 200, 51), 0xFF000000u);
    // Modulated: blue 31 by the colour 79 in 5-bit units (9) gives 31 x 9 / 16 = 17.
    rb_wide_copy_rect(0, 160, 2, 481, 52, 1, 1, 255, 255, 79, 0, -1);
    // Column 481 - 320 + 40 = 201. Blue 17 widens to eight bits as 17 x 8 + 17 / 4 = 140, or 0x8C.
    EXPECT_EQ(surface_px(320, 201, 52), 0xFF00008Cu);
}

// A flat dot left of the drawing area is culled; a textured dot goes to the
// backend, whose wide surface reaches into the margin.
TEST_F(WideTest, TexturedDotsReachTheMarginFlatDotsAreCulled) {
    upload(64, 0, 1, 1, {0x7C00});
    // Selects the 15-bit texture page at x 64, so texture coordinate 0, 0 reads the blue texel
    // just uploaded, and ends the drawing area at 319, 239.
    gp0({0xE1000101, 0xE4000000 | 239u << 10 | 319u});
    rb_set_wide_extent(400, 40);
    rb_select_wide_surface(0);
    gp0({0x6800F800, xy(-10, 3)});
    // Drawn raw, so the zero colour in the command does not darken the texel. Column -10 + 40 = 30
    // lies inside the left margin.
    gp0({0x6D000000, xy(-10, 4), 0});
    EXPECT_EQ(surface_px(0, 30, 3), 0xFF000000u);
    EXPECT_EQ(surface_px(0, 30, 4), 0xFF0000FFu);
}

} // namespace
