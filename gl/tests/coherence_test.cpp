// Coherence between the CPU copy and the GPU surfaces, the named hand-overs
// of the render thread, and the internal-scale change while running.
#include "gl/tests/gl_fixture.h"
#include "gl/render_ring.h"
#include "gl/gl_hd_cache.h"
#include "gl/tests/vram_words.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct GlCoherence : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        ASSERT_EQ(rb_backend_kind(), RB_KIND_OPENGL);
        gl_set_internal_scale_live(2);
        gl_test_reset_gpu();
    }
    void TearDown() override {
        gl_render_thread_stop_restore();
        rb_hdtex_hooks = {};
        gl_set_hd_texture_mode(0);
        gl_set_cpu_auth_dual(0);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    std::vector<GlRect> queue() const {
        return std::vector<GlRect>(gl_renderer_state.upload_queue, gl_renderer_state.upload_queue + gl_renderer_state.upload_count);
    }
};

TEST_F(GlCoherence, CpuReadAfterAGpuDrawSeesTheDraw) {
    rb_fill(10, 10, 20, 20, rgb15(31, 0, 0));
    rb_draw_flat_triangle(100, 100, 140, 100, 100, 140, rgb15(0, 31, 0));
    // The draws went to the GPU only: the CPU copy is stale until a reader asks.
    EXPECT_EQ(gpu_vram_array[size_t(15) * 1024 + 15], 0);
    EXPECT_EQ(gl_renderer_state.gpu_newer, 1);
    EXPECT_EQ(rb_vram_read(15, 15), rgb15(31, 0, 0));
    EXPECT_EQ(rb_vram_read(105, 105), rgb15(0, 31, 0));
    EXPECT_EQ(gl_renderer_state.gpu_newer, 0);
    EXPECT_EQ(gpu_vram_array[size_t(105) * 1024 + 105], rgb15(0, 31, 0));
}

// Once the software rasteriser has taken over, the CPU copy is its picture:
// a sync (a debug screenshot asks for one) leaves it as it is rather than
// read back what OpenGL drew before; with the OpenGL tables back, a sync
// brings their new draws in again.
TEST_F(GlCoherence, ASyncAfterTheSoftwareRasteriserTookOverKeepsItsPicture) {
    rb_fill(10, 10, 20, 20, rgb15(31, 0, 0));
    ASSERT_EQ(gl_renderer_state.gpu_newer, 1);
    rb_select_backend(RB_KIND_SOFTWARE);
    rb_fill(10, 10, 20, 20, rgb15(0, 0, 31));
    ASSERT_EQ(gpu_vram_array[size_t(15) * 1024 + 15], rgb15(0, 0, 31));
    gl_sync_cpu();
    EXPECT_EQ(gpu_vram_array[size_t(15) * 1024 + 15], rgb15(0, 0, 31));
    rb_select_backend(RB_KIND_OPENGL);
    rb_draw_flat_triangle(100, 100, 140, 100, 100, 140, rgb15(0, 31, 0));
    gl_sync_cpu();
    EXPECT_EQ(gpu_vram_array[size_t(105) * 1024 + 105], rgb15(0, 31, 0));
}

TEST_F(GlCoherence, GpuDrawAfterACpuUploadSamplesTheUpload) {
    // A 15-bit texture uploaded by the CPU, then drawn at once as a sprite.
    std::vector<uint16_t> tex(16 * 16);
    for (size_t i = 0; i < tex.size(); i++)
        tex[i] = uint16_t(0x8000 | (i * 97));
    rb_upload(768, 0, 16, 16, tex.data());
    rb_set_modulation(128, 128, 128, 1);
    rb_draw_textured_rect(200, 200, 16, 16, 0, 0, 0, 0, 12 | 2 << 7);
    uint16_t out[16 * 16];
    rb_vram_transfer_out(200, 200, 16, 16, out);
    EXPECT_EQ(std::memcmp(out, tex.data(), sizeof out), 0);
    // And a new upload over the same texture is seen by the next draw.
    for (auto &t : tex)
        t = uint16_t(t ^ 0x7FFF);
    rb_upload(768, 0, 16, 16, tex.data());
    rb_draw_textured_rect(200, 200, 16, 16, 0, 0, 0, 0, 12 | 2 << 7);
    rb_vram_transfer_out(200, 200, 16, 16, out);
    EXPECT_EQ(std::memcmp(out, tex.data(), sizeof out), 0);
}

