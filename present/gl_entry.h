// Presentation entries of the OpenGL renderer besides the display-area
// compose: a frame the CPU already converted to 32-bit pixels (movies, the
// 24-bit display), a black frame, and the held frame shown again while the
// guest produces none. Main thread, GL context current.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

// The movie stream's facts the host passes with a CPU frame, for the HD
// movie matcher only: guest cycle and frame counters, the state-load epoch,
// the drive's seek count and last read sector, the sector the picture on
// screen was decoded from, and the MDEC's decode count.
struct GlMovieStreamInfo {
    uint64_t guest_cycle = 0, host_frame = 0, epoch = 0, stream_generation = 0;
    int32_t stream_lba = -1, delivered_lba = -1;
    uint32_t decode_serial = 0;
};

// pixels: width x height 0xAARRGGBB words, rows top-down. movie selects the
// movie filter; visible_width (0 = all) crops to the leading columns;
// stream (may be null: all zero) goes to the HD movie matcher.
void gl_present(const uint32_t *pixels, int width, int height, int movie, int letterbox_4_3, int visible_width,
                const GlMovieStreamInfo *stream = nullptr);
void gl_present_blank();

// An HD movie frame in host memory: RGBA8 bytes (R first), rows top-down,
// and a serial that changes whenever the picture does.
struct GlMovieFrame {
    const uint8_t *rgba = nullptr;
    int width = 0, height = 0;
    uint64_t serial = 0;
    // The rectangle of the replaced frame (frame_w x frame_h, its visible
    // width) that the picture stands for; frame_w 0: none given.
    int place_x = 0, place_y = 0, place_w = 0, place_h = 0, frame_w = 0, frame_h = 0;
};
// Presents a movie frame fitted to the window at its own aspect, centred
// with black bars; the texture is uploaded again only for a new serial.
void gl_present_fmv_frame(const GlMovieFrame &frame);
// The same drawn into the window rectangle (vx, vy, vw, vh) (GL's viewport,
// from the bottom-left corner) over the black window.
void gl_present_fmv_frame_at(const GlMovieFrame &frame, int vx, int vy, int vw, int vh);
// The HD movie matcher: offered every CPU frame shown while the display is
// in 24-bit mode (pixels as gl_present's, the visible width, the stream's
// facts); 1 with a replacement frame in `out`. `reset` is told when no
// movie frame is shown.
struct GlMovieMatcher {
    int (*substitute)(const uint32_t *pixels, int width, int height, int visible_width,
                      const GlMovieStreamInfo &stream, GlMovieFrame *out) = nullptr;
    void (*reset)() = nullptr;
};
void gl_present_set_movie_matcher(const GlMovieMatcher &matcher);
// Tells the matcher that no movie frame is shown (display-area presents).
void gl_present_fmv_reset_match();
struct GlMovieStats {
    uint64_t presents, uploads, sub_uploads;
};
GlMovieStats gl_present_fmv_stats();
// 1 when a held frame was shown.
int gl_present_hold_last();
// Copies the window into the held-frame texture (after every present).
void gl_capture_last_present();
// Holds a displayed area instead (temporal blending presents its own
// frames): kind 2 holds the blend history's newest picture, any other kind
// copies (x, y, w, h) of `framebuffer` at `scale` texels per pixel. The
// held area is shown in a 4:3 box or at the display aspect, with the
// linear filter or not; expand5 says the pixels hold 5-bit channels as k*8.
void gl_capture_hold_frame(int kind, GLuint framebuffer, int scale, int x, int y, int w, int h, int letterbox_4_3,
                           int linear, int expand5);
// Forgets the held frame (a state load replaced the machine).
void gl_present_drop_held();
// The held frame's size in pixels (0 x 0 when none is held).
void gl_present_held_size(int *w, int *h);
// Movie filter 0..3 (0 nearest, else linear), chroma smoothing for 24-bit
// movie frames, and the 24-bit display flag.
void gl_present_set_movie(int filter, int chroma, int depth24);
// The "present_d24" operation: whether the next CPU frames come from a
// 24-bit display (a movie). Only such frames are offered to the HD movie
// matcher and get chroma smoothing; for any other the matcher is told that
// no movie frame is shown.
void gl_present_d24(int on);
int gl_present_d24_get();
void gl_present_entry_forget();

struct PresentBox {
    int x, y, w, h;
    float u_right;  // right texture edge after cropping
};
// The box of a CPU frame in a ww x wh window (short frames and cropping).
PresentBox gl_present_cpu_box(int ww, int wh, int width, int height, int letterbox_4_3, int visible_width,
                              int aspect_num, int aspect_den);
