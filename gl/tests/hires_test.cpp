// High-resolution window mode, in a program of its own: the renderer is
// created at 4x under a GPU limit of 2048, where the full-VRAM surface stops
// at 2x but a window of the displayed columns reaches 4x. VRAM stays at 1x
// (and must stay exactly the software rasteriser's picture), while the
// displayed columns are drawn again at 4x into tiles whose every 4x4 block
// must show the software rasteriser's pixel, but along polygon edges.
#include "gl/gl_depth.h"
#include "gl/gl_diag.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/tests/gl_fixture.h"
#include "gl/gl_options.h"
#include "gl/tests/raster_cases.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

namespace {

std::string g_startup_output;

bool hires_context() {
    static int made = -1;
    if (made < 0) {
        setenv("PSX_GL_MAX_DIM", "2048", 1);
        unsetenv("PSX_GL_HIRES_WINDOW");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
        gl_register_backend();
        gl_set_requested_scale(4);
        testing::internal::CaptureStdout();
        made = gl_context_create(nullptr);
        g_startup_output = testing::internal::GetCapturedStdout();
    }
    if (made == 1 && gl_renderer_state.context && !gl_renderer_state.render_thread_mode)
        gl_context_make_current(gl_renderer_state.context);
    return made == 1;
}

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

struct GlHires : ::testing::Test {
    void SetUp() override {
        if (!hires_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(4);
        gl_test_reset_gpu();
        gl_hires_drop_tiles();
    }
    void TearDown() override { rb_select_backend(RB_KIND_SOFTWARE); }
};

// A present of columns [x, x + w): the tile it shows (scale 1 and origin 0
// when the whole 1x surface is shown).
GlSurfaceView present_area(int x, int w) {
    GlSurfaceView v{};
    EXPECT_EQ(gl_surface_for_present_area(&v, nullptr, x, w), 1);
    return v;
}

// The tile picture of columns [x0, x1), all rows, at the window scale.
struct TilePicture {
    int x0 = 0, x1 = 0, scale = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t((x1 - x0) * scale) + size_t(x)]; }
};

TilePicture read_tile(int x0, int x1) {
    TilePicture t;
    t.x0 = x0;
    t.x1 = x1;
    t.scale = gl_renderer_state.effective_scale;
    const int w = (x1 - x0) * t.scale, h = 512 * t.scale;
    t.px.assign(size_t(w) * size_t(h), 0);
    int ow = 0, oh = 0;
    EXPECT_EQ(gl_read_scaled_rect(x0, 0, x1 - x0, 512, t.px.data(), w * 4, int(t.px.size()), &ow, &oh), w * h);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    return t;
}

