// The movie decoder: commands, tables, run-length codes, the inverse DCT and
// colour conversion against values worked by hand, every output depth and
// option, the status word, data reads, DMA entry points and the state blob.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/services.h"
#include "media/mdec/mdec.h"

namespace {

void send(uint32_t w) { mdec_write(0x1F801820u, w); }
void control(uint32_t w) { mdec_write(0x1F801824u, w); }
uint32_t status() { return mdec_read_status(0x1F801824u); }

// Halfwords packed low first into words and sent.
void send_halves(const std::vector<uint16_t> &h) {
    for (size_t i = 0; i < h.size(); i += 2) send(h[i] | (i + 1 < h.size() ? uint32_t(h[i + 1]) << 16 : 0u));
}

std::vector<uint8_t> read_all() {
    std::vector<uint8_t> out;
    while (mdec_out_request()) {
        uint32_t w = mdec_read_data();
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

uint16_t dc(int c, int q_scale = 1) { return uint16_t(q_scale << 10 | (c & 0x3FF)); }
uint16_t ac(int run, int c) { return uint16_t(run << 10 | (c & 0x3FF)); }

// Scale table whose first column is 0x5A82 >> 3 = 2896 everywhere (the only
// column a DC-only block meets); the rest differ so that a transposition
// error would show.
void load_dc_scale() {
    std::vector<uint16_t> p(64, 0x1234);
    for (int x = 0; x < 8; ++x) p[x] = 0x5A82;
    for (int x = 1; x < 8; ++x) p[x * 8] = 0x7000;
    send(0x60000000u);
    send_halves(p);
}

void load_quant(uint8_t luma0, uint8_t chroma0) {
    std::vector<uint8_t> t(128, 1);
    t[0] = luma0;
    t[64] = chroma0;
    std::vector<uint16_t> h(64);
    for (int i = 0; i < 64; ++i) h[i] = uint16_t(t[2 * i] | t[2 * i + 1] << 8);
    send(0x40000001u);
    send_halves(h);
}

class Mdec : public ::testing::Test {
protected:
    void SetUp() override {
        mdec_reset();
        control(0x80000000u);
    }
};

// ---- tables ----

TEST_F(Mdec, QuantisationCommandsLoadOneOrBothTables) {
    send(0x40000001u);
    EXPECT_EQ(status() & 0xFFFF, 31u) << "64 halfwords = 32 words expected";
    std::vector<uint16_t> h(64);
    for (int i = 0; i < 64; ++i) h[i] = uint16_t((2 * i) | (2 * i + 1) << 8);
    send_halves(h);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mdec_luma_table()[i], i);
        EXPECT_EQ(mdec_chroma_table()[i], 64 + i);
    }
    send(0x40000000u);
    EXPECT_EQ(status() & 0xFFFF, 15u) << "32 halfwords = 16 words expected";
    for (int i = 0; i < 32; ++i) h[i] = uint16_t(0x0909);
    send_halves(std::vector<uint16_t>(h.begin(), h.begin() + 32));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mdec_luma_table()[i], 9);
        EXPECT_EQ(mdec_chroma_table()[i], 9) << "luma copied into chroma";
    }
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
}

TEST_F(Mdec, ScaleTableIsStoredTransposedWithoutFractionBits) {
    std::vector<uint16_t> p(64);
    for (int i = 0; i < 64; ++i) p[i] = uint16_t(i * 8 + 8);
    p[5] = uint16_t(-8);   // -8 >> 3 = -1
    p[13] = uint16_t(-9);  // arithmetic shift: -2
    send(0x60000000u);
    EXPECT_EQ(status() & 0xFFFF, 31u);
    send_halves(p);
    const int16_t *s = mdec_scale_table();
    EXPECT_EQ(s[5 * 8 + 0], -1);  // parameter j*8+i lands at [i][j]: 5 = 0*8+5 -> [5][0]
    EXPECT_EQ(s[5 * 8 + 1], -2);  // 13 = 1*8+5 -> [5][1]
    EXPECT_EQ(s[0 * 8 + 1], 9);   // parameter 8 = 72 -> [0][1] = 72 >> 3
}

TEST_F(Mdec, DefaultTablesAfterReset) {
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mdec_luma_table()[i], 1);
        EXPECT_EQ(mdec_chroma_table()[i], 1);
        EXPECT_EQ(mdec_scale_table()[i], 0) << "the self-test's table does not stay";
    }
}

