// The GL half of reprojection: the grid, warp and compose programs, the
// colour snapshots of real frames, and the passes that draw a generated
// frame from a snapshot through the planned grid.
#include "present/fg_reproject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gl/gl_fg.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/render_ring.h"
#include "present/gl_program.h"
#include "base/env_switch.h"

namespace {

// Draws the planned triangles into the grid. a_p.z is the reciprocal of depth, which interpolates
// linearly across the screen, and the depth value is the depth itself over 262144: a depth of
// 131072 gives 0.5. A reciprocal of zero has no depth and goes to the near end. Class and view are
// flat because a blend of two class numbers would name a third.
const char kGridVertex[] = R"(#version 330
layout(location = 0) in vec4 a_p;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_class;
flat out float v_view;
void main() {
    float d = a_p.z > 0.0 ? clamp((1.0 / a_p.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_iz = a_p.z;
    v_class = a_p.w;
    v_view = a_view;
}
)";

// A grid texel holds reciprocal depth, class and view in red, green and blue. Texels no triangle
// covers keep the clear value, so they read as class 0.
const char kGridFragment[] = R"(#version 330
in float v_iz;
flat in float v_class;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_class, v_view, 1.0); }
)";

// One cell of the display grid per six vertices; a cell moves with the
// camera only when its four corners are warped surface of one view and it
// is not torn apart by the motion.
const char kWarpVertex[] = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
uniform vec2 u_srcorg;
uniform float u_S;
out vec2 v_src;
vec4 grid_at(ivec2 c) {
    ivec2 p = clamp(ivec2(vec2(c) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, p, 0);
}
vec3 warp(vec2 corner, vec4 g) {
    int v = clamp(int(g.z + 0.5), 0, 3);
    vec4 V = u_view[v];
    float Z = 1.0 / g.x;
    vec2 p = corner - u_ox;
    vec3 P = vec3((p.x - V.x) * Z / V.z, (p.y - V.y) * Z / V.z, Z);
    vec3 Q = vec3(dot(u_M[v * 3].xyz, P) + u_M[v * 3].w, dot(u_M[v * 3 + 1].xyz, P) + u_M[v * 3 + 1].w,
                  dot(u_M[v * 3 + 2].xyz, P) + u_M[v * 3 + 2].w);
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    float depth = clamp(Q.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, depth);
}
void main() {
    int id = gl_VertexID;
    int cell = id / 6;
    int k = id - cell * 6;
    int w = max(int(u_size.x + 0.5), 1);
    ivec2 c = ivec2(cell % w, cell / w);
    ivec2 off = k == 0 ? ivec2(0, 0) : (k == 1 || k == 3) ? ivec2(1, 0) : (k == 2 || k == 5) ? ivec2(0, 1) : ivec2(1, 1);
    vec4 g[4];
    bool good = true;
    for (int i = 0; i < 4; i++) {
        ivec2 q = min(c + ivec2(i & 1, i >> 1), ivec2(u_grid) - 1);
        g[i] = grid_at(q);
        int cls = int(g[i].y + 0.5);
        good = good && (cls == 1 || cls == 4) && g[i].x > 0.0 && abs(g[i].z - g[0].z) < 0.5;
    }
    vec3 s[4];
    if (good) {
        for (int i = 0; i < 4; i++) s[i] = warp(vec2(c + ivec2(i & 1, i >> 1)), g[i]);
        good = length(s[1].xy - s[0].xy) <= 1.5 && length(s[2].xy - s[0].xy) <= 1.5 &&
               length(s[3].xy - s[1].xy) <= 1.5 && length(s[3].xy - s[2].xy) <= 1.5;
    }
    v_src = (vec2(c + off) + u_srcorg) * u_S;
    if (!good) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    vec3 m = s[off.x + off.y * 2];
    gl_Position = vec4(m.x / u_size.x * 2.0 - 1.0, m.y / u_size.y * 2.0 - 1.0, m.z * 2.0 - 1.0, 1.0);
}
)";

// Fetches one whole source texel without filtering, clamped to the picture's edge. Debug mode 1
// replaces the colour with a pattern that repeats every 16 source texels, which makes the warp's
// motion visible.
const char kWarpFragment[] = R"(#version 330
uniform sampler2D u_src;
uniform int u_dbg;
in vec2 v_src;
out vec4 o;
void main() {
    ivec2 t = clamp(ivec2(floor(v_src)), ivec2(0), textureSize(u_src, 0) - 1);
    o = texelFetch(u_src, t, 0);
    if (u_dbg == 1) o = vec4(fract(v_src / 16.0), 0.5, 1.0);
}
)";

