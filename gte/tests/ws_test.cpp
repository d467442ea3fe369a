// The widescreen layer: geometry from the settings and the display, the
// gate, the site tables and the rules that move the game's 4:3 tests
// outward (directly and through the core's site decisions), the angle
// widening and the squeeze of 2D rectangles.
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "gte/tests/precision_fixture.h"

namespace {

class Widescreen : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        gpu_gp1_write(0x06C60260u);  // horizontal range of a 320-pixel picture
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x03000000u);  // display on
    }
};

TEST_F(Widescreen, GeometryRows) {
    struct Row {
        int aw, ah, mode;
        int num, den, margin, surface, extra;
    } rows[] = {
        {4, 3, 1, 1, 1, 0, 320, 0},     // 4:3 squash counts as off
        {0, 0, 1, 1, 1, 0, 320, 0},     // 0:0 is stored as 4:3
        {16, 9, 1, 3, 4, 0, 320, 53},   // (1 x 160 + 1) / 3
        {21, 9, 1, 4, 7, 0, 320, 120},  // (3 x 160 + 2) / 4
        {16, 10, 1, 5, 6, 0, 320, 32},  // (1 x 160 + 2) / 5
        {16, 9, 2, 1, 1, 53, 426, 53},  // (12 x 320 + 36) / 72
    };
    ws_set_full_2d(1);
    for (const Row &r : rows) {
        ws_configure(r.aw, r.ah, 0, 0, r.mode);
        const std::string what = std::to_string(r.aw) + ":" + std::to_string(r.ah) + " mode " + std::to_string(r.mode);
        EXPECT_EQ(ws_settings.squash_num, r.num) << what;
        EXPECT_EQ(ws_settings.squash_den, r.den) << what;
        EXPECT_EQ(ws_side_margin(), r.margin) << what;
        EXPECT_EQ(ws_surface_width(), r.surface) << what;
        EXPECT_EQ(ws_extra_width(), r.extra) << what;
    }
    EXPECT_EQ(ws_settings.aspect_w, 16);
    // Guard pixels add to the extra width and are clamped to 256.
    ws_set_guard_pixels(1000);
    EXPECT_EQ(ws_extra_width(), 53 + 256);
    ws_set_guard_pixels(0);
    // The override forces any value; -1 restores the computed one.
    ws_set_extra_override(0);
    EXPECT_EQ(ws_extra_width(), 0);
    ws_set_extra_override(-1);
    EXPECT_EQ(ws_extra_width(), 53);
    ws_set_disable_extra(1);
    EXPECT_EQ(ws_extra_width(), 0);
}

TEST_F(Widescreen, SquashAppliesToTheProjectionAndLapsesWhenBypassed) {
    camera(4096);
    const int v[3][2] = {{800, 0}, {-800, 0}, {0, 0}};
    ws_configure(16, 9, 0, 0, 1);
    const uint32_t playing = 1;
    mem_raw_write32(0x80001000u, playing);
    ws_set_gameplay_gate(0x80001000u, &playing, 1);
    // No evidence of a 3D scene yet: bypassed, so the projection is plain.
    EXPECT_TRUE(ws_bypassed());
    EXPECT_EQ(ws_extra_width(), 0);
    project3(v);
    EXPECT_EQ(int16_t(gte_read_data(&ctx, 12)), 260);
    // Evidence of 3D on screen: polygons past the 4:3 area.
    ws_note_offscreen_frame();
    EXPECT_FALSE(ws_bypassed());
    project3(v);
    EXPECT_EQ(int16_t(gte_read_data(&ctx, 12)), 235) << "160 + 100 x 3/4";
    EXPECT_EQ(int16_t(gte_read_data(&ctx, 13)), 85);
    // Six frames after the evidence stops the scene lapses.
    frame += 7;
    EXPECT_TRUE(ws_bypassed());
}

TEST_F(Widescreen, PolygonsPastTheEdgesOnTwoFramesStartA3dScene) {
    ws_configure(16, 9, 0, 0, 1);
    const uint32_t playing = 1;
    mem_raw_write32(0x80001000u, playing);
    ws_set_gameplay_gate(0x80001000u, &playing, 1);
    struct Row {
        int per_frame[2];  // off-screen triangles in two consecutive frames
        int x;             // their left corner
        bool scene;
    } rows[] = {
        {{4, 4}, -100, true},
        {{4, 0}, -100, false},  // one frame is not enough
        {{3, 3}, -100, false},  // fewer than four a frame
        {{4, 4}, -20, false},   // within 24 pixels of the edge
        {{4, 4}, 330, false},
        {{4, 4}, 400, true},
    };
    for (const Row &r : rows) {
        ws_reset_scene_detectors();
        for (int k = 0; k < 2; k++) {
            frame++;
            for (int i = 0; i < r.per_frame[k]; i++)
                gp0({0x20FFFFFFu, pack(r.x, 10), pack(r.x + 10, 10), pack(r.x, 20)});
        }
        EXPECT_EQ(!ws_bypassed(), r.scene) << r.x << " x " << r.per_frame[0] << "," << r.per_frame[1];
    }
    ws_set_gameplay_gate(0, nullptr, 0);
}

TEST_F(Widescreen, GameplayGateReadsTheGuestWord) {
    ws_configure(16, 9, 0, 0, 1);
    const uint32_t values[2] = {3, 7};
    ws_set_gameplay_gate(0x80001000u, values, 2);
    ws_set_full_2d(1);
    mem_raw_write32(0x80001000u, 5);
    EXPECT_FALSE(ws_in_gameplay());
    EXPECT_TRUE(ws_bypassed()) << "not in play: 4:3 whatever the geometry";
    mem_raw_write32(0x80001000u, 7);
    EXPECT_TRUE(ws_in_gameplay());
    EXPECT_FALSE(ws_bypassed());
    ws_set_gameplay_gate(0, nullptr, 0);
}

// A movie bypasses widescreen; the display question is asked once a frame,
// so a movie that starts mid-frame takes effect on the next one.
bool g_movie_playing = false;
uint32_t g_movie_units = 0;
bool movie_probe(uint32_t units) {
    g_movie_units = units;
    return g_movie_playing;
}

TEST_F(Widescreen, AMovieKeepsThePictureAt4By3FromTheNextFrame) {
    ws_configure(16, 9, 0, 0, 1);
    ws_set_full_2d(1);
    g_movie_playing = false;
    ws_set_movie_probe(movie_probe);
    frame++;
    EXPECT_FALSE(ws_bypassed());
    EXPECT_EQ(g_movie_units, 30u) << "asks for a decode within the last 305 ms";
    g_movie_playing = true;
    EXPECT_FALSE(ws_bypassed()) << "the answer holds for the rest of the frame";
    EXPECT_EQ(ws_extra_width(), 53);
    frame++;
    EXPECT_TRUE(ws_bypassed());
    EXPECT_EQ(ws_extra_width(), 0) << "squash lapses while the movie plays";
    g_movie_playing = false;
    frame++;
    EXPECT_FALSE(ws_bypassed());
    ws_set_movie_probe(nullptr);
}

