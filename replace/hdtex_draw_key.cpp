/*
 * Turns a draw's packed page and window values into a texture key, and reads back the palette that
 * such a key points at.
 */
#include "replace/hdtex_draw_key.h"

bool hdtex_make_draw_key(const uint16_t *vram, uint32_t tpage, int clut_x, int clut_y, const int b[4],
                         uint32_t window, HdTexDrawKey *out) {
    if (!vram || !b || !out)
        return false;
    const int mode = int((tpage >> 7) & 3);
    if (mode == 3 || b[0] < 0 || b[1] < 0 || b[2] > 255 || b[3] > 255 || b[2] < b[0] || b[3] < b[1])
        return false;
    const int mx = int(window & 31), my = int((window >> 5) & 31);
    const int ox = int((window >> 10) & 31), oy = int((window >> 15) & 31);
    // Mask and offset count in steps of 8 texels: with mask 1 and offset 1, texel 5 becomes 13.
    auto wrap = [](int t, int mask, int off) { return (t & ~(mask * 8)) | ((off & mask) * 8); };
    int umin = 255, umax = 0, vmin = 255, vmax = 0;
    // Wrapping is not monotonic, so the two ends alone would mislead: with mask 1 and offset 0,
    // texels 4 to 11 end at 4 and 3 but cover 0 to 7.
    for (int u = b[0]; u <= b[2]; u++) {
        const int w = wrap(u, mx, ox);
        umin = w < umin ? w : umin;
        umax = w > umax ? w : umax;
    }
    for (int v = b[1]; v <= b[3]; v++) {
        const int w = wrap(v, my, oy);
        vmin = w < vmin ? w : vmin;
        vmax = w > vmax ? w : vmax;
    }
    HdTexDrawKey k;
    k.page_x = uint16_t((tpage & 0xF) * 64);
    k.page_y = uint16_t(((tpage >> 4) & 1) * 256);
    k.mode = uint8_t(mode);
    k.u_min = uint8_t(umin);
    k.u_max = uint8_t(umax);
    k.v_min = uint8_t(vmin);
    k.v_max = uint8_t(vmax);
    k.clut_x = uint16_t(clut_x);
    k.clut_y = uint16_t(clut_y);
    k.vram = vram;
    // The pointer carries no length, so the caller must supply the whole image of 1024 by 512
    // words.
    k.vram_words = 524288;
    *out = k;
    return true;
}

int hdtex_draw_key_palette(const HdTexDrawKey &key, uint16_t out[256]) {
    const int count = key.mode == 0 ? 16 : key.mode == 1 ? 256 : 0;
    for (int i = 0; i < count; i++)
        out[i] = key.vram[size_t(key.clut_y % 512) * 1024 + size_t((key.clut_x + i) % 1024)];
    return count;
}
