// Shared set-up of the OpenGL present tests on llvmpipe (EGL surfaceless):
// the window is a framebuffer standing in for the default one, the scaled
// VRAM surface a texture holding a guest picture. Pictures are compared
// with golden PNGs in present/tests/golden (QV_UPDATE_GOLDEN=1 rewrites
// them) and copies are kept in the build tree to be looked at.
#pragma once
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_context.h"
#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/gl_postfx.h"
#include "tests/support/build_dirs.h"
#include "tests/support/test_output.h"

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // top row first
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

inline bool load_png(const std::string &path, Picture *out) {
    int w, h, n;
    stbi_uc *d = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!d) return false;
    out->w = w;
    out->h = h;
    out->rgb.assign(d, d + size_t(w) * size_t(h) * 3);
    stbi_image_free(d);
    return true;
}

inline bool save_png(const std::string &path, const Picture &p) {
    return stbi_write_png(path.c_str(), p.w, p.h, 3, p.rgb.data(), p.w * 3) != 0;
}

inline int g_win_w = 0, g_win_h = 0;
inline GLuint g_window_fbo = 0;
inline GLuint window_hook() { return g_window_fbo; }
inline void fixture_window_size(int *w, int *h) {
    *w = g_win_w;
    *h = g_win_h;
}
inline int g_finishes = 0;
inline void count_finish() { g_finishes++; }

// Makes the test window: a w x h colour texture behind g_window_fbo, cleared
// to a colour the present must cover; returns the texture (0 on failure).
inline GLuint make_test_window(int w, int h) {
    g_win_w = w;
    g_win_h = h;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.glGenFramebuffers(1, &g_window_fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g_window_fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool complete = gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        gl_fn.glDeleteFramebuffers(1, &g_window_fbo);
        glDeleteTextures(1, &tex);
        g_window_fbo = 0;
        return 0;
    }
    return tex;
}

// Drops what make_test_window made.
inline void drop_test_window(GLuint *tex) {
    gl_fn.glDeleteFramebuffers(1, &g_window_fbo);
    glDeleteTextures(1, tex);
    g_window_fbo = 0;
    *tex = 0;
}

// The test window's picture, top row first (the present hook is stepped
// around so that the read does not count as a present target).
inline Picture read_test_window() {
    Picture p;
    p.w = g_win_w;
    p.h = g_win_h;
    p.rgb.resize(size_t(p.w) * size_t(p.h) * 3);
    std::vector<uint8_t> raw(p.rgb.size());
    gl_window_framebuffer_hook = nullptr;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_window_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, p.w, p.h, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_window_framebuffer_hook = window_hook;
    for (int y = 0; y < p.h; y++)
        std::memcpy(&p.rgb[size_t(y) * size_t(p.w) * 3], &raw[size_t(p.h - 1 - y) * size_t(p.w) * 3],
                    size_t(p.w) * 3);
    return p;
}

struct GlPresent : ::testing::Test {
    GlContext *ctx = nullptr;
    GLuint win_tex = 0, vram_tex = 0, vram_fbo = 0, vram_ds = 0;
    int scale = 2;

    void SetUp() override {
        char err[256];
        ctx = gl_context_open(nullptr, err, sizeof err);
        ASSERT_NE(ctx, nullptr) << err;
        ASSERT_EQ(gl_context_make_current(ctx), 1);
        ASSERT_EQ(gl_load_entry_points(), 1);
        gl_present_forget();
        gl_postfx_reset();
        ASSERT_EQ(gl_present_init(), 1);
        gl_window_framebuffer_hook = window_hook;
        gl_present_set_window_size_source(fixture_window_size);
        gl_present_finish_hook = count_finish;
        gl_set_display_aspect(4, 3);
        gl_set_scanlines(0, 0.5f);
        gl_present_set_bezel(0);
        // The pictures these tests make are plain 8-bit colour, not 5-bit
        // channels held as k * 8 (which an accurate OpenGL run leaves set).
        gl_present_set_expand5(0);
        gl_present_invalidate();
        g_finishes = 0;
    }
    void TearDown() override {
        gl_window_framebuffer_hook = nullptr;
        gl_present_set_window_size_source(nullptr);
        gl_present_finish_hook = nullptr;
        gl_blend_configure(BlendSettings{});
        gl_present_forget();
        gl_postfx_reset();
        gl_context_close(ctx);
    }