// Backdrop coverage in native-wide mode (16:9 on 320 pixels: margin 53).
class Backdrop : public Widescreen {
protected:
    void SetUp() override {
        Widescreen::SetUp();
        ws_configure(16, 9, 0, 0, 2);
        mem_raw_write32(0x80001000u, playing);
        ws_set_gameplay_gate(0x80001000u, &playing, 1);
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    }
    void TearDown() override {
        ws_set_gameplay_gate(0, nullptr, 0);
        rb_set_wide_extent(0, 0);
        Widescreen::TearDown();
    }
    // A textured rectangle of any size.
    void rect(int x, int y, int w, int h) {
        gp0({0x64808080u, pack(x, y), 0u, uint32_t(h) << 16 | uint32_t(w)});
    }
    // One frame of a backdrop from x0 to x1 in 64-pixel tall strips, then a
    // polygon (which evaluates the grid).
    void backdrop_frame(int x0, int x1, int rows = 240) {
        frame++;
        for (int y = 0; y < rows; y += 60)
            for (int x = x0; x < x1; x += 64) rect(x, y, std::min(64, x1 - x), std::min(60, rows - y));
        gp0({0x20FFFFFFu, pack(10, 10), pack(20, 10), pack(10, 20)});
    }
    // Polygons past the edges on two frames: the evidence of a 3D scene.
    void scene_evidence() { ws_note_offscreen_frame(); }
    const uint32_t playing = 1;
};

TEST_F(Backdrop, CoverageRowsOfOneFrame) {
    struct Row {
        int x0, x1, rows;
        int coverage, full, left, right, short_;
    } rows[] = {
        {0, 320, 240, 100, 1, 0, 0, 1},        // the 4:3 area only: margins empty
        {-53, 373, 240, 100, 1, 100, 100, 0},  // reaches both widened edges
        {-53, 320, 240, 100, 1, 100, 0, 1},    // left margin only
        {0, 320, 120, 50, 0, 0, 0, 0},         // half the picture is no backdrop
    };
    for (const Row &r : rows) {
        ws_reset_scene_detectors();
        backdrop_frame(r.x0, r.x1, r.rows);
        const WsBackdropEval &e = ws_backdrop_eval();
        const std::string what = std::to_string(r.x0) + ".." + std::to_string(r.x1) + " x " + std::to_string(r.rows);
        EXPECT_EQ(e.frame, uint32_t(frame)) << what;
        EXPECT_EQ(e.coverage, r.coverage) << what;
        EXPECT_EQ(e.full, r.full) << what;
        EXPECT_EQ(e.left_pct, r.left) << what;
        EXPECT_EQ(e.right_pct, r.right) << what;
        EXPECT_EQ(e.short_, r.short_) << what;
        EXPECT_EQ(e.margin, 53) << what;
        EXPECT_EQ(e.min_x, r.x0) << what;
        EXPECT_EQ(e.max_x, r.x1) << what;
        EXPECT_EQ(e.evaluations, 1u) << what;
    }
    // Untextured rectangles and other modes are not counted.
    ws_reset_scene_detectors();
    frame++;
    gp0({0x60808080u, pack(0, 0), 240u << 16 | 320u});
    gp0({0x20FFFFFFu, pack(10, 10), pack(20, 10), pack(10, 20)});
    EXPECT_EQ(ws_backdrop_eval().rects, 0u);
    ws_configure(16, 9, 0, 0, 1);
    ws_reset_scene_detectors();
    backdrop_frame(0, 320);
    EXPECT_EQ(ws_backdrop_eval().evaluations, 0u) << "squash mode has no margins to cover";
}

TEST_F(Backdrop, AShortBackdropSeenTwiceKeepsThePictureAt4By3) {
    // A 3D scene is recognised...
    frame++;
    scene_evidence();
    EXPECT_FALSE(ws_bypassed());
    // ...one short backdrop frame is not enough...
    backdrop_frame(0, 320);
    scene_evidence();
    EXPECT_FALSE(ws_bypassed());
    EXPECT_EQ(ws_backdrop_eval().veto, 0);
    // ...a second within 6 frames vetoes widescreen, polygons or not.
    frame += 3;
    backdrop_frame(0, 320);
    scene_evidence();
    EXPECT_EQ(ws_backdrop_eval().veto, 1);
    EXPECT_EQ(ws_backdrop_eval().short_frames, 2u);
    EXPECT_TRUE(ws_bypassed());
    EXPECT_EQ(ws_margin_px2(), 0);
    // The state report shows the same.
    WsState st{};
    ws_get_state(&st);
    EXPECT_EQ(st.mode, 2);
    EXPECT_EQ(st.present_native_43, 1);
    EXPECT_EQ(st.x_margin, 53) << "the extra width stays while bypassed";
    EXPECT_EQ(st.nw_extra, 0);
    EXPECT_EQ(st.backdrop_veto, 1);
    EXPECT_EQ(st.backdrop_short_frames, 2u);
    EXPECT_EQ(st.backdrop_coverage, 100);
    EXPECT_EQ(st.backdrop_min_x, 0);
    EXPECT_EQ(st.backdrop_max_x, 320);
    EXPECT_EQ(st.backdrop_reveal, 53);
    EXPECT_EQ(st.frame, frame);
    // Heavy geometry on two consecutive frames next to the edge-crossing
    // polygons outweighs the veto.
    ws_note_gte_vertices(600);
    frame++;
    ws_note_gte_vertices(600);
    scene_evidence();
    EXPECT_FALSE(ws_bypassed());
    // The veto lapses 7 frames after the last short frame.
    const uint32_t veto = ws_backdrop_eval().veto_frame;
    frame = veto + 7;
    scene_evidence();
    EXPECT_FALSE(ws_bypassed());
}

// The projected-vertex counts behind the state report are kept with
// widescreen off too: 48 vertices on two consecutive frames mark the busy
// frame whatever the mode.
TEST_F(Backdrop, ProjectedVerticesAreCountedWithWidescreenOff) {
    ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(ws_settings.mode, 0);
    for (int i = 0; i < 16; i++) ws_note_gte_vertices(3);
    frame++;
    ws_note_gte_vertices(30);
    ws_note_gte_vertices(18);
    WsState st{};
    ws_get_state(&st);
    EXPECT_EQ(st.prev_vertices, 48u) << "the frame before";
    EXPECT_EQ(st.last_busy2_frame, uint32_t(frame));
    frame += 2;
    ws_note_gte_vertices(1);
    ws_get_state(&st);
    EXPECT_EQ(st.prev_vertices, 0u) << "no vertices in the frame before";
    EXPECT_EQ(st.last_busy2_frame, uint32_t(frame - 2));
}

TEST_F(Backdrop, ABackdropThatFillsTheMarginsIsNoVeto) {
    for (int k = 0; k < 3; k++) backdrop_frame(-53, 373);
    scene_evidence();
    EXPECT_EQ(ws_backdrop_eval().short_frames, 0u);
    EXPECT_EQ(ws_backdrop_eval().veto, 0);
    EXPECT_FALSE(ws_bypassed());
    // Short frames further apart than 6 frames do not veto either.
    backdrop_frame(0, 320);
    frame += 8;
    backdrop_frame(0, 320);
    scene_evidence();
    EXPECT_EQ(ws_backdrop_eval().short_frames, 2u);
    EXPECT_EQ(ws_backdrop_eval().veto, 0);
    EXPECT_FALSE(ws_bypassed());
}

// What the gate learnt about the picture before a GPU reset or a loaded
// state belongs to that picture: the scene, the backdrop veto, the sprite
// tags and the frame's display answer are all forgotten, and a loaded
// state chooses its wide surface again.
namespace {
int g_wide_selected = -2, g_wide_ended = 0;
void note_select(int x) { g_wide_selected = x; }
void note_end() {
    g_wide_selected = -1;
    g_wide_ended++;
}
bool g_movie_now = false;
bool movie_now(uint32_t) { return g_movie_now; }
}  // namespace

