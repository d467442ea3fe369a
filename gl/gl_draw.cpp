// Primitive batches and the GL draws of the GPU's operations: untextured
// triangles and lines, textured triangles and rectangles, fills, VRAM copies
// and the scaled read-back of a rectangle.
#include "gl/gl_batch_key.h"
#include "gl/gl_depth.h"
#include "gl/gl_state.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_exact.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
enum { KEY_MIXED = GL_BATCH_KEY_SHARED };

// The second triangle of a textured rectangle is being drawn.
bool rect_second_half = false;

// Site ids of the flush call sites, for the flush-site tables.
enum {
    SITE_APPEND_UNTEX = 1,
    SITE_APPEND_TEX = 2,
    SITE_PENDING = 3,
    SITE_HAZARD = 4,
    SITE_FILL = 5,
    SITE_COPY = 6,
    SITE_SPLIT = 7,
    SITE_READ = 8,
    SITE_SEMI = 10,
};

float colour_basis(int k) { return gl_state.accurate_blending ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; }

void upload_verts(GLuint vao, GLuint vbo, const float *data, size_t bytes) {
    gl_fn.glBindVertexArray(vao);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl_fn.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
}

void draw_quad_verts(int x0, int y0, int x1, int y1) {
    const float q[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                         float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
    upload_verts(gl_state.vao_quad, gl_state.vbo_quad, q, sizeof q);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Inclusive column ranges of a texture page or CLUT row, split at the VRAM's
// right edge.
bool overlaps_wrapped(const GlRect &r, int x, int w, int y, int h) {
    for (int part = 0; part < 2; part++) {
        int x0 = part == 0 ? x : 0;
        int x1 = part == 0 ? std::min(x + w - 1, 1023) : x + w - 1 - 1024;
        if (x1 < x0)
            continue;
        int y0 = y, y1 = std::min(y + h - 1, 511);
        if (x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0)
            return true;
    }
    return false;
}

// A textured primitive about to sample an area the GPU drew since the index
// texture was refreshed: draw what is batched and refresh first.
void check_texture_hazard(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    GlRendererState &g = gl_state;
    if (!g.index_refresh.valid)
        return;
    const int width = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    bool hazard = overlaps_wrapped(g.index_refresh, page_x, width, page_y, 256);
    if (!hazard && depth < 2)
        hazard = overlaps_wrapped(g.index_refresh, clut_x & 1023, depth == 0 ? 16 : 256, clut_y & 511, 1);
    if (!hazard)
        return;
    gl_flush_batches(SITE_HAZARD);
    gl_refresh_index_texture();
}

// Bloom-source passes write stencil bit 1 only: value 2 where the program
// keeps a fragment as a source (tag), 0 where it keeps it as a non-source
// (clear).
void bloom_stencil_begin() {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// The bloom tagging of a batch: its class (1 3D sources, 0 none), or -1 when
// nothing is tagged (tagging off, a depth clear, an in-between frame).
int bloom_class(int batch_bloom, int depth_mode) {
    if (!gl_bloom_tagging() || depth_mode == 2 || gl_state.generating)
        return -1;
    return batch_bloom ? 1 : 0;
}

// An untextured batch's bloom passes: an opaque batch clears the mark under
// 2D primitives and sets it under 3D ones; a semi-transparent batch leaves
// what is under it, marking only 3D primitives and additive modes (1, 3).
void untextured_bloom(int semi, int bloom, int first, int count, GLenum prim) {
    bloom_stencil_begin();
    if (semi < 0 && bloom == 0) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        gl_fn.glUniform1i(gl_uni.untex_bcls, 2);
    } else {
        glStencilFunc(GL_ALWAYS, 2, 2);
        gl_fn.glUniform1i(gl_uni.untex_bcls, 1);
        gl_fn.glUniform1i(gl_uni.untex_badd, semi == 1 || semi == 3 ? 1 : 0);
    }
    glDrawArrays(prim, first, count);
}

void untextured_passes(int semi, int set_mask, int first, int count, GLenum prim, int depth_mode,
                       int check_mask = gl_state.check_mask, int bloom = -1) {
    if (semi >= 0)
        gl_set_blend_mode(semi);
    else
        glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
    gl_depth_begin(depth_mode, 0, count);
    glDrawArrays(prim, first, count);
    if (bloom >= 0) {
        untextured_bloom(semi, bloom, first, count, prim);
        gl_bloom_pass_end(semi, set_mask, check_mask);
    }
    gl_depth_end(depth_mode, 0, count);
}

// A textured batch's bloom passes. The clear pass drops the STP texels of
// semi-transparent primitives (the mark under them stays), so a batch of 2D
// primitives clears under its opaque texels; the tag pass then marks 3D
// triangles and the STP texels of additive modes.
void textured_bloom(int count, int key, int bloom) {
    bloom_stencil_begin();
    gl_fn.glUniform1i(gl_uni.tex_semipass, 0);
    if (bloom == 0) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        gl_fn.glUniform1i(gl_uni.tex_bcls, 2);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (bloom == 1 || key != -1) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        gl_fn.glUniform1i(gl_uni.tex_bcls, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    gl_fn.glUniform1i(gl_uni.tex_bcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(1);
}

void textured_main_passes(int count, int key, int set_mask, int check_mask) {
    GlRendererState &g = gl_state;
    const GLint semipass = gl_uni.tex_semipass;
    gl_fn.glUniform1i(gl_uni.tex_semimode, key < 0 ? 0 : key);
    if (key == -1) {
        glDisable(GL_BLEND);
        gl_mask_stencil(set_mask, check_mask);
        gl_fn.glUniform1i(semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (check_mask) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilMask(1);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            gl_fn.glUniform1i(semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!set_mask) {
            g.stencil_consistent = 0;
        }
        return;
    }
    if (key == KEY_MIXED) {
        glEnable(GL_BLEND);
        gl_fn.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl_fn.glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set_mask) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            g.stencil_consistent = 0;
        }
        gl_fn.glUniform1i(semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        return;
    }
    // One semi-transparency mode of its own: opaque texels, then blended ones.
    glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
    gl_fn.glUniform1i(semipass, 1);
    glDrawArrays(GL_TRIANGLES, 0, count);
    gl_set_blend_mode(key);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    gl_fn.glUniform1i(semipass, 2);
    glDrawArrays(GL_TRIANGLES, 0, count);
}

void textured_passes(int count, int key, int set_mask, int check_mask, int bloom = -1) {
    textured_main_passes(count, key, set_mask, check_mask);
    if (bloom >= 0)
        textured_bloom(count, key, bloom);
}

void prepare_mask_test() {
    if (gl_state.check_mask && !gl_state.stencil_consistent)
        gl_rebuild_mask_stencil();
}

// Untextured batch key change or room check; flushes when needed.
void untextured_make_room(GLenum prim, int semi, int set_mask, int verts, int wide_tag = 0, int depth_mode = 0,
                          int bloom = 0) {
    GlUntexturedBatch &b = gl_state.untex;
    if (b.count > 0 && (b.prim != prim || b.semi != semi || b.set_mask != set_mask || b.wide_tag != wide_tag ||
                        b.depth_mode != depth_mode || b.bloom != bloom))
        gl_flush_untextured_batch();
    if (b.count + verts > GL_BATCH_MAX_VERTS)
        gl_flush_untextured_batch();
    b.prim = prim;
    b.semi = semi;
    b.set_mask = set_mask;
    b.wide_tag = wide_tag;
    b.depth_mode = depth_mode;
    b.bloom = bloom;
}

// The batch's second draw into the selected native-wide surface repeats its
// passes there, bloom marks included.
struct UntexturedDraw {
    int semi, set_mask, count;
    GLenum prim;
    int bloom;
};
void untextured_again(void *p) {
    const UntexturedDraw *d = static_cast<const UntexturedDraw *>(p);
    // The native-wide surface keeps no depths of its own: drawn untested.
    untextured_passes(d->semi, d->set_mask, 0, d->count, d->prim, 0, gl_state.check_mask, d->bloom);
}
struct TexturedDraw {
    int count, key, set_mask, check_mask, bloom;
};
void textured_again(void *p) {
    const TexturedDraw *d = static_cast<const TexturedDraw *>(p);
    textured_passes(d->count, d->key, d->set_mask, d->check_mask, d->bloom);
}

// A full-width flat rectangle is on its way: the next untextured flush
// leaves the wide surface to it.
bool skip_wide_once = false;

// The console's colour planes of a triangle at native scale: for each
// channel, value(x, y) = (base + dx * x + dy * y) >> 16 at integer pixels,
// with the gradients in 16.16 truncated toward zero and half a step in the
// base, so the fragment stage gives the software rasteriser's colours.
struct ColourPlanes {
    uint32_t base[3], dx[3], dy[3];
    uint32_t valid;
};

ColourPlanes colour_planes(const int *x, const int *y, const uint32_t *colour24) {
    ColourPlanes p{};
    const int64_t dx1 = x[1] - x[0], dy1 = y[1] - y[0], dx2 = x[2] - x[0], dy2 = y[2] - y[0];
    const int64_t area = dx1 * dy2 - dx2 * dy1;
    if (area == 0)
        return p;
    const double div = double(area);
    for (int ch = 0; ch < 3; ch++) {
        const int64_t a0 = (colour24[0] >> (8 * ch)) & 255, a1 = (colour24[1] >> (8 * ch)) & 255,
                      a2 = (colour24[2] >> (8 * ch)) & 255;
        const int64_t gx = int64_t(double(((a1 - a0) * dy2 - (a2 - a0) * dy1) * 65536) / div);
        const int64_t gy = int64_t(double(((a2 - a0) * dx1 - (a1 - a0) * dx2) * 65536) / div);
        p.base[ch] = uint32_t(a0 * 65536 + 0x8000 - gx * x[0] - gy * y[0]);
        p.dx[ch] = uint32_t(gx);
        p.dy[ch] = uint32_t(gy);
    }
    p.valid = 1;
    return p;
}

void put_untex(float x, float y, const float rgb[3], float code, const ColourPlanes *planes = nullptr) {
    GlUntexturedBatch &b = gl_state.untex;
    float *v = b.verts + size_t(b.count) * GL_UNTEX_FLOATS;
    v[0] = x;
    v[1] = y;
    v[2] = rgb[0] / 255.0f;
    v[3] = rgb[1] / 255.0f;
    v[4] = rgb[2] / 255.0f;
    v[5] = code;
    uint32_t words[10] = {};
    if (planes) {
        for (int ch = 0; ch < 3; ch++) {
            words[ch] = planes->base[ch];
            words[4 + ch] = planes->dx[ch];
            words[7 + ch] = planes->dy[ch];
        }
        words[3] = planes->valid;
    }
    std::memcpy(v + 6, words, sizeof words);
    b.count++;
}

// 8-bit channels of a colour word, biased by half a step so that the shader's
// floor rounds them as the console does.
void channels(uint32_t c24, float out[3]) {
    out[0] = float(c24 & 255) + 0.5f;
    out[1] = float((c24 >> 8) & 255) + 0.5f;
    out[2] = float((c24 >> 16) & 255) + 0.5f;
}

// The console evaluates a triangle's colours and texture coordinates at
// integer pixel positions, rounded; GL evaluates them at the sample point,
// 1/64 pixel further right and down. Each vertex value is moved back by the
// attribute's gradient over that distance.
struct Gradient {
    double k; // (d/dx + d/dy) / 64 per unit of attribute difference
    double ax1, ay1, ax2, ay2, area;
    bool ok;
};

Gradient gradient(const float *x, const float *y) {
    Gradient g{};
    const double dx1 = x[1] - x[0], dy1 = y[1] - y[0], dx2 = x[2] - x[0], dy2 = y[2] - y[0];
    g.area = dx1 * dy2 - dx2 * dy1;
    g.ok = std::fabs(g.area) > 1e-9;
    g.ax1 = dx1;
    g.ay1 = dy1;
    g.ax2 = dx2;
    g.ay2 = dy2;
    return g;
}

double sample_offset(const Gradient &g, double a0, double a1, double a2) {
    if (!g.ok)
        return 0.0;
    const double ddx = ((a1 - a0) * g.ay2 - (a2 - a0) * g.ay1) / g.area;
    const double ddy = ((a2 - a0) * g.ax1 - (a1 - a0) * g.ax2) / g.area;
    return (ddx + ddy) / 64.0;
}

// ---- semi-transparency over blended pixels ----------------------------------
//
// GL blends in 8-bit channels, so a blend can leave a value between the
// console's 5-bit steps (B/2 + F/2 with an odd sum, B + F/4, a sum clamped
// at 255). Read back, such a value rounds down to the console's result, but
// a second blend over it would start from the in-between value. So before a
// semi-transparent primitive blends over pixels an earlier blend left, the
// surface there is rounded down to whole steps; within one batch two
// semi-transparent primitives that may share pixels are drawn by separate
// draws with that rounding between them.

bool boxes_meet(const GlRect &a, const GlRect &b) {
    return a.valid && b.valid && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// The batch's semi-transparent primitives have been drawn: their area now
// holds blended values.
void semi_batch_drawn(int batch) {
    GlRendererState &g = gl_state;
    for (GlRect *r : {&g.semi_prev[batch], &g.semi_last[batch]})
        if (r->valid) {
            gl_rect_grow(&g.semi_unquantised, r->x0, r->y0, r->x1, r->y1);
            r->valid = 0;
        }
    g.semi_last_tri[batch] = 0;
}

double edge_side(int ax, int ay, int bx, int by, int px, int py) {
    return double(bx - ax) * double(py - ay) - double(by - ay) * double(px - ax);
}

// Two triangles that share an edge and lie on its two sides (the halves of
// a quad) never draw the same pixel.
bool halves_of_one_quad(const int *ax, const int *ay, const int *bx, const int *by) {
    int shared_a[2], shared_b[2], n = 0;
    for (int i = 0; i < 3 && n < 3; i++)
        for (int j = 0; j < 3; j++)
            if (ax[i] == bx[j] && ay[i] == by[j]) {
                if (n < 2) {
                    shared_a[n] = i;
                    shared_b[n] = j;
                }
                n++;
                break;
            }
    // Exactly two corners in common, two different ones of each triangle (a
    // triangle with a repeated corner does not count).
    if (n != 2 || shared_b[0] == shared_b[1])
        return false;
    const int oa = 3 - shared_a[0] - shared_a[1], ob = 3 - shared_b[0] - shared_b[1];
    const int e0 = shared_a[0], e1 = shared_a[1];
    const double sa = edge_side(ax[e0], ay[e0], ax[e1], ay[e1], ax[oa], ay[oa]);
    const double sb = edge_side(ax[e0], ay[e0], ax[e1], ay[e1], bx[ob], by[ob]);
    return (sa > 0 && sb < 0) || (sa < 0 && sb > 0);
}

void begin_draw() {
    if (gl_state.tex.count > 0) {
        gl_batch_site_note(0, SITE_APPEND_UNTEX);
        gl_flush_textured_batch();
    }
    gl_flush_pending();
}

} // namespace

void gl_draw_untextured_passes(int semi, int set_mask, int check_mask, int count, GLenum prim, int depth_mode) {
    untextured_passes(semi, set_mask, 0, count, prim, depth_mode, check_mask);
}

void gl_draw_textured_passes(int count, int key, int set_mask, int check_mask) {
    textured_passes(count, key, set_mask, check_mask);
}

void gl_batch_site_note(int batch, int site) {
    GlRendererState &g = gl_state;
    const int count = batch == 0 ? g.tex.count : g.untex.count;
    if (count == 0)
        return;
    GlSiteSlot *table = g.sites[batch == 0 ? 0 : 1];
    for (int i = 0; i < 128; i++) {
        GlSiteSlot &s = table[(site + i) & 127];
        if (s.count != 0 && s.site == uint32_t(site)) {
            s.count++;
            return;
        }
        if (s.count == 0) {
            s.site = uint32_t(site);
            s.count = 1;
            return;
        }
    }
}

void gl_set_blend_mode(int mode) {
    const int m = mode & 3;
    glEnable(GL_BLEND);
    gl_fn.glBlendEquationSeparate(m == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    const float k = gl_state.accurate_blending ? 128.0f / 255.0f : 0.5f;
    switch (m) {
    case 0:
        gl_fn.glBlendColor(k, k, k, k);
        gl_fn.glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
    case 2: gl_fn.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO); break;
    default: {
        const float q = gl_state.accurate_blending ? 64.0f / 255.0f : 0.25f;
        gl_fn.glBlendColor(q, q, q, q);
        gl_fn.glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
    }
}

void gl_bloom_pass_end(int mode, int set_mask, int check_mask) {
    gl_fn.glUniform1i(gl_uni.untex_bcls, 0);
    gl_fn.glUniform1i(gl_uni.untex_badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (mode >= 0)
        gl_set_blend_mode(mode);
    else
        glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
}

void gl_mask_stencil(int set_mask, int check_mask) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_flush_untextured_batch() {
    GlRendererState &g = gl_state;
    GlUntexturedBatch &b = g.untex;
    if (b.count == 0)
        return;
    const int count = b.count;
    b.count = 0;
    g.untextured_flushes++;
    semi_batch_drawn(1);
    gl_wide_prepare();
    prepare_mask_test();
    gl_bind_scaled_target(1);
    gl_fn.glUseProgram(g.prog_untex);
    upload_verts(g.vao_untex, g.vbo_untex, b.verts, size_t(count) * GL_UNTEX_FLOATS * sizeof(float));
    if (b.prim == GL_POINTS)
        glPointSize(float(g.surface_scale));
    gl_exact_bind(GL_EXACT_UNTEXTURED, gl_uni.untex_records, gl_uni.untex_exact,
                  b.prim == GL_TRIANGLES ? count / 3 : 0);
    gl_exact_reset(GL_EXACT_UNTEXTURED);
    const int bloom = bloom_class(b.bloom, b.depth_mode);
    untextured_passes(b.semi, b.set_mask, 0, count, b.prim, b.depth_mode, g.check_mask, bloom);
    // A depth clear has nothing to draw on the native-wide surface.
    const int for_wide = !skip_wide_once && b.depth_mode != 2 && gl_wide_current();
    // High-resolution tiles, and a queued native-wide draw, get the batch
    // as a deferred record.
    if (!gl_defer_untextured(b.verts, count, b.prim, b.semi, b.set_mask, b.depth_mode, for_wide, b.wide_tag) &&
        !skip_wide_once && b.depth_mode != 2) {
        UntexturedDraw d{b.semi, b.set_mask, count, b.prim, bloom};
        gl_wide_second_draw(1, b.verts, count, GL_UNTEX_FLOATS, b.wide_tag, gl_uni.untex_xoff, gl_uni.untex_xhalf,
                            gl_uni.untex_xscale, gl_uni.untex_xcenter, untextured_again, &d);
    }
    skip_wide_once = false;
    gl_draw_state_reset();
}

void gl_flush_textured_batch() {
    GlRendererState &g = gl_state;
    GlTexturedBatch &b = g.tex;
    if (b.count == 0)
        return;
    const double t0 = g.flush_depth == 0 ? gl_now_ms() : 0.0;
    g.flush_depth++;
    const int count = b.count;
    const int depth_mode = b.depth_mode;
    // The high-resolution windows and native-wide surfaces draw their own
    // passes with the full program inside the flush: those batches keep it.
    const bool nearest = !b.full && g.prog_tex_nearest && !g.hires_window_mode && !gl_wide_current();
    b.count = 0;
    b.full = 0;
    g.textured_flushes++;
    semi_batch_drawn(0);
    gl_wide_prepare();
    prepare_mask_test();
    gl_bind_scaled_target(1);
    if (nearest) {
        g.nearest_flushes++;
        gl_tex_nearest_use();
    } else {
        gl_fn.glUseProgram(g.prog_tex);
    }
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, b.hd_texture ? b.hd_texture : g.staging_tex);
    // A batch drawn from a texture bank reads its texels and palette rows
    // from the bank's texture.
    const GLuint source_tex = b.bank_texture ? b.bank_texture : g.index_tex;
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, source_tex);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source_tex);
    gl_fn.glUniform1i(gl_uni.tex_maskset, b.set_mask);
    upload_verts(g.vao_tex, g.vbo_tex, b.verts, size_t(count) * GL_TEX_FLOATS * sizeof(float));
    gl_exact_bind(GL_EXACT_TEXTURED, gl_uni.tex_records, gl_uni.tex_exact, count / 3);
    gl_exact_reset(GL_EXACT_TEXTURED);
    const int bloom = bloom_class(b.bloom, depth_mode);
    gl_depth_begin(depth_mode, 1, count);
    textured_passes(count, b.semi_key, b.set_mask, g.check_mask, bloom);
    gl_depth_end(depth_mode, 1, count);
    if (!gl_defer_textured(b.verts, count, b.semi_key, b.set_mask, depth_mode, source_tex, source_tex, b.hd_texture,
                           gl_wide_current(), b.wide_tag)) {
        TexturedDraw d{count, b.semi_key, b.set_mask, g.check_mask, bloom};
        gl_wide_second_draw(0, b.verts, count, GL_TEX_FLOATS, b.wide_tag, gl_uni.tex_xoff, gl_uni.tex_xhalf,
                            gl_uni.tex_xscale, gl_uni.tex_xcenter, textured_again, &d);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    gl_draw_state_reset();
    g.flush_depth--;
    if (g.flush_depth == 0)
        g.textured_flush_ms += gl_now_ms() - t0;
}

void gl_flush_batches(int site) {
    gl_batch_site_note(1, site);
    gl_flush_untextured_batch();
    gl_batch_site_note(0, site);
    gl_flush_textured_batch();
}

void gl_named_op(const char *reason, int flush_site) {
    gl_render_sync(reason);
    gl_named_op_flush(flush_site);
}

void gl_named_op_flush(int flush_site) {
    if (flush_site == 0 || !gl_state.pipeline_active)
        return;
    gl_flush_batches(flush_site);
    gl_hires_replay_deferred();
}

void gl_flush_pending() {
    GlRendererState &g = gl_state;
    if (!g.pipeline_active || g.upload_count == 0)
        return;
    gl_flush_batches(SITE_PENDING);
    gl_hires_replay_deferred();
    gl_upload_flush();
}

void gl_semi_guard(int batch, const int *xs, const int *ys) {
    GlRendererState &g = gl_state;
    const GlRect r = g.last_mark;
    if (!r.valid || !g.accurate_blending)
        return;
    batch = batch ? 1 : 0;
    const bool tri = xs && ys;
    bool shared = boxes_meet(g.semi_prev[batch], r);
    if (!shared && boxes_meet(g.semi_last[batch], r))
        shared = !(tri && g.semi_last_tri[batch] &&
                   halves_of_one_quad(g.semi_last_x[batch], g.semi_last_y[batch], xs, ys));
    if (shared) {
        g.semi_splits++;
        gl_flush_batches(SITE_SEMI);
    }
    if (boxes_meet(g.semi_unquantised, r))
        gl_quantise_blended();
    if (g.semi_last[batch].valid)
        gl_rect_grow(&g.semi_prev[batch], g.semi_last[batch].x0, g.semi_last[batch].y0, g.semi_last[batch].x1,
                     g.semi_last[batch].y1);
    g.semi_last[batch] = r;
    g.semi_last_tri[batch] = tri;
    if (tri)
        for (int i = 0; i < 3; i++) {
            g.semi_last_x[batch][i] = xs[i];
            g.semi_last_y[batch][i] = ys[i];
        }
}

void gl_quantise_blended() {
    GlRendererState &g = gl_state;
    if (!g.pipeline_active)
        return;
    gl_flush_batches(SITE_SEMI);
    if (!g.semi_unquantised.valid)
        return;
    const GlRect u = g.semi_unquantised;
    g.semi_unquantised.valid = 0;
    const int x0 = std::max(u.x0, 0), x1 = std::min(u.x1, 1023), y0 = std::max(u.y0, 0), y1 = std::min(u.y1, 511);
    if (x0 > x1 || y0 > y1)
        return;
    const int s = g.surface_scale, w = x1 - x0 + 1;
    int band = y1 - y0 + 1;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w * s, band * s, "copy/stencil scratch",
                        &g.scratch_reported)) {
        // Rows in bands of what the scratch holds.
        band = std::min(band, g.scratch_h / s);
        if (band < 1 || g.scratch_w < w * s)
            return;
    }
    g.quantise_passes++;
    gl_wide_quantise_rows(y0, y1);
    for (int y = y0; y <= y1; y += band) {
        const int rows = std::min(band, y1 - y + 1);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer(x0 * s, y * s, (x0 + w) * s, (y + rows) * s, 0, 0, w * s, rows * s,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_bind_scaled_target(0);
        glScissor(x0 * s, y * s, w * s, rows * s);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        gl_fn.glUseProgram(g.prog_upload);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.up_src, 0);
        gl_fn.glUniform1i(gl_uni.up_src_div, 1);
        gl_fn.glUniform2i(gl_uni.up_src_off, -x0 * s, -y * s);
        gl_fn.glUniform1i(gl_uni.up_maskset, 0);
        gl_fn.glUniform1i(gl_uni.up_stp_pass, 0);
        gl_fn.glUniform1i(gl_uni.up_quantise, 1);
        draw_quad_verts(x0, y, x0 + w, y + rows);
        gl_fn.glUniform1i(gl_uni.up_quantise, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
    }
}

const float *gl_sprite_precise_uv = nullptr;

namespace {
// The scale the picture is drawn at: in high-resolution window mode the
// VRAM surface stays at 1x and the displayed area is drawn at the window's.
int seam_scale() {
    const GlRendererState &g = gl_state;
    return g.hires_window_mode ? std::max(g.effective_scale, 1) : g.surface_scale;
}

// A depth-tested triangle widened against seams: corners moved out, their
// colours and depths taken at the new places.
bool widen_untextured(float *vx, float *vy, float (*c)[3], float *sz, int perspective) {
    float b[3][3];
    if (!gl_seam_widen(vx, vy, sz, gl_seam_width(gl_pgxp_seam_get(), seam_scale()), b))
        return false;
    float inv[3];
    for (int k = 0; k < 3; k++)
        inv[k] = 1.0f / std::max(gl_state.z[k], 1.0f);
    float old[3][3];
    std::memcpy(old, c, sizeof old);
    for (int ch = 0; ch < 3; ch++) {
        const float v[3] = {old[0][ch], old[1][ch], old[2][ch]};
        for (int i = 0; i < 3; i++)
            c[i][ch] = gl_seam_mix(b[i], v, perspective ? inv : nullptr);
    }
    return true;
}
} // namespace

void gl_draw_polygon_pass(GLenum mode, const int *x, const int *y, const uint32_t *colour24, int count, int semi) {
    GlRendererState &g = gl_state;
    begin_draw();
    const bool precise = g.precise_on && mode == GL_TRIANGLES;
    gl_mark_draw(x, y, count, precise);
    if (semi >= 0)
        gl_semi_guard(1, mode == GL_TRIANGLES ? x : nullptr, mode == GL_TRIANGLES ? y : nullptr);
    const float mask = g.set_mask ? 1.0f : 0.0f;
    const bool dither = g.dither && (g.shaded_flag || mode == GL_LINES);
    const float code = mask + (dither ? 262144.0f : 0.0f);
    if (mode == GL_TRIANGLES) {
        const int depth_mode = gl_depth_mode_for(semi, precise);
        if (depth_mode)
            gl_depth_primitive();
        const int bloom = gl_bloom_tagging() && precise && g.depth_on ? 1 : 0;
        untextured_make_room(GL_TRIANGLES, semi, g.set_mask, 3, gl_wide_primitive_tag(x, 3), depth_mode, bloom);
        float vx[3], vy[3], c[3][3];
        for (int i = 0; i < 3; i++) {
            vx[i] = precise ? g.px[i] : float(x[i]);
            vy[i] = precise ? g.py[i] : float(y[i]);
            channels(colour24[i], c[i]);
        }
        // The corners as the triangle has them, for the log (the exact path
        // below may move them to cover pixel centres).
        float lx[3] = {vx[0], vx[1], vx[2]}, ly[3] = {vy[0], vy[1], vy[2]};
        const Gradient gr = gradient(vx, vy);
        for (int ch = 0; ch < 3; ch++) {
            const float off = float(sample_offset(gr, c[0][ch], c[1][ch], c[2][ch]));
            for (int i = 0; i < 3; i++)
                c[i][ch] -= off;
        }
        // At native scale integer vertices take the console's exact colours,
        // and the exact pixels of its span walk.
        ColourPlanes planes{};
        if (!precise && g.surface_scale == 1)
            planes = colour_planes(x, y, colour24);
        if (!precise && gl_exact_available()) {
            gl_exact_put(GL_EXACT_UNTEXTURED, g.untex.count / 3, x, y, nullptr, nullptr, nullptr, vx, vy);
            gl_hires_note_corners(0, g.untex.count, x, y);
        } else
            gl_exact_put_none(GL_EXACT_UNTEXTURED, g.untex.count / 3);
        const bool has_depth = precise && g.depth_on;
        const int perspective = has_depth && gl_pgxp_color_perspective_get();
        float sz[3] = {g.z[0], g.z[1], g.z[2]};
        if (depth_mode == 1 && gl_pgxp_seam_get() != 0 && widen_untextured(vx, vy, c, sz, perspective)) {
            std::memcpy(lx, vx, sizeof lx);
            std::memcpy(ly, vy, sizeof ly);
        }
        for (int i = 0; i < 3; i++)
            put_untex(vx[i], vy[i], c[i], gl_depth_code_untextured(g.set_mask, dither, has_depth, sz[i], perspective),
                      &planes);
        gl_tri_log_triangle('G', depth_mode, semi, has_depth, lx, ly, sz);
        return;
    }
    // Lines: the console's pixel walk, one GL point per pixel (an S x S
    // square at internal scale S), each with its own colour, so a line
    // draws the same pixels at every scale.
    const int dx = std::abs(x[1] - x[0]), dy = std::abs(y[1] - y[0]);
    const int sx = x[0] < x[1] ? 1 : -1, sy = y[0] < y[1] ? 1 : -1;
    const int n = std::max(std::max(dx, dy), 1);
    int c0[3], cd[3];
    for (int ch = 0; ch < 3; ch++) {
        c0[ch] = int((colour24[0] >> (8 * ch)) & 255);
        cd[ch] = int((colour24[1] >> (8 * ch)) & 255) - c0[ch];
    }
    // The point's centre lands on the middle of the pixel's block.
    const float centre = 0.5f - g.shift;
    int err = dx - dy;
    int px = x[0], py = y[0];
    // With a native-wide surface selected the points past the drawing
    // area's sides are kept for it (the scissor keeps them off the 4:3 one).
    const bool wide = gl_wide_current();
    for (int k = 0;; k++) {
        if ((wide || (px >= std::max(g.draw_x1, 0) && px <= std::min(g.draw_x2, 1023))) &&
            py >= std::max(g.draw_y1, 0) && py <= std::min(g.draw_y2, 511)) {
            untextured_make_room(GL_POINTS, semi, g.set_mask, 1);
            float c[3];
            for (int ch = 0; ch < 3; ch++)
                c[ch] = float(c0[ch] + k * cd[ch] / n) + 0.5f;
            put_untex(float(px) + centre, float(py) + centre, c, code);
        }
        if (px == x[1] && py == y[1])
            break;
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            px += sx;
        }
        if (e2 <= dx) {
            err += dx;
            py += sy;
        }
    }
}

void gl_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15, int semi) {
    if (w <= 0 || h <= 0)
        return;
    const uint32_t c24 = uint32_t(colour15 & 31) << 3 | uint32_t((colour15 >> 5) & 31) << 11 |
                         uint32_t((colour15 >> 10) & 31) << 19;
    const uint32_t cs[3] = {c24, c24, c24};
    GlRendererState &g = gl_state;
    const int saved_precise = g.precise_on, saved_shaded = g.shaded_flag;
    g.precise_on = 0;
    g.shaded_flag = 0;
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // The marked box covers the rectangle's own pixels only.
    const int mx[2] = {x, x + w - 1}, my[2] = {y, y + h - 1};
    // A rectangle over the whole 4:3 band of the selected native-wide
    // surface fills that surface's whole width: drawn on its own, in order.
    const bool full_width = gl_wide_full_width_rect(x, w) != 0;
    if (full_width)
        gl_flush_batches(SITE_FILL);
    begin_draw();
    gl_mark_draw(mx, my, 2, 0);
    if (semi >= 0)
        gl_semi_guard(1, nullptr, nullptr);
    const int xt[4] = {x, x + w, x, x + w};
    untextured_make_room(GL_TRIANGLES, semi, g.set_mask, 6, full_width ? 0 : gl_wide_primitive_tag(xt, 4));
    const float code = g.set_mask ? 1.0f : 0.0f;
    float c[3];
    channels(cs[0], c);
    // GL covers an axis-aligned rectangle exactly as the console does.
    gl_exact_put_none(GL_EXACT_UNTEXTURED, g.untex.count / 3);
    gl_exact_put_none(GL_EXACT_UNTEXTURED, g.untex.count / 3 + 1);
    for (int i = 0; i < 3; i++)
        put_untex(float(xa[i]), float(ya[i]), c, code);
    for (int i = 0; i < 3; i++)
        put_untex(float(xb[i]), float(yb[i]), c, code);
    g.precise_on = saved_precise;
    g.shaded_flag = saved_shaded;
    if (full_width) {
        skip_wide_once = true;
        gl_flush_untextured_batch();
        skip_wide_once = false;
        gl_wide_fill_rect(0, y, gl_wide_width(), h, colour15, semi);
    }
}

// One textured triangle. bounds (lowest u, v, highest u, v) may be null: they
// are then derived from the positions and coordinates.
void gl_draw_sprite_pass(const int *x, const int *y, const int *u, const int *v, const uint32_t *colour24,
                         int clut_x, int clut_y, int tpage, int raw, int semi, const int *bounds, int is_rect) {
    GlRendererState &g = gl_state;
    int lim[4];
    if (bounds) {
        std::memcpy(lim, bounds, sizeof lim);
    } else if (const float *f = is_rect ? nullptr : gl_sprite_precise_uv) {
        // Fractional coordinates: the texels they reach.
        lim[0] = int(std::floor(std::min({f[0], f[2], f[4]})));
        lim[1] = int(std::floor(std::min({f[1], f[3], f[5]})));
        lim[2] = int(std::floor(std::max({f[0], f[2], f[4]})));
        lim[3] = int(std::floor(std::max({f[1], f[3], f[5]})));
    } else {
        const RbUvRect r = rb_uv_limits_triangle(x, y, u, v, 0);
        lim[0] = r.u_min;
        lim[1] = r.v_min;
        lim[2] = r.u_max;
        lim[3] = r.v_max;
    }
    // A mod's texture bank stands in for video memory: its texels start at
    // the bank's origin and no page of video memory is read.
    const GLuint bank_tex = is_rect ? 0 : GLuint(gl_texture_bank_for_draw(0));
    const int page_x = bank_tex ? 0 : (tpage & 15) * 64, page_y = bank_tex ? 0 : ((tpage >> 4) & 1) * 256;
    const int depth = std::min((tpage >> 7) & 3, 2);
    gl_flush_pending();
    if (!bank_tex)
        check_texture_hazard(page_x, page_y, depth, clut_x, clut_y);
    const uint32_t window = uint32_t(g.tw_mask_x | g.tw_mask_y << 5 | g.tw_off_x << 10 | g.tw_off_y << 15);
    // A replacement image for this draw, when the texture pack has one.
    HdtexLookup hd{};
    GLuint hd_tex = 0;
    if (g.hd_texture_mode && !bank_tex &&
        hdtex_draw_lookup(uint32_t(tpage), clut_x, clut_y, lim, window, semi >= 0, &hd)) {
        hd_tex = gl_hd_cache_get(&hd);
        if (hd_tex) {
            g.hd_draws++;
            if (const HdtexProvider *p = gl_hdtex_provider(); p && p->count_replaced_draw)
                p->count_replaced_draw();
        }
    }
    const int hd_mode = hd_tex ? hd.mode : 0;
    const bool precise = g.precise_on && !is_rect;
    if (is_rect) {
        // Rectangles mark their own pixels: the corners x .. x+w-1.
        const int mx[2] = {std::min({x[0], x[1], x[2]}), std::max({x[0], x[1], x[2]}) - 1};
        const int my[2] = {std::min({y[0], y[1], y[2]}), std::max({y[0], y[1], y[2]}) - 1};
        gl_mark_draw(mx, my, 2, 0);
    } else {
        gl_mark_draw(x, y, 3, precise);
    }
    g.tex_prims_total++;
    if (g.untex.count > 0) {
        gl_batch_site_note(1, SITE_APPEND_TEX);
        gl_flush_untextured_batch();
    }
    const int depth_mode = gl_depth_mode_for(semi, precise);
    if (depth_mode)
        gl_depth_primitive();
    // A rectangle's second triangle is covered by the guard of its first.
    if (semi >= 0 && !rect_second_half)
        gl_semi_guard(0, is_rect ? nullptr : x, is_rect ? nullptr : y);
    GlTexturedBatch &b = g.tex;
    const TexturedBatchKey batch_key = gl_textured_batch_key(semi, g.check_mask, 0);
    const int key = batch_key.key;
    const bool flush_after = batch_key.draw_alone;
    const int wide_tag = gl_wide_primitive_tag(x, 3);
    const int bloom = gl_bloom_tagging() && precise && g.depth_on ? 1 : 0;
    // The stable filter needs sub-pixel geometry; without it the texels are
    // taken nearest.
    int filter = std::clamp(g.filter_mode, 0, 3);
    if ((filter == 2 && !precise && !g.vertex_w_on) || bank_tex)
        filter = 0;
    if (b.count > 0) {
        int reason = -1;
        if (flush_after || b.hd_texture != hd_tex || b.bank_texture != bank_tex)
            reason = 0;
        else if (b.semi_key != key)
            reason = 1;
        else if (b.set_mask != g.set_mask)
            reason = 2;
        else if (g.check_mask && b.filter != filter)
            reason = 3;
        else if (b.wide_tag != wide_tag)
            reason = 4;
        else if (b.window != window && (!gl_opts.texwin_batch || g.check_mask))
            reason = 5;
        else if (b.count + 3 > GL_BATCH_MAX_VERTS)
            reason = 6;
        else if (b.depth_mode != depth_mode || b.bloom != bloom)
            reason = 7;
        if (reason >= 0) {
            g.split_counts[reason]++;
            gl_batch_site_note(0, SITE_SPLIT);
            gl_flush_textured_batch();
        }
    }
    b.semi_key = key;
    b.set_mask = g.set_mask;
    b.filter = filter;
    b.window = window;
    b.wide_tag = wide_tag;
    b.hd_texture = hd_tex;
    b.bank_texture = bank_tex;
    b.depth_mode = depth_mode;
    b.bloom = bloom;
    // Level-of-detail sampling for 3D triangles (precise positions or
    // perspective data) without a replacement image.
    const int lod = gl_opts.texture_lod && !is_rect && (precise || g.vertex_w_on) && hd_mode == 0 ? 16 : 0;
    const bool dither = g.dither && !raw && !is_rect;
    const float semi_code = float((semi >= 0 ? semi + 1 : 0) + (dither ? 8 : 0));
    float px[3], py[3], tu[3], tv[3], col[3][3];
    const float *puv = is_rect ? nullptr : gl_sprite_precise_uv;
    for (int i = 0; i < 3; i++) {
        px[i] = precise ? g.px[i] : float(x[i]);
        py[i] = precise ? g.py[i] : float(y[i]);
        tu[i] = puv ? puv[2 * i] : float(u[i]);
        tv[i] = puv ? puv[2 * i + 1] : float(v[i]);
        channels(colour24[i], col[i]);
    }
    if (!is_rect) {
        // Texture coordinates are rounded like the colours (see gradient()).
        const Gradient gr = gradient(px, py);
        const float ou = float(sample_offset(gr, tu[0], tu[1], tu[2]));
        const float ov = float(sample_offset(gr, tv[0], tv[1], tv[2]));
        float oc[3];
        for (int ch = 0; ch < 3; ch++)
            oc[ch] = float(sample_offset(gr, col[0][ch], col[1][ch], col[2][ch]));
        for (int i = 0; i < 3; i++) {
            if (!puv) {
                tu[i] += 0.5f - ou;
                tv[i] += 0.5f - ov;
            }
            for (int ch = 0; ch < 3; ch++)
                col[i][ch] -= oc[ch];
        }
    }
    // Filtered texels, replacements and level of detail need the full program.
    if (filter != 0 || hd_mode != 0 || lod != 0)
        b.full = 1;
    // At native scale an unfiltered triangle takes the console's exact
    // pixels, texture coordinates and colours.
    const bool has_depth = precise && g.depth_on;
    const int perspective = has_depth && gl_pgxp_color_perspective_get();
    float sz[3] = {g.z[0], g.z[1], g.z[2]};
    float bw[3][3];
    if (depth_mode == 1 && gl_pgxp_seam_get() != 0 &&
        gl_seam_widen(px, py, sz, gl_seam_width(gl_pgxp_seam_get(), seam_scale()), bw)) {
        // Texture coordinates follow the perspective weights when the
        // triangle has them; colours those, or 1/SZ, with perspective colour.
        float inv[3];
        for (int k = 0; k < 3; k++)
            inv[k] = 1.0f / std::max(g.z[k], 1.0f);
        const float *uv_w = g.vertex_w_on ? g.w : nullptr;
        const float *col_w = perspective ? (g.vertex_w_on ? g.w : inv) : nullptr;
        const float u0[3] = {tu[0], tu[1], tu[2]}, v0[3] = {tv[0], tv[1], tv[2]};
        float c0[3][3];
        std::memcpy(c0, col, sizeof c0);
        for (int i = 0; i < 3; i++) {
            tu[i] = gl_seam_mix(bw[i], u0, uv_w);
            tv[i] = gl_seam_mix(bw[i], v0, uv_w);
            for (int ch = 0; ch < 3; ch++) {
                const float c3[3] = {c0[0][ch], c0[1][ch], c0[2][ch]};
                col[i][ch] = gl_seam_mix(bw[i], c3, col_w);
            }
        }
    }
    const float lx[3] = {px[0], px[1], px[2]}, ly[3] = {py[0], py[1], py[2]};
    if (!is_rect && !precise && filter == 0 && !g.vertex_w_on && hd_mode == 0 && gl_exact_available()) {
        gl_exact_put(GL_EXACT_TEXTURED, b.count / 3, x, y, u, v, colour24, px, py);
        gl_hires_note_corners(1, b.count, x, y);
    } else
        gl_exact_put_none(GL_EXACT_TEXTURED, b.count / 3);
    for (int i = 0; i < 3; i++) {
        float *vtx = b.verts + size_t(b.count) * GL_TEX_FLOATS;
        vtx[0] = px[i];
        vtx[1] = py[i];
        vtx[2] = tu[i];
        vtx[3] = tv[i];
        vtx[4] = col[i][0] / 255.0f;
        vtx[5] = col[i][1] / 255.0f;
        vtx[6] = col[i][2] / 255.0f;
        vtx[7] = gl_depth_code_textured(has_depth, sz[i], perspective);
        vtx[8] = float(page_x);
        vtx[9] = float(page_y);
        vtx[10] = float(clut_x & 1023);
        vtx[11] = float(clut_y & 511);
        vtx[12] = float(depth);
        vtx[13] = raw ? 1.0f : 0.0f;
        vtx[14] = float(lim[0]);
        vtx[15] = float(lim[1]);
        vtx[16] = float(lim[2]);
        vtx[17] = float(lim[3]);
        vtx[18] = semi_code;
        // Perspective weight: texture coordinates (and perspective colour)
        // interpolate by it; 0 draws the triangle affine.
        vtx[19] = g.vertex_w_on && !is_rect ? g.w[i] : 0.0f;
        vtx[20] = float(window);
        vtx[21] = float(hd.src_x);
        vtx[22] = float(hd.src_y);
        vtx[23] = float(hd.src_w);
        vtx[24] = float(hd.src_h);
        vtx[25] = float(hd_mode);
        vtx[26] = float(filter + lod + (is_rect ? 32 : 0));
        b.count++;
    }
    if (!is_rect)
        gl_tri_log_triangle('T', depth_mode, semi, has_depth, lx, ly, sz);
    if (flush_after)
        gl_flush_textured_batch();
    hdtex_release_lookup(&hd);
}

void gl_draw_rect_pass(int x, int y, int w, int h, int ua, int va, int ub, int vb, int clut_x, int clut_y,
                       int tpage, int semi) {
    if (w <= 0 || h <= 0)
        return;
    GlRendererState &g = gl_state;
    auto bounds_axis = [](int a, int b, int &lo, int &hi) {
        lo = std::min(a, b);
        hi = std::max(a, b);
        if (b > a && hi > lo)
            hi--;
        if (b < a && hi > lo)
            lo++;
        if ((lo >> 8) != (hi >> 8)) {
            lo = 0;
            hi = 255;
        } else {
            lo &= 255;
            hi &= 255;
        }
    };
    int bounds[4];
    bounds_axis(ua, ub, bounds[0], bounds[2]);
    bounds_axis(va, vb, bounds[1], bounds[3]);
    int ul = ua, ur = ub, vt = va, vbm = vb;
    if (ub < ua) {
        ul++;
        ur++;
    }
    if (vb < va) {
        vt++;
        vbm++;
    }
    const uint32_t c = uint32_t(g.mod_r) | uint32_t(g.mod_g) << 8 | uint32_t(g.mod_b) << 16;
    const uint32_t cs[3] = {c, c, c};
    const int x1[3] = {x, x + w, x}, y1[3] = {y, y, y + h};
    const int u1[3] = {ul, ur, ul}, v1[3] = {vt, vt, vbm};
    const int x2[3] = {x + w, x, x + w}, y2[3] = {y, y + h, y + h};
    const int u2[3] = {ur, ul, ur}, v2[3] = {vt, vbm, vbm};
    gl_draw_sprite_pass(x1, y1, u1, v1, cs, clut_x, clut_y, tpage, g.mod_raw, semi, bounds, 1);
    rect_second_half = true;
    gl_draw_sprite_pass(x2, y2, u2, v2, cs, clut_x, clut_y, tpage, g.mod_raw, semi, bounds, 1);
    rect_second_half = false;
}

void gl_fill_rect(int x, int y, int w, int h, uint16_t colour15) {
    GlRendererState &g = gl_state;
    if (w < 1 || h < 1)
        return;
    gl_flush_batches(SITE_FILL);
    gl_flush_pending();
    gl_bind_scaled_target(0);
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    struct Piece {
        int x, y, w, h;
    } pieces[4];
    int n = 0;
    pieces[n++] = {x, y, std::min(w, 1024 - x), std::min(h, 512 - y)};
    if (x + w > 1024)
        pieces[n++] = {0, y, x + w - 1024, std::min(h, 512 - y)};
    if (y + h > 512)
        pieces[n++] = {x, 0, std::min(w, 1024 - x), y + h - 512};
    if (x + w > 1024 && y + h > 512)
        pieces[n++] = {0, 0, x + w - 1024, y + h - 512};
    const int s = g.surface_scale;
    glClearColor(colour_basis(colour15 & 31), colour_basis((colour15 >> 5) & 31), colour_basis((colour15 >> 10) & 31),
                 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    for (int i = 0; i < n; i++) {
        const Piece &p = pieces[i];
        glScissor(p.x * s, p.y * s, p.w * s, p.h * s);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_mark_gpu_write(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
    }
    gl_draw_state_reset();
    for (int i = 0; i < n; i++)
        gl_hires_clear(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, colour_basis(colour15 & 31),
                       colour_basis((colour15 >> 5) & 31), colour_basis((colour15 >> 10) & 31), 0.0f, 0);
    gl_coh_record(GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

// VRAM-to-VRAM copy with the console's addressing: source and destination
// wrap at the VRAM edges, and rows are copied in order, so a copy onto rows
// below an overlapping source repeats the rows it has already written. Each
// band of rows is read whole into the scratch before any of it is written.
void gl_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    GlRendererState &g = gl_state;
    if (w <= 0 || h <= 0)
        return;
    gl_flush_batches(SITE_COPY);
    gl_flush_pending();
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int s = g.surface_scale;
    const int shift = (dy - sy) & 511;
    const int band = (shift > 0 && shift < h) ? shift : h;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w * s, band * s, "copy/stencil scratch",
                        &g.scratch_reported))
        return;
    prepare_mask_test();
    // Column pieces where neither the source nor the destination wraps.
    int cuts[4] = {0, w, w, w};
    int ncut = 1;
    for (int c : {1024 - sx, 1024 - dx})
        if (c > 0 && c < w)
            cuts[ncut++] = c;
    std::sort(cuts, cuts + ncut);
    cuts[ncut] = w;
    struct Piece {
        int i0, r0, cols, rows;
    };
    for (int b0 = 0; b0 < h; b0 += band) {
        const int bh = std::min(band, h - b0);
        Piece pieces[9];
        int np = 0;
        int rcuts[4] = {0, bh, bh, bh};
        int nr = 1;
        for (int c : {(512 - ((sy + b0) & 511)), (512 - ((dy + b0) & 511))})
            if (c > 0 && c < bh)
                rcuts[nr++] = c;
        std::sort(rcuts, rcuts + nr);
        rcuts[nr] = bh;
        for (int ri = 0; ri < nr; ri++) {
            if (rcuts[ri + 1] <= rcuts[ri])
                continue;
            for (int ci = 0; ci < ncut; ci++) {
                if (cuts[ci + 1] <= cuts[ci])
                    continue;
                pieces[np++] = Piece{cuts[ci], rcuts[ri], cuts[ci + 1] - cuts[ci], rcuts[ri + 1] - rcuts[ri]};
            }
        }
        // The tiles first, while the 1x source is still unchanged.
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            gl_hires_copy((sx + p.i0) & 1023, (sy + b0 + p.r0) & 511, (dx + p.i0) & 1023, (dy + b0 + p.r0) & 511,
                          p.cols, p.rows);
        }
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            const int x = (sx + p.i0) & 1023, y = (sy + b0 + p.r0) & 511;
            gl_fn.glBlitFramebuffer(x * s, y * s, (x + p.cols) * s, (y + p.rows) * s, p.i0 * s, p.r0 * s,
                                    (p.i0 + p.cols) * s, (p.r0 + p.rows) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl_bind_scaled_target(0);
        glDisable(GL_BLEND);
        gl_fn.glUseProgram(g.prog_upload);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.up_src, 0);
        gl_fn.glUniform1i(gl_uni.up_src_div, 1);
        gl_fn.glUniform1i(gl_uni.up_maskset, g.set_mask);
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            const int x = (dx + p.i0) & 1023, y = (dy + b0 + p.r0) & 511;
            glScissor(x * s, y * s, p.cols * s, p.rows * s);
            gl_fn.glUniform2i(gl_uni.up_src_off, (p.i0 - x) * s, (p.r0 - y) * s);
            gl_mask_stencil(g.set_mask, g.check_mask);
            gl_fn.glUniform1i(gl_uni.up_stp_pass, 1);
            draw_quad_verts(x, y, x + p.cols, y + p.rows);
            glStencilMask(1);
            if (g.check_mask) {
                glStencilFunc(GL_EQUAL, 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            } else {
                glStencilFunc(GL_ALWAYS, 1, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            gl_fn.glUniform1i(gl_uni.up_stp_pass, 2);
            draw_quad_verts(x, y, x + p.cols, y + p.rows);
            gl_mark_gpu_write(x, y, x + p.cols - 1, y + p.rows - 1);
            gl_coh_record(GL_COH_COPY_SRC, (sx + p.i0) & 1023, (sy + b0 + p.r0) & 511,
                          ((sx + p.i0) & 1023) + p.cols - 1, ((sy + b0 + p.r0) & 511) + p.rows - 1);
            gl_coh_record(GL_COH_COPY_DST, x, y, x + p.cols - 1, y + p.rows - 1);
        }
        gl_fn.glUniform1i(gl_uni.up_maskset, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
    }
}

int gl_read_scaled_rect(int x, int y, int w, int h, uint32_t *dst, int stride_bytes, int capacity, int *out_w,
                        int *out_h) {
    GlRendererState &g = gl_state;
    if (out_w)
        *out_w = 0;
    if (out_h)
        *out_h = 0;
    if (!g.pipeline_active || !g.context || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
        y + h > 512)
        return 0;
    // The displayed area at the window scale lives in the tiles.
    if (g.hires_window_mode)
        return gl_hires_read_rect(x, y, w, h, dst, stride_bytes, capacity, out_w, out_h);
    const int s = g.surface_scale;
    const int W = w * s, H = h * s;
    if (stride_bytes % 4 != 0 || stride_bytes < W * 4 || capacity < 0 ||
        int64_t(stride_bytes / 4) * (H - 1) + W > int64_t(capacity))
        return 0;
    gl_flush_batches(SITE_READ);
    gl_flush_pending();
    return gl_read_opaque_rect(g.scaled_fbo, x * s, y * s, W, H, dst, stride_bytes, out_w, out_h);
}

int gl_read_opaque_rect(uint32_t fbo, int px, int py, int W, int H, uint32_t *dst, int stride_bytes, int *out_w,
                        int *out_h) {
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(px, py, W, H, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int row = 0; row < H; row++)
        for (int col = 0; col < W; col++)
            dst[size_t(row) * size_t(stride_bytes / 4) + size_t(col)] |= 0xFF000000u;
    if (out_w)
        *out_w = W;
    if (out_h)
        *out_h = H;
    return W * H;
}
