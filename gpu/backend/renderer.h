// Renderer backend table: the GPU core never draws itself; every drawing
// operation, drawing-state change and VRAM access goes through the active
// RendererOps table by way of the rb_* thunks below.
//
// Pixel formats:
//   colour15  console pixel, red bits 0-4, green 5-9, blue 10-14, bit 15 mask
//   colour24  command colour word, red bits 0-7, green 8-15, blue 16-23
//   tpage     9-bit texture page attribute (x base, y base, blend mode, depth)
// Coordinates are 1x VRAM pixels with the drawing offset already applied.
//
// Shaded primitives and lines take colour24 so that the backend can dither
// from the full 8-bit channels, as the console does.
#pragma once
#include <cstdint>

struct RendererOps {
    const char *name;
    void (*init)(uint16_t *vram);                                                   // 0
    void (*set_scale)(int scale);                                                   // 1
    int (*get_scale)();                                                             // 2
    int (*texture_filter)(int mode);                                                // 3
    int (*get_texture_filter)();                                                    // 4
    void (*set_semi_transparency)(int enabled, int mode);                           // 5
    void (*set_mask_bits)(int set_mask, int check_mask);                            // 6
    void (*set_texture_window)(uint32_t word);                                      // 7
    void (*set_modulation)(int r, int g, int b, int raw);                           // 8
    void (*set_precise_xy)(int on, int x0, int y0, int x1, int y1, int x2, int y2); // 9 optional
    int (*set_vertex_w)(int on, float w0, float w1, float w2);                      // 10 optional
    void (*set_dither)(int on);                                                     // 11 optional
    void (*fill)(int x, int y, int w, int h, uint16_t colour15);                    // 12
    void (*copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);         // 13
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15); // 14
    void (*draw_shaded_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                                 int y2, uint32_t c2); // 15 (colour24)
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                   int tpage); // 16
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                          int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                          uint32_t c2, int clut_x, int clut_y, int tpage,
                                          int raw); // 17
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour15); // 18
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                               int tpage); // 19
    void (*draw_textured_rect_uv)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int tpage);                  // 20
    void (*draw_flat_line)(int x0, int y0, int x1, int y1, uint32_t colour24);          // 21
    void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1); // 22
    int (*render_display)(uint32_t *out, int stride_bytes, int x, int y, int w, int h);  // 23
    int (*render_display_hires)(uint32_t *out, int stride_bytes, int x, int y, int w, int h); // 24
    void (*poke)(int x, int y, uint16_t pixel);                                         // 25
    uint16_t (*vram_read)(int x, int y);                                                // 26
    void (*upload)(int x, int y, int w, int h, const uint16_t *src);                    // 27
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t *dst);               // 28
    void (*set_draw_area)(int x1, int y1, int x2, int y2);                              // 29
    void (*get_draw_area)(int *x1, int *y1, int *x2, int *y2);                          // 30
    void (*set_draw_offset)(int x, int y);                                              // 31
    void (*set_wide_extent)(int width, int margin);                                     // 32 optional
    void (*set_wide_view)(int active, int shift, int clip_left, int clip_right);        // 33 optional
    void (*select_wide_surface)(int display_x);                                         // 34 optional
    void (*end_wide_surface)();                                                         // 35 optional
    void (*wide_fill_rows)(int display_x, int first_row, int rows, uint16_t colour15);  // 36 optional
    void (*wide_clear_margins)(int display_x, int first_row, int rows, uint16_t colour15,
                               int flags); // 37 optional
    int (*render_wide_display)(uint32_t *out, int stride_bytes, int display_x, int first_row,
                               int rows); // 38 optional
    int (*wide_dump_full)(uint32_t *out, int capacity, int *out_w, int *out_h,
                          int display_x);                           // 39 optional
    void (*set_precise_depth)(int on, float z0, float z1, float z2); // 40 optional
    void (*vram_write_notify)(int kind, int a, int b, int c, int d, int e, int f); // 41 optional
    void (*hd_upload)(int begin);                                                  // 42 optional
    void (*wide_copy_rect)(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w,
                           int h, int r, int g, int b, int raw, int blend_mode); // 43 optional
};