TEST_F(Backdrop, AResetOrALoadedStateForgetsTheGatesEvidence) {
    std::vector<uint8_t> blob(gpu_state_size());
    ASSERT_EQ(gpu_state_write(blob.data()), 1);
    const std::vector<uint8_t> saved = blob;
    struct Way {
        const char *what;
        void (*forget)(const std::vector<uint8_t> &);
    } ways[] = {
        {"loaded state", [](const std::vector<uint8_t> &b) { ASSERT_EQ(gpu_state_restore(b.data(), uint32_t(b.size())), 1); }},
        {"GP1(00h)", [](const std::vector<uint8_t> &) { gpu_gp1_write(0x00000000u); }},
    };
    ws_configure(16, 9, 0x80002000u, 0, 2);  // sprites may be tagged
    for (const Way &w : ways) {
        // The display of the fixture, again after a reset.
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);
        gpu_gp1_write(0x03000000u);
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
        // A 3D scene, a sprite tag and a short backdrop seen twice.
        frame += 10;
        scene_evidence();
        backdrop_frame(0, 320);
        frame += 2;
        backdrop_frame(0, 320);
        scene_evidence();
        CpuContext c{};
        c.gpr[4] = 0x80030000u;
        ws_hook_sprite_tag(&c);
        ASSERT_EQ(ws_backdrop_eval().veto, 1) << w.what;
        WsState st{};
        ws_get_state(&st);
        ASSERT_EQ(st.last_tag_frame, uint32_t(frame)) << w.what;
        gpu_state.packet_source = 0x80030004u;
        ASSERT_EQ(ws_packet_tag_recent(), 1) << w.what;
        gpu_state.packet_source = 0xFFFFFFFFu;

        w.forget(saved);
        const WsBackdropEval &e = ws_backdrop_eval();
        EXPECT_EQ(e.veto, 0) << w.what;
        EXPECT_EQ(e.had_short, 0) << w.what;
        EXPECT_EQ(e.evaluations, 0u) << w.what;
        EXPECT_EQ(e.short_frames, 0u) << w.what;
        ws_get_state(&st);
        EXPECT_EQ(st.last_tag_frame, uint32_t(frame - 1000)) << w.what;
        EXPECT_EQ(st.last_offscreen_frame, uint32_t(frame - 1000)) << w.what;
        EXPECT_EQ(st.last_shaded_frame, uint32_t(frame - 1000)) << w.what;
        gpu_state.packet_source = 0x80030004u;
        EXPECT_EQ(ws_packet_tag_recent(), 0) << w.what << ": the tag table is empty";
        gpu_state.packet_source = 0xFFFFFFFFu;
        EXPECT_TRUE(ws_bypassed()) << w.what << ": no scene is known any more";
    }
}

TEST_F(Backdrop, ALoadedStateChoosesItsWideSurfaceAgain) {
    ws_set_full_2d(1);  // widened without scene evidence
    RendererOps &ops = g_recording_ops;
    ops.select_wide_surface = note_select;
    ops.end_wide_surface = note_end;
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    EXPECT_EQ(g_wide_selected, 0) << "the shown buffer's surface";
    std::vector<uint8_t> blob(gpu_state_size());
    ASSERT_EQ(gpu_state_write(blob.data()), 1);
    gp0({0xE3000000u | 640u, 0xE4000000u | 239u << 10 | 959u});  // an off-screen work area
    EXPECT_EQ(g_wide_selected, -1);
    const int ended = g_wide_ended;
    ASSERT_EQ(gpu_state_restore(blob.data(), uint32_t(blob.size())), 1);
    EXPECT_EQ(g_wide_selected, 0) << "the restored drawing area is the shown buffer again";
    EXPECT_EQ(g_wide_ended, ended);
    ops.select_wide_surface = sw_ops.select_wide_surface;
    ops.end_wide_surface = sw_ops.end_wide_surface;
}

TEST_F(Backdrop, AGpuResetAsksForTheDisplayAgainWithinTheFrame) {
    ws_set_full_2d(1);
    ws_set_movie_probe(movie_now);
    g_movie_now = false;
    frame++;
    EXPECT_FALSE(ws_bypassed());
    g_movie_now = true;
    EXPECT_FALSE(ws_bypassed()) << "asked once per frame";
    gpu_gp1_write(0x00000000u);
    gpu_gp1_write(0x06C60260u);
    gpu_gp1_write(0x08000001u);
    gpu_gp1_write(0x03000000u);
    EXPECT_TRUE(ws_bypassed()) << "the reset forgot the frame's answer";
    ws_set_movie_probe(nullptr);
    g_movie_now = false;
}

TEST_F(Backdrop, TheFrameCounterGoingBackClearsTheBackdropCounts) {
    backdrop_frame(0, 320);
    frame += 2;
    backdrop_frame(0, 320);
    ASSERT_EQ(ws_backdrop_eval().short_frames, 2u);
    ASSERT_EQ(ws_backdrop_eval().veto, 1);
    frame -= 20;  // a state from earlier was loaded
    backdrop_frame(0, 320);
    const WsBackdropEval &e = ws_backdrop_eval();
    EXPECT_EQ(e.evaluations, 1u) << "only the evaluation after the jump counts";
    EXPECT_EQ(e.short_frames, 1u);
    EXPECT_EQ(e.veto, 0);
    EXPECT_EQ(e.frame, uint32_t(frame));
}

TEST_F(Widescreen, SiteTablesMaskSortAndCap) {
    // KSEG0 and KSEG1 forms of one instruction match; duplicates count once.
    const uint32_t list[4] = {0x80010010u, 0xA0010008u, 0x80010008u, 0x00010004u};
    EXPECT_EQ(ws_site_table_load(WS_T_SLTI, list, 4, "slti_sites"), 3);
    EXPECT_TRUE(ws_table_has(WS_T_SLTI, 0xA0010010u));
    EXPECT_TRUE(ws_table_has(WS_T_SLTI, 0x80010004u));
    EXPECT_FALSE(ws_table_has(WS_T_SLTI, 0x8001000Cu));
    // 300 sites: the cap message once, the first 256 kept.
    std::vector<uint32_t> many(300);
    for (int i = 0; i < 300; i++) many[size_t(i)] = 0x80020000u + 4u * uint32_t(300 - i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws_site_table_load(WS_T_SLTI, many.data(), 300, "slti_sites"), 256);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla in "
              "interpreted code\n");
    EXPECT_TRUE(ws_table_has(WS_T_SLTI, 0x80020000u + 4u * 300));
    EXPECT_FALSE(ws_table_has(WS_T_SLTI, 0x80020000u + 4u * 44)) << "entry 257 of the list stays vanilla";
    // The core sees the union of every table.
    EXPECT_TRUE(cpu_ws_site_any(0x80020000u + 4u * 300));
    EXPECT_TRUE(cpu_site_hooks_armed);
    ws_site_table_load(WS_T_SLTI, nullptr, 0, "slti_sites");
    EXPECT_FALSE(cpu_site_hooks_armed);
}

