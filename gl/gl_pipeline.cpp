// Context creation, the internal-scale choice, the VRAM surfaces, program
// linking and teardown of the OpenGL renderer.
#include "gl/gl_batch_key.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_shaders.h"
#include "gl/gl_state.h"
#include "gl/gl_options.h"
#include "gl/gl_exact.h"
#include "gl/gl_wide.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/gl_timer.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Brings the OpenGL renderer up and down around one shared record, gl_renderer_state.
// gl_context_create opens the context and runs context_steps, which loads the entry points and
// calls gl_pipeline_init; that picks a scale, links the programs, allocates the surfaces and
// queues the whole of VRAM for upload. A failure on the way closes the context and clears the
// record, so the caller can go on in software. gl_shutdown runs the reverse path: pixels are read
// back first, then objects are deleted, then the context is closed. The remaining functions are
// helpers that other renderer code can call while the context is current.
GlRendererSettings gl_settings = {};
// Holds every GL name and the coherence state of the current context. gl_state_reset zeroes it as
// raw bytes, so a pointer that owns memory must be freed before that call.
GlRendererState gl_renderer_state = {};
uint16_t *gl_vram_shadow = nullptr;
// Uniform locations are valid only for the programs they were read from, so lookup_uniforms must
// run again after each relink.
GlUniforms gl_uni = {};

namespace {
// At 32x the sampling shift of gl_set_shift_uniforms reaches exactly 0 (0.5 / 32 - 0.015625); a
// higher scale would turn it negative.
constexpr int SCALE_CEILING = 32;

GLint loc(GLuint prog, const char *name) { return gl_fn.glGetUniformLocation(prog, name); }

// PSX_GL_VRAM_BUDGET_MB: whole mebibytes of digits only; anything else (or
// unset) is the 2048 MiB default; 0 means unlimited.
uint64_t read_budget() {
    const char *v = env_raw("PSX_GL_VRAM_BUDGET_MB");
    uint64_t mib = 2048;
    if (v && *v) {
        uint64_t n = 0;
        const char *p = v;
        bool ok = true;
        for (; *p; p++) {
            if (*p < '0' || *p > '9') {
                ok = false;
                break;
            }
            n = n * 10 + uint64_t(*p - '0');
            // The check inside the loop stops long digit strings before n can overflow, and keeps
            // the later product with 1048576 well within 64 bits. For example "512" gives
            // 536870912 bytes, while "512M" falls back to the default.
            if (n > 16777216) {
                ok = false;
                break;
            }
        }
        if (ok)
            mib = n;
    }
    return mib * 1048576ull;
}

// Takes the smallest positive answer of the texture, renderbuffer and viewport limits, because the
// scaled surface is used as all three. If no query gives a positive value the limit stays 0, which
// gl_choose_scale and gl_scratch_fit read as no known limit.
void query_gpu_limit() {
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    gl_drain_errors();
    int limit = 0;
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v > 0)
            limit = limit == 0 ? int(v) : std::min(limit, int(v));
    // The override can only lower a limit the driver reported; a larger value is ignored. With a
    // driver limit of 16384, "8192" takes effect and "32768" does not.
    if (const char *e = env_raw("PSX_GL_MAX_DIM")) {
        char *end = nullptr;
        long m = std::strtol(e, &end, 10);
        if (end != e && m > 0 && (limit == 0 || m < limit))
            limit = int(m);
    }
    gl_renderer_state.gpu_limit = limit;
}

// The scratch surface matches the scaled surface up to 2x and is then capped at 2048 a side: 2x
// gives 2048x1024, 3x gives 2048x1536, and 4x or more gives 2048x2048.
int scratch_width(int s) { return s <= 2 ? s * 1024 : std::min(s * 1024, 2048); }
int scratch_height(int s) { return s <= 2 ? s * 512 : std::min(s * 512, 2048); }

// The three delete helpers accept a zero name and write zero back, so cleanup can run over a
// half-built set of objects or run twice.
void delete_fbo(GLuint *f) {
    if (*f)
        gl_fn.glDeleteFramebuffers(1, f);
    *f = 0;
}
void delete_tex(GLuint *t) {
    if (*t)
        glDeleteTextures(1, t);
    *t = 0;
}
void delete_rb(GLuint *r) {
    if (*r)
        gl_fn.glDeleteRenderbuffers(1, r);
    *r = 0;
}