// The HD texture tracking that learns of VRAM changes. Every entry may be
// null; the defaults are all null (no tracking session exists).
struct RendererHdtexHooks {
    int (*active)();
    int (*dump_enabled)();
    void (*attach_vram)(uint16_t *vram);
    // The VRAM image the tracking reads from now on, its tracking kept (the
    // renderer switched its current copy).
    void (*set_vram)(uint16_t *vram);
    void (*note_vram_write)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h);
    void (*note_vram_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*flush_pending_copy)();
    void (*dump_texture_draw)(int tpage, int clut_x, int clut_y, const int uv_rect[4],
                              uint32_t texture_window, int semi_transparent);
    // Re-records the remembered uploads from the current VRAM (after the
    // renderer restaged VRAM, or when HD texture mode is switched off).
    void (*rescan_vram)();
    // While on, textures drawn are not dumped: frame generation's redraw of
    // an in-between frame is not a frame of the game.
    void (*set_dump_suppressed)(int on);
};
extern RendererHdtexHooks rb_hdtex_hooks;
// One VRAM-change report made now on the calling thread, by kind: 0 a rect
// overwritten (fill, poke, draw), 1 a CPU upload landed, 2 a CPU upload
// begins, 3 a VRAM copy (dst x, y, w, h, src x, y) begins, 4 that copy ended.
// The recording table replays its recorded reports through this.
void rb_hdtex_report_now(int kind, int a, int b, int c, int d, int e, int f);

// The OpenGL renderer's current table (recording or direct); null until the
// OpenGL renderer registers itself.
extern const RendererOps *(*rb_gl_backend_ops)();

extern const RendererOps sw_ops;
extern const RendererOps *rb_active_ops;
extern int rb_backend_kind_value;

enum { RB_KIND_SOFTWARE = 0, RB_KIND_OPENGL = 1, RB_KIND_VULKAN = 2 };

void rb_select_backend(int kind);
int rb_backend_kind();
void rb_refresh_ops();
int rb_has_wide_display();

// Inclusive texel ranges a primitive can sample (per axis).
struct RbUvRect {
    int u_min, v_min, u_max, v_max;
};
RbUvRect rb_uv_limits_rect(int u0, int v0, int u1, int v1);
RbUvRect rb_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                               int perspective);

void rb_init(uint16_t *vram);
void rb_set_scale(int scale);
int rb_get_scale();
int rb_texture_filter(int mode);
int rb_get_texture_filter();
void rb_set_semi_transparency(int enabled, int mode);
void rb_set_mask_bits(int set_mask, int check_mask);
void rb_set_texture_window(uint32_t word);
void rb_set_modulation(int r, int g, int b, int raw);
void rb_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2);
int rb_set_vertex_w(int on, float w0, float w1, float w2);
void rb_set_dither(int on);
void rb_fill(int x, int y, int w, int h, uint16_t colour15);
void rb_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void rb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void rb_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2);
void rb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int tpage);
void rb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw);
void rb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void rb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage);
void rb_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int tpage);
void rb_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24);
void rb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int rb_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
int rb_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
void rb_poke(int x, int y, uint16_t pixel);
uint16_t rb_vram_read(int x, int y);
void rb_upload(int x, int y, int w, int h, const uint16_t *src);
void rb_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst);
void rb_set_draw_area(int x1, int y1, int x2, int y2);
void rb_set_draw_offset(int x, int y);
void rb_set_wide_extent(int width, int margin);
void rb_set_wide_view(int active, int shift, int clip_left, int clip_right);
void rb_select_wide_surface(int display_x);
void rb_end_wide_surface();
void rb_wide_fill_rows(int display_x, int first_row, int rows, uint16_t colour15);
void rb_wide_clear_margins(int display_x, int first_row, int rows, uint16_t colour15, int flags);
int rb_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int first_row, int rows);
int rb_wide_dump_full(uint32_t *out, int capacity, int *out_w, int *out_h, int display_x);
void rb_set_precise_depth(int on, float z0, float z1, float z2);
void rb_hd_upload(int begin);
void rb_wide_copy_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                       int r, int g, int b, int raw, int blend_mode);

// The bracket around a CPU-to-VRAM transfer.
void rb_upload_transfer_begin(int x, int y, int w, int h);
void rb_upload_transfer_end(int x, int y, int w, int h, const uint16_t *src);
