// The renderer's diagnostic readers on a real (surfaceless) GL context: the
// 1x peek of the scaled surface, its comparison with the CPU copy, the
// coherence state, batch sites, the frame timing aggregates, the scale
// record and the render-pass / stereo status.
#include "gl/gl_diag.h"
#include "gl/gl_backend.h"
#include "gl/gl_dynres_ops.h"
#include "gl/gl_timer.h"
#include "gl/tests/gl_fixture.h"

#include <cstring>
#include <vector>

#include "core/machine/mode_words.h"
#include "gl/tests/vram_words.h"

namespace {

struct GlDiag : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(2);
        gl_test_reset_gpu();
        gl_perf_history_reset();
    }
    void TearDown() override {
        if (gl_render_thread_active())
            gl_render_thread_stop_restore();
        gl_set_dynamic_resolution(0);
        gl_dynres_apply_pending();
        gl_set_pass_conditions(GlPassConditions{});
        gl_pass_force_refuse(0);
        gl_perf_history_reset();
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST_F(GlDiag, PeekReadsWhatTheGpuDrewAtOneX) {
    rb_fill(16, 8, 32, 4, rgb15(31, 0, 0));
    rb_draw_flat_triangle(100, 100, 140, 100, 100, 140, rgb15(0, 31, 0));
    // The CPU copy has not seen the draws: the peek reads the GPU surface.
    EXPECT_EQ(gpu_vram_array[size_t(9) * 1024 + 20], 0);
    uint16_t row[8] = {};
    ASSERT_EQ(gl_read_fbo_peek(44, 9, 8, 1, row), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(row[i], rgb15(31, 0, 0)) << i;  // x 44..47 inside the fill
    for (int i = 4; i < 8; ++i) EXPECT_EQ(row[i], 0) << i;                // x 48.. outside
    uint16_t tri = 0;
    ASSERT_EQ(gl_read_fbo_peek(102, 102, 1, 1, &tri), 1);
    EXPECT_EQ(tri, rgb15(0, 31, 0));
    // The peek left a coherency event of its own.
    GlCohEvent e{};
    ASSERT_TRUE(gl_coh_get(gl_coh_total() - 1, &e));
    EXPECT_EQ(e.kind, GL_COH_PEEK);
    EXPECT_EQ(e.x0, 102);
    EXPECT_EQ(e.y1, 102);
}

TEST_F(GlDiag, PeekRefusesRectanglesOutsideVram) {
    uint16_t out[64];
    struct Case {
        int x, y, w, h;
    } cases[] = {{1000, 0, 30, 1}, {0, 500, 1, 13}, {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0},
                 // sums that overflow a signed int: far outside, never a read
                 {0x7FFFFFF0, 0, 0x20, 1}, {0, 0x7FFFFFF0, 1, 0x20}, {2, 0, 0x7FFFFFFF, 1},
                 {0, 2, 1, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case &c : cases) EXPECT_EQ(gl_read_fbo_peek(c.x, c.y, c.w, c.h, out), 0) << c.x << "," << c.y;
    EXPECT_EQ(gl_read_fbo_peek(1023, 511, 1, 1, out), 1);  // the last pixel is inside
    EXPECT_EQ(gl_read_fbo_peek(0, 0, 1, 1, nullptr), 0);
}

TEST_F(GlDiag, VramDiffOfIdenticalCopiesHasNoMismatch) {
    rb_fill(0, 0, 64, 64, rgb15(3, 9, 27));
    gl_sync_cpu();
    GlVramDiff d{};
    ASSERT_EQ(gl_read_vram_diff(&d), 1);
    EXPECT_EQ(d.mismatches, 0u);
    EXPECT_EQ(d.bbox[0], 1024);
    EXPECT_EQ(d.bbox[1], 512);
    EXPECT_EQ(d.bbox[2], -1);
    EXPECT_EQ(d.bbox[3], -1);
}

TEST_F(GlDiag, VramDiffSamplesEvery977thMismatch) {
    gl_sync_cpu();
    // 2000 pixels the GPU holds and the CPU copy does not: a 1000 x 2 fill
    // at (10, 20), with the CPU copy left stale on purpose.
    rb_fill(10, 20, 1000, 2, rgb15(31, 31, 0));
    gl_flush_pending();
    GlVramDiff d{};
    ASSERT_EQ(gl_read_vram_diff(&d), 4);  // samples 1, 978, 1955 + 1
    EXPECT_EQ(d.mismatches, 2000u);
    EXPECT_EQ(d.bbox[0], 10);
    EXPECT_EQ(d.bbox[1], 20);
    EXPECT_EQ(d.bbox[2], 1009);
    EXPECT_EQ(d.bbox[3], 21);
    const int expect[3][2] = {{10, 20}, {10 + 977, 20}, {10 + 954, 21}};  // 1955th = second row, x 10+954
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.sample_xy[i][0], expect[i][0]) << i;
        EXPECT_EQ(d.sample_xy[i][1], expect[i][1]) << i;
        EXPECT_EQ(d.sample_value[i][0], rgb15(31, 31, 0)) << i;
        EXPECT_EQ(d.sample_value[i][1], 0) << i;
    }
}

TEST_F(GlDiag, DiagShowsPendingUploadsAndTheRefreshRect) {
    gl_sync_cpu();
    gl_flush_pending();
    int newer = -1, pending[5], pack[5];
    gl_diag(&newer, pending, pack);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pending[i], 0) << i;  // none: all zero
    // Two CPU rectangles queued for the GPU, far apart so they stay two.
    gl_queue_vram_upload(300, 40, 2, 2);
    gl_queue_vram_upload(10, 200, 1, 1);
    gl_diag(&newer, pending, pack);
    EXPECT_EQ(pending[0], 2);
    EXPECT_EQ(pending[1], 10);
    EXPECT_EQ(pending[2], 40);
    EXPECT_EQ(pending[3], 301);
    EXPECT_EQ(pending[4], 200);
    gl_flush_pending();
    EXPECT_EQ(newer, 0);
    // A draw makes the GPU newer and widens the index refresh rectangle.
    rb_draw_flat_triangle(500, 300, 520, 300, 500, 320, rgb15(1, 1, 1));
    gl_flush_pending();
    gl_diag(&newer, pending, pack);
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(pack[0], 1);
    EXPECT_LE(pack[1], 500);
    EXPECT_GE(pack[3], 519);
}

