// Two optional treatments of the CPU-built picture before it is shown:
// 60 FPS smoothing (a game that shows each picture twice gets the mean of
// the old and the new picture in place of the first new one) and the frame
// blend (every picture mixed half and half with the one before). Both work
// in place on 0xFFRRGGBB pixels. Main thread only.
#pragma once
#include <cstdint>

// PSX_SMOOTH_60FPS (a number, on when not 0) and PSX_FRAME_BLEND (on when
// its first character is '1'), read on first use.
bool host_60fps_smoothing_enabled();
bool host_frame_blend_enabled();
// Start-up's settled 60 FPS smoothing (the switch folded into the start-up
// settings), replacing the switch's own reading.
void host_60fps_smoothing_set(bool on);

// Smooths `pixels` (width x height) when allowed and switched on; forgets
// its saved picture otherwise.
void host_60fps_smoothing(uint32_t *pixels, int width, int height, bool allowed);
void host_60fps_smoothing_reset();

// Blends `pixels` with the previous picture of the same pixel count (at
// most 0x50000 pixels; larger pictures are left alone).
void host_frame_blend(uint32_t *pixels, int width, int height);
void host_frame_blend_reset();

// Reads the switches again (tests).
void host_smoothing_switches_reset();
