// CPU build of the display area.
#include "present/sw_frame.h"

#include <cstddef>

#include <vector>

#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

// 15-bit pixel to 0xFFRRGGBB under the GPU's current colour profile, built
// once per profile from the GPU's own pixel conversion.
std::vector<uint32_t> lut;
int lut_profile = -1;

// Rebuilds the table when the profile changes, by feeding all 32768 pixel values through
// gpu_display_pixel in 32 rows of 1024.
const uint32_t *colour_lut() {
    int profile = gpu_color_profile();
    if (profile != lut_profile || lut.empty()) {
        lut.assign(32768, 0);
        std::vector<uint16_t> row(1024);
        // Describes the scratch row as a 1024 x 1 display, so column i converts the value base +
        // i.
        GpuDisplayInfo one{};
        one.width = 1024;
        one.height = 1;
        for (uint32_t base = 0; base < 32768; base += 1024) {
            for (uint32_t i = 0; i < 1024; i++) row[i] = uint16_t(base + i);
            for (uint32_t i = 0; i < 1024; i++) {
                uint8_t r, g, b;
                gpu_display_pixel(row.data(), &one, int(i), 0, &r, &g, &b);
                lut[base + i] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            }
        }
        lut_profile = profile;
    }
    return lut.data();
}

}  // namespace

bool present_build_display(const GpuDisplayInfo &info, uint32_t *out, uint64_t capacity, int trailing_margin,
                           int *black_frames, SwFrame *frame) {
    if (!out || !frame || info.disabled || info.width <= 0 || info.height <= 0) return false;
    int w = info.width;
    int h = (info.depth24 && info.full_height > 0) ? info.full_height : info.height;
    // Multiplied in 64 bits, so a large size cannot wrap and pass the test.
    if (uint64_t(w) * uint64_t(h) > capacity) return false;
    frame->width = w;
    frame->height = h;
    frame->lines = h;
    frame->depth24 = info.depth24 != 0;
    if (info.depth24) {
        // A result of 0 or less falls through to the pixel-by-pixel loop below. The black-frame
        // countdown moves only when this conversion succeeded and the row has at least 8 pixels.
        if (gpu_convert_display24(&info, out, w, trailing_margin) > 0) {
            if (black_frames && w >= 8 && *black_frames > 0) {
                (*black_frames)--;
                for (uint64_t i = 0; i < uint64_t(w) * uint64_t(h); i++) out[i] = 0xFF000000u;
            }
            return true;
        }
    }
    if (info.depth24) {
        for (int r = 0; r < h; r++) {
            uint32_t *row = out + std::size_t(r) * std::size_t(w);
            for (int c = 0; c < w; c++) row[c] = 0xFF000000u | gpu_display_pixel_rgb(&info, c, r);
        }
        return true;
    }
    const uint32_t *table = colour_lut();
    for (int r = 0; r < h; r++) {
        // Rows wrap at 512 and each holds 1024 pixels: y = 500 with r = 20 gives row 520 & 511 =
        // 8, at offset 8192.
        const uint16_t *line = gpu_vram_array + (std::size_t((unsigned(info.y) + unsigned(r)) & 511) << 10);
        uint32_t *row = out + std::size_t(r) * std::size_t(w);
        const unsigned x0 = unsigned(info.x) & 1023;
        // A row that stays inside the 1024 columns is read straight. Otherwise each column wraps:
        // from x0 = 900 with w = 320, column c = 124 reads VRAM column 0.
        if (x0 + unsigned(w) <= 1024) {
            const uint16_t *src = line + x0;
            // The mask drops bit 15, which keeps the index inside the 32768 entries.
            for (int c = 0; c < w; c++) row[c] = table[src[c] & 0x7FFF];
        } else {
            for (int c = 0; c < w; c++) row[c] = table[line[(x0 + unsigned(c)) & 1023] & 0x7FFF];
        }
    }
    return true;
}

int present_wide_display_x(const GpuDisplayInfo &info) { return ws_wide_width() > 0 ? ws_present_x() : info.x; }

bool present_build_wide_display(const GpuDisplayInfo &info, int wide_width, uint32_t *out, uint64_t capacity,
                                SwFrame *frame) {
    if (!out || !frame || info.disabled || info.depth24 || info.width <= 0 || info.height <= 0) return false;
    if (wide_width <= info.width || wide_width > 4096) return false;
    int s = rb_get_scale();
    if (s < 1) s = 1;
    // At scale 4 a display 428 wide and 240 high becomes 1712 x 960, so `out` must hold 1,643,520
    // pixels.
    const uint64_t w = uint64_t(s) * uint64_t(wide_width), h = uint64_t(s) * uint64_t(info.height);
    if (w * h > capacity) return false;
    if (rb_render_wide_display(out, int(w * 4), present_wide_display_x(info), info.y, info.height) <= 0) return false;
    frame->width = int(w);
    frame->height = int(h);
    // Stays at the unscaled line count, unlike height, because framing works in display lines.
    frame->lines = info.height;
    frame->depth24 = false;
    return true;
}