// Each named loader fills its own table, and only that one: an address
// loaded through one is listed by its own lookup (in any segment) and by
// no other.
TEST_F(Widescreen, NamedLoadersFillTheirOwnTables) {
    using Load = void (*)(const uint32_t *, int);
    using Is = int (*)(uint32_t);
    auto bias = [](const uint32_t *l, int n) { ws_set_bias_sites(l, n, nullptr, 0, nullptr, 0); };
    auto slti = [](const uint32_t *l, int n) { ws_set_bias_sites(nullptr, 0, l, n, nullptr, 0); };
    auto range = [](const uint32_t *l, int n) { ws_set_bias_sites(nullptr, 0, nullptr, 0, l, n); };
    auto bltz = [](const uint32_t *l, int n) { ws_set_branch_sites(l, n, nullptr, 0, nullptr, 0); };
    auto bgez = [](const uint32_t *l, int n) { ws_set_branch_sites(nullptr, 0, l, n, nullptr, 0); };
    auto keep = [](const uint32_t *l, int n) { ws_set_branch_sites(nullptr, 0, nullptr, 0, l, n); };
    auto edge = [](const uint32_t *l, int n) { ws_set_clip_edge_sites(l, n, 320); };
    struct Row {
        const char *name;
        Load load;
        Is is;
    } rows[] = {
        {"bias_sites", bias, ws_is_bias_site},
        {"bias_lower_sites", ws_set_bias_lower_sites, ws_is_bias_lower_site},
        {"slti_sites", slti, ws_is_slti_site},
        {"slti_lower_sites", ws_set_slti_lower_sites, ws_is_slti_lower_site},
        {"range_sites", range, ws_is_range_site},
        {"negsub_sites", ws_set_negsub_sites, ws_is_negsub_site},
        {"vxrange_sites", ws_set_vxrange_sites, ws_is_vxrange_site},
        {"depth_sites", ws_set_depth_sites, ws_is_depth_site},
        {"plane_nx_sites", ws_set_plane_nx_sites, ws_is_plane_nx_site},
        {"xclip_load_sites", ws_set_xclip_load_sites, ws_is_xclip_load_site},
        {"bltz_sites", bltz, ws_is_bltz_site},
        {"bgez_sites", bgez, ws_is_bgez_site},
        {"branch_keep_sites", keep, ws_is_branch_keep_site},
        {"clip_edge_x_load_sites", edge, ws_is_clip_edge_x_load_site},
        {"screen_x_sites", ws_set_screen_x_sites, ws_is_screen_x_site},
    };
    const uint32_t site = 0x80031230u;
    for (const Row &loaded : rows) {
        loaded.load(&site, 1);
        for (const Row &asked : rows) {
            const bool same = &asked == &loaded;
            EXPECT_EQ(asked.is(site), same ? 1 : 0) << loaded.name << " asked as " << asked.name;
            EXPECT_EQ(asked.is(0xA0031230u), same ? 1 : 0) << loaded.name << " through KSEG1 as " << asked.name;
        }
        EXPECT_TRUE(cpu_ws_site_any(site)) << loaded.name;
        loaded.load(nullptr, 0);
        EXPECT_EQ(loaded.is(site), 0) << loaded.name << " emptied";
    }
}

// The rules under their own names, at 16:9 X-squash on a 320-pixel display
// (E = 53); with E = 0 each gives the plain result.
TEST_F(Widescreen, SiteRulesMoveTheScreenEdgeByTheExtraWidth) {
    ws_set_full_2d(1);
    ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(ws_extra_width(), 53);
    EXPECT_EQ(ws_bltz_widened(-40), 0);
    EXPECT_EQ(ws_bltz_widened(-60), 1);
    EXPECT_EQ(ws_bgez_widened(-53), 1);
    EXPECT_EQ(ws_bgez_widened(-54), 0);
    EXPECT_EQ(ws_bltz_packed_widened(int32_t(-53 * 65536)), 0);
    EXPECT_EQ(ws_bltz_packed_widened(int32_t(-53 * 65536 - 1)), 1);
    EXPECT_EQ(ws_slti_widened(360, 320), 1) << "360 < 373";
    EXPECT_EQ(ws_slti_widened(373, 320), 0);
    EXPECT_EQ(ws_slti_lower_widened(266, 320), 1) << "266 < 267";
    EXPECT_EQ(ws_slti_lower_widened(267, 320), 0);
    EXPECT_EQ(ws_lui_screen_x(320), 373u << 16);
    EXPECT_EQ(ws_lui_screen_x(0xFFF0), uint32_t(-69) << 16);
    EXPECT_EQ(ws_lui_screen_x(0), 0u);
    EXPECT_EQ(ws_sltiu_screen_x(uint32_t(-53), 320), 1) << "(int16)rs + E = 0";
    EXPECT_EQ(ws_sltiu_screen_x(372, 320), 1);
    EXPECT_EQ(ws_sltiu_screen_x(373, 320), 0);
    EXPECT_EQ(ws_sltu_screen_x(0xFFFFu & uint32_t(-212), 320), 1) << "-4E is still inside";
    EXPECT_EQ(ws_sltu_screen_x(0xFFFFu & uint32_t(-213), 320), 0);
    EXPECT_EQ(ws_sltiu_vxrange(0xFFCBu, 320), 1) << "(-53 + 53) & 0xFFFF = 0";
    EXPECT_EQ(ws_clip_edge_width(), 320);
    EXPECT_EQ(ws_hook_clip_edge_load(320, ws_clip_edge_width()), 373);
    EXPECT_EQ(ws_hook_clip_edge_load(319, ws_clip_edge_width()), 319);
    for (int taken : {0, 1}) EXPECT_EQ(ws_hook_nclip_branch(0x80010000u, 0x04000002u, -5, taken), taken);
    ws_configure(4, 3, 0, 0, 1);
    ASSERT_EQ(ws_extra_width(), 0);
    EXPECT_EQ(ws_bltz_widened(-40), 1);
    EXPECT_EQ(ws_slti_widened(360, 320), 0);
    EXPECT_EQ(ws_lui_screen_x(320), 320u << 16);
    EXPECT_EQ(ws_sltiu_screen_x(uint32_t(-53), 320), 0);
    EXPECT_EQ(ws_sltu_screen_x(0xFFFFu & uint32_t(-10), 320), 0);
}

TEST_F(Widescreen, MaskedRejectListOverTheCapIsRefusedNotFatal) {
    std::vector<uint32_t> a(257, 0x80010000u), e(257, 0x14400003u), m(257, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws_set_masked_reject_sites(a.data(), e.data(), m.data(), 257), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid masked reject site count 257"), std::string::npos);
}

// ---- the core's decisions at sites (16:9 X-squash: E = 53) ----

constexpr uint32_t kSite = 0x80010000u;

uint32_t site_i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
uint32_t site_r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) { return rs << 21 | rt << 16 | rd << 11 | fn; }

class Sites : public Widescreen {
protected:
    void SetUp() override {
        Widescreen::SetUp();
        ws_configure(16, 9, 0, 0, 1);
        ws_set_full_2d(1);
        ASSERT_EQ(ws_extra_width(), 53);
    }
    void list(WsTable t, const char *name) {
        const uint32_t a = kSite;
        ws_site_table_load(t, &a, 1, name);
    }
};

