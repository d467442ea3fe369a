// Texture banks and tagged primitives: which packets name a bank, the
// trailer's range checks, the provider asked once and never for bank 0,
// the renderer's draw rule, and the reset that refuses while the provider
// or a render pass runs.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "core/machine/bus.h"
#include "modrt/texture_banks.h"

namespace {

constexpr uint32_t kRange = 0x80100000u;  // KSEG0 form of the tagged range

// A shaded textured triangle naming bank (hi << 8 | lo).
std::vector<uint32_t> packet(uint32_t op, uint8_t hi, uint8_t lo) {
    // Nine words make the 36-byte packet, and the bank number is split over the top bytes of words
    // 3 and 6. packet(0x34, 0x12, 0x34) puts 0x34 above the colour in word 3 and 0x12 in word 6,
    // which reads back as bank 0x1234.
    std::vector<uint32_t> p(9, 0);
    p[0] = op << 24 | 0x808080;
    p[3] = uint32_t(lo) << 24 | 0x808080;
    p[6] = uint32_t(hi) << 24 | 0x808080;
    return p;
}

// The mask drops the segment bits, so 0x80100000 and 0x00100000 both write at offset 0x100000 of
// RAM.
void put_word(uint32_t address, uint32_t w) { std::memcpy(mem_ram + (address & 0x1FFFFF), &w, 4); }
void put_float(uint32_t address, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    put_word(address, w);
}

// A valid trailer behind the packet at `address`.
void trailer(uint32_t address) {
    // The tag follows the nine packet words directly, d fills bytes 40 to 51 and xy bytes 52 to
    // 75. The range must still cover 80 bytes from the packet's start, as the 79-byte case below
    // shows.
    put_word(address + 36, kModTrailerTag);
    const float d[3] = {0.25f, 0.5f, 1.0f};
    // -2048 and 2048 are both accepted, so these values also pin the inclusive ends of the
    // coordinate range.
    const float xy[6] = {-2048.0f, 0.0f, 100.5f, 20.0f, 2048.0f, -7.0f};
    for (int i = 0; i < 3; ++i) put_float(address + 40 + 4 * uint32_t(i), d[i]);
    for (int i = 0; i < 6; ++i) put_float(address + 52 + 4 * uint32_t(i), xy[i]);
}

int provider_calls = 0;
uint32_t provider_last = 0;
// -1 means the provider never tried a reset, which keeps that case apart from a refused reset (0).
int reset_from_provider = -1;

// The bank state outlives a single test, so the fixture empties it on both sides of each one.
class TextureBanks : public ::testing::Test {
protected:
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        // The renderer's callbacks go first: a pass_in_progress left behind by another test could
        // otherwise make the reset below return 0.
        mod_texture_banks_set_renderer({});
        ASSERT_EQ(mod_texture_banks_reset(1), 1);
        provider_calls = 0;
        provider_last = 0;
        reset_from_provider = -1;
    }
    void TearDown() override {
        mod_texture_banks_set_renderer({});
        mod_texture_banks_reset(1);
    }
};

