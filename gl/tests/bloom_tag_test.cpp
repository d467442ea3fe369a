// Bloom-source tagging: while the post effects read the mask, draws mark
// stencil bit 1 under 3D primitives (those handed over with screen Z) and
// under the STP texels of additive modes, clear it under other opaque
// primitives and leave it under the STP texels of other semi-transparent
// ones. Off, nothing is marked, and either way the picture is the same.
#include "gl/gl_depth.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

namespace {

constexpr int kPage = 10; // 15-bit texels at x 640, every one with STP
constexpr int kTpage = kPage | 2 << 7;

void upload_texture() {
    std::vector<uint16_t> page(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            page[size_t(v) * 64 + size_t(u)] = uint16_t(0x8000 | rgb15(20 + (u & 7), 24, 8 + (v & 7)));
    rb_upload(kPage * 64, 0, 64, 64, page.data());
}

void with_depth(int x0, int y0, int x1, int y1, int x2, int y2) {
    rb_set_precise_xy(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    rb_set_precise_depth(1, 2000.0f, 2100.0f, 2200.0f);
}

void scene() {
    rb_fill(0, 0, 400, 340, rgb15(2, 3, 4));
    upload_texture();
    rb_set_modulation(128, 128, 128, 0);
    // Untextured: a 3D triangle, a 2D one, additive and averaging rectangles.
    with_depth(20, 20, 100, 20, 20, 100);
    rb_draw_flat_triangle(20, 20, 100, 20, 20, 100, rgb15(31, 10, 0));
    rb_draw_flat_triangle(120, 20, 200, 20, 120, 100, rgb15(0, 31, 10));
    rb_set_semi_transparency(1, 3);
    rb_draw_flat_rect(300, 20, 20, 20, rgb15(8, 8, 8));
    rb_set_semi_transparency(1, 0);
    rb_draw_flat_rect(300, 60, 20, 20, rgb15(8, 8, 8));
    rb_set_semi_transparency(0, 0);
    // Textured: a 2D sprite, a 3D triangle, additive and averaging sprites.
    rb_draw_textured_rect(220, 20, 40, 40, 0, 0, 0, 0, kTpage);
    with_depth(20, 120, 100, 120, 20, 200);
    rb_draw_textured_triangle(20, 120, 0, 0, 100, 120, 63, 0, 20, 200, 0, 63, 0, 0, kTpage);
    rb_set_semi_transparency(1, 1);
    rb_draw_textured_rect(120, 120, 40, 40, 0, 0, 0, 0, kTpage);
    rb_set_semi_transparency(1, 0);
    rb_draw_textured_rect(220, 120, 40, 40, 0, 0, 0, 0, kTpage);
    rb_set_semi_transparency(0, 0);
    // Over a 3D triangle: an averaging sprite leaves the mark under it, an
    // opaque sprite clears it, and so does a 2D untextured rectangle.
    with_depth(20, 220, 140, 220, 20, 340);
    rb_draw_flat_triangle(20, 220, 140, 220, 20, 340, rgb15(31, 31, 0));
    rb_set_semi_transparency(1, 0);
    rb_draw_textured_rect(30, 230, 16, 16, 0, 0, 0, 0, kTpage);
    rb_set_semi_transparency(0, 0);
    rb_draw_textured_rect(60, 230, 16, 16, 0, 0, 0, 0, kTpage);
    rb_draw_flat_rect(30, 270, 16, 16, rgb15(4, 4, 31));
}

struct Probe {
    const char *what;
    int x, y;
    bool tagged;
};
const Probe kProbes[] = {
    {"3D triangle", 40, 40, true},
    {"2D triangle", 140, 40, false},
    {"additive rectangle (mode 3)", 310, 30, true},
    {"averaging rectangle", 310, 70, false},
    {"2D sprite", 240, 40, false},
    {"3D textured triangle", 40, 140, true},
    {"additive sprite (mode 1)", 140, 140, true},
    {"averaging sprite", 240, 140, false},
    {"averaging sprite over 3D", 38, 238, true},
    {"opaque sprite over 3D", 68, 238, false},
    {"2D rectangle over 3D", 38, 278, false},
    {"3D triangle beside them", 90, 240, true},
    {"background", 380, 300, false},
};

struct Result {
    std::vector<uint8_t> stencil; // 400 x 340 VRAM pixels, rows down
    std::vector<uint16_t> vram;
};

Result run(bool tagging, int scale) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(scale);
    gl_test_reset_gpu();
    gl_set_bloom_tagging(tagging ? 1 : 0);
    scene();
    gl_flush_batches(1);
    Result r;
    r.vram.assign(1024 * 512, 0);
    rb_vram_transfer_out(0, 0, 1024, 512, r.vram.data());
    const int s = gl_renderer_state.surface_scale;
    std::vector<uint8_t> scaled(size_t(400 * s) * size_t(340 * s));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.scaled_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 400 * s, 340 * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, scaled.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    r.stencil.resize(400 * 340);
    for (int y = 0; y < 340; y++)
        for (int x = 0; x < 400; x++)
            r.stencil[size_t(y) * 400 + size_t(x)] = scaled[size_t(y * s) * size_t(400 * s) + size_t(x * s)];
    gl_set_bloom_tagging(0);
    return r;
}

// The marks as a picture: white where bit 1 is set, over the scene darkened.
void write_marks_png(const std::string &name, const Result &r) {
    std::vector<uint16_t> pic(r.vram);
    for (int y = 0; y < 340; y++)
        for (int x = 0; x < 400; x++) {
            uint16_t &p = pic[size_t(y) * 1024 + size_t(x)];
            p = (r.stencil[size_t(y) * 400 + size_t(x)] & 2) ? 0x7FFF : uint16_t((p >> 2) & 0x1CE7);
        }
    gl_test_write_vram_png(name, pic.data(), 0, 0, 400, 340);
}

class GlBloomTag : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
    void TearDown() override {
        gl_set_bloom_tagging(0);
        gl_set_internal_scale_live(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST_F(GlBloomTag, ThreeDAndAdditiveAreMarkedAndNothingElse) {
    for (int scale : {1, 2}) {
        const uint64_t splits = gl_renderer_state.split_counts[7];
        const Result on = run(true, scale);
        EXPECT_GT(gl_renderer_state.split_counts[7], splits) << "3D and 2D textured primitives are batched apart";
        const Result off = run(false, scale);
        for (const Probe &p : kProbes) {
            const uint8_t s = on.stencil[size_t(p.y) * 400 + size_t(p.x)];
            EXPECT_EQ((s & 2) != 0, p.tagged) << p.what << " at " << scale << "x";
        }
        if (scale == 1)
            write_marks_png("bloom_marks.png", on);
        size_t marked_off = 0, mask_differs = 0, picture_differs = 0;
        for (size_t i = 0; i < off.stencil.size(); i++) {
            marked_off += (off.stencil[i] & 2) != 0;
            mask_differs += (off.stencil[i] & 1) != (on.stencil[i] & 1);
        }
        for (size_t i = 0; i < off.vram.size(); i++)
            picture_differs += off.vram[i] != on.vram[i];
        EXPECT_EQ(marked_off, 0u) << "tagging off marks nothing";
        EXPECT_EQ(mask_differs, 0u) << "the mask bit's stencil is left alone";
        EXPECT_EQ(picture_differs, 0u) << "the marks change no pixel";
    }
}

// The precision path hands screen Z over while tagging needs it.
TEST_F(GlBloomTag, TaggingAsksForVertexDepths) {
    ASSERT_EQ(gl_precise_vertices_wanted(), 0);
    gl_set_bloom_tagging(1);
    EXPECT_EQ(gl_bloom_tagging(), 1);
    EXPECT_EQ(gl_precise_vertices_wanted(), 1);
    gl_set_bloom_tagging(0);
    EXPECT_EQ(gl_precise_vertices_wanted(), 0);
}

} // namespace
