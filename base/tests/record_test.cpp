// record_reset: a record is put back to its initial values in place.
#include "base/record.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {
struct Sample {
    uint32_t plain;
    uint32_t initialised = 7;
    uint64_t ring[64];
    bool flag = true;
    const char *name = "start";
};
}  // namespace

TEST(RecordReset, ZeroesPlainMembersAndRestoresInitialisers) {
    static Sample s;
    s.plain = 3;
    s.initialised = 99;
    for (auto &r : s.ring) r = 0xFFFFFFFFFFFFFFFFull;
    s.flag = false;
    s.name = nullptr;
    record_reset(s);
    EXPECT_EQ(s.plain, 0u);
    EXPECT_EQ(s.initialised, 7u);
    for (auto r : s.ring) EXPECT_EQ(r, 0u);
    EXPECT_TRUE(s.flag);
    EXPECT_STREQ(s.name, "start");
}