TEST_F(GlCoherence, TextureDrawnByTheGpuIsSampledAfterARefresh) {
    // Render to texture: a fill into a texture page, then a sprite from it.
    rb_fill(768, 0, 16, 16, rgb15(3, 17, 29) | 0);
    rb_set_modulation(128, 128, 128, 1);
    rb_draw_textured_rect(300, 300, 16, 16, 0, 0, 0, 0, 12 | 2 << 7);
    EXPECT_EQ(rb_vram_read(305, 305), rgb15(3, 17, 29));
}

TEST_F(GlCoherence, UploadQueueMergesStripsAndSplitsAtTheEdges) {
    gl_flush_pending();
    ASSERT_EQ(gl_renderer_state.upload_count, 0);
    gl_queue_vram_upload_rect(0, 0, 1023, 0);
    gl_queue_vram_upload_rect(0, 1, 1023, 1);
    ASSERT_EQ(gl_renderer_state.upload_count, 1);
    EXPECT_EQ(queue()[0].y1, 1);
    gl_renderer_state.upload_count = 0;
    gl_queue_vram_upload_rect(10, 10, 20, 20);
    gl_queue_vram_upload_rect(21, 10, 30, 20);
    ASSERT_EQ(gl_renderer_state.upload_count, 1);
    EXPECT_EQ(queue()[0].x1, 30);
    gl_queue_vram_upload_rect(32, 10, 40, 20); // a gap of one column: appended
    EXPECT_EQ(gl_renderer_state.upload_count, 2);
    gl_renderer_state.upload_count = 0;
    gl_queue_vram_upload(1000, 500, 100, 20);
    ASSERT_EQ(gl_renderer_state.upload_count, 4);
    const GlRect want[4] = {{1000, 500, 1023, 511, 1}, {0, 500, 75, 511, 1}, {1000, 0, 1023, 7, 1}, {0, 0, 75, 7, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(queue()[size_t(i)].x0, want[i].x0) << i;
        EXPECT_EQ(queue()[size_t(i)].y0, want[i].y0) << i;
        EXPECT_EQ(queue()[size_t(i)].x1, want[i].x1) << i;
        EXPECT_EQ(queue()[size_t(i)].y1, want[i].y1) << i;
    }
    gl_renderer_state.upload_count = 0;
    // A 17th rectangle flushes the queue first.
    for (int i = 0; i < 16; i++)
        gl_queue_vram_upload_rect(i * 40, 100, i * 40 + 10, 110);
    EXPECT_EQ(gl_renderer_state.upload_count, 16);
    gl_queue_vram_upload_rect(0, 300, 5, 305);
    EXPECT_EQ(gl_renderer_state.upload_count, 1);
}

TEST_F(GlCoherence, EventRingMarksTilesAndWraps) {
    std::memset(gl_renderer_state.tiles, 0, sizeof gl_renderer_state.tiles);
    const uint64_t before = gl_renderer_state.coh_count;
    gl_coh_record(GL_COH_FILL, 1000, 0, 2000, 15); // clamped to column 63
    EXPECT_EQ(gl_renderer_state.tiles[0], 0xC000000000000000ull | (1ull << 62));
    gl_coh_record(GL_COH_PRIM, 50, 50, 40, 60); // empty: recorded, nothing marked
    EXPECT_EQ(gl_renderer_state.tiles[3], 0u);
    EXPECT_EQ(gl_renderer_state.coh_count, before + 2);
    for (int i = 0; i < 70000; i++)
        gl_coh_record(GL_COH_INDEX, i & 1023, 0, 0, 0);
    const uint64_t last = gl_renderer_state.coh_count - 1;
    EXPECT_EQ(gl_renderer_state.coh[last & 65535].x0, uint16_t(69999 & 1023));
}

// The frame end's flush before a refresh: every pending CPU write reaches
// the GPU surface.
TEST_F(GlCoherence, FlushCpuUploadsPutsPendingWritesOnTheSurface) {
    gl_flush_cpu_uploads();
    ASSERT_EQ(gl_renderer_state.upload_count, 0);
    for (int y = 10; y < 14; y++)
        for (int x = 20; x < 28; x++) gpu_vram_array[size_t(y) * 1024 + size_t(x)] = rgb15(3, 20, 9);
    gl_queue_vram_upload_rect(20, 10, 27, 13);
    EXPECT_GT(gl_renderer_state.upload_count, 0);
    gl_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_state.upload_count, 0);
    // Read back from the GPU: the written pixels are there.
    for (int y = 10; y < 14; y++)
        for (int x = 20; x < 28; x++) gpu_vram_array[size_t(y) * 1024 + size_t(x)] = 0;
    gl_renderer_state.gpu_newer = 1;
    gl_renderer_state.readback = GlRect{0, 0, 1023, 511, 1};
    gl_vram_readback();
    EXPECT_EQ(gpu_vram_array[size_t(11) * 1024 + 21], rgb15(3, 20, 9));
}

