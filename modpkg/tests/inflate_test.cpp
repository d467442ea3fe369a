// The DEFLATE decoder against zlib's compressor on random and structured
// data at every level, and on hand-made stored, fixed and dynamic blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "modpkg/tests/pkg_test_files.h"
#include "modpkg/zip.h"

namespace {

std::string sample(size_t n, uint32_t seed, int kind) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        switch (kind) {
        case 0: s[i] = char(rng()); break;                        // incompressible
        case 1: s[i] = "abcdefgh"[rng() % 3]; break;              // few symbols
        default: s[i] = char(i % 251 < 40 ? rng() % 7 : i % 13);  // runs and repeats
        }
    }
    return s;
}

bool inflate_ok(const std::string &stream, size_t expected, std::string *out = nullptr) {
    PkgBytes bytes;
    bool ok = pkg_inflate(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), expected, bytes);
    if (out) out->assign(bytes.begin(), bytes.end());
    return ok;
}

// Bits written least significant first, as DEFLATE packs them.
struct BitWriter {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits) {
        for (int i = 0; i < bits; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out += char(acc);
                acc = 0;
                n = 0;
            }
        }
    }
    // A Huffman code: most significant code bit first.
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; i--) put((c >> i) & 1u, 1);
    }
    std::string finish() {
        if (n) out += char(acc);
        acc = 0;
        n = 0;
        return out;
    }
};

// Fixed literal/length codes of RFC 1951.
void fixed_symbol(BitWriter &w, int sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}

}  // namespace

TEST(PkgInflate, MatchesZlibAtEveryLevel) {
    for (int kind = 0; kind < 3; kind++) {
        for (int level = 0; level <= 9; level++) {
            std::string data = sample(70000 + 1000 * level, 7 * level + kind, kind);
            std::string out;
            ASSERT_TRUE(inflate_ok(zlib_deflate_raw(data, level), data.size(), &out)) << kind << " " << level;
            EXPECT_EQ(out, data) << kind << " " << level;
        }
    }
    // zlib's fixed-code and Huffman-only and run-length strategies.
    std::string data = sample(50000, 99, 2);
    for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
        std::string out;
        ASSERT_TRUE(inflate_ok(zlib_deflate_raw(data, 6, strategy), data.size(), &out)) << strategy;
        EXPECT_EQ(out, data);
    }
    std::string empty;
    EXPECT_TRUE(inflate_ok(zlib_deflate_raw(empty, 6), 0));
}

TEST(PkgInflate, ExactSizeIsTheLimit) {
    std::string data = sample(5000, 3, 1);
    std::string stream = zlib_deflate_raw(data, 9);
    EXPECT_TRUE(inflate_ok(stream, data.size()));
    EXPECT_FALSE(inflate_ok(stream, data.size() - 1));  // one byte more than allowed
    EXPECT_FALSE(inflate_ok(stream, data.size() + 1));  // ends one byte short
    EXPECT_FALSE(inflate_ok(stream.substr(0, stream.size() / 2), data.size()));  // input ends
    // A bomb: a tiny stream of a long run refused at its declared size.
    std::string run(1 << 20, 'z');
    EXPECT_FALSE(inflate_ok(zlib_deflate_raw(run, 9), 1000));
}

TEST(PkgInflate, StoredBlocks) {
    // LEN 0 / NLEN 0xFFFF adds nothing; then a final stored block "abc".
    std::string s = std::string("\x00\x00\x00\xff\xff", 5) + std::string("\x01\x03\x00\xfc\xff", 5) + "abc";
    std::string out;
    ASSERT_TRUE(inflate_ok(s, 3, &out));
    EXPECT_EQ(out, "abc");
    std::string bad_nlen = std::string("\x01\x03\x00\xfc\xfe", 5) + "abc";
    EXPECT_FALSE(inflate_ok(bad_nlen, 3));
    EXPECT_FALSE(inflate_ok(std::string("\x01\x03\x00\xfc\xff", 5) + "ab", 3));  // stored bytes missing
    EXPECT_FALSE(inflate_ok(std::string("\x07", 1), 0));                          // BTYPE 3
}

