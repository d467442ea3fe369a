// How presentation reaches the native-wide surfaces: the native-wide layer
// installs a source that finds the surface of a display position and
// describes it; presentation composes the wide display from it. Without a
// source (or a surface for that position) the caller presents the 4:3
// display the normal way.
#pragma once

struct GlWidePresentView {
    unsigned texture = 0, framebuffer = 0;
    int wide_width = 0;       // W: native pixels across, margins included
    int margin = 0;           // M native pixels on each side of the centre band
    int scale = 1;            // texels per native pixel of what is drawn now
    int allocated_scale = 1;  // of the texture (above `scale` under dynamic resolution)
    int fast = 0;             // the centre band is copied from the 4:3 surface at present time
    int accurate = 0;         // channels hold 5-bit values as k * 8 / 255 (as the 4:3 surface's)
};

struct GlWidePresentSource {
    // Fills `out` for the surface whose display x equals display_x; 0 when
    // no surface has that display x. GL thread.
    int (*lookup)(int display_x, GlWidePresentView *out) = nullptr;
    // Main thread: 1 when a surface for display_x exists or is claimed (the
    // render thread's surfaces as the main thread predicts them).
    int (*has)(int display_x) = nullptr;
    // Fast path: copy the 4:3 centre into the surface before it is shown.
    void (*copy_center)(unsigned framebuffer, int display_x, int y, int h) = nullptr;
    // Row tracking: widen the surface's presented rows to [y0, y1).
    void (*track_rows)(int display_x, int y0, int y1) = nullptr;
};
void gl_set_wide_present_source(const GlWidePresentSource &source);
const GlWidePresentSource &gl_wide_present_source();