// With PSX_RUNTIME_PERF_DIAG on, every flush that uploads counts itself,
// its rectangles and pixels, and the time it spent; with it off nothing is
// counted.
TEST_F(GlCoherence, UploadFlushesAreCountedWhilePerfDiagnosticsAreOn) {
    gl_flush_cpu_uploads();
    struct Case {
        const char *value;  // PSX_RUNTIME_PERF_DIAG, null: unset
        bool counted;
    } cases[] = {{"1", true}, {nullptr, false}, {"0", false}};
    for (const Case &c : cases) {
        if (c.value) setenv("PSX_RUNTIME_PERF_DIAG", c.value, 1);
        else unsetenv("PSX_RUNTIME_PERF_DIAG");
        gl_upload_perf_reset();
        gl_queue_vram_upload_rect(20, 10, 27, 13);    // 8 x 4
        gl_queue_vram_upload_rect(600, 300, 615, 315);  // 16 x 16
        gl_flush_cpu_uploads();
        gl_queue_vram_upload_rect(100, 100, 100, 100);  // 1 x 1, a second flush
        gl_flush_cpu_uploads();
        gl_flush_cpu_uploads();  // nothing queued: no flush
        uint64_t t[6];
        gl_upload_perf_read(t);
        const std::string which = c.value ? c.value : "unset";
        if (c.counted) {
            EXPECT_EQ(t[0], 2u) << which;
            EXPECT_EQ(t[1], 3u) << which;
            EXPECT_EQ(t[2], 8u * 4u + 16u * 16u + 1u) << which;
            EXPECT_GT(t[4], 0u) << which << ": texture uploads take time";
            EXPECT_GT(t[5], 0u) << which << ": drawing into the surface takes time";
        } else {
            for (int i = 0; i < 6; i++) EXPECT_EQ(t[i], 0u) << which << " word " << i;
        }
    }
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    gl_upload_perf_reset();
}

TEST_F(GlCoherence, DualRasterKeepsTheCpuCopyAndNeverReadsBack) {
    // Switching it on makes the CPU copy the truth at once.
    gl_renderer_state.gpu_newer = 1;
    gl_renderer_state.readback = GlRect{0, 0, 100, 100, 1};
    gl_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_cpu_auth_dual_get(), 1);
    EXPECT_EQ(gl_renderer_state.gpu_newer, 0);
    EXPECT_EQ(gl_renderer_state.readback.valid, 0);
    rb_fill(40, 40, 8, 8, rgb15(9, 9, 9));
    // The software rasteriser drew the CPU copy first.
    EXPECT_EQ(gpu_vram_array[size_t(41) * 1024 + 41], rgb15(9, 9, 9));
    gl_renderer_state.gpu_newer = 1;
    gpu_vram_array[size_t(41) * 1024 + 41] = 0x1234; // a CPU-side value the GPU never saw
    gl_vram_readback();
    EXPECT_EQ(gl_renderer_state.gpu_newer, 0);
    EXPECT_EQ(gpu_vram_array[size_t(41) * 1024 + 41], 0x1234);
}

