// Renderer options: texture level-of-detail sampling and its anisotropy,
// texture-window batching, the widescreen ablation mode and movie chroma
// smoothing. Setters store at once; what needs the GL context (a uniform)
// is applied only while one exists.
#include "gl/gl_options.h"

#include <algorithm>

#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"

GlOptions gl_opts = {0, 1, 0, 0, 0, 0, 0};

namespace {
// Flush sites of the operations that change how primitives are drawn.
enum { SITE_TEXTURE_LOD = 14990, SITE_ACCURATE_BLENDING = 14991, SITE_DITHERING = 14992 };

// The driver's anisotropy limit, asked once per context.
const void *aniso_context = nullptr;
int aniso_max = 1;
}  // namespace

void gl_texture_lod(int on, int anisotropy) {
    gl_named_op("texture_lod", SITE_TEXTURE_LOD);
    gl_opts.texture_lod = on ? 1 : 0;
    gl_opts.anisotropy = std::clamp(anisotropy, 1, 16);
    if (gl_renderer_state.context)
        gl_set_aniso_uniform();
}

int gl_texture_lod_get() { return gl_opts.texture_lod; }
int gl_texture_lod_aniso_get() { return gl_opts.anisotropy; }

void gl_set_aniso_uniform() {
    if (!gl_renderer_state.prog_tex || gl_uni.tex_aniso < 0)
        return;
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    gl_fn.glUseProgram(gl_renderer_state.prog_tex);
    gl_fn.glUniform1i(gl_uni.tex_aniso, gl_opts.anisotropy);
    gl_fn.glUseProgram(GLuint(prev));
}

int gl_driver_max_anisotropy() {
    if (!gl_renderer_state.context)
        return 1;
    if (aniso_context != gl_renderer_state.context) {
        aniso_context = gl_renderer_state.context;
        // Without the anisotropic filtering extension the query is refused.
        gl_drain_errors();
        GLfloat v = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &v);
        aniso_max = glGetError() == GL_NO_ERROR ? std::clamp(int(v), 1, 16) : 1;
        gl_drain_errors();
    }
    return aniso_max;
}

void gl_forget_driver_anisotropy() { aniso_context = nullptr; }

void gl_set_texture_window_batching(int on) {
    gl_named_op("set_texture_window_batching");
    gl_opts.texwin_batch = on ? 1 : 0;
}

int gl_texture_window_batching_get() { return gl_opts.texwin_batch; }

void gl_set_ws_ablate(unsigned mode) {
    gl_named_op("set_ws_ablate");
    gl_opts.ws_ablate = mode <= 3 ? int(mode) : 0;
}

int gl_ws_ablate_get() { return gl_opts.ws_ablate; }

void gl_set_fmv_filter(unsigned mode) {
    gl_named_op("set_fmv_filter");
    if (mode <= 3)
        gl_opts.fmv_filter = int(mode);
}

int gl_fmv_filter_get() { return gl_opts.fmv_filter; }

void gl_fmv_chroma(int on) {
    gl_named_op("fmv_chroma");
    gl_opts.fmv_chroma = on ? 1 : 0;
}

int gl_fmv_chroma_get() { return gl_opts.fmv_chroma; }

uint64_t gl_fmv_chroma_stats() {
    gl_named_op("fmv_chroma_stats");
    return gl_opts.fmv_chroma_frames;
}

void gl_fmv_chroma_count_frame() { gl_opts.fmv_chroma_frames++; }

void gl_accurate_blending(int on) {
    gl_named_op("accurate_blending", SITE_ACCURATE_BLENDING);
    gl_settings.accurate_blending = on ? 1 : 0;
    if (gl_renderer_state.context)
        gl_set_accurate_uniform();
}

int gl_accurate_blending_get() { return gl_settings.accurate_blending; }

void gl_dithering(int mode) {
    gl_named_op("dithering");
    if (mode != 1 && mode != 2)
        mode = 0;
    if (mode == gl_settings.dither_mode)
        return;
    gl_named_op_flush(SITE_DITHERING);
    gl_settings.dither_mode = mode;
    if (gl_renderer_state.context)
        gl_set_dither_uniform();
}

int gl_dithering_get() { return gl_settings.dither_mode; }
