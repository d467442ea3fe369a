// Presentation entries of the OpenGL renderer besides the display-area
// compose: a frame the CPU already converted to 32-bit pixels (movies, the
// 24-bit display), a black frame, and the held frame shown again while the
// guest produces none. Main thread, GL context current.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

// pixels: width x height 0xAARRGGBB words, rows top-down. movie selects the
// movie filter; visible_width (0 = all) crops to the leading columns.
void gl_present(const uint32_t *pixels, int width, int height, int movie, int letterbox_4_3, int visible_width);
void gl_present_blank();
// 1 when a held frame was shown.
int gl_present_hold_last();
// Copies the window into the held-frame texture (after every present).
void gl_capture_last_present();
// Movie filter 0..3 (0 nearest, else linear), chroma smoothing for 24-bit
// movie frames, and the 24-bit display flag.
void gl_present_set_movie(int filter, int chroma, int depth24);
void gl_present_entry_forget();

struct PresentBox {
    int x, y, w, h;
    float u_right;  // right texture edge after cropping
};
// The box of a CPU frame in a ww x wh window (short frames and cropping).
PresentBox gl_present_cpu_box(int ww, int wh, int width, int height, int letterbox_4_3, int visible_width,
                              int aspect_num, int aspect_den);