// Perspective weights belong to the one textured triangle they were given
// for. With the GPU authoritative the software rasteriser does not draw that
// triangle; when it draws again (dual raster here) its next triangle must
// not pick the old weights up.
TEST_F(GlCoherence, PerspectiveWeightsEndWithTheirTriangleInTheSoftwareCopy) {
    std::vector<uint16_t> tex(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            tex[size_t(v) * 64 + size_t(u)] = rgb15(u / 2, v / 2, (u + v) / 4) | 0x8000;
    const int tpage15 = 12 | 2 << 7;
    auto affine_triangle = [&] {
        rb_set_modulation(128, 128, 128, 1);
        rb_draw_textured_triangle(400, 100, 0, 0, 463, 100, 63, 0, 400, 163, 0, 63, 0, 0, tpage15);
    };
    rb_select_backend(RB_KIND_SOFTWARE);
    gl_test_reset_gpu();
    rb_upload(768, 0, 64, 64, tex.data());
    affine_triangle();
    std::vector<uint16_t> want(64 * 64), got(64 * 64);
    for (int y = 0; y < 64; y++)
        std::memcpy(&want[size_t(y) * 64], &gpu_vram_array[size_t(100 + y) * 1024 + 400], 64 * 2);

    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    rb_upload(768, 0, 64, 64, tex.data());
    rb_set_modulation(128, 128, 128, 1);
    ASSERT_EQ(rb_set_vertex_w(1, 1.0f, 6.0f, 1.0f), 1);
    rb_draw_textured_triangle(100, 100, 0, 0, 163, 100, 63, 0, 100, 163, 0, 63, 0, 0, tpage15);
    gl_set_cpu_auth_dual(1);
    affine_triangle();
    for (int y = 0; y < 64; y++)
        std::memcpy(&got[size_t(y) * 64], &gpu_vram_array[size_t(100 + y) * 1024 + 400], 64 * 2);
    int differ = 0;
    for (size_t i = 0; i < want.size(); i++)
        differ += want[i] != got[i];
    EXPECT_EQ(differ, 0) << "the software copy drew the triangle with the earlier triangle's weights";
    EXPECT_NE(want[size_t(10) * 64 + 10], 0) << "the reference triangle was drawn";
}

TEST_F(GlCoherence, RenderThreadHandsTheContextOverByName) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    ASSERT_EQ(rb_active_ops, &gl_record_ops);
    rb_set_draw_area(0, 0, 319, 239);
    int x1, y1, x2, y2;
    rb_active_ops->get_draw_area(&x1, &y1, &x2, &y2); // from the main-thread copy
    EXPECT_EQ(x2, 319);
    EXPECT_EQ(y2, 239);
    rb_fill(0, 0, 64, 64, rgb15(1, 2, 3));
    rb_draw_flat_rect(8, 8, 8, 8, rgb15(30, 20, 10));
    RenderSyncRecord hist[4];
    const int before = rb_thread_sync_history(hist, 4);
    EXPECT_EQ(rb_vram_read(10, 10), rgb15(30, 20, 10)); // replayed before the answer
    EXPECT_EQ(rb_vram_read(60, 60), rgb15(1, 2, 3));    // already held: no second hand-over
    ASSERT_EQ(rb_thread_sync_history(hist, 4), before + 1);
    EXPECT_STREQ(hist[0].reason, "vram_read");
    EXPECT_EQ(rb_gl_held(), 1);
    // While held, operations run directly on the main thread.
    rb_fill(100, 100, 4, 4, rgb15(5, 5, 5));
    EXPECT_EQ(rb_vram_read(101, 101), rgb15(5, 5, 5));
    // The frame step gives the context back; recording resumes.
    gl_render_thread_frame();
    EXPECT_EQ(rb_gl_held(), 0);
    rb_fill(200, 100, 4, 4, rgb15(7, 7, 7));
    EXPECT_EQ(rb_vram_read(201, 101), rgb15(7, 7, 7));
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.releases, 1u);
    EXPECT_EQ(s.acquires, 2u);
    char json[2048];
    const int n = gl_render_thread_stats_json(json, sizeof json);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(json).find("\"reason\":\"vram_read\""), std::string::npos) << json;
}

