// Native-wide surfaces of the OpenGL renderer: one off-screen surface per
// displayed buffer (keyed by its display x in VRAM), W native pixels wide and
// 512 high at the internal scale: a centre band as wide as the 4:3 display
// with M margin columns on each side. While a surface is selected every
// batch is drawn a second time into it, shifted so that VRAM x = display x
// lands on column M.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

// What the renderer asks the widescreen layer (installed by start-up; every
// entry may be null and then answers 0).
struct GlWideProbes {
    int (*wide_width)();           // width of a widened split display, 0 when none
    int (*surface_option)();       // a native-wide surface option is in force
    int (*packet_tagged)();        // the current GP0 packet is tagged as a backdrop
    int (*packet_tag_recent)();    // the packet's source carries a recent sprite tag
    int (*untagged_option)();      // every primitive counts as a backdrop candidate
};
void gl_wide_set_probes(const GlWideProbes &probes);
// The three answers the render thread needs of the widescreen layer
// (untagged option 0/1, widescreen width, surface option 0/1), read on the
// main thread; the render thread's replay stores them and answers from
// them from then on (until forgotten at a start or stop of the thread).
void gl_wide_state_now(int out[3]);
void gl_wide_state_replay(const int32_t *values);
void gl_wide_state_forget();
int gl_wide_recorded_state(int out[3]);
// The main thread's copy of the surfaces' width (0: no native-wide drawing).
int gl_wide_claim_width();
// The tag word a recorded draw carries for the packet being decoded now
// (main thread): 0 without native-wide drawing or with the backdrop stretch
// off; else bit 0, and in tag mode the packet's class in bits 2-3, without
// it whether the packet was tagged recently in bit 1.
int gl_packet_wide_tag();
// Render thread: the tag word of the record being replayed (0 after it);
// the backdrop test answers from it instead of asking the widescreen layer.
void gl_wide_replay_tag(int tag);

// ---- backend operations (direct executors; the recording table carries
// them through the render ring) --------------------------------------------
void gl_wide_set_extent(int width, int margin);
void gl_wide_set_view(int active, int shift, int clip_left, int clip_right);
// The view as set last: active, shift, left and right insets.
void gl_wide_view_get(int out[4]);
void gl_wide_select(int display_x);
void gl_wide_deselect();
void gl_wide_clear_rows(int display_x, int y, int h, uint16_t colour);
void gl_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides);
void gl_wide_copy_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int mod_r,
                       int mod_g, int mod_b, int raw, int semi_mode);
// Reads rows y .. y+h-1 of the wide surface of display_x as 0xFFRRGGBB words
// ((W x scale) per row, row_bytes apart); returns the pixels written.
int gl_render_wide_display(uint32_t *pixels, int row_bytes, int display_x, int y, int h);
int gl_wide_dump_full(uint32_t *pixels, int capacity, int *width, int *height, int display_x);

// ---- surfaces ----------------------------------------------------------------
GLuint gl_wide_surface_for(int display_x);
// The surface of display_x made at the current internal scale, if one
// exists (none is made): 1 with its texture and framebuffer.
int gl_wide_surface_find(int display_x, GLuint *texture, GLuint *framebuffer);
// Frame generation's wide target: while set (render thread, during one
// generated frame), the surface of display_x is `framebuffer` and no other
// display x has one, so that the redraw selects, draws and clears on the
// target only and never on the real surfaces. 0 ends it. `whole`: the
// target's centre band is not filled from the 4:3 target afterwards, so
// the fast path draws inside the band on it too.
void gl_wide_redirect(GLuint framebuffer, int display_x, int whole);
int gl_wide_surface_alloc(int scale, GLuint *texture, GLuint *renderbuffer, GLuint *framebuffer);
int gl_wide_slot_of(GLuint framebuffer);
void gl_wide_surfaces_free();
// After an internal-scale change from s_old to s_new: every surface is made
// again at the new scale with its picture resampled (a surface that cannot
// be made again is freed). Returns how many surfaces were made again.
int gl_wide_rescale(int s_old, int s_new);
// The fast path: the frame is drawn 4:3 and the centre band of a wide
// surface is refreshed from the scaled surface when it is read.
void gl_set_wide_fast(int on);
// The stored fast-path option (what was asked, whatever the conditions).
int gl_wide_fast_get();
int gl_wide_fast_active();
void gl_wide_copy_center(GLuint framebuffer, int display_x, int y, int h);
// The same from another 4:3 surface (frame generation's own target).
void gl_wide_copy_center_from(GLuint source_framebuffer, GLuint framebuffer, int display_x);
// Backdrop stretch settings (on, percent override, negative-stretch percent
// override, candidate threshold in pixels, tag mode).
void gl_wide_set_backdrop_stretch(int on, int percent, int negative_percent, int threshold, int tag_mode);