// ---- run-length codes ----

struct RleCase {
    const char *what;
    std::vector<uint16_t> codes;
    uint8_t q0, qp;       // quantiser at position 0 and at every other position
    int index;            // storage index checked
    int expected;         // coefficient there
    uint32_t consumed;    // codes taken by the block
};

TEST_F(Mdec, RunLengthAndEscapeCases) {
    const RleCase cases[] = {
        {"DC 0x0801 with q 2: 1*2*16 - 8", {0x0801, 0xFE00}, 2, 1, 0, 24, 2},
        {"negative DC rounds up by 8", {dc(-1, 0), 0xFE00}, 2, 1, 0, -24, 2},
        {"DC with quantiser 0 is c * 32", {dc(5), 0xFE00}, 0, 1, 0, 160, 2},
        {"DC limited to 0x3FFF", {dc(511), 0xFE00}, 255, 1, 0, 0x3FFF, 2},
        {"DC limited to -0x4000", {dc(-512), 0xFE00}, 255, 1, 0, -0x4000, 2},
        {"AC c=-1 q=3: (-3 & ~7) * 2 + 8", {dc(0, 1), ac(0, -1), 0xFE00}, 1, 3, 8, -8, 3},
        {"AC c=5 q=2*3: (30 & ~7) * 2 - 8", {dc(0, 3), ac(0, 5), 0xFE00}, 1, 2, 8, 40, 3},
        {"AC with q_scale 0 is c * 32", {dc(0, 0), ac(0, 3), 0xFE00}, 1, 7, 8, 96, 3},
        {"run of 2 lands at position 3 (index 2)", {dc(0, 1), ac(2, 4), 0xFE00}, 1, 4, 2, 24, 3},
        {"runs add up: 0 then 1 -> position 3", {dc(0, 1), ac(0, 1), ac(1, 2), 0xFE00}, 1, 8, 2, 24, 4},
        {"AC limited to 0x3FFF", {dc(0, 63), ac(0, 511), 0xFE00}, 1, 255, 8, 0x3FFF, 3},
        {"AC limited to -0x4000", {dc(0, 63), ac(0, -512), 0xFE00}, 1, 255, 8, -0x4000, 3},
        {"run to position 63 stores at 63 and ends", {dc(0, 1), ac(62, 1), ac(0, 1)}, 1, 8, 63, 8, 2},
        {"run past 63 is dropped and ends the block", {dc(0, 1), ac(63, 9), ac(0, 1)}, 1, 8, 63, 0, 2},
        {"leading padding is skipped", {0xFE00, 0xFE00, dc(2, 0), 0xFE00}, 1, 1, 0, 24, 4},
        {"input ending inside a block still yields it", {dc(0, 1), ac(0, 1)}, 1, 8, 8, 8, 2},
    };
    for (const RleCase &c : cases) {
        uint8_t q[64];
        std::memset(q, c.qp, sizeof q);
        q[0] = c.q0;
        int16_t block[64];
        uint32_t pos = 0;
        ASSERT_TRUE(mdec_rle_unpack_block(block, q, c.codes.data(), &pos, uint32_t(c.codes.size()))) << c.what;
        EXPECT_EQ(block[c.index], c.expected) << c.what;
        EXPECT_EQ(pos, c.consumed) << c.what;
    }
}

TEST_F(Mdec, ZigzagPlacesPositionsAtTheirStorageIndex) {
    // Position p -> storage index, as the code stream walks the block.
    const int expect[][2] = {{1, 8}, {2, 1}, {3, 2}, {4, 9}, {5, 16}, {10, 4}, {35, 7}, {62, 55}, {63, 63}};
    for (auto &e : expect) {
        uint8_t q[64];
        std::memset(q, 1, sizeof q);
        std::vector<uint16_t> codes = {dc(0, 8), ac(e[0] - 1, 1), 0xFE00};
        int16_t block[64];
        uint32_t pos = 0;
        ASSERT_TRUE(mdec_rle_unpack_block(block, q, codes.data(), &pos, 3));
        for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], i == e[1] ? 8 : 0) << "position " << e[0] << " index " << i;
    }
}

