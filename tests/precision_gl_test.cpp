// Precision geometry reaching the OpenGL renderer in whole guest runs. The
// GTE scene program (content/tests/gte_scene.c) booted by the project's BIOS
// with geometry correction and the renderer's depth buffer on: its projected
// vertices reach the draw path with their sub-pixel positions and screen Z,
// every triangle of the cube is depth-tested, and the picture is the
// software rasteriser's apart from polygon edges (measured). The near-floor
// program (content/tests/ws_near.c) at 16:9 in native-wide mode with
// projection correction on: the floor the GPU drops (its near corners
// saturated at the 11-bit limits) is drawn from the shadow's homogeneous
// positions across the whole wide picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_depth.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

bool precision_gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

struct Options {
    int geometry = 0, depth = 0, seam = 0;
};
Options g_options;

void install_precision() {
    pgxp_set_render_probe(gl_precise_vertices_wanted);
    gte_set_geometry_correction(g_options.geometry);
    // Every projected position accepted (the default half-pixel tolerance
    // sends vertices whose fraction is above one half to their integers).
    pgxp_set_tolerance(1.0f);
}

struct CubeRun {
    QvResultBlock block{};
    TestPicture picture;
    GlPgxpRenderStats stats{};
    uint64_t counters[PC_COUNT] = {};
};

CubeRun run_scene(int backend, int scale, Options o) {
    g_options = o;
    rb_select_backend(backend);
    if (backend == RB_KIND_OPENGL) {
        gl_set_internal_scale_live(scale);
        gl_set_pgxp_depth(o.depth);
        gl_set_pgxp_seam(o.seam);
    }
    GlPgxpRenderStats before{};
    gl_pgxp_render_stats(&before);
    CubeRun r;
    r.block = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                             guest_boot_binary_dir() + "/content/tests/gte_scene.cue", 33868800ull * 20,
                             install_precision)
                  .block;
    if (backend == RB_KIND_OPENGL)
        gl_sync_cpu();
    r.picture = test_picture_displayed();
    gl_pgxp_render_stats(&r.stats);
    r.stats.depth_tris -= before.depth_tris;
    r.stats.depth_clears -= before.depth_clears;
    r.stats.seam_tris -= before.seam_tris;
    pgxp_counters_copy(r.counters);
    gl_set_pgxp_depth(0);
    gl_set_pgxp_seam(0);
    pgxp_set_render_probe(nullptr);
    pgxp_reset_all();
    rb_select_backend(RB_KIND_SOFTWARE);
    return r;
}

int differing(const TestPicture &a, const TestPicture &b) {
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            n += a.at(x, y) != b.at(x, y);
    return n;
}

void write_png(const std::string &name, const TestPicture &p) {
    if (FILE *f = std::fopen(test_output_path(name).c_str(), "wb")) {
        host_png_write(f, p.rgb.data(), uint32_t(p.width), uint32_t(p.height), 3);
        std::fclose(f);
    }
}

class PrecisionGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/gte_scene.cue").good())
            GTEST_SKIP() << "guest content not built";
        if (!precision_gl_ready())
            GTEST_SKIP() << "no OpenGL context";
    }
};