// One triangle that covers the viewport without a vertex buffer: vertices 0, 1 and 2 land at
// (-1,-1), (3,-1) and (-1,3).
const char kCompositeVertex[] = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Decides per pixel what the warp passes leave to be filled. Classes 1, 2 and 4 are discarded, so
// the target keeps its warped or base picture there. Class 3 comes from the previous picture when
// one is given, and the rest from the source picture, both at their unmoved position. The grid has
// two texels per pixel, hence p * 2. Debug mode 2 paints each class in a flat colour instead.
const char kCompositeFragment[] = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 o;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    ivec2 zi = clamp(ivec2(floor(p * 2.0)), ivec2(0), ivec2(u_zsize) - 1);
    int cls = int(texelFetch(u_z, zi, 0).y + 0.5);
    if (u_dbg == 2) {
        if (cls == 1) o = vec4(0.0, 0.0, 0.0, 1.0);
        else if (cls == 2) o = vec4(1.0, 1.0, 0.0, 1.0);
        else if (cls == 3) o = vec4(1.0, 0.0, 1.0, 1.0);
        else if (cls == 4) o = vec4(1.0, 0.0, 0.0, 1.0);
        else o = vec4(1.0, 0.0, 0.5, 1.0);
        return;
    }
    if (cls == 1 || cls == 2 || cls == 4) discard;
    ivec2 si = ivec2(floor((p + u_srcorg) * u_S));
    if (cls == 3 && u_has_prev == 1) o = texelFetch(u_prev, clamp(si, ivec2(0), textureSize(u_prev, 0) - 1), 0);
    else o = texelFetch(u_src, clamp(si, ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";

// The colours of one real frame, copied so they outlive the surface being drawn over. A slot of -1
// means the contents match no request, while the texture may still be there for reuse.
struct Snapshot {
    GLuint tex = 0, fbo = 0;
    int w = 0, h = 0;  // VRAM pixels
    int scale = 0;
    int slot = -1;     // frame-record slot it shows
    uint64_t flip = 0; // the flip it was taken at
};

// A render target for one record's classes and depths. The all-ones key marks contents that must
// be rebuilt; otherwise key, slot and size together say which frame the grid was drawn for.
struct Grid {
    GLuint tex = 0, depth = 0, fbo = 0;
    int w = 0, h = 0;  // texels (two per VRAM pixel)
    uint64_t key = ~0ull;
    int slot = -1;
};

// Uniform locations of the three programs, prefixed w_ for the warp and c_ for the composite. GL
// ignores a uniform set at location -1, so a name the linker dropped does no harm.
struct Locs {
    GLint grid_size = -1;
    GLint w_z = -1, w_zsize = -1, w_zs = -1, w_grid = -1, w_size = -1, w_ox = -1, w_view = -1, w_M = -1,
          w_dbias = -1, w_src = -1, w_srcorg = -1, w_S = -1, w_dbg = -1;
    GLint c_src = -1, c_z = -1, c_prev = -1, c_has_prev = -1, c_zsize = -1, c_org = -1, c_srcorg = -1, c_S = -1,
          c_dbg = -1;
};

// The single state behind all the functions here. grid belongs to the reference record and prev to
// the other one; the moved flags, view centres and depth scale are computed with grid and reused
// by later frames of the same plan.
struct FgReprojectState {
    Snapshot snap[2];
    // Index of the snapshot written last; the other one is the next to be overwritten.
    int last = -1;
    Grid grid, prev;
    int programs = 0;  // 0 not built, 1 built, -1 failed
    GLuint grid_prog = 0, warp_prog = 0, comp_prog = 0;
    GLuint vao = 0, vbo = 0, empty_vao = 0;
    // Capacity of the vertex buffer in floats, not vertices. It only grows until the state is
    // freed.
    size_t vbo_floats = 0;
    Locs loc;
    std::vector<FgGridVertex> verts;
    std::vector<uint8_t> moved;
    // Length of the display list the moved flags were computed for; the all-ones start value
    // stands for none.
    size_t moved_for = ~size_t(0);
    FgViewCentre centres[4];
    double depth_scale = 1;
    int debug = 0;
    bool no_prev = false;
    void (*skip)(int) = nullptr;
};
FgReprojectState fg_rep;

double ms_since(uint64_t t0) { return double(rb_now_ns() - t0) / 1e6; }

void delete_snapshot(Snapshot *s) {
    if (s->fbo) gl_fn.glDeleteFramebuffers(1, &s->fbo);
    if (s->tex) glDeleteTextures(1, &s->tex);
    *s = Snapshot{};
}

void delete_grid(Grid *g) {
    if (g->fbo) gl_fn.glDeleteFramebuffers(1, &g->fbo);
    if (g->depth) gl_fn.glDeleteRenderbuffers(1, &g->depth);
    if (g->tex) glDeleteTextures(1, &g->tex);
    *g = Grid{};
}

// Makes the grid's target at the given size, or keeps it with its contents when the size already
// fits. On failure the grid is back to its empty state, with its key invalid.
bool make_grid(Grid *g, int w, int h) {
    if (g->fbo && g->w == w && g->h == h) return true;
    delete_grid(g);
    // Errors left by earlier calls are cleared first, so the check below judges this allocation
    // alone.
    gl_drain_errors();
    g->tex = gl_texture_create(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    gl_fn.glGenRenderbuffers(1, &g->depth);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, g->depth);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!g->tex || glGetError() != GL_NO_ERROR || !gl_fbo_create(&g->fbo, g->tex, g->depth)) {
        delete_grid(g);
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, g->tex);
    // The texels carry class and view numbers, which must not be blended, and this filter needs no
    // mip levels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    g->w = w;
    g->h = h;
    return true;
}

// Each field has to match. The flip number matters because record slots are used again: without
// it, a slot's earlier picture could pass for its present one.
const Snapshot *snapshot_of(int slot, int scale, int w, int h, uint64_t flip) {
    for (const Snapshot &s : fg_rep.snap)
        if (s.fbo && s.slot == slot && s.scale == scale && s.w == w && s.h == h && s.flip == flip) return &s;
    return nullptr;
}

// The GL state the passes change, put back afterwards.
struct SavedGl {
    GLint viewport[4], scissor[4], fbo, program, vao, active, tex[3], depth_func, stencil_func, stencil_ref,
        stencil_mask, stencil_fail, stencil_zfail, stencil_zpass, stencil_write;
    GLboolean scissor_on, blend_on, depth_on, stencil_on, depth_write, colour[4];
    // Must run before the first state change, since put_back restores whatever was read here. Only
    // texture units 0 to 2 are covered, the ones the passes bind.
    void take() {
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        // Read before the loop below, which changes the active unit itself.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        for (int i = 0; i < 3; i++) {
            gl_fn.glActiveTexture(GL_TEXTURE0 + GLenum(i));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex[i]);
        }
        glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        glGetIntegerv(GL_STENCIL_FUNC, &stencil_func);
        glGetIntegerv(GL_STENCIL_REF, &stencil_ref);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &stencil_mask);
        glGetIntegerv(GL_STENCIL_FAIL, &stencil_fail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &stencil_zfail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &stencil_zpass);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencil_write);
        scissor_on = glIsEnabled(GL_SCISSOR_TEST);
        blend_on = glIsEnabled(GL_BLEND);
        depth_on = glIsEnabled(GL_DEPTH_TEST);
        stencil_on = glIsEnabled(GL_STENCIL_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_write);
        glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    }
    void put_back() {
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(fbo));
        gl_fn.glUseProgram(GLuint(program));
        gl_fn.glBindVertexArray(GLuint(vao));
        for (int i = 0; i < 3; i++) {
            gl_fn.glActiveTexture(GL_TEXTURE0 + GLenum(i));
            glBindTexture(GL_TEXTURE_2D, GLuint(tex[i]));
        }
        // Comes after the loop, which leaves unit 2 active.
        gl_fn.glActiveTexture(GLenum(active));
        glDepthFunc(GLenum(depth_func));
        glStencilFunc(GLenum(stencil_func), stencil_ref, GLuint(stencil_mask));
        glStencilOp(GLenum(stencil_fail), GLenum(stencil_zfail), GLenum(stencil_zpass));
        glStencilMask(GLuint(stencil_write));
        auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_SCISSOR_TEST, scissor_on);
        set(GL_BLEND, blend_on);
        set(GL_DEPTH_TEST, depth_on);
        set(GL_STENCIL_TEST, stencil_on);
        glDepthMask(depth_write);
        glColorMask(colour[0], colour[1], colour[2], colour[3]);
    }
};

