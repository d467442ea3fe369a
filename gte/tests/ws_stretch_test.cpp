// The widescreen layer's treatment of 2D packets on the way through the GPU:
// a backdrop classified for native-wide drawing is stretched across the
// wide surface's margins (with its per-frame counts), a textured quad that
// the game's HUD builder tagged moves toward the builder's anchor, a flat
// variable rectangle is squeezed only as an element of the HUD tables, and
// native-wide corner anchoring moves 2D elements into the margins.
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "gte/tests/precision_fixture.h"

namespace {

constexpr int kMargin = 53;  // 16:9 on a 320-pixel display
constexpr uint32_t kWhite = 0x7FFFu;

class Packets2d : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        gpu_gp1_write(0x06C60260u);  // horizontal range of a 320-pixel picture
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x05000000u);  // display at (0, 0)
        gpu_gp1_write(0x03000000u);  // display on
        ws_set_full_2d(1);
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
        // A 15-bit texture page at (640, 0): a white block as wide as the
        // page and 64 rows high.
        gp0({0xE1000000u | 640u / 64 | 2u << 7});
        gp0({0xA0000000u, 640u, 64u << 16 | 256u});
        for (int i = 0; i < 256 * 64; i += 2) gpu_gp0_write((0x8000u | kWhite) * 0x10001u);
    }
    void TearDown() override {
        rb_set_wide_extent(0, 0);
        PrecisionTest::TearDown();
    }
    static uint32_t vram(int x, int y) { return gpu_vram_array[size_t(y) * 1024 + size_t(x)] & 0x7FFFu; }
    // Columns of VRAM row y from x0 to x1 that are drawn (not black).
    static int drawn(int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; x++) n += vram(x, y) != 0;
        return n;
    }
    // The leftmost drawn column of row y left of the texture, -1 when none.
    static int first_drawn(int y) {
        for (int x = 0; x < 640; x++)
            if (vram(x, y)) return x;
        return -1;
    }
    // The wide surface of the display at x 0 (1x, 0xFFRRGGBB), empty when none.
    static std::vector<uint32_t> surface() {
        std::vector<uint32_t> out(size_t(426) * 512);
        int w = 0, h = 0;
        if (rb_wide_dump_full(out.data(), int(out.size()), &w, &h, 0) == 0 || w != 426) return {};
        return out;
    }
    static int covered(const std::vector<uint32_t> &s, int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; x++) n += (s[size_t(y) * 426 + size_t(x)] & 0xFFFFFFu) != 0;
        return n;
    }
    // A textured rectangle (64h) from the 64 x 64 texture.
    static std::vector<uint32_t> sprite(int x, int y, int w, int h) {
        return {0x64808080u, pack(x, y), 0u, uint32_t(h) << 16 | uint32_t(w)};
    }
    // A textured quad (2Ch) mapping the whole texture onto x..x+w, y..y+h.
    static std::vector<uint32_t> textured_quad(int x, int y, int w, int h) {
        return {0x2C808080u, pack(x, y),         0u,  pack(x + w, y),     uint32_t(640 / 64 | 2 << 7) << 16 | 63u,
                pack(x, y + h),  63u << 8, pack(x + w, y + h), 63u << 8 | 63u};
    }
    // The top half of VRAM left of the texture.
    void clear_vram() { gp0({0x02000000u, 0u, 256u << 16 | 640u}); }
};

// ---- backdrop stretch -------------------------------------------------------