// Each glVertexAttribPointer call records the buffer bound at that moment in the bound vertex
// array. The matching buffer must therefore be bound before the attributes are set.
void make_vertex_arrays() {
    // Untextured: position and colour with its packed code.
    gl_fn.glGenVertexArrays(1, &gl_renderer_state.vao_untex);
    gl_fn.glGenBuffers(1, &gl_renderer_state.vbo_untex);
    gl_fn.glBindVertexArray(gl_renderer_state.vao_untex);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, gl_renderer_state.vbo_untex);
    // The offsets below fill 64 bytes: 2 floats at 0, 4 floats at 8, 4 integers at 24, 3 at 40 and
    // 3 at 52. GL_UNTEX_FLOATS and the code that writes the vertices must change together with
    // them.
    const GLsizei untex_stride = GL_UNTEX_FLOATS * 4;
    gl_fn.glEnableVertexAttribArray(0);
    gl_fn.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, untex_stride, reinterpret_cast<void *>(0));
    gl_fn.glEnableVertexAttribArray(1);
    gl_fn.glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, untex_stride, reinterpret_cast<void *>(8));
    gl_fn.glEnableVertexAttribArray(2);
    gl_fn.glVertexAttribIPointer(2, 4, GL_UNSIGNED_INT, untex_stride, reinterpret_cast<void *>(24));
    gl_fn.glEnableVertexAttribArray(3);
    gl_fn.glVertexAttribIPointer(3, 3, GL_UNSIGNED_INT, untex_stride, reinterpret_cast<void *>(40));
    gl_fn.glEnableVertexAttribArray(4);
    gl_fn.glVertexAttribIPointer(4, 3, GL_UNSIGNED_INT, untex_stride, reinterpret_cast<void *>(52));
    // Textured: 27 floats per vertex.
    gl_fn.glGenVertexArrays(1, &gl_renderer_state.vao_tex);
    gl_fn.glGenBuffers(1, &gl_renderer_state.vbo_tex);
    gl_fn.glBindVertexArray(gl_renderer_state.vao_tex);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, gl_renderer_state.vbo_tex);
    struct Attr {
        int size, offset;
    };
    // Size in floats and offset in bytes, indexed by attribute location. The last entry ends at
    // 104 + 4 = 108, the stride used below, so adding an attribute means changing both.
    const Attr attrs[] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52},
                          {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < int(sizeof(attrs) / sizeof(attrs[0])); i++) {
        gl_fn.glEnableVertexAttribArray(GLuint(i));
        gl_fn.glVertexAttribPointer(GLuint(i), attrs[i].size, GL_FLOAT, GL_FALSE, 108,
                                    reinterpret_cast<void *>(intptr_t(attrs[i].offset)));
    }
    // Rectangles of uploads, fills and copies.
    gl_fn.glGenVertexArrays(1, &gl_renderer_state.vao_quad);
    gl_fn.glGenBuffers(1, &gl_renderer_state.vbo_quad);
    gl_fn.glBindVertexArray(gl_renderer_state.vao_quad);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, gl_renderer_state.vbo_quad);
    gl_fn.glEnableVertexAttribArray(0);
    gl_fn.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void *>(0));
    // This one has no attributes. A core profile context refuses to draw without a bound vertex
    // array, even when the vertex shader needs no input.
    gl_fn.glGenVertexArrays(1, &gl_renderer_state.vao_empty);
    gl_fn.glBindVertexArray(0);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Needs all the programs linked. A name the linker dropped as inactive yields location -1, which
