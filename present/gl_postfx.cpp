/*
 * Runs full-screen shader effects over a rectangle of the window that already shows a picture:
 * bloom, a user preset and one of two antialiasing presets, in that order. Setters change the
 * shared record c, and gl_postfx_rebuild derives from it which extra inputs are needed. For each
 * present the caller names the mask sources first and then calls gl_postfx_run_chain, which builds
 * the mask, loads presets on first use and has run_slot compile and draw their passes. The last
 * pass of a slot draws into the window, and the next slot starts from that result. The sources are
 * dropped at the end of a run and must be given again for the next one.
 */
#include "present/gl_postfx.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "base/json_text.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_depth.h"
#include "gte/engine/gte.h"
#include "present/gl_compose.h"
#include "present/gl_program.h"
#include "present/pfx.h"

namespace {

// GL objects of one pass. A location of -1 means the program has no such active uniform, and the
// draw code tests for it. out is the target of a pass that is not the last, down a copy of the
// window at the pass's size, and hist the pass's output from the latest real frame.
struct PassGl {
    GLuint program = 0;
    GLint rcp = -1, size = -1, org = -1, uv_rect = -1, time = -1, proj = -1;
    GLint sampler[kPfxMaxInputs] = {-1, -1, -1, -1};
    GLint uniform[kPfxMaxUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
    GLuint out_tex = 0, out_fbo = 0;
    int out_w = 0, out_h = 0;
    GLuint down_tex = 0, down_fbo = 0;
    int down_w = 0, down_h = 0;
    GLuint hist_tex = 0, hist_fbo = 0;
    int hist_w = 0, hist_h = 0;
    bool history_needed = false;
};

// loaded means the preset was parsed, not that its passes compiled. After a parse error failed
// stops further attempts until the slot is reset. start is negative until the first run, and
// u_time counts from that moment.
struct Slot {
    PfxPreset preset;
    bool loaded = false, failed = false;
    double start = -1;
    PassGl pass[kPfxMaxPasses];
};

// A mask and depth source of the present: a surface's framebuffer with its
// depth-stencil renderbuffer and full texel size, the displayed rectangle
// in texels, and the share of the output columns it covers.
struct Source {
    GLuint framebuffer = 0, depth_stencil = 0;
    int tex_w = 0, tex_h = 0;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    float out0 = 0.0f, out1 = 1.0f;
};

// The stencil bit of one source drawn into an R8 texture of its size.
struct Extract {
    GLuint tex = 0, fbo = 0;
    int w = 0, h = 0;
};

struct Chain {
    Slot slot[4];
    float bloom = 0.0f, threshold = 0.55f;
    int aa = 0;
    std::string user_path;
    std::string user_status;
    bool user_locked = false, env_read = false;
    bool mask_needed = false, depth_needed = false;
    // shared inputs
    GLuint src_tex = 0, src_fbo = 0;
    int src_w = 0, src_h = 0;
    GLuint mask_tex = 0, mask_fbo = 0;
    int mask_w = 0, mask_h = 0;
    // Kept between runs, so a run that does not refresh its inputs can still use the mask built
    // earlier.
    bool mask_valid = false;
    Extract extract[2];
    GLuint fill_program = 0;
    GLuint mask_ds = 0;
    int mask_tex_w = 0, mask_tex_h = 0;
    // The present's sources: the whole picture, and on the native-wide
    // fast path the centre band.
    Source source, center;
    bool have_source = false, have_center = false;
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC attachment_query = nullptr;
    bool attachment_query_looked = false;
    uint64_t aa_runs = 0, bloom_runs = 0, reused = 0;
};
Chain c;

// GPU timing of the bloom slot: a pair of timestamp queries around each
// timed run, in a small ring; a pair is read only once the driver says its
// result is there, so timing never waits for the GPU. A run that finds its
// ring place still pending goes untimed. Sums since the last read, split by
// real and generated frames. GL thread, except that the switch and the read
// come from the debug command after the render thread has been drained.
struct BloomTiming {
    static constexpr int kPairs = 8;
    bool on = false;
    GLuint q[kPairs][2] = {};
    bool pending[kPairs] = {}, generated[kPairs] = {};
    int next = 0;
    uint64_t timed = 0, gen_timed = 0;
    double us = 0.0, gen_us = 0.0;
} bloom_timing;

// Any of these entry points may be null on a driver without timer queries; bloom timing then
// records nothing.
bool timestamps_exist() {
    return gl_fn.glGenQueries && gl_fn.glQueryCounter && gl_fn.glGetQueryObjectui64v;
}

void bloom_timing_harvest() {
    BloomTiming &t = bloom_timing;
    for (int i = 0; i < BloomTiming::kPairs; i++) {
        if (!t.pending[i]) continue;
        GLuint64 ready = 0;
        // The second timestamp is issued last, so its result is the one to wait for before either
        // is read.
        gl_fn.glGetQueryObjectui64v(t.q[i][1], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) continue;
        GLuint64 begin = 0, end = 0;
        gl_fn.glGetQueryObjectui64v(t.q[i][0], GL_QUERY_RESULT, &begin);
        gl_fn.glGetQueryObjectui64v(t.q[i][1], GL_QUERY_RESULT, &end);
        t.pending[i] = false;
        // Timestamps are in nanoseconds: a difference of 2500000 becomes 2500 microseconds. A pair
        // whose end is not later than its beginning still counts as a run, with time 0.
        const double us = end > begin ? double(end - begin) / 1000.0 : 0.0;
        if (t.generated[i]) {
            t.gen_timed++;
            t.gen_us += us;
        } else {
            t.timed++;
            t.us += us;
        }
    }
}

// The ring place for the next timed run (its first timestamp issued), or -1.
int bloom_timing_begin(int real_frame) {
    BloomTiming &t = bloom_timing;
    if (!t.on || !timestamps_exist()) return -1;
    bloom_timing_harvest();
    const int i = t.next;
    // The next place is the one used longest ago; if even that has no result yet, this run is
    // skipped rather than waited for.
    if (t.pending[i]) return -1;
    if (!t.q[i][0]) gl_fn.glGenQueries(2, t.q[i]);
    // The names stay 0 if generation failed, and the run then goes untimed.
    if (!t.q[i][0]) return -1;
    gl_fn.glQueryCounter(t.q[i][0], GL_TIMESTAMP);
    t.generated[i] = !real_frame;
    return i;
}

void bloom_timing_end(int i) {
    // Takes the -1 of an untimed run, so the caller need not test it. Only a completed pair
    // advances the ring.
    if (i < 0) return;
    BloomTiming &t = bloom_timing;
    gl_fn.glQueryCounter(t.q[i][1], GL_TIMESTAMP);
    t.pending[i] = true;
    t.next = (i + 1) % BloomTiming::kPairs;
}

double now_s() {
    // The steady clock never steps back, so shader time does not jump when the system time is
    // changed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void free_pass_gl(PassGl *p) {
    // Needs the context that owns these objects to be current. Clearing the whole record also
    // clears history_needed, which gl_pfx_load_preset works out again when a preset is loaded.
    if (p->program && gl_fn.glDeleteProgram) gl_fn.glDeleteProgram(p->program);
    GLuint fbos[3] = {p->out_fbo, p->down_fbo, p->hist_fbo};
    GLuint texs[3] = {p->out_tex, p->down_tex, p->hist_tex};
    for (GLuint f : fbos)
        if (f) gl_fn.glDeleteFramebuffers(1, &f);
    for (GLuint t : texs)
        if (t) glDeleteTextures(1, &t);
    *p = PassGl{};
}

void ensure_target(GLuint *tex, GLuint *fbo, int *cur_w, int *cur_h, int w, int h, int format, int filter,
                   bool clear) {
    // Only the size is compared, so format and filter must stay the same for as long as a texture
    // lives; a pass's targets are dropped by reset_slot along with its preset.
    if (*tex && *cur_w == w && *cur_h == h) return;
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (format == 1) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLint f = filter == 1 ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The framebuffer stays bound on return, so callers bind their own targets afterwards. When
    // nothing has to be allocated, the bindings are left alone.
    if (!*fbo) gl_fn.glGenFramebuffers(1, fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    // New storage has undefined contents. A history is read before anything has been copied into
    // it, so it has to start out black and transparent.
    if (clear) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    *cur_w = w;
    *cur_h = h;
}

bool slot_enabled(int i) {
    // Slots 2 and 3 test the same setting for different values, so at most one of them is enabled.
    switch (i) {
    case 0: return c.bloom > 0.0f;
    case 1: return !c.user_path.empty();
    case 2: return c.aa == 1;
    default: return c.aa == 2;
    }
}

void read_env_once() {
    if (c.env_read) return;
    c.env_read = true;
}

// Parses a slot's preset on first use and remembers the outcome. The user slot reads a file and
// passes that file's folder to the parser; the others take their text by name from the built-in
// set. Shaders are not compiled here, since that waits for the first run of each pass.
bool gl_pfx_load_preset(int i) {
    Slot &sl = c.slot[i];
    if (sl.loaded) return true;
    if (sl.failed) return false;
    char err[256] = "";
    bool ok;
    if (i == 1) {
        std::string text, rerr;
        std::string folder = pfx_folder_of(c.user_path.c_str());
        if (!pfx_read_file(c.user_path.c_str(), &text, &rerr)) {
            snprintf(err, sizeof err, "%s", rerr.c_str());
            ok = false;
        } else {
            ok = gl_pfx_parse(text.c_str(), c.user_path.c_str(), pfx_file_loader(), folder.c_str(), &sl.preset, err,
                              sizeof err, nullptr);
        }
    } else {
        // The second name is empty because slot 1 is handled by the branch above.
        static const char *names[4] = {"bloom", "", "fxaa", "fxaa_hq"};
        ok = gl_pfx_parse(pfx_builtin_preset_text(names[i]), names[i], pfx_builtin_loader(), "", &sl.preset, err,
                          sizeof err, nullptr);
    }
    if (!ok) {
        printf("quorvanix: post effect '%s' not loaded: %s\n", i == 1 ? c.user_path.c_str() : "built-in", err);
        if (i == 1) c.user_status = std::string("not loaded: ") + err;
        sl.failed = true;
        return false;
    }
    sl.loaded = true;
    // Notes which passes read their own history, so run_slot spends a texture and a copy only on
    // those.
    for (int p = 0; p < sl.preset.pass_count; p++) {
        sl.pass[p].history_needed = false;
        for (int k = 0; k < sl.preset.passes[p].input_count; k++)
            if (sl.preset.passes[p].inputs[k].source == kPfxHistory) sl.pass[p].history_needed = true;
    }
    if (i == 1) {
        printf("quorvanix: post shader '%s' (%d passes%s)\n", c.user_path.c_str(), sl.preset.pass_count,
               sl.preset.uses_mask ? ", mask" : "");
        c.user_status = "parsed: " + std::to_string(sl.preset.pass_count) + " passes";
    }
    fflush(stdout);
    return true;
}

bool gl_pfx_compile_pass(Slot &sl, int slot_index, int p) {
    const PfxPass &pass = sl.preset.passes[p];
    PassGl &g = sl.pass[p];
    // Common declarations are put in front of the pass's own text, so a preset's shader uses these
    // uniforms, v_uv and the output o without declaring them.
    std::string src =
        "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
        "uniform float u_time; uniform vec4 u_proj;\n";
    for (int k = 0; k < pass.input_count; k++) src += std::string("uniform sampler2D ") + pass.inputs[k].sampler + ";\n";
    static const char *types[5] = {"", "float", "vec2", "vec3", "vec4"};
    for (int k = 0; k < pass.uniform_count; k++) {
        const PfxUniform &u = pass.uniforms[k];
        // A uniform the shader declares itself is not declared a second time. This is a plain text
        // search for the type, one space, the name and a semicolon, such as "float u_strength;".
        // The component count is used as an index into types and must lie within 0 to 4.
        std::string decl = std::string(types[u.count]) + " " + u.name + ";";
        if (pass.shader.find(decl) != std::string::npos) continue;
        src += "uniform " + decl + "\n";
    }
    src += pass.shader;
    std::string err;
    g.program = present_gl_program(kPresentFullscreenVertex, src.c_str(), &err);
    if (!g.program) {
        printf("quorvanix: post effect '%s' pass '%s' did not compile; effect off\n", sl.preset.name, pass.name);
        fflush(stdout);
        if (slot_index == 1) c.user_status = std::string("pass '") + pass.name + "' did not compile";
        sl.failed = true;
        return false;
    }
    GLuint pr = g.program;
    g.rcp = gl_fn.glGetUniformLocation(pr, "u_rcp");
    g.size = gl_fn.glGetUniformLocation(pr, "u_size");
    g.org = gl_fn.glGetUniformLocation(pr, "u_org");
    g.uv_rect = gl_fn.glGetUniformLocation(pr, "u_uv_rect");
    g.time = gl_fn.glGetUniformLocation(pr, "u_time");
    g.proj = gl_fn.glGetUniformLocation(pr, "u_proj");
    // A declared name the shader never uses may be optimised away; its location is then -1 and
    // setting it is skipped.
    for (int k = 0; k < pass.input_count; k++) g.sampler[k] = gl_fn.glGetUniformLocation(pr, pass.inputs[k].sampler);
    for (int k = 0; k < pass.uniform_count; k++) g.uniform[k] = gl_fn.glGetUniformLocation(pr, pass.uniforms[k].name);
    return true;
}

// Copies the window region once per slot run.
void copy_source(int x, int y, int w, int h) {
    // A shader cannot sample the window's framebuffer, so the region is copied into a texture
    // first. Each slot takes its own copy and so sees what earlier slots drew.
    ensure_target(&c.src_tex, &c.src_fbo, &c.src_w, &c.src_h, w, h, 0, 0, false);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.src_fbo);
    gl_fn.glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

const char kFillFragment[] = "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";

// The stencil bit 2 of a source (3D and additive pixels) as 1 in an R8
// texture of the source surface's size, over the source rectangle.
bool extract_source(Extract &e, const Source &src) {
    if (!src.depth_stencil || src.tex_w <= 0 || src.tex_h <= 0 || src.sw <= 0 || src.sh <= 0) return false;
    // The target has the full size of the surface, so colour and stencil share one coordinate
    // system and the source rectangle needs no offset.
    if (!e.tex || e.w != src.tex_w || e.h != src.tex_h) {
        if (!e.tex) glGenTextures(1, &e.tex);
        glBindTexture(GL_TEXTURE_2D, e.tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, src.tex_w, src.tex_h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (!e.fbo) gl_fn.glGenFramebuffers(1, &e.fbo);
        e.w = src.tex_w;
        e.h = src.tex_h;
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, e.fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, e.tex, 0);
    // Attached anew on each call, since another present may bring a different renderbuffer.
    gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, src.depth_stencil);
    if (gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    glViewport(0, 0, src.tex_w, src.tex_h);
    // Limits both the clear and the full-screen triangle to the source rectangle; texels outside
    // it keep older contents, but the later blit does not read them.
    glEnable(GL_SCISSOR_TEST);
    glScissor(src.sx, src.sy, src.sw, src.sh);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    // The stencil belongs to the surface being drawn by others, so it is tested here and never
    // written.
    glStencilMask(0);
    // Passes where (stencil & 2) equals 2: values 2 and 3 pass, 0 and 1 do not.
    glStencilFunc(GL_EQUAL, 2, 2);
    gl_fn.glUseProgram(c.fill_program);
    // The vertices come from the shader itself, without buffers, but a core profile still wants a
    // vertex array object bound.
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The write mask also limits glClear on the stencil, so leaving it at 0 would make later
    // stencil clears do nothing.
    glStencilMask(0xFF);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    return true;
}

// Mask of the present: 1 where a source's stencil has bit 2 set, resampled
// to the viewport (nearest texel per pixel) with each source over its share
// of the columns.
bool build_mask(int vw, int vh) {
    // Cleared first, so every early return leaves the mask marked unusable and gl_postfx_run_chain
    // skips the slots that need it.
    c.mask_valid = false;
    if (!c.have_source) return false;
    // The rectangle comes from gl_postfx_set_sources, while the renderbuffer and surface size come
    // from gl_postfx_set_mask_source; the two calls together describe the first source.
    Source first = c.source;
    first.depth_stencil = c.mask_ds;
    first.tex_w = c.mask_tex_w;
    first.tex_h = c.mask_tex_h;
    if (!first.depth_stencil || first.tex_w <= 0 || first.tex_h <= 0) return false;
    if (!c.fill_program) {
        c.fill_program = present_gl_program(kPresentFullscreenVertex, kFillFragment, nullptr);
        if (!c.fill_program) return false;
    }
    if (!extract_source(c.extract[0], first)) return false;
    // A centre band that cannot be extracted is left out, and the mask is then made from the whole
    // picture alone.
    const bool center = c.have_center && extract_source(c.extract[1], c.center);
    // Into window orientation: VRAM rows run down, window rows up.
    if (!c.mask_tex || c.mask_w != vw || c.mask_h != vh) {
        if (!c.mask_tex) glGenTextures(1, &c.mask_tex);
        glBindTexture(GL_TEXTURE_2D, c.mask_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, vw, vh, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!c.mask_fbo) gl_fn.glGenFramebuffers(1, &c.mask_fbo);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, c.mask_fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.mask_tex, 0);
        c.mask_w = vw;
        c.mask_h = vh;
    }
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, c.extract[0].fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.mask_fbo);
    // The target's y coordinates run from vh to 0, which turns the picture over during the blit.
    gl_fn.glBlitFramebuffer(first.sx, first.sy, first.sx + first.sw, first.sy + first.sh, 0, vh, vw, 0,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (center) {
        const Source &cs = c.center;
        // Shares become columns: with vw = 1280, 0.125 and 0.875 give 160 and 1120. The lower
        // limit of the second clamp is x0, so the band cannot have a negative width. Its columns
        // overwrite what the whole picture put there.
        const int x0 = std::clamp(int(std::lround(cs.out0 * float(vw))), 0, vw);
        const int x1 = std::clamp(int(std::lround(cs.out1 * float(vw))), x0, vw);
        if (x1 > x0) {
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, c.extract[1].fbo);
            gl_fn.glBlitFramebuffer(cs.sx, cs.sy, cs.sx + cs.sw, cs.sy + cs.sh, x0, vh, x1, 0, GL_COLOR_BUFFER_BIT,
                                    GL_NEAREST);
        }
    }
    c.mask_valid = true;
    return true;
}

// Draws the passes of one slot in order. Each pass gathers its input textures, draws one
// full-screen triangle into its own target or, if it is the last, into the window, and then
// updates its history when it keeps one.
void run_slot(int slot_index, int real_frame, int vx, int vy, int vw, int vh) {
    Slot &sl = c.slot[slot_index];
    if (sl.start < 0) sl.start = now_s();
    bool source_copied = false;
    for (int p = 0; p < sl.preset.pass_count; p++) {
        const PfxPass &pass = sl.preset.passes[p];
        PassGl &g = sl.pass[p];
        // Compiled when first needed. If one pass fails, the rest of the slot is not drawn in this
        // run.
        if (!g.program && !gl_pfx_compile_pass(sl, slot_index, p)) return;
        bool last = p == sl.preset.pass_count - 1;
        // Intermediate passes work at a scaled size, for example 1280 at scale 0.25 gives 320, and
        // never below one texel. The last pass covers the viewport whatever its scale says.
        int ow = last ? vw : std::max(1, int(vw * pass.scale));
        int oh = last ? vh : std::max(1, int(vh * pass.scale));
        // On a generated frame a pass marked this way keeps its earlier output, which later passes
        // read as usual. The size must still match. The last pass has no output texture and is
        // therefore always drawn.
        if (!real_frame && pass.generated == 1 && g.out_tex && g.out_w == ow && g.out_h == oh) {
            c.reused++;
            continue;
        }
        if (!last) ensure_target(&g.out_tex, &g.out_fbo, &g.out_w, &g.out_h, ow, oh, pass.format, pass.filter, false);
        if (g.history_needed)
            ensure_target(&g.hist_tex, &g.hist_fbo, &g.hist_w, &g.hist_h, ow, oh, pass.format, pass.filter, true);
        GLuint units[kPfxMaxInputs] = {};
        for (int k = 0; k < pass.input_count; k++) {
            int src = pass.inputs[k].source;
            if (src == kPfxSource) {
                if (!source_copied) {
                    copy_source(vx, vy, vw, vh);
                    source_copied = true;
                }
                units[k] = c.src_tex;
            } else if (src == kPfxSourceDown) {
                // The reduced copy has the size of this pass and is filtered linearly by the blit,
                // so the shader gets a smaller picture without a pass of its own. It is taken
                // directly from the window and not from c.src_tex.
                ensure_target(&g.down_tex, &g.down_fbo, &g.down_w, &g.down_h, ow, oh, 0, 0, false);
                gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                gl_fn.glBlitFramebuffer(vx, vy, vx + vw, vy + vh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
                units[k] = g.down_tex;
            } else if (src == kPfxMask) {
                units[k] = c.mask_tex;
            } else if (src == kPfxDepth) {
                // gl_postfx_run_chain skips presets flagged as using depth, so there is no texture
                // to bind for this source.
                units[k] = 0;
            } else if (src == kPfxHistory) {
                units[k] = g.hist_tex;
            } else if (src >= 0 && src < p) {
                // Only earlier passes qualify, so a pass cannot sample the texture it is drawing
                // into.
                units[k] = sl.pass[src].out_tex;
            }
        }
        if (last) {
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glViewport(vx, vy, vw, vh);
        } else {
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.out_fbo);
            glViewport(0, 0, ow, oh);
        }
        gl_fn.glUseProgram(g.program);
        for (int k = 0; k < pass.input_count; k++) {
            gl_fn.glActiveTexture(GLenum(GL_TEXTURE0 + k));
            glBindTexture(GL_TEXTURE_2D, units[k]);
            if (g.sampler[k] >= 0) gl_fn.glUniform1i(g.sampler[k], k);
        }
        if (g.rcp >= 0) gl_fn.glUniform2f(g.rcp, 1.0f / float(ow), 1.0f / float(oh));
        if (g.size >= 0) gl_fn.glUniform2f(g.size, float(ow), float(oh));
        // Fragment coordinates in the window start at the viewport's corner, but at 0 in a pass's
        // own target. The shader can subtract this origin to work the same way in both.
        if (g.org >= 0) gl_fn.glUniform2i(g.org, last ? vx : 0, last ? vy : 0);
        if (g.time >= 0) gl_fn.glUniform1f(g.time, float(now_s() - sl.start));
        if (g.proj >= 0) {
            // The initial values stand in until a projection is known: distance 256 and centre
            // (160, 120) in 16.16 fixed point. At a 4:3 viewport they give 240 / 256 = 0.9375, a
            // centre of 0.5, 0.5 and an aspect of 1.333.
            GteProjectionSnapshot snap{256, 160 << 16, 120 << 16};
            gte_projection_snapshot_read(&snap);
            double H = snap.h ? double(snap.h) : 256.0;
            double ofx = double(snap.ofx) / 65536.0, ofy = double(snap.ofy) / 65536.0;
            // A missing or negative vertical centre is replaced by the middle of 240 lines.
            if (ofy <= 0) ofy = 120.0;
            double a = double(vw) / std::max(vh, 1);
            gl_fn.glUniform4f(g.proj, float(240.0 / H), float((ofx - 160.0) / (a * 240.0) + 0.5),
                              float(1.0 - ofy / 240.0), float(a));
        }
        for (int k = 0; k < pass.uniform_count; k++) {
            const PfxUniform &u = pass.uniforms[k];
            if (g.uniform[k] < 0) continue;
            float v[4] = {u.value[0], u.value[1], u.value[2], u.value[3]};
            // For bloom the live settings take the place of the values written in the preset, so
            // changing them needs no reparse or recompile.
            if (slot_index == 0 && std::strcmp(u.name, "u_strength") == 0) v[0] = c.bloom;
            if (slot_index == 0 && std::strcmp(u.name, "u_thr") == 0) v[0] = c.threshold;
            switch (u.count) {
            case 1: gl_fn.glUniform1f(g.uniform[k], v[0]); break;
            case 2: gl_fn.glUniform2f(g.uniform[k], v[0], v[1]); break;
            case 3: gl_fn.glUniform3f(g.uniform[k], v[0], v[1], v[2]); break;
            default: gl_fn.glUniform4f(g.uniform[k], v[0], v[1], v[2], v[3]); break;
            }
        }
        if (g.uv_rect >= 0) gl_fn.glUniform4f(g.uv_rect, 0, 1, 1, 0);
        if (pass.blend == 1) {
            glEnable(GL_BLEND);
            gl_fn.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Result = source + destination * (1 - source), so light is added without passing 1:
            // 0.5 over 0.5 gives 0.75. The destination's alpha is left as it is.
            gl_fn.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        gl_fn.glBindVertexArray(present_gl_empty_vao());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        if (pass.blend == 1) glDisable(GL_BLEND);
        // Only real frames enter the history, so generated ones read it without moving it on. The
        // copy follows the draw, which means the shader saw the output of the previous real frame.
        if (real_frame && g.history_needed) {
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : g.out_fbo);
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
            int sx = last ? vx : 0, sy = last ? vy : 0;
            gl_fn.glBlitFramebuffer(sx, sy, sx + ow, sy + oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    // Released so that no texture stays bound for sampling when it next becomes a render target.
    // Counting down leaves unit 0 active.
    for (int k = 3; k >= 0; k--) {
        gl_fn.glActiveTexture(GLenum(GL_TEXTURE0 + k));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

// With gl_calls the objects are deleted and the context must be current; without it the names are
// only forgotten, as suits a context that is already gone.
void reset_slot(int i, bool gl_calls) {
    Slot &sl = c.slot[i];
    for (PassGl &p : sl.pass) {
        if (gl_calls) free_pass_gl(&p);
        else p = PassGl{};
    }
    pfx_preset_clear(&sl.preset);
    sl.loaded = sl.failed = false;
    sl.start = -1;
}

}  // namespace

void gl_postfx_rebuild() {
    bool any = false;
    for (int i = 0; i < 4; i++) any = any || slot_enabled(i);
    // The projection is recorded only while some effect is enabled that could ask for it through
    // u_proj.
    gte_projection_snapshot_enable(any ? 1 : 0);
    // Bloom counts as a mask user before its preset has been loaded. Presets load during the first
    // run, and by then the draws of that picture must already have been tagged.
    bool mask = c.bloom > 0.0f, depth = false;
    for (int i = 0; i < 4; i++) {
        if (!slot_enabled(i) || !c.slot[i].loaded) continue;
        mask = mask || c.slot[i].preset.uses_mask;
        depth = depth || c.slot[i].preset.uses_depth;
    }
    c.mask_needed = mask;
    c.depth_needed = depth;
    // The draw path marks the mask's sources in the stencil only while a
    // pass reads them.
    gl_set_bloom_tagging(mask ? 1 : 0);
}

int gl_postfx_mask_needed() { return c.mask_needed ? 1 : 0; }
int gl_postfx_depth_needed() { return c.depth_needed ? 1 : 0; }

int gl_postfx_any_enabled() {
    for (int i = 0; i < 4; i++)
        if (slot_enabled(i) && !c.slot[i].failed) return 1;
    return 0;
}

void gl_set_bloom(float strength) {
    gl_render_sync("set_bloom");
    auto env = env_text("PSX_BLOOM");
    // The environment variable overrides every caller. Text that does not start with a number
    // reads as 0 and turns bloom off.
    if (env && !env->empty()) strength = float(std::strtod(env->c_str(), nullptr));
    // Tested before the clamp, because NaN would pass through std::clamp unchanged.
    if (!std::isfinite(strength)) strength = 0;
    c.bloom = std::clamp(strength, 0.0f, 2.0f);
    gl_postfx_rebuild();
}

void gl_set_bloom_threshold(float threshold) {
    // Zero, negative and non-finite values are ignored and the old threshold stays. The threshold
    // has no part in whether a mask is needed, so no rebuild follows.
    if (threshold > 0 && std::isfinite(threshold)) c.threshold = threshold;
}

float gl_bloom_strength() { return c.bloom; }
float gl_bloom_threshold() { return c.threshold; }

int gl_post_aa(int mode) {
    gl_render_sync("post_aa");
    // 1 selects the "fxaa" preset and 2 "fxaa_hq"; any other value turns antialiasing off.
    c.aa = (mode == 1 || mode == 2) ? mode : 0;
    return 1;
}
int gl_post_aa_get() {
    gl_render_sync("post_aa");
    return c.aa;
}
// The pointer refers to the stored string and is good only until the path is next changed.
const char *gl_post_shader_path() { return c.user_path.c_str(); }

void gl_post_shader(const char *path) {
    // Drops the user slot's GL objects: the context comes back first.
    gl_render_sync("post_shader");
    if (!c.user_locked) {
        auto env = env_text("PSX_POST_SHADER");
        // The variable wins over the argument for good: once found, it sets user_locked, and the
        // paths of later calls are ignored until gl_postfx_reset clears the lock.
        if (env) {
            path = nullptr;
            c.user_locked = true;
            // Objects are deleted only if the GL entry points have been loaded; before that the
            // slot cannot own any.
            reset_slot(1, gl_fn.glDeleteFramebuffers != nullptr);
            c.user_path = *env;
        }
    } else {
        path = nullptr;
    }
    if (!c.user_locked) {
        reset_slot(1, gl_fn.glDeleteFramebuffers != nullptr);
        c.user_path = path ? path : "";
        if (c.user_path.size() > 1023) c.user_path.resize(1023);
        c.user_status.clear();
    } else {
        c.slot[1].loaded = c.slot[1].failed = false;
    }
    // Loaded now and not at the first run, so the status text is current and the rebuild below
    // already knows whether the preset reads the mask.
    if (!c.user_path.empty()) gl_pfx_load_preset(1);
    gl_postfx_rebuild();
}

int gl_post_shader_get() {
    gl_render_sync("post_shader");
    // Both flags are needed: a preset that parsed but whose pass did not compile is loaded and
    // failed at once.
    return c.slot[1].loaded && !c.slot[1].failed ? 1 : 0;
}
const char *gl_postfx_user_status() { return c.user_status.c_str(); }
uint64_t gl_post_aa_stats() {
    gl_render_sync("post_aa_stats");
    return c.aa_runs;
}

double gl_zero_f64() { return 0.0; }
uint64_t gl_bloom_runs() { return c.bloom_runs; }
uint64_t gl_postfx_reused_passes() { return c.reused; }

int gl_post_shader_debug(char *buffer, size_t size) {
    auto esc = [](const std::string &in) { return json_escaped(in, JsonControlBytes::unicode); };
    // Builds the members of a JSON object without the outer braces, so the caller can place them
    // inside its own object.
    std::string text = "\"path\":\"" + esc(c.user_path) + "\",\"status\":\"" + esc(c.user_status) + "\",\"uniforms\":{}";
    if (!buffer || size == 0) return 0;
    // The terminating zero needs room as well: 100 characters take a buffer of 101. Text that does
    // not fit is not cut short; the buffer becomes an empty string and the result is 0.
    if (text.size() + 1 > size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return int(text.size());
}

void gl_postfx_set_mask_source(GLuint depth_stencil, int tex_w, int tex_h) {
    // Stays in force from present to present, unlike the sources, which each completed chain run
    // drops.
    c.mask_ds = depth_stencil;
    c.mask_tex_w = tex_w;
    c.mask_tex_h = tex_h;
}

void gl_postfx_set_sources(GLuint framebuffer, int sx, int sy, int sw, int sh) {
    c.source = Source{};
    c.source.framebuffer = framebuffer;
    c.source.sx = sx;
    c.source.sy = sy;
    c.source.sw = sw;
    c.source.sh = sh;
    c.have_source = true;
    // Setting the main source discards the centre band, so gl_postfx_set_center_source has to be
    // called after this one.
    c.have_center = false;
}

void gl_postfx_set_center_source(GLuint framebuffer, GLuint depth_stencil, int tex_w, int tex_h, int sx, int sy,
                                 int sw, int sh, float out0, float out1) {
    // Written as a negated comparison so that NaN shares are refused along with empty and reversed
    // ones.
    if (!c.have_source || !(out1 > out0)) return;
    c.center = Source{framebuffer, depth_stencil, tex_w, tex_h, sx, sy, sw, sh, std::clamp(out0, 0.0f, 1.0f),
                      std::clamp(out1, 0.0f, 1.0f)};
    c.have_center = true;
}

GLuint gl_postfx_depth_stencil_of(GLuint framebuffer) {
    if (!framebuffer) return 0;
    if (!c.attachment_query_looked) {
        // Set before the lookup, so a driver without the function is asked only once per context.
        c.attachment_query_looked = true;
        if (gl_proc_lookup)
            c.attachment_query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
                gl_proc_lookup("glGetFramebufferAttachmentParameteriv"));
    }
    if (!c.attachment_query) return 0;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    GLint type = GL_NONE, name = 0;
    c.attachment_query(GL_READ_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // The object name is asked for only when the attachment is a renderbuffer. A stencil held in a
    // texture, or no stencil at all, yields 0.
    if (type == GL_RENDERBUFFER)
        c.attachment_query(GL_READ_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return type == GL_RENDERBUFFER && name > 0 ? GLuint(name) : 0;
}

void gl_postfx_run_chain(int refresh_inputs, int real_frame, int x, int y, int w, int h) {
    read_env_once();
    int ww = 0, wh = 0;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    gl_present_window_size(&ww, &wh);
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Cuts the rectangle to the window: x = -10 with w = 100 becomes columns 0 to 90. What is left
    // must be at least 8 pixels each way for the chain to run.
    int x1 = std::min(x + w, ww), y1 = std::min(y + h, wh);
    if (x1 - x0 < 8 || y1 - y0 < 8) return;
    x = x0;
    y = y0;
    w = x1 - x0;
    h = y1 - y0;
    // The passes rely on these tests being off. A scissor left on, for instance, would cut off the
    // blits and clears as well as the draws. The caller's settings are put back at the end.
    GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST), scissor = glIsEnabled(GL_SCISSOR_TEST),
              stencil = glIsEnabled(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    bool mask_built = false;
    for (int i = 0; i < 4; i++) {
        if (!slot_enabled(i)) continue;
        // Antialiasing runs on real frames only; bloom and the user preset also run on generated
        // ones.
        if (!real_frame && i >= 2) continue;
        if (!gl_pfx_load_preset(i)) continue;
        Slot &sl = c.slot[i];
        if (sl.preset.uses_mask) {
            // Built at most once per call and shared by the slots that read it. Without
            // refresh_inputs the mask of an earlier run is used, and if none is valid the slot is
            // skipped.
            if (refresh_inputs && !mask_built) {
                build_mask(w, h);
                mask_built = true;
            }
            if (!c.mask_valid) continue;
        }
        if (sl.preset.uses_depth) continue;  // no depth input is built here
        const int timing = i == 0 ? bloom_timing_begin(real_frame) : -1;
        run_slot(i, real_frame, x, y, w, h);
        bloom_timing_end(timing);
        // A slot whose pass did not compile drew no complete effect and is not counted as a run.
        if (sl.failed) continue;
        if (i == 0) c.bloom_runs++;
        if (i >= 2) c.aa_runs++;
    }
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    // The source names belong to this present alone; dropping them keeps the next mask from being
    // built out of an old surface.
    c.have_source = c.have_center = false;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
}

void gl_postfx_forget() {
    // No GL call is made here, since the objects went with their context. The settings stay, so
    // enabled slots parse and compile again on their next run.
    for (int i = 0; i < 4; i++) reset_slot(i, false);
    // The queries went with the context; the switch and the sums stay.
    for (int i = 0; i < BloomTiming::kPairs; i++) {
        bloom_timing.q[i][0] = bloom_timing.q[i][1] = 0;
        bloom_timing.pending[i] = false;
    }
    c.src_tex = c.src_fbo = 0;
    c.src_w = c.src_h = 0;
    c.mask_tex = c.mask_fbo = c.fill_program = 0;
    c.mask_w = c.mask_h = 0;
    for (Extract &e : c.extract) e = Extract{};
    c.mask_valid = false;
    c.have_source = c.have_center = false;
    // The next context may resolve entry points elsewhere.
    c.attachment_query = nullptr;
    c.attachment_query_looked = false;
}

void gl_postfx_reset() {
    // GL names are forgotten here, not deleted, before the settings and counters go back to their
    // defaults.
    gl_postfx_forget();
    c.bloom = 0;
    c.threshold = 0.55f;
    c.aa = 0;
    c.user_path.clear();
    c.user_status.clear();
    c.user_locked = false;
    c.mask_ds = 0;
    c.aa_runs = c.bloom_runs = c.reused = 0;
    bloom_timing.on = false;
    bloom_timing.timed = bloom_timing.gen_timed = 0;
    bloom_timing.us = bloom_timing.gen_us = 0.0;
    // Comes last, so that mask tagging and the projection snapshot are switched off according to
    // the cleared settings.
    gl_postfx_rebuild();
}

void gl_bloom_set_timing(int on) { bloom_timing.on = on != 0; }
int gl_bloom_timing() { return bloom_timing.on ? 1 : 0; }

void gl_bloom_debug(float strength, float threshold, int, GlBloomDebug *out) {
    gl_render_sync("bloom_debug");
    // A strength outside 0 to 2, such as -1, leaves the setting alone, so a caller can read the
    // figures without changing anything.
    if (strength >= 0.0f && strength <= 2.0f) {
        c.bloom = strength;
        gl_postfx_rebuild();
    }
    gl_set_bloom_threshold(threshold);
    if (!out) return;
    // Taking the times also clears them, so each call with an output reports the runs collected
    // since the take before it. The run and reuse counters are not cleared.
    const GlBloomTimes t = gl_bloom_times_take();
    out->strength = c.bloom;
    out->threshold = c.threshold;
    out->runs = c.bloom_runs;
    out->timed = t.timed;
    out->us_mean = t.us_mean;
    out->gen_timed = t.gen_timed;
    out->gen_us_mean = t.gen_us_mean;
    out->reused = c.reused;
}

GlBloomTimes gl_bloom_times_take() {
    // No GL here (the caller may not hold the context): results still out
    // are taken by the next bloom run and counted in the next take.
    BloomTiming &t = bloom_timing;
    GlBloomTimes r;
    r.timed = t.timed;
    // With no timed run the mean is 0 instead of a division by zero; three runs totalling 600
    // microseconds give 200.
    r.us_mean = t.timed ? t.us / double(t.timed) : 0.0;
    r.gen_timed = t.gen_timed;
    r.gen_us_mean = t.gen_timed ? t.gen_us / double(t.gen_timed) : 0.0;
    t.timed = t.gen_timed = 0;
    t.us = t.gen_us = 0.0;
    return r;
}
