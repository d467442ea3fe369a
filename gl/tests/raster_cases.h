// The drawing cases the OpenGL renderer is checked with against the
// software rasteriser: each runs a sequence of backend operations (fills,
// uploads and copies, sprites, flat rectangles, lines, triangles) over a
// common background and texture set.
#pragma once
#include "gpu/backend/renderer.h"
#include "gl/tests/vram_words.h"

#include <cstdint>
#include <vector>

namespace {

// Textures and CLUTs: a 4-bit page at x 640, an 8-bit page at x 768, a
// 15-bit page at x 832 (rows 256..), CLUTs on row 480. Some texels are 0
// (transparent) and some CLUT entries carry the STP bit.
void setup_textures() {
    std::vector<uint16_t> page(64 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++) {
            uint16_t w = 0;
            for (int n = 0; n < 4; n++) {
                int u = x * 4 + n;
                int idx = ((u / 8) ^ (y / 8)) & 1 ? (u + y) & 15 : ((u * 3 + y) & 7);
                w |= uint16_t(idx << (n * 4));
            }
            page[size_t(y) * 64 + size_t(x)] = w;
        }
    rb_upload(640, 0, 64, 256, page.data());
    std::vector<uint16_t> page8(128 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 128; x++)
            page8[size_t(y) * 128 + size_t(x)] = uint16_t(((x * 2 + y) & 255) | (((x * 2 + 1 + y * 3) & 255) << 8));
    rb_upload(768, 0, 128, 256, page8.data());
    std::vector<uint16_t> page15(256 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            uint16_t c = rgb15((x / 4) & 31, (y / 4) & 31, ((x + y) / 8) & 31);
            if (((x / 16) + (y / 16)) % 5 == 0)
                c |= 0x8000;
            if (((x / 16) + (y / 16)) % 7 == 0)
                c = 0;
            page15[size_t(y) * 256 + size_t(x)] = c;
        }
    rb_upload(704, 256, 256, 256, page15.data());
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) {
        clut[size_t(i)] = rgb15((i * 7) & 31, (i * 13) & 31, (i * 5) & 31);
        if (i % 3 == 0)
            clut[size_t(i)] |= 0x8000;
    }
    clut[0] = 0; // index 0 transparent
    rb_upload(0, 480, 256, 1, clut.data());
}

void background() {
    rb_fill(0, 0, 320, 240, rgb15(6, 12, 20));
    rb_fill(320, 0, 320, 240, rgb15(28, 4, 9));
    for (int i = 0; i < 16; i++)
        rb_fill(i * 20, 240, 10, 200, rgb15(i * 2, 31 - i * 2, i));
}

struct RasterCase {
    const char *name;
    void (*ops)();
    int max_differing;   // pixels allowed to differ (edges of polygons and lines)
    int max_unexplained; // of those, pixels whose colour no neighbour has in the other picture
};

void ops_fill() {
    background();
    rb_fill(1000, 500, 100, 20, rgb15(31, 31, 0)); // wraps in both directions
    rb_fill(0, 300, 2000, 3, rgb15(1, 2, 3));      // cut to 1024 columns
    rb_fill(50, 50, 0, 10, rgb15(31, 0, 0));       // empty
}

void ops_upload_copy() {
    background();
    setup_textures();
    std::vector<uint16_t> px(37 * 23);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = uint16_t((i * 2654435761u >> 7) & 0xFFFF);
    rb_upload(1000, 500, 37, 23, px.data()); // wraps at both edges
    rb_upload(100, 100, 37, 23, px.data());
    rb_copy(100, 100, 110, 105, 37, 23);     // overlapping
    rb_copy(640, 0, 200, 300, 64, 64);
    rb_copy(1000, 10, 10, 400, 100, 8);      // no wrap: 24 columns
    for (int i = 0; i < 50; i++)
        rb_poke(400 + i, 400, uint16_t(i * 1311));
}

void ops_copy_mask() {
    background();
    std::vector<uint16_t> px(32 * 16);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = uint16_t((i * 40503u) & 0xFFFF); // about half carry the mask bit
    rb_upload(500, 300, 32, 16, px.data());
    rb_upload(600, 300, 32, 16, px.data());
    rb_set_mask_bits(1, 0);
    rb_copy(500, 300, 540, 300, 32, 16); // every copied pixel gains the mask bit
    rb_set_mask_bits(0, 1);
    rb_copy(20, 20, 600, 300, 32, 16);   // pixels with the mask bit stay
    rb_set_mask_bits(0, 0);
}