TEST_F(GlDiag, BatchSitesCopiesOccupiedSlotsInOrderUpToCapacity) {
    GlSiteSlot saved[128];
    std::memcpy(saved, gl_renderer_state.sites[1], sizeof saved);
    std::memset(gl_renderer_state.sites[1], 0, sizeof saved);
    for (int i = 0; i < 10; ++i) gl_renderer_state.sites[1][i * 7] = GlSiteSlot{uint32_t(100 + i), uint64_t(i + 1)};
    int32_t sites[16];
    uint64_t counts[16];
    ASSERT_EQ(gl_batch_sites(1, sites, counts, 4), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sites[i], 100 + i);
        EXPECT_EQ(counts[i], uint64_t(i + 1));
    }
    EXPECT_EQ(gl_batch_sites(1, sites, counts, 16), 10);
    std::memcpy(gl_renderer_state.sites[1], saved, sizeof saved);
}

TEST_F(GlDiag, FrameAggregatesSplitByKind) {
    double out[18];
    EXPECT_EQ(gl_perf_aggregate(-1, out), 0);
    for (double v : out) EXPECT_EQ(v, 0.0);
    // Two 4:3 frames and one wide one.
    GlPerfRecord a{};
    a.interval_ms = 16.0, a.present_cpu_ms = 2.0, a.frame_gpu_ms = 4.0, a.prims = 100, a.kind = 0;
    GlPerfRecord b = a;
    b.interval_ms = 20.0, b.present_cpu_ms = 4.0, b.frame_gpu_ms = 6.0, b.prims = 300;
    GlPerfRecord w = a;
    w.interval_ms = 33.0, w.wide_gpu_ms = 1.5, w.wide_draws = 3, w.kind = 1;
    gl_perf_history_append(a);
    gl_perf_history_append(b);
    gl_perf_history_append(w);
    ASSERT_EQ(gl_perf_aggregate(0, out), 2);
    EXPECT_DOUBLE_EQ(out[0], 2);
    EXPECT_DOUBLE_EQ(out[1], 18.0);  // mean total
    EXPECT_DOUBLE_EQ(out[2], 20.0);  // max total
    EXPECT_DOUBLE_EQ(out[3], 15.0);  // mean of total - present wall
    EXPECT_DOUBLE_EQ(out[4], 3.0);
    EXPECT_DOUBLE_EQ(out[5], 5.0);
    EXPECT_DOUBLE_EQ(out[6], 6.0);
    EXPECT_DOUBLE_EQ(out[9], 200.0);
    ASSERT_EQ(gl_perf_aggregate(1, out), 1);
    EXPECT_DOUBLE_EQ(out[10], 1.5);
    EXPECT_DOUBLE_EQ(out[12], 3.0);
    EXPECT_EQ(gl_perf_aggregate(-1, out), 3);
    // Only the newest 256 records count.
    for (int i = 0; i < 300; ++i) gl_perf_history_append(w);
    EXPECT_EQ(gl_perf_aggregate(-1, out), 256);
    EXPECT_EQ(gl_perf_aggregate(0, out), 0);
}

