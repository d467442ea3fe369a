// The debug server's trace rings start over at their reset: counts, arming,
// the recorded frame and the read watch.
#include <gtest/gtest.h>

#include "core/machine/mode_words.h"
#include "debug/rings.h"

namespace {

// Calls the recording functions directly, without server or requests, and reads the rings back
// through their counters and accessors. The rings are global, so each test begins and ends with
// the reset that the second test examines.
class DebugRings : public ::testing::Test {
protected:
    void SetUp() override { dbg_rings_reset(); }
    void TearDown() override { dbg_rings_reset(); }
};

// Three records over two addresses give a total of 3 but only 2 unique. Index and seq both start
// at 0, so entry 1 is the repeat of 0x80010000, stored with its own ra and a0.
TEST_F(DebugRings, UnknownDispatchesAreCountedPerAddress) {
    dbg_unknown_dispatch_record(0x80010000, 0x10000, 0x80020000, 1, 2);
    dbg_unknown_dispatch_record(0x80010000, 0x10000, 0x80020004, 3, 4);
    dbg_unknown_dispatch_record(0x80030000, 0x30000, 0x80020008, 5, 6);
    EXPECT_EQ(dbg_unknown_dispatch_total(), 3u);
    EXPECT_EQ(dbg_unknown_dispatch_unique(), 2u);
    const DbgUnknownDispatch second = dbg_unknown_dispatch_get(1);
    EXPECT_EQ(second.seq, 1u);
    EXPECT_EQ(second.ra, 0x80020004u);
    EXPECT_EQ(second.a0, 3u);
}

TEST_F(DebugRings, ResetEmptiesAndDisarmsEveryRing) {
    dbg_unknown_dispatch_record(0x80010000, 0x10000, 0x80020000, 1, 2);
    dbg_devtrace_set_enabled(1);
    ASSERT_EQ(dbg_devtrace_enabled(), 1);
    dbg_devtrace_irq(2, 7);
    dbg_record_frame_arm(12);
    dbg_read_watch_set(0x100, 0x200);
    // The assertions before the reset show that something was really armed; otherwise the zeros
    // afterwards would prove nothing.
    ASSERT_EQ(mem_read_watch_active, 1u);

    dbg_rings_reset();
    EXPECT_EQ(dbg_unknown_dispatch_total(), 0u);
    EXPECT_EQ(dbg_unknown_dispatch_unique(), 0u);
    EXPECT_EQ(dbg_unknown_dispatch_get(0).addr, 0u) << "the ring's storage is gone";
    EXPECT_EQ(dbg_devtrace_enabled(), 0);
    EXPECT_EQ(dbg_devtrace_total(), 0u);
    EXPECT_EQ(dbg_devtrace_at(0), nullptr);
    EXPECT_EQ(dbg_record_frame_number, -1);
    EXPECT_EQ(dbg_record_event_count(), 0u);
    EXPECT_EQ(dbg_record_event_at(0), nullptr);
    EXPECT_EQ(mem_read_watch_active, 0u);
    // The same address counts as new again.
    dbg_unknown_dispatch_record(0x80010000, 0x10000, 0x80020000, 1, 2);
    EXPECT_EQ(dbg_unknown_dispatch_unique(), 1u);
}

}  // namespace
