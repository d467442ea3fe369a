// GP0 polygon, line and rectangle packets: decoding, the drawing offset,
// rejection of oversized primitives, culling against the drawing area, and
// the calls into the renderer.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_ref.h"

#include <algorithm>
#include <cstdlib>

namespace {

inline int semi_bit() { return int((g.packet[0] >> 25) & 1); }
inline int raw_bit() { return int((g.packet[0] >> 24) & 1); }

// Texture page half-word of a textured polygon: copied into the drawing
// environment before anything else can reject the polygon.
inline int apply_texpage(uint32_t word) {
    uint32_t tp = word >> 16;
    g.tex_page_x = int(tp & 15);
    g.tex_page_y = int((tp >> 4) & 1);
    g.semi_mode = int((tp >> 5) & 3);
    g.tex_depth = int((tp >> 7) & 3);
    return int(tp & 0x1FF);
}

inline void decode_clut(uint32_t word, int &cx, int &cy) {
    uint32_t clut = word >> 16;
    cx = int(clut & 0x3F) * 16;
    cy = int((clut >> 6) & 0x1FF);
}

inline int env_tpage() { return g.tex_depth << 7 | g.semi_mode << 5 | g.tex_page_y << 4 | g.tex_page_x; }

inline void add_offset(int *xs, int *ys, int n) {
    for (int i = 0; i < n; i++) {
        xs[i] += g.offset_x;
        ys[i] += g.offset_y;
    }
}

inline void modulation_from_command() {
    uint32_t c = g.packet[0];
    rb_set_modulation(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), raw_bit());
}

inline void semi() { rb_set_semi_transparency(semi_bit(), g.semi_mode); }

// Precise positions (and depth weights for textured ones) of the triangle
// of vertices a, b, c, handed to the backend just before it is drawn.
inline void precise(int stride, int a, int b, int c, const int *xs, const int *ys, bool textured) {
    if (!gpu_hooks.pgxp_correct_triangle)
        return;
    const int i0 = 1 + stride * a, i1 = 1 + stride * b, i2 = 1 + stride * c;
    const int tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
    gpu_hooks.pgxp_correct_triangle(i0, i1, i2, tx, ty);
    if (textured && gpu_hooks.pgxp_triangle_w)
        gpu_hooks.pgxp_triangle_w(i0, i1, i2);
}

// X-squash: a 2D element of the HUD moves toward its group's anchor.
inline void squash_polygon(int *xs, int *ys, int n) {
    if (gpu_hooks.ws_squash_polygon)
        gpu_hooks.ws_squash_polygon(xs, ys, n);
}
inline void squash_quad(int *xs, int *ys) {
    if (gpu_hooks.ws_squash_quad)
        gpu_hooks.ws_squash_quad(xs, ys);
}
// Native-wide: a 2D element in an outer third moves into its margin.
inline void polygon_offset(int *xs, int n) {
    if (gpu_hooks.ws_polygon_offset)
        gpu_hooks.ws_polygon_offset(xs, n);
}
inline int rect_offset(int x, int w) { return gpu_hooks.ws_rect_offset ? gpu_hooks.ws_rect_offset(x, w) : 0; }

// The split-screen divider (a black, opaque, full-height primitive on the
// display's centre column in the native-wide split layout) is drawn on the
// 4:3 surface only, where the game placed it: it is recognised before any
// widescreen move (squash, backdrop stretch, corner offsets) could take it
// off the centre, the wide surface is left for the draw and chosen again
// after it. Corners are in packet coordinates, right and bottom exclusive;
// `draw` adds the drawing offset itself.
template <class Draw> bool divider(int x0, int y0, int x1, int y1, Draw draw) {
    if (!gpu_hooks.ws_center_divider ||
        !gpu_hooks.ws_center_divider(x0, y0, x1, y1, gpu_colour15(g.packet[0]), semi_bit()))
        return false;
    rb_end_wide_surface();
    rb_set_semi_transparency(0, g.semi_mode);
    draw();
    if (gpu_hooks.ws_view_update)
        gpu_hooks.ws_view_update();
    return true;
}