void write_tile_png(const std::string &name, const TilePicture &t, int rows) {
    const int w = (t.x1 - t.x0) * t.scale, h = std::min(rows * t.scale, 512 * t.scale);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = t.at(x, y);
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    if (FILE *f = std::fopen(gl_test_picture(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

// 5-bit channels of a surface pixel (0xAARRGGBB, channels k * 8).
uint16_t tile_rgb15(uint32_t c) {
    return uint16_t(((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
}

// VRAM pixels of the tile whose block is not the software pixel's colour:
// throughout the scale x scale block (whole), or at the block's first
// sub-pixel, where the console samples (polygons above 1x are smooth within
// a block), with the shading tolerance (gl_test_shading_differs). `interior` counts those that lie away from every colour edge of
// the software picture.
int blocks_differing(const TilePicture &t, const std::vector<uint16_t> &soft, bool whole, int *interior,
                     int *first_x, int *first_y) {
    int n = 0;
    *interior = 0;
    const int k = whole ? t.scale : 1;
    for (int y = 0; y < 512; y++)
        for (int x = t.x0; x < t.x1; x++) {
            const uint16_t want = soft[size_t(y) * 1024 + size_t(x)] & 0x7FFF;
            bool same = true;
            for (int j = 0; j < k && same; j++)
                for (int i = 0; i < k && same; i++)
                    same = whole ? tile_rgb15(t.at((x - t.x0) * t.scale + i, y * t.scale + j)) == want
                                 : !gl_test_shading_differs(tile_rgb15(t.at((x - t.x0) * t.scale + i, y * t.scale + j)),
                                                            want);
            if (same)
                continue;
            if (n++ == 0) {
                *first_x = x;
                *first_y = y;
            }
            bool edge = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int xx = std::clamp(x + dx, 0, 1023), yy = std::clamp(y + dy, 0, 511);
                    edge |= (soft[size_t(yy) * 1024 + size_t(xx)] & 0x7FFF) != want;
                }
            *interior += !edge;
        }
    return n;
}

TEST_F(GlHires, StartsInWindowModeWhenTheWholeSurfaceStopsShortOfTheScale) {
    EXPECT_TRUE(has(g_startup_output,
                    "quorvanix: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, "
                    "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)\n"))
        << g_startup_output;
    EXPECT_TRUE(has(g_startup_output, "GL GPU pipeline ready (internal scale 4x windowed,")) << g_startup_output;
    EXPECT_FALSE(has(g_startup_output, "clamped to")) << g_startup_output;
    EXPECT_EQ(gl_renderer_state.hires_window_mode, 1);
    EXPECT_EQ(gl_renderer_state.surface_scale, 1);
    EXPECT_EQ(gl_renderer_state.effective_scale, 4);
    EXPECT_EQ(gl_renderer_state.clamp_bits, 0);
}

// The choice between a smaller whole surface and windows, for the switch,
// the request, the GPU limit and the budget.
TEST_F(GlHires, ScaleChoiceFollowsTheSwitchTheLimitAndTheBudget) {
    struct Row {
        const char *sw;
        int requested, limit;
        uint64_t budget_mib;
        int mode, surface, effective, clamp_bits;
        const char *line; // printed (empty: neither line)
    };
    const Row rows[] = {
        {"0", 8, 8192, 2048, 0, 8, 8, 0, ""},
        {"0", 8, 4096, 2048, 0, 4, 4, 1, "GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096"},
        {"0", 8, 16384, 100, 0, 5, 5, 2, "clamped to 5x (memory budget ; GPU max texture 16384, budget 100 MiB)"},
        {nullptr, 40, 0, 0, 0, 32, 32, 4, "GL internal scale 40x clamped to 32x (ceiling ; GPU max texture 0"},
        {nullptr, 8, 4096, 2048, 1, 1, 8, 0, "the full-VRAM surface stops at 4x here"},
        {"auto", 8, 4096, 40, 1, 1, 5, 1, "stops at 3x here (GPU max texture 4096, budget 40 MiB); keeping VRAM at "
                                          "1x and the displayed area at 5x"},
        {"1", 2, 16384, 2048, 1, 1, 2, 0, "stops at 2x here"},
        {"1", 1, 16384, 2048, 0, 1, 1, 0, ""},
        {"0", 4, 2048, 2048, 0, 2, 2, 1, "clamped to 2x (texture limit "},
    };
    GlRendererState &g = gl_renderer_state;
    const int saved_limit = g.gpu_limit, saved_surface = g.surface_scale, saved_effective = g.effective_scale,
              saved_mode = g.hires_window_mode, saved_bits = g.clamp_bits;
    const uint64_t saved_budget = g.budget_bytes;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.sw ? r.sw : "unset") + " " + std::to_string(r.requested) + "x limit " +
                     std::to_string(r.limit) + " budget " + std::to_string(r.budget_mib));
        if (r.sw)
            setenv("PSX_GL_HIRES_WINDOW", r.sw, 1);
        else
            unsetenv("PSX_GL_HIRES_WINDOW");
        g.gpu_limit = r.limit;
        g.budget_bytes = r.budget_mib * 1048576ull;
        testing::internal::CaptureStdout();
        gl_choose_scale(r.requested);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g.hires_window_mode, r.mode);
        EXPECT_EQ(g.surface_scale, r.surface);
        EXPECT_EQ(g.effective_scale, r.effective);
        EXPECT_EQ(g.clamp_bits, r.clamp_bits);
        if (*r.line)
            EXPECT_TRUE(has(out, r.line)) << out;
        else
            EXPECT_EQ(out, "");
    }
    unsetenv("PSX_GL_HIRES_WINDOW");
    g.gpu_limit = saved_limit;
    g.budget_bytes = saved_budget;
    g.surface_scale = saved_surface;
    g.effective_scale = saved_effective;
    g.hires_window_mode = saved_mode;
    g.clamp_bits = saved_bits;
    EXPECT_EQ(gl_hires_window_scale(8, 4096, 0), 8);
    EXPECT_EQ(gl_hires_window_scale(8, 2048, 0), 4);
    EXPECT_EQ(gl_hires_window_scale(0, 0, 0), 1);
    EXPECT_EQ(gl_hires_switch_from("1x"), 1);
    EXPECT_EQ(gl_hires_switch_from("0"), 0);
    EXPECT_EQ(gl_hires_switch_from(""), -1);
    EXPECT_EQ(gl_hires_switch_from(nullptr), -1);
}

// Tiles appear with the displayed columns, are reused, grow by merging, and
// when nothing fits (the GPU limit stops merges, four tiles at most) the
// display is shown from the 1x surface, said once.
TEST_F(GlHires, TilesAreMadeReusedMergedAndRefused) {
    testing::internal::CaptureStdout();
    GlSurfaceView v = present_area(0, 320);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "quorvanix: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n")) << out;
    ASSERT_EQ(gl_hires_tile_count(), 1);
    EXPECT_EQ(v.scale, 4);
    EXPECT_EQ(v.origin_x, 0);
    EXPECT_EQ(v.units_w, 320);
    EXPECT_EQ(v.texture, gl_hires_tile(0)->texture);
    const uint64_t made = gl_hires_counters().allocations;
    // The scale record reports the mode and the window.
    GlScaleInfo info{};
    ASSERT_EQ(gl_scale_info(&info), 1);
    EXPECT_EQ(info.effective_scale, 4);
    EXPECT_EQ(info.fbo_w, 1024);
    EXPECT_EQ(info.fbo_h, 512);
    EXPECT_EQ(info.windowed, 1);
    EXPECT_EQ(info.hr_scale, 4);
    EXPECT_EQ(info.hires_window_x, 0);
    EXPECT_EQ(info.hires_window_w, 320);
    EXPECT_EQ(info.hires_fbo_w, 1280);
    EXPECT_EQ(info.hires_fbo_h, 2048);
    EXPECT_EQ(info.hires_window_tiles, 1);
    EXPECT_EQ(info.hires_window_mib, 20);

    v = present_area(0, 256);
    EXPECT_EQ(gl_hires_counters().allocations, made);
    EXPECT_EQ(v.texture, gl_hires_tile(0)->texture);

    testing::internal::CaptureStdout();
    v = present_area(0, 368);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "x=[0,384) at 4x: 1536x2048 (24 MiB; 1 tile)\n")) << out;
    ASSERT_EQ(gl_hires_tile_count(), 1);
    EXPECT_EQ(gl_hires_tile(0)->x0, 0);
    EXPECT_EQ(gl_hires_tile(0)->x1, 384);

    // A display far to the right cannot join (2816 columns at 4x pass the
    // limit): separate tiles, up to four.
    for (int x : {640, 768, 896}) {
        v = present_area(x + 10, 40);
        EXPECT_EQ(v.origin_x, x);
        EXPECT_EQ(v.units_w, 64);
        EXPECT_EQ(v.scale, 4);
    }
    ASSERT_EQ(gl_hires_tile_count(), 4);
    testing::internal::CaptureStdout();
    v = present_area(450, 40);
    GlSurfaceView again = present_area(450, 40);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_hires_tile_count(), 4);
    const std::string line = "quorvanix: GL high-resolution window [448,512) at 4x does not fit beside 4 tiles (GPU "
                             "limit 2048, 2048 MiB budget); that display presents at 1x\n";
    EXPECT_TRUE(has(out, line)) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "said more than once: " << out;
    for (const GlSurfaceView &s : {v, again}) {
        EXPECT_EQ(s.texture, gl_renderer_state.scaled_tex);
        EXPECT_EQ(s.scale, 1);
        EXPECT_EQ(s.origin_x, 0);
        EXPECT_EQ(s.units_w, 1024);
    }
    // Nothing read from columns no tile holds.
    std::vector<uint32_t> px(64 * 4 * 16 * 4);
    int ow = -1, oh = -1;
    EXPECT_EQ(gl_read_scaled_rect(448, 0, 64, 16, px.data(), 64 * 4 * 4, int(px.size()), &ow, &oh), 0);
    EXPECT_EQ(ow, 0);
}

