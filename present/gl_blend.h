// Temporal frame blending on OpenGL: keeps the last two guest pictures as
// textures and, between guest frames, presents cross-fades of them at the
// requested present rate (no motion information). Modes: linear blend,
// change-adaptive blend (strongly changed pixels snap to the nearer
// picture) and hold (whole frames). Runs on the thread that composes.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

struct BlendSettings {
    int enabled = 0;
    double present_rate = 60.0;  // 1..1000
    double guest_rate = 59.94;   // 1..1000, not above the present rate
    int mode = 0;                // 0 linear, 1 change-adaptive, 2 hold
    int flip_aware = 0;
    int suspended = 0;
    double host_hz = 0.0;        // the display refresh the renderer was told
    int diag = 0;                // PSX_GL_INTERP_DIAG
};
// The "set_interpolation" operation: the present rate is the larger of
// presents_per_s (host_hz when not positive) and guest_fps; blending turns
// on when `on`, 1 <= guest_fps <= 1000 and the present rate <= 1000. Type 1
// blends change-adaptively, 2 holds whole frames, anything else blends
// linearly. Prints whether blending is enabled. A change of the on state
// or of either rate starts a new history.
void gl_set_interpolation(int on, double host_hz, double presents_per_s, double guest_fps, int type);
// The "set_interpolation_source" operation: source 1 follows the guest's
// flips (a picture is captured only when the guest shows a new one); any
// other source captures every present.
void gl_set_interpolation_source(int source);
// 1 while blending presents (a context, blending on and not suspended).
int gl_interpolation_active();
// Readers of the blend state for the diagnostics (null outputs skipped).
void gl_interpolation_diag(int32_t *enabled, int32_t *suspended, int32_t *history, double *host_hz,
                           double *present_rate, uint64_t *swaps);
void gl_interpolation_source_diag(int32_t *flip_aware, int32_t *flip_period, uint64_t *captures,
                                  uint64_t *duplicates);
// "set_interpolation" and friends: stores the settings and resets.
void gl_blend_configure(const BlendSettings &settings);
const BlendSettings &gl_blend_settings();
// Temporal interpolation held off (1) or allowed again (0): a change drops
// the history, so blending restarts from the next real picture. Queued
// while the render thread records; the second form applies it at once.
void gl_set_interpolation_suspended(int on);
void gl_blend_set_suspended(int on);

// Whether VR output is ready (null: never). While it is, nothing is
// captured or blended; each change of it starts a new history.
extern bool (*gl_blend_vr_ready)();

// 0 not captured, 1 the same picture again (flip-aware), 2 captured.
int gl_blend_capture(GLuint framebuffer, int x, int y, int w, int h, int linear, int letterbox_4_3, int source_kind,
                     int display_x, int display_y, int dirty);
// The same from a surface of `scale` texels per pixel (native-wide).
int gl_blend_capture_scaled(GLuint framebuffer, int scale, int x, int y, int w, int h, int linear, int letterbox_4_3,
                            int source_kind, int display_x, int display_y, int dirty);
// Presents the blended frames due in this capture interval, then waits for
// its end (on the pacer's clock). With the diagnostics switch on, reports
// captures and presents per second at most every 5 seconds.
void gl_blend_cadence_tick();
// One blended frame into the window, then the present finish.
int gl_blend_present(GLuint older, GLuint newer, float alpha, int change_adaptive);
void gl_blend_reset();
// The two history textures (older, newer) and the capture count.
void gl_blend_history(GLuint *older, GLuint *newer, int *count);
// Their size in texels.
void gl_blend_history_size(int *w, int *h);

struct BlendStats {
    uint64_t captures, presents, skipped_repeats;
};
BlendStats gl_blend_stats();
// Flip-aware source: presents per guest picture (1..4, 1 before pictures).
int gl_blend_flip_period();
// Forgets GL object ids (the context went away).
void gl_blend_forget();
