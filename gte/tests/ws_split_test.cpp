// The split-screen local viewport: how the GPU notices that the two halves
// of the display are drawn as views of their own, the gate that follows
// from it, the native-wide layout of the shown half, and the divider line
// between the views that stays on the 4:3 surface.
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "gte/tests/precision_fixture.h"

namespace {

std::vector<std::string> g_wide_calls;
void record_select(int x) { g_wide_calls.push_back("select " + std::to_string(x)); }
void record_end() { g_wide_calls.push_back("end"); }

class Split : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x03000000u);
        ws_set_full_2d(1);
        g_recording_ops.select_wide_surface = record_select;
        g_recording_ops.end_wide_surface = record_end;
        g_wide_calls.clear();
    }
    static std::pair<int, int> ages() {
        int l = 0, r = 0;
        gpu_get_split_ages(&l, &r);
        return {l, r};
    }
    void area(int x1, int y1, int x2, int y2) {
        gp0({0xE3000000u | uint32_t(y1) << 10 | uint32_t(x1), 0xE4000000u | uint32_t(y2) << 10 | uint32_t(x2)});
    }
};

TEST_F(Split, DrawingAreasOnEachHalfSetTheAgesAtVblank) {
    EXPECT_EQ(ages(), std::make_pair(255, 255)) << "never seen after a reset";
    // Which half each drawing area counts as, on a 320-pixel display at
    // VRAM x 0 (tolerance 10 pixels around the centre column 160).
    struct Case {
        int x1, x2;
        bool left, right;
    } cases[] = {
        {0, 159, true, false},   {0, 169, true, false},   {10, 150, true, false},  {0, 170, false, false},
        {11, 159, false, false}, {160, 319, false, true}, {150, 309, false, true}, {171, 319, false, false},
        {160, 308, false, false}, {0, 319, false, false}, {0, 1023, false, false},
    };
    for (const Case &c : cases) {
        gpu_reset(0);
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);
        gpu_gp1_write(0x03000000u);
        gpu_vblank();
        area(c.x1, 0, c.x2, 239);
        gpu_vblank();
        const auto [l, r] = ages();
        EXPECT_EQ(l == 0, c.left) << c.x1 << ".." << c.x2;
        EXPECT_EQ(r == 0, c.right) << c.x1 << ".." << c.x2;
    }
}

TEST_F(Split, AgesGrowEachFrameAndRestartWithANewDisplaySize) {
    split_views_frame();
    EXPECT_EQ(ages(), std::make_pair(0, 0));
    EXPECT_EQ(ws_game_state_allows(), 1);
    for (int i = 0; i < 8; i++) gpu_vblank();
    EXPECT_EQ(ages(), std::make_pair(8, 8));
    EXPECT_EQ(ws_game_state_allows(), 1) << "8 frames still count";
    gpu_vblank();
    EXPECT_EQ(ws_game_state_allows(), 0) << "9 frames do not";
    // Only the left half drawn again: the right one keeps ageing.
    area(0, 0, 159, 239);
    gpu_vblank();
    EXPECT_EQ(ages(), std::make_pair(0, 10));
    // A new display width: whatever was seen before no longer counts.
    split_views_frame();
    gpu_gp1_write(0x08000000u);  // 256 wide
    split_views_frame(256);
    EXPECT_EQ(ages(), std::make_pair(0, 0)) << "both halves of the new size seen this frame";
    area(0, 0, 127, 239);
    gpu_gp1_write(0x08000001u);  // back to 320 within the same frame
    area(160, 0, 319, 239);
    gpu_vblank();
    EXPECT_EQ(ages().second, 0);
    EXPECT_EQ(ages().first, 255) << "the left half was noted for the other size and dropped";
    // A 24-bit display notes nothing.
    gpu_gp1_write(0x08000011u);
    for (int i = 0; i < 3; i++) split_views_frame();
    EXPECT_EQ(ages(), std::make_pair(255, 3));
}

TEST_F(Split, TheGateWordMustHoldOneOfItsValues) {
    constexpr uint32_t kState = 0x1F0000;
    const uint32_t values[] = {2, 7};
    ws_set_local_view_gate(kState | 0x80000000u, values, 2);
    split_views_frame();
    struct Case {
        uint32_t word;
        int allows;
    } cases[] = {{2, 1}, {7, 1}, {0, 0}, {3, 0}};
    for (const Case &c : cases) {
        mem_raw_write32(kState, c.word);
        EXPECT_EQ(ws_game_state_allows(), c.allows) << c.word;
        EXPECT_EQ(ws_game_state_gate(), c.allows) << "the same gate under its other name, " << c.word;
    }
    ws_set_local_view_gate(0, nullptr, 0);
    EXPECT_EQ(ws_game_state_allows(), 1) << "no gate configured";
}

