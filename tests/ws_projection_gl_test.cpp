// Projection correction in native-wide mode: a textured polygon packet whose
// vertices the precision shadow holds in homogeneous form is drawn again
// from those values when one of them is off limits (saturated at the GPU's
// 11-bit range or nearer than half the projection distance), through the
// OpenGL renderer's oversize-triangle operation; otherwise the normal path
// draws it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte_events.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"

namespace {

bool projection_gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

struct Call {
    double v[3][8];
    int texpage, clut_x, clut_y, raw, semi, projective;
};
std::vector<Call> calls;
bool draw_to_gl = false;

void record_call(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int semi, int projective) {
    Call c;
    std::memcpy(c.v, v, sizeof c.v);
    c.texpage = texpage;
    c.clut_x = clut_x;
    c.clut_y = clut_y;
    c.raw = raw;
    c.semi = semi;
    c.projective = projective;
    calls.push_back(c);
    if (draw_to_gl)
        gl_projected_oversize(v, texpage, clut_x, clut_y, raw, semi, projective);
}

constexpr uint32_t kSource = 0x80020000u;

uint32_t xy(int x, int y) { return uint32_t(x & 0x7FF) | uint32_t(y & 0x7FF) << 16; }

// The shadow's homogeneous view of packet word `index`.
void shadow(int index, float xw, float yw, float w, float half_distance) {
    PgxpShadowEntry *e = pgxp_shadow_entry(kSource + 4u * uint32_t(index), true);
    ASSERT_NE(e, nullptr);
    e->value = gpu_state.packet[index];
    e->generation = pgxp_generation();
    e->flags = PGXP_X | PGXP_Y | PGXP_FLOATS;
    e->x = int32_t(uint32_t(gpu_state.packet[index] & 0x7FF) << 16);
    e->y = int32_t(uint32_t((gpu_state.packet[index] >> 16) & 0x7FF) << 16);
    e->view[0] = xw;
    e->view[1] = yw;
    e->view[2] = w;
    e->view[3] = half_distance;
}

class WsProjectionGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!projection_gl_ready())
            GTEST_SKIP() << "no OpenGL context";
        calls.clear();
        draw_to_gl = false;
        gpu_hooks = {};
        gpu_reset(1);
        ws_install_services();
        ws_reset_all();
        ws_set_full_2d(1);
        ws_configure(16, 9, 0, 0, 2);
        pgxp_enable(1);
        ws_set_projection_correction(1);
        ws_set_projection_renderer({gl_wide_draw_active, record_call});
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        rb_set_wide_extent(426, 53);
        rb_select_wide_surface(0);
        gpu_state.packet_source = kSource;
    }
    void TearDown() override {
        rb_set_wide_extent(0, 0);
        rb_select_backend(RB_KIND_SOFTWARE);
        ws_set_projection_correction(0);
        ws_set_projection_renderer({nullptr, nullptr});
        ws_reset_all();
        pgxp_reset_all();
        gpu_hooks = {};
    }

    // A flat textured quad (opcode 2Ch, or 2Eh semi-transparent): colour,
    // then per vertex its position and texture word.
    void quad(uint8_t op, const int (*pos)[2]) {
        gpu_state.packet[0] = uint32_t(op) << 24 | 0x808080u;
        for (int i = 0; i < 4; i++) {
            gpu_state.packet[1 + 2 * i] = xy(pos[i][0], pos[i][1]);
            gpu_state.packet[2 + 2 * i] = uint32_t(i * 16) | uint32_t(i * 8) << 8;
        }
        gpu_state.packet[2] |= uint32_t(0x7801) << 16; // CLUT x 16, y 480
        gpu_state.packet[4] |= uint32_t(10 | 1 << 5) << 16; // page x 640, mode 1
    }
};

TEST_F(WsProjectionGl, TheGpuCallsTheCorrectionForTexturedPolygons) {
    EXPECT_EQ(gpu_hooks.ws_projective_packet, &gpu_vr_projective_packet);
}

// Every vertex inside the limits and in front of the near limit: the
// normal path draws it.
TEST_F(WsProjectionGl, AnInsidePolygonIsLeftToTheNormalPath) {
    const int pos[4][2] = {{10, 10}, {100, 10}, {10, 100}, {100, 100}};
    quad(0x2C, pos);
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, float(pos[i][0]) * 4, float(pos[i][1]) * 4, 4, 1);
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    EXPECT_TRUE(calls.empty());
    uint64_t n = 1;
    EXPECT_EQ(ws_nw_counts(&n), 1);
    EXPECT_EQ(n, 0u);
}