TEST_F(Mdec, PaddingOnlyStartsNoBlock) {
    uint8_t q[64];
    std::memset(q, 1, sizeof q);
    const uint16_t codes[] = {0xFE00, 0xFE00};
    int16_t block[64];
    uint32_t pos = 0;
    EXPECT_FALSE(mdec_rle_unpack_block(block, q, codes, &pos, 2));
    EXPECT_EQ(pos, 2u);
}

// ---- inverse DCT ----

TEST_F(Mdec, DcOnlyBlockWorkedByHand) {
    // DC 100, every S[x][0] = 2896: T = (100*2896 + 0x4000) >> 15 = 9,
    // then (9*2896 + 0x4000) >> 15 = 1 everywhere.
    load_dc_scale();
    int16_t block[64] = {};
    block[0] = 100;
    mdec_idct(block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 1) << i;
}

TEST_F(Mdec, FastIdctMatchesTheDefinition) {
    // A cosine-like table (as a guest would load) and sparse random blocks.
    std::vector<uint16_t> p(64);
    uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = uint16_t((x >> 8) & 0xFFFF);
    }
    send(0x60000000u);
    send_halves(p);
    for (int n = 0; n < 300; ++n) {
        int16_t a[64] = {}, b[64];
        for (int k = 0; k < 64; ++k) {
            x = x * 1103515245u + 12345u;
            if ((x >> 28) < uint32_t(n % 16)) a[k] = int16_t(int32_t((x >> 8) & 0x7FFF) - 0x4000);
        }
        std::memcpy(b, a, sizeof a);
        mdec_idct(a);
        mdec_idct_reference(b, mdec_scale_table());
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
    }
}

// ---- colour conversion ----

TEST_F(Mdec, ColourConversionWorkedByHand) {
    struct Case {
        int y, cr, cb;
        uint8_t r, g, b;
    } cases[] = {
        // r: (359*127+128)>>8 = 178, limited to 127 -> 255;
        // g: (0 - 183*127 + 128)>>8 = -23113>>8 = -91 -> 37; b: 128>>8 = 0 -> 128.
        {0, 127, 0, 255, 37, 128},
        // y 25, cr 10, cb -15: r 25+14, g 25+((1312-1830+128)>>8 = -2), b 25+(-6682>>8 = -27).
        {25, 10, -15, 167, 151, 126},
        // The 9-bit wrap: r = -128 + (-45824>>8 = -179) = -307, which as a
        // 9-bit number is 205, limited to 127 -> 255; g = -128 + ((11264 +
        // 23424 + 128)>>8 = 136) = 8 -> 136; b = -128 - 227 = -355 -> 157 -> 255.
        {-128, -128, -128, 255, 136, 255},
    };
    uint8_t px[3];
    send(0x30000000u);  // 24-bit unsigned, zero words: only the flags change
    for (const Case &c : cases) {
        mdec_yuv_to_rgb(px, c.y, c.cr, c.cb);
        EXPECT_EQ(px[0], c.r) << c.y << "," << c.cr << "," << c.cb;
        EXPECT_EQ(px[1], c.g) << c.y << "," << c.cr << "," << c.cb;
        EXPECT_EQ(px[2], c.b) << c.y << "," << c.cr << "," << c.cb;
    }
}

// ---- whole macroblocks in every depth ----

// Cr DC 40 -> 10, Cb DC -60 -> -15, Y1..Y4 DC 100, -200, 300, 20 -> 25, -50,
// 75, 5 (quantiser 2, first scale column 2896; see DcOnlyBlockWorkedByHand).
// Each step by hand, e.g. -60: v = -60*2*16 + 8 = -1912,
// T = (-1912*2896 + 0x4000) >> 15 = -169, (-169*2896 + 0x4000) >> 15 = -15.
const std::vector<uint16_t> kMacroblock = {dc(40), 0xFE00, dc(-60), 0xFE00, dc(100), 0xFE00,
                                           dc(-200), 0xFE00, dc(300), 0xFE00, dc(20), 0xFE00};

void decode_macroblock(uint32_t flags) {
    load_dc_scale();
    load_quant(2, 2);
    send(0x20000000u | flags | uint32_t(kMacroblock.size() / 2));
    send_halves(kMacroblock);
}

int quadrant(int row, int col) { return (row >= 8 ? 2 : 0) + (col >= 8 ? 1 : 0); }

