// Renderer diagnostic commands over the loopback socket, answered on the
// thread that holds the (surfaceless) GL context: the 1x surface peek and
// the VRAM comparison, batch sites and frame timing, render-pass and stereo
// status, temporal-blend counters, the scale report, the dynamic-resolution
// picture check, frame generation, and the aspect-cone site counters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gl/gl_diag.h"
#include "gl/gl_dynres_ops.h"
#include "gl/gl_options.h"
#include "gl/gl_wide.h"
#include "gl/tests/gl_fixture.h"
#include "gte/widescreen/ws.h"
#include "present/present_ring.h"

namespace {

constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

class GlDiagCommands : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(2);
        gl_test_reset_gpu();
        gl_perf_history_reset();
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        if (port) dbg_server_stop();
        gl_set_dynamic_resolution(0);
        gl_set_pass_conditions(GlPassConditions{});
        gl_pass_force_refuse(0);
        gl_perf_history_reset();
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    // The request is served here, on the thread that owns the GL context,
    // as the emulation thread serves it in a run.
    std::string ask(const std::string &line) {
        auto reply = std::async(std::launch::async, [&] { return loopback_ask(port, line); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (dbg_slot_wait(50)) dbg_poll();
        const std::string text = reply.get();
        EXPECT_TRUE(json_balanced(text)) << text;
        return text;
    }
};

TEST_F(GlDiagCommands, PeekAndDiffReadTheGpuSurface) {
    rb_fill(16, 8, 32, 4, rgb15(31, 0, 0));
    gl_flush_pending();
    struct Case {
        const char *line;
        const char *reply_start;
        const char *member;  // a member the reply must hold
    } cases[] = {
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":1,\"x\":46,\"y\":9,\"w\":4}",
         "{\"id\":1,\"ok\":true,\"x\":46,\"y\":9,\"w\":4,\"h\":1,", "\"hex\":\"001f001f00000000\""},
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":2,\"x\":1000,\"w\":30}",
         "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}", ""},
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":3,\"x\":0,\"y\":0,\"w\":500,\"h\":0}", "{\"id\":3,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":1,",
         "\"pack\":["},
        // The fill reached only the GPU: 32 x 4 pixels differ from the CPU copy.
        {"{\"cmd\":\"gl_vram_diff\",\"id\":4}", "{\"id\":4,\"ok\":true,\"mismatches\":128,\"bbox\":[16,8,47,11],",
         "\"samples_xy_fbo_cpu\":[[16,8,\"0x001F\",\"0x0000\"]]"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind(c.reply_start, 0), 0u) << r;
        EXPECT_NE(r.find(c.member), std::string::npos) << r;
    }
    // Once the CPU copy is brought up to date nothing differs.
    gl_sync_cpu();
    const std::string same = ask("{\"cmd\":\"gl_vram_diff\",\"id\":5}");
    EXPECT_EQ(same, "{\"id\":5,\"ok\":true,\"mismatches\":0,\"bbox\":[1024,512,-1,-1],\"gpu_dirty\":0,"
                    "\"samples_xy_fbo_cpu\":[]}\n");
}

// A screenshot of a 15-bit display drawn by the OpenGL renderer: the CPU
// copy it reads is brought up to date first, so the picture holds what the
// GPU drew, not what video memory held before.
TEST_F(GlDiagCommands, ScreenshotFileShowsWhatTheGpuDrew) {
    gpu_gp1_write(0x03000000);  // display on
    gpu_gp1_write(0x08000001);  // 320 wide, NTSC, 15-bit
    gpu_gp1_write(0x05000000);  // display area at (0, 0)
    gpu_gp1_write(0x07000000 | 256u << 10 | 16u);
    rb_fill(16, 8, 32, 4, rgb15(31, 0, 0));
    gl_flush_pending();
    ASSERT_EQ(gpu_vram()[9 * 1024 + 20], 0u) << "the fill reached the CPU copy before the shot";
    namespace fs = std::filesystem;
    const fs::path png = fs::temp_directory_path() / ("qv_gl_shot_" + std::to_string(getpid()) + ".png");
    const std::string r = ask("{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"" + png.string() + "\"}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,", 0), 0u) << r;
    EXPECT_TRUE(fs::exists(png));
    std::error_code ec;
    fs::remove(png, ec);
    EXPECT_EQ(gpu_vram()[9 * 1024 + 20], rgb15(31, 0, 0));
}

