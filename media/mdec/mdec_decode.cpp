// MDEC decoding: run-length codes to dequantised coefficients, the integer
// inverse DCT with the guest's scale table, YCbCr to RGB, and the output
// units of each depth. The fast paths (sparse IDCT, colour conversion eight
// pixels at a time) are checked against the plain definitions at every
// reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine/clock.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_state.h"
#include "media/mdec/mdec_ref.h"

namespace {

// Position in the code stream -> storage index (row-major).
constexpr uint8_t kZigzag[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                 33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

inline int32_t sext10(uint32_t v) { return static_cast<int32_t>(v << 22) >> 22; }
inline int32_t sext9(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 23) >> 23; }
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t round_bias(int32_t c) { return c < 0 ? 8 : c > 0 ? -8 : 0; }

// Sparse inverse DCT: rows of zero coefficients (bit k of `rows` clear)
// contribute nothing and are skipped, as are zero coefficients.
void idct_fast(int16_t block[64], uint32_t rows, const int32_t *st) {
    int32_t t[64];
    for (uint32_t k = 0; k < 8; ++k) {
        if (!(rows & (1u << k))) continue;
        int32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t u = 0; u < 8; ++u) {
            const int32_t b = block[k * 8 + u];
            if (!b) continue;
            const int32_t *s = st + u * 8;
            for (uint32_t x = 0; x < 8; ++x) acc[x] += b * s[x];
        }
        for (uint32_t x = 0; x < 8; ++x) t[x * 8 + k] = static_cast<int16_t>((acc[x] + 0x4000) >> 15);
    }
    for (uint32_t n = 0; n < 8; ++n) {
        int32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t u = 0; u < 8; ++u) {
            if (!(rows & (1u << u))) continue;
            const int32_t v = t[n * 8 + u];
            if (!v) continue;
            const int32_t *s = st + u * 8;
            for (uint32_t x = 0; x < 8; ++x) acc[x] += v * s[x];
        }
        for (uint32_t x = 0; x < 8; ++x) block[n * 8 + x] = static_cast<int16_t>(clamp(sext9((acc[x] + 0x4000) >> 15), -128, 127));
    }
}

// Rebuilds one block's coefficients from its codes (padding skipped, block
// counted); `rows` gets bit k for every row holding a non-zero value. False
// when the input ended before a block could start.
bool unpack_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos, uint32_t end,
                  uint32_t *rows_out) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    uint32_t p_in = *pos;
    while (p_in < end && in[p_in] == 0xFE00) ++p_in;
    if (p_in >= end) {
        *pos = p_in;
        return false;
    }
    ++md.decode_blocks;
    const uint32_t dc = in[p_in++];
    const int32_t q_scale = static_cast<int32_t>(dc >> 10);
    uint32_t rows = 0;
    {
        const int32_t c = sext10(dc);
        const int32_t q = quant[0];
        int32_t v = q ? c * q * 16 + round_bias(c) : c * 32;
        v = clamp(v, -0x4000, 0x3FFF);
        block[0] = static_cast<int16_t>(v);
        if (v) rows = 1;
    }
    uint32_t p = 0;
    while (p_in < end && p < 63) {
        const uint32_t f = in[p_in++];
        if (f == 0xFE00) break;
        p += (f >> 10) + 1;
        if (p > 63) break;  // the coefficient is dropped
        const int32_t c = sext10(f);
        const int32_t q = quant[p] * q_scale;
        int32_t v = q ? ((c * q) & ~7) * 2 + round_bias(c) : c * 32;
        v = clamp(v, -0x4000, 0x3FFF);
        const uint32_t idx = kZigzag[p];
        block[idx] = static_cast<int16_t>(v);
        if (v) rows |= 1u << (idx >> 3);
    }
    *pos = p_in;
    *rows_out = rows;
    return true;
}

bool decode_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos, uint32_t end) {
    uint32_t rows = 0;
    if (!unpack_block(block, quant, in, pos, end, &rows)) return false;
    idct_fast(block, rows, md.scale_t);
    return true;
}

