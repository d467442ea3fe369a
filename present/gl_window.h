// The game window presented through OpenGL: the renderer draws into its
// scaled VRAM surface on the window's own context, and each guest frame is
// composed from that surface into the window's back buffer, with the
// on-screen overlays drawn over it, a pending screenshot read back, and the
// buffers swapped (or handed to the present thread). Main thread only.
#pragma once
#include "present/gl_entry.h"
#include <cstdint>
#include <string>

// The on-screen overlay images the host draws over every frame (0xAARRGGBB,
// rows top-down): 1 with an image, 0 with none.
using PresentOsdImageFn = int (*)(const uint32_t **pixels, int *width, int *height);
struct PresentGlWindowHooks {
    PresentOsdImageFn text = nullptr;    // left, 8 px margin, below the top band (present_osd_text_top)
    PresentOsdImageFn volume = nullptr;  // right edge, centred vertically
    PresentOsdImageFn menu = nullptr;    // a modal picture, centred under the others
    int (*osd_dirty)() = nullptr;        // an overlay changed since the last present
    void (*osd_clear_dirty)() = nullptr;
    // Runs after the overlay images with the window's pixel size: the
    // input layer's frame capture and present overlay draw there.
    void (*after_overlays)(int width, int height) = nullptr;
};
void present_gl_window_set_hooks(const PresentGlWindowHooks &hooks);

// Where the text layer's top row goes in a picture `height` pixels tall:
// row 51 of every 480, below the game's top line of text (a level name, a
// score) and below the save-state picker's title band and slot count
// (rows 0..49 of its 640x480 picture), and above its first card's label
// (row 76) for a one-line text, so toasts and the FPS readout cover none of
// them. Every present, OpenGL or software, uses it.
inline int present_osd_text_top(int height) { return height > 0 ? int(int64_t(height) * 51 / 480) : 0; }

// Makes composition part of the renderer's context creation: call before
// gl_context_create on the game window.
void present_gl_window_prepare();
// After a successful context creation: composition follows the renderer's
// surface from now on. 0 is the detach (teardown).
void present_gl_window_attach(int on);
int present_gl_window_active();

// The renderer's presentation entries for the display area. Main thread;
// while the render thread runs the present is recorded for it (it composes,
// swaps and applies a pending dynamic-resolution level there), otherwise it
// is composed here and a pending level is applied after it.
//
// The display area (x, y, w, h in VRAM pixels) of the renderer's surface
// into the window: 1 when a frame was shown or recorded, 0 when nothing
// could have changed since the last one (the window keeps showing it).
int gl_present_display(int x, int y, int w, int h, int linear, int letterbox_4_3);
// The native-wide display of the buffer at display x (rows y .. y + h - 1):
// 1 when presented, recorded or found unchanged, 0 when no native-wide
// surface matches (the caller presents the 4:3 display). width_4_3 and
// x_4_3 are the display area (x_4_3 -1: x) the render thread falls back to
// when the surface is gone by the time it composes; x and x_4_3 differ when
// a split display shows one half widened.
int gl_present_wide_display(int x, int y, int h, int linear, int width_4_3 = 0, int x_4_3 = -1);
// 1 when the last of these presents drew nothing because nothing changed.
int present_gl_window_last_skipped();
// A picture built on the CPU: w x h pixels 0xFFRRGGBB, rows top-down,
// `lines` of them displayed (short displays are centred). depth24 says it
// shows a 24-bit display (a movie: the movie filter, the HD movie matcher);
// otherwise it is a 15-bit display the renderer did not compose.
void present_gl_window_pixels(const uint32_t *pixels, int w, int h, int lines, int letterbox_4_3, int depth24,
                              const GlMovieStreamInfo *stream = nullptr);
// A black frame (display off).
void present_gl_window_blank();
// Shows the held frame again (a black frame when there is none) with
// temporal interpolation suspended; 1 when the held frame was shown.
int present_gl_window_hold_last();

// The picture settings of the run: post effects (bloom, FXAA, a user
// preset), scanlines, temporal blending towards a present rate and the
// present thread. Applied at once when the window is attached, else at the
// attach; the scanline pair may change at any frame (a hotkey).
struct PresentGlEffects {
    float bloom = 0.0f;            // 0..2, 0 off (PSX_BLOOM replaces it)
    int aa_mode = 0;               // 0 off, 1 FXAA, 2 FXAA HQ
    std::string post_shader;       // a "pfx 1" preset file, empty for none
    int scanlines = 0;
    float scanline_strength = 0.5f;
    int interpolation = 0;         // temporal blending between guest frames
    int interpolation_mode = 0;    // 0 linear, 1 change-adaptive, 2 hold
    double present_rate = 0.0;     // presents per second; 0: the panel's refresh (60 when unknown)
    double panel_hz = 0.0;
    double guest_rate = 59.94;
    int present_thread = 0;
    int present_slots = 3;
};
void present_gl_window_set_effects(const PresentGlEffects &effects);
const PresentGlEffects &present_gl_window_effects();
void present_gl_window_set_scanlines(int on, float strength);
// The rates temporal blending runs at (the guest's standard or the panel
// changed); nothing when blending is off or nothing changed.
void present_gl_window_set_rates(double guest_rate, double panel_hz);
// 1 while temporal blending presents (and with it paces) the frames.
int present_gl_window_blending();
// Applies temporal blending again as it stands (the render thread started
// and now makes the blended presents); nothing when blending is off.
void present_gl_window_refresh_blending();

// The swap step of a present finish (or the present thread's hand-off),
// for a frame already complete in the window's back buffer.
void present_gl_window_swap();

// Reads the window's back buffer (w x h RGB, rows top-down); false without
// a window picture.
bool present_gl_window_read(int *width, int *height, std::string *rgb);
// Screenshots served at the GL present finish so far.
uint64_t present_gl_window_shots();
