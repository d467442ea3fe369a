// The key of a textured draw as both pack layouts read it: texture page,
// colour depth, the texel bounds after the texture window, the palette
// position and the VRAM image.
#pragma once
#include <cstdint>

struct HdTexDrawKey {
    uint16_t page_x = 0, page_y = 0;
    uint8_t mode = 0; // 0 4-bit, 1 8-bit, 2 15-bit
    uint8_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    uint16_t clut_x = 0, clut_y = 0;
    const uint16_t *vram = nullptr;
    uint64_t vram_words = 0;
};

// Builds the key from the draw's state; false for reserved depth bits or
// bounds outside the page. bounds: first_u, first_v, last_u, last_v.
bool hdtex_make_draw_key(const uint16_t *vram, uint32_t tpage, int clut_x, int clut_y, const int bounds[4],
                         uint32_t texture_window, HdTexDrawKey *out);

// Copies the draw's palette out of VRAM (its row wrapping at the right
// edge) into `out`; returns its length: 16 for 4-bit, 256 for 8-bit and 0
// for 15-bit textures, which have none. The key's VRAM must be whole.
int hdtex_draw_key_palette(const HdTexDrawKey &key, uint16_t out[256]);