// the glUniform calls silently ignore, so a misspelt name shows no error here.
void lookup_uniforms() {
    GlUniforms &u = gl_uni;
    GLuint p = gl_renderer_state.prog_untex;
    u.untex_shift = loc(p, "u_shift");
    u.untex_accurate = loc(p, "u_accurate");
    u.untex_dither = loc(p, "u_dither");
    u.untex_xscale = loc(p, "u_xscale");
    u.untex_xcenter = loc(p, "u_xcenter");
    u.untex_xoff = loc(p, "u_xoff");
    u.untex_xhalf = loc(p, "u_xhalf");
    u.untex_records = loc(p, "u_records");
    u.untex_exact = loc(p, "u_exact");
    u.untex_zbias = loc(p, "u_zbias");
    u.untex_bcls = loc(p, "u_bcls");
    u.untex_badd = loc(p, "u_badd");
    p = gl_renderer_state.prog_tex;
    u.tex_shift = loc(p, "u_shift");
    u.tex_accurate = loc(p, "u_accurate");
    u.tex_dither = loc(p, "u_dither");
    u.tex_xscale = loc(p, "u_xscale");
    u.tex_xcenter = loc(p, "u_xcenter");
    u.tex_xoff = loc(p, "u_xoff");
    u.tex_xhalf = loc(p, "u_xhalf");
    u.tex_semimode = loc(p, "u_semimode");
    u.tex_semipass = loc(p, "u_semipass");
    u.tex_maskset = loc(p, "u_maskset");
    u.tex_vram = loc(p, "u_vram");
    u.tex_palette = loc(p, "u_palette");
    u.tex_hd = loc(p, "u_hd_texture");
    u.tex_records = loc(p, "u_records");
    u.tex_exact = loc(p, "u_exact");
    u.tex_zbias = loc(p, "u_zbias");
    u.tex_bcls = loc(p, "u_bcls");
    u.tex_aniso = loc(p, "u_aniso");
    p = gl_renderer_state.prog_upload;
    u.up_shift = loc(p, "u_shift");
    u.up_src = loc(p, "u_src");
    u.up_maskset = loc(p, "u_maskset");
    u.up_src_div = loc(p, "u_src_div");
    u.up_src_off = loc(p, "u_src_off");
    u.up_stp_pass = loc(p, "u_stp_pass");
    u.up_quantise = loc(p, "u_quantise");
    u.rb_hr = loc(gl_renderer_state.prog_readback, "u_hr");
    u.rb_scale = loc(gl_renderer_state.prog_readback, "u_scale");
    u.st_src = loc(gl_renderer_state.prog_stencil, "u_src");
    u.st_off = loc(gl_renderer_state.prog_stencil, "u_off");
}

// Uniform values belong to the program object and survive program switches, so they are set once
// here. It must follow lookup_uniforms and the final choice of surface_scale, since the shift is
// derived from that scale.
void set_start_uniforms() {
    const GlUniforms &u = gl_uni;
    gl_fn.glUseProgram(gl_renderer_state.prog_untex);
    gl_fn.glUniform1f(u.untex_xscale, 1.0f);
    gl_fn.glUniform1f(u.untex_xcenter, 0.0f);
    gl_fn.glUniform1f(u.untex_xoff, 0.0f);
    gl_fn.glUniform1f(u.untex_xhalf, 512.0f);
    gl_fn.glUseProgram(gl_renderer_state.prog_tex);
    gl_fn.glUniform1f(u.tex_xscale, 1.0f);
    gl_fn.glUniform1f(u.tex_xcenter, 0.0f);
    gl_fn.glUniform1f(u.tex_xoff, 0.0f);
    gl_fn.glUniform1f(u.tex_xhalf, 512.0f);
    // The samplers get fixed texture units: 0 for VRAM, 1 for the palette and 2 for the HD
    // texture. Code that binds textures for this program has to use the same units.
    gl_fn.glUniform1i(u.tex_vram, 0);
    gl_fn.glUniform1i(u.tex_palette, 1);
    gl_fn.glUniform1i(u.tex_hd, 2);
    gl_fn.glUseProgram(0);
    gl_set_shift_uniforms();
    gl_set_accurate_uniform();
    gl_set_dither_uniform();
    gl_set_aniso_uniform();
}

