// Precision depth testing. The console has no depth buffer; when the
// geometry engine hands the renderer each vertex's screen Z, opaque
// triangles are drawn with a real depth test that mends the game's sorting
// errors. The colour pass is tested with its depths pulled nearer by a small
// tolerance (so a surface never fails against itself), then the true depths
// are written by a second, colourless draw. The depth buffer is cleared
// inside the draw area between scenes.
#include "gl/gl_exact.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
enum { SITE_DEPTH_CLEAR = 41 };

void depth_defaults() {
    GlRendererState &g = gl_state;
    if (g.depth_defaults_set)
        return;
    g.depth_defaults_set = 1;
    g.depth_threshold = 4096.0f;
    g.depth_tolerance = -1.0f;
    g.depth_clear_pending = 1;
    g.depth_clear_reason = 0;
}

GLint zbias_location(int textured) { return textured ? gl_uni.tex_zbias : gl_uni.untex_zbias; }
} // namespace

float gl_depth_tolerance_from(const char *text) {
    float t = 0.02f;
    if (text && *text) {
        char *end = nullptr;
        const float v = std::strtof(text, &end);
        if (end != text)
            t = v;
    }
    if (!(t >= 0.0f))
        t = 0.0f;
    return std::min(t, 0.5f);
}

float gl_depth_near() {
    static const float near = [] {
        const char *e = std::getenv("PSX_PGXP_DEPTH_NEAR");
        if (e && *e) {
            char *end = nullptr;
            const float v = std::strtof(e, &end);
            if (end != e)
                return v;
        }
        return 1024.0f;
    }();
    return near;
}

void gl_set_pgxp_depth(int on) {
    GlRendererState &g = gl_state;
    gl_render_sync("set_pgxp_depth");
    depth_defaults();
    g.depth_clear_pending = 1;
    g.depth_clear_reason = 0;
    g.precise_on = 0;
    g.depth_on = 0;
    g.vertex_w_on = 0;
    g.pgxp_depth = on ? 1 : 0;
}

int gl_pgxp_flag_get() { return gl_state.pgxp_depth; }

void gl_set_pgxp_depth_threshold(float threshold) {
    gl_render_sync("set_pgxp_depth_threshold");
    depth_defaults();
    gl_state.depth_threshold = threshold;
}

void gl_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_render_sync("pgxp_depth_clear_reasons");
    std::memcpy(out, gl_state.depth_clears, sizeof gl_state.depth_clears);
}

void gl_depth_request_clear(int reason) {
    GlRendererState &g = gl_state;
    depth_defaults();
    g.depth_clear_pending = 1;
    g.depth_clear_reason = std::clamp(reason, 0, 4);
}

int gl_depth_mode_for(int semi, int precise) {
    const GlRendererState &g = gl_state;
    if (!g.pgxp_depth || semi >= 0 || !precise || !g.depth_on)
        return 0;
    return std::min({g.z[0], g.z[1], g.z[2]}) >= gl_depth_near() ? 1 : 0;
}

void gl_depth_begin(int mode, int textured) {
    if (mode == 0)
        return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    GlRendererState &g = gl_state;
    depth_defaults();
    if (g.depth_tolerance < 0.0f)
        g.depth_tolerance = gl_depth_tolerance_from(std::getenv("PSX_PGXP_DEPTH_TOL"));
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    gl_fn.glUniform1f(zbias_location(textured), g.depth_tolerance);
}

void gl_depth_end(int mode, int textured, int vertex_count) {
    if (mode == 0)
        return;
    if (mode == 1) {
        // The true depths, written where the colour pass drew.
        gl_fn.glUniform1f(zbias_location(textured), 0.0f);
        const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured)
            gl_fn.glUniform1i(gl_uni.tex_semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, vertex_count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil)
            glEnable(GL_STENCIL_TEST);
        if (blend)
            glEnable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2)
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void gl_depth_clear() {
    GlRendererState &g = gl_state;
    depth_defaults();
    gl_flush_batches(SITE_DEPTH_CLEAR);
    // One rectangle of far vertices, wider than the draw area; the flush
    // scissors it to exactly the draw area.
    GlUntexturedBatch &b = g.untex;
    b.prim = GL_TRIANGLES;
    b.semi = -1;
    b.set_mask = g.set_mask;
    b.depth_mode = 2;
    b.wide_tag = 0;
    const float x0 = float(g.draw_x1 - 1024), x1 = float(g.draw_x2 + 1 + 1024);
    const float y0 = float(g.draw_y1), y1 = float(g.draw_y2 + 1);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    gl_exact_put_none(GL_EXACT_UNTEXTURED, 0);
    gl_exact_put_none(GL_EXACT_UNTEXTURED, 1);
    for (const auto &c : corners) {
        float *v = b.verts + size_t(b.count) * GL_UNTEX_FLOATS;
        std::memset(v, 0, sizeof(float) * GL_UNTEX_FLOATS);
        v[0] = c[0];
        v[1] = c[1];
        v[5] = -1.0f;
        b.count++;
    }
    gl_flush_untextured_batch();
    g.depth_clears[std::clamp(g.depth_clear_reason, 0, 4)]++;
    g.depth_clears_total++;
}

void gl_depth_primitive() {
    GlRendererState &g = gl_state;
    depth_defaults();
    const float mean = (g.z[0] + g.z[1] + g.z[2]) * 0.33333334f;
    if (g.depth_prev_seen && g.depth_threshold > 0.0f && mean >= g.depth_prev_mean + g.depth_threshold)
        gl_depth_request_clear(3);
    g.depth_prev_mean = mean;
    if (g.depth_clear_pending) {
        g.depth_clear_pending = 0;
        gl_depth_clear();
    }
    g.depth_tested++;
    g.depth_prims_frame++;
    g.depth_prev_seen = 1;
}

void gl_depth_frame_start() {
    GlRendererState &g = gl_state;
    if (g.depth_prims_frame) {
        g.depth_prims_frame = 0;
        gl_depth_request_clear(4);
    }
}

namespace {
float packed_depth(float sz, uint32_t flags) {
    uint32_t bits;
    const float v = sz + 2.0f;
    std::memcpy(&bits, &v, 4);
    bits = (bits & ~7u) | flags;
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}
} // namespace

float gl_depth_code_untextured(int mask, int dither, int has_depth, float sz) {
    if (has_depth && sz > 65535.0f)
        return -packed_depth(sz, uint32_t(mask & 1) | uint32_t(dither ? 4 : 0));
    float code = float(mask & 1) + (dither ? 262144.0f : 0.0f);
    if (has_depth && sz > 0.0f)
        code += 2.0f * std::floor(sz + 0.5f);
    return code;
}

float gl_depth_code_textured(int has_depth, float sz) {
    if (!has_depth || !(sz > 0.0f))
        return 1.0f;
    if (sz > 65535.0f)
        return packed_depth(sz, 0);
    return -std::max(std::floor(sz + 0.5f), 1.0f);
}