TEST_F(Sites, CompareAndBranchRowsWidenAtSitesOnly) {
    struct Row {
        const char *what;
        WsTable table;  // WS_T_COUNT: no table
        uint32_t word;
        uint32_t rs, rt;
        bool branch;
        uint32_t wide, plain;  // results with and without the site
    } rows[] = {
        {"bltz -40", WS_T_BLTZ, site_i_type(1, 4, 0, 2), uint32_t(-40), 0, true, 0, 1},
        {"bltz -60", WS_T_BLTZ, site_i_type(1, 4, 0, 2), uint32_t(-60), 0, true, 1, 1},
        {"bgez -40", WS_T_BGEZ, site_i_type(1, 4, 1, 2), uint32_t(-40), 0, true, 1, 0},
        {"slti 360<320", WS_T_SLTI, site_i_type(0x0A, 4, 2, 320), 360, 0, false, 1, 0},
        {"slti 380<320", WS_T_SLTI, site_i_type(0x0A, 4, 2, 320), 380, 0, false, 0, 0},
        {"slti lower 300<320", WS_T_SLTI_LOWER, site_i_type(0x0A, 4, 2, 320), 300, 0, false, 0, 1},
        {"sltiu range", WS_T_RANGE, site_i_type(0x0B, 4, 2, 320), 400, 0, false, 1, 0},
        {"negsub", WS_T_NEGSUB, site_r_type(0x23, 0, 5, 2), 0, 10, false, uint32_t(-63), uint32_t(-10)},
        {"addi bias", WS_T_BIAS, site_i_type(0x08, 4, 2, 10), 100, 0, false, 163, 110},
        {"keep branch beq", WS_T_BRANCH_KEEP, site_i_type(4, 4, 5, 2), 7, 7, true, 0, 1},
        {"lui screen x", WS_T_SCREEN_X, site_i_type(0x0F, 0, 2, 320), 0, 0, false, 373u << 16, 320u << 16},
        {"lui screen x negative", WS_T_SCREEN_X, site_i_type(0x0F, 0, 2, 0xFFF0), 0, 0, false, uint32_t(-69) << 16,
         0xFFF00000u},
    };
    for (const Row &r : rows) {
        list(r.table, "table");
        uint32_t plain = 0, got;
        if (r.branch) {
            const uint32_t op = r.word >> 26;
            int taken = op == 1 ? (((r.word >> 16) & 1) ? int32_t(r.rs) >= 0 : int32_t(r.rs) < 0) : r.rs == r.rt;
            plain = uint32_t(taken);
            got = uint32_t(cpu_ws_site_branch(kSite, r.word, r.rs, r.rt, taken));
        } else {
            const uint32_t op = r.word >> 26, imm = uint32_t(int32_t(int16_t(r.word & 0xFFFF)));
            plain = op == 0x0A ? (int32_t(r.rs) < int32_t(imm)) : op == 0x0B ? r.rs < imm
                    : op == 0x08 ? r.rs + imm : op == 0x0F ? (r.word & 0xFFFF) << 16 : r.rs - r.rt;
            got = cpu_ws_site_alu(kSite, r.word, r.rs, r.rt, plain);
        }
        EXPECT_EQ(plain, r.plain) << r.what;
        EXPECT_EQ(got, r.wide) << r.what;
        // The next address is no site: the plain result.
        if (r.branch)
            EXPECT_EQ(uint32_t(cpu_ws_site_branch(kSite + 4, r.word, r.rs, r.rt, int(plain))), plain) << r.what;
        else
            EXPECT_EQ(cpu_ws_site_alu(kSite + 4, r.word, r.rs, r.rt, plain), plain) << r.what;
        // Without extra width the site gives the plain result too.
        ws_set_extra_override(0);
        if (r.branch) EXPECT_EQ(uint32_t(cpu_ws_site_branch(kSite, r.word, r.rs, r.rt, int(plain))), plain) << r.what;
        else EXPECT_EQ(cpu_ws_site_alu(kSite, r.word, r.rs, r.rt, plain), plain) << r.what;
        ws_set_extra_override(-1);
        ws_site_table_load(r.table, nullptr, 0, "table");
    }
}

TEST_F(Sites, LoadsAndPairSites) {
    // A clip-edge load of 320 becomes 373, 319 stays, 0 becomes -53.
    ws_set_clip_edge_sites(&kSite, 1, 320);
    const uint32_t lh = site_i_type(0x21, 4, 2, 0);
    EXPECT_EQ(cpu_ws_site_load(kSite, lh, 320), 373u);
    EXPECT_EQ(cpu_ws_site_load(kSite, lh, 319), 319u);
    EXPECT_EQ(cpu_ws_site_load(kSite, lh, 0), uint32_t(-53));
    // Signed x bound: only with the expected word in place.
    const uint32_t addiu = site_i_type(0x09, 0, 2, 0xFEC0), other = site_i_type(0x09, 0, 3, 0xFEC0);
    const uint32_t bounds_e[1] = {addiu};
    ws_set_signed_x_bounds(&kSite, bounds_e, 1);
    EXPECT_EQ(int32_t(cpu_ws_site_alu(kSite, addiu, 0, 0, uint32_t(-320))), -373);
    EXPECT_EQ(int32_t(cpu_ws_site_alu(kSite, other, 0, 0, uint32_t(-320))), -320);
    // Keep site: the configured result while widened.
    const uint32_t slt = site_r_type(0x2A, 4, 5, 2), keep_result = 1;
    ws_set_keep_sites(&kSite, &slt, &keep_result, 1);
    EXPECT_EQ(cpu_ws_site_alu(kSite, slt, 9, 3, 0), 1u);
    // Scale site: the rt operand scaled by (160 + 53) / 160.
    const uint32_t slt2 = site_r_type(0x2A, 4, 5, 3), operand = 1, half = 160;
    ws_set_scale_sites(&kSite, &slt2, &operand, &half, 1);
    EXPECT_EQ(cpu_ws_site_alu(kSite, slt2, 200, 160, 0), 1u) << "200 < 213";
    EXPECT_EQ(cpu_ws_site_alu(kSite, slt2, 214, 160, 0), 0u);
}

TEST_F(Sites, HookRows) {
    EXPECT_EQ(ws_hook_screen_x(320 << 16), 426 << 16);
    EXPECT_EQ(ws_hook_signed_bound(-5), -58);
    EXPECT_EQ(ws_hook_signed_bound(0), 0);
    EXPECT_EQ(ws_hook_widen_x(100), 133) << "100 x 48 / 36, rounded";
    EXPECT_EQ(ws_hook_plane_nx(-100), -75);
    EXPECT_EQ(ws_hook_xclip_load(5), 0x7FFFFFFF);
    EXPECT_EQ(ws_hook_scale_ratio(0x7FFFFFFF, 1), 0x7FFFFFFF) << "saturated";
    EXPECT_EQ(ws_hook_angle(512), 604) << "45 degrees widened to 53.1";
    EXPECT_EQ(ws_hook_angle(0), 0);
    EXPECT_EQ(ws_hook_angle(2000), 1023);
    ws_set_extra_override(0);
    EXPECT_EQ(ws_hook_angle(512), 512);
    EXPECT_EQ(ws_hook_screen_x(320 << 16), 320 << 16);
    EXPECT_EQ(ws_hook_widen_x(100), 100);
    uint64_t calls, identity;
    int32_t vanilla, widened;
    ws_angle_counters(&calls, &identity, &vanilla, &widened);
    EXPECT_EQ(calls, 4u);
    EXPECT_EQ(identity, 1u);
    EXPECT_EQ(widened, 1023);
}

// ---- 2D elements in X-squash mode ----

// Aspect-cone sites (16:9 squash: E = 53, so the cone widens by 213/160).
// The camera looks along +Z; the cone's half-angle is 45 degrees, so at
// depth 1000 the 4:3 cone reaches x = 1000 and the widened one x = 1331.
class Cone : public Sites {
protected:
    static constexpr uint32_t kForward = 0x80002000u, kQueue = 0x80002100u, kObject = 0x80003000u;
    void SetUp() override {
        Sites::SetUp();
        mem_raw_write32(kForward, 0);       // X 0, Z 0
        mem_raw_write32(kForward + 4, 0);   // Y 0
        mem_raw_write32(kForward, 4096u << 16);  // forward Z = 4096 (offsets X 0, Z 2, Y 4)
        mem_raw_write32(kObject + 8, 3);    // object type 3
        set_queue(0);
    }
    void load(int hysteresis, int reserve, bool queue_guard) {
        WsConeSite site{kSite, slt, 724, 4, 5, 6, 7, queue_guard};
        const uint32_t counts[3] = {kQueue, 0, 0}, caps[3] = {10, 0, 0}, masks[3] = {1u << 3, 0, 0};
        ws_set_aspect_cone(&site, 1, kForward, nullptr, 8, hysteresis, reserve, counts, caps, masks);
    }
    void set_queue(uint32_t n) { mem_raw_write32(kQueue, n); }
    // The SLT at the site run by the interpreter with the object's registers.
    uint32_t interpret(uint32_t object, int x, int z, int y, uint32_t computed) {
        CpuContext c{};
        c.gpr[4] = object;
        c.gpr[5] = uint32_t(x);
        c.gpr[6] = uint32_t(z);
        c.gpr[7] = uint32_t(y);
        c.gpr[8] = computed ? 0 : 1;  // rs < rt gives `computed`
        c.gpr[9] = 1;
        uint32_t word = slt, next = 0;
        EXPECT_EQ(interp_site_hooks(&c, kSite, &word, &next), 0);
        return c.gpr[10];
    }
    WsConeCounters counters() {
        WsConeCounters k{};
        uint32_t address = 0;
        EXPECT_TRUE(ws_aspect_cone_site_info(kSite, &address, &k));
        EXPECT_EQ(address, kSite | 0x80000000u);
        return k;
    }
    const uint32_t slt = site_r_type(0x2A, 8, 9, 10);
};