    void make_window(int w, int h) {
        gl_window_framebuffer_hook = nullptr;
        win_tex = make_test_window(w, h);
        ASSERT_NE(win_tex, 0u) << "the test window's framebuffer is incomplete";
        gl_window_framebuffer_hook = window_hook;
    }

    // A 1024x512 VRAM surface at `s` texels per pixel, with `pic` at
    // (x, y) and a depth-stencil buffer.
    void make_vram(const Picture &pic, int s, int x = 0, int y = 0) {
        scale = s;
        int W = 1024 * s, H = 512 * s;
        std::vector<uint8_t> px(size_t(W) * size_t(H) * 4, 0);
        for (int j = 0; j < pic.h * s; j++)
            for (int i = 0; i < pic.w * s; i++) {
                const uint8_t *c = pic.at(i / s, j / s);
                uint8_t *d = &px[(size_t(y * s + j) * size_t(W) + size_t(x * s + i)) * 4];
                d[0] = c[0];
                d[1] = c[1];
                d[2] = c[2];
                d[3] = 0;
            }
        glGenTextures(1, &vram_tex);
        glBindTexture(GL_TEXTURE_2D, vram_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl_fn.glGenRenderbuffers(1, &vram_ds);
        gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, vram_ds);
        gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
        gl_fn.glGenFramebuffers(1, &vram_fbo);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, vram_fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, vram_tex, 0);
        gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, vram_ds);
        ASSERT_EQ(gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        PresentSurface surf;
        surf.texture = vram_tex;
        surf.framebuffer = vram_fbo;
        surf.scale = s;
        surf.allocated_scale = s;
        gl_present_set_surface(surf);
        gl_postfx_set_mask_source(vram_ds, W, H);
    }

    // Marks VRAM pixels (x, y, w, h) as drawn by 3D primitives (stencil bit 2).
    void mark_mask(int x, int y, int w, int h) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, vram_fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x * scale, y * scale, w * scale, h * scale);
        glClearStencil(2);
        glClear(GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    Picture read_window() { return read_test_window(); }

    // Compares with the golden picture of `name`, writing it first when
    // QV_UPDATE_GOLDEN is set. The picture goes to the test output folder,
    // which is kept when it differs from the golden one.
    void expect_golden(const Picture &p, const std::string &name) {
        std::string golden = test_source_dir() + "/present/tests/golden/" + name + ".png";
        const char *upd = getenv("QV_UPDATE_GOLDEN");
        if (upd && upd[0] == '1') {
            ASSERT_TRUE(save_png(golden, p)) << golden;
        }
        const std::string shot = test_output_path("present_" + name + ".png");
        save_png(shot, p);
        Picture g;
        ASSERT_TRUE(load_png(golden, &g)) << "missing golden " << golden;
        if (g.w != p.w || g.h != p.h) test_output_keep();
        ASSERT_EQ(g.w, p.w) << shot;
        ASSERT_EQ(g.h, p.h) << shot;
        size_t diff = 0;
        for (size_t i = 0; i < g.rgb.size(); i++)
            if (std::abs(int(g.rgb[i]) - int(p.rgb[i])) > 2) diff++;
        if (diff) test_output_keep();
        EXPECT_EQ(diff, 0u) << name << ": " << shot;
    }
};

inline Picture load_content(const char *rel) {
    Picture p;
    EXPECT_TRUE(load_png(test_source_dir() + "/" + rel, &p)) << rel;
    return p;
}

inline bool is_black(const uint8_t *c) { return c[0] == 0 && c[1] == 0 && c[2] == 0; }

