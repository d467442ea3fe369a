// The software-present measurement shared by the window and presentation
// benchmarks: a window of the asked size (the current X display when
// DISPLAY is set, else SDL's offscreen driver), a guest display area set up
// in VRAM, and per iteration the frame end's software present: the CPU
// build of the display area, the upload and draw, and SDL's present.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

enum class SwPicture {
    still,     // the same 15-bit picture every frame (menus, the no-disc screen)
    changing,  // every row of the 15-bit picture changes every frame (3D scenes)
    depth24,   // a 24-bit picture whose rows change every frame (movies)
};

// Fills VRAM with a 320x240 picture at (0,0) and programs the GPU to show it
// (15-bit, or 24-bit when depth24).
void sw_display_setup(bool depth24);
// Changes every row of the shown picture (seed varies per call).
void sw_display_touch(uint32_t seed, bool depth24);

// Runs the software present of the display area in a window_w x window_h
// window until the state is done. Counters: presents, and "upload_rows",
// the picture rows sent to the texture per present.
void run_sw_present(benchmark::State &state, int window_w, int window_h, SwPicture picture);

}  // namespace bench
