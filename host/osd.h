// On-screen display: short messages (toasts), the status line of the FPS
// readout and the volume bar, rasterised into small 0xAARRGGBB images with
// a built-in 8x8 font and drawn over the software present. Main thread only.
#pragma once
#include <cstdint>

struct SDL_Renderer;

// A toast of at most 63 characters for `duration_ms` (0 or less: 2000 ms);
// null or empty text is ignored; a new toast replaces the current one.
void host_osd_toast(const char *text, int duration_ms);
// The status line (63 characters at most); null or empty clears it.
void host_osd_set_status(const char *text);
// Master volume: steps by delta (clamped 0..100) and shows the bar for
// 2000 ms; returns the new volume. Set does not show the bar and makes the
// value the one kept (the start-up value from settings.toml).
int host_volume_step(int delta);
int host_volume_get();
void host_volume_set(int volume);
// Whether the volume keys moved the volume away from the kept value, and
// marking the current value as kept.
bool host_volume_unsaved();
void host_volume_mark_saved();

// Image providers: 1 with the image, 0 with null and zeros.
int host_osd_text_image(const uint32_t **pixels, int *width, int *height);
int host_osd_volume_image(const uint32_t **pixels, int *width, int *height);
// The save-state picker's picture while it is shown.
int host_osd_menu_image(const uint32_t **pixels, int *width, int *height);
int host_osd_image_none(const uint32_t **pixels, int *width, int *height);
// 1 while something shows or has just disappeared (an upload is due).
int host_osd_dirty();
void host_osd_clear_dirty();
// Composes the layers onto the software present's renderer.
void host_osd_draw_sdl(SDL_Renderer *renderer);

// A point of the window (its own units, window_w x window_h of them) in
// the modal picture (the disc Game menu's, 640x480) as the last present
// showed it: the software present's placement, else the picture stretched
// over the window as the OpenGL present draws it. False outside it.
bool host_osd_menu_point(int x, int y, int window_w, int window_h, int *ix, int *iy);

// The current toast text (empty when none shows) and the status line.
const char *host_osd_toast_text();
const char *host_osd_status_text();
// The glyph rows of a character (outside 32..126: '?').
const uint8_t *host_osd_glyph(int ch);
// The millisecond clock the expiries use (SDL_GetTicks by default; tests
// install their own). Null restores the default.
void host_osd_set_clock(uint32_t (*now_ms)());
// Forgets every message, image and texture (tests, teardown).
void host_osd_reset();
