// The game window presented through OpenGL: the renderer draws into its
// scaled VRAM surface on the window's own context, and each guest frame is
// composed from that surface into the window's back buffer, with the
// on-screen overlays drawn over it, a pending screenshot read back, and the
// buffers swapped (or handed to the present thread). Main thread only.
#pragma once
#include <cstdint>
#include <string>

// The on-screen overlay images the host draws over every frame (0xAARRGGBB,
// rows top-down): 1 with an image, 0 with none.
using PresentOsdImageFn = int (*)(const uint32_t **pixels, int *width, int *height);
struct PresentGlWindowHooks {
    PresentOsdImageFn text = nullptr;    // top-left, 8 px margins (scaled)
    PresentOsdImageFn volume = nullptr;  // right edge, centred vertically
    PresentOsdImageFn menu = nullptr;    // a modal picture, centred under the others
    int (*osd_dirty)() = nullptr;        // an overlay changed since the last present
    void (*osd_clear_dirty)() = nullptr;
};
void present_gl_window_set_hooks(const PresentGlWindowHooks &hooks);

// Makes composition part of the renderer's context creation: call before
// gl_context_create on the game window.
void present_gl_window_prepare();
// After a successful context creation: composition follows the renderer's
// surface from now on. 0 is the detach (teardown).
void present_gl_window_attach(int on);
int present_gl_window_active();

// The display area (x, y, w, h in VRAM pixels) of the renderer's surface
// into the window. 1 when a frame was shown, 0 when nothing could have
// changed since the last one (the window keeps showing it).
int present_gl_window_display(int x, int y, int w, int h, int linear, int letterbox_4_3);
// A picture built on the CPU (24-bit display): w x h pixels 0xFFRRGGBB,
// rows top-down, `lines` of them displayed (short displays are centred).
void present_gl_window_pixels(const uint32_t *pixels, int w, int h, int lines, int letterbox_4_3);
// A black frame (display off).
void present_gl_window_blank();

// Reads the window's back buffer (w x h RGB, rows top-down); false without
// a window picture.
bool present_gl_window_read(int *width, int *height, std::string *rgb);
// Screenshots served at the GL present finish so far.
uint64_t present_gl_window_shots();
