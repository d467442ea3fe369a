// Software rasteriser VRAM operations: fills, copies, single pixels,
// uploads and reads, and the display built from the 1x or scaled VRAM.
#include "gpu/soft/soft_internal.h"

#include <emmintrin.h>

#include <cstring>

namespace {
// Scratch for the scaled part of a copy: one source row of s x s blocks.
uint16_t copy_block_row[1024 * 4 * 4];

// n pixels from p set to c, eight a store.
void fill_run(uint16_t *p, int n, uint16_t c) {
    // One store writes eight 16-bit pixels, unaligned because p may be any column; the loop after
    // it finishes the remaining zero to seven.
    const __m128i c8 = _mm_set1_epi16(int16_t(c));
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), c8);
    for (; i < n; i++)
        p[i] = c;
}

// Columns x..x+w-1 of a row `width` wide set to c, wrapping past its right
// end to its left (0 <= x < width).
void fill_wrapped(uint16_t *row, int width, int x, int w, uint16_t c) {
    // A run as long as the row covers it entirely. Without this case the second fill below could
    // pass the row's end: width 1024, x 1000 and w 2100 would leave 2076 pixels for it.
    if (w >= width) {
        fill_run(row, width, c);
        return;
    }
    // With width 1024, x 1000 and w 100, 24 pixels go to columns 1000..1023 and 76 to columns
    // 0..75. A run that does not wrap leaves a second length of zero, which writes nothing.
    const int first = std::min(w, width - x);
    fill_run(row + x, first, c);
    fill_run(row, w - first, c);
}
} // namespace

// Neither mask setting is consulted here, unlike in sw_copy: protected pixels are overwritten and
// bit 15 is stored just as colour15 has it.
void sw_fill(int x, int y, int w, int h, uint16_t colour15) {
    if (w < 1 || h < 1)
        return;
    for (int i = 0; i < h; i++)
        fill_wrapped(sw_state.vram + (size_t((y + i) & 511) << 10), 1024, x & 1023, w, colour15);
    if (sw_has_scaled()) {
        const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
        // The origin is wrapped in 1x units before scaling, so it lands on a block corner. Rows
        // then wrap at the scaled height and columns inside fill_wrapped.
        const int bx = (x & 1023) * s, by = (y & 511) * s;
        for (int i = 0; i < h * s; i++)
            fill_wrapped(sw_state.scaled + size_t((by + i) % sh) * size_t(sw), sw, bx, w * s, colour15);
    }
}

// Rows are copied top to bottom, each read in full before it is written. Columns may therefore
// overlap freely, but a destination lower down in the same area feeds later reads: copying three
// rows from y 0 to y 1 spreads row 0 over rows 1, 2 and 3.
void sw_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (w < 1 || h < 1)
        return;
    // The row arrays hold 1024 entries, so the width must be capped before the loops. The same cap
    // lets copy_block_row hold w * s * s pixels for scales up to 4.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const bool check = sw_state.check_mask != 0;
    const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
    const bool scaled = sw_has_scaled();
    const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
    uint16_t row_buf[1024];
    bool written[1024];
    for (int r = 0; r < h; r++) {
        const uint16_t *src = sw_state.vram + (size_t((src_y + r) & 511) << 10);
        uint16_t *dst = sw_state.vram + (size_t((dst_y + r) & 511) << 10);
        for (int i = 0; i < w; i++)
            row_buf[i] = src[(src_x + i) & 1023];
        if (scaled) {
            // The scaled source row is read whole before anything is written.
            for (int j = 0; j < s; j++) {
                // The buffer keeps the s sub-rows one after another, each w * s long. With s 2 and
                // w 3, sub-row 1, pixel 2, column 1 is entry (1 * 3 + 2) * 2 + 1 = 11, the last of
                // 12.
                const uint16_t *srow = sw_state.scaled + size_t(((src_y + r) & 511) * s + j) * size_t(sw);
                for (int i = 0; i < w; i++)
                    for (int k = 0; k < s; k++)
                        copy_block_row[(size_t(j) * w + i) * s + k] =
                            srow[(((src_x + i) & 1023) * s + k) % sw];
            }
        }
        for (int i = 0; i < w; i++) {
            uint16_t *d = dst + ((dst_x + i) & 1023);
            // The destination's bit 15 has to be tested before the store changes it. The answer is
            // kept for the scaled pass, so a whole block follows its 1x pixel and the two images
            // agree on what was protected.
            written[i] = !(check && (*d & 0x8000));
            if (written[i])
                *d = uint16_t(row_buf[i] | mask_or);
        }
        if (scaled) {
            for (int j = 0; j < s; j++) {
                uint16_t *drow = sw_state.scaled + size_t((((dst_y + r) & 511) * s + j) % sh) * size_t(sw);
                for (int i = 0; i < w; i++) {
                    if (!written[i])
                        continue;
                    // The block comes from the scaled source, not from the 1x pixel, so detail
                    // finer than 1x survives the copy.
                    for (int k = 0; k < s; k++)
                        drow[(((dst_x + i) & 1023) * s + k) % sw] =
                            uint16_t(copy_block_row[(size_t(j) * w + i) * s + k] | mask_or);
                }
            }
        }
    }
}