// With the depth buffer on, the cube's six drawn triangles carry screen Z
// from the GTE to the renderer and are drawn depth-tested; the picture is
// the one drawn without the depth buffer exactly (the cube's faces do not
// overlap), and the software picture apart from the faces' sub-pixel edges.
TEST_F(PrecisionGl, TheGteSceneIsDrawnDepthTestedWithItsPrecisePositions) {
    const CubeRun soft = run_scene(RB_KIND_SOFTWARE, 1, {});
    ASSERT_EQ(soft.block.state, QV_RESULT_STATE_DONE);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const CubeRun flat = run_scene(RB_KIND_OPENGL, scale, {1, 0, 0});
        const CubeRun depth = run_scene(RB_KIND_OPENGL, scale, {1, 1, 0});
        ASSERT_EQ(depth.block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(depth.block.failures, 0u);
        // Every drawn triangle took its three vertices from the shadow.
        EXPECT_EQ(depth.counters[PC_TRI_PRECISE], 6u);
        EXPECT_EQ(depth.counters[PC_TRI_NATIVE], 0u);
        EXPECT_GE(depth.counters[PC_W_VALID], 18u);
        EXPECT_EQ(depth.stats.depth_buffer, 1);
        EXPECT_EQ(flat.stats.depth_buffer, 0);
        EXPECT_EQ(depth.stats.depth_tris, 6u) << "each drawn triangle depth-tested";
        EXPECT_GE(depth.stats.depth_clears, 1u) << "the first depth-tested triangle clears";
        EXPECT_EQ(flat.stats.depth_tris, 0u);
        EXPECT_EQ(differing(depth.picture, flat.picture), 0);
        const int edges = differing(depth.picture, soft.picture);
        std::printf("gte_scene on OpenGL %dx with depth: %d of %d pixels differ from software\n", scale, edges,
                    320 * 240);
        // Measured 2290 at 1x and 2x (1299 before the software rasteriser
        // walked the texels along edges and spans): sub-pixel edges and
        // texel positions.
        EXPECT_GE(edges, 0);
        EXPECT_LE(edges, 2800);
        if (scale == 1) {
            write_png("precision_gl_gte_scene_depth_1x.png", depth.picture);
            write_png("precision_gl_gte_scene_software.png", soft.picture);
        }
    }
}

// The depth buffer alone corrects nothing: without geometry correction the
// draw path hands no depths over, and the integer cube is the software
// picture exactly.
TEST_F(PrecisionGl, WithoutGeometryCorrectionNothingIsDepthTested) {
    const CubeRun soft = run_scene(RB_KIND_SOFTWARE, 1, {});
    const CubeRun depth = run_scene(RB_KIND_OPENGL, 1, {0, 1, 0});
    ASSERT_EQ(depth.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(depth.stats.depth_tris, 0u);
    EXPECT_EQ(depth.counters[PC_TRI_PRECISE], 0u);
    EXPECT_EQ(differing(depth.picture, soft.picture), 0);
}

struct NearRun {
    QvResultBlock block{};
    std::vector<uint32_t> wide; // the wide surface's display rows, 0x00RRGGBB
    int width = 0, height = 0;
    uint64_t corrected = 0; // vertices drawn from homogeneous positions
    TestPicture display;
};

int g_correction = 0;
void install_near() {
    ws_set_full_2d(1);
    ws_configure(16, 9, 0, 0, 2);
    ws_set_projection_renderer({gl_wide_draw_active, gl_projected_oversize});
    ws_set_projection_correction(g_correction);
}

NearRun run_near(int backend, int correction) {
    g_correction = correction;
    rb_select_backend(backend);
    if (backend == RB_KIND_OPENGL)
        gl_set_internal_scale_live(1);
    NearRun r;
    r.block = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                             guest_boot_binary_dir() + "/content/tests/ws_near.cue", 33868800ull * 20, install_near)
                  .block;
    ws_nw_counts(&r.corrected);
    if (backend == RB_KIND_OPENGL)
        gl_sync_cpu();
    r.display = test_picture_displayed();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.width = ws_surface_width();
    r.height = info.height;
    if (r.width > info.width) {
        std::vector<uint32_t> px(size_t(r.width) * size_t(r.height));
        if (rb_render_wide_display(px.data(), r.width * 4, info.x, info.y, info.height) > 0)
            r.wide = px;
    }
    rb_set_wide_extent(0, 0);
    ws_set_projection_correction(0);
    ws_set_projection_renderer({nullptr, nullptr});
    ws_reset_all();
    pgxp_reset_all();
    rb_select_backend(RB_KIND_SOFTWARE);
    return r;
}

