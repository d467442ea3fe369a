// What the native-wide surface files share: the surface set's record and
// the helpers both the surface management (gl/gl_wide.cpp) and the draw
// path (gl/gl_wide_draw.cpp) use. Internal to those two files.
#pragma once
#include "gl/gl_wide.h"

struct GlWideSlot {
    GLuint fbo, tex, rb;
    int key;   // display x, -1 free
    int scale; // internal scale it was made at
};

// The surface set, the selected surface and its view, the backdrop stretch,
// the copy program and the counters; the claim fields are the recording
// side's view of the render thread's slots. Touched by the thread that owns
// the context (the recording side's fields by the main thread);
// gl_wide_forget drops the surfaces and the program.
struct GlWideState {
    int W = 0, M = 0;
    int view_active = 0, shift = 0, inset_l = 0, inset_r = 0;
    GlWideSlot slot[4] = {{0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}};
    GLuint current = 0;
    int current_x = -1;
    int limit_reported = 0;
    int fast_option = 0;
    int stretch_on = 1, stretch_pct = 0, negative_pct = 0, threshold = 24, tag_mode = 1;
    GLuint prog_copy = 0;
    GLint u_rect = -1, u_size = -1, u_src = -1, u_dst_scale = -1, u_src_delta = -1, u_mod = -1, u_raw = -1,
          u_accurate = -1;
    GlWideCounters counters{};
    int claim_W = 0, claim_M = 0, claim_keys[4] = {-1, -1, -1, -1}, claim_selected = 0;
    // Frame generation's wide target while it draws a frame (0: none) and
    // the display x it stands for.
    GLuint redirect_fbo = 0;
    int redirect_x = -1;
    // Set when the target's centre band keeps what was drawn on it (a warped
    // picture that the 4:3 band will not be copied over): on the fast path,
    // draws inside the band then go to the target as well.
    int redirect_whole = 0;
};
extern GlWideState gl_wide_state;

// The surfaces' internal scale (at least 1).
int gl_wide_surface_scale();
// The widescreen layer's state as the drawing thread sees it: 0 the
// untagged option, 1 the widescreen width, 2 the surface option.
int gl_wide_layer_state(int which);
// The packet being drawn: its backdrop tag class, and whether it was
// tagged recently.
int gl_wide_packet_tagged();
int gl_wide_packet_tag_recent();
