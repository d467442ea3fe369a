/*
 * Pins the product name's exact spelling and its nine-byte length.
 */
#include "base/globals.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HostGlobals, StartValues) {
    EXPECT_STREQ(host_product_name, "Quorvanix");
    EXPECT_EQ(std::strlen(host_product_name), 9u);
}