TEST_F(Cone, WidenedConeKeepsObjectsAtTheNewEdges) {
    load(0, 0, false);
    struct Row {
        int x, z, y;
        uint32_t computed, result;
        const char *what;
    } rows[] = {
        {0, 1000, 0, 1, 0, "straight ahead"},
        {1200, 1000, 0, 1, 0, "outside 4:3, inside the widened cone"},
        {-1300, 1000, 0, 1, 0, "the left edge widens too"},
        {1400, 1000, 0, 1, 1, "outside the widened cone"},
        {0, -1000, 0, 1, 1, "behind the camera"},
        {0, 1000, 1100, 1, 1, "above the vertical cone, which does not widen"},
        {1400, 1000, 0, 0, 0, "the game's own keep stands"},
    };
    for (const Row &r : rows) EXPECT_EQ(interpret(kObject, r.x, r.z, r.y, r.computed), r.result) << r.what;
    const WsConeCounters k = counters();
    EXPECT_EQ(k.calls, 7u);
    EXPECT_EQ(k.visible_keep, 3u);
    EXPECT_EQ(k.outside_reject, 3u);
    EXPECT_EQ(k.vanilla_keep, 1u);
    // Without extra width every site gives the game's own decision.
    ws_set_extra_override(0);
    EXPECT_EQ(interpret(kObject, 1200, 1000, 0, 1), 1u);
    EXPECT_EQ(interpret(kObject, 0, 1000, 0, 0), 0u);
    EXPECT_EQ(counters().identity_43, 2u);
    ws_set_extra_override(-1);
    // A different instruction word at the address is no site.
    uint32_t out = 0;
    CpuContext c{};
    EXPECT_EQ(core_services.ws_aspect_cone_match(&c, kSite, site_r_type(0x2A, 8, 9, 11), 1, &out), 0);
}

TEST_F(Cone, HysteresisKeepsOnlyObjectsThatWereVisible) {
    load(40, 0, false);  // the band reaches 1000 x 253 / 160 = 1581
    const uint32_t a = kObject, b = kObject + 0x100;
    EXPECT_EQ(interpret(a, 1200, 1000, 0, 1), 0u);  // visible
    frame++;
    EXPECT_EQ(interpret(a, 1500, 1000, 0, 1), 0u) << "drifted into the band: kept";
    EXPECT_EQ(interpret(b, 1500, 1000, 0, 1), 1u) << "never visible: rejected";
    EXPECT_EQ(interpret(a, 1700, 1000, 0, 1), 1u) << "past the band";
    EXPECT_EQ(interpret(a, 1500, 1000, 0, 1), 1u) << "no longer visible";
    const WsConeCounters k = counters();
    EXPECT_EQ(k.hysteresis_keep, 1u);
    EXPECT_EQ(k.outside_reject, 3u);
}

TEST_F(Cone, AFullQueueRejectsObjectsTheGuardWouldAdd) {
    // Guard pixels widen E to 73, but objects in the last 20 of them are only
    // kept while their queue has room: the free widening reaches
    // 1000 x 213 / 160 = 1331, the guarded one 1000 x 233 / 160 = 1456.
    ws_set_guard_pixels(20);
    load(0, 2, true);
    set_queue(7);
    EXPECT_EQ(interpret(kObject, 1400, 1000, 0, 1), 0u) << "guard keep with room in the queue";
    set_queue(8);
    EXPECT_EQ(interpret(kObject, 1400, 1000, 0, 1), 1u) << "the reserve of 2 of 10 is kept free";
    EXPECT_EQ(interpret(kObject, 1300, 1000, 0, 1), 0u) << "inside the free widening: no queue check";
    EXPECT_EQ(interpret(0, 1400, 1000, 0, 1), 1u) << "no object to check";
    mem_raw_write32(kObject + 8, 5);  // a type no queue takes
    EXPECT_EQ(interpret(kObject, 1400, 1000, 0, 1), 0u);
    const WsConeCounters k = counters();
    EXPECT_EQ(k.guard_keep, 2u);
    EXPECT_EQ(k.queue_reject, 2u);
    EXPECT_EQ(k.visible_keep, 1u);
    WsConeCounters global{};
    uint32_t high[3] = {};
    ws_aspect_cone_counters(&global, high);
    EXPECT_EQ(high[0], 8u) << "the largest queue count seen";
    EXPECT_EQ(global.calls, k.calls);
    ws_set_guard_pixels(0);
}

TEST_F(Sites, SpriteSqueezeKeepsItsThirdAnchored) {
    ws_configure(16, 9, 0, 1, 1);
    struct Row {
        int x, w;
        int x_after, w_after;
    } rows[] = {
        {8, 16, 6, 12},      // left third: toward 0
        {152, 16, 154, 12},  // middle: toward 160
        {296, 16, 302, 12},  // right third: toward 320
    };
    for (const Row &r : rows) {
        int x = r.x, y = 10, h = 16;
        EXPECT_EQ(ws_squash_sprite(&x, &y, r.w, &h), r.w_after) << r.x;
        EXPECT_EQ(x, r.x_after) << r.x;
        EXPECT_EQ(y, 10);
        EXPECT_EQ(h, 16);
    }
    // Without the HUD option, untagged rectangles stay as they are.
    ws_configure(16, 9, 0, 0, 1);
    int x = 8, y = 0, h = 16;
    EXPECT_EQ(ws_squash_sprite(&x, &y, 16, &h), 0);
    EXPECT_EQ(x, 8);
}

TEST_F(Sites, TaggedSpriteSqueezesTowardItsAnchorForTwoFrames) {
    ws_configure(16, 9, 0x80002000u, 0, 1);
    mem_raw_write32(0x80002000u, 100);  // anchor x
    CpuContext c{};
    c.gpr[4] = 0x80030000u;  // the primitive the HUD builder fills
    ws_hook_sprite_tag(&c);
    gpu_state.packet_source = 0x80030000u;
    for (int age = 0; age < 4; age++) {
        int x = 140, y = 0, h = 8;
        const int w = ws_squash_sprite(&x, &y, 8, &h);
        if (age <= 2) {
            EXPECT_EQ(w, 6) << age;
            EXPECT_EQ(x, 130) << age;
        } else {
            EXPECT_EQ(w, 0) << "the tag has expired";
        }
        frame++;
    }
    gpu_state.packet_source = 0xFFFFFFFFu;
}

}  // namespace