// One vertex saturated at x = 1023: two homogeneous triangles, of vertices
// 0, 1, 2 and 2, 1, 3, with the drawing offset carried, the page, CLUT and
// semi-transparency taken from the packet.
TEST_F(WsProjectionGl, ASaturatedQuadIsDrawnAsTwoHomogeneousTriangles) {
    gpu_gp0_write(0xE5000000u | 7u | 3u << 11); // drawing offset (7, 3)
    rb_select_wide_surface(0);                   // chosen again by the view update
    gpu_state.packet_source = kSource;           // the write began a packet of its own
    const int pos[4][2] = {{10, 10}, {1023, 20}, {10, 100}, {300, 110}};
    quad(0x2E, pos);
    const float w[4] = {2, 3, 2, 5};
    const float xs[4] = {10, 1400, 10, 300};
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, xs[i] * w[i], float(pos[i][1]) * w[i], w[i], 1);
    int32_t area[6];
    gpu_get_draw_state(area);
    ASSERT_EQ(gpu_vr_projective_packet(), 1);
    ASSERT_EQ(calls.size(), 2u);
    const int order[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 3; k++) {
            const int i = order[t][k];
            const double *v = calls[size_t(t)].v[k];
            EXPECT_DOUBLE_EQ(v[2], w[i]);
            EXPECT_DOUBLE_EQ(v[0], double(xs[i] * w[i]) + area[4] * double(w[i])) << t << k;
            EXPECT_DOUBLE_EQ(v[1], double(float(pos[i][1]) * w[i]) + area[5] * double(w[i]));
            EXPECT_DOUBLE_EQ(v[3], double(i * 16));
            EXPECT_DOUBLE_EQ(v[4], double(i * 8));
            EXPECT_NEAR(v[5], 128.0 / 255.0, 1e-12);
        }
    EXPECT_EQ(calls[0].texpage, 10 | 1 << 5);
    EXPECT_EQ(calls[0].clut_x, 16);
    EXPECT_EQ(calls[0].clut_y, 480);
    EXPECT_EQ(calls[0].semi, 1);
    EXPECT_EQ(calls[0].raw, 0);
    uint64_t n = 0;
    ws_nw_counts(&n);
    EXPECT_EQ(n, 4u);
}

// The corrected draw sets the GPU's texture state from the packet's page,
// as a drawn packet does, and asks for perspective-correct texturing
// exactly when that is on.
TEST_F(WsProjectionGl, TheCorrectedDrawTakesThePacketsPageAndThePerspectiveSetting) {
    const int pos[4][2] = {{10, 10}, {1023, 20}, {10, 100}, {300, 110}};
    for (const int perspective : {0, 1}) {
        SCOPED_TRACE(perspective);
        calls.clear();
        gpu_set_texture_correction(perspective);
        pgxp_enable(1); // the switch above may have turned the shadow off
        gpu_state.tex_page_x = gpu_state.tex_page_y = gpu_state.semi_mode = gpu_state.tex_depth = 0;
        quad(0x2C, pos);
        gpu_state.packet[4] |= uint32_t(1 << 4 | 2 << 7) << 16; // page y 256, 15-bit colour
        for (int i = 0; i < 4; i++)
            shadow(1 + 2 * i, float(pos[i][0]) * 2, float(pos[i][1]) * 2, 2, 1);
        ASSERT_EQ(gpu_vr_projective_packet(), 1);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].projective, perspective);
        EXPECT_EQ(calls[1].projective, perspective);
        EXPECT_EQ(calls[0].semi, -1) << "opaque packet";
        EXPECT_EQ(gpu_state.tex_page_x, 10);
        EXPECT_EQ(gpu_state.tex_page_y, 1);
        EXPECT_EQ(gpu_state.semi_mode, 1);
        EXPECT_EQ(gpu_state.tex_depth, 2);
    }
    gpu_set_texture_correction(0);
}

// A vertex too near the camera (w below half the projection distance)
// also counts as off limits; a vertex without its homogeneous values makes
// the whole polygon fall back.
TEST_F(WsProjectionGl, NearVerticesCountAndAMissingVertexFallsBack) {
    const int pos[4][2] = {{10, 10}, {100, 10}, {10, 100}, {100, 100}};
    quad(0x2C, pos);
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, float(pos[i][0]) * 4, float(pos[i][1]) * 4, i == 3 ? 0.25f : 4.0f, 1);
    EXPECT_EQ(gpu_vr_projective_packet(), 1);
    calls.clear();
    gpu_state.packet[7] = xy(101, 100); // the shadow no longer matches vertex 3
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    EXPECT_TRUE(calls.empty());
}

