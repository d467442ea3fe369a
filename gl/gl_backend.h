// The "opengl" renderer backend tables: the direct table executes every
// operation at once on the GL context; the recording table writes them into
// the render ring while the render thread runs.
#pragma once
#include <cstdint>

struct RendererOps;

extern const RendererOps gl_direct_ops;
extern const RendererOps gl_record_ops;

// The table the GPU core should use now (recording while the render thread
// runs, else direct); null while the GL pipeline is down, so the backend
// selection falls back to software.
const RendererOps *gl_backend_ops();

// Registers gl_backend_ops with the backend selection.
void gl_register_backend();

// Renderer settings that start-up stores before the context exists.
void gl_set_requested_scale(int scale);
void gl_set_cpu_auth_dual(int on);
int gl_cpu_auth_dual_get();
// The "flush_cpu_uploads" operation: with the pipeline up, draws both
// batches and uploads every pending CPU-to-GPU rect (the frame end before a
// refresh present).
void gl_flush_cpu_uploads();
// The "set_swap_interval" operation: -1 adaptive, 0 off, 1 on (others
// clamped); applied at once on the renderer's context (taken back from the
// render thread first), else stored for the context's creation. The
// present thread's own context follows through its own setter.
void gl_set_swap_interval(int interval);
int gl_swap_interval_get();
// The "get_swap_interval" operation: -2 without a context; the stored value
// while the present thread runs; otherwise the interval the renderer's
// context reports, or -2 when it cannot tell.
int gl_get_swap_interval();
// The present thread wanted, with its slot count (below 2 becomes 2, above
// 4 becomes 4); the window reads it when it starts the thread.
void gl_set_present_thread(int wanted, int slots);
int gl_present_thread_wanted(int *slots);
// The present thread says when it runs (its context then swaps).
void gl_note_present_thread_running(int on);
// 1 when the GL vendor string names NVIDIA.
int gl_vendor_is_nvidia();
// Changes the internal scale while running, keeping the picture (the surface
// is resampled on the GPU). 1 when the renderer is at the new scale.
int gl_set_internal_scale_live(int scale);
// The CPU copy is to be kept by the software rasteriser for this operation.
int gl_cpu_copy_maintained();
// What presentation reads of the scaled surface. gl_surface_for_present
// takes the context from the render thread when it runs, lets pending
// batches and queued uploads reach the surface, fills `out` and moves the
// present-dirty tiles (one bit per 16x16 VRAM tile, rows of 64) marked since
// the last call into `tiles` (OR-ed in). 0 while the pipeline is down.
struct GlSurfaceView {
    unsigned texture, framebuffer;
    int scale;           // texels per VRAM pixel of what is displayed
    int allocated_scale; // of the texture (larger under dynamic resolution)
    int accurate;        // channels hold 5-bit values as k * 8 / 255 (else k / 31)
    int origin_x;        // VRAM column of the texture's first texel column
    int units_w;         // VRAM columns the texture spans (1024 for the whole surface)
};
int gl_surface_for_present(GlSurfaceView *out, uint64_t tiles[32]);
// The same for a display of columns [x, x + w): in high-resolution window
// mode the tile that holds them at the window scale (made when needed), else
// the whole surface.
int gl_surface_for_present_area(GlSurfaceView *out, uint64_t tiles[32], int x, int w);
// 1 while the picture on screen must come from the CPU copy (24-bit display
// latch): presentation builds it on the CPU after gl_sync_cpu.
int gl_present_needs_cpu_frame();
// The "read_display_hires" operation: the display area (x, y, w, h in VRAM
// pixels) read back at the internal scale into `pixels` (room for
// `capacity` words, rows of w x scale words) as 0x00RRGGBB; the picture's
// size in `width` and `height`. Pixels written, 0 when the pipeline is down
// or the arguments are out of range.
int gl_read_display_hires(int x, int y, int w, int h, uint32_t *pixels, int capacity, int *width, int *height);
// The "sync_cpu" operation: takes the context from the render thread when it
// runs and brings the CPU copy of VRAM up to date from the GPU.
void gl_sync_cpu();

// Direct executors, also called by the render-ring replay.
void rb_gl_init(uint16_t *vram);
void rb_gl_set_scale(int scale);
int rb_gl_get_scale();
int rb_gl_texture_filter(int mode);
int rb_gl_get_texture_filter();
void rb_gl_set_semi_transparency(int enabled, int mode);
void rb_gl_set_mask_bits(int set_mask, int check_mask);
void rb_gl_set_texture_window(uint32_t word);
void rb_gl_set_modulation(int r, int g, int b, int raw);
void rb_gl_set_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2);
int rb_gl_set_vertex_w(int on, float w0, float w1, float w2);
void rb_gl_set_dither(int on);
void rb_gl_fill(int x, int y, int w, int h, uint16_t colour15);
void rb_gl_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void rb_gl_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void rb_gl_draw_shaded_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                uint32_t c2);
void rb_gl_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, int clut_x, int clut_y, int tpage);
void rb_gl_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                         int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                         int clut_x, int clut_y, int tpage, int raw);
void rb_gl_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void rb_gl_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage);
void rb_gl_draw_textured_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                 int clut_y, int tpage);
void rb_gl_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour24);
void rb_gl_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int rb_gl_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
int rb_gl_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
void rb_gl_poke(int x, int y, uint16_t pixel);
uint16_t rb_gl_vram_read(int x, int y);
void rb_gl_upload(int x, int y, int w, int h, const uint16_t *src);
void rb_gl_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst);
void rb_gl_set_draw_area(int x1, int y1, int x2, int y2);
void rb_gl_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void rb_gl_set_draw_offset(int x, int y);
void rb_gl_set_precise_depth(int on, float z0, float z1, float z2);