namespace {

// Native-wide mode on the software rasteriser: the drawing area of a
// displayed buffer selects that buffer's wide surface, primitives past the
// 4:3 edges are kept as far as the margin reaches and land in it, and a
// fill of the buffer clears the surface's rows too.
class NativeWide : public Widescreen {
protected:
    void SetUp() override {
        Widescreen::SetUp();
        ws_set_full_2d(1);
        gpu_gp1_write(0x05000000u);  // display at (0, 0)
        gpu_gp1_write(0x05000140u);  // and at (320, 0): both buffers are remembered
        gpu_gp1_write(0x05000000u);
    }
    void TearDown() override {
        rb_set_wide_extent(0, 0);
        Widescreen::TearDown();
    }
    void draw_area(int x1, int x2) { gp0({0xE3000000u | uint32_t(x1), 0xE4000000u | 239u << 10 | uint32_t(x2)}); }
    // Pixel of the wide surface of display buffer `key` (1x, 0xFFRRGGBB).
    uint32_t surface_px(int key, int x, int y) {
        std::vector<uint32_t> out(size_t(426) * 512);
        int w = 0, h = 0;
        if (rb_wide_dump_full(out.data(), int(out.size()), &w, &h, key) == 0 || x >= w || y >= h) return 0;
        return out[size_t(y) * size_t(w) + size_t(x)];
    }
    // A red flat triangle from x0 to x1 (drawing coordinates) on rows 100..110.
    void triangle(int x0, int x1) {
        const uint32_t y0 = 100u << 16, y1 = 110u << 16;
        gp0({0x200000FFu, (uint32_t(x0) & 0xFFFF) | y0, (uint32_t(x1) & 0xFFFF) | y0, (uint32_t(x0) & 0xFFFF) | y1});
    }
};

TEST_F(NativeWide, DrawingAreaOfADisplayedBufferGetsTheMargin) {
    struct Row {
        int mode, x1, x2;
        int margin, on_display;
    } rows[] = {
        {2, 0, 319, 53, 1},    // the shown buffer
        {2, 320, 639, 53, 0},  // the other remembered buffer (double buffering)
        {2, 640, 959, 0, 0},   // off-screen work area
        {1, 0, 319, 0, 0},     // squash mode draws no wider picture
        {0, 0, 319, 0, 0},
    };
    for (const Row &r : rows) {
        ws_configure(16, 9, 0, 0, r.mode);
        draw_area(r.x1, r.x2);
        int x = -1;
        EXPECT_EQ(ws_draw_area_margin(), r.margin) << "mode " << r.mode << " area at " << r.x1;
        EXPECT_EQ(ws_draw_area_on_display(&x), r.on_display) << "mode " << r.mode << " area at " << r.x1;
        if (r.on_display) {
            EXPECT_EQ(x, 0);
        }
    }
    EXPECT_EQ(ws_is_display_x(320), 1);
    EXPECT_EQ(ws_is_display_x(640), 0);
}

TEST_F(NativeWide, PrimitivesPastTheEdgeReachTheMarginsOfTheBufferTheyDrawInto) {
    ws_configure(16, 9, 0, 0, 2);
    draw_area(320, 639);  // the back buffer
    gp0({0xE5000000u | 320u});
    triangle(-40, -10);  // 40..10 pixels left of the back buffer's picture
    // Console VRAM keeps its own clip: nothing left of the drawing area...
    EXPECT_EQ(gpu_vram_array[105 * 1024 + 290], 0u);
    // ...but the back buffer's wide surface shows it in its left margin.
    EXPECT_EQ(surface_px(320, 53 - 30, 105), 0xFFFF0000u);
    EXPECT_EQ(surface_px(0, 53 - 30, 105), 0xFF000000u) << "the shown buffer's surface is untouched";
    // Beyond the margin stays culled.
    triangle(-100, -60);
    EXPECT_EQ(surface_px(320, 0, 105), 0xFF000000u);
    // A fill of the back buffer clears its surface rows, margins included.
    gp0({0x0200FF00u, 320u | 100u << 16, 320u | 20u << 16});
    EXPECT_EQ(surface_px(320, 53 - 30, 105), 0xFF00FF00u);
    EXPECT_EQ(surface_px(320, 0, 119), 0xFF00FF00u);
    EXPECT_EQ(surface_px(320, 425, 100), 0xFF00FF00u);
    EXPECT_EQ(surface_px(320, 0, 120), 0xFF000000u);

    // The culling bounds themselves (drawing offset included): the margin
    // in native-wide mode, the drawing area otherwise.
    const int xs[3] = {320 - 40, 320 - 10, 320 - 40}, ys[3] = {100, 100, 110};
    const int far[3] = {320 - 100, 320 - 54, 320 - 100};
    const int right[3] = {640 + 52, 640 + 60, 640 + 60};
    EXPECT_EQ(gpu_polygon_culled(xs, ys, 3), 0);
    EXPECT_EQ(gpu_polygon_culled(far, ys, 3), 1);
    EXPECT_EQ(gpu_polygon_culled(right, ys, 3), 0);
    EXPECT_EQ(gpu_rect_culled(320 - 53, 100, 1, 1), 0);
    EXPECT_EQ(gpu_rect_culled(320 - 54, 100, 1, 1), 1);
    EXPECT_EQ(gpu_rect_culled(640 + 52, 100, 1, 1), 0);
    EXPECT_EQ(gpu_rect_culled(640 + 53, 100, 1, 1), 1);
    ws_configure(16, 9, 0, 0, 1);  // squash mode draws no wider picture
    EXPECT_EQ(gpu_polygon_culled(xs, ys, 3), 1);
    EXPECT_EQ(gpu_rect_culled(319, 100, 1, 1), 1);
}

}  // namespace

namespace {

TEST_F(NativeWide, FullWidthBackdropQuadsAreStretchedAcrossTheMargins) {
    ws_configure(16, 9, 0, 0, 2);
    ws_set_nw_backdrop(1);
    struct Row {
        const char *what;
        int xs[4], ys[4];
        int stretched;
        int want[4];
    } rows[] = {
        {"full width", {0, 320, 0, 320}, {0, 0, 240, 240}, 1, {-53, 373, -53, 373}},
        {"within 24 of both edges", {20, 300, 20, 300}, {10, 10, 100, 100}, 1, {-26, 346, -26, 346}},
        {"only 60 high", {0, 320, 0, 320}, {0, 0, 60, 60}, 0, {}},
        {"narrower than the picture", {40, 320, 40, 320}, {0, 0, 240, 240}, 0, {}},
        {"a slanted corner", {0, 320, 100, 320}, {0, 0, 240, 240}, 0, {}},
    };
    for (const Row &r : rows) {
        int xs[4] = {r.xs[0], r.xs[1], r.xs[2], r.xs[3]};
        EXPECT_EQ(ws_quad_background(xs, r.ys), r.stretched) << r.what;
        for (int i = 0; i < 4; i++) EXPECT_EQ(xs[i], r.stretched ? r.want[i] : r.xs[i]) << r.what << " vertex " << i;
    }
    int xs[4] = {0, 320, 0, 320};
    const int ys[4] = {0, 0, 240, 240};
    ws_set_nw_backdrop(0);
    EXPECT_EQ(ws_quad_background(xs, ys), 0) << "option off";
    ws_set_nw_backdrop(1);
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_quad_background(xs, ys), 0) << "squash mode";

    // Through the GPU: a flat full-screen quad covers the whole wide row.
    ws_configure(16, 9, 0, 0, 2);
    draw_area(0, 319);
    gp0({0x2800FF00u, 0u, 320u, 240u << 16, 320u | 240u << 16});
    EXPECT_EQ(surface_px(0, 0, 120), 0xFF00FF00u);
    EXPECT_EQ(surface_px(0, 425, 120), 0xFF00FF00u);
}