TEST_F(TextureBanks, OnlyTaggedShadedTexturedTrianglesNameABank) {
    const auto p = packet(0x34, 0x12, 0x34);
    EXPECT_EQ(mod_packet_texture_bank(kRange, p.data(), 9), 0u) << "no range registered";
    // 72 bytes hold two packets of 36. A packet at +36 ends exactly at 72 and counts; one at +37
    // would end at 73 and does not.
    ASSERT_TRUE(mod_texture_banks_add_range(kRange, 72));
    // KUSEG, KSEG0 and KSEG1 forms of the same place.
    for (uint32_t base : {0x00100000u, 0x80100000u, 0xA0100000u})
        EXPECT_EQ(mod_packet_texture_bank(base, p.data(), 9), 0x1234u) << std::hex << base;
    EXPECT_EQ(mod_packet_texture_bank(kRange + 36, p.data(), 9), 0x1234u) << "the last packet that fits";
    EXPECT_EQ(mod_packet_texture_bank(kRange + 37, p.data(), 9), 0u) << "one byte past the range's end";
    EXPECT_EQ(mod_packet_texture_bank(kRange - 1, p.data(), 9), 0u) << "one byte before it";
    for (uint32_t op : {0x35u, 0x36u, 0x37u}) EXPECT_EQ(mod_packet_texture_bank(kRange, packet(op, 0, 7).data(), 9), 7u);
    // These are shaded triangles without texture (0x30, 0x33), a shaded quad (0x38) and a flat
    // textured triangle (0x24). Their bytes spell bank 0x0101, so the 0 comes from the opcode
    // alone.
    for (uint32_t op : {0x30u, 0x33u, 0x38u, 0x24u})
        EXPECT_EQ(mod_packet_texture_bank(kRange, packet(op, 1, 1).data(), 9), 0u) << std::hex << op;
    EXPECT_EQ(mod_packet_texture_bank(kRange, p.data(), 8), 0u);
    EXPECT_EQ(mod_packet_texture_bank(kRange, nullptr, 9), 0u);
    // Ranges: sixteen at most, none empty or past the address space.
    EXPECT_FALSE(mod_texture_banks_add_range(0x200000, 0));
    // 0x1FFFFFF0 + 0x20 is 0x20000010, past the end of the 29-bit physical space at 0x20000000.
    EXPECT_FALSE(mod_texture_banks_add_range(0x1FFFFFF0, 0x20));
    // The range at kRange already holds one place and the refused ones took none, so fifteen more
    // reach the limit. The last starts at 0x180F00, so 0x190000 below overlaps nothing and fails
    // on the count.
    for (int i = 1; i < 16; ++i) EXPECT_TRUE(mod_texture_banks_add_range(0x180000 + 0x100 * uint32_t(i), 0x40));
    EXPECT_FALSE(mod_texture_banks_add_range(0x190000, 0x40));
}

TEST_F(TextureBanks, TheTrailerNeedsItsTagAndEveryFloatInRange) {
    float d[3], xy[6];
    ASSERT_TRUE(mod_texture_banks_add_range(kRange, 80));
    EXPECT_EQ(mod_packet_trailer(kRange, d, xy), 0) << "no tag";
    trailer(kRange);
    ASSERT_EQ(mod_packet_trailer(kRange, d, xy), 1);
    EXPECT_FLOAT_EQ(d[0], 0.25f);
    EXPECT_FLOAT_EQ(d[2], 1.0f);
    EXPECT_FLOAT_EQ(xy[0], -2048.0f);
    EXPECT_FLOAT_EQ(xy[2], 100.5f);
    EXPECT_EQ(mod_packet_trailer(kRange + 5, d, xy), 0) << "the trailer would end past the range";

    // One value that must spoil an otherwise valid trailer. Offsets 40 to 48 hit d, which must be
    // above 0 and at most 1; offsets 52 to 72 hit xy, which must be finite and within 2048 of
    // zero.
    struct Bad {
        uint32_t offset;
        float value;
    } bad[] = {{40, 0.0f}, {44, 1.5f}, {48, -0.5f}, {52, 4096.0f}, {72, -2049.0f},
               {56, std::numeric_limits<float>::infinity()}, {60, std::numeric_limits<float>::quiet_NaN()}};
    for (const Bad &b : bad) {
        // The whole trailer is rewritten for each row, so the value of the row before cannot cause
        // the refusal.
        trailer(kRange);
        put_float(kRange + b.offset, b.value);
        EXPECT_EQ(mod_packet_trailer(kRange, d, xy), 0) << b.offset << " = " << b.value;
    }
    // A range of 79 bytes is too short for any trailer.
    mod_texture_banks_reset(1);
    // The reset above is needed because the 80-byte range would still cover this trailer.
    ASSERT_TRUE(mod_texture_banks_add_range(kRange, 79));
    trailer(kRange);
    EXPECT_EQ(mod_packet_trailer(kRange, d, xy), 0);
}

// Bank 9 gets a 2 by 2 picture, bank 11 tries a reset from inside the call, and other ids are left
// empty.
void provider(uint32_t id) {
    ++provider_calls;
    provider_last = id;
    if (id == 9) {
        const uint16_t texels[4] = {1, 2, 3, 4};
        mod_texture_bank_set(id, texels, 2, 2);
    }
    if (id == 11) reset_from_provider = mod_texture_banks_reset(1);
}

