#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Bytes, LittleEndianWhateverTheHost) {
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
    EXPECT_EQ(host_le16(b), 0x0201u);
    EXPECT_EQ(host_le32(b), 0x04030201u);
    EXPECT_EQ(host_le64(b), 0xF807060504030201ull);

    uint8_t w[8] = {};
    host_put_le64(w, 0xF807060504030201ull);
    EXPECT_EQ(std::memcmp(w, b, 8), 0);
    std::memset(w, 0, sizeof w);
    host_put_le32(w + 2, 0x04030201u);
    host_put_le16(w, 0xBEEF);
    const uint8_t want[8] = {0xEF, 0xBE, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(w, want, 8), 0);
}

TEST(Bytes, AppendsReadBack) {
    std::vector<uint8_t> out = {0xAA};
    host_append_le16(out, 0x1234);
    host_append_le32(out, 0x89ABCDEFu);
    host_append_le64(out, 0x0123456789ABCDEFull);
    ASSERT_EQ(out.size(), 1u + 2 + 4 + 8);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(host_le16(&out[1]), 0x1234u);
    EXPECT_EQ(host_le32(&out[3]), 0x89ABCDEFu);
    EXPECT_EQ(host_le64(&out[7]), 0x0123456789ABCDEFull);
}