// Eight pixels from their own y, cr and cb values, in the current depth.
uint8_t *convert8(uint8_t *out, const int32_t *y, const int32_t *cr, const int32_t *cb) {
    int32_t r[8], g[8], b[8];
    for (int k = 0; k < 8; ++k) {
        const int32_t rt = (359 * cr[k] + 128) >> 8;
        const int32_t gt = (((-88 * cb[k]) & ~31) - 183 * cr[k] + 128) >> 8;
        const int32_t bt = (454 * cb[k] + 128) >> 8;
        r[k] = clamp(sext9(y[k] + rt), -128, 127) + 128;
        g[k] = clamp(sext9(y[k] + gt), -128, 127) + 128;
        b[k] = clamp(sext9(y[k] + bt), -128, 127) + 128;
    }
    if (md.depth == MDEC_DEPTH_24) {
        const uint8_t x = md.is_signed ? 0x80 : 0;
        for (int k = 0; k < 8; ++k) {
            out[0] = static_cast<uint8_t>(r[k]) ^ x;
            out[1] = static_cast<uint8_t>(g[k]) ^ x;
            out[2] = static_cast<uint8_t>(b[k]) ^ x;
            out += 3;
        }
    } else {
        const uint32_t x = md.is_signed ? 0x4210 : 0;
        const uint32_t top = md.bit15 ? 0x8000 : 0;
        for (int k = 0; k < 8; ++k) {
            const uint32_t r5 = clamp((r[k] + 4) >> 3, 0, 31), g5 = clamp((g[k] + 4) >> 3, 0, 31),
                           b5 = clamp((b[k] + 4) >> 3, 0, 31);
            const uint32_t px = (((b5 << 10) | (g5 << 5) | r5) ^ x) | top;
            out[0] = static_cast<uint8_t>(px);
            out[1] = static_cast<uint8_t>(px >> 8);
            out += 2;
        }
    }
    return out;
}

// blocks: Cr, Cb, Y1, Y2, Y3, Y4.
void output_colour(const int16_t blocks[6][64]) {
    const uint32_t unit = md.depth == MDEC_DEPTH_24 ? 768 : 512;
    if (!mdec_output_reserve(md.output_size + unit)) return;
    uint8_t *out = md.output + md.output_size;
    int32_t y[8], cr[8], cb[8];
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t half = 0; half < 2; ++half) {
            const int16_t *yb = blocks[2 + (i >= 8 ? 2 : 0) + half] + (i & 7) * 8;
            const uint32_t c0 = (i / 2) * 8 + half * 4;
            for (uint32_t k = 0; k < 8; ++k) {
                y[k] = yb[k];
                cr[k] = blocks[0][c0 + k / 2];
                cb[k] = blocks[1][c0 + k / 2];
            }
            out = convert8(out, y, cr, cb);
        }
    }
    md.output_size += unit;
}

void output_mono(const int16_t block[64]) {
    const uint32_t unit = md.depth == MDEC_DEPTH_8 ? 64 : 32;
    if (!mdec_output_reserve(md.output_size + unit)) return;
    uint8_t *out = md.output + md.output_size;
    if (md.depth == MDEC_DEPTH_8) {
        for (uint32_t k = 0; k < 64; ++k)
            out[k] = md.is_signed ? static_cast<uint8_t>(block[k]) : static_cast<uint8_t>(block[k] + 128);
    } else {
        const uint8_t x = md.is_signed ? 0x88 : 0;
        for (uint32_t k = 0; k < 32; ++k) {
            const int32_t lo = (block[2 * k] + 136) >> 4, hi = (block[2 * k + 1] + 136) >> 4;
            out[k] = static_cast<uint8_t>((lo > 15 ? 15 : lo) | (hi > 15 ? 15 : hi) << 4) ^ x;
        }
    }
    md.output_size += unit;
}

// The test generator of the self-tests.
struct Lcg {
    uint32_t x;
    uint32_t next() { return x = 1664525u * x + 1013904223u; }
};

[[noreturn]] void selftest_failed(const char *what, uint32_t index) {
    std::fprintf(stderr, "quorvanix: MDEC %s self-test mismatch at %u\n", what, index);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void mdec_scale_changed() {
    for (uint32_t u = 0; u < 8; ++u)
        for (uint32_t x = 0; x < 8; ++x) md.scale_t[u * 8 + x] = md.scale[x * 8 + u];
}

bool mdec_rle_decode_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos,
                           uint32_t end) {
    return decode_block(block, quant, in, pos, end);
}

