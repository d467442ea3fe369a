// Present composition on OpenGL: places the guest picture held on a GL
// surface into the window (display aspect or a 4:3 box, centred, black
// bars, an optional bezel), filters it (nearest, linear, area resolve when
// shrinking, sharp bilinear, bicubic), adds scanlines, runs the post-effect
// chain, records the present and ends with the present finish (swap or the
// present thread's hand-off). Presents whose picture cannot have changed
// are skipped. Everything runs on the thread that owns the GL context.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"

// The scaled VRAM surface the renderer keeps: a 1024x512 (1x units) RGBA
// texture at `scale` texels per unit and its framebuffer. The renderer
// sets it whenever it (re)creates the surface; `allocated_scale` may be
// larger than `scale` under dynamic resolution.
struct PresentSurface {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int scale = 1;
    int allocated_scale = 1;
    // A high-resolution tile holds VRAM columns [origin_x, origin_x + units_w).
    int origin_x = 0;
    int units_w = 1024;
};
void gl_present_set_surface(const PresentSurface &surface);

// Window pixel size. The default asks SDL for the main context's window;
// headless runs and tests install their own.
void gl_present_set_window_size_source(void (*fn)(int *w, int *h));
void gl_present_window_size(int *w, int *h);

// Settings ("set_display_aspect", "set_scanlines", "set_bezel").
void gl_set_display_aspect(int num, int den);
void gl_present_display_aspect(int *num, int *den);
void gl_set_scanlines(int on, float strength);
void gl_present_set_bezel(GLuint texture);
// The "set_bezel" operation: the previous bezel made here is deleted; null
// pixels or a non-positive size leave no bezel (1); without the renderer's
// context and pipeline 0; else an RGBA8 texture of the image (linear,
// clamped) becomes the bezel: 1, or 0 when no texture could be made.
int gl_set_bezel(const uint8_t *rgba, int width, int height);
// The screen-colour model's table (32768 RGB triplets indexed by the 15-bit
// colour, red in the low bits; null for raw colours): the pictures drawn
// from the guest's surface (gl_present_blit) pass through it, as the
// software present and screenshots pass their pixels through the model.
// Movie frames and overlays do not. Kept and uploaded at the next draw.
void gl_present_set_colour_table(const uint8_t *rgb);
int gl_present_colour_table_on();
// Draws the bezel (when one is set) over the whole ww x wh window; the
// presents that letterbox call it before drawing the picture.
void gl_present_draw_bezel(int ww, int wh);
// The surface holds 5-bit channels as k * 8 / 255 (the renderer's accurate
// colours): the picture is shown as the display converts them (k << 3 |
// k >> 2), like the software present. Off for other surfaces.
void gl_present_set_expand5(int on);
int gl_present_expand5();
// The scanline setting: 1 when on, with its strength.
int gl_present_scanlines(float *strength);

// Viewport of a picture in a ww x wh window: 4:3 with letterbox_4_3, else
// the display aspect; integer arithmetic, centred.
struct PresentViewport {
    int x, y, w, h;
};
PresentViewport gl_present_viewport(int ww, int wh, bool letterbox_4_3, int aspect_num, int aspect_den);

// Present-dirty tiles: one bit per 16x16 VRAM tile, set by VRAM writes and
// cleared for each presented rectangle. Inclusive rectangles, clamped.
void gl_tiles_mark(int x0, int y0, int x1, int y1, int set);
int gl_tiles_any(int x0, int y0, int x1, int y1);

// Builds the present program and its uniform locations (context current).
int gl_present_init();
// Forgets every GL object id (the context is going away).
void gl_present_forget();

// Draws source rectangle (sx, sy, sw, sh) of a texture of tex_w x tex_h
// (1x units, `scale` texels per unit) into window viewport (vx, vy, vw, vh).
void gl_present_blit(GLuint texture, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                     int vx, int vy, int vw, int vh, int top_down, int gamma, float scale);
// Draws texture rectangle (u0, vt)..(u1, vb) (vt at the top) into the
// viewport with a filter mode (0 plain, 1 sharp bilinear, 2 bicubic),
// scanlines for `lines` source lines and optional chroma smoothing.
void gl_present_blit_rect(GLuint texture, float u0, float vt, float u1, float vb, int vx, int vy, int vw, int vh,
                          int sharp_mode, float src_w, float src_h, float lines, int chroma);