void ops_sprites() {
    background();
    setup_textures();
    const int tp4 = tpage(10, 0, 0), tp8 = tpage(12, 0, 1), tp15 = tpage(11, 1, 2);
    rb_set_modulation(128, 128, 128, 1);
    rb_draw_textured_rect(10, 10, 100, 60, 0, 0, 0, 480, tp4);
    rb_draw_textured_rect(120, 10, 90, 70, 30, 40, 0, 480, tp8);
    rb_draw_textured_rect(10, 100, 128, 100, 200, 180, 0, 480, tp15); // u and v wrap past 255
    rb_set_modulation(200, 90, 40, 0);
    rb_draw_textured_rect(220, 10, 80, 80, 16, 16, 0, 480, tp4);
    rb_draw_textured_rect(150, 100, 64, 64, 0, 0, 0, 480, tp15);
    // Mirrored rectangles.
    rb_set_modulation(128, 128, 128, 0);
    rb_draw_textured_rect_uv(230, 100, 40, 40, 60, 10, 20, 50, 0, 480, tp4);
    // Texture window.
    rb_set_texture_window(0x1F | 0x1C << 5 | 2 << 10 | 1 << 15);
    rb_draw_textured_rect(10, 210, 100, 20, 5, 3, 0, 480, tp8);
    rb_set_texture_window(0);
    // Semi-transparency over the background, every mode.
    for (int mode = 0; mode < 4; mode++) {
        rb_set_semi_transparency(1, mode);
        rb_set_modulation(128, 128, 128, mode & 1);
        rb_draw_textured_rect(330 + mode * 70, 10, 60, 60, 10 * mode, 20, 0, 480, tp4);
        rb_draw_textured_rect(330 + mode * 70, 80, 60, 60, 40, 30 * mode, 0, 480, tp15);
    }
    rb_set_semi_transparency(0, 0);
}

void ops_sprites_mask() {
    background();
    setup_textures();
    const int tp15 = tpage(11, 1, 2), tp4 = tpage(10, 0, 0);
    rb_set_modulation(128, 128, 128, 1);
    rb_set_mask_bits(1, 0);
    rb_draw_textured_rect(20, 20, 50, 50, 0, 0, 0, 480, tp4); // protected area
    rb_set_mask_bits(0, 1);
    rb_draw_textured_rect(40, 40, 60, 60, 100, 100, 0, 480, tp15); // does not touch it
    rb_set_semi_transparency(1, 1);
    rb_draw_textured_rect(0, 0, 90, 30, 10, 10, 0, 480, tp15);
    rb_set_semi_transparency(0, 0);
    rb_set_mask_bits(0, 0);
    rb_draw_flat_rect(200, 200, 10, 10, rgb15(1, 1, 1));
}

void ops_flat_rects() {
    background();
    for (int mode = 0; mode < 4; mode++) {
        rb_set_semi_transparency(1, mode);
        rb_draw_flat_rect(20 + mode * 70, 20, 60, 180, rgb15(20, 10 + mode * 5, 31 - mode * 7));
    }
    rb_set_semi_transparency(0, 0);
    rb_set_draw_area(10, 10, 300, 200);
    rb_draw_flat_rect(0, 150, 320, 100, rgb15(9, 9, 9)); // clipped by the area
    rb_set_draw_area(0, 0, 1023, 511);
}

void ops_triangles() {
    background();
    setup_textures();
    rb_draw_flat_triangle(10, 10, 200, 30, 60, 180, rgb15(31, 20, 0));
    rb_set_dither(1);
    rb_draw_shaded_triangle(220, 10, rgb24(255, 0, 0), 310, 200, rgb24(0, 255, 0), 150, 220, rgb24(0, 0, 255));
    rb_set_dither(0);
    rb_draw_shaded_triangle(330, 10, rgb24(20, 200, 90), 630, 50, rgb24(200, 20, 90), 400, 230,
                            rgb24(90, 90, 255));
    rb_set_semi_transparency(1, 0);
    rb_draw_flat_triangle(0, 0, 300, 100, 100, 230, rgb15(0, 31, 31));
    rb_set_semi_transparency(0, 0);
    rb_set_modulation(128, 128, 128, 0);
    rb_draw_textured_triangle(20, 260, 0, 0, 300, 280, 200, 10, 60, 450, 30, 190, 0, 480, tpage(10, 0, 0));
    rb_set_dither(1);
    rb_draw_shaded_textured_triangle(340, 260, 0, 0, rgb24(255, 128, 64), 630, 300, 250, 20, rgb24(128, 128, 128),
                                     400, 480, 60, 250, rgb24(40, 200, 255), 0, 480, tpage(11, 1, 2), 0);
    rb_set_dither(0);
}

void ops_lines() {
    background();
    rb_draw_flat_line(10, 10, 300, 10, rgb24(255, 255, 0));
    rb_draw_flat_line(10, 20, 10, 200, rgb24(0, 255, 255));
    rb_draw_flat_line(20, 20, 200, 150, rgb24(255, 0, 255));
    rb_draw_shaded_line(300, 200, rgb24(255, 0, 0), 30, 60, rgb24(0, 0, 255));
}

const RasterCase kExact[] = {
    {"fill", ops_fill, 0, 0},
    {"upload_copy", ops_upload_copy, 0, 0},
    {"copy_mask", ops_copy_mask, 0, 0},
    {"sprites", ops_sprites, 0, 0},
    {"sprites_mask", ops_sprites_mask, 0, 0},
    {"flat_rects", ops_flat_rects, 0, 0},
    {"lines", ops_lines, 0, 0},
};

// Above 1x, measured on llvmpipe: of the roughly 150000 pixels the
// triangles cover, 229 along the edges differ (sub-pixel edge positions
// rounded the other way), and inside the two textured triangles (about 58000
// pixels of noisy texels) 25600 more: there the software rasteriser's walk
// takes each row's edge values at the span's end pixels, up to a pixel from
// the true edge, while GL interpolates from the true edges, so many texels
// are their neighbours'. 2332 of the differing pixels take a colour that no
// neighbouring pixel of the software picture has. The limits leave a little
// room above those figures; at 1x none may differ.
const RasterCase kEdges[] = {
    {"triangles", ops_triangles, 26500, 2500},
};

} // namespace