bool env_on(const char *name) { return env_switch_on_now(name, EnvSwitch::OptIn); }

// Builds one grid from its vertices into `g` (size 2w x 2h).
bool render_grid(Grid *g, const std::vector<FgGridVertex> &verts, int w, int h) {
    // The grid has twice the frame's size each way, so a 320 x 240 frame gets 640 x 480 texels.
    // This function changes GL state without restoring it; its caller has to hold a SavedGl.
    if (!make_grid(g, 2 * w, 2 * h)) return false;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
    glViewport(0, 0, g->w, g->h);
    // A clear obeys the scissor and the write masks, so these are set first to make it reach the
    // whole grid.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With no triangles the cleared grid is a valid result: it is class 0 throughout, so the
    // composite takes the whole frame from its source picture.
    if (verts.empty()) return true;
    const size_t floats = verts.size() * 5;
    gl_fn.glBindVertexArray(fg_rep.vao);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, fg_rep.vbo);
    // The buffer is replaced only when it is too small, starting at 327680 floats and doubling.
    // 80000 vertices need 400000 floats and get 655360.
    if (floats > fg_rep.vbo_floats) {
        size_t cap = std::max<size_t>(fg_rep.vbo_floats, 0x50000);
        while (cap < floats) cap *= 2;
        gl_fn.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cap * sizeof(float)), nullptr, GL_STREAM_DRAW);
        fg_rep.vbo_floats = cap;
    }
    gl_fn.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(floats * sizeof(float)), verts.data());
    gl_fn.glUseProgram(fg_rep.grid_prog);
    gl_fn.glUniform2f(fg_rep.loc.grid_size, float(g->w), float(g->h));
    glEnable(GL_DEPTH_TEST);
    // Runs of triangles of one kind: warped surface is depth-tested and
    // writes depth; everything else covers whatever lies below.
    size_t start = 0;
    const size_t tris = verts.size() / 3;
    while (start < tris) {
        // The first vertex's class speaks for its whole triangle.
        const bool surface = verts[start * 3].cls == float(kFgWarped) || verts[start * 3].cls == float(kFgFar);
        size_t end = start + 1;
        while (end < tris) {
            const bool s = verts[end * 3].cls == float(kFgWarped) || verts[end * 3].cls == float(kFgFar);
            if (s != surface) break;
            end++;
        }
        // Runs are drawn in list order, so a later flat item covers earlier surface. It writes no
        // depth, so surface drawn after it is tested only against other surface. Two surface
        // triangles, one flat and one more surface make three draws.
        glDepthFunc(surface ? GL_LESS : GL_ALWAYS);
        glDepthMask(surface ? GL_TRUE : GL_FALSE);
        glDrawArrays(GL_TRIANGLES, GLint(start * 3), GLsizei((end - start) * 3));
        start = end;
    }
    glDepthMask(GL_TRUE);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// One warp pass from a grid and a snapshot with a set of view matrices.