// A native-wide frame with a backdrop strip the developer's packet rule
// picks by its guest address: on the displayed buffer's wide surface the
// strip covers the whole width (margins included), while the same strip
// from another address, or with the stretch switched off, covers only the
// 4:3 band. The frame's counts move to the report at the next frame.
TEST_F(Packets2d, BackdropPickedByItsAddressFillsTheMarginsOfTheWideSurface) {
    ws_configure(16, 9, 0, 0, 2);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});  // the shown buffer: its surface is selected
    ASSERT_EQ(ws_surface_width(), 426);
    ws_set_debug_rule(1, 0x00040000u, 0x00040100u, 0);
    struct Case {
        const char *what;
        uint32_t address;
        int on, pct;
        int covered;  // of row 10 over the whole surface
        int left_margin;
    } cases[] = {
        {"picked, the surface's ratio", 0x80040000u, 1, 0, 426, kMargin},
        {"outside the window", 0x80050000u, 1, 0, 320, 0},
        {"stretch switched off", 0x80040000u, 0, 0, 320, 0},
        {"picked, 120 percent", 0x80040000u, 1, 120, 384, 32},
    };
    for (const Case &c : cases) {
        ws_set_backdrop_stretch(c.on, c.pct, -1, -1);
        rb_wide_fill_rows(0, 0, 240, 0);
        send_packet(c.address, sprite(0, 0, 320, 40));
        const std::vector<uint32_t> s = surface();
        ASSERT_FALSE(s.empty()) << c.what;
        EXPECT_EQ(covered(s, 10, 0, 426), c.covered) << c.what;
        EXPECT_EQ(covered(s, 10, 0, kMargin), c.left_margin) << c.what;
        EXPECT_EQ(covered(s, 50, 0, 426), 0) << c.what << ": below the strip";
        // The console's own 4:3 picture is never stretched.
        EXPECT_EQ(drawn(10, 0, 400), 320) << c.what;
    }
    // Counts: the draws asked about in this frame (with the stretch off the
    // rasteriser does not ask), and of those the ones stretched; they are
    // reported from the next frame on.
    WsStretchStats st = ws_stretch_stats();
    EXPECT_EQ(st.prims, 0u) << "nothing reported before the frame ends";
    frame++;
    st = ws_stretch_stats();
    EXPECT_EQ(st.prims, 3u);
    EXPECT_EQ(st.applied, 2u) << "picked with the stretch on: the first and the last";
    EXPECT_EQ(st.wide_cur, 0);
    EXPECT_EQ(st.wide_w, 426);
    EXPECT_EQ(st.base, 320);
    EXPECT_EQ(st.off, kMargin);
    uint32_t matched = 0, tagged = 1;
    ws_counters_latch();  // the present at the frame's end
    send_packet(0x80040000u, sprite(0, 0, 8, 8));  // the new frame's first packet keeps them
    ws_debug_rule_counts(&matched, &tagged);
    EXPECT_EQ(matched, 3u) << "the rule matched three packets of the last frame";
    EXPECT_EQ(tagged, 0u);
    frame += 2;
    EXPECT_EQ(ws_stretch_stats().prims, 0u) << "a frame without draws reports none";
}

// The backdrop phase option: everything the frame draws before its first
// shaded polygon is the backdrop and is stretched; what follows is drawn at
// its own width.
TEST_F(Packets2d, EverythingBeforeTheFirstShadedPolygonIsTheBackdrop) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_nw_phase_backdrop(1);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    rb_wide_fill_rows(0, 0, 240, 0);
    frame++;
    send_packet(0x80040000u, sprite(0, 0, 320, 40));
    gp0({0x30FFFFFFu, pack(100, 100), 0x00FFFFFFu, pack(110, 100), 0x00FFFFFFu, pack(100, 110)});
    send_packet(0x80040010u, sprite(0, 60, 320, 40));
    const std::vector<uint32_t> s = surface();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(covered(s, 10, 0, 426), 426) << "the backdrop";
    EXPECT_EQ(covered(s, 70, 0, 426), 320) << "after the shaded polygon";
    EXPECT_EQ(covered(s, 70, 0, kMargin), 0);
}

// ---- textured quads tagged by the HUD builder -------------------------------

