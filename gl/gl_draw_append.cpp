// The appenders of the OpenGL renderer: the GPU's polygons, lines, flat and
// textured rectangles and sprites become batch vertices, with the console's
// colour planes, texture hazards and seam widening.
#include "gl/gl_batch_key.h"
#include "gl/gl_depth.h"
#include "gl/gl_draw_internal.h"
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

using namespace gl_draw_impl;

namespace {

// The second triangle of a textured rectangle is being drawn.
bool rect_second_half = false;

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
    GlRendererState &g = gl_renderer_state;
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

// Untextured batch key change or room check; flushes when needed.
void untextured_make_room(GLenum prim, int semi, int set_mask, int verts, int wide_tag = 0, int depth_mode = 0,
                          int bloom = 0) {
    GlUntexturedBatch &b = gl_renderer_state.untex;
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
    GlUntexturedBatch &b = gl_renderer_state.untex;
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

} // namespace

const float *gl_sprite_precise_uv = nullptr;

namespace {
// The scale the picture is drawn at: in high-resolution window mode the
// VRAM surface stays at 1x and the displayed area is drawn at the window's.
int seam_scale() {
    const GlRendererState &g = gl_renderer_state;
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
        inv[k] = 1.0f / std::max(gl_renderer_state.z[k], 1.0f);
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
    GlRendererState &g = gl_renderer_state;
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
            gl_exact_put_shaded(GL_EXACT_UNTEXTURED, g.untex.count / 3, x, y, colour24, vx, vy);
            gl_hires_note_corners(0, g.untex.count, x, y);
        } else if (!precise && gl_walk_available()) {
            // Above native scale the colours still walk as the software
            // rasteriser's scaled copy walks them.
            gl_exact_put_walk(GL_EXACT_UNTEXTURED, g.untex.count / 3, x, y, colour24, std::max(g.surface_scale, 1));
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
    // Colours in 5-bit channels, as the console steps them along the line.
    int c0[3], cd[3];
    for (int ch = 0; ch < 3; ch++) {
        c0[ch] = int((colour24[0] >> (8 * ch + 3)) & 31);
        cd[ch] = int((colour24[1] >> (8 * ch + 3)) & 31) - c0[ch];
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
                c[ch] = float((c0[ch] + k * cd[ch] / n) * 8) + 0.5f;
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
    GlRendererState &g = gl_renderer_state;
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
    GlRendererState &g = gl_renderer_state;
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
    GlRendererState &g = gl_renderer_state;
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