// A reset that hands the renderer another VRAM array while the render thread
// runs makes that array the main thread's copy: the next hand-back seeds the
// render thread from it, and later reads come back into it.
TEST_F(GlCoherence, InitWhileTheRenderThreadRunsAdoptsTheNewVramArray) {
    uint16_t *const original = gl_vram_shadow;
    ASSERT_EQ(gl_render_thread_start(2), 1);
    std::vector<uint16_t> other(1024 * 512, 0);
    other[5 * 1024 + 5] = rgb15(3, 9, 27);
    rb_init(other.data());
    RenderSyncRecord h[1];
    ASSERT_EQ(rb_thread_sync_history(h, 1), 1);
    EXPECT_STREQ(h[0].reason, "init");
    gl_render_thread_frame();
    ASSERT_EQ(rb_gl_held(), 0);
    rb_fill(100, 100, 4, 4, rgb15(7, 7, 7));
    rb_poke(7, 7, rgb15(1, 2, 3));
    EXPECT_EQ(other[7 * 1024 + 7], rgb15(1, 2, 3)) << "a recorded poke reaches the new array";
    EXPECT_EQ(rb_vram_read(101, 101), rgb15(7, 7, 7));
    EXPECT_EQ(rb_vram_read(5, 5), rgb15(3, 9, 27));
    EXPECT_EQ(gl_vram_shadow, other.data());
    gl_render_thread_stop_restore();
    rb_init(original);
    EXPECT_EQ(gl_vram_shadow, original);
}

TEST_F(GlCoherence, TwentyFourBitDisplayIsNotEligibleForTheRenderThread) {
    ASSERT_EQ(gl_render_thread_start(20), 1);
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.max_frames, 8);
    gpu_gp1_write(0x08000000u | 0x10); // 24-bit display
    gl_render_thread_frame();
    EXPECT_EQ(rb_gl_held(), 1); // synced with "ineligible" and kept
    RenderSyncRecord h[1];
    ASSERT_EQ(rb_thread_sync_history(h, 1), 1);
    EXPECT_STREQ(h[0].reason, "ineligible");
    gpu_gp1_write(0x08000000u);
    gl_render_thread_frame();
    EXPECT_EQ(rb_gl_held(), 0);
}

// A 24-bit display switched on between hand-overs: the next operation that
// would be recorded drains the thread ("depth24") and runs directly.
TEST_F(GlCoherence, TwentyFourBitDisplayDrainsTheThreadBeforeTheNextRecord) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_render_thread_frame();
    ASSERT_EQ(rb_gl_held(), 0);
    EXPECT_EQ(gl_use_render_thread(), 1);
    gpu_gp1_write(0x08000000u | 0x10); // 24-bit display
    EXPECT_EQ(gl_use_render_thread(), 0);
    EXPECT_EQ(rb_gl_held(), 1);
    RenderSyncRecord h[1];
    ASSERT_EQ(rb_thread_sync_history(h, 1), 1);
    EXPECT_STREQ(h[0].reason, "depth24");
    gpu_gp1_write(0x08000000u);
    gl_render_thread_stop_restore();
    // Back on a 15-bit display the next present leaves the 24-bit latch, so
    // the render thread may start again.
    gl_invalidate_present();
    EXPECT_EQ(gl_renderer_state.latch24, 0);
}

// The scale and drawing-area queries answer from the main thread's copies
// while operations are recorded, also on a 24-bit display: a query drains
// nothing, and the next recorded operation is what drains the thread.
TEST_F(GlCoherence, QueriesOnATwentyFourBitDisplayAnswerFromTheCopiesWithoutDraining) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_render_thread_frame();
    ASSERT_EQ(rb_gl_held(), 0);
    rb_set_draw_area(8, 16, 300, 200);
    const int scale = rb_get_scale();
    gpu_gp1_write(0x08000000u | 0x10); // 24-bit display
    RenderSyncRecord h[2];
    const int before = rb_thread_sync_history(h, 2);
    EXPECT_EQ(rb_get_scale(), scale);
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    rb_active_ops->get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 8);
    EXPECT_EQ(y1, 16);
    EXPECT_EQ(x2, 300);
    EXPECT_EQ(y2, 200);
    EXPECT_EQ(rb_gl_held(), 0) << "a query drains nothing";
    EXPECT_EQ(rb_thread_sync_history(h, 2), before);
    rb_fill(0, 0, 4, 4, rgb15(1, 1, 1));
    EXPECT_EQ(rb_gl_held(), 1);
    ASSERT_EQ(rb_thread_sync_history(h, 1), before + 1);
    EXPECT_STREQ(h[0].reason, "depth24");
    gpu_gp1_write(0x08000000u);
    gl_render_thread_stop_restore();
    // Back on a 15-bit display the next present leaves the 24-bit latch, so
    // the render thread may start again.
    gl_invalidate_present();
    EXPECT_EQ(gl_renderer_state.latch24, 0);
}