// The divider test of a rectangle at (x, y), w x h.
bool rect_divider(int x, int y, int w, int h) {
    return divider(x, y, x + w, y + h,
                   [&] { rb_draw_flat_rect(x + g.offset_x, y + g.offset_y, w, h, gpu_colour15(g.packet[0])); });
}

// Textured quads drawn as one rectangle lose the dithering the console gives
// modulated polygons, so the shortcut is taken only where it is exact.
inline bool rect_shortcut_exact() { return raw_bit() || !g.dither; }
} // namespace

int gpu_triangle_oversize(const int *xs, const int *ys, int i0, int i1, int i2) {
    const int xmin = std::min({xs[i0], xs[i1], xs[i2]}), xmax = std::max({xs[i0], xs[i1], xs[i2]});
    const int ymin = std::min({ys[i0], ys[i1], ys[i2]}), ymax = std::max({ys[i0], ys[i1], ys[i2]});
    return xmax - xmin >= 1024 || ymax - ymin > 511 ? 1 : 0;
}

int gpu_triangle_oversized(const int *xs, const int *ys, int i0, int i1, int i2) {
    if (!gpu_triangle_oversize(xs, ys, i0, i1, i2))
        return 0;
    // Native-wide drawing keeps a triangle whose X the game only clamped:
    // vertex i of the packet sits at word 1 + stride * i.
    if (gpu_hooks.ws_oversize_drawable) {
        const int op = int(g.packet[0] >> 24);
        const int stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
        const int words[3] = {1 + stride * i0, 1 + stride * i1, 1 + stride * i2};
        if (gpu_hooks.ws_oversize_drawable(words))
            return 0;
    }
    return 1;
}

// The drawing area's x range for culling; in native-wide mode a displayed
// buffer's primitives may reach the wide surface's margins beyond it.
static void horizontal_bounds(int &left, int &right) {
    left = g.draw_x1;
    right = g.draw_x2;
    const int m = gpu_hooks.ws_draw_area_margin ? gpu_hooks.ws_draw_area_margin() : 0;
    if (m <= 0 || !gpu_hooks.ws_base_width)
        return;
    const int shift = gpu_hooks.ws_view_shift ? gpu_hooks.ws_view_shift() : 0;
    left = std::min(left, g.draw_x1 - std::max(shift, 0) - m);
    right = std::max(right, g.draw_x1 + gpu_hooks.ws_base_width() - 1 + m - std::min(shift, 0));
}

int gpu_polygon_culled(const int *xs, const int *ys, int count) {
    int xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < count; i++) {
        xmin = std::min(xmin, xs[i]);
        xmax = std::max(xmax, xs[i]);
        ymin = std::min(ymin, ys[i]);
        ymax = std::max(ymax, ys[i]);
    }
    int left, right;
    horizontal_bounds(left, right);
    return (xmax < left || xmin > right || ymax < g.draw_y1 || ymin > g.draw_y2) ? 1 : 0;
}

int gpu_rect_culled(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0)
        return 1;
    int left, right;
    horizontal_bounds(left, right);
    bool visible = x + w - 1 >= left && x <= right && y + h - 1 >= g.draw_y1 && y <= g.draw_y2;
    return visible ? 0 : 1;
}

// ---- polygons -----------------------------------------------------------------

// The shared polygon steps are folded into each handler, where the packet's
// kind is a constant: every polygon of a scene passes through them.
#define QV_PRIM_INLINE inline __attribute__((always_inline))