TEST_F(Mdec, Colour24BitMacroblockWorkedByHand) {
    // y 25: (167,151,126); y -50: r -36, g -52, b -77 -> (92,76,51);
    // y 75: (217,201,176); y 5: (147,131,106).
    const uint8_t rgb[4][3] = {{167, 151, 126}, {92, 76, 51}, {217, 201, 176}, {147, 131, 106}};
    for (int sign = 0; sign < 2; ++sign) {
        control(0x80000000u);
        decode_macroblock(0x10000000u | uint32_t(sign) << 26);
        std::vector<uint8_t> out = read_all();
        ASSERT_EQ(out.size(), 768u);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[(i * 16 + j) * 3 + c], rgb[quadrant(i, j)][c] ^ (sign ? 0x80 : 0))
                        << "signed " << sign << " pixel " << i << "," << j;
    }
}

TEST_F(Mdec, Colour15BitMacroblockWithSignAndBit15) {
    // 5-bit channels (u + 4) >> 3: y 25 -> 21,19,16 = 0x4275; y -50 ->
    // 12,10,6 = 0x194C; y 75 -> 27,25,22 = 0x5B3B; y 5 -> 18,16,13 = 0x3612.
    const uint16_t base[4] = {0x4275, 0x194C, 0x5B3B, 0x3612};
    for (int sign = 0; sign < 2; ++sign)
        for (int bit15 = 0; bit15 < 2; ++bit15) {
            control(0x80000000u);
            decode_macroblock(0x18000000u | uint32_t(sign) << 26 | uint32_t(bit15) << 25);
            std::vector<uint8_t> out = read_all();
            ASSERT_EQ(out.size(), 512u);
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j) {
                    uint16_t px = uint16_t(out[(i * 16 + j) * 2] | out[(i * 16 + j) * 2 + 1] << 8);
                    uint16_t want = uint16_t((base[quadrant(i, j)] ^ (sign ? 0x4210 : 0)) | (bit15 ? 0x8000 : 0));
                    ASSERT_EQ(px, want) << "signed " << sign << " bit15 " << bit15 << " pixel " << i << "," << j;
                }
        }
}

TEST_F(Mdec, MonoBlocksIn8And4Bit) {
    // Luma blocks alone: DC 100 -> 25, -200 -> -50, 511 -> 127, -512 -> -128.
    const std::vector<uint16_t> blocks = {dc(100), 0xFE00, dc(-200), 0xFE00, dc(511), 0xFE00, dc(-512), 0xFE00};
    const int y[4] = {25, -50, 127, -128};
    struct Mode {
        uint32_t flags;
        uint32_t unit;
        uint8_t value[4];
    } modes[] = {
        {0x08000000u, 64, {153, 78, 255, 0}},               // 8-bit: y + 128
        {0x0C000000u, 64, {25, 0xCE, 127, 0x80}},           // 8-bit signed: y as a byte
        {0x00000000u, 32, {0xAA, 0x55, 0xFF, 0x00}},        // 4-bit: min(15, (y+136)>>4) twice
        {0x04000000u, 32, {0x22, 0xDD, 0x77, 0x88}},        // 4-bit signed: XOR 0x88
    };
    for (const Mode &m : modes) {
        control(0x80000000u);
        load_dc_scale();
        load_quant(2, 2);
        send(0x20000000u | m.flags | 4u);
        send_halves(blocks);
        std::vector<uint8_t> out = read_all();
        ASSERT_EQ(out.size(), 4 * m.unit) << std::hex << m.flags;
        for (int b = 0; b < 4; ++b)
            for (uint32_t k = 0; k < m.unit; ++k)
                ASSERT_EQ(out[b * m.unit + k], m.value[b]) << "flags " << std::hex << m.flags << " block " << b
                                                           << " y " << std::dec << y[b];
        MdecStateSnapshot s;
        mdec_get_state(&s);
        EXPECT_EQ(s.decode_macroblocks, 4u);
        EXPECT_EQ(s.decode_stop_reason, uint32_t(MDEC_STOP_END));
    }
}