void write_wide_png(const std::string &name, const NearRun &r) {
    std::vector<uint8_t> rgb(r.wide.size() * 3);
    for (size_t i = 0; i < r.wide.size(); i++) {
        rgb[i * 3] = uint8_t(r.wide[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(r.wide[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(r.wide[i]);
    }
    if (FILE *f = std::fopen(test_output_path(name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(r.width), uint32_t(r.height), 3);
        std::fclose(f);
    }
}

class WsNearGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/content/tests/ws_near.cue").good())
            GTEST_SKIP() << "guest content not built";
        if (!precision_gl_ready())
            GTEST_SKIP() << "no OpenGL context";
    }
};

TEST_F(WsNearGl, ProjectionCorrectionDrawsTheFloorTheGpuDrops) {
    const NearRun soft = run_near(RB_KIND_SOFTWARE, 0);
    const NearRun plain = run_near(RB_KIND_OPENGL, 0);
    const NearRun fixed = run_near(RB_KIND_OPENGL, 1);
    for (const NearRun *r : {&soft, &plain, &fixed}) {
        ASSERT_EQ(r->block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(r->block.failures, 0u) << "first failing check " << r->block.first_failure;
    }
    ASSERT_EQ(fixed.width, 426);
    ASSERT_EQ(fixed.wide.size(), size_t(426) * 240);
    ASSERT_EQ(plain.wide.size(), fixed.wide.size());
    write_wide_png("ws_near_corrected_wide.png", fixed);
    write_wide_png("ws_near_plain_wide.png", plain);
    EXPECT_EQ(fixed.corrected, 4u) << "the quad's four vertices";
    EXPECT_EQ(plain.corrected, 0u);

    const uint32_t sky = fixed.wide[0];
    EXPECT_EQ(sky, plain.wide[0]);
    auto at = [](const NearRun &r, int x, int y) { return r.wide[size_t(y) * size_t(r.width) + size_t(x)]; };
    // The floor's far edge is the horizon at y 154, beyond both sides of the
    // wide picture: below it every pixel is floor, with both paving colours.
    int floor_sky = 0, plain_floor = 0;
    std::vector<uint32_t> paving;
    for (int y = 157; y < 240; y++)
        for (int x = 0; x < 426; x++) {
            const uint32_t c = at(fixed, x, y);
            floor_sky += c == sky;
            if (c != sky && paving.size() < 2 && (paving.empty() || paving[0] != c))
                paving.push_back(c);
            plain_floor += at(plain, x, y) != sky;
        }
    EXPECT_EQ(floor_sky, 0) << "sky below the horizon";
    // The paving rows end where texture row 16, 32 and 48 lie in depth
    // (z 2314, 1629, 943): at y 164, 183 and 229, nearer rows ever taller,
    // as a perspective-correct floor shows them (interpolated along the
    // screen instead, only one edge would be on screen, near y 232).
    for (int x : {20, 400}) {
        std::vector<int> edges;
        for (int y = 157; y < 240; y++)
            if (at(fixed, x, y) != at(fixed, x, y - 1))
                edges.push_back(y);
        ASSERT_EQ(edges.size(), 3u) << "column " << x;
        const int expected[3] = {164, 183, 229};
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(edges[size_t(i)], expected[i], 2) << "column " << x;
    }
    EXPECT_EQ(paving.size(), 2u);
    EXPECT_EQ(plain_floor, 0) << "without the correction the GPU drops the floor";
    // Above the horizon both OpenGL pictures show the sky and the marker, and
    // the centre band equals the software picture there.
    int above = 0, centre = 0;
    for (int y = 0; y < 152; y++)
        for (int x = 0; x < 426; x++) {
            above += at(fixed, x, y) != at(plain, x, y);
            if (x >= 53 && x < 373)
                centre += (at(fixed, x, y) & 0xF8F8F8u) != (soft.display.at(x - 53, y) & 0xF8F8F8u);
        }
    EXPECT_EQ(above, 0);
    EXPECT_EQ(centre, 0);
    EXPECT_NE(at(fixed, 213, 120), sky) << "the marker";
}

} // namespace
