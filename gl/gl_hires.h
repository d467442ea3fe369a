// High-resolution window mode of the OpenGL renderer. When the full-VRAM
// surface cannot reach the requested internal scale but a surface as wide
// as the displayed columns can, VRAM stays at 1x and the displayed area is
// drawn a second time, at the window scale, into up to four tiles (column
// ranges [x0, x1) with all 512 rows). Batches are drawn at 1x as usual and
// also kept as deferred draw records that are replayed into the tiles they
// touch before anything reads or changes a tile. Fills, copies and CPU
// uploads are applied to the tiles directly.
//
// The same record list carries native-wide second draws while the wide
// queue is on: they are replayed into their wide surface after the tiles.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

struct GlRect;

constexpr int GL_HIRES_MAX_TILES = 4;

struct GlHiresTile {
    int x0, x1; // VRAM columns [x0, x1)
    int scale;  // the window scale it was made at
    GLuint texture, renderbuffer, framebuffer;
};

// ---- the decision at pipeline creation ----------------------------------------
// PSX_GL_HIRES_WINDOW text: 1 forces the mode, 0 forbids it, -1 automatic.
int gl_hires_switch_from(const char *text);
// The largest window scale (requested clamped to 1..32, stepped down) at
// which a 320-column window fits the GPU limit and the memory budget.
int gl_hires_window_scale(int requested, int gpu_limit, uint64_t budget_bytes);
// After the full-surface scale n was chosen for the request (clamp bits so
// far): switches the mode on when it reaches a higher scale (or is forced),
// printing why, and then sets the scales and clamp bits. 1 when on.
int gl_hires_decide(int requested, int n);
// Pipeline creation and teardown of the mode's own objects.
void gl_hires_pipeline_init();
void gl_hires_forget(int delete_objects);

// ---- tiles ---------------------------------------------------------------------
const GlHiresTile *gl_hires_window_for(int x0, int x1);
const GlHiresTile *gl_hires_window_find(int x0, int x1);
const GlHiresTile *gl_hires_window_alloc(int x0, int x1, unsigned replace_mask);
int gl_hires_tile_count();
// Replays what is deferred and frees every tile (they come back from the 1x
// surface when next presented).
void gl_hires_drop_tiles();
const GlHiresTile *gl_hires_tile(int index);

// ---- operations applied to the tiles --------------------------------------------
// Clears VRAM rectangle (x, y, w, h) in every tile it touches.
void gl_hires_clear(int x, int y, int w, int h, float r, float g, float b, float a, int stencil);
// A VRAM-to-VRAM copy (no wrapping inside; the caller splits), before the
// 1x surface's copy changes the source.
void gl_hires_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
// The rectangles of an upload flush, from the staging texture.
void gl_hires_upload(const GlRect *rects, int count);
// Stencil bit 0 of the tiles rebuilt from their alpha over a VRAM rectangle.
void gl_hires_stencil_rebuild(int x0, int y0, int x1, int y1);

// ---- deferred draw records -------------------------------------------------------
// The untextured batch flush's hand-over after its 1x draw. for_wide: the
// batch would also be drawn into the current native-wide surface (tag is
// its stretch tag). 1 when the record took the native-wide draw (the caller
// skips its own).
int gl_defer_untextured(const float *verts, int count, GLenum prim, int blend_mode, int set_mask, int depth_mode,
                        int for_wide, int tag);
// The textured batch flush's hand-over (key: -1 opaque, 0..3 a mode, 4
// mixed); same answer.
int gl_defer_textured(const float *verts, int count, int key, int set_mask, int depth_mode, GLuint vram_texture,
                      GLuint palette_texture, GLuint hd_texture, int for_wide, int tag);
// A triangle of a batch (vertices first .. first+2) is drawn at 1x from
// corners widened for the exact span walk; the tiles draw it from its own
// corners x, y.
void gl_hires_note_corners(int textured, int first, const int *x, const int *y);
// Replays and empties the record list.
void gl_hires_replay_deferred();
// Waits until the passes of the last replay that sampled the VRAM index or
// staging texture have run. Whoever writes those textures next calls it:
// llvmpipe, drawing on several threads, can let a pass that renders into
// the index texture lose its pixels while an earlier tile pass still
// samples it (read-backs then saw VRAM without the latest draws).
void gl_hires_wait_sampling();
int gl_hires_pending();
// PSX_GL_WIDE_QUEUE (on unless it starts with 0; read once), and whether a
// batch's native-wide draw is queued now.
int gl_wide_queue_switch();
int gl_wide_queue_enabled();

// ---- reading and presenting -------------------------------------------------------
// Reads a VRAM rectangle at the window scale from the tile that holds its
// columns; 0 when none does or the destination is too small.
// Reads W x H pixels at (px, py) of framebuffer `fbo` as BGRA words with
// alpha forced opaque, rows `stride_bytes` apart (the caller has checked
// the destination's room); answers W * H.
int gl_read_opaque_rect(uint32_t fbo, int px, int py, int W, int H, uint32_t *dst, int stride_bytes, int *out_w,
                        int *out_h);
int gl_hires_read_rect(int x, int y, int w, int h, uint32_t *dst, int stride_bytes, int capacity, int *out_w,
                       int *out_h);
// The size at which held frames and blending capture a w x h display: in
// the mode never more pixels than the window shows. The window size comes
// from the hook when set (else the renderer's SDL window), the display
// aspect from its hook (else 4:3).
void gl_capture_size(int w, int h, int letterbox_4_3, int *out_w, int *out_h);
extern void (*gl_capture_window_size)(int *w, int *h);
extern void (*gl_capture_display_aspect)(int *num, int *den);
// Changes the window scale while running: every tile is made again at the
// new scale from its own picture. 1 when the renderer is at the new scale.
int gl_hires_set_scale(int scale);

struct GlHiresCounters {
    uint64_t allocations, replays, records, replayed_records, clears, copies, uploads, wide_records;
    int failure_reported;
};
GlHiresCounters gl_hires_counters();