TEST_F(Mdec, TrailingPaddingStopsWithReasonCr) {
    std::vector<uint16_t> codes = kMacroblock;
    codes.push_back(0xFE00);
    codes.push_back(0xFE00);
    load_dc_scale();
    load_quant(2, 2);
    send(0x30000000u | uint32_t(codes.size() / 2));
    send_halves(codes);
    MdecStateSnapshot s;
    mdec_get_state(&s);
    EXPECT_EQ(s.decode_macroblocks, 1u);
    EXPECT_EQ(s.decode_blocks, 6u);
    EXPECT_EQ(s.decode_stop_reason, uint32_t(MDEC_STOP_CR));
    EXPECT_EQ(s.decode_input_pos, 14u);
    EXPECT_EQ(s.decode_input_end, 14u);
    EXPECT_EQ(mdec_output_size(), 768u);

    // Input that ends after Y2: stop at Y3, no macroblock out.
    control(0x80000000u);
    send(0x30000000u | 4u);
    send_halves(std::vector<uint16_t>(kMacroblock.begin(), kMacroblock.begin() + 8));
    mdec_get_state(&s);
    EXPECT_EQ(s.decode_macroblocks, 0u);
    EXPECT_EQ(s.decode_stop_reason, uint32_t(MDEC_STOP_Y3));
    EXPECT_EQ(mdec_output_size(), 0u);
}

// ---- status word, data port and control ----

TEST_F(Mdec, StatusWhileReceivingAndAfterDecode) {
    uint32_t s = status();
    EXPECT_EQ(s, 0x80000000u | 0xFFFFu | 4u << 16 | 3u << 25) << std::hex << s;
    load_dc_scale();
    load_quant(2, 2);
    control(0x60000000u);  // both DMA enables, nothing else
    send(0x30000000u | 10u);  // 20 halfwords
    send_halves(std::vector<uint16_t>(kMacroblock.begin(), kMacroblock.begin() + 10));
    s = status();
    EXPECT_EQ(s & 0xFFFF, 4u) << "10 of 20 halfwords: ((20-10+1)>>1)-1";
    EXPECT_TRUE(s & (1u << 29)) << "busy while receiving";
    EXPECT_TRUE(s & (1u << 28)) << "data-in request";
    EXPECT_EQ((s >> 25) & 3, 2u);
    send_halves({dc(20), 0xFE00});
    send_halves({0xFE00, 0xFE00, 0xFE00, 0xFE00, 0xFE00, 0xFE00, 0xFE00, 0xFE00});
    s = status();
    EXPECT_EQ(s & 0xFFFF, 0xFFFFu);
    EXPECT_FALSE(s & (1u << 31)) << "output waiting";
    EXPECT_TRUE(s & (1u << 27)) << "data-out request with DMA-out enabled";
    EXPECT_FALSE(s & (1u << 28)) << "no input while output is unread";
    EXPECT_TRUE(s & (1u << 30)) << "data-in full";
    EXPECT_TRUE(s & (1u << 29)) << "busy: 768 bytes unread";
    EXPECT_FALSE(mdec_in_request());
    EXPECT_TRUE(mdec_out_request());
    control(0x00000000u);
    EXPECT_FALSE(status() & (1u << 27)) << "DMA-out disabled";
}

TEST_F(Mdec, ControlResetKeepsTablesAndEnablesFollowBits) {
    load_dc_scale();
    load_quant(7, 9);
    send(0x30000000u | 6u);
    send_halves(kMacroblock);
    EXPECT_GT(mdec_output_size(), 0u);
    control(0x60000000u);
    EXPECT_GT(mdec_output_size(), 0u) << "0x60000000 only sets the enables";
    MdecStateSnapshot s;
    mdec_get_state(&s);
    EXPECT_EQ(s.enable_dma_in, 1);
    EXPECT_EQ(s.enable_dma_out, 1);
    control(0x80000000u);
    mdec_get_state(&s);
    EXPECT_EQ(s.output_size, 0u);
    EXPECT_EQ(s.enable_dma_in, 0);
    EXPECT_EQ(s.output_depth, 3);
    EXPECT_EQ(s.decode_macroblocks, 0u);
    EXPECT_EQ(mdec_luma_table()[0], 7);
    EXPECT_EQ(mdec_chroma_table()[0], 9);
    EXPECT_EQ(mdec_scale_table()[0], 2896);
    EXPECT_EQ(mdec_decode_count(), 1u) << "the decode count survives";
}