namespace {
// Replicates one 1x pixel over its s x s block. Coordinates are wrapped here, so callers may pass
// x + i beyond 1023, but they must first check that a scaled copy exists.
void scaled_block(int x, int y, uint16_t pixel) {
    const int s = sw_state.scale, sw = sw_state.scaled_width;
    for (int j = 0; j < s; j++) {
        uint16_t *row = sw_state.scaled + size_t((y & 511) * s + j) * size_t(sw) + size_t((x & 1023) * s);
        for (int i = 0; i < s; i++)
            row[i] = pixel;
    }
}

// Rebuilds the scaled copy from 1x alone; any finer detail it held is lost.
void rescale_all() {
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++)
            scaled_block(x, y, sw_state.vram[size_t(y) * 1024 + size_t(x)]);
}
} // namespace

void sw_poke(int x, int y, uint16_t pixel) {
    sw_state.vram[(size_t(y & 511) << 10) + size_t(x & 1023)] = pixel;
    if (sw_has_scaled())
        scaled_block(x, y, pixel);
}

uint16_t sw_vram_read(int x, int y) { return sw_state.vram[(size_t(y & 511) << 10) + size_t(x & 1023)]; }

// The source is tightly packed, w pixels a row, and is stored unchanged: no mask test and no
// forced bit 15.
void sw_upload(int x, int y, int w, int h, const uint16_t *src) {
    if (!src || w < 1 || h < 1)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(sw_state.vram, src, 1024 * 512 * sizeof(uint16_t));
        if (sw_has_scaled())
            rescale_all();
        return;
    }
    // With x 1000 and w 32 the sum is 1032, so the row is stored pixel by pixel with wrapped
    // columns; a single memcpy would run on into the next row.
    const bool wraps = (x & 1023) + w > 1024 || w > 1024;
    for (int j = 0; j < h; j++) {
        uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        const uint16_t *s = src + size_t(j) * size_t(w);
        if (!wraps)
            std::memcpy(row + (x & 1023), s, size_t(w) * sizeof(uint16_t));
        else
            for (int i = 0; i < w; i++)
                row[(x + i) & 1023] = s[i];
        if (sw_has_scaled())
            for (int i = 0; i < w; i++)
                scaled_block(x + i, y + j, s[i]);
    }
}

// Reads the 1x VRAM only, so nothing drawn at a higher scale reaches dst. Rows are packed w pixels
// apart and wrap as in sw_upload.
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    if (!dst || w < 1 || h < 1)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, sw_state.vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    const bool wraps = (x & 1023) + w > 1024 || w > 1024;
    for (int j = 0; j < h; j++) {
        const uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        uint16_t *d = dst + size_t(j) * size_t(w);
        if (!wraps)
            std::memcpy(d, row + (x & 1023), size_t(w) * sizeof(uint16_t));
        else
            for (int i = 0; i < w; i++)
                d[i] = row[(x + i) & 1023];
    }
}

// Output rows start stride_bytes apart, which may exceed w * 4. The result is the number of pixels
// written, zero for refused arguments.
int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (!out || w < 1 || h < 1)
        return 0;
    for (int j = 0; j < h; j++) {
        const uint16_t *row = sw_state.vram + (size_t((y + j) & 511) << 10);
        uint32_t *o = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(stride_bytes) * j);
        for (int i = 0; i < w; i++)
            o[i] = sw_pixel_to_rgb32(row[(x + i) & 1023]);
    }
    return w * h;
}

// The caller's buffer and stride must allow for the scaled size: 320 x 240 at scale 2 writes 640 x
// 480 and returns 307200. Without a scaled copy the 1x size is written instead, and the return
// value shows which happened.
int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (!sw_has_scaled())
        return sw_render_display(out, stride_bytes, x, y, w, h);
    if (!out || w < 1 || h < 1)
        return 0;
    const int s = sw_state.scale, sw = sw_state.scaled_width, sh = sw_state.scaled_height;
    const int W = w * s, H = h * s;
    for (int j = 0; j < H; j++) {
        const uint16_t *row = sw_state.scaled + size_t(((y & 511) * s + j) % sh) * size_t(sw);
        uint32_t *o = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(stride_bytes) * j);
        for (int i = 0; i < W; i++)
            o[i] = sw_pixel_to_rgb32(row[((x & 1023) * s + i) % sw]);
    }
    return W * H;
}