void warp_pass(const Grid &g, const Snapshot &src, const float M[48], int w, int h, int margin, int scale) {
    // Draws the frame's cells with no vertex buffer; the vertex shader finds cell and corner from
    // the vertex number. The caller sets target, viewport, depth and stencil state beforehand. M
    // holds twelve rows of four floats, three rows for each of the four views.
    gl_fn.glUseProgram(fg_rep.warp_prog);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.tex);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, src.tex);
    gl_fn.glUniform1i(fg_rep.loc.w_z, 0);
    gl_fn.glUniform1i(fg_rep.loc.w_src, 1);
    gl_fn.glUniform2f(fg_rep.loc.w_zsize, float(g.w), float(g.h));
    // Two grid texels per pixel: cell corner (10, 5) reads texel (20, 10).
    gl_fn.glUniform1f(fg_rep.loc.w_zs, 2.0f);
    // A row of w cells has w + 1 corners. The last one falls just past the grid and is clamped by
    // the shader: for a width of 320, corner 320 asks for texel 640 and gets 639.
    gl_fn.glUniform2f(fg_rep.loc.w_grid, float(w + 1), float(h + 1));
    gl_fn.glUniform2f(fg_rep.loc.w_size, float(w), float(h));
    // View centres do not include the left margin, so the shader takes it off before projecting
    // and adds it again afterwards.
    gl_fn.glUniform2f(fg_rep.loc.w_ox, float(margin), 0.0f);
    float views[16];
    for (int v = 0; v < 4; v++) {
        views[v * 4 + 0] = fg_rep.centres[v].cx;
        views[v * 4 + 1] = fg_rep.centres[v].cy;
        views[v * 4 + 2] = fg_rep.centres[v].h;
        views[v * 4 + 3] = fg_rep.centres[v].valid;
    }
    gl_fn.glUniform4fv(fg_rep.loc.w_view, 4, views);
    gl_fn.glUniform4fv(fg_rep.loc.w_M, 12, M);
    gl_fn.glUniform1f(fg_rep.loc.w_dbias, 0.0f);
    // Snapshots begin at the frame's own top left corner, so no source offset is needed.
    gl_fn.glUniform2f(fg_rep.loc.w_srcorg, 0.0f, 0.0f);
    gl_fn.glUniform1f(fg_rep.loc.w_S, float(scale));
    gl_fn.glUniform1i(fg_rep.loc.w_dbg, fg_rep.debug);
    gl_fn.glBindVertexArray(fg_rep.empty_vao);
    // Six vertices per cell: a 320 x 240 frame draws 460800.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(size_t(w) * size_t(h) * 6));
}

// The per-view rows (M row, c) of the motion to phase t.
void view_matrices(const FgEstimate &e, double t, bool from_other, float M[48]) {
    // A view without a usable transform gets the identity, so its surface stays where it was
    // instead of taking an undefined motion. Rows are packed as four floats with the translation
    // last: view 2, row 1 has its translation at (2 * 3 + 1) * 4 + 3 = 31.
    for (int v = 0; v < 4; v++) {
        FgMatrix m{};
        const bool ok = from_other ? fg_view_transform_from_other(e, v, t, &m) : fg_view_transform(e, v, t, &m);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) M[(v * 3 + r) * 4 + c] = ok ? float(m.m[r][c]) : (r == c ? 1.0f : 0.0f);
            M[(v * 3 + r) * 4 + 3] = ok ? float(m.c[r]) : 0.0f;
        }
    }
}

}  // namespace