// The picture survives a change of internal scale: the displayed area comes
// back at full detail, the rest through the 1x copy.
TEST_F(GlCoherence, ScaleChangeKeepsThePicture) {
    rb_fill(0, 0, 320, 240, rgb15(4, 8, 16));
    rb_draw_shaded_triangle(10, 10, 0xFF0000, 300, 40, 0x00FF00, 80, 230, 0x0000FF);
    rb_fill(600, 300, 50, 50, rgb15(31, 31, 0)); // outside the display area
    std::vector<uint16_t> before(1024 * 512), after(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, before.data());
    gl_test_write_scaled_png("gl_scale_change_2x.png", 0, 0, 320, 240);
    for (int scale : {4, 1, 3, 2}) {
        ASSERT_EQ(gl_set_internal_scale_live(scale), scale) << scale;
        EXPECT_EQ(rb_get_scale(), scale);
        EXPECT_EQ(gl_renderer_state.surface_scale, scale);
        gl_renderer_state.gpu_newer = 1; // read everything back from the new surface
        gl_renderer_state.readback.valid = 0;
        gl_renderer_state.index_refresh = GlRect{0, 0, 1023, 511, 1};
        rb_vram_transfer_out(0, 0, 1024, 512, after.data());
        EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * 2), 0) << "at " << scale << "x";
        gl_test_write_scaled_png("gl_scale_change_" + std::to_string(scale) + "x.png", 0, 0, 320, 240);
    }
    // Drawing goes on at the new scale.
    rb_draw_flat_rect(20, 20, 10, 10, rgb15(31, 0, 31));
    EXPECT_EQ(rb_vram_read(25, 25), rgb15(31, 0, 31));
}

// In HD texture mode the index texture is uploaded from the CPU copy, either
// straight or through the pixel-unpack buffer; both give the CPU's values,
// and only the buffer path makes the buffer.
TEST_F(GlCoherence, HdModeIndexUploadCarriesTheCpuValuesWithAndWithoutTheUnpackBuffer) {
    for (int pbo : {0, 1}) {
        SCOPED_TRACE(pbo ? "unpack buffer" : "straight");
        gl_set_pbo_upload(pbo);
        if (!pbo && gl_renderer_state.unpack_pbo) {
            gl_fn.glDeleteBuffers(1, &gl_renderer_state.unpack_pbo);
            gl_renderer_state.unpack_pbo = 0;
        }
        for (int y = 100; y < 140; y++)
            for (int x = 300; x < 364; x++)
                gpu_vram_array[size_t(y) * 1024 + size_t(x)] = uint16_t(x * 97 + y * 31 + pbo * 7);
        gl_renderer_state.hd_texture_mode = 1;
        // Only this rectangle is pending: an earlier test's refresh would
        // widen it.
        gl_renderer_state.index_refresh.valid = 0;
        gl_rect_grow(&gl_renderer_state.index_refresh, 310, 105, 350, 130);
        gl_refresh_index_texture();
        gl_renderer_state.hd_texture_mode = 0;
        EXPECT_EQ(gl_renderer_state.unpack_pbo != 0, pbo == 1);
        // Read the index texture back and compare the rectangle and its edges.
        std::vector<uint16_t> got(64 * 40);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.index_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(300, 100, 64, 40, GL_RED_INTEGER, GL_UNSIGNED_SHORT, got.data());
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        int inside_wrong = 0, outside_copied = 0;
        for (int y = 100; y < 140; y++)
            for (int x = 300; x < 364; x++) {
                const bool in = x >= 310 && x <= 350 && y >= 105 && y <= 130;
                const bool same = got[size_t(y - 100) * 64 + size_t(x - 300)] == gpu_vram_array[size_t(y) * 1024 + size_t(x)];
                inside_wrong += in && !same;
                outside_copied += !in && same;
            }
        EXPECT_EQ(inside_wrong, 0);
        EXPECT_EQ(outside_copied, 0);
    }
    gl_set_pbo_upload(-1);
}