// Nothing with the software renderer, with the correction off, or without a
// selected wide surface.
TEST_F(WsProjectionGl, OnlyOnOpenGlWithTheCorrectionAndAWideSurface) {
    const int pos[4][2] = {{10, 10}, {1023, 20}, {10, 100}, {300, 110}};
    quad(0x2C, pos);
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, float(pos[i][0]) * 2, float(pos[i][1]) * 2, 2, 1);
    ASSERT_EQ(gpu_vr_projective_packet(), 1);
    rb_select_backend(RB_KIND_SOFTWARE);
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    rb_select_backend(RB_KIND_OPENGL);
    rb_end_wide_surface();
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    rb_select_wide_surface(0);
    ws_set_projection_correction(0);
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
}

// Drawn for real: the corrected quad reaches the wide surface's right
// margin past the saturated 4:3 edge.
TEST_F(WsProjectionGl, TheCorrectedQuadReachesTheRightMargin) {
    draw_to_gl = true;
    std::vector<uint16_t> page(64 * 256, 0x1111);
    rb_upload(640, 0, 64, 256, page.data());
    const uint16_t clut[2] = {0, 0x03E0};
    rb_upload(16, 480, 2, 1, clut);
    rb_wide_fill_rows(0, 0, 512, 0);
    rb_set_draw_area(0, 0, 319, 239);
    const int pos[4][2] = {{200, 20}, {1023, 20}, {200, 100}, {1023, 100}};
    quad(0x2D, pos); // raw
    const float xs[4] = {200, 360, 200, 360};
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, xs[i] * 2, float(pos[i][1]) * 2, 2, 1);
    ASSERT_EQ(gpu_vr_projective_packet(), 1);
    std::vector<uint32_t> px(size_t(426) * 512);
    ASSERT_GT(rb_render_wide_display(px.data(), 426 * 4, 0, 0, 240), 0);
    auto green = [&](int x, int y) { return (px[size_t(y) * 426 + size_t(x)] & 0xFFFFFF) == 0x00F800u; };
    EXPECT_TRUE(green(53 + 250, 50));
    EXPECT_TRUE(green(53 + 350, 50)) << "in the right margin";
    EXPECT_FALSE(green(53 + 365, 50)) << "past the corrected edge";
    EXPECT_FALSE(green(53 + 250, 110));
}

} // namespace

namespace {
std::map<std::string, uint64_t> projective_events;
void count_projective_event(const char *name, uint32_t n) { projective_events[name] += n; }
}  // namespace

// Each polygon that reaches the correction counts as a packet and ends in
// one named outcome: drawn, or missed for want of a known source (miss0),
// of precise view floats (miss1) or of an off-limits vertex (miss2).
TEST_F(WsProjectionGl, EachPacketCountsItsOutcomeByName) {
    projective_events.clear();
    gte_set_event_counter(count_projective_event);
    const int saturated[4][2] = {{10, 10}, {1023, 20}, {10, 100}, {300, 110}};
    quad(0x2C, saturated);
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, float(saturated[i][0]) * 2, float(saturated[i][1]) * 2, 2, 1);
    EXPECT_EQ(gpu_vr_projective_packet(), 1);
    gpu_state.packet[7] = xy(301, 110);  // vertex 3 no longer matches its shadow
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    const int inside[4][2] = {{10, 10}, {100, 10}, {10, 100}, {100, 100}};
    quad(0x2C, inside);
    for (int i = 0; i < 4; i++)
        shadow(1 + 2 * i, float(inside[i][0]) * 4, float(inside[i][1]) * 4, 4, 1);
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    gpu_state.packet_source = 0xFFFFFFFFu;
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    // The correction switched off: nothing reaches it, nothing is counted.
    ws_set_projection_correction(0);
    EXPECT_EQ(gpu_vr_projective_packet(), 0);
    gte_set_event_counter(nullptr);
    const std::map<std::string, uint64_t> want = {{"vr.projective.packet", 4}, {"vr.projective.draw", 1},
                                                  {"vr.projective.miss0", 1},  {"vr.projective.miss1", 1},
                                                  {"vr.projective.miss2", 1}};
    EXPECT_EQ(projective_events, want);
}