// Each timed frame notes the textured share of its primitives: three
// textured triangles and one flat one per frame give 0.75; a frame that
// drew nothing is not counted.
TEST_F(GlDiag, FramesNoteTheTexturedShareOfTheirPrimitives) {
    if (!gl_fn.glGenQueries || !gl_fn.glGetQueryObjectui64v)
        GTEST_SKIP() << "no timer queries";
    ASSERT_EQ(gl_perf_init(1), 1);
    auto frame = [](int textured, int flat) {
        for (int i = 0; i < textured; i++)
            rb_draw_textured_triangle(600 + i * 4, 400, 0, 0, 603 + i * 4, 400, 3, 0, 600 + i * 4, 403, 0, 3, 0, 0,
                                      10);
        for (int i = 0; i < flat; i++) rb_draw_flat_triangle(10, 10, 40, 10, 10, 40, rgb15(0, 31, 0));
        gl_flush_batches(0);
        gl_present_stats_begin();
        gl_present_stats_end(0);
    };
    frame(0, 0);  // starts the counts at this point
    gl_perf_history_reset();
    double share = -1.0;
    EXPECT_EQ(gl_perf_prim_split(&share), 0u);
    EXPECT_EQ(share, 0.0);
    for (int i = 0; i < 4; i++) frame(3, 1);
    frame(0, 0);
    frame(2, 0);
    EXPECT_EQ(gl_perf_prim_split(nullptr), 5u);
    EXPECT_EQ(gl_perf_prim_split(&share), 5u);
    EXPECT_DOUBLE_EQ(share, (4 * 0.75 + 1.0) / 5.0);
}

// The snapshot reports a level left pending for the next present (dynamic
// resolution switched off below its ceiling) until a present applies it;
// while the render thread records, the level is the render thread's to
// apply and the snapshot shows none.
TEST_F(GlDiag, DynresSnapshotReportsThePendingLevel) {
    gl_set_dynamic_resolution(1);
    ASSERT_EQ(gl_dynres_ceiling(), 2);
    GlDynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.pending, 0);
    ASSERT_EQ(gl_dynres_request_level(1), 1);
    gl_set_dynamic_resolution(0);
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.level, 1);
    EXPECT_EQ(snap.pending, 2);
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.pending, 0);
    gl_render_thread_stop_restore();
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.pending, 2);
    EXPECT_EQ(gl_dynres_apply_pending(), 1);
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.pending, 0);
    EXPECT_EQ(snap.level, 2);
}

TEST_F(GlDiag, ScaleRecordFollowsTheSurface) {
    GlScaleInfo s{};
    ASSERT_EQ(gl_scale_info(&s), 1);
    EXPECT_EQ(s.effective_scale, 2);
    EXPECT_EQ(s.fbo_w, 2048);
    EXPECT_EQ(s.fbo_h, 1024);
    EXPECT_GE(s.max_scale, 1);
    EXPECT_LE(s.max_scale, 32);
    EXPECT_EQ(gl_scale_info(nullptr), 0);
}

int yes() { return 1; }

TEST_F(GlDiag, PassAndStereoAvailabilityFollowTheirOrder) {
    // Without a temporal blend source a pass cannot run: the renderer's 1.
    EXPECT_EQ(gl_render_pass_availability(), 1);
    GlPassConditions c{};
    c.blend_source = [] { return 0; };
    gl_set_pass_conditions(c);
    EXPECT_EQ(gl_render_pass_availability(), 0);
    c.blend_source = [] { return 6; };
    gl_set_pass_conditions(c);
    EXPECT_EQ(gl_render_pass_availability(), 6);
    gl_pass_force_refuse(1);
    EXPECT_EQ(gl_render_pass_availability(), 2);
    EXPECT_EQ(gl_stereo_availability(), 2);
    gl_pass_force_refuse(0);
    EXPECT_EQ(gl_stereo_availability(), 0);
    // Fast-forward outranks the renderer; a replay or lockstep outranks both.
    c.fast_forward = yes;
    gl_set_pass_conditions(c);
    gl_pass_force_refuse(1);
    EXPECT_EQ(gl_render_pass_availability(), 5);
    c.replaying = yes;
    gl_set_pass_conditions(c);
    EXPECT_EQ(gl_render_pass_availability(), 4);
    EXPECT_EQ(gl_stereo_availability(), 4);
    c = GlPassConditions{};
    c.blend_source = [] { return 0; };
    gl_set_pass_conditions(c);
    gl_pass_force_refuse(0);
    lockstep_mode = 1;
    EXPECT_EQ(gl_render_pass_availability(), 4);
    lockstep_mode = 0;
    // Every counter of a fresh system is zero, and a reset keeps them so.
    uint64_t pass[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS];
    uint64_t stereo[GL_STEREO_STATS_WORDS];
    gl_render_pass_reset();
    gl_render_pass_stats_copy(pass);
    gl_stereo_stats_copy(stereo);
    for (uint64_t v : pass) EXPECT_EQ(v, 0u);
    for (uint64_t v : stereo) EXPECT_EQ(v, 0u);
    EXPECT_EQ(gl_render_pass_flag(), 0);
}