TEST_F(Mdec, DataReadsDrainAndCountUnderflows) {
    load_dc_scale();
    load_quant(2, 2);
    send(0x08000000u | 0x20000000u | 1u);  // 8-bit mono, one block
    send_halves({dc(100), 0xFE00});
    EXPECT_EQ(mdec_output_size(), 64u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mdec_read_status(0x1F801820u), 0x99999999u);
    EXPECT_EQ(mdec_output_size(), 0u) << "drained";
    EXPECT_EQ(mdec_read_data(), 0u);
    MdecStateSnapshot s;
    mdec_get_state(&s);
    EXPECT_EQ(s.dma_out_words, 17u);
    EXPECT_EQ(s.dma_read_underflows, 1u);
}

TEST_F(Mdec, DmaBlockWriteStopsAtUnreadOutput) {
    load_dc_scale();
    load_quant(2, 2);
    std::vector<uint32_t> words = {0x30000000u | 6u};
    for (size_t i = 0; i < kMacroblock.size(); i += 2) words.push_back(kMacroblock[i] | uint32_t(kMacroblock[i + 1]) << 16);
    words.push_back(0x30000000u | 6u);  // a second command, refused while output waits
    EXPECT_TRUE(mdec_in_request());
    EXPECT_EQ(mdec_dma_write_block(words.data(), uint32_t(words.size())), 7u);
    EXPECT_EQ(mdec_output_size(), 768u);
    EXPECT_FALSE(mdec_in_request());
    EXPECT_EQ(mdec_dma_write_block(words.data() + 7, 1), 0u);
    read_all();
    EXPECT_TRUE(mdec_in_request());
    EXPECT_EQ(mdec_dma_write_block(words.data() + 7, 1), 1u);
    MdecStateSnapshot s;
    mdec_get_state(&s);
    EXPECT_EQ(s.busy, 1);
    EXPECT_EQ(s.expected_halfwords, 12u);
    mdec_add_dma_words(8);
    mdec_get_state(&s);
    EXPECT_EQ(s.dma_in_words, 8u);
}

TEST_F(Mdec, ZeroWordDecodeAndUnknownCommandsTakeNoParameters) {
    for (uint32_t w : {0x20000000u, 0x00000000u, 0x80000000u, 0xE0000000u}) {
        send(w);
        MdecStateSnapshot s;
        mdec_get_state(&s);
        EXPECT_EQ(s.busy, 0) << std::hex << w;
        EXPECT_EQ(s.expected_halfwords, 0u) << std::hex << w;
    }
    EXPECT_EQ(mdec_decode_count(), 0u);
}

// ---- movie activity ----

TEST_F(Mdec, ActiveWithinFollowsColourDecodesOnly) {
    const uint64_t saved = cpu_cycle_counter;
    cpu_cycle_counter = 1000000;
    EXPECT_FALSE(mdec_active_within(100)) << "no decode yet";
    load_dc_scale();
    load_quant(2, 2);
    send(0x28000000u | 1u);  // mono
    send_halves({dc(1), 0xFE00});
    EXPECT_FALSE(mdec_active_within(0)) << "mono output is no movie";
    send(0x30000000u | 6u);
    send_halves(kMacroblock);
    EXPECT_TRUE(mdec_active_within(0));
    cpu_cycle_counter += 169344;
    EXPECT_TRUE(mdec_active_within(0));
    cpu_cycle_counter += 1;
    EXPECT_FALSE(mdec_active_within(0));
    EXPECT_TRUE(mdec_active_within(1));
    cpu_cycle_counter = saved;
}

// ---- saved state ----

TEST_F(Mdec, StateBlobRoundTripAndSize) {
    load_dc_scale();
    load_quant(2, 2);
    send(0x30000000u | 6u);
    send_halves(kMacroblock);
    (void)mdec_read_data();
    control(0x60000000u);
    EXPECT_EQ(mdec_state_size(), 340u + 768u);
    // Part-way through the next command's parameters is not possible while
    // output waits, so read it all first, then start one and stop after 6.
    std::vector<uint8_t> first(mdec_state_size());
    mdec_state_save(first.data());
    read_all();
    send(0x30000000u | 6u);
    send_halves(std::vector<uint16_t>(kMacroblock.begin(), kMacroblock.begin() + 6));
    EXPECT_EQ(mdec_state_size(), 340u + 12u);

    std::vector<uint8_t> blob(mdec_state_size());
    mdec_state_save(blob.data());
    ASSERT_TRUE(mdec_state_check(blob.data(), blob.size()));
    mdec_reset();
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    send_halves(std::vector<uint16_t>(kMacroblock.begin() + 6, kMacroblock.end()));
    std::vector<uint8_t> out = read_all();
    ASSERT_EQ(out.size(), 768u) << "the restored command completes";
    EXPECT_EQ(out[0], 167);

    ASSERT_TRUE(mdec_state_load(first.data(), first.size()));
    EXPECT_EQ(mdec_output_size(), 768u);
    EXPECT_EQ(mdec_output_pos(), 4u);
    EXPECT_EQ(mdec_chroma_table()[0], 2);
    EXPECT_EQ(mdec_scale_table()[0], 2896);
}

