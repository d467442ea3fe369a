// Texture keys and file names of hashed packs, and the numeric-name grammar.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <vector>

#include "replace/hdtex_keys.h"
#include "replace/numeric_pack.h"

namespace {

// Checks the text forms that identify a texture and the hashes that go into them. A key is
// formatted to its file name and parsed back, then tables of names are run through the two
// parsers, one for long names that spell out a whole key and one for short data-clut pairs. The
// hash functions are compared with XXH3 run directly on the same bytes, so a change in byte order
// or row order shows up as a different key.
HdTexKey p4_upload() {
    HdTexKey k;
    k.hash = 0x0123456789ABCDEFull;
    k.palette_hash = 0xFEDCBA9876543210ull;
    k.src_w = 64;
    k.src_h = 256;
    k.w = 256;
    k.h = 256;
    // Format 0 prints as P4, whose palette indices end at 15. The offsets and the lowest palette
    // index are not set here, and the expected name shows them as 0-0 and P0.
    k.format = 0;
    k.pal_max = 15;
    return k;
}

TEST(HdTexKeys, AKeyFormatsToItsCanonicalNameAndParsesBack) {
    // The name for this key has 71 characters, so 72 bytes is the smallest buffer that can hold
    // it; the last check of the test passes 71.
    char name[192];
    ASSERT_TRUE(hdtex_format_file_key(p4_upload(), name, sizeof name));
    EXPECT_STREQ(name, "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15");
    HdTexKey back;
    ASSERT_TRUE(hdtex_parse_file_key((std::string(name) + ".png").c_str(), &back));
    EXPECT_EQ(back.hash, p4_upload().hash);
    EXPECT_EQ(back.palette_hash, p4_upload().palette_hash);
    EXPECT_EQ(back.src_w, 64);
    EXPECT_EQ(back.w, 256);
    EXPECT_EQ(back.pal_max, 15);
    // Lower-case digits parse to the same key; its name is upper case again.
    ASSERT_TRUE(hdtex_parse_file_key("texupload-P4-0123456789abcdef-fedcba9876543210-64x256-0-0-256x256-P0-15.PNG",
                                     &back));
    char again[192];
    ASSERT_TRUE(hdtex_format_file_key(back, again, sizeof again));
    EXPECT_STREQ(again, name);
    // One byte short of the name and its terminating zero.
    EXPECT_FALSE(hdtex_format_file_key(p4_upload(), again, std::strlen(name)));
}

TEST(HdTexKeys, FileNamesAreAcceptedOrRefusedByTheGrammar) {
    const std::string h = "0123456789ABCDEF";
    // Sizes run from 1 to 65535, so 0x16 and 65536x16 fail. A palette range must ascend and stay
    // within the format: P5-3 runs backwards, and P0-16 passes the P4 limit of 15 while P8 may
    // reach 255. Signs and spaces, which strtol would skip, are refused.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"texupload-C16-" + h + "-16x16-0-0-16x16.png", true},
        {"texupload-STC16-" + h + "-16x16-0-0-16x16.webp", true},
        {"texpage-C16-" + h + "-256x256-0-0-16x16.JPEG", true},
        {"texupload-ST-" + h + "-16x16-0-0-16x16.png", false},          // only the prefix
        {"texupload-stC16-" + h + "-16x16-0-0-16x16.png", false},       // prefix in lower case
        {"texupload-P4-" + h + "-" + h + "-16x16-2-0-16x16-P0-15", false}, // x not a multiple of 4
        {"texpage-P8-" + h + "-" + h + "-64x256-0-0-16x16-P0-15", false},  // P8 page must be 128 wide
        {"texpage-P8-" + h + "-" + h + "-128x256-0-0-16x16-P0-255", true},
        {"texupload-C16-" + h + "-" + h + "-16x16-0-0-16x16-P0-15", false}, // C16 with palette tokens
        {"texupload-P4-" + h + "-16x16-0-0-16x16", false},                  // P4 without them
        {"texupload-P4-" + h + "-" + h + "-16x16-0-0-16x16-P0-16", false},
        {"texupload-P4-" + h + "-" + h + "-16x16-0-0-16x16-P5-3", false},
        {"texupload-C16-" + h + "-0x16-0-0-16x16", false},
        {"texupload-C16-" + h + "-65536x16-0-0-16x16", false},
        {"texupload-C16-" + h + "-16x16-+0-0-16x16", false},
        {"texupload-C16-" + h + "-16x16- 0-0-16x16", false},
        {"texupload-C16-" + h + "-16x16-0-0-16x16.gif", false},
        {"texupload-C16-" + h + "-16x16-0-0.16x16.png", false}, // cut at the first dot
        {"vram-write-C16-" + h + "-16x16-0-0-16x16.png", false},
        {"texupload-C16-" + h.substr(1) + "-16x16-0-0-16x16.png", false},
        {"texupload-C16-" + h + "-16x16-0-0-16x16" + std::string(200, 'a'), false},
    };
    for (const Case &c : cases) {
        HdTexKey k;
        // Preset so that a partial write shows: the P0-16 name fails only at its last token, long
        // after a valid hash has been read.
        k.hash = 77;
        EXPECT_EQ(hdtex_parse_file_key(c.name.c_str(), &k), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(k.hash, 77u) << "a refused name leaves the key alone: " << c.name;
        }
    }
    // A name of 193 bytes is refused whole.
    std::string n = "texupload-C16-" + h + "-16x16-0-0-16x16.png";
    // The valid name has 50 characters, so 143 x's go in front. Its tail still reads as a good
    // key, and a parser that searched for the prefix would accept it.
    n.insert(0, 193 - n.size(), 'x');
    HdTexKey k;
    EXPECT_FALSE(hdtex_parse_file_key(n.c_str(), &k));
}