namespace {
// One polygon packet decoded: per vertex an optional colour word (shaded),
// the position word and an optional texcoord word (textured); a flat
// polygon's colour is the command word itself, so position i always sits at
// 1 + stride * i. A textured packet's CLUT rides on its first texcoord word
// and its texture page on the second.
struct Polygon {
    bool shaded, textured;
    int stride;
    int xs[4], ys[4], us[4], vs[4];
    uint32_t cs[4];
    int clut_x, clut_y, tpage;
};

QV_PRIM_INLINE Polygon decode_polygon(int n, bool shaded, bool textured) {
    Polygon p{};
    p.shaded = shaded;
    p.textured = textured;
    p.stride = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
    for (int i = 0; i < n; i++) {
        const int base = p.stride * i;
        if (shaded)
            p.cs[i] = g.packet[base] & 0xFFFFFF;
        gpu_decode_vertex_xy(g.packet[base + 1], p.xs[i], p.ys[i]);
        if (textured) {
            p.us[i] = int(g.packet[base + 2] & 255);
            p.vs[i] = int((g.packet[base + 2] >> 8) & 255);
        }
    }
    if (textured) {
        decode_clut(g.packet[2], p.clut_x, p.clut_y);
        p.tpage = apply_texpage(g.packet[p.stride + 2]);
    }
    return p;
}

// The triangle of vertices a, b, c handed to the renderer as its kind
// draws it.
QV_PRIM_INLINE void emit_triangle(const Polygon &p, int a, int b, int c) {
    const int *xs = p.xs, *ys = p.ys, *us = p.us, *vs = p.vs;
    const uint32_t *cs = p.cs;
    if (!p.textured && !p.shaded)
        rb_draw_flat_triangle(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c], gpu_colour15(g.packet[0]));
    else if (!p.textured)
        rb_draw_shaded_triangle(xs[a], ys[a], cs[a], xs[b], ys[b], cs[b], xs[c], ys[c], cs[c]);
    else if (!p.shaded)
        rb_draw_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[b], ys[b], us[b], vs[b], xs[c], ys[c], us[c],
                                  vs[c], p.clut_x, p.clut_y, p.tpage);
    else
        rb_draw_shaded_textured_triangle(xs[a], ys[a], us[a], vs[a], cs[a], xs[b], ys[b], us[b], vs[b], cs[b],
                                         xs[c], ys[c], us[c], vs[c], cs[c], p.clut_x, p.clut_y, p.tpage,
                                         raw_bit());
}

// The triangle a, b, c with its precise positions.
QV_PRIM_INLINE void draw_part(const Polygon &p, int a, int b, int c) {
    precise(p.stride, a, b, c, p.xs, p.ys, p.textured);
    emit_triangle(p, a, b, c);
}

// A triangle packet's rejection, widescreen moves, drawing offset and
// culling; false when nothing is to be drawn.
QV_PRIM_INLINE bool place_triangle(Polygon &p) {
    if (gpu_triangle_oversized(p.xs, p.ys, 0, 1, 2))
        return false;
    squash_polygon(p.xs, p.ys, 3);
    polygon_offset(p.xs, 3);
    add_offset(p.xs, p.ys, 3);
    return !gpu_polygon_culled(p.xs, p.ys, 3);
}

// A quad is the triangles (p0, p1, p2) and (p2, p1, p3); each is rejected
// on its own when oversized.
struct QuadHalves {
    int t0, t1;
    bool both_rejected() const { return t0 && t1; }
};
QV_PRIM_INLINE QuadHalves quad_halves(const Polygon &p) {
    return {gpu_triangle_oversized(p.xs, p.ys, 0, 1, 2), gpu_triangle_oversized(p.xs, p.ys, 2, 1, 3)};
}

// A quad's last widescreen move, drawing offset and culling, after its own
// moves; false when nothing is to be drawn.
QV_PRIM_INLINE bool place_quad(Polygon &p) {
    polygon_offset(p.xs, 4);
    add_offset(p.xs, p.ys, 4);
    return !gpu_polygon_culled(p.xs, p.ys, 4);
}

QV_PRIM_INLINE void draw_quad(const Polygon &p, QuadHalves h) {
    if (!h.t0)
        draw_part(p, 0, 1, 2);
    if (!h.t1)
        draw_part(p, 2, 1, 3);
}

// Native-wide projection correction draws the whole textured polygon.
bool projective() { return gpu_hooks.ws_projective_packet && gpu_hooks.ws_projective_packet(); }

