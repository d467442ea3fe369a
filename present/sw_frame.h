// The guest picture built on the CPU for the software present: the GPU's
// display area converted to 0xFFRRGGBB pixels in the staging buffer.
#pragma once
#include <cstdint>

struct GpuDisplayInfo;

struct SwFrame {
    int width = 0;   // pixels per row
    int height = 0;  // rows built
    int lines = 0;   // display lines the picture stands for (framing)
    bool depth24 = false;
};

// Builds the picture of `info` into `out` (capacity in pixels). A 24-bit
// display uses its full frame height when known and keeps `trailing_margin`
// columns; `black_frames` (may be null), when above 0, is counted down and
// the 24-bit picture is blacked out. False when the display is off, has no
// size or does not fit.
bool present_build_display(const GpuDisplayInfo &info, uint32_t *out, uint64_t capacity, int trailing_margin,
                           int *black_frames, SwFrame *frame);

// The display x whose native-wide surface shows this display: in the
// split-screen layout the shown half's (the widescreen layer's present x,
// the key its surface is drawn under), else the display's own.
int present_wide_display_x(const GpuDisplayInfo &info);

// Builds the native-wide picture of `info`'s display buffer: the wide
// surface of present_wide_display_x, `wide_width` columns at 1x (the base
// width plus both margins), rendered at the backend's scale. False when it does not fit `capacity`
// or the backend has no wide surface for that buffer; the caller then
// builds the plain display instead.
bool present_build_wide_display(const GpuDisplayInfo &info, int wide_width, uint32_t *out, uint64_t capacity,
                                SwFrame *frame);