// ---- the draw path -----------------------------------------------------------
// A wide surface is current (draws go to it too).
int gl_wide_current();
// The display x of the current surface (-1 none), and the surfaces' margin.
int gl_wide_current_x();
int gl_wide_margin();
// Before a flush binds anything: a current surface made at another internal
// scale is made again at this one.
void gl_wide_prepare();
// 1 while draws go to a native-wide surface and the GPU surface is the
// authority (no dual raster, HD texture mode or 24-bit latch).
int gl_wide_draw_active();
// W, the surfaces' width in native pixels (0 without native-wide drawing).
int gl_wide_width();
// Wide x = VRAM x + this offset on the current surface.
int gl_wide_x_offset();
void gl_wide_fill_rect(int x, int y, int w, int h, uint16_t colour, int semi_mode);
// A flat rectangle at VRAM x .. x+w-1 covering the current surface's whole
// 4:3 band: it fills the whole surface width instead.
int gl_wide_full_width_rect(int x, int w);
void gl_wide_bind_target(int x_offset, GLint offset_uniform, GLint half_width_uniform);
void gl_wide_unbind_target(GLint offset_uniform, GLint half_width_uniform);
void gl_wide_stretch_uniforms(int mode, GLint scale_uniform, GLint centre_uniform);
void gl_wide_stretch_params(int mode, float *scale, float *centre);
void gl_wide_draw_rows(int *y0, int *rows);
void gl_wide_scissor(int x, int w);
// The stretch tag of a primitive about to join a batch (0 none, 1 stretch).
int gl_wide_primitive_tag(const int *xs, int count);
// The second draw of a batch: `draw` repeats the batch's passes with the
// program in use; nothing unless a surface is current.
void gl_wide_second_draw(int untextured, const float *verts, int count, int floats_per_vertex, int tag,
                         GLint offset_uniform, GLint half_width_uniform, GLint scale_uniform,
                         GLint centre_uniform, void (*draw)(void *), void *user);
// What a queued second draw needs of the current surface, taken when the
// batch is flushed; 0 when the batch needs no wide draw (it stays inside the
// 4:3 band on the fast path) or no surface is current.
struct GlWideQueueFields {
    GLuint framebuffer;
    int x_offset, width;
    float xscale, xcenter;
    int scissor_x, scissor_y, scissor_w, scissor_h; // VRAM pixels of the surface
};
int gl_wide_queue_fields(const float *verts, int count, int floats_per_vertex, int tag, GlWideQueueFields *out);
// Rounds the current surface's rows y0..y1 down to whole 5-bit steps (after
// semi-transparent draws, as the scaled surface is).
void gl_wide_quantise_rows(int y0, int y1);
// Rebuilds stencil bit 0 of every wide surface from its alpha.
void gl_wide_stencil_rebuild_all();

// ---- placement tests ---------------------------------------------------------
int gl_wide_centre_test(const int *xs, int count);
int gl_wide_centre_test_floats(const float *verts, int count, int floats_per_vertex);
int gl_backdrop_candidate(const int *xs, int count, int exact);

// ---- stencil from the mask bit in alpha ----------------------------------------
void gl_stencil_from_alpha_full(GLuint framebuffer, int width, int height);
void gl_stencil_from_alpha_rect(GLuint framebuffer, int width, int height, int x, int y, int w, int h);

// Clamps a wanted wide aspect num:den for a display `a` pixels wide to what
// the GPU limit allows; 1 when it changed.
int gl_wide_aspect_clamp(int a, int *num, int *den);

// ---- presentation ---------------------------------------------------------------
// The wide surface of display_x ready to be shown: batches drawn, the centre
// band refreshed on the fast path. 0 when there is none.
struct GlWideView {
    unsigned texture, framebuffer;
    int width;  // W x scale texels
    int height; // 512 x scale texels
    int wide_width, margin, scale;
};
int gl_wide_view_for_present(int display_x, GlWideView *out);

// ---- the recording side ----------------------------------------------------------
// Main-thread prediction of whether the render thread will have a surface
// for display_x (its own copy of the slot keys, W and the scale).
int gl_wide_claim(int display_x);
void gl_wide_claim_extent(int width, int margin);
// The extent's margin as the main thread last set it (0 without an extent).
int gl_wide_claim_margin();
void gl_wide_claim_reset();
int gl_wide_claim_selected();
void gl_wide_claim_set_selected(int on);

// Counters for diagnostics.
struct GlWideCounters {
    uint64_t selections, clears, allocations, stencil_rebuilds, stencil_pixels, stretches, second_draws,
        refused;
    uint64_t extent_us; // time spent setting the wide extent, microseconds
};
GlWideCounters gl_wide_counters();

// The GL objects are going away with the context (delete them when it is
// current) or are already gone.
void gl_wide_forget(int delete_objects);