// What the backend says of a pass and of a local pair, state by state: a
// missing surface or a 24-bit display first (1), then the modes that rule
// them out (2), with the refusal switch counting in both.
TEST_F(GlDiag, BackendAndLocalPairCodesFollowTheRenderersModes) {
    struct Case {
        const char *name;
        int dual, hires, hd, latch24, refuse;
        int backend, local_pair;
    } cases[] = {
        {"plain", 0, 0, 0, 0, 0, 2, 0},
        {"dual raster", 1, 0, 0, 0, 0, 0, 0},
        {"dual raster, high-resolution window", 1, 1, 0, 0, 0, 2, 2},
        {"dual raster, HD textures", 1, 0, 1, 0, 0, 0, 2},
        {"dual raster, refused", 1, 0, 0, 0, 1, 2, 2},
        {"24-bit display", 1, 0, 0, 1, 0, 1, 1},
    };
    GlRendererState &g = gl_renderer_state;
    const int saved_dual = gl_settings.dual_raster;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gl_settings.dual_raster = c.dual;
        g.hires_window_mode = c.hires;
        g.hd_texture_mode = c.hd;
        g.latch24 = c.latch24;
        gl_pass_force_refuse(c.refuse);
        EXPECT_EQ(gl_render_pass_backend_code(), c.backend);
        EXPECT_EQ(gl_local_pair_unavailable(), c.local_pair);
    }
    g.hires_window_mode = g.hd_texture_mode = g.latch24 = 0;
    gl_settings.dual_raster = saved_dual;
    gl_pass_force_refuse(0);
    gl_pass_set_flip_shown(1);
    EXPECT_EQ(gl_pass_flip_shown(), 1);
    gl_pass_set_flip_shown(0);
    EXPECT_EQ(gl_pass_flip_shown(), 0);
    // A mod session's start switches the flip display off again.
    gl_pass_set_flip_shown(1);
    gl_render_pass_reset();
    EXPECT_EQ(gl_pass_flip_shown(), 0);
}

// The swap interval as the renderer's context reports it: what was set on
// it, -2 for a context that was never told one, and the stored value while
// the present thread swaps on a context of its own.
TEST_F(GlDiag, SwapIntervalIsReadFromTheContextOrThePresentThread) {
    const int saved = gl_settings.swap_interval;
    gl_set_swap_interval(0);
    EXPECT_EQ(gl_get_swap_interval(), 0);
    gl_note_present_thread_running(1);
    gl_settings.swap_interval = 1;  // stored for the present thread's context
    EXPECT_EQ(gl_get_swap_interval(), 1);
    gl_note_present_thread_running(0);
    EXPECT_EQ(gl_get_swap_interval(), 0);
    gl_set_swap_interval(saved);
    // The present thread's wish keeps its slots within 2..4.
    const int rows[][2] = {{9, 4}, {0, 2}, {3, 3}};
    for (const auto &r : rows) {
        gl_set_present_thread(1, r[0]);
        int slots = 0;
        EXPECT_EQ(gl_present_thread_wanted(&slots), 1);
        EXPECT_EQ(slots, r[1]);
    }
    gl_set_present_thread(0, 3);
    EXPECT_EQ(gl_present_thread_wanted(nullptr), 0);
}