TEST_F(GlCoherence, ScaleRequestsAreClampedAndTheSoftwareCopyStaysAt1x) {
    // A 64 MiB budget holds colour and depth-stencil up to 4x.
    const uint64_t budget = gl_renderer_state.budget_bytes;
    gl_renderer_state.budget_bytes = 64ull << 20;
    rb_set_scale(64);
    EXPECT_EQ(gl_settings.requested_scale, 32);
    EXPECT_EQ(sw_get_scale(), 1);
    EXPECT_EQ(gl_renderer_state.surface_scale, 4);
    gl_renderer_state.budget_bytes = budget;
    rb_set_scale(2);
    EXPECT_EQ(rb_get_scale(), 2);
    EXPECT_EQ(rb_texture_filter(5), sw_texture_filter(1));
    EXPECT_EQ(rb_get_texture_filter(), 0);
    rb_texture_filter(0);
    EXPECT_EQ(sw_get_texture_filter(), 0);
}

} // namespace

namespace {
// A stand-in for the HD texture tracking: where and on which VRAM image
// each report arrived.
struct TrackedReport {
    int kind;
    bool on_render_thread;
    uint16_t first_pixel; // the reported rect's first pixel in the tracking's VRAM
};
std::vector<TrackedReport> tracked;
uint16_t *tracking_vram = nullptr;

void track(int kind, int x, int y) {
    const uint16_t px = tracking_vram ? tracking_vram[size_t(y & 511) * 1024 + size_t(x & 1023)] : 0;
    tracked.push_back({kind, gl_render_thread_is_current() != 0, px});
}

void install_tracking() {
    tracked.clear();
    tracking_vram = nullptr;
    RendererHdtexHooks h{};
    h.active = [] { return 1; };
    h.set_vram = [](uint16_t *vram) { tracking_vram = vram; };
    h.note_vram_write = [](int x, int y, int, int) { track(0, x, y); };
    h.track_upload = [](int x, int y, int, int) { track(1, x, y); };
    h.note_vram_copy = [](int, int, int dx, int dy, int, int) { track(3, dx, dy); };
    h.flush_pending_copy = [] { track(4, 0, 0); };
    rb_hdtex_hooks = h;
}
} // namespace

// With the render thread on, the HD texture reports travel in the ring and
// reach the tracking on the render thread after the work they describe, on
// the render thread's VRAM copy; while the main thread holds the context
// they are made at once.
TEST_F(GlCoherence, HdTextureReportsFollowTheirRecordsOnTheRenderThread) {
    install_tracking();
    ASSERT_EQ(gl_render_thread_start(2), 1);
    ASSERT_NE(tracking_vram, nullptr) << "the tracking was pointed at the render thread's copy";
    uint16_t *render_side = tracking_vram;
    const uint16_t texels[4] = {rgb15(31, 0, 0), rgb15(0, 31, 0), rgb15(0, 0, 31), rgb15(9, 9, 9)};
    rb_upload(512, 256, 2, 2, texels);
    rb_copy(512, 256, 600, 300, 2, 2);
    rb_fill(0, 0, 8, 8, rgb15(3, 3, 3));
    EXPECT_TRUE(tracked.empty()) << "nothing is tracked on the main thread while recording";
    gl_render_sync("test");
    ASSERT_EQ(tracked.size(), 4u);
    const int kinds[4] = {1, 3, 4, 0};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracked[size_t(i)].kind, kinds[i]);
        EXPECT_TRUE(tracked[size_t(i)].on_render_thread);
    }
    EXPECT_EQ(tracked[0].first_pixel, texels[0]) << "the upload was in the tracked copy when it was reported";
    // Held by the main thread: the tracking reads the main copy, at once.
    EXPECT_NE(tracking_vram, render_side);
    tracked.clear();
    rb_fill(16, 0, 8, 8, rgb15(4, 4, 4));
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_FALSE(tracked[0].on_render_thread);
    EXPECT_EQ(tracking_vram[256 * 1024 + 513], texels[1]) << "the main copy has the upload too";
    // Given back at the frame step: the render copy again.
    gl_render_thread_frame();
    EXPECT_EQ(tracking_vram, render_side);
    gl_render_thread_stop_restore();
    rb_hdtex_hooks = {};
}