// Native-wide: a full-width backdrop quad also covers the wide margins.
void backdrop(int *xs, const int *ys) {
    if (gpu_hooks.ws_quad_background)
        gpu_hooks.ws_quad_background(xs, ys);
}

// Whether a quad's corners lie as an axis-aligned rectangle's in the
// packet's order: 0 and 2 share x, 1 and 3 share x, 0 and 1 share y, 2 and
// 3 share y.
bool quad_axis_aligned(const int *xs, const int *ys) {
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

// A flat quad covering the whole screen goes out as one rectangle; in
// native-wide mode it also covers the margins on both sides.
bool full_width_rect(const int *xs, const int *ys, uint16_t c) {
    if (!quad_axis_aligned(xs, ys))
        return false;
    int x0 = xs[0];
    const int x1 = xs[1], y0 = ys[0], y2 = ys[2];
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int display_h = info.height > 0 ? info.height : 240;
    int base_w = gpu_hooks.ws_base_width ? gpu_hooks.ws_base_width() : info.width;
    if (base_w <= 0)
        base_w = 320;
    if (x1 <= x0 || y2 <= y0 || x0 > 0 || x1 < base_w || y0 > 0 || y2 < display_h)
        return false;
    int width = x1 - x0;
    const int m = gpu_hooks.ws_full_width_margin ? gpu_hooks.ws_full_width_margin(x0, x1) : 0;
    if (m > 0) {
        x0 -= m;
        width += 2 * m;
    }
    semi();
    rb_draw_flat_rect(x0 + g.offset_x, y0 + g.offset_y, width, y2 - y0, c);
    return true;
}

// A blended flat quad whose corners are exactly its bounding box's goes out
// as one rectangle, so that no pixel along the diagonal is blended twice.
bool blended_box(const int *xs, const int *ys, uint16_t c) {
    int xmin = std::min({xs[0], xs[1], xs[2], xs[3]}), xmax = std::max({xs[0], xs[1], xs[2], xs[3]});
    int ymin = std::min({ys[0], ys[1], ys[2], ys[3]}), ymax = std::max({ys[0], ys[1], ys[2], ys[3]});
    if (xmax <= xmin || ymax <= ymin)
        return false;
    bool seen[4] = {};
    for (int i = 0; i < 4; i++) {
        const bool on_x = xs[i] == xmin || xs[i] == xmax, on_y = ys[i] == ymin || ys[i] == ymax;
        if (!on_x || !on_y)
            return false;
        seen[(xs[i] == xmax ? 1 : 0) | (ys[i] == ymax ? 2 : 0)] = true;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        return false;
    rb_draw_flat_rect(xmin, ymin, xmax - xmin, ymax - ymin, c);
    return true;
}

// A textured quad laid out as an axis-aligned rectangle whose texture runs
// along its axes goes out as one rectangle where that is exact; false when
// it is left to its triangles.
bool textured_quad_as_rect(const Polygon &p) {
    const int *xs = p.xs, *ys = p.ys, *us = p.us, *vs = p.vs;
    if (!(ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3] && us[0] == us[2] &&
          us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3] && rect_shortcut_exact()))
        return false;
    // A quad whose four corners all have exact sub-pixel positions goes
    // out as its two triangles, so a billboard the GTE placed does not
    // snap to whole pixels.
    static constexpr int kCornerWords[4] = {1, 3, 5, 7};
    const int precise_corners = gpu_hooks.quad_precise_corners ? gpu_hooks.quad_precise_corners(kCornerWords) : 0;
    if (precise_corners > 0 && gpu_hooks.note_quad_precision)
        gpu_hooks.note_quad_precision(precise_corners == 4 ? 1 : 0);
    const int w = std::abs(xs[1] - xs[0]), h = std::abs(ys[2] - ys[0]);
    if (precise_corners >= 4 || w <= 0 || h <= 0)
        return false;
    const int left = std::min(xs[0], xs[1]), top = std::min(ys[0], ys[2]);
    const int uL = xs[0] < xs[1] ? us[0] : us[1], uR = xs[0] < xs[1] ? us[1] : us[0];
    const int vT = ys[0] < ys[2] ? vs[0] : vs[2], vB = ys[0] < ys[2] ? vs[2] : vs[0];
    if (uR - uL == w && vB - vT == h)
        rb_draw_textured_rect(left, top, w, h, uL, vT, p.clut_x, p.clut_y, p.tpage);
    else
        rb_draw_textured_rect_uv(left, top, w, h, uL, vT, uR, vB, p.clut_x, p.clut_y, p.tpage);
    return true;
}
} // namespace

