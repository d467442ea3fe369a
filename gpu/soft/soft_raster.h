// Software rasteriser: the "software" renderer backend. Draws into the 1x
// VRAM array it was initialised with and, at scales 2-4, into a scaled copy
// of the whole VRAM drawn in parallel.
#pragma once
#include <cstdint>

// One surface a primitive is drawn into, with its inclusive clip rectangle.
struct SwTarget {
    uint16_t *pixels;
    int width;  // row stride in pixels
    int height;
    int scale;
    int clip_x1, clip_y1, clip_x2, clip_y2;
};

struct SwState {
    uint16_t *vram;
    uint16_t *scaled;
    int scale, scaled_width, scaled_height;
    int draw_x1, draw_y1, draw_x2, draw_y2;
    int semi_enabled, semi_mode;
    int set_mask, check_mask;
    uint8_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    uint8_t mod_r, mod_g, mod_b; // modulation in 5-bit units (colour >> 3), 16 = unchanged
    int raw;
    int dither;
    int filter_requested, filter_on;
    int precise_on;
    int px[3], py[3];
    int persp_on;
    float w[3];
    int persp_count;
    int cpu_auth;
    // 1: textured spans are drawn one pixel at a time even where eight at
    // once give the same pixels (a host setting; a guest GPU reset keeps it).
    int single_pixel_spans;
    // 1: textured triangles take the general kernel only, never the lane
    // kernel that gives the same pixels (a host setting like the one above).
    int general_triangles;
    uint64_t lane_triangles; // triangles the lane kernel drew (on any target)
};
extern SwState sw_state;

// Table operations.
void sw_init(uint16_t *vram);
void sw_set_current_vram(uint16_t *vram);
void sw_set_scale(int scale);
int sw_get_scale();
int sw_texture_filter(int mode);
int sw_get_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t word);
void sw_set_modulation(int r, int g, int b, int raw);
void sw_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2);
int sw_set_vertex_w(int on, float w0, float w1, float w2);
// Ends the one-triangle state (precise positions, perspective weights) when
// the triangle it was given for is not drawn here: the next one starts clear.
void sw_end_triangle();
void sw_set_dither(int on);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);
int sw_set_cpu_auth_mode(int on);
// Modulated opaque textured triangles draw eight pixels of a span at once
// (on by default); off draws every pixel on its own, with the same result.
void sw_set_span_batches(int on);
// Textured triangles draw their spans in lanes with edges and attributes
// stepped per row (on by default); off leaves them to the general kernel,
// with the same result.
void sw_set_triangle_lanes(int on);
uint64_t sw_lane_triangle_count();
int sw_cpu_auth_mode();

void sw_fill(int x, int y, int w, int h, uint16_t colour15);
void sw_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void sw_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int tpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage);
void sw_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int tpage);
void sw_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
void sw_poke(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_upload(int x, int y, int w, int h, const uint16_t *src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst);

// Native-wide surfaces (per display buffer, wider than the 4:3 picture).
void sw_set_wide_extent(int width, int margin);
void sw_set_wide_view(int active, int shift, int clip_left, int clip_right);
void sw_select_wide_surface(int display_x);
void sw_end_wide_surface();
void sw_wide_fill_rows(int display_x, int first_row, int rows, uint16_t colour15);
void sw_wide_clear_margins(int display_x, int first_row, int rows, uint16_t colour15, int flags);
int sw_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int first_row, int rows);
int sw_wide_dump_full(uint32_t *out, int capacity, int *out_w, int *out_h, int display_x);
void sw_wide_copy_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                       int b, int raw, int blend_mode);
// What the widescreen layer tells the rasteriser: whether the packet being
// drawn is tagged for native-wide drawing (null: never), and the backdrop
// stretch switch and factor in percent (0: the surface ratio).
extern int (*sw_ws_packet_tagged)();
extern int sw_ws_backdrop_stretch_on;
extern int sw_ws_backdrop_stretch_pct;

// Pixel helpers.
uint16_t sw_blend(uint16_t back, uint16_t front, int mode);
uint16_t sw_texel_fetch(int u, int v, int tpage, int clut_x, int clut_y);
uint16_t sw_texel_fetch_filtered(float u, float v, int tpage, int clut_x, int clut_y);
void sw_set_uv_limits(int u_min, int v_min, int u_max, int v_max);
// The UV limits of a triangle (its perspective flag from the rasteriser).
void sw_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3]);
// Sign sources of the UV-limit rule for a triangle: -1, 0 or +1 per axis.
void sw_uv_gradient_signs(const int xs[3], const int ys[3], const int us[3], const int vs[3], int *su, int *sv);
// One textured pixel on a target by the pixel rules (transparency, mask
// test, modulation by m_r/m_g/m_b in 5-bit units where 16 is unchanged, blending,
// mask bit); pixels outside the target's clip rectangle are ignored.
void sw_plot_texel(const SwTarget &t, int x, int y, uint16_t texel, int m_r, int m_g, int m_b, int raw);
// Dither offset (-4..+3) added to 8-bit channels at pixel (x, y).
int sw_dither_offset(int x, int y);

// Row-change tracking for an incremental VRAM mirror; never switched on,
// so the mirror always copies the whole VRAM.
int sw_dirty_rows_enabled();
int sw_dirty_row_count();
const uint64_t *sw_dirty_rows_bitmap();
void sw_dirty_rows_clear();
void sw_mark_dirty_row(int line);

// Converts one 15-bit pixel to 0xFFRRGGBB.
static inline uint32_t sw_pixel_to_rgb32(uint16_t p) {
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
