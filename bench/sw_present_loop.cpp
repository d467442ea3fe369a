// The software-present loop both presentation benchmarks measure.
#include "bench/sw_present_loop.h"

#include <SDL.h>

#include <cstdlib>

#include "gpu/core/gpu.h"
#include "present/sw_frame.h"
#include "present/sw_present.h"
#include "base/env_switch.h"

namespace bench {

void sw_display_setup(bool depth24) {
    gpu_reset(1);
    sw_display_touch(0, depth24);
    gpu_gp1_write(0x08000001u | (depth24 ? 0x10u : 0u));  // 320 wide, NTSC, 15/24-bit
    gpu_gp1_write(0x06C60260u);                          // horizontal range
    gpu_gp1_write(0x07040010u);                          // vertical range: 240 lines
    gpu_gp1_write(0x05000000u);                          // display start (0,0)
    gpu_gp1_write(0x03000000u);                          // display on
}

void sw_display_touch(uint32_t seed, bool depth24) {
    // A 24-bit row of 320 pixels spans 480 VRAM halfwords.
    const int words = depth24 ? 480 : 320;
    for (int y = 0; y < 240; y++) {
        uint16_t *row = gpu_vram_array + size_t(y) * 1024;
        for (int x = 0; x < words; x++) row[x] = uint16_t((uint32_t(x) * 7u + uint32_t(y) * 13u + seed) & 0x7FFF);
    }
}

void run_sw_present(benchmark::State &state, int window_w, int window_h, SwPicture picture) {
    if (!env_raw("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window *w = SDL_CreateWindow("bench", 0, 0, window_w, window_h, 0);
    if (!w) {
        state.SkipWithError(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }
    const bool d24 = picture == SwPicture::depth24;
    present_sw_attach(w);
    present_sw_set_scale(1);
    if (present_sw_init() != 0) {
        state.SkipWithError("software present unavailable");
    } else {
        present_sw_set_vsync(false);
        sw_display_setup(d24);
        uint32_t seed = 0;
        uint64_t rows = 0, presents = 0;
        for (auto _ : state) {
            if (picture != SwPicture::still) sw_display_touch(++seed, d24);
            GpuDisplayInfo info{};
            gpu_get_display_info(&info);
            SwFrame frame;
            present_build_display(info, present_sw_pixels(), present_sw_pixels_capacity(), 8, nullptr, &frame);
            present_sw_draw(frame.width, frame.height, frame.lines, true, true);
            present_sw_present_frame();
            rows += present_sw_last_upload_rows();
            presents++;
        }
        state.counters["presents"] = double(presents);
        state.counters["upload_rows"] = presents ? double(rows) / double(presents) : 0.0;
    }
    present_sw_attach(nullptr);
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace bench
