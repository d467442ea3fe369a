// The nearest-texel program: batches whose texels are all taken nearest draw
// with it, batches that filter, sample a replacement or use level of detail
// draw with the full program, and a scene of textured primitives in every
// blending, mask and dither state comes out the same with either program.
#include "gl/gl_options.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

namespace {

// Tests here need a GL context and the linked variant: no context skips the test, a context
// without the variant fails it.
class GlNearestProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        // With the handle at 0, both halves of the scene comparison would run the full program and
        // agree while proving nothing.
        ASSERT_NE(gl_renderer_state.prog_tex_nearest, 0u) << "the variant is made and its uniforms line up on this driver";
    }
    void TearDown() override {
        // The last case of the filtering test leaves level of detail on; other tests expect it
        // off.
        gl_texture_lod(0, 1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

// 4-bit and 15-bit textures with transparent and STP texels.
void textures() {
    std::vector<uint16_t> page(64 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++) {
            uint16_t w = 0;
            // Four texels share a word, the leftmost in the low bits: x = 1, y = 0 gives indices
            // 1, 1, 2, 2, so 0x2211.
            for (int n = 0; n < 4; n++)
                w |= uint16_t((((x * 4 + n) / 3 + y / 5) & 15) << (n * 4));
            page[size_t(y) * 64 + size_t(x)] = w;
        }
    rb_upload(640, 0, 64, 256, page.data());
    std::vector<uint16_t> clut(16);
    // Entries 1, 5, 9 and 13 carry STP, so semi-transparent draws mix blended and opaque texels;
    // only entry 0 is the transparent word.
    for (int i = 0; i < 16; i++)
        clut[size_t(i)] = uint16_t(rgb15((i * 7) & 31, (i * 11) & 31, (i * 3) & 31) | (i % 4 == 1 ? 0x8000 : 0));
    clut[0] = 0;
    rb_upload(0, 480, 16, 1, clut.data());
    std::vector<uint16_t> direct(64 * 64);
    // Every ninth diagonal is transparent, and STP alternates in 8-texel squares: (8, 0) has it,
    // (8, 8) does not.
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            direct[size_t(v) * 64 + size_t(u)] =
                (u + v) % 9 == 0 ? uint16_t(0) : uint16_t(rgb15(u & 31, v & 31, (u * v) & 31) | ((u ^ v) & 8 ? 0x8000 : 0));
    rb_upload(768, 0, 64, 64, direct.data());
}

void scene() {
    textures();
    rb_fill(0, 0, 320, 240, rgb15(6, 9, 12));
    for (int pass = 0; pass < 2; pass++) {
        rb_set_dither(pass);
        rb_set_mask_bits(pass, 0);
        // Mode -1 is the opaque column, 0 to 3 the blending modes. Columns start at x = 10 to 250
        // and rows at y = 10 and 120, which keeps each primitive inside the 320 x 240 fill.
        for (int mode = -1; mode < 4; mode++) {
            rb_set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
            const int x = 10 + (mode + 1) * 60, y = 10 + pass * 110;
            // Set again for each column, because the tint given to the rectangle below would
            // otherwise carry over into the next triangle.
            rb_set_modulation(128, 128, 128, 0);
            rb_draw_textured_triangle(x, y, 0, 0, x + 55, y + 8, 90, 12, x + 5, y + 60, 6, 100, 0, 480, 10);
            rb_draw_shaded_textured_triangle(x + 50, y + 10, 0, 0, rgb24(255, 90, 40), x + 10, y + 95, 60, 60,
                                             rgb24(40, 200, 120), x + 58, y + 90, 20, 63, rgb24(128, 128, 255), 0, 0,
                                             12 | 2 << 7, 0);
            rb_set_modulation(100, 180, 140, 0);
            rb_draw_textured_rect(x + 20, y + 40, 30, 20, 5, 9, 0, 480, 10);
        }
    }
    rb_set_semi_transparency(0, 0);
    // Mask checking is now on, so this large triangle, which crosses both rows, must leave alone
    // the pixels that were drawn with the mask bit set.
    rb_set_mask_bits(0, 1);
    rb_draw_textured_triangle(20, 20, 0, 0, 300, 60, 200, 0, 60, 220, 40, 200, 0, 480, 10);
    rb_set_mask_bits(0, 0);
    rb_set_dither(0);
}

TEST_F(GlNearestProgram, SceneIsTheSameWithEitherProgram) {
    const uint64_t before = gl_renderer_state.nearest_flushes;
    const GlRun with = gl_test_compare(scene, 1, false);
    // Proves the variant drew at least one batch; equal pictures alone would not show that.
    EXPECT_GT(gl_renderer_state.nearest_flushes, before);
    EXPECT_EQ(with.differing(), 0) << "the software rasteriser's picture at 1x";
    for (int scale : {1, 2}) {
        const GlRun a = gl_test_compare(scene, scale, false);
        const GLuint variant = gl_renderer_state.prog_tex_nearest;
        // A zero handle makes the renderer fall back to the full program. The handle is put back
        // before the size assertion, which may leave the test early.
        gl_renderer_state.prog_tex_nearest = 0;
        const uint64_t n = gl_renderer_state.nearest_flushes;
        const GlRun b = gl_test_compare(scene, scale, false);
        gl_renderer_state.prog_tex_nearest = variant;
        EXPECT_EQ(gl_renderer_state.nearest_flushes, n) << "without the variant every batch draws with the full program";
        ASSERT_EQ(a.gl.size(), b.gl.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.gl.size(); i++)
            differing += a.gl[i] != b.gl[i];
        EXPECT_EQ(differing, 0u) << scale << "x";
    }
    gl_test_write_vram_png("nearest_program_scene.png", with.gl.data(), 0, 0, 320, 240);
}

TEST_F(GlNearestProgram, FilteringOrLevelOfDetailTakesTheFullProgram) {
    struct Case {
        int filter, lod;
        bool nearest;
    } cases[] = {{0, 0, true}, {1, 0, false}, {3, 0, false}, {0, 1, false}};
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    for (const Case &c : cases) {
        gl_test_reset_gpu();
        textures();
        rb_texture_filter(c.filter);
        gl_texture_lod(c.lod, 4);
        // Empties the queue before the counters are read, so the triangle below accounts for
        // exactly one textured flush.
        gl_flush_batches(1);
        const uint64_t nearest = gl_renderer_state.nearest_flushes, all = gl_renderer_state.textured_flushes;
        rb_set_modulation(128, 128, 128, 0);
        // Level of detail applies only to triangles with perspective data. Equal weights supply it
        // without bending the texture, and the first case shows that weights alone do not rule out
        // the nearest program.
        rb_set_vertex_w(1, 1.0f, 1.0f, 1.0f);
        rb_draw_textured_triangle(10, 10, 0, 0, 200, 20, 200, 0, 20, 150, 0, 200, 0, 480, 10);
        rb_set_vertex_w(0, 0.0f, 0.0f, 0.0f);
        gl_flush_batches(1);
        EXPECT_EQ(gl_renderer_state.textured_flushes - all, 1u);
        EXPECT_EQ(gl_renderer_state.nearest_flushes - nearest, c.nearest ? 1u : 0u) << c.filter << "," << c.lod;
    }
    rb_texture_filter(0);
}

} // namespace