// In X-squash mode a textured quad the game's HUD builder tagged moves
// toward the anchor the builder left in guest memory, every vertex by the
// squash ratio with halves away from the anchor; the tag lives for two
// frames after the one it was made in, and an untagged quad keeps its place.
TEST_F(Packets2d, TaggedTexturedQuadMovesTowardItsAnchor) {
    constexpr uint32_t kAnchorAddr = 0x80002000u, kPrim = 0x80030000u;
    ws_configure(16, 9, kAnchorAddr, 0, 1);
    ASSERT_EQ(ws_settings.squash_num, 3);
    ASSERT_EQ(ws_settings.squash_den, 4);
    struct Case {
        int anchor, x, w;
        int left, width;  // drawn columns in VRAM
    } cases[] = {
        {100, 140, 32, 130, 24},  // 100 + 40*3/4 = 130, 100 + 72*3/4 = 154
        {0, 40, 16, 30, 12},      // toward the left edge
        {320, 250, 30, 267, 23},  // 320 - 70*3/4 = 267.5 -> 267 (away from the anchor), 320 - 40*3/4 = 290
        {100, 94, 4, 95, 3},      // 100 - 6*3/4 = 95.5 -> 95 (away), 100 - 2*3/4 = 98.5 -> 98
    };
    for (const Case &c : cases) {
        clear_vram();
        mem_raw_write32(kAnchorAddr, uint32_t(uint16_t(int16_t(c.anchor))));
        CpuContext builder{};
        builder.gpr[4] = kPrim;
        ws_hook_sprite_tag(&builder);
        send_packet(kPrim, textured_quad(c.x, 20, c.w, 16));
        EXPECT_EQ(first_drawn(28), c.width > 0 ? c.left : -1) << "anchor " << c.anchor << " x " << c.x;
        EXPECT_EQ(drawn(28, 0, 640), c.width) << "anchor " << c.anchor << " x " << c.x;
    }
    // The tag of the last case is still live two frames on, not three.
    mem_raw_write32(kAnchorAddr, 100);
    CpuContext builder{};
    builder.gpr[4] = kPrim;
    ws_hook_sprite_tag(&builder);
    for (int age = 0; age <= 3; age++) {
        clear_vram();
        send_packet(kPrim, textured_quad(140, 20, 32, 16));
        EXPECT_EQ(first_drawn(28), age <= 2 ? 130 : 140) << "age " << age;
        EXPECT_EQ(drawn(28, 0, 640), age <= 2 ? 24 : 32) << "age " << age;
        frame++;
    }
    // The same quad from elsewhere, or through the GP0 port, is not tagged.
    ws_hook_sprite_tag(&builder);
    clear_vram();
    send_packet(kPrim + 0x100, textured_quad(140, 20, 32, 16));
    EXPECT_EQ(first_drawn(28), 140);
    clear_vram();
    for (uint32_t w : textured_quad(140, 20, 32, 16)) gpu_gp0_write(w);
    EXPECT_EQ(first_drawn(28), 140);
    // With the squash off (4:3) a tagged quad keeps its place.
    ws_configure(4, 3, kAnchorAddr, 0, 1);
    ws_hook_sprite_tag(&builder);
    clear_vram();
    send_packet(kPrim, textured_quad(140, 20, 32, 16));
    EXPECT_EQ(first_drawn(28), 140);
    EXPECT_EQ(drawn(28, 0, 640), 32);
}

// ---- the flat variable rectangle ----------------------------------------------

// With the HUD-third squeeze on, textured rectangles and the fixed-size flat
// ones move toward the anchor of the third they sit in, but a flat variable
// rectangle (60h) is squeezed only as an element of the HUD tables: it keeps
// its place and width.
TEST_F(Packets2d, FlatVariableRectangleIsNotSqueezedByTheHudThirdRule) {
    ws_configure(16, 9, 0, 1, 1);
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        int y, left, width;
    } cases[] = {
        {"flat variable", {0x60FFFFFFu, pack(120, 30), 6u << 16 | 80u}, 32, 120, 80},
        {"textured variable", sprite(120, 30, 80, 6), 32, 130, 60},
        {"flat 16x16", {0x78FFFFFFu, pack(8, 30)}, 32, 6, 12},
        {"flat 8x8 right third", {0x70FFFFFFu, pack(300, 30)}, 32, 305, 6},
        {"flat dot", {0x68FFFFFFu, pack(8, 30)}, 30, 6, 1},
    };
    for (const Case &c : cases) {
        clear_vram();
        for (uint32_t w : c.words) gpu_gp0_write(w);
        EXPECT_EQ(first_drawn(c.y), c.left) << c.what;
        EXPECT_EQ(drawn(c.y, 0, 640), c.width) << c.what;
    }
}