void gpu_cmd_flat_tri() {
    Polygon p = decode_polygon(3, false, false);
    if (!place_triangle(p))
        return;
    semi();
    draw_part(p, 0, 1, 2);
}

void gpu_cmd_shaded_tri() {
    Polygon p = decode_polygon(3, true, false);
    if (!place_triangle(p))
        return;
    semi();
    draw_part(p, 0, 1, 2);
}

void gpu_cmd_textured_tri() {
    Polygon p = decode_polygon(3, false, true);
    if (projective() || !place_triangle(p))
        return;
    modulation_from_command();
    semi();
    draw_part(p, 0, 1, 2);
}

void gpu_cmd_shaded_textured_tri() {
    Polygon p = decode_polygon(3, true, true);
    if (projective() || !place_triangle(p))
        return;
    // A triangle a mod built in its tagged memory takes its texels from the
    // bank it names, which only the OpenGL renderer draws: elsewhere, or
    // when the renderer refuses the bank, it is left out.
    const uint32_t bank = gpu_hooks.mod_packet_bank ? gpu_hooks.mod_packet_bank(g.packet_source, g.packet, 9) : 0;
    if (bank && !(gpu_hooks.select_texture_bank && gpu_hooks.select_texture_bank(bank)))
        return;
    semi();
    precise(p.stride, 0, 1, 2, p.xs, p.ys, true);
    float depths[3], exact[6];
    if (bank && gpu_hooks.mod_packet_trailer && gpu_hooks.mod_packet_trailer(g.packet_source, depths, exact)) {
        // The trailer's positions are in drawing-area coordinates.
        int fx[6];
        for (int i = 0; i < 3; i++) {
            fx[2 * i] = int((float(g.offset_x) + exact[2 * i]) * 65536.0f);
            fx[2 * i + 1] = int((float(g.offset_y) + exact[2 * i + 1]) * 65536.0f);
        }
        rb_set_precise_xy(1, fx[0], fx[1], fx[2], fx[3], fx[4], fx[5]);
        rb_set_vertex_w(1, depths[0], depths[1], depths[2]);
    }
    emit_triangle(p, 0, 1, 2);
    if (bank)
        gpu_hooks.select_texture_bank(0);
}

void gpu_cmd_flat_quad() {
    Polygon p = decode_polygon(4, false, false);
    int *xs = p.xs, *ys = p.ys;
    const uint16_t c = gpu_colour15(g.packet[0]);
    if (quad_axis_aligned(xs, ys) && divider(xs[0], ys[0], xs[1], ys[2], [&] {
            rb_draw_flat_rect(xs[0] + g.offset_x, ys[0] + g.offset_y, xs[1] - xs[0], ys[2] - ys[0], c);
        }))
        return;
    const QuadHalves h = quad_halves(p);
    if (h.both_rejected())
        return;
    squash_quad(xs, ys);
    if (full_width_rect(xs, ys, c))
        return;
    backdrop(xs, ys);
    if (!place_quad(p))
        return;
    semi();
    if (semi_bit() && !h.t0 && !h.t1 && blended_box(xs, ys, c))
        return;
    draw_quad(p, h);
}