TEST_F(NativeWide, SwitchingTheDisplayOffClearsTheMarginsWhenAsked) {
    ws_configure(16, 9, 0, 0, 2);
    draw_area(0, 319);
    rb_wide_fill_rows(0, 0, 240, 0x7FFF);
    rb_wide_fill_rows(320, 0, 240, 0x7FFF);
    gpu_gp1_write(0x03000001u);  // off, without the option: kept
    EXPECT_EQ(surface_px(0, 0, 10), 0xFFFFFFFFu);
    gpu_gp1_write(0x03000000u);
    ws_set_clear_reveal(1);
    gpu_gp1_write(0x03000001u);  // off: both margins of both buffers cleared
    for (int key : {0, 320}) {
        EXPECT_EQ(surface_px(key, 0, 10), 0xFF000000u) << key;
        EXPECT_EQ(surface_px(key, 52, 239), 0xFF000000u) << key;
        EXPECT_EQ(surface_px(key, 53, 10), 0xFFFFFFFFu) << key << ": the picture stays";
        EXPECT_EQ(surface_px(key, 373, 10), 0xFF000000u) << key;
    }
    rb_wide_fill_rows(0, 0, 240, 0x7FFF);
    gpu_gp1_write(0x03000001u);  // already off: nothing happens
    EXPECT_EQ(surface_px(0, 0, 10), 0xFFFFFFFFu);
}

TEST_F(NativeWide, BackdropModesReportedToTheRenderer) {
    ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_native_wide_surface_active(), 0);
    ws_set_nw_flat_backdrop(1);
    EXPECT_EQ(ws_native_wide_surface_active(), 1);
    EXPECT_EQ(ws_nw_untagged_option(), 1);
    ws_set_nw_flat_backdrop(0);
    ws_set_nw_phase_backdrop(1);
    EXPECT_EQ(ws_native_wide_surface_active(), 1);
    EXPECT_EQ(ws_nw_untagged_option(), 0);
    ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_native_wide_surface_active(), 0) << "not wider than 4:3";
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_native_wide_surface_active(), 0) << "squash mode";
}

}  // namespace

namespace {

// The background probe: a one-layer map of 256-pixel blocks, its tile set
// and a refill ring that holds what the map names, then a ring cell that
// differs; columns left of the layer's first block and a map without
// pointers are not compared, and pointers into device ports read nothing.
// The two map pointers sit where the game's configuration says.
class Bg2dProbe : public Widescreen {
protected:
    static constexpr uint32_t kLayer = 0x80050000u, kMapSize = 0x80051000u, kStride = 0x80051004u;
    static constexpr uint32_t kMap = 0x80052000u, kTiles = 0x80060000u, kRing = 0x80070000u;
    static constexpr uint32_t kMapPtr = 0x1F800104u, kTilePtr = 0x80051008u;
    void SetUp() override {
        Widescreen::SetUp();
        gpu_get_freshfix_layout(saved);
        gpu_set_freshfix_layout(kLayer, kRing, kMapSize, kStride, 64, 1, 84, 1000);
        for (uint32_t a = 0; a < 84; a += 4) mem_raw_write32(kLayer + a, 0);
        mem_raw_write16(kLayer + 10, 0);   // scroll x
        mem_raw_write16(kLayer + 14, 16);  // scroll y: the first row is ring row 0
        mem_raw_write8(kLayer + 77, 0);    // blocks 0..3
        mem_raw_write8(kLayer + 78, 3);
        mem_raw_write8(kLayer + 82, 0xFF);  // no linked layer
        mem_raw_write8(kMapSize, 4);        // four blocks per map row
        mem_raw_write16(kStride, 16);
        ws_set_bg2d_map_pointers(kMapPtr, kTilePtr);
        mem_raw_write32(kMapPtr, kMap);
        mem_raw_write32(kTilePtr, kTiles);
        const uint8_t blocks[2][4] = {{2, 5, 0, 0}, {7, 1, 0, 0}};
        for (int r = 0; r < 2; r++)
            for (int b = 0; b < 4; b++) mem_raw_write8(kMap + 4 * uint32_t(r) + uint32_t(b), blocks[r][b]);
        // Tile (block, row, column) holds block << 8 | row << 4 | column.
        for (uint32_t block = 0; block < 8; block++)
            for (uint32_t ty = 0; ty < 16; ty++)
                for (uint32_t tx = 0; tx < 16; tx++)
                    mem_raw_write16(kTiles + 512 * block + 32 * ty + 2 * tx, block << 8 | ty << 4 | tx);
        // The ring: cell (row, column) of the screen's 16-pixel grid holds
        // the tile the map names there.
        for (uint32_t row = 0; row < 18; row++)
            for (uint32_t col = 0; col < 21; col++) {
                const uint32_t block = blocks[row / 16][col / 16];
                mem_raw_write16(kRing + 2 * (row * 64 + col), block << 8 | (row % 16) << 4 | (col % 16));
            }
    }
    void TearDown() override {
        gpu_set_freshfix_layout(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5], saved[6], saved[7]);
        mem_raw_write32(kMapPtr, 0);
        mem_raw_write32(kTilePtr, 0);
        ws_set_bg2d_map_pointers(0, 0);
        Widescreen::TearDown();
    }
    uint32_t saved[8];
};

TEST_F(Bg2dProbe, RingCellsAreComparedWithTheMapsTiles) {
    int bad = -1;
    EXPECT_EQ(ws_bg2d_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    mem_raw_write16(kRing + 2 * (17 * 64 + 20), 0x1234);  // second block row, last column
    EXPECT_EQ(ws_bg2d_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 1);
    // Columns left of the first block are skipped: from block 1 on only the
    // five columns at x 256..320 are compared.
    mem_raw_write8(kLayer + 77, 1);
    EXPECT_EQ(ws_bg2d_validate(&bad), 5 * 18);
    EXPECT_EQ(bad, 1);
    mem_raw_write8(kLayer + 77, 0);
    // A tile set pointer into the CD-ROM ports reads as 0, never the port.
    mem_raw_write32(kTilePtr, 0x1F801800u);
    EXPECT_EQ(ws_bg2d_validate(&bad), 21 * 18);
    EXPECT_GT(bad, 300);
    mem_raw_write32(kTilePtr, 0);  // no tile set: nothing compared
    EXPECT_EQ(ws_bg2d_validate(&bad), 0);
    EXPECT_EQ(bad, 0);
    mem_raw_write32(kTilePtr, kTiles);
    // The fixed scratchpad words of another game's layout mean nothing here.
    mem_raw_write32(0x1F800004u, 0x80099000u);
    mem_raw_write32(0x1F800008u, 0x80099000u);
    EXPECT_EQ(ws_bg2d_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 1) << "only the changed ring cell";
    mem_raw_write32(0x1F800004u, 0);
    mem_raw_write32(0x1F800008u, 0);
    ws_set_bg2d_map_pointers(0, kTilePtr);
    EXPECT_EQ(ws_bg2d_validate(&bad), 0) << "no block map pointer configured";
    ws_set_bg2d_map_pointers(kMapPtr, kTilePtr);
    gpu_set_freshfix_layout(kLayer, kRing, kMapSize, kStride, 64, 0, 84, 1000);
    EXPECT_EQ(ws_bg2d_validate(&bad), 0) << "no layers";
    EXPECT_EQ(bad, 0);
    gpu_set_freshfix_layout(kLayer, kRing, kMapSize, kStride, 0, 1, 84, 1000);
    EXPECT_EQ(ws_bg2d_validate(&bad), 0) << "no ring";

    EXPECT_EQ(ws_refill_flag(), 1);
    ws_set_refill_flag(0);
    EXPECT_EQ(ws_refill_flag(), 0);
    ws_set_refill_flag(1);
}

}  // namespace