// ---- native-wide corner anchoring -------------------------------------------

// With corner anchoring on, a 2D element whose centre lies in the left third
// moves into the left margin, in the right third into the right margin, in
// the middle third nowhere; polygons and lines move by their bounding box.
// A packet the game tagged keeps its place unless tagged rectangles are
// anchored too (the HUD mode switch).
TEST_F(Packets2d, CornerAnchoringMovesElementsIntoTheMargins) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_nw_hud_corners(1);
    struct Row {
        int x, w, shift;
    } rows[] = {
        {56, 16, -kMargin},  // centre at 0.2 of the width
        {152, 16, 0},        // 0.5
        {248, 16, kMargin},  // 0.8
        {98, 16, -kMargin},  // centre 106: 6*106 = 636 < 640
        {99, 16, 0},         // centre 107: 642, the middle third
    };
    for (const Row &r : rows) EXPECT_EQ(ws_rect_offset(r.x, r.w), r.shift) << r.x;
    int poly[3] = {40, 70, 55};
    ws_polygon_offset(poly, 3);
    EXPECT_EQ(poly[0], 40 - kMargin);
    EXPECT_EQ(poly[2], 55 - kMargin);

    // Through the GPU: a flat 16x16 at x 56 lands at 3 in VRAM, and on the
    // wide surface (whose column 53 is VRAM x 0) at 56 instead of 109: as
    // far from the wide picture's edge as it was from the 4:3 edge.
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    rb_wide_fill_rows(0, 0, 240, 0);
    gp0({0x78FFFFFFu, pack(56, 100)});
    EXPECT_EQ(first_drawn(104), 3);
    EXPECT_EQ(drawn(104, 0, 640), 16);
    std::vector<uint32_t> s = surface();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(covered(s, 104, 0, 426), 16);
    EXPECT_NE(s[size_t(104) * 426 + 56], 0xFF000000u);
    EXPECT_EQ(s[size_t(104) * 426 + 109], 0xFF000000u);
    // A triangle in the right third moves right by the margin.
    clear_vram();
    gp0({0x20FFFFFFu, pack(250, 120), pack(300, 120), pack(250, 140)});
    EXPECT_EQ(first_drawn(121), 250 + kMargin);
    // A line in the middle stays.
    clear_vram();
    gp0({0x40FFFFFFu, pack(150, 150), pack(170, 150)});
    EXPECT_EQ(first_drawn(150), 150);

    // Tagged packets: kept in place unless the HUD mode anchors them too.
    constexpr uint32_t kAnchorAddr = 0x80002000u, kPrim = 0x80030000u;
    ws_configure(16, 9, kAnchorAddr, 0, 2);
    CpuContext builder{};
    builder.gpr[4] = kPrim;
    ws_hook_sprite_tag(&builder);
    gpu_state.packet_source = kPrim;
    EXPECT_EQ(ws_rect_offset(56, 16), 0) << "tagged";
    ws_set_hud_tag_rects(1);
    EXPECT_EQ(ws_rect_offset(56, 16), -kMargin) << "tagged, HUD mode anchoring tagged rectangles";
    ws_set_hud_tag_rects(0);
    gpu_state.packet_source = kPrim + 0x100;
    EXPECT_EQ(ws_rect_offset(56, 16), -kMargin) << "untagged";
    gpu_state.packet_source = 0xFFFFFFFFu;
    // Polygons never move while the game tags its sprites.
    int quad[4] = {40, 70, 40, 70};
    ws_polygon_offset(quad, 4);
    EXPECT_EQ(quad[0], 40);
    // Without corner anchoring only the game's left-HUD packets move.
    ws_set_nw_hud_corners(0);
    ws_set_nw_left_hud_packets(0x80060000u, 0x80061000u);
    gpu_state.packet_source = 0x80060010u;
    EXPECT_EQ(ws_nw_left_hud_packet(), 1);
    EXPECT_EQ(ws_rect_offset(248, 16), kMargin);
    gpu_state.packet_source = 0x80061000u;
    EXPECT_EQ(ws_nw_left_hud_packet(), 0) << "the range's end is outside it";
    EXPECT_EQ(ws_rect_offset(248, 16), 0);
    gpu_state.packet_source = 0xFFFFFFFFu;
    // Squash mode draws no wider picture: nothing moves.
    ws_set_nw_hud_corners(1);
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_rect_offset(56, 16), 0);
}