// Draws wait as records until a tile is read; a draw area that lies beside
// every tile is not kept at all.
TEST_F(GlHires, DrawsAreKeptUntilATileIsReadAndOnlyWhereTilesAre) {
    present_area(0, 320);
    ASSERT_EQ(gl_hires_tile_count(), 1);
    const GlHiresCounters before = gl_hires_counters();
    rb_set_draw_area(400, 0, 700, 511);
    rb_draw_flat_triangle(420, 10, 600, 40, 450, 200, rgb15(31, 0, 0));
    gl_flush_batches(0);
    EXPECT_EQ(gl_hires_counters().records, before.records);
    rb_set_draw_area(0, 0, 1023, 511);
    rb_draw_flat_triangle(20, 10, 200, 40, 50, 200, rgb15(0, 31, 0));
    gl_flush_batches(0);
    EXPECT_EQ(gl_hires_counters().records, before.records + 1);
    EXPECT_EQ(gl_hires_pending(), 1);
    const TilePicture t = read_tile(0, 320);
    EXPECT_EQ(gl_hires_pending(), 0);
    EXPECT_EQ(gl_hires_counters().replays, before.replays + 1);
    // Inside the green triangle, and where the red one lies outside the tile.
    EXPECT_EQ(tile_rgb15(t.at(60 * 4, 40 * 4)), rgb15(0, 31, 0));
}