bool mdec_rle_unpack_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos,
                           uint32_t end) {
    uint32_t rows = 0;
    return unpack_block(block, quant, in, pos, end, &rows);
}

void mdec_idct(int16_t block[64]) {
    uint32_t rows = 0;
    for (uint32_t k = 0; k < 64; ++k)
        if (block[k]) rows |= 1u << (k >> 3);
    idct_fast(block, rows, md.scale_t);
}

void mdec_idct_reference(int16_t block[64], const int16_t scale[64]) {
    int16_t t[8][8];
    for (int k = 0; k < 8; ++k)
        for (int x = 0; x < 8; ++x) {
            int32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += block[k * 8 + u] * scale[x * 8 + u];
            t[x][k] = static_cast<int16_t>((sum + 0x4000) >> 15);
        }
    for (int n = 0; n < 8; ++n)
        for (int s = 0; s < 8; ++s) {
            int32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += t[n][u] * scale[s * 8 + u];
            block[n * 8 + s] = static_cast<int16_t>(clamp(sext9((sum + 0x4000) >> 15), -128, 127));
        }
}

uint8_t *mdec_yuv_to_rgb(uint8_t *out, int32_t y, int32_t cr, int32_t cb) {
    int32_t r = y + ((359 * cr + 128) >> 8);
    int32_t g = y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8);
    int32_t b = y + ((454 * cb + 128) >> 8);
    r = clamp(sext9(r), -128, 127) + 128;
    g = clamp(sext9(g), -128, 127) + 128;
    b = clamp(sext9(b), -128, 127) + 128;
    if (md.depth == MDEC_DEPTH_24) {
        const int x = md.is_signed ? 0x80 : 0;
        *out++ = static_cast<uint8_t>(r ^ x);
        *out++ = static_cast<uint8_t>(g ^ x);
        *out++ = static_cast<uint8_t>(b ^ x);
        return out;
    }
    auto c5 = [](int32_t u) { return static_cast<uint32_t>((u + 4) >> 3 > 31 ? 31 : (u + 4) >> 3); };
    uint32_t px = (c5(b) << 10) | (c5(g) << 5) | c5(r);
    if (md.is_signed) px ^= 0x4210;
    if (md.bit15) px |= 0x8000;
    *out++ = static_cast<uint8_t>(px);
    *out++ = static_cast<uint8_t>(px >> 8);
    return out;
}

namespace {
// Pictures as the MDEC sees them: a decode command after a pause of more
// than kPictureGap cycles starts a new one. A picture is made from the
// movie frame the game had whole when it began turning the frame's bits
// into codes, somewhere between the previous picture's last command and
// this one's first (it reads on meanwhile): the newest whole frame by the
// previous picture's end, or, when none newer than the previous picture's
// had arrived by then, the next one to arrive. The drive tells which frames
// were whole when (cdrom_movie_frame_start). Without movie headers in the
// stream the sector read at the first command stands in: the newest
// picture's note lies about a frame ahead of its data, so the note of the
// picture before it, one sector back, is taken. Not saved state.
constexpr uint64_t kPictureGap = 33868800 / 240;
struct PictureNote {
    int32_t first_lba = -1;    // sector last read at the first decode command
    int32_t last_lba = -1;     // ... at the latest one
    int32_t frame_lba = -1;    // start sector of the movie frame it was made from
    uint32_t commands = 0;
};
PictureNote current, previous, before_previous;
uint64_t picture_last_decode = 0;
bool picture_any = false;
}  // namespace

int32_t mdec_picture_lba() {
    const uint64_t now = cpu_cycles_now();
    const bool recent = picture_any && now >= picture_last_decode && now - picture_last_decode <= kPictureGap;
    if (current.frame_lba >= 0) {
        // A picture has all its columns once it has had as many decode
        // commands as the one before it; until then the one before is on
        // screen.
        const bool whole = !recent || (previous.commands > 0 && current.commands >= previous.commands);
        return whole ? current.frame_lba : previous.frame_lba;
    }
    // While a picture is still being decoded, the screen shows the one before.
    const int32_t lba = recent ? before_previous.first_lba : previous.first_lba;
    return lba > 0 ? lba - 1 : lba;
}
void mdec_picture_forget() {
    current = previous = before_previous = PictureNote{};
    picture_any = false;
    picture_last_decode = 0;
}