// The draw-packet census records, per drawing packet, its x extent and
// whether it carries a live sprite tag.
TEST_F(Packets2d, CensusRowsCarryTheTagAndTheExtent) {
    constexpr uint32_t kAnchorAddr = 0x80002000u, kPrim = 0x80030000u;
    ws_configure(16, 9, kAnchorAddr, 0, 1);
    frame = 7770001;  // a frame no other test draws in (the trace ring is shared)
    const uint32_t f = uint32_t(frame);
    CpuContext builder{};
    builder.gpr[4] = kPrim;
    ws_hook_sprite_tag(&builder);
    // The trace ring outlives the test: rows an earlier pass or test left
    // in this frame would be counted again.
    gpu_trace_clear();
    gpu_trace_set_enabled(1);
    send_packet(kPrim, textured_quad(140, 20, 32, 16));
    send_packet(kPrim + 0x100, {0x20FFFFFFu, pack(-30, 0), pack(400, 0), pack(10, 9)});
    const std::string path = ::testing::TempDir() + "ws_census_test_" + std::to_string(getpid()) + ".csv";
    ASSERT_EQ(gpu_trace_csv_write(f, f, path.c_str()), 2);
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, file)) text += buf;
        std::fclose(file);
    }
    std::remove(path.c_str());
    gpu_trace_set_enabled(0);
    gpu_trace_clear();
    EXPECT_NE(text.find(",0x80030000,0,0,140,20,140,172,0,0x2C,1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",0x80030100,0,0,-30,0,-30,400,0,0x20,0\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// The dome: while the squash is off, vertices at or beyond the far
// threshold are widened by the dome ratio, counted in the SZ3 statistics
// and recorded by the probe.
class Dome : public PrecisionTest {
protected:
    // Screen x offset from the centre of a vertex 800 units right of the
    // axis at `depth`.
    int offset_at(int depth) {
        camera(depth);
        const int v[3][2] = {{800, 0}, {-800, 0}, {0, 0}};
        project3(v);
        return int16_t(gte_read_data(&ctx, 12)) - 160;
    }
};

TEST_F(Dome, RatioRows) {
    struct Row {
        int on, num, den;
        int32_t want_num, want_den;
    } rows[] = {
        {1, 16, 9, 4, 3},   // 48:36 reduced
        {1, 21, 9, 7, 4},   // 63:36
        {1, 4, 3, 1, 1},    // not wider than 4:3
        {1, 3, 4, 1, 1},
        {1, 0, 9, 1, 1},
        {1, 1000000000, 1, 1, 1},  // no display aspect: terms beyond 16 bits
        {0, 16, 9, 4, 3},   // the ratio is kept while switched off
    };
    for (const Row &r : rows) {
        gte_set_dome_ratio(r.on, r.num, r.den);
        EXPECT_EQ(gte_projection_params.dome_num, r.want_num) << r.num << ":" << r.den;
        EXPECT_EQ(gte_projection_params.dome_den, r.want_den) << r.num << ":" << r.den;
        EXPECT_EQ(gte_projection_params.dome_armed, r.on && r.want_num != r.want_den) << r.num << ":" << r.den;
    }
}

TEST_F(Dome, FarVerticesAreWidenedWhileTheSquashIsOff) {
    const int near_plain = offset_at(899), far_plain = offset_at(900);
    ASSERT_GT(far_plain, 400);
    gte_set_dome_ratio(1, 16, 9);
    EXPECT_EQ(offset_at(899), near_plain) << "SZ3 899 is below the threshold";
    const int far = offset_at(900);
    EXPECT_NEAR(far, far_plain * 4 / 3, 1) << "SZ3 900 is widened by 4:3";
    int32_t mn = -1, mx = -1;
    uint32_t n = 0, nfar = 0;
    gte_sz_stats_take(&mn, &mx, &n, &nfar);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 6u) << "three vertices per command";
    EXPECT_EQ(nfar, 3u);
    gte_sz_stats_take(&mn, &mx, &n, &nfar);
    EXPECT_EQ(mn, 0) << "no samples since the last take";
    EXPECT_EQ(n, 0u);
    // A lower threshold reaches nearer vertices.
    gte_set_far_threshold(500);
    EXPECT_NEAR(offset_at(899), near_plain * 4 / 3, 1);
    gte_sz_stats_take(nullptr, nullptr, nullptr, nullptr);
    // The squash, when on, wins: the dome is not applied.
    gte_set_far_threshold(900);
    gte_set_aspect(16, 9);
    EXPECT_NEAR(offset_at(900), far_plain * 3 / 4, 1);
    gte_sz_stats_take(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0u) << "the far test did not run";
    gte_set_aspect(4, 3);
    // Switched off: plain again.
    gte_set_dome_ratio(0, 16, 9);
    EXPECT_EQ(offset_at(900), far_plain);
    // The recording precision seam sees the ratio that was applied.
    gte_set_dome_ratio(1, 16, 9);
    static int32_t seen_num, seen_den;
    seen_num = seen_den = 0;
    gte_hooks.vertex_projected = [](CpuContext *, const GteProjectedVertex *v) {
        seen_num = v->squash_num;
        seen_den = v->squash_den;
    };
    offset_at(900);
    EXPECT_EQ(seen_num, 4);
    EXPECT_EQ(seen_den, 3);
    gte_hooks.vertex_projected = nullptr;
}

TEST_F(Dome, ProbeRecordsFarVerticesPerCaller) {
    gte_dome_probe_set(1, 850);
    EXPECT_TRUE(gte_projection_params.dome_armed) << "the probe alone arms the per-vertex path";
    ctx.gpr[31] = 0x80012348u;  // the return address of the projecting call
    offset_at(800);
    uint32_t ra[48], count[48];
    int32_t sz[48];
    EXPECT_EQ(gte_dome_probe_list(ra, count, sz, 48), 0) << "nearer than the threshold";
    offset_at(900);
    offset_at(1200);
    ctx.gpr[31] = 0x80015000u;  // another caller
    offset_at(1000);
    ASSERT_EQ(gte_dome_probe_list(ra, count, sz, 48), 2);
    EXPECT_EQ(ra[0], 0x80012348u) << "the caller is the return address";
    EXPECT_EQ(count[0], 6u);
    EXPECT_EQ(sz[0], 1200);
    EXPECT_EQ(ra[1], 0x80015000u);
    EXPECT_EQ(count[1], 3u);
    EXPECT_EQ(sz[1], 1000);
    EXPECT_EQ(offset_at(900), offset_at(900)) << "the probe changes nothing";
    // Switching on again clears it; a threshold of 0 keeps the stored one.
    gte_dome_probe_set(1, 0);
    EXPECT_EQ(gte_dome_probe_list(ra, count, sz, 48), 0);
    offset_at(849);
    EXPECT_EQ(gte_dome_probe_list(ra, count, sz, 48), 0);
    gte_dome_probe_set(0, 0);
    EXPECT_FALSE(gte_projection_params.dome_armed);
    offset_at(900);
    EXPECT_EQ(gte_dome_probe_list(ra, count, sz, 48), 0) << "off records nothing (the slots stay)";
}

// Calls listed as unsquashed (by the JAL's address, 8 before the return
// address in r31) keep their X in X-squash mode; the dome then decides for
// them as when the squash is off. The direct and the work-copy forms agree.
TEST_F(Dome, ListedCallSitesKeepTheirX) {
    ctx.gpr[31] = 0x80012348u;
    const int plain = offset_at(1200);
    gte_set_aspect(16, 9);
    const int squashed = offset_at(1200);
    ASSERT_NEAR(squashed, plain * 3 / 4, 1);
    const uint32_t sites[] = {0x80011000u, 0x00012340u};
    gte_set_unsquash_sites(sites, 2);
    struct Row {
        const char *what;
        uint32_t ra;
        bool direct;
        int want;
    } rows[] = {
        {"a listed call", 0x80012348u, true, plain},
        {"the same call through uncached memory", 0xA0012348u, true, plain},
        {"the work-copy form", 0x80012348u, false, plain},
        {"another call", 0x80012350u, true, squashed},
        {"another call, work-copy form", 0x80012350u, false, squashed},
        {"the return address itself listed", 0x80011000u, true, squashed},
        {"the other listed call", 0x80011008u, true, plain},
    };
    for (const Row &r : rows) {
        ctx.gpr[31] = r.ra;
        gte_direct_forms = r.direct;
        EXPECT_EQ(offset_at(1200), r.want) << r.what;
        EXPECT_EQ(gte_caller_ra, r.ra) << r.what;
    }
    gte_direct_forms = true;
    // Excluded from the squash, a listed call's far vertices are the dome's.
    gte_set_dome_ratio(1, 16, 9);
    ctx.gpr[31] = 0x80012348u;
    EXPECT_NEAR(offset_at(1200), plain * 4 / 3, 1) << "the dome widens the listed call";
    ctx.gpr[31] = 0x80012350u;
    EXPECT_EQ(offset_at(1200), squashed) << "the squash wins for the others";
    gte_set_dome_ratio(0, 16, 9);
    // A shadow window keeps the caller of the command it interrupts.
    ASSERT_EQ(gte_shadow_begin(), 1);
    ctx.gpr[31] = 0x80012348u;
    EXPECT_EQ(offset_at(1200), squashed) << "inside the window the interrupted caller counts";
    gte_shadow_end();
    EXPECT_EQ(gte_caller_ra, 0x80012350u);
    // At most 32 sites are kept; none for a negative count.
    std::vector<uint32_t> many(40);
    for (size_t i = 0; i < many.size(); i++) many[i] = 0x80020000u + 4 * uint32_t(i);
    gte_set_unsquash_sites(many.data(), int(many.size()));
    EXPECT_EQ(gte_projection_params.unsquash_count, 32);
    ctx.gpr[31] = 0x80020000u + 4 * 31 + 8;
    EXPECT_EQ(offset_at(1200), plain) << "the 32nd site";
    ctx.gpr[31] = 0x80020000u + 4 * 32 + 8;
    EXPECT_EQ(offset_at(1200), squashed) << "the 33rd is not kept";
    gte_set_unsquash_sites(many.data(), -1);
    EXPECT_EQ(gte_projection_params.unsquash_count, 0);
    gte_set_aspect(4, 3);
}

// With call sites listed for the dome (game.toml's widescreen.dome.call_sites,
// by the JAL as the probe finds them), only those calls' far vertices are
// widened; the others keep their X and stay out of the SZ3 statistics.
TEST_F(Dome, ListedDomeCallSitesAreTheOnlyOnesWidened) {
    ctx.gpr[31] = 0x80012348u;
    const int plain = offset_at(1200);
    gte_set_dome_ratio(1, 16, 9);
    const int widened = offset_at(1200);
    ASSERT_NEAR(widened, plain * 4 / 3, 1);
    const uint32_t sites[] = {0x80012340u};
    gte_set_dome_sites(sites, 1);
    int32_t mn, mx;
    uint32_t n, far;
    gte_sz_stats_take(&mn, &mx, &n, &far);
    const struct {
        const char *what;
        uint32_t ra;
        int want;
    } rows[] = {
        {"the listed call", 0x80012348u, widened},
        {"the listed call through uncached memory", 0xA0012348u, widened},
        {"another call", 0x80012350u, plain},
    };
    for (const auto &r : rows) {
        ctx.gpr[31] = r.ra;
        EXPECT_EQ(offset_at(1200), r.want) << r.what;
    }
    gte_sz_stats_take(&mn, &mx, &n, &far);
    EXPECT_EQ(n, 2u * 3u) << "three vertices of each listed call";
    // No list: every caller again.
    gte_set_dome_sites(sites, 0);
    ctx.gpr[31] = 0x80012350u;
    EXPECT_EQ(offset_at(1200), widened);
    gte_set_dome_ratio(0, 16, 9);
}

}  // namespace
