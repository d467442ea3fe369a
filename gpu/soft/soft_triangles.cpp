// Software rasteriser triangles: the kernel choice, the 1x, scaled and
// native-wide targets of every triangle, and the table's triangle entries.
// Every operation draws the 1x VRAM first, then the scaled copy when one
// exists.
#include "gpu/backend/renderer.h"
#include "gpu/soft/soft_tri_setup.h"

namespace {
using namespace sw_tri;

// The kernel of a triangle. The choice is made again only when the kind or
// the drawing state that picks it changes, so a run of like packets (a
// scene's polygons all come alike) makes it once.
TriFn kernel_for(int kind, int depth, bool semi, bool dither) {
    static int last_key = -1;
    static TriFn last_fn = nullptr;
    const int key = kind | depth << 3 | int(semi) << 5 | (sw_state.semi_mode & 3) << 6 | int(dither) << 8 |
                    (sw_state.general_triangles ? 1 : 0) << 9;
    if (key == last_key)
        return last_fn;
    TriFn fn = sw_state.general_triangles ? nullptr : select_lanes(kind, depth, semi, dither);
    if (!fn)
        fn = select_tri(kind, depth, semi, dither);
    last_key = key;
    last_fn = fn;
    return fn;
}

// Precise 16.16 position times the scale, to the nearest integer with halves
// away from zero.
int precise_scaled(int p, int s) {
    int64_t v = int64_t(p) * s;
    if (v >= 0)
        return int((v + 32768) >> 16);
    return -int((-v + 32768) >> 16);
}

// Vertices on the selected native-wide surface: shifted by margin and view,
// stretched for tagged packets; precise positions skip the stretch.
void wide_vertices(const TriVert v[3], TriVert out[3]) {
    const int s = sw_state.scale < 1 ? 1 : sw_state.scale;
    const SwWideInfo info = sw_wide_draw_info();
    for (int i = 0; i < 3; i++) {
        out[i] = v[i];
        if (sw_state.precise_on) {
            out[i].x = precise_scaled(sw_state.px[i], s) + s * (sw_wide.shift + sw_wide.margin - sw_wide.selected_x);
            out[i].y = precise_scaled(sw_state.py[i], s);
        } else {
            out[i].x = sw_wide_map_x(v[i].x, info);
            out[i].y = v[i].y * s;
        }
    }
}

void draw_triangle(int kind, TriVert v[3], uint16_t flat15, int tpage, int clut_x, int clut_y) {
    // A textured triangle whose integer vertices are collinear is drawn on
    // no target, whatever its precise positions on the others.
    if (kind >= K_TEX_MOD && tri_area(v) == 0) {
        sw_state.precise_on = 0;
        sw_state.persp_on = 0;
        return;
    }
    const bool semi = sw_state.semi_enabled != 0;
    const bool dither = sw_state.dither != 0;
    if (kind >= K_TEX_MOD && (sw_state.persp_on || sw_state.filter_on)) {
        for (int i = 0; i < 3; i++)
            v[i].w = sw_state.w[i];
        if (sw_state.filter_on) {
            const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
            const int us[3] = {v[0].u, v[1].u, v[2].u}, vs[3] = {v[0].v, v[1].v, v[2].v};
            const RbUvRect r = rb_uv_limits_triangle(xs, ys, us, vs, sw_state.persp_on);
            sw_set_uv_limits(r.u_min, r.v_min, r.u_max, r.v_max);
        }
        tri_enhanced(sw_target_1x(), v, kind, tpage, clut_x, clut_y);
        if (sw_has_scaled()) {
            const int s = sw_state.scale;
            TriVert sv[3];
            for (int i = 0; i < 3; i++) {
                sv[i] = v[i];
                sv[i].x = sw_state.precise_on ? precise_scaled(sw_state.px[i], s) : v[i].x * s;
                sv[i].y = sw_state.precise_on ? precise_scaled(sw_state.py[i], s) : v[i].y * s;
            }
            tri_enhanced(sw_target_scaled(), sv, kind, tpage, clut_x, clut_y);
        }
        SwTarget wt;
        if (sw_wide_target(&wt)) {
            TriVert wv[3];
            wide_vertices(v, wv);
            tri_enhanced(wt, wv, kind, tpage, clut_x, clut_y);
        }
        sw_state.precise_on = 0;
        sw_state.persp_on = 0;
        return;
    }
    SwTexCtx tex{};
    int depth = 0;
    if (kind >= K_TEX_MOD) {
        tex = sw_tex_ctx(tpage, clut_x, clut_y);
        depth = tex.depth;
    }
    const TriFn fn = kernel_for(kind, depth, semi, dither);
    fn(sw_target_1x(), v, flat15, tex);
    if (sw_has_scaled()) {
        const int s = sw_state.scale;
        TriVert sv[3];
        for (int i = 0; i < 3; i++) {
            sv[i] = v[i];
            if (sw_state.precise_on) {
                sv[i].x = precise_scaled(sw_state.px[i], s);
                sv[i].y = precise_scaled(sw_state.py[i], s);
            } else {
                sv[i].x = v[i].x * s;
                sv[i].y = v[i].y * s;
            }
        }
        fn(sw_target_scaled(), sv, flat15, tex);
    }
    SwTarget wt;
    if (sw_wide_target(&wt)) {
        TriVert wv[3];
        wide_vertices(v, wv);
        fn(wt, wv, flat15, tex);
    }
    sw_state.precise_on = 0;
    sw_state.persp_on = 0;
}

// A refused triangle still ends the one-triangle enhancements.
void sw_drop_triangle() { sw_end_triangle(); }

inline TriVert vert(int x, int y, uint32_t c = 0, int u = 0, int v = 0) {
    return TriVert{x, y, int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), u & 255, v & 255, 1.0f};
}
} // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    if (!sw_coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0), vert(x1, y1), vert(x2, y2)};
    draw_triangle(K_FLAT, v, uint16_t(colour15 & 0x7FFF), 0, 0, 0);
}

void sw_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2) {
    if (!sw_coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, c0), vert(x1, y1, c1), vert(x2, y2, c2)};
    draw_triangle(K_SHADED, v, 0, 0, 0, 0);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int tpage) {
    if (!sw_coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, 0, u0, v0), vert(x1, y1, 0, u1, v1), vert(x2, y2, 0, u2, v2)};
    draw_triangle(sw_state.raw ? K_TEX_RAW : K_TEX_MOD, v, 0, tpage, clut_x, clut_y);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw) {
    if (!sw_coords_ok({x0, y0, x1, y1, x2, y2}))
        return sw_drop_triangle();
    TriVert v[3] = {vert(x0, y0, c0, u0, v0), vert(x1, y1, c1, u1, v1), vert(x2, y2, c2, u2, v2)};
    draw_triangle(raw ? K_TEX_RAW : K_TEX_SHADED, v, 0, tpage, clut_x, clut_y);
}