TEST_F(Split, NativeWideLayoutWidensTheShownHalf) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_enabled(1, -1);
    // Before both views were seen the whole display is widened.
    EXPECT_EQ(ws_local_view_layout(nullptr), 0);
    EXPECT_EQ(ws_side_margin(), 53);
    EXPECT_EQ(ws_base_width(), 320);
    split_views_frame();
    WsLocalLayout l{};
    ASSERT_EQ(ws_local_view_layout(&l), 1);
    // h = 160, t = (48 x 320 + 18) / 36 = 427, m = (427 - 160) / 2 = 133.
    EXPECT_EQ(l.half, 160);
    EXPECT_EQ(l.margin, 133);
    EXPECT_EQ(ws_side_margin(), 133);
    EXPECT_EQ(ws_base_width(), 160);
    EXPECT_EQ(ws_surface_width(), 426);
    EXPECT_EQ(ws_wide_width(), 426);
    EXPECT_EQ(ws_half_width(), 80);
    EXPECT_EQ(ws_base_x(), 0);
    EXPECT_EQ(ws_present_x(), 0);
    EXPECT_EQ(ws_extra_width(), 133);
    // The plane normal shrinks by the half's own widening.
    EXPECT_EQ(ws_hook_plane_nx(4260), 1600);
    // Drawing into the shown (left) half goes to its wide surface; the
    // right half and a full-display area do not.
    int x = -1;
    area(0, 0, 159, 239);
    EXPECT_EQ(ws_display_area_widen(&x), 1);
    EXPECT_EQ(x, 0);
    ASSERT_FALSE(g_wide_calls.empty());
    EXPECT_EQ(g_wide_calls.back(), "select 0");
    area(160, 0, 319, 239);
    EXPECT_EQ(ws_display_area_widen(&x), 0);
    EXPECT_EQ(g_wide_calls.back(), "end");
    // The right half shown instead.
    ws_set_enabled(1, 1);
    EXPECT_EQ(ws_base_x(), 160);
    EXPECT_EQ(ws_display_area_widen(&x), 1);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(g_wide_calls.back(), "select 160");
    // Layouts that never hold: an odd display width, a 24-bit display,
    // the views no longer drawn.
    gpu_gp1_write(0x08000011u);
    EXPECT_EQ(ws_local_view_layout(nullptr), 0);
    gpu_gp1_write(0x08000001u);
    EXPECT_EQ(ws_local_view_layout(nullptr), 1);
    // (The areas above were noted for the next VBlank.)
    for (int i = 0; i < 10; i++) gpu_vblank();
    EXPECT_EQ(ws_local_view_layout(nullptr), 0);
    EXPECT_EQ(ws_side_margin(), 53);
}

TEST_F(Split, LayoutNeedsTheLocalViewNativeWideAndAWiderAspect) {
    split_views_frame();
    ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_local_view_layout(nullptr), 0) << "local view off";
    ws_set_enabled(1, -1);
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_local_view_layout(nullptr), 0) << "X-squash has no wide surface";
    ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_local_view_layout(nullptr), 0) << "not wider than 4:3";
}

TEST_F(Split, SplitNativeViewsCountAsGameplay) {
    ws_set_full_2d(0);
    ws_configure(16, 9, 0, 0, 2);
    ws_set_enabled(1, -1);
    split_views_frame();
    EXPECT_EQ(ws_bypassed(), 1) << "no 3D evidence and no native split views";
    ws_set_vsplit_native(1);
    EXPECT_EQ(ws_in_gameplay(), 1);
    EXPECT_EQ(ws_bypassed(), 0);
    for (int i = 0; i < 9; i++) gpu_vblank();
    EXPECT_EQ(ws_bypassed(), 1) << "the views are gone";
}

TEST_F(Split, DividerLineStaysOnTheNarrowSurface) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_enabled(1, -1);
    split_views_frame();
    struct Case {
        const char *what;
        int x0, y0, x1, y1;
        uint32_t colour;
        int semi, divider;
    } cases[] = {
        {"black centre column", 160, 0, 161, 240, 0, 0, 1},
        {"three columns", 159, 0, 161, 240, 0, 0, 1},
        {"grey", 160, 0, 161, 240, 0x4210, 0, 0},
        {"blended", 160, 0, 161, 240, 0, 1, 0},
        {"short", 160, 4, 161, 240, 0, 0, 0},
        {"not the centre", 120, 0, 121, 240, 0, 0, 0},
        {"too wide", 150, 0, 170, 240, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ws_center_divider(c.x0, c.y0, c.x1, c.y1, c.colour, c.semi), c.divider) << c.what;
    // The drawing offset is part of the position.
    gp0({0xE5000000u | 100u});
    EXPECT_EQ(ws_center_divider(60, 0, 61, 240, 0, 0), 1);
    gp0({0xE5000000u});
    ws_set_enabled(0, 0);
    EXPECT_EQ(ws_center_divider(160, 0, 161, 240, 0, 0), 0) << "no split layout";

    // Drawn by the GPU: the line leaves the wide surface for its draw and
    // the shown half's surface is chosen again afterwards.
    ws_set_enabled(1, -1);
    area(0, 0, 319, 239);
    g_wide_calls.clear();
    gp0({0x40000000u, 0x000000A0u, 0x00EF00A0u});  // black line x 160, y 0..239
    ASSERT_EQ(g_wide_calls.size(), 2u);
    EXPECT_EQ(g_wide_calls[0], "end");
    EXPECT_EQ(g_wide_calls[1], "select 0");
    g_wide_calls.clear();
    gp0({0x40404040u, 0x000000A0u, 0x00EF00A0u});  // grey: drawn like any line
    EXPECT_TRUE(g_wide_calls.empty());
    gp0({0x60000000u, 0x000000A0u, 0x00F00001u});  // black 1 x 240 rectangle
    ASSERT_EQ(g_wide_calls.size(), 2u);
    EXPECT_EQ(g_wide_calls[0], "end");
}

}  // namespace
