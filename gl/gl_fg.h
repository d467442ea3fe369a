// The renderer's side of frame generation: the switches and rates the main
// thread sets, the per-triangle view record the geometry engine sends
// through the render ring, the hooks through which the render thread's
// replay hands records, timer ticks and context hand-overs to the frame
// generator, and the drawing primitives the generator uses: redirecting the
// drawing executors onto its own target with the renderer's state saved
// and restored around it, replaying a recorded operation, and drawing one
// recorded triangle at new positions.
#pragma once
#include <cstdint>

#include "gl/gl_state.h"

// Render records carried for frame generation only.
enum { GL_RECORD_FG_VIEW = 38, GL_RECORD_PROJECTED = 28 };
// A projected triangle: three vertices of eight doubles (x*w, y*w, w, u, v,
// r, g, b), then six words (texture page, palette x, y, raw, blend mode,
// projective).
constexpr uint32_t GL_PROJECTED_BYTES = 216;
constexpr uint32_t GL_FG_VIEW_BYTES = 84;

// Installed by the frame generator (render thread callbacks; any may be null).
struct GlFgHooks {
    // Every replayed record, before it executes, while generation is on.
    void (*capture)(uint16_t type, uint16_t arg, const void *payload, uint32_t bytes) = nullptr;
    // The render thread's timer: the next deadline (rb_now_ns) or 0.
    uint64_t (*timer)(uint64_t now_ns) = nullptr;
    // The render thread is about to give the context away: a held frame
    // must reach the window first.
    void (*before_release)() = nullptr;
    // Forget every captured record (generation switched, method changed,
    // VRAM replaced under the guest).
    void (*reset)() = nullptr;
    // Delete the generator's GL objects (context current): `all` also the
    // targets, else only the reprojection's objects.
    void (*free_objects)(int all) = nullptr;
};
void gl_fg_set_hooks(const GlFgHooks &hooks);
const GlFgHooks &gl_fg_hooks();

// "frame_generation": on or off (the forced flag follows PSX_FRAME_GEN_FORCE
// starting with '1'); the render thread is drained first. Turning it off
// deletes the generator's objects; either way its state is reset.
void gl_frame_generation(int on);
int gl_frame_generation_get();
int gl_frame_generation_forced();
// "frame_generation_method": 0 redraw, 1 reprojection.
void gl_frame_generation_method(int method);
int gl_frame_generation_method_get();
// The reprojection cannot run here (its programs failed): back to redraw
// without draining (render thread).
void gl_frame_generation_method_fallback();
// The display refresh to fill and the guest's frame rate (stored atomically;
// a guest rate not above 1 is not stored).
void gl_set_frame_gen_rates(double target_hz, double guest_hz);
double gl_fg_target_hz();
double gl_fg_guest_hz();

// Another renderer operation replaced VRAM under the guest (or took the
// context from the render thread): the frame records no longer describe
// what is on the surfaces. Honoured at the next recorded present.
void gl_fg_request_reset();
// The render thread's present handler takes the request (1 once).
int gl_fg_take_reset_request();
// Frame generation off, its rates, counts, hold and clock back to their
// first values; the installed hooks stay (tests).
void gl_fg_state_reset();

// Dynamic resolution stepped down (kind 0) or is over budget (kind 1):
// frame generation holds off for `seconds` (0.1 when not positive). Only
// while generation is on; the reprojection method ignores kind 1 and holds
// at most 0.05 s. The hold only ever moves later.
void fg_note_dynres_event(int kind, double seconds);
// The same for the dynamic-resolution controller's notice (its reason text
// says which kind: "dynres over budget" is kind 1).
void fg_note_dynres_hold(double seconds, const char *reason);
// The hold as the present handler reads it: the time it lasts until (ns on
// the frame-generation clock, 0 none) and its reason; `posted` is 1 once
// after each new notice.
uint64_t gl_fg_hold_until(const char **reason, int *posted);
// Forgets the hold (tests that move their clock back).
void gl_fg_clear_hold();
// The frame-generation clock (the render ring's, or one a test injected).
uint64_t gl_fg_now_ns();
void gl_fg_set_clock(uint64_t (*fn)());

// One triangle's view data from the geometry engine: identities, view-space
// X, Y, Z per vertex, projection distances, and the screen positions. Goes
// into the ring as record 38 while generation is on and the render thread
// records; dropped otherwise.
void gl_fg_record_view(const uint32_t ident[3], const int32_t view[9], const int32_t h[3], const int xs[3],
                       const int ys[3]);
// Number of view records queued so far (all runs).
uint64_t gl_fg_view_records();

// ---- generator primitives (render thread, context held) --------------------

// What the drawing executors change and the generator must put back.
struct GlFgSaved {
    int semi_enabled, semi_mode, set_mask, check_mask;
    int tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int mod_r, mod_g, mod_b, mod_raw;
    int precise_on;
    float px[3], py[3];
    int vertex_w_on;
    float w[3];
    int depth_on;
    float z[3];
    int draw_x1, draw_y1, draw_x2, draw_y2, draw_off_x, draw_off_y;
    int dither;
    GlRect index_refresh, readback, stencil_rebuild, last_mark, semi_unquantised, semi_prev[2], semi_last[2];
    int gpu_newer, stencil_consistent;
    uint64_t tiles[32];
    uint64_t prims_frame, prims_total, tex_prims_total;
    GLuint scaled_fbo, scaled_tex;
    int wide_x;  // display x of the native-wide surface selected before (-1 none)
    int wide_view[4];        // the native-wide view (active, shift, insets)
    int wide_state_valid;    // the widescreen layer's recorded answers, when kept
    int32_t wide_state[3];
    int active;
};
// Flushes the batches and pending uploads, saves the state and points the
// drawing executors at (fbo, texture) instead of the scaled surface, with
// the generating flag set (the CPU copy and its dirty records are left
// alone). The per-draw precise flags start off, and no native-wide surface
// is selected (the real frame's surfaces are not drawn on).
void gl_fg_redirect_begin(GlFgSaved *saved, GLuint fbo, GLuint texture);
// For a native-wide frame: the surface of display_x is `framebuffer` (the
// generator's wide target) while the redirection lasts, and no other
// display x has one. Call after gl_fg_redirect_begin. `whole`: the
// target's centre band keeps what is drawn on it (its picture was warped
// there and is not replaced by the 4:3 band at the present), so on the
// native-wide fast path draws inside the band land on it as well.
void gl_fg_redirect_wide(GLuint framebuffer, int display_x, int whole);
// Flushes what was drawn and puts everything back (the native-wide view,
// the widescreen layer's recorded answers and the selection included).
void gl_fg_redirect_end(GlFgSaved *saved);
// Runs one recorded operation through the replay's executors.
void gl_fg_replay_record(uint16_t type, const void *payload, uint32_t bytes);
// Draws a recorded triangle (types 9 to 12, and projected triangles) at new
// positions (VRAM pixels, fractions allowed: they go in as precise
// positions). 0 when the record is not a triangle or a position is not a
// number.
int fg_replay_primitive(uint16_t type, const void *payload, uint32_t bytes, const float xs[3], const float ys[3]);
// Switches the per-draw precise-XY, vertex-w and precise-depth flags off.
void gl_fg_clear_primitive_flags();