TEST_F(GlDiagCommands, BatchSitesAndFrameTiming) {
    rb_draw_flat_triangle(10, 10, 40, 10, 10, 40, rgb15(1, 2, 3));
    gl_flush_batches(77);
    const std::string sites = ask("{\"cmd\":\"batch_sites\",\"id\":1}");
    EXPECT_EQ(sites.rfind("{\"id\":1,\"ok\":true,\"tex\":[", 0), 0u) << sites;
    EXPECT_NE(sites.find("\"flat\":["), std::string::npos) << sites;
    EXPECT_NE(sites.find("[77,"), std::string::npos) << sites;  // the flush just made

    EXPECT_EQ(ask("{\"cmd\":\"frame_perf\",\"id\":2}"),
              "{\"id\":2,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
              "yet)\"}\n");
    GlPerfRecord a{};
    a.interval_ms = 16.0, a.present_cpu_ms = 2.0, a.frame_gpu_ms = 4.0, a.prims = 200, a.kind = 0;
    GlPerfRecord w = a;
    w.interval_ms = 20.0, w.wide_gpu_ms = 1.0, w.wide_draws = 4, w.kind = 1;
    gl_perf_history_append(a);
    gl_perf_history_append(w);
    const std::string perf = ask("{\"cmd\":\"frame_perf\",\"id\":3}");
    EXPECT_EQ(perf.rfind("{\"id\":3,\"ok\":true,\"samples\":2,\"wide_frames\":1,\"frames_4_3\":1,", 0), 0u) << perf;
    EXPECT_NE(perf.find("\"all\":{\"total_ms_avg\":18.000,\"total_ms_max\":20.000,\"emu_cpu_ms_avg\":16.000,"),
              std::string::npos)
        << perf;
    // Wide: 4 ms scene of which 1 ms mirror over 4 passes; 20 ns per primitive.
    EXPECT_NE(perf.find("\"per_prim_us\":20.000,\"mirror_gpu_ms_avg\":1.000,\"mirror_gpu_ms_max\":1.000,"
                        "\"canon_gpu_ms_avg\":3.000,\"mirror_passes_avg\":4.0,\"mirror_pass_us\":250.000"),
              std::string::npos)
        << perf;
    EXPECT_NE(perf.find("\"a4_3\":{\"n\":1,\"total_ms_avg\":16.000,"), std::string::npos) << perf;
}