// A CPU transfer in HD texture mode runs with the context on the main thread
// ("hd_upload"), keeps the render thread off until it ends, and a switch of
// HD texture mode asked for during a transfer waits for its end.
TEST_F(GlCoherence, TransferBracketInHdTextureModeHoldsTheContextUntilItEnds) {
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_set_hd_texture_mode(1);
    gl_render_thread_frame();
    ASSERT_EQ(rb_gl_held(), 0);
    rb_upload_transfer_begin(0, 0, 4, 1);
    EXPECT_EQ(rb_gl_held(), 1);
    RenderSyncRecord h[1];
    ASSERT_EQ(rb_thread_sync_history(h, 1), 1);
    EXPECT_STREQ(h[0].reason, "hd_upload");
    EXPECT_EQ(gl_render_thread_eligible(), 0);
    gl_render_thread_frame();
    EXPECT_EQ(rb_gl_held(), 1) << "not handed back in the middle of the transfer";
    const uint16_t px[4] = {1, 2, 3, 4};
    rb_upload_transfer_end(0, 0, 4, 1, px);
    EXPECT_EQ(gl_render_thread_eligible(), 1);
    gl_render_thread_frame();
    EXPECT_EQ(rb_gl_held(), 0);

    // Off, then on during a transfer: on only at its end.
    gl_set_hd_texture_mode(0);
    gl_render_thread_frame();
    rb_upload_transfer_begin(0, 0, 4, 1);
    gl_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_state.hd_texture_mode, 0);
    EXPECT_EQ(gl_renderer_state.hd_mode_deferred, 1);
    rb_upload_transfer_end(0, 0, 4, 1, px);
    EXPECT_EQ(gl_renderer_state.hd_texture_mode, 1);
    EXPECT_EQ(gl_renderer_state.hd_mode_deferred, 0);
    // A transfer the GP1 reset cuts short ends the bracket too.
    gl_set_hd_texture_mode(0);
    rb_upload_transfer_begin(0, 0, 4, 1);
    gl_set_hd_texture_mode(1);
    rb_hd_upload(0);
    EXPECT_EQ(gl_renderer_state.hd_texture_mode, 1);
    gl_set_hd_texture_mode(0);
    gl_render_thread_stop_restore();
}

// The scaled read-back fills the caller's pixels even while the caller has a
// pixel-pack buffer bound (which would otherwise take them), and leaves the
// caller's read framebuffer, pack buffer, row length and alignment as they
// were.
TEST_F(GlCoherence, ScaledReadbackKeepsTheCallersReadState) {
    rb_fill(10, 10, 20, 20, rgb15(31, 0, 0));
    GLuint pack = 0;
    gl_fn.glGenBuffers(1, &pack);
    gl_fn.glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
    gl_fn.glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.index_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint32_t> px(8 * 8, 0);
    int w = 0, h = 0;
    EXPECT_EQ(gl_read_scaled_rect(12, 12, 4, 4, px.data(), 8 * 4, int(px.size()), &w, &h), 64);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    for (uint32_t p : px) EXPECT_EQ(p, 0xFFF80000u);  // 31 * 8 in the accurate basis, alpha 255
    GLint fbo = 0, bound = 0, row = 0, align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    EXPECT_EQ(GLuint(fbo), gl_renderer_state.index_fbo);
    EXPECT_EQ(GLuint(bound), pack);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(align, 1);
    gl_fn.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl_fn.glDeleteBuffers(1, &pack);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}