// Builds the programs and vertex arrays on first use and returns 1 when they are ready. The
// outcome is remembered either way, so a failure is not tried again until fg_reproject_free resets
// the state.
int fg_grid_programs() {
    if (fg_rep.programs) return fg_rep.programs > 0 ? 1 : 0;
    // Marked as failed up front, so the early returns below need no bookkeeping of their own.
    fg_rep.programs = -1;
    if (!gl_fn.glUniform4fv || !gl_fn.glGenVertexArrays || !gl_fn.glBufferSubData) return 0;
    fg_rep.debug = 0;
    // Read only when the programs are built. Mode 1 is acted on by the warp shader and mode 2 by
    // the composite shader.
    fg_rep.debug = int(env_number("PSX_RP_DEBUG", 0));
    fg_rep.no_prev = env_on("PSX_RP_NOPREV");
    std::string error;
    fg_rep.grid_prog = present_gl_program(kGridVertex, kGridFragment, &error);
    // Each program is built only if the one before it succeeded, so testing the last one covers
    // all three, and error keeps the text of the one that failed.
    fg_rep.warp_prog = fg_rep.grid_prog ? present_gl_program(kWarpVertex, kWarpFragment, &error) : 0;
    fg_rep.comp_prog = fg_rep.warp_prog ? present_gl_program(kCompositeVertex, kCompositeFragment, &error) : 0;
    if (!fg_rep.comp_prog) {
        std::printf("quorvanix: GL frame generation reprojection unavailable (%s); redrawing instead\n",
                    error.c_str());
        fg_reproject_free();
        // fg_reproject_free put the state back to not built, which would start another attempt at
        // the next call, so the failure is recorded again.
        fg_rep.programs = -1;
        // The method goes back to redraw for good.
        gl_frame_generation_method_fallback();
        return 0;
    }
    Locs &l = fg_rep.loc;
    auto u = [](GLuint p, const char *n) { return gl_fn.glGetUniformLocation(p, n); };
    l.grid_size = u(fg_rep.grid_prog, "u_size");
    l.w_z = u(fg_rep.warp_prog, "u_z");
    l.w_zsize = u(fg_rep.warp_prog, "u_zsize");
    l.w_zs = u(fg_rep.warp_prog, "u_zs");
    l.w_grid = u(fg_rep.warp_prog, "u_grid");
    l.w_size = u(fg_rep.warp_prog, "u_size");
    l.w_ox = u(fg_rep.warp_prog, "u_ox");
    l.w_view = u(fg_rep.warp_prog, "u_view");
    l.w_M = u(fg_rep.warp_prog, "u_M");
    l.w_dbias = u(fg_rep.warp_prog, "u_dbias");
    l.w_src = u(fg_rep.warp_prog, "u_src");
    l.w_srcorg = u(fg_rep.warp_prog, "u_srcorg");
    l.w_S = u(fg_rep.warp_prog, "u_S");
    l.w_dbg = u(fg_rep.warp_prog, "u_dbg");
    l.c_src = u(fg_rep.comp_prog, "u_src");
    l.c_z = u(fg_rep.comp_prog, "u_z");
    l.c_prev = u(fg_rep.comp_prog, "u_prev");
    l.c_has_prev = u(fg_rep.comp_prog, "u_has_prev");
    l.c_zsize = u(fg_rep.comp_prog, "u_zsize");
    l.c_org = u(fg_rep.comp_prog, "u_org");
    l.c_srcorg = u(fg_rep.comp_prog, "u_srcorg");
    l.c_S = u(fg_rep.comp_prog, "u_S");
    l.c_dbg = u(fg_rep.comp_prog, "u_dbg");
    GLint vao = 0;
    // Setting up the vertex arrays changes the caller's binding, which is put back below.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    gl_fn.glGenVertexArrays(1, &fg_rep.vao);
    // Has no attributes. The warp and composite passes take no vertex data, but a core profile
    // context still needs a vertex array bound to draw.
    gl_fn.glGenVertexArrays(1, &fg_rep.empty_vao);
    gl_fn.glGenBuffers(1, &fg_rep.vbo);
    gl_fn.glBindVertexArray(fg_rep.vao);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, fg_rep.vbo);
    gl_fn.glEnableVertexAttribArray(0);
    gl_fn.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(FgGridVertex), nullptr);
    gl_fn.glEnableVertexAttribArray(1);
    // The view number is the fifth float of a vertex, after position, reciprocal depth and class.
    gl_fn.glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, sizeof(FgGridVertex),
                                reinterpret_cast<const void *>(4 * sizeof(float)));
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_fn.glBindVertexArray(GLuint(vao));
    // Zero capacity makes the first non-empty grid allocate the buffer's storage.
    fg_rep.vbo_floats = 0;
    if (fg_rep.skip) fg_rep.skip(4);
    fg_rep.programs = 1;
    return 1;
}