// The steps after the context exists; 0 sends the caller to the failure path.
int context_steps() {
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    std::printf("quorvanix: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
    const char *vendor = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
    gl_renderer_state.vendor_nvidia = vendor && std::strstr(vendor, "NVIDIA") ? 1 : 0;
    // From here on the gl_fn pointers are used, so a missing entry point has to end the setup
    // before any of them is called.
    if (!gl_load_entry_points()) {
        std::printf("quorvanix: GL entry points missing: %s\n", gl_missing_entry_points());
        return 0;
    }
    glGenTextures(1, &gl_renderer_state.present_tex);
    glBindTexture(GL_TEXTURE_2D, gl_renderer_state.present_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The hook is optional: a null one is skipped, while one that returns 0 fails the whole setup.
    if (gl_present_programs_init && !gl_present_programs_init())
        return 0;
    return gl_pipeline_init();
}
} // namespace

// Clears old errors so that a later glGetError speaks only about the calls in between. The bound
// of 64 keeps a context that reports an error on each call from hanging the loop.
void gl_drain_errors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// The monotonic clock does not jump when the wall time is changed, so differences between two
// readings are usable as durations.
uint64_t gl_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

double gl_now_ms() { return double(gl_now_ns()) / 1e6; }

// Returns 0 on failure after printing the log, which is cut to fit 1023 characters and a
// terminator. On success the caller owns the shader object.
GLuint gl_compile_shader(GLenum stage, const char *source) {
    GLuint sh = gl_fn.glCreateShader(stage);
    if (!sh)
        return 0;
    gl_fn.glShaderSource(sh, 1, &source, nullptr);
    gl_fn.glCompileShader(sh);
    GLint ok = 0;
    gl_fn.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl_fn.glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::printf("quorvanix: GL shader compile failed: %s\n", log);
        gl_fn.glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Returns a linked program owned by the caller, or 0 after printing the reason.
GLuint gl_link_program(const char *vertex_source, const char *fragment_source, int dual_source) {
    GLuint vs = gl_compile_shader(GL_VERTEX_SHADER, vertex_source);
    if (!vs)
        return 0;
    GLuint fs = gl_compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    if (!fs)
        return 0;
    GLuint prog = gl_fn.glCreateProgram();
    gl_fn.glAttachShader(prog, vs);
    gl_fn.glAttachShader(prog, fs);
    // Both outputs go to colour buffer 0, as blend sources 0 and 1, so the fragment shader can
    // supply its own blend factor. These bindings take effect only at link time and must come
    // before glLinkProgram.
    if (dual_source) {
        gl_fn.glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        gl_fn.glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    gl_fn.glLinkProgram(prog);
    // Deleting an attached shader only marks it; GL frees it once the program that holds it is
    // gone.
    gl_fn.glDeleteShader(vs);
    gl_fn.glDeleteShader(fs);
    GLint ok = 0;
    gl_fn.glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl_fn.glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        std::printf("quorvanix: GL program link failed: %s\n", log);
        if (gl_fn.glDeleteProgram)
            gl_fn.glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

// Allocates one level with undefined contents and leaves the texture bound on the active unit.
// gl_pipeline_init relies on that binding for the uploads that follow directly.
GLuint gl_texture_create(GLenum internal_format, int width, int height, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With only level 0 present, the maximum level is set to 0 so that the texture counts as
    // complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, format, type, nullptr);
    return t;
}

// Returns 1 if the framebuffer is complete. On failure the name stays in out_fbo for the caller to
// delete, and last_fbo_status keeps the GL status. In both cases framebuffer 0 is bound
// afterwards.
int gl_fbo_create(GLuint *out_fbo, GLuint colour_texture, GLuint depth_stencil) {
    gl_fn.glGenFramebuffers(1, out_fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, *out_fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_texture, 0);
    if (depth_stencil)
        gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    GLenum status = gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl_renderer_state.last_fbo_status = status;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("quorvanix: GL FBO incomplete (0x%X)\n", unsigned(status));
        return 0;
    }
    return 1;
}

// Creates the scaled colour and depth-stencil surfaces, the scratch texture and their framebuffers
// as one unit. It returns 1 only if everything worked; otherwise it deletes all of them, which
// lets gl_pipeline_init try again at a smaller scale.
int gl_scaled_surface_create(int s) {
    // Without this, an error left over from earlier calls would look like a failed allocation
    // below.
    gl_drain_errors();
    GlRendererState &g = gl_renderer_state;
    g.scaled_tex = gl_texture_create(GL_RGBA8, s * 1024, s * 512, GL_RGBA, GL_UNSIGNED_BYTE);
    g.scratch_w = scratch_width(s);
    g.scratch_h = scratch_height(s);
    g.scratch_tex = gl_texture_create(GL_RGBA8, g.scratch_w, g.scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    gl_fn.glGenRenderbuffers(1, &g.scaled_depth);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, g.scaled_depth);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, s * 1024, s * 512);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Running out of memory in glTexImage2D or glRenderbufferStorage shows up only as a GL error,
    // so the queue is checked before the framebuffers are built.
    bool ok = glGetError() == GL_NO_ERROR;
    ok = ok && gl_fbo_create(&g.scaled_fbo, g.scaled_tex, g.scaled_depth);
    ok = ok && gl_fbo_create(&g.scratch_fbo, g.scratch_tex, 0);
    ok = ok && glGetError() == GL_NO_ERROR;
    if (ok) {
        g.scaled_alloc_scale = s;
        return 1;
    }
    delete_fbo(&g.scaled_fbo);
    delete_fbo(&g.scratch_fbo);
    delete_rb(&g.scaled_depth);
    delete_tex(&g.scaled_tex);
    delete_tex(&g.scratch_tex);
    g.scratch_w = g.scratch_h = 0;
    g.scaled_alloc_scale = 0;
    return 0;
}

// Makes a scratch texture at least as large as wanted and returns 1, or keeps the old size and
// returns 0. If it is already large enough, no GL call is made. A successful growth discards the
// old pixels and leaves the texture bound on unit 0.
int gl_scratch_fit(GLuint texture, int *width, int *height, int want_width, int want_height, const char *what,
                   int *once_flag) {
    if (*width >= want_width && *height >= want_height)
        return 1;
    // Each side grows on its own and never shrinks, so alternating requests do not reallocate each
    // time. A 2048x1024 texture asked for 1024x2048 becomes 2048x2048.
    const int nw = std::max(*width, want_width), nh = std::max(*height, want_height);
    bool ok = nw > 0 && nh > 0 && !(gl_renderer_state.gpu_limit > 0 && (nw > gl_renderer_state.gpu_limit || nh > gl_renderer_state.gpu_limit));
    if (ok) {
        gl_drain_errors();
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            *width = nw;
            *height = nh;
            return 1;
        }
        // The failed call may have left the texture without usable storage, so it is allocated
        // again at the size the caller still has on record.
        if (*width > 0 && *height > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *width, *height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_drain_errors();
    }
    // The flag belongs to the caller and limits the message to one per flag; with a null flag
    // nothing is printed.
    if (once_flag && !*once_flag) {
        *once_flag = 1;
        std::printf("quorvanix: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", what, nw, nh, gl_renderer_state.gpu_limit,
                    *width, *height);
    }
    return 0;
}

// Binds the scaled framebuffer with a viewport over the whole surface. The scissor test is on in
// both cases; without the drawing area it simply covers the whole surface.
void gl_bind_scaled_target(int with_scissor) {
    const int s = gl_renderer_state.surface_scale;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, gl_renderer_state.scaled_fbo);
    glViewport(0, 0, s * 1024, s * 512);
    glEnable(GL_SCISSOR_TEST);
    if (with_scissor) {
        const int x0 = gl_renderer_state.draw_x1, y0 = gl_renderer_state.draw_y1, x1 = gl_renderer_state.draw_x2, y1 = gl_renderer_state.draw_y2;
        // The drawing area has inclusive corners, hence the + 1: x from 0 to 319 at 4x gives a
        // width of 1280. An inverted area is clamped to zero and draws nothing, because GL rejects
        // a negative scissor size.
        glScissor(x0 * s, y0 * s, std::max(0, x1 - x0 + 1) * s, std::max(0, y1 - y0 + 1) * s);
    } else {
        glScissor(0, 0, s * 1024, s * 512);
    }
}

// Returns the context to a neutral state after drawing. The masks matter as much as the bindings,
// since glClear obeys the colour and stencil masks and the scissor.
void gl_draw_state_reset() {
    glDisable(GL_BLEND);
    gl_fn.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_set_shift_uniforms() {
    // Half a scaled pixel, measured in VRAM pixels, less 1/64. At 1x this is 0.484375, at 4x
    // 0.109375 and at 32x exactly 0. Call this function again whenever surface_scale changes.
    const float shift = 0.5f / float(std::max(gl_renderer_state.surface_scale, 1)) - 0.015625f;
    gl_renderer_state.shift = shift;
    // glUniform writes to the program in use, so each one has to be selected in turn; the caller's
    // program is put back at the end.
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    gl_fn.glUseProgram(gl_renderer_state.prog_untex);
    gl_fn.glUniform1f(gl_uni.untex_shift, shift);
    gl_fn.glUseProgram(gl_renderer_state.prog_tex);
    gl_fn.glUniform1f(gl_uni.tex_shift, shift);
    gl_fn.glUseProgram(gl_renderer_state.prog_upload);
    gl_fn.glUniform1f(gl_uni.up_shift, shift);
    gl_fn.glUseProgram(GLuint(prev));
}

void gl_set_accurate_uniform() {
    // The setting can change before the pipeline exists. The call is then skipped, and
    // set_start_uniforms applies the current value once the programs are linked.
    if (!gl_renderer_state.prog_tex)
        return;
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    gl_fn.glUseProgram(gl_renderer_state.prog_tex);
    gl_fn.glUniform1i(gl_uni.tex_accurate, gl_settings.accurate_blending);
    gl_fn.glUseProgram(gl_renderer_state.prog_untex);
    gl_fn.glUniform1i(gl_uni.untex_accurate, gl_settings.accurate_blending);
    gl_fn.glUseProgram(GLuint(prev));
}

void gl_set_dither_uniform() {
    if (!gl_renderer_state.prog_tex || !gl_renderer_state.prog_untex)
        return;
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    gl_fn.glUseProgram(gl_renderer_state.prog_tex);
    gl_fn.glUniform1i(gl_uni.tex_dither, gl_settings.dither_mode);
    gl_fn.glUseProgram(gl_renderer_state.prog_untex);
    gl_fn.glUniform1i(gl_uni.untex_dither, gl_settings.dither_mode);
    gl_fn.glUseProgram(GLuint(prev));
}

// Steps down from the requested scale until the surface fits both the GPU limit and the budget,
// and records the reasons in clamp_bits: 1 for the texture limit, 2 for the budget, 4 for the
// ceiling. Needs gpu_limit and budget_bytes set first. Scale 1 is taken without a check, as there
// is nothing smaller.
void gl_choose_scale(int requested) {
    GlRendererState &g = gl_renderer_state;
    int n = std::max(requested, 1);
    int bits = 0;
    if (n > SCALE_CEILING) {
        n = SCALE_CEILING;
        bits = 4;
    }
    while (n > 1) {
        const bool tex_ok = g.gpu_limit == 0 || (n * 1024 <= g.gpu_limit && n * 512 <= g.gpu_limit);
        // The surface has n * 1024 by n * 512 pixels with 4 bytes of colour and 4 of depth and
        // stencil, which is 4 MiB times n squared. The default 2048 MiB thus allows 22x (1936 MiB)
        // but not 23x (2116 MiB).
        const bool budget_ok = g.budget_bytes == 0 || uint64_t(n) * uint64_t(n) * 4ull * 1048576ull <= g.budget_bytes;
        if (tex_ok && budget_ok)
            break;
        // Reasons add up over all rejected scales. A request for 40x with a 16384 limit and the
        // default budget ends at 16x with all three bits set, although the budget alone would have
        // allowed 22x.
        if (!tex_ok)
            bits |= 1;
        if (!budget_ok)
            bits |= 2;
        n--;
    }
    g.clamp_bits = bits;
    g.surface_scale = g.effective_scale = n;
    g.hires_window_mode = 0;
    // A window as wide as the display may reach further than the whole surface.
    if (gl_hires_decide(requested, n))
        return;
    if (n != requested)
        std::printf("quorvanix: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                    requested, n, (bits & 1) ? "texture limit " : "", (bits & 2) ? "memory budget " : "",
                    (bits & 4) ? "ceiling " : "", g.gpu_limit, (unsigned long long)(g.budget_bytes / 1048576ull));
}

// Builds everything that depends on the context and returns 1 when the renderer can draw. A return
// of 0 leaves the objects made so far in place; the caller deals with them by closing the context
// and clearing the record.
int gl_pipeline_init() {
    GlRendererState &g = gl_renderer_state;
    if (gl_settings.requested_scale < 1)
        gl_settings.requested_scale = 1;
    query_gpu_limit();
    g.budget_bytes = read_budget();
    gl_choose_scale(gl_settings.requested_scale);

    g.prog_untex = gl_link_program(gl_vs_untextured, gl_fs_untextured, 0);
    g.prog_tex = gl_link_program(gl_vs_textured, gl_fs_textured, 1);
    g.prog_upload = gl_link_program(gl_vs_upload, gl_fs_upload, 0);
    g.prog_readback = gl_link_program(gl_vs_fullscreen, gl_fs_readback, 0);
    g.prog_stencil = gl_link_program(gl_vs_fullscreen, gl_fs_stencil_from_alpha, 0);
    if (!g.prog_untex || !g.prog_tex || !g.prog_upload || !g.prog_readback || !g.prog_stencil)
        return 0;
    gl_tex_nearest_setup();

    // One VRAM image of 1024x512 at 4 bytes a pixel, 2 MiB. An existing buffer is reused, and
    // gl_pipeline_release or forget_objects frees it.
    if (!g.staging)
        g.staging = static_cast<uint32_t *>(std::malloc(1024 * 512 * 4));
    if (!g.staging)
        return 0;

    g.staging_tex = gl_texture_create(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    const uint32_t zero32 = 0;
    // Writes through the binding gl_texture_create left behind, so no other texture may be bound
    // in between.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero32);
    g.index_tex = gl_texture_create(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint16_t zero16 = 0;
    // Rows are read without padding from here on; nothing below sets the alignment back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Waits until the commands so far are done, so they are complete before the large scaled
    // surface is requested.
    glFinish();

    // The limits checked in gl_choose_scale are no promise that the driver has the memory, so a
    // failed allocation drops one step at a time. Only a failure at 1x gives up. The uniforms are
    // set after this loop and therefore see the final scale.
    while (!gl_scaled_surface_create(g.surface_scale)) {
        const int s = g.surface_scale;
        if (s < 2)
            return 0;
        std::printf("quorvanix: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", s * 1024, s * 512, s,
                    s - 1);
        g.alloc_retries++;
        g.surface_scale = g.effective_scale = s - 1;
    }
    if (!gl_fbo_create(&g.index_fbo, g.index_tex, 0))
        return 0;
    gl_hires_pipeline_init();

    lookup_uniforms();
    make_vertex_arrays();
    set_start_uniforms();

    // Clear the scaled surface: colour and mask 0, stencil 0.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.scaled_fbo);
    // glClear is cut by the scissor and filtered by the stencil mask, so both are opened up before
    // clearing.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Coherence starts with the whole CPU copy queued for the GPU.
    g.index_refresh.valid = 0;
    g.stencil_rebuild.valid = 0;
    g.readback.valid = 0;
    g.gpu_newer = 0;
    g.upload_count = 0;
    // The clear above left the mask in alpha and the stencil both at 0, so they agree and need no
    // rebuild.
    g.stencil_consistent = 1;
    g.untex.count = 0;
    g.tex.count = 0;
    std::memset(g.tiles, 0xFF, sizeof g.tiles);
    g.pipeline_active = 1;
    // The corners are inclusive, so this covers all 1024x512 pixels. The rectangles and counters
    // above must be reset first, or the queued upload would be lost again.
    gl_queue_vram_upload_rect(0, 0, 1023, 511);
    // The depth buffer starts undefined: the first depth-tested primitive clears it.
    gl_depth_request_clear(0);

    // A ceiling of 0 means no dynamic steps. It is raised only after gl_dynres_resources succeeds,
    // so a failure there leaves the renderer at its fixed scale.
    g.dynres_ceiling = 0;
    gl_dynres_reset_state(g.surface_scale);
    // Steps need the context, the whole surface at 2x or more and no dual
    // rasterisation (gl_dynres_possible).
    if (gl_settings.dynres_allowed && gl_dynres_possible()) {
        if (gl_dynres_resources()) {
            g.dynres_ceiling = g.surface_scale;
            std::printf("quorvanix: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                        g.dynres_ceiling, g.dynres_ceiling);
        } else {
            std::printf("quorvanix: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                        g.surface_scale);
        }
    }
    // GPU timer queries of the frame trace.
    gl_perf_init(gl_perf_wanted(env_raw("PSX_GL_PERF"), env_raw("PSX_FRAME_TRACE")));
    if (gl_settings.dual_raster)
        std::printf("quorvanix: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
                    g.effective_scale, g.hires_window_mode ? " windowed" : "");
    else
        std::printf("quorvanix: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    g.effective_scale, g.hires_window_mode ? " windowed" : "");
    std::printf("quorvanix: GL textured batching = %s\n", gl_textured_batching_name());
    return 1;
}

// Deletes the pipeline's GL objects while the context still exists; the flag passed to the modules
// tells them whether it does. Without a context the names in this record are left alone, and
// forget_objects clears them afterwards.
void gl_pipeline_release() {
    GlRendererState &g = gl_renderer_state;
    gl_exact_forget(g.context != nullptr);
    gl_hires_forget(g.context != nullptr);
    gl_tex_nearest_forget();
    gl_wide_forget(g.context != nullptr);
    gl_clear_hd_texture_cache();
    gl_timer_forget(g.context != nullptr);
    if (g.context) {
        auto del_prog = [](GLuint *p) {
            if (*p && gl_fn.glDeleteProgram)
                gl_fn.glDeleteProgram(*p);
            *p = 0;
        };
        for (GLuint *p : {&g.prog_untex, &g.prog_tex, &g.prog_upload, &g.prog_readback, &g.prog_stencil, &g.prog_down,
                          &g.prog_up, &g.prog_resample})
            del_prog(p);
        for (GLuint *f : {&g.scaled_fbo, &g.index_fbo, &g.scratch_fbo, &g.onex_fbo})
            delete_fbo(f);
        for (GLuint *t : {&g.scaled_tex, &g.index_tex, &g.staging_tex, &g.scratch_tex, &g.onex_tex, &g.present_tex})
            delete_tex(t);
        delete_rb(&g.scaled_depth);
        if (g.unpack_pbo) {
            gl_fn.glDeleteBuffers(1, &g.unpack_pbo);
            g.unpack_pbo = 0;
        }
        for (GLuint *v : {&g.vao_untex, &g.vao_tex, &g.vao_quad, &g.vao_empty})
            if (*v) {
                gl_fn.glDeleteVertexArrays(1, v);
                *v = 0;
            }
        for (GLuint *b : {&g.vbo_untex, &g.vbo_tex, &g.vbo_quad})
            if (*b) {
                gl_fn.glDeleteBuffers(1, b);
                *b = 0;
            }
    }
    // Ordinary memory, freed with or without a context. The pointer is cleared so that a later
    // gl_pipeline_init allocates again and forget_objects does not free it twice.
    std::free(g.staging);
    g.staging = nullptr;
    g.pipeline_active = 0;
    g.latch24 = 0;
    g.present_tex_w = g.present_tex_h = 0;
}

// Zeroes the record except for the VRAM pointer, which outlives any context, and the two fields
// whose starting value is not zero. It frees nothing and also clears context and window.
void gl_state_reset() {
    GlRendererState &g = gl_renderer_state;
    uint16_t *render = g.render_vram;
    std::memset(static_cast<void *>(&g), 0, sizeof g);
    g.depth_clear_pending = 1;
    g.depth_tolerance = -1.0f;
    g.render_vram = render;
}

namespace {
// After the context is gone every GL name in the record is stale: the
// modules forget theirs and the per-pipeline record starts over; the
// settings are a record of their own and stay.
void forget_objects() {
    gl_exact_forget(0);
    gl_hires_forget(0);
    std::memset(&gl_hd_texture_cache, 0, sizeof gl_hd_texture_cache);
    gl_timer_forget(0);
    // Must come before gl_state_reset, which wipes the pointer. After gl_pipeline_release it is
    // already null and free does nothing.
    std::free(gl_renderer_state.staging);
    gl_state_reset();
    gl_main_context = nullptr;
}
} // namespace

// Returns 1 with a working pipeline and a current context, or 0 with the new context closed again.
int gl_context_create(SDL_Window *window) {
    GlRendererState &g = gl_renderer_state;
    // A context made while another is live replaces it. The pipeline and the
    // renderer's modules (exact-triangle records, wide surfaces, tiles,
    // timers, texture caches) made their GL objects in the old context; in a
    // new one those names mean nothing or name other objects, so drawing
    // would read another object's contents. The old context is torn down
    // first, its pixels read back into VRAM.
    if (g.context)
        gl_shutdown();
    if (!gl_vram_shadow)
        gl_vram_shadow = g.render_vram = gpu_vram();
    // Set only after the old context is shut down, because gl_shutdown zeroes the record and the
    // window with it.
    g.window = window;
    g.present_tex_w = g.present_tex_h = 0;
    // Zero counts as a real choice only if the interval was set at least once; otherwise it is
    // just the initial value and becomes 1.
    if (gl_settings.swap_interval == 0 && gl_settings.swap_interval_sets == 0)
        gl_settings.swap_interval = 1;
    char err[256] = {};
    GlContext *ctx = gl_context_open(window, err, sizeof err);
    if (!ctx) {
        std::printf("quorvanix: GL context creation failed (%s)\n", err);
        return 0;
    }
    if (!gl_context_make_current(ctx)) {
        std::printf("quorvanix: MakeCurrent failed (%s)\n", gl_context_error(ctx));
        gl_context_close(ctx);
        return 0;
    }
    g.context = ctx;
    gl_main_context = ctx;
    // A driver may refuse a negative interval, meaning adaptive sync; plain sync of 1 is used and
    // stored instead. A refusal of 0 or a positive interval is ignored.
    if (!gl_context_set_swap_interval(ctx, gl_settings.swap_interval) && gl_settings.swap_interval < 0) {
        gl_context_set_swap_interval(ctx, 1);
        gl_settings.swap_interval = 1;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (context_steps())
        return 1;
    std::printf("quorvanix: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    // Closing the context frees its objects, so forget_objects afterwards only drops the names and
    // makes no attempt to delete them.
    gl_context_close(ctx);
    forget_objects();
    return 0;
}

// Also works without a context: the GL steps are skipped and only the records are cleared.
void gl_shutdown() {
    GlRendererState &g = gl_renderer_state;
    // The render thread is stopped before anything else, since the readback and the deletions
    // below run on the calling thread.
    if (g.render_thread_mode)
        gl_render_thread_stop_restore();
    if (g.context) {
        // The newest pixels may exist only on the GPU, so they are copied back to VRAM while the
        // surfaces still exist. Releasing first would lose them.
        gl_vram_readback();
        gl_pipeline_release();
        gl_context_close(g.context);
    }
    forget_objects();
    // Runs last, so it sees the cleared record rather than a pipeline that is being taken apart.
    rb_refresh_ops();
}
