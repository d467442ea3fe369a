#include "present/gl_entry.h"

#include <algorithm>

#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/telemetry.h"

namespace {

struct State {
    GLuint tex = 0;
    int tex_w = 0, tex_h = 0;
    int movie_filter = 0, movie_chroma = 0, depth24 = 0;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    int held = 0;  // 0 none, 1 window copy
};
State s;

}  // namespace

void gl_present_set_movie(int filter, int chroma, int depth24) {
    s.movie_filter = std::clamp(filter, 0, 3);
    s.movie_chroma = chroma ? 1 : 0;
    s.depth24 = depth24 ? 1 : 0;
}

void gl_present_entry_forget() { s = State{}; }

PresentBox gl_present_cpu_box(int ww, int wh, int width, int height, int letterbox_4_3, int visible_width, int an,
                              int ad) {
    PresentViewport v = gl_present_viewport(ww, wh, letterbox_4_3 != 0, an, ad);
    PresentBox b{v.x, v.y, v.w, v.h, 1.0f};
    if (height >= 1 && height <= 191) {
        int nh = std::max(1, int(int64_t(height) * b.h / 240));
        b.y += (b.h - nh) / 2;
        b.h = nh;
    }
    float left = width > 0 ? 0.5f / float(width) : 0.0f;
    b.u_right = 1.0f - left;
    if (visible_width > 0 && visible_width < width) {
        b.w = std::max(1, int(int64_t(visible_width) * b.w / width));
        b.u_right = float(visible_width) / float(width) - left;
    }
    return b;
}

void gl_capture_last_present() {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    if (!s.hold_tex || s.hold_w != ww || s.hold_h != wh) {
        if (!s.hold_tex) glGenTextures(1, &s.hold_tex);
        glBindTexture(GL_TEXTURE_2D, s.hold_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ww, wh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!s.hold_fbo) gl_fn.glGenFramebuffers(1, &s.hold_fbo);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, s.hold_fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.hold_tex, 0);
        s.hold_w = ww;
        s.hold_h = wh;
    }
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.hold_fbo);
    gl_fn.glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s.held = 1;
}

void gl_present(const uint32_t *pixels, int width, int height, int movie, int letterbox_4_3, int visible_width) {
    if (!pixels || width <= 0 || height <= 0) return;
    gl_blend_reset();
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, ww, wh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    int an, ad;
    gl_present_display_aspect(&an, &ad);
    PresentBox b = gl_present_cpu_box(ww, wh, width, height, letterbox_4_3, visible_width, an, ad);
    int f = movie ? s.movie_filter - 1 : -1;
    gl_fn.glActiveTexture(GL_TEXTURE0);
    if (!s.tex) glGenTextures(1, &s.tex);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    GLint filter = f >= 0 ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (width == s.tex_w && height == s.tex_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s.tex_w = width;
        s.tex_h = height;
    }
    // The texture holds the picture top row first: draw it top-down.
    float top = 0.5f / float(height);
    float left = 0.5f / float(width);
    gl_present_blit_rect(s.tex, left, top, b.u_right, 1.0f - top, b.x, b.y, b.w, b.h, f >= 0 ? f : 0,
                         float(width), float(height), float(height), s.movie_chroma && s.depth24 && movie);
    gl_present_probe(2, 0, 0, width, height, b.x, b.y, b.w, b.h);
    gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
}

void gl_present_blank() {
    gl_blend_reset();
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, ww, wh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_present_probe(3, 0, 0, ww, wh, 0, 0, ww, wh);
    gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
}

int gl_present_hold_last() {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (!s.held || !s.hold_tex || ww <= 0 || wh <= 0) return 0;
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, ww, wh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Fit the capture's own aspect.
    int a = s.hold_w, d = s.hold_h;
    int bx = 0, by = 0, bw = ww, bh = wh;
    if (int64_t(ww) * d != int64_t(a) * wh) {
        if (int64_t(a) * wh < int64_t(ww) * d) {
            bw = std::max(1, int(int64_t(a) * wh / d));
            bx = (ww - bw) / 2;
        } else {
            bh = std::max(1, int(int64_t(ww) * d / a));
            by = (wh - bh) / 2;
        }
    }
    gl_present_blit(s.hold_tex, float(s.hold_w), float(s.hold_h), 0, 0, float(s.hold_w), float(s.hold_h), 0, bx, by,
                    bw, bh, 0, 0, 1.0f);
    present_gpu_timeline_push(kTimelinePresent, 4, 0);
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
    return 1;
}
