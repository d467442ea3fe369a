/*
 * Turns the emulated display into plain RGB pictures and checks them against golden PNG files. Two
 * functions capture, one through the GPU's pixel reader and one from the renderer's wide surface,
 * and both report failure as a picture of size zero. test_picture_check refuses such a picture,
 * then either rewrites the golden file or compares with it. On a mismatch it saves the picture and
 * asks test_output to keep its folder.
 */
#include "tests/support/pictures.h"

#include <cstdlib>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "tests/support/test_output.h"

TestPicture test_picture_displayed() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    TestPicture p;
    if (info.width <= 0 || info.height <= 0 || info.depth24) return p;
    p.width = info.width;
    p.height = info.height;
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            // The pixel comes packed as 0xRRGGBB, so 0x123456 is stored as the bytes 0x12, 0x34,
            // 0x56.
            const uint32_t c = gpu_display_pixel_rgb(&info, x, y);
            uint8_t *o = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
            o[0] = uint8_t(c >> 16);
            o[1] = uint8_t(c >> 8);
            o[2] = uint8_t(c);
        }
    return p;
}

TestPicture test_picture_wide(int wide_width, int display_x) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    TestPicture p;
    const int s = rb_get_scale() < 1 ? 1 : rb_get_scale();
    if (wide_width <= 0 || info.height <= 0 || info.depth24) return p;
    // Both sides grow with the scale: 400 columns by 240 lines at scale 2 give 800 x 480. The row
    // pitch passed below is in bytes, four per pixel.
    const int w = wide_width * s, h = info.height * s;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // Anything short of the full w * h counts as no surface. The size of `p` is set only after
    // this, so the early return hands back an empty picture.
    if (rb_render_wide_display(px.data(), w * 4, display_x < 0 ? info.x : display_x, info.y, info.height) < w * h)
        return p;
    p.width = w;
    p.height = h;
    p.rgb.resize(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        p.rgb[3 * i] = uint8_t(px[i] >> 16);
        p.rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        p.rgb[3 * i + 2] = uint8_t(px[i]);
    }
    return p;
}

// Divides by the pairs of neighbours, one fewer per row than the pixels, hence the minimum width
// of 2. A single row of (10,20,30) and (13,18,30) gives 3 + 2 + 0 = 5 over one pair, so 5.0.
double test_picture_roughness(const TestPicture &pic) {
    if (pic.width < 2 || pic.height < 1) return 0.0;
    uint64_t sum = 0;
    for (int y = 0; y < pic.height; y++) {
        const uint8_t *row = &pic.rgb[size_t(y) * size_t(pic.width) * 3];
        for (int x = 0; x + 1 < pic.width; x++)
            for (int c = 0; c < 3; c++) sum += uint64_t(std::abs(int(row[x * 3 + c]) - int(row[x * 3 + 3 + c])));
    }
    return double(sum) / (double(pic.width - 1) * double(pic.height));
}

bool test_picture_update_golden() {
    const char *u = std::getenv("QV_UPDATE_GOLDEN");
    return u && std::string(u) == "1";
}

std::string test_picture_check(const TestPicture &pic, const std::string &golden, const std::string &actual) {
    if (pic.width <= 0 || pic.height <= 0) return "no picture to compare";
    if (test_picture_update_golden())
        return stbi_write_png(golden.c_str(), pic.width, pic.height, 3, pic.rgb.data(), pic.width * 3)
                   ? std::string()
                   : "cannot write " + golden;
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels makes a golden file with alpha load in the same layout as `pic.rgb`.
    stbi_uc *expected = stbi_load(golden.c_str(), &w, &h, &n, 3);
    if (!expected) return golden + ": " + stbi_failure_reason();
    size_t differing = 0;
    if (w == pic.width && h == pic.height) {
        // Steps a whole pixel at a time, so a pixel wrong in all three channels still counts once.
        for (size_t i = 0; i < pic.rgb.size(); i += 3)
            differing += expected[i] != pic.rgb[i] || expected[i + 1] != pic.rgb[i + 1] ||
                         expected[i + 2] != pic.rgb[i + 2];
    }
    stbi_image_free(expected);
    std::string why;
    if (w != pic.width || h != pic.height)
        why = golden + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the picture made " +
              std::to_string(pic.width) + "x" + std::to_string(pic.height);
    else if (differing)
        why = std::to_string(differing) + " pixels differ from " + golden;
    else
        return {};
    stbi_write_png(actual.c_str(), pic.width, pic.height, 3, pic.rgb.data(), pic.width * 3);
    test_output_keep();
    return why + "; the picture made is " + actual;
}
