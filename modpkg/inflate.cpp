// Raw DEFLATE (RFC 1951) decoding of archive entries. The entry's declared
// size is both the output limit and the exact result: nothing is written
// beyond it and the output buffer is allocated once at that size.
//
// Codes are canonical: a table is built from the code lengths as counts per
// length and symbols ordered by length and value. Decoding looks the next
// kFastBits bits up in a table derived from those two arrays, and walks the
// canonical counts bit by bit for the longer codes; both give the same
// symbol for every bit pattern.
#include <cstring>

#include "modpkg/zip.h"

namespace {

constexpr int kFastBits = 9;

struct Decoder {
    HuffmanTable table;
    // Entry: symbol << 4 | code length; 0 = a longer code (or none).
    uint16_t fast[1 << kFastBits];
};

struct BitReader {
    const uint8_t *data;
    size_t length;
    size_t pos = 0;       // next byte to load
    uint64_t buffer = 0;  // bits not yet used, least significant first
    int count = 0;        // valid bits in buffer

    void refill() {
        while (count <= 56 && pos < length) {
            buffer |= uint64_t(data[pos++]) << count;
            count += 8;
        }
    }
    bool bits(int n, uint32_t &out) {
        if (count < n) {
            refill();
            if (count < n) return false;
        }
        out = n == 0 ? 0 : uint32_t(buffer & ((uint64_t(1) << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    }
    // Drops the bits left in the current byte.
    void align() {
        int drop = count & 7;
        buffer >>= drop;
        count -= drop;
    }
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool build(const uint8_t *lengths, size_t n, Decoder &d) {
    if (!pkg_huffman_build(lengths, n, d.table)) return false;
    std::memset(d.fast, 0, sizeof d.fast);
    // Walk the canonical codes in order; codes of up to kFastBits bits fill
    // every table slot whose low bits are the code's bits reversed.
    uint32_t code = 0;
    size_t index = 0;
    for (int len = 1; len <= 15; len++) {
        for (uint32_t k = 0; k < d.table.counts[len]; k++, index++, code++) {
            if (len > kFastBits) continue;
            uint32_t reversed = 0;
            for (int b = 0; b < len; b++) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                d.fast[fill] = uint16_t(d.table.symbols[index] << 4 | len);
        }
        code <<= 1;
    }
    return true;
}

// The canonical walk, one bit at a time: -1 when no symbol fits in 15 bits
// or the input ends.
int decode_slow(BitReader &in, const HuffmanTable &t) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
        uint32_t bit;
        if (!in.bits(1, bit)) return -1;
        code |= int(bit);
        int count = t.counts[len];
        if (code - first < count) {
            int at = index + code - first;
            return at < t.symbol_count ? t.symbols[at] : -1;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

inline int decode(BitReader &in, const Decoder &d) {
    if (in.count < kFastBits) in.refill();
    uint16_t e = d.fast[in.buffer & ((1u << kFastBits) - 1)];
    int len = e & 15;
    if (len != 0 && len <= in.count) {
        in.buffer >>= len;
        in.count -= len;
        return e >> 4;
    }
    return decode_slow(in, d.table);
}

const Decoder &fixed_literals() {
    static const Decoder d = [] {
        Decoder t;
        uint8_t lengths[288];
        for (int i = 0; i < 144; i++) lengths[i] = 8;
        for (int i = 144; i < 256; i++) lengths[i] = 9;
        for (int i = 256; i < 280; i++) lengths[i] = 7;
        for (int i = 280; i < 288; i++) lengths[i] = 8;
        build(lengths, 288, t);
        return t;
    }();
    return d;
}

const Decoder &fixed_distances() {
    static const Decoder d = [] {
        Decoder t;
        uint8_t lengths[32];
        std::memset(lengths, 5, sizeof lengths);
        build(lengths, 32, t);
        return t;
    }();
    return d;
}

bool codes(BitReader &in, uint8_t *out, size_t &produced, size_t limit, const Decoder &lit, const Decoder &dist) {
    while (true) {
        int sym = decode(in, lit);
        if (sym < 0) return false;
        if (sym < 256) {
            if (produced >= limit) return false;
            out[produced++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) return true;
        if (sym > 285) return false;
        uint32_t extra;
        if (!in.bits(kLengthExtra[sym - 257], extra)) return false;
        size_t length = kLengthBase[sym - 257] + extra;
        int ds = decode(in, dist);
        if (ds < 0 || ds > 29) return false;
        if (!in.bits(kDistExtra[ds], extra)) return false;
        size_t distance = kDistBase[ds] + extra;
        if (distance == 0 || distance > produced || length > limit - produced) return false;
        uint8_t *dst = out + produced;
        const uint8_t *src = dst - distance;
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            for (size_t i = 0; i < length; i++) dst[i] = src[i];  // overlapping: repeats recent bytes
        }
        produced += length;
    }
}

bool dynamic_tables(BitReader &in, Decoder &lit, Decoder &dist) {
    uint32_t hlit, hdist, hclen;
    if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; i++) {
        uint32_t v;
        if (!in.bits(3, v)) return false;
        cl_lengths[kLengthOrder[i]] = uint8_t(v);
    }
    Decoder cl;
    if (!build(cl_lengths, 19, cl)) return false;
    uint8_t lengths[288 + 32] = {};
    uint32_t total = hlit + hdist, n = 0;
    while (n < total) {
        int sym = decode(in, cl);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[n++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat, v;
        uint8_t value = 0;
        if (sym == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            if (!in.bits(2, v)) return false;
            repeat = 3 + v;
        } else if (sym == 17) {
            if (!in.bits(3, v)) return false;
            repeat = 3 + v;
        } else {
            if (!in.bits(7, v)) return false;
            repeat = 11 + v;
        }
        if (n + repeat > total) return false;
        while (repeat--) lengths[n++] = value;
    }
    return build(lengths, hlit, lit) && build(lengths + hlit, hdist, dist);
}

}  // namespace

bool pkg_huffman_build(const uint8_t *lengths, size_t n, HuffmanTable &table) {
    std::memset(table.counts, 0, sizeof table.counts);
    table.symbol_count = 0;
    if (n > 288) return false;
    for (size_t i = 0; i < n; i++) {
        if (lengths[i] > 15) return false;
        table.counts[lengths[i]]++;
    }
    if (table.counts[0] == n) return false;
    int left = 1;
    for (int len = 1; len <= 15; len++) {
        left = 2 * left - table.counts[len];
        if (left < 0) return false;  // over-subscribed; an incomplete code is accepted
    }
    uint16_t offs[16];
    offs[1] = 0;
    for (int len = 1; len < 15; len++) offs[len + 1] = uint16_t(offs[len] + table.counts[len]);
    for (size_t s = 0; s < n; s++)
        if (lengths[s] != 0) table.symbols[offs[lengths[s]]++] = uint16_t(s);
    table.symbol_count = uint16_t(n - table.counts[0]);
    return true;
}

bool pkg_inflate(const uint8_t *data, size_t length, size_t expected_size, PkgBytes &out) {
    out.clear();
    out.resize(expected_size);
    size_t produced = 0;
    BitReader in{data, length};
    bool ok = false;
    while (true) {
        uint32_t final_block, type;
        if (!in.bits(1, final_block) || !in.bits(2, type)) break;
        if (type == 0) {
            in.align();
            uint32_t len, nlen;
            if (!in.bits(16, len) || !in.bits(16, nlen)) break;
            if (((len + nlen) & 0xFFFF) != 0xFFFF) break;
            if (len > expected_size - produced) break;
            // Whole bytes still in the bit buffer come first, then the input.
            uint32_t copied = 0;
            while (copied < len && in.count >= 8) {
                uint32_t b;
                in.bits(8, b);
                out[produced++] = uint8_t(b);
                copied++;
            }
            size_t rest = len - copied;
            if (rest > in.length - in.pos) break;
            if (rest) std::memcpy(out.data() + produced, in.data + in.pos, rest);
            in.pos += rest;
            produced += rest;
        } else if (type == 1) {
            if (!codes(in, out.data(), produced, expected_size, fixed_literals(), fixed_distances())) break;
        } else if (type == 2) {
            Decoder lit, dist;
            if (!dynamic_tables(in, lit, dist)) break;
            if (!codes(in, out.data(), produced, expected_size, lit, dist)) break;
        } else {
            break;
        }
        if (final_block) {
            ok = produced == expected_size;
            break;
        }
    }
    out.resize(produced);
    return ok;
}