TEST(PkgInflate, FixedBlocks) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_symbol(w, 'x');
    fixed_symbol(w, 285);  // length 258
    w.code(0, 5);          // distance 1
    fixed_symbol(w, 256);
    std::string out;
    ASSERT_TRUE(inflate_ok(w.finish(), 259, &out));
    EXPECT_EQ(out, std::string(259, 'x'));

    BitWriter far;
    far.put(1, 1);
    far.put(1, 2);
    fixed_symbol(far, 'a');
    fixed_symbol(far, 257);  // length 3
    far.code(1, 5);          // distance 2: one byte before the start
    fixed_symbol(far, 256);
    EXPECT_FALSE(inflate_ok(far.finish(), 4));

    for (int dist_symbol : {30, 31}) {
        BitWriter d;
        d.put(1, 1);
        d.put(1, 2);
        fixed_symbol(d, 'a');
        fixed_symbol(d, 257);
        d.code(dist_symbol, 5);
        fixed_symbol(d, 256);
        EXPECT_FALSE(inflate_ok(d.finish(), 4)) << dist_symbol;
    }
    BitWriter sym286;
    sym286.put(1, 1);
    sym286.put(1, 2);
    fixed_symbol(sym286, 286);
    EXPECT_FALSE(inflate_ok(sym286.finish(), 4));
}

TEST(PkgInflate, DynamicBlocks) {
    // A hand-made dynamic block: literals 'a' and 'b' and end-of-block, all
    // of length 2 except 'a' of length 1; one distance code.
    auto dynamic = [](bool with_distance, bool oversubscribe) {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);  // HLIT 257
        w.put(0, 5);  // HDIST 1
        w.put(15, 4); // HCLEN 19
        // Code-length code: symbols 0, 1, 2 and 18 of length 2.
        uint8_t cl[19] = {};
        cl[0] = 2;
        cl[1] = 2;
        cl[2] = 2;
        cl[18] = 2;
        if (oversubscribe) cl[17] = 1;
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 19; i++) w.put(cl[order[i]], 3);
        // Canonical codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
        auto len_sym = [&](int s) { w.code(s == 0 ? 0 : s == 1 ? 1 : s == 2 ? 2 : 3, 2); };
        // lengths: 0..96 zero (97), 'a'=1, 'b'=2, 99..255 zero (157), 256=2, distance.
        len_sym(18);
        w.put(97 - 11, 7);
        len_sym(1);
        len_sym(2);
        len_sym(18);
        w.put(138 - 11, 7);
        len_sym(18);
        w.put(19 - 11, 7);
        len_sym(2);
        len_sym(with_distance ? 1 : 0);
        // Literal codes: 'a' -> 0, 'b' -> 10, 256 -> 11.
        w.code(0, 1);
        w.code(2, 2);
        w.code(0, 1);
        w.code(3, 2);
        return w.finish();
    };
    std::string out;
    ASSERT_TRUE(inflate_ok(dynamic(true, false), 3, &out));
    EXPECT_EQ(out, "aba");
    // All distance lengths 0: refused even though only literals follow.
    EXPECT_FALSE(inflate_ok(dynamic(false, false), 3));
    EXPECT_FALSE(inflate_ok(dynamic(true, true), 3));
}

TEST(PkgInflate, HuffmanTables) {
    HuffmanTable t;
    uint8_t three_ones[3] = {1, 1, 1};
    EXPECT_FALSE(pkg_huffman_build(three_ones, 3, t));  // over-subscribed
    uint8_t single[2] = {1, 0};
    ASSERT_TRUE(pkg_huffman_build(single, 2, t));        // incomplete is accepted
    EXPECT_EQ(t.counts[1], 1);
    EXPECT_EQ(t.symbol_count, 1);
    uint8_t zeros[4] = {};
    EXPECT_FALSE(pkg_huffman_build(zeros, 4, t));
    uint8_t too_long[1] = {16};
    EXPECT_FALSE(pkg_huffman_build(too_long, 1, t));
}