TEST_F(TextureBanks, TheProviderFillsAnEmptyBankOnceAndNeverBankZero) {
    mod_texture_bank_set_provider(provider);
    int32_t w = 0, h = 0;
    EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(0x10000, &w, &h), nullptr) << "only the low 16 bits count";
    EXPECT_EQ(provider_calls, 0);
    // 0x10009 is cut to 9 before the lookup, and the provider is handed the cut number too.
    const uint16_t *t = mod_texture_bank_pixels(0x10009, &w, &h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(provider_calls, 1);
    EXPECT_EQ(provider_last, 9u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(t[3], 4);
    EXPECT_EQ(mod_texture_bank_bytes(), 8u);
    EXPECT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr);
    EXPECT_EQ(provider_calls, 1) << "a filled bank is not asked again";
    EXPECT_EQ(mod_texture_bank_pixels(10, &w, &h), nullptr) << "the provider left it empty";
    EXPECT_EQ(mod_texture_bank_pixels(9, nullptr, &h), nullptr);

    // A reset from inside the provider is refused and changes nothing.
    EXPECT_EQ(mod_texture_bank_pixels(11, &w, &h), nullptr);
    // 0 rather than the initial -1 proves that the provider ran and that its reset was refused.
    EXPECT_EQ(reset_from_provider, 0);
    EXPECT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr);
    // A refilled bank replaces its bytes in the total.
    const uint16_t more[6] = {};
    EXPECT_TRUE(mod_texture_bank_set(9, more, 3, 2));
    // 3 by 2 texels of two bytes are 12 bytes; adding without taking off the old 8 would give 20.
    EXPECT_EQ(mod_texture_bank_bytes(), 12u);
    EXPECT_FALSE(mod_texture_bank_set(0, more, 3, 2));
    EXPECT_FALSE(mod_texture_bank_set(5, more, 0, 2));
    EXPECT_FALSE(mod_texture_bank_set(5, more, 1025, 1));
    EXPECT_EQ(mod_texture_banks_reset(0), 1);
    EXPECT_EQ(mod_texture_bank_bytes(), 12u) << "reset(0) does nothing";
}

// The renderer callbacks below capture nothing and read this variable when called, so the test can
// start and end a pass after registering them.
int pass_running = 0;
std::vector<std::pair<uint32_t, uint32_t>> forgotten;

TEST_F(TextureBanks, ResetWaitsForTheRenderPassAndForgetsTheRenderersTextures) {
    forgotten.clear();
    ModTextureBankRenderer r;
    r.pass_in_progress = [] { return pass_running; };
    r.forget_range = [](uint32_t first, uint32_t count) { forgotten.emplace_back(first, count); };
    mod_texture_banks_set_renderer(r);
    const uint16_t texels[1] = {0x7FFF};
    ASSERT_TRUE(mod_texture_bank_set(3, texels, 1, 1));
    EXPECT_EQ(forgotten, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}})) << "a refill drops the old texture";
    ASSERT_TRUE(mod_texture_banks_add_range(kRange, 64));
    mod_texture_banks_set_enabled(1);
    pass_running = 1;
    EXPECT_EQ(mod_texture_banks_reset(1), 0);
    EXPECT_EQ(mod_texture_banks_enabled(), 1);
    pass_running = 0;
    EXPECT_EQ(mod_texture_banks_reset(1), 1);
    // First bank 1 and count 65535 cover banks 1 to 65535, leaving out bank 0, which never holds a
    // texture.
    EXPECT_EQ(forgotten.back(), (std::pair<uint32_t, uint32_t>{1, 65535}));
    EXPECT_EQ(mod_texture_banks_enabled(), 0);
    EXPECT_EQ(mod_texture_bank_bytes(), 0u);
    int32_t w, h;
    EXPECT_EQ(mod_texture_bank_pixels(3, &w, &h), nullptr);
    EXPECT_EQ(mod_packet_texture_bank(kRange, packet(0x34, 0, 3).data(), 9), 0u) << "the ranges are gone";
}

TEST_F(TextureBanks, TheRendererDrawsFromABankOnlyInPlainModes) {
    EXPECT_EQ(mod_texture_bank_draw_allowed(1, 0, 0), 0) << "banks off";
    mod_texture_banks_set_enabled(1);
    for (uint32_t mode : {0u, 1u, 3u}) EXPECT_EQ(mod_texture_bank_draw_allowed(1, 0, mode), 1) << mode;
    for (uint32_t mode : {2u, 4u, 9u}) EXPECT_EQ(mod_texture_bank_draw_allowed(1, 0, mode), 0) << mode;
    // This call and the next each change one argument of the allowed call (1, 0, 0), so that
    // argument alone causes the refusal.
    EXPECT_EQ(mod_texture_bank_draw_allowed(0, 0, 0), 0);
    EXPECT_EQ(mod_texture_bank_draw_allowed(1, 5, 0), 0);
}

}  // namespace