// Copies a real frame's colours into one of the two snapshots, so that after two successful calls
// the last two flips are available. Bad arguments, an empty rectangle or a failed allocation leave
// the call without a new snapshot. On success the framebuffer binding ends at 0 and the scissor
// test is off.
void fg_snapshot_colour(int slot, const FgRect &rect, GLuint source_fbo, int scale, uint64_t flip, int wide) {
    if (slot < 0 || slot > 3 || scale < 1 || !source_fbo) return;
    // Takes the snapshot that was not written last, so the previous flip's picture survives this
    // call.
    const int use = fg_rep.last == 0 ? 1 : 0;
    Snapshot &s = fg_rep.snap[use];
    // Unmatched until the copy is finished, so an early return cannot leave old colours under a
    // valid slot.
    s.slot = -1;
    // A native-wide frame is taken whole from its native-wide surface
    // (column 0 is the left margin's first column).
    GLuint wide_fbo = 0;
    const int wide_width = gl_wide_width(), margin = gl_wide_margin();
    const bool from_wide = wide && wide_width > 0 && gl_wide_surface_find(rect.x, nullptr, &wide_fbo) && wide_fbo;
    // The rectangle is clipped to the 1024 x 512 VRAM area; one that lies wholly outside ends up
    // empty and is refused below.
    const int y0 = std::clamp(rect.y, 0, 512), y1 = std::clamp(rect.y + rect.h, 0, 512);
    const int x0 = from_wide ? 0 : std::clamp(rect.x, 0, 1024);
    const int x1 = from_wide ? wide_width : std::clamp(rect.x + rect.w, 0, 1024);
    const int w = x1 - x0, h = y1 - y0;
    if (w < 1 || h < 1) return;
    // Sizes are compared in texels, so storage is kept when width and scale change together: 320
    // pixels at scale 2 and 640 at scale 1 both need 640 texels.
    if (!s.fbo || s.w * s.scale != w * scale || s.h * s.scale != h * scale) {
        delete_snapshot(&s);
        gl_drain_errors();
        s.tex = gl_texture_create(GL_RGBA8, w * scale, h * scale, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!s.tex || glGetError() != GL_NO_ERROR || !gl_fbo_create(&s.fbo, s.tex, 0)) {
            delete_snapshot(&s);
            return;
        }
        if (fg_rep.skip) fg_rep.skip(3);
    }
    // Drawing still waiting in batches has to reach the surface before it is copied.
    gl_flush_batches(14981);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, from_wide ? wide_fbo : source_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    // A blit is clipped by the scissor box, which would cut the copy short.
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBlitFramebuffer(x0 * scale, y0 * scale, x1 * scale, y1 * scale, 0, 0, w * scale, h * scale,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // On the fast path the 4:3 band was drawn on the scaled surface only.
    const int band = std::min(wide_width - 2 * margin, 1024 - rect.x);
    // The band is the width without both margins, cut off at VRAM's right edge: at x = 800 no more
    // than 224 columns are left. It is copied over the middle of the wide picture, starting right
    // after the left margin.
    if (from_wide && gl_wide_fast_active() && band > 0 && rect.x >= 0) {
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, source_fbo);
        gl_fn.glBlitFramebuffer(rect.x * scale, y0 * scale, (rect.x + band) * scale, y1 * scale, margin * scale, 0,
                                (margin + band) * scale, h * scale, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The description is filled in only after the copy, which makes the snapshot findable again.
    s.w = w;
    s.h = h;
    s.scale = scale;
    s.slot = slot;
    s.flip = flip;
    fg_rep.last = use;
}

bool fg_snapshot_exists(int slot, int scale, int w, int h, uint64_t flip) {
    return snapshot_of(slot, scale, w, h, flip) != nullptr;
}

// Only the slots are cleared. The textures stay allocated, and the order in which the two
// snapshots take turns is kept.
void fg_snapshots_forget() {
    for (Snapshot &s : fg_rep.snap) s.slot = -1;
}

// Draws the frame at phase t into the job's target in four steps: blit a base picture, bring the
// grids up to date, warp the pictures through them, then composite what does not move with the
// camera. Returns 1 when drawn. On 0 the fallback is counted, and the target may already have been
// written to.
int fg_reproject_frame(const FgReprojectJob &job, FgReprojectStats *st) {
    const uint64_t t_start = rb_now_ns();
    auto fail = [&]() {
        if (st) st->reproject_fallback++;
        return 0;
    };
    if (!fg_grid_programs() || job.w <= 0 || job.h <= 0 || !job.capture || !job.estimate || !job.placement ||
        job.ref_slot < 0 || job.ref_slot > 3)
        return fail();
    const FgFrameRecord &ref = job.capture->slot[job.ref_slot];
    const FgFrameRecord *other =
        job.other_slot >= 0 && job.other_slot <= 3 && job.capture->slot[job.other_slot].valid
            ? &job.capture->slot[job.other_slot]
            : nullptr;
    const int w = job.w, h = job.h, S = job.scale;
    const double t = job.t;
    const Snapshot *own = snapshot_of(job.ref_slot, S, w, h, job.flips);
    // The reference's own picture is required; the other record's is optional and only improves
    // the result.
    if (!own) return fail();
    // The other record was the newer one a flip ago.
    const Snapshot *older = other && job.flips > 0 ? snapshot_of(job.other_slot, S, w, h, job.flips - 1) : nullptr;
    // The base is the picture nearer in time, and it shows through wherever warping leaves a gap.
    // Without an older snapshot the reference serves for every phase.
    const Snapshot *base = t < 0.5 && older ? older : own;

    SavedGl saved;
    // From here on each way out has to call put_back.
    saved.take();
    // The base picture.
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, base->fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, job.target_fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBlitFramebuffer(0, 0, w * S, h * S, job.x * S, job.y * S, (job.x + w) * S, (job.y + h) * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const double snapshot_ms = ms_since(t_start);

    // The reference's grid, once per plan.
    const uint64_t key = job.flips * 4096 + uint64_t(w) + uint64_t(job.ref_slot) * 1024;
    double grid_ms = 0;
    // The key joins flip, slot and width: flip 10, slot 2 and width 320 give 40960 + 2048 + 320 =
    // 43328. Height is not part of it, so the size is compared as well. Later phases of the same
    // plan find a match and skip the rebuild.
    if (fg_rep.grid.key != key || fg_rep.grid.slot != job.ref_slot || fg_rep.grid.w != 2 * w ||
        fg_rep.grid.h != 2 * h) {
        const uint64_t t0 = rb_now_ns();
        // Kept in the shared state because fg_reproject_moved hands the same flags out.
        fg_moved_flags(ref.list, other ? &other->list : nullptr, 24.0f, &fg_rep.moved);
        fg_rep.moved_for = ref.list.size();
        fg_rep.depth_scale = fg_depth_scale(ref.list);
        // The centres are needed again for the other record's grid and as uniforms in each warp
        // pass, so they too must outlast this block.
        fg_view_centres(ref.list, *job.estimate, *job.placement, fg_rep.centres);
        FgGridInput in;
        in.ref = &ref;
        in.other = other;
        in.estimate = job.estimate;
        in.placement = job.placement;
        in.moved = &fg_rep.moved;
        in.centres = fg_rep.centres;
        in.depth_scale = fg_rep.depth_scale;
        in.wide_margin = job.wide_margin;
        in.other_wide_margin = other ? (other->wide ? other->wide_margin : 0) : 0;
        fg_grid_vertices(in, &fg_rep.verts);
        if (!render_grid(&fg_rep.grid, fg_rep.verts, w, h)) {
            // The target may have been cleared or resized by now, so the old key must not match
            // any more.
            fg_rep.grid.key = ~0ull;
            saved.put_back();
            return fail();
        }
        fg_rep.grid.key = key;
        fg_rep.grid.slot = job.ref_slot;
        if (st) st->rp_zn = uint32_t(fg_rep.verts.size());
        grid_ms = ms_since(t0);
        if (st) st->rp_ms[1] = grid_ms;
    }
    if (st) st->pz_scale = fg_rep.depth_scale;

    // The other record's grid, when its picture can be warped too.
    bool have_prev = false;
    // Close to phase 1 the reference alone will do. Both margins must agree because the two warp
    // passes share one margin value.
    if (t < 0.999 && other && older && (other->wide ? other->wide_margin : 0) == job.wide_margin) {
        // Flipping the top bit keeps this key apart from the reference grid's key for the same
        // flip.
        const uint64_t okey = key ^ 0x8000000000000000ull;
        have_prev = fg_rep.prev.key == okey && fg_rep.prev.slot == job.other_slot && fg_rep.prev.w == 2 * w &&
                    fg_rep.prev.h == 2 * h;
        if (!have_prev) {
            FgGridInput in;
            in.ref = &ref;
            in.other = other;
            in.estimate = job.estimate;
            in.placement = job.placement;
            in.centres = fg_rep.centres;
            in.depth_scale = fg_rep.depth_scale;
            in.wide_margin = other->wide ? other->wide_margin : 0;
            std::vector<FgGridVertex> ov;
            fg_grid_vertices_other(in, &ov);
            have_prev = render_grid(&fg_rep.prev, ov, w, h);
            if (have_prev) {
                fg_rep.prev.key = okey;
                fg_rep.prev.slot = job.other_slot;
            } else {
                // The frame is still made without this grid, from the reference alone.
                fg_rep.prev.key = ~0ull;
            }
        }
    }

    // Warp.
    const uint64_t t1 = rb_now_ns();
    float M_ref[48], M_other[48];
    view_matrices(*job.estimate, t, false, M_ref);
    // M_other is filled only under have_prev, and only the passes that require have_prev read it.
    if (have_prev) view_matrices(*job.estimate, t, true, M_other);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, job.target_fbo);
    glViewport(job.x * S, job.y * S, w * S, h * S);
    // Keeps the clears and the warp inside the frame's rectangle; the rest of the target is left
    // alone.
    glScissor(job.x * S, job.y * S, w * S, h * S);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    // Clearing obeys the write masks, so a mask left by earlier drawing could let old stencil
    // values survive.
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    if (!have_prev) {
        glDisable(GL_STENCIL_TEST);
        warp_pass(fg_rep.grid, *own, M_ref, w, h, job.wide_margin, S);
    } else if (t < 0.5) {
        // At phase 0 the base blit already is the older picture, so there is nothing to warp.
        if (t > 0.001) {
            glEnable(GL_STENCIL_TEST);
            // The picture nearer in time goes first and marks the pixels it covers with 1.
            glStencilFunc(GL_ALWAYS, 1, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            warp_pass(fg_rep.prev, *older, M_other, w, h, job.wide_margin, S);
            if (st) st->rp_older++;
            // The second picture may only fill pixels still at 0, the gaps the first one left.
            // Those still hold the cleared depth, so it is depth-tested only against itself.
            glStencilFunc(GL_EQUAL, 0, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            warp_pass(fg_rep.grid, *own, M_ref, w, h, job.wide_margin, S);
        }
    } else {
        // From the middle on the order is reversed: the reference is nearer in time, and the older
        // picture fills its gaps.
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        warp_pass(fg_rep.grid, *own, M_ref, w, h, job.wide_margin, S);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        warp_pass(fg_rep.prev, *older, M_other, w, h, job.wide_margin, S);
    }
    // The composite is decided by class alone, so the tests used for warping must not reject its
    // pixels.
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);

    // Composite: pictures and moved flat objects unwarped.
    const bool prev_first = have_prev && t < 0.5;
    // The composite reads the grid and picture of whichever record was warped first, so its
    // classes fit the picture they are applied to.
    const Grid &cg = prev_first ? fg_rep.prev : fg_rep.grid;
    const Snapshot &cs = prev_first ? *older : *own;
    // When the older picture is already the source there is no separate previous one to offer.
    const bool has_prev = !prev_first && older && !fg_rep.no_prev;
    gl_fn.glUseProgram(fg_rep.comp_prog);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, cs.tex);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, cg.tex);
    gl_fn.glActiveTexture(GL_TEXTURE2);
    // The unit gets a valid texture even without a previous picture; u_has_prev keeps the shader
    // from choosing it.
    glBindTexture(GL_TEXTURE_2D, has_prev ? older->tex : cs.tex);
    gl_fn.glUniform1i(fg_rep.loc.c_src, 0);
    gl_fn.glUniform1i(fg_rep.loc.c_z, 1);
    gl_fn.glUniform1i(fg_rep.loc.c_prev, 2);
    gl_fn.glUniform1i(fg_rep.loc.c_has_prev, has_prev ? 1 : 0);
    gl_fn.glUniform2f(fg_rep.loc.c_zsize, float(cg.w), float(cg.h));
    // The fragment position counts from the target's corner, so the shader subtracts the frame's
    // origin in texels before dividing by the scale.
    gl_fn.glUniform2f(fg_rep.loc.c_org, float(job.x * S), float(job.y * S));
    gl_fn.glUniform2f(fg_rep.loc.c_srcorg, 0.0f, 0.0f);
    gl_fn.glUniform1f(fg_rep.loc.c_S, float(S));
    gl_fn.glUniform1i(fg_rep.loc.c_dbg, fg_rep.debug);
    gl_fn.glBindVertexArray(fg_rep.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Read before put_back, so the restoring calls have no part in the verdict.
    const bool error = glGetError() != GL_NO_ERROR;
    saved.put_back();
    if (error) return fail();
    if (st) {
        // These are CPU times for issuing the work; the GPU may still be busy with it. The warp
        // time includes the composite but not the building of the grids.
        st->rp_ms[0] = snapshot_ms;
        st->rp_ms[2] = ms_since(t1);
        st->reprojected++;
    }
    return 1;
}

// Gives null unless the flags were computed for a list of this length. Only the length is
// compared, not the list itself. The pointer refers to shared state, whose contents change with
// the next grid build.
const std::vector<uint8_t> *fg_reproject_moved(size_t items) {
    return fg_rep.moved_for == items && fg_rep.moved.size() == items ? &fg_rep.moved : nullptr;
}

// Releases the GL objects and returns the state to not built, so the next fg_grid_programs call
// starts afresh. It needs the GL context that owns the objects to be current.
void fg_reproject_free() {
    for (Snapshot &s : fg_rep.snap) delete_snapshot(&s);
    delete_grid(&fg_rep.grid);
    delete_grid(&fg_rep.prev);
    if (fg_rep.grid_prog) gl_fn.glDeleteProgram(fg_rep.grid_prog);
    if (fg_rep.warp_prog) gl_fn.glDeleteProgram(fg_rep.warp_prog);
    if (fg_rep.comp_prog) gl_fn.glDeleteProgram(fg_rep.comp_prog);
    if (fg_rep.vao) gl_fn.glDeleteVertexArrays(1, &fg_rep.vao);
    if (fg_rep.empty_vao) gl_fn.glDeleteVertexArrays(1, &fg_rep.empty_vao);
    if (fg_rep.vbo) gl_fn.glDeleteBuffers(1, &fg_rep.vbo);
    // The callback was set from outside and is not a GL resource, so it is carried across the
    // reset.
    void (*skip)(int) = fg_rep.skip;
    fg_rep = FgReprojectState{};
    fg_rep.skip = skip;
}

void fg_reproject_set_skip(void (*skip)(int)) { fg_rep.skip = skip; }

// Lends out the reference grid's texture without giving up ownership; a resize or a free deletes
// it. Sizes are in grid texels, two per pixel, and all values are 0 before a grid is made. Null
// pointers are skipped.
void fg_reproject_grid_ids(GLuint *texture, int *w, int *h) {
    if (texture) *texture = fg_rep.grid.tex;
    if (w) *w = fg_rep.grid.w;
    if (h) *h = fg_rep.grid.h;
}