TEST_F(GlDiagCommands, RenderPassAndStereoStatus) {
    struct Case {
        const char *line;
        const char *reply_start;
        const char *member;
    } cases[] = {
        // No temporal blend source: a pass cannot run (1).
        {"{\"cmd\":\"render_pass_stats\",\"id\":1}", "{\"id\":1,\"ok\":true,\"plans\":0,\"planned\":0,",
         "\"journaled\":0,\"image_textures\":0,\"image_bytes\":0,\"status\":1,\"backups_reused\":0,"},
        {"{\"cmd\":\"render_pass_stats\",\"id\":2}", "{\"id\":2,", "\"last_failure\":null,\"last_abort_detail\":\"\","},
        {"{\"cmd\":\"stereo_stats\",\"id\":3}", "{\"id\":3,\"ok\":true,\"status\":", "\"captures\":[]}"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind(c.reply_start, 0), 0u) << r;
        EXPECT_NE(r.find(c.member), std::string::npos) << r;
    }
    // With a blend source ready, refusal decides: on without "on", off with 0.
    GlPassConditions ready{};
    ready.blend_source = [] { return 0; };
    gl_set_pass_conditions(ready);
    EXPECT_EQ(ask("{\"cmd\":\"render_pass_refuse\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"on\":1,\"status\":2}\n");
    EXPECT_NE(ask("{\"cmd\":\"stereo_stats\",\"id\":5}").find("\"status\":2,"), std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"render_pass_refuse\",\"id\":6,\"on\":0}"), "{\"id\":6,\"ok\":true,\"on\":0,\"status\":0}\n");
    const std::string stats = ask("{\"cmd\":\"render_pass_stats\",\"id\":7}");
    EXPECT_NE(stats.find("\"disabled\":0,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"status\":0,"), std::string::npos) << stats;
    // Every member of the reply, the planner's zeros included, in its order.
    const char *members[] = {
        "plans", "planned", "wanted", "refused", "passes", "aborted", "discarded", "watchdog", "vram_leaks",
        "nesting_repairs", "device_reads", "last_device_read", "last_device_read_width", "verify_checks",
        "verify_mismatch", "dropped", "last_pass_ms", "avg_pass_ms", "avg_begin_ms", "avg_guest_ms", "avg_end_ms",
        "avg_restore_ms", "guest_cycles_last", "disabled", "promotions", "pass_presents", "blended_presents",
        "expired", "late_presents", "unmatched_flips", "early_presents", "cost_us", "cost_rewarms", "frame_images",
        "journaled", "image_textures", "image_bytes", "status", "backups_reused", "pass_attempts",
        "argument_refused", "status_refused", "begin_refused", "checkpoint_refused", "spans", "span_failures",
        "local_views", "local_attempts", "local_status", "admission", "last_failure", "last_abort_detail",
        "span_fail"};
    size_t at = 0;
    for (const char *m : members) {
        const size_t found = stats.find(std::string("\"") + m + "\":", at);
        ASSERT_NE(found, std::string::npos) << m << " after " << at << " in " << stats;
        at = found + 1;
    }
    EXPECT_NE(stats.find("\"admission\":{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,"),
              std::string::npos)
        << stats;
    EXPECT_NE(stats.find("\"span_fail\":{\"reason\":0,\"pc\":\"0x00000000\","), std::string::npos) << stats;
    EXPECT_TRUE(json_balanced(stats)) << stats;
    uint64_t diag[GL_PASS_DIAG_VALUES];
    std::memset(diag, 0xFF, sizeof diag);
    gl_pass_diag(diag);
    for (uint64_t v : diag) EXPECT_EQ(v, 0u);
    uint64_t bytes = 1;
    EXPECT_EQ(gl_pass_image_textures(&bytes), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(gl_pass_image_textures(nullptr), 0u);
}

// The dump commands arm the renderer's one-shot dumps with a base path in
// the diagnostics folder: the path is required (and checked first), a
// stereo dump takes 1..100 pairs, a render-pass dump any count (0 or less
// disarms). No pass or pair runs here, so nothing is written.
TEST_F(GlDiagCommands, DumpCommandsArmTheRendererDumps) {
    namespace fs = std::filesystem;
    const fs::path diag = fs::temp_directory_path() / ("qv_dump_arm_" + std::to_string(getpid()));
    fs::remove_all(diag);
    const std::string saved = dbg_output_dir();
    dbg_output_dir_set(diag.string());
    const std::string base = fs::absolute(diag).lexically_normal().string();
    gl_pass_dump_arm(nullptr, 0);
    gl_stereo_dump_arm(nullptr, 0);
    struct Case {
        const char *line;
        const char *reply;
        int pass_armed, stereo_armed;  // afterwards
        const char *pass_path, *stereo_path;  // names below the folder ("" none)
    } cases[] = {
        {R"({"cmd":"render_pass_dump","id":1})", R"({"id":1,"ok":false,"error":"missing path"})", 0, 0, "", ""},
        {R"({"cmd":"render_pass_dump","id":2,"path":"","count":4})", R"({"id":2,"ok":false,"error":"missing path"})",
         0, 0, "", ""},
        {R"({"cmd":"render_pass_dump","id":3,"path":"passes","count":5})", R"({"id":3,"ok":true,"count":5})", 5, 0,
         "passes", ""},
        {R"({"cmd":"render_pass_dump","id":4,"path":"/etc/passes","count":2})",
         R"({"id":4,"ok":false,"error":"path outside the diagnostics folder"})", 5, 0, "passes", ""},
        {R"({"cmd":"stereo_dump","id":5,"count":0})", R"({"id":5,"ok":false,"error":"missing path"})", 5, 0, "passes",
         ""},
        {R"({"cmd":"stereo_dump","id":6,"path":"pairs","count":0})",
         R"({"id":6,"ok":false,"error":"count must be 1..100"})", 5, 0, "passes", ""},
        {R"({"cmd":"stereo_dump","id":7,"path":"pairs"})", R"({"id":7,"ok":true,"count":1})", 5, 1, "passes", "pairs"},
        {R"({"cmd":"stereo_dump","id":8,"path":"pairs2","count":101})",
         R"({"id":8,"ok":false,"error":"count must be 1..100"})", 5, 1, "passes", "pairs"},
        {R"({"cmd":"stereo_dump","id":9,"path":"pairs2","count":100})", R"({"id":9,"ok":true,"count":100})", 5, 100,
         "passes", "pairs2"},
        {R"({"cmd":"render_pass_dump","id":10,"path":"passes","count":0})", R"({"id":10,"ok":true,"count":0})", 0,
         100, "", "pairs2"},
        {R"({"cmd":"render_pass_dump","id":11,"path":"passes","count":-1})",
         R"({"id":11,"ok":false,"error":"count must be 0..1000, 0 clears the dump"})", 0, 100, "", "pairs2"},
        {R"({"cmd":"render_pass_dump","id":12,"path":"passes","count":2147483647})",
         R"({"id":12,"ok":false,"error":"count must be 0..1000, 0 clears the dump"})", 0, 100, "", "pairs2"},
        {R"({"cmd":"render_pass_dump","id":13,"path":"passes","count":1000})", R"({"id":13,"ok":true,"count":1000})",
         1000, 100, "passes", "pairs2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ask(c.line), std::string(c.reply) + "\n");
        std::string pass_path, stereo_path;
        EXPECT_EQ(gl_pass_dump_armed(&pass_path), c.pass_armed);
        EXPECT_EQ(gl_stereo_dump_armed(&stereo_path), c.stereo_armed);
        EXPECT_EQ(pass_path, c.pass_path[0] ? base + "/" + c.pass_path : "");
        EXPECT_EQ(stereo_path, c.stereo_path[0] ? base + "/" + c.stereo_path : "");
    }
    // A path over the cap is refused whole, not cut to another name; one
    // byte under it is taken.
    for (const char *cmd : {"render_pass_dump", "stereo_dump"}) {
        SCOPED_TRACE(cmd);
        const std::string line = std::string(R"({"cmd":")") + cmd + R"(","id":20,"count":3,"path":")";
        EXPECT_EQ(ask(line + std::string(5000, 'p') + "\"}"),
                  std::string(R"({"id":20,"ok":false,"error":"path longer than 399 bytes"})") + "\n");
        EXPECT_EQ(ask(line + std::string(400, 'p') + "\"}"),
                  std::string(R"({"id":20,"ok":false,"error":"path longer than 399 bytes"})") + "\n");
    }
    EXPECT_EQ(gl_pass_dump_armed(nullptr), 1000);
    const std::string under = std::string(399 - base.size() - 1, 'p');
    EXPECT_EQ(ask(R"({"cmd":"render_pass_dump","id":21,"count":2,"path":")" + under + "\"}"),
              std::string(R"({"id":21,"ok":true,"count":2})") + "\n");
    std::string armed_path;
    EXPECT_EQ(gl_pass_dump_armed(&armed_path), 2);
    EXPECT_EQ(armed_path, base + "/" + under);
    // Short enough as asked, too long once inside the folder.
    EXPECT_EQ(ask(R"({"cmd":"render_pass_dump","id":22,"count":2,"path":")" + std::string(398, 'q') + "\"}"),
              std::string(R"({"id":22,"ok":false,"error":"path longer than 400 bytes inside the diagnostics folder"})") +
                  "\n");
    // No file: neither the dumps (nothing ran) nor a leftover of the checks.
    size_t files = 0;
    if (fs::exists(diag))
        for (const auto &e : fs::recursive_directory_iterator(diag)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    gl_pass_dump_arm(nullptr, 0);
    gl_stereo_dump_arm(nullptr, 0);
    dbg_output_dir_set(saved);
    fs::remove_all(diag);
}

// While the render-pass flag is set, the device loads the guard refused and
// the stores the bus dropped are what the reply counts, by kind.
TEST_F(GlDiagCommands, RenderPassStatsCountRefusedDeviceAccess) {
    const auto saved_read = core_services.gl_render_pass_device_read;
    const auto saved_store = core_services.gl_render_pass_store;
    mem_reset_with_rom(nullptr, 0);
    gl_install_services();
    gl_render_pass_reset();
    std::string r = ask("{\"cmd\":\"render_pass_stats\",\"id\":1}");
    EXPECT_NE(r.find("\"device_reads\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"dropped\":{\"spu\":0,\"cd\":0,\"timer\":0,\"dma\":0,\"gpu\":0,\"other\":0},"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"last_device_read\":\"0x00000000\",\"last_device_read_width\":0,"), std::string::npos) << r;
    gl_render_pass_active = 1;
    mem_write16(0x1F801C02u, 1);  // SPU
    mem_write16(0x1F801C04u, 1);  // SPU
    mem_write16(0x1F801104u, 1);  // root counter 0 mode
    mem_write32(0x1F801814u, 0x01000000u);  // GP1 command-buffer reset
    mem_write32(0x80002000u, 7);  // RAM: applied, not counted
    (void)mem_read16(0x1F801C0Cu);
    gl_render_pass_active = 0;
    r = ask("{\"cmd\":\"render_pass_stats\",\"id\":2}");
    EXPECT_NE(r.find("\"device_reads\":1,\"last_device_read\":\"0x1F801C0C\",\"last_device_read_width\":2,"
                     "\"verify_checks\":0,\"verify_mismatch\":0,"
                     "\"dropped\":{\"spu\":2,\"cd\":0,\"timer\":1,\"dma\":0,\"gpu\":1,\"other\":0},"),
              std::string::npos)
        << r;
    EXPECT_EQ(mem_raw_read32(0x80002000u), 7u);
    gl_render_pass_reset();
    core_services.gl_render_pass_device_read = saved_read;
    core_services.gl_render_pass_store = saved_store;
}

TEST_F(GlDiagCommands, ScaleBlendAndFrameGenerationReports) {
    const std::string info = ask("{\"cmd\":\"video_info\",\"id\":1}");
    EXPECT_EQ(info.rfind("{\"id\":1,\"ok\":true,\"dynamic\":0,", 0), 0u) << info;
    for (const char *m : {"\"backend\":\"opengl\"", "\"effective_scale\":2,", "\"gl\":1,", "\"fbo_w\":2048,\"fbo_h\":1024,",
                          "\"alloc_scale\":2,"})
        EXPECT_NE(info.find(m), std::string::npos) << m << " in " << info;
    const std::string interp = ask("{\"cmd\":\"gl_interp\",\"id\":2}");
    EXPECT_EQ(interp.rfind("{\"id\":2,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":", 0), 0u) << interp;
    EXPECT_NE(interp.find("\"source\":\"vblank\",\"flip_period\":1,\"captures\":"), std::string::npos) << interp;
    EXPECT_EQ(ask("{\"cmd\":\"frame_gen\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
    gl_set_fg_stats_source([](char *b, int n) { return std::snprintf(b, size_t(n), "\"enabled\":1,\"active\":0"); });
    EXPECT_EQ(ask("{\"cmd\":\"frame_gen\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"enabled\":1,\"active\":0}\n");
    gl_set_fg_stats_source(nullptr);
}

TEST_F(GlDiagCommands, DynamicResolutionCheckKeepsThePicture) {
    // A picture at scale 2 the check must keep through every step.
    rb_fill(0, 0, 320, 240, rgb15(4, 8, 16));
    rb_draw_flat_triangle(20, 20, 200, 30, 60, 200, rgb15(31, 16, 0));
    rb_fill(100, 100, 16, 16, rgb15(0, 31, 31));
    EXPECT_EQ(ask("{\"cmd\":\"dynres_check\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"need seq\"}\n");
    // Not allowed: no ceiling.
    EXPECT_EQ(ask("{\"cmd\":\"dynres_check\",\"id\":2,\"seq\":\"1,2\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
    gl_set_dynamic_resolution(1);
    ASSERT_EQ(gl_dynres_ceiling(), 2);
    const std::string r = ask("{\"cmd\":\"dynres_check\",\"id\":3,\"seq\":\"1,2,,1\"}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"hash0\":\"", 0), 0u) << r;
    EXPECT_NE(r.find("\"mismatches\":0,\"restored\":2,"), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "{\"to\":"), 3u) << r;
    EXPECT_NE(r.find("{\"to\":1,\"ok\":1,\"level\":1,\"same\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"to\":2,\"ok\":1,\"level\":2,\"same\":1,"), std::string::npos) << r;
    EXPECT_EQ(gl_dynres_level(), 2);  // restored
    // A level above the ceiling is clamped to it, and that counts as reached.
    const std::string high = ask("{\"cmd\":\"dynres_check\",\"id\":4,\"seq\":\"9\"}");
    EXPECT_NE(high.find("{\"to\":9,\"ok\":1,\"level\":2,\"same\":1,"), std::string::npos) << high;
    // At scale 1 the ceiling is 1: nothing to step through.
    gl_set_internal_scale_live(1);
    EXPECT_EQ(ask("{\"cmd\":\"dynres_check\",\"id\":5,\"seq\":\"1\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
}

TEST_F(GlDiagCommands, PresentRingTraceAndImageRing) {
    present_record_reset();
    const std::string empty = ask("{\"cmd\":\"gl_present_ring\",\"id\":1}");
    EXPECT_EQ(empty.rfind("{\"id\":1,\"ok\":true,\"total\":0,\"now_ms\":", 0), 0u) << empty;
    EXPECT_NE(empty.find("\"events\":[]}"), std::string::npos) << empty;
    for (uint32_t i = 0; i < 5; ++i) {
        PresentRecord r{};
        r.frame = 100 + i;
        r.time_ms = 5000 + i;
        r.kind = uint8_t(i == 4 ? 9 : i);
        r.rgb[0] = 1, r.rgb[1] = 2, r.rgb[2] = 3;
        r.gl_error = 0;
        r.display[0] = 0, r.display[1] = 0, r.display[2] = 320, r.display[3] = 240;
        r.view[0] = 80, r.view[1] = 0, r.view[2] = 640, r.view[3] = 480;
        present_record_append(r);
    }
    const std::string ring = ask("{\"cmd\":\"gl_present_ring\",\"id\":2,\"n\":3}");
    EXPECT_NE(ring.find("\"total\":5,"), std::string::npos) << ring;
    EXPECT_EQ(count_of(ring, "[0,0,320,240],[80,0,640,480]"), 3u) << ring;
    EXPECT_NE(ring.find("[2,102,\"cpu\",5002,[0,0,320,240],[80,0,640,480],[1,2,3],0,[0,0,0,0]]"), std::string::npos)
        << ring;
    EXPECT_NE(ring.find("[4,104,\"?\",5004,"), std::string::npos) << ring;  // an unknown kind
    EXPECT_EQ(ring.find("[1,101,"), std::string::npos) << ring;               // only the newest three
    present_record_reset();

    const std::string trace = ask("{\"cmd\":\"frame_trace\",\"id\":3,\"max\":-4}");
    EXPECT_EQ(trace.rfind("{\"id\":3,\"ok\":true,\"enabled\":", 0), 0u) << trace;
    EXPECT_NE(trace.find("\"format\":\"json\",\"max\":0,\"trace\":{"), std::string::npos) << trace;
    const std::string chrome = ask("{\"cmd\":\"frame_trace\",\"id\":4,\"format\":\"chrome\"}");
    EXPECT_NE(chrome.find("\"trace\":{\"traceEvents\":[]}}"), std::string::npos) << chrome;
    // Capitals are not the trace-event form, and the format is echoed as sent.
    const std::string caps = ask("{\"cmd\":\"frame_trace\",\"id\":5,\"format\":\"CHROME\"}");
    EXPECT_NE(caps.find("\"format\":\"CHROME\",\"max\":240,\"trace\":{\"enabled\""), std::string::npos) << caps;

    const std::string stats = ask("{\"cmd\":\"present_image_ring_stats\",\"id\":6}");
    EXPECT_EQ(stats, "{\"id\":6,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,"
                     "\"newest_sequence\":0,\"frozen\":1,\"capacity\":600,\"height\":120}\n");
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"present_image_ring_get\",\"id\":7,\"path\":\"/tmp/x.png\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":8,\"frame\":3}",
         "{\"id\":8,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":9,\"sequence\":5,\"path\":\"/nonexistent/x.png\"}",
         "{\"id\":9,\"ok\":false,\"error\":\"image not in presented-image ring\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
}

TEST_F(GlDiagCommands, WideFastPathSwitchKeepsWhatWasAsked) {
    const int saved = gl_wide_fast_get();
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"gl_wide_fast\",\"id\":1,\"on\":1}", "{\"id\":1,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":2}", "{\"id\":2,\"ok\":true,\"on\":1}\n"},  // read only
        {"{\"cmd\":\"gl_wide_fast\",\"id\":3,\"on\":0}", "{\"id\":3,\"ok\":true,\"on\":0}\n"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":4,\"on\":7}", "{\"id\":4,\"ok\":true,\"on\":1}\n"},  // any non-zero
        {"{\"cmd\":\"gl_wide_fast\",\"id\":5,\"on\":-3}", "{\"id\":5,\"ok\":true,\"on\":1}\n"},  // negative keeps
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    EXPECT_EQ(gl_wide_fast_get(), 1);
    gl_set_wide_fast(saved);
}

TEST(AspectConeSiteCommand, CountersOfAConfiguredSite) {
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    auto poller = std::make_unique<PollThread>();
    ws_aspect_cone_reset();
    const uint32_t kSite = 0x00012340;
    WsConeSite site{kSite, 0, 0, 4, 5, 6, 7, false};
    ws_set_aspect_cone(&site, 1, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    ws_hook_aspect_cone(0x80012340u, 0, 0, 10, 100, 0);
    ws_hook_aspect_cone(0x80012340u, 1, 0, 10, 100, 0);
    struct Case {
        const char *line;
        const char *reply_start;
    } cases[] = {
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"missing address\"}"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":2,\"address\":\"0x80099999\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"aspect-cone site not configured\"}"},
        // Found by its physical address from any segment.
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":3,\"address\":\"0xA0012340\"}",
         "{\"id\":3,\"ok\":true,\"address\":\"0x80012340\",\"calls\":2,"},
        // A bare decimal address is read as the number it is.
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":4,\"address\":74560}", "{\"id\":4,\"ok\":true,\"address\":\"0x80012340\","},
    };
    for (const Case &c : cases) {
        const std::string r = loopback_ask(port, c.line);
        EXPECT_EQ(r.rfind(c.reply_start, 0), 0u) << r;
    }
    ws_aspect_cone_reset();
    poller.reset();
    dbg_server_stop();
}

}  // namespace

// The colour options reach primitives already waiting in a batch only after
// those are drawn: what the game sent before the change keeps the old setting.
TEST_F(GlDiagCommands, ColourOptionsDrawTheWaitingBatchWithTheOldSetting) {
    const int saved_accurate = gl_accurate_blending_get(), saved_dither = gl_dithering_get();
    // The rectangle at the surface's scale, row after row.
    auto read = [](int x, int y, int w, int h) {
        const int row = w * 4;  // room for up to 4x
        std::vector<uint32_t> px(size_t(row) * h * 4);
        int ow = 0, oh = 0;
        EXPECT_GT(gl_read_scaled_rect(x, y, w, h, px.data(), row * 4, int(px.size()), &ow, &oh), 0);
        std::vector<uint32_t> out;
        for (int r = 0; r < oh; r++) out.insert(out.end(), px.begin() + r * row, px.begin() + r * row + ow);
        return out;
    };
    auto red = [](uint32_t p) { return int((p >> 16) & 0xFF); };

    // White is 248 in the console's k x 8 basis, 255 in the k / 31 one.
    gl_accurate_blending(1);
    rb_draw_flat_rect(8, 8, 4, 4, rgb15(31, 31, 31));
    EXPECT_EQ(ask("{\"cmd\":\"accurate_blending\",\"id\":1,\"on\":0}"), "{\"id\":1,\"ok\":true,\"on\":0}\n");
    EXPECT_EQ(red(read(8, 8, 4, 4)[0]), 248) << "the waiting rectangle took the new setting";
    rb_draw_flat_rect(16, 8, 4, 4, rgb15(31, 31, 31));
    EXPECT_EQ(red(read(16, 8, 4, 4)[0]), 255) << "a rectangle sent after the change kept the old setting";

    // A dithered mid grey varies across each 4x4 cell; undithered it is one value.
    auto distinct = [](const std::vector<uint32_t> &px) {
        std::vector<uint32_t> v = px;
        std::sort(v.begin(), v.end());
        return size_t(std::unique(v.begin(), v.end()) - v.begin());
    };
    auto grey_square = [](int x, int y) {
        const uint32_t grey = 0x868686;  // 134 + (-4..3) spans two 5-bit steps
        rb_set_dither(1);
        rb_draw_shaded_triangle(x, y, grey, x + 16, y, grey, x, y + 16, grey);
        rb_draw_shaded_triangle(x + 16, y, grey, x + 16, y + 16, grey, x, y + 16, grey);
        rb_set_dither(0);
    };
    gl_dithering(1);
    grey_square(32, 32);
    EXPECT_EQ(ask("{\"cmd\":\"dithering\",\"id\":2,\"mode\":0}"), "{\"id\":2,\"ok\":true,\"mode\":0}\n");
    EXPECT_GT(distinct(read(36, 36, 8, 8)), 1u) << "the waiting square was drawn without dithering";
    grey_square(64, 32);
    EXPECT_EQ(distinct(read(68, 36, 8, 8)), 1u) << "dithering is still on for a square sent after the change";

    gl_accurate_blending(saved_accurate);
    gl_dithering(saved_dither);
}

namespace {

// "fmv_hd" reads the HD movie statistics through the renderer's reader from
// the source the player registered; without one it asks the player itself.
TEST_F(GlDiagCommands, FmvHdReadsTheRegisteredStatistics) {
    gl_set_fmv_hd_stats_source([](char *b, size_t n) { return std::snprintf(b, n, "\"packs\":7,\"frames\":3"); });
    EXPECT_EQ(ask("{\"cmd\":\"fmv_hd\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"packs\":7,\"frames\":3}\n");
    char buffer[64];
    EXPECT_EQ(gl_fmv_hd_debug_json(buffer, sizeof buffer), 20);
    EXPECT_STREQ(buffer, "\"packs\":7,\"frames\":3");
    gl_set_fmv_hd_stats_source(nullptr);
    EXPECT_EQ(gl_fmv_hd_debug_json(buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    const std::string direct = ask("{\"cmd\":\"fmv_hd\",\"id\":2}");
    EXPECT_EQ(direct.rfind("{\"id\":2,\"ok\":true,\"", 0), 0u) << direct;
    EXPECT_TRUE(json_balanced(direct)) << direct;
}

}  // namespace