void gpu_cmd_shaded_quad() {
    Polygon p = decode_polygon(4, true, false);
    const QuadHalves h = quad_halves(p);
    if (h.both_rejected())
        return;
    squash_quad(p.xs, p.ys);
    backdrop(p.xs, p.ys);
    if (!place_quad(p))
        return;
    gpu_capture_quad(p.xs, p.ys);
    semi();
    draw_quad(p, h);
}

void gpu_cmd_textured_quad() {
    Polygon p = decode_polygon(4, false, true);
    if (projective())
        return;
    const QuadHalves h = quad_halves(p);
    if (h.both_rejected())
        return;
    // A quad the game's HUD builder tagged moves toward the builder's anchor.
    int32_t anchor;
    if (gpu_hooks.ws_rect_tag_anchor && gpu_hooks.ws_squash_x && gpu_hooks.ws_rect_tag_anchor(&anchor))
        for (int i = 0; i < 4; i++)
            p.xs[i] = gpu_hooks.ws_squash_x(p.xs[i], anchor);
    squash_quad(p.xs, p.ys);
    backdrop(p.xs, p.ys);
    if (!place_quad(p))
        return;
    modulation_from_command();
    semi();
    if (textured_quad_as_rect(p))
        return;
    draw_quad(p, h);
}

void gpu_cmd_shaded_textured_quad() {
    Polygon p = decode_polygon(4, true, true);
    if (projective())
        return;
    const QuadHalves h = quad_halves(p);
    if (h.both_rejected())
        return;
    squash_quad(p.xs, p.ys);
    if (!place_quad(p))
        return;
    semi();
    draw_quad(p, h);
}

// ---- lines ------------------------------------------------------------------

void gpu_cmd_line() {
    int xs[2], ys[2];
    gpu_decode_vertex_xy(g.packet[1], xs[0], ys[0]);
    gpu_decode_vertex_xy(g.packet[2], xs[1], ys[1]);
    if (std::abs(xs[1] - xs[0]) >= 1024 || std::abs(ys[1] - ys[0]) >= 512)
        return;
    if (xs[0] == xs[1] && divider(xs[0], std::min(ys[0], ys[1]), xs[0] + 1, std::max(ys[0], ys[1]) + 1, [&] {
            rb_draw_flat_line(xs[0] + g.offset_x, ys[0] + g.offset_y, xs[1] + g.offset_x, ys[1] + g.offset_y,
                              g.packet[0] & 0xFFFFFF);
        }))
        return;
    polygon_offset(xs, 2);
    add_offset(xs, ys, 2);
    if (gpu_polygon_culled(xs, ys, 2))
        return;
    semi();
    rb_draw_flat_line(xs[0], ys[0], xs[1], ys[1], g.packet[0] & 0xFFFFFF);
}

void gpu_cmd_shaded_line() {
    int xs[2], ys[2];
    gpu_decode_vertex_xy(g.packet[1], xs[0], ys[0]);
    gpu_decode_vertex_xy(g.packet[3], xs[1], ys[1]);
    if (std::abs(xs[1] - xs[0]) >= 1024 || std::abs(ys[1] - ys[0]) >= 512)
        return;
    polygon_offset(xs, 2);
    add_offset(xs, ys, 2);
    if (gpu_polygon_culled(xs, ys, 2))
        return;
    semi();
    rb_draw_shaded_line(xs[0], ys[0], g.packet[0] & 0xFFFFFF, xs[1], ys[1], g.packet[2] & 0xFFFFFF);
}

// ---- rectangles -------------------------------------------------------------

