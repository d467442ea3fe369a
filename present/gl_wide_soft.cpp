#include "present/gl_wide_soft.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_present_wide.h"
#include "gpu/soft/soft_raster.h"
#include "gte/widescreen/ws.h"

namespace {

struct WideSoftState {
    int (*width)() = nullptr;
    GLuint tex = 0, fbo = 0;
    int tw = 0, th = 0;
    std::vector<uint32_t> pixels;
};
WideSoftState wss;

int width_now() { return wss.width ? wss.width() : ws_surface_width(); }

int lookup(int display_x, GlWidePresentView *out) {
    const int w1 = width_now(), scale = sw_get_scale() < 1 ? 1 : sw_get_scale();
    if (w1 <= 0 || !out) return 0;
    const size_t need = size_t(w1) * size_t(scale) * 512 * size_t(scale);
    if (wss.pixels.size() < need) wss.pixels.resize(need);
    int w = 0, h = 0;
    if (sw_wide_dump_full(wss.pixels.data(), int(need), &w, &h, display_x) <= 0 || w <= 0 || h <= 0) return 0;
    if (!wss.tex) glGenTextures(1, &wss.tex);
    glBindTexture(GL_TEXTURE_2D, wss.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w != wss.tw || h != wss.th) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, wss.pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!wss.fbo) gl_fn.glGenFramebuffers(1, &wss.fbo);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, wss.fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, wss.tex, 0);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        wss.tw = w;
        wss.th = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, wss.pixels.data());
    }
    *out = GlWidePresentView{};
    out->texture = wss.tex;
    out->framebuffer = wss.fbo;
    out->wide_width = w1;
    out->scale = scale;
    out->allocated_scale = scale;
    return 1;
}

int has(int display_x) {
    const int w1 = width_now(), scale = sw_get_scale() < 1 ? 1 : sw_get_scale();
    if (w1 <= 0) return 0;
    // One display row (scale texel rows) read back says whether the surface exists.
    const size_t across = size_t(w1) * size_t(scale);
    std::vector<uint32_t> rows(across * size_t(scale));
    return sw_render_wide_display(rows.data(), int(across * 4), display_x, 0, 1) > 0;
}

}  // namespace

void present_gl_wide_soft_install(int (*wide_width)()) {
    wss.width = wide_width;
    GlWidePresentSource src;
    src.lookup = lookup;
    src.has = has;
    gl_set_wide_present_source(src);
}

void present_gl_wide_soft_uninstall() {
    if (gl_wide_present_source().lookup == lookup) gl_set_wide_present_source(GlWidePresentSource{});
    wss = WideSoftState{};
}
