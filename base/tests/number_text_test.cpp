// The hexadecimal reader of request and configuration values.
#include <gtest/gtest.h>

#include "base/number_text.h"

namespace {

// Reading skips leading spaces, takes an optional 0x or 0X and stops at the first character that
// is not a hex digit, which end then points to. "0XABC,12" gives 0xABC and leaves ",12". 2^64 does
// not fit and is held at UINT64_MAX.
TEST(NumberText, HexWithAndWithoutItsPrefix) {
    struct Case {
        const char *text;
        bool ok;
        uint64_t value;
        const char *rest;  // what follows the digits
    } cases[] = {
        {"1F801070", true, 0x1F801070, ""},
        {"0x1f801070", true, 0x1F801070, ""},
        {"0XABC,12", true, 0xABC, ",12"},
        {"  7f ", true, 0x7F, " "},
        {"0", true, 0, ""},
        {"10000000000000000", true, UINT64_MAX, ""},  // past 64 bits
        {"0x", false, 0, nullptr},
        {"", false, 0, nullptr},
        {"zz", false, 0, nullptr},
        {"0xg1", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        // A marker value: a failed parse must not write to it.
        uint64_t v = 12345;
        const char *end = nullptr;
        EXPECT_EQ(host_parse_hex(c.text, &v, &end), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_STREQ(end, c.rest) << c.text;
        } else {
            EXPECT_EQ(v, 12345u) << "left alone: " << c.text;
        }
    }
    EXPECT_FALSE(host_parse_hex(nullptr, nullptr));
}

TEST(NumberText, RequestAddressesKeepTheirLow32Bits) {
    uint32_t v = 0;
    ASSERT_TRUE(host_parse_hex32("0x1234ABCD00000010", &v));
    // The upper half, 0x1234ABCD, is dropped rather than making the parse fail.
    EXPECT_EQ(v, 0x10u);
    ASSERT_TRUE(host_parse_hex32("801FFFF0", &v));
    EXPECT_EQ(v, 0x801FFFF0u);
    v = 7;
    // No digit at all is a failure, and v keeps its 7.
    EXPECT_FALSE(host_parse_hex32("-", &v));
    EXPECT_EQ(v, 7u);
}

}  // namespace