// The following blits sample 5-bit channels held as k * 8 (shown as the
// display converts them).
void gl_present_blit_expand(int on);
// Texture extent of a surface allocated above the current level.
float gl_present_texture_extent(float units, int allocated, int level);
void gl_present_sharp_uniforms(int mode, float tex_w, float tex_h, float dest_w, float dest_h);
void gl_scanline_uniforms(float lines, float source_h, float dest_h);

// The display area (VRAM pixels) of the scaled surface into the window.
void gl_present_compose(int x, int y, int w, int h, int linear, int letterbox_4_3);
// The display of the native-wide surface whose display x is x (rows y ..
// y + h - 1) into the window at the display aspect. 1 when presented (or
// skipped as unchanged), 0 when no native-wide surface matches: the caller
// then presents the 4:3 display with gl_present_compose.
int gl_present_compose_wide(int x, int y, int h, int linear);
// The same from a given native-wide picture (frame generation's wide
// target) instead of the surface the source finds; 0 when the view is empty.
struct GlWidePresentView;
int gl_present_compose_wide_view(const GlWidePresentView &view, int x, int y, int h, int linear);
// Bookkeeping after the picture is drawn: geometry, post effects, record.
void gl_present_probe(int kind, int x, int y, int w, int h, int vx, int vy, int vw, int vh);

// The present finish of every GL present path (swap or hand-off).
void gl_present_finish();
// The swap itself (or the present thread's hand-off), timed for the
// dynamic-resolution measurement and, with PSX_PRESENT_TIMING=1, for the
// present-gap histogram.
void gl_present_swap();
// "measured":0/1,"gap_ms":[64 counts] for the self-check report; the
// length written (cut to the buffer).
int gl_present_gap_json(char *buffer, size_t size);
// Forgets the histogram and the cached switch (tests).
void gl_present_gap_reset();
int gl_present_surface_scale();

// Invalidation (VRAM replaced, state loaded): the next 8 presents draw.
void gl_present_invalidate();
// After a state load: presents draw again, temporal blending starts a new
// pair and the held frame (from before the load) is dropped.
void gl_invalidate_present_after_load();
// A present drawn outside the compose functions (a movie frame): counts
// it, lowers the countdown and remembers its kind.
void gl_present_note_present(int kind);
// A held frame shown again: counted, the countdown and kind unchanged.
void gl_present_note_repeat();

// What decides the skip rule besides the tiles: on-screen overlays that
// changed, a present that relies on the panel refresh, interpolation on.
extern int (*gl_present_osd_state_hook)();
extern int (*gl_present_refresh_matched_hook)();
extern int gl_present_interpolation_on;

// The present finish: 0 = swap the window (default: swap the main
// context); a test or the present thread installs another.
extern void (*gl_present_finish_hook)();

// The post-load probe's counters (main thread; they wait for the render
// thread first). take hands over and zeroes the presents skipped as
// unchanged, the presents drawn and the VRAM tiles newly marked dirty since
// the last read (null outputs skipped) and returns the countdown of forced
// presents. rect_dirty: 1 when a 16x16 tile under (x, y, w, h) changed since
// it was last presented; 0 for an empty rectangle or without a surface.
void gl_present_probe_reset();
int gl_present_probe_take(uint64_t *skips, uint64_t *presents, uint64_t *dirty, int *countdown);
int gl_present_rect_dirty(int x, int y, int w, int h);

struct PresentComposeStats {
    uint64_t presents, skipped;
    int last_kind;  // -1 none, 0 scaled surface, 1 native-wide, 2 movie / 1x, 3 blank
    int countdown;
};
PresentComposeStats gl_present_compose_stats();