namespace {
// The textured 1x1 and the flat 16x16 rectangles go to the backend unculled:
// its own clipping decides, which matters where a wide surface reaches past
// the 4:3 drawing area.
// A 2D element squeezed toward its anchor in X-squash mode: its new width,
// else 0 (position and size untouched).
int squash(int &x, int &y, int w, int &h) {
    return gpu_hooks.ws_squash_sprite ? gpu_hooks.ws_squash_sprite(&x, &y, w, &h) : 0;
}

// Fixed-size flat rectangles (1x1, 8x8, 16x16). A dot stays one pixel
// whatever the squeeze says, taking only a new y.
void flat_rect(int size, bool cull = true) {
    int x, y, w = size, h = size;
    gpu_decode_vertex_xy(g.packet[1], x, y);
    if (rect_divider(x, y, w, h))
        return;
    if (int sw = squash(x, y, size, h))
        w = sw;
    if (size == 1)
        w = h = 1;
    x += rect_offset(x, size) + g.offset_x;
    y += g.offset_y;
    if (cull && gpu_rect_culled(x, y, w, h))
        return;
    semi();
    rb_draw_flat_rect(x, y, w, h, gpu_colour15(g.packet[0]));
}

// Textured rectangles; a textured dot stays one texel whatever the squeeze
// says, taking only a new y.
void sprite(int w, int h, bool cull = true, bool dot = false) {
    int x, y, cx, cy;
    gpu_decode_vertex_xy(g.packet[1], x, y);
    const uint32_t uv = g.packet[2];
    decode_clut(uv, cx, cy);
    const int tw = w, th = h;
    const int sw = w > 0 ? squash(x, y, w, h) : 0;
    if (dot)
        h = 1;
    x += rect_offset(x, tw) + g.offset_x;
    if (sw && !dot)
        w = sw;
    y += g.offset_y;
    if (cull && gpu_rect_culled(x, y, w, h))
        return;
    modulation_from_command();
    semi();
    const int u = int(uv & 255), v = int((uv >> 8) & 255);
    if (w != tw || h != th)
        rb_draw_textured_rect_uv(x, y, w, h, u, v, u + tw, v + th, cx, cy, env_tpage());
    else
        rb_draw_textured_rect(x, y, w, h, u, v, cx, cy, env_tpage());
}
} // namespace

// The flat variable rectangle's size is clamped to the VRAM (a width of
// 400h or more draws 1023 columns), where the textured one's wraps to its
// fields. It is squeezed only as an element of the HUD tables: neither a
// sprite tag nor the HUD-third rule applies to it.
void gpu_cmd_rect() {
    int x, y, w = int(std::min<uint32_t>(g.packet[2] & 0xFFFF, 1023)),
              h = int(std::min<uint32_t>(g.packet[2] >> 16, 511));
    gpu_decode_vertex_xy(g.packet[1], x, y);
    if (rect_divider(x, y, w, h))
        return;
    // Native-wide: a rectangle clearing the whole 4:3 picture also clears
    // the margins on both sides (the hook answers 0 unless native-wide is
    // on and the rectangle spans the base width).
    if (gpu_hooks.ws_full_width_margin && y <= 0) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        const int display_h = info.height > 0 ? info.height : 240;
        const int m = y + h >= display_h ? gpu_hooks.ws_full_width_margin(x, x + w) : 0;
        if (m > 0) {
            x -= m;
            w += 2 * m;
        }
    }
    if (w > 0 && gpu_hooks.ws_squash_rect) {
        int sx = x, sy = y, swd = w, sh = h;
        if (gpu_hooks.ws_squash_rect(&sx, &sy, &swd, &sh)) {
            x = sx;
            y = sy;
            w = swd;
            h = sh;
        }
    }
    x += rect_offset(x, w) + g.offset_x;
    y += g.offset_y;
    if (gpu_rect_culled(x, y, w, h))
        return;
    semi();
    rb_draw_flat_rect(x, y, w, h, gpu_colour15(g.packet[0]));
}
void gpu_cmd_sprite() { sprite(int(g.packet[3] & 0x3FF), int((g.packet[3] >> 16) & 0x1FF)); }
void gpu_cmd_dot() { flat_rect(1); }
void gpu_cmd_sprite1() { sprite(1, 1, false, true); }
void gpu_cmd_rect8() { flat_rect(8); }
void gpu_cmd_sprite8() { sprite(8, 8); }
void gpu_cmd_rect16() { flat_rect(16, false); }
void gpu_cmd_sprite16() { sprite(16, 16); }

#undef QV_PRIM_INLINE