TEST(HdTexKeys, HashesAreXxh3OfTheWordsLowByteFirst) {
    std::vector<uint16_t> vram(524288);
    // The words vary with their position, so a wrong row, column or byte order changes the hash.
    for (size_t i = 0; i < vram.size(); i++)
        vram[i] = uint16_t(i * 2654435761u >> 7);
    const uint8_t bytes[4] = {uint8_t(vram[0]), uint8_t(vram[0] >> 8), uint8_t(vram[1]), uint8_t(vram[1] >> 8)};
    EXPECT_EQ(hdtex_hash_words(vram.data(), 2), XXH3_64bits(bytes, 4));
    // No words give the hash of empty input, not 0. The value 0 is the answer to a null pointer
    // with a non-zero count.
    EXPECT_EQ(hdtex_hash_words(nullptr, 0), XXH3_64bits(nullptr, 0));
    EXPECT_EQ(hdtex_hash_words(nullptr, 1), 0u);
    // A rectangle hashes row after row; longer rows stream in pieces.
    std::vector<uint16_t> rows;
    for (int y = 10; y < 13; y++)
        rows.insert(rows.end(), vram.begin() + y * 1024 + 5, vram.begin() + y * 1024 + 5 + 1019);
    // Column 5 plus 1019 words ends exactly at the row width of 1024. Starting at 6 would reach
    // 1025 and gives 0, and so does a buffer one word short of 1024 x 512, even for a 1 x 1
    // rectangle.
    EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size(), 5, 10, 1019, 3), XXH3_64bits(rows.data(), rows.size() * 2));
    EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size(), 6, 10, 1019, 3), 0u);
    EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
}

TEST(HdTexKeys, NumbersAndSizesParseOnlyWhole) {
    uint16_t v = 9;
    EXPECT_TRUE(hdtex_parse_u16("65535", 10, &v));
    EXPECT_EQ(v, 65535);
    for (const char *bad : {"65536", "+5", "0x10", "", " 1", "1 "})
        EXPECT_FALSE(hdtex_parse_u16(bad, 10, &v)) << bad;
    uint16_t w, h;
    EXPECT_TRUE(hdtex_parse_size("16x32", &w, &h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 32);
    EXPECT_FALSE(hdtex_parse_size("16x0", &w, &h));
    EXPECT_FALSE(hdtex_parse_size("16", &w, &h));
    EXPECT_TRUE(hdtex_is_image_extension("a/b.WebP"));
    EXPECT_FALSE(hdtex_is_image_extension(".png"));
    EXPECT_FALSE(hdtex_is_image_extension("a.gif"));
}

TEST(HdTexKeys, NumericNamesFollowTheirGrammar) {
    // Both numbers are hexadecimal with at most eight digits, and leading zeros do not count. The
    // word index, in either case, gives the same clut as ffffffff.
    struct Case {
        const char *name;
        bool ok;
        uint32_t data, clut;
    } cases[] = {
        {"1A-0.png", true, 0x1A, 0},
        {"01a-00.PNG", true, 0x1A, 0},
        {"0000001A-00000000.png", true, 0x1A, 0},
        {"abc-Index.png", true, 0xABC, 0xFFFFFFFF},
        {"abc-ffffffff.png", true, 0xABC, 0xFFFFFFFF},
        {"1-2-3.png", false, 0, 0},
        {"123.png", false, 0, 0},
        {"123456789-1.png", false, 0, 0},
        {"1a-0.jpg", false, 0, 0},
        {"1a-0.png.bak", false, 0, 0},
        {"-1.png", false, 0, 0},
        {"1 -1.png", false, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t d = 0, k = 0;
        EXPECT_EQ(hdtex_parse_numeric_name(c.name, &d, &k), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(d, c.data) << c.name;
            EXPECT_EQ(k, c.clut) << c.name;
        }
    }
}

} // namespace