// An operation that changes how primitives are drawn replays the draws the
// tiles still hold first, so none of them is drawn with the new setting; an
// operation that changes nothing, or only a flag, leaves them waiting.
TEST_F(GlHires, DrawingOptionsReplayTheHeldDrawsFirst) {
    present_area(0, 320);
    ASSERT_EQ(gl_hires_tile_count(), 1);
    const struct {
        const char *what;
        void (*op)();
        bool replays;
    } rows[] = {
        {"accurate blending", [] { gl_accurate_blending(!gl_accurate_blending_get()); }, true},
        {"texture level of detail", [] { gl_texture_lod(gl_texture_lod_get(), 4); }, true},
        {"dithering, changed", [] { gl_dithering(gl_dithering_get() == 1 ? 2 : 1); }, true},
        {"dithering, unchanged", [] { gl_dithering(gl_dithering_get()); }, false},
        {"texture-window batching", [] { gl_set_texture_window_batching(gl_texture_window_batching_get()); }, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        rb_draw_flat_triangle(20, 10, 200, 40, 50, 200, rgb15(0, 31, 0));
        gl_flush_batches(0);
        ASSERT_EQ(gl_hires_pending(), 1);
        const uint64_t replays = gl_hires_counters().replays;
        r.op();
        EXPECT_EQ(gl_hires_pending(), r.replays ? 0 : 1);
        EXPECT_EQ(gl_hires_counters().replays, replays + (r.replays ? 1 : 0));
        gl_hires_replay_deferred();
    }
    gl_accurate_blending(1);
    gl_dithering(1);
    gl_texture_lod(0, 1);
}

// A game's usual round trip, many times over: fill, upload a texture, draw
// from it, read the result back. The textured draw is kept for the tile, and
// the read-back replays it there just before it brings the index texture up
// to date from the 1x surface: that update must not be lost to the tile pass
// still sampling the index texture (on llvmpipe some rounds used to read the
// fill, or nothing, instead of the texture).
TEST_F(GlHires, ReadBacksSeeTexturedDrawsThatTheTileReplays) {
    present_area(0, 320);
    // About one round in two hundred went wrong: enough rounds to see it.
    constexpr int rounds = 400;
    std::vector<uint16_t> tex(16 * 16), got(16 * 16);
    const uint64_t replays = gl_hires_counters().replays;
    int wrong_rounds = 0, first_wrong = -1;
    for (int round = 0; round < rounds; round++) {
        const int x = (round % 16) * 16, y = (round / 16) * 16 % 480;
        for (size_t i = 0; i < tex.size(); i++)
            tex[i] = uint16_t(0x0400 | ((i + size_t(round)) & 0x3FF));
        rb_fill(x, y, 16, 16, rgb15(0, 0, 31));
        rb_upload(768, 0, 16, 16, tex.data());
        rb_draw_textured_rect(x, y, 16, 16, 0, 0, 0, 0, tpage(12, 0, 2));
        rb_vram_transfer_out(x, y, 16, 16, got.data());
        if (got != tex) {
            wrong_rounds++;
            if (first_wrong < 0)
                first_wrong = round;
        }
    }
    EXPECT_EQ(wrong_rounds, 0) << "first in round " << first_wrong;
    EXPECT_GE(gl_hires_counters().replays, replays + uint64_t(rounds)) << "the draws were not kept for the tile";
}

// A replacement image for every textured draw.
std::vector<uint8_t> hd_pixels(16 * 16 * 4, 200);
int hd_lookup(uint32_t, int, int, const int *, uint32_t, int, HdtexLookup *out) {
    *out = HdtexLookup{};
    out->key_a = 7;
    out->key_b = 9;
    out->width = out->height = 16;
    out->stride = 16 * 4;
    out->src_w = out->src_h = 16;
    out->mode = 3;
    out->pixels = hd_pixels.data();
    return 1;
}
void hd_release(HdtexLookup *) {}
const HdtexProvider kHdPack = {hd_lookup, hd_release, nullptr, nullptr};

// A draw from a replacement texture is drawn into the tiles at once: the
// texture may leave the replacement cache before a later replay.
TEST_F(GlHires, DrawsFromReplacementTexturesAreNotKeptForLater) {
    present_area(0, 320);
    gl_set_hdtex_provider(&kHdPack);
    gl_renderer_state.hd_texture_mode = 1;
    const uint64_t draws = gl_renderer_state.hd_draws, records = gl_hires_counters().records;
    rb_draw_textured_rect(10, 10, 16, 16, 0, 0, 0, 480, tpage(10, 0, 0));
    gl_flush_batches(0);
    EXPECT_GT(gl_renderer_state.hd_draws, draws);
    EXPECT_EQ(gl_hires_counters().records, records + 1);
    EXPECT_EQ(gl_hires_pending(), 0);
    gl_clear_hd_texture_cache();
    gl_renderer_state.hd_texture_mode = 0;
    gl_set_hdtex_provider(nullptr);
    read_tile(0, 320);
    EXPECT_EQ(gl_hires_pending(), 0);
}

using Param = std::tuple<int, bool>; // case (exact ones first, then the edge ones), render thread

constexpr int kCases = int(std::size(kExact) + std::size(kEdges));
const RasterCase &case_at(int i) { return i < int(std::size(kExact)) ? kExact[i] : kEdges[i - int(std::size(kExact))]; }

struct GlHiresCases : GlHires, ::testing::WithParamInterface<Param> {};

// Each drawing case with the display on columns [64, 448), so that tile
// edges cross the drawings: VRAM (read back at 1x) is exactly the software
// rasteriser's, and the tile shows every pixel as a 4x4 block of its colour,
// but along triangle edges.
TEST_P(GlHiresCases, TileShowsTheSoftwarePictureAtFourTimesItsSize) {
    const auto [index, rt] = GetParam();
    const RasterCase &c = case_at(index);
    rb_select_backend(RB_KIND_SOFTWARE);
    gl_test_reset_gpu();
    c.ops();
    const std::vector<uint16_t> soft(gpu_vram_array, gpu_vram_array + 1024 * 512);

    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    const GlSurfaceView v = present_area(64, 384);
    ASSERT_EQ(v.origin_x, 64);
    ASSERT_EQ(v.units_w, 384);
    if (rt) {
        ASSERT_EQ(gl_render_thread_start(2), 1);
    }
    c.ops();
    if (rt) {
        gl_render_thread_frame();
        gl_render_thread_stop_restore();
    }
    std::vector<uint16_t> gl(1024 * 512, 0);
    rb_vram_transfer_out(0, 0, 1024, 512, gl.data());
    int vram_diff = 0;
    for (size_t i = 0; i < gl.size(); i++)
        vram_diff += gl[i] != soft[i];
    EXPECT_EQ(vram_diff, 0) << c.name;

    const TilePicture t = read_tile(64, 448);
    const bool exact = index < int(std::size(kExact));
    int fx = -1, fy = -1, interior = 0;
    const int blocks = blocks_differing(t, soft, exact, &interior, &fx, &fy);
    std::printf("%s%s: %d of %d tile blocks differ from the software picture\n", c.name, rt ? " (render thread)" : "",
                blocks, 384 * 512);
    if (!rt)
        write_tile_png(std::string("gl_hires_") + c.name + ".png", t, 240);
    // Measured on llvmpipe: 0 for every exact case, whole blocks; for the
    // triangles 320 sampled blocks, all on edges (the full surface at 2x
    // gives 176 over the whole picture).
    EXPECT_LE(blocks, c.max_differing) << c.name << " first at " << fx << "," << fy;
    EXPECT_EQ(interior, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlHiresCases, ::testing::Combine(::testing::Range(0, kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param> &i) {
                             return std::string(case_at(std::get<0>(i.param)).name) +
                                    (std::get<1>(i.param) ? "_render_thread" : "_direct");
                         });

// A scale change in window mode makes the tiles again from their own
// pictures: at 2x every pixel is the one the 4x tile showed at the same
// place; later draws land at 2x.
TEST_F(GlHires, ScaleChangeKeepsTheTilePicture) {
    present_area(0, 320);
    ops_triangles();
    const TilePicture t4 = read_tile(0, 320);
    ASSERT_EQ(gl_set_internal_scale_live(2), 2);
    EXPECT_EQ(gl_renderer_state.effective_scale, 2);
    EXPECT_EQ(gl_renderer_state.surface_scale, 1);
    ASSERT_EQ(gl_hires_tile_count(), 1);
    EXPECT_EQ(gl_hires_tile(0)->scale, 2);
    const TilePicture t2 = read_tile(0, 320);
    // Nearest resampling: each 2x pixel is one of the four 4x pixels at its place.
    int differ = 0;
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 640; x++) {
            const uint32_t c = t2.at(x, y);
            differ += c != t4.at(2 * x, 2 * y) && c != t4.at(2 * x + 1, 2 * y) && c != t4.at(2 * x, 2 * y + 1) &&
                      c != t4.at(2 * x + 1, 2 * y + 1);
        }
    EXPECT_EQ(differ, 0);
    write_tile_png("gl_hires_after_scale_change.png", t2, 240);

    rb_fill(30, 30, 50, 20, rgb15(3, 30, 7));
    rb_draw_flat_line(10, 220, 300, 230, rgb24(255, 255, 255));
    const TilePicture after = read_tile(0, 320);
    std::vector<uint16_t> vram(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, vram.data());
    // The fill and the line's pixels are whole 2x2 blocks of the VRAM colour.
    for (int y : {30, 49})
        for (int x : {30, 79})
            EXPECT_EQ(tile_rgb15(after.at(x * 2 + 1, y * 2)), rgb15(3, 30, 7));
    int line_px = 0, line_bad = 0;
    for (int y = 219; y <= 231; y++)
        for (int x = 10; x <= 300; x++)
            if (vram[size_t(y) * 1024 + size_t(x)] == rgb15(31, 31, 31)) {
                line_px++;
                for (int j = 0; j < 2; j++)
                    for (int i = 0; i < 2; i++)
                        line_bad += tile_rgb15(after.at(x * 2 + i, y * 2 + j)) != rgb15(31, 31, 31);
            }
    EXPECT_EQ(line_px, 291);
    EXPECT_EQ(line_bad, 0);
    ASSERT_EQ(gl_set_internal_scale_live(4), 4);
    EXPECT_EQ(gl_hires_tile(0)->scale, 4);
}

// Seam widening is sized for the tile's scale: two depth-tested triangles
// whose shared edge lies a quarter VRAM pixel apart leave a crack one tile
// pixel wide; widened by one output pixel (a quarter VRAM pixel at 4x) both
// close it.
TEST_F(GlHires, SeamWideningFollowsTheTileScale) {
    present_area(0, 320);
    ASSERT_EQ(gl_hires_tile_count(), 1);
    const uint16_t near = rgb15(31, 0, 0), back = rgb15(0, 8, 0);
    gl_set_pgxp_depth(1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE("seam mode " + std::to_string(mode));
        gl_set_pgxp_seam(mode);
        rb_fill(0, 0, 320, 256, back);
        GlPgxpRenderStats before{}, after{};
        gl_pgxp_render_stats(&before);
        gl_test_draw_seam_pair(1 << 14, near);  // a quarter pixel apart
        gl_flush_batches(0);
        gl_pgxp_render_stats(&after);
        const TilePicture t = read_tile(0, 320);
        if (mode == 1)
            write_tile_png("gl_hires_seam_closed.png", t, 170);
        // Tile column 520 holds VRAM x 130.0 .. 130.25, rows 130..149.
        int open = 0;
        for (int y = 130 * 4; y < 150 * 4; y++)
            open += tile_rgb15(t.at(520, y)) == back;
        EXPECT_EQ(open, mode ? 0 : 80) << "background pixels in the crack column";
        EXPECT_EQ(after.seam_tris - before.seam_tris, mode ? 2u : 0u);
        EXPECT_EQ(tile_rgb15(t.at(520 - 8, 140 * 4)), near);
        EXPECT_EQ(tile_rgb15(t.at(520 + 8, 140 * 4)), near);
    }
    gl_set_pgxp_seam(0);
    gl_set_pgxp_depth(0);
}

} // namespace