void mdec_picture_note_command() {
    const uint64_t now = cpu_cycles_now();
    const int32_t delivered = cdrom_delivered_lba();
    if (!picture_any || now < picture_last_decode || now - picture_last_decode > kPictureGap) {
        before_previous = previous;
        previous = current;
        current = PictureNote{};
        current.first_lba = delivered;
        current.frame_lba = cdrom_movie_frame_start(previous.frame_lba, previous.last_lba, delivered);
    }
    current.last_lba = delivered;
    current.commands++;
    picture_any = true;
    picture_last_decode = now;
}

void mdec_decode_input() {
    ++md.decode_count;
    md.output_size = 0;
    md.read_pos = 0;
    md.decode_macroblocks = md.decode_blocks = md.decode_stop_reason = md.decode_input_pos = 0;
    md.data_reads = md.read_underflows = 0;
    const uint32_t e = md.received;
    md.decode_input_end = e;
    uint32_t pos = 0;
    alignas(16) int16_t blocks[6][64];
    if (md.depth == MDEC_DEPTH_4 || md.depth == MDEC_DEPTH_8) {
        while (pos < e) {
            if (!decode_block(blocks[0], md.luma, md.fifo, &pos, e)) break;
            output_mono(blocks[0]);
            ++md.decode_macroblocks;
        }
        md.decode_stop_reason = pos >= e ? MDEC_STOP_END : MDEC_STOP_Y1;
    } else {
        uint32_t stop = MDEC_STOP_END;
        while (pos < e && stop == MDEC_STOP_END) {
            for (uint32_t b = 0; b < 6; ++b) {
                if (!decode_block(blocks[b], b < 2 ? md.chroma : md.luma, md.fifo, &pos, e)) {
                    stop = MDEC_STOP_CR + b;
                    break;
                }
            }
            if (stop != MDEC_STOP_END) break;
            output_colour(blocks);
            ++md.decode_macroblocks;
        }
        md.decode_stop_reason = stop;
        md.last_decode_cycle = cpu_cycles_now();
        md.have_last_decode = true;
    }
    md.decode_input_pos = pos;
}

void mdec_idct_selftest() {
    for (int i = 0; i < 64; ++i) md.scale[i] = static_cast<int16_t>((i % 9) * 256 - 1024);
    mdec_scale_changed();
    Lcg gen{0xC0FFEEu};
    for (uint32_t n = 0; n < 512; ++n) {
        int16_t a[64] = {}, b[64];
        if (n < 8) {
            a[0] = static_cast<int16_t>(100 * n);
        } else {
            for (int k = 0; k < 64; ++k) a[k] = static_cast<int16_t>(static_cast<int32_t>(gen.next() >> 16) - 0x8000);
        }
        std::memcpy(b, a, sizeof a);
        mdec_idct(a);
        mdec_idct_reference(b, md.scale);
        if (std::memcmp(a, b, sizeof a) != 0) selftest_failed("IDCT", n);
    }
    std::memset(md.scale, 0, sizeof md.scale);
    mdec_scale_changed();
}

void mdec_colour_selftest() {
    const uint8_t depth = md.depth, sign = md.is_signed, bit15 = md.bit15;
    Lcg gen{0xBADC0DEEu};
    md.depth = MDEC_DEPTH_24;
    md.bit15 = 0;
    for (uint32_t round = 0; round < 256 + 64; ++round) {
        md.is_signed = round >= 256;
        int32_t y[8], cr[8], cb[8];
        for (int k = 0; k < 8; ++k) {
            const uint32_t v = gen.next();
            y[k] = static_cast<int8_t>(v >> 24);
            cr[k] = static_cast<int8_t>(v >> 16);
            cb[k] = static_cast<int8_t>(v >> 8);
        }
        uint8_t fast[24], ref[24];
        convert8(fast, y, cr, cb);
        uint8_t *p = ref;
        for (int k = 0; k < 8; ++k) p = mdec_yuv_to_rgb(p, y[k], cr[k], cb[k]);
        if (std::memcmp(fast, ref, sizeof fast) != 0) selftest_failed("colour", round);
    }
    md.depth = depth;
    md.is_signed = sign;
    md.bit15 = bit15;
}