// Restaging after a state load: a CPU copy changed behind the GPU surface
// (and a pending upload rect dropped) reaches the surface whole.
TEST_F(GlDiag, RestagingUploadsTheWholeCpuCopy) {
    GlRendererState &g = gl_renderer_state;
    ASSERT_NE(gl_vram_shadow, nullptr);
    auto want = [](int x, int y) { return uint16_t((0x7C1F ^ (x * 3 + y)) & 0x7FFF); };
    // The scaled surface's texel of VRAM (x, y) as a 15-bit colour.
    auto surface = [&](int x, int y) {
        const int sc = g.surface_scale;
        uint8_t px[4] = {};
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        glReadPixels(x * sc, y * sc, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        auto k = [&](int c) { return gl_settings.accurate_blending ? (c + 4) / 8 : (c * 31 + 127) / 255; };
        return uint16_t(k(px[0]) | k(px[1]) << 5 | k(px[2]) << 10);
    };
    for (int y = 0; y < 512; y += 97)
        for (int x = 0; x < 1024; x += 131) gl_vram_shadow[size_t(y) * 1024 + size_t(x)] = want(x, y);
    gl_flush_batches(0);
    EXPECT_NE(surface(131, 97), want(131, 97)) << "the surface had not seen the CPU copy yet";
    gl_restage_vram_after_savestate();
    EXPECT_EQ(g.upload_count, 0);
    EXPECT_EQ(g.latch24, 0);
    for (int y = 0; y < 512; y += 97)
        for (int x = 0; x < 1024; x += 131) EXPECT_EQ(surface(x, y), want(x, y)) << x << "," << y;
}

// Arming keeps the path (at most 400 bytes) and the count; an empty or
// missing path or a count below 1 disarms; stereo dumps stop at 100 pairs.
TEST(GlDiagFresh, DumpArmingKeepsPathAndCount) {
    const std::string long_path(500, 'p');
    struct Case {
        bool stereo;
        const char *path;
        int count;
        int armed;
        size_t path_length;
    } cases[] = {
        {false, "/d/passes", 3, 3, 9},   {false, "", 3, 0, 0},          {false, nullptr, 3, 0, 0},
        {false, "/d/passes", 0, 0, 0},   {false, "/d/passes", -2, 0, 0}, {false, long_path.c_str(), 1000, 1000, 400},
        {true, "/d/pairs", 7, 7, 8},     {true, "/d/pairs", 150, 100, 8}, {true, "/d/pairs", 0, 0, 0},
        {true, long_path.c_str(), 1, 1, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stereo ? "stereo " : "pass ") + std::string(c.path ? c.path : "(null)").substr(0, 12) + " " +
                     std::to_string(c.count));
        // A dump armed before is replaced (or disarmed) by the new call.
        (c.stereo ? gl_stereo_dump_arm : gl_pass_dump_arm)("/d/before", 9);
        (c.stereo ? gl_stereo_dump_arm : gl_pass_dump_arm)(c.path, c.count);
        std::string path;
        EXPECT_EQ((c.stereo ? gl_stereo_dump_armed : gl_pass_dump_armed)(&path), c.armed);
        EXPECT_EQ(path.size(), c.path_length);
        if (c.path_length) {
            EXPECT_EQ(path, std::string(c.path).substr(0, c.path_length));
        }
    }
    // The stereo reset disarms the stereo dump and leaves the pass dump.
    gl_pass_dump_arm("/d/passes", 2);
    gl_stereo_dump_arm("/d/pairs", 5);
    gl_stereo_reset();
    EXPECT_EQ(gl_stereo_dump_armed(nullptr), 0);
    EXPECT_EQ(gl_pass_dump_armed(nullptr), 2);
    GlStereoDiag d{};
    d.presents = 7;
    gl_stereo_diag(&d);
    EXPECT_EQ(d.presents, 0u);
    EXPECT_EQ(d.pair_available, 0);
    gl_pass_dump_arm(nullptr, 0);
    gl_stereo_dump_arm(nullptr, 0);
}

TEST(GlDiagFresh, StereoPairFreshnessWindow) {
    struct Case {
        uint64_t made, now;
        int fresh;
    } cases[] = {{1000, 1000, 1}, {1000, 1000 + 24 * 100, 1}, {1000, 1001 + 24 * 100, 0}, {1000, 999, 0}};
    for (const Case &c : cases) EXPECT_EQ(gl_stereo_pair_fresh(c.made, c.now, 100), c.fresh) << c.now;
}

TEST(GlDiagFresh, FrameGenerationStatsComeFromTheRegisteredFormatter) {
    char text[64] = "x";
    EXPECT_EQ(fg_stats_json(text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    gl_set_fg_stats_source([](char *b, int n) { return std::snprintf(b, size_t(n), "\"enabled\":1"); });
    EXPECT_EQ(fg_stats_json(text, sizeof text), 11);
    EXPECT_STREQ(text, "\"enabled\":1");
    gl_set_fg_stats_source(nullptr);
}

}  // namespace