TEST_F(Mdec, StateWithSixHalfwordsAnd768BytesIs1120) {
    std::vector<uint8_t> blob(1120, 0);
    blob[0] = 2;
    blob[8] = 12;    // expected
    blob[60 + 2] = 2; // depth 24
    blob[60 + 4] = 1; // receiving
    blob[324] = 6;
    blob[328] = 0x00;
    blob[329] = 0x03;  // 768
    for (int i = 0; i < 8; ++i) blob[332 + i] = 0xFF;
    ASSERT_TRUE(mdec_state_check(blob.data(), blob.size()));
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    EXPECT_EQ(mdec_state_size(), 1120u);
    EXPECT_FALSE(mdec_active_within(1000)) << "none stays none";
}

TEST_F(Mdec, StateLoadRefusesBadBlobsBeforeChangingAnything) {
    std::vector<uint8_t> good(340, 0);
    good[0] = 2;
    good[60 + 2] = 3;
    good[60 + 3] = 4;
    for (int i = 0; i < 8; ++i) good[332 + i] = 0xFF;
    ASSERT_TRUE(mdec_state_check(good.data(), good.size()));
    struct Bad {
        const char *what;
        size_t offset;
        uint32_t value;
        size_t size;
    } bad[] = {
        {"short", 0, 2, 339},
        {"version 0", 0, 0, 340},
        {"version 3", 0, 3, 340},
        {"received too large", 324, 0x400001, 340 + 2 * 0x400001},
        {"expected too large", 8, 0x400001, 340},
        {"output too large", 328, 0x800001, 340 + 0x800001},
        {"read position past output", 48, 5, 340},
        {"missing FIFO bytes", 324, 4, 347},
        {"depth out of range", 62, 4, 340},
        {"flag out of range", 64, 2, 340},
    };
    load_quant(5, 5);
    for (const Bad &b : bad) {
        std::vector<uint8_t> blob = good;
        blob.resize(b.size > blob.size() ? b.size : blob.size(), 0);
        if (b.offset == 62 || b.offset == 64)
            blob[b.offset] = uint8_t(b.value);
        else
            for (int i = 0; i < 4; ++i) blob[b.offset + i] = uint8_t(b.value >> (8 * i));
        blob.resize(b.size);
        EXPECT_FALSE(mdec_state_check(blob.data(), blob.size())) << b.what;
        EXPECT_FALSE(mdec_state_load(blob.data(), blob.size())) << b.what;
        EXPECT_EQ(mdec_luma_table()[0], 5) << b.what << ": nothing changed";
    }
    EXPECT_FALSE(mdec_state_check(nullptr, 400));
}

TEST_F(Mdec, VersionOneBlobUses1000ForNone) {
    const uint64_t saved = cpu_cycle_counter;
    cpu_cycle_counter = 5000000;
    std::vector<uint8_t> blob(340, 0);
    blob[0] = 1;
    blob[62] = 3;
    blob[332] = 0xE8;
    blob[333] = 0x03;  // 1000
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    EXPECT_FALSE(mdec_active_within(0));
    blob[0] = 2;  // in version 2, 1000 cycles ago is a real decode
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    EXPECT_TRUE(mdec_active_within(0));
    cpu_cycle_counter = saved;
}

TEST(MdecServices, InstallFillsTheCoreTable) {
    core_services_reset_defaults();
    mdec_reset();
    mdec_install_services();
    core_services.mdec_write(0x1F801824u, 0x60000000u);
    EXPECT_TRUE(core_services.mdec_in_request());
    EXPECT_FALSE(core_services.mdec_out_request());
    EXPECT_EQ(core_services.mdec_read_status(0x1F801824u) >> 28, 0x9u) << "out empty, in request";
    core_services_reset_defaults();
}

}  // namespace
